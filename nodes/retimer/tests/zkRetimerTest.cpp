// B_Retimer loaded from its plug-in file and rendered through the host on synthetic sequences with exact motion
// channels: knobs and their callback, the output frame range, splits (with the view-pair rule) and requests,
// every error text, a square moving between two frames retimed halfway, and a failing simulated GPU giving the
// CPU's pixels.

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
#include <functional>
#include <string>
#include <vector>

namespace {

using MotionTesting::SequenceNode;
using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;

char const* const kNodeClass = "B_Retimer4_0";
constexpr int kWidth = 128;
constexpr int kHeight = 72;

// Gives each test a new graph in which a Sequence with motion feeds the Source input of Retime,
// while the Motion input stays unconnected. Tests change knobs on these two nodes and then either
// render or question the node directly.
class Retimer : public NodeTesting::GraphTest {
public:
    // The plug-in is shared by the suite and loaded once; SetUp checks the outcome before each
    // test.
    static void SetUpTestSuite() { plugin.load(); }

    void SetUp() override
    {
        // A fatal failure here ends SetUp and keeps the test body from running on a graph without
        // the node.
        ASSERT_TRUE(plugin.loaded());
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        graph.setFrameRange(1, 5);
        graph.addNode(SequenceNode::kClassName, "Sequence");
        set("Sequence", "motion", "true");
        graph.addNode(kNodeClass, "Retime");
        graph.setInput("Retime", 0, "Sequence");
    }

    // Renders view 1. At the default speed of 0.5, output frame 3 has source time 1 + 2 x 0.5 +
    // 0.248 = 2.248, so frames 2 and 3 are read.
    Qv::Image::RenderResult render(ImagePlane& plane, std::string const& node = "Retime", int frame = 3)
    {
        return graph.render(node, graph.context(frame, 1), plane);
    }

    std::string errorOf(ChannelSet const& channels, Box const& box, int frame)
    {
        ImagePlane plane(box, false, channels);
        Qv::Image::RenderResult const result = render(plane, "Retime", frame);
        // A fatal assertion needs a function returning void, so this one is not fatal and the text
        // is still returned for comparison.
        EXPECT_FALSE(result.ok);
        return result.error;
    }

    // A flat white square of 16 pixels over grey moving 8 pixels a frame to the right, at x 8 + 8 f.
    void movingSquare()
    {
        set("Sequence", "textured", "false");
        set("Sequence", "squareSize", "16");
        set("Sequence", "squareX", "8");
        set("Sequence", "squareY", "28");
        set("Sequence", "squareVelocityX", "8");
    }

