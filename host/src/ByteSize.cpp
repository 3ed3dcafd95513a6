/*
 * Turns a size such as 512M into bytes: the digits are read first, then one optional suffix letter
 * picks a power-of-two shift, and a rejected text is quoted in the HostError it throws.
 */
#include "Tembra/ByteSize.h"

#include "Tembra/HostError.h"

#include <charconv>
#include <limits>
#include <string>

namespace Tembra {

std::uint64_t ParseByteSize(std::string_view text) {
  auto bad = [&](const char* why) {
    return HostError("the size '" + std::string(text) + "' " + why +
                     " (a whole number of bytes, optionally with K, M, G or T: 512M, 4G)");
  };
  std::uint64_t count = 0;
  const char* end = text.data() + text.size();
  const auto [next, status] = std::from_chars(text.data(), end, count);
  if (status == std::errc::result_out_of_range) throw bad("is too large");
  if (status != std::errc() || next == text.data()) throw bad("is not a size");
  int shift = 0;
  if (next != end) {
    if (next + 1 != end) throw bad("is not a size");
    switch (*next) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      case 'T': shift = 40; break;
      default: throw bad("is not a size");
    }
  }
  // Compared before shifting, since the shift would drop high bits silently: with T the largest
  // count is 16777215, and 16777216T is refused.
  if (count > (std::numeric_limits<std::uint64_t>::max() >> shift)) throw bad("is too large");
  return count << shift;
}

}  // namespace Tembra
