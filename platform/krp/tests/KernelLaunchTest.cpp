/*
 * Drives kernels through their whole path: Kernel::Make picks a registered variant from the
 * program, images and flags, a KernelExecutionContext binds images and parameters, and iterate
 * runs the kernel's band function over a region. Results are checked in the destination pixels and
 * in the launch log, which records the region, channels, values and variant used. Images are bound
 * in the order the variant was made for, and a context can be launched again with new bindings.
 * Variant matching is a switch outside any one kernel, so the fixture resets it around each test.
 */
#include "TestImages.h"
#include "TestKernels.h"

#include "KRP/Diagnostics/LaunchLog.h"
#include "KRP/Exceptions.h"
#include "KRP/JIT/Kernel.h"
#include "KRP/JIT/KernelExecutionContext.h"
#include "KRP/JIT/PrecompiledKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

using namespace KRP;
using namespace KRP::TestImages;
using Rect = Zelkor::Math::Rect<int>;
using JIT::ParamName;

// Gives each test the registered test kernels, lenient variant matching and a launch log of its
// own.
class KernelLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestKernels::RegisterTestKernels();
        JIT::SetStrictVariantMatching(false); // whatever KRP_STRICT_KERNEL_VARIANTS says
    }
    // One test turns strict matching on; without this reset the setting would outlive it.
    void TearDown() override { JIT::SetStrictVariantMatching(false); }

    // Launches testScaleKernel from source to destination with the given values.
    static void Scale(Image::Image const& source, Image::Image const& destination, float gain,
                      Kernel::IterationController const& controller = {})
    {
        // The order is the binding order and also the order of formats in the variant key: source
        // first, destination second.
        std::vector<Image::Image const*> images{&source, &destination};
        JIT::KernelPtr kernel = JIT::Kernel::Make(CPU().context(), TestKernels::scale_rpp, images, {}, 1);
        JIT::KernelExecutionContext launch(kernel);
        launch.setImageParamBindings(images);
        // Only the gain is set. The other parameters keep their zero start values, so the kernel
        // gives gain times source.
        launch.setParam(ParamName{"", TestKernels::kGain}, gain);
        launch.iterate(CPU(), controller);
    }

    Diagnostics::ScopedLaunchLog log;
};

TEST_F(KernelLaunchTest, RunsEveryPixelOfTheWholeImageWithAllScalarKinds)
{
    Image::Image const source = MakeFloat({-3, 5, 70, 90}, 4);
    Image::Image const destination = MakeFloat({-3, 5, 70, 90}, 4);
    Fill(source, Pattern);
    std::vector<Image::Image const*> images{&source, &destination};
    JIT::KernelPtr kernel = JIT::Kernel::Make(CPU().context(), TestKernels::scale_rpp, images, {}, 1);
    JIT::KernelExecutionContext launch(kernel);
    launch.setImageParamBindings(images);
    launch.setParam(ParamName{"", TestKernels::kGain}, 2.0f);
    // The cast fixes the C++ type, which must match the declared one: a float here would throw
    // BadTypeException.
    launch.setParam(ParamName{"", TestKernels::kOffset}, std::int32_t(3));
    launch.setParam(ParamName{"", TestKernels::kNegate}, true);
    launch.setParam(ParamName{"", TestKernels::kBias}, std::array<float, 4>{0.5f, 1.5f, 2.5f, 3.5f});
    launch.iterate(CPU(), {});

    // Negation applies to the gain product only, and the bias is 0.5 + c. In channel 2 the result
    // is -2 * Pattern + 3 + 2.5.
    for (int c = 0; c < 4; ++c)
        for (int y = 5; y < 90; ++y)
            for (int x = -3; x < 70; ++x)
                ASSERT_EQ(At(destination, x, y, c), -2.0f * Pattern(x, y, c) + 3.0f + 0.5f + c)
                    << x << "," << y << "," << c;

    auto const records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kernelName, "testScaleKernel");
    EXPECT_EQ(records[0].region, (Rect{-3, 5, 70, 90}));
    EXPECT_EQ(records[0].channels, 4);
    EXPECT_EQ(records[0].deviceName, CPU().name());
    EXPECT_EQ(records[0].value<float>(TestKernels::kGain), 2.0f);
    EXPECT_EQ(records[0].value<std::int32_t>(TestKernels::kOffset), 3);
    EXPECT_EQ(records[0].value<bool>(TestKernels::kNegate), true);
    // Equal keys mean that the variant asked for was itself registered, with no fallback.
    EXPECT_EQ(records[0].requestedKey, records[0].variantKey);
    ASSERT_EQ(records[0].images.size(), 2u);
    EXPECT_EQ(records[0].images[0].data, source.firstTile().data());
}

