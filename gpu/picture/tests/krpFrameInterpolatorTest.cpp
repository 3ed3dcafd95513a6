// The frame interpolator on two synthetic frames with exact motion (a textured block moving 4 pixels right
// over a still textured background): the end fractions give the frames back, the middle puts the block half
// way, the edge region goes to the alpha, images anywhere in the plane, refused arguments, and simulated
// GPUs giving the CPU's pixels while the caller's images stay as they were.

#include "picture/krpFrameInterpolator.h"

#include "krpPictureTestImages.h"

#include "KRP/Compute/Context.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using namespace KRP::PictureBuilder::Testing;
using KRP::PictureBuilder::FrameInterpolator;
using KRP::Utils::BufferManagement::BufferManager;

// W x H frames; the block covers columns [a + s, b + s) and rows [r0, r1) at fraction s / 4 of the motion.
struct Motion {
    static constexpr int W = 56, H = 20, a = 20, b = 32, r0 = 5, r1 = 15, step = 4;
    static bool InBlock(int x, int y, float shift) { return y >= r0 && y < r1 && x >= a + shift && x < b + shift; }
    static float Background(float u, int y, int c)
    {
        return c == 3 ? 1.0f : 0.1f + 0.2f * (0.5f + 0.5f * std::sin(0.7f * u + 1.1f * y + 0.9f * c));
    }
    static float Block(float u, int y, int c)
    {
        return c == 3 ? 1.0f : 0.7f + 0.2f * (0.5f + 0.5f * std::cos(0.6f * u - 0.8f * y + 1.7f * c));
    }
    // The frame at fraction t: the block moved by t x step (whole-pixel fractions only).
    static float Frame(float t, int x, int y, int c)
    {
        float const shift = t * step;
        return InBlock(x, y, shift) ? Block(x - shift, y, c) : Background(static_cast<float>(x), y, c);
    }
    // Channels 0 and 1: the second frame's vectors into the first; 2 and 3: the first's into the second.
    static float Vectors(int x, int y, int c)
    {
        if (c == 1 || c == 3) {
            return 0.0f;
        }
        return c == 0 ? (InBlock(x, y, step) ? -step : 0.0f) : (InBlock(x, y, 0) ? step : 0.0f);
    }
    // Far enough from the block's edges at every fraction for the edge correction and the fills to stay away.
    static bool Away(int x, int y)
    {
        int const margin = 6;
        bool const nearRows = y >= r0 - margin && y < r1 + margin;
        bool const nearColumns = x >= a - margin && x < b + step + margin;
        bool const inside = y >= r0 + margin && y < r1 - margin && x >= a + step + margin && x < b - margin;
        return (!nearRows || !nearColumns || inside) && x >= margin && x < W - margin;
    }
};

Box Frame(int x = 0, int y = 0)
{
    return {x, y, x + Motion::W, y + Motion::H};
}

struct Frames {
    explicit Frames(KRP::Compute::Device& device = CpuDevice(), int x = 0, int y = 0)
        : first(MakeImage(Frame(x, y), 4, [=](int u, int v, int c) { return Motion::Frame(0.0f, u - x, v - y, c); },
                          device)),
          second(MakeImage(Frame(x, y), 4, [=](int u, int v, int c) { return Motion::Frame(1.0f, u - x, v - y, c); },
                           device)),
          vectors(MakeImage(Frame(x, y), 4, [=](int u, int v, int c) { return Motion::Vectors(u - x, v - y, c); },
                            device)),
          output(MakeConstant(Frame(x, y), 4, -1.0f, device))
    {
    }
    Image first, second, vectors, output;
};

Image Interpolate(float t, bool edgesToAlpha = false, int x = 0, int y = 0)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Frames frames(CpuDevice(), x, y);
    FrameInterpolator interpolator(manager, false, kFlags);
    interpolator.setOutputEdgesToAlpha(edgesToAlpha);
    interpolator.process(frames.first, frames.second, frames.vectors, t, frames.output);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0);
    return frames.output;
}

// The largest colour error against the frame at fraction t over the pixels away from the block's edges, and
// whether every sample is a number.
float MaxErrorAway(Image const& result, float t, int x0 = 0, int y0 = 0)
{
    float worst = 0.0f;
    for (int y = 0; y < Motion::H; ++y)
        for (int x = 0; x < Motion::W; ++x)
            for (int c = 0; c < 3; ++c) {
                float const v = At(result, x + x0, y + y0, c);
                EXPECT_TRUE(std::isfinite(v)) << x << ", " << y;
                if (Motion::Away(x, y)) {
                    worst = std::max(worst, std::fabs(v - Motion::Frame(t, x, y, c)));
                }
            }
    return worst;
}

