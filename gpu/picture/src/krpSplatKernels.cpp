// The splat kernels: scatter into fixed-point accumulators, gather into weights and values.

#include "krpSplatKernels.h"

#include "krpExponentials.h"
#include "krpKernelRegistry.h"
#include "krpRoundHalfAway.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace KRP::Kernels {
using KRP::Compute::ProgramSource;
ProgramSource const krpSimpleSplatPass1_rpp(ProgramSource::HashOfName("krpSimpleSplatPass1"));
ProgramSource const krpSimpleSplatPass2_rpp(ProgramSource::HashOfName("krpSimpleSplatPass2"));
ProgramSource const krpPrioritySplatPass1_rpp(ProgramSource::HashOfName("krpPrioritySplatPass1"));
ProgramSource const krpPrioritySplatPass2_rpp(ProgramSource::HashOfName("krpPrioritySplatPass2"));
ProgramSource const krpSlitSplatPass1_rpp(ProgramSource::HashOfName("krpSlitSplatPass1"));
ProgramSource const krpSlitSplatGenericPass1_rpp(ProgramSource::HashOfName("krpSlitSplatGenericPass1"));
ProgramSource const krpSlitSplatPass2_rpp(ProgramSource::HashOfName("krpSlitSplatPass2"));
ProgramSource const krpDetectValidVectors_rpp(ProgramSource::HashOfName("krpDetectValidVectors"));
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

namespace {

using KRP::Kernel::ImageView;
using KRP::Kernel::Launch;
using Box = Zelkor::Math::Rect<int>;

constexpr int kMaxFootprintRadius = 8;
constexpr int kMaxFootprintSide = 2 * kMaxFootprintRadius + 1;
constexpr float kMaxSplatValue = 2048.0f;
constexpr float kSentinelLimit = 9999.0f;
constexpr int kMaxChannels = 4;
// Slits longer than this many pixels are cut to it.
constexpr float kMaxSlitLength = 512.0f;
constexpr int kMaxSlitPoints = 1 + 2 * 512;
// How much faster than the field where it lands a sample must be to take precedence, in pixels.
constexpr float kPriorityMargin = 0.5f;

void AtomicAdd(ImageView const& accumulator, int x, int y, int c, std::uint32_t amount)
{
    std::atomic_ref<std::uint32_t>(*accumulator.at<std::uint32_t>(x, y, c))
        .fetch_add(amount, std::memory_order_relaxed);
}

// The accumulators one sample adds to.
struct Target {
    ImageView const* values;
    ImageView const* weights;
};

// The deposits of one band into the target accumulators. Footprints of neighbouring samples overlap, so the
// fixed-point amounts are first summed in a table of recently reached pixels (the low bits of x and y pick a
// pixel's slot) and reach the accumulators, atomically, when the slot goes to another pixel or the band ends:
// one atomic addition carries several deposits. The table spans the band's width, so the footprints of
// successive rows of samples meet in the same slots and a pixel mostly reaches the accumulators once per
// band. The accumulators hold sums modulo 2^32, which the order and grouping of the additions do not change.
class DepositBuffer {
public:
    DepositBuffer(Target const& target, int channels, int bandWidth)
        : _target(target), _channels(channels), _columns(TableColumns(bandWidth)), _slots(_columns * kRows)
    {
    }
    DepositBuffer(DepositBuffer const&) = delete;
    DepositBuffer& operator=(DepositBuffer const&) = delete;
    ~DepositBuffer()
    {
        for (Slot& slot : _slots) {
            release(slot);
        }
    }

