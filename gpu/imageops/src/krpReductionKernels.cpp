// Kernels of the reductions: row bodies, definitions for the framework and their registration.

#include "krpReductionKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KRP::Kernels {

// Folds samples into per-channel value, weight and pixel totals, then turns those totals into four
// floats. ReductionBand cuts its band to the image and calls ReduceRow for its rows, which uses
// the contiguous-row loops or the per-sample Accumulate path. ReductionFinish merges the band
// records through CombinePartials and hands the total to FinishReduction. A record must start
// zeroed, because weight 0 is what marks an extreme that has not met a sample yet. The Registrar
// object at the end ties the band and finish functions to the programs during static
// initialisation.
ProgramSource const krpSumKernel_rpp{ProgramSource::HashOfName("krpSumKernel")};
ProgramSource const krpMaxValueKernel_rpp{ProgramSource::HashOfName("krpMaxValueKernel")};
ProgramSource const krpMinValueKernel_rpp{ProgramSource::HashOfName("krpMinValueKernel")};
ProgramSource const krpMeanKernel_rpp{ProgramSource::HashOfName("krpMeanKernel")};
ProgramSource const krpVarianceKernel_rpp{ProgramSource::HashOfName("krpVarianceKernel")};
ProgramSource const krpAbsoluteDeviationKernel_rpp{ProgramSource::HashOfName("krpAbsoluteDeviationKernel")};
ProgramSource const krpMaskedMeanKernel_rpp{ProgramSource::HashOfName("krpMaskedMeanKernel")};
ProgramSource const krpMaskedVarianceKernel_rpp{ProgramSource::HashOfName("krpMaskedVarianceKernel")};

} // namespace KRP::Kernels

