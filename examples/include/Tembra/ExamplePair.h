#pragma once

// The example stereo pair: a synthetic, textured scene of three fronto-parallel planes seen by two
// rectified cameras, with its exact disparity and occlusion mask.
//
// The scene, for a format of W x H pixels (host coordinates: y up, pixel (x, y) has its centre at
// (x + 0.5, y + 0.5)):
//   layer 0, background: covers the whole image; disparity d0 = round(0.01 W) pixels.
//   layer 1, mid plane: a rectangle 0.25 W <= u < 0.70 W, 0.20 H <= v < 0.75 H;
//            disparity d1 = round(0.03 W); moves round(0.004 W) pixels right per frame.
//   layer 2, near plane: a disc of centre (0.62 W, 0.42 H) and radius 0.18 min(W, H);
//            disparity d2 = round(0.06 W); moves round(0.006 W) pixels left per frame.
// A layer k is shifted in the left view by sL = m_k (frame - 1) pixels (m_k its motion per frame)
// and in the right view by sR = sL - d_k: a pixel (x, y) of a view sees layer k at the plane point
// (u, v) = (x - s + 0.5, y + 0.5), where s is that view's shift. Every pixel shows the nearest layer
// whose shape holds its centre (no anti-aliasing), textured by a deterministic function of (u, v)
// alone, so a point has bit-identical colour in both views. The red ranges of the layers are
// disjoint (background 0.05-0.30, mid 0.40-0.65, near 0.75-1.0), so two layers never share a colour.
// Alpha is 1 everywhere.
//
// Disparity, with d the disparity of the layer that a pixel shows (all disparities are whole pixels):
//   disparityR.x, disparityR.y  on the left view's pixels, into the right view: (-d, 0); the left pixel
//                               (x, y) shows the same point as the right pixel (x - d, y).
//   disparityL.x, disparityL.y  on the right view's pixels, into the left view: (+d, 0); the right
//                               pixel (x, y) shows the same point as the left pixel (x + d, y).
// Both views' images carry all four channels with the same values (disparityR holds the left view's
// field, disparityL the right view's), as every image of the host does.
// mask_occlusion.alpha, per view: 1 where the pixel's point cannot be seen in the other view (its
// match lies outside the image or behind a nearer layer), else 0.

#include "Tembra/ImageFile.h"

#include <string>
#include <vector>

namespace Tembra::Examples {

// The channels of each view's image, in this order.
const std::vector<std::string>& ExamplePairChannels();

// The two views of one frame.
struct StereoImages {
  ImageBuffer left;
  ImageBuffer right;
};

// The example pair at a frame, for a format of width x height pixels (each 1 to 16384; a
// HostError otherwise). Frames may be any integer.
StereoImages MakeExamplePair(int width, int height, int frame);

// The file pattern of the written pair: PREFIX + "_%V.####.exr".
std::string ExamplePairPattern(const std::string& prefix);

// Writes the pair for every frame of [firstFrame, lastFrame] as float EXR files named by
// ExamplePairPattern, the left view under viewNames[0] and the right under viewNames[1].
// Returns the written paths in order (frame by frame, left then right). Throws HostError.
std::vector<std::string> WriteExamplePair(const std::string& prefix, int width, int height,
                                          int firstFrame, int lastFrame,
                                          const std::vector<std::string>& viewNames = {"left", "right"});

}  // namespace Tembra::Examples
