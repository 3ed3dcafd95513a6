/*
 * Checks how a node's pixels are read by position, against a ramp whose value at any channel and
 * pixel follows from a formula, so expected results are computed and not stored. The fixture
 * validates the ramp before each test, because tiles and samples read it directly, without a
 * render. Later tests connect sampling and blurring nodes to the same ramp and let graph.render
 * drive them. Since the ramp is linear, shifts and symmetric averages away from the edges have
 * exact answers too.
 */
#include "Qv/Image/Blur.h"
#include "Qv/Image/Filter.h"
#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/InterestRatchet.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Pixel.h"
#include "Qv/Image/Row.h"
#include "Qv/Image/Tile.h"
#include "TestPlugins.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qv::Image;

namespace {

// The value of the "TestRamp" node's channel z at (x, y).
float Ramp(Channel z, int x, int y) { return float(1000 * (z - 1) + 100 * y + x); }

class SamplingTest : public ::testing::Test {
protected:
  void SetUp() override {
    QvTest::loadTestPlugins("QvTestServices");
    graph.setFormat(Format(24, 12, 1.0));
    graph.addNode("TestRamp", "ramp");
    ramp = graph.node("ramp")->iop();
    ASSERT_TRUE(ramp->validate(true));
  }

  Graph graph;
  Iop* ramp = nullptr;
};

TEST_F(SamplingTest, TileIsCutToTheBoundingBoxAndHoldsOnlyTheNodesChannels) {
  // The image is 24 by 12, so columns start at 0 and rows end at 12. Depth is dropped because the
  // ramp has none; green is missing because it was not asked for, though the ramp has it.
  RawGeneralTile tile(*ramp, Box(-3, 4, 10, 30), {Chan_Red, Chan_Blue, Chan_Z});
  EXPECT_EQ(tile.box(), Box(0, 4, 10, 12));
  EXPECT_TRUE(tile.hasChannel(Chan_Blue));
  EXPECT_FALSE(tile.hasChannel(Chan_Z));
  EXPECT_FALSE(tile.hasChannel(Chan_Green));
  EXPECT_EQ(tile.lookupLine(Chan_Z, 5), nullptr);
  // The top is exclusive: the tile holds rows 4 to 11, so 3 and 12 both give null.
  EXPECT_EQ(tile.lookupLine(Chan_Red, 3), nullptr);
  EXPECT_EQ(tile.lookupLine(Chan_Red, 12), nullptr);
  for (int y = tile.y(); y < tile.t(); ++y) {
    const float* line = tile.lookupLine(Chan_Blue, y);
    ASSERT_NE(line, nullptr);
    for (int x = tile.x(); x < tile.r(); ++x) ASSERT_EQ(line[x], Ramp(Chan_Blue, x, y)) << x << "," << y;
  }
  EXPECT_FALSE(tile.aborted());

  RawGeneralTile outside(*ramp, Box(30, 0, 40, 5), ChannelSet::rgba());
  EXPECT_TRUE(outside.box().empty());
  EXPECT_EQ(outside.lookupLine(Chan_Red, 0), nullptr);
}

TEST_F(SamplingTest, ATileThatIsNotMultithreadedComputesItsRowsOnTheCallingThread) {
  // The result is dropped, so this call is made for its effect and has to come before the tile is
  // built. The same counter must then read 0.
  QvTest::counter("QvTestServices", "qvTestRampWatch");
  RawGeneralTile tile(*ramp, Box(1, 0, 20, 12), ChannelSet::rgb(), false);
  EXPECT_EQ(QvTest::counter("QvTestServices", "qvTestRampWatch"), 0);
  // A line is indexed by image x, not by the distance from the tile's left edge: this tile starts
  // at column 1, and its first value is at [1].
  for (int y = tile.y(); y < tile.t(); ++y)
    for (int x = tile.x(); x < tile.r(); ++x) ASSERT_EQ(tile.lookupLine(Chan_Green, y)[x], Ramp(Chan_Green, x, y));
}

TEST_F(SamplingTest, GeneralTileClampsPositionsToItsBox) {
  GeneralTile tile(*ramp, Box(2, 2, 6, 5), ChannelSet::rgb());
  EXPECT_EQ(tile[Chan_Green][3][4], Ramp(Chan_Green, 4, 3));
  // The row index comes before the column. The box holds columns 2 to 5 and rows 2 to 4, so row -7
  // becomes 2 and column 100 becomes 5.
  EXPECT_EQ(tile[Chan_Green][-7][100], Ramp(Chan_Green, 5, 2));
  EXPECT_EQ(tile.at(Chan_Alpha, 3, 3), 0.0f);
}

TEST_F(SamplingTest, RatchetFetchesEachAreaOnce) {
  InterestRatchet ratchet;
  RawGeneralTile first(*ramp, Box(0, 0, 8, 8), ChannelSet::rgb(), true, true, &ratchet);
  RawGeneralTile second(*ramp, Box(0, 0, 8, 8), ChannelSet::rgb(), true, true, &ratchet);
  EXPECT_EQ(ratchet.size(), 1);
  // Equal pointers show that the second tile shares the pixels of the first and holds no copy.
  EXPECT_EQ(first.lookupLine(Chan_Red, 2), second.lookupLine(Chan_Red, 2));
}

// The name serves twice: it is compared with the entry in Filter::names() and it names the test
// case.
struct FilterCase {
  int type;
  const char* name;
};

class ExactFilterTest : public SamplingTest, public ::testing::WithParamInterface<FilterCase> {};

// Interpolating filters give a pixel's own value at its centre, with a one-pixel footprint.
TEST_P(ExactFilterTest, PixelCentresAreExact) {
  Filter filter(GetParam().type);
  EXPECT_STREQ(Filter::names()[GetParam().type], GetParam().name);
  InterestRatchet ratchet;
  Pixel pixel(ChannelSet::rgba(), &ratchet);
  // The edge pixels count too: outside the image reads zero, so a filter that gave weight to a
  // neighbour there would lose part of the value.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 24; ++x) {
      ramp->sample(x + 0.5f, y + 0.5f, 1.0f, 1.0f, &filter, pixel);
      for (Channel z : ChannelSet::rgba().channels())
        ASSERT_NEAR(pixel[z], Ramp(z, x, y), 1e-3) << GetParam().name << " at " << x << "," << y;
    }
}

