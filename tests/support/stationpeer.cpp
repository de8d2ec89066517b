#include "tests/support/stationpeer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QXmlStreamReader>

#include <sys/socket.h>

#include <chrono>

namespace {

const QByteArray requestEnd = QByteArrayLiteral("</tb>");

quint32 nextRandom(quint32& state)
{
    // xorshift: cheap, deterministic per station
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

QString element(const char* tag, const QString& text)
{
    const QString name = QLatin1String(tag);
    return QLatin1Char('<') + name + QLatin1Char('>') + text + QLatin1String("</") + name +
           QLatin1Char('>');
}

PeerItem timeItem(const QDateTime& when)
{
    PeerItem item;
    item.date = when.toString(QStringLiteral("dd:MM:yyyy"));
    item.time = when.toString(QStringLiteral("hh:mm:ss"));
    return item;
}

} // namespace

PeerAnswer PeerAnswer::value(const QString& v, int alarm)
{
    PeerAnswer answer;
    answer.alarm = alarm;
    PeerItem item;
    item.value = v;
    answer.items.append(item);
    return answer;
}

QString PeerRequest::stamp() const
{
    const int sep = id.indexOf(QLatin1Char('_'));
    return sep < 0 ? id : id.mid(sep + 1);
}

StationPeer::StationPeer(QObject* parent)
    : QObject(parent)
    , server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &StationPeer::onNewConnection);
}

StationPeer::~StationPeer()
{
    shutdown();
}

bool StationPeer::listen(quint16 port)
{
    seed = port ? port : 7919;
    return server->listen(QHostAddress::LocalHost, port);
}

quint16 StationPeer::port() const
{
    return server->serverPort();
}

QString StationPeer::listenError() const
{
    return server->errorString();
}

bool StationPeer::hasClient() const
{
    return client && client->state() == QAbstractSocket::ConnectedState;
}

qint64 StationPeer::unsentBytes() const
{
    return client ? client->bytesToWrite() : 0;
}

int StationPeer::count(int fn) const
{
    int n = 0;
    for (const PeerRequest& r : received)
        n += r.fn == fn ? 1 : 0;
    return n;
}

void StationPeer::onNewConnection()
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        // One console connection at a time: a new one replaces the old.
        if (client) {
            client->disconnect(this);
            client->abort();
            client->deleteLater();
        }
        client = socket;
        socket->setParent(this);
        inbox.clear();
        held.clear();
        reads = 0;
        ++accepted;
        endlessLeft = 0;
        if (!reading)
            socket->setReadBufferSize(1);
        connect(socket, &QTcpSocket::readyRead, this, &StationPeer::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &StationPeer::continueEndless);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (client == socket)
                emit clientDisconnected();
            socket->deleteLater();
        });
        emit clientConnected();
    }
}

void StationPeer::onReadyRead()
{
    QTcpSocket* socket = client;
    if (!socket || !reading)
        return;
    inbox += socket->readAll();
    ++reads;
    int end;
    while ((end = inbox.indexOf(requestEnd)) >= 0) {
        int cut = end + requestEnd.size();
        if (cut < inbox.size() && inbox.at(cut) == '\n')
            ++cut;
        PeerRequest request = parseRequest(inbox.left(cut));
        request.read = reads;
        inbox.remove(0, cut);
        received.append(request);
        if (request.fn != -1 && request.id.startsWith(QLatin1String("poll")) && request.fn != 41)
            stamp = request.stamp();
        emit requestReceived(request);
        if (!silent)
            handle(request);
    }
}

PeerRequest StationPeer::parseRequest(const QByteArray& utf8)
{
    PeerRequest request;
    request.text = QString::fromUtf8(utf8);
    QXmlStreamReader reader(utf8);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth != 2)
                continue;
            const QString tag = reader.name().toString();
            const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            --depth;
            if (tag == QLatin1String("fn"))
                request.fn = text.toInt();
            else if (tag == QLatin1String("id"))
                request.id = text;
            else if (tag == QLatin1String("reqdate"))
                request.reqDate = text;
            else if (tag == QLatin1String("reqtime"))
                request.reqTime = text;
            else {
                request.argTags.append(tag);
                request.args.append(text);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return request;
}

void StationPeer::handle(const PeerRequest& r)
{
    switch (r.fn) {
    case -1:
        return;
    case 39:
        if (loginResult >= 0)
            reply(answerDocument(40, r.id, PeerAnswer::value(QString::number(loginResult))));
        return;
    case 41:
        if (answerWithdrawals)
            reply(answerDocument(42, r.id, PeerAnswer()));
        return;
    case 44:
        if (!defaults.isEmpty()) {
            PeerAnswer answer;
            for (const QString& v : defaults) {
                PeerItem item;
                item.value = v;
                answer.items.append(item);
            }
            reply(answerDocument(45, r.id, answer));
        }
        return;
    case 50:
        if (answerKeepalive)
            reply(answerDocument(51, r.id, PeerAnswer()));
        return;
    default:
        break;
    }
    if (!answerPolls || unanswered.contains(r.fn))
        return;
    PeerAnswer answer;
    if (pollAnswers.contains(r.fn))
        answer = pollAnswers.value(r.fn);
    else if (plausible)
        answer = plausibleAnswer(r.fn, nextRandom(seed));
    else
        answer = PeerAnswer::value(QStringLiteral("0"));
    reply(answerDocument(r.fn + 1, r.id, answer));
}

