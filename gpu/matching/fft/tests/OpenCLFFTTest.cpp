// The OpenCL (clFFT) backend, run on the installed OpenCL runtime's device (PoCL's CPU device here).

#include "FourierTestImages.h"

#include "fft/krpFourierTransform.h"
#include "fft/krpHostFFT_FFTW.h"
#include "fft/krpOpenCLFFT_AMD.h"
#include "fft/krpclFFTLinkFree.h"

#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace FourierTest;
using KRP::Image::Image;

TEST(OpenCLPadding, FiveSmoothSizes)
{
    auto const& table = KRP::FFT::OpenCL::bestFFTWResolutions;
    // 7 and 14 are missing, unlike in the host table, because only the factors 2, 3 and 5 are
    // allowed.
    EXPECT_EQ(std::vector<int>(table.begin(), table.begin() + 12),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 15, 16}));
    EXPECT_EQ(std::vector<int>(table.end() - 4, table.end()), (std::vector<int>{80000, 81000, 81920, 82944}));
    KRP::FFT::OpenCL::FourierTransformHelper const helper(CPU());
    // The width 101 goes to 108 and the height 7 to 8. Padding only consults the table, so the CPU
    // device will do here.
    EXPECT_EQ(helper.getFourierBounds({0, 0, 101, 7}), (Rect{0, 0, 108, 8}));
    // 82945 lies above the last entry, 82944, and stays as it is, while the height 14 goes to 15.
    EXPECT_EQ(helper.getFourierBounds({0, 0, 82945, 14}), (Rect{0, 0, 82945, 15}));
    EXPECT_EQ(KRP::FFT::OpenCL::getBestFFTWidth(441), 450);
    EXPECT_EQ(KRP::FFT::OpenCL::getBestFFTHeight(7), 8);
}

struct StatusText {
    int status;
    char const* error;
};

class OpenCLStatus : public testing::TestWithParam<StatusText> {};

// Negative statuses are OpenCL's own codes, which clFFT passes on under names of its own; those
// from 4096 up belong to clFFT alone.
TEST_P(OpenCLStatus, NamesTheStatusInTheMessage)
{
    KRP::FFT::OpenCL::FFTException const e(GetParam().status);
    EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), std::string("OpenCL FFT error: ") + GetParam().error + ".");
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, OpenCLStatus,
    testing::Values(StatusText{0, "CLFFT_SUCCESS"}, StatusText{-5, "CLFFT_OUT_OF_RESOURCES"},
                    StatusText{-12, "CLFFT_MAP_FAILURE"}, StatusText{-30, "CLFFT_INVALID_VALUE"},
                    StatusText{-63, "CLFFT_INVALID_GLOBAL_WORK_SIZE"}, StatusText{4097, "CLFFT_NOTIMPLEMENTED"},
                    StatusText{4099, "CLFFT_FILE_NOT_FOUND"}, StatusText{4102, "CLFFT_INVALID_PLAN"}));

TEST(OpenCLStatusText, UnnamedStatusesTakeTheOpenCLText)
{
    // These statuses, four from the clFFT range and one from OpenCL's, have no clFFT name, so the
    // text must equal that of the plain OpenCL exception.
    for (int status : {4096, 4098, 4103, 4104, -13}) {
        KRP::FFT::OpenCL::FFTException const e(status);
        EXPECT_EQ(e.toString(), KRP::Compute::OpenCL::Exception(status).toString()) << status;
    }
}

// A GPU context on the OpenCL runtime's device for the test.
class OpenCLTransform : public testing::Test {
protected:
    // The simulation is set up as a member before this runs, so the runtime's device is already
    // listed. A failed assertion here also keeps the test body from running with a null device.
    void SetUp() override
    {
        std::vector<KRP::Compute::ContextPtr> const contexts = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
        ASSERT_EQ(contexts.size(), 1u) << "no OpenCL runtime device";
        context = contexts.front();
        device = &context->device();
    }

    Image onDevice(Image const& image) { return image.distributeTo(*device); }

    KRP::Simulation::ScopedSimulatedGPUs gpus{"opencl-runtime"};
    // The device pointer below refers into this context. Declared after the simulation, the
    // context is released before the simulation ends.
    KRP::Compute::ContextPtr context;
    KRP::Compute::Device* device = nullptr;
};

