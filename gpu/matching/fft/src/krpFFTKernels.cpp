// The kernels of the Fourier and direct convolution code, and their registration.

#include "krpFFTKernels.h"

#include "KRP/JIT/KernelDefinition.h"
#include "KRP/JIT/PrecompiledKernels.h"
#include "KRP/Kernel/Launch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace KRP::Kernels {
KRP::Compute::ProgramSource const krpExtractComponentKernel_rpp(
    KRP::Compute::ProgramSource::HashOfName("krpExtractComponentKernel"));
KRP::Compute::ProgramSource const krpExtractFilterComponentKernel_rpp(
    KRP::Compute::ProgramSource::HashOfName("krpExtractFilterComponentKernel"));
KRP::Compute::ProgramSource const krpReplaceComponentKernel_rpp(
    KRP::Compute::ProgramSource::HashOfName("krpReplaceComponentKernel"));
KRP::Compute::ProgramSource const krpSimpleConvolutionKernel_rpp(
    KRP::Compute::ProgramSource::HashOfName("krpSimpleConvolutionKernel"));
KRP::Compute::ProgramSource const krpSimpleConvolutionSingleChannelKernel_rpp(
    KRP::Compute::ProgramSource::HashOfName("krpSimpleConvolutionSingleChannelKernel"));
} // namespace KRP::Kernels

namespace KRP::FFT::Detail {

namespace {

using KRP::Kernel::ImageView;
using Box = Zelkor::Math::Rect<int>;

// Non-negative remainder.
int Wrap(int value, int size)
{
    int const r = value % size;
    return r < 0 ? r + size : r;
}

// Images (source, padded): padded pixel (x, y) takes the chosen source channel at the same offset from the
// source's corner, 0 where the source has no pixel.
void ExtractComponentBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    ImageView const& source = launch.image(0);
    ImageView const& padded = launch.image(1);
    int const channel = launch.param<std::int32_t>(0);
    int const dx = source.bounds.x - padded.bounds.x;
    int const dy = source.bounds.y - padded.bounds.y;
    for (int y = band.y; y < band.t; ++y) {
        float* out = padded.at<float>(band.x, y);
        for (int x = band.x; x < band.r; ++x, out += padded.columnStride) {
            int const sx = x + dx, sy = y + dy;
            *out = source.contains(sx, sy) ? *source.at<float>(sx, sy, channel) : 0.0f;
        }
    }
}

// Images (filter, padded): padded pixel (x, y) (offset from the padded corner) gathers every filter tap whose
// offset from the filter's middle is (x, y) modulo the padded size.
void ExtractFilterComponentBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    ImageView const& filter = launch.image(0);
    ImageView const& padded = launch.image(1);
    int const channel = launch.param<std::int32_t>(0);
    int const width = padded.bounds.width(), height = padded.bounds.height();
    int const fw = filter.bounds.width(), fh = filter.bounds.height();
    int const cx = fw / 2, cy = fh / 2;
    for (int y = band.y; y < band.t; ++y) {
        int const py = y - padded.bounds.y;
        float* out = padded.at<float>(band.x, y);
        for (int x = band.x; x < band.r; ++x, out += padded.columnStride) {
            int const px = x - padded.bounds.x;
            float sum = 0.0f;
            for (int j = Wrap(cy + py, height); j < fh; j += height) {
                for (int i = Wrap(cx + px, width); i < fw; i += width) {
                    sum += *filter.at<float>(filter.bounds.x + i, filter.bounds.y + j, channel);
                }
            }
            *out = sum;
        }
    }
}

// Images (result, destination): destination pixels inside the region take the result pixel at the same offset
// from the region's corner as from the result's corner, times the scale, in the chosen channel.
void ReplaceComponentBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    ImageView const& result = launch.image(0);
    ImageView const& destination = launch.image(1);
    int const channel = launch.param<std::int32_t>(0);
    auto const& r = launch.param<std::array<std::int32_t, 4>>(1);
    float const scale = launch.param<float>(2);
    Box const region{r[0], r[1], r[2], r[3]};
    Box const b = band.intersect(region);
    if (b.isEmpty()) {
        return;
    }
    int const dx = result.bounds.x - region.x, dy = result.bounds.y - region.y;
    for (int y = b.y; y < b.t; ++y) {
        float* out = destination.at<float>(b.x, y, channel);
        for (int x = b.x; x < b.r; ++x, out += destination.columnStride) {
            if (result.contains(x + dx, y + dy)) {
                *out = *result.at<float>(x + dx, y + dy) * scale;
            }
        }
    }
}

