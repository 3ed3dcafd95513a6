/*
 * Drives the simulated GPUs through their two text settings, the list of GPUs and the list of
 * faults, and checks what the rest of the framework then sees. Most tests install a set-up with
 * ScopedSimulatedGPUs, fetch devices from the library while it is in force, then allocate images,
 * copy them or launch small kernels. Devices belong to the current set-up, so it has to be created
 * before they are looked up and must outlive their use. Failures are expected as the exceptions of
 * the simulated interface, and malformed settings as warnings on stderr.
 */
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

#include <cstdlib>
#include <optional>

namespace {

using namespace KRP;
using namespace KRP::TestImages;
using Rect = Zelkor::Math::Rect<int>;

// One GPU list with the number of OpenCL and CUDA GPUs it must produce, and whether parsing it
// must print a warning.
struct GPUListCase {
    char const* name;
    char const* gpus;
    int openCL;
    int cuda;
    // Memory in bytes of the first OpenCL GPU or, if there is none, of the first CUDA GPU; unused
    // when the list yields no GPU.
    std::uint64_t firstMemory;
    bool warns;
};

class SimulatedGPUList : public ::testing::TestWithParam<GPUListCase> {};

TEST_P(SimulatedGPUList, FollowsTheVariable)
{
    GPUListCase const& c = GetParam();
    ::testing::internal::CaptureStderr();
    // The list is parsed in this constructor, so stderr must already be captured for the warnings
    // to be seen.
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
        // OpenCL comes first whatever the order in the text: "cuda:2:8G, opencl" is checked
        // against the 4 GiB of the OpenCL GPU, not the 8 GiB of the CUDA ones.
        Compute::Context const& first = c.openCL > 0 ? *opencl[0] : *cuda[0];
        EXPECT_EQ(first.kind(), Zelkor::Device::eGPU);
        EXPECT_EQ(first.device().info().memorySize(), c.firstMemory);
        EXPECT_FALSE(first.device().isHostAddressable());
    }
}

// An item reads interface:count:memory, with a default of one GPU and 4 GiB; a bare number means
// that many OpenCL GPUs. K, M and G are powers of 1024. A malformed item is dropped whole with a
// warning while its neighbours still count, so "cuda:2:0,opencl" leaves one OpenCL GPU. A count
// above 16 is cut to 16, also with a warning; blanks and empty items pass silently.
INSTANTIATE_TEST_SUITE_P(
    Simulation, SimulatedGPUList,
    ::testing::Values(GPUListCase{"Unset", "", 0, 0, 0, false}, GPUListCase{"Zero", "0", 0, 0, 0, false},
                      GPUListCase{"ThreeOpenCL", "3", 3, 0, std::uint64_t(4) << 30, false},
                      GPUListCase{"Mixed", "cuda:2:8G, opencl", 1, 2, std::uint64_t(4) << 30, false},
                      GPUListCase{"MemoryInMegabytes", "opencl:1:512M", 1, 0, std::uint64_t(512) << 20, false},
                      GPUListCase{"UnknownInterfaceIgnored", "vulkan:2,cuda", 0, 1, std::uint64_t(4) << 30, true},
                      GPUListCase{"BadCountIgnored", "opencl:x", 0, 0, 0, true},
                      GPUListCase{"CappedAtSixteen", "40", 16, 0, std::uint64_t(4) << 30, true},
                      GPUListCase{"SpacesAndEmptyItems", " cuda ,, opencl:1:1K ;", 1, 1, 1024, false},
                      GPUListCase{"NegativeCount", "-1", 0, 0, 0, true},
                      GPUListCase{"TrailingGarbage", "2x", 0, 0, 0, true},
                      GPUListCase{"ZeroMemoryIgnored", "cuda:2:0,opencl", 1, 0, std::uint64_t(4) << 30, true},
                      GPUListCase{"UnknownSuffixIgnored", "opencl:1:64MB", 0, 0, 0, true},
                      GPUListCase{"TooManyFieldsIgnored", "opencl:1:1G:2", 0, 0, 0, true},
                      GPUListCase{"HugeCountCapped", "cuda:99999999999", 0, 16, std::uint64_t(4) << 30, true}),
    [](auto const& info) { return std::string(info.param.name); });

