#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobCurve.h"
#include "Qv/Image/Memory.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/Row.h"
#include "Qv/Image/Thread.h"
#include "TestPlugins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Qv::Image;

namespace {

class GraphTest : public ::testing::Test {
protected:
  void SetUp() override {
    QvTest::loadTestPlugins();
    graph.setFormat(Format(32, 16, 1.0));
    graph.setFrameRange(1, 10);
  }

  // Renders channels of a node over the whole format.
  RenderResult renderAll(const std::string& node, double frame, int view, const ChannelSet& channels,
                         ImagePlane& plane, const RenderOptions& options = {}) {
    plane = ImagePlane(graph.format().box(), false, channels);
    return graph.render(node, graph.context(frame, view), plane, options);
  }

  Graph graph;
};

TEST_F(GraphTest, RegisteredClassesAreCreatedThroughTheirDescriptions) {
  for (const char* name : {"TestPlanar", "TestConstant", "TestShared", "TestSplit", "TestFail", "Black", "Camera"}) {
    const Op::Description* d = Op::Description::find(name);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_STREQ(d->name, name);
    EXPECT_TRUE(std::string(d->compiled).ends_with(QV_IMAGE_INTERFACE_VERSION)) << name;
  }
  EXPECT_TRUE(std::string(Op::Description::find("TestPlanar")->plugin).ends_with("QvTestPlanar.so"));
  EXPECT_STREQ(Op::Description::find("Black")->plugin, "");
  Op* op = graph.addNode("TestPlanar", "p");
  EXPECT_STREQ(op->Class(), "TestPlanar");
  EXPECT_EQ(op->node_name(), "p");
  EXPECT_NE(op->knob("value"), nullptr);
  EXPECT_EQ(op->knob("nothing"), nullptr);
  EXPECT_THROW(graph.addNode("NoSuchClass", "q"), GraphError);
  EXPECT_THROW(graph.addNode("TestPlanar", "p"), GraphError);
}

// Each node renders its inputs from within its own render: a node with a longer chain of inputs
// than the host renders is refused before anything renders, naming the depth and the limit, and one
// at the limit renders (alpha passes down the whole chain, red and green come from the top).
TEST_F(GraphTest, ChainsLongerThanTheLimitAreRefusedBeforeRendering) {
  const int limit = Graph::kMaxInputDepth;
  graph.addNode("TestPlanar", "n0");
  for (int i = 1; i <= limit + 1; ++i) {
    graph.addNode("TestPlanar", "n" + std::to_string(i));
    graph.setInput("n" + std::to_string(i), 0, "n" + std::to_string(i - 1));
  }
  ImagePlane plane;
  EXPECT_TRUE(renderAll("n" + std::to_string(limit), 1, 1, ChannelSet(Chan_Red) + Chan_Alpha, plane).ok);
  const RenderResult deep = renderAll("n" + std::to_string(limit + 1), 1, 1, Chan_Alpha, plane);
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.node, "n" + std::to_string(limit + 1));
  EXPECT_EQ(deep.error, "the node has a chain of " + std::to_string(limit + 1) +
                            " nodes above it; the host renders chains of at most " + std::to_string(limit) + " nodes");
  EXPECT_FALSE(graph.validate("n" + std::to_string(limit + 1), graph.context(1, 1)).ok);
}

