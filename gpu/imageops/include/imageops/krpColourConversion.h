#pragma once

// Colour-space conversions of framework images: one kernel launch on the device of the source, over the
// whole destination. Source and destination may be the same image (in place). Channels 0 to 2 are converted;
// a fourth channel (alpha) is copied when both images have one. Framework errors propagate unchanged.
//
// RGB is linear RGB with the BT.709 (sRGB) primaries; XYZ is CIE XYZ normalised so that RGB (1, 1, 1) is
// XYZ (1, 1, 1) (the X row divided by the D65 white's X and the Z row by its Z); LAB is CIE L*a*b* with the
// reference white at XYZ (1, 1, 1).

#include "KRP/Image/Image.h"

namespace KRP::Common {

// The sRGB transfer curve (IEC 61966-2-1) and its inverse, on channels 0 to 2 (every channel of a one- or
// two-channel image); channel 3 is copied. The linear segment continues below 0.
void RGBToSRGB(KRP::Image::Image const& source, KRP::Image::Image const& destination);
void SRGBToRGB(KRP::Image::Image const& source, KRP::Image::Image const& destination);

// XYZ to L*a*b* and back (3 or 4 channels):
//   f(t) = cbrt(t) above (6/29)^3, else t / (3 (6/29)^2) + 4/29;
//   L = 116 f(Y) - 16, a = 500 (f(X) - f(Y)), b = 200 (f(Y) - f(Z)).
void XYZToLAB(KRP::Image::Image const& source, KRP::Image::Image const& destination);
void LABToXYZ(KRP::Image::Image const& source, KRP::Image::Image const& destination);

// Linear RGB to the l-alpha-beta space and back (3 or 4 channels): RGB to LMS cone responses by a fixed
// matrix, log10 (LMS below 1e-6 raised to it, so black stays finite), then
// l = (L + M + S) / sqrt(3), alpha = (L + M - 2 S) / sqrt(6), beta = (L - M) / sqrt(2).
void RGBToLAlphaBeta(KRP::Image::Image const& source, KRP::Image::Image const& destination);
void LAlphaBetaToRGB(KRP::Image::Image const& source, KRP::Image::Image const& destination);

// Through the fixed 3x3 matrices (3 or 4 channels, the same count in both images).
void RGBToXYZ(KRP::Image::Image const& source, KRP::Image::Image const& destination);
void XYZToRGB(KRP::Image::Image const& source, KRP::Image::Image const& destination);

// RGBToXYZ followed by XYZToLAB, and LABToXYZ followed by XYZToRGB, each fused into one pass (the same
// arithmetic per pixel, the frame read and written once).
void RGBToLAB(KRP::Image::Image const& source, KRP::Image::Image const& destination);
void LABToRGB(KRP::Image::Image const& source, KRP::Image::Image const& destination);

} // namespace KRP::Common
