// B_NewView loaded from its plug-in file and rendered through the host on the example stereo pair, whose true
// views, disparity and occlusion are exact: each view rebuilt from the other against the true view, the fills
// of the occlusions, the pass-through of the other view, the clean plate, the error texts, requests, knobs and
// help, and simulated GPUs (working and failing) giving the CPU's pixels while the Source's planes stay as
// they were.

#include "zkNodeTesting.h"
#include "zkOcclusionDetectorTestNodes.h"

#include "Tembra/ExamplePair.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/Request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using OcclusionTesting::PairNode;
using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;

// The fixture creates the node by this name and the registration test compares the node's own
// Class() with it, so a change of class version needs an edit only here.
char const* const kNodeClass = "B_NewView4_0";
// Truth, the graph format and the rendered planes share this size, which lets the pixel loops use
// one (x, y) for both the rebuilt image and the true one.
constexpr int kWidth = 160;
constexpr int kHeight = 90;
// A complete Source: colour, both disparity fields and the occlusion mask. The error cases replace
// this list with shorter ones to trip one check at a time.
char const* const kAllPairChannels = "rgba disparityL.x disparityL.y disparityR.x disparityR.y mask_occlusion.alpha";

// The static pair is built on the first call and kept until the program ends, so the returned
// reference stays valid and later tests don't pay for it again. View 1 gives the left image; any
// other number gives the right one.
Tembra::ImageBuffer const& Truth(int view)
{
    static Tembra::Examples::StereoImages const pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1);
    return view == 1 ? pair.left : pair.right;
}

// Colour errors of a rebuilt view against the true view.
struct Error {
    double visibleMean = 0.0;   // mean absolute error over the pixels the other view shows, 3 pixels from
                                // any occlusion or disparity edge
    double occludedMean = 0.0;  // over the occluded pixels
    int invalid = 0;            // NaN or infinite samples anywhere
};

// Each pixel falls in one of three groups: occluded, interior, or too near an edge to be judged.
// The last group enters neither mean, but its samples still count towards `invalid`.
Error ErrorOf(ImagePlane const& plane, int view)
{
    Tembra::ImageBuffer const& truth = Truth(view);
    int const mask = truth.channelIndex("mask_occlusion.alpha");
    // The left image is checked for edges with disparityR and the right one with disparityL, the
    // field that belongs to the view being rebuilt.
    int const dx = truth.channelIndex(view == 1 ? "disparityR.x" : "disparityL.x");
    // Looks through the 7x7 window around a pixel. The exact comparison of disparities works
    // because the pair's values are computed, not estimated; any change of value inside the
    // window, however small, excludes the pixel.
    auto const nearEdge = [&](int x, int y) {
        for (int j = -3; j <= 3; ++j)
            for (int i = -3; i <= 3; ++i) {
                // Clamping repeats the border pixels, so the window never reads outside the image:
                // at x = 1, i = -3 gives -2, read as column 0; at x = 159, i = 3 gives 162, read
                // as column 159.
                int const u = std::clamp(x + i, 0, kWidth - 1), v = std::clamp(y + j, 0, kHeight - 1);
                if (truth.pixel(u, v)[mask] > 0.5f || truth.pixel(u, v)[dx] != truth.pixel(x, y)[dx])
                    return true;
            }
        return false;
    };
    Error error;
    double visible = 0.0, occluded = 0.0;
    int visibleCount = 0, occludedCount = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double e = 0.0;
            // Plane channels 0, 1 and 2 are taken as red, green and blue, so a caller's plane must
            // hold the colours first and in that order. Alpha is left out of the error.
            for (int c = 0; c < 3; ++c) {
                float const v = plane.at(x, y, c);
                // A true comparison adds 1. Counting here, before the pixel is sorted into a
                // group, also catches bad samples beside edges, which the means would not show.
                error.invalid += !std::isfinite(v);
                e += std::fabs(v - truth.pixel(x, y)[truth.channelIndex(c == 0 ? "rgba.red" : c == 1 ? "rgba.green"
                                                                                                  : "rgba.blue")]);
            }
            // The mask is tested before nearEdge, since an occluded pixel lies in its own window
            // and would otherwise be dropped as an edge. Differences of 0.03, 0 and 0.06 make e =
            // 0.09 and add 0.03 to the sum.
            if (truth.pixel(x, y)[mask] > 0.5f) {
                occluded += e / 3.0;
                ++occludedCount;
            } else if (!nearEdge(x, y)) {
                visible += e / 3.0;
                ++visibleCount;
            }
        }
    // The lower bound of 1 avoids dividing by zero. A group without pixels therefore reports an
    // error of 0, which passes an upper limit without having tested anything.
    error.visibleMean = visible / std::max(visibleCount, 1);
    error.occludedMean = occluded / std::max(occludedCount, 1);
    return error;
}

