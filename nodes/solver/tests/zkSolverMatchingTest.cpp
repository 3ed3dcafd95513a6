// The automatic matching of analysis keys on a textured pair of known geometry, the alignment test of
// the automatic key search, and the match preview with its cache files.

#include "zkFeatureMatchPreview.h"
#include "zkSolver.h"
#include "zkSolverAlignment.h"
#include "zkSolverEffectStore.h"
#include "zkSolverOverlayKnob.h"
#include "zkSolverTestPair.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkScene.h>

#include <Qv/Image/Graph.h>
#include <Qv/Image/ImageCache.h>
#include <Qv/Image/ImagePlane.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/Message.h>
#include <Qv/Image/ViewerContext.h>

#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Zelkor::Binoq;
using SolverTest::CurrentPair;

namespace {

// The larger distance (pixels) of a match's right position from where the pair puts its left position.
double matchError(const FeatureMatch& m, int frame)
{
    const GvVec2 expected = CurrentPair().rightOf(m.leftPosition, frame);
    return std::hypot(m.rightPosition.x - expected.x, m.rightPosition.y - expected.y);
}

class SolverMatching : public testing::Test {
protected:
    void SetUp() override
    {
        CurrentPair() = SolverTest::PairSettings();
        CurrentPair().degrees = 0.4;
        CurrentPair().shiftY = 2.5;
        graph.setFormat(Qv::Image::Format(CurrentPair().width, CurrentPair().height, 1.0));
        graph.setFrameRange(1, 20);
        graph.addNode(SolverTest::TestPairNode::kClassName, "Pair");
        solver = dynamic_cast<B_Solver*>(graph.addNode("B_Solver4_0", "Solver"));
        ASSERT_NE(solver, nullptr);
        graph.setInput("Solver", 0, "Pair");
        boxes = Qv::Image::setMessageHandler([this](const std::string&, char type, const std::string& text) {
            if (type == '!')
                errorBoxes.push_back(text);
            return false;
        });
        atFrame(1);
    }
    void TearDown() override { Qv::Image::setMessageHandler(boxes); }

    void atFrame(int frame)
    {
        Qv::Image::setUIContext(graph.context(frame, 1));
        ASSERT_TRUE(graph.validate("Solver", graph.context(frame, 1)).ok);
    }
    // Work on the engine at frame with the node's inputs as a render has them (both views of the Source).
    void atFrameWithInputs(int frame, const std::function<void()>& work)
    {
        atFrame(frame);
        solver->withRenderInputs([&] {
            solver->gotoFrame(double(frame), false);
            work();
        });
    }
    // "Key Frame" pressed at frame; the key's matches (none when the key was dropped).
    std::vector<FeatureMatch> analyse(int frame)
    {
        atFrame(frame);
        EXPECT_TRUE(solver->knob("addAnalysisKey")->press());
        std::vector<FeatureMatch> matches;
        solver->getEffect().getCurrentFeatureMatches(matches, frame);
        return matches;
    }
    const CameraFeatureMatch* record(int frame) { return solver->getStore()->getCameraMatch(frame); }

    Qv::Image::Graph graph;
    B_Solver* solver = nullptr;
    Qv::Image::MessageHandler boxes;
    std::vector<std::string> errorBoxes;
};

} // namespace

TEST_F(SolverMatching, KeyAnalysisFindsMatchesOfTheKnownGeometryAndKeepsOnlyTheirFeatures)
{
    const std::vector<FeatureMatch> matches = analyse(3);
    ASSERT_GT(matches.size(), 100u);
    std::vector<double> errors;
    for (const FeatureMatch& m : matches) {
        EXPECT_FALSE(m.userMatch);
        errors.push_back(matchError(m, 3));
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.1);
    EXPECT_LT(errors[errors.size() * 95 / 100], 0.5);
    EXPECT_TRUE(record(3)->matched);
    EXPECT_TRUE(errorBoxes.empty());

    // The scene: the key's two cameras, holding exactly the matches' features and no image; no tracks.
    const Zelkor::Geomkit::Scene& scene = solver->getStore()->scene;
    EXPECT_TRUE(scene.getFeatureTracks().empty());
    Zelkor::Geomkit::Camera* left = scene.getCamera(0, 3.0);
    Zelkor::Geomkit::Camera* right = scene.getCamera(1, 3.0);
    ASSERT_TRUE(left && right);
    EXPECT_TRUE(left->getIsPrincipal());
    EXPECT_FALSE(right->getIsPrincipal());
    EXPECT_TRUE(left->getKeyframeCamera() && right->getKeyframeCamera());
    EXPECT_TRUE(left->hasCameraMatch(right) && right->hasCameraMatch(left));
    EXPECT_EQ(left->getFeatures().size(), matches.size());
    EXPECT_EQ(right->getFeatures().size(), matches.size());
    EXPECT_EQ(left->workingImage.data(), nullptr);
    EXPECT_EQ(right->imageMipMap.data(), nullptr);

    // The key's solve covers the automatic matches.
    Zelkor::Matrix34d P1;
    Zelkor::Matrix34d P2;
    double unused = 0.0;
    EXPECT_TRUE(solver->getDataProvider()->getCameraData(P1, P2, unused, 3));
}

