// The solver's unit facts: default tables, the acceleration sequence, alignment blocks, pyramid level sizes,
// buffer sizes and windows, and the refused pyramid window.

#include "correspondence/krpAlignmentConstraints.h"
#include "correspondence/krpBlockMatchingInitialiser.h"
#include "correspondence/krpImageRescaling.h"
#include "correspondence/krpJNLBufferHandler.h"
#include "correspondence/krpNLTDEParameters.h"
#include "correspondence/krpNLTDEPyramids.h"
#include "correspondence/krpPrimalUpdater.h"
#include "correspondence/krpSolverOcclusions.h"
#include "correspondence/krpSolverSupportFilters.h"
#include "correspondence/krpStereoOcclusionFill.h"

#include "krpSolverTestImages.h"

#include "core/zkException.h"
#include "imageops/krpMergeAndCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <string>
#include <vector>

namespace KRP::NLTDE {
namespace {

using namespace Testing;

TEST(Defaults, ProcessLeavesFiveFreshEntriesWithTheTables)
{
    std::vector<NLTDE_Energy> energies(7);
    std::vector<NLTDE_SolverSetUp> setUps(2);
    energies[0].NLNeighbourhoodSize = 99;
    NLTDE_DefaultsSetter::process(energies, setUps);
    ASSERT_EQ(energies.size(), 5u);
    ASSERT_EQ(setUps.size(), 5u);
    int const sizes[5] = {10, 10, 4, 4, 4}, warps[5] = {2, 3, 3, 3, 3}, spacing[5] = {8, 4, 2, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(energies[i].NLNeighbourhoodSize, sizes[i]);
        EXPECT_EQ(setUps[i].numberOfWarps, warps[i]);
        EXPECT_EQ(energies[i].TNeighbourhoodSpacing, spacing[i]);
        EXPECT_FALSE(energies[i].useOcclusionHalos);
        EXPECT_FLOAT_EQ(energies[i].NCCReweightingFactor, 0.1f);
        EXPECT_TRUE(energies[i].blockOccludedDataAtLastWarp);
    }
    EXPECT_GT(energies[0].priorFlatteningThreshold, 0.0f);
    EXPECT_LT(energies[2].priorFlatteningThreshold, 0.0f);
}

// The record constructor sets every field, the temporal ones included.
TEST(Defaults, RecordDefaultsDifferFromLevelDefaultsAndAreAllSet)
{
    NLTDE_Energy const e;
    NLTDE_SolverSetUp const s;
    EXPECT_TRUE(e.useOcclusionHalos);
    EXPECT_FLOAT_EQ(e.NCCReweightingFactor, 0.3f);
    EXPECT_FALSE(e.blockOccludedDataAtLastWarp);
    EXPECT_FLOAT_EQ(e.priorFlatteningThreshold, 0.05f);
    EXPECT_EQ(s.numberOfWarps, 3);
    EXPECT_FLOAT_EQ(e.TGamma, 0.1f);
    EXPECT_EQ(e.TNeighbourhoodSize, 2);
    EXPECT_EQ(e.TNeighbourhoodSpacing, 8);
}

TEST(PrimalUpdater, AccelerationSequenceStartsAtMinusOne)
{
    PrimalUpdater updater(19);
    updater.resetLambdas();
    float const expected[5] = {-1.0f, 0.0f, 0.2817535f, 0.4340428f, 0.5310638f};
    for (float a : expected) {
        updater.updateLambdas();
        EXPECT_NEAR(updater.getAccelerationFactor(), a, 1e-6f);
    }
}

TEST(AlignmentConstraints, VerticalShiftAtHalfSize)
{
    AlignmentConstraints constraints;
    constraints.setReferenceFormat(2048, 1080);
    constraints.allocateMemory(false);
    constraints.getLeftToRightMatrix(0)(1, 2) = 6.0;
    std::vector<float const*> const blocks = constraints.getLeftToRightBuffer(1024, 540);
    ASSERT_EQ(blocks.size(), 1u);
    float const expected[6] = {0, 1, 3, 0, 0, 1};
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(blocks[0][k], expected[k]) << k;
    }
}

TEST(AlignmentConstraints, BuffersForTwoFramesComeRightToLeftFirst)
{
    AlignmentConstraints constraints;
    EXPECT_TRUE(constraints.getAlignmentBuffersFor(100, 50).empty());
    constraints.setReferenceFormat(100, 50);
    constraints.allocateMemory(false);
    constraints.getRightToLeftMatrix(0)(1, 2) = -2.0;
    std::vector<float const*> const blocks = constraints.getAlignmentBuffersFor(100, 50);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_FLOAT_EQ(blocks[0][2], -2.0f);
    EXPECT_FLOAT_EQ(blocks[1][2], 0.0f);
    EXPECT_EQ(blocks[1] + 6, blocks[0]);
    constraints.reset();
    EXPECT_TRUE(constraints.getAlignmentBuffersFor(100, 50).empty());
}

TEST(AlignmentConstraints, RegionsOfInterestAndOverlongListsAreRefused)
{
    AlignmentConstraints constraints;
    constraints.setReferenceFormat(400, 300);
    constraints.allocateMemory(true);
    constraints.updateMatricesToRoIs({{100, 50, 300, 250}, {120, 50, 320, 250}});
    EXPECT_DOUBLE_EQ(constraints.getLeftToRightMatrix(0)(0, 2), -20.0);
    EXPECT_DOUBLE_EQ(constraints.getRightToLeftMatrix(0)(0, 2), 20.0);
    EXPECT_EQ(constraints.referenceWidth(), 200);
    EXPECT_EQ(constraints.getLeftToRightBuffer(200, 200).size(), 3u);
    EXPECT_THROW(constraints.getPointersIntoBuffer(200, 200, 0, 1), Zelkor::Base::Assert);
    EXPECT_THROW(constraints.getAlignmentBuffersFor(200, 200), Zelkor::Base::Assert);
}

struct PyramidCase {
    int width;
    std::vector<int> widths;
};

TEST(Pyramids, LevelWidthsFollowTheFixedResolutions)
{
    std::vector<PyramidCase> const cases{{64, {64}},
                                         {100, {100, 64}},
                                         {128, {128, 64}},
                                         {200, {200, 128, 64}},
                                         {300, {300, 256, 128, 64}},
                                         {512, {512, 256, 128, 64}},
                                         {700, {700, 512, 256, 128, 64}},
                                         {1920, {1024, 512, 256, 128, 64}},
                                         {40, {40, 64}}};
    for (PyramidCase const& c : cases) {
        NLDEPyramidFactory factory;
        factory.setMaximumScale({0, 0, c.width, 100});
        std::vector<int> widths;
        for (Zelkor::Math::Rect<int> const& r : factory.getPyramidResolutionsAsRectI()) {
            widths.push_back(r.width());
        }
        EXPECT_EQ(widths, c.widths) << c.width;
    }
    NLDEPyramidFactory factory;
    factory.setMaximumScale({0, 0, 1024, 540});
    std::vector<Zelkor::Math::Rect<int>> const rects = factory.getPyramidResolutionsAsRectI();
    int const heights[5] = {540, 270, 135, 67, 33};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rects[static_cast<std::size_t>(i)].height(), heights[i]);
    }
}

