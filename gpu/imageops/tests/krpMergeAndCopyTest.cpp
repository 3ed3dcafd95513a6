// Merges and copies: launch regions and channel counts, placement of regions of interest, and the merge
// formulas at their ends.

#include "imageops/krpMergeAndCopy.h"

#include "krpTestImages.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>

namespace KRP::Common::Testing {
namespace {

using Diagnostics::LaunchRecord;
using Diagnostics::ScopedLaunchLog;

// Encodes a position in its value, so a wrong sample shows where it was read from: Code(3, 2, 1)
// is 1023.5. Values are distinct while x is 0 to 9 and y is 0 to 99; in wider images x runs into
// y, as Code(10, 20, 0) equals Code(0, 21, 0). For coordinates from zero upwards it is never -1,
// which therefore serves as the mark for untouched pixels.
float Code(int x, int y, int c)
{
    return static_cast<float>(1000 * c + 10 * y + x) + 0.5f;
}

// With 4 source and 3 destination channels the launch is limited to 3 channels, and its region is
// the destination's bounds, not the larger source's.
TEST(Copy, UnequalChannelCountsCopyTheCommonChannelsOverTheDestinationsBounds)
{
    Image const source = ImageOf({0, 0, 6, 5}, 4, Code);
    Image const destination = ImageOf({1, 1, 4, 4}, 3, [](int, int, int) { return -1.0f; });
    ScopedLaunchLog log;
    Copy(source, destination);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kernelName, "krpCopyKernel");
    EXPECT_EQ(records[0].controller.region, (Box{1, 1, 4, 4}));
    EXPECT_EQ(records[0].controller.channels, 3);
    Image const expected = ImageOf({1, 1, 4, 4}, 3, Code);
    EXPECT_EQ(Compare(destination, expected, 0.0f), "");
}

TEST(Copy, EqualChannelCountsCopyTheWholeDestination)
{
    Image const source = ImageOf({0, 0, 6, 5}, 3, Code);
    Image const destination = MakeImage({0, 0, 6, 5}, 3);
    ScopedLaunchLog log;
    Copy(source, destination);
    ASSERT_EQ(log.records().size(), 1u);
    // A zero region with zero channels means that the launch is not restricted, not that it covers
    // nothing: the comparison below finds the whole image copied.
    EXPECT_TRUE(log.records()[0].controller.region.isZero());
    EXPECT_EQ(log.records()[0].controller.channels, 0);
    EXPECT_EQ(Compare(destination, source, 0.0f), "");
}

// Destinations beyond the caches take another road (stores around the caches): rows of an odd width, so that
// they start at every alignment, and a destination of fewer channels than the source.
TEST(Copy, LargeImagesCopyEverySampleWhateverTheRowsAlignment)
{
    // The size is 2049 by 1025. With four channels that makes 8400900 samples, below 2 to the
    // power 24, so each index still has its own float value. A much larger image would lose this.
    Box const bounds{-3, 2, 2046, 1027};
    // A different value for every sample, exact in float.
    auto const index = [&bounds](int x, int y, int c) {
        // Subtracting the origin makes the numbering start at 0 although x starts at -3. Samples
        // are numbered along a row, then over the rows, then over the channels.
        return static_cast<float>(x - bounds.x + bounds.width() * (y - bounds.y + bounds.height() * c));
    };
    Image const source = ImageOf(bounds, 4, index);
    for (int channels : {4, 3}) {
        Image const destination = ImageOf(bounds, channels, [](int, int, int) { return -1.0f; });
        Copy(source, destination);
        EXPECT_EQ(Compare(destination, ImageOf(bounds, channels, index), 0.0f), "") << channels;
    }
}

// Right and bottom edges are exclusive. The source ends at x = 5 where the touching image begins,
// so they share no pixel. With the other image the common part is x 3 to 5 and y 2 to 5, and one
// channel is the smaller of 2 and 1.
TEST(CopyIntersection, TouchingBoundsLaunchNothingOverlappingOnesCopyTheCommonPart)
{
    Image const source = ImageOf({0, 0, 5, 5}, 2, Code);
    Image const touching = ImageOf({5, 0, 9, 5}, 2, [](int, int, int) { return -1.0f; });
    Image const overlapping = ImageOf({3, 2, 9, 8}, 1, [](int, int, int) { return -1.0f; });
    ScopedLaunchLog log;
    CopyIntersection(source, touching);
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(Sample(touching, 5, 0, 0), -1.0f);
    CopyIntersection(source, overlapping);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].controller.region, (Box{3, 2, 5, 5}));
    EXPECT_EQ(log.records()[0].controller.channels, 1);
    EXPECT_EQ(Sample(overlapping, 4, 4, 0), Code(4, 4, 0));
    // Column 5 is the first one beyond the source, so it must keep its old value while column 4
    // was copied.
    EXPECT_EQ(Sample(overlapping, 5, 4, 0), -1.0f);
}

