/*
 * Checks device records, host copies and the lookup of device texts against devices built on a
 * heap-backed test implementation and the shared dummy CPU. A device wraps an implementation that
 * carries its info; a memory record points back to its owning device, and that owner decides which
 * address space the pointer belongs to. Equality of records and the routing of copies both rest on
 * this owner. Failures are expected as exceptions whose message and throw location are compared as
 * filled templates.
 */
#include "TestDevice.h"
#include "TestText.h"

#include "core/zkDeviceException.h"
#include "core/zkDummyCPU.h"
#include "core/zkHostCopy.h"
#include "core/zkMemoryHandle.h"
#include "core/zkThrow.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

using namespace Zelkor::Device;
using CoreTest::fill;
using CoreTest::HeapDeviceImpl;

namespace {

// The implementation passes to the new DeviceBase and the device to the returned pointer, so a
// test keeps just the DevicePtr and must let it outlive records that name the device.
DevicePtr makeDevice(std::string const& name, Type type) { return new DeviceBase(new HeapDeviceImpl(name, type)); }

} // namespace

// The cast values 3, 0 and 64 lie between or beyond the named codes. They must give "Invalid",
// which is a different answer from the "No ..." texts of the explicit none codes.
TEST(DeviceTypeTest, TextsOfTheCodes)
{
    EXPECT_STREQ(APIText(eNoAPI), "No API");
    EXPECT_STREQ(APIText(eHost), "Host");
    EXPECT_STREQ(APIText(eOpenCL), "OpenCL");
    EXPECT_STREQ(APIText(eCUDA), "CUDA");
    EXPECT_STREQ(APIText(eOpenGL), "OpenGL");
    EXPECT_STREQ(APIText(static_cast<APIEnum>(3)), "Invalid");
    EXPECT_STREQ(DeviceText(eNoDevice), "No Device");
    EXPECT_STREQ(DeviceText(eCPU), "CPU");
    EXPECT_STREQ(DeviceText(eGPU), "GPU");
    EXPECT_STREQ(DeviceText(static_cast<DeviceEnum>(0)), "Invalid");
    EXPECT_STREQ(VendorText(eNoVendor), "No Vendor");
    EXPECT_STREQ(VendorText(eUnknownVendor), "Unknown Vendor");
    EXPECT_STREQ(VendorText(eNVIDIA), "NVIDIA");
    EXPECT_STREQ(VendorText(eATI), "ATI");
    EXPECT_STREQ(VendorText(eAMD), "AMD");
    EXPECT_STREQ(VendorText(eIntel), "Intel");
    EXPECT_STREQ(VendorText(static_cast<VendorEnum>(64)), "Invalid");
}

TEST(DeviceInfoTest, DescriptionAndTrackNames)
{
    // The dummy CPU is one shared object: a second getDummyCPU() further down must return the same
    // address. It is therefore held as a plain pointer and not freed here.
    DeviceBase* dummy = getDummyCPU();
    EXPECT_EQ(dummy->info().description(), "Dummy CPU-Host (Unknown Vendor/CPU)");
    EXPECT_EQ(dummy->info().memorySize(), 0u);
    EXPECT_EQ(dummy->impl().profileTrackBaseName(), "/Device/CPU/Host/Dummy CPU/");
    EXPECT_EQ(dummy->profileExecuteTrack().str(), "/Device/CPU/Host/Dummy CPU/Execute");
    EXPECT_EQ(dummy->profileAllocTrackName().str(), "/Device/CPU/Host/Dummy CPU/MemAlloc");
    EXPECT_EQ(dummy->profileFreeTrackName().str(), "/Device/CPU/Host/Dummy CPU/MemFree");
    EXPECT_EQ(dummy->profileAllocUnpooledTrackName().str(), "/Device/CPU/Host/Dummy CPU/MemAllocUnpooled");
    EXPECT_EQ(dummy->profileFreeUnpooledTrackName().str(), "/Device/CPU/Host/Dummy CPU/MemFreeUnpooled");
    EXPECT_EQ(dummy->profileCopyFromTrack().str(), "/Device/CPU/Host/Dummy CPU/CopyFrom");
    EXPECT_EQ(dummy->profileCopyToTrack().str(), "/Device/CPU/Host/Dummy CPU/CopyTo");
    EXPECT_EQ(dummy->profileCopyOnTrack().str(), "/Device/CPU/Host/Dummy CPU/CopyOn");
    EXPECT_EQ(getDummyCPU(), dummy);
    EXPECT_FALSE(dummy->isPooling());
    EXPECT_EQ(dummy->poolMemoryThreshold(), 0u);

    // Codes without a name must still give a usable description and track. The track path runs
    // device kind, API, name, so API 0 shows up as the middle part "Invalid".
    DevicePtr odd = makeDevice("odd", Type{static_cast<APIEnum>(0), eGPU, static_cast<VendorEnum>(3)});
    EXPECT_EQ(odd->info().description(), "odd-Invalid (Invalid/GPU)");
    EXPECT_EQ(odd->impl().profileTrackBaseName(), "/Device/GPU/Invalid/odd/");
}

