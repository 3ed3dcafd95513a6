/*
 * Hands out images as shared pointers whose deleter takes them off a central registry. A
 * MemoryContext registers under the device it was built with; a request for an image goes to the
 * first context of that device, which records the image, and the registry maps the image back to
 * that context for its release. A sub-image is linked to the image it was cut from, which
 * therefore outlives it. Switching a context to another device rewrites its images in place. Where
 * both locks are needed, the registry lock is taken before the context lock.
 */
#include "bridge/zkImageManager.h"

#include "zkSubImageTile.h"

#include <iostream>
#include <vector>

namespace Zelkor::QLX::ImageManagement {

namespace {

using KRP::Image::Image;
using Zelkor::KRPSupport::SubImageTile;

// The lock guards the device and the two maps. emptyImage is never reassigned, so it can be copied
// without the lock.
struct Registry {
    std::mutex lock;
    KRP::Compute::Device* hostDevice = nullptr;
    // Keyed by the device a context was created for, which stays the key after the context has
    // moved to another device.
    std::unordered_map<KRP::Compute::Device*, std::deque<MemoryContext*>> contextMap;
    // Holds plain pointers without owning them; sub-images are listed here too, so that
    // ReleaseImage() finds the context that tracks them.
    std::unordered_map<Image*, MemoryContext*> imageMap;
    // Stands for having no image and is recognised by comparing pointers. It has no custom
    // deleter, so it does not pass through ReleaseImage().
    ImagePtr emptyImage = std::make_shared<Image>();
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

bool IsEmptyRequest(KRP::Compute::Device* device, KRP::Image::Info const& info)
{
    // Width and height must both be zero for the bounds to count as empty; a null device, zero
    // channels or no data type is enough alone.
    return device == nullptr || (info.bounds.r == info.bounds.x && info.bounds.t == info.bounds.y) ||
           info.channels == 0 || info.type == KRP::Pixel::kDataNone;
}

// Registry lock held.
bool AddDeviceLocked(Registry& registry, KRP::Compute::Device* device)
{
    if (device == nullptr) return false;
    // try_emplace leaves the context list of a known device as it is.
    registry.contextMap.try_emplace(device);
    return true;
}

// The first context of device, registry lock held; null when there is none.
MemoryContext* FirstContextLocked(Registry& registry, KRP::Compute::Device* device)
{
    auto const it = registry.contextMap.find(device);
    return it == registry.contextMap.end() || it->second.empty() ? nullptr : it->second.front();
}

// Makes an image with make() through the first context of device and registers it there, all under the
// registry lock, so that the context cannot be unregistered half-way; then hands it out managed (when the wrap
// itself fails, the deleter has released the image). The empty image when device has no context.
template <class Make>
ImagePtr MakeManaged(Registry& registry, KRP::Compute::Device* device, Make&& make)
{
    std::unique_ptr<Image> image;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        MemoryContext* const context = FirstContextLocked(registry, device);
        if (context == nullptr) return registry.emptyImage;
        image = make(*context);
        context->add(image.get());
        registry.imageMap[image.get()] = context;
    }
    // Wrapped only after the lock is released, because a failing wrap runs ReleaseImage(), which
    // takes the same non-recursive lock.
    return ImagePtr(image.release(), &ImageManager::ReleaseImage);
}

void PrintImageLine(Image const* image)
{
    Zelkor::Math::Rect<int> const& b = image->bounds();
    std::cout << "\t\t" << static_cast<void const*>(image) << ": [ " << b.x << ", " << b.y << ", " << b.r << ", "
              << b.t << "], " << KRP::Pixel::DataEnumToString(image->type()) << ", " << image->channels()
              << " components " << static_cast<void const*>(image->device());
}

} // namespace

MemoryContext::MemoryContext(KRP::Compute::Device* device) : _device(device), _originalDevice(device)
{
    // A context built without a device is not registered, so image requests cannot reach it.
    if (device) ImageManager::RegisterContext(this, device);
}

MemoryContext::~MemoryContext()
{
    // Has to come first: afterwards no registry entry points to this context, and images that are
    // still in use are later deleted without a call into it.
    ImageManager::UnregisterContext(this);
    // Parents are moved here and dropped after _lock is released. Dropping a last reference runs
    // ReleaseImage(), which takes the registry lock, and taking that one under a context lock
    // would reverse the lock order.
    std::unordered_map<Image*, ImagePtr> links;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _images.clear();
        links.swap(_subImageLinks);
    }
}

