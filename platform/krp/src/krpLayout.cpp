/*
 * Works out where each sample of an image lies in memory, as a stride per column, row and
 * component. Make derives the strides from the size, the sample type and the storage order, then
 * passes the result through Validate, which also accepts layouts with explicit strides. Strides
 * are kept in bytes and in samples, and the two must agree. The data size counts row padding,
 * while the extent ends at the last sample.
 */
#include "KRP/Image/Layout.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace KRP::Image {

namespace {

// Upper limit in bytes for any stride and for the whole extent.
constexpr std::uint64_t kMaxExtent = std::uint64_t(1) << 48;
constexpr std::uint32_t kMinRowAlignment = 16;
constexpr std::uint32_t kMaxAlignment = 4096;

// Expects a value of zero or more: 100 aligned to 16 gives 112.
std::int64_t AlignUp(std::int64_t value, std::int64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

Layout Layout::Make(Info const& info, LayoutSpec const& spec)
{
    Layout layout;
    layout.bounds = info.bounds;
    layout.components = info.channels;
    layout.type = info.type;
    layout.order = spec.order;
    // Tested before rounding, because std::bit_ceil is undefined when the result doesn't fit its
    // type.
    if (spec.rowAlignment > kMaxAlignment || spec.baseAlignment > kMaxAlignment)
        throw std::invalid_argument("image layout: alignments above " + std::to_string(kMaxAlignment) +
                                    " bytes are not supported");
    // Becomes a power of two of at least 16: 0 gives 16 and 24 gives 32. The base alignment is
    // stored as requested.
    layout.rowAlignment = std::max(kMinRowAlignment, std::bit_ceil(std::max(spec.rowAlignment, 1u)));
    layout.baseAlignment = spec.baseAlignment;

    std::int64_t const sampleSize = static_cast<std::int64_t>(Pixel::DataSize(info.type));
    // Must come before the divisions by the sample size further down.
    if (sampleSize == 0)
        throw std::invalid_argument("image layout: unknown sample type " + Pixel::DataEnumToString(info.type));
    if (info.channels < 1 || info.channels > kMaxChannels)
        throw std::invalid_argument("image layout: channel count " + std::to_string(info.channels) +
                                    " outside 1.." + std::to_string(kMaxChannels));
    // Widened before subtracting, since the difference of two int coordinates may not fit an int.
    std::int64_t const width = std::int64_t(info.bounds.r) - info.bounds.x;
    std::int64_t const height = std::int64_t(info.bounds.t) - info.bounds.y;
    if (width < 0 || height < 0)
        throw std::invalid_argument("image layout: bounds with r < x or t < y");
    if (width > (std::int64_t(1) << 30) || height > (std::int64_t(1) << 30))
        throw std::invalid_argument("image layout: bounds too large");

    std::int64_t const rowAlignment = layout.rowAlignment;
    switch (spec.order) {
    case kPlanar:
        // Each channel is a plane of its own. With 4-byte samples, 101x50 has rows of 404 bytes
        // padded to 416, and the next plane starts 20800 bytes on.
        layout.column.bytes = sampleSize;
        layout.row.bytes = AlignUp(width * sampleSize, rowAlignment);
        layout.component.bytes = layout.row.bytes * height;
        break;
    case kInterleaved:
    case kInterleavedAlt:
        // The channels of a pixel lie side by side. With 3 channels of 4 bytes and a width of 101,
        // a column takes 12 bytes and a row 1212, padded to 1216. Both interleaved orders get the
        // same strides.
        layout.column.bytes = sampleSize * info.channels;
        layout.row.bytes = AlignUp(width * sampleSize * info.channels, rowAlignment);
        layout.component.bytes = sampleSize;
        break;
    default:
        throw std::invalid_argument("image layout: storage order " + std::to_string(int(spec.order)) +
                                    " cannot be allocated");
    }
    // If the padded row isn't a whole number of samples this division drops the rest, and Validate
    // then rejects the layout.
    layout.column.samples = layout.column.bytes / sampleSize;
    layout.row.samples = layout.row.bytes / sampleSize;
    layout.component.samples = layout.component.bytes / sampleSize;
    std::string why;
    if (!Validate(layout, &why))
        throw std::invalid_argument("image layout: " + why);
    return layout;
}

// Bytes including the padding after the last row. Reversed bounds count as empty here, as this may
// be called on a layout that was never validated.
std::uint64_t Layout::dataSize() const noexcept
{
    std::int64_t const width = std::max<std::int64_t>(0, std::int64_t(bounds.r) - bounds.x);
    std::int64_t const height = std::max<std::int64_t>(0, std::int64_t(bounds.t) - bounds.y);
    std::uint64_t const rowBlock = static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(row.bytes);
    switch (order) {
    case kPlanar:
        return static_cast<std::uint64_t>(std::max(components, 0)) * rowBlock;
    case kInterleaved:
    case kInterleavedAlt:
        return rowBlock;
    case kExplicitStrides:
        // Any axis may be the outermost one with explicit strides, so the largest of the three
        // spans is taken.
        return std::max({static_cast<std::uint64_t>(column.bytes) * static_cast<std::uint64_t>(width), rowBlock,
                         static_cast<std::uint64_t>(component.bytes) * static_cast<std::uint64_t>(std::max(components, 0))});
    }
    return 0;
}

// Distance from the first sample to the end of the last one. For one 101x50 plane of 4-byte
// samples with 416-byte rows it is 20788, against a data size of 20800.
std::uint64_t Layout::extent() const noexcept
{
    std::int64_t const width = std::int64_t(bounds.r) - bounds.x;
    std::int64_t const height = std::int64_t(bounds.t) - bounds.y;
    if (width <= 0 || height <= 0 || components <= 0)
        return 0;
    return static_cast<std::uint64_t>((width - 1) * column.bytes + (height - 1) * row.bytes +
                                      (components - 1) * component.bytes) +
           Pixel::DataSize(type);
}

// The reason is written only on failure and only if a string was passed, so callers may give null.
bool Validate(Layout const& layout, std::string* why)
{
    auto fail = [why](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    std::int64_t const sampleSize = static_cast<std::int64_t>(Pixel::DataSize(layout.type));
    if (sampleSize == 0)
        return fail("unknown sample type " + Pixel::DataEnumToString(layout.type));
    if (layout.components < 1 || layout.components > kMaxChannels)
        return fail("component count " + std::to_string(layout.components) + " outside 1.." +
                    std::to_string(kMaxChannels));
    // A range test that relies on the enumerators' order, with kPlanar lowest and kInterleavedAlt
    // highest.
    if (layout.order < kPlanar || layout.order > kInterleavedAlt)
        return fail("unknown storage order " + std::to_string(int(layout.order)));
    std::int64_t const width = std::int64_t(layout.bounds.r) - layout.bounds.x;
    std::int64_t const height = std::int64_t(layout.bounds.t) - layout.bounds.y;
    if (width < 0 || height < 0)
        return fail("bounds with r < x or t < y");
    if (width > (std::int64_t(1) << 30) || height > (std::int64_t(1) << 30))
        return fail("bounds too large");
    for (auto const& [name, stride] : {std::pair{"column", layout.column}, std::pair{"row", layout.row},
                                       std::pair{"component", layout.component}}) {
        // A stride of zero is accepted, a negative one is not. Strides are checked even when the
        // image is empty.
        if (stride.bytes < 0 || stride.bytes > std::int64_t(kMaxExtent))
            return fail(std::string(name) + " stride out of range");
        if (stride.bytes % sampleSize != 0)
            return fail(std::string(name) + " stride is not a whole number of samples");
        if (stride.samples != stride.bytes / sampleSize)
            return fail(std::string(name) + " stride in samples does not match its bytes");
    }
    // Each term is below 2^30 * 2^48 after the checks above, so the sum cannot overflow 2^127; test it in
    // 128-bit arithmetic before narrowing.
    unsigned __int128 const extent =
        width > 0 && height > 0
            ? (unsigned __int128)(width - 1) * (std::uint64_t)layout.column.bytes +
                  (unsigned __int128)(height - 1) * (std::uint64_t)layout.row.bytes +
                  (unsigned __int128)(layout.components - 1) * (std::uint64_t)layout.component.bytes + sampleSize
            : 0;
    // An extent of exactly 2^48 still passes.
    if (extent > kMaxExtent)
        return fail("extent beyond 2^48 bytes");
    return true;
}

} // namespace KRP::Image
