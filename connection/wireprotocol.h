#pragma once

#include "connection/sresponse.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVector>

class QDomDocument;

// The texts of the station protocol: request ids, the login digest, the
// request documents the console sends (UTF-8) and the items of the answer
// documents a station sends back (UTF-16LE, cut out of the stream by
// StreamCutter). Every document has the root element "tb".

// Ids of the requests outside a poll.
inline QString authorizeRequestId()
{
    return QStringLiteral("authorize");
}
inline QString defaultsRequestId()
{
    return QStringLiteral("defaults");
}
inline QString keepaliveRequestId()
{
    return QStringLiteral("keepalive");
}

// The stamp of a poll started at the given local time: "yyyyMMdd_hhmmsszzz".
QString pollStamp(const QDateTime& start);

// The id of a polled request, and of its withdrawal: "poll", the function
// number, "_" and the poll's stamp, e.g. "poll3_20140305_090703250".
QString pollRequestId(int fn, const QString& stamp);

// What the console sends as the login: the MD5 digest of the UTF-8 bytes of
// the upper-cased login, as 32 lower-case hexadecimal digits. The password
// travels only as the digest that the station dialog stored.
QString loginDigest(const QString& login);

// Appends one request document for function fn to pending, in the form the
// station expects: the head lines with the function number, the id and the
// event cursor (empty date and time while the cursor is not valid), the
// function's argument lines, and "</tb>". Argument values are written in
// their text form, as they are. Returns false and appends nothing when args
// holds fewer values than requestArgumentCount(fn).
bool appendRequestText(QString& pending, int fn, const QString& id, const QVector<QVariant>& args,
                       const QDateTime& eventCursor);

// The items of a parameter answer with the given answer code, in document
// order. Values come from "lparam" ("alarm" for code 47; bytes turned into
// MiB for code 22), texts from "name" ("desc" for code 24), reading times
// from "date"/"time" (used as the value when the answer has no values) and
// event times from "eventdate"/"eventtime". Text that is not a number reads
// as 0.
QVector<sResponseItem> parseResponseItems(const QDomDocument& document, int code);

// Decodes the five predefined XML references ("&amp;", "&lt;", "&gt;",
// "&quot;", "&apos;") in one pass from left to right, for item texts that a
// station escaped twice; a decoded character never starts a new reference.
QString unescapeXml(const QString& text);
