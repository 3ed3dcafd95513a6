#pragma once

#include <cfloat>
#include <iosfwd>

// An integer rectangle: lowest column and row (x, y), highest column and row (r, t). Textures read r and
// t as inclusive; image records as exclusive.
struct ZkRectI {
    int x = 0, y = 0, r = 0, t = 0;

    friend bool operator==(const ZkRectI& a, const ZkRectI& b) = default;
    template <class Archive> void serialize(Archive& archive, unsigned) { archive& x& y& r& t; }
};

// Axis-aligned boxes: (min, max) per axis; a box whose min exceeds its max on an axis is empty.
struct GvBox2 {
    float xmin = FLT_MAX, xmax = -FLT_MAX, ymin = FLT_MAX, ymax = -FLT_MAX;
    friend bool operator==(const GvBox2& a, const GvBox2& b) = default;
};
struct GvBox3 {
    float xmin = FLT_MAX, xmax = -FLT_MAX, ymin = FLT_MAX, ymax = -FLT_MAX, zmin = FLT_MAX, zmax = -FLT_MAX;
    friend bool operator==(const GvBox3& a, const GvBox3& b) = default;
};

// The one- and four-axis boxes of the named constants, in the same per-axis layout.
struct GvBox1 {
    float xmin = FLT_MAX, xmax = -FLT_MAX;
    friend bool operator==(const GvBox1& a, const GvBox1& b) = default;
};
struct GvBox4 {
    float xmin = FLT_MAX, xmax = -FLT_MAX, ymin = FLT_MAX, ymax = -FLT_MAX, zmin = FLT_MAX, zmax = -FLT_MAX,
          wmin = FLT_MAX, wmax = -FLT_MAX;
    friend bool operator==(const GvBox4& a, const GvBox4& b) = default;
};

// Named boxes: empty on every axis (init), every axis 0 .. 1 (one), -1 .. 1 (unit), 0 .. 0 (zero).
inline constexpr GvBox1 gvInitBox1{};
inline constexpr GvBox2 gvInitBox2{};
inline constexpr GvBox3 gvInitBox3{};
inline constexpr GvBox4 gvInitBox4{};
inline constexpr GvBox1 gvOneBox1{0, 1};
inline constexpr GvBox2 gvOneBox2{0, 1, 0, 1};
inline constexpr GvBox3 gvOneBox3{0, 1, 0, 1, 0, 1};
inline constexpr GvBox4 gvOneBox4{0, 1, 0, 1, 0, 1, 0, 1};
inline constexpr GvBox1 gvUnitBox1{-1, 1};
inline constexpr GvBox2 gvUnitBox2{-1, 1, -1, 1};
inline constexpr GvBox3 gvUnitBox3{-1, 1, -1, 1, -1, 1};
inline constexpr GvBox4 gvUnitBox4{-1, 1, -1, 1, -1, 1, -1, 1};
inline constexpr GvBox1 gvZeroBox1{0, 0};
inline constexpr GvBox2 gvZeroBox2{0, 0, 0, 0};
inline constexpr GvBox3 gvZeroBox3{0, 0, 0, 0, 0, 0};
inline constexpr GvBox4 gvZeroBox4{0, 0, 0, 0, 0, 0, 0, 0};

// Text forms: the minima, then the maxima (GvBox3 puts two blanks between them).
std::ostream& operator<<(std::ostream& stream, const GvBox2& box);
std::istream& operator>>(std::istream& stream, GvBox2& box);
std::ostream& operator<<(std::ostream& stream, const GvBox3& box);
std::istream& operator>>(std::istream& stream, GvBox3& box);
