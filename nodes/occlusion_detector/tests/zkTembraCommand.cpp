// Commands of the end-to-end tests: tembra and make_example_pair in a temporary folder.

#include "zkTembraCommand.h"

#include <fstream>

#include <unistd.h>

namespace TembraTesting {

namespace fs = std::filesystem;

using Tembra::Examples::BuildFolder;
using Tembra::Examples::RunCommand;

ExamplePairFolder::ExamplePairFolder(std::string const& prefix, int width, int height)
    : _path(fs::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()))), _width(width), _height(height)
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

Tembra::ImageBuffer ExamplePairFolder::read(std::string const& name, char const* view) const
{
    return Tembra::ReadImageFile((_path / (name + "_" + view + ".0001.exr")).string());
}

CommandResult ExamplePairFolder::renderScript(fs::path const& script, std::string const& environment) const
{
    std::string const env = environment.empty() ? std::string() : "env " + environment + " ";
    return RunCommand("cd '" + _path.string() + "' && " + env + "'" + (BuildFolder() / "bin" / "tembra").string() +
                      "' render '" + script.string() + "'");
}

CommandResult ExamplePairFolder::renderChain(std::string const& input, std::string const& source,
                                           std::string const& nodeClass, std::string const& knobs,
                                           std::string const& out, std::string const& environment) const
{
    fs::path const script = _path / (out + ".json");
    std::ofstream(script) << R"({"views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [)"
                          << _width << ", " << _height << R"(, 1.0], "nodes": [
  {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": ")"
                          << input << R"("}},
  )" << source << R"(,
  {"class": ")" << nodeClass << R"(", "name": "Node", "inputs": ["Source"], "knobs": {)" << knobs << R"(}},
  {"class": "Write", "name": "Out", "inputs": ["Node"], "knobs": {"file": ")"
                          << out << R"(_%V.####.exr", "channels": "rgba"}}]})";
    return renderScript(script, environment);
}

} // namespace TembraTesting
