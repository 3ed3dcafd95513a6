#pragma once

#include "core/zkCoreApi.h"

#include <string>
#include <typeinfo>

namespace Zelkor::Base {

// The readable form of a mangled type name, with ", " turned into "," (so "std::pair<int,int>").
// A name the ABI demangler does not understand comes back unchanged apart from that replacement.
ZK_CORE_API std::string Demangle(char const* mangledName);

// The readable name of the run-time class of object.
template <class T>
std::string DemangleObjectName(T const& object)
{
    char const* name = typeid(object).name();
    if (*name == '*')
        ++name;
    return Demangle(name);
}

} // namespace Zelkor::Base
