// B_ColourMatcher loaded from its plug-in file and rendered through the host on the example stereo pair, whose
// true views, disparity and occlusion are exact, with a known colour cast (gain and lift per channel) on the
// corrected view: the cast removed by every matching mode for either view, the other view passed through, the
// mask, the temporal blend of the occlusions, NaN colours, the error texts in their order, requests, split
// contexts, knobs and their enabling, and simulated GPUs (working and failing) giving the CPU's pixels.

#include "zkColourCastTestNode.h"
#include "zkNodeTesting.h"
#include "zkOcclusionDetectorTestNodes.h"

#include "Tembra/ExamplePair.h"

#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/OutputContext.h"
#include "Qv/Image/Request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using ColourTesting::ColourCastNode;
using OcclusionTesting::PairNode;
using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::ImagePlane;

// The class name carries a version, while the name shown to users and the plug-in's name are plain
// "B_ColourMatcher", so nodes must be added under this string and the registration test checks
// both.
char const* const kNodeClass = "B_ColourMatcher4_0";
// The graph's format, the true images and the planes rendered here share this size, so pixel x, y
// of a render can be compared with pixel x, y of the truth without an offset.
constexpr int kWidth = 160;
constexpr int kHeight = 90;
// Everything the matcher needs from its source: colour, the disparity of both views and the
// occlusion mask. The error cases take parts of this list away to reach each message.
char const* const kAllPairChannels = "rgba disparityL.x disparityL.y disparityR.x disparityR.y mask_occlusion.alpha";
// The cast: gain and lift per channel, strong enough to see, inside what a camera pair shows.
char const* const kGain = "[1.25, 0.85, 1.1]";
// Green is lowered in both gain and lift while red and blue are raised, so no single change of
// brightness for all three channels could undo the cast.
char const* const kLift = "[0.04, -0.03, 0.06]";

// View 1 is the left image and any other number gives the right one. The pair is built on the
// first call and kept until the program ends, so the returned reference stays valid and later
// calls cost only the lookup.
Tembra::ImageBuffer const& Truth(int view)
{
    static Tembra::Examples::StereoImages const pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1);
    return view == 1 ? pair.left : pair.right;
}

// Mean absolute colour error of a render against the true view, and the samples that are not numbers.
struct Error {
    // Holds a running sum while ErrorOf loops and becomes a mean only at its final division.
    double mean = 0.0;
    int invalid = 0;
};

// Compares red, green and blue only. Alpha is left out because the matcher can be told to write
// the corrected area there.
Error ErrorOf(ImagePlane const& plane, int view)
{
    Tembra::ImageBuffer const& truth = Truth(view);
    Error error;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                float const v = plane.at(x, y, c);
                // Catches infinities as well as NaN. Adding even one NaN would turn the whole sum
                // into NaN, so such samples are counted apart and skipped.
                if (!std::isfinite(v)) {
                    ++error.invalid;
                    continue;
                }
                // The truth is looked up by channel name because its buffer also holds other
                // channels, and their order need not be that of the rendered plane.
                char const* const name = c == 0 ? "rgba.red" : c == 1 ? "rgba.green" : "rgba.blue";
                error.mean += std::fabs(v - truth.pixel(x, y)[truth.channelIndex(name)]);
            }
    // Divides by all 3 x 160 x 90 = 43200 samples, including the skipped ones, which therefore
    // count as having no error. The mean is a full measure only when invalid is 0.
    error.mean /= 3.0 * kWidth * kHeight;
    return error;
}

// Builds the same small graph for each test: Pair feeds Cast, which feeds the matcher's Source
// input, and Matte feeds CroppedMatte. The matte branch stays unconnected to the matcher until a
// test wants a mask.
class ColourMatcher : public NodeTesting::GraphTest {
public:
    // GoogleTest calls this once for each suite, and the parameterised suites below inherit it, so
    // load() is called again for each of them on the one shared plugin object.
    static void SetUpTestSuite() { plugin.load(); }

    void SetUp() override
    {
        // A failed ASSERT in SetUp also skips the test body, so no test goes on to use a matcher
        // node whose class was never registered.
        ASSERT_TRUE(plugin.loaded());
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        // The range is a single frame, yet the temporal blend looks at neighbours: rendering frame
        // 1 over five frames asks the source for frames 0, 2, -1 and 3.
        graph.setFrameRange(1, 1);
        graph.addNode(PairNode::kClassName, "Pair");
        graph.addNode(ColourCastNode::kClassName, "Cast");
        graph.addNode(PairNode::kClassName, "Matte");
        graph.addNode(ColourCastNode::kClassName, "CroppedMatte");
        graph.addNode(kNodeClass, "Match");
        graph.setInput("Cast", 0, "Pair");
        graph.setInput("CroppedMatte", 0, "Matte");
        // Only input 0 is connected. The error case for a missing mask and the test of the
        // source's own alpha rely on input 1 being empty here.
        graph.setInput("Match", 0, "Cast");
        set("Pair", "channels", kAllPairChannels);
        set("Cast", "gain", kGain);
        set("Cast", "lift", kLift);
    }

