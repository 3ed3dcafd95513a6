// The band bodies of krpPull, krpPush, krpPushInto and krpPushTwiceInto: the fast path against the reference
// path on small images with odd sizes, moved corners, NaN and infinite samples and weights outside [0, 1];
// bands cut into rows; strided layouts; the push into an output against the push in place; two pushes in one
// against one after the other, and two pulls in one likewise.

#include "krpPullPushKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using KRP::Kernel::ImageView;
using KRP::PictureBuilder::Detail::KernelPath;
using KRP::PictureBuilder::Detail::PullBand;
using KRP::PictureBuilder::Detail::PullTwiceBand;
using KRP::PictureBuilder::Detail::PushBand;
using KRP::PictureBuilder::Detail::PushIntoBand;
using KRP::PictureBuilder::Detail::PushTwiceIntoBand;
using Box = Zelkor::Math::Rect<int>;

// A float image in host memory, planar (contiguous rows, padded) or interleaved.
struct HostImage {
    std::vector<float> data;
    ImageView view;

    HostImage(Box bounds, int channels, bool planar)
    {
        int const w = bounds.width();
        int const h = bounds.height();
        view.bounds = bounds;
        view.channels = channels;
        view.type = KRP::Pixel::kDataFloat;
        if (planar) {
            view.columnStride = 1;
            view.rowStride = w + 3;
            view.channelStride = view.rowStride * h;
        } else {
            view.columnStride = channels;
            view.rowStride = static_cast<std::ptrdiff_t>(w) * channels + 1;
            view.channelStride = 1;
        }
        data.assign(static_cast<std::size_t>(view.rowStride * h * (planar ? channels : 1) + 1), -7.0f);
        view.origin = data.data();
    }
    HostImage(HostImage const& other) : data(other.data), view(other.view) { view.origin = data.data(); }
    HostImage& operator=(HostImage const&) = delete;

    float& at(int i, int j, int c) { return *view.at<float>(view.bounds.x + i, view.bounds.y + j, c); }
    int width() const { return view.bounds.width(); }
    int height() const { return view.bounds.height(); }

    // The same pixels in another layout.
    HostImage relaid(bool planar) const
    {
        HostImage out(view.bounds, view.channels, planar);
        for (int j = 0; j < height(); ++j)
            for (int i = 0; i < width(); ++i)
                for (int c = 0; c < view.channels; ++c)
                    out.at(i, j, c) = *view.at<float>(view.bounds.x + i, view.bounds.y + j, c);
        return out;
    }
};

float const kNaN = std::numeric_limits<float>::quiet_NaN();
float const kInf = std::numeric_limits<float>::infinity();

void FillValues(HostImage& image, std::mt19937& rng, bool withNonFinite)
{
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    std::uniform_int_distribution<int> pick(0, 40);
    for (int j = 0; j < image.height(); ++j)
        for (int i = 0; i < image.width(); ++i)
            for (int c = 0; c < image.view.channels; ++c) {
                int const p = pick(rng);
                image.at(i, j, c) = !withNonFinite ? value(rng) : p == 0 ? kNaN : p == 1 ? -kInf : value(rng);
            }
}

void FillWeights(HostImage& weights, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    for (int j = 0; j < weights.height(); ++j)
        for (int i = 0; i < weights.width(); ++i)
            for (int c = 0; c < weights.view.channels; ++c) {
                float const table[] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 2.5f, -0.5f, kNaN, unit(rng), unit(rng)};
                weights.at(i, j, c) = table[pick(rng)];
            }
}

bool Same(float a, float b)
{
    if (a == b) {
        return true;
    }
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    return std::abs(a - b) <= 1e-5f * std::max(1.0f, std::abs(a));
}

void ExpectSame(HostImage& expected, HostImage& actual, std::string const& what)
{
    for (int j = 0; j < expected.height(); ++j)
        for (int i = 0; i < expected.width(); ++i)
            for (int c = 0; c < expected.view.channels; ++c) {
                ASSERT_TRUE(Same(expected.at(i, j, c), actual.at(i, j, c)))
                    << what << " (" << i << ", " << j << ", " << c << "): " << expected.at(i, j, c) << " vs "
                    << actual.at(i, j, c);
            }
}

