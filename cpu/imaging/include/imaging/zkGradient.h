#pragma once

#include "imaging/zkImageResizer.h" // the resizer, which the gradient users run beside it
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