    // Static, because it must outlive the single tests and be reachable from SetUpTestSuite.
    static inline NodeTesting::SuitePlugin plugin{"B_Retimer"};
};

TEST_F(Retimer, RegistersItsClassInputsKnobsAndHelp)
{
    Qv::Image::Op* const node = graph.node("Retime");
    EXPECT_STREQ(node->Class(), kNodeClass);
    EXPECT_STREQ(node->displayName(), "B_Retimer");
    // The least and the greatest number of inputs are both 2 even though Motion may be left
    // unconnected. The five splits of an input are the output frame itself and the two source
    // frames in each of two views.
    EXPECT_EQ(node->minimum_inputs(), 2);
    EXPECT_EQ(node->maximum_inputs(), 2);
    EXPECT_EQ(node->split_input(0), 5);
    EXPECT_EQ(node->split_input(1), 5);
    char buffer[256];
    EXPECT_STREQ(node->input_label(0, buffer), "Source");
    EXPECT_STREQ(node->input_label(1, buffer), "Motion");

    // f16 is the value 16, whereas bit31 is a shifted bit.
    constexpr std::uint64_t f16 = 16, bit31 = std::uint64_t{1} << 31;
    // A max of 0 marks a knob whose slider range is not compared.
    struct KnobCase {
        char const* name;
        char const* label;
        double value;
        double min;
        double max;
        std::uint64_t flags;
        char const* tooltip;
    } const knobs[] = {
        {"timing", "Timing", 0, 0, 0, bit31, "How to control the new timing of the clip."},
        {"speed", "Speed", 0.5, 0, 5, bit31,
         "Set the retime speed. Values below 1 slow down the clip and values above 1 speed up.<p>Key the speed "
         "while viewing the input sequence. The retimed output matches the speed set for the input."},
        {"frame", "Frame", 1, 0, 1000, bit31,
         "Set the retime by specifying the source frames for the retimed output.<p>Key the source frames for the "
         "output sequence. Set the input frame to use at the current output frame."},
        {"outputEdgesToAlpha", "Output edges to alpha", 0, 0, 0, 0,
         "Output edges to alpha. Edges at motion boundaries are corrected to reproduce the appearance of the "
         "original views. Use the alpha as an overlay to see where the edge correction is applied."},
        {"adjustEdges", "Adjust Edges", 0, -20, 20, f16,
         "Adjust the extent of the region where the edge correction is applied. Use a positive value to dilate "
         "and a negative value to erode."},
        {"featherEdges", "Feather", 2, 0, 5, f16,
         "Use 'Feather' to specify how much to feather the edges. Increasing 'Feather' will create softer edges "
         "and decreasing it will create sharper edges."},
    };
    // The knobs are read from a node in a graph of its own, so their values are the defaults,
    // untouched by the fixture.
    Qv::Image::Graph fresh;
    fresh.addNode(kNodeClass, "Fresh");
    for (KnobCase const& k : knobs) {
        Qv::Image::Knob const* const knob = fresh.node("Fresh")->knob(k.name);
        // Fatal, because the lines below dereference the pointer.
        ASSERT_NE(knob, nullptr) << k.name;
        EXPECT_EQ(knob->label(), k.label) << k.name;
        // Compared as floats, so a default such as 0.5 may be held in either precision.
        EXPECT_FLOAT_EQ(static_cast<float>(knob->value()), static_cast<float>(k.value)) << k.name;
        if (k.max > 0) {
            EXPECT_DOUBLE_EQ(knob->rangeMin(), k.min) << k.name;
            EXPECT_DOUBLE_EQ(knob->rangeMax(), k.max) << k.name;
        }
        EXPECT_TRUE(knob->hasFlag(k.flags)) << k.name;
        EXPECT_EQ(knob->tooltip(), k.tooltip) << k.name;
    }
    EXPECT_EQ(fresh.node("Fresh")->knob("timing")->options(), (std::vector<std::string>{"Speed", "Source Frame"}));
    std::string const help = node->node_help();
    // Searching backwards from position 0 can match only at the start, so this tests that the help
    // begins with the name and version.
    EXPECT_EQ(help.rfind("B_Retimer 4.0", 0), 0u) << help;
    EXPECT_NE(help.find("B_Retimer speeds up or slows down a stereo sequence using upstream motion vectors."),
              std::string::npos);
}

TEST_F(Retimer, TimingKnobsEnableEachOtherAndSpeedKeepsAFloor)
{
    // The timing is switched to Source Frame and back, so both knobs are seen enabled and
    // disabled. The state after the first switch differs from the default timing, which shows that
    // the change itself has an effect.
    Qv::Image::Op* const node = graph.node("Retime");
    set("Retime", "timing", "Source Frame");
    EXPECT_FALSE(node->knob("speed")->isEnabled());
    EXPECT_TRUE(node->knob("frame")->isEnabled());
    set("Retime", "timing", "Speed");
    EXPECT_TRUE(node->knob("speed")->isEnabled());
    EXPECT_FALSE(node->knob("frame")->isEnabled());
    set("Retime", "speed", "0");
    // The stored value itself is raised to the floor, the same 0.001 that the timing's rate uses:
    // at most 1000 output frames for one source frame.
    EXPECT_FLOAT_EQ(static_cast<float>(node->knob("speed")->value()), 0.001f);
}

// The output range of a five-frame source: speed 1 one frame fewer, speed 0.5 twice as long less one frame; keys
// of the source frame set it.
TEST_F(Retimer, DeclaresTheOutputFrameRange)
{
    // For source frames 1 to 5, speed 1 integrates to 4 output frames, giving 1 + 4 - 1 = 4 as the
    // last; speed 0.5 integrates to 8, giving 8. The keys at 2 and 12.5 are rounded down to 2 and
    // 12.
    struct RangeCase {
        char const* timing;
        char const* knob;
        char const* value;
        int first, last;
    } const cases[] = {{"Speed", "speed", "1", 1, 4},
                       {"Speed", "speed", "0.5", 1, 8},
                       {"Source Frame", "frame", R"({"keys": [[2, 1], [12.5, 5]]})", 2, 12}};
    // The probe sits downstream of the retimer, so it sees the range that the node passes on and
    // not the one it received.
    graph.addNode(MotionTesting::InfoProbe::kClassName, "Probe");
    graph.setInput("Probe", 0, "Retime");
    for (RangeCase const& c : cases) {
        set("Retime", "timing", c.timing);
        set("Retime", c.knob, c.value);
        // Validating again after the knobs change makes the probe record this case's range; seen()
        // is read only once that has succeeded.
        ASSERT_TRUE(graph.validate("Probe", graph.context(1, 1)).ok);
        MotionTesting::InfoProbe::Seen const seen = MotionTesting::InfoProbe::seen();
        EXPECT_EQ(seen.firstFrame, c.first) << c.timing << " " << c.value;
        EXPECT_EQ(seen.lastFrame, c.last) << c.timing << " " << c.value;
    }
}

// Source frame 3.25 at output frame 5: splits 1 and 3 read frame 3 and splits 2 and 4 frame 4; 3 and 4 in the
// other view, where a view number of 0 stands for view 1 (asked before validation refuses such a pair).
TEST_F(Retimer, SplitsReadTheTwoSourceFramesInBothViews)
{
    Qv::Image::Op* const node = graph.node("Retime");
    set("Retime", "timing", "Source Frame");
    set("Retime", "frame", "3.25");
    set("Retime", "viewPair", "[0, 2]");
    // The splits depend on the output frame and view, so the node is moved to them before
    // inputContext is asked.
    node->gotoContext(graph.context(5, 1));
    // Split 0 hands on output frame 5 unchanged. The others use 3.25 rounded down, which is 3, and
    // the frame after it.
    struct SplitCase {
        int split;
        double frame;
        int view;
    } const cases[] = {{0, 5, 1}, {1, 3, 1}, {2, 4, 1}, {3, 3, 2}, {4, 4, 2}};
    for (SplitCase const& c : cases) {
        // Source and Motion must agree on frame and view for a split, or the vectors would belong
        // to other pictures than the colours.
        for (int input : {0, 1}) {
            Qv::Image::OutputContext context;
            node->inputContext(input, c.split, context);
            EXPECT_EQ(context.frame(), c.frame) << "split " << c.split;
            EXPECT_EQ(context.view(), c.view) << "split " << c.split;
        }
    }
}

// Colour takes the rendered view's motion at splits 1 and 2; the rendered view's own disparity pair takes the
// other view's motion at splits 3 and 4; motion comes from "Motion" when it is connected.
TEST_F(Retimer, RequestsTheMotionOfTheViewTheChannelsLieOn)
{
    using namespace Qv::Image;
    // The forward motion is wanted from the earlier frame and the backward motion from the later
    // one, the pairing in which the render fills its motion image.
    ChannelSet const forward{Chan_Forward_U, Chan_Forward_V};
    ChannelSet const backward{Chan_Backward_U, Chan_Backward_V};
    ChannelSet const disparityL{Chan_DisparityL_X, Chan_DisparityL_Y};
    // A flat input number is the input times its five splits plus the split: Motion at splits 1
    // and 2 is 5 + 1 = 6 and 5 + 2 = 7, while numbers 1 to 4 belong to Source.
    struct RequestCase {
        char const* name;
        ChannelSet channels;
        bool motionInput;
        std::vector<std::pair<int, ChannelSet>> expected; // (flat input number, channels)
    } const cases[] = {
        {"colour", ChannelSet::rgba(), false,
         {{1, ChannelSet::rgba() + forward}, {2, ChannelSet::rgba() + backward}}},
        {"own disparity", disparityL, false, {{1, disparityL}, {2, disparityL}, {3, forward}, {4, backward}}},
        {"colour, motion input", ChannelSet::rgba(), true,
         {{1, ChannelSet::rgba()}, {2, ChannelSet::rgba()}, {6, forward}, {7, backward}}},
    };
    // The Motion input counts as usable once its box is known.
    graph.node("Sequence")->iop()->validate(true);
    for (RequestCase const& c : cases) {
        // An empty name disconnects Motion again, so a case does not depend on the one before it.
        graph.setInput("Retime", 1, c.motionInput ? "Sequence" : "");
        // Validated for view 1, which makes disparityL the rendered view's own pair in the second
        // case.
        ASSERT_TRUE(graph.validate("Retime", graph.context(3, 1)).ok) << c.name;
        RequestOutput requests;
        graph.node("Retime")->iop()->getRequests(Box(0, 0, kWidth, kHeight), c.channels, 1, requests);
        // Fatal, because the loop below indexes the requests by the expected count. The order of
        // the requests is compared too.
        ASSERT_EQ(requests.requests().size(), c.expected.size()) << c.name;
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            EXPECT_EQ(requests.requests()[k].input, c.expected[k].first) << c.name << " " << k;
            EXPECT_EQ(requests.requests()[k].channels, c.expected[k].second) << c.name << " " << k;
        }
    }
}

