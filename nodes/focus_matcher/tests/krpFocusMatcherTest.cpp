// The focus matcher on a synthetic stereo pair: the view to correct is the sharp scene shifted by a known
// disparity and blurred by a known Gaussian; the target is the sharp scene in the same geometry (the other view
// rebuilt), with the pixels the shift leaves uncovered marked occluded and filled with a flat wrong colour.
// Away from the occlusions the match must bring the blurred view close to the sharp one; in the occlusions
// the compensation keeps the detail the flat target would kill. Then the guards, the settings that give the
// source back, the alpha, the mask, samples that are not numbers, refused arguments and simulated GPUs.

#include "focus_matcher/krpFocusMatcher.h"

#include "krpMatchingTesting.h"
#include "zkTestBlur.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <functional>
#include <limits>
#include <vector>

namespace KRP::Matching::Testing {
namespace {

using KRP::FocusMatcher::FocusMatcher;
using KRP::FocusMatcher::FocusMatchModeEnum;
using enum KRP::FocusMatcher::FocusMatchModeEnum;

constexpr int kWidth = 120;
constexpr int kHeight = 90;
// The sharp scene is shifted by this many columns, so the last 24 columns of the 120, 96 to 119,
// have no counterpart in the other view and form the occluded band.
constexpr int kDisparity = 24;
constexpr float kBlurSigma = 1.5f;
constexpr std::uint32_t kOpenCL = 4;
Box const kBounds{0, 0, kWidth, kHeight};
float const kNaN = std::numeric_limits<float>::quiet_NaN();

// The sharp scene: bars and a checker with hard edges over a smooth shading, every channel in (0.1, 0.9).
float Scene(int x, int y, int c)
{
    // The shade lies between 0.30 and 0.60 and the pattern adds at most 0.15 either way, so
    // samples stay within 0.15 to 0.75. The formula holds for any column, which the fixture needs:
    // with the shift it reads up to column 143, beyond the picture's width.
    float const shade = 0.45f + 0.1f * std::sin(0.05f * x + 0.7f * c) + 0.05f * std::cos(0.07f * y);
    float const bars = ((x / 5) % 2 == 0) ? 0.15f : -0.15f;
    float const checker = (((x / 9) + (y / 9)) % 2 == 0) ? 0.12f : -0.12f;
    // The upper half gets bars 5 pixels wide, the lower half squares of 9 pixels. The pattern's
    // weight falls from 1.0 to 0.8 to 0.6 over the three channels, so a mix-up of channels would
    // show in the comparisons.
    return shade + (y < kHeight / 2 ? bars : checker) * (1.0f - 0.2f * c);
}

// Test cases print as their names.
template <class Case>
    requires requires(Case c) { c.name; }
// GoogleTest finds this overload through the namespace of the case types. Without it a failing
// parameter would be printed as raw bytes. The constraint keeps it away from types without a name
// member.
void PrintTo(Case const& c, std::ostream* os)
{
    *os << c.name;
}

bool Occluded(int x)
{
    // With the fixture's numbers this is x >= 96. The pixel's place in the sharp scene, x + 24,
    // then lies outside the other view.
    return x + kDisparity >= kWidth;
}

// The colour channels of image blurred by a Gaussian of sigma (edges repeated), alpha kept.
Image Blurred(Image const& image, float sigma)
{
    std::vector<float> samples(kWidth * kHeight);
    Image blurred = MakeImage(kBounds, 4);
    // The full copy brings the alpha over; the loop below then replaces only channels 0 to 2.
    blurred.copyFrom(image);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                samples[y * kWidth + x] = Sample(image, x, y, c);
            }
        }
        // The blur works on one flat channel at a time and writes through the reference the
        // accessor returns, so the input image itself is never changed.
        FocusTesting::BlurInPlace(kWidth, kHeight, sigma, [&](int x, int y) -> float& { return samples[y * kWidth + x]; });
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                SetSample(blurred, x, y, c, samples[y * kWidth + x]);
            }
        }
    }
    return blurred;
}

