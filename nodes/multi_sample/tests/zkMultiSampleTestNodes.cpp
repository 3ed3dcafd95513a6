// The test nodes of the B_MultiSample tests.

#include "zkMultiSampleTestNodes.h"

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <limits>

namespace MultiSampleTesting {

namespace {

Qv::Image::Op* MakeSource(Qv::Image::Node* node)
{
    return new SourceNode(node);
}

Qv::Image::Op::Description const kSourceDescription(SourceNode::kClassName, MakeSource);

Qv::Image::Op* MakePlanarCopy(Qv::Image::Node* node)
{
    return new PlanarCopyNode(node);
}

Qv::Image::Op::Description const kPlanarCopyDescription(PlanarCopyNode::kClassName, MakePlanarCopy);

// The knob stores the position in this list, which engine uses as an index into
// kHoleSpecialValues, so both arrays must keep the same order; the null ends the list. Entry 0 of
// the values is a placeholder, since "none" takes _holeValue instead.
char const* const kHoleSpecialOptions[] = {"none", "nan", "inf", "-inf", nullptr};
float const kHoleSpecialValues[] = {0.0f, std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

} // namespace

void SourceNode::knobs(Qv::Image::Knob_Closure& f)
{
    char const* const boxNames[] = {"x", "y", "r", "t"};
    char const* const holeNames[] = {"holeX", "holeY", "holeR", "holeT"};
    // The index order x, y, r, t is relied on by _validate and inHole; r and t are exclusive, so
    // the default hole 0, 0, 0, 0 contains no pixel.
    for (int i = 0; i < 4; ++i) {
        Qv::Image::IntKnob(f, &_box[i], boxNames[i]);
        Qv::Image::IntKnob(f, &_hole[i], holeNames[i]);
    }
    Qv::Image::ChannelSetKnob(f, &_channels, "channels");
    Qv::Image::FloatKnob(f, &_value, "value");
    Qv::Image::BoolKnob(f, &_ramp, "ramp");
    Qv::Image::FloatKnob(f, &_holeValue, "holeValue");
    Qv::Image::EnumerationKnob(f, &_holeSpecial, kHoleSpecialOptions, "holeSpecial");
}

void SourceNode::_validate(bool forReal)
{
    info_.set(Qv::Image::Box(_box[0], _box[1], _box[2], _box[3]));
    info_.setFormat(scriptFormat());
    info_.setChannels(_channels);
    info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
}

// Fills pixels x to r - 1 of row y, and only for requested channels that the "channels" knob also
// holds; other requested channels are left unwritten here.
void SourceNode::engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row)
{
    int const view = outputContext().view();
    (channels & _channels).forEach([&](Qv::Image::Channel z) {
        float* const out = row.writable(z);
        for (int i = x; i < r; ++i) {
            bool const hole = inHole(i, y);
            // Alpha ignores value, ramp and hole value, so it still marks the hole when the colour
            // there is NaN or infinite.
            if (z == Qv::Image::Chan_Alpha) {
                out[i] = hole ? 0.0f : 1.0f;
            } else {
                float const holeValue = _holeSpecial > 0 ? kHoleSpecialValues[_holeSpecial] : _holeValue;
                // With _value 0 and the ramp on, pixel (4, 2) of channel 1 in view 1 gets 1 + 1 +
                // 10 + 100 = 112.
                out[i] = hole ? holeValue : Value(_value, _ramp, i, y, z, view);
            }
        }
    });
}

void PlanarCopyNode::_validate(bool forReal)
{
    copy_info();
    // Must follow copy_info, which fills the info_ read here.
    set_out_channels(info_.channels());
}

void PlanarCopyNode::renderStripe(Qv::Image::ImagePlane& plane)
{
    // Same bounds and channels as the target, so component c means the same channel in both planes
    // and the loops can copy by index.
    Qv::Image::ImagePlane source(plane.bounds(), false, plane.channels());
    input(0)->iop()->fetchPlane(source);
    Qv::Image::Box const& box = plane.bounds();
    for (int c = 0; c < plane.nComps(); ++c)
        for (int y = box.y(); y < box.t(); ++y)
            for (int x = box.x(); x < box.r(); ++x)
                plane.writableAt(x, y, c) = source.at(x, y, c);
}

} // namespace MultiSampleTesting
