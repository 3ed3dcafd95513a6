// B_VerticalAligner in the host's graph below a test analysis: its knobs and presets, the enabling rules,
// validation (errors, corrected views, channels, box), requests, the data provider as nodes below see it,
// the analysis pass and rows through an identity correction.

#include "zkVerticalAligner.h"
#include "zkVerticalAlignerTestNodes.h"

#include <binoq/zkBinoqAlignmentMapping.h>
#include <binoq/zkBinoqDataProvider.h>

#include <Qv/Image/Graph.h>
#include <Qv/Image/ImagePlane.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobJson.h>
#include <Qv/Image/KnobSet.h>
#include <Qv/Image/ViewerContext.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace Zelkor;
using namespace Zelkor::Binoq;
using Qv::Image::Box;
using Qv::Image::ChannelSet;
using Qv::Image::Knob;
using VerticalAlignerTesting::TestAnalysis;

namespace {

// With 'Both Views' this splits into 3 pixels for each view; when only one view is corrected, that
// view takes the whole 6. The expected boxes, zooms and pins further down come from these two
// numbers.
constexpr double kVerticalOffset = 6.0; // right view points lie this much above the left ones
// These texts are compared with the node's errorText() as whole strings, so a change of wording or
// punctuation in the node has to be made here as well.
const char* const kNoKeys = "No analysis keys. Please add an analysis key on an upstream B_Solver.";
const char* const kNoLocalDisparity =
    "No disparity for local alignment. Please add an upstream B_DisparityGenerator node.";
const char* const kNoParallaxDisparity =
    "No disparity to fix parallax. Please add an upstream B_DisparityGenerator node.";
const char* const kLocalRefusal =
    "Cannot pass B_Solver alignment data down-stream in 'Local alignment' mode. Switch off 'Local alignment' or "
    "add a new B_Solver node.";
const char* const kSkewRefusal =
    "Cannot pass B_Solver alignment data down-stream in 'Vertical skew' mode. Switch off 'Vertical skew' or add a "
    "new B_Solver node.";

// The order matters: PresetCase::switches is indexed in step with this array, so element 2 there
// must be the value for alignShift.
const char* const kSwitches[6] = {"alignCamera", "alignScale", "alignShift",
                                  "alignRotate", "alignPerspective", "alignVerticalSkew"};

// Matches over the format whose right points lie `offset` pixels above the left ones.
std::vector<MatchedFeaturePair> ShiftedMatches(double offset)
{
    // Gives 5 x 4 = 20 matches, with left x from 20 to 180 and left y from 12 to 87. At an offset
    // of 6 the right points reach y = 93, still inside the 200 x 100 format. Several tests size
    // their vectors and compare counts with this 20.
    std::vector<MatchedFeaturePair> matches;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) {
            const double x = 20.0 + 40.0 * i;
            const double y = 12.0 + 25.0 * j;
            // The right point also sits 5 pixels further left, so the pair has a horizontal
            // parallax that a purely vertical correction must leave alone. With an offset of 6 the
            // first match is (20, 12) to (15, 18).
            matches.push_back({x, y, x - 5.0, y + offset, false});
        }
    return matches;
}

void ExpectZero(const Qv::Image::ImagePlane& plane)
{
    // t() and r() are exclusive. ASSERT_EQ leaves only this helper, so a wrong plane gives one
    // failure instead of one for each pixel, and the calling test carries on. Only the plane's
    // first channel is read.
    for (int y = plane.bounds().y(); y < plane.bounds().t(); ++y)
        for (int x = plane.bounds().x(); x < plane.bounds().r(); ++x)
            ASSERT_EQ(plane.at(x, y, 0), 0.0f) << x << ", " << y;
}

// Fixture that builds the chain Source, Analysis, Aligner anew for each test, so changes to the
// graph or its knobs do not carry over. The provider behind the analysis is static and does carry
// over, which is why SetUp resets it. Tests count on a 200 x 100 format, frames 1 to 30 and a
// single key at frame 10.
class AlignerNode : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before keyAt, which writes into this same provider; in the other order the
        // new key would be wiped.
        TestAnalysis::provider() = {};
        keyAt(10, kVerticalOffset);
        graph.setFormat(Qv::Image::Format(200, 100, 1.0));
        graph.setFrameRange(1, 30);
        graph.addNode("ZkVaTestSource", "Source");
        graph.addNode("ZkVaTestAnalysis", "Analysis");
        graph.setInput("Analysis", 0, "Source");
        aligner = addAligner("Aligner", "Analysis");
    }

    B_VerticalAligner* addAligner(const std::string& name, const std::string& above)
    {
        auto* node = dynamic_cast<B_VerticalAligner*>(graph.addNode("B_VerticalAligner4_0", name));
        // EXPECT rather than ASSERT, because the fatal form contains a bare return and does not
        // compile in a function that returns a value. The cast gives null when the created node is
        // of another class.
        EXPECT_NE(node, nullptr);
        graph.setInput(name, 0, above);
        return node;
    }

    // A key whose matches are offset vertically, with a rectified pair of cameras looking down -z as the
    // host's cameras do.
    static void keyAt(int frame, double offset)
    {
        auto& key = TestAnalysis::provider().keys[frame];
        key.matches = ShiftedMatches(offset);
        // Rows of a 3 x 4 projection with a focal length of 200 pixels and its centre at (100,
        // 50), the middle of the format. The point (0, 0, -10) gives (1000, 500, 10) and lands on
        // (100, 50). The right camera sits 1 unit along x, which takes 200 off the first value, so
        // the same point lands on (80, 50): a disparity without a vertical part.
        key.left << 200, 0, -100, 0, 0, 200, -50, 0, 0, 0, -1, 0;
        key.right << 200, 0, -100, -200, 0, 200, -50, 0, 0, 0, -1, 0;
    }

    // Sets a knob from its text form on the given node, or on the fixture's aligner when none is
    // passed. The ASSERTs leave only this helper, so after a wrong name or value the test records
    // the failure and goes on.
    void set(const char* name, const std::string& text, B_VerticalAligner* node = nullptr)
    {
        Knob* k = (node ? node : aligner)->knob(name);
        ASSERT_NE(k, nullptr) << name;
        ASSERT_NO_THROW(k->fromText(text)) << name << " = " << text;
    }
    // A check box reads as 0 or 1 and a list knob as the index of its option, so 'Full' in
    // alignmentType reads as 4.
    double value(const char* name, int index = 0) { return aligner->knob(name)->value(index); }
    bool enabled(const char* name) { return aligner->knob(name)->isEnabled(); }

    // The aligner's first op validated for real at a frame and view; its error text (empty when none).
    std::string validateAt(int view, int frame = 10, B_VerticalAligner* node = nullptr)
    {
        node = node ? node : aligner;
        // Clearing first makes the returned text belong to this validation alone. The context is
        // set before force_validate because the outcome depends on frame and view; what tests read
        // from the aligner afterwards, such as its box or getCorrectCurrentView(), describes the
        // view validated last.
        node->clearError();
        node->gotoContext(graph.context(frame, view));
        node->force_validate(true);
        return node->errorText();
    }

    Qv::Image::Graph graph;
    B_VerticalAligner* aligner = nullptr;
};

