// B_OcclusionDetector loaded from its plug-in file and rendered through the host on the example stereo pair,
// whose exact occlusion mask is known: the mask found for both views, the dilation, views outside "Views to
// Use", the pass-through of the other channels, the missing-disparity error, requests, knobs and help, and
// the simulated-GPU road with its CPU rerun giving the CPU's pixels.

#include "zkNodeTesting.h"
#include "zkOcclusionDetectorTestNodes.h"

#include "Tembra/ExamplePair.h"

#include "KRP/Diagnostics/LaunchLog.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/Request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using OcclusionTesting::PairNode;
using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;

// Spelled out here, so a change of the registered class name makes these tests fail.
char const* const kNodeClass = "B_OcclusionDetector4_0";
// The node puts this sentence together from the input's label, the missing layer and the
// generator's name; the test holds the finished text.
char const* const kMissingDisparity = "Input Source missing disparity. Please add an upstream B_DisparityGenerator node.";
// Used for the graph's format, the planes and the exact pair in ScoreOf, which must agree for a
// pixel by pixel comparison.
constexpr int kWidth = 160;
constexpr int kHeight = 90;

Qv::Image::Channel OcclusionChannel()
{
    return Qv::Image::getChannel("mask_occlusion.alpha");
}

// Listed again here, not taken from the node's own function, so a channel dropped there is
// noticed.
ChannelSet Disparity()
{
    using namespace Qv::Image;
    return {Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
}

// Marked pixels of a mask against the pair's exact occlusion.
struct Score {
    int occluded = 0; // pixels the pair's mask marks
    int found = 0;    // of those, marked by the node
    int extra = 0;    // marked by the node, not by the pair's mask
};

// Each test gets a graph of two nodes, Pair feeding Detect. The test changes knobs or views,
// renders Detect for one view, and compares the plane with a pair computed afresh by ScoreOf.
class OcclusionDetector : public NodeTesting::GraphTest {
protected:
    static void SetUpTestSuite() { plugin.load(); }

    void SetUp() override
    {
        // The node class comes from the plug-in, so there is no point in building the graph
        // without it.
        ASSERT_TRUE(plugin.loaded());
        // PairNode takes the size of its images from this format when it is validated.
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        graph.addNode(PairNode::kClassName, "Pair");
        graph.addNode(kNodeClass, "Detect");
        graph.setInput("Detect", 0, "Pair");
    }

    // Returns the result unchecked, so the tests of errors can use it as well.
    Qv::Image::RenderResult render(ImagePlane& plane, int view, int frame = 1)
    {
        return graph.render("Detect", graph.context(frame, view), plane);
    }

    // The mask of a view, rendered alone.
    ImagePlane mask(int view)
    {
        // The mask is the plane's only channel, which is why tests can read it at index 0.
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet(OcclusionChannel()));
        Qv::Image::RenderResult const result = render(plane, view);
        // A non-fatal check, because a fatal assertion cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }

    // Compares with the left image for view 1 and with the right one for any other number. The
    // view is a parameter of its own, so a mask can be scored against a view other than the one
    // rendered.
    static Score ScoreOf(ImagePlane const& plane, int view, int frame = 1)
    {
        Tembra::Examples::StereoImages const pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, frame);
        Tembra::ImageBuffer const& truth = view == 1 ? pair.left : pair.right;
        int const c = truth.channelIndex("mask_occlusion.alpha");
        Score score;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float const marked = plane.at(x, y, plane.chanNo(OcclusionChannel()));
                // The mask must be exactly 0 or 1, so the threshold of 0.5 below hides no partial
                // values.
                EXPECT_TRUE(marked == 0.0f || marked == 1.0f) << x << ", " << y;
                bool const occluded = truth.pixel(x, y)[c] > 0.5f;
                score.occluded += occluded;
                score.found += occluded && marked > 0.5f;
                score.extra += !occluded && marked > 0.5f;
            }
        return score;
    }

    // One plug-in object for the whole suite; the file is loaded in SetUpTestSuite, not when this
    // object is constructed.
    static inline NodeTesting::SuitePlugin plugin{"B_OcclusionDetector"};
};

