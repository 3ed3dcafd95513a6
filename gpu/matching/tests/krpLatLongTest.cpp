// The lat-long format and the lat-long blur and rescale: validity, the short blur's reach, a flat frame kept
// flat, the wrap across the seam, latitude compensation, rescaling, and refused arguments.

#include "matching/krpLatLong.h"

#include "krpLatLongKernels.h"
#include "krpMatchingTesting.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>

namespace KRP::Matching::Testing {
namespace {

using KRP::LatLong::Format;

TEST(LatLongFormat, ValidWhenBothSidesArePositive)
{
    struct Case {
        Format format;
        bool valid;
    } const cases[] = {{Format(), false}, {Format(0, 10), false}, {Format(10, 0), false},
                       {Format(-1, 5), false}, {Format(1, 1), true}, {Format(4096, 2048), true}};
    for (Case const& c : cases)
        EXPECT_EQ(c.format.isValid(), c.valid) << c.format.getWidth() << "x" << c.format.getHeight();
    // A default format starts at -1 and is invalid; it becomes valid once both setters have run.
    Format f;
    EXPECT_EQ(f.getWidth(), -1);
    f.setWidth(8);
    f.setHeight(4);
    EXPECT_TRUE(f.isValid());
}

TEST(LatLongBlur, ShortFormDerivesTheReach)
{
    Box const bounds{0, 0, 16, 8};
    // Both images are made while the log is open, so the single record expected below also means
    // that creating them launches no kernel.
    Diagnostics::ScopedLaunchLog log;
    KRP::LatLong::GaussianBlur(RandomImage(bounds, 2, 1), MakeImage(bounds, 2), 1.0f, false);
    std::vector<Diagnostics::LaunchRecord> const records = log.records();
    // An assertion, not an expectation, because records[0] is read next and must exist.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kernelName, "krpLLGaussianBlurKernel");
    // Compared for exact equality, so the blur has to arrive at the same rounded float, about
    // 3.949.
    EXPECT_EQ(ParamValue<float>(records[0], "krpLLGaussianBlurKernel", "b"), 7.0f / 1.7724539f);
    EXPECT_EQ(ParamValue<float>(records[0], "krpLLGaussianBlurKernel", "c"), 1.0f);
    EXPECT_NE(records[0].variantKey.find("_2_2_19_"), std::string::npos) << "flags 19";
}

TEST(LatLongBlur, KeepsAFlatFrameAndWrapsAcrossTheSeam)
{
    Box const bounds{0, 0, 32, 16};
    Image const flat = ImageOf(bounds, 1, [](int, int, int) { return 0.75f; });
    Image const out = MakeImage(bounds, 1);
    KRP::LatLong::GaussianBlur(flat, out, 2.0f, true);
    for (int y : {0, 7, 15})
        EXPECT_NEAR(Sample(out, 5, y, 0), 0.75f, 1e-6f);
    // Columns 31 and 1 are both one step from the bright column 0 if the row wraps; without the
    // wrap column 31 would be 31 steps away. The lower bound of 0.1 keeps two equal zeros from
    // passing.
    Image const line = ImageOf(bounds, 1, [](int x, int, int) { return x == 0 ? 1.0f : 0.0f; });
    KRP::LatLong::GaussianBlur(line, out, 1.0f, false);
    EXPECT_NEAR(Sample(out, 31, 8, 0), Sample(out, 1, 8, 0), 1e-7f) << "the blur reaches across the seam";
    EXPECT_GT(Sample(out, 31, 8, 0), 0.1f);
}

TEST(LatLongBlur, WidensTowardsThePoles)
{
    // Counted at pixel centres, row 50 of 100 lies 0.9 degrees from the equator, where 1 / cos is
    // about 1.0001, and row 95 lies 81.9 degrees away, where it is about 7.1. The tolerance of
    // 1e-3 and the factor of 5 leave room around these.
    KRP::LatLong::Detail::BlurTaps const equator = KRP::LatLong::Detail::RowTaps(2.0f, 8.0f, 1.0f, true, 50, 200, 100);
    KRP::LatLong::Detail::BlurTaps const nearPole = KRP::LatLong::Detail::RowTaps(2.0f, 8.0f, 1.0f, true, 95, 200, 100);
    KRP::LatLong::Detail::BlurTaps const plain = KRP::LatLong::Detail::RowTaps(2.0f, 8.0f, 1.0f, false, 95, 200, 100);
    EXPECT_NEAR(equator.sigmaX, 2.0f, 1e-3f);
    EXPECT_GT(nearPole.sigmaX, 5.0f * equator.sigmaX);
    EXPECT_EQ(plain.sigmaX, 2.0f);
    // Taps reaching further than half of the 200 columns would wrap onto columns already covered
    // from the other side.
    EXPECT_LE(nearPole.reachX, 100) << "at most half the frame";
}

TEST(LatLongRescale, SameSizeIsACopyAndDoublingWraps)
{
    Box const bounds{0, 0, 12, 6};
    Image const source = RandomImage(bounds, 3, 2);
    Image const same = MakeImage(bounds, 3);
    KRP::LatLong::BilinearRescale(source, same);
    // Tolerance 0: at equal size the samples fall on pixel centres, so interpolation must not
    // disturb a single value.
    EXPECT_EQ(Compare(same, source, 0.0f), "");
    // Centres map as (0 + 0.5) / 2 - 0.5 = -0.25 across and (4 + 0.5) / 2 - 0.5 = 1.75 down, which
    // gives the weights 0.25 and 0.75 used below.
    Image const twice = MakeImage({0, 0, 24, 12}, 3);
    KRP::LatLong::BilinearRescale(source, twice);
    // Destination pixel (0, 4) samples the source at (-0.25, 1.75): between column 11 (wrapped) and column 0,
    // rows 1 and 2.
    auto const row = [&](int y) { return 0.25f * Sample(source, 11, y, 1) + 0.75f * Sample(source, 0, y, 1); };
    EXPECT_NEAR(Sample(twice, 0, 4, 1), 0.25f * row(1) + 0.75f * row(2), 1e-6f);
}

TEST(LatLong, RefusesMismatchedArguments)
{
    Image const source = RandomImage({0, 0, 8, 4}, 3, 1);
    // The calls break one rule each: another channel count, the source as its own output, a blur
    // size that is NaN, and a default source format, which is invalid. NaN fails every ordered
    // comparison, so a plain test for negative values would let it through.
    EXPECT_THROW(KRP::LatLong::GaussianBlur(source, MakeImage({0, 0, 8, 4}, 2), 1.0f, true), Zelkor::Base::Assert);
    EXPECT_THROW(KRP::LatLong::GaussianBlur(source, source, 1.0f, true), Zelkor::Base::Assert);
    EXPECT_THROW(KRP::LatLong::GaussianBlur(source, MakeImage({0, 0, 8, 4}, 3), NAN, true), Zelkor::Base::Assert);
    EXPECT_THROW(KRP::LatLong::BilinearRescale(source, MakeImage({0, 0, 4, 2}, 3), {0, 0, 4, 2}, Format(), Format(4, 2)),
                 Zelkor::Base::Assert);
}

} // namespace
} // namespace KRP::Matching::Testing
