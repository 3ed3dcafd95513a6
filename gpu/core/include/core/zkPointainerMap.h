#pragma once

#include <map>
#include <memory>
#include <utility>

namespace Zelkor::Base {

// An ordered map that owns the values it points at: replacing a value or destroying the map deletes it.
// Keys are unique and ordered by Key's operator<. Not copyable (owners copy by cloning their values).
template <class Key, class Value>
class PointainerMap {
public:
    using Storage = std::map<Key, std::unique_ptr<Value>>;
    using const_iterator = typename Storage::const_iterator;

    PointainerMap() = default;
    PointainerMap(PointainerMap const&) = delete;
    PointainerMap& operator=(PointainerMap const&) = delete;

    // Stores value under key, deleting any value held there before. A null value stores nothing.
    void replace(Key const& key, std::unique_ptr<Value> value)
    {
        if (value)
            _items[key] = std::move(value);
    }

    // Stores value under key only when the key is absent; otherwise the value is deleted.
    void insertIfAbsent(Key const& key, std::unique_ptr<Value> value)
    {
        if (value)
            _items.try_emplace(key, std::move(value));
    }

    // The value under key, null when absent.
    template <class K>
    Value const* find(K const& key) const
    {
        auto const it = _items.find(key);
        return it == _items.end() ? nullptr : it->second.get();
    }

    bool contains(Key const& key) const { return _items.find(key) != _items.end(); }
    bool empty() const noexcept { return _items.empty(); }
    std::size_t size() const noexcept { return _items.size(); }
    const_iterator begin() const noexcept { return _items.begin(); }
    const_iterator end() const noexcept { return _items.end(); }

private:
    Storage _items;
};

} // namespace Zelkor::Base
