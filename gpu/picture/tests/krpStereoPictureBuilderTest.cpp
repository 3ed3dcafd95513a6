// The stereo picture builder on a synthetic stereo pair with exact whole-pixel disparity (a textured
// background and a nearer textured block), whose true views and occluded pixels are known: the plain warp,
// the four occlusion fills, the alpha, the edge corrections, the foreground choice of vector expansion,
// refused arguments, and simulated GPUs giving the CPU's pixels while the caller's images stay as they were.

#include "picture/krpStereoPictureBuilder.h"

#include "krpPictureTestImages.h"

#include "imageops/krpBlur.h"
#include "imageops/krpMorphology.h"

#include "KRP/Compute/Context.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using namespace KRP::PictureBuilder::Testing;
using KRP::PictureBuilder::CorrectionType;
using KRP::PictureBuilder::OcclusionHandling;
using KRP::PictureBuilder::StereoPictureBuilder;
using KRP::Utils::BufferManagement::BufferManager;
namespace PB = KRP::PictureBuilder;

// The scene: W x H, background disparity 2, a block of disparity 6 over columns [a, b) and rows [r0, r1) of
// the left view (columns [a - 6, b - 6) of the right view). Colours are functions of the scene point, so a
// point has the same colour in both views; the background's red lies in [0.1, 0.3], the block's in [0.7, 0.9].
struct Scene {
    static constexpr int W = 48, H = 40, a = 20, b = 32, r0 = 5, r1 = 33, near = 6, far = 2;
    static bool InBlock(int x, int y, int shift) { return y >= r0 && y < r1 && x >= a - shift && x < b - shift; }
    static float Background(int u, int y, int c)
    {
        float const t = 0.5f + 0.5f * std::sin(0.7f * u + 1.3f * y + 0.9f * c);
        return c == 3 ? 1.0f : c == 0 ? 0.1f + 0.2f * t : t;
    }
    static float Block(int u, int y, int c)
    {
        float const t = 0.5f + 0.5f * std::cos(0.5f * u - 0.8f * y + 1.7f * c);
        return c == 3 ? 1.0f : c == 0 ? 0.7f + 0.2f * t : t;
    }
    // Scene points are counted in the left view's columns.
    static float LeftColour(int x, int y, int c) { return InBlock(x, y, 0) ? Block(x, y, c) : Background(x, y, c); }
    static float RightColour(int x, int y, int c)
    {
        return InBlock(x, y, near) ? Block(x + near, y, c) : Background(x + far, y, c);
    }
    // The paired field as one image of the host: disparityL (right view, +d) in channels 0 and 1, disparityR
    // (left view, -d) in channels 2 and 3.
    static float Disparity(int x, int y, int c)
    {
        if (c == 1 || c == 3) {
            return 0.0f;
        }
        return c == 0 ? (InBlock(x, y, near) ? near : far) : -(InBlock(x, y, 0) ? near : far);
    }
    static bool LeftOccluded(int x, int y) { return x < far || (y >= r0 && y < r1 && x >= a - (near - far) && x < a); }
    static bool RightOccluded(int x, int y)
    {
        return x >= W - far || (y >= r0 && y < r1 && x >= b - near && x < b - far);
    }
    static Box Bounds() { return {0, 0, W, H}; }
};

// The inputs of one rebuild of the left view from the right (View 1, left as first picture).
struct Inputs {
    explicit Inputs(KRP::Compute::Device& device = CpuDevice(), int occlusionGrowth = 0)
        : left(MakeImage(Scene::Bounds(), 4, Scene::LeftColour, device)),
          right(MakeImage(Scene::Bounds(), 4, Scene::RightColour, device)),
          disparity(MakeImage(Scene::Bounds(), 4, Scene::Disparity, device)),
          occlusion(MakeImage(
              Scene::Bounds(), 1,
              [occlusionGrowth](int x, int y, int) {
                  for (int dy = -occlusionGrowth; dy <= occlusionGrowth; ++dy)
                      for (int dx = -occlusionGrowth; dx <= occlusionGrowth; ++dx)
                          if (x + dx >= 0 && x + dx < Scene::W && Scene::LeftOccluded(x + dx, y + dy))
                              return 1.0f;
                  return 0.0f;
              },
              device)),
          output(MakeConstant(Scene::Bounds(), 4, -1.0f, device))
    {
    }
    Image left, right, disparity, occlusion, output;
};

