// The event log filter record and its dialog on the offscreen platform, with
// the console's settings in a private folder per test.

#include "database/seventrecord.h"
#include "database/tdbconnection.h"
#include "gui/filterdialog.h"

#include <QApplication>
#include <QDateEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

class TestFilterDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }

    void constructs()
    {
        FilterDialog dialog;
        dialog.applyFilter();
        QCOMPARE(FilterDialog::currentFilter().mode, 2);
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestFilterDialog)
#include "test_filterdialog.moc"
