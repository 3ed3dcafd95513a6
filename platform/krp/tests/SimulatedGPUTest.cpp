#include "TestImages.h"
#include "TestKernels.h"

#include "KRP/Diagnostics/LaunchLog.h"
#include "KRP/Exceptions.h"
#include "KRP/JIT/KernelExecutionContext.h"
#include "KRP/JIT/PrecompiledKernels.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkDeviceException.h"

#include <gtest/gtest.h>

namespace {

using namespace KRP;
using namespace KRP::TestImages;
using Rect = Zelkor::Math::Rect<int>;

struct GPUListCase {
    char const* name;
    char const* gpus;
    int openCL;
    int cuda;
    std::uint64_t firstMemory;
    bool warns;
};

class SimulatedGPUList : public ::testing::TestWithParam<GPUListCase> {};

TEST_P(SimulatedGPUList, FollowsTheVariable)
{
    GPUListCase const& c = GetParam();
    ::testing::internal::CaptureStderr();
    Simulation::ScopedSimulatedGPUs gpus(c.gpus);
    std::string const warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!warnings.empty(), c.warns) << warnings;
    auto const opencl = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    auto const cuda = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA);
    EXPECT_EQ(int(opencl.size()), c.openCL);
    EXPECT_EQ(int(cuda.size()), c.cuda);
    auto const all = Compute::Device::findInfo(Zelkor::Device::eOpenCL, Zelkor::Device::eGPU);
    EXPECT_EQ(int(all.size()), c.openCL);
    if (c.openCL + c.cuda > 0) {
        Compute::Context const& first = c.openCL > 0 ? *opencl[0] : *cuda[0];
        EXPECT_EQ(first.kind(), Zelkor::Device::eGPU);
        EXPECT_EQ(first.device().info().memorySize(), c.firstMemory);
        EXPECT_FALSE(first.device().isHostAddressable());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Simulation, SimulatedGPUList,
    ::testing::Values(GPUListCase{"Unset", "", 0, 0, 0, false}, GPUListCase{"Zero", "0", 0, 0, 0, false},
                      GPUListCase{"ThreeOpenCL", "3", 3, 0, std::uint64_t(4) << 30, false},
                      GPUListCase{"Mixed", "cuda:2:8G, opencl", 1, 2, std::uint64_t(4) << 30, false},
                      GPUListCase{"MemoryInMegabytes", "opencl:1:512M", 1, 0, std::uint64_t(512) << 20, false},
                      GPUListCase{"UnknownInterfaceIgnored", "vulkan:2,cuda", 0, 1, std::uint64_t(4) << 30, true},
                      GPUListCase{"BadCountIgnored", "opencl:x", 0, 0, 0, true},
                      GPUListCase{"CappedAtSixteen", "40", 16, 0, std::uint64_t(4) << 30, true}),
    [](auto const& info) { return std::string(info.param.name); });

// A 256 x 256 one-channel float image: exactly 256 KiB.
Image::Image Quarter(Compute::Device& device)
{
    return MakeFloat({0, 0, 256, 256}, 1, device);
}

Compute::Device& FirstGPU()
{
    auto const opencl = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    return opencl.empty() ? KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0)->device()
                          : opencl[0]->device();
}

TEST(Simulation, AQuotaMakesAllocationsFailWithTheCoreOutOfMemoryException)
{
    Simulation::ScopedSimulatedGPUs gpus("opencl", "quota=512K");
    Compute::Device& gpu = FirstGPU();
    Image::Image first = Quarter(gpu);
    Image::Image second = Quarter(gpu);
    try {
        Image::Image third = Quarter(gpu);
        FAIL() << "a third image fitted into the quota";
    } catch (Zelkor::Device::OutOfMemoryException const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Failed to allocate 262144 bytes on device Simulated GPU 0.");
    }
    first.reset(); // back into the device's pool: the next image of that size reuses it
    EXPECT_NO_THROW(Quarter(gpu));
    EXPECT_NO_THROW(Quarter(KRPLibrary::GetCurrentCPUContext()->device())); // the CPU has no quota
}

TEST(Simulation, AllocationsFailAfterACount)
{
    Simulation::ScopedSimulatedGPUs gpus("cuda", "alloc-fail-after=2");
    Compute::Device& gpu = FirstGPU();
    Image::Image const a = Quarter(gpu);
    Image::Image const b = MakeFloat({0, 0, 3, 3}, 1, gpu);
    EXPECT_THROW(Quarter(gpu), Zelkor::Device::OutOfMemoryException);
    EXPECT_THROW(MakeFloat({0, 0, 3, 3}, 1, gpu), Zelkor::Device::OutOfMemoryException);
}

class LaunchOnSimulatedGPU : public ::testing::Test {
protected:
    void SetUp() override { TestKernels::RegisterTestKernels(); }

    // Runs testScaleKernel with gain 3 on the images' device.
    static void Scale(Image::Image const& source, Image::Image const& destination)
    {
        auto& device = dynamic_cast<Compute::Device&>(*source.device());
        std::vector<Image::Image const*> images{&source, &destination};
        JIT::KernelExecutionContext launch(
            JIT::Kernel::Make(device.context(), TestKernels::scale_rpp, images, {}, 1));
        launch.setImageParamBindings(images);
        launch.setParam(JIT::ParamName{"", TestKernels::kGain}, 3.0f);
        launch.iterate(device, {});
    }

