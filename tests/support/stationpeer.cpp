/*
 * Plays a monitored station over TCP on the local host: each accepted connection becomes a
 * PeerSession, its bytes are cut into requests at </tb>, parsed, logged and, unless the peer is
 * silent, answered as the test scripted, as UTF-16LE XML with code fn + 1 and the request's id.
 * Values, item lists and the error log belong to the station and are shared by all sessions; a
 * change to them is pushed to every polled session, whose alarm state is tracked so that
 * sessionAlarm reports only transitions. listen comes first, since the port and the random seed
 * come from it.
 */
#include "tests/support/stationpeer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QXmlStreamReader>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

namespace {

// Each request ends with this closing tag; one newline right after it is taken with the request.
const QByteArray requestEnd = QByteArrayLiteral("</tb>");

// listen seeds the state with the port, or 7919 for port 0, so it starts nonzero (a zero state
// stays zero) and a fixed port draws the same values each run.
quint32 nextRandom(quint32& state)
{
    // xorshift: cheap, deterministic per station
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The text goes in as given; callers escape it where it can hold markup.
QString element(const char* tag, const QString& text)
{
    const QString name = QLatin1String(tag);
    return QLatin1Char('<') + name + QLatin1Char('>') + text + QLatin1String("</") + name +
           QLatin1Char('>');
}

// Date in dd:MM:yyyy, with colons, and time in hh:mm:ss, the same forms in which a fn 23 request's
// date and time arguments are read.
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

// The part of the id after the first underscore: "poll3_17" gives "17"; an id without one is
// returned whole.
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

// Port 0 lets the system choose; the chosen port is kept so that setListening can listen on it
// again after a close.
bool StationPeer::listen(quint16 port)
{
    seed = port ? port : 7919;
    if (!server->listen(QHostAddress::LocalHost, port))
        return false;
    listenPort = server->serverPort();
    return true;
}

bool StationPeer::setListening(bool on)
{
    // Turning it off also closes every session, each reported as closed by the station with
    // "down".
    if (!on) {
        server->close();
        closeClient(QStringLiteral("down"));
        return true;
    }
    return server->isListening() || server->listen(QHostAddress::LocalHost, listenPort);
}

quint16 StationPeer::port() const
{
    return server->isListening() ? server->serverPort() : listenPort;
}

QString StationPeer::listenError() const
{
    return server->errorString();
}

PeerSession* StationPeer::latest() const
{
    // Sessions are kept in accept order and removed when they end, so this is the newest one still
    // open.
    return sessions.empty() ? nullptr : sessions.back();
}

bool StationPeer::hasClient() const
{
    for (const PeerSession* s : sessions)
        if (s->socket->state() == QAbstractSocket::ConnectedState)
            return true;
    return false;
}

qint64 StationPeer::unsentBytes() const
{
    const PeerSession* s = latest();
    return s ? s->socket->bytesToWrite() : 0;
}

int StationPeer::count(int fn) const
{
    // Requests dropped from the log by requestLogLimit still count, through their tally in
    // forgotten.
    const auto f = forgotten.find(fn);
    int n = f != forgotten.end() ? f->second : 0;
    for (const PeerRequest& r : received)
        n += r.fn == fn ? 1 : 0;
    return n;
}

void StationPeer::onNewConnection()
{
    // Drains every pending connection; numbers come from ++accepted, so the first session of the
    // peer is 1.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        auto* s = new PeerSession(socket, ++accepted, this);
        sessions.push_back(s);
        // With reading off, the socket buffers one byte, so the console's further data waits in
        // the kernel and its writes back up.
        if (!reading)
            socket->setReadBufferSize(1);
        connect(socket, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, s] { continueEndless(s); });
        connect(socket, &QAbstractSocket::errorOccurred, this,
                [s](QAbstractSocket::SocketError error) {
                    // Keeps the first error that is not the console closing its end, so a plain
                    // close by the console still ends as "console".
                    if (error != QAbstractSocket::RemoteHostClosedError && s->socketError.isEmpty())
                        s->socketError = s->socket->errorString();
                });
        connect(socket, &QTcpSocket::disconnected, this, [this, s] { onDisconnected(s); });
        emit sessionAccepted(s->info);
        emit clientConnected();
    }
}

