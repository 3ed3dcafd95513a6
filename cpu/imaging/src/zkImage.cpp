/*
 * Describes images by depth, layout and two rectangles, and manages the pixel buffer that goes
 * with them. Constructors and assignments set the descriptor first, because allocPixelData takes
 * the buffer size from it. The members data, dataSize and dataHandle describe the same block and
 * must change together. fetchTexture turns the run-time depth and layout into a static pixel
 * format, then hands over to a fetch for that format.
 */
#include "imaging/zkImage.h"

#include <cstring>

namespace Zelkor::Image {

namespace {

template <class Order, int Max, int Range, int Normalised>
using Storage = PixelTemplate<Pixel::Descriptor<Order, 0, Max, Range, Normalised>>;
using Pix8 = Storage<Pixel::Order::Single<unsigned char, float>, 255, 255, 1>;
using PixRGB8 = Storage<Pixel::Order::RGB<unsigned char, float>, 255, 255, 1>;
using PixRGBA8 = Storage<Pixel::Order::RGBA<unsigned char, float>, 255, 255, 1>;
using Pix16 = Storage<Pixel::Order::Single<unsigned short, float>, 65535, 65535, 1>;
using PixRGB16 = Storage<Pixel::Order::RGB<unsigned short, float>, 65535, 65535, 1>;
using PixRGBA16 = Storage<Pixel::Order::RGBA<unsigned short, float>, 65535, 65535, 1>;

// Fetches into texture when it is a ZkTexture of P.
template <class P> bool fetchAs(const Image& image, ZkTexIndexer& texture)
{
    // The cast is the format check: a texture of another pixel type gives null, and the caller
    // gets false with nothing fetched.
    auto* typed = dynamic_cast<ZkTexture<P>*>(&texture);
    if (!typed)
        return false;
    image.fetchTexture(*typed);
    return true;
}

template <class P1, class P3, class P4> bool fetchByLayout(const Image& image, ZkTexIndexer& texture)
{
    switch (image.pixelType) {
    case Component::kPixelRGB:
        return fetchAs<P3>(image, texture);
    case Component::kPixelRGBA:
        return fetchAs<P4>(image, texture);
    case Component::kPixelSingle:
    case Component::kPixelSingleAlt:
        return fetchAs<P1>(image, texture);
    default:
        return false;
    }
}

struct DepthFacts {
    int bytes;    // per component
    double white; // the white point
};

DepthFacts depthFacts(Component::BitDepthEnum depth)
{
    switch (depth) {
    case Component::kBitDepth8:
        return {1, 255.0};
    case Component::kBitDepth16:
        return {2, 65535.0};
    case Component::kBitDepth32:
        return {4, 1.0};
    default:
        return {0, 0.0};
    }
}

[[noreturn]] void badPixelType()
{
    throw Exceptions::OutOfRange("Descriptor::numComponents()", "Image/src/zkImage", __LINE__, "Image Pixel Type");
}

} // namespace

bool Descriptor::isEmpty() const
{
    const auto emptyRect = [](const ZkRectI& r) { return r.r - r.x <= 0 || r.t - r.y <= 0; };
    // The unsigned casts make negative enum values fail the range tests too. Rectangles exclude r
    // and t, so r equal to x already means no columns.
    return unsigned(componentDepth) > 32u || unsigned(pixelType) > 7u || emptyRect(bounds) || emptyRect(dataWindow);
}

int Descriptor::numComponents() const
{
    // Indexed by the enum's numeric value, so the order of entries must follow the enum. Negative
    // values turn into large unsigned ones and throw as well.
    static constexpr int kComponents[] = {0, 3, 4, 1, 1};
    if (unsigned(pixelType) > 4u)
        badPixelType();
    return kComponents[pixelType];
}

int Descriptor::bytesPerComponent() const { return depthFacts(componentDepth).bytes; }

double Descriptor::whitePoint() const { return depthFacts(componentDepth).white; }

Image::Image(const Descriptor& descriptor) : Descriptor(descriptor) { allocPixelData(); }

Image::Image(const ZkRectI& window, Component::BitDepthEnum depth, Component::PixelEnum type)
    : Image(window, window, depth, type)
{
}

Image::Image(const ZkRectI& bounds, const ZkRectI& dataWindow, Component::BitDepthEnum depth, Component::PixelEnum type)
{
    this->bounds = bounds;
    this->dataWindow = dataWindow;
    componentDepth = depth;
    pixelType = type;
    allocPixelData();
}

// Starts from an empty descriptor and its own reference count, then lets the assignment allocate a
// separate buffer and copy the pixels.
Image::Image(const Image& other) : Descriptor(), ZkRefCounter() { *this = other; }

Image& Image::operator=(const Descriptor& descriptor)
{
    Descriptor::operator=(descriptor);
    // The buffer is replaced only if the byte count changes. Going from 4x2 to 2x4 at the same
    // format keeps the block, with the old bytes still in it.
    if (bytesPerImage() != dataSize)
        allocPixelData();
    return *this;
}

Image& Image::operator=(const Image& other)
{
    if (&other == this)
        return *this;
    *this = static_cast<const Descriptor&>(other);
    // The descriptor assignment above has already sized this buffer for the other image's format,
    // so a single copy of dataSize bytes is enough.
    if (dataSize > 0 && other.data)
        std::memcpy(data, other.data, std::size_t(dataSize));
    return *this;
}

void Image::allocPixelData()
{
    // Releasing first means the old block need not coexist with the new one, and if the allocation
    // throws, the image is left with null data and size 0.
    freePixelData();
    const std::int64_t bytes = bytesPerImage();
    if (bytes <= 0)
        return;
    dataHandle = DataHandle::makeDataHandle(std::size_t(bytes));
    data = static_cast<unsigned char*>(dataHandle->getAllocatedData());
    dataSize = bytes;
}

void Image::freePixelData()
{
    data = nullptr;
    dataSize = 0;
    dataHandle = {};
}

unsigned char* Image::getPixelAddress(int x, int y) const
{
    const int bytes = data ? bytesPerPixel() : 0;
    if (bytes == 0 || x < dataWindow.x || x >= dataWindow.r || y < dataWindow.y || y >= dataWindow.t)
        return nullptr;
    // Rows are stored without gaps, starting at the data window's corner. With 4 bytes per pixel,
    // a window 100 wide and its corner at (10, 10), pixel (12, 11) lies at 4 * (2 + 1 * 100) =
    // 408. The 64-bit factors keep large offsets from overflowing int.
    return data + std::int64_t(bytes) * ((x - dataWindow.x) + std::int64_t(y - dataWindow.y) * windowWidth());
}

void Image::setPixelType(Component::PixelEnum)
{
    // Always throws; assigning a Descriptor is the way to change the type, since that also adjusts
    // the buffer.
    throw Exceptions::IllegalFunction("Image::setPixelType()", "Image/src/zkImage", __LINE__);
}

bool Image::fetchTexture(ZkTexIndexer& texture) const
{
    switch (componentDepth) {
    case Component::kBitDepth8:
        return fetchByLayout<Pix8, PixRGB8, PixRGBA8>(*this, texture);
    case Component::kBitDepth16:
        return fetchByLayout<Pix16, PixRGB16, PixRGBA16>(*this, texture);
    case Component::kBitDepth32:
        return fetchByLayout<ZkPixF, ZkPixRGBF, ZkPixRGBAF>(*this, texture);
    default:
        return false;
    }
}

} // namespace Zelkor::Image
