// The motion solve handler: a texture moving by (1.5, -0.75) px between the two frames gives that motion in the
// first field (on the second frame's grid) and the opposite in the second, solved at the frames' width, reduced
// and upsampled, and with masks, with the progress sequence of each; the motion tables find a texture and a square of
// its own motion as well as the shared defaults; frames wider than 512 solved at half their width, the finest level
// with the finest entry's warps; degenerate frames give zero fields and complete; lists of the wrong length are
// refused.

#include "krpMotionDefaultsSetter.h"
#include "krpVectorGeneratorSolveHandler.h"

#include "krpSolverTestImages.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace KRP::NLTDE {
namespace {

using namespace Testing;
using KRP::Utils::BufferManagement::BufferManager;

constexpr int kCodeGenFlags = 19;

class RecordedProgress : public Zelkor::Base::Progress {
public:
    void report(float x) override { values.push_back(x); }
    std::vector<float> values;
};

struct Defaults {
    Defaults() { NLTDE_DefaultsSetter::process(energies, setUps); }
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
};

Image Flat(int w, int h, float value)
{
    return MakeImage({0, 0, w, h}, 1, [value](int, int, int) { return value; });
}

// Mean end-point error against (u, v) away from the border.
double EndPointError(Image const& field, float u, float v)
{
    int const w = field.bounds().width(), h = field.bounds().height();
    double sum = 0;
    int n = 0;
    for (int j = 8; j < h - 8; ++j)
        for (int i = 8; i < w - 8; ++i) {
            sum += std::hypot(At(field, i, j, 0) - u, At(field, i, j, 1) - v);
            ++n;
        }
    return sum / n;
}

// A texture moving by (1.5, -0.75) px a frame under a square of its own motion (-5, 3), which lies at x 90 to 138,
// y 50 to 98 on the frame of t = 0.
constexpr int kSceneWidth = 256;
constexpr int kSceneHeight = 144;

Image SquareSceneFrame(float t)
{
    Texture const background(29), object(31);
    return MakeSquareOverBackground(background, object, kSceneWidth, kSceneHeight, {90.0f, 50.0f, -5.0f, 3.0f, 48.0f},
                                    [](float) { return std::pair(1.5f, -0.75f); }, t);
}

// Mean end-point error of a field on the frame of t = 0 pointing to the frame of t = 1, away from the borders.
double SquareSceneError(Image const& field)
{
    int const w = kSceneWidth, h = kSceneHeight;
    double sum = 0;
    for (int j = 8; j < h - 8; ++j)
        for (int i = 8; i < w - 8; ++i) {
            bool const square = i >= 90 && i < 138 && j >= 50 && j < 98;
            sum += std::hypot(At(field, i, j, 0) - (square ? -5.0f : 1.5f), At(field, i, j, 1) - (square ? 3.0f : -0.75f));
        }
    return sum / ((w - 16) * (h - 16));
}

struct SolveCase {
    char const* name;
    int width;
    float detail;
    bool masks;
    std::vector<float> progress; // the reports outside the solver's 0.1 to 0.9
};

void PrintTo(SolveCase const& c, std::ostream* out)
{
    *out << c.name;
}

class MovingTexture : public testing::TestWithParam<SolveCase> {};

// The first frame is the second moved by (1.5, -0.75): every pixel of the second frame finds its match there.
TEST_P(MovingTexture, GivesTheMotionInBothFields)
{
    SolveCase const& c = GetParam();
    float const u = 1.5f, v = -0.75f;
    int const w = c.width, h = w * 2 / 3;
    Texture const texture(17);
    Image const first = MakeFrame(
        texture, w, h, [u](int, int) { return u; }, [v](int, int) { return v; });
    Image const second = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    std::vector<Image> masks;
    if (c.masks) {
        masks.assign(2, Flat(w, h, 1.0f));
    }
    Defaults const defaults;
    BufferManager manager(CpuDevice(), CpuDevice());
    VectorGeneratorSolveHandler handler(manager, defaults.energies, defaults.setUps, kCodeGenFlags);
    RecordedProgress progress;
    handler.solve({first, second}, masks, c.detail, &progress);
    EXPECT_LT(EndPointError(handler.getVectorsForward(), u, v), 0.15);
    EXPECT_LT(EndPointError(handler.getVectorsBackward(), -u, -v), 0.15);

    std::vector<float> own;
    for (float x : progress.values) {
        if (x <= 0.1f || x >= 0.9f) {
            own.push_back(x);
        }
    }
    EXPECT_EQ(own, c.progress);
    // The caller's frames are left as they were (the handler makes its own sRGB copies).
    EXPECT_FLOAT_EQ(At(second, 20, 20, 0), texture(20.0f, 20.0f));
}

INSTANTIATE_TEST_SUITE_P(
    Solves, MovingTexture,
    testing::Values(SolveCase{"AtTheFramesWidth", 96, 1.0f, false, {0.0f, 0.9f, 0.9f, 1.0f}},
                    SolveCase{"ReducedAndUpsampled", 192, 0.5f, false, {0.0f, 0.9f, 0.9f, 0.95f, 1.0f}},
                    SolveCase{"WithMasks", 192, 0.5f, true, {0.0f, 0.9f, 0.9f, 0.95f, 1.0f}}),
    [](testing::TestParamInfo<SolveCase> const& info) { return info.param.name; });

// A caller that reads only the first field gets it bit for bit as when both are brought to full resolution,
// reduced or not, with and without masks; the second stays zero.
TEST(VectorGeneratorSolveHandler, FirstFieldAloneIsTheSameField)
{
    struct Case {
        char const* name;
        float detail;
        bool masks;
    } const cases[] = {{"at the frames' width", 1.0f, false}, {"reduced", 0.5f, false}, {"with masks", 0.5f, true}};
    int const w = 160, h = 100;
    Texture const texture(23);
    Image const first = MakeFrame(
        texture, w, h, [](int i, int) { return 1.0f + 0.01f * i; }, [](int, int) { return -0.5f; });
    Image const second = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Defaults const defaults;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Image> const masks = c.masks ? std::vector<Image>{Flat(w, h, 1.0f), Flat(w, h, 0.75f)}
                                                 : std::vector<Image>{};
        BufferManager bothManager(CpuDevice(), CpuDevice()), firstManager(CpuDevice(), CpuDevice());
        VectorGeneratorSolveHandler both(bothManager, defaults.energies, defaults.setUps, kCodeGenFlags);
        VectorGeneratorSolveHandler firstOnly(firstManager, defaults.energies, defaults.setUps, kCodeGenFlags);
        firstOnly.bringSecondFieldToFullResolution(false);
        both.solve({first, second}, masks, c.detail, nullptr);
        firstOnly.solve({first, second}, masks, c.detail, nullptr);
        bool anyMotion = false;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                for (int k = 0; k < 2; ++k) {
                    ASSERT_EQ(At(firstOnly.getVectorsForward(), i, j, k), At(both.getVectorsForward(), i, j, k));
                    ASSERT_EQ(At(firstOnly.getVectorsBackward(), i, j, k), 0.0f);
                    anyMotion = anyMotion || At(both.getVectorsBackward(), i, j, k) != 0.0f;
                }
        EXPECT_TRUE(anyMotion);
    }
}