    // Hands back the result without checking it, so that tests expecting a failure can read the
    // error. The frame is always 1.
    Qv::Image::RenderResult render(std::string const& node, ImagePlane& plane, int view)
    {
        return graph.render(node, graph.context(1, view), plane);
    }

    // The colour of a view of a node, rendered.
    ImagePlane rgba(int view, std::string const& node = "Match")
    {
        // With these channels, plane indices 0 to 2 are red, green and blue and index 3 is alpha,
        // which the loops in the tests count on.
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
        Qv::Image::RenderResult const result = render(node, plane, view);
        // This has to be EXPECT, since ASSERT cannot be used in a function that returns a value.
        // After a failed render the test is marked as failed but still runs on with the plane as
        // it is.
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }

    // One object serves this fixture and all the suites derived from it. Being inline, it needs no
    // separate definition outside the class.
    static inline NodeTesting::SuitePlugin plugin{"B_ColourMatcher"};
};

TEST_F(ColourMatcher, RegistersItsClassInputsKnobsAndHelp)
{
    Qv::Image::Op* const node = graph.node("Match");
    EXPECT_STREQ(node->Class(), kNodeClass);
    EXPECT_STREQ(node->displayName(), "B_ColourMatcher");
    EXPECT_EQ(node->minimum_inputs(), 1);
    EXPECT_EQ(node->maximum_inputs(), 2);
    char buffer[256];
    EXPECT_STREQ(node->input_label(0, buffer), "Source");
    EXPECT_STREQ(node->input_label(1, buffer), "Mask");
    // An index past the last input must give this label instead of reading beyond the two real
    // ones.
    EXPECT_STREQ(node->input_label(2, buffer), "Invalid");
    for (char const* knob : {"useGPUIfAvailable", "binoqPlugin", "viewPair"})
        EXPECT_NE(node->knob(knob), nullptr) << knob;
    // The constants are unsigned 64-bit because shifting a plain int by 31 or 39 would overflow
    // it.
    constexpr std::uint64_t b2 = 1ull << 2, b4 = 1ull << 4, b12 = 1ull << 12, b18 = 1ull << 18, b31 = 1ull << 31,
                            b39 = 1ull << 39;
    struct KnobCase {
        char const* name;
        char const* label;
        char const* value;
        std::uint64_t flags; // of the bits 2, 4, 12, 18, 31 and 39
        double min, max;     // the range, when min < max
        char const* tooltipStart;
    } const knobs[] = {
        {"matchWhat", "Match", "\"Left to Right\"", b12, 0, 0, "Set the view to correct."},
        {"matchingMode", "Mode", "\"Local Matching\"", b12, 0, 0, "How to do the matching. 'Basic' matches "},
        {"maskWith", "Mask", "\"None\"", b12 | b31, 0, 0, "Which channel to use for the mask. "},
        {"previewCorrection", "Preview colour correction", "false", b12 | b39, 0, 0, "Preview the colour correction "},
        {"blockSize", "Block Size", "5", b4 | b12, 2, 100, "The size (in pixels) of blocks used "},
        {"maxBlockSize", "Max Block Size", "100", b4 | b18, 3, 1000, "The maximum block size (in pixels) "},
        {"correctionType", "Correction", "\"Closest\"", b12 | b18, 0, 0, "How to combine the samples from "},
        {"correctionScale", "Scale", "0.5", b4 | b12, 0, 1, "Set the image scale for local colour matching. "},
        {"correctionLimit", "Limit", "1", b2 | b12, 0, 1, "Set the limit for the local colour correction. "},
        {"noiseLevel", "Noise", "0.25", b4 | b12, 0, 1, "Preserve the noise of the original image. "},
        {"samples", "Number of Samples", "5", b4 | b12 | b18, 1, 20, "Increase this to sample over multiple "},
        {"intervalType", "Sample Spacing", "\"Uniform\"", b12 | b18, 0, 0, "Whether to weight the correction "},
        {"outputOcclusionsToAlpha", "Output corrected area to alpha", "false", b12 | b39, 0, 0, "Output the corrected"},
        {"occlusionCorrection", "Correction", "\"Occlusions\"", b12 | b31, 0, 0, "Set the corrected area where local "},
        {"stabiliseOcclusionsNumberOfFrames", "Temporal blend extent", "5", b4 | b12 | b18 | b31, 2, 5, ""},
        {"adjustEdges", "Adjust Edges", "0", b4 | b12, -20, 20, "Use a positive value to incorporate more "},
        {"edgeDetect", "Image Edges", "0", b4 | b12 | b18, 0, 1, "Treat edges of the image as occlusions to "},
        {"colourTolerance", "Colour Tolerance", "0.10000000149011612", b2 | b4 | b12, 0, 10, "Controls the amount of blurring "},
        {"supportSize", "Support Size", "20", b4 | b12, 0, 50, "The size of the region (in pixels) of "},
        {"stabiliseOcclusions", "Stabilise occlusions", "true", b12 | b31, 0, 0, "Enable this to reduce flicker "},
        {"featherSize", "Feather Size", "1.5", b12 | b18, 0, 50, "Controls the amount of feathering of the "},
    };
    for (KnobCase const& k : knobs) {
        Qv::Image::Knob const* const knob = node->knob(k.name);
        // Stops the test here if a knob is missing, since the checks that follow dereference the
        // pointer.
        ASSERT_NE(knob, nullptr) << k.name;
        EXPECT_EQ(knob->label(), k.label) << k.name;
        // The text form is compared, so choices appear in quotes, and a tolerance of 0.1 held as a
        // float shows as 0.10000000149011612, the nearest float written out as a double.
        EXPECT_EQ(knob->toText(), k.value) << k.name;
        // Checks clear bits as well as set ones: for blockSize, bits 4 and 12 must be set and bits
        // 2, 18, 31 and 39 must not be.
        for (int bit : {2, 4, 12, 18, 31, 39})
            EXPECT_EQ(knob->hasFlag(std::uint64_t{1} << bit), (k.flags >> bit & 1) != 0) << k.name << " bit " << bit;
        if (k.min < k.max) {
            EXPECT_EQ(knob->rangeMin(), k.min) << k.name;
            EXPECT_EQ(knob->rangeMax(), k.max) << k.name;
        }
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // test for a prefix. An empty prefix matches any tooltip, so the knob that has none is
        // checked on its own after the loop.
        EXPECT_EQ(knob->tooltip().rfind(k.tooltipStart, 0), 0u) << k.name;
    }
    EXPECT_EQ(node->knob("stabiliseOcclusionsNumberOfFrames")->tooltip(), "");
    // The long run of spaces belongs to the expected tooltip, so the whole text is compared here
    // and tidying the literal would break the match.
    EXPECT_EQ(node->knob("edgeDetect")->tooltip(),
              "Treat edges of the image as occlusions to reduce haloing and edge flicker.               Increase the "
              "value to incorporate more image edges as occlusions.");
    // The order of the options is checked too. The parentheses around the vector keep the macro
    // from splitting its braces at the commas. The small "l" in "left" matters, because other
    // tests choose the option by this text.
    EXPECT_EQ(node->knob("matchWhat")->options(), (std::vector<std::string>{"Left to Right", "Right to left"}));
    EXPECT_EQ(node->knob("intervalType")->options(),
              (std::vector<std::string>{"Uniform", "Favour Small Block Sizes"}));
    EXPECT_NE(std::string(node->node_help())
                  .find("B_ColourMatcher corrects colour differences between stereo views. The 'Local Matching' "
                        "mode matches subtle colour shifts that are typically present in stereo images. <p>Set the "
                        "view that is corrected and compare to the original view."),
              std::string::npos);
}