TEST(Pyramids, AWindowLargerThanItsBufferIsRefused)
{
    Image const buffer = MakeImage({0, 0, 16, 8}, 1, [](int, int, int) { return 1.0f; });
    EXPECT_EQ(NLDEPyramidFactory::getSubImage(buffer, {0, 0, 16, 8}).bounds().width(), 16);
    EXPECT_THROW(NLDEPyramidFactory::getSubImage(buffer, {0, 0, 17, 8}), Zelkor::Base::Assert);
}

TEST(Buffers, LargestNonLocalSizeAndWindows)
{
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    NLTDE_DefaultsSetter::process(energies, setUps);
    std::vector<Zelkor::Math::Rect<int>> const levels{
        {0, 0, 1024, 576}, {0, 0, 512, 288}, {0, 0, 256, 144}, {0, 0, 128, 72}, {0, 0, 64, 36}};
    Zelkor::Math::Rect<int> image, nonLocal;
    std::vector<Zelkor::Math::Rect<int>> windows, nonLocalWindows;
    computeMaximumNLImageSizes(levels, energies, image, nonLocal, &windows, &nonLocalWindows);
    EXPECT_EQ(image, (Zelkor::Math::Rect<int>{0, 0, 1024, 576}));
    EXPECT_EQ(nonLocal, (Zelkor::Math::Rect<int>{0, 0, 10240, 576}));
    EXPECT_EQ(nonLocalWindows[2], (Zelkor::Math::Rect<int>{0, 0, 1024, 144}));

    KRP::Utils::BufferManagement::BufferManager manager(CpuDevice(), CpuDevice());
    JNLBufferHandler handler(manager);
    std::vector<Zelkor::Math::Rect<int>> const small{{0, 0, 100, 40}, {0, 0, 64, 25}};
    handler.allocateOnDevice(small, energies, false, false);
    Image const first = manager.getImageTuple("primal")[0];
    handler.allocateOnDevice(small, energies, false, false);
    EXPECT_EQ(manager.getImageTuple("primal")[0].hostView().origin, first.hostView().origin) << "kept";
    EXPECT_FALSE(manager.hasImageTupleNamed("maskPyramidLeft"));
    EXPECT_TRUE(handler.pyramidBufferForInput(2).empty());
    handler.setIndex(1);
    EXPECT_EQ(handler.primal().width(), 64);
    EXPECT_EQ(handler.dual().width(), 64 * 4);
    handler.clear();
    EXPECT_FALSE(manager.hasImageTupleNamed("primal"));
    handler.allocateOnDevice(small, energies, false, false);
    EXPECT_TRUE(manager.hasImageTupleNamed("primal")) << "made again after clearing, at the same sizes";
}

