/*
 * Checks how the calculator turns matched feature pairs, and for one step the two cameras, into
 * per-view transforms and then into samplers that put both views on common rows. The tests build
 * matches from a known relation between left and right y, so the expected scale, shift, angle,
 * warp or corner values can be worked out by hand. Single steps are tested first, then
 * combinations of them, then degenerate and non-finite input. The last group goes through a test
 * data provider, covering interpolation between keys, the choice of cameras and the failures that
 * must leave the samplers alone.
 */
#include "binoq/zkBinoqAlignmentCalculator.h"

#include "binoq/zkBinoqAlignmentSampler.h"
#include "zkTestCameras.h"
#include "zkTestDataProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace Zelkor::Binoq {
namespace {

using Transform = BinoqAlignmentCalculator::VerticalAlignmentTransform;
using Testing::CameraRotation;
using Testing::Intrinsics;
using Testing::Projection;

// The centre of this box, (100, 50), is the reset rotation centre and the fixed point of the scale
// step, and its bottom and top rows, 0 and 100, are the reset corner values. Changing the box
// changes many expected numbers below.
const Qv::Image::Box kBox(0, 0, 200, 100);
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Left points on a 5 x 4 grid inside kBox; the right point has the same x and the y the function gives.
std::vector<MatchedFeaturePair> GridMatches(const std::function<double(double, double)>& rightY)
{
  std::vector<MatchedFeaturePair> matches;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {
      MatchedFeaturePair m;
      // The points span x from 15 to 184 and y from 10 to 93, so they stay inside kBox. The small
      // terms 3 * j and 2 * i slant the rows and columns, which gives the fits more distinct x and
      // y values than a straight grid would.
      m.leftX = 15.0 + 40.0 * i + 3.0 * j;
      m.leftY = 10.0 + 25.0 * j + 2.0 * i;
      m.rightX = m.leftX;
      m.rightY = rightY(m.leftX, m.leftY);
      matches.push_back(m);
    }
  }
  return matches;
}

Vector2d Map(const Matrix33d& h, double x, double y)
{
  // Dividing by the third component makes the result independent of the scale of h. That is needed
  // here because the samplers hold matrices scaled to unit norm. The third component must not be
  // zero at the mapped point.
  const Vector3d p = h * Vector3d(x, y, 1.0);
  return Vector2d(p[0] / p[2], p[1] / p[2]);
}

bool IsScaledIdentity(const Matrix33d& m)
{
  // A warp of unit norm that changes nothing has 1/sqrt(3) on its diagonal, not 1, so the matrix
  // is divided by its first element before the comparison. That element must not be zero.
  return (m / m(0, 0)).isIdentity(1e-12);
}

// The left view's transform when only the left view is corrected with these methods.
Transform FitLeftView(int flags, const std::vector<MatchedFeaturePair>& matches)
{
  const BinoqAlignmentCalculator calculator(kBinoqAlignLeft, flags, kBox);
  Transform left;
  Transform right;
  // Zero cameras stand in for both views, so this helper suits the methods that work from matches;
  // with such cameras the camera step leaves its warp at identity, as the fault cases below check.
  calculator.calculateAlignmentTransforms(left, right, matches, Matrix34d::Zero(), Matrix34d::Zero());
  return left;
}

void ExpectFinite(const BinoqAlignmentSampler& sampler)
{
  // Covers both directions, the output warp with its sampling matrix and the forward with the
  // inverse skew offsets, since an inverse can overflow where the forward value is still finite.
  EXPECT_TRUE(sampler.getOutputWarp().allFinite());
  EXPECT_TRUE(sampler.getInputSampleMatrix().allFinite());
  EXPECT_TRUE(sampler.getForwardSkewOffsets().allFinite());
  EXPECT_TRUE(sampler.getInverseSkewOffsets().allFinite());
}

// ---- Worked cases of the scale and shift steps ----

struct ScaleShiftCase {
  // One relation between the views with the values it should give. Scale acts about the centre row
  // of the box, y = 50, and shift is added in pixels; a view that is not corrected expects scale 1
  // and shift 0.
  std::string name;
  BinoqAlignEnum views;
  std::function<double(double, double)> rightY;
  double leftScale, leftShift, rightScale, rightShift;
};

class ScaleShiftSteps : public testing::TestWithParam<ScaleShiftCase> {};

TEST_P(ScaleShiftSteps, FitTheWorkedValuesAndMoveEachViewOntoItsTarget)
{
  const ScaleShiftCase& c = GetParam();
  const BinoqAlignmentCalculator calculator(c.views, kAlignScale | kAlignShift, kBox);
  const std::vector<MatchedFeaturePair> matches = GridMatches(c.rightY);
  Transform left;
  Transform right;
  calculator.calculateAlignmentTransforms(left, right, matches, Matrix34d::Zero(), Matrix34d::Zero());
  // The fitted numbers are checked first and their effect on points afterwards, so a failure tells
  // whether the fit or the building of the warp went wrong.
  EXPECT_NEAR(left.scale, c.leftScale, 1e-12);
  EXPECT_NEAR(left.shift, c.leftShift, 1e-12);
  EXPECT_NEAR(right.scale, c.rightScale, 1e-12);
  EXPECT_NEAR(right.shift, c.rightShift, 1e-12);

  BinoqAlignmentSampler leftSampler;
  BinoqAlignmentSampler rightSampler;
  EXPECT_TRUE(calculator.calculateVerticalAlignment(leftSampler, rightSampler, matches, Matrix34d::Zero(),
                                                    Matrix34d::Zero()));
  EXPECT_EQ(leftSampler.getAlignmentType(), kAlignScale | kAlignShift);
  EXPECT_EQ(leftSampler.getFormat(), kBox);
  // A homography is defined up to a factor; both matrices are expected at unit norm, which is why
  // positions are compared through Map and not element by element.
  EXPECT_NEAR(leftSampler.getOutputWarp().norm(), 1.0, 1e-12);
  EXPECT_NEAR(leftSampler.getInputSampleMatrix().norm(), 1.0, 1e-12);
  // The share of the way a corrected view travels towards the other. For left y 10 and right y 15,
  // correcting both views gives 10 + 0.5 * 5 = 12.5 for the left and 15 - 0.5 * 5 = 12.5 for the
  // right, so they meet in the middle. With 1.0 the corrected view goes the whole way and the
  // other one keeps its own y.
  const double a = c.views == kBinoqAlignBoth ? 0.5 : 1.0;
  for (const MatchedFeaturePair& m : matches) {
    const double middle = m.leftY + a * (m.rightY - m.leftY);
    const double leftTarget = c.views == kBinoqAlignRight ? m.leftY : middle;
    const double rightTarget = c.views == kBinoqAlignLeft ? m.rightY : m.rightY + a * (m.leftY - m.rightY);
    EXPECT_NEAR(Map(leftSampler.getOutputWarp(), m.leftX, m.leftY)[1], leftTarget, 1e-9);
    EXPECT_NEAR(Map(rightSampler.getOutputWarp(), m.rightX, m.rightY)[1], rightTarget, 1e-9);
    // The input sample matrix takes the output position back to the input.
    const Vector2d moved = Map(leftSampler.getOutputWarp(), m.leftX, m.leftY);
    EXPECT_NEAR(Map(leftSampler.getInputSampleMatrix(), moved[0], moved[1])[1], m.leftY, 1e-9);
  }
}

