#include "connection/wireprotocol.h"

#include "util/cppfmt.h"
#include "util/fixeddatetime.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QDomElement>

#include <limits>
#include <new>

namespace {

// "dd:MM:yyyy"; an invalid date for any other text.
QDate protocolDate(const QString& text)
{
    FixedDateTimeFields f;
    if (text.size() != 10 || !readFixedLayout(text, 0, QLatin1String("dd:MM:yyyy"), &f))
        return QDate();
    return QDate(f.year, f.month, f.day);
}

// "hh:mm:ss", or "hh:mm:ss.zzz" when withMilliseconds; an invalid time for
// any other text.
QTime protocolTime(const QString& text, bool withMilliseconds)
{
    const QLatin1String layout(withMilliseconds ? "hh:mm:ss.zzz" : "hh:mm:ss");
    FixedDateTimeFields f;
    if (text.size() != layout.size() || !readFixedLayout(text, 0, layout, &f))
        return QTime();
    return QTime(f.hour, f.minute, f.second, f.msec);
}

// The texts of the elements of one answer that the items are made of, by
// tag name anywhere in the document, each list in document order (the order
// elementsByTagName gives).
struct AnswerTexts
{
    QVector<QString> values, texts, dates, times, versions, products, eventDates, eventTimes;
};

// A DOM handle that moves through the tree. Every QDomNode copy costs two
// atomic reference-count changes, and a plain `node = node.nextSibling()`
// makes two copies; the cursor builds the next handle in place of a spare
// one and drops the old, one change each.
class NodeCursor
{
public:
    explicit NodeCursor(const QDomNode& start) { new (slot(0)) QDomNode(start); }
    ~NodeCursor() { node().~QDomNode(); }
    NodeCursor(const NodeCursor&) = delete;
    NodeCursor& operator=(const NodeCursor&) = delete;

    const QDomNode& node() const { return *reinterpret_cast<const QDomNode*>(slot(m_current)); }

    // Each move returns false, and stays, when there is nothing there.
    bool toFirstChild()
    {
        return become([](const QDomNode& n) { return n.firstChild(); });
    }
    bool toNextSibling()
    {
        return become([](const QDomNode& n) { return n.nextSibling(); });
    }
    bool toParent()
    {
        return become([](const QDomNode& n) { return n.parentNode(); });
    }

private:
    template <typename Step>
    bool become(Step step)
    {
        // Built straight into the spare slot from the returned value.
        QDomNode* next = new (slot(1 - m_current)) QDomNode(step(node()));
        if (next->isNull()) {
            next->~QDomNode();
            return false;
        }
        reinterpret_cast<QDomNode*>(slot(m_current))->~QDomNode();
        m_current = 1 - m_current;
        return true;
    }
    void* slot(int i) { return m_slots + i * sizeof(QDomNode); }
    const void* slot(int i) const { return m_slots + i * sizeof(QDomNode); }

