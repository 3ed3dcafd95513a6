// The Manhattan distance transform (the worked case, random masks against breadth-first search, frames wider
// than the old 10000 sentinel, nothing known), the inpainter (no hole, a hole in a flat image, filling across
// a guide edge, the direct weighted mean, NaN samples, every pixel of small fixtures against its definition on
// both kernel roads, clustered holes over several tiles, its tiles and launch), and the cross bilateral filter
// against its direct definition.

#include "matching/krpBilateralFilter.h"

#include "krpMatchingTesting.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <random>

namespace KRP::Matching::Testing {
namespace {

using KRP::BilateralFilter::CrossBilateralFilter;
using KRP::BilateralFilter::CrossBilateralInpainter;
using Detail::Float3;
using KRP::Common::Detail::KernelPath;

// Breadth-first 4-neighbour distances from the pixels where known(i, j) holds; unreached pixels get `none`.
std::vector<float> BreadthFirst(int w, int h, std::function<bool(int, int)> const& known, float none)
{
    // `none` doubles as the mark of an unvisited pixel, so it must be a value that no real
    // distance takes and that compares equal to itself. The caller passes -1; 0 or a NaN would
    // break the search.
    std::vector<float> d(static_cast<std::size_t>(w * h), none);
    std::deque<std::pair<int, int>> queue;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (known(i, j)) {
                d[static_cast<std::size_t>(j * w + i)] = 0.0f;
                queue.emplace_back(i, j);
            }
    // Every known pixel is queued at distance 0 before the search starts, and the queue is first
    // in, first out. Pixels are therefore taken in order of rising distance, and the first value
    // written to a pixel is its shortest distance to any known pixel.
    while (!queue.empty()) {
        auto const [i, j] = queue.front();
        queue.pop_front();
        int const next[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
        for (auto const& n : next) {
            if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h)
                continue;
            float& dn = d[static_cast<std::size_t>(n[1] * w + n[0])];
            // A pixel is written and queued on its first visit only. That ends the loop and keeps
            // a longer path from replacing a shorter one.
            if (dn == none) {
                dn = d[static_cast<std::size_t>(j * w + i)] + 1.0f;
                queue.emplace_back(n[0], n[1]);
            }
        }
    }
    return d;
}

// Runs the transform on a one-channel mask built from `known`, which takes offsets from the corner
// of `bounds` rather than image coordinates. Callers can thus use the same predicate for frames
// whose corner is not at 0, 0.
Image Distances(Box const& bounds, std::function<bool(int, int)> const& known)
{
    CpuManager cpu;
    Image const k = ImageOf(bounds, 1, [&](int x, int y, int) { return known(x - bounds.x, y - bounds.y) ? 1.0f : 0.0f; });
    // The output starts at -7, which no distance can be, so a pixel the transform leaves unwritten
    // fails the caller's comparison.
    Image const d = ImageOf(bounds, 1, [](int, int, int) { return -7.0f; });
    CrossBilateralInpainter(cpu.manager, 0.1f, 20, kFlags).manhattanDistanceTransform(k, d);
    // The inpainter is a temporary and is gone by now, so an image still counted here would be one
    // that the call left behind in the manager.
    EXPECT_EQ(cpu.manager.numberOfImagesOnDevice(&CpuDevice()), 0);
    return d;
}

// With the corner as the single source, the distance is the sum of the coordinates: 2 + 3 = 5 at
// (2, 3) and 4 + 4 = 8 at the opposite corner.
TEST(ManhattanDistance, OneKnownPixelInFiveByFive)
{
    Image const d = Distances({0, 0, 5, 5}, [](int i, int j) { return i == 0 && j == 0; });
    EXPECT_EQ(Sample(d, 4, 4, 0), 8.0f);
    EXPECT_EQ(Sample(d, 0, 0, 0), 0.0f);
    EXPECT_EQ(Sample(d, 2, 3, 0), 5.0f);
}

TEST(ManhattanDistance, MatchesBreadthFirstSearch)
{
    // The cases vary what a transform can get wrong: long gaps between sources, many close
    // sources, a frame with a negative corner, and frames one pixel high or wide where two of the
    // four neighbours are missing.
    struct Case {
        char const* name;
        Box bounds;
        std::uint32_t seed;
        float density;
    } const cases[] = {{"Sparse", {0, 0, 61, 47}, 1, 0.01f},
                       {"Dense", {0, 0, 33, 29}, 2, 0.3f},
                       {"MovedCorner", {-20, 13, 17, 50}, 3, 0.02f},
                       {"OneRow", {0, 0, 300, 1}, 4, 0.01f},
                       {"OneColumn", {0, 0, 1, 200}, 5, 0.02f}};
    for (Case const& c : cases) {
        int const w = c.bounds.width(), h = c.bounds.height();
        std::mt19937 random(c.seed);
        std::bernoulli_distribution pick(c.density);
        // A vector of char, not bool, because the loop below binds a reference to each element,
        // which the packed bool vector does not allow.
        std::vector<char> known(static_cast<std::size_t>(w * h));
        for (char& k : known)
            k = pick(random) ? 1 : 0;
        // One pixel is forced to be known. At a density of 0.01 a row of 300 pixels comes out
        // empty about one time in twenty, and then the search would report -1 while the transform
        // reports width + height + 1.
        known[0] = 1;
        auto const isKnown = [&](int i, int j) { return known[static_cast<std::size_t>(j * w + i)] != 0; };
        Image const d = Distances(c.bounds, isKnown);
        std::vector<float> const expected = BreadthFirst(w, h, isKnown, -1.0f);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                ASSERT_EQ(Sample(d, c.bounds.x + i, c.bounds.y + j, 0), expected[static_cast<std::size_t>(j * w + i)])
                    << c.name << " at " << i << ", " << j;
    }
}

// Distances beyond 10000 (a frame whose width and height add up to more) are exact.
TEST(ManhattanDistance, FramesWiderThanTenThousandPixels)
{
    // The farthest pixel is 12000 columns and 1 row from the source, so 12001. Floats hold whole
    // numbers of this size exactly, which is why the comparison needs no tolerance.
    Image const d = Distances({0, 0, 12001, 2}, [](int i, int j) { return i == 0 && j == 0; });
    EXPECT_EQ(Sample(d, 12000, 1, 0), 12001.0f);
    EXPECT_EQ(Sample(d, 10500, 0, 0), 10500.0f);
}

// The value for an unreached pixel, 7 + 5 + 1 = 13, lies above the largest distance possible in
// the frame, 6 + 4 = 10, so it can't be mistaken for a real distance.
TEST(ManhattanDistance, NothingKnownLeavesEveryPixelUnreached)
{
    Image const d = Distances({0, 0, 7, 5}, [](int, int) { return false; });
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(Sample(d, x, y, 0), 13.0f) << "width + height + 1";
}

TEST(ManhattanDistance, PassesAlternateAndShrinkToTheChanges)
{
    CpuManager cpu;
    // The source sits in the middle of a 9 x 9 frame, so the corners are 4 + 4 = 8 steps away.
    // Passes 0 to 7 each reach one step further, and pass 8 is the one that finds nothing to
    // change.
    Box const bounds{0, 0, 9, 9};
    Image const k = ImageOf(bounds, 1, [](int x, int y, int) { return x == 4 && y == 4 ? 1.0f : 0.0f; });
    Image const d = MakeImage(bounds, 1);
    // The log has to exist before the transform runs, since the launches are read back from it
    // afterwards.
    Diagnostics::ScopedLaunchLog log;
    CrossBilateralInpainter(cpu.manager, 0.1f, 20, kFlags).manhattanDistanceTransform(k, d);
    std::vector<Diagnostics::LaunchRecord> const passes = RecordsOf(log.records(), "krpManhattanDistanceTransform");
    ASSERT_EQ(passes.size(), 9u) << "pass k sets the pixels k + 1 away (up to 8), one more finds no change";
    EXPECT_EQ(passes[0].region, bounds);
    // Boxes exclude their right and top ends. The first pass changes columns and rows 3 to 5,
    // which is {3, 3, 6, 6}, and one pixel more on each side gives {2, 2, 7, 7}: only neighbours
    // of a changed pixel can change next.
    EXPECT_EQ(passes[1].region, (Box{2, 2, 7, 7})) << "the first changes (3..5) grown by one";
    EXPECT_NE(passes[0].variantKey.find("_2_2_1_"), std::string::npos) << "flags 1";
    // The buffer bound first in pass 0 is bound third in pass 1, so the two passes swap buffers
    // instead of copying between them.
    EXPECT_EQ(passes[0].images[0].data, passes[1].images[2].data) << "the pairs alternate";
    EXPECT_EQ(Sample(d, 0, 0, 0), 8.0f);
}

// ---- Inpainter ----

Image Inpaint(Image const& values, Image const& guide, Image const& mask, float sigma = 0.1f, int support = 6)
{
    // Each call gets its own manager, so the count of images after the run concerns this one
    // inpainting and nothing from an earlier call.
    CpuManager cpu;
    Image const out = MakeImage(values.bounds(), values.channels());
    CrossBilateralInpainter(cpu.manager, sigma, support, kFlags).process(values, guide, mask, out);
    EXPECT_EQ(cpu.manager.numberOfImagesOnDevice(&CpuDevice()), 0);
    return out;
}

TEST(CrossBilateralInpainter, NoHoleGivesTheValues)
{
    Box const bounds{0, 0, 20, 15};
    Image const values = RandomImage(bounds, 3, 1);
    // The mask holds a small positive value rather than 0. A pixel is not a hole merely because
    // its mask is above zero, and the tolerance of 0 below demands that such pixels come through
    // unchanged.
    Image const mask = ImageOf(bounds, 1, [](int, int, int) { return 1e-4f; });
    EXPECT_EQ(Compare(Inpaint(values, RandomImage(bounds, 3, 2), mask), values, 0.0f), "");
}

TEST(CrossBilateralInpainter, FillsAHoleFromItsSurroundings)
{
    Box const bounds{0, 0, 30, 20};
    Image const values = ImageOf(bounds, 2, [](int x, int y, int c) {
        bool const hole = x >= 10 && x < 16 && y >= 6 && y < 12;
        // Hole pixels hold 100 in both channels, far from the surroundings, so even a tiny weight
        // given to a hole pixel would exceed the tolerance. The two channels differ outside the
        // hole so that mixing them up would show as well.
        return hole ? 100.0f : (c == 0 ? 0.25f : 0.75f);
    });
    Image const mask = ImageOf(bounds, 1, [](int x, int y, int) { return x >= 10 && x < 16 && y >= 6 && y < 12 ? 1.0f : 0.0f; });
    // A flat guide makes every colour difference zero, which leaves distance as the only thing
    // that sets the weights. The mean of equal values is then that value, whatever the weights.
    Image const guide = ImageOf(bounds, 3, [](int, int, int) { return 0.5f; });
    Image const out = Inpaint(values, guide, mask);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            ASSERT_NEAR(Sample(out, x, y, 0), 0.25f, 1e-6f) << x << ", " << y;
            ASSERT_NEAR(Sample(out, x, y, 1), 0.75f, 1e-6f) << x << ", " << y;
        }
}

// A hole across a guide edge takes, on each side, the values of its own side.
TEST(CrossBilateralInpainter, FollowsTheGuidesEdges)
{
    Box const bounds{0, 0, 40, 20};
    auto const left = [](int x) { return x < 20; };
    Image const values = ImageOf(bounds, 1, [&](int x, int, int) { return left(x) ? 1.0f : 3.0f; });
    // The sides differ by 0.9, 0.8 and 0.7 in the three guide channels. At the sigma of 0.05 used
    // below the exponent is (0.81 + 0.64 + 0.49) / 0.005 = 388, so a pixel across the edge weighs
    // far less than the 1e-5 minimum and drops out.
    Image const guide = ImageOf(bounds, 3, [&](int x, int, int c) { return left(x) ? 0.1f * c : 0.9f; });
    Image const mask = ImageOf(bounds, 1, [](int x, int y, int) { return x >= 15 && x < 25 && y >= 8 && y < 12 ? 1.0f : 0.0f; });
    Image const out = Inpaint(values, guide, mask, 0.05f, 6);
    // Row 10 is inside the hole, and its pixels next to the edge still have known pixels of their
    // own side within the support of 6: (19, 12) is two rows from (19, 10). Without such pixels
    // the colour weights would leave nothing to average.
    for (int x = 15; x < 25; ++x)
        EXPECT_NEAR(Sample(out, x, 10, 0), left(x) ? 1.0f : 3.0f, 1e-3f) << x;
}

// Where the guide's colours leave no weight, the spatial weights alone: the middle of a symmetric hole between
// values 1 and 3 takes 2.
TEST(CrossBilateralInpainter, FallsBackToTheSpatialMean)
{
    Box const bounds{0, 0, 21, 9};
    Image const values = ImageOf(bounds, 1, [](int x, int, int) { return x < 10 ? 1.0f : 3.0f; });
    Image const mask = ImageOf(bounds, 1, [](int x, int, int) { return x >= 8 && x <= 12 ? 1.0f : 0.0f; });
    // The guide is 10 in the hole and 0 around it. With a sigma of 0.1 each channel adds 100 /
    // 0.02 = 5000 to the exponent, so no known pixel keeps a usable colour weight and the spatial
    // mean has to take over.
    Image const guide = ImageOf(bounds, 3, [](int x, int, int) { return x >= 8 && x <= 12 ? 10.0f : 0.0f; });
    Image const out = Inpaint(values, guide, mask, 0.1f, 6);
    // Column 10 is three columns from the last known 1 (column 7) and three from the first known 3
    // (column 13), and its window of columns 4 to 16 lies inside the image, so both sides weigh
    // the same. Column 9 is two from the ones and four from the threes.
    EXPECT_NEAR(Sample(out, 10, 4, 0), 2.0f, 1e-5f);
    EXPECT_LT(Sample(out, 9, 4, 0), 2.0f) << "nearer the ones";
    EXPECT_GT(Sample(out, 9, 4, 0), 1.0f);
}

// A support far beyond the image (a script's value past the slider, up to the largest int) weighs the known pixels
// alike: the middle of a symmetric hole takes the mean of its two sides, every pixel is a number.
TEST(CrossBilateralInpainter, ASupportFarBeyondTheImageTakesTheMeanOfTheKnownPixels)
{
    Box const bounds{0, 0, 21, 9};
    Image const values = ImageOf(bounds, 1, [](int x, int, int) { return x < 10 ? 1.0f : 3.0f; });
    Image const mask = ImageOf(bounds, 1, [](int x, int, int) { return x >= 8 && x <= 12 ? 1.0f : 0.0f; });
    Image const guide = ImageOf(bounds, 3, [](int x, int, int) { return x >= 8 && x <= 12 ? 10.0f : 0.0f; });
    // At a support of 100000 the spatial exponents are practically zero and every known pixel
    // weighs about 1: eight columns of 1 and eight of 3 give 2. At the largest int, a plain sum of
    // coordinate and support would overflow, so this value also exercises how the window is
    // bounded.
    for (int support : {100000, std::numeric_limits<int>::max()}) {
        Image const out = Inpaint(values, guide, mask, 0.1f, support);
        EXPECT_NEAR(Sample(out, 10, 4, 0), 2.0f, 1e-4f) << support;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 21; ++x)
                ASSERT_TRUE(std::isfinite(Sample(out, x, y, 0))) << support << " at " << x << ", " << y;
    }
}

