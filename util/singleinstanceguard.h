#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

/**
 * One running instance per program and user, with messages from later
 * instances to the running one.
 *
 * The instance that holds the channel listens on a local socket whose name is
 * derived from the user and the program's id (by default the program's path),
 * so two installations or two users never meet. A lock file serialises the
 * claim, so two instances that start at the same moment cannot both take the
 * channel. A socket name left behind by a crashed instance is taken over.
 *
 * The guard has no widgets: a program that wants its window brought forward
 * connects messageReceived() to its own activation code.
 */
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    /// Guard with the default id, the program's absolute path.
    explicit SingleInstanceGuard(QObject* parent = nullptr);
    /// Guard with an explicit id; instances with equal ids of one user meet.
    explicit SingleInstanceGuard(const QString& id, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    /// The program's absolute path (QCoreApplication must exist).
    static QString defaultId();
    /// The local socket name for an id and the current user.
    static QString serverNameFor(const QString& id);

    QString id() const { return m_id; }
    QString serverName() const { return m_serverName; }

    /**
     * True when another instance holds the channel. When none does, this
     * instance claims it and from then on receives the messages of later
     * instances; the answer is then false.
     */
    bool isRunning();

    /// True while this instance holds the channel.
    bool isPrimary() const;

    /**
     * True when an instance with this id holds the channel now. Claims
     * nothing and sends no message: for a program that only wants to know
     * whether another one runs.
     */
    static bool isHeld(const QString& id, int timeoutMs = 1000);

    /**
     * Sends a message to the instance that holds the channel and waits up to
     * timeoutMs for it to confirm receipt. False when no other instance runs
     * (this one then claims the channel, as isRunning() does), or when the
     * message was not confirmed in time.
     */
    bool sendMessage(const QString& message, int timeoutMs = 5000);

    /// Longest message in UTF-8 bytes that is accepted; longer ones are dropped.
    static constexpr int MaxMessageBytes = 64 * 1024;

signals:
    /// A later instance sent a message (emitted only in the holding instance).
    void messageReceived(const QString& message);

private:
    enum ClaimResult
    {
        Connected,
        Claimed,
        Busy
    };
    /// Connects the socket to the holder, or claims the channel when there is none.
    ClaimResult connectOrClaim(QLocalSocket& socket);
    void acceptConnections();
    void readClient(QLocalSocket* socket);

    QString m_id;
    QString m_serverName;
    QLocalServer* m_server = nullptr;
};