// A fresh set of inputs and output for one match, all on the CPU. Tests change single members
// before matching, so each run builds its own. The members initialise in the order of declaration:
// source is blurred from truth, so truth must stay declared before it.
struct Pair {
    Image truth = ImageOf(kBounds, 4, [](int x, int y, int c) { return c == 3 ? 1.0f : Scene(x + kDisparity, y, c); });
    Image source = Blurred(truth, kBlurSigma);
    // Equal to truth in columns 0 to 95. In the occluded band each channel is constant (0.8, 0.3,
    // 0.3), so there the target has neither detail nor the right colour.
    Image target = ImageOf(kBounds, 4, [](int x, int y, int c) {
        return c == 3 ? 1.0f : Occluded(x) ? (c == 0 ? 0.8f : 0.3f) : Scene(x + kDisparity, y, c);
    });
    Image mask = ImageOf(kBounds, 1, [](int, int, int) { return 1.0f; });
    Image occlusion = ImageOf(kBounds, 1, [](int x, int, int) { return Occluded(x) ? 1.0f : 0.0f; });
    Image edges = ImageOf(kBounds, 1, [](int, int, int) { return 0.0f; });
    Image output = MakeImage(kBounds, 4);
};

// Mean absolute colour difference over the pixels whose column passes the filter, 3 pixels from the frame.
float MeanDifference(Image const& a, Image const& b, std::function<bool(int)> const& column)
{
    // The sum is kept in double because tens of thousands of small float differences are added up.
    double sum = 0.0;
    int count = 0;
    for (int y = 3; y < kHeight - 3; ++y) {
        for (int x = 3; x < kWidth - 3; ++x) {
            if (!column(x)) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                sum += std::abs(Sample(a, x, y, c) - Sample(b, x, y, c));
                ++count;
            }
        }
    }
    // The count is in samples, three to a pixel. Taking at least 1 gives 0 instead of 0 / 0 when
    // the filter lets no column through.
    return static_cast<float>(sum / std::max(count, 1));
}

// The root mean square of the horizontal and vertical colour gradients over the pixels whose column passes the
// filter: how sharp a picture looks (a blur spreads a step over more pixels, lowering it).
float Sharpness(Image const& image, std::function<bool(int)> const& column)
{
    double sum = 0.0;
    int count = 0;
    for (int y = 3; y < kHeight - 3; ++y) {
        for (int x = 3; x < kWidth - 3; ++x) {
            if (!column(x)) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                // Forward differences read one pixel to the right and one row on; the 3 pixel
                // margin of the loops keeps both reads inside the image.
                float const gx = Sample(image, x + 1, y, c) - Sample(image, x, y, c);
                float const gy = Sample(image, x, y + 1, c) - Sample(image, x, y, c);
                sum += gx * gx + gy * gy;
                ++count;
            }
        }
    }
    return static_cast<float>(std::sqrt(sum / std::max(count, 1)));
}

bool Visible(int x)
{
    // This is x < 88, so the 8 columns just before the occluded band at 96 do not count. Next to
    // the band the result may already be affected by the flat target.
    return x + kDisparity + 8 < kWidth;
}

// The occluded band but its first 12 columns, which the edge of the visible texture reaches.
bool InOcclusion(int x)
{
    // This is x >= 108. Together with the 3 pixel margin of the measuring functions, columns 108
    // to 116 are what gets measured.
    return Occluded(x - 12);
}

int NonFinite(Image const& image)
{
    // Counts samples, not pixels, and includes the alpha: a pixel with two bad channels adds 2.
    // The r and t edges of the bounds are exclusive.
    int count = 0;
    for (int y = image.bounds().y; y < image.bounds().t; ++y) {
        for (int x = image.bounds().x; x < image.bounds().r; ++x) {
            for (int c = 0; c < image.channels(); ++c) {
                count += !std::isfinite(Sample(image, x, y, c));
            }
        }
    }
    return count;
}