// The kernel's weighted mean, computed directly for a few hole pixels.
TEST(CrossBilateralInpainter, IsTheWeightedMeanOfTheKnownPixels)
{
    Box const bounds{0, 0, 24, 18};
    int const support = 5;
    Zelkor::Vector3f const sigma(0.2f, 0.3f, 0.4f);
    Image const values = RandomImage(bounds, 2, 3);
    Image const guide = RandomImage(bounds, 3, 4);
    // The pattern mixes holes and known pixels in 3 x 2 blocks, so that the sampled hole pixels
    // have known neighbours on several sides. Three of the four sampled pixels lie near an image
    // edge, where the window is cut off.
    auto const hole = [](int x, int y) { return (x / 3 + y / 2) % 4 == 0; };
    Image const mask = ImageOf(bounds, 1, [&](int x, int y, int) { return hole(x, y) ? 0.7f : 0.0f; });
    CpuManager cpu;
    Image const out = MakeImage(bounds, 2);
    CrossBilateralInpainter(cpu.manager, sigma, support, kFlags).process(values, guide, mask, out);
    for (auto const& [x, y] : {std::pair{0, 0}, std::pair{12, 0}, std::pair{6, 4}, std::pair{23, 3}}) {
        ASSERT_TRUE(hole(x, y));
        double sum[2] = {0, 0}, total = 0;
        // The spatial sigma is half the support, here 2.5, so a known pixel at the end of the
        // window, 5 pixels straight out, has a spatial weight of exp(-25 / 12.5), about 0.135.
        double const half = support / 2.0;
        for (int qy = y - support; qy <= y + support; ++qy)
            for (int qx = x - support; qx <= x + support; ++qx) {
                // The bounds are tested first, so pixels outside the image are never sampled.
                // Other hole pixels are skipped too: a filled value depends on known pixels and
                // not on the order in which holes are filled.
                if (!bounds.contains(qx, qy) || hole(qx, qy))
                    continue;
                double e = ((qx - x) * (qx - x) + (qy - y) * (qy - y)) / (2 * half * half);
                for (int c = 0; c < 3; ++c) {
                    double const d = Sample(guide, qx, qy, c) - Sample(guide, x, y, c);
                    e += d * d / (2.0 * sigma[c] * sigma[c]);
                }
                double const w = std::exp(-e);
                // The same cut as the kernel's `minimumWeight`. It applies to the combined weight
                // of distance and colour, and the total must leave out what the sum leaves out, or
                // the mean would be biased.
                if (w < 1e-5)
                    continue;
                for (int c = 0; c < 2; ++c)
                    sum[c] += w * Sample(values, qx, qy, c);
                total += w;
            }
        // A total of zero would mean that the kernel took its spatial fallback, which this loop
        // does not compute.
        ASSERT_GT(total, 0.0);
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(Sample(out, x, y, c), sum[c] / total, 1e-4) << x << ", " << y;
    }
}