// With the right view 5 higher, the left view alone moves by 5, the right view alone by -5, and
// both together by 2.5 and -2.5. The zoom case keeps row 50 fixed: a left y of 10 belongs to a
// right y of (10 - 50) * 1.1 + 50 = 6, so scale 1.1 explains it with no shift left over.
INSTANTIATE_TEST_SUITE_P(
  Cases, ScaleShiftSteps,
  testing::Values(
    ScaleShiftCase{"LeftViewShiftedFive", kBinoqAlignLeft, [](double, double y) { return y + 5.0; }, 1, 5, 1, 0},
    ScaleShiftCase{"BothViewsShiftedHalfEach", kBinoqAlignBoth, [](double, double y) { return y + 5.0; }, 1, 2.5,
                   1, -2.5},
    ScaleShiftCase{"RightViewShiftedBack", kBinoqAlignRight, [](double, double y) { return y + 5.0; }, 1, 0, 1, -5},
    ScaleShiftCase{"LeftViewZoomedAboutCentre", kBinoqAlignLeft,
                   [](double, double y) { return (y - 50.0) * 1.1 + 50.0; }, 1.1, 0, 1, 0}),
  [](const testing::TestParamInfo<ScaleShiftCase>& info) { return info.param.name; });

TEST(BinoqAlignmentCalculator, UncorrectedViewKeepsTheResetTransform)
{
  // The mask switches on the methods in 63 except the camera step. The matches below differ by a
  // tilt and an offset, so there is something to correct, and the right view must still come back
  // exactly as resetTransform leaves it.
  const BinoqAlignmentCalculator calculator(kBinoqAlignLeft, 63 & ~kAlignCamera, kBox);
  Transform left;
  Transform right;
  calculator.calculateAlignmentTransforms(left, right, GridMatches([](double x, double y) { return y + 0.01 * x + 3; }),
                                          Matrix34d::Zero(), Matrix34d::Zero());
  EXPECT_EQ(right.cornerValues, Vector4d(0, 0, 100, 100));
  EXPECT_TRUE(right.cameraWarp.isIdentity());
  EXPECT_TRUE(right.perspectiveWarp.isIdentity());
  EXPECT_EQ(right.rotationCentre, Vector2d(100, 50));
  EXPECT_EQ(right.scale, 1.0);
  EXPECT_EQ(right.shift, 0.0);
  EXPECT_EQ(right.angle, 0.0);
}

// ---- Weight of user-made matches ----

// Three matches whose views agree and a user-made fourth whose right y is 253 above its left y.
std::vector<MatchedFeaturePair> AlignedMatchesAndAUserMadeOneOff253()
{
  std::vector<MatchedFeaturePair> matches(4);
  for (int i = 0; i < 4; ++i) {
    // The matches lie at x 20, 60, 100 and 140 and y 30 to 60, with both views equal, so before
    // the change below nothing needs correcting and the whole fitted offset comes from the fourth
    // match.
    matches[i].leftX = matches[i].rightX = 20.0 + 40.0 * i;
    matches[i].leftY = matches[i].rightY = 30.0 + 10.0 * i;
  }
  matches[3].rightY += 253.0;
  matches[3].userMade = true;
  return matches;
}

// A user-made match weighs as much as that many copies of it made by the matcher: 250 in the scale,
// shift, perspective and skew fits, 250 squared in the rotate step, whose residuals it multiplies.
struct UserWeightCase {
  std::string name;
  int flags;
  int copies;
  double tolerance;  // pixels; the rotate step stops where the minimiser's tolerances say
};

class UserMadeMatchWeight : public testing::TestWithParam<UserWeightCase> {};

