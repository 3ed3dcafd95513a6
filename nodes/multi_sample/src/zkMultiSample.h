#pragma once

// B_MultiSample: expands sampled channels to cover the image. The chosen channels of the "Source" input keep
// their values at the pixels marked as samples and are filled everywhere else from the samples around them
// by pull-push hole filling. The samples are marked by a channel of the "Sample" input or of the Source (the
// sample mode), and the optional "Mask" input key-mixes the filled result with the unfilled Source (the mask
// mode). Typical uses: in-filling a glitch in disparity or motion vectors, marker removal, expanding
// foreground disparity into edge regions; any channels may be chosen.
//
// Unlike the other stereo GPU nodes it needs no stereo pair: no "Views to Use" knob, no stereo-view checks,
// and every input is read in the node's own context (same frame and view). Nothing survives a render.
//
// Render: the Source channels (I), the weights (W, one channel over I's region: the sample mode's channel,
// luminance for the luminance modes, inverted for the inverted modes, 0 where the sample input has no data,
// all 1 for "None") and, with a mask mode, the mask (M) are fetched on the CPU; the GPU context is used when
// "Use GPU if available" is on and there is one. On the render's scratch-image manager the pass
//     R = PullPush(I, W), then with a mask mode R = M x R + (1 - M) x I
// runs; a GPU pass that fails in any way is run again on the CPU from the fetched images ("Warning:
// switching to CPU."). The selected channels of R are written into the output plane; the others pass
// through from the Source.

#include "bridge/zkBinoqKRPBase.h"

#include "binoq/zkBinoqPluginBase.h"

#include "KRP/Image/Image.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Op.h"

#include <optional>

namespace KRP::Utils::BufferManagement {
class BufferManager;
}

namespace KRP::PictureBuilder {
class PullPushFromRows;
}

namespace Zelkor::Binoq {

// The sample-mode texts, a mode being its index, ended by a null entry: "None", "Source Alpha",
// "Source Inverted Alpha", "Sample Luminance", "Sample Inverted Luminance", "Sample Alpha",
// "Sample Inverted Alpha". They follow the mask-mode rules of the stereo-node base: modes 1 and 2 read the
// Source, 3 to 6 the Sample input; 1, 2, 5, 6 alpha and 3, 4 the luminance of red, green and blue; 2, 4 and
// 6 are inverted.
extern char const* const _sampleOptions[];

// The class name the node registers under: "B_MultiSample4_0".
extern char const* const kClassName;

class B_MultiSample : public BinoqKRPBase {
public:
    static Qv::Image::Op::Description const description;

    // Inputs: Source, Sample, Mask (the only optional one).
    static constexpr int kSourceInput = 0;
    static constexpr int kSampleInput = 1;
    static constexpr int kMaskInput = 2;

    explicit B_MultiSample(Qv::Image::Node* node);
    ~B_MultiSample() override;

