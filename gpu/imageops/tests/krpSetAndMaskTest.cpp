// Mono, set and masking: regions of Zero, the values passed by the single-float forms, the images the
// allocating forms make, and the mask semantics.

#include "imageops/krpSetAndMask.h"

#include "krpTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace KRP::Common::Testing {
namespace {

using Diagnostics::LaunchRecord;
using Diagnostics::ScopedLaunchLog;
using Float4 = std::array<float, 4>;

Image Ones(Box const& bounds, int channels)
{
    return ImageOf(bounds, channels, [](int, int, int) { return 1.0f; });
}

// Four ways to clear run under one log, so both the pixels and the regions launched can be
// checked.
TEST(Zero, WholeImageEqualsItsBoundsASmallerRectangleKeepsTheRestAnEmptyOneWritesNothing)
{
    Box const bounds{-2, 3, 5, 9};
    Image const whole = Ones(bounds, 3);
    Image const byBounds = Ones(bounds, 3);
    Image const part = Ones(bounds, 3);
    Image const untouched = Ones(bounds, 3);
    ScopedLaunchLog log;
    Zero(whole);
    Zero(byBounds, bounds);
    // The right and top limits are exclusive: this clears columns 0 and 1 of rows 4 and 5. The
    // samples below test the last pixel inside, (1, 5), and the first ones beyond it in x and in
    // y.
    Zero(part, {0, 4, 2, 6});
    Zero(untouched, {0, 0, 0, 0});
    EXPECT_EQ(Compare(whole, byBounds, 0.0f), "");
    EXPECT_EQ(Compare(whole, ImageOf(bounds, 3, [](int, int, int) { return 0.0f; }), 0.0f), "");
    EXPECT_EQ(Sample(part, 1, 5, 2), 0.0f);
    EXPECT_EQ(Sample(part, 2, 5, 2), 1.0f);
    EXPECT_EQ(Sample(part, 0, 6, 0), 1.0f);
    EXPECT_EQ(Compare(untouched, Ones(bounds, 3), 0.0f), "");
    std::vector<LaunchRecord> const records = log.records();
    // Four calls give three records, because the empty rectangle must not launch at all. Record 2
    // therefore belongs to the partial clear.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].controller.region, bounds);
    EXPECT_EQ(records[2].controller.region, (Box{0, 4, 2, 6}));
}

TEST(Zero, ClearsUnsignedIntegerImages)
{
    // The image is built directly because MakeImage makes float images only.
    Image const counts(KRP::Image::Info({0, 0, 4, 2}, 2, Pixel::kDataUInt32), &CpuDevice());
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            for (int c = 0; c < 2; ++c) {
                *counts.hostView().at<std::uint32_t>(x, y, c) = 77u;
            }
        }
    }
    Zero(counts);
    EXPECT_EQ(*counts.hostView().at<std::uint32_t>(3, 1, 1), 0u);
}

