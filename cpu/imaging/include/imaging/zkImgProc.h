#pragma once

#include "imaging/zkMultiProcessor.h"
#include "imaging/zkTexture.h"

#include <base/zkProgress.h>

#include <tuple>

// Which rows a fill processor touches.
enum ZkFieldEnum : int { kZkFieldAll = 0, kZkFieldEven = 1, kZkFieldOdd = 2 };

// A processor over rows of a window of image coordinates (the space in which a texture's origin places
// its texels). The window is [x0, x1) x [y0, y1); the operations that take or give four ints use
// inclusive corners. processImages runs the pass engine over the last bound texture (the output): the
// window defaults to its whole extent and is clamped into it. Derived processors override sample() to
// work on their thread's rows (getYRange) and all window columns (getXRange).
class ZkImgProc : public ZkMultiProcessor, public ZkProgressible {
public:
    void setWindow(int x0, int y0, int lastColumn, int lastRow)
    {
        window = Window::inclusive(x0, y0, lastColumn, lastRow);
        windowSet = true;
    }
    void getWindow(int& x0, int& y0, int& lastColumn, int& lastRow) const
    {
        window.corners(x0, y0, lastColumn, lastRow);
    }
    void copyWindow(const ZkImgProc* other)
    {
        window = other->window;
        windowSet = true;
    }
    // setWindow with each corner first clamped into the current window.
    void setClampedWindow(int x0, int y0, int lastColumn, int lastRow);
    // The window grown by (bx, by) on the left and top, and by one more on the right and bottom.
    void setBorderedWindow(int x0, int y0, int lastColumn, int lastRow, int bx, int by)
    {
        window = {x0 - bx, y0 - by, lastColumn + bx + 2, lastRow + by + 2};
        windowSet = true;
    }
    void unsetWindow() { windowSet = false; }

    // The calling thread's rows of the window, and the window's columns.
    void getYRange(int& y0, int& y1) const
    {
        y0 = window.y0;
        y1 = window.y1;
        getMPRange(y0, y1);
    }
    void getXRange(int& x0, int& x1) const
    {
        x0 = window.x0;
        x1 = window.x1;
    }

    // Runs the processor over t's extent (see the class). Throws Zelkor::Exceptions::BadValue "Empty image
    // set to process over!" for a missing or empty texture, before any hook runs.
    virtual void processImages(ZkTexIndexer* t);

    virtual void preSample() {}
    virtual void sample() {}
    virtual void postSample() {}
    virtual void preThread() {}
    virtual void postThread() {}

    void preSampleMP() override { preSample(); }
    void sampleMP() override { sample(); }
    void postSampleMP() override { postSample(); }
    void preThreadMP() override { preThread(); }
    void postThreadMP() override { postThread(); }

    // [x0, x1) x [y0, y1).
    struct Window {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

        static Window inclusive(int x0, int y0, int lastColumn, int lastRow)
        {
            return {x0, y0, lastColumn + 1, lastRow + 1};
        }
        void corners(int& first, int& top, int& lastColumn, int& lastRow) const
        {
            first = x0;
            top = y0;
            lastColumn = x1 - 1;
            lastRow = y1 - 1;
        }
    };
    bool windowSet = false;
    Window window;
    ZkFieldEnum fieldMode = kZkFieldAll;

protected:
    // The indexer being processed (during processImages only).
    ZkTexIndexer* processed = nullptr;
};

// A processor bound to textures T... for one run; the last is the output. The processor owns none.
template <class... T> class ZkImgProcN : public ZkImgProc {
public:
    virtual void process(T*... textures)
    {
        bound = {textures...};
        processImages(std::get<sizeof...(T) - 1>(bound));
        bound = {};
    }
    virtual void process(T&... textures) { process(&textures...); }

protected:
    template <std::size_t I> auto* texture() const { return std::get<I>(bound); }

    std::tuple<T*...> bound{};
};

template <class T1> using ZkImgProc1 = ZkImgProcN<T1>;
template <class T1, class T2> using ZkImgProc2 = ZkImgProcN<T1, T2>;
template <class T1, class T2, class T3> using ZkImgProc3 = ZkImgProcN<T1, T2, T3>;
template <class T1, class T2, class T3, class T4> using ZkImgProc4 = ZkImgProcN<T1, T2, T3, T4>;

// Saves and restores a processor's window, up to ten deep.
class ZkIPWindowStack {
public:
    explicit ZkIPWindowStack(ZkImgProc& processor) : _processor(processor) {}

    // False (nothing changed) when full.
    bool pushWindow();
    // False (nothing changed) when empty.
    bool popWindow();

private:
    static constexpr int kDepth = 10;
    ZkImgProc& _processor;
    ZkImgProc::Window _saved[kDepth];
    int _depth = 0;
};
