#pragma once

#include "connection/responsecodes.h"
#include "connection/sresponse.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

class QDomDocument;
class QDomNodeList;
class QTcpSocket;
class QTimer;
class StreamCutter;
struct ConnectionLife;

// The state of a station's connection.
enum ConnectionState : int
{
    Connecting = 0,       // a TCP connection is being opened
    AwaitingResponse = 1, // requests were sent; answers are expected
    ReconnectWait = 2,    // the connection was dropped; a new attempt follows
    KeepaliveWait = 3,    // connected and quiet; a keepalive follows
    KeepaliveSent = 4,    // a keepalive was sent; its answer is expected
    Idle = 5,             // nothing runs
};

// The console's client of one video station.
//
// The object, its socket and its one-second timer live on the GUI thread. The
// station's documents are cut out of the stream there and parsed on
// socketDataGate's thread, which then runs processResponse() and
// responseProcessed(). The state, the tick counter, the pending text, the
// parameter map, the arguments and the stamps are guarded by the station's
// recursive lock; no blocking hand-over to the GUI thread is made while it is
// held, and every socket operation runs on the GUI thread.
//
// readyResponse, readyBatchResponse and readyErrorLogEntry carry record types
// that are not registered for queued delivery: connect them directly; the
// references are valid only during the call.
//
// Destroying the object is safe while documents of the station are still
// queued or being handled: commands that have not started skip the station,
// and a running one is waited for (or released from a hand-over it is
// waiting in). Do not destroy a station while holding a lock that a receiver
// of its direct signals takes (the database lock).
class TConnection : public QObject
{
    Q_OBJECT

public:
    explicit TConnection(int id);
    ~TConnection() override;

    // What one station may have waiting on the parse gate, which every
    // station shares. A station over it is reported once, its input is
    // dropped and the connection closed; the time-outs connect it anew.
    static constexpr int MaxQueuedDocuments = 2000;
    static constexpr qint64 MaxQueuedBytes = 32 * 1024 * 1024; // twice the largest answer
    // The items kept of one answer (volumes, cameras, the error log); no
    // station comes near it. The rest is dropped.
    static constexpr int MaxResponseItems = 10000;

    // --- operations -----------------------------------------------------------
    // The socket operations below run on the GUI thread; called from another
    // thread, they are queued to it and return at once.
    //
    // Gives up a connection that is still open or closing, empties the
    // pending text and the receive buffer and starts connecting; the next
    // successful connect asks for the default thresholds when
    // askDefaults is set, and polls otherwise. A monitored station that
    // loses its connection or gets no answer connects anew after a wait; one
    // that is not monitored ends the attempt once (at once when nobody
    // listens or the host is unknown) and then rests until called again.
    void connectToStation(bool askDefaults);
    // Closes or aborts the socket; the state is not changed.
    void closeConnection();
    // Sends the whole pending text in one write and enters nextState with the
    // tick counter at 0.
    void sendPending(int nextState);

    // Append one request to the pending text (any thread); a request with too
    // few arguments is left out.
    void appendRequest(int fn, const QString& id, const QVector<QVariant>& args);
    void requestAuthorize();
    void requestDefaults();
    // GUI thread: appends the keepalive and sends at once (KeepaliveSent).
    void requestKeepalive();

    // Starts a poll: withdraws the previous poll's requests and appends the
    // requests of every polled function under a new stamp. Does not send.
    void poll();
    // Parse thread: handles one answer document.
    void processResponse(const QDomDocument& document, const QDomNodeList& fnElements,
                         const QDomNodeList& idElements);
    // Parse thread: after every handled document; Idle becomes KeepaliveWait
    // while the station is monitored.
    void responseProcessed();
    // Parse thread: sends a document that carries no function number back to
    // the station, unchanged, and waits until the GUI thread has written it.
    void echoMessage(const QString& text);
    // Reports a document that is not well-formed XML through error().
    void reportXmlError(const QString& text, const QString& message, int line, int column);

    // Every parameter in alarm becomes confirmed (the previous state stays).
    void confirmAlarms();
    // Every parameter's state and previous state become normal, so that an
    // alarm the station reports next is taken as new (a station that has
    // just been saved: what it reported before was logged nowhere).
    void clearAlarmStates();
    // Replaces the items of one parameter, creating its record when absent.
    void setParameterItems(int code, const QVector<sResponseItem>& items);
    // Sets the state of each listed parameter (the previous state stays),
    // clearing its present flag when asked; absent records are created.
    void setParametersState(const TResponseSet& codes, int state, bool clearPresent);