TEST(Set, OneFloatGoesToAllFourElements)
{
    Image const image = MakeImage({0, 0, 2, 2}, 2);
    ScopedLaunchLog log;
    Set(image, 0.75f);
    EXPECT_EQ((ParamValue<Float4>(log.records().at(0), "krpSetKernel", "value")),
              (Float4{0.75f, 0.75f, 0.75f, 0.75f}));
    EXPECT_EQ(Sample(image, 1, 1, 1), 0.75f);
    // Each channel takes the element with its own index, so a two-channel image gets 1 and 2, and
    // the last two elements go unused.
    Set(image, Zelkor::Vector4f(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_EQ(Sample(image, 0, 1, 0), 1.0f);
    EXPECT_EQ(Sample(image, 0, 1, 1), 2.0f);
}

TEST(Mono, AllocatingFormMakesAOneChannelImageOfTheSourcesBoundsAndType)
{
    Box const bounds{3, -1, 8, 4};
    // Channel c holds c + 1, so each weight leaves its own trace in the sum. The fourth channel
    // holds 4 and has weight 0, so it must not contribute.
    Image const source = ImageOf(bounds, 4, [](int, int, int c) { return static_cast<float>(c + 1); });
    Image const mono = Mono(source, Zelkor::Vector4f(0.299f, 0.587f, 0.114f, 0.0f), true);
    EXPECT_EQ(mono.bounds(), bounds);
    EXPECT_EQ(mono.channels(), 1);
    EXPECT_EQ(mono.type(), source.type());
    EXPECT_EQ(mono.device(), source.device());
    EXPECT_NEAR(Sample(mono, 4, 0, 0), 0.299f + 2.0f * 0.587f + 3.0f * 0.114f, 1e-6f);

    // Normalised, the weights of the source's own channels sum to 1: a grey one-channel image stays grey.
    Image const grey = ImageOf(bounds, 1, [](int, int, int) { return 0.5f; });
    // The only weight in use is 0.299. Normalised it becomes 1 and the grey stays 0.5; without
    // normalising, the result is 0.299 x 0.5 = 0.1495.
    EXPECT_FLOAT_EQ(Sample(Mono(grey, Zelkor::Vector4f(0.299f, 0.587f, 0.114f, 0.0f), true), 3, 0, 0), 0.5f);
    EXPECT_FLOAT_EQ(Sample(Mono(grey, Zelkor::Vector4f(0.299f, 0.587f, 0.114f, 0.0f), false), 3, 0, 0), 0.1495f);
}

TEST(Mask, ReturnsANewImageAndLeavesItsInputs)
{
    Box const bounds{0, 0, 4, 2};
    Image const image = ImageOf(bounds, 2, [](int x, int, int) { return 10.0f + static_cast<float>(x); });
    // The mask covers columns 0 to 2 only; column 3 reads 0.
    Image const mask = ImageOf({0, 0, 3, 2}, 1, [](int x, int, int) { return x == 1 ? 0.0f : 1.0f; });
    // With true the pixels under a non-zero mask are kept and the others become 0; with false it
    // is the other way round. Column 3 lies outside the mask, so it is cleared in the first result
    // and kept as 13 in the second.
    Image const kept = Mask(image, mask, true);
    Image const inverted = Mask(image, mask, false);
    EXPECT_EQ(kept.info(), image.info());
    EXPECT_FALSE(kept.sharesPixelsWith(image));
    EXPECT_EQ(Sample(kept, 0, 1, 1), 10.0f);
    EXPECT_EQ(Sample(kept, 1, 1, 1), 0.0f);
    EXPECT_EQ(Sample(kept, 3, 1, 1), 0.0f);
    EXPECT_EQ(Sample(inverted, 1, 0, 0), 11.0f);
    EXPECT_EQ(Sample(inverted, 3, 0, 0), 13.0f);
    // Both inputs are read again after the two calls, at the column where the mask is 0, to show
    // that neither was written.
    EXPECT_EQ(Sample(image, 1, 0, 0), 11.0f);
    EXPECT_EQ(Sample(mask, 1, 0, 0), 0.0f);
}

TEST(SetMasked, SetWhereTheMaskIsSetOrWhereItIsZero)
{
    Box const bounds{0, 0, 3, 1};
    // The three columns are the three kinds of mask value: zero, a fraction and NaN.
    Image const mask = ImageOf(bounds, 1, [](int x, int, int) {
        return x == 0 ? 0.0f : (x == 1 ? 0.3f : std::numeric_limits<float>::quiet_NaN());
    });
    Image const whereSet = ImageOf(bounds, 2, [](int, int, int) { return 5.0f; });
    Image const whereZero = ImageOf(bounds, 2, [](int, int, int) { return 5.0f; });
    SetMasked(whereSet, mask, 1.0f, false);
    SetMasked(whereZero, mask, Zelkor::Vector4f(1.0f, 2.0f, 3.0f, 4.0f), true);
    EXPECT_EQ(Sample(whereSet, 0, 0, 1), 5.0f);
    // A fractional mask selects the pixel in full and does not blend: mixing 5 and 1 with weight
    // 0.3 would give 3.8, not 1.
    EXPECT_EQ(Sample(whereSet, 1, 0, 1), 1.0f);
    EXPECT_EQ(Sample(whereSet, 2, 0, 1), 1.0f); // NaN counts as set
    EXPECT_EQ(Sample(whereZero, 0, 0, 1), 2.0f);
    EXPECT_EQ(Sample(whereZero, 1, 0, 1), 5.0f);
}

TEST(Validity, ReplaceAndDetectInvalidValues)
{
    float const inf = std::numeric_limits<float>::infinity();
    // Pixel 1 has NaN in its second channel only, and pixel 2 has -infinity in both. Pixels 0 and
    // 3 are valid.
    Image const image = ImageOf({0, 0, 4, 1}, 2, [inf](int x, int, int c) {
        if (c == 1 && x == 1) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        return x == 2 ? -inf : 0.5f;
    });
    Image const valid = MakeImage({0, 0, 4, 1}, 1);
    // Detection has to come first, since the replacement works in place and removes what it looks
    // for. One invalid channel is enough to make the whole pixel 0 in the result.
    DetectValidValues(image, valid);
    EXPECT_EQ(Sample(valid, 0, 0, 0), 1.0f);
    EXPECT_EQ(Sample(valid, 1, 0, 0), 0.0f);
    EXPECT_EQ(Sample(valid, 2, 0, 0), 0.0f);
    ReplaceInvalidValues(image, -1.0f);
    // The NaN and the infinity both become -1, while the finite sample in pixel 3 keeps its value.
    EXPECT_EQ(Sample(image, 1, 0, 1), -1.0f);
    EXPECT_EQ(Sample(image, 2, 0, 0), -1.0f);
    EXPECT_EQ(Sample(image, 3, 0, 0), 0.5f);
}

TEST(MultiplyByMatte, AllChannelsOrAllButAlpha)
{
    Box const bounds{0, 0, 2, 1};
    Image const image = Ones(bounds, 4);
    Image const matte = ImageOf(bounds, 1, [](int, int, int) { return 0.25f; });
    Image const all = MakeImage(bounds, 4);
    // The order matters: the second call writes into its own source, so the first must already
    // have read the ones. With true the fourth channel becomes 0.25 too; with false it stays 1.
    MultiplyByMatte(image, matte, all, true);
    MultiplyByMatte(image, matte, image, false);
    EXPECT_EQ(Sample(all, 1, 0, 3), 0.25f);
    EXPECT_EQ(Sample(image, 1, 0, 2), 0.25f);
    EXPECT_EQ(Sample(image, 1, 0, 3), 1.0f);
}

} // namespace
} // namespace KRP::Common::Testing