// The kernel works in source coordinates, so the destination is moved instead. To bring the corner
// (10, 20) onto (0, 0), its bounds shift by 10 and 20, from 0, 0, 30, 30 to 10, 20, 40, 50. Only
// the view bound to the launch moves; the samples below are still read in the destination's own
// coordinates.
TEST(CopyROI, BindsTheDestinationTranslatedSoTheCornerLandsOnThePosition)
{
    Image const source = ImageOf({0, 0, 50, 50}, 1, Code);
    Image const destination = ImageOf({0, 0, 30, 30}, 1, [](int, int, int) { return -1.0f; });
    ScopedLaunchLog log;
    CopyROI(source, {10, 20, 30, 40}, destination, 0, 0);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].images[1].bounds, (Box{10, 20, 40, 50}));
    EXPECT_EQ(records[0].controller.region, (Box{10, 20, 30, 40}));
    EXPECT_EQ(Sample(destination, 0, 0, 0), Code(10, 20, 0));
    // The region is 20 by 20, so (19, 19) is its last pixel, read from (29, 39), and column 20 is
    // the first left alone.
    EXPECT_EQ(Sample(destination, 19, 19, 0), Code(29, 39, 0));
    EXPECT_EQ(Sample(destination, 20, 0, 0), -1.0f);
}

// One placement: the region is in source coordinates, and x and y say where its top left corner
// lands in the destination. The written box is in destination coordinates and stays empty when
// nothing is launched.
struct RoiCase {
    char const* name;
    Box region;
    int x, y;
    bool launches;
    Box written; // destination pixels written
};

class CopyROICut : public ::testing::TestWithParam<RoiCase> {};

TEST_P(CopyROICut, CopiesOnlyWhatLiesInsideBothImages)
{
    RoiCase const& test = GetParam();
    Box const sourceBounds{0, 0, 20, 20};
    Box const destinationBounds{0, 0, 10, 10};
    Image const source = ImageOf(sourceBounds, 2, Code);
    Image const destination = ImageOf(destinationBounds, 2, [](int, int, int) { return -1.0f; });
    ScopedLaunchLog log;
    CopyROI(source, test.region, destination, test.x, test.y);
    EXPECT_EQ(log.records().size(), test.launches ? 1u : 0u);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Undoes the placement to find the source pixel. In the case "Inside", destination (1,
            // 1) maps to 1 - 1 + 2 = 2 and 1 - 1 + 3 = 3, the region's corner.
            float const expected = test.written.contains(x, y)
                                       ? Code(x - test.x + test.region.x, y - test.y + test.region.y, 1)
                                       : -1.0f;
            // ASSERT ends the case at the first wrong pixel, where EXPECT could print up to a
            // hundred failures.
            ASSERT_EQ(Sample(destination, x, y, 1), expected) << x << ", " << y;
        }
    }
}

