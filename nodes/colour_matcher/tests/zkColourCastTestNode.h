#pragma once

// A host node class the colour tests render through, registered with the host by the test program:
//
// "ColourCastTest" (one input): its input with, in one view (knob "view", a host view number, default 1),
// red, green and blue turned into gain x colour + lift per channel (knobs "gain" and "lift", default 1 and 0),
// an 8 x 8 patch of NaN colour at (20, 20) with "nanPatch", and the box cut to (cropX, cropY, cropR, cropT)
// when that rectangle is not empty. Other views and channels pass through.

#include "Qv/Image/Iop.h"

namespace ColourTesting {

class ColourCastNode : public Qv::Image::Iop {
public:
    static constexpr char const* kClassName = "ColourCastTest";

    explicit ColourCastNode(Qv::Image::Node* node);
    char const* Class() const override { return kClassName; }
    char const* node_help() const override { return "A known colour cast on one view."; }
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 1; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row) override;

    // The patch of NaN colour: x and y from kNanPatch to kNanPatch + 8.
    static constexpr int kNanPatch = 20;

protected:
    void _validate(bool forReal) override;

private:
    bool altered() const { return outputContext().view() == _view; }

    int _view = 1;
    float _gain[3] = {1.0f, 1.0f, 1.0f};
    float _lift[3] = {0.0f, 0.0f, 0.0f};
    bool _nanPatch = false;
    int _crop[4] = {0, 0, 0, 0};
};

} // namespace ColourTesting