// The buffers only some solves use are held exactly while the solve needs them, whether or not the sizes
// grew since the last allocation; the reduction's scratch is one image.
struct OptionalBuffersCase {
    char const* name;
    bool motion;
    float coherenceGain;
    bool flattened;
    bool masks;
    bool checked;
};

TEST(Buffers, HeldWhileTheSolveNeedsThem)
{
    using H = JNLBufferHandler;
    OptionalBuffersCase const cases[] = {
        {"stereo, nothing optional", false, 0.1f, false, false, false},
        {"stereo, everything", false, 0.1f, true, true, true},
        {"motion without coherence", true, 0.0f, false, false, false},
        {"motion with coherence", true, 0.1f, false, false, false},
        {"motion, everything", true, 0.1f, true, true, true},
    };
    std::vector<Zelkor::Math::Rect<int>> const small{{0, 0, 100, 40}, {0, 0, 64, 25}};
    std::vector<Zelkor::Math::Rect<int>> const large{{0, 0, 120, 50}, {0, 0, 64, 25}};
    KRP::Utils::BufferManagement::BufferManager manager(CpuDevice(), CpuDevice());
    JNLBufferHandler handler(manager);
    for (bool const grown : {true, false}) {
        for (OptionalBuffersCase const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (grown ? ", sizes grown" : ", same sizes"));
            std::vector<NLTDE_Energy> energies;
            std::vector<NLTDE_SolverSetUp> setUps;
            NLTDE_DefaultsSetter::process(energies, setUps);
            for (NLTDE_Energy& e : energies) {
                e.coherenceGain = c.coherenceGain;
                e.priorFlatteningThreshold = -1.0f;
            }
            // Only the levels' energies count: two levels use the last two of the five.
            energies.front().priorFlatteningThreshold = 0.25f;
            energies.back().priorFlatteningThreshold = c.flattened ? 0.25f : -1.0f;
            if (grown) {
                handler.clear();
            }
            handler.keepConvergenceReference(c.checked);
            handler.allocateOnDevice(grown ? small : large, energies, c.motion, c.masks);
            if (grown) {
                handler.allocateOnDevice(large, energies, c.motion, c.masks);
            }
            EXPECT_TRUE(manager.hasImageTupleNamed(H::_kPrimal));
            EXPECT_EQ(manager.getImageTuple(H::_kWarpedSourceFrames).size(), 1u);
            EXPECT_EQ(manager.hasImageTupleNamed(H::_kTmpOcclusions), c.motion);
            EXPECT_EQ(manager.hasImageNamed(H::_kPreviousField), c.motion && c.coherenceGain > 0.0f);
            EXPECT_EQ(manager.hasImageTupleNamed(H::_kUnflattenedWeights), c.flattened);
            EXPECT_EQ(manager.hasImageTupleNamed(H::_kMaskPyramidLeft), c.masks);
            EXPECT_EQ(manager.hasImageTupleNamed(H::_kMaskPyramidRight), c.masks);
            EXPECT_EQ(manager.hasImageTupleNamed(H::_kConvergenceReference), c.checked);
            if (c.checked) {
                EXPECT_EQ(handler.convergenceReference().width(), 120);
                EXPECT_EQ(handler.convergenceReference().size(), 2u);
            }
            if (c.flattened) {
                EXPECT_EQ(handler.unflattenedWeights().width(), handler.largestNonLocalSize().width());
            }
        }
    }
}

TEST(SupportFilters, ReformatterShrinkSigma)
{
    EXPECT_FLOAT_EQ(ImageReformatter::shrinkSigma(1.0f), 0.0f);
    EXPECT_NEAR(ImageReformatter::shrinkSigma(0.5f), 0.9995f, 1e-4f);
}

