// Morphology: direction presets, the grow-and-feather chain's radii and blend factor, and the pixels of
// erosion, dilation, contours and the lat-long dilation against straightforward implementations.

#include "imageops/krpMorphology.h"

#include "krpTestImages.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace KRP::Common::Testing {
namespace {

using Diagnostics::LaunchRecord;
using Diagnostics::ScopedLaunchLog;

// The record's own kernel name is passed as the parameter's owner, so one helper serves the
// erosion, dilation and both contour kernels. Element i holds flag i + 1, the order in which
// ReferenceMorphology reads its flags.
std::array<bool, 4> FlagsOf(LaunchRecord const& r)
{
    return {ParamValue<bool>(r, r.kernelName, "flag1"), ParamValue<bool>(r, r.kernelName, "flag2"),
            ParamValue<bool>(r, r.kernelName, "flag3"), ParamValue<bool>(r, r.kernelName, "flag4")};
}

// The direction is held as an int so that cases can also carry values outside the presets, such as
// 6 and -1. The flags are compared only when launches is true; otherwise they stay empty.
struct DirectionCase {
    int value;
    bool launches;
    std::array<bool, 4> flags;
};

class DirectionPresets : public ::testing::TestWithParam<DirectionCase> {};

// Runs all four operations with one preset and reads the launch log instead of the pixels, because
// the mapping from preset to flags shows directly in the recorded parameters.
TEST_P(DirectionPresets, MapOntoTheFourFlagsOrLaunchNothing)
{
    DirectionCase const& test = GetParam();
    auto const direction = static_cast<Direction>(test.value);
    Box const bounds{0, 0, 6, 5};
    Image const source = RandomImage(bounds, 1, 3);
    // The fill of -7 is a marker: when a preset launches nothing, the destination must still hold
    // it afterwards.
    Image const destination = ImageOf(bounds, 1, [](int, int, int) { return -7.0f; });
    ScopedLaunchLog log;
    // These calls must stay in the order of the kernels array below, since record i is matched
    // with kernels[i].
    Erode(source, destination, 1, direction);
    Dilate(source, destination, 1, direction);
    InnerContour(source, destination, direction);
    OuterContour(source, destination, direction);
    std::vector<LaunchRecord> const records = log.records();
    if (!test.launches) {
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(Sample(destination, 3, 3, 0), -7.0f);
        return;
    }
    // An assertion that ends the test is needed here, because the loop below indexes four records.
    ASSERT_EQ(records.size(), 4u);
    char const* const kernels[4] = {"krpErodeKernel", "krpDilateKernel", "krpInnerContourKernel",
                                    "krpOuterContourKernel"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[static_cast<std::size_t>(i)].kernelName, kernels[i]);
        EXPECT_EQ(FlagsOf(records[static_cast<std::size_t>(i)]), test.flags);
        EXPECT_TRUE(records[static_cast<std::size_t>(i)].variantKey.find("_19_1f_1f") != std::string::npos);
    }
}

// Presets 0, 1, 3 and 4 each set a single flag. Preset 2 joins the flags of 0 and 1, and preset 5
// those of 3 and 4. The values 6 and -1 lie just outside the range on either side and must launch
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, DirectionPresets,
    ::testing::Values(DirectionCase{0, true, {true, false, false, false}},
                      DirectionCase{1, true, {false, true, false, false}},
                      DirectionCase{2, true, {true, true, false, false}},
                      DirectionCase{3, true, {false, false, true, false}},
                      DirectionCase{4, true, {false, false, false, true}},
                      DirectionCase{5, true, {false, false, true, true}}, DirectionCase{6, false, {}},
                      DirectionCase{-1, false, {}}),
    [](auto const& info) {
        // Test names may hold only letters, digits and underscores, so a minus sign has to be
        // spelled out: -1 becomes "Minus1".
        return info.param.value < 0 ? std::string("Minus") + std::to_string(-info.param.value)
                                    : std::to_string(info.param.value);
    });

