#pragma once

#include "core/zkCoreApi.h"

#include <cstdint>

namespace Zelkor::Device {

// Programming interface of a device. Other values are invalid and read as "Invalid".
enum APIEnum : std::uint32_t {
    eNoAPI = 1,   // "No API"
    eHost = 2,    // "Host"
    eOpenCL = 4,  // "OpenCL"
    eCUDA = 8,    // "CUDA"
    eOpenGL = 16, // "OpenGL"
};

// Kind of device. Other values read as "Invalid".
enum DeviceEnum : std::uint32_t {
    eNoDevice = 1, // "No Device"
    eCPU = 2,      // "CPU"
    eGPU = 4,      // "GPU"
};

// Vendor of a device. Other values read as "Invalid".
enum VendorEnum : std::uint32_t {
    eNoVendor = 1,      // "No Vendor"
    eUnknownVendor = 2, // "Unknown Vendor"
    eNVIDIA = 4,        // "NVIDIA"
    eATI = 8,           // "ATI"
    eAMD = 16,          // "AMD"
    eIntel = 32,        // "Intel"
};

// The three codes that classify a device, in this order.
struct Type {
    APIEnum api = eNoAPI;
    DeviceEnum device = eNoDevice;
    VendorEnum vendor = eNoVendor;
};

// The texts of the codes, "Invalid" for a value outside the tables.
ZK_CORE_API char const* APIText(APIEnum api) noexcept;
ZK_CORE_API char const* DeviceText(DeviceEnum device) noexcept;
ZK_CORE_API char const* VendorText(VendorEnum vendor) noexcept;

} // namespace Zelkor::Device