struct EnableCase {
    char const* name;
    char const* mode;
    char const* samples;
    char const* correction;
    // Knobs missing from this set must be disabled. matchWhat and maskWith are not listed because
    // they are expected to be enabled in every case, which the test adds itself.
    std::set<std::string> enabled; // of the knobs the callback governs
};

class ColourMatcherEnabling : public ColourMatcher, public testing::WithParamInterface<EnableCase> {};

// Sets the three knobs that decide the enabling, then compares the state of every governed knob in
// both directions, so a knob wrongly left on fails just like one wrongly turned off.
TEST_P(ColourMatcherEnabling, EnablesTheKnobsTheSettingsUse)
{
    EnableCase const& c = GetParam();
    set("Match", "samples", c.samples);
    set("Match", "occlusionCorrection", c.correction);
    set("Match", "matchingMode", c.mode);
    for (char const* name :
         {"noiseLevel", "blockSize", "samples", "outputOcclusionsToAlpha", "occlusionCorrection", "correctionScale",
          "correctionLimit", "previewCorrection", "correctionType", "maxBlockSize", "intervalType", "adjustEdges",
          "stabiliseOcclusionsNumberOfFrames", "edgeDetect", "colourTolerance", "supportSize", "stabiliseOcclusions",
          "featherSize", "matchWhat", "maskWith"})
        EXPECT_EQ(graph.node("Match")->knob(name)->isEnabled(),
                  c.enabled.count(name) != 0 || std::string(name) == "matchWhat" || std::string(name) == "maskWith")
            << name;
}

// Enabled in each Local Matching case, whatever the samples and the correction, and disabled in
// Basic.
std::set<std::string> const kLocalKnobs{"noiseLevel",        "blockSize",          "samples",
                                        "outputOcclusionsToAlpha", "occlusionCorrection", "correctionScale",
                                        "correctionLimit",   "previewCorrection"};
