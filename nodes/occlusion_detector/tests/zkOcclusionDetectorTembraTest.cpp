// B_OcclusionDetector run by the real `tembra` command on the example stereo pair written by the real
// `make_example_pair`: the mask it writes against the pair's exact occlusion, the other channels passed
// through, the error of a Source without disparity, and simulated GPUs (a failing one giving the CPU's pixels).

#include "Tembra/ExamplePair.h"
#include "zkTembraCommand.h"

#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using TembraTesting::CommandResult;
using TembraTesting::ExamplePairFolder;
using TembraTesting::ExpectSimulatedGpusGiveTheCpuPixels;

// The pair and the script's format share this size, so pixel (x, y) of a result is compared with
// pixel (x, y) of the pair.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

// The example pair of frame 1 in a fresh temporary folder (removed at the end), and scripts run on it.
class OcclusionDetectorTembra : public testing::Test {
protected:
    // The pair is made once for the suite. The tests share the folder, so each render needs its
    // own out name to keep from overwriting another's files.
    static void SetUpTestSuite() { folder = std::make_unique<ExamplePairFolder>("occlusion_detector", kWidth, kHeight); }
    static void TearDownTestSuite() { folder.reset(); }

    // A fatal failure here keeps the test body from running without its input images.
    void SetUp() override { ASSERT_TRUE(folder->pairMade()); }

    // Writes a script Read (file) -> B_OcclusionDetector (knobs) -> Write (out, channels) and renders frame 1.
    CommandResult render(std::string const& input, std::string const& knobs, std::string const& out,
                         std::string const& channels, std::string const& environment = "")
    {
        fs::path const script = folder->path() / (out + ".json");
        // The knobs text is pasted between the braces as it is: an empty string keeps the node's
        // defaults, and "dilateOcclusion": 0 changes that knob alone. With out = "exact", the left
        // view of frame 1 becomes exact_left.0001.exr. The stream is a temporary, so the script is
        // flushed and closed at the end of this statement, before renderScript reads it.
        std::ofstream(script) << R"({"views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [)"
                              << kWidth << ", " << kHeight << R"(, 1.0], "nodes": [
  {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": ")"
                              << input << R"("}},
  {"class": "B_OcclusionDetector4_0", "name": "Detect", "inputs": ["In"], "knobs": {)"
                              << knobs << R"(}},
  {"class": "Write", "name": "Out", "inputs": ["Detect"], "knobs": {"file": ")"
                              << out << R"(_%V.####.exr", "channels": ")" << channels << R"("}}]})";
        return folder->renderScript(script, environment);
    }

    // Static because the suite functions that make and remove the folder are static.
    static inline std::unique_ptr<ExamplePairFolder> folder;
};

// Found and extra are counted apart, so a mask that marks everything scores full marks on the
// first and fails on the second.
struct Score {
    int occluded = 0, found = 0, extra = 0;
};

Score ScoreMask(Tembra::ImageBuffer const& mask, Tembra::ImageBuffer const& pair)
{
    int const m = mask.channelIndex("mask_occlusion.alpha");
    int const t = pair.channelIndex("mask_occlusion.alpha");
    Score score;
    // ADD_FAILURE is used because a fatal assertion cannot stand in a function that returns a
    // value. The empty score then stops the caller at its check of the occluded count.
    if (m < 0 || t < 0) {
        ADD_FAILURE() << "no mask_occlusion.alpha channel";
        return score;
    }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool const occluded = pair.pixel(x, y)[t] > 0.5f;
            bool const marked = mask.pixel(x, y)[m] > 0.5f;
            // Each bool adds 0 or 1.
            score.occluded += occluded;
            score.found += occluded && marked;
            score.extra += !occluded && marked;
        }
    return score;
}

TEST_F(OcclusionDetectorTembra, FindsTheOccludedPixelsOfTheExamplePair)
{
    // Only this render turns the dilation off; the next one keeps the default of 5.
    CommandResult const exact = render("pair_%V.####.exr", R"("dilateOcclusion": 0)", "exact", "mask_occlusion.alpha");
    ASSERT_EQ(exact.status, 0) << exact.output;
    CommandResult const dilated = render("pair_%V.####.exr", "", "dilated", "mask_occlusion.alpha");
    ASSERT_EQ(dilated.status, 0) << dilated.output;
    for (char const* view : {"left", "right"}) {
        SCOPED_TRACE(view);
        Tembra::ImageBuffer const pair = folder->read("pair", view);
        Score const e = ScoreMask(folder->read("exact", view), pair);
        // With no occluded pixels the limits below would hold for an empty mask, so a real amount
        // is demanded first.
        ASSERT_GT(e.occluded, 1000);
        // For 2000 occluded pixels this asks for at least 1960 found, and the next line allows at
        // most 40 extra.
        EXPECT_GE(e.found, 0.98 * e.occluded);
        EXPECT_LE(e.extra, 0.02 * e.occluded);
        Score const d = ScoreMask(folder->read("dilated", view), pair);
        // Dilation has to close the small gaps that the exact mask may leave, so no tolerance is
        // given here.
        EXPECT_EQ(d.found, d.occluded);
        EXPECT_LE(d.extra, 2 * d.occluded);
    }
}

TEST_F(OcclusionDetectorTembra, PassesTheOtherChannelsThrough)
{
    CommandResult const result = render("pair_%V.####.exr", "", "all", "all");
    ASSERT_EQ(result.status, 0) << result.output;
    for (char const* view : {"left", "right"}) {
        Tembra::ImageBuffer const pair = folder->read("pair", view);
        Tembra::ImageBuffer const out = folder->read("all", view);
        for (std::string const& channel : pair.channels) {
            // The pair carries its own exact mask under this name, and the node replaces it with
            // its estimate.
            if (channel == "mask_occlusion.alpha") {
                continue;
            }
            int const in = pair.channelIndex(channel);
            int const o = out.channelIndex(channel);
            ASSERT_GE(o, 0) << channel;
            // Values are compared exactly, since a channel that is passed through is not computed
            // again.
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    ASSERT_EQ(out.pixel(x, y)[o], pair.pixel(x, y)[in]) << view << " " << channel;
        }
    }
}

TEST_F(OcclusionDetectorTembra, SourceWithoutDisparityFailsWithTheNodesError)
{
    // The format is the same as in the other tests, so the absent disparity is what sets this
    // Source apart.
    Tembra::ImageBuffer colour = Tembra::ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue"});
    for (char const* view : {"left", "right"}) {
        Tembra::WriteImageFile((folder->path() / (std::string("colour_") + view + ".0001.exr")).string(), colour);
    }
    CommandResult const result = render("colour_%V.####.exr", "", "nothing", "all");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Input Source missing disparity. Please add an upstream B_DisparityGenerator node."),
              std::string::npos)
        << result.output;
    // The failed render must not leave an image behind that could be taken for a result.
    EXPECT_FALSE(fs::exists(folder->path() / "nothing_left.0001.exr"));
}

// A simulated GPU that renders, and one whose launches fail (the node reruns on the CPU with its warning),
// write the CPU's pixels.
TEST_F(OcclusionDetectorTembra, SimulatedGpusGiveTheCpuPixels)
{
    // The helper picks the output name and the environment, and the lambda fixes everything else,
    // so its renders differ in nothing but these two. Writing all channels also compares the ones
    // passed through.
    ExpectSimulatedGpusGiveTheCpuPixels(
        *folder,
        [&](std::string const& out, std::string const& environment) {
            return render("pair_%V.####.exr", "", out, "all", environment);
        },
        {"left", "right"}, 0.0f);
}

} // namespace