// A 256 x 256 one-channel float image: exactly 256 KiB.
Image::Image Quarter(Compute::Device& device)
{
    return MakeFloat({0, 0, 256, 256}, 1, device);
}

// Returns the first OpenCL GPU, or the first CUDA GPU when there is no OpenCL one. With neither,
// at(0) throws std::out_of_range. The reference is valid only as long as the set-up that created
// the device.
Compute::Device& FirstGPU()
{
    auto const opencl = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    return opencl.empty() ? KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0)->device()
                          : opencl[0]->device();
}

TEST(Simulation, AQuotaMakesAllocationsFailWithTheCoreOutOfMemoryException)
{
    // 512K is 524288 bytes, exactly two images of 262144 bytes, so the third allocation is the
    // first to exceed the quota.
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

TEST(Simulation, ADeviceHoldsNoMoreThanItsMemorySize)
{
    // Here the quota is larger than the memory, so the device's own 512 KiB is the limit that
    // stops the third image.
    Simulation::ScopedSimulatedGPUs gpus("opencl:1:512K", "quota=1G");
    Compute::Device& gpu = FirstGPU();
    Image::Image const first = Quarter(gpu);
    Image::Image const second = Quarter(gpu);
    EXPECT_THROW(Quarter(gpu), Zelkor::Device::OutOfMemoryException);
}

// One fault list applied to two OpenCL GPUs, with the outcome expected on each and whether a
// warning must appear.
struct FaultCase {
    char const* name;
    char const* faults;
    bool warns;
    // The launch expectations are checked only when `allocFails0` is false.
    bool launchFails0;
    bool launchFails1;
    bool allocFails0; // a 256 KiB image on GPU 0
};

class SimulatedFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { TestKernels::RegisterTestKernels(); }

    // Launches one kernel on a small image and tells whether the launch failed. The image is
    // created outside the try block, so an allocation failure escapes as an exception instead of
    // counting as a failed launch. Only the OpenCL exception is caught, which ties this helper to
    // OpenCL GPUs.
    static bool LaunchFails(Compute::Device& gpu)
    {
        Image::Image const image = MakeFloat({0, 0, 4, 4}, 1, gpu);
        std::vector<Image::Image const*> images{&image, &image};
        JIT::KernelExecutionContext launch(JIT::Kernel::Make(gpu.context(), TestKernels::scale_rpp, images, {}, 1));
        launch.setImageParamBindings(images);
        try {
            launch.iterate(gpu, {});
            return false;
        } catch (Compute::OpenCL::DeviceException const&) {
            return true;
        }
    }
};

// Bad items are reported and skipped; the good items around them still apply.
TEST_P(SimulatedFaults, ApplyTheWellFormedItemsAndReportTheOthers)
{
    FaultCase const& c = GetParam();
    ::testing::internal::CaptureStderr();
    Simulation::ScopedSimulatedGPUs gpus("opencl:2", c.faults);
    std::string const warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!warnings.empty(), c.warns) << warnings;
    if (c.warns) {
        EXPECT_NE(warnings.find("KRP_SIMULATED_GPU_FAULTS: ignoring"), std::string::npos) << warnings;
    }
    auto const contexts = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    ASSERT_EQ(contexts.size(), 2u);
    bool allocFails = false;
    try {
        Quarter(contexts[0]->device());
    } catch (Zelkor::Device::OutOfMemoryException const&) {
        allocFails = true;
    }
    EXPECT_EQ(allocFails, c.allocFails0);
    // Under alloc-fail, LaunchFails could not create its own image and would throw, so launches
    // are tried only where allocation works.
    if (!c.allocFails0) {
        EXPECT_EQ(LaunchFails(contexts[0]->device()), c.launchFails0);
        EXPECT_EQ(LaunchFails(contexts[1]->device()), c.launchFails1);
    }
}

