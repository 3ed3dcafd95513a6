// The run-time binding of the OpenCL runtime and clFFT: bound from the installed libraries, empty without
// them, and an empty entry point that is needed raises an error instead of being called.

#include "FourierTestImages.h"

#include "fft/krpOpenCLFFT_AMD.h"
#include "fft/krpclFFTLinkFree.h"

#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

namespace {

using namespace FourierTest;

// Library names in a folder that holds neither library.
char const* missingOpenCL[] = {"/nonexistent/libOpenCL.so.1", "/nonexistent/libOpenCL.so", nullptr};
// A null pointer ends each list of names.
char const* missingClFFT[] = {"/nonexistent/libclFFT.so", nullptr};

// Rebinds both tables from libraries that are not there for the scope, then from the installed ones again.
class WithoutLibraries {
public:
    // The failed loads go into fetchers of this object, so the shared instances keep their
    // libraries and the destructor can bind from them again.
    WithoutLibraries()
    {
        KRP::LinkFree::BindOpenCLEntryPoints(_openCL, missingOpenCL);
        KRP::LinkFree::BindClFFTEntryPoints(_clFFT, missingClFFT);
    }
    // The tables serve the whole process, so later tests would find every entry point empty
    // without this step.
    ~WithoutLibraries()
    {
        KRP::LinkFree::BindOpenCLEntryPoints(OpenCLSymbolFetcher::instance(), KRP::LinkFree::openCLLibFileNames);
        KRP::LinkFree::BindClFFTEntryPoints(clFFTSymbolFetcher::instance(), KRP::LinkFree::clFFTLibFileNames);
    }

private:
    KRP::LinkFree::SymbolFetcher _openCL;
    KRP::LinkFree::SymbolFetcher _clFFT;
};

TEST(LinkFree, TablesAreBoundFromTheInstalledLibrariesAtLoad)
{
    auto const openCL = KRP::LinkFree::OpenCLEntryPointStates();
    ASSERT_EQ(openCL.size(), 54u);
    for (auto const& [name, bound] : openCL) {
        // CGLGetShareGroup exists only on macOS, so it is the one entry expected to be empty here.
        EXPECT_EQ(bound, std::string(name) != "CGLGetShareGroup") << name;
    }
    auto const clFFT = KRP::LinkFree::ClFFTEntryPointStates();
    ASSERT_EQ(clFFT.size(), 32u);
    for (auto const& [name, bound] : clFFT) {
        EXPECT_TRUE(bound) << name;
    }
    // The first name that loads is the one kept.
    EXPECT_EQ(OpenCLSymbolFetcher::instance().libraryName(), "libOpenCL.so.1");
}

TEST(LinkFree, TheSecondNameIsTriedAndAFailedLibraryIsNotTriedAgain)
{
    char const* onlyPlain[] = {"/nonexistent/libOpenCL.so.1", "libOpenCL.so", nullptr};
    KRP::LinkFree::SymbolFetcher plain;
    EXPECT_NE(plain.GetSymbol("clFinish", onlyPlain), nullptr);
    EXPECT_EQ(plain.libraryName(), "libOpenCL.so");
    // The library is already loaded, so no names are needed, and a symbol it lacks gives null
    // rather than an error.
    EXPECT_EQ(plain.GetSymbol("CGLGetShareGroup", nullptr), nullptr);

    KRP::LinkFree::SymbolFetcher missing;
    EXPECT_EQ(missing.GetSymbol("clFinish", missingOpenCL), nullptr);
    // These names would load in a new fetcher. The null shows that this one remembers its failure
    // and does not try again.
    EXPECT_EQ(missing.GetSymbol("clFinish", KRP::LinkFree::openCLLibFileNames), nullptr);
    EXPECT_FALSE(missing.loaded());
    EXPECT_THAT(missing.failure(), testing::HasSubstr("/nonexistent/libOpenCL.so.1"));
}

TEST(LinkFree, WithNeitherLibraryEveryPointerIsEmptyAndCallsRaise)
{
    WithoutLibraries without;
    for (auto const& [name, bound] : KRP::LinkFree::OpenCLEntryPointStates()) {
        EXPECT_FALSE(bound) << name;
    }
    for (auto const& [name, bound] : KRP::LinkFree::ClFFTEntryPointStates()) {
        EXPECT_FALSE(bound) << name;
    }
    try {
        // The null queue does no harm, because the empty entry point raises before any call is
        // made.
        KRP_OPENCL(clFinish)(nullptr);
        FAIL() << "an empty entry point was called";
    } catch (KRP::LinkFree::MissingEntryPointException const& e) {
        EXPECT_THAT(e.formatMessageFromInfo("UserMessage"),
                    testing::StartsWith("OpenCL function clFinish is not available: the library could not be "
                                        "loaded (/nonexistent/libOpenCL.so.1"));
        EXPECT_FALSE(e.formatMessageFromInfo("ThrowFunction").empty());
    }
}

TEST(LinkFree, AnOpenCLTransformWithoutClFFTRaisesInsteadOfCalling)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl-runtime");
    KRP::Compute::Device& device = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
    KRP::FFT::OpenCL::FourierTransformHelper const helper(device);
    // The input is made while the libraries are still bound, since placing it on the device needs
    // the OpenCL entry points.
    KRP::Image::Image const input = KRP::FFT::ExtractComponent(
        MakeImage({0, 0, 6, 10}, 1, Noise(21)).distributeTo(device), 0, {0, 0, 6, 10}, helper);
    // Being declared after the input, this object is destroyed before it, so the entry points are
    // back when the input is released. The transform below goes first, while they are still empty.
    WithoutLibraries without;
    KRP::FFT::OpenCL::FourierTransform transform(device);
    try {
        transform.forward(input);
        FAIL() << "a transform ran without clFFT";
    } catch (KRP::LinkFree::MissingEntryPointException const& e) {
        // The OpenCL table is empty as well, but the first call to fail must be one into clFFT.
        // The prefix leaves open which one.
        EXPECT_THAT(e.formatMessageFromInfo("UserMessage"), testing::StartsWith("clFFT function clfft"));
    }
    // A forward that failed must not leave a half-made plan behind.
    EXPECT_EQ(transform.plan(), nullptr);
}

} // namespace
