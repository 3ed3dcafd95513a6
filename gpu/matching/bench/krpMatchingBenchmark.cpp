// Throughput of the matching filters on a 1920 x 1080 four-channel float frame on the CPU device, all cores,
// beside the framework's copy kernel on the same frame in the same run (the floor of any image-sized step).
// Times per frame; "MP/s" is megapixels per second.

#include "matching/krpBilateralFilter.h"
#include "matching/krpGuidedFilter.h"

#include "bridge/krpBufferManager.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/Library.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManager;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
Zelkor::Math::Rect<int> const kFrame{0, 0, kWidth, kHeight};

KRP::Compute::Device& Cpu()
{
    static KRP::Compute::ContextPtr const context = KRPLibrary::GetCurrentCPUContext();
    return context->device();
}

Image MakeFrame(int channels, bool random)
{
    Image image(KRP::Image::Info(kFrame, channels, KRP::Pixel::kDataFloat), &Cpu());
    if (random) {
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        KRP::Kernel::ImageView const view = image.hostView();
        for (int c = 0; c < channels; ++c)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    *view.at<float>(x, y, c) = uniform(generator);
    }
    return image;
}

// A 30 % hole: vertical bands 12 pixels wide every 40 pixels, as occlusions along depth edges lie.
Image HoleMask()
{
    Image mask(KRP::Image::Info(kFrame, 1, KRP::Pixel::kDataFloat), &Cpu());
    KRP::Kernel::ImageView const view = mask.hostView();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            *view.at<float>(x, y, 0) = x % 40 < 12 ? 1.0f : 0.0f;
    return mask;
}

void SetRate(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void FrameworkCopy(benchmark::State& state)
{
    Image const source = MakeFrame(4, true);
    Image const destination = MakeFrame(4, false);
    for (auto _ : state) {
        KRP::Common::Copy(source, destination);
    }
    SetRate(state);
}
BENCHMARK(FrameworkCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three channels filtered, each guided by itself (the colour matcher's use), alpha copied; tiled.
void GuidedFilter(benchmark::State& state)
{
    Image const input = MakeFrame(4, true);
    Image const output = MakeFrame(4, false);
    BufferManager manager(Cpu(), Cpu());
    KRP::GuidedFilter::GuidedFilter filter(manager, static_cast<int>(state.range(0)), 1e-3f,
                                           KRP::GuidedFilter::kPerChannelGuide, 19);
    for (auto _ : state) {
        filter.process(input, input, output);
    }
    SetRate(state);
}
BENCHMARK(GuidedFilter)->Arg(8)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The colour matcher's settings: sigma 0.1 (0.0667 for the second and third guide channels), support 20.
void CrossBilateralInpainter(benchmark::State& state)
{
    Image const values = MakeFrame(4, true);
    Image const guide = MakeFrame(4, true);
    Image const mask = HoleMask();
    Image const out = MakeFrame(4, false);
    BufferManager manager(Cpu(), Cpu());
    KRP::BilateralFilter::CrossBilateralInpainter const inpainter(manager, Zelkor::Vector3f(0.1f, 0.0667f, 0.0667f),
                                                                  20, 19);
    for (auto _ : state) {
        inpainter.process(values, guide, mask, out);
    }
    SetRate(state);
}
BENCHMARK(CrossBilateralInpainter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The distance transform alone on the same hole.
void ManhattanDistanceTransform(benchmark::State& state)
{
    Image const known = HoleMask();
    Image const distance = MakeFrame(1, false);
    KRP::Common::Invert(known, known);
    BufferManager manager(Cpu(), Cpu());
    KRP::BilateralFilter::CrossBilateralInpainter const inpainter(manager, 0.1f, 20, 19);
    for (auto _ : state) {
        inpainter.manhattanDistanceTransform(known, distance);
    }
    SetRate(state);
}
BENCHMARK(ManhattanDistanceTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
