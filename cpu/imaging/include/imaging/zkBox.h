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

// Text forms: the minima, then the maxima (GvBox3 puts two blanks between them).
std::ostream& operator<<(std::ostream& stream, const GvBox2& box);
std::istream& operator>>(std::istream& stream, GvBox2& box);
std::ostream& operator<<(std::ostream& stream, const GvBox3& box);
std::istream& operator>>(std::istream& stream, GvBox3& box);
