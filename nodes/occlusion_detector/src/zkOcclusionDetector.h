#pragma once

// B_OcclusionDetector: a mask of the pixels of each view that cannot be seen in the other view, written as
// the channel "mask_occlusion.alpha" for B_NewView, B_ColourMatcher and B_FocusMatcher to read.
//
// The "Source" input carries the four stereo-disparity channels (B_DisparityGenerator writes them): the
// left view's field (disparityR, pointing into the right view) and the right view's (disparityL). For the
// rendered view the occlusion estimator marks the occluded side of every disparity change larger than
// "Gradient Threshold", extended by "Dilate Occlusions" into the background, where the left-right
// consistency of the two fields fails by more than "Consistency Threshold" within 2 + "Dilate Occlusions"
// pixels, plus every pixel within "Dilate Occlusions" of one whose match leaves the image. A view that is
// neither view of "Views to Use" gets an all-zero mask. Every other channel passes through from the Source.
//
// Render: the disparity is fetched on the CPU; the estimator runs on the GPU context when "Use GPU if
// available" is on and there is one, else on the CPU; a GPU run that fails in any way runs once more on the
// CPU ("Warning: switching to CPU."). Nothing survives a render.

#include "bridge/zkBinoqKRPBase.h"

#include "binoq/zkBinoqPluginBase.h"

#include "KRP/Image/Image.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Op.h"

namespace Zelkor::Binoq {

// The class name the node registers under: "B_OcclusionDetector4_0".
extern char const* const kClassName;

class B_OcclusionDetector : public BinoqKRPBase {
public:
    static Qv::Image::Op::Description const description;

    explicit B_OcclusionDetector(Qv::Image::Node* node);
    ~B_OcclusionDetector() override;

    void knobs(Qv::Image::Knob_Closure& f) override;
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 1; }
    // Every input and split reads the node's own context (same frame and view).
    Qv::Image::OutputContext const& inputContext(int n, int offset, Qv::Image::OutputContext& ctx) const override;
    char const* node_help() const override;
    char const* input_label(int n, char* buffer) const override;
    char const* Class() const override;
    char const* displayName() const override { return "B_OcclusionDetector"; }
    // Only when channels hold "mask_occlusion.alpha" and the Source is an image node: the four disparity
    // channels of the Source over box.
    void getRequests(Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override;
    void renderStripe(Qv::Image::ImagePlane& plane) override;
    bool useStripes() const override { return false; }

    // The four disparity channels of the Source over its own box, on the CPU, in host channel order
    // (disparityL x and y, disparityR x and y). False with the node's error "Input Source missing disparity.
    // Please add an upstream B_DisparityGenerator node." when a channel is missing, and false without an
    // error when there is nothing to fetch.
    bool fetchDispInput(KRP::Image::Image& disparity);

    float gradientThreshold = 1.0f;
    float consistencyThreshold = 1.0f;
    int dilateOcclusion = 5;

protected:
    void _validate(bool forReal) override;

private:
    void render(Qv::Image::ImagePlane& plane);
};

// The create function registered with the host.
Qv::Image::Op* OcclusionDetectorPluginCreate(Qv::Image::Node* node);

// The four stereo-disparity channels.
Qv::Image::ChannelSet StereoDisparityChannels();

} // namespace Zelkor::Binoq
