// B_DisparityGenerator loaded from its plug-in file and rendered through the host on a synthetic stereo pair
// with a known disparity: knobs and presets both ways, splits and requests, both fields of a single-frame and a
// multi-frame solve, views of different sizes, degenerate sizes, mask modes, every error text, the alignment
// from an upstream analysis, and a failing simulated GPU giving the CPU's result.

#include "zkDisparityGeneratorTestNodes.h"
#include "zkDisparityTestPair.h"
#include "zkNodeTesting.h"

#include "KRP/Diagnostics/LaunchLog.h"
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

using DisparityTesting::AnalysisNode;
using DisparityTesting::PairNode;
using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;

// The registered class name carries a version suffix, while the display name and the plug-in name
// given to the fixture are plain B_DisparityGenerator, so the three are not interchangeable.
char const* const kNodeClass = "B_DisparityGenerator4_0";
// The picture must stay large enough to be solved after cropping: the test with a margin of 8 cuts
// 128 x 72 down to 112 x 56, while sizes such as 300 x 40 already give zero fields instead of an
// error.
constexpr int kWidth = 128;
constexpr int kHeight = 72;
// A fractional shift makes the tests demand sub-pixel accuracy: a field rounded to whole pixels
// would be off by 0.5 everywhere, well over the tolerance of 0.15.
constexpr float kShift = 1.5f;

ChannelSet Disparity()
{
    using namespace Qv::Image;
    return {Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
}

// Mean |x - expected| and mean |y| of one field over a box, away from its edges and the strip that leaves the
// picture.
struct FieldError {
    double x = 0;
    double y = 0;
};

// The box must be more than 12 pixels wide and high, because 6 are dropped on every side. With a
// smaller one n stays 0 and the means become NaN, which fails the caller's EXPECT_LT instead of
// passing unnoticed.
FieldError ErrorOf(ImagePlane const& plane, Qv::Image::Channel xChannel, Qv::Image::Channel yChannel, Box const& box,
                   float expected)
{
    FieldError e;
    int n = 0;
    for (int y = box.y() + 6; y < box.t() - 6; ++y)
        for (int x = box.x() + 6; x < box.r() - 6; ++x) {
            // The absolute value is taken per pixel, before summing, so errors of opposite sign
            // cannot cancel out. Channels are looked up with chanNo, so the result does not depend
            // on their order in the plane.
            e.x += std::fabs(plane.at(x, y, plane.chanNo(xChannel)) - expected);
            e.y += std::fabs(plane.at(x, y, plane.chanNo(yChannel)));
            ++n;
        }
    e.x /= n;
    e.y /= n;
    return e;
}

// Fixture for all suites here. SetUp builds the graph Pair -> Disparity with a single-frame solve,
// a test then changes knobs or inputs, and renderDisparity or errorOf renders it and checks for
// success or failure before handing back the plane or the text. The parameterized suites derive
// from it and start from the same graph.
class DisparityGenerator : public NodeTesting::GraphTest {
public:
    // Derived fixtures inherit this function, so it runs once for each suite, every time on the
    // same static plugin object.
    static void SetUpTestSuite() { plugin.load(); }

    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to look for
        // a node class that was not loaded.
        ASSERT_TRUE(plugin.loaded());
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        // Renders default to frame 2, which has both a previous and a next frame in this range;
        // multi-frame solves need the two neighbours.
        graph.setFrameRange(1, 3);
        graph.addNode(PairNode::kClassName, "Pair");
        graph.addNode(kNodeClass, "Disparity");
        graph.setInput("Disparity", 0, "Pair");
        set("Disparity", "stabilisation", "0");
    }

    // For a list knob the number is the index of the selected option, which the preset test turns
    // back into a name through options().
    double value(char const* knob) const { return graph.node("Disparity")->knob(knob)->value(); }

    // Success is left for the caller to check, so the same path serves renders that must fail. The
    // arguments here are view, then frame, while graph.context takes frame, then view.
    Qv::Image::RenderResult render(ImagePlane& plane, int view = 1, int frame = 2)
    {
        return graph.render("Disparity", graph.context(frame, view), plane);
    }

    // An ASSERT cannot be used in a function that returns a value, so a failed render is only
    // recorded and the plane is still returned; the caller's own checks then run on it and may
    // fail as well.
    ImagePlane renderDisparity(int view = 1)
    {
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, Disparity());
        Qv::Image::RenderResult const result = render(plane, view);
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }

    // The text is returned even if the render unexpectedly succeeds, so the caller's comparison
    // shows what was reported in either case.
    std::string errorOf()
    {
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, Disparity());
        Qv::Image::RenderResult const result = render(plane);
        EXPECT_FALSE(result.ok);
        return result.error;
    }

    // Both fields of the pair against the known shift (disparityR +shift on the left view, disparityL -shift on
    // the right view), over the box of each view.
    static void ExpectTheShift(ImagePlane const& plane, Box const& left, Box const& right, double tolerance)
    {
        using namespace Qv::Image;
        // ErrorOf trims another 6 pixels, so for the full picture disparityR is measured at x from
        // 6 to 117 and disparityL, whose strip is on the left, from 10 to 121. The 4 pixels
        // dropped here cover the shift of 1.5 with room to spare.
        Box const leftKept(left.x(), left.y(), left.r() - 4, left.t());  // the strip that leaves the right view
        Box const rightKept(right.x() + 4, right.y(), right.r(), right.t());
        FieldError const r = ErrorOf(plane, Chan_DisparityR_X, Chan_DisparityR_Y, leftKept, kShift);
        // Both fields are read from the same plane, whichever view was rendered, but this one is
        // laid out in the right view's pixel positions and so needs the right view's box.
        FieldError const l = ErrorOf(plane, Chan_DisparityL_X, Chan_DisparityL_Y, rightKept, -kShift);
        EXPECT_LT(r.x, tolerance) << "disparityR";
        EXPECT_LT(l.x, tolerance) << "disparityL";
        EXPECT_LT(r.y, tolerance) << "disparityR vertical";
        EXPECT_LT(l.y, tolerance) << "disparityL vertical";
    }

    static inline NodeTesting::SuitePlugin plugin{"B_DisparityGenerator"};
};

