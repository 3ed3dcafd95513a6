// The node-facing queries: knobs by name, view pairs, input formats and boxes, messages.
#include "FrameworkTestSupport.h"

#include <Qv/Image/Knob.h>

#include <string>
#include <thread>
#include <vector>

using namespace Qv::Image;

namespace FrameworkTest {
namespace {

// Shortcuts to the node under test and its knobs; a test has to call add first, since both look
// the node up in the graph.
class EffectBaseTest : public Script {
protected:
    // The reference cast throws if the node is of another type, so a wrong setup ends the test at
    // once.
    FwHook& hook() { return dynamic_cast<FwHook&>(*graph.node("Node")); }
    Knob& knob(const char* name) { return *graph.node("Node")->knob(name); }
};

TEST_F(EffectBaseTest, ReadsAndWritesKnobsByName)
{
    add("FwHook");
    FwHook& node = hook();
    knob("value").setValue(2.9);
    EXPECT_EQ(node.getIntParam("value", 1), 2);
    knob("value").setValue(-2.9);
    // Truncated towards zero; rounding down would give -3.
    EXPECT_EQ(node.getIntParam("value", 1), -2);
    EXPECT_DOUBLE_EQ(node.getDoubleParam("value", 1), -2.9);
    EXPECT_TRUE(node.getBoolParam("value", 1));
    knob("value").setValue(1e300);
    EXPECT_EQ(node.getIntParam("value", 1), 2147483647); // saturated, never undefined

    EXPECT_TRUE(node.set2DDoubleParam("pair", GvVec2(3, 4), 1));
    // The same pair a second time changes nothing, which the setter reports as false.
    EXPECT_FALSE(node.set2DDoubleParam("pair", GvVec2(3, 4), 1));
    EXPECT_EQ(node.get2DDoubleParam("pair", 1), GvVec2(3, 4));
    float values[2] = {9, 9};
    // Writing zero values reports no change, and the read that follows still finds 3 and 4.
    EXPECT_FALSE(node.setMultiFloatParam("pair", values, 0, 1));
    node.getMultiFloatParam("pair", values, 2, 1);
    EXPECT_EQ(values[0], 3.0f);
    EXPECT_EQ(values[1], 4.0f);

    // Gives host view 2 a value of its own, so the two reads below can tell a zero-based view from
    // the host's number.
    knob("pair").splitView(2);
    knob("pair").setValue(7, 0, 2);
    EXPECT_EQ(node.get2DDoubleParam("pair", 1, 1).x, 7.0f); // view 1 reads host view 2
    EXPECT_EQ(node.get2DDoubleParam("pair", 1, 0).x, 3.0f);

    // The error is thrown as a plain std::string, so a handler for std::exception would not catch
    // it.
    try {
        node.getDoubleParam("nothing", 1);
        ADD_FAILURE() << "no throw";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "Unknown parameter nothing");
    }
}

TEST_F(EffectBaseTest, KeysAreSetAndDeleted)
{
    add("FwHook");
    FwHook& node = hook();
    // The value comes before the frame: 5 at frame 3.
    EXPECT_TRUE(node.keyDoubleParam("value", 5, 3));
    EXPECT_TRUE(node.paramHasKey("value", 3));
    EXPECT_TRUE(node.deleteKey("value", 3)); // the only key: no longer animated, keeps its value
    EXPECT_FALSE(knob("value").isAnimated());
    EXPECT_DOUBLE_EQ(knob("value").value(), 5.0);
    node.keyIntParam("count", 1, 1);
    node.keyIntParam("count", 2, 2);
    EXPECT_TRUE(node.deleteKey("count", 2));
    // One of two keys is left, so the knob stays animated, unlike the one above that lost its only
    // key.
    EXPECT_TRUE(knob("count").isAnimated());
    EXPECT_TRUE(node.deleteAllKeys("count"));
    EXPECT_FALSE(knob("count").isAnimated());
}

// left and right are view numbers as the knob holds them, counted from 1; answer holds the same
// views counted from 0, and error is empty when the pair is valid.
struct ViewPairCase {
    const char* name;
    std::vector<std::string> views;
    int left, right;
    std::pair<int, int> answer;
    const char* error;
};

class ViewPair : public EffectBaseTest, public testing::WithParamInterface<ViewPairCase> {};

TEST_P(ViewPair, AreReadZeroBasedOrReported)
{
    const ViewPairCase& c = GetParam();
    // The views are set up before the node is added and the pair is read, because the valid range
    // depends on them.
    graph.setViews(c.views);
    add("FwHook");
    knob("viewPair").setValue(c.left, 0);
    knob("viewPair").setValue(c.right, 1);
    FwHook& node = hook();
    node.setOutputContext(graph.context(1, 1));
    // A pair that cannot be used is answered as {0, 0} with a message, so the numbers alone do not
    // show the failure.
    EXPECT_EQ(node.getViewPairParam("viewPair", 1), c.answer);
    EXPECT_EQ(node.errorText(), c.error);
}

// Covers too few views, both orders of a valid pair, and a right view of 3 where there are just
// two.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ViewPair,
    testing::Values(
        ViewPairCase{"OneView", {"main"}, 1, 2, {0, 0},
                     "There are insufficient views to define a stereo pair. Please set up views for stereo."},
        ViewPairCase{"TwoViews", {"left", "right"}, 1, 2, {0, 1}, ""},
        ViewPairCase{"Swapped", {"left", "right"}, 2, 1, {1, 0}, ""},
        ViewPairCase{"BeyondTheViews", {"left", "right"}, 1, 3, {0, 0}, "The views are undefined for the stereo pair."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EffectBaseTest, InputQueriesAnswerTheInputOrTheirDefaults)
{
    graph.setFormat(Format(1920, 1080, 2.0));
    add("FwHook");
    FwHook& node = hook();
    node.setOutputContext(graph.context(1, 1));
    // The context is set and the node validated before any query, as the answers describe the
    // input at that frame and view.
    node.validate(false);
    // Bounds name the last pixel, 1919 and 1079, while the format and the box below name the edge
    // after it, 1920 and 1080.
    EXPECT_EQ(node.getInputBounds(0), (ZkRectI{0, 0, 1919, 1079}));
    EXPECT_EQ(node.getInputFormat(0), (ZkRectI{0, 0, 1920, 1080}));
    EXPECT_EQ(node.getInputBBox(0), (ZkRectI{0, 0, 1920, 1080}));
    EXPECT_EQ(node.getPixelAspect(0), 2.0f);
    EXPECT_TRUE(node.testIsInputConnected(0));
    EXPECT_FALSE(node.testIsInputConnected(1));
    // The input carries colour (1) and depth (64), but neither disparity (48) nor the extra plane
    // (128).
    EXPECT_TRUE(node.getInputPlanesExist(0, 1));
    EXPECT_TRUE(node.getInputPlanesExist(0, 64));
    EXPECT_FALSE(node.getInputPlanesExist(0, 48));
    EXPECT_FALSE(node.getInputPlanesExist(0, 128));
    EXPECT_EQ(node.getUserInputNum("Source", false), 0); // two inputs share it: the lower
    EXPECT_EQ(node.getUserInputNum("Mask", false), 1);
    EXPECT_EQ(node.getUserInputNum("None", false), -1);
    EXPECT_TRUE(node.getDoesParentExist(""));
    EXPECT_TRUE(node.getDoesParentExist("FwR"));
    EXPECT_FALSE(node.getDoesParentExist("Fx"));
    EXPECT_EQ(node.getLabel(), "FwHook");
    EXPECT_EQ(node.getInputLabel(1), "Mask");
    EXPECT_NE(node.getInputHash(0, 1, 0).value(), ~std::uint64_t(0));

    using Zelkor::Support::ZYK::EffectBase;
    EXPECT_EQ(EffectBase::getComponentDescription(12), "motion vectors");
    EXPECT_EQ(EffectBase::getComponentDescription(48), "disparity");
    EXPECT_EQ(EffectBase::getComponentDescription(128), "");
}

// The host's camera at the origin looking down -z, in the coordinates of input 0's 64 x 48 format: the
// optical axis lands on the format's centre, and a point at normalised x 1 on its right edge.
TEST_F(EffectBaseTest, ACameraInputGivesProjectionsInTheImageInputsCoordinates)
{
    add("FwHook");
    graph.addNode("Camera", "Cam");
    graph.setInput("Node", 2, "Cam");
    Zelkor::Support::ZYK::CameraProjection camera, untouched;
    // A marker value: a failed fetch must leave the caller's camera as it was, so the 7 has to
    // survive.
    untouched.cameraMatrix(0, 0) = 7;
    Zelkor::Support::ZYK::CameraProjection missing = untouched;
    // Both flags start at the wrong answer, so the test also fails if the hook never runs.
    bool fetched = false, fetchedMissing = true;
    // The cameras are fetched inside the render and checked after it. Input 2 is the camera; input
    // 1 is not, and its fetch has to fail.
    FwHook::hook = [&](FwHook& node, int, int, int, int) {
        fetched = node.fetchCamera(camera, 0, 2, false);
        fetchedMissing = node.fetchCamera(missing, 0, 1, false);
    };
    ASSERT_TRUE(render({Chan_Red}, Box(0, 0, 2, 2)).ok);
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(fetchedMissing);
    EXPECT_EQ(missing.cameraMatrix(0, 0), 7.0);
    EXPECT_TRUE(camera.worldToCamera.isApprox(Zelkor::Matrix44d::Identity()));
    EXPECT_NEAR(camera.conditionedProjection.norm(), 1.0, 1e-12);
    // The factor from x / depth to normalised x, about 4.069. At depth 10, x = 10 / a is about
    // 2.458 and normalises to 1, which lands on 32 + 32 * 1 = 64.
    const double a = 2.0 * 50.0 / 24.576;
    const auto pixel = [&](double x, double y, double z) {
        // The projection gives homogeneous coordinates; dividing by the third makes them pixels.
        const Eigen::Vector3d p = camera.pixelProjection * Eigen::Vector4d(x, y, z, 1.0);
        return Eigen::Vector2d(p.x() / p.z(), p.y() / p.z());
    };
    EXPECT_TRUE(pixel(0, 0, -10).isApprox(Eigen::Vector2d(32, 24), 1e-6));
    EXPECT_NEAR(pixel(10 / a, 0, -10).x(), 64.0, 1e-4); // the host's matrices are single precision
    // Vertical positions are scaled by the width too: 10 * 0.75 / a normalises to 0.75, and 24 +
    // 32 * 0.75 = 48 is the top edge.
    EXPECT_NEAR(pixel(0, 10 * (48.0 / 64.0) / a, -10).y(), 48.0, 1e-4);
}

TEST_F(EffectBaseTest, ProgressAndMessagesReachTheHostAsTheyAre)
{
    add("FwHook");
    FwHook& node = hook();
    node.setProgress(0.25f);
    node.incrementProgress(0.5f);
    EXPECT_FLOAT_EQ(node.getProgress(), 0.75f);
    auto bar = node.getProgressBar();
    // Sets the node's progress back from 0.75, so the sum below starts at zero.
    bar->setProgress(0.0f);
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            // The step is a power of two, so the float sums are exact in whatever order the
            // threads add. One lost step would lower the result by about 0.00012, well beyond the
            // tolerance of the comparison.
            for (int i = 0; i < 1000; ++i)
                bar->incrementProgress(1.0f / 8192.0f);
        });
    // The threads use bar by reference, so all are joined before the result is read.
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_FLOAT_EQ(node.getProgress(), 8000.0f / 8192.0f); // no increment lost
    // The percent signs show that the text is passed on as it is and not taken for a format
    // string.
    node.sendErrorMessage("50%d of %s");
    EXPECT_EQ(node.errorText(), "50%d of %s");
}

} // namespace
} // namespace FrameworkTest
