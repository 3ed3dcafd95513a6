/*
 * Builds the framework's exceptions, whose texts live in named decorations. A constructor stores a
 * UserMessage template and then the values its %%(Name)%% placeholders refer to, so a placeholder
 * and its decoration key must be spelt alike. The OpenCL and CUDA classes also keep the numeric
 * code, and turn it into a name through a lookup table both for the message and for toString.
 */
#include "KRP/Exceptions.h"

#include <map>

namespace KRP {

// The general case: the message is the given text alone.
Exception::Exception(std::string const& text)
{
    decorate("UserMessage", "%%(Error)%%");
    decorate("Error", text);
}

Exception::~Exception() = default;

} // namespace KRP

namespace KRP::Image {

ImageException::ImageException(std::string const& text)
{
    decorate("UserMessage", "Image error: %%(Error)%%");
    decorate("Error", text);
}

ImageException::~ImageException() = default;

} // namespace KRP::Image

namespace KRP::JIT {

// The reason lands in parentheses inside the sentence, so callers pass a fragment without a final
// full stop, as Kernel::Make does with "the program has no kernel named ...".
KernelNotFoundException::KernelNotFoundException(std::string const& variantKey, std::string const& reason)
{
    decorate("UserMessage", "No precompiled kernel for %%(VariantKey)%% (%%(Reason)%%).");
    decorate("VariantKey", variantKey);
    decorate("Reason", reason);
}

KernelNotFoundException::~KernelNotFoundException() = default;

ParamNotFoundException::ParamNotFoundException(std::string const& kernel, std::string const& param)
{
    decorate("UserMessage", "Kernel %%(Kernel)%% has no parameter %%(Param)%%.");
    decorate("Kernel", kernel);
    decorate("Param", param);
}

ParamNotFoundException::~ParamNotFoundException() = default;

// The expected argument describes the type the parameter has, not the one the caller tried to set;
// the sentence reads "it is ...".
BadTypeException::BadTypeException(std::string const& kernel, std::string const& param, std::string const& expected)
{
    decorate("UserMessage", "Bad type for parameter %%(Param)%% of kernel %%(Kernel)%%: it is %%(Expected)%%.");
    decorate("Kernel", kernel);
    decorate("Param", param);
    decorate("Expected", expected);
}

BadTypeException::~BadTypeException() = default;

LaunchException::LaunchException(std::string const& kernel, std::string const& text)
{
    decorate("UserMessage", "Cannot launch kernel %%(Kernel)%%: %%(Error)%%");
    decorate("Kernel", kernel);
    decorate("Error", text);
}

LaunchException::~LaunchException() = default;

} // namespace KRP::JIT

namespace KRP::Compute::OpenCL {

namespace {

// A code missing from the table comes back as its decimal number: -5 gives "CL_OUT_OF_RESOURCES",
// while -9999 gives "-9999". The static table is built once, on the first call, and C++ makes that
// initialisation thread-safe.
std::string StatusName(int code)
{
    static std::map<int, char const*> const names = {
        {0, "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND"},
        {-2, "CL_DEVICE_NOT_AVAILABLE"},
        {-4, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
        {-5, "CL_OUT_OF_RESOURCES"},
        {-6, "CL_OUT_OF_HOST_MEMORY"},
        {-36, "CL_INVALID_COMMAND_QUEUE"},
        {-38, "CL_INVALID_MEM_OBJECT"},
        {-48, "CL_INVALID_KERNEL"},
        {-54, "CL_INVALID_WORK_GROUP_SIZE"},
    };
    auto it = names.find(code);
    return it != names.end() ? it->second : std::to_string(code);
}

} // namespace

Exception::Exception(int code) : _code(code)
{
    decorate("UserMessage", "OpenCL error %%(Error)%%.");
    decorate("Error", StatusName(code));
}

Exception::~Exception() = default;

// Works from the stored code, so decorations added later, such as a new UserMessage, do not change
// the result.
std::string Exception::toString() const
{
    return StatusName(_code);
}

// Adds no data or text of its own; the separate type lets a handler catch device failures apart
// from other OpenCL errors.
DeviceException::DeviceException(int code) : Exception(code) {}

DeviceException::~DeviceException() = default;

} // namespace KRP::Compute::OpenCL

namespace KRP::Compute::CUDA {

namespace {

// The CUDA counterpart of StatusName, with the same fallback: 719 gives "cudaErrorLaunchFailure",
// and an unlisted code its number.
std::string ErrorName(int code)
{
    static std::map<int, char const*> const names = {
        {0, "cudaSuccess"},
        {2, "cudaErrorMemoryAllocation"},
        {98, "cudaErrorInvalidDeviceFunction"},
        {700, "cudaErrorIllegalAddress"},
        {719, "cudaErrorLaunchFailure"},
    };
    auto it = names.find(code);
    return it != names.end() ? it->second : std::to_string(code);
}

} // namespace

Exception::Exception(int code) : _code(code)
{
    decorate("UserMessage", "CUDA error %%(Error)%%.");
    decorate("Error", ErrorName(code));
}

Exception::~Exception() = default;

std::string Exception::toString() const
{
    return ErrorName(_code);
}

} // namespace KRP::Compute::CUDA