struct Settings {
    OcclusionHandling handling = PB::kNoOcclusionFill;
    CorrectionType correction = PB::kNoCorrection;
    float adjust = 0.0f;
    bool edgesToAlpha = false;
    bool occlusionsToAlpha = false;
};

void Rebuild(BufferManager& manager, Inputs& in, Settings const& s, Image const* cleanPlate = nullptr)
{
    StereoPictureBuilder builder(manager, false, s.handling, s.correction, true, kFlags);
    builder.setViewUsed(PB::kRebuildFirst);
    builder.setAdjustEdges(s.adjust);
    builder.setOutputEdgesToAlpha(s.edgesToAlpha);
    builder.setOutputOcclusionsToAlpha(s.occlusionsToAlpha);
    builder.setEpsilon(1e-6f);
    builder.process(in.left, in.right, in.disparity, in.occlusion, in.output, cleanPlate);
}

Image RebuildOnCpu(Settings const& s, int occlusionGrowth = 0, Image const* cleanPlate = nullptr)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Inputs in(CpuDevice(), occlusionGrowth);
    Rebuild(manager, in, s, cleanPlate);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0);
    return in.output;
}

// The largest colour error against the true left view over the pixels that pass.
float MaxColourError(Image const& rebuilt, std::function<bool(int, int)> const& where)
{
    float worst = 0.0f;
    for (int y = 0; y < Scene::H; ++y)
        for (int x = 0; x < Scene::W; ++x)
            if (where(x, y))
                for (int c = 0; c < 3; ++c) {
                    float const e = std::fabs(At(rebuilt, x, y, c) - Scene::LeftColour(x, y, c));
                    worst = std::isnan(e) ? std::numeric_limits<float>::infinity() : std::max(worst, e);
                }
    return worst;
}

bool Visible(int x, int y)
{
    return !Scene::LeftOccluded(x, y);
}

TEST(StereoPictureBuilder, WithoutFillOrCorrectionIsTheWarpWithTheOcclusionsClearedInAlpha)
{
    Image const rebuilt = RebuildOnCpu({});
    EXPECT_LT(MaxColourError(rebuilt, Visible), 1e-5f);
    for (int y = 0; y < Scene::H; ++y)
        for (int x = 0; x < Scene::W; ++x)
            ASSERT_EQ(At(rebuilt, x, y, 3), Scene::LeftOccluded(x, y) ? 0.0f : 1.0f) << x << ", " << y;
    // The occluded band shows the block of the right view: the warp alone does not fill it.
    EXPECT_GT(At(rebuilt, Scene::a - 2, Scene::r0 + 2, 0), 0.6f);
}

TEST(StereoPictureBuilder, RebuildsTheRightViewFromTheLeftToo)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Inputs in;
    Image const occlusion = MakeImage(Scene::Bounds(), 1, [](int x, int y, int) {
        return Scene::RightOccluded(x, y) ? 1.0f : 0.0f;
    });
    StereoPictureBuilder builder(manager, false, PB::kNoOcclusionFill, PB::kNoCorrection, true, kFlags);
    builder.setViewUsed(PB::kRebuildSecond);
    builder.process(in.left, in.right, in.disparity, occlusion, in.output, nullptr);
    for (int y = 0; y < Scene::H; ++y)
        for (int x = 0; x < Scene::W; ++x)
            if (!Scene::RightOccluded(x, y)) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(At(in.output, x, y, c), Scene::RightColour(x, y, c), 1e-5f) << x << ", " << y;
            }
}

// The fills on an occlusion mask grown by three pixels, as B_OcclusionDetector grows it into the background:
// the blurred matte's soft edge then falls where the warp is right.
TEST(StereoPictureBuilder, UseOriginalFillsTheOcclusionsWithTheColourMatchedOriginal)
{
    Image const rebuilt = RebuildOnCpu({PB::kUseOriginal}, 3);
    EXPECT_LT(MaxColourError(rebuilt, [](int, int) { return true; }), 2e-3f);
}

