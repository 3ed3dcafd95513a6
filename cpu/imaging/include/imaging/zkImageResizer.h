#pragma once

#include "imaging/zkImgProc.h"
#include "imaging/zkKernelManager.h"

#include <climits>
#include <cmath>
#include <vector>

// Fills the output's window from the input magnified or reduced by (scaleX, scaleY): output pixel (i, j)
// reads the input at image position (x offset + (i + 0.5) / scaleX, y offset + (j + 0.5) / scaleY),
// through the input's edge methods (the default pixel where they give none):
// - mode 0 (and any unknown mode): the texel under that position;
// - mode 1: bilinearly between the four texel centres around it (across x, then across y);
// - mode 4: through the input's filter kernel, bilinearly while it has none.
// Bind the input, then the output. The column positions and texels are worked out once per thread and
// pass and the row's once per row, so a pixel costs a few loads and multiply-adds.
template <class InPix, class InArith = typename ZkArithmeticOf<InPix>::type, class OutPix = InPix,
          class OutArith = typename ZkArithmeticOf<OutPix>::type>
class ZkImageResizerProc : public ZkImgProc2<ZkTexture<InPix, InArith>, ZkTexture<OutPix, OutArith>> {
public:
    using Input = ZkTexture<InPix, InArith>;
    using Output = ZkTexture<OutPix, OutArith>;

    void sample() override
    {
        const Input& in = *this->template texture<0>();
        Output& out = *this->template texture<1>();
        int y0, y1, x0, x1;
        this->getYRange(y0, y1);
        this->getXRange(x0, x1);
        if (y0 >= y1 || x0 >= x1)
            return;
        const int ox = out.xIndexer.origin, oy = out.yIndexer.origin;
        const auto target = [&](int j) { return out.texel(x0 - ox, j - oy); };
        if (mode == 4) {
            ZkKernelManagerFiltered* kernel = in.filterKernel;
            const int thread = this->getProcID();
            for (int j = y0; j < y1; ++j) {
                const float py = float(in.yIndexer.offset) + (float(j) + 0.5f) / scaleY;
                OutPix* p = target(j);
                for (int i = x0; i < x1; ++i, ++p) {
                    const float px = float(in.xIndexer.offset) + (float(i) + 0.5f) / scaleX;
                    *p = OutPix(kernel && thread >= 0 && thread < kernel->numThreads() && std::isfinite(px) &&
                                        std::isfinite(py)
                                    ? InPix(kernel->PixelFiltered(&in, px, py, thread))
                                    : in.BiLerpPixel(px, py));
                }
            }
            return;
        }
        if (!in.data() || in.width() <= 0 || in.height() <= 0) {
            for (int j = y0; j < y1; ++j)
                std::fill(target(j), target(j) + (x1 - x0), OutPix(in.defaultPixel()));
            return;
        }
        if (mode == 1)
            bilinear(in, x0, x1, y0, y1, target);
        else
            nearest(in, x0, x1, y0, y1, target);
    }

    float scaleX = 1.0f;
    float scaleY = 1.0f;
    int mode = 0;

private:
    // floor(v) as an int, positions beyond the int range (and NaN) kept far outside any texture.
    static int floorIndex(double v)
    {
        const double f = std::floor(v);
        return f >= double(INT_MIN / 2) && f <= double(INT_MAX / 2) ? int(f) : f > 0 ? INT_MAX / 2 : INT_MIN / 2;
    }

    template <class Target> void nearest(const Input& in, int x0, int x1, int y0, int y1, Target target) const
    {
        std::vector<int> columns(std::size_t(x1 - x0));
        for (int i = x0; i < x1; ++i) {
            int c = floorIndex((float(i) + 0.5f) / scaleX) + in.xIndexer.offset;
            columns[std::size_t(i - x0)] = in.xIndexer.Index(c) ? c : -1;
        }
        const OutPix outside = OutPix(in.defaultPixel());
        for (int j = y0; j < y1; ++j) {
            int r = floorIndex((float(j) + 0.5f) / scaleY) + in.yIndexer.offset;
            OutPix* p = target(j);
            if (!in.yIndexer.Index(r)) {
                std::fill(p, p + (x1 - x0), outside);
                continue;
            }
            const InPix* row = in.row(r);
            for (std::size_t k = 0; k < columns.size(); ++k)
                p[k] = columns[k] >= 0 ? OutPix(row[columns[k]]) : outside;
        }
    }

    template <class Target> void bilinear(const Input& in, int x0, int x1, int y0, int y1, Target target) const
    {
        const std::size_t count = std::size_t(x1 - x0);
        std::vector<int> left(count), right(count);
        std::vector<float> along(count);
        bool inside = true; // every column finds both of its texels
        for (std::size_t k = 0; k < count; ++k) {
            const float u = (float(x0 + int(k)) + 0.5f) / scaleX - 0.5f;
            const int base = floorIndex(u);
            in.xIndexer.GetLerpIndicies(base, left[k], right[k]);
            along[k] = u - std::floor(u);
            inside = inside && left[k] >= 0 && right[k] >= 0;
        }
        for (int j = y0; j < y1; ++j) {
            const double v = (double(j) + 0.5) / double(scaleY) - 0.5;
            int top = -1, bottom = -1;
            in.yIndexer.GetLerpIndicies(floorIndex(v), top, bottom);
            const float across = float(v - std::floor(v));
            OutPix* p = target(j);
            if (!inside || top < 0 || bottom < 0) {
                for (std::size_t k = 0; k < count; ++k)
                    p[k] = OutPix(in.BiLerpPixel(along[k], across, left[k], top, right[k], bottom));
                continue;
            }
            const InPix* upper = in.row(top);
            const InPix* lower = in.row(bottom);
            for (std::size_t k = 0; k < count; ++k) {
                const InArith a = ZkLerp<InArith>(InArith(upper[left[k]]), InArith(upper[right[k]]), along[k]);
                const InArith b = ZkLerp<InArith>(InArith(lower[left[k]]), InArith(lower[right[k]]), along[k]);
                p[k] = OutPix(InPix(ZkLerp<InArith>(a, b, across)));
            }
        }
    }
};
