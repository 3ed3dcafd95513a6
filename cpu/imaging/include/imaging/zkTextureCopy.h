#pragma once

#include "imaging/zkSampler.h"

// Converts a default pixel between pixel kinds: a float into both components of a two-vector, a colour
// into the mean of its red, green and blue.
inline void ZkConvertPixel(const Zelkor::ZkPixF& from, Zelkor::ZkPixF& to) { to = from; }
inline void ZkConvertPixel(const Zelkor::ZkPixF& from, GvVec2& to) { to = {from[0], from[0]}; }
inline void ZkConvertPixel(const Zelkor::ZkPixRGBAF& from, Zelkor::ZkPixF& to)
{
    to[0] = (from[0] + from[1] + from[2]) / 3.0f;
}

// Gives dst the shape of src (resolutions, placement, edge methods) with fresh, uninitialised storage
// and src's default pixel converted to dst's kind. No texel is copied.
template <class DstPix, class DstArith, class SrcPix, class SrcArith>
void ZkCopyTexture(ZkTexture<DstPix, DstArith>& dst, const ZkTexture<SrcPix, SrcArith>& src)
{
    const Zk1DTexIndexer x = src.xIndexer, y = src.yIndexer;
    dst.FreeImage();
    dst.xIndexer = x;
    dst.yIndexer = y;
    dst.SetDefaultPixel(DstPix{});
    dst.MakeData();
    DstPix converted{};
    ZkConvertPixel(src.defaultPixel(), converted);
    dst.SetDefaultPixel(converted);
}

namespace Zelkor {
// Copies src into every texel of dst's extent (src's edge methods decide positions outside src); an
// empty dst is left alone.
template <class P> void SimpleCopy(ZkTexture<P>& src, ZkTexture<P>& dst, const ZkRectI* window = nullptr)
{
    if (dst.width() <= 0 || dst.height() <= 0 || !dst.data())
        return;
    SimpleCopySampler<P> copy;
    if (window)
        copy.setWindow(window->x, window->y, window->r, window->t);
    copy.process(&src, &dst);
}
} // namespace Zelkor