// With the node's convergence tolerance the coarse levels stop early: the fields differ from those of the full
// iteration counts, but by little, on a texture moving against a square of its own motion, solved as the node
// solves (its strength and coherence).
TEST(VectorGeneratorSolveHandler, TheConvergenceStopKeepsTheFieldsOfTheFullCounts)
{
    int const w = kSceneWidth, h = kSceneHeight;
    Image const frame0 = SquareSceneFrame(1.0f), frame1 = SquareSceneFrame(0.0f);
    Defaults full;
    for (NLTDE_Energy& e : full.energies) {
        e.dataTermGain *= 5.0f;
        e.coherenceGain = 0.1f;
    }
    Defaults stopped = full;
    for (NLTDE_SolverSetUp& s : stopped.setUps) {
        s.convergenceTolerance = VectorGeneratorSolveHandler::kConvergenceTolerance;
    }
    BufferManager fullManager(CpuDevice(), CpuDevice()), stoppedManager(CpuDevice(), CpuDevice());
    VectorGeneratorSolveHandler fullSolve(fullManager, full.energies, full.setUps, kCodeGenFlags);
    VectorGeneratorSolveHandler stoppedSolve(stoppedManager, stopped.energies, stopped.setUps, kCodeGenFlags);
    fullSolve.solve({frame0, frame1}, {}, 1.0f, nullptr);
    stoppedSolve.solve({frame0, frame1}, {}, 1.0f, nullptr);
    for (int f = 0; f < 2; ++f) {
        Image const& a = f == 0 ? fullSolve.getVectorsForward() : fullSolve.getVectorsBackward();
        Image const& b = f == 0 ? stoppedSolve.getVectorsForward() : stoppedSolve.getVectorsBackward();
        double sum = 0, largest = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                for (int k = 0; k < 2; ++k) {
                    double const d = std::fabs(At(a, i, j, k) - At(b, i, j, k));
                    sum += d;
                    largest = std::max(largest, d);
                }
        EXPECT_GT(largest, 0.0) << "field " << f << ": the stop never came";
        EXPECT_LT(sum / (2.0 * w * h), 0.02) << "field " << f;
    }
    // Against the true motion of the first field (on the second frame, where the square lies at x 90 to 138,
    // y 50 to 98), away from the borders: the stop costs under 2 % of the error.
    double const fullError = SquareSceneError(fullSolve.getVectorsForward());
    EXPECT_LT(SquareSceneError(stoppedSolve.getVectorsForward()), 1.02 * fullError);
}

