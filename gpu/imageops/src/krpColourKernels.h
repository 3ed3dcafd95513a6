#pragma once

// Per-pixel formulas of the colour-conversion kernels. Each converts channels 0 to 2; a fourth channel
// (alpha) is copied from the source when both images have one. Source and destination may be the same image.

#include "krpPixelLoops.h"

#include <cmath>

namespace KRP::Common::Detail {

// The sRGB transfer curve (IEC 61966-2-1) and its inverse. Both continue their linear segment below 0, so
// negative values stay finite; NaN stays NaN.
float EncodeSRGB(float linear);
float DecodeSRGB(float encoded);

// The curve on channels 0 to 2 (all channels of a one- or two-channel image); channel 3 is copied.
struct EncodeSRGBOp {
    float operator()(int c, float a, float, float) const { return c < 3 ? EncodeSRGB(a) : a; }
};
struct DecodeSRGBOp {
    float operator()(int c, float a, float, float) const { return c < 3 ? DecodeSRGB(a) : a; }
};

// CIE L*a*b* with the reference white at XYZ (1, 1, 1):
//   f(t) = cbrt(t) above (6/29)^3, else t / (3 (6/29)^2) + 4/29;
//   L = 116 f(Y) - 16, a = 500 (f(X) - f(Y)), b = 200 (f(Y) - f(Z)).
struct XYZToLABOp {
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const;
};
struct LABToXYZOp {
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const;
};

// The l-alpha-beta space: RGB to LMS by the fixed cone-response matrix, log10 of LMS (LMS values below
// kLMSFloor are raised to it, so black stays finite), then the decorrelating rotation
//   l = (L + M + S) / sqrt(3), alpha = (L + M - 2 S) / sqrt(6), beta = (L - M) / sqrt(2);
// and the exact inverse of each step back.
inline constexpr float kLMSFloor = 1e-6f;
struct RGBToLAlphaBetaOp {
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const;
};
struct LAlphaBetaToRGBOp {
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const;
};

// out[i] = sum over j of matrix[3 i + j] x in[j] for channels 0 to 2 (the matrix row by row).
struct MatrixMultiplyOp {
    float matrix[9];
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const;
};

// The fixed matrices between linear RGB (BT.709 primaries) and XYZ normalised so that RGB (1, 1, 1) is
// XYZ (1, 1, 1), row by row.
extern float const kRGBToXYZMatrix[9];
extern float const kXYZToRGBMatrix[9];

} // namespace KRP::Common::Detail
