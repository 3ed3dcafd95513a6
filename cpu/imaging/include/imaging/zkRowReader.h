#pragma once

#include "imaging/zkTexture.h"

#include <algorithm>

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

    // The next count pixels into target, as count calls of next() give them, a run at a time.
    void read(P* target, int count)
    {
        while (count > 0) {
            if (!_row) {
                std::fill_n(target, count, _texture.defaultPixel());
                _x += count;
                return;
            }
            if (_left == 0)
                _index = _texture.xIndexer.GetSpanIndex(_x, _step, _left);
            const int n = std::min(count, _left);
            if (_index < 0)
                std::fill_n(target, n, _texture.defaultPixel());
            else if (_step == 1)
                std::copy_n(_row + _index, n, target);
            else if (_step == 0)
                std::fill_n(target, n, _row[_index]);
            else
                for (int k = 0; k < n; ++k)
                    target[k] = _row[_index - k];
            if (_index >= 0)
                _index += _step * n;
            _left -= n;
            _x += n;
            target += n;
            count -= n;
        }
    }

private:
    const ZkTexture<P>& _texture;
    const P* _row = nullptr;
    int _x;
    int _index = -1;
    int _step = 0;
    int _left = 0;
};
