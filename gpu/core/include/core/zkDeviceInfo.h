#pragma once

#include "core/zkCoreApi.h"
#include "core/zkDeviceType.h"
#include "core/zkDictionary.h"
#include "core/zkRefCounter.h"

#include <cstdint>
#include <string>

namespace Zelkor::Device {

// Keys of a device's standard properties.
extern ZK_CORE_API Zelkor::Dictionary::Key const kNumCoresProp;   // "NumCores" (not bound by Info)
extern ZK_CORE_API Zelkor::Dictionary::Key const kMemorySizeProp; // "MemorySize": std::uint64_t
extern ZK_CORE_API Zelkor::Dictionary::Key const kLongNameProp;   // "LongName": std::string

// The description of a compute device, set by its creator.
//
// The properties under kMemorySizeProp and kLongNameProp are bound to this object's own memory size and
// name, also in a copy (the copy's entries read the copy's fields).
class ZK_CORE_API Info : public Zelkor::Base::RefCounter {
public:
    Info(Type type, std::string name, std::uint64_t memorySize, std::int32_t numCores);
    Info(Info const& other);
    Info& operator=(Info const& other);
    ~Info() override;

    // Binds the standard property entries to this object's fields.
    void bindStandardProperties();

    Type const& type() const noexcept { return _type; }
    std::string const& name() const noexcept { return _name; }
    // Bytes of device memory (0 for the dummy CPU).
    std::uint64_t memorySize() const noexcept { return _memorySize; }
    void setMemorySize(std::uint64_t bytes) noexcept { _memorySize = bytes; }
    Zelkor::Dictionary::Dictionary& properties() noexcept { return _properties; }
    Zelkor::Dictionary::Dictionary const& properties() const noexcept { return _properties; }
    std::int32_t numCores() const noexcept { return _numCores; }
    // name + "-" + interface + " (" + vendor + "/" + kind + ")", e.g. "Dummy CPU-Host (Unknown Vendor/CPU)".
    std::string const& description() const noexcept { return _description; }

private:
    Type _type;
    std::string _name;
    std::uint64_t _memorySize;
    Zelkor::Dictionary::Dictionary _properties;
    std::int32_t _numCores;
    std::string _description;
};

} // namespace Zelkor::Device
