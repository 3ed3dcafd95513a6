#pragma once

#include "core/zkCoreApi.h"

#include <string>

namespace Zelkor::Base {

enum SizeToFormatType {
    // Decimal units (B, kB, MB, GB, TB), the number padded with zeros to 3 characters: 5 bytes give
    // "005 B", 1500 give "1.5 kB", 999001 give "0.999001 MB".
    eSizeDecimalUnits = 0,
};

// A byte count written for people.
ZK_CORE_API std::string SizeToHumanReadableString(unsigned long long bytes,
                                                  SizeToFormatType format = eSizeDecimalUnits);

} // namespace Zelkor::Base
