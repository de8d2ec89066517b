/*
 * Draws a hint in an empty, unfocused line edit, in the text colour at half opacity, over
 * QLineEdit's own painting. setHintText stores the hint. paintEvent paints it only when the edit
 * is empty and unfocused and a hint is set. It draws inside the contents rectangle less the text
 * margins, on one line placed as the edit's alignment places its text, elided at the right when
 * too wide.
 */
#include "gui/qlineedit_47.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

QLineEdit_47::QLineEdit_47(QWidget* parent)
    : QLineEdit(parent)
{
}

QLineEdit_47::~QLineEdit_47() = default;

void QLineEdit_47::setHintText(const QString& text)
{
    hintText = text;
    // Only an unfocused edit shows the hint, so only it needs a repaint.
    if (!hasFocus())
        update();
}

void QLineEdit_47::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!text().isEmpty() || hasFocus() || hintText.isEmpty())
        return;

    QPainter painter(this);
    const QPen oldPen = painter.pen();
    QColor colour = palette().color(QPalette::Text);
    colour.setAlpha(128);
    painter.setPen(colour);

    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect rect = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QFontMetrics metrics(font());
    const QMargins margins = textMargins();
    rect.setLeft(rect.left() + std::max(0, -metrics.minLeftBearing()) + margins.left());
    rect.setTop(rect.top() + margins.top());
    rect.setBottom(rect.bottom() - margins.bottom());
    // One line, placed where QLineEdit itself draws its text: vertically
    // centred unless the edit is aligned to the top or bottom.
    const int line = metrics.height();
    // When centred, a 24-pixel box and a 16-pixel line start the hint (24 - 16 + 1) / 2 = 4 pixels
    // down.
    if (alignment() & Qt::AlignBottom)
        rect.setTop(rect.bottom() - line + 1);
    else if (!(alignment() & Qt::AlignTop))
        rect.setTop(rect.top() + (rect.height() - line + 1) / 2);
    rect.setHeight(line);

    const QString elided = metrics.elidedText(hintText, Qt::ElideRight, rect.width());
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    painter.drawText(rect, int(align), elided);
    painter.setPen(oldPen);
}
