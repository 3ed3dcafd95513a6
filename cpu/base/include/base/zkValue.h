#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <variant>

namespace Zelkor {

// One value of a message: what a placeholder "@1" .. "@6" of a message template stands for.
//
// A tagged value made implicitly from the plain types a throw site passes. A text given as
// `const char*` is held as the pointer (it must outlive the value; throw sites pass literals, and a
// null pointer is kept as an empty text); a `std::string` is copied.
class Value {
public:
    // The kind codes of the values.
    enum Kind : int {
        kBool = 1,
        kDouble = 2,
        kFloat = 3,
        kInt = 4,
        kChar = 7,
        kTextPointer = 8,
        kText = 9,
        kDouble2 = 16,
        kDouble3 = 17,
        kDouble4 = 18,
    };

    Value(bool value) : _value(value) {}
    Value(double value) : _value(value) {}
    Value(float value) : _value(value) {}
    Value(int value) : _value(value) {}
    Value(char value) : _value(value) {}
    Value(const char* text) : _value(text ? text : "") {}
    Value(std::string text) : _value(std::move(text)) {}
    Value(const std::array<double, 2>& values) : _value(values) {}
    Value(const std::array<double, 3>& values) : _value(values) {}
    Value(const std::array<double, 4>& values) : _value(values) {}

    Kind kind() const;

    // Writes the value as a message shows it: numbers as the stream writes them, a character as
    // itself, a text between single quotes, several numbers as "[" the numbers without separator "]".
    friend std::ostream& operator<<(std::ostream& stream, const Value& value);

private:
    std::variant<bool, double, float, int, char, const char*, std::string, std::array<double, 2>,
                 std::array<double, 3>, std::array<double, 4>>
        _value;
};

} // namespace Zelkor