// Added to the local knobs as soon as the occlusion correction is something other than "None".
std::set<std::string> const kCompensationKnobs{"stabiliseOcclusionsNumberOfFrames", "edgeDetect", "colourTolerance",
                                               "supportSize", "stabiliseOcclusions", "featherSize"};

// Builds the union, so a name that appears in several sets is kept once.
std::set<std::string> Join(std::initializer_list<std::set<std::string>> sets)
{
    std::set<std::string> all;
    for (auto const& s : sets)
        all.insert(s.begin(), s.end());
    return all;
}

// Going down in samples, 5 enables correctionType, maxBlockSize and intervalType, 2 drops
// intervalType and 1 drops all three. adjustEdges appears only with "Occlusions and Edges", so
// each case differs from its neighbour in what the callback must notice.
INSTANTIATE_TEST_SUITE_P(
    Settings, ColourMatcherEnabling,
    testing::Values(
        EnableCase{"Basic", "Basic", "5", "Occlusions", {}},
        EnableCase{"LocalDefaults", "Local Matching", "5", "Occlusions",
                   Join({kLocalKnobs, kCompensationKnobs, {"correctionType", "maxBlockSize", "intervalType"}})},
        EnableCase{"TwoSamples", "Local Matching", "2", "Occlusions",
                   Join({kLocalKnobs, kCompensationKnobs, {"correctionType", "maxBlockSize"}})},
        EnableCase{"OneSampleWithEdges", "Local Matching", "1", "Occlusions and Edges",
                   Join({kLocalKnobs, kCompensationKnobs, {"adjustEdges"}})},
        EnableCase{"NoCompensation", "Local Matching", "1", "None", kLocalKnobs}),
    [](auto const& info) { return std::string(info.param.name); });

// The second value shows that a valid limit is kept and that the knob still accepts changes after
// it was pushed back. 0.25 has an exact binary form, so comparing with equality holds.
TEST_F(ColourMatcher, ANegativeLimitIsSetBackToZero)
{
    set("Match", "correctionLimit", "-0.5");
    EXPECT_EQ(graph.node("Match")->knob("correctionLimit")->value(), 0.0);
    set("Match", "correctionLimit", "0.25");
    EXPECT_EQ(graph.node("Match")->knob("correctionLimit")->value(), 0.25);
}

struct SplitCase {
    char const* name;
    char const* matchWhat;
    char const* correction;
    bool stabilise;
    int frames;
    // Three splits without the blend, and one more for each neighbouring frame with it: 5 frames
    // give 3 + 4 = 7, 4 give 6 and 2 give 4. With stabilisation off or the correction set to
    // "None", the number of frames has no effect.
    int splits;
};

class ColourMatcherSplits : public ColourMatcher, public testing::WithParamInterface<SplitCase> {};

