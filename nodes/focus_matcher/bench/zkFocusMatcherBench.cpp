// B_FocusMatcher on a 1920x1080 frame of the example pair, its left view blurred by a Gaussian of sigma 2
// (the test node BlurView), rendered through the host on the CPU: both modes with the default correction
// ("Occlusions"), with "Occlusions and Edges" and with "None", next to the host's rendering of the inputs the
// node reads without the node. Milliseconds per frame, megapixels per second, and the accuracy: the corrected
// view's mean absolute difference from the true sharp view as a fraction of the blurred view's (1 is no
// change, 0 the sharp view). Compare timings within one run, the machine being shared.

#include "zkFocusMatcherTestNodes.h"
#include "zkOcclusionDetectorTestNodes.h"

#include "Tembra/ExamplePair.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/PluginLoader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPixels = double(kWidth) * double(kHeight);

std::string PluginFile()
{
    std::filesystem::path const exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "plugins" / "B_FocusMatcher.so").string();
}

// The mean absolute colour difference of a plane from the true left view.
double DifferenceFromTheTruth(Qv::Image::ImagePlane const& plane)
{
    static Tembra::Examples::StereoImages const pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1);
    double sum = 0.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::fabs(plane.at(x, y, c) - pair.left.pixel(x, y)[c]);
    return sum / (3.0 * kPixels);
}

// Renders the corrected left view with the given mode and correction, or, with an empty mode, the inputs of
// the node without it (both views' colour, disparity and occlusion).
void RenderThroughHost(benchmark::State& state, char const* mode, char const* correction)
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
    graph.addNode(FocusTesting::BlurView::kClassName, "Blur");
    graph.setInput("Blur", 0, "Pair");
    graph.node("Blur")->knob("sigma")->fromText("2");
    bool const withNode = mode[0] != '\0';
    if (withNode) {
        graph.addNode("B_FocusMatcher4_0", "Focus");
        graph.setInput("Focus", 0, "Blur");
        graph.node("Focus")->knob("matchingMode")->fromText(mode);
        graph.node("Focus")->knob("occlusionCorrection")->fromText(correction);
    }
    Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, kWidth, kHeight), false, Qv::Image::ChannelSet::rgba());
    auto const render = [&](std::string const& node, int view, Qv::Image::ChannelSet const& channels) {
        plane = Qv::Image::ImagePlane(Qv::Image::Box(0, 0, kWidth, kHeight), false, channels);
        Qv::Image::RenderResult const result = graph.render(node, graph.context(1, view), plane);
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
        }
        benchmark::DoNotOptimize(plane.readable());
    };
    auto const frame = [&] {
        if (!withNode) {
            render("Blur", 2,
                   Qv::Image::ChannelSet::rgba() +
                       Qv::Image::ChannelSet{Qv::Image::Chan_DisparityL_X, Qv::Image::Chan_DisparityL_Y,
                                             Qv::Image::Chan_DisparityR_X, Qv::Image::Chan_DisparityR_Y,
                                             Qv::Image::getChannel("mask_occlusion.alpha")});
        }
        render(withNode ? "Focus" : "Blur", 1, Qv::Image::ChannelSet::rgba());
    };
    frame(); // makes the example pair once, outside the measurement
    double const difference = DifferenceFromTheTruth(plane);
    for (auto _ : state) {
        frame();
    }
    state.counters["MP/s"] = benchmark::Counter(kPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    render("Blur", 1, Qv::Image::ChannelSet::rgba());
    state.counters["residual"] = difference / DifferenceFromTheTruth(plane);
}

BENCHMARK_CAPTURE(RenderThroughHost, MatchEdges, "Match Edges", "Occlusions")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, MatchEdgesWithEdges, "Match Edges", "Occlusions and Edges")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, MatchEdgesUncorrected, "Match Edges", "None")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, ReconstructEdges, "Reconstruct Edges", "Occlusions")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, InputsWithoutNode, "", "")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
