// Kernel launch throughput at 1920x1080x4 float (planar, the default layout) on all cores, next to a
// single memcpy of the same bytes. Bytes counted: what a kernel reads plus what it writes.

#include "KRP/Compute/ProgramSource.h"
#include "KRP/Image/Image.h"
#include "KRP/JIT/KernelDefinition.h"
#include "KRP/JIT/KernelExecutionContext.h"
#include "KRP/JIT/PrecompiledKernels.h"
#include "KRP/Library.h"
#include "KRP/Parallel/Parallel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace KRP;
using Rect = Zelkor::Math::Rect<int>;

constexpr Rect kFrame{0, 0, 1920, 1080};
constexpr int kChannels = 4;
constexpr double kFrameBytes = 1920.0 * 1080.0 * kChannels * sizeof(float);

Compute::ProgramSource const benchCopy_rpp(Compute::ProgramSource::HashOfName("benchCopyKernel"));
Compute::ProgramSource const benchBox3_rpp(Compute::ProgramSource::HashOfName("benchBox3Kernel"));

void CopyBand(Kernel::Launch const& launch, Rect const& band, void*)
{
    Kernel::ImageView const& src = launch.image(0);
    Kernel::ImageView const& dst = launch.image(1);
    std::size_t const bytes = std::size_t(band.width()) * sizeof(float);
    for (int c = 0; c < launch.channels(); ++c)
        for (int y = band.y; y < band.t; ++y)
            std::memcpy(dst.at<float>(band.x, y, c), src.at<float>(band.x, y, c), bytes);
}

// 3x3 box filter with clamped edges; rows are contiguous (planar images).
void Box3Band(Kernel::Launch const& launch, Rect const& band, void*)
{
    Kernel::ImageView const& src = launch.image(0);
    Kernel::ImageView const& dst = launch.image(1);
    int const x0 = src.bounds.x, x1 = src.bounds.r - 1;
    int const y0 = src.bounds.y, y1 = src.bounds.t - 1;
    float const ninth = 1.0f / 9.0f;
    for (int c = 0; c < launch.channels(); ++c)
        for (int y = band.y; y < band.t; ++y) {
            float const* up = src.at<float>(x0, std::min(y + 1, y1), c);
            float const* mid = src.at<float>(x0, y, c);
            float const* down = src.at<float>(x0, std::max(y - 1, y0), c);
            float* out = dst.at<float>(x0, y, c);
            auto column = [&](int x) { return up[x] + mid[x] + down[x]; };
            int const first = band.x - x0, last = band.r - 1 - x0, width = x1 - x0;
            for (int x = std::max(first, 1); x <= std::min(last, width - 1); ++x)
                out[x] = (up[x - 1] + mid[x - 1] + down[x - 1] + up[x] + mid[x] + down[x] + up[x + 1] + mid[x + 1] +
                          down[x + 1]) *
                         ninth;
            for (int x : {0, width})
                if (x >= first && x <= last)
                    out[x] = (column(std::max(x - 1, 0)) + column(x) + column(std::min(x + 1, width))) * ninth;
        }
}

void Register()
{
    static bool const done = [] {
        Pixel::Info const f4{kChannels, Pixel::kDataFloat};
        JIT::KernelDefinition copy;
        copy.name = "benchCopyKernel";
        copy.band = &CopyBand;
        JIT::AddPrecompiledKernelVariants(benchCopy_rpp, copy, {{f4, f4}});
        JIT::KernelDefinition box = copy;
        box.name = "benchBox3Kernel";
        box.band = &Box3Band;
        JIT::AddPrecompiledKernelVariants(benchBox3_rpp, box, {{f4, f4}});
        return true;
    }();
    (void)done;
}

// Bytes read plus bytes written per frame, as the benchmark's own rate and as a "GB" rate counter (10^9 bytes
// per second of real time, shown as "GB=.../s") that reads the same for the kernels and memcpy.
void ReportFrameBytes(benchmark::State& state)
{
    double const bytes = static_cast<double>(state.iterations()) * 2 * kFrameBytes;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["GB"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsRate);
}

void RunKernel(benchmark::State& state, Compute::ProgramSource const& source)
{
    Register();
    Compute::Device& cpu = KRPLibrary::GetCurrentCPUContext()->device();
    Image::Image const a(Image::Info(kFrame, kChannels, Pixel::kDataFloat), cpu);
    Image::Image const b = a.makeLike(cpu);
    std::fill_n(static_cast<float*>(a.firstTile().data()), a.firstTile().layout().dataSize() / sizeof(float), 0.5f);
    std::vector<Image::Image const*> images{&a, &b};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(cpu.context(), source, images, {}, 1));
    launch.setImageParamBindings(images);
    for (auto _ : state) {
        launch.iterate(cpu, {});
        benchmark::ClobberMemory();
    }
    ReportFrameBytes(state);
}

void BM_CopyKernel(benchmark::State& state)
{
    RunKernel(state, benchCopy_rpp);
}

void BM_Box3x3Kernel(benchmark::State& state)
{
    RunKernel(state, benchBox3_rpp);
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<float> a(std::size_t(kFrameBytes / sizeof(float)), 0.5f);
    std::vector<float> b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    ReportFrameBytes(state);
}

// The fixed cost of a launch: making the kernel and the launch context, binding, and one band of one pixel.
void BM_LaunchOverhead(benchmark::State& state)
{
    Register();
    Compute::Device& cpu = KRPLibrary::GetCurrentCPUContext()->device();
    Image::Image const a(Image::Info({0, 0, 1, 1}, kChannels, Pixel::kDataFloat), cpu);
    Image::Image const b = a.makeLike(cpu);
    std::vector<Image::Image const*> images{&a, &b};
    for (auto _ : state) {
        JIT::KernelExecutionContext launch(JIT::Kernel::Make(cpu.context(), benchCopy_rpp, images, {}, 1));
        launch.setImageParamBindings(images);
        launch.iterate(cpu, {});
    }
}

// The fixed cost of a parallel region: the pool's start and join around tasks that do nothing (what a region of
// little work costs beyond its work).
void BM_ForkJoin(benchmark::State& state)
{
    std::size_t const tasks = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        Parallel::RunTasks(tasks, [](std::size_t i) { benchmark::DoNotOptimize(i); });
    }
}

BENCHMARK(BM_LaunchOverhead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForkJoin)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyKernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Box3x3Kernel)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