TEST_F(DisparityGenerator, RegistersItsClassInputsKnobsAndHelp)
{
    Qv::Image::Op* const node = graph.node("Disparity");
    EXPECT_STREQ(node->Class(), kNodeClass);
    EXPECT_STREQ(node->displayName(), "B_DisparityGenerator");
    EXPECT_EQ(node->minimum_inputs(), 1);
    EXPECT_EQ(node->maximum_inputs(), 2);
    char buffer[256];
    EXPECT_STREQ(node->input_label(0, buffer), "Source");
    EXPECT_STREQ(node->input_label(1, buffer), "Mask");
    for (char const* knob :
         {"useGPUIfAvailable", "binoqPlugin", "viewPair", "temporalProcessing", "temporalSmoothness"})
        EXPECT_NE(node->knob(knob), nullptr) << knob;

    // The shift starts from a 64-bit unsigned one because bit 31 is the sign bit of an int: a
    // negative int widened to 64 bits would set the upper 32 bits of the mask too.
    constexpr std::uint64_t f16 = 16, f4 = 4, bit31 = std::uint64_t{1} << 31;
    struct KnobCase {
        char const* name;
        char const* label;
        double value;
        double min;
        double max;
        std::uint64_t flags;
        char const* tooltipStart;
    } const knobs[] = {
        {"disparityType", "Preset", 1, 0, 0, 0, "Select a preset for disparity generation.<p><b>'Normal'</b>"},
        {"maskWith", "Mask", 0, 0, 0, bit31, "Which channel to use for the mask. "},
        {"vectorDetail", "Vector Detail", 1, 0.05, 1, f16, "Use this to adjust the density "},
        {"strength", "Strength", 5, 0.1, 15, f16, "The match strength defines the weight for image matching. "},
        {"consistency", "Consistency", 1, 0, 5, f16, "Set the consistency for left and right disparities. "},
        {"smoothness", "Smoothness", 1, 0.1, 10, f16 | f4, "Set disparity smoothness to control depth changes "},
        {"alignment", "Alignment", 0, 0, 3, bit31 | f16, "Constrain disparities to match the alignment "},
        {"stabilisation", "Stabilisation", 1, 0, 2, bit31 | f16, "Calculate disparity over multiple frames. "},
    };
    // Defaults are read from an untouched node in its own graph, since SetUp has already changed
    // stabilisation from its default of 1 to 0 on the fixture's node.
    Qv::Image::Graph fresh;
    fresh.addNode(kNodeClass, "Fresh");
    for (KnobCase const& k : knobs) {
        Qv::Image::Knob const* const knob = fresh.node("Fresh")->knob(k.name);
        ASSERT_NE(knob, nullptr) << k.name;
        EXPECT_EQ(knob->label(), k.label) << k.name;
        EXPECT_EQ(knob->value(), k.value) << k.name;
        // The two list knobs have a maximum of 0 in the table, which marks them as having no range
        // to compare.
        if (k.max > 0) {
            EXPECT_DOUBLE_EQ(knob->rangeMin(), k.min) << k.name;
            EXPECT_DOUBLE_EQ(knob->rangeMax(), k.max) << k.name;
        }
        EXPECT_TRUE(knob->hasFlag(k.flags)) << k.name;
        // rfind with position 0 can only match at the very start, so this is a prefix test: the
        // tooltip may go on after the expected words but must not have anything before them.
        EXPECT_EQ(knob->tooltip().rfind(k.tooltipStart, 0), 0u) << k.name << ": " << knob->tooltip();
    }
    // The order is part of the contract because the knob's value is an index into this list: the
    // default of 1 checked above means "Normal".
    EXPECT_EQ(fresh.node("Fresh")->knob("disparityType")->options(),
              (std::vector<std::string>{"Custom", "Normal", "Strong", "Aggressive", "Smooth", "Aligned", "Fast"}));
    EXPECT_EQ(fresh.node("Fresh")->knob("maskWith")->options(),
              (std::vector<std::string>{"None", "Source Alpha", "Source Inverted Alpha", "Mask Luminance",
                                        "Mask Inverted Luminance", "Mask Alpha", "Mask Inverted Alpha"}));
    std::string const help = node->node_help();
    EXPECT_EQ(help.rfind("B_DisparityGenerator 4.0", 0), 0u) << help;
    EXPECT_NE(help.find("B_DisparityGenerator generates disparity vectors for a stereo input. Disparity is the uv "
                        "offset that matches left and right stereo views. <p>The disparityL channels define"),
              std::string::npos);
    EXPECT_NE(help.find(" <p>When using the 'Alignment' parameter, an upstream B_Solver node is required to provide "
                        "alignment data. B_Solver is not required by default."),
              std::string::npos);
}

