/*
 * Runs a processor over the window of a texture and lets callers save and restore that window.
 * processImages settles the window, then publishes the texture through processed while processMP
 * runs. Window edges x1 and y1 are exclusive, whereas setClampedWindow takes the last column and
 * row inclusively.
 */
#include "imaging/zkImgProc.h"

#include <base/zkException.h>

#include <algorithm>

void ZkImgProc::setClampedWindow(int x0, int y0, int lastColumn, int lastRow)
{
    // The inner max keeps the upper bound from falling below the lower one for an empty window,
    // which std::clamp does not allow.
    const auto clampColumn = [this](int v) { return std::clamp(v, window.x0, std::max(window.x0, window.x1 - 1)); };
    const auto clampRow = [this](int v) { return std::clamp(v, window.y0, std::max(window.y0, window.y1 - 1)); };
    setWindow(clampColumn(x0), clampRow(y0), clampColumn(lastColumn), clampRow(lastRow));
}

void ZkImgProc::processImages(ZkTexIndexer* t)
{
    if (!t || t->xIndexer.resolution <= 0 || t->yIndexer.resolution <= 0)
        throw Zelkor::Exceptions::BadValue("unknown()", "Image/src/zkImgProc", __LINE__,
                                           "Empty image set to process over!");
    const int ox = t->xIndexer.origin, oy = t->yIndexer.origin;
    const int lastColumn = ox + t->xIndexer.resolution - 1;
    const int lastRow = oy + t->yIndexer.resolution - 1;
    if (!windowSet) {
        window = {ox, oy, lastColumn + 1, lastRow + 1};
        windowSet = true;
    }
    // Low edges stop at the last texel, high edges one past it, so a window wholly to the left
    // becomes empty instead of reaching outside.
    window.x0 = std::clamp(window.x0, ox, lastColumn);
    window.x1 = std::clamp(window.x1, ox, lastColumn + 1);
    window.y0 = std::clamp(window.y0, oy, lastRow);
    window.y1 = std::clamp(window.y1, oy, lastRow + 1);
    processed = t;
    try {
        processMP();
    } catch (...) {
        // Cleared on failure too, so no pointer to the caller's texture outlives the call.
        processed = nullptr;
        throw;
    }
    processed = nullptr;
}

bool ZkIPWindowStack::pushWindow()
{
    if (_depth == kDepth)
        return false;
    // Saves only the window rectangle, not windowSet. A full stack saves nothing and returns
    // false, so only a successful push may be paired with a pop.
    _saved[_depth++] = _processor.window;
    return true;
}

bool ZkIPWindowStack::popWindow()
{
    if (_depth == 0)
        return false;
    _processor.window = _saved[--_depth];
    return true;
}
