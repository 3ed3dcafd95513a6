#pragma once

// The synthetic stereo pair of the B_DisparityGenerator tests: a smooth random texture (a sum of sinusoids,
// so that sub-pixel shifts are exact) in the left view, and the same texture moved right by `shift` pixels in
// the right view, so that disparityR is +shift on the left view and disparityL -shift on the right view.
// Colour channels differ slightly (red, green and blue 1, 1.05 and 1.1 times the texture); alpha is 1.

#include "Tembra/ImageFile.h"

namespace DisparityTesting {

// The texture's grey value at (x, y) (pixel centres at whole numbers + 0.5 are sampled at x + 0.5, y + 0.5).
float TextureAt(float x, float y);

// One view over box (inside a width x height format): view 1 the left view, any other the right view.
Tembra::ImageBuffer MakeView(int width, int height, Tembra::PixelBox const& box, int view, float shift);

} // namespace DisparityTesting
