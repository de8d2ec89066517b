#pragma once

#include "connection/basecommand.h"

class ListWindow;
class TDBConnection;

// Loads the stored state snapshot of one state id on the database gate's
// thread and hands it to the window's equipment panel, with the number of the
// panel fill it was queued for: the panel shows it only while no later fill
// came first.
class LoadEquipmentData : public BaseCommand
{
public:
    LoadEquipmentData(ListWindow* owner, TDBConnection* db, int stateId, bool enabled,
                      quint64 fill);
    ~LoadEquipmentData() override;
    void execute() override;

    ListWindow* owner;
    TDBConnection* db;
    int stateId;
    bool enabled; // handed on to the equipment panel
    quint64 fill; // the panel fill this load answers
};
