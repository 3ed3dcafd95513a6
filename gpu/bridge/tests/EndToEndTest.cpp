// The test plug-in on BinoqKRPBase rendered through the host: the CPU road, the GPU road on a simulated GPU,
// the fall-back after a failed GPU allocation, the CPU rerun after a failed GPU launch, and the node's errors.
#include "BridgeTestNodes.h"

#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/PluginLoader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace BridgeTesting;
using KRP::Simulation::ScopedSimulatedGPUs;
using Qv::Image::Box;
using Qv::Image::ChannelSet;

// Each test calls build() to make a two-node graph and render() to pull the "test" node, then
// checks the pixels against the pattern's own formula. A test that needs a GPU declares its
// ScopedSimulatedGPUs before build(). The graph and the plane are optional because both are made
// anew inside a test, and the graph, being a member, outlives the simulated GPUs declared in the
// test's body.
class BridgeNodeTest : public testing::Test {
protected:
    void SetUp() override
    {
        Qv::Image::PluginLoader::Failure failure;
        ASSERT_TRUE(Qv::Image::PluginLoader::load(BRIDGE_TEST_PLUGIN, &failure)) << failure.reason;
    }

    // Builds source -> test after the simulated GPUs are set, so the node sees them.
    void build(float offset, int steps, char const* nodeClass = "BridgeTestNode")
    {
        // emplace() destroys an earlier graph, so one test can call build() repeatedly and start
        // each time with new nodes and default knobs.
        graph.emplace();
        graph->addNode("BridgeTestPattern", "source");
        graph->addNode(nodeClass, "test");
        graph->setInput("test", 0, "source");
        graph->node("test")->knob("offset")->setValue(offset);
        graph->node("test")->knob("steps")->setValue(steps);
    }

    // Renders into a new 8 x 6 RGBA plane and leaves the printed text in out. The fractions are
    // appended to progress and never cleared, so a test that renders twice sees both runs in it.
    Qv::Image::RenderResult render(int view = 1, Qv::Image::RenderOptions options = {})
    {
        plane.emplace(Box(0, 0, 8, 6), false, ChannelSet::rgba());
        // The callback is told which node reports; the fractions of the source are dropped so that
        // they don't mix with those of the node under test.
        options.progress = [this](std::string const& node, double fraction, std::string const&) {
            if (node == "test") progress.push_back(fraction);
        };
        // The capture spans just the render call, so out holds what the render printed and nothing
        // from build() or the checks.
        testing::internal::CaptureStdout();
        Qv::Image::RenderResult result = graph->render("test", graph->context(1.0, view), *plane, options);
        out = testing::internal::GetCapturedStdout();
        return result;
    }

    // The comparison is exact, so the offset must arrive in full however many steps it was split
    // into. A fatal failure in here leaves this helper only; the calling test goes on.
    void expectSourcePlus(float offset, int view = 1)
    {
        for (int c = 0; c < 4; ++c)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(plane->at(x, y, c), PatternNode::Value(x, y, c, view) + offset)
                        << x << "," << y << "," << c;
    }

    // Reads the counter of the first OpenCL device, or 0 without one. Tests compare two readings,
    // because a single value may include launches made earlier.
    static std::uint64_t gpuLaunches()
    {
        std::vector<KRP::Compute::ContextPtr> const gpus = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
        return gpus.empty() ? 0 : gpus.front()->device(0).launchCount();
    }

    std::optional<Qv::Image::Graph> graph;
    std::optional<Qv::Image::ImagePlane> plane;
    std::vector<double> progress;
    std::string out;
};

TEST_F(BridgeNodeTest, RendersOnTheCPUWithoutAGPU)
{
    build(0.5f, 2);
    EXPECT_EQ(graph->node("test")->knob("gpuName")->text(), "Not available");
    // View 2 goes to the render and to the expectation alike, since the pattern's value takes the
    // view as an argument.
    Qv::Image::RenderResult const result = render(2);
    ASSERT_TRUE(result.ok) << result.error;
    expectSourcePlus(0.5f, 2);
    EXPECT_EQ(out, "");
    // With two steps the node reports half-way through each one, 0.5 / 2 = 0.25 and 1.5 / 2 =
    // 0.75, and then 1.0 at the end.
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.75, 1.0}));
}

