#include "cleaner/tdbcycliccleaner.h"
#include "util/processutils.h"
#include "util/singleinstanceguard.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    // Started by a console: ends with it, also when the console is killed. A
    // console that is gone already leaves nothing to clean for.
    if (!EndWithStartingParent())
        return 0;

    QCoreApplication app(argc, argv);

    // Claims the channel when no other cleaner holds it; a second cleaner
    // runs on all the same and simply receives no messages.
    SingleInstanceGuard instance;
    instance.isRunning();

    // The console passes the database name; anything else ends at once.
    if (app.arguments().value(1) != QLatin1String("Quorvane"))
        return 0;

    TDBCyclicCleaner cleaner(&instance);
    return app.exec();
}
