/*
 * Finds the warps and corner heights that bring matched features of two views to the same height,
 * and hands them to the samplers. The provider route solves one keyframe, or two whose results it
 * blends linearly, and fills the samplers only once every solve has succeeded. Within a solve the
 * stages run in a fixed order: camera, then scale, shift and rotation, then perspective, then
 * skew. Between stages the matches are moved through the warp found so far, so each stage fits
 * what the earlier ones left over. A stage without a usable result keeps its starting values, and
 * the later stages still run.
 */
#include "binoq/zkBinoqAlignmentCalculator.h"

#include "binoq/zkBinoqAlignmentSampler.h"
#include "binoq/zkBinoqCameraData.h"
#include "binoq/zkLevenbergMarquardt.h"
#include "binoq/zkPseudoInverse.h"
#include "binoq/zkScaleShiftRotateCostFunction.h"
#include "zkBinoqFitPoint.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace Zelkor::Binoq {

namespace {

constexpr double kSmallestNormalFloat = 1.1754943508222875e-38;
// Below this magnitude a skew divisor (the input height of a box side per output height) means the side
// collapses to a line, whose output corner values would be unbounded.
constexpr double kSmallestSkewDivisor = 1e-9;

// One bad coordinate disqualifies the whole match, because the fits sum over all matches and a
// single NaN or infinity would spoil every sum.
bool IsFinite(const MatchedFeaturePair& match)
{
  return std::isfinite(match.leftX) && std::isfinite(match.leftY) && std::isfinite(match.rightX) &&
         std::isfinite(match.rightY);
}

// m divided by its Frobenius norm; false when that is not finite (a zero or non-finite matrix).
bool Normalise(Matrix33d& m)
{
  // The result goes to a temporary first, so m keeps its old value on failure and callers can
  // choose their own fallback. Scaling a homography does not change where it maps points, since
  // the homogeneous division cancels the factor.
  const Matrix33d normalised = m / m.norm();
  if (!normalised.allFinite()) {
    return false;
  }
  m = normalised;
  return true;
}

// The single-precision midpoint of two box coordinates, widened to double.
double Midpoint(int low, int high)
{
  // The scale, shift and rotation fits and buildOutputWarp all take the box centre from here, and
  // they must agree on it, or a fitted scale would be applied about another point than it was
  // fitted for. A box from 0 to 1921 gives 960.5.
  return static_cast<double>(0.5f * static_cast<float>(low + high));
}

// Weighted means of the target y and of an own y (as ownY gives it from a fit point) over the matches.
struct WeightedMeans {
  double target = 0.0;
  double own = 0.0;
};

template <class OwnY>
WeightedMeans ComputeWeightedMeans(const std::vector<MatchedFeaturePair>& matches, bool fitLeft, double a, OwnY ownY)
{
  // The matches must not be empty: the weight sum would be zero and both means NaN. The callers
  // return before this point when there are none.
  double weightSum = 0.0;
  WeightedMeans sums;
  for (const MatchedFeaturePair& match : matches) {
    const FitPoint point = MakeFitPoint(match, fitLeft, a);
    weightSum += point.weight;
    sums.target += point.weight * point.ty;
    sums.own += point.weight * ownY(point);
  }
  return {sums.target / weightSum, sums.own / weightSum};
}

// Solves the weighted normal equations pinv(A' Wd A) A' Wd b.
VectorXd SolveWeighted(const MatrixXd& A, const VectorXd& b, const VectorXd& weights)
{
  // The weight enters once, so a match of weight 250 counts like 250 equal matches of weight 1;
  // the rotation's cost function multiplies the residual instead, which squares the weight. A
  // near-singular system can give huge or non-finite unknowns, so callers check the result before
  // storing it.
  const MatrixXd weightedTranspose = A.transpose() * weights.asDiagonal();
  return Numerics::PseudoInverse(MatrixXd(weightedTranspose * A)) * (weightedTranspose * b);
}

} // namespace

BinoqAlignmentCalculator::BinoqAlignmentCalculator(BinoqAlignEnum views, int methodFlags, const Qv::Image::Box& box)
  : _views(views), _methodFlags(methodFlags), _box(box)
{
}