// The update clamp keeps the direction and limits the length; 0 returns the fixed point; NaN gives it too.
TEST(SupportFilters, UpdateClampKeepsDirection)
{
    Image const fixed = MakeImage({0, 0, 3, 1}, 2, [](int i, int, int c) { return c == 0 ? 1.0f : 0.0f; });
    Image const vectors = MakeImage({0, 0, 3, 1}, 2, [](int i, int, int c) {
        return i == 2 ? NAN : (c == 0 ? 1.0f + 3.0f * (i + 1) : 4.0f * (i + 1));
    });
    NLTDE_SolverSetUp setUp;
    VectorUpdateClamper(19).process(vectors, fixed, setUp);
    EXPECT_NEAR(At(vectors, 0, 0, 0), 1.0f + 1.2f, 1e-5f);
    EXPECT_NEAR(At(vectors, 0, 0, 1), 1.6f, 1e-5f);
    EXPECT_FLOAT_EQ(At(vectors, 2, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(At(vectors, 2, 0, 1), 0.0f);
    setUp.maximumUpdateMagnitude = 0.0f;
    VectorUpdateClamper(19).process(vectors, fixed, setUp);
    EXPECT_FLOAT_EQ(At(vectors, 1, 0, 0), 1.0f);
}

// The median changes only the interior; an image 2 wide keeps its values and the scratch gets a copy.
TEST(SupportFilters, MedianTouchesOnlyTheInterior)
{
    Image const vectors = MakeImage({0, 0, 5, 5}, 2, [](int i, int j, int c) { return (i == 2 && j == 2) ? 9.0f : 0.0f; });
    Image const scratch = MakeImage({0, 0, 5, 5}, 2, [](int, int, int) { return -1.0f; });
    MedianFilter3x3(19).process(vectors, scratch);
    EXPECT_FLOAT_EQ(At(vectors, 2, 2, 0), 0.0f);
    EXPECT_FLOAT_EQ(At(scratch, 2, 2, 0), 9.0f);
    Image const narrow = MakeImage({0, 0, 2, 4}, 2, [](int i, int j, int) { return static_cast<float>(i + 3 * j); });
    Image const narrowScratch = MakeImage({0, 0, 2, 4}, 2, [](int, int, int) { return -1.0f; });
    MedianFilter3x3(19).process(narrow, narrowScratch);
    EXPECT_FLOAT_EQ(At(narrow, 1, 3, 1), 10.0f);
    EXPECT_FLOAT_EQ(At(narrowScratch, 1, 3, 1), 10.0f);
}

// The median of every interior pixel is the middle of its nine neighbours, with ties and a NaN sample (which
// takes no part) on a random field.
TEST(SupportFilters, MedianIsTheMiddleOfTheNeighbourhood)
{
    int const w = 23, h = 17;
    auto const value = [](int i, int j, int c) {
        if (i == 7 && j == 5 && c == 1) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        return static_cast<float>((i * 7919 + j * 131 + c * 17) % 13) - 6.0f;
    };
    Image const vectors = MakeImage({4, -2, 4 + w, h - 2}, 2, value);
    Image const scratch = MakeImage({4, -2, 4 + w, h - 2}, 2, [](int, int, int) { return 0.0f; });
    MedianFilter3x3(19).process(vectors, scratch);
    for (int j = 1; j < h - 1; ++j)
        for (int i = 1; i < w - 1; ++i)
            for (int c = 0; c < 2; ++c) {
                std::vector<float> v;
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        if (std::isfinite(value(i + di, j + dj, c))) {
                            v.push_back(value(i + di, j + dj, c));
                        }
                    }
                std::sort(v.begin(), v.end());
                ASSERT_EQ(At(vectors, i, j, c), v[v.size() / 2]) << i << ", " << j << ", " << c;
            }
}

// The solver limits the updates and takes the medians in strips of rows (each strip's limited rows copied into
// the fixed point, then the medians from that copy): the same values bit for bit as the whole images' clamp and
// median, strips of one row and strips over the unfiltered outer rows included.
TEST(SupportFilters, ClampAndMedianInStripsMatchTheWholeImage)
{
    int const w = 19, h = 11;
    Box const bounds{3, -4, 3 + w, h - 4};
    auto const start = [](int i, int j, int c) {
        if (i == 5 && j == 6 && c == 0) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        return static_cast<float>((i * 7919 + j * 131 + c * 17) % 23) * 0.37f - 4.0f;
    };
    auto const fixed = [](int i, int j, int c) { return static_cast<float>((i + 2 * j + c) % 5) * 0.5f; };
    NLTDE_SolverSetUp setUp;
    setUp.maximumUpdateMagnitude = 2.5f;

    Image const whole = MakeImage(bounds, 2, start);
    Image const wholeFixed = MakeImage(bounds, 2, fixed);
    VectorUpdateClamper(19).process(whole, wholeFixed, setUp);
    MedianFilter3x3(19).process(whole, wholeFixed);

    Image const strips = MakeImage(bounds, 2, start);
    Image const stripsFixed = MakeImage(bounds, 2, fixed);
    std::vector<Box> rows;
    for (auto const& [top, bottom] : {std::pair{-4, -3}, std::pair{-3, 1}, std::pair{1, 2}, std::pair{2, 7}}) {
        rows.push_back({bounds.x, top, bounds.r, bottom});
    }
    for (Box const& strip : rows) {
        VectorUpdateClamper(19).process(strips, stripsFixed, setUp, strip);
        KRP::Common::CopyROI(strips, strip, stripsFixed, strip.x, strip.y);
    }
    for (Box const& strip : rows) {
        MedianFilter3x3(19).processFromCopy(strips, stripsFixed, strip);
    }
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            for (int c = 0; c < 2; ++c) {
                float const a = At(whole, i, j, c), b = At(strips, i, j, c);
                ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << i << ", " << j << ", " << c;
            }
}

// The coarse search on a 64 x 36 pair moved 9.4 px apart, far beyond one linearisation: both fields find the
// shift to a fraction of a pixel almost everywhere (the warps and medians that follow clean up the rest),
// every pixel is written, and the search range is a quarter of the width in stereo and an eighth both ways
// in motion.
TEST(BlockMatchingInitialiser, FindsShiftsFarBeyondOneLinearisation)
{
    Texture const texture(29);
    int const w = 64, h = 36;
    auto const frame = [&](float shift) {
        return MakeImage({0, 0, w, h}, 4, [&, shift](int i, int j, int) {
            return texture(static_cast<float>(i) - shift, static_cast<float>(j));
        });
    };
    ImageTuple frames, matches, vectors;
    frames.add(frame(0.0f));
    frames.add(frame(9.4f));
    for (int i = 0; i < 2; ++i) {
        matches.add(MakeImage({0, 0, w, h}, 4, [](int, int, int) { return 0.0f; }));
        vectors.add(MakeImage({0, 0, w, h}, 2, [](int, int, int) { return 99.0f; }));
    }
    BlockMatchingInitialiser(19).process(frames, matches, vectors, Stereo, 3);
    int good = 0, n = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // Field 1 (on frame 0) points to +9.4, field 0 (on frame 1) to -9.4.
            for (int f = 0; f < 2; ++f) {
                ASSERT_LT(std::fabs(At(vectors.at(f), i, j, 0)), 17.0f) << "written within the range";
                bool const inView = f == 1 ? i < w - 10 : i >= 10;
                if (inView && j >= 3 && j < h - 3) {
                    float const expected = f == 1 ? 9.4f : -9.4f;
                    good += std::fabs(At(vectors.at(f), i, j, 0) - expected) < 0.5f &&
                            std::fabs(At(vectors.at(f), i, j, 1)) < 0.5f;
                    ++n;
                }
            }
        }
    EXPECT_GT(static_cast<double>(good) / n, 0.95);
    EXPECT_EQ(BlockMatchingInitialiser::searchRange(64, Stereo).x, 16);
    EXPECT_EQ(BlockMatchingInitialiser::searchRange(64, Stereo).y, 1);
    EXPECT_EQ(BlockMatchingInitialiser::searchRange(64, Motion).x, 8);
    EXPECT_EQ(BlockMatchingInitialiser::searchRange(64, Motion).y, 8);
}

