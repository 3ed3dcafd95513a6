/*
 * Runs a shell command through a pipe, collecting its output to the end before closing the pipe
 * for the exit status, and picks the build folder.
 */
#include "Tembra/CommandRun.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace Tembra::Examples {

std::filesystem::path BuildFolder()
{
    char const* build = std::getenv("TEMBRA_BUILD_DIR");
    return build != nullptr ? std::filesystem::path(build) : std::filesystem::current_path();
}

CommandResult RunCommand(std::string const& command)
{
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    int const status = pclose(pipe);
    // A command ended by a signal has no exit code and gives -1, but its output is kept.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace Tembra::Examples