// Expected knob values of one preset. "Custom" gets no row because it stands for any combination
// that matches none of the others.
struct PresetCase {
    char const* preset;
    double vectorDetail, strength, consistency, smoothness, alignment, stabilisation;
};

// Choosing a preset sets its six knobs (from whatever they held), and setting those values knob by knob
// from the defaults selects it again.
TEST_F(DisparityGenerator, PresetsSetTheirKnobsAndKnobsSelectTheirPreset)
{
    // No two rows are alike, which the way back from knobs to preset relies on. Strong and Fast,
    // for example, differ only in stabilisation, 0.1 against 0, and Normal and Aligned only in
    // alignment.
    PresetCase const presets[] = {
        {"Normal", 1, 5, 1, 1, 0, 1},     {"Strong", 1, 5, 1, 1, 0, 0.1},  {"Aggressive", 1, 8, 1, 1, 0, 0.1},
        {"Smooth", 1, 3, 1, 1, 0, 2},     {"Aligned", 1, 5, 1, 1, 1, 1},   {"Fast", 1, 5, 1, 1, 0, 0},
    };
    Qv::Image::Knob* const type = graph.node("Disparity")->knob("disparityType");
    for (PresetCase const& p : presets) {
        SCOPED_TRACE(p.preset);
        set("Disparity", "vectorDetail", "0.5");
        set("Disparity", "consistency", "3");
        // The values 0.5 and 3 occur in no preset, so besides selecting "Custom" they prove that
        // the preset chosen next really writes these two knobs back to 1.
        EXPECT_EQ(type->toText(), "\"Custom\"") << "edited knobs";
        set("Disparity", "disparityType", p.preset);
        // Both sides are narrowed to float because 0.1 has no exact binary form: a value that
        // passed through a float differs from the double 0.1 and would fail a direct comparison.
        EXPECT_FLOAT_EQ(static_cast<float>(value("vectorDetail")), static_cast<float>(p.vectorDetail));
        EXPECT_FLOAT_EQ(static_cast<float>(value("strength")), static_cast<float>(p.strength));
        EXPECT_FLOAT_EQ(static_cast<float>(value("consistency")), static_cast<float>(p.consistency));
        EXPECT_FLOAT_EQ(static_cast<float>(value("smoothness")), static_cast<float>(p.smoothness));
        EXPECT_FLOAT_EQ(static_cast<float>(value("alignment")), static_cast<float>(p.alignment));
        EXPECT_FLOAT_EQ(static_cast<float>(value("stabilisation")), static_cast<float>(p.stabilisation));
        EXPECT_EQ(type->options().at(static_cast<std::size_t>(type->value())), p.preset);

        set("Disparity", "disparityType", "Normal");
        set("Disparity", "strength", std::to_string(p.strength));
        set("Disparity", "alignment", std::to_string(p.alignment));
        set("Disparity", "stabilisation", p.stabilisation == 0.1 ? "0.1" : std::to_string(p.stabilisation));
        // Only three knobs had to be set, as vectorDetail, consistency and smoothness are 1 in
        // every row. For Smooth, strength 3 with Normal's stabilisation of 1 matches no row; the
        // preset is recognized only once stabilisation becomes 2.
        EXPECT_EQ(type->options().at(static_cast<std::size_t>(type->value())), p.preset);
    }
    // "Custom" changes no knob; a knob off every preset selects "Custom".
    set("Disparity", "disparityType", "Aggressive");
    set("Disparity", "disparityType", "Custom");
    // The 8 comes from Aggressive, chosen just before, and has to survive the switch to "Custom".
    EXPECT_EQ(value("strength"), 8.0);
    set("Disparity", "disparityType", "Strong");
    set("Disparity", "strength", "8");
    // Strong and Aggressive differ only in strength, 5 against 8, so this single edit moves from
    // one preset straight to the other without stopping at "Custom".
    EXPECT_EQ(type->toText(), "\"Aggressive\"");
    set("Disparity", "vectorDetail", "0.5");
    EXPECT_EQ(type->toText(), "\"Custom\"");
}

