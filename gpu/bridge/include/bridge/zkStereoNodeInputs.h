#pragma once

// What the stereo GPU nodes share to read their inputs and make their images: the four stereo-disparity
// channels, a split input requested, or fetched on the CPU with the node's error for what is missing, a float
// image of the standard layout, and the blank row and section heading of a node's panel.

#include "bridge/zkBinoqKRPBase.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include "Qv/Image/Box.h"
#include "Qv/Image/ChannelSet.h"

#include <string>

namespace Qv::Image {
class Knob_Closure;
class RequestOutput;
} // namespace Qv::Image

namespace Zelkor::Binoq {

// disparityL.x, disparityL.y, disparityR.x, disparityR.y: the left view's field (on the right view's pixels)
// and the right view's (on the left view's pixels), as B_DisparityGenerator writes them.
Qv::Image::ChannelSet StereoDisparityChannels();

// Requests the channels `wanted` of split input (n, split) of node over box, count times, when that input is an
// image node; nothing otherwise.
void RequestSplitInput(BinoqKRPBase const& node, int n, int split, Qv::Image::Box const& box,
                       Qv::Image::ChannelSet const& wanted, int count, Qv::Image::RequestOutput& requests);

// Fetches the channels `fetched` of split input (n, split) of node on its CPU context, over box (the input's
// own box when box is null), sharing the host's plane. False with the node's error `missing` when the input is
// missing, not an image node, lacks a channel of `required` (or `required` is empty), or the image does not
// lie on the CPU; false without an error when there is nothing to fetch (see FetchKRPImage).
bool FetchSplitInput(BinoqKRPBase& node, int n, int split, Qv::Image::ChannelSet const& required,
                     Qv::Image::ChannelSet const& fetched, Qv::Image::Box const* box, std::string const& missing,
                     KRP::Image::Image& image);

// A new planar float image of bounds and channels on the device of onDeviceOf, in the buffer memory domain;
// its pixels are not set.
KRP::Image::Image MakeFloatImage(Zelkor::Math::Rect<int> const& bounds, int channels,
                                 KRP::Image::Image const& onDeviceOf);

// A row of the panel: a text knob with the label " " and the empty text.
void KnobRow(Qv::Image::Knob_Closure& f);

// The heading of a section of the panel: a text knob with the label and no text, then a row.
void KnobSection(Qv::Image::Knob_Closure& f, char const* label);

} // namespace Zelkor::Binoq