// Splits 3 and up are the corrected view at t - 1, t + 1, t - 2, t + 2 (the right view of "Views to Use" for
// "Right to left"); their count follows the stabilisation.
TEST_P(ColourMatcherSplits, SplitTheSourceByViewAndNeighbouringFrame)
{
    SplitCase const& c = GetParam();
    set("Match", "matchWhat", c.matchWhat);
    set("Match", "occlusionCorrection", c.correction);
    set("Match", "stabiliseOcclusions", c.stabilise ? "true" : "false");
    set("Match", "stabiliseOcclusionsNumberOfFrames", std::to_string(c.frames));
    set("Match", "viewPair", "[2, 1]"); // swapped views: the corrected view's number is the knob's
    Qv::Image::Op* const node = graph.node("Match");
    EXPECT_EQ(node->split_input(0), c.splits);
    // The Mask input is read once, however many frames are blended.
    EXPECT_EQ(node->split_input(1), 1);
    // The pair is set to [2, 1], so the left view is number 2 and the right one number 1. "Left to
    // Right" corrects the left view, hence 2.
    int const corrected = std::string(c.matchWhat) == "Left to Right" ? 2 : 1;
    // Splits 1 and 2 are the left and right views at the node's own frame. All six are checked in
    // every case, even where the count is 3, so the mapping from split to context must not depend
    // on the stabilisation.
    struct Expected {
        int split;
        double frameOffset;
        int view;
    } const expected[] = {{1, 0, 2}, {2, 0, 1}, {3, -1, corrected}, {4, 1, corrected}, {5, -2, corrected},
                          {6, 2, corrected}};
    Qv::Image::OutputContext const own(10.0, 2);
    for (Expected const& e : expected) {
        Qv::Image::OutputContext ctx(10.0, 2);
        // The node's own context is set again before each query because the offsets are taken from
        // it: from frame 10, splits 3 to 6 must give 9, 11, 8 and 12.
        node->setOutputContext(own);
        Qv::Image::OutputContext const& result = node->inputContext(0, e.split, ctx);
        EXPECT_EQ(result.frame(), 10.0 + e.frameOffset) << "split " << e.split;
        EXPECT_EQ(result.view(), e.view) << "split " << e.split;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ColourMatcherSplits,
    testing::Values(SplitCase{"Stabilised5", "Left to Right", "Occlusions", true, 5, 7},
                    SplitCase{"Stabilised2", "Right to left", "Occlusions and Edges", true, 2, 4},
                    SplitCase{"Stabilised4", "Right to left", "Occlusions", true, 4, 6},
                    SplitCase{"NotStabilised", "Left to Right", "Occlusions", false, 5, 3},
                    SplitCase{"NoCompensation", "Left to Right", "None", true, 5, 3}),
    [](auto const& info) { return std::string(info.param.name); });

struct CastCase {
    char const* name;
    char const* matchWhat;
    int view; // the corrected view (host view number), which carries the cast
    char const* mode;
    char const* samples;
    // With 0.1, a cast that puts the view 0.08 off the truth on average may leave an error of less
    // than 0.008.
    double remaining; // the largest error left, as a fraction of the cast's error
};

class ColourMatcherCasts : public ColourMatcher, public testing::WithParamInterface<CastCase> {};

// The corrected view carries a colour cast the other view lacks; matching it to the other view rebuilt along
// the exact disparity removes most of the cast.
TEST_P(ColourMatcherCasts, RemoveMostOfTheCast)
{
    CastCase const& c = GetParam();
    set("Cast", "view", std::to_string(c.view));
    set("Match", "matchWhat", c.matchWhat);
    set("Match", "matchingMode", c.mode);
    set("Match", "samples", c.samples);
    // The error is measured on the input as well as on the output, against the same true view, so
    // the limit scales with the cast instead of being a fixed number.
    Error const cast = ErrorOf(rgba(c.view, "Cast"), c.view);
    Error const matched = ErrorOf(rgba(c.view), c.view);
    // Makes sure that the cast really lies on the view under test. If it sat on the other view,
    // this line would say so before the ratio is judged.
    EXPECT_GT(cast.mean, 0.05);
    EXPECT_EQ(matched.invalid, 0);
    EXPECT_LT(matched.mean, c.remaining * cast.mean) << "cast " << cast.mean << ", matched " << matched.mean;
    // Recorded properties go into GoogleTest's XML report, so the measured errors can be followed
    // even while the test passes.
    RecordProperty("cast_error", std::to_string(cast.mean));
    RecordProperty("matched_error", std::to_string(matched.mean));
}

// Both views are run in both modes. Local matching also runs with a single block size, a setting
// in which the samples of several sizes have nothing to be combined with.
INSTANTIATE_TEST_SUITE_P(
    Modes, ColourMatcherCasts,
    testing::Values(CastCase{"LeftLocalDefaults", "Left to Right", 1, "Local Matching", "5", 0.1},
                    CastCase{"RightLocalDefaults", "Right to left", 2, "Local Matching", "5", 0.1},
                    CastCase{"LeftLocalOneBlockSize", "Left to Right", 1, "Local Matching", "1", 0.1},
                    CastCase{"LeftBasic", "Left to Right", 1, "Basic", "5", 0.1},
                    CastCase{"RightBasic", "Right to left", 2, "Basic", "1", 0.1}),
    [](auto const& info) { return std::string(info.param.name); });

// The cast is put on the view that is not to be corrected, so any matching applied to it by
// mistake would change its pixels. The comparison is exact, and it includes alpha.
TEST_F(ColourMatcher, PassesTheOtherViewThrough)
{
    for (char const* matchWhat : {"Left to Right", "Right to left"}) {
        set("Match", "matchWhat", matchWhat);
        int const other = std::string(matchWhat) == "Left to Right" ? 2 : 1;
        set("Cast", "view", std::to_string(other));
        ImagePlane const passed = rgba(other);
        ImagePlane const source = rgba(other, "Cast");
        for (int c = 0; c < 4; ++c)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    ASSERT_EQ(passed.at(x, y, c), source.at(x, y, c)) << matchWhat << " " << c << ": " << x << ", " << y;
    }
}

// A mask whose data window covers the left half of the frame: outside it the corrected view keeps its own
// colours (to the rounding of the matcher's colour conversions), inside it the cast is removed.
TEST_F(ColourMatcher, TheMaskLimitsTheCorrection)
{
    set("Matte", "channels", "rgba");
    set("CroppedMatte", "cropR", std::to_string(kWidth / 2));
    set("CroppedMatte", "cropT", std::to_string(kHeight));
    // The input stays connected for the rest of the test. The later render with maskWith at "None"
    // therefore also shows that a connected mask is ignored unless it is chosen.
    graph.setInput("Match", 1, "CroppedMatte");
    set("Match", "maskWith", "Mask Alpha");
    ImagePlane const masked = rgba(1);
    ImagePlane const cast = rgba(1, "Cast");
    set("Match", "maskWith", "None");
    ImagePlane const whole = rgba(1);
    double inside = 0.0, insideCast = 0.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                // The window ends at x = 80, so pixels from 80 on must keep the cast and are left
                // out of the two sums.
                if (x >= kWidth / 2) {
                    ASSERT_NEAR(masked.at(x, y, c), cast.at(x, y, c), 1e-5f) << c << ": " << x << ", " << y;
                    continue;
                }
                char const* const name = c == 0 ? "rgba.red" : c == 1 ? "rgba.green" : "rgba.blue";
                float const truth = Truth(1).pixel(x, y)[Truth(1).channelIndex(name)];
                inside += std::fabs(masked.at(x, y, c) - truth);
                insideCast += std::fabs(cast.at(x, y, c) - truth);
            }
    // Both sums run over the same 80 x 90 x 3 = 21600 samples, so comparing them is the same as
    // comparing means.
    EXPECT_LT(inside, 0.3 * insideCast);
    // The unmasked render corrects the right half as well, where the masked one still carries the
    // cast, so its error over the full frame must be lower.
    EXPECT_LT(ErrorOf(whole, 1).mean, ErrorOf(masked, 1).mean);
}

