// B_InteraxialShifter on a 1920x1080 frame of the example pair, both views shifted (one frame of output is
// the two views), rendered through the host on the CPU: the default positions (0.25 and 0.75) with and
// without the edges in alpha, next to the host's rendering of the inputs the node reads (both views' colour,
// occlusion and the disparity) without the node. Milliseconds per frame and megapixels per second of output;
// compare within one run, the machine being shared.

#include "zkOcclusionDetectorTestNodes.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/PluginLoader.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPixels = 2.0 * double(kWidth) * double(kHeight);

std::string PluginFile()
{
    std::filesystem::path const exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "plugins" / "B_InteraxialShifter.so").string();
}

// Renders both shifted views, or, with withNode false, the inputs of the node without it.
void RenderThroughHost(benchmark::State& state, bool withNode, char const* edgesToAlpha)
{
    Qv::Image::PluginLoader::Failure failure;
    if (!Qv::Image::PluginLoader::load(PluginFile(), &failure)) {
        state.SkipWithError(("cannot load " + failure.file + ": " + failure.reason).c_str());
        return;
    }
    Qv::Image::Graph graph;
    graph.setFormat(Qv::Image::Format(kWidth, kHeight));
    graph.addNode(OcclusionTesting::PairNode::kClassName, "Pair");
    graph.node("Pair")->knob("channels")->fromText(
        "rgba disparityL.x disparityL.y disparityR.x disparityR.y mask_occlusion.alpha");
    if (withNode) {
        graph.addNode("B_InteraxialShifter4_0", "Shift");
        graph.setInput("Shift", 0, "Pair");
        graph.node("Shift")->knob("outputEdgesToAlpha")->fromText(edgesToAlpha);
    }
    Qv::Image::ChannelSet const inputs =
        Qv::Image::ChannelSet::rgba() +
        Qv::Image::ChannelSet{Qv::Image::Chan_DisparityL_X, Qv::Image::Chan_DisparityL_Y, Qv::Image::Chan_DisparityR_X,
                              Qv::Image::Chan_DisparityR_Y, Qv::Image::getChannel("mask_occlusion.alpha")};
    auto const frame = [&] {
        for (int view : {1, 2}) {
            Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, kWidth, kHeight), false,
                                        withNode ? Qv::Image::ChannelSet::rgba() : inputs);
            Qv::Image::RenderResult const result = graph.render(withNode ? "Shift" : "Pair", graph.context(1, view), plane);
            if (!result.ok) {
                state.SkipWithError(result.error.c_str());
            }
            benchmark::DoNotOptimize(plane.readable());
        }
    };
    frame(); // makes the example pair once, outside the measurement
    for (auto _ : state) {
        frame();
    }
    state.counters["MP/s"] = benchmark::Counter(kPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(RenderThroughHost, Defaults, true, "false")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, EdgesToAlpha, true, "true")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, InputsWithoutNode, false, "")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
