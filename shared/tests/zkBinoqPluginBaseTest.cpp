/*
 * Checks the helpers that Binoq nodes share: the help text, the common knobs, the stereo view
 * checks, the hash additions and the view pair read from a knob. Knobs hold view numbers counted
 * from 1, while the getters, the hash and GetViewPairFromKnob work with indices counted from 0, so
 * expected views are often one lower than the inputs. Most view tests set a node's output context
 * and values directly and call one helper. PreValidation goes through graph.validate instead, to
 * see that a failed check stops the host with the right text.
 */
#include "binoq/zkBinoqPluginBase.h"

#include "zkTestNodes.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/Hash.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobSet.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace Zelkor::Binoq {
namespace {

// Both texts are compared as whole strings, so a change of wording in the checks has to be made
// here as well.
const char* const kMissingViews =
  "There are insufficient views to define a stereo pair. Please set up views for stereo.";
const char* const kUndefinedViews = "The views are undefined for the stereo pair. Please set 'Views to Use'.";

// ---- Help text ----

struct HelpCase {
  std::string name;
  const char* node;
  const char* description;
  std::string expected;
};

class HelpText : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpText, IsNameVersionDescriptionAndDocumentSentence)
{
  EXPECT_EQ(BuildHelpString(GetParam().node, GetParam().description), GetParam().expected);
}

// A null description is treated as an empty one. The blank lines around it stay, which leaves four
// newlines in a row between the version and the document path.
INSTANTIATE_TEST_SUITE_P(
  Cases, HelpText,
  testing::Values(HelpCase{"Solver", "B_Solver", "Analyses a stereo shot.",
                           "B_Solver 4.08\n\nAnalyses a stereo shot.\n\n/usr/local/Tembra/1.0/plugins/Binoq/4.0/docs/"
                           "Binoq_4.0_Tembra.pdf contains a more detailed description of this plug-in."},
                  HelpCase{"NullDescription", "B_NewView", nullptr,
                           "B_NewView 4.08\n\n\n\n/usr/local/Tembra/1.0/plugins/Binoq/4.0/docs/Binoq_4.0_Tembra.pdf "
                           "contains a more detailed description of this plug-in."}),
  [](const testing::TestParamInfo<HelpCase>& info) { return info.param.name; });

// ---- Common knobs ----

TEST(BinoqPluginKnobVals, DefaultsAreFlagVersionFourZeroAndViewsOneTwo)
{
  const BinoqPluginKnobVals vals;
  EXPECT_TRUE(vals.plugin);
  EXPECT_EQ(vals.versionMajor, 4);
  EXPECT_EQ(vals.versionMinor, 0);
  EXPECT_EQ(vals.views[0], 1);
  EXPECT_EQ(vals.views[1], 2);
  // The getters take one off the stored numbers: views 1 and 2 become the indices 0 and 1.
  EXPECT_EQ(vals.getLeftView(), 0);
  EXPECT_EQ(vals.getRightView(), 1);
}

struct DeclaredKnob {
  std::string name;
  int kind;
  int storeType;
  // One value for each component of the knob, in order; only the components listed here are
  // compared.
  std::vector<double> values;
};

class CommonKnobs : public testing::Test {
protected:
  // Compares by position, so the order in which a node declares its knobs is part of the check.
  // The count is asserted first because the loop indexes the node's knobs by the expected size. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void ExpectKnobs(const char* className, const std::vector<DeclaredKnob>& expected)
  {
    Qv::Image::Op* op = graph.addNode(className, "node");
    const std::vector<Qv::Image::Knob*>& knobs = op->knobSet().knobs();
    ASSERT_EQ(knobs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      const Qv::Image::Knob& knob = *knobs[i];
      EXPECT_EQ(knob.name(), expected[i].name);
      EXPECT_EQ(knob.kind(), expected[i].kind);
      EXPECT_EQ(knob.storeType(), expected[i].storeType);
      for (std::size_t v = 0; v < expected[i].values.size(); ++v) {
        EXPECT_EQ(knob.value(static_cast<int>(v)), expected[i].values[v]);
      }
      // The view pair shows its label and has bit 39 of the flags clear. The interface knobs hide
      // their label and have that same bit set: 549755813888 is 2 to the power of 39.
      if (expected[i].kind == Qv::Image::ViewPairKnobKind) {
        EXPECT_EQ(knob.label(), "Views to Use");
        EXPECT_EQ(knob.tooltip(), "Set the left and right views to use.");
        EXPECT_FALSE(knob.labelInvisible());
        EXPECT_EQ(knob.flags() & (std::uint64_t{1} << 39), 0u);
      } else {
        EXPECT_TRUE(knob.labelInvisible());
        EXPECT_TRUE(knob.hasFlag(std::uint64_t{549755813888}));
        EXPECT_EQ(knob.tooltip(), "");
      }
    }
  }