namespace KRP::Common::Detail {

namespace {

bool IsMasked(Reduction kind)
{
    return kind == Reduction::MaskedMean || kind == Reduction::MaskedVariance;
}

// The extremes merge by comparison where the other kinds add, so the row and combine steps branch
// on this.
bool IsExtreme(Reduction kind)
{
    return kind == Reduction::MaxValue || kind == Reduction::MinValue;
}

// The contribution of one sample v of weight w (w > 0) to value and weight.
inline void Accumulate(Reduction kind, double& value, double& weight, float v, double w, float centre)
{
    switch (kind) {
    case Reduction::Sum:
    case Reduction::Mean:
        value += v;
        weight += 1.0;
        break;
    case Reduction::MaxValue:
    case Reduction::MinValue:
        // The self-comparison is false for NaN alone. Such a sample neither replaces the extreme
        // nor raises the weight, so an all-NaN channel ends with weight 0.
        if (v == v) {
            bool const better = kind == Reduction::MaxValue ? v > value : v < value;
            // At weight 0 the value is just the initial zero, so the first sample must replace it
            // unconditionally. For a maximum of -3 and -5, -3 is stored first and -5 then loses;
            // by comparison alone the 0 would have survived.
            if (weight == 0.0 || better) {
                value = v;
            }
            weight += 1.0;
        }
        break;
    case Reduction::Variance: {
        // Widening before the subtraction keeps the difference, and then its square, in double
        // precision.
        double const d = static_cast<double>(v) - centre;
        value += d * d;
        weight += 1.0;
        break;
    }
    case Reduction::AbsoluteDeviation:
        value += std::fabs(static_cast<double>(v) - centre);
        weight += 1.0;
        break;
    case Reduction::MaskedMean:
        value += w * v;
        weight += w;
        break;
    case Reduction::MaskedVariance: {
        double const d = static_cast<double>(v) - centre;
        // The weight multiplies the squared distance and is also summed, so the final division
        // yields a weighted average. Samples 2 and 4 with weights 1 and 3 about 3.5 give 2.25 +
        // 0.75 = 3, and 3 / 4 = 0.75.
        value += w * d * d;
        weight += w;
        break;
    }
    }
}

// The weight of channel c at (x, y): the mask's channel c, or its channel 0 when it has fewer channels.
float MaskWeight(KernelImage const* mask, int x, int y, int c)
{
    // The bounds are tested before the mask is read, so a mask smaller than the image is allowed.
    if (!mask || !mask->origin || !mask->bounds.contains(x, y)) {
        return 0.0f;
    }
    float const m = mask->at(x, y, c < mask->channels ? c : 0);
    // A NaN fails the comparison and becomes 0 along with the negatives.
    return m > 0.0f ? m : 0.0f;
}

} // namespace

namespace {

// The fast row of the unmasked sums: one channel's contiguous row at a time, summed locally in double.
void SumsFast(Reduction kind, float const* p, int n, double centre, double& value, double& weight)
{
    // The row is summed from 0 and added to the running value once, while Accumulate adds sample
    // by sample. The different order of additions can change the last bits of the result.
    double acc = 0.0;
    // Choosing the formula outside the loops leaves each loop body free of branches on the kind.
    if (kind == Reduction::Variance) {
        for (int i = 0; i < n; ++i) {
            double const d = static_cast<double>(p[i]) - centre;
            acc += d * d;
        }
    } else if (kind == Reduction::AbsoluteDeviation) {
        for (int i = 0; i < n; ++i) {
            acc += std::fabs(static_cast<double>(p[i]) - centre);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            acc += p[i];
        }
    }
    value += acc;
    // NaN samples are counted here too; they have already made the sum NaN.
    weight += n;
}

// The fast row of an extreme: the extreme of the row's non-NaN samples (NaN, the empty value, never wins),
// merged into the running one as the reference merges each sample.
void ExtremeFast(Reduction kind, float const* p, int n, double& value, double& weight)
{
    bool const maximum = kind == Reduction::MaxValue;
    // Starting from NaN needs no separate first-sample case: m != m lets the first sample in, and
    // a later NaN fails both tests. For a maximum over NaN, 2, NaN, 5, m goes NaN, 2, 2, 5 and
    // count ends at 2.
    float m = std::numeric_limits<float>::quiet_NaN();
    int count = 0;
    for (int i = 0; i < n; ++i) {
        float const v = p[i];
        bool const better = maximum ? v > m : v < m;
        m = (better || m != m) ? v : m;
        count += v == v ? 1 : 0;
    }
    // A row of nothing but NaN leaves the record untouched, which keeps m, still NaN here, out of
    // the running value.
    if (count == 0) {
        return;
    }
    bool const better = maximum ? m > value : m < value;
    if (weight == 0.0 || better) {
        value = m;
    }
    weight += count;
}

// The fast row of a masked statistic over the columns where the mask has the row: pixels of weight 0 (mask
// at or below 0, or NaN) add nothing.
void MaskedFast(Reduction kind, float const* p, float const* m, int n, double centre, double& value, double& weight)
{
    bool const variance = kind == Reduction::MaskedVariance;
    for (int i = 0; i < n; ++i) {
        double const w = m[i] > 0.0f ? m[i] : 0.0f;
        // Multiplying by a zero weight would not be enough, since 0 times NaN is NaN; the sample
        // has to be skipped.
        if (w > 0.0) {
            if (variance) {
                double const d = static_cast<double>(p[i]) - centre;
                value += w * d * d;
            } else {
                value += w * p[i];
            }
            weight += w;
        }
    }
}

} // namespace

void ReduceRow(Reduction kind, KernelImage const& image, KernelImage const* mask, float const centre[4], int channels,
               int y, int x0, int x1, ReductionPartial& partial, KernelPath path)
{
    // This comes before the pixel count, where a negative width cast to unsigned would become a
    // huge number.
    if (x1 <= x0) {
        return;
    }
    // The centre and the record's arrays have four slots, so further channels are not reduced.
    channels = std::min(channels, 4);
    // Pixels are counted whatever their mask weight and even if they hold NaN. For the extremes,
    // FinishReduction uses this count to tell an empty region from one whose samples are all NaN.
    partial.samples += static_cast<std::uint64_t>(x1 - x0);
    bool const masked = IsMasked(kind);
    // A masked kind needs contiguous rows in both images. With a null mask it drops to the loop
    // below, where MaskWeight returns 0 and nothing is accumulated.
    if (path == KernelPath::Fast && image.rowsContiguous() && (!masked || (mask && mask->rowsContiguous()))) {
        if (!masked) {
            for (int c = 0; c < channels; ++c) {
                float const* const p = image.row(x0, y, c);
                if (IsExtreme(kind)) {
                    ExtremeFast(kind, p, x1 - x0, partial.value[c], partial.weight[c]);
                } else {
                    SumsFast(kind, p, x1 - x0, centre[c], partial.value[c], partial.weight[c]);
                }
            }
            return;
        }
        // Only the columns the mask holds weigh anything.
        bool const rowInMask = mask->origin && y >= mask->bounds.y && y < mask->bounds.t;
        // Clamping limits the mask's columns to the row: for x0 = 0, x1 = 10 and a mask over
        // columns 3 to 7, a is 3 and b is 7. A row above or below the mask sets both to x1, so the
        // loop does not run.
        int const a = rowInMask ? std::clamp(mask->bounds.x, x0, x1) : x1;
        // The lower limit is a, not x0, so b is never less than a. A mask lying wholly left of the
        // row gives a = b = x0, an empty span.
        int const b = rowInMask ? std::clamp(mask->bounds.r, a, x1) : x1;
        for (int c = 0; c < channels && b > a; ++c) {
            float const* const m = mask->row(a, y, c < mask->channels ? c : 0);
            MaskedFast(kind, image.row(a, y, c), m, b - a, centre[c], partial.value[c], partial.weight[c]);
        }
        return;
    }
    // The reference path reads samples one at a time and so does not need contiguous rows.
    // Unmasked kinds use weight 1, which passes the same test as a positive mask weight.
    for (int x = x0; x < x1; ++x) {
        for (int c = 0; c < channels; ++c) {
            float const w = masked ? MaskWeight(mask, x, y, c) : 1.0f;
            if (w > 0.0f) {
                Accumulate(kind, partial.value[c], partial.weight[c], image.at(x, y, c), w, centre[c]);
            }
        }
    }
}

void CombinePartials(Reduction kind, ReductionPartial& total, ReductionPartial const& part)
{
    total.samples += part.samples;
    // All four slots are merged without knowing the channel count; slots no row has touched hold
    // zeros and change nothing.
    for (int c = 0; c < 4; ++c) {
        if (IsExtreme(kind)) {
            // A part of weight 0 holds no real extreme. Letting its 0 compete would beat a true
            // maximum of -3.
            if (part.weight[c] > 0.0) {
                bool const better =
                    kind == Reduction::MaxValue ? part.value[c] > total.value[c] : part.value[c] < total.value[c];
                // The first part with samples is taken as it is, for the same reason as the first
                // sample of a row.
                if (total.weight[c] == 0.0 || better) {
                    total.value[c] = part.value[c];
                }
            }
        } else {
            total.value[c] += part.value[c];
        }
        total.weight[c] += part.weight[c];
    }
}

std::array<float, 4> FinishReduction(Reduction kind, ReductionPartial const& total, int channels)
{
    // Channels past the count, and statistics without any weight, keep these zeros.
    std::array<float, 4> out{0.0f, 0.0f, 0.0f, 0.0f};
    channels = std::min(channels, 4);
    for (int c = 0; c < channels; ++c) {
        switch (kind) {
        case Reduction::Sum:
            out[static_cast<std::size_t>(c)] = static_cast<float>(total.value[c]);
            break;
        case Reduction::MaxValue:
        case Reduction::MinValue:
            // No pixels leaves 0, whereas pixels without one non-NaN sample give NaN.
            if (total.samples > 0) {
                out[static_cast<std::size_t>(c)] = total.weight[c] > 0.0 ? static_cast<float>(total.value[c])
                                                                          : std::numeric_limits<float>::quiet_NaN();
            }
            break;
        default:
            // The means, variances and the deviation all divide by the summed weight, so a
            // variance is over the full count n and not n - 1. The test keeps an empty region from
            // becoming 0 / 0, which is NaN.
            if (total.weight[c] > 0.0) {
                out[static_cast<std::size_t>(c)] = static_cast<float>(total.value[c] / total.weight[c]);
            }
            break;
        }
    }
    return out;
}

namespace {

using Kernel::Launch;

// Bound images: (image) or, masked, (mask, image). Parameters: the mean (when the kind has one), then the
// output.
template <Reduction Kind>
constexpr bool kHasCentre = Kind == Reduction::Variance || Kind == Reduction::AbsoluteDeviation ||
                            Kind == Reduction::MaskedVariance;

// Works on one band and writes to that band's record alone, which is why the totals need no
// locking.
template <Reduction Kind>
void ReductionBand(Launch const& launch, Box const& band, void* partial)
{
    bool constexpr masked = Kind == Reduction::MaskedMean || Kind == Reduction::MaskedVariance;
    // A masked launch binds the mask at index 0, which moves the image to index 1.
    KernelImage const image = ViewOf(launch, masked ? 1 : 0);
    KernelImage const mask = masked ? ViewOf(launch, 0) : KernelImage{};
    // The mask is left out of the cut: pixels it does not cover weigh 0 but still count as
    // visited.
    Box const cut = CutToImages(band, {&image});
    int const channels = CutChannels(launch.channels(), {&image});
    float centre[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Parameter 0 is the mean just for these kinds; for the others it is the output, so it must
    // not be read here.
    if constexpr (kHasCentre<Kind>) {
        Float4 const& m = launch.param<Float4>(0);
        std::copy(m.begin(), m.end(), centre);
    }
    auto& p = *static_cast<ReductionPartial*>(partial);
    for (int y = cut.y; y < cut.t; ++y) {
        ReduceRow(Kind, image, masked ? &mask : nullptr, centre, channels, y, cut.x, cut.r, p, KernelPath::Fast);
    }
}

// Merges the records in index order, so the same split into bands adds in the same order. With
// count 0 the total stays zero and so does the result.
template <Reduction Kind>
void ReductionFinish(Launch& launch, void const* const* partials, std::size_t count)
{
    ReductionPartial total{};
    for (std::size_t i = 0; i < count; ++i) {
        CombinePartials(Kind, total, *static_cast<ReductionPartial const*>(partials[i]));
    }
    bool constexpr masked = Kind == Reduction::MaskedMean || Kind == Reduction::MaskedVariance;
    // The limit comes from the image, not from the mask, which may have fewer channels.
    int const channels = std::min(launch.channels(), launch.image(masked ? 1 : 0).channels);
    launch.setOutput<Float4>(kHasCentre<Kind> ? 1 : 0, FinishReduction(Kind, total, channels));
}

// The order of the parameters pushed here sets the indices used elsewhere: the mean at 0 and the
// result at 1, or the result at 0 when there is no mean. ReductionBand and ReductionFinish must
// change together with it.
template <Reduction Kind>
void Register(Compute::ProgramSource const& program, char const* name, std::vector<FormatSet> const& formats)
{
    std::vector<JIT::ParamDecl> params;
    if constexpr (kHasCentre<Kind>) {
        params.push_back(InputParam(name, "mean", CodeGen::kParamFloat, 4));
    }
    params.push_back(OutputParam(name, "result", CodeGen::kParamFloat, 4));
    JIT::KernelDefinition definition = MakeDefinition(name, ReductionBand<Kind>, params, -1);
    // The size must be that of the type to which the band and finish functions cast their untyped
    // pointers.
    definition.partialBytes = sizeof(ReductionPartial);
    definition.finish = ReductionFinish<Kind>;
    RegisterKernel(program, definition, formats);
}

struct Registrar {
    Registrar()
    {
        using namespace KRP::Kernels;
        std::vector<FormatSet> const one = SameChannels(1);
        std::vector<FormatSet> const maskAndImage = SameChannels(2);
        Register<Reduction::Sum>(krpSumKernel_rpp, "krpSumKernel", one);
        Register<Reduction::MaxValue>(krpMaxValueKernel_rpp, "krpMaxValueKernel", one);
        Register<Reduction::MinValue>(krpMinValueKernel_rpp, "krpMinValueKernel", one);
        Register<Reduction::Mean>(krpMeanKernel_rpp, "krpMeanKernel", one);
        Register<Reduction::Variance>(krpVarianceKernel_rpp, "krpVarianceKernel", one);
        Register<Reduction::AbsoluteDeviation>(krpAbsoluteDeviationKernel_rpp, "krpAbsoluteDeviationKernel", one);
        Register<Reduction::MaskedMean>(krpMaskedMeanKernel_rpp, "krpMaskedMeanKernel", maskAndImage);
        Register<Reduction::MaskedVariance>(krpMaskedVarianceKernel_rpp, "krpMaskedVarianceKernel", maskAndImage);
    }
};

// Constructing this object performs the registration. The program constants it passes are defined
// earlier in the same source, so they are initialised before it.
Registrar const registrar;

} // namespace
} // namespace KRP::Common::Detail
