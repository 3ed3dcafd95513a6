// Pull-push passes through the framework: level rectangles, the filling facts (all-ones weights give the
// image back, one known pixel fills the image, a hole takes a smooth fill and its surroundings stay, weights
// outside [0, 1] act as their ends), the fill into an output with level 0 read only giving the fill in place,
// launches and their bindings, entry checks, and a simulated GPU giving the CPU's pixels.

#include "matching/krpPullPushPasses.h"

#include "KRP/Compute/Context.h"
#include "KRP/Diagnostics/LaunchLog.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using KRP::Image::Image;
using KRP::PictureBuilder::PullPushLevels;
using KRP::PictureBuilder::PullPushLevelsInto;
using KRP::PictureBuilder::PullPushResolutions;
using Box = Zelkor::Math::Rect<int>;

// Passed to the pull and push calls of these tests. LaunchBindingsAndRegions looks for "_2_2_19_"
// in the requested key, so a change here has to be made in that string too.
constexpr KRP::CodeGen::Flags kFlags = 19;

KRP::Compute::Device& CpuDevice()
{
    return KRPLibrary::GetCurrentCPUContext()->device();
}

// Writes no pixel itself: the contents count as undefined until a caller copies into the image or
// a pass writes it.
Image MakeImage(Box bounds, int channels, Zelkor::Device::DeviceBase& device)
{
    return Image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, device);
}

// An image on the CPU whose channel c at pixel (i, j) from its corner is f(i, j, c).
Image MakeFilled(Box bounds, int channels, std::function<float(int, int, int)> const& f)
{
    // The view is addressed by absolute coordinates, so the corner is added to i and j, while f
    // sees offsets from the corner. Two images of one size at different corners thus get the same
    // values from the same f.
    Image image = MakeImage(bounds, channels, CpuDevice());
    KRP::Kernel::ImageView const view = image.hostView();
    for (int j = 0; j < bounds.height(); ++j)
        for (int i = 0; i < bounds.width(); ++i)
            for (int c = 0; c < channels; ++c)
                *view.at<float>(bounds.x + i, bounds.y + j, c) = f(i, j, c);
    return image;
}

// Takes i and j as offsets from the image's corner, like the f of MakeFilled, so images lying at
// different corners can be compared with the same indices. It reads through the host view, which
// is why Fill and FillInto bring their results to the CPU before returning them.
float At(Image const& image, int i, int j, int c = 0)
{
    KRP::Kernel::ImageView const view = image.hostView();
    return *view.at<float>(image.bounds().x + i, image.bounds().y + j, c);
}

// Appends to the pyramids whose level 0 is given the empty levels after it, with the level 0's channels.
void AddEmptyLevels(std::vector<Box> const& levels, std::vector<Image>& images, std::vector<Image>& weightLevels,
                    Zelkor::Device::DeviceBase& device = CpuDevice())
{
    // Starts at 1 because both vectors must already hold their level 0, whose front() supplies the
    // channel count. A list of one level adds nothing.
    for (std::size_t i = 1; i < levels.size(); ++i) {
        images.push_back(MakeImage(levels[i], images.front().channels(), device));
        weightLevels.push_back(MakeImage(levels[i], weightLevels.front().channels(), device));
    }
}

// Fills image by its weights through a pyramid on device: level 0 holds copies, so the arguments stay as
// they are. Returns level 0 of the image pyramid, on the CPU.
Image Fill(Image const& image, Image const& weights, Zelkor::Device::DeviceBase& device = CpuDevice())
{
    // The pyramid is built at the origin, because halving rounds by absolute coordinates and a
    // corner elsewhere could change the level sizes. Bounds of {3, -2, 40, 21} become {0, 0, 37,
    // 23}.
    Box const origin{0, 0, image.bounds().width(), image.bounds().height()};
    std::vector<Image> images, weightLevels;
    for (Box const& level : PullPushResolutions(origin)) {
        images.push_back(MakeImage(level, image.channels(), device));
        weightLevels.push_back(MakeImage(level, weights.channels(), device));
    }
    // Both sources are moved to the origin first, so that their bounds coincide with those of
    // level 0. The weights may therefore lie at another corner than the image, as long as the
    // sizes agree.
    images[0].copyFrom(image.translate(-image.bounds().x, -image.bounds().y));
    weightLevels[0].copyFrom(weights.translate(-weights.bounds().x, -weights.bounds().y));
    // The passes take the weights before the image. The result replaces the copy in images[0], and
    // the coarser levels serve as working space.
    PullPushLevels(weightLevels, images, kFlags);
    return images[0].distributeTo(CpuDevice());
}