  Qv::Image::Graph graph;
};

TEST_F(CommonKnobs, PluginKnobsAreTheThreeHiddenInterfaceKnobsThenTheViewPair)
{
  ExpectKnobs("BinoqTestStereo", {{"binoqPlugin", 6, 5, {1}},
                                  {"binoqInterfaceVersionMajor", 3, 3, {4}},
                                  {"binoqInterfaceVersionMinor", 3, 3, {0}},
                                  {"viewPair", 50, 14, {1, 2}}});
}

TEST_F(CommonKnobs, VersionKnobsHaveNoViewPair)
{
  ExpectKnobs("BinoqTestVersionOnly", {{"binoqPlugin", 6, 5, {1}},
                                       {"binoqInterfaceVersionMajor", 3, 3, {4}},
                                       {"binoqInterfaceVersionMinor", 3, 3, {0}}});
}

// Tests look knobs up by these literal names and skip the setting when the lookup gives null. A
// renamed knob could therefore pass unnoticed there, but not here.
TEST(CommonKnobNames, AreExported)
{
  EXPECT_STREQ(kBinoqPluginKnob, "binoqPlugin");
  EXPECT_STREQ(kBinoqVersionMajorKnob, "binoqInterfaceVersionMajor");
  EXPECT_STREQ(kBinoqVersionMinorKnob, "binoqInterfaceVersionMinor");
  EXPECT_STREQ(kBinoqViewPairKnob, "viewPair");
}

// ---- The two view checks ----

struct ViewCheckCase {
  std::string name;
  int scriptViews;
  int left;  // 1-based, as the knob holds them
  int right;
  // The two checks are judged apart: the first depends on how many views the script has, the
  // second on whether both chosen numbers exist.
  bool missingPasses;
  bool validPasses;
};

class ViewChecks : public testing::TestWithParam<ViewCheckCase> {
protected:
  Qv::Image::Graph graph;
};

TEST_P(ViewChecks, PassOrSetTheirExactErrorText)
{
  const ViewCheckCase& c = GetParam();
  // The cast reaches vals and holds only as long as the class "BinoqTestStereo" is created as a
  // StereoTestNode.
  auto* node = static_cast<Testing::StereoTestNode*>(graph.addNode("BinoqTestStereo", "stereo"));
  // The context takes one more than the number of script views: two views are passed as 3, and the
  // hash tests below expect 2 for that same context.
  node->setOutputContext(Qv::Image::OutputContext(1.0, 1, c.scriptViews + 1));
  node->vals.views[0] = c.left;
  node->vals.views[1] = c.right;

  // Cleared before each check, so that a text left by one check cannot be taken for the result of
  // the next.
  node->clearError();
  EXPECT_EQ(CheckForStereoViewsMissing(node, node->vals), c.missingPasses);
  EXPECT_EQ(node->errorText(), c.missingPasses ? "" : kMissingViews);

  node->clearError();
  EXPECT_EQ(CheckForStereoViewsValid(node, node->vals), c.validPasses);
  EXPECT_EQ(node->errorText(), c.validPasses ? "" : kUndefinedViews);

  node->clearError();
  // The combined check returns 0 for a pass and 2 for a failure. The missing-views check comes
  // first: OneView fails both, and only the missing-views text is expected.
  const int expected = c.missingPasses && c.validPasses ? 0 : 2;
  EXPECT_EQ(PreValidateStereoViews(node, node->vals), expected);
  EXPECT_EQ(node->errorText(), !c.missingPasses ? kMissingViews : (c.validPasses ? "" : kUndefinedViews));
}

