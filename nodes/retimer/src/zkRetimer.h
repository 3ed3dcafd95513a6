#pragma once

// B_Retimer: speeds up or slows down a stereo sequence. Every output frame is built between two consecutive
// source frames f and f + 1 by the frame interpolator, moving both along the motion vectors of the sequence
// (forward motion of frame f, backward motion of frame f + 1, as written by B_VectorGenerator), in each view.
//
// Timing: "Speed" (the speed curve, keyed on the source timeline: a source frame lasts 1 / speed output frames)
// or "Source Frame" (the source frame to show at each output frame); see zkRetimerTiming.h for the source time
// of an output frame and the output frame range.
//
// Inputs: "Source" (the channels to retime and, unless "Motion" is connected, the motion vectors) and "Motion"
// (optional, the motion vectors). Both are split five ways: 0 the node's context, 1 and 2 the source frames f
// and f + 1 in the rendered view, 3 and 4 the same frames in the other view of "Views to Use" (a view number of
// 0 or -1 stands for view 1). The other view's motion retimes a request holding the rendered view's own
// disparity pair (disparity is defined on the other view's grid).
//
// Every requested channel is interpolated (nothing passes through), over the region where both source frames
// and the motion vectors are defined. A failed interpolation on the GPU runs once more on the CPU ("Warning:
// switching to CPU."). Nothing survives a render.

#include "zkRetimerTiming.h"

#include "bridge/zkBinoqKRPBase.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Op.h"

#include <vector>

namespace Zelkor::Binoq {

// The class name the node registers under: "B_Retimer4_0".
extern char const* const kClassName;

class B_Retimer : public BinoqKRPBase {
public:
    static Qv::Image::Op::Description const description;

    // "Speed", "Source Frame", ended by a null entry.
    static char const* const kTimingOptions[];

    explicit B_Retimer(Qv::Image::Node* node);
    ~B_Retimer() override;

    void knobs(Qv::Image::Knob_Closure& f) override;
    // "Speed" is enabled with the "Speed" timing, "Frame" with "Source Frame"; a speed below 0.001 is raised to
    // 0.001.
    int knob_changed(Qv::Image::Knob* k) override;
    int minimum_inputs() const override { return 2; }
    int maximum_inputs() const override { return 2; }
    // The base's hash, then the output frame clamped to the output frame range.
    void append(Qv::Image::Hash& hash) override;
    int split_input(int) const override { return 5; }
    Qv::Image::OutputContext const& inputContext(int n, int split, Qv::Image::OutputContext& ctx) const override;
    char const* node_help() const override;
    char const* input_label(int n, char* buffer) const override;
    char const* Class() const override;
    char const* displayName() const override { return "B_Retimer"; }
    void getRequests(Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override;
    void renderStripe(Qv::Image::ImagePlane& plane) override;
    bool useStripes() const override { return false; }
    // The motion and disparity channels travel in pairs.
    Qv::Image::ChannelSet getPlaneFromChannel(Qv::Image::Channel z) const override;

    // Timing, from the knobs, the Source's frame range and the output frame range (see RetimerTiming).
    RetimerTiming timingModel() const;
    // The first and last frame of the Source (1 without a usable Source).
    double getFirstFrame() const;
    double getLastFrame() const;
    double integrateSamplingRate(double a, double b, double step) const;
    // Replaces the Source's frame range by the output frame range; true.
    bool updateOutputFrameRange(int& first, int& last) const;
    float getOutputFrame(int frame) const;

    // Motion vectors come from a usable "Motion" input.
    bool hasSeparateMotionVecInput() const;

    // The fetches of a render, on the CPU, over the region of definition, moved to the origin. Each answers false
    // when the render must end, with the node's error set unless the host refused the fetch.
    // channels of Source splits 1 and 2 into the images.
    bool fetchColours(std::vector<KRP::Image::Image>& images, Qv::Image::ChannelSet const& channels);
    // The forward motion of split 1 (3 for the other view) and the backward motion of split 2 (4).
    bool fetchVectors(std::vector<KRP::Image::Image>& images, bool otherView);

    // Knob storage.
    int timing = 0;
    float speed = 0.5f;
    float frame = 1.0f;
    bool useSimpleInterpolation = false; // no knob
    bool outputEdgesToAlpha = false;
    float adjustEdges = 0.0f;
    float featherEdges = 2.0f;

    // The source time of the output frame last validated.
    float sourceFrame = 0.0f;
    // The sub-step of the timing integrals.
    double integrationStep = 0.2;

    // The boxes of Source splits 1 and 2; where both (and the motion vectors) are defined.
    std::vector<Zelkor::Math::Rect<int>> regionsOfInterest;
    Zelkor::Math::Rect<int> regionOfDefinition;
    bool regionOfDefinitionValid = false;

protected:
    void _validate(bool forReal) override;

private:
    void computeRegionsOfInterest();
    void computeRegionOfDefinition();
    void render(Qv::Image::ImagePlane& plane);
    // The host view number of the other view of "Views to Use" than the rendered one.
    int otherView() const;
    // Whether the rendered view's own disparity pair is among channels (its motion is then the other view's).
    bool usesOtherViewMotion(Qv::Image::ChannelSet const& channels) const;
};

// The create function registered with the host.
Qv::Image::Op* RetimerPluginCreate(Qv::Image::Node* node);

} // namespace Zelkor::Binoq