TEST_F(KernelLaunchTest, VariantKeyJoinsHashDeviceInterfaceFlagsAndFormats)
{
    Compute::ProgramSource const source(std::string(64, 'a'));
    // The numbers keep their argument order between the hash and the formats, and each format is a
    // channel count followed by a type suffix.
    EXPECT_EQ(JIT::VariantKey(source, 4, 8, 19, {{4, Pixel::kDataFloat}, {1, Pixel::kDataUInt32}}),
              std::string(64, 'a') + "_4_8_19_4f_1ui");
    EXPECT_THROW(Compute::ProgramSource("not-a-hash"), std::invalid_argument);
    EXPECT_EQ(Compute::ProgramSource::HashOfName("x").size(), 64u);
    EXPECT_EQ(Compute::ProgramSource::HashOfName("x"), Compute::ProgramSource::HashOfName("x"));
    EXPECT_NE(Compute::ProgramSource::HashOfName("x"), Compute::ProgramSource::HashOfName("y"));
    EXPECT_THROW(JIT::AddPrecompiledKernel("abc_2_2_1_4f", JIT::KernelDefinition{}), std::invalid_argument);

    // Keys that do not read back as VariantKey writes them would be stored and never found: refused.
    JIT::KernelDefinition copy;
    copy.name = "testKeyCheck";
    copy.band = [](Kernel::Launch const&, Rect const&, void*) {};
    std::string const hash = Compute::ProgramSource::HashOfName("testKeyCheck");
    // In order: a leading zero in the flags, a trailing separator, a leading zero in a channel
    // count, no format, an empty field, a capital suffix, an empty format, then channel counts of
    // 0 and 65, just outside 1 to 64.
    for (std::string const tail : {"_2_2_01_1f", "_2_2_1_1f_", "_2_2_1_01f", "_2_2_1", "__2_1_1f", "_2_2_1_1F",
                                   "_2_2_1_1f__1f", "_2_2_1_0f", "_2_2_1_65f"})
        EXPECT_THROW(JIT::AddPrecompiledKernel(hash + tail, copy), std::invalid_argument) << tail;
    // The same definition is accepted under a well-formed key, so the refusals above came from the
    // key alone.
    EXPECT_NO_THROW(JIT::AddPrecompiledKernel(hash + "_2_2_1_1f", copy));
    EXPECT_TRUE(JIT::HasPrecompiledKernel(hash + "_2_2_1_1f"));
}

TEST_F(KernelLaunchTest, ChangedStateIsSetOnlyByADifferentValueAndClearedByALaunch)
{
    Image::Image const a = MakeFloat({0, 0, 8, 8}, 1);
    Image::Image const b = MakeFloat({0, 0, 8, 8}, 1);
    Fill(a, Pattern);
    std::vector<Image::Image const*> images{&a, &b};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(CPU().context(), TestKernels::scale_rpp, images, {}, 1));
    launch.setImageParamBindings(images);
    ParamName const gain{"", TestKernels::kGain};

    EXPECT_FALSE(launch.paramsChanged());
    launch.setParam(gain, 0.0f); // parameters start zeroed: the same value
    EXPECT_FALSE(launch.paramsChanged());
    // The first value that differs from the stored one sets the flag.
    launch.setParam(gain, 1.5f);
    EXPECT_TRUE(launch.paramsChanged());
    launch.iterate(CPU(), {});
    EXPECT_FALSE(launch.paramsChanged());
    // The launch cleared the flag but kept the value, so setting 1.5 again changes nothing.
    launch.setParam(gain, 1.5f);
    EXPECT_FALSE(launch.paramsChanged());
    launch.setParam(gain, 2.5f);
    EXPECT_TRUE(launch.paramsChanged());
    launch.iterate(CPU(), {});

    auto const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    // The record holds the flag as it was when the launch began, before iterate cleared it.
    EXPECT_TRUE(records[0].paramsChanged);
    EXPECT_EQ(records[1].value<float>(TestKernels::kGain), 2.5f);
    EXPECT_EQ(At(b, 3, 2, 0), 2.5f * Pattern(3, 2, 0));
}

