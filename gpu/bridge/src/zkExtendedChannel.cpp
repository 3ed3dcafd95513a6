/*
 * Resolves a channel from its name on conversion and keeps the result in an atomic.
 */
#include "bridge/zkExtendedChannel.h"

namespace Zelkor::Binoq {

namespace {
constexpr int kLastFixedChannel = 19;
}

ExtendedChannel::operator Qv::Image::Channel() const
{
    int const known = _channel.load(std::memory_order_relaxed);
    // Values up to 19 are looked up again by name.
    if (known > kLastFixedChannel) return static_cast<Qv::Image::Channel>(known);
    Qv::Image::Channel const found = Qv::Image::getChannel(_name, true);
    _channel.store(found, std::memory_order_relaxed);
    return found;
}

} // namespace Zelkor::Binoq
