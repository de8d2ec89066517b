#pragma once

#include "connection/basecommand.h"

class ListWindow;
class TDBConnection;

// Loads the stored state snapshot of one state id on the database gate's
// thread and hands it to the window's equipment panel.
class LoadEquipmentData : public BaseCommand
{
public:
    LoadEquipmentData(ListWindow* owner, TDBConnection* db, int stateId, bool enabled);
    ~LoadEquipmentData() override;
    void execute() override;

    ListWindow* owner;
    TDBConnection* db;
    int stateId;
    bool enabled; // handed on to the equipment panel
};
