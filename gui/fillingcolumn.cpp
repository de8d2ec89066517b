/*
 * Makes one column of a table view fill the width the other visible columns leave, but never
 * narrower than a least width. set() creates at most one filler per view, found again as the
 * view's direct child, and refits it. After that, fit() runs again whenever the viewport is
 * resized, another section is resized or the section count changes.
 */
#include "gui/fillingcolumn.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

FillingColumn::FillingColumn(QTableView* view, int column)
    : QObject(view)
    , header(view->horizontalHeader())
    , viewport(view->viewport())
    , column(column)
{
    viewport->installEventFilter(this);
    header->setSectionResizeMode(column, QHeaderView::Interactive);
    // The column's own resizes are ignored, so a width the user drags it to stays until something
    // else changes.
    connect(header, &QHeaderView::sectionResized, this, [this](int section) {
        if (section != this->column)
            fit();
    });
    connect(header, &QHeaderView::sectionCountChanged, this, &FillingColumn::fit);
}

void FillingColumn::set(QTableView* view, int column, int least)
{
    auto* filling = view->findChild<FillingColumn*>(QString(), Qt::FindDirectChildrenOnly);
    if (!filling)
        filling = new FillingColumn(view, column);
    // A later call moves the filling to another column rather than adding a second filler.
    filling->column = column;
    filling->least = least;
    filling->fit();
}

bool FillingColumn::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == viewport)
        fit();
    return QObject::eventFilter(watched, event);
}

void FillingColumn::fit()
{
    // The parts may already be deleted while the view is destroyed; a hidden or out-of-range
    // column is left alone.
    if (!header || !viewport || fitting || column >= header->count() ||
        header->isSectionHidden(column))
        return;
    int others = 0;
    for (int c = 0; c < header->count(); ++c)
        if (c != column && !header->isSectionHidden(c))
            others += header->sectionSize(c);
    // Viewport 600 and others 450 give 150, raised to a least of 200; the table then scrolls
    // sideways.
    const int width = qMax(least, viewport->width() - others);
    if (header->sectionSize(column) == width)
        return;
    fitting = true;
    header->resizeSection(column, width);
    fitting = false;
}
