#pragma once

#include <QDeadlineTimer>
#include <QObject>

class QWidget;

// When the station rows must keep their places: the station under the
// pointer is the one a click, a drag and the menu it opens act on. The row
// order waits while a button is held over the table or a menu is open, and
// while the pointer aims at a row: as it moves over the table and for
// aimHoldMs after it last moved there. A pointer left resting, or one that
// left the table, holds nothing, so alarms still rise to the top of a table
// that nobody touches. Watches the mouse of the table's viewport.
class StationRowHold : public QObject
{
    Q_OBJECT

public:
    static constexpr int aimHoldMs = 2000;

    explicit StationRowHold(QWidget* viewport);

    // Whether the rows hold still now. A release that went elsewhere (a box
    // that took the mouse) ends the hold of the buttons.
    bool holds();

    // For tests: how long a move holds the rows (a loaded machine may take
    // longer than aimHoldMs between two steps of a test), and a pointer that
    // has rested that long.
    void setAimHoldForTests(int ms) { holdMs = ms; }
    void pointerRestedForTests() { aim = QDeadlineTimer(0); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* viewport;
    // Mouse buttons held over the table, as the last press or release left them.
    Qt::MouseButtons buttons;
    int holdMs = aimHoldMs;
    // Until when the pointer's last move over the table holds the rows.
    QDeadlineTimer aim{0};
};
