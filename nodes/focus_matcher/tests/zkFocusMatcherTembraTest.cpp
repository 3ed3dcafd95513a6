// B_FocusMatcher run by the real `tembra` command on the example stereo pair written by the real
// `make_example_pair`, its left view blurred by a known Gaussian, behind B_OcclusionDetector as a user chains
// them: the corrected left view against the true sharp view in both modes, the errors of a Source without
// occlusion and without a view, and simulated GPUs (a failing one giving the CPU's pixels).

#include "zkTembraCommand.h"
#include "zkTestBlur.h"
#include "zkTruthDifference.h"

#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using TembraTesting::CommandResult;
using TembraTesting::ExamplePairFolder;
using TembraTesting::ExpectSimulatedGpusGiveTheCpuPixels;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr float kBlurSigma = 2.0f;

// The example pair of frame 1 in a fresh temporary folder (removed at the end) with its left view blurred
// (blurred_%V), and scripts run on it.
class FocusMatcherTembra : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<ExamplePairFolder>("focus_matcher", kWidth, kHeight);
        if (!folder->pairMade()) {
            return;
        }
        Tembra::ImageBuffer left = folder->read("pair", "left");
        for (char const* channel : {"rgba.red", "rgba.green", "rgba.blue"}) {
            int const c = left.channelIndex(channel);
            FocusTesting::BlurInPlace(kWidth, kHeight, kBlurSigma,
                                      [&](int x, int y) -> float& { return left.pixel(x, y)[c]; });
        }
        Tembra::WriteImageFile((folder->path() / "blurred_left.0001.exr").string(), left);
        fs::copy_file(folder->path() / "pair_right.0001.exr", folder->path() / "blurred_right.0001.exr");
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override { ASSERT_TRUE(folder->pairMade()); }

    // Writes a script Read (input) -> source nodes -> B_FocusMatcher (knobs) -> Write (out, rgba) and renders
    // frame 1. source is the JSON of the nodes between the Read "In" and the node, the last one named "Source".
    CommandResult render(std::string const& input, std::string const& source, std::string const& knobs,
                         std::string const& out, std::string const& environment = "")
    {
        fs::path const script = folder->path() / (out + ".json");
        std::ofstream(script) << R"({"views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [)"
                              << kWidth << ", " << kHeight << R"(, 1.0], "nodes": [
  {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": ")"
                              << input << R"("}},
  )" << source << R"(,
  {"class": "B_FocusMatcher4_0", "name": "Focus", "inputs": ["Source"], "knobs": {)"
                              << knobs << R"(}},
  {"class": "Write", "name": "Out", "inputs": ["Focus"], "knobs": {"file": ")"
                              << out << R"(_%V.####.exr", "channels": "rgba"}}]})";
        return folder->renderScript(script, environment);
    }

    CommandResult renderDetected(std::string const& knobs, std::string const& out, std::string const& environment = "")
    {
        return render("blurred_%V.####.exr",
                      R"({"class": "B_OcclusionDetector4_0", "name": "Source", "inputs": ["In"], "knobs": {}})", knobs,
                      out, environment);
    }

    static inline std::unique_ptr<ExamplePairFolder> folder;
};

using FocusTesting::Difference;

// A left view read back against the pair's true left view.
Difference DifferenceFromTheTruth(Tembra::ImageBuffer const& image, Tembra::ImageBuffer const& truth)
{
    char const* const colour[] = {"rgba.red", "rgba.green", "rgba.blue"};
    return FocusTesting::DifferenceFromTheTruth(truth, "disparityR.x", [&](int x, int y, int c) {
        return image.pixel(x, y)[image.channelIndex(colour[c])];
    });
}

TEST_F(FocusMatcherTembra, BringsTheBlurredLeftViewCloseToTheSharpOne)
{
    struct Case {
        char const* out;
        char const* knobs;
        double ratio;
    } const cases[] = {{"matched", R"("matchingMode": "Match Edges")", 0.92},
                       {"reconstructed", R"("matchingMode": "Reconstruct Edges")", 0.5}};
    Tembra::ImageBuffer const truth = folder->read("pair", "left");
    Difference const blurred = DifferenceFromTheTruth(folder->read("blurred", "left"), truth);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.out);
        CommandResult const result = renderDetected(c.knobs, c.out);
        ASSERT_EQ(result.status, 0) << result.output;
        Difference const matched = DifferenceFromTheTruth(folder->read(c.out, "left"), truth);
        EXPECT_EQ(matched.invalid, 0);
        EXPECT_LT(matched.interior, c.ratio * blurred.interior);
        RecordProperty(std::string("ratio_") + c.out, std::to_string(matched.interior / blurred.interior));
        // The right view passes through.
        Tembra::ImageBuffer const right = folder->read(c.out, "right");
        Tembra::ImageBuffer const source = folder->read("blurred", "right");
        for (int y = 0; y < kHeight; y += 7)
            for (int x = 0; x < kWidth; x += 5)
                for (char const* channel : {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"})
                    ASSERT_EQ(right.pixel(x, y)[right.channelIndex(channel)],
                              source.pixel(x, y)[source.channelIndex(channel)])
                        << channel << " " << x << ", " << y;
    }
}

TEST_F(FocusMatcherTembra, SourcesWithoutOcclusionOrAViewFailWithTheNodesError)
{
    // The pair without its occlusion mask.
    for (char const* view : {"left", "right"}) {
        Tembra::ImageBuffer const pair = folder->read("blurred", view);
        Tembra::ImageBuffer bare = Tembra::ImageBuffer::Make(
            kWidth, kHeight,
            {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha", "disparityL.x", "disparityL.y", "disparityR.x",
             "disparityR.y"});
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (std::size_t c = 0; c < bare.channels.size(); ++c)
                    bare.pixel(x, y)[c] = pair.pixel(x, y)[pair.channelIndex(bare.channels[c])];
        Tembra::WriteImageFile((folder->path() / (std::string("bare_") + view + ".0001.exr")).string(), bare);
    }
    struct FailureCase {
        char const* name;
        char const* input;
        char const* source;
        char const* error;
    } const cases[] = {
        {"no_occlusion", "bare_%V.####.exr", R"({"class": "JoinViews", "name": "Source", "inputs": ["In", "In"]})",
         "Input Source missing occlusion. Please add an upstream B_OcclusionDetector node."},
        {"no_right_view", "blurred_%V.####.exr", R"({"class": "JoinViews", "name": "Source", "inputs": ["In"]})",
         "Input Source missing views. Please provide left and right views."},
    };
    for (FailureCase const& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult const result = render(c.input, c.source, "", c.name);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(c.error), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(folder->path() / (std::string(c.name) + "_left.0001.exr")));
    }
}

// A simulated GPU that renders, and one whose launches fail (the node reruns on the CPU with its warning),
// write the CPU's pixels.
TEST_F(FocusMatcherTembra, SimulatedGpusGiveTheCpuPixels)
{
    char const* const knobs = R"("occlusionCorrection": "Occlusions and Edges")";
    ExpectSimulatedGpusGiveTheCpuPixels(
        *folder,
        [&](std::string const& out, std::string const& environment) { return renderDetected(knobs, out, environment); },
        {"left"}, 1e-6f);
}

} // namespace
