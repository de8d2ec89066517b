#pragma once

class QCheckBox;

// One column of the report table: the problem key it counts (0 for the
// device column and the four summary columns), its minimum width in pixels,
// its header's translation key and the box that shows or hides it (none for
// the device column).
struct ReportColumn
{
    int problemKey = 0;
    int minimumWidth = 0;
    const char* headerKey = "";
    QCheckBox* checkBox = nullptr;
};