// A fault without a prefix applies to both GPUs; "gpu1." limits it to the second, in either letter
// case. "quota=255K" is 261120 bytes, just under one 262144-byte image, so the allocation fails.
// In "launch-fail,launch-fail-after=5" the later item replaces the earlier one, and the single
// launch made on each GPU stays below 5. With two GPUs the highest index is 1, so "gpu2." is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Simulation, SimulatedFaults,
    ::testing::Values(FaultCase{"None", "", false, false, false, false},
                      FaultCase{"SpacesAndEmptyItems", " launch-fail ; ,", false, true, true, false},
                      FaultCase{"UpperCaseTarget", "GPU1.Launch-Fail", false, false, true, false},
                      FaultCase{"QuotaBelowOneImage", "quota=255K", false, false, false, true},
                      FaultCase{"QuotaZeroIgnored", "quota=0", true, false, false, false},
                      FaultCase{"QuotaBadSuffixIgnored", "quota=12X,launch-fail", true, true, true, false},
                      FaultCase{"QuotaNegativeIgnored", "quota=-5", true, false, false, false},
                      FaultCase{"ValueOnAFlagIgnored", "launch-fail=3", true, false, false, false},
                      FaultCase{"MissingCountIgnored", "launch-fail-after=", true, false, false, false},
                      FaultCase{"NegativeCountIgnored", "alloc-fail-after=-1", true, false, false, false},
                      FaultCase{"GPUBeyondTheListIgnored", "gpu2.launch-fail", true, false, false, false},
                      FaultCase{"GPUWithoutIndexIgnored", "gpu.launch-fail", true, false, false, false},
                      FaultCase{"GPUWithoutDotIgnored", "gpu0launch-fail", true, false, false, false},
                      FaultCase{"UnknownFaultBesideAGoodOne", "bogus;gpu0.launch-fail", true, true, false, false},
                      FaultCase{"LaterItemsOverride", "launch-fail,launch-fail-after=5", false, false, false, false},
                      FaultCase{"AllocFail", "gpu0.alloc-fail", false, false, false, true}),
    [](auto const& info) { return std::string(info.param.name); });

// The variables are read whenever the set-up is taken from the environment (at first use, and when a scoped
// set-up ends).
TEST(Simulation, TheEnvironmentVariablesConfigureTheGPUs)
{
    // Copies the text, because setenv and unsetenv may invalidate the pointer from getenv. An
    // empty optional records that the variable was not set, which differs from being set to an
    // empty string.
    auto saved = [](char const* name) -> std::optional<std::string> {
        char const* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    std::optional<std::string> const gpus = saved("KRP_SIMULATED_GPUS"), faults = saved("KRP_SIMULATED_GPU_FAULTS");
    setenv("KRP_SIMULATED_GPUS", "cuda:1:64M", 1);
    setenv("KRP_SIMULATED_GPU_FAULTS", "launch-fail", 1);
    // Changing the variables has no effect on the GPUs until this call reads them.
    Simulation::ConfigureFromEnvironment();
    auto const cuda = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA);
    ASSERT_EQ(cuda.size(), 1u);
    EXPECT_EQ(cuda[0]->device().info().memorySize(), std::uint64_t(64) << 20);
    EXPECT_EQ(cuda[0]->device().name(), "Simulated GPU 0");
    unsetenv("KRP_SIMULATED_GPUS");
    unsetenv("KRP_SIMULATED_GPU_FAULTS");
    Simulation::ConfigureFromEnvironment();
    EXPECT_TRUE(KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).empty());
    // Puts back the variables that were set at the start; the others stay unset. The final
    // configure call then makes the GPUs match them again for the tests that follow.
    if (gpus)
        setenv("KRP_SIMULATED_GPUS", gpus->c_str(), 1);
    if (faults)
        setenv("KRP_SIMULATED_GPU_FAULTS", faults->c_str(), 1);
    Simulation::ConfigureFromEnvironment();
}

