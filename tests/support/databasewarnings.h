#pragma once

#include <QStringList>
#include <QtGlobal>

#include <cstring>

// Gathers the warnings of the database's log category ("quorvane.database")
// from its making until stop() or its end, in place of the usual message
// output; one at a time.
class DatabaseWarnings
{
public:
    DatabaseWarnings()
    {
        gathered().clear();
        previous = qInstallMessageHandler(&gather);
    }
    ~DatabaseWarnings() { stop(); }
    DatabaseWarnings(const DatabaseWarnings&) = delete;
    DatabaseWarnings& operator=(const DatabaseWarnings&) = delete;

    // Puts the earlier message output back; what was gathered stays.
    void stop()
    {
        if (!active)
            return;
        qInstallMessageHandler(previous);
        active = false;
    }
    const QStringList& texts() const { return gathered(); }

private:
    static QStringList& gathered()
    {
        static QStringList texts;
        return texts;
    }
    static void gather(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtWarningMsg && context.category &&
            std::strcmp(context.category, "quorvane.database") == 0)
            gathered() << text;
    }

    QtMessageHandler previous = nullptr;
    bool active = true;
};