void StationPeer::onDisconnected(PeerSession* s, bool quiet)
{
    // Runs once per session, though shutdown and the socket's disconnected signal both lead here.
    if (s->ended)
        return;
    s->ended = true;
    sessions.erase(std::remove(sessions.begin(), sessions.end(), s), sessions.end());
    // Cut before deletion so that no later signal of the socket reaches the lambdas holding this
    // session.
    s->socket->disconnect(this);
    s->socket->deleteLater();
    // Deleted later: the session may be the one whose request is being handled.
    s->deleteLater();
    // The reason given: a close the station began, else a socket error, else the console's own
    // close.
    if (s->closedByStation)
        emit sessionEnded(s->info, QStringLiteral("station"), s->closeDetail);
    else if (!s->socketError.isEmpty())
        emit sessionEnded(s->info, QStringLiteral("error"), s->socketError);
    else
        emit sessionEnded(s->info, QStringLiteral("console"), QString());
    if (!quiet)
        emit clientDisconnected();
}

void StationPeer::onReadyRead(PeerSession* s)
{
    if (s->ended || !reading)
        return;
    // A request may come in pieces, or several in one read; reads counts the reads so far and is
    // stamped on each request cut out here.
    s->inbox += s->socket->readAll();
    ++s->reads;
    int end;
    while (!s->ended && (end = s->inbox.indexOf(requestEnd)) >= 0) {
        int cut = end + requestEnd.size();
        if (cut < s->inbox.size() && s->inbox.at(cut) == '\n')
            ++cut;
        PeerRequest request = parseRequest(s->inbox.left(cut));
        request.read = s->reads;
        request.session = s->info.number;
        s->inbox.remove(0, cut);
        received.append(request);
        // A negative limit keeps every request; otherwise the oldest are dropped and their
        // functions tallied in forgotten for count.
        if (requestLogLimit >= 0) {
            while (received.size() > requestLogLimit) {
                ++forgotten[received.constFirst().fn];
                received.removeFirst();
            }
        }
        // Poll ids other than fn 41 set the stamp that pushes use, for the station and for this
        // session; a non-empty session stamp is one condition of polled().
        if (request.fn != -1 && request.id.startsWith(QLatin1String("poll")) && request.fn != 41) {
            stamp = request.stamp();
            s->stamp = stamp;
        }
        if (request.fn != -1 && request.fn != 41 && !request.args.isEmpty())
            s->arguments.insert(request.fn, request.args);
        emit requestReceived(request);
        if (!silent)
            handle(s, request);
    }
}

PeerRequest StationPeer::parseRequest(const QByteArray& utf8)
{
    PeerRequest request;
    request.text = QString::fromUtf8(utf8);
    QXmlStreamReader reader(utf8);
    // Only children of the root are fields; readElementText consumes the element's end tag, so
    // depth is lowered here by hand. Fields not found keep PeerRequest's defaults.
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
                // Any other field is an argument, kept in order with its tag; the first one is
                // read as the threshold.
                request.argTags.append(tag);
                request.args.append(text);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return request;
}

void StationPeer::handle(PeerSession* s, const PeerRequest& r)
{
    // Session-level functions are answered with code fn + 1 only when scripted to: login (39) with
    // loginResult, where 0 accepts and a negative value leaves it unanswered; withdrawals (41);
    // defaults (44), when any are set; keepalive (50).
    switch (r.fn) {
    case -1:
        return;
    case 39:
        if (loginResult >= 0) {
            s->loggedIn = loginResult == 0;
            reply(s, answerDocument(40, r.id, PeerAnswer::value(QString::number(loginResult))));
            emit loginAnswered(s->info, loginResult == 0);
        }
        return;
    case 41:
        if (answerWithdrawals)
            reply(s, answerDocument(42, r.id, PeerAnswer()));
        return;
    case 44:
        if (!defaults.isEmpty()) {
            PeerAnswer answer;
            for (const QString& v : defaults) {
                PeerItem item;
                item.value = v;
                answer.items.append(item);
            }
            reply(s, answerDocument(45, r.id, answer));
        }
        return;
    case 50:
        if (answerKeepalive)
            reply(s, answerDocument(51, r.id, PeerAnswer()));
        return;
    default:
        break;
    }
    // A fn 23 request moves the session's error-log cursor to its date and time arguments before
    // it is answered; without both, the cursor stays.
    if (r.fn == 23) {
        // The console's error-log cursor, in local time.
        const int date = r.argTags.indexOf(QStringLiteral("date"));
        const int time = r.argTags.indexOf(QStringLiteral("time"));
        if (date >= 0 && time >= 0)
            s->historyCursor =
                QDateTime::fromString(r.args.at(date) + QLatin1Char(' ') + r.args.at(time),
                                      QStringLiteral("dd:MM:yyyy hh:mm:ss"));
    }
    // No answer when polls go unanswered, or for functions listed in unanswered.
    if (!answerPolls || unanswered.contains(r.fn))
        return;
    PeerAnswer answer;
    bool own = false;
    // A scripted answer wins, then the station's own state when plausible, else a plain "0". Only
    // the station's own answers report alarm changes.
    if (pollAnswers.contains(r.fn)) {
        answer = pollAnswers.value(r.fn);
    } else if (plausible) {
        answer = stationAnswer(s, r.fn);
        own = true;
    } else {
        answer = PeerAnswer::value(QStringLiteral("0"));
    }
    reply(s, answerDocument(r.fn + 1, r.id, answer));
    if (own)
        tellAlarms(s, r.fn, answer);
    // After its answer, a fn 23 poll gets the entries from its cursor on as a separate code 24
    // document.
    if (r.fn == 23)
        sendErrorLog(s);
}

