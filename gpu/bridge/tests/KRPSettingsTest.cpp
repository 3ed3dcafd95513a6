// Compute settings: context choice per interface with simulated GPUs, the force-OpenCL value, the GPU name and
// knobs, the memory limits and the contexts a render would use.
#include "bridge/zkKRPSettings.h"

#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobSet.h"
#include "Qv/Image/Memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

using namespace Zelkor::KRPSupport;
using KRP::Simulation::ScopedSimulatedGPUs;

// The gpus text lists interface:count entries separated by commas, and an empty text means no GPU.
// expectedApi is compared only when contexts are expected, so in the cases with a count of 0 it
// has no effect.
struct ApiCase {
    char const* name;
    char const* gpus;
    GPU_API api;
    std::size_t expectedCount;
    Zelkor::Device::APIEnum expectedApi;
};

class SettingsApiTest : public testing::TestWithParam<ApiCase> {};

TEST_P(SettingsApiTest, TakesTheContextsOfTheChosenInterface)
{
    ApiCase const& c = GetParam();
    // The simulated GPUs must be in place before the settings are built, since the constructor
    // collects the contexts.
    ScopedSimulatedGPUs gpus(c.gpus);
    KRPSettings settings(c.api);
    // The switch starts on even when no GPU is found; the empty context list is what shows that
    // there is none.
    EXPECT_TRUE(settings.useGPU);
    ASSERT_TRUE(settings.cpuContext);
    EXPECT_EQ(settings.cpuContext->kind(), Zelkor::Device::eCPU);
    ASSERT_EQ(settings.gpuContexts.size(), c.expectedCount);
    EXPECT_EQ(settings.multiGPU, c.expectedCount >= 2);
    EXPECT_FALSE(settings.glContext);
    // Without a GPU the list is empty, and calling front on it below would be undefined, so this
    // case ends here.
    if (c.expectedCount == 0) {
        EXPECT_FALSE(settings.gpuContext);
        EXPECT_EQ(settings.getGPUName(), "Not available");
        return;
    }
    EXPECT_EQ(settings.gpuContext, settings.gpuContexts.front());
    for (ContextPtr const& context : settings.gpuContexts) EXPECT_EQ(context->api(), c.expectedApi);
}

// The interfaces are never mixed: one CUDA GPU hides three OpenCL ones and gives a count of 1, not
// 4. Asking for a single interface does not fall back to the other, and an unknown value such as 7
// finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, SettingsApiTest,
    testing::Values(ApiCase{"NoGPU", "", eGPU_API_CUDAThenOpenCL, 0, Zelkor::Device::eCUDA},
                    ApiCase{"CudaFirst", "cuda:1,opencl:3", eGPU_API_CUDAThenOpenCL, 1, Zelkor::Device::eCUDA},
                    ApiCase{"OpenCLWhenNoCuda", "opencl:3", eGPU_API_CUDAThenOpenCL, 3, Zelkor::Device::eOpenCL},
                    ApiCase{"OpenCLOnly", "cuda:1,opencl:2", eGPU_API_OpenCL, 2, Zelkor::Device::eOpenCL},
                    ApiCase{"ForcedOpenCLWithOnlyCuda", "cuda:2", eGPU_API_OpenCL, 0, Zelkor::Device::eOpenCL},
                    ApiCase{"CudaOnly", "opencl:2", eGPU_API_CUDA, 0, Zelkor::Device::eCUDA},
                    ApiCase{"UnknownInterface", "cuda:1,opencl:1", static_cast<GPU_API>(7), 0,
                            Zelkor::Device::eCUDA}),
    [](testing::TestParamInfo<ApiCase> const& info) { return std::string(info.param.name); });

TEST(SettingsGPUName, OneGPUShowsItsNameAndThreeShowTheCount)
{
    {
        // Each block ends its simulated GPUs before the next set is installed.
        ScopedSimulatedGPUs gpus("cuda:1");
        EXPECT_EQ(KRPSettings(eGPU_API_CUDAThenOpenCL).getGPUName(), "Simulated GPU 0");
    }
    {
        ScopedSimulatedGPUs gpus("opencl:3");
        // With several GPUs the count is put before the name of the first one.
        EXPECT_EQ(KRPSettings(eGPU_API_CUDAThenOpenCL).getGPUName(), "3x Simulated GPU 0");
    }
}

TEST(SettingsGPUName, ARefusedContextIsNotAvailable)
{
    // Refuses each context through the virtual hook. The override is not yet active while the base
    // constructor runs, so the contexts are still collected and the refusal shows only in later
    // calls.
    struct Refusing : KRPSettings {
        using KRPSettings::KRPSettings;
        bool canUseContext(ContextPtr const&) const override { return false; }
    };
    ScopedSimulatedGPUs gpus("cuda:2");
    Refusing settings(eGPU_API_CUDA);
    EXPECT_EQ(settings.getGPUName(), "Not available");
    std::vector<ContextPtr> const contexts = settings.getContextsToUse();
    // Both GPUs are refused, which leaves the CPU context as the single fallback rather than an
    // empty list.
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts.front(), settings.cpuContext);
}

struct ForceCase {
    char const* name;
    char const* text; // null: the variable is unset
    std::int32_t value;
    char const* printed; // null: nothing printed
};

class ForceOpenCLTest : public testing::TestWithParam<ForceCase> {};