    // --- setters --------------------------------------------------------------
    void setMonitored(bool monitored);
    void setConnectionParams(const QString& host, quint16 port, const QString& login,
                             const QString& password);
    void setPendingEventType(int type);
    void setId(int id);
    void setComputerId(int computerId);
    void setNameAndDescription(const QString& name, const QString& description);
    void setFullRequestOnAlarm(bool on);
    void setQueryArguments(const TQueryArguments& arguments);
    // Sets the event cursor sent with every request, under the station's lock.
    void setLastEventTime(const QDateTime& time);

    // --- queries --------------------------------------------------------------
    // 1 when requireLogin is set and the station is not connected or not
    // logged in; otherwise 1 when a present parameter is in alarm, else 2
    // when one is confirmed, else 0.
    int overallState(bool requireLogin) const;
    // A copy of one parameter, or a default record (not present) when the
    // code was never answered; the map is not changed.
    sResponse parameter(int code) const;
    TQueryResponses parameters() const;
    // The time of the last poll that ended, completed or failed, as
    // "dd.MM.yyyy hh:mm:ss" by the clock; empty before one ended.
    QString lastPollTimeText() const;
    // The last answer outside the poll count as "dd.MM.yyyy hh:mm:ss", or
    // lastPollTimeText() while there was none.
    QString lastResponseTimeText() const;
    // The poll's progress while AwaitingResponse (0 to 100), -1 otherwise.
    int progressPercent() const;
    // False only while the connection waits between polls.
    bool isBusy() const;
    bool isConnected(bool requireAuthorized) const;

    int id() const { return stationId.load(); }
    int computerId() const { return compId.load(); }
    QString name() const;
    QString description() const;
    QString host() const;
    quint16 port() const;
    QString login() const;
    QString password() const;
    bool isMonitored() const { return monitored.load(); }
    // A copy taken under the station's lock (the parse thread changes the
    // arguments); cheap, the map is implicitly shared.
    TQueryArguments queryArguments() const;
    int pendingEventType() const { return pendingEvent.load(); }
    ConnectionState state() const;

    // One tick of the connection's timer, and the ticks after which every
    // state but Idle gives up: a connection attempt, a poll and a keepalive
    // time out after tickLimit ticks without an answer, the reconnect wait
    // lasts tickLimit ticks, and a keepalive goes out tickLimit ticks after
    // the last send.
    static constexpr int tickMs = 1000;
    static constexpr int tickLimit = 20;
    // Shortens the tick of connections created afterwards. For tests only;
    // the console always ticks once a second.
    static void setTickIntervalForTests(int ms);
    // Replaces the clock that stamps new polls (local time); null restores
    // the real clock. For tests only.
    using PollClock = QDateTime (*)();
    static void setPollClockForTests(PollClock clock);

signals:
    // The defaults answer was stored in the arguments.
    void gotDefaults();
    // The station is logged in and monitored on its current TCP connection:
    // once per connection, when the login is accepted while monitored, or
    // when monitoring is switched on for a connection already logged in.
    // `since` is when that began: the moment the login was sent, or the
    // moment monitoring was switched on. Emitted on the GUI thread, while
    // the connection is still the current one.
    void connected(int id, int overallState, const QDateTime& since);
    // A logged-in, monitored connection that told connected() was lost.
    void disconnected(int id);
    // The first refused login of a run of refusals.
    void authorizationfail(int id);
    // 5 to 100 while a step runs, 101 when the defaults arrived, -1 when an
    // attempt ended.
    void timerProgress(int progress);
    // One parameter answer outside the poll count, or a history answer.
    void readyResponse(int id, fnresponse code, const sResponse& response);
    // A poll batch completed (true, on the parse thread) or failed (false, on
    // the GUI thread), with the alarms that pushed answers began and that
    // waited for it.
    void readyBatchResponse(int id, const TQueryResponses& responses, bool complete,
                            TResponseSet fullRequestCodes);
    // Error-log entries, sorted by time, and the new history cursor.
    void readyErrorLogEntry(int id, int computerId, const sResponse& entries,
                            unsigned int nextCursor);
    // The station's name, ": " and a translated message.
    void error(QString text);
    // Internal: send the pending text on the GUI thread.
    void fireDisp();
    // Internal: the login result, handled on the GUI thread.
    void signalOnAuthorize(quint32 result);

private slots:
    void sockConnected();
    void sockDisconnected();
    void sockReadyRead();
    void sockError(QAbstractSocket::SocketError socketError);
    void timerTick();
    void dispSlot();
    void slotOnAuthorize(quint32 result);

private:
    friend class ProcessSocketData;