TEST(DeviceInfoTest, StandardPropertiesReadTheirOwnInfo)
{
    // The standard properties are bound to fields of the Info that holds them. A copy has to bind
    // to its own fields, or the later setMemorySize(1) would show through the copy, which must
    // still read 4096.
    Info original(Type{eCUDA, eGPU, eNVIDIA}, "card", 4096, 80);
    Info copy(original);
    original.setMemorySize(1);
    auto const* size = copy.properties().find(kMemorySizeProp)->get<std::uint64_t>();
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(*size, 4096u);
    EXPECT_EQ(*original.properties().find(kMemorySizeProp)->get<std::uint64_t>(), 1u);
    EXPECT_EQ(*copy.properties().find(kLongNameProp)->get<std::string>(), "card");
    // The core count was passed to the constructor as 80, yet it is not among the standard
    // properties, so the lookup gives null until someone creates the entry.
    EXPECT_EQ(copy.properties().find(kNumCoresProp), nullptr);
    EXPECT_EQ(copy.properties().find(kMemorySizeProp)->get<int>(), nullptr);

    // Assignment has the same duty as copying. The value 1 is taken over, then the source moves on
    // to 2; reading 2 here would mean the property still points into the source.
    Info assigned(Type{eHost, eCPU, eIntel}, "other", 8, 1);
    assigned = original;
    original.setMemorySize(2);
    EXPECT_EQ(*assigned.properties().find(kMemorySizeProp)->get<std::uint64_t>(), 1u);
    EXPECT_EQ(assigned.description(), "card-CUDA (NVIDIA/GPU)");
    EXPECT_EQ(kNumCoresProp.str(), "NumCores");
}

TEST(DeviceInfoTest, PropertyValuesAreOwnedOrBound)
{
    Info info(Type{eOpenCL, eGPU, eIntel}, "igpu", 2048, 24);
    Zelkor::Dictionary::Any& cores = info.properties().findOrCreate(kNumCoresProp);
    // set() stores a value of its own, so the entry is not bound and does not follow the Info. It
    // reads back as the exact stored type; asking for another integer type gives null instead of a
    // conversion.
    cores.set<std::int32_t>(info.numCores());
    EXPECT_EQ(*cores.get<std::int32_t>(), 24);
    EXPECT_EQ(cores.get<std::uint64_t>(), nullptr) << "a value reads only as its own type";
    EXPECT_FALSE(cores.isBound());

    Zelkor::Dictionary::Any const& name = *info.properties().find(kLongNameProp);
    EXPECT_TRUE(name.isBound());
    EXPECT_EQ(*name.get<std::string>(), "igpu");
    // clear() empties the entry in place, so the reference taken above stays usable and sees the
    // change. Binding again refills that same entry rather than adding one: long name, memory size
    // and the created core count make 3.
    info.properties().findOrCreate(kLongNameProp).clear();
    EXPECT_TRUE(name.empty());
    info.bindStandardProperties();
    EXPECT_EQ(*name.get<std::string>(), "igpu");
    EXPECT_EQ(info.properties().size(), 3u);
}

