// B_InteraxialShifter loaded from its plug-in file and rendered through the host on the example stereo pair,
// whose scene is known exactly, so that the view of a camera at any position between the two cameras can be
// worked out: positions 0 and 1 giving back the source views, position 0.5 the view from half way, a colour
// cast between the views carried over by the colour step, the region of definition of views that overlap in
// part, not at all or in one pixel, the error texts, requests, knobs and help, and simulated GPUs (working and
// failing) giving the CPU's pixels.

#include "zkColourCastTestNode.h"
#include "zkNodeTesting.h"
#include "zkOcclusionDetectorTestNodes.h"
#include "zkViewFromPosition.h"

#include "Tembra/ExamplePair.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/Request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

using ColourTesting::ColourCastNode;
using OcclusionTesting::PairNode;
using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;

char const* const kNodeClass = "B_InteraxialShifter4_0";
// A width whose layer disparities (2, 6 and 12 pixels) are even: the view from half way lies on whole pixels.
constexpr int kWidth = 200;
constexpr int kHeight = 100;
char const* const kAllPairChannels = "rgba disparityL.x disparityL.y disparityR.x disparityR.y mask_occlusion.alpha";

Tembra::Examples::StereoImages const& Pair()
{
    static Tembra::Examples::StereoImages const pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1);
    return pair;
}

float Sample(Tembra::ImageBuffer const& image, int x, int y, char const* channel)
{
    return image.pixel(x, y)[image.channelIndex(channel)];
}

// Mean absolute colour error of a render against the view from position p.
double ErrorAt(ImagePlane const& plane, double p, int* invalid = nullptr)
{
    return ShifterTesting::MeanErrorAt(
        Pair(), [&](int x, int y, int c) { return plane.at(x, y, c); }, p, invalid);
}

class InteraxialShifter : public NodeTesting::GraphTest {
public:
    static void SetUpTestSuite() { plugin.load(); }

    void SetUp() override
    {
        ASSERT_TRUE(plugin.loaded());
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        graph.addNode(PairNode::kClassName, "Pair");
        graph.addNode(ColourCastNode::kClassName, "Left");
        graph.addNode(ColourCastNode::kClassName, "Right");
        graph.addNode(kNodeClass, "Shift");
        graph.setInput("Left", 0, "Pair");
        graph.setInput("Right", 0, "Left");
        graph.setInput("Shift", 0, "Right");
        set("Pair", "channels", kAllPairChannels);
        set("Left", "view", "1");
        set("Right", "view", "2");
    }

    void crop(std::string const& node, Box const& box)
    {
        set(node, "cropX", std::to_string(box.x()));
        set(node, "cropY", std::to_string(box.y()));
        set(node, "cropR", std::to_string(box.r()));
        set(node, "cropT", std::to_string(box.t()));
    }

    Qv::Image::RenderResult render(std::string const& node, ImagePlane& plane, int view)
    {
        return graph.render(node, graph.context(1, view), plane);
    }

    ImagePlane rgba(int view, std::string const& node = "Shift")
    {
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
        Qv::Image::RenderResult const result = render(node, plane, view);
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }

    static inline NodeTesting::SuitePlugin plugin{"B_InteraxialShifter"};
};

