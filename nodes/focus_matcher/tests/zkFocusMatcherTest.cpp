// B_FocusMatcher loaded from its plug-in file and rendered through the host on the example stereo pair, whose
// true views, disparity and occlusion are exact, with one view blurred by a known Gaussian (the test node
// BlurView): the corrected view against the true sharp view in both modes and both directions, the view not
// corrected passing through, the mask, samples that are not numbers, inputs that give no pixels, the error
// texts, splits, contexts, requests, knobs and help, and simulated GPUs (working and failing) giving the CPU's
// pixels.

#include "zkFocusMatcherTestNodes.h"
#include "zkNodeTesting.h"
#include "zkTruthDifference.h"
#include "zkOcclusionDetectorTestNodes.h"

#include "Tembra/ExamplePair.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/Request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using OcclusionTesting::PairNode;
using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;

// The full class name with its version suffix, which addNode takes and Class() returns;
// displayName() gives it without the suffix.
char const* const kNodeClass = "B_FocusMatcher4_0";
// The graph's format, the true pair and the rendered planes all take their size from these two
// constants, so a pixel x, y means the same place in each of them.
constexpr int kWidth = 160;
constexpr int kHeight = 90;
// The ratios in MatchCase are bounds relative to a view blurred by this sigma, so they have to be
// measured again if it changes.
constexpr float kBlurSigma = 1.5f;
// The complete set of layers the node needs. The error cases set shorter lists on the Pair node,
// each leaving out what its error is about.
char const* const kAllPairChannels = "rgba disparityL.x disparityL.y disparityR.x disparityR.y mask_occlusion.alpha";

// Test cases print as their names.
template <class Case>
    requires requires(Case c) { c.name; }
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case structs. The constraint keeps it to types with a name member; EnableCase has none
// and is not printed through it.
void PrintTo(Case const& c, std::ostream* os)
{
    *os << c.name;
}

// View 1 is the left picture and any other number the right one, matching the view numbers given
// to render().
Tembra::ImageBuffer const& Truth(int view)
{
    // Made on the first call and kept until the program ends, so the tests share one pair and the
    // returned references stay valid.
    static Tembra::Examples::StereoImages const pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1);
    return view == 1 ? pair.left : pair.right;
}

using FocusTesting::Difference;

// A rendered view against the view's true picture.
Difference DifferenceOf(ImagePlane const& plane, int view)
{
    // The left view is measured with disparityR.x and the right one with disparityL.x.
    // TrueSharpness must choose the same way, because the match test subtracts the two sharpness
    // values. The index c runs over red, green and blue, so the plane has to hold its colour
    // channels first, as the one made by rgba() does.
    return FocusTesting::DifferenceFromTheTruth(Truth(view), view == 1 ? "disparityR.x" : "disparityL.x",
                                                [&](int x, int y, int c) { return plane.at(x, y, c); });
}

// The sharpness of the unblurred view, the goal against which Difference::sharpness of a rendered
// view is held.
double TrueSharpness(int view)
{
    return FocusTesting::SharpnessOfTheTruth(Truth(view), view == 1 ? "disparityR.x" : "disparityL.x");
}

// Each test gets a fresh graph Pair -> Blur -> Focus, where Blur softens one view of the exact
// pair and Focus has to bring it back. The parameterised suites below derive from this class and
// change single knobs or inputs of that working graph.
class FocusMatcherNode : public NodeTesting::GraphTest {
public:
    // GoogleTest calls this once for each suite, and the derived suites inherit it, so in a full
    // run load() is called repeatedly on the one shared plugin object.
    static void SetUpTestSuite() { plugin.load(); }

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running; without the plug-in there would
        // be no node class for the Focus node.
        ASSERT_TRUE(plugin.loaded());
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        graph.addNode(PairNode::kClassName, "Pair");
        graph.addNode(FocusTesting::BlurView::kClassName, "Blur");
        // A second pair node for the Mask input, left unconnected here. Being separate from Pair,
        // it can lose its alpha without changing what the Source delivers.
        graph.addNode(PairNode::kClassName, "Matte");
        graph.addNode(kNodeClass, "Focus");
        graph.setInput("Blur", 0, "Pair");
        graph.setInput("Focus", 0, "Blur");
        set("Pair", "channels", kAllPairChannels);
        set("Blur", "sigma", std::to_string(kBlurSigma));
    }

    // Returns the result unchecked, so tests of failing renders can look at its error. Tests that
    // expect pixels go through rgba() instead.
    Qv::Image::RenderResult render(std::string const& node, ImagePlane& plane, int view, int frame = 1)
    {
        return graph.render(node, graph.context(frame, view), plane);
    }

    // The colour of a node's view, rendered.
    ImagePlane rgba(int view, std::string const& node = "Focus")
    {
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
        Qv::Image::RenderResult const result = render(node, plane, view);
        // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used
        // in a function that returns a plane. After a failure the test goes on with whatever the
        // plane holds.
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }

    // Static, so that the load in SetUpTestSuite serves all the tests, and inline so that it can
    // be defined inside the class.
    static inline NodeTesting::SuitePlugin plugin{"B_FocusMatcher"};
};

