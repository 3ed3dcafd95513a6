/*
 * Builds a 3x4 matrix from world space to pixels for a camera connected to a node. The camera is
 * looked up through any view joins, the image on input 0 supplies the format, and the camera's
 * view and projection matrices are combined with that format. Failures are reported by returning
 * false.
 */
#include "binoq/zkBinoqCameraProjection.h"

#include <Qv/Image/CameraOp.h>
#include <Qv/Image/Format.h>
#include <Qv/Image/Iop.h>
#include <Qv/Image/Matrix4.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zelkor::Binoq {

namespace {

Matrix44d ToDouble(const Qv::Image::Matrix4& m)
{
  Matrix44d result;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      result(r, c) = m(r, c);
    }
  }
  return result;
}

// Joins of joins are followed this deep (a graph has no cycles; this only bounds the walk).
constexpr int kMaxJoins = 16;

} // namespace

// Returns null for a missing node or input, for an op that is neither a camera nor a join, and
// when 17 ops in a row are joins.
const Qv::Image::CameraOp* GetCameraFromInput(const Qv::Image::Op* node, int input, int viewOffset)
{
  const Qv::Image::Op* op = node != nullptr ? node->input(input, viewOffset) : nullptr;
  for (int joins = 0; op != nullptr && joins <= kMaxJoins; ++joins) {
    if (const auto* camera = dynamic_cast<const Qv::Image::CameraOp*>(op)) {
      return camera;
    }
    if (std::strcmp(op->Class(), "JoinViews") != 0) {
      return nullptr;
    }
    // A join is, in view v, its input v - 1.
    op = op->input(std::max(0, op->outputContext().view() - 1));
  }
  return nullptr;
}

bool BuildProjection(Matrix34d& P, const Qv::Image::Matrix4& view, const Qv::Image::Matrix4& projection,
                     const Qv::Image::Format& format)
{
  if (!format.valid()) {
    return false;
  }
  const double w = format.width();
  const double h = format.height();
  Matrix44d S = Matrix44d::Identity();
  // Rescales y from half-width to half-height units: at 1920 x 1080 with square pixels the factor
  // is 1.778, which takes y = 0.5625 to 1, the top edge.
  S(1, 1) = (w / h) * format.pixel_aspect();
  const Matrix44d full = S * ToDouble(projection) * ToDouble(view);
  Matrix34d Q;
  Q.row(0) = full.row(0);
  Q.row(1) = full.row(1);
  // Row 3 holds the homogeneous divisor; the depth row 2 has no use in a pixel position.
  Q.row(2) = full.row(3);
  if (!Q.allFinite()) {
    return false;
  }
  // A homogeneous matrix has no fixed scale, so it is brought to unit norm. Finite entries can
  // still overflow the norm, hence the second test.
  const double norm = Q.norm();
  if (!(norm > 0.0) || !std::isfinite(norm)) {
    return false;
  }
  Q /= norm;
  Matrix33d K0;
  // Maps -1..1 to 0..w and 0..h. P is assigned only after the last check, so a failure leaves it
  // untouched.
  K0 << w / 2, 0, w / 2, 0, h / 2, h / 2, 0, 0, 1;
  const Matrix34d pixels = K0 * Q;
  if (!pixels.allFinite()) {
    return false;
  }
  P = pixels;
  return true;
}

bool GetProjectionFromInput(Qv::Image::Op* node, Matrix34d& P, double& horizontalAperture, double& verticalAperture,
                            int input, int viewOffset)
{
  if (node == nullptr) {
    return false;
  }
  const Qv::Image::CameraOp* camera = GetCameraFromInput(node, input, viewOffset);
  if (camera == nullptr) {
    return false;
  }
  Qv::Image::Op* source = node->input(0, 0);
  Qv::Image::Iop* image = source != nullptr ? source->iop() : nullptr;
  if (image == nullptr) {
    return false;
  }
  // The format is known once the image is validated; validating an input again does nothing.
  image->validate(false);
  // The apertures are written before the matrix is built, so they may change even when the result
  // is false.
  horizontalAperture = camera->film_width();
  verticalAperture = camera->film_height();
  return BuildProjection(P, camera->imatrix(), camera->projection(), image->format());
}

} // namespace Zelkor::Binoq
