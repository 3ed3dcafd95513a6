/*
 * Runs an executable node through executeFrames and checks the order of its calls, its failure
 * handling and its state. The fixture builds a two-node graph, and each test sets knobs on the
 * node, runs frames, then reads back the log and counters that the run left in that same node's
 * knobs.
 */
#include "Qv/Image/Graph.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"
#include "TestPlugins.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qv::Image;

namespace {

// "TestExecutable" on a "TestConstant" whose value is animated: 10 at frame 1 to 50 at frame 5.
class ExecutableTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Must come before addNode, which throws GraphError for a class that is not registered.
    QvTest::loadTestPlugins("QvTestServices");
    graph.setFormat(Format(8, 4, 1.0));
    graph.setFrameRange(1, 5);
    graph.addNode("TestConstant", "source");
    Knob* value = graph.node("source")->knob("value");
    value->setAnimated();
    value->setValueAt(10, 1);
    value->setValueAt(50, 5);
    exec = graph.addNode("TestExecutable", "exec");
    graph.setInput("exec", 0, "source");
  }
  Knob* knob(const char* name) { return exec->knob(name); }

  Graph graph;
  Op* exec = nullptr;
};

TEST_F(ExecutableTest, ProtocolRunsFramesInOrderOnTheNodesOwnKnobs) {
  // The list is unsorted and repeats 3, yet the log shows 1, 2, 3 once each, in both views: 3 x 2
  // = 6 executes.
  RenderResult result = graph.executeFrames("exec", {3, 1, 2, 3});
  ASSERT_TRUE(result.ok) << result.node << ": " << result.error;
  EXPECT_EQ(knob("log")->text(), "begin exec 1/1 exec 1/2 exec 2/1 exec 2/2 exec 3/1 exec 3/2 end");
  // Each execute saw the count the one before left, and the input at its own frame.
  EXPECT_EQ(knob("count")->value(), 6.0);
  EXPECT_EQ(knob("sampled")->keyCount(), 3);
  // A quarter of the way from frame 1 to 5: 10 + 40 / 4 = 20.
  EXPECT_DOUBLE_EQ(knob("sampled")->valueAt(2), 20.0);
  EXPECT_DOUBLE_EQ(knob("sampled")->valueAt(3), 30.0);
}

TEST_F(ExecutableTest, SkippedFramesAndChosenViewsAreLeftOut) {
  knob("skipOdd")->setValue(1);
  knob("leftOnly")->setValue(1);
  ASSERT_TRUE(graph.executeFrames("exec", {1, 2, 3, 4}).ok);
  EXPECT_EQ(knob("log")->text(), "begin skip 1/1 exec 2/1 skip 3/1 exec 4/1 end");
  // Only 2/1 and 4/1 executed; skipped frames leave the count alone.
  EXPECT_EQ(knob("count")->value(), 2.0);
}

TEST_F(ExecutableTest, FailureStopsTheFramesButEndsTheExecution) {
  knob("failAt")->setValue(2);
  RenderResult result = graph.executeFrames("exec", {1, 2, 3});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.node, "exec");
  EXPECT_EQ(result.error, "failed at frame 2");
  // The failing call is logged first, then view 2 and frame 3 are dropped.
  EXPECT_EQ(knob("log")->text(), "begin exec 1/1 exec 1/2 exec 2/1 end");
  EXPECT_FALSE(exec->hasError());  // the node itself is clean for the next run
  EXPECT_EQ(graph.executeFrames("source", {1}).error, "not an executable node");
  EXPECT_EQ(graph.executeFrames("nobody", {1}).error, "there is no node named nobody");
}

} // namespace
