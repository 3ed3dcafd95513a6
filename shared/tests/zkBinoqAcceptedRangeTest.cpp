#include "binoq/zkBinoqAcceptedRange.h"

#include "zkTestNodes.h"

#include <Qv/Image/Graph.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace Zelkor::Binoq {
namespace {

// A value within the range (ends included) passes and leaves the node's error alone; a value beyond it,
// NaN included, fails with the text that names the knob by its label and gives the range and the value.
TEST(AcceptedKnobRange, PassesWithinTheRangeAndOtherwiseSetsTheErrorThatNamesTheKnob)
{
  const AcceptedKnobRange strength{"Strength", -100, 100};
  struct Case {
    double value;
    const char* error;
  };
  const Case cases[] = {
    {0, ""},
    {-100, ""},
    {100, ""},
    {100.5, "\"Strength\" must be between -100 and 100 (it is 100.5)."},
    {-1e6, "\"Strength\" must be between -100 and 100 (it is -1e+06)."},
    {std::numeric_limits<float>::max(), "\"Strength\" must be between -100 and 100 (it is 3.40282e+38)."},
    {std::numeric_limits<double>::quiet_NaN(), "\"Strength\" must be between -100 and 100 (it is nan)."},
  };
  Qv::Image::Graph graph;
  auto* node = graph.addNode("BinoqTestStereo", "stereo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    node->clearError();
    EXPECT_EQ(CheckKnobInAcceptedRange(node, strength, c.value), std::string(c.error).empty());
    EXPECT_EQ(node->errorText(), c.error);
  }
  EXPECT_FALSE(CheckKnobInAcceptedRange(nullptr, strength, 1e6));
}

} // namespace
} // namespace Zelkor::Binoq
