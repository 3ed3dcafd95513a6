#pragma once

// The kernel of the stereo picture builder.
//
// krpMostForegroundDisparities (a, b, output; bool view1): a, b and output are two-channel float fields of one
// view of a stereo pair (vectors in pixels into the other view, y up); output is the iteration image and may
// be a. Per pixel, output takes whichever of the vectors of a and b belongs to the nearer surface: for a field
// of the left view (view1 true, pointing into the right view, the host's disparityR) the one with the smaller
// horizontal component, for a field of the right view (view1 false, disparityL) the one with the larger. A
// vector with a NaN or infinite component loses against a finite one; where both are invalid, a's is kept.
// Pixels of output outside a or b take the vector of the image that holds them (none: left unchanged).

#include "KRP/Compute/ProgramSource.h"
#include "KRP/Kernel/ImageView.h"
#include "KRP/Math/Rect.h"

namespace KRP::Kernels {
extern KRP::Compute::ProgramSource const krpMostForegroundDisparities_rpp;
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

inline constexpr char kMostForegroundKernel[] = "krpMostForegroundDisparities";

// Registers krpMostForegroundDisparities with the framework (once; later calls do nothing).
void RegisterStereoKernels();

} // namespace KRP::PictureBuilder::Detail
