#pragma once

#include "imaging/zkSampler.h"

#include <memory>

// A separable box blur of single-channel float textures with fractional radii: per axis the box of
// width 2r + 1 whose two end texels weigh the fraction of r, normalised to a sum of 1. Runs as
// 2 x iterations passes (horizontal into a work texture, vertical into the output, both over rows split
// over the threads, so that every row is read as one run); each pixel costs O(1) whatever the radius. Reads
// outside the input follow its edge methods, which the output (and so the work texture) takes over.
class BoxblurSampler : public Sampler<ZkTextureF, ZkTextureF> {
public:
    BoxblurSampler(float radiusX = 1.0f, float radiusY = 1.0f) : radiusX(radiusX), radiusY(radiusY) {}

    // Throws Zelkor::Exceptions::OutOfMemory when the work texture cannot be had (the output is then
    // left as it was).
    void preSample(ZkTextureF* in, ZkTextureF* out) override;
    void sample(ZkTextureF* in, ZkTextureF* out) override;

    float radiusX;
    float radiusY;
    int iterations = 1;

private:
    float _currentRadiusX = 0.0f;
    float _horizontalNormalisation = 1.0f;
    std::unique_ptr<ZkTextureF> _work;
};

namespace Zelkor::Processor {
// Blurs in into out over out's extent, limited to window (inclusive corners) when given; interruptor,
// when given, can stop it. By a box of radii size (x, y), or when fast by the near-Gaussian FastBlur of
// radii size / 3 + 0.5.
void blurTexture(ZkTextureF* in, ZkTextureF* out, GvVec2 size, bool fast = false, ZkInterruptor* interruptor = nullptr,
                 const ZkRectI* window = nullptr);
} // namespace Zelkor::Processor