TEST_F(FocusMatcherNode, RegistersItsClassInputsKnobsAndHelp)
{
    Qv::Image::Op* const node = graph.node("Focus");
    EXPECT_STREQ(node->Class(), kNodeClass);
    EXPECT_STREQ(node->displayName(), "B_FocusMatcher");
    // The Source has to be connected, while the Mask may stay open.
    EXPECT_EQ(node->minimum_inputs(), 1);
    EXPECT_EQ(node->maximum_inputs(), 2);
    char buffer[256];
    EXPECT_STREQ(node->input_label(0, buffer), "Source");
    EXPECT_STREQ(node->input_label(1, buffer), "Mask");
    for (char const* knob : {"useGPUIfAvailable", "binoqPlugin", "viewPair"})
        EXPECT_NE(node->knob(knob), nullptr) << knob;
    // What one knob must show on a node nobody has touched: SetUp sets no knob of Focus, so the
    // values below are the defaults.
    struct KnobCase {
        char const* name;
        char const* label;
        char const* value;
        // The expected flag bits. Only the bits listed in the loop below are compared, so a flag
        // outside that list needs its bit added there too.
        std::uint64_t flags;
        double low, high; // the range, when low < high
        // Only the start of the tooltip is compared. An empty string matches every tooltip, which
        // is why the one knob that has none is checked again after the loop.
        char const* tooltipStart;
    } const knobs[] = {
        {"matchWhat", "Match", "\"Left to Right\"", 0, 0, 0, "Set the view to correct."},
        {"matchingMode", "Mode", "\"Match Edges\"", 0, 0, 0, "How to match the focus. 'Match Edges' will match "},
        {"maskWith", "Mask", "None", 1ull << 31, 0, 0, "Which channel to use for the mask. The focus correction "},
        {"scale", "Edge Scale", "3", 1ull << 4, 0, 20, "Set the scale of edges at which focus matching is "},
        {"strength", "Strength", "1", 0, 0, 1, "Tune the strength of focus matching. Choose '0' for no matching "},
        {"noiseLevel", "Noise", "0.25", 1ull << 4, 0, 1, "Preserve the noise of the original image. Note that this "},
        {"outputOcclusionsToAlpha", "Output corrected area to alpha", "false", 1ull << 39, 0, 0,
         "Output the corrected area to alpha. Focus matching cannot be performed at occlusions "},
        {"occlusionCorrection", "Correction", "Occlusions", 1ull << 31, 0, 0,
         "Set the corrected area where local matching is not valid. "},
        {"stabiliseOcclusionsNumberOfFrames", "Temporal blend extent", "5", (1ull << 31) | (1ull << 18) | (1ull << 4),
         2, 5, ""},
        {"adjustEdges", "Adjust Edges", "0", 1ull << 4, -20, 20, "Use a positive value to incorporate more "},
        {"colourTolerance", "Colour Tolerance", "0.1", (1ull << 4) | (1ull << 2), 0, 10,
         "Controls the amount of blurring across edges in the focus match at occluded regions. "},
        {"supportSize", "Support Size", "20", 1ull << 4, 0, 50, "The size of the region (in pixels) of unoccluded "},
        {"stabiliseOcclusions", "Stabilise occlusions", "false", 1ull << 31, 0, 0,
         "Enable this to reduce flicker in focus matching occluded areas.<p>Note: Stabilisation requires "},
    };
    for (KnobCase const& k : knobs) {
        Qv::Image::Knob const* const knob = node->knob(k.name);
        ASSERT_NE(knob, nullptr) << k.name;
        EXPECT_EQ(knob->label(), k.label) << k.name;
        std::string const text = knob->toText();
        // Numbers are compared by value, since a float default such as 0.1 may print with more
        // digits. Other values may come with or without quotes: None matches both None and "None".
        // A negative default would start with a minus sign and land in the text branch.
        if (std::isdigit(static_cast<unsigned char>(k.value[0])))
            EXPECT_NEAR(std::stod(text), std::stod(k.value), 1e-6) << k.name;
        else
            EXPECT_TRUE(text == k.value || text == std::string("\"") + k.value + "\"") << k.name << ": " << text;
        // Each bit is checked both ways, so an extra flag fails as well as a missing one. Temporal
        // blend extent, for example, must have bits 4, 18 and 31 set and bits 1, 2 and 39 clear.
        for (int bit : {1, 2, 4, 18, 31, 39})
            EXPECT_EQ(knob->hasFlag(std::uint64_t{1} << bit), (k.flags >> bit & 1) != 0) << k.name << " bit " << bit;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(knob->tooltip().rfind(k.tooltipStart, 0), 0u) << k.name;
        // Knobs without a range carry 0, 0 and skip this check.
        if (k.low < k.high) {
            EXPECT_EQ(knob->rangeMin(), k.low) << k.name;
            EXPECT_EQ(knob->rangeMax(), k.high) << k.name;
        }
    }
    EXPECT_EQ(node->knob("stabiliseOcclusionsNumberOfFrames")->tooltip(), "");
    EXPECT_NE(std::string(node->node_help())
                  .find("B_FocusMatcher corrects focus differences between views. Focus can be corrected in a "
                        "specified view either by rebuilding edges from the other view using new view generation or "
                        "by matching the appearance of edges between views."),
              std::string::npos);
}

