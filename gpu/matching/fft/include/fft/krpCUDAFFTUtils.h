#pragma once

// The parts of the CUDA (cuFFT) backend of the Fourier transform that need no CUDA toolkit: the padded size
// rule, the cuFFT status names and the backend's exceptions. The backend itself (krpCUDAFFT.h) is built only
// where the toolkit is (CMake option BINOQ_WITH_CUFFT).

#include "KRP/Compute/Device.h"
#include "KRP/Exceptions.h"

#include "core/zkException.h"

#include <string>

namespace KRP::FFT::CUDA {

// The padded size of one side: raised to a multiple of 16; 0 stays 0 and a power of two stays; below 1024 the
// next power of two; else the next multiple of 512. 1 to 16 give 16, 100 gives 128, 1080 gives 1536.
unsigned snapTransformSize(unsigned size);

// The name of a cuFFT status 1 to 9 ("CUFFT_INVALID_PLAN" .. "CUFFT_UNALIGNED_DATA"), else null.
char const* StatusName(int status);

// A failed cuFFT call: "CUDA FFT error: %%(Error)%%.", "Error" the status name, or the CUDA exception's text
// for another status.
class FFTException : public KRP::Compute::CUDA::Exception {
public:
    explicit FFTException(int status);
    FFTException(FFTException const&) = default;
    ~FFTException() override;
    std::string toString() const;
};

// cuFFT could not plan for lack of device memory: "Insufficient memory available for FFT on %%(Device)%%.",
// "Device" the device's name.
class FFTMemoryException : public Zelkor::Base::Exception {
public:
    explicit FFTMemoryException(KRP::Compute::Device const& device);
    FFTMemoryException(FFTMemoryException const&) = default;
    ~FFTMemoryException() override;
};

// cuFFT's status of an allocation failure while planning.
inline constexpr int kAllocFailedStatus = 2;

} // namespace KRP::FFT::CUDA
