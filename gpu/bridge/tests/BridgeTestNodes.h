#pragma once

// Host node classes of the bridge tests, registered with the host by this test program:
//   "BridgeTestPattern" (no input): every channel c of pixel (x, y) holds x + 1000 y + 0.125 c + 0.5 view
//     over the box of its knobs "x", "y", "r", "t" (default 0, 0, 8, 6); rgba and the four disparity channels;
//     frames "first" to "last" (default 1 to 1).
//   "BridgeTestBase": a BinoqKRPBase with three inputs and the default render; tests call its operations.
//   "BridgeTestThrower": a KRPPlanarIop whose processStripe reports progress and then ends as its "mode" knob
//     says (see ThrowMode).
//   "BridgeTestCache": a KRPPlanarIop that is also a KRPImageCacheManager, with the three cache knobs; its
//     processStripe records whether the host could free its cache during the render.

#include "bridge/zkBinoqKRPBase.h"
#include "bridge/zkKRPImageCacheManager.h"

#include "Qv/Image/Iop.h"

namespace BridgeTesting {

class PatternNode : public Qv::Image::Iop {
public:
    explicit PatternNode(Qv::Image::Node* node) : Qv::Image::Iop(node) {}
    char const* Class() const override { return "BridgeTestPattern"; }
    char const* node_help() const override { return "A test pattern."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row) override;

    static float Value(int x, int y, int component, int view)
    {
        return float(x + 1000 * y) + 0.125f * float(component) + 0.5f * float(view);
    }

protected:
    void _validate(bool forReal) override;

private:
    int _box[4] = {0, 0, 8, 6};
    int _frames[2] = {1, 1};
};

class BaseNode : public Zelkor::Binoq::BinoqKRPBase {
public:
    explicit BaseNode(Qv::Image::Node* node) : BinoqKRPBase(node) {}
    char const* Class() const override { return "BridgeTestBase"; }
    char const* node_help() const override { return "A stereo node base."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 3; }
    void knobs(Qv::Image::Knob_Closure& f) override;

protected:
    void _validate(bool forReal) override;
};

enum ThrowMode : int {
    kReturn = 0,             // returns normally
    kInterrupted = 1,        // throws Zelkor::Base::InterruptedException
    kCoreWithMessage = 2,    // a core exception whose user message is "Device %%(Device)%% failed" with Device "gpu0"
    kCoreWithoutMessage = 3, // a core exception without a user message
    kCoreEmptyMessage = 4,   // a core exception whose user message fills in empty
    kStandard = 5,           // std::runtime_error
    kOther = 6,              // an int
};

class ThrowerNode : public Zelkor::KRPSupport::KRPPlanarIop {
public:
    explicit ThrowerNode(Qv::Image::Node* node) : KRPPlanarIop(node) {}
    char const* Class() const override { return "BridgeTestThrower"; }
    char const* node_help() const override { return "Throws from its render."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    bool processStripe(Qv::Image::ImagePlane& plane) override;

protected:
    void _validate(bool forReal) override;

private:
    int _mode = kReturn;
};

class CacheNode : public Zelkor::KRPSupport::KRPPlanarIop, public Zelkor::KRPSupport::KRPImageCacheManager {
public:
    explicit CacheNode(Qv::Image::Node* node) : KRPPlanarIop(node) {}
    char const* Class() const override { return "BridgeTestCache"; }
    char const* node_help() const override { return "Carries an image cache."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void knobs(Qv::Image::Knob_Closure& f) override { addKRPImageCacheKnobs(f); }
    bool processStripe(Qv::Image::ImagePlane& plane) override;

    bool freeingWasEnabledInRender = true;
    KRP::Compute::Device* cacheDeviceInRender = nullptr;

protected:
    void _validate(bool forReal) override;
};

} // namespace BridgeTesting
