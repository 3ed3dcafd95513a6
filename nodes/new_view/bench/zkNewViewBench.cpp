// B_NewView on a 1920x1080 frame of the example pair (the left view rebuilt from the right), rendered through
// the host on the CPU: with the default fill and correction ("Use original", "Match original"), with the
// other fills and corrections, and with both set to "None" (the plain warp), next to the host's rendering of
// the inputs the node reads (both views' colour, the disparity and the occlusion) without the node.
// Milliseconds per frame and megapixels per second; compare within one run, the machine being shared.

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
constexpr double kPixels = double(kWidth) * double(kHeight);

std::string PluginFile()
{
    std::filesystem::path const exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "plugins" / "B_NewView.so").string();
}

// Renders the rebuilt left view with the given fill and correction, or, with an empty fill, the inputs of the
// node without it (both views' colour, disparity and occlusion).
void RenderThroughHost(benchmark::State& state, char const* fill, char const* correction)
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
    bool const withNode = fill[0] != '\0';
    if (withNode) {
        graph.addNode("B_NewView4_0", "Rebuild");
        graph.setInput("Rebuild", 0, "Pair");
        graph.node("Rebuild")->knob("occlusionCorrection")->fromText(fill);
        graph.node("Rebuild")->knob("edgeCorrection")->fromText(correction);
    }
    auto const render = [&](int view, Qv::Image::ChannelSet const& channels) {
        Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, kWidth, kHeight), false, channels);
        Qv::Image::RenderResult const result = graph.render(withNode ? "Rebuild" : "Pair", graph.context(1, view), plane);
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
        }
        benchmark::DoNotOptimize(plane.readable());
    };
    auto const frame = [&] {
        if (withNode) {
            render(1, Qv::Image::ChannelSet::rgba());
            return;
        }
        render(1, Qv::Image::ChannelSet::rgba());
        render(2, Qv::Image::ChannelSet::rgba() +
                      Qv::Image::ChannelSet{Qv::Image::Chan_DisparityL_X, Qv::Image::Chan_DisparityL_Y,
                                            Qv::Image::Chan_DisparityR_X, Qv::Image::Chan_DisparityR_Y,
                                            Qv::Image::getChannel("mask_occlusion.alpha")});
    };
    frame(); // makes the example pair once, outside the measurement
    for (auto _ : state) {
        frame();
    }
    state.counters["MP/s"] = benchmark::Counter(kPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(RenderThroughHost, Defaults, "Use original", "Match original")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, ExpandForegroundMatchForeground, "Expand foreground", "Match foreground")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, PlainWarp, "None", "None")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, InputsWithoutNode, "", "")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