// Known pixels that hold NaN or an infinity do not contribute; a pixel out of every known pixel's reach keeps
// its value; no NaN is made.
TEST(CrossBilateralInpainter, SkipsSamplesThatAreNotNumbers)
{
    Box const bounds{0, 0, 30, 9};
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Column 3 is NaN and column 4 infinite, both known; holes begin at column 5. With a support
    // of 4, pixel 6 reaches back to column 2, so the finite known samples it can use come from
    // that single column.
    Image const values = ImageOf(bounds, 1, [&](int x, int, int) { return x == 3 ? nan : (x == 4 ? INFINITY : 2.0f); });
    Image const mask = ImageOf(bounds, 1, [](int x, int, int) { return x >= 5 ? 1.0f : 0.0f; });
    Image const guide = ImageOf(bounds, 3, [](int, int, int) { return 0.0f; });
    Image const out = Inpaint(values, guide, mask, 0.1f, 4);
    EXPECT_EQ(Sample(out, 6, 4, 0), 2.0f);
    // Column 29 is 25 columns from the nearest known pixel, past twice the support (8).
    EXPECT_EQ(Sample(out, 29, 4, 0), 2.0f) << "out of reach: keeps its own value";
    EXPECT_TRUE(std::isnan(Sample(out, 3, 4, 0))) << "a known pixel keeps its value";
}

