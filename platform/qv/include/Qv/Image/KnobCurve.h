#pragma once

#include <vector>

namespace Qv::Image {

// How an animation curve gives values between its keys.
//   Constant: the value of the key at or before the time (a step).
//   Linear:   straight lines between neighbouring keys.
//   Smooth:   a cubic Hermite curve through the keys whose slope at an inner key is
//             (next value - previous value) / (next time - previous time) and at the first and last key
//             the slope of the line to its neighbour; with two keys it equals Linear.
// Before the first key and after the last one every curve holds that key's value.
enum class KnobInterpolation { Constant, Linear, Smooth };

// The script names "constant", "linear", "smooth"; false when text names none of them.
const char* KnobInterpolationName(KnobInterpolation interpolation);
bool KnobInterpolationFromName(const char* text, KnobInterpolation& interpolation);

struct KnobKey {
  double time;  // frame
  double value;
  bool operator==(const KnobKey&) const = default;
};

// The keys of one animated knob element, ordered by time, at most one key per time. The caller keeps
// times and values finite (Knob checks them at its entry).
class KnobCurve {
public:
  const std::vector<KnobKey>& keys() const { return _keys; }
  bool empty() const { return _keys.empty(); }

  KnobInterpolation interpolation() const { return _interpolation; }
  void setInterpolation(KnobInterpolation interpolation) { _interpolation = interpolation; }

  // Adds a key or replaces the value of the key at that time; true when the curve changed.
  bool setKey(double time, double value);
  // Removes the key at exactly that time; true when there was one.
  bool removeKey(double time);
  bool hasKey(double time) const;
  void clearKeys() { _keys.clear(); }

  // The curve's value at time; fallback when the curve has no key.
  double evaluate(double time, double fallback) const;

  bool operator==(const KnobCurve&) const = default;

private:
  std::vector<KnobKey> _keys;
  KnobInterpolation _interpolation = KnobInterpolation::Linear;
};

} // namespace Qv::Image
