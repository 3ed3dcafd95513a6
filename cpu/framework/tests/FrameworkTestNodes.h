#pragma once

// Nodes registered in the test process itself, for the tests that reach into a node:
//   "FwRamp" (no input): red = x, green = y, blue = 0.5, alpha = 1 and depth = 7 over the script's format.
//   "FwHook": a CPU node producing red whose process runs FwHook::hook (when set), else red = gain x the
//     luminance of input 0. Its inputs are split by FwHook::frames and FwHook::views.
//   "FwStored": a CPU node whose store (FwStore) holds a list of numbers.

#include "FrameworkTestStore.h"

#include <framework/zkZYKIopPlugin.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace FrameworkTest {

class FwHook : public Zelkor::Support::ZYK::IopPlugin {
public:
    explicit FwHook(Qv::Image::Node* node);
    const char* Class() const override { return "FwHook"; }
    const char* getEffectName() const override { return "FwHook"; }
    std::string getEffectDescription() const override { return "A node the tests program."; }
    void effectKnobs(Qv::Image::Knob_Closure& f) override;
    bool getFramesNeeded(int) override;
    bool getViewsNeeded(int) override;
    unsigned long getInputPlanes(unsigned long, int, double, int) override { return inputPlanes; }
    void _validate(bool forReal) override;
    void process(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels) override;
    void doProcessChannels(Qv::Image::ChannelSet channels) override;
    // Viewer events are counted in `events` ("draw", "down", "move", "up", "key", "keyup", "select NAME").
    void effectDrawHandle(Qv::Image::ViewerContext*) override { events += "draw "; }
    bool mouseDown(Qv::Image::ViewerContext*) override { return (events += "down ", true); }
    bool mouseMoved(Qv::Image::ViewerContext*) override { return (events += "move ", true); }
    bool mouseUp(Qv::Image::ViewerContext*) override { return (events += "up ", true); }
    bool keyPressed(Qv::Image::ViewerContext*) override { return (events += "key ", true); }
    bool keyReleased(Qv::Image::ViewerContext*) override { return (events += "keyup ", false); }
    bool selectionChange3D(Qv::Image::Op::EventContext* event) override
    {
        return (events += std::string("select ") + event->object->node_name() + " ", true);
    }
    // In sample mode every output pixel is input 0 at (x + sampleShift, y).
    void getSamplePoint(const float& x, const float& y, float& outX, float& outY,
                        Qv::Image::InterestRatchet*) override;

    // Set by the tests (reset by reset()).
    static inline std::function<void(FwHook&, int, int, int, int)> hook;
    static inline std::vector<int> frames;
    static inline std::vector<int> views;
    static inline bool fullFrame = false;
    static inline unsigned long inputPlanes = 1; // asked of every input split
    static inline bool sampleMode = false;
    static inline float sampleShift = 0.0f;
    static inline std::atomic<int> processCalls{0};
    // Whether the node held a red texture when its last computation ended.
    static inline std::atomic<bool> heldRedAfter{false};
    // The node's error when its last computation ended.
    static inline std::string errorAfter;
    static void reset();

    std::string events;
    double gain = 2.0;
    double value = 0.0;
    int count = 0;
    bool flag = false;
    double pair[2] = {0, 0};
    int viewPair[2] = {1, 2};
};

} // namespace FrameworkTest