struct LevelCase {
    char const* name;
    Box fine;
    Box coarse;
    int channels;
    int weightChannels;
};

// Coarse levels are the halves that the pyramid makes, moved to any corner: every image is used from its
// own corner.
LevelCase const kLevelCases[] = {
    {"Square8x8Rgba", {0, 0, 8, 8}, {0, 0, 4, 4}, 4, 1},
    {"Odd7x5ThreeChannels", {0, 0, 7, 5}, {0, 0, 3, 2}, 3, 1},
    {"Odd13x9PerChannelWeights", {0, 0, 13, 9}, {0, 0, 6, 4}, 2, 2},
    {"MovedCorners", {-5, 11, 10, 20}, {40, -3, 42, 1}, 4, 4},
    {"TwoByTwoToOne", {0, 0, 2, 2}, {0, 0, 1, 1}, 1, 1},
    {"ThreeByThreeToOne", {3, 3, 6, 6}, {0, 0, 1, 1}, 2, 1},
    {"Wide33x4", {0, 0, 33, 4}, {0, 0, 16, 2}, 4, 2},
    {"Tall3x17", {0, 0, 3, 17}, {0, 0, 1, 8}, 1, 1},
    {"Wide71x6PerChannelWeights", {0, 0, 71, 6}, {0, 0, 35, 3}, 3, 3},
    {"Wide1101x5", {0, 0, 1101, 5}, {0, 0, 550, 2}, 4, 1},
};

class PullPushBands : public testing::TestWithParam<LevelCase> {
protected:
    void SetUp() override
    {
        LevelCase const& c = GetParam();
        std::mt19937 rng(1234);
        fineImage.emplace_back(c.fine, c.channels, true);
        fineWeights.emplace_back(c.fine, c.weightChannels, true);
        coarseImage.emplace_back(c.coarse, c.channels, true);
        coarseWeights.emplace_back(c.coarse, c.weightChannels, true);
        FillValues(fineImage[0], rng, true);
        FillWeights(fineWeights[0], rng);
        FillValues(coarseImage[0], rng, false);
        FillWeights(coarseWeights[0], rng);
    }

    std::vector<HostImage> fineImage, fineWeights, coarseImage, coarseWeights;
};

TEST_P(PullPushBands, FastPullMatchesReference)
{
    HostImage refImage = coarseImage[0], refWeights = coarseWeights[0];
    HostImage fastImage = coarseImage[0], fastWeights = coarseWeights[0];
    int const channels = GetParam().channels;
    PullBand(fineImage[0].view, fineWeights[0].view, refImage.view, refWeights.view, refImage.view.bounds, channels,
             KernelPath::Reference);
    PullBand(fineImage[0].view, fineWeights[0].view, fastImage.view, fastWeights.view, fastImage.view.bounds,
             channels, KernelPath::Fast);
    ExpectSame(refImage, fastImage, "pulled image");
    ExpectSame(refWeights, fastWeights, "pulled weights");
    for (int j = 0; j < fastImage.height(); ++j)
        for (int i = 0; i < fastImage.width(); ++i) {
            for (int c = 0; c < channels; ++c)
                EXPECT_TRUE(std::isfinite(fastImage.at(i, j, c))) << "coarse values are always finite";
            for (int k = 0; k < GetParam().weightChannels; ++k) {
                EXPECT_GE(fastWeights.at(i, j, k), 0.0f);
                EXPECT_LE(fastWeights.at(i, j, k), 1.0f);
            }
        }
}

TEST_P(PullPushBands, FastPushMatchesReference)
{
    HostImage refImage = fineImage[0], refWeights = fineWeights[0];
    HostImage fastImage = fineImage[0], fastWeights = fineWeights[0];
    int const channels = GetParam().channels;
    PushBand(coarseImage[0].view, coarseWeights[0].view, refImage.view, refWeights.view, refImage.view.bounds,
             channels, KernelPath::Reference);
    PushBand(coarseImage[0].view, coarseWeights[0].view, fastImage.view, fastWeights.view, fastImage.view.bounds,
             channels, KernelPath::Fast);
    ExpectSame(refImage, fastImage, "pushed image");
    ExpectSame(refWeights, fastWeights, "pushed weights");
}

