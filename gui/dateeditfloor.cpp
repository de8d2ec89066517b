#include "gui/dateeditfloor.h"

#include <QDateTimeEdit>
#include <QEvent>

DateEditFloor::DateEditFloor(QDateTimeEdit* edit)
    : QObject(edit)
    , edit(edit)
    , openMinimum(edit->minimumDateTime())
{
    edit->installEventFilter(this);
}

void DateEditFloor::set(QDateTimeEdit* edit, const QDateTime& floor)
{
    auto* keeper = edit->findChild<DateEditFloor*>(QString(), Qt::FindDirectChildrenOnly);
    if (!keeper)
        keeper = new DateEditFloor(edit);
    keeper->floor = floor;
    keeper->apply();
}

void DateEditFloor::apply()
{
    edit->setMinimumDateTime(edit->hasFocus() ? openMinimum : floor);
}

bool DateEditFloor::eventFilter(QObject* watched, QEvent* event)
{
    // Before the edit's own handling: on focus out the edit then shows the
    // date as the floor left it.
    if (watched == edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        edit->setMinimumDateTime(event->type() == QEvent::FocusIn ? openMinimum : floor);
    return false;
}
