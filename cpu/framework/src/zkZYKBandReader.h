#pragma once

#include <Qv/Image/Box.h>
#include <Qv/Image/ChannelSet.h>

#include <functional>

namespace Qv::Image {
class Iop;
class Op;
class RawGeneralTile;
} // namespace Qv::Image

namespace Zelkor::Support::ZYK {

// The host pulls at most this many rows of an input at once.
inline constexpr int kBandRows = 250;

// Whether the node that really makes node's pixels (the first up input 0 that changes channels) was
// asked for any of the channels.
bool sourceWasAsked(Qv::Image::Iop& node, const Qv::Image::ChannelSet& channels);
// Whether that node delivers the plane of the channels: both of a two-channel plane, any of another.
bool sourceHasPlane(Qv::Image::Iop& node, const Qv::Image::ChannelSet& channels);

// Reads region of node's channels through the host's tile reader in bands of kBandRows rows, one band
// held at a time, calling copy(tile, row, x0, x1) for each row the tile holds with its columns
// [x0, x1). Answers false as soon as the reading node or the input is aborted.
bool readInBands(const Qv::Image::Op& reader, Qv::Image::Iop& node, const Qv::Image::Box& region,
                 const Qv::Image::ChannelSet& channels,
                 const std::function<void(const Qv::Image::RawGeneralTile&, int, int, int)>& copy);

} // namespace Zelkor::Support::ZYK