TEST_F(OcclusionDetector, RegistersItsClassKnobsAndHelp)
{
    Qv::Image::Op* const node = graph.node("Detect");
    EXPECT_STREQ(node->Class(), kNodeClass);
    EXPECT_STREQ(node->displayName(), "B_OcclusionDetector");
    EXPECT_EQ(node->minimum_inputs(), 1);
    EXPECT_EQ(node->maximum_inputs(), 1);
    char buffer[64];
    EXPECT_STREQ(node->input_label(0, buffer), "Source");
    for (char const* knob : {"useGPUIfAvailable", "binoqPlugin", "viewPair"})
        EXPECT_NE(node->knob(knob), nullptr) << knob;
    // One row for each of the node's own knobs. The value is the default as text, and the lower
    // end of the range is 0 for all of them, so only the upper end is listed.
    struct KnobCase {
        char const* name;
        char const* label;
        char const* value;
        double max;
        bool flag4;
        char const* tooltipStart;
    } const knobs[] = {
        {"gradientThreshold", "Gradient Threshold", "1", 2.0, false, "Mark occlusions at depth changes. "},
        {"consistencyThreshold", "Consistency Threshold", "1", 2.0, false,
         "Restrict occlusions to regions where disparity is not consistent. "},
        {"dilateOcclusion", "Dilate Occlusions", "5", 20.0, true, "Dilate occlusions into the background region. "},
    };
    for (KnobCase const& k : knobs) {
        Qv::Image::Knob const* const knob = node->knob(k.name);
        ASSERT_NE(knob, nullptr) << k.name;
        EXPECT_EQ(knob->label(), k.label);
        EXPECT_EQ(knob->toText(), k.value) << k.name;
        EXPECT_EQ(knob->rangeMin(), 0.0) << k.name;
        EXPECT_EQ(knob->rangeMax(), k.max) << k.name;
        // Compared both ways: the flag must be set on "Dilate Occlusions" and absent from the two
        // thresholds.
        EXPECT_EQ(knob->hasFlag(std::uint64_t{1} << 4), k.flag4) << k.name;
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // tooltip begins with this text.
        EXPECT_EQ(knob->tooltip().rfind(k.tooltipStart, 0), 0u) << k.name;
    }
    // Searched for as a part, so the help may hold other text around the description.
    EXPECT_NE(std::string(node->node_help())
                  .find("B_OcclusionDetector generates a mask for the occluded pixels in each view. The mask "
                        "identifies invalid pixels when using B_NewView to rebuild one view from the other view. "
                        "B_ColourMatcher and B_FocusMatcher process the occluded pixels separately to account for "
                        "incorrect image building."),
              std::string::npos);
}

// Without dilation the mask is the pair's exact occlusion; with the default dilation it covers all of it and
// spreads a few pixels into the background.
TEST_F(OcclusionDetector, FindsTheOccludedPixelsOfBothViews)
{
    for (int view : {1, 2}) {
        SCOPED_TRACE(view);
        set("Detect", "dilateOcclusion", "0");
        // Scored without dilation first, because the dilated mask is judged against this result.
        // The knob is set again on each turn, so the second view does not inherit the 5 of the
        // first.
        Score const exact = ScoreOf(mask(view), view);
        // Keeps the percentages below from holding trivially for a pair without occlusion.
        ASSERT_GT(exact.occluded, 200);
        EXPECT_GE(exact.found, 0.98 * exact.occluded);
        EXPECT_LE(exact.extra, 0.02 * exact.occluded);
        set("Detect", "dilateOcclusion", "5");
        Score const dilated = ScoreOf(mask(view), view);
        EXPECT_EQ(dilated.found, dilated.occluded);
        // Shows that the knob has an effect: the extra pixels must grow when the dilation goes
        // from 0 to 5.
        EXPECT_GT(dilated.extra, exact.extra);
        // The limit is 5 * 90 * 4 = 1800 of the 14400 pixels, or 20 extra pixels a row on average.
        EXPECT_LE(dilated.extra, 5 * kHeight * 4);
    }
}

