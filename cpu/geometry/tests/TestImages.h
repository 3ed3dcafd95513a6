#pragma once

#include "imaging/zkTexture.h"

#include <functional>

namespace Zelkor::Geomkit::Testing {

// A width x height single-channel texture at (0, 0) holding value(x, y).
inline ZkTextureF imageOf(int width, int height, const std::function<float(int, int)>& value)
{
    ZkTextureF image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.texel(x, y)->c[0] = value(x, y);
    return image;
}

} // namespace Zelkor::Geomkit::Testing
