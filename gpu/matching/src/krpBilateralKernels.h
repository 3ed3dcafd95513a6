#pragma once

// The kernels of the cross bilateral filter and inpainter (matching/krpBilateralFilter.h says what they
// compute).
//
// krpCrossBilateralFilter: images a, b, out (the iteration image); float spatial sigma, float range sigma,
// int radius.
//
// krpCrossBilateralInpainter: images distance, mask, guide, values, out (the iteration image); float3 colour
// sigma, int support size, float minimum weight.
//
// krpManhattanDistanceTransform: images (to, toAux, from, fromAux), iteration image `to`; one relaxation pass
// over the region: to(p) = min(from(p), from(q) + 1 for the 4-neighbours q of p inside from), the auxiliary
// images untouched. Results: int "changed", the number of pixels where to(p) < from(p), and int4
// "changedBox", their inclusive bounding box (x0, y0, x1, y1) in image coordinates ((0, 0, -1, -1) when none
// changed). Starting from 0 at the known pixels and a value above every distance elsewhere, pass k sets the
// exact distance of the pixels k + 1 steps from the known ones and changes no other, so a pass that reads
// complete distances leaves them complete in both images of the pair wherever it runs.

#include "krpMatchingKernels.h"

namespace KRP::Kernels {
extern ProgramSource const krpCrossBilateralFilter_rpp;
extern ProgramSource const krpCrossBilateralInpainter_rpp;
extern ProgramSource const krpManhattanDistanceTransform_rpp;
} // namespace KRP::Kernels

namespace KRP::BilateralFilter::Detail {

// Registers the three kernels with the framework (once).
void RegisterBilateralKernels();

} // namespace KRP::BilateralFilter::Detail