// With one view, the pair 1 and 1 exists but still makes no stereo pair, so only the first check
// fails. With two views the valid numbers are 1 and 2, so 0 and 3 fail the second check. Using the
// same view twice passes both. The smallest int is there because taking one off it would overflow,
// which is undefined for a signed int, so the check has to reject it without that step.
INSTANTIATE_TEST_SUITE_P(
  Cases, ViewChecks,
  testing::Values(ViewCheckCase{"OneView", 1, 1, 2, false, false},
                  ViewCheckCase{"OneViewBothOnIt", 1, 1, 1, false, true},
                  ViewCheckCase{"TwoViewsDefaults", 2, 1, 2, true, true},
                  ViewCheckCase{"ViewNumberZero", 2, 0, 2, true, false},
                  ViewCheckCase{"ViewAboveTheCount", 2, 1, 3, true, false},
                  ViewCheckCase{"SameViewTwice", 2, 2, 2, true, true},
                  ViewCheckCase{"ThreeViewsSwapped", 3, 3, 1, true, true},
                  ViewCheckCase{"SmallestIntLeft", 2, std::numeric_limits<int>::min(), 2, true, false},
                  ViewCheckCase{"SmallestIntRight", 2, 1, std::numeric_limits<int>::min(), true, false},
                  ViewCheckCase{"LargestIntRight", 2, 1, std::numeric_limits<int>::max(), true, false}),
  [](const testing::TestParamInfo<ViewCheckCase>& info) { return info.param.name; });

TEST(ViewChecks, NullNodeFailsWithoutCrash)
{
  const BinoqPluginKnobVals vals;
  EXPECT_FALSE(CheckForStereoViewsMissing(nullptr, vals));
  EXPECT_FALSE(CheckForStereoViewsValid(nullptr, vals));
}

TEST(PreValidation, ThroughTheHostStopsWithTheCheckText)
{
  Qv::Image::Graph graph;
  graph.addNode("BinoqTestStereo", "stereo");

  graph.setViews({"left"});
  Qv::Image::RenderResult result = graph.validate("stereo", graph.context(1.0, 1));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, kMissingViews);

  graph.setViews({"left", "right"});
  // Component 1 is the right view. View 3 is above the two views set here, so the count passes and
  // the second check fails.
  graph.node("stereo")->knob("viewPair")->setValue(3, 1);
  result = graph.validate("stereo", graph.context(1.0, 1));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, kUndefinedViews);

  // The pair is now 1 and 1, which validates because the checks do not ask for two different
  // views.
  graph.node("stereo")->knob("viewPair")->setValue(1, 1);
  result = graph.validate("stereo", graph.context(1.0, 1));
  EXPECT_TRUE(result.ok) << result.error;
}

// ---- Hash additions ----

struct HashCase {
  std::string name;
  int scriptViews;
  int left;
  int right;
};

class StereoViewsHash : public testing::TestWithParam<HashCase> {};

TEST_P(StereoViewsHash, AddsLeftRightAndViewCountInOrder)
{
  const HashCase& c = GetParam();
  Qv::Image::Graph graph;
  auto* node = static_cast<Testing::StereoTestNode*>(graph.addNode("BinoqTestStereo", "stereo"));
  node->setOutputContext(Qv::Image::OutputContext(1.0, 1, c.scriptViews + 1));
  node->vals.views[0] = c.left;
  node->vals.views[1] = c.right;
  Qv::Image::Hash actual;
  AppendStereoViewsHash(actual, *node, node->vals);
  Qv::Image::Hash expected;
  // The expected hash is built by hand in the order the helper must keep. For Swapped, with left
  // 2, right 1 and two views, it appends 1, 0 and 2.
  expected.append(c.left - 1);
  expected.append(c.right - 1);
  expected.append(c.scriptViews);
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StereoViewsHash,
                         testing::Values(HashCase{"Defaults", 2, 1, 2}, HashCase{"Swapped", 2, 2, 1},
                                         HashCase{"ThreeViews", 3, 1, 3}),
                         [](const testing::TestParamInfo<HashCase>& info) { return info.param.name; });

