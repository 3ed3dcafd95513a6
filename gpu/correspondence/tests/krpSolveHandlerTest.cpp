// The disparity solve handler: the solver widths (and the two-frame solve's cap on wide frames), the two-frame
// set-up, the compatibility test, the formatting of frames and masks into the manager's tuples (sizes, order, the
// caller's pixels left alone), degenerate frames giving zero fields, the full-resolution steps in strips against
// the whole-image steps, the progress sequence, and solves of a shifted texture with and without reduction (frames
// wider than the solver too), with masks and over three times.

#include "correspondence/krpDisparityGeneratorSolveHandler.h"
#include "correspondence/krpSolverSupportFilters.h"

#include "krpSolverTestImages.h"

#include "imageops/krpMergeAndCopy.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace KRP::NLTDE {
namespace {

using namespace Testing;
using KRP::Utils::BufferManagement::BufferManager;

struct WidthCase {
    char const* name;
    int width;
    float detail;
    int target;
};

class SolverWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(SolverWidth, FollowsTheDetailWithin64To1024)
{
    EXPECT_EQ(SolveHandlerBase::vectorDetailToTargetWidth(GetParam().width, GetParam().detail), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SolverWidth,
    testing::Values(WidthCase{"Wide1920AtFullDetail", 1920, 1.0f, 1024}, WidthCase{"Wide1920AtHalf", 1920, 0.5f, 512},
                    WidthCase{"RaisedToTheMinimum", 1000, 0.05f, 64}, WidthCase{"OwnWidthBelow1024", 900, 1.0f, 900},
                    WidthCase{"Exactly1023", 1023, 1.0f, 1023}, WidthCase{"NarrowerThan64", 50, 1.0f, 64},
                    WidthCase{"RoundsToNearest", 999, 0.3f, 300}, WidthCase{"NaNDetail", 800, NAN, 64}),
    [](testing::TestParamInfo<WidthCase> const& info) { return info.param.name; });

struct FormatCase {
    char const* name;
    int width;
    int height;
    bool compatible;
};

TEST(SolveHandler, FramesTooSmallOrTooFlatAreIncompatible)
{
    FormatCase const cases[] = {
        {"1024x150 (ratio 0.146)", 1024, 150, false}, {"1024x154 (ratio 0.150)", 1024, 154, true},
        {"63 wide", 63, 40, false},                   {"64x10", 64, 10, true},
        {"8 high", 100, 8, false},                    {"64x9 (ratio 0.14)", 64, 9, false},
    };
    for (FormatCase const& c : cases) {
        EXPECT_EQ(SolveHandlerBase::inputFormatCompatibleWithSolver({0, 0, c.width, c.height}), c.compatible)
            << c.name;
    }
}

// A progress sink that records what reaches it.
class RecordedProgress : public Zelkor::Base::Progress {
public:
    void report(float x) override { values.push_back(x); }
    std::vector<float> values;
};

std::vector<NLTDE_Energy> Energies()
{
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    NLTDE_DefaultsSetter::process(energies, setUps);
    return energies;
}

std::vector<NLTDE_SolverSetUp> SetUps()
{
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    NLTDE_DefaultsSetter::process(energies, setUps);
    return setUps;
}

Image Flat(int w, int h, int channels, float value)
{
    return MakeImage({0, 0, w, h}, channels, [value](int, int, int) { return value; });
}

// The two-frame stereo solve: frames wider than 1024 px at no more than 768 whatever the detail above it, narrower
// frames (1024 too) at the detail's target width.
TEST(SolveHandler, StereoSolveWidthCapsFramesWiderThan1024At768)
{
    struct Case {
        int width;
        float detail;
        int solved;
    } const cases[] = {{1920, 1.0f, 768}, {1025, 1.0f, 768},  {4096, 1.0f, 768},  {1920, 0.75f, 768},
                       {1920, 0.7f, 717}, {1920, 0.5f, 512},  {1024, 1.0f, 1024}, {1023, 1.0f, 1023},
                       {900, 1.0f, 900},  {900, 0.5f, 450},   {40, 1.0f, 64},     {1920, NAN, 64}};
    for (Case const& c : cases) {
        EXPECT_EQ(DisparityGeneratorSolveHandler::stereoSolveWidth(c.width, c.detail), c.solved)
            << c.width << " px at detail " << c.detail;
    }
}

// The two-frame set-up laid over the shared tables changes what it names and nothing else; lists of any length.
TEST(SolveHandler, TwoFrameSetUpTrimsTheFinestLevelAndThePriorLinks)
{
    std::vector<NLTDE_Energy> energies = Energies();
    std::vector<NLTDE_SolverSetUp> setUps = SetUps();
    DisparityGeneratorSolveHandler::setUpTwoFrameSolve(energies, setUps);
    ASSERT_EQ(energies.size(), 5u);
    ASSERT_EQ(setUps.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(setUps[i].numberOfWarps, i < 2 ? static_cast<int>(i) + 1 : NLTDE_DefaultsSetter::_numberOfWarps[i]);
        EXPECT_EQ(energies[i].NCCHalfWindowSize, i == 0 ? 2 : NLTDE_DefaultsSetter::_NCCHalfWindowSize[i]);
        EXPECT_EQ(energies[i].NLNeighbourhoodSize, 2);
        EXPECT_EQ(setUps[i].numberOfPrimalDualIterationsAtLastLevel, 5);
        EXPECT_EQ(setUps[i].numberOfPrimalDualIterationsForFlattening, 0);
        EXPECT_EQ(setUps[i].upsamplerRadius, 1);
        EXPECT_EQ(setUps[i].numberOfPrimalDualIterations, NLTDE_DefaultsSetter::_numberOfPrimalDualIterations);
        EXPECT_EQ(energies[i].dataTermGain, NLTDE_DefaultsSetter::_dataTermGain[i]);
        EXPECT_EQ(energies[i].NLAlpha, NLTDE_DefaultsSetter::_NLAlpha[i]);
    }

    std::vector<NLTDE_Energy> noEnergies;
    std::vector<NLTDE_SolverSetUp> noSetUps;
    DisparityGeneratorSolveHandler::setUpTwoFrameSolve(noEnergies, noSetUps);
    EXPECT_TRUE(noEnergies.empty());
    EXPECT_TRUE(noSetUps.empty());
}

TEST(SolveHandler, FormatsReducedFramesAndKeepsTheCurrentTimeAtFullResolution)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    DisparityGeneratorSolveHandler handler(manager, Energies(), SetUps(), 19);
    std::vector<Image> frames;
    for (int k = 0; k < 6; ++k) {
        frames.push_back(Flat(200, 61, 4, 0.1f * static_cast<float>(k + 1)));
    }
    handler.formatFrames(frames, "frames", "fullResolutionFrames", 100, 6, true);

