// Input splits per needed frame and view, labels, help and the hidden knobs.
#include "FrameworkTestSupport.h"

#include <Qv/Image/Knob.h>
#include <Qv/Image/OutputContext.h>
#include <Qv/Image/Viewer.h>
#include <Qv/Image/ViewerContext.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qv::Image;

namespace FrameworkTest {
namespace {

class PluginBase : public Script {
protected:
    FwHook& node(const OutputContext& context)
    {
        auto* hook = dynamic_cast<FwHook*>(graph.node("Node"));
        hook->setOutputContext(context);
        return *hook;
    }
};

// Frames {10, 11} and views {0, 1}: five splits per input, the node's own context first.
TEST_F(PluginBase, SplitsEachInputPerNeededFrameAndView)
{
    FwHook::frames = {10, 11};
    FwHook::views = {0, 1};
    add("FwHook");
    FwHook& hook = node(graph.context(3, 2));
    ASSERT_EQ(hook.split_input(0), 5);
    ASSERT_EQ(hook.split_input(2), 5);
    const std::pair<double, int> expected[] = {{3, 2}, {10, 1}, {10, 2}, {11, 1}, {11, 2}};
    for (int j = 0; j < 5; ++j) {
        OutputContext context;
        hook.inputContext(1, j, context);
        EXPECT_EQ(context.frame(), expected[j].first) << j;
        EXPECT_EQ(context.view(), expected[j].second) << j;
    }
    int hostInput = -1;
    ASSERT_TRUE(hook.getInputNum(hostInput, 0, 11, 0));
    EXPECT_EQ(hostInput, 3);
    ASSERT_TRUE(hook.getInputNum(hostInput, 0, 3, 1)); // the node's own frame and view
    EXPECT_EQ(hostInput, 0);
    ASSERT_TRUE(hook.getInputNum(hostInput, 0, 10, -1)); // the own view at frame 10
    EXPECT_EQ(hostInput, 2);
    EXPECT_FALSE(hook.getInputNum(hostInput, 0, 12, 0)); // neither needed nor own
    EXPECT_FALSE(hook.getInputNum(hostInput, 0, 10, 5));
    EXPECT_FALSE(hook.getInputNum(hostInput, 1, 11, 0)); // input 1 is not connected: no host input
}

TEST_F(PluginBase, WithoutNeedsAnInputIsItsOwnSplit)
{
    add("FwHook");
    FwHook& hook = node(graph.context(3, 2));
    EXPECT_EQ(hook.split_input(0), 1);
    int hostInput = -1;
    ASSERT_TRUE(hook.getInputNum(hostInput, 2, 99, 7));
    EXPECT_EQ(hostInput, 2);
}

TEST_F(PluginBase, AViewListHoldingMinusOneGivesHostView1)
{
    FwHook::views = {-1};
    add("FwHook");
    FwHook& hook = node(graph.context(3, 2));
    ASSERT_EQ(hook.split_input(0), 2);
    OutputContext context;
    hook.inputContext(0, 1, context);
    EXPECT_EQ(context.view(), 1);
    EXPECT_EQ(context.frame(), 3);
}

TEST_F(PluginBase, LabelsCountsHelpAndHiddenKnobs)
{
    Op* op = add("FwHook");
    auto& hook = dynamic_cast<FwHook&>(*op);
    EXPECT_EQ(hook.maximum_inputs(), 3);
    EXPECT_EQ(hook.minimum_inputs(), 1);
    char buffer[256];
    EXPECT_STREQ(hook.input_label(1, buffer), "Mask");
    EXPECT_STREQ(hook.input_label(5, buffer), "");
    EXPECT_STREQ(hook.node_help(), "FwHook\n\nA node the tests program.");
    EXPECT_STREQ(hook.node_help(), "FwHook\n\nA node the tests program.");
    EXPECT_STREQ(hook.displayName(), "FwHook");
    for (const char* name : {"interactKnob", "serializeKnob"}) {
        Knob* knob = op->knob(name);
        ASSERT_NE(knob, nullptr) << name;
        EXPECT_TRUE(knob->hasFlag(0x8000000000ULL)) << name;
        EXPECT_TRUE(knob->hasFlag(KNOB_HIDDEN)) << name;
    }
    EXPECT_STREQ(op->knob("interactKnob")->Class(), "InteractKnob");
    EXPECT_STREQ(op->knob("serializeKnob")->Class(), "SerializeKnob");
}

// The viewer's events reach the node through "interactKnob" only when the node asks for it.
TEST_F(PluginBase, ViewerEventsAreRoutedToTheNode)
{
    auto& hook = dynamic_cast<FwHook&>(*add("FwHook"));
    {
        Viewer viewer(hook);
        EXPECT_FALSE(viewer.draw());
        EXPECT_FALSE(viewer.event(PUSH, 3, 4, LeftButton));
    }
    EXPECT_EQ(hook.events, "");
    hook.effectHandles2D = true;
    hook.interactHandles2D = true;
    Viewer viewer(hook);
    ASSERT_TRUE(viewer.draw());
    EXPECT_TRUE(viewer.event(PUSH, 3, 4, LeftButton));
    EXPECT_TRUE(viewer.event(DRAG, 5, 4, LeftButton));
    EXPECT_TRUE(viewer.event(RELEASE, 5, 4, LeftButton));
    EXPECT_TRUE(viewer.event(MOVE, 6, 4));
    EXPECT_TRUE(viewer.event(KEY, 0, 0, 'A'));
    EXPECT_FALSE(viewer.event(KEYUP, 0, 0, 'A'));
    EXPECT_EQ(hook.events, "draw down move up move key keyup ");
    EXPECT_EQ(viewer.context().cursor(), 2); // the node's cursor
}

// In a 3-D viewer a press that selects an op reaches the node's selectionChange3D, when the node asks.
TEST_F(PluginBase, ThreeDSelectionReachesTheNodeThatAsks)
{
    auto& hook = dynamic_cast<FwHook&>(*add("FwHook"));
    Op* ramp = graph.node("Ramp");
    {
        Viewer viewer(hook);
        viewer.context().viewer_mode(1);
        viewer.draw();
        EXPECT_FALSE(viewer.select(ramp));
    }
    EXPECT_EQ(hook.events, "");
    hook.selectionHandler3D = true;
    Viewer viewer(hook);
    viewer.context().viewer_mode(1);
    viewer.draw();
    EXPECT_TRUE(viewer.select(ramp));
    EXPECT_FALSE(viewer.select(nullptr)); // the selection emptied
    EXPECT_FALSE(viewer.select(ramp, RELEASE)); // not a press
    EXPECT_TRUE(viewer.select(&hook));
    EXPECT_EQ(hook.events, "select Ramp select Node ");
}

TEST_F(PluginBase, ThreeDViewerEventsAreRoutedToTheNodeThatAsks)
{
    auto& hook = dynamic_cast<FwHook&>(*add("FwHook"));
    hook.interactHandles2D = true; // 2-D only: nothing in a 3-D viewer
    {
        Viewer viewer(hook);
        viewer.context().viewer_mode(1);
        EXPECT_FALSE(viewer.draw());
        EXPECT_FALSE(viewer.event(PUSH, 3, 4, LeftButton));
    }
    hook.interactHandles3D = true;
    Viewer viewer(hook);
    viewer.context().viewer_mode(1);
    ASSERT_TRUE(viewer.draw());
    EXPECT_TRUE(viewer.event(PUSH, 3, 4, LeftButton));
    EXPECT_TRUE(viewer.event(KEY, 0, 0, 'A'));
    EXPECT_EQ(hook.events, "down key ");
}

// Moving to a frame opens a new request pass, so the inputs' requests of the earlier frame are replaced.
TEST_F(PluginBase, GotoFrameOpensANewRequestPass)
{
    auto& hook = dynamic_cast<FwHook&>(*add("FwHook"));
    hook.setOutputContext(graph.context(1, 1));
    hook.validate(true);
    const int before = Op::current_request_pass;
    hook.gotoFrame(7, false);
    EXPECT_EQ(Op::current_request_pass, before + 1);
    EXPECT_EQ(hook.getFrame(), 7);
    auto* ramp = graph.node("Ramp")->iop();
    EXPECT_EQ(ramp->requestedBox(), ramp->info().box());
}

TEST_F(PluginBase, MetaDataKeepsTheHostsAnswerAndTheOpTreeStandsOnTheNode)
{
    auto& hook = dynamic_cast<FwHook&>(*add("FwHook"));
    hook.validate(true);
    const MetaData::Bundle& answer = hook.fetchMetaData();
    EXPECT_NE(&answer, &hook.metaData);
    EXPECT_EQ(answer, hook.metaData);
    EXPECT_EQ(answer, graph.node("Ramp")->iop()->fetchMetaData());
    // The answer is never the bundle a later fetch writes: threads asking at once read what they were
    // given while others fetch again.
    std::vector<std::thread> askers;
    std::atomic<int> different{0};
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const MetaData::Bundle& mine = hook.fetchMetaData("input/filename");
                different += mine != answer || mine.size() != answer.size();
            }
        });
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_EQ(different.load(), 0);
    ASSERT_NE(hook.opTree, nullptr);
    EXPECT_EQ(hook.opTree->root(), &hook);
    EXPECT_TRUE(hook.opTree->cook(graph.context(2, 1)));
}

} // namespace
} // namespace FrameworkTest
