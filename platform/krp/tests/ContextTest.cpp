/*
 * Checks how compute contexts are found, bound and kept alive. The host CPU context is one shared
 * object, while the GPU contexts asked for here come from a ScopedSimulatedGPUs object that must
 * be created before the lookup. Thread binders stack: each changes the current context until its
 * scope ends, then the outer binding returns.
 */
#include "KRP/Compute/Context.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include <gtest/gtest.h>

namespace {

using namespace KRP;

TEST(Context, TheCPUContextIsOneHostDeviceForTheProcess)
{
    Compute::ContextPtr const cpu = KRPLibrary::GetCurrentCPUContext();
    ASSERT_TRUE(cpu);
    EXPECT_EQ(cpu, KRPLibrary::GetCurrentCPUContext());
    EXPECT_EQ(cpu->deviceCount(), 1u);
    EXPECT_EQ(cpu->kind(), Zelkor::Device::eCPU);
    EXPECT_EQ(cpu->api(), Zelkor::Device::eHost);
    Zelkor::Device::DeviceBase* base = &cpu->device();
    auto* device = dynamic_cast<Compute::Device*>(base);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(&device->context(), cpu.get());
    EXPECT_TRUE(device->isHostAddressable());
    EXPECT_GT(device->info().numCores(), 0);
    EXPECT_THROW(cpu->device(1), std::out_of_range);
    EXPECT_NO_THROW(FlarqLibrary_ABI_0_1_001());
}

TEST(Context, WithoutSimulationThereAreNoGPUs)
{
    Simulation::ScopedSimulatedGPUs none("");
    // With no simulated GPUs, a list lookup gives an empty list and a current-context lookup gives
    // null; neither throws.
    for (std::uint32_t api : {Zelkor::Device::eOpenCL, Zelkor::Device::eCUDA, Zelkor::Device::eOpenGL}) {
        EXPECT_TRUE(KRPLibrary::GetGPUContexts(api).empty());
        EXPECT_EQ(KRPLibrary::GetCurrentGPUContext(api), nullptr);
    }
    EXPECT_TRUE(Compute::Device::findInfo(Zelkor::Device::eOpenCL, Zelkor::Device::eGPU).empty());
    auto const cpus = Compute::Device::findInfo(Zelkor::Device::eHost, Zelkor::Device::eCPU);
    ASSERT_EQ(cpus.size(), 1u);
    EXPECT_EQ(cpus[0]->name(), "Host CPU");
}

TEST(Context, BindersNestAndRestoreTheOuterBinding)
{
    Simulation::ScopedSimulatedGPUs gpus("opencl:2");
    Compute::ContextPtr const cpu = KRPLibrary::GetCurrentCPUContext();
    auto const opencl = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    ASSERT_EQ(opencl.size(), 2u);
    EXPECT_EQ(Compute::Context::Current(), nullptr);
    // With no context bound, the first of the two OpenCL contexts is the current GPU context.
    EXPECT_EQ(KRPLibrary::GetCurrentGPUContext(Zelkor::Device::eOpenCL), opencl[0]);
    {
        Compute::AutoContextThreadBinder outer(cpu);
        EXPECT_EQ(Compute::Context::Current(), cpu.get());
        {
            Compute::AutoContextThreadBinder inner(*opencl[1]);
            EXPECT_EQ(Compute::Context::Current(), opencl[1].get());
            // The bound second context replaces that default, but only for its own API: asking for
            // CUDA gives null.
            EXPECT_EQ(KRPLibrary::GetCurrentGPUContext(Zelkor::Device::eOpenCL), opencl[1]);
            EXPECT_EQ(KRPLibrary::GetCurrentGPUContext(Zelkor::Device::eCUDA), nullptr);
        }
        EXPECT_EQ(Compute::Context::Current(), cpu.get());
    }
    EXPECT_EQ(Compute::Context::Current(), nullptr);
}

TEST(Context, ContextsOutliveAReconfiguration)
{
    // Declared outside the inner scope, so the context is used after the simulated setup has
    // ended.
    Compute::ContextPtr kept;
    {
        Simulation::ScopedSimulatedGPUs gpus("cuda");
        kept = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0);
    }
    EXPECT_EQ(&kept->device().context(), kept.get());
    EXPECT_EQ(kept->device().name(), "Simulated GPU 0");
}

} // namespace
