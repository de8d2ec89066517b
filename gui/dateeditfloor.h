#pragma once

#include <QDateTime>
#include <QObject>

class QDateTimeEdit;

// The lowest date-time of a date edit, kept out of the way of typing. Qt
// refuses a keystroke whose date would lie below an edit's minimum, so with a
// minimum in December, typing "11" into the month of 16.12.2026 leaves
// "16.1.2026". While the edit has the keyboard focus it takes any date, field
// by field; once the focus leaves it (to another widget, or to its calendar
// pop-up) the floor is its minimum again, which moves a date typed below it
// up to it, visibly, and greys the days before it in the calendar.
class DateEditFloor : public QObject
{
    Q_OBJECT

public:
    // Sets the floor of `edit`; the first call attaches the floor to it.
    static void set(QDateTimeEdit* edit, const QDateTime& floor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DateEditFloor(QDateTimeEdit* edit);
    void apply();

    QDateTimeEdit* edit;
    // The edit's own minimum, which typing gets; and the floor.
    QDateTime openMinimum;
    QDateTime floor;
};
