// Both depth conversions at 1920x1080 on the synthetic scene of a parallel rig: the converters alone on
// textures, and the nodes rendered through the host with its Camera node next to the host's pass-through
// of the channels they read (the scene rendered without a node). Milliseconds per frame and megapixels per
// second; compare within one run, the machine being shared.

#include "zkDepthTestScene.h"

#include <depth/zkDepthToDisparity.h>
#include <depth/zkDisparityToDepthConverter.h>

#include <Qv/Image/Channel.h>
#include <Qv/Image/Graph.h>
#include <Qv/Image/ImagePlane.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/PluginLoader.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace DepthTesting;
using namespace Qv::Image;

// The frame size is compile time data, so 1920 x 1080 gives 2.0736 million pixels for the rate in
// SetRate.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPixels = double(kWidth) * double(kHeight);
// The corners are inclusive, hence the minus one: x runs from 0 to 1919 and y from 0 to 1079. The
// origin is 0, so the loops below can use image positions directly as texel indices.
const ZkRectI kBox{0, 0, kWidth - 1, kHeight - 1};

CameraSettings At(double x)
{
    CameraSettings camera;
    camera.translate = Vector3d(x, 0, 0);
    return camera;
}

// Built on the first call and kept for the process, so filling it costs no timed iteration. It is
// const because the benchmarks share it; RenderThroughHost works on a copy.
const Scene& BenchScene()
{
    static const Scene scene = [] {
        Scene s = Scene::Make(At(0.0), At(0.5), kWidth, kHeight);
        s.hole = Box(100, 100, 200, 200);
        return s;
    }();
    return scene;
}

// Call this after the timing loop, when the iteration count is final. With kIsRate the total is
// divided by the elapsed time: 10 frames are 20.736 megapixels, which in half a second gives
// 41.472 MP/s.
void SetRate(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(kPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void DisparityToDepthConverter(benchmark::State& state)
{
    const Scene& scene = BenchScene();
    ZkTextureVec2 disparity(kBox);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            *disparity.texel(x, y) = scene.disparity(0, x, y);
    ZkTextureF depth(kBox);
    for (auto _ : state) {
        // Constructed inside the loop, so that a frame's time includes the per-frame setup from
        // the two projections as well as the pixels.
        Zelkor::Geomkit::DisparityToDepthConverter converter(scene.cameras[0], scene.cameras[1]);
        converter.process(disparity, depth);
    }
    SetRate(state);
}

void DepthToDisparityConverter(benchmark::State& state)
{
    const Scene& scene = BenchScene();
    ZkTextureF depth(kBox);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            (*depth.texel(x, y))[0] = scene.inverseDepth(0, x, y);
    ZkTextureVec2 disparity(kBox);
    for (auto _ : state) {
        // The projections go in as this camera, then the other one, in the order that matches the
        // view 0 depth filled in above.
        Zelkor::Geomkit::DepthToDisparity converter(scene.cameras[0], scene.cameras[1]);
        converter.process(depth, disparity);
    }
    SetRate(state);
}

// Finds the plug-in from the running executable, not from the working directory: a binary
// /b/bin/bench loads /b/plugins/name.so. The link in /proc exists on Linux, and read_symlink
// throws where it cannot be read.
std::string PluginFile(const char* name)
{
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "plugins" / (std::string(name) + ".so")).string();
}

// Renders the left view of a node on the scene, or of the scene alone (node null) for the channels.
void RenderThroughHost(benchmark::State& state, const char* plugin, const ChannelSet& input, const ChannelSet& output)
{
    // The copy comes first, because the next line narrows the channels of both views to the ones
    // this run reads, and the shared scene must stay as it is.
    CurrentScene() = BenchScene();
    CurrentScene().channels[0] = CurrentScene().channels[1] = input;
    Graph graph;
    graph.setFormat(Format(kWidth, kHeight));
    graph.addNode(SceneNode::kClassName, "Scene");
    std::string target = "Scene";
    if (plugin) {
        PluginLoader::Failure failure;
        if (!PluginLoader::load(PluginFile(plugin), &failure)) {
            state.SkipWithError(("cannot load " + failure.file + ": " + failure.reason).c_str());
            return;
        }
        Op* camera = graph.addNode("Camera", "Camera");
        // The second view gets its own translate before 0.5 is written to its x, so the first view
        // keeps its value. The rig then has the same 0.5 baseline as BenchScene.
        camera->knob("translate")->splitView(2);
        camera->knob("translate")->setValue(0.5, 0, 2);
        graph.addNode(std::string(plugin) + "4_0", "Node");
        graph.setInput("Node", 0, "Scene");
        graph.setInput("Node", 1, "Camera");
        target = "Node";
    }
    // Allocated once outside the loop, so its allocation is not timed. This Box excludes its right
    // and top edge, unlike kBox.
    ImagePlane plane(Box(0, 0, kWidth, kHeight), false, output);
    for (auto _ : state) {
        const RenderResult result = graph.render(target, graph.context(1, 1), plane);
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            // Returning here skips SetRate, so a failed run reports its error and no rate.
            return;
        }
    }
    SetRate(state);
}

const ChannelSet kDisparity{Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};

} // namespace

BENCHMARK(DisparityToDepthConverter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DepthToDisparityConverter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, DisparityToDepthNode, "B_DisparityToDepth", kDisparity, ChannelSet{Chan_Z})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The null plug-in makes the scene itself the target. Subtracting this time from that of the node
// above leaves roughly what the conversion adds.
BENCHMARK_CAPTURE(RenderThroughHost, DisparityPassThrough, nullptr, kDisparity, kDisparity)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, DepthToDisparityNode, "B_DepthToDisparity", ChannelSet{Chan_Z}, kDisparity)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(RenderThroughHost, DepthPassThrough, nullptr, ChannelSet{Chan_Z}, ChannelSet{Chan_Z})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
