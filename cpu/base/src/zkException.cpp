/*
 * Builds the error record that each exception carries. The base constructor looks up the template
 * for the error number and stores a copy with the place of the throw; the derived constructors
 * then add their values in order. That order decides which placeholder each value fills, and their
 * number decides which wording is used. The class names are added only when the record is
 * requested.
 */
#include "base/zkException.h"

#include "base/zkExceptionTemplate.h"
#include "base/zkSystem.h"

#include <cerrno>
#include <cstring>

namespace Zelkor::Exceptions {

ExceptionI::ExceptionI(const char* function, const char* file, int line, Errors::ErrorEnum number)
{
    const Errors::Template entry = Errors::getTemplate(number);
    _errorString.number = entry.number();
    _errorString.formats = entry.formats();
    _errorString.function = function;
    _errorString.file = Errors::recordedFile(file);
    _errorString.line = line;
}

ExceptionI::~ExceptionI() = default;

// The names are refreshed on each request, and the reference is to this exception's own record, so
// it must not outlive the exception.
Errors::ErrorString& ExceptionI::getErrorString()
{
    _errorString.className = getName();
    _errorString.baseName = getBase();
    return _errorString;
}

void ExceptionI::addValue(Value value)
{
    // One past the highest key, so values sit at 0, 1, 2 in the order added, matching "@1", "@2",
    // "@3".
    const int position = _errorString.values.empty() ? 0 : _errorString.values.rbegin()->first + 1;
    _errorString.values.emplace(position, std::move(value));
}

Exception::Exception(const char* function, const char* file, int line, Errors::ErrorEnum number)
    : ExceptionI(function, file, line, number)
{
}

Exception::Exception(const char* function, const char* file, int line, Errors::ErrorEnum number, Value first)
    : ExceptionI(function, file, line, number)
{
    addValue(std::move(first));
}

Exception::Exception(const char* function, const char* file, int line, Errors::ErrorEnum number, Value first,
                     Value second)
    : ExceptionI(function, file, line, number)
{
    addValue(std::move(first));
    addValue(std::move(second));
}

Errno::Errno(const char* function, const char* file, int line)
    : Errno(function, file, line, errno)
{
}

// Two values select the wording "[@1] '@2'", so the code stands in brackets before its text.
Errno::Errno(const char* function, const char* file, int line, int error)
    : Exception(function, file, line, Errors::kRuntimeError, error, System::StrError(error))
{
}

namespace ExException {

ExException::ExException(const char* function, const char* file, int line, Errors::ErrorEnum number, Value first)
    : ExceptionI(function, file, line, number)
{
    addValue(std::move(first));
}

} // namespace ExException

namespace File {

// Three values suit a wording such as "Failed to @1 @2 - @3": verb, path, then system text.
// Swapping the calls would swap the words.
FileException::FileException(const char* function, const char* file, int line, Errors::ErrorEnum number,
                             Value verb, Value path, Value systemText)
    : ExceptionI(function, file, line, number)
{
    addValue(std::move(verb));
    addValue(std::move(path));
    addValue(std::move(systemText));
}

} // namespace File

namespace Thread {

// The single value selects the wording with one placeholder.
ThreadException::ThreadException(const char* function, const char* file, int line, Errors::ErrorEnum number,
                                 Value first)
    : ExceptionI(function, file, line, number)
{
    addValue(std::move(first));
}

} // namespace Thread

} // namespace Zelkor::Exceptions