// The same fill with level 0 read only: the image and the weights moved to device serve as level 0, and the
// last push writes into an output of its own. Returns the output, on the CPU; level 0 must stay as it was.
Image FillInto(Image const& image, Image const& weights, Zelkor::Device::DeviceBase& device = CpuDevice())
{
    Box const origin{0, 0, image.bounds().width(), image.bounds().height()};
    std::vector<Image> images{image.translate(-image.bounds().x, -image.bounds().y).distributeTo(device)};
    std::vector<Image> weightLevels{weights.translate(-weights.bounds().x, -weights.bounds().y).distributeTo(device)};
    AddEmptyLevels(PullPushResolutions(origin), images, weightLevels, device);
    // The output lies away from level 0's corner on purpose, so that the last push has to match
    // the two corner to corner. For a 37 x 23 image its bounds are {5, -4, 42, 19}.
    Image const output = MakeImage({5, -4, 5 + origin.r, -4 + origin.t}, image.channels(), device);
    PullPushLevelsInto(weightLevels, images, output, kFlags);
    return output.distributeTo(CpuDevice());
}

// Compares representations instead of values: a NaN equals a NaN of the same bits, which ==
// denies, and 0 differs from -0, which == calls equal. Tests whose samples hold NaN need it.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One rectangle and the levels expected for it, finest first; a rectangle without pixels expects
// an empty list. The name becomes part of the test's name, so it has to be unique and made of
// letters, digits or underscores.
struct ResolutionCase {
    char const* name;
    Box rect;
    std::vector<Box> levels;
};

std::vector<ResolutionCase> ResolutionCases()
{
    // Both sides halve with the remainder dropped: 135 rows give 67, then 33, then 16. The list
    // ends at 1 x 1, after eleven levels.
    std::vector<Box> hd;
    for (auto [w, h] : {std::pair{1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16},
                        {15, 8}, {7, 4}, {3, 2}, {1, 1}}) {
        hd.push_back({0, 0, w, h});
    }
    // Edges are halved towards minus infinity, not towards zero: -3 becomes -2 and -5 becomes -3,
    // so the 7 x 7 rectangle {-3, -5, 4, 2} gives the 4 x 4 rectangle {-2, -3, 2, 1}. By that rule
    // {-1, -1, 0, 0} is its own half, and a loop that merely waited for an empty rectangle would
    // never leave it. A side of one pixel also ends the list, as 5 x 3 stopping at 2 x 1 shows.
    return {
        {"FullHdHasElevenLevels", {0, 0, 1920, 1080}, hd},
        {"OddSizes", {0, 0, 5, 3}, {{0, 0, 5, 3}, {0, 0, 2, 1}}},
        {"OnePixelHigh", {0, 0, 9, 1}, {{0, 0, 9, 1}}},
        {"SinglePixel", {0, 0, 1, 1}, {{0, 0, 1, 1}}},
        {"Empty", {4, 4, 4, 9}, {}},
        {"Inverted", {4, 4, 2, 9}, {}},
        {"NegativeCornerHalvesDownwards", {-3, -5, 4, 2}, {{-3, -5, 4, 2}, {-2, -3, 2, 1}, {-1, -2, 1, 0}, {-1, -1, 0, 0}}},
        {"OwnHalfEndsTheList", {-1, -1, 0, 0}, {{-1, -1, 0, 0}}},
    };
}

class PullPushResolutionsTest : public testing::TestWithParam<ResolutionCase> {};

TEST_P(PullPushResolutionsTest, LevelsFinestFirst)
{
    EXPECT_EQ(PullPushResolutions(GetParam().rect), GetParam().levels);
}

INSTANTIATE_TEST_SUITE_P(Rectangles, PullPushResolutionsTest, testing::ValuesIn(ResolutionCases()),
                         [](testing::TestParamInfo<ResolutionCase> const& info) { return std::string(info.param.name); });

// Varies along the row by the sine, down the column by the linear term and between channels by the
// phase, so swapped channels or shifted pixels change the values. Negative values occur as well:
// (0, 0, 0) gives -7.
float Pattern(int i, int j, int c)
{
    return std::sin(0.37f * static_cast<float>(i) + 1.3f * static_cast<float>(c)) * 20.0f +
           0.5f * static_cast<float>(j) - 7.0f;
}

