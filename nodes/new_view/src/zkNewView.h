#pragma once

// B_NewView: rebuilds one view of a stereo pair from the other view. The other view's picture is warped along
// the disparity into the geometry of the view being rebuilt; the areas the other view cannot see (the
// occlusion mask "mask_occlusion.alpha" of B_OcclusionDetector) are filled from the view's own picture, by
// expanding the foreground, or from the "CleanPlate" input; the picture is corrected at depth edges.
//
// Inputs: "Source" (both views' colour, the four stereo-disparity channels and the occlusion channel) and
// "CleanPlate" (optional; read only by the fill "Use CleanPlate"). Each input is split three ways: split 0 is
// the rendered view, split 1 the left view and split 2 the right view of "Views to Use", so the view being
// rebuilt is split viewRebuilt + 1.
//
// Render: the inputs are fetched on the CPU; the stereo picture builder runs on the GPU context when "Use GPU
// if available" is on and there is one, else on the CPU; a GPU run that fails in any way runs once more on the
// CPU ("Warning: switching to CPU."). Nothing survives a render.

#include "bridge/zkBinoqKRPBase.h"

#include "binoq/zkBinoqPluginBase.h"

#include "KRP/Image/Image.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Op.h"

#include <vector>

namespace Zelkor::Binoq {

// The class name the node registers under: "B_NewView4_0".
extern char const* const kClassName;

class B_NewView : public BinoqKRPBase {
public:
    static Qv::Image::Op::Description const description;

    explicit B_NewView(Qv::Image::Node* node);
    ~B_NewView() override;

    void knobs(Qv::Image::Knob_Closure& f) override;
    // "Adjust Edges" is enabled exactly while the edge "Correction" is not "None".
    int knob_changed(Qv::Image::Knob* k) override;
    int minimum_inputs() const override { return 2; }
    int maximum_inputs() const override { return 2; }
    int split_input(int) const override { return 3; }
    // Split 0 the node's own context, split 1 the left and split 2 the right view of "Views to Use" (a view
    // number below 1 reads view 1).
    Qv::Image::OutputContext const& inputContext(int n, int split, Qv::Image::OutputContext& ctx) const override;
    char const* node_help() const override;
    char const* input_label(int n, char* buffer) const override;
    char const* Class() const override;
    char const* displayName() const override { return "B_NewView"; }
    // Only for requests holding a colour channel: both views' colour, the rebuilt view's disparity and
    // occlusion, and with "Use CleanPlate" the clean plate's colour at the rebuilt view when it is usable.
    void getRequests(Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override;
    void renderStripe(Qv::Image::ImagePlane& plane) override;
    bool useStripes() const override { return false; }

    // The fetches of a render, on the CPU, over the split input's whole box. Each is false with the node's
    // error set when the input or a required channel is missing ("Input Source missing rgb", "... missing
    // disparity. Please add an upstream B_DisparityGenerator node.", "... missing occlusion. Please add an
    // upstream B_OcclusionDetector node.", "Input CleanPlate missing rgb"), and false without an error when
    // there is nothing to fetch.
    // Colour and alpha of Source splits 1 to n into the n images (stops at the first failure).
    bool fetchRGBAInput(std::vector<KRP::Image::Image>& images);
    // The four disparity channels (disparityL x and y, disparityR x and y) of the rebuilt view.
    bool fetchDispInput(KRP::Image::Image& image);
    bool fetchOcclusionInput(KRP::Image::Image& image);
    // Red, green and blue of the clean plate at the rebuilt view.
    bool fetchCleanPlateInput(KRP::Image::Image& image);

    int viewRebuilt = 0;            // 0 "Left from Right", 1 "Right from Left"
    bool passThroughOtherView = true;
    int occlusionCorrection = 0;    // KRP::PictureBuilder::OcclusionHandling
    bool outputOcclusionsToAlpha = false;
    int edgeCorrection = 0;         // KRP::PictureBuilder::CorrectionType
    bool builderFlag = true;
    float epsilonExponent = 3.0f;   // the guided filter's epsilon is 10^-epsilonExponent x 0.001
    bool outputEdgesToAlpha = false;
    float adjustEdges = 0.0f;

protected:
    void _validate(bool forReal) override;

private:
    void render(Qv::Image::ImagePlane& plane);
};

// The create function registered with the host.
Qv::Image::Op* NewViewPluginCreate(Qv::Image::Node* node);

} // namespace Zelkor::Binoq
