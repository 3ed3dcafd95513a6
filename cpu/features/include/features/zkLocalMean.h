#pragma once

#include <imaging/zkTexture.h>

namespace Zelkor::Geomkit {

// The mean of input over the (2 radius + 1)^2 box around every pixel of output's extent, reads beyond
// input following its edge methods. Rows are summed by running sums along each row and columns by
// running sums down each column, each line by one worker from its start, so the result is the same for
// any number of workers.
void localMean(const ZkTextureF& input, ZkTextureF& output, int radius);

// The mean of input over the (2 radius + 1)^2 box around the one pixel (x, y), reads beyond input
// following its edge methods: the value localMean gives there, summed directly (in double, so the two
// differ only by the rounding of their double sums, far below a float's step). For a few scattered pixels
// of a large image, where the whole mean would cost a pass over every pixel.
float localMeanAt(const ZkTextureF& input, int x, int y, int radius);

} // namespace Zelkor::Geomkit
