/*
 * Maps sample types and kernel parameter kinds to byte sizes and printable names. A size of 0
 * marks a value outside the known set, and callers use it as a validity test.
 */
#include "KRP/CodeGen/MarshalledParam.h"
#include "KRP/Pixel/Pixel.h"

namespace KRP::Pixel {

std::size_t DataSize(DataEnum type) noexcept
{
    switch (type) {
    case kDataUInt32:
    case kDataFloat:
        return 4;
    default:
        return 0;
    }
}

// An unlisted value keeps its number in the text, so an error message built from it still
// identifies the type.
std::string DataEnumToString(DataEnum type)
{
    switch (type) {
    case kDataNone:
        return "None";
    case kDataUInt32:
        return "UInt32";
    case kDataFloat:
        return "Float32";
    }
    return "Unknown(" + std::to_string(static_cast<int>(type)) + ")";
}

bool IsValidDataType(DataEnum type) noexcept
{
    return type == kDataUInt32 || type == kDataFloat;
}

} // namespace KRP::Pixel

namespace KRP::CodeGen {

// AddPrecompiledKernel rejects a parameter whose size here is 0, so a new kind must be given a
// size before kernels can declare it.
std::size_t ParamKindSize(ParamKind kind) noexcept
{
    switch (kind) {
    case kParamFloat:
    case kParamUInt:
    case kParamInt:
        return 4;
    case kParamBool:
        return 1;
    }
    return 0;
}

char const* ParamKindName(ParamKind kind) noexcept
{
    switch (kind) {
    case kParamFloat:
        return "float";
    case kParamUInt:
        return "uint";
    case kParamInt:
        return "int";
    case kParamBool:
        return "bool";
    }
    return "unknown";
}

} // namespace KRP::CodeGen
