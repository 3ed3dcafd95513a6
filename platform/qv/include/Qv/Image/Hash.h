#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Qv::Image {

// A 64-bit hash of everything that changes a node's output. Values are appended in order; the same
// sequence of appended values always gives the same value, and order matters.
class Hash {
public:
  static constexpr std::uint64_t kInitial = 0xcbf29ce484222325ULL;

  Hash() = default;
  explicit Hash(std::uint64_t value) : _value(value) {}

  std::uint64_t value() const { return _value; }
  void reset() { _value = kInitial; }

  void append(const void* bytes, std::size_t size);
  void append(bool v) { appendWord(v ? 1u : 0u); }
  void append(int v) { appendWord(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
  void append(unsigned v) { appendWord(v); }
  void append(long v) { appendWord(static_cast<std::uint64_t>(v)); }
  void append(unsigned long v) { appendWord(v); }
  void append(long long v) { appendWord(static_cast<std::uint64_t>(v)); }
  void append(unsigned long long v) { appendWord(v); }
  // Floating-point values are hashed by their bits, with -0.0 taken as 0.0.
  void append(float v);
  void append(double v);
  // Text is hashed with its length, so ("ab", "c") and ("a", "bc") differ. A null pointer hashes as "".
  void append(const char* text);
  void append(std::string_view text);
  void append(const Hash& other) { appendWord(other._value); }

  bool operator==(const Hash& other) const = default;

private:
  void appendWord(std::uint64_t word);

  std::uint64_t _value = kInitial;
};

} // namespace Qv::Image
