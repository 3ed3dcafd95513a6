// The two-frame solver end to end on synthetic pairs with a known field: accuracy, sign convention, motion
// mode, degenerate input, and a simulated GPU giving the CPU's result.

#include "correspondence/krpJNLSolver.h"

#include "krpSolverTestPictures.h"
#include "krpSolverTestSolves.h"

#include "KRP/Parallel/Parallel.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace KRP::NLTDE {
namespace {

using namespace Testing;

struct ErrorStats {
    double mean = 0;
    double max = 0;
    double meanVertical = 0;
};

// Error of field f against the expected (ex, ey) over the interior [border, w - border) x [border, h - border)
// and the columns where keep(i) holds.
ErrorStats Errors(Solved const& s, int f, float ex, float ey, int border, std::function<bool(int)> const& keep)
{
    ErrorStats e;
    int n = 0;
    for (int j = border; j < s.height - border; ++j)
        for (int i = border; i < s.width - border; ++i) {
            if (!keep(i)) {
                continue;
            }
            double const d = std::fabs(s.x(f, i, j) - ex);
            e.mean += d;
            e.max = std::max(e.max, d);
            e.meanVertical += std::fabs(s.y(f, i, j) - ey);
            ++n;
        }
    e.mean /= n;
    e.meanVertical /= n;
    return e;
}

// Mean end-point error of field f against the motion (ex, ey) over [borderX, w - borderX) x [borderY, h - borderY).
double MeanEndPointError(Solved const& s, int f, float ex, float ey, int borderX, int borderY)
{
    double sum = 0;
    int n = 0;
    for (int j = borderY; j < s.height - borderY; ++j)
        for (int i = borderX; i < s.width - borderX; ++i) {
            sum += std::hypot(s.x(f, i, j) - ex, s.y(f, i, j) - ey);
            ++n;
        }
    return sum / n;
}

struct ShiftCase {
    char const* name;
    float shift;
    int width; // a shift must be within about 2 px at the coarsest (64-pixel) level
};

class Translation : public testing::TestWithParam<ShiftCase> {};

// The right view is the left view moved right by d: disparityR (field 1, on the left view) is +d and
// disparityL (field 0, on the right view) -d, away from the strip that leaves the picture.
TEST_P(Translation, RecoversAConstantDisparityWithTheRightSigns)
{
    float const d = GetParam().shift;
    Texture const texture(7);
    int const w = GetParam().width, h = 96;
    Image const left = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Image const right = MakeFrame(texture, w, h, [d](int, int) { return d; });
    Solved const s = Solve(left, right, Stereo);
    int const strip = static_cast<int>(std::ceil(std::fabs(d))) + 2;
    ErrorStats const r = Errors(s, 1, d, 0.0f, 8, [&](int i) { return i < w - strip; });
    ErrorStats const l = Errors(s, 0, -d, 0.0f, 8, [&](int i) { return i >= strip; });
    EXPECT_LT(r.mean, 0.1) << "disparityR";
    EXPECT_LT(l.mean, 0.1) << "disparityL";
    EXPECT_LT(r.max, 0.5);
    EXPECT_LT(l.max, 0.5);
    EXPECT_LT(r.meanVertical, 0.1);
    EXPECT_LT(l.meanVertical, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Shifts, Translation,
                         testing::Values(ShiftCase{"Quarter", 0.25f, 160}, ShiftCase{"ThreePointSix", 3.6f, 160},
                                         ShiftCase{"Eight", 8.0f, 320},
                                         ShiftCase{"NegativeFive", -5.0f, 160}),
                         [](testing::TestParamInfo<ShiftCase> const& info) { return info.param.name; });

// Texture from a real photograph: the example pair's left view at half size, grey.
class RealTexture {
public:
    static RealTexture const& instance()
    {
        static RealTexture const texture;
        return texture;
    }
    bool empty() const { return _picture.empty(); }
    // A four-channel frame of w x h whose pixel (i, j) shows the picture at (x0 + i - dx, y0 + j - dy), integer
    // offsets, tinted per channel as MakeFrame does.
    Image frame(int w, int h, int x0, int y0, int dx, int dy = 0) const
    {
        return MakeImage({0, 0, w, h}, 4, [=, this](int i, int j, int c) {
            return c == 3 ? 1.0f : grey(x0 + i - dx, y0 + j - dy) * (1.0f + 0.05f * static_cast<float>(c));
        });
    }
    float grey(int x, int y) const
    {
        x = std::clamp(x, 0, _picture.width - 1);
        y = std::clamp(y, 0, _picture.height - 1);
        return (_picture(x, y, 0) + _picture(x, y, 1) + _picture(x, y, 2)) / 3.0f;
    }

private:
    RealTexture() : _picture(ReadPicture(ExamplePairFile("aloeL.jpg"), 641, 555)) {}
    Picture _picture;
};

struct ReachCase {
    char const* name;
    int shift;
};

class Reach : public testing::TestWithParam<ReachCase> {};

// Shifts far beyond what one linearisation reaches, up to the search range of the coarsest (64-pixel) level,
// a quarter of its width: 64 px on a 256-pixel frame. Both fields lock on everywhere but the strip that
// leaves the picture.
TEST_P(Reach, LocksOnToLargeShiftsOfRealTexture)
{
    RealTexture const& texture = RealTexture::instance();
    if (texture.empty()) {
        GTEST_SKIP() << "the example pair is not installed";
    }
    int const d = GetParam().shift;
    int const w = 256, h = 144;
    Image const left = texture.frame(w, h, 160, 200, 0);
    Image const right = texture.frame(w, h, 160, 200, d);
    Solved const s = Solve(left, right, Stereo);
    // Left out: the strip whose matches leave the picture, and the 12 pixels beside it, whose windows at the
    // coarser levels reach past the picture's edge (they end within 2 px).
    int const strip = std::abs(d) + 12;
    for (int f = 0; f < 2; ++f) {
        float const expected = f == 1 ? static_cast<float>(d) : static_cast<float>(-d);
        // disparityR lives on the left view (its right strip leaves the picture for d > 0), disparityL on the
        // right view (its left strip).
        bool const stripOnTheRight = (f == 1) == (d > 0);
        auto const keep = [&](int i) { return stripOnTheRight ? i < w - strip : i >= strip; };
        ErrorStats const e = Errors(s, f, expected, 0.0f, 8, keep);
        int bad = 0, n = 0;
        for (int j = 8; j < h - 8; ++j)
            for (int i = 8; i < w - 8; ++i) {
                if (keep(i)) {
                    bad += std::fabs(s.x(f, i, j) - expected) > 1.0f;
                    ++n;
                }
            }
        EXPECT_LT(e.mean, 0.1) << "field " << f;
        EXPECT_LT(e.meanVertical, 0.1) << "field " << f;
        EXPECT_LT(static_cast<double>(bad) / n, 0.01) << "field " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, Reach,
                         testing::Values(ReachCase{"Twelve", 12}, ReachCase{"TwentyEight", 28},
                                         ReachCase{"FortyFour", 44}, ReachCase{"NegativeThirtySix", -36},
                                         ReachCase{"SixtyOne", 61}),
                         [](testing::TestParamInfo<ReachCase> const& info) { return info.param.name; });

// A near object (d = 40) over a far background (d = 6), both of real texture: each surface locks on to its own
// disparity, far beyond one linearisation apart.
TEST(JNLSolver, SeparatesANearObjectFarFromItsBackground)
{
    RealTexture const& texture = RealTexture::instance();
    if (texture.empty()) {
        GTEST_SKIP() << "the example pair is not installed";
    }
    int const w = 256, h = 144;
    Box const square{90, 36, 170, 108};
    int const near = 40, far = 6;
    auto const view = [&](int shiftNear, int shiftFar) {
        return MakeImage({0, 0, w, h}, 4, [&, shiftNear, shiftFar](int i, int j, int c) {
            bool const inSquare = square.contains(i - shiftNear, j);
            float const v = inSquare ? texture.grey(380 + i - shiftNear, 40 + j) : texture.grey(60 + i - shiftFar, 300 + j);
            return c == 3 ? 1.0f : v * (1.0f + 0.05f * static_cast<float>(c));
        });
    };
    Solved const s = Solve(view(0, 0), view(near, far), Stereo);
    int good = 0, n = 0;
    for (int j = 8; j < h - 8; ++j)
        for (int i = 8; i < w - far - 8; ++i) {
            bool const nearEdge = std::abs(i - square.x) < 8 || std::abs(i - square.r) < near + 8 ||
                                  std::abs(j - square.y) < 6 || std::abs(j - square.t) < 6;
            if (nearEdge) {
                continue;
            }
            float const expected = square.contains(i, j) ? near : far;
            good += std::fabs(s.x(1, i, j) - expected) < 1.0f;
            ++n;
        }
    EXPECT_GT(static_cast<double>(good) / n, 0.97);
}

// A slanted plane d(x) = 2 + 0.03 x: no staircase.
TEST(JNLSolver, RecoversASlantedPlane)
{
    Texture const texture(11);
    int const w = 160, h = 96;
    auto const d = [](float x) { return 2.0f + 0.03f * x; };
    Image const left = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    // right(x') = left(x) with x' = x + d(x): x = (x' - 2) / 1.03.
    Image const right = MakeFrame(texture, w, h, [](int i, int) {
        float const x = (static_cast<float>(i) - 2.0f) / 1.03f;
        return static_cast<float>(i) - x;
    });
    Solved const s = Solve(left, right, Stereo);
    double sum = 0;
    int n = 0;
    for (int j = 8; j < h - 8; ++j)
        for (int i = 8; i < w - 16; ++i) {
            sum += std::fabs(s.x(1, i, j) - d(static_cast<float>(i)));
            ++n;
        }
    EXPECT_LT(sum / n, 0.15);
}

// A foreground square nearer the cameras (d = 8) over a background (d = 2): away from the occluded strips and
// the edges the disparity is right.
TEST(JNLSolver, SeparatesAForegroundObjectFromItsBackground)
{
    Texture const background(3), foreground(5);
    int const w = 192, h = 112;
    Box const square{70, 30, 130, 80};
    // The object differs in colour from the background, as objects do: the prior's colour weights cut there.
    float const tint[3] = {0.25f, 0.0f, -0.2f};
    auto const leftValue = [&](int i, int j, int c) {
        float const v = square.contains(i, j) ? foreground(static_cast<float>(i), static_cast<float>(j)) + tint[c % 3]
                                              : background(static_cast<float>(i), static_cast<float>(j));
        return c == 3 ? 1.0f : v;
    };
    auto const rightValue = [&](int i, int j, int c) {
        float const x = static_cast<float>(i);
        bool const inSquare = j >= square.y && j < square.t && x - 8.0f >= square.x && x - 8.0f < square.r;
        float const v = inSquare ? foreground(x - 8.0f, static_cast<float>(j)) + tint[c % 3]
                                 : background(x - 2.0f, static_cast<float>(j));
        return c == 3 ? 1.0f : v;
    };
    Image const left = MakeImage({0, 0, w, h}, 4, leftValue);
    Image const right = MakeImage({0, 0, w, h}, 4, rightValue);
    Solved const s = Solve(left, right, Stereo);
    int good = 0, n = 0;
    for (int j = 8; j < h - 8; ++j)
        for (int i = 8; i < w - 12; ++i) {
            bool const nearEdge = std::abs(i - square.x) < 6 || std::abs(i - square.r) < 12 ||
                                  std::abs(j - square.y) < 4 || std::abs(j - square.t) < 4;
            if (nearEdge) {
                continue;
            }
            float const expected = square.contains(i, j) ? 8.0f : 2.0f;
            good += std::fabs(s.x(1, i, j) - expected) < 1.0f;
            ++n;
        }
    EXPECT_GT(static_cast<double>(good) / n, 0.97);
}

// A near object (disparity 8) over a background (disparity 2) as a rig sees them: the right view shows each
// surface moved left by its disparity, so the 6 columns of background just left of the object in the left view
// are hidden from the right view. Window matching alone carries the object's disparity into them; those pixels
// lead nowhere the other field confirms, and take the background's disparity instead. Elsewhere away from the
// edges both surfaces keep their own.
TEST(JNLSolver, GivesTheBackgroundToPixelsTheOtherViewDoesNotSee)
{
    Texture const background(3), foreground(5);
    int const w = 192, h = 112, near = 8, far = 2;
    Box const square{70, 30, 130, 80};
    float const tint[3] = {0.25f, 0.0f, -0.2f};
    auto const value = [&](int i, int j, int c, int shiftNear, int shiftFar) {
        float const xn = static_cast<float>(i + shiftNear);
        bool const inSquare = square.contains(i + shiftNear, j);
        float const v = inSquare ? foreground(xn, static_cast<float>(j)) + tint[c % 3]
                                 : background(static_cast<float>(i + shiftFar), static_cast<float>(j));
        return c == 3 ? 1.0f : v;
    };
    Image const left = MakeImage({0, 0, w, h}, 4, [&](int i, int j, int c) { return value(i, j, c, 0, 0); });
    Image const right = MakeImage({0, 0, w, h}, 4, [&](int i, int j, int c) { return value(i, j, c, near, far); });
    Solved const s = Solve(left, right, Stereo);
    // disparityR (field 1, on the left view) is -d.
    int hidden = 0, hiddenRight = 0, visible = 0, visibleRight = 0;
    for (int j = square.y + 4; j < square.t - 4; ++j)
        for (int i = 12; i < w - 12; ++i) {
            bool const isHidden = i >= square.x - (near - far) && i < square.x;
            bool const nearEdge = std::abs(i - square.x) < 8 || std::abs(i - square.r) < 4;
            float const expected = square.contains(i, j) ? -static_cast<float>(near) : -static_cast<float>(far);
            bool const right = std::fabs(s.x(1, i, j) - expected) < 1.0f;
            if (isHidden) {
                ++hidden;
                hiddenRight += right;
            } else if (!nearEdge) {
                ++visible;
                visibleRight += right;
            }
        }
    // Measured 0.87 (0.23 without the fill: the object's disparity carried into them).
    EXPECT_GT(static_cast<double>(hiddenRight) / hidden, 0.8) << "the pixels the right view does not see";
    EXPECT_GT(static_cast<double>(visibleRight) / visible, 0.97);
}

// Motion mode: field 1 (on frame 0) is the motion to frame 1, field 0 the motion back.
TEST(JNLSolver, MotionModeRecoversATranslation)
{
    Texture const texture(13);
    int const w = 160, h = 96;
    Image const frame0 = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Image const frame1 = MakeFrame(texture, w, h, [](int, int) { return 3.2f; }, [](int, int) { return -1.7f; });
    Solved const s = Solve(frame0, frame1, Motion);
    EXPECT_LT(MeanEndPointError(s, 1, 3.2f, -1.7f, 12, 12), 0.15);
    EXPECT_LT(MeanEndPointError(s, 0, -3.2f, 1.7f, 12, 12), 0.15);
}

// Motion far beyond one linearisation, within the coarsest level's search (an eighth of its width both ways).
TEST(JNLSolver, MotionModeReachesALargeTranslation)
{
    RealTexture const& texture = RealTexture::instance();
    if (texture.empty()) {
        GTEST_SKIP() << "the example pair is not installed";
    }
    int const w = 256, h = 144;
    Image const frame0 = texture.frame(w, h, 160, 200, 0, 0);
    Image const frame1 = texture.frame(w, h, 160, 200, 22, -13);
    Solved const s = Solve(frame0, frame1, Motion);
    EXPECT_LT(MeanEndPointError(s, 1, 22.0f, -13.0f, 32, 24), 0.15);
    EXPECT_LT(MeanEndPointError(s, 0, -22.0f, 13.0f, 32, 24), 0.15);
}

// With coherence between the fields, as B_VectorGenerator solves, the frames given the other way round give the
// same two fields swapped, to the bit: each iteration steps both fields from the same state. A textured square
// moves against a background moving another way, so the coherence has occlusions to work across.
TEST(JNLSolver, MotionOfTheSwappedPairIsBothFieldsSwapped)
{
    Texture const background(29), object(31);
    int const w = 160, h = 96;
    auto const frame = [&](float t) {
        return MakeSquareOverBackground(background, object, w, h, {60.0f, 30.0f, -4.0f, 3.0f, 40.0f},
                                        [](float y) { return std::pair(2.3f + 0.01f * y, -1.1f); }, t);
    };
    Image const a = frame(0.0f), b = frame(1.0f);
    auto const asTheNodeSolves = [](std::vector<NLTDE_Energy>& energies) {
        for (NLTDE_Energy& e : energies) {
            e.dataTermGain *= 5.0f;
            e.coherenceGain = 0.1f;
        }
    };
    Solved const ab = Solve(a, b, Motion, CpuDevice(), asTheNodeSolves);
    Solved const ba = Solve(b, a, Motion, CpuDevice(), asTheNodeSolves);
    // Field 1 of (a, b), on a, is the motion to b: the background's, away from the square and the borders.
    EXPECT_NEAR(ab.x(1, 20, 80), 2.3f + 0.01f * 80.0f, 0.15f);
    EXPECT_NEAR(ab.y(1, 20, 80), -1.1f, 0.15f);
    for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(ab.field[f].size(), ba.field[1 - f].size());
        std::size_t differing = 0, first = 0;
        for (std::size_t k = 0; k < ab.field[f].size(); ++k) {
            if (std::bit_cast<std::uint32_t>(ab.field[f][k]) != std::bit_cast<std::uint32_t>(ba.field[1 - f][k])) {
                first = differing++ == 0 ? k : first;
            }
        }
        EXPECT_EQ(differing, 0u) << "field " << f << " of (a, b) against field " << 1 - f << " of (b, a); first at "
                                 << first / 2 << ": " << ab.field[f][first] << " and " << ba.field[1 - f][first];
    }
}

struct DegenerateCase {
    char const* name;
    std::function<float(int, int, int)> pixel;
};

class DegenerateInput : public testing::TestWithParam<DegenerateCase> {};

// Flat, NaN-holed and infinite input: every field value is finite and within the level's diagonal.
TEST_P(DegenerateInput, GivesFiniteFields)
{
    int const w = 96, h = 64;
    Texture const texture(17);
    Image const left = MakeImage({0, 0, w, h}, 4, GetParam().pixel);
    Image const right = MakeFrame(texture, w, h, [](int, int) { return 1.0f; });
    Solved const s = Solve(left, right, Stereo);
    for (int f = 0; f < 2; ++f)
        for (float v : s.field[f]) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::fabs(v), std::hypot(96.0f, 64.0f));
        }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DegenerateInput,
    testing::Values(DegenerateCase{"Flat", [](int, int, int) { return 0.5f; }},
                    DegenerateCase{"NaNHoles",
                                   [](int i, int j, int) {
                                       return (i * 7 + j * 3) % 11 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                        : 0.5f + 0.1f * std::sin(0.7f * i + 0.3f * j);
                                   }},
                    DegenerateCase{"Infinite",
                                   [](int i, int j, int) {
                                       return i == 40 ? std::numeric_limits<float>::infinity()
                                                      : 0.5f + 0.1f * std::sin(0.5f * i - 0.4f * j);
                                   }}),
    [](testing::TestParamInfo<DegenerateCase> const& info) { return info.param.name; });

