#pragma once

#include "KRP/Image/Info.h"
#include "KRP/Image/Layout.h"
#include "KRP/Image/Tile.h"
#include "KRP/KRPApi.h"
#include "KRP/Kernel/ImageView.h"

#include "core/zkDeviceBase.h"
#include "core/zkDeviceMemory.h"

#include <optional>

namespace KRP::Image {

// A displacement of bounds, in pixels.
struct Offset {
    int x = 0;
    int y = 0;
};

// An image on one device: a value handle. Copies and assignments share the pixels (the memory is counted);
// the empty image has no pixels, no device and an all-zero info. An image has at most one tile; an allocated
// image of zero width or height has a device and an info but no tile and no pixels.
//
// Thread safety: distinct handles may be used from different threads; writing the same pixels from two
// threads at once is the caller's affair.
class KRP_API Image {
public:
    // The empty image.
    Image() = default;

    // A new image of info on device, its pixels uninitialised. The layout follows spec (storage order 1 planar,
    // 2 or 4 interleaved; rows aligned to max(16, spec.rowAlignment) bytes, the first sample to 64 bytes).
    // flags are kept and not interpreted. Throws Zelkor::Device::OutOfMemoryException when the device cannot
    // hold it (host memory short, a quota, a simulated GPU's memory size, more than the 2^48 bytes a layout may
    // address) and ImageException for a null device, a bad description (channels outside 1..kMaxChannels,
    // unknown sample type, r < x or t < y, a side above 2^30) or spec order 3.
    Image(Info const& info, Zelkor::Device::DeviceBase* device, LayoutSpec const& spec = {}, unsigned flags = 0,
          Zelkor::Device::MemoryDomain domain = Zelkor::Device::kBufferMemoryDomain);
    Image(Info const& info, Zelkor::Device::DeviceBase& device, LayoutSpec const& spec = {}, unsigned flags = 0,
          Zelkor::Device::MemoryDomain domain = Zelkor::Device::kBufferMemoryDomain)
        : Image(info, &device, spec, flags, domain)
    {
    }

    // An image over a tile (which shares or borrows its memory); bounds, channels and type are the tile's.
    explicit Image(Tile const& tile);

    // Becomes the empty image.
    void reset() noexcept;
    // Becomes a new image, as the allocating constructor. On an exception this image is unchanged.
    void reset(Info const& info, Zelkor::Device::DeviceBase* device, LayoutSpec const& spec = {}, unsigned flags = 0,
               Zelkor::Device::MemoryDomain domain = Zelkor::Device::kBufferMemoryDomain);
    // Releases this handle's share of the pixels: the same as reset().
    void clear() noexcept { reset(); }

    bool isEmpty() const noexcept { return _device == nullptr; }
    // Whether the image has a tile (false for the empty image and for zero-area images).
    bool hasPixels() const noexcept { return _tile.has_value(); }

    Info const& info() const noexcept { return _info; }
    Zelkor::Math::Rect<int> const& bounds() const noexcept { return _info.bounds; }
    int channels() const noexcept { return _info.channels; }
    Pixel::DataEnum type() const noexcept { return _info.type; }
    // The device holding the pixels (a KRP::Compute::Device for every image the framework makes); null for
    // the empty image.
    Zelkor::Device::DeviceBase* device() const noexcept { return _device.get(); }
    Zelkor::Device::MemoryDomain memoryDomain() const noexcept { return _domain; }
    unsigned flags() const noexcept { return _flags; }
    // The spec a copy of this image is allocated with (makeLike, distributeTo): the allocation's own spec, or
    // for an image over a tile its storage order (explicit strides become planar) and alignments.
    LayoutSpec const& layoutSpec() const noexcept { return _spec; }

    int tileCount() const noexcept { return _tile ? 1 : 0; }
    // The tile; throws ImageException when the image has none.
    Tile const& firstTile() const;

    // A new image of the same info, layout spec and flags on device, pixels uninitialised.
    Image makeLike(Zelkor::Device::DeviceBase* device,
                   Zelkor::Device::MemoryDomain domain = Zelkor::Device::kBufferMemoryDomain) const;
    Image makeLike(Zelkor::Device::DeviceBase& device,
                   Zelkor::Device::MemoryDomain domain = Zelkor::Device::kBufferMemoryDomain) const
    {
        return makeLike(&device, domain);
    }

    // The same content on device: this image itself (sharing the pixels) when it is already there, else a copy
    // made with makeLike and copyFrom. The empty image gives the empty image. Throws what the allocation or
    // the copy throws (out of memory, a failing simulated device).
    Image distributeTo(Zelkor::Device::DeviceBase* device,
                       Zelkor::Device::MemoryDomain domain = Zelkor::Device::kBufferMemoryDomain) const;
    Image distributeTo(Zelkor::Device::DeviceBase& device,
                       Zelkor::Device::MemoryDomain domain = Zelkor::Device::kBufferMemoryDomain) const
    {
        return distributeTo(&device, domain);
    }

    // Copies the pixels of source that lie inside this image's bounds (the intersection of the two bounds) into
    // this image, across devices too. Both must have the same channel count and sample type (else
    // ImageException, as is either image being retired); copying from an image that shares the same memory and
    // layout does nothing, and copying from another view of the same memory (a translated view) goes through a
    // temporary copy.
    void copyFrom(Image const& source);

    // A view of the same pixels whose bounds are moved by offset: pixel (x, y) of this image is pixel
    // (x + offset.x, y + offset.y) of the view.
    Image translate(Offset offset) const;
    Image translate(int dx, int dy) const { return translate(Offset{dx, dy}); }

    // Whether the two images address the same block of memory.
    bool sharesPixelsWith(Image const& other) const noexcept;

    // Whether the pixels lie in a block retired when a render moved to another device
    // (Zelkor::Device::MemoryHandle::retire): kernel launches and copyFrom refuse such an image.
    bool isRetired() const noexcept;

    // The pixels as a kernel view, for host code and tests. Throws ImageException when the image has no pixels
    // or lies in memory the host cannot address (a simulated GPU: distributeTo the CPU first).
    Kernel::ImageView hostView() const;

    // The view kernels get, on any device; no address-space check. Empty view for an image without pixels.
    Kernel::ImageView deviceView() const noexcept;

private:
    Info _info;
    Zelkor::Device::DevicePtr _device;
    Zelkor::Device::MemoryDomain _domain;
    unsigned _flags = 0;
    LayoutSpec _spec;
    std::optional<Tile> _tile;
};

} // namespace KRP::Image