TEST_F(BridgeNodeTest, RendersOnTheGPUWhenOneIsThere)
{
    ScopedSimulatedGPUs gpus("opencl:1");
    build(0.5f, 2);
    std::uint64_t const before = gpuLaunches();
    Qv::Image::RenderResult const result = render();
    ASSERT_TRUE(result.ok) << result.error;
    expectSourcePlus(0.5f);
    EXPECT_EQ(out, "");
    // Two steps need at least two launches; the lower bound leaves room for further launches in
    // the same render.
    EXPECT_GE(gpuLaunches() - before, 2u) << "both steps ran on the GPU";
}

TEST_F(BridgeNodeTest, StaysOnTheCPUWhenTheSwitchIsOff)
{
    ScopedSimulatedGPUs gpus("opencl:1");
    build(0.5f, 1);
    // The GPU is present and the node was built with it in place, so the unchanged launch count
    // below can be put down to this knob.
    graph->node("test")->knob("useGPUIfAvailable")->setValue(0.0);
    std::uint64_t const before = gpuLaunches();
    ASSERT_TRUE(render().ok);
    expectSourcePlus(0.5f);
    EXPECT_EQ(gpuLaunches(), before);
}

TEST_F(BridgeNodeTest, AFailedGPUAllocationFinishesOnTheCPU)
{
    // The source's copy and the first step fit on the GPU; the second step's image does not.
    ScopedSimulatedGPUs gpus("opencl:1", "alloc-fail-after=2");
    build(0.75f, 3);
    Qv::Image::RenderResult const result = render();
    ASSERT_TRUE(result.ok) << result.error;
    // The whole text is compared, so the warning must appear exactly once, although a third step
    // still follows the one that ran out of memory.
    EXPECT_EQ(out, "Warning: not enough memory on GPU, switching to CPU.\n");
    expectSourcePlus(0.75f);
}

// Out of GPU memory at each allocation of a pass in turn, up to a render where every allocation fits: the
// fall-back carries the views, tuples and handles the pass holds, so the pixels are always the CPU's.
TEST_F(BridgeNodeTest, RunningOutOfGPUMemoryAtAnyAllocationGivesTheCPUPixels)
{
    // Both node classes have to give the same pixels, source plus 0.75, so one expectation serves
    // the two of them.
    for (char const* nodeClass : {"BridgeTestNode", "BridgeViewsTestNode"}) {
        // n is the number of allocations that succeed before one fails: 0 fails the very first, 1
        // the second, and so on. The loop has no condition of its own and ends at the first render
        // that prints no warning.
        for (int n = 0;; ++n) {
            SCOPED_TRACE(std::string(nodeClass) + " with alloc-fail-after=" + std::to_string(n));
            // Stops the search if the warning never goes away, which would otherwise loop for
            // ever.
            ASSERT_LT(n, 64) << "the render never fitted";
            ScopedSimulatedGPUs gpus("opencl:1", "alloc-fail-after=" + std::to_string(n));
            build(0.75f, 3, nodeClass);
            Qv::Image::RenderResult const result = render();
            ASSERT_TRUE(result.ok) << result.error;
            expectSourcePlus(0.75f);
            // The break comes after the pixel check, so the last render, which stayed on the GPU,
            // is compared as well.
            if (out.empty()) break;
            EXPECT_EQ(out, "Warning: not enough memory on GPU, switching to CPU.\n");
        }
    }
}

TEST_F(BridgeNodeTest, AFailedGPULaunchRerunsOnTheCPUWithTheSamePixels)
{
    ScopedSimulatedGPUs gpus("opencl:1", "launch-fail");
    build(0.75f, 3);
    Qv::Image::RenderResult const result = render();
    ASSERT_TRUE(result.ok) << result.error;
    // A launch failure has a wording of its own, without the mention of memory, which tells this
    // road from the allocation fall-back.
    EXPECT_EQ(out, "Warning: switching to CPU.\n");
    // The rerun has to begin from the untouched source: a step counted twice would give more than
    // source + 0.75 and fail the exact comparison.
    expectSourcePlus(0.75f);
}

