#pragma once

// Helpers of the window tests: private settings per test, the database the
// window opens, and answering its modal boxes.

#include "gui/listwindow.h"
#include "util/databasesettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include <unistd.h>

namespace windowtest {

// A private home with its own settings store, so that a test never touches
// the user's settings. QSettings caches the user folder once per process, so
// its path is set explicitly as well as the environment (for child
// processes).
class PrivateHome
{
public:
    PrivateHome()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString config = dir.path() + QStringLiteral("/config");
        QDir().mkpath(config);
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    }
    QString path() const { return dir.path(); }
    QString settingsFile() const
    {
        return dir.path() + QStringLiteral("/config/Norvik/Quorvane.conf");
    }

private:
    QTemporaryDir dir;
};

// Gives this process a cleaner name of its own. Every window ends the
// cleaners of its name that no running console started when it is built;
// with the product's name, a window test would end the cleaners that tests
// running beside it started by hand.
inline QString isolateCleaner()
{
    const QString name = QStringLiteral("qv-test-cleaner-%1").arg(::getpid());
    ListWindow::setCleanerProgramNameForTests(name);
    return name;
}

// The window's TDBConnection reads the database from the environment.
inline void useDatabase(const DatabaseSettings& settings)
{
    qputenv("QUORVANE_DB_DRIVER", settings.driver.toUtf8());
    qputenv("QUORVANE_DB_NAME", settings.databaseName.toUtf8());
    qputenv("QUORVANE_DB_PASSWORD", settings.password.toUtf8());
    qunsetenv("QUORVANE_DB_PASSWORD_FILE");
}

// Types `keys` into one field of a date edit as an operator would: the edit
// has the keyboard focus (its window is shown and active), the field is
// selected, then each key is pressed. False when the edit did not get the
// focus.
inline bool typeIntoDateField(QDateTimeEdit* edit, QDateTimeEdit::Section field,
                              const QString& keys)
{
    QWidget* window = edit->window();
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    edit->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([edit] { return edit->hasFocus(); }))
        return false;
    edit->setSelectedSection(field);
    QTest::keyClicks(edit, keys);
    return true;
}

// The width that a header section needs to show its text whole, as the style
// measures it: in the bold font that Qt measures headers in, with room for
// the sort indicator only where it shows (Qt's own size hint leaves that room
// in every section).
inline int headerSectionNeeds(QHeaderView* header, int section)
{
    QStyleOptionHeader option;
    option.initFrom(header);
    option.section = section;
    option.orientation = header->orientation();
    option.text = header->model()->headerData(section, header->orientation()).toString();
    QFont font = header->font();
    font.setBold(true);
    option.fontMetrics = QFontMetrics(font);
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == section)
        option.sortIndicator = QStyleOptionHeader::SortDown;
    return header->style()
        ->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header)
        .width();
}

// Runs `check` on the next modal message box as soon as it shows, then
// clicks `answer`; returns at once.
inline void answerNextBox(QMessageBox::StandardButton answer,
                          std::function<void(QMessageBox*)> check = {})
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, check] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        if (check)
            check(box);
        if (QAbstractButton* b = box->button(answer))
            b->click();
        else
            box->reject();
    });
    timer->start();
}

// The message boxes on screen, however they were opened.
inline QList<QMessageBox*> shownMessageBoxes()
{
    QList<QMessageBox*> out;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            out << box;
    return out;
}

// Rows of texts that a station could send and that Qt would take for rich
// text: they restyle, load an image, widen. Column "text".
inline void addMarkupRows()
{
    QTest::newRow("bold") << QStringLiteral("<b>Gate</b>");
    QTest::newRow("image") << QStringLiteral("<img src=\"gate.png\">");
    QTest::newRow("wide table") << QStringLiteral("<table width=5000><td>Yard");
}

// What Qt shows of a tool tip: the text itself, or, when it looks like HTML,
// the text of the rendered markup (of an image or a table nothing of what
// was written stays).
inline QString shownText(const QString& toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// What a label shows of its text, by its text format.
inline QString shownText(const QLabel* label)
{
    const Qt::TextFormat format = label->textFormat();
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

} // namespace windowtest

// What a window test sets up once, in initTestCase: the console's
// organisation and application names (where its settings live), a cleaner
// name of the process's own and the embedded resources. Outside the
// namespace: the resources cannot be initialised from within one.
inline void initWindowTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    windowtest::isolateCleaner();
    Q_INIT_RESOURCE(quorvane);
}