// The region is cut to the source, moved, then cut to the destination. In
// "PartlyOutsideTheSource", -4, 15, 3, 25 is cut to 0, 15, 3, 20, and the shift of 2 + 4 = 6 and 2
// - 15 = -13 gives 6, 2, 9, 7. In "PartlyOutsideTheDestination" the moved box 6, -3, 14, 5 is cut
// to 6, 0, 10, 5. The case names become test names, so they may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Placements, CopyROICut,
    ::testing::Values(RoiCase{"Inside", {2, 3, 6, 8}, 1, 1, true, {1, 1, 5, 6}},
                      RoiCase{"PartlyOutsideTheSource", {-4, 15, 3, 25}, 2, 2, true, {6, 2, 9, 7}},
                      RoiCase{"PartlyOutsideTheDestination", {0, 0, 8, 8}, 6, -3, true, {6, 0, 10, 5}},
                      RoiCase{"EntirelyOutsideTheDestination", {0, 0, 5, 5}, 10, 0, false, {}},
                      RoiCase{"EmptyRegion", {4, 4, 4, 9}, 0, 0, false, {}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CopyROIWithMask, IsCutToTheMasksPlacedBoundsAndWeightsByIt)
{
    Image const source = ImageOf({0, 0, 20, 20}, 1, Code);
    Image const destination = ImageOf({0, 0, 10, 10}, 1, [](int, int, int) { return 0.0f; });
    // The mask (in destination coordinates) covers the left half of the placed 10 x 10 rectangle.
    Image const mask = ImageOf({0, 0, 5, 10}, 1, [](int x, int, int) { return x == 4 ? 0.5f : 1.0f; });
    ScopedLaunchLog log;
    CopyROIWithMask(source, {5, 5, 15, 15}, destination, mask, 0, 0);
    ASSERT_EQ(log.records().size(), 1u);
    // The mask ends at x = 5 in the destination, which is x = 10 in the source after adding the
    // shift of 5, so the region loses its right half.
    EXPECT_EQ(log.records()[0].controller.region, (Box{5, 5, 10, 15}));
    EXPECT_EQ(Sample(destination, 0, 0, 0), Code(5, 5, 0));
    // The destination starts at zero, so the half weight at x = 4 leaves exactly half of the
    // source value: 0.5 times 89.5 is 44.75.
    EXPECT_FLOAT_EQ(Sample(destination, 4, 3, 0), 0.5f * Code(9, 8, 0));
    EXPECT_EQ(Sample(destination, 5, 3, 0), 0.0f);
}

TEST(CopyChannelInROI, CopiesOneChannelToThePlacedRectangle)
{
    Image const source = ImageOf({0, 0, 10, 10}, 3, Code);
    Image const destination = ImageOf({0, 0, 10, 10}, 2, [](int, int, int) { return -1.0f; });
    ScopedLaunchLog log;
    // The last four numbers are the source channel, the destination channel and then the position.
    // The 2 by 2 region lands on x 6 to 8 and y 7 to 9, so (7, 8) is its last pixel and (8, 7)
    // lies just outside.
    CopyChannelInROI(source, {2, 2, 4, 4}, destination, 2, 1, 6, 7);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(ParamValue<int>(log.records()[0], "krpCopyChannelKernel", "from"), 2);
    EXPECT_EQ(ParamValue<int>(log.records()[0], "krpCopyChannelKernel", "to"), 1);
    EXPECT_EQ(Sample(destination, 6, 7, 1), Code(2, 2, 2));
    EXPECT_EQ(Sample(destination, 7, 8, 1), Code(3, 3, 2));
    // Channel 0 at a position that was written must survive, since only channel 1 is the target.
    EXPECT_EQ(Sample(destination, 6, 7, 0), -1.0f);
    EXPECT_EQ(Sample(destination, 8, 7, 1), -1.0f);
}

// The factor weights the first image: the result is b + t (a - b), here 1 + 2t. So 0.25 gives 1.5,
// and 1.5 gives 4 when free but 3 when limited to 1.
TEST(Blend, EndsGiveTheInputsAndTheFlagLimitsTheFactor)
{
    Image const a = ImageOf({0, 0, 4, 3}, 2, [](int, int, int) { return 3.0f; });
    Image const b = ImageOf({0, 0, 4, 3}, 2, [](int, int, int) { return 1.0f; });
    Image const d = MakeImage({0, 0, 4, 3}, 2);
    struct Row {
        float t;
        bool clampFactor;
        float expected;
    } const rows[] = {{0.0f, true, 1.0f}, {1.0f, true, 3.0f}, {0.25f, true, 1.5f},
                      {1.5f, true, 3.0f}, {1.5f, false, 4.0f}, {-1.0f, false, -1.0f}};
    for (Row const& row : rows) {
        Blend(a, b, d, row.t, row.clampFactor);
        EXPECT_FLOAT_EQ(Sample(d, 3, 2, 1), row.expected) << "t " << row.t << ", clamp " << row.clampFactor;
    }
    Blend(a, b, b, 0.5f, true); // into b in place
    EXPECT_FLOAT_EQ(Sample(b, 0, 0, 0), 2.0f);
}

// The matte rises 0, 0.5, 1 along the row, so the middle pixel is 2 + 0.5 times (10 - 2) = 6. The
// second input is also the destination, so each pixel of b has to be read before it is
// overwritten.
TEST(MattedMergeUnsafe, MatteOneGivesAMatteZeroGivesBInPlace)
{
    Image const a = ImageOf({0, 0, 3, 1}, 3, [](int, int, int) { return 10.0f; });
    Image const b = ImageOf({0, 0, 3, 1}, 3, [](int, int, int) { return 2.0f; });
    Image const matte = ImageOf({0, 0, 3, 1}, 1, [](int x, int, int) { return 0.5f * static_cast<float>(x); });
    MattedMergeUnsafe(a, b, matte, b);
    EXPECT_FLOAT_EQ(Sample(b, 0, 0, 2), 2.0f);
    EXPECT_FLOAT_EQ(Sample(b, 1, 0, 2), 6.0f);
    EXPECT_FLOAT_EQ(Sample(b, 2, 0, 2), 10.0f);
}

// At x = 0 the weights 3 and 1 give (3 times 4 + 1 times 2) / 4 = 3.5. At x = 1 both weights are
// zero and there is nothing to divide by, so the result falls back to (4 + 2) / 2 = 3.
TEST(WeightedAverage, ZeroWeightsGiveThePlainMean)
{
    Image const a = ImageOf({0, 0, 2, 1}, 1, [](int, int, int) { return 4.0f; });
    Image const b = ImageOf({0, 0, 2, 1}, 1, [](int, int, int) { return 2.0f; });
    Image const wa = ImageOf({0, 0, 2, 1}, 1, [](int x, int, int) { return x == 0 ? 3.0f : 0.0f; });
    Image const wb = ImageOf({0, 0, 2, 1}, 1, [](int x, int, int) { return x == 0 ? 1.0f : 0.0f; });
    Image const d = MakeImage({0, 0, 2, 1}, 1);
    WeightedAverage(a, b, wa, wb, d);
    EXPECT_FLOAT_EQ(Sample(d, 0, 0, 0), 3.5f);
    EXPECT_FLOAT_EQ(Sample(d, 1, 0, 0), 3.0f);
}

TEST(ChannelCopies, RangeZeroToTwoCopiesThreeChannelsAndForeignIndicesTouchNothing)
{
    Image const source = ImageOf({0, 0, 3, 2}, 4, Code);
    Image const destination = ImageOf({0, 0, 3, 2}, 4, [](int, int, int) { return -1.0f; });
    // Both ends of the range are included: 0 to 2 is three channels, and channel 3 keeps its -1.
    CopyChannelRange(source, destination, 0, 2);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(Sample(destination, 2, 1, c), Code(2, 1, c));
    }
    EXPECT_EQ(Sample(destination, 2, 1, 3), -1.0f);

    Image const small = ImageOf({0, 0, 3, 2}, 2, [](int, int, int) { return -1.0f; });
    CopyChannelRange(source, small, -3, 9); // cut to channels 0 and 1
    EXPECT_EQ(Sample(small, 1, 1, 1), Code(1, 1, 1));
    Image const untouched = ImageOf({0, 0, 3, 2}, 2, [](int, int, int) { return -1.0f; });
    // Each call breaks one limit: source channel 7 of an image with four, destination channel 2 of
    // an image with two, and a negative source channel. They are ignored without an exception.
    CopyChannel(source, untouched, 7, 0);
    CopyChannel(source, untouched, 0, 2);
    CopyChannel(source, untouched, -1, 1);
    EXPECT_EQ(Compare(untouched, ImageOf({0, 0, 3, 2}, 2, [](int, int, int) { return -1.0f; }), 0.0f), "");
}