TEST_F(GraphTest, ViewsAreOneBasedAndViewcountIsViewsPlusOne) {
  graph.setViews({"left", "right", "centre"});
  EXPECT_EQ(graph.context(1, 1).viewcount(), 4);
  EXPECT_EQ(graph.viewNumber("centre"), 3);
  EXPECT_EQ(graph.viewNumber("top"), 0);
  graph.addNode("TestPlanar", "p");
  graph.node("p")->knob("value")->setValue(5.0);
  for (int view = 1; view <= 3; ++view) {
    ImagePlane plane;
    ASSERT_TRUE(renderAll("p", 4, view, Chan_Red, plane).ok);
    EXPECT_FLOAT_EQ(plane.at(3, 2, 0), 5.0f + 1000.0f * view + 4.0f) << "view " << view;
  }
  // Nodes see it in their own context (the test constant's alpha is its view count).
  graph.addNode("TestConstant", "c");
  graph.addNode("TestSplit", "s");
  graph.setInput("s", 0, "c");
  ImagePlane alpha;
  ASSERT_TRUE(renderAll("s", 1, 2, Chan_Alpha, alpha).ok);
  EXPECT_FLOAT_EQ(alpha.at(0, 0, 0), 4.0f);
  ImagePlane plane;
  const RenderResult bad = renderAll("p", 4, 4, Chan_Red, plane);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "view 4 is not a view of the script");
  EXPECT_THROW(graph.setViews({"left", "left"}), GraphError);
  EXPECT_THROW(graph.setViews({}), GraphError);
}

TEST_F(GraphTest, RenderCopiesSeeKnobValuesAtTheirFrameAndView) {
  Knob* value = graph.addNode("TestPlanar", "p")->knob("value");
  value->setAnimated();
  value->setInterpolation(KnobInterpolation::Linear);
  value->setValueAt(0.0, 1.0);
  value->setValueAt(90.0, 10.0);
  value->splitView(2);
  value->setValueAt(500.0, 1.0, 0, 2);
  value->setValueAt(500.0, 10.0, 0, 2);
  value->setValueAt(590.0, 10.0, 0, 2);
  ImagePlane plane;
  ASSERT_TRUE(renderAll("p", 4, 1, Chan_Red, plane).ok);
  EXPECT_FLOAT_EQ(plane.at(0, 0, 0), 30.0f + 1000.0f + 4.0f);
  ASSERT_TRUE(renderAll("p", 4, 2, Chan_Red, plane).ok);
  EXPECT_FLOAT_EQ(plane.at(0, 0, 0), 530.0f + 2000.0f + 4.0f);
  // A split input reads the node at its own frame and view: (4.5, left) and (5.5, right).
  graph.addNode("TestSplit", "s");
  graph.setInput("s", 0, "p");
  ASSERT_TRUE(renderAll("s", 4.5, 1, {Chan_Red, Chan_Green}, plane).ok);
  EXPECT_FLOAT_EQ(plane.at(0, 0, 0), 35.0f + 1000.0f + 4.5f);
  EXPECT_FLOAT_EQ(plane.at(0, 0, 1), 545.0f + 2000.0f + 5.5f);
}

TEST_F(GraphTest, SplitInputsSeeTheirOwnContexts) {
  graph.addNode("TestPlanar", "p");
  Op* split = graph.addNode("TestSplit", "s");
  graph.setInput("s", 0, "p");
  EXPECT_EQ(split->split_input(0), 2);
  EXPECT_EQ(split->inputNumber(0, 1), 1);
  EXPECT_EQ(split->inputNumber(0, 2), -1);
  EXPECT_EQ(split->inputNumber(1, 0), -1);
  ImagePlane plane;
  ASSERT_TRUE(renderAll("s", 3, 1, {Chan_Red, Chan_Green}, plane).ok);
  EXPECT_FLOAT_EQ(plane.at(0, 0, 0), 1.0f + 1000.0f * 1 + 3.0f);  // own frame and view
  EXPECT_FLOAT_EQ(plane.at(0, 0, 1), 1.0f + 1000.0f * 2 + 4.0f);  // next frame, other view
  ASSERT_TRUE(renderAll("s", 7, 2, {Chan_Red, Chan_Green}, plane).ok);
  EXPECT_FLOAT_EQ(plane.at(5, 5, 0), 1.0f + 2000.0f + 7.0f);
  EXPECT_FLOAT_EQ(plane.at(5, 5, 1), 1.0f + 1000.0f + 8.0f);
}