KRP::Compute::Device* MemoryContext::getDevice() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _device;
}

void MemoryContext::add(Image* image)
{
    std::lock_guard<std::mutex> guard(_lock);
    _images.insert(image);
}

void MemoryContext::addSubImageLink(Image* sub, ImagePtr parent)
{
    std::lock_guard<std::mutex> guard(_lock);
    _subImageLinks.try_emplace(sub, std::move(parent));
}

bool MemoryContext::findSubImageLink(Image* image, ImagePtr& parent) const
{
    std::lock_guard<std::mutex> guard(_lock);
    auto const it = _subImageLinks.find(image);
    if (it == _subImageLinks.end()) return false;
    parent = it->second;
    return true;
}

bool MemoryContext::remove(Image* image, ImagePtr& parent)
{
    std::lock_guard<std::mutex> guard(_lock);
    // Allocated or wrapped images are in _images, cut ones in _subImageLinks; being in either
    // makes the image known.
    bool known = _images.erase(image) != 0;
    auto const it = _subImageLinks.find(image);
    if (it != _subImageLinks.end()) {
        // The parent is handed to the caller instead of being dropped here, since its release
        // could come back into this method and lock _lock a second time.
        parent = std::move(it->second);
        _subImageLinks.erase(it);
        known = true;
    }
    return known;
}

void MemoryContext::distributeTo(KRP::Compute::Device* device)
{
    std::lock_guard<std::mutex> guard(_lock);
    _device = device;
    // Assigns into the existing Image objects, so pointers held by callers and the keys of the
    // registry stay valid.
    for (Image* image : _images) *image = image->distributeTo(device, Zelkor::Device::kBufferMemoryDomain);
    // Runs after the loop above, so that each sub-image is cut again, with its old bounds, from a
    // parent that has already moved.
    for (auto& [sub, parent] : _subImageLinks)
        if (parent && parent->hasPixels()) *sub = Image(SubImageTile(*parent, sub->bounds()));
}

void MemoryContext::info() const
{
    std::lock_guard<std::mutex> guard(_lock);
    std::cout << "\tContext [device: " << static_cast<void const*>(_device)
              << ", original: " << static_cast<void const*>(_originalDevice) << "] " << std::endl;
    std::cout << "\tContext images: (" << _images.size() << ")" << std::endl;
    for (Image const* image : _images) {
        PrintImageLine(image);
        std::cout << std::endl;
    }
    std::cout << "\tContext sub images: (" << _subImageLinks.size() << ")" << std::endl;
    for (auto const& [sub, parent] : _subImageLinks) {
        PrintImageLine(sub);
        std::cout << "(part of " << static_cast<void const*>(parent.get()) << ")" << std::endl;
    }
}

void MemoryContext::dump(std::string const&) const {}

ImagePtr ImageManager::GetImagePtr(KRP::Compute::Device* device, KRP::Image::Info const& info,
                                   KRP::Image::LayoutSpec const& spec, unsigned flags,
                                   Zelkor::Device::MemoryDomain domain)
{
    Registry& registry = TheRegistry();
    if (IsEmptyRequest(device, info)) return registry.emptyImage;
    return MakeManaged(registry, device, [&](MemoryContext& context) {
        // Allocates on the current device of the context, which is no longer the requested one
        // once the context has been switched.
        return std::make_unique<Image>(info, context.getDevice(), spec, flags, domain);
    });
}

