#pragma once

#include "core/zkCoreApi.h"

namespace Zelkor::Base {

// A progress sink that maps its own 0..1 range linearly onto a sub-range of its parent.
//
// A value x reported to a sink reaches its parent as x * scale + offset (single precision, product first).
// Values are not clamped. A root sink (no parent) ignores reports and messages; subclasses override report
// and message to end the chain somewhere. The parent is not owned: a child must not outlive it.
class ZK_CORE_API Progress {
public:
    // A root sink: no parent, offset 0, scale 1.
    Progress() noexcept = default;
    // A child whose 0..1 maps onto a..b of parent (b below a runs backwards).
    Progress(Progress* parent, float a, float b) noexcept : _parent(parent), _offset(a), _scale(b - a) {}
    virtual ~Progress();

    virtual void report(float x);
    virtual void message(char const* text);

    void setInterval(float a, float b) noexcept
    {
        _offset = a;
        _scale = b - a;
    }
    float toInterval(float x) const noexcept
    {
        float const scaled = x * _scale;
        return scaled + _offset;
    }
    Progress* parent() const noexcept { return _parent; }

private:
    Progress* _parent = nullptr;
    float _offset = 0.0f;
    float _scale = 1.0f;
};

// Reports fraction to sink, then text when not null. A null sink does nothing.
ZK_CORE_API void reportProgress(Progress* sink, float fraction, char const* text);

} // namespace Zelkor::Base
