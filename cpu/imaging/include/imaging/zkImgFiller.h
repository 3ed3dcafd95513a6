#pragma once

#include "imaging/zkImgProc.h"

#include <algorithm>

// Fills the window of a texture (the whole texture when none is set) with zero or a constant. In keep
// mode only the band around keptWindow is filled, in three passes: the rows above it, the parts of its
// rows left and right of it, the rows below (a kept window reaching past an edge of the window leaves
// that band empty).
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
        int y0, y1, x0, x1;
        this->getYRange(y0, y1);
        this->getXRange(x0, x1);
        ZkTexture<P>& texture = *this->template texture<0>();
        const int ox = texture.xIndexer.origin, oy = texture.yIndexer.origin;
        const P value = fillZero ? P{} : fillValue;
        const bool keptRows = keepWindow && this->sampleCall == 1;
        const int leftEnd = std::clamp(keptWindow.x0, x0, x1);
        const int rightStart = std::clamp(keptWindow.x1, x0, x1);
        for (int y = y0; y < y1; ++y) {
            if (keepWindow && this->isInterrupted())
                return;
            P* row = texture.texel(0, y - oy); // column x is row[x - ox]
            if (keptRows) {
                std::fill(row + (x0 - ox), row + (leftEnd - ox), value);
                std::fill(row + (rightStart - ox), row + (x1 - ox), value);
            } else {
                std::fill(row + (x0 - ox), row + (x1 - ox), value);
            }
        }
    }
    void postSample() override
    {
        if (keepWindow)
            this->window = _full;
    }

    P fillValue{};
    bool fillZero = false;
    ZkImgProc::Window keptWindow;
    bool keepWindow = false;

private:
    ZkImgProc::Window _full;
};