TEST_F(GraphTest, FirstOpSeesItsSplitInputsAtTheirContextsOnlyWithRenderInputs) {
  graph.addNode("TestPlanar", "p");
  Op* split = graph.addNode("TestSplit", "s");
  graph.setInput("s", 0, "p");
  Op* source = graph.node("p");
  // Outside a render split 0 (the op's own context) is the source's first op, split 1 an op of the
  // source made for its context.
  EXPECT_EQ(split->input(0), source);
  Op* outside = split->input(1);
  ASSERT_NE(outside, nullptr);
  EXPECT_NE(outside, source);
  int views[2] = {0, 0};
  double frames[2] = {0.0, 0.0};
  split->withRenderInputs([&] {
    for (int i : {0, 1}) {
      ASSERT_NE(split->input(i), nullptr);
      EXPECT_NE(split->input(i), source);
      EXPECT_NE(split->input(i), outside);
      views[i] = split->input(i)->outputContext().view();
      frames[i] = split->input(i)->outputContext().frame();
    }
    split->error("kept");
  });
  EXPECT_EQ(views[0], 1);
  EXPECT_EQ(views[1], 2);
  EXPECT_EQ(frames[1], frames[0] + 1.0);
  // Afterwards the first op is as before, with the error work left.
  EXPECT_EQ(split->input(0), source);
  EXPECT_EQ(split->input(1), outside);
  EXPECT_EQ(split->errorText(), "kept");
}

TEST_F(GraphTest, AFirstOpReadsItsInputAtOtherContextsOutsideARender) {
  Op* planar = graph.addNode("TestPlanar", "p");
  Op* split = graph.addNode("TestSplit", "s");
  graph.setInput("s", 0, "p");
  // At its own frame and view it sees the input's first op; at the next frame in the other view, an op
  // of the input made for that context (it used to be the first op too: another view read as this one).
  EXPECT_EQ(split->input(0, 0), planar);
  Op* other = split->input(0, 1);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, planar);
  EXPECT_EQ(other->outputContext().view(), 2);
  EXPECT_EQ(other->outputContext().frame(), 2.0);
  EXPECT_EQ(split->input(0, 1), other);
  // A knob change makes it again with the new values.
  planar->knob("value")->setValue(7.0);
  Op* changed = split->input(0, 1);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->knob("value")->value(), 7.0);
  EXPECT_EQ(changed->outputContext().view(), 2);
  ImagePlane plane;
  ASSERT_TRUE(renderAll("s", 1, 1, {Chan_Red, Chan_Green}, plane).ok);
}

TEST_F(GraphTest, UnconnectedInputIsABlackNode) {
  Op* split = graph.addNode("TestSplit", "s");
  Op* in = split->input(0);
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(in->Class(), "Black");
  ImagePlane plane;
  ASSERT_TRUE(renderAll("s", 1, 1, {Chan_Red, Chan_Blue}, plane).ok);
  EXPECT_EQ(plane.at(4, 4, 0), 0.0f);
  EXPECT_EQ(plane.at(4, 4, 1), 0.0f);
}

TEST_F(GraphTest, ChannelsTheNodeDoesNotChangePassThroughFromInputZero) {
  graph.addNode("TestConstant", "c")->knob("value")->setValue(0.25);
  graph.addNode("TestPlanar", "p");
  graph.setInput("p", 0, "c");
  const ChannelSet all{Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha, Chan_DisparityL_X, Chan_DisparityR_Y};
  ImagePlane plane;
  ASSERT_TRUE(renderAll("p", 2, 2, all, plane).ok);
  EXPECT_FLOAT_EQ(plane.at(9, 3, plane.chanNo(Chan_Red)), 1.0f + 2000.0f + 2.0f);  // changed
  EXPECT_FLOAT_EQ(plane.at(9, 3, plane.chanNo(Chan_Green)), 9.5f);                 // changed
  EXPECT_FLOAT_EQ(plane.at(9, 3, plane.chanNo(Chan_Blue)), 2.25f);                 // passed
  EXPECT_FLOAT_EQ(plane.at(9, 3, plane.chanNo(Chan_Alpha)), 3.0f);  // the view count of a two-view script
  EXPECT_FLOAT_EQ(plane.at(9, 3, plane.chanNo(Chan_DisparityL_X)), 10.25f);
  EXPECT_FLOAT_EQ(plane.at(9, 3, plane.chanNo(Chan_DisparityR_Y)), 13.25f);
}

