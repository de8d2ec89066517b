#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QString>

#include <vector>

// A workbook read back the way another program reads it: xlrd, formatting
// on, run by tests/support/xlsdump.py with the system's /usr/bin/python3.
// The script's comment lists what the dump holds.
//
//     XlsReadBack book(path);
//     QVERIFY2(book.ok(), qPrintable(book.error()));
//     const QJsonObject cell = book.cell(0, 2, 3); // sheet 0, row 2, column 3
class XlsReadBack
{
public:
    explicit XlsReadBack(const QString& path);

    // False when the script failed or printed no JSON; error() says why.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    const QJsonObject& dump() const { return m_dump; }
    // What xlrd reported while reading; empty for a sound file.
    QString log() const { return m_dump.value(QStringLiteral("log")).toString(); }
    // Records of `type` in the workbook stream.
    int records(int type) const;
    QJsonArray sheets() const { return m_dump.value(QStringLiteral("sheets")).toArray(); }
    QJsonObject sheet(int index) const { return sheets().at(index).toObject(); }

    // The cells of a sheet that have a record, by (row, column).
    const QMap<QPair<int, int>, QJsonObject>& cells(int sheet) const { return m_cells.at(sheet); }
    // One cell; an empty object when it has no record.
    QJsonObject cell(int sheet, int row, int column) const;

private:
    QString m_error;
    QJsonObject m_dump;
    std::vector<QMap<QPair<int, int>, QJsonObject>> m_cells;
};