TEST(StereoPictureBuilder, CleanPlateFillsTheOcclusionsAndWithoutOneNothingIsFilled)
{
    Image const plate = MakeImage(Scene::Bounds(), 4, [](int, int, int c) { return c == 3 ? 0.0f : 0.25f * (c + 1); });
    Image const filled = RebuildOnCpu({PB::kUseCleanPlate}, 3, &plate);
    // The interior of the grown band, more than the blur's radius from its edges, is the plate.
    for (int y = Scene::r0 + 3; y < Scene::r1 - 3; ++y)
        for (int x = Scene::a - 4; x < Scene::a - 1; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(At(filled, x, y, c), 0.25f * (c + 1), 1e-5f) << x << ", " << y;
    EXPECT_LT(MaxColourError(filled, [](int x, int) { return x >= Scene::a + 6; }), 1e-5f);
    EXPECT_EQ(Compare(RebuildOnCpu({PB::kUseCleanPlate}, 3), RebuildOnCpu({PB::kNoOcclusionFill}, 3), 0.0f), "");
}

// The band hidden behind the block (in the mask grown as B_OcclusionDetector grows it) is rebuilt along the
// vectors spread from around it, the block's winning: away from the block's corners, where the spread mixes in
// the background's vectors, it shows mostly the background beside the block in the right view instead of the
// block; no pixel is left empty.
TEST(StereoPictureBuilder, ExpandForegroundFillsTheOcclusionsWithBackground)
{
    Image const rebuilt = RebuildOnCpu({PB::kExpandForeground}, 3);
    double sum = 0.0;
    int count = 0;
    for (int y = Scene::r0 + 8; y < Scene::r1 - 8; ++y)
        for (int x = Scene::a - (Scene::near - Scene::far); x < Scene::a; ++x) {
            sum += At(rebuilt, x, y, 0);
            ++count;
        }
    EXPECT_LT(sum / count, 0.4); // the block's red is at least 0.7, the background's at most 0.3
    for (float v : Samples(rebuilt))
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(MaxColourError(rebuilt, [](int x, int) { return x >= Scene::a + 8; }), 1e-5f);
}

// A lat-long pair (the background alone, turned by its disparity around the frame): with the format set, the
// pixels whose matches cross the seam are rebuilt from the other side of the frame.
TEST(StereoPictureBuilder, LatLongPicturesAreWarpedAcrossTheSeam)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Inputs in;
    in.left = MakeImage(Scene::Bounds(), 4, Scene::Background);
    in.right = MakeImage(Scene::Bounds(), 4, [](int x, int y, int c) {
        return Scene::Background((x + Scene::far) % Scene::W, y, c);
    });
    in.disparity = MakeImage(Scene::Bounds(), 4, [](int, int, int c) {
        return c == 0 ? float(Scene::far) : c == 2 ? -float(Scene::far) : 0.0f;
    });
    in.occlusion = MakeConstant(Scene::Bounds(), 1, 0.0f);
    for (bool latLong : {false, true}) {
        StereoPictureBuilder builder(manager, false, PB::kNoOcclusionFill, PB::kNoCorrection, true, kFlags);
        builder.setViewUsed(PB::kRebuildFirst);
        if (latLong) {
            builder.setLatLong(KRP::LatLong::Format(Scene::W, Scene::H));
        }
        builder.process(in.left, in.right, in.disparity, in.occlusion, in.output, nullptr);
        float worst = 0.0f;
        for (int y = 0; y < Scene::H; ++y)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(At(in.output, 0, y, c) - Scene::Background(0, y, c)));
        EXPECT_EQ(worst < 1e-5f, latLong) << worst;
        if (latLong) {
            EXPECT_EQ(Compare(in.output, in.left, 1e-5f), ""); // every pixel, alpha included
        }
    }
}

// Disparity and occlusion samples that are not numbers (a damaged upstream render) give no NaN in the rebuilt
// view: such pixels are filled like occlusions, and the rest of the picture is rebuilt as usual.
TEST(StereoPictureBuilder, InvalidDisparityAndOcclusionSamplesGiveFinitePixels)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    auto const damaged = [](int x, int y) { return x >= 36 && x < 40 && y >= 10 && y < 14; };
    for (OcclusionHandling const handling : {PB::kUseOriginal, PB::kExpandForeground, PB::kNoOcclusionFill}) {
        BufferManager manager(CpuDevice(), CpuDevice());
        Inputs in;
        in.disparity = MakeImage(Scene::Bounds(), 4, [&](int x, int y, int c) {
            return damaged(x, y) ? nan : Scene::Disparity(x, y, c);
        });
        in.occlusion = MakeImage(Scene::Bounds(), 1, [&](int x, int y, int) {
            return damaged(x, y) ? nan : Scene::LeftOccluded(x, y) ? 1.0f : 0.0f;
        });
        Rebuild(manager, in, {handling, PB::kMatchOriginal});
        for (float v : Samples(in.output))
            ASSERT_TRUE(std::isfinite(v)) << handling;
        // Far from the damage, the pixels of the undamaged rebuild (up to the global colour match, whose
        // statistics leave the damaged pixels out, and the global pull-push of the vector expansion).
        Inputs intact;
        Rebuild(manager, intact, {handling, PB::kMatchOriginal});
        for (int y = 0; y < Scene::H; ++y)
            for (int x = 0; x < Scene::W; ++x)
                if (std::abs(x - 38) > 10 || std::abs(y - 12) > 10) {
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(At(in.output, x, y, c), At(intact.output, x, y, c), 5e-3f) << x << ", " << y;
                }
    }
}