    ImageTuple const& reduced = manager.getImageTuple("frames");
    ASSERT_EQ(reduced.size(), 6u);
    EXPECT_EQ(handler.getFramesSize(), (Box{0, 0, 100, 31})); // ceil(61 x 0.5)
    ImageTuple const& full = manager.getImageTuple("fullResolutionFrames");
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0].bounds(), (Box{0, 0, 200, 61}));
    // Element k of "frames" is frame k, made sRGB; the full-resolution pair is the first two frames.
    for (int k = 0; k < 6; ++k) {
        float const linear = 0.1f * static_cast<float>(k + 1);
        float const srgb = 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
        EXPECT_NEAR(At(reduced[k], 50, 15, 0), srgb, 1e-4f) << k;
        EXPECT_FLOAT_EQ(At(frames[static_cast<std::size_t>(k)], 50, 15, 0), linear) << "the caller's frame " << k;
    }
    EXPECT_NEAR(At(full[0], 10, 10, 0), 1.055f * std::pow(0.1f, 1.0f / 2.4f) - 0.055f, 1e-4f);
    EXPECT_NEAR(At(full[1], 10, 10, 0), 1.055f * std::pow(0.2f, 1.0f / 2.4f) - 0.055f, 1e-4f);

    // Frames that need no reduction are private copies on the CPU, so the solver may write into them.
    handler.formatFrames({frames[0], frames[1]}, "frames", "fullResolutionFrames", 1024, 2, false);
    EXPECT_EQ(handler.getFramesSize(), (Box{0, 0, 200, 61}));
    EXPECT_FALSE(manager.getImageTuple("frames")[0].sharesPixelsWith(frames[0]));
    EXPECT_TRUE(manager.getImageTuple("frames")[1].sharesPixelsWith(manager.getImageTuple("fullResolutionFrames")[1]));
    // Converted without reduction: sRGB colour in private copies, the caller's pixels as they were.
    handler.formatFrames({frames[0], frames[1]}, "frames", "fullResolutionFrames", 1024, 2, true);
    for (int k = 0; k < 2; ++k) {
        Image const& stored = manager.getImageTuple("frames")[k];
        EXPECT_FALSE(stored.sharesPixelsWith(frames[static_cast<std::size_t>(k)])) << k;
        float const linear = 0.1f * static_cast<float>(k + 1);
        EXPECT_NEAR(At(stored, 10, 10, 0), 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f, 1e-4f) << k;
        EXPECT_EQ(At(stored, 10, 10, 3), linear) << "alpha carried over " << k;
        EXPECT_FLOAT_EQ(At(frames[static_cast<std::size_t>(k)], 10, 10, 0), linear) << k;
    }

    // No list, no tuple.
    handler.formatFrames({}, "masks", "fullResolutionMasks", 100, 2, false);
    EXPECT_FALSE(manager.hasImageTupleNamed("masks"));
}

