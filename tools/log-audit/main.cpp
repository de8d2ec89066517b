// Checks a console's event log against what the simulated stations did, as
// the station simulator's journals tell (station-simulator --journal FILE):
//
//   log-audit [--from TIME] [--to TIME] [--console ADDRESS]... JOURNAL...
//
// It reads the database that the programs' settings name (the QUORVANE_DB_*
// variables or the shared settings store), prints one line per finding, then
// a table of the stations. Exit status: 0 nothing found, 1 findings, 2 the
// journals or the database could not be read.

#include "audit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

#include <algorithm>

namespace {

// Formats milliseconds since the epoch as a local date and time to the millisecond, for the span
// line and for each finding.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// A moment as milliseconds since the epoch or as a local date and time.
bool parseTime(const QString& text, qint64* ms)
{
    // A whole number is taken as it stands, as milliseconds since the epoch; toLongLong fails on
    // anything else, such as a date, and the text is then read as a date and time.
    bool number = false;
    const qint64 n = text.toLongLong(&number);
    if (number) {
        *ms = n;
        return true;
    }
    // The help shows a space between date and time, but ISO parsing wants a 'T' at index 10, so
    // that space is swapped whenever the text runs past the date.
    QString iso = text;
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    const QDateTime d = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // An unreadable text leaves *ms as it was and returns false for the caller to report; a
    // readable one is rebuilt from its date and time as local time, so the moment follows this
    // machine's clock.
    if (!d.isValid())
        return false;
    *ms = QDateTime(d.date(), d.time(), Qt::LocalTime).toMSecsSinceEpoch();
    return true;
}

// Milliseconds as seconds with one decimal, e.g. 1500 gives "1.5"; negative values print as "-",
// and the totals clamp reportMs and problems at zero so that such rows add nothing.
QString seconds(qint64 ms)
{
    return ms < 0 ? QStringLiteral("-") : QString::number(double(ms) / 1000.0, 'f', 1);
}

// Builds every line as a list of cells first, so that each column's width can be the widest cell
// among the header, the station rows and the total line before anything is printed.
void printTable(QTextStream& out, const audit::Result& r)
{
    const QStringList head = {
        QStringLiteral("station"),   QStringLiteral("port"),      QStringLiteral("sessions"),
        QStringLiteral("drops"),     QStringLiteral("incidents"), QStringLiteral("errorlog"),
        QStringLiteral("outages"),   QStringLiteral("down_s"),    QStringLiteral("report_s"),
        QStringLiteral("allowed_s"), QStringLiteral("CONNECT"),   QStringLiteral("DISCONNECT"),
        QStringLiteral("ALARM"),     QStringLiteral("RESET"),     QStringLiteral("ERROR_LOG"),
        QStringLiteral("problems"),  QStringLiteral("findings")};
    QVector<QStringList> lines{head};
    audit::StationRow total;
    // These two sums start explicitly at zero, because rows add to them only their values clamped
    // at zero.
    total.reportMs = 0;
    total.problems = 0;
    for (const audit::StationRow& s : r.rows) {
        // The allowed range prints only for a station that is stored in the database; e.g. bounds
        // of 2000 and 9500 ms print as "2.0..9.5".
        const QString allowed = s.stored
                                    ? seconds(s.lowerMs) + QStringLiteral("..") + seconds(s.upperMs)
                                    : QStringLiteral("-");
        // A station without a name shows as "?"; the cells follow head's order, and each line has
        // as many cells as head, which the width loop relies on.
        lines.push_back({s.name.isEmpty() ? QStringLiteral("?") : s.name, QString::number(s.port),
                         QString::number(s.sessions), QString::number(s.drops),
                         QString::number(s.incidents), QString::number(s.errorLog),
                         QString::number(s.outages), seconds(s.downMs), seconds(s.reportMs),
                         allowed, QString::number(s.connects), QString::number(s.disconnects),
                         QString::number(s.alarms), QString::number(s.resets),
                         QString::number(s.errorEvents),
                         s.problems < 0 ? QStringLiteral("-") : QString::number(s.problems),
                         QString::number(s.findings)});
        total.sessions += s.sessions;
        total.drops += s.drops;
        total.incidents += s.incidents;
        total.errorLog += s.errorLog;
        total.outages += s.outages;
        total.downMs += s.downMs;
        total.reportMs += std::max<qint64>(0, s.reportMs);
        total.connects += s.connects;
        total.disconnects += s.disconnects;
        total.alarms += s.alarms;
        total.resets += s.resets;
        total.errorEvents += s.errorEvents;
        total.problems += std::max(0, s.problems);
        total.findings += s.findings;
    }
    // The total line leaves the port and the allowed range blank, since neither adds up across
    // stations.
    lines.push_back({QStringLiteral("all"), QString(), QString::number(total.sessions),
                     QString::number(total.drops), QString::number(total.incidents),
                     QString::number(total.errorLog), QString::number(total.outages),
                     seconds(total.downMs), seconds(total.reportMs), QString(),
                     QString::number(total.connects), QString::number(total.disconnects),
                     QString::number(total.alarms), QString::number(total.resets),
                     QString::number(total.errorEvents), QString::number(total.problems),
                     QString::number(total.findings)});
    QVector<int> widths(head.size(), 0);
    for (const QStringList& l : lines)
        for (int i = 0; i < l.size(); ++i)
            widths[i] = std::max(widths[i], int(l.at(i).size()));
    for (const QStringList& l : lines) {
        QString text;
        for (int i = 0; i < l.size(); ++i) {
            // The name left-aligned, the figures right-aligned.
            text += i == 0 ? l.at(i).leftJustified(widths[i]) : l.at(i).rightJustified(widths[i]);
            // Two spaces go between columns, none after the last.
            if (i + 1 < l.size())
                text += QLatin1String("  ");
        }
        out << text << "\n";
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // The application object must exist before the parser processes its arguments.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("log-audit"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks the console's event log against the station simulator's journals.\n"
        "Reads the database that the QUORVANE_DB_* variables (or the shared settings) name.\n"
        "Exit status: 0 nothing found, 1 findings, 2 the input could not be read."));
    parser.addHelpOption();
    const QCommandLineOption fromOption(
        QStringLiteral("from"),
        QStringLiteral("Start of the span (local \"yyyy-MM-dd hh:mm:ss\" or milliseconds since "
                       "the epoch); default: the journals' first line."),
        QStringLiteral("TIME"));
    const QCommandLineOption toOption(
        QStringLiteral("to"), QStringLiteral("End of the span; default: the journals' last line."),
        QStringLiteral("TIME"));
    const QCommandLineOption consoleOption(
        QStringLiteral("console"),
        QStringLiteral("Expect the log to reflect the sessions of the console at this address "
                       "only (repeatable); default: every console of the journals."),
        QStringLiteral("ADDRESS"));
    parser.addOptions({fromOption, toOption, consoleOption});
    parser.addPositionalArgument(QStringLiteral("journal"),
                                 QStringLiteral("Journals of the station simulator."),
                                 QStringLiteral("JOURNAL..."));
    // process() prints the help and exits for --help, and exits with an error on an unknown
    // option.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList files = parser.positionalArguments();
    // Without a journal there is nothing to compare the log with, so this exits with 2, the same
    // as for input that cannot be read.
    if (files.isEmpty()) {
        err << "log-audit: name at least one journal\n";
        return 2;
    }
    audit::Options options;
    // Each pair binds an option to the Options field it fills, so --from and --to fail the same
    // way, naming the option; an unset option leaves its field at the Options default.
    for (const auto& [option, field] :
         {std::pair{&fromOption, &options.from}, std::pair{&toOption, &options.to}}) {
        if (parser.isSet(*option) && !parseTime(parser.value(*option), field)) {
            err << "log-audit: --" << option->names().constFirst() << " " << parser.value(*option)
                << " is no time\n";
            return 2;
        }
    }
    // The addresses go into a set, so a repeated --console counts once; an empty set means that
    // every console is followed.
    for (const QString& address : parser.values(consoleOption))
        options.consoles.insert(address);

