#pragma once

#include <imaging/zkTexture.h>

namespace Zelkor::Geomkit {

// The texel at image position (x, y), addressed from the texture's origin; null where the texture has
// none, so that a converter never reads outside what was fetched.
template <class Pix> const Pix* texelAt(const ZkTexture<Pix>& texture, int x, int y)
{
    const int i = x - texture.xIndexer.origin, j = y - texture.yIndexer.origin;
    if (i < 0 || j < 0 || i >= texture.xIndexer.resolution || j >= texture.yIndexer.resolution)
        return nullptr;
    return texture.texel(i, j);
}

} // namespace Zelkor::Geomkit