// The coarse search in motion, over frames whose range runs past them on every side: a pair moved (2.6, -1.7) px
// is found where both windows are seen (at most pixels: the warps that follow refine it), and every pixel of the
// smallest frames gets a finite match that stays on the frame.
TEST(BlockMatchingInitialiser, FindsMotionAndStaysOnSmallFrames)
{
    Texture const texture(31);
    struct Case {
        int w, h;
        bool checksShift;
    };
    for (Case const c : {Case{48, 30, true}, Case{7, 5, false}, Case{3, 2, false}, Case{1, 1, false}}) {
        auto const frame = [&](float dx, float dy) {
            return MakeImage({0, 0, c.w, c.h}, 4, [&, dx, dy](int i, int j, int) {
                return texture(static_cast<float>(i) - dx, static_cast<float>(j) - dy);
            });
        };
        ImageTuple frames, matches, vectors;
        frames.add(frame(0.0f, 0.0f));
        frames.add(frame(2.6f, -1.7f));
        for (int i = 0; i < 2; ++i) {
            matches.add(MakeImage({0, 0, c.w, c.h}, 4, [](int, int, int) { return 0.0f; }));
            vectors.add(MakeImage({0, 0, c.w, c.h}, 2, [](int, int, int) { return 99.0f; }));
        }
        BlockMatchingInitialiser(19).process(frames, matches, vectors, Motion, 2);
        int good = 0, n = 0;
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i)
                for (int f = 0; f < 2; ++f) {
                    float const x = At(vectors.at(f), i, j, 0), y = At(vectors.at(f), i, j, 1);
                    ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << c.w << " x " << c.h;
                    ASSERT_LE(std::fabs(x), static_cast<float>(c.w)) << c.w << " x " << c.h;
                    ASSERT_LE(std::fabs(y), static_cast<float>(c.h)) << c.w << " x " << c.h;
                    if (c.checksShift && i >= 6 && i < c.w - 6 && j >= 5 && j < c.h - 5) {
                        // Field 1 (on frame 0) points to (+2.6, -1.7), field 0 (on frame 1) back.
                        float const sign = f == 1 ? 1.0f : -1.0f;
                        good += std::fabs(x - sign * 2.6f) < 0.5f && std::fabs(y + sign * 1.7f) < 0.5f;
                        ++n;
                    }
                }
        if (c.checksShift) {
            EXPECT_GT(static_cast<double>(good) / n, 0.8);
        }
    }
}

