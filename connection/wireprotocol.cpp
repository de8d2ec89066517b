#include "connection/wireprotocol.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QDomElement>

namespace {

const QString CursorDateForm = QStringLiteral("dd:MM:yyyy");
const QString CursorTimeForm = QStringLiteral("hh:mm:ss.zzz");
const QString ItemDateForm = QStringLiteral("dd:MM:yyyy");
const QString ItemTimeForm = QStringLiteral("hh:mm:ss");
const QString EventTimeForm = QStringLiteral("hh:mm:ss.zzz");

// The element lists of one answer, gathered in a single walk over the tree
// in document order (the order elementsByTagName would give).
struct AnswerElements
{
    QVector<QDomElement> values, texts, dates, times, versions, products, eventDates, eventTimes;
};

AnswerElements collectElements(const QDomDocument& document, int code)
{
    const QString valueTag =
        code == CodeVideoConnection ? QStringLiteral("alarm") : QStringLiteral("lparam");
    const QString textTag = code == CodeErrorLog ? QStringLiteral("desc") : QStringLiteral("name");

    AnswerElements found;
    const struct
    {
        QString tag;
        QVector<QDomElement>* list;
    } wanted[] = {
        {valueTag, &found.values},
        {textTag, &found.texts},
        {QStringLiteral("date"), &found.dates},
        {QStringLiteral("time"), &found.times},
        {QStringLiteral("ocv"), &found.versions},
        {QStringLiteral("ocp"), &found.products},
        {QStringLiteral("eventdate"), &found.eventDates},
        {QStringLiteral("eventtime"), &found.eventTimes},
    };

    const QDomNode root = document;
    QDomNode node = document.firstChild();
    while (!node.isNull()) {
        if (node.isElement()) {
            const QString tag = node.nodeName();
            for (const auto& w : wanted) {
                if (tag == w.tag) {
                    w.list->append(node.toElement());
                    break;
                }
            }
        }
        // Pre-order: children first, then the next sibling of the nearest
        // ancestor that has one.
        QDomNode next = node.firstChild();
        if (next.isNull()) {
            while (!node.isNull() && node != root) {
                next = node.nextSibling();
                if (!next.isNull())
                    break;
                node = node.parentNode();
            }
        }
        node = next;
    }
    return found;
}

QString textAt(const QVector<QDomElement>& list, int i)
{
    return i < list.size() ? list.at(i).text() : QString();
}

qint32 itemValue(const QDomElement& element, int code)
{
    if (code == CodeVirtualMemory)
        return qint32(element.text().toLongLong() / 1024 / 1024); // bytes to MiB
    return element.text().toInt();
}

} // namespace

QString pollStamp(const QDateTime& start)
{
    return start.toString(QStringLiteral("yyyyMMdd_hhmmsszzz"));
}

QString pollRequestId(int fn, const QString& stamp)
{
    return QLatin1String("poll") + QString::number(fn) + QLatin1Char('_') + stamp;
}

QString loginDigest(const QString& login)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(login.toUpper().toUtf8(), QCryptographicHash::Md5).toHex());
}

QVector<sResponseItem> parseResponseItems(const QDomDocument& document, int code)
{
    const AnswerElements e = collectElements(document, code);
    const int count =
        qMax(qMax(qMax(e.values.size(), e.texts.size()), qMax(e.dates.size(), e.times.size())),
             qMax(e.versions.size(), e.products.size()));

    QVector<sResponseItem> items(count);
    for (int i = 0; i < count; ++i) {
        sResponseItem& item = items[i];
        if (i < e.values.size())
            item.value = itemValue(e.values.at(i), code);
        if (i < e.texts.size())
            item.text = unescapeXml(e.texts.at(i).text());
        if (i < e.dates.size()) {
            const QDate date = QDate::fromString(e.dates.at(i).text(), ItemDateForm);
            const QTime time = i < e.times.size()
                                   ? QTime::fromString(e.times.at(i).text(), ItemTimeForm)
                                   : QTime();
            item.when = QDateTime(date, time);
        }
        if (e.values.isEmpty())
            item.value = item.when.isValid() ? qint32(item.when.toSecsSinceEpoch()) : -1;
        item.versionText = textAt(e.versions, i);
        item.productText = textAt(e.products, i);
        if (i < e.eventDates.size() && i < e.eventTimes.size()) {
            item.eventTime = QDateTime(QDate::fromString(e.eventDates.at(i).text(), ItemDateForm),
                                       QTime::fromString(e.eventTimes.at(i).text(), EventTimeForm));
        }
    }
    return items;
}

QString unescapeXml(const QString& text)
{
    int amp = text.indexOf(QLatin1Char('&'));
    if (amp < 0)
        return text;

    static const struct
    {
        QLatin1String reference;
        QChar character;
    } references[] = {
        {QLatin1String("&amp;"), QLatin1Char('&')},   {QLatin1String("&lt;"), QLatin1Char('<')},
        {QLatin1String("&gt;"), QLatin1Char('>')},    {QLatin1String("&quot;"), QLatin1Char('"')},
        {QLatin1String("&apos;"), QLatin1Char('\'')},
    };

    QString result;
    result.reserve(text.size());
    int from = 0;
    while (amp >= 0) {
        result.append(text.midRef(from, amp - from));
        const QStringRef rest = text.midRef(amp);
        int consumed = 1;
        QChar decoded = QLatin1Char('&');
        for (const auto& r : references) {
            if (rest.startsWith(r.reference)) {
                decoded = r.character;
                consumed = r.reference.size();
                break;
            }
        }
        result.append(decoded);
        from = amp + consumed;
        amp = text.indexOf(QLatin1Char('&'), from);
    }
    result.append(text.midRef(from));
    return result;
}