// Fixtures for the inpainter's definition: holes against the image's edges, samples that are not numbers in the
// guide and the values, a window larger than the image, nothing known, pixels beyond the window's reach, a
// window of the pixel alone.
struct InpaintFixture {
    char const* name;
    Box bounds;
    int support;
    Zelkor::Vector3f sigma;
    // The three functions take image coordinates, unlike the predicates of `Distances`. They must
    // return the same result for the same arguments, because the images and the direct definition
    // each evaluate them separately.
    std::function<bool(int, int)> hole;
    std::function<float(int, int, int)> guide, values;
};

// Found by GoogleTest through the argument's namespace, so a failing case is reported by its name
// instead of as raw bytes.
void PrintTo(InpaintFixture const& f, std::ostream* os)
{
    *os << f.name;
}

// A repeatable sample in 0 to 1 computed from position, channel and seed alone, so `InpaintedAt`
// can ask for any pixel without an image. The casts to unsigned make negative coordinates and
// wrapping products well defined.
float RandomAt(int x, int y, int c, std::uint32_t seed)
{
    std::uint32_t h = seed * 0x9e3779b9u ^ static_cast<std::uint32_t>(x) * 0x85ebca6bu ^
                      static_cast<std::uint32_t>(y) * 0xc2b2ae35u ^ static_cast<std::uint32_t>(c) * 0x27d4eb2fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return static_cast<float>(h & 0xffffu) / 65535.0f;
}