// The extreme over the window the flags give (see krpMorphology.h), cut to the source, NaN ignored.
Image ReferenceMorphology(Image const& source, int r, std::array<bool, 4> const& f, bool dilate)
{
    // Flags 1 and 2 extend the window towards +x and -x, flags 3 and 4 towards +y and -y. With r =
    // 2 and only flag 1 set, the window of pixel x is x to x + 2 on its own row.
    Box const b = source.bounds();
    int const minusX = f[1] ? r : 0;
    int const plusX = f[0] ? r : 0;
    int const minusY = f[3] ? r : 0;
    int const plusY = f[2] ? r : 0;
    Image out = MakeImage(b, source.channels());
    for (int y = b.y; y < b.t; ++y) {
        for (int x = b.x; x < b.r; ++x) {
            for (int c = 0; c < source.channels(); ++c) {
                // NaN stands for "nothing found yet". For r of 0 or more the window holds at least
                // the pixel itself, so NaN survives only where all the samples in the window are
                // NaN.
                float m = std::numeric_limits<float>::quiet_NaN();
                for (int yy = y - minusY; yy <= y + plusY; ++yy) {
                    for (int xx = x - minusX; xx <= x + plusX; ++xx) {
                        // Positions outside the source are skipped, neither clamped to the edge
                        // nor wrapped, so windows simply get smaller near the border.
                        if (!b.contains(xx, yy)) {
                            continue;
                        }
                        float const v = Sample(source, xx, yy, c);
                        // A comparison with NaN is false, so without the isnan(m) test the first
                        // valid sample could never replace the starting value.
                        if (!std::isnan(v) && (std::isnan(m) || (dilate ? v > m : v < m))) {
                            m = v;
                        }
                    }
                }
                SetSample(out, x, y, c, m);
            }
        }
    }
    return out;
}

// One band of rows, and many (the launch cuts a tall image into bands of whole groups as high as the window). The
// radii and flags give the last fold along a row one to four distinct windows (spans 13, 16, 7 and 31 among
// them), and windows 4 to 15 rows high, which fold four rows at a time (11 rows: a last group of three).
TEST(Morphology, ErodeAndDilateMatchTheWindowDefinition)
{
    // Both boxes are 17 columns wide; the first has 11 rows and the second 140, which gives the
    // short and the tall launch.
    for (Box const bounds : {Box{-2, 1, 15, 12}, Box{-2, 1, 15, 141}}) {
        Image source = RandomImage(bounds, 2, 4);
        // A single NaN in one channel must be ignored by windows that hold another sample. With
        // radius 0 the window is that one sample, so the result there is NaN, which Compare
        // accepts when both sides have it.
        SetSample(source, 0, 3, 1, std::numeric_limits<float>::quiet_NaN());
        std::array<bool, 4> const flagSets[] = {{true, true, true, true},
                                                {true, false, false, false},
                                                {false, true, true, false},
                                                {false, false, false, true}};
        Image const destination = MakeImage(bounds, 2);
        // With both x flags, radii 3, 6 and 15 give spans of 7, 13 and 31; with one x flag, radius
        // 15 gives 16. Radius 20 reaches past the whole width of 17, so with both x flags each
        // window takes in entire rows.
        for (int radius : {0, 1, 3, 4, 5, 6, 7, 15, 20}) {
            for (auto const& f : flagSets) {
                SCOPED_TRACE(testing::Message() << "rows " << bounds.height() << " radius " << radius << " flags "
                                                << f[0] << f[1] << f[2] << f[3]);
                Dilate(source, destination, radius, f[0], f[1], f[2], f[3]);
                // With tolerance 0 the samples must be equal: an extreme is one of the source
                // samples, so no rounding can excuse a difference.
                EXPECT_EQ(Compare(destination, ReferenceMorphology(source, radius, f, true), 0.0f), "");
                Erode(source, destination, radius, f[0], f[1], f[2], f[3]);
                EXPECT_EQ(Compare(destination, ReferenceMorphology(source, radius, f, false), 0.0f), "");
            }
        }
    }
}

