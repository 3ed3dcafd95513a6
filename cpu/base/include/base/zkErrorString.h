#pragma once

#include "base/zkErrorEnum.h"
#include "base/zkValue.h"

#include <atomic>
#include <iosfwd>
#include <map>
#include <string>

namespace Zelkor::Errors {

// The message formats of one error number, keyed by how many values each is written for.
//
// A format names the values by the placeholders "@1" .. "@6" ("@1" is the first value). The format
// texts are not copied: they must live as long as the template (all formats are literals).
class Template {
public:
    using Formats = std::map<int, const char*>;

    explicit Template(ErrorEnum number = kUnknownError) : _number(number) {}

    // Adds a format under its count of placeholders (a "@" followed by a decimal digit). Throws
    // ExException::TooManyTemplateVars (holding the count) for more than six placeholders and
    // ExException::DuplicateTemplateFormat when the template already has a format for that count.
    void addFormatString(const char* format);

    ErrorEnum number() const { return _number; }
    const Formats& formats() const { return _formats; }

private:
    ErrorEnum _number;
    Formats _formats;
};

// The error record of an exception: its number, a copy of its number's formats, its values by
// position (0 is what "@1" stands for), where it was thrown, and the names of its class and base
// (null until the exception's getErrorString fills them). Texts are pointers to literals.
struct ErrorString {
    ErrorEnum number = kUnknownError;
    Template::Formats formats;
    std::map<int, Value> values;
    const char* function = nullptr;
    const char* file = nullptr;
    int line = 0;
    const char* className = nullptr;
    const char* baseName = nullptr;

    // The user's text: the format written for exactly as many values as the record holds, with its
    // placeholders replaced by the values (a "@" not followed by a digit is dropped). Without such a
    // format, the format for no values; for a number with no formats, "Unregistered Error (N)".
    // Throws AssertionFailed when a placeholder names a position that holds no value.
    std::string getMessage() const;
};

// The part of a source path a record keeps: from its last backslash on, the backslash included; the
// whole path when it has none (a forward slash is not looked for).
const char* recordedFile(const char* path);

// When set, record output carries the colour markers "#FC(4)" and "#FC(R)". Set by the error report.
extern std::atomic<bool> gZkDumpColourStack;

// Writes one record of the error report (three lines: number, throw site, message and class). The
// caller's stream keeps its fill, width and adjustment.
std::ostream& operator<<(std::ostream& stream, const ErrorString& record);

// Writes the record of a number with no values and no throw site, then one more line break.
void Dump(std::ostream& stream, ErrorEnum number);

} // namespace Zelkor::Errors
