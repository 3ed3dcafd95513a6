#pragma once

#include <imaging/zkTexture.h>

namespace Zelkor::Geomkit {

// The scale-normalised Laplacian-of-Gaussian map of input into output (which has the layout wanted):
// the 5x5 Laplacian response squared, times sigma^2 / scale^2, at every pixel at least 2 pixels inside
// output's window (0 elsewhere), then blurred with a Gaussian of sigma 2. Reads of input go through its
// edge methods.
class LaplacianOfGaussianProc {
public:
    void process(const ZkTextureF& input, ZkTextureF& output) const;

    double sigma = 1.0;
    double scale = 1.0;
};

// The scale-normalised Harris corner response of a gradient image into output (given the gradient's
// layout): with the structure tensor (gx^2, gy^2, gx gy) blurred at `sigma` and scaled by
// levelSigma / levelScale^2, R = det / (trace + 2^-120) x 1000. Flat areas and straight edges give
// about 0, corners a large positive value.
class HarrisCornerMapProc {
public:
    void processCornerMap(const ZkTextureVec2& gradient, ZkTextureF& output) const;

    double sigma = 1.0;
    double levelSigma = 1.0;
    double levelScale = 1.0;
};

} // namespace Zelkor::Geomkit
