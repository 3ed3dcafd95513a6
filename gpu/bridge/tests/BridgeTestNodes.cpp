/*
 * Supplies the host ops that the bridge tests render or call. Static descriptions register a
 * factory for each class name, so a graph in this program can create the nodes by name once static
 * initialisation has run. The host then fills the members through the knob callbacks, asks for
 * size and channels through _validate, and pulls pixels through engine or processStripe.
 * Validation reads the knob values, so knobs must be set before it runs.
 */
#include "BridgeTestNodes.h"

#include "bridge/zkBinoqProgress.h"

#include "core/zkThrow.h"

#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <stdexcept>

namespace BridgeTesting {

namespace {

// A channel's index in this set is the component number that engine() passes to Value(), so
// changing the set can change the expected pixels.
Qv::Image::ChannelSet PatternChannels()
{
    using namespace Qv::Image;
    return {Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha, Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X,
            Chan_DisparityR_Y};
}

Qv::Image::Op* MakePattern(Qv::Image::Node* node) { return new PatternNode(node); }
Qv::Image::Op* MakeBase(Qv::Image::Node* node) { return new BaseNode(node); }
Qv::Image::Op* MakeThrower(Qv::Image::Node* node) { return new ThrowerNode(node); }

Qv::Image::Op::Description const kPattern("BridgeTestPattern", MakePattern);
Qv::Image::Op::Description const kBase("BridgeTestBase", MakeBase);
Qv::Image::Op::Description const kThrower("BridgeTestThrower", MakeThrower);
Qv::Image::Op* MakeCache(Qv::Image::Node* node) { return new CacheNode(node); }
Qv::Image::Op::Description const kCache("BridgeTestCache", MakeCache);

} // namespace

void PatternNode::knobs(Qv::Image::Knob_Closure& f)
{
    Qv::Image::IntKnob(f, &_box[0], "x");
    Qv::Image::IntKnob(f, &_box[1], "y");
    Qv::Image::IntKnob(f, &_box[2], "r");
    Qv::Image::IntKnob(f, &_box[3], "t");
    Qv::Image::IntKnob(f, &_frames[0], "first");
    Qv::Image::IntKnob(f, &_frames[1], "last");
}

void PatternNode::_validate(bool)
{
    info_.set(Qv::Image::Box(_box[0], _box[1], _box[2], _box[3]));
    info_.setFormat(scriptFormat());
    info_.setChannels(PatternChannels());
    info_.setFrameRange(_frames[0], _frames[1]);
}

// Pixels are indexed by absolute x, from x up to but not including r. With component 1 and view 1,
// pixel (2, 3) holds 3002 + 0.125 + 0.5 = 3002.625. A requested channel outside the pattern's set
// is filled with zero.
void PatternNode::engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row)
{
    int const view = outputContext().view();
    for (Qv::Image::Channel c : channels.channels()) {
        float* out = row.writable(c);
        int const component = PatternChannels().indexOf(c);
        for (int i = x; i < r; ++i) out[i] = component < 0 ? 0.0f : Value(i, y, component, view);
    }
}

void BaseNode::knobs(Qv::Image::Knob_Closure& f)
{
    addKRPKnobs(f, true, 0);
    Zelkor::Binoq::AddBinoqPluginKnobs(f, pluginKnobVals);
}

void BaseNode::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    // Inputs are validated before copy_info(0) takes over the first one's info; unconnected inputs
    // are skipped.
    for (int n = 0; n < inputs(); ++n)
        if (Qv::Image::Op* in = input(n)) in->validate(forReal);
    copy_info(0);
    info_.turn_on(Qv::Image::ChannelSet::rgba());
}

void ThrowerNode::knobs(Qv::Image::Knob_Closure& f) { Qv::Image::IntKnob(f, &_mode, "mode"); }

void ThrowerNode::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    info_.set(Qv::Image::Box(0, 0, 4, 4));
    info_.setFormat(scriptFormat());
    info_.setChannels(Qv::Image::ChannelSet::rgba());
}

bool ThrowerNode::processStripe(Qv::Image::ImagePlane&)
{
    Zelkor::Base::Progress child(this, 0.5f, 1.0f);
    // Both progress objects report before the switch, so the modes that throw have reported
    // progress too.
    report(0.25f);
    child.report(0.5f);
    child.report(1.0f);
    switch (_mode) {
    case kInterrupted:
        throw Zelkor::Base::InterruptedException();
    case kCoreWithMessage: {
        Zelkor::Base::Exception e;
        e.decorate("UserMessage", "Device %%(Device)%% failed").decorate("Device", "gpu0");
        ZK_THROW(e);
    }
    case kCoreWithoutMessage: {
        Zelkor::Base::Exception e;
        ZK_THROW(e);
    }
    case kCoreEmptyMessage: {
        Zelkor::Base::Exception e;
        e.decorate("UserMessage", "");
        ZK_THROW(e);
    }
    case kStandard:
        throw std::runtime_error("bad");
    case kOther:
        throw 7;
    default:
        return true;
    }
}

void CacheNode::_validate(bool forReal)
{
    KRPPlanarIop::_validate(forReal);
    info_.set(Qv::Image::Box(0, 0, 4, 4));
    info_.setFormat(scriptFormat());
    info_.setChannels(Qv::Image::ChannelSet::rgba());
}

bool CacheNode::processStripe(Qv::Image::ImagePlane&)
{
    // The results go to the node's first op, whichever op renders, so a test can read them from
    // the op it holds.
    auto* first = dynamic_cast<CacheNode*>(firstOp());
    first->freeingWasEnabledInRender = first->memoryFreeEnabled();
    first->cacheDeviceInRender = first->getImageCache().getDevice();
    return true;
}

} // namespace BridgeTesting