    alignas(QDomNode) unsigned char m_slots[2 * sizeof(QDomNode)];
    int m_current = 0;
};

// One pre-order walk over the tree (no recursion: a station may nest as
// deeply as it likes). An element whose only child is a text node, nearly
// every element of an answer, is read from that node and not descended into.
AnswerTexts collectTexts(const QDomDocument& document, int code)
{
    const QString valueTag =
        code == CodeVideoConnection ? QStringLiteral("alarm") : QStringLiteral("lparam");
    const QString textTag = code == CodeErrorLog ? QStringLiteral("desc") : QStringLiteral("name");

    AnswerTexts found;
    const struct
    {
        QString tag;
        QVector<QString>* list;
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

    const QDomElement root = document.documentElement();
    if (root.isNull())
        return found;
    NodeCursor cursor(root);
    for (;;) {
        const QDomNode& node = cursor.node();
        bool descend = false;
        if (node.isElement()) {
            const QString tag = node.nodeName();
            QVector<QString>* list = nullptr;
            for (const auto& w : wanted) {
                if (tag == w.tag) {
                    list = w.list;
                    break;
                }
            }
            const QDomNode child = node.firstChild();
            if (child.isText() && child.nextSibling().isNull()) {
                if (list)
                    list->append(child.nodeValue());
            } else {
                if (list)
                    list->append(node.toElement().text());
                descend = !child.isNull();
            }
        }
        if (descend && cursor.toFirstChild())
            continue;
        // The next sibling of the node or of its nearest ancestor that has
        // one, never leaving the root element.
        while (cursor.node() != root && !cursor.toNextSibling())
            cursor.toParent();
        if (cursor.node() == root)
            break;
    }
    return found;
}

// A decimal number as QString::toLongLong reads it, 0 when it is none. Plain
// digits, by far the common case, are read directly; anything else (signs,
// blanks, overlong numbers) goes through Qt's parser.
qint64 decimal(const QString& text)
{
    const int size = text.size();
    if (size > 0 && size <= 18) {
        qint64 value = 0;
        const QChar* c = text.constData();
        int i = 0;
        for (; i < size; ++i) {
            const ushort u = c[i].unicode();
            if (u < '0' || u > '9')
                break;
            value = value * 10 + (u - '0');
        }
        if (i == size)
            return value;
    }
    return text.toLongLong();
}

qint32 itemValue(const QString& text, int code)
{
    if (code == CodeVirtualMemory)
        return qint32(decimal(text) / 1024 / 1024); // bytes to MiB
    const qint64 value = decimal(text);
    return value >= std::numeric_limits<qint32>::min() &&
                   value <= std::numeric_limits<qint32>::max()
               ? qint32(value)
               : 0;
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

bool appendRequestText(QString& pending, int fn, const QString& id, const QVector<QVariant>& args,
                       const QDateTime& eventCursor)
{
    if (args.size() < requestArgumentCount(fn))
        return false;

    // The builder's few formats are cut once, not for every request.
    static CFmtCache formats;
    const auto utf8 = [](const QString& text) { return text.toStdString(); };
    const auto arg = [&](int i) { return utf8(args.at(i).toString()); };

    const bool cursor = eventCursor.isValid();
    std::string text = CppFmtFormat(
        "<tb>\n\t<fn>%d</fn>\n\t<id>%s</id>\n\t<reqdate>%s</reqdate>\n\t<reqtime>%s</reqtime>\n",
        CFmtArgs() << fn << utf8(id)
                   << (cursor ? utf8(eventCursor.toString(QStringLiteral("dd:MM:yyyy")))
                              : std::string())
                   << (cursor ? utf8(eventCursor.toString(QStringLiteral("hh:mm:ss.zzz")))
                              : std::string()),
        &formats);

    switch (fn) {
    case 3:
        text = CppFmtFormat("%s\t<lmax>%s</lmax>\n\t<lparam>%s</lparam>\n",
                            CFmtArgs() << text << arg(0) << arg(1), &formats);
        break;
    case 5:
    case 9:
    case 19:
    case 21:
        text = CppFmtFormat("%s\t<lmax>%s</lmax>\n", CFmtArgs() << text << arg(0), &formats);
        break;
    case 7:
    case 11:
        text = CppFmtFormat("%s\t<lmin>%s</lmin>\n", CFmtArgs() << text << arg(0), &formats);
        break;
    case 15:
    case 17:
        text = CppFmtFormat("%s\t<lparam>%s</lparam>\n", CFmtArgs() << text << arg(0), &formats);
        break;
    case FnErrorLog: {
        // The history cursor, seconds since 1970, as a local date and time.
        const QDateTime from = QDateTime::fromSecsSinceEpoch(args.at(0).toLongLong());
        text = CppFmtFormat("%s\t<date>%s</date>\n\t<time>%s</time>\n",
                            CFmtArgs() << text << utf8(from.toString(QStringLiteral("dd:MM:yyyy")))
                                       << utf8(from.toString(QStringLiteral("hh:mm:ss"))),
                            &formats);
        break;
    }
    case FnLogin:
        text = CppFmtFormat(
            "%s\t<desc>%s</desc>\n\t<desc>%s</desc>\n",
            CFmtArgs() << text << utf8(loginDigest(args.at(0).toString())) << arg(1), &formats);
        break;
    default:
        break;
    }

    text = CppFmtFormat("%s</tb>\n", CFmtArgs() << text, &formats);
    pending += QString::fromStdString(text);
    return true;
}

QVector<sResponseItem> parseResponseItems(const QDomDocument& document, int code)
{
    const AnswerTexts e = collectTexts(document, code);
    const int values = e.values.size(), texts = e.texts.size(), dates = e.dates.size(),
              times = e.times.size(), versions = e.versions.size(), products = e.products.size();
    const int events = qMin(e.eventDates.size(), e.eventTimes.size());
    const int count = qMax(qMax(qMax(values, texts), qMax(dates, times)), qMax(versions, products));

    QVector<sResponseItem> items(count);
    for (int i = 0; i < count; ++i) {
        sResponseItem& item = items[i];
        if (i < values)
            item.value = itemValue(e.values.at(i), code);
        if (i < texts)
            item.text = unescapeXml(e.texts.at(i));
        if (i < dates) {
            const QDate date = protocolDate(e.dates.at(i));
            const QTime time = i < times ? protocolTime(e.times.at(i), false) : QTime();
            item.when = QDateTime(date, time);
        }
        if (values == 0)
            item.value = item.when.isValid() ? qint32(item.when.toSecsSinceEpoch()) : -1;
        if (i < versions)
            item.versionText = e.versions.at(i);
        if (i < products)
            item.productText = e.products.at(i);
        if (i < events) {
            item.eventTime =
                QDateTime(protocolDate(e.eventDates.at(i)), protocolTime(e.eventTimes.at(i), true));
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