// A mask input without a pixel of data masks everything out: the view keeps its colours.
TEST_F(ColourMatcher, AMaskWithoutDataLeavesTheViewUncorrected)
{
    set("Matte", "channels", "rgba");
    set("CroppedMatte", "cropR", "1");
    set("CroppedMatte", "cropT", "1");
    // The same crop on the Source input makes the render fail with a missing view. On the Mask
    // input it must count as a mask of zero and not as an error.
    graph.setInput("Match", 1, "CroppedMatte");
    set("Match", "maskWith", "Mask Alpha");
    ImagePlane const masked = rgba(1);
    ImagePlane const cast = rgba(1, "Cast");
    NodeTesting::ExpectPlanesNear(masked, cast, 1e-5f);
}

// The source's alpha as an inverted mask: an alpha of 1 everywhere leaves the view uncorrected, and nothing is
// asked of the Mask input.
TEST_F(ColourMatcher, TheSourceInvertedAlphaMaskReadsTheSource)
{
    set("Match", "maskWith", "Source Inverted Alpha");
    // Input 1 is empty in this test. If the matcher asked it for a mask, the render would end with
    // the missing channel error and the check inside rgba would fail.
    ImagePlane const masked = rgba(1);
    ImagePlane const cast = rgba(1, "Cast");
    NodeTesting::ExpectPlanesNear(masked, cast, 1e-5f);
}

// With the corrected area in alpha: the occlusions blended over more neighbouring frames (the layers move
// between frames) cover more pixels, and "None" compensates nothing.
TEST_F(ColourMatcher, TheTemporalBlendGrowsTheCompensatedArea)
{
    set("Match", "outputOcclusionsToAlpha", "true");
    // Adds up alpha over the frame, so a partly covered pixel counts by its fraction and a soft
    // edge can enlarge the area without any new pixel being reached.
    auto const area = [&] {
        ImagePlane const plane = rgba(1);
        double sum = 0.0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                sum += plane.at(x, y, 3);
        return sum;
    };
    set("Match", "stabiliseOcclusions", "false");
    double const single = area();
    set("Match", "stabiliseOcclusions", "true");
    set("Match", "stabiliseOcclusionsNumberOfFrames", "2");
    double const two = area();
    set("Match", "stabiliseOcclusionsNumberOfFrames", "5");
    double const five = area();
    // Shows that the frame has occlusions at all. After that, two frames add t - 1 to the current
    // one, and five add t - 1, t + 1, t - 2 and t + 2.
    EXPECT_GT(single, 0.0);
    EXPECT_GT(two, single);
    EXPECT_GT(five, two);
}

