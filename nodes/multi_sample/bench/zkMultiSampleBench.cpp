// B_MultiSample on a 1920x1080 RGBA frame with 30 % holes, rendered through the host on the CPU, next to
// the same frame rendered without the node, the pull-push fill alone on framework images, and the
// framework's copy kernel over the same frame (the bandwidth bound). Throughput in megapixels per second;
// "peakMB" is the resident memory the first iteration adds at its peak (run one benchmark per process, with
// --benchmark_filter, for figures that do not depend on the pools an earlier benchmark left filled). Each
// benchmark warms up first, so the times are those of later frames, not of the first, page-faulting one.

#include "matching/krpPullPush.h"

#include "bridge/krpBufferManager.h"

#include "imageops/krpMergeAndCopy.h"

#include "KRP/Compute/Context.h"
#include "KRP/Library.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Memory.h"
#include "Qv/Image/PluginLoader.h"
#include "Qv/Image/Row.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <fstream>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPixels = double(kWidth) * double(kHeight);

// 30 % of the pixels are holes, spread by a hash of their position.
bool IsHole(int x, int y)
{
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h % 100u < 30u;
}

float Sample(int x, int y, int c)
{
    return 0.001f * float(x) + 0.002f * float(y) + 0.25f * float(c);
}

// A 1920x1080 RGBA frame whose alpha is 0 at the holes (where the colour holds garbage) and 1 elsewhere.
class HoleFrame : public Qv::Image::Iop {
public:
    explicit HoleFrame(Qv::Image::Node* node) : Qv::Image::Iop(node) {}
    char const* Class() const override { return "MultiSampleBenchFrame"; }
    char const* node_help() const override { return "A frame with 30 % holes."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row) override
    {
        (channels & Qv::Image::ChannelSet::rgba()).forEach([&](Qv::Image::Channel z) {
            float* const out = row.writable(z);
            for (int i = x; i < r; ++i) {
                bool const hole = IsHole(i, y);
                out[i] = z == Qv::Image::Chan_Alpha ? (hole ? 0.0f : 1.0f) : hole ? 1e6f : Sample(i, y, z - 1);
            }
        });
    }

protected:
    void _validate(bool) override
    {
        info_.set(Qv::Image::Box(0, 0, kWidth, kHeight));
        info_.setFormat(scriptFormat());
        info_.setChannels(Qv::Image::ChannelSet::rgba());
    }
};

Qv::Image::Op* MakeHoleFrame(Qv::Image::Node* node)
{
    return new HoleFrame(node);
}

Qv::Image::Op::Description const kHoleFrame("MultiSampleBenchFrame", MakeHoleFrame);

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 when it cannot be read.
std::int64_t StatusBytes(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string const prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atoll(line.c_str() + prefix.size()) * 1024;
        }
    }
    return 0;
}

// Runs work and answers the peak resident memory it added above the level before it, in megabytes: the
// kernel's high-water mark is reset to the current level first (writing 5 to /proc/self/clear_refs).
double PeakMegabytes(std::function<void()> const& work)
{
    std::int64_t const before = StatusBytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    work();
    return double(std::max<std::int64_t>(0, StatusBytes("VmHWM") - before)) / (1024.0 * 1024.0);
}

// Measures the first iteration of a benchmark in the process only: later ones (also those of the runs the
// benchmark library repeats) reuse the memory pools the first one filled.
class FirstIterationPeak {
public:
    void run(std::function<void()> const& work)
    {
        if (_measured) {
            work();
            return;
        }
        _peak = PeakMegabytes(work);
        _measured = true;
    }
    double megabytes() const { return _peak; }

private:
    bool _measured = false;
    double _peak = 0.0;
};

void SetCounters(benchmark::State& state, double peakMB)
{
    state.counters["MP/s"] =
        benchmark::Counter(kPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["peakMB"] = peakMB;
}

std::string PluginFile()
{
    std::filesystem::path const exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "plugins" / "B_MultiSample.so").string();
}