// Images (source, filter, destination): destination channel c is source channel c convolved with filter
// channel min(c, filter channels - 1), or always filter channel 0 for the single-channel kernel:
//     out(x, y) = sum over taps (i, j) of f(i, j) src(x - (i - cx), y - (j - cy)),
// (cx, cy) the filter's middle, source samples outside the source counting as 0. Each row is accumulated tap
// row by tap row over the stretch of columns the source covers.
void ConvolveBand(KRP::Kernel::Launch const& launch, Box const& band, bool singleFilterChannel)
{
    ImageView const& source = launch.image(0);
    ImageView const& filter = launch.image(1);
    ImageView const& destination = launch.image(2);
    int const channels = std::min(launch.channels(), source.channels);
    int const fw = filter.bounds.width(), fh = filter.bounds.height();
    int const cx = fw / 2, cy = fh / 2;
    int const n = band.width();
    std::vector<float> sums(static_cast<std::size_t>(n));
    for (int c = 0; c < channels; ++c) {
        int const fc = singleFilterChannel ? 0 : std::min(c, filter.channels - 1);
        for (int y = band.y; y < band.t; ++y) {
            std::fill(sums.begin(), sums.end(), 0.0f);
            for (int j = 0; j < fh; ++j) {
                int const sy = y - (j - cy);
                if (sy < source.bounds.y || sy >= source.bounds.t) {
                    continue;
                }
                for (int i = 0; i < fw; ++i) {
                    float const w = *filter.at<float>(filter.bounds.x + i, filter.bounds.y + j, fc);
                    if (w == 0.0f) {
                        continue;
                    }
                    int const shift = i - cx; // out(x) reads src(x - shift)
                    int const x0 = std::max(band.x, source.bounds.x + shift);
                    int const x1 = std::min(band.r, source.bounds.r + shift);
                    if (x0 >= x1) {
                        continue;
                    }
                    float const* s = source.at<float>(x0 - shift, sy, c);
                    float* out = sums.data() + (x0 - band.x);
                    std::ptrdiff_t const stride = source.columnStride;
                    if (stride == 1) {
                        for (int x = 0; x < x1 - x0; ++x) {
                            out[x] += w * s[x];
                        }
                    } else {
                        for (int x = 0; x < x1 - x0; ++x) {
                            out[x] += w * s[x * stride];
                        }
                    }
                }
            }
            float* d = destination.at<float>(band.x, y, c);
            for (int x = 0; x < n; ++x) {
                d[x * destination.columnStride] = sums[static_cast<std::size_t>(x)];
            }
        }
    }
}

void SimpleConvolutionBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    ConvolveBand(launch, band, false);
}

void SimpleConvolutionSingleChannelBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    ConvolveBand(launch, band, true);
}

KRP::JIT::KernelDefinition Definition(char const* name, KRP::Kernel::BandFunction band,
                                      std::vector<KRP::JIT::ParamDecl> params = {})
{
    KRP::JIT::KernelDefinition d;
    d.name = name;
    d.params = std::move(params);
    d.iterationImage = -1;
    d.band = band;
    return d;
}

KRP::Pixel::Info Float(int channels)
{
    return KRP::Pixel::Info{channels, KRP::Pixel::kDataFloat};
}

// (k channels, one channel) and (one channel, k channels) for k = 1 to 4.
std::vector<std::vector<KRP::Pixel::Info>> ToOneChannel()
{
    std::vector<std::vector<KRP::Pixel::Info>> sets;
    for (int k = 1; k <= 4; ++k) {
        sets.push_back({Float(k), Float(1)});
    }
    return sets;
}

std::vector<std::vector<KRP::Pixel::Info>> FromOneChannel()
{
    std::vector<std::vector<KRP::Pixel::Info>> sets;
    for (int k = 1; k <= 4; ++k) {
        sets.push_back({Float(1), Float(k)});
    }
    return sets;
}

// (source k, filter f, destination k) for k = 1 to 4 and the filter formats given.
std::vector<std::vector<KRP::Pixel::Info>> ConvolutionFormats(bool singleFilterChannel)
{
    std::vector<std::vector<KRP::Pixel::Info>> sets;
    for (int k = 1; k <= 4; ++k) {
        if (singleFilterChannel) {
            sets.push_back({Float(k), Float(1), Float(k)});
            continue;
        }
        for (int f = 2; f <= 4; ++f) {
            sets.push_back({Float(k), Float(f), Float(k)});
        }
    }
    return sets;
}

bool const registeredAtLoad = (RegisterFFTKernels(), true);

} // namespace

void RegisterFFTKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using KRP::CodeGen::kParamFloat;
        using KRP::CodeGen::kParamInt;
        KRP::JIT::AddPrecompiledKernelVariants(
            KRP::Kernels::krpExtractComponentKernel_rpp,
            Definition("krpExtractComponentKernel", &ExtractComponentBand, {{kChannelParam, "channel", kParamInt, 1}}),
            ToOneChannel());
        KRP::JIT::AddPrecompiledKernelVariants(KRP::Kernels::krpExtractFilterComponentKernel_rpp,
                                               Definition("krpExtractFilterComponentKernel",
                                                          &ExtractFilterComponentBand,
                                                          {{kChannelParam, "channel", kParamInt, 1}}),
                                               ToOneChannel());
        KRP::JIT::AddPrecompiledKernelVariants(KRP::Kernels::krpReplaceComponentKernel_rpp,
                                               Definition("krpReplaceComponentKernel", &ReplaceComponentBand,
                                                          {{kChannelParam, "channel", kParamInt, 1},
                                                           {kRegionParam, "region", kParamInt, 4},
                                                           {kScaleParam, "scale", kParamFloat, 1}}),
                                               FromOneChannel());
        KRP::JIT::AddPrecompiledKernelVariants(KRP::Kernels::krpSimpleConvolutionKernel_rpp,
                                               Definition("krpSimpleConvolutionKernel", &SimpleConvolutionBand),
                                               ConvolutionFormats(false));
        KRP::JIT::AddPrecompiledKernelVariants(
            KRP::Kernels::krpSimpleConvolutionSingleChannelKernel_rpp,
            Definition("krpSimpleConvolutionSingleChannelKernel", &SimpleConvolutionSingleChannelBand),
            ConvolutionFormats(true));
    });
}

} // namespace KRP::FFT::Detail
