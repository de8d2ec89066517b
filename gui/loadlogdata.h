#pragma once

#include "connection/basecommand.h"

class ListWindow;
class TDBConnection;

// Loads one page of the event log on the database gate's thread and hands it
// to the window.
class LoadLogData : public BaseCommand
{
public:
    LoadLogData(ListWindow* owner, TDBConnection* db, bool includeProcessed, int computerId);
    ~LoadLogData() override;
    void execute() override;

    ListWindow* owner;
    TDBConnection* db;
    bool includeProcessed;
    int computerId; // 0 = all stations
};