TEST_F(InteraxialShifter, RegistersItsClassInputKnobsAndHelp)
{
    Qv::Image::Op* const node = graph.node("Shift");
    EXPECT_STREQ(node->Class(), kNodeClass);
    EXPECT_STREQ(node->displayName(), "B_InteraxialShifter");
    EXPECT_EQ(node->minimum_inputs(), 1);
    EXPECT_EQ(node->maximum_inputs(), 1);
    EXPECT_EQ(node->split_input(0), 3);
    char buffer[256];
    EXPECT_STREQ(node->input_label(0, buffer), "Source");
    for (char const* knob : {"useGPUIfAvailable", "binoqPlugin", "viewPair"})
        EXPECT_NE(node->knob(knob), nullptr) << knob;
    struct KnobCase {
        char const* name;
        char const* label;
        char const* value;
        std::uint64_t flags; // of the bits 4 and 39
        double min, max;
        char const* tooltip;
    } const knobs[] = {
        {"leftPosition", "Left Position", "0.25", 0, 0, 1,
         "Where to build the new left view, as a fraction of the distance between the left and right views."},
        {"rightPosition", "Right Position", "0.75", 0, 0, 1,
         "Where to build the new right view, as a fraction of the distance between the left and right views."},
        {"outputEdgesToAlpha", "Output edges to alpha", "false", 1ull << 39, 0, 0,
         "Output edges to alpha. Edges at depth boundaries are corrected to reproduce the appearance of the "
         "original views. Use the alpha as an overlay to see where the edge correction is applied."},
        {"adjustEdges", "Adjust Edges", "0", 1ull << 4, -20, 20,
         "Adjust the extent of the region where the edge correction is applied. Use a positive value to dilate "
         "and a negative value to erode."},
        {"featherEdges", "Feather", "2", 1ull << 4, 0, 5,
         "Use 'Feather' to specify how much to feather the edges. Increasing 'Feather' will create softer edges "
         "and decreasing it will create sharper edges."},
    };
    for (KnobCase const& k : knobs) {
        Qv::Image::Knob const* const knob = node->knob(k.name);
        ASSERT_NE(knob, nullptr) << k.name;
        EXPECT_EQ(knob->label(), k.label) << k.name;
        EXPECT_EQ(knob->toText(), k.value) << k.name;
        for (int bit : {4, 39})
            EXPECT_EQ(knob->hasFlag(std::uint64_t{1} << bit), (k.flags >> bit & 1) != 0) << k.name << " bit " << bit;
        if (k.min < k.max) {
            EXPECT_EQ(knob->rangeMin(), k.min) << k.name;
            EXPECT_EQ(knob->rangeMax(), k.max) << k.name;
        }
        EXPECT_EQ(knob->tooltip(), k.tooltip) << k.name;
    }
    EXPECT_NE(std::string(node->node_help())
                  .find("B_InteraxialShifter can be used to change the interocular distance of a stereo pair of "
                        "images. It generates new left and right views at specified distances between the original "
                        "views."),
              std::string::npos);
}

struct PositionCase {
    char const* name;
    char const* leftPosition;
    char const* rightPosition;
    int view;
    double position;  // of the rendered view
    double tolerance; // of the mean error against the view from that position
};

class InteraxialShifterPositions : public InteraxialShifter, public testing::WithParamInterface<PositionCase> {};

// Positions 0 and 1 give back the source views; a position between them gives the view a camera there sees.
TEST_P(InteraxialShifterPositions, BuildTheViewFromThatPosition)
{
    PositionCase const& c = GetParam();
    set("Shift", "leftPosition", c.leftPosition);
    set("Shift", "rightPosition", c.rightPosition);
    int invalid = 0;
    double const error = ErrorAt(rgba(c.view), c.position, &invalid);
    EXPECT_EQ(invalid, 0);
    EXPECT_LT(error, c.tolerance);
    RecordProperty("error", std::to_string(error));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, InteraxialShifterPositions,
    testing::Values(PositionCase{"LeftAtZero", "0", "1", 1, 0.0, 1e-4},
                    PositionCase{"RightAtOne", "0", "1", 2, 1.0, 1e-4},
                    PositionCase{"LeftHalfWay", "0.5", "1", 1, 0.5, 0.002},
                    PositionCase{"RightHalfWay", "0", "0.5", 2, 0.5, 0.002},
                    PositionCase{"LeftAtOne", "1", "1", 1, 1.0, 1e-4},
                    PositionCase{"RightAtZero", "0", "0", 2, 0.0, 1e-4}),
    [](auto const& info) { return std::string(info.param.name); });

// The view half way differs from both source views (the layers move by different amounts).
TEST_F(InteraxialShifter, TheViewHalfWayLiesBetweenTheViews)
{
    set("Shift", "leftPosition", "0.5");
    ImagePlane const half = rgba(1);
    EXPECT_LT(ErrorAt(half, 0.5), 0.2 * ErrorAt(half, 0.0));
    EXPECT_LT(ErrorAt(half, 0.5), 0.2 * ErrorAt(half, 1.0));
}