    // Adds weight w (0 to 1) of a sample with the given values (at most kMaxSplatValue in magnitude) to
    // accumulator pixel (ox, oy), when the accumulators hold it.
    void deposit(int ox, int oy, float w, float const* values)
    {
        auto const wq = static_cast<std::uint32_t>(RoundHalfAway(w * kSplatWeightScale));
        if (wq == 0 || !_target.weights->contains(ox, oy) || !_target.values->contains(ox, oy)) {
            return;
        }
        Slot& slot = _slots[(ox & (_columns - 1)) + (oy & (kRows - 1)) * _columns];
        if (slot.x != ox || slot.y != oy) {
            release(slot);
            slot.x = ox;
            slot.y = oy;
        }
        slot.weight += wq;
        for (int c = 0; c < _channels; ++c) {
            double const scaled = values[c] * static_cast<double>(wq) * (kSplatValueScale / kSplatWeightScale);
            slot.values[c] += static_cast<std::uint32_t>(static_cast<std::int32_t>(RoundHalfAway(scaled)));
        }
    }

private:
    static constexpr int kRows = 8;
    static constexpr int kMaxColumns = 4096;
    static constexpr int kUnused = std::numeric_limits<int>::min(); // no accumulator pixel has this x

    struct Slot {
        int x = kUnused;
        int y = 0;
        std::uint32_t weight = 0;
        std::uint32_t values[kMaxChannels] = {};
    };

    // Adds a slot's sums to the accumulators (a zero sum adds nothing) and empties it.
    void release(Slot& slot)
    {
        if (slot.x == kUnused) {
            return;
        }
        if (slot.weight != 0) {
            AtomicAdd(*_target.weights, slot.x, slot.y, 0, slot.weight);
        }
        for (int c = 0; c < _channels; ++c) {
            if (slot.values[c] != 0) {
                AtomicAdd(*_target.values, slot.x, slot.y, c, slot.values[c]);
            }
        }
        slot = Slot{};
    }

    // A power of two at least as wide as the band with a footprint either side, up to kMaxColumns.
    static int TableColumns(int bandWidth)
    {
        auto const wanted = static_cast<unsigned>(std::clamp(bandWidth + kMaxFootprintSide, 1, kMaxColumns));
        return static_cast<int>(std::bit_ceil(wanted));
    }

