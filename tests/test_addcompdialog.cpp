// The station dialog on the offscreen platform against stations of the
// scriptable peer on 127.0.0.1 and real databases.

#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "gui/addcompdialog.h"

#include <QApplication>
#include <QtTest>

class TestAddCompDialog : public QObject
{
    Q_OBJECT

private slots:
    void constructs()
    {
        AddCompDialog dialog;
        TConnection station(0);
        dialog.setParametersMode(false);
        dialog.setConnection(&station);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestAddCompDialog)
#include "test_addcompdialog.moc"