// The right view carries a colour cast: the view built at position 0 from the left view has the left view's
// colours, the one at position 1 the right view's (the colour step carries them over with the geometry).
TEST_F(InteraxialShifter, TheColourStepCarriesTheColoursOfThePosition)
{
    set("Right", "gain", "[1.2, 0.9, 1.1]");
    set("Right", "lift", "[0.03, -0.02, 0.05]");
    set("Shift", "leftPosition", "1");
    set("Shift", "rightPosition", "0");
    ImagePlane const right = rgba(2, "Right");
    ImagePlane const leftAtOne = rgba(1);
    ImagePlane const rightAtZero = rgba(2);
    double castMean = 0.0, leftAtOneMean = 0.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                castMean += right.at(x, y, c);
                leftAtOneMean += leftAtOne.at(x, y, c);
            }
    // Built from the uncast left view, the view at position 1 has the mean colour of the cast right view.
    EXPECT_NEAR(leftAtOneMean / castMean, 1.0, 0.02);
    // Built from the cast right view, the view at position 0 has the left view's colours.
    EXPECT_LT(ErrorAt(rightAtZero, 0.0), 0.02);
}

// An 8 x 8 patch of NaN colour in the left view: the colour match counts it as occluded, and nothing of it
// spreads: at most the patch's own colour samples come out as NaN, and away from it the view is as without it.
TEST_F(InteraxialShifter, NanColoursStayInTheirPatch)
{
    set("Shift", "leftPosition", "0.5");
    ImagePlane const clean = rgba(1);
    set("Left", "nanPatch", "true");
    ImagePlane const patched = rgba(1);
    int const patch = ColourCastNode::kNanPatch;
    int invalid = 0;
    double far = 0.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                invalid += !std::isfinite(patched.at(x, y, c));
                bool const near = x >= patch - 20 && x < patch + 28 && y >= patch - 20 && y < patch + 28;
                if (!near)
                    far = std::max(far, static_cast<double>(std::fabs(patched.at(x, y, c) - clean.at(x, y, c))));
            }
    EXPECT_LE(invalid, 8 * 8 * 3);
    EXPECT_LT(far, 0.02);
}

// Views whose boxes overlap in part: the output covers the overlap; the rest reads as 0.
TEST_F(InteraxialShifter, WorksOverTheOverlapOfTheViews)
{
    crop("Left", Box(0, 0, 150, kHeight));
    crop("Right", Box(40, 10, kWidth, kHeight));
    ImagePlane const shifted = rgba(1);
    int outside = 0, insideZero = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool const inside = x >= 40 && x < 150 && y >= 10;
            if (!inside)
                outside += shifted.at(x, y, 0) != 0.0f || shifted.at(x, y, 3) != 0.0f;
            else
                insideZero += shifted.at(x, y, 3) == 0.0f;
        }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(insideZero, 0);
}

// "Views to Use" naming view 1 twice: view 1 is built at the left position, view 2 is neither view and
// shows zeros.
TEST_F(InteraxialShifter, AViewThatIsNeitherViewIsZero)
{
    set("Shift", "viewPair", "[1, 1]");
    ImagePlane const neither = rgba(2);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(neither.at(x, y, c), 0.0f) << c << ": " << x << ", " << y;
}

struct ErrorCase {
    char const* name;
    std::function<void(InteraxialShifter&)> setUp;
    char const* error;
};

class InteraxialShifterErrors : public InteraxialShifter, public testing::WithParamInterface<ErrorCase> {};

