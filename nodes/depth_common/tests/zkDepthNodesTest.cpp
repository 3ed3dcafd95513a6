// B_DisparityToDepth and B_DepthToDisparity loaded from their plug-in files and rendered by the host with
// its Camera node (one camera per view) on a synthetic scene of known depth: the disparity a direct
// projection gives, the inverse depth back from disparity, the round trip, rigs with the left camera at
// the world origin, off centre and converged, views outside the pair, a swapped pair, and every missing
// input.

#include "zkDepthTestScene.h"

#include <Qv/Image/Channel.h>
#include <Qv/Image/Graph.h>
#include <Qv/Image/ImagePlane.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/Op.h>
#include <Qv/Image/PluginLoader.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace DepthTesting;
using namespace Qv::Image;

constexpr float kNoDepth = std::numeric_limits<float>::max();
constexpr int kWidth = 160;
constexpr int kHeight = 90;
const char* const kToDepth = "B_DisparityToDepth4_0";
const char* const kToDisparity = "B_DepthToDisparity4_0";

// The build directory comes from the environment; without it the path is relative to the working
// directory, one level up.
std::string PluginFile(const char* name)
{
    const char* build = std::getenv("TEMBRA_BUILD_DIR");
    return std::string(build != nullptr ? build : "..") + "/plugins/" + name + ".so";
}

// The pair ending in R holds the left view's disparity towards the right view, and the pair ending
// in L the right view's towards the left.
const ChannelSet kDisparity{Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};

struct RigCase {
    std::string name;
    CameraSettings left;
    CameraSettings right;
};

void PrintTo(const RigCase& rig, std::ostream* out) { *out << rig.name; }

// turn goes into the second rotation value, the one about the vertical axis; the lens keeps its
// defaults.
CameraSettings At(double x, double y, double z, double turn = 0.0)
{
    CameraSettings camera;
    camera.translate = Vector3d(x, y, z);
    camera.rotate = Vector3d(0, turn, 0);
    return camera;
}

// Focal length and aperture both change, along with a small vertical offset and a turn, so a node
// that used one camera's lens for both views would fail.
RigCase DifferentLenses()
{
    RigCase rig{"DifferentLenses", At(0, 0, 0), At(0.4, 0.02, 0, 1.5)};
    rig.right.focal = 60.0;
    rig.right.haperture = 20.0;
    return rig;
}

// Each test calls build to set up the scene and a graph with both nodes. The graph belongs to the
// test, but the scene is one object shared by the process, so build replaces it as a whole and a
// test changes boxes or channels only afterwards.
class DepthNodes : public testing::Test {
protected:
    // Runs once per suite, including the parameterised one that inherits it. A failed load is only
    // recorded here, so that SetUp can fail the tests with the reason.
    static void SetUpTestSuite()
    {
        for (const char* plugin : {"B_DisparityToDepth", "B_DepthToDisparity"}) {
            PluginLoader::Failure failure;
            if (!PluginLoader::load(PluginFile(plugin), &failure))
                loadFailure += failure.file + ": " + failure.reason + "\n";
        }
    }

    void SetUp() override { ASSERT_EQ(loadFailure, ""); }

    void build(const RigCase& rig)
    {
        // The scene and the Camera node are filled from the same rig, so the expected values and
        // the rendered ones rest on the same numbers.
        scene() = Scene::Make(rig.left, rig.right, kWidth, kHeight);
        graph.setFormat(Format(kWidth, kHeight));
        graph.addNode(SceneNode::kClassName, "Scene");
        graph.addNode("Camera", "Camera");
        setCamera(rig.left, 1);
        setCamera(rig.right, 2);
        for (const auto& [name, node] : {std::pair{"ToDepth", kToDepth}, std::pair{"ToDisparity", kToDisparity}}) {
            graph.addNode(node, name);
            graph.setInput(name, 0, "Scene");
            graph.setInput(name, 1, "Camera");
        }
    }

