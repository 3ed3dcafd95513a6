/*
 * Holds a named tuple of scratch images in a BufferManager for the life of an object. The
 * constructors end in one that stores the name and the manager's reset counter and then registers
 * the tuple; those without a name first draw an unused one. The images stay in the manager: get,
 * loading and unloading go through the name, so the manager may move them between devices between
 * two calls.
 */
#include "bridge/krpBufferManagedImageTuple.h"

namespace KRP::Utils::BufferManagement {

BufferManagedImageTuple::BufferManagedImageTuple(BufferManager& manager, std::string const& name, int n,
                                                 KRP::Image::Info const& info, KRP::Image::LayoutSpec const& spec,
                                                 unsigned flags, Zelkor::Device::MemoryDomain domain)
    : _manager(manager), _name(name), _resets(manager._resets)
{
    manager.addImageTuple(_name, n, info, spec, flags, domain);
}

BufferManagedImageTuple::BufferManagedImageTuple(BufferManager& manager, int n, KRP::Image::Info const& info,
                                                 KRP::Image::LayoutSpec const& spec, unsigned flags,
                                                 Zelkor::Device::MemoryDomain domain)
    : BufferManagedImageTuple(manager, manager.getNewImageTupleName(), n, info, spec, flags, domain)
{
}

// Each image gets its own bounds, one per rectangle in the same order, while components, type,
// layout and domain are common to them.
BufferManagedImageTuple::BufferManagedImageTuple(BufferManager& manager, std::string const& name,
                                                 std::vector<Rect> const& rects, int components,
                                                 KRP::Pixel::DataEnum type, KRP::Image::LayoutSpec const& spec,
                                                 unsigned flags, Zelkor::Device::MemoryDomain domain)
    : _manager(manager), _name(name), _resets(manager._resets)
{
    manager.addImageTuple(_name, rects, components, type, spec, flags, domain);
}

BufferManagedImageTuple::BufferManagedImageTuple(BufferManager& manager, std::vector<Rect> const& rects,
                                                 int components, KRP::Pixel::DataEnum type,
                                                 KRP::Image::LayoutSpec const& spec, unsigned flags,
                                                 Zelkor::Device::MemoryDomain domain)
    : BufferManagedImageTuple(manager, manager.getNewImageTupleName(), rects, components, type, spec, flags, domain)
{
}

BufferManagedImageTuple::BufferManagedImageTuple(BufferManager& manager, std::string const& name,
                                                 ImageTuple const& tuple)
    : _manager(manager), _name(name), _resets(manager._resets)
{
    manager.setImageTuple(_name, tuple);
}

BufferManagedImageTuple::BufferManagedImageTuple(BufferManager& manager, ImageTuple const& tuple)
    : BufferManagedImageTuple(manager, manager.getNewImageTupleName(), tuple)
{
}

// The reference is to the manager's own tuple, so changes through it are seen by everyone who uses
// the name. After clear the entry is missing with the counter unchanged, which gives an empty
// tuple; a counter that has moved on makes the call throw.
ImageTuple& BufferManagedImageTuple::get() const
{
    ImageTuple* const stored = _manager.findImageTuple(_name);
    if (stored) return *stored;
    if (_manager._resets != _resets) BufferManager::refuseDropped("tuple", _name);
    _gone = ImageTuple();
    return _gone;
}

BufferManagedImageTuple::~BufferManagedImageTuple() { _manager.removeImageTuple(_name); }

void BufferManagedImageTuple::loadToTargetDevice() { _manager.loadImageTupleToTargetDevice(_name); }

void BufferManagedImageTuple::unloadFromTargetDevice() { _manager.unloadImageTupleFromTargetDevice(_name); }

// Frees the entry early; the destructor's later removal does nothing if the name is unused by
// then.
void BufferManagedImageTuple::clear() { _manager.removeImageTuple(_name); }

} // namespace KRP::Utils::BufferManagement
