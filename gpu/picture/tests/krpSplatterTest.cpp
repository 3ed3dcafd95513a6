// The splatter: coverage of a full splat, carried values and their scaling, precedence of the priority
// splat, exact fixed-point sums, masked and invalid samples, negative values, uncovered pixels, hole repair,
// released accumulators, refused arguments and simulated GPUs.

#include "picture/krpSplatter.h"

#include "krpPictureTestImages.h"

#include "KRP/Compute/Context.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace {

using namespace KRP::PictureBuilder::Testing;
using KRP::PictureBuilder::Splatter;
using KRP::Utils::BufferManagement::BufferManager;

// Lies well away from the values splatted here, which are limited to 2048, so an uncovered pixel
// cannot be mistaken for a mean.
constexpr float kEmpty = 10000.0f;

// A field with the same vector (u, v) at each pixel.
Image Field(Box const& box, float u, float v)
{
    return MakeImage(box, 2, [u, v](int, int, int c) { return c == 0 ? u : v; });
}

struct SplatResult {
    Image weights;
    Image values;
};

// Runs one simple splat with a Splatter of its own and returns both outputs. They start at -1,
// which no sum of weights can be, so a pixel left unwritten shows up.
SplatResult Simple(BufferManager& manager, Image const& vectors, Image const& values, Image const& mask, float t,
                   bool secondPassFlag, float sigma = 1.0f)
{
    SplatResult r{MakeConstant(vectors.bounds(), 1, -1.0f), MakeConstant(vectors.bounds(), values.channels(), -1.0f)};
    Splatter(manager, kFlags, sigma).process(vectors, values, mask, r.weights, r.values, t, false, secondPassFlag,
                                             kEmpty);
    return r;
}

// With sigma 1 a sample weighs exp(-r^2) over two pixels to each side. Along one axis this sums to
// 1 + 2 x (0.3679 + 0.0183) = 1.7724, and its square is 3.1414, close to pi.
TEST(Splatter, FullCoverageReachesPiAndCarriesTheValues)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const box{0, 0, 20, 12};
    Image const ones = MakeConstant(box, 1, 1.0f);
    SplatResult const r = Simple(manager, Field(box, 0.0f, 0.0f), MakeConstant(box, 3, 0.75f), ones, 1.0f, false);
    // The margin of 3 exceeds the footprint's reach of 2, so these pixels receive a full set of
    // samples.
    for (int y = 3; y < box.t - 3; ++y)
        for (int x = 3; x < box.r - 3; ++x) {
            ASSERT_NEAR(At(r.weights, x, y), std::numbers::pi_v<float>, 0.01f) << x << ", " << y;
            ASSERT_NEAR(At(r.values, x, y, 2), 0.0f, 1e-4f); // 1 - t = 0
        }
    // The corner has neighbours on one side of each axis: 1.386 squared is 1.92, about 0.61 of pi.
    EXPECT_GT(At(r.weights, 0, 0) / std::numbers::pi_v<float>, 0.3f);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

struct ScaleCase {
    char const* name;
    // Chooses between processPriority and process; the priority form has no weight output.
    bool priority;
    bool secondPassFlag;
    float scale; // of the splatted vectors, for t = 0.25
};

class SplatScaling : public testing::TestWithParam<ScaleCase> {};

// A field splatted with itself: the mean vector times the scale of the splat kind and flag.
TEST_P(SplatScaling, VectorsSplattedWithThemselves)
{
    ScaleCase const& s = GetParam();
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const box{0, 0, 24, 10};
    // At t = 0.25 the vector (8, -8) moves a sample by (2, -2). The opposite signs would reveal
    // swapped channels.
    Image const field = Field(box, 8.0f, -8.0f);
    Image const ones = MakeConstant(box, 1, 1.0f);
    Image const out = MakeConstant(box, 2, -1.0f);
    Image const weights = MakeConstant(box, 1, -1.0f);
    Splatter splatter(manager, kFlags, 0.5f);
    if (s.priority) {
        splatter.processPriority(field, field, ones, out, 0.25f, false, s.secondPassFlag, kEmpty);
    } else {
        splatter.process(field, field, ones, weights, out, 0.25f, false, s.secondPassFlag, kEmpty);
    }
    // Samples move by (2, -2): the pixels they reach hold the scaled vector, the others the empty value.
    EXPECT_NEAR(At(out, 10, 5, 0), 8.0f * s.scale, 1e-3f);
    EXPECT_NEAR(At(out, 10, 5, 1), -8.0f * s.scale, 1e-3f);
    // Samples land on columns from 2 and rows up to 7, and with sigma 0.5 they reach one pixel
    // further. Column 0 and row 9 therefore receive nothing.
    EXPECT_EQ(At(out, 0, 5, 0), kEmpty);
    EXPECT_EQ(At(out, 10, box.t - 1, 1), kEmpty);
}