    void knobs(Qv::Image::Knob_Closure& f) override;
    bool optional_input(int n) const override { return n == kMaskInput; }
    int minimum_inputs() const override { return 3; }
    int maximum_inputs() const override { return 3; }
    char const* node_help() const override;
    char const* input_label(int n, char* buffer) const override;
    char const* Class() const override;
    char const* displayName() const override { return "B_MultiSample"; }
    // The host's pre-validation alone: the node needs no stereo pair.
    int doPreValidate(Qv::Image::ViewerContext* viewer = nullptr,
                      Qv::Image::PreValidateContext* context = nullptr) override;
    // Only when channels and the selected channels meet: the Source's selected channels, and the sample
    // and mask modes' channels of their inputs, over box.
    void getRequests(Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override;
    void renderStripe(Qv::Image::ImagePlane& plane) override;
    bool useStripes() const override { return false; }
    // Every road of a render that ends normally writes every sample of the plane (the fill, the plane
    // cleared where no selected channel lands, or a one-pixel Source copied as it is), so the host need not
    // clear it first.
    bool writesEveryPixel() const override { return true; }
    // The two components of a motion or disparity field form one plane, so they are filled and written
    // together; other channels form the planar base's planes.
    Qv::Image::ChannelSet getPlaneFromChannel(Qv::Image::Channel z) const override;

    // The fetches of a render, on the CPU context over each input's own box; each answers whether the render
    // may go on. On missing data they set the node's error ("Input Source missing selected channels",
    // "Channel selected as Sample is missing. Please connect the correct input.", the same for "Mask"). A
    // NaN or infinite mask value becomes 0, so the Source is kept there.
    bool fetchInput(KRP::Image::Image& input);
    bool fetchSample(KRP::Image::Image& weights, KRP::Image::Image const& input);
    bool fetchMask(KRP::Image::Image& mask, KRP::Image::Image const& input);

protected:
    void _validate(bool forReal) override;

private:
    // The one-channel matte of a sample or mask mode over input's region (see the header comment).
    bool fetchMatte(int mode, int matteInput, char const* name, KRP::Image::Image& matte,
                    KRP::Image::Image const& input);
    void render(Qv::Image::ImagePlane& plane);
    // Whether a render on the CPU fetches the Source row by row and pulls each row into the fill's first coarse
    // level as it comes (renderFromSourceRows): the Source computes its rows (it does not hand over a plane it
    // holds), it covers more than one pixel and holds the selected channels, and the sample weights are either
    // the Source's own alpha among them or do not depend on the Source's samples.
    bool fillsAsSourceRowsCome() const;
    // The render of fillsAsSourceRowsCome: the rows of the Source are computed in parallel bands, copied into
    // an image of the Source and pulled while still in the caches, so that the fill reads the Source from
    // memory once instead of twice. The same pixels as the render from a fetched Source. False, before any
    // work, when the host's plane memory does not lie on the CPU device (the render from a fetched Source
    // then moves it there).
    bool renderFromSourceRows(Qv::Image::ImagePlane& plane);
    // Whether the fill goes straight into the output plane: the plane holds exactly the selected channels over
    // the Source's box. Then there is no image of the result beside it and no copy into the plane afterwards,
    // and the fill's last pass writes every sample of the plane once (the Source's value where it is kept).
    bool takesTheFill(Qv::Image::ImagePlane const& plane, KRP::Image::Image const& input) const;
    // The image the fill writes: the plane when intoPlane (takesTheFill), else an image of the Source's box.
    KRP::Image::Image resultFor(Qv::Image::ImagePlane& plane, KRP::Image::Image const& input, bool intoPlane) const;
    // Writes a result that is not the plane into the plane, zero where it has no selected channel's sample.
    void deliver(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result);
    // The fill and the key-mix on the manager's current device; the result ends in result. With fromRows, the
    // fill whose first pull the Source's rows made as they came.
    void fillPass(KRP::Utils::BufferManagement::BufferManager& manager, KRP::Image::Image const& input,
                  KRP::Image::Image const& weights, KRP::Image::Image const* mask, KRP::Image::Image& result,
                  KRP::PictureBuilder::PullPushFromRows* fromRows = nullptr) const;
    // The fill of the plane on the manager's current device from the fetched images: into the plane when it
    // takes the fill, else into an image delivered afterwards. A pass that fails in any way runs again on the
    // CPU from the fetched images. fromRows, when it holds one, is the fill whose first pull the Source's rows
    // made; it is dropped before such a rerun.
    void fillPlane(Qv::Image::ImagePlane& plane, KRP::Utils::BufferManagement::BufferManager& manager,
                   KRP::Image::Image const& input, KRP::Image::Image const& weights, KRP::Image::Image const* mask,
                   std::optional<KRP::PictureBuilder::PullPushFromRows>& fromRows);
    // Copies the selected channels of a Source too small to fetch (one pixel) into the plane unchanged.
    void passSourceThrough(Qv::Image::ImagePlane& plane);

    BinoqPluginKnobVals _knobVals;
    Qv::Image::ChannelSet _channels = Qv::Image::ChannelSet::rgb();
    int _sample = 0;
    int _mask = 0;
};

// The create function registered with the host.
Qv::Image::Op* MultiSamplePluginCreate(Qv::Image::Node* node);

} // namespace Zelkor::Binoq
