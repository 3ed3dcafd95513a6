/*
 * Joins a pixel layout to the memory that holds it and refuses pairs that do not fit. Both
 * constructors resolve the framework device first and then run check(), so a constructed tile has
 * passed the layout, size and alignment tests. Translation copies a tile and changes its bounds
 * alone, leaving the memory as it was.
 */
#include "KRP/Image/Tile.h"

#include "krpPlatform.h"

#include "KRP/Compute/Device.h"
#include "KRP/Exceptions.h"

#include "core/zkThrow.h"

#include <cstdint>

namespace KRP::Image {

namespace {

// The framework device that memory lies on: its own device when that is a framework device, the CPU device
// for host memory nobody in the framework owns (null device, or a host CPU device such as the dummy CPU),
// and the foreign device otherwise.
Zelkor::Device::DevicePtr DeviceOf(Zelkor::Device::Memory const& memory)
{
    Zelkor::Device::DeviceBase* device = memory.owningDevice;
    // The cast gives null for a null device too, so that case falls through to the host test.
    if (dynamic_cast<Compute::Device*>(device))
        return device;
    if (!device || (device->info().type().api == Zelkor::Device::eHost &&
                    device->info().type().device == Zelkor::Device::eCPU))
        return &Detail::Platform::Instance().cpuDevice();
    return device;
}

} // namespace

// Members initialise in declaration order, so _memory must be declared before _handle, which moves
// the argument away, and before _device, which reads _memory. A null handle gets default memory
// here and is refused in the body.
Tile::Tile(Layout const& layout, Zelkor::Device::MemoryHandlePtr handle)
    : _layout(layout), _memory(handle ? handle->memory() : Zelkor::Device::Memory()), _handle(std::move(handle)),
      _device(DeviceOf(_memory))
{
    if (!_handle) {
        ImageException error("a tile needs a memory handle");
        ZK_THROW(error);
    }
    check();
}

Tile::Tile(Layout const& layout, Zelkor::Device::Memory const& memory)
    : _layout(layout), _memory(memory), _device(DeviceOf(_memory))
{
    check();
}

void Tile::check() const
{
    std::string why;
    if (!Validate(_layout, &why)) {
        ImageException error("bad tile layout: " + why);
        ZK_THROW(error);
    }
    std::uint64_t const extent = _layout.extent();
    // A layout with extent 0 may have a null pointer and no bytes.
    if (extent > 0 && (!_memory.ptr || _memory.size < extent)) {
        ImageException error("tile memory of " + std::to_string(_memory.size) + " bytes cannot hold a layout of " +
                             std::to_string(extent) + " bytes");
        ZK_THROW(error);
    }
    if (reinterpret_cast<std::uintptr_t>(_memory.ptr) % Pixel::DataSize(_layout.type) != 0) {
        ImageException error("tile memory is not aligned to its sample size");
        ZK_THROW(error);
    }
}

Tile Tile::translated(int dx, int dy) const
{
    Tile moved(*this);
    // Summing in 64 bits exposes overflow before the bounds are changed: x = 2147483647 with dx =
    // 1 gives 2147483648 and throws.
    std::int64_t const coords[4] = {std::int64_t(_layout.bounds.x) + dx, std::int64_t(_layout.bounds.y) + dy,
                                    std::int64_t(_layout.bounds.r) + dx, std::int64_t(_layout.bounds.t) + dy};
    for (std::int64_t c : coords)
        if (c < INT32_MIN || c > INT32_MAX) {
            ImageException error("translated bounds leave the integer range");
            ZK_THROW(error);
        }
    moved._layout.bounds = _layout.bounds.translated(dx, dy);
    return moved;
}

} // namespace KRP::Image
