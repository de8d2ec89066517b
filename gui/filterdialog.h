#pragma once

#include "database/eventlogfilter.h"

#include <QDate>
#include <QDialog>
#include <QSettings>

namespace Ui {
class FilterDialog;
}

// The modal dialog in which the operator edits the event log's display filter.
// The process-wide filter record (currentFilter()) is loaded from the console's
// settings by the constructor and saved by the destructor; only applyFilter()
// (an accepted dialog, or the main window's start-up call) changes it after
// that and hands it to the database side.
class FilterDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FilterDialog(QWidget* parent = nullptr);
    ~FilterDialog() override;

    // Copies the widgets into the record (a from-date after the to-date first
    // moves the to-date to it) and gives the database side its copy.
    void applyFilter();
    // A copy of the process-wide record; GUI thread only.
    static EventLogFilter currentFilter();

    // The settings group and keys of the filter.
    static const QString settingsGroup;
    static const QString maxEventsKey;
    static const QString lastDaysKey;
    static const QString fromDateKey;
    static const QString toDateKey;
    static const QString modeKey;

public slots:
    void accept() override;
    // Puts the record back into the widgets; the edits are lost.
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void fromDateChanged(const QDate& date);
    void toDateChanged(const QDate& date);

private:
    // Shows the record in the widgets without running the date slots, which
    // are there for the operator's own changes.
    void showFilter(const EventLogFilter& filter);
    void chooseMode(int mode);

    Ui::FilterDialog* ui;
    QSettings settings;
    bool showingFilter = false;
};