TEST(SolveHandler, DegenerateFramesGiveZeroFieldsAndComplete)
{
    struct Degenerate {
        char const* name;
        int width;
        int height;
    } const cases[] = {{"narrower than 64", 40, 30}, {"too flat", 400, 50}, {"too low", 64, 8}};
    for (Degenerate const& c : cases) {
        SCOPED_TRACE(c.name);
        BufferManager manager(CpuDevice(), CpuDevice());
        DisparityGeneratorSolveHandler handler(manager, Energies(), SetUps(), 19);
        RecordedProgress progress;
        Texture const texture(3);
        std::vector<Image> const frames{MakeFrame(texture, c.width, c.height, [](int, int) { return 0.0f; }),
                                        MakeFrame(texture, c.width, c.height, [](int, int) { return 1.0f; })};
        handler.solveSingleFrame(frames, {}, 1.0f, AlignmentConstraints(), &progress);
        for (Image const& field : {handler.getDisparityL(), handler.getDisparityR()}) {
            ASSERT_EQ(field.bounds(), (Box{0, 0, c.width, c.height}));
            for (int j = 0; j < c.height; j += 3)
                for (int i = 0; i < c.width; i += 3)
                    ASSERT_EQ(At(field, i, j, 0), 0.0f);
        }
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.front(), 0.0f);
        EXPECT_EQ(progress.values.back(), 1.0f);
    }
}

TEST(SolveHandler, RejectsFrameListsOfTheWrongLength)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    DisparityGeneratorSolveHandler handler(manager, Energies(), SetUps(), 19);
    Image const frame = Flat(96, 64, 4, 0.5f);
    using Zelkor::Base::Assert;
    AlignmentConstraints const none;
    EXPECT_THROW(handler.solveSingleFrame({frame}, {}, 1.0f, none, nullptr), Assert);
    EXPECT_THROW(handler.solveMultiFrame({frame, frame}, {}, 1.0f, none, nullptr), Assert);
    EXPECT_THROW(handler.solveSingleFrame({frame, frame}, {Flat(96, 64, 1, 1.0f)}, 1.0f, none, nullptr), Assert);
}

// NaN and infinite samples in the frames (and masks) leave every vector finite, reduced or not.
TEST(SolveHandler, NonFiniteInputGivesFiniteFields)
{
    for (float detail : {1.0f, 0.5f}) {
        SCOPED_TRACE(detail);
        Texture const texture(13);
        int const w = 192, h = 128;
        auto const poisoned = [&](float d) {
            return MakeImage({0, 0, w, h}, 4, [&](int i, int j, int c) {
                if (i > 40 && i < 60 && j > 40 && j < 60) {
                    return (i + j) % 2 == 0 ? NAN : INFINITY;
                }
                return c == 3 ? 1.0f : texture(static_cast<float>(i) - d, static_cast<float>(j));
            });
        };
        Image const mask = MakeImage({0, 0, w, h}, 1, [](int i, int, int) { return i == 100 ? NAN : 1.0f; });
        for (bool withMasks : {false, true}) {
            BufferManager manager(CpuDevice(), CpuDevice());
            DisparityGeneratorSolveHandler handler(manager, Energies(), SetUps(), 19);
            std::vector<Image> const masks = withMasks ? std::vector<Image>{mask, mask} : std::vector<Image>{};
            handler.solveSingleFrame({poisoned(0.0f), poisoned(1.0f)}, masks, detail, AlignmentConstraints(),
                                     nullptr);
            for (Image const& field : {handler.getDisparityL(), handler.getDisparityR()})
                for (int j = 0; j < h; ++j)
                    for (int i = 0; i < w; ++i)
                        ASSERT_TRUE(std::isfinite(At(field, i, j, 0)) && std::isfinite(At(field, i, j, 1)))
                            << i << ", " << j << (withMasks ? " with masks" : "");
        }
    }
}