// The frame and view that one split of an input must be fetched at.
struct SplitCase {
    int split;
    double frame;
    int view;
};

TEST_F(DisparityGenerator, SplitsEveryInputIntoTheFramesAndViewsOfTheSolve)
{
    Qv::Image::Op* const node = graph.node("Disparity");
    // One split for the node's own context plus one for each view of the pair makes 3. Any
    // stabilisation above 0 adds both views of the previous and of the next frame, giving the 7
    // expected below.
    EXPECT_EQ(node->split_input(0), 3);
    EXPECT_EQ(node->split_input(1), 3);
    set("Disparity", "stabilisation", "0.5");
    EXPECT_EQ(node->split_input(0), 7);
    EXPECT_EQ(node->split_input(1), 7);
    set("Disparity", "viewPair", "[2, 1]");
    // inputContext is given no frame or view, so the node has to be moved to a context first. With
    // the pair reversed to [2, 1], the odd splits must be view 2 and the even ones view 1, which
    // shows that the order follows the knob; frames come as current, previous, next.
    node->gotoContext(graph.context(5, 1));
    SplitCase const cases[] = {{0, 5, 1}, {1, 5, 2}, {2, 5, 1}, {3, 4, 2}, {4, 4, 1}, {5, 6, 2}, {6, 6, 1}};
    for (SplitCase const& c : cases) {
        for (int input : {0, 1}) {
            Qv::Image::OutputContext context;
            node->inputContext(input, c.split, context);
            EXPECT_EQ(context.frame(), c.frame) << "split " << c.split;
            EXPECT_EQ(context.view(), c.view) << "split " << c.split;
        }
    }
}