// A near object (disparity 8) over a background (disparity 2) on a 32-pixel row; the left view's object covers
// columns 12 to 19, the right view's 4 to 11. Window matching fattens the object by 3 px into the pixels only one
// view sees (left view 6 to 11, right view 12 to 17). The fill gives every pixel the other field does not lead
// back from (those, the left view's first two columns whose match leaves the right view, the right view's last
// two, a NaN vector) the farther of its row's nearest confirmed vectors: the background everywhere outside the
// object; a row with no confirmed pixel is left as it was.
TEST(StereoOcclusionFill, OccludedPixelsTakeTheFartherNeighbour)
{
    int const w = 32, h = 3;
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Field 1 lies on the left view (x = -disparity), field 0 on the right view (x = +disparity).
    auto const left = [](int i) { return i >= 12 && i < 20 ? -8.0f : -2.0f; };
    auto const right = [](int i) { return i >= 4 && i < 12 ? 8.0f : 2.0f; };
    auto const fattenedLeft = [&](int i, int j) {
        if (j == 2) {
            return 5.0f;
        }
        return i == 7 ? nan : i >= 9 && i < 12 ? -8.0f : left(i);
    };
    auto const fattenedRight = [&](int i, int j) {
        if (j == 2) {
            return 5.0f;
        }
        return i >= 12 && i < 15 ? 8.0f : right(i);
    };
    ImageTuple vectors, scratch;
    vectors.add(MakeImage({0, 0, w, h}, 2, [&](int i, int j, int c) { return c == 1 ? 0.0f : fattenedRight(i, j); }));
    vectors.add(MakeImage({0, 0, w, h}, 2, [&](int i, int j, int c) { return c == 1 ? 0.0f : fattenedLeft(i, j); }));
    for (int f = 0; f < 2; ++f) {
        scratch.add(MakeImage({0, 0, w, h}, 2, [](int, int, int) { return 0.0f; }));
    }
    StereoOcclusionFill(19).process(vectors, scratch);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            ASSERT_EQ(At(vectors.at(1), i, j, 0), j == 2 ? 5.0f : left(i)) << "left view " << i << ", " << j;
            ASSERT_EQ(At(vectors.at(0), i, j, 0), j == 2 ? 5.0f : right(i)) << "right view " << i << ", " << j;
            ASSERT_EQ(At(vectors.at(1), i, j, 1), 0.0f);
        }
}

// The Lanczos up-scaler maps a linear ramp onto a ramp without a half-pixel slip, and scales the values.
TEST(SupportFilters, UpScalerKeepsRampsCentred)
{
    Image const coarse = MakeImage({0, 0, 32, 16}, 2, [](int i, int j, int c) { return c == 0 ? 0.5f * i : 0.25f * j; });
    Image const fine = MakeImage({0, 0, 64, 32}, 2, [](int, int, int) { return 0.0f; });
    MotionUpScaler(19).process(coarse, fine, true);
    // Fine pixel x sits at coarse position (x + 0.5) / 2 - 0.5; the value doubles with the scale. Lanczos
    // ripples by about 0.02 on a ramp, alternately up and down: no bias.
    double bias = 0.0;
    for (int x = 8; x < 56; ++x) {
        float const expected = 2.0f * 0.5f * ((x + 0.5f) / 2.0f - 0.5f);
        EXPECT_NEAR(At(fine, x, 10, 0), expected, 0.025f) << x;
        bias += At(fine, x, 10, 0) - expected;
    }
    EXPECT_NEAR(bias / 48.0, 0.0, 1e-3);
}

