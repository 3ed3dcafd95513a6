#pragma once

#include "KRP/Compute/ProgramSource.h"
#include "KRP/Kernel/Launch.h"

#include <atomic>

#include <cstdint>

// Small kernels registered for the framework's own tests.
namespace KRP::TestKernels {

// copy(source, destination): destination = source over the region, launch.channels() channels.
extern Compute::ProgramSource const copy_rpp;

// scale(source, destination; float gain, int offset, bool negate, float4 bias):
// destination = (negate ? -1 : 1) * gain * source + offset + bias[c].
extern Compute::ProgramSource const scale_rpp;
inline constexpr std::uint64_t kGain = 0x7363616c65000001;
inline constexpr std::uint64_t kOffset = 0x7363616c65000002;
inline constexpr std::uint64_t kNegate = 0x7363616c65000003;
inline constexpr std::uint64_t kBias = 0x7363616c65000004;

// sum(source) -> float4 "total": the per-channel sum over the region (an output parameter), and the
// 3x3 "matrix" raw input it ignores.
extern Compute::ProgramSource const sum_rpp;
inline constexpr std::uint64_t kTotal = 0x73756d0000000001;
inline constexpr std::uint64_t kMatrix = 0x73756d0000000002;

// runningSum(source, destination): destination(x, y) = sum of source(x, 0..y) down each column, run with
// splitRows false (bands of columns).
extern Compute::ProgramSource const runningSum_rpp;

// lineSum(source, destination), launched over a region one pixel wide: each position (x, y) writes the running
// sum of source along its whole line: with splitRows, row y from x to the destination's right edge; without,
// column x from y to its top edge. Counts the bands it runs in lineSumBands.
extern Compute::ProgramSource const lineSum_rpp;
extern std::atomic<int> lineSumBands;
void LineSumBand(Kernel::Launch const& launch, Zelkor::Math::Rect<int> const& band, void*);

// zero(destination): sets every sample of a float or unsigned-int image to 0.
extern Compute::ProgramSource const zero_rpp;

// Registers the kernels above (idempotent).
void RegisterTestKernels();

} // namespace KRP::TestKernels
