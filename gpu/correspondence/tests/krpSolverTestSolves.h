#pragma once

// Two-frame solves for the solver's tests: frames in, both fields read back to the CPU.

#include "correspondence/krpJNLSolver.h"

#include "krpSolverTestImages.h"

#include <functional>
#include <string>
#include <vector>

namespace KRP::NLTDE::Testing {

struct Solved {
    std::vector<float> field[2]; // x, y interleaved per pixel
    int width = 0;
    int height = 0;
    float x(int f, int i, int j) const { return field[f][static_cast<std::size_t>(2 * (j * width + i))]; }
    float y(int f, int i, int j) const { return field[f][static_cast<std::size_t>(2 * (j * width + i) + 1)]; }
};

// Solves frame0 and frame1 (four-channel, one size) with the default energies and set-ups, after tune (if
// any) adjusted the energies; masks: two one-channel images, or none. allocated (if any) runs once the solver's
// buffers exist, before the solve; tuneSetUps (if any) adjusts the set-ups.
Solved Solve(Image const& frame0, Image const& frame1, MotionType mode, KRP::Compute::Device& device = CpuDevice(),
             std::function<void(std::vector<NLTDE_Energy>&)> const& tune = {}, Image const* masks = nullptr,
             std::function<void(KRP::Utils::BufferManagement::BufferManager&)> const& allocated = {},
             std::function<void(std::vector<NLTDE_SolverSetUp>&)> const& tuneSetUps = {});

// Sets every image of every tuple named, and every image named, to value.
void Fill(KRP::Utils::BufferManagement::BufferManager& manager, std::vector<std::string> const& names, float value);

// The names of the two-frame solver's buffers.
std::vector<std::string> SolverBufferNames();

} // namespace KRP::NLTDE::Testing