// The comparison is exact, without a tolerance: a sample of weight one must come back untouched by
// anything pushed from the coarser levels. The odd sizes and the differing corners of image and
// weights are part of the test.
TEST(PullPushFill, AllOnesWeightsGiveTheImageBack)
{
    Image const image = MakeFilled({3, -2, 40, 21}, 4, Pattern);
    Image const weights = MakeFilled({0, 0, 37, 23}, 1, [](int, int, int) { return 1.0f; });
    Image const out = Fill(image, weights);
    for (int j = 0; j < 23; ++j)
        for (int i = 0; i < 37; ++i)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(At(out, i, j, c), At(image, i, j, c)) << i << ", " << j << ", " << c;
}

// The known pixel (x, y) has to lie inside width x height, or the weights would be zero everywhere
// and there would be nothing to spread.
struct SingleSampleCase {
    char const* name;
    int width, height, x, y;
};

class PullPushSingleSample : public testing::TestWithParam<SingleSampleCase> {};

TEST_P(PullPushSingleSample, OneKnownPixelFillsTheImage)
{
    SingleSampleCase const& s = GetParam();
    // The three channels differ in sign and size, and none is zero because the tolerance is
    // relative: 1e-4 of the sample allows 0.1 at 1000 but 0.000025 at 0.25.
    float const sample[3] = {0.25f, -3.5f, 1000.0f};
    // The unknown pixels hold 99, far from all three samples, so a pixel of weight zero that
    // leaked into the fill would show.
    Image const image = MakeFilled({0, 0, s.width, s.height}, 3, [&](int i, int j, int c) {
        return i == s.x && j == s.y ? sample[c] : 99.0f;
    });
    Image const weights = MakeFilled({0, 0, s.width, s.height}, 1, [&](int i, int j, int) {
        return i == s.x && j == s.y ? 1.0f : 0.0f;
    });
    Image const out = Fill(image, weights);
    for (int j = 0; j < s.height; ++j)
        for (int i = 0; i < s.width; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(At(out, i, j, c), sample[c], 1e-4f * std::abs(sample[c])) << i << ", " << j;
}

// LastPixelOfOddSize takes the edge case of rounding down: 101 x 67 halves to 50 x 33, whose last
// pixel is (49, 32), while halving the position (100, 66) gives (50, 33), just outside that level.
INSTANTIATE_TEST_SUITE_P(Positions, PullPushSingleSample,
                         testing::Values(SingleSampleCase{"Centre", 64, 48, 31, 20},
                                         SingleSampleCase{"FirstCorner", 64, 48, 0, 0},
                                         SingleSampleCase{"LastPixelOfOddSize", 101, 67, 100, 66},
                                         SingleSampleCase{"Wide", 257, 9, 200, 4}),
                         [](testing::TestParamInfo<SingleSampleCase> const& info) {
                             return std::string(info.param.name);
                         });

// A ramp with a square hole: the samples keep their values and the hole takes values near those of the
// samples around it (15 to 32 on its border) that change little from pixel to pixel.
TEST(PullPushFill, HoleTakesASmoothFillAndSamplesStay)
{
    int const w = 48, h = 40;
    // Columns 16 to 31 and rows 12 to 27, a square of 16 x 16 pixels well inside the image.
    auto const inHole = [](int i, int j) { return i >= 16 && i < 32 && j >= 12 && j < 28; };
    // NaN in the hole proves that unknown samples are left out and not merely multiplied by their
    // weight: 0 times NaN is NaN, and a NaN in the result fails the comparisons below.
    Image const image = MakeFilled({0, 0, w, h}, 1, [&](int i, int j, int) {
        return inHole(i, j) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(i);
    });
    Image const weights = MakeFilled({0, 0, w, h}, 1, [&](int i, int j, int) { return inHole(i, j) ? 0.0f : 1.0f; });
    Image const out = Fill(image, weights);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            float const v = At(out, i, j);
            if (!inHole(i, j)) {
                ASSERT_EQ(v, static_cast<float>(i));
                continue;
            }
            // The known columns beside the hole hold 15 and 32, so these limits leave a margin of
            // 3 on either side for a fill that overshoots a little.
            ASSERT_GE(v, 12.0f) << i << ", " << j;
            ASSERT_LE(v, 35.0f) << i << ", " << j;
            // At i = 16 the left neighbour is the known sample 15, so this also checks that the
            // fill joins the ramp without a step there.
            ASSERT_LT(std::abs(v - At(out, i - 1, j)), 3.0f) << i << ", " << j;
        }
    // The ramp runs left to right: so does the fill, on average over each column of the hole.
    float previous = -1.0f;
    // Averages over the 16 rows of the hole, since single pixels need not rise strictly. The start
    // value of -1 lies below anything the limits above admit, so the first column passes.
    for (int i = 16; i < 32; ++i) {
        float sum = 0.0f;
        for (int j = 12; j < 28; ++j)
            sum += At(out, i, j);
        EXPECT_GT(sum / 16.0f, previous) << i;
        previous = sum / 16.0f;
    }
}