TEST(ChannelCopies, SwizzleAndShuffleIgnoreEntriesOutsideTheImages)
{
    Image const a = ImageOf({0, 0, 2, 2}, 3, Code);
    // The second image holds negated codes, so the sign of a copied sample tells which image it
    // came from.
    Image const b = ImageOf({0, 0, 2, 2}, 2, [](int x, int y, int c) { return -Code(x, y, c); });
    Image const d = ImageOf({0, 0, 2, 2}, 4, [](int, int, int) { return 7.0f; });
    // Entry i names the source channel for destination channel i. Entry 3 is outside because the
    // source has only channels 0 to 2, and -1 is outside too, so both of those channels keep their
    // 7.
    SwizzleCopy(a, d, Zelkor::Vector4i(2, 0, 3, -1));
    EXPECT_EQ(Sample(d, 1, 1, 0), Code(1, 1, 2));
    EXPECT_EQ(Sample(d, 1, 1, 1), Code(1, 1, 0));
    EXPECT_EQ(Sample(d, 1, 1, 2), 7.0f);
    EXPECT_EQ(Sample(d, 1, 1, 3), 7.0f);
    // The first vector picks the image, 0 or 1, and the second the channel in it. Channel 0 takes
    // channel 1 of b and channel 1 takes channel 1 of a. Channel 2 asks for channel 2 of b, which
    // has two, and channel 3 for an image 5, so neither is written.
    ShuffleCopy(a, b, d, Zelkor::Vector4i(1, 0, 1, 5), Zelkor::Vector4i(1, 1, 2, 0));
    EXPECT_EQ(Sample(d, 0, 1, 0), -Code(0, 1, 1));
    EXPECT_EQ(Sample(d, 0, 1, 1), Code(0, 1, 1));
    EXPECT_EQ(Sample(d, 0, 1, 2), 7.0f);
    EXPECT_EQ(Sample(d, 0, 1, 3), 7.0f);
}