ImagePtr ImageManager::GetImagePtr(KRP::Compute::Device* device, Image const& image)
{
    Registry& registry = TheRegistry();
    if (IsEmptyRequest(device, image.info())) return registry.emptyImage;
    // An image already on the requested device is wrapped through the Image copy constructor; one
    // from elsewhere gets a new planar image and a pixel copy.
    if (GetDevice(image) == device)
        return MakeManaged(registry, device, [&](MemoryContext&) { return std::make_unique<Image>(image); });
    ImagePtr copy = GetImagePtr(device, image.info(), KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0,
                                Zelkor::Device::kBufferMemoryDomain);
    if (copy != registry.emptyImage) copy->copyFrom(image);
    return copy;
}

ImagePtr ImageManager::GetSubImagePtr(ImagePtr const& image, Zelkor::Math::Rect<int> const& rect)
{
    Registry& registry = TheRegistry();
    if (!image) return registry.emptyImage;
    Zelkor::Math::Rect<int> const& bounds = image->bounds();
    if (rect.width() > bounds.width() || rect.height() > bounds.height()) return registry.emptyImage;
    // The full rectangle needs no new image or link, so the caller gets the same pointer back.
    if (rect == bounds) return image;
    if (rect.isEmpty()) return registry.emptyImage;
    std::unique_ptr<Image> sub;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        auto const it = registry.imageMap.find(image.get());
        // An image without a registry entry cannot be cut, because the sub-image needs a context
        // to hold its link.
        if (it == registry.imageMap.end() || it->second == nullptr) return registry.emptyImage;
        MemoryContext* const context = it->second;
        ImagePtr parent = image;
        // If image is itself a sub-image, parent becomes the image that one was cut from, which
        // keeps links one level deep. When B was cut from A, cutting C from B applies rect to A
        // and links C to A.
        context->findSubImageLink(image.get(), parent);
        if (!parent->hasPixels()) return registry.emptyImage;
        sub = std::make_unique<Image>(SubImageTile(*parent, rect));
        context->addSubImageLink(sub.get(), std::move(parent));
        registry.imageMap[sub.get()] = context;
    }
    return ImagePtr(sub.release(), &ImageManager::ReleaseImage);
}

void ImageManager::ReleaseImage(Image* image)
{
    Registry& registry = TheRegistry();
    ImagePtr parent;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        auto const it = registry.imageMap.find(image);
        // With no entry, the context was destroyed before the image, and only the delete is left
        // to do.
        if (it != registry.imageMap.end()) {
            it->second->remove(image, parent);
            registry.imageMap.erase(it);
        }
    }
    delete image;
    // Only now: a parent outlives the destruction of its last sub-image, and its own release takes the lock.
    parent.reset();
}

void ImageManager::Copy(ImagePtr const& managed, Image const& image)
{
    if (!managed || !managed->hasPixels() || !image.hasPixels()) return;
    // If both first tiles start at the same address, there is nothing to copy.
    if (managed->firstTile().memory().ptr == image.firstTile().memory().ptr) return;
    Image target(image);
    target.copyFrom(*managed);
}

bool ImageManager::AddDevice(KRP::Compute::Device* device)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return AddDeviceLocked(registry, device);
}

void ImageManager::RegisterContext(MemoryContext* context, KRP::Compute::Device* device)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (AddDeviceLocked(registry, device)) registry.contextMap[device].push_back(context);
}

void ImageManager::UnregisterContext(MemoryContext const* context)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Contexts are listed under their original device, as distributeTo() changes only the current
    // one. For a context built without a device nothing is found, since null is never a key.
    auto const it = registry.contextMap.find(context->getOriginalDevice());
    if (it != registry.contextMap.end()) {
        std::deque<MemoryContext*>& contexts = it->second;
        for (auto c = contexts.begin(); c != contexts.end(); ++c)
            if (*c == context) {
                contexts.erase(c);
                break;
            }
    }
    // Images may outlive their context, so their entries go now; otherwise ReleaseImage() would
    // call into a destroyed object. erase() returns the next position, so the loop steps forward
    // itself only when it keeps an entry.
    for (auto i = registry.imageMap.begin(); i != registry.imageMap.end();)
        i = i->second == context ? registry.imageMap.erase(i) : std::next(i);
}

