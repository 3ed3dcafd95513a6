/*
 * Keeps a processing window inside the bound image and divides its rows among threads. bindExtent
 * must come first, since it records the width and height that the later calls use; verifyWindow
 * clamps again when a window change is pending. Windows exclude x1 and y1.
 */
#include "imaging/zkSampler.h"

void Imager::bindExtent(const ZkTexIndexer* extent)
{
    bound = extent;
    width = extent->xIndexer.resolution;
    height = extent->yIndexer.resolution;
    const int ox = extent->xIndexer.origin, oy = extent->yIndexer.origin;
    if (windowSet) {
        window.x0 = std::clamp(window.x0, ox, ox + width - 1);
        window.x1 = std::clamp(window.x1, ox, ox + width);
        window.y0 = std::clamp(window.y0, oy, oy + height - 1);
        window.y1 = std::clamp(window.y1, oy, oy + height);
    } else {
        window = {ox, oy, ox + width, oy + height};
    }
    windowPending = false;
    // A window equal to 0..width by 0..height needs no flag, since the range getters fall back to
    // just that. An image with another origin keeps the flag, or its origin would be lost.
    windowSet = !(window.x0 == 0 && window.y0 == 0 && window.x1 == width && window.y1 == height);
}

void Imager::verifyWindow()
{
    if (!windowPending || !windowSet || !bound)
        return;
    const int ox = bound->xIndexer.origin, oy = bound->yIndexer.origin;
    window.x0 = std::clamp(window.x0, ox, ox + width);
    window.x1 = std::clamp(window.x1, ox, ox + width);
    window.y0 = std::clamp(window.y0, oy, oy + height);
    window.y1 = std::clamp(window.y1, oy, oy + height);
    windowPending = false;
}

void Imager::getXRange(int& x0, int& x1) const
{
    x0 = windowSet ? window.x0 : 0;
    x1 = windowSet ? window.x1 : width;
}

void Imager::getYRange(int& y0, int& y1) const
{
    const int count = windowSet ? window.y1 - window.y0 : height;
    const int n = getNProcs(), id = getProcID();
    int start = 0, end = count;
    if (n >= 1 && id >= 0) {
        // Rounded up so that n chunks cover all rows: 10 rows on 4 threads give chunks of 3, and
        // the last thread takes row 9 alone.
        const int chunk = (n + count - 1) / n;
        start = id * chunk;
        end = id == n - 1 ? count : std::min(count, id * chunk + chunk);
    }
    // With 5 rows on 4 threads the last start would be 6, past the end 5; this turns it into an
    // empty range.
    if (start > end)
        start = end;
    const int base = windowSet ? window.y0 : 0;
    y0 = base + start;
    y1 = base + end;
}
