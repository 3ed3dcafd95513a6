#pragma once

#include "KRP/Image/Layout.h"
#include "KRP/KRPApi.h"

#include "core/zkDeviceBase.h"
#include "core/zkDeviceMemory.h"
#include "core/zkMemoryHandle.h"

#include <boost/intrusive_ptr.hpp>

namespace KRP::Image {

// One block of pixels: a layout over memory. The memory's start is sample (bounds.x, bounds.y, 0) of the
// layout; a layout with smaller bounds over a larger block (a view) addresses the block from its start with
// the block's strides. Every constructor checks the layout (Validate) and that the memory holds the layout's
// extent at a start aligned to the sample size, and throws ImageException otherwise.
class KRP_API Tile {
public:
    // Shares the counted block: the pixels live as long as any tile or image holding the handle.
    Tile(Layout const& layout, Zelkor::Device::MemoryHandlePtr handle);
    // Over a block the caller keeps owning (a host row): the tile must not outlive it.
    Tile(Layout const& layout, Zelkor::Device::Memory const& memory);

    Layout const& layout() const noexcept { return _layout; }
    Zelkor::Device::Memory const& memory() const noexcept { return _memory; }
    // The shared block, or null for a tile over unowned memory.
    Zelkor::Device::MemoryHandlePtr const& memoryHandle() const noexcept { return _handle; }
    // Address of sample (bounds.x, bounds.y, 0).
    void* data() const noexcept { return _memory.ptr; }
    // The device the pixels are on. Host memory that no framework device owns (the dummy CPU's records, host
    // planes) counts as memory of the framework's CPU device, so it is used in place by CPU launches.
    Zelkor::Device::DeviceBase* device() const noexcept { return _device.get(); }

    // A tile over the same memory whose bounds are moved by (dx, dy).
    Tile translated(int dx, int dy) const;

private:
    void check() const;

    Layout _layout;
    Zelkor::Device::Memory _memory;
    Zelkor::Device::MemoryHandlePtr _handle;
    Zelkor::Device::DevicePtr _device;
};

} // namespace KRP::Image
