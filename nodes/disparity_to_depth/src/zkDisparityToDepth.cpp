/*
 * Turns the disparity of the view being rendered into a depth channel. When depth is requested,
 * getInputPlanes() asks for the disparity planes; process() then fetches both camera projections
 * and the one plane that belongs to the current view, and hands them to the converter. The result
 * is stored in Chan_Z only if the render has not been interrupted.
 */
#include "zkDisparityToDepth.h"

#include <depth/zkDisparityToDepthConverter.h>

#include <Qv/Image/Channel.h>

#include <string>

namespace Zelkor::Binoq {

using namespace Qv::Image;
using Component::kPlaneDepth;
using Component::kPlaneDisparityLeft;
using Component::kPlaneDisparityRight;

namespace {

// Must stay defined above `description`: statics of one file are initialised in order, and
// `description` is built from this string's characters.
const std::string kDisparityToDepthClassName = std::string("B_DisparityToDepth") + "4" + "_" + "0";

Op* Build(Node* node) { return new B_DisparityToDepth(node); }

} // namespace

const Op::Description B_DisparityToDepth::description(kDisparityToDepthClassName.c_str(), Build);

B_DisparityToDepth::B_DisparityToDepth(Node* node) : DepthConversionNode(node, "Disparity", kPlaneDepth) {}

const char* B_DisparityToDepth::Class() const { return kDisparityToDepthClassName.c_str(); }

std::string B_DisparityToDepth::getEffectDescription() const
{
    return "B_DisparityToDepth generates left and right depth maps from a disparity field, given the stereo camera "
           "set-up.";
}

unsigned long B_DisparityToDepth::getInputPlanes(unsigned long planes, int, double, int)
{
    // Both planes are requested whatever the view, although process() reads just one of them.
    return getPlanesProduced() != 0 && (planes & kPlaneDepth) != 0 ? kPlaneDisparityLeft + kPlaneDisparityRight : 0;
}

void B_DisparityToDepth::process(int, int, int, int, const ChannelSet&)
{
    ZkInterruptor* interruptor = getInterruptor();
    if (isInterrupted())
        return;
    setProgressMessage("Fetching camera projections");
    Matrix34d leftCamera, rightCamera;
    fetchProjections(leftCamera, rightCamera);

    setProgressMessage("Fetching disparity");
    const bool left = isLeftView(outputContext().view());
    const Split split = left ? kLeftView : kRightView;
    // Left-view pixels carry their offsets into the right view in channels 12 and 13, and the other way.
    const unsigned long plane = left ? kPlaneDisparityRight : kPlaneDisparityLeft;
    Iop* source = imageInput(split);
    const ZkRectI box = imageBox(split);
    ZkTextureVec2 disparity;
    // Without a source or its disparity there is nothing to triangulate, so the render ends with a
    // thrown std::string, which a handler for std::exception would not catch.
    if (!source || !fetchImage(disparity, plane, 0, source, &box))
        throw std::string(kDisparityMissing);

    setProgressMessage(std::string("Generating ") + (left ? "left" : "right") + " depth map");
    std::unique_ptr<Texture> depth = newChannelTex();
    // The camera of the rendered view goes first and the one its disparity points into second, so
    // the pair swaps for the right view.
    Geomkit::DisparityToDepthConverter converter(left ? leftCamera : rightCamera, left ? rightCamera : leftCamera);
    converter.interruptor = interruptor;
    converter.process(disparity, *depth);
    // An interrupted conversion may have filled only part of the texture, so it is dropped.
    if (!isInterrupted())
        setDstChannel(Chan_Z, std::move(depth));
}

} // namespace Zelkor::Binoq
