#pragma once

#include <QItemDelegate>

#include <mutex>

// Keeps the state colour of a cell's text when its row is selected: the
// selection background stays, the text keeps the foreground of the cell
// instead of the style sheet's selection colour.
class tableViewDelegate : public QItemDelegate
{
public:
    explicit tableViewDelegate(QObject* parent = nullptr);
    ~tableViewDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    mutable std::mutex mutex;
};
