/*
 * Installs a recording handler, sends it boxes, questions and a warning from a node and from the
 * free ask function, then checks what arrived and what each call returned.
 */
#include "Qv/Image/Graph.h"
#include "Qv/Image/Message.h"
#include "Qv/Image/Op.h"
#include "TestPlugins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qv::Image;

namespace {

struct Shown {
  std::string node;
  char type;
  std::string text;
};

TEST(MessageTest, BoxesReachTheHandlerVerbatimAndQuestionsTakeItsAnswer) {
  QvTest::loadTestPlugins();
  Graph graph;
  Op* op = graph.addNode("TestConstant", "Const1");
  std::vector<Shown> shown;
  bool answer = true;
  MessageHandler old = setMessageHandler([&](const std::string& node, char type, const std::string& text) {
    shown.push_back({node, type, text});
    return answer;
  });
  // The text goes in as the argument of "%s", so its own percent signs are not formatted a second
  // time.
  EXPECT_EQ(op->message_f('!', "%s", "50% of %d"), 0);
  EXPECT_EQ(op->message_f('?', "Replace %d keys?", 3), 1);
  answer = false;
  EXPECT_EQ(op->message_f('?', "%s", "Again?"), 0);
  op->warning("low light");
  EXPECT_TRUE(ask("Go on?") == false);
  answer = true;
  EXPECT_TRUE(ask("Go on?"));
  EXPECT_EQ(op->message_f('i', "%s", "done"), 0);  // only questions answer yes
  // The handler captures locals by reference, so it must be taken out before they go.
  setMessageHandler(old);

  // Four message_f calls, one warning and two ask calls make seven.
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[0].node, "Const1");
  EXPECT_EQ(shown[0].type, '!');
  EXPECT_EQ(shown[0].text, "50% of %d");
  EXPECT_EQ(shown[1].text, "Replace 3 keys?");
  EXPECT_EQ(shown[3].type, 'w');
  EXPECT_EQ(shown[4].node, "");
  // Without a handler a question is answered no.
  EXPECT_FALSE(ask("Nobody here?"));
}

} // namespace
