#pragma once

// Run-time binding of an outside library by name: the first library of a list that dlopen (lazy binding)
// opens is kept open for the life of the process, and functions are looked up in it by name. A library or
// function that is not there gives a null address and a reason, never a failure to load the plug-in.

#include "core/zkException.h"

#include <string>

namespace KRP::LinkFree {

class SymbolFetcher {
public:
    // The address of function `name` in the fetcher's library, or null. The first call tries the libraries of
    // libraryNames (an array ending with a null entry) in order and keeps the first that opens; later calls,
    // and a first call with a null or empty list, use what the first call found. A library that failed to
    // open is not tried again.
    void* GetSymbol(char const* name, char const* const* libraryNames);

    // Whether a library is open, its name, and why not (the loader's message) when none opened.
    bool loaded() const noexcept { return _lib != nullptr; }
    std::string const& libraryName() const noexcept { return _libraryName; }
    std::string const& failure() const noexcept { return _failure; }

private:
    bool _checkedIt = false;
    void* _lib = nullptr;
    std::string _libraryName;
    std::string _failure = "no library has been tried yet";
};

// A function of a run-time bound library that is needed and was not bound:
// "%%(Library)%% function %%(Function)%% is not available: %%(Reason)%%."
class MissingEntryPointException : public Zelkor::Base::Exception {
public:
    MissingEntryPointException(std::string const& library, std::string const& function, std::string const& reason);
    MissingEntryPointException(MissingEntryPointException const&) = default;
    ~MissingEntryPointException() override;
};

// Throws MissingEntryPointException for function `name` of library `library` whose pointer is empty; reason
// from the fetcher that bound the table.
[[noreturn]] void ThrowMissingEntryPoint(char const* library, char const* name, SymbolFetcher const& fetcher);

} // namespace KRP::LinkFree
