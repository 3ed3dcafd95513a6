/*
 * Parses frame ranges given as text. ParseFrameRange consumes one frame or FIRST-LAST from the
 * front with TakeInteger, then checks order and limits; ParseFrameRanges splits a list at its
 * commas, expands the pieces and returns the frames sorted without duplicates.
 */
#include "Tembra/FrameRange.h"

#include "Tembra/HostError.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace Tembra {
namespace {

// Reads an integer at the start of `text`, moving past it; false when there is none.
bool TakeInteger(std::string_view& text, int& value) {
  const char* end = text.data() + text.size();
  // from_chars takes a minus sign but no plus or leading space, so -5--1 reads as -5 to -1 and the
  // second piece of "1, 3" is refused.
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

std::vector<int> ParseFrameRanges(std::string_view text) {
  constexpr long long kMostFrames = 1000000;
  std::vector<int> frames;
  size_t start = 0;
  // The <= hands an empty last piece to ParseFrameRange, so empty text and a trailing comma are
  // errors.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const FrameRange range = ParseFrameRange(text.substr(start, comma - start));
    // Tested before expanding, so a huge range costs no memory. Repeated frames count too, as
    // duplicates go only at the end.
    if (static_cast<long long>(frames.size()) + range.last - range.first + 1 > kMostFrames) {
      throw HostError("frame ranges '" + std::string(text) + "' hold more than 1000000 frames");
    }
    for (long long f = range.first; f <= range.last; ++f) frames.push_back(static_cast<int>(f));
    start = comma + 1;
  }
  std::sort(frames.begin(), frames.end());
  // unique drops only equal neighbours, hence the sort: 5,1-3,2 gives 1, 2, 3, 5.
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

}  // namespace Tembra
