#pragma once

#include <QObject>

class QSocketNotifier;

/**
 * The requests to end that the system sends a program (on Linux the signals
 * SIGTERM, SIGINT and SIGHUP: a logout, a service stop, Ctrl+C), turned into
 * the Qt signal requested() on the thread whose event loop runs the object, so
 * that the program can end through its normal path. While the object exists
 * these signals no longer end the process by themselves; its destructor gives
 * them back their former handling. A signal that the process ignores when the
 * object is made (a program started with nohup) stays ignored and is never
 * requested. One object per process.
 */
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    /// False when the requests could not be taken over (they then end the
    /// process as before).
    bool isActive() const { return notifier != nullptr; }

signals:
    /// One request to end arrived; the number is the signal's.
    void requested(int signalNumber);

private:
    void readRequests();

    int readEnd = -1;
    QSocketNotifier* notifier = nullptr;
};