double StationPeer::value(int fn)
{
    // The first read of a function draws a plausible value and keeps it, so later reads and
    // answers agree until setValue changes it.
    const auto it = values.constFind(fn);
    if (it != values.constEnd())
        return *it;
    const PeerAnswer plausibleValue = plausibleAnswer(fn, nextRandom(seed));
    const double v =
        plausibleValue.items.isEmpty() ? 0 : plausibleValue.items.constFirst().value.toDouble();
    values.insert(fn, v);
    return v;
}

void StationPeer::setValue(int fn, double v, bool incident)
{
    // The incident flag stays with the function until set again and marks its next alarm changes
    // as caused by the incident.
    values.insert(fn, v);
    if (incident)
        incidentFns.insert(fn);
    else
        incidentFns.remove(fn);
    pushStationAnswer(fn);
}

void StationPeer::endIncident(int fn, double v)
{
    values.insert(fn, v);
    // Told as the incident's end; later changes are the reading's own.
    incidentFns.insert(fn);
    pushStationAnswer(fn);
    // Cleared after the push, so the flag covers just this change.
    incidentFns.remove(fn);
}

QList<PeerItem> StationPeer::items(int fn)
{
    const auto it = itemValues.constFind(fn);
    if (it != itemValues.constEnd())
        return *it;
    const QList<PeerItem> plausibleItems = plausibleAnswer(fn, nextRandom(seed)).items;
    itemValues.insert(fn, plausibleItems);
    return plausibleItems;
}

void StationPeer::setItems(int fn, const QList<PeerItem>& newItems)
{
    itemValues.insert(fn, newItems);
    pushStationAnswer(fn);
}

void StationPeer::pushStationAnswer(int fn)
{
    if (silent)
        return;
    // Iterates a copy, since sessions can change while answers are sent and signals emitted.
    const std::vector<PeerSession*> now = sessions;
    for (PeerSession* s : now) {
        if (!s->polled())
            continue;
        const PeerAnswer answer = stationAnswer(s, fn);
        pushTo(s, fn, answer);
        tellAlarms(s, fn, answer);
    }
}

PeerAnswer StationPeer::stationAnswer(PeerSession* s, int fn)
{
    // Threshold functions send the value cut to a whole number, with alarm 1 when it crosses this
    // session's own limit: a processor temperature of 63.7 against a limit of 60 goes out as 63
    // with alarm 1.
    if (PeerSession::thresholdDirection(fn) != 0) {
        const double v = value(fn);
        return PeerAnswer::value(QString::number(qint64(v)), s->crosses(fn, v) ? 1 : 0);
    }
    // Volumes and cameras answer with the kept item list and alarm 0; each item's value carries
    // its state.
    if (fn == 15 || fn == 17) {
        PeerAnswer answer;
        answer.alarm = 0;
        answer.items = items(fn);
        return answer;
    }
    return plausibleAnswer(fn, nextRandom(seed));
}

