#include "util/singleinstanceguard.h"

#include "util/logging.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

namespace {

// A message travels as a 4-byte big-endian length and its UTF-8 bytes; the
// holder answers with one byte once it has the whole message.
constexpr int HeaderBytes = 4;
constexpr char AckByte = '\x06';

// How long a claim waits for another instance that is claiming at the same
// moment, and how long a connection may stay open without a whole message.
constexpr int ClaimLockWaitMs = 5000;
constexpr int ClientIdleLimitMs = 2000;

int remainingMs(const QDeadlineTimer& deadline)
{
    if (deadline.isForever())
        return -1;
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

// The claim holds the lock for a few milliseconds only, so poll it briefly
// instead of using QLockFile's own back-off, which sleeps 100 ms and more.
bool claimLock(QLockFile& lock)
{
    const QDeadlineTimer deadline(ClaimLockWaitMs);
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(QObject* parent)
    : SingleInstanceGuard(defaultId(), parent)
{
}

SingleInstanceGuard::SingleInstanceGuard(const QString& id, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_serverName(serverNameFor(id))
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    // Closing the server removes its socket name, so the next instance claims
    // the channel without a stale name to clear.
    if (m_server)
        m_server->close();
}

QString SingleInstanceGuard::defaultId()
{
    return QCoreApplication::applicationFilePath();
}

QString SingleInstanceGuard::serverNameFor(const QString& id)
{
    const QByteArray digest =
        QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex().left(20);
    return QStringLiteral("qvsingle-%1-%2")
        .arg(QString::number(::getuid()), QString::fromLatin1(digest));
}

bool SingleInstanceGuard::isPrimary() const
{
    return m_server && m_server->isListening();
}

bool SingleInstanceGuard::isHeld(const QString& id, int timeoutMs)
{
    QLocalSocket probe;
    probe.connectToServer(serverNameFor(id));
    return probe.waitForConnected(timeoutMs);
}

bool SingleInstanceGuard::isRunning()
{
    QLocalSocket probe;
    return connectOrClaim(probe) != Claimed;
}

SingleInstanceGuard::ClaimResult SingleInstanceGuard::connectOrClaim(QLocalSocket& socket)
{
    if (isPrimary())
        return Claimed;

    // Without the lock two instances starting together could both fail to
    // connect, and the second would remove the first one's fresh server.
    QLockFile lock(QDir(QDir::tempPath()).filePath(m_serverName + QLatin1String(".lock")));
    if (!claimLock(lock)) {
        if (lock.error() == QLockFile::LockFailedError)
            return Busy; // another live instance is in the middle of its claim
        qCWarning(lcUtil) << "single-instance lock unusable, claiming without it:" << lock.error();
    }

    socket.connectToServer(m_serverName);
    if (socket.waitForConnected(1000))
        return Connected;

    // Nobody answers: a name that is still there was left by an instance that
    // ended without closing its server.
    QLocalServer::removeServer(m_serverName);
    auto* server = new QLocalServer(this);
    if (!server->listen(m_serverName)) {
        qCWarning(lcUtil) << "single-instance channel cannot be opened:" << server->errorString();
        delete server;
        return Claimed; // nobody else holds it either
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::acceptConnections);
    return Claimed;
}

void SingleInstanceGuard::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
        // A peer that connects and never completes a message is dropped.
        QTimer::singleShot(ClientIdleLimitMs, socket, [socket] { socket->abort(); });
        readClient(socket);
    }
}

void SingleInstanceGuard::readClient(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < HeaderBytes)
        return;
    const QByteArray header = socket->peek(HeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length > quint32(MaxMessageBytes)) {
        qCWarning(lcUtil) << "single-instance message of" << length << "bytes dropped";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < HeaderBytes + qint64(length))
        return;

    socket->skip(HeaderBytes);
    const QString message = QString::fromUtf8(socket->read(length));
    socket->write(&AckByte, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}

bool SingleInstanceGuard::sendMessage(const QString& message, int timeoutMs)
{
    const QDeadlineTimer deadline(qint64(timeoutMs < 0 ? -1 : timeoutMs));
    QLocalSocket socket;
    switch (connectOrClaim(socket)) {
    case Claimed:
        return false;
    case Busy:
        // The other instance is claiming right now; it listens in a moment.
        socket.connectToServer(m_serverName);
        if (!socket.waitForConnected(remainingMs(deadline)))
            return false;
        break;
    case Connected:
        break;
    }

    const QByteArray payload = message.toUtf8();
    if (payload.size() > MaxMessageBytes)
        return false;

    char header[HeaderBytes];
    qToBigEndian<quint32>(quint32(payload.size()), header);
    socket.write(header, HeaderBytes);
    socket.write(payload);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingMs(deadline)))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return false;
    }
    char ack = 0;
    return socket.getChar(&ack) && ack == AckByte;
}
