#pragma once

#include <QString>

// The transform of every text that SQL Server keeps in a column of stored form
// (station names, item texts, error-log texts): the UTF-8 bytes of the text,
// each read as one Windows-1251 character, so that its Windows-1251 columns
// keep UTF-8 text. Databases written by earlier consoles hold their texts this
// way, so both directions stay exactly as they are. The other backends' columns
// hold Unicode and keep texts as they are (SqlDialect::storedText).

// The stored form of t. The byte 0x98, which Windows-1251 lacks, becomes U+FFFD.
QString toStoredText(const QString& t);
// The text of a stored form s: re-encoded as Windows-1251 (unknown characters as
// "?"), decoded as UTF-8, and every U+FFFD followed by "?" read back as U+0418
// (whose UTF-8 form D0 98 holds the byte 0x98).
QString fromStoredText(const QString& s);
