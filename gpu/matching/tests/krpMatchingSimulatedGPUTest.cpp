// Every filter on a simulated GPU gives the CPU's pixels; a failing launch reaches the caller as the
// device's exception with the scratch images released, and the CPU retry a node makes then gives the CPU's
// pixels; a GPU without memory makes the manager finish on the CPU with the CPU's pixels.

#include "matching/krpBilateralFilter.h"
#include "matching/krpColourMatcher.h"
#include "matching/krpColourMatcherToolkit.h"
#include "matching/krpEdgeDetect.h"
#include "matching/krpGuidedFilter.h"
#include "matching/krpLatLong.h"

#include "krpMatchingTesting.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace KRP::Matching::Testing {
namespace {

constexpr std::uint32_t kOpenCL = 4;
Box const kSimulatedBounds{0, 0, 45, 33};

// One filter run: inputs made on `device`, the work on `manager`, the result brought to the CPU.
struct Case {
    std::string name;
    bool usesManager; // allocates scratch images (a memory failure applies)
    std::function<Image(BufferManager&, Compute::Device&)> run;
    std::vector<std::string> cpuKernels = {}; // kernels the filter runs on the CPU on purpose
};

Image On(Image const& image, Compute::Device& device)
{
    return image.distributeTo(device);
}

Image Result(Image const& image)
{
    return image.distributeTo(CpuDevice());
}

std::vector<Case> Cases()
{
    return {
        {"GuidedFilter", true,
         [](BufferManager& manager, Compute::Device& device) {
             Image const input = On(RandomImage(kSimulatedBounds, 3, 1), device);
             Image const out = On(MakeImage(kSimulatedBounds, 3), device);
             KRP::GuidedFilter::GuidedFilter(manager, 3, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, 19)
                 .process(input, input, out);
             return Result(out);
         }},
        {"GuidedFilterColourGuide", true,
         [](BufferManager& manager, Compute::Device& device) {
             Image const input = On(RandomImage(kSimulatedBounds, 3, 1), device);
             KRP::GuidedFilter::GuidedFilter(manager, 2, 1e-2f, KRP::GuidedFilter::kColourGuide, 19)
                 .process(input, On(RandomImage(kSimulatedBounds, 3, 2), device), input);
             return Result(input);
         }},
        {"CrossBilateralInpainter", true,
         [](BufferManager& manager, Compute::Device& device) {
             Image const mask =
                 ImageOf(kSimulatedBounds, 1, [](int x, int y, int) { return (x / 7 + y / 5) % 3 == 0 ? 1.0f : 0.0f; });
             Image const out = On(MakeImage(kSimulatedBounds, 3), device);
             KRP::BilateralFilter::CrossBilateralInpainter(manager, 0.2f, 6, 19)
                 .process(On(RandomImage(kSimulatedBounds, 3, 3), device), On(RandomImage(kSimulatedBounds, 3, 4), device),
                          On(mask, device), out);
             return Result(out);
         }},
        {"ColourMatcher", true,
         [](BufferManager& manager, Compute::Device& device) {
             Image const source = On(RandomImage(kSimulatedBounds, 4, 8, 0.2f, 0.8f), device);
             Image const occlusion =
                 On(ImageOf(kSimulatedBounds, 1, [](int x, int, int) { return x > 38 ? 1.0f : 0.0f; }), device);
             Image const ones = On(ImageOf(kSimulatedBounds, 1, [](int, int, int) { return 1.0f; }), device);
             Image const out = On(MakeImage(kSimulatedBounds, 4), device);
             Image const noEdges = On(ImageOf(kSimulatedBounds, 1, [](int, int, int) { return 0.0f; }), device);
             KRP::ColourMatcher::ColourMatcher matcher(manager, 19);
             matcher.setMaxBlockSize(12);
             matcher.setLimitScale(6.0f);
             matcher.process(source, On(RandomImage(kSimulatedBounds, 4, 9, 0.1f, 0.9f), device), ones, occlusion, noEdges,
                             out);
             return Result(out);
         },
         // The limit kernel is made on the CPU, and the limit step's wide Gaussian runs through the host's
         // Fourier transform.
         {"krpMakeGaussianKernel", "krpConstMultiplyKernel", "krpExtractFilterComponentKernel",
          "krpExtractComponentKernel", "krpReplaceComponentKernel", "krpComplexMultiplyKernel"}},
        {"ToolkitBlockStatistics", false,
         [](BufferManager& manager, Compute::Device& device) {
             KRP::ColourMatcher::ColourMatcherToolkit const toolkit(manager, 1);
             Image const src = On(RandomImage(kSimulatedBounds, 3, 5), device);
             Image const valid = On(ImageOf(kSimulatedBounds, 1, [](int x, int, int) { return x % 4 ? 1.0f : 0.0f; }), device);
             Box const grid = KRP::ColourMatcher::ColourMatcherToolkit::getBlockImageSize(kSimulatedBounds, 6);
             Image const means = On(MakeImage(grid, 3), device), deviations = On(MakeImage(grid, 3), device);
             Image const full = On(MakeImage(kSimulatedBounds, 3), device);
             toolkit.localMaskedMean(src, valid, means, 6);
             toolkit.localMaskedSD(src, means, valid, deviations, 6);
             toolkit.rescaleBlocks(deviations, full);
             toolkit.applyLocalLiftAndGain(src, full, full, full);
             return Result(full);
         }},
        {"SobelMagnitude", false,
         [](BufferManager&, Compute::Device& device) {
             Image const out = On(MakeImage(kSimulatedBounds, 1), device);
             KRP::ColourMatcher::SobelMagnitude(On(RandomImage(kSimulatedBounds, 1, 6), device), out, false, 1.0f);
             return Result(out);
         }},
        {"LatLongBlur", false,
         [](BufferManager&, Compute::Device& device) {
             Image const out = On(MakeImage(kSimulatedBounds, 2), device);
             KRP::LatLong::GaussianBlur(On(RandomImage(kSimulatedBounds, 2, 7), device), out, 1.5f, true);
             return Result(out);
         }},
    };
}

Image OnTheCpu(Case const& c)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    return c.run(manager, CpuDevice());
}

