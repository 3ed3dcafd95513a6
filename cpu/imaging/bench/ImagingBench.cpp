// The texture library's heavy operations on a 1920 x 1080 single-channel float image: the box blur at
// radius 8 and 128, the fast blur, bilinear, Lanczos and area warps, the mip-chain build and the resizer.
//
// Without arguments (or with Google Benchmark's) it times them. With `--dump DIR` it instead reads
// DIR/input.f32 (1920 x 1080 raw floats), runs each operation once on it with clamped edges and writes
// DIR/<operation>.f32 (raw floats, rows packed) and DIR/warp.txt (the warps' affine map from output
// texel indices to input texel indices, "a b c d e f": x' = a x + b y + c, y' = d x + e y + f), so that
// bench/compare_opencv.py can set each result beside OpenCV's.
#include "BenchmarkRun.h"

#include "imaging/zkBlur.h"
#include "imaging/zkGradient.h"
#include "imaging/zkMipTex.h"
#include "imaging/zkWarp.h"

#include <Qv/Image/Memory.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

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

// Output to input, in image positions (texel centres at + 0.5): rotate by 0.1 and shrink by 1.7.
GvMatrix33 warpTransform()
{
    GvMatrix33 transform = GvMatrix33::identity();
    transform.Rotate(0.1f).Scale(1.7f, 1.7f);
    return transform;
}

void boxBlur(ZkTextureF& in, ZkTextureF& out, float radius)
{
    Zelkor::Processor::blurTexture(&in, &out, GvVec2(radius, radius));
}

void fastBlur(ZkTextureF& in, ZkTextureF& out, float size)
{
    Zelkor::Processor::blurTexture(&in, &out, GvVec2(size, size), true);
}

void warp(ZkTextureF& in, ZkTextureF& out, int mode, const ZkMipTexF* chain = nullptr)
{
    ZkDualMoveSampler sampler;
    sampler.mode = mode;
    sampler.mipTexture = chain;
    sampler.transform = warpTransform();
    sampler.process(&in, &out);
}

void resize(ZkTextureF& in, ZkTextureF& out, float scale)
{
    ZkImageResizerProc<Zelkor::ZkPixF> resizer;
    resizer.scaleX = resizer.scaleY = scale;
    resizer.mode = 1;
    resizer.process(in, out);
}

void BoxBlur(benchmark::State& state)
{
    ZkTextureF in = noise();
    ZkTextureF out(kWidth, kHeight);
    boxBlur(in, out, float(state.range(0))); // warm: pages mapped, workers started
    for (auto _ : state)
        boxBlur(in, out, float(state.range(0)));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The same with the host's pool of freed blocks emptied before every call, so that the work texture's
// memory is fresh each time (mapped page by page as the blur first writes it).
void BoxBlurFreshMemory(benchmark::State& state)
{
    ZkTextureF in = noise();
    ZkTextureF out(kWidth, kHeight);
    boxBlur(in, out, float(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Qv::Image::Memory::releasePool();
        state.ResumeTiming();
        boxBlur(in, out, float(state.range(0)));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void FastBlur(benchmark::State& state)
{
    ZkTextureF in = noise();
    ZkTextureF out(kWidth, kHeight);
    fastBlur(in, out, float(state.range(0)));
    for (auto _ : state)
        fastBlur(in, out, float(state.range(0)));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Warp(benchmark::State& state)
{
    ZkTextureF in = noise();
    ZkMipTexF chain;
    chain.setTextureFrom(in);
    ZkTextureF out(kWidth / 2, kHeight / 2);
    const int mode = int(state.range(0));
    warp(in, out, mode, mode == ZkDualMoveSampler::kArea ? &chain : nullptr);
    for (auto _ : state)
        warp(in, out, mode, mode == ZkDualMoveSampler::kArea ? &chain : nullptr);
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
    const float scale = float(state.range(0)) / 10.0f;
    ZkTextureF out(int(kWidth * scale), int(kHeight * scale));
    resize(in, out, scale);
    for (auto _ : state)
        resize(in, out, scale);
    state.SetItemsProcessed(state.iterations() * out.width() * out.height());
}

// The dump mode.

void writeTexture(const std::string& path, const ZkTextureF& texture)
{
    std::ofstream file(path, std::ios::binary);
    for (int j = 0; j < texture.height(); ++j)
        file.write(reinterpret_cast<const char*>(texture.row(j)), std::streamsize(sizeof(float)) * texture.width());
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

int dump(const std::string& dir)
{
    ZkTextureF in(kWidth, kHeight);
    std::ifstream file(dir + "/input.f32", std::ios::binary);
    for (int j = 0; j < kHeight; ++j)
        file.read(reinterpret_cast<char*>(in.row(j)), std::streamsize(sizeof(float)) * kWidth);
    if (!file) {
        std::cerr << "cannot read " << dir << "/input.f32 (" << kWidth << " x " << kHeight << " floats)\n";
        return 1;
    }
    in.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);

    const auto full = [] { return ZkTextureF(kWidth, kHeight); };
    const auto half = [] { return ZkTextureF(kWidth / 2, kHeight / 2); };
    const std::vector<std::pair<std::string, std::function<ZkTextureF()>>> operations = {
        {"box8", [&] { auto out = full(); boxBlur(in, out, 8); return out; }},
        {"box128", [&] { auto out = full(); boxBlur(in, out, 128); return out; }},
        {"fast8", [&] { auto out = full(); fastBlur(in, out, 8); return out; }},
        {"fast128", [&] { auto out = full(); fastBlur(in, out, 128); return out; }},
        {"warp_bilinear", [&] { auto out = half(); warp(in, out, ZkDualMoveSampler::kBilinear); return out; }},
        {"warp_lanczos", [&] { auto out = half(); warp(in, out, ZkDualMoveSampler::kSinc); return out; }},
        {"mip1", [&] {
             ZkMipTexF chain;
             chain.setTextureFrom(in);
             ZkTextureF out(chain.level(1).width(), chain.level(1).height());
             for (int j = 0; j < out.height(); ++j)
                 std::memcpy(out.row(j), chain.level(1).row(j), sizeof(float) * std::size_t(out.width()));
             return out;
         }},
        {"resize_half", [&] { auto out = half(); resize(in, out, 0.5f); return out; }},
        {"resize_double", [&] { ZkTextureF out(kWidth * 2, kHeight * 2); resize(in, out, 2.0f); return out; }},
    };
    for (const auto& [name, run] : operations)
        writeTexture(dir + "/" + name + ".f32", run());

    // Texel indices sit half a texel below image positions on both sides of the map.
    const GvMatrix33 transform = warpTransform();
    const GvVec3 origin = transform * GvVec3(0.5f, 0.5f, 1.0f);
    const GvVec2 alongX = transform.Delta(GvVec2(1, 0)), alongY = transform.Delta(GvVec2(0, 1));
    std::ofstream(dir + "/warp.txt") << alongX.x << ' ' << alongY.x << ' ' << origin.x - 0.5f << ' ' << alongX.y << ' '
                                     << alongY.y << ' ' << origin.y - 0.5f << '\n';
    return 0;
}

} // namespace

BENCHMARK(BoxBlur)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BoxBlurFreshMemory)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FastBlur)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Warp)
    ->Arg(ZkDualMoveSampler::kBilinear)
    ->Arg(ZkDualMoveSampler::kArea)
    ->Arg(ZkDualMoveSampler::kSinc)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(MipChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Resize)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--dump")
        return dump(argv[2]);
    return BinoqBenchmarks::Run(argc, argv);
}
