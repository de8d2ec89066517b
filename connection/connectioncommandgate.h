#pragma once

#include "connection/asynccommandqueue.h"

// The command queue of which the console keeps two for its whole life:
// socketDataGate parses every document that a station sends, databaseGate
// runs the main window's database loads.
class ConnectionCommandGate : public AsyncCommandQueue
{
    Q_OBJECT

public:
    ConnectionCommandGate() = default;
};

// Built during static initialisation, socketDataGate first; destroyed at
// process exit (normally after the main window has stopped both).
extern ConnectionCommandGate socketDataGate;
extern ConnectionCommandGate databaseGate;
