// B_ColourMatcher run by the real `tembra` command on the example stereo pair written by the real
// `make_example_pair`, with a known colour cast (gain and lift per channel) written into the left view's file,
// behind B_OcclusionDetector as a user chains them: the cast removed for the left view in both modes and the
// right view passed through, the error of a Source without occlusion, and simulated GPUs (a failing one giving
// the CPU's pixels).

#include "zkTembraCommand.h"

#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using TembraTesting::CommandResult;
using TembraTesting::ExamplePairFolder;
using TembraTesting::ExpectSimulatedGpusGiveTheCpuPixels;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
float const kGain[] = {1.25f, 0.85f, 1.1f};
float const kLift[] = {0.04f, -0.03f, 0.06f};

// The example pair of frame 1 with the cast left view as cast_left.exr and cast_right.exr (no frame number:
// every frame reads them, so the occlusions of the neighbouring frames exist), in a fresh temporary folder.
class ColourMatcherTembra : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<ExamplePairFolder>("colour_matcher", kWidth, kHeight);
        if (!folder->pairMade())
            return;
        Tembra::ImageBuffer cast = folder->read("pair", "left");
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    float& v = cast.pixel(x, y)[cast.channelIndex(c == 0 ? "rgba.red" : c == 1 ? "rgba.green"
                                                                                               : "rgba.blue")];
                    v = kGain[c] * v + kLift[c];
                }
        Tembra::WriteImageFile((folder->path() / "cast_left.exr").string(), cast);
        fs::copy_file(folder->path() / "pair_right.0001.exr", folder->path() / "cast_right.exr");
        // Colour and disparity without the occlusion channel (the pair's files carry the exact one).
        Tembra::ImageBuffer const plain =
            Tembra::ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue", "disparityL.x",
                                                        "disparityL.y", "disparityR.x", "disparityR.y"});
        for (char const* view : {"left", "right"})
            Tembra::WriteImageFile((folder->path() / (std::string("plain_") + view + ".exr")).string(), plain);
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override { ASSERT_TRUE(folder->pairMade()); }

    // Renders Read (input) -> source (JSON of the nodes, the last named "Source") -> B_ColourMatcher (knobs) -> Write.
    CommandResult render(std::string const& source, std::string const& knobs, std::string const& out,
                         std::string const& environment = "", std::string const& input = "cast_%V.exr")
    {
        return folder->renderChain(input, source, "B_ColourMatcher4_0", knobs, out, environment);
    }

    CommandResult renderDetected(std::string const& knobs, std::string const& out, std::string const& environment = "")
    {
        return render(R"({"class": "B_OcclusionDetector4_0", "name": "Source", "inputs": ["In"], "knobs": {}})",
                      knobs, out, environment);
    }

    static inline std::unique_ptr<ExamplePairFolder> folder;
};

// Mean absolute colour error of a picture against the pair's true view.
double ErrorOf(Tembra::ImageBuffer const& picture, Tembra::ImageBuffer const& truth)
{
    double sum = 0.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (char const* channel : {"rgba.red", "rgba.green", "rgba.blue"}) {
                float const v = picture.pixel(x, y)[picture.channelIndex(channel)];
                sum += std::isfinite(v) ? std::fabs(v - truth.pixel(x, y)[truth.channelIndex(channel)]) : 1.0;
            }
    return sum / (3.0 * kWidth * kHeight);
}

TEST_F(ColourMatcherTembra, RemovesTheCastOfTheLeftViewAndPassesTheRightViewThrough)
{
    Tembra::ImageBuffer const truth = folder->read("pair", "left");
    double const cast = ErrorOf(Tembra::ReadImageFile((folder->path() / "cast_left.exr").string()), truth);
    struct Case {
        char const* out;
        char const* knobs;
        double remaining; // the largest error left, as a fraction of the cast's
    } const cases[] = {{"local", "", 0.1}, {"basic", R"("matchingMode": "Basic")", 0.1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.out);
        CommandResult const result = renderDetected(c.knobs, c.out);
        ASSERT_EQ(result.status, 0) << result.output;
        double const matched = ErrorOf(folder->read(c.out, "left"), truth);
        EXPECT_LT(matched, c.remaining * cast) << "cast " << cast;
        RecordProperty(std::string("matched_error_") + c.out, std::to_string(matched));
        Tembra::ImageBuffer const right = folder->read(c.out, "right");
        Tembra::ImageBuffer const source = folder->read("pair", "right");
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (char const* channel : {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"})
                    ASSERT_EQ(right.pixel(x, y)[right.channelIndex(channel)],
                              source.pixel(x, y)[source.channelIndex(channel)]);
    }
    RecordProperty("cast_error", std::to_string(cast));
}

TEST_F(ColourMatcherTembra, ASourceWithoutOcclusionFailsWithTheNodesError)
{
    CommandResult const result = render(R"({"class": "JoinViews", "name": "Source", "inputs": ["In", "In"]})", "",
                                        "no_occlusion", "", "plain_%V.exr");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Input Source missing occlusion. Please add an upstream B_OcclusionDetector node."),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(folder->path() / "no_occlusion_left.0001.exr"));
}

// A simulated GPU that renders, and one whose launches fail (the node reruns on the CPU with its warning),
// write the CPU's pixels.
TEST_F(ColourMatcherTembra, SimulatedGpusGiveTheCpuPixels)
{
    ExpectSimulatedGpusGiveTheCpuPixels(
        *folder,
        [&](std::string const& out, std::string const& environment) { return renderDetected("", out, environment); },
        {"left"}, 1e-6f);
}

} // namespace