// A simulated GPU runs every kernel of the solve and gives the CPU's fields exactly.
TEST(JNLSolver, SimulatedGPUGivesTheCPUResult)
{
    Texture const texture(19);
    int const w = 128, h = 72;
    Image const left = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Image const right = MakeFrame(texture, w, h, [](int, int) { return 2.5f; });
    Solved const cpu = Solve(left, right, Stereo);
    KRP::Simulation::ScopedSimulatedGPUs gpus("cuda");
    KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0)->device();
    Solved const onGpu = Solve(left, right, Stereo, gpu);
    ASSERT_EQ(cpu.field[0], onGpu.field[0]);
    ASSERT_EQ(cpu.field[1], onGpu.field[1]);
}

// A launch that the device fails ends the solve with the device's error wherever it comes, also in the middle of a
// block of iterations (most of a solve's launches are its iterations' runs, which the threads take in one region):
// the region ends instead of waiting for the runs that never finish.
TEST(JNLSolver, AFailingLaunchEndsTheSolveWithTheDevicesError)
{
    Texture const texture(19);
    int const w = 128, h = 72;
    Image const left = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Image const right = MakeFrame(texture, w, h, [](int, int) { return 2.5f; });
    std::uint64_t launches = 0;
    {
        KRP::Simulation::ScopedSimulatedGPUs gpus("cuda");
        KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0)->device();
        Solve(left, right, Stereo, gpu);
        launches = gpu.launchCount();
    }
    ASSERT_GT(launches, 100u);
    for (std::uint64_t const failAfter : {launches / 5, launches / 2, launches * 9 / 10}) {
        SCOPED_TRACE("fails after " + std::to_string(failAfter) + " of " + std::to_string(launches) + " launches");
        KRP::Simulation::ScopedSimulatedGPUs gpus("cuda", "launch-fail-after=" + std::to_string(failAfter));
        KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0)->device();
        EXPECT_ANY_THROW(Solve(left, right, Stereo, gpu));
    }
}

