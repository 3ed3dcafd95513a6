// The guided filter against a direct double-precision reference (one guide and colour guidance), its
// edge-preserving behaviour on a step, tiling (equal to the whole image at once, in place or not), the channel
// rules, the covariance kernel's launch and solve, released scratch images and refused arguments.

#include "matching/krpGuidedFilter.h"

#include "krpGuidedFilterKernels.h"
#include "krpMatchingTesting.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpBlur.h"
#include "imageops/krpMergeAndCopy.h"

#include "core/zkException.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace KRP::Matching::Testing {
namespace {

using KRP::GuidedFilter::GuidedFilter;

// Plain images of doubles, indexed from the corner, for the reference filter.
struct Plane {
    // Samples lie row by row from the image's lowest x and y: with w = 31, at(2, 1) is v[33].
    // Indices are not checked, so callers clamp them or stay within w and h.
    int w = 0, h = 0;
    std::vector<double> v;
    double& at(int i, int j) { return v[static_cast<std::size_t>(j * w + i)]; }
    double at(int i, int j) const { return v[static_cast<std::size_t>(j * w + i)]; }
};

// Pixel (b.x, b.y) becomes index (0, 0), so an image with a moved corner and its reference share
// one indexing.
Plane PlaneOf(Image const& image, int c)
{
    Box const b = image.bounds();
    Plane p{b.width(), b.height(), std::vector<double>(static_cast<std::size_t>(b.width() * b.height()))};
    for (int j = 0; j < p.h; ++j)
        for (int i = 0; i < p.w; ++i)
            p.at(i, j) = Sample(image, b.x + i, b.y + j, c);
    return p;
}

// The box mean of radius r with the edge pixels repeated outward (as KRP::Common::BoxBlur).
Plane BoxMean(Plane const& p, int r)
{
    Plane out = p;
    for (int j = 0; j < p.h; ++j)
        for (int i = 0; i < p.w; ++i) {
            // Clamping makes an edge pixel count again for each tap beyond it: with r = 1 the
            // corner pixel is taken 4 times out of 9. The divisor therefore stays (2r + 1) squared
            // at the edges too, and radius 0 returns the plane unchanged.
            double sum = 0.0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    sum += p.at(std::clamp(i + dx, 0, p.w - 1), std::clamp(j + dy, 0, p.h - 1));
            out.at(i, j) = sum / ((2 * r + 1) * (2 * r + 1));
        }
    return out;
}

// Both planes must have the same size, as the loop runs over the samples of a.
Plane Product(Plane const& a, Plane const& b)
{
    Plane out = a;
    for (std::size_t k = 0; k < a.v.size(); ++k)
        out.v[k] = a.v[k] * b.v[k];
    return out;
}

// The guided filter of p by the guides (one: the plain filter; three: colour guidance), in double.
Plane ReferenceFilter(Plane const& p, std::vector<Plane> const& guides, int r, double epsilon)
{
    // Around each pixel p is fitted by a linear function of the guides, a . I + b, over the box.
    // The coefficients of the boxes that overlap a pixel are then averaged, so an output pixel
    // depends on samples up to 2r away.
    int const n = static_cast<int>(guides.size());
    Plane const meanP = BoxMean(p, r);
    std::vector<Plane> meanI, cov;
    for (Plane const& g : guides) {
        meanI.push_back(BoxMean(g, r));
        cov.push_back(BoxMean(Product(g, p), r));
    }
    std::vector<std::vector<Plane>> corr(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            corr[static_cast<std::size_t>(j)].push_back(BoxMean(Product(guides[j], guides[k]), r));
    // p only gives a and b their size here; the pixel loop overwrites each sample.
    std::vector<Plane> a(static_cast<std::size_t>(n), p);
    Plane b = p;
    for (std::size_t q = 0; q < p.v.size(); ++q) {
        Eigen::MatrixXd S(n, n);
        Eigen::VectorXd c(n);
        // Epsilon goes on the diagonal alone. It keeps the system solvable where the guides are
        // flat and draws the coefficients toward 0. With one guide the solution is cov / (var +
        // epsilon): cov 0.03, var 0.01 and epsilon 0.01 give a = 1.5.
        for (int j = 0; j < n; ++j) {
            c(j) = cov[j].v[q] - meanI[j].v[q] * meanP.v[q];
            for (int k = 0; k < n; ++k)
                S(j, k) = corr[j][k].v[q] - meanI[j].v[q] * meanI[k].v[q] + (j == k ? epsilon : 0.0);
        }
        Eigen::VectorXd const x = S.ldlt().solve(c);
        // b is what the guides leave unexplained of the mean: with mean p 0.5, mean I 0.4 and a =
        // 1.5 it is 0.5 - 0.6 = -0.1.
        b.v[q] = meanP.v[q];
        for (int j = 0; j < n; ++j) {
            a[j].v[q] = x(j);
            b.v[q] -= x(j) * meanI[j].v[q];
        }
    }
    // The averaging has to wait until a and b are known at every pixel. The averaged coefficients
    // are applied to the guide itself, not to its mean, which is how the guide's detail gets into
    // the output.
    Plane out = BoxMean(b, r);
    for (int j = 0; j < n; ++j) {
        Plane const meanA = BoxMean(a[j], r);
        for (std::size_t q = 0; q < p.v.size(); ++q)
            out.v[q] += meanA.v[q] * guides[j].v[q];
    }
    return out;
}

// The planes are compared by index, so expected must have the size of the image.
double MaxDifference(Image const& image, int c, Plane const& expected)
{
    Plane const actual = PlaneOf(image, c);
    double worst = 0.0;
    for (std::size_t q = 0; q < actual.v.size(); ++q)
        worst = std::max(worst, std::fabs(actual.v[q] - expected.v[q]));
    return worst;
}

// One parameter set; the name becomes the suffix of the test's name, so it has to be unique and
// may hold only letters, digits and underscores.
struct ReferenceCase {
    char const* name;
    Box bounds;
    int radius;
    float epsilon;
    KRP::GuidedFilter::FilteringType type;
};

class GuidedFilterReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(GuidedFilterReference, MatchesTheDirectFilter)
{
    ReferenceCase const& c = GetParam();
    CpuManager cpu;
    Image const input = RandomImage(c.bounds, 3, 1);
    Image const guide = RandomImage(c.bounds, 3, 2);
    Image const out = MakeImage(c.bounds, 3);
    GuidedFilter(cpu.manager, c.radius, c.epsilon, c.type, kFlags).process(input, guide, out);
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<Plane> guides;
        // With colour guidance the three guide channels form one 3 x 3 system for each input
        // channel. Otherwise channel ch is guided by guide channel ch alone, a 1 x 1 system.
        if (c.type == KRP::GuidedFilter::kColourGuide) {
            guides = {PlaneOf(guide, 0), PlaneOf(guide, 1), PlaneOf(guide, 2)};
        } else {
            guides = {PlaneOf(guide, ch)};
        }
        Plane const expected = ReferenceFilter(PlaneOf(input, ch), guides, c.radius, c.epsilon);
        // The tolerance covers the difference between the filter's float samples and the
        // reference's double arithmetic.
        EXPECT_LT(MaxDifference(out, ch, expected), 2e-4) << "channel " << ch;
    }
    EXPECT_EQ(cpu.manager.numberOfImagesOnDevice(&CpuDevice()), 0) << "every scratch image is released";
}

// Radius 0 is the degenerate case: the box is one pixel, variance and covariance are 0, so a = 0,
// b = p and the output is the input. The moved corners show whether a kernel confuses image
// coordinates with offsets from the corner.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuidedFilterReference,
    testing::Values(ReferenceCase{"PerChannelRadius3", {0, 0, 31, 23}, 3, 1e-2f, KRP::GuidedFilter::kPerChannelGuide},
                    ReferenceCase{"PerChannelMovedCorner", {-9, 4, 17, 30}, 2, 1e-3f,
                                  KRP::GuidedFilter::kPerChannelGuide},
                    ReferenceCase{"PerChannelRadius0", {0, 0, 9, 7}, 0, 1e-2f, KRP::GuidedFilter::kPerChannelGuide},
                    ReferenceCase{"ColourGuide", {0, 0, 29, 21}, 2, 1e-2f, KRP::GuidedFilter::kColourGuide},
                    ReferenceCase{"ColourGuideMovedCorner", {5, -3, 24, 19}, 1, 1e-1f,
                                  KRP::GuidedFilter::kColourGuide}),
    [](testing::TestParamInfo<ReferenceCase> const& info) { return info.param.name; });

