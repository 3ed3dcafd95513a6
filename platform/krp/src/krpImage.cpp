/*
 * Creates images on a device, copies pixels between them and hands out views of their memory.
 * Construction checks the description, lays it out and allocates one tile; an image with empty
 * bounds gets no tile. Copying an Image object or translating it keeps the same pixels, while
 * makeLike allocates new ones and copyFrom moves samples. Bad requests throw ImageException, and a
 * shortage of memory throws the device's OutOfMemoryException.
 */
#include "KRP/Image/Image.h"

#include "KRP/Compute/Device.h"
#include "KRP/Exceptions.h"
#include "KRP/Parallel/Parallel.h"

#include "core/zkDeviceException.h"
#include "core/zkThrow.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace KRP::Image {

namespace {

constexpr std::uint32_t kMinBaseAlignment = 64;
// Copies smaller than this many bytes run on the calling thread.
constexpr std::uint64_t kParallelCopyBytes = std::uint64_t(1) << 18;

[[noreturn]] void Fail(std::string const& text)
{
    ImageException error(text);
    ZK_THROW(error);
}

// Equal edges pass here: bounds with r == x are empty but valid, and the constructor deals with
// them.
void CheckInfo(Info const& info)
{
    if (!Pixel::IsValidDataType(info.type))
        Fail("unknown sample type " + Pixel::DataEnumToString(info.type));
    if (info.channels < 1 || info.channels > kMaxChannels)
        Fail("channel count " + std::to_string(info.channels) + " outside 1.." + std::to_string(kMaxChannels));
    if (info.bounds.r < info.bounds.x || info.bounds.t < info.bounds.y)
        Fail("bounds with r < x or t < y");
}

// Gives null for a null device and for one that is not a Compute::Device; callers must handle
// both.
Compute::Device* ComputeDevice(Zelkor::Device::DeviceBase* device) noexcept
{
    return dynamic_cast<Compute::Device*>(device);
}

// The hook may throw, as a simulated GPU's does on a copy fault, so call it before touching
// pixels.
void BeforeTransfer(Zelkor::Device::DeviceBase* device)
{
    if (Compute::Device* compute = ComputeDevice(device))
        compute->beforeTransfer();
}

// Samples beyond what any layout may address (2^48 bytes) cannot be allocated anywhere: that is a shortage of
// memory, reported as the device's allocation failure. A side above 2^30 is left to Layout::Make, which refuses
// it as a bad description.
void ThrowIfNoDeviceCanHold(Info const& info, Zelkor::Device::DeviceBase const& device)
{
    constexpr std::uint64_t kMaxSide = std::uint64_t(1) << 30;
    constexpr std::uint64_t kMaxBytes = std::uint64_t(1) << 48;
    // Widened before subtracting, as the difference of two ints can overflow: from -2^31 to 2^31 -
    // 1 is 2^32 - 1.
    std::uint64_t const width = std::uint64_t(std::int64_t(info.bounds.r) - info.bounds.x);
    std::uint64_t const height = std::uint64_t(std::int64_t(info.bounds.t) - info.bounds.y);
    if (width > kMaxSide || height > kMaxSide)
        return;
    // Up to 2^30 x 2^30 x kMaxChannels x 4 bytes: beyond 64 bits.
    unsigned __int128 const bytes =
        (unsigned __int128)(width * height) * (std::uint64_t(info.channels) * Pixel::DataSize(info.type));
    if (bytes <= kMaxBytes)
        return;
    // The size decoration is clamped to 64 bits: 2^30 x 2^30 pixels of 16 bytes need 2^64 bytes,
    // one more than fits.
    Zelkor::Device::OutOfMemoryException failure;
    failure.decorate("UserMessage", "Failed to allocate %%(Size)%% bytes on device %%(DeviceName)%%.")
        .decorate("Size", static_cast<unsigned long>(std::min<unsigned __int128>(bytes, ~std::uint64_t(0))))
        .decorate("DeviceName", device.info().name());
    ZK_THROW(failure);
}

// Explicit strides describe existing memory and the constructor refuses to allocate them, so an
// image like such a tile becomes planar.
LayoutSpec SpecOf(Layout const& layout)
{
    StorageOrder const order = layout.order == kExplicitStrides ? kPlanar : layout.order;
    return {order, layout.rowAlignment, layout.baseAlignment};
}

} // namespace