    // Writes one camera into one host view, counted from 1.
    void setCamera(const CameraSettings& camera, int view)
    {
        Op* node = graph.node("Camera");
        const auto set = [&](const char* knob, int index, double value) {
            Knob* k = node->knob(knob);
            // The split has to come before the value, so that the number is stored for this view
            // and the other view keeps its own.
            k->splitView(view);
            k->setValue(value, index, view);
        };
        for (int i = 0; i < 3; ++i) {
            set("translate", i, camera.translate(i));
            set("rotate", i, camera.rotate(i));
        }
        set("focal", 0, camera.focal);
        set("haperture", 0, camera.haperture);
    }

    // The knob holds views counted from 1, left at index 0 and right at index 1. Both nodes are
    // set, so a test can render either one afterwards.
    void setViewPair(int left, int right)
    {
        Knob* pair = graph.node("ToDepth")->knob("viewPair");
        ASSERT_NE(pair, nullptr);
        for (const char* name : {"ToDepth", "ToDisparity"}) {
            graph.node(name)->knob("viewPair")->setValue(left, 0);
            graph.node(name)->knob("viewPair")->setValue(right, 1);
        }
    }

    // The node's output in a view; a failed render fails the test.
    ImagePlane render(const std::string& node, int view, const ChannelSet& channels)
    {
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, channels);
        const RenderResult result = graph.render(node, graph.context(1, view), plane);
        EXPECT_TRUE(result.ok) << node << " view " << view << ": " << result.error;
        return plane;
    }

    // Returns a text in both cases, so that a comparison with an expected error shows "no error"
    // when the render unexpectedly succeeds.
    std::string renderError(const std::string& node, int view, const ChannelSet& channels)
    {
        ImagePlane plane(Box(0, 0, kWidth, kHeight), false, channels);
        const RenderResult result = graph.render(node, graph.context(1, view), plane);
        return result.ok ? "no error" : result.error;
    }

    // The live scene that the Scene node renders; changes made through this reference affect the
    // next render.
    static Scene& scene() { return CurrentScene(); }
    static bool special(int x, int y) { return scene().hole.contains(x, y) || scene().sky.contains(x, y); }

    // Compares a rendered disparity pair of channels with the scene's disparity of view (0 left, 1 right).
    static void expectDisparity(const ImagePlane& plane, Channel cx, Channel cy, int view, const char* what)
    {
        // Counts every wrong pixel but prints only the first three, as a broken node could
        // otherwise report all 14400.
        int bad = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool hole = scene().hole.contains(x, y);
                // The hole has no depth, and the node writes (0, 0) there instead of a disparity.
                const GvVec2 expected = hole ? GvVec2(0.0f, 0.0f) : scene().disparity(view, x, y);
                const float dx = plane.at(x, y, plane.chanNo(cx)), dy = plane.at(x, y, plane.chanNo(cy));
                // Negating the whole test makes a NaN count as wrong, since its comparisons are
                // false. bad is increased only for wrong pixels, because the right side of the &&
                // runs only then.
                if (!(std::fabs(dx - expected.x) < 2e-3f && std::fabs(dy - expected.y) < 2e-3f) && ++bad <= 3)
                    ADD_FAILURE() << what << " at " << x << ", " << y << ": (" << dx << ", " << dy << ") for ("
                                  << expected.x << ", " << expected.y << ")";
            }
        EXPECT_EQ(bad, 0) << what;
    }

    // Compares rendered inverse depth with the scene's of view (0 left, 1 right); the hole has none.
    static void expectInverseDepth(const ImagePlane& plane, int view, const char* what, bool holeHasNoDepth = true)
    {
        // The tolerance depends on the area: an exact kNoDepth in the hole, a relative 1e-4 on
        // ordinary surfaces. In the sky two answers pass, kNoDepth as for parallel rays or an
        // inverse depth below 1e-3, a point more than 1000 units away.
        int bad = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float found = plane.at(x, y, plane.chanNo(Chan_Z));
                bool good = std::isfinite(found);
                if (scene().hole.contains(x, y))
                    good = !holeHasNoDepth || found == kNoDepth;
                else if (scene().sky.contains(x, y))
                    good = found == kNoDepth || std::fabs(found) < 1e-3f;
                else
                    good = std::fabs(found - scene().inverseDepth(view, x, y)) < 1e-4f * scene().inverseDepth(view, x, y);
                if (!good && ++bad <= 3)
                    ADD_FAILURE() << what << " at " << x << ", " << y << ": " << found << " for "
                                  << scene().inverseDepth(view, x, y);
            }
        EXPECT_EQ(bad, 0) << what;
    }

    Graph graph;
    static inline std::string loadFailure;
};