TEST(GuidedFilter, BorderIsFourRadiiAndOne)
{
    CpuManager cpu;
    // 4 x 8 + 1 = 33, and 4 x 3 + 1 = 13 below. Epsilon plays no part in it.
    EXPECT_EQ(GuidedFilter(cpu.manager, 8, 1e-7f, KRP::GuidedFilter::kPerChannelGuide, kFlags).getBorder(), 33);
    EXPECT_EQ(GuidedFilter(cpu.manager, 3, 1e-7f, KRP::GuidedFilter::kPerChannelGuide, kFlags).getBorder(), 13);
}

// The mean of the guide channels guides every channel: the reference with the mean as its one guide.
TEST(GuidedFilter, MeanGuideUsesTheMeanOfTheGuideChannels)
{
    CpuManager cpu;
    Box const bounds{0, 0, 21, 17};
    Image const input = RandomImage(bounds, 2, 3);
    Image const guide = RandomImage(bounds, 3, 4);
    Image const out = MakeImage(bounds, 2);
    GuidedFilter(cpu.manager, 2, 1e-2f, KRP::GuidedFilter::kMeanGuide, kFlags).process(input, guide, out);
    Plane mean = PlaneOf(guide, 0);
    // mean starts as a copy of channel 0 and is overwritten as the loop goes; the three terms are
    // read from the guide again, so no averaged value enters a later sum.
    for (std::size_t q = 0; q < mean.v.size(); ++q)
        mean.v[q] = (PlaneOf(guide, 0).v[q] + PlaneOf(guide, 1).v[q] + PlaneOf(guide, 2).v[q]) / 3.0;
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT(MaxDifference(out, ch, ReferenceFilter(PlaneOf(input, ch), {mean}, 2, 1e-2)), 2e-4);
}

