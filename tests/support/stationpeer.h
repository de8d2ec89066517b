#pragma once

#include "tests/support/peersession.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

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
    QString text;    // the whole document as received (UTF-8 decoded)
    int read = 0;    // which read of the connection brought its end (from 1)
    int session = 0; // the session (connection) that sent it, from 1

    QString stamp() const; // the id's text after its first "_"
};

// What one session is told changed of an alarm: a parameter, or one item
// of it (a camera, a volume), on or off.
struct PeerAlarmChange
{
    PeerSessionInfo session;
    int fn = 0;
    QString item; // empty for a parameter of one value
    bool on = false;
    double value = 0;
    bool hasThreshold = false;
    double threshold = 0;
    bool byIncident = false; // false: the session's threshold decided it
};

// A scriptable video station: a TCP server on 127.0.0.1 that reads the
// console's UTF-8 request documents and answers with UTF-16LE documents
// ending in "</tb>". Every accepted connection is a session of its own
// (peersession.h): several consoles may watch one station, and a port probe
// ends only its own session. It answers logins, defaults, polls and
// keepalives on its own as configured; a test adds pushed answers, history,
// broken data, silence and closes. The calls that send something of the
// test's own act on the latest session, which is the console's while a test
// has one console. Runs on the thread that created it.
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
    // Reads everything and answers nothing; pushes nothing of its own state.
    void setSilent(bool on) { silent = on; }
    // Keeps the automatic answers (on) instead of sending them; switched
    // off, sends what each session kept in one write, in order. What a
    // closed session kept goes with it.
    void setHoldingAnswers(bool on);
    // Stops (false) or resumes taking in what the console sends, on every
    // session and on later ones: the console's writes then pile
    // up in the buffers of the two systems, as towards a station that hangs.
    void setReading(bool on);
    // Answers with the readings of a healthy station: values of its own,
    // shared by its sessions, each alarmed or not by the threshold that the
    // session's latest request of it carried.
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
    // Closes the station's side of every session; `detail` says why.
    void closeClient(const QString& detail = QString());
    // Closes the station's side of one session.
    void closeSession(int number, const QString& detail = QString());
    // Resets the latest session's connection (a TCP reset, as after a network
    // fault or a crash of the station's service) instead of closing it.
    void resetClient();
    // Stops accepting and closes everything.
    void shutdown();
    // Stops listening and closes every session (`on` false; the station
    // cannot be reached), or listens on its port again (false when it
    // cannot, with the reason in listenError).
    bool setListening(bool on);

    // --- the station's own state, shared by its sessions --------------------
    // The station's reading of a single-value parameter (the plausible value
    // until one is set).
    double value(int fn);
    // Sets it and pushes it to every logged-in polled session, alarmed by each
    // session's threshold. With `incident`, an incident of the station set
    // it (the cause that sessionAlarm names) until endIncident gives the
    // value back.
    void setValue(int fn, double value, bool incident);
    void endIncident(int fn, double value);
    // The items of the volumes (15) or cameras (17) and their values;
    // setting them pushes them like setValue.
    QList<PeerItem> items(int fn);
    void setItems(int fn, const QList<PeerItem>& items);
    // Adds an entry to the station's error log and sends it to every session
    // whose error-log cursor it follows; returns its number (from 1) and the
    // moment that it carries (whole seconds, each entry after the one before).
    int addErrorLogEntry(const QString& text, QDateTime* when = nullptr);
    // The sessions logged in now, and those among them whose latest
    // threshold of `fn` the value lies beyond.
    QList<int> loggedInSessions() const;
    QList<int> sessionsCrossing(int fn, double value) const;
    // The highest threshold of `fn` that a session sent; false when none did.
    bool highestThreshold(int fn, double* value) const;
    // A logged-in session has polled (so that pushes reach it).
    bool hasPolledSession() const;

    // --- observation -------------------------------------------------------
    const QList<PeerRequest>& requests() const { return received; }
    int count(int fn) const;
    int connectionCount() const { return accepted; }
    // A session is connected.
    bool hasClient() const;
    int sessionCount() const { return int(sessions.size()); }
    // Bytes written to the latest session that have not left yet.
    qint64 unsentBytes() const;
    // The stamp of the last poll request seen; empty before the first.
    QString currentStamp() const { return stamp; }
    qint64 pushesSent() const { return pushes; }
    void clearRequests()
    {
        received.clear();
        forgotten.clear();
    }
    // Keeps only the last `requests` requests in requests() (-1: all, the
    // default); count() still counts them all. A long run's peers set it, so
    // that what they received does not grow for the whole run.
    void setRequestLogLimit(int requests) { requestLogLimit = requests; }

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
    // Every session's accept and end.
    void clientConnected();
    void clientDisconnected();
    // The same with the session named, for a journal. `by` is "station",
    // "console" or "error".
    void sessionAccepted(const PeerSessionInfo& session);
    void loginAnswered(const PeerSessionInfo& session, bool accepted);
    void sessionEnded(const PeerSessionInfo& session, const QString& by, const QString& detail);
    // A session was told that an alarm came or went.
    void sessionAlarm(const PeerAlarmChange& change);

private:
    struct ErrorLogEntry
    {
        int number;
        QDateTime when;
        QString text;
    };

    void onNewConnection();
    void onReadyRead(PeerSession* s);
    void onDisconnected(PeerSession* s, bool quiet = false);
    void handle(PeerSession* s, const PeerRequest& request);
    void pushOnce();
    void pushTick();
    void continueEndless(PeerSession* s);
    // An automatic answer: sent, or kept while answers are held.
    void reply(PeerSession* s, const QString& document);
    void sendTo(PeerSession* s, const QByteArray& bytes);
    // A pushed answer under the session's own poll id.
    void pushTo(PeerSession* s, int fn, PeerAnswer answer);
    // The answer of the station's own state to `fn`, for this session.
    PeerAnswer stationAnswer(PeerSession* s, int fn);
    // Reports the alarms of an answer that changed for the session.
    void tellAlarms(PeerSession* s, int fn, const PeerAnswer& answer);
    void pushStationAnswer(int fn);
    // The entries that the session has not had yet, sent as a history answer.
    void sendErrorLog(PeerSession* s);
    PeerSession* latest() const;
    static PeerRequest parseRequest(const QByteArray& utf8);

    QTcpServer* server = nullptr;
    quint16 listenPort = 0;             // kept while it does not listen
    std::vector<PeerSession*> sessions; // open, in accept order; children of the peer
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
    bool reading = true;
    int pushBurst = 1;
    bool plausible = false;
    bool stampPushes = false;
    int pushFn = 3;
    std::function<PeerAnswer(qint64)> makePush;

    QList<PeerRequest> received;
    int requestLogLimit = -1;
    std::map<int, int> forgotten; // requests no longer in received, by fn
    QString stamp;
    int accepted = 0;
    qint64 pushes = 0;
    quint32 seed = 1;

    QHash<int, double> values;
    QHash<int, QList<PeerItem>> itemValues;
    QSet<int> incidentFns; // whose value an incident holds now
    QList<ErrorLogEntry> errorLog;
};
