/*
 * Holds what is known of a device: type, name, memory size, core count and a readable description.
 * Some properties are bound to the addresses of this object's own fields, so both constructors and
 * the assignment bind them anew.
 */
#include "core/zkDeviceInfo.h"

namespace Zelkor::Device {

Zelkor::Dictionary::Key const kNumCoresProp("NumCores");
Zelkor::Dictionary::Key const kMemorySizeProp("MemorySize");
Zelkor::Dictionary::Key const kLongNameProp("LongName");

namespace {

// The dummy CPU reads "Dummy CPU-Host (Unknown Vendor/CPU)".
std::string describe(Type const& type, std::string const& name)
{
    return name + "-" + APIText(type.api) + " (" + VendorText(type.vendor) + "/" + DeviceText(type.device) + ")";
}

} // namespace

// describe() reads the members because name has already been moved from, so _type and _name must
// be declared before _description.
Info::Info(Type type, std::string name, std::uint64_t memorySize, std::int32_t numCores)
    : _type(type), _name(std::move(name)), _memorySize(memorySize), _numCores(numCores),
      _description(describe(_type, _name))
{
    bindStandardProperties();
}

Info::Info(Info const& other)
    : RefCounter(other), _type(other._type), _name(other._name), _memorySize(other._memorySize),
      _properties(other._properties), _numCores(other._numCores), _description(other._description)
{
    bindStandardProperties();
}

Info& Info::operator=(Info const& other)
{
    if (this != &other) {
        _type = other._type;
        _name = other._name;
        _memorySize = other._memorySize;
        _properties = other._properties;
        _numCores = other._numCores;
        _description = other._description;
        bindStandardProperties();
    }
    return *this;
}

Info::~Info() = default;

void Info::bindStandardProperties()
{
    _properties.findOrCreate(kMemorySizeProp).bind(&_memorySize);
    _properties.findOrCreate(kLongNameProp).bind(&_name);
}

} // namespace Zelkor::Device