// The passes of one operation reuse one kernel and one launch context: scalars set before the images are
// bound, and a second binding that reads what the first pass wrote.
TEST_F(KernelLaunchTest, OneContextServesSeveralPassesWithNewBindings)
{
    Image::Image const a = MakeFloat({0, 0, 6, 5}, 1);
    Image::Image const b = MakeFloat({0, 0, 6, 5}, 1);
    Image::Image const c = MakeFloat({0, 0, 6, 5}, 1);
    Fill(a, Pattern);
    std::vector<Image::Image const*> first{&a, &b};
    std::vector<Image::Image const*> second{&b, &c};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(CPU().context(), TestKernels::scale_rpp, first, {}, 19));
    launch.setParam(ParamName{"", TestKernels::kGain}, 2.0f);
    launch.setImageParamBindings(first);
    launch.iterate(CPU(), {});
    // Binding other images does not count as a parameter change, and neither does setting the same
    // gain again, so the flag stays false for the second pass.
    launch.setImageParamBindings(second);
    launch.setParam(ParamName{"", TestKernels::kGain}, 2.0f);
    EXPECT_FALSE(launch.paramsChanged());
    launch.iterate(CPU(), {});
    // Each pass doubles: b is 2 * a and c is 2 * b. The value also shows that the second pass ran
    // after the first had finished writing b.
    EXPECT_EQ(At(c, 4, 3, 0), 4.0f * Pattern(4, 3, 0));
    auto const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].paramsChanged);
    EXPECT_FALSE(records[1].paramsChanged);
    EXPECT_EQ(records[1].images[0].data, b.firstTile().data());
}

TEST_F(KernelLaunchTest, TypeMismatchesAreReportedThroughBadTypeBeforeAnyWrite)
{
    Image::Image const a = MakeFloat({0, 0, 4, 4}, 1);
    Image::Image const b = MakeFloat({0, 0, 4, 4}, 1);
    std::vector<Image::Image const*> images{&a, &b};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(CPU().context(), TestKernels::scale_rpp, images, {}, 1));
    launch.setImageParamBindings(images);

    // A float where the kernel declares an int, an int where it declares a float4, a vector of the wrong length.
    EXPECT_THROW(launch.setParam(ParamName{"", TestKernels::kOffset}, 1.0f), JIT::BadTypeException);
    EXPECT_THROW(launch.setParam(ParamName{"", TestKernels::kBias}, std::int32_t(1)), JIT::BadTypeException);
    EXPECT_THROW(launch.setParam(ParamName{"", TestKernels::kBias}, std::array<float, 2>{1, 2}),
                 JIT::BadTypeException);
    // The refused calls left the flag alone, so a failed set is not seen as a change.
    EXPECT_FALSE(launch.paramsChanged());

    CodeGen::MarshalledParam const& offset = launch.getMarshalledParamThrow({"", TestKernels::kOffset});
    EXPECT_EQ(offset.kind, CodeGen::kParamInt);
    EXPECT_EQ(offset.count, 1);
    // The lookup works by name as well as by number: here the name is given and the number is 0.
    CodeGen::MarshalledParam const& bias = launch.getMarshalledParamThrow({"bias", 0});
    EXPECT_EQ(bias.kind, CodeGen::kParamFloat);
    EXPECT_EQ(bias.count, 4);
    // 4 floats of 4 bytes, placed at a multiple of 16 in the parameter block.
    EXPECT_EQ(bias.byteSize(), 16u);
    EXPECT_EQ(bias.offset % 16, 0u);
    EXPECT_THROW(launch.getMarshalledParamThrow({"", 0x1234}), JIT::ParamNotFoundException);
    try {
        // badType has to throw; if it returned, the next line would fail the test.
        launch.badType({"", TestKernels::kOffset}, offset);
        FAIL() << "badType returned";
    } catch (JIT::BadTypeException const& e) {
        // The message gives the parameter number in hexadecimal, the kernel name and the declared
        // type, not the type that was passed.
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"),
                  "Bad type for parameter #7363616c65000002 of kernel testScaleKernel: it is int.");
    }
}

