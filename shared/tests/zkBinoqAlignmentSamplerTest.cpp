/*
 * Checks how a sampler turns four corner heights and a format box into forward and inverse skew
 * offsets, and how it stores a ready-made transform. Corner and offset vectors run bottom left,
 * bottom right, top left, top right, and a box is given as x, y, r, t. The skew tests evaluate the
 * inverse offsets through a bilinear helper, as a consumer would; the others compare getters after
 * construction, a setter or a reset.
 */
#include "binoq/zkBinoqAlignmentSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace Zelkor::Binoq {
namespace {

// The skew offset at (x, y) as consumers evaluate it: bilinear over the format box.
double OffsetAt(const Vector4d& offsets, const Qv::Image::Box& box, double x, double y)
{
  // The position is normalised to the box but not clamped, so a corner outside it extrapolates: y
  // = 104 in a box from 0 to 100 gives l = 1.04. The box needs a nonzero width and height.
  const double h = (x - box.x()) / (box.r() - box.x());
  const double l = (y - box.y()) / (box.t() - box.y());
  return (1 - l) * ((1 - h) * offsets[0] + h * offsets[1]) + l * ((1 - h) * offsets[2] + h * offsets[3]);
}

TEST(BinoqAlignmentSampler, DefaultIsUnitBoxWithoutCorrection)
{
  const BinoqAlignmentSampler sampler;
  EXPECT_EQ(sampler.getAlignmentType(), 0);
  EXPECT_EQ(sampler.getFormat(), Qv::Image::Box(0, 0, 1, 1));
  EXPECT_TRUE(sampler.getInputSampleMatrix().isIdentity());
  EXPECT_TRUE(sampler.getOutputWarp().isIdentity());
  EXPECT_EQ(sampler.getForwardSkewOffsets(), Vector4d(0, 0, 1, 1));
  EXPECT_EQ(sampler.getInverseSkewOffsets(), Vector4d(0, 0, 1, 1));
}

TEST(BinoqAlignmentSampler, ResetToBoxHoldsItsEdgesAndTypeZero)
{
  BinoqAlignmentSampler sampler;
  Matrix33d warp = Matrix33d::Identity() * 2.0;
  // Type, matrices and box all differ from what the reset must leave, so a reset that skipped one
  // of them would show.
  sampler.setAlignmentTransform(36, warp, warp, Vector4d(12, 12, 90, 90), Qv::Image::Box(0, 10, 100, 80));
  sampler.reset(Qv::Image::Box(5, 10, 100, 80));
  EXPECT_EQ(sampler.getAlignmentType(), 0);
  EXPECT_EQ(sampler.getFormat(), Qv::Image::Box(5, 10, 100, 80));
  EXPECT_TRUE(sampler.getOutputWarp().isIdentity());
  EXPECT_TRUE(sampler.getInputSampleMatrix().isIdentity());
  // After a reset both vectors hold the box edges themselves as y, y, t, t, not differences from
  // them; zeros here would be the result of setSkewOffsets without skew.
  EXPECT_EQ(sampler.getForwardSkewOffsets(), Vector4d(10, 10, 80, 80));
  EXPECT_EQ(sampler.getInverseSkewOffsets(), Vector4d(10, 10, 80, 80));
}

// Corners are the heights the box corners move to, and forward is each height minus its own edge:
// 23 over a bottom edge of 20 gives 3, 68 under a top edge of 70 gives -2.
struct SkewCase {
  std::string name;
  Qv::Image::Box box;
  Vector4d corners;
  Vector4d forward;
};

class SkewOffsets : public testing::TestWithParam<SkewCase> {};

TEST_P(SkewOffsets, ForwardOffsetsAndInverseCarryCornersBack)
{
  const SkewCase& c = GetParam();
  BinoqAlignmentSampler sampler;
  sampler.setSkewOffsets(c.corners, c.box);
  EXPECT_EQ(sampler.getFormat(), c.box);
  // isApprox is relative to the norms, so against a zero vector it would reject the smallest
  // rounding error; isZero compares absolutely instead.
  EXPECT_TRUE(sampler.getForwardSkewOffsets().isApprox(c.forward, 1e-12) ||
              (c.forward.isZero() && sampler.getForwardSkewOffsets().isZero()));
  // The inverse offset, added at an output corner position, lands on the box edge it came from.
  const Vector4d& inverse = sampler.getInverseSkewOffsets();
  const Qv::Image::Box& b = c.box;
  // The inverse is sampled at the moved height, so it is not just the negated forward offset. With
  // corners 2 and 104 on a box from 0 to 100 it is about -1.961 at the bottom and -3.922 at the
  // top, which gives exactly -2 at y = 2.
  EXPECT_NEAR(c.corners[0] + OffsetAt(inverse, b, b.x(), c.corners[0]), b.y(), 1e-9);
  EXPECT_NEAR(c.corners[1] + OffsetAt(inverse, b, b.r(), c.corners[1]), b.y(), 1e-9);
  EXPECT_NEAR(c.corners[2] + OffsetAt(inverse, b, b.x(), c.corners[2]), b.t(), 1e-9);
  EXPECT_NEAR(c.corners[3] + OffsetAt(inverse, b, b.r(), c.corners[3]), b.t(), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
  Cases, SkewOffsets,
  testing::Values(SkewCase{"NoSkewGivesZeroOffsets", {0, 0, 200, 100}, {0, 0, 100, 100}, {0, 0, 0, 0}},
                  SkewCase{"RaisedTwoAtBottomFourAtTop", {0, 0, 200, 100}, {2, 2, 104, 104}, {2, 2, 4, 4}},
                  SkewCase{"TiltedSidesOnOffsetBox", {10, 20, 110, 70}, {19, 23, 71, 68}, {-1, 3, 1, -2}}),
  [](const testing::TestParamInfo<SkewCase>& info) { return info.param.name; });

TEST(BinoqAlignmentSampler, NoSkewGivesAllEightOffsetsZero)
{
  BinoqAlignmentSampler sampler;
  sampler.setSkewOffsets(Vector4d(20, 20, 70, 70), Qv::Image::Box(10, 20, 110, 70));
  EXPECT_TRUE(sampler.getForwardSkewOffsets().isZero());
  EXPECT_TRUE(sampler.getInverseSkewOffsets().isZero(1e-12));
}

struct DegenerateCase {
  std::string name;
  Qv::Image::Box box;
  Vector4d corners;
};

// An empty or inverted box, or a single non-finite corner, must zero all eight offsets, not only
// the affected one. The box is still stored as given.
class DegenerateSkew : public testing::TestWithParam<DegenerateCase> {};

TEST_P(DegenerateSkew, GivesZeroOffsetsNotInfinities)
{
  const DegenerateCase& c = GetParam();
  BinoqAlignmentSampler sampler;
  sampler.setSkewOffsets(c.corners, c.box);
  EXPECT_EQ(sampler.getFormat(), c.box);
  EXPECT_TRUE(sampler.getForwardSkewOffsets().isZero());
  EXPECT_TRUE(sampler.getInverseSkewOffsets().isZero());
}

const double kDoubleNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
  Cases, DegenerateSkew,
  testing::Values(DegenerateCase{"ZeroHeight", {0, 50, 100, 50}, {52, 52, 54, 54}},
                  DegenerateCase{"NegativeHeight", {0, 50, 100, 40}, {52, 52, 44, 44}},
                  DegenerateCase{"ZeroWidth", {30, 0, 30, 100}, {2, 2, 104, 104}},
                  DegenerateCase{"NegativeWidth", {30, 0, 20, 100}, {2, 2, 104, 104}},
                  DegenerateCase{"NaNCorner", {0, 0, 100, 50}, {kDoubleNaN, 0, 50, 50}},
                  DegenerateCase{"InfiniteCorner", {0, 0, 100, 50}, {0, 0, kInf, 50}}),
  [](const testing::TestParamInfo<DegenerateCase>& info) { return info.param.name; });

TEST(BinoqAlignmentSampler, SetAlignmentTransformStoresTypeMatricesAndBox)
{
  Matrix33d warp;
  warp << 1, 0, 0, 0, 1, 5, 0, 0, 1;
  Matrix33d inverse;
  inverse << 1, 0, 0, 0, 1, -5, 0, 0, 1;
  BinoqAlignmentSampler sampler;
  // The input matrix comes before the output warp. The two differ in the sign of the shift, 5 and
  // -5, so swapping them would fail the comparisons below.
  sampler.setAlignmentTransform(4, inverse, warp, Vector4d(0, 0, 100, 100), Qv::Image::Box(0, 0, 200, 100));
  EXPECT_EQ(sampler.getAlignmentType(), 4);
  EXPECT_EQ(sampler.getOutputWarp(), warp);
  EXPECT_EQ(sampler.getInputSampleMatrix(), inverse);
  EXPECT_EQ(sampler.getFormat(), Qv::Image::Box(0, 0, 200, 100));
}

} // namespace
} // namespace Zelkor::Binoq