QByteArray StationPeer::encode(const QString& document)
{
    // UTF-16LE on every platform, without a byte order mark.
    QByteArray bytes;
    bytes.resize(document.size() * 2);
    char* out = bytes.data();
    for (const QChar c : document) {
        const ushort u = c.unicode();
        *out++ = char(u & 0xff);
        *out++ = char(u >> 8);
    }
    return bytes;
}

QString StationPeer::escape(const QString& text)
{
    return text.toHtmlEscaped();
}

QString StationPeer::answerDocument(int code, const QString& id, const PeerAnswer& answer)
{
    QString doc =
        QStringLiteral("<tb>") + element("fn", QString::number(code)) + element("id", escape(id));
    if (answer.alarm >= 0)
        doc += element("alarm", QString::number(answer.alarm));
    if (answer.history)
        doc += QStringLiteral("<history>1</history>");
    const bool errorLog = code == 24;
    for (const PeerItem& item : answer.items) {
        doc += QStringLiteral("<item>");
        if (!item.name.isEmpty())
            doc += element(errorLog ? "desc" : "name", escape(item.name));
        if (!item.value.isEmpty())
            doc += element(code == 47 ? "alarm" : "lparam", escape(item.value));
        if (!item.date.isEmpty())
            doc += element("date", item.date);
        if (!item.time.isEmpty())
            doc += element("time", item.time);
        if (!item.ocv.isEmpty())
            doc += element("ocv", escape(item.ocv));
        if (!item.ocp.isEmpty())
            doc += element("ocp", escape(item.ocp));
        if (!item.eventDate.isEmpty())
            doc += element("eventdate", item.eventDate);
        if (!item.eventTime.isEmpty())
            doc += element("eventtime", item.eventTime);
        doc += QStringLiteral("</item>");
    }
    doc += QStringLiteral("</tb>");
    return doc;
}

const QStringList& StationPeer::cameraNames()
{
    static const QStringList names = {
        QStringLiteral("Entrance"),       QStringLiteral("Car park north"),
        QStringLiteral("Car park south"), QStringLiteral("Loading bay"),
        QStringLiteral("Reception"),      QStringLiteral("Stairwell"),
        QStringLiteral("Back door"),      QStringLiteral("Yard"),
    };
    return names;
}

PeerAnswer StationPeer::plausibleAnswer(int fn, quint32 r)
{
    const QDateTime now = QDateTime::currentDateTime();
    PeerAnswer answer;
    answer.alarm = 0;
    auto number = [&](int low, int high) {
        return QString::number(low + int(r % quint32(high - low + 1)));
    };
    switch (fn) {
    case 1: {
        PeerItem item;
        item.name = QStringLiteral("Video server");
        item.ocv = QStringLiteral("7.4.%1").arg(r % 10);
        item.ocp = QStringLiteral("Recorder");
        answer.items.append(item);
        break;
    }
    case 3:
        return PeerAnswer::value(number(5, 60));
    case 5:
        return PeerAnswer::value(number(40, 62));
    case 7:
        return PeerAnswer::value(number(1800, 3200));
    case 9:
        return PeerAnswer::value(number(28, 40));
    case 11:
        return PeerAnswer::value(number(900, 1600));
    case 19:
        return PeerAnswer::value(number(30, 45));
    case 21:
        return PeerAnswer::value(QString::number((256 + qint64(r % 1024)) * 1024 * 1024));
    case 15:
        for (const char* volume : {"C:", "D:", "E:"}) {
            PeerItem item;
            item.name = QLatin1String(volume);
            item.value = QStringLiteral("1"); // 1: a volume without errors
            answer.items.append(item);
        }
        break;
    case 17:
        for (const QString& name : cameraNames()) {
            PeerItem item;
            item.name = name;
            item.value = QStringLiteral("0");
            answer.items.append(item);
        }
        break;
    case 23:
        break; // no new error-log entries
    case 29:
    case 31:
    case 48:
        answer.items.append(timeItem(now.addSecs(-int(r % 600))));
        break;
    case 33:
        answer.items.append(timeItem(now.addSecs(-3600 * 24 * 3)));
        break;
    case 35:
        answer.items.append(timeItem(now.addSecs(-3600 * 24 * 9)));
        break;
    case 46: {
        PeerItem item;
        item.value = QStringLiteral("0");
        answer.items.append(item);
        break;
    }
    default:
        return PeerAnswer::value(QStringLiteral("0"));
    }
    return answer;
}