TEST_F(KernelLaunchTest, RegionsAreClippedAndEmptyRegionsLaunchNothing)
{
    Image::Image const source = MakeFloat({0, 0, 20, 10}, 1);
    Image::Image const destination = MakeFloat({0, 0, 20, 10}, 1);
    Fill(source, Pattern);
    Fill(destination, [](int, int, int) { return -1.0f; });

    Scale(source, destination, 1.0f, {Rect{15, 8, 40, 30}});           // clipped to (15, 8, 20, 10)
    Scale(source, destination, 1.0f, {Rect{20, 0, 30, 10}});           // only touches: empty
    Scale(source, destination, 1.0f, {Rect{5, 5, 3, 9}});              // r < x: empty

    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(At(destination, x, y, 0), x >= 15 && y >= 8 ? Pattern(x, y, 0) : -1.0f) << x << "," << y;
    // Launches with an empty region write no pixels but are still logged, so there are three
    // records.
    auto const records = log.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].region, (Rect{15, 8, 20, 10}));
    EXPECT_TRUE(records[1].region.isEmpty());
    EXPECT_TRUE(records[2].region.isEmpty());
}

TEST_F(KernelLaunchTest, ChannelCountLimitsTheChannelsWritten)
{
    Image::Image const source = MakeFloat({0, 0, 6, 6}, 4);
    Image::Image const destination = MakeFloat({0, 0, 6, 6}, 4);
    Fill(source, Pattern);
    Fill(destination, [](int, int, int) { return -1.0f; });
    // A default Rect stands for the whole image, unlike a given region that turns out empty after
    // clipping. The 2 limits the launch to channels 0 and 1, so channel 2 keeps its marker.
    Scale(source, destination, 1.0f, {Rect{}, 0, 2});
    EXPECT_EQ(At(destination, 1, 1, 1), Pattern(1, 1, 1));
    EXPECT_EQ(At(destination, 1, 1, 2), -1.0f);
    EXPECT_EQ(log.records().back().channels, 2);
    // More channels than the 4 the images have is an error, not clipped as a region is. The
    // refused launch is still logged, marked as failed.
    EXPECT_THROW(Scale(source, destination, 1.0f, {Rect{}, 0, 5}), JIT::LaunchException);
    EXPECT_TRUE(log.records().back().failed);
    EXPECT_THROW(Scale(source, destination, 1.0f, {Rect{}, 0, 0, 2, 1}), JIT::LaunchException);
}

TEST_F(KernelLaunchTest, ReductionReadsBackTypedAndUntypedAndIsReproducible)
{
    Image::Image const image = MakeFloat({0, 0, 333, 257}, 4);
    Fill(image, [](int x, int y, int c) { return std::sin(0.1f * x + 0.37f * y) + 0.25f * c; });
    std::vector<Image::Image const*> images{&image};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(CPU().context(), TestKernels::sum_rpp, images, {}, 1));
    launch.setImageParamBindings(images);
    launch.iterate(CPU(), {});

    // 16 bytes hold the 4 float totals, one for each channel.
    std::vector<std::uint8_t> untyped(16, 0);
    launch.getParamData({"", TestKernels::kTotal}, untyped);
    std::array<float, 4> typed{};
    launch.getParamData({"", TestKernels::kTotal}, typed.data(), 16, 16);
    EXPECT_EQ(std::memcmp(untyped.data(), typed.data(), 16), 0);

    // The reference sums in double, so that its own rounding stays far below the tolerance.
    double expected[4] = {};
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 257; ++y)
            for (int x = 0; x < 333; ++x)
                expected[c] += std::sin(0.1f * x + 0.37f * y) + 0.25f * c;
    // The tolerance grows with the sum, since float rounding does, and the added 1 keeps it usable
    // for sums near zero. Channel 3 adds 0.75 for each of 85,581 pixels, about 64,000, and so may
    // be off by about 64.
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(typed[c], expected[c], 1e-3 * (1.0 + std::abs(expected[c])));

    std::array<float, 4> again{};
    // The second run must match bit for bit. Float sums depend on the order of addition, so
    // partial sums have to be combined in the same order each time, and the totals must start
    // afresh instead of adding to the last run.
    launch.iterate(CPU(), {});
    launch.getParamData({"", TestKernels::kTotal}, again.data(), 16, 16);
    EXPECT_EQ(std::memcmp(again.data(), typed.data(), 16), 0);

    // Both size arguments must be 16: either one at 8 is refused.
    EXPECT_THROW(launch.getParamData({"", TestKernels::kTotal}, typed.data(), 16, 8), JIT::BadTypeException);
    EXPECT_THROW(launch.getParamData({"", TestKernels::kTotal}, typed.data(), 8, 16), JIT::BadTypeException);
}

