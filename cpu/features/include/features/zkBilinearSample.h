#pragma once

#include <imaging/zkTexture.h>

#include <cmath>

namespace Zelkor::Geomkit {

// texture.BiLerpPixel(x, y), bit for bit: a sample whose four texels lie inside is interpolated here, in
// the caller's loop (the same arithmetic in the same order), the others by the texture with its edge
// handling. For the hot loops of the trackers and the detector, where nearly every sample lies inside:
// always inlined, so that the loop keeps the texture's layout in registers.
template <class Texture>
[[gnu::always_inline]] inline typename Texture::PixelType bilinearSample(const Texture& texture, float x, float y)
{
    using Arithmetic = typename Texture::ArithmeticType;
    const float fx = x - 0.5f - float(texture.xIndexer.offset);
    const float fy = y - 0.5f - float(texture.yIndexer.offset);
    const float flx = std::floor(fx), fly = std::floor(fy);
    if (!(flx >= 0.0f && fly >= 0.0f && flx < float(texture.xIndexer.resolution - 1) &&
          fly < float(texture.yIndexer.resolution - 1)))
        return texture.BiLerpPixel(x, y);
    const float tx = fx - flx, ty = fy - fly;
    const auto* upper = texture.texel(int(flx), int(fly));
    const auto* lower = texture.texel(int(flx), int(fly) + 1);
    const Arithmetic a = ZkLerp<Arithmetic>(Arithmetic(upper[0]), Arithmetic(upper[1]), tx);
    const Arithmetic b = ZkLerp<Arithmetic>(Arithmetic(lower[0]), Arithmetic(lower[1]), tx);
    return typename Texture::PixelType(ZkLerp<Arithmetic>(a, b, ty));
}

} // namespace Zelkor::Geomkit
