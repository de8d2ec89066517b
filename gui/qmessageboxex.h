#pragma once

#include <QMap>
#include <QMessageBox>
#include <QString>

// The console's only way to show a message box. The static helpers build a
// modal box, give its standard buttons the console's own texts where it has
// them (Yes and No follow the application's translation), run it and return
// the standard button that closed it.
class QMessageBoxEx : public QMessageBox
{
public:
    explicit QMessageBoxEx(QWidget* parent = nullptr);
    ~QMessageBoxEx() override;

    static int critical(QWidget* parent, const QString& title, const QString& text,
                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static int information(QWidget* parent, const QString& title, const QString& text,
                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static int question(QWidget* parent, const QString& title, const QString& text,
                        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static int warning(QWidget* parent, const QString& title, const QString& text,
                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Replaces the text that every later box gives this standard button.
    static void setStandardButtonText(QMessageBox::StandardButton button, const QString& text);
    // Gives the box's standard buttons the texts set above; buttons without
    // one keep Qt's text.
    static void applyStandardButtonTexts(QMessageBox* box);

    // Gives the box what each of the helpers above gives it before running
    // it: the icon, the title, the text (plain), the standard buttons with
    // the console's texts and the default button. For a box that is shown
    // without running its own event loop.
    void setUp(QMessageBox::Icon icon, const QString& title, const QString& text,
               QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton);

    // Standard button -> text; empty at start, GUI thread only.
    static QMap<int, QString> standardButtonTexts;

protected:
    // Qt gives a box's standard buttons its own texts again on a language
    // change; the console's texts are put back after it.
    bool event(QEvent* event) override;

private:
    static int run(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                   const QString& text, QMessageBox::StandardButtons buttons,
                   QMessageBox::StandardButton defaultButton);
};
