/*
 * Checks the image record, a layout descriptor together with the buffer it describes, and the clip
 * that holds such images. Sizes, addresses and emptiness follow from window, depth and pixel type.
 * Assigning a descriptor lays the image out anew, copying an image copies its bytes, and fetching
 * a texture shares them instead. Buffers and images are reference counted, and some tests read the
 * counts to see who holds what.
 */
#include "imaging/zkClip.h"
#include "imaging/zkImage.h"

#include <base/zkException.h>
#include <base/zkExceptionTemplate.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace Zelkor::Component;
using Zelkor::auto_ref;
using Zelkor::Image::ClipOfImages;
using Zelkor::Image::Descriptor;
using Zelkor::Image::Image;

namespace {

class ImageRecords : public ::testing::Test {
protected:
    void SetUp() override { Zelkor::Errors::Initialise(); }
};

} // namespace

TEST_F(ImageRecords, SizesByDepthAndLayout)
{
    struct Case {
        BitDepthEnum depth;
        PixelEnum type;
        int bytesPerPixel;
        double white;
    };
    // Bytes per pixel are the bytes of one component times their number, so 16 bits with four
    // components give 8. A depth of 12 is not known: it counts as 0 bytes and the image gets no
    // buffer.
    for (const Case& c : {Case{kBitDepth8, kPixelRGB, 3, 255.0}, Case{kBitDepth16, kPixelRGBA, 8, 65535.0},
                          Case{kBitDepth32, kPixelSingle, 4, 1.0}, Case{kBitDepth32, kPixelSingleAlt, 4, 1.0},
                          Case{BitDepthEnum(12), kPixelRGB, 0, 0.0}}) {
        const Image image(ZkRectI{0, 0, 4, 2}, c.depth, c.type);
        EXPECT_EQ(image.bytesPerPixel(), c.bytesPerPixel) << c.depth << "/" << c.type;
        EXPECT_EQ(image.bytesPerRow(), 4 * c.bytesPerPixel);
        EXPECT_EQ(image.bytesPerImage(), 8 * c.bytesPerPixel);
        EXPECT_EQ(image.dataSize, 8 * c.bytesPerPixel);
        EXPECT_EQ(image.whitePoint(), c.white);
        EXPECT_EQ(image.data == nullptr, c.bytesPerPixel == 0);
    }
}

TEST_F(ImageRecords, PixelAddresses)
{
    const Image image(ZkRectI{0, 0, 4, 2}, kBitDepth8, kPixelRGB);
    // A row takes 4 * 3 = 12 bytes, so (3, 1) lies at 12 + 3 * 3 = 21. The window excludes its
    // right edge, so column 4 has no address.
    EXPECT_EQ(image.getPixelAddress(3, 1), image.data + 21);
    EXPECT_EQ(image.getPixelAddress(4, 1), nullptr);
    EXPECT_EQ(image.getPixelAddress(-1, 0), nullptr);
    const Image placed(ZkRectI{10, 20, 13, 22}, kBitDepth16, kPixelSingle);
    // Addresses count from the window's corner: 2 columns in and 1 row of 3 pixels down, at 2
    // bytes each, is byte 10.
    EXPECT_EQ(placed.getPixelAddress(12, 21), placed.data + 2 * (2 + 3));
    const Image odd(ZkRectI{0, 0, 4, 2}, BitDepthEnum(12), kPixelRGB);
    EXPECT_EQ(odd.getPixelAddress(0, 0), nullptr);
}

TEST_F(ImageRecords, EmptinessAndBadLayouts)
{
    Descriptor d;
    d.bounds = d.dataWindow = ZkRectI{0, 0, 4, 2};
    d.componentDepth = kBitDepth8;
    d.pixelType = kPixelRGB;
    EXPECT_FALSE(d.isEmpty());
    // Type 7 passes isEmpty but has no component count, so whatever needs the count throws,
    // including building an image from the descriptor. Type 8 counts as empty.
    d.pixelType = PixelEnum(7);
    EXPECT_FALSE(d.isEmpty());
    EXPECT_THROW(d.numComponents(), Zelkor::Exceptions::OutOfRange);
    EXPECT_THROW(d.bytesPerImage(), Zelkor::Exceptions::OutOfRange);
    EXPECT_THROW(Image{d}, Zelkor::Exceptions::OutOfRange);
    d.pixelType = PixelEnum(8);
    EXPECT_TRUE(d.isEmpty());
    d.pixelType = kPixelRGB;
    // A window without rows is empty even though depth and type are valid.
    d.dataWindow = ZkRectI{0, 0, 4, 0};
    EXPECT_TRUE(d.isEmpty());

    Image image(ZkRectI{0, 0, 2, 2}, kBitDepth8, kPixelRGB);
    // The buffer was sized for three components, so the type may not change under it; the refused
    // call leaves it as it was.
    EXPECT_THROW(image.setPixelType(kPixelRGBA), Zelkor::Exceptions::IllegalFunction);
    EXPECT_EQ(image.pixelType, kPixelRGB);
}

