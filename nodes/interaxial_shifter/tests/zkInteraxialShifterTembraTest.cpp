// B_InteraxialShifter run by the real `tembra` command on the example stereo pair written by the real
// `make_example_pair`, behind B_OcclusionDetector as a user chains them: left position 0 and right position 1
// give back the source views, position 0.5 the view from half way between the cameras; the errors of a Source
// without occlusion, without disparity and without its right view; simulated GPUs (a failing one giving the CPU's pixels).

#include "zkTembraCommand.h"
#include "zkViewFromPosition.h"

#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using TembraTesting::CommandResult;
using TembraTesting::ExamplePairFolder;
using TembraTesting::ExpectSimulatedGpusGiveTheCpuPixels;

// A width whose layer disparities (4, 12 and 24 pixels) are even: the view from half way lies on whole pixels.
constexpr int kWidth = 400;
constexpr int kHeight = 200;

class InteraxialShifterTembra : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<ExamplePairFolder>("interaxial", kWidth, kHeight);
        // Colour and disparity without the occlusion channel (the pair's files carry the exact one), and colour
        // and occlusion without disparity.
        Tembra::ImageBuffer const plain =
            Tembra::ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue", "disparityL.x",
                                                        "disparityL.y", "disparityR.x", "disparityR.y"});
        Tembra::ImageBuffer const occluded =
            Tembra::ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue", "mask_occlusion.alpha"});
        for (std::string const view : {"left", "right"}) {
            Tembra::WriteImageFile((folder->path() / ("plain_" + view + ".exr")).string(), plain);
            Tembra::WriteImageFile((folder->path() / ("occluded_" + view + ".exr")).string(), occluded);
        }
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override { ASSERT_TRUE(folder->pairMade()); }

    // Renders Read (input) -> source (JSON of the nodes, the last named "Source") -> B_InteraxialShifter (knobs) -> Write.
    CommandResult render(std::string const& source, std::string const& knobs, std::string const& out,
                         std::string const& environment = "", std::string const& input = "pair_%V.####.exr")
    {
        return folder->renderChain(input, source, "B_InteraxialShifter4_0", knobs, out, environment);
    }

    CommandResult renderDetected(std::string const& knobs, std::string const& out, std::string const& environment = "")
    {
        return render(R"({"class": "B_OcclusionDetector4_0", "name": "Source", "inputs": ["In"], "knobs": {}})",
                      knobs, out, environment);
    }

    // Mean colour error of a written view against the view from position p.
    static double ErrorAt(Tembra::ImageBuffer const& picture, double p)
    {
        static Tembra::Examples::StereoImages const pair = {folder->read("pair", "left"),
                                                            folder->read("pair", "right")};
        int invalid = 0;
        double const error = ShifterTesting::MeanErrorAt(
            pair,
            [&](int x, int y, int c) {
                return picture.pixel(x, y)[picture.channelIndex(c == 0 ? "rgba.red" : c == 1 ? "rgba.green"
                                                                                              : "rgba.blue")];
            },
            p, &invalid);
        return invalid == 0 ? error : 1.0;
    }

    static inline std::unique_ptr<ExamplePairFolder> folder;
};

TEST_F(InteraxialShifterTembra, BuildsTheViewsAtTheirPositions)
{
    struct Case {
        char const* out;
        char const* knobs;
        double left, right; // the positions
        double tolerance;
    } const cases[] = {{"ends", R"("leftPosition": 0, "rightPosition": 1)", 0.0, 1.0, 1e-4},
                       {"middle", R"("leftPosition": 0.5, "rightPosition": 0.5)", 0.5, 0.5, 0.002}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.out);
        CommandResult const result = renderDetected(c.knobs, c.out);
        ASSERT_EQ(result.status, 0) << result.output;
        double const left = ErrorAt(folder->read(c.out, "left"), c.left);
        double const right = ErrorAt(folder->read(c.out, "right"), c.right);
        EXPECT_LT(left, c.tolerance);
        EXPECT_LT(right, c.tolerance);
        RecordProperty(std::string("error_left_") + c.out, std::to_string(left));
        RecordProperty(std::string("error_right_") + c.out, std::to_string(right));
    }
    // Half way differs from both source views.
    EXPECT_GT(ErrorAt(folder->read("middle", "left"), 0.0), 5.0 * ErrorAt(folder->read("middle", "left"), 0.5));
    EXPECT_GT(ErrorAt(folder->read("middle", "left"), 1.0), 5.0 * ErrorAt(folder->read("middle", "left"), 0.5));
}