TEST_F(BridgeNodeTest, ARenderCancelledWhileFetchingEndsWithoutAnError)
{
    build(0.5f, 1);
    Qv::Image::RenderOptions options;
    // Cancels after one of the six rows, while the node is still fetching its input.
    options.abortAfterRows = 1;
    Qv::Image::RenderResult const result = render(1, options);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.error, "the render was cancelled") << "the host's text: the node set no error of its own";
    // A cancelled fetch must not be taken for a GPU or memory failure, so no warning may be
    // printed.
    EXPECT_EQ(out, "");
}

TEST_F(BridgeNodeTest, AnUnconnectedSourceIsMissingViews)
{
    build(0.5f, 1);
    // An empty name disconnects the input. The graph is built complete first, so the connection is
    // the one thing that differs from a working render.
    graph->setInput("test", 0, "");
    Qv::Image::RenderResult const result = render();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Input Source missing views. Please provide left and right views.");
}

TEST_F(BridgeNodeTest, AOneViewScriptFailsPreValidation)
{
    build(0.5f, 1);
    // The views are cut to one after the build, so the check has to look at the script's views at
    // render time and not at those the node was created with.
    graph->setViews({"main"});
    Qv::Image::RenderResult const result = render();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "There are insufficient views to define a stereo pair. Please set up views for stereo.");
}

TEST_F(BridgeNodeTest, TheInvertedSourceAlphaMixesResultAndSource)
{
    ScopedSimulatedGPUs gpus("opencl:1");
    build(0.5f, 1);
    // Option 2 weights the result by one minus the source's alpha.
    graph->node("test")->knob("maskWith")->setValue(2);
    ASSERT_TRUE(render().ok);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                float const source = PatternNode::Value(x, y, c, 1);
                // Mixing source x (1 - matte) with (source + 0.5) x matte leaves source + 0.5 x
                // matte. An alpha of 0.75 gives a matte of 0.25 and so adds 0.125.
                float const matte = 1.0f - PatternNode::Value(x, y, 3, 1);
                // The mix multiplies and adds floats, so its rounding error grows with source and
                // matte. For a source of 100 and a matte of 2 the tolerance is 0.0002 + 0.001 =
                // 0.0012.
                float const tolerance = 1e-6f * std::abs(source) * std::abs(matte) + 1e-3f;
                EXPECT_NEAR(plane->at(x, y, c), source + 0.5f * matte, tolerance);
            }
}

// A fetched input shares the plane the host caches for the upstream node: a CPU render must leave it as it was.
TEST_F(BridgeNodeTest, ACPURenderLeavesTheSourcesCachedPlaneAsItWas)
{
    build(0.5f, 2);
    Qv::Image::Iop* const source = graph->node("source")->iop();
    Qv::Image::Iop* const test = graph->node("test")->iop();
    Qv::Image::ImagePlane result(Box(0, 0, 8, 6), false, ChannelSet::rgba());
    // The node runs first and the source is read afterwards; a node that added its offset in place
    // would leave the offset in the plane fetched next.
    test->fetchPlane(result);
    Qv::Image::ImagePlane cached(Box(0, 0, 8, 6), false, ChannelSet::rgba());
    source->fetchPlane(cached);
    Qv::Image::ImagePlane again(Box(0, 0, 8, 6), false, ChannelSet::rgba());
    source->fetchPlane(again);
    // Without this the pixel check would prove nothing: if each fetch gave a new plane, a change
    // made by the node could not show up in it.
    ASSERT_EQ(cached.memory(), again.memory()) << "the host hands out its cached plane";
    // The planes are fetched directly, with no context passed in, so the view for the expected
    // values is taken from the source itself.
    int const view = source->outputContext().view();
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(cached.at(x, y, c), PatternNode::Value(x, y, c, view)) << x << "," << y << "," << c;
                ASSERT_EQ(result.at(x, y, c), PatternNode::Value(x, y, c, view) + 0.5f) << x << "," << y << "," << c;
            }
}

} // namespace
