/*
 * Keeps an ordered list of KRP images in one vector and applies size changes, resets and device
 * moves to the whole list. Counts pass through one conversion, so a negative one is refused
 * instead of being taken as zero. The infoAt, deviceAt and computingDeviceAt lookups answer a bad
 * index with null, while the size lookups go through at() and have no such fallback.
 */
#include "bridge/krpImageTuple.h"

#include "core/zkDeviceType.h"

#include <algorithm>

namespace KRP::Common::ImageTuple {

namespace {

std::size_t CountOf(int n)
{
    // A negative count becomes a size the vector refuses with std::length_error.
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n));
}

} // namespace

ImageTuple::ImageTuple(int n)
{
    if (n < 0) _images.reserve(CountOf(n));
    _images.resize(CountOf(n));
}

ImageTuple::ImageTuple(KRP::Image::Info const& info, Zelkor::Device::DeviceBase& device, int n,
                       KRP::Image::LayoutSpec const& spec, unsigned flags, Zelkor::Device::MemoryDomain domain)
{
    // Also rejects a negative n, which the loop alone would accept silently as an empty tuple.
    _images.reserve(CountOf(n));
    for (int i = 0; i < n; ++i) _images.emplace_back(info, device, spec, flags, domain);
}

void ImageTuple::add(KRP::Image::Image const& image) { _images.push_back(image); }

void ImageTuple::resize(int n) { _images.resize(CountOf(n)); }

void ImageTuple::reserve(int n) { _images.reserve(CountOf(n)); }

void ImageTuple::clear() { _images.clear(); }

void ImageTuple::reset(KRP::Image::Info const& info, Zelkor::Device::DeviceBase& device,
                       KRP::Image::LayoutSpec const& spec, unsigned flags, Zelkor::Device::MemoryDomain domain)
{
    for (KRP::Image::Image& image : _images) image.reset(info, &device, spec, flags, domain);
}

void ImageTuple::distributeTo(Zelkor::Device::DeviceBase& device, Zelkor::Device::MemoryDomain domain)
{
    for (KRP::Image::Image& image : _images) image = image.distributeTo(device, domain);
}

KRP::Image::Info const* ImageTuple::infoAt(int i) const { return isInRange(i) ? &(*this)[i].info() : nullptr; }

Zelkor::Device::DeviceBase* ImageTuple::deviceAt(int i) const { return isInRange(i) ? (*this)[i].device() : nullptr; }

KRP::Compute::Device* ImageTuple::computingDeviceAt(int i) const
{
    // A dynamic_cast of null is null, so a bad index, an image without a device and a device that
    // cannot compute all give the same answer.
    return dynamic_cast<KRP::Compute::Device*>(deviceAt(i));
}

int ImageTuple::widthAt(int i) const { return at(i).bounds().width(); }

int ImageTuple::heightAt(int i) const { return at(i).bounds().height(); }

// Drops the position and keeps the size: bounds of 100 by 50 placed at (10, 20) give {0, 0, 100,
// 50}.
Zelkor::Math::Rect<int> ImageTuple::frameSizeAt(int i) const
{
    KRP::Image::Image const& image = at(i);
    return {0, 0, image.bounds().width(), image.bounds().height()};
}

// Only the first image is examined; the answer says nothing about the others when a tuple mixes
// devices.
bool ImageTuple::isInCPUBuffer() const
{
    if (_images.empty()) return false;
    KRP::Image::Image const& first = _images.front();
    Zelkor::Device::DeviceBase const* device = first.device();
    if (device == nullptr) return false;
    Zelkor::Device::Type const& type = device->info().type();
    return type.device == Zelkor::Device::eCPU && type.api == Zelkor::Device::eHost &&
           first.memoryDomain() == Zelkor::Device::kBufferMemoryDomain;
}

// Both ends are inclusive and clamped to the stored indices. With four images, (1, 2) gives two
// images, (-2, 9) gives all four, and (2, 1) gives an empty tuple because the loop never starts.
ImageTuple ImageTuple::inRange(int a, int b) const
{
    int const last = static_cast<int>(_images.size()) - 1;
    a = std::min(std::max(a, 0), last);
    b = std::min(std::max(b, 0), last);
    ImageTuple range;
    range.reserve(std::max(b - a + 1, 0));
    for (int i = a; i <= b; ++i) range.add(at(i));
    return range;
}

} // namespace KRP::Common::ImageTuple
