// The three-frame iteration in one pass over runs of rows against its dual steps and then its primal steps
// (SpatioTemporalDualUpdater, PrimalUpdater::processThreeFrames), bit for bit over several iterations: runs of both
// parities, the duals at their edges made by the iteration before, side frames not updated, masks, alignment, the
// per-pixel paths of interleaved storage (both sides), and NaN, infinite and out-of-range samples; and the temporal
// weights' row loops against their per-pixel loop.

#include "correspondence/krpDualUpdaters.h"
#include "correspondence/krpPrimalUpdater.h"
#include "correspondence/krpPriorWeights.h"
#include "correspondence/krpSolverSupportFilters.h"
#include "correspondence/krpSpatioTemporalIteration.h"

#include "krpSolverTestImages.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace KRP::NLTDE {
namespace {

using namespace Testing;

struct IterationCase {
    char const* name;
    int w, h, spacing;
    bool masked, aligned;
    std::array<bool, 3> update;
    bool interleaved; // every image in interleaved storage (the per-pixel paths of both)
};

// A value in [-scale, scale) hashed from the seed and the sample's place; one sample in twenty a special value.
float Value(unsigned seed, int i, int j, int c, float scale)
{
    std::uint64_t z = (std::uint64_t{seed} << 48) ^ (static_cast<std::uint64_t>(static_cast<unsigned>(i)) << 24) ^
                      (static_cast<std::uint64_t>(static_cast<unsigned>(j)) << 4) ^ static_cast<unsigned>(c);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    float const special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e-30f};
    if ((z & 0xff) < 13) {
        return special[(z >> 8) % 6];
    }
    return scale * (static_cast<float>(z >> 40) * 0x1p-23f - 1.0f);
}

Image Make(Box const& bounds, int channels, unsigned seed, float scale, bool interleaved, bool special = true)
{
    KRP::Image::LayoutSpec spec;
    spec.order = interleaved ? KRP::Image::kInterleaved : KRP::Image::kPlanar;
    Image image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, CpuDevice(), spec);
    KRP::Kernel::ImageView const view = image.hostView();
    for (int j = 0; j < bounds.height(); ++j)
        for (int i = 0; i < bounds.width(); ++i)
            for (int c = 0; c < channels; ++c) {
                float const v = Value(seed, i, j, c, scale);
                // Weights are finite and not negative, as the weight kernels make them.
                *view.at<float>(bounds.x + i, bounds.y + j, c) =
                    special ? v : (std::isfinite(v) ? std::fabs(v) : 0.0f);
            }
    return image;
}

void ExpectSameBits(Image const& a, Image const& b, std::string const& what)
{
    Box const box = a.bounds();
    for (int j = 0; j < box.height(); ++j)
        for (int i = 0; i < box.width(); ++i)
            for (int c = 0; c < a.channels(); ++c) {
                float const x = At(a, i, j, c), y = At(b, i, j, c);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y))
                    << what << " at " << i << ", " << j << ", channel " << c << ": " << x << " against " << y;
            }
}

class SpatioTemporalIterationTest : public testing::TestWithParam<IterationCase> {};

TEST_P(SpatioTemporalIterationTest, GivesTheDualThenThePrimalSteps)
{
    constexpr int kIterations = 5;
    IterationCase const& k = GetParam();
    NLTDE_Energy e;
    e.NLNeighbourhoodSize = 10;
    e.TNeighbourhoodSize = 2;
    e.TNeighbourhoodSpacing = k.spacing;
    e.coherenceGain = 0.5f;
    e.NCCReweightingFactor = 0.3f;
    e.updateFrame = k.update;
    int const f = 2 * e.TNeighbourhoodSize - 1, m = (e.TNeighbourhoodSize - 1) * k.spacing;
    Box const level{0, 0, k.w, k.h}, links{0, 0, e.NLNeighbourhoodSize * k.w, k.h};
    Box const temporalLinks{0, 0, f * (k.w - 2 * m), f * (k.h - 2 * m)};
    std::array<float, 6> const blocks[3] = {{0.0f, 1.0f, 0.3f, 0.0f, 0.0f, 1.0f},
                                            {0.0f, 1.0f, -0.2f, 0.0f, 0.0f, 1.0f},
                                            {0.01f, 1.0f, 0.1f, 0.0f, 0.0f, 1.0f}};
    std::vector<float const*> alignment;
    if (k.aligned) {
        alignment = {blocks[0].data(), blocks[1].data(), blocks[2].data()};
    }
    // Run 0: the separate steps; run 1: the fused iteration.
    std::array<ImageTuple, 2> fields, others, duals, weights, fixed, coefficients, occlusions, masks;
    for (int run = 0; run < 2; ++run) {
        bool const interleaved = k.interleaved;
        for (unsigned slot = 0; slot < 3; ++slot) {
            unsigned const s = 100u + 20u * slot;
            fields[run].add(Make(level, 2, s, 3.0f, interleaved));
            others[run].add(Make(level, 2, s + 1, 3.0f, interleaved));
            fixed[run].add(Make(level, 2, s + 2, 3.0f, interleaved));
            coefficients[run].add(Make(level, 4, s + 3, 2.0f, interleaved));
            occlusions[run].add(Make(level, 1, s + 4, 1.5f, interleaved));
            if (k.masked) {
                masks[run].add(Make(level, 1, s + 5, 1.5f, interleaved));
            }
        }
        for (unsigned d = 0; d < 5; ++d) {
            Box const& box = d < 3 ? links : temporalLinks;
            duals[run].add(Make(box, 2, 200u + 2u * d, 1.0f, interleaved));
            weights[run].add(Make(box, 1, 201u + 2u * d, 1.0f, interleaved, false));
        }
    }
    PrimalUpdater separate(19), sequence(19);
    SpatioTemporalIteration fused(19);
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        if (iteration == 0) {
            SetToZero(duals[0]);
        }
        SpatioTemporalDualUpdater(19).process(fields[0], duals[0], weights[0], e);
        separate.processThreeFrames(fields[0], duals[0], weights[0], fixed[0], coefficients[0], others[0],
                                    occlusions[0], masks[0], alignment, e);
        sequence.updateLambdas();
        fused.process(fields[1], duals[1], weights[1], fixed[1], coefficients[1], others[1], occlusions[1], masks[1],
                      alignment, e, sequence.getAccelerationFactor(), iteration == 0, iteration + 1 < kIterations);
        for (int slot = 0; slot < 3; ++slot) {
            ExpectSameBits(fields[0].at(slot), fields[1].at(slot), "field " + std::to_string(slot));
        }
    }
    // After the last iteration (which makes no duals for a next one) every dual is the separate steps'.
    for (int d = 0; d < 5; ++d) {
        bool const unread = d < 3 && !k.update[static_cast<std::size_t>(d)];
        if (!unread) {
            ExpectSameBits(duals[0].at(d), duals[1].at(d), (d < 3 ? "spatial dual " : "temporal dual ") + std::to_string(d));
        }
    }
}

