// The test source node of the B_OcclusionDetector tests.

#include "zkOcclusionDetectorTestNodes.h"

#include "Tembra/ExamplePair.h"

#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <cmath>
#include <map>
#include <tuple>
#include <memory>
#include <mutex>

namespace OcclusionTesting {

namespace {

Qv::Image::Op* MakePair(Qv::Image::Node* node)
{
    return new PairNode(node);
}

// Ties the class name to MakePair, so the tests can add the node to a graph by name.
Qv::Image::Op::Description const kPairDescription(PairNode::kClassName, MakePair);

// The pair of each format and frame asked for, made once (the host validates a copy of the node for each
// context of each render).
std::shared_ptr<Tembra::Examples::StereoImages const> PairOf(int width, int height, int frame)
{
    static std::mutex lock;
    static std::map<std::tuple<int, int, int>, std::shared_ptr<Tembra::Examples::StereoImages const>> pairs;
    // Held while a pair is made as well, so two threads asking for the same key do not both
    // compute it.
    std::lock_guard<std::mutex> const guard(lock);
    // A new key inserts a null pointer, which the test below takes as not yet made.
    auto& pair = pairs[{width, height, frame}];
    if (!pair) {
        pair = std::make_shared<Tembra::Examples::StereoImages const>(
            Tembra::Examples::MakeExamplePair(width, height, frame));
    }
    // Returned by value: the caller shares ownership of the images.
    return pair;
}

} // namespace

PairNode::PairNode(Qv::Image::Node* node) : Qv::Image::Iop(node)
{
    using namespace Qv::Image;
    // The pair's exact mask is left out, so a mask in a render can only come from the node under
    // test.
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
    // Frames are rounded to the nearest whole number, so 1.4 uses the pair of frame 1.
    int const frame = static_cast<int>(std::lround(outputContext().frame()));
    _pair = PairOf(format.width(), format.height(), frame);
    Tembra::ImageBuffer const& image = this->image();
    info_.set(Qv::Image::Box(image.box.x, image.box.y, image.box.r, image.box.t));
    info_.setFormat(format);
    // Announces the knob's channels, not those of the image, which is how a test makes disparity
    // appear to be missing.
    info_.setChannels(_channels);
    info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
}

void PairNode::engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row)
{
    (channels & _channels).forEach([&](Qv::Image::Channel z) {
        Tembra::ImageBuffer const& image = this->image();
        int const c = image.channelIndex(Qv::Image::getName(z));
        float* const out = row.writable(z);
        // The row is indexed by absolute x, and r itself is excluded.
        for (int i = x; i < r; ++i) {
            // A channel that the image lacks is filled with zeros, so the row is never left unset.
            out[i] = c >= 0 ? image.pixel(i, y)[c] : 0.0f;
        }
    });
}

} // namespace OcclusionTesting
