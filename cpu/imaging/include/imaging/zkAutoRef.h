#pragma once

#include <utility>

namespace Zelkor {

// An owning intrusive pointer to a ZkRefCounter-derived object. Made from a raw pointer it adopts the
// object without taking a reference (a new object starts at count 1); copies take one, destruction and
// overwriting drop one (the last deletes the object).
template <class T> class auto_ref {
public:
    auto_ref() noexcept = default;
    explicit auto_ref(T* adopted) noexcept : _object(adopted) {}
    auto_ref(const auto_ref& other) noexcept : _object(other._object)
    {
        if (_object)
            _object->addRef();
    }
    template <class U> auto_ref(const auto_ref<U>& other) noexcept : _object(other.get())
    {
        if (_object)
            _object->addRef();
    }
    auto_ref(auto_ref&& other) noexcept : _object(std::exchange(other._object, nullptr)) {}
    auto_ref& operator=(auto_ref other) noexcept
    {
        std::swap(_object, other._object);
        return *this;
    }
    ~auto_ref()
    {
        if (_object)
            _object->releaseRef();
    }

    T* get() const noexcept { return _object; }
    T* operator->() const noexcept { return _object; }
    T& operator*() const noexcept { return *_object; }
    explicit operator bool() const noexcept { return _object != nullptr; }

private:
    T* _object = nullptr;
};

} // namespace Zelkor
