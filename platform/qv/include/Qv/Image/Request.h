#pragma once

#include "Qv/Image/Box.h"
#include "Qv/Image/ChannelSet.h"

#include <vector>

namespace Qv::Image {

class Iop;

// One request of a node for one of its inputs: that input (a flat input number), a box, the channels
// and the number of times the node will ask for each pixel.
struct RequestData {
  int input = 0;
  Box box;
  ChannelSet channels;
  int count = 1;
};

// What a node's getRequests asks of its inputs.
class RequestOutput {
public:
  void request(int input, const Box& box, const ChannelSet& channels, int count = 1) {
    _requests.push_back({input, box, channels, count});
  }
  const std::vector<RequestData>& requests() const { return _requests; }

private:
  std::vector<RequestData> _requests;
};

} // namespace Qv::Image