TEST_P(ForceOpenCLTest, ParsesClampsAndPrintsTheValue)
{
    ForceCase const& c = GetParam();
    char const* const previous = std::getenv("ZK_KRP_FORCE_OPENCL");
    // The value is copied because changing the variable can invalidate the pointer from getenv.
    // Afterwards previous serves only to tell an unset variable from an empty one.
    std::string const saved = previous ? previous : "";
    if (c.text)
        setenv("ZK_KRP_FORCE_OPENCL", c.text, 1);
    else
        unsetenv("ZK_KRP_FORCE_OPENCL");
    std::ostringstream err;
    // These checks do not leave the test when they fail, so the variable is restored below in
    // either case.
    EXPECT_EQ(ReadForceOpenCLValue(err), c.value);
    EXPECT_EQ(err.str(), c.printed ? std::string(c.printed) : std::string());
    if (previous)
        setenv("ZK_KRP_FORCE_OPENCL", saved.c_str(), 1);
    else
        unsetenv("ZK_KRP_FORCE_OPENCL");
}

// Parsing skips leading blanks, takes a sign and stops at the first character that is not a digit,
// so "  -12xyz" gives -12 and "abc" gives 0. An absent variable also gives 0 but prints nothing.
// -5000000000 fits a 64-bit integer and still has to be clamped to 32 bits, while the longest
// value overflows 64 bits too.
INSTANTIATE_TEST_SUITE_P(
    Values, ForceOpenCLTest,
    testing::Values(ForceCase{"Absent", nullptr, 0, nullptr}, ForceCase{"One", "1", 1, "ZK_KRP_FORCE_OPENCL: 1\n"},
                    ForceCase{"Zero", "0", 0, "ZK_KRP_FORCE_OPENCL: 0\n"},
                    ForceCase{"NotANumber", "abc", 0, "ZK_KRP_FORCE_OPENCL: 0\n"},
                    ForceCase{"BlanksSignAndTail", "  -12xyz", -12, "ZK_KRP_FORCE_OPENCL: -12\n"},
                    ForceCase{"HugeIsClamped", "99999999999999999999", INT_MAX, "ZK_KRP_FORCE_OPENCL: 2147483647\n"},
                    ForceCase{"HugeNegativeIsClamped", "-5000000000", INT_MIN,
                              "ZK_KRP_FORCE_OPENCL: -2147483648\n"}),
    [](testing::TestParamInfo<ForceCase> const& info) { return std::string(info.param.name); });

TEST(ForceOpenCL, IsReadOncePerPlugin)
{
    std::int32_t const first = ForceOpenCLValue();
    // The new text is chosen to differ from the first result, so a second read of the variable
    // would be noticed.
    setenv("ZK_KRP_FORCE_OPENCL", first == 0 ? "1" : "0", 1);
    EXPECT_EQ(ForceOpenCLValue(), first);
    unsetenv("ZK_KRP_FORCE_OPENCL");
}

TEST(SettingsMemoryLimit, HalfTheHostMaximumOnTheCPUAndAQuarterOfGPUMemory)
{
    // The maximum is a global of the host library, so it is put back before the GPU half of the
    // test begins.
    std::size_t const saved = Qv::Image::Memory::_max_usage;
    // An odd maximum shows the rounding down: 1001 / 2 gives 500, and the GPU case below gives
    // 1001 / 4 = 250.
    Qv::Image::Memory::_max_usage = 1001;
    ContextPtr const cpu = FetchCPUContext(true);
    EXPECT_EQ(KRPSettings::GetMemoryLimit(cpu->device(0)), 500u);
    Qv::Image::Memory::_max_usage = saved;

    // The third field sets the memory of the simulated GPU.
    ScopedSimulatedGPUs gpus("cuda:1:1001");
    KRPSettings settings(eGPU_API_CUDA);
    ASSERT_TRUE(settings.gpuContext);
    EXPECT_EQ(KRPSettings::GetMemoryLimit(settings.gpuContext->device(0)), 250u);
}

TEST(SettingsContextsToUse, SameModelGPUsWithTheSwitchOnAndTheCPUWithItOff)
{
    ScopedSimulatedGPUs gpus("cuda:2");
    KRPSettings settings(eGPU_API_CUDA);
    ASSERT_TRUE(settings.multiGPU);
    // The simulated GPUs are named after their index, so each is its own model.
    std::vector<ContextPtr> contexts = settings.getContextsToUse();
    // multiGPU is true, yet only the first context is used, because GPUs are combined only when
    // their models match.
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts.front(), settings.gpuContext);
    // Two contexts on the same device model are both used.
    settings.gpuContexts.push_back(settings.gpuContext);
    contexts = settings.getContextsToUse();
    ASSERT_EQ(contexts.size(), 2u);
    // The switch wins over the context list: two usable GPUs are still present, but only the CPU
    // is returned.
    settings.useGPU = false;
    contexts = settings.getContextsToUse();
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts.front(), settings.cpuContext);
}

TEST(SettingsContextsToUse, OneGPUOrNone)
{
    {
        ScopedSimulatedGPUs gpus("opencl:1");
        KRPSettings settings(eGPU_API_CUDAThenOpenCL);
        EXPECT_EQ(settings.getContextsToUse(), std::vector<ContextPtr>{settings.gpuContext});
    }
    // No interface matches -1, so no GPU context is collected and the CPU is the only one left.
    KRPSettings settings(static_cast<GPU_API>(-1));
    EXPECT_EQ(settings.getContextsToUse(), std::vector<ContextPtr>{settings.cpuContext});
    EXPECT_EQ(settings.getCodeGenFlags(), 19u);
}

} // namespace
