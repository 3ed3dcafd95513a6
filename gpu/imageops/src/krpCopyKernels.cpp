// Kernels of the merges and copies: row bodies, definitions for the framework and their registration.

#include "krpCopyKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"
#include "krpStreamingStores.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace KRP::Kernels {

// These objects are the keys under which Registrar, at the end of the file, registers the kernels;
// the string hashed here is the one it also passes to MakeDefinition. Namespace-scope objects of
// one source file are initialised in the order of their definitions, so they must stay above
// registrar, whose constructor uses them.
ProgramSource const krpMattedMergeKernelUnsafe_rpp{ProgramSource::HashOfName("krpMattedMergeKernelUnsafe")};
ProgramSource const krpWeightedAverageKernel_rpp{ProgramSource::HashOfName("krpWeightedAverageKernel")};
ProgramSource const krpMaskedMergeKernelUnsafe_rpp{ProgramSource::HashOfName("krpMaskedMergeKernelUnsafe")};
ProgramSource const blendKernel_rpp{ProgramSource::HashOfName("blendKernel")};
ProgramSource const krpCopyClampedEdgeKernel_rpp{ProgramSource::HashOfName("krpCopyClampedEdgeKernel")};
ProgramSource const krpCopyBlackOutsideKernel_rpp{ProgramSource::HashOfName("krpCopyBlackOutsideKernel")};
ProgramSource const krpCopyRerangedKernel_rpp{ProgramSource::HashOfName("krpCopyRerangedKernel")};
ProgramSource const krpCopyKernel_rpp{ProgramSource::HashOfName("krpCopyKernel")};
ProgramSource const krpSwizzleCopyKernel_rpp{ProgramSource::HashOfName("krpSwizzleCopyKernel")};
ProgramSource const krpAssembleCopyKernel_rpp{ProgramSource::HashOfName("krpAssembleCopyKernel")};
ProgramSource const krpCopyChannelRangeKernel_rpp{ProgramSource::HashOfName("krpCopyChannelRangeKernel")};
ProgramSource const krpCopyChannelKernel_rpp{ProgramSource::HashOfName("krpCopyChannelKernel")};
ProgramSource const krpShuffleCopyKernel_rpp{ProgramSource::HashOfName("krpShuffleCopyKernel")};
ProgramSource const krpMaskedCopyKernelUnsafe_rpp{ProgramSource::HashOfName("krpMaskedCopyKernelUnsafe")};
ProgramSource const krpCopyROIWithMaskKernel_rpp{ProgramSource::HashOfName("krpCopyROIWithMaskKernel")};

} // namespace KRP::Kernels