TEST_F(GraphTest, RowsArePulledOutsideARenderAndClippedToTheRowAndBox) {
  graph.addNode("TestConstant", "c")->knob("value")->setValue(0.5);
  Iop* c = graph.node("c")->iop();
  Row row(28, 36);
  c->get(3, -100, 100, {Chan_Red, Chan_Z}, row);  // wider than the row: only the row's span is written
  EXPECT_FLOAT_EQ(row[Chan_Red][28], 0.5f);
  EXPECT_FLOAT_EQ(row[Chan_Red][31], 0.5f);
  EXPECT_EQ(row[Chan_Red][32], 0.0f);  // right of the 32-pixel box
  EXPECT_EQ(row[Chan_Z][30], 0.0f);    // a channel the node does not have
  c->get(16, 28, 36, Chan_Red, row);   // above the box
  EXPECT_EQ(row[Chan_Red][30], 0.0f);
}

TEST_F(GraphTest, AKnobChangeRecomputesWhatFirstOpsFetchedOutsideARender) {
  graph.addNode("TestConstant", "c")->knob("value")->setValue(0.5);
  graph.addNode("TestShared", "s");
  graph.setInput("s", 0, "c");
  Iop* s = graph.node("s")->iop();
  ImagePlane plane(graph.format().box(), false, Chan_Red);
  s->fetchPlane(plane);
  EXPECT_FLOAT_EQ(plane.at(3, 3, 0), 1.5f);
  graph.node("c")->knob("value")->setValue(2.0);  // upstream of s
  ImagePlane again(graph.format().box(), false, Chan_Red);
  s->fetchPlane(again);
  EXPECT_FLOAT_EQ(again.at(3, 3, 0), 3.0f);
}

TEST_F(GraphTest, ConcurrentRowsComputeASharedPlaneOnce) {
  Thread::setNumCPUs(4);
  graph.setFormat(Format(64, 256, 1.0));
  graph.addNode("TestPlanar", "p");
  graph.addNode("TestShared", "s");
  graph.setInput("s", 0, "p");
  const int before = QvTest::counter("QvTestPlanar", "qvTestPlanarRenders");
  ImagePlane plane;
  const RenderResult result = renderAll("s", 1, 1, {Chan_Red, Chan_Green}, plane);
  ASSERT_TRUE(result.ok) << result.node << ": " << result.error;
  EXPECT_EQ(QvTest::counter("QvTestPlanar", "qvTestPlanarRenders") - before, 1);
  EXPECT_GE(QvTest::counter("QvTestNodes", "qvTestMaxConcurrentRows"), 2);
  EXPECT_FLOAT_EQ(plane.at(10, 200, 0), 1.0f + 1000.0f + 1.0f + 1.0f);
  EXPECT_FLOAT_EQ(plane.at(10, 200, 1), 10.5f);  // green passes through from the planar node
  Thread::setNumCPUs(0);
}

