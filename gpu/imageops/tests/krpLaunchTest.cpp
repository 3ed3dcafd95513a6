// The standard launch: scalar kinds checked before any launch, the parameters' changed state across passes,
// images released when a launch fails, and every format the operations launch registered exactly.

#include "imageops/krpArithmetic.h"
#include "imageops/krpBlur.h"
#include "imageops/krpColourConversion.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpMorphology.h"
#include "imageops/krpReductions.h"
#include "imageops/krpSetAndMask.h"

#include "krpKernelSources.h"
#include "krpLaunch.h"
#include "krpTestImages.h"

#include "KRP/Exceptions.h"
#include "KRP/JIT/PrecompiledKernels.h"

#include <gtest/gtest.h>

namespace KRP::Common::Testing {
namespace {

using Diagnostics::LaunchRecord;
using Diagnostics::ScopedLaunchLog;

// All three bad calls to set throw, and run is never called. The empty log at the end therefore
// shows that neither constructing the launch nor a refused value starts the kernel.
TEST(Launch, AScalarOfTheWrongKindIsReportedBeforeAnyLaunch)
{
    Image const source = RandomImage({0, 0, 4, 4}, 1, 1);
    Image const destination = MakeImage(source.bounds(), 1);
    // The log is opened after the images exist, so nothing done to fill them can be counted as a
    // launch of the code under test.
    ScopedLaunchLog log;
    Detail::KernelLaunch launch(Kernels::krpGaussianBlurKernel_rpp, "krpGaussianBlurKernel", {&source, &destination},
                                Detail::kFilterFlags);
    // Kinds must match exactly. A float for "radius" is not rounded to fit, and an array of four
    // floats is not accepted for "sigma". An unknown name is a separate error with its own
    // exception type.
    EXPECT_THROW(launch.set("radius", 2.0f), JIT::BadTypeException);
    EXPECT_THROW(launch.set("sigma", std::array<float, 4>{}), JIT::BadTypeException);
    EXPECT_THROW(launch.set("no such parameter", 1), JIT::ParamNotFoundException);
    EXPECT_TRUE(log.records().empty());
}

// One launch object is run three times, because the changed state belongs to the object and
// carries over from one pass to the next.
TEST(Launch, RepeatingAValueLeavesTheParametersUnchangedChangingOneMarksThem)
{
    Image const source = RandomImage({0, 0, 4, 4}, 1, 2);
    Image const destination = MakeImage(source.bounds(), 1);
    ScopedLaunchLog log;
    Detail::KernelLaunch launch(Kernels::krpClampKernel_rpp, "krpClampKernel", {&source, &destination},
                                Detail::kFilterFlags);
    launch.set("low", 0.2f);
    launch.set("high", 0.8f);
    launch.run();
    // Setting a parameter does not by itself mark it as changed; the value has to differ from the
    // one already held. Here 0.2 and 0.8 are set again, so the second record must say unchanged,
    // while 0.7 in place of 0.8 is enough to mark the third.
    launch.set("low", 0.2f);
    launch.set("high", 0.8f);
    launch.run();
    launch.set("high", 0.7f);
    launch.run();
    std::vector<LaunchRecord> const records = log.records();
    // This has to be an ASSERT, since the lines below index three records and would read past the
    // end of a shorter vector.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].paramsChanged);
    EXPECT_FALSE(records[1].paramsChanged);
    EXPECT_TRUE(records[2].paramsChanged);
}

TEST(Launch, AnAllocatingOverloadReleasesItsImageWhenTheLaunchFails)
{
    // No kernel of these operations takes unsigned-int images (only the zero kernel): making it fails after
    // the result or scratch image has been allocated.
    Image const counts(KRP::Image::Info({0, 0, 8, 8}, 1, Pixel::kDataUInt32), &CpuDevice());
    // The count is read after the unsigned-int image was made, so that image is part of both
    // readings and only what the four failing calls leave behind could make them differ.
    std::uint64_t const before = CpuDevice().nBytesAllocated();
    EXPECT_THROW(Invert(counts), JIT::KernelNotFoundException);
    EXPECT_THROW(Mono(counts, Zelkor::Vector4f(1.0f, 0.0f, 0.0f, 0.0f), true), JIT::KernelNotFoundException);
    EXPECT_THROW(GaussianBlur(counts, counts, 1.0f), JIT::KernelNotFoundException);
    // The temporary destination is destroyed when this statement ends, so its bytes are gone
    // before the final count is read.
    EXPECT_THROW(GrowAndFeather(counts, MakeImage({0, 0, 8, 8}, 1), 1.0f, 1.0f), JIT::KernelNotFoundException);
    EXPECT_EQ(CpuDevice().nBytesAllocated(), before);
}

TEST(Launch, OperationsRunOnExactlyRegisteredVariants)
{
    // Strict matching is a global switch, not a property of one launch. With it on, a launch whose
    // formats have no exact variant fails, which the checks below would report as an unexpected
    // exception.
    JIT::SetStrictVariantMatching(true);
    struct Restore {
        // A destructor does the reset so that it also happens when the body is left early by an
        // exception. Otherwise later tests in the same process would run with strict matching.
        ~Restore() { JIT::SetStrictVariantMatching(false); }
    } const restore;
    Box const bounds{0, 0, 9, 7};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(testing::Message() << n << " channels");
        Image const a = RandomImage(bounds, n, 3);
        Image const b = RandomImage(bounds, n, 4);
        Image const d = MakeImage(bounds, n);
        Image const matte = RandomImage(bounds, 1, 5);
        Image const one = MakeImage(bounds, 1);
        EXPECT_NO_THROW(Add(a, b, d));
        EXPECT_NO_THROW(MattedMergeUnsafe(a, b, matte, d));
        // The inputs have n channels and the destination one, a combination of formats that needs
        // its own variant when n is above 1.
        EXPECT_NO_THROW(MattedMergeUnsafe(a, b, matte, one));
        EXPECT_NO_THROW(Blend(a, b, d, 0.5f, true));
        // The last channel of the source goes to channel 0 of a one-channel image, so both indices
        // stay in range for each n.
        EXPECT_NO_THROW(CopyChannel(a, one, n - 1, 0));
        EXPECT_NO_THROW(MaskedCopy(a, matte, d, true, 0.5f, 0.0f));
        EXPECT_NO_THROW(GaussianBlur(a, d, 1.5f));
        EXPECT_NO_THROW(MaskedGaussianBlur(a, MakeImage(bounds, n), d, matte, 1.0f));
        EXPECT_NO_THROW(BoxBlur(a, d, 20));
        EXPECT_NO_THROW(Mono(a, Zelkor::Vector4f(0.3f, 0.6f, 0.1f, 0.0f), true));
        EXPECT_NO_THROW(SetMasked(d, matte, 1.0f, false));
        EXPECT_NO_THROW(MultiplyByMatte(a, matte, d, true));
        EXPECT_NO_THROW(Mask(a, matte, true));
        EXPECT_NO_THROW(Sum(a));
        EXPECT_NO_THROW(Variance(a, Mean(a)));
        EXPECT_NO_THROW(GrowAndFeather(a, d, 1.5f, 1.0f));
        // The vector repeats the width and height of the bounds, 9 by 7, so it has to change
        // together with them.
        EXPECT_NO_THROW(DilateLatLong(a, d, 1, Zelkor::Vector2i(9, 7), true, true, true, true));
        EXPECT_NO_THROW(RGBToSRGB(a, d));
        if (n >= 3) {
            EXPECT_NO_THROW(RGBToLAB(a, d));
            // This runs in place on the result of the line above, so the two calls must stay in
            // this order for the input to hold LAB values.
            EXPECT_NO_THROW(LABToRGB(d, d));
        }
    }
    Image const complex = RandomImage(bounds, 2, 6);
    EXPECT_NO_THROW(ComplexMultiply(complex, complex, complex));
    Image const counts(KRP::Image::Info(bounds, 3, Pixel::kDataUInt32), &CpuDevice());
    EXPECT_NO_THROW(Zero(counts));
}

// Only the table of precompiled kernels is queried here; no image is made and no kernel runs, so
// the GPU rows need no GPU.
TEST(Launch, FormatsAreRegisteredAsListedAndNoOthers)
{
    auto const f = [](int channels) { return Pixel::Info{channels, Pixel::kDataFloat}; };
    auto const registered = [](Compute::ProgramSource const& program, std::uint32_t kind, std::uint32_t api,
                               CodeGen::Flags flags, std::vector<Pixel::Info> const& formats) {
        return JIT::HasPrecompiledKernel(JIT::VariantKey(program, kind, api, flags, formats));
    };
    // Kinds and interfaces are numbered separately, so 2 and 4 each occur in both groups. Swapping
    // the two arguments of the lookup would still compile and would ask for a different variant.
    constexpr std::uint32_t kCPU = 2, kGPU = 4, kHost = 2, kOpenCL = 4, kCUDA = 8;
    // A row lists one format for each image in the order the kernel takes them, since the order is
    // part of the key: "Copy 4, 3" is a four-channel image followed by a three-channel one.
    struct Row {
        char const* name;
        Compute::ProgramSource const& program;
        std::vector<Pixel::Info> formats;
        bool expected;
    } const rows[] = {
        {"ComplexMultiply 2", Kernels::krpComplexMultiplyKernel_rpp, {f(2), f(2), f(2)}, true},
        {"ComplexMultiply 3", Kernels::krpComplexMultiplyKernel_rpp, {f(3), f(3), f(3)}, false},
        {"MakeGaussianKernel 1", Kernels::krpMakeGaussianKernel_rpp, {f(1)}, true},
        {"MakeGaussianKernel 2", Kernels::krpMakeGaussianKernel_rpp, {f(2)}, false},
        {"MatrixMultiply 4, 4", Kernels::krpMatrixMultiplyKernel_rpp, {f(4), f(4)}, true},
        {"MatrixMultiply 3, 4", Kernels::krpMatrixMultiplyKernel_rpp, {f(3), f(4)}, false},
        {"XYZToLAB 3, 4", Kernels::krpXYZToLABKernel_rpp, {f(3), f(4)}, true},
        {"XYZToLAB 2, 2", Kernels::krpXYZToLABKernel_rpp, {f(2), f(2)}, false},
        {"RGBToSRGB 1, 4", Kernels::krpRGBToSRGBKernel_rpp, {f(1), f(4)}, true},
        {"Copy 4, 3", Kernels::krpCopyKernel_rpp, {f(4), f(3)}, false},
        {"CopyChannel 4, 1", Kernels::krpCopyChannelKernel_rpp, {f(4), f(1)}, true},
        {"MaskedGaussianBlur 3, 1, 3", Kernels::krpMaskedGaussianBlurKernel_rpp, {f(3), f(1), f(3)}, true},
        {"MaskedMean 2, 2", Kernels::krpMaskedMeanKernel_rpp, {f(2), f(2)}, true},
        {"MattedMerge 3, 3, 1, 1", Kernels::krpMattedMergeKernelUnsafe_rpp, {f(3), f(3), f(1), f(1)}, true},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(registered(row.program, kCPU, kHost, 1, row.formats), row.expected);
        EXPECT_EQ(registered(row.program, kCPU, kHost, 19, row.formats), row.expected);
        EXPECT_EQ(registered(row.program, kGPU, kOpenCL, 1, row.formats), row.expected);
        EXPECT_EQ(registered(row.program, kGPU, kCUDA, 1, row.formats), row.expected);
        // Flags of 19 are registered for the CPU alone. This check ignores the expected value, so
        // a row such as "Copy 4, 3" and one such as "CopyChannel 4, 1" must both be absent here.
        EXPECT_FALSE(registered(row.program, kGPU, kOpenCL, 19, row.formats));
    }
}

TEST(Launch, ImagesWithoutPixelsLaunchNothing)
{
    // The right edge is exclusive, so x from 3 to 3 holds no column although the height is 5. An
    // image can thus be empty with one side still positive.
    Image const empty = MakeImage({3, 3, 3, 8}, 3); // zero width
    Image const other = MakeImage({3, 3, 3, 8}, 3);
    ScopedLaunchLog log;
    EXPECT_NO_THROW(Add(empty, empty, other));
    EXPECT_NO_THROW(GaussianBlur(empty, other, 2.0f));
    EXPECT_NO_THROW(BoxBlur(empty, other, 20));
    EXPECT_NO_THROW(Dilate(empty, other, 2, true, true, true, true));
    EXPECT_NO_THROW(RGBToLAB(empty, other));
    EXPECT_NO_THROW(Zero(empty));
    // A mean over no pixels has no count to divide by. It is defined as zero, and the empty log
    // below shows that it is found without a launch.
    EXPECT_EQ(Mean(empty), Zelkor::Vector4f::Zero());
    EXPECT_TRUE(log.records().empty());
}

TEST(Launch, InterleavedImagesGiveThePlanarResults)
{
    Box const bounds{-5, 2, 30, 21};
    using Operation = void (*)(Image const&, Image const&);
    // Lambdas without captures convert to a plain function pointer, so the amounts such as 2.5 or
    // 17 are written inside each one and the loop can treat the rows alike.
    struct Row {
        char const* name;
        Operation run;
    } const rows[] = {
        {"GaussianBlur", [](Image const& s, Image const& d) { GaussianBlur(s, d, 2.5f); }},
        {"BoxBlurSliding", [](Image const& s, Image const& d) { BoxBlur(s, d, 17); }},
        {"BoxBlurNaive", [](Image const& s, Image const& d) { BoxBlur(s, d, 3); }},
        {"Dilate", [](Image const& s, Image const& d) { Dilate(s, d, 2, true, false, true, true); }},
        {"RGBToLAB", [](Image const& s, Image const& d) { RGBToLAB(s, d); }},
        {"Invert", [](Image const& s, Image const& d) { Invert(s, d); }},
        {"CopyClampedEdge", [](Image const& s, Image const& d) { CopyClampedEdge(s, d); }},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        // Both sources use the same seed, 9, and the same range, and differ only in the layout
        // flag. The comparison depends on this, since both runs must start from the same samples.
        Image const planarSource = RandomImage(bounds, 4, 9, 0.0f, 1.0f, false);
        Image const interleavedSource = RandomImage(bounds, 4, 9, 0.0f, 1.0f, true);
        Image const planar = MakeImage(bounds, 4, false);
        Image const interleaved = MakeImage(bounds, 4, true);
        row.run(planarSource, planar);
        row.run(interleavedSource, interleaved);
        // Compare returns an empty string when the images agree within the tolerance; otherwise
        // the text it returns appears in the failure message.
        EXPECT_EQ(Compare(interleaved, planar, 2e-6f), "");
    }
}

} // namespace
} // namespace KRP::Common::Testing