// Scratch memory comes back from the CPU device's pool holding what the frame before left there: a frame
// rendered after other frames, after a render that fell back from a failing GPU and after a cancelled render
// gives the bits of the same frame rendered with nothing reused.
TEST_F(ColourMatcher, ReusedScratchMemoryGivesTheBitsOfAFrameRenderedAlone)
{
    set("Match", "occlusionCorrection", "Occlusions and Edges");
    set("Match", "useGPUIfAvailable", "false");
    Zelkor::Device::DeviceBase& cpu = KRPLibrary::GetCurrentCPUContext()->device(0);
    // With pooling off, the reference frame gets memory that no earlier render has used. Pooling
    // must be on again before the renders below, or they would reuse nothing and the comparisons
    // would prove nothing.
    cpu.setIsPooling(false);
    ImagePlane const alone = rgba(1);
    cpu.setIsPooling(true);

    // The other view and the other mode are rendered in between so that the pool is left holding
    // something other than this frame's own values.
    rgba(2);
    set("Match", "matchingMode", "Basic");
    rgba(1);
    set("Match", "matchingMode", "Local Matching");
    // The first render may find what the Basic mode left behind, the second what an identical
    // frame left. Both must match the reference bit for bit.
    NodeTesting::ExpectPlanesEqual(rgba(1), alone);
    NodeTesting::ExpectPlanesEqual(rgba(1), alone);

    {
        // The launches start failing only after 60 of them, so the GPU has done part of the work
        // when the CPU takes over. The simulated devices are gone again at the end of this block.
        KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", "launch-fail-after=60");
        set("Match", "useGPUIfAvailable", "true");
        testing::internal::CaptureStdout();
        rgba(1);
        // Proves that the render did start on the GPU and fall back. Without this check, a render
        // that never left the CPU would pass unnoticed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: switching to CPU.\n");
        set("Match", "useGPUIfAvailable", "false");
    }
    NodeTesting::ExpectPlanesEqual(rgba(1), alone);

    Qv::Image::RenderOptions cancelMidway;
    cancelMidway.abortAfterRows = kHeight;
    ImagePlane cancelled(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    // The graph is called directly because rgba takes no options and expects success. Checking the
    // cancelled flag makes sure that the render did not simply finish.
    EXPECT_TRUE(graph.render("Match", graph.context(1, 1), cancelled, cancelMidway).cancelled);
    NodeTesting::ExpectPlanesEqual(rgba(1), alone);
}

TEST_F(ColourMatcher, NanColoursComeOutFinite)
{
    set("Cast", "nanPatch", "true");
    Error const matched = ErrorOf(rgba(1), 1);
    EXPECT_EQ(matched.invalid, 0);
    // An absolute limit, equal to the error that the cast tests demand of an uncorrected view at
    // the least.
    EXPECT_LT(matched.mean, 0.05);
}

struct ErrorCase {
    char const* name;
    // Receives the fixture of the running test after SetUp, so each case only changes the one or
    // two settings that matter to it on an otherwise working graph.
    std::function<void(ColourMatcher&)> setUp;
    char const* error;
};

class ColourMatcherErrors : public ColourMatcher, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ColourMatcherErrors, EndTheRenderWithTheNodesError)
{
    GetParam().setUp(*this);
    // Renders through its own plane because rgba would report the expected failure as a test
    // failure.
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, ChannelSet::rgba());
    Qv::Image::RenderResult const result = render("Match", plane, 1);
    EXPECT_FALSE(result.ok);
    // The whole text is compared, so any change of wording in the node has to be repeated in the
    // table.
    EXPECT_EQ(result.error, GetParam().error);
}

