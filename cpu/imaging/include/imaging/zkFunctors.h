#pragma once

#include "imaging/zkImgProc.h"
#include "imaging/zkRowReader.h"

// Per-pixel operations run as processors over the window of a texture (Functor1 in place; Functor2 and
// Functor3 read one or two inputs through their edge methods and write the last texture). A functor is
// a small value type applied by a direct call; the caller owns it and keeps it alive for the run.
namespace Zelkor {

namespace PixelFunctor {

// Every channel := 0.
struct Blank {
    template <class P> void operator()(P& p) const { p = P{}; }
};
// p := q.
template <class P> struct Set {
    P value;
    void operator()(P& p) const { p = value; }
};
// p := 1 - p.
struct Invert {
    void operator()(ZkPixF& p) const { p[0] = 1.0f - p[0]; }
};
// p := 1 where p equals the value exactly, else 0 (NaN gives 0).
struct IsEqualTo {
    float value;
    void operator()(ZkPixF& p) const { p[0] = p[0] == value ? 1.0f : 0.0f; }
};
struct Scale {
    float factor;
    void operator()(ZkPixF& p) const { p[0] *= factor; }
};
struct SquareTexture {
    void operator()(ZkPixF& p) const { p[0] *= p[0]; }
};
struct MultiplyByConstant {
    float factor;
    void operator()(GvVec2& v) const { v *= factor; }
};
// out := out * mask.
struct MultiplyByMask {
    void operator()(const ZkPixF& mask, ZkPixF& out) const { out[0] *= mask[0]; }
    void operator()(const ZkPixF& mask, GvVec2& out) const { out *= mask[0]; }
};
// out := a - b.
struct Subtract {
    void operator()(const ZkPixF& a, const ZkPixF& b, ZkPixF& out) const { out[0] = a[0] - b[0]; }
};
// Luminance: (0.2989 R + 0.5866 G) + 0.1144 B in float; alpha is ignored.
struct RGBToY {
    void operator()(const ZkPixRGBAF& in, ZkPixF& out) const
    {
        out[0] = (0.2989f * in[0] + 0.5866f * in[1]) + 0.1144f * in[2];
    }
};
// out := channel c of the input (0 to 2 for RGB, 0 to 3 for RGBA, 0 or 1 for a two-vector).
struct RawChannelExtractor {
    int channel;
    void operator()(const ZkPixRGBF& in, ZkPixF& out) const { out[0] = in[channel]; }
    void operator()(const ZkPixRGBAF& in, ZkPixF& out) const { out[0] = in[channel]; }
    void operator()(const GvVec2& in, ZkPixF& out) const { out[0] = channel == 0 ? in.x : in.y; }
};
// out := factor a + (1 - factor) b.
struct Mix {
    float factor;
    void operator()(const ZkPixRGBAF& a, const ZkPixRGBAF& b, ZkPixRGBAF& out) const
    {
        out = a * factor + b * (1.0f - factor);
    }
};
// out := k a + (1 - k) b, all four channels.
struct KeyMix {
    void operator()(const ZkPixRGBAF& a, const ZkPixRGBAF& b, const ZkPixF& key, ZkPixRGBAF& out) const
    {
        out = a * key[0] + b * (1.0f - key[0]);
    }
};

} // namespace PixelFunctor

namespace Processor {

// Applies F to every pixel of the window of Out, reading the inputs In... along each row.
template <class F, class Out, class... In> class FunctorN : public ZkImgProcN<ZkTexture<In>..., ZkTexture<Out>> {
public:
    explicit FunctorN(const F* functor = nullptr) : functor(functor) {}

    void sample() override
    {
        int y0, y1, x0, x1;
        this->getYRange(y0, y1);
        this->getXRange(x0, x1);
        ZkTexture<Out>* out = this->template texture<sizeof...(In)>();
        const int ox = out->xIndexer.origin, oy = out->yIndexer.origin;
        for (int y = y0; y < y1; ++y) {
            if constexpr (sizeof...(In) == 0) {
                if (this->isInterrupted())
                    return;
            }
            Out* target = out->texel(x0 - ox, y - oy);
            applyRow(target, y, x0, x1, std::index_sequence_for<In...>{});
        }
    }

    const F* functor;

private:
    template <std::size_t... I> void applyRow(Out* target, [[maybe_unused]] int y, int x0, int x1, std::index_sequence<I...>)
    {
        std::tuple<ZkRowReader<In>...> readers{ZkRowReader<In>(*this->template texture<I>(), y, x0)...};
        for (int x = x0; x < x1; ++x, ++target)
            (*functor)(std::get<I>(readers).next()..., *target);
    }
};

template <class P, class F> using Functor1 = FunctorN<F, P>;
template <class I, class O, class F> using Functor2 = FunctorN<F, O, I>;
template <class A, class B, class O, class F> using Functor3 = FunctorN<F, O, A, B>;
template <class A, class B, class C, class O, class F> using Functor4 = FunctorN<F, O, A, B, C>;

// Runs F over the textures (inputs first, the output last) in one call: the window is rect (inclusive
// corners) or the whole output, clamped to the output; multiThread false runs on the calling thread.
template <class F, class Out, class... In>
void ProcessWithFunctorOver(F& functor, const ZkRectI* rect, bool multiThread, ZkTexture<In>&... inputs,
                            ZkTexture<Out>& output)
{
    FunctorN<F, Out, In...> processor(&functor);
    processor.enabled = multiThread;
    if (rect)
        processor.setWindow(rect->x, rect->y, rect->r, rect->t);
    processor.process(inputs..., output);
}

template <class P, class F> void ProcessWithFunctor(ZkTexture<P>& texture, F& functor, const ZkRectI* rect = nullptr, bool multiThread = true)
{
    ProcessWithFunctorOver<F, P>(functor, rect, multiThread, texture);
}
template <class I, class O, class F>
void ProcessWithFunctor(ZkTexture<I>& input, ZkTexture<O>& output, F& functor, const ZkRectI* rect = nullptr,
                        bool multiThread = true)
{
    ProcessWithFunctorOver<F, O, I>(functor, rect, multiThread, input, output);
}
template <class A, class B, class O, class F>
void ProcessWithFunctor(ZkTexture<A>& a, ZkTexture<B>& b, ZkTexture<O>& output, F& functor,
                        const ZkRectI* rect = nullptr, bool multiThread = true)
{
    ProcessWithFunctorOver<F, O, A, B>(functor, rect, multiThread, a, b, output);
}

} // namespace Processor

// Sets every pixel of rect (inclusive corners; the whole texture when null) to value.
template <class P> void Set(ZkTexture<P>& texture, const P& value, const ZkRectI* rect = nullptr)
{
    PixelFunctor::Set<P> functor{value};
    Processor::ProcessWithFunctor(texture, functor, rect, true);
}

} // namespace Zelkor
