/*
 * Writes and reads boxes as text, the minimum corner's coordinates before the maximum's, so the
 * extractors can parse what the inserters write. Numbers carry the stream's current precision,
 * which limits how exactly a round trip restores them.
 */
#include "imaging/zkBox.h"

#include <istream>
#include <ostream>

std::ostream& operator<<(std::ostream& stream, const GvBox2& box)
{
    return stream << double(box.xmin) << ' ' << double(box.ymin) << ' ' << double(box.xmax) << ' '
                  << double(box.ymax);
}

std::istream& operator>>(std::istream& stream, GvBox2& box)
{
    return stream >> box.xmin >> box.ymin >> box.xmax >> box.ymax;
}

std::ostream& operator<<(std::ostream& stream, const GvBox3& box)
{
    // The double space only sets the corners apart visually; formatted extraction skips whitespace
    // of any length.
    return stream << double(box.xmin) << ' ' << double(box.ymin) << ' ' << double(box.zmin) << "  "
                  << double(box.xmax) << ' ' << double(box.ymax) << ' ' << double(box.zmax);
}

std::istream& operator>>(std::istream& stream, GvBox3& box)
{
    return stream >> box.xmin >> box.ymin >> box.zmin >> box.xmax >> box.ymax >> box.zmax;
}