    Diagnostics::ScopedLaunchLog log;
};

TEST_F(LaunchOnSimulatedGPU, GivesTheCPUResultThroughTheGPUVariant)
{
    Simulation::ScopedSimulatedGPUs gpus("cuda");
    Compute::Device& gpu = FirstGPU();
    Image::Image const source = MakeFloat({0, 0, 50, 40}, 4);
    Fill(source, Pattern);
    Image::Image const cpuResult = MakeFloat({0, 0, 50, 40}, 4);
    Scale(source, cpuResult);
    Image::Image const gpuSource = source.distributeTo(gpu);
    Image::Image const gpuResult = gpuSource.makeLike(gpu);
    Scale(gpuSource, gpuResult);
    Image::Image const back = gpuResult.distributeTo(KRPLibrary::GetCurrentCPUContext()->device());
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 50; ++x)
                ASSERT_EQ(At(back, x, y, c), At(cpuResult, x, y, c));
    auto const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].deviceName, "Simulated GPU 0");
    EXPECT_EQ(records[1].variantKey, JIT::VariantKey(TestKernels::scale_rpp, Zelkor::Device::eGPU,
                                                     Zelkor::Device::eCUDA, 1,
                                                     {{4, Pixel::kDataFloat}, {4, Pixel::kDataFloat}}));
    EXPECT_EQ(gpu.launchCount(), 1u);
}

TEST_F(LaunchOnSimulatedGPU, RefusesImagesOfAnotherDevice)
{
    Simulation::ScopedSimulatedGPUs gpus("opencl");
    Compute::Device& gpu = FirstGPU();
    Image::Image const onCPU = MakeFloat({0, 0, 8, 8}, 1);
    Image::Image const onGPU = MakeFloat({0, 0, 8, 8}, 1, gpu);
    std::vector<Image::Image const*> images{&onCPU, &onGPU};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(gpu.context(), TestKernels::copy_rpp, images, {}, 1));
    launch.setImageParamBindings(images);
    EXPECT_THROW(launch.iterate(gpu, {}), JIT::LaunchException);
}

TEST_F(LaunchOnSimulatedGPU, InjectedLaunchFailuresUseTheDeviceInterfacesException)
{
    {
        Simulation::ScopedSimulatedGPUs gpus("opencl", "launch-fail");
        Compute::Device& gpu = FirstGPU();
        Image::Image const a = MakeFloat({0, 0, 8, 8}, 1, gpu);
        Image::Image const b = a.makeLike(gpu);
        try {
            Scale(a, b);
            FAIL() << "the launch did not fail";
        } catch (Compute::OpenCL::DeviceException const& e) {
            EXPECT_EQ(e.code(), -5);
            EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "OpenCL error CL_OUT_OF_RESOURCES.");
        }
        EXPECT_TRUE(log.records().back().failed);
        Image::Image const c = MakeFloat({0, 0, 8, 8}, 1);
        EXPECT_NO_THROW(Scale(c, c.makeLike(KRPLibrary::GetCurrentCPUContext()->device())));
    }
    {
        Simulation::ScopedSimulatedGPUs gpus("cuda", "launch-fail-after=2");
        Compute::Device& gpu = FirstGPU();
        Image::Image const a = MakeFloat({0, 0, 8, 8}, 1, gpu);
        EXPECT_NO_THROW(Scale(a, a));
        EXPECT_NO_THROW(Scale(a, a));
        EXPECT_THROW(Scale(a, a), Compute::CUDA::Exception);
        EXPECT_THROW(Scale(a, a), Zelkor::Base::Exception) << "a core-family error, with a user message";
    }
}

TEST_F(LaunchOnSimulatedGPU, FaultsCanTargetOneGPU)
{
    ::testing::internal::CaptureStderr();
    Simulation::ScopedSimulatedGPUs gpus("opencl:2", "gpu1.launch-fail;gpu7.copy-fail;frobnicate");
    std::string const warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("gpu7.copy-fail"), std::string::npos);
    EXPECT_NE(warnings.find("frobnicate"), std::string::npos);
    auto const contexts = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    Image::Image const a = MakeFloat({0, 0, 8, 8}, 1, contexts[0]->device());
    Image::Image const b = MakeFloat({0, 0, 8, 8}, 1, contexts[1]->device());
    EXPECT_NO_THROW(Scale(a, a));
    EXPECT_THROW(Scale(b, b), Compute::OpenCL::DeviceException);
}

TEST(Simulation, CopyFailuresSurfaceFromDistributeTo)
{
    Simulation::ScopedSimulatedGPUs gpus("opencl", "copy-fail");
    Image::Image const image = MakeFloat({0, 0, 8, 8}, 1);
    EXPECT_THROW(image.distributeTo(FirstGPU()), Compute::OpenCL::DeviceException);
}

} // namespace