// Builds a fresh graph for each test: Pair feeds input 0 of Rebuild, and Plate exists but is not
// connected. Tests start from this working state with default knobs and change only what they
// examine.
class NewView : public NodeTesting::GraphTest {
public:
    // The parameterised fixtures below inherit this function, so it runs once for each of their
    // suites too, on the one shared plugin object.
    static void SetUpTestSuite() { plugin.load(); }

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so tests don't go on to use a
        // node whose class was never registered.
        ASSERT_TRUE(plugin.loaded());
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        graph.addNode(PairNode::kClassName, "Pair");
        graph.addNode(PairNode::kClassName, "Plate");
        graph.addNode(kNodeClass, "Rebuild");
        graph.setInput("Rebuild", 0, "Pair");
        set("Pair", "channels", kAllPairChannels);
    }

    // Hands back the result unchecked, so that the error tests can inspect a failed render; rgba()
    // is the variant for renders that must succeed.
    Qv::Image::RenderResult render(ImagePlane& plane, int view)
    {
        return graph.render("Rebuild", graph.context(1, view), plane);
    }

    // The colour of a view, rendered.
    ImagePlane rgba(int view)
    {
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
        Qv::Image::RenderResult const result = render(plane, view);
        // EXPECT is used because ASSERT can't appear in a function that returns a value. After a
        // failed render the plane is still returned, so further failures may follow this one.
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }

    static inline NodeTesting::SuitePlugin plugin{"B_NewView"};
};

