/*
 * Finds the rotation halfway between two others by spherical interpolation of their quaternions,
 * which keeps the result a rotation where averaging the matrices would not. The inputs are fully
 * read before result is written, so result may alias either.
 */
#include "binoq/zkBinoqAlignmentCalculator.h"

#include <Qv/Image/Matrix4.h>
#include <Qv/Image/Quaternion.h>

namespace Zelkor::Binoq {

void BinoqAlignmentCalculator::InterpolateRotation(Matrix33d& result, const Matrix33d& a, const Matrix33d& b)
{
  Qv::Image::Matrix4 first;
  Qv::Image::Matrix4 second;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      first(r, c) = static_cast<float>(a(r, c));
      second(r, c) = static_cast<float>(b(r, c));
    }
  }
  const Qv::Image::TQuaternion<double> from(first);
  const Qv::Image::TQuaternion<double> to(second);
  const Qv::Image::Matrix4 halfway = from.slerp(to, 0.5).matrix();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      result(r, c) = halfway(r, c);
    }
  }
}

} // namespace Zelkor::Binoq