// Each case spoils one thing and leaves the rest usable. The case with neither occlusion nor
// disparity fixes the order of the checks: the occlusion has to be reported first.
INSTANTIATE_TEST_SUITE_P(
    Errors, ColourMatcherErrors,
    testing::Values(
        ErrorCase{"UndefinedView", [](ColourMatcher& t) { t.set("Match", "viewPair", "[1, 3]"); },
                  "The views are undefined for the stereo pair. Please set 'Views to Use'."},
        ErrorCase{"EmptyRightView", [](ColourMatcher& t) {
                      t.set("Cast", "view", "2");
                      t.set("Cast", "cropR", "1");
                      t.set("Cast", "cropT", "1");
                  },
                  "Input Source missing views. Please provide left and right views."},
        ErrorCase{"NoColour",
                  [](ColourMatcher& t) {
                      // Alpha, disparity and occlusion all stay, so only the missing colour can be
                      // the cause of the error.
                      t.set("Pair", "channels", "alpha disparityL.x disparityL.y disparityR.x disparityR.y "
                                                "mask_occlusion.alpha");
                  },
                  "Input Source missing rgb"},
        ErrorCase{"NoOcclusionNorDisparity", [](ColourMatcher& t) { t.set("Pair", "channels", "rgba"); },
                  "Input Source missing occlusion. Please add an upstream B_OcclusionDetector node."},
        ErrorCase{"NoDisparity", [](ColourMatcher& t) { t.set("Pair", "channels", "rgba mask_occlusion.alpha"); },
                  "Input Source missing disparity. Please add an upstream B_DisparityGenerator node."},
        ErrorCase{"NoMaskInput", [](ColourMatcher& t) { t.set("Match", "maskWith", "Mask Luminance"); },
                  "Channel selected as Mask is missing. Please connect the correct input."},
        ErrorCase{"MaskWithoutAlpha",
                  [](ColourMatcher& t) {
                      t.set("Matte", "channels", "rgb");
                      // The mask is connected this time but has no alpha, and it must give the
                      // same message as a mask input left empty.
                      t.graph.setInput("Match", 1, "Matte");
                      t.set("Match", "maskWith", "Mask Inverted Alpha");
                  },
                  "Channel selected as Mask is missing. Please connect the correct input."}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ColourMatcher, AsksForItsInputsOnlyForColour)
{
    Qv::Image::Iop const* const node = graph.node("Match")->iop();
    ASSERT_NE(node, nullptr);
    Qv::Image::RequestOutput without;
    // A request for disparity alone leaves nothing to match, so the node must not ask for colour,
    // neighbours or a mask.
    node->getRequests(Box(0, 0, 10, 10), ChannelSet(Qv::Image::Chan_DisparityL_X), 1, without);
    EXPECT_TRUE(without.requests().empty());
    struct Case {
        char const* stabilise;
        char const* frames;
        char const* mask;
        // Five frames without a mask give 2 + 1 + 1 + 4 = 8, three frames with a mask give 2 + 1 +
        // 1 + 2 + 1 = 7, and no blend with the source's alpha gives 4, as that alpha already comes
        // with the colour.
        std::size_t requests; // colour twice, disparity, occlusion, N - 1 neighbours, the mask
    } const cases[] = {{"true", "5", "None", 8}, {"true", "3", "Mask Luminance", 7}, {"false", "5", "Source Alpha", 4}};
    // The mask is connected in all three cases, so the counts show that it is asked for only when
    // maskWith names it.
    graph.setInput("Match", 1, "Matte");
    for (auto const& c : cases) {
        set("Match", "stabiliseOcclusions", c.stabilise);
        set("Match", "stabiliseOcclusionsNumberOfFrames", c.frames);
        set("Match", "maskWith", c.mask);
        Qv::Image::RequestOutput with;
        // Alpha alone is enough to start the matching, and the first request must still be for all
        // of rgba.
        node->getRequests(Box(2, 3, 10, 10), ChannelSet(Qv::Image::Chan_Alpha), 2, with);
        // Has to stop the case on a mismatch, because the lines below index into the list up to 3.
        ASSERT_EQ(with.requests().size(), c.requests) << c.frames << " " << c.mask;
        EXPECT_EQ(with.requests()[0].channels, ChannelSet::rgba());
        // The third request carries x and y of the disparity for both views, and the fourth the
        // single occlusion channel, so the order of the requests is fixed here too.
        EXPECT_EQ(with.requests()[2].channels.size(), 4u);
        EXPECT_EQ(with.requests()[3].channels.size(), 1u);
        EXPECT_EQ(with.requests()[0].box, Box(2, 3, 10, 10));
        EXPECT_EQ(with.requests()[0].count, 2);
    }
}

using GpuCase = NodeTesting::GpuFaultCase;

class ColourMatcherOnGpu : public ColourMatcher, public testing::WithParamInterface<GpuCase> {
protected:
    // The corrected view and the disparity in one plane: the disparity passes through from the Source's plane,
    // which the node fetched, so it shows any write into it.
    ImagePlane renderWithGpuSwitch(bool useGpu)
    {
        set("Match", "useGPUIfAvailable", useGpu ? "true" : "false");
        // The disparity channels come after rgba, so index 4 is disparityR.x, the one compared
        // with the truth in the test below.
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false,
                         ChannelSet::rgba() + ChannelSet{Qv::Image::Chan_DisparityR_X, Qv::Image::Chan_DisparityR_Y});
        Qv::Image::RenderResult const result = render("Match", plane, 1);
        EXPECT_TRUE(result.ok) << result.error;
        return plane;
    }
};

TEST_P(ColourMatcherOnGpu, GivesTheCpuPixelsAndLeavesTheSourceAsItWas)
{
    // The simulated GPUs exist during both renders, so it is the knob alone that keeps the first
    // one on the CPU.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    set("Match", "occlusionCorrection", "Occlusions and Edges");
    ImagePlane const onCpu = renderWithGpuSwitch(false);
    // Capturing starts after the CPU render, so the text compared belongs to the GPU render only.
    // An empty expected warning means that no fallback took place.
    testing::internal::CaptureStdout();
    ImagePlane const onGpu = renderWithGpuSwitch(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().warning);
    NodeTesting::ExpectPlanesNear(onGpu, onCpu, 1e-6f);
    ImagePlane const source = rgba(1, "Cast");
    // Agreement between the two renders would also hold if neither had corrected anything, so the
    // result is measured against the true view as well.
    EXPECT_LT(ErrorOf(onGpu, 1).mean, 0.2 * ErrorOf(source, 1).mean);
    // The disparity is compared exactly. A GPU or fallback path that wrote its results into the
    // fetched source plane would show up here.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(onGpu.at(x, y, 4), Truth(1).pixel(x, y)[Truth(1).channelIndex("disparityR.x")]);
}

// The faults strike at the first launch, partway through the launches and during allocation.
// Running out of memory has a warning of its own, but the pixels must be the same in every case.
INSTANTIATE_TEST_SUITE_P(
    Faults, ColourMatcherOnGpu,
    testing::Values(GpuCase{"NoFault", "", ""},
                    GpuCase{"EveryLaunchFails", "launch-fail", "Warning: switching to CPU.\n"},
                    GpuCase{"LaunchFailsMidway", "launch-fail-after=60", "Warning: switching to CPU.\n"},
                    GpuCase{"MemoryRunsOut", "alloc-fail-after=6",
                            "Warning: not enough memory on GPU, switching to CPU.\n"}),
    NodeTesting::CaseName());

} // namespace
