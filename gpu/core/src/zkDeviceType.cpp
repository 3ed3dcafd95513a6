/*
 * Turns the API, device and vendor enumerators into text for device descriptions and profile track
 * names.
 */
#include "core/zkDeviceType.h"

namespace Zelkor::Device {

char const* APIText(APIEnum api) noexcept
{
    switch (api) {
    case eNoAPI: return "No API";
    case eHost: return "Host";
    case eOpenCL: return "OpenCL";
    case eCUDA: return "CUDA";
    case eOpenGL: return "OpenGL";
    }
    // Reached only by a value outside the enumerators above; without a default label a compiler
    // can warn about an enumerator with no case.
    return "Invalid";
}

char const* DeviceText(DeviceEnum device) noexcept
{
    switch (device) {
    case eNoDevice: return "No Device";
    case eCPU: return "CPU";
    case eGPU: return "GPU";
    }
    return "Invalid";
}

char const* VendorText(VendorEnum vendor) noexcept
{
    switch (vendor) {
    case eNoVendor: return "No Vendor";
    case eUnknownVendor: return "Unknown Vendor";
    case eNVIDIA: return "NVIDIA";
    case eATI: return "ATI";
    case eAMD: return "AMD";
    case eIntel: return "Intel";
    }
    return "Invalid";
}

} // namespace Zelkor::Device