TEST_F(SolverMatching, ReanalysisPutsUserMatchesAfterTheAutomaticOnes)
{
    const std::size_t automatic = analyse(2).size();
    B_SolverEffect& engine = solver->getEffect();
    int index = -1;
    for (const GvVec2 left : {GvVec2{100.5f, 80.5f}, GvVec2{300.5f, 200.5f}})
        ASSERT_TRUE(engine.addFeatureMatch(index, left, CurrentPair().rightOf(left, 2), 2));
    ASSERT_TRUE(solver->knob("resetFrame")->press());
    std::vector<FeatureMatch> matches;
    ASSERT_TRUE(engine.getCurrentFeatureMatches(matches, 2));
    ASSERT_EQ(matches.size(), automatic + 2);
    for (std::size_t i = 0; i < automatic; ++i)
        EXPECT_FALSE(matches[i].userMatch) << i;
    EXPECT_TRUE(matches[automatic].userMatch);
    EXPECT_EQ(matches[automatic].leftPosition.x, 100.5f);
    EXPECT_EQ(matches[automatic + 1].leftPosition.y, 200.5f);
}

TEST_F(SolverMatching, IgnoredRegionGivesNoMatches)
{
    const int half = CurrentPair().width / 2;
    CurrentPair().ignore = Qv::Image::Box(0, 0, half, CurrentPair().height);
    solver->knob(kIgnoreMaskKnob)->setValue(double(Zelkor::Support::ZYK::kMaskSourceAlpha));
    const std::vector<FeatureMatch> matches = analyse(4);
    ASSERT_GT(matches.size(), 100u);
    // Corners within a window's reach (patch size 5) of the edge may stay.
    for (const FeatureMatch& m : matches)
        EXPECT_GT(m.leftPosition.x, float(half) - 6.0f);
}

TEST_F(SolverMatching, FlatPairFailsWithOneErrorBoxUnlessTheKeyHasUserMatches)
{
    CurrentPair().flat = true;
    EXPECT_TRUE(analyse(5).empty());
    EXPECT_TRUE(solver->getEffect().getAllKeyframes().empty()); // the failed key is dropped again
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(errorBoxes[0].rfind("Failed to find sufficient automatic matches for valid alignment.", 0), 0u);

    B_SolverEffect& engine = solver->getEffect();
    ASSERT_TRUE(engine.addKeyframe(5, false));
    int index = -1;
    ASSERT_TRUE(engine.addFeatureMatch(index, {100.5f, 80.5f}, {90.0f, 84.0f}, 5));
    ASSERT_TRUE(engine.addFeatureMatch(index, {300.5f, 200.5f}, {289.0f, 204.0f}, 5));
    CameraFeatureMatch* stored = solver->getStore()->getCameraMatch(5);
    atFrameWithInputs(5, [&] { EXPECT_TRUE(engine.calculateCameraMatch(stored, solver->getStore()->scene, true)); });
    EXPECT_TRUE(stored->matched);
    ASSERT_EQ(stored->featureMatches.size(), 2u);
    for (const Zelkor::Geomkit::FeatureMatch* m : stored->featureMatches) {
        EXPECT_TRUE(m->user);
        EXPECT_EQ(m->score, 1.0f);
    }
    EXPECT_EQ(errorBoxes.size(), 1u);
}