TEST_F(KernelLaunchTest, RawBlocksMustHaveTheParameterSize)
{
    Image::Image const image = MakeFloat({0, 0, 4, 4}, 1);
    std::vector<Image::Image const*> images{&image};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(CPU().context(), TestKernels::sum_rpp, images, {}, 1));
    float const matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    launch.setParamData({"", TestKernels::kMatrix}, matrix, sizeof matrix);
    EXPECT_TRUE(launch.paramsChanged());
    // Clears the flag without a launch, so the next call shows that raw blocks are compared by
    // their bytes too.
    launch.setParamsChanged(false);
    launch.setParamData({"", TestKernels::kMatrix}, matrix, sizeof matrix);
    EXPECT_FALSE(launch.paramsChanged());
    // 32 bytes for a parameter of 36. A short block is refused, not copied in part.
    EXPECT_THROW(launch.setParamData({"", TestKernels::kMatrix}, matrix, 8 * sizeof(float)), JIT::BadTypeException);
}

TEST_F(KernelLaunchTest, ColumnBandsCarryAStateDownEachColumn)
{
    Image::Image const source = MakeFloat({0, 0, 700, 300}, 1);
    Image::Image const destination = MakeFloat({0, 0, 700, 300}, 1);
    Fill(source, [](int, int, int) { return 1.0f; });
    std::vector<Image::Image const*> images{&source, &destination};
    JIT::KernelExecutionContext launch(
        JIT::Kernel::Make(CPU().context(), TestKernels::runningSum_rpp, images, {}, 19));
    launch.setImageParamBindings(images);
    Kernel::IterationController controller;
    // Each pixel needs the sum from the row above, so a column must stay within one band. Cut by
    // rows, a band starting at row 150 would begin again at 1 instead of reaching 151.
    controller.splitRows = false;
    launch.iterate(CPU(), controller);
    // The source is 1 everywhere, so row y holds y + 1, up to 300 in the last row.
    for (int x : {0, 1, 350, 699})
        for (int y : {0, 1, 150, 299})
            ASSERT_EQ(At(destination, x, y, 0), float(y + 1));
}

TEST_F(KernelLaunchTest, BindingsMustMatchTheVariant)
{
    Image::Image const a = MakeFloat({0, 0, 4, 4}, 1);
    Image::Image const b = MakeFloat({0, 0, 4, 4}, 1);
    // Has the same bounds and bytes per sample as b, so only the sample type can make the binding
    // fail.
    Image::Image const counts(Image::Info({0, 0, 4, 4}, 1, Pixel::kDataUInt32), CPU());
    std::vector<Image::Image const*> images{&a, &b};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, images, {}, 1));
    EXPECT_THROW(launch.iterate(CPU(), {}), JIT::LaunchException); // nothing bound yet
    // Too few images, a wrong format, a null pointer and an image without memory are each refused
    // at binding, before any launch.
    EXPECT_THROW(launch.setImageParamBindings({&a}), JIT::LaunchException);
    EXPECT_THROW(launch.setImageParamBindings({&a, &counts}), JIT::LaunchException);
    EXPECT_THROW(launch.setImageParamBindings({&a, nullptr}), JIT::LaunchException);
    Image::Image const empty;
    EXPECT_THROW(launch.setImageParamBindings({&a, &empty}), JIT::LaunchException);
    EXPECT_THROW(JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, {&a, &empty}, {}, 1), JIT::LaunchException);
    // The program and formats are registered, but not under this kernel name.
    EXPECT_THROW(JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, images, {"otherKernel", 0}, 1),
                 JIT::KernelNotFoundException);
}

