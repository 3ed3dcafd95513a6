/*
 * Keeps an animation curve as keys sorted by time, one per time, and reads it at a time by
 * holding, linear or cubic interpolation. Edits and lookups binary-search the keys, so an
 * insertion has to keep the order. The name functions map the interpolations to the words used in
 * saved values.
 */
#include "Qv/Image/KnobCurve.h"

#include <algorithm>
#include <cstring>

namespace Qv::Image {

const char* KnobInterpolationName(KnobInterpolation interpolation) {
  switch (interpolation) {
    case KnobInterpolation::Constant: return "constant";
    case KnobInterpolation::Linear: return "linear";
    case KnobInterpolation::Smooth: return "smooth";
  }
  return "linear";
}

// On false, which includes a null text, interpolation is left as it was.
bool KnobInterpolationFromName(const char* text, KnobInterpolation& interpolation) {
  for (KnobInterpolation i : {KnobInterpolation::Constant, KnobInterpolation::Linear, KnobInterpolation::Smooth}) {
    if (text && std::strcmp(text, KnobInterpolationName(i)) == 0) {
      interpolation = i;
      return true;
    }
  }
  return false;
}

namespace {

auto firstNotBefore(std::vector<KnobKey>& keys, double time) {
  return std::lower_bound(keys.begin(), keys.end(), time,
                          [](const KnobKey& k, double t) { return k.time < t; });
}

} // namespace

bool KnobCurve::setKey(double time, double value) {
  if (time == 0.0) time = 0.0;  // one key for -0 and +0
  auto it = firstNotBefore(_keys, time);
  if (it != _keys.end() && it->time == time) {
    // False means that nothing changed.
    if (it->value == value) return false;
    it->value = value;
    return true;
  }
  // Here it is the first later key or the end, so inserting before it keeps the order.
  _keys.insert(it, KnobKey{time, value});
  return true;
}

bool KnobCurve::removeKey(double time) {
  auto it = firstNotBefore(_keys, time);
  if (it == _keys.end() || it->time != time) return false;
  _keys.erase(it);
  return true;
}

bool KnobCurve::hasKey(double time) const {
  auto it = std::lower_bound(_keys.begin(), _keys.end(), time,
                             [](const KnobKey& k, double t) { return k.time < t; });
  return it != _keys.end() && it->time == time;
}

double KnobCurve::evaluate(double time, double fallback) const {
  if (_keys.empty()) return fallback;
  // The end values hold outside the keys. These two returns also cover a curve of one key.
  if (time <= _keys.front().time) return _keys.front().value;
  if (time >= _keys.back().time) return _keys.back().value;
  // Here there are at least two keys and k0.time < time < k1.time.
  auto after = std::upper_bound(_keys.begin(), _keys.end(), time,
                                [](double t, const KnobKey& k) { return t < k.time; });
  const std::size_t i1 = static_cast<std::size_t>(after - _keys.begin());
  const std::size_t i0 = i1 - 1;
  const KnobKey& k0 = _keys[i0];
  const KnobKey& k1 = _keys[i1];
  if (_interpolation == KnobInterpolation::Constant) return k0.value;
  const double span = k1.time - k0.time;
  const double s = (time - k0.time) / span;
  if (_interpolation == KnobInterpolation::Linear) return k0.value + s * (k1.value - k0.value);

  const double secant = (k1.value - k0.value) / span;
  // The slope at a key is that of the line through its two neighbours, or the segment's own at an
  // end of the curve. Keys (0,0), (10,10), (20,0) read at 5 give s = 0.5, m0 = 1 and m1 = 0, so
  // the result is 0.125 * 10 * 1 + 0.5 * 10 = 6.25, where linear gives 5.
  const double m0 = i0 == 0 ? secant
                            : (k1.value - _keys[i0 - 1].value) / (k1.time - _keys[i0 - 1].time);
  const double m1 = i1 + 1 == _keys.size()
                        ? secant
                        : (_keys[i1 + 1].value - k0.value) / (_keys[i1 + 1].time - k0.time);
  const double s2 = s * s;
  const double s3 = s2 * s;
  const double h00 = 2 * s3 - 3 * s2 + 1;
  const double h10 = s3 - 2 * s2 + s;
  const double h01 = -2 * s3 + 3 * s2;
  const double h11 = s3 - s2;
  return h00 * k0.value + h10 * span * m0 + h01 * k1.value + h11 * span * m1;
}

} // namespace Qv::Image
