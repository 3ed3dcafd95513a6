// B_VectorGenerator loaded from its plug-in file and rendered through the host on synthetic sequences with known
// motion: knobs, splits and requests, both directions of a moving texture (with masks too), frames of different
// sizes and boxes that move, degenerate sizes, a render after a cancelled one, every error text, and a failing
// simulated GPU giving the CPU's result.

#include "zkMotionTestSequence.h"
#include "zkNodeTesting.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/Request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using MotionTesting::SequenceNode;
using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;

char const* const kNodeClass = "B_VectorGenerator4_0";
constexpr int kWidth = 128;
constexpr int kHeight = 72;

ChannelSet Forward()
{
    return {Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V};
}

ChannelSet Backward()
{
    return {Qv::Image::Chan_Backward_U, Qv::Image::Chan_Backward_V};
}

// Mean |u - expected u| + |v - expected v| over a box, away from its edges.
double EndPointError(ImagePlane const& plane, Qv::Image::Channel u, Qv::Image::Channel v, Box const& box, float eu,
                     float ev)
{
    double sum = 0;
    int n = 0;
    for (int y = box.y() + 6; y < box.t() - 6; ++y)
        for (int x = box.x() + 6; x < box.r() - 6; ++x) {
            sum += std::hypot(plane.at(x, y, plane.chanNo(u)) - eu, plane.at(x, y, plane.chanNo(v)) - ev);
            ++n;
        }
    return sum / n;
}

class VectorGenerator : public NodeTesting::GraphTest {
public:
    static void SetUpTestSuite() { plugin.load(); }

    void SetUp() override
    {
        ASSERT_TRUE(plugin.loaded());
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        graph.setFrameRange(1, 5);
        graph.addNode(SequenceNode::kClassName, "Sequence");
        graph.addNode(kNodeClass, "Vectors");
        graph.setInput("Vectors", 0, "Sequence");
    }

    Qv::Image::RenderResult render(ImagePlane& plane, std::string const& node = "Vectors")
    {
        return graph.render(node, graph.context(2, 1), plane);
    }

    ImagePlane renderPlane(ChannelSet const& channels, Box const& box = Box(0, 0, kWidth, kHeight))
    {
        ImagePlane plane(box, false, channels);
        Qv::Image::RenderResult const result = render(plane);
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }

    std::string errorOf()
    {
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, Forward());
        Qv::Image::RenderResult const result = render(plane);
        EXPECT_FALSE(result.ok);
        return result.error;
    }

    static inline NodeTesting::SuitePlugin plugin{"B_VectorGenerator"};
};

