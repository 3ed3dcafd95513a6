#pragma once

// The test kernels of the occlusion estimator. Each iterates over its first image, a two-channel float field
// (vectors in pixels from a pixel to its match in the other picture, y up), and raises to 1 the pixels of the
// one-channel mask (bound last) that its test selects; it never lowers a mark nor writes outside the mask.
// A vector that is NaN or infinite counts as leaving the image; the gradient tests skip it.
//
// krpOcclusionEstimatorImageBounds (field, mask): marks pixels p whose match p + v lies outside the field's
//   bounds (its centre outside them) or is not a number.
// krpCoherenceOcclusionEstimator (field, other, mask; float threshold): marks pixels where following the field
//   and then the other field, sampled bilinearly at the arrival point, misses the start by more than the
//   threshold in pixels, or where the arrival point lies outside the other field.
// krpOcclusionEstimatorMotion (field, mask; float threshold, bool flag): the gradient at p is the largest
//   vector difference |v(p) - v(n)| to a 4-neighbour n. With flag true (motion boundaries) every pixel whose
//   gradient exceeds the threshold is marked, on both sides of an edge; with flag false only the slower side
//   (|v(p)| < |v(n)| for the neighbour across the edge), the side the faster one moves over.
// krpSimpleOcclusionEstimator (field, mask; float threshold, bool leftView, bool boundariesOnly,
//   bool detectOccluded, bool detectDisoccluded, float dilation): along each row, with d the horizontal
//   vector and x + d the landing position of pixel x. Occluded: a pixel is hidden in the other view when a
//   nearer pixel (its d more than the threshold apart, towards the other view) lands on or beyond it: in a
//   left view's field (pointing into the right view) the occluders lie to its right and land at or left of
//   it, in a right view's field to its left and land at or right of it (every fold of the mapping x -> x + d,
//   however many steps the disparity edge takes). Each run of hidden pixels is extended by int(dilation)
//   pixels into the background, away from its occluder. Disoccluded: where d grows by more than the
//   threshold from one pixel to the next (a stretch), the ceil(growth) + int(dilation) pixels on the
//   background side (right in a left view, left in a right view) border what only the other view shows.
//   detectOccluded and detectDisoccluded select which are marked; boundariesOnly marks only the pixel of a
//   run next to its edge.
// krpHaloOcclusionEstimator (field, mask; float threshold, bool leftView, bool always, int lookupRange,
//   bool boundariesOnly, bool detectOccluded, bool detectDisoccluded, int halo): as the simple test, with
//   occluders searched within lookupRange pixels only and stretches measured between x and x + k,
//   1 <= k <= lookupRange, so that edges spread over several pixels are found whole; every marked run grows
//   by halo pixels on both ends. The always flag changes nothing. Marks stay inside the launch region.
// krpLatLongCoherenceOcclusionEstimator (field, other, mask; float threshold, int frame[2]) and
//   krpLatLongOcclusionEstimator (field, mask; the simple test's six parameters, int frame[2]): the coherence
//   and simple disparity tests on a lat-long picture whose full frame is frame[0] x frame[1] pixels, columns
//   counted from 0: match positions and rows wrap around the frame's width (its left and right edges meet), so
//   no match leaves the image sideways; the coherence test marks matches above or below the other field, and
//   measures the round trip the short way around. Frame widths below 1 count as 1.

#include "KRP/Compute/ProgramSource.h"

namespace KRP::Kernels {
extern KRP::Compute::ProgramSource const krpOcclusionEstimatorImageBounds_rpp;
extern KRP::Compute::ProgramSource const krpCoherenceOcclusionEstimator_rpp;
extern KRP::Compute::ProgramSource const krpOcclusionEstimatorMotion_rpp;
extern KRP::Compute::ProgramSource const krpSimpleOcclusionEstimator_rpp;
extern KRP::Compute::ProgramSource const krpHaloOcclusionEstimator_rpp;
extern KRP::Compute::ProgramSource const krpLatLongCoherenceOcclusionEstimator_rpp;
extern KRP::Compute::ProgramSource const krpLatLongOcclusionEstimator_rpp;
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

inline constexpr char kImageBoundsKernel[] = "krpOcclusionEstimatorImageBounds";
inline constexpr char kCoherenceKernel[] = "krpCoherenceOcclusionEstimator";
inline constexpr char kMotionKernel[] = "krpOcclusionEstimatorMotion";
inline constexpr char kSimpleOcclusionKernel[] = "krpSimpleOcclusionEstimator";
inline constexpr char kHaloOcclusionKernel[] = "krpHaloOcclusionEstimator";
inline constexpr char kLatLongCoherenceKernel[] = "krpLatLongCoherenceOcclusionEstimator";
inline constexpr char kLatLongOcclusionKernel[] = "krpLatLongOcclusionEstimator";

// Registers the occlusion kernels with the framework (once; later calls do nothing).
void RegisterOcclusionKernels();

} // namespace KRP::PictureBuilder::Detail