// A step edge guided by itself stays a step (the box blur smears it over the radius).
TEST(GuidedFilter, PreservesAStepEdge)
{
    CpuManager cpu;
    Box const bounds{0, 0, 40, 12};
    // Where half of the box lies on each side the variance is 0.3 squared = 0.09, far above
    // epsilon 1e-4, so a is about 0.999 and the output follows the guide. On flat ground a is 0
    // and the mean is already right.
    Image const step = ImageOf(bounds, 1, [](int x, int, int) { return x < 20 ? 0.2f : 0.8f; });
    Image const out = MakeImage(bounds, 1);
    GuidedFilter(cpu.manager, 4, 1e-4f, KRP::GuidedFilter::kPerChannelGuide, kFlags).process(step, step, out);
    Image const blurred = MakeImage(bounds, 1);
    KRP::Common::BoxBlur(step, blurred, 4);
    for (int x : {18, 19, 20, 21}) {
        EXPECT_NEAR(Sample(out, x, 6, 0), Sample(step, x, 6, 0), 0.01) << x;
        // At x = 19 the plain blur takes columns 15 to 23, of which 4 in 9 are bright: 0.2 + 0.6 x
        // 4 / 9 = 0.47, an error of 0.27. At 18 and 21 the error is still 0.2.
        EXPECT_GT(std::fabs(Sample(blurred, x, 6, 0) - Sample(step, x, 6, 0)), 0.1) << x;
    }
}

// A constant guide has no variance: a = 0, b = box(input), and the output is the input box-blurred twice.
TEST(GuidedFilter, ConstantGuideBlursTwice)
{
    CpuManager cpu;
    Box const bounds{0, 0, 25, 19};
    Image const input = RandomImage(bounds, 1, 5);
    Image const guide = ImageOf(bounds, 1, [](int, int, int) { return 0.5f; });
    Image const out = MakeImage(bounds, 1);
    GuidedFilter(cpu.manager, 3, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, kFlags).process(input, guide, out);
    Image const once = MakeImage(bounds, 1);
    Image const twice = MakeImage(bounds, 1);
    KRP::Common::BoxBlur(input, once, 3);
    KRP::Common::BoxBlur(once, twice, 3);
    EXPECT_EQ(Compare(out, twice, 1e-5f), "");
}

