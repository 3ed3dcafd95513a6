#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace Zelkor::Hardware {

enum CacheLevelEnum : int { kL1 = 0, kL2 = 1, kL3 = 2 };
enum CacheTypeEnum : int { kInstruction = 0, kData = 1, kUnified = 2 };

struct Cache {
    CacheLevelEnum level;
    CacheTypeEnum type;
    std::uint64_t size;        // bytes
    std::uint64_t linesPerTag; // 0 where the processor gives none
    std::uint64_t lineSize;    // bytes per line, 0 where the processor gives none
    std::uint64_t associativity;
    int associativityKind; // 0 set associative with `associativity` ways, 1 direct mapped, 2 fully associative
};

// The processor the plug-in runs on and its caches, from the CPUID instruction: Intel's leaf-2
// descriptors, or AMD's extended leaves 0x80000005 and 0x80000006. The only figure the nodes use is the
// level-1 data-cache size (the fast blur's tile size; 0 when unknown).
class CPU {
public:
    // EAX, EBX, ECX, EDX of a CPUID leaf.
    using Registers = std::array<std::uint32_t, 4>;
    using CpuidFunction = std::function<Registers(unsigned leaf)>;

    // Identifies nothing yet: vendor "Unknown", no caches. The source of CPUID answers can be replaced
    // (tests describe a processor); by default it is the instruction itself.
    explicit CPU(CpuidFunction cpuid = nativeCpuid);

    // Identifies the processor and fills the cache list.
    void getProcessorInfo();
    Registers CPUID(unsigned leaf) const { return _cpuid(leaf); }
    void getCacheInfoIntel();
    void getCacheInfoAMD();
    // Appends the caches of the descriptor bytes of a leaf-2 register (nothing when bit 31 is set).
    void checkRegisterForIntelCacheEntry(std::uint32_t reg, bool skipLowByte);
    void checkByteForIntelCacheEntry(unsigned char descriptor);

    // The first listed cache of that level and type; false (cache untouched) when there is none.
    bool getCache(Cache& cache, CacheLevelEnum level, CacheTypeEnum type) const;
    bool getL1DataCache(Cache& cache) const { return getCache(cache, kL1, kData); }
    bool getL1InstructionCache(Cache& cache) const { return getCache(cache, kL1, kInstruction); }
    bool getL2Cache(Cache& cache) const { return getCache(cache, kL2, kUnified); }
    bool getL3Cache(Cache& cache) const { return getCache(cache, kL3, kUnified); }
    // Sizes in bytes; 0 when there is no such cache.
    int getL1DataCacheSize() const;
    int getL1InstructionCacheSize() const;
    int getL2CacheSize() const;

    static std::string getCacheLevelAsString(CacheLevelEnum level);
    static std::string getCacheTypeAsString(CacheTypeEnum type);
    void printCacheDetails(CacheLevelEnum level, CacheTypeEnum type, FILE* file) const;
    void printCPUDetails(FILE* file) const;

    const char* vendor() const { return _vendor; }
    int family() const { return _family; }
    int model() const { return _model; }
    int stepping() const { return _stepping; }
    const std::vector<Cache>& caches() const { return _caches; }

    static Registers nativeCpuid(unsigned leaf);

private:
    int cacheSize(CacheLevelEnum level, CacheTypeEnum type) const;

    CpuidFunction _cpuid;
    char _vendor[13] = "Unknown";
    int _family = 0;
    int _model = 0;
    int _stepping = 0;
    std::vector<Cache> _caches;
};

// The processor of this plug-in, identified at load.
extern const CPU gCPU;

} // namespace Zelkor::Hardware
