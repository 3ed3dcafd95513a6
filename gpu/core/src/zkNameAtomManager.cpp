/*
 * Interns names as small integers and maps them back, with atom 0 reserved for the empty name. A
 * map leads from name to atom, and a vector indexed by atom points back at the map's keys, so the
 * two change together under one lock. An atomic copy of the vector's length lets the count be read
 * without that lock. GetOrMakeNameAtomManager() fills a slot with a manager on first use.
 */
#include "core/zkNameAtomManager.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include <map>
#include <vector>

namespace Zelkor::Base {

struct NameAtomManager::Tables {
    mutable boost::mutex lock;
    std::map<std::string, AtomType> atomsByName;
    // Points at the keys of atomsByName; entry 0 is the empty name.
    std::vector<std::string const*> namesByAtom;
    std::atomic<std::size_t> count{0};

    void enterEmptyName()
    {
        // Map nodes do not move when other names are inserted, so the address of a key stays valid
        // until that entry is erased.
        namesByAtom.push_back(&atomsByName.emplace(std::string(), 0).first->first);
        count.store(namesByAtom.size());
    }
};

namespace {

boost::mutex& makeMutex()
{
    // A function-local static is constructed on first call, so managers made during static
    // initialisation find a ready mutex.
    static boost::mutex mutex;
    return mutex;
}

} // namespace

NameAtomManager::NameAtomManager() : _tables(std::make_unique<Tables>()) { _tables->enterEmptyName(); }

NameAtomManager::~NameAtomManager() = default;

std::unique_ptr<NameAtomManager> NameAtomManager::make()
{
    boost::lock_guard<boost::mutex> guard(makeMutex());
    return std::unique_ptr<NameAtomManager>(new NameAtomManager());
}

NameAtomManager::AtomType NameAtomManager::addAtom(std::string const& name)
{
    if (name.empty())
        return 0;
    boost::lock_guard<boost::mutex> guard(_tables->lock);
    // The next atom is the vector's length and is used up only by a new name: after "a" and "b"
    // hold 1 and 2, "c" gets 3, while adding "a" again returns 1.
    auto const next = static_cast<AtomType>(_tables->namesByAtom.size());
    auto const [it, inserted] = _tables->atomsByName.emplace(name, next);
    if (inserted) {
        _tables->namesByAtom.push_back(&it->first);
        _tables->count.store(_tables->namesByAtom.size());
    }
    return it->second;
}

NameAtomManager::AtomType NameAtomManager::atomByName(std::string const& name) const
{
    boost::lock_guard<boost::mutex> guard(_tables->lock);
    auto const it = _tables->atomsByName.find(name);
    // An unknown name gives 0, the same answer as for the empty name.
    return it == _tables->atomsByName.end() ? 0 : it->second;
}

std::string const& NameAtomManager::nameByAtom(AtomType atom) const
{
    boost::lock_guard<boost::mutex> guard(_tables->lock);
    auto const& names = _tables->namesByAtom;
    // An atom out of range reads as the empty name.
    return atom < names.size() ? *names[atom] : *names.front();
}

// The subtraction leaves out the empty name.
std::size_t NameAtomManager::nAtoms() const noexcept { return _tables->count.load() - 1; }

void NameAtomManager::clear()
{
    boost::lock_guard<boost::mutex> guard(_tables->lock);
    auto& byName = _tables->atomsByName;
    // The empty name's node must survive, because entry 0 of namesByAtom points at its key. New
    // names are numbered from 1 again afterwards.
    for (auto it = byName.begin(); it != byName.end();)
        it = it->first.empty() ? std::next(it) : byName.erase(it);
    _tables->namesByAtom.resize(1);
    _tables->count.store(1);
}

NameAtomManager& GetOrMakeNameAtomManager(std::atomic<NameAtomManager*>& slot, std::mutex& kindMutex)
{
    if (NameAtomManager* manager = slot.load(std::memory_order_acquire))
        return *manager;
    std::lock_guard<std::mutex> guard(kindMutex);
    // Another thread may have filled the slot while this one waited for the mutex.
    NameAtomManager* manager = slot.load(std::memory_order_acquire);
    if (!manager) {
        // Kept for the rest of the process: atoms and the names they refer to must outlive every user.
        manager = NameAtomManager::make().release();
        slot.store(manager, std::memory_order_release);
    }
    return *manager;
}

} // namespace Zelkor::Base
