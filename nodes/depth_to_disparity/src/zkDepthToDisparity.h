#pragma once

#include <depth/zkDepthConversionNode.h>

#include <Qv/Image/Box.h>
#include <Qv/Image/Op.h>

namespace Zelkor::Binoq {

// B_DepthToDisparity: in both views of "Views to Use", the four disparity channels are computed from the
// inverse depth (channel 5) of the left and the right view and the cameras of the Camera input: channels
// 12 and 13 hold each left pixel's offset to its match in the right view, 10 and 11 each right pixel's
// offset into the left view. Pixels without depth get (0, 0).
class B_DepthToDisparity : public DepthConversionNode {
public:
    static constexpr const char* kLeftDepthMissing = "Input missing depth for left view";
    static constexpr const char* kRightDepthMissing = "Input missing depth for right view";
    static constexpr const char* kNoOverlap = "The left and right depth images do not overlap";

    explicit B_DepthToDisparity(Qv::Image::Node* node);

    const char* Class() const override;
    const char* getEffectName() const override { return "B_DepthToDisparity"; }
    std::string getEffectDescription() const override;
    unsigned long getInputPlanes(unsigned long planes, int input, double frame, int view) override;
    void process(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels) override;

    // The bounding box of input's image in split a, cut to that in split b (when it holds an image);
    // (0, 0, 1, 1) when split a holds no image.
    Qv::Image::Box getInputBBoxIntersection(int input, int a, int b) const;

    static const Qv::Image::Op::Description description;

private:
    // Converts the depth of one view over box into result, showing the progress fraction; false when
    // the view has no depth.
    bool convert(Split view, const Matrix34d& thisCamera, const Matrix34d& otherCamera, const ZkRectI& box,
                 ZkTextureVec2& result, float progress);

    // The node's interrupt record for this computation.
    ZkInterruptor* _interruptor = nullptr;
};

} // namespace Zelkor::Binoq