TEST(PullPushFill, WeightsOutsideTheUnitRangeActAsTheirEnds)
{
    Image const image = MakeFilled({0, 0, 29, 19}, 2, Pattern);
    // Steps of 3 along a row run through all seven entries in any seven neighbouring pixels: (1,
    // 0) takes entry 3, which is 1, and (4, 0) takes entry 5, which is -0.01. Weights just outside
    // the range thus sit beside ordinary ones.
    auto const raw = [](int i, int j, int) {
        float const table[] = {-2.0f, 0.0f, 0.3f, 1.0f, 7.5f, -0.01f, 1.01f};
        return table[(i * 3 + j * 5) % 7];
    };
    Image const weights = MakeFilled({0, 0, 29, 19}, 1, raw);
    Image const clamped = MakeFilled({0, 0, 29, 19}, 1, [&](int i, int j, int c) {
        return std::clamp(raw(i, j, c), 0.0f, 1.0f);
    });
    Image const a = Fill(image, weights), b = Fill(image, clamped);
    for (int j = 0; j < 19; ++j)
        for (int i = 0; i < 29; ++i)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(At(a, i, j, c), At(b, i, j, c));
}

// The fill into an output reads level 0 where the fill in place overwrites it: the same bits, level 0 as it
// was. Weights of every kind (outside [0, 1], NaN, per channel) and samples that are not numbers included.
TEST(PullPushFill, FillIntoAnOutputGivesTheFillInPlace)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // The channel shifts the position in the table, so weights with several channels differ
    // between them at one pixel. Pixel (0, 1) takes entry 5, a NaN, in channel 0 and entry 6, a
    // zero, in channel 1.
    auto const weightTable = [=](int i, int j, int c) {
        float const table[] = {-2.0f, 0.0f, 0.3f, 1.0f, 7.5f, nan, 0.0f, 1.0f, 0.0f, 0.6f, 0.0f};
        return table[(i * 3 + j * 5 + c) % 11];
    };
    // The NaN test comes first and wins where both match: (0, 0) is NaN in channel 0, and -inf in
    // channel 1, where just the second test holds.
    auto const samples = [=](int i, int j, int c) {
        return (i * 7 + j * 3 + c) % 23 == 0 ? nan : (i + j) % 19 == 0 ? -inf : Pattern(i, j, c);
    };
    // TwoLevels has no level 2, so it cannot take the launch that joins the last two pushes and
    // exercises the other way to the output. ManyBands is 1025 x 266: at four rows to a band that
    // makes 67 bands, the last with two rows.
    struct Case {
        char const* name;
        Box bounds;
        int channels, weightChannels;
    } const cases[] = {
        {"Rgba", {3, -2, 40, 21}, 4, 1},
        {"PerChannelWeights", {0, 0, 33, 17}, 3, 3},
        {"TwoLevels", {0, 0, 5, 3}, 2, 1},
        {"Wide", {-9, 4, 120, 7}, 1, 1},
        {"ManyBands", {5, 1, 1030, 267}, 4, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Image const image = MakeFilled(c.bounds, c.channels, samples);
        Image const weights = MakeFilled(c.bounds, c.weightChannels, weightTable);
        Image const inPlace = Fill(image, weights);
        Image const into = FillInto(image, weights);
        for (int j = 0; j < c.bounds.height(); ++j)
            for (int i = 0; i < c.bounds.width(); ++i) {
                for (int k = 0; k < c.channels; ++k) {
                    ASSERT_TRUE(SameBits(At(into, i, j, k), At(inPlace, i, j, k))) << i << ", " << j << ", " << k;
                    // Level 0 is compared with the function that made it, so no copy has to be
                    // kept. This relies on samples and weightTable giving the same bits for the
                    // same arguments.
                    ASSERT_TRUE(SameBits(At(image, i, j, k), samples(i, j, k))) << "level 0 is read only";
                }
                for (int k = 0; k < c.weightChannels; ++k)
                    ASSERT_TRUE(SameBits(At(weights, i, j, k), weightTable(i, j, k))) << "level 0 is read only";
            }
    }
}