// The lambdas capture `nan` by value because the fixtures outlive this function. In BeyondTheReach
// the known pixels are columns 0 to 3 and the support is 3: column 6 still sees column 3, columns
// 7 to 9 are within twice the support but have no known pixel in their window, and from column 10
// on the distance itself rules them out.
std::vector<InpaintFixture> InpaintFixtures()
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    auto const guide = [](int x, int y, int c) { return RandomAt(x, y, c, 1); };
    auto const values = [](int x, int y, int c) { return RandomAt(x, y, c, 2); };
    Zelkor::Vector3f const sigma(0.5f, 0.4f, 0.3f);
    return {
        {"HolesAtTheEdges", {3, -2, 40, 21}, 6, sigma,
         [](int x, int y) { return x < 6 || y >= 19 || (x >= 30 && y < 8); }, guide, values},
        {"NotNumbers", {0, 0, 31, 17}, 5, sigma, [](int x, int y) { return (x / 4 + y / 3) % 3 == 0; },
         [nan](int x, int y, int c) { return (x * 7 + y) % 11 == 0 ? nan : RandomAt(x, y, c, 1); },
         [nan](int x, int y, int c) { return (x + y * 5) % 13 == 0 ? (c == 0 ? nan : INFINITY) : RandomAt(x, y, c, 2); }},
        {"SupportBeyondTheImage", {-5, 4, 10, 15}, 40, sigma, [](int x, int y) { return x > 0 && y < 9; }, guide,
         values},
        {"NothingKnown", {0, 0, 12, 9}, 4, sigma, [](int, int) { return true; }, guide, values},
        {"BeyondTheReach", {0, 0, 45, 8}, 3, sigma, [](int x, int) { return x >= 4; }, guide, values},
        {"NoSupport", {0, 0, 9, 7}, 0, sigma, [](int x, int y) { return (x + y) % 3 == 0; }, guide, values},
    };
}