TEST(DeviceBaseTest, NullImplementationIsRefused)
{
    try {
        DeviceBase device(nullptr);
        FAIL() << "made a device without implementation";
    } catch (Zelkor::Base::Assert const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Assertion failed: impl != nullptr");
        // The expected file and line are literals, so this comparison has to be updated together
        // with the location that the constructor reports.
        EXPECT_EQ(fill(e, "%%(ThrowFile)%%:%%(ThrowLine)%%"), "Device/src/zkDeviceBase:305");
    }
}

TEST(DeviceBaseTest, AddressSpaces)
{
    // Host devices share one address space whatever their vendor, the dummy CPU included. An
    // OpenCL device on a CPU does not join them, in either direction. The two GPUs have equal
    // names and types but are separate objects, so each shares just with itself.
    DevicePtr hostA = makeDevice("a", Type{eHost, eCPU, eIntel});
    DevicePtr hostB = makeDevice("b", Type{eHost, eCPU, eAMD});
    DevicePtr openclCpu = makeDevice("c", Type{eOpenCL, eCPU, eIntel});
    DevicePtr gpuA = makeDevice("g", Type{eCUDA, eGPU, eNVIDIA});
    DevicePtr gpuB = makeDevice("g", Type{eCUDA, eGPU, eNVIDIA});
    EXPECT_TRUE(hostA->sharesAddressSpace(*hostB));
    EXPECT_TRUE(hostA->sharesAddressSpace(*getDummyCPU()));
    EXPECT_TRUE(openclCpu->sharesAddressSpace(*openclCpu));
    EXPECT_FALSE(openclCpu->sharesAddressSpace(*hostA));
    EXPECT_FALSE(hostA->sharesAddressSpace(*openclCpu));
    EXPECT_TRUE(gpuA->sharesAddressSpace(*gpuA));
    EXPECT_FALSE(gpuA->sharesAddressSpace(*gpuB));
    EXPECT_TRUE(gpuA->memDomainsAlias(kBufferMemoryDomain, kTextureMemoryDomain));
}

TEST(MemoryRecordTest, Equality)
{
    // Equality compares the place, not the extent: a has 16 bytes and b has 4, yet they are equal
    // because pointer, domain and address space agree. Shifting the pointer by one byte breaks it.
    std::array<char, 16> buffer{};
    Memory const a(buffer.data(), 16, 8);
    Memory const b(buffer.data(), 4, 1);
    Memory const other(buffer.data() + 1, 4, 1);
    EXPECT_EQ(a.owningDevice, getDummyCPU());
    EXPECT_EQ(a.domain, kBufferMemoryDomain);
    EXPECT_EQ(a.capacity, 16u);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == other);
    // A record without bytes is equal to nothing, not even itself. This holds both for a default
    // record and for a valid pointer with size 0, so such records cannot be found by comparison.
    Memory const empty;
    EXPECT_FALSE(empty == empty);
    Memory const zero(buffer.data(), 0, 1);
    EXPECT_FALSE(zero == zero);
    Memory texture = b;
    texture.domain = kTextureMemoryDomain;
    EXPECT_FALSE(texture == b);

    DevicePtr gpu = makeDevice("g", Type{eCUDA, eGPU, eNVIDIA});
    Memory onGpu = b;
    // The same pointer under another owner is another place, since the GPU does not share the
    // address space of the dummy CPU that owns b.
    onGpu.owningDevice = gpu.get();
    EXPECT_FALSE(onGpu == b);
    EXPECT_TRUE(onGpu == onGpu);
}

TEST(MemoryRecordTest, PointerWithoutDeviceIsNotImplemented)
{
    Memory empty;
    // Without a pointer, a missing device is a normal answer and gives null. With a pointer but no
    // owner, device() throws instead, because nobody could say where the address belongs.
    EXPECT_EQ(empty.device(), nullptr);
    char byte = 0;
    Memory orphan(&byte, 1, 1, 1, nullptr, kBufferMemoryDomain);
    try {
        orphan.device();
        FAIL() << "no exception";
    } catch (Zelkor::Base::NotImplemented const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Unimplemented code path.");
        EXPECT_EQ(fill(e, "%%(ThrowFile)%%:%%(ThrowLine)%%"), "Device/src/zkDeviceMemory:45");
    }
    // free() on a record without an owner does not throw and leaves the record as it was, so size
    // still reads 1. Freeing through an owner empties the record.
    orphan.free();
    EXPECT_EQ(orphan.size, 1u);
    // A negative alignment is refused when the record is built.
    EXPECT_THROW(Memory(&byte, 1, -4), Zelkor::Base::Assert);
}