TEST(FrameInterpolator, GivesTheFramesAtTheEndsAndTheBlockHalfWayInTheMiddle)
{
    for (float t : {0.0f, 0.5f, 1.0f}) {
        EXPECT_LT(MaxErrorAway(Interpolate(t), t), 2e-3f) << t;
    }
    // The middle of the moved block shows the block's own texture.
    Image const middle = Interpolate(0.5f);
    for (int x = Motion::a + 6; x < Motion::b - 2; ++x)
        EXPECT_NEAR(At(middle, x, 10, 0), Motion::Frame(0.5f, x, 10, 0), 0.02f) << x;
}

TEST(FrameInterpolator, ImagesAnywhereInThePlaneGiveTheSamePixels)
{
    EXPECT_EQ(Samples(Interpolate(0.5f, false, 13, -7)), Samples(Interpolate(0.5f)));
}

TEST(FrameInterpolator, WritesTheEdgeRegionToTheAlpha)
{
    Image const result = Interpolate(0.5f, true);
    float nearEdges = 0.0f;
    for (int y = Motion::r0; y < Motion::r1; ++y)
        nearEdges = std::max(nearEdges, At(result, Motion::a + 2, y, 3));
    EXPECT_GT(nearEdges, 0.5f);
    EXPECT_EQ(At(result, 3, 2, 3), 0.0f);
    EXPECT_EQ(At(Interpolate(0.5f), 3, 2, 3), 1.0f);
}

TEST(FrameInterpolator, RefusesMismatchedImages)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    struct Case {
        char const* name;
        std::function<void(Frames&)> damage;
    } const cases[] = {
        {"TwoChannelVectors", [](Frames& f) { f.vectors = MakeConstant(Frame(), 2, 0.0f); }},
        {"ThreeChannelSecond", [](Frames& f) { f.second = MakeConstant(Frame(), 3, 0.0f); }},
        {"NarrowerOutput", [](Frames& f) { f.output = MakeConstant({0, 0, Motion::W - 1, Motion::H}, 4, 0.0f); }},
        {"EmptyFirst", [](Frames& f) { f.first = Image(); }},
    };
    for (auto const& c : cases) {
        Frames frames;
        c.damage(frames);
        EXPECT_THROW(FrameInterpolator(manager, false, kFlags)
                         .process(frames.first, frames.second, frames.vectors, 0.5f, frames.output),
                     Zelkor::Base::Assert)
            << c.name;
    }
    Frames frames;
    EXPECT_THROW(FrameInterpolator(manager, false, kFlags)
                     .process(frames.first, frames.second, frames.vectors, std::nanf(""), frames.output),
                 Zelkor::Base::Assert);
}

TEST(FrameInterpolator, SimpleRoadCrossFadesTheForwardWarps)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Frames frames;
    FrameInterpolator(manager, true, kFlags).process(frames.first, frames.second, frames.vectors, 0.0f, frames.output);
    EXPECT_LT(MaxErrorAway(frames.output, 0.0f), 2e-3f);
}

struct InterpolatorGpuCase {
    char const* name;
    char const* faults;
};

class FrameInterpolatorOnGpu : public testing::TestWithParam<InterpolatorGpuCase> {};

TEST_P(FrameInterpolatorOnGpu, GivesTheCpuPixelsAndLeavesTheInputsAsTheyWere)
{
    Image const onCpu = Interpolate(0.25f);
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", GetParam().faults);
    KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
    BufferManager manager(gpu, CpuDevice());
    Frames frames;
    Frames const pristine;
    testing::internal::CaptureStdout();
    FrameInterpolator(manager, false, kFlags).process(frames.first, frames.second, frames.vectors, 0.25f, frames.output);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Compare(frames.output, onCpu, 1e-6f), "");
    EXPECT_EQ(Samples(frames.first), Samples(pristine.first));
    EXPECT_EQ(Samples(frames.second), Samples(pristine.second));
    EXPECT_EQ(Samples(frames.vectors), Samples(pristine.vectors));
    EXPECT_EQ(manager.numberOfImagesOnDevice(&gpu) + manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FrameInterpolatorOnGpu,
                         testing::Values(InterpolatorGpuCase{"NoFault", ""}, InterpolatorGpuCase{"MemoryRunsOutEarly", "alloc-fail-after=3"},
                                         InterpolatorGpuCase{"MemoryRunsOutLate", "alloc-fail-after=25"}),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
