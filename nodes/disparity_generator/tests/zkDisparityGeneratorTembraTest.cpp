// B_DisparityGenerator run by the real `tembra` command: a script that reads a synthetic stereo pair with a
// known disparity from EXR files, solves it and writes both fields (obsolete knobs in the script still load),
// the missing-Source error, and the presets driven through the host's Python module and saved in the script.

#include "zkDisparityTestPair.h"

#include "Tembra/CommandRun.h"
#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 128;
constexpr int kHeight = 72;
constexpr float kShift = 1.5f;

using Tembra::Examples::BuildFolder;
using Tembra::Examples::CommandResult;
using Tembra::Examples::RunCommand;

class DisparityGeneratorTembra : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = fs::temp_directory_path() / ("disparity_generator_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        for (int view : {1, 2}) {
            Tembra::WriteImageFile(
                (folder / (view == 1 ? "pair_left.0001.exr" : "pair_right.0001.exr")).string(),
                DisparityTesting::MakeView(kWidth, kHeight, {0, 0, kWidth, kHeight}, view, kShift));
        }
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Writes a script Read (input) -> B_DisparityGenerator (knobs) -> Write (out) and returns its path.
    static fs::path writeScript(std::string const& name, std::string const& input, std::string const& knobs)
    {
        fs::path const script = folder / (name + ".json");
        std::ofstream(script) << R"({"views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [)"
                              << kWidth << ", " << kHeight << R"(, 1.0], "nodes": [
  {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": ")"
                              << input << R"("}},
  {"class": "B_DisparityGenerator4_0", "name": "Disparity", "inputs": ["In"], "knobs": {)"
                              << knobs << R"(}},
  {"class": "Write", "name": "Out", "inputs": ["Disparity"], "knobs": {"file": ")"
                              << name << R"(_%V.####.exr",
   "channels": "disparityL.x disparityL.y disparityR.x disparityR.y"}}]})";
        return script;
    }

    static CommandResult tembra(std::string const& arguments)
    {
        return RunCommand("cd '" + folder.string() + "' && '" + (BuildFolder() / "bin" / "tembra").string() + "' " +
                          arguments);
    }

    static inline fs::path folder;
};

// Mean |x - expected| of a field channel away from the edges and the strip that leaves the picture.
double MeanError(Tembra::ImageBuffer const& image, char const* channel, float expected, bool stripOnTheRight)
{
    int const c = image.channelIndex(channel);
    EXPECT_GE(c, 0) << channel;
    double sum = 0;
    int n = 0;
    for (int y = 6; y < kHeight - 6; ++y)
        for (int x = stripOnTheRight ? 6 : 10; x < kWidth - (stripOnTheRight ? 10 : 6); ++x) {
            sum += std::fabs(image.pixel(x, y)[c] - expected);
            ++n;
        }
    return sum / n;
}

TEST_F(DisparityGeneratorTembra, SolvesAPairReadFromFiles)
{
    fs::path const script =
        writeScript("solved", "pair_%V.####.exr",
                    R"("disparityType": "Fast", "stabilisation": 0, "temporalProcessing": true, )"
                    R"("temporalSmoothness": 0.5)");
    CommandResult const result = tembra("render '" + script.string() + "'");
    ASSERT_EQ(result.status, 0) << result.output;
    for (char const* view : {"left", "right"}) {
        SCOPED_TRACE(view);
        Tembra::ImageBuffer const image =
            Tembra::ReadImageFile((folder / (std::string("solved_") + view + ".0001.exr")).string());
        EXPECT_LT(MeanError(image, "disparityR.x", kShift, true), 0.15);
        EXPECT_LT(MeanError(image, "disparityL.x", -kShift, false), 0.15);
        EXPECT_LT(MeanError(image, "disparityR.y", 0.0f, true), 0.15);
    }
}

TEST_F(DisparityGeneratorTembra, FailsWithoutASource)
{
    fs::path const script = writeScript("missing", "nothing_%V.####.exr", R"("stabilisation": 0)");
    CommandResult const result = tembra("render '" + script.string() + "'");
    EXPECT_EQ(result.status, 1) << result.output;
}

// Choosing a preset in the host sets the knobs, and setting a knob selects its preset; both are saved.
TEST_F(DisparityGeneratorTembra, PresetsFollowTheKnobsInTheHost)
{
    fs::path const script = writeScript("presets", "pair_%V.####.exr", "");
    fs::path const python = folder / "presets.py";
    std::ofstream(python) << "import tembra\n"
                             "node = tembra.toNode('Disparity')\n"
                             "node['disparityType'].setValue(3)\n"
                             "print('aggressive', node['strength'].value(), node['stabilisation'].value())\n"
                             "node['stabilisation'].setValue(2)\n"
                             "node['strength'].setValue(3)\n"
                             "print('preset', node['disparityType'].value())\n";
    CommandResult const result = tembra("python '" + python.string() + "' '" + script.string() + "'");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("aggressive 8.0 0.1"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("preset 4"), std::string::npos) << result.output;
    std::stringstream saved;
    saved << std::ifstream(script).rdbuf();
    EXPECT_NE(saved.str().find("\"Smooth\""), std::string::npos) << saved.str();
}

} // namespace
