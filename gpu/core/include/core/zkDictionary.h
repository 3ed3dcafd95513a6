#pragma once

#include "core/zkCoreApi.h"
#include "core/zkNameAtom.h"

#include <any>
#include <map>
#include <typeinfo>

namespace Zelkor::Dictionary {

// One value of a dictionary: empty, an owned value of any copyable type, or bound to a typed field that
// lives elsewhere (a reader then sees the field's live value). Copying a bound value copies the binding,
// so the copy still reads the original field until it is bound again.
class ZK_CORE_API Any {
public:
    Any() = default;

    // Empties the value and drops any binding.
    void clear() noexcept
    {
        _value.reset();
        _field = nullptr;
        _fieldType = nullptr;
    }

    // Holds a copy of value.
    template <class T>
    void set(T value)
    {
        clear();
        _value = std::move(value);
    }

    // Binds to field (not owned): reads see its current value.
    template <class T>
    void bind(T* field) noexcept
    {
        clear();
        _field = field;
        _fieldType = &typeid(T);
    }

    // The value as a T, null when empty or of another type.
    template <class T>
    T const* get() const noexcept
    {
        if (_field)
            return *_fieldType == typeid(T) ? static_cast<T const*>(_field) : nullptr;
        return std::any_cast<T>(&_value);
    }

    bool empty() const noexcept { return !_field && !_value.has_value(); }
    bool isBound() const noexcept { return _field != nullptr; }

private:
    std::any _value;
    void const* _field = nullptr;
    std::type_info const* _fieldType = nullptr;
};

using Key = Zelkor::Base::NameAtom<Any>;

// Named values, keyed by atoms of the kind Zelkor::Dictionary::Any (ordered by atom number).
class ZK_CORE_API Dictionary {
public:
    using Map = std::map<Key, Any>;

    // The entry under key, created empty when absent.
    Any& findOrCreate(Key key) { return _entries[key]; }
    // The entry under key, null when absent.
    Any const* find(Key key) const
    {
        auto const it = _entries.find(key);
        return it == _entries.end() ? nullptr : &it->second;
    }

    std::size_t size() const noexcept { return _entries.size(); }
    Map::const_iterator begin() const noexcept { return _entries.begin(); }
    Map::const_iterator end() const noexcept { return _entries.end(); }

private:
    Map _entries;
};

} // namespace Zelkor::Dictionary