// Colour samples that are not numbers at one scene point, in both views (a damaged plate): whatever the fill and
// the edge correction, only pixels near the damaged ones come out damaged (the damaged pixels, and those the
// fill takes from them along the block's disparity), and far from them the rebuild is the undamaged one (the
// edge correction's filter once carried the damage over the whole view).
TEST(StereoPictureBuilder, DamagedColourSamplesStayNearTheirPatch)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    auto const damagedLeft = [](int x, int y) { return x >= 36 && x < 40 && y >= 10 && y < 14; };
    auto const nearPatch = [](int x, int y) { return x >= 34 && x < 46 && y >= 8 && y < 16; };
    for (CorrectionType const correction : {PB::kMatchOriginal, PB::kMatchForeground, PB::kNoCorrection})
        for (OcclusionHandling const handling : {PB::kUseOriginal, PB::kExpandForeground}) {
            BufferManager manager(CpuDevice(), CpuDevice());
            Inputs in;
            in.left = MakeImage(Scene::Bounds(), 4, [&](int x, int y, int c) {
                return damagedLeft(x, y) ? nan : Scene::LeftColour(x, y, c);
            });
            in.right = MakeImage(Scene::Bounds(), 4, [&](int x, int y, int c) {
                return damagedLeft(x + Scene::far, y) ? nan : Scene::RightColour(x, y, c);
            });
            Rebuild(manager, in, {handling, correction});
            Inputs intact;
            Rebuild(manager, intact, {handling, correction});
            for (int y = 0; y < Scene::H; ++y)
                for (int x = 0; x < Scene::W; ++x)
                    for (int c = 0; c < 4; ++c) {
                        float const v = At(in.output, x, y, c);
                        if (!nearPatch(x, y)) {
                            ASSERT_TRUE(std::isfinite(v)) << correction << ", " << handling << " at " << x << ", " << y;
                        }
                        if (std::abs(x - 38) > 10 || std::abs(y - 12) > 10) {
                            ASSERT_NEAR(v, At(intact.output, x, y, c), 5e-3f)
                                << correction << ", " << handling << " at " << x << ", " << y;
                        }
                    }
        }
}

struct AlphaCase {
    char const* name;
    bool edges;
    bool occlusions;
};

class StereoPictureBuilderAlpha : public testing::TestWithParam<AlphaCase> {};

