#pragma once

#include "core/zkCoreApi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Zelkor::Base {

// Interns the names of one kind as dense unsigned numbers.
//
// Atom 0 is the empty name, present from the start and kept by clear(); atom k is the k-th name added
// afterwards. Atoms are never reused or renumbered (but by clear()). All operations are thread-safe;
// addAtom of the empty name and nAtoms do not lock.
class ZK_CORE_API NameAtomManager {
public:
    using AtomType = std::uint32_t;

    // A new manager holding only the empty name. Creations are serialised by one process-wide mutex.
    static std::unique_ptr<NameAtomManager> make();

    ~NameAtomManager();
    NameAtomManager(NameAtomManager const&) = delete;
    NameAtomManager& operator=(NameAtomManager const&) = delete;

    // The atom of name, entered as the next atom when new; 0 for the empty name.
    AtomType addAtom(std::string const& name);
    // The atom of name, 0 when the name was never added.
    AtomType atomByName(std::string const& name) const;
    // The stored name of atom; an atom never handed out gives the empty name. The reference stays valid
    // for the manager's life, up to clear().
    std::string const& nameByAtom(AtomType atom) const;
    // Number of names without the empty one.
    std::size_t nAtoms() const noexcept;
    // Forgets every name but the empty one; numbering starts again at 1.
    void clear();

private:
    NameAtomManager();

    struct Tables;
    std::unique_ptr<Tables> _tables;
};

// The manager of one kind, made on first use and kept for the rest of the process. slot and kindMutex are
// the kind's own; the fast path reads slot without locking.
ZK_CORE_API NameAtomManager& GetOrMakeNameAtomManager(std::atomic<NameAtomManager*>& slot, std::mutex& kindMutex);

} // namespace Zelkor::Base
