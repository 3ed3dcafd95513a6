// A GPU test node whose pass keeps views, tuples and handles across allocations, rendered through the host by
// the bridge tests: every allocation of its pass may be the one that moves the manager to the CPU, and the
// result must come out the same.
//
// Output rgba = Source + "offset", added in "steps" equal parts. The pass works in a scratch buffer wider and
// higher than the frame ("frames"), viewed at the frame's size; the view is element 0 of a tuple of per-step
// images, so the last step, written through the tuple, lands in the buffer, which the node reads through a
// view taken before any step ran.
#include "zkOffsetTestNode.h"

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManagedImageTuple.h"
#include "bridge/zkKRPTembraUtils.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Request.h"

#include <vector>

namespace {

using namespace Zelkor::Binoq;
using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManagedImageTuple;
using KRP::Utils::BufferManagement::BufferManager;
using KRP::Utils::BufferManagement::Rect;
using Qv::Image::Box;
using Qv::Image::ChannelSet;

KRP::Image::LayoutSpec const kLayout{KRP::Image::kPlanar, 1, 0};

class BridgeViewsTestNode : public BridgeTesting::OffsetTestNode {
public:
    explicit BridgeViewsTestNode(Qv::Image::Node* node) : OffsetTestNode(node) { set_out_channels(ChannelSet::rgba()); }

    char const* Class() const override { return "BridgeViewsTestNode"; }
    char const* node_help() const override { return "Adds an offset to the source through views and tuples."; }
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 1; }
    int split_input(int) const override { return 3; }
    char const* input_label(int, char*) const override { return "Source"; }

    void knobs(Qv::Image::Knob_Closure& f) override { offsetKnobs(f); }

    void getRequests(Box const& box, ChannelSet const&, int count, Qv::Image::RequestOutput& requests) const override
    {
        for (int offset = 0; offset < 3; ++offset)
            requests.request(inputNumber(0, offset), box, ChannelSet::rgba(), count);
    }

protected:
    void _validate(bool forReal) override
    {
        KRPPlanarIop::_validate(forReal);
        copy_info(0);
        if (Qv::Image::Op* in = input(0)) in->validate(forReal);
        info_.turn_on(ChannelSet::rgba());
    }

    void renderStripe(Qv::Image::ImagePlane& plane) override
    {
        renderGuarded([&] { render(plane); });
    }

private:
    void render(Qv::Image::ImagePlane& plane)
    {
        Image source;
        if (!Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, source, inputNumber(0, 0), plane.bounds(),
                                               ChannelSet::rgba())) {
            checkInterrupted();
            error(GetChannelMissingErrorMessage("Source", "rgba"));
            return;
        }
        Image const result = runPass([&](BufferManager& manager) { return process(manager, source); });
        checkInterrupted();
        transferToOutput(plane, result, ChannelSet::rgba());
    }

    Image process(BufferManager& manager, Image const& source) const
    {
        int const steps = this->steps();
        Zelkor::Vector4f const part = Zelkor::Vector4f::Constant(_offset / static_cast<float>(steps));
        Rect const& frame = source.bounds();
        Rect const wider(frame.x, frame.y, frame.r + 8, frame.t + 4);

        BufferManagedImage const input(manager, source);
        BufferManagedImage const frames(manager, KRP::Image::Info(wider, 4, KRP::Pixel::kDataFloat), kLayout, 0,
                                        Zelkor::Device::kBufferMemoryDomain);
        Image const kept = manager.getImage(frames.name(), frame);
        BufferManagedImageTuple const perStep(manager, std::vector<Rect>(static_cast<std::size_t>(steps), frame), 4,
                                              KRP::Pixel::kDataFloat, kLayout, 0, Zelkor::Device::kBufferMemoryDomain);
        manager.setImageInImageTuple(perStep.name(), manager.resolve(kept), 0);
        KRP::Common::Copy(input.get(), perStep.get()[0]);
        for (int i = 1; i < steps; ++i) {
            BufferManagedImage const sum(manager, source.info(), kLayout, 0, Zelkor::Device::kBufferMemoryDomain);
            KRP::Common::ConstAdd(perStep.get()[i - 1], sum.get(), part);
            KRP::Common::Copy(sum.get(), perStep.get()[i]);
            checkInterrupted();
        }
        BufferManagedImage const last(manager, source.info(), kLayout, 0, Zelkor::Device::kBufferMemoryDomain);
        KRP::Common::ConstAdd(perStep.get()[steps - 1], last.get(), part);
        KRP::Common::Copy(last.get(), perStep.get()[0]);
        // The frame buffer, seen through the view taken before the steps: the same pixels as element 0.
        return manager.resolve(kept).distributeTo(manager.getCPUDevice());
    }
};

Qv::Image::Op* Make(Qv::Image::Node* node) { return new BridgeViewsTestNode(node); }
Qv::Image::Op::Description const kDescription("BridgeViewsTestNode", Make);

} // namespace
