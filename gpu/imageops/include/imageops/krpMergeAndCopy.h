#pragma once

// Merges and copies between framework images: one launch of a precompiled kernel on the device of the first
// image argument, over the destination's whole bounds and all channels unless stated.
//
// Images are float images of 1 to 4 channels on one device; mattes, masks and weights are one-channel
// images. Only destination pixels that every image of a call holds are written (CopyClampedEdge and
// CopyBlackOutside write the destination's whole bounds). Channel indices that an image does not have are
// never read or written: such a copy leaves the destination channel unchanged. A rectangle (x, y, r, t) has
// r and t exclusive. Framework errors propagate unchanged.

#include "binoq/zkMatrixTypes.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

namespace KRP::Common {

// destination = matte x a + (1 - matte) x b on every channel (a where the matte is 1, b where it is 0); the
// destination may be a or b.
void MattedMergeUnsafe(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& matte,
                       KRP::Image::Image const& destination);
// (wa x a + wb x b) / (wa + wb); where the weights sum to 0, the plain mean (a + b) / 2.
void WeightedAverage(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& weightOfA,
                     KRP::Image::Image const& weightOfB, KRP::Image::Image const& destination);
// a where the mask is above level, else b (a NaN mask gives b).
void MaskedMergeUnsafe(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& mask,
                       KRP::Image::Image const& destination, float const& level);
// destination = t x a + (1 - t) x b; with clampFactor true t is first limited to [0, 1], with false it is
// used as given (values outside extrapolate). The destination may be a or b.
void Blend(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination, float t,
           bool clampFactor);

// Copies over the destination's whole bounds; destination pixels outside the source's bounds take the
// nearest edge pixel of the source.
void CopyClampedEdge(KRP::Image::Image const& source, KRP::Image::Image const& destination);
// Copies over the destination's whole bounds; pixels outside the source's bounds, and channels the source
// does not have, become 0.
void CopyBlackOutside(KRP::Image::Image const& source, KRP::Image::Image const& destination);
// The image itself when its bounds are region; else a new planar image of region on the image's device, of its
// channels and type, that holds the image's pixels where the two overlap and 0 elsewhere (as the host gives 0
// outside an input's box).
KRP::Image::Image CoveringRegion(KRP::Image::Image const& image, Zelkor::Math::Rect<int> const& region);
// A copy into the destination's sample range; between float images, whose range is the same, a plain copy.
void CopyReranged(KRP::Image::Image const& source, KRP::Image::Image const& destination);
// Copies where the two bounds overlap, at the same coordinates, the channels both have. Bounds that do not
// overlap (or only touch) launch nothing.
void CopyIntersection(KRP::Image::Image const& source, KRP::Image::Image const& destination);
// Destination channel c takes source channel swizzle[c]; an entry outside the source's channels leaves the
// destination channel unchanged.
void SwizzleCopy(KRP::Image::Image const& source, KRP::Image::Image const& destination,
                 Zelkor::Vector4i const& swizzle);
// Copies the source into the destination: with equal channel counts over the whole destination; otherwise
// over the destination's bounds, the first min(counts) channels.
void Copy(KRP::Image::Image const& source, KRP::Image::Image const& destination);
// Colour from one image and the last channel (alpha) from the other: with alphaFromSecond the channels before
// the last come from a and the last from b; without it, the other way round.
void AssembleCopy(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination,
                  bool alphaFromSecond);
// Copies channels first to last (inclusive) into the same channels, as far as both images have them.
void CopyChannelRange(KRP::Image::Image const& source, KRP::Image::Image const& destination, int first, int last);
// Copies source channel `from` into destination channel `to`.
void CopyChannel(KRP::Image::Image const& source, KRP::Image::Image const& destination, int from, int to);
// Destination channel c takes channel channels[c] of a (sources[c] = 0) or of b (sources[c] = 1); other
// entries leave the destination channel unchanged.
void ShuffleCopy(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination,
                 Zelkor::Vector4i const& sources, Zelkor::Vector4i const& channels);
// Under a one-channel mask: a pixel is selected where the mask is at least level. With keepSelected the
// source is copied into selected pixels and fill written into the others; without it, fill is written into
// selected pixels and the source copied into the others. May run in place.
void MaskedCopy(KRP::Image::Image const& source, KRP::Image::Image const& mask, KRP::Image::Image const& destination,
                bool keepSelected, float level, float fill);

// Copies the rectangle region of the source so that its corner (region.x, region.y) lands on destination
// pixel (x, y), cut to the source and to the destination; nothing when the cut is empty. The source may share
// pixels with the destination (a copy within one image): it is then read from a temporary copy, so
// overlapping rectangles move as a whole. The same holds for the two forms below.
void CopyROI(KRP::Image::Image const& source, Zelkor::Math::Rect<int> const& region,
             KRP::Image::Image const& destination, int x, int y);
// CopyROI weighted by a one-channel mask given in destination coordinates (limited to [0, 1], NaN as 0):
// destination = w x source + (1 - w) x destination; cut to the mask's bounds too.
void CopyROIWithMask(KRP::Image::Image const& source, Zelkor::Math::Rect<int> const& region,
                     KRP::Image::Image const& destination, KRP::Image::Image const& mask, int x, int y);
// CopyROI of one channel: source channel `from` into destination channel `to`.
void CopyChannelInROI(KRP::Image::Image const& source, Zelkor::Math::Rect<int> const& region,
                      KRP::Image::Image const& destination, int from, int to, int x, int y);

} // namespace KRP::Common