// The smallest int the knob accepts is no view, hashed as the index -1 like view number 0.
TEST(StereoViewsHash, AViewNumberBelowOneHashesAsNoView)
{
  Qv::Image::Graph graph;
  auto* node = static_cast<Testing::StereoTestNode*>(graph.addNode("BinoqTestStereo", "stereo"));
  node->setOutputContext(Qv::Image::OutputContext(1.0, 1, 3));
  // Simply taking one off would be fine for 0 but would overflow for the smallest int. Both must
  // end up as -1, so two different invalid numbers give the same hash.
  node->vals.views[0] = std::numeric_limits<int>::min();
  node->vals.views[1] = 0;
  Qv::Image::Hash actual;
  AppendStereoViewsHash(actual, *node, node->vals);
  Qv::Image::Hash expected;
  expected.append(-1);
  expected.append(-1);
  expected.append(2);
  EXPECT_EQ(actual, expected);
}

TEST(StereoViewsHash, ChangesWithEachValue)
{
  Qv::Image::Graph graph;
  auto* node = static_cast<Testing::StereoTestNode*>(graph.addNode("BinoqTestStereo", "stereo"));
  node->setOutputContext(Qv::Image::OutputContext(1.0, 1, 3));
  const auto hashOf = [&]() {
    Qv::Image::Hash hash;
    AppendStereoViewsHash(hash, *node, node->vals);
    return hash;
  };
  const Qv::Image::Hash base = hashOf();
  // The swap keeps the same two numbers and the same view count, so the hash differs from the base
  // only if the order of the views enters into it.
  node->vals.views[0] = 2;
  node->vals.views[1] = 1;
  EXPECT_NE(hashOf(), base);
  // Puts the pair back to 1 and 2, so that the view count, now 3 where the base had 2, is the only
  // difference left.
  node->vals.views[0] = 1;
  node->vals.views[1] = 2;
  node->setOutputContext(Qv::Image::OutputContext(1.0, 1, 4));
  EXPECT_NE(hashOf(), base);
}

// ---- View pair by knob ----

struct ViewPairCase {
  std::string name;
  const char* className;
  int scriptViews;
  double leftValue;
  double rightValue;
  bool found;
  int left;
  int right;
};

class ViewPairFromKnob : public testing::TestWithParam<ViewPairCase> {};

TEST_P(ViewPairFromKnob, GivesZeroBasedViewsOrFalseWithZeros)
{
  const ViewPairCase& c = GetParam();
  Qv::Image::Graph graph;
  Qv::Image::Op* op = graph.addNode(c.className, "node");
  op->setOutputContext(Qv::Image::OutputContext(1.0, 1, c.scriptViews + 1));
  // Some cases use classes without this knob, so null is expected here and the helper has to cope
  // with it as well.
  if (Qv::Image::Knob* knob = op->knob("viewPair")) {
    knob->setValue(c.leftValue, 0);
    knob->setValue(c.rightValue, 1);
  }
  // No case expects 7, so a helper that leaves its outputs unwritten is caught, also where it
  // returns false.
  int left = 7;
  int right = 7;
  EXPECT_EQ(GetViewPairFromKnob(op, left, right), c.found);
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(right, c.right);
}

// A true result does not mean that the views exist: with two views, the knob values 0 and 5 come
// back as -1 and 4, and the caller has to check the range. OneView gives false although the knob
// is there. On false both outputs are 0, which looks like a real index, so the return value has to
// be tested first.
INSTANTIATE_TEST_SUITE_P(
  Cases, ViewPairFromKnob,
  testing::Values(ViewPairCase{"Defaults", "BinoqTestStereo", 2, 1, 2, true, 0, 1},
                  ViewPairCase{"Swapped", "BinoqTestStereo", 3, 3, 1, true, 2, 0},
                  ViewPairCase{"NotRangeChecked", "BinoqTestStereo", 2, 0, 5, true, -1, 4},
                  ViewPairCase{"OneView", "BinoqTestStereo", 1, 1, 2, false, 0, 0},
                  ViewPairCase{"NoViewPairKnob", "BinoqTestVersionOnly", 2, 1, 2, false, 0, 0},
                  ViewPairCase{"HostNode", "BinoqTestPlain", 2, 1, 2, false, 0, 0}),
  [](const testing::TestParamInfo<ViewPairCase>& info) { return info.param.name; });

TEST(ViewPairFromKnob, NullNodeGivesFalse)
{
  // The outputs are written even without a node: both go from 3 to 0, so a caller cannot count on
  // earlier values surviving a false result.
  int left = 3;
  int right = 3;
  EXPECT_FALSE(GetViewPairFromKnob(nullptr, left, right));
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);
}

} // namespace
} // namespace Zelkor::Binoq