TEST_F(VectorGenerator, RegistersItsClassInputsKnobsAndHelp)
{
    Qv::Image::Op* const node = graph.node("Vectors");
    EXPECT_STREQ(node->Class(), kNodeClass);
    EXPECT_STREQ(node->displayName(), "B_VectorGenerator");
    EXPECT_EQ(node->minimum_inputs(), 1);
    EXPECT_EQ(node->maximum_inputs(), 2);
    EXPECT_EQ(node->split_input(0), 4);
    EXPECT_EQ(node->split_input(1), 3);
    char buffer[256];
    EXPECT_STREQ(node->input_label(0, buffer), "Source");
    EXPECT_STREQ(node->input_label(1, buffer), "Mask");
    for (char const* knob : {"useGPUIfAvailable", "binoqPlugin", "viewPair"})
        EXPECT_NE(node->knob(knob), nullptr) << knob;

    constexpr std::uint64_t f16 = 16, f4 = 4, bit31 = std::uint64_t{1} << 31;
    struct KnobCase {
        char const* name;
        char const* label;
        double value;
        double min;
        double max;
        std::uint64_t flags;
        char const* tooltip;
    } const knobs[] = {
        {"maskWith", "Mask", 0, 0, 0, bit31,
         "Which channel to use for the mask. Motion vectors are computed only within the mask and expanded to fill "
         "the frame."},
        {"vectorDetail", "Vector Detail", 1, 0.05, 1, f16,
         "Use this to adjust the density of the calculated motion vector field. Higher detail picks up finer "
         "movement but will take longer to calculate."},
        {"strength", "Strength", 5, 0.1, 15, f16,
         "The match strength defines the weight for image matching. Increase 'Strength' to force image matching, "
         "reduce 'Strength' to smooth motion."},
        {"consistency", "Consistency", 1, 0, 5, f16,
         "Use this to enforce consistency between forward and backward motion vectors. Higher 'Consistency' will "
         "make the motion vectors more similar, but this may also reduce the match to the image."},
        {"smoothness", "Smoothness", 1, 0.1, 10, f16 | f4, "Increase 'Smoothness' to oversmooth the motion."},
    };
    Qv::Image::Graph fresh;
    fresh.addNode(kNodeClass, "Fresh");
    std::vector<std::string> names;
    for (KnobCase const& k : knobs) {
        Qv::Image::Knob const* const knob = fresh.node("Fresh")->knob(k.name);
        ASSERT_NE(knob, nullptr) << k.name;
        EXPECT_EQ(knob->label(), k.label) << k.name;
        EXPECT_EQ(knob->value(), k.value) << k.name;
        if (k.max > 0) {
            EXPECT_DOUBLE_EQ(knob->rangeMin(), k.min) << k.name;
            EXPECT_DOUBLE_EQ(knob->rangeMax(), k.max) << k.name;
        }
        EXPECT_TRUE(knob->hasFlag(k.flags)) << k.name;
        EXPECT_EQ(knob->tooltip(), k.tooltip) << k.name;
    }
    EXPECT_EQ(fresh.node("Fresh")->knob("maskWith")->options(),
              (std::vector<std::string>{"None", "Source Alpha", "Source Inverted Alpha", "Mask Luminance",
                                        "Mask Inverted Luminance", "Mask Alpha", "Mask Inverted Alpha"}));
    std::string const help = node->node_help();
    EXPECT_EQ(help.rfind("B_VectorGenerator 4.0", 0), 0u) << help;
    EXPECT_NE(help.find("B_VectorGenerator generates motion vectors for stereo views."), std::string::npos);
}

TEST_F(VectorGenerator, SplitsTheInputsIntoTheFramesAroundT)
{
    Qv::Image::Op* const node = graph.node("Vectors");
    node->gotoContext(graph.context(5, 2));
    struct SplitCase {
        int input;
        int split;
        double frame;
    } const cases[] = {{0, 0, 5}, {0, 1, 5}, {0, 2, 4}, {0, 3, 6}, {1, 0, 5}, {1, 1, 4}, {1, 2, 6}};
    for (SplitCase const& c : cases) {
        Qv::Image::OutputContext context;
        node->inputContext(c.input, c.split, context);
        EXPECT_EQ(context.frame(), c.frame) << c.input << "/" << c.split;
        EXPECT_EQ(context.view(), 2) << c.input << "/" << c.split;
    }
}

TEST_F(VectorGenerator, RequestsTheFramesOnlyForMotionChannels)
{
    ASSERT_TRUE(graph.validate("Vectors", graph.context(2, 1)).ok);
    auto* const node = graph.node("Vectors")->iop();
    Qv::Image::RequestOutput none;
    node->getRequests(Box(0, 0, kWidth, kHeight), ChannelSet::rgba(), 1, none);
    EXPECT_TRUE(none.requests().empty());
    Qv::Image::RequestOutput some;
    node->getRequests(Box(0, 0, kWidth, kHeight), ChannelSet(Qv::Image::Chan_Backward_V), 1, some);
    ASSERT_EQ(some.requests().size(), 3u); // Source splits 1 to 3; no mask
    for (auto const& request : some.requests()) {
        EXPECT_EQ(request.channels, ChannelSet::rgba());
    }

    // A "Source" mode reads the alpha already requested; a luminance mask adds rgb of the Mask's three frames.
    graph.addNode(SequenceNode::kClassName, "Matte");
    graph.setInput("Vectors", 1, "Matte");
    set("Vectors", "maskWith", "Source Alpha");
    ASSERT_TRUE(graph.validate("Vectors", graph.context(2, 1)).ok);
    Qv::Image::RequestOutput sourceAlpha;
    graph.node("Vectors")->iop()->getRequests(Box(0, 0, kWidth, kHeight), Forward(), 1, sourceAlpha);
    EXPECT_EQ(sourceAlpha.requests().size(), 3u);
    set("Vectors", "maskWith", "Mask Luminance");
    ASSERT_TRUE(graph.validate("Vectors", graph.context(2, 1)).ok);
    Qv::Image::RequestOutput masked;
    graph.node("Vectors")->iop()->getRequests(Box(0, 0, kWidth, kHeight), Forward(), 1, masked);
    ASSERT_EQ(masked.requests().size(), 6u);
    for (int k : {3, 4, 5}) {
        EXPECT_EQ(masked.requests()[static_cast<std::size_t>(k)].channels, ChannelSet::rgb());
    }
}

