// The lat-long forms of the image warper and the occlusion estimator: a lat-long picture's left and right
// edges meet, so warps and tests wrap around its width. Checked against the plain forms away from the seam,
// by turning the picture around its frame (a lat-long result turns with it), and on matches across the seam.

#include "picture/krpImageWarper.h"
#include "picture/krpOcclusionEstimator.h"

#include "krpPictureTestImages.h"

#include "imageops/krpSetAndMask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace KRP::PictureBuilder::Testing;
using KRP::LatLong::Format;
using KRP::PictureBuilder::ImageWarper;
using KRP::PictureBuilder::OcclusionEstimator;
using KRP::Utils::BufferManagement::BufferManager;

constexpr int W = 40, H = 10;

float LatLongTexture(int x, int y, int c)
{
    return 0.5f + 0.4f * std::sin(0.9f * static_cast<float>(x) + 1.7f * static_cast<float>(y) + 0.6f * c);
}

// The image f turned k columns to the right around the frame.
Image Turned(Box const& box, int channels, Fill const& f, int k)
{
    return MakeImage(box, channels, [&](int x, int y, int c) { return f(((x - k) % W + W) % W, y, c); });
}

TEST(LatLongWarper, SamplesAcrossTheSeamWhereThePlainWarpStopsAtTheEdge)
{
    Box const box{0, 0, W, H};
    Image const source = MakeImage(box, 3, LatLongTexture);
    Image const vectors = MakeImage(box, 2, [](int, int, int c) { return c == 0 ? 3.0f : 0.0f; });
    ImageWarper warper(kFlags);
    warper.setConvertToSRGB(false);
    for (Format const& format : {Format(), Format(W, H)}) {
        Image const wrapped = MakeConstant(box, 3, -1.0f);
        warper.processLatLong(source, vectors, wrapped, format);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(At(wrapped, x, y, c), LatLongTexture((x + 3) % W, y, c)) << x << ", " << y;
    }
    Image const plain = MakeConstant(box, 3, -1.0f);
    warper.process(source, vectors, plain);
    EXPECT_EQ(At(plain, W - 1, 2, 0), LatLongTexture(W - 1, 2, 0));
}

// A fractional warp in sRGB turns with the picture: the seam is no edge.
TEST(LatLongWarper, TurnsWithThePicture)
{
    Box const box{0, 0, W, H};
    Fill const swirl = [](int x, int y, int c) {
        return c == 0 ? 2.5f * std::sin(0.5f * static_cast<float>(y + x)) : 0.7f * std::cos(0.3f * static_cast<float>(x));
    };
    ImageWarper const warper(kFlags);
    Image const straight = MakeConstant(box, 4, 0.0f);
    warper.processLatLong(MakeImage(box, 4, LatLongTexture), MakeImage(box, 2, swirl), straight, Format(W, H));
    for (int k : {7, W - 3}) {
        Image const turned = MakeConstant(box, 4, 0.0f);
        warper.processLatLong(Turned(box, 4, LatLongTexture, k), Turned(box, 2, swirl, k), turned, Format(W, H));
        EXPECT_EQ(Compare(turned, Turned(box, 4, [&](int x, int y, int c) { return At(straight, x, y, c); }, k), 1e-5f),
                  "")
            << k;
    }
}

// Left view's field (disparityR): background -2, a nearer block of -6 over columns [a, a + 8) of rows [2, 8).
Fill LeftField(int a)
{
    return [a](int x, int y, int c) {
        bool const block = y >= 2 && y < 8 && ((x - a) % W + W) % W < 8;
        return c == 1 ? 0.0f : block ? -6.0f : -2.0f;
    };
}
// The right view's field (disparityL) of the same scene: +6 over the block's columns moved by -6, else +2.
Fill RightField(int a)
{
    return [a](int x, int y, int c) {
        bool const block = y >= 2 && y < 8 && ((x - a + 6) % W + W) % W < 8;
        return c == 1 ? 0.0f : block ? 6.0f : 2.0f;
    };
}

