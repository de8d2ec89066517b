#pragma once

#include <QObject>

// One unit of background work. A command belongs to its creator until it is
// handed to an AsyncCommandQueue; from then on the queue owns it, runs it once
// on the queue's thread and deletes it.
class BaseCommand : public QObject
{
public:
    BaseCommand() = default;
    ~BaseCommand() override = default;

    // The work itself; runs on the queue's thread. Does nothing by default.
    virtual void execute() {}
};
