#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// Text helpers. Bytes are not interpreted as multi-byte characters.
namespace Zelkor::String {

// The runs of text between separator characters: a run of separators counts as one, separators at
// either end give no token, no token is empty. An empty separator set gives the whole text.
std::vector<std::string> tokenise(const std::string& separators, const std::string& text);

// The same as System::Snprintf.
int ZkSnprintf(char* buffer, std::uint64_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Removes every whitespace byte (by the locale's classification) wherever it stands.
std::string StripWhitespace(const std::string& text);
// Trim the run of space, tab, form feed, vertical tab, newline and carriage return at the start, the
// end, or both.
std::string TrimWhitespaceStart(const std::string& text);
std::string TrimWhitespaceEnd(const std::string& text);
std::string TrimWhitespace(const std::string& text);
// The first (last) byte that is not whitespace (by classification), as a one-character text; empty when
// there is none.
std::string GetFirstNonWhiteSpaceCharacter(const std::string& text);
std::string GetLastNonWhiteSpaceCharacter(const std::string& text);
// Byte by byte through the locale's case mapping.
std::string ToLower(const std::string& text);
std::string ToUpper(const std::string& text);

// The value as an output stream writes it by default, right-aligned in a field of width filled with fill
// (never cut). A float is written as a double: 2 gives "2", 3.14159265 gives "3.14159".
template <class T> std::string GenericToStringPadded(const T& value, int width, char fill)
{
    std::ostringstream stream;
    stream.fill(fill);
    stream.width(width);
    if constexpr (std::is_same_v<T, float>)
        stream << double(value);
    else
        stream << value;
    return stream.str();
}
// GenericToStringPadded with the digit zero as fill: ToString(2.5f, 5) is "002.5".
std::string ToString(float value, int width);

// Closes a message stream before its text is taken; does nothing.
inline void terminateStrStream(std::ostringstream&) {}

} // namespace Zelkor::String