// A field with a non-finite sample in a row of every few, from a seed.
Image NoisyField(int w, int h, unsigned seed)
{
    return MakeImage({0, 0, w, h}, 2, [seed](int i, int j, int c) {
        unsigned const v = (static_cast<unsigned>(i) * 73856093u) ^ (static_cast<unsigned>(j) * 19349663u) ^
                           (static_cast<unsigned>(c) * 83492791u) ^ seed;
        if (v % 97 == 0) {
            return v % 2 == 0 ? NAN : INFINITY;
        }
        return static_cast<float>(v % 1000) * 0.01f - 5.0f;
    });
}

void ExpectSameBits(Image const& a, Image const& b)
{
    ASSERT_EQ(a.bounds(), b.bounds());
    for (int j = 0; j < a.bounds().height(); ++j)
        for (int i = 0; i < a.bounds().width(); ++i)
            for (int c = 0; c < 2; ++c) {
                float const x = At(a, i, j, c), y = At(b, i, j, c);
                ASSERT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << i << ", " << j << ", " << c;
            }
}

// Both fields' upsampling and median run as strips of one parallel region: the same bits as each field's
// upsampling and MedianFilter3x3 over the whole image, for sizes down to a pixel and non-finite samples.
TEST(SolveHandler, FieldsStepsInStripsMatchTheWholeImageSteps)
{
    struct Size {
        int w, h;
    } const sizes[] = {{1, 1}, {2, 5}, {3, 3}, {7, 2}, {61, 37}, {300, 170}};
    for (Size const& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        BufferManager manager(CpuDevice(), CpuDevice());
        DisparityGeneratorSolveHandler handler(manager, Energies(), SetUps(), 19);
        Box const full{0, 0, size.w, size.h};
        handler.allocateVectorsAndAuxiliaryBuffers(full);
        ImageTuple const copies = manager.getImageTuple("filteredVectors");
        ImageTuple const vectors = handler.getVectors();
        std::vector<Image> fields, guides, expected;
        for (unsigned k = 0; k < 2; ++k) {
            Texture const texture(k + 5);
            guides.push_back(MakeFrame(texture, size.w, size.h, [](int, int) { return 0.0f; }));
            fields.push_back(NoisyField((size.w + 1) / 2, (size.h + 1) / 2, k));
            expected.push_back(MakeImage(full, 2, [](int, int, int) { return 0.0f; }));
            handler.upsampleLayer(NoisyField((size.w + 1) / 2, (size.h + 1) / 2, k), guides.back(), expected.back(),
                                  nullptr);
        }
        handler.upsampleLayers(fields, guides, {nullptr, nullptr}, copies, 2);
        for (int k = 0; k < 2; ++k) {
            ExpectSameBits(copies.at(k), expected[static_cast<std::size_t>(k)]);
        }
        // The median also over fields with a block of NaN larger than its window (pixels without a finite
        // neighbour keep their values).
        Image const scratch = MakeImage(full, 2, [](int, int, int) { return 0.0f; });
        for (bool const withHole : {false, true}) {
            for (int k = 0; k < 2; ++k) {
                if (withHole) {
                    Image const holed = MakeImage(full, 2, [&](int i, int j, int c) {
                        return i >= 1 && i < 6 && j >= 1 && j < 6 ? NAN : At(copies.at(k), i, j, c);
                    });
                    KRP::Common::Copy(holed, copies.at(k));
                }
                KRP::Common::Copy(copies.at(k), expected[static_cast<std::size_t>(k)]);
            }
            handler.medianFiltering(copies, vectors, 2);
            for (int k = 0; k < 2; ++k) {
                MedianFilter3x3(19).process(expected[static_cast<std::size_t>(k)], scratch);
                ExpectSameBits(vectors.at(k), expected[static_cast<std::size_t>(k)]);
            }
        }
    }
}

// Mean |field x - expected| and |field y| away from the border and the strip that leaves the picture.
struct FieldError {
    double x = 0;
    double y = 0;
};