// A block of NaN wider than the windows, with infinities of both signs beside it and inside it: windows over
// NaN only give NaN, windows that reach an infinity give it (the small windows fold with the plain extreme,
// which cannot tell the two apart, and must take the exact fold there).
TEST(Morphology, WindowsOfNaNOnlyGiveNaNAndInfinitiesCount)
{
    Box const bounds{0, 0, 24, 20};
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    Image const source = ImageOf(bounds, 2, [&](int x, int y, int c) {
        // The block covers columns 4 to 15 and rows 3 to 14. It holds one infinity at (14, 13),
        // and the other infinity lies two columns to its right at (17, 8).
        if (x >= 4 && x < 16 && y >= 3 && y < 15) {
            // The signs are swapped between the channels and between the two positions, so
            // dilation and erosion both meet +infinity and -infinity, whichever of them their fold
            // might mistake for an empty window.
            return (x == 14 && y == 13) ? (c == 0 ? inf : -inf) : nan;
        }
        if (x == 17 && y == 8) {
            return c == 0 ? -inf : inf;
        }
        return 0.01f * float(x + 3 * y);
    });
    Image const destination = MakeImage(bounds, 2);
    for (int radius : {1, 2, 4, 5, 6}) {
        for (bool dilate : {false, true}) {
            SCOPED_TRACE(testing::Message() << "radius " << radius << (dilate ? " dilate" : " erode"));
            std::array<bool, 4> const all{true, true, true, true};
            dilate ? Dilate(source, destination, radius, true, true, true, true)
                   : Erode(source, destination, radius, true, true, true, true);
            EXPECT_EQ(Compare(destination, ReferenceMorphology(source, radius, all, dilate), 0.0f), "");
            // Around (9, 8) a radius of 4 covers columns 5 to 13 and rows 4 to 12, all NaN. Radius
            // 5 reaches column 14 and row 13, where the infinity is, so the result is no longer
            // NaN.
            if (radius <= 4) {
                EXPECT_TRUE(std::isnan(Sample(destination, 9, 8, 0)));
            }
        }
    }
}

// Destinations beyond the caches are written another way (rows stored around the caches): a large frame, with
// a block of NaN and infinities, against the same operation into destinations of a few rows of it. The windows:
// 5 x 5, 11 x 11, 9 wide and 5 high (two rows that four neighbouring rows' windows share) and 17 wide and 9
// high (wider than the last fold beside the next row's takes).
TEST(Morphology, LargeDestinationsGetTheValuesOfSmallOnes)
{
    // This is 2049 x 1025 pixels of two float channels, about 16.8 MB. The box starts at x = -1,
    // so the first column is not at coordinate 0.
    Box const bounds{-1, 0, 2048, 1025};
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    Image const source = ImageOf(bounds, 2, [&](int x, int y, int c) {
        if (x >= 100 && x < 120 && y >= 500 && y < 520) {
            return (x == 110 && y == 510) ? (c == 0 ? inf : -inf) : nan;
        }
        // The pattern depends on the coordinates alone and changes strongly between neighbours, so
        // a value taken from a wrong row or column is likely to show. The largest sum is about 123
        // million, which fits an int.
        return static_cast<float>((x * 7919 + y * 104729 + c * 31) % 1000) * 0.001f;
    });
    Image const large = MakeImage(bounds, 2);
    struct Window {
        int radius;
        std::array<bool, 4> flags;
    } const windows[] = {{2, {true, true, true, true}},
                         {5, {true, true, true, true}},
                         {4, {true, true, true, false}},
                         {8, {true, true, false, true}}};
    for (Window const& window : windows) {
        int const radius = window.radius;
        auto const [f1, f2, f3, f4] = window.flags;
        for (bool dilate : {false, true}) {
            SCOPED_TRACE(testing::Message() << "radius " << radius << " flags " << f1 << f2 << f3 << f4
                                            << (dilate ? " dilate" : " erode"));
            dilate ? Dilate(source, large, radius, f1, f2, f3, f4) : Erode(source, large, radius, f1, f2, f3, f4);
            // The strips of eight rows take the top edge (0 to 7), rows 505 to 512, which lie in
            // the NaN block and include the infinity's row 510, and the bottom edge (1017 to
            // 1024).
            for (int y0 : {0, 505, 1017}) {
                // The strip limits only the rows written. Its windows must still read source rows
                // above and below it, or the values at its first and last rows would differ from
                // those of the large image.
                Image const strip = MakeImage({bounds.x, y0, bounds.r, y0 + 8}, 2);
                dilate ? Dilate(source, strip, radius, f1, f2, f3, f4) : Erode(source, strip, radius, f1, f2, f3, f4);
                int differences = 0;
                for (int y = y0; y < y0 + 8; ++y) {
                    for (int x = bounds.x; x < bounds.r; ++x) {
                        for (int c = 0; c < 2; ++c) {
                            float const a = Sample(large, x, y, c);
                            float const b = Sample(strip, x, y, c);
                            // Mismatches are counted instead of reported one by one, so that a
                            // broken run gives one number per strip and not thousands of messages.
                            // Two NaN count as equal; the || binds before the ?:, so a match adds
                            // 0.
                            differences += a == b || (std::isnan(a) && std::isnan(b)) ? 0 : 1;
                        }
                    }
                }
                EXPECT_EQ(differences, 0) << "rows from " << y0;
            }
        }
    }
}

