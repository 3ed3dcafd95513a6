#pragma once

#include "KRP/Image/Info.h"
#include "KRP/KRPApi.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace KRP::Image {

// How the samples of an image are ordered in memory.
enum StorageOrder : int {
    kPlanar = 1,           // one plane per channel, the planes one after another
    kInterleaved = 2,      // the channels of a pixel next to each other, one block of rows
    kExplicitStrides = 3,  // the strides of the layout say everything (views, host planes)
    kInterleavedAlt = 4,   // as kInterleaved; kept because layouts written elsewhere carry it
};

// What an allocation asks for: storage order, row alignment and base alignment in bytes. The image operations
// pass {1, 1, 0}. Rows of allocated images are always aligned to at least 16 bytes and their first sample to
// 64 bytes, whatever is asked for (vector loads, and FFTW's new-array execution, rely on it); alignments are
// rounded up to powers of two, and more than 4096 bytes is refused.
struct LayoutSpec {
    StorageOrder order = kPlanar;
    std::uint32_t rowAlignment = 1;
    std::uint32_t baseAlignment = 0;
};

// A distance between samples, kept both in bytes and in samples (bytes / Pixel::DataSize of the type).
struct Stride {
    std::int64_t bytes = 0;
    std::int64_t samples = 0;
};

// The full memory description of one tile: which pixels it holds and where each sample lies. Sample (x, y, c)
// of the tile lies at byte (x - bounds.x) * column.bytes + (y - bounds.y) * row.bytes + c * component.bytes
// from the start of the tile's memory; row bounds.y (the bottom row) comes first.
struct KRP_API Layout {
    Zelkor::Math::Rect<int> bounds;
    int components = 0;
    Pixel::DataEnum type = Pixel::kDataNone;
    StorageOrder order = kPlanar;
    std::uint32_t rowAlignment = 1;
    std::uint32_t baseAlignment = 0;
    Stride column;
    Stride row;
    Stride component;

    // The packed layout of an allocation of info with spec: strides follow the storage order, the row stride is
    // rounded up to max(16, spec.rowAlignment) bytes. Throws std::invalid_argument for a bad description (see
    // Validate) and for storage order kExplicitStrides, which has no packed form.
    static Layout Make(Info const& info, LayoutSpec const& spec);

    // Bytes of memory the layout spans by the framework's storage-order rule: planar, components planes of
    // height x row stride bytes; interleaved, height x row stride bytes; explicit strides, the largest of
    // column x width, row x height and component x components.
    std::uint64_t dataSize() const noexcept;

    // Bytes from the first sample to one past the last sample actually addressed; 0 for an empty tile.
    // This, not dataSize, is what a tile's memory must hold.
    std::uint64_t extent() const noexcept;

    Info info() const { return {bounds, components, type}; }
};

// Checks a layout before it is used to address memory: a known sample type, 1 to kMaxChannels components,
// a known storage order, bounds with r >= x and t >= y, strides that are non-negative whole multiples of the sample size with the
// sample form equal to bytes / sample size, and an extent that fits in 2^48 bytes. Returns false and fills
// *why (when given) with the reason.
KRP_API bool Validate(Layout const& layout, std::string* why = nullptr);

// The largest channel count an image may have.
inline constexpr int kMaxChannels = 64;

} // namespace KRP::Image
