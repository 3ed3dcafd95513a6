#include "imaging/zkGradient.h"

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <cmath>

using TestTextures::image;

TEST(Gradient, RampsConstantsAndFlags)
{
    ZkTextureF ramp = image(6, 4, [](int x, int) { return float(x); }, kZkEdgeClamp);
    ZkTextureVec2 out(6, 4);
    TrivialGradientSampler gradient;
    gradient.process(&ramp, &out);
    EXPECT_EQ(*out.texel(2, 1), GvVec2(2, 0));
    EXPECT_EQ(*out.texel(0, 1), GvVec2(1, 0));
    EXPECT_EQ(*out.texel(5, 3), GvVec2(1, 0));
    EXPECT_EQ(gradient.maxGradientX, 2.0f);
    EXPECT_EQ(gradient.maxGradientY, 0.0f);

    for (ZkTexEdgeEnum edge : {kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        ZkTextureF flat = image(5, 5, [](int, int) { return 3.0f; }, edge);
        ZkTextureVec2 zero(5, 5);
        TrivialGradientSampler constant;
        constant.process(&flat, &zero);
        EXPECT_EQ(*zero.texel(0, 4), GvVec2(0, 0));
        EXPECT_EQ(constant.maxGradientX, 0.0f);
    }

    ZkTextureF tiny = image(4, 4, [](int x, int) { return 0.00025f * float(x); }, kZkEdgeClamp);
    TrivialGradientSampler suppressing;
    suppressing.process(&tiny, &out);
    EXPECT_EQ(*out.texel(1, 1), GvVec2(0, 0));
    EXPECT_FLOAT_EQ(suppressing.maxGradientX, 0.0005f);

    TrivialGradientSampler turned;
    turned.flags = TrivialGradientSampler::kNormalise;
    turned.angle = float(M_PI / 2);
    turned.process(&ramp, &out);
    EXPECT_NEAR(out.texel(2, 2)->x, 0.0f, 1e-6f);
    EXPECT_NEAR(out.texel(2, 2)->y, -1.0f, 1e-6f);
}

TEST(Resizer, NearestAndBilinear)
{
    ZkTextureF in = image(4, 4, [](int x, int y) { return float(x + 10 * y); }, kZkEdgeClamp);
    ZkTextureF twice(8, 8);
    ZkImageResizerProc<Zelkor::ZkPixF> up;
    up.scaleX = up.scaleY = 2.0f;
    up.process(in, twice);
    EXPECT_EQ((*twice.texel(5, 3))[0], (*in.texel(2, 1))[0]);
    EXPECT_EQ((*twice.texel(4, 2))[0], (*in.texel(2, 1))[0]);

    ZkTextureF half(2, 2);
    ZkImageResizerProc<Zelkor::ZkPixF> down;
    down.scaleX = down.scaleY = 0.5f;
    down.process(in, half);
    EXPECT_EQ((*half.texel(1, 0))[0], (*in.texel(3, 1))[0]);

    ZkTextureF same(4, 4);
    ZkImageResizerProc<Zelkor::ZkPixF> copy;
    copy.process(in, same);
    EXPECT_EQ((*same.texel(3, 2))[0], (*in.texel(3, 2))[0]);

    ZkImageResizerProc<Zelkor::ZkPixF> bilinear;
    bilinear.scaleX = bilinear.scaleY = 0.5f;
    bilinear.mode = 1;
    bilinear.process(in, half);
    EXPECT_FLOAT_EQ((*half.texel(0, 0))[0], (0 + 1 + 10 + 11) / 4.0f);
}
