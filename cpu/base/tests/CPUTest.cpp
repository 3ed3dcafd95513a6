#include "base/zkCPU.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using namespace Zelkor::Hardware;

namespace {

// A processor described by its CPUID answers; leaves not given answer zeros.
struct FakeProcessor {
    std::map<unsigned, CPU::Registers> leaves;

    CPU make() const
    {
        return CPU([leaves = leaves](unsigned leaf) {
            const auto found = leaves.find(leaf);
            return found != leaves.end() ? found->second : CPU::Registers{};
        });
    }
};

// The registers of leaf 0 for a vendor text and a highest leaf.
CPU::Registers vendorLeaf(const char* vendor, std::uint32_t highest)
{
    CPU::Registers r{highest, 0, 0, 0};
    std::memcpy(&r[1], vendor, 4);
    std::memcpy(&r[3], vendor + 4, 4);
    std::memcpy(&r[2], vendor + 8, 4);
    return r;
}

std::uint32_t leaf1(int family, int model, int stepping) { return std::uint32_t(family << 8 | model << 4 | stepping); }

std::string printed(const CPU& cpu, CacheLevelEnum level, CacheTypeEnum type)
{
    char buffer[512] = {};
    FILE* file = fmemopen(buffer, sizeof buffer - 1, "w");
    cpu.printCacheDetails(level, type, file);
    std::fclose(file);
    return buffer;
}

} // namespace

TEST(CPU, IntelLeafTwoDescriptors)
{
    FakeProcessor intel;
    intel.leaves[0] = vendorLeaf("GenuineIntel", 4);
    intel.leaves[1] = {leaf1(6, 5, 3), 0, 0, 0};
    // EAX: count 1, descriptor 0x2C in byte 1; EBX: 0x7D; ECX: bit 31 set, so 0x49 is ignored; EDX: 0x49.
    intel.leaves[2] = {0x00002C01, 0x0000007D, 0x80000049, 0x00000049};
    CPU cpu = intel.make();
    cpu.getProcessorInfo();
    EXPECT_STREQ(cpu.vendor(), "GenuineIntel");
    EXPECT_EQ(cpu.family(), 6);
    EXPECT_EQ(cpu.model(), 5);
    EXPECT_EQ(cpu.stepping(), 3);
    ASSERT_EQ(cpu.caches().size(), 3u);
    EXPECT_EQ(cpu.getL1DataCacheSize(), 32768);
    EXPECT_EQ(cpu.getL2CacheSize(), 2097152);
    EXPECT_EQ(cpu.getL1InstructionCacheSize(), 0);
    Cache l3{};
    ASSERT_TRUE(cpu.getL3Cache(l3));
    EXPECT_EQ(l3.size, 4u << 20);
    EXPECT_EQ(l3.associativity, 16u);
    EXPECT_EQ(printed(cpu, kL1, kData), "L1 Data Cache:\n\t32768 bytes\n\t0 lines per tag\n\t64 bytes per line\n\t8-way set associative\n");
}

TEST(CPU, AmdExtendedLeaves)
{
    FakeProcessor amd;
    amd.leaves[0] = vendorLeaf("AuthenticAMD", 1);
    amd.leaves[1] = {leaf1(15, 1, 2), 0, 0, 0};
    amd.leaves[0x80000000u] = {0x80000006u, 0, 0, 0};
    // L1 data 64 KB, 2-way, 1 line per tag, 64-byte lines; L1 instruction 32 KB, 4-way, 1, 64.
    amd.leaves[0x80000005u] = {0, 0, 0x40020140, 0x20040140};
    // L2 512 KB, code 6, 1 line per tag.
    amd.leaves[0x80000006u] = {0, 0, 0x02006140, 0};
    CPU cpu = amd.make();
    cpu.getProcessorInfo();
    ASSERT_EQ(cpu.caches().size(), 3u);
    EXPECT_EQ(cpu.getL1DataCacheSize(), 65536);
    EXPECT_EQ(cpu.getL1InstructionCacheSize(), 32768);
    Cache l2{};
    ASSERT_TRUE(cpu.getL2Cache(l2));
    EXPECT_EQ(l2.size, 512u * 1024);
    EXPECT_EQ(l2.associativity, 6u); // the raw code, as the processor reports it
    EXPECT_EQ(l2.lineSize, 0u);
    EXPECT_EQ(printed(cpu, kL2, kUnified),
              "L2 Unified Cache:\n\t524288 bytes\n\t1 lines per tag\n\t0 bytes per line\n\t6-way set associative\n");

    // Codes 1 and 15 name a kind.
    amd.leaves[0x80000006u] = {0, 0, 0x0200F140, 0};
    CPU fully = amd.make();
    fully.getProcessorInfo();
    EXPECT_NE(printed(fully, kL2, kUnified).find("\tFully Associative\n"), std::string::npos);

    // An AMD vendor with model 0 takes the leaf-2 road.
    amd.leaves[0] = vendorLeaf("AuthenticAMD", 2);
    amd.leaves[1] = {leaf1(15, 0, 2), 0, 0, 0};
    amd.leaves[2] = {0x00006801, 0, 0, 0};
    CPU modelZero = amd.make();
    modelZero.getProcessorInfo();
    ASSERT_EQ(modelZero.caches().size(), 1u);
    EXPECT_EQ(modelZero.getL1DataCacheSize(), 32768);
}

TEST(CPU, NoAnswersMeanNoCaches)
{
    FakeProcessor blank;
    CPU cpu = blank.make();
    EXPECT_STREQ(cpu.vendor(), "Unknown");
    cpu.getProcessorInfo();
    EXPECT_TRUE(cpu.caches().empty());
    EXPECT_EQ(cpu.getL1DataCacheSize(), 0);
    EXPECT_EQ(printed(cpu, kL3, kUnified), "No details for L3 Unified Cache\n");
    EXPECT_EQ(CPU::getCacheLevelAsString(CacheLevelEnum(3)), "Unknown Cache Level");
    EXPECT_EQ(CPU::getCacheTypeAsString(CacheTypeEnum(7)), "Unknown Cache Type");
}

TEST(CPU, ThisProcessorIsIdentifiedAtLoad)
{
    EXPECT_STRNE(gCPU.vendor(), "Unknown");
    EXPECT_GE(gCPU.getL1DataCacheSize(), 0);
}