// The scales follow from t = 0.25: 1 - t = 0.75 for the simple splat, -t = -0.25 with the flag
// set, and 1 for the priority splat without it. The first component thus becomes 6, -2 or 8.
INSTANTIATE_TEST_SUITE_P(Splatter, SplatScaling,
                         testing::Values(ScaleCase{"SimpleOnToTheMatch", false, false, 0.75f},
                                         ScaleCase{"SimpleBackToTheOrigin", false, true, -0.25f},
                                         ScaleCase{"PriorityUnscaled", true, false, 1.0f},
                                         ScaleCase{"PriorityBackToTheOrigin", true, true, -0.25f}),
                         [](auto const& info) { return std::string(info.param.name); });

// The fixed-point sums of a splat, worked out pixel by pixel: per sample and footprint pixel, the weight
// round(w x 65536) and per channel round(value x that weight), summed modulo 2^32 (the accumulators' rule).
struct ReferenceSums {
    std::vector<std::uint32_t> weights;
    // The channels of a pixel lie side by side, at i x channels + c. Negative amounts are held in
    // two's complement and are read back as signed.
    std::vector<std::uint32_t> values;
};

// Adds up the deposits of a splat without a mask, in plain loops, so the kernel can be held to
// exact bits. sigma must be above 0, as its square is divided by.
ReferenceSums SumSplat(Box const& box, Fill const& vector, Fill const& value, int channels, float t, float sigma)
{
    int const width = box.r - box.x;
    auto const pixels = static_cast<std::size_t>(width * (box.t - box.y));
    ReferenceSums sums{std::vector<std::uint32_t>(pixels), std::vector<std::uint32_t>(pixels * channels)};
    // The footprint reaches two sigmas, at most 8 pixels: radius 1 for sigma 0.5, 2 for 1 and 6
    // for 3.
    int const radius = std::min(8, static_cast<int>(std::ceil(2.0f * sigma)));
    float const inverse = 1.0f / (sigma * sigma);
    for (int y = box.y; y < box.t; ++y)
        for (int x = box.x; x < box.r; ++x) {
            float const qx = static_cast<float>(x) + t * vector(x, y, 0);
            float const qy = static_cast<float>(y) + t * vector(x, y, 1);
            // The footprint is centred on the nearest pixel, with halves going up: 2.5 gives 3 and
            // -2.5 gives -2.
            int const cx = static_cast<int>(std::floor(qx + 0.5f));
            int const cy = static_cast<int>(std::floor(qy + 0.5f));
            for (int oy = cy - radius; oy <= cy + radius; ++oy)
                for (int ox = cx - radius; ox <= cx + radius; ++ox) {
                    float const dx = static_cast<float>(ox) - qx;
                    float const dy = static_cast<float>(oy) - qy;
                    // Computed in float and in this order because the results are compared bit for
                    // bit; regrouping the terms could change the last bit.
                    float const w = std::exp(-(dx * dx + dy * dy) * inverse);
                    auto const wq = static_cast<std::uint32_t>(std::llround(w * 65536.0));
                    // Pixels are dropped one by one, not the whole sample: one that lands outside
                    // the box still adds to the pixels inside that its footprint reaches. A weight
                    // below 2^-17 rounds to 0 and adds nothing.
                    if (wq == 0 || !box.contains(ox, oy)) {
                        continue;
                    }
                    auto const i = static_cast<std::size_t>((oy - box.y) * width + (ox - box.x));
                    sums.weights[i] += wq;
                    for (int c = 0; c < channels; ++c) {
                        // The product is formed in double, where a float times a whole number up
                        // to 65536 is exact, so the rounding happens once. It must fit 32 signed
                        // bits, which the values here, up to 100 in magnitude, do.
                        auto const vq = static_cast<std::int32_t>(std::llround(value(x, y, c) * double(wq)));
                        sums.values[i * channels + c] += static_cast<std::uint32_t>(vq);
                    }
                }
        }
    return sums;
}

class SplatSums : public testing::TestWithParam<float> {};

