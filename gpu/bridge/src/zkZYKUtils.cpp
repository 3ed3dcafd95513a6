/*
 * Reads and writes a node's knobs by name with typed values, and works out the frames its inputs
 * have in common. Knob numbers travel as doubles, and the CastKnobValue specialisations turn them
 * into the wanted type without undefined conversions. A null node or an unknown knob is not an
 * error: reads return the fallback and writes do nothing.
 */
#include "bridge/zkZYKUtils.h"

#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace Zelkor::ZYKSupport {

// Rounds to the nearest integer, halves to the even one in the default rounding mode: 2.5 gives 2
// and 3.5 gives 4. NaN gives 0.
template <>
int CastKnobValue<int>(double value)
{
    if (std::isnan(value)) return 0;
    double const rounded = std::rint(value);
    // Limits are tested on the double, before the cast, because converting an out-of-range double
    // to int is undefined.
    if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(rounded);
}

// Goes through int, so negatives become 0 and the upper end is INT_MAX: 3000000000 gives
// 2147483647.
template <>
unsigned int CastKnobValue<unsigned int>(double value)
{
    int const v = CastKnobValue<int>(value);
    return v < 0 ? 0u : static_cast<unsigned int>(v);
}

// Not rounded first: 0.4 is true, and so is NaN, which compares unequal to zero.
template <>
bool CastKnobValue<bool>(double value)
{
    return value != 0.0;
}

template <>
float CastKnobValue<float>(double value)
{
    // A finite value beyond the float range would make the conversion undefined.
    double const largest = static_cast<double>(std::numeric_limits<float>::max());
    // Only finite values are clamped, keeping their sign; infinities and NaN pass through the
    // plain cast.
    if (std::isfinite(value) && std::abs(value) > largest) return static_cast<float>(std::copysign(largest, value));
    return static_cast<float>(value);
}

std::string GetManagedKnobText(Qv::Image::Op* node, char const* knobName, std::string const& fallback,
                               bool useFallback)
{
    if (node == nullptr || useFallback) return fallback;
    Qv::Image::Knob* knob = node->knob(knobName);
    return knob ? knob->text() : fallback;
}

void SetManagedKnobText(Qv::Image::Op* node, char const* knobName, std::string const& text)
{
    if (node == nullptr) return;
    if (Qv::Image::Knob* knob = node->knob(knobName)) knob->setText(text);
}

template <class T>
T GetManagedKnobValue(Qv::Image::Op* node, char const* knobName, T fallback, bool useFallback)
{
    if (node == nullptr || useFallback) return fallback;
    Qv::Image::Knob* knob = node->knob(knobName);
    if (knob == nullptr) return fallback;
    // The knob writes its answer into the record and the value is taken from the second slot. A
    // knob that leaves the record alone therefore yields 0, not the fallback.
    double record[2] = {0.0, 0.0};
    knob->request(Qv::Image::KnobRequestReadValue, record);
    return CastKnobValue<T>(record[1]);
}

template <class T>
void SetManagedKnobValue(Qv::Image::Op* node, char const* knobName, T value)
{
    if (node == nullptr) return;
    Qv::Image::Knob* knob = node->knob(knobName);
    if (knob == nullptr) return;
    // Bool, int and float all fit a double exactly, so nothing is lost on the way to the knob.
    Qv::Image::KnobValueWrite record{static_cast<double>(value), -1};
    knob->request(Qv::Image::KnobRequestWriteValue, &record);
}

// The templates are defined in this source file, so other sources can link only against the types
// listed here. A new type needs a line here and, for reading, a CastKnobValue that suits it.
template bool GetManagedKnobValue<bool>(Qv::Image::Op*, char const*, bool, bool);
template int GetManagedKnobValue<int>(Qv::Image::Op*, char const*, int, bool);
template float GetManagedKnobValue<float>(Qv::Image::Op*, char const*, float, bool);
template void SetManagedKnobValue<bool>(Qv::Image::Op*, char const*, bool);
template void SetManagedKnobValue<int>(Qv::Image::Op*, char const*, int);
template void SetManagedKnobValue<float>(Qv::Image::Op*, char const*, float);

// Takes the latest first frame and the earliest last frame: 1 to 100 with 20 to 150 gives 20 to
// 100. Ranges that do not meet come back reversed, 1 to 10 with 20 to 30 giving {20, 10}, so
// callers must be ready for first > last. Without a usable input the result is {1, 1}.
std::pair<int, int> GetInputFrameRangeIntersection(Qv::Image::Iop* node)
{
    if (node == nullptr || node->inputs() == 0) return {1, 1};
    int first = INT_MIN;
    int last = INT_MAX;
    bool anyInput = false;
    for (int n = 0; n < node->inputs(); ++n) {
        Qv::Image::Op* const op = node->input(n);
        // The host shows an unconnected input as its "Black" placeholder: that is an absent input.
        if (op == nullptr || std::strcmp(op->Class(), "Black") == 0) continue;
        // The input has to be validated before its info is read, as that is what brings the frame
        // range up to date.
        op->validate(true);
        Qv::Image::Iop* const image = op->iop();
        if (image == nullptr) continue;
        anyInput = true;
        first = std::max(first, image->info().first_frame());
        last = std::min(last, image->info().last_frame());
    }
    // Without this check the INT_MIN and INT_MAX starting values would be returned as a frame
    // range.
    if (!anyInput) return {1, 1};
    return {first, last};
}

} // namespace Zelkor::ZYKSupport
