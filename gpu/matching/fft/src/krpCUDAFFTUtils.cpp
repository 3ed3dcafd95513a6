/*
 * Rounds image sides up to transform sizes and turns cuFFT status codes into exceptions with
 * readable text.
 */
#include "fft/krpCUDAFFTUtils.h"

#include <array>
#include <bit>

namespace KRP::FFT::CUDA {

unsigned snapTransformSize(unsigned size)
{
    size = (size + 15u) / 16u * 16u;
    if (size == 0 || std::has_single_bit(size)) {
        return size;
    }
    // Here size is a multiple of 16 but no power of two. Up to 1024 it grows to the next power,
    // 600 to 608 to 1024; beyond that to a multiple of 512, 1100 to 1104 to 1536.
    unsigned const power = std::bit_ceil(size);
    if (power <= 1024u) {
        return power;
    }
    return (size + 511u) / 512u * 512u;
}

char const* StatusName(int status)
{
    static constexpr std::array<char const*, 9> names{
        "CUFFT_INVALID_PLAN",   "CUFFT_ALLOC_FAILED", "CUFFT_INVALID_TYPE",
        "CUFFT_INVALID_VALUE",  "CUFFT_INTERNAL_ERROR", "CUFFT_EXEC_FAILED",
        "CUFFT_SETUP_FAILED",   "CUFFT_INVALID_SIZE", "CUFFT_UNALIGNED_DATA"};
    // The codes start at 1, so status 1 reads entry 0; a longer table needs a higher bound here
    // too.
    return status >= 1 && status <= 9 ? names[static_cast<std::size_t>(status - 1)] : nullptr;
}

FFTException::FFTException(int status) : KRP::Compute::CUDA::Exception(status)
{
    decorate("UserMessage", "CUDA FFT error: %%(Error)%%.");
    // The base is already constructed, so code() is readable, and the call resolves to this
    // class's toString.
    decorate("Error", toString());
}

FFTException::~FFTException() = default;

std::string FFTException::toString() const
{
    char const* const name = StatusName(code());
    return name != nullptr ? std::string(name) : KRP::Compute::CUDA::Exception::toString();
}

FFTMemoryException::FFTMemoryException(KRP::Compute::Device const& device)
{
    decorate("UserMessage", "Insufficient memory available for FFT on %%(Device)%%.");
    decorate("Device", device.info().name());
}

FFTMemoryException::~FFTMemoryException() = default;

} // namespace KRP::FFT::CUDA