TEST_F(DisparityGenerator, RequestsNothingWithoutADisparityChannel)
{
    // getRequests is called directly here rather than through a render, so the node has to be
    // validated by hand first, and again after its inputs or knobs change.
    ASSERT_TRUE(graph.validate("Disparity", graph.context(2, 1)).ok);
    auto* const node = graph.node("Disparity")->iop();
    Qv::Image::RequestOutput none;
    node->getRequests(Box(0, 0, kWidth, kHeight), ChannelSet::rgba(), 1, none);
    EXPECT_TRUE(none.requests().empty());
    Qv::Image::RequestOutput some;
    // A single disparity channel is enough to ask for everything the solve reads, since both
    // fields come out of the same solve.
    node->getRequests(Box(0, 0, kWidth, kHeight), ChannelSet(Qv::Image::Chan_DisparityR_X), 1, some);
    ASSERT_EQ(some.requests().size(), 3u); // the three splits of the Source; no mask
    for (auto const& request : some.requests()) {
        EXPECT_EQ(request.channels, ChannelSet::rgba());
    }

    // A luminance mask: red, green and blue of the Mask at the left and right view.
    graph.addNode(PairNode::kClassName, "Matte");
    graph.setInput("Disparity", 1, "Matte");
    set("Disparity", "maskWith", "Mask Luminance");
    ASSERT_TRUE(graph.validate("Disparity", graph.context(2, 1)).ok);
    Qv::Image::RequestOutput masked;
    graph.node("Disparity")->iop()->getRequests(Box(0, 0, kWidth, kHeight), Disparity(), 1, masked);
    // Three requests for the Source come first, then two for the Mask at indices 3 and 4. The Mask
    // has three splits as well, but only those of the two views are requested.
    ASSERT_EQ(masked.requests().size(), 5u);
    for (int k : {3, 4}) {
        EXPECT_EQ(masked.requests()[static_cast<std::size_t>(k)].channels, ChannelSet::rgb());
    }
}

struct SolveCase {
    char const* name;
    char const* preset;
    char const* maskWith;
    bool withMaskInput;
};

// gtest finds this by argument-dependent lookup and prints the case name in failure messages;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(SolveCase const& c, std::ostream* out)
{
    *out << c.name;
}

// WithParamInterface is used instead of TestWithParam because the fixture already brings in
// testing::Test, which must be inherited only once.
class DisparityGeneratorSolves : public DisparityGenerator, public testing::WithParamInterface<SolveCase> {};

// The pair's known shift in both fields, for one frame and over three frames, with and without masks.
TEST_P(DisparityGeneratorSolves, FindTheShiftInBothFields)
{
    set("Disparity", "disparityType", GetParam().preset);
    set("Disparity", "maskWith", GetParam().maskWith);
    if (GetParam().withMaskInput) {
        graph.addNode(PairNode::kClassName, "Matte");
        graph.setInput("Disparity", 1, "Matte");
    }
    // The preset has overwritten the stabilisation of 0 from SetUp: "Fast" keeps it at 0 for one
    // frame, while "Normal" raises it to 1 and so brings in the previous and next frames.
    ImagePlane const plane = renderDisparity();
    ExpectTheShift(plane, Box(0, 0, kWidth, kHeight), Box(0, 0, kWidth, kHeight), 0.15);
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Modes, DisparityGeneratorSolves,
    testing::Values(SolveCase{"FastSingleFrame", "Fast", "None", false},
                    SolveCase{"NormalOverThreeFrames", "Normal", "None", false},
                    SolveCase{"SourceAlpha", "Fast", "Source Alpha", false},
                    SolveCase{"MaskLuminance", "Fast", "Mask Luminance", true},
                    SolveCase{"MaskAlpha", "Fast", "Mask Alpha", true}),
    [](testing::TestParamInfo<SolveCase> const& info) { return info.param.name; });