TEST_F(NewView, RegistersItsClassInputsKnobsAndHelp)
{
    Qv::Image::Op* const node = graph.node("Rebuild");
    EXPECT_STREQ(node->Class(), kNodeClass);
    EXPECT_STREQ(node->displayName(), "B_NewView");
    EXPECT_EQ(node->minimum_inputs(), 2);
    EXPECT_EQ(node->maximum_inputs(), 2);
    EXPECT_EQ(node->split_input(0), 3);
    EXPECT_EQ(node->split_input(1), 3);
    char buffer[256];
    EXPECT_STREQ(node->input_label(0, buffer), "Source");
    EXPECT_STREQ(node->input_label(1, buffer), "CleanPlate");
    for (char const* knob : {"useGPUIfAvailable", "binoqPlugin", "viewPair"})
        EXPECT_NE(node->knob(knob), nullptr) << knob;
    // Expected state of each knob before anything sets it. Enumeration values carry their quotes,
    // as toText() writes them, and `flags` holds the expected bits as one mask.
    struct KnobCase {
        char const* name;
        char const* label;
        char const* value;
        std::uint64_t flags;
        char const* tooltipStart;
    } const knobs[] = {
        {"viewRebuilt", "View to Build", "\"Left from Right\"", 1ull << 31, "Which view is generated by the plugin."},
        {"passThroughOtherView", "Pass through other view", "true", 1ull << 31, "If enabled, the view that is not "},
        {"outputOcclusionsToAlpha", "Output occlusions to alpha", "false", 1ull << 39, "Output occlusions to alpha. "},
        {"occlusionCorrection", "Correction", "\"Use original\"", 1ull << 31, "Set the method to fill occluded areas. "},
        {"outputEdgesToAlpha", "Output edges to alpha", "false", 1ull << 39, "Output edges to alpha. Edges at depth "},
        {"edgeCorrection", "Correction", "\"Match original\"", 0, "Set the method to correct image edges at depth "},
        {"adjustEdges", "Adjust Edges", "0", (1ull << 4) | (1ull << 1), "Adjust the extent of the region where "},
    };
    for (KnobCase const& k : knobs) {
        Qv::Image::Knob const* const knob = node->knob(k.name);
        // Fatal, because the lines below dereference the knob.
        ASSERT_NE(knob, nullptr) << k.name;
        EXPECT_EQ(knob->label(), k.label) << k.name;
        EXPECT_EQ(knob->toText(), k.value) << k.name;
        // Checks these four bits both ways, set and clear; other bits are not looked at. For
        // adjustEdges the mask is 2 + 16 = 18, so bits 1 and 4 must be set and bits 31 and 39
        // clear.
        for (int bit : {1, 4, 31, 39})
            EXPECT_EQ(knob->hasFlag(std::uint64_t{1} << bit), (k.flags >> bit & 1) != 0) << k.name << " bit " << bit;
        // rfind with position 0 can match only at the start, which makes this a prefix test: the
        // rest of the tooltip may change freely.
        EXPECT_EQ(knob->tooltip().rfind(k.tooltipStart, 0), 0u) << k.name;
    }
    EXPECT_EQ(node->knob("adjustEdges")->rangeMin(), -20.0);
    EXPECT_EQ(node->knob("adjustEdges")->rangeMax(), 20.0);
    // The sentence is searched for inside the help, so text may surround it, but its own
    // characters must match exactly, including the double space after "set".
    EXPECT_NE(std::string(node->node_help())
                  .find("B_NewView rebuilds one view by warping pixels from the other view using disparity vectors. "
                        "This can be used to recreate a correction in a specified view by copying from the other or "
                        "to match focus or colour by rebuilding with the appearance of the other view. The "
                        "CleanPlate input can be used to fill occluded areas. For fastest performance (but lower "
                        "quality) you can set  the correction of both Occlusions and Edges to 'None'."),
              std::string::npos);
}

TEST_F(NewView, AdjustEdgesIsDisabledWhileTheEdgeCorrectionIsNone)
{
    Qv::Image::Knob const* const adjust = graph.node("Rebuild")->knob("adjustEdges");
    set("Rebuild", "edgeCorrection", "None");
    // No render happens between setting the knob and this check, so the node has to update the
    // flag in response to the knob change itself.
    EXPECT_TRUE(adjust->hasFlag(Qv::Image::KNOB_DISABLED));
    set("Rebuild", "edgeCorrection", "Match foreground");
    EXPECT_FALSE(adjust->hasFlag(Qv::Image::KNOB_DISABLED));
}

// `view` must be the one that `viewRebuilt` builds. With pass-through on by default, the other
// view is the Source's own picture, which has no error and would pass every limit without testing
// the rebuild.
struct RebuildCase {
    char const* name;
    char const* viewRebuilt;
    int view; // the view rebuilt (host view number)
    char const* fill;
    char const* correction;
    double visibleTolerance;
    double occludedTolerance; // of the occluded pixels' mean error
};

class NewViewRebuilds : public NewView, public testing::WithParamInterface<RebuildCase> {};

// Away from occlusions and depth edges the rebuilt view is the true view (the disparity is exact and whole);
// the occluded pixels are filled, with the original's own colours when the fill uses the original.
TEST_P(NewViewRebuilds, MatchesTheTrueViewAndFillsTheOcclusions)
{
    RebuildCase const& c = GetParam();
    set("Rebuild", "viewRebuilt", c.viewRebuilt);
    set("Rebuild", "occlusionCorrection", c.fill);
    set("Rebuild", "edgeCorrection", c.correction);
    // The other knobs keep their defaults, so a case is fully described by these three settings
    // and the view.
    Error const error = ErrorOf(rgba(c.view), c.view);
    EXPECT_EQ(error.invalid, 0);
    EXPECT_LT(error.visibleMean, c.visibleTolerance);
    EXPECT_LT(error.occludedMean, c.occludedTolerance);
}

