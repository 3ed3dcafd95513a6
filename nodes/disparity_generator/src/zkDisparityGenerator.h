#pragma once

// B_DisparityGenerator: dense disparity between the left and the right view of a stereo image, written into
// the four stereo-disparity channels: disparityL (x, y) on the right view's pixels, the offset to the match in
// the left view, and disparityR (x, y) on the left view's pixels, the offset to the match in the right view.
//
// Inputs: "Source" (the stereo image, required) and "Mask" (optional). Both are split per frame and view: split
// 0 is the node's own context, 1 and 2 the left and right view at t, and with "Stabilisation" above 0 also 3
// and 4 at t - 1 and 5 and 6 at t + 1. Every list of frames or masks handed to the solve holds, in this
// order, left t, right t (and left t - 1, right t - 1, left t + 1, right t + 1); image k comes from split
// k + 1, cut to the region of interest of its view.
//
// Regions of interest (validation): the boxes of the left and right view at t, both cut to their common size,
// centred. The output covers the two cut regions (disparityL the right view's, disparityR the left view's) and
// is 0 elsewhere. Neighbour frames and a connected Mask must overlap the region of their view, else the
// render fails with the temporal-stabilisation error.
//
// Render: the checks with their errors, the fetch of frames and masks on the CPU, the alignment constraints
// from an upstream B_Solver analysis when "Alignment" is above 0, the per-level solver parameters from the
// knobs, the solve on the GPU context when "Use GPU if available" is on and there is one (a failed GPU solve
// is run once more on the CPU: "Warning: switching to CPU."), and the two fields written into the plane. The
// alignment matrices are kept from render to render. The host renders the image of each view apart, and both
// carry the same two fields: the node's first op keeps the fields of its last solve, keyed by everything the
// solve reads (the inputs' hashes at every split, the knobs, the regions and the frame), and a render with the
// same key writes them without solving again. Nothing of a failed render is kept.

#include "bridge/zkBinoqKRPBase.h"

#include "correspondence/krpAlignmentConstraints.h"
#include "correspondence/krpNLTDEParameters.h"

#include "binoq/zkBinoqDataProvider.h"
#include "binoq/zkBinoqPluginBase.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Op.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Zelkor::Binoq {

// The class name the node registers under: "B_DisparityGenerator4_0".
extern char const* const kClassName;

class B_DisparityGenerator : public BinoqKRPBase {
public:
    static Qv::Image::Op::Description const description;

    // "Custom", "Normal", "Strong", "Aggressive", "Smooth", "Aligned", "Fast", ended by a null entry.
    static char const* const disparityTypeOptions[];

    // The six knob values a preset sets, in the order vectorDetail, strength, consistency, smoothness,
    // alignment, stabilisation. Knob values are compared with them in single precision.
    struct PresetValues {
        double vectorDetail;
        double strength;
        double consistency;
        double smoothness;
        double alignment;
        double stabilisation;
    };
    // Indexed by preset (index 0, "Custom", sets nothing and holds the defaults).
    static PresetValues const kPresets[7];

    explicit B_DisparityGenerator(Qv::Image::Node* node);
    ~B_DisparityGenerator() override;

