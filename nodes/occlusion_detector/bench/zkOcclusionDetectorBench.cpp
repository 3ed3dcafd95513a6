// B_OcclusionDetector on a 1920x1080 frame of the example pair (left view), rendered through the host on
// the CPU, next to the host's pass-through of the same frame (the four disparity channels the node reads,
// rendered without the node), and the occlusion estimator alone on framework images. Milliseconds per frame
// and megapixels per second; compare the first two in one run, the machine being shared.

#include "zkOcclusionDetectorTestNodes.h"

#include "picture/krpOcclusionEstimator.h"

#include "bridge/krpBufferManager.h"

#include "KRP/Compute/Context.h"
#include "KRP/Library.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/PluginLoader.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPixels = double(kWidth) * double(kHeight);

std::string PluginFile()
{
    std::filesystem::path const exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "plugins" / "B_OcclusionDetector.so").string();
}

Qv::Image::ChannelSet Disparity()
{
    using namespace Qv::Image;
    return {Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
}

void SetRate(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(kPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Renders the occlusion mask of the node, or the disparity of the pair without the node.
void RenderThroughHost(benchmark::State& state, bool withNode)
{
    Qv::Image::PluginLoader::Failure failure;
    if (!Qv::Image::PluginLoader::load(PluginFile(), &failure)) {
        state.SkipWithError(("cannot load " + failure.file + ": " + failure.reason).c_str());
        return;
    }
    Qv::Image::Graph graph;
    graph.setFormat(Qv::Image::Format(kWidth, kHeight));
    graph.addNode(OcclusionTesting::PairNode::kClassName, "Pair");
    std::string target = "Pair";
    Qv::Image::ChannelSet channels = Disparity();
    if (withNode) {
        graph.addNode("B_OcclusionDetector4_0", "Detect");
        graph.setInput("Detect", 0, "Pair");
        target = "Detect";
        channels = Qv::Image::ChannelSet(Qv::Image::getChannel("mask_occlusion.alpha"));
    }
    auto const render = [&] {
        Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, kWidth, kHeight), false, channels);
        Qv::Image::RenderResult const result = graph.render(target, graph.context(1, 1), plane);
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
        }
        benchmark::DoNotOptimize(plane.readable());
    };
    render(); // makes the example pair once, outside the measurement
    for (auto _ : state) {
        render();
    }
    SetRate(state);
}

void BM_OcclusionDetectorThroughHost(benchmark::State& state)
{
    RenderThroughHost(state, true);
}

void BM_DisparityThroughHostWithoutNode(benchmark::State& state)
{
    RenderThroughHost(state, false);
}

// The two views' fields of the pair as framework images.
KRP::Image::Image Field(Tembra::ImageBuffer const& image, char const* x, char const* y)
{
    KRP::Image::Image field(KRP::Image::Info{{0, 0, kWidth, kHeight}, 2, KRP::Pixel::kDataFloat},
                            KRPLibrary::GetCurrentCPUContext()->device());
    KRP::Kernel::ImageView const view = field.hostView();
    int const cx = image.channelIndex(x);
    int const cy = image.channelIndex(y);
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) {
            *view.at<float>(i, j, 0) = image.pixel(i, j)[cx];
            *view.at<float>(i, j, 1) = image.pixel(i, j)[cy];
        }
    return field;
}

void BM_OcclusionEstimatorAlone(benchmark::State& state)
{
    KRP::Compute::Device& cpu = KRPLibrary::GetCurrentCPUContext()->device();
    Tembra::ImageBuffer const left = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1).left;
    KRP::Image::Image const own = Field(left, "disparityR.x", "disparityR.y");
    KRP::Image::Image const other = Field(left, "disparityL.x", "disparityL.y");
    KRP::Image::Image const mask(KRP::Image::Info{{0, 0, kWidth, kHeight}, 1, KRP::Pixel::kDataFloat}, cpu);
    for (auto _ : state) {
        KRP::Utils::BufferManagement::BufferManager manager(cpu, cpu);
        KRP::PictureBuilder::OcclusionEstimator(manager, 19).processManaged(own, other, mask, true, 1.0f, 1.0f, 2, 5);
    }
    SetRate(state);
}

BENCHMARK(BM_OcclusionDetectorThroughHost)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisparityThroughHostWithoutNode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OcclusionEstimatorAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
