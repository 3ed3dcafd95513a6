// The image warper and the managed blurs: whole-pixel shifts, interpolation, edges, the sRGB round trip that
// never writes the source (also on a host-owned image behind a GPU fall-back), outputs with bounds of their
// own, regions of one output, invalid vectors, refused arguments, simulated GPUs, and scratch images released by
// the managed blurs.

#include "picture/krpImageWarper.h"
#include "picture/krpManagedBlur.h"

#include "krpPictureTestImages.h"

#include "bridge/krpBufferManagedImage.h"

#include "imageops/krpBlur.h"
#include "imageops/krpColourConversion.h"
#include "imageops/krpMorphology.h"

#include "KRP/Compute/Context.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace KRP::PictureBuilder::Testing;
using KRP::PictureBuilder::ImageWarper;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManager;

float Texture(int x, int y, int c)
{
    return 0.5f + 0.4f * std::sin(0.37f * static_cast<float>(x) + 0.11f * static_cast<float>(c)) *
                      std::cos(0.23f * static_cast<float>(y));
}

Image Shift(Box const& bounds, float u, float v)
{
    return MakeImage(bounds, 2, [u, v](int, int, int c) { return c == 0 ? u : v; });
}

ImageWarper Warper(bool lanczos, bool srgb)
{
    ImageWarper warper(kFlags);
    warper.setUseLanczos(lanczos);
    warper.setConvertToSRGB(srgb);
    return warper;
}

struct ModeCase {
    char const* name;
    bool lanczos;
    bool srgb;
    float tolerance; // whole-pixel shifts are exact but for the sRGB round trip
};

class WarpModes : public testing::TestWithParam<ModeCase> {};

TEST_P(WarpModes, WholePixelShiftCopiesTheSourceAndClampsAtItsEdge)
{
    ModeCase const& m = GetParam();
    Box const box{0, 0, 23, 17};
    Image const source = MakeImage(box, 3, Texture);
    Image const out = MakeConstant(box, 3, -1.0f);
    Warper(m.lanczos, m.srgb).process(source, Shift(box, 3.0f, -2.0f), out);
    for (int y = 0; y < box.t; ++y)
        for (int x = 0; x < box.r; ++x)
            for (int c = 0; c < 3; ++c) {
                int const sx = std::min(x + 3, box.r - 1);
                int const sy = std::max(y - 2, 0);
                ASSERT_NEAR(At(out, x, y, c), Texture(sx, sy, c), m.tolerance) << x << ", " << y << ", " << c;
            }
}

TEST_P(WarpModes, HalfPixelShiftOfAFlatImageStaysFlat)
{
    ModeCase const& m = GetParam();
    Box const box{0, 0, 9, 7};
    Image const out = MakeConstant(box, 1, 0.0f);
    Warper(m.lanczos, m.srgb).process(MakeConstant(box, 1, 0.25f), Shift(box, 0.5f, 0.5f), out);
    EXPECT_EQ(Compare(out, MakeConstant(box, 1, 0.25f), m.tolerance + 1e-6f), "");
}