void StationPeer::tellAlarms(PeerSession* s, int fn, const PeerAnswer& answer)
{
    // One alarm per function, or per function and item name; a change is reported only when its on
    // state differs from what the session was last told, so a first state of off is never
    // reported.
    auto tell = [&](const QString& key, const QString& item, bool on, double v) {
        PeerSession::Told& told = s->told[key];
        PeerAlarmChange change;
        change.hasThreshold = s->threshold(fn, &change.threshold);
        const QString limit = change.hasThreshold ? QString::number(change.threshold) : QString();
        if (told.on != on) {
            change.session = s->info;
            change.fn = fn;
            change.item = item;
            change.on = on;
            change.value = v;
            // An incident's change, unless the session's own threshold moved.
            change.byIncident =
                PeerSession::thresholdDirection(fn) == 0 ||
                (incidentFns.contains(fn) && !(told.seen && told.threshold != limit));
            // A session told off at limit 80 that then sends 70 turns on when the value is 75, and
            // not by incident even if setValue marked one, because its limit moved.
            emit sessionAlarm(change);
        }
        told.on = on;
        told.seen = true;
        told.threshold = limit;
    };
    if (PeerSession::thresholdDirection(fn) != 0) {
        if (!answer.items.isEmpty())
            tell(QString::number(fn), QString(), answer.alarm > 0,
                 answer.items.constFirst().value.toDouble());
    } else if (fn == 15 || fn == 17) {
        for (const PeerItem& item : answer.items) {
            const int v = item.value.toInt();
            // Volumes: 0 to 2 are sound; cameras: 0 is.
            const bool on = fn == 15 ? (v < 0 || v > 2) : v != 0;
            tell(QString::number(fn) + QLatin1Char('/') + item.name, item.name, on, v);
        }
    }
}

int StationPeer::addErrorLogEntry(const QString& text, QDateTime* entryTime)
{
    // Whole seconds, as the entries carry them, and one second apart, so
    // that a cursor moved past one entry never skips the next.
    QDateTime when = QDateTime::currentDateTime();
    when.setTime(QTime(when.time().hour(), when.time().minute(), when.time().second()));
    if (!errorLog.isEmpty() && when <= errorLog.constLast().when)
        when = errorLog.constLast().when.addSecs(1);
    // Entries are numbered from 1 in order; the count is returned.
    errorLog.append(ErrorLogEntry{int(errorLog.size()) + 1, when, text});
    if (entryTime)
        *entryTime = when;
    // Polled sessions get new entries at once; sendErrorLog skips those without a cursor.
    if (!silent) {
        const std::vector<PeerSession*> now = sessions;
        for (PeerSession* s : now)
            if (s->polled())
                sendErrorLog(s);
    }
    return int(errorLog.size());
}

void StationPeer::sendErrorLog(PeerSession* s)
{
    // No cursor yet, as before a session's first fn 23 request: nothing is sent.
    if (!s->historyCursor.isValid())
        return;
    PeerAnswer answer;
    answer.history = true;
    QDateTime newest;
    for (const ErrorLogEntry& e : qAsConst(errorLog)) {
        // Entries at or after the cursor are new; one stamped exactly at the cursor is sent.
        if (e.when < s->historyCursor)
            continue;
        PeerItem item;
        item.name = e.text;
        item.date = e.when.toString(QStringLiteral("dd:MM:yyyy"));
        item.time = e.when.toString(QStringLiteral("hh:mm:ss"));
        answer.items.append(item);
        newest = e.when;
    }
    if (answer.items.isEmpty())
        return;
    // As the console moves its own cursor.
    s->historyCursor = newest.addSecs(1);
    // Sent past holding, as code 24 under the id poll23_ and the session's stamp.
    sendTo(s, encode(answerDocument(24, QStringLiteral("poll23_") + s->stamp, answer)));
}

QList<int> StationPeer::loggedInSessions() const
{
    QList<int> numbers;
    for (const PeerSession* s : sessions)
        if (s->loggedIn)
            numbers.append(s->info.number);
    return numbers;
}

QList<int> StationPeer::sessionsCrossing(int fn, double v) const
{
    QList<int> numbers;
    // Only logged-in sessions count, each judged by its own threshold.
    for (const PeerSession* s : sessions)
        if (s->loggedIn && s->crosses(fn, v))
            numbers.append(s->info.number);
    return numbers;
}

