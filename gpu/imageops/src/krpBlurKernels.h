#pragma once

// Row bodies of the blur kernels: separable one-dimensional passes along x (horizontal) or y (vertical).
//
// Edges: the plain and box passes replicate the source's edge pixels outward (a sample beyond the source
// reads the nearest edge sample). The border pass of the managed-boundaries blur instead renormalises the
// Gaussian over the taps that fall inside the source. The masked pass weights every tap by the mask.
//
// A pass reads its source around every pixel it writes, so its source and destination must not share
// pixels; the operations use a separate scratch image between the passes and check for that.

#include "krpKernelImage.h"

#include <vector>

namespace KRP::Common::Detail {

// Taps of a one-dimensional filter over offsets -radius..radius (weight[i] for offset i - radius), with their
// running sums (prefix[k] = weight[0] + ... + weight[k - 1], in double) for folding the taps that fall beyond
// an edge onto the edge sample. The taps are symmetric (weight[i] is weight[2 radius - i]), and the fast paths
// add each mirrored pair of samples before multiplying it by their weight.
struct FilterTaps {
    int radius = 0;
    std::vector<float> weight;
    std::vector<double> prefix;
};

// A normalised Gaussian of standard deviation |sigma|, weights exp(-i^2 / (2 sigma^2)) divided by their sum.
// Sigma 0 gives the identity (weight 1 at offset 0). A negative radius counts as 0; the radius is limited
// to kMaxBlurRadius (krpBlur.h). A NaN sigma gives NaN weights.
FilterTaps GaussianTaps(float sigma, int radius);

// The box mean of radius max(radius, 0) (limited to kMaxBlurRadius): 2r + 1 equal weights.
FilterTaps BoxTaps(int radius);

// The 3-tap binomial filter (1/4, 1/2, 1/4).
FilterTaps Binomial3Taps();

// The radius the managed-boundaries border pass uses: trunc(3 |sigma| + 0.5), 0 for a non-finite sigma,
// limited to kMaxBlurRadius.
int DefaultGaussianRadius(float sigma);

// One pass of the separable convolution with edge replication over [x0, x1) of row y, channels
// [0, channels). The pixels written must lie inside the source's bounds.
void ConvolveRow(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, bool horizontal, int channels,
                 int y, int x0, int x1, KernelPath path);

// Both passes of the separable convolution with edge replication over the rows [y0, y1) and columns [x0, x1),
// channels [0, channels), without a scratch image: for one channel at a time and kBothWaysChunkRows output rows
// at a time, the pass along x runs over the source rows the pass along y reads for them (the chunk's rows and
// radius more on each side, cut to the source) into a buffer of the calling thread, then the pass along y runs
// from that buffer into d. The rows along x the next chunk also reads move to the buffer's start rather than
// being taken again, so a band of rows takes along x its rows and 2 radius more once, and the buffer stays in
// the cache. The values are those of ConvolveRow along x into a scratch image of the source's bounds followed by
// ConvolveRow along y from it into d. The pixels written must lie inside the source's bounds; source and
// destination must not share pixels.
inline constexpr int kBothWaysChunkRows = 16;
void ConvolveRowsBothWays(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, int channels, int y0,
                          int y1, int x0, int x1, KernelPath path);
// One pass of the Gaussian renormalised at the source's edges: sum of w_i s_i over the taps inside the
// source, divided by the sum of those w_i. The pixels written must lie inside the source's bounds.
void RenormalisedConvolveRow(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, bool horizontal,
                             int channels, int y, int x0, int x1, KernelPath path);

// One pass of the mask-weighted (normalised) Gaussian: sum of w_i m_i s_i / sum of w_i m_i over the taps, with
// the edges replicated and m the one-channel mask at the tap's sample (limited below by 0; 0 for NaN and
// outside the mask's bounds). Where no tap has weight the pixel keeps the source value. The pixels written
// must lie inside the source's bounds.
void MaskedConvolveRow(KernelImage const& s, KernelImage const& mask, KernelImage const& d, FilterTaps const& taps,
                       bool horizontal, int channels, int y, int x0, int x1, KernelPath path);

// The sliding-sum box mean of radius r (edges replicated) along one line of the destination: along row y
// from x0 to x1 (horizontal) or along column x0 from y0 to y1 (vertical); with the fast path, the vertical
// form runs the columns [x0, x1) together. The sums are kept in double precision; NaN and infinite samples
// are counted apart, so a window with a NaN (or with both infinities) gives NaN and a window with one kind of
// infinity gives that infinity, as the plain mean does, and they leave the sum when they leave the window.
void SlidingBoxRow(KernelImage const& s, KernelImage const& d, int radius, int channels, int y, int x0, int x1,
                   KernelPath path);
void SlidingBoxColumns(KernelImage const& s, KernelImage const& d, int radius, int channels, int x0, int x1, int y0,
                       int y1, KernelPath path);

// Both passes of the sliding box mean of radius r over the rows [y0, y1) and columns [x0, x1), channels
// [0, channels), without a scratch image: running column sums (in double) over the source columns the rows'
// windows along x reach move down the rows; at each row those sums slide along x in double (the edge columns'
// sums repeated beyond the source), and a mean is its window's sum of the (2r + 1)^2 samples times
// 1 / (2r + 1)^2, rounded once to a float. The sums along x start afresh at every multiple of 240 columns of
// the image's coordinates, so that their roundings do not depend on where a band, a row or a tile starts, on
// whether the rows are contiguous, or on a NaN elsewhere in the row; the column sums, sums of floats, are
// exact in double while the samples' magnitudes span fewer than about 25 bits. The values differ from the two
// passes of BoxBlur through a scratch image (along x first) only by float rounding. A window with a NaN (or
// both infinities) gives NaN, with one kind of infinity that infinity. The pixels written must lie inside the
// source's bounds; source and destination must not share pixels.
void SlidingBoxRowsBothWays(KernelImage const& s, KernelImage const& d, int radius, int channels, int y0, int y1,
                            int x0, int x1, KernelPath path);

// The blurs in one launch (the box mean's both passes and its pass along y, the small Gaussians' both passes)
// run in bands of whole rows across the destination's width, each band priming what its first rows need from
// the rows above them once (the box mean's running column sums: 2r + 1 rows read; the Gaussian's rows along x:
// 2r more) and then reading and writing whole rows. The bands of a destination `height` rows high: at least
// kLeastBlurBandRows rows each and at least twice the window, so that priming costs at most about a quarter of
// a band's reads, and at most kMostBlurBands of them (a frame of 1080 rows gets 16 bands up to radius 15: two or
// three bands a thread at six threads, and the rows primed again, those above each band's first, are fewer);
// band k covers the rows [start(k), start(k + 1)) counted from the destination's first row. The cut depends
// only on the height and the radius, so the results do not depend on the threads that run the bands.
inline constexpr int kLeastBlurBandRows = 32;
inline constexpr int kMostBlurBands = 16;
struct BlurRowBands {
    int count = 0;
    int height = 0;
    int start(int k) const { return static_cast<int>(static_cast<long long>(height) * k / count); }
};
BlurRowBands BlurRowBandsOf(int height, int radius);

// The value of pixel (x, y) of a Gaussian of standard deviation |sigma| centred on the centre of bounds:
// exp(-d^2 / (2 sigma^2)) with d the distance from the pixel's centre (x + 0.5, y + 0.5). Sigma 0 gives 1
// where d is 0 and 0 elsewhere.
float CentredGaussian(Box const& bounds, float sigma, int x, int y);

} // namespace KRP::Common::Detail
