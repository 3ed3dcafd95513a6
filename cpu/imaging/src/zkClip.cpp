/*
 * Keeps images of one pixel format in order and finds them by time, one image per unit of time
 * from firstFrameTime on. Both getters rely on indexAt, and a time outside the clip gives a
 * default-constructed result, not an exception.
 */
#include "imaging/zkClip.h"

#include <cmath>

namespace Zelkor::Image {

void ClipOfImages::addImage(auto_ref<Image> image)
{
    constexpr const char* kWhat = "Adding image to Zelkor::Image::ClipOfImages";
    if (!image)
        throw Exceptions::NullPointer("ClipOfImages::addImage()", "Image/src/zkClip", __LINE__, kWhat);
    if (image->componentDepth != componentDepth || image->pixelType != pixelType)
        throw Exceptions::WrongType("ClipOfImages::addImage()", "Image/src/zkClip", __LINE__, kWhat,
                                    "incompatable pixel types");
    images.push_back(std::move(image));
}

long ClipOfImages::indexAt(double time) const
{
    // The range test runs in double before the cast, so NaN or a huge time gives -1. With
    // firstFrameTime 10, time 12.7 gives index 2.
    const double index = std::trunc(time - double(firstFrameTime));
    return index >= 0.0 && index < double(images.size()) ? long(index) : -1;
}

auto_ref<Image> ClipOfImages::getImage(double time)
{
    const long index = indexAt(time);
    return index < 0 ? auto_ref<Image>() : images[std::size_t(index)];
}

Descriptor ClipOfImages::getImageDescriptor(double time) const
{
    const long index = indexAt(time);
    return index < 0 ? Descriptor() : Descriptor(*images[std::size_t(index)]);
}

} // namespace Zelkor::Image