struct ReuseCase {
    char const* name;
    MotionType mode;
    bool masked;
};

class ReusedBuffers : public testing::TestWithParam<ReuseCase> {};

// The solver's buffers are not cleared when they are allocated or reused: every pixel of a window is written
// before it is read. Buffers holding NaN or a large value from the start, as memory left by earlier work may,
// give the fields of zeroed buffers bit for bit, in both modes (motion has a buffer of its own), with and
// without masks, on a size whose levels have odd sizes.
TEST_P(ReusedBuffers, GiveTheFieldsOfZeroedOnes)
{
    Texture const texture(23);
    int const w = 150, h = 86;
    Image const frame0 = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Image const frame1 = MakeFrame(
        texture, w, h, [](int i, int) { return 1.5f + 0.01f * static_cast<float>(i); },
        [](int, int) { return 0.4f; });
    Image const masks[2] = {MakeImage({0, 0, w, h}, 1, [](int i, int, int) { return i < 100 ? 1.0f : 0.3f; }),
                            MakeImage({0, 0, w, h}, 1, [](int, int j, int) { return j < 60 ? 1.0f : 0.0f; })};
    Image const* const m = GetParam().masked ? masks : nullptr;
    auto const filled = [](float value) {
        return [value](KRP::Utils::BufferManagement::BufferManager& manager) {
            Fill(manager, SolverBufferNames(), value);
        };
    };
    Solved const zeroed = Solve(frame0, frame1, GetParam().mode, CpuDevice(), {}, m, filled(0.0f));
    for (float const garbage : {std::numeric_limits<float>::quiet_NaN(), 1000.5f}) {
        Solved const reused = Solve(frame0, frame1, GetParam().mode, CpuDevice(), {}, m, filled(garbage));
        for (int f = 0; f < 2; ++f) {
            for (std::size_t k = 0; k < zeroed.field[f].size(); ++k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(reused.field[f][k]),
                          std::bit_cast<std::uint32_t>(zeroed.field[f][k]))
                    << "buffers of " << garbage << ", field " << f << " at pixel " << k / 2;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Solves, ReusedBuffers,
                         testing::Values(ReuseCase{"Stereo", Stereo, false}, ReuseCase{"StereoMasked", Stereo, true},
                                         ReuseCase{"Motion", Motion, false}, ReuseCase{"MotionMasked", Motion, true}),
                         [](testing::TestParamInfo<ReuseCase> const& info) { return info.param.name; });

class ThreadedSolves : public testing::TestWithParam<ReuseCase> {};

// Both fields' strips run in one parallel region wherever neither field reads the other's output (re-assignment,
// coarse search, prior weights and flattening, occlusion labels, occlusion fill), cut into more strips the more
// threads there are. On the pool and on the calling thread alone (other strips, no overlap of the fields) the
// fields are the same bit for bit: a field stepped while the other still writes what it reads, or a strip left out,
// would differ. A near square over a background, so that occlusions, flattening and the fill all act.
TEST_P(ThreadedSolves, GiveTheFieldsOfOneThread)
{
    Texture const texture(29);
    int const w = 150, h = 86;
    auto const square = [](int i, int j) { return i >= 50 && i < 90 && j >= 20 && j < 60; };
    Image const frame0 = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Image const frame1 = MakeFrame(
        texture, w, h, [&square](int i, int j) { return square(i, j) ? 9.0f : 2.0f; },
        [](int, int) { return 0.0f; });
    Image const masks[2] = {MakeImage({0, 0, w, h}, 1, [](int i, int, int) { return i < 100 ? 1.0f : 0.3f; }),
                            MakeImage({0, 0, w, h}, 1, [](int, int j, int) { return j < 60 ? 1.0f : 0.0f; })};
    Image const* const m = GetParam().masked ? masks : nullptr;
    Solved const pooled = Solve(frame0, frame1, GetParam().mode, CpuDevice(), {}, m);
    KRP::Parallel::SetThreadingEnabled(false);
    Solved const alone = Solve(frame0, frame1, GetParam().mode, CpuDevice(), {}, m);
    KRP::Parallel::SetThreadingEnabled(true);
    for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(pooled.field[f].size(), alone.field[f].size());
        for (std::size_t k = 0; k < alone.field[f].size(); ++k) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(pooled.field[f][k]), std::bit_cast<std::uint32_t>(alone.field[f][k]))
                << "field " << f << " at pixel " << k / 2;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Solves, ThreadedSolves,
                         testing::Values(ReuseCase{"Stereo", Stereo, false}, ReuseCase{"StereoMasked", Stereo, true},
                                         ReuseCase{"Motion", Motion, false}),
                         [](testing::TestParamInfo<ReuseCase> const& info) { return info.param.name; });

} // namespace
} // namespace KRP::NLTDE