TEST_F(KernelLaunchTest, LenientMatchingRunsTheClosestVariantAndStrictMatchingRefuses)
{
    Image::Image const four = MakeFloat({0, 0, 5, 5}, 4);
    Image::Image const three = MakeFloat({0, 0, 5, 5}, 3);
    Fill(four, Pattern);
    std::vector<Image::Image const*> images{&four, &three};

    // No 4f_3f copy is registered: lenient matching takes a same-type variant (the exact 3f_3f one).
    JIT::KernelPtr kernel = JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, images, {}, 1);
    // The kernel keeps both keys: the one asked for, ending in 4f_3f, and the one chosen, ending
    // in 3f_3f. Comparing them shows whether a fallback took place.
    EXPECT_EQ(kernel->requestedKey(), JIT::VariantKey(TestKernels::copy_rpp, 2, 2, 1,
                                                      {{4, Pixel::kDataFloat}, {3, Pixel::kDataFloat}}));
    EXPECT_EQ(kernel->variantKey(), JIT::VariantKey(TestKernels::copy_rpp, 2, 2, 1,
                                                    {{3, Pixel::kDataFloat}, {3, Pixel::kDataFloat}}));
    JIT::KernelExecutionContext launch(kernel);
    launch.setImageParamBindings(images);
    // Limited to 3 channels, the number that the destination and the chosen variant have.
    launch.iterate(CPU(), {three.bounds(), 0, 3});
    EXPECT_EQ(At(three, 2, 3, 2), Pattern(2, 3, 2));

    // Flags 7 are registered nowhere: lenient takes the flags-1 variant.
    EXPECT_NO_THROW(JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, {&three, &three}, {}, 7));

    // A sample type no variant binds, and a program nobody registered, fail even when lenient.
    Image::Image const counts(Image::Info({0, 0, 5, 5}, 1, Pixel::kDataUInt32), CPU());
    EXPECT_THROW(JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, {&counts, &counts}, {}, 1),
                 JIT::KernelNotFoundException);
    // A valid hash that no kernel was registered under, so there is no variant to fall back on.
    Compute::ProgramSource const unknown(Compute::ProgramSource::HashOfName("nobody"));
    EXPECT_THROW(JIT::Kernel::Make(CPU().context(), unknown, {&three}, {}, 1), JIT::KernelNotFoundException);

    // From here the two requests that lenient matching accepted above must fail.
    JIT::SetStrictVariantMatching(true);
    EXPECT_THROW(JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, images, {}, 1),
                 JIT::KernelNotFoundException);
    EXPECT_THROW(JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, {&three, &three}, {}, 7),
                 JIT::KernelNotFoundException);
    // The 3f_3f variant is also registered with flags 19, so this exact request passes under
    // strict matching.
    EXPECT_NO_THROW(JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, {&three, &three}, {}, 19));
}

TEST_F(KernelLaunchTest, LogScopesNestAndAnInnerScopeSeesOnlyItsLaunches)
{
    Image::Image const a = MakeFloat({0, 0, 4, 4}, 1);
    Image::Image const b = MakeFloat({0, 0, 4, 4}, 1);
    Scale(a, b, 1.0f);
    {
        // Launches inside this scope are recorded for the outer log as well, which is why the
        // outer log ends with three records and not two.
        Diagnostics::ScopedLaunchLog inner;
        Scale(a, b, 2.0f);
        ASSERT_EQ(inner.records().size(), 1u);
        EXPECT_EQ(inner.records()[0].value<float>(TestKernels::kGain), 2.0f);
    }
    // Ending the inner scope must not switch logging off while the outer one is still open.
    EXPECT_TRUE(Diagnostics::LaunchLog::enabled());
    Scale(a, b, 3.0f);
    auto const records = log.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].value<float>(TestKernels::kGain), 1.0f);
    EXPECT_EQ(records[2].value<float>(TestKernels::kGain), 3.0f);
    // Empties the records but leaves logging on, so the next launch becomes record 0.
    Diagnostics::LaunchLog::clear();
    Scale(a, b, 4.0f);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].value<float>(TestKernels::kGain), 4.0f);
}