// Renders the rgba plane of node through the host; with freshMemory the host's pool of freed blocks is
// emptied before every frame, so that every plane of the frame is made on memory mapped afresh.
void RenderThroughHost(benchmark::State& state, bool withNode, bool freshMemory = false)
{
    Qv::Image::PluginLoader::Failure failure;
    if (!Qv::Image::PluginLoader::load(PluginFile(), &failure)) {
        state.SkipWithError(("cannot load " + failure.file + ": " + failure.reason).c_str());
        return;
    }
    Qv::Image::Graph graph;
    graph.setFormat(Qv::Image::Format(kWidth, kHeight));
    graph.addNode("MultiSampleBenchFrame", "Frame");
    std::string target = "Frame";
    if (withNode) {
        Qv::Image::Op* const fill = graph.addNode("B_MultiSample4_0", "Fill");
        graph.setInput("Fill", 0, "Frame");
        fill->knob("channels")->fromText("rgba");
        fill->knob("sample")->fromText("Source Alpha");
        target = "Fill";
    }
    static FirstIterationPeak peak; // the first iteration in this process
    for (auto _ : state) {
        if (freshMemory) {
            state.PauseTiming();
            Qv::Image::Memory::releasePool();
            state.ResumeTiming();
        }
        Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, kWidth, kHeight), false, Qv::Image::ChannelSet::rgba());
        peak.run([&] {
            Qv::Image::RenderResult const result = graph.render(target, graph.context(1, 1), plane);
            if (!result.ok) {
                state.SkipWithError(result.error.c_str());
            }
        });
        benchmark::DoNotOptimize(plane.readable());
    }
    SetCounters(state, peak.megabytes());
}

void BM_MultiSampleThroughHost(benchmark::State& state)
{
    RenderThroughHost(state, true);
}

void BM_FrameThroughHostWithoutNode(benchmark::State& state)
{
    RenderThroughHost(state, false);
}

void BM_MultiSampleThroughHostFreshMemory(benchmark::State& state)
{
    RenderThroughHost(state, true, true);
}

void BM_FrameThroughHostWithoutNodeFreshMemory(benchmark::State& state)
{
    RenderThroughHost(state, false, true);
}

KRP::Image::Image FrameImage(int channels, std::function<float(int, int, int)> const& f)
{
    KRP::Image::Image image(KRP::Image::Info{{0, 0, kWidth, kHeight}, channels, KRP::Pixel::kDataFloat},
                            KRPLibrary::GetCurrentCPUContext()->device());
    KRP::Kernel::ImageView const view = image.hostView();
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                *view.at<float>(x, y, c) = f(x, y, c);
    return image;
}

void BM_PullPushFill(benchmark::State& state)
{
    KRP::Compute::Device& cpu = KRPLibrary::GetCurrentCPUContext()->device();
    KRP::Image::Image const image = FrameImage(4, [](int x, int y, int c) { return IsHole(x, y) ? 1e6f : Sample(x, y, c); });
    KRP::Image::Image const weights = FrameImage(1, [](int x, int y, int) { return IsHole(x, y) ? 0.0f : 1.0f; });
    KRP::Image::Image const output = FrameImage(4, [](int, int, int) { return 0.0f; });
    static FirstIterationPeak peak; // the first iteration in this process
    for (auto _ : state) {
        peak.run([&] {
            KRP::Utils::BufferManagement::BufferManager manager(cpu, cpu);
            KRP::PictureBuilder::PullPush(manager, 19).process(image, weights, output);
        });
    }
    SetCounters(state, peak.megabytes());
}

void BM_FrameworkCopyKernel(benchmark::State& state)
{
    KRP::Image::Image const source = FrameImage(4, Sample);
    KRP::Image::Image const destination = FrameImage(4, [](int, int, int) { return 0.0f; });
    static FirstIterationPeak peak; // the first iteration in this process
    for (auto _ : state) {
        peak.run([&] { KRP::Common::Copy(source, destination); });
    }
    SetCounters(state, peak.megabytes());
    state.counters["GB/s"] = benchmark::Counter(2.0 * kPixels * 4.0 * sizeof(float) * double(state.iterations()) / 1e9,
                                                benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MultiSampleThroughHost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
BENCHMARK(BM_FrameThroughHostWithoutNode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
BENCHMARK(BM_MultiSampleThroughHostFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
BENCHMARK(BM_FrameThroughHostWithoutNodeFreshMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);
BENCHMARK(BM_PullPushFill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
BENCHMARK(BM_FrameworkCopyKernel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

} // namespace
