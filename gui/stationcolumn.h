#pragma once

#include <QColor>

#include <array>

// One column of the station table.
struct StationColumn
{
    int code;              // the answer code of the parameter shown; 0 for columns 0 and 1
    int defaultWidth;      // pixels
    bool visible;          // shown by default
    const char* headerKey; // translation key of the header (context "ListWindow")
};

constexpr int StationColumnCount = 16;
// The first column that the operator may hide; 0 and 1 always show.
constexpr int FirstParameterColumn = 2;

// The sixteen columns in column order: the station name, the connection to
// the station and fourteen diagnostic parameters.
extern const std::array<StationColumn, StationColumnCount> stationColumns;

// The colours of an alarm state or of a station's overall state: 0 normal,
// 1 alarm active, 2 alarm confirmed. Also used by the equipment panel.
extern const std::array<QColor, 3> stateColors;

// The colour of a state, or of the normal state for a value outside 0 to 2.
const QColor& stateColor(int state);

// Backgrounds of the station table: cells of a monitored station (and every
// cell that shows a value), and the "n/a" cells of a station without
// monitoring.
extern const QColor stationCellBackground;     // (41, 41, 41)
extern const QColor unmonitoredCellBackground; // (56, 56, 56)