TEST(Simulation, AllocationsFailAfterACount)
{
    // The fault counts allocations, not bytes: two succeed whatever their size, and after that
    // even a 3 x 3 image is refused. `a` and `b` stay alive so that no freed block can serve a
    // later request.
    Simulation::ScopedSimulatedGPUs gpus("cuda", "alloc-fail-after=2");
    Compute::Device& gpu = FirstGPU();
    Image::Image const a = Quarter(gpu);
    Image::Image const b = MakeFloat({0, 0, 3, 3}, 1, gpu);
    EXPECT_THROW(Quarter(gpu), Zelkor::Device::OutOfMemoryException);
    EXPECT_THROW(MakeFloat({0, 0, 3, 3}, 1, gpu), Zelkor::Device::OutOfMemoryException);
}

// Fixture for launches: it registers the test kernels and gives each test a launch log that is
// open before the test body starts.
class LaunchOnSimulatedGPU : public ::testing::Test {
protected:
    void SetUp() override { TestKernels::RegisterTestKernels(); }

    // Runs testScaleKernel with gain 3 on the images' device.
    static void Scale(Image::Image const& source, Image::Image const& destination)
    {
        // The launch runs where the source lives, so both images must be on the same device. The
        // cast throws std::bad_cast if that device is not a Compute::Device.
        auto& device = dynamic_cast<Compute::Device&>(*source.device());
        std::vector<Image::Image const*> images{&source, &destination};
        JIT::KernelExecutionContext launch(
            JIT::Kernel::Make(device.context(), TestKernels::scale_rpp, images, {}, 1));
        launch.setImageParamBindings(images);
        launch.setParam(JIT::ParamName{"", TestKernels::kGain}, 3.0f);
        launch.iterate(device, {});
    }

    // Collects the launches of one test in order, on the CPU as well as on simulated GPUs.
    Diagnostics::ScopedLaunchLog log;
};

TEST_F(LaunchOnSimulatedGPU, GivesTheCPUResultThroughTheGPUVariant)
{
    Simulation::ScopedSimulatedGPUs gpus("cuda");
    Compute::Device& gpu = FirstGPU();
    Image::Image const source = MakeFloat({0, 0, 50, 40}, 4);
    Fill(source, Pattern);
    Image::Image const cpuResult = MakeFloat({0, 0, 50, 40}, 4);
    // The CPU run provides the reference and becomes record 0 of the log; the GPU run below
    // becomes record 1.
    Scale(source, cpuResult);
    Image::Image const gpuSource = source.distributeTo(gpu);
    Image::Image const gpuResult = gpuSource.makeLike(gpu);
    Scale(gpuSource, gpuResult);
    Image::Image const back = gpuResult.distributeTo(KRPLibrary::GetCurrentCPUContext()->device());
    // Exact equality is intended: both variants of the kernel must compute the same floats,
    // without a tolerance.
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 50; ++x)
                ASSERT_EQ(At(back, x, y, c), At(cpuResult, x, y, c));
    auto const records = log.records();
    // Two records for two launches: the copies to and from the GPU must not appear in the log.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].deviceName, "Simulated GPU 0");
    // Equal pixels alone would not show which variant ran, so the key is compared too. It combines
    // the program, the device kind and interface, and the channel count and data type of each
    // image.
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
    // The kernel is built for the GPU while its source image is in CPU memory. Building and
    // binding are accepted; the mismatch has to be refused by iterate.
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(gpu.context(), TestKernels::copy_rpp, images, {}, 1));
    launch.setImageParamBindings(images);
    EXPECT_THROW(launch.iterate(gpu, {}), JIT::LaunchException);
}