// What the inpainter computes, written out directly in double precision for pixel (x, y).
double InpaintedAt(InpaintFixture const& f, int channels, int x, int y, int c)
{
    auto const known = [&](int qx, int qy) { return !f.hole(qx, qy); };
    // One sample that is not finite excludes the pixel for every channel, so the channels of a
    // result share the same weights.
    auto const usable = [&](int qx, int qy) {
        bool ok = known(qx, qy);
        for (int k = 0; k < channels; ++k)
            ok = ok && std::isfinite(f.values(qx, qy, k));
        return ok;
    };
    // Starts at the largest int so that a fixture with nothing known counts as out of reach and
    // keeps its values.
    int distance = std::numeric_limits<int>::max();
    for (int qy = f.bounds.y; qy < f.bounds.t; ++qy)
        for (int qx = f.bounds.x; qx < f.bounds.r; ++qx)
            if (known(qx, qy))
                distance = std::min(distance, std::abs(qx - x) + std::abs(qy - y));
    // The distance is a Manhattan one, and the corner of the window is `support` columns plus
    // `support` rows away, so beyond twice the support no known pixel can be in the window. With a
    // support of 0 every hole pixel returns here, which keeps the zero `half` below from being
    // used as a divisor.
    if (known(x, y) || distance > 2 * f.support)
        return f.values(x, y, c);
    double const half = f.support / 2.0;
    double colourSum = 0, colourTotal = 0, spatialSum = 0, spatialTotal = 0;
    for (int qy = std::max(f.bounds.y, y - f.support); qy < std::min(f.bounds.t, y + f.support + 1); ++qy)
        for (int qx = std::max(f.bounds.x, x - f.support); qx < std::min(f.bounds.r, x + f.support + 1); ++qx) {
            if (!usable(qx, qy))
                continue;
            double const spatial = ((qx - x) * (qx - x) + (qy - y) * (qy - y)) / (2 * half * half);
            double range = 0;
            for (int k = 0; k < 3; ++k) {
                double const d = f.guide(qx, qy, k) - f.guide(x, y, k);
                range += d * d / (2.0 * f.sigma[k] * f.sigma[k]);
            }
            double const w = std::exp(-(spatial + range));
            // A NaN in the guide makes the weight NaN, and the comparison is then false. The pixel
            // is left out of the colour mean but still counts in the spatial one, so a hole pixel
            // whose own guide is NaN gets the spatial mean.
            if (w >= 1e-5) {
                colourSum += w * f.values(qx, qy, c);
                colourTotal += w;
            }
            // No minimum is applied here. At the window's corner the spatial exponent is 2s² / (s²
            // / 2) = 4 for a support of s, a weight of about 0.018, well above the cut.
            spatialSum += std::exp(-spatial) * f.values(qx, qy, c);
            spatialTotal += std::exp(-spatial);
        }
    if (colourTotal > 0)
        return colourSum / colourTotal;
    // A window without a usable pixel leaves both totals at zero, and the pixel keeps its own
    // value rather than becoming 0 / 0.
    return spatialTotal > 0 ? spatialSum / spatialTotal : f.values(x, y, c);
}

class InpainterDefinition : public testing::TestWithParam<InpaintFixture> {};

// Every pixel against the direct definition, on both kernel roads, which agree to the bit.
TEST_P(InpainterDefinition, EveryPixelIsTheDirectWeightedMean)
{
    InpaintFixture const& f = GetParam();
    int const channels = 2;
    Image const values = ImageOf(f.bounds, channels, f.values);
    Image const guide = ImageOf(f.bounds, 3, f.guide);
    Image const mask = ImageOf(f.bounds, 1, [&](int x, int y, int) { return f.hole(x, y) ? 0.8f : 1e-4f; });
    // Indexed by whether the path is the fast one: 0 holds the reference result and 1 the fast
    // one.
    Image outs[2];
    for (KernelPath const path : {KernelPath::Reference, KernelPath::Fast}) {
        ScopedKernelPath const use(path);
        CpuManager cpu;
        outs[path == KernelPath::Fast] = MakeImage(f.bounds, channels);
        CrossBilateralInpainter(cpu.manager, f.sigma, f.support, kFlags).process(values, guide, mask,
                                                                                 outs[path == KernelPath::Fast]);
    }
    // The two results must match without tolerance, so the loop below needs to check just the fast
    // one against the definition.
    EXPECT_EQ(Compare(outs[1], outs[0], 0.0f), "");
    for (int y = f.bounds.y; y < f.bounds.t; ++y)
        for (int x = f.bounds.x; x < f.bounds.r; ++x)
            for (int c = 0; c < channels; ++c) {
                double const expected = InpaintedAt(f, channels, x, y, c);
                float const actual = Sample(outs[1], x, y, c);
                // NaN equals nothing, and the difference of two equal infinities is NaN, so
                // neither can be judged by a tolerance. Known pixels of the NotNumbers fixture
                // bring both cases.
                if (std::isnan(expected))
                    ASSERT_TRUE(std::isnan(actual)) << x << ", " << y << ", " << c;
                else if (std::isinf(expected))
                    ASSERT_EQ(actual, expected) << x << ", " << y << ", " << c;
                else
                    ASSERT_NEAR(actual, expected, 2e-5 * std::max(1.0, std::abs(expected))) << x << ", " << y << ", " << c;
            }
}

// The fixture's name becomes part of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, InpainterDefinition, testing::ValuesIn(InpaintFixtures()),
                         [](testing::TestParamInfo<InpaintFixture> const& info) { return info.param.name; });

