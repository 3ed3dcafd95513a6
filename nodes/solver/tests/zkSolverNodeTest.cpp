// B_Solver in the host's graph: its knobs, the key workflow, the camera solve of user matches and the data
// provider as a downstream node sees it.

#include "zkSolver.h"
#include "zkSolverEffectStore.h"
#include "zkSolverTestPair.h"
#include "zkSolverTestRig.h"

#include <binoq/zkBinoqDataProvider.h>

#include <Qv/Image/Graph.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/ViewerContext.h>

#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zelkor::Binoq;
using Qv::Image::Knob;
using SolverTest::CurrentPair;
using SolverTest::Rig;
using SolverTest::reprojectionError;

namespace {

// Gives each test its own graph, in which input 0 of a B_Solver reads the plate and inputs 1 and 2
// stay empty. The pair's settings are shared by the whole process, so SetUp resets them before
// setting its own; otherwise one test's pair would carry over into the next.
class SolverNode : public testing::Test {
protected:
    void SetUp() override
    {
        // A uniform grey pair: its analysis finds no automatic matches.
        CurrentPair() = SolverTest::PairSettings();
        CurrentPair().width = 640;
        CurrentPair().height = 480;
        CurrentPair().flat = true;
        graph.setFormat(Qv::Image::Format(640, 480, 1.0));
        graph.setFrameRange(1, 100);
        graph.addNode(SolverTest::TestPairNode::kClassName, "Plate");
        solver = dynamic_cast<B_Solver*>(graph.addNode("B_Solver4_0", "Solver"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use solver
        // without checking it again.
        ASSERT_NE(solver, nullptr);
        graph.setInput("Solver", 0, "Plate");
        atFrame(1);
    }

    // The viewer and panel at frame; the node validated there.
    void atFrame(int frame)
    {
        // The UI context is set first because the buttons and the script knobs work at the UI
        // frame, which must be the frame validated here.
        Qv::Image::setUIContext(graph.context(frame, 1));
        ASSERT_TRUE(graph.validate("Solver", graph.context(frame, 1)).ok);
    }
    void press(const char* name) { ASSERT_TRUE(solver->knob(name)->press()) << name; }
    Knob* knob(const char* name) { return solver->knob(name); }

    // The user matches of the rig's first n points, added through the script knobs at the UI frame.
    void addUserMatches(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Both positions are projections of one rig point, so the matches agree with one pair
            // of cameras up to float rounding. n must not exceed the number of rig points.
            const GvVec2 l = Rig::project(rig.left, rig.points[std::size_t(i)]);
            const GvVec2 r = Rig::project(rig.right, rig.points[std::size_t(i)]);
            // The button takes its match from these knobs, so all four coordinates have to be in
            // place before the press.
            knob(kLeftFeatureKnob)->setValue(l.x, 0);
            knob(kLeftFeatureKnob)->setValue(l.y, 1);
            knob(kRightFeatureKnob)->setValue(r.x, 0);
            knob(kRightFeatureKnob)->setValue(r.y, 1);
            press("addFeatureMatch");
        }
    }
    std::vector<double> animationKeys() { return knob(kAnalysisKeyframeKnob)->keyTimes(); }

    Qv::Image::Graph graph;
    B_Solver* solver = nullptr;
    Rig rig;
};

} // namespace

TEST_F(SolverNode, DeclaresItsInputsAndDefaults)
{
    EXPECT_STREQ(solver->Class(), "B_Solver4_0");
    char buffer[256];
    EXPECT_STREQ(solver->input_label(0, buffer), "Source");
    EXPECT_STREQ(solver->input_label(1, buffer), "Ignore");
    EXPECT_STREQ(solver->input_label(2, buffer), "Camera");
    EXPECT_EQ(solver->minimum_inputs(), 3);
    EXPECT_EQ(knob(kOffsetKnob)->value(), 100.0);
    EXPECT_EQ(knob(kAlignmentErrorKnob)->value(), 3.0);
    EXPECT_EQ(knob(kDisplayTypeKnob)->value(), double(kDisplayKeyframeMatches));
    EXPECT_NE(std::string(solver->node_help()).find("B_Solver 4.08"), std::string::npos);
    // Position 0 means that the script begins with the import, not merely that it contains one.
    EXPECT_EQ(knob("analyseSequence")->script().find("import tembra"), 0u);
}

TEST_F(SolverNode, KeyFrameWhoseAnalysisFindsNoMatchesLeavesNoKey)
{
    atFrame(5);
    press("addAnalysisKey");
    // The effect and the knob must agree that the key is gone: no keyframe, no animation, and the
    // knob back at 0.
    EXPECT_TRUE(solver->getEffect().getAllKeyframes().empty());
    EXPECT_FALSE(knob(kAnalysisKeyframeKnob)->isAnimated());
    EXPECT_EQ(knob(kAnalysisKeyframeKnob)->value(), 0.0);
    EXPECT_EQ(knob(kIsAnalysingKnob)->value(), 0.0);
}

TEST_F(SolverNode, UserMatchesMakeAKeyWhoseReanalysisSolvesTheRig)
{
    atFrame(3);
    addUserMatches(12);
    BinoqDataProviderI* provider = solver->getDataProvider();
    // Twelve presses at one frame give a single key: the first makes it and the others add to it.
    EXPECT_EQ(solver->getEffect().getAllKeyframes(), std::vector<int>{3});
    EXPECT_EQ(animationKeys(), std::vector<double>{3.0});
    EXPECT_EQ(knob(kAnalysisKeyframeKnob)->valueAt(3.0), 3.0);
    EXPECT_EQ(knob(kUserEditKnob)->value(), 12.0);
    ASSERT_EQ(provider->getNumFeatureMatches(3), 12u);
    // A key made for user matches is not solved until it is analysed: no cameras yet.
    Zelkor::Matrix34d left;
    Zelkor::Matrix34d right;
    double unused = 1.0;
    EXPECT_FALSE(provider->getCameraData(left, right, unused, 3));

    // Analyses the key at the UI frame again, which here turns the twelve stored matches into a
    // pair of cameras.
    press("resetFrame");
    ASSERT_TRUE(provider->getCameraData(left, right, unused, 3));
    EXPECT_TRUE(left.allFinite() && right.allFinite());
    std::vector<MatchedFeaturePair> matches(12);
    ASSERT_TRUE(provider->getFeatureMatches(matches, 3));
    for (const MatchedFeaturePair& m : matches) {
        EXPECT_TRUE(m.userMade);
        EXPECT_LT(reprojectionError(left, right, m), 0.5);
    }
    // The pair's cameras are distinct: their centres differ.
    const auto centre = [](const Zelkor::Matrix34d& P) {
        // A camera's centre is the point that P maps to zero, so it is the right singular vector
        // of the vanishing singular value. P is 3 x 4, and only the full V has that fourth column;
        // dividing by its last entry gives the position in space.
        const Eigen::JacobiSVD<Zelkor::Matrix34d> svd(P, Eigen::ComputeFullV);
        const Zelkor::Vector4d c = svd.matrixV().col(3);
        return Zelkor::Vector3d(c.head<3>() / c(3));
    };
    EXPECT_GT((centre(left) - centre(right)).norm(), 1e-3);

    // Too few matches for a solve: six user matches at another key.
    atFrame(8);
    addUserMatches(6);
    press("resetFrame");
    EXPECT_FALSE(provider->getCameraData(left, right, unused, 8));
    EXPECT_EQ(solver->getEffect().getAllKeyframes(), (std::vector<int>{3, 8})); // the buttons keep the key

    // Acts on the key at the UI frame, now 8, so key 3 and its animation key must survive.
    press("deleteAnalysisKey");
    EXPECT_EQ(solver->getEffect().getAllKeyframes(), std::vector<int>{3});
    EXPECT_EQ(animationKeys(), std::vector<double>{3.0});
    press("deleteAnalysisKeys");
    EXPECT_EQ(provider->getNumKeys(), 0u);
    EXPECT_FALSE(knob(kAnalysisKeyframeKnob)->isAnimated());
}

TEST_F(SolverNode, ProviderBracketsTimesByKeysAndHonoursTheSingleSolveSetting)
{
    // The keys go straight into the effect rather than through the buttons, so the UI frame stays
    // at 1 and no user matches are added.
    for (const int key : {10, 20, 30})
        ASSERT_TRUE(solver->getEffect().addKeyframe(key, false));
    BinoqDataProviderI* provider = solver->getDataProvider();
    struct Case {
        double time;
        int before;
        int after;
    };
    // Time 15 lies between keys 10 and 20, and a time on a key gives that key twice. Outside the
    // keys both ends take the nearest one, as 5 gives 10 and 35 gives 30. Time 29.5 still gives 20
    // and 30, so times are not rounded to a frame first.
    for (const Case& c : {Case{15, 10, 20}, Case{20, 20, 20}, Case{5, 10, 10}, Case{35, 30, 30}, Case{29.5, 20, 30}}) {
        int before = -1;
        int after = -1;
        ASSERT_TRUE(provider->getKeyframes(c.time, before, after)) << c.time;
        EXPECT_EQ(before, c.before) << c.time;
        EXPECT_EQ(after, c.after) << c.time;
    }
    EXPECT_TRUE(provider->getIsKeyframe(20));
    EXPECT_FALSE(provider->getIsKeyframe(21));
    Zelkor::Matrix34d left;
    Zelkor::Matrix34d right;
    double unused = 0.0;
    EXPECT_FALSE(provider->getCameraData(left, right, unused, 15));

    // With this knob on, time 25 gives key 10 for both ends, where the keys around it are 20 and
    // 30.
    knob(kSingleSolveKnob)->setValue(1.0);
    int before = -1;
    int after = -1;
    ASSERT_TRUE(provider->getKeyframes(25, before, after));
    EXPECT_EQ(before, 10);
    EXPECT_EQ(after, 10);

    // Starting from zero shows that the identities were written by the call.
    Zelkor::Matrix33d a = Zelkor::Matrix33d::Zero();
    Zelkor::Matrix33d b = Zelkor::Matrix33d::Zero();
    EXPECT_TRUE(provider->getAlignmentTransform(a, b, 12.0));
    EXPECT_EQ(a, Zelkor::Matrix33d::Identity());
    EXPECT_EQ(b, Zelkor::Matrix33d::Identity());
    double h = 0.0;
    double v = 0.0;
    EXPECT_FALSE(provider->getMatchMoveCamera(left, right, h, v));
}

TEST_F(SolverNode, ProviderReportsNoMatchDataWhileTheEngineWrites)
{
    atFrame(4);
    addUserMatches(3);
    BinoqDataProviderI* provider = solver->getDataProvider();
    std::vector<MatchedFeaturePair> shortList(2);
    EXPECT_FALSE(provider->getFeatureMatches(shortList, 4)); // one entry short: filled, then false
    EXPECT_NE(shortList[1].leftX, 0.0);

    // The session stays open to the end of the test, so the queries below all run while it is
    // held.
    B_SolverEffectStore::WriteSession session(*solver->getStore());
    int before = -1;
    int after = -1;
    EXPECT_FALSE(provider->getKeyframes(4, before, after));
    // A refused query leaves the caller's variables as they were.
    EXPECT_EQ(before, -1);
    EXPECT_EQ(provider->getNumFeatureMatches(4), 0u);
    std::vector<MatchedFeaturePair> matches(3);
    EXPECT_FALSE(provider->getFeatureMatches(matches, 4));
    // The number of keys and the test for a key still answer during the session; only the
    // bracketing and match queries are refused.
    EXPECT_EQ(provider->getNumKeys(), 1u);
    EXPECT_TRUE(provider->getIsKeyframe(4));
}

TEST_F(SolverNode, FramesNeededOfTheKeySearchHalveTowardZeroWithoutOverflow)
{
    knob(kExecuteTypeKnob)->setValue(double(kExecuteAutoKey));
    struct Case {
        const char* ranges;
        std::vector<int> frames;
    };
    // The list is the requested frame 7, then the start, quarter, middle, three-quarter and end of
    // the range. For 1 to 100 the middle is 101 / 2 = 50, and the quarters are 51 / 2 = 25 and 150
    // / 2 = 75. For -5 to 0 the middle is -5 / 2 = -2 and the first quarter -7 / 2 = -3. The third
    // range has a sum beyond int, and text without numbers counts as 0 to 0.
    for (const Case& c : {Case{"1 100", {7, 1, 25, 50, 75, 100}}, Case{"-5 0", {7, -5, -3, -2, -1, 0}},
                          Case{"2147483646 2147483647", {7, 2147483646, 2147483646, 2147483646, 2147483646, 2147483647}},
                          Case{"x", {7, 0, 0, 0, 0, 0}}}) {
        knob(kRangeStringKnob)->setText(c.ranges);
        // Emptied so that the frames of the previous range cannot mix with this one's.
        solver->framesNeeded.clear();
        solver->getFramesNeeded(7);
        EXPECT_EQ(solver->framesNeeded, c.frames) << c.ranges;
    }
    // The second argument may be null when the caller has no use for the remaining text.
    EXPECT_EQ(B_Solver::readRange(" 3 9 12 20\nrest", nullptr), std::make_pair(3, 9));
    std::string rest;
    B_Solver::readRange(" 3 9 12 20\nrest", &rest);
    // The remainder keeps its leading space and stops at the line break, so the second line is
    // dropped.
    EXPECT_EQ(rest, " 12 20");
}

TEST_F(SolverNode, AutoKeyExecutionWithoutMatchesEndsIdleWithNoKeys)
{
    knob(kExecuteTypeKnob)->setValue(double(kExecuteAutoKey));
    std::vector<int> frames;
    for (int f = 1; f <= 100; ++f)
        frames.push_back(f);
    const Qv::Image::RenderResult result = graph.executeFrames("Solver", frames);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(solver->getEffect().getAllKeyframes().empty());
    // The run must clean up after itself even when it finds nothing: the range text is emptied,
    // and the execute type and display return to their manual settings.
    EXPECT_EQ(knob(kRangeStringKnob)->text(), "");
    EXPECT_EQ(knob(kExecuteTypeKnob)->value(), double(kExecuteManualKey));
    EXPECT_EQ(knob(kDisplayTypeKnob)->value(), double(kDisplayKeyframeMatches));
}

TEST_F(SolverNode, ExecutedViewsBelongToEachNode)
{
    auto* other = dynamic_cast<B_Solver*>(graph.addNode("B_Solver4_0", "Other"));
    graph.setInput("Other", 0, "Plate");
    other->knob("viewPair")->setValue(2.0, 0);
    other->knob("viewPair")->setValue(1.0, 1);
    // Both sets are fetched before either is compared, so storage shared between the nodes would
    // show up as equal pointers or as one node's view overwritten by the other's.
    const std::set<int>* mine = solver->views();
    const std::set<int>* theirs = other->views();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(*mine, std::set<int>{1});
    EXPECT_EQ(*theirs, std::set<int>{2});
}