// Joint bilateral upsampling against the weighted mean written out tap by tap, for ratios of 2 and of about
// 2.1 by 1.9 (positions of every phase), with a NaN source pixel that must take no part.
TEST(SupportFilters, JointBilateralUpsamplingIsTheWeightedMeanOfItsTaps)
{
    struct Case {
        int sw, sh, gw, gh;
    };
    for (Case const k : {Case{16, 9, 32, 18}, Case{13, 10, 27, 19}}) {
        auto const random = [](unsigned seed) {
            return [seed](int i, int j, int c) {
                unsigned const h = seed * 2654435761u ^ static_cast<unsigned>(i * 7919 + j * 131 + c * 17);
                return static_cast<float>((h * 2246822519u) >> 8) / 16777216.0f;
            };
        };
        Image const source = MakeImage({0, 0, k.sw, k.sh}, 2, [&](int i, int j, int c) {
            return i == 5 && j == 4 && c == 0 ? std::numeric_limits<float>::quiet_NaN() : 10.0f * random(1)(i, j, c);
        });
        Image const guide = MakeImage({2, 3, 2 + k.gw, 3 + k.gh}, 4, random(2));
        Image const out = MakeImage({0, 0, k.gw, k.gh}, 2, [](int, int, int) { return 0.0f; });
        KRP::BilateralFilter::JointBilateralUpsampler(1.5f, 0.3f, 2, 19).process(source, guide, out);
        float const rx = static_cast<float>(k.sw) / k.gw, ry = static_cast<float>(k.sh) / k.gh;
        for (int j = 0; j < k.gh; ++j)
            for (int i = 0; i < k.gw; ++i) {
                float const px = (i + 0.5f) * rx - 0.5f, py = (j + 0.5f) * ry - 0.5f;
                int const ci = static_cast<int>(std::lround(px)), cj = static_cast<int>(std::lround(py));
                for (int c = 0; c < 2; ++c) {
                    double sum = 0.0, total = 0.0;
                    for (int qj = cj - 2; qj <= cj + 2; ++qj)
                        for (int qi = ci - 2; qi <= ci + 2; ++qi) {
                            if (qi < 0 || qj < 0 || qi >= k.sw || qj >= k.sh) {
                                continue;
                            }
                            int const gi = std::clamp(static_cast<int>(std::lround((qi + 0.5f) / rx - 0.5f)), 0, k.gw - 1);
                            int const gj = std::clamp(static_cast<int>(std::lround((qj + 0.5f) / ry - 0.5f)), 0, k.gh - 1);
                            double d2 = 0.0;
                            for (int g = 0; g < 3; ++g) {
                                double const d = At(guide, i, j, g) - At(guide, gi, gj, g);
                                d2 += d * d;
                            }
                            double const dx = px - qi, dy = py - qj;
                            double const w = std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5) - d2 / (2 * 0.3 * 0.3));
                            float const v = At(source, qi, qj, c);
                            total += w;
                            sum += std::isfinite(v) ? w * v : 0.0;
                        }
                    ASSERT_NEAR(At(out, i, j, c), sum / total, 1e-4) << i << ", " << j << ", channel " << c;
                }
            }
    }
}

} // namespace
} // namespace KRP::NLTDE