TEST_F(OcclusionDetector, OtherChannelsPassThroughUnchanged)
{
    // Passed-through and computed channels are asked for in one plane, so both kinds come from the
    // same render.
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false,
                     ChannelSet::rgba() + Disparity() + ChannelSet(OcclusionChannel()));
    ASSERT_TRUE(render(plane, 2).ok);
    Tembra::ImageBuffer const right = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1).right;
    (ChannelSet::rgba() + Disparity()).forEach([&](Qv::Image::Channel z) {
        // Plane and image are matched by channel name, since their channel order may differ.
        int const c = right.channelIndex(Qv::Image::getName(z));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(plane.at(x, y, plane.chanNo(z)), right.pixel(x, y)[c]) << Qv::Image::getName(z);
    });
    // Makes sure that the mask was really computed in this render and the node did more than hand
    // on its input.
    EXPECT_GT(ScoreOf(plane, 2).found, 0);
}

struct ViewCase {
    char const* name;
    std::vector<std::string> views;
    char const* viewPair;
    int view;
    int truthView; // the view whose occlusion the mask is; 0: an all-zero mask
};

class OcclusionDetectorViews : public OcclusionDetector, public testing::WithParamInterface<ViewCase> {};

TEST_P(OcclusionDetectorViews, MaskFollowsViewsToUse)
{
    ViewCase const& c = GetParam();
    // Replaces the view list of the graph, so a case can have more views than the pair has images.
    graph.setViews(c.views);
    set("Detect", "viewPair", c.viewPair);
    set("Detect", "dilateOcclusion", "0");
    ImagePlane const plane = mask(c.view);
    // These cases have nothing to score: a single pixel above 0 is a failure.
    if (c.truthView == 0) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(plane.at(x, y, 0), 0.0f);
        return;
    }
    // Scored against truthView, the view the mask should describe.
    Score const score = ScoreOf(plane, c.truthView);
    EXPECT_GE(score.found, 0.98 * score.occluded);
}

// In the last case host view 3 becomes 2 in the node and matches neither 0 nor 1. Its Source still
// has all the disparity channels, so the zeros come from the choice of view and not from a failed
// fetch.
INSTANTIATE_TEST_SUITE_P(
    Views, OcclusionDetectorViews,
    testing::Values(ViewCase{"LeftView", {"left", "right"}, "[1, 2]", 1, 1},
                    ViewCase{"RightView", {"left", "right"}, "[1, 2]", 2, 2},
                    // The test pair serves its right view for every view but the first.
                    ViewCase{"ThirdViewOutsideThePair", {"left", "right", "centre"}, "[1, 2]", 3, 0}),
    [](auto const& info) { return std::string(info.param.name); });

// With the same view twice in "Views to Use" that view is the left view: every image of the pair carries both
// views' disparity, so the right view then gets the left view's mask.
TEST_F(OcclusionDetector, SameViewTwiceIsEstimatedAsTheLeftView)
{
    // Rendered while the knob still holds its default, to serve as the reference for the second
    // mask.
    ImagePlane const left = mask(1);
    set("Detect", "viewPair", "[2, 2]");
    // With "[2, 2]" both view numbers are 1 in the node, and host view 2 matches the left one
    // first. The disparity is the same in both images of the pair, so the two masks must agree in
    // every pixel.
    ImagePlane const asLeft = mask(2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(asLeft.at(x, y, 0), left.at(x, y, 0)) << x << ", " << y;
}

// The channels text is given to the Pair's knob and decides what the Source announces.
struct MissingCase {
    char const* name;
    char const* channels;
};

class OcclusionDetectorMissing : public OcclusionDetector, public testing::WithParamInterface<MissingCase> {};

TEST_P(OcclusionDetectorMissing, SourceWithoutDisparityIsAnError)
{
    set("Pair", "channels", GetParam().channels);
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet(OcclusionChannel()));
    Qv::Image::RenderResult const result = render(plane, 1);
    EXPECT_FALSE(result.ok);
    // The whole message is compared, so any other error that stops the render fails the test.
    EXPECT_EQ(result.error, kMissingDisparity);
}

