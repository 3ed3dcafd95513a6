#pragma once

// The vertical-alignment calculator: one global 2D correction per view that removes the vertical
// misalignment between the left and right views of a stereo pair.
//
// The correction is composed of up to six optional steps, chosen by the method bits of
// zkBinoqAlignTypes.h: a camera-rotation warp, a zoom about the box centre, a vertical shift, a rotation,
// a perspective warp keeping x, and a vertical skew. It is fitted to feature matches (and, for the camera
// step, the two camera projections) given directly or read from an analysis provider at a time between
// two analysis keys, and written into one alignment sampler per view.
//
// Positions are pixels of the input format, y up. The box is the format's area; its centre (cx, cy) is
// computed in single precision.
//
// Fits: a = 0.5 when both views are corrected, else 1. For the view being fitted, a match gives its own
// point (px, py), the other view's y (oy) and the target y ty = py + a (oy - py). A user-made match
// weighs 250, any other 1 (the camera step's mean translation is unweighted).
//
// Faults are never thrown: a step that cannot run, or whose result would not be finite, leaves its reset
// values, so no NaN or infinity reaches a warp or a sampler. In particular the scale stays 1 when all own
// y are equal, the camera step moves nothing without matches, and the skew keeps the box's edges when
// the box has no width or height or a side of the box would collapse to a line. Matches with a
// non-finite coordinate are left out of every fit.

#include "binoq/zkBinoqAlignTypes.h"
#include "binoq/zkBinoqDataProvider.h"
#include "binoq/zkMatrixTypes.h"

#include <Qv/Image/Box.h>

#include <vector>

namespace Zelkor::Binoq {

class BinoqAlignmentSampler;

class BinoqAlignmentCalculator {
public:
  // The correction of one view.
  struct VerticalAlignmentTransform {
    // Output y at which the box's bottom edge (first two) and top edge (last two) land at its left and
    // right side: bottom-left, bottom-right, top-left, top-right (vertical skew). Reset: (y0, y0, y1, y1).
    Vector4d cornerValues;
    // Result of the camera step. Reset: identity.
    Matrix33d cameraWarp;
    // Result of the perspective step. Reset: identity.
    Matrix33d perspectiveWarp;
    // Point about which the rotation step turns. Reset: (cx, cy).
    Vector2d rotationCentre;
    // Zoom factor about (cx, cy). Reset: 1.
    double scale;
    // Vertical translation in pixels. Reset: 0.
    double shift;
    // Rotation angle in radians. Reset: 0.
    double angle;
  };

  // Stores the views to correct, the method flags (bits of BinoqAlignMethod) and the format box.
  BinoqAlignmentCalculator(BinoqAlignEnum views, int methodFlags, const Qv::Image::Box& box);

  BinoqAlignEnum getViews() const { return _views; }
  int getMethodFlags() const { return _methodFlags; }
  const Qv::Image::Box& getBox() const { return _box; }

  // Fits both transforms to the matches and projections and writes one sampler per view. The
  // projections are read only with the camera bit. Always true.
  bool calculateVerticalAlignment(BinoqAlignmentSampler& left, BinoqAlignmentSampler& right,
                                  const std::vector<MatchedFeaturePair>& matches, const Matrix34d& leftProjection,
                                  const Matrix34d& rightProjection) const;

  // The alignment at a time from the provider's analysis: the transforms at the key before the time and,
  // when the key after is later, at that key too, interpolated with weight
  // (time - before) / (after - before). False, with both samplers untouched, for a null provider, a
  // time that is not finite, no keys around the time, or a key whose alignment cannot be computed.
  bool calculateVerticalAlignment(BinoqDataProviderI* provider, BinoqAlignmentSampler& left,
                                  BinoqAlignmentSampler& right, double time);

  // The transforms at one key: the match-move camera's projections (else the key's solved cameras) and
  // the key's matches. False when the provider gives no cameras, no matches, or fails to fill them.
  bool calculateKeyframeAlignment(BinoqDataProviderI* provider, VerticalAlignmentTransform& left,
                                  VerticalAlignmentTransform& right, int key) const;

  // Runs the enabled steps for the views to correct; a view that is not corrected keeps the reset
  // transform.
  void calculateAlignmentTransforms(VerticalAlignmentTransform& left, VerticalAlignmentTransform& right,
                                    const std::vector<MatchedFeaturePair>& matches, const Matrix34d& leftProjection,
                                    const Matrix34d& rightProjection) const;

  void resetTransform(VerticalAlignmentTransform& transform) const;

  // Every field (matrices entry by entry) becomes (1 - weight) first + weight second.
  void interpolateTransforms(VerticalAlignmentTransform& result, const VerticalAlignmentTransform& first,
                             const VerticalAlignmentTransform& second, double weight) const;

  // The warp from an input position to its corrected position: camera, scale, shift, rotation and
  // perspective (as enabled, applied in that order), divided by its Frobenius norm. The vertical skew is
  // not part of it.
  Matrix33d buildOutputWarp(const VerticalAlignmentTransform& transform) const;

  // Maps both points of every match by its view's warp (homogeneous; a point whose third coordinate is
  // exactly 0 is copied unchanged). moved is resized to the length of given; only the four coordinates
  // are written.
  void applyOutputWarp(std::vector<MatchedFeaturePair>& moved, const std::vector<MatchedFeaturePair>& given,
                       const Matrix33d& leftWarp, const Matrix33d& rightWarp) const;

  // Writes the transform into the sampler: the method flags as alignment type, the normalised
  // pseudo-inverse of the output warp as input sample matrix, the output warp, the corner values and the
  // box.
  void buildAlignmentSampler(BinoqAlignmentSampler& sampler, const VerticalAlignmentTransform& transform) const;

  // The steps. Each resets its own fields first and does nothing more unless its method bit is set and
  // it has enough matches.
  void calculateCameraWarp(VerticalAlignmentTransform& transform, const std::vector<MatchedFeaturePair>& matches,
                           const Matrix34d& leftProjection, const Matrix34d& rightProjection, bool fitLeft,
                           bool bothViews) const;
  void calculateScale(VerticalAlignmentTransform& transform, const std::vector<MatchedFeaturePair>& matches,
                      bool fitLeft, bool bothViews) const;
  void calculateShift(VerticalAlignmentTransform& transform, const std::vector<MatchedFeaturePair>& matches,
                      bool fitLeft, bool bothViews) const;
  void calculateRotateTranslateScale(VerticalAlignmentTransform& transform,
                                     const std::vector<MatchedFeaturePair>& matches, bool fitLeft,
                                     bool bothViews) const;
  void calculatePerspectiveWarp(VerticalAlignmentTransform& transform, const std::vector<MatchedFeaturePair>& matches,
                                bool fitLeft, bool bothViews) const;
  void calculateVerticalSkew(VerticalAlignmentTransform& transform, const std::vector<MatchedFeaturePair>& matches,
                             bool fitLeft, bool bothViews) const;

  // The rotation half way between a and b on the shortest arc, through the host's quaternion slerp
  // (single precision).
  static void InterpolateRotation(Matrix33d& result, const Matrix33d& a, const Matrix33d& b);

private:
  BinoqAlignEnum _views;
  int _methodFlags;
  Qv::Image::Box _box;
};

} // namespace Zelkor::Binoq