// A frame larger than one tile, filtered in tiles, equals the whole image filtered at once: with the output
// a separate image, the input itself, or the guide.
TEST(GuidedFilter, TiledEqualsWholeImageAlsoInPlace)
{
    Box const bounds{0, 0, 2500, 1500};
    Image const input = RandomImage(bounds, 1, 6);
    Image const guide = RandomImage(bounds, 1, 7);
    Image const whole = MakeImage(bounds, 1);
    {
        // The whole-image result is made once, with a manager of its own, and serves as the
        // expected image for the three cases.
        CpuManager cpu;
        GuidedFilter filter(cpu.manager, 3, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, kFlags);
        filter.setTiled(false);
        filter.process(input, guide, whole);
    }
    struct Case {
        char const* name;
        bool outputIsInput;
        bool outputIsGuide;
    } const cases[] = {{"SeparateOutput", false, false}, {"InPlace", true, false}, {"OutputIsGuide", false, true}};
    for (Case const& c : cases) {
        CpuManager cpu;
        // Fresh copies for each case, because two of the cases overwrite an image they read.
        Image const in = MakeImage(bounds, 1);
        Image const gd = MakeImage(bounds, 1);
        KRP::Common::Copy(input, in);
        KRP::Common::Copy(guide, gd);
        // Here out may be the very image that is read. A tile needs pixels beyond its own edges,
        // and an earlier tile may already have written its results there; the filter has to keep
        // reading the original values.
        Image const out = c.outputIsInput ? in : (c.outputIsGuide ? gd : MakeImage(bounds, 1));
        GuidedFilter filter(cpu.manager, 3, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, kFlags);
        filter.setTiled(true);
        filter.process(in, gd, out);
        // The tolerance is 0: where the tiles are cut must not change a value at all.
        EXPECT_EQ(Compare(out, whole, 0.0f), "") << c.name;
        EXPECT_EQ(cpu.manager.numberOfImagesOnDevice(&CpuDevice()), 0) << c.name;
    }
}

// Input and guide the same image, filtered in place over several tiles.
TEST(GuidedFilter, SelfGuidedInPlaceOverSeveralTiles)
{
    Box const bounds{0, 0, 1100, 800};
    Image const input = RandomImage(bounds, 3, 8);
    Image const expected = MakeImage(bounds, 3);
    {
        CpuManager cpu;
        GuidedFilter filter(cpu.manager, 3, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, kFlags);
        // This run has to come first, as the in-place run below destroys the input.
        filter.setTiled(false);
        filter.process(input, input, expected);
    }
    CpuManager cpu;
    // setTiled is not called here, so the tiling is whatever the constructor sets up.
    GuidedFilter(cpu.manager, 3, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, kFlags).process(input, input, input);
    EXPECT_EQ(Compare(input, expected, 0.0f), "");
}

TEST(GuidedFilter, FourthChannelIsCopiedUnfiltered)
{
    CpuManager cpu;
    Box const bounds{0, 0, 30, 20};
    Image const input = RandomImage(bounds, 4, 9);
    // The output starts at -1, so a fourth channel that was never written would not pass for a
    // copy.
    Image const out = ImageOf(bounds, 4, [](int, int, int) { return -1.0f; });
    GuidedFilter(cpu.manager, 2, 1e-2f, KRP::GuidedFilter::kPerChannelGuide, kFlags).process(input, input, out);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(Sample(out, x, y, 3), Sample(input, x, y, 3));
    // A filtered channel has to differ from the input; otherwise a filter that merely copied
    // everything would pass.
    EXPECT_NE(Sample(out, 10, 10, 0), Sample(input, 10, 10, 0));
}

// Unusable combinations filter nothing: the channels are copied unchanged.
TEST(GuidedFilter, UnusableGuidanceCopiesTheInput)
{
    struct Case {
        char const* name;
        KRP::GuidedFilter::FilteringType type;
        int guideChannels;
    } const cases[] = {{"PerChannelWithOneGuide", KRP::GuidedFilter::kPerChannelGuide, 1},
                       {"ColourWithTwoGuides", KRP::GuidedFilter::kColourGuide, 2}};
    // A guide with an unsuitable number of channels is not an error, unlike one with unsuitable
    // bounds, which throws (see RefusesMismatchedArguments).
    for (Case const& c : cases) {
        CpuManager cpu;
        Box const bounds{0, 0, 16, 12};
        Image const input = RandomImage(bounds, 3, 10);
        Image const out = MakeImage(bounds, 3);
        GuidedFilter(cpu.manager, 2, 1e-2f, c.type, kFlags).process(input, RandomImage(bounds, c.guideChannels, 11), out);
        EXPECT_EQ(Compare(out, input, 0.0f), "") << c.name;
    }
}

