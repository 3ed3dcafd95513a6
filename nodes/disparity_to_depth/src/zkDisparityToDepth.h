#pragma once

#include <depth/zkDepthConversionNode.h>

#include <Qv/Image/Op.h>

namespace Zelkor::Binoq {

// B_DisparityToDepth: in the two views of "Views to Use", the depth channel becomes the inverse depth of
// every pixel, triangulated with its disparity match through the left and right cameras of the Camera
// input (no depth: 3.4028235e38). The left view reads its disparity from channels 12 and 13, the right
// view from channels 10 and 11.
class B_DisparityToDepth : public DepthConversionNode {
public:
    static constexpr const char* kDisparityMissing = "Input missing disparity";

    explicit B_DisparityToDepth(Qv::Image::Node* node);

    const char* Class() const override;
    const char* getEffectName() const override { return "B_DisparityToDepth"; }
    std::string getEffectDescription() const override;
    unsigned long getInputPlanes(unsigned long planes, int input, double frame, int view) override;
    void process(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels) override;

    static const Qv::Image::Op::Description description;
};

} // namespace Zelkor::Binoq
