// The operations on a simulated GPU: they launch on the device of their first image with the GPU's
// variants, give the CPU's pixels, and release what they allocated when the device fails a launch.

#include "imageops/krpImageOps.h"

#include "krpTestImages.h"

#include "KRP/Exceptions.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include <gtest/gtest.h>

namespace KRP::Common::Testing {
namespace {

using Diagnostics::LaunchRecord;
using Diagnostics::ScopedLaunchLog;

constexpr std::uint32_t kOpenCL = 4;

// Needs a ScopedSimulatedGPUs in scope, since the contexts listed here are those of the
// simulation. An empty list throws, so the test fails with a message instead of calling front() on
// an empty vector.
Compute::Device& FirstGPU()
{
    std::vector<Compute::ContextPtr> const contexts = KRPLibrary::GetGPUContexts(kOpenCL);
    if (contexts.empty()) {
        throw std::runtime_error("no simulated GPU");
    }
    // The list is static because the caller gets only a reference to the device, and the local
    // vector of contexts ends with this function. Each call adds one more entry.
    static std::vector<Compute::ContextPtr> kept;
    kept.push_back(contexts.front()); // the device lives as long as its context
    return contexts.front()->device();
}

TEST(SimulatedGPU, OperationsRunOnTheGPUAndGiveTheCPUsPixels)
{
    // Declared before the images, so it is destroyed after them and the simulated device is still
    // there when they release their memory.
    Simulation::ScopedSimulatedGPUs gpus("opencl");
    Compute::Device& gpu = FirstGPU();
    Box const bounds{0, 0, 23, 17};
    Image const source = RandomImage(bounds, 4, 1);
    Image const onGPU = source.distributeTo(gpu);
    Image const resultOnGPU = onGPU.makeLike(gpu);
    Image const expected = MakeImage(bounds, 4);

    // The log starts after the copy to the GPU, and its records are taken before the CPU runs
    // below, so the check on the device name sees only what the GPU images launched.
    ScopedLaunchLog log;
    GaussianBlur(onGPU, resultOnGPU, 1.5f);
    // The result goes to a temporary and is dropped; this call is here for its launches, not its
    // pixels.
    GrowAndFeather(resultOnGPU, onGPU.makeLike(gpu), 1.25f, 1.0f);
    RGBToLAB(resultOnGPU, resultOnGPU);
    Zelkor::Vector4f const gpuSum = Sum(resultOnGPU);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_FALSE(records.empty());
    for (LaunchRecord const& r : records) {
        EXPECT_EQ(r.deviceName, "Simulated GPU 0") << r.kernelName;
        EXPECT_TRUE(r.variantKey.find("_4_4_1_") != std::string::npos) << r.variantKey;
    }

    GaussianBlur(source, expected, 1.5f);
    GrowAndFeather(expected, MakeImage(bounds, 4), 1.25f, 1.0f);
    RGBToLAB(expected, expected);
    // The tolerance is 0: both devices must give the same samples after a blur and an in-place
    // colour conversion, and the sums must agree exactly as well.
    EXPECT_EQ(Compare(resultOnGPU.distributeTo(CpuDevice()), expected, 0.0f), "");
    EXPECT_EQ(gpuSum, Sum(expected));
}

TEST(SimulatedGPU, SmallBlursGiveTheCPUsTwoPassPixels)
{
    Simulation::ScopedSimulatedGPUs gpus("opencl");
    Compute::Device& gpu = FirstGPU();
    Box const bounds{-3, 5, 52, 41};
    Image const source = RandomImage(bounds, 4, 3);
    Image const onGPU = source.distributeTo(gpu);
    Image const blurredOnGPU = onGPU.makeLike(gpu);
    Image const erodedOnGPU = onGPU.makeLike(gpu);
    ScopedLaunchLog log;
    // Without a scratch image this small blur runs as a single launch on the GPU, which makes two
    // records together with the erosion.
    GaussianBlur(onGPU, blurredOnGPU, 1.0f);
    Erode(onGPU, erodedOnGPU, 2, true, true, true, true);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kernelName, "krpGaussianBlurSinglePassKernel");
    for (LaunchRecord const& r : records) {
        EXPECT_EQ(r.deviceName, "Simulated GPU 0") << r.kernelName;
    }

    Image const blurred = MakeImage(bounds, 4);
    Image const eroded = MakeImage(bounds, 4);
    // The form with a scratch image runs the two passes on the CPU, so the comparison below holds
    // the single-pass kernel to the exact result of the separate passes.
    GaussianBlur(source, MakeImage(bounds, 4), blurred, 1.0f); // two passes through a scratch image
    Erode(source, eroded, 2, true, true, true, true);
    EXPECT_EQ(Compare(blurredOnGPU.distributeTo(CpuDevice()), blurred, 0.0f), "");
    EXPECT_EQ(Compare(erodedOnGPU.distributeTo(CpuDevice()), eroded, 0.0f), "");
}

TEST(SimulatedGPU, AFailingLaunchPropagatesAndReleasesTheScratchImage)
{
    // In this mode launches fail, while allocating images and copying pixels to the device still
    // work, which the set-up below depends on.
    Simulation::ScopedSimulatedGPUs gpus("opencl", "launch-fail");
    Compute::Device& gpu = FirstGPU();
    Image const source = RandomImage({0, 0, 16, 16}, 1, 2).distributeTo(gpu);
    Image const destination = source.makeLike(gpu);
    // Taken after the source and destination are allocated, so at the end it must match exactly if
    // the blur released its scratch image while the exception passed through.
    std::uint64_t const before = gpu.nBytesAllocated();
    EXPECT_THROW(GaussianBlur(source, destination, 2.0f), Compute::OpenCL::DeviceException);
    EXPECT_THROW(Invert(source), Compute::OpenCL::DeviceException);
    EXPECT_EQ(gpu.nBytesAllocated(), before);
}

} // namespace
} // namespace KRP::Common::Testing
