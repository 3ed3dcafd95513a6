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
    // (a sliding sum down the columns).
    bool splitRows = true;
};

} // namespace KRP::Kernel