TEST_F(GraphTest, RowsWaitingForAPlanarRenderJoinItsParallelWork) {
  Thread::setNumCPUs(4);
  graph.setFormat(Format(64, 256, 1.0));
  graph.addNode("TestPlanar", "p")->knob("parallel")->setValue(1);
  const int before = QvTest::counter("QvTestPlanar", "qvTestPlanarRenders");
  ImagePlane plane;
  // Red alone is not the node's plane: its rows are fetched in parallel, all waiting for the one render.
  const RenderResult result = renderAll("p", 1, 1, Chan_Red, plane);
  ASSERT_TRUE(result.ok) << result.node << ": " << result.error;
  EXPECT_EQ(QvTest::counter("QvTestPlanar", "qvTestPlanarRenders") - before, 1);
  EXPECT_GE(QvTest::counter("QvTestPlanar", "qvTestPlanarRenderThreads"), 2);
  EXPECT_FLOAT_EQ(plane.at(10, 200, 0), 1.0f + 1000.0f + 1.0f);
  Thread::setNumCPUs(0);
}

// A planar node rendered from inside another planar node's render (which fetches its whole plane) gets the help
// of the threads waiting for the outer render.
TEST_F(GraphTest, APlanarRenderInsideAnotherGetsTheWaitingThreads) {
  Thread::setNumCPUs(4);
  graph.setFormat(Format(64, 256, 1.0));
  graph.addNode("TestPlanar", "inner")->knob("parallel")->setValue(1);
  graph.addNode("TestPlanar", "outer")->knob("fetch_input")->setValue(1);
  graph.setInput("outer", 0, "inner");
  const int before = QvTest::counter("QvTestPlanar", "qvTestPlanarRenders");
  ImagePlane plane;
  const RenderResult result = renderAll("outer", 1, 1, Chan_Red, plane);
  ASSERT_TRUE(result.ok) << result.node << ": " << result.error;
  EXPECT_EQ(QvTest::counter("QvTestPlanar", "qvTestPlanarRenders") - before, 2);
  EXPECT_GE(QvTest::counter("QvTestPlanar", "qvTestPlanarRenderThreads"), 2);
  Thread::setNumCPUs(0);
}

TEST_F(GraphTest, ConcurrentFetchesOfARowNodeComputeEachRowOnce) {
  Thread::setNumCPUs(4);
  graph.setFormat(Format(64, 256, 1.0));
  graph.addNode("TestConstant", "c")->knob("value")->setValue(2.0);
  graph.addNode("TestShared", "s");
  graph.setInput("s", 0, "c");
  const int before = QvTest::counter("QvTestNodes", "qvTestConstantRows");
  ImagePlane plane;
  const RenderResult result = renderAll("s", 1, 1, Chan_Red, plane);
  ASSERT_TRUE(result.ok) << result.node << ": " << result.error;
  // Every one of the 256 rows of s fetches the whole red plane of c; c renders each row once.
  EXPECT_EQ(QvTest::counter("QvTestNodes", "qvTestConstantRows") - before, 256);
  EXPECT_FLOAT_EQ(plane.at(10, 200, 0), 3.0f);
  Thread::setNumCPUs(0);
}

TEST_F(GraphTest, StripedPlanarNodeRendersEachStripeOnceIntoTheWholePlane) {
  graph.addNode("TestPlanar", "p")->knob("stripe_height")->setValue(5);
  const int before = QvTest::counter("QvTestPlanar", "qvTestPlanarRenders");
  ImagePlane plane;
  ASSERT_TRUE(renderAll("p", 2, 1, {Chan_Red, Chan_Green}, plane).ok);
  EXPECT_EQ(QvTest::counter("QvTestPlanar", "qvTestPlanarRenders") - before, 4);  // rows 0-4, 5-9, 10-14, 15
  for (int y : {0, 4, 5, 15}) {
    EXPECT_FLOAT_EQ(plane.at(31, y, 0), 1.0f + 1000.0f + 2.0f) << y;
    EXPECT_FLOAT_EQ(plane.at(31, y, 1), 31.5f) << y;
  }
}

// Fills the host's pool with freed blocks of the given size holding a pattern, so that the next planes of
// that size are made over memory that holds it.
void FillPoolWithPattern(std::size_t floats, float pattern) {
  std::vector<float*> blocks;
  for (int i = 0; i < 4; ++i) {
    auto* block = static_cast<float*>(Memory::allocate_void(floats * sizeof(float)));
    std::fill_n(block, floats, pattern);
    blocks.push_back(block);
  }
  for (float* block : blocks) Memory::deallocate_void(block, floats * sizeof(float));
}

