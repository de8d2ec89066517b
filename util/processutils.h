#pragma once

#include <string>

//! The executable file name (without folder) of the process with that id;
//! empty when there is no such process or its executable cannot be read.
std::string ProcessNameById(unsigned processId);

//! Ends, at once and without letting them clean up, every process of the
//! current user whose executable file name is exactly `executableName`,
//! never the calling process itself, nor a process that still belongs to
//! another program that runs: one whose environment names the program that
//! started it (StartingParentVariable) while that program is still its
//! parent. A process without the variable, or one whose starter has ended or
//! is the calling process, is ended. Failures are ignored; the result is the
//! number of processes that were sent the signal.
int TerminateProcessesByName(const std::string& executableName);

//! Lifts the soft limit of open files of this process to its hard limit (a
//! console keeps one socket per station, and a desktop session's soft limit
//! of 1024 would refuse the thousandth). Returns the soft limit afterwards,
//! or -1 when it cannot be read.
long RaiseOpenFileLimit();

//! The environment variable in which a program gives the child processes it
//! starts its own process id, so that they can end together with it
//! (EndWithStartingParent).
constexpr char StartingParentVariable[] = "QUORVANE_PARENT_PID";

//! In a child process whose environment names the process that started it
//! (StartingParentVariable): arranges that this process is sent SIGTERM when
//! that parent ends, however it ends. False when the parent has ended already,
//! before the arrangement took hold; the caller should then end at once.
//! Without the variable (a process started by hand) nothing is arranged and
//! the result is true.
bool EndWithStartingParent();