// Repeats the tests for each rig, with the graph already built when a test starts.
class DepthRigs : public DepthNodes, public testing::WithParamInterface<RigCase> {
protected:
    void SetUp() override
    {
        DepthNodes::SetUp();
        build(GetParam());
    }
};

TEST_P(DepthRigs, DepthToDisparityGivesTheDisparityOfADirectProjection)
{
    // One render delivers the disparity of both views, so the four channels are checked in each
    // view and must not depend on which one is rendered.
    for (int view : {1, 2}) {
        const ImagePlane plane = render("ToDisparity", view, kDisparity);
        const std::string where = " in view " + std::to_string(view);
        expectDisparity(plane, Chan_DisparityR_X, Chan_DisparityR_Y, 0, ("left to right" + where).c_str());
        expectDisparity(plane, Chan_DisparityL_X, Chan_DisparityL_Y, 1, ("right to left" + where).c_str());
    }
}

TEST_P(DepthRigs, DisparityToDepthGivesTheInverseDepth)
{
    // Host views 1 and 2 correspond to the scene's views 0 and 1.
    expectInverseDepth(render("ToDepth", 1, ChannelSet{Chan_Z}), 0, "left");
    expectInverseDepth(render("ToDepth", 2, ChannelSet{Chan_Z}), 1, "right");
}

TEST_P(DepthRigs, DepthThroughDisparityComesBackAsItWas)
{
    // The scene now offers depth alone, so the disparity that ToDepth reads can come only from
    // ToDisparity.
    for (int view : {0, 1})
        scene().channels[view] = ChannelSet{Chan_Z};
    graph.setInput("ToDepth", 0, "ToDisparity");
    // The hole is exempt here: ToDisparity wrote (0, 0) for it, which ToDepth reads as an ordinary
    // match at the same pixel and not as missing data.
    expectInverseDepth(render("ToDepth", 1, ChannelSet{Chan_Z}), 0, "left", false);
    expectInverseDepth(render("ToDepth", 2, ChannelSet{Chan_Z}), 1, "right", false);
}

// The rigs cover a left camera at the origin, a parallel rig away from it, cameras turned by -2
// and 2, and two different lenses.
INSTANTIATE_TEST_SUITE_P(DepthNodes, DepthRigs,
                         testing::Values(RigCase{"ParallelLeftAtTheOrigin", At(0, 0, 0), At(0.5, 0, 0)},
                                         RigCase{"ParallelOffCentre", At(-1, 0.5, 2), At(-0.5, 0.5, 2)},
                                         RigCase{"Converged", At(-0.25, 0, 0, -2), At(0.25, 0, 0, 2)},
                                         DifferentLenses()),
                         [](const testing::TestParamInfo<RigCase>& info) { return info.param.name; });

const RigCase kRig{"Parallel", At(0, 0, 0), At(0.5, 0, 0)};

TEST_F(DepthNodes, ViewsOutsideThePairPassThrough)
{
    build(kRig);
    // The third view is in the script but not in the default pair, so neither node produces
    // anything in it.
    graph.setViews({"left", "right", "centre"});
    const ImagePlane depth = render("ToDepth", 3, ChannelSet{Chan_Z});
    const ImagePlane disparity = render("ToDisparity", 3, kDisparity);
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7) {
            // Compared for equality, since a value that passes through must arrive unchanged. The
            // third view shows the scene's view 0 data.
            ASSERT_EQ(depth.at(x, y, depth.chanNo(Chan_Z)), scene().inverseDepth(0, x, y)) << x << ", " << y;
            const float dx = disparity.at(x, y, disparity.chanNo(Chan_DisparityR_X));
            const float expected = scene().disparity(0, x, y).x;
            // The scene's own disparity may be NaN, and NaN is not equal to itself, so two NaNs
            // are accepted explicitly.
            ASSERT_TRUE(dx == expected || (std::isnan(dx) && std::isnan(expected))) << x << ", " << y;
        }
}

