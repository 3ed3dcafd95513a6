// Commands of the end-to-end tests: tembra and make_example_pair in a temporary folder.

#include "zkTembraCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <fstream>

#include <unistd.h>

namespace TembraTesting {

namespace fs = std::filesystem;

using Tembra::Examples::BuildFolder;
using Tembra::Examples::RunCommand;

// The process id in the name keeps test programs that run at the same time apart. Two objects with
// the same prefix in one process would share a folder, and the first to go would delete it under
// the other, so each needs its own prefix.
ExamplePairFolder::ExamplePairFolder(std::string const& prefix, int width, int height)
    : _path(fs::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()))), _width(width), _height(height)
{
    fs::create_directories(_path);
    // The command enters the folder first, so the relative name "pair" lands there. A failed run
    // does not throw here: it leaves pairMade() false, which a test has to check before it
    // renders.
    _pairMade = RunCommand("cd '" + _path.string() + "' && '" + (BuildFolder() / "bin" / "make_example_pair").string() +
                           "' --width " + std::to_string(width) + " --height " + std::to_string(height) +
                           " --frames 1-1 pair")
                    .status == 0;
}

ExamplePairFolder::~ExamplePairFolder()
{
    // With an error code the removal reports failure without throwing, which in a destructor would
    // end the program.
    std::error_code ignored;
    fs::remove_all(_path, ignored);
}

Tembra::ImageBuffer ExamplePairFolder::read(std::string const& name, char const* view) const
{
    // For example, "pair" and "left" give pair_left.0001.exr.
    return Tembra::ReadImageFile((_path / (name + "_" + view + ".0001.exr")).string());
}

CommandResult ExamplePairFolder::renderScript(fs::path const& script, std::string const& environment) const
{
    // The environment stays unquoted so that the shell splits it into separate arguments of env,
    // as in "-u NAME" or two assignments in a row.
    std::string const env = environment.empty() ? std::string() : "env " + environment + " ";
    return RunCommand("cd '" + _path.string() + "' && " + env + "'" + (BuildFolder() / "bin" / "tembra").string() +
                      "' render '" + script.string() + "'");
}

CommandResult ExamplePairFolder::renderChain(std::string const& input, std::string const& source,
                                           std::string const& nodeClass, std::string const& knobs,
                                           std::string const& out, std::string const& environment) const
{
    fs::path const script = _path / (out + ".json");
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before renderScript starts tembra. The arguments are pasted in unescaped and must
    // already be valid JSON text.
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

void ExpectSimulatedGpusGiveTheCpuPixels(ExamplePairFolder const& folder, RenderInto const& render,
                                         std::vector<char const*> const& views, float tolerance)
{
    // This render comes first because both cases below read its picture as the reference. "-u"
    // drops a setting inherited from the surrounding environment.
    CommandResult const cpuRender = render("cpu", "-u KRP_SIMULATED_GPUS");
    ASSERT_EQ(cpuRender.status, 0) << cpuRender.output;
    struct Case {
        char const* out;
        char const* environment;
        bool warns;
    } const cases[] = {{"gpu", "KRP_SIMULATED_GPUS=1 KRP_SIMULATED_GPU_FAULTS=", false},
                       {"failing", "KRP_SIMULATED_GPUS=1 KRP_SIMULATED_GPU_FAULTS=launch-fail", true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.out);
        CommandResult const result = render(c.out, c.environment);
        ASSERT_EQ(result.status, 0) << result.output;
        // Comparing two truth values makes the warning required for "failing" and forbidden for
        // "gpu", so a silent fall back to the CPU cannot pass as a GPU render.
        EXPECT_EQ(result.output.find("Warning: switching to CPU.") != std::string::npos, c.warns) << result.output;
        for (char const* view : views) {
            Tembra::ImageBuffer const cpu = folder.read("cpu", view);
            Tembra::ImageBuffer const gpu = folder.read(c.out, view);
            // Equal sizes are settled before the loop, which indexes both pictures with one
            // counter.
            ASSERT_EQ(gpu.pixels.size(), cpu.pixels.size()) << view;
            for (std::size_t i = 0; i < cpu.pixels.size(); ++i) {
                // A NaN on either side fails too, since no comparison with NaN holds.
                ASSERT_LE(std::abs(gpu.pixels[i] - cpu.pixels[i]), tolerance)
                    << view << " sample " << i << ": " << gpu.pixels[i] << " against " << cpu.pixels[i];
            }
        }
    }
}

} // namespace TembraTesting