// A field that folds samples onto each other and spreads them apart, over more columns and rows than any band or
// grouping of deposits: every output bit is the one the fixed-point sums give.
TEST_P(SplatSums, EveryPixelHoldsTheExactFixedPointMean)
{
    float const sigma = GetParam();
    // 0.625 and 1 - t = 0.375 are exact in binary, so the scale itself brings in no rounding
    // error.
    float const t = 0.625f;
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const box{0, 0, 70, 41};
    // The term in 35 - x draws samples towards column 35, while the sine makes neighbouring
    // columns overtake each other in some places and part in others.
    Fill const vector = [](int x, int y, int c) {
        return c == 0 ? 6.0f * std::sin(0.3f * static_cast<float>(x)) + 0.4f * static_cast<float>(35 - x)
                      : 4.0f * std::cos(0.5f * static_cast<float>(y) + 0.1f * static_cast<float>(x));
    };
    // Channel 0 takes both signs and channel 1 runs from 0 down to -25.53, so the signed sums are
    // exercised as well.
    Fill const value = [](int x, int y, int c) {
        return c == 0 ? 100.0f * std::sin(0.1f * static_cast<float>(x * y)) : -0.37f * static_cast<float>(x);
    };
    SplatResult const r = Simple(manager, MakeImage(box, 2, vector), MakeImage(box, 2, value),
                                 MakeConstant(box, 1, 1.0f), t, false, sigma);
    ReferenceSums const sums = SumSplat(box, vector, value, 2, t, sigma);
    int reached = 0;
    for (int y = box.y; y < box.t; ++y)
        for (int x = box.x; x < box.r; ++x) {
            auto const i = static_cast<std::size_t>(y * box.r + x);
            std::uint32_t const w = sums.weights[i];
            reached += w != 0 ? 1 : 0;
            ASSERT_EQ(At(r.weights, x, y), w != 0 ? static_cast<float>(w / 65536.0) : 0.0f) << x << ", " << y;
            for (int c = 0; c < 2; ++c) {
                // Reading the wrapped sum as signed restores a negative total: 4294967295 becomes
                // -1.
                auto const sum = static_cast<std::int32_t>(sums.values[i * 2 + c]);
                // The mean is rounded to float before 1 - t multiplies it, and the exact
                // comparison depends on that order. The factor 65536 stands above and below the
                // line and leaves the quotient unchanged.
                float const mean = static_cast<float>(sum * 65536.0 / (65536.0 * static_cast<double>(w)));
                ASSERT_EQ(At(r.values, x, y, c), w != 0 ? (1.0f - t) * mean : kEmpty) << x << ", " << y << ", " << c;
            }
        }
    // Guards against a field that throws its samples out of the image: more than 1435 of the 2870
    // pixels must have been reached.
    EXPECT_GT(reached, box.r * box.t / 2);
}

// Sigma is multiplied by 10 because a test name may not contain a dot: Sigma5, Sigma10 and
// Sigma30.
INSTANTIATE_TEST_SUITE_P(Splatter, SplatSums, testing::Values(0.5f, 1.0f, 3.0f),
                         [](auto const& info) { return "Sigma" + std::to_string(static_cast<int>(10 * info.param)); });

// A fast block moving over a still background: where both land, the priority splat keeps the block's value
// and the simple splat mixes them.
TEST(Splatter, PriorityKeepsTheFasterSamples)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const box{0, 0, 30, 12};
    auto const inBlock = [](int x, int y) { return x >= 8 && x < 16 && y >= 3 && y < 9; };
    // At t = 1 the block moves from columns 8 to 15 onto 14 to 21. The background of columns 16 to
    // 21 stays in place, so both land there.
    Image const field = MakeImage(box, 2, [&](int x, int y, int c) { return c == 0 && inBlock(x, y) ? 6.0f : 0.0f; });
    Image const values = MakeImage(box, 1, [&](int x, int y, int) { return inBlock(x, y) ? 1.0f : -1.0f; });
    Image const ones = MakeConstant(box, 1, 1.0f);
    Image const priority = MakeConstant(box, 1, 0.0f);
    // With the second flag false the priority splat does not scale its values, so the block's 1
    // can be read directly even at t = 1.
    Splatter(manager, kFlags, 0.5f).processPriority(field, values, ones, priority, 1.0f, false, false, kEmpty);
    SplatResult const simple = Simple(manager, field, values, ones, 1.0f, false, 0.5f);
    for (int x = 14; x < 22; ++x) {
        EXPECT_NEAR(At(priority, x, 6), 1.0f, 1e-3f) << x; // the block landed here, over the background
    }
    // Column 25 lies beyond the block's landing and its one-pixel reach, so the background's -1
    // remains.
    EXPECT_NEAR(At(priority, 25, 6), -1.0f, 1e-3f);
    // Two layers overlap here, each adding a little over 1 at sigma 0.5, so the weight is about
    // 2.1.
    EXPECT_LT(At(simple.weights, 16, 6), 10.0f);
    EXPECT_EQ(At(simple.values, 18, 6), 0.0f); // 1 - t = 0 for t = 1
}