void MatchPair(FocusMatcher const& matcher, Pair& pair)
{
    matcher.process(pair.source, pair.target, pair.mask, pair.occlusion, pair.edges, pair.output);
}

// The limits are relative to the fixture's own blurred and sharp views, so they need no change
// when the scene's contrast does. For a blurred view that is off by 0.04 on average, a ratio of
// 0.85 asks for less than 0.034 and a ratio of 0.2 for less than 0.008.
struct ModeCase {
    std::string name;
    FocusMatchModeEnum mode;
    float errorRatio;      // the match's error against the sharp view at most this fraction of the blurred one's
    float sharpnessLow;    // the match's sharpness over the sharp view's, at least
};

class FocusMatcherModes : public testing::TestWithParam<ModeCase> {};

TEST_P(FocusMatcherModes, BringTheBlurredViewCloseToTheSharpOne)
{
    CpuManager cpu;
    FocusMatcher matcher(cpu.manager, 19);
    matcher.setFocusMatchMode(GetParam().mode);
    Pair pair;
    MatchPair(matcher, pair);
    float const before = MeanDifference(pair.source, pair.truth, Visible);
    float const after = MeanDifference(pair.output, pair.truth, Visible);
    float const sharp = Sharpness(pair.truth, Visible);
    EXPECT_EQ(NonFinite(pair.output), 0);
    // Checks the fixture and not the matcher: if the source kept 60 percent or more of the sharp
    // view's gradients, the limits below would say little about the correction.
    EXPECT_LT(Sharpness(pair.source, Visible), 0.6f * sharp) << "the fixture's blur";
    EXPECT_LT(after, GetParam().errorRatio * before);
    // The measured values go into the test report only, to help when the limits have to be
    // adjusted; they decide nothing.
    RecordProperty("difference", std::to_string(before) + " -> " + std::to_string(after));
    RecordProperty("sharpness", std::to_string(Sharpness(pair.source, Visible)) + " -> " +
                                    std::to_string(Sharpness(pair.output, Visible)) + " of " + std::to_string(sharp));
    EXPECT_GT(Sharpness(pair.output, Visible), GetParam().sharpnessLow * sharp);
    // The upper limit catches oversharpening, which the lower limit alone would let pass: halos
    // around the edges raise the gradients above those of the sharp view.
    EXPECT_LT(Sharpness(pair.output, Visible), 1.15f * sharp);
}

INSTANTIATE_TEST_SUITE_P(Modes, FocusMatcherModes,
                         testing::Values(ModeCase{"MatchEdges", kMatchEdges, 0.85f, 0.6f},
                                         ModeCase{"ReconstructEdges", kReconstructEdges, 0.2f, 0.95f}),
                         [](testing::TestParamInfo<ModeCase> const& info) { return info.param.name; });

// The occluded band's target is flat: its plain gain would remove the source's detail there. Compensation
// carries the gain of the visible neighbours into the band instead.
TEST(FocusMatcherOcclusions, CompensationKeepsTheDetailTheFlatTargetWouldRemove)
{
    CpuManager cpu;
    // Indexed by the compensate flag: element 0 holds the run without compensation, element 1 the
    // run with it. The loop fills both before they are compared.
    float sharpness[2];
    for (bool compensate : {false, true}) {
        FocusMatcher matcher(cpu.manager, 19);
        matcher.setCompensate(compensate);
        // 24 + 6 = 30 columns. The band's last column, 119, lies 24 columns from the nearest
        // visible one, 95, so even there visible neighbours are in reach. A size well below 24
        // would leave the far columns without any.
        matcher.setCompensateSupportSize(kDisparity + 6); // reaches across the band
        Pair pair;
        MatchPair(matcher, pair);
        sharpness[compensate] = Sharpness(pair.output, InOcclusion);
        EXPECT_EQ(NonFinite(pair.output), 0);
    }
    // An unprocessed pair, since those of the loop are gone; its source is the reference for both
    // limits.
    Pair pair;
    EXPECT_LT(sharpness[false], 0.5f * Sharpness(pair.source, InOcclusion));
    // The visible neighbours need sharpening, so the gain carried into the band must raise the
    // source's detail there, not merely preserve it.
    EXPECT_GT(sharpness[true], Sharpness(pair.source, InOcclusion));
}

