// The factories: the backend that matches a device's interface.

#include "fft/krpFourierTransform.h"
#include "fft/krpHostFFT_FFTW.h"
#include "fft/krpOpenCLFFT_AMD.h"
#ifdef BINOQ_WITH_CUFFT
#include "fft/krpCUDAFFT.h"
#endif

#include "core/zkThrow.h"

namespace KRP::FFT {

namespace {

// Being noreturn, it can end a switch in functions that must return a pointer.
[[noreturn]] void ThrowNotImplemented()
{
    Zelkor::Base::NotImplemented failure;
    ZK_THROW(failure);
}

} // namespace

// The object comes from a plain new, so the caller takes ownership. In a build without
// BINOQ_WITH_CUFFT a CUDA device falls to the default case and throws.
FourierTransformHelper* FourierTransformHelper::make(KRP::Compute::Device const& device)
{
    switch (device.api()) {
    case Zelkor::Device::eHost: return new Host::FourierTransformHelper(device);
    case Zelkor::Device::eOpenCL: return new OpenCL::FourierTransformHelper(device);
#ifdef BINOQ_WITH_CUFFT
    case Zelkor::Device::eCUDA: return new CUDA::FourierTransformHelper(device);
#endif
    default: ThrowNotImplemented();
    }
}

// Selects by the same interface values as the helper's factory, so a helper and a transform made
// for one device belong to the same backend. Ownership passes to the caller here too.
FourierTransform* FourierTransform::make(KRP::Compute::Device const& device)
{
    switch (device.api()) {
    case Zelkor::Device::eHost: return new Host::FourierTransform(device);
    case Zelkor::Device::eOpenCL: return new OpenCL::FourierTransform(device);
#ifdef BINOQ_WITH_CUFFT
    case Zelkor::Device::eCUDA: return new CUDA::FourierTransform(device);
#endif
    default: ThrowNotImplemented();
    }
}

} // namespace KRP::FFT