    Target const& _target;
    int const _channels;
    int const _columns;
    std::vector<Slot> _slots;
};

int Nearest(float position)
{
    return static_cast<int>(std::floor(position + 0.5f));
}

// Adds one sample landing at (qx, qy) with the given values to the target accumulators. The footprint's
// exponents are gathered first and go through the vectorised exponential at once; the taps below
// kSplatNegligibleExponent (beyond about 3.5 sigma) come out weighing nothing in fixed point and deposit nothing.
void Scatter(DepositBuffer& target, float qx, float qy, float const* values, float sigma)
{
    if (!(sigma > 0.0f)) {
        target.deposit(Nearest(qx), Nearest(qy), 1.0f, values);
        return;
    }
    int const radius = std::min(kMaxFootprintRadius, static_cast<int>(std::ceil(2.0f * sigma)));
    int const side = 2 * radius + 1;
    int const left = Nearest(qx) - radius;
    int const top = Nearest(qy) - radius;
    float const inverse = 1.0f / (sigma * sigma);
    float weights[kMaxFootprintSide * kMaxFootprintSide];
    float* tap = weights;
    for (int oy = top; oy < top + side; ++oy) {
        float const dy = static_cast<float>(oy) - qy;
        float const dy2 = dy * dy;
        for (int ox = left; ox < left + side; ++ox) {
            float const dx = static_cast<float>(ox) - qx;
            *tap++ = -(dx * dx + dy2) * inverse;
        }
    }
    KRP::Common::Detail::Exponentials(weights, side * side);
    tap = weights;
    for (int oy = top; oy < top + side; ++oy) {
        for (int ox = left; ox < left + side; ++ox) {
            target.deposit(ox, oy, *tap++, values);
        }
    }
}

// Adds one sample along the segment from (x0, y0) to (x1, y1): points at most half a pixel apart, each
// deposited on its nearest pixel, a pixel once per sample. Each pixel gets weight w, or w divided by the
// number of pixels reached when normalised.
void ScatterAlong(DepositBuffer& target, float x0, float y0, float x1, float y1, float w, bool normalised,
                  float const* values)
{
    float const length = std::hypot(x1 - x0, y1 - y0);
    int const points = 1 + static_cast<int>(std::ceil(2.0f * std::min(length, kMaxSlitLength)));
    int pixels[2 * kMaxSlitPoints];
    int reached = 0;
    for (int k = 0; k < points && reached < kMaxSlitPoints; ++k) {
        float const f = points > 1 ? static_cast<float>(k) / static_cast<float>(points - 1) : 0.0f;
        int const ox = Nearest(x0 + f * (x1 - x0));
        int const oy = Nearest(y0 + f * (y1 - y0));
        if (reached > 0 && pixels[2 * reached - 2] == ox && pixels[2 * reached - 1] == oy) {
            continue;
        }
        pixels[2 * reached] = ox;
        pixels[2 * reached + 1] = oy;
        ++reached;
    }
    float const each = normalised ? w / static_cast<float>(reached) : w;
    for (int k = 0; k < reached; ++k) {
        target.deposit(pixels[2 * k], pixels[2 * k + 1], each, values);
    }
}

// A sample of the first pass: its landing position and values, or false when it adds nothing.
struct Sample {
    float qx, qy;
    float u, v;
    float values[kMaxChannels];
};

bool ReadSample(ImageView const& vectors, ImageView const& values, ImageView const& mask, int x, int y, int channels,
                float t, Sample& s)
{
    if (!values.contains(x, y) || !mask.contains(x, y)) {
        return false;
    }
    float const m = *mask.at<float>(x, y, 0);
    s.u = *vectors.at<float>(x, y, 0);
    s.v = *vectors.at<float>(x, y, 1);
    if (!(m > 0.0f) || !std::isfinite(s.u) || !std::isfinite(s.v)) {
        return false;
    }
    for (int c = 0; c < channels; ++c) {
        float const value = *values.at<float>(x, y, c);
        if (!std::isfinite(value)) {
            return false;
        }
        s.values[c] = std::clamp(value, -kMaxSplatValue, kMaxSplatValue);
    }
    s.qx = static_cast<float>(x) + t * s.u;
    s.qy = static_cast<float>(y) + t * s.v;
    return std::isfinite(s.qx) && std::isfinite(s.qy) && std::fabs(s.qx) < 1e9f && std::fabs(s.qy) < 1e9f;
}

int SplatChannels(Launch const& launch, ImageView const& values, ImageView const& accumulator)
{
    return std::clamp(std::min(values.channels, accumulator.channels), 0, kMaxChannels);
}

// Bound: vectors, values, mask, value accumulator, weight accumulator. Params: t, first-pass flag, sigma.
void SimplePass1Band(Launch const& launch, Box const& band, void*)
{
    ImageView const& vectors = launch.image(0);
    ImageView const& values = launch.image(1);
    ImageView const& mask = launch.image(2);
    Target const target{&launch.image(3), &launch.image(4)};
    float const t = launch.param<float>(0);
    float const sigma = launch.param<float>(2);
    int const channels = SplatChannels(launch, values, *target.values);
    if (vectors.channels < 2) {
        return;
    }
    DepositBuffer buffer(target, channels, band.width());
    Sample s{};
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x)
            if (ReadSample(vectors, values, mask, x, y, channels, t, s)) {
                Scatter(buffer, s.qx, s.qy, s.values, sigma);
            }
}

// A slit sample: the sample at (x, y) spread from p + a0 v to p + a1 v, weighted by its mask value (softMask) or
// by 1 where the mask is set.
void SlitSample(ImageView const& vectors, ImageView const& values, ImageView const& mask, DepositBuffer& target,
                int x, int y, int channels, float a0, float a1, bool softMask, bool normalised)
{
    Sample s{};
    if (!std::isfinite(a0) || !std::isfinite(a1) || !ReadSample(vectors, values, mask, x, y, channels, 0.0f, s)) {
        return;
    }
    float const m = *mask.at<float>(x, y, 0);
    float const w = softMask ? std::min(m, 1.0f) : 1.0f;
    float const px = static_cast<float>(x);
    float const py = static_cast<float>(y);
    ScatterAlong(target, px + a0 * s.u, py + a0 * s.v, px + a1 * s.u, py + a1 * s.v, w, normalised, s.values);
}

