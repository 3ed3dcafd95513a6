#pragma once

// Values shared by the vertical-alignment calculator and the alignment sampler.

namespace Zelkor::Binoq {

// Which views an alignment corrects.
enum BinoqAlignEnum : int {
  kBinoqAlignBoth = 0,   // both views, each moved half way (correction factor 0.5)
  kBinoqAlignLeft = 1,   // the left view, moved all the way onto the right view; the right view is kept
  kBinoqAlignRight = 2,  // the right view, moved all the way onto the left view; the left view is kept
};

// The alignment method bits; combined, they are the calculator's method flags and the sampler's
// alignment type.
enum BinoqAlignMethod : int {
  kAlignCamera = 1,        // turn the camera to the other view's orientation and match focal lengths
  kAlignScale = 2,         // zoom about the box centre
  kAlignShift = 4,         // vertical translation
  kAlignRotate = 8,        // rotation fitted by Levenberg-Marquardt
  kAlignPerspective = 16,  // homography keeping x
  kAlignVerticalSkew = 32, // bilinear vertical offsets between the four corners of the box
};

} // namespace Zelkor::Binoq
