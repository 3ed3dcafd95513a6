// A stereo GPU test node on BinoqKRPBase, rendered through the host by the bridge tests. It follows the road
// of every GPU node: view check, inputs fetched on the CPU context, context chosen by "Use GPU if available",
// a scratch-image manager, the work on the manager's current device with a CPU rerun after a failed GPU pass,
// and the result copied into the output plane.
//
// Output rgba = Source + "offset", added in "steps" equal parts, each step into a new scratch image (so an
// allocation can fail half-way). With a mask mode, the result is mixed with the source by the mask's first
// channel (inverted for the inverted modes): mask 1 gives the result, 0 the source.
#include "zkOffsetTestNode.h"

#include "bridge/krpBufferManagedImage.h"
#include "bridge/zkBinoqProgress.h"
#include "bridge/zkKRPTembraUtils.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Request.h"

#include <string>

namespace {

using namespace Zelkor::Binoq;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManager;
using Qv::Image::Box;
using Qv::Image::ChannelSet;

class BridgeTestNode : public BridgeTesting::OffsetTestNode {
public:
    explicit BridgeTestNode(Qv::Image::Node* node) : OffsetTestNode(node) { set_out_channels(ChannelSet::rgba()); }

    char const* Class() const override { return "BridgeTestNode"; }
    char const* node_help() const override { return "Adds an offset to the source on the GPU road."; }
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 2; }
    int split_input(int n) const override { return n == 0 ? 3 : 1; }
    char const* input_label(int n, char*) const override { return n == 0 ? "Source" : "Mask"; }

    void knobs(Qv::Image::Knob_Closure& f) override
    {
        offsetKnobs(f);
        Qv::Image::EnumerationKnob(f, &_maskWith, _maskOptions, "maskWith", "Mask");
    }

    void getRequests(Box const& box, ChannelSet const& channels, int count,
                     Qv::Image::RequestOutput& requests) const override
    {
        for (int offset = 0; offset < 3; ++offset)
            requests.request(inputNumber(0, offset), box, ChannelSet::rgba(), count);
        ChannelSet const maskChannels = getMaskChannels(_maskWith);
        if (!maskChannels.empty())
            requests.request(inputNumber(getMaskInput(_maskWith, 1), 0), box, maskChannels, count);
    }

protected:
    void _validate(bool forReal) override
    {
        KRPPlanarIop::_validate(forReal);
        copy_info(0);
        for (int n = 0; n < inputs(); ++n)
            if (Qv::Image::Op* in = input(n)) in->validate(forReal);
        // Without a source the node still renders the script's format, so its render reports the missing views.
        if (info_.box().empty()) info_.set(scriptFormat().box());
        info_.turn_on(ChannelSet::rgba());
    }

    void renderStripe(Qv::Image::ImagePlane& plane) override
    {
        renderGuarded([&] { render(plane); });
    }

private:
    void render(Qv::Image::ImagePlane& plane)
    {
        BinoqProgress progress(this);
        if (!areBothViewsAvailable(inputNumber(0, 1), inputNumber(0, 2))) {
            checkInterrupted();
            error(GetViewMissingErrorMessage("Source"));
            return;
        }
        KRP::Image::Image source;
        if (!Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, source, inputNumber(0, 0), plane.bounds(),
                                               ChannelSet::rgba()) ||
            !dataIsOnCPU(source)) {
            checkInterrupted();
            error(GetChannelMissingErrorMessage("Source", "rgba"));
            return;
        }
        KRP::Image::Image mask;
        if (_maskWith > 0) {
            int const maskInput = getMaskInput(_maskWith, 1);
            if (!Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, mask, inputNumber(maskInput, 0),
                                                   plane.bounds(), getMaskChannels(_maskWith))) {
                checkInterrupted();
                error(GetMaskMissingErrorMessage(_maskOptions[_maskWith]));
                return;
            }
        }
        checkInterrupted();
        progress.report(0.25f);

        KRP::Image::Image const result =
            runPass([&](BufferManager& manager) { return process(manager, source, mask); });
        checkInterrupted();
        progress.report(0.75f);
        transferToOutput(plane, result, ChannelSet::rgba());
        progress.report(1.0f);
    }

    KRP::Image::Image process(BufferManager& manager, KRP::Image::Image const& source, KRP::Image::Image const& mask)
    {
        BufferManagedImage input(manager, "source", source);
        int const steps = this->steps();
        std::string previous = "source";
        for (int i = 0; i < steps; ++i) {
            std::string const name = "step" + std::to_string(i);
            manager.addImage(name, source.bounds(), 4, KRP::Pixel::kDataFloat);
            KRP::Common::ConstAdd(manager.getImage(previous), manager.getImage(name),
                                  Zelkor::Vector4f::Constant(_offset / static_cast<float>(steps)));
            previous = name;
            checkInterrupted();
        }
        if (mask.isEmpty()) return manager.getImage(previous);

        BufferManagedImage maskOnDevice(manager, getReformattedMask(mask, source.bounds()));
        KRP::Image::Image matte = maskOnDevice.get();
        if (invertMask(_maskWith)) {
            BufferManagedImage inverted(manager, matte.info(), {}, 0, Zelkor::Device::kBufferMemoryDomain);
            KRP::Common::Invert(matte, inverted.get());
            matte = inverted.get();
        }
        KRP::Image::Image& mixed = manager.addImage("mixed", source.bounds(), 4, KRP::Pixel::kDataFloat);
        KRP::Common::MattedMergeUnsafe(manager.getImage(previous), input.get(), matte, mixed);
        return mixed;
    }

    int _maskWith = 0;
};

Qv::Image::Op* Make(Qv::Image::Node* node) { return new BridgeTestNode(node); }
Qv::Image::Op::Description const kDescription("BridgeTestNode", Make);

} // namespace
