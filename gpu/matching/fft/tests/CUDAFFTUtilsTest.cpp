// The parts of the CUDA backend built everywhere: padded sizes, status names and exception texts.

#include "fft/krpCUDAFFTUtils.h"

#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include <gtest/gtest.h>

namespace {

TEST(CUDAPadding, SnapsToSixteenPowersOfTwoThenMultiplesOf512)
{
    // 0 stays 0 and small sizes rise to 16; up to 1024 the result is the next power of two, so 100
    // gives 128. Beyond that it is the next multiple of 512: 1080 gives 3 * 512 = 1536 and 20000
    // gives 40 * 512 = 20480.
    std::vector<std::pair<unsigned, unsigned>> const cases{{0, 0},       {1, 16},     {16, 16},     {17, 32},
                                                           {100, 128},   {513, 1024}, {720, 1024},  {1024, 1024},
                                                           {1080, 1536}, {1920, 2048}, {2048, 2048}, {20000, 20480}};
    for (auto const& [size, padded] : cases) {
        EXPECT_EQ(KRP::FFT::CUDA::snapTransformSize(size), padded) << size;
    }
}

TEST(CUDAStatus, NamesAndMessages)
{
    EXPECT_STREQ(KRP::FFT::CUDA::StatusName(1), "CUFFT_INVALID_PLAN");
    EXPECT_STREQ(KRP::FFT::CUDA::StatusName(9), "CUFFT_UNALIGNED_DATA");
    EXPECT_EQ(KRP::FFT::CUDA::StatusName(10), nullptr);
    EXPECT_EQ(KRP::FFT::CUDA::FFTException(2).formatMessageFromInfo("UserMessage"),
              "CUDA FFT error: CUFFT_ALLOC_FAILED.");
    // The text for 719 has to be the one the base class gives for the same code.
    EXPECT_EQ(KRP::FFT::CUDA::FFTException(719).toString(), KRP::Compute::CUDA::Exception(719).toString());

    // The simulated GPU has to be in place before the contexts are asked for, and it has to
    // outlive device.
    KRP::Simulation::ScopedSimulatedGPUs gpus("cuda");
    KRP::Compute::Device& device = KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA).at(0)->device();
    EXPECT_EQ(KRP::FFT::CUDA::FFTMemoryException(device).formatMessageFromInfo("UserMessage"),
              "Insufficient memory available for FFT on Simulated GPU 0.");
}

} // namespace