// The framework cuts a launch into bands of rows that run in any order: row by row gives the whole.
TEST_P(PullPushBands, RowBandsGiveTheWhole)
{
    HostImage whole = fineImage[0], wholeWeights = fineWeights[0];
    HostImage byRows = fineImage[0], rowWeights = fineWeights[0];
    int const channels = GetParam().channels;
    Box const b = whole.view.bounds;
    PushBand(coarseImage[0].view, coarseWeights[0].view, whole.view, wholeWeights.view, b, channels, KernelPath::Fast);
    for (int y = b.t - 1; y >= b.y; --y) {
        PushBand(coarseImage[0].view, coarseWeights[0].view, byRows.view, rowWeights.view, Box{b.x, y, b.r, y + 1},
                 channels, KernelPath::Fast);
    }
    ExpectSame(whole, byRows, "pushed by rows");

    HostImage coarseWhole = coarseImage[0], coarseWholeWeights = coarseWeights[0];
    HostImage coarseByRows = coarseImage[0], coarseRowWeights = coarseWeights[0];
    Box const cb = coarseWhole.view.bounds;
    PullBand(fineImage[0].view, fineWeights[0].view, coarseWhole.view, coarseWholeWeights.view, cb, channels,
             KernelPath::Fast);
    for (int y = cb.y; y < cb.t; ++y) {
        PullBand(fineImage[0].view, fineWeights[0].view, coarseByRows.view, coarseRowWeights.view,
                 Box{cb.x, y, cb.r, y + 1}, channels, KernelPath::Fast);
    }
    ExpectSame(coarseWhole, coarseByRows, "pulled by rows");
    ExpectSame(coarseWholeWeights, coarseRowWeights, "pulled weights by rows");
}

// Bands of columns, one or three wide and at every offset, give the whole too (the fast push interpolates
// whole pairs of fine columns and the fast pull filters whole groups of taps inside a band, the rest by taps).
TEST_P(PullPushBands, ColumnBandsGiveTheWhole)
{
    int const channels = GetParam().channels;
    for (int width : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "bands " << width << " wide");
        HostImage whole = fineImage[0], wholeWeights = fineWeights[0];
        HostImage byColumns = fineImage[0], columnWeights = fineWeights[0];
        Box const b = whole.view.bounds;
        PushBand(coarseImage[0].view, coarseWeights[0].view, whole.view, wholeWeights.view, b, channels,
                 KernelPath::Fast);
        for (int x = b.x; x < b.r; x += width) {
            PushBand(coarseImage[0].view, coarseWeights[0].view, byColumns.view, columnWeights.view,
                     Box{x, b.y, std::min(x + width, b.r), b.t}, channels, KernelPath::Fast);
        }
        ExpectSame(whole, byColumns, "pushed by columns");
        ExpectSame(wholeWeights, columnWeights, "pushed weights by columns");

        HostImage coarseWhole = coarseImage[0], coarseWholeWeights = coarseWeights[0];
        HostImage coarseByColumns = coarseImage[0], coarseColumnWeights = coarseWeights[0];
        Box const cb = coarseWhole.view.bounds;
        PullBand(fineImage[0].view, fineWeights[0].view, coarseWhole.view, coarseWholeWeights.view, cb, channels,
                 KernelPath::Fast);
        for (int x = cb.x; x < cb.r; x += width) {
            PullBand(fineImage[0].view, fineWeights[0].view, coarseByColumns.view, coarseColumnWeights.view,
                     Box{x, cb.y, std::min(x + width, cb.r), cb.t}, channels, KernelPath::Fast);
        }
        ExpectSame(coarseWhole, coarseByColumns, "pulled by columns");
        ExpectSame(coarseWholeWeights, coarseColumnWeights, "pulled weights by columns");
    }
}