// A square between frames 2 (at x 24) and 3 (at x 32), retimed at source frame 2.5, lies halfway, at x 28 to 44
// (the Lanczos filter rings by a few per cent at its edges).
TEST_F(Retimer, RetimesAMovingSquareHalfway)
{
    // Called before the render so that the picture is flat: inside the square every pixel should
    // be 1, outside it 0.2.
    movingSquare();
    set("Retime", "timing", "Source Frame");
    set("Retime", "frame", "2.5");
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    // The output frame does not matter here, as the constant frame value sets the source time.
    Qv::Image::RenderResult const result = render(plane);
    ASSERT_TRUE(result.ok) << result.error;
    // Rows and columns 30 to 41 keep at least two pixels away from the square's edges at 28 and
    // 44, where the filter rings.
    for (int y = 30; y < 42; ++y) {
        for (int x = 30; x < 42; ++x) {
            ASSERT_NEAR(plane.at(x, y, 0), 1.0f, 0.1f) << x << ", " << y;
        }
        // Columns 25 and 26 lie in the square at frame 2, and 46 and 47 at frame 3. A plain blend
        // of the two frames would give (1 + 0.2) / 2 = 0.6 there, so these columns tell motion
        // from a crossfade.
        for (int x : {10, 20, 25, 26, 46, 47, 52, 100}) {
            ASSERT_NEAR(plane.at(x, y, 0), 0.2f, 0.1f) << x << ", " << y;
        }
    }
}

