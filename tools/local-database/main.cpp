// Prepares the console's local SQLite database for scripts/run:
//
//   local-database --unless-running PROGRAM DATABASE
//
// Earlier consoles kept their texts on SQLite in the stored form of SQL
// Server's columns (database/storedtext.h); files of the current layout keep
// them as they are and carry PRAGMA user_version 1. A file of version 0 may be
// either: one written by an earlier console, or a current one restored from
// a dump (which carries no version). The texts decide: a file whose texts are
// mostly in the stored form is put aside beside it (with its -wal and -shm
// files) as <name>-<date>-<time>.sqlite, so that a new one can be created; any
// other file is marked with version 1 and kept. A file that holds none of the
// console's tables is put aside as well.
//
// Exit status and the one line on standard output:
//   0  "ready" (version 1 or later), "marked" (version 0 with plain texts, now
//      1) or "missing" (no file: the caller creates it);
//   3  "console running": the console PROGRAM runs for this user; nothing was
//      looked at or changed;
//   4  "put aside PATH";
//   1  failure (said on standard error), the file as it was.

#include "database/storedtext.h"
#include "util/singleinstanceguard.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

namespace {

constexpr int currentVersion = 1;
const QString connectionName = QStringLiteral("local-database");

// The columns where the console keeps texts of stations, parameters and its
// own session events.
const char* const textColumns[][2] = {
    {"computers", "comp_name"},        {"computers", "comp_desc"},
    {"computers", "comp_host"},        {"computers", "comp_login"},
    {"computers", "comp_password"},    {"event_log", "comp_name"},
    {"event_log", "event_param_name"}, {"state_log", "state_param_name"},
};

enum class Form
{
    Plain,
    Stored,
    NoTables
};

bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// A text in the stored form is the UTF-8 bytes of a text, each as one
// Windows-1251 character: read back and stored again it is the same text. A
// plain text with letters beyond ASCII never is (its Windows-1251 bytes are
// no UTF-8), and an ASCII text is both and tells nothing.
bool inStoredForm(const QString& text)
{
    return toStoredText(fromStoredText(text)) == text;
}

struct Failure
{
    QString text;
};

Form formOf(QSqlDatabase& db)
{
    const QStringList tables = db.tables();
    if (!tables.contains(QStringLiteral("computers")) ||
        !tables.contains(QStringLiteral("event_log")))
        return Form::NoTables;
    qint64 stored = 0, plain = 0;
    for (const auto& column : textColumns) {
        const QString table = QLatin1String(column[0]);
        if (!tables.contains(table))
            continue;
        // Distinct texts only: the log repeats a few names many times.
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(
                QStringLiteral("SELECT DISTINCT %1 FROM %2").arg(QLatin1String(column[1]), table)))
            throw Failure{query.lastError().text()};
        while (query.next()) {
            const QString text = query.value(0).toString();
            if (isAscii(text))
                continue;
            if (inStoredForm(text))
                ++stored;
            else
                ++plain;
        }
    }
    return stored > plain ? Form::Stored : Form::Plain;
}

// Beside the file, under a name that no file has yet.
QString asideName(const QFileInfo& file)
{
    const QString stem = file.absolutePath() + QLatin1Char('/') + file.completeBaseName() +
                         QLatin1Char('-') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem + QStringLiteral(".sqlite");
    for (int n = 2; QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral("-wal")) ||
                    QFileInfo::exists(name + QStringLiteral("-shm"));
         ++n)
        name = stem + QStringLiteral("-%1.sqlite").arg(n);
    return name;
}

void putAside(const QString& path, const QString& aside)
{
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + suffix) && !QFile::rename(path + suffix, aside + suffix))
            throw Failure{
                QStringLiteral("cannot rename %1 to %2").arg(path + suffix, aside + suffix)};
    }
}

int prepare(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        QTextStream(stdout) << "missing" << Qt::endl;
        return 0;
    }
    Form form = Form::Plain;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            throw Failure{db.lastError().text()};
        QSqlQuery version(db);
        if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next())
            throw Failure{version.lastError().text()};
        if (version.value(0).toInt() >= currentVersion) {
            QTextStream(stdout) << "ready" << Qt::endl;
            return 0;
        }
        version.finish();
        form = formOf(db);
        if (form == Form::Plain) {
            QSqlQuery mark(db);
            if (!mark.exec(QStringLiteral("PRAGMA user_version = %1").arg(currentVersion)))
                throw Failure{mark.lastError().text()};
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    if (form == Form::Plain) {
        QTextStream(stdout) << "marked" << Qt::endl;
        return 0;
    }
    const QString aside = asideName(QFileInfo(path));
    putAside(path, aside);
    QTextStream(stdout) << "put aside " << aside << Qt::endl;
    return 4;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("local-database"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Makes the console's local SQLite database ready for scripts/run."));
    parser.addHelpOption();
    const QCommandLineOption unlessRunningOption(
        QStringLiteral("unless-running"),
        QStringLiteral("Look at nothing and end with exit code 3 when the console PROGRAM (its "
                       "executable) runs for this user."),
        QStringLiteral("PROGRAM"));
    parser.addOption(unlessRunningOption);
    parser.addPositionalArgument(QStringLiteral("DATABASE"), QStringLiteral("The SQLite file."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        QTextStream(stderr) << "local-database: one DATABASE file expected" << Qt::endl;
        return 1;
    }
    const QString path = parser.positionalArguments().constFirst();

    if (parser.isSet(unlessRunningOption)) {
        // A console's single-instance id is the real path of its executable.
        const QString console = QFileInfo(parser.value(unlessRunningOption)).canonicalFilePath();
        if (!console.isEmpty() && SingleInstanceGuard::isHeld(console)) {
            QTextStream(stdout) << "console running" << Qt::endl;
            return 3;
        }
    }
    try {
        return prepare(path);
    } catch (const Failure& failure) {
        QSqlDatabase::removeDatabase(connectionName);
        QTextStream(stderr) << "local-database: " << path << ": " << failure.text << Qt::endl;
        return 1;
    }
}
