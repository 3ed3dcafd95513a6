/*
 * Computes disparity for a stereo pair from the inverse depth of each view and the two camera
 * projections. process() drives the work: it finds the area both depth images cover, fetches the
 * cameras, then converts and stores the left view before the right. Both conversions share one
 * result image and the interruptor that process() sets first. Missing depth or an empty overlap
 * ends the computation with a thrown string, an interruption with a plain return.
 */
#include "zkDepthToDisparity.h"

#include <depth/zkDepthToDisparity.h>

#include <Qv/Image/Channel.h>
#include <Qv/Image/Iop.h>

#include <string>

namespace Zelkor::Binoq {

using namespace Qv::Image;
using Component::kPlaneDepth;
using Component::kPlaneDisparityLeft;
using Component::kPlaneDisparityRight;

namespace {

const std::string kDepthToDisparityClassName = std::string("B_DepthToDisparity") + "4" + "_" + "0";

Op* c(Node* node) { return new B_DepthToDisparity(node); }

} // namespace

// Must stay below kDepthToDisparityClassName: statics in one source file are built in order of
// definition, and this one reads that string while being built.
const Op::Description B_DepthToDisparity::description(kDepthToDisparityClassName.c_str(), c);

B_DepthToDisparity::B_DepthToDisparity(Node* node)
    : DepthConversionNode(node, "Depth", Component::PlaneEnum(kPlaneDisparityLeft + kPlaneDisparityRight))
{
}

const char* B_DepthToDisparity::Class() const { return kDepthToDisparityClassName.c_str(); }

std::string B_DepthToDisparity::getEffectDescription() const
{
    return "B_DepthToDisparity generates a disparity field from a stereo pair of CG depth maps, given the stereo "
           "camera set-up with which the depth was rendered.";
}

unsigned long B_DepthToDisparity::getInputPlanes(unsigned long planes, int, double, int)
{
    const bool disparityAsked = (planes & (kPlaneDisparityLeft | kPlaneDisparityRight)) != 0;
    return getPlanesProduced() != 0 && disparityAsked ? static_cast<unsigned long>(kPlaneDepth) : 0UL;
}

Box B_DepthToDisparity::getInputBBoxIntersection(int input, int a, int b) const
{
    Box box(0, 0, 1, 1);
    const auto boundsOf = [this, input](int split) -> Iop* {
        Op* op = this->input(input, split);
        Iop* image = op ? op->iop() : nullptr;
        // The box is read from info(), so an image that is not yet validated has to be validated
        // first.
        if (image && !image->validated())
            image->validate(true);
        return image;
    };
    if (Iop* first = boundsOf(a))
        box = first->info().box();
    // Boxes (0, 0, 100, 50) and (60, 0, 160, 50) give (60, 0, 100, 50).
    if (Iop* second = boundsOf(b))
        box.intersect(second->info().box());
    return box;
}

// thisCamera belongs to the view whose depth is read, otherCamera to the view the offsets point
// into; swapping them reverses the conversion.
bool B_DepthToDisparity::convert(Split view, const Matrix34d& thisCamera, const Matrix34d& otherCamera,
                                 const ZkRectI& box, ZkTextureVec2& result, float progress)
{
    ZkTextureF depth;
    Iop* source = imageInput(view);
    if (!source || !fetchImage(depth, kPlaneDepth, 0, source, &box))
        return false;
    setProgressMessage(std::string("Calculating ") + (view == kLeftView ? "left" : "right") + " disparity...");
    setProgress(progress);
    Geomkit::DepthToDisparity converter(thisCamera, otherCamera);
    converter.interruptor = _interruptor;
    converter.process(depth, result);
    return true;
}

void B_DepthToDisparity::process(int x, int y, int r, int t, const ChannelSet&)
{
    setProgressMessage("Fetching camera information...");
    setProgress(0.0f);
    _interruptor = getInterruptor();
    const Box overlap = getInputBBoxIntersection(0, kLeftView, kRightView);
    if (overlap.empty())
        throw std::string(kNoOverlap);
    // The rectangle names its last column and row, hence the - 1: an overlap of (0, 0, 160, 90)
    // becomes {0, 0, 159, 89}.
    const ZkRectI box{overlap.x(), overlap.y(), overlap.r() - 1, overlap.t() - 1};
    Matrix34d leftCamera, rightCamera;
    fetchProjections(leftCamera, rightCamera);
    if (isInterrupted())
        return;

    ZkTextureVec2 result;
    // The result spans the requested area, while depth is fetched over the overlap.
    result.NewImage(x, y, r, t);
    if (!convert(kLeftView, leftCamera, rightCamera, box, result, 0.1f))
        throw std::string(kLeftDepthMissing);
    if (isInterrupted())
        return;
    // Offsets of left pixels belong in the R channels. They must be stored before the next
    // conversion reuses result.
    storeVec2Channels(result, Chan_DisparityR_X, Chan_DisparityR_Y);

    if (!convert(kRightView, rightCamera, leftCamera, box, result, 0.55f))
        throw std::string(kRightDepthMissing);
    // An interruption here leaves the R channels stored and the L channels not.
    if (isInterrupted())
        return;
    storeVec2Channels(result, Chan_DisparityL_X, Chan_DisparityL_Y);
    setProgress(1.0f);
}

} // namespace Zelkor::Binoq