// The image of the other view carries the same fields: it is written from the first view's solve (only the
// few launches that write the plane); a changed knob or frame solves again.
TEST_F(DisparityGenerator, BothViewsOfAFrameShareOneSolve)
{
    KRP::Diagnostics::ScopedLaunchLog solving;
    ImagePlane const left = renderDisparity(1);
    std::size_t const solve = solving.records().size();
    // The two limits keep a solve and a mere write of the plane well apart: a solve takes more
    // than 100 launches and a write at most 8. If a solve ever dropped below 100, the checks on
    // this number would no longer tell them apart.
    ASSERT_GT(solve, 100u);
    {
        KRP::Diagnostics::ScopedLaunchLog log;
        ImagePlane const right = renderDisparity(2);
        EXPECT_LE(log.records().size(), 8u);
        // The comparison is exact, with no tolerance, because both planes must be copies of one
        // result and not two solves that happen to agree.
        for (int c = 0; c < left.nComps(); ++c)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    ASSERT_EQ(right.at(x, y, c), left.at(x, y, c)) << c << ": " << x << ", " << y;
    }
    set("Disparity", "strength", "6");
    KRP::Diagnostics::ScopedLaunchLog changedKnob;
    // View 2 was rendered just before, so only the changed strength can be the reason for solving
    // again.
    renderDisparity(2);
    EXPECT_GT(changedKnob.records().size(), 100u);
    KRP::Diagnostics::ScopedLaunchLog otherFrame;
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, Disparity());
    // The knobs are unchanged here and only the frame differs from the earlier renders, which used
    // frame 2.
    ASSERT_TRUE(render(plane, 1, 3).ok);
    EXPECT_GT(otherFrame.records().size(), 100u);
}

// The right view 8 pixels smaller on every side: both views are cut to the right view's size, centred, the
// fields cover only the two cut regions and hold offsets between the views' own pixel positions.
TEST_F(DisparityGenerator, ViewsOfDifferentSizesAreCutToTheCommonSizeCentred)
{
    set("Pair", "margin", "8");
    ImagePlane const plane = renderDisparity();
    // The right view is 112 x 56. Centring that size in the 128 x 72 left view gives an offset of
    // (128 - 112) / 2 = 8 across and (72 - 56) / 2 = 8 up, so both regions coincide and the
    // expected shift remains 1.5.
    Box const region(8, 8, kWidth - 8, kHeight - 8);
    ExpectTheShift(plane, region, region, 0.15);
    NodeTesting::ExpectZeroOutside(plane, region);
}

// Frames too narrow or too flat for the solver are no error: the fields are 0.
TEST_F(DisparityGenerator, DegenerateSizesGiveZeroDisparity)
{
    // The sizes cover a frame small in both directions, one that is wide but only 40 high, and one
    // of almost nothing.
    struct Size {
        int width, height;
    } const sizes[] = {{40, 30}, {300, 40}, {2, 2}};
    for (Size const& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        graph.setFormat(Qv::Image::Format(s.width, s.height));
        // The plane has to match the changed format, so the test calls render itself;
        // renderDisparity always uses the full 128 x 72.
        ImagePlane plane(Box(0, 0, s.width, s.height), false, Disparity());
        Qv::Image::RenderResult const result = render(plane);
        ASSERT_TRUE(result.ok) << result.error;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                for (int c = 0; c < plane.nComps(); ++c)
                    ASSERT_EQ(plane.at(x, y, c), 0.0f);
    }
}

// setUp receives the fixture and its working graph and introduces the one condition that must make
// the render fail with the given text.
struct ErrorCase {
    char const* name;
    std::function<void(DisparityGenerator&, Qv::Image::Graph&)> setUp;
    char const* error;
};