void StationPeer::reply(const QString& document)
{
    if (holding)
        held += encode(document);
    else
        send(document);
}

void StationPeer::setHoldingAnswers(bool on)
{
    holding = on;
    if (on)
        return;
    const QByteArray kept = held;
    held.clear();
    if (!kept.isEmpty())
        sendBytes(kept);
}

void StationPeer::send(const QString& document)
{
    sendBytes(encode(document));
}

void StationPeer::sendBytes(const QByteArray& bytes)
{
    // Written at once rather than on the next pass of the event loop, so
    // that what a reader measures is the console, not this station. A
    // connection that the console has closed meanwhile takes nothing.
    if (client && client->isOpen()) {
        client->write(bytes);
        client->flush();
    }
}

void StationPeer::sendSplit(const QString& document, int parts)
{
    const QByteArray bytes = encode(document);
    parts = qMax(1, parts);
    const int step = qMax(1, int(bytes.size() / parts));
    int offset = 0;
    for (int i = 0; i < parts && offset < bytes.size(); ++i) {
        const int size = i == parts - 1 ? bytes.size() - offset : step;
        const QByteArray piece = bytes.mid(offset, size);
        offset += size;
        // Spaced out so that each piece leaves in its own segment.
        QTimer::singleShot(i * 30, this, [this, piece] {
            if (client) {
                client->write(piece);
                client->flush();
            }
        });
    }
}

void StationPeer::pushAnswer(int fn, const PeerAnswer& answer)
{
    send(answerDocument(fn + 1, QStringLiteral("poll%1_%2").arg(fn).arg(stamp), answer));
}

void StationPeer::sendHistory(const QList<PeerItem>& entries)
{
    PeerAnswer answer;
    answer.history = true;
    answer.items = entries;
    pushAnswer(23, answer);
}

void StationPeer::sendGarbage()
{
    send(QStringLiteral("<tb><fn>4</fn><id>poll3_x</id><lparam>1</lparm></tb>"));
}

void StationPeer::sendZeroCodeUnit()
{
    sendBytes(QByteArray(2, '\0'));
}

void StationPeer::sendEndless(qint64 bytes)
{
    if (!client)
        return;
    client->write(encode(QStringLiteral("<tb><fn>4</fn><name>")));
    endlessLeft = bytes;
    continueEndless();
}

void StationPeer::continueEndless()
{
    static const QByteArray chunk = encode(QString(32 * 1024, QLatin1Char('x')));
    while (client && endlessLeft > 0 && client->bytesToWrite() < 1024 * 1024) {
        client->write(chunk);
        endlessLeft -= chunk.size();
    }
}

void StationPeer::setReading(bool on)
{
    reading = on;
    if (!client)
        return;
    client->setReadBufferSize(on ? 0 : 1);
    if (on)
        QTimer::singleShot(0, this, &StationPeer::onReadyRead);
}

void StationPeer::startPushing(int ms, int firstDelayMs)
{
    if (!pushTimer) {
        pushTimer = new QTimer(this);
        pushTimer->setTimerType(Qt::PreciseTimer);
        connect(pushTimer, &QTimer::timeout, this, &StationPeer::pushTick);
    }
    pushTimer->stop();
    if (ms <= 0)
        return;
    pushTimer->setInterval(ms);
    if (firstDelayMs >= 0)
        QTimer::singleShot(firstDelayMs, this, [this] {
            pushTick();
            pushTimer->start();
        });
    else
        pushTimer->start();
}

void StationPeer::pushTick()
{
    for (int i = 0; i < pushBurst; ++i)
        pushOnce();
}

void StationPeer::pushOnce()
{
    if (!hasClient() || stamp.isEmpty())
        return;
    // Processor load within the normal range, so no alarm follows, unless
    // the test gave answers of its own.
    PeerAnswer answer =
        makePush ? makePush(pushes) : PeerAnswer::value(QString::number(5 + nextRandom(seed) % 56));
    if (stampPushes && !answer.items.isEmpty()) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        answer.items[0].ocp =
            QString::number(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }
    pushAnswer(makePush ? pushFn : 3, answer);
    ++pushes;
}

void StationPeer::setPushAnswer(int fn, std::function<PeerAnswer(qint64 sequence)> make)
{
    pushFn = fn;
    makePush = std::move(make);
}

void StationPeer::closeClient()
{
    if (client)
        client->disconnectFromHost();
}

void StationPeer::resetClient()
{
    if (!client)
        return;
    // Lingering for no time makes the close send a reset instead of an end.
    const linger now{1, 0};
    ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    client->abort();
}

void StationPeer::shutdown()
{
    if (pushTimer)
        pushTimer->stop();
    server->close();
    if (client) {
        client->disconnect(this);
        client->abort();
    }
}