// The expected gain is VT / VS, for example 0.25 / 0.5 = 0.5 or 3.0 / 0.5 = 6. It is 1 when VS is
// zero or below kFlatContrast, or when either value is not finite, so that no division result of
// that kind reaches the picture.
struct GainCase {
    std::string name;
    float VT;
    float VS;
    float gain;
};

class FocusMatcherGain : public testing::TestWithParam<GainCase> {};

TEST_P(FocusMatcherGain, IsTheContrastRatioWhereTheSourceHasDetailElseOne)
{
    CpuManager cpu;
    FocusMatcher const matcher(cpu.manager, 19);
    Image const VT = ImageOf(kBounds, 4, [](int, int, int) { return GetParam().VT; });
    Image const VS = ImageOf(kBounds, 4, [](int, int, int) { return GetParam().VS; });
    // The const applies to the Image object and not to its samples, which computeGain still fills.
    Image const gain = MakeImage(kBounds, 4);
    matcher.computeGain(VT, VS, gain);
    EXPECT_EQ(Compare(gain, ImageOf(kBounds, 4, [](int, int, int) { return GetParam().gain; }), 1e-6f), "");
}

INSTANTIATE_TEST_SUITE_P(
    Guards, FocusMatcherGain,
    testing::Values(GainCase{"Ratio", 0.25f, 0.5f, 0.5f}, GainCase{"Sharpening", 3.0f, 0.5f, 6.0f},
                    GainCase{"BothFlat", 0.0f, 0.0f, 1.0f}, GainCase{"FlatSource", 2.0f, 0.0f, 1.0f},
                    GainCase{"NearlyFlatSource", 0.5f, 0.5f * FocusMatcher::kFlatContrast, 1.0f},
                    GainCase{"NaNSource", 0.5f, kNaN, 1.0f}, GainCase{"NaNTarget", kNaN, 0.5f, 1.0f},
                    GainCase{"InfiniteTarget", std::numeric_limits<float>::infinity(), 0.5f, 1.0f}),
    [](testing::TestParamInfo<GainCase> const& info) { return info.param.name; });

// A flat area (a black border wider than the filters reach) beside detail: the plain contrast ratio is 0 / 0
// there. The result stays finite and the flat area keeps the source's values.
TEST(FocusMatcherGuards, ABlackBorderStaysAsItIs)
{
    CpuManager cpu;
    FocusMatcher const matcher(cpu.manager, 19);
    Pair pair;
    // Columns 0 to 39 become black in colour while the alpha keeps its 1.
    constexpr int kBorder = 40;
    auto const black = [](Image const& image) {
        return ImageOf(kBounds, 4, [&](int x, int y, int c) { return x < kBorder && c < 3 ? 0.0f : Sample(image, x, y, c); });
    };
    pair.truth = black(pair.truth);
    // The source has to be blurred again from the blackened truth. The one the pair was built with
    // still carries the texture in the border and would not be flat there.
    pair.source = Blurred(pair.truth, kBlurSigma);
    pair.target = black(pair.target);
    MatchPair(matcher, pair);
    EXPECT_EQ(NonFinite(pair.output), 0);
    // With the measuring margin these are columns 3 to 11, at least 28 columns away from the first
    // textured one, 40.
    auto const border = [](int x) { return x < 12; };
    EXPECT_LT(MeanDifference(pair.output, pair.source, border), 1e-5f);
    // Columns 52 to 87: clear of the black border's edge on one side and of the occluded band on
    // the other. This shows that the guard for flat areas does not switch off the correction
    // beside them.
    auto const textured = [](int x) { return x >= kBorder + 12 && Visible(x); };
    EXPECT_LT(MeanDifference(pair.output, pair.truth, textured), MeanDifference(pair.source, pair.truth, textured));
}

