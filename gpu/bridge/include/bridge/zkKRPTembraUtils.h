#pragma once

// Host planes and rows as framework images without copying, and the fetch of a node input as a framework
// image on a chosen compute context.
//
// Coordinates are the host's and the framework's alike: y up, boxes (x, y, r, t) with r and t exclusive.
// Images are 32-bit float; their channels are the plane's components in the host's channel order.

#include "bridge/zkKRPSettings.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"

#include "Qv/Image/Box.h"
#include "Qv/Image/Channel.h"
#include "Qv/Image/ChannelSet.h"

namespace Qv::Image {
class ImagePlane;
class Iop;
class Row;
}

namespace Zelkor::KRPSupport {

// A framework image over the plane's own buffer: bounds the plane's box, one channel per component, explicit
// strides (planar: column 4, row 4 x width, component 4 x width x height bytes; packed: column
// 4 x components, row 4 x width x components, component 4 bytes). The image holds a reference to the buffer,
// so the pixels outlive the plane while the image or a copy of it lives; writing the image writes the plane.
// Throws KRP::Image::ImageException for a plane without a buffer.
KRP::Image::Image PlaneToKRPImage(Qv::Image::ImagePlane& plane);

// Fetches input `input` of node (the node itself when input is negative) over box intersected with the
// input's info box, for channels, as a planar float plane, and makes image share it; when context's first
// device is not the device of the plane's memory, the image is copied onto that device (in the buffer memory
// domain) with the context bound to the thread for the copy.
//
// On the CPU context the image shares the input's plane, which the host may hand out from the upstream node's
// cache: its pixels are read-only. Write into a copy (makeLike and copyFrom), never into the fetched image or
// a scratch image registered from it on the CPU, or the upstream node's cached result changes.
//
// Returns false, leaving image untouched, when channels is empty, context is null, the input is missing or
// not an image node, the intersection is narrower or lower than 1 pixel or at most 1 x 1 pixel, or the node
// was aborted during the fetch. Exceptions of the host's fetch and of the framework's copy pass through
// (image untouched).
bool FetchKRPImage(Qv::Image::Iop* node, ContextPtr& context, KRP::Image::Image& image, int input,
                   Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels);

// A one-row, one-channel float image with bounds (x0, 0, x1, 1) over samples[0 .. x1 - x0), on device. It
// does not own the samples and must not outlive them. Throws Zelkor::Base::Assert when x1 <= x0 or samples is
// null.
KRP::Image::Image RowBufferToKRPImage(KRP::Compute::Device* device, float const* samples, int x0, int x1);

// RowBufferToKRPImage over channel of row from pixel x to r (bounds (0, 0, r - x, 1)): the row's own samples
// for a read-only row, the writable samples (made on this call) for a writable one. Throws
// Zelkor::Base::Assert when x to r is empty or leaves the row's span, or the row gives no samples for channel
// (Chan_Black).
KRP::Image::Image RowToKRPImage(KRP::Compute::Device* device, Qv::Image::Row const& row,
                                Qv::Image::Channel const& channel, int x, int r);
KRP::Image::Image RowToKRPImage(KRP::Compute::Device* device, Qv::Image::Row& row, Qv::Image::Channel const& channel,
                                int x, int r);

} // namespace Zelkor::KRPSupport
