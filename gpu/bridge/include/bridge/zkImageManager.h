#pragma once

// The process-wide registry of managed framework images (one per plug-in that carries this code). Images are
// grouped in memory contexts: a context belongs to a compute device, records every image allocated through it
// and every sub-image cut from one of them, and can move all of them to another device at once. Images are
// handed out as shared pointers whose deleter unregisters them; a request that cannot be served gives the one
// shared empty image, never a null pointer (callers test the result's shape).
//
// Locks: the registry lock guards the context and image maps; each context has its own lock. The registry
// lock may be held while a context's lock is taken, never the other way round.

#include "bridge/zkImageDevice.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/Image/Info.h"
#include "KRP/Image/Layout.h"
#include "KRP/Math/Rect.h"
#include "KRP/Pixel/Pixel.h"

#include "core/zkDeviceMemory.h"

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace Zelkor::QLX::ImageManagement {

using ImagePtr = std::shared_ptr<KRP::Image::Image>;

// The images of one device, movable together.
class MemoryContext {
public:
    // Registers itself for device (a null device registers nothing).
    explicit MemoryContext(KRP::Compute::Device* device);
    // Unregisters itself and releases its sub-image links; the images themselves live on with their pointers.
    ~MemoryContext();
    MemoryContext(MemoryContext const&) = delete;
    MemoryContext& operator=(MemoryContext const&) = delete;

    // Where its images are now, and the device it was made for (its key in the registry).
    KRP::Compute::Device* getDevice() const;
    KRP::Compute::Device* getOriginalDevice() const { return _originalDevice; }

    void add(KRP::Image::Image* image);
    // Links a sub-image to the image owning its pixels, unless it has a link already.
    void addSubImageLink(KRP::Image::Image* sub, ImagePtr parent);
    // The parent of a sub-image; false (parent unchanged) for an image without a link.
    bool findSubImageLink(KRP::Image::Image* image, ImagePtr& parent) const;
    // Forgets image, handing back its parent link; whether the context knew it.
    bool remove(KRP::Image::Image* image, ImagePtr& parent);
    // Moves every image to device (copies assigned into the same image objects, so every holder sees the
    // move), then rebuilds every sub-image over its parent's new pixels. Only while none of them is in use.
    void distributeTo(KRP::Compute::Device* device);

    // "\tContext [device: D, original: O] ", the images and the sub-images, on standard output.
    void info() const;
    void dump(std::string const& name) const;

private:
    mutable std::mutex _lock;
    KRP::Compute::Device* _device;
    KRP::Compute::Device* _originalDevice;
    std::set<KRP::Image::Image*> _images;
    std::unordered_map<KRP::Image::Image*, ImagePtr> _subImageLinks;
};

class ImageManager {
public:
    // The empty image for an empty request (null device, bounds with r = x and t = y, no channels, type 0), a
    // device without a context, or a failed wrap; otherwise a new image on the device's first context's current
    // device.
    static ImagePtr GetImagePtr(KRP::Compute::Device* device, KRP::Image::Info const& info,
                                KRP::Image::LayoutSpec const& spec, unsigned flags,
                                Zelkor::Device::MemoryDomain domain);
    // A managed handle sharing image's pixels when it lies on device; otherwise a managed copy on device.
    static ImagePtr GetImagePtr(KRP::Compute::Device* device, KRP::Image::Image const& image);
    // A managed view of rect over the pixels of the image that owns them; the image itself when rect equals
    // its bounds; the empty image for a null or unmanaged image or a rect wider or higher than the image.
    static ImagePtr GetSubImagePtr(ImagePtr const& image, Zelkor::Math::Rect<int> const& rect);
    // The deleter of managed images: unregisters the image, destroys it, then releases its parent link.
    static void ReleaseImage(KRP::Image::Image* image);
    // Copies the managed image's pixels into image's memory; nothing when either has no pixels or both share
    // the same memory.
    static void Copy(ImagePtr const& managed, KRP::Image::Image const& image);

    // Registers a device with no context; false for null.
    static bool AddDevice(KRP::Compute::Device* device);
    static void RegisterContext(MemoryContext* context, KRP::Compute::Device* device);
    static void UnregisterContext(MemoryContext const* context);
    // Moves the first context of from (if any) to to; it stays registered under from.
    static void TriggerSwitch(KRP::Compute::Device* from, KRP::Compute::Device* to);
    static void TriggerSwitchToHostDevice(KRP::Compute::Device* device);

    static KRP::Compute::Device* GetHostDevice();
    static void SetHostDevice(KRP::Compute::Device* device);
    static ImagePtr GetEmptyImagePtr();
    // The registry report on standard output.
    static void Info();
    static void Dump(std::string const& name);
};

KRP::Compute::Device* GetHostDevice();
void SetHostDevice(KRP::Compute::Device* device);
ImagePtr GetEmptyImagePtr();
// GetImagePtr with layout {1, 1, 0}, flags 0 and the buffer memory domain.
ImagePtr GetImagePtr(KRP::Compute::Device* device, KRP::Image::Info const& info);
ImagePtr GetImagePtr(KRP::Compute::Device* device, Zelkor::Math::Rect<int> const& bounds,
                     KRP::Pixel::Info const& pixel);
ImagePtr GetImagePtr(KRP::Compute::Device* device, Zelkor::Math::Rect<int> const& bounds, int channels,
                     KRP::Pixel::DataEnum const& type);
ImagePtr GetImagePtr(KRP::Compute::Device* device, KRP::Image::Image const& image);
ImagePtr GetSubImagePtr(ImagePtr const& image, Zelkor::Math::Rect<int> const& rect);
void CopyManaged(ImagePtr const& managed, KRP::Image::Image const& image);

} // namespace Zelkor::QLX::ImageManagement
