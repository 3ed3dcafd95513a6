// The test plug-in run by the real `tembra` command on image files, with simulated GPUs set through the
// framework's environment variables: the GPU road, and the CPU rerun after failing launches with its warning
// on standard output.
#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

float Sample(int x, int y, int c, int view)
{
    return 0.25f * float(x) + float(y) + 10.0f * float(c) + 100.0f * float(view);
}

// Input files of a 12 x 8 stereo pair, a script In -> Bridge (offset 0.5 in two steps) -> Out, and the check of
// the written views.
class TembraCommandTest : public testing::Test {
protected:
    TembraCommandTest()
    {
        for (int v = 0; v < 2; ++v) {
            Tembra::ImageBuffer image =
                Tembra::ImageBuffer::Make(12, 8, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"});
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 12; ++x)
                    for (int c = 0; c < 4; ++c) image.pixel(x, y)[c] = Sample(x, y, c, v);
            Tembra::WriteImageFile(file("in", v), image);
        }
        std::ofstream(folder.path / "script.json") << R"({
  "views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [12, 8, 1.0],
  "nodes": [
    {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": ")" +
                                                           (folder.path / "in_%V.####.exr").string() + R"("}},
    {"class": "BridgeTestNode", "name": "Bridge", "inputs": ["In"], "knobs": {"offset": 0.5, "steps": 2}},
    {"class": "Write", "name": "Out", "inputs": ["Bridge"], "knobs": {"file": ")" +
                                                           (folder.path / "out_%V.####.exr").string() +
                                                           R"(", "channels": "rgba"}}
  ]
})";
    }

    std::string file(char const* prefix, int view) const
    {
        return (folder.path / (std::string(prefix) + (view == 0 ? "_left" : "_right") + ".0001.exr")).string();
    }

    // Runs `tembra render` with the variables given (VAR=value ...); stderr goes to stderr.txt.
    CommandResult render(std::string const& environment) const
    {
        return RunCommand("TEMBRA_PLUGIN_PATH='" + fs::path(BRIDGE_TEST_PLUGIN).parent_path().string() + "' " +
                          environment + " '" + TEMBRA_COMMAND + "' render '" + (folder.path / "script.json").string() +
                          "' --threads 2 2>'" + (folder.path / "stderr.txt").string() + "'");
    }

    std::string errors() const
    {
        std::ifstream in(folder.path / "stderr.txt");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void expectSourcePlusHalf() const
    {
        for (int v = 0; v < 2; ++v) {
            Tembra::ImageBuffer const out = Tembra::ReadImageFile(file("out", v));
            char const* const names[] = {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"};
            for (int c = 0; c < 4; ++c) {
                int const index = out.channelIndex(names[c]);
                ASSERT_GE(index, 0) << names[c];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 12; ++x)
                        ASSERT_EQ(out.pixel(x, y)[index], Sample(x, y, c, v) + 0.5f) << v << " " << x << "," << y;
            }
        }
    }

    TempFolder folder;
};

// The node's warnings come first on standard output, then the command's own summary.
void ExpectWarnings(std::string const& out, std::string const& warnings)
{
    EXPECT_EQ(out.substr(0, warnings.size()), warnings) << out;
    EXPECT_EQ(out.find("Warning", warnings.size()), std::string::npos) << out;
    EXPECT_NE(out.find("tembra: rendered 2 files"), std::string::npos) << out;
}

TEST_F(TembraCommandTest, RendersOnASimulatedGPU)
{
    CommandResult const result = render("KRP_SIMULATED_GPUS=1");
    ASSERT_EQ(result.status, 0) << result.out << errors();
    ExpectWarnings(result.out, "");
    expectSourcePlusHalf();
}

TEST_F(TembraCommandTest, FailingGPULaunchesRerunEveryViewOnTheCPU)
{
    CommandResult const result = render("KRP_SIMULATED_GPUS=1 KRP_SIMULATED_GPU_FAULTS=launch-fail");
    ASSERT_EQ(result.status, 0) << result.out << errors();
    ExpectWarnings(result.out, "Warning: switching to CPU.\nWarning: switching to CPU.\n");
    expectSourcePlusHalf();
}

TEST_F(TembraCommandTest, ForcedOpenCLIgnoresCudaGPUsAndIsReportedOnce)
{
    // The only GPU is a failing CUDA one: with OpenCL forced the node never touches it.
    CommandResult const result =
        render("ZK_KRP_FORCE_OPENCL=1 KRP_SIMULATED_GPUS=cuda:1 KRP_SIMULATED_GPU_FAULTS=launch-fail");
    ASSERT_EQ(result.status, 0) << result.out << errors();
    ExpectWarnings(result.out, "");
    expectSourcePlusHalf();
    std::string const err = errors();
    std::string const line = "ZK_KRP_FORCE_OPENCL: 1\n";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << "read once per plug-in: " << err;
}

} // namespace