// Sets the neutral transform, which leaves the picture as it is: the corner heights equal the
// box's own bottom and top, in the order bottom left, bottom right, top left, top right. Stages
// that are switched off or fail rely on these values staying in place.
void BinoqAlignmentCalculator::resetTransform(VerticalAlignmentTransform& transform) const
{
  transform.cornerValues = Vector4d(_box.y(), _box.y(), _box.t(), _box.t());
  transform.cameraWarp.setIdentity();
  transform.perspectiveWarp.setIdentity();
  transform.rotationCentre = Vector2d(Midpoint(_box.x(), _box.r()), Midpoint(_box.y(), _box.t()));
  transform.scale = 1.0;
  transform.shift = 0.0;
  transform.angle = 0.0;
}

// Solves directly from given matches and projections, without keyframes. It returns true even when
// nothing could be fitted, since the transforms then hold neutral values and the samplers are
// still filled.
bool BinoqAlignmentCalculator::calculateVerticalAlignment(BinoqAlignmentSampler& left, BinoqAlignmentSampler& right,
                                                          const std::vector<MatchedFeaturePair>& matches,
                                                          const Matrix34d& leftProjection,
                                                          const Matrix34d& rightProjection) const
{
  VerticalAlignmentTransform leftTransform;
  VerticalAlignmentTransform rightTransform;
  calculateAlignmentTransforms(leftTransform, rightTransform, matches, leftProjection, rightProjection);
  buildAlignmentSampler(left, leftTransform);
  buildAlignmentSampler(right, rightTransform);
  return true;
}

bool BinoqAlignmentCalculator::calculateVerticalAlignment(BinoqDataProviderI* provider, BinoqAlignmentSampler& left,
                                                          BinoqAlignmentSampler& right, double time)
{
  int before = 0;
  int after = 0;
  // The time is tested before the provider sees it, because a NaN would pass through the weight
  // below into every interpolated value.
  if (provider == nullptr || !std::isfinite(time) || !provider->getKeyframes(time, before, after)) {
    return false;
  }
  VerticalAlignmentTransform leftTransform;
  VerticalAlignmentTransform rightTransform;
  if (!calculateKeyframeAlignment(provider, leftTransform, rightTransform, before)) {
    return false;
  }
  if (before < after) {
    VerticalAlignmentTransform leftAfter;
    VerticalAlignmentTransform rightAfter;
    if (!calculateKeyframeAlignment(provider, leftAfter, rightAfter, after)) {
      return false;
    }
    // The key difference is taken as an integer (wide enough for any two keys) before the division.
    const long long keyDifference = static_cast<long long>(after) - before;
    // With keys 10 and 20, time 12.5 gives a weight of 0.25, so the result is three quarters of
    // the first key's transform and one quarter of the second's. Equal keys skip this block, which
    // also keeps the divisor above zero.
    const double weight = (time - before) / static_cast<double>(keyDifference);
    const VerticalAlignmentTransform leftBefore = leftTransform;
    const VerticalAlignmentTransform rightBefore = rightTransform;
    interpolateTransforms(leftTransform, leftBefore, leftAfter, weight);
    interpolateTransforms(rightTransform, rightBefore, rightAfter, weight);
  }
  // The samplers are first touched here, so a false return above leaves both as they were.
  buildAlignmentSampler(left, leftTransform);
  buildAlignmentSampler(right, rightTransform);
  return true;
}

