#pragma once

#include <cstddef>

// Pixel templates: a fixed number of channels of one storage type, described by their order (single,
// RGB, RGBA), the storage and arithmetic types, and the value range (min, max, range, normalised flag).
// Arithmetic (+, -, scaling by a float) acts on every channel; interpolation of a texture happens in
// the pixel's ArithmeticPix.
namespace Zelkor {

namespace Pixel {
namespace Order {
template <class S, class A> struct Single {
    static constexpr int kChannels = 1;
    using Storage = S;
    using Arith = A;
    template <class S2, class A2> using Same = Single<S2, A2>;
};
template <class S, class A> struct RGB {
    static constexpr int kChannels = 3;
    using Storage = S;
    using Arith = A;
    template <class S2, class A2> using Same = RGB<S2, A2>;
};
template <class S, class A> struct RGBA {
    static constexpr int kChannels = 4;
    using Storage = S;
    using Arith = A;
    template <class S2, class A2> using Same = RGBA<S2, A2>;
};
} // namespace Order

template <class O, int Min, int Max, int Range, int Normalised> struct Descriptor {
    using Order = O;
    static constexpr int kMin = Min;
    static constexpr int kMax = Max;
    static constexpr int kRange = Range;
    static constexpr int kNormalised = Normalised;
};
} // namespace Pixel

template <class D> struct PixelTemplate {
    using Descriptor = D;
    using Storage = typename D::Order::Storage;
    using Arith = typename D::Order::Arith;
    static constexpr int kChannels = D::Order::kChannels;
    // The pixel in which interpolation is computed: the same order in the arithmetic type.
    using ArithmeticPix = PixelTemplate<
        Pixel::Descriptor<typename D::Order::template Same<Arith, Arith>, D::kMin, D::kMax, D::kRange, 0>>;

    Storage c[kChannels] = {};

    Storage& operator[](int i) { return c[i]; }
    const Storage& operator[](int i) const { return c[i]; }

    PixelTemplate& operator+=(const PixelTemplate& o)
    {
        for (int i = 0; i < kChannels; ++i)
            c[i] += o.c[i];
        return *this;
    }
    PixelTemplate& operator-=(const PixelTemplate& o)
    {
        for (int i = 0; i < kChannels; ++i)
            c[i] -= o.c[i];
        return *this;
    }
    PixelTemplate& operator*=(float s)
    {
        for (int i = 0; i < kChannels; ++i)
            c[i] = Storage(c[i] * s);
        return *this;
    }
    friend PixelTemplate operator+(PixelTemplate a, const PixelTemplate& b) { return a += b; }
    friend PixelTemplate operator-(PixelTemplate a, const PixelTemplate& b) { return a -= b; }
    friend PixelTemplate operator*(PixelTemplate a, float s) { return a *= s; }
    friend bool operator==(const PixelTemplate& a, const PixelTemplate& b)
    {
        for (int i = 0; i < kChannels; ++i)
            if (!(a.c[i] == b.c[i]))
                return false;
        return true;
    }
};

// The pixel kinds of the CPU family's textures.
using ZkPixF = PixelTemplate<Pixel::Descriptor<Pixel::Order::Single<float, float>, 0, 1, 1, 0>>;
using ZkPixRGBF = PixelTemplate<Pixel::Descriptor<Pixel::Order::RGB<float, float>, 0, 1, 1, 0>>;
using ZkPixRGBAF = PixelTemplate<Pixel::Descriptor<Pixel::Order::RGBA<float, float>, 0, 1, 1, 0>>;

} // namespace Zelkor
