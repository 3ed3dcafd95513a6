/*
 * Ties one scratch image in a BufferManager to the lifetime of an object. The constructors
 * register the image under a name, get looks it up by that name on each use and so follows it when
 * the manager moves it to the CPU, and the destructor removes it.
 */
#include "bridge/krpBufferManagedImage.h"

namespace KRP::Utils::BufferManagement {

BufferManagedImage::BufferManagedImage(BufferManager& manager, std::string const& name, KRP::Image::Info const& info,
                                       KRP::Image::LayoutSpec const& spec, unsigned flags,
                                       Zelkor::Device::MemoryDomain domain)
    : _manager(manager), _name(name), _resets(manager._resets)
{
    manager.addImage(_name, info, spec, flags, domain);
}

BufferManagedImage::BufferManagedImage(BufferManager& manager, KRP::Image::Info const& info,
                                       KRP::Image::LayoutSpec const& spec, unsigned flags,
                                       Zelkor::Device::MemoryDomain domain)
    : BufferManagedImage(manager, manager.getNewImageName(), info, spec, flags, domain)
{
}

BufferManagedImage::BufferManagedImage(BufferManager& manager, std::string const& name, KRP::Image::Image const& image)
    : _manager(manager), _name(name), _resets(manager._resets)
{
    manager.setImage(_name, image);
}

BufferManagedImage::BufferManagedImage(BufferManager& manager, KRP::Image::Image const& image)
    : BufferManagedImage(manager, manager.getNewImageName(), image)
{
}

// A missing entry has two meanings. When the manager's reset counter differs from the one stored
// at construction, the call throws; otherwise the entry was simply removed and the answer is an
// empty image.
KRP::Image::Image& BufferManagedImage::get() const
{
    KRP::Image::Image* const stored = _manager.findImage(_name);
    if (stored) return *stored;
    if (_manager._resets != _resets) BufferManager::refuseDropped("image", _name);
    // Emptied on each such call, so nothing written to an earlier answer shows up again.
    _gone = KRP::Image::Image();
    return _gone;
}

BufferManagedImage::~BufferManagedImage() { _manager.removeImage(_name); }

void BufferManagedImage::loadToTargetDevice() { _manager.loadImageToTargetDevice(_name); }

void BufferManagedImage::unloadFromTargetDevice() { _manager.unloadImageFromTargetDevice(_name); }

void BufferManagedImage::clear() { _manager.removeImage(_name); }

} // namespace KRP::Utils::BufferManagement
