#pragma once

// The lat-long kernels krpLLGaussianBlurKernel and krpLLBilinearRescaleKernel (what they compute:
// matching/krpLatLong.h). Bound images: 0 the source, 1 the destination (the iteration image).

#include "krpMatchingKernels.h"

namespace KRP::Kernels {
extern ProgramSource const krpLLGaussianBlurKernel_rpp;
extern ProgramSource const krpLLBilinearRescaleKernel_rpp;
} // namespace KRP::Kernels

namespace KRP::LatLong::Detail {

// The horizontal and vertical taps of the blur at one row: sigma and reach along x and along y.
struct BlurTaps {
    float sigmaX = 0.0f;
    int reachX = 0;
    float sigmaY = 0.0f;
    int reachY = 0;
};

// The taps of the row at offset row from the top of a frame of the given size.
BlurTaps RowTaps(float sigma, float b, float c, bool compensate, int row, int width, int height);

// Registers both kernels with the framework (once).
void RegisterLatLongKernels();

} // namespace KRP::LatLong::Detail
