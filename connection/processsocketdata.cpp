#include "connection/processsocketdata.h"

#include "connection/connectionlife.h"
#include "connection/tconnection.h"

#include <QDomDocument>
#include <QThread>

#include <utility>

namespace {

// Checks the markup before the XML parser sees it, scanning the text once.
// A station's answer never carries a declaration (no document type, so no
// entities that could hide markup), and the parser takes time and stack in
// proportion to the element nesting, so a document with either is refused:
// the result is the reason, with its line and column; an empty text when the
// markup may go to the parser. Comments, CDATA sections and processing
// instructions are skipped, quoted attribute values are not looked into, and
// an end tag never takes the count below zero (nesting is not paid for with
// end tags that close nothing). Anything else ill-formed is left to the
// parser.
QString refusedMarkup(const QString& text, int limit, int* line, int* column)
{
    const QChar* p = text.constData();
    const int n = text.size();
    int depth = 0;
    int lineNo = 1;
    int lineStart = 0;
    auto skipTo = [&](int from, const char* end) {
        const int at = text.indexOf(QLatin1String(end), from);
        return at < 0 ? n : at + int(qstrlen(end));
    };
    auto here = [&](int i) {
        *line = lineNo;
        *column = i - lineStart + 1;
    };
    // Line breaks inside skipped markup still count.
    auto countLines = [&](int from, int to) {
        for (int k = from; k < to && k < n; ++k)
            if (p[k] == QLatin1Char('\n')) {
                ++lineNo;
                lineStart = k + 1;
            }
    };
    for (int i = 0; i < n; ++i) {
        if (p[i] == QLatin1Char('\n')) {
            ++lineNo;
            lineStart = i + 1;
            continue;
        }
        if (p[i] != QLatin1Char('<') || i + 1 >= n)
            continue;
        const QChar next = p[i + 1];
        if (next == QLatin1Char('/')) {
            if (depth > 0)
                --depth;
            continue;
        }
        int end = -1;
        if (next == QLatin1Char('?')) {
            end = skipTo(i + 2, "?>");
        } else if (next == QLatin1Char('!')) {
            if (text.midRef(i, 4) == QLatin1String("<!--")) {
                end = skipTo(i + 4, "-->");
            } else if (text.midRef(i, 9) == QLatin1String("<![CDATA[")) {
                end = skipTo(i + 9, "]]>");
            } else {
                here(i);
                return QStringLiteral("declarations (<!DOCTYPE, <!ENTITY) are not accepted");
            }
        }
        if (end >= 0) {
            countLines(i + 2, end);
            i = end - 1;
            continue;
        }
        // A start tag: find its end, honouring quoted attribute values.
        int j = i + 1;
        QChar quote;
        for (; j < n; ++j) {
            const QChar c = p[j];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
        }
        const bool selfClosing = j < n && p[j - 1] == QLatin1Char('/');
        if (!selfClosing && ++depth > limit) {
            here(i);
            return QStringLiteral("elements nested deeper than %1 levels").arg(limit);
        }
        countLines(i + 1, j);
        i = j;
    }
    return QString();
}

// Clears the running command's marks in the connection's life block.
struct ActiveCommand
{
    ActiveCommand(ConnectionLife& life, std::unique_lock<std::mutex>& lock, quint64 link)
        : life(life)
    {
        life.activeLock = &lock;
        life.activeLink = link;
        life.activeThread.store(QThread::currentThread());
    }
    ~ActiveCommand()
    {
        life.activeThread.store(nullptr);
        life.activeLock = nullptr;
    }
    ConnectionLife& life;
};

} // namespace

ProcessSocketData::ProcessSocketData(TConnection* owner, QString text, QString stamp)
    : owner(owner)
    , life(owner ? owner->life : nullptr)
    , link(life ? life->link.load() : 0)
{
    if (!life)
        return;
    bytes = ConnectionLife::QueuedInput::bytesOf(text);
    ticket = life->queued.add(link, std::move(text), std::move(stamp));
}

ProcessSocketData::~ProcessSocketData()
{
    if (ticket != 0)
        life->queued.release(link, ticket, bytes);
}

void ProcessSocketData::execute()
{
    // Not even parsed when the station has been connected anew meanwhile:
    // its document was freed then.
    QString text;
    QString stamp;
    if (ticket == 0 || !owner || !life->queued.take(link, ticket, &text, &stamp) ||
        link != life->link.load())
        return;

    // Parsed before the connection is locked: it needs nothing of it.
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    message = refusedMarkup(text, MaxNesting, &line, &column);
    const bool wellFormed =
        message.isEmpty() && document.setContent(text, false, &message, &line, &column);

    std::unique_lock<std::mutex> lock(life->mutex);
    if (!life->alive || link != life->link.load())
        return;
    ActiveCommand active(*life, lock, link);

    if (!wellFormed) {
        owner->reportXmlError(text, message, line, column);
        return;
    }
    const QDomNodeList fnElements = document.elementsByTagName(QStringLiteral("fn"));
    const QDomNodeList idElements = document.elementsByTagName(QStringLiteral("id"));
    if (fnElements.isEmpty())
        owner->echoMessage(text);
    else
        owner->processResponse(document, fnElements, idElements);
    // A hand-over to the GUI thread may have ended with the connection gone.
    if (life->alive)
        owner->responseProcessed();
}