TEST_P(UserMadeMatchWeight, EqualsThatManyCopiesMadeByTheMatcher)
{
  const UserWeightCase& c = GetParam();
  const std::vector<MatchedFeaturePair> grid =
    GridMatches([](double x, double y) { return 1.01 * y + 2.0 + 0.01 * x + 0.5 * std::sin(x + y); });
  // The grid's relation gives a right y of about 60.6 + 2 + 1.2 = 63.8 here, before the sine term.
  // At 69 the match lies some five pixels off the trend, so its weight visibly changes the fit.
  const MatchedFeaturePair outlier{120.0, 60.0, 120.0, 69.0, false};
  std::vector<MatchedFeaturePair> flagged = grid;
  flagged.push_back(outlier);
  flagged.back().userMade = true;
  std::vector<MatchedFeaturePair> copied = grid;
  copied.insert(copied.end(), static_cast<std::size_t>(c.copies), outlier);
  std::vector<MatchedFeaturePair> once = grid;
  once.push_back(outlier);

  const BinoqAlignmentCalculator calculator(kBinoqAlignLeft, c.flags, kBox);
  const auto fit = [&c](const std::vector<MatchedFeaturePair>& matches) { return FitLeftView(c.flags, matches); };
  // The corrected y of a few positions, and the corner values of the skew.
  const auto result = [&calculator](const Transform& t) -> Vector4d {
    // Positions are compared, not raw parameters, because in the rotate step different centres can
    // produce the same rows. The corner values are added since the skew does not enter the output
    // warp; without them the skew case would compare identical warps.
    const Matrix33d warp = calculator.buildOutputWarp(t);
    return Vector4d(Map(warp, 10, 10)[1], Map(warp, 190, 20)[1], Map(warp, 60, 90)[1], Map(warp, 170, 80)[1]) +
           t.cornerValues;
  };
  const Vector4d weighted = result(fit(flagged));
  EXPECT_LT((weighted - result(fit(copied))).cwiseAbs().maxCoeff(), c.tolerance) << weighted;
  // The second check guards the first: if the flag were ignored, the flagged list would give the
  // same fit as the list holding the outlier once, and this difference would be zero.
  EXPECT_GT((weighted - result(fit(once))).cwiseAbs().maxCoeff(), 1e-2) << weighted;
}

// The rotate case squares the weight because the residual is multiplied by it before being squared
// in the sum. Its copied list therefore holds 20 + 62500 matches.
INSTANTIATE_TEST_SUITE_P(Cases, UserMadeMatchWeight,
                         testing::Values(UserWeightCase{"Scale", kAlignScale, 250, 1e-9},
                                         UserWeightCase{"Shift", kAlignShift, 250, 1e-9},
                                         UserWeightCase{"ScaleAndShift", kAlignScale | kAlignShift, 250, 1e-9},
                                         UserWeightCase{"Rotate", kAlignRotate, 250 * 250, 1e-4},
                                         UserWeightCase{"Perspective", kAlignPerspective, 250, 1e-6},
                                         UserWeightCase{"VerticalSkew", kAlignVerticalSkew, 250, 1e-9}),
                         [](const testing::TestParamInfo<UserWeightCase>& info) { return info.param.name; });

TEST(BinoqAlignmentCalculator, UserMadeMatchWeighs250InTheShiftFit)
{
  // The shift is the weighted mean of the vertical offsets: three zeros of weight 1 and one 253 of
  // weight 250 give 250 * 253 / (3 + 250) = 250.
  EXPECT_NEAR(FitLeftView(kAlignShift, AlignedMatchesAndAUserMadeOneOff253()).shift, 250.0, 1e-9);
}

TEST(BinoqAlignmentCalculator, UserMadeMatchCountsOnceInTheCameraStepTranslation)
{
  const std::vector<MatchedFeaturePair> matches = AlignedMatchesAndAUserMadeOneOff253();
  // Both views get this same camera, so there is no rotation to correct and the step's warp
  // reduces to its translation.
  const Matrix34d camera = Projection(Intrinsics(500, 500, 0, -100, -50), CameraRotation(0, 0, 0), Vector3d(0, 0, 5));
  const BinoqAlignmentCalculator calculator(kBinoqAlignLeft, kAlignCamera, kBox);
  Transform left;
  Transform right;
  calculator.calculateAlignmentTransforms(left, right, matches, camera, camera);
  const Vector2d moved = Map(left.cameraWarp, 50.0, 40.0);
  EXPECT_NEAR(moved[0], 50.0, 1e-9);
  // The translation is the plain mean offset, 253 / 4 = 63.25, so y = 40 moves to 103.25. With the
  // weight of 250 used by the other fits it would move by 250 instead.
  EXPECT_NEAR(moved[1], 40.0 + 253.0 / 4.0, 1e-9);
}

// ---- Camera step ----

TEST(BinoqAlignmentCalculator, CameraStepTurnsTheLeftCameraOntoTheRight)
{
  // Both cameras sit at the origin and differ in rotation and focal length, 900 against 950.
  // Without a baseline the views are related by one homography whatever the depth of a point,
  // which is why the points below may lie at depths from 8 to 15 and still be matched exactly.
  const Matrix33d leftK = Intrinsics(900, 900, 0, 0, 0);
  const Matrix33d rightK = Intrinsics(950, 950, 0, 0, 0);
  const Matrix34d leftP = Projection(leftK, CameraRotation(1.5, -2.0, 0.8), Vector3d::Zero());
  const Matrix34d rightP = Projection(rightK, CameraRotation(0.0, 0.5, 0.0), Vector3d::Zero());
  std::vector<MatchedFeaturePair> matches;
  for (const Vector3d& point : {Vector3d(-1, -0.5, -10), Vector3d(1, 0.4, -12), Vector3d(0.3, 0.2, -8),
                                Vector3d(-0.6, 0.7, -15), Vector3d(0.9, -0.8, -9)}) {
    const Vector3d l = leftP * Vector4d(point[0], point[1], point[2], 1.0);
    const Vector3d r = rightP * Vector4d(point[0], point[1], point[2], 1.0);
    matches.push_back({l[0] / l[2], l[1] / l[2], r[0] / r[2], r[1] / r[2], false});
  }
  const BinoqAlignmentCalculator calculator(kBinoqAlignLeft, kAlignCamera, kBox);
  Transform left;
  Transform right;
  calculator.calculateAlignmentTransforms(left, right, matches, leftP, rightP);
  // The left warp is expected at unit norm, while the uncorrected right view keeps the plain
  // identity.
  EXPECT_NEAR(left.cameraWarp.norm(), 1.0, 1e-12);
  EXPECT_TRUE(right.cameraWarp.isIdentity());
  // Vertically every left point lands on its right point; horizontally the mean x of the left view is
  // kept, so the points keep one common horizontal offset from their right points.
  double meanOffset = 0.0;
  for (const MatchedFeaturePair& m : matches) {
    meanOffset += (m.leftX - m.rightX) / static_cast<double>(matches.size());
  }
  for (const MatchedFeaturePair& m : matches) {
    const Vector2d moved = Map(left.cameraWarp, m.leftX, m.leftY);
    EXPECT_NEAR(moved[0], m.rightX + meanOffset, 1e-6);
    EXPECT_NEAR(moved[1], m.rightY, 1e-6);
  }
}

