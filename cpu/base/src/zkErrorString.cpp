/*
 * Turns an error record into text. A template holds several wordings keyed by their number of
 * placeholders, and the number of values in a record picks the wording. The stream operator prints
 * number, function, file, line, message and class name, calling getMessage only when a matching
 * wording exists and otherwise quoting the one without values. The colour flag is shared by the
 * whole program and is read once per record.
 */
#include "base/zkErrorString.h"

#include "base/zkException.h"
#include "base/zkExceptionTemplate.h"
#include "base/zkStringUtils.h"

#include <cctype>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace Zelkor::Errors {

std::atomic<bool> gZkDumpColourStack{false};

namespace {

constexpr const char* kThrowFile = "Base/src/zkException";
constexpr int kMaxPlaceholders = 6;

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Counts occurrences: "@1 should be @2" gives 2. Reading c[1] stays within the string, since the
// terminator follows the last character.
int countPlaceholders(const char* format)
{
    int count = 0;
    for (const char* c = format; *c; ++c)
        if (c[0] == '@' && isDigit(c[1]))
            ++count;
    return count;
}

// Keeps the caller's stream format (fill, width, flags) over a record's output.
class FormatKeeper {
public:
    explicit FormatKeeper(std::ostream& stream)
        : _stream(stream), _flags(stream.flags()), _fill(stream.fill()), _width(stream.width())
    {
    }
    ~FormatKeeper()
    {
        // Runs also when getMessage throws halfway through a record.
        _stream.flags(_flags);
        _stream.fill(_fill);
        _stream.width(_width);
    }
    FormatKeeper(const FormatKeeper&) = delete;
    FormatKeeper& operator=(const FormatKeeper&) = delete;

private:
    std::ostream& _stream;
    std::ios_base::fmtflags _flags;
    char _fill;
    std::streamsize _width;
};

// Pads to four digits, so 42 prints as "0042" and 12345 in full. The fill character stays changed
// until the record's FormatKeeper restores it.
void writeZeroFilled(std::ostream& stream, int number)
{
    stream << std::right << std::setfill('0') << std::setw(4) << number;
}

void writeUnregistered(std::ostream& stream, ErrorEnum number)
{
    stream << "Unregistered Error (" << int(number) << ')';
}

} // namespace

// The result points into the given path, which must therefore outlive it. The backslash is kept, a
// path without one comes back whole, and null stays null.
const char* recordedFile(const char* path)
{
    const char* last = path ? std::strrchr(path, '\\') : nullptr;
    return last ? last : path;
}

void Template::addFormatString(const char* format)
{
    const int count = countPlaceholders(format);
    if (count > kMaxPlaceholders)
        throw Exceptions::ExException::TooManyTemplateVars("unknown()", kThrowFile, __LINE__, count);
    // The placeholder count is the key, so two wordings with equal counts could not be told apart.
    if (_formats.count(count))
        throw Exceptions::ExException::DuplicateTemplateFormat("unknown()", kThrowFile, __LINE__);
    _formats.emplace(count, format);
}

// Replaces each placeholder by its value: "[@1] '@2'" with the values 2 and "text" becomes "[2]
// 'text'". Without a wording for this number of values it returns the value-free one unexpanded.
std::string ErrorString::getMessage() const
{
    std::ostringstream message;
    const auto chosen = formats.find(int(values.size()));
    if (chosen == formats.end()) {
        const auto fallback = formats.find(0);
        if (fallback != formats.end())
            message << fallback->second;
        else
            writeUnregistered(message, number);
        return message.str();
    }
    for (const char* c = chosen->second; *c; ++c) {
        if (*c != '@') {
            message << *c;
            continue;
        }
        if (!isDigit(c[1]))
            continue; // a lone "@" is dropped
        // Placeholders count from 1 and values from 0, so "@1" reads key 0; a digit without a
        // value throws.
        const auto value = values.find(c[1] - '1');
        if (value == values.end())
            throw Exceptions::AssertionFailed("unknown()", kThrowFile, __LINE__, "false");
        message << value->second;
        // Steps over the digit, which the loop would otherwise print.
        ++c;
    }
    String::terminateStrStream(message);
    return message.str();
}

std::ostream& operator<<(std::ostream& stream, const ErrorString& record)
{
    const FormatKeeper keeper(stream);
    const bool colour = gZkDumpColourStack.load();
    const char* marker = colour ? "#FC(4)" : "";

    stream << (colour ? "#FC(4) [ Err " : " [ Err ");
    writeZeroFilled(stream, int(record.number));
    stream << "]\n   ";

    if (record.function && std::strcmp(record.function, "unknown()") != 0) {
        const std::size_t length = std::strlen(record.function);
        // Long names keep their end: three dots and the last 77 characters make 80.
        if (length > 80)
            stream << "..." << (record.function + length - 77);
        else
            stream << record.function;
        stream << "() ";
    }
    if (record.file) {
        stream << marker << (std::strlen(record.file) > 74 ? "..." : "") << record.file;
        if (record.line != 0) {
            stream << marker << '(';
            writeZeroFilled(stream, record.line);
            stream << ")\n   ";
        }
    }

    // The same test as in getMessage, made here so that the fallback text can be set in quotes.
    if (record.formats.count(int(record.values.size()))) {
        stream << (colour ? "#FC(R)" : "") << record.getMessage();
    } else {
        stream << '"';
        const auto fallback = record.formats.find(0);
        if (fallback != record.formats.end())
            stream << fallback->second;
        else
            writeUnregistered(stream, record.number);
        stream << '"';
    }

    if (record.className)
        stream << marker << " (" << record.className << ')';
    stream << std::endl;
    return stream;
}

// Prints a bare template, without values or a place in the code. An unregistered number is shown
// as such, because getTemplate then answers an entry that is not in the registry.
void Dump(std::ostream& stream, ErrorEnum number)
{
    const Template entry = getTemplate(number);
    ErrorString record;
    record.number = entry.number();
    record.formats = entry.formats();
    stream << record << '\n' << std::flush;
}

} // namespace Zelkor::Errors
