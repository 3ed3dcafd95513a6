// The Fourier transform and convolution on 1920 x 1080 frames: forward plus reverse transform of one channel
// through FFTW on the CPU device and through clFFT on the OpenCL runtime's device (PoCL's CPU device here),
// and a 300 x 300 Gaussian convolution by the Fourier road against the direct road. Rates in megapixels of
// the frame per second ("MP/s"). The direct road costs 90 000 multiply-adds a pixel, so it runs on a 480 x 270
// crop; its rate is per pixel of that crop.

#include "fft/krpConvolutionHelper.h"
#include "fft/krpConvolve.h"
#include "fft/krpFourierTransform.h"

#include "imageops/krpBlur.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using KRP::Image::Image;
using Rect = Zelkor::Math::Rect<int>;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

KRP::Compute::Device& CPU()
{
    static KRP::Compute::ContextPtr const context = KRPLibrary::GetCurrentCPUContext();
    return context->device();
}

Image MakeFrame(int width, int height, int channels)
{
    Image image(KRP::Image::Info({0, 0, width, height}, channels, KRP::Pixel::kDataFloat), CPU());
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    KRP::Kernel::ImageView const view = image.hostView();
    for (int c = 0; c < channels; ++c) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                *view.at<float>(x, y, c) = uniform(generator);
            }
        }
    }
    return image;
}

void SetRate(benchmark::State& state, int width, int height)
{
    state.counters["MP/s"] = benchmark::Counter(width * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Extract one channel, forward, reverse, write it back: one channel's round trip as the convolution runs it.
void ForwardReverse(benchmark::State& state, KRP::Compute::Device& device)
{
    Image const source = MakeFrame(kWidth, kHeight, 1).distributeTo(device);
    Image const destination = source.makeLike(device);
    std::unique_ptr<KRP::FFT::FourierTransformHelper> helper(KRP::FFT::FourierTransformHelper::make(device));
    std::unique_ptr<KRP::FFT::FourierTransform> transform(KRP::FFT::FourierTransform::make(device));
    Rect const bounds = helper->getFourierBounds(source.bounds());
    // Plans, and the OpenCL runtime's first build of clFFT's kernels, outside the timing.
    transform->reverse(transform->forward(KRP::FFT::ExtractComponent(source, 0, bounds, *helper)));
    for (auto _ : state) {
        Image const spectrum = transform->forward(KRP::FFT::ExtractComponent(source, 0, bounds, *helper));
        KRP::FFT::ReplaceComponent(transform->reverse(spectrum), destination, 0, source.bounds());
    }
    SetRate(state, kWidth, kHeight);
}

void FFTWForwardReverse(benchmark::State& state)
{
    ForwardReverse(state, CPU());
}
BENCHMARK(FFTWForwardReverse)->Unit(benchmark::kMillisecond)->UseRealTime();

void ClFFTForwardReverse(benchmark::State& state)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl-runtime");
    std::vector<KRP::Compute::ContextPtr> const contexts = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    if (contexts.empty()) {
        state.SkipWithError("no OpenCL runtime device");
        return;
    }
    ForwardReverse(state, contexts.front()->device());
}
BENCHMARK(ClFFTForwardReverse)->Unit(benchmark::kMillisecond)->UseRealTime();

Image GaussianFilter()
{
    Image const filter(KRP::Image::Info({0, 0, 300, 300}, 1, KRP::Pixel::kDataFloat), CPU());
    KRP::Common::MakeGaussianKernel(filter, 50.0f);
    KRP::Convolution::Normalise(filter);
    return filter;
}

// The colour matcher's case: a three-channel frame, one filter spectrum for all channels.
void GaussianConvolutionFourier(benchmark::State& state)
{
    Image const source = MakeFrame(kWidth, kHeight, 3);
    Image const destination = source.makeLike(CPU());
    Image const filter = GaussianFilter();
    for (auto _ : state) {
        KRP::Convolution::ConvolutionHelper(CPU(), filter, 3).process(source, destination);
    }
    SetRate(state, kWidth, kHeight);
}
BENCHMARK(GaussianConvolutionFourier)->Unit(benchmark::kMillisecond)->UseRealTime();

void GaussianConvolutionDirect(benchmark::State& state)
{
    int const width = kWidth / 4, height = kHeight / 4;
    Image const source = MakeFrame(width, height, 3);
    Image const destination = source.makeLike(CPU());
    Image const filter = GaussianFilter();
    for (auto _ : state) {
        KRP::Convolution::SimpleConvolve(source, filter, destination);
    }
    SetRate(state, width, height);
}
BENCHMARK(GaussianConvolutionDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
