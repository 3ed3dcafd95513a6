/*
 * Offers two shared built-in curves, linear and sRGB, and encodes a 0 to 1 value onto the 0 to 255
 * scale without rounding.
 */
#include "Qv/Image/LUT.h"

#include "Qv/Image/Hash.h"

#include <algorithm>
#include <cmath>

namespace Qv::Image {

LUT* LUT::GetBuiltinLUT(int n) {
  static LUT linear(0, "linear");
  static LUT srgb(1, "sRGB");
  return n == 0 ? &linear : n == 1 ? &srgb : nullptr;
}

LUT* LUT::GetDefaultLutForType(int) { return GetBuiltinLUT(0); }

float LUT::to_byte(float value) const {
  if (!(value > 0.0f)) return 0.0f;  // NaN and negatives
  value = std::min(value, 1.0f);
  // With id 1, 0.5 encodes to about 0.735 and returns about 187.5; with id 0 it returns 127.5.
  if (_id == 1) value = value <= 0.0031308f ? 12.92f * value : 1.055f * std::pow(value, 1.0f / 2.4f) - 0.055f;
  return value * 255.0f;
}

void LUT::append(Hash& hash) const {
  hash.append(_id);
  hash.append(_name.c_str());
}

} // namespace Qv::Image
