// Throughput of the heavier image operations on a 1920 x 1080 four-channel float image on the CPU device,
// in megapixels per second (the "MP/s" counter), all cores, after a warm-up that keeps the first, page-faulting
// calls out of the figures. imageops_peer_bench sets the same operations beside OpenCV's.

#include "imageops/krpArithmetic.h"
#include "imageops/krpBlur.h"
#include "imageops/krpColourConversion.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpMorphology.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/Library.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using KRP::Image::Image;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

Image MakeFrame(bool random)
{
    static KRP::Compute::ContextPtr const context = KRPLibrary::GetCurrentCPUContext();
    Image image(KRP::Image::Info({0, 0, kWidth, kHeight}, 4, KRP::Pixel::kDataFloat), &context->device());
    if (random) {
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        KRP::Kernel::ImageView const view = image.hostView();
        for (int c = 0; c < 4; ++c) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    *view.at<float>(x, y, c) = uniform(generator);
                }
            }
        }
    }
    return image;
}

void SetRate(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void GaussianBlur(benchmark::State& state)
{
    Image const source = MakeFrame(true);
    Image const scratch = MakeFrame(false);
    Image const destination = MakeFrame(false);
    float const sigma = static_cast<float>(state.range(0));
    for (auto _ : state) {
        KRP::Common::GaussianBlur(source, scratch, destination, sigma);
    }
    SetRate(state);
}
BENCHMARK(GaussianBlur)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

// By radius (sigma a third of it): the two passes through a given scratch image, and the blur without one,
// which runs as one launch up to radius 4; beside each other they show where one launch stops paying.
void GaussianBlurTwoPasses(benchmark::State& state)
{
    Image const source = MakeFrame(true);
    Image const scratch = MakeFrame(false);
    Image const destination = MakeFrame(false);
    int const radius = static_cast<int>(state.range(0));
    for (auto _ : state) {
        KRP::Common::GaussianBlur(source, scratch, destination, static_cast<float>(radius) / 3.0f, radius);
    }
    SetRate(state);
}
BENCHMARK(GaussianBlurTwoPasses)->DenseRange(2, 8, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

void GaussianBlurWithoutScratch(benchmark::State& state)
{
    Image const source = MakeFrame(true);
    Image const destination = MakeFrame(false);
    int const radius = static_cast<int>(state.range(0));
    for (auto _ : state) {
        KRP::Common::GaussianBlur(source, destination, static_cast<float>(radius) / 3.0f, radius);
    }
    SetRate(state);
}
BENCHMARK(GaussianBlurWithoutScratch)
    ->DenseRange(2, 8, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);

// The Gaussian weighted by a one-channel mask (random weights, a quarter of them 0).
void MaskedGaussianBlur(benchmark::State& state)
{
    Image const source = MakeFrame(true);
    Image const scratch = MakeFrame(false);
    Image const destination = MakeFrame(false);
    Image const mask(KRP::Image::Info({0, 0, kWidth, kHeight}, 1, KRP::Pixel::kDataFloat), source.device());
    KRP::Common::Copy(source, mask);
    KRP::Common::ConstAdd(mask, mask, Zelkor::Vector4f(-0.25f, 0.0f, 0.0f, 0.0f));
    float const sigma = static_cast<float>(state.range(0));
    for (auto _ : state) {
        KRP::Common::MaskedGaussianBlur(source, scratch, destination, mask, sigma);
    }
    SetRate(state);
}
BENCHMARK(MaskedGaussianBlur)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

// The interior runs the plain Gaussian, strips of the radius's width along the edges the border kernel.
void GaussianBlurManagedBoundaries(benchmark::State& state)
{
    Image const source = MakeFrame(true);
    Image const scratch = MakeFrame(false);
    Image const destination = MakeFrame(false);
    float const sigma = static_cast<float>(state.range(0));
    for (auto _ : state) {
        KRP::Common::GaussianBlurManagedBoundaries(source, scratch, destination, sigma);
    }
    SetRate(state);
}
BENCHMARK(GaussianBlurManagedBoundaries)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

void BoxBlur(benchmark::State& state)
{
    Image const source = MakeFrame(true);
    Image const scratch = MakeFrame(false);
    Image const destination = MakeFrame(false);
    int const radius = static_cast<int>(state.range(0));
    for (auto _ : state) {
        KRP::Common::BoxBlur(source, scratch, destination, radius);
    }
    SetRate(state);
}
// Radius 8 runs the per-pixel window, radii 32 and 128 the sliding sum, whose cost does not grow with the
// radius.
BENCHMARK(BoxBlur)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

void Erode(benchmark::State& state)
{
    Image const source = MakeFrame(true);
    Image const destination = MakeFrame(false);
    int const radius = static_cast<int>(state.range(0));
    for (auto _ : state) {
        KRP::Common::Erode(source, destination, radius, true, true, true, true);
    }
    SetRate(state);
}
BENCHMARK(Erode)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

void InnerContour(benchmark::State& state)
{
    Image const source = MakeFrame(true);
    Image const destination = MakeFrame(false);
    KRP::Common::ConstAdd(source, source, Zelkor::Vector4f(-0.5f, -0.5f, -0.5f, -0.5f));
    for (auto _ : state) {
        KRP::Common::InnerContour(source, destination, true, true, true, true);
    }
    SetRate(state);
}
BENCHMARK(InnerContour)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

void RGBToLABAndBack(benchmark::State& state)
{
    Image const image = MakeFrame(true);
    for (auto _ : state) {
        KRP::Common::RGBToLAB(image, image);
        KRP::Common::LABToRGB(image, image);
    }
    SetRate(state);
}
BENCHMARK(RGBToLABAndBack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

} // namespace