// One way to make a render fail. setUp alters the fixture's working graph, and box and frame need
// naming only where the defaults do not provoke the error.
struct ErrorCase {
    char const* name;
    std::function<void(Retimer&, Qv::Image::Graph&)> setUp;
    ChannelSet channels;
    char const* error;
    Box box = Box(0, 0, kWidth, kHeight);
    int frame = 3;
};

// GoogleTest finds this by argument lookup and prints the name; without it a failing case would be
// shown as raw bytes.
void PrintTo(ErrorCase const& c, std::ostream* out)
{
    *out << c.name;
}

// Runs the fixture's SetUp anew for each case, so the changes one case makes to the graph do not
// reach the next.
class RetimerErrors : public Retimer, public testing::WithParamInterface<ErrorCase> {};

TEST_P(RetimerErrors, EndTheRenderWithTheirText)
{
    // The change is made after SetUp and before the render. The whole text must match, not just a
    // part of it.
    GetParam().setUp(*this, graph);
    EXPECT_EQ(errorOf(GetParam().channels, GetParam().box, GetParam().frame), GetParam().error);
}

// The default output frame 3 reads source frames 2 and 3. With a box velocity of 1000 their boxes
// lie 1000 pixels apart and share nothing. Output frame 5 has source time 1 + 4 x 0.5 + 0.248 =
// 3.248, hence frames 3 and 4 in the depth case.
INSTANTIATE_TEST_SUITE_P(
    Failures, RetimerErrors,
    testing::Values(
        ErrorCase{"frames that do not overlap",
                  [](Retimer& t, Qv::Image::Graph&) { t.set("Sequence", "boxVelocityX", "1000"); },
                  ChannelSet::rgba(), "Region of definition is empty: make sure consecutive frames overlap.",
                  Box(2000, 0, 2000 + kWidth, kHeight)}, // the output box falls back to source frame 2's
        // Output frame 5 reads source frames 3 and 4, which have no depth.
        ErrorCase{"a requested channel the source frames lack",
                  [](Retimer& t, Qv::Image::Graph&) { t.set("Sequence", "depthFrom", "5"); },
                  ChannelSet(Qv::Image::Chan_Z), "Input Source missing requested channels", Box(0, 0, kWidth, kHeight),
                  5},
        ErrorCase{"no motion on the Source",
                  [](Retimer& t, Qv::Image::Graph&) { t.set("Sequence", "motion", "false"); }, ChannelSet::rgba(),
                  "Input Source missing forward motion. Please add an upstream B_VectorGenerator node."},
        ErrorCase{"no backward motion on the Source",
                  [](Retimer& t, Qv::Image::Graph&) {
                      // With the motion switched off and only the forward channels named, the
                      // forward check passes and the backward one is reached. In the case above
                      // both are absent and the error names the forward motion.
                      t.set("Sequence", "motion", "false");
                      t.set("Sequence", "channels", "rgba forward.u forward.v");
                  },
                  ChannelSet::rgba(),
                  "Input Source missing backward motion. Please add an upstream B_VectorGenerator node."},
        ErrorCase{"no motion on the Motion input",
                  [](Retimer&, Qv::Image::Graph& g) {
                      // The Sequence on Source still carries motion here, so the error also shows
                      // that a connected Motion input without vectors does not fall back to
                      // Source.
                      g.addNode(SequenceNode::kClassName, "Still");
                      g.setInput("Retime", 1, "Still");
                  },
                  ChannelSet::rgba(),
                  "Input Motion missing forward motion. Please add an upstream B_VectorGenerator node."}),
    NodeTesting::CaseName());