TEST(FocusMatcherGuards, TheLocalDeviationOfAFlatImageIsZeroNotNaN)
{
    // The two values of the checker differ by a single float step near 97.3, about 7.6e-6, whereas
    // their squares, near 9467, can only be stored in steps of about 0.001. The difference of the
    // two box means is therefore pure rounding error, and the root of a negative one would be NaN.
    CpuManager cpu;
    FocusMatcher const matcher(cpu.manager, 19);
    // Large values: box(x^2) - box(x)^2 rounds to either sign.
    Image const flat = ImageOf(kBounds, 4, [](int x, int y, int) { return 97.3f + ((x * 7 + y * 3) % 2) * 1e-5f; });
    Image const deviation = MakeImage(kBounds, 4);
    matcher.computeVariance(flat, deviation, FocusMatcher::kContrastRadius);
    EXPECT_EQ(NonFinite(deviation), 0);
    EXPECT_EQ(Compare(deviation, ImageOf(kBounds, 4, [](int, int, int) { return 0.0f; }), 2e-3f), "");
}

struct IdentityCase {
    std::string name;
    FocusMatchModeEnum mode;
    bool compensate;
};

class FocusMatcherStrengthZero : public testing::TestWithParam<IdentityCase> {};

TEST_P(FocusMatcherStrengthZero, GivesTheSourceBack)
{
    CpuManager cpu;
    FocusMatcher matcher(cpu.manager, 19);
    matcher.setFocusMatchMode(GetParam().mode);
    matcher.setCompensate(GetParam().compensate);
    matcher.setStrength(0.0f);
    Pair pair;
    MatchPair(matcher, pair);
    // All four channels are compared. The tolerance of 2e-4 admits small arithmetic differences,
    // unlike the mask test below, which asks for exact equality where nothing is corrected.
    EXPECT_EQ(Compare(pair.output, pair.source, 2e-4f), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, FocusMatcherStrengthZero,
                         testing::Values(IdentityCase{"MatchEdges", kMatchEdges, false},
                                         IdentityCase{"ReconstructEdges", kReconstructEdges, false},
                                         IdentityCase{"MatchEdgesCompensated", kMatchEdges, true}),
                         [](testing::TestParamInfo<IdentityCase> const& info) { return info.param.name; });

// With toAlpha off, the source's alpha must come through whatever the other settings are. With it
// on, the alpha shows the compensated area, which is empty when compensate is off.
struct AlphaCase {
    std::string name;
    FocusMatchModeEnum mode;
    bool compensate;
    bool toAlpha;
};

class FocusMatcherAlpha : public testing::TestWithParam<AlphaCase> {};

TEST_P(FocusMatcherAlpha, IsTheSourcesOrTheCompensatedArea)
{
    CpuManager cpu;
    FocusMatcher matcher(cpu.manager, 19);
    matcher.setFocusMatchMode(GetParam().mode);
    matcher.setCompensate(GetParam().compensate);
    matcher.setOutputCompensatedAreasToAlpha(GetParam().toAlpha);
    Pair pair;
    // The alpha becomes a checker of 0.25 and 0.75. The fixture's constant 1 could not be told
    // from a fully compensated pixel, and neither new value passes the limits for the band or the
    // visible part. The new image is complete before it is assigned, so the lambda still reads the
    // old source.
    pair.source = ImageOf(kBounds, 4, [&](int x, int y, int c) {
        return c == 3 ? 0.25f + 0.5f * ((x + y) % 2) : Sample(pair.source, x, y, c);
    });
    MatchPair(matcher, pair);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            float const alpha = Sample(pair.output, x, y, 3);
            if (!GetParam().toAlpha) {
                ASSERT_FLOAT_EQ(alpha, Sample(pair.source, x, y, 3)) << x << ", " << y;
            } else if (!GetParam().compensate) {
                ASSERT_EQ(alpha, 0.0f) << x << ", " << y;
            } else if (Occluded(x - 2)) {
                ASSERT_GT(alpha, 0.9f) << x << ", " << y;
            } else if (x + kDisparity + 6 < kWidth) {
                ASSERT_LT(alpha, 1e-3f) << x << ", " << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, FocusMatcherAlpha,
                         testing::Values(AlphaCase{"SourceAlpha", kMatchEdges, true, false},
                                         AlphaCase{"SourceAlphaReconstruct", kReconstructEdges, true, false},
                                         AlphaCase{"CompensatedArea", kMatchEdges, true, true},
                                         AlphaCase{"CompensatedAreaReconstruct", kReconstructEdges, true, true},
                                         AlphaCase{"NothingCompensated", kMatchEdges, false, true},
                                         AlphaCase{"NothingCompensatedReconstruct", kReconstructEdges, false, true}),
                         [](testing::TestParamInfo<AlphaCase> const& info) { return info.param.name; });

// A mask smaller than the image: outside its bounds, and where it is 0, the source stays untouched.
TEST(FocusMatcherMask, OutsideTheMaskTheSourceIsUntouched)
{
    CpuManager cpu;
    FocusMatcher const matcher(cpu.manager, 19);
    Pair pair;
    // The box is given as x, y, r, t, so it covers columns 20 to 79 and rows 10 to 59. The mask is
    // 1 only up to column 49, which tests both its zeros and the area beyond its bounds.
    Box const inner{20, 10, 80, 60};
    pair.mask = ImageOf(inner, 1, [](int x, int, int) { return x < 50 ? 1.0f : 0.0f; });
    MatchPair(matcher, pair);
    int changedInside = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            bool const corrected = x >= inner.x && x < 50 && y >= inner.y && y < inner.t;
            for (int c = 0; c < 4; ++c) {
                if (!corrected) {
                    // Exact equality, alpha included: an uncorrected pixel must be a copy of the
                    // source and not the result of taking it apart and adding it up again.
                    ASSERT_EQ(Sample(pair.output, x, y, c), Sample(pair.source, x, y, c)) << x << ", " << y;
                } else {
                    changedInside += std::abs(Sample(pair.output, x, y, c) - Sample(pair.source, x, y, c)) > 1e-3f;
                }
            }
        }
    }
    // The corrected area has 30 x 50 = 1500 pixels, or 6000 samples with the alpha. Requiring over
    // 1000 visible changes keeps the test from passing when the matcher simply returns the source.
    EXPECT_GT(changedInside, 1000);
}

