#pragma once

#include <string_view>
#include <vector>

namespace Tembra {

// The largest frame number in either direction: file names hold frames from -1000000000 to
// 1000000000.
constexpr int kFrameLimit = 1000000000;

// An inclusive range of frames.
struct FrameRange {
  int first = 1;
  int last = 1;
};

// Parses "A" or "A-B" (integers, either may be negative: "-3--1"); B must not be below A, and both
// lie within +-kFrameLimit. Throws HostError quoting the text when it is not such a range.
FrameRange ParseFrameRange(std::string_view text);

// Parses ranges separated by commas ("1-5,8,10-12") into their frames, in ascending order, each once.
// Throws HostError quoting the text of a bad range, or when the ranges hold more than 1,000,000 frames.
std::vector<int> ParseFrameRanges(std::string_view text);

}  // namespace Tembra
