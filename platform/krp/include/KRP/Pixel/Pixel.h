#pragma once

#include "KRP/KRPApi.h"

#include <cstddef>
#include <string>

namespace KRP::Pixel {

// The sample type of an image. The numbers are the framework's codes and are stored in layouts and keys.
enum DataEnum : int {
    kDataNone = 0,    // no samples (the empty image)
    kDataUInt32 = 4,  // 32-bit unsigned integer (accumulators, counters)
    kDataFloat = 8,   // 32-bit IEEE float, the type of every ordinary image
};

// Bytes of one sample of the type; 0 for kDataNone and for a code the framework does not know.
KRP_API std::size_t DataSize(DataEnum type) noexcept;

// A stable name of the type: "Float32", "UInt32", "None", or "Unknown(<code>)".
KRP_API std::string DataEnumToString(DataEnum type);

// Whether the code is one of the types above other than kDataNone.
KRP_API bool IsValidDataType(DataEnum type) noexcept;

// What a pixel holds: its channel count and its sample type.
struct Info {
    int channels = 0;
    DataEnum type = kDataNone;

    friend bool operator==(Info const&, Info const&) = default;
};

} // namespace KRP::Pixel
