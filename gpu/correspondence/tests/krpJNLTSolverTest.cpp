// The three-frame solver end to end: three identical frames give the two-frame result; noisy frames are
// stabilised; a simulated GPU gives the CPU's fields; and the three-frame buffer sizes.

#include "correspondence/krpJNLSolver.h"
#include "correspondence/krpJNLTSolver.h"

#include "krpSolverTestImages.h"
#include "krpSolverTestSolves.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

namespace KRP::NLTDE {
namespace {

using namespace Testing;
using KRP::Utils::BufferManagement::BufferManager;

using Field = std::vector<float>; // x of every pixel, row by row

// Pixel (i, j) lands at index j * w + i, the layout that MeanDifference and the tests below index
// by. Channel 1, the y component, is dropped.
Field XOf(Image const& field, int w, int h)
{
    Field x;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            x.push_back(At(field, i, j, 0));
    return x;
}

// Solves six frames (left t, right t, left t-1, right t-1, left t+1, right t+1) and returns the x component of
// the six fields (view 0 slots 0..2, view 1 slots 0..2).
std::vector<Field> SolveThree(std::vector<Image> const& frames, float stabilisation,
                              KRP::Compute::Device& device = CpuDevice(),
                              std::function<void(BufferManager&)> const& allocated = {})
{
    BufferManager manager(device, CpuDevice());
    // computeVectors below finds its input by this tuple name, and the slot order is the contract:
    // the pair of t comes first, then t - 1, then t + 1.
    manager.addImageTuple("frames", 6);
    for (int i = 0; i < 6; ++i) {
        manager.setImageInImageTuple("frames", frames[static_cast<std::size_t>(i)].distributeTo(device), i);
    }
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    NLTDE_DefaultsSetter::process(energies, setUps);
    // A stabilisation of 0 switches the temporal term off, 1 keeps the default and 4 makes it four
    // times as strong. The scaling has to come before allocateMemory, the one call that hands the
    // energies to the solver; computeVectors gets only the set-ups.
    for (NLTDE_Energy& e : energies) {
        e.temporalConsistency *= stabilisation;
    }
    int const w = frames[0].bounds().width(), h = frames[0].bounds().height();
    Box const rect{0, 0, w, h};
    JNLTSolver solver(manager, 19);
    solver.allocateMemory(rect, energies, false);
    // The hook runs when the buffers exist but nothing has been solved, so a test can fill them
    // with values of its choice. An empty std::function converts to false and is skipped.
    if (allocated) {
        allocated(manager);
    }
    solver.performConversionToSRGBbeforeImageWarping(false);
    ImageTuple const result = solver.computeVectors("frames", "masks", setUps, rect, nullptr);
    // The fields are copied into plain vectors before deallocateMemory, so they stay valid whether
    // or not the result shares the solver's buffers. The current frame sits in the middle here,
    // unlike in the input: fields[1] and fields[4] belong to t.
    std::vector<Field> fields;
    for (int i = 0; i < 6; ++i) {
        fields.push_back(XOf(result.at(i), w, h));
    }
    solver.deallocateMemory();
    // This runs in each solve of this helper. It is an EXPECT because gtest's fatal ASSERT macros
    // return without a value and so cannot stand in a function that returns the fields.
    EXPECT_FALSE(manager.hasImageTupleNamed("primal"));
    return fields;
}

// The two-frame reference: default energies without scaling, and the sRGB conversion switched off
// as in SolveThree, so that the number of frames is what differs. Element 0 is the left view's
// field, element 1 the right view's.
std::vector<Field> SolveTwo(Image const& left, Image const& right)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    manager.addImageTuple("frames", 2);
    manager.setImageInImageTuple("frames", left, 0);
    manager.setImageInImageTuple("frames", right, 1);
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    NLTDE_DefaultsSetter::process(energies, setUps);
    int const w = left.bounds().width(), h = left.bounds().height();
    JNLSolver solver(manager, Stereo, 19);
    solver.allocateMemory({0, 0, w, h}, energies, false);
    solver.performConversionToSRGBbeforeImageWarping(false);
    ImageTuple const result = solver.computeVectors("frames", "masks", setUps, {0, 0, w, h}, nullptr);
    return {XOf(result.at(0), w, h), XOf(result.at(1), w, h)};
}

// Averages |a - b| over the pixels at least border away from each edge, where matches are less
// likely to leave the frame. For 160x96 and a border of 16 that is 128 * 64 = 8192 pixels. The
// border must stay below half of both sides, or n is 0 and the quotient is NaN. A NaN inside the
// area makes the mean NaN, which fails an EXPECT_LT.
double MeanDifference(Field const& a, Field const& b, int w, int h, int border)
{
    double sum = 0;
    int n = 0;
    for (int j = border; j < h - border; ++j)
        for (int i = border; i < w - border; ++i) {
            sum += std::fabs(a[static_cast<std::size_t>(j * w + i)] - b[static_cast<std::size_t>(j * w + i)]);
            ++n;
        }
    return sum / n;
}

TEST(JNLTSolver, ThreeIdenticalFramesGiveTheTwoFrameResult)
{
    Texture const texture(29);
    int const w = 160, h = 96;
    Image const left = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Image const right = MakeFrame(texture, w, h, [](int, int) { return 3.0f; });
    std::vector<Field> const three = SolveThree({left, right, left, right, left, right}, 1.0f);
    std::vector<Field> const two = SolveTwo(left, right);
    // View 0 of slot 1 is disparityL at t (two-frame field 0), view 1 of slot 1 disparityR (field 1).
    EXPECT_LT(MeanDifference(three[1], two[0], w, h, 16), 0.1);
    // View 1 starts at index 3, so its slot 1 is field 4.
    EXPECT_LT(MeanDifference(three[4], two[1], w, h, 16), 0.1);
    // Agreement alone would also hold if both solvers were wrong in the same way, so the right
    // view's mean is checked against the shift of 3 px that the frame was made with.
    double right3 = 0;
    for (int j = 16; j < h - 16; ++j)
        for (int i = 16; i < w - 16; ++i)
            right3 += three[4][static_cast<std::size_t>(j * w + i)];
    EXPECT_NEAR(right3 / ((w - 32) * (h - 32)), 3.0, 0.05);
}

// Independent noise per frame: the disparity of t differs less from that of t - 1 and t + 1 as stabilisation
// rises.
TEST(JNLTSolver, StabilisationReducesTheNoiseOfTheCurrentFrame)
{
    Texture const texture(31);
    int const w = 128, h = 80;
    // The seed makes runs repeatable with one standard library. The engine's sequence is fixed by
    // the C++ standard but that of normal_distribution is not, so another library may draw other
    // noise.
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<Image> frames;
    for (int f = 0; f < 6; ++f) {
        // Even frames are left views and odd ones right views, following SolveThree's input order.
        // The true disparity is the same at all three times, so differences between the fields of
        // one view come from the noise.
        float const d = f % 2 == 0 ? 0.0f : 2.0f;
        std::vector<float> n(static_cast<std::size_t>(w * h));
        for (float& v : n) {
            v = noise(random);
        }
        // One noise value is drawn per pixel and added to all three colour channels, while alpha
        // stays at 1.
        frames.push_back(MakeImage({0, 0, w, h}, 4, [&](int i, int j, int c) {
            return c == 3 ? 1.0f : texture(static_cast<float>(i) - d, static_cast<float>(j)) + n[static_cast<std::size_t>(j * w + i)];
        }));
    }
    // Fields 3 to 5 are the right view's three slots with t in the middle, so this sums the
    // distances of t to its two neighbours in time.
    auto const spread = [&](float stabilisation) {
        std::vector<Field> const fields = SolveThree(frames, stabilisation);
        return MeanDifference(fields[4], fields[3], w, h, 12) + MeanDifference(fields[4], fields[5], w, h, 12);
    };
    // Only the order of the three spreads is tested, so a change of the default temporal strength
    // need not change the test.
    double const off = spread(0.0f), on = spread(1.0f), strong = spread(4.0f);
    EXPECT_LT(on, off);
    EXPECT_LT(strong, on);
}

TEST(JNLTSolver, SimulatedGPUGivesTheCPUResult)
{
    Texture const texture(37);
    int const w = 96, h = 64;
    Image const left = MakeFrame(texture, w, h, [](int, int) { return 0.0f; });
    Image const right = MakeFrame(texture, w, h, [](int, int) { return 1.5f; });
    // The right view of t - 1 gets 1.7 instead of 1.5, so the three times differ and the temporal
    // steps have something to work on.
    Image const right2 = MakeFrame(texture, w, h, [](int, int) { return 1.7f; });
    std::vector<Image> const frames{left, right, left, right2, left, right};
    std::vector<Field> const cpu = SolveThree(frames, 1.0f);
    // The object is named so that it lives until the end of the test; a temporary would be
    // destroyed at this semicolon, before the device is fetched and used.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl");
    KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
    std::vector<Field> const onGpu = SolveThree(frames, 1.0f, gpu);
    for (int i = 0; i < 6; ++i) {
        // Vector equality compares floats with ==, without tolerance, and a NaN in either field
        // fails the test even if both have it.
        ASSERT_EQ(cpu[static_cast<std::size_t>(i)], onGpu[static_cast<std::size_t>(i)]) << i;
    }
}

// Its buffers are not cleared either: NaN or a large value in every buffer from the start gives the fields of
// zeroed buffers bit for bit.
TEST(JNLTSolver, ReusedBuffersGiveTheFieldsOfZeroedOnes)
{
    Texture const texture(31);
    int const w = 130, h = 78;
    // Over time the shifts are 0.5, 0 and -0.5 for the left view and 2.5, 2 and 1.5 for the right.
    // The picture moves by half a pixel per frame while the views stay 2 px apart.
    std::vector<Image> const frames{MakeFrame(texture, w, h, [](int, int) { return 0.0f; }),
                                    MakeFrame(texture, w, h, [](int, int) { return 2.0f; }),
                                    MakeFrame(texture, w, h, [](int, int) { return 0.5f; }),
                                    MakeFrame(texture, w, h, [](int, int) { return 2.5f; }),
                                    MakeFrame(texture, w, h, [](int, int) { return -0.5f; }),
                                    MakeFrame(texture, w, h, [](int, int) { return 1.5f; })};
    // Makes a hook for SolveThree's allocated argument. The inner lambda must capture value by
    // copy, because the parameter is gone once the outer one has returned.
    auto const filled = [](float value) {
        return [value](BufferManager& manager) {
            std::vector<std::string> names = SolverBufferNames();
            using H = JNLTBufferHandler;
            // The common list is extended by the pyramids of the frames at t - 1 and t + 1.
            names.insert(names.end(), {H::_kDataPyramidLeftTm1, H::_kDataPyramidLeftTp1,
                                       H::_kDataPyramidRightTm1, H::_kDataPyramidRightTp1, H::_kMaskPyramidLeftTm1,
                                       H::_kMaskPyramidLeftTp1, H::_kMaskPyramidRightTm1, H::_kMaskPyramidRightTp1});
            Fill(manager, names, value);
        };
    };
    // The reference goes through the same hook with 0, so it does not depend on what the allocator
    // happens to leave in the buffers.
    std::vector<Field> const zeroed = SolveThree(frames, 1.0f, CpuDevice(), filled(0.0f));
    // NaN spreads through arithmetic, but a finiteness test can hide it; 1000.5 passes such a test
    // and shows in the result instead.
    for (float const garbage : {std::numeric_limits<float>::quiet_NaN(), 1000.5f}) {
        std::vector<Field> const reused = SolveThree(frames, 1.0f, CpuDevice(), filled(garbage));
        for (std::size_t f = 0; f < zeroed.size(); ++f) {
            for (std::size_t k = 0; k < zeroed[f].size(); ++k) {
                // Comparing bits tells 0 from -0 and lets equal NaNs match, neither of which ==
                // does.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(reused[f][k]), std::bit_cast<std::uint32_t>(zeroed[f][k]))
                    << "buffers of " << garbage << ", field " << f << " at pixel " << k;
            }
        }
    }
}

TEST(JNLTBuffers, TemporalWindowOfTheFinestLevel)
{
    std::vector<NLTDE_Energy> energies;
    std::vector<NLTDE_SolverSetUp> setUps;
    NLTDE_DefaultsSetter::process(energies, setUps);
    std::vector<Zelkor::Math::Rect<int>> const levels{
        {0, 0, 1024, 576}, {0, 0, 512, 288}, {0, 0, 256, 144}, {0, 0, 128, 72}, {0, 0, 64, 36}};
    Zelkor::Math::Rect<int> image, nonLocal, temporal;
    std::vector<Zelkor::Math::Rect<int>> windows;
    computeMaximumNLTImageSizes(levels, energies, image, nonLocal, temporal, nullptr, nullptr, &windows);
    // The temporal links keep 3 x 3 entries per pixel and leave out a margin, here 8 px on each
    // side: 3 * (1024 - 16) = 3024 and 3 * (576 - 16) = 1680.
    EXPECT_EQ(windows[0], (Zelkor::Math::Rect<int>{0, 0, 3024, 1680}));
    // The maximum over the levels equals the window of level 0, the largest one.
    EXPECT_EQ(temporal, (Zelkor::Math::Rect<int>{0, 0, 3024, 1680}));

    BufferManager manager(CpuDevice(), CpuDevice());
    JNLTBufferHandler handler(manager);
    handler.allocateOnDevice({{0, 0, 100, 40}, {0, 0, 64, 25}}, energies, false, false);
    // One image per level passed in, hence two.
    EXPECT_EQ(handler.pyramidBufferForInput(2).size(), 2u);
    EXPECT_EQ(manager.getImageTuple("warperdSourceFrames").size(), 1u) << "the reduction's scratch";
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(handler.pyramidBufferForMask(i).empty()) << "no masks, no mask pyramid " << i;
    }
    // The same handler allocates again with the same levels; only the last argument changes, and
    // with it the mask pyramids appear.
    handler.allocateOnDevice({{0, 0, 100, 40}, {0, 0, 64, 25}}, energies, false, true);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(handler.pyramidBufferForMask(i).size(), 2u) << "mask pyramid " << i;
    }
    EXPECT_FALSE(manager.hasImageTupleNamed("convergenceReference"));
    EXPECT_FALSE(manager.hasImageTupleNamed("unflattenedWeights"));
    EXPECT_FALSE(manager.hasImageNamed("accumulator")) << "each frame's primal step gathers its own duals";
    handler.setIndex(0);
    ImageTuple const dual = handler.dual();
    // Fatal, because the lines below index the tuple. The five entries are one spatial dual for
    // each of the three slots and then two temporal ones.
    ASSERT_EQ(dual.size(), 5u);
    // Four spatial links for each of the 100 pixels of a row lie side by side.
    EXPECT_EQ(dual[0].bounds().width(), 400);
    // At this level the temporal margin is 1 px per side, giving 98 * 3 = 294.
    EXPECT_EQ(dual[3].bounds().width(), (100 - 2) * 3);
}

} // namespace
} // namespace KRP::NLTDE
