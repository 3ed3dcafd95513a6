#include "Tembra/FrameRange.h"

#include "Tembra/HostError.h"

#include <charconv>
#include <string>

namespace Tembra {
namespace {

// Reads an integer at the start of `text`, moving past it; false when there is none.
bool TakeInteger(std::string_view& text, int& value) {
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || next == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(next - text.data()));
  return true;
}

}  // namespace

FrameRange ParseFrameRange(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text).push_back('\'');
  std::string_view rest = text;
  FrameRange range;
  if (!TakeInteger(rest, range.first)) {
    throw HostError("frame range " + quoted + " must be a frame or FIRST-LAST, such as 1-10");
  }
  range.last = range.first;
  if (!rest.empty()) {
    if (rest.front() != '-') {
      throw HostError("frame range " + quoted + " must be a frame or FIRST-LAST, such as 1-10");
    }
    rest.remove_prefix(1);
    if (!TakeInteger(rest, range.last) || !rest.empty()) {
      throw HostError("frame range " + quoted + " must be a frame or FIRST-LAST, such as 1-10");
    }
  }
  if (range.last < range.first) {
    throw HostError("frame range " + quoted + " ends before it starts");
  }
  if (range.first < -kFrameLimit || range.last > kFrameLimit) {
    throw HostError("frame range " + quoted + " must lie within " + std::to_string(-kFrameLimit) + " to " +
                    std::to_string(kFrameLimit));
  }
  return range;
}

}  // namespace Tembra