TEST(EdgeCopies, ClampedEdgeRepeatsTheEdgeBlackOutsideWritesZero)
{
    Image const source = ImageOf({2, 2, 4, 4}, 1, Code);
    Image const clamped = MakeImage({0, 0, 6, 6}, 1);
    // Filled with 5 so that the zeros checked below can only come from the copy.
    Image const black = ImageOf({0, 0, 6, 6}, 2, [](int, int, int) { return 5.0f; });
    CopyClampedEdge(source, clamped);
    CopyBlackOutside(source, black);
    EXPECT_EQ(Sample(clamped, 0, 0, 0), Code(2, 2, 0));
    // Each coordinate is clamped by itself. The source covers 2 to 3 both ways, so (5, 1) reads
    // (3, 2).
    EXPECT_EQ(Sample(clamped, 5, 1, 0), Code(3, 2, 0));
    EXPECT_EQ(Sample(clamped, 3, 5, 0), Code(3, 3, 0));
    EXPECT_EQ(Sample(black, 3, 3, 0), Code(3, 3, 0));
    EXPECT_EQ(Sample(black, 0, 0, 0), 0.0f);
    EXPECT_EQ(Sample(black, 3, 3, 1), 0.0f); // a channel the source does not have
}

// With true, pixels whose mask is above the threshold are kept, which is only x = 1, and the
// others get the fill value. With false the choice is reversed. The second call works on the
// result of the first, so x = 2 keeps the 0 written there and not its original 12.
TEST(MaskedCopy, KeepsTheSelectedPixelsAndFillsTheOthersInPlace)
{
    Image const image = ImageOf({0, 0, 3, 1}, 1, [](int x, int, int) { return 10.0f + static_cast<float>(x); });
    Image const mask = ImageOf({0, 0, 3, 1}, 1, [](int x, int, int) { return x == 1 ? 0.7f : 0.2f; });
    MaskedCopy(image, mask, image, true, 0.5f, 0.0f);
    EXPECT_EQ(Sample(image, 0, 0, 0), 0.0f);
    EXPECT_EQ(Sample(image, 1, 0, 0), 11.0f);
    MaskedCopy(image, mask, image, false, 0.5f, -1.0f);
    EXPECT_EQ(Sample(image, 1, 0, 0), -1.0f);
    EXPECT_EQ(Sample(image, 2, 0, 0), 0.0f);
}

