#pragma once

// B_ColourMatcher: corrects the colours of one view of a stereo pair (the corrected view) to match the other
// view. The other view is rebuilt on the corrected view's pixel grid along the disparity (the target view),
// and the colour matcher of gpu/matching matches the corrected view to it, globally ("Basic") or per block
// ("Local Matching"), trusting only the pixels the other view also shows: the occlusion mask of
// B_OcclusionDetector ("mask_occlusion.alpha"), optionally blended over neighbouring frames, and optionally the
// disparity edges mark the pixels whose correction is rebuilt from around them.
//
// Inputs: "Source" (both views' colour, the four stereo-disparity channels and the occlusion channel) and
// "Mask" (optional, read by the mask modes of the Mask input). Source is split N + 2 ways when the occlusions
// are stabilised over N frames, else 3: split 0 is the rendered view, 1 the left and 2 the right view of
// "Views to Use", and splits 3, 4, 5, 6 the corrected view at frames t - 1, t + 1, t - 2, t + 2.
//
// Only the corrected view is rendered; every other view passes through unchanged. The target is built and the
// matching runs on the GPU context when "Use GPU if available" is on and there is one, else on the CPU; a
// matching that fails in any way runs once more on the CPU ("Warning: switching to CPU."). Nothing survives a
// render.

#include "bridge/zkBinoqKRPBase.h"

#include "bridge/krpBufferManager.h"

#include "KRP/Image/Image.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Op.h"

#include <vector>

namespace Zelkor::Binoq {

// The class name the node registers under: "B_ColourMatcher4_0".
extern char const* const kClassName;

class B_ColourMatcher : public BinoqKRPBase {
public:
    using Image = KRP::Image::Image;
    using BufferManager = KRP::Utils::BufferManagement::BufferManager;

    static Qv::Image::Op::Description const description;

    explicit B_ColourMatcher(Qv::Image::Node* node);
    ~B_ColourMatcher() override;

    void knobs(Qv::Image::Knob_Closure& f) override;
    // Enables the knobs that the matching mode, the number of samples and the occlusion correction use, and
    // sets a negative "Limit" back to 0.
    int knob_changed(Qv::Image::Knob* k) override;
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 2; }
    int split_input(int n) const override;
    // Source: split 0 the node's own context, 1 and 2 the left and right view of "Views to Use" (a view number
    // below 1 reads view 1), 3 to 6 the corrected view at t - 1, t + 1, t - 2, t + 2. Mask: the node's own.
    Qv::Image::OutputContext const& inputContext(int n, int split, Qv::Image::OutputContext& ctx) const override;
    char const* node_help() const override;
    char const* input_label(int n, char* buffer) const override;
    char const* Class() const override;
    char const* displayName() const override { return "B_ColourMatcher"; }
    // Only for requests holding a colour channel: both views' colour, the corrected view's disparity and
    // occlusions (at the neighbouring frames too when stabilising) and the Mask input's mask channels.
    void getRequests(Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override;
    void renderStripe(Qv::Image::ImagePlane& plane) override;
    bool useStripes() const override { return false; }

    // The fetches of a render, on the CPU, over the split input's own box. Each is false with the node's error
    // set when the input or a required channel is missing, and false without an error when there is nothing
    // to fetch.
    // Colour and alpha of the left and the right view ("Input Source missing rgb").
    bool fetchLeftRight(Image& left, Image& right);
    // The corrected view's occlusion masks, at the neighbouring frames too when stabilising ("Input Source
    // missing occlusion. Please add an upstream B_OcclusionDetector node.").
    bool fetchOcclusions(std::vector<Image>& masks);
    // The corrected view's four disparity channels ("Input Source missing disparity. Please add an upstream
    // B_DisparityGenerator node.").
    bool fetchDisparities(Image& disparity);
    // The mask over exactly target's bounds, 0 where the mask input has no pixels, inverted or made from the
    // luminance as the mode says; ones with no mask mode ("Channel selected as Mask is missing. Please
    // connect the correct input.").
    bool fetchMask(Image& mask, Image const& target);
    // Every input of the colour matcher: the views, the target view rebuilt from the other view, the mask, the
    // occlusion mask (blended over the neighbouring frames when stabilising) and the disparity edges (zero
    // unless the correction is "Occlusions and Edges").
    bool get(BufferManager& manager, Image& left, Image& right, Image& target, Image& mask, Image& occlusion,
             Image& edges);

    // The radius of the matcher's guided filter for a view width in pixels and a "Scale": width x 2^-11 x
    // scale x 20, truncated, plus 2, within 2 to 40.
    static int GuidedFilterSize(int width, float scale);

    int matchWhat = 0;                // 0 "Left to Right" (the left view is corrected), 1 "Right to left"
    int matchingMode = 1;             // 0 "Basic", 1 "Local Matching"
    int blockSize = 5;
    int maskWith = 0;                 // the mask mode, an index of _maskOptions
    float adjustEdges = 0.0f;
    float edgeDetect = 0.0f;
    float colourTolerance = 0.1f;
    int supportSize = 20;
    int samples = 5;
    int maxBlockSize = 100;
    int correctionType = 1;           // 0 "Minimum", 1 "Closest", 2 "Average"
    int intervalType = 0;             // 0 "Uniform", 1 "Favour Small Block Sizes"
    int occlusionCorrection = 0;      // 0 "Occlusions", 1 "Occlusions and Edges", 2 "None"
    float featherSize = 1.5f;
    bool outputOcclusionsToAlpha = false;
    bool stabiliseOcclusions = true;
    int stabiliseOcclusionsNumberOfFrames = 5; // the temporal extent N, 2 to 5
    float noiseLevel = 0.25f;
    bool previewCorrection = false;
    float correctionLimit = 1.0f;
    float correctionScale = 0.5f;

protected:
    void _validate(bool forReal) override;

private:
    void render(Qv::Image::ImagePlane& plane);
    // The occlusions are blended over stabiliseOcclusionsNumberOfFrames frames.
    bool stabilising() const;
    // The colour matcher set from the knobs, run from source into result.
    void match(BufferManager& manager, Image const& source, Image const& target, Image const& mask,
               Image const& occlusion, Image const& edges, Image const& result) const;
};

// The create function registered with the host.
Qv::Image::Op* ColourMatcherPluginCreate(Qv::Image::Node* node);

} // namespace Zelkor::Binoq
