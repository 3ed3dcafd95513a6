#pragma once

// Resizing a framework image into another rectangle, and the bounding box of its non-zero pixels: one
// launch each on the device of the first image.

#include "binoq/zkMatrixTypes.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

namespace KRP::Common {

// {x0, y0, ceil(x1 scale.x), ceil(y1 scale.y)}: the far corner scaled and rounded up, the near one kept.
Zelkor::Math::Rect<int> getScaledBounds(Zelkor::Math::Rect<int> const& rect, Zelkor::Vector2f const& scale);

// The source resized bilinearly into the destination (every channel both have), pixel centres mapped to pixel
// centres.
void Resize2DBilinear(KRP::Image::Image const& source, KRP::Image::Image const& destination);

// The rectangle covered by the pixels with any channel not 0, in the image's coordinates; an empty rectangle
// (x0 = x1, y0 = y1) when there is none.
Zelkor::Math::Rect<int> BoundingBox(KRP::Image::Image const& image);

} // namespace KRP::Common