// With a total weight of zero at all levels there is nothing to average. The samples must survive,
// and a division by that zero would show as NaN, which ASSERT_EQ rejects.
TEST(PullPushFill, NothingKnownLeavesTheImageAsItIs)
{
    Image const image = MakeFilled({0, 0, 16, 16}, 1, Pattern);
    Image const weights = MakeFilled({0, 0, 16, 16}, 1, [](int, int, int) { return 0.0f; });
    Image const out = Fill(image, weights);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(At(out, i, j), At(image, i, j));
}

TEST(PullPushPasses, LaunchBindingsAndRegions)
{
    Image const fineImage = MakeFilled({0, 0, 8, 6}, 3, Pattern);
    Image const fineWeights = MakeFilled({0, 0, 8, 6}, 1, [](int, int, int) { return 1.0f; });
    Image const coarseImage = MakeImage({0, 0, 4, 3}, 3, CpuDevice());
    Image const coarseWeights = MakeImage({0, 0, 4, 3}, 1, CpuDevice());
    Image const output = MakeImage({-3, 2, 5, 8}, 3, CpuDevice());
    // Opened after the images are made and directly before the passes, since the test counts on
    // exactly three records.
    KRP::Diagnostics::ScopedLaunchLog log;
    // The pull has to come first: it writes the coarse pair, which MakeImage left without contents
    // and from which both pushes read.
    KRP::PictureBuilder::PullPass(fineWeights, fineImage, coarseWeights, coarseImage, kFlags);
    KRP::PictureBuilder::PushPass(coarseWeights, coarseImage, fineWeights, fineImage, kFlags);
    KRP::PictureBuilder::PushIntoPass(coarseWeights, coarseImage, fineWeights, fineImage, output, kFlags);
    auto const records = log.records();
    ASSERT_EQ(records.size(), 3u);
    // The address of the pixels identifies an image, which tells apart images of equal size and
    // shows that the passes bind the caller's images themselves.
    auto const data = [](Image const& image) { return image.hostView().origin; };
    // The kernels bind the image before its weights, the reverse of the argument order of the
    // calls. The region follows what is written: the coarse level for a pull, the fine level for a
    // push, and for krpPushInto the output in its own coordinates, here {-3, 2, 5, 8}.
    struct Expected {
        char const* kernel;
        std::vector<Image const*> images;
        Box region;
    } const expected[] = {
        {"krpPull", {&fineImage, &fineWeights, &coarseImage, &coarseWeights}, {0, 0, 4, 3}},
        {"krpPush", {&coarseImage, &coarseWeights, &fineImage, &fineWeights}, {0, 0, 8, 6}},
        {"krpPushInto", {&coarseImage, &coarseWeights, &output, &fineImage, &fineWeights}, {-3, 2, 5, 8}},
    };
    for (std::size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(expected[r].kernel);
        EXPECT_EQ(records[r].kernelName, expected[r].kernel);
        EXPECT_EQ(records[r].controller.region, expected[r].region);
        EXPECT_EQ(records[r].controller.channels, 0);
        ASSERT_EQ(records[r].images.size(), expected[r].images.size());
        for (std::size_t i = 0; i < expected[r].images.size(); ++i)
            EXPECT_EQ(records[r].images[i].data, data(*expected[r].images[i])) << i;
        // The requested key carries the flags 19 (the host CPU variant is registered with them).
        EXPECT_NE(records[r].requestedKey.find("_2_2_19_"), std::string::npos) << records[r].requestedKey;
    }
}

// A 22 x 13 two-channel pattern with every third pixel known, and the empty levels of its pyramid.
struct PatternLevels {
    // Must stay the first member: the two below read levels[0] in their initialisers, and members
    // are initialised in the order of their declaration. The levels are 22 x 13, 11 x 6, 5 x 3 and
    // 2 x 1, so there is a level 2 for the joined launches and one level beyond it.
    std::vector<Box> levels = PullPushResolutions({0, 0, 22, 13});
    std::vector<Image> images{MakeFilled(levels[0], 2, Pattern)};
    std::vector<Image> weightLevels{
        MakeFilled(levels[0], 1, [](int i, int j, int) { return (i + j) % 3 == 0 ? 1.0f : 0.0f; })};

