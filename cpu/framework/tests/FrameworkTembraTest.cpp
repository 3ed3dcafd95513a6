// A CPU node of the framework run by the real `tembra` command: the example pair through ZkTestScale
// (red := 2 x luminance), and a node's store carried through a saved script byte for byte.
#include "Tembra/ImageFile.h"

#include <framework/zkZYKStoreArchive.h>

#include <boost/serialization/vector.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Outside a configured test run, the current directory is taken as the build folder.
fs::path BuildFolder()
{
    const char* build = std::getenv("TEMBRA_BUILD_DIR");
    return build ? fs::path(build) : fs::current_path();
}

struct CommandResult {
    // Stays -1 when the command could not be started or was ended by a signal, so a check against
    // 0 fails in both cases.
    int status = -1;
    std::string output;
};

CommandResult RunCommand(const std::string& command)
{
    // Error output is merged into the pipe, so warnings and failure messages can be searched in
    // output along with normal text.
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n;
    // The pipe is read to its end before pclose, since closing it early could stop a command that
    // is still writing and would lose its last lines.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ReadText(const fs::path& file)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test an empty working folder whose plugins folder links to the built test plug-in.
// Commands run from inside it, so the scripts can use plain relative file names.
class FrameworkTembra : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart. Tests in one process share the name, so
        // TearDown must remove the folder: create_symlink throws if the link is already there.
        folder = fs::temp_directory_path() / ("framework_tembra_" + std::to_string(::getpid()));
        fs::create_directories(folder / "plugins");
        fs::create_symlink(BuildFolder() / "test-plugins" / "ZkFrameworkTestNodes.so",
                           folder / "plugins" / "ZkFrameworkTestNodes.so");
    }
    // remove_all deletes the link itself and leaves the built plug-in it points to.
    void TearDown() override { fs::remove_all(folder); }
    CommandResult tembra(const std::string& arguments)
    {
        return RunCommand("cd '" + folder.string() + "' && TEMBRA_PLUGIN_PATH='" + (folder / "plugins").string() + "' '" + (BuildFolder() / "bin" / "tembra").string() + "' " + arguments);
    }
    fs::path folder;
};

TEST_F(FrameworkTembra, RendersACpuNodeFromTheRowsOfItsTextures)
{
    ASSERT_EQ(RunCommand("cd '" + folder.string() + "' && '" + (BuildFolder() / "bin" / "make_example_pair").string() +
                  "' --width 96 --height 64 --frames 1-1 pair")
                  .status,
              0);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the command reads it. In the file names %V becomes the view and #### the frame, as in
    // pair_left.0001.exr.
    std::ofstream(folder / "scale.json") << R"({"views": ["left", "right"], "format": [96, 64, 1.0], "nodes": [
  {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": "pair_%V.####.exr"}},
  {"class": "ZkTestScale", "name": "Scale", "inputs": ["In"], "knobs": {"gain": 2}},
  {"class": "Write", "name": "Out", "inputs": ["Scale"], "knobs": {"file": "out_%V.####.exr", "channels": "rgba"}}]})";
    const CommandResult result = tembra("render scale.json");
    ASSERT_EQ(result.status, 0) << result.output;
    for (const char* view : {"left", "right"}) {
        const Tembra::ImageBuffer in = Tembra::ReadImageFile((folder / (std::string("pair_") + view + ".0001.exr")).string());
        const Tembra::ImageBuffer out = Tembra::ReadImageFile((folder / (std::string("out_") + view + ".0001.exr")).string());
        const int r = in.channelIndex("rgba.red"), g = in.channelIndex("rgba.green"), b = in.channelIndex("rgba.blue");
        ASSERT_GE(r, 0);
        ASSERT_GE(g, 0);
        ASSERT_GE(b, 0);
        const int outRed = out.channelIndex("rgba.red"), outGreen = out.channelIndex("rgba.green");
        // Steps of 3 and 5 sample 22 rows by 20 columns, 440 pixels in each view.
        for (int y = 0; y < 64; y += 3)
            for (int x = 0; x < 96; x += 5) {
                const float* p = in.pixel(x, y);
                // The terms are added in the same order as in Script::luminance. For red 0.2,
                // green 0.5 and blue 0.1 this gives 0.2935 + 0.0598 + 0.0114 = 0.3647, so with
                // gain 2 the output red is 0.7294.
                const float lum = (0.587f * p[g] + 0.299f * p[r]) + 0.114f * p[b];
                EXPECT_NEAR(out.pixel(x, y)[outRed], 2.0f * lum, 1e-5f) << view << " " << x << "," << y;
                // Green is not computed by the node, so it is compared exactly, without the
                // tolerance red needs.
                EXPECT_EQ(out.pixel(x, y)[outGreen], p[g]);
            }
    }
}

// The store's text (with non-finite numbers, which plain text archives cannot read back) survives
// loading and saving the script; a text the store refuses is kept as it was, with a warning.
TEST_F(FrameworkTembra, KeepsAStoreInTheScriptByteForByte)
{
    const std::string archive = Zelkor::Support::ZYK::writeStoreArchive(
        std::vector<double>{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.5});
    // Makes sure the archive really holds a NaN; otherwise the round trip would not cover the hard
    // case.
    ASSERT_NE(archive.find("nan"), std::string::npos) << archive;
    for (const std::string& text : {archive, std::string("bad text")}) {
        // The inner braces build an array with one node object, and {nullptr} becomes an array
        // with one null, an input that is not connected.
        nlohmann::json script = {{"nodes",
                                  {{{"class", "ZkTestStored"},
                                    {"name", "Kept"},
                                    {"inputs", {nullptr}},
                                    {"knobs", {{"serializeKnob", text}}}}}}};
        std::ofstream(folder / "store.json") << script.dump(2);
        // The Python script is a single newline, so it changes no knob itself.
        std::ofstream(folder / "nothing.py") << "\n";
        const CommandResult result = tembra("python nothing.py store.json");
        ASSERT_EQ(result.status, 0) << result.output;
        const nlohmann::json saved = nlohmann::json::parse(ReadText(folder / "store.json"));
        EXPECT_EQ(saved["nodes"][0]["knobs"]["serializeKnob"], text) << saved.dump(2);
        // The refused text must still leave exit status 0 and the knob unchanged; the message in
        // the output is the only sign that loading failed.
        if (text == "bad text")
            EXPECT_NE(result.output.find("Failed to load from script: x"), std::string::npos) << result.output;
    }
}

} // namespace