// ---- Frame, knobs and presets ----

TEST_F(AlignerNode, IsRegisteredWithOneSourceSplitThreeWays)
{
    EXPECT_STREQ(aligner->Class(), "B_VerticalAligner4_0");
    EXPECT_STREQ(aligner->getEffectName(), "B_VerticalAligner");
    char buffer[256];
    EXPECT_STREQ(aligner->input_label(0, buffer), "Source");
    EXPECT_EQ(aligner->maximum_inputs(), 1);
    EXPECT_EQ(aligner->split_input(0), 3);
    EXPECT_EQ(aligner->split_input(1), 1);
    // The cast names the Executable base explicitly, so the comparison is between pointers to the
    // same subobject even if that base does not start at the aligner's own address.
    EXPECT_EQ(aligner->executable(), static_cast<Qv::Image::Executable*>(aligner));
    // One help text for every node of the plug-in.
    B_VerticalAligner* other = addAligner("Other", "Aligner");
    // Compares the two pointers and not the characters, so both nodes have to return the very same
    // string object.
    EXPECT_EQ(aligner->node_help(), other->node_help());
    EXPECT_NE(std::string(aligner->node_help()).find("corrects vertical discrepancies"), std::string::npos);
}

TEST_F(AlignerNode, SplitInputsReadTheViewsOfThePair)
{
    set("viewPair", "[2, 1]");
    // The node stands in view 2, which is also the first view of the pair [2, 1]. Splits 0 and 1
    // therefore agree on view 2, and only split 2 gives the pair's other view.
    aligner->gotoContext(graph.context(3, 2));
    Qv::Image::OutputContext context;
    EXPECT_EQ(aligner->inputContext(0, 0, context).view(), 2);
    EXPECT_EQ(aligner->inputContext(0, 1, context).view(), 2);
    EXPECT_EQ(aligner->inputContext(0, 2, context).view(), 1);
    // Reads what the last call left in context: choosing a split changes the view and keeps the
    // node's frame.
    EXPECT_EQ(context.frame(), 3.0);
    // A view number of 0 (index -1) reads view 1; one view in the script: every split in the node's view.
    set("viewPair", "[0, 2]");
    EXPECT_EQ(aligner->inputContext(0, 1, context).view(), 1);
    graph.setViews({"main"});
    aligner->gotoContext(graph.context(3, 1));
    EXPECT_EQ(aligner->inputContext(0, 2, context).view(), 1);
}

// What one knob must look like. The bits of flagsSet must all be on and those of flagsCleared all
// off; a bit in neither mask is not looked at, so a row with 0 and 0 checks no flags.
struct KnobRow {
    const char* name;
    int kind;
    const char* label;
    std::uint64_t flagsSet;
    std::uint64_t flagsCleared;
};

TEST_F(AlignerNode, DeclaresItsKnobsWithLabelsAndFlags)
{
    const KnobRow rows[] = {
        {"alignWhat", 4, "Align", 0, 0},
        {"filter", 4, "filter", 0, 0},
        {"outputSTMap", 6, "Output STMap", 0, 0},
        {"alignmentType", 4, "Preset", 0, 0},
        {"alignCamera", 6, "Camera correction", 0, 0},
        {"alignVerticalSkew", 6, "Vertical skew", 0, 0},
        {"localAlignment", 6, "Local alignment", 0, 0},
        {"disparityBlurSize", 8, "Pre-blur", 0x4, 0},
        {"localCorrection", 8, "Correction", 0x4, 0},
        {"calculateScale", 32, "Calculate scale", 0, 0},
        {"lockScale", 6, "Lock scale", 0, 0x1000},
        {"scale", 8, "Scale", 0x10, 0},
        {"fixPoint", 12, "Fix Point", 0, 0},
        {"lockOffset", 6, "Lock offset", 0, 0x1000},
        {"offset", 8, "Offset", 0, 0},
        {"analyse", 32, "Analyse Sequence", 0x10000, 0},
        {"createPin", 22, "Create Corner Pin", 0x10000, 0},
        {"createCamera", 22, "Create Camera", 0x10000, 0},
        {"createRig", 22, "Create Rig", 0x10000, 0},
        {"analysed", 6, "", 0x8000000400, 0},
        {"analysisSummary", 1, "Analysis Summary", 0x8000000400, 0},
        {"translate", 13, "Translate", 0x8000008400, 0},
        {"focalLength", 8, "Focal Length", 0x8000000400, 0x2},
        {"aperture", 12, "Aperture", 0x8000008400, 0},
        {"skew", 8, "Skew", 0x8000000400, 0x2},
        {"pinBL", 12, "Bottom Left", 0x8000000000, 0x400},
        {"pinTL", 12, "Top Left", 0x8000000000, 0x400},
        {"transformMatrix", 9, "Matrix", 0x8020000000, 0},
        {"alignmentMethod", 0, "", 0, 0},
        {"warpMode", 0, "", 0, 0},
    };
    for (const KnobRow& row : rows) {
        // Every row fails at the same source lines, so the trace adds the knob's name to the
        // message.
        SCOPED_TRACE(row.name);
        const Knob* k = aligner->knob(row.name);
        // In the test body ASSERT ends the whole test, which is needed here because the next lines
        // dereference k.
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->kind(), row.kind);
        EXPECT_EQ(k->label(), row.label);
        // Comparing with the mask itself demands all of its bits. A mere test for non-zero would
        // accept 0x8000000400 with just one of its two bits set.
        EXPECT_EQ(k->flags() & row.flagsSet, row.flagsSet);
        EXPECT_EQ(k->flags() & row.flagsCleared, 0u);
    }
    EXPECT_EQ(aligner->knob("alignWhat")->options(),
              (std::vector<std::string>{"Both Views", "Left to Right", "Right to Left"}));
    EXPECT_EQ(aligner->knob("alignmentType")->options(),
              (std::vector<std::string>{"Custom", "Transform", "Match Camera", "Keystone Only", "Full"}));
    EXPECT_EQ(aligner->knob("analyse")->script(), "execute_panel this");
    EXPECT_EQ(aligner->knob("transformMatrix")->elementCount(), 16);
    EXPECT_EQ(aligner->knob("disparityBlurSize")->rangeMax(), 100.0);
    EXPECT_EQ(aligner->knob("offset")->rangeMin(), -10.0);
    EXPECT_EQ(value("filter"), 9.0);
    EXPECT_EQ(value("alignmentType"), 4.0);
    // The default preset, 'Full', has five switches on and the vertical skew off, and the mask has
    // five bits to match: 1 + 2 + 4 + 8 + 16 = 31.
    EXPECT_EQ(aligner->getGlobalAlignmentMethod(), 1 | 2 | 4 | 8 | 16);
    EXPECT_EQ(aligner->knob("scale")->tooltip(),
              "The global scale that is applied to prevent black in frame. Set a key to interpolate the scale "
              "calculated at different frames.");
}

