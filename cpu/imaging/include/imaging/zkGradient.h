#pragma once

#include "imaging/zkSampler.h"

#include <vector>

// Central differences of a single-channel float texture into a two-vector texture: g = (I(x+1, y) -
// I(x-1, y), I(x, y+1) - I(x, y-1)) through the input's edge methods, then optionally tiny components
// zeroed (flag bit 1: magnitude at most 0.001), rotated by `angle`, scaled and normalised (flag bit 0).
// maxGradientX and maxGradientY receive the largest raw absolute differences over the window.
class TrivialGradientSampler : public Sampler<ZkTextureF, ZkTextureVec2> {
public:
    static constexpr unsigned char kNormalise = 1;
    static constexpr unsigned char kSuppressTiny = 2;

    void preSample(ZkTextureF*, ZkTextureVec2*) override { _threadMaxima.assign(std::size_t(getNProcs()), GvVec2()); }
    void sample(ZkTextureF* in, ZkTextureVec2* out) override;
    void postSample(ZkTextureF*, ZkTextureVec2*) override;

    virtual GvVec2 getGradient(float left, float right, float below, float above) const
    {
        return {right - left, below - above};
    }

    float maxGradientX = 0.0f;
    float maxGradientY = 0.0f;
    float scale = 1.0f;
    float angle = 0.0f;
    unsigned char flags = kSuppressTiny;

private:
    std::vector<GvVec2> _threadMaxima;
};

// Fills the output from the input magnified or reduced by (scaleX, scaleY): output pixel (i, j) reads
// the input at ((i + 0.5) / scaleX, (j + 0.5) / scaleY) by nearest pixel (mode 0, and any unknown mode)
// or bilinearly (modes 1 and 4), through the input's edge methods.
template <class Pix> class ZkImageResizerProc : public ZkImgProc2<ZkTexture<Pix>, ZkTexture<Pix>> {
public:
    void sample() override
    {
        const ZkTexture<Pix>& in = *this->template texture<0>();
        ZkTexture<Pix>& out = *this->template texture<1>();
        int y0, y1, x0, x1;
        this->getYRange(y0, y1);
        this->getXRange(x0, x1);
        const int ox = out.xIndexer.origin, oy = out.yIndexer.origin;
        for (int j = y0; j < y1; ++j) {
            const float v = (float(j) + 0.5f) / scaleY;
            Pix* target = out.texel(x0 - ox, j - oy);
            for (int i = x0; i < x1; ++i, ++target) {
                const float u = (float(i) + 0.5f) / scaleX;
                if (mode == 1 || mode == 4)
                    *target = in.BiLerpPixel(u + float(in.xIndexer.offset), v + float(in.yIndexer.offset));
                else
                    *target = in.GetPixel(int(std::floor(u)) + in.xIndexer.offset, int(std::floor(v)) + in.yIndexer.offset);
            }
        }
    }

    float scaleX = 1.0f;
    float scaleY = 1.0f;
    int mode = 0;
};
