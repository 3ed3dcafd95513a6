/*
 * Computes how much a pixel at distance t from a filter's centre counts, for ten filter shapes.
 * The knob sets _type; initialize() must run after that, to replace an invalid type and to set
 * _support, which the Lanczos weights divide by. The weights are not normalised here.
 */
#include "Qv/Image/Filter.h"

#include "Qv/Image/KnobDeclarations.h"

#include <cmath>
#include <numbers>

namespace Qv::Image {

namespace {

// The order has to match the type constants, since the knob sets _type through this list; the null
// marks its end.
const char* const kNames[] = {"Impulse",  "Triangle", "Box",      "Cubic",    "CatmullRom", "Mitchell",
                              "Gaussian", "Lanczos2", "Lanczos3", "Lanczos4", nullptr};

// The cubic family of Mitchell and Netravali with parameters b and c.
double BcCubic(double t, double b, double c) {
  t = std::abs(t);
  if (t < 1.0)
    return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6.0;
  if (t < 2.0)
    return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t + (8 * b + 24 * c)) / 6.0;
  return 0.0;
}

// Exactly 0 at whole non-zero t, so that interpolating filters take nothing from other pixel centres.
double Sinc(double t) {
  if (t == 0.0) return 1.0;
  if (t == std::round(t)) return 0.0;
  const double p = std::numbers::pi * t;
  return std::sin(p) / p;
}

double SupportOf(int type) {
  switch (type) {
  case Filter::Impulse: return 0.0;
  case Filter::Triangle: return 1.0;
  case Filter::Box: return 0.5;
  case Filter::Cubic:
  case Filter::CatmullRom:
  case Filter::Mitchell: return 2.0;
  case Filter::Gaussian: return 1.5;
  case Filter::Lanczos2: return 2.0;
  case Filter::Lanczos3: return 3.0;
  case Filter::Lanczos4: return 4.0;
  default: return 1.0;
  }
}

} // namespace

const char* const* Filter::names() { return kNames; }

void Filter::initialize() {
  if (_type < 0 || _type >= TypeCount) _type = Triangle;
  _support = SupportOf(_type);
}

double Filter::weight(double t) const {
  const double a = std::abs(t);
  switch (_type) {
  case Impulse: return a < 0.5 ? 1.0 : 0.0;
  case Box: return a <= 0.5 ? 1.0 : 0.0;
  // At distances 0 and 1 this gives 4/6 and 1/6, so a centre pixel and its two neighbours add up
  // to 1 but the image softens; CatmullRom gives 1 and 0 there and keeps the centre pixel
  // unchanged.
  case Cubic: return BcCubic(a, 1.0, 0.0);
  case CatmullRom: return BcCubic(a, 0.0, 0.5);
  case Mitchell: return BcCubic(a, 1.0 / 3.0, 1.0 / 3.0);
  case Gaussian: return a < 1.5 ? std::exp(-2.0 * a * a) : 0.0;
  case Lanczos2:
  case Lanczos3:
  case Lanczos4: {
    const double n = _support;
    // Lobes beyond distance 1 can be negative: Lanczos2 at 1.5 gives about -0.212 * 0.300 =
    // -0.064.
    return a < n ? Sinc(a) * Sinc(a / n) : 0.0;
  }
  case Triangle:
  default: return a < 1.0 ? 1.0 - a : 0.0;
  }
}

Knob* Filter::knobs(Knob_Closure& f, const char* name, const char* label) {
  return EnumerationKnob(f, &_type, kNames, name, label);
}

} // namespace Qv::Image