// Interleaved images (as host planes may be) take the reference path and give the planar result.
TEST_P(PullPushBands, InterleavedLayoutGivesThePlanarResult)
{
    int const channels = GetParam().channels;
    HostImage planar = fineImage[0], planarWeights = fineWeights[0];
    HostImage packed = fineImage[0].relaid(false), packedWeights = fineWeights[0].relaid(false);
    HostImage packedCoarse = coarseImage[0].relaid(false);
    PushBand(coarseImage[0].view, coarseWeights[0].view, planar.view, planarWeights.view, planar.view.bounds,
             channels, KernelPath::Fast);
    PushBand(packedCoarse.view, coarseWeights[0].view, packed.view, packedWeights.view, packed.view.bounds,
             channels, KernelPath::Fast);
    HostImage packedAsPlanar = packed.relaid(true);
    ExpectSame(planar, packedAsPlanar, "interleaved push");
}

bool SameBits(HostImage& a, HostImage& b)
{
    for (int j = 0; j < a.height(); ++j)
        for (int i = 0; i < a.width(); ++i)
            for (int c = 0; c < a.view.channels; ++c) {
                float const x = a.at(i, j, c);
                float const y = b.at(i, j, c);
                if (std::memcmp(&x, &y, sizeof x) != 0) {
                    ADD_FAILURE() << "(" << i << ", " << j << ", " << c << "): " << x << " vs " << y;
                    return false;
                }
            }
    return true;
}

// One way of making a push into an output: the output's layout, the kernel path and the bands it is made in.
struct OutputRoad {
    char const* name;
    bool planarOutput;
    KernelPath path;
    int bandWidth;          // 0: the whole image in one band
    int bandHeight;         // 0: the whole image in one band
    bool smallOnly = false; // left out on a frame-sized output
};

// The roads of the launches over three levels: the whole level, bands of 1 to 17 rows, columns 3 wide, the images
// interleaved (interleavedName says which) and the reference path.
std::vector<OutputRoad> ThreeLevelRoads(char const* interleavedName)
{
    return {
        {"Whole", true, KernelPath::Fast, 0, 0, false},
        {"RowsOneHigh", true, KernelPath::Fast, 0, 1, false},
        {"RowsTwoHigh", true, KernelPath::Fast, 0, 2, false},
        {"RowsFiveHigh", true, KernelPath::Fast, 0, 5, false},
        {"RowsSeventeenHigh", true, KernelPath::Fast, 0, 17, false},
        {"ColumnsThreeWide", true, KernelPath::Fast, 3, 0, true},
        {interleavedName, false, KernelPath::Fast, 0, 0, true},
        {"Reference", true, KernelPath::Reference, 0, 3, true},
    };
}

// Calls pushBand for each of the road's bands of outBounds.
template <class PushBandFunction>
void PushInBands(Box const& outBounds, OutputRoad const& road, PushBandFunction pushBand)
{
    int const bw = road.bandWidth > 0 ? road.bandWidth : outBounds.width();
    int const bh = road.bandHeight > 0 ? road.bandHeight : outBounds.height();
    for (int y = outBounds.y; y < outBounds.t; y += bh) {
        for (int x = outBounds.x; x < outBounds.r; x += bw) {
            pushBand(Box{x, y, std::min(x + bw, outBounds.r), std::min(y + bh, outBounds.t)});
        }
    }
}

// The push into an output, in every way a launch may run it, writes what the push in place leaves in the
// fine image (the same bits on the fast path, within rounding on the reference path) and leaves the fine
// image and weights as they were.
TEST_P(PullPushBands, PushIntoGivesThePushInPlace)
{
    int const channels = GetParam().channels;
    HostImage inPlace = fineImage[0], inPlaceWeights = fineWeights[0];
    PushBand(coarseImage[0].view, coarseWeights[0].view, inPlace.view, inPlaceWeights.view, inPlace.view.bounds,
             channels, KernelPath::Fast);
    HostImage fine = fineImage[0], weights = fineWeights[0];
    Box const outBounds{7, -2, 7 + GetParam().fine.width(), -2 + GetParam().fine.height()};
    OutputRoad const roads[] = {
        {"Whole", true, KernelPath::Fast, 0, 0},
        {"Rows", true, KernelPath::Fast, 0, 1},
        {"ColumnsOneWide", true, KernelPath::Fast, 1, 0},
        {"ColumnsThreeWide", true, KernelPath::Fast, 3, 0},
        {"InterleavedOutput", false, KernelPath::Fast, 0, 0},
        {"Reference", true, KernelPath::Reference, 0, 0},
    };
    for (OutputRoad const& road : roads) {
        SCOPED_TRACE(road.name);
        HostImage output(outBounds, GetParam().channels, road.planarOutput);
        PushInBands(outBounds, road, [&](Box const& band) {
            PushIntoBand(coarseImage[0].view, coarseWeights[0].view, fineImage[0].view, fineWeights[0].view,
                         output.view, band, channels, road.path);
        });
        HostImage relaid = output.relaid(true);
        if (road.path == KernelPath::Fast) {
            EXPECT_TRUE(SameBits(inPlace, relaid));
        } else {
            ExpectSame(inPlace, relaid, "pushed into the output");
        }
        EXPECT_TRUE(SameBits(fine, fineImage[0])) << "the fine image is read only";
        EXPECT_TRUE(SameBits(weights, fineWeights[0])) << "the fine weights are read only";
    }
}