// Two cameras at one place that differ only in orientation and focal length see every point on rows
// that the camera step alone can align; the later steps of the disparity generator's methods (31) then
// find nothing more to correct.
class AllStepsOnTurnedCameras : public testing::TestWithParam<BinoqAlignEnum> {};

TEST_P(AllStepsOnTurnedCameras, PutEveryMatchOnOneRow)
{
  const BinoqAlignEnum views = GetParam();
  const Matrix34d leftP =
    Projection(Intrinsics(900, 900, 0, -100, -50), CameraRotation(0.8, -1.2, 0.4), Vector3d(0.2, 0.1, 0));
  const Matrix34d rightP =
    Projection(Intrinsics(930, 930, 0, -100, -50), CameraRotation(-0.5, 0.9, -0.3), Vector3d(0.2, 0.1, 0));
  std::vector<MatchedFeaturePair> matches;
  for (int i = 0; i < 24; ++i) {
    // The remainders by 7 and 5 vary height and depth out of step with x, so the points do not
    // fall on one line or one plane.
    const Vector4d point(-1.2 + 0.1 * i, -0.6 + 0.05 * (i % 7), -8.0 - 0.7 * (i % 5), 1.0);
    const Vector3d l = leftP * point;
    const Vector3d r = rightP * point;
    // The fourth match is flagged as user-made, which gives it a much larger weight in several
    // steps. Since it agrees with the others, the weight must not disturb the result.
    matches.push_back({l[0] / l[2], l[1] / l[2], r[0] / r[2], r[1] / r[2], i == 3});
  }
  const BinoqAlignmentCalculator calculator(views, 31, kBox);
  BinoqAlignmentSampler left;
  BinoqAlignmentSampler right;
  // Standard error is captured because the steps report there when they cannot solve. An empty
  // text shows that the full chain ran without a warning.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(calculator.calculateVerticalAlignment(left, right, matches, leftP, rightP));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  double largestBefore = 0.0;
  for (const MatchedFeaturePair& m : matches) {
    largestBefore = std::max(largestBefore, std::abs(m.leftY - m.rightY));
    const Vector2d l = Map(left.getOutputWarp(), m.leftX, m.leftY);
    const Vector2d r = Map(right.getOutputWarp(), m.rightX, m.rightY);
    EXPECT_NEAR(l[1], r[1], 1e-4);
  }
  // Makes sure that the rows really differed before the correction; otherwise identity warps would
  // pass the loop above.
  EXPECT_GT(largestBefore, 5.0);
  // The comparison works both ways: the view left out must keep an identity warp, and a corrected
  // view must not have one.
  EXPECT_EQ(views == kBinoqAlignRight, IsScaledIdentity(left.getOutputWarp()));
  EXPECT_EQ(views == kBinoqAlignLeft, IsScaledIdentity(right.getOutputWarp()));
}

INSTANTIATE_TEST_SUITE_P(Views, AllStepsOnTurnedCameras,
                         testing::Values(kBinoqAlignBoth, kBinoqAlignLeft, kBinoqAlignRight),
                         [](const testing::TestParamInfo<BinoqAlignEnum>& info) {
                           // Google Test needs distinct names made of letters, digits and
                           // underscores here, so the enumerator is spelled out instead of
                           // printed.
                           return std::string(info.param == kBinoqAlignBoth   ? "Both"
                                              : info.param == kBinoqAlignLeft ? "LeftOnly"
                                                                               : "RightOnly");
                         });

TEST(BinoqAlignmentCalculator, HalfwayRotationLiesBetweenBothOnTheShortestArc)
{
  Matrix33d halfway;
  BinoqAlignmentCalculator::InterpolateRotation(halfway, Testing::RotationZ(10), Testing::RotationZ(50));
  EXPECT_TRUE(halfway.isApprox(Testing::RotationZ(30), 1e-6));
  // Averaging the angles -170 and 170 would give 0, the opposite orientation. The short arc
  // between them is 20 degrees long and passes through 180, so halfway means 180.
  BinoqAlignmentCalculator::InterpolateRotation(halfway, Testing::RotationX(-170), Testing::RotationX(170));
  EXPECT_TRUE(halfway.isApprox(Testing::RotationX(180), 1e-6));
}

// ---- Rotate step ----

TEST(BinoqAlignmentCalculator, RotateStepRecoversARotationOfTheLeftView)
{
  // The right rows come from turning the left points by 0.02 radians about the box centre. The
  // centre is not compared afterwards, since the rows fix only a combination of its two
  // coordinates; the angle and the corrected rows are what the matches determine.
  const double angle = 0.02;
  const auto rotated = [angle](double x, double y) {
    return 50.0 + std::cos(angle) * (y - 50.0) - std::sin(angle) * (x - 100.0);
  };
  const std::vector<MatchedFeaturePair> matches = GridMatches(rotated);
  const BinoqAlignmentCalculator calculator(kBinoqAlignLeft, kAlignRotate, kBox);
  Transform left;
  Transform right;
  calculator.calculateAlignmentTransforms(left, right, matches, Matrix34d::Zero(), Matrix34d::Zero());
  EXPECT_NEAR(left.angle, angle, 1e-6);
  const Matrix33d warp = calculator.buildOutputWarp(left);
  for (const MatchedFeaturePair& m : matches) {
    EXPECT_NEAR(Map(warp, m.leftX, m.leftY)[1], m.rightY, 1e-4);
  }
}