// Besides a Source without any disparity, the cases cover one that lacks the whole of disparityL
// and one that lacks only disparityR.y: three channels out of four are not enough.
INSTANTIATE_TEST_SUITE_P(Errors, OcclusionDetectorMissing,
                         testing::Values(MissingCase{"NoDisparity", "rgba"},
                                         MissingCase{"OneViewsDisparity", "rgba disparityR.x disparityR.y"},
                                         MissingCase{"NoYChannel", "disparityL.x disparityL.y disparityR.x"}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(OcclusionDetector, RequestsTheDisparityOnlyForTheMask)
{
    Qv::Image::Iop const* const node = graph.node("Detect")->iop();
    ASSERT_NE(node, nullptr);
    Qv::Image::RequestOutput without;
    // Called directly, without a render, so the list holds only what the node itself adds.
    node->getRequests(Box(0, 0, 10, 10), ChannelSet::rgba(), 1, without);
    EXPECT_TRUE(without.requests().empty());
    Qv::Image::RequestOutput with;
    // The box does not start at 0 and the count is not 1, so a value that is replaced by a default
    // on the way shows up.
    node->getRequests(Box(2, 3, 10, 10), ChannelSet::rgb() + ChannelSet(OcclusionChannel()), 2, with);
    ASSERT_EQ(with.requests().size(), 1u);
    // The rgb part of the request must not appear: the node asks for its own needs only.
    EXPECT_EQ(with.requests()[0].channels, Disparity());
    EXPECT_EQ(with.requests()[0].box, Box(2, 3, 10, 10));
    EXPECT_EQ(with.requests()[0].count, 2);
}

using GpuCase = NodeTesting::GpuFaultCase;

// Each case names a fault for the simulated GPU and the exact warning that it must cause.
class OcclusionDetectorOnGpu : public OcclusionDetector, public testing::WithParamInterface<GpuCase> {
protected:
    // Mask, colour and disparity of the left view in one plane: the pass-through channels come from the
    // Source's plane that the node fetched, so they show any write into it.
    ImagePlane renderWithGpuSwitch(bool useGpu)
    {
        set("Detect", "useGPUIfAvailable", useGpu ? "true" : "false");
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false,
                         ChannelSet::rgba() + Disparity() + ChannelSet(OcclusionChannel()));
        Qv::Image::RenderResult const result = render(plane, 1);
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }
};

TEST_P(OcclusionDetectorOnGpu, GivesTheCpuPixelsAndLeavesTheSourceAsItWas)
{
    // Present during both renders, so the knob is the only difference between them.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    // Rendered before the log and the capture begin, so its launches and output are not counted as
    // those of the GPU run.
    ImagePlane const onCpu = renderWithGpuSwitch(false);
    KRP::Diagnostics::ScopedLaunchLog log;
    testing::internal::CaptureStdout();
    ImagePlane const onGpu = renderWithGpuSwitch(true);
    // An exact match: the case without a fault must print nothing, and the others print their
    // warning once.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().warning);
    bool ranOnGpu = false;
    for (auto const& record : log.records())
        ranOnGpu = ranOnGpu || record.deviceName == "Simulated GPU 0";
    // A fault in allocation or copying can end the GPU run before anything is launched, so those
    // cases need no launch on the GPU; their warning shows that it was tried.
    EXPECT_TRUE(ranOnGpu || std::string(GetParam().faults).find("alloc") != std::string::npos ||
                std::string(GetParam().faults).find("copy") != std::string::npos);
    NodeTesting::ExpectPlanesEqual(onGpu, onCpu);
    // Two empty masks would also be equal, so the result must contain occluded pixels that were
    // found.
    EXPECT_GT(ScoreOf(onGpu, 1).found, 0);
}

// LaunchFailsMidway lets some launches succeed first, so it checks that a GPU run broken off
// halfway leaves no trace in the CPU's result.
INSTANTIATE_TEST_SUITE_P(
    Faults, OcclusionDetectorOnGpu,
    testing::Values(GpuCase{"NoFault", "", ""},
                    GpuCase{"EveryLaunchFails", "launch-fail", "Warning: switching to CPU.\n"},
                    GpuCase{"LaunchFailsMidway", "launch-fail-after=6", "Warning: switching to CPU.\n"},
                    GpuCase{"TransfersFail", "copy-fail",
                            "Warning: GPU failed, switching to CPU: Pixel transfer to or from Simulated GPU 0 failed: "
                            "OpenCL error CL_OUT_OF_RESOURCES.\n"},
                    GpuCase{"MemoryRunsOut", "alloc-fail-after=3",
                            "Warning: not enough memory on GPU, switching to CPU.\n"}),
    NodeTesting::CaseName());

} // namespace