TEST_F(KernelLaunchTest, KernelExceptionsPropagateFromTheBands)
{
    Image::Image const image = MakeFloat({0, 0, 4, 4}, 1);
    JIT::KernelDefinition failing;
    failing.name = "testFailingKernel";
    // The definition declares no parameters, so reading parameter 0 throws from inside the band.
    failing.band = [](Kernel::Launch const& launch, Rect const&, void*) { (void)launch.param<float>(0); };
    Compute::ProgramSource const source(Compute::ProgramSource::HashOfName("testFailingKernel"));
    JIT::AddPrecompiledKernel(JIT::VariantKey(source, 2, 2, 1, {{1, Pixel::kDataFloat}}), failing);
    std::vector<Image::Image const*> images{&image};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(CPU().context(), source, images, {}, 1));
    launch.setImageParamBindings(images);
    // Bands can run on other threads, where an uncaught exception would end the process. It must
    // be carried back and thrown from iterate, with its type kept.
    EXPECT_THROW(launch.iterate(CPU(), {}), std::logic_error); // it reads a parameter it never declared
}

// A region one pixel wide or high, and the direction in which it may be cut.
struct LineCase {
    char const* name;
    Rect region;
    bool splitRows;
};

class OneLineRegion : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override { TestKernels::RegisterTestKernels(); }

    Diagnostics::ScopedLaunchLog log;
};

// A kernel launched over one column (or row) whose every position covers its whole row (or column) must not
// run on one thread: the region is cut along its length, and the result is the single-band result.
TEST_P(OneLineRegion, RunsInSeveralBandsWithTheSingleBandResult)
{
    LineCase const& c = GetParam();
    // 300 columns by 500 rows, starting off zero in both directions.
    Rect const bounds{-5, 3, 295, 503};
    Image::Image const source = MakeFloat(bounds, 3);
    Image::Image const banded = MakeFloat(bounds, 3);
    Image::Image const single = MakeFloat(bounds, 3);
    // The divisor is at least 11 here (x = -5, y = 3, channel 0), so it is never zero. Most of
    // these fractions are not exact in float, so adding them in another order could change the
    // last bits, which the byte comparison below would catch.
    Fill(source, [](int x, int y, int ch) { return 1.0f / float(7 + x + 3 * y + 11 * ch); });
    Fill(banded, [](int, int, int) { return -1.0f; });
    Fill(single, [](int, int, int) { return -1.0f; });
    Kernel::IterationController controller;
    controller.region = c.region;
    controller.splitRows = c.splitRows;

    std::vector<Image::Image const*> images{&source, &banded};
    JIT::KernelExecutionContext launch(JIT::Kernel::Make(CPU().context(), TestKernels::lineSum_rpp, images, {}, 19));
    launch.setImageParamBindings(images);
    // The counter is shared by the whole program, so it is reset just before the launch. It is
    // read before the direct call to LineSumBand below, so that call cannot affect the count.
    TestKernels::lineSumBands = 0;
    launch.iterate(CPU(), controller);
    int const bands = TestKernels::lineSumBands.load();
    // One band would mean that the region was not cut. The upper limit is 64, although 300 or 500
    // positions could be cut finer.
    EXPECT_GT(bands, 1);
    EXPECT_LE(bands, 64);

    std::string const name = "testLineSumKernel";
    // Builds a launch by hand and calls the band function once over the whole region on this
    // thread, without the registry, to get the single-band reference. The views, c.region and name
    // must outlive the call.
    Kernel::ImageView const views[2] = {source.hostView(), single.hostView()};
    Kernel::Launch const whole(views, 2, nullptr, 0, nullptr, nullptr, c.region, 3, controller, name);
    TestKernels::LineSumBand(whole, c.region, nullptr);

    // Compares the whole allocation, so pixels that neither run wrote must match too; both images
    // were filled with -1 for that.
    std::size_t const bytes = banded.firstTile().layout().dataSize();
    EXPECT_EQ(std::memcmp(banded.firstTile().data(), single.firstTile().data(), bytes), 0);
    EXPECT_EQ(At(banded, bounds.r - 1, c.region.y, 2), At(single, bounds.r - 1, c.region.y, 2));
    // Each position fills its whole row or column, so the far corner is written only if the last
    // position was run.
    EXPECT_NE(At(banded, bounds.r - 1, bounds.t - 1, 0), -1.0f) << "the last line was not run";
    EXPECT_EQ(log.records().back().region, c.region);
}