void ImageManager::TriggerSwitch(KRP::Compute::Device* from, KRP::Compute::Device* to)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Only the first context is moved. It stays listed under from, so later requests for new
    // images there still reach it and allocate on its new device.
    MemoryContext* const context = FirstContextLocked(registry, from);
    if (context == nullptr) return;
    AddDeviceLocked(registry, to);
    context->distributeTo(to);
}

void ImageManager::TriggerSwitchToHostDevice(KRP::Compute::Device* device)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    MemoryContext* const context = FirstContextLocked(registry, device);
    if (context == nullptr || registry.hostDevice == nullptr) return;
    // The host device needs no entry added here, because SetHostDevice() has already done that.
    context->distributeTo(registry.hostDevice);
}

KRP::Compute::Device* ImageManager::GetHostDevice()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.hostDevice;
}

void ImageManager::SetHostDevice(KRP::Compute::Device* device)
{
    Registry& registry = TheRegistry();
    {
        // The inner scope ends the lock before AddDevice() takes the same mutex. A null host
        // device is stored, but AddDevice() does not list it.
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.hostDevice = device;
    }
    AddDevice(device);
}

ImagePtr ImageManager::GetEmptyImagePtr() { return TheRegistry().emptyImage; }

void ImageManager::Info()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    std::cout << "============== IMAGE MANAGER ==============" << std::endl;
    std::cout << "Host device: " << static_cast<void const*>(registry.hostDevice) << std::endl;
    std::cout << "Context map: " << static_cast<void const*>(&registry.contextMap) << std::endl;
    for (auto const& [device, contexts] : registry.contextMap) {
        std::cout << "Device: " << static_cast<void const*>(device) << std::endl;
        std::cout << "Contexts: " << contexts.size() << std::endl;
        for (std::size_t i = 0; i < contexts.size(); ++i) {
            std::cout << "Context [" << i << "]: " << static_cast<void const*>(contexts[i]) << std::endl;
            // Locks the context while the registry is locked, in the same order as elsewhere.
            contexts[i]->info();
        }
    }
}

void ImageManager::Dump(std::string const& name)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (auto const& [device, contexts] : registry.contextMap)
        for (MemoryContext const* context : contexts) context->dump(name);
}

KRP::Compute::Device* GetHostDevice() { return ImageManager::GetHostDevice(); }
void SetHostDevice(KRP::Compute::Device* device) { ImageManager::SetHostDevice(device); }
ImagePtr GetEmptyImagePtr() { return ImageManager::GetEmptyImagePtr(); }

ImagePtr GetImagePtr(KRP::Compute::Device* device, KRP::Image::Info const& info)
{
    return ImageManager::GetImagePtr(device, info, KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0,
                                     Zelkor::Device::kBufferMemoryDomain);
}

ImagePtr GetImagePtr(KRP::Compute::Device* device, Zelkor::Math::Rect<int> const& bounds, KRP::Pixel::Info const& pixel)
{
    return GetImagePtr(device, KRP::Image::Info(bounds, pixel));
}

ImagePtr GetImagePtr(KRP::Compute::Device* device, Zelkor::Math::Rect<int> const& bounds, int channels,
                     KRP::Pixel::DataEnum const& type)
{
    return GetImagePtr(device, KRP::Image::Info(bounds, channels, type));
}

ImagePtr GetImagePtr(KRP::Compute::Device* device, Image const& image)
{
    return ImageManager::GetImagePtr(device, image);
}

ImagePtr GetSubImagePtr(ImagePtr const& image, Zelkor::Math::Rect<int> const& rect)
{
    return ImageManager::GetSubImagePtr(image, rect);
}

void CopyManaged(ImagePtr const& managed, Image const& image) { ImageManager::Copy(managed, image); }

} // namespace Zelkor::QLX::ImageManagement
