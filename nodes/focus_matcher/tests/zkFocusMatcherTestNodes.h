#pragma once

// A host node class the B_FocusMatcher tests render through, registered with the host by the test program:
//
// "BlurView" (one input): passes its input through, every channel, but at the view of its knob "view" (a host
// view number; 0 blurs none) red, green and blue are blurred by a Gaussian of standard deviation "sigma"
// pixels (edges repeated), and with "poison" on a 4 x 4 block of red at the box's centre is NaN. With "frame"
// above 0 its box is empty at every other frame (a node that gives no pixels there).

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"

#include <mutex>

namespace FocusTesting {

class BlurView : public Qv::Image::Iop {
public:
    static constexpr char const* kClassName = "BlurView";

    explicit BlurView(Qv::Image::Node* node);
    char const* Class() const override { return kClassName; }
    char const* node_help() const override { return "One view's colour blurred by a known Gaussian."; }
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 1; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row) override;

protected:
    void _validate(bool forReal) override;

private:
    // The input's whole box, blurred at the chosen view; made on the first row asked for.
    Qv::Image::ImagePlane const& plane();

    int _view = 1;
    float _sigma = 1.5f;
    bool _poison = false;
    int _frame = 0;
    std::once_flag _made;
    Qv::Image::ImagePlane _plane;
};

// Blurs red, green and blue of plane in place by a Gaussian of standard deviation sigma (edges repeated).
void BlurColour(Qv::Image::ImagePlane& plane, float sigma);

} // namespace FocusTesting
