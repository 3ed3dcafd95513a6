#include "bridge/zkExtendedChannel.h"

namespace Zelkor::Binoq {

namespace {
constexpr int kLastFixedChannel = 19;
}

ExtendedChannel::operator Qv::Image::Channel() const
{
    if (_channel > kLastFixedChannel) return _channel;
    _channel = Qv::Image::getChannel(_name, true);
    return _channel;
}

} // namespace Zelkor::Binoq