namespace KRP::Common::Detail {

namespace {

// Divides by the sum of the weights, so they need not add up to 1: a = 2, b = 6 with weights 1 and
// 3 give (2 + 18) / 4 = 5. When the sum is exactly 0 the plain mean, here 4, replaces the
// division; that also covers weights that cancel, such as 1 and -1.
float WeightedAverage(float a, float b, float wa, float wb)
{
    float const sum = wa + wb;
    return sum == 0.0f ? 0.5f * (a + b) : (wa * a + wb * b) / sum;
}

// Clamps into the half-open range [lo, hiExclusive): for [0, 10), -3 becomes 0 and 12 becomes 9.
// The range must not be empty, as v = lo = hiExclusive would give lo - 1; CopyClampedEdgeRow rules
// that out before calling.
int ClampIndex(int v, int lo, int hiExclusive)
{
    return v < lo ? lo : (v >= hiExclusive ? hiExclusive - 1 : v);
}

} // namespace

// Takes both weights from channel 0 of their images and applies them to all the channels. The two
// paths share WeightedAverage and differ in how they reach the samples. Nothing is checked against
// the images' bounds here: WeightedAverageBand cuts the span and the channel count first.
void WeightedAverageRow(KernelImage const& a, KernelImage const& b, KernelImage const& wa, KernelImage const& wb,
                        KernelImage const& d, int channels, int y, int x0, int x1, KernelPath path)
{
    // The fast loop steps through plain pointers, so a single image without contiguous rows sends
    // the row to the at() loop below.
    if (path == KernelPath::Fast && a.rowsContiguous() && b.rowsContiguous() && wa.rowsContiguous() &&
        wb.rowsContiguous() && d.rowsContiguous()) {
        int const count = x1 - x0;
        float const* const pwa = wa.row(x0, y, 0);
        float const* const pwb = wb.row(x0, y, 0);
        for (int c = 0; c < channels; ++c) {
            float const* const pa = a.row(x0, y, c);
            float const* const pb = b.row(x0, y, c);
            float* const pd = d.row(x0, y, c);
            for (int i = 0; i < count; ++i) {
                pd[i] = WeightedAverage(pa[i], pb[i], pwa[i], pwb[i]);
            }
        }
        return;
    }
    for (int x = x0; x < x1; ++x) {
        float const wav = wa.at(x, y, 0);
        float const wbv = wb.at(x, y, 0);
        for (int c = 0; c < channels; ++c) {
            d.at(x, y, c) = WeightedAverage(a.at(x, y, c), b.at(x, y, c), wav, wbv);
        }
    }
}

// Copies one channel into another, which may have a different index. The span and both channel
// indices must already be valid for both images; the band functions see to that. memmove rather
// than memcpy keeps the fast path defined when source and destination are the same memory.
void CopyChannelRow(KernelImage const& s, int sc, KernelImage const& d, int dc, int y, int x0, int x1,
                    KernelPath path)
{
    // A negative width cast to size_t would become a huge byte count for memmove, so empty and
    // reversed spans end here.
    if (x1 <= x0) {
        return;
    }
    if (path == KernelPath::Fast && s.rowsContiguous() && d.rowsContiguous()) {
        std::memmove(d.row(x0, y, dc), s.row(x0, y, sc), sizeof(float) * static_cast<std::size_t>(x1 - x0));
        return;
    }
    for (int x = x0; x < x1; ++x) {
        d.at(x, y, dc) = s.at(x, y, sc);
    }
}

// Pixels outside the source take the nearest source pixel. With source columns [2, 5) and a span
// [0, 8), inside0 is 2 and inside1 is 5: columns 0 and 1 repeat column 2, columns 2 to 4 are
// copied and columns 5 to 7 repeat column 4.
void CopyClampedEdgeRow(KernelImage const& s, KernelImage const& d, int channels, int y, int x0, int x1,
                        KernelPath path)
{
    // An empty source has no edge pixel to repeat, so the destination keeps its values.
    if (x1 <= x0 || s.bounds.isEmpty()) {
        return;
    }
    // The row is clamped once for the whole span: rows above the source read its first row, rows
    // below it the last.
    int const sy = ClampIndex(y, s.bounds.y, s.bounds.t);
    if (path == KernelPath::Fast && s.rowsContiguous() && d.rowsContiguous()) {
        // Left of the source: its first pixel; inside: the row itself; right of it: its last pixel.
        int const inside0 = std::clamp(s.bounds.x, x0, x1);
        // Using inside0 as the lower limit keeps the three parts in order even when the span
        // misses the source. Source [0, 3) with span [5, 9) gives 5 and 5, so everything is filled
        // from the last pixel; source [10, 12) gives 9 and 9, so everything comes from the first.
        int const inside1 = std::clamp(s.bounds.r, inside0, x1);
        for (int c = 0; c < channels; ++c) {
            float* const pd = d.row(x0, y, c) - x0; // indexed by x
            // The edge pixels are addressed by the source's own bounds, because they can lie
            // outside [x0, x1); r is exclusive, hence r - 1 for the last one.
            float const first = s.at(s.bounds.x, sy, c);
            float const last = s.at(s.bounds.r - 1, sy, c);
            std::fill(pd + x0, pd + inside0, first);
            // When nothing overlaps, inside0 may be a column the source does not have, so no row
            // pointer is requested for it.
            if (inside1 > inside0) {
                std::memmove(pd + inside0, s.row(inside0, sy, c),
                             sizeof(float) * static_cast<std::size_t>(inside1 - inside0));
            }
            std::fill(pd + inside1, pd + x1, last);
        }
        return;
    }
    for (int x = x0; x < x1; ++x) {
        int const sx = ClampIndex(x, s.bounds.x, s.bounds.r);
        for (int c = 0; c < channels; ++c) {
            d.at(x, y, c) = s.at(sx, sy, c);
        }
    }
}

// Writes 0 wherever the source has no sample: outside its columns or rows, in channels it lacks,
// and everywhere when it has no memory at all. The whole span is therefore defined afterwards; a
// three-channel source copied to four channels leaves channel 3 at 0.
void CopyBlackOutsideRow(KernelImage const& s, KernelImage const& d, int channels, int y, int x0, int x1,
                         KernelPath path)
{
    if (x1 <= x0) {
        return;
    }
    // A null origin counts as zero channels, so both paths write zeros without reading s.
    int const sourceChannels = s.origin ? s.channels : 0;
    bool const rowInside = s.origin && y >= s.bounds.y && y < s.bounds.t;
    if (path == KernelPath::Fast && (!s.origin || s.rowsContiguous()) && d.rowsContiguous()) {
        // For a row outside the source both limits become x1: the first fill then covers the whole
        // span, and the copy and the second fill have nothing to do.
        int const inside0 = rowInside ? std::clamp(s.bounds.x, x0, x1) : x1;
        int const inside1 = rowInside ? std::clamp(s.bounds.r, inside0, x1) : x1;
        for (int c = 0; c < channels; ++c) {
            float* const pd = d.row(x0, y, c) - x0;
            if (c >= sourceChannels) {
                std::fill(pd + x0, pd + x1, 0.0f);
                continue;
            }
            std::fill(pd + x0, pd + inside0, 0.0f);
            if (inside1 > inside0) {
                std::memmove(pd + inside0, s.row(inside0, y, c),
                             sizeof(float) * static_cast<std::size_t>(inside1 - inside0));
            }
            std::fill(pd + inside1, pd + x1, 0.0f);
        }
        return;
    }
    for (int x = x0; x < x1; ++x) {
        bool const inside = rowInside && x >= s.bounds.x && x < s.bounds.r;
        for (int c = 0; c < channels; ++c) {
            // The tests come before s.at in the conditional, so a missing pixel or channel is not
            // read.
            d.at(x, y, c) = inside && c < sourceChannels ? s.at(x, y, c) : 0.0f;
        }
    }
}

namespace {

using Int4 = std::array<int, 4>;
using Kernel::Launch;

// Bindings holds image indices of the launch in the order first input, second input, mask,
// destination, with -1 for a slot that is not used. The indices follow the order of the channel
// rules given to RegisterKernel, here with the one-channel mask as image 2.
void MattedMergeBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, MattedMergeOp{}, Bindings{0, 1, 2, 3});
}