// The one-guide filter as one image operation per step, in the order the fused kernels keep: their
// results must be these bits.
Image StepByStepFilter(Image const& p, Image const& I, int r, float epsilon)
{
    Box const b = p.bounds();
    Image const meanP = MakeImage(b, 1), meanI = MakeImage(b, 1), cov = MakeImage(b, 1), var = MakeImage(b, 1);
    Image const a = MakeImage(b, 1), beta = MakeImage(b, 1), temporary = MakeImage(b, 1), q = MakeImage(b, 1);
    KRP::Common::BoxBlur(p, temporary, meanP, r);
    KRP::Common::BoxBlur(I, temporary, meanI, r);
    KRP::Common::Multiply(p, I, cov);
    KRP::Common::BoxBlur(cov, temporary, a, r);
    KRP::Common::Multiply(meanP, meanI, cov);
    KRP::Common::Subtract(a, cov, cov);
    KRP::Common::Multiply(I, I, var);
    KRP::Common::BoxBlur(var, temporary, a, r);
    KRP::Common::Multiply(meanI, meanI, var);
    KRP::Common::Subtract(a, var, var);
    // Rounding can leave the difference of two nearly equal means slightly below 0. The clamp
    // lifts it to 0, so a small epsilon cannot end up with a negative divisor; the upper limit
    // leaves finite values alone.
    KRP::Common::Clamp(var, var, 0.0f, std::numeric_limits<float>::max());
    KRP::Common::ConstAdd(var, a, Zelkor::Vector4f::Constant(epsilon));
    // The divisor var + epsilon is read from a and replaced by the quotient. With epsilon 0 and a
    // flat guide it is 0, and the fused kernels must then give whatever Divide gives.
    KRP::Common::Divide(cov, a, a);
    KRP::Common::Multiply(a, meanI, beta);
    // beta needs a before it is averaged, so it is finished before the BoxBlur below replaces a
    // with its mean.
    KRP::Common::Subtract(meanP, beta, beta);
    KRP::Common::BoxBlur(a, temporary, a, r);
    KRP::Common::Multiply(a, I, q);
    KRP::Common::BoxBlur(beta, temporary, beta, r);
    KRP::Common::Add(beta, q, q);
    return q;
}

// Bits equal at every pixel (any NaN equal to any NaN); a description of the first difference, or empty.
std::string CompareBits(Image const& actual, Image const& expected)
{
    Box const b = expected.bounds();
    for (int y = b.y; y < b.t; ++y) {
        for (int x = b.x; x < b.r; ++x) {
            float const u = Sample(actual, x, y, 0), v = Sample(expected, x, y, 0);
            // Comparing bits tells 0.0 from -0.0, which == would not. u != u holds only for NaN,
            // so two NaNs match whatever their payloads, while a NaN against a number is a
            // difference.
            if (std::bit_cast<std::uint32_t>(u) != std::bit_cast<std::uint32_t>(v) && !(u != u && v != v)) {
                return "at " + std::to_string(x) + ", " + std::to_string(y) + ": " + std::to_string(u) + " against " +
                       std::to_string(v);
            }
        }
    }
    return "";
}

