/*
 * Runs the xlsdump.py script on a workbook, parses the JSON object it prints and indexes each
 * sheet's cells by (row, column) for quick lookup. On a time-out, a failed exit or output that is
 * not a JSON object, the constructor stops with a message in m_error and leaves the dump empty, so
 * callers check ok() before reading anything.
 */
#include "tests/support/xlsreadback.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>

XlsReadBack::XlsReadBack(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUORVANE_XLSDUMP_SCRIPT), path});
    // Generous: a workbook of many thousand rows on a loaded machine.
    if (!python.waitForFinished(180000)) {
        // On a time-out the script is killed and waited for, so it does not outlive the test.
        python.kill();
        python.waitForFinished();
        m_error = QStringLiteral("xlsdump.py did not finish: ") + python.errorString();
        return;
    }
    const QByteArray output = python.readAllStandardOutput();
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        m_error = QStringLiteral("xlsdump.py failed: ") +
                  QString::fromUtf8(python.readAllStandardError());
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
    // fromJson gives a null document for bad JSON, and a top-level array also fails isObject; in
    // that case the parser's message may be empty.
    if (!document.isObject()) {
        m_error = QStringLiteral("xlsdump.py printed no JSON: ") + parseError.errorString();
        return;
    }
    m_dump = document.object();
    // One map per entry of "sheets", in the same order, so cells(i) belongs to sheet(i). If a
    // (row, column) repeats, QMap::insert keeps the last one.
    for (const QJsonValue& sheet : sheets()) {
        QMap<QPair<int, int>, QJsonObject> cells;
        for (const QJsonValue& value : sheet.toObject().value(QStringLiteral("cells")).toArray()) {
            const QJsonObject cell = value.toObject();
            cells.insert({cell.value(QStringLiteral("row")).toInt(),
                          cell.value(QStringLiteral("column")).toInt()},
                         cell);
        }
        m_cells.push_back(std::move(cells));
    }
}

int XlsReadBack::records(int type) const
{
    // The type becomes four zero-padded hex digits, so 0x85 looks up "0x0085". A type that is not
    // listed counts 0.
    const QString key = QStringLiteral("0x%1").arg(type, 4, 16, QLatin1Char('0'));
    return m_dump.value(QStringLiteral("records")).toObject().value(key).toInt();
}

QJsonObject XlsReadBack::cell(int sheet, int row, int column) const
{
    // A sheet out of range gives an empty object, whereas cells() goes through m_cells.at.
    if (sheet < 0 || sheet >= static_cast<int>(m_cells.size()))
        return {};
    return m_cells[sheet].value({row, column});
}
