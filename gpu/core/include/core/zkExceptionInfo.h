#pragma once

#include "core/zkCoreApi.h"

#include <iosfwd>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace Zelkor::Device::Impl {
class DeviceBaseImpl;
}

namespace Zelkor::Base {

// One named, typed value of an exception's decoration.
// The key is borrowed: it must be a text that outlives the value (throw sites pass string literals).
class ZK_CORE_API ExceptionInfoBase {
public:
    explicit ExceptionInfoBase(char const* key) noexcept : _key(key) {}
    virtual ~ExceptionInfoBase();

    // A new heap copy (same key pointer, copied value), owned by the caller.
    virtual ExceptionInfoBase* clone() const = 0;
    // Writes the value as a message shows it and returns the stream.
    virtual std::ostream& write(std::ostream& os) const = 0;

    char const* key() const noexcept { return _key; }

private:
    char const* _key;
};

// A decoration value of type T, held by value. Texts are written unchanged (no quotes), numbers through
// the stream's number output, pointers as the stream prints an untyped pointer.
template <class T>
class ZK_CORE_API ExceptionInfo : public ExceptionInfoBase {
public:
    ExceptionInfo(char const* key, T const& value) : ExceptionInfoBase(key), _value(value) {}

    ExceptionInfoBase* clone() const override { return new ExceptionInfo(*this); }

    std::ostream& write(std::ostream& os) const override
    {
        if constexpr (std::is_pointer_v<T>)
            return os << static_cast<void const*>(_value);
        else
            return os << _value;
    }

    virtual std::type_info const& valueTypeInfo() const { return typeid(T); }

    T const& value() const noexcept { return _value; }

private:
    T _value;
};

// The value types the system decorates with; their code lives in libZelkorCore.
extern template class ExceptionInfo<int>;
extern template class ExceptionInfo<std::string>;
extern template class ExceptionInfo<unsigned long>;
extern template class ExceptionInfo<Zelkor::Device::Impl::DeviceBaseImpl*>;

} // namespace Zelkor::Base
