#pragma once

#include "core/zkCoreApi.h"
#include "core/zkExceptionInfo.h"
#include "core/zkPointainerMap.h"

#include <iosfwd>
#include <string>
#include <type_traits>

namespace Zelkor::Base {

// The set of named, typed values an exception carries, and the filling of message templates from them.
//
// Templates name values as %%(Key)%%; a key without a value fills in as "(Key unknown)". There is no escape:
// a "%" outside a complete field is copied as text, and an unterminated "%%(" is copied unchanged.
class ZK_CORE_API ExceptionDecoration {
public:
    using Map = PointainerMap<std::string, ExceptionInfoBase>;

    ExceptionDecoration() = default;
    // Deep copy: every value of other is cloned.
    ExceptionDecoration(ExceptionDecoration const& other);
    // Merge: clones of other's values are added under the keys not present yet; present keys keep their own
    // value. Assigning an object to itself does nothing.
    ExceptionDecoration& operator=(ExceptionDecoration const& other);
    virtual ~ExceptionDecoration();

    // The merge of operator=.
    void copyMap(ExceptionDecoration const& other);

    // Stores a clone of info under its key, replacing an earlier value of that key.
    ExceptionDecoration& decorate(ExceptionInfoBase const& info);
    // Stores a text value.
    ExceptionDecoration& decorate(char const* key, char const* text);
    // Stores a value of type T (int, std::string, unsigned long, device implementation pointer). Character
    // pointers and arrays are stored as text by the overload above.
    template <class T>
        requires(!std::is_convertible_v<T const&, char const*>)
    ExceptionDecoration& decorate(char const* key, T const& value)
    {
        return decorate(ExceptionInfo<T>(key, value));
    }

    // The value under key, null when absent.
    ExceptionInfoBase const* find(std::string const& key) const;

    // Writes templateText with its fields filled from this decoration; returns os.
    std::ostream& formatMessage(std::ostream& os, std::string const& templateText) const;
    // The text template stored under key, filled; empty when the key is absent or its value is not text.
    std::string formatMessageFromInfo(std::string const& key) const;

    // Writes the decoration block (type line, source line, other keys), each line indented by indent spaces.
    void report(std::ostream& os, int indent) const;

    Map const& map() const noexcept { return _map; }

private:
    Map _map;
};

// The decoration block with indent 0.
ZK_CORE_API std::ostream& operator<<(std::ostream& os, ExceptionDecoration const& decoration);

} // namespace Zelkor::Base