// Without corrections the visible limit is 1e-5, as exact disparity leaves almost no error; with
// them it is 0.005. The plain warps get a loose 1.0 on the occlusions because they don't repair
// them.
INSTANTIATE_TEST_SUITE_P(
    Views, NewViewRebuilds,
    testing::Values(RebuildCase{"LeftPlainWarp", "Left from Right", 1, "None", "None", 1e-5, 1.0},
                    RebuildCase{"RightPlainWarp", "Right from Left", 2, "None", "None", 1e-5, 1.0},
                    RebuildCase{"LeftDefaults", "Left from Right", 1, "Use original", "Match original", 0.005, 0.08},
                    RebuildCase{"RightDefaults", "Right from Left", 2, "Use original", "Match original", 0.005, 0.08},
                    RebuildCase{"LeftExpandForeground", "Left from Right", 1, "Expand foreground", "Match foreground",
                                0.005, 0.25}),
    [](auto const& info) { return std::string(info.param.name); });

// The plain warp leaves the block's colours in the occluded band; the fill from the original removes them.
TEST_F(NewView, FillingFromTheOriginalBeatsThePlainWarpOnTheOcclusions)
{
    set("Rebuild", "edgeCorrection", "None");
    set("Rebuild", "occlusionCorrection", "None");
    // The edge correction is off for both renders, so the fill method is the only difference
    // between the two errors.
    Error const plain = ErrorOf(rgba(1), 1);
    set("Rebuild", "occlusionCorrection", "Use original");
    Error const filled = ErrorOf(rgba(1), 1);
    // Makes sure the plain warp leaves something to repair. The next check then asks for a cut of
    // at least 70%: a plain error of 0.06 needs a filled one below 0.018.
    EXPECT_GT(plain.occludedMean, 0.05);
    EXPECT_LT(filled.occludedMean, 0.3 * plain.occludedMean);
}

TEST_F(NewView, TheCleanPlateFillsTheOcclusions)
{
    set("Rebuild", "occlusionCorrection", "Use CleanPlate");
    set("Rebuild", "edgeCorrection", "None");
    graph.setInput("Rebuild", 1, "Plate"); // the true views: a perfect plate
    Error const withPlate = ErrorOf(rgba(1), 1);
    set("Plate", "channels", "rgb");
    // The plate now has no alpha. Colour alone must be enough for the fill.
    Error const rgbOnly = ErrorOf(rgba(1), 1);
    set("Rebuild", "occlusionCorrection", "None");
    // The plate is still connected here, so this also gives the error when a plate is present but
    // the fill doesn't use it.
    Error const none = ErrorOf(rgba(1), 1);
    EXPECT_LT(withPlate.occludedMean, 0.3 * none.occludedMean);
    // Exact equality is intended: both renders should do the same arithmetic on the same colours,
    // so an alpha channel in the plate must not influence the result.
    EXPECT_EQ(rgbOnly.occludedMean, withPlate.occludedMean);
}

// `view` and `truthView` differ when pass-through is off: rendering view 2 with "Left from Right"
// then shows the rebuilt left picture, so it is compared with true view 1.
struct PassCase {
    char const* name;
    char const* viewRebuilt;
    bool passThrough;
    int view;        // rendered
    int truthView;   // the true view the render shows
    bool rebuilt;    // made by the node, or the Source's own picture
};

class NewViewPassThrough : public NewView, public testing::WithParamInterface<PassCase> {};