TEST(BinoqAlignmentCalculator, RotateStepWithFewerMatchesThanUnknownsKeepsItsStartValues)
{
  // Two matches give two residuals, while rotation centre, angle, scale and shift make five
  // unknowns. The solver cannot start, so the test expects a warning with both counts and the
  // rotation values at their start.
  std::vector<MatchedFeaturePair> matches = {{20, 30, 20, 36, false}, {150, 70, 150, 74, false}};
  const BinoqAlignmentCalculator calculator(kBinoqAlignLeft, kAlignScale | kAlignShift | kAlignRotate, kBox);
  Transform left;
  Transform right;
  testing::internal::CaptureStderr();
  calculator.calculateAlignmentTransforms(left, right, matches, Matrix34d::Zero(), Matrix34d::Zero());
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("5 unknowns but 2 residuals"), std::string::npos) << warning;
  EXPECT_EQ(left.angle, 0.0);
  EXPECT_EQ(left.rotationCentre, Vector2d(100, 50));
  // Scale and shift keep what their own steps fitted.
  Transform expected;
  // The two steps are replayed alone on a reset transform, in the same order, scale before shift.
  // Exact equality is expected because the same arithmetic runs on the same input.
  calculator.resetTransform(expected);
  calculator.calculateScale(expected, matches, true, false);
  calculator.calculateShift(expected, matches, true, false);
  EXPECT_EQ(left.scale, expected.scale);
  EXPECT_EQ(left.shift, expected.shift);
}

// ---- Perspective step ----

TEST(BinoqAlignmentCalculator, PerspectiveStepNeedsFourMatches)
{
  // The tilt would call for a correction, but a homography needs four point pairs to be determined
  // up to scale. With three left the warp must stay at identity.
  std::vector<MatchedFeaturePair> matches = GridMatches([](double x, double y) { return y + 0.05 * x; });
  matches.resize(3);
  EXPECT_TRUE(FitLeftView(kAlignPerspective, matches).perspectiveWarp.isIdentity());
}

TEST(BinoqAlignmentCalculator, PerspectiveStepFitsAWarpThatKeepsX)
{
  Matrix33d truth;
  // The first and last rows are those of the identity, so x is kept and y becomes 0.03 * x + 1.02
  // * y - 4; for the point (15, 10) that is 0.45 + 10.2 - 4 = 6.65.
  truth << 1, 0, 0, 0.03, 1.02, -4, 0, 0, 1;
  const std::vector<MatchedFeaturePair> matches =
    GridMatches([&truth](double x, double y) { return Map(truth, x, y)[1]; });
  const BinoqAlignmentCalculator calculator(kBinoqAlignLeft, kAlignPerspective, kBox);
  Transform left;
  Transform right;
  calculator.calculateAlignmentTransforms(left, right, matches, Matrix34d::Zero(), Matrix34d::Zero());
  // The matrices are compared without removing a common factor, so the step has to deliver its
  // warp with a last element of about 1.
  EXPECT_TRUE(left.perspectiveWarp.isApprox(truth, 1e-4)) << left.perspectiveWarp;
  for (const MatchedFeaturePair& m : matches) {
    const Vector2d moved = Map(left.perspectiveWarp, m.leftX, m.leftY);
    EXPECT_NEAR(moved[0], m.leftX, 1e-4);
    EXPECT_NEAR(moved[1], m.rightY, 1e-4);
  }
  EXPECT_TRUE(right.perspectiveWarp.isIdentity());
}

// ---- Vertical skew ----

TEST(BinoqAlignmentCalculator, SkewOnlyLeavesTheOutputWarpAndMovesTheCornerValues)
{
  // The bottom row 0 goes to 2 and the top row 100 to 104, so the offsets from the box corners are
  // 2, 2, 4 and 4. The correction shows in these offsets alone, and the output warp stays at
  // identity.
  const std::vector<MatchedFeaturePair> matches = GridMatches([](double, double y) { return 1.02 * y + 2.0; });
  const BinoqAlignmentCalculator calculator(kBinoqAlignLeft, kAlignVerticalSkew, kBox);
  BinoqAlignmentSampler left;
  BinoqAlignmentSampler right;
  calculator.calculateVerticalAlignment(left, right, matches, Matrix34d::Zero(), Matrix34d::Zero());
  EXPECT_TRUE(IsScaledIdentity(left.getOutputWarp()));
  EXPECT_TRUE(left.getForwardSkewOffsets().isApprox(Vector4d(2, 2, 4, 4), 1e-9)) << left.getForwardSkewOffsets();
  EXPECT_TRUE(right.getForwardSkewOffsets().isZero());
}

struct SkewStepCase {
  std::string name;
  BinoqAlignEnum views;
  std::function<double(double, double)> rightY;
  Vector4d leftCorners;   // bottom-left, bottom-right, top-left, top-right output y
  Vector4d rightCorners;
};

class VerticalSkewStep : public testing::TestWithParam<SkewStepCase> {};

TEST_P(VerticalSkewStep, GivesTheOutputYOfTheBoxCorners)
{
  const SkewStepCase& c = GetParam();
  const BinoqAlignmentCalculator calculator(c.views, kAlignVerticalSkew, kBox);
  Transform left;
  Transform right;
  calculator.calculateAlignmentTransforms(left, right, GridMatches(c.rightY), Matrix34d::Zero(), Matrix34d::Zero());
  EXPECT_TRUE(left.cornerValues.isApprox(c.leftCorners, 1e-9)) << left.cornerValues;
  EXPECT_TRUE(right.cornerValues.isApprox(c.rightCorners, 1e-9)) << right.cornerValues;
}