// The motion tables (as the node scales them: strength 5, coherence 0.1, its convergence tolerance) find the
// texture and the square as well as the shared defaults, with a tenth of the error's room, in both fields: they
// take a fraction of the work, and a table that lost the square's edges or the flat parts would show here.
TEST(VectorGeneratorSolveHandler, MotionTablesFindTheSquareAsTheSharedDefaultsDo)
{
    auto const asTheNodeSolves = [](Defaults tables) {
        for (NLTDE_Energy& e : tables.energies) {
            e.dataTermGain *= 5.0f;
            e.coherenceGain = 0.1f;
        }
        for (NLTDE_SolverSetUp& s : tables.setUps) {
            s.convergenceTolerance = VectorGeneratorSolveHandler::kConvergenceTolerance;
        }
        return tables;
    };
    Defaults motion;
    MotionDefaultsSetter::process(motion.energies, motion.setUps);
    Defaults const shared = asTheNodeSolves(Defaults()), motionAsSolved = asTheNodeSolves(motion);
    Image const frame0 = SquareSceneFrame(1.0f), frame1 = SquareSceneFrame(0.0f);
    BufferManager sharedManager(CpuDevice(), CpuDevice()), motionManager(CpuDevice(), CpuDevice());
    VectorGeneratorSolveHandler sharedSolve(sharedManager, shared.energies, shared.setUps, kCodeGenFlags);
    VectorGeneratorSolveHandler motionSolve(motionManager, motionAsSolved.energies, motionAsSolved.setUps,
                                            kCodeGenFlags);
    sharedSolve.solve({frame0, frame1}, {}, 1.0f, nullptr);
    motionSolve.solve({frame0, frame1}, {}, 1.0f, nullptr);
    double const sharedError = SquareSceneError(sharedSolve.getVectorsForward());
    double const motionError = SquareSceneError(motionSolve.getVectorsForward());
    EXPECT_LT(motionError, 1.1 * sharedError);
    // The second field, on the frame of t = 1: the texture moved back, the square's pixels (now at x 85 to 133,
    // y 53 to 101) back by (5, -3).
    Image const& backward = motionSolve.getVectorsBackward();
    Image const& sharedBackward = sharedSolve.getVectorsBackward();
    auto const backwardError = [](Image const& field) {
        double sum = 0;
        for (int j = 8; j < kSceneHeight - 8; ++j)
            for (int i = 8; i < kSceneWidth - 8; ++i) {
                bool const square = i >= 85 && i < 133 && j >= 53 && j < 101;
                sum += std::hypot(At(field, i, j, 0) - (square ? 5.0f : -1.5f),
                                  At(field, i, j, 1) - (square ? -3.0f : 0.75f));
            }
        return sum / ((kSceneWidth - 16) * (kSceneHeight - 16));
    };
    EXPECT_LT(backwardError(backward), 1.1 * backwardError(sharedBackward));
}

// Frames up to 512 wide are solved at their own width times the detail; wider ones at no more than half their
// width, never below 512, and never above the solver's 1024.
TEST(VectorGeneratorSolveHandler, MotionSolveWidthHalvesFramesWiderThan512)
{
    struct Case {
        int width;
        float detail;
        int solved;
    } const cases[] = {{96, 1.0f, 96},     {512, 1.0f, 512},  {513, 1.0f, 512},   {1024, 1.0f, 512},
                       {1100, 1.0f, 550},  {1920, 1.0f, 960}, {2048, 1.0f, 1024}, {4096, 1.0f, 1024},
                       {1024, 0.25f, 256}, {1920, 0.5f, 512}, {1920, 0.75f, 768}, {300, 0.5f, 150},
                       {40, 1.0f, 64},     {1024, std::nanf(""), 64}};
    for (Case const& c : cases) {
        EXPECT_EQ(VectorGeneratorSolveHandler::motionSolveWidth(c.width, c.detail), c.solved)
            << c.width << " px at detail " << c.detail;
    }
}