TEST_F(LaunchOnSimulatedGPU, InjectedLaunchFailuresUseTheDeviceInterfacesException)
{
    {
        // Each block has its own set-up, so the OpenCL one has ended before the CUDA one starts.
        Simulation::ScopedSimulatedGPUs gpus("opencl", "launch-fail");
        Compute::Device& gpu = FirstGPU();
        Image::Image const a = MakeFloat({0, 0, 8, 8}, 1, gpu);
        Image::Image const b = a.makeLike(gpu);
        try {
            Scale(a, b);
            FAIL() << "the launch did not fail";
        } catch (Compute::OpenCL::DeviceException const& e) {
            // -5 is the value of CL_OUT_OF_RESOURCES in the OpenCL headers, the same error the
            // message names.
            EXPECT_EQ(e.code(), -5);
            EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "OpenCL error CL_OUT_OF_RESOURCES.");
        }
        // A failed launch is still logged, with its `failed` flag set.
        EXPECT_TRUE(log.records().back().failed);
        // A fault without a GPU prefix does not reach the CPU, so the same kernel still runs
        // there.
        Image::Image const c = MakeFloat({0, 0, 8, 8}, 1);
        EXPECT_NO_THROW(Scale(c, c.makeLike(KRPLibrary::GetCurrentCPUContext()->device())));
    }
    {
        Simulation::ScopedSimulatedGPUs gpus("cuda", "launch-fail-after=2");
        Compute::Device& gpu = FirstGPU();
        Image::Image const a = MakeFloat({0, 0, 8, 8}, 1, gpu);
        // Launches one and two use up the allowance; the third and fourth fail. Each EXPECT_THROW
        // makes a launch of its own, one checking the CUDA type and the other the common base type
        // that callers can catch for either interface.
        EXPECT_NO_THROW(Scale(a, a));
        EXPECT_NO_THROW(Scale(a, a));
        EXPECT_THROW(Scale(a, a), Compute::CUDA::Exception);
        EXPECT_THROW(Scale(a, a), Zelkor::Base::Exception) << "a core-family error, with a user message";
    }
}

TEST_F(LaunchOnSimulatedGPU, FaultsCanTargetOneGPU)
{
    ::testing::internal::CaptureStderr();
    // Only the first item is usable: gpu7 lies beyond the two GPUs and the last word is no known
    // fault. Both must be named in the warnings without cancelling the first.
    Simulation::ScopedSimulatedGPUs gpus("opencl:2", "gpu1.launch-fail;gpu7.copy-fail;frobnicate");
    std::string const warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("gpu7.copy-fail"), std::string::npos);
    EXPECT_NE(warnings.find("frobnicate"), std::string::npos);
    auto const contexts = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    Image::Image const a = MakeFloat({0, 0, 8, 8}, 1, contexts[0]->device());
    Image::Image const b = MakeFloat({0, 0, 8, 8}, 1, contexts[1]->device());
    // GPU 0 must keep working, which shows that the fault stays on its target.
    EXPECT_NO_THROW(Scale(a, a));
    EXPECT_THROW(Scale(b, b), Compute::OpenCL::DeviceException);
}

TEST(Simulation, CopyFailuresSurfaceFromDistributeTo)
{
    // The image is allocated on the CPU, so the fault strikes during the upload to the GPU.
    Simulation::ScopedSimulatedGPUs gpus("opencl", "copy-fail");
    Image::Image const image = MakeFloat({0, 0, 8, 8}, 1);
    EXPECT_THROW(image.distributeTo(FirstGPU()), Compute::OpenCL::DeviceException);
    // The check above already requires the exception; this second attempt is there to read its
    // message, which has to name the device as well as the OpenCL error.
    try {
        image.distributeTo(FirstGPU());
    } catch (Compute::OpenCL::DeviceException const& failure) {
        EXPECT_EQ(failure.formatMessageFromInfo("UserMessage"),
                  "Pixel transfer to or from Simulated GPU 0 failed: OpenCL error CL_OUT_OF_RESOURCES.");
    }
}

} // namespace
