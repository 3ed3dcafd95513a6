#pragma once

#include "imaging/zkTexture.h"

// Reads a texture along a row of image coordinates, pixel after pixel, through its edge methods: the
// edge handling is decided once per run of constant step (GetSpanIndex) and once per row; where the
// texture gives no texel (edge method none outside, or no storage) its default pixel stands in.
template <class P> class ZkRowReader {
public:
    ZkRowReader(const ZkTexture<P>& texture, int y, int x) : _texture(texture), _x(x)
    {
        int row = y;
        if (texture.data() && texture.width() > 0 && texture.height() > 0 && texture.yIndexer.Index(row))
            _row = texture.row(row);
    }

    const P& next()
    {
        if (!_row)
            return _texture.defaultPixel();
        if (_left == 0)
            _index = _texture.xIndexer.GetSpanIndex(_x, _step, _left);
        --_left;
        ++_x;
        if (_index < 0)
            return _texture.defaultPixel();
        const P& pixel = _row[_index];
        _index += _step;
        return pixel;
    }

private:
    const ZkTexture<P>& _texture;
    const P* _row = nullptr;
    int _x;
    int _index = -1;
    int _step = 0;
    int _left = 0;
};
