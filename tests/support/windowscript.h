#pragma once

// Steps that a window test runs while a modal dialog or box of the window
// has its own event loop, and a watcher that answers the message boxes that
// come up and notes each one.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <vector>

namespace windowtest {

// Runs its steps in turn from a timer, each retried until it returns true.
// Start it, then call the action that opens the modal window: the steps run
// inside that window's event loop. A step that does not succeed within the
// time-out ends the script and rejects the modal window, so that the action
// returns; failure() then names the step.
class Script : public QObject
{
public:
    explicit Script(int stepTimeoutMs = 60000)
        : stepTimeout(stepTimeoutMs)
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, &Script::tick);
    }

    void add(const char* what, std::function<bool()> step) { steps.push_back({what, step}); }
    void start()
    {
        next = 0;
        failed.clear();
        elapsed.start();
        timer.start();
    }
    bool done() const { return next == steps.size(); }
    QString failure() const { return failed; }

private:
    struct Step
    {
        const char* what;
        std::function<bool()> run;
    };

    void tick()
    {
        if (done()) {
            timer.stop();
            return;
        }
        if (steps[next].run()) {
            ++next;
            elapsed.restart();
            return;
        }
        if (elapsed.hasExpired(stepTimeout)) {
            failed = QString::fromLatin1(steps[next].what);
            timer.stop();
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                modal->reject();
        }
    }

    std::vector<Step> steps;
    size_t next = 0;
    QString failed;
    QElapsedTimer elapsed;
    QTimer timer;
    int stepTimeout;
};

// Answers every message box that shows while it runs and notes its title and
// text: with the next queued answer, else OK (No when the box has no OK).
class BoxWatcher : public QObject
{
public:
    BoxWatcher()
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, &BoxWatcher::tick);
        timer.start();
    }

    void answerNext(QMessageBox::StandardButton answer) { answers.push_back(answer); }
    int count() const { return titles.size(); }
    QStringList titles;
    QStringList texts;

private:
    void tick()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("qv-answered").toBool())
            return;
        box->setProperty("qv-answered", true);
        titles << box->windowTitle();
        texts << box->text();
        QMessageBox::StandardButton answer = QMessageBox::Ok;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        QAbstractButton* button = box->button(answer);
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (!button)
            button = box->button(QMessageBox::No);
        if (button)
            button->click();
        else
            box->reject();
    }

    std::deque<QMessageBox::StandardButton> answers;
    QTimer timer;
};

} // namespace windowtest