    journal::Journals journals;
    QString error;
    // The journals are read before the database is touched, so a bad journal fails without
    // connecting.
    if (!journal::read(files, &journals, &error)) {
        err << "log-audit: " << error << "\n";
        return 2;
    }
    const DatabaseSettings settings = DatabaseSettings::load();
    // A refused password is only warned about; the run goes on and stops with status 2 only if
    // run() fails.
    if (settings.passwordRefusal.isRefused())
        err << "log-audit: " << settings.passwordRefusal.text() << "\n";
    audit::Result result;
    if (!audit::run(journals, settings, options, &result, &error)) {
        err << "log-audit: " << error << "\n";
        return 2;
    }

    // Findings are ordered by time; stable_sort keeps run()'s order among findings of the same
    // moment.
    std::stable_sort(result.findings.begin(), result.findings.end(),
                     [](const audit::Finding& a, const audit::Finding& b) { return a.at < b.at; });
    // The header states the span, when watching ended, the number of consoles and whose sessions
    // the log must reflect; QSet's values() has no fixed order, so the addresses may list in any
    // order.
    out << "span " << timeText(result.from) << " .. " << timeText(result.to) << ", watched until "
        << timeText(result.watchEnd) << ", consoles " << result.consoles << ", following "
        << (options.consoles.isEmpty() ? QStringLiteral("every console")
                                       : QStringList(options.consoles.values()).join(u','))
        << "\n";
    for (const audit::Finding& f : result.findings)
        out << "finding " << f.kind << " \"" << f.station << "\" port " << f.port << " at "
            << timeText(f.at) << ": " << f.text << "\n";
    out << result.findings.size() << " findings\n";
    printTable(out, result);
    // Exits with 1 whenever any finding was printed, otherwise 0.
    return result.findings.isEmpty() ? 0 : 1;
}
