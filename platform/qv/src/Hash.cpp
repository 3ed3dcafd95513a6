/*
 * Folds values into a running 64-bit hash. The append overloads all end in appendWord, which mixes
 * each word into _value, so the order of appends matters.
 */
#include "Qv/Image/Hash.h"

#include <cstring>

namespace Qv::Image {

namespace {
// Final mixer of SplitMix64: every input bit affects every output bit.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
} // namespace

void Hash::appendWord(std::uint64_t word) {
  _value = mix(_value ^ mix(word + 0x9e3779b97f4a7c15ULL));
}

void Hash::append(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  // The length goes in before the data because the tail is padded with zeros: the bytes 1 and 1, 0
  // give the same tail word and differ just in this one.
  appendWord(size);
  while (size >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    appendWord(w);
    p += 8;
    size -= 8;
  }
  if (size > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, size);
    appendWord(w);
  }
}

void Hash::append(float v) { append(static_cast<double>(v)); }

void Hash::append(double v) {
  // Minus zero equals zero but has other bits; equal values must hash alike.
  if (v == 0.0) v = 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  appendWord(bits);
}

void Hash::append(const char* text) { append(std::string_view(text ? text : "")); }

void Hash::append(std::string_view text) { append(text.data(), text.size()); }

} // namespace Qv::Image
