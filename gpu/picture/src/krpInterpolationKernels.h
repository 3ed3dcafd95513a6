#pragma once

// The kernels of the frame interpolator.
//
// krpLayerDifferences (field, layers): field two float channels (a vector field), layers four float channels,
//   the iteration image. Channel c of layers is the length of the difference between the vector at the pixel
//   and the vector at its neighbour on side c (0: -x, 1: +x, 2: -y, 3: +y): how strongly the pixel's layer
//   moves apart from its neighbour's. 0 for a neighbour outside the field, and for a pixel or neighbour whose
//   vector is NaN or infinite.
// krpGenerateCombinedMatte (layers1, layers2, occluded2, occluded1, holes2, holes1, matte; float t): per pixel
//   of the one-channel matte (the iteration image), how much of the first picture's back-warp to show (1) in
//   place of the second's (0) at fraction t. Each pass k starts from its nearness to the in-between position
//   (1 - t for the first picture, t for the second), is dropped where its consistent splat left a hole
//   (holes k is 1) and is weakened where the splatted layer differences are large (a motion edge landed:
//   weight / (1 + the largest of its four channels)). The matte is the first pass's share of the two weights
//   (1 - t where both are 0). Then the pixels that only one picture shows take that picture: with o_k the
//   occluded coverage of pass k scaled by 1 / pi and limited to [0, 1] (samples seen in one picture only),
//   the matte moves towards 1 by o1 (1 - o2) and towards 0 by o2 (1 - o1). The result lies in [0, 1].

#include "KRP/Compute/ProgramSource.h"

namespace KRP::Kernels {
extern KRP::Compute::ProgramSource const krpLayerDifferences_rpp;
extern KRP::Compute::ProgramSource const krpGenerateCombinedMatte_rpp;
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

inline constexpr char kLayerDifferencesKernel[] = "krpLayerDifferences";
inline constexpr char kCombinedMatteKernel[] = "krpGenerateCombinedMatte";

// Registers the interpolator's kernels with the framework (once; later calls do nothing).
void RegisterInterpolationKernels();

} // namespace KRP::PictureBuilder::Detail
