// The aligner's correction model without a host graph: mappings, boxes, the zoom that keeps black out
// of the frame and the output correction matrices.

#include "vertical_aligner/zkVerticalAlignerOutputCorrection.h"
#include "vertical_aligner/zkVerticalAlignerSampler.h"

#include "zkVerticalAlignerTestCorrections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace VerticalAlignerTesting {
namespace {

using Qv::Image::Box;
using namespace Zelkor::Binoq;

// The zoom in these tests keeps the centre of this format, (100, 50), in place, so most expected
// positions are worked out relative to it.
const Box kFormat(0, 0, 200, 100);
constexpr int kRotateShift = kAlignRotate | kAlignShift;

// Leaves zoom, parallax offset and local alignment at their defaults. A test that needs them sets
// them on the returned object before passing it to setup.
B_VerticalAlignerSettings Settings(bool left, BinoqAlignEnum alignWhat)
{
  B_VerticalAlignerSettings settings;
  settings.isLeftView = left;
  settings.alignWhat = alignWhat;
  return settings;
}

TEST(VerticalAlignerSamplerTest, BeforeSetUpEveryMappingIsTheIdentity)
{
  B_VerticalAlignerSampler sampler;
  EXPECT_FALSE(sampler.isSetUp());
  EXPECT_EQ(sampler.localCorrection(), 1.0f);
  // Which channels belong to this view depends on isLeftView, which arrives with setup, so the set
  // is empty until then.
  EXPECT_TRUE(sampler.thisDisparityChannels().empty());
  float xs, ys, dy;
  sampler.calculateSamplePoint(12.5f, 7.5f, xs, ys, dy, nullptr);
  EXPECT_EQ(xs, 12.5f);
  EXPECT_EQ(ys, 7.5f);
  EXPECT_EQ(dy, 0.0f);
  double xo, yo;
  sampler.calculateOtherViewOutputPoint(3.25, -4.5, xo, yo);
  EXPECT_EQ(xo, 3.25);
  EXPECT_EQ(yo, -4.5);
  Box in, out;
  // The box begins left of 0, so the check also shows that nothing is clipped to a format while
  // the sampler is not set up.
  sampler.calculateInputBBox(in, Box(-3, 2, 40, 17));
  sampler.calculateOutputBBox(out, Box(-3, 2, 40, 17));
  EXPECT_EQ(in, Box(-3, 2, 40, 17));
  EXPECT_EQ(out, Box(-3, 2, 40, 17));

  // A set-up that stops early goes back to the identity.
  B_VerticalAlignerSettings settings = Settings(true, kBinoqAlignBoth);
  // The zoom and the shift of 3 make leftovers visible: if they survived the reset, (12.5, 7.5)
  // would sample at (56.25, 25.75) instead of at itself.
  settings.scaleToFit = true;
  settings.scale = 2.0f;
  sampler.setup(settings, Correction(Shift(0, 3), kFormat, kAlignShift),
                Correction(Shift(0, -3), kFormat, kAlignShift));
  sampler.reset();
  sampler.calculateInputSample(12.5f, 7.5f, xs, ys);
  EXPECT_EQ(xs, 12.5f);
  EXPECT_EQ(ys, 7.5f);
}

TEST(VerticalAlignerSamplerTest, ZoomOrOffsetThatIsNotANumberCountsAsNone)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first element spells out std::pair, which gives the list its type; the braced pairs after
  // it rely on that. Besides NaN, a zoom of zero or infinity is covered, since dividing by it
  // would ruin the inverse mapping.
  for (auto [scale, offset] : {std::pair{nan, 4.0f}, {0.0f, nan}, {std::numeric_limits<float>::infinity(), nan}}) {
    B_VerticalAlignerSettings settings = Settings(true, kBinoqAlignLeft);
    settings.scaleToFit = settings.fixParallax = true;
    settings.scale = scale;
    settings.offset = offset;
    B_VerticalAlignerSampler sampler;
    sampler.setup(settings, BinoqAlignmentSampler(), BinoqAlignmentSampler());
    double xs, ys;
    sampler.calculateInputSample(30.5, 20.5, xs, ys);
    EXPECT_EQ(ys, 20.5) << scale << " " << offset;
    // The bad value is dropped on its own and does not take the good one with it: with a NaN zoom
    // the offset of 4 still works and 30.5 samples at 34.5. The left view moves left by the
    // offset, so the inverse adds it.
    EXPECT_EQ(xs, std::isfinite(offset) ? 34.5 : 30.5) << scale << " " << offset;
  }
}