struct SolveCase {
    char const* name;
    char const* maskWith;
    bool withMaskInput;
};

void PrintTo(SolveCase const& c, std::ostream* out)
{
    *out << c.name;
}

class VectorGeneratorSolves : public VectorGenerator, public testing::WithParamInterface<SolveCase> {};

// A texture moving by (1.5, -0.75) pixels a frame: forward motion (1.5, -0.75), backward the opposite, each plane
// from its own render, with and without masks.
TEST_P(VectorGeneratorSolves, FindTheMotionInBothDirections)
{
    set("Sequence", "velocityX", "1.5");
    set("Sequence", "velocityY", "-0.75");
    set("Vectors", "maskWith", GetParam().maskWith);
    if (GetParam().withMaskInput) {
        graph.addNode(SequenceNode::kClassName, "Matte");
        graph.setInput("Vectors", 1, "Matte");
    }
    Box const all(0, 0, kWidth, kHeight);
    ImagePlane const forward = renderPlane(Forward());
    EXPECT_LT(EndPointError(forward, Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V, all, 1.5f, -0.75f), 0.15);
    ImagePlane const backward = renderPlane(Backward());
    EXPECT_LT(EndPointError(backward, Qv::Image::Chan_Backward_U, Qv::Image::Chan_Backward_V, all, -1.5f, 0.75f),
              0.15);
}

INSTANTIATE_TEST_SUITE_P(Masks, VectorGeneratorSolves,
                         testing::Values(SolveCase{"NoMask", "None", false},
                                         SolveCase{"SourceAlpha", "Source Alpha", false},
                                         SolveCase{"MaskLuminance", "Mask Luminance", true}),
                         [](testing::TestParamInfo<SolveCase> const& info) { return info.param.name; });

// A square of its own texture moving against a still background: each keeps its own motion.
TEST_F(VectorGenerator, KeepsAnObjectsMotionApartFromItsBackground)
{
    set("Sequence", "squareSize", "32");
    set("Sequence", "squareX", "40");
    set("Sequence", "squareY", "20");
    set("Sequence", "squareVelocityX", "3");
    ImagePlane const forward = renderPlane(Forward());
    // At frame 2 the square covers x 46..78, y 20..52.
    EXPECT_LT(EndPointError(forward, Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V, Box(46, 20, 78, 52), 3.0f,
                            0.0f),
              0.5);
    EXPECT_LT(EndPointError(forward, Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V, Box(86, 0, kWidth, kHeight),
                            0.0f, 0.0f),
              0.3);
}

// Frame t + 1 lying 10 pixels to the right of frame t with the picture moving along: the solve sees still
// frames, and the vectors, offsets between the frames' own pixel positions, are 10 to the right (10 to the left
// backwards) on average.
TEST_F(VectorGenerator, BoxesThatMoveGiveAbsoluteVectors)
{
    set("Sequence", "boxVelocityX", "10");
    set("Sequence", "velocityX", "10");
    Box const frameT(20, 0, kWidth + 20, kHeight);
    struct DirectionCase {
        ChannelSet channels;
        float u;
    } const cases[] = {{Forward(), 10.0f}, {Backward(), -10.0f}};
    for (DirectionCase const& c : cases) {
        ImagePlane const plane = renderPlane(c.channels, frameT);
        double sum = 0;
        for (int y = frameT.y(); y < frameT.t(); ++y)
            for (int x = frameT.x(); x < frameT.r(); ++x)
                sum += plane.at(x, y, 0);
        EXPECT_NEAR(sum / (frameT.w() * frameT.h()), c.u, 0.02) << c.u;
        std::vector<Qv::Image::Channel> const uv = c.channels.channels();
        EXPECT_LT(EndPointError(plane, uv[0], uv[1], frameT, c.u, 0.0f), 0.2) << c.u;
    }
}