    void setStateLocked(ConnectionState state, bool resetTicks);
    // Under the lock: leaves out of an error-log answer the entries told
    // already and notes the rest as told, with the newest reading time of
    // those left (the start of 1970 when none is left). An entry is the same
    // entry of the station's log when it has the same reading second and text
    // and as many like entries come before it in its answer: an answer brings
    // the log from a whole second on, so two like entries of one second are
    // two entries, each told once.
    void keepUntoldEntriesLocked(QVector<sResponseItem>& items, QDateTime& newest);
    // The end of a batch or of the defaults: Idle, unless the connection has
    // been dropped meanwhile.
    void settleLocked();
    // GUI thread: a monitored station's connection was lost; its next
    // attempt follows one reconnect wait.
    void waitToReconnect();
    // GUI thread: emits connected() for the current connection, once.
    void tellConnected(const QDateTime& since);
    void failPendingBatch();
    QString errorText(const QString& message) const;
    // Emits fireDisp or signalOnAuthorize (queued to the GUI thread) and waits
    // until the slot has run. False when the connection was destroyed
    // meanwhile: then nothing of it may be touched any more.
    enum class HandOver
    {
        Send,
        LoginResult
    };
    bool handOverAndWait(HandOver kind, quint32 result = 0);
    void finishHandOver();
    // What the hand-overs do on the GUI thread.
    void applyLoginResult(quint32 result);
    bool loginResultApplies(quint64 link, quint32 result) const;
    void sendEcho(quint64 link);
    // Queues a send or a close on the GUI thread without waiting; both are
    // tied to the TCP connection of the document being handled.
    void queueSend();
    void queueClose();
    // The TCP connection that the work of the calling thread belongs to, and
    // whether a connection is still the current one (and still open).
    quint64 workLink() const;
    bool isCurrentLink(quint64 link) const;
    bool isOpenLink(quint64 link) const;
    // Drops the station's input: reported once, the connection closed.
    void refuseInput(const QString& reason);
    // One line in the connection's log for an answer dropped whole or in part.
    void logDropped(int code, const QString& reason, bool wholeAnswer = true) const;
    void processParameterAnswer(const QDomDocument& document, int code, const QString& answerId,
                                bool noId, TResponseSet& heldCodes);
    void completeBatchIfDone(const TResponseSet& heldCodes);

    // Fields, in the order of the station's data model. Four of them are
    // read or written directly by other parts of the console.
    std::atomic<int> compId{0};
    std::atomic<int> stationId;
    QString stationName;
    QString stationDescription;
    QString hostName;
    quint16 hostPort = 0;
    QString loginName;
    QString passwordValue;
    std::atomic<bool> monitored{false};
    std::atomic<bool> authorized{false};
    bool askDefaults = false;

public:
    // A parameter entering alarm starts a full poll.
    std::atomic<bool> fullRequestOnAlarm{false};

private:
    std::atomic<int> pendingEvent{19};
    QTcpSocket* socket = nullptr;
    QString pendingText;
    // The receive buffer with the cutting of the stream into documents.
    std::unique_ptr<StreamCutter> receiveBuffer;
    TQueryArguments arguments;
    TQueryResponses responses;
    QString pollStamp;
    QString lastPollStamp;
    // When the current and the last ended poll started, by the clock. The
    // stamps only count answers: they run ahead of the clock when it goes
    // back (the hour that the autumn clock change repeats).
    QDateTime pollTime;
    QDateTime lastPollTime;
    QDateTime lastResponseTime;
    // The error-log entries told lately (reading time in seconds, text, and
    // the how-manieth of its like in its second): a poll that went out before
    // an answer moved the cursor brings them again.
    std::set<std::tuple<qint64, QString, int>> toldEntries;
    int answerCount = 0;
    mutable QRecursiveMutex mutex;
    QTimer* timer = nullptr;
    int ticks = 0;
    ConnectionState connectionState = Idle;

public:
    // Set when a parameter has just entered the alarm; stays set until the
    // window reads and clears it with one exchange(false).
    std::atomic<bool> alarmRaised{false};

private:
    bool authFailReported = false;

public:
    // A refused login is reported through error().
    std::atomic<bool> reportErrors{false};
    // The station's event cursor, sent with every request; guarded by the
    // station's lock, so write it through setLastEventTime().
    QDateTime lastEventTime;

private:
    // Mirrors the socket's connected state for readers on the parse thread.
    std::atomic<bool> socketConnected{false};
    // GUI thread: the input of the current TCP connection was refused.
    bool inputRefused = false;
    // GUI thread: when the current TCP connection sent its login, and
    // whether connected() was emitted for it (disconnected() then follows
    // its loss, so that the two alternate).
    QDateTime loginSent;
    bool connectionTold = false;
    std::shared_ptr<ConnectionLife> life;
};
