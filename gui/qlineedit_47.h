#pragma once

#include <QLineEdit>
#include <QString>

// A line edit that paints a half-transparent hint text while it is empty and
// has no focus (the station dialog's password field shows a mask there while
// the station has a stored password).
class QLineEdit_47 : public QLineEdit
{
    Q_OBJECT

public:
    explicit QLineEdit_47(QWidget* parent = nullptr);
    ~QLineEdit_47() override;

    // Stores the hint and repaints unless the edit has the focus.
    void setHintText(const QString& text);
    QString hint() const { return hintText; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString hintText;
};