// Every combination of views, offset and zoom: the forward mapping undoes the inverse one in both views.
struct RoundTripCase {
  const char* name;
  BinoqAlignEnum alignWhat;
  bool fixParallax;
  bool scaleToFit;
  // Adds kAlignVerticalSkew and the four skew values to both corrections, and loosens the
  // tolerance in y.
  bool skew;
};

class VerticalAlignerRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(VerticalAlignerRoundTripTest, ForwardUndoesInverseInBothViews)
{
  const RoundTripCase& c = GetParam();
  // The values are positions in y, not offsets: for this format (0, 0, 100, 100) means no skew.
  // The left view's offsets are therefore 2 and -1 at the bottom and 1 and -0.5 at the top.
  const Vector4d leftSkew(2.0, -1.0, 101.0, 99.5), rightSkew(-1.0, 0.5, 100.5, 98.0);
  const int type = kRotateShift | kAlignPerspective | (c.skew ? kAlignVerticalSkew : 0);
  Matrix33d leftWarp = RotationShift(1.5, 100, 50, 0.5, 2.0);
  // Makes the denominator depend on x, 1 + 0.0001 * x, which reaches 1.02 at x = 200. The
  // perspective bit in the type goes with it.
  leftWarp(2, 0) = 1e-4;
  const BinoqAlignmentSampler left = Correction(leftWarp, kFormat, type, c.skew ? &leftSkew : nullptr);
  const BinoqAlignmentSampler right =
    Correction(RotationShift(-0.8, 90, 40, -0.5, -1.5), kFormat, type, c.skew ? &rightSkew : nullptr);
  for (bool isLeft : {true, false}) {
    B_VerticalAlignerSettings settings = Settings(isLeft, c.alignWhat);
    settings.fixParallax = c.fixParallax;
    // Offset and zoom are set in every case, but the two flags decide whether they count, so a
    // case without them also shows that the values alone change nothing.
    settings.offset = 6.0f;
    settings.scaleToFit = c.scaleToFit;
    settings.scale = 1.07f;
    B_VerticalAlignerSampler sampler;
    sampler.setup(settings, left, right);
    for (double y : {0.5, 33.5, 99.5})
      for (double x : {0.5, 120.5, 199.5}) {
        double xs, ys, xo, yo;
        // The inverse mapping goes first, from output to source, and the forward one has to return
        // to the same output point. The points lie near the corners and inside the frame.
        sampler.calculateInputSample(x, y, xs, ys);
        sampler.calculateOutputPoint(xs, ys, xo, yo);
        EXPECT_NEAR(xo, x, 1e-6) << (isLeft ? "left " : "right ") << x << ", " << y;
        // The skew's inverse offsets are interpolated linearly in output y, so they undo the forward
        // offsets only approximately.
        EXPECT_NEAR(yo, y, c.skew ? 0.05 : 1e-6) << (isLeft ? "left " : "right ") << x << ", " << y;
        // One sampler also holds the other view's mapping, with that view's own correction and
        // share of the offset, so the same round trip is made through it without a second setup.
        sampler.calculateOtherViewInputSample(x, y, xs, ys);
        sampler.calculateOtherViewOutputPoint(xs, ys, xo, yo);
        EXPECT_NEAR(xo, x, 1e-6);
        EXPECT_NEAR(yo, y, c.skew ? 0.05 : 1e-6);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Corrections, VerticalAlignerRoundTripTest,
                         testing::Values(RoundTripCase{"BothViews", kBinoqAlignBoth, false, false, false},
                                         RoundTripCase{"BothViewsOffsetZoomSkew", kBinoqAlignBoth, true, true, true},
                                         RoundTripCase{"LeftToRightOffset", kBinoqAlignLeft, true, false, false},
                                         RoundTripCase{"LeftToRightZoomSkew", kBinoqAlignLeft, false, true, true},
                                         RoundTripCase{"RightToLeftOffsetZoom", kBinoqAlignRight, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Identity corrections, offset 10, zoom 2: where the source point (50, 20) lands in each view.
struct ViewShiftCase {
  const char* name;
  BinoqAlignEnum alignWhat;
  bool scaleToFit;
  double leftX, leftY, rightX, rightY;
};

class VerticalAlignerViewShiftTest : public testing::TestWithParam<ViewShiftCase> {};

TEST_P(VerticalAlignerViewShiftTest, OffsetMovesOnlyCorrectedViewsAndZoomMovesEvery)
{
  const ViewShiftCase& c = GetParam();
  // The left view's correction moves points up by 4; the right view's down by 4.
  const BinoqAlignmentSampler left = Correction(Shift(0, 4), kFormat, kAlignShift);
  const BinoqAlignmentSampler right = Correction(Shift(0, -4), kFormat, kAlignShift);
  B_VerticalAlignerSettings settings = Settings(true, c.alignWhat);
  settings.fixParallax = true;
  // With both views corrected the left one moves by -5 and the right one by +5; a single corrected
  // view takes all 10. The offset follows the zoom and is not scaled by it: in BothViewsZoom x =
  // 50 goes to 0 and then to -5. Applied before the zoom, it would end at -10.
  settings.offset = 10.0f;
  settings.scaleToFit = c.scaleToFit;
  settings.scale = 2.0f;
  // The two samplers share their settings except for isLeftView, so differences between their
  // results come from the view alone.
  B_VerticalAlignerSampler leftView, rightView;
  leftView.setup(settings, left, right);
  settings.isLeftView = false;
  rightView.setup(settings, left, right);
  double x, y;
  leftView.calculateOutputPoint(50, 20, x, y);
  EXPECT_NEAR(x, c.leftX, 1e-9);
  EXPECT_NEAR(y, c.leftY, 1e-9);
  rightView.calculateOutputPoint(50, 20, x, y);
  EXPECT_NEAR(x, c.rightX, 1e-9);
  EXPECT_NEAR(y, c.rightY, 1e-9);
  // The other view's mapping of one sampler is the view's own mapping of the other.
  leftView.calculateOtherViewOutputPoint(50, 20, x, y);
  EXPECT_NEAR(x, c.rightX, 1e-9);
  EXPECT_NEAR(y, c.rightY, 1e-9);
}

// Zoom 2 about (100, 50): x 50 -> 0, y 20 -> -10, y 24 -> -2, y 16 -> -18.
INSTANTIATE_TEST_SUITE_P(Views, VerticalAlignerViewShiftTest,
                         testing::Values(ViewShiftCase{"BothViews", kBinoqAlignBoth, false, 45, 24, 55, 16},
                                         ViewShiftCase{"LeftToRight", kBinoqAlignLeft, false, 40, 24, 50, 20},
                                         ViewShiftCase{"RightToLeft", kBinoqAlignRight, false, 50, 20, 60, 16},
                                         ViewShiftCase{"LeftToRightZoom", kBinoqAlignLeft, true, -10, -2, 0, -10},
                                         ViewShiftCase{"BothViewsZoom", kBinoqAlignBoth, true, -5, -2, 5, -18}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerticalAlignerSamplerTest, SkewBitWithZeroOffsetsAddsNothing)
{
  const Matrix33d warp = RotationShift(2.0, 100, 50, 0, 1);
  // Skew values equal to the format's bottom and top, here (0, 0, 100, 100), mean offsets of zero.
  const Vector4d noSkew(kFormat.y(), kFormat.y(), kFormat.t(), kFormat.t());
  B_VerticalAlignerSampler plain, skewed;
  plain.setup(Settings(true, kBinoqAlignLeft), Correction(warp, kFormat, kRotateShift), BinoqAlignmentSampler());
  skewed.setup(Settings(true, kBinoqAlignLeft), Correction(warp, kFormat, kRotateShift | kAlignVerticalSkew, &noSkew),
               BinoqAlignmentSampler());
  for (double y : {0.0, 50.0, 100.0}) {
    double x0, y0, x1, y1;
    plain.calculateOutputPoint(30, y, x0, y0);
    skewed.calculateOutputPoint(30, y, x1, y1);
    // The comparison is exact, without a tolerance: a zero offset must leave the bits of the
    // result as they are, at the format's edges as well as in the middle.
    EXPECT_EQ(x0, x1);
    EXPECT_EQ(y0, y1);
    plain.calculateInputSample(30.0, y, x0, y0);
    skewed.calculateInputSample(30.0, y, x1, y1);
    EXPECT_EQ(x0, x1);
    EXPECT_EQ(y0, y1);
  }
}

TEST(VerticalAlignerSamplerTest, SkewOverAFormatWithoutHeightAddsNothing)
{
  // Over an empty format the skew's blend would divide by zero.
  BinoqAlignmentSampler left;
  // The first matrix is the inverse and the second the forward one, so the forward mapping adds 2
  // to y. The skew values are not zero offsets for this box, whose bottom and top are both 50, so
  // a skew that was still applied would show in the results.
  left.setAlignmentTransform(kAlignVerticalSkew | kAlignShift, Shift(0, -2), Shift(0, 2), Vector4d(3, 4, 3, 4),
                             Box(0, 50, 200, 50));
  B_VerticalAlignerSampler sampler;
  sampler.setup(Settings(true, kBinoqAlignLeft), left, BinoqAlignmentSampler());
  double xo, yo;
  sampler.calculateOutputPoint(30, 20, xo, yo);
  EXPECT_EQ(xo, 30.0);
  EXPECT_EQ(yo, 22.0);
  // The way back subtracts the same 2. A skew added in this direction alone would break the round
  // trip.
  sampler.calculateInputSample(30.0, 22.0, xo, yo);
  EXPECT_EQ(yo, 20.0);
}

TEST(VerticalAlignerSamplerTest, ZeroDenominatorLeavesThePointAndTheBoxCorner)
{
  // w = 1 - x / 100: zero on the line x = 100, where the box's right corners lie.
  Matrix33d warp;
  // The second row adds 3 to y, so a mapped point can be told from one left in place. At x = 100
  // the denominator is 1 - 0.01 * 100 = 0.
  warp << 1, 0, 0, 0, 1, 3, -0.01, 0, 1;
  BinoqAlignmentSampler left;
  left.setAlignmentTransform(kAlignPerspective, warp, warp, Vector4d(0, 0, 100, 100), kFormat);
  B_VerticalAlignerSampler sampler;
  sampler.setup(Settings(true, kBinoqAlignLeft), left, BinoqAlignmentSampler());
  double xo, yo;
  sampler.calculateOutputPoint(100, 20, xo, yo);
  // The point comes back unchanged, without even the shift of 3: y stays 20 and does not become
  // 23.
  EXPECT_EQ(xo, 100.0);
  EXPECT_EQ(yo, 20.0);
  Box out;
  // Mapped and unmapped corners go into the same box, so its top is the larger of 43 and 40 and
  // its bottom the smaller of 3 and 0.
  sampler.calculateOutputBBox(out, Box(0, 0, 100, 40));
  // Left corners: (0, 3) and (0, 43); right corners unmapped: (100, 0) and (100, 40).
  EXPECT_EQ(out, Box(0, 0, 100, 43));
}

TEST(VerticalAlignerSamplerTest, BoxesRoundOutwardAndInnerBoxesInward)
{
  const BinoqAlignmentSampler left = Correction(RotationShift(1.0, 100, 50, 0.25, 0.5), kFormat, kRotateShift);
  B_VerticalAlignerSampler sampler;
  sampler.setup(Settings(true, kBinoqAlignLeft), left, BinoqAlignmentSampler());
  Box outer, inner;
  sampler.calculateOutputBBox(outer, kFormat);
  // Static, and given the correction itself, so it reflects neither the zoom nor the offset of a
  // sampler.
  B_VerticalAlignerSampler::calculateInnerBBox(inner, left, kFormat);
  // The corners land at (1.14, -1.24), (201.11, 2.25), (199.36, 102.24) and (-0.61, 98.75).
  EXPECT_EQ(outer, Box(-1, -2, 202, 103));
  // The inner edges are the larger of the two low corners and the smaller of the two high ones:
  // 1.14, 2.25, 199.36 and 98.75. The expected box holds them with low edges rounded down and high
  // edges rounded up.
  EXPECT_EQ(inner, Box(1, 2, 200, 99));
  // The input box of the output box holds the format.
  Box back;
  // Both mappings round their boxes outward, so going there and back may enlarge a box but must
  // not lose any of it.
  sampler.calculateInputBBox(back, outer);
  EXPECT_TRUE(back.contains(kFormat));
}

TEST(VerticalAlignerSamplerTest, CornersSentTowardsInfinityGiveABoundedBox)
{
  Matrix33d warp;
  // The denominator at x = 100 is about 1e-12, small but not zero, so the right corners are
  // mapped: x goes to about 1e14 and y = 40 to about 4e13.
  warp << 1, 0, 0, 0, 1, 0, -0.00999999999999, 0, 1;
  BinoqAlignmentSampler left;
  left.setAlignmentTransform(kAlignPerspective, warp, warp, Vector4d(0, 0, 100, 100), kFormat);
  B_VerticalAlignerSampler sampler;
  sampler.setup(Settings(true, kBinoqAlignLeft), left, BinoqAlignmentSampler());
  Box out;
  sampler.calculateOutputBBox(out, Box(0, 0, 100, 40));
  EXPECT_EQ(out.x(), 0);
  // Such values do not fit in an int, and converting them would be undefined behaviour, so the box
  // edge stops at 1 << 28 = 268435456.
  EXPECT_EQ(out.r(), 1 << 28);
  EXPECT_EQ(out.t(), 1 << 28);
}

// ---- Zoom to prevent black in frame ----

B_VerticalAlignerSampler SamplerFor(const BinoqAlignmentSampler& left, const BinoqAlignmentSampler& right)
{
  B_VerticalAlignerSampler sampler;
  sampler.setup(Settings(false, kBinoqAlignBoth), left, right);
  return sampler;
}

TEST(VerticalAlignerScaleTest, IdentityNeedsNoZoom)
{
  const B_VerticalAlignerSampler sampler = SamplerFor(Correction(Matrix33d::Identity(), kFormat, 0),
                                                      Correction(Matrix33d::Identity(), kFormat, 0));
  // Exactly 1, not merely close to it, so corrections that change nothing do not cause a slight
  // rescaling.
  EXPECT_EQ(sampler.calculateScaleCorrection(kFormat, kFormat, kFormat, kFormat, 0.0f), 1.0f);
}

TEST(VerticalAlignerScaleTest, ZoomKeepsTheRotatedSourceOverTheFrameAndNoLess)
{
  // The views turn and shift in opposite directions and by different angles, so the corners that
  // limit the zoom differ between them, while one zoom has to serve both.
  const BinoqAlignmentSampler left = Correction(RotationShift(2.0, 100, 50, 0, 1.5), kFormat, kRotateShift);
  const BinoqAlignmentSampler right = Correction(RotationShift(-1.0, 100, 50, 0, -1.5), kFormat, kRotateShift);
  B_VerticalAlignerSampler sampler = SamplerFor(left, right);
  const float scale = sampler.calculateScaleCorrection(kFormat, kFormat, kFormat, kFormat, 0.0f);
  ASSERT_GT(scale, 1.0f);
  // The same zoom in both views: every output corner samples inside the source (up to the inner box's
  // whole-pixel rounding), and a smaller zoom leaves some corner outside.
  auto worstOutside = [&](float zoom) {
    double worst = -1e9;
    for (bool isLeft : {true, false}) {
      B_VerticalAlignerSettings settings = Settings(isLeft, kBinoqAlignBoth);
      settings.scaleToFit = true;
      settings.scale = zoom;
      B_VerticalAlignerSampler view;
      view.setup(settings, left, right);
      for (auto [x, y] : {std::pair{0.0, 0.0}, {200.0, 0.0}, {0.0, 100.0}, {200.0, 100.0}}) {
        double xs, ys;
        view.calculateInputSample(x, y, xs, ys);
        worst = std::max({worst, -xs, xs - 200.0, -ys, ys - 100.0});
      }
    }
    return worst;
  };
  EXPECT_LE(worstOutside(scale), 0.0);
  // The zoom must not be larger than needed either: taking off 1 % is enough to push a corner
  // outside.
  EXPECT_GT(worstOutside(scale * 0.99f), 0.0);
}

TEST(VerticalAlignerScaleTest, OffsetWidensTheHorizontalRatiosOfBothViews)
{
  const B_VerticalAlignerSampler sampler = SamplerFor(BinoqAlignmentSampler(), BinoqAlignmentSampler());
  // Left view: right edge (100 + 4) / 100; right view: left edge (-100 - 4) / -100.
  EXPECT_FLOAT_EQ(sampler.calculateScaleCorrection(kFormat, kFormat, kFormat, kFormat, 4.0f), 1.04f);
  // The sign of the offset decides which edges are widened, not by how much, so the opposite
  // offset needs the same zoom.
  EXPECT_FLOAT_EQ(sampler.calculateScaleCorrection(kFormat, kFormat, kFormat, kFormat, -4.0f), 1.04f);
}

TEST(VerticalAlignerScaleTest, EdgesOnOrBeyondTheCentreAreLeftOut)
{
  const B_VerticalAlignerSampler sampler = SamplerFor(BinoqAlignmentSampler(), BinoqAlignmentSampler());
  // The left view's data starts at the centre (a division by zero) and its bottom edge lies above it
  // (a negative ratio); the top edge needs 50 / 40.
  const float scale = sampler.calculateScaleCorrection(Box(100, 60, 200, 90), kFormat, kFormat, kFormat, 0.0f);
  EXPECT_TRUE(std::isfinite(scale));
  EXPECT_FLOAT_EQ(scale, 1.25f);
  // No edge of a data box shrunk to the centre point counts: the zoom stays 1.
  EXPECT_EQ(sampler.calculateScaleCorrection(Box(100, 50, 100, 50), kFormat, kFormat, kFormat, 0.0f), 1.0f);
}

// ---- Output correction matrices ----

struct OutputCorrectionCase {
  const char* name;
  BinoqAlignEnum alignWhat;
  bool scaleToFit;
  bool fixParallax;
  // The horizontal translation, made of the zoom's part, 100 * (1 - s), and the view's share of
  // the offset.
  double leftTx, rightTx;  // top-right elements
};

class VerticalAlignerOutputCorrectionTest : public testing::TestWithParam<OutputCorrectionCase> {};

TEST_P(VerticalAlignerOutputCorrectionTest, ZoomThenOffsetPerView)
{
  const OutputCorrectionCase& c = GetParam();
  Matrix33d left, right;
  // Zoom 1.5 and offset 8 are passed in every case, and the flags decide whether they count. The
  // matrices take the place of the sampler's zoom and offset alone; the alignment correction is
  // not among the arguments.
  getOutputCorrection(left, right, kFormat, c.scaleToFit, 1.5f, c.fixParallax, 8.0f, c.alignWhat);
  const double s = c.scaleToFit ? 1.5 : 1.0;
  for (const Matrix33d* m : {&left, &right}) {
    EXPECT_EQ((*m)(0, 0), s);
    EXPECT_EQ((*m)(1, 1), s);
    // This translation keeps the centre row in place: with s = 1.5 it is -25, and 1.5 * 50 - 25 =
    // 50. It is the same for both views because the offset is purely horizontal.
    EXPECT_EQ((*m)(1, 2), 50.0 * (1.0 - s));
    EXPECT_EQ((*m)(2, 2), 1.0);
  }
  // With zoom and offset on the left view alone, 100 * (1 - 1.5) - 8 = -58. The offset is added
  // after the zoom and so is not multiplied by 1.5.
  EXPECT_EQ(left(0, 2), c.leftTx);
  EXPECT_EQ(right(0, 2), c.rightTx);
}

// With both views corrected the offset of 8 is split into -4 and 4. With one view corrected, that
// view takes it whole, -8 on the left or 8 on the right, and the other keeps the zoom's part
// alone.
INSTANTIATE_TEST_SUITE_P(
  Settings, VerticalAlignerOutputCorrectionTest,
  testing::Values(OutputCorrectionCase{"Identity", kBinoqAlignBoth, false, false, 0, 0},
                  OutputCorrectionCase{"Zoom", kBinoqAlignLeft, true, false, -50, -50},
                  OutputCorrectionCase{"BothViewsOffset", kBinoqAlignBoth, false, true, -4, 4},
                  OutputCorrectionCase{"LeftToRightZoomOffset", kBinoqAlignLeft, true, true, -58, -50},
                  OutputCorrectionCase{"RightToLeftOffset", kBinoqAlignRight, false, true, 0, 8}),
  [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VerticalAlignerTesting