// Frames 3 and later 8 pixels smaller on every side: all three frames are cut to that size, centred; the output
// box is their union and both planes are 0 outside frame t's cut region.
TEST_F(VectorGenerator, FramesOfDifferentSizesAreCutToTheCommonSizeCentred)
{
    set("Sequence", "margin", "8");
    set("Sequence", "marginAfter", "2");
    set("Sequence", "velocityX", "1");
    graph.addNode(MotionTesting::InfoProbe::kClassName, "Probe");
    graph.setInput("Probe", 0, "Vectors");
    ASSERT_TRUE(graph.validate("Probe", graph.context(2, 1)).ok);
    EXPECT_EQ(MotionTesting::InfoProbe::seen().box, Box(8, 8, kWidth - 8, kHeight - 8));
    ImagePlane const forward = renderPlane(Forward());
    Box const region(8, 8, kWidth - 8, kHeight - 8);
    EXPECT_LT(EndPointError(forward, Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V, region, 1.0f, 0.0f), 0.15);
    NodeTesting::ExpectZeroOutside(forward, region);
}

// Frames too narrow or too flat for the solver are no error: the vectors are 0.
TEST_F(VectorGenerator, DegenerateSizesGiveZeroMotion)
{
    struct Size {
        int width, height;
    } const sizes[] = {{40, 30}, {300, 40}, {2, 2}};
    for (Size const& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        graph.setFormat(Qv::Image::Format(s.width, s.height));
        ImagePlane plane(Box(0, 0, s.width, s.height), false, Forward());
        Qv::Image::RenderResult const result = render(plane);
        ASSERT_TRUE(result.ok) << result.error;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                for (int c = 0; c < plane.nComps(); ++c)
                    ASSERT_EQ(plane.at(x, y, c), 0.0f);
    }
}

// A render fetches the two frames it solves, and no other.
TEST_F(VectorGenerator, FetchesOnlyThePairItSolves)
{
    struct DirectionCase {
        char const* name;
        ChannelSet channels;
        std::set<int> frames;
    } const cases[] = {{"forward", Forward(), {2, 3}}, {"backward", Backward(), {1, 2}}};
    for (DirectionCase const& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceNode::forgetFramesRead();
        renderPlane(c.channels);
        EXPECT_EQ(SequenceNode::framesRead(), c.frames);
    }
}

// A later render of the same frame with nothing the solve reads changed takes the field the node kept: no pixel
// is fetched and the vectors are the same to the bit. A change to anything the solve reads solves again, with
// the new motion found.
TEST_F(VectorGenerator, ARenderAskedAgainTakesTheKeptSolve)
{
    set("Sequence", "velocityX", "1.5");
    ImagePlane const solved = renderPlane(Forward());
    SequenceNode::forgetFramesRead();
    ImagePlane const again = renderPlane(Forward());
    EXPECT_TRUE(SequenceNode::framesRead().empty());
    NodeTesting::ExpectPlanesEqual(again, solved);

    struct Change {
        char const* name;
        char const* node;
        char const* knob;
        char const* value;
        float u; // the forward motion found afterwards
    } const changes[] = {{"the Source's motion", "Sequence", "velocityX", "2.5", 2.5f},
                         {"Strength", "Vectors", "strength", "4", 2.5f},
                         {"Vector Detail", "Vectors", "vectorDetail", "0.5", 2.5f},
                         {"the mask mode", "Vectors", "maskWith", "Source Alpha", 2.5f}};
    Box const all(0, 0, kWidth, kHeight);
    for (Change const& c : changes) {
        SCOPED_TRACE(c.name);
        set(c.node, c.knob, c.value);
        SequenceNode::forgetFramesRead();
        ImagePlane const plane = renderPlane(Forward());
        EXPECT_EQ(SequenceNode::framesRead(), (std::set<int>{2, 3}));
        EXPECT_LT(EndPointError(plane, Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V, all, c.u, 0.0f), 0.15);
    }
    // The other view solves its own frames.
    SequenceNode::forgetFramesRead();
    ImagePlane otherView(all, false, Forward());
    ASSERT_TRUE(graph.render("Vectors", graph.context(2, 2), otherView).ok);
    EXPECT_EQ(SequenceNode::framesRead(), (std::set<int>{2, 3}));
}