// A frame of several tiles with the holes of a colour match (a clustered disc and thin strips) at the colour
// matcher's settings: the fast road gives the reference road's bits.
TEST(CrossBilateralInpainter, TheFastRoadGivesTheReferenceBitsOnClusteredHoles)
{
    // The frame is 297 x 295, which makes two columns and two rows of 256-pixel tiles. The disc
    // covers rows 196 to 284 and so crosses the tile border at row 261.
    Box const bounds{-7, 5, 290, 300};
    Image const values = RandomImage(bounds, 3, 8);
    Image const guide = RandomImage(bounds, 3, 9);
    Image const mask = ImageOf(bounds, 1, [](int x, int y, int) {
        bool const disc = (x - 200) * (x - 200) + (y - 240) * (y - 240) < 45 * 45;
        // The remainder of a negative number is not positive in C++, so columns -7 to -1 are holes
        // as well and join columns 0 to 2 in one strip ten wide; the other strips are three wide.
        // The disc's centre is more than 40 steps from a known pixel, twice the support of 20, so
        // it covers pixels out of reach too.
        return disc || x % 40 < 3 ? 1.0f : 0.0f;
    });
    Zelkor::Vector3f const sigma(0.1f, 0.0667f, 0.0667f);
    Image outs[2];
    for (KernelPath const path : {KernelPath::Reference, KernelPath::Fast}) {
        ScopedKernelPath const use(path);
        CpuManager cpu;
        outs[path == KernelPath::Fast] = MakeImage(bounds, 3);
        CrossBilateralInpainter(cpu.manager, sigma, 20, kFlags).process(values, guide, mask,
                                                                        outs[path == KernelPath::Fast]);
    }
    EXPECT_EQ(Compare(outs[1], outs[0], 0.0f), "");
}

// The kernel runs per 256 x 256 tile of the output, columns outer; a 513-pixel width gives a third column one
// pixel wide, a 512-pixel width none.
TEST(CrossBilateralInpainter, LaunchesPerTile)
{
    for (auto const& [width, columns] : {std::pair{513, 3}, std::pair{512, 2}}) {
        Box const bounds{10, 20, 10 + width, 20 + 300};
        Image const values = RandomImage(bounds, 3, 1);
        // For the width of 513 the last tile column is column 522 alone, which holds no hole (522
        // % 50 = 22). The expected count includes it, so tiles without holes are launched too.
        Image const mask = ImageOf(bounds, 1, [](int x, int, int) { return x % 50 == 0 ? 1.0f : 0.0f; });
        Diagnostics::ScopedLaunchLog log;
        Inpaint(values, values, mask, 0.1f, 2);
        // The log also receives the launches of the distance transform, so the records are
        // filtered by kernel name before they are counted.
        std::vector<Diagnostics::LaunchRecord> const tiles = RecordsOf(log.records(), "krpCrossBilateralInpainter");
        ASSERT_EQ(static_cast<int>(tiles.size()), columns * 2) << width;
        EXPECT_EQ(tiles[0].region, (Box{10, 20, 266, 276}));
        // 300 rows split into 256 and 44. The second record is the lower-numbered column's
        // remaining rows, 276 to 320, not the next column.
        EXPECT_EQ(tiles[1].region, (Box{10, 276, 266, 320})) << "rows inner";
        // 513 - 512 = 1 for three columns and 512 - 256 = 256 for two.
        EXPECT_EQ(tiles.back().region.width(), width - 256 * (columns - 1));
        EXPECT_EQ(tiles[0].images.size(), 5u);
        EXPECT_NE(tiles[0].variantKey.find("_2_2_1_"), std::string::npos) << "flags 1";
        Float3 const sigma = ParamValue<Float3>(tiles[0], "krpCrossBilateralInpainter", "colourSigma");
        EXPECT_EQ(sigma, (Float3{0.1f, 0.1f, 0.1f}));
        EXPECT_EQ(ParamValue<std::int32_t>(tiles[0], "krpCrossBilateralInpainter", "supportSize"), 2);
        EXPECT_EQ(ParamValue<float>(tiles[0], "krpCrossBilateralInpainter", "minimumWeight"), 1e-5f);
    }
}