// Sizes with several runs of rows (at least 4096 pixels, runs at least 4 max(2, m) rows high) and without.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpatioTemporalIterationTest,
    testing::Values(IterationCase{"TwoRunsReachEight", 80, 64, 8, false, false, {true, true, true}, false},
                    IterationCase{"ManyRunsReachTwo", 96, 80, 2, false, false, {true, true, true}, false},
                    IterationCase{"ReachThreeMasked", 72, 100, 3, true, false, {true, true, true}, false},
                    IterationCase{"SidesNotUpdated", 80, 72, 4, false, false, {false, true, false}, false},
                    IterationCase{"OneSideAligned", 80, 72, 1, true, true, {true, true, false}, false},
                    IterationCase{"CentralDualsNotUpdated", 80, 72, 2, false, false, {true, false, true}, false},
                    IterationCase{"InterleavedMasked", 90, 70, 2, true, false, {true, true, true}, true},
                    IterationCase{"OneRun", 40, 30, 1, false, false, {true, true, true}, false}),
    [](testing::TestParamInfo<IterationCase> const& info) { return std::string(info.param.name); });

TEST(SpatioTemporalIterationRuns, HighEnoughForTheLinksReach)
{
    for (int margin : {0, 1, 2, 4, 8}) {
        for (int h : {36, 72, 144, 288, 576, 1000}) {
            int const runs = SpatioTemporalIteration::RunsFor(1024, h, margin);
            int const reach = std::max(2, margin);
            EXPECT_GE(runs, 1);
            EXPECT_LE(runs, 63);
            if (runs > 1) {
                EXPECT_GE(h / runs, 4 * reach) << "height " << h << ", margin " << margin;
            }
        }
    }
    EXPECT_EQ(SpatioTemporalIteration::RunsFor(64, 36, 1), 1) << "small fields in one run";
}

// The temporal weights by row loops (contiguous rows, the exponentials vectorised) against the per-pixel loop
// (interleaved storage), bit for bit: guides and masks with NaN, infinite and out-of-range samples, a zero gamma
// (every exponent NaN or -infinity), a negative consistency (weights of -0 and below held at 0).
TEST(TemporalWeights, RowLoopsGiveThePerPixelWeights)
{
    struct Case {
        int spacing;
        float gamma, consistency;
        bool masked;
    };
    for (Case const& c : {Case{1, 0.1f, 0.5f, false}, Case{3, 0.1f, 0.5f, true}, Case{2, 0.0f, 0.5f, true},
                          Case{2, 0.05f, -0.5f, false}, Case{4, 1e-3f, 2.0f, true}}) {
        SCOPED_TRACE("spacing " + std::to_string(c.spacing) + ", gamma " + std::to_string(c.gamma));
        NLTDE_Energy e;
        e.TNeighbourhoodSize = 2;
        e.TNeighbourhoodSpacing = c.spacing;
        e.TGamma = c.gamma;
        e.temporalConsistency = c.consistency;
        int const w = 45, h = 31, f = 3, m = c.spacing;
        Box const level{0, 0, w, h}, temporalLinks{0, 0, f * (w - 2 * m), f * (h - 2 * m)};
        std::array<ImageTuple, 2> guides, masks, weights;
        for (int run = 0; run < 2; ++run) {
            bool const interleaved = run == 1;
            for (unsigned slot = 0; slot < 3; ++slot) {
                guides[run].add(Make(level, 4, 500u + slot, 1.0f, interleaved));
                masks[run].add(Make(level, 1, 510u + slot, 1.5f, interleaved));
            }
            for (unsigned d = 0; d < 5; ++d) {
                weights[run].add(Make(d < 3 ? Box{0, 0, w, h} : temporalLinks, 1, 520u + d, 1.0f, interleaved));
            }
            TemporalPriorWeightsCalculator(19).process(guides[run], c.masked ? masks[run] : ImageTuple(), weights[run],
                                                       e);
        }
        for (int d = 3; d < 5; ++d) {
            ExpectSameBits(weights[0].at(d), weights[1].at(d), "temporal weights " + std::to_string(d));
        }
    }
}

} // namespace
} // namespace KRP::NLTDE
