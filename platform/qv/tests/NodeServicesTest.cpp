// Services a node asks of the host outside rendering: knob-change groups, forced validation, request
// passes, metadata and op trees.

#include "Qv/Image/Graph.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobChangeGroup.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/OpTree.h"
#include "TestPlugins.h"

#include <gtest/gtest.h>

using namespace Qv::Image;

namespace {

// Builds the chain source, near, far, with source at the top, so a change or request at one end
// can be checked at the other. Nothing is validated here; each test does that itself when it needs
// it.
class NodeServicesTest : public ::testing::Test {
protected:
  void SetUp() override {
    QvTest::loadTestPlugins("QvTestScene");
    graph.setFormat(Format(16, 8, 1.0));
    graph.setFrameRange(1, 5);
    source = graph.addNode("TestConstant", "source")->iop();
    near = graph.addNode("TestScene", "near")->iop();
    far = graph.addNode("TestScene", "far")->iop();
    graph.setInput("near", 0, "source");
    graph.setInput("far", 0, "near");
  }

  Graph graph;
  Iop* source = nullptr;
  Iop* near = nullptr;
  Iop* far = nullptr;
};

TEST_F(NodeServicesTest, AKnobChangeGroupInvalidatesTheGraphOnceWhenTheOutermostCloses) {
  // far has to be valid first, or the checks for lost validity after the groups close would prove
  // nothing.
  ASSERT_TRUE(far->validate(true));
  {
    KnobChangeGroup outer;
    {
      KnobChangeGroup inner;
      source->knob("value")->setAnimated();
      // The value comes first and the frame second: the keys are 2 at frame 1 and 4 at frame 3, so
      // valueAt(3) gives 4 below.
      source->knob("value")->setValueAt(2, 1);
      source->knob("value")->setValueAt(4, 3);
      EXPECT_TRUE(KnobChangeGroup::open());
    }
    // Changes reach the knob at once; what was computed from the old values waits for the group.
    EXPECT_EQ(source->knob("value")->valueAt(3), 4);
    // The inner group has closed by now, but the outer one is still open and holds the
    // invalidation back.
    EXPECT_TRUE(far->validated());
  }
  EXPECT_FALSE(KnobChangeGroup::open());
  EXPECT_FALSE(far->validated());
  EXPECT_FALSE(source->validated());
}

TEST_F(NodeServicesTest, ForceValidateValidatesAgain) {
  ASSERT_TRUE(near->validate(true));
  // The counter is compared with its own earlier reading, so the test does not depend on
  // validations counted before it.
  const int before = QvTest::counter("QvTestScene", "qvTestSceneValidations");
  EXPECT_TRUE(near->validate(true));
  EXPECT_EQ(QvTest::counter("QvTestScene", "qvTestSceneValidations"), before);
  EXPECT_TRUE(near->force_validate(true));
  EXPECT_EQ(QvTest::counter("QvTestScene", "qvTestSceneValidations"), before + 1);
}

TEST_F(NodeServicesTest, ANewRequestPassReplacesTheRequestsOfEarlierOnes) {
  ASSERT_TRUE(far->validate(true));
  source->request(Box(0, 0, 4, 4), Chan_Red);
  source->request(Box(8, 2, 12, 6), Chan_Green);
  // Requests of one pass join into their bounding box: columns 0 to 4 and 8 to 12 become 0 to 12,
  // including the gap that neither asked for.
  EXPECT_EQ(source->requestedBox(), Box(0, 0, 12, 6));
  EXPECT_EQ(source->requestedChannels(), ChannelSet({Chan_Red, Chan_Green}));
  // The pass number is static, shared by the ops. Raising it makes the next request start afresh
  // instead of joining the old one.
  ++Op::current_request_pass;
  source->request(Box(1, 1, 2, 2), Chan_Blue);
  EXPECT_EQ(source->requestedBox(), Box(1, 1, 2, 2));
  EXPECT_EQ(source->requestedChannels(), ChannelSet(Chan_Blue));
  // A request passes on to the inputs, which start the new pass too.
  ++Op::current_request_pass;
  far->request(Box(0, 0, 3, 3), Chan_Alpha);
  EXPECT_EQ(source->requestedBox(), Box(0, 0, 3, 3));
  EXPECT_EQ(source->requestedChannels(), ChannelSet(Chan_Alpha));
}

TEST_F(NodeServicesTest, MetadataFlowsDownFromTheInputs) {
  ASSERT_TRUE(far->validate(true));
  EXPECT_TRUE(source->fetchMetaData().empty());
  // Asking for one key does not cut the bundle down to it: the entry of far is there as well,
  // which makes two.
  const MetaData::Bundle& bundle = far->fetchMetaData("scene/near");
  EXPECT_EQ(bundle.size(), 2u);
  EXPECT_EQ(bundle.getString("scene/near"), "1");
  EXPECT_TRUE(bundle.has("scene/far"));
  EXPECT_EQ(bundle.getString("missing"), "");
}

TEST_F(NodeServicesTest, CookingAnOpTreeMovesItsRootToTheContextAndValidatesIt) {
  OpTree tree(far);
  EXPECT_EQ(tree.root(), far);
  // Nothing has validated far before this, so its validity below comes from cook alone.
  EXPECT_TRUE(tree.cook(graph.context(4, 2)));
  EXPECT_TRUE(far->validated());
  EXPECT_EQ(far->outputContext().frame(), 4);
  EXPECT_EQ(far->outputContext().view(), 2);
  // A tree without a root can be built, but cooking it reports failure.
  OpTree empty(nullptr);
  EXPECT_FALSE(empty.cook(graph.context(1, 1)));
}

} // namespace