// Bound: vectors, values, mask, value accumulator, weight accumulator. Params: normalised (flagB), soft mask
// (flagA), a, b.
void SlitPass1Band(Launch const& launch, Box const& band, void*)
{
    ImageView const& vectors = launch.image(0);
    Target const target{&launch.image(3), &launch.image(4)};
    bool const normalised = launch.param<bool>(0);
    bool const softMask = launch.param<bool>(1);
    float const a = launch.param<float>(2);
    float const b = launch.param<float>(3);
    int const channels = SplatChannels(launch, launch.image(1), *target.values);
    if (vectors.channels < 2) {
        return;
    }
    DepositBuffer buffer(target, channels, band.width());
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x)
            SlitSample(vectors, launch.image(1), launch.image(2), buffer, x, y, channels, a, b, softMask, normalised);
}

// Bound: vectors, values, mask, extraA, extraB, value accumulator, weight accumulator. Params: soft mask
// (flagA), normalised (flagB), a, b; the slit of a sample runs from a x extraA to b x extraB of its vector.
void SlitGenericPass1Band(Launch const& launch, Box const& band, void*)
{
    ImageView const& vectors = launch.image(0);
    ImageView const& extraA = launch.image(3);
    ImageView const& extraB = launch.image(4);
    Target const target{&launch.image(5), &launch.image(6)};
    bool const softMask = launch.param<bool>(0);
    bool const normalised = launch.param<bool>(1);
    float const a = launch.param<float>(2);
    float const b = launch.param<float>(3);
    int const channels = SplatChannels(launch, launch.image(1), *target.values);
    if (vectors.channels < 2) {
        return;
    }
    DepositBuffer buffer(target, channels, band.width());
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            if (!extraA.contains(x, y) || !extraB.contains(x, y)) {
                continue;
            }
            SlitSample(vectors, launch.image(1), launch.image(2), buffer, x, y, channels,
                       a * *extraA.at<float>(x, y, 0), b * *extraB.at<float>(x, y, 0), softMask, normalised);
        }
}

// Bound: vectors, values, mask, value accumulators A and B, weight accumulators A and B.
void PriorityPass1Band(Launch const& launch, Box const& band, void*)
{
    ImageView const& vectors = launch.image(0);
    ImageView const& values = launch.image(1);
    ImageView const& mask = launch.image(2);
    Target const front{&launch.image(3), &launch.image(5)};
    Target const back{&launch.image(4), &launch.image(6)};
    float const t = launch.param<float>(0);
    float const sigma = launch.param<float>(2);
    int const channels = std::min(SplatChannels(launch, values, *front.values), back.values->channels);
    if (vectors.channels < 2) {
        return;
    }
    DepositBuffer frontBuffer(front, channels, band.width());
    DepositBuffer backBuffer(back, channels, band.width());
    Sample s{};
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            if (!ReadSample(vectors, values, mask, x, y, channels, t, s)) {
                continue;
            }
            int const lx = static_cast<int>(std::floor(s.qx + 0.5f));
            int const ly = static_cast<int>(std::floor(s.qy + 0.5f));
            float there = 0.0f;
            if (vectors.contains(lx, ly)) {
                there = std::hypot(*vectors.at<float>(lx, ly, 0), *vectors.at<float>(lx, ly, 1));
            }
            bool const inFront = std::hypot(s.u, s.v) > there + kPriorityMargin;
            Scatter(inFront ? frontBuffer : backBuffer, s.qx, s.qy, s.values, sigma);
        }
}

// The weight (in weight units) and mean values of one accumulator pixel; false when nothing landed there.
bool Gather(ImageView const& values, ImageView const& weights, int x, int y, int channels, float* mean, float& weight)
{
    if (!weights.contains(x, y) || !values.contains(x, y)) {
        return false;
    }
    std::uint32_t const w = *weights.at<std::uint32_t>(x, y, 0);
    if (w == 0) {
        return false;
    }
    weight = static_cast<float>(w / kSplatWeightScale);
    for (int c = 0; c < channels; ++c) {
        auto const sum = static_cast<std::int32_t>(*values.at<std::uint32_t>(x, y, c));
        mean[c] = static_cast<float>(sum * kSplatWeightScale / (kSplatValueScale * static_cast<double>(w)));
    }
    return true;
}

