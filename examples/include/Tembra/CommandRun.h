#pragma once

// Running the real `tembra` (or any command) from end-to-end tests: the build folder that holds bin/ and
// plugins/, and a shell command's exit status with its standard output and error.

#include <filesystem>
#include <string>

namespace Tembra::Examples {

// $TEMBRA_BUILD_DIR (set by CTest), else the working folder.
std::filesystem::path BuildFolder();

struct CommandResult {
    int status = -1;    // the exit status; -1 when the command could not run or did not exit
    std::string output; // standard output and standard error, interleaved
};

// Runs command through the shell with standard error joined to standard output.
CommandResult RunCommand(std::string const& command);

} // namespace Tembra::Examples