// Pins down the sense of the flag: the window reaches towards +x, so the bright region itself
// spreads the opposite way.
TEST(Morphology, FlagOneGrowsARegionTowardsMinusX)
{
    Box const bounds{0, 0, 7, 1};
    Image const source = ImageOf(bounds, 1, [](int x, int, int) { return x == 4 ? 1.0f : 0.0f; });
    Image const destination = MakeImage(bounds, 1);
    Dilate(source, destination, 2, true, false, false, false);
    // The lit sample is at column 4. The window of column 2 is 2 to 4 and still holds it, while
    // that of column 1 ends at 3 and that of column 5 starts past it.
    float const expected[7] = {0, 0, 1, 1, 1, 0, 0};
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(Sample(destination, x, 0, 0), expected[x]) << x;
    }
}

TEST(Morphology, NegativeRadiusCopiesAndInPlaceIsRefused)
{
    Image const source = RandomImage({0, 0, 5, 5}, 1, 5);
    Image const destination = MakeImage(source.bounds(), 1);
    // A radius below zero behaves like radius 0: the window is the pixel itself, and the result
    // equals the source whatever the flags are.
    Dilate(source, destination, -4, true, true, true, true);
    EXPECT_EQ(Compare(destination, source, 0.0f), "");
    ScopedLaunchLog log;
    // The windows read neighbouring source pixels, so writing into the source could change values
    // that other windows still need. The refusal must come before any launch, as the empty log
    // shows.
    EXPECT_THROW(Erode(source, source, 1, true, true, true, true), Zelkor::Base::Assert);
    EXPECT_TRUE(log.records().empty());
}

TEST(Contours, MarkTheRegionsEdgeOnTheChosenSides)
{
    // A 3 x 3 region at columns 2..4, rows 1..3 of a 7 x 5 image.
    Box const bounds{0, 0, 7, 5};
    // The lambda's bool turns into 1.0f inside the region and 0.0f outside.
    Image const source = ImageOf(bounds, 1, [](int x, int y, int) { return x >= 2 && x <= 4 && y >= 1 && y <= 3; });
    Image const inner = MakeImage(bounds, 1);
    Image const outer = MakeImage(bounds, 1);
    InnerContour(source, inner, Direction::GrowLeft); // flag 1: the region's -x side
    OuterContour(source, outer, Direction::GrowLeft);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            bool const region = x >= 2 && x <= 4 && y >= 1 && y <= 3;
            // The inner contour lies on the region's own pixels: column 2 has its -x neighbour
            // outside the region. The outer contour lies on the pixels just outside, here column 1
            // beside the same rows.
            EXPECT_EQ(Sample(inner, x, y, 0), region && x == 2 ? 1.0f : 0.0f) << x << ", " << y;
            EXPECT_EQ(Sample(outer, x, y, 0), x == 1 && y >= 1 && y <= 3 ? 1.0f : 0.0f) << x << ", " << y;
        }
    }
    // With all four sides the centre (3, 2) stays 0 because its neighbours all belong to the
    // region. The corner (4, 3) and the middle of the first row (3, 1) are marked, so the sides in
    // y count as well.
    InnerContour(source, inner, true, true, true, true);
    EXPECT_EQ(Sample(inner, 3, 2, 0), 0.0f);
    EXPECT_EQ(Sample(inner, 4, 3, 0), 1.0f);
    EXPECT_EQ(Sample(inner, 3, 1, 0), 1.0f);
}

TEST(DilateLatLong, WrapsAroundTheFramesLeftAndRightEdges)
{
    Box const bounds{0, 0, 10, 3};
    Image const source = ImageOf(bounds, 1, [](int x, int y, int) { return x == 0 && y == 1 ? 1.0f : 0.0f; });
    Image const destination = MakeImage(bounds, 1);
    ScopedLaunchLog log;
    // The frame is as wide as the image, so column 8 with radius 2 reaches column 10, which wraps
    // to the lit column 0. The lit sample is on row 1, and the loop below looks at row 0, so the
    // vertical reach takes part too.
    DilateLatLong(source, destination, 2, Zelkor::Vector2i(10, 3), true, true, true, true);
    // The extra parentheses keep the commas of the template arguments and braces from splitting
    // the macro's arguments.
    EXPECT_EQ((ParamValue<std::array<int, 2>>(log.records().at(0), "krpDilateLatLongKernel", "frameSize")),
              (std::array<int, 2>{10, 3}));
    for (int x = 0; x < 10; ++x) {
        float const expected = (x <= 2 || x >= 8) ? 1.0f : 0.0f;
        EXPECT_EQ(Sample(destination, x, 0, 0), expected) << x;
    }
    // Without a frame it is the plain dilation.
    DilateLatLong(source, destination, 2, Zelkor::Vector2i(0, 0), true, true, true, true);
    // Column 9 could reach column 0 only by wrapping, so it is now 0, while column 2 reaches it
    // directly.
    EXPECT_EQ(Sample(destination, 9, 1, 0), 0.0f);
    EXPECT_EQ(Sample(destination, 2, 1, 0), 1.0f);
}

