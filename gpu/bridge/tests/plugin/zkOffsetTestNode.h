#pragma once

// What the bridge's test nodes share: the stereo splits of input 0 (split 0 this node's own view, splits 1 and
// 2 the left and right views of "Views to Use"), the GPU and common knobs with "offset" and "steps", and the
// road of a GPU render's pass: on the chosen device, rerun on the CPU after a reset when the GPU pass fails.
#include "bridge/krpBufferManager.h"
#include "bridge/zkBinoqKRPBase.h"

#include "KRP/Compute/Context.h"

#include "Qv/Image/KnobDeclarations.h"

namespace BridgeTesting {

class OffsetTestNode : public Zelkor::Binoq::BinoqKRPBase {
public:
    explicit OffsetTestNode(Qv::Image::Node* node) : BinoqKRPBase(node) {}

    Qv::Image::OutputContext const& inputContext(int n, int offset, Qv::Image::OutputContext& ctx) const override
    {
        ctx = outputContext();
        if (n == 0 && offset == 1) ctx.setView(pluginKnobVals.getLeftView() + 1);
        if (n == 0 && offset == 2) ctx.setView(pluginKnobVals.getRightView() + 1);
        return ctx;
    }

protected:
    void offsetKnobs(Qv::Image::Knob_Closure& f)
    {
        addKRPKnobs(f, true, 0);
        Zelkor::Binoq::AddBinoqPluginKnobs(f, pluginKnobVals);
        Qv::Image::FloatKnob(f, &_offset, "offset", "Offset");
        Qv::Image::IntKnob(f, &_steps, "steps", "Steps");
    }

    int steps() const { return _steps < 1 ? 1 : _steps; }

    // pass(manager) on the chosen device; after a failed GPU pass, "Warning: switching to CPU." and the pass
    // again on the CPU.
    template <class Pass>
    KRP::Image::Image runPass(Pass&& pass)
    {
        Zelkor::KRPSupport::ContextPtr const context = useGPU && gpuContext ? gpuContext : cpuContext;
        KRP::Compute::AutoContextThreadBinder binder(context);
        KRP::Utils::BufferManagement::BufferManager manager(context->device(0), cpuContext->device(0));
        try {
            return pass(manager);
        } catch (...) {
            if (manager.isInCPUMode()) throw;
            checkInterrupted();
            manager.resetToCPU(true);
            return pass(manager);
        }
    }

    float _offset = 0.5f;
    int _steps = 1;
};

} // namespace BridgeTesting