namespace KRP::NLTDE {
namespace {

using namespace Testing;

// A left-view field stepping from -2 to -10 at x = 40: the run of pixels just before the step, which the
// nearer surface hides in the right view, is labelled; halos widen it by the NCC half window on both ends;
// the inset border stays clear; with detection off the labels are zero.
TEST(StereoOcclusions, LabelsTheFoldBeforeADisparityStep)
{
    KRP::Utils::BufferManagement::BufferManager manager(CpuDevice(), CpuDevice());
    StereoOcclusionEstimatorAndHaloLabeler labeler(manager, 19);
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    NLTDE_DefaultsSetter::process(energies, setUps);
    NLTDE_Energy energy = energies[0];
    energy.secondVectorField = true;
    Image const field = MakeImage({0, 0, 64, 16}, 2, [](int i, int, int c) { return c == 1 ? 0.0f : (i < 40 ? -2.0f : -10.0f); });
    Image const occlusions = MakeImage({0, 0, 64, 16}, 1, [](int, int, int) { return 0.5f; });
    labeler.process(field, occlusions, energy, setUps[0]);
    std::vector<int> marked;
    for (int i = 0; i < 64; ++i) {
        if (At(occlusions, i, 8) > 0.5f) {
            marked.push_back(i);
        }
    }
    ASSERT_GE(marked.size(), 3u);
    EXPECT_EQ(marked.back(), 39);
    EXPECT_EQ(marked.back() - marked.front() + 1, static_cast<int>(marked.size())) << "one run";
    EXPECT_EQ(At(occlusions, 38, 0), 0.0f) << "inset border";

    energy.useOcclusionHalos = true;
    labeler.process(field, occlusions, energy, setUps[0]);
    int count = 0;
    for (int i = 0; i < 64; ++i) {
        count += At(occlusions, i, 8) > 0.5f;
    }
    EXPECT_EQ(count, static_cast<int>(marked.size()) + 2 * energy.NCCHalfWindowSize);

    energy.detectOcclusions = false;
    labeler.process(field, occlusions, energy, setUps[0]);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(At(occlusions, i, 8), 0.0f);
    }
}

// An 8-px disparity step in either view, at every entry's threshold: the labels are the occlusion lookup range
// (3 px) of background just beside the step, not the whole 8-px fold (pixels further from the step keep their
// data; the halo covers the windows that reach the step), and halos add the NCC half window on both ends.
TEST(StereoOcclusions, LabelTheLookupRangeBesideAStepInBothViews)
{
    KRP::Utils::BufferManagement::BufferManager manager(CpuDevice(), CpuDevice());
    StereoOcclusionEstimatorAndHaloLabeler labeler(manager, 19);
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    NLTDE_DefaultsSetter::process(energies, setUps);
    struct View {
        bool leftView;
        float near, far;
        int step;       // first pixel of the far surface (right view) or of the near one (left view)
        int firstLabel; // the expected run without halos
    };
    // Left view (disparityR): far -2, near -10 from x = 40; right view (disparityL), mirrored: near +10 left
    // of x = 24, far +2 from there.
    for (View const v : {View{true, -10.0f, -2.0f, 40, 37}, View{false, 10.0f, 2.0f, 24, 24}}) {
        Image const field = MakeImage({0, 0, 64, 16}, 2, [&](int i, int, int c) {
            bool const near = v.leftView ? i >= v.step : i < v.step;
            return c == 1 ? 0.0f : (near ? v.near : v.far);
        });
        Image const occlusions = MakeImage({0, 0, 64, 16}, 1, [](int, int, int) { return 0.0f; });
        for (std::size_t e = 0; e < energies.size(); ++e) {
            for (bool const halos : {false, true}) {
                NLTDE_Energy energy = energies[e];
                energy.secondVectorField = v.leftView;
                energy.useOcclusionHalos = halos;
                labeler.process(field, occlusions, energy, setUps[e]);
                int const extra = halos ? energy.NCCHalfWindowSize : 0;
                int const range = energy.occlusionLookupRange;
                for (int i = 0; i < 64; ++i) {
                    bool const expected = i >= v.firstLabel - extra && i < v.firstLabel + range + extra;
                    ASSERT_EQ(At(occlusions, i, 8) > 0.5f, expected)
                        << (v.leftView ? "left" : "right") << " view, entry " << e << ", halos " << halos << ", x "
                        << i;
                }
            }
        }
    }
}

} // namespace
} // namespace KRP::NLTDE

namespace KRP::Common {
namespace {

using KRP::NLTDE::Testing::At;
using KRP::NLTDE::Testing::MakeImage;
using Image = KRP::Image::Image;

TEST(ImageRescaling, BoundingBoxOfNonZeroPixels)
{
    Image const one = MakeImage({10, 20, 40, 50}, 1, [](int i, int j, int) { return i == 5 && j == 7 ? 0.5f : 0.0f; });
    EXPECT_EQ(BoundingBox(one), (Zelkor::Math::Rect<int>{15, 27, 16, 28}));
    Image const none = MakeImage({0, 0, 8, 8}, 2, [](int, int, int) { return 0.0f; });
    Zelkor::Math::Rect<int> const empty = BoundingBox(none);
    EXPECT_EQ(empty.x, empty.r);
    EXPECT_EQ(empty.y, empty.t);
    Image const two = MakeImage({0, 0, 30, 20}, 2, [](int i, int j, int c) { return c == 1 && (i == 3 || j == 15) && i < 25 ? 1.0f : 0.0f; });
    EXPECT_EQ(BoundingBox(two), (Zelkor::Math::Rect<int>{0, 0, 25, 20}));
}

TEST(ImageRescaling, BilinearResizeAndScaledBounds)
{
    Image const source = MakeImage({0, 0, 8, 4}, 2, [](int i, int j, int c) { return c == 0 ? 2.0f : 3.0f; });
    Image const destination = MakeImage({0, 0, 32, 16}, 2, [](int, int, int) { return 0.0f; });
    Resize2DBilinear(source, destination);
    EXPECT_FLOAT_EQ(At(destination, 17, 9, 0), 2.0f);
    EXPECT_FLOAT_EQ(At(destination, 31, 15, 1), 3.0f);
    EXPECT_EQ(getScaledBounds({2, 3, 11, 9}, Zelkor::Vector2f(0.5f, 0.5f)), (Zelkor::Math::Rect<int>{2, 3, 6, 5}));
}

} // namespace
} // namespace KRP::Common