// "Views to Use" set to views 2 and 1 makes view 2 the left view: its depth is converted with its own
// camera as this camera and written to channels 12 and 13. The changed pair is a new render.
TEST_F(DepthNodes, ASwappedPairMakesTheSecondViewTheLeftOne)
{
    build(kRig);
    // Rendering before the change matters: if the pair were missing from the node's hash, the
    // second render could return this result again.
    expectDisparity(render("ToDisparity", 1, kDisparity), Chan_DisparityR_X, Chan_DisparityR_Y, 0, "before");
    setViewPair(2, 1);
    const ImagePlane swapped = render("ToDisparity", 1, kDisparity);
    // After the swap the R channels hold the disparity of the scene's view 1 towards view 0, and
    // the L channels the reverse.
    expectDisparity(swapped, Chan_DisparityR_X, Chan_DisparityR_Y, 1, "left to right");
    expectDisparity(swapped, Chan_DisparityL_X, Chan_DisparityL_Y, 0, "right to left");
    expectInverseDepth(render("ToDepth", 2, ChannelSet{Chan_Z}), 1, "view 2 as the left view");
}

TEST_F(DepthNodes, TheSameViewTwiceHasNoDepth)
{
    build(kRig);
    // Both splits now deliver view 1 and its camera, so the two rays of a pixel share a centre and
    // cannot be triangulated.
    setViewPair(1, 1);
    const ImagePlane plane = render("ToDepth", 1, ChannelSet{Chan_Z});
    for (int y = 0; y < kHeight; y += 5)
        for (int x = 0; x < kWidth; x += 5)
            ASSERT_EQ(plane.at(x, y, plane.chanNo(Chan_Z)), kNoDepth) << x << ", " << y;
}

// A pair naming a view the script does not have is the node's own error, in both views of the script; the
// node never asks its inputs for that view.
TEST_F(DepthNodes, APairBeyondTheScriptsViewsIsUndefined)
{
    build(kRig);
    // The three pairs put the right view far beyond, the left view just beyond, and the right view
    // just beyond the script's two views. For 1 and 3 the right view counts as 2 from 0, which
    // already fails the test against 2 views.
    for (const auto& [left, right] : {std::pair{1, 7}, std::pair{3, 2}, std::pair{1, 3}})
        for (const auto& [node, channels] : {std::pair{"ToDepth", ChannelSet{Chan_Z}}, std::pair{"ToDisparity", kDisparity}}) {
            setViewPair(left, right);
            for (int view : {1, 2})
                EXPECT_EQ(renderError(node, view, channels),
                          "The views are undefined for the stereo pair. Please set 'Views to Use'.")
                    << node << " pair " << left << ", " << right << " view " << view;
        }
}

// Left and right depth of different boxes: disparity only where both have depth, (0, 0) elsewhere.
TEST_F(DepthNodes, DisparityComesOnlyFromTheOverlapOfTheDepthBoxes)
{
    build(kRig);
    // The left depth covers x from 0 to 129 and the right depth x from 30 to 159, so they share 30
    // to 129. The columns below 30 have left depth and still must give 0.
    scene().boxes[0] = Box(0, 0, kWidth - 30, kHeight);
    scene().boxes[1] = Box(30, 0, kWidth, kHeight);
    const ImagePlane plane = render("ToDisparity", 1, kDisparity);
    const int cx = plane.chanNo(Chan_DisparityR_X);
    for (int y = 30; y < kHeight; y += 3) {
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(plane.at(x, y, cx), 0.0f) << x << ", " << y;
        for (int x = 30; x < kWidth - 30; ++x)
            ASSERT_NEAR(plane.at(x, y, cx), scene().disparity(0, x, y).x, 2e-3) << x << ", " << y;
    }
}