struct PresetCase {
    // Becomes the suffix of the test's name, for which gtest accepts only letters, digits and
    // underscores and no duplicates. That is why it differs from the option text, as in
    // MatchCamera for 'Match Camera'.
    const char* name;
    int preset;
    // camera, scale, shift, rotate, perspective, skew, after starting from all switches off
    bool switches[6];
};

class AlignerPreset : public AlignerNode, public testing::WithParamInterface<PresetCase> {};


// Checks the link between the preset and the switches in both directions: the preset is written
// and the switches read, then the switches are written and the preset read.
TEST_P(AlignerPreset, ChoosingAPresetSetsTheSwitchesAndTheSwitchesGiveItBack)
{
    const PresetCase& c = GetParam();
    for (const char* name : kSwitches)
        set(name, "false");
    // The start from all off is needed for the Custom case: choosing Custom writes no switch, so
    // its six false values hold only because they were false before.
    EXPECT_EQ(value("alignmentType"), 0.0) << "every switch off is no preset";
    set("alignmentType", std::to_string(c.preset));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(value(kSwitches[i]), c.switches[i] ? 1.0 : 0.0) << kSwitches[i];
    // The switches, set one by one from all off, end at the preset (Custom stays Custom).
    for (const char* name : kSwitches)
        set(name, "false");
    // The preset is worked out again after each change, so the steps may pass through other
    // presets. For 'Full', alignCamera alone is already 'Match Camera' (2), adding alignScale fits
    // no preset (0), and only alignPerspective completes the set for 4. Just the end value is
    // checked.
    for (int i = 0; i < 6; ++i)
        if (c.switches[i])
            set(kSwitches[i], "true");
    EXPECT_EQ(value("alignmentType"), double(c.preset));
}

INSTANTIATE_TEST_SUITE_P(Presets, AlignerPreset,
                         testing::Values(PresetCase{"Custom", 0, {false, false, false, false, false, false}},
                                         PresetCase{"Transform", 1, {false, true, true, true, false, false}},
                                         PresetCase{"MatchCamera", 2, {true, false, false, false, false, false}},
                                         PresetCase{"KeystoneOnly", 3, {false, false, false, false, false, true}},
                                         PresetCase{"Full", 4, {true, true, true, true, true, false}}),
                         [](const testing::TestParamInfo<PresetCase>& info) { return info.param.name; });

TEST_F(AlignerNode, CustomKeepsTheSwitchesAndAnExtraSwitchMakesCustom)
{
    set("alignmentType", "Custom");
    // The fixture starts with the switches of 'Full', and choosing Custom leaves them as they are,
    // so the mask is still 31.
    EXPECT_EQ(aligner->getGlobalAlignmentMethod(), 1 | 2 | 4 | 8 | 16);
    set("alignVerticalSkew", "true");
    // Six switches on match none of the presets, so the list falls back to Custom.
    EXPECT_EQ(value("alignmentType"), 0.0);
    set("alignVerticalSkew", "false");
    // The remaining five switches are exactly those of 'Full', and the match wins even though
    // Custom was chosen by hand at the start.
    EXPECT_EQ(value("alignmentType"), 4.0);
}

TEST_F(AlignerNode, OldScriptsWithObsoleteKnobsLoad)
{
    // Collects the knobs that could not be loaded. Both old names are still declared, so the list
    // stays empty, and their values move neither the preset nor the mask.
    std::vector<std::string> failures;
    ASSERT_NO_THROW(Qv::Image::KnobsFromJson(aligner->knobSet(),
                                             nlohmann::json{{"alignmentMethod", 3}, {"warpMode", 1}}, &failures));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(value("alignmentType"), 4.0);
    EXPECT_EQ(aligner->getGlobalAlignmentMethod(), 1 | 2 | 4 | 8 | 16);
}

// One row of switches and the knobs that must be enabled for it. The rows follow four rules:
// localKnobs equals local; lockOffsetKnob equals fixParallax and offsetKnobs also needs lockOffset
// off; lockScaleKnob equals scaleToFit and scaleKnobs also needs lockScale off. FixParallaxLocked,
// for example, leaves only the lockOffset knob enabled.
struct EnableCase {
    const char* name;
    bool local, fixParallax, lockOffset, scaleToFit, lockScale;
    // disparityBlurSize/localCorrection, fixPoint/offset, lockOffset, calculateScale/scale, lockScale
    bool localKnobs, offsetKnobs, lockOffsetKnob, scaleKnobs, lockScaleKnob;
};

class AlignerEnabling : public AlignerNode, public testing::WithParamInterface<EnableCase> {};

TEST_P(AlignerEnabling, PanelOpeningEnablesTheKnobsOfTheSwitchesThatAreOn)
{
    const EnableCase& c = GetParam();
    const auto text = [](bool on) { return on ? "true" : "false"; };
    set("localAlignment", text(c.local));
    set("fixParallax", text(c.fixParallax));
    set("lockOffset", text(c.lockOffset));
    set("scaleToFit", text(c.scaleToFit));
    set("lockScale", text(c.lockScale));
    // Opening the panel settles the states from all switches together. Reading them straight after
    // the changes could give another answer, since turning lockOffset off enables the offset knobs
    // by itself, as KnobChangesEnableAtOnceAndTheBlurFollowsItsSize shows.
    aligner->knobSet().openPanel();
    EXPECT_EQ(enabled("disparityBlurSize"), c.localKnobs);
    EXPECT_EQ(enabled("localCorrection"), c.localKnobs);
    EXPECT_EQ(enabled("fixPoint"), c.offsetKnobs);
    EXPECT_EQ(enabled("offset"), c.offsetKnobs);
    EXPECT_EQ(enabled("lockOffset"), c.lockOffsetKnob);
    EXPECT_EQ(enabled("calculateScale"), c.scaleKnobs);
    EXPECT_EQ(enabled("scale"), c.scaleKnobs);
    EXPECT_EQ(enabled("lockScale"), c.lockScaleKnob);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, AlignerEnabling,
    testing::Values(EnableCase{"AllOff", false, false, false, false, false, false, false, false, false, false},
                    EnableCase{"LocalOn", true, false, false, false, false, true, false, false, false, false},
                    EnableCase{"FixParallax", false, true, false, false, false, false, true, true, false, false},
                    EnableCase{"FixParallaxLocked", false, true, true, false, false, false, false, true, false, false},
                    EnableCase{"LockedWithoutFix", false, false, true, false, false, false, false, false, false, false},
                    EnableCase{"ScaleToFit", false, false, false, true, false, false, false, false, true, true},
                    EnableCase{"ScaleToFitLocked", false, false, false, true, true, false, false, false, false, true}),
    [](const testing::TestParamInfo<EnableCase>& info) { return info.param.name; });