INSTANTIATE_TEST_SUITE_P(ImageWarper, WarpModes,
                         testing::Values(ModeCase{"Lanczos", true, false, 0.0f},
                                         ModeCase{"Bilinear", false, false, 0.0f},
                                         ModeCase{"LanczosInSRGB", true, true, 1e-5f},
                                         ModeCase{"BilinearInSRGB", false, true, 1e-5f}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(ImageWarper, BilinearInterpolatesARampExactlyAndLanczosClosely)
{
    Box const box{0, 0, 16, 4};
    auto const ramp = [](int x, int, int) { return 0.1f * static_cast<float>(x); };
    Image const source = MakeImage(box, 1, ramp);
    Image const bilinear = MakeConstant(box, 1, 0.0f);
    Image const lanczos = MakeConstant(box, 1, 0.0f);
    Warper(false, false).process(source, Shift(box, 0.25f, 0.0f), bilinear);
    Warper(true, false).process(source, Shift(box, 0.25f, 0.0f), lanczos);
    for (int x = 2; x < box.r - 3; ++x) {
        EXPECT_NEAR(At(bilinear, x, 1), 0.1f * (static_cast<float>(x) + 0.25f), 1e-5f) << x;
        EXPECT_NEAR(At(lanczos, x, 1), 0.1f * (static_cast<float>(x) + 0.25f), 2e-3f) << x;
    }
}

// The Lanczos warp against the window written out tap by tap, 3 sinc(pi t) sinc(pi t / 3) normalised over the
// six taps of each axis, with reads clamped to the source: fractions from a millionth to one less a millionth,
// positions deep inside (every tap inside the source) and at every edge (taps clamped), one and three channels.
TEST(ImageWarper, LanczosMatchesTheWindowWrittenOutTapByTap)
{
    auto const window = [](double t) {
        if (std::fabs(t) < 1e-6) {
            return 1.0;
        }
        if (std::fabs(t) >= 3.0) {
            return 0.0;
        }
        double const pt = 3.14159265358979323846 * t;
        return 3.0 * std::sin(pt) * std::sin(pt / 3.0) / (pt * pt);
    };
    auto const taps = [&](float position, int& first, double* weight) {
        double const base = std::floor(position), f = position - base;
        first = static_cast<int>(base) - 2;
        double sum = 0.0;
        for (int k = 0; k < 6; ++k) {
            weight[k] = window(f + 2.0 - k);
            sum += weight[k];
        }
        for (int k = 0; k < 6; ++k) {
            weight[k] /= sum;
        }
    };
    Box const box{0, 0, 29, 21};
    float const fractions[] = {1e-6f, 0.013f, 0.25f, 0.5f, 0.61f, 0.987f, 1.0f - 1e-6f};
    auto const shiftAt = [&](int x, int y, int c) {
        float const f = fractions[static_cast<std::size_t>((x * 3 + y * 5 + c) % 7)];
        int const whole = (x + 2 * y + c) % 9 - 4; // -4 .. 4: near the edges some taps leave the source
        return static_cast<float>(whole) + (c == 0 ? f : -f);
    };
    Image const vectors = MakeImage(box, 2, shiftAt);
    for (int channels : {1, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        Image const source = MakeImage(box, channels, Texture);
        Image const out = MakeConstant(box, channels, -1.0f);
        Warper(true, false).process(source, vectors, out);
        for (int y = 0; y < box.t; ++y)
            for (int x = 0; x < box.r; ++x) {
                int fx = 0, fy = 0;
                double wx[6], wy[6];
                taps(static_cast<float>(x) + shiftAt(x, y, 0), fx, wx);
                taps(static_cast<float>(y) + shiftAt(x, y, 1), fy, wy);
                for (int c = 0; c < channels; ++c) {
                    double expected = 0.0;
                    for (int j = 0; j < 6; ++j)
                        for (int i = 0; i < 6; ++i) {
                            expected += wx[i] * wy[j] *
                                        Texture(std::clamp(fx + i, 0, box.r - 1), std::clamp(fy + j, 0, box.t - 1), c);
                        }
                    ASSERT_NEAR(At(out, x, y, c), expected, 2e-6) << x << ", " << y << ", " << c;
                }
            }
    }
}

TEST(ImageWarper, SRGBRoundTripLeavesTheSourceBitForBitAndWarpsInSRGB)
{
    Box const box{0, 0, 12, 6};
    // A hard edge between dark and bright: warped half a pixel in sRGB its midpoint is brighter than the
    // linear mean.
    auto const edge = [](int x, int, int) { return x < 6 ? 0.0f : 1.0f; };
    Image const source = MakeImage(box, 1, edge);
    std::vector<float> const before = Samples(source);
    Image const inSRGB = MakeConstant(box, 1, 0.0f);
    Image const linear = MakeConstant(box, 1, 0.0f);
    Warper(false, true).process(source, Shift(box, 0.5f, 0.0f), inSRGB);
    Warper(false, false).process(source, Shift(box, 0.5f, 0.0f), linear);
    EXPECT_EQ(Samples(source), before);
    EXPECT_FLOAT_EQ(At(linear, 5, 2), 0.5f);
    EXPECT_NEAR(At(inSRGB, 5, 2), std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 1e-4f);
}

TEST(ImageWarper, OutputWithBoundsOfItsOwnIsFilledOverThem)
{
    Box const sourceBox{0, 0, 20, 20};
    Box const outBox{5, 7, 11, 12};
    Image const source = MakeImage(sourceBox, 2, Texture);
    Image const out = MakeConstant(outBox, 2, -1.0f);
    Warper(true, false).process(source, Shift(outBox, 1.0f, 2.0f), out);
    for (int y = outBox.y; y < outBox.t; ++y)
        for (int x = outBox.x; x < outBox.r; ++x)
            ASSERT_FLOAT_EQ(At(out, x, y, 1), Texture(x + 1, y + 2, 1)) << x << ", " << y;
}

// Strips of one output warped one by one give the whole warp's pixels bit for bit and leave the rest unwritten.
TEST(ImageWarper, RegionsOfOneOutputGiveTheWholeWarpAndWriteNothingElse)
{
    Box const box{0, 0, 23, 17};
    Image const source = MakeImage(box, 1, Texture);
    Image const vectors = MakeImage(box, 2, [](int x, int y, int c) {
        return c == 0 ? 0.3f * std::sin(0.5f * static_cast<float>(y)) + 1.7f : 0.21f * static_cast<float>(x % 5);
    });
    Image const whole = MakeConstant(box, 1, -1.0f);
    Image const strips = MakeConstant(box, 1, -1.0f);
    ImageWarper const warper = Warper(true, false);
    warper.process(source, vectors, whole);
    warper.processRegion(source, vectors, strips, Box{0, 0, 23, 6});
    for (int y = 6; y < box.t; ++y)
        for (int x = box.x; x < box.r; ++x)
            ASSERT_EQ(At(strips, x, y, 0), -1.0f) << x << ", " << y;
    warper.processRegion(source, vectors, strips, Box{0, 6, 23, 17});
    EXPECT_EQ(Compare(strips, whole, 0.0f), "");
    EXPECT_THROW(warper.processRegion(source, vectors, strips, Box{0, 10, 23, 18}), Zelkor::Base::Assert);
    EXPECT_THROW(warper.processRegion(source, vectors, strips, Box{}), Zelkor::Base::Assert);
    EXPECT_THROW(Warper(true, true).processRegion(source, vectors, strips, box), Zelkor::Base::Assert);
}

TEST(ImageWarper, InvalidOrMissingVectorsGiveZero)
{
    Box const box{0, 0, 6, 4};
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    Image const vectors = MakeImage({0, 0, 6, 3}, 2, [=](int x, int, int) {
        return x == 0 ? nan : x == 1 ? inf : x == 2 ? 1e30f : 0.0f;
    });
    Image const out = MakeConstant(box, 1, -1.0f);
    Warper(true, false).process(MakeConstant(box, 1, 0.5f), vectors, out);
    EXPECT_EQ(At(out, 0, 0), 0.0f);
    EXPECT_EQ(At(out, 1, 0), 0.0f);
    EXPECT_FLOAT_EQ(At(out, 2, 0), 0.5f); // far outside: the edge pixel
    EXPECT_FLOAT_EQ(At(out, 3, 0), 0.5f);
    EXPECT_EQ(At(out, 3, 3), 0.0f); // row 3 has no vectors
}

// Source samples that are not finite numbers (a 2 x 2 patch of NaN, one of +inf and one of -inf) shifted by a
// fraction of a pixel: only the output pixels whose nearest source pixel is damaged come out damaged; every other
// pixel near a patch is the warp of the finite samples around it, so a flat source stays flat, in both filters and
// both roads of the kernel (every tap inside the source, taps clamped at an edge).
TEST_P(WarpModes, DamagedSourceSamplesDoNotSpread)
{
    ModeCase const& m = GetParam();
    Box const box{0, 0, 24, 12};
    float const damage[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    auto const patchOf = [](int x, int y) { return y >= 5 && y < 7 ? (x >= 4 && x < 6 ? 0 : x == 12 ? 1 : x == 23 ? 2 : -1) : -1; };
    Image const source = MakeImage(box, 2, [&](int x, int y, int) {
        int const patch = patchOf(x, y);
        return patch < 0 ? 0.25f : damage[patch];
    });
    Image const out = MakeConstant(box, 2, -1.0f);
    Warper(m.lanczos, m.srgb).process(source, Shift(box, 0.25f, -0.25f), out);
    int damaged = 0;
    for (int y = 0; y < box.t; ++y)
        for (int x = 0; x < box.r; ++x)
            for (int c = 0; c < 2; ++c) {
                float const value = At(out, x, y, c);
                if (patchOf(x, y) >= 0) { // the nearest source pixel of (x + 0.25, y - 0.25) is (x, y)
                    ++damaged;
                    EXPECT_FALSE(std::isfinite(value)) << x << ", " << y << ", " << c;
                } else {
                    ASSERT_NEAR(value, 0.25f, m.tolerance + 1e-5f) << x << ", " << y << ", " << c;
                }
            }
    EXPECT_EQ(damaged, 2 * (4 + 2 + 2));
}

TEST(ImageWarper, RefusesBadArguments)
{
    Box const box{0, 0, 4, 4};
    Image const source = MakeConstant(box, 3, 0.5f);
    ImageWarper const warper = Warper(true, true);
    EXPECT_THROW(warper.process(source, MakeConstant(box, 3, 0.0f), MakeConstant(box, 3, 0.0f)),
                 Zelkor::Base::Assert);
    EXPECT_THROW(warper.process(source, Shift(box, 0, 0), MakeConstant(box, 2, 0.0f)), Zelkor::Base::Assert);
    EXPECT_THROW(warper.process(source, Shift(box, 0, 0), source), Zelkor::Base::Assert);
    EXPECT_THROW(warper.process(Image(), Shift(box, 0, 0), source), Zelkor::Base::Assert);
}

TEST(ImageWarper, SimulatedGPUGivesTheCPUPixels)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl");
    KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
    Box const box{0, 0, 31, 19};
    auto const swirl = [](int x, int y, int c) {
        return c == 0 ? 2.5f * std::sin(0.3f * static_cast<float>(y)) : 1.3f * std::cos(0.2f * static_cast<float>(x));
    };
    Image const onCpu = MakeConstant(box, 4, 0.0f);
    Image const onGpu = MakeConstant(box, 4, 0.0f, gpu);
    Warper(true, true).process(MakeImage(box, 4, Texture), MakeImage(box, 2, swirl), onCpu);
    Warper(true, true).process(MakeImage(box, 4, Texture, gpu), MakeImage(box, 2, swirl, gpu), onGpu);
    EXPECT_EQ(Samples(onGpu), Samples(onCpu));
}

// A caller that registers a host-owned image with the render's manager gets the image itself back once the
// manager has fallen back to the CPU: the warp must leave it as it was.
TEST(ImageWarper, HostImageBehindAGPUFallBackIsNeverWritten)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", "alloc-fail");
    KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
    BufferManager manager(gpu, CpuDevice());
    Box const box{0, 0, 14, 9};
    Image const hostPlane = MakeImage(box, 4, Texture);
    std::vector<float> const before = Samples(hostPlane);
    BufferManagedImage const source(manager, hostPlane);
    ASSERT_EQ(manager.getCurrentDevice(), &CpuDevice());
    ASSERT_TRUE(source.get().sharesPixelsWith(hostPlane));
    BufferManagedImage const vectors(manager, Shift(box, 0.5f, 0.25f));
    Image const out = MakeConstant(box, 4, 0.0f);
    Warper(true, true).process(source.get(), vectors.get(), out);
    EXPECT_EQ(Samples(hostPlane), before);
}

// The managed forms give what the image operations give and leave no scratch image behind.
TEST(ManagedBlurs, MatchTheImageOperationsAndReleaseTheirScratchImages)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    Box const box{0, 0, 25, 18};
    auto const matte = [](int x, int y, int) { return (x - 12) * (x - 12) + (y - 9) * (y - 9) < 25 ? 1.0f : 0.0f; };
    Image const source = MakeImage(box, 1, matte);
    struct Case {
        char const* name;
        std::function<void(Image const&)> managed;
        std::function<void(Image const&)> plain;
    };
    Case const cases[] = {
        {"Gaussian", [&](Image const& d) { KRP::PictureBuilder::ManagedGaussianBlur(manager, source, d, 1.7f); },
         [&](Image const& d) { KRP::Common::GaussianBlur(source, d, 1.7f); }},
        {"Box", [&](Image const& d) { KRP::PictureBuilder::ManagedBoxBlur(manager, source, d, 3); },
         [&](Image const& d) { KRP::Common::BoxBlur(source, d, 3); }},
        {"Grow", [&](Image const& d) { KRP::PictureBuilder::ManagedGrowAndFeather(manager, source, d, 2.5f, 1.0f); },
         [&](Image const& d) { KRP::Common::GrowAndFeather(source, d, 2.5f, 1.0f); }},
        {"Shrink", [&](Image const& d) { KRP::PictureBuilder::ManagedGrowAndFeather(manager, source, d, -1.5f, 0.5f); },
         [&](Image const& d) { KRP::Common::GrowAndFeather(source, d, -1.5f, 0.5f); }},
    };
    for (Case const& c : cases) {
        Image const managed = MakeConstant(box, 1, 0.0f);
        Image const plain = MakeConstant(box, 1, 0.0f);
        c.managed(managed);
        c.plain(plain);
        EXPECT_EQ(Samples(managed), Samples(plain)) << c.name;
        EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0) << c.name;
    }
}

} // namespace
