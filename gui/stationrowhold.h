#pragma once

#include <QObject>

class QWidget;

// When the station rows must keep their places: the station under the
// pointer when a button went down is the one the click, a drag and the menu
// it opens act on, so the row order waits while a button is held over the
// table or a menu is open. Watches the mouse of the table's viewport.
class StationRowHold : public QObject
{
    Q_OBJECT

public:
    explicit StationRowHold(QWidget* viewport);

    // Whether the rows hold still now. A release that went elsewhere (a box
    // that took the mouse) ends the hold of the buttons.
    bool holds();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* viewport;
    // Mouse buttons held over the table, as the last press or release left them.
    Qt::MouseButtons buttons;
};