TEST_F(AlignerNode, KnobChangesEnableAtOnceAndTheBlurFollowsItsSize)
{
    set("fixParallax", "true");
    EXPECT_TRUE(enabled("fixPoint"));
    set("lockOffset", "true");
    EXPECT_FALSE(enabled("offset"));
    // lockOffset going off enables the offset knobs without looking at fixParallax.
    set("fixParallax", "false");
    // Still off because of the lock, which was set before fixParallax went off.
    EXPECT_FALSE(enabled("offset"));
    set("lockOffset", "false");
    EXPECT_TRUE(enabled("offset"));
    EXPECT_TRUE(enabled("fixPoint"));

    set("scaleToFit", "true");
    set("lockScale", "true");
    EXPECT_FALSE(enabled("calculateScale"));
    set("lockScale", "false");
    EXPECT_TRUE(enabled("scale"));

    set("localAlignment", "true");
    EXPECT_TRUE(enabled("localCorrection"));
    // The blur size changes at once, with local alignment on or off.
    set("disparityBlurSize", "40");
    // Read without a validation in between, so the knob change itself has to hand the size to the
    // blur.
    EXPECT_EQ(aligner->getBlurOp()->width(), 40.0);
    set("localAlignment", "false");
    EXPECT_FALSE(enabled("disparityBlurSize"));
    set("disparityBlurSize", "8");
    // The knob is disabled by now, yet it takes a value from text and passes it on. Width is read
    // above and height here because the one size drives both.
    EXPECT_EQ(aligner->getBlurOp()->height(), 8.0);
}

TEST_F(AlignerNode, UpdateUIEnablesTheAnalysisAndExportButtons)
{
    // Nothing has been analysed yet, so the analysis can be started but there is no result to
    // export.
    aligner->updateUI(aligner->outputContext());
    EXPECT_TRUE(enabled("analyse"));
    EXPECT_FALSE(enabled("createPin"));
    EXPECT_FALSE(enabled("createCamera"));
    set("analysed", "true");
    set("analysedWithCamera", "true");
    // Setting the two result knobs is followed by updateUI before the buttons are read. The pin
    // needs only analysed, while the camera button also depends on analysedWithCamera: after a
    // pass without a camera, in TheAnalysisPassKeysTheAnalysisKeysInBothViews, createPin is on and
    // createCamera off.
    aligner->updateUI(aligner->outputContext());
    EXPECT_TRUE(enabled("createPin"));
    EXPECT_TRUE(enabled("createRig"));
    set("alignVerticalSkew", "true");
    // From here on the buttons are read right after the knob change, with no updateUI call in
    // between.
    EXPECT_FALSE(enabled("analyse"));
    set("alignVerticalSkew", "false");
    set("localAlignment", "true");
    for (const char* button : {"analyse", "createPin", "createCamera", "createRig"})
        EXPECT_FALSE(enabled(button)) << button;
}

// ---- Validation and requests ----

struct ErrorCase {
    const char* name;
    // Every global switch off ("Custom").
    bool noGlobalMethod;
    // Knob names and texts, applied in this order after the switches have been turned off, so an
    // entry here has the last word.
    std::vector<std::pair<const char*, const char*>> knobs;
    bool sourceDisparity;
    bool analysis;
    const char* error; // "" for none
};

class AlignerErrors : public AlignerNode, public testing::WithParamInterface<ErrorCase> {};

TEST_P(AlignerErrors, ValidationReportsWhatIsMissing)
{
    const ErrorCase& c = GetParam();
    // SetUp has already put a key at frame 10, so a case without analysis has to remove it again.
    if (!c.analysis)
        TestAnalysis::provider().keys.clear();
    ASSERT_NO_THROW(graph.node("Source")->knob("disparity")->fromText(c.sourceDisparity ? "true" : "false"));
    if (c.noGlobalMethod)
        for (const char* name : kSwitches)
            set(name, "false");
    for (const auto& [name, text] : c.knobs)
        set(name, text);
    // View 1 at frame 10, the frame of the fixture's key, so a case that keeps its analysis would
    // find a key there.
    EXPECT_EQ(validateAt(1), c.error);
    // The node still declares its channels and box.
    EXPECT_EQ(aligner->info().box(), Box(0, 0, 200, 100)) << "identity correction";
    EXPECT_TRUE(aligner->out_channels().isAll());
}