    void knobs(Qv::Image::Knob_Closure& f) override;
    // A new preset sets the knobs; a change of one of the six preset knobs selects the matching preset, or
    // "Custom". Other knobs go to the host's handling.
    int knob_changed(Qv::Image::Knob* knob) override;
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 2; }
    // 7 with stabilisation, else 3, for both inputs.
    int split_input(int n) const override;
    // The node's context with the frame and view of the split (see the header comment).
    Qv::Image::OutputContext const& inputContext(int n, int split, Qv::Image::OutputContext& ctx) const override;
    char const* node_help() const override;
    char const* input_label(int n, char* buffer) const override;
    char const* Class() const override;
    char const* displayName() const override { return "B_DisparityGenerator"; }
    // Only when channels hold a disparity channel: rgba of every split of the Source, and the mask mode's
    // channels of the Mask's splits 1 on (modes 3 to 6).
    void getRequests(Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override;
    void renderStripe(Qv::Image::ImagePlane& plane) override;
    bool useStripes() const override { return false; }
    // The four disparity channels form one plane: one solve gives both fields.
    Qv::Image::ChannelSet getPlaneFromChannel(Qv::Image::Channel z) const override;

    // Presets: the knobs of the chosen preset (none for "Custom"); the preset that the six knobs match.
    void setDisparityPresetFromType();
    void setDisparityTypeFromKnobs();

    // 0 without a mask mode, else the Mask's split count minus one (one mask per frame).
    int getNumberOfMasks() const;

    // The regions of interest as the last validation left them, read under the node's lock.
    struct Regions {
        std::vector<Zelkor::Math::Rect<int>> regionsOfInterest;
        bool valid = false;
    };
    Regions regions() const;

    // Knob storage.
    int maskWith = 0;
    int disparityType = 1;
    float vectorDetail = 1.0f;
    float strength = 5.0f;
    float consistency = 1.0f;
    float smoothness = 1.0f;
    float stabilisation = 1.0f;
    float alignment = 0.0f;

    // Copied into every solver set-up; no knob.
    int primalDualIterationsAtLastLevel = 10;
    int primalDualIterationsForFlattening = 10;
    int primalDualIterations = 30;
    // Frames are made sRGB before the solve.
    bool inputsToSRGB = true;

protected:
    // Also ends validation with the Source's missing-views error when the views at t are unusable: the output
    // box is then empty and no render would report it.
    void _validate(bool forReal) override;

private:
    // Recomputes the regions of interest from the inputs (see the header comment).
    void computeRegionsOfInterest();

    // The render and its steps (zkDisparityGeneratorRender.cpp). Each answers whether the render may go on;
    // on false the node's error says why, except after a fetch the host refused.
    void render(Qv::Image::ImagePlane& plane);
    bool allViewsAreAvailable();
    bool fetchFrames(std::vector<KRP::Image::Image>& frames, Regions const& regions);
    bool fetchMasks(std::vector<KRP::Image::Image>& masks, Regions const& regions);
    bool calculateAlignment(BinoqDataProviderI* provider);
    // The five per-level energies and set-ups from the defaults and the knobs.
    void solverParameters(std::vector<KRP::NLTDE::NLTDE_Energy>& energies,
                          std::vector<KRP::NLTDE::NLTDE_SolverSetUp>& setUps) const;

    // What the solve of this render reads, as a hash (see the header comment).
    std::uint64_t solveKey(Regions const& regions) const;
    // Zeroes the plane and writes the two fields (region-relative, on the CPU) into it.
    void writeFields(Qv::Image::ImagePlane& plane, KRP::Image::Image disparityL, KRP::Image::Image disparityR,
                     Regions const& regions) const;

    KRP::NLTDE::AlignmentConstraints alignmentConstraints;

    // In the first op: the last solve's fields, and the lock held across a solve so that the two views'
    // renders of one frame solve once.
    struct SolvedFields {
        bool valid = false;
        std::uint64_t key = 0;
        KRP::Image::Image disparityL;
        KRP::Image::Image disparityR;
    };
    std::mutex solveLock;
    SolvedFields lastSolve;

    mutable std::mutex regionsLock;
    std::vector<Zelkor::Math::Rect<int>> regionsOfInterest; // 0 the left view's, 1 the right view's
    bool regionsOfInterestValid = false;
};

// The create function registered with the host.
Qv::Image::Op* DisparityGeneratorPluginCreate(Qv::Image::Node* node);

// The four stereo-disparity channels; disparityL alone; disparityR alone.
Qv::Image::ChannelSet StereoDisparityChannels();
Qv::Image::ChannelSet DisparityLChannels();
Qv::Image::ChannelSet DisparityRChannels();

} // namespace Zelkor::Binoq
