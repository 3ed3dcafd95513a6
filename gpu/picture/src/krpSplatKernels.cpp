// The splat kernels: scatter into fixed-point accumulators, gather into weights and values.

#include "krpSplatKernels.h"

#include "krpKernelRegistry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace KRP::Kernels {
using KRP::Compute::ProgramSource;
ProgramSource const krpSimpleSplatPass1_rpp(ProgramSource::HashOfName("krpSimpleSplatPass1"));
ProgramSource const krpSimpleSplatPass2_rpp(ProgramSource::HashOfName("krpSimpleSplatPass2"));
ProgramSource const krpPrioritySplatPass1_rpp(ProgramSource::HashOfName("krpPrioritySplatPass1"));
ProgramSource const krpPrioritySplatPass2_rpp(ProgramSource::HashOfName("krpPrioritySplatPass2"));
ProgramSource const krpDetectValidVectors_rpp(ProgramSource::HashOfName("krpDetectValidVectors"));
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

namespace {

using KRP::Kernel::ImageView;
using KRP::Kernel::Launch;
using Box = Zelkor::Math::Rect<int>;

constexpr int kMaxFootprintRadius = 8;
constexpr float kMaxSplatValue = 2048.0f;
constexpr float kSentinelLimit = 9999.0f;
constexpr int kMaxChannels = 4;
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

// Adds one sample landing at (qx, qy) with the given values to the target accumulators.
void Scatter(Target const& target, float qx, float qy, float const* values, int channels, float sigma)
{
    Box const bounds = target.weights->bounds.intersect(target.values->bounds);
    auto const add = [&](int ox, int oy, float w) {
        auto const wq = static_cast<std::uint32_t>(std::lround(w * kSplatWeightScale));
        if (wq == 0 || !bounds.contains(ox, oy)) {
            return;
        }
        AtomicAdd(*target.weights, ox, oy, 0, wq);
        for (int c = 0; c < channels; ++c) {
            double const scaled = values[c] * static_cast<double>(wq) * (kSplatValueScale / kSplatWeightScale);
            auto const vq = static_cast<std::int32_t>(std::llround(scaled));
            AtomicAdd(*target.values, ox, oy, c, static_cast<std::uint32_t>(vq));
        }
    };
    if (!(sigma > 0.0f)) {
        add(static_cast<int>(std::floor(qx + 0.5f)), static_cast<int>(std::floor(qy + 0.5f)), 1.0f);
        return;
    }
    int const radius = std::min(kMaxFootprintRadius, static_cast<int>(std::ceil(2.0f * sigma)));
    int const cx = static_cast<int>(std::floor(qx + 0.5f));
    int const cy = static_cast<int>(std::floor(qy + 0.5f));
    float const inverse = 1.0f / (sigma * sigma);
    for (int oy = cy - radius; oy <= cy + radius; ++oy) {
        for (int ox = cx - radius; ox <= cx + radius; ++ox) {
            float const dx = static_cast<float>(ox) - qx;
            float const dy = static_cast<float>(oy) - qy;
            add(ox, oy, std::exp(-(dx * dx + dy * dy) * inverse));
        }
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
    Sample s{};
    for (int y = band.y; y < band.t; ++y)
        for (int x = band.x; x < band.r; ++x)
            if (ReadSample(vectors, values, mask, x, y, channels, t, s)) {
                Scatter(target, s.qx, s.qy, s.values, channels, sigma);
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
            Scatter(inFront ? front : back, s.qx, s.qy, s.values, channels, sigma);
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
        RegisterKernel(KRP::Kernels::krpDetectValidVectors_rpp,
                       MakeDefinition(kDetectValidVectors, &DetectValidVectorsBand), {{Channels(2), Channels(1)}});
    });
}

} // namespace KRP::PictureBuilder::Detail
