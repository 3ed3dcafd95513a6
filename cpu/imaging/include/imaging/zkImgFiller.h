#pragma once

#include "imaging/zkImgProc.h"

#include <algorithm>
#include <cstring>

namespace ZkFill {

// The first row and the row step of a fill over the rows [lo, ...) under a field mode: even rows start at
// the first even row, odd rows at the first odd one (both step 2), all rows step 1.
inline void fieldRows(ZkFieldEnum mode, int lo, int& first, int& step)
{
    first = mode == kZkFieldEven ? ((lo + 1) / 2) * 2 : mode == kZkFieldOdd ? (lo / 2) * 2 | 1 : lo;
    step = mode == kZkFieldAll ? 1 : 2;
}

// Fills the rows first, first + step, ... below end and the columns [x0, x1) of t, in the window space
// of t (its origin places texel 0), with zero (a block clear per row) or value (one row written, then
// copied into the others).
template <class P>
void rows(ZkTexture<P>& t, int first, int end, int step, int x0, int x1, bool zero, const P& value)
{
    if (x1 <= x0 || first >= end)
        return;
    const int ox = t.xIndexer.origin, oy = t.yIndexer.origin;
    const std::size_t bytes = std::size_t(x1 - x0) * sizeof(P);
    const P* model = nullptr;
    for (int y = first; y < end; y += step) {
        P* row = t.texel(x0 - ox, y - oy);
        if (zero)
            std::memset(static_cast<void*>(row), 0, bytes);
        else if (model)
            std::memcpy(static_cast<void*>(row), model, bytes);
        else {
            std::fill(row, row + (x1 - x0), value);
            model = row;
        }
    }
}

} // namespace ZkFill

// Fills the window of a texture (the whole texture when none is set) with zero or a constant, on the
// rows the field mode names. In keep mode only the band around keptWindow is filled, in three passes:
// the rows above it, the parts of its rows left and right of it, the rows below (a kept window reaching
// past an edge of the window leaves that band empty); keep mode polls the interrupt record every row.
template <class P> class ZkImgFiller : public ZkImgProc1<ZkTexture<P>> {
public:
    void preSample() override
    {
        if (keepWindow) {
            _full = this->window;
            this->setCallsToSample(3);
        }
    }
    void preThread() override
    {
        if (!keepWindow)
            return;
        ZkImgProc::Window band = _full;
        if (this->sampleCall == 0)
            band.y1 = std::clamp(keptWindow.y0, _full.y0, _full.y1);
        else if (this->sampleCall == 1) {
            band.y0 = std::clamp(keptWindow.y0, _full.y0, _full.y1);
            band.y1 = std::clamp(keptWindow.y1, band.y0, _full.y1);
        } else
            band.y0 = std::clamp(keptWindow.y1, _full.y0, _full.y1);
        this->window = band;
    }
    void sample() override
    {
        int y0, y1, x0, x1, first, step;
        this->getYRange(y0, y1);
        this->getXRange(x0, x1);
        ZkFill::fieldRows(this->fieldMode, y0, first, step);
        ZkTexture<P>& texture = *this->template texture<0>();
        if (!keepWindow) {
            ZkFill::rows(texture, first, y1, step, x0, x1, fillZero, fillValue);
            return;
        }
        const bool keptRows = this->sampleCall == 1;
        const int leftEnd = std::clamp(keptWindow.x0, x0, x1);
        const int rightStart = std::clamp(keptWindow.x1, x0, x1);
        for (int y = first; y < y1; y += step) {
            if (this->isInterrupted())
                return;
            if (keptRows) {
                ZkFill::rows(texture, y, y + 1, 1, x0, leftEnd, fillZero, fillValue);
                ZkFill::rows(texture, y, y + 1, 1, rightStart, x1, fillZero, fillValue);
            } else {
                ZkFill::rows(texture, y, y + 1, 1, x0, x1, fillZero, fillValue);
            }
        }
    }
    void postSample() override
    {
        if (keepWindow)
            this->window = _full;
    }

    // n pixels from p on get the fill (nothing for n < 0); returns p.
    P* fillSpan(P* p, int n) const
    {
        if (n > 0)
            std::fill(p, p + n, fillZero ? P{} : fillValue);
        return p;
    }

    P fillValue{};
    bool fillZero = false;
    ZkImgProc::Window keptWindow;
    bool keepWindow = false;

private:
    ZkImgProc::Window _full;
};

// The filler's plain fill for the rows of any processor: sampleConst, called from that processor's
// sample(), fills the calling thread's rows of its window (as its field mode names them) in t.
template <class P> class ZkConstPass {
public:
    void sampleConst(ZkTexture<P>& t, ZkImgProc& proc) const
    {
        int y0, y1, x0, x1, first, step;
        proc.getYRange(y0, y1);
        proc.getXRange(x0, x1);
        ZkFill::fieldRows(proc.fieldMode, y0, first, step);
        ZkFill::rows(t, first, y1, step, x0, x1, fillZero, fillValue);
    }

    bool fillZero = false;
    P fillValue{};
};
