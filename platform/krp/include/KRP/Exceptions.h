#pragma once

#include "KRP/KRPApi.h"

#include "core/zkException.h"

#include <string>

// The errors the framework raises. All are Zelkor::Base::Exception objects, thrown with ZK_THROW, so a node's
// render reports their filled "UserMessage" like any core error; each names its values in the message.
namespace KRP {

// Base of the framework's own errors.
class KRP_API Exception : public Zelkor::Base::Exception {
public:
    Exception() = default;
    // An error whose user message is text (stored as "Error", shown through "%%(Error)%%").
    explicit Exception(std::string const& text);
    Exception(Exception const&) = default;
    ~Exception() override;
};

} // namespace KRP

namespace KRP::Image {

// A bad image description, layout, tile memory or copy: "Image error: %%(Error)%%".
class KRP_API ImageException : public KRP::Exception {
public:
    explicit ImageException(std::string const& text);
    ImageException(ImageException const&) = default;
    ~ImageException() override;
};

} // namespace KRP::Image

namespace KRP::JIT {

// No registered kernel variant fits a Kernel::Make request:
// "No precompiled kernel for %%(VariantKey)%% (%%(Reason)%%)."
class KRP_API KernelNotFoundException : public KRP::Exception {
public:
    KernelNotFoundException(std::string const& variantKey, std::string const& reason);
    KernelNotFoundException(KernelNotFoundException const&) = default;
    ~KernelNotFoundException() override;
};

// A parameter the kernel does not have: "Kernel %%(Kernel)%% has no parameter %%(Param)%%."
class KRP_API ParamNotFoundException : public KRP::Exception {
public:
    ParamNotFoundException(std::string const& kernel, std::string const& param);
    ParamNotFoundException(ParamNotFoundException const&) = default;
    ~ParamNotFoundException() override;
};

// A value of the wrong kind or size for a parameter (badType):
// "Bad type for parameter %%(Param)%% of kernel %%(Kernel)%%: it is %%(Expected)%%."
class KRP_API BadTypeException : public KRP::Exception {
public:
    BadTypeException(std::string const& kernel, std::string const& param, std::string const& expected);
    BadTypeException(BadTypeException const&) = default;
    ~BadTypeException() override;
};

// A binding or launch the kernel cannot run: "Cannot launch kernel %%(Kernel)%%: %%(Error)%%"
class KRP_API LaunchException : public KRP::Exception {
public:
    LaunchException(std::string const& kernel, std::string const& text);
    LaunchException(LaunchException const&) = default;
    ~LaunchException() override;
};

} // namespace KRP::JIT

namespace KRP::Compute::OpenCL {

// An error of an OpenCL device, holding its status code: "OpenCL error %%(Error)%%."
class KRP_API Exception : public KRP::Exception {
public:
    explicit Exception(int code);
    Exception(Exception const&) = default;
    ~Exception() override;
    int code() const noexcept { return _code; }
    // The status as text: the OpenCL name for the common codes ("CL_OUT_OF_RESOURCES"), else the number.
    std::string toString() const;

private:
    int _code;
};

// A failure of the device itself (a launch or a transfer that the device refused).
class KRP_API DeviceException : public Exception {
public:
    explicit DeviceException(int code);
    DeviceException(DeviceException const&) = default;
    ~DeviceException() override;
};

} // namespace KRP::Compute::OpenCL

namespace KRP::Compute::CUDA {

// An error of a CUDA device, holding its error code: "CUDA error %%(Error)%%."
class KRP_API Exception : public KRP::Exception {
public:
    explicit Exception(int code);
    Exception(Exception const&) = default;
    ~Exception() override;
    int code() const noexcept { return _code; }
    // The code as text: the CUDA name for the common codes ("cudaErrorLaunchFailure"), else the number.
    std::string toString() const;

private:
    int _code;
};

} // namespace KRP::Compute::CUDA
