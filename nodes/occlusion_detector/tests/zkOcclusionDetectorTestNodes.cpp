// The test source node of the B_OcclusionDetector tests.

#include "zkOcclusionDetectorTestNodes.h"

#include "Tembra/ExamplePair.h"

#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <cmath>

namespace OcclusionTesting {

namespace {

Qv::Image::Op* MakePair(Qv::Image::Node* node)
{
    return new PairNode(node);
}

Qv::Image::Op::Description const kPairDescription(PairNode::kClassName, MakePair);

} // namespace

PairNode::PairNode(Qv::Image::Node* node) : Qv::Image::Iop(node)
{
    using namespace Qv::Image;
    _channels = ChannelSet::rgba() +
                ChannelSet{Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
}

void PairNode::knobs(Qv::Image::Knob_Closure& f)
{
    Qv::Image::ChannelSetKnob(f, &_channels, "channels");
}

void PairNode::_validate(bool)
{
    Qv::Image::Format const& format = scriptFormat();
    int const frame = static_cast<int>(std::lround(outputContext().frame()));
    Tembra::Examples::StereoImages pair = Tembra::Examples::MakeExamplePair(format.width(), format.height(), frame);
    _image = outputContext().view() == 1 ? std::move(pair.left) : std::move(pair.right);
    info_.set(Qv::Image::Box(_image.box.x, _image.box.y, _image.box.r, _image.box.t));
    info_.setFormat(format);
    info_.setChannels(_channels);
    info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
}

void PairNode::engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row)
{
    (channels & _channels).forEach([&](Qv::Image::Channel z) {
        int const c = _image.channelIndex(Qv::Image::getName(z));
        float* const out = row.writable(z);
        for (int i = x; i < r; ++i) {
            out[i] = c >= 0 ? _image.pixel(i, y)[c] : 0.0f;
        }
    });
}

} // namespace OcclusionTesting