struct PartialRenderCase {
  const char* name;
  bool writesEveryPixel;
  int failure;  // the test node's "failure": 0 throws, 1 sets an error, 2 is cancelled and leaves early
};

class PartialRenderTest : public GraphTest, public ::testing::WithParamInterface<PartialRenderCase> {};

// A planar render that stops part-way, over memory that held other values: the plane handed out holds the
// node's values or zeros, never what the memory held; rows the node never reached are zero. A node that
// writes every pixel gets its plane uncleared, so this holds only because the host clears it afterwards.
TEST_P(PartialRenderTest, LeavesZerosWhereTheNodeWroteNothing) {
  const PartialRenderCase& c = GetParam();
  graph.setFormat(Format(512, 512, 1.0));  // planes of two megabytes: the host pools them
  Op* node = graph.addNode("TestPlanar", "p");
  node->knob("writes_every_pixel")->setValue(c.writesEveryPixel);
  node->knob("fail_after_rows")->setValue(200);
  node->knob("failure")->setValue(c.failure);
  RenderOptions options;
  options.progress = [&](const std::string&, double, const std::string&) { graph.cancel(); };
  const float kPattern = 777.0f;
  FillPoolWithPattern(std::size_t(512) * 512 * 2, kPattern);
  ImagePlane plane;
  const RenderResult result = renderAll("p", 1, 1, {Chan_Red, Chan_Green}, plane, options);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.cancelled, c.failure == 2) << result.error;
  ASSERT_NE(plane.readable(), nullptr);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const float red = plane.at(x, y, 0), green = plane.at(x, y, 1);
      if (y >= 200 || red != 1002.0f || green != float(x) + 0.5f) {
        ASSERT_EQ(red, 0.0f) << x << ", " << y;
        ASSERT_EQ(green, 0.0f) << x << ", " << y;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, PartialRenderTest,
                         ::testing::Values(PartialRenderCase{"Throws", false, 0},
                                           PartialRenderCase{"ThrowsWritingEveryPixel", true, 0},
                                           PartialRenderCase{"SetsAnError", false, 1},
                                           PartialRenderCase{"SetsAnErrorWritingEveryPixel", true, 1},
                                           PartialRenderCase{"IsCancelled", false, 2},
                                           PartialRenderCase{"IsCancelledWritingEveryPixel", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A node that writes every pixel renders the same pixels, whole or in stripes, over reused memory.
TEST_F(GraphTest, PlanarNodeThatWritesEveryPixelRendersTheSamePixels) {
  graph.setFormat(Format(512, 512, 1.0));
  for (int stripeHeight : {0, 100}) {
    SCOPED_TRACE(stripeHeight);
    Op* node = graph.addNode("TestPlanar", "p" + std::to_string(stripeHeight));
    node->knob("writes_every_pixel")->setValue(1);
    node->knob("stripe_height")->setValue(stripeHeight);
    FillPoolWithPattern(std::size_t(512) * 512 * 2, 777.0f);
    ImagePlane plane;
    ASSERT_TRUE(renderAll("p" + std::to_string(stripeHeight), 1, 1, {Chan_Red, Chan_Green}, plane).ok);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) {
        ASSERT_EQ(plane.at(x, y, 0), 1002.0f) << x << ", " << y;
        ASSERT_EQ(plane.at(x, y, 1), float(x) + 0.5f) << x << ", " << y;
      }
  }
}

TEST_F(GraphTest, FetchedPlanesShareTheirBufferUntilWritten) {
  graph.addNode("TestPlanar", "p");
  ImagePlane plane;
  // Exactly the node's plane over its box: handed out without a copy.
  ASSERT_TRUE(renderAll("p", 1, 1, {Chan_Red, Chan_Green}, plane).ok);
  EXPECT_FLOAT_EQ(plane.at(4, 4, 1), 4.5f);
  ASSERT_NE(plane.memory(), nullptr);
  {
    Zelkor::Device::MemoryHandlePtr handle = plane.memory()->getBuffer();
    EXPECT_EQ(handle->memory().ptr, plane.readable());
    EXPECT_EQ(handle->memory().size, plane.sampleCount() * sizeof(float));
    const float* before = plane.readable();
    plane.makeWritable();  // the handle holds a reference: writing gets a copy
    EXPECT_NE(plane.readable(), before);
    EXPECT_FLOAT_EQ(static_cast<const float*>(handle->memory().ptr)[0], plane.at(0, 0, 0));
  }
}

struct FailureCase {
  const char* name;
  int mode;
  const char* error;
};

class GraphFailureTest : public GraphTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GraphFailureTest, ANodeErrorFailsTheRenderWithItsPlainText) {
  graph.addNode("TestConstant", "c");
  graph.addNode("TestFail", "f")->knob("mode")->setValue(GetParam().mode);
  graph.setInput("f", 0, "c");
  graph.addNode("TestShared", "s");
  graph.setInput("s", 0, "f");
  // Rendered itself, and through a node whose rows fetch the failing node's whole plane.
  for (const char* rendered : {"f", "s"}) {
    ImagePlane plane;
    const RenderResult result = renderAll(rendered, 1, 1, Chan_Red, plane);
    EXPECT_FALSE(result.ok) << rendered;
    EXPECT_FALSE(result.cancelled) << rendered;
    EXPECT_EQ(result.node, "f") << rendered;
    EXPECT_EQ(result.error, GetParam().error) << rendered;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, GraphFailureTest,
                         ::testing::Values(FailureCase{"ErrorInValidation", 1, "validation refused: 100% of %s %d"},
                                           FailureCase{"ErrorFromARow", 2, "row 7 failed"},
                                           FailureCase{"ThrowFromRows", 3, "engine threw"},
                                           FailureCase{"ThrowFromValidation", 4, "validation threw"},
                                           FailureCase{"ThrowFromInputContext", 6, "inputContext threw"},
                                           FailureCase{"ThrowNonExceptionFromRows", 7,
                                                       "unknown failure while rendering a row"},
                                           FailureCase{"InputAtAFrameThatIsNotANumber", 9,
                                                       "input 0 asks for a frame that is not a number"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphTest, ANodeAskingForItsOwnOutputWhileRenderingFailsInsteadOfWaitingForItself) {
  graph.addNode("TestPlanar", "p")->knob("fetch_self")->setValue(1);
  ImagePlane plane;
  const RenderResult result = renderAll("p", 1, 1, Chan_Red, plane);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.node, "p");
  EXPECT_EQ(result.error, "the node asked for its own output while rendering it");
}

TEST_F(GraphTest, ProgressReachesTheRenderClampedAndAsPlainText) {
  graph.addNode("TestConstant", "c");
  graph.addNode("TestFail", "f")->knob("mode")->setValue(8);
  graph.setInput("f", 0, "c");
  struct Report {
    std::string node;
    double fraction;
    std::string message;
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> reports;
  RenderOptions options;
  options.progress = [&](const std::string& node, double fraction, const std::string& message) {
    reports.push_back({node, fraction, message});
    throw std::runtime_error("a progress display that fails");
  };
  ImagePlane plane;
  const RenderResult result = renderAll("f", 1, 1, Chan_Red, plane, options);
  EXPECT_TRUE(result.ok) << result.node << ": " << result.error;  // a failing display never stops a render
  const std::vector<Report> expected{{"f", 0.5, ""}, {"f", 1.0, ""}, {"f", 0.0, ""}, {"f", -1.0, "50% of %s"}, {"f", 1.0, ""}};
  EXPECT_EQ(reports, expected);
}

TEST_F(GraphTest, RenderThatIsCancelledReportsItAndStops) {
  graph.setFormat(Format(16, 200, 1.0));
  graph.addNode("TestConstant", "c");
  graph.addNode("TestFail", "f");
  graph.setInput("f", 0, "c");
  struct Case {
    const char* name;
    RenderOptions options;
  };
  RenderOptions afterRows;
  afterRows.abortAfterRows = 10;
  RenderOptions atOnce;
  atOnce.abortAfterMs = 0;
  for (const Case& c : {Case{"after 10 rows", afterRows}, Case{"after 0 ms", atOnce}}) {
    ImagePlane plane;
    const RenderResult result = renderAll("f", 1, 1, Chan_Red, plane, c.options);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_TRUE(result.cancelled) << c.name;
    EXPECT_EQ(result.error, "the render was cancelled") << c.name;
  }
  ImagePlane plane;
  EXPECT_TRUE(renderAll("f", 1, 1, Chan_Red, plane).ok);
}

TEST_F(GraphTest, RenderWithoutMemoryFailsWithAClearError) {
  graph.setFormat(Format(512, 512, 1.0));
  graph.addNode("TestPlanar", "p");
  graph.addNode("TestConstant", "c");
  struct Case {
    const char* node;
    Box box;  // of the plane asked for
  };
  // The planar node renders its whole box for a small plane; the row node computes the plane asked for.
  for (const Case& c : {Case{"p", Box(0, 0, 4, 4)}, Case{"c", Box(0, 0, 512, 512)}}) {
    ImagePlane plane(c.box, false, Chan_Red);
    Memory::setLimit(Memory::usage() + 64 * 1024);
    const RenderResult result = graph.render(c.node, graph.context(1, 1), plane);
    Memory::setLimit(0);
    EXPECT_FALSE(result.ok) << c.node;
    EXPECT_EQ(result.node, c.node);
    EXPECT_EQ(result.error, "not enough memory for a 512 x 512 image") << c.node;
  }
}

TEST_F(GraphTest, CancelFromAnotherThreadReachesTheNodes) {
  graph.addNode("TestConstant", "c");
  graph.addNode("TestFail", "f")->knob("mode")->setValue(5);
  graph.setInput("f", 0, "c");
  const int waitingBefore = QvTest::counter("QvTestNodes", "qvTestWaitingRows");
  RenderResult result;
  std::thread render([&] {
    ImagePlane plane;
    result = renderAll("f", 1, 1, Chan_Red, plane);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (QvTest::counter("QvTestNodes", "qvTestWaitingRows") == waitingBefore && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  graph.cancel();
  render.join();
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(QvTest::counter("QvTestNodes", "qvTestSawAbort"), 1);
}

TEST_F(GraphTest, GraphRefusesCyclesAndBadConnections) {
  graph.addNode("TestPlanar", "a");
  graph.addNode("TestPlanar", "b");
  graph.addNode("TestPlanar", "c");
  graph.setInput("b", 0, "a");
  graph.setInput("c", 0, "b");
  EXPECT_THROW(graph.setInput("a", 0, "c"), GraphError);
  EXPECT_THROW(graph.setInput("a", 0, "a"), GraphError);
  EXPECT_THROW(graph.setInput("a", 1, "b"), GraphError);
  EXPECT_THROW(graph.setInput("a", -1, "b"), GraphError);
  EXPECT_THROW(graph.setInput("a", 0, "nobody"), GraphError);
  EXPECT_EQ(graph.inputName("c", 0), "b");
  graph.setInput("c", 0, "");
  EXPECT_EQ(graph.inputName("c", 0), "");
}

TEST_F(GraphTest, ExecuteRefusesANodeThatIsNotExecutable) {
  graph.addNode("TestPlanar", "p");
  const RenderResult result = graph.execute("p", graph.context(1, 1));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "not an executable node");
  EXPECT_TRUE(graph.executableNodes().empty());
}

} // namespace