TEST_P(NewViewPassThrough, ShowsTheSourceOrTheRebuiltView)
{
    PassCase const& c = GetParam();
    set("Rebuild", "viewRebuilt", c.viewRebuilt);
    set("Rebuild", "passThroughOtherView", c.passThrough ? "true" : "false");
    ImagePlane const plane = rgba(c.view);
    Tembra::ImageBuffer const& truth = Truth(c.truthView);
    int const mask = truth.channelIndex("mask_occlusion.alpha");
    int same = 0, occludedDiffer = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Compares alpha and red exactly, with no tolerance, because a passed-through picture
            // should be a plain copy.
            bool const equal = plane.at(x, y, 3) == truth.pixel(x, y)[truth.channelIndex("rgba.alpha")] &&
                               plane.at(x, y, 0) == truth.pixel(x, y)[truth.channelIndex("rgba.red")];
            same += equal;
            occludedDiffer += !equal && truth.pixel(x, y)[mask] > 0.5f;
        }
    // One differing occluded pixel is enough to show that the node made the picture; how good it
    // is gets measured in NewViewRebuilds. A passed-through view must match at all 160 x 90 =
    // 14400 pixels.
    if (c.rebuilt) {
        EXPECT_GT(occludedDiffer, 0); // the alpha is 0 on the occlusions of a rebuilt view
    } else {
        EXPECT_EQ(same, kWidth * kHeight);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, NewViewPassThrough,
    testing::Values(PassCase{"OtherViewPassesThrough", "Left from Right", true, 2, 2, false},
                    PassCase{"RebuiltViewIsRebuilt", "Left from Right", true, 1, 1, true},
                    PassCase{"RightOtherViewPassesThrough", "Right from Left", true, 1, 1, false},
                    PassCase{"BothViewsShowTheRebuiltView", "Left from Right", false, 2, 1, true}),
    [](auto const& info) { return std::string(info.param.name); });

// `setUp` receives the running test after the fixture has built its working graph, and breaks one
// thing in it.
struct ErrorCase {
    char const* name;
    std::function<void(NewView&)> setUp;
    char const* error;
};

class NewViewErrors : public NewView, public testing::WithParamInterface<ErrorCase> {};

TEST_P(NewViewErrors, EndTheRenderWithTheNodesError)
{
    GetParam().setUp(*this);
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    // Uses render() rather than rgba(), which would report the expected failure as a test failure.
    // View 1 is the one the default knobs rebuild.
    Qv::Image::RenderResult const result = render(plane, 1);
    EXPECT_FALSE(result.ok);
    // The whole text must match, so a prefix or suffix added to the message fails the test.
    EXPECT_EQ(result.error, GetParam().error);
}