// The forward solve of frame t gives the backward motion of t + 1 too: that render fetches nothing and gives the
// vectors a node solving the pair anew gives, to the bit (the solver treats the two frames alike). A square moving
// its own way over a moving background gives the fields occlusions.
TEST_F(VectorGenerator, TheBackwardMotionOfTheNextFrameComesFromTheForwardSolve)
{
    for (auto [knob, value] : {std::pair{"velocityX", "1.5"}, std::pair{"velocityY", "-0.75"},
                               std::pair{"squareSize", "32"}, std::pair{"squareX", "40"}, std::pair{"squareY", "20"},
                               std::pair{"squareVelocityX", "-3"}}) {
        set("Sequence", knob, value);
    }
    graph.addNode(kNodeClass, "Fresh");
    graph.setInput("Fresh", 0, "Sequence");
    Box const all(0, 0, kWidth, kHeight);
    renderPlane(Forward());
    SequenceNode::forgetFramesRead();
    ImagePlane kept(all, false, Backward());
    ASSERT_TRUE(graph.render("Vectors", graph.context(3, 1), kept).ok);
    EXPECT_TRUE(SequenceNode::framesRead().empty());

    ImagePlane fresh(all, false, Backward());
    ASSERT_TRUE(graph.render("Fresh", graph.context(3, 1), fresh).ok);
    EXPECT_EQ(SequenceNode::framesRead(), (std::set<int>{2, 3}));
    NodeTesting::ExpectPlanesEqual(kept, fresh);
    // The background, right of the square and away from it, moves back by (1.5, -0.75).
    EXPECT_LT(EndPointError(kept, Qv::Image::Chan_Backward_U, Qv::Image::Chan_Backward_V, Box(90, 0, kWidth, kHeight),
                            -1.5f, 0.75f),
              0.3);
}

// A render cancelled at some stage of its solve, then the same render again in the process: nothing the cancelled
// render left is taken for a whole solve; the frame gives what a node that never saw a cancel gives. Each cancel
// meets a new motion, so that it stops a solve rather than a render served from the kept one.
TEST_F(VectorGenerator, ARenderAfterACancelledOneGivesTheWholeSolve)
{
    graph.addNode(kNodeClass, "Fresh");
    graph.setInput("Fresh", 0, "Sequence");
    Box const all(0, 0, kWidth, kHeight);
    // After some rows of the Source, or some time into the render (wherever that falls on a loaded machine).
    std::vector<Qv::Image::RenderOptions> cancels(6);
    cancels[0].abortAfterRows = 0;
    cancels[1].abortAfterRows = 40;
    cancels[2].abortAfterRows = 200;
    cancels[3].abortAfterMs = 5;
    cancels[4].abortAfterMs = 30;
    cancels[5].abortAfterMs = 120;
    for (std::size_t k = 0; k < cancels.size(); ++k) {
        Qv::Image::RenderOptions const& cancelling = cancels[k];
        SCOPED_TRACE(std::to_string(cancelling.abortAfterRows) + " rows, " + std::to_string(cancelling.abortAfterMs) +
                     " ms");
        set("Sequence", "velocityX", std::to_string(1.0 + 0.25 * double(k)));
        ImagePlane fresh(all, false, Forward());
        ASSERT_TRUE(graph.render("Fresh", graph.context(2, 1), fresh).ok);
        ImagePlane cancelled(all, false, Forward());
        Qv::Image::RenderResult const stopped = graph.render("Vectors", graph.context(2, 1), cancelled, cancelling);
        EXPECT_TRUE(stopped.ok || stopped.cancelled) << stopped.error;
        ImagePlane again(all, false, Forward());
        Qv::Image::RenderResult const result = graph.render("Vectors", graph.context(2, 1), again);
        ASSERT_TRUE(result.ok) << result.error;
        NodeTesting::ExpectPlanesEqual(again, fresh);
    }
}

