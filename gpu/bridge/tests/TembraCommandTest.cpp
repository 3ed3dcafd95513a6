// The test plug-in run by the real `tembra` command on image files, with simulated GPUs set through the
// framework's environment variables: the GPU road, and the CPU rerun after failing launches with its warning
// on standard output.
#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct CommandResult {
    int status = -1;
    std::string out;
};

CommandResult RunCommand(std::string const& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int const status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A fresh folder under the system's temporary folder, removed at the end.
struct TempFolder {
    TempFolder()
    {
        std::random_device random;
        path = fs::temp_directory_path() / ("bridge_tests_" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

float Sample(int x, int y, int c, int view) { return 0.25f * float(x) + float(y) + 10.0f * float(c) + 100.0f * float(view); }

class TembraCommandTest : public testing::TestWithParam<std::pair<char const*, char const*>> {};

TEST_P(TembraCommandTest, RendersTheNodeThroughTheCommand)
{
    auto const [faults, expectedOut] = GetParam();
    TempFolder folder;
    char const* views[] = {"left", "right"};
    for (int v = 0; v < 2; ++v) {
        Tembra::ImageBuffer image = Tembra::ImageBuffer::Make(12, 8, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"});
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                for (int c = 0; c < 4; ++c) image.pixel(x, y)[c] = Sample(x, y, c, v);
        Tembra::WriteImageFile((folder.path / (std::string("in_") + views[v] + ".0001.exr")).string(), image);
    }
    std::string const script = R"({
  "views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [12, 8, 1.0],
  "nodes": [
    {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": ")" +
                               (folder.path / "in_%V.####.exr").string() + R"("}},
    {"class": "BridgeTestNode", "name": "Bridge", "inputs": ["In"], "knobs": {"offset": 0.5, "steps": 2}},
    {"class": "Write", "name": "Out", "inputs": ["Bridge"], "knobs": {"file": ")" +
                               (folder.path / "out_%V.####.exr").string() + R"(", "channels": "rgba"}}
  ]
})";
    fs::path const scriptPath = folder.path / "script.json";
    std::ofstream(scriptPath) << script;

    std::string const command = std::string("TEMBRA_PLUGIN_PATH='") + fs::path(BRIDGE_TEST_PLUGIN).parent_path().string() +
                                "' KRP_SIMULATED_GPUS=1 KRP_SIMULATED_GPU_FAULTS='" + faults + "' '" + TEMBRA_COMMAND +
                                "' render '" + scriptPath.string() + "' --threads 2 2>/dev/null";
    CommandResult const result = RunCommand(command);
    ASSERT_EQ(result.status, 0) << result.out;
    // The node's warnings come first, then the command's own summary.
    std::string const expected = expectedOut;
    EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.out;
    EXPECT_EQ(result.out.find("Warning", expected.size()), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("tembra: rendered 2 files"), std::string::npos) << result.out;
    for (int v = 0; v < 2; ++v) {
        Tembra::ImageBuffer const out =
            Tembra::ReadImageFile((folder.path / (std::string("out_") + views[v] + ".0001.exr")).string());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(out.pixel(x, y)[out.channelIndex(c == 0 ? "rgba.red" : c == 1 ? "rgba.green" : c == 2 ? "rgba.blue" : "rgba.alpha")],
                              Sample(x, y, c, v) + 0.5f)
                        << views[v] << " " << x << "," << y << "," << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SimulatedGPU, TembraCommandTest,
    testing::Values(std::make_pair("", ""),
                    std::make_pair("launch-fail", "Warning: switching to CPU.\nWarning: switching to CPU.\n")),
    [](testing::TestParamInfo<std::pair<char const*, char const*>> const& info) {
        return std::string(*info.param.first ? "FailingLaunches" : "Healthy");
    });

} // namespace
