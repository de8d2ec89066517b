#pragma once

#include <QObject>
#include <QPointer>

class QHeaderView;
class QTableView;
class QWidget;

// A table column that takes the room the other columns leave in the view, as
// a stretched section does, but never gets narrower than a least width (a
// stretched section may shrink to the header's minimum, which cuts its
// header text); the table scrolls sideways when the room is less. The user
// can still resize the other columns; this one follows them.
class FillingColumn : public QObject
{
    Q_OBJECT

public:
    // Makes `column` of `view` fill and sets its least width; the first call
    // attaches the filling to the view.
    static void set(QTableView* view, int column, int least);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FillingColumn(QTableView* view, int column);
    void fit();

    // The view's parts, which its destruction deletes one by one: no view
    // is asked for them then.
    QPointer<QHeaderView> header;
    QPointer<QWidget> viewport;
    int column;
    int least = 0;
    bool fitting = false;
};
