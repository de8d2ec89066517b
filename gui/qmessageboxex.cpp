/*
 * Shows the console's modal message boxes. Each static helper (critical, information, question,
 * warning) passes its icon to run. run builds a box on the stack, lets setUp fill it and returns
 * what exec() gives back. The shared map of standard button texts is filled through
 * setStandardButtonText. applyStandardButtonTexts lays those texts on a box's buttons, once in
 * setUp and again after each language change in event.
 */
#include "gui/qmessageboxex.h"

#include <QAbstractButton>
#include <QEvent>

// Keyed by the integer value of the standard button, so a key turns back into the button flag
// unchanged.
QMap<int, QString> QMessageBoxEx::standardButtonTexts;

QMessageBoxEx::QMessageBoxEx(QWidget* parent)
    : QMessageBox(parent)
{
}

QMessageBoxEx::~QMessageBoxEx() = default;

bool QMessageBoxEx::event(QEvent* event)
{
    // The base hands a language change on to the children, where the button
    // box gives the standard buttons Qt's texts again; the console's texts
    // go back on after that.
    const bool handled = QMessageBox::event(event);
    if (event->type() == QEvent::LanguageChange)
        applyStandardButtonTexts(this);
    return handled;
}

void QMessageBoxEx::setUp(QMessageBox::Icon icon, const QString& title, const QString& text,
                          QMessageBox::StandardButtons buttons,
                          QMessageBox::StandardButton defaultButton)
{
    setIcon(icon);
    setWindowTitle(title);
    // Box texts carry names and messages of stations and operators; the
    // console's own texts are plain too.
    setTextFormat(Qt::PlainText);
    setText(text);
    setStandardButtons(buttons);
    setDefaultButton(defaultButton);
    // Must follow setStandardButtons: only buttons the box already has can take a text, so
    // applying earlier would leave the new buttons with Qt's texts.
    applyStandardButtonTexts(this);
}

int QMessageBoxEx::run(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                       const QString& text, QMessageBox::StandardButtons buttons,
                       QMessageBox::StandardButton defaultButton)
{
    QMessageBoxEx box(parent);
    box.setUp(icon, title, text, buttons, defaultButton);
    // With standard buttons only, exec() returns the value of the standard button that closed the
    // box; the box is destroyed on return.
    return box.exec();
}

int QMessageBoxEx::critical(QWidget* parent, const QString& title, const QString& text,
                            QMessageBox::StandardButtons buttons,
                            QMessageBox::StandardButton defaultButton)
{
    return run(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

int QMessageBoxEx::information(QWidget* parent, const QString& title, const QString& text,
                               QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton)
{
    return run(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

int QMessageBoxEx::question(QWidget* parent, const QString& title, const QString& text,
                            QMessageBox::StandardButtons buttons,
                            QMessageBox::StandardButton defaultButton)
{
    return run(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

int QMessageBoxEx::warning(QWidget* parent, const QString& title, const QString& text,
                           QMessageBox::StandardButtons buttons,
                           QMessageBox::StandardButton defaultButton)
{
    return run(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

void QMessageBoxEx::setStandardButtonText(QMessageBox::StandardButton button, const QString& text)
{
    standardButtonTexts.insert(int(button), text);
}

void QMessageBoxEx::applyStandardButtonTexts(QMessageBox* box)
{
    // With no texts set, every button keeps Qt's text and the buttons are not looked at.
    if (standardButtonTexts.isEmpty())
        return;
    const QMessageBox::StandardButtons shown = box->standardButtons();
    // QMap iterates its keys in ascending order.
    for (auto it = standardButtonTexts.cbegin(); it != standardButtonTexts.cend(); ++it) {
        const auto button = QMessageBox::StandardButton(it.key());
        // Keys for buttons this box lacks are skipped. For example, with texts for Yes and Ok on a
        // Yes|No box, only Yes is changed and No keeps Qt's text.
        if (!shown.testFlag(button))
            continue;
        // Guards against a flag that yields no button object.
        if (QAbstractButton* b = box->button(button))
            b->setText(it.value());
    }
}
