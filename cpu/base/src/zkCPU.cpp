/*
 * Reads the processor's identity and cache layout through CPUID and keeps them in one constant
 * object filled while the library loads. getProcessorInfo takes vendor, family, model and stepping
 * first, then uses them to choose between two ways of finding caches: AMD's extended leaves, or
 * the descriptor bytes of leaf 2 looked up in a table. Both append records to _caches. The size
 * queries and the printing only search that list, so they give nothing useful before
 * getProcessorInfo has run.
 */
#include "base/zkCPU.h"

#include "base/zkSystem.h"

#include <cpuid.h>
#include <strings.h>

namespace Zelkor::Hardware {

namespace {

constexpr std::uint64_t kKB = 1024;
constexpr std::uint64_t kMB = 1024 * 1024;

struct IntelCacheEntry {
    unsigned char descriptor;
    Cache cache;
};

// A descriptor carries no lines-per-tag figure, so that field stays 0. The final 0 is the
// associativity kind that marks ways as a plain count.
constexpr IntelCacheEntry entry(unsigned char descriptor, CacheLevelEnum level, CacheTypeEnum type,
                                std::uint64_t size, std::uint64_t ways, std::uint64_t lineSize)
{
    return {descriptor, {level, type, size, 0, lineSize, ways, 0}};
}

// Intel's CPUID leaf-2 cache descriptors (TLB and prefetch descriptors add nothing).
const IntelCacheEntry IntelCacheEntries[] = {
    entry(0x06, kL1, kInstruction, 8 * kKB, 4, 32),
    entry(0x08, kL1, kInstruction, 16 * kKB, 4, 32),
    entry(0x30, kL1, kInstruction, 32 * kKB, 8, 64),
    entry(0x0A, kL1, kData, 8 * kKB, 2, 32),
    entry(0x0C, kL1, kData, 16 * kKB, 4, 32),
    entry(0x2C, kL1, kData, 32 * kKB, 8, 64),
    entry(0x60, kL1, kData, 16 * kKB, 8, 64),
    entry(0x66, kL1, kData, 8 * kKB, 4, 64),
    entry(0x67, kL1, kData, 16 * kKB, 4, 64),
    entry(0x68, kL1, kData, 32 * kKB, 4, 64),
    entry(0x39, kL2, kUnified, 128 * kKB, 4, 64),
    entry(0x3A, kL2, kUnified, 192 * kKB, 6, 64),
    entry(0x3B, kL2, kUnified, 128 * kKB, 2, 64),
    entry(0x3C, kL2, kUnified, 256 * kKB, 4, 64),
    entry(0x3D, kL2, kUnified, 384 * kKB, 6, 64),
    entry(0x3E, kL2, kUnified, 512 * kKB, 4, 64),
    entry(0x41, kL2, kUnified, 128 * kKB, 4, 32),
    entry(0x42, kL2, kUnified, 256 * kKB, 4, 32),
    entry(0x43, kL2, kUnified, 512 * kKB, 4, 32),
    entry(0x44, kL2, kUnified, 1 * kMB, 4, 32),
    entry(0x45, kL2, kUnified, 2 * kMB, 4, 32),
    entry(0x78, kL2, kUnified, 1 * kMB, 4, 64),
    entry(0x79, kL2, kUnified, 128 * kKB, 8, 64),
    entry(0x7A, kL2, kUnified, 256 * kKB, 8, 64),
    entry(0x7B, kL2, kUnified, 512 * kKB, 8, 64),
    entry(0x7C, kL2, kUnified, 1 * kMB, 8, 64),
    entry(0x7D, kL2, kUnified, 2 * kMB, 8, 64),
    entry(0x7F, kL2, kUnified, 512 * kKB, 2, 64),
    entry(0x82, kL2, kUnified, 256 * kKB, 8, 32),
    entry(0x83, kL2, kUnified, 512 * kKB, 8, 32),
    entry(0x84, kL2, kUnified, 1 * kMB, 8, 32),
    entry(0x85, kL2, kUnified, 2 * kMB, 8, 32),
    entry(0x86, kL2, kUnified, 512 * kKB, 4, 64),
    entry(0x87, kL2, kUnified, 1 * kMB, 8, 64),
    entry(0x22, kL3, kUnified, 512 * kKB, 4, 64),
    entry(0x23, kL3, kUnified, 1 * kMB, 8, 64),
    entry(0x25, kL3, kUnified, 2 * kMB, 8, 64),
    entry(0x29, kL3, kUnified, 4 * kMB, 8, 64),
    entry(0x46, kL3, kUnified, 4 * kMB, 4, 64),
    entry(0x47, kL3, kUnified, 8 * kMB, 8, 64),
    entry(0x49, kL3, kUnified, 4 * kMB, 16, 64), // read as the level-3 cache of its two readings
    entry(0x4A, kL3, kUnified, 6 * kMB, 12, 64),
    entry(0x4B, kL3, kUnified, 8 * kMB, 16, 64),
    entry(0x4C, kL3, kUnified, 12 * kMB, 12, 64),
    entry(0x4D, kL3, kUnified, 16 * kMB, 16, 64),
};
static_assert(std::size(IntelCacheEntries) == 45);

// Takes count bits starting at bit low: bits(0x206A7, 4, 4) is 0xA. count must stay below 32,
// because shifting a 32-bit value by 32 is undefined.
std::uint32_t bits(std::uint32_t value, int low, int count) { return (value >> low) & ((1u << count) - 1u); }

CPU identifyThisProcessor()
{
    CPU cpu;
    cpu.getProcessorInfo();
    return cpu;
}

} // namespace

// Set by dynamic initialisation, so static initialisers in other translation units must not rely
// on it: the order between units is unspecified.
const CPU gCPU = identifyThisProcessor();

CPU::CPU(CpuidFunction cpuid) : _cpuid(std::move(cpuid)) {}

// Indices 0 to 3 hold EAX, EBX, ECX and EDX, the order the decoding below relies on. No sub-leaf
// is passed, so it suits only leaves that ignore ECX on input.
CPU::Registers CPU::nativeCpuid(unsigned leaf)
{
    Registers r{};
    __cpuid(leaf, r[0], r[1], r[2], r[3]);
    return r;
}

// Call it once per object: caches are appended without clearing the list, so a second call would
// list each of them twice.
void CPU::getProcessorInfo()
{
    const Registers leaf0 = CPUID(0);
    const unsigned highest = leaf0[0];
    // CPUID spreads the vendor text over EBX, EDX, ECX in that order, hence indices 1, 3, 2. The
    // precision of 4 is needed because the registers hold no terminating NUL.
    System::Snprintf(_vendor, sizeof _vendor, "%.4s%.4s%.4s", reinterpret_cast<const char*>(&leaf0[1]),
                     reinterpret_cast<const char*>(&leaf0[3]), reinterpret_cast<const char*>(&leaf0[2]));
    if (highest != 0) {
        const std::uint32_t eax = CPUID(1)[0];
        // Only the base fields are decoded: 0x206A7 gives family 6, model 10, stepping 7.
        _family = int(bits(eax, 8, 4));
        _model = int(bits(eax, 4, 4));
        _stepping = int(bits(eax, 0, 4));
    }
    // Must follow the leaf-1 decoding, since the choice tests _model.
    if (strncasecmp(_vendor, "AuthenticAMD", 12) == 0 && _model != 0)
        getCacheInfoAMD();
    else if (highest >= 2)
        getCacheInfoIntel();
}

void CPU::getCacheInfoIntel()
{
    Registers r = CPUID(2);
    // The low byte of EAX says how many times leaf 2 has to be read. One read is already done, so
    // the loop starts at 1.
    const unsigned times = r[0] & 0xFF;
    for (unsigned i = 1; i < times; ++i)
        r = CPUID(2);
    // EAX's low byte is the repeat count, not a descriptor, and must not be looked up.
    checkRegisterForIntelCacheEntry(r[0], true);
    checkRegisterForIntelCacheEntry(r[1], false);
    checkRegisterForIntelCacheEntry(r[2], false);
    checkRegisterForIntelCacheEntry(r[3], false);
}

void CPU::checkRegisterForIntelCacheEntry(std::uint32_t reg, bool skipLowByte)
{
    // A set top bit means the register holds no valid descriptors.
    if (reg & 0x80000000u)
        return;
    // For 0x00003001 with the low byte skipped, the bytes looked up are 0x30, 0 and 0; the first
    // adds a 32 KB L1 instruction cache and the zeros match no row.
    for (int byte = skipLowByte ? 1 : 0; byte < 4; ++byte)
        checkByteForIntelCacheEntry(static_cast<unsigned char>(bits(reg, 8 * byte, 8)));
}

void CPU::checkByteForIntelCacheEntry(unsigned char descriptor)
{
    // Unknown descriptors are ignored. The search does not stop at a match, so a descriptor
    // repeated in the table would add two caches.
    for (const IntelCacheEntry& known : IntelCacheEntries)
        if (known.descriptor == descriptor)
            _caches.push_back(known.cache);
}

void CPU::getCacheInfoAMD()
{
    // This leaf answers the highest extended leaf, which decides whether the two cache leaves
    // below may be read.
    const unsigned highest = CPUID(0x80000000u)[0];
    if (highest <= 0x80000004u)
        return;
    const Registers l1 = CPUID(0x80000005u);
    // One register describes one L1 cache: 0x40020140 reads as 64 KB, 2 ways, 1 line per tag and
    // 64 bytes per line.
    const auto level1 = [this](std::uint32_t reg, CacheTypeEnum type) {
        _caches.push_back({kL1, type, bits(reg, 24, 8) * kKB, bits(reg, 8, 8), bits(reg, 0, 8), bits(reg, 16, 8), 0});
    };
    level1(l1[2], kData);
    level1(l1[3], kInstruction);
    if (highest == 0x80000005u)
        return;
    const std::uint32_t ecx = CPUID(0x80000006u)[2];
    // The 4-bit associativity code is kept as it stands (code 6 reads as 6 ways), except the two
    // codes that name a kind.
    const std::uint32_t code = bits(ecx, 12, 4);
    // Kind 1 is direct mapped and 2 fully associative; for both the way count is stored as 0. Kind
    // 0 means the count applies.
    const int kind = code == 1 ? 1 : code == 15 ? 2 : 0;
    _caches.push_back({kL2, kUnified, bits(ecx, 16, 16) * kKB, bits(ecx, 8, 4), 0, kind == 0 ? code : 0, kind});
}

// Answers the first listed match; on false the caller's cache is left untouched.
bool CPU::getCache(Cache& cache, CacheLevelEnum level, CacheTypeEnum type) const
{
    for (const Cache& listed : _caches) {
        if (listed.level == level && listed.type == type) {
            cache = listed;
            return true;
        }
    }
    return false;
}

// An unlisted cache gives 0. The int is wide enough: the largest size either path can store is
// 65535 KB.
int CPU::cacheSize(CacheLevelEnum level, CacheTypeEnum type) const
{
    Cache cache{};
    return getCache(cache, level, type) ? int(cache.size) : 0;
}

int CPU::getL1DataCacheSize() const { return cacheSize(kL1, kData); }
int CPU::getL1InstructionCacheSize() const { return cacheSize(kL1, kInstruction); }
int CPU::getL2CacheSize() const { return cacheSize(kL2, kUnified); }

std::string CPU::getCacheLevelAsString(CacheLevelEnum level)
{
    switch (level) {
    case kL1: return "L1";
    case kL2: return "L2";
    case kL3: return "L3";
    }
    return "Unknown Cache Level";
}

std::string CPU::getCacheTypeAsString(CacheTypeEnum type)
{
    switch (type) {
    case kInstruction: return "Instruction";
    case kData: return "Data";
    case kUnified: return "Unified";
    }
    return "Unknown Cache Type";
}

void CPU::printCacheDetails(CacheLevelEnum level, CacheTypeEnum type, FILE* file) const
{
    const std::string levelText = getCacheLevelAsString(level);
    const std::string typeText = getCacheTypeAsString(type);
    Cache cache{};
    if (!getCache(cache, level, type)) {
        std::fprintf(file, "No details for %s %s Cache\n", levelText.c_str(), typeText.c_str());
        return;
    }
    std::fprintf(file, "%s %s Cache:\n\t%d bytes\n\t%d lines per tag\n\t%d bytes per line\n", levelText.c_str(),
                 typeText.c_str(), int(cache.size), int(cache.linesPerTag), int(cache.lineSize));
    // Decodes the kind set when the cache was recorded; the way count means something only for
    // kind 0.
    if (cache.associativityKind == 0)
        std::fprintf(file, "\t%d-way set associative\n", int(cache.associativity));
    else if (cache.associativityKind == 1)
        std::fprintf(file, "\tDirect mapped\n");
    else if (cache.associativityKind == 2)
        std::fprintf(file, "\tFully Associative\n");
}

void CPU::printCPUDetails(FILE* file) const
{
    std::fprintf(file, "Manufacturer ID: %s\nCPU Family: %d\nCPU Model: %d\nCPU Stepping: %d\n", _vendor, _family,
                 _model, _stepping);
    printCacheDetails(kL1, kData, file);
    printCacheDetails(kL1, kInstruction, file);
    printCacheDetails(kL2, kUnified, file);
    // Only the descriptor table yields L3 entries, so after the AMD path this prints the "No
    // details" line.
    printCacheDetails(kL3, kUnified, file);
}

} // namespace Zelkor::Hardware