TEST_P(StereoPictureBuilderAlpha, ShowsTheEdgesTheOcclusionsOrTheLargerOfBoth)
{
    AlphaCase const& c = GetParam();
    Image const rebuilt = RebuildOnCpu({PB::kNoOcclusionFill, PB::kNoCorrection, 1.0f, c.edges, c.occlusions});
    BufferManager manager(CpuDevice(), CpuDevice());
    Inputs in;
    Image const edges = MakeConstant(Scene::Bounds(), 1, 0.0f);
    if (c.edges) {
        Image const boundaries = MakeConstant(Scene::Bounds(), 1, 0.0f);
        StereoPictureBuilder(manager, false, PB::kNoOcclusionFill, PB::kNoCorrection, true, kFlags)
            .getBoundaries(MakeImage(Scene::Bounds(), 2, [](int x, int y, int k) { return Scene::Disparity(x, y, k + 2); }),
                           boundaries, true);
        KRP::Common::GrowAndFeather(boundaries, edges, 1.0f, 1.5f);
    }
    Image const occlusions = MakeConstant(Scene::Bounds(), 1, 0.0f);
    if (c.occlusions) {
        KRP::Common::GaussianBlur(in.occlusion, occlusions, 1.0f);
    }
    float worst = 0.0f;
    for (int y = 0; y < Scene::H; ++y)
        for (int x = 0; x < Scene::W; ++x)
            worst = std::max(worst, std::fabs(At(rebuilt, x, y, 3) - std::max(At(edges, x, y), At(occlusions, x, y))));
    EXPECT_LT(worst, 1e-6f);
    EXPECT_GT(At(rebuilt, Scene::a - 1, Scene::r0 + 3, 3), 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Alpha, StereoPictureBuilderAlpha,
                         testing::Values(AlphaCase{"Edges", true, false}, AlphaCase{"Occlusions", false, true},
                                         AlphaCase{"Both", true, true}),
                         [](auto const& info) { return std::string(info.param.name); });

struct CorrectionCase {
    char const* name;
    OcclusionHandling handling;
    CorrectionType correction;
    float adjust;
};

class StereoPictureBuilderCorrection : public testing::TestWithParam<CorrectionCase> {};

// A correction re-renders the neighbourhood of the depth boundaries only (the block's left and right edges),
// for every adjustment down to shrinks far below the zone's margin; on exact disparity it stays close to the
// truth there.
TEST_P(StereoPictureBuilderCorrection, ChangesOnlyTheNeighbourhoodOfTheDepthBoundaries)
{
    CorrectionCase const& c = GetParam();
    Image const corrected = RebuildOnCpu({c.handling, c.correction, c.adjust}, 3);
    Image const plain = RebuildOnCpu({c.handling, PB::kNoCorrection, c.adjust}, 3);
    double error = 0.0;
    int count = 0;
    for (int y = 0; y < Scene::H; ++y)
        for (int x = 0; x < Scene::W; ++x) {
            for (int c = 0; c < 4; ++c)
                ASSERT_TRUE(std::isfinite(At(corrected, x, y, c))) << x << ", " << y;
            if (x < Scene::a - 11 || x > Scene::b + 10) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(At(corrected, x, y, c), At(plain, x, y, c), 1e-6f) << x << ", " << y;
            }
            if (!Scene::LeftOccluded(x, y)) {
                for (int c = 0; c < 3; ++c)
                    error += std::fabs(At(corrected, x, y, c) - Scene::LeftColour(x, y, c));
                ++count;
            }
        }
    EXPECT_LT(error / (3 * count), 0.02);
    RecordProperty("mean_error", std::to_string(error / (3 * count)));
}

INSTANTIATE_TEST_SUITE_P(
    Corrections, StereoPictureBuilderCorrection,
    testing::Values(CorrectionCase{"MatchForeground", PB::kUseOriginal, PB::kMatchForeground, 0.0f},
                    CorrectionCase{"MatchOriginal", PB::kUseOriginal, PB::kMatchOriginal, 0.0f},
                    CorrectionCase{"MatchOriginalGrown", PB::kNoOcclusionFill, PB::kMatchOriginal, 2.9f},
                    CorrectionCase{"ShrunkToTheEdge", PB::kUseOriginal, PB::kMatchForeground, -3.0f},
                    CorrectionCase{"ShrunkBeyondTheMargin", PB::kExpandForeground, PB::kMatchOriginal, -20.0f}),
    [](auto const& info) { return std::string(info.param.name); });

struct ForegroundCase {
    char const* name;
    bool view1;
    float a, b, chosen;
};

TEST(StereoPictureBuilder, MostForegroundDisparitiesChoosesTheNearerVector)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    ForegroundCase const cases[] = {
        {"LeftViewMoreNegativeIsNearer", true, -2.0f, -6.0f, -6.0f},
        {"LeftViewFirstNearer", true, -7.0f, -1.0f, -7.0f},
        {"RightViewMorePositiveIsNearer", false, 2.0f, 6.0f, 6.0f},
        {"RightViewFirstNearer", false, 5.0f, -1.0f, 5.0f},
        {"InvalidLosesInTheFirst", true, nan, 3.0f, 3.0f},
        {"InvalidLosesInTheSecond", false, 1.0f, nan, 1.0f},
    };
    BufferManager manager(CpuDevice(), CpuDevice());
    StereoPictureBuilder const builder(manager, false, PB::kNoOcclusionFill, PB::kNoCorrection, true, kFlags);
    for (ForegroundCase const& c : cases) {
        Image const a = MakeImage({0, 0, 3, 2}, 2, [&](int, int, int k) { return k == 0 ? c.a : 0.5f; });
        Image const b = MakeImage({0, 0, 3, 2}, 2, [&](int, int, int k) { return k == 0 ? c.b : -0.5f; });
        builder.mostForegroundDisparities(a, b, a, c.view1);
        EXPECT_EQ(At(a, 1, 1, 0), c.chosen) << c.name;
        EXPECT_EQ(At(a, 1, 1, 1), c.chosen == c.b && c.a != c.b ? -0.5f : 0.5f) << c.name;
    }
}