// An output of a frame's size (beyond the caches, so its rows go out by streaming stores) receives the bits
// of the push in place, also in bands of rows and in bands of columns that start off the stores' alignment.
TEST(PullPushKernels, PushIntoFrameSizedOutputGivesThePushInPlace)
{
    Box const fineBounds{0, 0, 1101, 960};
    Box const coarseBounds{0, 0, 550, 480};
    int const channels = 4;
    std::mt19937 rng(99);
    HostImage fineImage(fineBounds, channels, true), fineWeights(fineBounds, 1, true);
    HostImage coarseImage(coarseBounds, channels, true), coarseWeights(coarseBounds, 1, true);
    FillValues(fineImage, rng, true);
    FillWeights(fineWeights, rng);
    FillValues(coarseImage, rng, false);
    FillWeights(coarseWeights, rng);
    HostImage inPlace = fineImage, inPlaceWeights = fineWeights;
    PushBand(coarseImage.view, coarseWeights.view, inPlace.view, inPlaceWeights.view, fineBounds, channels,
             KernelPath::Fast);
    Box const outBounds{3, 1, 3 + fineBounds.width(), 1 + fineBounds.height()};
    for (Box const band : {outBounds, Box{outBounds.x, outBounds.y, outBounds.r, outBounds.y + 5},
                           Box{outBounds.x + 1, outBounds.y, outBounds.x + 4, outBounds.t}}) {
        SCOPED_TRACE(testing::Message() << "bands " << band.width() << " x " << band.height());
        HostImage output(outBounds, channels, true);
        for (int y = outBounds.y; y < outBounds.t; y += band.height())
            for (int x = band.x; x < outBounds.r; x += band.width()) {
                Box const cut{x, y, std::min(x + band.width(), outBounds.r), std::min(y + band.height(), outBounds.t)};
                PushIntoBand(coarseImage.view, coarseWeights.view, fineImage.view, fineWeights.view, output.view, cut,
                             channels, KernelPath::Fast);
            }
        if (band.x > outBounds.x) {
            // The first column, left out of the column bands, is pushed on its own.
            PushIntoBand(coarseImage.view, coarseWeights.view, fineImage.view, fineWeights.view, output.view,
                         Box{outBounds.x, outBounds.y, band.x, outBounds.t}, channels, KernelPath::Fast);
        }
        HostImage relaid = output.relaid(true);
        EXPECT_TRUE(SameBits(inPlace, relaid));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PullPushBands, testing::ValuesIn(kLevelCases),
                         [](testing::TestParamInfo<LevelCase> const& info) { return std::string(info.param.name); });

struct ThreeLevelCase {
    char const* name;
    Box fine;
    Box middle;
    Box coarsest;
    int channels;
    int weightChannels;
    bool frameSized; // an output beyond the caches, streamed: the fast roads only
};

ThreeLevelCase const kThreeLevelCases[] = {
    {"Odd13x9", {0, 0, 13, 9}, {0, 0, 6, 4}, {0, 0, 3, 2}, 3, 1, false},
    {"OddMiddle23x15", {0, 0, 23, 15}, {0, 0, 11, 7}, {0, 0, 5, 3}, 2, 1, false},
    {"MovedCornersPerChannelWeights", {-5, 11, 10, 30}, {40, -3, 47, 6}, {2, 2, 5, 6}, 4, 4, false},
    {"MiddleOneColumn", {0, 0, 3, 17}, {0, 0, 1, 8}, {0, 0, 1, 4}, 2, 1, false},
    {"MiddleOneRow", {0, 0, 17, 3}, {0, 0, 8, 1}, {0, 0, 4, 1}, 1, 1, false},
    {"Wide1101x37", {0, 0, 1101, 37}, {0, 0, 550, 18}, {0, 0, 275, 9}, 4, 1, false},
    {"FrameSized1101x960", {0, 0, 1101, 960}, {0, 0, 550, 480}, {0, 0, 275, 240}, 4, 1, true},
};

class PushTwice : public testing::TestWithParam<ThreeLevelCase> {};

// The two pushes in one launch, in every way a launch may run it, write what a push into the middle level in
// place followed by a push from it into the output writes (the same bits on the fast path, within rounding
// on the reference path), and leave the middle and fine levels as they were.
TEST_P(PushTwice, GivesThePushesOneAfterTheOther)
{
    ThreeLevelCase const& c = GetParam();
    std::mt19937 rng(4321);
    HostImage fineImage(c.fine, c.channels, true), fineWeights(c.fine, c.weightChannels, true);
    HostImage middleImage(c.middle, c.channels, true), middleWeights(c.middle, c.weightChannels, true);
    HostImage coarsestImage(c.coarsest, c.channels, true), coarsestWeights(c.coarsest, c.weightChannels, true);
    FillValues(fineImage, rng, true);
    FillWeights(fineWeights, rng);
    FillValues(middleImage, rng, true);
    FillWeights(middleWeights, rng);
    FillValues(coarsestImage, rng, false);
    FillWeights(coarsestWeights, rng);
    HostImage pushedMiddle = middleImage, pushedMiddleWeights = middleWeights;
    PushBand(coarsestImage.view, coarsestWeights.view, pushedMiddle.view, pushedMiddleWeights.view, c.middle,
             c.channels, KernelPath::Fast);
    Box const outBounds{7, -2, 7 + c.fine.width(), -2 + c.fine.height()};
    HostImage expected(outBounds, c.channels, true);
    PushIntoBand(pushedMiddle.view, pushedMiddleWeights.view, fineImage.view, fineWeights.view, expected.view,
                 outBounds, c.channels, KernelPath::Fast);
    HostImage middleBefore = middleImage, middleWeightsBefore = middleWeights;
    HostImage fineBefore = fineImage, fineWeightsBefore = fineWeights;
    std::vector<OutputRoad> const roads = ThreeLevelRoads("InterleavedOutput");
    for (OutputRoad const& road : roads) {
        if (road.smallOnly && c.frameSized) {
            continue;
        }
        SCOPED_TRACE(road.name);
        HostImage output(outBounds, c.channels, road.planarOutput);
        PushInBands(outBounds, road, [&](Box const& band) {
            PushTwiceIntoBand(coarsestImage.view, coarsestWeights.view, middleImage.view, middleWeights.view,
                              fineImage.view, fineWeights.view, output.view, band, c.channels, road.path);
        });
        HostImage relaid = output.relaid(true);
        if (road.path == KernelPath::Fast) {
            EXPECT_TRUE(SameBits(expected, relaid));
        } else {
            ExpectSame(expected, relaid, "pushed twice into the output");
        }
        EXPECT_TRUE(SameBits(middleImage, middleBefore)) << "the middle image is read only";
        EXPECT_TRUE(SameBits(middleWeights, middleWeightsBefore)) << "the middle weights are read only";
        EXPECT_TRUE(SameBits(fineImage, fineBefore)) << "the fine image is read only";
        EXPECT_TRUE(SameBits(fineWeights, fineWeightsBefore)) << "the fine weights are read only";
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PushTwice, testing::ValuesIn(kThreeLevelCases),
                         [](testing::TestParamInfo<ThreeLevelCase> const& info) {
                             return std::string(info.param.name);
                         });

class PullTwice : public testing::TestWithParam<ThreeLevelCase> {};

// The two pulls in one launch, in every way a launch may run it, write the middle and the coarsest levels the
// two pulls one after the other write (the same bits on the fast path, within rounding on the reference path),
// every middle pixel once, and leave the fine level as it was.
TEST_P(PullTwice, GivesThePullsOneAfterTheOther)
{
    ThreeLevelCase const& c = GetParam();
    std::mt19937 rng(2468);
    HostImage fineImage(c.fine, c.channels, true), fineWeights(c.fine, c.weightChannels, true);
    FillValues(fineImage, rng, true);
    FillWeights(fineWeights, rng);
    HostImage expectedMiddle(c.middle, c.channels, true), expectedMiddleWeights(c.middle, c.weightChannels, true);
    HostImage expectedCoarsest(c.coarsest, c.channels, true);
    HostImage expectedCoarsestWeights(c.coarsest, c.weightChannels, true);
    PullBand(fineImage.view, fineWeights.view, expectedMiddle.view, expectedMiddleWeights.view, c.middle, c.channels,
             KernelPath::Fast);
    PullBand(expectedMiddle.view, expectedMiddleWeights.view, expectedCoarsest.view, expectedCoarsestWeights.view,
             c.coarsest, c.channels, KernelPath::Fast);
    HostImage fineBefore = fineImage, fineWeightsBefore = fineWeights;
    std::vector<OutputRoad> roads = ThreeLevelRoads("InterleavedLevels");
    roads.push_back({"ColumnsOneWide", true, KernelPath::Fast, 1, 0, true});
    for (OutputRoad const& road : roads) {
        if (road.smallOnly && c.frameSized) {
            continue;
        }
        SCOPED_TRACE(road.name);
        HostImage middle(c.middle, c.channels, road.planarOutput);
        HostImage middleWeights(c.middle, c.weightChannels, road.planarOutput);
        HostImage coarsest(c.coarsest, c.channels, road.planarOutput);
        HostImage coarsestWeights(c.coarsest, c.weightChannels, road.planarOutput);
        for (HostImage* level : {&middle, &middleWeights}) {
            std::fill(level->data.begin(), level->data.end(), kNaN); // every middle pixel is to be written
        }
        PushInBands(c.coarsest, road, [&](Box const& band) {
            PullTwiceBand(fineImage.view, fineWeights.view, middle.view, middleWeights.view, coarsest.view,
                          coarsestWeights.view, band, c.channels, road.path);
        });
        HostImage middleRelaid = middle.relaid(true), middleWeightsRelaid = middleWeights.relaid(true);
        HostImage coarsestRelaid = coarsest.relaid(true), coarsestWeightsRelaid = coarsestWeights.relaid(true);
        if (road.path == KernelPath::Fast && road.planarOutput) {
            EXPECT_TRUE(SameBits(expectedMiddle, middleRelaid));
            EXPECT_TRUE(SameBits(expectedMiddleWeights, middleWeightsRelaid));
            EXPECT_TRUE(SameBits(expectedCoarsest, coarsestRelaid));
            EXPECT_TRUE(SameBits(expectedCoarsestWeights, coarsestWeightsRelaid));
        } else {
            ExpectSame(expectedMiddle, middleRelaid, "middle level");
            ExpectSame(expectedMiddleWeights, middleWeightsRelaid, "middle weights");
            ExpectSame(expectedCoarsest, coarsestRelaid, "coarsest level");
            ExpectSame(expectedCoarsestWeights, coarsestWeightsRelaid, "coarsest weights");
        }
        EXPECT_TRUE(SameBits(fineImage, fineBefore)) << "the fine image is read only";
        EXPECT_TRUE(SameBits(fineWeights, fineWeightsBefore)) << "the fine weights are read only";
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PullTwice, testing::ValuesIn(kThreeLevelCases),
                         [](testing::TestParamInfo<ThreeLevelCase> const& info) {
                             return std::string(info.param.name);
                         });

// One sample of weight 1 among holes: pull gives the coarse pixels over it its value with full weight; push
// gives a hole next to a known coarse pixel the coarse value and keeps the sample.
TEST(PullPushKernels, OneSampleSpreadsUpAndDown)
{
    HostImage fine({0, 0, 4, 4}, 1, true), fineWeights({0, 0, 4, 4}, 1, true);
    HostImage coarse({0, 0, 2, 2}, 1, true), coarseWeights({0, 0, 2, 2}, 1, true);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            fine.at(i, j, 0) = 100.0f;
            fineWeights.at(i, j, 0) = 0.0f;
        }
    fine.at(1, 1, 0) = 3.0f;
    fineWeights.at(1, 1, 0) = 1.0f;
    PullBand(fine.view, fineWeights.view, coarse.view, coarseWeights.view, coarse.view.bounds, 1, KernelPath::Fast);
    // Coarse (0, 0) covers fine -1..2 (taps 3, 3, 1 inside, sum 7 per axis); the sample sits on tap 3 x 3.
    EXPECT_FLOAT_EQ(coarse.at(0, 0, 0), 3.0f);
    EXPECT_FLOAT_EQ(coarseWeights.at(0, 0, 0), std::min(1.0f, 4.0f * 9.0f / 49.0f));
    // Coarse (1, 1) covers fine 1..4 (taps 1, 3, 3 inside): the sample sits on tap 1 x 1.
    EXPECT_FLOAT_EQ(coarse.at(1, 1, 0), 3.0f);
    EXPECT_FLOAT_EQ(coarseWeights.at(1, 1, 0), 4.0f * 1.0f / 49.0f);

    PushBand(coarse.view, coarseWeights.view, fine.view, fineWeights.view, fine.view.bounds, 1, KernelPath::Fast);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(fine.at(i, j, 0), 3.0f) << i << ", " << j;
            EXPECT_GT(fineWeights.at(i, j, 0), 0.0f);
        }
    EXPECT_FLOAT_EQ(fineWeights.at(1, 1, 0), 1.0f);
}

// A sample whose value is not a number is a hole; a hole with nothing known around it stays as it was.
TEST(PullPushKernels, NonFiniteSamplesAreHolesAndUnknownStaysPut)
{
    HostImage coarse({0, 0, 1, 1}, 2, true), coarseWeights({0, 0, 1, 1}, 1, true);
    HostImage fine({0, 0, 2, 2}, 2, true), fineWeights({0, 0, 2, 2}, 1, true);
    coarse.at(0, 0, 0) = 5.0f;
    coarse.at(0, 0, 1) = 6.0f;
    coarseWeights.at(0, 0, 0) = 1.0f;
    float const samples[4][2] = {{kNaN, 1.0f}, {1.0f, kInf}, {2.0f, 2.0f}, {3.0f, 3.0f}};
    for (int p = 0; p < 4; ++p) {
        fine.at(p % 2, p / 2, 0) = samples[p][0];
        fine.at(p % 2, p / 2, 1) = samples[p][1];
        fineWeights.at(p % 2, p / 2, 0) = 1.0f;
    }
    HostImage unknownCoarseWeights = coarseWeights;
    unknownCoarseWeights.at(0, 0, 0) = 0.0f;
    HostImage untouched = fine, untouchedWeights = fineWeights;
    PushBand(coarse.view, unknownCoarseWeights.view, untouched.view, untouchedWeights.view, untouched.view.bounds, 2,
             KernelPath::Fast);
    EXPECT_TRUE(std::isnan(untouched.at(0, 0, 0)));
    EXPECT_EQ(untouched.at(1, 0, 1), kInf);
    EXPECT_EQ(untouchedWeights.at(0, 0, 0), 0.0f);

    PushBand(coarse.view, coarseWeights.view, fine.view, fineWeights.view, fine.view.bounds, 2, KernelPath::Fast);
    // One weight channel governs both channels: a pixel with any non-finite channel is filled whole.
    EXPECT_EQ(fine.at(0, 0, 0), 5.0f);
    EXPECT_EQ(fine.at(0, 0, 1), 6.0f);
    EXPECT_EQ(fine.at(1, 0, 0), 5.0f);
    EXPECT_EQ(fine.at(1, 0, 1), 6.0f);
    EXPECT_EQ(fine.at(0, 1, 0), 2.0f);
    EXPECT_EQ(fine.at(1, 1, 1), 3.0f);
}

} // namespace
