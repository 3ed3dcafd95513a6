// B_ColourMatcher on a 1920x1080 frame of the example pair with a colour cast on the left view, the left view
// matched to the right, rendered through the host on the CPU: "Local Matching" with the defaults (five block
// sizes), with one block size, with the occlusions stabilised over five frames against none, and "Basic",
// next to the host's rendering of the inputs the node reads without the node. Milliseconds per frame and
// megapixels per second, with the colour error left as a fraction of the cast's; compare within one run, the
// machine being shared.

#include "zkColourCastTestNode.h"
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
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPixels = double(kWidth) * double(kHeight);

std::string PluginFile()
{
    std::filesystem::path const exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "plugins" / "B_ColourMatcher.so").string();
}

// Mean absolute colour error of a plane against the true left view.
double ErrorOf(Qv::Image::ImagePlane const& plane)
{
    static Tembra::Examples::StereoImages const pair = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1);
    int const channels[] = {pair.left.channelIndex("rgba.red"), pair.left.channelIndex("rgba.green"),
                            pair.left.channelIndex("rgba.blue")};
    double sum = 0.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::fabs(plane.at(x, y, c) - pair.left.pixel(x, y)[channels[c]]);
    return sum / (3.0 * kPixels);
}

// Renders the matched left view with the knobs given, or, with withNode false, the inputs of the node without
// it (both views' colour, disparity and occlusion).
void RenderThroughHost(benchmark::State& state, bool withNode, std::vector<std::pair<char const*, char const*>> knobs)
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
    graph.addNode(ColourTesting::ColourCastNode::kClassName, "Cast");
    graph.setInput("Cast", 0, "Pair");
    graph.node("Cast")->knob("gain")->fromText("[1.25, 0.85, 1.1]");
    graph.node("Cast")->knob("lift")->fromText("[0.04, -0.03, 0.06]");
    if (withNode) {
        graph.addNode("B_ColourMatcher4_0", "Match");
        graph.setInput("Match", 0, "Cast");
        for (auto const& [knob, value] : knobs)
            graph.node("Match")->knob(knob)->fromText(value);
    }
    auto const render = [&](char const* node, int view, Qv::Image::ChannelSet const& channels) {
        Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, kWidth, kHeight), false, channels);
        Qv::Image::RenderResult const result = graph.render(node, graph.context(1, view), plane);
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
        }
        return plane;
    };
    auto const frame = [&] {
        if (withNode) {
            return render("Match", 1, Qv::Image::ChannelSet::rgba());
        }
        render("Cast", 2, Qv::Image::ChannelSet::rgba());
        return render("Cast", 1, Qv::Image::ChannelSet::rgba() +
                             Qv::Image::ChannelSet{Qv::Image::Chan_DisparityL_X, Qv::Image::Chan_DisparityL_Y,
                                                   Qv::Image::Chan_DisparityR_X, Qv::Image::Chan_DisparityR_Y,
                                                   Qv::Image::getChannel("mask_occlusion.alpha")});
    };
    // Makes the example pair once, outside the measurement.
    double const cast = ErrorOf(render("Cast", 1, Qv::Image::ChannelSet::rgba()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame().readable());
    }
    double const matched = ErrorOf(frame());
    state.counters["MP/s"] = benchmark::Counter(kPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["error_left"] = withNode ? matched / cast : 1.0;
}

BENCHMARK_CAPTURE(RenderThroughHost, LocalDefaults, true, {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, LocalOneBlockSize, true, {{"samples", "1"}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, LocalNotStabilised, true, {{"stabiliseOcclusions", "false"}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, LocalNoCompensation, true, {{"occlusionCorrection", "None"}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, Basic, true, {{"matchingMode", "Basic"}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, InputsWithoutNode, false, {})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
