// The `opencl-runtime` GPU: a simulated OpenCL GPU whose memory blocks are buffers of the installed OpenCL
// runtime (PoCL here), so OpenCL commands and the framework see the same pixels.

#include "TestImages.h"

#include "KRP/Compute/OpenCLDevice.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkDeviceException.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace KRP::TestImages;

// Fixture that sets up one simulated GPU of 1 GiB and hands its device to the tests, both through
// the general interface and as the OpenCL class. `gpus` is a member, so it is in force before
// SetUp runs and is destroyed after the test body.
class OpenCLRuntimeDevice : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes googletest skip the test body, so the tests may use both
        // pointers without checking them.
        std::vector<KRP::Compute::ContextPtr> const contexts = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
        ASSERT_EQ(contexts.size(), 1u) << "no OpenCL runtime device";
        device = &contexts.front()->device();
        opencl = dynamic_cast<KRP::Compute::OpenCL::Device*>(device);
        ASSERT_NE(opencl, nullptr);
    }

    KRP::Simulation::ScopedSimulatedGPUs gpus{"opencl-runtime:1:1G"};
    // Borrowed pointers: they outlive the local list of contexts in SetUp and must not be used
    // once `gpus` has ended.
    KRP::Compute::Device* device = nullptr;
    KRP::Compute::OpenCL::Device* opencl = nullptr;
};

TEST_F(OpenCLRuntimeDevice, IsAnOpenCLGPUWithItsOwnMemory)
{
    EXPECT_EQ(device->api(), Zelkor::Device::eOpenCL);
    EXPECT_EQ(device->kind(), Zelkor::Device::eGPU);
    EXPECT_FALSE(device->isHostAddressable());
    EXPECT_EQ(device->info().memorySize(), std::uint64_t(1) << 30);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(device->name().rfind("OpenCL ", 0), 0u);
    EXPECT_NE(opencl->clContext(), nullptr);
    EXPECT_NE(opencl->cmdQueue(), nullptr);
}

TEST_F(OpenCLRuntimeDevice, ImagesAreOpenCLBuffersOverTheSameBytes)
{
    KRP::Image::Image const source = MakeFloat({0, 0, 13, 5}, 2);
    Fill(source, Pattern);
    KRP::Image::Image const onDevice = source.distributeTo(*device);
    void const* const data = onDevice.firstTile().data();
    cl_mem const buffer = opencl->memObject(data);
    ASSERT_NE(buffer, nullptr);
    // Only the start address of a block maps to a buffer; an address 4 bytes inside it, or one in
    // CPU memory, gives null.
    EXPECT_EQ(opencl->memObject(static_cast<char const*>(data) + 4), nullptr);
    EXPECT_EQ(opencl->memObject(source.firstTile().data()), nullptr);

    // The runtime reads what the framework wrote, and the framework reads what the runtime wrote.
    std::vector<float> read(2);
    ASSERT_EQ(clEnqueueReadBuffer(opencl->cmdQueue(), buffer, CL_TRUE, 0, 2 * sizeof(float), read.data(), 0, nullptr,
                                  nullptr),
              CL_SUCCESS);
    EXPECT_EQ(read[0], Pattern(0, 0, 0));
    // The second float is the next pixel along x in channel 0, not channel 1 of the first pixel,
    // although the image has two channels.
    EXPECT_EQ(read[1], Pattern(1, 0, 0));
    float const written = -7.5f;
    ASSERT_EQ(clEnqueueWriteBuffer(opencl->cmdQueue(), buffer, CL_TRUE, 0, sizeof written, &written, 0, nullptr,
                                   nullptr),
              CL_SUCCESS);
    // Drains the queue, so the write is complete before the framework copies the image back.
    clFinish(opencl->cmdQueue());
    EXPECT_EQ(At(onDevice.distributeTo(CPU()), 0, 0, 0), written);
}

TEST(OpenCLRuntimeDeviceFaults, ApplyByListIndex)
{
    // Fault targets count from 0 across the list, so `gpu1` is the `opencl-runtime` entry and the
    // plain `opencl` GPU still allocates.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl,opencl-runtime", "gpu1.alloc-fail");
    std::vector<KRP::Compute::ContextPtr> const contexts = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_NO_THROW(MakeFloat({0, 0, 4, 4}, 1, contexts[0]->device()));
    EXPECT_THROW(MakeFloat({0, 0, 4, 4}, 1, contexts[1]->device()), Zelkor::Device::OutOfMemoryException);
}

} // namespace