// The column cases have 500 positions to cut along y, the row case has 300 to cut along x. The
// last column also shows that the bands keep the region's own x instead of starting at the image
// edge.
INSTANTIATE_TEST_SUITE_P(
    KernelLaunch, OneLineRegion,
    ::testing::Values(LineCase{"FirstColumnAlongRows", {-5, 3, -4, 503}, true},
                      LineCase{"LastColumnAlongRows", {294, 3, 295, 503}, true},
                      LineCase{"FirstRowDownColumns", {-5, 3, 295, 4}, false}),
    [](auto const& info) { return std::string(info.param.name); });

// Plug-ins register kernels while renders on other threads make kernels, launch them and read the log.
TEST(KernelRegistryAndLog, ConcurrentRegistrationsLaunchesAndReadsAreSafe)
{
    // This test does not use the fixture, so it has to register the kernels itself.
    TestKernels::RegisterTestKernels();
    Diagnostics::ScopedLaunchLog log;
    constexpr int kThreads = 8;
    constexpr int kLaunches = 25;
    // Workers count failures here instead of asserting on their own threads; the total is read
    // once they have all been joined.
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    // Copies the log over and over while the workers append to it, until done is set.
    std::thread reader([&done] {
        while (!done.load())
            (void)Diagnostics::LaunchLog::records();
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([t, &wrong] {
            // The thread number makes a different hash for each worker, so the registry grows
            // while others look kernels up. The kernel name stays the same for all of them.
            Compute::ProgramSource const own(Compute::ProgramSource::HashOfName("testThreadKernel" + std::to_string(t)));
            JIT::KernelDefinition definition;
            definition.name = "testThreadKernel";
            definition.band = &TestKernels::LineSumBand;
            Pixel::Info const f1{1, Pixel::kDataFloat};
            JIT::AddPrecompiledKernelVariants(own, definition, {{f1, f1}});
            JIT::AddPrecompiledKernelVariants(TestKernels::copy_rpp, definition, {{f1, f1}}); // kept: first wins
            // Each worker has its own images, so the threads share the registry and the log but no
            // pixels.
            Image::Image const source = MakeFloat({0, 0, 64, 64}, 1);
            Image::Image const destination = MakeFloat({0, 0, 64, 64}, 1);
            Fill(source, Pattern);
            std::vector<Image::Image const*> images{&source, &destination};
            for (int i = 0; i < kLaunches; ++i) {
                // The gains differ across all launches, as i stays below 100: thread 3 at launch 7
                // uses 307. Parameters mixed up between threads would therefore give a wrong
                // pixel.
                float const gain = float(t * 100 + i);
                JIT::KernelExecutionContext launch(
                    JIT::Kernel::Make(CPU().context(), TestKernels::scale_rpp, images, {}, 1));
                launch.setImageParamBindings(images);
                launch.setParam(ParamName{"", TestKernels::kGain}, gain);
                launch.iterate(CPU(), {});
                // Also makes both kernels again: the worker's own must be found, and the copy
                // program must still give the kernel registered first.
                if (At(destination, 5, 7, 0) != gain * Pattern(5, 7, 0) ||
                    JIT::Kernel::Make(CPU().context(), own, images, {}, 1)->name() != "testThreadKernel" ||
                    JIT::Kernel::Make(CPU().context(), TestKernels::copy_rpp, images, {}, 1)->name() != "testCopyKernel")
                    wrong.fetch_add(1);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    // Set only after the workers have been joined, so the reader runs beside all of them, and
    // before the reader is joined, as its loop would otherwise never end.
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    auto const records = log.records();
    // 8 threads of 25 launches give 200 records. The log scope was opened on the main thread yet
    // collects launches from the others, and kernels that were made but not launched leave no
    // record.
    ASSERT_EQ(records.size(), std::size_t(kThreads * kLaunches));
    for (Diagnostics::LaunchRecord const& record : records)
        ASSERT_EQ(record.kernelName, "testScaleKernel");
}

} // namespace
