// B_NewView run by the real `tembra` command on the example stereo pair written by the real
// `make_example_pair`, behind B_OcclusionDetector as a user chains them: each view rebuilt from the other
// against the true view (away from the occlusions and, over the occlusions, filled without holes), the errors
// of a Source without disparity and without a view, and simulated GPUs (a failing one giving the CPU's pixels).

#include "zkTembraCommand.h"

#include "Tembra/ImageFile.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The example pair of frame 1 in a fresh temporary folder (removed at the end), and scripts run on it.
class NewViewTembra : public testing::Test {
protected:
    static void SetUpTestSuite() { folder = std::make_unique<ExamplePairFolder>("new_view", kWidth, kHeight); }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override { ASSERT_TRUE(folder->pairMade()); }

    // Renders Read (input) -> source (JSON of the nodes, the last named "Source") -> B_NewView (knobs) -> Write.
    CommandResult render(std::string const& input, std::string const& source, std::string const& knobs,
                         std::string const& out, std::string const& environment = "")
    {
        return folder->renderChain(input, source, "B_NewView4_0", knobs, out, environment);
    }

    CommandResult renderDetected(std::string const& knobs, std::string const& out, std::string const& environment = "")
    {
        return render("pair_%V.####.exr",
                      R"({"class": "B_OcclusionDetector4_0", "name": "Source", "inputs": ["In"], "knobs": {}})", knobs,
                      out, environment);
    }

    static inline std::unique_ptr<ExamplePairFolder> folder;
};

// Colour errors of a rebuilt view against the pair's true view.
struct Error {
    double interior = 0.0; // mean absolute error 3 pixels or more from any occlusion or disparity edge
    double occluded = 0.0; // mean absolute error over the occluded pixels
    int invalid = 0;       // NaN or infinite samples
};

Error ErrorOf(Tembra::ImageBuffer const& rebuilt, Tembra::ImageBuffer const& truth, char const* disparity)
{
    int const mask = truth.channelIndex("mask_occlusion.alpha");
    int const d = truth.channelIndex(disparity);
    auto const nearEdge = [&](int x, int y) {
        for (int j = -3; j <= 3; ++j)
            for (int i = -3; i <= 3; ++i) {
                int const u = std::clamp(x + i, 0, kWidth - 1), v = std::clamp(y + j, 0, kHeight - 1);
                if (truth.pixel(u, v)[mask] > 0.5f || truth.pixel(u, v)[d] != truth.pixel(x, y)[d])
                    return true;
            }
        return false;
    };
    Error error;
    double interior = 0.0, occluded = 0.0;
    int interiorCount = 0, occludedCount = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double e = 0.0;
            for (char const* channel : {"rgba.red", "rgba.green", "rgba.blue"}) {
                float const v = rebuilt.pixel(x, y)[rebuilt.channelIndex(channel)];
                error.invalid += !std::isfinite(v);
                e += std::fabs(v - truth.pixel(x, y)[truth.channelIndex(channel)]) / 3.0;
            }
            if (truth.pixel(x, y)[mask] > 0.5f) {
                occluded += e;
                ++occludedCount;
            } else if (!nearEdge(x, y)) {
                interior += e;
                ++interiorCount;
            }
        }
    error.interior = interior / std::max(interiorCount, 1);
    error.occluded = occluded / std::max(occludedCount, 1);
    return error;
}

struct ViewCase {
    char const* knobs;
    char const* view;
    char const* disparity;
};

TEST_F(NewViewTembra, RebuildsEachViewFromTheOtherAndFillsItsOcclusions)
{
    ViewCase const cases[] = {{R"("viewRebuilt": "Left from Right")", "left", "disparityR.x"},
                              {R"("viewRebuilt": "Right from Left")", "right", "disparityL.x"}};
    for (ViewCase const& c : cases) {
        SCOPED_TRACE(c.view);
        std::string const out = std::string("rebuilt_") + c.view;
        CommandResult const result = renderDetected(c.knobs, out);
        ASSERT_EQ(result.status, 0) << result.output;
        Error const error = ErrorOf(folder->read(out, c.view), folder->read("pair", c.view), c.disparity);
        EXPECT_EQ(error.invalid, 0);
        EXPECT_LT(error.interior, 0.002);
        // Defaults: the edge correction re-renders the occlusions along the nearest layer's vectors, which picks
        // the far background where the disc's crescent hides the mid plane's edge in the right view.
        EXPECT_LT(error.occluded, 0.08);
        RecordProperty(std::string("interior_error_") + c.view, std::to_string(error.interior));
        RecordProperty(std::string("occluded_error_") + c.view, std::to_string(error.occluded));
    }
}

struct FailureCase {
    char const* name;
    char const* input;
    char const* source;
    char const* error;
};

TEST_F(NewViewTembra, SourcesWithoutDisparityOrAViewFailWithTheNodesError)
{
    Tembra::ImageBuffer const colour =
        Tembra::ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue", "mask_occlusion.alpha"});
    for (char const* view : {"left", "right"}) {
        Tembra::WriteImageFile((folder->path() / (std::string("colour_") + view + ".0001.exr")).string(), colour);
    }
    FailureCase const cases[] = {
        {"no_disparity", "colour_%V.####.exr", R"({"class": "JoinViews", "name": "Source", "inputs": ["In", "In"]})",
         "Input Source missing disparity. Please add an upstream B_DisparityGenerator node."},
        {"no_right_view", "pair_%V.####.exr", R"({"class": "JoinViews", "name": "Source", "inputs": ["In"]})",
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
TEST_F(NewViewTembra, SimulatedGpusGiveTheCpuPixels)
{
    ExpectSimulatedGpusGiveTheCpuPixels(
        *folder,
        [&](std::string const& out, std::string const& environment) { return renderDetected("", out, environment); },
        {"left", "right"}, 1e-6f);
}

} // namespace
