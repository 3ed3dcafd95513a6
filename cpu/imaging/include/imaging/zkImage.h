#pragma once

#include "imaging/zkBox.h"
#include "imaging/zkDataHandle.h"
#include "imaging/zkTexture.h"

#include <base/zkException.h>

#include <cstdint>

namespace Zelkor::Component {
// Bits per component; 32 means float.
enum BitDepthEnum : int { kBitDepthNone = 0, kBitDepth8 = 8, kBitDepth16 = 16, kBitDepth32 = 32 };
// Pixel layouts: 3 and 4 are both a single channel.
enum PixelEnum : int { kPixelNone = 0, kPixelRGB = 1, kPixelRGBA = 2, kPixelSingle = 3, kPixelSingleAlt = 4 };
} // namespace Zelkor::Component

namespace Zelkor::Image {

// An image's rectangles, component depth and pixel layout. Both rectangles are half-open here: columns
// x .. r - 1, rows y .. t - 1. dataWindow is what the pixels cover; bounds is only tested for emptiness.
// The size queries throw Exceptions::OutOfRange ("Image Pixel Type") for a layout above 4.
class Descriptor {
public:
    virtual ~Descriptor() = default;

    bool isEmpty() const;
    int numComponents() const;
    int bytesPerComponent() const;
    int bytesPerPixel() const { return bytesPerComponent() * numComponents(); }
    virtual std::int64_t bytesPerRow() const { return std::int64_t(bytesPerPixel()) * windowWidth(); }
    std::int64_t bytesPerImage() const { return bytesPerRow() * windowHeight(); }
    double whitePoint() const;
    virtual void setPixelType(Component::PixelEnum type) { pixelType = type; }

    int windowWidth() const { return dataWindow.r - dataWindow.x; }
    int windowHeight() const { return dataWindow.t - dataWindow.y; }

    ZkRectI bounds;
    ZkRectI dataWindow;
    Component::BitDepthEnum componentDepth = Component::kBitDepthNone;
    Component::PixelEnum pixelType = Component::kPixelNone;
};

// A descriptor with a reference-counted pixel buffer from the host's image memory (rows of the data
// window one after another, no padding). Textures that adopt the buffer (fetchTexture) share it.
class Image : public Descriptor, public ZkRefCounter {
public:
    Image() = default;
    explicit Image(const Descriptor& descriptor);
    Image(const ZkRectI& window, Component::BitDepthEnum depth, Component::PixelEnum type);
    Image(const ZkRectI& bounds, const ZkRectI& dataWindow, Component::BitDepthEnum depth, Component::PixelEnum type);
    Image(const Image& other);
    // Keeps the buffer and its contents when the byte size stays; a fresh buffer otherwise.
    Image& operator=(const Descriptor& descriptor);
    // Copies the descriptor and the pixels.
    Image& operator=(const Image& other);

    void allocPixelData();
    void freePixelData();
    // Null without a buffer or outside the data window.
    unsigned char* getPixelAddress(int x, int y) const;
    // An image's layout is fixed: always throws Exceptions::IllegalFunction.
    void setPixelType(Component::PixelEnum type) override;

    // Makes texture (of the pixel type matching depth and layout) adopt the buffer, placed at the data
    // window's corner; false, texture untouched, for any other texture type or layout.
    bool fetchTexture(ZkTexIndexer& texture) const;
    // The same for a texture of a known type. Throws Exceptions::WrongType when its pixel size is not
    // the image's.
    template <class P> void fetchTexture(ZkTexture<P>& texture) const
    {
        if (std::size_t(bytesPerPixel()) != sizeof(P))
            throw Exceptions::WrongType("Image::fetchTexture()", "Image/src/zkImage", __LINE__,
                                        "Image to Texture casting", "a different pixel type");
        texture.SetImage(windowWidth(), windowHeight(), dataHandle);
        texture.PlaceAt(dataWindow.x, dataWindow.y);
    }

    auto_ref<Memory::Handle> dataHandle;
    unsigned char* data = nullptr;
    std::int64_t dataSize = 0;
};

} // namespace Zelkor::Image
