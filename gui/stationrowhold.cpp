#include "gui/stationrowhold.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>

StationRowHold::StationRowHold(QWidget* viewport)
    : QObject(viewport)
    , viewport(viewport)
{
    // Moves without a button held come only with tracking on.
    viewport->setMouseTracking(true);
    viewport->installEventFilter(this);
}

bool StationRowHold::holds()
{
    if (QGuiApplication::mouseButtons() == Qt::NoButton)
        buttons = Qt::NoButton;
    return buttons != Qt::NoButton || QApplication::activePopupWidget() || !aim.hasExpired();
}

bool StationRowHold::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            // The buttons still held once the event is handled.
            buttons = static_cast<QMouseEvent*>(event)->buttons();
            break;
        case QEvent::Enter:
        case QEvent::MouseMove:
        case QEvent::HoverMove:
            aim.setRemainingTime(holdMs);
            break;
        case QEvent::Leave:
            // A pointer elsewhere aims at no row.
            aim = QDeadlineTimer(0);
            break;
        default:
            break;
        }
    }
    return false;
}
