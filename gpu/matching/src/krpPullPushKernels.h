#pragma once

// The two kernels of pull-push hole filling, krpPull and krpPush, as band functions over framework image
// views, with a plain reference path and a fast path over contiguous rows (the path the registered kernels
// run; the tests compare the two).
//
// Geometry. Every image is addressed relative to its own corner (bounds.x, bounds.y): coarse pixel (i, j)
// stands for the fine pixels 2i-1 .. 2i+2 by 2j-1 .. 2j+2, fine pixel (x, y) is interpolated from the coarse
// pixels around ((x + 0.5) / 2 - 0.5, (y + 0.5) / 2 - 0.5). Taps outside an image are left out and the filter
// is renormalised over the taps that remain, so edges and odd sizes need no padding.
//
// Weights. A weight image has K channels, an image C; image channel c is governed by weight channel
// min(c, K - 1) (one weight channel governs them all). The effective weight of a pixel is its weight limited
// to [0, 1], NaN counting as 0, and 0 where a channel it governs holds NaN or an infinity: a sample that is
// not a number is not a sample, so it is filled like a hole.
//
// Pull (fine to coarse), per coarse pixel and weight channel, with the separable filter (1, 3, 3, 1) / 8:
//     W = sum(h a) / sum(h),  value = sum(h a x) / sum(h a)  (0 where sum(h a) is 0),
//     coarse weight = min(1, 4 W).
// The value is the weighted mean of the fine samples the coarse pixel covers; the weight is their share of
// it, scaled by 4 (one coarse pixel stands for four fine ones) and limited to 1, so that a coarse pixel over
// at least a quarter of sampled area counts as known.
//
// Push (coarse to fine), per fine pixel and weight channel, with the bilinear taps (1/4, 3/4) per axis:
//     Wc = sum(b ac) / sum(b),  c = sum(b ac xc) / sum(b ac)   (coarse effective weights ac, values xc),
//     a >= 1:          value and weight unchanged (weight 1);
//     sum(b ac) > 0:   value = a x + (1 - a) c (c alone where a is 0), weight = a + (1 - a) Wc;
//     otherwise:       value unchanged, weight a (nothing is known nearby to fill from).
// So samples of weight 1 keep their values, holes take the value interpolated from the coarse level, and
// weights in between mix the two. A coarse level one pixel high or wide (the coarsest of a pyramid) is first
// filled along its length: its pixels without weight take the linear interpolation of the nearest pixels with
// weight on either side, so that a push from it reaches every fine pixel however far the samples are.
//
// krpPushInto is the same push with the fine level read only: the pushed values go into an output image of
// the fine level's size (the fine value where the push keeps it), and no weights are written. A fill's last
// push uses it, so that its finest level can be the caller's image and weights as they are.
//
// krpPushTwiceInto is the last two pushes of a fill in one: from the coarsest of three levels into the middle
// one, then from the middle one into an output of the fine level's size, the middle and the fine levels read
// only. Each band pushes the middle rows its fine rows read into a buffer of its own, so the pushed middle
// level never goes to memory; the values are those of krpPush into the middle level then krpPushInto.
//
// krpPullTwice is the first two pulls of a fill in one: from the fine level into the middle one, and from there
// into the coarsest of the three. Each band pulls the middle rows its coarse rows read into a buffer of its own
// and writes the middle rows it stands for from there, so the pulled middle level is not read back from memory.

#include "KRP/Compute/ProgramSource.h"
#include "KRP/Kernel/ImageView.h"
#include "KRP/Math/Rect.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace KRP::Kernels {
extern KRP::Compute::ProgramSource const krpPull_rpp;
extern KRP::Compute::ProgramSource const krpPush_rpp;
extern KRP::Compute::ProgramSource const krpPushInto_rpp;
extern KRP::Compute::ProgramSource const krpPushTwiceInto_rpp;
extern KRP::Compute::ProgramSource const krpPullTwice_rpp;
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

enum class KernelPath { Reference, Fast };

// The largest channel count of an image or weight image the kernels handle (the framework's limit).
inline constexpr int kMaxPullPushChannels = 64;

// Writes the coarse pixels of band (coarse image coordinates) and their weights. channels is the number of
// image channels to process (cut to the images' counts). The fast path runs when all four views have
// contiguous rows; otherwise the reference path runs.
void PullBand(KRP::Kernel::ImageView const& fineImage, KRP::Kernel::ImageView const& fineWeights,
              KRP::Kernel::ImageView const& coarseImage, KRP::Kernel::ImageView const& coarseWeights,
              Zelkor::Math::Rect<int> const& band, int channels, KernelPath path);

// Writes the fine pixels of band (fine image coordinates) and their weights.
void PushBand(KRP::Kernel::ImageView const& coarseImage, KRP::Kernel::ImageView const& coarseWeights,
              KRP::Kernel::ImageView const& fineImage, KRP::Kernel::ImageView const& fineWeights,
              Zelkor::Math::Rect<int> const& band, int channels, KernelPath path);

// Writes the pushed fine pixels of band (output coordinates) into output, which has the fine level's width,
// height and channel count and is used from its own corner; the fine image and weights are only read. The
// fast path runs when all five views have contiguous rows.
void PushIntoBand(KRP::Kernel::ImageView const& coarseImage, KRP::Kernel::ImageView const& coarseWeights,
                  KRP::Kernel::ImageView const& fineImage, KRP::Kernel::ImageView const& fineWeights,
                  KRP::Kernel::ImageView const& output, Zelkor::Math::Rect<int> const& band, int channels,
                  KernelPath path);