FieldError ErrorOf(Image const& field, float expected, int strip, bool stripOnTheRight)
{
    int const w = field.bounds().width(), h = field.bounds().height();
    FieldError e;
    int n = 0;
    for (int j = 8; j < h - 8; ++j)
        for (int i = 8; i < w - 8; ++i) {
            if (stripOnTheRight ? i >= w - strip : i < strip) {
                continue;
            }
            e.x += std::fabs(At(field, i, j, 0) - expected);
            e.y += std::fabs(At(field, i, j, 1));
            ++n;
        }
    e.x /= n;
    e.y /= n;
    return e;
}

struct SolveCase {
    char const* name;
    int width;
    float detail;
    bool threeTimes;
    bool masks;
    std::vector<float> progress; // the reports outside the solver's 0.1 to 0.9
    int height;                  // 0: two thirds of the width
    int solvedWidth;             // the reduced frames' width
};

void PrintTo(SolveCase const& c, std::ostream* out)
{
    *out << c.name;
}

class ShiftedTexture : public testing::TestWithParam<SolveCase> {};

// The right view is the left view moved right by 1.5 px: disparityR is +1.5, disparityL -1.5, vertical 0,
// whether the solve runs at the frames' width or reduced and upsampled, with masks or over three times.
TEST_P(ShiftedTexture, GivesTheShiftInBothFields)
{
    SolveCase const& c = GetParam();
    float const d = 1.5f;
    int const w = c.width, h = c.height > 0 ? c.height : w * 2 / 3;
    Texture const texture(11);
    Image const left = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Image const right = MakeFrame(texture, w, h, [d](int, int) { return d; });
    std::vector<Image> const frames =
        c.threeTimes ? std::vector<Image>{left, right, left, right, left, right} : std::vector<Image>{left, right};
    std::vector<Image> masks;
    if (c.masks) {
        masks.assign(frames.size(), Flat(w, h, 1, 1.0f));
    }
    BufferManager manager(CpuDevice(), CpuDevice());
    DisparityGeneratorSolveHandler handler(manager, Energies(), SetUps(), 19);
    handler.convertInputsToSRGB(false);
    RecordedProgress progress;
    if (c.threeTimes) {
        handler.solveMultiFrame(frames, masks, c.detail, AlignmentConstraints(), &progress);
    } else {
        handler.solveSingleFrame(frames, masks, c.detail, AlignmentConstraints(), &progress);
    }
    FieldError const r = ErrorOf(handler.getDisparityR(), d, 4, true);
    FieldError const l = ErrorOf(handler.getDisparityL(), -d, 4, false);
    EXPECT_LT(r.x, 0.15) << "disparityR";
    EXPECT_LT(l.x, 0.15) << "disparityL";
    EXPECT_LT(r.y, 0.1);
    EXPECT_LT(l.y, 0.1);

    // The handler's own reports; the solver's lie within 0.1 to 0.9 and end at 0.9 (its finest level).
    std::vector<float> own;
    for (float v : progress.values) {
        if (v <= 0.1f || v >= 0.9f) {
            own.push_back(v);
        }
    }
    EXPECT_EQ(own, c.progress);
    EXPECT_EQ(handler.getFramesSize().width(), c.solvedWidth);
    // The caller's frames are left as they were.
    EXPECT_FLOAT_EQ(At(left, 20, 20, 0), texture(20.0f, 20.0f));
}

INSTANTIATE_TEST_SUITE_P(
    Solves, ShiftedTexture,
    testing::Values(SolveCase{"AtTheFramesWidth", 96, 1.0f, false, false, {0.0f, 0.9f, 0.9f, 1.0f}, 0, 96},
                    SolveCase{"ReducedAndUpsampled", 192, 0.5f, false, false, {0.0f, 0.9f, 0.9f, 0.95f, 1.0f}, 0, 96},
                    SolveCase{"WithMasks", 192, 0.5f, false, true, {0.0f, 0.9f, 0.9f, 0.95f, 1.0f}, 0, 96},
                    SolveCase{"WiderThanTheSolver", 1040, 1.0f, false, false, {0.0f, 0.9f, 0.9f, 0.95f, 1.0f}, 260,
                              DisparityGeneratorSolveHandler::kWideFrameWidth},
                    SolveCase{"OverThreeTimes", 96, 1.0f, true, false, {0.0f, 0.1f, 0.9f, 1.0f}, 0, 96}),
    [](testing::TestParamInfo<SolveCase> const& info) { return info.param.name; });

} // namespace
} // namespace KRP::NLTDE
