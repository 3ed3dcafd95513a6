#pragma once

// A host node class the B_OcclusionDetector tests render from, registered with the host by the test program:
//
// "OcclusionTestPair" (no input): the example stereo pair (Tembra::Examples::MakeExamplePair) at the
// script's format and the rendered frame, the rendered view's image (view 1 the left view, every other view
// the right one), with the channels of its knob "channels" (default: rgba and the four disparity channels;
// the pair's exact occlusion mask is left out).

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Iop.h"

#include "Tembra/ExamplePair.h"

#include <memory>

namespace OcclusionTesting {

class PairNode : public Qv::Image::Iop {
public:
    static constexpr char const* kClassName = "OcclusionTestPair";

    explicit PairNode(Qv::Image::Node* node);
    char const* Class() const override { return kClassName; }
    char const* node_help() const override { return "The example stereo pair with its exact disparity."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row) override;

protected:
    void _validate(bool forReal) override;

private:
    // The rendered view's image.
    Tembra::ImageBuffer const& image() const { return outputContext().view() == 1 ? _pair->left : _pair->right; }

    Qv::Image::ChannelSet _channels;
    std::shared_ptr<Tembra::Examples::StereoImages const> _pair;
};

} // namespace OcclusionTesting