Image MaskOf(std::function<void(Image const&)> const& test)
{
    Image const mask = MakeConstant({0, 0, W, H}, 1, 0.0f);
    test(mask);
    return mask;
}

TEST(LatLongOcclusionEstimator, MatchesThePlainTestsAwayFromTheSeamAndTurnsWithThePicture)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator const estimator(manager, kFlags);
    Box const box{0, 0, W, H};
    Format const frame(W, H);
    struct Case {
        char const* name;
        std::function<void(Image const&, Image const&, Image const&, Format const*)> test;
    } const cases[] = {
        {"Coherence",
         [&](Image const& field, Image const& other, Image const& mask, Format const* f) {
             f ? estimator.processLatLongWithCoherence(field, other, mask, 1.0f, *f)
               : estimator.processWithCoherence(field, other, mask, 1.0f);
         }},
        {"Occluded",
         [&](Image const& field, Image const&, Image const& mask, Format const* f) {
             f ? estimator.processLatLongWithDisparityGradient(field, mask, 1.0f, true, false, true, false, *f, 2.0f)
               : estimator.processWithDisparityGradient(field, mask, 1.0f, true, false, true, false, 2.0f);
         }},
        {"Boundaries",
         [&](Image const& field, Image const&, Image const& mask, Format const* f) {
             f ? estimator.processLatLongWithDisparityGradient(field, mask, 1.0f, true, true, true, true, *f, 0.0f)
               : estimator.processWithDisparityGradient(field, mask, 1.0f, true, true, true, true, 0.0f);
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The block in the middle: the lat-long test equals the plain one except where matches leave the image.
        Image const field = MakeImage(box, 2, LeftField(16));
        Image const other = MakeImage(box, 2, RightField(16));
        Image const latLong = MaskOf([&](Image const& m) { c.test(field, other, m, &frame); });
        Image const plain = MaskOf([&](Image const& m) { c.test(field, other, m, nullptr); });
        for (int y = 0; y < H; ++y)
            for (int x = 3; x < W - 3; ++x)
                ASSERT_EQ(At(latLong, x, y), At(plain, x, y)) << x << ", " << y;
        // Turned so that the block crosses the seam: the marks turn with it.
        for (int k : {21, 27, 30}) {
            Image const turned = MaskOf([&](Image const& m) {
                c.test(MakeImage(box, 2, LeftField(16 + k)), MakeImage(box, 2, RightField(16 + k)), m, &frame);
            });
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    ASSERT_EQ(At(turned, (x + k) % W, y), At(latLong, x, y)) << k << ": " << x << ", " << y;
        }
    }
    // The coherence test marks nothing sideways on a consistent pair: every match stays on the frame.
    Image const field = MakeImage(box, 2, [](int, int, int c) { return c == 0 ? -5.0f : 0.0f; });
    Image const other = MakeImage(box, 2, [](int, int, int c) { return c == 0 ? 5.0f : 0.0f; });
    Image const consistent = MaskOf([&](Image const& m) { estimator.processLatLongWithCoherence(field, other, m, 1.0f, Format()); });
    for (float v : Samples(consistent))
        ASSERT_EQ(v, 0.0f);
}

TEST(LatLongOcclusionEstimator, ManagedMaskTurnsWithThePictureAndReleasesItsScratchImages)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator estimator(manager, kFlags);
    Box const box{0, 0, W, H};
    auto const managed = [&](int a) {
        return MaskOf([&](Image const& m) {
            estimator.processLatLongManaged(MakeImage(box, 2, LeftField(a)), MakeImage(box, 2, RightField(a)), m,
                                            true, 1.0f, 1.0f, 2, 1, Format(W, H));
        });
    };
    Image const middle = managed(16);
    // The hidden band left of the block, grown by one pixel into the background; no out-of-image marks.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(At(middle, x, y), y >= 2 && y < 8 && x >= 11 && x < 16 ? 1.0f : 0.0f) << x << ", " << y;
    Image const acrossTheSeam = managed(16 + 28);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(At(acrossTheSeam, (x + 28) % W, y), At(middle, x, y)) << x << ", " << y;
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

} // namespace
