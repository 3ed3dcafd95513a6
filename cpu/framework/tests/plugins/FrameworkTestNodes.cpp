// CPU test nodes on the framework, loaded by the tests as a real plug-in:
//   "ZkTestScale": red := gain x the luminance of input 0 (the "offset" knob added), over the processing
//     box; depth blocked; everything else passed through. Its "mode" knob makes process fail:
//     1 throws std::runtime_error("scale failed"), 2 throws an int, 3 throws a framework exception
//     (BadValue), 5 hands nothing over.
//     Counts its process calls (zkTestProcessCalls).
//   "ZkTestStored": no produced channels; its store holds a list of numbers written as a text archive.
//     Saving fails with the text "cannot save" when the list holds 13; reading fails with "x" for a
//     text beginning with "bad".
#include "../FrameworkTestStore.h"

#include <framework/zkZYKIopPlugin.h>

#include <base/zkException.h>

#include <Qv/Image/KnobDeclarations.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

using namespace Qv::Image;
using namespace Zelkor::Support::ZYK;

namespace {

std::atomic<int> gProcessCalls{0};

class ZkTestScale : public IopPlugin {
public:
    explicit ZkTestScale(Node* node) : IopPlugin(node)
    {
        setProcessChannels(ChannelSet{Chan_Red});
        setBlockChannels(Zelkor::Component::kPlaneDepth);
        enableDstChannelCaching();
        inputLabels = {"Source"};
    }
    const char* Class() const override { return "ZkTestScale"; }
    const char* getEffectName() const override { return "ZkTestScale"; }
    std::string getEffectDescription() const override { return "Scales the luminance of its input into red."; }

    void effectKnobs(Knob_Closure& f) override
    {
        DoubleKnob(f, &_gain, "gain");
        DoubleKnob(f, &_offset, "offset");
        IntKnob(f, &_mode, "mode");
        BoolKnob(f, &_fullFrame, "full_frame");
    }
    void _validate(bool forReal) override
    {
        setFullFrameProcessing(_fullFrame);
        IopPlugin::_validate(forReal);
    }
    unsigned long getInputPlanes(unsigned long, int, double, int) override { return Zelkor::Component::kPlaneRGBA; }

    void process(int x, int y, int r, int t, const ChannelSet&) override
    {
        ++gProcessCalls;
        switch (_mode) {
        case 1: throw std::runtime_error("scale failed");
        case 2: throw 42;
        case 3: throw Zelkor::Exceptions::BadValue("process", "FrameworkTestNodes", __LINE__, "the gain");
        case 5: return;
        default: break;
        }
        ZkTextureF luminance;
        const ZkRectI box{x, y, r - 1, t - 1};
        fetchNonOptionalImage(luminance, Zelkor::Component::kPlaneRGBA, 0, getFrame(), getView(), &box);
        auto red = newChannelTex();
        for (int j = y; j < t; ++j)
            for (int i = x; i < r; ++i)
                (*red->texel(i - x, j - y))[0] = float(_gain) * luminance.GetPixel(i, j)[0] + float(_offset);
        setDstChannel(Chan_Red, std::move(red));
    }

private:
    double _gain = 2.0;
    double _offset = 0.0;
    int _mode = 0;
    bool _fullFrame = false;
};

class ZkTestStored : public IopPlugin {
public:
    explicit ZkTestStored(Node* node) : IopPlugin(node) { inputLabels = {"Source"}; }
    const char* Class() const override { return "ZkTestStored"; }
    const char* getEffectName() const override { return "ZkTestStored"; }
    std::string getEffectDescription() const override { return "Keeps a list of numbers in its store."; }
};

const Op::Description scaleDescription("ZkTestScale", [](Node* node) -> Op* { return new ZkTestScale(node); });
const Op::Description storedDescription("ZkTestStored", [](Node* node) -> Op* { return new ZkTestStored(node); });

} // namespace

EffectStore* Zelkor::Support::ZYK::effectStoreFactory() { return new FrameworkTest::FwStore; }

extern "C" __attribute__((visibility("default"))) int zkTestProcessCalls() { return gProcessCalls.load(); }
extern "C" __attribute__((visibility("default"))) void zkTestResetCounters() { gProcessCalls = 0; }
