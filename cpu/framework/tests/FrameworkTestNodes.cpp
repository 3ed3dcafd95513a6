/*
 * Supplies the nodes and the store factory that the in-process tests build their graphs from. The
 * static Description objects register each class by name at start-up, so a graph can create them
 * from a string. A ramp gives predictable pixels, and FwHook reads its settings from static fields
 * that tests fill before rendering, so they also reach copies made by the render. Its results go
 * back through static fields too, which is why reset() has to run between tests.
 */
#include "FrameworkTestNodes.h"

#include <Qv/Image/Iop.h>
#include <Qv/Image/KnobDeclarations.h>
#include <Qv/Image/Row.h>

#include <algorithm>

using namespace Qv::Image;
using namespace Zelkor::Support::ZYK;

namespace FrameworkTest {

namespace {

class FwRamp : public Iop {
public:
    explicit FwRamp(Node* node) : Iop(node) {}
    const char* Class() const override { return "FwRamp"; }
    const char* node_help() const override { return "A ramp."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }

protected:
    void _validate(bool) override
    {
        info_.set(scriptFormat().box());
        info_.setFormat(scriptFormat());
        info_.setChannels(ChannelSet{Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha, Chan_Z});
    }
    void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override
    {
        for (Channel z : channels.channels()) {
            float* out = row.writable(z);
            // The row is indexed by absolute x and r is exclusive. At c = 57, y = 33 red is 57 and
            // green is 33; a channel not named here, such as depth, gets 7.
            for (int c = x; c < r; ++c)
                out[c] = z == Chan_Red ? float(c) : z == Chan_Green ? float(y) : z == Chan_Blue ? 0.5f : z == Chan_Alpha ? 1.0f : 7.0f;
        }
    }
};

class FwStored : public IopPlugin {
public:
    explicit FwStored(Node* node) : IopPlugin(node) {}
    const char* Class() const override { return "FwStored"; }
    const char* getEffectName() const override { return "FwStored"; }
    std::string getEffectDescription() const override { return "Keeps numbers."; }
};

const Op::Description rampDescription("FwRamp", [](Node* node) -> Op* { return new FwRamp(node); });
const Op::Description hookDescription("FwHook", [](Node* node) -> Op* { return new FwHook(node); });
const Op::Description storedDescription("FwStored", [](Node* node) -> Op* { return new FwStored(node); });

} // namespace

FwHook::FwHook(Node* node) : IopPlugin(node)
{
    setProcessChannels(ChannelSet{Chan_Red});
    setBlockChannels(Zelkor::Component::kPlaneDepth);
    enableDstChannelCaching();
    // The labels follow the input numbers, so a missing input 1 is reported as "Mask".
    inputLabels = {"Source", "Mask", "Source"};
}

void FwHook::effectKnobs(Knob_Closure& f)
{
    DoubleKnob(f, &gain, "gain");
    DoubleKnob(f, &value, "value");
    IntKnob(f, &count, "count");
    BoolKnob(f, &flag, "flag");
    XYKnob(f, pair, "pair");
    ViewPairKnob(f, viewPair, "viewPair");
}

bool FwHook::getFramesNeeded(int)
{
    // Appends, so entries already in the list stay. With frames = {4}, input 0 is split in two;
    // with no frames the answer is false and nothing is added.
    framesNeeded.insert(framesNeeded.end(), frames.begin(), frames.end());
    return !frames.empty();
}

bool FwHook::getViewsNeeded(int)
{
    viewsNeeded.insert(viewsNeeded.end(), views.begin(), views.end());
    return !views.empty();
}

void FwHook::_validate(bool forReal)
{
    // Both switches are copied from the static fields before the base class validates, so a test
    // must set them before validation.
    setFullFrameProcessing(fullFrame);
    setUseSampleCalls(sampleMode);
    IopPlugin::_validate(forReal);
}

void FwHook::process(int x, int y, int r, int t, const ChannelSet&)
{
    ++processCalls;
    if (hook) {
        hook(*this, x, y, r, t);
        // A hook replaces the default computation entirely, so red is set only if the hook does
        // it.
        return;
    }
    ZkTextureF luminance;
    // process gets exclusive right and top edges while ZkRectI is inclusive: a 2 x 2 box at the
    // origin becomes {0, 0, 1, 1}.
    const ZkRectI box{x, y, r - 1, t - 1};
    fetchNonOptionalImage(luminance, 1, 0, getFrame(), getView(), &box);
    auto red = newChannelTex();
    // The input is read at image coordinates, but the new texture starts at its own 0, 0. With x =
    // 10, pixel i = 12 goes to texel 2.
    for (int j = y; j < t; ++j)
        for (int i = x; i < r; ++i)
            (*red->texel(i - x, j - y))[0] = float(gain) * luminance.GetPixel(i, j)[0];
    setDstChannel(Chan_Red, std::move(red));
}

void FwHook::doProcessChannels(ChannelSet channels)
{
    IopPlugin::doProcessChannels(channels);
    // Read only after the base call returns, so the two fields show the state left once the
    // computation has ended.
    heldRedAfter = dstChannel(Chan_Red) != nullptr;
    errorAfter = errorText();
}

void FwHook::getSamplePoint(const float& x, const float& y, float& outX, float& outY, InterestRatchet*)
{
    // With sampleShift 0.5, the output at x = 10 samples the input at 10.5.
    outX = x + sampleShift;
    outY = y;
}

void FwHook::reset()
{
    // A hook may hold references to a test's local variables, so it must not outlive that test.
    hook = nullptr;
    frames.clear();
    views.clear();
    fullFrame = false;
    inputPlanes = 1;
    sampleMode = false;
    sampleShift = 0.0f;
    processCalls = 0;
    heldRedAfter = false;
    errorAfter.clear();
}

} // namespace FrameworkTest

// Every node of the test process keeps a store.
EffectStore* Zelkor::Support::ZYK::effectStoreFactory() { return new FrameworkTest::FwStore; }
