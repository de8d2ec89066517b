#pragma once

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>

#include <atomic>
#include <thread>

// SQLite: a writer standing in for the console, on a connection and a thread
// of its own: it stores an event every few ms (5 unless told) and notes the longest time
// between two stored events and the largest size of the write-ahead log. Its
// inserts wait for the lock for up to two minutes, so a long lock shows as a
// stall, not as a failure.
class SqliteWriter
{
public:
    explicit SqliteWriter(const QString& file, int periodMs = 5)
        : m_file(file)
        , m_periodMs(periodMs)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~SqliteWriter() { stop(); }
    SqliteWriter(const SqliteWriter&) = delete;
    SqliteWriter& operator=(const SqliteWriter&) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool started() const { return m_written > 0; }
    qint64 written() const { return m_written; }
    qint64 failed() const { return m_failed; }
    qint64 longestStallMs() const { return m_longestStallMs; }
    qint64 largestLogBytes() const { return m_largestLogBytes; }

private:
    void run()
    {
        const QString name = QStringLiteral("sqlite writer %1").arg(quintptr(this));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_file);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=120000"));
            if (db.open()) {
                QSqlQuery q(db);
                QElapsedTimer clock;
                clock.start();
                // From the start: a first insert that waits counts as a stall too.
                qint64 last = 0;
                while (!m_stop) {
                    const bool ok = q.exec(
                        QStringLiteral("INSERT INTO event_log (event_type_id, comp_id, event_date) "
                                       "VALUES (9, 999, '2030-01-01T00:00:00.000')"));
                    const qint64 now = clock.elapsed();
                    if (ok) {
                        m_longestStallMs = qMax<qint64>(m_longestStallMs, now - last);
                        last = now;
                        ++m_written;
                    } else {
                        ++m_failed;
                    }
                    m_largestLogBytes = qMax<qint64>(
                        m_largestLogBytes, QFileInfo(m_file + QStringLiteral("-wal")).size());
                    QThread::msleep(ulong(m_periodMs));
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
    }

    QString m_file;
    int m_periodMs;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_written{0};
    std::atomic<qint64> m_failed{0};
    std::atomic<qint64> m_longestStallMs{0};
    std::atomic<qint64> m_largestLogBytes{0};
};
