// The colour-cast test node.

#include "zkColourCastTestNode.h"

#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <algorithm>
#include <limits>

namespace ColourTesting {

namespace {

Qv::Image::Op* MakeCast(Qv::Image::Node* node)
{
    return new ColourCastNode(node);
}

Qv::Image::Op::Description const kCastDescription(ColourCastNode::kClassName, MakeCast);

} // namespace

ColourCastNode::ColourCastNode(Qv::Image::Node* node) : Qv::Image::Iop(node) {}

void ColourCastNode::knobs(Qv::Image::Knob_Closure& f)
{
    using namespace Qv::Image;
    IntKnob(f, &_view, "view");
    XYZKnob(f, _gain, "gain");
    XYZKnob(f, _lift, "lift");
    BoolKnob(f, &_nanPatch, "nanPatch");
    IntKnob(f, &_crop[0], "cropX");
    IntKnob(f, &_crop[1], "cropY");
    IntKnob(f, &_crop[2], "cropR");
    IntKnob(f, &_crop[3], "cropT");
}

void ColourCastNode::_validate(bool)
{
    copy_info();
    // The colour channels are declared as output only for the view being cast, and an empty set
    // for the others; engine has no view test of its own and relies on this.
    set_out_channels(altered() ? Qv::Image::ChannelSet::rgb() : Qv::Image::ChannelSet());
    Qv::Image::Box const crop(_crop[0], _crop[1], _crop[2], _crop[3]);
    // The default of four zeros is an empty rectangle, which leaves the box as the input's;
    // intersecting means a crop can shrink the box but not grow it.
    if (altered() && !crop.empty()) {
        Qv::Image::Box box = info_.box();
        box.intersect(crop);
        info_.set(box);
    }
}

void ColourCastNode::engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row)
{
    // Fills the row first, because the loop below reads each input colour from the buffer it
    // overwrites.
    input(0)->iop()->get(y, x, r, channels, row);
    bool const nanRow = _nanPatch && y >= kNanPatch && y < kNanPatch + 8;
    int c = 0;
    for (Qv::Image::Channel z : {Qv::Image::Chan_Red, Qv::Image::Chan_Green, Qv::Image::Chan_Blue}) {
        if (channels.contains(z)) {
            float* const out = row.writable(z);
            for (int i = x; i < r; ++i) {
                bool const nan = nanRow && i >= kNanPatch && i < kNanPatch + 8;
                // With gain 1.25 and lift 0.04, 0.5 becomes 0.665.
                out[i] = nan ? std::numeric_limits<float>::quiet_NaN() : _gain[c] * out[i] + _lift[c];
            }
        }
        // Advances for unrequested channels too, so a blue-only request still uses gain and lift
        // 2.
        ++c;
    }
}

} // namespace ColourTesting
