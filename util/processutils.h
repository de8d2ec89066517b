#pragma once

#include <string>

//! The executable file name (without folder) of the process with that id;
//! empty when there is no such process or its executable cannot be read.
std::string ProcessNameById(unsigned processId);

//! Ends, at once and without letting them clean up, every process of the
//! current user whose executable file name is exactly `executableName`,
//! never the calling process itself. Failures are ignored; the result is the
//! number of processes that were sent the signal.
int TerminateProcessesByName(const std::string& executableName);