// Box can stand among the interpolating filters because a one-pixel footprint at a centre covers
// just that pixel.
INSTANTIATE_TEST_SUITE_P(Filters, ExactFilterTest,
                         ::testing::Values(FilterCase{Filter::Impulse, "Impulse"}, FilterCase{Filter::Triangle, "Triangle"},
                                           FilterCase{Filter::Box, "Box"}, FilterCase{Filter::CatmullRom, "CatmullRom"},
                                           FilterCase{Filter::Lanczos2, "Lanczos2"}, FilterCase{Filter::Lanczos3, "Lanczos3"},
                                           FilterCase{Filter::Lanczos4, "Lanczos4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SamplingTest, SamplesBetweenCentresInterpolateAndOutsideReadZero) {
  Filter triangle(Filter::Triangle);
  Pixel pixel({Chan_Red, Chan_Z});
  // x 5.0 lies halfway between the centres 4.5 and 5.5, so columns 4 and 5 count half each. y 3.75
  // is a quarter of the way from centre 3.5 to 4.5, and a row adds 100, hence the 25.
  ramp->sample(5.0f, 3.75f, 1.0f, 1.0f, &triangle, pixel);
  EXPECT_FLOAT_EQ(pixel[Chan_Red], 0.5f * (Ramp(Chan_Red, 4, 3) + Ramp(Chan_Red, 5, 3)) + 25.0f);
  EXPECT_EQ(pixel[Chan_Z], 0.0f);

  // A null filter is the triangle; the vector form spans the same footprint.
  Pixel scalar(ChannelSet::rgb()), vector(ChannelSet::rgb());
  ramp->sample(7.3f, 2.2f, 3.0f, 2.0f, nullptr, scalar);
  // The two vectors add up per axis: 2 + 1 gives the width 3, and 1 + 1 the height 2.
  ramp->sample(Vector2{7.3f, 2.2f}, Vector2{2.0f, 1.0f}, Vector2{1.0f, 1.0f}, nullptr, vector);
  for (Channel z : ChannelSet::rgb().channels()) EXPECT_FLOAT_EQ(scalar[z], vector[z]);

  Filter impulse(Filter::Impulse);
  // The pixel still holds red from the triangle sample, so the 0 also shows that sampling clears
  // old values.
  ramp->sample(-4.0f, 3.5f, 1.0f, 1.0f, &impulse, pixel);
  EXPECT_EQ(pixel[Chan_Red], 0.0f);
  // A wide footprint of a smoothing filter averages: a Box of three pixels at a centre.
  Filter box(Filter::Box);
  Pixel wide{ChannelSet(Chan_Red)};
  // The footprint covers columns 9, 10 and 11, whose mean on the ramp is column 10.
  ramp->sample(10.5f, 5.5f, 3.0f, 1.0f, &box, wide);
  EXPECT_FLOAT_EQ(wide[Chan_Red], Ramp(Chan_Red, 10, 5));
}

TEST_F(SamplingTest, FilterKnobListsTheFiltersAndFallsBackToTriangle) {
  // The list of names ends with a null pointer, and its length has to stay in step with TypeCount.
  int count = 0;
  while (Filter::names()[count]) ++count;
  EXPECT_EQ(count, Filter::TypeCount);
  // 42 is no filter type; the fallback is checked after initialize().
  Filter bad(42);
  bad.initialize();
  EXPECT_EQ(bad.type(), Filter::Triangle);
  Op* shift = graph.addNode("TestSampleShift", "shift");
  ASSERT_NE(shift->knob("filter"), nullptr);
  EXPECT_EQ(shift->knob("filter")->options().size(), std::size_t(Filter::TypeCount));
  EXPECT_EQ(shift->knob("filter")->value(), double(Filter::Triangle));
}

// A node sampling its input inside a render, through a ratchet per row.
TEST_F(SamplingTest, SamplingNodeShiftsItsInputInARender) {
  graph.addNode("TestSampleShift", "shift");
  graph.setInput("shift", 0, "ramp");
  graph.node("shift")->knob("shift")->setValue(2.0, 0);
  graph.node("shift")->knob("filter")->setValue(Filter::Lanczos3);
  ImagePlane plane(graph.format().box(), false, ChannelSet::rgb());
  RenderResult result = graph.render("shift", graph.context(1, 1), plane);
  ASSERT_TRUE(result.ok) << result.error;
  for (int y = 0; y < 12; ++y) {
    // Column x shows input column x + 2, so 21 is the last one with a source. Column 23 would read
    // column 25, outside the image, and is zero.
    for (int x = 0; x < 22; ++x) ASSERT_NEAR(plane.at(x, y, 1), Ramp(Chan_Green, x + 2, y), 1e-3) << x << "," << y;
    EXPECT_EQ(plane.at(23, y, 0), 0.0f);
  }
}

// The first sample of the outer node computes the inner node's pixels on its own thread, and those rows
// sample too: the outer sample's filter weights must survive them.
TEST_F(SamplingTest, SamplingANodeThatSamplesInItsRowsShiftsTwice) {
  graph.addNode("TestSampleShift", "inner");
  graph.setInput("inner", 0, "ramp");
  graph.node("inner")->knob("shift")->setValue(2.0, 0);
  graph.node("inner")->knob("filter")->setValue(Filter::Lanczos3);
  graph.addNode("TestSampleShift", "outer");
  graph.setInput("outer", 0, "inner");
  graph.node("outer")->knob("shift")->setValue(1.0, 0);
  // The two nodes use different filters, so outer weights overwritten by the inner node's would
  // change the result.
  graph.node("outer")->knob("filter")->setValue(Filter::Lanczos4);
  ImagePlane plane(graph.format().box(), false, ChannelSet::rgb());
  RenderResult result = graph.render("outer", graph.context(1, 1), plane);
  ASSERT_TRUE(result.ok) << result.error;
  // The shifts add up to 3, which leaves columns 0 to 20 with a source inside the image.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_NEAR(plane.at(x, y, 0), Ramp(Chan_Red, x + 3, y), 1e-3) << x << "," << y;
}

TEST_F(SamplingTest, ChildBlurKeepsItsMassAndGrowsTheBox) {
  graph.addNode("TestBlurOwner", "blur");
  graph.setInput("blur", 0, "ramp");
  graph.node("blur")->knob("size")->setValue(6.0);
  // The plane reaches 5 pixels past the image on each side, more than the blur spreads, so the sum
  // below misses nothing.
  ImagePlane plane(Box(-5, -5, 29, 17), false, ChannelSet(Chan_Red));
  RenderResult result = graph.render("blur", graph.context(1, 1), plane);
  ASSERT_TRUE(result.ok) << result.error;
  double before = 0, after = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 24; ++x) before += Ramp(Chan_Red, x, y);
  for (int y = -5; y < 17; ++y)
    for (int x = -5; x < 29; ++x) after += plane.at(x, y, 0);
  EXPECT_NEAR(after, before, 1e-3 * before);
  // A Gaussian keeps a linear ramp in the interior, and spreads past the input's edge.
  EXPECT_NEAR(plane.at(12, 6, 0), Ramp(Chan_Red, 12, 6), 1e-2);
  EXPECT_GT(plane.at(-1, 6, 0), 0.0f);
  // Column -4 is already beyond the blur's reach, while -1 is within it.
  EXPECT_EQ(plane.at(-4, 6, 0), 0.0f);

  // Size 0 must hand the input through unchanged, so this compares exactly and not within a
  // tolerance.
  graph.node("blur")->knob("size")->setValue(0.0);
  ImagePlane same(graph.format().box(), false, ChannelSet::rgba());
  ASSERT_TRUE(graph.render("blur", graph.context(1, 1), same).ok);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(same.at(x, y, 3), Ramp(Chan_Alpha, x, y));
}

TEST_F(SamplingTest, ChildBlurWithoutInputIsEmpty) {
  // This blur is made without a node of its own and gets the ramp as its parent. The parent does
  // not count as an input: until set_input is called, the blur validates with an empty box.
  Blur blur(nullptr);
  blur.parent(ramp);
  blur.size(4, 4);
  ASSERT_TRUE(blur.validate(true));
  EXPECT_TRUE(blur.info().box().empty());
  blur.set_input(0, ramp);
  ASSERT_TRUE(blur.validate(true));
  // The new input takes effect at the next validate. Size 4 adds 2 pixels on each side of the 24
  // by 12 image.
  EXPECT_EQ(blur.info().box(), Box(-2, -2, 26, 14));
}

} // namespace