TEST(CrossBilateralInpainter, RefusesMismatchedArguments)
{
    CpuManager cpu;
    Box const bounds{0, 0, 10, 8};
    Image const values = RandomImage(bounds, 3, 1);
    Image const mask = MakeImage(bounds, 1);
    // Valid settings, so each throw from this object comes from the images passed to the call. The
    // two constructor checks further down cover the settings themselves.
    CrossBilateralInpainter const inpainter(cpu.manager, 0.1f, 5, kFlags);
    EXPECT_THROW(inpainter.process(values, values, MakeImage({0, 0, 9, 8}, 1), MakeImage(bounds, 3)),
                 Zelkor::Base::Assert) << "a mask window that does not fit";
    EXPECT_THROW(inpainter.process(values, RandomImage({0, 0, 10, 9}, 3, 2), mask, MakeImage(bounds, 3)),
                 Zelkor::Base::Assert) << "a guide of other bounds";
    EXPECT_THROW(inpainter.process(values, values, mask, MakeImage(bounds, 2)), Zelkor::Base::Assert);
    EXPECT_THROW(inpainter.process(values, values, mask, values), Zelkor::Base::Assert) << "in place";
    EXPECT_THROW(inpainter.manhattanDistanceTransform(mask, MakeImage({0, 0, 10, 9}, 1)), Zelkor::Base::Assert);
    EXPECT_THROW(CrossBilateralInpainter(cpu.manager, 0.0f, 5, kFlags), Zelkor::Base::Assert);
    // A support of 0 is accepted, as the NoSupport fixture shows; the limit is at negative values.
    EXPECT_THROW(CrossBilateralInpainter(cpu.manager, 0.1f, -1, kFlags), Zelkor::Base::Assert);
    // A refused call must not leave an image behind in the manager.
    EXPECT_EQ(cpu.manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

TEST(CrossBilateralInpainter, TheFloatFormUsesOneSigmaForAllChannels)
{
    CpuManager cpu;
    EXPECT_EQ(CrossBilateralInpainter(cpu.manager, 0.1f, 20, kFlags).getColourSigma(), Zelkor::Vector3f(0.1f, 0.1f, 0.1f));
    // Three different roles for the channels need the vector form. The comparison is exact, so the
    // sigmas have to be handed back as given, without rounding or rescaling.
    Zelkor::Vector3f const matcher(0.1f, 0.667f * 0.1f, 0.667f * 0.1f);
    EXPECT_EQ(CrossBilateralInpainter(cpu.manager, matcher, 20, kFlags).getColourSigma(), matcher);
}

// ---- Cross bilateral filter ----

TEST(CrossBilateralFilter, IsTheDirectWeightedMean)
{
    Box const bounds{2, 3, 21, 17};
    Image const a = RandomImage(bounds, 2, 5);
    Image const b = RandomImage(bounds, 3, 6);
    Image const out = MakeImage(bounds, 2);
    float const spatial = 2.0f, range = 0.2f;
    int const radius = 3;
    // This filter takes its spatial sigma and its radius separately, where the inpainter derives
    // the sigma from its support, and it has no mask: every pixel in the window contributes.
    CrossBilateralFilter(spatial, range, radius, kFlags).process(a, b, out);
    for (int y = bounds.y; y < bounds.t; y += 3)
        for (int x = bounds.x; x < bounds.r; x += 4) {
            double sum[2] = {0, 0}, total = 0;
            for (int qy = y - radius; qy <= y + radius; ++qy)
                for (int qx = x - radius; qx <= x + radius; ++qx) {
                    // Windows at the border are cut to the image, and dividing by the total of the
                    // remaining weights makes up for the missing pixels. The centre has a weight
                    // of 1, so the total can't be zero.
                    if (!bounds.contains(qx, qy))
                        continue;
                    double r2 = 0;
                    for (int c = 0; c < 3; ++c) {
                        double const d = Sample(b, qx, qy, c) - Sample(b, x, y, c);
                        r2 += d * d;
                    }
                    // One range sigma covers the summed squared difference of the three guide
                    // channels, and no small weight is dropped, both unlike the inpainter's mean.
                    double const w = std::exp(-((qx - x) * (qx - x) + (qy - y) * (qy - y)) / (2.0 * spatial * spatial) -
                                              r2 / (2.0 * range * range));
                    for (int c = 0; c < 2; ++c)
                        sum[c] += w * Sample(a, qx, qy, c);
                    total += w;
                }
            for (int c = 0; c < 2; ++c)
                EXPECT_NEAR(Sample(out, x, y, c), sum[c] / total, 1e-5) << x << ", " << y;
        }
}

TEST(CrossBilateralFilter, LaunchesOnTheGuidesBounds)
{
    Box const bounds{0, 0, 12, 10};
    Image const a = RandomImage(bounds, 1, 1);
    // The guide covers a smaller box than the values and the output, so the recorded region tells
    // which image sets the launch bounds.
    Image const b = RandomImage({2, 2, 8, 9}, 1, 2);
    // A known fill value makes writes outside the guide's box visible: pixel (0, 0) must still
    // hold -1 afterwards.
    Image const out = ImageOf(bounds, 1, [](int, int, int) { return -1.0f; });
    Diagnostics::ScopedLaunchLog log;
    CrossBilateralFilter(2.0f, 0.2f, 3, 7).process(a, b, out);
    std::vector<Diagnostics::LaunchRecord> const launches = RecordsOf(log.records(), "krpCrossBilateralFilter");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].region, (Box{2, 2, 8, 9}));
    EXPECT_EQ(ParamValue<float>(launches[0], "krpCrossBilateralFilter", "spatialSigma"), 2.0f);
    EXPECT_EQ(ParamValue<float>(launches[0], "krpCrossBilateralFilter", "rangeSigma"), 0.2f);
    EXPECT_EQ(ParamValue<std::int32_t>(launches[0], "krpCrossBilateralFilter", "radius"), 3);
    EXPECT_EQ(Sample(out, 0, 0, 0), -1.0f) << "outside the guide's bounds nothing is written";
    EXPECT_THROW(CrossBilateralFilter(0.0f, 0.2f, 3, 7), Zelkor::Base::Assert);
}

} // namespace
} // namespace KRP::Matching::Testing
