#pragma once

#include <string_view>

namespace Tembra {

// An inclusive range of frames.
struct FrameRange {
  int first = 1;
  int last = 1;
};

// Parses "A" or "A-B" (integers, either may be negative: "-3--1"); B must not be below A.
// Throws HostError quoting the text when it is not such a range.
FrameRange ParseFrameRange(std::string_view text);

}  // namespace Tembra
