// The viewer's draw passes, handle rebuilds and 3-D selections, on the "TestScene" node. No OpenGL
// context is current here; the node draws nothing with "drawLine" off.

#include "Qv/Image/Graph.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/Viewer.h"
#include "Qv/Image/ViewerContext.h"
#include "TestPlugins.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qv::Image;

namespace {

class ViewerTest : public ::testing::Test {
protected:
  void SetUp() override {
    QvTest::loadTestPlugins("QvTestScene");
    graph.setFormat(Format(16, 8, 1.0));
    graph.setFrameRange(1, 5);
    graph.addNode("TestConstant", "source");
    scene = graph.addNode("TestScene", "scene");
    graph.setInput("scene", 0, "source");
    setUIContext(graph.context(1, 1));
  }
  std::string log() const { return scene->knob("log")->text(); }
  void clearLog() const { scene->knob("log")->setText(""); }

  Graph graph;
  Op* scene = nullptr;
};

TEST_F(ViewerTest, AskedForHandlesTheNodeIsDrawnAgainBeforeTheNextEvent) {
  Viewer viewer(*scene);
  ASSERT_TRUE(viewer.draw());
  EXPECT_EQ(log(), "build 2d draw");
  // The first press asks for the handles again: the second press reaches the handle of a new pass.
  EXPECT_TRUE(viewer.event(PUSH, 3, 3, LeftButton));
  EXPECT_TRUE(viewer.event(PUSH, 3, 3, LeftButton));
  EXPECT_EQ(log(), "build 2d draw pressA build 2d draw pressB");
  // Without a request the handles of the last pass stay.
  clearLog();
  EXPECT_TRUE(viewer.event(PUSH, 3, 3, LeftButton));
  EXPECT_EQ(log(), "build 2d draw pressB");
}

TEST_F(ViewerTest, AsapUpdateAsksTheViewerForTheImage) {
  Viewer viewer(*scene);
  viewer.draw();
  EXPECT_FALSE(viewer.context().takeImageRequest());
  const int before = redrawRequests();
  EXPECT_TRUE(viewer.event(MOVE, 1, 1));
  EXPECT_EQ(redrawRequests(), before + 1);
  EXPECT_TRUE(viewer.context().takeImageRequest());
  EXPECT_FALSE(viewer.context().takeImageRequest());
}

TEST_F(ViewerTest, ANodeThatNeedsItsTreeCookedIsValidatedAtTheViewersContextFirst) {
  setUIContext(graph.context(3, 2));
  Viewer viewer(*scene);
  viewer.draw();
  EXPECT_EQ(log(), "build 2d draw");
  clearLog();
  scene->knob("cook")->setValue(1);
  clearLog();
  ASSERT_TRUE(viewer.draw());
  EXPECT_EQ(log(), "valid build 2d draw");
  EXPECT_EQ(scene->outputContext().frame(), 3);
  EXPECT_EQ(scene->outputContext().view(), 2);
  setUIContext(graph.context(1, 1));
}

TEST_F(ViewerTest, TheSceneViewBuildsThreeDHandlesThatHearSelections) {
  Viewer viewer(*scene);
  viewer.context().viewer_mode(1);
  ASSERT_TRUE(viewer.draw());
  EXPECT_EQ(viewer.context().transform_mode(), 1);
  // Mouse events reach no 3-D handle; selections do, until one uses them.
  EXPECT_FALSE(viewer.event(PUSH, 3, 3, LeftButton));
  EXPECT_TRUE(viewer.select(graph.node("source")));
  EXPECT_FALSE(viewer.select(nullptr));
  EXPECT_EQ(log(), "build 3d draw select source 7 select none 7");
}

TEST(ViewerOnly, SelectionWithoutADrawPassReachesNothing) {
  Graph graph;
  QvTest::loadTestPlugins();
  Viewer viewer(*graph.addNode("TestConstant", "c"));
  viewer.context().viewer_mode(1);
  EXPECT_FALSE(viewer.select(nullptr));
  EXPECT_EQ(viewer.draw(), false);  // a node without handles draws nothing
}

} // namespace