Image::Image(Info const& info, Zelkor::Device::DeviceBase* device, LayoutSpec const& spec, unsigned flags,
             Zelkor::Device::MemoryDomain domain)
    : _info(info), _device(device), _domain(domain), _flags(flags), _spec(spec)
{
    if (!device)
        Fail("an image needs a device");
    CheckInfo(info);
    if (spec.order != kPlanar && spec.order != kInterleaved && spec.order != kInterleavedAlt)
        Fail("storage order " + std::to_string(int(spec.order)) + " cannot be allocated");
    if (spec.rowAlignment > 4096 || spec.baseAlignment > 4096)
        Fail("alignments above 4096 bytes are not supported");
    // No tile is made, but the description and device are kept.
    if (info.bounds.isEmpty())
        return;
    // Must precede Layout::Make, whose refusal would surface as an ImageException instead of a
    // memory shortage.
    ThrowIfNoDeviceCanHold(info, *device);
    Layout layout;
    try {
        layout = Layout::Make(info, spec);
    } catch (std::invalid_argument const& e) {
        Fail(e.what());
    }
    // Rounds up to a power of two of at least 64: 0 gives 64, 100 gives 128. The 4096 limit above
    // keeps bit_ceil within range.
    Zelkor::Device::Alignment const alignment =
        std::max(kMinBaseAlignment, std::bit_ceil(std::max(spec.baseAlignment, 1u)));
    _tile.emplace(layout, device->allocateHandle(layout.dataSize(), alignment));
}

// Wraps an existing tile without allocating; the spec is derived from its layout so that makeLike
// can work later.
Image::Image(Tile const& tile)
    : _info(tile.layout().info()), _device(tile.device()), _domain(tile.memory().domain), _spec(SpecOf(tile.layout())),
      _tile(tile)
{
}

void Image::reset() noexcept
{
    *this = Image();
}

// The new image is complete before it replaces this one, so a throw leaves the old image intact;
// the old pixels are still held while the new ones are allocated.
void Image::reset(Info const& info, Zelkor::Device::DeviceBase* device, LayoutSpec const& spec, unsigned flags,
                  Zelkor::Device::MemoryDomain domain)
{
    *this = Image(info, device, spec, flags, domain);
}

Tile const& Image::firstTile() const
{
    if (!_tile)
        Fail("the image has no tile");
    return *_tile;
}

// Same description, layout spec and flags on the given device; pixels are not copied.
Image Image::makeLike(Zelkor::Device::DeviceBase* device, Zelkor::Device::MemoryDomain domain) const
{
    if (isEmpty())
        Fail("makeLike of the empty image");
    return Image(_info, device, _spec, _flags, domain);
}

Image Image::distributeTo(Zelkor::Device::DeviceBase* device, Zelkor::Device::MemoryDomain domain) const
{
    if (isEmpty())
        return Image();
    if (!device)
        Fail("distributeTo a null device");
    // Already there: the result is this image itself, not a fresh allocation, and the domain is
    // not looked at.
    if (device == _device.get())
        return *this;
    Image copy = makeLike(device, domain);
    copy.copyFrom(*this);
    return copy;
}

