/*
 * Presents host pixels, whole planes or single rows, as KRP images by describing their memory
 * layout instead of copying samples. FetchKRPImage builds on this: it pulls a plane from an input,
 * wraps it, and moves it to the context's device when it is not there yet. The row functions check
 * the span, shift the pointer and share one helper. A row image refers to the row's own memory, so
 * the row must outlive it.
 */
#include "bridge/zkKRPTembraUtils.h"

#include "bridge/zkImageDevice.h"

#include "KRP/Compute/Context.h"
#include "KRP/Exceptions.h"
#include "KRP/Image/Layout.h"
#include "KRP/Image/Tile.h"

#include "core/zkThrow.h"

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Row.h"

namespace Zelkor::KRPSupport {

namespace {

constexpr std::int64_t kFloatBytes = 4;

// A stride is kept both in bytes and in samples, and the two must agree: 16 bytes is 4 float
// samples.
KRP::Image::Stride FloatStride(std::int64_t bytes)
{
    return {bytes, bytes / static_cast<std::int64_t>(KRP::Pixel::DataSize(KRP::Pixel::kDataFloat))};
}

} // namespace

// Works for both host layouts. For a plane 4 wide, 3 high with 4 components, the packed strides
// are 16 bytes per pixel, 64 per row and 4 per component; the planar ones are 4, 16 and 192 / 4 =
// 48.
KRP::Image::Image PlaneToKRPImage(Qv::Image::ImagePlane& plane)
{
    Qv::Image::RefCountedFloatBuffer* buffer = plane.memory();
    // A plane without a buffer throws, so callers never receive an image over null memory.
    if (buffer == nullptr) {
        KRP::Image::ImageException missing("the host image plane has no pixels");
        ZK_THROW(missing);
    }
    Qv::Image::Box const& box = plane.bounds();
    std::int64_t const width = box.w();
    std::int64_t const height = box.h();
    std::int64_t const components = plane.nComps();

    KRP::Image::Layout layout;
    layout.bounds = {box.x(), box.y(), box.r(), box.t()};
    layout.components = plane.nComps();
    layout.type = KRP::Pixel::kDataFloat;
    layout.order = KRP::Image::kExplicitStrides;
    layout.rowAlignment = 1;
    layout.baseAlignment = 0;
    if (plane.packed()) {
        layout.column = FloatStride(kFloatBytes * components);
        layout.row = FloatStride(kFloatBytes * width * components);
        layout.component = FloatStride(kFloatBytes);
    } else {
        layout.column = FloatStride(kFloatBytes);
        layout.row = FloatStride(kFloatBytes * width);
        // Computed in 64 bits: one component of a 30000 by 30000 plane already takes 3,600,000,000
        // bytes, more than an int holds.
        layout.component = FloatStride(kFloatBytes * width * height);
    }
    return KRP::Image::Image(KRP::Image::Tile(layout, buffer->getBuffer()));
}

// Returns false, with image left as it was, when something is missing, the area is too small or
// the node was aborted. A negative input number means the node itself instead of one of its
// inputs.
bool FetchKRPImage(Qv::Image::Iop* node, ContextPtr& context, KRP::Image::Image& image, int input,
                   Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels)
{
    if (node == nullptr || channels.empty() || !context) return false;
    Qv::Image::Op* const sourceOp = input < 0 ? node : node->input(input);
    Qv::Image::Iop* const source = sourceOp ? sourceOp->iop() : nullptr;
    if (source == nullptr) return false;

    Qv::Image::Box area = box;
    area.intersect(source->info().box());
    int const width = area.w();
    int const height = area.h();
    // Turns down an empty intersection and a single pixel. A strip such as 1 by 5 still passes
    // here.
    if (width < 1 || height < 1 || (width <= 1 && height <= 1)) return false;

    Qv::Image::ImagePlane plane(area, false, channels, channels.size());
    source->fetchPlane(plane);
    // An aborted fetch may have left the plane incomplete, so this check comes before its pixels
    // are used.
    if (node->aborted()) return false;

    KRP::Image::Image fetched = PlaneToKRPImage(plane);
    KRP::Compute::Device& target = context->device(0);
    // Devices are compared by address. Pixels already on the target are used as they are;
    // otherwise the binder has to live until the copy is done, which is why both share this block.
    if (Zelkor::QLX::ImageManagement::GetDevice(fetched) != &target) {
        KRP::Compute::AutoContextThreadBinder binder(context);
        fetched = fetched.distributeTo(target, Zelkor::Device::kBufferMemoryDomain);
    }
    image = fetched;
    return true;
}

// Builds a one-channel image one row high. samples must point at the sample for x0, not at the
// start of the host row, and the span must not be empty.
KRP::Image::Image RowBufferToKRPImage(KRP::Compute::Device* device, float const* samples, int x0, int x1)
{
    ZK_ASSERT(x1 > x0);
    ZK_ASSERT(samples != nullptr);
    KRP::Image::Layout layout;
    layout.bounds = {x0, 0, x1, 1};
    layout.components = 1;
    layout.type = KRP::Pixel::kDataFloat;
    layout.order = KRP::Image::kPlanar;
    layout.rowAlignment = 1;
    layout.baseAlignment = 0;
    // Widened before the subtraction so that the difference of two ints cannot overflow.
    std::int64_t const rowBytes = kFloatBytes * (static_cast<std::int64_t>(x1) - x0);
    layout.column = FloatStride(kFloatBytes);
    layout.row = FloatStride(rowBytes);
    layout.component = FloatStride(rowBytes);
    std::uint64_t const size = layout.dataSize();
    // The memory type takes a mutable pointer, hence the cast. An image made from a const row must
    // therefore only be read; the overload for a mutable row is the one to write through.
    Zelkor::Device::Memory const memory(const_cast<float*>(samples), size, size, layout.baseAlignment, device,
                                        Zelkor::Device::kBufferMemoryDomain);
    return KRP::Image::Image(KRP::Image::Tile(layout, memory));
}

namespace {

// x to r must lie inside the row's span; the pointers of a row are indexed by absolute x.
void CheckRowSpan(Qv::Image::Row const& row, int x, int r)
{
    ZK_ASSERT(x >= row.getLeft());
    ZK_ASSERT(r <= row.getRight());
}

} // namespace

// The image starts at 0, not at x. For x = 10 and r = 14 the pointer moves on by 10 and the bounds
// run from 0 to 4. A channel without samples is passed on as null and caught by the helper's
// assertion, without doing arithmetic on a null pointer.
KRP::Image::Image RowToKRPImage(KRP::Compute::Device* device, Qv::Image::Row const& row,
                                Qv::Image::Channel const& channel, int x, int r)
{
    CheckRowSpan(row, x, r);
    float const* samples = row[channel];
    return RowBufferToKRPImage(device, samples ? samples + x : nullptr, 0, r - x);
}

KRP::Image::Image RowToKRPImage(KRP::Compute::Device* device, Qv::Image::Row& row, Qv::Image::Channel const& channel,
                                int x, int r)
{
    CheckRowSpan(row, x, r);
    // Asks for the writable pointer, since the image may be used as an output for the row.
    float* samples = row.writable(channel);
    return RowBufferToKRPImage(device, samples ? samples + x : nullptr, 0, r - x);
}

} // namespace Zelkor::KRPSupport