TEST_F(DepthNodes, EveryMissingInputHasItsError)
{
    // Each case describes what the two views of the scene offer, the node and view to render, and
    // the error expected from it.
    struct Case {
        const char* name;
        const char* node;
        int view;
        ChannelSet leftChannels;
        ChannelSet rightChannels;
        Box rightBox;
        const char* error;
    };
    const ChannelSet all = ChannelSet{Chan_Z} + kDisparity;
    const Box whole(0, 0, kWidth, kHeight);
    // View 1 needs both R channels and view 2 both L channels, so the other view's pair or half a
    // pair counts as missing. In the last case the right box starts at x = 160, where the left one
    // ends, and boxes that only touch do not overlap.
    const Case cases[] = {
        {"NoDisparity", "ToDepth", 1, ChannelSet{Chan_Z}, all, whole, "Input missing disparity"},
        {"OtherViewsDisparity", "ToDepth", 1, ChannelSet{Chan_DisparityL_X, Chan_DisparityL_Y}, all, whole,
         "Input missing disparity"},
        {"OneChannelOfTwo", "ToDepth", 1, ChannelSet{Chan_DisparityR_X}, all, whole, "Input missing disparity"},
        {"OneChannelOfTwoRight", "ToDepth", 2, all, ChannelSet{Chan_DisparityL_Y}, whole, "Input missing disparity"},
        {"NoLeftDepth", "ToDisparity", 1, kDisparity, all, whole, "Input missing depth for left view"},
        {"NoRightDepth", "ToDisparity", 2, all, kDisparity, whole, "Input missing depth for right view"},
        {"NoOverlap", "ToDisparity", 1, all, all, Box(kWidth, 0, 2 * kWidth, kHeight),
         "The left and right depth images do not overlap"},
    };
    for (const Case& c : cases) {
        build(kRig);
        scene().channels[0] = c.leftChannels;
        scene().channels[1] = c.rightChannels;
        scene().boxes[1] = c.rightBox;
        // The request has to name channels that the node produces, as others would pass through
        // from the scene.
        const ChannelSet wanted = std::string(c.node) == "ToDepth" ? ChannelSet{Chan_Z} : kDisparity;
        EXPECT_EQ(renderError(c.node, c.view, wanted), c.error) << c.name;
        // The nodes are removed because the next build adds them again under the same names to the
        // same graph.
        for (const char* node : {"Scene", "Camera", "ToDepth", "ToDisparity"})
            graph.removeNode(node);
    }
}

TEST_F(DepthNodes, ACameraInputThatIsNotACameraIsNotConnected)
{
    build(kRig);
    // A disconnected input and an image node in place of the camera must give the same text, in
    // both views and from both nodes.
    for (const std::string& camera : {std::string(), std::string("Scene")})
        for (const auto& [node, channels] : {std::pair{"ToDepth", ChannelSet{Chan_Z}}, std::pair{"ToDisparity", kDisparity}}) {
            graph.setInput(node, 1, camera);
            for (int view : {1, 2})
                EXPECT_EQ(renderError(node, view, channels), "Camera input not connected")
                    << node << " view " << view << " camera '" << camera << "'";
        }
}

TEST_F(DepthNodes, KnobsAndHelp)
{
    build(kRig);
    for (const char* name : {"ToDepth", "ToDisparity"}) {
        Op* node = graph.node(name);
        // A missing knob stops the test here, before the label is read through the pointer.
        ASSERT_NE(node->knob("viewPair"), nullptr) << name;
        EXPECT_EQ(node->knob("viewPair")->label(), "Views to Use") << name;
        EXPECT_NE(node->knob("serializeKnob"), nullptr) << name;
        EXPECT_EQ(node->maximum_inputs(), 2) << name;
        EXPECT_EQ(node->minimum_inputs(), 2) << name;
    }
    // Scratch space that input_label may use for its text. Only the first label differs between
    // the nodes; the second comes from the shared base class.
    char buffer[256];
    EXPECT_STREQ(graph.node("ToDepth")->input_label(0, buffer), "Disparity");
    EXPECT_STREQ(graph.node("ToDisparity")->input_label(0, buffer), "Depth");
    EXPECT_STREQ(graph.node("ToDisparity")->input_label(1, buffer), "Camera");
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // how the help begins and leaves the rest free to change.
    EXPECT_EQ(std::string(graph.node("ToDepth")->node_help()).rfind("B_DisparityToDepth 4.08\n\nB_DisparityToDepth generates", 0), 0u)
        << graph.node("ToDepth")->node_help();
    EXPECT_EQ(std::string(graph.node("ToDisparity")->node_help()).rfind("B_DepthToDisparity 4.08\n\nB_DepthToDisparity generates", 0), 0u)
        << graph.node("ToDisparity")->node_help();
}

} // namespace
