#pragma once

#include "KRP/KRPApi.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace KRP::CodeGen {

// The element kind of a kernel parameter, with the framework's codes.
enum ParamKind : int {
    kParamFloat = 1,   // 32-bit float
    kParamUInt = 2,    // 32-bit unsigned integer
    kParamInt = 3,     // 32-bit signed integer
    kParamBool = 4,    // one byte, 0 or 1
};

// Bytes of one element of the kind; 0 for a code the framework does not know.
KRP_API std::size_t ParamKindSize(ParamKind kind) noexcept;

// "float", "uint", "int", "bool" or "unknown".
KRP_API char const* ParamKindName(ParamKind kind) noexcept;

// Where a launch context keeps a parameter.
enum ParamStore : int {
    kInputStore = 0,   // values the caller sets before a launch
    kOutputStore = 1,  // values the kernel writes (reductions); read back after the launch
};

// A kernel parameter as a launch context lays it out: what it is and where its bytes are.
// A scalar has count 1; a vector (float4, int2, a 3x3 matrix as 9 floats) has its element count.
struct MarshalledParam {
    std::uint64_t id = 0;       // the fixed identifier shared by host code and kernel
    std::string name;           // the kernel's name for it (diagnostics)
    int count = 0;              // element count
    ParamKind kind = kParamFloat;
    std::size_t offset = 0;     // byte offset of the value in its store
    ParamStore store = kInputStore;

    std::size_t byteSize() const noexcept { return ParamKindSize(kind) * static_cast<std::size_t>(count); }
};

// The kind and element count that a C++ value type marshals to. Specialised for float, unsigned, int, bool
// and std::array of them; used by KernelExecutionContext::setParam and by kernels reading their parameters.
template <class T>
struct ParamTraits;

template <>
struct ParamTraits<float> {
    static constexpr ParamKind kind = kParamFloat;
    static constexpr int count = 1;
};
template <>
struct ParamTraits<std::uint32_t> {
    static constexpr ParamKind kind = kParamUInt;
    static constexpr int count = 1;
};
template <>
struct ParamTraits<std::int32_t> {
    static constexpr ParamKind kind = kParamInt;
    static constexpr int count = 1;
};
template <>
struct ParamTraits<bool> {
    static constexpr ParamKind kind = kParamBool;
    static constexpr int count = 1;
};
template <class E, std::size_t N>
struct ParamTraits<std::array<E, N>> {
    static constexpr ParamKind kind = ParamTraits<E>::kind;
    static constexpr int count = static_cast<int>(N);
};

} // namespace KRP::CodeGen
