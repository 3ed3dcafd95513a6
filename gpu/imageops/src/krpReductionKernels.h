#pragma once

// Row bodies of the reductions: per-channel statistics of an image, or of the pixels a one-channel mask
// weights. Each band accumulates into its own partial record (double precision); the partials are combined
// in band order and finished into four floats, one per channel.
//
// Defined values: an empty region (no pixel, or a mask whose weights sum to 0) gives 0 in every channel;
// channels beyond the image's give 0. NaN samples make a sum, mean, variance or deviation NaN. The minimum
// and maximum ignore NaN samples; a channel whose samples are all NaN gives NaN. A mask weight is the mask's
// channel c for image channel c (its channel 0 when it has fewer channels), limited below by 0; NaN and pixels
// outside the mask's bounds weigh 0, and pixels of weight 0 do not take part at all, so a NaN there does not
// spread.

#include "krpKernelImage.h"

#include <array>
#include <cstdint>

namespace KRP::Common::Detail {

enum class Reduction { Sum, MaxValue, MinValue, Mean, Variance, AbsoluteDeviation, MaskedMean, MaskedVariance };

struct ReductionPartial {
    double value[4];       // the running sum, or the running extreme
    double weight[4];      // the number of samples (non-NaN samples for the extremes), or the mask's weight
    std::uint64_t samples; // pixels visited
};

// Accumulates [x0, x1) of row y (inside the image's bounds), channels [0, channels), into partial. centre is
// the mean of Variance, AbsoluteDeviation and MaskedVariance; mask is used by the masked reductions.
void ReduceRow(Reduction kind, KernelImage const& image, KernelImage const* mask, float const centre[4], int channels,
               int y, int x0, int x1, ReductionPartial& partial, KernelPath path);

// Adds part into total.
void CombinePartials(Reduction kind, ReductionPartial& total, ReductionPartial const& part);

// The four floats of a reduction over channels [0, channels) from its combined partial.
std::array<float, 4> FinishReduction(Reduction kind, ReductionPartial const& total, int channels);

} // namespace KRP::Common::Detail
