#pragma once

#include "core/zkCoreApi.h"
#include "core/zkNameAtom.h"

#include <cstdint>

namespace Zelkor::Device {

class DeviceBase;
struct Memory;

// Bytes a block's start is aligned to; 0 is taken as 1 everywhere.
using Alignment = std::uint32_t;
// A memory domain of a device ("buffer", "texture").
using MemoryDomain = Zelkor::Base::NameAtom<Memory>;

// Plain linear buffers: the domain of every pooled block and of every record built from a host pointer.
extern ZK_CORE_API MemoryDomain const kBufferMemoryDomain; // "buffer"
extern ZK_CORE_API MemoryDomain const kTextureMemoryDomain; // "texture"

// The record of one block of device (or host) memory. A plain value, copied freely; it does not own its
// block (see MemoryHandle for an owner). Size 0 marks an empty record, which is also how a failed
// allocation is returned; an empty record is all zero.
struct ZK_CORE_API Memory {
    void* ptr = nullptr;                // start of the block (device or host address)
    std::uint64_t size = 0;             // bytes the owner asked for
    std::uint64_t capacity = 0;         // bytes the block really holds (>= size when taken from a pool)
    Alignment alignment = 0;            // alignment the block satisfies
    DeviceBase* owningDevice = nullptr; // not a counted reference; null in an empty record
    MemoryDomain domain;

    Memory() = default;
    Memory(void* ptr, std::uint64_t size, std::uint64_t capacity, Alignment alignment, DeviceBase* device,
           MemoryDomain domain) noexcept
        : ptr(ptr), size(size), capacity(capacity), alignment(alignment), owningDevice(device), domain(domain)
    {
    }
    // A record of host memory that the caller keeps owning: size and capacity hostSize, device the dummy
    // CPU, domain "buffer". A negative alignment throws Zelkor::Base::Assert.
    Memory(void* hostPtr, std::uint64_t hostSize, std::int32_t alignment);

    bool empty() const noexcept { return size == 0; }

    // True when both records are non-empty, their devices share an address space, and pointers and domains
    // are equal (sizes, capacities and alignments are not compared). Empty records are never equal, not even
    // to themselves.
    bool operator==(Memory const& other) const;

    // The owning device; null when neither device nor pointer is set. A pointer without a device throws
    // Zelkor::Base::NotImplemented.
    DeviceBase* device() const;

    // Frees the block through its device (which may pool it) and zeroes this record; a record without a
    // device is left unchanged.
    void free();
    // Copies length bytes (0: this record's size) from this block to destination through this record's
    // device; nothing without a device.
    void copyTo(Memory const& destination, std::uint64_t length = 0) const;
    // Copies length bytes (0: this record's size) from source into this block through this record's device.
    void copyFrom(Memory const& source, std::uint64_t length = 0) const;
};

} // namespace Zelkor::Device
