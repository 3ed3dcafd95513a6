#pragma once

#include "KRP/Math/Rect.h"

namespace KRP::Kernel {

// What one launch iterates over, handed to KernelExecutionContext::iterate. Field order is fixed.
struct IterationController {
    // The pixels to run the kernel on. All zeros = the whole iteration image of the kernel (the image its
    // definition names: the destination of a kernel that writes, the source of a reduction). Any other region
    // is clipped to the iteration image's bounds; a region that is empty after clipping launches nothing.
    Zelkor::Math::Rect<int> region;
    // A kernel-specific switch handed to the kernel unchanged (Launch::controller). Launches pass 0.
    int mode = 0;
    // 0 = all channels of the iteration image; N > 0 = only the first N (at most the iteration image's count).
    int channels = 0;
    // Iteration steps in x and y. Only 1 is supported; anything else is rejected by iterate.
    int xStep = 1;
    int yStep = 1;
    // true: the region is cut into bands of whole rows that run in parallel; false: into bands of whole
    // columns, each covering every row of the region, for kernels that carry a state from row to row
    // (a sliding sum down the columns). Bands hold about 32 Ki samples each, except that a region one pixel
    // wide across the cut (one column cut into rows, one row cut into columns) is cut along its length into
    // up to 64 bands: such a launch starts one line-long piece of work per position (a sliding sum along
    // each row, launched over the first column). The cut depends only on the region and the channel count.
    bool splitRows = true;
};

} // namespace KRP::Kernel