TEST(Splatter, NegativeValuesAverageAndMaskedOrInvalidSamplesAddNothing)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const box{0, 0, 16, 8};
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The fill ignores its channel argument, so both components are NaN in column 3.
    Image const field = MakeImage(box, 2, [=](int x, int, int) { return x == 3 ? nan : 0.0f; });
    Image const values = MakeImage(box, 1, [](int x, int, int) { return x < 8 ? -3.5f : 1e30f; });
    Image const mask = MakeImage(box, 1, [](int x, int, int) { return x == 6 ? 0.0f : 1.0f; });
    // At t = 0 samples stay where they are and the scale 1 - t is 1, so with nearest-pixel
    // deposits each output pixel shows what became of its own sample.
    SplatResult const r = Simple(manager, field, values, mask, 0.0f, false, 0.0f); // sigma 0: nearest pixel
    EXPECT_NEAR(At(r.values, 1, 4), -3.5f, 1e-3f);
    EXPECT_FLOAT_EQ(At(r.weights, 1, 4), 1.0f);
    EXPECT_EQ(At(r.weights, 3, 4), 0.0f); // NaN vector
    EXPECT_EQ(At(r.values, 3, 4), kEmpty);
    EXPECT_EQ(At(r.weights, 6, 4), 0.0f); // masked
    // The input here is 1e30, which the splat cuts to 2048 before summing.
    EXPECT_NEAR(At(r.values, 12, 4), 2048.0f, 1e-1f); // values are limited
}

TEST(Splatter, FixHolesFillsTheEmptyPixelsAndKeepsTheOthers)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const box{0, 0, 18, 10};
    auto const hole = [](int x, int y) { return x >= 6 && x < 10 && y >= 3 && y < 6; };
    // The hole is 4 x 3 pixels and empty in both channels. The field around it is constant, so
    // averaging neighbours must give back (2, -1), whatever their weights.
    Image const field = MakeImage(box, 2, [&](int x, int y, int c) { return hole(x, y) ? kEmpty : c == 0 ? 2.0f : -1.0f; });
    // Works in place: the same image is the input and the result.
    Splatter(manager, kFlags, 1.0f).fixHoles(field);
    for (int y = 0; y < box.t; ++y)
        for (int x = 0; x < box.r; ++x) {
            ASSERT_NEAR(At(field, x, y, 0), 2.0f, 1e-4f) << x << ", " << y;
            ASSERT_NEAR(At(field, x, y, 1), -1.0f, 1e-4f) << x << ", " << y;
        }
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

// One way of running the slit splat, with the columns and the weight expected from it.
struct SlitCase {
    char const* name;
    // Chooses processSlitGeneric, which takes the two ends of the slit as images, instead of
    // processSlit, which takes them as numbers.
    bool generic;
    bool softMask;  // flagA
    bool normalise; // flagB
    int first, last; // the columns of row 3 the slit covers
    float weight;    // each pixel's weight
};

class SlitSplat : public testing::TestWithParam<SlitCase> {};