TEST(StereoPictureBuilder, RefusesMismatchedImages)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const other{0, 0, Scene::W - 1, Scene::H};
    struct Case {
        char const* name;
        std::function<void(Inputs&)> damage;
    } const cases[] = {
        {"ThreeChannelPicture", [](Inputs& in) { in.left = MakeConstant(Scene::Bounds(), 3, 0.5f); }},
        {"TwoChannelDisparity", [](Inputs& in) { in.disparity = MakeConstant(Scene::Bounds(), 2, 0.0f); }},
        {"TwoChannelOcclusion", [](Inputs& in) { in.occlusion = MakeConstant(Scene::Bounds(), 2, 0.0f); }},
        {"SmallerOcclusion", [&](Inputs& in) { in.occlusion = MakeConstant(other, 1, 0.0f); }},
        {"SmallerOutput", [&](Inputs& in) { in.output = MakeConstant(other, 4, 0.0f); }},
        {"EmptyDisparity", [](Inputs& in) { in.disparity = Image(); }},
    };
    for (auto const& c : cases) {
        Inputs in;
        c.damage(in);
        EXPECT_THROW(Rebuild(manager, in, {}), Zelkor::Base::Assert) << c.name;
    }
    Inputs in;
    Image const smallPlate = MakeConstant(other, 4, 0.5f);
    EXPECT_THROW(Rebuild(manager, in, {PB::kUseCleanPlate}, &smallPlate), Zelkor::Base::Assert);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

struct GpuCase {
    char const* name;
    char const* faults;
    OcclusionHandling handling;
    CorrectionType correction;
};

class StereoPictureBuilderOnGpu : public testing::TestWithParam<GpuCase> {};

// The caller's images live on the CPU as a node's fetched planes do; the manager targets a simulated GPU that
// works, or runs out of memory part way (the manager then goes on on the CPU, where the caller's images are
// its own).
TEST_P(StereoPictureBuilderOnGpu, GivesTheCpuPixelsAndLeavesTheInputsAsTheyWere)
{
    GpuCase const& c = GetParam();
    Settings const settings{c.handling, c.correction, 1.0f};
    Image const plate = MakeConstant(Scene::Bounds(), 4, 0.4f);
    BufferManager cpuManager(CpuDevice(), CpuDevice());
    Inputs onCpu(CpuDevice(), 3);
    Rebuild(cpuManager, onCpu, settings, &plate);

    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", c.faults);
    KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
    BufferManager manager(gpu, CpuDevice());
    Inputs in(CpuDevice(), 3);
    Inputs const pristine(CpuDevice(), 3);
    testing::internal::CaptureStdout();
    Rebuild(manager, in, settings, &plate);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Compare(in.output, onCpu.output, 1e-6f), "");
    EXPECT_EQ(Samples(in.left), Samples(pristine.left));
    EXPECT_EQ(Samples(in.right), Samples(pristine.right));
    EXPECT_EQ(Samples(in.disparity), Samples(pristine.disparity));
    EXPECT_EQ(Samples(in.occlusion), Samples(pristine.occlusion));
    EXPECT_EQ(manager.numberOfImagesOnDevice(&gpu) + manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StereoPictureBuilderOnGpu,
    testing::Values(GpuCase{"UseOriginal", "", PB::kUseOriginal, PB::kMatchOriginal},
                    GpuCase{"ExpandForeground", "", PB::kExpandForeground, PB::kMatchForeground},
                    GpuCase{"CleanPlate", "", PB::kUseCleanPlate, PB::kMatchOriginal},
                    GpuCase{"MemoryRunsOutEarly", "alloc-fail-after=2", PB::kUseOriginal, PB::kMatchOriginal},
                    GpuCase{"MemoryRunsOutLate", "alloc-fail-after=12", PB::kExpandForeground,
                            PB::kMatchOriginal}),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
