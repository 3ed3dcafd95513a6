#pragma once

// Per-sample formulas of the arithmetic kernels, as operations for SampleRow (krpPixelLoops.h):
// op(c, a, b, m) with a and b channel c of the first and second image, m unused. These are the kernels'
// definitions; the framework adapters and the tests run them through the same row loops.

#include "krpPixelLoops.h"

#include <cmath>
#include <limits>

namespace KRP::Common::Detail {

struct AddOp {
    float operator()(int, float a, float b, float) const { return a + b; }
};
struct SubtractOp {
    float operator()(int, float a, float b, float) const { return a - b; }
};
struct MultiplyOp {
    float operator()(int, float a, float b, float) const { return a * b; }
};
// a / b; a divisor equal to 0 (either sign) gives 0, whatever a is. A NaN divisor gives NaN.
struct DivideOp {
    float operator()(int, float a, float b, float) const { return KeepIf(b != 0.0f, a / b); }
};
// The smaller of the two; a NaN sample loses against a number (NaN only where both are NaN).
struct MinOp {
    float operator()(int, float a, float b, float) const { return (a < b || b != b) ? a : b; }
};
// The larger of the two; a NaN sample loses against a number (NaN only where both are NaN).
struct MaxOp {
    float operator()(int, float a, float b, float) const { return (a > b || b != b) ? a : b; }
};
struct AbsoluteDifferenceOp {
    float operator()(int, float a, float b, float) const { return std::fabs(a - b); }
};
struct InvertOp {
    float operator()(int, float a, float, float) const { return 1.0f - a; }
};
// The source added into the destination: b is the destination's current value.
struct AccumulateOp {
    float operator()(int, float a, float b, float) const { return b + a; }
};

struct ConstAddOp {
    float k[4];
    float operator()(int c, float a, float, float) const { return a + k[c]; }
};
struct ConstMultiplyOp {
    float k[4];
    float operator()(int c, float a, float, float) const { return a * k[c]; }
};
// std::pow per channel: a negative sample with a non-integral exponent gives NaN.
struct ConstPowOp {
    float k[4];
    float operator()(int c, float a, float, float) const { return std::pow(a, k[c]); }
};

// Limited to [low, high]: first raised to low, then lowered to high, so low above high gives high.
// NaN samples stay NaN.
struct ClampOp {
    float low;
    float high;
    float operator()(int, float a, float, float) const
    {
        float const v = a < low ? low : a;
        return v > high ? high : v;
    }
};

// A soft limit of magnitudes at the threshold t, the sign kept. Magnitudes up to the knee k = t - s pass
// unchanged; above it they follow k + s * tanh((|x| - k) / s), which leaves the knee with slope 1 and
// approaches t. When s is larger than t the knee is 0 and s becomes t. A softness of 0 or less (or NaN) is
// the hard limit min(|x|, t); a threshold of 0 or less gives 0. NaN samples stay NaN.
struct SoftThresholdOp {
    float threshold;
    float softness;
    float operator()(int, float a, float, float) const
    {
        if (a != a) {
            return a;
        }
        float const t = threshold > 0.0f ? threshold : 0.0f;
        float const magnitude = std::fabs(a);
        float limited;
        if (!(softness > 0.0f)) {
            limited = magnitude < t ? magnitude : t;
        } else {
            float const s = softness < t ? softness : t;
            float const knee = t - s;
            limited = magnitude <= knee || s <= 0.0f ? (magnitude < t ? magnitude : t)
                                                     : knee + s * std::tanh((magnitude - knee) / s);
        }
        return std::copysign(limited, a);
    }
};

// With binary true: 1 where the sample exceeds the level, else 0. With binary false: the sample where it
// exceeds the level, else 0. NaN never exceeds the level.
struct ThresholdOp {
    float level;
    bool binary;
    float operator()(int, float a, float, float) const
    {
        return a > level ? (binary ? 1.0f : a) : 0.0f;
    }
};

// value x gain + lift on every channel (in place).
struct GainLiftOp {
    float gain;
    float lift;
    float operator()(int, float a, float, float) const { return a * gain + lift; }
};

// The complex product of (real, imaginary) pairs in channels 0 and 1, for PixelRow; other channels keep
// their values.
struct ComplexMultiplyOp {
    void operator()(PixelValues const& a, PixelValues const& b, float, PixelValues& out) const
    {
        float const re = a.v[0] * b.v[0] - a.v[1] * b.v[1];
        float const im = a.v[0] * b.v[1] + a.v[1] * b.v[0];
        out.v[0] = re;
        out.v[1] = im;
    }
};

} // namespace KRP::Common::Detail
