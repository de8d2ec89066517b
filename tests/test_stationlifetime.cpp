// A station deleted from the window while the parse gate still holds its
// answers, queued or running in the window's own slots. Built with
// AddressSanitizer against instrumented copies of the window, database and
// connection libraries, so that any touch of the freed connection or of its
// pending buffer fails the run. Each test function runs in a process of its
// own: destroying the window stops the command queues for good.

#include "connection/basecommand.h"
#include "connection/connectioncommandgate.h"
#include "connection/processsocketdata.h"
#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "gui/qmessageboxex.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <thread>

using A = ListWindowTestAccess;

namespace {

// Keeps the parse gate busy until released.
class GateBlocker : public BaseCommand
{
public:
    GateBlocker(QSemaphore& started, QSemaphore& release)
        : started(started)
        , release(release)
    {
    }
    void execute() override
    {
        started.release();
        release.acquire();
    }

private:
    QSemaphore& started;
    QSemaphore& release;
};

// Tells when the gate has reached it.
class Marker : public BaseCommand
{
public:
    explicit Marker(QSemaphore& reached)
        : reached(reached)
    {
    }
    void execute() override { reached.release(); }

private:
    QSemaphore& reached;
};

bool drainGate()
{
    QSemaphore reached;
    socketDataGate.enqueue(new Marker(reached));
    return reached.tryAcquire(1, 30000);
}

// A pushed processor temperature: no id, so before any poll it is a change
// outside the poll count; alternately an alarm and its reset.
QString answer(int i)
{
    return QStringLiteral("<tb><fn>6</fn><alarm>%1</alarm><item><lparam>%2</lparam></item></tb>")
        .arg(i % 2 == 0 ? 1 : 0)
        .arg(i % 2 == 0 ? 95 : 40);
}

int countEvents(TestDatabase& db, int type, int comp)
{
    return db
        .scalar(QStringLiteral("select count(*) from event_log where event_type_id = ? and "
                               "comp_id = ?"),
                {type, comp})
        .toInt();
}

QStringList eventTypes(TestDatabase& db, int comp)
{
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("select event_type_id from event_log where comp_id = ? order by "
                             "event_id"));
    q.addBindValue(comp);
    QStringList types;
    if (q.exec())
        while (q.next())
            types << q.value(0).toString();
    return types;
}

} // namespace

