#pragma once

#include "imaging/zkImage.h"

#include <string>
#include <vector>

namespace Zelkor::Image {

// A numbered sequence of images of one depth and layout.
class ClipI : public ZkRefCounter {
public:
    ClipI(std::string name, Component::BitDepthEnum depth, Component::PixelEnum type)
        : name(std::move(name)), componentDepth(depth), pixelType(type)
    {
    }

    // Images already in the clip are not tested again.
    virtual void setComponentDepth(Component::BitDepthEnum depth) { componentDepth = depth; }
    virtual void setPixelType(Component::PixelEnum type) { pixelType = type; }

    virtual double getNumberOfFrames() const = 0;
    virtual double getFirstFrameTime() const = 0;
    // The image at time, or null outside the clip.
    virtual auto_ref<Image> getImage(double time) = 0;
    // A copy of the descriptor of the image at time; all zero outside the clip.
    virtual Descriptor getImageDescriptor(double time) const = 0;

    std::string name;
    Component::BitDepthEnum componentDepth;
    Component::PixelEnum pixelType;
};

// A clip of images held in frame order from frame firstFrameTime.
class ClipOfImages : public ClipI {
public:
    using ClipI::ClipI;

    // Throws Exceptions::NullPointer for a null image and Exceptions::WrongType for an image of another
    // depth or layout; the clip is then unchanged.
    void addImage(auto_ref<Image> image);

    double getNumberOfFrames() const override { return double(images.size()); }
    double getFirstFrameTime() const override { return double(firstFrameTime); }
    auto_ref<Image> getImage(double time) override;
    Descriptor getImageDescriptor(double time) const override;

    std::vector<auto_ref<Image>> images;
    int firstFrameTime = 0;

private:
    // The index of time's image, or -1.
    long indexAt(double time) const;
};

} // namespace Zelkor::Image
