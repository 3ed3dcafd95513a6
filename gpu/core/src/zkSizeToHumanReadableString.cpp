/*
 * Formats a byte count in decimal units, zero-padded to three characters: 5 becomes "005 B" and
 * 1500 becomes "1.5 kB".
 */
#include "core/zkSizeToHumanReadableString.h"

#include <iomanip>
#include <sstream>

namespace Zelkor::Base {

namespace {

template <class Number>
std::string formatSize(Number number, char const* unit)
{
    std::ostringstream os;
    os << std::setfill('0') << std::setw(3) << number << unit;
    return os.str();
}

} // namespace

std::string SizeToHumanReadableString(unsigned long long bytes, SizeToFormatType)
{
    double const n = static_cast<double>(bytes);
    if (bytes < 1000ULL)
        return formatSize(bytes, " B");
    // 999000 still prints as "999 kB", while 999001 becomes "0.999001 MB".
    if (bytes < 999001ULL)
        return formatSize(n / 1e3, " kB");
    if (bytes < 999000000ULL)
        return formatSize(n / 1e6, " MB");
    if (bytes < 999000000000ULL)
        return formatSize(n / 1e9, " GB");
    if (bytes < 999000000000000ULL)
        return formatSize(n / 1e12, " TB");
    // Rounded to a whole number, because a large double would print with an exponent.
    return formatSize(static_cast<unsigned long long>(n / 1e12 + 0.5), " TB");
}

} // namespace Zelkor::Base