void PrintTo(ErrorCase const& c, std::ostream* out)
{
    *out << c.name;
}

class DisparityGeneratorErrors : public DisparityGenerator, public testing::WithParamInterface<ErrorCase> {};

// The whole message is compared, so any change of wording in the node has to be repeated in the
// table below.
TEST_P(DisparityGeneratorErrors, EndTheRenderWithTheirText)
{
    GetParam().setUp(*this, graph);
    EXPECT_EQ(errorOf(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DisparityGeneratorErrors,
    testing::Values(
        ErrorCase{"no Source", [](DisparityGenerator&, Qv::Image::Graph& g) { g.setInput("Disparity", 0, ""); },
         "Input Source missing views. Please provide left and right views."},
        ErrorCase{"luminance mask without a Mask input",
         [](DisparityGenerator& t, Qv::Image::Graph&) { t.set("Disparity", "maskWith", "Mask Luminance"); },
         "Input Mask missing views. Please provide left and right views."},
        ErrorCase{"a Mask that does not overlap, mask mode None",
         [](DisparityGenerator& t, Qv::Image::Graph& g) {
             g.addNode(PairNode::kClassName, "Far");
             // An offset of 1000 puts the matte entirely outside the 128 pixel wide Source. The
             // error is expected although the mask is not used, so the regions of a connected Mask
             // count in every mode.
             t.set("Far", "offset", "1000");
             g.setInput("Disparity", 1, "Far");
         },
         "The regions of definition for consecutive frames are not compatible with temporal stabilisation: make "
         "sure they overlap."},
        ErrorCase{"a previous frame that does not overlap",
                  [](DisparityGenerator& t, Qv::Image::Graph&) {
                      // Stabilisation has to be raised from the 0 set by SetUp, or the previous
                      // frame would not be among the inputs and its position would not matter.
                      t.set("Disparity", "stabilisation", "1");
                      t.set("Pair", "pastOffsetX", "1000");
                  },
                  "The regions of definition for consecutive frames are not compatible with temporal "
                  "stabilisation: make sure they overlap."},
        ErrorCase{"a previous frame that overlaps by one pixel, which the host cannot fetch",
                  [](DisparityGenerator& t, Qv::Image::Graph&) {
                      t.set("Disparity", "stabilisation", "1");
                      // The offsets are 1 - 128 = -127 and 1 - 72 = -71, so the previous frame
                      // reaches the current one only at pixel (0, 0). That satisfies the overlap
                      // check, and the failure comes later, when the pixels are read.
                      t.set("Pair", "pastOffsetX", std::to_string(1 - kWidth));
                      t.set("Pair", "pastOffsetY", std::to_string(1 - kHeight));
                  },
                  "Input Source could not be read for the disparity calculation."},
        ErrorCase{"views out of range",
         [](DisparityGenerator& t, Qv::Image::Graph&) { t.set("Disparity", "viewPair", "[1, 3]"); },
         "The views are undefined for the stereo pair. Please set 'Views to Use'."},
        ErrorCase{"one view", [](DisparityGenerator&, Qv::Image::Graph& g) { g.setViews({"main"}); },
         "There are insufficient views to define a stereo pair. Please set up views for stereo."},
        ErrorCase{"alignment without an analysis",
         [](DisparityGenerator& t, Qv::Image::Graph&) { t.set("Disparity", "alignment", "1"); },
         "No alignment information available. Please add an analysis key on an upstream B_Solver."},
        ErrorCase{"alignment that cannot be computed",
         [](DisparityGenerator& t, Qv::Image::Graph& g) {
             // Unlike the case before, an analysis is present upstream but yields no alignment,
             // which must give a different message from having none at all.
             g.addNode(AnalysisNode::kClassName, "Analysis");
             g.setInput("Analysis", 0, "Pair");
             g.setInput("Disparity", 0, "Analysis");
             t.set("Analysis", "solved", "false");
             t.set("Disparity", "alignment", "1");
         },
         "The alignment could not be calculated from the upstream B_Solver analysis. Please check its analysis keys "
         "or set 'Alignment' to 0."},
        ErrorCase{"Source without colour",
         [](DisparityGenerator& t, Qv::Image::Graph&) { t.set("Pair", "channels", "rgba.alpha"); },
         "Input Source missing rgb"},
        ErrorCase{"Mask without alpha",
         [](DisparityGenerator& t, Qv::Image::Graph& g) {
             g.addNode(PairNode::kClassName, "Matte");
             // The Mask is connected and has colour but lacks the one channel that "Mask Alpha"
             // reads, which separates this from the error for a missing input.
             t.set("Matte", "channels", "rgb");
             g.setInput("Disparity", 1, "Matte");
             t.set("Disparity", "maskWith", "Mask Alpha");
         },
         "Channel selected as Mask is missing. Please connect the correct input."}),
    NodeTesting::CaseName());

// With an analysis that gives the identity alignment, the aligned solve finds the same shift, for one frame
// and over three frames (the alignment of the previous and next frame too).
TEST_F(DisparityGenerator, AlignsWithAnUpstreamAnalysis)
{
    // The analysis node is inserted between the pair and the generator, so it also passes the
    // pictures on. As its alignment is the identity, the expected shift and tolerance are the same
    // as without alignment.
    graph.addNode(AnalysisNode::kClassName, "Analysis");
    graph.setInput("Analysis", 0, "Pair");
    graph.setInput("Disparity", 0, "Analysis");
    set("Disparity", "alignment", "1");
    for (char const* stabilisation : {"0", "1"}) {
        SCOPED_TRACE(stabilisation);
        set("Disparity", "stabilisation", stabilisation);
        ImagePlane const plane = renderDisparity();
        ExpectTheShift(plane, Box(0, 0, kWidth, kHeight), Box(0, 0, kWidth, kHeight), 0.15);
    }
}

using GpuCase = NodeTesting::GpuFaultCase;

class DisparityGeneratorOnGpu : public DisparityGenerator, public testing::WithParamInterface<GpuCase> {};

// A solve that fails on the GPU runs again on the CPU and gives the CPU's fields.
TEST_P(DisparityGeneratorOnGpu, GivesTheCpuResult)
{
    // The simulated devices are set up before the OnGpu node is created and stay until the test
    // ends, so they cover both renders. The reference comes from the other node, with its GPU knob
    // switched off.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    graph.addNode(kNodeClass, "OnGpu");
    graph.setInput("OnGpu", 0, "Pair");
    set("OnGpu", "stabilisation", "0");
    set("Disparity", "useGPUIfAvailable", "false");
    ImagePlane const onCpu = renderDisparity();
    ImagePlane onGpu(Box(0, 0, kWidth, kHeight), false, Disparity());
    // Capturing starts after the CPU render, so only the output of the OnGpu render is compared.
    // It is read back before the ASSERT below, which could leave the function with the capture
    // still running.
    testing::internal::CaptureStdout();
    Qv::Image::RenderResult const result = graph.render("OnGpu", graph.context(2, 1), onGpu);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().warning);
    ASSERT_TRUE(result.ok) << result.error;
    NodeTesting::ExpectPlanesEqual(onGpu, onCpu);
}

// A single-frame solve takes more than 100 launches, so failing after 40 stops it with part of the
// work done, and the CPU run must not be affected by what was left. Running out of memory has its
// own warning, distinct from the one for failed launches.
INSTANTIATE_TEST_SUITE_P(Faults, DisparityGeneratorOnGpu,
                         testing::Values(GpuCase{"NoFault", "", ""},
                                         GpuCase{"EveryLaunchFails", "launch-fail", "Warning: switching to CPU.\n"},
                                         GpuCase{"LaunchFailsMidway", "launch-fail-after=40",
                                                 "Warning: switching to CPU.\n"},
                                         GpuCase{"MemoryRunsOut", "alloc-fail-after=3",
                                                 "Warning: not enough memory on GPU, switching to CPU.\n"}),
                         NodeTesting::CaseName());

} // namespace