TEST_F(OpenCLTransform, AgreesWithTheHostTransformAndRestoresAChannel)
{
    std::unique_ptr<KRP::FFT::FourierTransformHelper> helper(KRP::FFT::FourierTransformHelper::make(*device));
    std::unique_ptr<KRP::FFT::FourierTransform> transform(KRP::FFT::FourierTransform::make(*device));
    // The factory must have chosen the OpenCL transform, otherwise the comparison could pass
    // without testing it.
    ASSERT_NE(dynamic_cast<KRP::FFT::OpenCL::FourierTransform*>(transform.get()), nullptr);
    Image const source = MakeImage({2, 1, 45, 31}, 2, Noise(11));
    Rect const bounds = helper->getFourierBounds(source.bounds());
    // The source is 43 x 30. The width goes to 45, an odd size that the host's padding would not
    // choose, and the height is already in the table.
    EXPECT_EQ(bounds, (Rect{0, 0, 45, 30}));
    Image const input = KRP::FFT::ExtractComponent(onDevice(source), 1, bounds, *helper);
    Image const spectrum = transform->forward(input);
    // An odd width rounds down: 45 / 2 + 1 = 23 columns.
    EXPECT_EQ(spectrum.bounds(), (Rect{0, 0, 23, 30}));

    KRP::FFT::Host::FourierTransformHelper hostHelper(CPU());
    KRP::FFT::Host::FourierTransform host(CPU());
    // The host transform gets the OpenCL helper's bounds instead of its own padding, which would
    // make the image wider and the two spectra impossible to compare sample by sample.
    Samples const expected(host.forward(KRP::FFT::ExtractComponent(source, 1, bounds, hostHelper)));
    Samples const actual(spectrum);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 23; ++x) {
            EXPECT_NEAR(actual(x, y, 0), expected(x, y, 0), 2e-3) << x << ", " << y;
            EXPECT_NEAR(actual(x, y, 1), expected(x, y, 1), 2e-3) << x << ", " << y;
        }
    }

    Image const destination = onDevice(MakeImage(source.bounds(), 2, [](int, int, int) { return 0.0f; }));
    // Channel 1 of the source goes into channel 0 of the destination, so the loop below compares
    // different channels on purpose.
    KRP::FFT::ReplaceComponent(transform->reverse(spectrum), destination, 0, source.bounds());
    Samples const restored(destination), original(source);
    for (int y = 1; y < 31; ++y) {
        for (int x = 2; x < 45; ++x) {
            EXPECT_NEAR(restored(x, y, 0), original(x, y, 1), 1e-5);
        }
    }
}

TEST_F(OpenCLTransform, CachedPlansServeEverySizeAndTheOldestSmallestGoes)
{
    using namespace KRP::FFT::OpenCL;
    FourierTransform first(*device), second(*device);
    FourierTransformHelper const helper(*device);
    auto const padded = [&](Rect const& r) {
        return KRP::FFT::ExtractComponent(onDevice(MakeImage(r, 1, Noise(12))), 0, r, helper);
    };
    Image const small = padded({0, 0, 4, 4});
    first.forward(small);
    second.forward(small);
    // Two transform objects on one device share the plan for a size through the cache.
    EXPECT_EQ(first.plan(), second.plan());

    // Fill the cache of this device and context up to its limit with placeholders above (4, 4); the next plan
    // pushes out the smallest size, which the transforms still hold and use.
    PlanKey const key{dynamic_cast<KRP::Compute::OpenCL::Device&>(*device).clDeviceID(),
                      dynamic_cast<KRP::Compute::OpenCL::Device&>(*device).clContext()};
    {
        // The lock guards the shared cache and is held only for this block, so it is free again
        // when the third transform adds its plan.
        std::lock_guard lock(mutexLock());
        PlanMap& plans = getPlanRepository()[key];
        // The loop runs on the size of the map and not on w, so it still fills the cache exactly
        // when some of these sizes are already present. Keys compare by width first, which puts
        // (5, 1) above (4, 4).
        for (int w = 5; plans.size() < kMaxCachedPlans; ++w) {
            plans.emplace(std::make_pair(w, 1), nullptr);
        }
    }
    FourierTransform third(*device);
    // 8 x 6 is a new size in a full cache, so adding it has to push one entry out.
    third.forward(padded({0, 0, 8, 6}));
    {
        std::lock_guard lock(mutexLock());
        PlanMap& plans = getPlanRepository()[key];
        EXPECT_EQ(plans.size(), kMaxCachedPlans);
        EXPECT_EQ(plans.count({4, 4}), 0u);
        EXPECT_EQ(plans.count({8, 6}), 1u);
        // The null placeholders must go before the test ends, or a later transform of such a size
        // could find one in place of a plan.
        std::erase_if(plans, [](auto const& entry) { return entry.second == nullptr; });
    }
    // The plan for 4 x 4 has left the cache, but the first transform still holds it and must keep
    // working. The result is scaled by 4 x 4 = 16.
    Samples const restored(first.reverse(first.forward(small)));
    Samples const original(small);
    EXPECT_NEAR(restored(1, 2), original(1, 2) * 16, 1e-4);
}