TEST_F(ImageRecords, AssignmentKeepsOrReplacesTheBuffer)
{
    Image image(ZkRectI{0, 0, 4, 2}, kBitDepth8, kPixelRGBA); // 32 bytes
    std::memset(image.data, 7, 32);
    // Taking the descriptor part drops the buffer and keeps the layout. 8 * 1 pixels of 4 bytes
    // are again 32 bytes, so the assignment keeps the buffer and its contents.
    Descriptor sameSize = image;
    sameSize.dataWindow = sameSize.bounds = ZkRectI{0, 0, 8, 1};
    image = sameSize;
    EXPECT_EQ(image.data[31], 7);
    Descriptor bigger = image;
    bigger.dataWindow = bigger.bounds = ZkRectI{0, 0, 8, 2};
    image = bigger;
    // A new block of the new size (the allocator may hand back the old block's address, so the size tells).
    EXPECT_EQ(image.dataSize, 64);

    std::memset(image.data, 3, 64);
    const Image copy(image);
    // The copy has its own block with the same bytes, so a write to one image does not reach the
    // other.
    EXPECT_NE(copy.data, image.data);
    EXPECT_EQ(copy.data[63], 3);
    EXPECT_EQ(copy.windowWidth(), 8);
}

TEST_F(ImageRecords, FetchTextureSharesTheBuffer)
{
    Image image(ZkRectI{5, 6, 8, 8}, kBitDepth32, kPixelSingle);
    for (int i = 0; i < 6; ++i)
        reinterpret_cast<float*>(image.data)[i] = float(i);
    ZkTextureF texture;
    // The cast picks the overload that reports a mismatch by returning false. The overload for a
    // typed texture, used at the end, throws instead.
    ASSERT_TRUE(image.fetchTexture(static_cast<ZkTexIndexer&>(texture)));
    EXPECT_EQ(texture.width(), 3);
    EXPECT_EQ(texture.height(), 2);
    EXPECT_EQ(texture.xIndexer.origin, 5);
    EXPECT_EQ(texture.yIndexer.origin, 6);
    // Texel (2, 1) is float 1 * 3 + 2 = 5 of the buffer.
    EXPECT_EQ((*texture.texel(2, 1))[0], 5.0f);
    (*texture.texel(0, 1))[0] = 42.0f;
    EXPECT_EQ(reinterpret_cast<float*>(image.data)[3], 42.0f);
    // The image and the texture hold one reference each, so the buffer outlives whichever goes
    // first.
    EXPECT_EQ(image.dataHandle->refCount(), 2);

    ZkTexture<Zelkor::ZkPixRGBAF> rgba(2, 2);
    const Image deep(ZkRectI{0, 0, 4, 4}, kBitDepth16, kPixelRGBA);
    // 16 bit components do not fit a float texture. Both overloads have to leave the texture as it
    // was, still 2 wide.
    EXPECT_FALSE(deep.fetchTexture(static_cast<ZkTexIndexer&>(rgba)));
    EXPECT_EQ(rgba.width(), 2);
    EXPECT_THROW(deep.fetchTexture(rgba), Zelkor::Exceptions::WrongType);
    EXPECT_EQ(rgba.width(), 2);
}

TEST_F(ImageRecords, ClipOfImages)
{
    auto_ref<ClipOfImages> clip(new ClipOfImages("plate", kBitDepth8, kPixelRGB));
    auto_ref<Image> first(new Image(ZkRectI{0, 0, 2, 2}, kBitDepth8, kPixelRGB));
    // Images of a clip may differ in size but not in depth, as the refused 16 bit image shows.
    auto_ref<Image> second(new Image(ZkRectI{0, 0, 3, 2}, kBitDepth8, kPixelRGB));
    clip->addImage(first);
    clip->addImage(second);
    EXPECT_THROW(clip->addImage(auto_ref<Image>()), Zelkor::Exceptions::NullPointer);
    EXPECT_THROW(clip->addImage(auto_ref<Image>(new Image(ZkRectI{0, 0, 2, 2}, kBitDepth16, kPixelRGB))),
                 Zelkor::Exceptions::WrongType);
    // The two refused images were not added.
    EXPECT_EQ(clip->getNumberOfFrames(), 2.0);
    // The frame number is cut to a whole one, so 1.7 is frame 1. Numbers outside 0 to 1 give a
    // null image or a blank descriptor rather than an exception.
    EXPECT_EQ(clip->getImage(1.7).get(), second.get());
    EXPECT_EQ(clip->getImage(-1.0).get(), nullptr);
    EXPECT_EQ(clip->getImage(2.0).get(), nullptr);
    EXPECT_EQ(clip->getImageDescriptor(1.0).dataWindow, (ZkRectI{0, 0, 3, 2}));
    EXPECT_EQ(clip->getImageDescriptor(5.0).componentDepth, kBitDepthNone);
    // One reference is held here and one by the clip.
    EXPECT_EQ(first->refCount(), 2);
}
