/*
 * Normalises a two-component vector and streams vectors as space-separated numbers, the form that
 * the extraction operators read back.
 */
#include "imaging/zkVector.h"

#include <istream>
#include <ostream>

// Returns the length from before scaling: (3, 4) becomes (0.6, 0.8) and 5 is returned. A zero
// vector stays zero, which avoids a division yielding NaN.
float GvVec2::Normalise()
{
    const float length = Length();
    if (length == 0.0f) {
        x = y = 0.0f;
        return 0.0f;
    }
    x /= length;
    y /= length;
    return length;
}

std::ostream& operator<<(std::ostream& stream, const GvVec2& v)
{
    return stream << double(v.x) << ' ' << double(v.y);
}

std::istream& operator>>(std::istream& stream, GvVec2& v) { return stream >> v.x >> v.y; }

std::ostream& operator<<(std::ostream& stream, const GvVec3& v)
{
    return stream << double(v.x) << ' ' << double(v.y) << ' ' << double(v.z);
}

std::istream& operator>>(std::istream& stream, GvVec3& v) { return stream >> v.x >> v.y >> v.z; }

std::ostream& operator<<(std::ostream& stream, const GvVec4& v)
{
    return stream << double(v.x) << ' ' << double(v.y) << ' ' << double(v.z) << ' ' << double(v.w);
}
