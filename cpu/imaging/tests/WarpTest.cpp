/*
 * Checks warping, in which a transform takes output positions to input positions and the mode
 * picks how the input is read there. Small ramps whose values name their texels go through
 * process, and single output pixels are compared with values worked out by hand. Further tests
 * cover edges, accumulation and projective transforms. A recording subclass then shows which
 * operation each mode and accumulate flag leads to, and a progress sink collects what a long warp
 * reports.
 */
#include "imaging/zkWarp.h"

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Zelkor::ZkPixF;

namespace {

using TestTextures::pix;

// Texel (i, j) holds i + 100 j, which is never negative, so the default pixel of -5 marks a read
// that found no texel.
ZkTextureF warpRamp(int width, int height, ZkTexEdgeEnum edge = kZkEdgeClamp)
{
    ZkTextureF texture(width, height);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            *texture.texel(i, j) = pix(float(i + 100 * j));
    texture.SetEdgeMethod(edge, edge);
    texture.SetDefaultPixel(pix(-5.0f));
    return texture;
}

float at(const ZkTextureF& t, int i, int j) { return (*t.texel(i, j))[0]; }

} // namespace

TEST(Warp, IdentityReproducesTheInput)
{
    // Unequal sides would show up swapped axes, and a transform left alone must be the identity.
    ZkTextureF in = warpRamp(16, 9);
    for (int mode : {ZkDualMoveSampler::kRaw, ZkDualMoveSampler::kBilinear, ZkDualMoveSampler::kFiltered}) {
        ZkTextureF out(16, 9);
        ZkDualMoveSampler warp;
        warp.mode = mode;
        warp.process(&in, &out);
        for (int j = 0; j < 9; ++j)
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(at(out, i, j), at(in, i, j)) << "mode " << mode << " at " << i << ", " << j;
    }
}

TEST(Warp, ScaleByTwoReadsBlocks)
{
    ZkTextureF in = warpRamp(16, 16);
    ZkTextureF out(8, 8);
    ZkDualMoveSampler warp;
    warp.transform.Scale(2, 2);
    // The centre of output column i, i + 0.5, goes to 2i + 1, the border between input texels 2i
    // and 2i + 1. Both weigh the same, and so do the two rows, which makes the result the plain
    // mean of four texels.
    warp.process(&in, &out);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(at(out, i, j), (at(in, 2 * i, 2 * j) + at(in, 2 * i + 1, 2 * j) + at(in, 2 * i, 2 * j + 1) +
                                            at(in, 2 * i + 1, 2 * j + 1)) / 4);
    ZkDualMoveSampler raw;
    raw.mode = ZkDualMoveSampler::kRaw;
    raw.transform.Scale(2, 2);
    raw.process(&in, &out);
    // Raw mode takes the texel holding the mapped centre: 3.5 x 2 = 7 and 2.5 x 2 = 5.
    EXPECT_EQ(at(out, 3, 2), at(in, 7, 5));

    ZkTextureF magnified(32, 32);
    ZkDualMoveSampler half;
    half.mode = ZkDualMoveSampler::kRaw;
    half.transform.Scale(0.5f, 0.5f);
    half.process(&in, &magnified);
    // The centres go to 4.75 and 2.75, which lie in texels 4 and 2.
    EXPECT_EQ(at(magnified, 9, 5), at(in, 4, 2));
}

