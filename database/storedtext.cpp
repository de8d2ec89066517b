#include "database/storedtext.h"

#include <QTextCodec>

namespace {

QTextCodec* cp1251()
{
    static QTextCodec* const codec = QTextCodec::codecForName("Windows-1251");
    return codec;
}

} // namespace

QString toStoredText(const QString& t)
{
    // ASCII is its own stored form; most texts are, and skip the conversion.
    bool ascii = true;
    for (const QChar c : t) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return t;
    QTextCodec* codec = cp1251();
    const QByteArray utf8 = t.toUtf8();
    QString stored = codec ? codec->toUnicode(utf8) : QString::fromLatin1(utf8);
    // Qt's table passes the undefined byte 0x98 through as U+0098; the stored
    // form has U+FFFD there, as the Windows conversion gives it.
    if (utf8.contains('\x98'))
        stored.replace(QChar(0x0098), QChar(0xFFFD));
    return stored;
}

QString fromStoredText(const QString& s)
{
    QTextCodec* codec = cp1251();
    const QByteArray bytes = codec ? codec->fromUnicode(s) : s.toLatin1();
    QString text = QString::fromUtf8(bytes);
    static const QString brokenI = QString(QChar(0xFFFD)) + QLatin1Char('?');
    static const QString capitalI = QString(QChar(0x0418));
    if (text.contains(brokenI))
        text.replace(brokenI, capitalI);
    return text;
}