TEST_F(SolverMatching, AlignmentCheckKeepsAKeyOnlyWhereThePredictionFails)
{
    CurrentPair().frameShifts = {{12, 6.0}};
    analyse(1);
    analyse(20);
    B_SolverEffect& engine = solver->getEffect();

    // Between keys of the same geometry the prediction fits: the key is analysed, then dropped.
    atFrameWithInputs(7, [&] { EXPECT_FALSE(engine.addKeyframeIfAlignmentInvalid(7)); });
    EXPECT_EQ(engine.getAllKeyframes(), (std::vector<int>{1, 20}));
    EXPECT_EQ(solver->getStore()->getCameraMatch(7), nullptr);

    // A frame whose right view moved 6 pixels keeps its key; asking again at a key changes nothing.
    atFrameWithInputs(12, [&] { EXPECT_TRUE(engine.addKeyframeIfAlignmentInvalid(12)); });
    EXPECT_EQ(engine.getAllKeyframes(), (std::vector<int>{1, 12, 20}));
    atFrameWithInputs(12, [&] { EXPECT_FALSE(engine.addKeyframeIfAlignmentInvalid(12)); });
    EXPECT_EQ(engine.getAllKeyframes(), (std::vector<int>{1, 12, 20}));
}

TEST_F(SolverMatching, AlignmentCheckWithoutKeysAddsNothing)
{
    EXPECT_FALSE(solver->getEffect().addKeyframeIfAlignmentInvalid(6));
    EXPECT_TRUE(solver->getEffect().getAllKeyframes().empty());
}

// Residuals of tracked pairs after the alignment fit: a pair a pixel off its row among pairs that agree to
// a tenth is refused, pairs that all agree closely keep the floor, and a wide spread keeps the tolerance.
TEST(MatchResidualBound, RefusesOnlyPairsFarOutsideTheOthersSpread)
{
    const float tolerance = 3.0f, floor = 0.3f;
    const auto agreeing = [](double spread, std::vector<double> others) {
        for (int i = 0; i < 40; ++i)
            others.push_back(spread * double(i % 9 - 4) / 4.0);
        return others;
    };
    struct Case {
        const char* name;
        std::vector<double> residuals;
        double lowest, highest; // the bound lies in [lowest, highest]
    };
    const Case cases[] = {
        {"one pair 1.2 px off among pairs within 0.1 px", agreeing(0.1, {1.2}), 0.3, 1.0},
        {"all pairs exact but one at 0.2 px: the floor", agreeing(0.0, {0.2}), 0.3, 0.3},
        {"a spread of 2 px: the tolerance", agreeing(2.0, {}), 3.0, 3.0},
        {"pairs beyond the tolerance do not widen the spread", agreeing(0.1, {-50.0, 40.0, 9.0, 1.2}), 0.3, 1.0},
        {"no pair within the tolerance", {5.0, -7.0}, 3.0, 3.0},
        {"no pair", {}, 3.0, 3.0},
    };
    for (const Case& c : cases) {
        const double bound = MatchResidualBound(c.residuals, tolerance, floor);
        EXPECT_GE(bound, c.lowest - 1e-6) << c.name;
        EXPECT_LE(bound, c.highest + 1e-6) << c.name;
    }
}

// ---- The match preview ----

namespace {

class MatchPreview : public SolverMatching {
protected:
    void SetUp() override
    {
        SolverMatching::SetUp();
        folder = fs::temp_directory_path() / ("solver_preview_" + std::to_string(getpid()));
        fs::remove_all(folder);
        ASSERT_TRUE(Qv::Image::Image_Cache::mainCache().setDirectory(folder.string()));
        solver->knob(kDisplayTypeKnob)->setValue(double(kDisplayPreviewAlignment));
    }
    void TearDown() override
    {
        Qv::Image::Image_Cache::mainCache().setDirectory("");
        fs::remove_all(folder);
        SolverMatching::TearDown();
    }
    // A key at frame with three user matches.
    void userKey(int frame)
    {
        atFrame(frame);
        B_SolverEffect& engine = solver->getEffect();
        ASSERT_TRUE(engine.addKeyframe(frame, false));
        int index = -1;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(engine.addFeatureMatch(index, {10.0f * float(i), 5.0f}, {20.0f, 2.5f * float(i)}, frame));
    }
    // The cache file of a preview hash (the cache moves a written file to its name on its next call).
    fs::path fileOf(const Qv::Image::Hash& previewHash) const
    {
        const Qv::Image::Hash key = FeatureMatchPreview::cacheKey(previewHash);
        Qv::Image::Image_Cache::mainCache().has_file(key);
        return folder / Qv::Image::Image_Cache::keyName(key);
    }
    // The viewer's render of the node at frame (the left view): the host validates the node, then asks
    // for its output.
    void render(int frame)
    {
        Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, CurrentPair().width, CurrentPair().height), false,
                                    Qv::Image::ChannelSet::rgba());
        const Qv::Image::RenderResult result = graph.render("Solver", graph.context(frame, 1), plane);
        ASSERT_TRUE(result.ok) << result.error;
    }
    std::size_t cacheFiles() const
    {
        return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    std::string bytesOf(const fs::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
    FeatureMatchPreview preview;
};

} // namespace