// Cuts the band to the five images before going row by row, since WeightedAverageRow does no
// checks of its own. The weight images are left out of the channel cut: they are registered with
// one channel, which says nothing about how many channels to average.
void WeightedAverageBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const a = ViewOf(launch, 0);
    KernelImage const b = ViewOf(launch, 1);
    KernelImage const wa = ViewOf(launch, 2);
    KernelImage const wb = ViewOf(launch, 3);
    KernelImage const d = ViewOf(launch, 4);
    Box const cut = CutToImages(band, {&a, &b, &wa, &wb, &d});
    int const channels = CutChannels(launch.channels(), {&a, &b, &d});
    for (int y = cut.y; y < cut.t; ++y) {
        WeightedAverageRow(a, b, wa, wb, d, channels, y, cut.x, cut.r, KernelPath::Fast);
    }
}

// Parameter 0 is the float registered as "level"; parameter indices follow the order of the
// InputParam entries in Registrar.
void MaskedMergeBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, MaskedMergeOp{launch.param<float>(0)}, Bindings{0, 1, 2, 3});
}

// The factor is worked out once for the band from the two parameters, so the per-sample operation
// carries a finished number.
void BlendBand(Launch const& launch, Box const& band, void*)
{
    float const t = BlendOp::Factor(launch.param<float>(0), launch.param<bool>(1));
    RunSampleBand(launch, band, BlendOp{t}, Bindings{0, 1, -1, 2});
}

