#pragma once

// B_VectorGenerator: dense motion vectors for the views of a sequence. For the frame t and the view being
// rendered it writes the forward motion of every pixel of frame t towards frame t + 1 into the forward-motion
// channels (u, v) and its backward motion towards frame t - 1 into the backward-motion channels; the other
// channels of its "Source" pass through. Each view is processed on its own.
//
// Inputs: "Source" (required) and "Mask" (optional), read in the view being rendered. Source split 0 is the
// node's own context, splits 1, 2 and 3 the frames t, t - 1 and t + 1; Mask splits 0, 1 and 2 the frames t,
// t - 1 and t + 1. The mask, when a mask mode is chosen, comes from the Source's alpha or from the Mask;
// motion is computed within it and expanded to fill the frame.
//
// Regions of interest (validation): the boxes of the three frames, cut to their common width and height,
// centred in their own boxes (an odd difference leaves the extra pixel on the right or top). The output box is
// the union of the three; outside frame t's region both motion planes are 0. A connected Mask context whose box
// does not overlap its frame's box blocks every render with "Input frames and their respective masks do not
// overlap.".
//
// Render: the forward and backward planes are rendered apart, each from a solve of the pair (t + 1, t) or
// (t - 1, t), on the GPU context when "Use GPU if available" is on and there is one; a failed GPU solve is run
// once more on the CPU ("Warning: switching to CPU."). Only the pair's two frames (and masks) are fetched. The
// node keeps the results of its last few solves (zkRecentMotionSolves.h): a render whose solve would read
// nothing different takes the kept field and fetches no pixels. A solve gives both directions of its pair (the
// solver treats the two frames alike, so the pair given the other way round gives the same fields swapped), and
// both are kept: the backward motion of t + 1 is the second field of the forward solve of t. A solve that fell
// back to the CPU is not kept.

#include "zkRecentMotionSolves.h"

#include "bridge/zkBinoqKRPBase.h"

#include "correspondence/krpNLTDEParameters.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Op.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zelkor::Binoq {

// The class name the node registers under: "B_VectorGenerator4_0".
extern char const* const kClassName;

class B_VectorGenerator : public BinoqKRPBase {
public:
    static Qv::Image::Op::Description const description;

    explicit B_VectorGenerator(Qv::Image::Node* node);
    ~B_VectorGenerator() override;

    void knobs(Qv::Image::Knob_Closure& f) override;
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 2; }
    // 4 for the Source, 3 for the Mask.
    int split_input(int n) const override;
    // The node's context with the frame of the split (see the header comment).
    Qv::Image::OutputContext const& inputContext(int n, int split, Qv::Image::OutputContext& ctx) const override;
    char const* node_help() const override;
    char const* input_label(int n, char* buffer) const override;
    char const* Class() const override;
    char const* displayName() const override { return "B_VectorGenerator"; }
    // Only when channels hold a motion channel: rgba of Source splits 1 to 3, and with a Mask mode (3 to 6) the
    // mode's channels of Mask splits 0 to 2.
    void getRequests(Qv::Image::Box const& box, Qv::Image::ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override;
    void renderStripe(Qv::Image::ImagePlane& plane) override;
    bool useStripes() const override { return false; }
    // The forward pair and the backward pair are one plane each: a render solves one direction.
    Qv::Image::ChannelSet getPlaneFromChannel(Qv::Image::Channel z) const override;

    // 3 with a mask mode, else 0.
    int getNumberOfMasks() const;

    // The regions of interest of frames t, t - 1 and t + 1 as the last validation left them, whether every
    // Source frame was there (with a box) and whether the connected masks overlap their frames.
    struct Regions {
        std::vector<Zelkor::Math::Rect<int>> regionsOfInterest;
        bool framesPresent = false;
        bool inputsOverlap = false;
    };
    Regions regions() const;

    // Knob storage.
    int maskWith = 0;
    float vectorDetail = 1.0f;
    float strength = 5.0f;
    float smoothness = 1.0f;
    float consistency = 1.0f;

protected:
    void _validate(bool forReal) override;

private:
    void computeRegionsOfInterest();
    void computeRegionOfDefinition();

    // The render and its steps (zkVectorGeneratorRender.cpp). The fetches answer false when the render must
    // end, with the node's error set unless the host refused the fetch.
    void render(Qv::Image::ImagePlane& plane);
    // Fill the given entries (of frames t, t - 1, t + 1); every Source frame (mask) is checked first, also when
    // there is no entry to fill.
    bool fetchFrames(std::vector<KRP::Image::Image>& frames, Regions const& regions,
                     std::vector<std::size_t> const& entries);
    bool fetchMasks(std::vector<KRP::Image::Image>& masks, Regions const& regions,
                    std::vector<std::size_t> const& entries);
    // The five per-level energies and set-ups from the defaults and the knobs.
    void solverParameters(std::vector<KRP::NLTDE::NLTDE_Energy>& energies,
                          std::vector<KRP::NLTDE::NLTDE_SolverSetUp>& setUps) const;

    // The key of the field on the grid of frame entry `on` pointing into frame entry `into`: everything its solve
    // reads, each frame's Source and mask hashes, region and frame, the view, the solver knobs and the device.
    // The same two frames give the same key whichever render (frame t or its neighbour) asks.
    std::uint64_t solveKey(std::size_t into, std::size_t on, Regions const& regions, bool onGPU) const;

    // In the first op: the node's last solves.
    RecentMotionSolves recentSolves;

    mutable std::mutex regionsLock;
    std::vector<Zelkor::Math::Rect<int>> regionsOfInterest; // frames t, t - 1, t + 1
    bool framesPresent = false;
    bool inputsOverlap = false;
};

// The create function registered with the host.
Qv::Image::Op* VectorGeneratorPluginCreate(Qv::Image::Node* node);

// The forward pair (u, v), the backward pair, and all four motion channels.
Qv::Image::ChannelSet ForwardMotionChannels();
Qv::Image::ChannelSet BackwardMotionChannels();
Qv::Image::ChannelSet MotionChannels();

} // namespace Zelkor::Binoq
