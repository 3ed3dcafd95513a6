// The render road of a CPU node: rows served from channels computed once per hash and box, pass-through
// and blocked channels, failures reported once, interrupted computations forgotten.
#include "FrameworkTestSupport.h"

#include <Qv/Image/Knob.h>

#include <imaging/zkFunctors.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace Qv::Image;

namespace FrameworkTest {
namespace {

class RowEngine : public Script {
protected:
    void SetUp() override
    {
        Script::SetUp();
        loadTestPlugin();
        pluginFunction<void()>("zkTestResetCounters")();
    }
    int pluginProcessCalls() { return pluginFunction<int()>("zkTestProcessCalls")(); }
};

TEST_F(RowEngine, ComputesOnceForAllConcurrentRowsAndServesEveryKindOfChannel)
{
    add("ZkTestScale");
    const RenderResult result = render({Chan_Red, Chan_Green, Chan_Z});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(pluginProcessCalls(), 1);
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 64; x += 5) {
            EXPECT_FLOAT_EQ(plane.at(x, y, plane.chanNo(Chan_Red)), 2.0f * luminance(float(x), float(y), 0.5f)) << x << "," << y;
            EXPECT_EQ(plane.at(x, y, plane.chanNo(Chan_Green)), float(y)); // passed through
            EXPECT_EQ(plane.at(x, y, plane.chanNo(Chan_Z)), 0.0f);         // blocked
        }
}

TEST_F(RowEngine, RowsArrivingDuringASlowComputationWaitForIt)
{
    FwHook::hook = [](FwHook& node, int x, int y, int r, int t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto red = node.newChannelTex();
        Zelkor::Set(*red, Zelkor::ZkPixF{{3.0f}});
        node.setDstChannel(Chan_Red, std::move(red));
    };
    graph.addNode("FwHook", "Node");
    graph.setInput("Node", 0, "Ramp");
    ASSERT_TRUE(render({Chan_Red}).ok);
    EXPECT_EQ(FwHook::processCalls.load(), 1);
    for (int y = 0; y < 48; ++y)
        EXPECT_EQ(plane.at(63, y, 0), 3.0f);
}

TEST_F(RowEngine, ComputesOnlyTheRequestedBox)
{
    add("ZkTestScale");
    ASSERT_TRUE(render({Chan_Red}, Box(10, 20, 30, 25)).ok);
    EXPECT_EQ(pluginProcessCalls(), 1);
    EXPECT_FLOAT_EQ(plane.at(29, 24, 0), 2.0f * luminance(29, 24, 0.5f));
}

TEST_F(RowEngine, ANodeProducingNothingOnlyPassesInput0Through)
{
    add("ZkTestStored");
    ASSERT_TRUE(render({Chan_Red, Chan_Blue}).ok);
    EXPECT_EQ(plane.at(17, 3, 0), 17.0f);
    EXPECT_EQ(plane.at(17, 3, 1), 0.5f);
}

struct FailureCase {
    const char* name;
    int mode;
    const char* error; // "" for no error
};

class RowEngineFailure : public RowEngine, public testing::WithParamInterface<FailureCase> {};

// Whatever process throws is the node's error, reported once: later rows neither run process again nor
// report again; the channels it did not hand over read as zeros.
TEST_P(RowEngineFailure, IsReportedOnceAndNotRunAgainByLaterRows)
{
    const FailureCase& c = GetParam();
    Op* node = add("ZkTestScale");
    node->knob("mode")->setValue(c.mode);
    const RenderResult result = render({Chan_Red});
    EXPECT_EQ(pluginProcessCalls(), 1);
    if (*c.error) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.node, "Node");
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    } else {
        ASSERT_TRUE(result.ok) << result.error;
        for (int y = 0; y < 48; ++y)
            EXPECT_EQ(plane.at(40, y, 0), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RowEngineFailure,
                         testing::Values(FailureCase{"StdException", 1, "scale failed"},
                                         FailureCase{"NotAnException", 2, "unknown failure while computing"},
                                         FailureCase{"FrameworkException", 3, "the gain"},
                                         FailureCase{"NothingHandedOver", 5, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// An interrupted computation reports nothing and keeps no texture; the next render computes again.
TEST_F(RowEngine, AnAbortDuringProcessLeavesNoErrorAndNoTexture)
{
    FwHook::hook = [](FwHook& node, int, int, int, int) {
        node.setDstChannel(Chan_Red, node.newChannelTex());
        while (!node.isInterrupted())
            std::this_thread::yield();
    };
    graph.addNode("FwHook", "Node");
    graph.setInput("Node", 0, "Ramp");
    RenderOptions options;
    options.abortAfterMs = 100;
    const RenderResult aborted = render({Chan_Red}, {}, options);
    EXPECT_TRUE(aborted.cancelled);
    EXPECT_EQ(FwHook::errorAfter, "");
    EXPECT_EQ(FwHook::processCalls.load(), 1);
    EXPECT_FALSE(FwHook::heldRedAfter.load());

    FwHook::hook = nullptr;
    const RenderResult again = render({Chan_Red});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(FwHook::processCalls.load(), 2);
    EXPECT_FLOAT_EQ(plane.at(3, 4, 0), 2.0f * luminance(3, 4, 0.5f));
}

// Rows outside the texture a node handed over read as zeros; a too-large processing box is refused.
TEST_F(RowEngine, RowsOutsideTheHandedOverTextureAreZero)
{
    FwHook::hook = [](FwHook& node, int, int, int, int) {
        auto red = std::make_unique<ZkTextureF>();
        red->NewImage(8, 8, 16, 12);
        Zelkor::Set(*red, Zelkor::ZkPixF{{5.0f}});
        node.setDstChannel(Chan_Red, std::move(red));
    };
    graph.addNode("FwHook", "Node");
    graph.setInput("Node", 0, "Ramp");
    ASSERT_TRUE(render({Chan_Red}).ok);
    EXPECT_EQ(FwHook::processCalls.load(), 1); // the texture does not cover the box: not computed again
    EXPECT_EQ(plane.at(7, 9, 0), 0.0f);
    EXPECT_EQ(plane.at(8, 9, 0), 5.0f);
    EXPECT_EQ(plane.at(15, 11, 0), 5.0f);
    EXPECT_EQ(plane.at(16, 11, 0), 0.0f);
    EXPECT_EQ(plane.at(10, 12, 0), 0.0f);
}

TEST_F(RowEngine, AnOutsizeProcessingBoxIsTheNodesErrorAndMakesNoTexture)
{
    graph.setFormat(Format(70000, 4000, 1.0));
    FwHook::fullFrame = true;
    FwHook::hook = [](FwHook& node, int, int, int, int) { node.setDstChannel(Chan_Red, node.newChannelTex()); };
    graph.addNode("FwHook", "Node");
    graph.setInput("Node", 0, "Ramp");
    const RenderResult result = render({Chan_Red}, Box(0, 0, 4, 4));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Output image is too-large 70000 x 4000");
    EXPECT_FALSE(FwHook::heldRedAfter.load());
}

// Sample mode: each pixel is input 0 sampled where the node maps it, clamped to the requested box.
TEST_F(RowEngine, SampleModeMapsEveryPixelIntoInput0)
{
    FwHook::sampleMode = true;
    FwHook::sampleShift = 3.0f;
    graph.addNode("FwHook", "Node");
    graph.setInput("Node", 0, "Ramp");
    ASSERT_TRUE(render({Chan_Red, Chan_Green}).ok);
    EXPECT_EQ(FwHook::processCalls.load(), 0);
    for (int x = 0; x < 60; x += 7) {
        EXPECT_FLOAT_EQ(plane.at(x, 9, 0), float(x + 3)) << x;
        EXPECT_FLOAT_EQ(plane.at(x, 9, 1), 9.0f) << x;
    }
    // Mapped past the right edge: clamped to it (the last pixel's centre is half a pixel inside).
    EXPECT_LE(plane.at(63, 9, 0), 63.0f);
    EXPECT_GE(plane.at(63, 9, 0), 31.5f);
}

} // namespace
} // namespace FrameworkTest
