#pragma once

#include "imaging/zkTexIndexer.h"

namespace Zelkor::Geomkit {

// Sets a texture's offsets and origins to 0 for its lifetime, so that it is read in image coordinates
// from (0, 0), and puts them back on the way out (also when an exception leaves).
class ZeroPlacement {
public:
    explicit ZeroPlacement(ZkTexIndexer& texture)
        : _texture(texture), _offsetX(texture.xIndexer.offset), _offsetY(texture.yIndexer.offset),
          _originX(texture.xIndexer.origin), _originY(texture.yIndexer.origin)
    {
        texture.xIndexer.offset = texture.yIndexer.offset = 0;
        texture.xIndexer.origin = texture.yIndexer.origin = 0;
    }
    ~ZeroPlacement()
    {
        _texture.xIndexer.offset = _offsetX;
        _texture.yIndexer.offset = _offsetY;
        _texture.xIndexer.origin = _originX;
        _texture.yIndexer.origin = _originY;
    }
    ZeroPlacement(const ZeroPlacement&) = delete;
    ZeroPlacement& operator=(const ZeroPlacement&) = delete;

private:
    ZkTexIndexer& _texture;
    int _offsetX, _offsetY, _originX, _originY;
};

} // namespace Zelkor::Geomkit