// One value of the Correction knob, with the expected state of adjustEdges and of the four other
// knobs that depend on it.
struct EnableCase {
    char const* correction;
    bool adjust;
    bool others;
};

TEST_F(FocusMatcherNode, TheCorrectionEnablesItsKnobs)
{
    Qv::Image::Op* const node = graph.node("Focus");
    // The three values are set on the same node one after another, so the four other knobs have to
    // go on, off and on again. This shows that the state is worked out anew at each change in both
    // directions.
    for (EnableCase const& c : {EnableCase{"Occlusions and Edges", true, true}, EnableCase{"None", false, false},
                                EnableCase{"Occlusions", false, true}}) {
        set("Focus", "occlusionCorrection", c.correction);
        EXPECT_EQ(!node->knob("adjustEdges")->hasFlag(Qv::Image::KNOB_DISABLED), c.adjust) << c.correction;
        for (char const* other : {"stabiliseOcclusionsNumberOfFrames", "colourTolerance", "supportSize",
                                  "stabiliseOcclusions"})
            EXPECT_EQ(!node->knob(other)->hasFlag(Qv::Image::KNOB_DISABLED), c.others) << c.correction << ": " << other;
    }
}

// Knob settings and the number of Source splits they must lead to: 3 for the frame itself, plus
// one for each extra frame when stabilising. Five frames give 3 + 4 = 7, two frames give 3 + 1 =
// 4.
struct SplitCase {
    char const* name;
    char const* matchWhat;
    char const* correction;
    // Has no effect when the correction is None: the last case sets it with 5 frames and still
    // expects 3 splits.
    bool stabilise;
    // The number of blended frames, counting the current one.
    int frames;
    int splits;
};

class FocusMatcherSplits : public FocusMatcherNode, public testing::WithParamInterface<SplitCase> {};

