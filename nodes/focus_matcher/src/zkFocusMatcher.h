#pragma once

// B_FocusMatcher: corrects the focus of one view of a stereo pair (the corrected view, chosen by "Match") so
// that it matches the other view. The other view is rebuilt at the corrected view's position along the
// disparity (the stereo picture builder), and the focus matcher changes the corrected view's edge detail to
// look like the rebuilt view's ("Match Edges") or rebuilds it from there ("Reconstruct Edges"), compensating
// the occlusions (and, with "Occlusions and Edges", the disparity edges) from around them.
//
// Inputs: "Source" (both views' colour, the four stereo-disparity channels and the occlusion channel
// "mask_occlusion.alpha" of B_OcclusionDetector at the corrected view) and "Mask" (optional; read by the
// mask modes "Mask Luminance" to "Mask Inverted Alpha"). Source splits: 0 the rendered view, 1 the left and
// 2 the right view of "Views to Use", and with "Stabilise occlusions" 3 to 6 the corrected view at frames
// t - 1, t + 1, t - 2 and t + 2 (up to "Temporal blend extent" frames in all), whose occlusion masks are
// combined by their maximum. The output is red, green, blue and alpha of the corrected view; the other view
// passes through.
//
// Render: the inputs are fetched on the CPU; the work runs on the GPU context when "Use GPU if available" is
// on and there is one, else on the CPU; a GPU step that fails in any way runs once more on the CPU ("Warning:
// switching to CPU."). A fetch that fails ends the render with the node's error set. Nothing survives a
// render.

#include "bridge/zkBinoqKRPBase.h"

#include "bridge/krpBufferManager.h"

#include "KRP/Image/Image.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Op.h"

#include <string>

namespace Zelkor::Binoq {

// The class name the node registers under: "B_FocusMatcher4_0".
extern char const* const kClassName;

class B_FocusMatcher : public BinoqKRPBase {
public:
    static Qv::Image::Op::Description const description;

    explicit B_FocusMatcher(Qv::Image::Node* node);
    ~B_FocusMatcher() override;

    void knobs(Qv::Image::Knob_Closure& f) override;
    // "Adjust Edges" is enabled exactly while "Correction" is "Occlusions and Edges"; the temporal knobs,
    // "Colour Tolerance" and "Support Size" while it is not "None".
    int knob_changed(Qv::Image::Knob* k) override;
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 2; }
    // Source: 3 splits, or "Temporal blend extent" + 2 while occlusions are stabilised; Mask: 1.
    int split_input(int n) const override;
    // Source split 0 the node's own context, 1 and 2 the left and right view of "Views to Use" (a view number
    // below 1 reads view 1), 3 to 6 the corrected view at frames t - 1, t + 1, t - 2, t + 2. Mask: the node's
    // own context.
    Qv::Image::OutputContext const& inputContext(int n, int split, Qv::Image::OutputContext& ctx) const override;
    char const* node_help() const override;
    char const* input_label(int n, char* buffer) const override;
    char const* Class() const override;
    char const* displayName() const override { return "B_FocusMatcher"; }
    // Only for requests holding a colour channel: both views' colour, the corrected view's occlusion (at every
    // blended frame) and disparity, and the mask's channels for the mask modes of the Mask input.
    void getRequests(Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override;
    void renderStripe(Qv::Image::ImagePlane& plane) override;
    bool useStripes() const override { return false; }

    // The fetches of a render, on the CPU, over each split input's whole box. Each is false with the node's
    // error set when the input or a required channel is missing or gives no pixels: "Input Source missing
    // rgb", "Input Source missing occlusion. Please add an upstream B_OcclusionDetector node.", "Input Source
    // missing disparity. Please add an upstream B_DisparityGenerator node.", "Channel selected as Mask is
    // missing. Please connect the correct input.".
    bool fetchLeftRight(KRP::Image::Image& left, KRP::Image::Image& right);
    // The corrected view's occlusion mask, combined by the maximum with those of the blended frames over
    // the bounds both hold; a new image, never the host's plane.
    bool fetchOcclusions(KRP::Image::Image& out);
    bool fetchDisparities(KRP::Image::Image& out);
    // The mask of "Mask" on the reference's bounds: all ones for "None"; the mode's channel (the luminance
    // for the luminance modes), 0 outside the fetched box, inverted for the inverted modes. A Mask input
    // that gives no pixels reads 0 everywhere.
    bool fetchMask(KRP::Image::Image& out, KRP::Image::Image const& reference);
    // The disparity edges of the corrected view into a new one-channel image: with "Occlusions and Edges"
    // the pixels where the corrected view's disparity field changes by more than one pixel, else 0.
    void getDisparityEdges(KRP::Utils::BufferManagement::BufferManager& manager,
                           KRP::Image::Image const& disparity, KRP::Image::Image& edges) const;

    int matchWhat = 0;              // 0 "Left to Right" (corrects the left view), 1 "Right to Left"
    int matchingMode = 0;           // KRP::FocusMatcher::FocusMatchModeEnum
    int maskWith = 0;               // BinoqKRPBase::_maskOptions
    float strength = 1.0f;
    float noiseLevel = 0.25f;
    float scale = 3.0f;
    bool outputOcclusionsToAlpha = false;
    int occlusionCorrection = 0;    // 0 "Occlusions", 1 "Occlusions and Edges", 2 "None"
    bool stabiliseOcclusions = false;
    int stabiliseOcclusionsNumberOfFrames = 5;
    float adjustEdges = 0.0f;
    float colourTolerance = 0.1f;
    int supportSize = 20;

protected:
    void _validate(bool forReal) override;

private:
    void render(Qv::Image::ImagePlane& plane);
    // Source split of the corrected view: 1 (left) or 2 (right).
    int correctedSplit() const { return matchWhat == 0 ? 1 : 2; }
    bool compensates() const { return occlusionCorrection == 0 || occlusionCorrection == 1; }
    // The occlusion masks of the neighbouring frames are blended in.
    bool stabilises() const { return compensates() && stabiliseOcclusions; }
    // Fetches channels of split input (n, split) into image: false with the error `missing` when the input is
    // missing, not an image node, lacks a required channel, gives no pixels or not on the CPU.
    bool fetchInput(int n, int split, Qv::Image::ChannelSet const& required, Qv::Image::ChannelSet const& fetched,
                    std::string const& missing, KRP::Image::Image& image);
};

// The create function registered with the host.
Qv::Image::Op* FocusMatcherPluginCreate(Qv::Image::Node* node);

} // namespace Zelkor::Binoq