// A tilt of 0.02 * x reaches 4 at x = 200, so the left view alone raises its right corners by 4,
// and both views share this as 2 and -2. The last case needs the inverse of 1.02 * y + 2: row 0
// goes to -2 / 1.02, about -1.96, and row 100 to 98 / 1.02, about 96.08.
INSTANTIATE_TEST_SUITE_P(
  Cases, VerticalSkewStep,
  testing::Values(SkewStepCase{"LeftViewRaisedTowardsTheRight", kBinoqAlignLeft,
                               [](double x, double y) { return y + 0.02 * x; }, {0, 4, 100, 104}, {0, 0, 100, 100}},
                  SkewStepCase{"BothViewsTiltedHalfEach", kBinoqAlignBoth,
                               [](double x, double y) { return y + 0.02 * x; }, {0, 2, 100, 102}, {0, -2, 100, 98}},
                  SkewStepCase{"RightViewStretchedBack", kBinoqAlignRight,
                               [](double, double y) { return 1.02 * y + 2.0; }, {0, 0, 100, 100},
                               {-2 / 1.02, -2 / 1.02, 98 / 1.02, 98 / 1.02}}),
  [](const testing::TestParamInfo<SkewStepCase>& info) { return info.param.name; });

// ---- Faults: no NaN or infinity ever reaches a warp ----

struct FaultCase {
  // One degenerate input with the views, methods and box it is run with. The single camera is
  // handed to both views.
  std::string name;
  BinoqAlignEnum views;
  int flags;
  Qv::Image::Box box;
  std::vector<MatchedFeaturePair> matches;
  Matrix34d camera;
};

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, LeaveTheResetValuesAndFiniteSamplers)
{
  const FaultCase& c = GetParam();
  const BinoqAlignmentCalculator calculator(c.views, c.flags, c.box);
  Transform left;
  Transform right;
  // The captured text is dropped: a case may or may not print a warning, and the test is about the
  // values left behind.
  testing::internal::CaptureStderr();
  calculator.calculateAlignmentTransforms(left, right, c.matches, c.camera, c.camera);
  testing::internal::GetCapturedStderr();
  Transform reset;
  calculator.resetTransform(reset);
  // The comparison is against a freshly reset transform and not against constants, since the reset
  // corner values depend on the box of the case. Shift, angle and rotation centre are left out
  // here.
  for (const Transform* t : {&left, &right}) {
    EXPECT_EQ(t->scale, reset.scale);
    EXPECT_EQ(t->cornerValues, reset.cornerValues);
    EXPECT_TRUE(t->cameraWarp.isIdentity());
    EXPECT_TRUE(t->perspectiveWarp.isIdentity());
  }
  BinoqAlignmentSampler leftSampler;
  BinoqAlignmentSampler rightSampler;
  testing::internal::CaptureStderr();
  calculator.calculateVerticalAlignment(leftSampler, rightSampler, c.matches, c.camera, c.camera);
  testing::internal::GetCapturedStderr();
  // Finite samplers are required whether or not the call reports success; its return value is not
  // looked at.
  ExpectFinite(leftSampler);
  ExpectFinite(rightSampler);
}

std::vector<MatchedFeaturePair> SameOwnY()
{
  // The left y is 40 throughout while the right y varies. With the left view as the one corrected,
  // the own y has no spread, so a scale fitted from it would divide by zero.
  return {{10, 40, 10, 41, false}, {90, 40, 90, 47, false}, {180, 40, 180, 52, false}};
}

// Matches that squeeze the left side of kBox onto its bottom edge: the skew's left divisor is zero up to
// rounding, so the output corner values of that side would be unbounded.
std::vector<MatchedFeaturePair> LeftSideCollapsed()
{
  return {{0, 0, 0, 30, false}, {0, 0, 0, 70, false}, {0, 0, 0, 45, false}, {200, 30, 200, 30, false},
          {200, 70, 200, 70, false}};
}

std::vector<MatchedFeaturePair> HugeCoordinates()
{
  // Each coordinate is finite, so a test for NaN or infinity on the input lets them pass, but a
  // product of two of them exceeds the largest double, about 1.8e308, and becomes infinite inside
  // a fit.
  return {{1e300, 1e300, -1e300, 1e300, false}, {-1e300, 2e300, 1e300, -1e300, true},
          {3e300, -1e300, 1e300, 5e300, false}, {1e300, 1e300, 2e300, -3e300, false}};
}