// The flag says whether the colour comes from the first image, and alpha comes from the other one.
// True gives 0, 1, 2, 13 and false gives 10, 11, 12, 3.
TEST(AssembleCopy, ColourFromOneImageAlphaFromTheOther)
{
    Image const a = ImageOf({0, 0, 1, 1}, 4, [](int, int, int c) { return static_cast<float>(c); });
    Image const b = ImageOf({0, 0, 1, 1}, 4, [](int, int, int c) { return 10.0f + static_cast<float>(c); });
    Image const d = MakeImage({0, 0, 1, 1}, 4);
    AssembleCopy(a, b, d, true);
    EXPECT_EQ(Sample(d, 0, 0, 2), 2.0f);
    EXPECT_EQ(Sample(d, 0, 0, 3), 13.0f);
    AssembleCopy(a, b, d, false);
    EXPECT_EQ(Sample(d, 0, 0, 0), 10.0f);
    EXPECT_EQ(Sample(d, 0, 0, 3), 3.0f);
}

TEST(RegionOfInterest, ACopyWithinOneImageMovesTheRectangleAsAWhole)
{
    // Rows 0 to 2 moved up by one row, and channel 0 of columns 0 to 2 moved right by one column: without a
    // copy of the source in between, each row or column would read the one just written.
    Box const bounds{0, 0, 4, 4};
    Image const image = ImageOf(bounds, 2, Code);
    CopyROI(image, {0, 0, 4, 3}, image, 0, 1);
    for (int y = 1; y < 4; ++y) {
        EXPECT_EQ(Sample(image, 2, y, 1), Code(2, y - 1, 1)) << y;
    }
    // Row 0 is read but lies outside the placed rectangle, so it keeps its own values.
    EXPECT_EQ(Sample(image, 2, 0, 1), Code(2, 0, 1));
    Image const columns = ImageOf(bounds, 2, Code);
    // Channel 0 is written into channel 1, one column further right, so column 3 of channel 1 must
    // hold Code(2, 3, 0), which is 32.5.
    CopyChannelInROI(columns, {0, 0, 3, 4}, columns, 0, 1, 1, 0);
    for (int x = 1; x < 4; ++x) {
        EXPECT_EQ(Sample(columns, x, 3, 1), Code(x - 1, 3, 0)) << x;
    }
    Image const masked = ImageOf(bounds, 1, Code);
    // A mask of ones gives full weight, and its bounds contain the whole placed rectangle, so this
    // call must move the rows just as the copy without a mask does.
    Image const ones = ImageOf(bounds, 1, [](int, int, int) { return 1.0f; });
    CopyROIWithMask(masked, {0, 0, 4, 3}, masked, ones, 0, 1);
    EXPECT_EQ(Sample(masked, 0, 3, 0), Code(0, 2, 0));
}

TEST(RegionOfInterest, APlacementBeyondTheIntegerRangeIsRefused)
{
    Image const source = MakeImage({0, 0, 4, 4}, 1);
    Image const destination = MakeImage({0, 0, 4, 4}, 1);
    // Each number fits an int by itself, but the shift from the region's corner to the position is
    // 2000000000 + 2000000000 = 4000000000, above the limit of 2147483647. The call has to throw
    // instead of copying with a wrapped shift.
    EXPECT_THROW(CopyROI(source, {-2000000000, 0, 4, 4}, destination, 2000000000, 0), Zelkor::Base::Assert);
}

} // namespace
} // namespace KRP::Common::Testing