using GpuCase = NodeTesting::GpuFaultCase;

// Renders the same sequence through two retimers, one kept on the CPU as the reference and one on
// a simulated GPU with the case's fault.
class RetimerOnGpu : public Retimer, public testing::WithParamInterface<GpuCase> {};

// An interpolation that fails on the GPU runs again on the CPU and gives the CPU's pixels.
TEST_P(RetimerOnGpu, GivesTheCpuResult)
{
    // The simulated GPUs are in place before OnGpu is created and stay until the test ends. Retime
    // already exists from SetUp and has its GPU use turned off below.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    // movingSquare turns the texture off, so it has to come before the line that turns it on. With
    // a texture, wrong pixels inside the flat areas would show as well.
    movingSquare();
    set("Sequence", "textured", "true");
    graph.addNode(kNodeClass, "OnGpu");
    graph.setInput("OnGpu", 0, "Sequence");
    set("Retime", "useGPUIfAvailable", "false");
    ImagePlane onCpu(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    // The reference is rendered before the capture starts, so nothing it prints can mix with the
    // expected warning.
    ASSERT_TRUE(render(onCpu).ok);
    ImagePlane onGpu(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    testing::internal::CaptureStdout();
    Qv::Image::RenderResult const result = render(onGpu, "OnGpu");
    // Fetching the text also ends the capture, so it is done before the fatal check, which could
    // otherwise leave the test with the output still redirected.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().warning);
    ASSERT_TRUE(result.ok) << result.error;
    NodeTesting::ExpectPlanesEqual(onGpu, onCpu);
}

// The faults strike at different moments: at the first launch, after some launches have succeeded,
// and on allocation. The later ones can leave work half done, which the CPU run has to replace
// completely. Running out of memory has a warning of its own.
INSTANTIATE_TEST_SUITE_P(Faults, RetimerOnGpu,
                         testing::Values(GpuCase{"NoFault", "", ""},
                                         GpuCase{"EveryLaunchFails", "launch-fail", "Warning: switching to CPU.\n"},
                                         GpuCase{"LaunchFailsMidway", "launch-fail-after=20",
                                                 "Warning: switching to CPU.\n"},
                                         GpuCase{"MemoryRunsOut", "alloc-fail-after=3",
                                                 "Warning: not enough memory on GPU, switching to CPU.\n"}),
                         NodeTesting::CaseName());

} // namespace