// The fused passes give the bits of the step-by-step filter, on both kernel paths: a step edge, NaN and
// infinities in the input and the guide, a flat guide (zero variance with epsilon 0: a zero divisor), and a
// radius beyond the image.
TEST(GuidedFilter, FusedPassesGiveTheStepByStepBits)
{
    struct Case {
        char const* name;
        Box bounds;
        int radius;
        float epsilon;
        bool nonNumbers;
        bool flatGuide;
    } const cases[] = {
        {"StepEdge", {0, 0, 23, 17}, 2, 1e-3f, false, false},
        {"NaNAndInfinities", {-4, 3, 27, 22}, 3, 1e-2f, true, false},
        {"FlatGuideEpsilon0", {0, 0, 15, 11}, 1, 0.0f, false, true},
        {"RadiusBeyondTheImage", {0, 0, 6, 5}, 9, 1e-3f, true, false},
        {"Radius0", {0, 0, 9, 7}, 0, 1e-2f, true, false},
    };
    using KRP::Common::Detail::KernelPath;
    for (KernelPath const kernelPath : {KernelPath::Reference, KernelPath::Fast}) {
        // The path is chosen before the expected image is made, so the separate operations and the
        // fused passes are compared under the same path.
        ScopedKernelPath const path(kernelPath);
        for (Case const& c : cases) {
            Box const b = c.bounds;
            // The step lies at half the width, counted from the corner, with a small pattern on
            // top so that neither side is flat: in the first case (1, 1) gives 0.2 + 0 and (12, 0)
            // gives 0.9 + 0.05 x 4 = 1.1.
            Image const input = ImageOf(b, 1, [&](int x, int y, int) {
                return (x - b.x < b.width() / 2 ? 0.2f : 0.9f) + 0.05f * static_cast<float>((x * 7 + y * 3) % 5);
            });
            Image const guide =
                c.flatGuide ? ImageOf(b, 1, [](int, int, int) { return 0.5f; }) : RandomImage(b, 1, 31, -1.0f, 2.0f);
            if (c.nonNumbers) {
                // Three of the four samples lie on the image's edge, where repetition makes them
                // count several times in a box. Input and guide get theirs at different pixels, so
                // each reaches the products on its own.
                SetSample(input, b.x + 1, b.y + 1, 0, kNaN);
                SetSample(input, b.r - 1, b.t - 1, 0, std::numeric_limits<float>::infinity());
                SetSample(guide, b.x + 2, b.t - 1, 0, -std::numeric_limits<float>::infinity());
                SetSample(guide, b.r - 2, b.y, 0, kNaN);
            }
            Image const expected = StepByStepFilter(input, guide, c.radius, c.epsilon);
            // One expected image serves both settings, so tiled and whole results must also agree
            // with each other bit for bit.
            for (bool const tiled : {false, true}) {
                CpuManager cpu;
                Image const out = MakeImage(b, 1);
                GuidedFilter filter(cpu.manager, c.radius, c.epsilon, KRP::GuidedFilter::kPerChannelGuide, kFlags);
                filter.setTiled(tiled);
                filter.process(input, guide, out);
                EXPECT_EQ(CompareBits(out, expected), "") << c.name << (tiled ? ", tiled" : ", whole");
            }
        }
    }
}

// A NaN in the input stays within the reach of the boxes around it (2 radius + ...); far pixels are numbers.
TEST(GuidedFilter, NaNStaysLocal)
{
    CpuManager cpu;
    Box const bounds{0, 0, 40, 30};
    Image const input = RandomImage(bounds, 1, 12);
    SetSample(input, 5, 5, 0, std::numeric_limits<float>::quiet_NaN());
    Image const out = MakeImage(bounds, 1);
    // The image guides itself, so the NaN enters the means, the variance and the covariance alike.
    // A running sum that adds and subtracts samples would stay NaN for the rest of its row or
    // column; this test would catch that.
    GuidedFilter(cpu.manager, 2, 1e-2f, KRP::GuidedFilter::kPerChannelGuide, kFlags).process(input, input, out);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Two boxes in a row reach 2 x 2 = 4 pixels, to column 9. The check starts beyond 4
            // radii, at 14, so it allows a wider spread than the formula itself needs.
            if (x > 5 + 4 * 2 || y > 5 + 4 * 2) {
                ASSERT_TRUE(std::isfinite(Sample(out, x, y, 0))) << x << ", " << y;
            }
        }
    }
}

TEST(GuidedFilter, CovarianceKernelLaunch)
{
    CpuManager cpu;
    Box const bounds{0, 0, 12, 9};
    Diagnostics::ScopedLaunchLog log;
    // The filter is given flags 1, yet the covariance kernel is expected to run with 19. Epsilon
    // 0.25 is exact in float and can be compared with EXPECT_EQ.
    GuidedFilter(cpu.manager, 1, 0.25f, KRP::GuidedFilter::kColourGuide, 1)
        .process(RandomImage(bounds, 3, 1), RandomImage(bounds, 3, 2), MakeImage(bounds, 3));
    // The filter launches other kernels too, so the log is narrowed to this one before counting.
    std::vector<Diagnostics::LaunchRecord> const launches = RecordsOf(log.records(), "krpGuidedFilterCovariance");
    ASSERT_EQ(launches.size(), 3u) << "one launch per filtered channel";
    for (Diagnostics::LaunchRecord const& r : launches) {
        EXPECT_EQ(r.images.size(), 12u);
        EXPECT_NE(r.variantKey.find("_2_2_19_"), std::string::npos) << "flags 19: " << r.variantKey;
        EXPECT_EQ(ParamValue<float>(r, "krpGuidedFilterCovariance", "epsilon"), 0.25f);
        EXPECT_EQ(r.region, (Box{0, 0, 12, 9}));
        EXPECT_EQ(r.controller.channels, 0);
    }
}

