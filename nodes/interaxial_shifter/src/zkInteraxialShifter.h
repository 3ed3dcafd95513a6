#pragma once

// B_InteraxialShifter: changes the interaxial distance of a stereo pair. The output's left view is a new
// picture at the fraction "Left Position" of the way from the left source view to the right one, the output's
// right view one at "Right Position" (0 the left view, 1 the right view). A new view at position p is made in
// three steps: each source view is rebuilt at the other view's place along the disparity (no occlusion fill,
// no edge correction); each source view's colours are matched to its rebuilt counterpart and blended with the
// source view by p, so that both views carry the colours of the place they move towards; the frame
// interpolator builds the picture at p from the two colour-adjusted views along the two disparity fields.
//
// Input: "Source", both views with colour, the four stereo-disparity channels of B_DisparityGenerator (read
// from the left view) and the occlusion mask "mask_occlusion.alpha" of B_OcclusionDetector in both views. It
// is split three ways: split 0 the rendered view, split 1 the left and split 2 the right view of "Views to
// Use". Everything is read and made over the overlap of the two views' boxes (the region of definition).
//
// Render: the inputs are fetched on the CPU; the work runs on the GPU context when "Use GPU if available" is on
// and there is one, else on the CPU; a GPU run that fails in any way runs once more on the CPU ("Warning:
// switching to CPU."). Nothing survives a render but what validation set.

#include "bridge/zkBinoqKRPBase.h"

#include "bridge/krpBufferManager.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Op.h"

#include <vector>

namespace Zelkor::Binoq {

// The class name the node registers under: "B_InteraxialShifter4_0".
extern char const* const kClassName;

class B_InteraxialShifter : public BinoqKRPBase {
public:
    using Image = KRP::Image::Image;
    using BufferManager = KRP::Utils::BufferManagement::BufferManager;
    using Rect = Zelkor::Math::Rect<int>;

    static Qv::Image::Op::Description const description;

    explicit B_InteraxialShifter(Qv::Image::Node* node);
    ~B_InteraxialShifter() override;

    void knobs(Qv::Image::Knob_Closure& f) override;
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 1; }
    int split_input(int) const override { return 3; }
    // Split 0 the node's own context, 1 and 2 the left and right view of "Views to Use" (a view number below
    // 1 reads view 1).
    Qv::Image::OutputContext const& inputContext(int n, int split, Qv::Image::OutputContext& ctx) const override;
    char const* node_help() const override;
    char const* input_label(int n, char* buffer) const override;
    char const* Class() const override;
    char const* displayName() const override { return "B_InteraxialShifter"; }
    // Only for requests holding a colour channel: colour, occlusion and disparity of the left view, colour and
    // occlusion of the right view.
    void getRequests(Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override;
    void renderStripe(Qv::Image::ImagePlane& plane) override;
    bool useStripes() const override { return false; }

    // The fetches of a render, on the CPU, over the region of definition, moved so that the region's corner is
    // the origin. Each is false with the node's error set when a view or a required channel is missing ("Input
    // Source missing rgb", "... missing occlusion. Please add an upstream B_OcclusionDetector node.", "...
    // missing disparity. Please add an upstream B_DisparityGenerator node.") and false without an error when
    // there is nothing to fetch.
    // Colour and alpha of the left view into images[0] and of the right view into images[1].
    bool fetchColours(std::vector<Image>& images);
    bool fetchOcclusions(std::vector<Image>& images);
    // The four disparity channels of the left view.
    bool fetchDisparities(Image& image);
    // The two colour-adjusted views for position p: each view's colours matched to the other view rebuilt at
    // its place, blended with its own by p (the left view moves towards the right view's colours as p grows,
    // the right view towards the left view's as p falls).
    void interpolateColours(BufferManager& manager, Image const& disparity, Image const& left, Image const& right,
                            Image const& leftOcclusion, Image const& rightOcclusion, Image& leftOut,
                            Image& rightOut, float position) const;

    Rect const& regionOfDefinition() const { return _regionOfDefinition; }
    bool regionValid() const { return _regionValid; }

    float leftPosition = 0.25f;
    float rightPosition = 0.75f;
    bool simpleInterpolation = false; // the frame interpolator's simple path; no knob sets it
    bool outputEdgesToAlpha = false;
    float adjustEdges = 0.0f;
    float featherEdges = 2.0f;

protected:
    void _validate(bool forReal) override;

private:
    void render(Qv::Image::ImagePlane& plane);
    // Fetches channels of split 1 + index over the region of definition into image, moved to the origin:
    // false with the error missing when the view or a required channel is missing (or the image is not on the
    // CPU), false without an error when there is nothing to fetch.
    bool fetch(int split, Qv::Image::ChannelSet const& required, Qv::Image::ChannelSet const& fetched,
               std::string const& missing, Image& image);

    std::vector<Rect> _inputRectangles{Rect{}, Rect{}}; // the boxes of the left and the right view
    Rect _regionOfDefinition;                           // their overlap
    bool _regionValid = false;                          // the overlap has an area
};

// The create function registered with the host.
Qv::Image::Op* InteraxialShifterPluginCreate(Qv::Image::Node* node);

} // namespace Zelkor::Binoq