TEST_F(MatchPreview, KeyMatchesAreWrittenAsTheDocumentedFile)
{
    userKey(2);
    Qv::Image::Hash h;
    atFrameWithInputs(2, [&] {
        EXPECT_TRUE(preview.needToRecalculate(solver));
        preview.calculateMatches(solver);
        EXPECT_FALSE(preview.needToRecalculate(solver));
        h = FeatureMatchPreview::calculatePreviewHash(solver);
    });
    ASSERT_EQ(preview.getMatches().size(), 3u);
    EXPECT_TRUE(preview.getMatches()[1].userMatch);
    EXPECT_EQ(preview.getMatches()[2].rightPosition.y, 5.0f);

    const std::string bytes = bytesOf(fileOf(h));
    ASSERT_EQ(bytes.size(), 68u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x4D\xD9\x27\x00\x03\x00\x00\x00", 8));
    for (int i = 0; i < 3; ++i) {
        const std::string record = bytes.substr(8 + 20 * std::size_t(i), 20);
        EXPECT_EQ(record[16], '\x01');
        EXPECT_EQ(record.substr(17), std::string(3, '\0'));
    }
}

TEST_F(MatchPreview, NeedsNoRecalculationOutsidePreviewOrWithoutKeys)
{
    EXPECT_FALSE(preview.needToRecalculate(solver)); // no keys
    userKey(2);
    solver->knob(kDisplayTypeKnob)->setValue(double(kDisplayKeyframeMatches));
    EXPECT_FALSE(preview.needToRecalculate(solver));
    EXPECT_FALSE(preview.needToRecalculate(nullptr));
    EXPECT_EQ(FeatureMatchPreview::calculatePreviewHash(nullptr), Qv::Image::Hash(0));
}

TEST_F(MatchPreview, AMaskSettingChangeMeansRecalculation)
{
    userKey(2);
    Qv::Image::Hash before;
    atFrameWithInputs(2, [&] {
        preview.calculateMatches(solver);
        before = FeatureMatchPreview::calculatePreviewHash(solver);
    });
    solver->knob(kIgnoreMaskKnob)->setValue(double(Zelkor::Support::ZYK::kMaskSourceAlpha));
    atFrameWithInputs(2, [&] {
        EXPECT_FALSE(FeatureMatchPreview::calculatePreviewHash(solver) == before);
        EXPECT_TRUE(preview.needToRecalculate(solver));
    });
}

TEST_F(MatchPreview, NonKeyFrameIsAnalysedOnTheSideAndReadBackFromTheCache)
{
    analyse(1);
    atFrameWithInputs(6, [&] { preview.calculateMatches(solver); });
    ASSERT_GT(preview.getMatches().size(), 100u);
    for (const FeatureMatch& m : preview.getMatches())
        EXPECT_LT(matchError(m, 6), 1.0);
    EXPECT_EQ(solver->getEffect().getAllKeyframes(), std::vector<int>{1});
    EXPECT_EQ(solver->getStore()->scene.getCamera(0, 6.0), nullptr);

    FeatureMatchPreview other;
    atFrameWithInputs(6, [&] { EXPECT_TRUE(other.updateMatchesFromCache(solver)); });
    ASSERT_EQ(other.getMatches().size(), preview.getMatches().size());
    EXPECT_EQ(other.getMatches()[7].rightPosition.x, preview.getMatches()[7].rightPosition.x);
}

TEST_F(MatchPreview, RenderingAFrameInPreviewAlignmentComputesTheMatchesTheOverlayShows)
{
    analyse(1);
    // The artist turns "Preview Alignment" on at frame 6, which is no key; the viewer renders frame 6.
    Qv::Image::setUIContext(graph.context(6, 1));
    solver->knob(kDisplayTypeKnob)->setValue(double(kDisplayKeyframeMatches));
    solver->knob(kDisplayTypeKnob)->setValue(double(kDisplayPreviewAlignment));
    render(6);
    ASSERT_EQ(cacheFiles(), 1u);

    // The overlay reads what the render computed; the analysis itself is untouched.
    SolverOverlayKnob* overlay = solver->getOverlayKnob();
    overlay->updateFeatureMatchDisplay(solver);
    EXPECT_GT(overlay->getFeatureMatches().size(), 100u);
    const std::vector<FeatureMatch>& shown = overlay->getFeatureMatchPreview().getMatches();
    ASSERT_EQ(shown.size(), overlay->getFeatureMatches().size());
    for (const FeatureMatch& m : shown)
        EXPECT_LT(matchError(m, 6), 1.0);
    EXPECT_EQ(solver->getEffect().getAllKeyframes(), std::vector<int>{1});
    EXPECT_EQ(solver->getStore()->scene.getCamera(0, 6.0), nullptr);

    // Rendering again finds the matches current: nothing is computed or written.
    render(6);
    EXPECT_EQ(cacheFiles(), 1u);
}

TEST_F(MatchPreview, TheOverlayFollowsTheViewerToAnotherFrame)
{
    CurrentPair().frameShifts = {{7, 6.0}}; // frame 7 has its own geometry
    analyse(1);
    Qv::Image::setUIContext(graph.context(6, 1));
    solver->knob(kDisplayTypeKnob)->setValue(double(kDisplayKeyframeMatches));
    solver->knob(kDisplayTypeKnob)->setValue(double(kDisplayPreviewAlignment));
    render(6);
    SolverOverlayKnob* overlay = solver->getOverlayKnob();
    overlay->updateFeatureMatchDisplay(solver);
    ASSERT_GT(overlay->getFeatureMatches().size(), 100u);

    // The viewer steps to frame 7 and renders it; the overlay shows frame 7's matches.
    Qv::Image::setUIContext(graph.context(7, 1));
    render(7);
    overlay->updateFeatureMatchDisplay(solver);
    const std::vector<FeatureMatch>& shown = overlay->getFeatureMatchPreview().getMatches();
    ASSERT_GT(shown.size(), 100u);
    for (const FeatureMatch& m : shown)
        EXPECT_LT(matchError(m, 7), 1.0);
}

TEST_F(MatchPreview, RendersComputeNothingOutsidePreviewAlignmentOrWithoutKeys)
{
    render(6); // no keys
    EXPECT_EQ(cacheFiles(), 0u);
    analyse(1);
    solver->knob(kDisplayTypeKnob)->setValue(double(kDisplayKeyframeMatches));
    render(6);
    EXPECT_EQ(cacheFiles(), 0u);
    solver->knob(kDisplayTypeKnob)->setValue(double(kDisplayNothing));
    render(7);
    EXPECT_EQ(cacheFiles(), 0u);
}

TEST_F(MatchPreview, BadCacheFilesAreIgnoredAndReplaced)
{
    userKey(2);
    Qv::Image::Hash h;
    atFrameWithInputs(2, [&] {
        h = FeatureMatchPreview::calculatePreviewHash(solver);
        FeatureMatchPreview().calculateMatches(solver);
    });
    const std::string good = bytesOf(fileOf(h));
    ASSERT_EQ(good.size(), 68u);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string foreign = good;
    foreign[0] = 'X';
    std::string longer = good;
    longer[4] = 2; // announces 2 records, holds 3
    std::string shorter = good.substr(0, 60);
    std::string huge = good;
    huge[7] = '\x7f';
    std::string flag = good;
    flag[8 + 16] = 7;
    std::string nan = good;
    nan.replace(8, 4, std::string("\x00\x00\xc0\x7f", 4));
    for (const Case& c : {Case{"foreign magic", foreign}, Case{"longer than its count", longer},
                          Case{"shorter than its count", shorter}, Case{"huge count", huge}, Case{"bad flag", flag},
                          Case{"NaN position", nan}, Case{"empty", ""}}) {
        std::ofstream(fileOf(h), std::ios::binary) << c.bytes;
        FeatureMatchPreview reader;
        atFrameWithInputs(2, [&] {
            EXPECT_FALSE(reader.updateMatchesFromCache(solver)) << c.name;
            EXPECT_TRUE(reader.getMatches().empty()) << c.name;
            // Computing again rewrites the file.
            reader.calculateMatches(solver);
        });
        EXPECT_EQ(reader.getMatches().size(), 3u) << c.name;
        EXPECT_EQ(bytesOf(fileOf(h)), good) << c.name;
    }
}

TEST_F(SolverMatching, AutoKeyExecutionKeysTheEndsAndWhereTheAlignmentChanges)
{
    // The right view moves up 6 px from frame 11 on; frames 1 to 10 and 11 to 20 are each one geometry.
    for (int frame = 11; frame <= 20; ++frame)
        CurrentPair().frameShifts[frame] = 6.0;
    solver->knob(kExecuteTypeKnob)->setValue(double(kExecuteAutoKey));
    std::vector<int> frames;
    for (int frame = 1; frame <= 20; ++frame)
        frames.push_back(frame);
    const Qv::Image::RenderResult result = graph.executeFrames("Solver", frames);
    ASSERT_TRUE(result.ok) << result.error;
    const std::vector<int> keys = solver->getEffect().getAllKeyframes();
    ASSERT_GE(keys.size(), 3u) << testing::PrintToString(keys) << " " << solver->knob(kRangeStringKnob)->text();
    EXPECT_EQ(keys.front(), 1);
    EXPECT_EQ(keys.back(), 20);
    // The change is bracketed by keys on both sides of it.
    EXPECT_NE(std::find(keys.begin(), keys.end(), 10), keys.end()) << testing::PrintToString(keys);
    EXPECT_NE(std::find(keys.begin(), keys.end(), 11), keys.end()) << testing::PrintToString(keys);
    EXPECT_TRUE(errorBoxes.empty());
}

// ---- The Camera input ----

namespace {

// The centre of a 3 x 4 camera matrix: its null vector, made inhomogeneous.
Eigen::Vector3d centreOf(const Zelkor::Matrix34d& P)
{
    const Eigen::JacobiSVD<Eigen::Matrix<double, 3, 4>> svd(P, Eigen::ComputeFullV);
    const Eigen::Vector4d c = svd.matrixV().col(3);
    return c.head<3>() / c(3);
}

} // namespace

TEST_F(SolverMatching, AStereoCameraOnTheCameraInputSolvesTheKeyAndIsHandedOnPerView)
{
    // A parallel rig: the right camera sits the interaxial to the right of the left one (a per-view
    // translate), so the pair's horizontal disparity is all there is; the views are not turned.
    constexpr double kInteraxial = 0.65;
    CurrentPair().degrees = 0.0;
    CurrentPair().shiftY = 0.0;
    graph.addNode("Camera", "Rig");
    Qv::Image::Knob* translate = graph.node("Rig")->knob("translate");
    ASSERT_NE(translate, nullptr);
    for (const int view : {1, 2}) {
        translate->splitView(view);
        translate->setValue(view == 1 ? 0.0 : kInteraxial, 0, view);
    }
    graph.setInput("Solver", 2, "Rig");
    ASSERT_TRUE(solver->getDataProvider()->getIsMatchMoveCameraConnected());

    EXPECT_GT(analyse(3).size(), 100u);
    EXPECT_TRUE(errorBoxes.empty()) << errorBoxes.front();
    // An execution keys a frame the same way.
    const Qv::Image::RenderResult executed = graph.executeFrames("Solver", {5});
    ASSERT_TRUE(executed.ok) << executed.error;
    EXPECT_EQ(solver->getEffect().getAllKeyframes(), (std::vector<int>{3, 5}));
    EXPECT_TRUE(errorBoxes.empty()) << errorBoxes.front();

    // The key's solve is built from the rig: its cameras stand the interaxial apart, side by side.
    Zelkor::Matrix34d left;
    Zelkor::Matrix34d right;
    double unused = 0.0;
    ASSERT_TRUE(solver->getDataProvider()->getCameraData(left, right, unused, 3));
    const Eigen::Vector3d between = centreOf(right) - centreOf(left);
    EXPECT_NEAR(between.norm(), kInteraxial, 1e-6);
    EXPECT_NEAR(std::abs(between.x()), kInteraxial, 1e-6);

    // The provider hands on the rig's left and right camera, each where the rig puts it.
    double horizontal = 0.0;
    double vertical = 0.0;
    ASSERT_TRUE(solver->getDataProvider()->getMatchMoveCamera(left, right, horizontal, vertical));
    // (The host's camera matrices are single precision.)
    EXPECT_LT(centreOf(left).norm(), 1e-6);
    EXPECT_LT((centreOf(right) - Eigen::Vector3d(kInteraxial, 0.0, 0.0)).norm(), 1e-6);
    EXPECT_DOUBLE_EQ(horizontal, 24.576);
    EXPECT_DOUBLE_EQ(vertical, 18.672);
}
