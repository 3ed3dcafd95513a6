#pragma once

#include "core/zkCoreApi.h"
#include "core/zkNameAtomManager.h"

#include <compare>
#include <cstdint>
#include <string>

namespace Zelkor::Device {
struct Memory;
}
namespace Zelkor::Profile {
class Profiler;
}
namespace Zelkor::Dictionary {
class Any;
}

namespace Zelkor::Base {

// A name interned per kind (Tag only selects the kind) and handled as its number: cheap to copy, compare
// and use as a map key. Atom 0 means no name. Atoms are ordered and compared by number, not by text.
//
// Each kind has one manager per process, living in the library that defines the kind's getManager()
// (see ZK_DEFINE_NAME_ATOM_MANAGER); the kinds below live in libZelkorCore.
template <class Tag>
class NameAtom {
public:
    using AtomType = NameAtomManager::AtomType;

    NameAtom() noexcept = default;
    // A null pointer gives atom 0.
    explicit NameAtom(char const* name) : _atom(name ? getManager().addAtom(name) : 0) {}
    explicit NameAtom(std::string const& name) : _atom(getManager().addAtom(name)) {}

    static NameAtomManager& getManager();

    AtomType atom() const noexcept { return _atom; }
    // The interned text; the empty text for atom 0.
    std::string const& str() const { return getManager().nameByAtom(_atom); }

    friend bool operator==(NameAtom, NameAtom) noexcept = default;
    friend auto operator<=>(NameAtom, NameAtom) noexcept = default;

private:
    AtomType _atom = 0;
};

template <>
ZK_CORE_API NameAtomManager& NameAtom<Zelkor::Device::Memory>::getManager();
template <>
ZK_CORE_API NameAtomManager& NameAtom<Zelkor::Profile::Profiler>::getManager();
template <>
ZK_CORE_API NameAtomManager& NameAtom<Zelkor::Dictionary::Any>::getManager();

} // namespace Zelkor::Base

// Defines the manager of the kind Tag. Use once, in a source file of the library that owns the kind, at
// global scope.
#define ZK_DEFINE_NAME_ATOM_MANAGER(Tag)                                                                      \
    template <>                                                                                               \
    ::Zelkor::Base::NameAtomManager& ::Zelkor::Base::NameAtom<Tag>::getManager()                              \
    {                                                                                                         \
        static std::atomic<::Zelkor::Base::NameAtomManager*> slot{nullptr};                                   \
        static std::mutex kindMutex;                                                                          \
        return ::Zelkor::Base::GetOrMakeNameAtomManager(slot, kindMutex);                                     \
    }
