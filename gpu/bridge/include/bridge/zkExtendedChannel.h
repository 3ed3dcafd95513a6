#pragma once

// A named host channel ("mask_occlusion.alpha") looked up, or created, on its first conversion to a host
// channel and remembered afterwards. Conversions are thread-safe: concurrent first conversions may both look
// the name up; they store the same number.

#include "Qv/Image/Channel.h"

#include <atomic>

namespace Zelkor::Binoq {

class ExtendedChannel {
public:
    // name is not copied: it must outlive the object (a string literal).
    explicit ExtendedChannel(char const* name) : _name(name) {}

    char const* name() const { return _name; }

    // The remembered channel when it is a named one (above 19); otherwise the host's getChannel(name, true),
    // remembered.
    operator Qv::Image::Channel() const;

private:
    char const* _name;
    mutable std::atomic<int> _channel{Qv::Image::Chan_Black};
};

} // namespace Zelkor::Binoq
