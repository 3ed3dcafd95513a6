/*
 * Answers which kind of data a Value holds and writes it to a stream, both decided by the active
 * alternative of its variant.
 */
#include "base/zkValue.h"

#include <ostream>

namespace Zelkor {

namespace {

// Looked up by the variant's index(), so the order here has to follow the order of its
// alternatives; a swapped pair would make kind() give the wrong answer.
constexpr Value::Kind kKinds[] = {Value::kBool,        Value::kDouble, Value::kFloat,   Value::kInt,
                                  Value::kChar,        Value::kTextPointer, Value::kText, Value::kDouble2,
                                  Value::kDouble3,     Value::kDouble4};

template <std::size_t N> void writeNumbers(std::ostream& stream, const std::array<double, N>& values)
{
    stream << '[';
    for (double value : values)
        stream << value;
    stream << ']';
}

} // namespace

Value::Kind Value::kind() const { return kKinds[_value.index()]; }

std::ostream& operator<<(std::ostream& stream, const Value& value)
{
    std::visit(
        [&stream](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            // `held` arrives as a const reference; std::decay_t strips that, or none of these type
            // tests would match.
            if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, std::string>)
                stream << '\'' << held << '\'';
            else if constexpr (std::is_same_v<T, float>)
                stream << double(held);
            else if constexpr (std::is_same_v<T, std::array<double, 2>> || std::is_same_v<T, std::array<double, 3>> ||
                               std::is_same_v<T, std::array<double, 4>>)
                writeNumbers(stream, held);
            else
                stream << held;
        },
        value._value);
    return stream;
}

} // namespace Zelkor