// NoKeys is the only case that leaves the global switches on. The others turn them off so that the
// absent keys raise no error of their own and cannot hide the one under test. A locked offset
// lifts the need for disparity, which the two fixParallax cases show side by side.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AlignerErrors,
    testing::Values(ErrorCase{"NoKeys", false, {}, true, false, kNoKeys},
                    ErrorCase{"NoGlobalMethodNeedsNoKeys", true, {}, false, false, ""},
                    ErrorCase{"LocalWithoutDisparity", true, {{"localAlignment", "true"}}, false, false,
                              kNoLocalDisparity},
                    ErrorCase{"LocalWithDisparity", true, {{"localAlignment", "true"}}, true, false, ""},
                    ErrorCase{"FixParallaxWithoutDisparity", true, {{"fixParallax", "true"}}, false, false,
                              kNoParallaxDisparity},
                    ErrorCase{"LockedOffsetNeedsNoDisparity", true, {{"fixParallax", "true"}, {"lockOffset", "true"}},
                              false, false, ""},
                    ErrorCase{"UndefinedViews", true, {{"viewPair", "[1, 5]"}}, false, false,
                              "The views are undefined for the stereo pair. Please set 'Views to Use'."}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// A pair naming a view the script does not have is the aligner's own error when it renders, in both views: its
// source is never asked for that view (the source's own error, a file named without a view, came first).
TEST_F(AlignerNode, APairBeyondTheScriptsViewsIsTheAlignersErrorWhenRendered)
{
    // One pair has its second view beyond the script's and the other its first. View 2 is not
    // named by [1, 5], nor view 1 by [3, 2], and the render still has to fail there.
    for (const char* pair : {"[1, 5]", "[3, 2]"}) {
        set("viewPair", pair);
        for (int view : {1, 2}) {
            Qv::Image::ImagePlane plane(Box(0, 0, 200, 100), false, ChannelSet{Qv::Image::Chan_Red});
            const Qv::Image::RenderResult rendered = graph.render("Aligner", graph.context(10, view), plane);
            EXPECT_FALSE(rendered.ok) << pair << " view " << view;
            EXPECT_EQ(rendered.error, "The views are undefined for the stereo pair. Please set 'Views to Use'.")
                << pair << " view " << view;
        }
    }
}

TEST_F(AlignerNode, OneViewScriptReportsInsufficientViews)
{
    // The preset leaves only scale, shift and rotate on, and the lines below turn these off too,
    // so no global method remains. The view count is reported all the same, even with nothing to
    // correct.
    graph.setViews({"main"});
    set("alignmentType", "Transform");
    set("alignScale", "false");
    set("alignShift", "false");
    set("alignRotate", "false");
    EXPECT_EQ(validateAt(1), "There are insufficient views to define a stereo pair. Please set up views for stereo.");
}

// Which views count as corrected for a choice of 'Align'. Without the zoom only the view that
// moves is corrected; with scaleToFit the other view is zoomed along with it, so both are.
// correctLeft is read in view 1 and correctRight in view 2.
struct ViewCase {
    const char* name;
    const char* alignWhat;
    bool scaleToFit;
    bool correctLeft;
    bool correctRight;
};

class AlignerViews : public AlignerNode, public testing::WithParamInterface<ViewCase> {};

TEST_P(AlignerViews, TheViewsAlignWhatChoosesAreCorrectedAndBothAreProduced)
{
    const ViewCase& c = GetParam();
    set("alignWhat", c.alignWhat);
    set("scaleToFit", c.scaleToFit ? "true" : "false");
    // Has to be repeated for each view, since getCorrectCurrentView() answers for the view
    // validated last.
    ASSERT_EQ(validateAt(1), "");
    EXPECT_EQ(aligner->getCorrectCurrentView(), c.correctLeft);
    // Holds for a view of the pair that is not corrected as well; only a view outside the pair has
    // no output channels, as the next test checks.
    EXPECT_TRUE(aligner->out_channels().isAll());
    ASSERT_EQ(validateAt(2), "");
    EXPECT_EQ(aligner->getCorrectCurrentView(), c.correctRight);
    EXPECT_TRUE(aligner->out_channels().isAll());
}

INSTANTIATE_TEST_SUITE_P(AlignWhat, AlignerViews,
                         testing::Values(ViewCase{"Both", "Both Views", false, true, true},
                                         ViewCase{"LeftToRight", "Left to Right", false, true, false},
                                         ViewCase{"RightToLeft", "Right to Left", false, false, true},
                                         ViewCase{"LeftToRightZoomed", "Left to Right", true, true, true},
                                         ViewCase{"RightToLeftZoomed", "Right to Left", true, true, true}),
                         [](const testing::TestParamInfo<ViewCase>& info) { return info.param.name; });

TEST_F(AlignerNode, AViewOutsideThePairPassesThroughWithoutTheWarpChannels)
{
    graph.setViews({"left", "right", "centre"});
    set("outputSTMap", "true");
    set("alignWhat", "Left to Right");
    ASSERT_EQ(validateAt(3), "");
    EXPECT_FALSE(aligner->getCorrectCurrentView());
    // An empty set means the node produces nothing itself in this view and the input's image is
    // handed on.
    EXPECT_TRUE(aligner->out_channels().empty());
    EXPECT_EQ(aligner->info().box(), Box(0, 0, 200, 100));
    // outputSTMap is on here, so it is the view, not the knob, that keeps the warp channels away.
    EXPECT_FALSE(aligner->channels().contains(aligner->getSTMapUChannel()));

    ASSERT_EQ(validateAt(1), "");
    // Same knobs in a view of the pair: the warp channels are added to those of the source, which
    // the next line finds still there.
    EXPECT_TRUE(aligner->channels().contains(ChannelSet{aligner->getSTMapUChannel(), aligner->getSTMapVChannel()}));
    EXPECT_TRUE(aligner->channels().contains(ChannelSet{Qv::Image::Chan_Red, Qv::Image::Chan_Alpha}));
    set("outputSTMap", "false");
    ASSERT_EQ(validateAt(1), "");
    EXPECT_FALSE(aligner->channels().contains(aligner->getSTMapVChannel()));
}

TEST_F(AlignerNode, TheBoxFollowsTheCorrectionAndRequestsAskTheInverseBoxGrownByThree)
{
    // Shift only, left view moved onto the right one: up by the offset.
    set("alignmentType", "Custom");
    // Together with the skew, which is off by default, this leaves alignShift as the only method,
    // so the correction is a plain translation that can be worked out by hand.
    for (const char* name : {"alignCamera", "alignScale", "alignRotate", "alignPerspective"})
        set(name, "false");
    set("alignWhat", "Right to Left");
    ASSERT_EQ(validateAt(2), "");
    // View 2 is the one corrected. Its points lie 6 above the left ones, so it moves down by 6 and
    // the box 0 to 100 becomes -6 to 94. The tolerance of 1 allows for rounding to whole pixels.
    const Box moved = aligner->info().box();
    EXPECT_EQ(moved.x(), 0);
    EXPECT_EQ(moved.r(), 200);
    EXPECT_NEAR(moved.y(), -6, 1);
    EXPECT_NEAR(moved.t(), 94, 1);

    // A render of part of the right view asks the source in that view for the inverse box (10, 26, 50, 66),
    // each side rounded outward, grown by 3; the blur asks the source in the left view for its disparity.
    VerticalAlignerTesting::TestSource::requested().clear();
    Qv::Image::ImagePlane plane(Box(10, 20, 50, 60), false, ChannelSet{Qv::Image::Chan_Red});
    const Qv::Image::RenderResult rendered = graph.render("Aligner", graph.context(10, 2), plane);
    ASSERT_TRUE(rendered.ok) << rendered.node << ": " << rendered.error;
    // Requests are recorded by view in a static container, cleared just before the render so that
    // earlier ones do not count. Output rows 20 to 60 come from source rows 26 to 66, because the
    // view moved down by 6, and the margin of 3 makes that 23 to 69; columns 10 to 50 become 7 to
    // 53.
    const Box asked = VerticalAlignerTesting::TestSource::requested()[2];
    EXPECT_NEAR(asked.x(), 10 - 3, 1);
    EXPECT_NEAR(asked.r(), 50 + 3, 1);
    EXPECT_NEAR(asked.y(), 26 - 3, 1);
    EXPECT_NEAR(asked.t(), 66 + 3, 1);
    // Shows only that view 1 was asked at all; the size of that request is not checked.
    EXPECT_EQ(VerticalAlignerTesting::TestSource::requested().count(1), 1u);

    // The left view is not moved.
    ASSERT_EQ(validateAt(1), "");
    EXPECT_EQ(aligner->info().box(), Box(0, 0, 200, 100));
}

TEST_F(AlignerNode, ACameraOnTheSourceInputGivesNoImageAndNoCrash)
{
    graph.addNode("Camera", "Cam");
    graph.setInput("Aligner", 0, "Cam");
    set("alignmentType", "Custom");
    // With every switch off no analysis key is needed, so the camera in the place of the image is
    // the only thing unusual about this render.
    for (const char* name : kSwitches)
        set(name, "false");
    Qv::Image::ImagePlane plane(Box(0, 0, 20, 10), false, ChannelSet{Qv::Image::Chan_Red});
    const Qv::Image::RenderResult rendered = graph.render("Aligner", graph.context(10, 1), plane);
    // A reported error and a black image are both accepted. What fails is a render that claims
    // success but leaves something other than zero in the plane.
    if (rendered.ok)
        ExpectZero(plane);
}

TEST_F(AlignerNode, TheHashHoldsTheViewPairAndTheViewCount)
{
    ASSERT_EQ(validateAt(1), "");
    const Qv::Image::Hash twoViews = aligner->hash();
    // Adding a third view changes neither the pair nor the frame and view being validated, so the
    // view count alone must account for the new hash. Both hashes are read after a validation.
    graph.setViews({"left", "right", "centre"});
    ASSERT_EQ(validateAt(1), "");
    EXPECT_NE(aligner->hash(), twoViews);
}

// ---- The scale and offset buttons ----

TEST_F(AlignerNode, CalculateScaleZoomsUntilBothShiftedViewsCoverTheFrame)
{
    set("alignmentType", "Custom");
    for (const char* name : {"alignCamera", "alignScale", "alignRotate", "alignPerspective"})
        set(name, "false");
    set("scaleToFit", "true");
    // A view outside the pair: nothing is computed.
    graph.setViews({"left", "right", "centre"});
    // The button works at the context of the user interface, which is set globally and not on the
    // aligner, so it has to be set before each press that depends on it.
    Qv::Image::setUIContext(graph.context(10, 3));
    ASSERT_TRUE(aligner->knob("calculateScale")->press());
    // The press itself succeeds; the scale merely keeps its default.
    EXPECT_EQ(value("scale"), 1.0);
    // Each view moves 3 px: the zoom about the centre that brings the moved edges back to the frame's.
    Qv::Image::setUIContext(graph.context(10, 1));
    ASSERT_TRUE(aligner->knob("calculateScale")->press());
    // The frame reaches 50 pixels from its centre to the top and bottom. After a move of 3 one
    // edge is only 47 away, so the zoom is 50 / 47, about 1.064.
    EXPECT_NEAR(value("scale"), 50.0 / 47.0, 1e-3);
    EXPECT_FALSE(aligner->hasError());
}

// Each step picks a new point, 60, 70 and then 80 in x, so that the knob really changes and its
// handler runs again. The steps turn on the disparity first and release the scale lock last, which
// shows the effect of each condition by itself.
TEST_F(AlignerNode, MovingTheFixPointSetsTheOffsetAndTheZoomUnlessLocked)
{
    set("alignmentType", "Custom");
    for (const char* name : {"alignCamera", "alignScale", "alignRotate", "alignPerspective"})
        set(name, "false");
    Qv::Image::setUIContext(graph.context(10, 2));
    set("fixParallax", "true");
    set("offset", "2.5");
    // Without disparity in the source nothing changes.
    set("fixPoint", "[60, 40]");
    // The value 2.5 was written by hand so that an offset left alone can be told from one computed
    // as 0.
    EXPECT_EQ(value("offset"), 2.5);
    // A vertical correction leaves the parallax where it was: the offset becomes 0.
    ASSERT_NO_THROW(graph.node("Source")->knob("disparity")->fromText("true"));
    set("scaleToFit", "true");
    set("lockScale", "true");
    set("fixPoint", "[70, 40]");
    // The parallax is horizontal, and a shift along y leaves each point's x as it was, so no
    // offset is needed to restore it.
    EXPECT_NEAR(value("offset"), 0.0, 1e-4);
    EXPECT_EQ(value("scale"), 1.0) << "locked";
    set("lockScale", "false");
    set("fixPoint", "[80, 40]");
    // The same zoom as the button computes for views moved by 3 pixels; with the lock released,
    // moving the point is enough to update it.
    EXPECT_NEAR(value("scale"), 50.0 / 47.0, 1e-3);
}

// ---- The data provider ----

TEST_F(AlignerNode, ProviderPassesKeysOnAndMapsGeometryThroughTheCorrection)
{
    keyAt(20, kVerticalOffset);
    ASSERT_EQ(validateAt(1), "");
    // Held through the interface, which is how a node below reaches the aligner's data.
    BinoqDataProviderI* below = &aligner->getDataProvider();
    EXPECT_EQ(GetUpstreamDataProvider(aligner), &TestAnalysis::provider());
    EXPECT_EQ(below->getNumKeys(), 2u);
    EXPECT_TRUE(below->getIsKeyframe(20));
    EXPECT_FALSE(below->getIsKeyframe(15));
    int before = 0;
    int after = 0;
    // Frame 15 is not a key itself, so the call gives the keys on either side of it.
    ASSERT_TRUE(below->getKeyframes(15.0, before, after));
    EXPECT_EQ(before, 10);
    EXPECT_EQ(after, 20);
    EXPECT_EQ(below->getNumFeatureMatches(10), 20u);

    // Both views move half way: the matches below have no vertical offset left.
    std::vector<MatchedFeaturePair> matches(20);
    // The caller sizes the vector beforehand, here to the 20 that getNumFeatureMatches announced.
    ASSERT_TRUE(below->getFeatureMatches(matches, 10));
    for (const MatchedFeaturePair& m : matches)
        EXPECT_NEAR(m.leftY, m.rightY, 1e-6);

    Matrix33d left;
    Matrix33d right;
    // A provider's transform includes the warps above it. The test analysis contributes none, so
    // the result must equal the aligner's own warp, computed separately below;
    // ChainedAlignersComposeTheirWarps has the case with two warps.
    ASSERT_TRUE(below->getAlignmentTransform(left, right, 10.0));
    BinoqAlignmentSampler leftSampler;
    BinoqAlignmentSampler rightSampler;
    ASSERT_TRUE(aligner->getDataProvider().calculateGlobalAlignment(leftSampler, rightSampler, 10.0));
    EXPECT_TRUE(left.isApprox(leftSampler.getOutputWarp()));
    EXPECT_TRUE(right.isApprox(rightSampler.getOutputWarp()));
    double x = 100.0;
    double y = 50.0;
    // A matching pair of points, y = 50 on the left and 56 on the right, goes through each view's
    // own correction and has to end at the same height. Only y is compared, as x is not what the
    // aligner levels.
    ForwardGlobalCorrection(leftSampler, x, y);
    double rx = 100.0;
    double ry = 50.0 + kVerticalOffset;
    ForwardGlobalCorrection(rightSampler, rx, ry);
    EXPECT_NEAR(y, ry, 1e-6);
}

TEST_F(AlignerNode, ChainedAlignersComposeTheirWarps)
{
    set("alignmentType", "Custom");
    for (const char* name : {"alignCamera", "alignScale", "alignRotate", "alignPerspective"})
        set(name, "false");
    set("alignWhat", "Left to Right");
    B_VerticalAligner* lower = addAligner("Lower", "Aligner");
    // The new node starts with its own defaults, so its switches are reduced to the shift as well.
    // Its 'Align' choice is not touched and differs from the upper one's 'Left to Right'.
    for (const char* name : {"alignCamera", "alignScale", "alignRotate", "alignPerspective"})
        set(name, "false", lower);
    EXPECT_EQ(GetUpstreamDataProvider(lower), &aligner->getDataProvider());
    // Validated from the top down, so the upper aligner is ready before the lower one asks it for
    // matches.
    ASSERT_EQ(validateAt(1), "");
    ASSERT_EQ(validateAt(1, 10, lower), "");

    Matrix33d upperLeft;
    Matrix33d upperRight;
    ASSERT_TRUE(aligner->getDataProvider().getAlignmentTransform(upperLeft, upperRight, 10.0));
    BinoqAlignmentSampler ownLeft;
    BinoqAlignmentSampler ownRight;
    ASSERT_TRUE(lower->getDataProvider().calculateGlobalAlignment(ownLeft, ownRight, 10.0));
    Matrix33d left;
    Matrix33d right;
    ASSERT_TRUE(lower->getDataProvider().getAlignmentTransform(left, right, 10.0));
    // The upper warp acts on a point first and the lower one afterwards, so with column vectors
    // the lower aligner's own matrix stands on the left of the product.
    EXPECT_TRUE(left.isApprox(ownLeft.getOutputWarp() * upperLeft));
    EXPECT_TRUE(right.isApprox(ownRight.getOutputWarp() * upperRight));

    // The matches reach the lower aligner already aligned: its own correction is the identity.
    std::vector<MatchedFeaturePair> matches(20);
    ASSERT_TRUE(lower->getDataProvider().getFeatureMatches(matches, 10));
    for (const MatchedFeaturePair& m : matches)
        EXPECT_NEAR(m.leftY, m.rightY, 1e-5);
    // A projective matrix keeps its meaning when all its elements are multiplied by the same
    // number, so it is divided by its last element before it is compared with the identity.
    EXPECT_TRUE((ownLeft.getOutputWarp() / ownLeft.getOutputWarp()(2, 2)).isApprox(Matrix33d::Identity(), 1e-6));
}

// A mode whose correction cannot be handed on as a transform. matchesAnswer tells whether feature
// matches are still given: they are with the vertical skew, but not with local alignment.
struct RefusalCase {
    const char* name;
    const char* knob;
    const char* message;
    bool matchesAnswer;
};

class AlignerRefusal : public AlignerNode, public testing::WithParamInterface<RefusalCase> {};

TEST_P(AlignerRefusal, CamerasAndTransformsAreRefusedWithAMessageOnTheAligner)
{
    const RefusalCase& c = GetParam();
    // Makes the analysis report a match-move, so that the camera queries below cannot be said to
    // fail for want of one.
    TestAnalysis::provider().matchMoveConnected = true;
    set(c.knob, "true");
    B_VerticalAligner* lower = addAligner("Lower", "Aligner");
    BinoqDataProviderI* provider = GetUpstreamDataProvider(lower);
    ASSERT_EQ(provider, &aligner->getDataProvider());
    // Key and match counts are still answered in both modes; only queries that depend on the
    // correction can be refused.
    EXPECT_EQ(provider->getNumKeys(), 1u);
    EXPECT_EQ(provider->getNumFeatureMatches(10), 20u);
    std::vector<MatchedFeaturePair> matches(20);
    EXPECT_EQ(provider->getFeatureMatches(matches, 10), c.matchesAnswer);
    EXPECT_FALSE(aligner->hasError()) << "matches are refused without a message";

    Matrix33d left;
    Matrix33d right;
    EXPECT_FALSE(provider->getAlignmentTransform(left, right, 10.0));
    // The message belongs to the aligner whose mode causes the refusal, although the query was
    // made for the lower node, which has to stay free of errors.
    EXPECT_EQ(aligner->errorText(), c.message);
    EXPECT_FALSE(lower->hasError());
    // Without clearing, the text of the previous refusal would still be there and the next
    // comparison would pass even if the query set no message.
    aligner->clearError();
    Matrix34d cameraLeft;
    Matrix34d cameraRight;
    double h = 0.0;
    double v = 0.0;
    EXPECT_FALSE(provider->getMatchMoveCamera(cameraLeft, cameraRight, h, v));
    EXPECT_EQ(aligner->errorText(), c.message);
    aligner->clearError();
    EXPECT_FALSE(provider->getCameraData(cameraLeft, cameraRight, h, 10));
    EXPECT_EQ(aligner->errorText(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Modes, AlignerRefusal,
                         testing::Values(RefusalCase{"LocalAlignment", "localAlignment", kLocalRefusal, false},
                                         RefusalCase{"VerticalSkew", "alignVerticalSkew", kSkewRefusal, true}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(AlignerNode, RefusalsFromManyThreadsAtOnceReachTheAligner)
{
    set("localAlignment", "true");
    std::vector<std::thread> threads;
    // Shared by all the threads, hence atomic; the matrices are local to each call, so the only
    // other shared object is the aligner under test.
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                Matrix33d left;
                Matrix33d right;
                if (!aligner->getDataProvider().getAlignmentTransform(left, right, 10.0))
                    ++refused;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads with 50 queries each make 400, read only after the joins, so all the counting is
    // finished.
    EXPECT_EQ(refused.load(), 400);
    EXPECT_EQ(aligner->errorText(), kLocalRefusal);
}

TEST_F(AlignerNode, WithoutAnalysisEveryQueryFailsAndOutputsStayUntouched)
{
    graph.setInput("Aligner", 0, "Source");
    B_VerticalAlignerDataProvider& provider = aligner->getDataProvider();
    EXPECT_EQ(provider.getNumKeys(), 0u);
    // Values that no key or transform in this test would give. Finding them again, like the 3.0 in
    // the matrices below, shows that a failed query did not write to its outputs.
    int before = -5;
    int after = -5;
    EXPECT_FALSE(provider.getKeyframes(10.0, before, after));
    EXPECT_EQ(before, -5);
    Matrix33d left = Matrix33d::Constant(3.0);
    Matrix33d right = Matrix33d::Constant(3.0);
    EXPECT_FALSE(provider.getAlignmentTransform(left, right, 10.0));
    EXPECT_EQ(left(0, 0), 3.0);
    BinoqAlignmentSampler leftSampler;
    BinoqAlignmentSampler rightSampler;
    // Fails because the switches of 'Full' are still on and there are no matches to compute them
    // from; with the switches off, the same call succeeds below.
    EXPECT_FALSE(provider.calculateGlobalAlignment(leftSampler, rightSampler, 10.0));
    // With no global method the correction is the identity on the input's format, no analysis needed.
    set("alignmentType", "Custom");
    for (const char* name : kSwitches)
        set(name, "false");
    ASSERT_TRUE(provider.calculateGlobalAlignment(leftSampler, rightSampler, 10.0));
    // The box comes from the aligner's input, here the source itself, so it is known without any
    // key.
    EXPECT_EQ(leftSampler.getFormat(), Box(0, 0, 200, 100));
    EXPECT_TRUE(leftSampler.getOutputWarp().isApprox(Matrix33d::Identity()));
}

TEST_F(AlignerNode, AMatchWhoseDivisorIsZeroKeepsItsCoordinates)
{
    BinoqAlignmentSampler sampler;
    Matrix33d warp = Matrix33d::Identity();
    // The last row becomes (1, 0, -4), so the divisor at (4, 9) is 4 + 0 - 4 = 0. Dividing by it
    // would give infinite coordinates; the point has to come back unchanged instead.
    warp(2, 0) = 1.0;
    warp(2, 2) = -4.0;
    sampler.setAlignmentTransform(0, warp, warp, Vector4d(0, 0, 1, 1), Box(0, 0, 1, 1));
    double x = 4.0;
    double y = 9.0;
    ForwardGlobalCorrection(sampler, x, y);
    EXPECT_EQ(x, 4.0);
    EXPECT_EQ(y, 9.0);
}

// ---- The analysis pass ----

TEST_F(AlignerNode, TheAnalysisPassKeysTheAnalysisKeysInBothViews)
{
    keyAt(20, kVerticalOffset);
    // Holds the frames 1 to 30, frame f at index f - 1. The pass visits all of them, but only the
    // analysis keys 10 and 20 may leave keys on the knobs.
    std::vector<int> frames(30);
    for (int f = 1; f <= 30; ++f)
        frames[std::size_t(f - 1)] = f;
    const Qv::Image::RenderResult executed = graph.executeFrames("Aligner", frames);
    ASSERT_TRUE(executed.ok) << executed.node << ": " << executed.error;
    for (const char* name : {"transformMatrix", "pinBL", "pinTR"})
        for (int view : {1, 2})
            EXPECT_EQ(aligner->knob(name)->keyTimes(-1, view), (std::vector<double>{10.0, 20.0})) << name << view;
    EXPECT_EQ(value("analysed"), 1.0);
    EXPECT_EQ(value("analysedWithCamera"), 0.0);
    // The pass found no camera, as analysedWithCamera says, so the knobs that describe one stay
    // without keys.
    EXPECT_FALSE(aligner->knob("focalLength")->hasKeyAt(10.0, -1, 1));
    EXPECT_EQ(aligner->knob("analysisSummary")->text(), "Camera Scale Shift Rotate Perspective");
    EXPECT_TRUE(enabled("createPin"));
    EXPECT_FALSE(enabled("createCamera"));

    set("alignmentType", "Custom");
    for (const char* name : {"alignCamera", "alignScale", "alignPerspective"})
        set(name, "false");
    // The second pass runs on frame 10 alone. The key left at 20 by the first pass must be gone
    // afterwards, so a pass replaces earlier results rather than adding to them.
    ASSERT_TRUE(graph.executeFrames("Aligner", {10}).ok);
    EXPECT_EQ(aligner->knob("analysisSummary")->text(), "Shift Rotate");
    EXPECT_EQ(aligner->knob("transformMatrix")->keyTimes(-1, 2), (std::vector<double>{10.0}));
    // The inset corner (10, 10): the left view moves up and the right view down, half the offset each.
    const Knob* pin = aligner->knob("pinBL");
    // In numbers, y becomes 13 in the left view and 7 in the right one, while x stays at 10.
    EXPECT_NEAR(pin->valueAt(10.0, 1, 1), 10.0 + kVerticalOffset / 2, 0.01);
    EXPECT_NEAR(pin->valueAt(10.0, 1, 2), 10.0 - kVerticalOffset / 2, 0.01);
    EXPECT_NEAR(pin->valueAt(10.0, 0, 1), 10.0, 0.01);
}

TEST_F(AlignerNode, AnIdentityCorrectionKeysTheInsetCornersAndTheIdentityMatrix)
{
    graph.setFormat(Qv::Image::Format(1920, 1080, 1.0));
    TestAnalysis::provider() = {};
    // An offset of 0 means both views already agree, so the shift computed from the matches is
    // none and the pins show the inset corners themselves. The inset is 100 pixels in this format,
    // against 10 in the fixture's 200 x 100.
    keyAt(10, 0.0);
    set("alignmentType", "Custom");
    for (const char* name : {"alignCamera", "alignScale", "alignRotate", "alignPerspective"})
        set(name, "false");
    ASSERT_TRUE(graph.executeFrames("Aligner", {10}).ok);
    const struct {
        const char* knob;
        double x;
        double y;
    } pins[4] = {{"pinBL", 100, 100}, {"pinBR", 1820, 100}, {"pinTR", 1820, 980}, {"pinTL", 100, 980}};
    for (int view : {1, 2}) {
        for (const auto& pin : pins) {
            EXPECT_NEAR(aligner->knob(pin.knob)->valueAt(10.0, 0, view), pin.x, 1e-6) << pin.knob;
            EXPECT_NEAR(aligner->knob(pin.knob)->valueAt(10.0, 1, view), pin.y, 1e-6) << pin.knob;
        }
        // In a 4 x 4 matrix the elements 0, 5, 10 and 15 form the diagonal, which is what element
        // % 5 == 0 selects, whether the elements are stored by rows or by columns.
        for (int element = 0; element < 16; ++element)
            EXPECT_NEAR(aligner->knob("transformMatrix")->valueAt(10.0, element, view),
                        element % 5 == 0 ? 1.0 : 0.0, 1e-9)
                << element;
    }
}

TEST_F(AlignerNode, LocalAlignmentKeysNothingAndSaysWhy)
{
    // With disparity present local alignment validates without an error, so the failure below
    // comes from the analysis pass and not from validation.
    ASSERT_NO_THROW(graph.node("Source")->knob("disparity")->fromText("true"));
    set("localAlignment", "true");
    const Qv::Image::RenderResult result = graph.executeFrames("Aligner", {10});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, kLocalRefusal);
    EXPECT_EQ(value("analysed"), 0.0);
    // Accepts a knob that is not animated as well as one that is animated but has no keys left.
    EXPECT_FALSE(aligner->knob("transformMatrix")->isAnimated(-1, 1) &&
                 aligner->knob("transformMatrix")->keyCount(-1, 1) > 0);
}

TEST_F(AlignerNode, EachAlignerExecutesInTheLeftViewOfItsOwnPair)
{
    B_VerticalAligner* other = addAligner("Other", "Aligner");
    set("viewPair", "[2, 1]", other);
    const std::set<int>* mine = aligner->views();
    const std::set<int>* theirs = other->views();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(*mine, std::set<int>{1});
    EXPECT_EQ(*theirs, std::set<int>{2});
    // Asked again after the other aligner has answered, and mine is also read after that call: the
    // two nodes must not share one set, or the later answer would overwrite the earlier.
    EXPECT_EQ(*aligner->views(), std::set<int>{1});
}

// ---- Rows ----

TEST_F(AlignerNode, AnIdentityCorrectionGivesTheSourceAndPlainWarpCoordinates)
{
    TestAnalysis::provider() = {};
    // Matches without a vertical offset make the computed correction an identity, so rows still go
    // through the aligner but have to come out as the source made them.
    keyAt(10, 0.0);
    set("outputSTMap", "true");
    ASSERT_EQ(validateAt(1), "");
    const ChannelSet channels{Qv::Image::Chan_Red, Qv::Image::Chan_Green, aligner->getSTMapUChannel(),
                              aligner->getSTMapVChannel()};
    // The plane stores its channels by position, and the checks below rely on red, green, U and V
    // being 0, 1, 2 and 3.
    Qv::Image::ImagePlane plane(Box(0, 0, 200, 100), false, channels);
    const Qv::Image::RenderResult rendered = graph.render("Aligner", graph.context(10, 1), plane);
    ASSERT_TRUE(rendered.ok) << rendered.node << ": " << rendered.error;
    for (int y : {0, 37, 99})
        for (int x : {0, 101, 199}) {
            // The source writes the pixel centre into red and green, and the warp channels hold
            // the same position divided by the format. At x = 101, y = 37 that is 101.5 and 37.5,
            // then 101.5 / 200 = 0.5075 and 37.5 / 100 = 0.375. The outermost pixels are included
            // because filtering could darken them at the edge.
            EXPECT_NEAR(plane.at(x, y, 0), x + 0.5f, 1e-3) << x << ", " << y;
            EXPECT_NEAR(plane.at(x, y, 1), y + 0.5f, 1e-3) << x << ", " << y;
            EXPECT_NEAR(plane.at(x, y, 2), (x + 0.5f) / 200.0f, 1e-5) << x << ", " << y;
            EXPECT_NEAR(plane.at(x, y, 3), (y + 0.5f) / 100.0f, 1e-5) << x << ", " << y;
        }
}

} // namespace
