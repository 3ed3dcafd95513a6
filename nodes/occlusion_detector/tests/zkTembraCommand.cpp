// Commands of the end-to-end tests: tembra and make_example_pair in a temporary folder.

#include "zkTembraCommand.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace TembraTesting {

namespace fs = std::filesystem;

fs::path BuildFolder()
{
    char const* build = std::getenv("TEMBRA_BUILD_DIR");
    return build != nullptr ? fs::path(build) : fs::current_path();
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
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ExamplePairFolder::ExamplePairFolder(std::string const& prefix, int width, int height)
    : _path(fs::temp_directory_path() / (prefix + "_" + std::to_string(::getpid())))
{
    fs::create_directories(_path);
    _pairMade = RunCommand("cd '" + _path.string() + "' && '" + (BuildFolder() / "bin" / "make_example_pair").string() +
                           "' --width " + std::to_string(width) + " --height " + std::to_string(height) +
                           " --frames 1-1 pair")
                    .status == 0;
}

ExamplePairFolder::~ExamplePairFolder()
{
    std::error_code ignored;
    fs::remove_all(_path, ignored);
}

CommandResult ExamplePairFolder::renderScript(fs::path const& script, std::string const& environment) const
{
    std::string const env = environment.empty() ? std::string() : "env " + environment + " ";
    return RunCommand("cd '" + _path.string() + "' && " + env + "'" + (BuildFolder() / "bin" / "tembra").string() +
                      "' render '" + script.string() + "'");
}

} // namespace TembraTesting
