/*
 * Looks up functions by name in a shared library opened at run time, and builds the exception for
 * those that are not there. The first GetSymbol call with library names loads the library, and
 * later calls reuse its handle. The failure texts gathered while loading become the reason that
 * ThrowMissingEntryPoint reports.
 */
#include "fft/krpSymbolFetcher.h"

#include "core/zkThrow.h"

#include <dlfcn.h>

namespace KRP::LinkFree {

void* SymbolFetcher::GetSymbol(char const* name, char const* const* libraryNames)
{
    // One attempt is made per fetcher: the flag is set before the loop, so a failed load is not
    // repeated and later library lists are ignored. A null or empty list does not use the attempt
    // up.
    if (!_checkedIt && libraryNames != nullptr && libraryNames[0] != nullptr) {
        _checkedIt = true;
        _failure.clear();
        for (char const* const* library = libraryNames; *library != nullptr; ++library) {
            _lib = dlopen(*library, RTLD_LAZY);
            if (_lib != nullptr) {
                _libraryName = *library;
                break;
            }
            char const* const why = dlerror();
            _failure += (_failure.empty() ? "" : "; ") + std::string(why ? why : *library);
        }
    }
    return _lib != nullptr ? dlsym(_lib, name) : nullptr;
}

MissingEntryPointException::MissingEntryPointException(std::string const& library, std::string const& function,
                                                       std::string const& reason)
{
    decorate("UserMessage", "%%(Library)%% function %%(Function)%% is not available: %%(Reason)%%.");
    decorate("Library", library);
    decorate("Function", function);
    decorate("Reason", reason);
}

MissingEntryPointException::~MissingEntryPointException() = default;

void ThrowMissingEntryPoint(char const* library, char const* name, SymbolFetcher const& fetcher)
{
    std::string const reason = fetcher.loaded() ? fetcher.libraryName() + " does not export it"
                                                : "the library could not be loaded (" + fetcher.failure() + ")";
    MissingEntryPointException failure(library, name, reason);
    ZK_THROW(failure);
}

} // namespace KRP::LinkFree