// krpPushTwiceInto's bands are this many times as tall as the framework cuts them (a frame 1920 wide: 20
// rows instead of 5), so that the middle rows two bands both push (one or two at each cut) are a small part
// of each band's: its launch runs over every fourth output row, and each band row stands for this many.
inline constexpr int kPushTwiceRowsPerLaunchRow = 4;

// Writes what a push from coarsest into the middle level (in place) then PushIntoBand from the middle level
// would write into band of output, leaving the middle level as it is. The fast path runs when all seven
// views have contiguous rows.
void PushTwiceIntoBand(KRP::Kernel::ImageView const& coarsestImage, KRP::Kernel::ImageView const& coarsestWeights,
                       KRP::Kernel::ImageView const& middleImage, KRP::Kernel::ImageView const& middleWeights,
                       KRP::Kernel::ImageView const& fineImage, KRP::Kernel::ImageView const& fineWeights,
                       KRP::Kernel::ImageView const& output, Zelkor::Math::Rect<int> const& band, int channels,
                       KernelPath path);

// Writes what PullBand from fine into middle then PullBand from middle into coarse would write into band of coarse
// (coarse image coordinates), and the middle pixels the band stands for (those under its coarse pixels, and for
// a band that ends the coarse level in a direction, the middle pixels after them): the bands of a launch over
// the coarse level write each middle pixel once. The fast path runs when all six views have contiguous rows.
void PullTwiceBand(KRP::Kernel::ImageView const& fineImage, KRP::Kernel::ImageView const& fineWeights,
                   KRP::Kernel::ImageView const& middleImage, KRP::Kernel::ImageView const& middleWeights,
                   KRP::Kernel::ImageView const& coarseImage, KRP::Kernel::ImageView const& coarseWeights,
                   Zelkor::Math::Rect<int> const& band, int channels, KernelPath path);

// The first pull of a fill from fine rows handed over one at a time, in bands of rows, on the CPU: each row is
// filtered along its length as it comes (while the caller still holds it in the caches), and each coarse row
// is written as soon as the fine rows under it have come, by the band that took the last of them. The one
// coarse row under the rows of two bands is written from the filtered rows both keep for it, by whichever of
// the two finishes its part last. What it writes is what PullBand over the whole coarse level writes.
class RowFedPull {
public:
    // The coarse level of a fine level of fineWidth x fineHeight pixels (both at least 2): its image and weights
    // (contiguous rows, used from their corners, of the fine level's size halved), channels image channels and
    // weightChannels weight channels, each at most kMaxPullPushChannels.
    RowFedPull(KRP::Kernel::ImageView const& coarseImage, KRP::Kernel::ImageView const& coarseWeights, int fineWidth,
               int fineHeight, int channels, int weightChannels);
    ~RowFedPull();
    RowFedPull(RowFedPull const&) = delete;
    RowFedPull& operator=(RowFedPull const&) = delete;

    int bandCount() const { return _bands; }
    // The rows of the bands of a fine level: band i holds rows [cuts[i], cuts[i + 1]). Bands are 32 rows
    // high, and 16 then 8 over the last 256 rows, so that bands handed out in order to parallel workers end
    // close together; the first is one row less, so that every cut between two bands falls on an odd row and
    // lies under one coarse row only.
    static std::vector<int> Cuts(int fineHeight);
    // Rows [first, second) of band.
    std::pair<int, int> bandRows(int band) const;

private:
    friend class RowFedPullBand;

    // Where the filtered row y of band goes when a coarse row under two bands reads it, else null.
    float* seamRow(int band, int y);
    // The kept filtered row t (fine row cut - 2 + t) of the cut that starts band.
    float* seamRowAt(int band, int t);
    // Notes that one of the two bands around the cut that starts band has its rows of the cut filtered;
    // answers whether the other one had already, so that the caller writes the coarse row under the cut.
    bool arrive(int band);

    KRP::Kernel::ImageView _coarseImage;
    KRP::Kernel::ImageView _coarseWeights;
    int _fineWidth;
    int _fineHeight;
    int _channels;
    int _weightChannels;
    std::vector<int> _cuts;
    int _bands;
    std::ptrdiff_t _filteredSize;
    // Whether the coarse rows go out by streaming stores (a frame-sized fine level).
    bool _streamed;
    std::vector<float> _seams;
    std::unique_ptr<std::atomic<int>[]> _arrivals;
};

// The rows of one band of a RowFedPull, taken in order: every band once, on any thread, bands at the same time.
class RowFedPullBand {
public:
    RowFedPullBand(RowFedPull& pull, int band);
    ~RowFedPullBand();
    RowFedPullBand(RowFedPullBand const&) = delete;
    RowFedPullBand& operator=(RowFedPullBand const&) = delete;
    // The band's next row: the samples of image channel c from values[c], of weight channel k from weights[k],
    // fineWidth floats each, read during the call only.
    void take(float const* const* values, float const* const* weights);

private:
    struct State;
    std::unique_ptr<State> _state;
};

// Registers krpPull, krpPush, krpPushInto, krpPushTwiceInto and krpPullTwice with the framework (once; later calls do
// nothing). Every entry point of the pull-push passes calls it, so a plug-in that uses them ships them.
void RegisterPullPushKernels();

} // namespace KRP::PictureBuilder::Detail
