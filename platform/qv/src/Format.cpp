/*
 * Decides whether a format has a usable size and pixel aspect.
 */
#include "Qv/Image/Format.h"

#include <cmath>

namespace Qv::Image {

bool Format::valid() const {
  return _width > 0 && _height > 0 && std::isfinite(_pixelAspect) && _pixelAspect > 0.0;
}

} // namespace Qv::Image
