#pragma once

// The kernels of the splatter: forward splatting into 32-bit unsigned accumulators, and the detection of the
// pixels of a splatted vector field that no sample reached.
//
// Pass 1 (iteration over the vectors): the sample at p with vector v and mask m > 0 lands at q = p + t v
// (positions in pixels) and adds to every accumulator pixel o within radius ceil(2 sigma) of q (at most 8)
// the weight w = exp(-|o - q|^2 / sigma^2) (the nearest pixel alone, weight 1, when sigma is not positive), in
// fixed point: the weight accumulator gets round(w x 65536), the value accumulator round(value x weight x
// 65536) per channel, added as 32-bit two's complement so negative values sum correctly. Additions
// are atomic: many samples land on one pixel from concurrent bands (a band may first sum its own deposits to a
// pixel; sums modulo 2^32 do not depend on the grouping). Samples whose vector, mask or values are
// NaN or infinite add nothing; values are limited to +-2048, so
// that a weight of 16 per pixel (five fully covering layers of samples at sigma 1) fits in 31 bits.
// With sigma 1 and one sample per pixel a fully covered pixel gathers a weight of about pi.
//
// Priority splat: two classes of samples. A sample belongs to class A ("in front") when its vector is longer
// by more than 0.5 pixel than the field's vector at the pixel it lands on (0 outside the field): it moves over
// what was there. The others (samples landing on what moves as they do, or on faster parts) form class B.
// Each class has its own accumulators; pass 2 takes class A wherever A reached a pixel, class B elsewhere.
// The mean values carry a relative fixed-point error below 1e-3 where only the tails of footprints
// reach, far less where samples land.
//
// Pass 2 (iteration over the value output): per pixel, the accumulated weight W (in weight units) goes to the
// weight output, and the mean value (accumulated value / W) to the value output, scaled:
//   simple splat:   by 1 - t (second-pass flag false: the vectors carried on to their matches) or by -t
//                   (flag true: pointing back to the samples' origins);
//   priority splat: by -t (flag true) or unscaled (flag false).
// Where nothing landed (W = 0) the weight is 0 and every value channel is the second-pass value. The
// first-pass flag is not used by these kernels.
//
// Slit splats (iteration over the vectors): instead of landing at one point, the sample at p is spread along
// the segment from p + a v to p + b v (krpSlitSplatPass1), or from p + a extraA(p) v to p + b extraB(p) v with
// the one-channel images extraA and extraB (krpSlitSplatGenericPass1): points at most half a pixel apart
// (along at most 512 pixels), each deposited on its nearest pixel, every pixel the slit crosses once. flagB
// (normalise) divides the sample's weight among those pixels, so a long slit adds as much as a short one;
// otherwise each pixel gets the full weight (coverage). flagA (soft mask) weights the sample by its mask value
// (limited to 1) instead of 1 wherever the mask is set. Pass 2 (krpSlitSplatPass2) writes the weight and the
// unscaled mean value, and the value c where nothing landed.
//
// krpDetectValidVectors (iteration over the weights): 1 where both channels of the field are finite and
// below 9999 in magnitude, 0 where a channel holds the second-pass value 10000 or is not a number.

#include "KRP/Compute/ProgramSource.h"

namespace KRP::Kernels {
extern KRP::Compute::ProgramSource const krpSimpleSplatPass1_rpp;
extern KRP::Compute::ProgramSource const krpSimpleSplatPass2_rpp;
extern KRP::Compute::ProgramSource const krpPrioritySplatPass1_rpp;
extern KRP::Compute::ProgramSource const krpPrioritySplatPass2_rpp;
extern KRP::Compute::ProgramSource const krpSlitSplatPass1_rpp;
extern KRP::Compute::ProgramSource const krpSlitSplatGenericPass1_rpp;
extern KRP::Compute::ProgramSource const krpSlitSplatPass2_rpp;
extern KRP::Compute::ProgramSource const krpDetectValidVectors_rpp;
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

inline constexpr char kSimpleSplatPass1[] = "krpSimpleSplatPass1";
inline constexpr char kSimpleSplatPass2[] = "krpSimpleSplatPass2";
inline constexpr char kPrioritySplatPass1[] = "krpPrioritySplatPass1";
inline constexpr char kPrioritySplatPass2[] = "krpPrioritySplatPass2";
inline constexpr char kSlitSplatPass1[] = "krpSlitSplatPass1";
inline constexpr char kSlitSplatGenericPass1[] = "krpSlitSplatGenericPass1";
inline constexpr char kSlitSplatPass2[] = "krpSlitSplatPass2";
inline constexpr char kDetectValidVectors[] = "krpDetectValidVectors";

// Fixed-point scales of the accumulators.
inline constexpr double kSplatWeightScale = 65536.0;
inline constexpr double kSplatValueScale = 65536.0;
// Footprint taps whose exponent -|o - q|^2 / sigma^2 is below this weigh less than exp(-12) x 65536 = 0.40
// weight units: they round to nothing and deposit nothing (pass 1 takes their exponentials with the others').
inline constexpr float kSplatNegligibleExponent = -12.0f;

// Registers the splat kernels with the framework (once; later calls do nothing).
void RegisterSplatKernels();

} // namespace KRP::PictureBuilder::Detail
