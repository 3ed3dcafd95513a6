// B_DisparityViewer loaded from its plug-in and rendered by the host at 1920 x 1080 on the example pair
// (parallax -19, -58 and -115 pixels): each display in the left view, beside rendering the Source's rgba
// alone, which every display starts from. Each render makes fresh render copies, so nothing is reused.
#include "zkOcclusionDetectorTestNodes.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/PluginLoader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Script {
    Script()
    {
        const char* build = std::getenv("TEMBRA_BUILD_DIR");
        const std::string plugin = std::string(build ? build : ".") + "/plugins/B_DisparityViewer.so";
        Qv::Image::PluginLoader::Failure failure;
        if (!Qv::Image::PluginLoader::load(plugin, &failure))
            std::cerr << plugin << ": " << failure.reason << "\n";
        graph.setFormat(Qv::Image::Format(kWidth, kHeight));
        graph.addNode(OcclusionTesting::PairNode::kClassName, "Pair");
        graph.addNode("B_DisparityViewer4_0", "View");
        graph.setInput("View", 0, "Pair");
    }
    Qv::Image::Graph graph;
};

// The graph is built at the first call, not while the program loads, and then shared by all
// benchmarks here. Knob values therefore carry over from one benchmark to the next.
Script& script()
{
    static Script s;
    return s;
}

// Times rendering one node at frame 1, view 1. The plane is allocated inside the loop, so its cost
// counts in every result, the plain Source included, and cancels out when a display is compared
// with it.
void render(benchmark::State& state, const char* node)
{
    Qv::Image::Graph& graph = script().graph;
    for (auto _ : state) {
        Qv::Image::ImagePlane plane(graph.format().box(), false, Qv::Image::ChannelSet::rgba());
        const Qv::Image::RenderResult result = graph.render(node, graph.context(1, 1), plane);
        if (!result.ok)
            state.SkipWithError(result.error.c_str());
    }
}

void BM_Source(benchmark::State& state) { render(state, "Pair"); }
BENCHMARK(BM_Source)->Unit(benchmark::kMillisecond)->UseRealTime();

// All three knobs are set on each run because the shared graph still holds the previous
// benchmark's values; leaving one out would make results depend on the order of runs. They are set
// before render() starts its loop, so the time of setting them is not measured. The inner quotes
// in the display names below are part of the text passed to fromText().
void BM_Display(benchmark::State& state, const char* display, int spacing)
{
    Qv::Image::Graph& graph = script().graph;
    graph.node("View")->knob("display")->fromText(display);
    graph.node("View")->knob("spacing")->fromText(std::to_string(spacing));
    graph.node("View")->knob("showBothDirections")->fromText("true");
    render(state, "View");
}
// A third of the spacing means about nine times as many grid points, so this pair shows how the
// cost grows with the number of arrows.
BENCHMARK_CAPTURE(BM_Display, vectors_spacing_30, "\"Disparity Vectors\"", 30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Display, vectors_spacing_10, "\"Disparity Vectors\"", 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Display, histogram, "\"Parallax Histogram\"", 30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Display, violation, "\"Parallax Violation\"", 30)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
