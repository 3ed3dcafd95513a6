#pragma once

// The host-side base of every GPU node: a host planar node (the whole output plane in one renderStripe call,
// rows served from it) that carries the compute settings, drives the host's progress display as a progress
// sink, and turns the outcome of a render into the node's error.
//
// The contract of a GPU render, kept by every node's own renderStripe (renderGuarded does it for them):
//   - an interruption (Zelkor::Base::InterruptedException, from checkInterrupted) ends it silently;
//   - an exception of the core-services family sets the node's error to its filled "UserMessage"
//     ("Exception while running kernel on device" when that is empty);
//   - any other exception sets "Exception while running kernel on device".

#include "bridge/zkKRPSettings.h"

#include "core/zkException.h"
#include "core/zkInterruptedException.h"
#include "core/zkProgress.h"

#include "Qv/Image/Box.h"
#include "Qv/Image/Hash.h"
#include "Qv/Image/PlanarIop.h"

#include <string>
#include <utility>

namespace Zelkor::KRPSupport {

// A render request: the hash of the node and the box asked for. The default has all 64 hash bits set and the
// box (0, 0, 0, 0).
class RenderInfo {
public:
    RenderInfo() = default;
    RenderInfo(Qv::Image::Hash const& hash, Qv::Image::Box const& box) : _hash(hash), _box(box) {}

    void hash(Qv::Image::Hash const& hash) { _hash = hash; }
    void box(Qv::Image::Box const& box) { _box = box; }
    Qv::Image::Hash const& hash() const { return _hash; }
    Qv::Image::Box const& box() const { return _box; }

    // Equal hash and all four box coordinates.
    bool operator==(RenderInfo const& other) const { return _hash == other._hash && _box == other._box; }
    bool operator!=(RenderInfo const& other) const { return !(*this == other); }

private:
    Qv::Image::Hash _hash{~0ULL};
    Qv::Image::Box _box;
};

// The last request and whether the render of it failed. A recorded failure holds until the request changes.
class RenderState {
public:
    // A request that differs from the last one becomes the last one and clears the failure.
    void update(RenderInfo const& info);
    void setLastRenderFailed(bool failed) { _lastRenderFailed = failed; }
    bool isOK() const { return !_lastRenderFailed; }

private:
    RenderInfo _lastRequest;
    bool _lastRenderFailed = false;
};

class KRPPlanarIop : public Qv::Image::PlanarIop, public KRPSettings, public Zelkor::Base::Progress {
public:
    static char const* const kGenericErrorMessage; // "Exception while running kernel on device"

    // The host planar node, then the settings (contexts fetched), then a root progress sink.
    explicit KRPPlanarIop(Qv::Image::Node* node);
    ~KRPPlanarIop() override;

    void append(Qv::Image::Hash& hash) override;
    void engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row) override;

    // The default render: checks for interruption, runs processStripe, and handles the outcome as the
    // contract above. Nodes replace it with their own render, usually built on renderGuarded.
    void renderStripe(Qv::Image::ImagePlane& plane) override;

    // The work of the default render; the base does nothing and returns true.
    virtual bool processStripe(Qv::Image::ImagePlane& plane);

    // y = toInterval(x): 1 or more dismisses the host's progress display, anything else (NaN included) is
    // shown as a fraction.
    void report(float x) override;
    // Shows text as the node's progress message (plain text, never a format).
    void message(char const* text) override;

    // Throws Zelkor::Base::InterruptedException when the host has aborted the node.
    void checkInterrupted() const;

    // useGPU is on, there is a GPU context and the last render has not failed.
    bool useGPUForStripe() const;

    // Runs body under the three handlers of a GPU render: silent end on interruption, the core exception's
    // user message, the generic text for anything else. Returns true when body returned normally.
    template <class Body>
    bool renderGuarded(Body&& body)
    {
        try {
            std::forward<Body>(body)();
            return true;
        } catch (Zelkor::Base::InterruptedException const&) {
            return false;
        } catch (Zelkor::Base::Exception const& e) {
            error(ErrorTextOf(e));
            return false;
        } catch (...) {
            error(kGenericErrorMessage);
            return false;
        }
    }

    // The node error of a core exception: its filled "UserMessage", or kGenericErrorMessage when that is empty.
    static std::string ErrorTextOf(Zelkor::Base::Exception const& e);

protected:
    void _validate(bool forReal) override;

    RenderState renderState;
};

} // namespace Zelkor::KRPSupport
