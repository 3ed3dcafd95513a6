/*
 * Makes a tile that views part of an image by reusing the strides and memory of its first tile and
 * changing only the bounds.
 */
#include "zkSubImageTile.h"

#include "KRP/Image/Layout.h"
#include "KRP/Pixel/Pixel.h"

namespace Zelkor::KRPSupport {

KRP::Image::Tile SubImageTile(KRP::Image::Image const& parent, Zelkor::Math::Rect<int> const& bounds)
{
    KRP::Image::Tile const& tile = parent.firstTile();
    std::int64_t const sampleSize = static_cast<std::int64_t>(KRP::Pixel::DataSize(parent.type()));
    // The sample stride is worked out again from the bytes: 16 bytes of float give 4.
    auto stride = [&](KRP::Image::Stride const& s) { return KRP::Image::Stride{s.bytes, s.bytes / sampleSize}; };
    KRP::Image::Layout layout;
    layout.bounds = bounds;
    layout.components = parent.channels();
    layout.type = parent.type();
    layout.order = KRP::Image::kExplicitStrides;
    layout.rowAlignment = 1;
    layout.baseAlignment = 0;
    // Strides come from the parent, not from the new width. A view 2 wide on a planar float parent
    // 4 wide keeps 16 bytes per row; 8 would land in the middle of the parent's rows.
    layout.column = stride(tile.layout().column);
    layout.row = stride(tile.layout().row);
    layout.component = stride(tile.layout().component);
    if (tile.memoryHandle()) return KRP::Image::Tile(layout, tile.memoryHandle());
    return KRP::Image::Tile(layout, tile.memory());
}

} // namespace Zelkor::KRPSupport
