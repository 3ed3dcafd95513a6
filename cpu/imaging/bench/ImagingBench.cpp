// The texture library's heavy operations on a 1920 x 1080 single-channel image: the box blur at radius
// 8 and 128, bilinear and area warps, the mip-chain build, and the resizer.
#include "imaging/zkBlur.h"
#include "imaging/zkMipTex.h"
#include "imaging/zkWarp.h"
#include "imaging/zkGradient.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

ZkTextureF noise()
{
    std::mt19937 engine(1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    ZkTextureF texture(kWidth, kHeight);
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i)
            *texture.texel(i, j) = Zelkor::ZkPixF{{value(engine)}};
    texture.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    return texture;
}

void BoxBlur(benchmark::State& state)
{
    ZkTextureF in = noise();
    ZkTextureF out(kWidth, kHeight);
    const float radius = float(state.range(0));
    for (auto _ : state)
        Zelkor::Processor::blurTexture(&in, &out, GvVec2(radius, radius));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void FastBlur(benchmark::State& state)
{
    ZkTextureF in = noise();
    ZkTextureF out(kWidth, kHeight);
    const float size = float(state.range(0));
    for (auto _ : state)
        Zelkor::Processor::blurTexture(&in, &out, GvVec2(size, size), true);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Warp(benchmark::State& state)
{
    ZkTextureF in = noise();
    ZkMipTexF chain;
    chain.setTextureFrom(in);
    ZkTextureF out(kWidth / 2, kHeight / 2);
    ZkDualMoveSampler warp;
    warp.mode = int(state.range(0));
    warp.mipTexture = &chain;
    warp.transform.Rotate(0.1f).Scale(1.7f, 1.7f);
    for (auto _ : state)
        warp.process(&in, &out);
    state.SetItemsProcessed(state.iterations() * (kWidth / 2) * (kHeight / 2));
}

void MipChain(benchmark::State& state)
{
    ZkTextureF in = noise();
    for (auto _ : state) {
        ZkMipTexF chain;
        chain.setTextureFrom(in);
        benchmark::DoNotOptimize(chain.levelCount());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Resize(benchmark::State& state)
{
    ZkTextureF in = noise();
    const float scale = state.range(0) / 10.0f;
    ZkTextureF out(int(kWidth * scale), int(kHeight * scale));
    ZkImageResizerProc<Zelkor::ZkPixF> resize;
    resize.scaleX = resize.scaleY = scale;
    resize.mode = 1;
    for (auto _ : state)
        resize.process(in, out);
    state.SetItemsProcessed(state.iterations() * out.width() * out.height());
}

} // namespace

BENCHMARK(BoxBlur)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(FastBlur)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(Warp)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(MipChain)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(Resize)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