// However deep the pyramid of the frames, its finest level runs the warps of entry 0 (the motion tables' one warp)
// and the coarser levels theirs.
TEST(VectorGeneratorSolveHandler, TheFinestLevelTakesTheFinestEntrysWarps)
{
    Defaults motion;
    MotionDefaultsSetter::process(motion.energies, motion.setUps);
    struct Case {
        int width;
        int finestEntry;
    } const cases[] = {{1024, 0}, {1023, 0}, {512, 1}, {700, 0}, {256, 2}, {96, 3}, {64, 4}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<NLTDE_SolverSetUp> const setUps =
            VectorGeneratorSolveHandler::setUpsForFrames(motion.setUps, Box{0, 0, c.width, c.width / 2});
        ASSERT_EQ(setUps.size(), motion.setUps.size());
        for (std::size_t e = 0; e < setUps.size(); ++e) {
            int const expected = static_cast<int>(e) == c.finestEntry ? MotionDefaultsSetter::_numberOfWarps[0]
                                                                      : MotionDefaultsSetter::_numberOfWarps[e];
            EXPECT_EQ(setUps[e].numberOfWarps, expected) << "entry " << e;
            EXPECT_EQ(setUps[e].numberOfPrimalDualIterations, motion.setUps[e].numberOfPrimalDualIterations);
        }
    }
}

// A frame wider than 512 is solved at half its width and the fields brought back to full size: the texture's
// motion found in both fields.
TEST(VectorGeneratorSolveHandler, SolvesFramesWiderThan512AtHalfTheirWidth)
{
    float const u = 1.5f, v = -0.75f;
    int const w = 1040, h = 208;
    Texture const texture(19);
    Image const first = MakeFrame(
        texture, w, h, [u](int, int) { return u; }, [v](int, int) { return v; });
    Image const second = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Defaults motion;
    MotionDefaultsSetter::process(motion.energies, motion.setUps);
    for (NLTDE_Energy& e : motion.energies) {
        e.dataTermGain *= 5.0f;
    }
    BufferManager manager(CpuDevice(), CpuDevice());
    VectorGeneratorSolveHandler handler(manager, motion.energies, motion.setUps, kCodeGenFlags);
    RecordedProgress progress;
    handler.solve({first, second}, {}, 1.0f, &progress);
    EXPECT_EQ(handler.getFramesSize().width(), w / 2);
    EXPECT_EQ(handler.getVectorsForward().bounds(), (Box{0, 0, w, h}));
    EXPECT_LT(EndPointError(handler.getVectorsForward(), u, v), 0.15);
    EXPECT_LT(EndPointError(handler.getVectorsBackward(), -u, -v), 0.15);
    EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 0.95f), progress.values.end());
}

TEST(VectorGeneratorSolveHandler, DegenerateFramesGiveZeroFieldsAndComplete)
{
    struct Degenerate {
        char const* name;
        int width;
        int height;
    } const cases[] = {{"narrower than 64", 40, 30}, {"too flat", 400, 50}, {"too low", 64, 8}};
    Defaults const defaults;
    for (Degenerate const& c : cases) {
        SCOPED_TRACE(c.name);
        BufferManager manager(CpuDevice(), CpuDevice());
        VectorGeneratorSolveHandler handler(manager, defaults.energies, defaults.setUps, kCodeGenFlags);
        RecordedProgress progress;
        Texture const texture(3);
        std::vector<Image> const frames{MakeFrame(texture, c.width, c.height, [](int, int) { return 1.0f; }),
                                        MakeFrame(texture, c.width, c.height, [](int, int) { return 0.0f; })};
        handler.solve(frames, {}, 1.0f, &progress);
        for (Image const& field : {handler.getVectorsForward(), handler.getVectorsBackward()}) {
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

TEST(VectorGeneratorSolveHandler, RejectsListsOfTheWrongLength)
{
    Defaults const defaults;
    BufferManager manager(CpuDevice(), CpuDevice());
    VectorGeneratorSolveHandler handler(manager, defaults.energies, defaults.setUps, kCodeGenFlags);
    Texture const texture(5);
    Image const frame = MakeFrame(texture, 96, 64, [](int, int) { return 0.0f; });
    EXPECT_THROW(handler.solve({frame}, {}, 1.0f, nullptr), Zelkor::Base::Assert);
    EXPECT_THROW(handler.solve({frame, frame}, {Flat(96, 64, 1.0f)}, 1.0f, nullptr), Zelkor::Base::Assert);
}

} // namespace
} // namespace KRP::NLTDE