TEST(GuidedFilter, SolveCovarianceInvertsTheRegularisedMatrix)
{
    struct Case {
        char const* name;
        // The symmetric matrix as its upper triangle, row by row: s00, s01, s02, s11, s12, s22.
        float s[6];
        float cov[3];
        float epsilon;
    } const cases[] = {
        {"Diagonal", {2, 0, 0, 3, 0, 4}, {2, 3, 4}, 0.0f},
        {"Full", {2, 0.5f, 0.25f, 3, -0.5f, 4}, {1, -2, 0.5f}, 0.1f},
        {"ZeroWithEpsilon", {0, 0, 0, 0, 0, 0}, {1e-3f, 2e-3f, 0}, 1e-3f},
    };
    for (Case const& c : cases) {
        Eigen::Matrix3d S;
        // The six values are spread over both triangles; s[1], s[2] and s[4] each appear twice.
        S << c.s[0], c.s[1], c.s[2], c.s[1], c.s[3], c.s[4], c.s[2], c.s[4], c.s[5];
        S += c.epsilon * Eigen::Matrix3d::Identity();
        Eigen::Vector3d const expected = S.ldlt().solve(Eigen::Vector3d(c.cov[0], c.cov[1], c.cov[2]));
        float a[3];
        KRP::GuidedFilter::Detail::SolveCovariance(c.s, c.cov, c.epsilon, a);
        // The tolerance is absolute up to 1 and relative above it: an expected 2 allows 2e-5.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(a[k], expected(k), 1e-5 * std::max(1.0, std::fabs(expected(k)))) << c.name << " " << k;
    }
    // All ones has rank 1, and with epsilon 0 nothing makes it invertible. The solver must then
    // write zeros; a starts at 9 so that an untouched result would show.
    float const singular[6] = {1, 1, 1, 1, 1, 1};
    float const cov[3] = {1, 2, 3};
    float a[3] = {9, 9, 9};
    KRP::GuidedFilter::Detail::SolveCovariance(singular, cov, 0.0f, a);
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(a[2], 0.0f);
}

TEST(GuidedFilter, RefusesMismatchedArguments)
{
    CpuManager cpu;
    Image const input = RandomImage({0, 0, 10, 10}, 3, 1);
    GuidedFilter filter(cpu.manager, 2, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, kFlags);
    EXPECT_THROW(filter.process(input, RandomImage({0, 0, 9, 10}, 3, 2), MakeImage({0, 0, 10, 10}, 3)),
                 Zelkor::Base::Assert)
        << "a guide that does not cover the input";
    EXPECT_THROW(filter.process(input, input, MakeImage({1, 0, 10, 10}, 3)), Zelkor::Base::Assert)
        << "an output that does not cover the input";
    // A default-constructed Image is refused, whereas an image with bounds of zero width is
    // accepted and does nothing (see EmptyInputDoesNothing).
    EXPECT_THROW(filter.process(Image(), input, input), Zelkor::Base::Assert) << "an empty input";
    // Radius and epsilon are checked by the constructor, before process is ever called.
    EXPECT_THROW(GuidedFilter(cpu.manager, -1, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, kFlags),
                 Zelkor::Base::Assert);
    EXPECT_THROW(GuidedFilter(cpu.manager, 2, std::numeric_limits<float>::quiet_NaN(),
                              KRP::GuidedFilter::kPerChannelGuide, kFlags),
                 Zelkor::Base::Assert);
    // The refused calls must not leave scratch images behind in the manager.
    EXPECT_EQ(cpu.manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

TEST(GuidedFilter, EmptyInputDoesNothing)
{
    CpuManager cpu;
    // Width 0 and height 5: the image has bounds but no pixels.
    Image const empty = MakeImage({0, 0, 0, 5}, 3);
    GuidedFilter(cpu.manager, 2, 1e-3f, KRP::GuidedFilter::kPerChannelGuide, kFlags).process(empty, empty, empty);
    EXPECT_EQ(cpu.manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

} // namespace
} // namespace KRP::Matching::Testing
