/*
 * Checks that a program's identifying hash is well formed, and can derive such a hash from a
 * kernel name. HashOfName yields 4 times 16 digits, exactly the 64 the constructor demands. The
 * constructor accepts either letter case and keeps the digits as given.
 */
#include "KRP/Compute/ProgramSource.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace KRP::Compute {

ProgramSource::ProgramSource(std::string_view sourceHash, std::string_view sourceText)
    : _hash(sourceHash), _text(sourceText)
{
    bool hex = _hash.size() == 64;
    for (char c : _hash)
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!hex)
        throw std::invalid_argument("ProgramSource: the source hash must be 64 hexadecimal digits, got \"" + _hash +
                                    "\"");
}

std::string ProgramSource::HashOfName(std::string_view kernelName)
{
    // Four 64-bit FNV-1a hashes with different seeds, written as 16 hex digits each.
    std::string hash;
    for (std::uint64_t seed = 0; seed < 4; ++seed) {
        std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
        for (unsigned char c : kernelName) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        // 16 digits plus the terminating null; zero padding keeps each part at full width.
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(h));
        hash += digits;
    }
    return hash;
}

} // namespace KRP::Compute
