#pragma once

// Blurs and grow-and-feather of the image operations with their temporary images taken from the render's
// scratch-image manager (on its current device, shaped like the source, planar, in buffer memory) and
// released on return, also when the operation throws. source and destination lie on the manager's current
// device; destination may be source.

#include "bridge/krpBufferManager.h"

#include "KRP/Image/Image.h"

namespace KRP::PictureBuilder {

// Separable Gaussian blur of standard deviation |sigma|, radius trunc(3 |sigma| + 0.5).
void ManagedGaussianBlur(KRP::Utils::BufferManagement::BufferManager& manager, KRP::Image::Image const& source,
                         KRP::Image::Image const& destination, float sigma);

// Separable box mean of the given radius.
void ManagedBoxBlur(KRP::Utils::BufferManagement::BufferManager& manager, KRP::Image::Image const& source,
                    KRP::Image::Image const& destination, int radius);

// A matte grown by grow pixels (shrunk when grow is negative; the fraction of |grow| blends the two nearest
// whole-pixel growths) and feathered by a Gaussian blur of standard deviation feather.
void ManagedGrowAndFeather(KRP::Utils::BufferManagement::BufferManager& manager, KRP::Image::Image const& source,
                           KRP::Image::Image const& destination, float grow, float feather);

} // namespace KRP::PictureBuilder
