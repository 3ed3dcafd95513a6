#pragma once

#include "base/zkErrorString.h"
#include "base/zkRefCounter.h"

#include <utility>

namespace Zelkor::Exceptions {

// Root of the CPU family's exceptions. Each concrete class stands for one kind of failure and answers a
// fixed error number; several classes share a number, so handlers tell them apart by type.
//
// Every exception carries one error record: the registered formats of its number, up to three values
// and the throw site. The function and file texts are kept as pointers (throw sites pass literals); the
// file text is kept from its last backslash on. The message is built only when asked for:
//
//     catch (Zelkor::Exceptions::ExceptionI& failure) { report(failure.getErrorString().getMessage()); }
class ExceptionI : public ZkRefCounter {
public:
    ~ExceptionI() override;

    virtual Errors::ErrorEnum err() const = 0;
    // A heap copy of the same class; the caller owns it.
    virtual ExceptionI* clone() const = 0;
    // The class's own name and the name of its family's base class.
    virtual const char* getName() const = 0;
    virtual const char* getBase() const = 0;

    // Fills the record's class and base names, then gives the record.
    Errors::ErrorString& getErrorString();
    // The record as it stands (class and base names null until getErrorString).
    const Errors::ErrorString& errorString() const { return _errorString; }

protected:
    ExceptionI(const char* function, const char* file, int line, Errors::ErrorEnum number);
    // Stores the value at the next free position.
    void addValue(Value value);

private:
    Errors::ErrorString _errorString;
};

// Base of the general failures.
class Exception : public ExceptionI {
public:
    static constexpr const char* kBaseName = "Exception";

protected:
    Exception(const char* function, const char* file, int line, Errors::ErrorEnum number);
    Exception(const char* function, const char* file, int line, Errors::ErrorEnum number, Value first);
    Exception(const char* function, const char* file, int line, Errors::ErrorEnum number, Value first,
              Value second);
};

// Gives a concrete class its number, names and clone.
template <class Self, class Base, Errors::ErrorEnum Number> class Concrete : public Base {
public:
    Errors::ErrorEnum err() const override { return Number; }
    ExceptionI* clone() const override { return new Self(static_cast<const Self&>(*this)); }
    const char* getBase() const override { return Base::kBaseName; }

protected:
    template <class... V>
    Concrete(const char* function, const char* file, int line, V... values)
        : Base(function, file, line, Number, std::move(values)...)
    {
    }
};

// A failed allocation: the first value is the size in bytes, the second the thing being allocated.
class OutOfMemory : public Concrete<OutOfMemory, Exception, Errors::kOutOfMemory> {
public:
    OutOfMemory(const char* function, const char* file, int line) : Concrete(function, file, line) {}
    OutOfMemory(const char* function, const char* file, int line, Value bytes) : Concrete(function, file, line, bytes) {}
    OutOfMemory(const char* function, const char* file, int line, Value bytes, Value what) : Concrete(function, file, line, bytes, what) {}
    const char* getName() const override { return "OutOfMemory"; }
};

// A failed internal check; the value is the condition's text.
class AssertionFailed : public Concrete<AssertionFailed, Exception, Errors::kAssertionFailed> {
public:
    AssertionFailed(const char* function, const char* file, int line, Value condition) : Concrete(function, file, line, condition) {}
    const char* getName() const override { return "AssertionFailed"; }
};

// The host aborted or cancelled the render.
class Interrupted : public Concrete<Interrupted, Exception, Errors::kInterrupted> {
public:
    Interrupted(const char* function, const char* file, int line) : Concrete(function, file, line) {}
    const char* getName() const override { return "Interrupted"; }
};

// An argument with a value that cannot be used.
class BadValue : public Concrete<BadValue, Exception, Errors::kBadValue> {
public:
    BadValue(const char* function, const char* file, int line, Value what) : Concrete(function, file, line, what) {}
    const char* getName() const override { return "BadValue"; }
};

// A missing object; the value names the operation.
class NullPointer : public Concrete<NullPointer, Exception, Errors::kNullPointer> {
public:
    NullPointer(const char* function, const char* file, int line, Value what) : Concrete(function, file, line, what) {}
    const char* getName() const override { return "NullPointer"; }
};

// An index or size outside its range.
class OutOfRange : public Concrete<OutOfRange, Exception, Errors::kOutOfRange> {
public:
    OutOfRange(const char* function, const char* file, int line) : Concrete(function, file, line) {}
    OutOfRange(const char* function, const char* file, int line, Value what) : Concrete(function, file, line, what) {}
    const char* getName() const override { return "OutOfRange"; }
};

// A wrong pixel or data type: "@1 should be @2".
class WrongType : public Concrete<WrongType, Exception, Errors::kWrongType> {
public:
    WrongType(const char* function, const char* file, int line, Value what, Value expected) : Concrete(function, file, line, what, expected) {}
    const char* getName() const override { return "WrongType"; }
};

// An operation the object does not allow.
class IllegalFunction : public Concrete<IllegalFunction, Exception, Errors::kFailed> {
public:
    IllegalFunction(const char* function, const char* file, int line) : Concrete(function, file, line) {}
    const char* getName() const override { return "IllegalFunction"; }
};

// A failed system call: holds the calling thread's errno (an int) and the system's text for it.
class Errno : public Exception {
public:
    Errors::ErrorEnum err() const override { return Errors::kRuntimeError; }
    const char* getName() const override { return "Errno"; }
    const char* getBase() const override { return "Exception"; }

protected:
    // Reads the calling thread's errno once.
    Errno(const char* function, const char* file, int line);

private:
    Errno(const char* function, const char* file, int line, int error);
};

namespace ExException {

// Base of the failures of the message-template registry.
class ExException : public ExceptionI {
public:
    static constexpr const char* kBaseName = "ExException";

protected:
    using ExceptionI::ExceptionI;
    ExException(const char* function, const char* file, int line, Errors::ErrorEnum number, Value first);
};

// A format with more than six placeholders; the value is the count.
class TooManyTemplateVars : public Concrete<TooManyTemplateVars, ExException, Errors::kTooMany> {
public:
    TooManyTemplateVars(const char* function, const char* file, int line, int count) : Concrete(function, file, line, Value(count)) {}
    const char* getName() const override { return "TooManyTemplateVars"; }
};

// A second format for one placeholder count.
class DuplicateTemplateFormat : public Concrete<DuplicateTemplateFormat, ExException, Errors::kDuplicate> {
public:
    DuplicateTemplateFormat(const char* function, const char* file, int line) : Concrete(function, file, line) {}
    const char* getName() const override { return "DuplicateTemplateFormat"; }
};

// An error number without a template; the value is the number.
class UnregisteredErrorEnum : public Concrete<UnregisteredErrorEnum, ExException, Errors::kNotRegistered> {
public:
    UnregisteredErrorEnum(const char* function, const char* file, int line, int number) : Concrete(function, file, line, Value(number)) {}
    const char* getName() const override { return "UnregisteredErrorEnum"; }
};

// A template without a format for no values; the value is the number.
class ErrorEnumNeedsDefault : public Concrete<ErrorEnumNeedsDefault, ExException, Errors::kNeedsDefault> {
public:
    ErrorEnumNeedsDefault(const char* function, const char* file, int line, int number) : Concrete(function, file, line, Value(number)) {}
    const char* getName() const override { return "ErrorEnumNeedsDefault"; }
};

// A second template for one error number.
class DuplicateTemplate : public Concrete<DuplicateTemplate, ExException, Errors::kDuplicate> {
public:
    DuplicateTemplate(const char* function, const char* file, int line) : Concrete(function, file, line) {}
    const char* getName() const override { return "DuplicateTemplate"; }
};

} // namespace ExException

namespace File {

// Base of the file failures: the verb of the failed operation, the path and the system's error text.
class FileException : public ExceptionI {
public:
    static constexpr const char* kBaseName = "FileException";

protected:
    FileException(const char* function, const char* file, int line, Errors::ErrorEnum number, Value verb,
                  Value path, Value systemText);
};

// A file that cannot be opened.
class FileOpen : public Concrete<FileOpen, FileException, Errors::kFailed> {
public:
    FileOpen(const char* function, const char* file, int line, Value verb, Value path, Value systemText) : Concrete(function, file, line, verb, path, systemText) {}
    const char* getName() const override { return "FileOpen"; }
};

// A directory that cannot be made.
class DirectoryMake : public Concrete<DirectoryMake, FileException, Errors::kFailed> {
public:
    DirectoryMake(const char* function, const char* file, int line, Value verb, Value path, Value systemText) : Concrete(function, file, line, verb, path, systemText) {}
    const char* getName() const override { return "DirectoryMake"; }
};

} // namespace File

namespace Thread {

// Base of the thread failures.
class ThreadException : public ExceptionI {
public:
    static constexpr const char* kBaseName = "ThreadException";

protected:
    ThreadException(const char* function, const char* file, int line, Errors::ErrorEnum number, Value first);
};

// A worker thread that ended with an error ("'thread failed' failed").
class ThreadFailed : public Concrete<ThreadFailed, ThreadException, Errors::kFailed> {
public:
    ThreadFailed(const char* function, const char* file, int line, Value what) : Concrete(function, file, line, what) {}
    const char* getName() const override { return "ThreadFailed"; }
};

} // namespace Thread

} // namespace Zelkor::Exceptions