// Serves both krpCopyKernel and krpCopyRerangedKernel. Large destinations, as judged by
// StreamsInto, are written with streaming stores row by row; other cases go through the general
// sample loop with the same bindings.
void CopyBand(Launch const& launch, Box const& band, void*)
{
    Bindings const bindings{0, -1, -1, 1};
    BoundViews const v = Bind(launch, band, bindings);
    KernelImage const& d = v.destination;
    if (v.cut.isEmpty() || !StreamsInto(d) || !v.pa->rowsContiguous()) {
        RunSampleBand(launch, band, CopyOp{}, bindings);
        return;
    }
    std::size_t const n = static_cast<std::size_t>(v.cut.width());
    for (int y = v.cut.y; y < v.cut.t; ++y) {
        for (int c = 0; c < v.channels; ++c) {
            float const* const from = v.pa->row(v.cut.x, y, c);
            float* const to = d.row(v.cut.x, y, c);
            // Streaming is kept to ranges that do not overlap. With n = 4, a destination starting
            // 4 floats after the source is disjoint, while one starting 2 floats after it, or at
            // the same address, goes to memmove.
            if (to + n <= from || from + n <= to) {
                StreamFloats(to, from, n);
            } else {
                std::memmove(to, from, sizeof(float) * n);
            }
        }
    }
    // Streaming stores are weakly ordered; the fence places them before whatever this thread
    // stores next, such as a signal that the band is done. One fence after the last row is enough
    // for the band.
    StoreFence();
}

// A source without memory leaves the destination untouched, unlike CopyBlackOutsideBand, which
// then writes zeros.
void CopyClampedEdgeBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    if (!s.origin) {
        return;
    }
    // The band is cut to the destination alone: cutting it to the source too would drop the very
    // pixels that have to be filled from the edge.
    Box const cut = CutToImages(band, {&d});
    int const channels = CutChannels(launch.channels(), {&s, &d});
    for (int y = cut.y; y < cut.t; ++y) {
        CopyClampedEdgeRow(s, d, channels, y, cut.x, cut.r, KernelPath::Fast);
    }
}

// Neither the band nor the channel count is cut to the source, because CopyBlackOutsideRow fills
// with 0 what the source lacks, a null source included.
void CopyBlackOutsideBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    Box const cut = CutToImages(band, {&d});
    int const channels = CutChannels(launch.channels(), {&d});
    for (int y = cut.y; y < cut.t; ++y) {
        CopyBlackOutsideRow(s, d, channels, y, cut.x, cut.r, KernelPath::Fast);
    }
}

// Source and destination may differ in channel count, so the operation is told how many channels
// the source has, capped at the four entries a swizzle can name.
void SwizzleBand(Launch const& launch, Box const& band, void*)
{
    Int4 const& sw = launch.param<Int4>(0);
    int const sourceChannels = std::min(launch.image(0).channels, 4);
    RunPixelBand(launch, band, SwizzleOp{{sw[0], sw[1], sw[2], sw[3]}, sourceChannels}, Bindings{0, -1, -1, 1}, 4);
}

void AssembleBand(Launch const& launch, Box const& band, void*)
{
    // The smallest count wins: images of 4, 4 and 3 channels in a four-channel launch give 3. The
    // operation and the loop receive the same number, so they agree on which channels exist.
    int const channels =
        std::min({launch.image(0).channels, launch.image(1).channels, launch.image(2).channels, launch.channels(), 4});
    RunPixelBand(launch, band, AssembleOp{launch.param<bool>(0), channels}, Bindings{0, 1, -1, 2}, channels);
}