struct ErrorCase {
    char const* name;
    std::function<void(VectorGenerator&, Qv::Image::Graph&)> setUp;
    char const* error;
};

void PrintTo(ErrorCase const& c, std::ostream* out)
{
    *out << c.name;
}

class VectorGeneratorErrors : public VectorGenerator, public testing::WithParamInterface<ErrorCase> {};

TEST_P(VectorGeneratorErrors, EndTheRenderWithTheirText)
{
    GetParam().setUp(*this, graph);
    EXPECT_EQ(errorOf(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, VectorGeneratorErrors,
    testing::Values(
        // Missing at validation: there is no region to fetch over, and the output box may be empty.
        ErrorCase{"no Source", [](VectorGenerator&, Qv::Image::Graph& g) { g.setInput("Vectors", 0, ""); },
                  "Input Source missing rgb"},
        ErrorCase{"Source without colour",
                  [](VectorGenerator& t, Qv::Image::Graph&) { t.set("Sequence", "channels", "rgba.alpha"); },
                  "Input Source missing rgb"},
        ErrorCase{"a Mask that does not overlap, mask mode None",
                  [](VectorGenerator& t, Qv::Image::Graph& g) {
                      g.addNode(SequenceNode::kClassName, "Far");
                      t.set("Far", "boxVelocityX", "1000");
                      g.setInput("Vectors", 1, "Far");
                  },
                  "Input frames and their respective masks do not overlap."},
        ErrorCase{"Source Alpha without alpha",
                  [](VectorGenerator& t, Qv::Image::Graph&) {
                      t.set("Sequence", "channels", "rgb");
                      t.set("Vectors", "maskWith", "Source Alpha");
                  },
                  "Channel selected as Mask is missing. Please connect the correct input."},
        ErrorCase{"luminance mask without a Mask input",
                  [](VectorGenerator& t, Qv::Image::Graph&) { t.set("Vectors", "maskWith", "Mask Luminance"); },
                  "Channel selected as Mask is missing. Please connect the correct input."}),
    NodeTesting::CaseName());

using GpuCase = NodeTesting::GpuFaultCase;

class VectorGeneratorOnGpu : public VectorGenerator, public testing::WithParamInterface<GpuCase> {};

// A solve that fails on the GPU runs again on the CPU and gives the CPU's vectors. Such a solve is not kept: the
// next render tries the GPU again.
TEST_P(VectorGeneratorOnGpu, GivesTheCpuResult)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    set("Sequence", "velocityX", "1.5");
    graph.addNode(kNodeClass, "OnGpu");
    graph.setInput("OnGpu", 0, "Sequence");
    set("Vectors", "useGPUIfAvailable", "false");
    ImagePlane const onCpu = renderPlane(Forward());
    for (char const* render : {"first render", "second render"}) {
        SCOPED_TRACE(render);
        ImagePlane onGpu(Box(0, 0, kWidth, kHeight), false, Forward());
        testing::internal::CaptureStdout();
        Qv::Image::RenderResult const result = this->render(onGpu, "OnGpu");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().warning);
        ASSERT_TRUE(result.ok) << result.error;
        NodeTesting::ExpectPlanesEqual(onGpu, onCpu);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, VectorGeneratorOnGpu,
                         testing::Values(GpuCase{"NoFault", "", ""},
                                         GpuCase{"EveryLaunchFails", "launch-fail", "Warning: switching to CPU.\n"},
                                         GpuCase{"LaunchFailsMidway", "launch-fail-after=40",
                                                 "Warning: switching to CPU.\n"}),
                         NodeTesting::CaseName());

} // namespace