TEST_F(OpenCLTransform, ReverseBeforeAnyForwardIsAnError)
{
    KRP::FFT::OpenCL::FourierTransform transform(*device);
    // 3 x 4 is the spectrum size of a 4 x 4 image, so the missing forward is what raises.
    EXPECT_THROW(transform.reverse(onDevice(MakeImage({0, 0, 3, 4}, 2, Noise(13)))), KRP::FFT::FourierException);
}

TEST(OpenCLRuntimeDevice, IsListedAsAnOpenCLGPU)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl-runtime,opencl");
    std::vector<KRP::Compute::ContextPtr> const contexts = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    ASSERT_EQ(contexts.size(), 2u);
    // The contexts come in the order of the names given above: the runtime's device first, then
    // the simulated one, which is no OpenCL device.
    EXPECT_NE(dynamic_cast<KRP::Compute::OpenCL::Device*>(&contexts[0]->device()), nullptr);
    EXPECT_EQ(dynamic_cast<KRP::Compute::OpenCL::Device*>(&contexts[1]->device()), nullptr);
    EXPECT_EQ(contexts[0]->device().kind(), Zelkor::Device::eGPU);
    // A simulated GPU without an OpenCL side has no OpenCL Fourier transform.
    EXPECT_THROW(KRP::FFT::OpenCL::FourierTransform{contexts[1]->device()}, Zelkor::Base::Assert);
}

} // namespace

namespace {

// clfftTeardown that counts its calls on standard error and fails the process on a second one.
clfftStatus (*realTeardown)() = nullptr;
int teardowns = 0;

// The call may come while the process is already exiting, where a second std::exit is undefined.
// _Exit ends the process at once, and its code 3 fails the tests that expect 0.
clfftStatus CountingTeardown()
{
    std::fprintf(stderr, "clfftTeardown call %d\n", ++teardowns);
    if (teardowns > 1) {
        std::_Exit(3);
    }
    return realTeardown();
}

// Bakes one plan on the OpenCL runtime's device (setting clFFT up) and counts the teardowns from then on.
void SetUpClFFTAndCountTeardowns()
{
    // The simulation is configured without a scope object, so it is not undone when this function
    // returns and lasts until the process exits.
    KRP::Simulation::Configure("opencl-runtime", "");
    KRP::Compute::Device& device = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
    KRP::FFT::OpenCL::FourierTransformHelper const helper(device);
    KRP::FFT::OpenCL::FourierTransform transform(device);
    transform.forward(KRP::FFT::ExtractComponent(MakeImage({0, 0, 8, 8}, 1, Noise(14)).distributeTo(device), 0,
                                                 {0, 0, 8, 8}, helper));
    // The entry point is swapped only after the forward above has set clFFT up. The real function
    // is saved first because the counting one calls it.
    realTeardown = KRP::LinkFree::clfftTeardown;
    KRP::LinkFree::clfftTeardown = &CountingTeardown;
}

TEST(ClFFTTeardown, RunsOnceWhenThePlugInIsUnloaded)
{
    // In this style the child process starts the test program afresh and runs only this test, so
    // no earlier test has set clFFT up or changed its entry points.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing calls the teardown by hand here, so the one call that is printed must come from the
    // exit itself.
    EXPECT_EXIT(
        {
            SetUpClFFTAndCountTeardowns();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "clfftTeardown call 1\n");
    // Two calls by hand and the one at exit must together reach clFFT once. A second one would end
    // the child with code 3.
    EXPECT_EXIT(
        {
            SetUpClFFTAndCountTeardowns();
            KRP::FFT::OpenCL::TeardownClFFT();
            KRP::FFT::OpenCL::TeardownClFFT();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "clfftTeardown call 1\n");
}

} // namespace
