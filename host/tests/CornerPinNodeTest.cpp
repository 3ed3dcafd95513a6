/*
 * Renders small graphs in which a ramp feeds a CornerPin2D node and compares red samples with the
 * values Ramp() predicts. Each test gets a fresh graph from the fixture, sets the corners through
 * knobs and then calls graph.render(). Within the 16 by 8 format every pixel of the ramp has its
 * own value, so a shift by a single pixel shows.
 */
#include "Tembra/CornerPinNode.h"
#include "Tembra/HostNodes.h"

#include <Qv/Image/Filter.h>
#include <Qv/Image/Graph.h>
#include <Qv/Image/ImagePlane.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/PluginLoader.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace Tembra {
namespace {

using namespace Qv::Image;

// The test ramp's red at (x, y).
float Ramp(int x, int y) { return float(100 * y + x); }

class CornerPinNodeTest : public testing::Test {
protected:
  void SetUp() override {
    // Classes must be registered and the test plug-in loaded before addNode() can create nodes by
    // name.
    RegisterHostNodes();
    const char* build = std::getenv("TEMBRA_BUILD_DIR");
    const std::filesystem::path folder =
        build ? std::filesystem::path(build) : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    PluginLoader::Failure failure;
    ASSERT_TRUE(PluginLoader::load((folder / "test-plugins" / "QvTestServices.so").string(), &failure)) << failure.reason;
    graph.setFormat(Format(16, 8, 1.0));
    graph.addNode("TestRamp", "ramp");
    graph.addNode("CornerPin2D", "pin");
    graph.setInput("pin", 0, "ramp");
  }
  // Sets the knobs named by the prefix and a number counted from 1, such as to1 and to2, with x as
  // component 0 and y as component 1.
  void corners(const char* prefix, std::initializer_list<std::pair<double, double>> points) {
    int i = 1;
    for (const auto& [x, y] : points) {
      Knob* k = graph.node("pin")->knob((prefix + std::to_string(i++)).c_str());
      k->setValue(x, 0);
      k->setValue(y, 1);
    }
  }

  Graph graph;
};

TEST_F(CornerPinNodeTest, MovingEveryCornerShiftsTheImage) {
  corners("from", {{0, 0}, {16, 0}, {16, 8}, {0, 8}});
  // Each corner moves by (2, 1), so the output at (5, 3) is Ramp(3, 2) = 203. The two left columns
  // and the bottom row fall outside the input and must be 0.
  corners("to", {{2, 1}, {18, 1}, {18, 9}, {2, 9}});
  // Impulse takes a single input sample without blending, which allows an exact comparison.
  graph.node("pin")->knob("filter")->setValue(Filter::Impulse);
  ImagePlane plane(graph.format().box(), false, ChannelSet(Chan_Red));
  const RenderResult result = graph.render("pin", graph.context(1, 1), plane);
  ASSERT_TRUE(result.ok) << result.error;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(plane.at(x, y, 0), x >= 2 && y >= 1 ? Ramp(x - 2, y - 1) : 0.0f) << x << "," << y;
}

TEST_F(CornerPinNodeTest, CornersWithoutAMappingAreTheNodesError) {
  // The four points lie on one line, so no projective mapping can reach them.
  corners("to", {{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  ImagePlane plane(graph.format().box(), false, ChannelSet(Chan_Red));
  const RenderResult result = graph.render("pin", graph.context(1, 1), plane);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.node, "pin");
  EXPECT_NE(result.error.find("make no projective mapping"), std::string::npos) << result.error;
}

TEST_F(CornerPinNodeTest, JoinViewsShowsTheInputOfEachView) {
  corners("from", {{0, 0}, {16, 0}, {16, 8}, {0, 8}});
  corners("to", {{2, 1}, {18, 1}, {18, 9}, {2, 9}});
  graph.node("pin")->knob("filter")->setValue(Filter::Impulse);
  graph.addNode("JoinViews", "join");
  EXPECT_EQ(graph.node("join")->maximum_inputs(), 2);
  char label[256];
  EXPECT_STREQ(graph.node("join")->input_label(1, label), "right");
  graph.setInput("join", 0, "ramp");
  graph.setInput("join", 1, "pin");
  // At (5, 3) view 1 must show the plain ramp, 305, and view 2 the shifted one, 203.
  for (int view : {1, 2}) {
    ImagePlane plane(graph.format().box(), false, ChannelSet(Chan_Red));
    ASSERT_TRUE(graph.render("join", graph.context(1, view), plane).ok);
    EXPECT_EQ(plane.at(5, 3, 0), view == 1 ? Ramp(5, 3) : Ramp(3, 2)) << view;
  }
}

}  // namespace
}  // namespace Tembra