class TestStationLifetime : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<windowtest::PrivateHome> home;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ListWindow> window;
    int comp[3] = {};

    // Three stations without monitoring, so that none connects: their answers
    // are handed to the parse gate by the test itself.
    bool openWindow()
    {
        db = std::make_unique<TestDatabase>(TestDatabase::SQLite);
        for (int i = 0; i < 3; ++i) {
            if (!db->exec(QStringLiteral("insert into computers (comp_name, comp_host, comp_port, "
                                         "comp_login, comp_password, comp_configured, "
                                         "comp_full_request) values (?, '127.0.0.1', ?, "
                                         "'operator', '', 0, 0)"),
                          {QStringLiteral("S%1").arg(i), 1 + i}))
                return false;
            comp[i] = db->scalar(QStringLiteral("select comp_id from computers where comp_name=?"),
                                 {QStringLiteral("S%1").arg(i)})
                          .toInt();
        }
        windowtest::useDatabase(db->settings());
        window = std::make_unique<ListWindow>();
        if (!window->connectDatabase())
            return false;
        window->loadConfiguration();
        return A::connections(*window).size() == 3;
    }

    TConnection* station(int row)
    {
        const int index = A::stationModel(*window)->item(row, 0)->data(Qt::UserRole + 1).toInt();
        return A::connections(*window)[size_t(index)];
    }

    void deleteRow(int row)
    {
        A::ui(*window)->tableView->selectRow(row);
        windowtest::answerNextBox(QMessageBox::Yes);
        window->on_actionDelComp_triggered();
    }

    // The station of row 2 answered on through the deletion and was
    // renumbered to row 1; the deleted one left only its deletion event.
    void checkAfterDeletion(int survivorAnswers)
    {
        ListWindow& w = *window;
        QCOMPARE(A::connections(w).size(), size_t(2));
        QCOMPARE(A::pendingBuffers(w).size(), size_t(2));
        QCOMPARE(station(1)->name(), QStringLiteral("S2"));
        QCOMPARE(station(1)->id(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(*db, ALARM, comp[2]), survivorAnswers / 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(*db, RESET_ALARM, comp[2]), survivorAnswers / 2,
                                  30000);
        QCOMPARE(eventTypes(*db, comp[1]), QStringList{QStringLiteral("3")});
        // The queued signals of the gone station find nothing to show.
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
        windowtest::isolateCleaner();
        Q_INIT_RESOURCE(quorvane);
    }

    void init()
    {
        home = std::make_unique<windowtest::PrivateHome>();
        QMessageBoxEx::standardButtonTexts.clear();
    }

    void cleanup()
    {
        window.reset();
        db.reset();
        home.reset();
    }

    // The deleted station's answers wait in the gate: none of them reaches
    // the freed connection or its buffer, the others' are handled.
    void deletedWhileAnswersQueued()
    {
        QVERIFY(openWindow());
        TConnection* doomed = station(1);
        TConnection* survivor = station(2);
        QSemaphore started, release;
        socketDataGate.enqueue(new GateBlocker(started, release));
        QVERIFY(started.tryAcquire(1, 10000));
        int survivorAnswers = 0;
        for (int i = 0; i < 400; ++i) {
            socketDataGate.enqueue(new ProcessSocketData(doomed, answer(i), QString()));
            if (i % 10 == 0)
                socketDataGate.enqueue(
                    new ProcessSocketData(survivor, answer(survivorAnswers++), QString()));
        }
        deleteRow(1);
        release.release();
        QVERIFY(drainGate());
        checkAfterDeletion(survivorAnswers);
    }

    void deletedWhileAnswerRunning_data()
    {
        QTest::addColumn<bool>("beforeWindow");
        QTest::newRow("after") << false;
        QTest::newRow("before") << true;
    }

    // An answer of the deleted station is being handled on the parse thread,
    // after the window's slot ran or before it runs: the deletion waits for
    // it, and the slot of a station no longer in the lists does nothing.
    void deletedWhileAnswerRunning()
    {
        QFETCH(bool, beforeWindow);
        QVERIFY(openWindow());
        ListWindow& w = *window;
        TConnection* doomed = station(1);
        TConnection* survivor = station(2);

        QSemaphore entered, release;
        std::atomic<bool> blocked{false};
        auto holdOnce = [&] {
            if (!blocked.exchange(true)) {
                entered.release();
                release.acquire();
            }
        };
        if (beforeWindow) {
            QObject::disconnect(doomed, nullptr, &w, nullptr);
            connect(doomed, &TConnection::readyResponse, doomed, holdOnce, Qt::DirectConnection);
            hookConnection(doomed, &w);
        } else {
            connect(doomed, &TConnection::readyResponse, doomed, holdOnce, Qt::DirectConnection);
        }

        int survivorAnswers = 0;
        for (int i = 0; i < 50; ++i) {
            socketDataGate.enqueue(new ProcessSocketData(doomed, answer(i), QString()));
            if (i % 5 == 0)
                socketDataGate.enqueue(
                    new ProcessSocketData(survivor, answer(survivorAnswers++), QString()));
        }
        QVERIFY(entered.tryAcquire(1, 30000));

        // Lets the held answer go only once the window has taken the station
        // out of its lists, and a while later, so that the deletion reaches
        // the connection's destructor first.
        std::atomic<bool> released{false};
        std::thread releaser([&] {
            QDeadlineTimer deadline(30000);
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(A::stationListMutex(w));
                    if (A::pendingBuffers(w).size() == 2)
                        break;
                }
                if (deadline.hasExpired())
                    break;
                QThread::yieldCurrentThread();
            }
            QThread::msleep(300);
            released = true;
            release.release();
        });
        deleteRow(1);
        // The deletion could not end while the answer was being handled.
        const bool waited = released.load();
        releaser.join();
        QVERIFY(waited);

        QVERIFY(drainGate());
        checkAfterDeletion(survivorAnswers);
    }
};

QTEST_MAIN(TestStationLifetime)
#include "test_stationlifetime.moc"
