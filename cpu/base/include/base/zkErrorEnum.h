#pragma once

namespace Zelkor::Errors {

// The error numbers of the CPU family. Each has registered message templates (Initialise).
enum ErrorEnum : int {
    kOK = 0,
    kUnknownError = 1,
    kOutOfRange = 2,
    kWrongType = 3,
    kFailed = 4,
    kOutOfMemory = 5,
    kOverflow = 6,
    kUnderflow = 7,
    kUndefined = 8,
    kNullPointer = 9,
    kTooMany = 10,
    kDuplicate = 11,
    kNotRegistered = 12,
    kNeedsDefault = 13,
    kNotSupported = 14,
    kMissing = 15,
    kUnknownItem = 16,
    kBadValue = 17,
    kTooBig = 18,
    kTooSmall = 19,
    kBusy = 20,
    kLocked = 21,
    kAssertionFailed = 22,
    kRuntimeError = 23,
    kInterrupted = 24,
};

// The numbers 0 .. kLastError all have templates once the registry is filled.
inline constexpr int kLastError = kInterrupted;

} // namespace Zelkor::Errors