// The two special boxes have no height (50 to 50) or no width (30 to 30), where a position taken
// as a fraction of the box would divide by zero. The last case puts the NaN in a different
// coordinate of each match, so a check that looked at some coordinates alone would let one
// through.
INSTANTIATE_TEST_SUITE_P(
  Cases, Faults,
  testing::Values(
    FaultCase{"ScaleWithAllOwnYEqual", kBinoqAlignLeft, kAlignScale, kBox, SameOwnY(), Matrix34d::Zero()},
    FaultCase{"CameraStepWithoutMatches", kBinoqAlignBoth, kAlignCamera, kBox, {},
              Projection(Intrinsics(500, 500, 0, -100, -50), CameraRotation(0, 0, 0), Vector3d(0, 0, 5))},
    FaultCase{"CameraStepWithZeroCameras", kBinoqAlignBoth, kAlignCamera, kBox, SameOwnY(), Matrix34d::Zero()},
    FaultCase{"CameraStepWithNaNCameras", kBinoqAlignLeft, kAlignCamera, kBox, SameOwnY(), Matrix34d::Constant(kNaN)},
    FaultCase{"SkewInABoxWithoutHeight", kBinoqAlignBoth, kAlignVerticalSkew, Qv::Image::Box(0, 50, 200, 50),
              SameOwnY(), Matrix34d::Zero()},
    FaultCase{"SkewInABoxWithoutWidth", kBinoqAlignBoth, kAlignVerticalSkew, Qv::Image::Box(30, 0, 30, 100),
              SameOwnY(), Matrix34d::Zero()},
    FaultCase{"SkewCollapsingASideOfTheBox", kBinoqAlignLeft, kAlignVerticalSkew, kBox, LeftSideCollapsed(),
              Matrix34d::Zero()},
    FaultCase{"EveryMethodOnNaNMatches", kBinoqAlignBoth, 63, kBox,
              {{kNaN, 10, 10, 10, false}, {20, kNaN, 20, 20, false}, {30, 30, kNaN, 30, true},
               {40, 40, 40, kNaN, false}},
              Matrix34d::Constant(kNaN)}),
  [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(BinoqAlignmentCalculator, HugeCoordinatesGiveFiniteSamplers)
{
  // There is no meaningful expected result for such input, so the test asks for finite numbers and
  // nothing more, for each choice of corrected views.
  for (const BinoqAlignEnum views : {kBinoqAlignBoth, kBinoqAlignLeft, kBinoqAlignRight}) {
    SCOPED_TRACE(views);
    const BinoqAlignmentCalculator calculator(views, 63, kBox);
    const Matrix34d camera = Projection(Intrinsics(500, 500, 0, -100, -50), CameraRotation(0, 0, 0), Vector3d(0, 0, 5));
    BinoqAlignmentSampler left;
    BinoqAlignmentSampler right;
    testing::internal::CaptureStderr();
    calculator.calculateVerticalAlignment(left, right, HugeCoordinates(), camera, camera);
    testing::internal::GetCapturedStderr();
    ExpectFinite(left);
    ExpectFinite(right);
  }
}

TEST(BinoqAlignmentCalculator, MatchesWithNaNAreLeftOutOfTheFit)
{
  std::vector<MatchedFeaturePair> matches = GridMatches([](double, double y) { return y + 5.0; });
  // The NaN is in the left x, which a vertical shift does not use, so the match must be dropped
  // for any bad coordinate. If it were counted, its offset of 0 with weight 250 would pull the
  // shift from 5 to 20 * 5 / 270, about 0.37.
  matches.push_back({kNaN, 10, 10, 10, true});
  EXPECT_NEAR(FitLeftView(kAlignShift, matches).shift, 5.0, 1e-12);
}

// ---- Through a provider ----

TEST(BinoqAlignmentCalculator, InterpolationBlendsEveryFieldLinearly)
{
  const BinoqAlignmentCalculator calculator(kBinoqAlignBoth, 63, kBox);
  Transform first;
  calculator.resetTransform(first);
  Transform second;
  second.cornerValues = Vector4d(4, 8, 104, 108);
  second.cameraWarp = Matrix33d::Constant(5.0);
  second.perspectiveWarp = Matrix33d::Constant(-3.0);
  second.rotationCentre = Vector2d(60, 30);
  second.scale = 3.0;
  second.shift = 8.0;
  second.angle = 0.4;
  Transform result;
  // The fraction 0.25 weighs the second transform: scale is 0.75 * 1 + 0.25 * 3 = 1.5, and the
  // centre x is 0.75 * 100 + 0.25 * 60 = 90. The warps are blended element by element too, without
  // being scaled again.
  calculator.interpolateTransforms(result, first, second, 0.25);
  EXPECT_TRUE(result.cornerValues.isApprox(Vector4d(1, 2, 101, 102), 1e-15)) << result.cornerValues;
  EXPECT_TRUE(result.cameraWarp.isApprox(0.75 * Matrix33d::Identity() + Matrix33d::Constant(1.25), 1e-15));
  EXPECT_TRUE(result.perspectiveWarp.isApprox(0.75 * Matrix33d::Identity() + Matrix33d::Constant(-0.75), 1e-15));
  EXPECT_TRUE(result.rotationCentre.isApprox(Vector2d(90, 45), 1e-15)) << result.rotationCentre;
  EXPECT_DOUBLE_EQ(result.scale, 1.5);
  EXPECT_DOUBLE_EQ(result.shift, 2.0);
  EXPECT_DOUBLE_EQ(result.angle, 0.1);
}

class ProviderAlignment : public testing::Test {
protected:
  void SetUp() override
  {
    // Keys 10 and 20 need left shifts of 4 and 8, so a shift read at some time tells directly how
    // the two keys were mixed. The fixture is built anew for each test, so a test may alter the
    // provider freely.
    provider.keys[10].matches = GridMatches([](double, double y) { return y + 4.0; });
    provider.keys[20].matches = GridMatches([](double, double y) { return y + 8.0; });
  }

  double LeftShiftAt(double time)
  {
    BinoqAlignmentSampler left;
    BinoqAlignmentSampler right;
    EXPECT_TRUE(calculator.calculateVerticalAlignment(&provider, left, right, time));
    const Matrix33d& warp = left.getOutputWarp();
    // A pure shift moves all points alike, so the box centre serves as the probe and the distance
    // from its row, 50, is the shift.
    return Map(warp, 100, 50)[1] - 50.0;
  }

  Testing::TestDataProvider provider;
  BinoqAlignmentCalculator calculator{kBinoqAlignLeft, kAlignShift, kBox};
};

TEST_F(ProviderAlignment, InterpolatesBetweenKeys)
{
  EXPECT_NEAR(LeftShiftAt(15.0), 6.0, 1e-9);
  // A quarter of the way from key 10 to key 20 gives 0.75 * 4 + 0.25 * 8 = 5.
  EXPECT_NEAR(LeftShiftAt(12.5), 5.0, 1e-9);
}

TEST_F(ProviderAlignment, UsesAKeyAloneWhenBeforeEqualsAfter)
{
  // On a key, before the first one and after the last one there is a single key to use, and its
  // fit is taken unchanged instead of being extrapolated.
  EXPECT_NEAR(LeftShiftAt(10.0), 4.0, 1e-9);
  EXPECT_NEAR(LeftShiftAt(3.0), 4.0, 1e-9);
  EXPECT_NEAR(LeftShiftAt(25.0), 8.0, 1e-9);
}

TEST_F(ProviderAlignment, PrefersTheMatchMoveCamera)
{
  // A key without cameras makes the alignment fail when no match-move camera is connected, so
  // success here shows that the connected one was used instead.
  provider.keys[10].hasCameras = false;
  provider.matchMoveConnected = true;
  Transform left;
  Transform right;
  EXPECT_TRUE(calculator.calculateKeyframeAlignment(&provider, left, right, 10));
}

// Which cameras the camera step of a key uses: the match-move camera when one is connected, else the
// cameras solved at the key.
struct KeyCameraCase {
  std::string name;
  bool matchMoveConnected;
  bool keyHasCameras;
  bool usesMatchMove;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class KeyCameras : public ProviderAlignment, public testing::WithParamInterface<KeyCameraCase> {};

TEST_P(KeyCameras, ComeFromTheMatchMoveCameraFirst)
{
  const KeyCameraCase& c = GetParam();
  const Matrix33d K = Intrinsics(900, 900, 0, -100, -50);
  // The key cameras and the match-move cameras get clearly different rotations, so their warps
  // differ and the comparison below can tell which pair was used.
  provider.keys[10].left = Projection(K, CameraRotation(1.0, -2.0, 0.5), Vector3d::Zero());
  provider.keys[10].right = Projection(K, CameraRotation(0.0, 0.5, 0.0), Vector3d(0.1, 0, 0));
  provider.keys[10].hasCameras = c.keyHasCameras;
  provider.matchMoveLeft = Projection(K, CameraRotation(-1.5, 1.0, -0.8), Vector3d::Zero());
  provider.matchMoveRight = Projection(K, CameraRotation(0.5, 0.0, 0.3), Vector3d(0.1, 0, 0));
  provider.matchMoveConnected = c.matchMoveConnected;

  // The fixture's calculator fits a shift alone and would leave the camera warp at identity, so
  // this test needs its own with the camera step.
  const BinoqAlignmentCalculator cameraCalculator(kBinoqAlignLeft, kAlignCamera, kBox);
  Transform left;
  Transform right;
  ASSERT_TRUE(cameraCalculator.calculateKeyframeAlignment(&provider, left, right, 10));
  Transform expected;
  Transform unused;
  cameraCalculator.calculateAlignmentTransforms(
    expected, unused, provider.keys[10].matches, c.usesMatchMove ? provider.matchMoveLeft : provider.keys[10].left,
    c.usesMatchMove ? provider.matchMoveRight : provider.keys[10].right);
  // An expected warp close to identity would make the comparison below pass without the camera
  // step having done anything.
  EXPECT_FALSE(expected.cameraWarp.isIdentity(1e-3));
  EXPECT_TRUE(left.cameraWarp.isApprox(expected.cameraWarp, 1e-12)) << left.cameraWarp;
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyCameras,
                         testing::Values(KeyCameraCase{"MatchMoveCameraOverKeyCameras", true, true, true},
                                         KeyCameraCase{"MatchMoveCameraAlone", true, false, true},
                                         KeyCameraCase{"KeyCamerasWithoutMatchMove", false, true, false}),
                         [](const testing::TestParamInfo<KeyCameraCase>& info) { return info.param.name; });

struct ProviderFailure {
  std::string name;
  // Runs after SetUp, so it damages one thing in an otherwise working provider and the failure can
  // be put down to that change.
  std::function<void(Testing::TestDataProvider&)> spoil;
};

class ProviderFailures : public ProviderAlignment, public testing::WithParamInterface<ProviderFailure> {};

TEST_P(ProviderFailures, GiveFalseAndLeaveTheSamplersUntouched)
{
  GetParam().spoil(provider);
  BinoqAlignmentSampler left;
  BinoqAlignmentSampler right;
  // The unusual format makes a reset or overwrite of the left sampler visible; the right one is
  // expected to keep the format it was constructed with. Time 15 lies between the keys, so both
  // are needed and a fault in either must fail the call.
  left.reset(Qv::Image::Box(1, 2, 3, 4));
  EXPECT_FALSE(calculator.calculateVerticalAlignment(&provider, left, right, 15.0));
  EXPECT_EQ(left.getFormat(), Qv::Image::Box(1, 2, 3, 4));
  EXPECT_EQ(right.getFormat(), Qv::Image::Box(0, 0, 1, 1));
}

// Missing cameras count as a failure even though the calculator here fits a shift alone, so a key
// must offer cameras whatever methods are chosen.
INSTANTIATE_TEST_SUITE_P(
  Cases, ProviderFailures,
  testing::Values(ProviderFailure{"NoKeys", [](Testing::TestDataProvider& p) { p.keys.clear(); }},
                  ProviderFailure{"NoCamerasAtKeyBefore",
                                  [](Testing::TestDataProvider& p) { p.keys[10].hasCameras = false; }},
                  ProviderFailure{"NoMatchesAtKeyAfter",
                                  [](Testing::TestDataProvider& p) { p.keys[20].matches.clear(); }},
                  ProviderFailure{"FillFails", [](Testing::TestDataProvider& p) { p.keys[20].fillFails = true; }}),
  [](const testing::TestParamInfo<ProviderFailure>& info) { return info.param.name; });

TEST_F(ProviderAlignment, NullProviderOrATimeThatIsNotFiniteGivesFalse)
{
  BinoqAlignmentSampler left;
  BinoqAlignmentSampler right;
  // A time that is NaN or infinite has no place between the keys, so it is refused like a null
  // provider, even though the provider itself is in order.
  EXPECT_FALSE(calculator.calculateVerticalAlignment(nullptr, left, right, 15.0));
  EXPECT_FALSE(calculator.calculateVerticalAlignment(&provider, left, right, kNaN));
  EXPECT_FALSE(
    calculator.calculateVerticalAlignment(&provider, left, right, std::numeric_limits<double>::infinity()));
}

} // namespace
} // namespace Zelkor::Binoq