TEST_P(InteraxialShifterErrors, EndTheRenderWithTheNodesError)
{
    GetParam().setUp(*this);
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    Qv::Image::RenderResult const result = render("Shift", plane, 1);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, InteraxialShifterErrors,
    testing::Values(
        ErrorCase{"NoDisparity", [](InteraxialShifter& t) { t.set("Pair", "channels", "rgba mask_occlusion.alpha"); },
                  "Input Source missing disparity. Please add an upstream B_DisparityGenerator node."},
        ErrorCase{"NoOcclusion",
                  [](InteraxialShifter& t) {
                      t.set("Pair", "channels", "rgba disparityL.x disparityL.y disparityR.x disparityR.y");
                  },
                  "Input Source missing occlusion. Please add an upstream B_OcclusionDetector node."},
        ErrorCase{"NoColour",
                  [](InteraxialShifter& t) {
                      t.set("Pair", "channels", "alpha disparityL.x disparityL.y disparityR.x disparityR.y "
                                                "mask_occlusion.alpha");
                  },
                  "Input Source missing rgb"},
        ErrorCase{"EmptyRightView", [](InteraxialShifter& t) { t.crop("Right", Box(0, 0, 1, 1)); },
                  "Input Source missing views. Please provide left and right views."},
        ErrorCase{"ViewsApart",
                  [](InteraxialShifter& t) {
                      t.crop("Left", Box(0, 0, 80, kHeight));
                      t.crop("Right", Box(120, 0, kWidth, kHeight));
                  },
                  "Region of definition is empty: make sure that left and right views overlap."},
        ErrorCase{"OnePixelInCommon",
                  [](InteraxialShifter& t) {
                      t.crop("Left", Box(0, 0, 101, 51));
                      t.crop("Right", Box(100, 50, kWidth, kHeight));
                  },
                  "Input Source could not be read for the interaxial shift."}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(InteraxialShifter, AsksForItsInputsOnlyForColour)
{
    Qv::Image::Iop const* const node = graph.node("Shift")->iop();
    ASSERT_NE(node, nullptr);
    Qv::Image::RequestOutput without;
    node->getRequests(Box(0, 0, 10, 10), ChannelSet(Qv::Image::Chan_DisparityL_X), 1, without);
    EXPECT_TRUE(without.requests().empty());
    Qv::Image::RequestOutput with;
    node->getRequests(Box(2, 3, 10, 10), ChannelSet(Qv::Image::Chan_Red), 2, with);
    ASSERT_EQ(with.requests().size(), 2u);
    EXPECT_EQ(with.requests()[0].channels.size(), 9u); // rgba, occlusion and the four disparity channels
    EXPECT_EQ(with.requests()[1].channels.size(), 5u); // rgba and occlusion
    EXPECT_EQ(with.requests()[1].box, Box(2, 3, 10, 10));
    EXPECT_EQ(with.requests()[1].count, 2);
}

using GpuCase = NodeTesting::GpuFaultCase;

class InteraxialShifterOnGpu : public InteraxialShifter, public testing::WithParamInterface<GpuCase> {
protected:
    // The shifted view and the disparity in one plane: the disparity passes through from the Source's plane,
    // which the node fetched, so it shows any write into it.
    ImagePlane renderWithGpuSwitch(bool useGpu)
    {
        set("Shift", "useGPUIfAvailable", useGpu ? "true" : "false");
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false,
                         ChannelSet::rgba() + ChannelSet{Qv::Image::Chan_DisparityR_X, Qv::Image::Chan_DisparityR_Y});
        Qv::Image::RenderResult const result = render("Shift", plane, 1);
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }
};

TEST_P(InteraxialShifterOnGpu, GivesTheCpuPixelsAndLeavesTheSourceAsItWas)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    set("Shift", "leftPosition", "0.5");
    ImagePlane const onCpu = renderWithGpuSwitch(false);
    testing::internal::CaptureStdout();
    ImagePlane const onGpu = renderWithGpuSwitch(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().warning);
    NodeTesting::ExpectPlanesNear(onGpu, onCpu, 1e-6f);
    EXPECT_LT(ErrorAt(onGpu, 0.5), 0.01);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(onGpu.at(x, y, 4), Sample(Pair().left, x, y, "disparityR.x"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InteraxialShifterOnGpu,
    testing::Values(GpuCase{"NoFault", "", ""},
                    GpuCase{"EveryLaunchFails", "launch-fail", "Warning: switching to CPU.\n"},
                    GpuCase{"LaunchFailsMidway", "launch-fail-after=200", "Warning: switching to CPU.\n"},
                    GpuCase{"MemoryRunsOut", "alloc-fail-after=6",
                            "Warning: not enough memory on GPU, switching to CPU.\n"}),
    NodeTesting::CaseName());

} // namespace
