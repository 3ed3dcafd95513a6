#pragma once

// Row bodies of the morphology kernels: grey-level erosion and dilation over a rectangular window, the
// lat-long dilation that wraps around the frame's left and right edges, and the inner and outer contours.
//
// The four direction flags each let the result grow towards one side: flag 1 towards -x (left), flag 2
// towards +x (right), flag 3 towards -y (down; y counts upward), flag 4 towards +y (up). Growing a region
// towards -x means that a pixel takes the extreme of the pixels up to the radius to its right, so flag 1
// extends the window by the radius along +x, flag 2 along -x, flag 3 along +y and flag 4 along -y. With all
// four flags the window is the square of side 2 radius + 1. Erosion uses the same window with the minimum:
// it shrinks a region from the same sides. A radius of 0 or less gives a copy.
//
// Only source pixels take part: the window is cut to the source's bounds. NaN samples are ignored (the
// extreme of the other samples); a window of NaN samples only gives NaN.

#include "krpKernelImage.h"

namespace KRP::Common::Detail {

// How far the window reaches from the pixel it writes, in pixels, along each axis direction.
struct MorphologyWindow {
    int minusX = 0;
    int plusX = 0;
    int minusY = 0;
    int plusY = 0;
};

MorphologyWindow WindowOf(int radius, bool flag1, bool flag2, bool flag3, bool flag4);

enum class Morphology { Erode, Dilate };

// Erosion and dilation launch one position per band of whole rows down the destination's first column, each
// band covering its rows across the destination's width. The fast path folds the rows that neighbouring rows'
// windows share once per group of rows (four rows for windows 4 to 15 rows high, else as many rows as the
// window is high), so a band is made of whole groups (the last band ends at the last row), at least
// kLeastMorphologyBandRows rows high, and there are at most
// kMostMorphologyBands bands. Band k covers the rows [start(k), start(k + 1)) counted from the destination's
// first row. The cut depends only on the height and the window, so it does not depend on the threads.
inline constexpr int kLeastMorphologyBandRows = 32;
inline constexpr int kMostMorphologyBands = 64;
struct MorphologyRowBands {
    int count = 0;
    int height = 0;
    int group = 1; // rows per group
    int start(int k) const;
};
MorphologyRowBands MorphologyRowBandsOf(int height, MorphologyWindow const& window);

// Erosion or dilation over [x0, x1) of the rows [y0, y1) (MorphologyRows) or of row y (MorphologyRow),
// channels [0, channels). The pixels written must lie inside the source's bounds; source and destination must
// not share pixels. The fast path shares the fold of the rows the windows of neighbouring rows have in common.
void MorphologyRows(Morphology kind, KernelImage const& s, KernelImage const& d, MorphologyWindow const& window,
                    int channels, int y0, int y1, int x0, int x1, KernelPath path);
void MorphologyRow(Morphology kind, KernelImage const& s, KernelImage const& d, MorphologyWindow const& window,
                   int channels, int y, int x0, int x1, KernelPath path);

// Dilation of a lat-long image: columns wrap modulo frameWidth (column x is column x mod frameWidth, the
// frame starting at column 0); window columns that wrap to a column outside the source are skipped. A frame
// width of 0 or less gives the plain dilation. Rows do not wrap.
void LatLongDilateRow(KernelImage const& s, KernelImage const& d, MorphologyWindow const& window, int frameWidth,
                      int channels, int y, int x0, int x1, KernelPath path);

enum class Contour { Inner, Outer };

// Contours of the region where the source is above 0, per channel, written as 1 (on the contour) or 0. For
// each enabled flag k with neighbour offset o_k (flag 1 (-1, 0), flag 2 (+1, 0), flag 3 (0, -1), flag 4
// (0, +1)): the inner contour marks region pixels whose neighbour p + o_k is a source pixel outside the
// region (the region's edge on side k); the outer contour marks pixels outside the region whose neighbour
// p - o_k is a region pixel (just beyond the region's edge on side k). Neighbours beyond the source's
// bounds mark nothing. The pixels written must lie inside the source's bounds.
void ContourRow(Contour kind, KernelImage const& s, KernelImage const& d, bool const flags[4], int channels, int y,
                int x0, int x1, KernelPath path);

} // namespace KRP::Common::Detail