TEST_F(InteraxialShifterTembra, SourcesWithoutOcclusionOrDisparityFailWithTheNodesError)
{
    struct Case {
        char const* name;
        char const* input;
        char const* source;
        char const* error;
    } const cases[] = {
        {"no_occlusion", "plain_%V.exr", R"({"class": "JoinViews", "name": "Source", "inputs": ["In", "In"]})",
         "Input Source missing occlusion. Please add an upstream B_OcclusionDetector node."},
        {"no_disparity", "occluded_%V.exr", R"({"class": "JoinViews", "name": "Source", "inputs": ["In", "In"]})",
         "Input Source missing disparity. Please add an upstream B_DisparityGenerator node."},
        {"no_right_view", "pair_%V.####.exr", R"({"class": "JoinViews", "name": "Source", "inputs": ["In"]})",
         "Input Source missing views. Please provide left and right views."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult const result = render(c.source, "", c.name, "", c.input);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(c.error), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(folder->path() / (std::string(c.name) + "_left.0001.exr")));
    }
}

// A patch of damaged colour (NaN, infinities) in both source views stays damaged in the built views, each
// source's patch where its pixels land (moved by its share of the disparity), and spreads no further.
TEST_F(InteraxialShifterTembra, DamagedSourceColourStaysWhereItsPixelsLand)
{
    constexpr int kPatchX = 30, kPatchY = 30, kPatch = 3;  // on the background layer
    Tembra::ImageBuffer const left = folder->read("pair", "left");
    int const disparity = static_cast<int>(std::lround(std::fabs(
        left.pixel(kPatchX, kPatchY)[left.channelIndex("disparityL.x")])));
    for (float const damage : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(damage);
        for (char const* view : {"left", "right"}) {
            Tembra::ImageBuffer damaged = folder->read("pair", view);
            for (char const* channel : {"rgba.red", "rgba.green", "rgba.blue"}) {
                for (int y = kPatchY; y < kPatchY + kPatch; ++y) {
                    for (int x = kPatchX; x < kPatchX + kPatch; ++x) {
                        damaged.pixel(x, y)[damaged.channelIndex(channel)] = damage;
                    }
                }
            }
            Tembra::WriteImageFile((folder->path() / ("damaged_" + std::string(view) + ".0001.exr")).string(),
                                   damaged);
        }
        CommandResult const result =
            render(R"({"class": "B_OcclusionDetector4_0", "name": "Source", "inputs": ["In"], "knobs": {}})", "",
                   "damaged_out", "", "damaged_%V.####.exr");
        ASSERT_EQ(result.status, 0) << result.output;
        for (char const* view : {"left", "right"}) {
            Tembra::ImageBuffer const out = folder->read("damaged_out", view);
            int damagedPixels = 0;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    if (std::isfinite(out.pixel(x, y)[out.channelIndex("rgba.red")])) {
                        continue;
                    }
                    ++damagedPixels;
                    EXPECT_TRUE(y >= kPatchY - 1 && y <= kPatchY + kPatch && x >= kPatchX - disparity - 1 &&
                                x <= kPatchX + kPatch + disparity)
                        << view << " pixel " << x << ", " << y;
                }
            }
            // Two sources' patches, each over at most one more row and column than it has.
            EXPECT_LE(damagedPixels, 2 * (kPatch + 1) * (kPatch + 1)) << view;
            RecordProperty(std::string("damaged_") + view, damagedPixels);
        }
    }
}

// A simulated GPU that renders, and one whose launches fail (the node reruns on the CPU with its warning),
// write the CPU's pixels.
TEST_F(InteraxialShifterTembra, SimulatedGpusGiveTheCpuPixels)
{
    ExpectSimulatedGpusGiveTheCpuPixels(
        *folder,
        [&](std::string const& out, std::string const& environment) { return renderDetected("", out, environment); },
        {"left", "right"}, 1e-6f);
}

} // namespace