// Source splits 1 and 2 are the two views at the frame, 3 to 6 the corrected view at t - 1, t + 1, t - 2, t + 2.
TEST_P(FocusMatcherSplits, FetchTheViewsAndTheBlendedFrames)
{
    SplitCase const& c = GetParam();
    set("Focus", "matchWhat", c.matchWhat);
    set("Focus", "occlusionCorrection", c.correction);
    set("Focus", "stabiliseOcclusions", c.stabilise ? "true" : "false");
    set("Focus", "stabiliseOcclusionsNumberOfFrames", std::to_string(c.frames));
    set("Focus", "viewPair", "[2, 1]"); // "Views to Use" swapped: the left view is host view 2
    Qv::Image::Op* const node = graph.node("Focus");
    // Fatal, because the loop below would otherwise ask for contexts of splits the node does not
    // have.
    ASSERT_EQ(node->split_input(0), c.splits);
    // The mask is not blended over time, so it has a single split whatever the settings.
    EXPECT_EQ(node->split_input(1), 1);
    // Frame 10 differs from the view numbers and leaves room for t - 2, so a mixed-up frame or
    // view shows in the comparisons.
    node->gotoContext(graph.context(10, 1));
    // Left to Right corrects the left view. With the pair swapped to [2, 1] that is host view 2,
    // and Right to Left then corrects host view 1.
    int const corrected = std::string(c.matchWhat) == "Left to Right" ? 2 : 1;
    // The neighbours come nearest first and the earlier one before the later one, so a shorter
    // extent just cuts the list: two frames use only frame 9.
    double const frames[] = {10, 10, 10, 9, 11, 8, 12};
    // Split 0 keeps the view of the node's own context. Splits 1 and 2 are left then right in the
    // swapped pair, hence 2 before 1.
    int const views[] = {1, 2, 1, corrected, corrected, corrected, corrected};
    for (int split = 0; split < c.splits; ++split) {
        Qv::Image::OutputContext ctx;
        node->inputContext(0, split, ctx);
        EXPECT_EQ(ctx.frame(), frames[split]) << split;
        EXPECT_EQ(ctx.view(), views[split]) << split;
    }
    // The mask is read at the rendered frame and view, untouched by the swapped pair.
    Qv::Image::OutputContext mask;
    node->inputContext(1, 0, mask);
    EXPECT_EQ(mask.frame(), 10.0);
    EXPECT_EQ(mask.view(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FocusMatcherSplits,
    testing::Values(SplitCase{"NotStabilised", "Left to Right", "Occlusions", false, 5, 3},
                    SplitCase{"FiveFrames", "Left to Right", "Occlusions", true, 5, 7},
                    SplitCase{"TwoFrames", "Right to Left", "Occlusions and Edges", true, 2, 4},
                    SplitCase{"NoCorrectionNoBlend", "Right to Left", "None", true, 5, 3}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(FocusMatcherNode, AsksForItsInputsOnlyForColour)
{
    // No knob or mask has been set yet: a request for a disparity channel alone must ask nothing
    // of the inputs.
    Qv::Image::Iop const* const node = graph.node("Focus")->iop();
    ASSERT_NE(node, nullptr);
    Qv::Image::RequestOutput without;
    node->getRequests(Box(0, 0, 10, 10), ChannelSet(Qv::Image::Chan_DisparityL_X), 1, without);
    EXPECT_TRUE(without.requests().empty());

    set("Focus", "stabiliseOcclusions", "true");
    set("Focus", "stabiliseOcclusionsNumberOfFrames", "3");
    set("Focus", "maskWith", "Mask Luminance");
    graph.setInput("Focus", 1, "Matte");
    // Comes after the knobs and the mask input are in place, so the requests below reflect the
    // stabilised and masked setup.
    ASSERT_TRUE(graph.validate("Focus", graph.context(1, 1)).ok);
    Qv::Image::RequestOutput with;
    // Only alpha is asked for, yet the node must still request the full rgba of both views.
    graph.node("Focus")->iop()->getRequests(Box(2, 3, 10, 10), ChannelSet(Qv::Image::Chan_Alpha), 2, with);
    // Both views' colour, the occlusion at t, t - 1 and t + 1, the disparity, the mask's colour.
    ASSERT_EQ(with.requests().size(), 7u);
    EXPECT_EQ(with.requests()[0].channels, ChannelSet::rgba());
    EXPECT_EQ(with.requests()[1].channels, ChannelSet::rgba());
    // Each of the three frames asks for the occlusion channel alone; colour and disparity are not
    // fetched for the neighbouring frames.
    for (int i : {2, 3, 4})
        EXPECT_EQ(with.requests()[i].channels.size(), 1u) << i;
    EXPECT_EQ(with.requests()[5].channels.size(), 4u);
    // Luminance is made from colour, so the mask's alpha is not requested.
    EXPECT_EQ(with.requests()[6].channels, ChannelSet::rgb());
    for (auto const& request : with.requests()) {
        // The region and the count are handed on unchanged to all the inputs. The box starts at 2,
        // 3 so that a lost or swapped offset would show.
        EXPECT_EQ(request.box, Box(2, 3, 10, 10));
        EXPECT_EQ(request.count, 2);
    }
}

// One direction and mode with its bounds. They are fractions of the blurred view's own figures, so
// a bound below 1 demands an improvement and one above 1 permits some loss.
struct MatchCase {
    char const* name;
    char const* matchWhat;
    char const* mode;
    int view;             // the corrected (blurred) view
    double errorRatio;    // the corrected view's difference from the true view, as a fraction of the blurred one's
    double sharpnessGap;  // the corrected view's sharpness gap to the true view, as a fraction of the blurred one's
    double occludedRatio; // the difference over the occluded pixels, as a fraction of the blurred view's
};

class FocusMatcherMatches : public FocusMatcherNode, public testing::WithParamInterface<MatchCase> {};

// Away from occlusions and disparity edges the corrected view comes closer to the true sharp view, in its
// pixels and in its sharpness (Match Edges by at most doubling the view's own detail, Reconstruct Edges by
// taking the other view's).
TEST_P(FocusMatcherMatches, BringTheBlurredViewCloseToTheSharpOne)
{
    MatchCase const& c = GetParam();
    set("Blur", "view", std::to_string(c.view));
    set("Focus", "matchWhat", c.matchWhat);
    set("Focus", "matchingMode", c.mode);
    // The baseline comes from the Blur node of the same graph, so both measurements share the
    // picture, the blur and the pixels compared.
    Difference const blurred = DifferenceOf(rgba(c.view, "Blur"), c.view);
    Difference const matched = DifferenceOf(rgba(c.view), c.view);
    double const sharp = TrueSharpness(c.view);
    // Guards the bounds below: a barely blurred view would leave nothing to correct. It also keeps
    // sharp - blurred.sharpness above 0.3 * sharp, so the allowed sharpness gap is positive.
    EXPECT_LT(blurred.sharpness, 0.7 * sharp) << "the fixture's blur";
    EXPECT_EQ(matched.invalid, 0);
    EXPECT_LT(matched.interior, c.errorRatio * blurred.interior);
    // The gap is taken as an absolute value, so a view made too sharp fails like one left too
    // soft. If the true sharpness were 1 and the blurred one 0.6, a sharpnessGap of 0.3 would
    // accept results between 0.88 and 1.12.
    EXPECT_LT(std::fabs(matched.sharpness - sharp), c.sharpnessGap * (sharp - blurred.sharpness));
    // The occluded pixels are compensated from around them. Reconstruct Edges mixes some of the rebuilt detail
    // into the occlusions' border, where the compensated area is feathered.
    EXPECT_LT(matched.occluded, c.occludedRatio * blurred.occluded);
    // The measured values go into the test report, where they show how close a run came to its
    // bounds.
    RecordProperty("difference", std::to_string(blurred.interior) + " -> " + std::to_string(matched.interior));
    RecordProperty("occluded", std::to_string(blurred.occluded) + " -> " + std::to_string(matched.occluded));
    RecordProperty("sharpness", std::to_string(blurred.sharpness) + " -> " + std::to_string(matched.sharpness) +
                                    " of " + std::to_string(sharp));
}

// Both directions share the same bounds, as the node should treat the views alike. Reconstruct
// Edges has to remove half of the interior error but may be up to 1.3 times worse in the occluded
// pixels, while Match Edges has to improve slightly in both.
INSTANTIATE_TEST_SUITE_P(
    Views, FocusMatcherMatches,
    testing::Values(MatchCase{"LeftMatchEdges", "Left to Right", "Match Edges", 1, 0.92, 0.8, 0.95},
                    MatchCase{"LeftReconstructEdges", "Left to Right", "Reconstruct Edges", 1, 0.5, 0.3, 1.3},
                    MatchCase{"RightMatchEdges", "Right to Left", "Match Edges", 2, 0.92, 0.8, 0.95},
                    MatchCase{"RightReconstructEdges", "Right to Left", "Reconstruct Edges", 2, 0.5, 0.3, 1.3}),
    [](auto const& info) { return std::string(info.param.name); });

// The view that is not corrected is the Source's, untouched; strength 0 gives the corrected view back too.
TEST_F(FocusMatcherNode, TheOtherViewAndStrengthZeroPassTheSourceThrough)
{
    ImagePlane const source = rgba(2, "Blur");
    // Rendered before the strength is set to 0, so the right view passes through while the node is
    // correcting at full strength.
    ImagePlane const other = rgba(2);
    set("Focus", "strength", "0");
    ImagePlane const blurred = rgba(1, "Blur");
    ImagePlane const unmatched = rgba(1);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // The uncorrected view must be equal to the last bit in all four channels, while
                // the corrected view at strength 0 is allowed a small rounding difference.
                ASSERT_EQ(other.at(x, y, c), source.at(x, y, c)) << c << ": " << x << ", " << y;
                ASSERT_NEAR(unmatched.at(x, y, c), blurred.at(x, y, c), 2e-4f) << c << ": " << x << ", " << y;
            }
}

// A mask mode without its channel fails; the pair's alpha is 1, so its inversion corrects nothing.
TEST_F(FocusMatcherNode, TheMaskLimitsTheCorrection)
{
    set("Focus", "maskWith", "Mask Alpha");
    graph.setInput("Focus", 1, "Matte");
    set("Matte", "channels", "rgb"); // no alpha
    // Rendered directly and not through rgba(), which would report the expected failure as a test
    // failure.
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    Qv::Image::RenderResult const missing = render("Focus", plane, 1);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "Channel selected as Mask is missing. Please connect the correct input.");

    set("Matte", "channels", "rgba");
    set("Focus", "maskWith", "Mask Inverted Alpha"); // the pair's alpha is 1: nothing is corrected
    // Inverting an alpha of 1 gives a mask of 1 - 1 = 0, so the result must equal the blurred
    // input exactly.
    ImagePlane const blurred = rgba(1, "Blur");
    ImagePlane const untouched = rgba(1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(untouched.at(x, y, 0), blurred.at(x, y, 0)) << x << ", " << y;
    set("Focus", "maskWith", "Mask Alpha");
    // The counterpart with a mask of 1 everywhere reaches the same 0.92 bound as an unmasked
    // match, which shows that the untouched result above came from the mask and not from a node
    // that does nothing.
    EXPECT_LT(DifferenceOf(rgba(1), 1).interior, 0.92 * DifferenceOf(blurred, 1).interior);
}

// The example pair's layers move from frame to frame: the occlusions of frames t - 1 and t + 1 blended in
// cover those of frame t and more.
TEST_F(FocusMatcherNode, StabilisingBlendsTheOcclusionsOfNeighbouringFrames)
{
    set("Focus", "outputOcclusionsToAlpha", "true");
    // The corrected area of frame 1 alone, taken from the alpha channel before stabilising is
    // switched on.
    ImagePlane const single = rgba(1);
    set("Focus", "stabiliseOcclusions", "true");
    set("Focus", "stabiliseOcclusionsNumberOfFrames", "3");
    ImagePlane const blended = rgba(1);
    double singleArea = 0.0, blendedArea = 0.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Checked pixel by pixel, since a larger total could hide places where blending lost
            // part of the current frame's area.
            ASSERT_GE(blended.at(x, y, 3), single.at(x, y, 3) - 1e-6f) << x << ", " << y;
            singleArea += single.at(x, y, 3);
            blendedArea += blended.at(x, y, 3);
        }
    // Makes sure there is a real area to compare, at least 100 of the 14400 pixels; otherwise the
    // growth of 1.1 times below would mean little.
    EXPECT_GT(singleArea, 100.0);
    EXPECT_GT(blendedArea, 1.1 * singleArea);
}

// A blended frame whose Source gives no pixels fails the render with the occlusion's error (the plane is not
// left unwritten as if the render had succeeded); a Mask that gives no pixels reads 0: the source shows.
TEST_F(FocusMatcherNode, InputsThatGiveNoPixels)
{
    set("Blur", "frame", "1");
    set("Focus", "stabiliseOcclusions", "true");
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    // With the default extent of 5 this render at frame 1 also needs the occlusion of frames 0, 2,
    // -1 and 3.
    Qv::Image::RenderResult const result = render("Focus", plane, 1);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Input Source missing occlusion. Please add an upstream B_OcclusionDetector node.");

    set("Focus", "stabiliseOcclusions", "false");
    // A second BlurView between Matte and the Mask input, set to frame 2 while the render is at
    // frame 1, so the mask is connected but delivers nothing.
    graph.addNode(FocusTesting::BlurView::kClassName, "EmptyMatte");
    graph.setInput("EmptyMatte", 0, "Matte");
    set("EmptyMatte", "frame", "2");
    graph.setInput("Focus", 1, "EmptyMatte");
    set("Focus", "maskWith", "Mask Alpha");
    // Blur is still limited to frame 1. That is enough now, because without stabilising only the
    // current frame is read.
    ImagePlane const blurred = rgba(1, "Blur");
    ImagePlane const untouched = rgba(1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(untouched.at(x, y, 1), blurred.at(x, y, 1)) << x << ", " << y;
}

TEST_F(FocusMatcherNode, SamplesThatAreNotNumbersStayInTheirPixels)
{
    set("Blur", "poison", "true");
    Difference const matched = DifferenceOf(rgba(1), 1);
    // The count is exact: a filter that carried the bad samples into neighbouring pixels or into
    // green and blue would raise it above 4 * 4 * 1 = 16.
    EXPECT_EQ(matched.invalid, 16); // the 4 x 4 red samples of the poisoned block
}

// A single change to the working graph and the exact error text it must cause.
struct ErrorCase {
    char const* name;
    // Takes the fixture by reference, so that a case can set knobs on any node of the test's own
    // graph.
    std::function<void(FocusMatcherNode&)> setUp;
    char const* error;
};

class FocusMatcherErrors : public FocusMatcherNode, public testing::WithParamInterface<ErrorCase> {};

TEST_P(FocusMatcherErrors, EndTheRenderWithTheNodesError)
{
    // Runs after SetUp has built the complete graph, so the error can come only from what the case
    // changed.
    GetParam().setUp(*this);
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    Qv::Image::RenderResult const result = render("Focus", plane, 1);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, GetParam().error);
}

// An unconnected mask input and a mask input or source without the wanted channel must give the
// same text, so the mask error appears for both kinds of case.
INSTANTIATE_TEST_SUITE_P(
    Errors, FocusMatcherErrors,
    testing::Values(
        ErrorCase{"ViewsOutOfRange", [](FocusMatcherNode& t) { t.set("Focus", "viewPair", "[1, 3]"); },
                  "The views are undefined for the stereo pair. Please set 'Views to Use'."},
        ErrorCase{"NoDisparity", [](FocusMatcherNode& t) { t.set("Pair", "channels", "rgba mask_occlusion.alpha"); },
                  "Input Source missing disparity. Please add an upstream B_DisparityGenerator node."},
        ErrorCase{"NoOcclusion",
                  [](FocusMatcherNode& t) {
                      // Everything but mask_occlusion.alpha stays, so no other missing layer can
                      // be reported first.
                      t.set("Pair", "channels", "rgba disparityL.x disparityL.y disparityR.x disparityR.y");
                  },
                  "Input Source missing occlusion. Please add an upstream B_OcclusionDetector node."},
        ErrorCase{"NoOcclusionWithoutCorrection",
                  [](FocusMatcherNode& t) {
                      // Even with the correction switched off the node insists on the occlusion
                      // layer and gives the same error.
                      t.set("Focus", "occlusionCorrection", "None");
                      t.set("Pair", "channels", "rgba disparityL.x disparityL.y disparityR.x disparityR.y");
                  },
                  "Input Source missing occlusion. Please add an upstream B_OcclusionDetector node."},
        ErrorCase{"NoColour",
                  [](FocusMatcherNode& t) {
                      // The disparity and occlusion stay in place, leaving colour as the only
                      // missing layer.
                      t.set("Pair", "channels", "disparityL.x disparityL.y disparityR.x disparityR.y "
                                                "mask_occlusion.alpha");
                  },
                  "Input Source missing rgb"},
        ErrorCase{"NoMaskInput", [](FocusMatcherNode& t) { t.set("Focus", "maskWith", "Mask Luminance"); },
                  "Channel selected as Mask is missing. Please connect the correct input."},
        ErrorCase{"NoSourceAlpha",
                  [](FocusMatcherNode& t) {
                      // This mode reads the mask from the Source itself, so input 1 can stay
                      // unconnected; the missing alpha has to be noticed on the Pair side.
                      t.set("Focus", "maskWith", "Source Alpha");
                      t.set("Pair", "channels", "rgb disparityL.x disparityL.y disparityR.x disparityR.y "
                                                "mask_occlusion.alpha");
                  },
                  "Channel selected as Mask is missing. Please connect the correct input."}),
    [](auto const& info) { return std::string(info.param.name); });

// One matching mode run on a simulated GPU, with the faults to inject and what the node must
// print.
struct GpuCase {
    char const* name;
    char const* mode;
    // Handed to the simulation as it stands; an empty string injects no fault.
    char const* faults;
    // Compared with the whole of the standard output, so the line must appear exactly once, and an
    // empty string demands that nothing is printed.
    char const* warning;
};

class FocusMatcherOnGpu : public FocusMatcherNode, public testing::WithParamInterface<GpuCase> {
protected:
    // Goes through rgba(), so a render whose GPU fails still has to end successfully.
    ImagePlane renderWithGpuSwitch(bool useGpu)
    {
        set("Focus", "useGPUIfAvailable", useGpu ? "true" : "false");
        return rgba(1);
    }
};

TEST_P(FocusMatcherOnGpu, GivesTheCpuPixels)
{
    // The simulated GPUs last as long as this object, so it has to stay in scope through both
    // renders.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    set("Focus", "matchingMode", GetParam().mode);
    set("Focus", "occlusionCorrection", "Occlusions and Edges");
    // Rendered before the capture starts, so that only the GPU render can contribute to the
    // captured text.
    ImagePlane const onCpu = renderWithGpuSwitch(false);
    testing::internal::CaptureStdout();
    ImagePlane const onGpu = renderWithGpuSwitch(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().warning);
    // The same tolerance holds with and without faults: after a failure partway, nothing of the
    // abandoned GPU work may show in the pixels.
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_NEAR(onGpu.at(x, y, c), onCpu.at(x, y, c), 1e-6f) << c << ": " << x << ", " << y;
}

// Failing at once and failing after some work are separate cases, since the rerun must also cope
// with a half-finished GPU render. The two counts depend on how many launches and allocations the
// node makes, so a change there can move the point where the fault strikes.
INSTANTIATE_TEST_SUITE_P(
    Faults, FocusMatcherOnGpu,
    testing::Values(GpuCase{"NoFault", "Match Edges", "", ""},
                    GpuCase{"NoFaultReconstruct", "Reconstruct Edges", "", ""},
                    GpuCase{"EveryLaunchFails", "Match Edges", "launch-fail", "Warning: switching to CPU.\n"},
                    GpuCase{"LaunchFailsInTheMatcher", "Reconstruct Edges", "launch-fail-after=120",
                            "Warning: switching to CPU.\n"},
                    GpuCase{"MemoryRunsOut", "Match Edges", "alloc-fail-after=12",
                            "Warning: not enough memory on GPU, switching to CPU.\n"}),
    [](testing::TestParamInfo<GpuCase> const& info) { return std::string(info.param.name); });

} // namespace