// Copies channels first to last, last included, each to the same index. The range is trimmed to
// both images: -1 to 7 with a four-channel source and a three-channel destination copies 0 to 2. A
// range that ends up reversed copies nothing.
void CopyChannelRangeBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    Box const cut = CutToImages(band, {&s, &d});
    int const first = std::max(launch.param<int>(0), 0);
    int const last = std::min({launch.param<int>(1), s.channels - 1, d.channels - 1});
    for (int c = first; c <= last; ++c) {
        for (int y = cut.y; y < cut.t; ++y) {
            CopyChannelRow(s, c, d, c, y, cut.x, cut.r, KernelPath::Fast);
        }
    }
}

// Unlike the range copy, an index outside its image is not trimmed but makes the call do nothing,
// since a clamped index would copy a different channel from the one requested.
void CopyChannelBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    int const from = launch.param<int>(0);
    int const to = launch.param<int>(1);
    if (from < 0 || from >= s.channels || to < 0 || to >= d.channels) {
        return;
    }
    Box const cut = CutToImages(band, {&s, &d});
    for (int y = cut.y; y < cut.t; ++y) {
        CopyChannelRow(s, from, d, to, y, cut.x, cut.r, KernelPath::Fast);
    }
}

// The channel counts of the two inputs are capped at 4 separately, as the kernel is registered
// without any relation between them.
void ShuffleBand(Launch const& launch, Box const& band, void*)
{
    Int4 const& source = launch.param<Int4>(0);
    Int4 const& channel = launch.param<Int4>(1);
    ShuffleOp const op{{source[0], source[1], source[2], source[3]},
                       {channel[0], channel[1], channel[2], channel[3]},
                       std::min(launch.image(0).channels, 4),
                       std::min(launch.image(1).channels, 4)};
    RunPixelBand(launch, band, op, Bindings{0, 1, -1, 2}, 4);
}

// The second input is unused (-1) and the one-channel mask is image 1, so the third slot holds 1
// here rather than 2.
void MaskedCopyBand(Launch const& launch, Box const& band, void*)
{
    MaskedCopyOp const op{launch.param<bool>(0), launch.param<float>(1), launch.param<float>(2)};
    RunSampleBand(launch, band, op, Bindings{0, -1, 1, 2});
}

// Image 2 is bound both as input and as destination, so the destination must hold defined values
// before the launch.
void CopyROIWithMaskBand(Launch const& launch, Box const& band, void*)
{
    // The destination's current value is the second input.
    RunSampleBand(launch, band, MaskWeightedCopyOp{}, Bindings{0, 2, 1, 2});
}