// Copies the overlap of the two bounds and leaves the other pixels of this image as they were.
// Channel count and sample type must match; layouts may differ.
void Image::copyFrom(Image const& source)
{
    if (isEmpty() || source.isEmpty())
        Fail("copyFrom with an empty image");
    if (source.channels() != channels() || source.type() != type())
        Fail("copyFrom between " + std::to_string(source.channels()) + "-channel " +
             Pixel::DataEnumToString(source.type()) + " and " + std::to_string(channels()) + "-channel " +
             Pixel::DataEnumToString(type()) + " images");
    if (isRetired() || source.isRetired())
        Fail("copyFrom with an image over retired memory: its render moved to another device after the image "
             "was taken");
    Zelkor::Math::Rect<int> const area = bounds().intersect(source.bounds());
    if (!hasPixels() || !source.hasPixels() || area.isEmpty())
        return;
    Layout const& to = _tile->layout();
    Layout const& from = source._tile->layout();
    // Same start, bounds and strides mean the same pixels, so there is nothing to move.
    if (_tile->data() == source._tile->data() && to.bounds == from.bounds && to.column.bytes == from.column.bytes &&
        to.row.bytes == from.row.bytes && to.component.bytes == from.component.bytes)
        return;
    if (sharesPixelsWith(source)) {
        // Another view of the same memory: the rows read may be rows written (by another thread, too).
        Image staging = source.makeLike(source.device());
        // The staging image has memory of its own, so neither of these two calls enters this
        // branch again.
        staging.copyFrom(source);
        copyFrom(staging);
        return;
    }
    // Both hooks run before the first write, so a failing transfer leaves the destination
    // unchanged.
    BeforeTransfer(source.device());
    BeforeTransfer(device());

    // hostView would refuse a simulated GPU, although its memory is host RAM that memmove can
    // reach.
    Kernel::ImageView const dst = deviceView();
    Kernel::ImageView const src = source.deviceView();
    std::size_t const sampleSize = Pixel::DataSize(type());
    int const width = area.width();
    int const nChannels = channels();
    // True when both sides are interleaved without gaps, for example 4-channel float with
    // component stride 4 and column stride 16; a row is then one block.
    bool const wholePixels = to.component.bytes == std::int64_t(sampleSize) &&
                             from.component.bytes == std::int64_t(sampleSize) &&
                             to.column.bytes == std::int64_t(sampleSize) * nChannels &&
                             from.column.bytes == std::int64_t(sampleSize) * nChannels;

    auto copyRows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int c = 0; c < (wholePixels ? 1 : nChannels); ++c) {
                // Offsets count from the view's own bounds. With strides of 4 (column), 256 (row)
                // and 25600 (component), column 3, row 2, channel 1 lies at 12 + 512 + 25600 =
                // 26124 bytes.
                auto* d = reinterpret_cast<std::byte*>(dst.origin) +
                          (std::int64_t(area.x - dst.bounds.x) * to.column.bytes +
                           std::int64_t(y - dst.bounds.y) * to.row.bytes + std::int64_t(c) * to.component.bytes);
                auto const* s = reinterpret_cast<std::byte const*>(src.origin) +
                                (std::int64_t(area.x - src.bounds.x) * from.column.bytes +
                                 std::int64_t(y - src.bounds.y) * from.row.bytes +
                                 std::int64_t(c) * from.component.bytes);
                if (wholePixels) {
                    std::memmove(d, s, std::size_t(width) * sampleSize * nChannels);
                } else if (to.column.bytes == std::int64_t(sampleSize) &&
                           from.column.bytes == std::int64_t(sampleSize)) {
                    std::memmove(d, s, std::size_t(width) * sampleSize);
                } else {
                    // Strides differ or have gaps, so samples go singly: from planar to 4-channel
                    // interleaved float, the source steps 4 bytes and the destination 16.
                    for (int x = 0; x < width; ++x)
                        std::memcpy(d + x * to.column.bytes, s + x * from.column.bytes, sampleSize);
                }
            }
        }
    };
    // 128 x 128 pixels of four floats are exactly 262144 bytes, the threshold, and already run in
    // parallel.
    std::uint64_t const bytes = std::uint64_t(width) * area.height() * nChannels * sampleSize;
    if (bytes < kParallelCopyBytes || !Parallel::ThreadingEnabled()) {
        copyRows(area.y, area.t);
        return;
    }
    // Tasks get disjoint row ranges, so no two write the same row.
    tbb::parallel_for(tbb::blocked_range<int>(area.y, area.t),
                      [&](tbb::blocked_range<int> const& rows) { copyRows(rows.begin(), rows.end()); });
}

// Moves the coordinates, not the pixels: the result views the same memory, and writes through
// either image show in both.
Image Image::translate(Offset offset) const
{
    if (isEmpty())
        return Image();
    Image moved(*this);
    if (_tile)
        moved._tile = _tile->translated(offset.x, offset.y);
    // Added in 64 bits so that a sum such as 2147483647 + 1 is caught instead of wrapping.
    std::int64_t const coords[4] = {std::int64_t(bounds().x) + offset.x, std::int64_t(bounds().y) + offset.y,
                                    std::int64_t(bounds().r) + offset.x, std::int64_t(bounds().t) + offset.y};
    for (std::int64_t c : coords)
        if (c < INT32_MIN || c > INT32_MAX)
            Fail("translated bounds leave the integer range");
    moved._info.bounds = bounds().translated(offset.x, offset.y);
    return moved;
}

bool Image::sharesPixelsWith(Image const& other) const noexcept
{
    if (!_tile || !other._tile)
        return false;
    // One handle counts as sharing even if the two views do not overlap. Two null handles prove
    // nothing, so those tiles are compared by address.
    if (_tile->memoryHandle() && _tile->memoryHandle() == other._tile->memoryHandle())
        return true;
    return _tile->data() == other._tile->data();
}

// Memory without a handle is never reported as retired.
bool Image::isRetired() const noexcept
{
    return _tile && _tile->memoryHandle() && _tile->memoryHandle()->isRetired();
}

Kernel::ImageView Image::hostView() const
{
    if (!_tile)
        Fail("the image has no pixels");
    Compute::Device const* compute = ComputeDevice(device());
    if (!compute || !compute->isHostAddressable())
        Fail("the image lies on " + device()->info().name() + ", which the host cannot address");
    return deviceView();
}

// Strides here are in samples, whereas copyFrom uses the layout's byte strides. The address may be
// one the host cannot use; hostView checks that first.
Kernel::ImageView Image::deviceView() const noexcept
{
    if (!_tile)
        return {};
    Layout const& layout = _tile->layout();
    return {_tile->data(), layout.bounds, layout.components, layout.type,
            static_cast<std::ptrdiff_t>(layout.column.samples), static_cast<std::ptrdiff_t>(layout.row.samples),
            static_cast<std::ptrdiff_t>(layout.component.samples)};
}

} // namespace KRP::Image