TEST(DilateLatLong, MatchesTheWrappedWindowForAnyRadiusAndFrame)
{
    Box const bounds{0, 0, 10, 6};
    Image const source = RandomImage(bounds, 2, 8);
    Image const destination = MakeImage(bounds, 2);
    // The cases vary how window, frame and image overlap. In frame 10, radius 7 spans 15 columns
    // and meets some twice. Frame 40 leaves columns 10 to 39 without pixels. Frame 7 is narrower
    // than the image: column 9 with radius 1 reads columns 1 to 3. In frame 25, radius 30 covers
    // the whole frame.
    struct Case {
        int frame;
        int radius;
    } const cases[] = {{10, 2}, {10, 7}, {40, 12}, {7, 1}, {25, 30}};
    for (Case const& test : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << test.frame << ", radius " << test.radius);
        DilateLatLong(source, destination, test.radius, Zelkor::Vector2i(test.frame, 6), true, true, true, true);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 10; ++x) {
                for (int c = 0; c < 2; ++c) {
                    float m = std::numeric_limits<float>::quiet_NaN();
                    for (int xx = x - test.radius; xx <= x + test.radius; ++xx) {
                        // The remainder of a negative number is negative or zero in C++, so the
                        // frame is added and the remainder taken again: with a frame of 10, column
                        // -3 becomes 7.
                        int const sx = ((xx % test.frame) + test.frame) % test.frame;
                        // Only x wraps; rows are cut to the image's 0 to 5.
                        for (int yy = std::max(y - test.radius, 0); yy <= std::min(y + test.radius, 5); ++yy) {
                            if (bounds.contains(sx, yy) && (std::isnan(m) || Sample(source, sx, yy, c) > m)) {
                                m = Sample(source, sx, yy, c);
                            }
                        }
                    }
                    // NaN never equals NaN, so this comparison relies on m being a number. It is,
                    // because in these cases each window reaches at least one column of the image
                    // and the random source holds no NaN.
                    ASSERT_EQ(Sample(destination, x, y, c), m) << x << ", " << y << ", " << c;
                }
            }
        }
    }
}

// The expected course of one grow value: the kernel its sign selects, the two radii of the
// morphology launches, and the weight that blends their blurred results.
struct GrowCase {
    char const* name;
    float grow;
    char const* morphology;
    int first;
    int second;
    float factor;
};

class GrowAndFeatherChain : public ::testing::TestWithParam<GrowCase> {};

// Passes its own scratch images a and b, so that the test can compare the buffers bound to the
// final blend with images it knows.
TEST_P(GrowAndFeatherChain, RadiiAndBlendFactorFollowTheGrow)
{
    GrowCase const& test = GetParam();
    Box const bounds{0, 0, 12, 9};
    Image const source = RandomImage(bounds, 1, 6);
    Image const a = MakeImage(bounds, 1);
    Image const b = MakeImage(bounds, 1);
    Image const destination = MakeImage(bounds, 1);
    ScopedLaunchLog log;
    GrowAndFeather(source, a, b, destination, test.grow, 1.0f);
    std::vector<LaunchRecord> const records = log.records();
    std::vector<std::string> names;
    for (LaunchRecord const& r : records) {
        names.push_back(r.kernelName);
    }
    // The chain runs twice, first with the smaller radius and then with the larger: one morphology
    // launch and the two blur passes each time. The blend comes last, so the morphology launches
    // are records 0 and 3, and the blend is record 6.
    std::vector<std::string> const expected{test.morphology,         "krpGaussianBlurKernel", "krpGaussianBlurKernel",
                                            test.morphology,         "krpGaussianBlurKernel", "krpGaussianBlurKernel",
                                            "blendKernel"};
    ASSERT_EQ(names, expected);
    EXPECT_EQ(ParamValue<int>(records[0], test.morphology, "radius"), test.first);
    EXPECT_EQ(ParamValue<int>(records[3], test.morphology, "radius"), test.second);
    EXPECT_EQ(FlagsOf(records[0]), (std::array<bool, 4>{true, true, true, true}));
    EXPECT_FLOAT_EQ(ParamValue<float>(records[6], "blendKernel", "t"), test.factor);
    EXPECT_TRUE(ParamValue<bool>(records[6], "blendKernel", "clampFactor"));
    // Blend binds (the (k + 1)-step result, the destination, the destination).
    EXPECT_EQ(records[6].images[0].data, b.hostView().origin);
    EXPECT_EQ(records[6].images[1].data, destination.hostView().origin);
    EXPECT_EQ(records[6].images[2].data, destination.hostView().origin);
}