struct InvalidCase {
    std::string name;
    std::function<void(Pair&)> poison;
    int nonFinite; // samples of the output that are not numbers
};

class FocusMatcherInvalidSamples : public testing::TestWithParam<InvalidCase> {};

// Samples that are not numbers stay where they are: no filter spreads them.
TEST_P(FocusMatcherInvalidSamples, StayWhereTheyAre)
{
    CpuManager cpu;
    FocusMatcher const matcher(cpu.manager, 19);
    Pair pair;
    // The poison is applied after the pair is built, so the fixture's own blur does not spread it
    // and the number of bad input samples stays known.
    GetParam().poison(pair);
    MatchPair(matcher, pair);
    EXPECT_EQ(NonFinite(pair.output), GetParam().nonFinite);
}

// Sets 4 x 4 = 16 samples of one channel, in columns 30 to 33 and rows 40 to 43, inside the
// visible part. A poisoned source must therefore leave exactly 16 bad samples in the output, and a
// poisoned target, occlusion, edge image or mask none.
void SetBlock(Image const& image, int c, float value)
{
    for (int y = 40; y < 44; ++y) {
        for (int x = 30; x < 34; ++x) {
            SetSample(image, x, y, c, value);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FocusMatcherInvalidSamples,
    testing::Values(InvalidCase{"SourceNaN", [](Pair& p) { SetBlock(p.source, 0, kNaN); }, 16},
                    InvalidCase{"SourceInfinity",
                                [](Pair& p) { SetBlock(p.source, 1, std::numeric_limits<float>::infinity()); }, 16},
                    InvalidCase{"TargetNaN", [](Pair& p) { SetBlock(p.target, 2, kNaN); }, 0},
                    InvalidCase{"OcclusionNaN", [](Pair& p) { SetBlock(p.occlusion, 0, kNaN); }, 0},
                    InvalidCase{"EdgesNaN", [](Pair& p) { SetBlock(p.edges, 0, kNaN); }, 0},
                    InvalidCase{"MaskNaN", [](Pair& p) { SetBlock(p.mask, 0, kNaN); }, 0}),
    [](testing::TestParamInfo<InvalidCase> const& info) { return info.param.name; });

struct RefusedCase {
    std::string name;
    std::function<void(Pair&)> spoil;
};

class FocusMatcherRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(FocusMatcherRefuses, ArgumentsThatDoNotFit)
{
    CpuManager cpu;
    FocusMatcher const matcher(cpu.manager, 19);
    Pair pair;
    GetParam().spoil(pair);
    // The output is compared with a snapshot, so the test does not depend on what a new image
    // contains. For the case with an empty output, before stays empty as well.
    Image before;
    if (!pair.output.isEmpty()) {
        before = MakeImage(kBounds, 4);
        before.copyFrom(pair.output);
    }
    // For nothing to be written, process has to check all its arguments before its first write to
    // the output.
    EXPECT_THROW(MatchPair(matcher, pair), Zelkor::Base::Exception);
    EXPECT_EQ(Compare(pair.output, before, 0.0f), "") << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, FocusMatcherRefuses,
    testing::Values(RefusedCase{"ThreeChannelSource", [](Pair& p) { p.source = MakeImage(kBounds, 3); }},
                    RefusedCase{"OtherTargetBounds", [](Pair& p) { p.target = MakeImage({0, 0, 60, 90}, 4); }},
                    RefusedCase{"TwoChannelOcclusion", [](Pair& p) { p.occlusion = MakeImage(kBounds, 2); }},
                    RefusedCase{"EmptyEdges", [](Pair& p) { p.edges = Image(); }},
                    RefusedCase{"EmptySource",
                                [](Pair& p) {
                                    // All three are emptied together so that they still agree with
                                    // each other; a mere mismatch between source, target and
                                    // output cannot be the reason for the refusal.
                                    p.source = p.target = p.output = Image();
                                }}),
    [](testing::TestParamInfo<RefusedCase> const& info) { return info.param.name; });

// ---- Simulated GPUs ----

Image MatchOn(BufferManager& manager, Compute::Device& device, FocusMatchModeEnum mode)
{
    // Every call builds its inputs anew, so a retry after a failed run starts from the same
    // pixels. The device says where the images are placed and may differ from the manager's own,
    // as in the test without GPU memory.
    Pair pair;
    FocusMatcher matcher(manager, 19);
    matcher.setFocusMatchMode(mode);
    Image const out = MakeImage(kBounds, 4).distributeTo(device);
    matcher.process(pair.source.distributeTo(device), pair.target.distributeTo(device), pair.mask.distributeTo(device),
                    pair.occlusion.distributeTo(device), pair.edges.distributeTo(device), out);
    // The result is brought back to the CPU, where the tests read its samples.
    return out.distributeTo(CpuDevice());
}

Image MatchOnTheCpu(FocusMatchModeEnum mode)
{
    // With the CPU as both devices there is nothing to switch to; this run gives the reference
    // pixels for the GPU tests.
    BufferManager manager(CpuDevice(), CpuDevice());
    return MatchOn(manager, CpuDevice(), mode);
}

class FocusMatcherOnASimulatedGPU : public testing::TestWithParam<FocusMatchModeEnum> {};

TEST_P(FocusMatcherOnASimulatedGPU, GivesTheCpusPixels)
{
    // Declared first so that it is destroyed last: the manager and the images refer to the
    // simulated device and must be gone before it.
    Simulation::ScopedSimulatedGPUs const gpus("opencl");
    Compute::Device& gpu = SimulatedGPU(kOpenCL);
    BufferManager manager(gpu, CpuDevice());
    Diagnostics::ScopedLaunchLog log;
    Image const result = MatchOn(manager, gpu, GetParam());
    // The log is read before the reference run below, whose launches on the CPU would otherwise be
    // among the records. A kernel that silently ran elsewhere would show here by its device name.
    for (Diagnostics::LaunchRecord const& r : log.records()) {
        EXPECT_EQ(r.deviceName, "Simulated GPU 0") << r.kernelName;
    }
    // A tolerance of 0: both devices must agree in every sample, so a switch in the middle of a
    // job cannot be seen in the picture.
    EXPECT_EQ(Compare(result, MatchOnTheCpu(GetParam()), 0.0f), "");
    EXPECT_EQ(manager.numberOfImagesOnDevice(&gpu), 0);
}

TEST_P(FocusMatcherOnASimulatedGPU, FailedLaunchThenCpuRetryGivesTheCpusPixels)
{
    // The failure comes only after a number of launches, so the match is already under way and has
    // results to give up when the exception leaves it.
    Simulation::ScopedSimulatedGPUs const gpus("opencl", "launch-fail-after=30");
    Compute::Device& gpu = SimulatedGPU(kOpenCL);
    BufferManager manager(gpu, CpuDevice());
    EXPECT_THROW(MatchOn(manager, gpu, GetParam()), Zelkor::Base::Exception);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&gpu), 0) << "scratch images are released on the way out";
    // The capture starts after the failed run, so the text compared is what the reset itself
    // prints.
    testing::internal::CaptureStdout();
    manager.resetToCPU(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: switching to CPU.\n");
    // The same manager is used again: after the reset it must be fully usable, with nothing left
    // over from the run that was broken off.
    EXPECT_EQ(Compare(MatchOn(manager, CpuDevice(), GetParam()), MatchOnTheCpu(GetParam()), 0.0f), "");
}

TEST_P(FocusMatcherOnASimulatedGPU, WithoutGpuMemoryFinishesOnTheCpu)
{
    Simulation::ScopedSimulatedGPUs const gpus("opencl", "alloc-fail-after=5");
    Compute::Device& gpu = SimulatedGPU(kOpenCL);
    BufferManager manager(gpu, CpuDevice());
    testing::internal::CaptureStdout();
    // The inputs stay on the CPU, so the failing allocations are those made through the manager
    // and not those of the test's own transfers. No exception is expected here: the manager
    // switches to the CPU by itself and the match runs to its end.
    Image const result = MatchOn(manager, CpuDevice(), GetParam());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: not enough memory on GPU, switching to CPU.\n");
    // The switch lasts beyond the match, so later work with this manager stays on the CPU.
    EXPECT_EQ(manager.getCurrentDevice(), &CpuDevice());
    EXPECT_EQ(Compare(result, MatchOnTheCpu(GetParam()), 0.0f), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, FocusMatcherOnASimulatedGPU, testing::Values(kMatchEdges, kReconstructEdges),
                         [](testing::TestParamInfo<FocusMatchModeEnum> const& info) {
                             // The parameter is a bare enum without a name member, so its test
                             // name is chosen here; a further mode in the list would need its own
                             // name, since test names must be unique.
                             return std::string(info.param == kMatchEdges ? "MatchEdges" : "ReconstructEdges");
                         });

} // namespace
} // namespace KRP::Matching::Testing