// One sample, at (5, 3) with mask 0.5 and vector (4, 0), spread along its vector.
TEST_P(SlitSplat, SpreadsTheSampleAlongItsVector)
{
    SlitCase const& g = GetParam();
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const box{0, 0, 16, 6};
    Image const field = Field(box, 4.0f, 0.0f);
    Image const values = MakeConstant(box, 2, -2.5f);
    // The mask is 0 except at one pixel, so no other sample overlaps the slit. Its 0.5 tells a
    // mask used as a weight from one used as a switch.
    Image const mask = MakeImage(box, 1, [](int x, int y, int) { return x == 5 && y == 3 ? 0.5f : 0.0f; });
    // Both outputs start at 7, so a pixel outside the slit passes only if it is really set to 0 or
    // to the empty value.
    Image const weights = MakeConstant(box, 1, 7.0f);
    Image const out = MakeConstant(box, 2, 7.0f);
    Splatter const splatter(manager, kFlags, 1.0f);
    if (g.generic) {
        // From 1 x 0.25 to 1 x 0.75 of the vector: columns 6 to 8.
        splatter.processSlitGeneric(field, values, mask, MakeConstant(box, 1, 0.25f), MakeConstant(box, 1, 0.75f),
                                    weights, out, g.softMask, g.normalise, 1.0f, 1.0f, kEmpty);
    } else {
        // The slit runs from 0 to 1 times the vector (4, 0), that is, over columns 5 to 9.
        splatter.processSlit(field, values, mask, weights, out, g.softMask, g.normalise, 0.0f, 1.0f, kEmpty);
    }
    for (int y = 0; y < box.t; ++y)
        for (int x = 0; x < box.r; ++x) {
            bool const covered = y == 3 && x >= g.first && x <= g.last;
            ASSERT_NEAR(At(weights, x, y), covered ? g.weight : 0.0f, 1e-4f) << x << ", " << y;
            // The value is a weighted mean, so a lone sample gives -2.5 whatever its weight. Rows
            // next to row 3 stay empty: sigma 1 does not widen the slit.
            ASSERT_NEAR(At(out, x, y, 1), covered ? -2.5f : kEmpty, 1e-3f) << x << ", " << y;
        }
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

// Without the soft mask the 0.5 counts as a full sample of weight 1. Normalising divides by the
// number of columns: 1 / 5 = 0.2 over columns 5 to 9, and 0.5 / 3 over columns 6 to 8 with the
// soft mask on.
INSTANTIATE_TEST_SUITE_P(Splatter, SlitSplat,
                         testing::Values(SlitCase{"Coverage", false, false, false, 5, 9, 1.0f},
                                         SlitCase{"SoftMask", false, true, false, 5, 9, 0.5f},
                                         SlitCase{"Normalised", false, false, true, 5, 9, 0.2f},
                                         SlitCase{"GenericFractions", true, true, true, 6, 8, 0.5f / 3.0f}),
                         [](auto const& info) { return std::string(info.param.name); });

// The refused arguments are, in order, a vector image of one channel, values of five channels, an
// output whose channels differ from the values', and values smaller than the field.
TEST(Splatter, RefusesBadArguments)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const box{0, 0, 6, 6};
    Image const field = Field(box, 0, 0);
    Image const ones = MakeConstant(box, 1, 1.0f);
    Image const out = MakeConstant(box, 1, 0.0f);
    Splatter const splatter(manager, kFlags, 1.0f);
    EXPECT_THROW(splatter.process(ones, ones, ones, out, out, 1, false, false, 0), Zelkor::Base::Assert);
    EXPECT_THROW(splatter.process(field, MakeConstant(box, 5, 1.0f), ones, out, MakeConstant(box, 5, 0.0f), 1, false,
                                  false, 0),
                 Zelkor::Base::Assert);
    EXPECT_THROW(splatter.process(field, ones, ones, out, MakeConstant(box, 2, 0.0f), 1, false, false, 0),
                 Zelkor::Base::Assert);
    EXPECT_THROW(splatter.processPriority(field, MakeConstant({0, 0, 3, 3}, 1, 1.0f), ones, out, 1, false, false, 0),
                 Zelkor::Base::Assert);
}

// Integer accumulation makes the result independent of the order of the atomic additions: a simulated GPU
// gives the CPU's pixels exactly.
TEST(Splatter, SimulatedGPUGivesTheCPUPixels)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("cuda");
    // Looked up after the simulation has started, which must outlive the device reference.
    KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0)->device();
    Box const box{0, 0, 40, 30};
    auto const swirl = [](int x, int y, int c) {
        return c == 0 ? 3.0f * std::sin(0.2f * static_cast<float>(y)) : 2.0f * std::cos(0.3f * static_cast<float>(x));
    };
    // Creates its images on the device under test and returns the samples from the CPU, so both
    // runs yield plain vectors that can be compared.
    auto const run = [&](KRP::Compute::Device& device) {
        BufferManager manager(device, CpuDevice());
        Image const field = MakeImage(box, 2, swirl, device);
        Image const weights = MakeConstant(box, 1, 0.0f, device);
        Image const values = MakeConstant(box, 2, 0.0f, device);
        Splatter(manager, kFlags, 1.0f).process(field, field, MakeConstant(box, 1, 1.0f, device), weights, values,
                                                0.5f, false, false, kEmpty);
        // The repair runs on the splat's own output, so its result is part of the exact comparison
        // too.
        Splatter(manager, kFlags, 1.0f).fixHoles(values);
        return std::make_pair(Samples(weights), Samples(values));
    };
    EXPECT_EQ(run(gpu), run(CpuDevice()));
}

} // namespace
