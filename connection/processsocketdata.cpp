#include "connection/processsocketdata.h"

#include "connection/connectionlife.h"
#include "connection/tconnection.h"

#include <QDomDocument>
#include <QThread>

#include <utility>

namespace {

// Finds the first place where the element nesting exceeds `limit`, scanning
// the markup once: comments, CDATA sections, processing instructions and
// declarations are skipped, quoted attribute values are not looked into.
// Returns false when the nesting stays within the limit; an ill-formed text
// is left to the parser.
bool findExcessNesting(const QString& text, int limit, int* line, int* column)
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
            --depth;
            continue;
        }
        if (next == QLatin1Char('?')) {
            i = skipTo(i + 2, "?>") - 1;
            continue;
        }
        if (next == QLatin1Char('!')) {
            if (text.midRef(i, 4) == QLatin1String("<!--"))
                i = skipTo(i + 4, "-->") - 1;
            else if (text.midRef(i, 9) == QLatin1String("<![CDATA["))
                i = skipTo(i + 9, "]]>") - 1;
            else
                i = skipTo(i + 2, ">") - 1;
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
            *line = lineNo;
            *column = i - lineStart + 1;
            return true;
        }
        // Line breaks inside the tag still count.
        for (int k = i + 1; k < j && k < n; ++k)
            if (p[k] == QLatin1Char('\n')) {
                ++lineNo;
                lineStart = k + 1;
            }
        i = j;
    }
    return false;
}

// Clears the running command's marks in the connection's life block.
struct ActiveCommand
{
    ActiveCommand(ConnectionLife& life, std::unique_lock<std::mutex>& lock)
        : life(life)
    {
        life.activeLock = &lock;
        life.activeThread = QThread::currentThread();
    }
    ~ActiveCommand()
    {
        life.activeLock = nullptr;
        life.activeThread = nullptr;
    }
    ConnectionLife& life;
};

} // namespace

ProcessSocketData::ProcessSocketData(TConnection* owner, QString text, QString stamp)
    : stamp(std::move(stamp))
    , text(std::move(text))
    , owner(owner)
    , life(owner ? owner->life : nullptr)
{
}

ProcessSocketData::~ProcessSocketData() = default;

void ProcessSocketData::execute()
{
    if (!owner || !life)
        return;

    // Parsed before the connection is locked: it needs nothing of it.
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    bool wellFormed;
    if (findExcessNesting(text, MaxNesting, &line, &column)) {
        message = QStringLiteral("elements nested deeper than %1 levels").arg(MaxNesting);
        wellFormed = false;
    } else {
        wellFormed = document.setContent(text, false, &message, &line, &column);
    }

    std::unique_lock<std::mutex> lock(life->mutex);
    if (!life->alive)
        return;
    ActiveCommand active(*life, lock);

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