TEST(HostCopyTest, LengthZeroCopiesTheSmallerSize)
{
    std::array<char, 8> source{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    std::array<char, 8> destination{};
    // Both functions take the destination first. Length 0 means the smaller of the two sizes, here
    // min(5, 8) = 5, so the last three bytes stay zero.
    HostCopyFrom(Memory(destination.data(), 5, 1), Memory(source.data(), 8, 1), 0);
    EXPECT_EQ(std::string(destination.data(), 8), std::string("abcde\0\0\0", 8));
    destination.fill('.');
    // A length above 0 is taken literally: 2 bytes are copied although 3 would fit.
    HostCopyTo(Memory(destination.data(), 8, 1), Memory(source.data(), 3, 1), 2);
    EXPECT_EQ(std::string(destination.data(), 8), "ab......");
    Memory(destination.data(), 8, 1).copyFrom(Memory(source.data(), 8, 1));
    EXPECT_EQ(std::string(destination.data(), 8), "abcdefgh");
}

TEST(HostCopyTest, LengthBeyondARecordIsRefusedBeforeCopying)
{
    std::array<char, 8> source{'s', 's', 's', 's', 's', 's', 's', 's'};
    std::array<char, 16> destination{};
    struct Case {
        char const* name;
        std::uint64_t destinationSize, sourceSize, length;
    };
    // Each case breaks a different bound. The largest 64-bit length also catches a check that adds
    // the length to something, since such a sum could wrap around and look small.
    Case const cases[] = {
        {"beyond the source", 16, 8, 12},
        {"beyond the destination", 4, 8, 6},
        {"beyond both", 4, 4, std::numeric_limits<std::uint64_t>::max()},
    };
    for (Case const& c : cases) {
        // The dots are restored for each case, so even one byte written before the refusal shows
        // up in the final comparison.
        destination.fill('.');
        Memory const to(destination.data(), c.destinationSize, 1);
        Memory const from(source.data(), c.sourceSize, 1);
        EXPECT_THROW(HostCopyFrom(to, from, c.length), Zelkor::Base::Assert) << c.name;
        EXPECT_THROW(HostCopyTo(to, from, c.length), Zelkor::Base::Assert) << c.name;
        EXPECT_THROW(getDummyCPU()->copyFrom(to, from, c.length), Zelkor::Base::Assert) << c.name;
        EXPECT_EQ(std::string(destination.data(), 16), std::string(16, '.')) << c.name;
    }
    // The member without a length does not fall back to the smaller size as length 0 does above:
    // 16 bytes into an 8-byte record is an error.
    EXPECT_THROW(Memory(destination.data(), 16, 1).copyTo(Memory(source.data(), 8, 1)), Zelkor::Base::Assert);
    // A null pointer is refused even though the length of 4 fits both sizes.
    EXPECT_THROW(HostCopyFrom(Memory(nullptr, 4, 1), Memory(source.data(), 4, 1), 4), Zelkor::Base::Assert);
}

TEST(HostCopyTest, DeviceMemoryGoesThroughItsDevice)
{
    DevicePtr gpu = makeDevice("g", Type{eOpenCL, eGPU, eAMD});
    Memory onGpu = gpu->allocate(8, 8);
    std::array<char, 8> host{'h', 'o', 's', 't', 'd', 'a', 't', 'a'};
    // With a GPU as owner of one side, the copy has to be carried out by that device. Writing and
    // reading back through it must return the same 8 bytes.
    HostCopyTo(onGpu, Memory(host.data(), 8, 1), 0);
    std::array<char, 8> back{};
    HostCopyFrom(Memory(back.data(), 8, 1), onGpu, 0);
    EXPECT_EQ(std::string(back.data(), 8), "hostdata");
    // The record holds a plain pointer to its device, so the block goes back before the DevicePtr
    // ends.
    gpu->free(onGpu);
}