bool BinoqAlignmentCalculator::calculateKeyframeAlignment(BinoqDataProviderI* provider,
                                                          VerticalAlignmentTransform& left,
                                                          VerticalAlignmentTransform& right, int key) const
{
  if (provider == nullptr) {
    return false;
  }
  Matrix34d leftProjection = Matrix34d::Zero();
  Matrix34d rightProjection = Matrix34d::Zero();
  double horizontalAperture = 0.0;
  double verticalAperture = 0.0;
  // The match-move camera takes precedence and is asked for without a key, so its projections
  // serve whichever key is solved. The per-key camera data is the fallback, and a key with neither
  // cannot be solved.
  if (!provider->getMatchMoveCamera(leftProjection, rightProjection, horizontalAperture, verticalAperture)) {
    double unused = 0.0;
    if (!provider->getCameraData(leftProjection, rightProjection, unused, key)) {
      return false;
    }
  }
  const std::uint64_t count = provider->getNumFeatureMatches(key);
  if (count == 0) {
    return false;
  }
  std::vector<MatchedFeaturePair> matches;
  try {
    // The count comes from the provider, so a size too large to allocate becomes a false return
    // here instead of an exception that escapes to the caller.
    matches.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  if (!provider->getFeatureMatches(matches, key)) {
    return false;
  }
  calculateAlignmentTransforms(left, right, matches, leftProjection, rightProjection);
  return true;
}

void BinoqAlignmentCalculator::calculateAlignmentTransforms(VerticalAlignmentTransform& left,
                                                            VerticalAlignmentTransform& right,
                                                            const std::vector<MatchedFeaturePair>& matches,
                                                            const Matrix34d& leftProjection,
                                                            const Matrix34d& rightProjection) const
{
  // Both transforms are reset even when only one view is corrected, because buildOutputWarp is
  // called for both sides and the uncorrected view must then contribute a warp that moves nothing.
  resetTransform(left);
  resetTransform(right);

  std::vector<MatchedFeaturePair> given;
  given.reserve(matches.size());
  for (const MatchedFeaturePair& match : matches) {
    if (IsFinite(match)) {
      given.push_back(match);
    }
  }
  // The given matches stay untouched, and working holds them as moved by the warps found so far.
  // Each rebuild starts again from given with the full warp, so no position is warped twice.
  std::vector<MatchedFeaturePair> working = given;

  const bool both = _views == kBinoqAlignBoth;
  const bool correctLeft = both || _views == kBinoqAlignLeft;
  const bool correctRight = both || _views == kBinoqAlignRight;
  const auto rebuildWorking = [&]() {
    applyOutputWarp(working, given, buildOutputWarp(left), buildOutputWarp(right));
  };

  if (_methodFlags & kAlignCamera) {
    // In this and the later stages both views are fitted to the same working matches, which are
    // rebuilt only afterwards. With both views corrected each fit goes part of the way; rebuilding
    // between the two would make the second view chase a target that had already moved.
    if (correctLeft) {
      calculateCameraWarp(left, working, leftProjection, rightProjection, true, both);
    }
    if (correctRight) {
      calculateCameraWarp(right, working, leftProjection, rightProjection, false, both);
    }
    rebuildWorking();
  }
  if (_methodFlags & (kAlignScale | kAlignShift | kAlignRotate)) {
    for (const bool fitLeft : {true, false}) {
      if (fitLeft ? !correctLeft : !correctRight) {
        continue;
      }
      VerticalAlignmentTransform& transform = fitLeft ? left : right;
      // The order matters: the shift is measured after applying the scale just found, and the
      // rotation fit starts from both and may refine them. Each call returns at once when its own
      // method flag is off.
      calculateScale(transform, working, fitLeft, both);
      calculateShift(transform, working, fitLeft, both);
      calculateRotateTranslateScale(transform, working, fitLeft, both);
    }
    rebuildWorking();
  }
  if (_methodFlags & kAlignPerspective) {
    if (correctLeft) {
      calculatePerspectiveWarp(left, working, true, both);
    }
    if (correctRight) {
      calculatePerspectiveWarp(right, working, false, both);
    }
    rebuildWorking();
  }
  // The skew comes last and needs no rebuild: no later stage reads the matches, and the corner
  // heights are not part of the output warp but go to the sampler separately.
  if (_methodFlags & kAlignVerticalSkew) {
    if (correctLeft) {
      calculateVerticalSkew(left, working, true, both);
    }
    if (correctRight) {
      calculateVerticalSkew(right, working, false, both);
    }
  }
}

void BinoqAlignmentCalculator::interpolateTransforms(VerticalAlignmentTransform& result,
                                                     const VerticalAlignmentTransform& first,
                                                     const VerticalAlignmentTransform& second, double weight) const
{
  // Parameters are blended element by element, not the finished warps, so the angle and scale
  // change linearly between keys. A blended matrix need not have unit norm; buildOutputWarp
  // normalises the product afterwards.
  const double keep = 1.0 - weight;
  result.cornerValues = keep * first.cornerValues + weight * second.cornerValues;
  result.cameraWarp = keep * first.cameraWarp + weight * second.cameraWarp;
  result.perspectiveWarp = keep * first.perspectiveWarp + weight * second.perspectiveWarp;
  result.rotationCentre = keep * first.rotationCentre + weight * second.rotationCentre;
  result.scale = keep * first.scale + weight * second.scale;
  result.shift = keep * first.shift + weight * second.shift;
  result.angle = keep * first.angle + weight * second.angle;
}

// Composes the enabled steps into one matrix from input to output positions. Points are column
// vectors, so each later step multiplies from the left, and the order must match that of the fits
// in calculateAlignmentTransforms. Steps not yet fitted still hold neutral values, which lets the
// same method serve between stages.
Matrix33d BinoqAlignmentCalculator::buildOutputWarp(const VerticalAlignmentTransform& transform) const
{
  const double cx = Midpoint(_box.x(), _box.r());
  const double cy = Midpoint(_box.y(), _box.t());
  Matrix33d warp = Matrix33d::Identity();
  if (_methodFlags & kAlignCamera) {
    warp = transform.cameraWarp;
  }
  if (_methodFlags & kAlignScale) {
    const double s = transform.scale;
    Matrix33d step;
    // The third column keeps the box centre fixed: with a scale of 0.5 and cx of 960, x = 960 maps
    // to 480 + 480 = 960.
    step << s, 0, cx * (1.0 - s), 0, s, cy * (1.0 - s), 0, 0, 1;
    warp = (step * warp).eval();
  }
  if (_methodFlags & kAlignShift) {
    Matrix33d step = Matrix33d::Identity();
    step(1, 2) = transform.shift;
    warp = (step * warp).eval();
  }
  if (_methodFlags & kAlignRotate) {
    const double c = std::cos(transform.angle);
    const double n = std::sin(transform.angle);
    const double gx = transform.rotationCentre[0];
    const double gy = transform.rotationCentre[1];
    Matrix33d step;
    // The second row is the height predicted by the rotation's cost function, with the fitted
    // centre gx, gy. The first row uses the box centre instead, so the box centre keeps its x
    // wherever the fit puts gx and gy. A positive angle lowers points to the right: at 0.01
    // radians, a point 100 further right ends about 1 lower.
    step << c, n, cx * (1.0 - c) - cy * n, -n, c, n * gx + (1.0 - c) * gy, 0, 0, 1;
    warp = (step * warp).eval();
  }
  if (_methodFlags & kAlignPerspective) {
    warp = (transform.perspectiveWarp * warp).eval();
  }
  if (!Normalise(warp)) {
    // This is the identity at unit norm, so callers get a normalised matrix in either case.
    warp = Matrix33d::Identity() / std::sqrt(3.0);
  }
  return warp;
}

void BinoqAlignmentCalculator::applyOutputWarp(std::vector<MatchedFeaturePair>& moved,
                                               const std::vector<MatchedFeaturePair>& given,
                                               const Matrix33d& leftWarp, const Matrix33d& rightWarp) const
{
  // Only the four coordinates are written. Whatever else a match carries stays as it is in moved,
  // so entry i must already be the same match in both lists, as it is when moved began as a copy
  // of given.
  moved.resize(given.size());
  const auto map = [](const Matrix33d& warp, double& x, double& y, double gx, double gy) {
    const Vector3d mapped = warp * Vector3d(gx, gy, 1.0);
    // A point mapped to infinity has no finite position, so it keeps its given one.
    if (mapped[2] == 0.0) {
      x = gx;
      y = gy;
    } else {
      x = mapped[0] / mapped[2];
      y = mapped[1] / mapped[2];
    }
  };
  for (std::size_t i = 0; i < given.size(); ++i) {
    map(leftWarp, moved[i].leftX, moved[i].leftY, given[i].leftX, given[i].leftY);
    map(rightWarp, moved[i].rightX, moved[i].rightY, given[i].rightX, given[i].rightY);
  }
}

void BinoqAlignmentCalculator::buildAlignmentSampler(BinoqAlignmentSampler& sampler,
                                                     const VerticalAlignmentTransform& transform) const
{
  const Matrix33d outputWarp = buildOutputWarp(transform);
  // A sampler works from output back to input, so it needs the inverse of the warp. It receives
  // the forward warp as well, along with the corner heights and the box they refer to.
  Matrix33d inputSampleMatrix = Numerics::PseudoInverse(outputWarp);
  if (!Normalise(inputSampleMatrix)) {
    inputSampleMatrix = Matrix33d::Identity() / std::sqrt(3.0);
  }
  sampler.setAlignmentTransform(_methodFlags, inputSampleMatrix, outputWarp, transform.cornerValues, _box);
}

void BinoqAlignmentCalculator::calculateCameraWarp(VerticalAlignmentTransform& transform,
                                                   const std::vector<MatchedFeaturePair>& matches,
                                                   const Matrix34d& leftProjection, const Matrix34d& rightProjection,
                                                   bool fitLeft, bool bothViews) const
{
  // The identity stays in place on each early return below, including when a zero focal entry
  // makes the zoom, and so the warp, non-finite.
  transform.cameraWarp.setIdentity();
  if (!(_methodFlags & kAlignCamera) || matches.empty()) {
    return;
  }
  Matrix33d leftK;
  Matrix33d leftR;
  Matrix33d rightK;
  Matrix33d rightR;
  DecomposeCameraProjection(leftK, leftR, leftProjection);
  DecomposeCameraProjection(rightK, rightR, rightProjection);

  const Matrix33d& K = fitLeft ? leftK : rightK;
  const Matrix33d M = (fitLeft ? leftProjection : rightProjection).leftCols<3>();
  // The zoom is the other view's focal entry over the own one. With 1200 against 1000 it is 1.2;
  // when both views are corrected it is averaged with 1, giving 1.1, so that each view covers part
  // of the difference.
  double zoom = fitLeft ? rightK(0, 0) / leftK(0, 0) : leftK(0, 0) / rightK(0, 0);
  Matrix33d targetRotation = fitLeft ? rightR : leftR;
  if (bothViews) {
    zoom = (zoom + 1.0) * 0.5;
    InterpolateRotation(targetRotation, leftR, rightR);
  }
  const Matrix33d zoomMatrix = Vector3d(zoom, zoom, 1.0).asDiagonal();
  // Read from the right: the inverse of M turns an image point into a viewing direction, the
  // target rotation turns that into the new camera, K projects it back and the zoom scales it. The
  // zoom acts about the image origin, not the centre, and the mean offset below makes up for the
  // resulting drift.
  Matrix33d warp = zoomMatrix * K * targetRotation * Numerics::PseudoInverse(M);
  if (!Normalise(warp)) {
    return;
  }

  const double a = CorrectionFactor(bothViews);
  double dx = 0.0;
  double dy = 0.0;
  for (const MatchedFeaturePair& match : matches) {
    const FitPoint point = MakeFitPoint(match, fitLeft, a);
    Vector3d mapped = warp * Vector3d(point.px, point.py, 1.0);
    // Written as a negated comparison so that a NaN divisor is also replaced by 1, along with zero
    // and magnitudes too small to divide by.
    if (!(std::abs(mapped[2]) > kSmallestNormalFloat)) {
      mapped[2] = 1.0;
    }
    // The offset aims to leave x where it was on average and to bring y to the target on average.
    // Unlike the other fits, this mean ignores the match weights.
    dx += point.px - mapped[0] / mapped[2];
    dy += point.ty - mapped[1] / mapped[2];
  }
  dx /= static_cast<double>(matches.size());
  dy /= static_cast<double>(matches.size());

  Matrix33d translation = Matrix33d::Identity();
  translation(0, 2) = dx;
  translation(1, 2) = dy;
  warp = (translation * warp).eval();
  if (Normalise(warp)) {
    transform.cameraWarp = warp;
  }
}

void BinoqAlignmentCalculator::calculateScale(VerticalAlignmentTransform& transform,
                                              const std::vector<MatchedFeaturePair>& matches, bool fitLeft,
                                              bool bothViews) const
{
  transform.scale = 1.0;
  if (!(_methodFlags & kAlignScale) || matches.empty()) {
    return;
  }
  const double a = CorrectionFactor(bothViews);
  const WeightedMeans means = ComputeWeightedMeans(matches, fitLeft, a, [](const FitPoint& p) { return p.py; });
  // The scale is the ratio of the weighted absolute spreads about the means. Target heights 10 and
  // 30 spread by 20 in total and own heights 10 and 50 by 40, so at equal weights the scale is
  // 0.5. A constant offset between the views does not affect it and is left to the shift.
  double targetSpread = 0.0;
  double ownSpread = 0.0;
  for (const MatchedFeaturePair& match : matches) {
    const FitPoint point = MakeFitPoint(match, fitLeft, a);
    targetSpread += point.weight * std::abs(point.ty - means.target);
    ownSpread += point.weight * std::abs(point.py - means.own);
  }
  // When all heights on one side are equal, they say nothing about scale, and the ratio would be
  // zero or unbounded; the scale then stays 1.
  if (targetSpread == 0.0 || ownSpread == 0.0) {
    return;
  }
  const double scale = targetSpread / ownSpread;
  if (std::isfinite(scale)) {
    transform.scale = scale;
  }
}

void BinoqAlignmentCalculator::calculateShift(VerticalAlignmentTransform& transform,
                                              const std::vector<MatchedFeaturePair>& matches, bool fitLeft,
                                              bool bothViews) const
{
  transform.shift = 0.0;
  if (!(_methodFlags & kAlignShift) || matches.empty()) {
    return;
  }
  const double a = CorrectionFactor(bothViews);
  // The own heights are scaled about the box middle exactly as buildOutputWarp does, so the shift
  // closes the gap that remains after the scale. Calling this before calculateScale would measure
  // it with an outdated scale.
  const bool scaled = (_methodFlags & kAlignScale) != 0;
  const double middle = Midpoint(_box.y(), _box.t());
  const double scale = transform.scale;
  const WeightedMeans means = ComputeWeightedMeans(
    matches, fitLeft, a, [&](const FitPoint& p) { return scaled ? (p.py - middle) * scale + middle : p.py; });
  const double shift = means.target - means.own;
  if (std::isfinite(shift)) {
    transform.shift = shift;
  }
}

void BinoqAlignmentCalculator::calculateRotateTranslateScale(VerticalAlignmentTransform& transform,
                                                             const std::vector<MatchedFeaturePair>& matches,
                                                             bool fitLeft, bool bothViews) const
{
  const double cx = Midpoint(_box.x(), _box.r());
  const double cy = Midpoint(_box.y(), _box.t());
  transform.angle = 0.0;
  transform.rotationCentre = Vector2d(cx, cy);
  if (!(_methodFlags & kAlignRotate) || matches.empty()) {
    return;
  }
  const bool scaleIsParameter = (_methodFlags & kAlignScale) != 0;
  const bool shiftIsParameter = (_methodFlags & kAlignShift) != 0;
  ScaleShiftRotateCostFunction cost(&matches, fitLeft, scaleIsParameter, shiftIsParameter, cx, cy,
                                    CorrectionFactor(bothViews));
  // The order of the unknowns is fixed by the cost function: centre x, centre y, angle, then scale
  // and shift where enabled. The code that reads them back below must follow the same order.
  VectorXd parameters(cost.getNumberOfUnknowns());
  int next = 0;
  parameters[next++] = cx;
  parameters[next++] = cy;
  parameters[next++] = 0.0;
  if (scaleIsParameter) {
    parameters[next++] = transform.scale;
  }
  if (shiftIsParameter) {
    parameters[next++] = transform.shift;
  }

  Numerics::LevenbergMarquardt minimiser(cost);
  // The result flag is not needed: a refused or non-finite fit leaves the start values in
  // parameters, so the angle stays 0 and the earlier scale and shift survive. With scale and shift
  // enabled there are five unknowns, so four matches are refused in this way. A fit stopped by the
  // evaluation limit still delivers its best parameters.
  minimiser.minimize(parameters);

  transform.rotationCentre = Vector2d(parameters[0], parameters[1]);
  transform.angle = parameters[2];
  next = 3;
  if (scaleIsParameter) {
    transform.scale = parameters[next++];
  }
  if (shiftIsParameter) {
    transform.shift = parameters[next++];
  }
}

void BinoqAlignmentCalculator::calculatePerspectiveWarp(VerticalAlignmentTransform& transform,
                                                        const std::vector<MatchedFeaturePair>& matches, bool fitLeft,
                                                        bool bothViews) const
{
  transform.perspectiveWarp.setIdentity();
  // The warp has eight unknowns and each match gives two equations, so four matches are the
  // minimum.
  if (!(_methodFlags & kAlignPerspective) || matches.size() < 4) {
    return;
  }
  const double a = CorrectionFactor(bothViews);
  const Eigen::Index rows = 2 * static_cast<Eigen::Index>(matches.size());
  MatrixXd A = MatrixXd::Zero(rows, 8);
  VectorXd b(rows);
  VectorXd weights(rows);
  Eigen::Index row = 0;
  for (const MatchedFeaturePair& match : matches) {
    const FitPoint p = MakeFitPoint(match, fitLeft, a);
    // Each match asks that its x stay put and its y reach the target, with both equations
    // multiplied by the homogeneous divisor to make them linear. For a point (2, 3) with target
    // height 4 the rows are 2 3 1 0 0 0 -4 -6 = 2 and 0 0 0 2 3 1 -8 -12 = 4.
    A.row(row) << p.px, p.py, 1.0, 0.0, 0.0, 0.0, -p.px * p.px, -p.px * p.py;
    b[row] = p.px;
    weights[row++] = p.weight;
    A.row(row) << 0.0, 0.0, 0.0, p.px, p.py, 1.0, -p.px * p.ty, -p.py * p.ty;
    b[row] = p.ty;
    weights[row++] = p.weight;
  }
  const VectorXd h = SolveWeighted(A, b, weights);
  Matrix33d warp;
  // The last element is fixed at 1, which sets the free overall scale of the homography and leaves
  // eight unknowns.
  warp << h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0;
  if (warp.allFinite()) {
    transform.perspectiveWarp = warp;
  }
}

void BinoqAlignmentCalculator::calculateVerticalSkew(VerticalAlignmentTransform& transform,
                                                     const std::vector<MatchedFeaturePair>& matches, bool fitLeft,
                                                     bool bothViews) const
{
  const double y0 = _box.y();
  const double y1 = _box.t();
  transform.cornerValues = Vector4d(y0, y0, y1, y1);
  // An empty box is refused because its width and height are divisors below.
  if (!(_methodFlags & kAlignVerticalSkew) || matches.empty() || _box.r() <= _box.x() || _box.t() <= _box.y()) {
    return;
  }
  const double x0 = _box.x();
  const double width = static_cast<double>(_box.r()) - _box.x();
  const double extent = y1 - y0;
  const double a = CorrectionFactor(bothViews);
  const Eigen::Index rows = static_cast<Eigen::Index>(matches.size());
  MatrixXd A(rows, 4);
  VectorXd b(rows);
  VectorXd weights(rows);
  Eigen::Index row = 0;
  for (const MatchedFeaturePair& match : matches) {
    const FitPoint p = MakeFitPoint(match, fitLeft, a);
    // u is 1 at the left edge and 0 at the right; v is 1 at the bottom and 0 at the top. The four
    // products are bilinear weights of the corners, so the unknowns are the own-minus-target
    // height differences at bottom left, bottom right, top left and top right.
    const double u = 1.0 - (p.px - x0) / width;
    const double v = 1.0 - (p.ty - y0) / extent;
    A.row(row) << u * v, (1.0 - u) * v, u * (1.0 - v), (1.0 - u) * (1.0 - v);
    b[row] = p.py - p.ty;
    weights[row++] = p.weight;
  }
  const VectorXd c = SolveWeighted(A, b, weights);
  // Along a side the input height is a linear function of the output height, and this is its
  // slope. For a box from 0 to 100 with differences 0 at the bottom left and 10 at the top left,
  // it is 1.1.
  const double leftDivisor = 1.0 + (c[2] - c[0]) / extent;
  const double rightDivisor = 1.0 + (c[3] - c[1]) / extent;
  // The negated comparisons also catch NaN. One collapsed side rejects the skew for both sides, so
  // the corner heights are never half updated.
  if (!(std::abs(leftDivisor) >= kSmallestSkewDivisor) || !(std::abs(rightDivisor) >= kSmallestSkewDivisor)) {
    return;
  }
  // Inverts that linear function: each value is the output height at which the input reaches the
  // box's bottom or top on that side. In the example above the left side gives 0 / 1.1 = 0 and 100
  // / 1.1, about 90.9.
  const Vector4d corners((y0 + y0 * c[2] / extent - c[0] - y0 * c[0] / extent) / leftDivisor,
                         (y0 + y0 * c[3] / extent - c[1] - y0 * c[1] / extent) / rightDivisor,
                         (y0 * c[2] / extent + y1 - c[0] - y0 * c[0] / extent) / leftDivisor,
                         (y0 * c[3] / extent + y1 - c[1] - y0 * c[1] / extent) / rightDivisor);
  if (corners.allFinite()) {
    transform.cornerValues = corners;
  }
}

} // namespace Zelkor::Binoq
