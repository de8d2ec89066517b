#pragma once

#include "database/sduration.h"

#include <QString>

#include <map>

// Problem keys of the report beside the answer codes of the parameters.
enum ReportProblemKey : int
{
    ProblemCameraError = 53, // a camera answer (18) with the value 1 or 2
    ProblemNoConnection = 55 // a connection or disconnection event
};

// One station's line of the availability report, or the total line.
struct sReportRecord
{
    QString name;              // the station's name, or the total line's caption
    sDuration work;            // time under monitoring within the period
    sDuration emergency;       // of that, time with at least one open problem
    sDuration longestRepair;   // longest span from an episode's first confirmation to its end
    int errors = 0;            // problems that started in the period
    std::map<int, int> counts; // problem key -> starts of that kind

    // Adds another station's line into this one (the total line): the times
    // summed, the longest repair the greater of the two, the errors and the
    // counts per key summed. The name stays.
    void add(const sReportRecord& other);
};