    PatternLevels() { AddEmptyLevels(levels, images, weightLevels); }
};

// A fill into an output ends with one launch of krpPushTwiceInto over every fourth row of the output (each
// band row standing for four, as its mode says), binding level 2, the output, level 0 and level 1.
TEST(PullPushPasses, FillIntoAnOutputEndsWithBothLastPushesInOneLaunch)
{
    PatternLevels pyramid;
    std::vector<Image>& images = pyramid.images;
    std::vector<Image>& weightLevels = pyramid.weightLevels;
    Image const output = MakeImage({-3, 2, 19, 15}, 2, CpuDevice());
    KRP::Diagnostics::ScopedLaunchLog log;
    PullPushLevelsInto(weightLevels, images, output, kFlags);
    auto const records = log.records();
    ASSERT_FALSE(records.empty());
    auto const& last = records.back();
    EXPECT_EQ(last.kernelName, "krpPushTwiceInto");
    // The 13 rows of the output make four bands, three of four rows and one of a single row, so
    // the region runs from y = 2 to 6. The columns are not divided.
    EXPECT_EQ(last.controller.region, (Box{-3, 2, 19, 6}));
    EXPECT_EQ(last.controller.mode, 4);
    auto const data = [](Image const& level) { return level.hostView().origin; };
    std::vector<Image const*> const bound{&images[2], &weightLevels[2], &output, &images[0], &weightLevels[0],
                                          &images[1], &weightLevels[1]};
    ASSERT_EQ(last.images.size(), bound.size());
    for (std::size_t i = 0; i < bound.size(); ++i)
        EXPECT_EQ(last.images[i].data, data(*bound[i])) << i;
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2].kernelName, "krpPush") << "the push into level 2";
}

// A fill starts with one launch of krpPullTwice over level 2, binding level 0, level 2 and level 1, then pulls
// the levels after level 2 one launch each.
TEST(PullPushPasses, FillStartsWithBothFirstPullsInOneLaunch)
{
    PatternLevels pyramid;
    std::vector<Image>& images = pyramid.images;
    std::vector<Image>& weightLevels = pyramid.weightLevels;
    std::vector<Box> const& levels = pyramid.levels;
    KRP::Diagnostics::ScopedLaunchLog log;
    PullPushLevels(weightLevels, images, kFlags);
    auto const records = log.records();
    // The first launch covers levels 1 and 2 and each later level takes one of its own, which
    // makes at least two pulls for these four levels. The check also keeps the index level - 2
    // below inside the records.
    ASSERT_GE(records.size(), levels.size() - 2);
    auto const& first = records.front();
    EXPECT_EQ(first.kernelName, "krpPullTwice");
    EXPECT_EQ(first.controller.region, levels[2]);
    auto const data = [](Image const& level) { return level.hostView().origin; };
    std::vector<Image const*> const bound{&images[0], &weightLevels[0], &images[2], &weightLevels[2], &images[1],
                                          &weightLevels[1]};
    ASSERT_EQ(first.images.size(), bound.size());
    for (std::size_t i = 0; i < bound.size(); ++i)
        EXPECT_EQ(first.images[i].data, data(*bound[i])) << i;
    // Level 3 is the second pull and so record 1, hence the offset of 2.
    for (std::size_t level = 3; level < levels.size(); ++level) {
        EXPECT_EQ(records[level - 2].kernelName, "krpPull") << "the pull into level " << level;
    }
}

