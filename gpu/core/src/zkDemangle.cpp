/*
 * Turns a mangled C++ name into readable text without the space after commas, or keeps the given
 * name when it cannot be demangled.
 */
#include "core/zkDemangle.h"

#include <cstdlib>
#include <cxxabi.h>

namespace Zelkor::Base {

std::string Demangle(char const* mangledName)
{
    if (!mangledName)
        return {};
    std::string name = mangledName;
    int status = 0;
    if (char* readable = abi::__cxa_demangle(mangledName, nullptr, nullptr, &status)) {
        if (status == 0)
            name = readable;
        // __cxa_demangle allocates its result with malloc.
        std::free(readable);
    }
    for (std::size_t pos = name.find(", "); pos != std::string::npos; pos = name.find(", ", pos + 1))
        name.erase(pos + 1, 1);
    return name;
}

} // namespace Zelkor::Base
