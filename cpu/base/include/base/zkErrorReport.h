#pragma once

#include <iosfwd>
#include <string>

// The error report: the error stack written as text, to a stream or appended to a log file.
namespace Zelkor::Exceptions::Stack {

// Writes the report: a header with the title (when not empty) and the local time, each key's entries
// from the deepest to depth 0 (numbered from 1, keys headed "Thread N" when there are several), and the
// support contact. Sets the process-wide colour flag of record output to colour. The caller's stream
// keeps its format.
void stackDump(std::ostream& stream, bool colour, const std::string& title);

// Appends the report (without colour) to the log file GetLogFile(name, subname), creating its missing
// directories (mode 0770). Answers 0 when written; 4 when the log cannot be written, after recording the
// failure (File::DirectoryMake or File::FileOpen: "open", the path and the system's text) on the error
// stack. Never changes the working directory and never follows a link at the log file itself.
int stackDumpLog(const char* name, const char* subname, const std::string& title);

// The log directory + "/" + name + "/" + subname + ".log". The log directory is ZELKOR_ERROR_DIR when
// set, else getDefaultLogDir(); a relative one is taken from the working directory. "" (no log) when
// ZELKOR_ERROR_DIR is set but empty, or when name or subname holds "/" or "..".
std::string GetLogFile(const std::string& name, const std::string& subname);

std::string GetSupportEmail();

} // namespace Zelkor::Exceptions::Stack

// "/usr/local/zelkor/log/".
std::string getDefaultLogDir();
