#include "imaging/zkTexIndexer.h"

#include <base/zkException.h>

#include <algorithm>
#include <utility>

void ZkThrowZeroResolution()
{
    throw Zelkor::Exceptions::OutOfRange("unknown()", "Image/src/zkTexture", __LINE__, "Texture has zero resolution.");
}

bool ZkTexIndexer::CropImage(int x0, int y0, int x1, int y1)
{
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    x0 = std::clamp(x0, 0, xIndexer.resolution);
    x1 = std::clamp(x1, 0, xIndexer.resolution);
    y0 = std::clamp(y0, 0, yIndexer.resolution);
    y1 = std::clamp(y1, 0, yIndexer.resolution);
    if (x0 == x1 || y0 == y1)
        return false;
    SetOffset(float(xIndexer.offset + x0), float(yIndexer.offset + y0));
    xIndexer.origin += x0;
    yIndexer.origin += y0;
    xIndexer.resolution = x1 - x0;
    yIndexer.resolution = y1 - y0;
    return true;
}
