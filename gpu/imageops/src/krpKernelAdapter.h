#pragma once

// The glue between the framework's kernel interface and the kernel bodies: parameter identifiers, image
// views, and the cutting of a band to the pixels that the bound images hold.

#include "krpKernelImage.h"
#include "krpPixelLoops.h"

#include "KRP/Kernel/Launch.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace KRP::Common::Detail {

// The fixed identifier of parameter `param` of kernel `kernel`, shared by the operations (host side) and the
// kernel definitions: a 64-bit FNV-1a hash of "kernel.param", never 0.
constexpr std::uint64_t ParamId(std::string_view kernel, std::string_view param)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto const mix = [&hash](char ch) {
        hash ^= static_cast<unsigned char>(ch);
        hash *= 0x100000001b3ull;
    };
    for (char ch : kernel) {
        mix(ch);
    }
    mix('.');
    for (char ch : param) {
        mix(ch);
    }
    return hash == 0 ? 1 : hash;
}

// A float view of a bound image (no check of the sample type: the variants are registered for float images).
inline KernelImage ViewOf(Kernel::ImageView const& view)
{
    KernelImage image;
    image.origin = static_cast<float*>(view.origin);
    image.bounds = view.bounds;
    image.channels = view.channels;
    image.pixelStride = view.columnStride;
    image.rowStride = view.rowStride;
    image.channelStride = view.channelStride;
    return image;
}

inline KernelImage ViewOf(Kernel::Launch const& launch, std::size_t index)
{
    return ViewOf(launch.image(index));
}

// The part of band that every one of images holds (an image without pixels holds nothing).
inline Box CutToImages(Box band, std::initializer_list<KernelImage const*> images)
{
    for (KernelImage const* image : images) {
        band = image->origin ? band.intersect(image->bounds) : Box{};
    }
    return band;
}

// The smaller of the launch's channel count and the channel counts of images.
inline int CutChannels(int channels, std::initializer_list<KernelImage const*> images)
{
    for (KernelImage const* image : images) {
        channels = std::min(channels, image->channels);
    }
    return channels;
}

// The source (bound first) and destination (bound last) of a filter pass, and the part of a band that both
// hold with the channels both have.
struct FilterPass {
    KernelImage s;
    KernelImage d;
    Box cut;
    int channels;
};

inline FilterPass BindFilterPass(Kernel::Launch const& launch, Box const& band)
{
    FilterPass p;
    p.s = ViewOf(launch, 0);
    p.d = ViewOf(launch, launch.imageCount() - 1);
    p.cut = CutToImages(band, {&p.s, &p.d});
    p.channels = CutChannels(launch.channels(), {&p.s, &p.d});
    return p;
}

// Bound images of a per-pixel kernel: binding indices of two inputs, a one-channel matte and the
// destination; -1 for an absent input.
struct Bindings {
    int a = -1;
    int b = -1;
    int matte = -1;
    int destination = -1;
};

struct BoundViews {
    KernelImage a, b, matte, destination;
    KernelImage const* pa = nullptr;
    KernelImage const* pb = nullptr;
    KernelImage const* pm = nullptr;
    Box cut;      // the band cut to every bound image
    int channels; // the launch's channels cut to the inputs and the destination (not the matte)
};

inline BoundViews Bind(Kernel::Launch const& launch, Box const& band, Bindings const& bindings)
{
    BoundViews v;
    v.destination = ViewOf(launch, static_cast<std::size_t>(bindings.destination));
    v.cut = CutToImages(band, {&v.destination});
    v.channels = CutChannels(launch.channels(), {&v.destination});
    if (bindings.a >= 0) {
        v.a = ViewOf(launch, static_cast<std::size_t>(bindings.a));
        v.pa = &v.a;
        v.cut = CutToImages(v.cut, {&v.a});
        v.channels = CutChannels(v.channels, {&v.a});
    }
    if (bindings.b >= 0) {
        v.b = ViewOf(launch, static_cast<std::size_t>(bindings.b));
        v.pb = &v.b;
        v.cut = CutToImages(v.cut, {&v.b});
        v.channels = CutChannels(v.channels, {&v.b});
    }
    if (bindings.matte >= 0) {
        v.matte = ViewOf(launch, static_cast<std::size_t>(bindings.matte));
        v.pm = &v.matte;
        v.cut = CutToImages(v.cut, {&v.matte});
    }
    return v;
}

// Runs a per-sample operation (SampleRow) over the pixels of band that every bound image holds.
template <class Op>
void RunSampleBand(Kernel::Launch const& launch, Box const& band, Op const& op, Bindings const& bindings)
{
    BoundViews const v = Bind(launch, band, bindings);
    if (v.cut.isEmpty()) {
        return;
    }
    for (int y = v.cut.y; y < v.cut.t; ++y) {
        SampleRow(op, v.pa, v.pb, v.pm, v.destination, v.channels, y, v.cut.x, v.cut.r, KernelPath::Fast);
    }
}

// Runs a per-pixel operation (PixelRow) over the pixels of band that every bound image holds; channels is
// the number of destination channels written (cut to the destination's and the launch's counts).
template <class Op>
void RunPixelBand(Kernel::Launch const& launch, Box const& band, Op const& op, Bindings const& bindings,
                  int channels)
{
    BoundViews const v = Bind(launch, band, bindings);
    if (v.cut.isEmpty()) {
        return;
    }
    channels = std::min({channels, launch.channels(), v.destination.channels});
    for (int y = v.cut.y; y < v.cut.t; ++y) {
        PixelRow(op, v.pa, v.pb, v.pm, v.destination, channels, y, v.cut.x, v.cut.r, KernelPath::Fast);
    }
}

} // namespace KRP::Common::Detail
