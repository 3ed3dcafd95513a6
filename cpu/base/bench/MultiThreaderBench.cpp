// The cost of a fork-join pass: 1080 rows of 1920 floats scaled in place, by a plain loop on the calling
// thread against the same rows split over the host's workers by the multi-threader; and an empty fork.
#include "base/zkMultiThreader.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kRows = 1080;

void scaleRows(float* pixels, int first, int last)
{
    for (int row = first; row < last; ++row) {
        float* p = pixels + std::size_t(row) * kWidth;
        for (int x = 0; x < kWidth; ++x)
            p[x] = p[x] * 0.999f + 0.001f;
    }
}

struct RowPass : Zelkor::Thread::Forker<RowPass> {
    void rows(float* pixels)
    {
        const int n = mtGetNProcs();
        const int i = mtGetProcID();
        scaleRows(pixels, kRows * i / n, kRows * (i + 1) / n);
    }
    void nothing() {}
};

void PlainLoop(benchmark::State& state)
{
    std::vector<float> image(std::size_t(kWidth) * kRows, 1.0f);
    for (auto _ : state) {
        scaleRows(image.data(), 0, kRows);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void MultiThreaderPass(benchmark::State& state)
{
    std::vector<float> image(std::size_t(kWidth) * kRows, 1.0f);
    RowPass pass;
    float* pixels = image.data();
    for (auto _ : state) {
        pass.forkMember(&RowPass::rows, &pixels);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["workers"] = pass.mtGetNProcs();
}

void EmptyFork(benchmark::State& state)
{
    RowPass pass;
    for (auto _ : state)
        pass.forkMember(&RowPass::nothing);
}

} // namespace

BENCHMARK(PlainLoop)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(MultiThreaderPass)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(EmptyFork)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
