#pragma once

// Morphology of framework images: grey-level erosion and dilation, inner and outer contours, the lat-long
// dilation, and grow-and-feather. Each of the first five is one kernel launch on the device of the source,
// over the whole destination and all channels; source and destination are float images of one channel count
// (1 to 4) on one device and must not share pixels (Zelkor::Base::Assert otherwise, before any launch).
//
// Directions: four flags each let the result grow towards one side: flag 1 towards -x (left), flag 2 towards
// +x (right), flag 3 towards -y (down; y counts upward), flag 4 towards +y (up). A pixel of a dilation takes
// the maximum over a window that reaches radius pixels from it on the side opposite to each enabled growth
// direction (with all four flags: the square of side 2 radius + 1); erosion takes the minimum over the same
// window. A radius of 0 or less gives a copy. Only source pixels take part; NaN samples are ignored (a window
// of NaN only gives NaN). Framework errors propagate unchanged.

#include "binoq/zkMatrixTypes.h"

#include "KRP/Image/Image.h"

namespace KRP::Common {

// Presets of the four direction flags. A value outside 0 to 5 (compared as unsigned) selects nothing: the
// operations given it launch nothing and leave the destination untouched.
enum class Direction : int {
    GrowLeft = 0,       // flag 1
    GrowRight = 1,      // flag 2
    GrowHorizontal = 2, // flags 1 and 2
    GrowDown = 3,       // flag 3
    GrowUp = 4,         // flag 4
    GrowVertical = 5,   // flags 3 and 4
};

// The four flags of a preset; false (and the flags untouched) for a value outside the table.
bool DirectionFlags(Direction direction, bool flags[4]);

void Erode(KRP::Image::Image const& source, KRP::Image::Image const& destination, int radius, bool flag1, bool flag2,
           bool flag3, bool flag4);
void Dilate(KRP::Image::Image const& source, KRP::Image::Image const& destination, int radius, bool flag1,
            bool flag2, bool flag3, bool flag4);
void Erode(KRP::Image::Image const& source, KRP::Image::Image const& destination, int radius, Direction direction);
void Dilate(KRP::Image::Image const& source, KRP::Image::Image const& destination, int radius, Direction direction);

// Contours of the region where the source is above 0, per channel, written as 1 or 0. For each enabled flag
// k with neighbour offset o_k (flag 1 (-1, 0), flag 2 (+1, 0), flag 3 (0, -1), flag 4 (0, +1)): the inner
// contour marks region pixels whose neighbour p + o_k is a source pixel outside the region (the region's
// edge on side k); the outer contour marks pixels outside the region whose neighbour p - o_k lies in the
// region (just beyond its edge on side k). Neighbours beyond the source's bounds mark nothing.
void InnerContour(KRP::Image::Image const& source, KRP::Image::Image const& destination, bool flag1, bool flag2,
                  bool flag3, bool flag4);
void OuterContour(KRP::Image::Image const& source, KRP::Image::Image const& destination, bool flag1, bool flag2,
                  bool flag3, bool flag4);
void InnerContour(KRP::Image::Image const& source, KRP::Image::Image const& destination, Direction direction);
void OuterContour(KRP::Image::Image const& source, KRP::Image::Image const& destination, Direction direction);

// Dilate on a lat-long image whose frame is frameSize[0] x frameSize[1] pixels starting at column 0: window
// columns wrap modulo the frame's width (the left and right edges meet), window columns that wrap outside
// the source are skipped; rows do not wrap. A frame width of 0 or less gives the plain dilation.
void DilateLatLong(KRP::Image::Image const& source, KRP::Image::Image const& destination, int radius,
                   Zelkor::Vector2i const& frameSize, bool flag1, bool flag2, bool flag3, bool flag4);

// Grows (grow > 0) or shrinks (grow < 0) a matte by a fractional number of pixels and feathers its edge:
// with amount |grow| and k = trunc(amount), the source dilated (eroded) by k into scratchA and blurred with
// the Gaussian of sigma feather into the destination (scratchB as scratch); the source dilated (eroded) by
// k + 1 into scratchB and blurred in place (scratchA as scratch); then destination = f x the (k + 1)-step
// result + (1 - f) x the k-step result with f = amount - k. All four flags are on. The four images share one
// description and device; the scratch images are overwritten. Raises Zelkor::Base::Assert before any launch
// for a non-finite grow or feather, |grow| of 2^31 - 1 or more, or images that share pixels.
void GrowAndFeather(KRP::Image::Image const& source, KRP::Image::Image const& scratchA,
                    KRP::Image::Image const& scratchB, KRP::Image::Image const& destination, float grow,
                    float feather);
// The same with two scratch images like the source, released at return (also on an error).
void GrowAndFeather(KRP::Image::Image const& source, KRP::Image::Image const& destination, float grow,
                    float feather);

} // namespace KRP::Common