TEST(PullPushPasses, MismatchedLevelsAreRefusedBeforeALaunch)
{
    // These four images fit together. The calls below swap in a misfit for one of them, so that a
    // refusal can be put down to that argument.
    Image const fine = MakeImage({0, 0, 8, 8}, 2, CpuDevice());
    Image const fineWeights = MakeImage({0, 0, 8, 8}, 1, CpuDevice());
    Image const coarse = MakeImage({0, 0, 4, 4}, 2, CpuDevice());
    Image const coarseWeights = MakeImage({0, 0, 4, 4}, 1, CpuDevice());
    Image const narrowWeights = MakeImage({0, 0, 7, 8}, 1, CpuDevice());
    Image const oneChannel = MakeImage({0, 0, 4, 4}, 1, CpuDevice());
    Image const twoWeights = MakeImage({0, 0, 4, 4}, 2, CpuDevice());
    KRP::Diagnostics::ScopedLaunchLog log;
    using KRP::PictureBuilder::PullPass;
    using KRP::PictureBuilder::PushPass;
    EXPECT_THROW(PullPass(narrowWeights, fine, coarseWeights, coarse, kFlags), Zelkor::Base::Assert);
    // The coarse image has one channel where the fine one has two.
    EXPECT_THROW(PullPass(fineWeights, fine, coarseWeights, oneChannel, kFlags), Zelkor::Base::Assert);
    // The coarse weights have two channels where the fine weights have one.
    EXPECT_THROW(PushPass(twoWeights, coarse, fineWeights, fine, kFlags), Zelkor::Base::Assert);
    EXPECT_THROW(PushPass(coarseWeights, Image(), fineWeights, fine, kFlags), Zelkor::Base::Assert);
    // Two image levels come with one level of weights; the lists must be equally long.
    EXPECT_THROW(PullPushLevels({fineWeights}, {fine, coarse}, kFlags), Zelkor::Base::Assert);
    using KRP::PictureBuilder::PushIntoPass;
    Image const output = MakeImage({0, 0, 8, 8}, 2, CpuDevice());
    Image const shortOutput = MakeImage({0, 0, 8, 7}, 2, CpuDevice());
    Image const threeChannels = MakeImage({0, 0, 8, 8}, 3, CpuDevice());
    EXPECT_THROW(PushIntoPass(coarseWeights, coarse, fineWeights, fine, shortOutput, kFlags), Zelkor::Base::Assert);
    EXPECT_THROW(PushIntoPass(coarseWeights, coarse, fineWeights, fine, threeChannels, kFlags), Zelkor::Base::Assert);
    // The moved view has the right size and channels, and an output may lie at another corner, so
    // the refusal comes from sharing pixels with the fine image, which this pass must leave as it
    // is.
    EXPECT_THROW(PushIntoPass(coarseWeights, coarse, fineWeights, fine, fine.translate(2, 2), kFlags),
                 Zelkor::Base::Assert);
    EXPECT_THROW(PushIntoPass(coarseWeights, coarse, narrowWeights, fine, output, kFlags), Zelkor::Base::Assert);
    // A single level leaves nothing coarser to push into the output, so at least two are needed.
    EXPECT_THROW(PullPushLevelsInto({fineWeights}, {fine}, output, kFlags), Zelkor::Base::Assert);
    EXPECT_THROW(PullPushLevelsInto({fineWeights}, {fine, coarse}, output, kFlags), Zelkor::Base::Assert);
    // The checks run before any work is launched, so a refused call leaves the images untouched.
    EXPECT_TRUE(log.records().empty());
}

TEST(PullPushPasses, SimulatedGpuGivesTheCpuPixels)
{
    // Has to exist before the contexts are asked for and outlive the images on the simulated
    // device; as the first local it is destroyed last.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl");
    auto const contexts = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
    ASSERT_EQ(contexts.size(), 1u);
    Image const image = MakeFilled({0, 0, 45, 31}, 4, Pattern);
    // As 5 is prime, a pixel is known exactly when i or j is a multiple of 5: (5, 3) is known, (3,
    // 3) is not. That leaves holes of 4 x 4 pixels between known lines, and the last four columns,
    // 41 to 44, have known samples on their left but none on their right.
    Image const weights = MakeFilled({0, 0, 45, 31}, 1, [](int i, int j, int) { return (i * j) % 5 == 0 ? 1.0f : 0.0f; });
    Image const onCpu = Fill(image, weights);
    Image const onGpu = Fill(image, weights, contexts[0]->device());
    Image const intoOnGpu = FillInto(image, weights, contexts[0]->device());
    for (int j = 0; j < 31; ++j)
        for (int i = 0; i < 45; ++i)
            for (int c = 0; c < 4; ++c) {
                // Equality is exact, so the GPU path may not differ from the CPU even by rounding.
                // The second check also ties the fill into an output to the fill in place on that
                // device.
                ASSERT_EQ(At(onGpu, i, j, c), At(onCpu, i, j, c));
                ASSERT_EQ(At(intoOnGpu, i, j, c), At(onCpu, i, j, c));
            }
}

} // namespace
