#pragma once

#include "imaging/zkImgProc.h"
#include "imaging/zkRowReader.h"

#include <algorithm>

// The window base of the samplers: the window is clamped lazily to the extent of the output texture the
// sampler binds, and the rows are split over the threads whether or not a fork is running.
class Imager : public ZkMultiProcessor, public ZkProgressible {
public:
    void setWindow(int x0, int y0, int lastColumn, int lastRow)
    {
        window = ZkImgProc::Window::inclusive(x0, y0, lastColumn, lastRow);
        windowSet = true;
        windowPending = true;
    }
    void getWindow(int& x0, int& y0, int& lastColumn, int& lastRow) const
    {
        window.corners(x0, y0, lastColumn, lastRow);
    }
    void unsetWindow() { windowSet = false; }
    void field(ZkFieldEnum mode) { fieldMode = mode; }
    ZkFieldEnum field() const { return fieldMode; }
    // The first row of the field at or after y, and the row step.
    int findFieldedStartY(int y) const
    {
        if (fieldMode == kZkFieldEven)
            return ((y + 1) / 2) * 2;
        if (fieldMode == kZkFieldOdd)
            return (y / 2) * 2 | 1;
        return y;
    }
    int findFieldedInc() const { return fieldMode == kZkFieldAll ? 1 : 2; }

    // The calling thread's share of the window rows, and the window columns.
    void getYRange(int& y0, int& y1) const;
    void getXRange(int& x0, int& x1) const;
    // Clamps a pending window into the bound extent.
    void verifyWindow();
    // Binds extent as the sampler's process does: the window (the whole extent when none is set) is
    // clamped into it.
    void clampWindow(const ZkTexIndexer& extent) { bindExtent(&extent); }

    bool windowPending = false;
    bool windowSet = false;
    ZkImgProc::Window window;
    ZkFieldEnum fieldMode = kZkFieldAll;

protected:
    // Sets the bound extent and clamps the window into it (the whole extent when none is set).
    void bindExtent(const ZkTexIndexer* extent);

    const ZkTexIndexer* bound = nullptr;
    int width = 0;
    int height = 0;
};

// A processor that reads one texture and writes another, over the output's window. Derived samplers
// override sample(in, out) to write their thread's rows (getYRange) of the window columns (getXRange).
template <class In, class Out> class Sampler : public virtual Imager {
public:
    // Binds the textures and runs over the output's window; an output without pixels returns at once.
    void process(In* in, Out* out)
    {
        _in = in;
        _out = out;
        if (!out || out->width() <= 0 || out->height() <= 0 || !out->data())
            return;
        bindExtent(out);
        processMP();
        _in = nullptr;
        _out = nullptr;
    }

    void preSampleMP() override { preSample(_in, _out); }
    void sampleMP() override { sample(_in, _out); }
    void postSampleMP() override { postSample(_in, _out); }
    void preThreadMP() override { preThread(_in, _out); }
    void postThreadMP() override {}

    virtual void preSample(In*, Out*) {}
    virtual void sample(In*, Out*) {}
    virtual void postSample(In*, Out*) {}
    virtual void preThread(In*, Out*) {}

private:
    In* _in = nullptr;
    Out* _out = nullptr;
};

// Copies one span of an input row into the output: from column x of image row y, the longest run up to
// end (exclusive) over which the input's x edge method keeps one step, as a straight copy, a reversed
// copy (mirror) or a fill (clamp, or the default pixel where the input has no texel). Returns the
// number of pixels written and leaves out after them.
template <class In, class Out = In> class SimpleLineCopier {
public:
    static int FillSpan(Out*& out, const ZkTexture<In>* in, int x, int y, int end)
    {
        if (end <= x)
            return 0;
        if (!in->data() || in->width() <= 0 || in->height() <= 0) {
            out = std::fill_n(out, end - x, Out(in->defaultPixel()));
            return end - x;
        }
        int step = 0, run = 0;
        const int column = in->xIndexer.GetSpanIndex(x, step, run);
        const int n = std::min(run, end - x);
        int row = y;
        if (column < 0 || !in->yIndexer.Index(row)) {
            out = std::fill_n(out, n, Out(in->defaultPixel()));
            return n;
        }
        const In* source = in->texel(column, row);
        if (step == 0)
            out = std::fill_n(out, n, Out(*source));
        else if (step > 0)
            for (int k = 0; k < n; ++k)
                *out++ = Out(source[k]);
        else
            for (int k = 0; k < n; ++k)
                *out++ = Out(source[-k]);
        return n;
    }
};

// Copies the input into the output's window through the input's edge methods: an output larger than or
// offset from the input is filled by clamping, mirroring, wrapping or the input's default pixel.
template <class InPix, class OutPix = InPix>
class SimpleCopySampler : public Sampler<ZkTexture<InPix>, ZkTexture<OutPix>>, private SimpleLineCopier<InPix, OutPix> {
public:
    void sample(ZkTexture<InPix>* in, ZkTexture<OutPix>* out) override
    {
        int y0, y1, x0, x1;
        this->getYRange(y0, y1);
        this->getXRange(x0, x1);
        const int ox = out->xIndexer.origin, oy = out->yIndexer.origin;
        for (int y = this->findFieldedStartY(y0); y < y1; y += this->findFieldedInc()) {
            OutPix* target = out->texel(x0 - ox, y - oy);
            for (int x = x0; x < x1;)
                x += this->FillSpan(target, in, x, y, x1);
            if (this->isInterrupted())
                return;
        }
    }
};