// Ties each source to its band function, parameters and channel rules. The lists are positional:
// entry i of the channel rules describes launch.image(i), and entry i of the parameters is what
// launch.param<T>(i) reads. Reordering a list or changing a type here must be matched in the band
// function.
struct Registrar {
    Registrar()
    {
        using namespace KRP::Kernels;
        using CodeGen::kParamBool;
        using CodeGen::kParamFloat;
        using CodeGen::kParamInt;
        // Two images whose channel counts are independent, for the kernels that handle a mismatch
        // themselves by filling, remapping or trimming channels.
        FormatSet const anyAny{AnyChannels(), AnyChannels()};
        RegisterKernel(krpMattedMergeKernelUnsafe_rpp, MakeDefinition("krpMattedMergeKernelUnsafe", MattedMergeBand),
                       {{AnyChannels(), SameChannelsAs(0), Channels(1), AnyChannels()}});
        RegisterKernel(krpWeightedAverageKernel_rpp, MakeDefinition("krpWeightedAverageKernel", WeightedAverageBand),
                       {{AnyChannels(), SameChannelsAs(0), Channels(1), Channels(1), SameChannelsAs(0)}});
        RegisterKernel(krpMaskedMergeKernelUnsafe_rpp,
                       MakeDefinition("krpMaskedMergeKernelUnsafe", MaskedMergeBand,
                                      {InputParam("krpMaskedMergeKernelUnsafe", "level", kParamFloat)}),
                       {{AnyChannels(), SameChannelsAs(0), Channels(1), SameChannelsAs(0)}});
        RegisterKernel(blendKernel_rpp,
                       MakeDefinition("blendKernel", BlendBand,
                                      {InputParam("blendKernel", "t", kParamFloat),
                                       InputParam("blendKernel", "clampFactor", kParamBool)}),
                       SameChannels(3));
        RegisterKernel(krpCopyClampedEdgeKernel_rpp, MakeDefinition("krpCopyClampedEdgeKernel", CopyClampedEdgeBand),
                       SameChannels(2));
        RegisterKernel(krpCopyBlackOutsideKernel_rpp,
                       MakeDefinition("krpCopyBlackOutsideKernel", CopyBlackOutsideBand), {anyAny});
        RegisterKernel(krpCopyRerangedKernel_rpp, MakeDefinition("krpCopyRerangedKernel", CopyBand), SameChannels(2));
        RegisterKernel(krpCopyKernel_rpp, MakeDefinition("krpCopyKernel", CopyBand), SameChannels(2));
        // The count of 4 makes the parameter the Int4 that SwizzleBand reads as one value.
        RegisterKernel(krpSwizzleCopyKernel_rpp,
                       MakeDefinition("krpSwizzleCopyKernel", SwizzleBand,
                                      {InputParam("krpSwizzleCopyKernel", "swizzle", kParamInt, 4)}),
                       {anyAny});
        RegisterKernel(krpAssembleCopyKernel_rpp,
                       MakeDefinition("krpAssembleCopyKernel", AssembleBand,
                                      {InputParam("krpAssembleCopyKernel", "alphaFromSecond", kParamBool)}),
                       SameChannels(3));
        RegisterKernel(krpCopyChannelRangeKernel_rpp,
                       MakeDefinition("krpCopyChannelRangeKernel", CopyChannelRangeBand,
                                      {InputParam("krpCopyChannelRangeKernel", "first", kParamInt),
                                       InputParam("krpCopyChannelRangeKernel", "last", kParamInt)}),
                       {anyAny});
        RegisterKernel(krpCopyChannelKernel_rpp,
                       MakeDefinition("krpCopyChannelKernel", CopyChannelBand,
                                      {InputParam("krpCopyChannelKernel", "from", kParamInt),
                                       InputParam("krpCopyChannelKernel", "to", kParamInt)}),
                       {anyAny});
        // Both parameters are four ints, so swapping these entries would still compile and match
        // in type while ShuffleBand read them the wrong way round.
        RegisterKernel(krpShuffleCopyKernel_rpp,
                       MakeDefinition("krpShuffleCopyKernel", ShuffleBand,
                                      {InputParam("krpShuffleCopyKernel", "sources", kParamInt, 4),
                                       InputParam("krpShuffleCopyKernel", "channels", kParamInt, 4)}),
                       {{AnyChannels(), AnyChannels(), AnyChannels()}});
        RegisterKernel(krpMaskedCopyKernelUnsafe_rpp,
                       MakeDefinition("krpMaskedCopyKernelUnsafe", MaskedCopyBand,
                                      {InputParam("krpMaskedCopyKernelUnsafe", "keepSelected", kParamBool),
                                       InputParam("krpMaskedCopyKernelUnsafe", "level", kParamFloat),
                                       InputParam("krpMaskedCopyKernelUnsafe", "fill", kParamFloat)}),
                       {{AnyChannels(), Channels(1), SameChannelsAs(0)}});
        RegisterKernel(krpCopyROIWithMaskKernel_rpp, MakeDefinition("krpCopyROIWithMaskKernel", CopyROIWithMaskBand),
                       {{AnyChannels(), Channels(1), SameChannelsAs(0)}});
    }
};

// Constructing this object during static initialisation performs the registration; it holds no
// data and is not used by name elsewhere in the file.
Registrar const registrar;

} // namespace
} // namespace KRP::Common::Detail