// The radii are the whole part k of the grow's magnitude and k + 1, and the factor is what
// remains. For -1.75 the sign selects erosion, k is 1, and the factor is 0.75. A grow of 0 takes
// the dilation with factor 0, which leaves the result of radius 0.
INSTANTIATE_TEST_SUITE_P(Grows, GrowAndFeatherChain,
                         ::testing::Values(GrowCase{"Zero", 0.0f, "krpDilateKernel", 0, 1, 0.0f},
                                           GrowCase{"TwoAndAQuarter", 2.25f, "krpDilateKernel", 2, 3, 0.25f},
                                           GrowCase{"MinusOneAndThreeQuarters", -1.75f, "krpErodeKernel", 1, 2, 0.75f},
                                           GrowCase{"MinusAHalf", -0.5f, "krpErodeKernel", 0, 1, 0.5f}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(GrowAndFeather, ZeroGrowGivesTheFeatheredSourceAndTheResultIsContinuousAcrossIntegers)
{
    Box const bounds{0, 0, 15, 11};
    Image const source = ImageOf(bounds, 1, [](int x, int y, int) { return std::abs(x - 7) + std::abs(y - 5) <= 2; });
    Image const destination = MakeImage(bounds, 1);
    Image const justBelow = MakeImage(bounds, 1);
    Image const atTwo = MakeImage(bounds, 1);
    GrowAndFeather(source, destination, 0.0f, 0.0f);
    EXPECT_EQ(Compare(destination, source, 0.0f), ""); // sigma 0: the blur is the identity
    // A grow of 1.9999 blends radii 1 and 2 with factor 0.9999, and 2.0 blends radii 2 and 3 with
    // factor 0. Both are practically the radius 2 result, about 1e-4 apart at most, well inside
    // the tolerance of 1e-3.
    GrowAndFeather(source, justBelow, 1.9999f, 1.5f);
    GrowAndFeather(source, atTwo, 2.0f, 1.5f);
    EXPECT_EQ(Compare(justBelow, atTwo, 1e-3f), "");
}

TEST(GrowAndFeather, AllocatingFormLeavesNothingAllocatedAndBadValuesAreRefused)
{
    Box const bounds{0, 0, 16, 16};
    Image const source = RandomImage(bounds, 1, 7);
    Image const destination = MakeImage(bounds, 1);
    // Read once the test's own images exist, so a higher count after the call could come only from
    // scratch memory that was kept.
    std::uint64_t const before = CpuDevice().nBytesAllocated();
    GrowAndFeather(source, destination, 1.5f, 2.0f);
    EXPECT_EQ(CpuDevice().nBytesAllocated(), before);
    Image const a = MakeImage(bounds, 1);
    ScopedLaunchLog log;
    EXPECT_THROW(GrowAndFeather(source, destination, std::numeric_limits<float>::quiet_NaN(), 1.0f),
                 Zelkor::Base::Assert);
    // The radii are ints, and 3e9 is above the largest 32-bit int, 2147483647, so it has to be
    // refused before the conversion.
    EXPECT_THROW(GrowAndFeather(source, destination, 3e9f, 1.0f), Zelkor::Base::Assert);
    EXPECT_THROW(GrowAndFeather(source, destination, 1.0f, std::numeric_limits<float>::infinity()),
                 Zelkor::Base::Assert);
    // The two intermediate results must live in different images, because the blend needs both at
    // the end. The next call is refused as well: there the destination is the source, which the
    // second morphology launch still has to read.
    EXPECT_THROW(GrowAndFeather(source, a, a, destination, 1.0f, 1.0f), Zelkor::Base::Assert);
    EXPECT_THROW(GrowAndFeather(source, a, destination, source, 1.0f, 1.0f), Zelkor::Base::Assert);
    EXPECT_TRUE(log.records().empty());
}

} // namespace
} // namespace KRP::Common::Testing
