// The synthetic sequence with known motion of the B_VectorGenerator and B_Retimer tests.

#include "zkMotionTestSequence.h"

#include "zkDisparityTestPair.h"

#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <mutex>

namespace MotionTesting {

namespace {

// The square's patch of texture lies this far from the background's.
constexpr float kPatchOffset = 301.0f;

Qv::Image::Op* MakeSequence(Qv::Image::Node* node)
{
    return new SequenceNode(node);
}

Qv::Image::Op* MakeProbe(Qv::Image::Node* node)
{
    return new InfoProbe(node);
}

Qv::Image::Op::Description const kSequenceDescription(SequenceNode::kClassName, MakeSequence);
Qv::Image::Op::Description const kProbeDescription(InfoProbe::kClassName, MakeProbe);

// Guards lastSeen, which is shared by all probes: the probe validated last overwrites what an
// earlier one stored.
std::mutex seenLock;
InfoProbe::Seen lastSeen;

// Guards read, one set for all SequenceNode instances, which keeps growing until
// forgetFramesRead() clears it.
std::mutex readLock;
std::set<int> read;

} // namespace

SequenceNode::SequenceNode(Qv::Image::Node* node) : Qv::Image::Iop(node) {}

void SequenceNode::knobs(Qv::Image::Knob_Closure& f)
{
    Qv::Image::FloatKnob(f, &_velocity[0], "velocityX");
    Qv::Image::FloatKnob(f, &_velocity[1], "velocityY");
    Qv::Image::BoolKnob(f, &_textured, "textured");
    Qv::Image::FloatKnob(f, &_background, "background");
    Qv::Image::IntKnob(f, &_squareSize, "squareSize");
    Qv::Image::FloatKnob(f, &_square[0], "squareX");
    Qv::Image::FloatKnob(f, &_square[1], "squareY");
    Qv::Image::FloatKnob(f, &_squareVelocity[0], "squareVelocityX");
    Qv::Image::FloatKnob(f, &_squareVelocity[1], "squareVelocityY");
    Qv::Image::IntKnob(f, &_boxVelocityX, "boxVelocityX");
    Qv::Image::IntKnob(f, &_margin, "margin");
    Qv::Image::IntKnob(f, &_marginAfter, "marginAfter");
    Qv::Image::BoolKnob(f, &_motion, "motion");
    Qv::Image::IntKnob(f, &_depthFrom, "depthFrom");
    Qv::Image::ChannelSetKnob(f, &_channels, "channels");
}

// The margin trims all four sides, but only on frames strictly after _marginAfter, and the box
// shifts in x alone. With margin 10, marginAfter 3 and boxVelocityX 2, frame 3 gives x from 6 to
// width + 6, and frame 4 gives x from 18 to width - 2. The frame is cut to a whole number before
// the shift is computed.
Qv::Image::Box SequenceNode::viewBox() const
{
    Qv::Image::Format const& format = scriptFormat();
    double const frame = outputContext().frame();
    int const m = frame > _marginAfter ? _margin : 0;
    int const dx = static_cast<int>(frame) * _boxVelocityX;
    return Qv::Image::Box(m + dx, m, format.width() - m + dx, format.height() - m);
}

// Both the box and the channels depend on the frame: depth is declared from _depthFrom onwards,
// that frame included, and engine() fills it with zeros.
void SequenceNode::_validate(bool)
{
    Qv::Image::ChannelSet channels = _channels;
    if (_motion) {
        channels += Qv::Image::ChannelSet{Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V,
                                          Qv::Image::Chan_Backward_U, Qv::Image::Chan_Backward_V};
    }
    if (outputContext().frame() >= _depthFrom) {
        channels += Qv::Image::Chan_Z;
    }
    info_.set(viewBox());
    info_.setFormat(scriptFormat());
    info_.setChannels(channels);
    info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
}

// The edges are half open, so the square covers exactly _squareSize pixels a side when it lies on
// whole pixels. With squareX 90, squareVelocityX -5 and squareSize 48, frame 1 covers x 85 to 132.
// A size of zero or less turns the square off.
bool SequenceNode::inSquare(float x, float y, double frame) const
{
    auto const f = static_cast<float>(frame);
    float const left = _square[0] + f * _squareVelocity[0];
    float const bottom = _square[1] + f * _squareVelocity[1];
    return _squareSize > 0 && x >= left && x < left + static_cast<float>(_squareSize) && y >= bottom &&
           y < bottom + static_cast<float>(_squareSize);
}

void SequenceNode::engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row)
{
    double const frame = outputContext().frame();
    {
        // The lock covers only the insert, so rows can be filled in parallel. The set holds whole
        // frames (1.5 is recorded as 1), while the motion below uses the fractional frame.
        std::lock_guard<std::mutex> const guard(readLock);
        read.insert(static_cast<int>(frame));
    }
    auto const f = static_cast<float>(frame);
    auto const fy = static_cast<float>(y);
    channels.forEach([&](Qv::Image::Channel z) {
        float* const out = row.writable(z);
        for (int i = x; i < r; ++i) {
            auto const fx = static_cast<float>(i);
            bool const square = inSquare(fx, fy, frame);
            // A pixel takes the motion of whatever covers it. The texture is sampled at x - f *
            // velocity, so with velocity 1.5 the point at x 10 on frame 2 and x 11.5 on frame 3
            // both sample 7. The forward vector is therefore the velocity itself, and the backward
            // vector its negation.
            float const* const velocity = square ? _squareVelocity : _velocity;
            switch (z) {
            case Qv::Image::Chan_Forward_U:
            case Qv::Image::Chan_Forward_V:
                out[i] = velocity[z == Qv::Image::Chan_Forward_U ? 0 : 1];
                // This continues the pixel loop, not the switch, so vectors and alpha skip the
                // colour code below.
                continue;
            case Qv::Image::Chan_Backward_U:
            case Qv::Image::Chan_Backward_V:
                out[i] = -velocity[z == Qv::Image::Chan_Backward_U ? 0 : 1];
                continue;
            case Qv::Image::Chan_Alpha:
                out[i] = 1.0f;
                continue;
            default:
                break;
            }
            float value = 0.0f;
            if (square) {
                value = _textured ? DisparityTesting::TextureAt(fx - f * _squareVelocity[0] + kPatchOffset,
                                                                fy - f * _squareVelocity[1])
                                  : 1.0f;
            } else {
                value = _textured ? DisparityTesting::TextureAt(fx - f * _velocity[0], fy - f * _velocity[1])
                                  : _background;
            }
            // The gains make the three colours differ: a value of 0.5 gives 0.5, 0.525 and 0.55.
            // Channels not handled above, depth among them, get zero.
            out[i] = z == Qv::Image::Chan_Red     ? value
                     : z == Qv::Image::Chan_Green ? 1.05f * value
                     : z == Qv::Image::Chan_Blue  ? 1.1f * value
                                                  : 0.0f;
        }
    });
}

// Returns a copy made under the lock, so the caller can walk it while rows are still being
// rendered.
std::set<int> SequenceNode::framesRead()
{
    std::lock_guard<std::mutex> const guard(readLock);
    return read;
}

void SequenceNode::forgetFramesRead()
{
    std::lock_guard<std::mutex> const guard(readLock);
    read.clear();
}

InfoProbe::Seen InfoProbe::seen()
{
    std::lock_guard<std::mutex> const guard(seenLock);
    return lastSeen;
}

void InfoProbe::_validate(bool forReal)
{
    // Has to come before the lines below, which record the box and frame range from info_.
    copy_info();
    std::lock_guard<std::mutex> const guard(seenLock);
    lastSeen = {info_.box(), info_.first_frame(), info_.last_frame()};
    set_out_channels(Qv::Image::ChannelSet());
}

} // namespace MotionTesting
