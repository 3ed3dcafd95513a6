#pragma once

// The kernels of the colour-matcher toolkit (matching/krpColourMatcherToolkit.h says what each computes).
//
// Block geometry, shared by every block kernel. A block image of bw x bh pixels over a full image of w x h
// pixels places block (i, j) at the centre ((i + 0.5) sx, (j + 0.5) sy) with sx = w / bw and sy = h / bh
// (b / 2 up to the rounding of the block count), counted from the full image's corner. Its window is the b x b
// pixels [x0, x0 + b) x [y0, y0 + b) with x0 = floor(cx - b / 2 + 0.5) (the same along y), cut to the image.
// In the lat-long variants a window wraps around horizontally when the image is the whole width of the
// format, and the means and deviations weight each pixel by the cosine of its row's latitude (the area it
// covers on the sphere); counts stay counts of pixels. rescaleBlocks interpolates bilinearly between the block
// centres, with the outermost blocks repeated beyond them (wrapping horizontally in the lat-long variant).

#include "krpMatchingKernels.h"

namespace KRP::Kernels {
extern ProgramSource const krpCombineMasksKernel_rpp;
extern ProgramSource const krpApplyLocalLiftAndGainKernel_rpp;
extern ProgramSource const krpChooseClosestKernel_rpp;
extern ProgramSource const krpChooseBestResultKernel_rpp;
extern ProgramSource const krpCalculateLocalLiftAndGainKernel_rpp;
extern ProgramSource const krpLocalMeanKernel_rpp;
extern ProgramSource const krpLocalSDKernel_rpp;
extern ProgramSource const krpApplyLiftAndGainKernel_rpp;
extern ProgramSource const krpRescaleBlocksKernel_rpp;
extern ProgramSource const krpRescaleBlocksLatLongKernel_rpp;
extern ProgramSource const krpCountPixelsInBlockKernel_rpp;
extern ProgramSource const krpCountPixelsInBlockLatLongKernel_rpp;
extern ProgramSource const krpLocalMaskedMeanKernel_rpp;
extern ProgramSource const krpLocalMaskedMeanLatLongKernel_rpp;
extern ProgramSource const krpLocalMaskedSDKernel_rpp;
extern ProgramSource const krpLocalMaskedSDLatLongKernel_rpp;
} // namespace KRP::Kernels

namespace KRP::ColourMatcher::Detail {

// The gain below which a block's (or an image's) variance counts as zero: such a channel keeps gain 1.
inline constexpr float kMinimumVariance = 1e-5f;

// The window of block index i along one axis of a full image of `size` pixels cut into `blocks` blocks of
// size b: [first, first + b) before cutting to the image.
int BlockWindowStart(int i, int b, int size, int blocks);

// Registers every toolkit kernel with the framework (once).
void RegisterColourMatcherKernels();

} // namespace KRP::ColourMatcher::Detail
