#pragma once

// An ordered group of framework images handled as one value: the frames of a temporal window, the levels of
// a pyramid. Copying a tuple, copying an element out of it, adding an image or slicing never copies pixels:
// the copies share the buffers. An empty image is a valid element.

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/Image/Info.h"
#include "KRP/Image/Layout.h"
#include "KRP/Math/Rect.h"

#include "core/zkDeviceBase.h"
#include "core/zkDeviceMemory.h"

#include <cstdint>
#include <vector>

namespace KRP::Common::ImageTuple {

class ImageTuple {
public:
    // n empty images. A negative n raises std::length_error.
    explicit ImageTuple(int n = 0);
    // n separate new images of info on device, allocated with spec, flags and domain. An allocation failure
    // passes through and leaves nothing allocated.
    ImageTuple(KRP::Image::Info const& info, Zelkor::Device::DeviceBase& device, int n,
               KRP::Image::LayoutSpec const& spec, unsigned flags, Zelkor::Device::MemoryDomain domain);

    // Appends image (sharing its buffer).
    void add(KRP::Image::Image const& image);
    // Grows with empty images or drops the images from index n on.
    void resize(int n);
    // A negative n raises std::length_error "vector::reserve".
    void reserve(int n);
    void clear();
    // Re-makes every element with this description; the count is unchanged.
    void reset(KRP::Image::Info const& info, Zelkor::Device::DeviceBase& device, KRP::Image::LayoutSpec const& spec,
               unsigned flags, Zelkor::Device::MemoryDomain domain);
    // Replaces every element, in index order, by its copy on device in domain (shared when already there). A
    // failure part-way leaves the earlier elements moved and the rest as they were.
    void distributeTo(Zelkor::Device::DeviceBase& device, Zelkor::Device::MemoryDomain domain);

    std::uint64_t size() const { return _images.size(); }
    bool empty() const { return _images.empty(); }
    bool isInRange(int i) const { return i >= 0 && static_cast<std::uint64_t>(i) < _images.size(); }

    // Unchecked: the caller keeps i in range.
    KRP::Image::Image& operator[](int i) { return _images[static_cast<std::size_t>(i)]; }
    KRP::Image::Image const& operator[](int i) const { return _images[static_cast<std::size_t>(i)]; }
    // Checked: std::out_of_range with the standard library's range-check text.
    KRP::Image::Image& at(int i) { return _images.at(static_cast<std::size_t>(i)); }
    KRP::Image::Image const& at(int i) const { return _images.at(static_cast<std::size_t>(i)); }
    // Unchecked: the tuple must not be empty.
    KRP::Image::Image& front() { return _images.front(); }
    KRP::Image::Image const& front() const { return _images.front(); }
    KRP::Image::Image& back() { return _images.back(); }
    KRP::Image::Image const& back() const { return _images.back(); }

    // Element i's description, device, or device as a compute device; null out of range.
    KRP::Image::Info const* infoAt(int i) const;
    Zelkor::Device::DeviceBase* deviceAt(int i) const;
    KRP::Compute::Device* computingDeviceAt(int i) const;
    // r - x and t - y of element i's bounds, and (0, 0, width, height); std::out_of_range out of range.
    int widthAt(int i) const;
    int heightAt(int i) const;
    Zelkor::Math::Rect<int> frameSizeAt(int i) const;

    // The same for element 0.
    KRP::Image::Info const* info() const { return infoAt(0); }
    Zelkor::Device::DeviceBase* device() const { return deviceAt(0); }
    KRP::Compute::Device* computingDevice() const { return computingDeviceAt(0); }
    int width() const { return widthAt(0); }
    int height() const { return heightAt(0); }
    Zelkor::Math::Rect<int> frameSize() const { return frameSizeAt(0); }

    // Element 0 lies on a host CPU device in the buffer memory domain; false for an empty tuple or an element
    // without a device.
    bool isInCPUBuffer() const;

    // Copies of the elements a to b inclusive, both ends first clamped to [0, size - 1]; empty when a > b.
    // On an empty tuple the range-checked read raises std::out_of_range.
    ImageTuple inRange(int a, int b) const;

private:
    std::vector<KRP::Image::Image> _images;
};

} // namespace KRP::Common::ImageTuple
