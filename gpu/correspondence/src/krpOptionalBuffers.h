#pragma once

// The solvers' named buffers that only some solves use: the manager holds one exactly while the solve needs it.

#include "bridge/krpBufferManager.h"

#include <string>

namespace KRP::NLTDE::Detail {

// Adds the named tuple (add makes it) when needed and missing; removes it when not needed.
template <class Add>
void KeepTupleWhile(KRP::Utils::BufferManagement::BufferManager& manager, std::string const& name, bool needed,
                    Add const& add)
{
    if (!needed) {
        manager.removeImageTuple(name);
    } else if (!manager.hasImageTupleNamed(name)) {
        add();
    }
}

// The same for a single named image.
template <class Add>
void KeepImageWhile(KRP::Utils::BufferManagement::BufferManager& manager, std::string const& name, bool needed,
                    Add const& add)
{
    if (!needed) {
        manager.removeImage(name);
    } else if (!manager.hasImageNamed(name)) {
        add();
    }
}

} // namespace KRP::NLTDE::Detail