void WriteValues(ImageView const& output, int x, int y, int channels, float const* mean, float scale, bool reached,
                 float emptyValue)
{
    for (int c = 0; c < channels; ++c) {
        *output.at<float>(x, y, c) = reached ? scale * mean[c] : emptyValue;
    }
}

// Bound: value accumulator, weight accumulator, weight output, value output. Params: t, flag, empty value.
void SimplePass2Band(Launch const& launch, Box const& band, void*)
{
    ImageView const& values = launch.image(0);
    ImageView const& weights = launch.image(1);
    ImageView const& weightOutput = launch.image(2);
    ImageView const& output = launch.image(3);
    float const t = launch.param<float>(0);
    float const scale = launch.param<bool>(1) ? -t : 1.0f - t;
    float const emptyValue = launch.param<float>(2);
    int const channels = std::clamp(std::min({launch.channels(), output.channels, kMaxChannels}), 0, kMaxChannels);
    float mean[kMaxChannels] = {};
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            float weight = 0.0f;
            bool const reached = Gather(values, weights, x, y, std::min(channels, values.channels), mean, weight);
            if (weightOutput.contains(x, y)) {
                *weightOutput.at<float>(x, y, 0) = reached ? weight : 0.0f;
            }
            WriteValues(output, x, y, channels, mean, scale, reached, emptyValue);
        }
}

// Bound: value accumulators A and B, weight accumulators A and B, output. Params: t, flag, empty value.
void PriorityPass2Band(Launch const& launch, Box const& band, void*)
{
    ImageView const& output = launch.image(4);
    float const t = launch.param<float>(0);
    float const scale = launch.param<bool>(1) ? -t : 1.0f;
    float const emptyValue = launch.param<float>(2);
    int const channels = std::clamp(std::min({launch.channels(), output.channels, launch.image(0).channels,
                                              launch.image(1).channels}),
                                    0, kMaxChannels);
    float mean[kMaxChannels] = {};
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            float weight = 0.0f;
            bool const reached = Gather(launch.image(0), launch.image(2), x, y, channels, mean, weight) ||
                                 Gather(launch.image(1), launch.image(3), x, y, channels, mean, weight);
            WriteValues(output, x, y, channels, mean, scale, reached, emptyValue);
        }
}

// Bound: value accumulator, weight accumulator, weight output, value output. Param: the empty value.
void SlitPass2Band(Launch const& launch, Box const& band, void*)
{
    ImageView const& values = launch.image(0);
    ImageView const& weights = launch.image(1);
    ImageView const& weightOutput = launch.image(2);
    ImageView const& output = launch.image(3);
    float const emptyValue = launch.param<float>(0);
    int const channels = std::clamp(std::min({launch.channels(), output.channels, kMaxChannels}), 0, kMaxChannels);
    float mean[kMaxChannels] = {};
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            float weight = 0.0f;
            bool const reached = Gather(values, weights, x, y, std::min(channels, values.channels), mean, weight);
            if (weightOutput.contains(x, y)) {
                *weightOutput.at<float>(x, y, 0) = reached ? weight : 0.0f;
            }
            WriteValues(output, x, y, channels, mean, 1.0f, reached, emptyValue);
        }
}

// Bound: vectors, weights.
void DetectValidVectorsBand(Launch const& launch, Box const& band, void*)
{
    ImageView const& vectors = launch.image(0);
    ImageView const& weights = launch.image(1);
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x) {
            bool valid = vectors.contains(x, y) && vectors.channels >= 2;
            for (int c = 0; valid && c < 2; ++c) {
                float const v = *vectors.at<float>(x, y, c);
                valid = std::isfinite(v) && std::fabs(v) < kSentinelLimit;
            }
            *weights.at<float>(x, y, 0) = valid ? 1.0f : 0.0f;
        }
}

} // namespace

void RegisterSplatKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using namespace KRP::Common::Detail;
        using KRP::CodeGen::kParamBool;
        using KRP::CodeGen::kParamFloat;
        BoundFormat const accumulator{1, 4, 1, true}; // the values' channel count, unsigned
        BoundFormat const weight{1, 1, -1, true};
        auto const pass1 = [](char const* name) {
            return std::vector<JIT::ParamDecl>{InputParam(name, "t", kParamFloat),
                                               InputParam(name, "firstPassFlag", kParamBool),
                                               InputParam(name, "sigma", kParamFloat)};
        };
        auto const pass2 = [](char const* name) {
            return std::vector<JIT::ParamDecl>{InputParam(name, "t", kParamFloat),
                                               InputParam(name, "secondPassFlag", kParamBool),
                                               InputParam(name, "secondPassValue", kParamFloat)};
        };
        RegisterKernel(KRP::Kernels::krpSimpleSplatPass1_rpp,
                       MakeDefinition(kSimpleSplatPass1, &SimplePass1Band, pass1(kSimpleSplatPass1), 0),
                       {{Channels(2), AnyChannels(), Channels(1), accumulator, weight}});
        RegisterKernel(KRP::Kernels::krpPrioritySplatPass1_rpp,
                       MakeDefinition(kPrioritySplatPass1, &PriorityPass1Band, pass1(kPrioritySplatPass1), 0),
                       {{Channels(2), AnyChannels(), Channels(1), accumulator, {1, 4, 1, true}, weight, weight}});
        RegisterKernel(KRP::Kernels::krpSimpleSplatPass2_rpp,
                       MakeDefinition(kSimpleSplatPass2, &SimplePass2Band, pass2(kSimpleSplatPass2)),
                       {{{1, 4, -1, true}, weight, Channels(1), SameChannelsAs(0)}});
        RegisterKernel(KRP::Kernels::krpPrioritySplatPass2_rpp,
                       MakeDefinition(kPrioritySplatPass2, &PriorityPass2Band, pass2(kPrioritySplatPass2)),
                       {{{1, 4, -1, true}, {1, 4, 0, true}, weight, weight, SameChannelsAs(0)}});
        RegisterKernel(KRP::Kernels::krpSlitSplatPass1_rpp,
                       MakeDefinition(kSlitSplatPass1, &SlitPass1Band,
                                      {InputParam(kSlitSplatPass1, "flagB", kParamBool),
                                       InputParam(kSlitSplatPass1, "flagA", kParamBool),
                                       InputParam(kSlitSplatPass1, "a", kParamFloat),
                                       InputParam(kSlitSplatPass1, "b", kParamFloat)},
                                      0),
                       {{Channels(2), AnyChannels(), Channels(1), accumulator, weight}});
        RegisterKernel(KRP::Kernels::krpSlitSplatGenericPass1_rpp,
                       MakeDefinition(kSlitSplatGenericPass1, &SlitGenericPass1Band,
                                      {InputParam(kSlitSplatGenericPass1, "flagA", kParamBool),
                                       InputParam(kSlitSplatGenericPass1, "flagB", kParamBool),
                                       InputParam(kSlitSplatGenericPass1, "a", kParamFloat),
                                       InputParam(kSlitSplatGenericPass1, "b", kParamFloat)},
                                      0),
                       {{Channels(2), AnyChannels(), Channels(1), Channels(1), Channels(1), accumulator, weight}});
        RegisterKernel(KRP::Kernels::krpSlitSplatPass2_rpp,
                       MakeDefinition(kSlitSplatPass2, &SlitPass2Band, {InputParam(kSlitSplatPass2, "c", kParamFloat)}),
                       {{{1, 4, -1, true}, weight, Channels(1), SameChannelsAs(0)}});
        RegisterKernel(KRP::Kernels::krpDetectValidVectors_rpp,
                       MakeDefinition(kDetectValidVectors, &DetectValidVectorsBand), {{Channels(2), Channels(1)}});
    });
}

} // namespace KRP::PictureBuilder::Detail