class OnASimulatedGPU : public testing::TestWithParam<Case> {};

TEST_P(OnASimulatedGPU, GivesTheCpusPixels)
{
    Simulation::ScopedSimulatedGPUs const gpus("opencl");
    Compute::Device& gpu = SimulatedGPU(kOpenCL);
    BufferManager manager(gpu, CpuDevice());
    Diagnostics::ScopedLaunchLog log;
    Image const result = GetParam().run(manager, gpu);
    for (Diagnostics::LaunchRecord const& r : log.records()) {
        if (std::ranges::find(GetParam().cpuKernels, r.kernelName) != GetParam().cpuKernels.end()) {
            continue;
        }
        EXPECT_EQ(r.deviceName, "Simulated GPU 0") << r.kernelName;
    }
    EXPECT_EQ(Compare(result, OnTheCpu(GetParam()), 0.0f), "");
    EXPECT_EQ(manager.numberOfImagesOnDevice(&gpu), 0);
}

// The device's exception reaches the caller; a node then resets the manager to the CPU and runs again.
TEST_P(OnASimulatedGPU, FailedLaunchThenCpuRetryGivesTheCpusPixels)
{
    Simulation::ScopedSimulatedGPUs const gpus("opencl", "launch-fail");
    Compute::Device& gpu = SimulatedGPU(kOpenCL);
    BufferManager manager(gpu, CpuDevice());
    EXPECT_THROW(GetParam().run(manager, gpu), Zelkor::Base::Exception);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&gpu), 0) << "scratch images are released on the way out";
    testing::internal::CaptureStdout();
    manager.resetToCPU(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: switching to CPU.\n");
    EXPECT_EQ(Compare(GetParam().run(manager, CpuDevice()), OnTheCpu(GetParam()), 0.0f), "");
}

// Every allocation on the GPU fails: the manager moves to the CPU at the first one and the filter completes
// there, writing its result into the caller's image on the CPU.
class WithoutGpuMemory : public testing::TestWithParam<Case> {};

TEST_P(WithoutGpuMemory, FinishesOnTheCpu)
{
    Simulation::ScopedSimulatedGPUs const gpus("opencl", "alloc-fail");
    Compute::Device& gpu = SimulatedGPU(kOpenCL);
    BufferManager manager(gpu, CpuDevice());
    testing::internal::CaptureStdout();
    Image const result = GetParam().run(manager, CpuDevice());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: not enough memory on GPU, switching to CPU.\n");
    EXPECT_EQ(manager.getCurrentDevice(), &CpuDevice());
    EXPECT_EQ(Compare(result, OnTheCpu(GetParam()), 0.0f), "");
}

INSTANTIATE_TEST_SUITE_P(MatchingFilters, OnASimulatedGPU, testing::ValuesIn(Cases()),
                         [](testing::TestParamInfo<Case> const& info) { return info.param.name; });

// The filters that allocate scratch images.
std::vector<Case> CasesWithScratch()
{
    std::vector<Case> cases = Cases();
    std::erase_if(cases, [](Case const& c) { return !c.usesManager; });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MatchingFilters, WithoutGpuMemory, testing::ValuesIn(CasesWithScratch()),
                         [](testing::TestParamInfo<Case> const& info) { return info.param.name; });

} // namespace
} // namespace KRP::Matching::Testing
