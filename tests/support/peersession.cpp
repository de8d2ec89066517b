/*
 * Judges, for one console session, whether a station reading lies beyond the threshold that the
 * session last sent with a request of that function, and whether that limit is an upper or a lower
 * one.
 */
#include "tests/support/peersession.h"

#include <QHostAddress>
#include <QTcpSocket>

PeerSession::PeerSession(QTcpSocket* socket, int number, QObject* parent)
    : QObject(parent)
    , socket(socket)
{
    info.number = number;
    info.address = socket->peerAddress().toString();
    info.port = socket->peerPort();
}

int PeerSession::thresholdDirection(int fn)
{
    switch (fn) {
    case 3:  // processor load
    case 5:  // processor temperature
    case 9:  // case temperature
    case 19: // drive temperature
    case 21: // virtual memory, bytes
        return 1;
    case 7:  // processor fan
    case 11: // case fan
        return -1;
    default:
        return 0;
    }
}

bool PeerSession::threshold(int fn, double* value) const
{
    if (thresholdDirection(fn) == 0)
        return false;
    const auto it = arguments.constFind(fn);
    if (it == arguments.constEnd() || it->isEmpty())
        return false;
    bool ok = false;
    const double v = it->constFirst().toDouble(&ok);
    if (ok)
        *value = v;
    return ok;
}

bool PeerSession::crosses(int fn, double value) const
{
    double limit = 0;
    if (!threshold(fn, &limit))
        return false;
    // Strictly beyond: with a load threshold of 80, 80 is no alarm and 81 is; with a fan threshold
    // of 1000, 999 is.
    return thresholdDirection(fn) > 0 ? value > limit : value < limit;
}