// One view's disparity alone gives the same error as none at all. NoCleanPlate needs only the
// knob, since the fixture leaves input 1 unconnected.
INSTANTIATE_TEST_SUITE_P(
    Errors, NewViewErrors,
    testing::Values(
        ErrorCase{"NoDisparity",
                  [](NewView& t) { t.set("Pair", "channels", "rgba mask_occlusion.alpha"); },
                  "Input Source missing disparity. Please add an upstream B_DisparityGenerator node."},
        ErrorCase{"OneViewsDisparity",
                  [](NewView& t) { t.set("Pair", "channels", "rgba disparityL.x disparityL.y mask_occlusion.alpha"); },
                  "Input Source missing disparity. Please add an upstream B_DisparityGenerator node."},
        ErrorCase{"NoOcclusion",
                  [](NewView& t) {
                      // Both disparity fields stay, so that the missing mask is the only reason to
                      // fail.
                      t.set("Pair", "channels", "rgba disparityL.x disparityL.y disparityR.x disparityR.y");
                  },
                  "Input Source missing occlusion. Please add an upstream B_OcclusionDetector node."},
        ErrorCase{"NoColour",
                  [](NewView& t) {
                      t.set("Pair", "channels", "disparityL.x disparityL.y disparityR.x disparityR.y "
                                                "mask_occlusion.alpha");
                  },
                  "Input Source missing rgb"},
        ErrorCase{"NoCleanPlate", [](NewView& t) { t.set("Rebuild", "occlusionCorrection", "Use CleanPlate"); },
                  "Input CleanPlate missing rgb"},
        ErrorCase{"CleanPlateWithoutColour",
                  [](NewView& t) {
                      // Here the plate is connected but has no colour, and the message is the same
                      // as for an absent plate.
                      t.set("Rebuild", "occlusionCorrection", "Use CleanPlate");
                      t.set("Plate", "channels", "mask_occlusion.alpha");
                      t.graph.setInput("Rebuild", 1, "Plate");
                  },
                  "Input CleanPlate missing rgb"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(NewView, AsksForItsInputsOnlyForColour)
{
    Qv::Image::Iop const* const node = graph.node("Rebuild")->iop();
    ASSERT_NE(node, nullptr);
    Qv::Image::RequestOutput without;
    // A disparity channel passes through the node, so asking for it must not make the node request
    // its inputs.
    node->getRequests(Box(0, 0, 10, 10), ChannelSet(Qv::Image::Chan_DisparityL_X), 1, without);
    EXPECT_TRUE(without.requests().empty());
    Qv::Image::RequestOutput with;
    node->getRequests(Box(2, 3, 10, 10), ChannelSet(Qv::Image::Chan_Alpha), 2, with);
    // Fatal, as the checks below index the list. Alpha alone is asked for, yet the first request
    // covers all of rgba.
    ASSERT_EQ(with.requests().size(), 4u);
    EXPECT_EQ(with.requests()[0].channels, ChannelSet::rgba());
    EXPECT_EQ(with.requests()[2].channels.size(), 4u);
    EXPECT_EQ(with.requests()[3].channels.size(), 1u);
    // The caller's box and count must be handed on unchanged; both are checked on the first
    // request.
    EXPECT_EQ(with.requests()[0].box, Box(2, 3, 10, 10));
    EXPECT_EQ(with.requests()[0].count, 2);
}

using GpuCase = NodeTesting::GpuFaultCase;

// Renders the same graph twice, with the GPU switch off and on, and compares the planes.
class NewViewOnGpu : public NewView, public testing::WithParamInterface<GpuCase> {
protected:
    // The rebuilt view and the disparity in one plane: the disparity passes through from the Source's plane,
    // which the node fetched, so it shows any write into it.
    ImagePlane renderWithGpuSwitch(bool useGpu)
    {
        set("Rebuild", "useGPUIfAvailable", useGpu ? "true" : "false");
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false,
                         ChannelSet::rgba() + ChannelSet{Qv::Image::Chan_DisparityR_X, Qv::Image::Chan_DisparityR_Y});
        Qv::Image::RenderResult const result = render(plane, 1);
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }
};

TEST_P(NewViewOnGpu, GivesTheCpuPixelsAndLeavesTheSourceAsItWas)
{
    // Has to outlive both renders. The CPU render also runs with the simulated GPU present, so the
    // knob alone decides which path is taken.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    ImagePlane const onCpu = renderWithGpuSwitch(false);
    // Capture starts after the CPU render, so the text compared below comes from the GPU render
    // alone. GetCapturedStdout() also ends the capture.
    testing::internal::CaptureStdout();
    ImagePlane const onGpu = renderWithGpuSwitch(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().warning);
    NodeTesting::ExpectPlanesNear(onGpu, onCpu, 1e-6f);
    // Agreement between the two planes would also hold if both were equally wrong, so the GPU
    // result is measured against the true view as well.
    EXPECT_LT(ErrorOf(onGpu, 1).visibleMean, 0.005);
}

// A failure midway matters because some work has already run when the node switches, and leftovers
// of it must not reach the CPU result. Running out of memory has its own warning text.
INSTANTIATE_TEST_SUITE_P(
    Faults, NewViewOnGpu,
    testing::Values(GpuCase{"NoFault", "", ""},
                    GpuCase{"EveryLaunchFails", "launch-fail", "Warning: switching to CPU.\n"},
                    GpuCase{"LaunchFailsMidway", "launch-fail-after=40", "Warning: switching to CPU.\n"},
                    GpuCase{"MemoryRunsOut", "alloc-fail-after=6",
                            "Warning: not enough memory on GPU, switching to CPU.\n"}),
    NodeTesting::CaseName());

} // namespace
