#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpSocket;

// Who is at the other end of one connection to a station.
struct PeerSessionInfo
{
    int number = 0; // unique per station for its life, from 1
    QString address;
    quint16 port = 0;
};

// One TCP connection to a StationPeer, from its accept to its close: its own
// input, login, poll stamp, thresholds and error-log cursor. The station's
// values and error log are the station's, shared by all its sessions.
class PeerSession : public QObject
{
public:
    PeerSession(QTcpSocket* socket, int number, QObject* parent);

    // The threshold that the session's latest request of `fn` carried (its
    // first argument); false when it sent none, or one that is no number.
    bool threshold(int fn, double* value) const;
    // +1: `fn` has an upper threshold, -1: a lower one, 0: none.
    static int thresholdDirection(int fn);
    // Whether `value` lies beyond this session's threshold of `fn`.
    bool crosses(int fn, double value) const;
    // Open, logged in and polled: what the station pushes of its own state
    // reaches it. A station tells nothing to a session whose login it has
    // not accepted.
    bool polled() const { return !ended && loggedIn && !stamp.isEmpty(); }

    PeerSessionInfo info;
    QTcpSocket* socket;
    QByteArray inbox;
    int reads = 0;
    QByteArray held; // answers kept while the station holds them
    qint64 endlessLeft = 0;
    QString stamp; // of this session's latest poll request; empty before it
    bool loggedIn = false;
    QHash<int, QStringList> arguments; // of the latest request, by function
    QDateTime historyCursor;           // error-log entries from here on are new to it
    bool ended = false;
    bool closedByStation = false;
    QString closeDetail;
    QString socketError; // the error that the socket reported before its end

    // What the session was last told of an alarm, by function (and item).
    struct Told
    {
        bool on = false;
        bool seen = false;
        QString threshold;
    };
    QHash<QString, Told> told;
};