bool StationPeer::highestThreshold(int fn, double* v) const
{
    bool any = false;
    for (const PeerSession* s : sessions) {
        double limit = 0;
        if (s->threshold(fn, &limit) && (!any || limit > *v)) {
            *v = limit;
            any = true;
        }
    }
    return any;
}

bool StationPeer::hasPolledSession() const
{
    for (const PeerSession* s : sessions)
        if (s->polled())
            return true;
    return false;
}

QByteArray StationPeer::encode(const QString& document)
{
    // UTF-16LE on every platform, without a byte order mark.
    QByteArray bytes;
    // Two bytes per UTF-16 code unit, low byte first: "<" (0x3C) becomes 3C 00.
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
    // A negative alarm leaves the element out; empty item fields are left out too.
    if (answer.alarm >= 0)
        doc += element("alarm", QString::number(answer.alarm));
    if (answer.history)
        doc += QStringLiteral("<history>1</history>");
    // Error-log documents (code 24) name their entries desc; code 47 carries its item values as
    // alarm rather than lparam.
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
    // Eight fixed names, one item each in a plausible fn 17 answer.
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
    // Maps r onto low..high inclusive: number(5, 60) with r = 100 gives 5 + 100 % 56 = 49.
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
        // Times within the last ten minutes; those of 33 and 35 lie three and nine days back.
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

void StationPeer::reply(PeerSession* s, const QString& document)
{
    // While holding, answers to requests queue per session; pushes and error-log documents go
    // through sendTo and are never held.
    if (holding)
        s->held += encode(document);
    else
        sendTo(s, encode(document));
}

void StationPeer::setHoldingAnswers(bool on)
{
    holding = on;
    if (on)
        return;
    const std::vector<PeerSession*> now = sessions;
    for (PeerSession* s : now) {
        // Copied and cleared first, so nothing held is sent twice.
        const QByteArray kept = s->held;
        s->held.clear();
        if (!kept.isEmpty())
            sendTo(s, kept);
    }
}

void StationPeer::sendTo(PeerSession* s, const QByteArray& bytes)
{
    // Written at once rather than on the next pass of the event loop, so
    // that what a reader measures is the console, not this station. A
    // connection that the console has closed meanwhile takes nothing.
    if (!s->ended && s->socket->isOpen()) {
        s->socket->write(bytes);
        s->socket->flush();
    }
}

void StationPeer::send(const QString& document)
{
    sendBytes(encode(document));
}

void StationPeer::sendBytes(const QByteArray& bytes)
{
    // Only the newest session gets it; with no session it is dropped.
    if (PeerSession* s = latest())
        sendTo(s, bytes);
}

void StationPeer::sendSplit(const QString& document, int parts)
{
    const QByteArray bytes = encode(document);
    // 100 bytes in 3 parts: step 33, pieces of 33, 33 and 34 bytes at 0, 30 and 60 ms; with fewer
    // bytes than parts, the loop stops once all are out.
    parts = qMax(1, parts);
    const int step = qMax(1, int(bytes.size() / parts));
    int offset = 0;
    // Guarded, so a piece due after the session was deleted is dropped.
    QPointer<PeerSession> s = latest();
    for (int i = 0; i < parts && offset < bytes.size(); ++i) {
        const int size = i == parts - 1 ? bytes.size() - offset : step;
        const QByteArray piece = bytes.mid(offset, size);
        offset += size;
        // Spaced out so that each piece leaves in its own segment.
        QTimer::singleShot(i * 30, this, [this, s, piece] {
            if (s)
                sendTo(s.data(), piece);
        });
    }
}

void StationPeer::pushAnswer(int fn, const PeerAnswer& answer)
{
    // Uses the station-wide stamp of the latest poll from any session and sends to the newest
    // session only.
    send(answerDocument(fn + 1, QStringLiteral("poll%1_%2").arg(fn).arg(stamp), answer));
}

void StationPeer::pushTo(PeerSession* s, int fn, PeerAnswer answer)
{
    // With stampPushes, the first item's ocp carries the steady clock in nanoseconds at sending;
    // the answer is a copy, so the caller's stays as it was.
    if (stampPushes && !answer.items.isEmpty()) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        answer.items[0].ocp =
            QString::number(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }
    sendTo(s, encode(answerDocument(fn + 1, QStringLiteral("poll%1_%2").arg(fn).arg(s->stamp),
                                    answer)));
    // pushes counts every push and is the sequence handed to a scripted push.
    ++pushes;
}

void StationPeer::sendHistory(const QList<PeerItem>& entries)
{
    PeerAnswer answer;
    answer.history = true;
    // The entries go out as given, whatever each session's cursor.
    answer.items = entries;
    pushAnswer(23, answer);
}

void StationPeer::sendGarbage()
{
    // The closing lparm tag does not match lparam, so the document is not well-formed XML.
    send(QStringLiteral("<tb><fn>4</fn><id>poll3_x</id><lparam>1</lparm></tb>"));
}

void StationPeer::sendZeroCodeUnit()
{
    sendBytes(QByteArray(2, '\0'));
}

void StationPeer::sendEndless(qint64 bytes)
{
    PeerSession* s = latest();
    if (!s)
        return;
    // Opens a name element that is never closed, then streams chunks of 32 K characters of x (64
    // KiB each).
    s->socket->write(encode(QStringLiteral("<tb><fn>4</fn><name>")));
    s->endlessLeft = bytes;
    continueEndless(s);
}

void StationPeer::continueEndless(PeerSession* s)
{
    static const QByteArray chunk = encode(QString(32 * 1024, QLatin1Char('x')));
    // Keeps under 1 MiB queued and refills on each bytesWritten; only whole chunks are sent, so up
    // to one chunk more than asked goes out.
    while (!s->ended && s->endlessLeft > 0 && s->socket->bytesToWrite() < 1024 * 1024) {
        s->socket->write(chunk);
        s->endlessLeft -= chunk.size();
    }
}

void StationPeer::setReading(bool on)
{
    reading = on;
    for (PeerSession* s : sessions) {
        // 0 lifts the limit. Data that came while reading was off raises no new readyRead, so it
        // is read from a queued call, which is dropped if the session is deleted first.
        s->socket->setReadBufferSize(on ? 0 : 1);
        if (on)
            QTimer::singleShot(0, s, [this, s] { onReadyRead(s); });
    }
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
    // A delay of 0 or more gives a first push after it and then one each interval; a negative one
    // waits a full interval first.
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
    if (!hasPolledSession())
        return;
    if (!makePush) {
        // A changed processor load, within the normal range, so no alarm
        // follows unless a console's threshold lies below it.
        setValue(3, 5 + nextRandom(seed) % 56, false);
        return;
    }
    const std::vector<PeerSession*> now = sessions;
    // With a scripted push, every polled session gets makePush's answer for pushFn, each with the
    // next sequence number.
    for (PeerSession* s : now)
        if (s->polled())
            pushTo(s, pushFn, makePush(pushes));
}

void StationPeer::setPushAnswer(int fn, std::function<PeerAnswer(qint64 sequence)> make)
{
    pushFn = fn;
    makePush = std::move(make);
}

void StationPeer::closeClient(const QString& detail)
{
    const std::vector<PeerSession*> now = sessions;
    for (PeerSession* s : now)
        closeSession(s->info.number, detail);
}

void StationPeer::closeSession(int number, const QString& detail)
{
    for (PeerSession* s : sessions) {
        // Sessions already closing are skipped; the close ends as "station" with this detail once
        // the socket reports it.
        if (s->info.number != number || s->closedByStation)
            continue;
        s->closedByStation = true;
        s->closeDetail = detail;
        s->socket->disconnectFromHost();
        return;
    }
}

void StationPeer::resetClient()
{
    PeerSession* s = latest();
    if (!s)
        return;
    s->closedByStation = true;
    s->closeDetail = QStringLiteral("reset");
    // Lingering for no time makes the close send a reset instead of an end.
    const linger now{1, 0};
    ::setsockopt(int(s->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    s->socket->abort();
}

void StationPeer::shutdown()
{
    // Also run by the destructor: stops pushing and listening and aborts every session, keeping a
    // close reason given earlier.
    if (pushTimer)
        pushTimer->stop();
    server->close();
    const std::vector<PeerSession*> now = sessions;
    for (PeerSession* s : now) {
        if (!s->closedByStation) {
            s->closedByStation = true;
            s->closeDetail = QStringLiteral("stopped");
        }
        // Cut first, so the abort's own signals do not reach the session's lambdas.
        s->socket->disconnect(this);
        s->socket->abort();
        // Only the journal hears of it: the tests' own handlers may be gone.
        onDisconnected(s, true);
    }
}
