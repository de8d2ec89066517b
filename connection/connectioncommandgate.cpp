#include "connection/connectioncommandgate.h"

// Both gates live in this one file, so their construction order is the order
// of the definitions below.
ConnectionCommandGate socketDataGate;
ConnectionCommandGate databaseGate;
