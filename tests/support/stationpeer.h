#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QTimer;

// One item of an answer as the station writes it. Empty texts leave their
// element out.
struct PeerItem
{
    QString name;  // <name>, or <desc> in an error-log answer
    QString value; // <lparam>, or <alarm> for the video-software connection
    QString date;  // <date> "dd:MM:yyyy"
    QString time;  // <time> "hh:mm:ss"
    QString ocv;
    QString ocp;
    QString eventDate; // <eventdate> "dd:MM:yyyy"
    QString eventTime; // <eventtime> "hh:mm:ss.zzz"
};

// What the station answers to one function.
struct PeerAnswer
{
    QList<PeerItem> items;
    int alarm = -1; // the leading <alarm> flag; -1 leaves it out
    bool history = false;

    static PeerAnswer value(const QString& v, int alarm = 0);
};

// One request document as the console sent it.
struct PeerRequest
{
    int fn = -1; // -1: the document had no <fn>
    QString id;
    QString reqDate;
    QString reqTime;
    QStringList argTags; // argument elements after <reqtime>, in order
    QStringList args;
    QString text; // the whole document as received (UTF-8 decoded)
    int read = 0; // which read of the connection brought its end (from 1)

    QString stamp() const; // the id's text after its first "_"
};

// A scriptable video station: a TCP server on 127.0.0.1 that reads the
// console's UTF-8 request documents and answers with UTF-16LE documents
// ending in "</tb>". It answers logins, defaults, polls and keepalives on its
// own as configured; a test adds pushed answers, history, broken data,
// silence and closes. Runs on the thread that created it.
class StationPeer : public QObject
{
    Q_OBJECT

public:
    explicit StationPeer(QObject* parent = nullptr);
    ~StationPeer() override;

    // Listens on 127.0.0.1; port 0 lets the system pick.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // The system's reason when listen() failed.
    QString listenError() const;

    // --- automatic answers -------------------------------------------------
    // Answers every login with this result (0 accepts); -1 leaves logins
    // unanswered. Default 0.
    void setLoginResult(int result) { loginResult = result; }
    // Answers the defaults request with these values; an empty list leaves
    // it unanswered.
    void setDefaults(const QStringList& values) { defaults = values; }
    // Answers every polled function (on by default) with its configured
    // answer, a plausible one in plausible mode, or value 0.
    void setAnswerPolls(bool on) { answerPolls = on; }
    void setPollAnswer(int fn, const PeerAnswer& answer) { pollAnswers.insert(fn, answer); }
    // Back to the automatic answer of that function.
    void clearPollAnswer(int fn) { pollAnswers.remove(fn); }
    // Functions whose poll requests get no answer.
    void setUnanswered(const QSet<int>& fns) { unanswered = fns; }
    void setAnswerKeepalive(bool on) { answerKeepalive = on; }
    // Answers withdrawals (function 41) with 42 under the withdrawn id.
    void setAnswerWithdrawals(bool on) { answerWithdrawals = on; }
    // Reads everything and answers nothing.
    void setSilent(bool on) { silent = on; }
    // Keeps the automatic answers (on) instead of sending them; switched
    // off, sends what it kept in one write, in order. A new connection
    // drops what was kept for the one before.
    void setHoldingAnswers(bool on);
    // Stops (false) or resumes taking in what the console sends, on the
    // current connection and on later ones: the console's writes then pile
    // up in the buffers of the two systems, as towards a station that hangs.
    void setReading(bool on);
    // Answers with plausible readings of a healthy station.
    void setPlausible(bool on) { plausible = on; }
    // Puts the sending moment (steady clock, ns) into the ocp text of every
    // pushed answer, so that a reader can measure the delivery delay.
    void setStampPushes(bool on) { stampPushes = on; }

    // --- script ------------------------------------------------------------
    void send(const QString& document);
    void sendBytes(const QByteArray& bytes);
    // Writes the encoded document in `parts` pieces, one event loop turn
    // apart, so that the reader sees several reads.
    void sendSplit(const QString& document, int parts);
    // An answer under the current poll id of `fn` ("poll<fn>_<stamp>").
    void pushAnswer(int fn, const PeerAnswer& answer);
    // An error-log answer (code 24, with <history>) under the current poll id.
    void sendHistory(const QList<PeerItem>& entries);
    // A complete document that is not well-formed XML.
    void sendGarbage();
    // One zero UTF-16 code unit (two zero bytes).
    void sendZeroCodeUnit();
    // A document start followed by `bytes` bytes that never end it, written
    // as the connection takes them, so that the peer itself holds little.
    void sendEndless(qint64 bytes);
    // Pushes a changed plausible value every `ms` milliseconds (0 stops).
    void startPushing(int ms, int firstDelayMs = -1);
    // How many answers each tick of startPushing pushes (default 1).
    void setPushBurst(int count) { pushBurst = qMax(1, count); }
    // What startPushing pushes from now on: the answer that `make` gives for
    // the push's number (from 0), under function `fn`, in place of the
    // processor load. An empty function goes back to the processor load.
    void setPushAnswer(int fn, std::function<PeerAnswer(qint64 sequence)> make);
    // Closes the station's side of the current connection.
    void closeClient();
    // Resets the current connection (a TCP reset, as after a network fault
    // or a crash of the station's service) instead of closing it.
    void resetClient();
    // Stops accepting and closes everything.
    void shutdown();

    // --- observation -------------------------------------------------------
    const QList<PeerRequest>& requests() const { return received; }
    int count(int fn) const;
    int connectionCount() const { return accepted; }
    bool hasClient() const;
    // Bytes written to the current connection that have not left yet.
    qint64 unsentBytes() const;
    // The stamp of the last poll request seen; empty before the first.
    QString currentStamp() const { return stamp; }
    qint64 pushesSent() const { return pushes; }
    void clearRequests() { received.clear(); }

    // --- document helpers ----------------------------------------------------
    static QByteArray encode(const QString& document); // UTF-16LE
    static QString answerDocument(int code, const QString& id, const PeerAnswer& answer);
    static QString escape(const QString& text);
    static PeerAnswer plausibleAnswer(int fn, quint32 seed);
    // The cameras of a plausible station, named as a site names them (the
    // console's texts already say "camera"), in the order it answers them.
    static const QStringList& cameraNames();

signals:
    void requestReceived(const PeerRequest& request);
    void clientConnected();
    void clientDisconnected();

private:
    void onNewConnection();
    void onReadyRead();
    void handle(const PeerRequest& request);
    void pushOnce();
    void pushTick();
    void continueEndless();
    // An automatic answer: sent, or kept while answers are held.
    void reply(const QString& document);
    static PeerRequest parseRequest(const QByteArray& utf8);

    QTcpServer* server = nullptr;
    QPointer<QTcpSocket> client;
    QByteArray inbox;
    int reads = 0;
    QTimer* pushTimer = nullptr;

    int loginResult = 0;
    QStringList defaults;
    bool answerPolls = true;
    QHash<int, PeerAnswer> pollAnswers;
    QSet<int> unanswered;
    bool answerKeepalive = true;
    bool answerWithdrawals = false;
    bool silent = false;
    bool holding = false;
    QByteArray held;
    bool reading = true;
    int pushBurst = 1;
    qint64 endlessLeft = 0;
    bool plausible = false;
    bool stampPushes = false;
    int pushFn = 3;
    std::function<PeerAnswer(qint64)> makePush;

    QList<PeerRequest> received;
    QString stamp;
    int accepted = 0;
    qint64 pushes = 0;
    quint32 seed = 1;
};
