/*
 * String helpers that, apart from the buffer formatting, return new strings and leave their input
 * as it was. Two notions of white space are in use: the Trim functions work with a fixed set of
 * six characters, while StripWhitespace and the two character searches ask std::isspace, which
 * follows the C locale in force.
 */
#include "base/zkStringUtils.h"

#include "base/zkSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace Zelkor::String {

namespace {

constexpr const char* kFixedWhitespace = " \t\f\v\n\r";

// std::isspace is undefined for negative values other than EOF, so a char has to pass through
// unsigned char first.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

} // namespace

std::vector<std::string> tokenise(const std::string& separators, const std::string& text)
{
    std::vector<std::string> tokens;
    // Runs of separators count as one and those at the ends are skipped: with "," the text ",a,,b"
    // gives "a" and "b", and no token is empty.
    std::size_t start = text.find_first_not_of(separators);
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(separators, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    return tokens;
}

int ZkSnprintf(char* buffer, std::uint64_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The length is that of the full text, so an answer of `size` or more means the buffer got a
    // cut version.
    const int length = System::VSnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

std::string StripWhitespace(const std::string& text)
{
    std::string kept;
    // Inner white space goes too: " a b " becomes "ab".
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept), [](char c) { return !isSpace(c); });
    return kept;
}

std::string TrimWhitespaceStart(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kFixedWhitespace);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimWhitespaceEnd(const std::string& text)
{
    const std::size_t last = text.find_last_not_of(kFixedWhitespace);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string TrimWhitespace(const std::string& text) { return TrimWhitespaceEnd(TrimWhitespaceStart(text)); }

std::string GetFirstNonWhiteSpaceCharacter(const std::string& text)
{
    const auto found = std::find_if_not(text.begin(), text.end(), isSpace);
    return found == text.end() ? std::string() : std::string(1, *found);
}

std::string GetLastNonWhiteSpaceCharacter(const std::string& text)
{
    const auto found = std::find_if_not(text.rbegin(), text.rend(), isSpace);
    return found == text.rend() ? std::string() : std::string(1, *found);
}

std::string ToLower(const std::string& text)
{
    std::string result(text);
    for (char& c : result)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string ToUpper(const std::string& text)
{
    std::string result(text);
    for (char& c : result)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

std::string ToString(float value, int width) { return GenericToStringPadded(value, width, '0'); }

} // namespace Zelkor::String
