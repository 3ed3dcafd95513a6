/*
 * Builds file names from patterns with frame and view tokens. TokenAt is the one place that knows
 * the syntax: expansion and the PatternHas questions both walk the pattern with it, moving on by
 * the token's length. A malformed token throws a HostError when the walk reaches it.
 * FileFrameNumber turns a fractional frame into a whole number.
 */
#include "Tembra/FilePattern.h"

#include "Tembra/FrameRange.h"

#include "Tembra/HostError.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace Tembra {
namespace {

// The width counts digits only and cuts nothing: with 4 digits, 7 gives 0007, -7 gives -0007 and
// 12345 stays whole. The long long keeps the absolute value of the smallest int defined.
std::string PaddedFrame(int frame, int digits) {
  std::string number = std::to_string(std::abs(static_cast<long long>(frame)));
  if (static_cast<int>(number.size()) < digits) {
    number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
  }
  if (frame < 0) number.insert(number.begin(), '-');
  return number;
}

// The first character of a UTF-8 text, all of its bytes ("ü" of "ünten").
std::string_view FirstCharacter(std::string_view text) {
  if (text.empty()) return text;
  const auto lead = static_cast<unsigned char>(text.front());
  // The lead byte tells the length: 0xC3 starts two bytes. substr stops at the end of a text cut
  // short.
  const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.substr(0, length);
}

enum class TokenKind { Literal, Frame, ViewName, ViewLetter };

struct Token {
  TokenKind kind;
  size_t length;  // characters of the pattern it spans
  int digits = 0;
};

// The token that starts at pattern[i].
Token TokenAt(std::string_view pattern, size_t i) {
  if (pattern[i] == '#') {
    size_t n = 0;
    while (i + n < pattern.size() && pattern[i + n] == '#') ++n;
    return {TokenKind::Frame, n, static_cast<int>(n)};
  }
  if (pattern[i] != '%') return {TokenKind::Literal, 1};
  if (i + 1 >= pattern.size()) {
    throw HostError("file pattern '" + std::string(pattern) + "' ends with a lone '%'");
  }
  char next = pattern[i + 1];
  // Spans two characters, but expansion appends only pattern[i], so %% becomes one '%'.
  if (next == '%') return {TokenKind::Literal, 2};
  if (next == 'V') return {TokenKind::ViewName, 2};
  if (next == 'v') return {TokenKind::ViewLetter, 2};
  size_t j = i + 1;
  int digits = 0;
  while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
    digits = digits * 10 + (pattern[j] - '0');
    // Checked at each digit, so a long run of digits cannot overflow the int.
    if (digits > 32) {
      throw HostError("file pattern '" + std::string(pattern) + "' pads the frame to too many digits");
    }
    ++j;
  }
  if (j < pattern.size() && pattern[j] == 'd') return {TokenKind::Frame, j + 1 - i, digits};
  throw HostError("file pattern '" + std::string(pattern) + "' holds the unknown token '" +
                  std::string(pattern.substr(i, j + 1 - i)) +
                  "' (known: ####, %d, %04d, %V, %v, %%)");
}

// Stops at the first match, so a bad token after it goes unreported. Stepping by tokens keeps the
// d of %%d from counting as a frame.
bool PatternHas(std::string_view pattern, TokenKind wanted1, TokenKind wanted2) {
  for (size_t i = 0; i < pattern.size();) {
    Token token = TokenAt(pattern, i);
    if (token.kind == wanted1 || token.kind == wanted2) return true;
    i += token.length;
  }
  return false;
}

}  // namespace

std::string ExpandFilePattern(std::string_view pattern, int frame, std::string_view viewName) {
  std::string result;
  result.reserve(pattern.size() + 16);
  for (size_t i = 0; i < pattern.size();) {
    Token token = TokenAt(pattern, i);
    switch (token.kind) {
      case TokenKind::Literal: result += pattern[i]; break;
      case TokenKind::Frame: result += PaddedFrame(frame, token.digits); break;
      case TokenKind::ViewName: result += viewName; break;
      case TokenKind::ViewLetter: result += FirstCharacter(viewName); break;
    }
    i += token.length;
  }
  return result;
}

int FileFrameNumber(double frame) {
  if (!std::isfinite(frame) || std::abs(frame) > kFrameLimit) {
    throw HostError("frame " + std::to_string(frame) + " is not a frame number");
  }
  // Rounds down, also below zero: 2.7 gives 2 and -0.5 gives -1.
  return static_cast<int>(std::floor(frame));
}

bool PatternHasFrame(std::string_view pattern) {
  return PatternHas(pattern, TokenKind::Frame, TokenKind::Frame);
}

bool PatternHasView(std::string_view pattern) {
  return PatternHas(pattern, TokenKind::ViewName, TokenKind::ViewLetter);
}

}  // namespace Tembra