TEST(Warp, EdgesModesAndAccumulation)
{
    ZkTextureF none = warpRamp(4, 4, kZkEdgeNone);
    ZkTextureF out(4, 4);
    ZkDualMoveSampler shift;
    shift.mode = ZkDualMoveSampler::kRaw;
    // Output column 0 reads at -1.5, off the input, while column 2 reads at 0.5, texel 0. The edge
    // method then decides: no edge gives the default pixel, clamping gives the first texel of the
    // row.
    shift.transform.Translate(-2, 0);
    shift.process(&none, &out);
    EXPECT_EQ(at(out, 0, 0), -5.0f);
    EXPECT_EQ(at(out, 2, 1), 100.0f);

    ZkTextureF clamp = warpRamp(4, 4, kZkEdgeClamp);
    shift.process(&clamp, &out);
    EXPECT_EQ(at(out, 0, 1), 100.0f);

    ZkTextureF kept(4, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            *kept.texel(i, j) = pix(7.0f);
    // Neither an unknown mode nor sinc with accumulation has an operation to run, so the output
    // must keep its 7s through both calls.
    ZkDualMoveSampler unknown;
    unknown.mode = 5;
    unknown.process(&clamp, &kept);
    ZkDualMoveSampler sincAccumulating;
    sincAccumulating.mode = ZkDualMoveSampler::kSinc;
    sincAccumulating.accumulate = true;
    sincAccumulating.process(&clamp, &kept);
    EXPECT_EQ(at(kept, 2, 2), 7.0f);

    ZkTextureF sum(4, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            *sum.texel(i, j) = pix(0.0f);
    ZkDualMoveSampler add;
    add.accumulate = true;
    // Each pass adds half the input to an output that starts at 0, so two passes give it back
    // once: 101.5 + 101.5 = 203 at (3, 2).
    add.weight = 0.5f;
    add.process(&clamp, &sum);
    add.process(&clamp, &sum);
    EXPECT_EQ(at(sum, 3, 2), at(clamp, 3, 2));
}

TEST(Warp, AreaModeAveragesTheFootprint)
{
    ZkTextureF in = warpRamp(64, 64);
    ZkMipTexF chain;
    chain.setTextureFrom(in);
    ZkTextureF out(16, 16);
    ZkDualMoveSampler area;
    area.mode = ZkDualMoveSampler::kArea;
    area.mipTexture = &chain;
    // Output pixel (5, 6) covers input columns 20 .. 23 and rows 24 .. 27, whose means are 21.5
    // and 25.5, so the expected value is 21.5 + 2550 = 2571.5.
    area.transform.Scale(4, 4);
    area.process(&in, &out);
    // A ramp's 4 x 4 block mean is its centre value.
    EXPECT_NEAR(at(out, 5, 6), 4 * 5 + 1.5f + 100 * (4 * 6 + 1.5f), 1e-2f);
}

TEST(Warp, ProjectiveWarpsBehindTheProjectionGiveTheDefaultPixel)
{
    // The input clamps at its edges, so a default pixel in the output can come only from the
    // projection, not from a read off the texture.
    ZkTextureF in = warpRamp(8, 8);
    ZkTextureF out(8, 8);
    ZkDualMoveSampler projective;
    projective.perspective = true;
    projective.mode = ZkDualMoveSampler::kRaw;
    // w = 1 - x / 4: positive left of column 4, zero and negative from there on.
    projective.transform = GvMatrix33(1, 0, -0.25f, 0, 1, 0, 0, 0, 1);
    projective.process(&in, &out);
    // The centre of column 5 is x = 5.5, where w = 1 - 1.375 = -0.375. In column 0, w = 0.875
    // takes 0.5 to about 0.57, still texel 0.
    EXPECT_EQ(at(out, 5, 3), -5.0f);
    EXPECT_EQ(at(out, 7, 0), -5.0f);
    EXPECT_EQ(at(out, 0, 0), at(in, 0, 0));
    projective.mode = ZkDualMoveSampler::kArea;
    projective.process(&in, &out);
    EXPECT_EQ(at(out, 6, 6), -5.0f);
}

namespace {

// Records which sampling operation ran, each writing nothing.
class OperationRecorder : public ZkMoveSampler {
public:
    // Names are appended, each with a space after it, so a second operation in the same warp would
    // show as well.
    std::string ran;

protected:
    void sampleRaw(ZkTextureF*, ZkTextureF*) override { ran += "raw "; }
    void sampleArea(ZkTextureF*, ZkTextureF*) override { ran += "area "; }
    void sampleBilerp(ZkTextureF*, ZkTextureF*) override { ran += "bilerp "; }
    void sampleSinc(ZkTextureF*, ZkTextureF*) override { ran += "sinc "; }
    void sampleFiltered(ZkTextureF*, ZkTextureF*) override { ran += "filtered "; }
    void sampleRawAccum(ZkTextureF*, ZkTextureF*) override { ran += "rawAccum "; }
    void sampleAreaAccum(ZkTextureF*, ZkTextureF*) override { ran += "areaAccum "; }
    void sampleBilerpAccum(ZkTextureF*, ZkTextureF*) override { ran += "bilerpAccum "; }
};

// The mode is a plain int so that the cases can include values such as -1, 5 and 7 that name no
// mode.
struct DispatchCase {
    int mode;
    bool accumulate;
    const char* operation; // "" for nothing
};

class WarpDispatch : public testing::TestWithParam<DispatchCase> {};

// Every fraction the sink hears.
class ProgressLog : public ZkProgressI {
public:
    void incrementProgress(float) override {}
    void setProgress(float fraction) override { reports.push_back(fraction); }
    float getProgress() override { return reports.empty() ? 0.0f : reports.back(); }
    std::vector<float> reports;
};

} // namespace

TEST_P(WarpDispatch, EachModeRunsItsOwnOperation)
{
    const DispatchCase& c = GetParam();
    ZkTextureF in = warpRamp(4, 4), out(4, 4);
    OperationRecorder warp;
    warp.mode = c.mode;
    warp.accumulate = c.accumulate;
    warp.enabled = false;
    // process is the base class's own; only the operations it chooses between are replaced, so the
    // choice itself is what gets tested.
    warp.process(&in, &out);
    EXPECT_EQ(warp.ran, c.operation[0] ? std::string(c.operation) + " " : "");
}

INSTANTIATE_TEST_SUITE_P(Warp, WarpDispatch,
                         testing::Values(DispatchCase{0, false, "raw"}, DispatchCase{1, false, "bilerp"},
                                         DispatchCase{2, false, "area"}, DispatchCase{3, false, "sinc"},
                                         DispatchCase{4, false, "filtered"}, DispatchCase{5, false, ""},
                                         DispatchCase{-1, false, ""}, DispatchCase{0, true, "rawAccum"},
                                         DispatchCase{1, true, "bilerpAccum"}, DispatchCase{2, true, "areaAccum"},
                                         DispatchCase{3, true, ""}, DispatchCase{4, true, ""},
                                         DispatchCase{7, true, ""}),
                         [](const testing::TestParamInfo<DispatchCase>& info) {
                             // Test names allow no minus sign, so adding 1 turns mode -1 into
                             // "mode0". The suffix keeps names apart where a mode appears both
                             // with and without accumulation.
                             return "mode" + std::to_string(info.param.mode + 1) +
                                    (info.param.accumulate ? "Accumulating" : "");
                         });

TEST(Warp, SincModeReportsItsRowsDone)
{
    ZkTextureF in = warpRamp(40, 64), out(40, 64);
    ProgressLog log;
    ZkMoveSampler sinc;
    sinc.mode = ZkDualMoveSampler::kSinc;
    sinc.enabled = false; // one thread: every block reports
    sinc.interval(&log, 0.5f, 1.0f); // reports 0.5 at once
    sinc.process(&in, &out);
    // One report a block of 16 rows, rising through the second half of the interval.
    EXPECT_EQ(log.reports, (std::vector<float>{0.5f, 0.5f, 0.625f, 0.75f, 0.875f}));

    ProgressLog quiet;
    ZkMoveSampler bilinear;
    bilinear.interval(&quiet, 0.0f, 1.0f);
    bilinear.process(&in, &out);
    // The one report is the start value sent by interval; this warp adds none of its own.
    EXPECT_EQ(quiet.reports, std::vector<float>{0.0f});
}
