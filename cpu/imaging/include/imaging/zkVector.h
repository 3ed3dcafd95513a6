/*
 * Supplies the small float value types for two, three and four components, a 2-D segment built
 * from two of them, and ready-made constants. The compound assignments hold the component
 * arithmetic; the binary operators work on a by-value copy of their left operand and return it
 * through those assignments, so a change to += also changes +. Components are public and nothing
 * is normalised or checked on the way.
 */
#pragma once

#include <cmath>
#include <iosfwd>

// Single-precision fixed-size vectors: plain values, no heap. A homogeneous 3-D point is a GvVec4 with
// w the weight (1 for a finite point).

struct GvVec2 {
    float x = 0.0f, y = 0.0f;

    // The member initialisers make a default-constructed vector (0, 0) rather than indeterminate.
    GvVec2() = default;
    constexpr GvVec2(float x_, float y_) : x(x_), y(y_) {}

    // Divides by the length and answers it; a zero vector stays (0, 0) and answers 0.
    float Normalise();
    // Squares are formed in float, so very large components can overflow to infinity before the
    // root; (3, 4) gives 5.
    float Length() const { return std::sqrt(x * x + y * y); }

    GvVec2& operator+=(const GvVec2& o) { x += o.x; y += o.y; return *this; }
    GvVec2& operator-=(const GvVec2& o) { x -= o.x; y -= o.y; return *this; }
    // The factor arrives by value, so v *= v.x is sound: (2, 3) becomes (4, 6), although x changes
    // first.
    GvVec2& operator*=(float s) { x *= s; y *= s; return *this; }
    friend GvVec2 operator+(GvVec2 a, const GvVec2& b) { return a += b; }
    friend GvVec2 operator-(GvVec2 a, const GvVec2& b) { return a -= b; }
    friend GvVec2 operator*(GvVec2 a, float s) { return a *= s; }
    // Only the two-component type also takes the factor on the left; the wider ones need vector *
    // s.
    friend GvVec2 operator*(float s, GvVec2 a) { return a *= s; }
    friend GvVec2 operator-(const GvVec2& a) { return {-a.x, -a.y}; }
    // Exact comparison without tolerance: a NaN component makes a vector unequal even to itself,
    // while 0 and -0 match.
    friend bool operator==(const GvVec2& a, const GvVec2& b) { return a.x == b.x && a.y == b.y; }

    // The component order is the stored layout, so reordering would misread existing archives; the
    // version argument is ignored.
    template <class Archive> void serialize(Archive& archive, unsigned) { archive& x& y; }
};

struct GvVec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    GvVec3() = default;
    constexpr GvVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float Length() const { return std::sqrt(x * x + y * y + z * z); }

    GvVec3& operator+=(const GvVec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    GvVec3& operator-=(const GvVec3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    GvVec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    friend GvVec3 operator+(GvVec3 a, const GvVec3& b) { return a += b; }
    friend GvVec3 operator-(GvVec3 a, const GvVec3& b) { return a -= b; }
    friend GvVec3 operator*(GvVec3 a, float s) { return a *= s; }
    friend bool operator==(const GvVec3& a, const GvVec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

// The weight is treated like any other component: adding two points of weight 1 gives weight 2,
// subtracting them gives 0, and scaling scales w too. Nothing here divides by w.
struct GvVec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    // Leaves w at 0, so a finite point needs its weight set explicitly.
    GvVec4() = default;
    constexpr GvVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    GvVec4& operator+=(const GvVec4& o) { x += o.x; y += o.y; z += o.z; w += o.w; return *this; }
    GvVec4& operator-=(const GvVec4& o) { x -= o.x; y -= o.y; z -= o.z; w -= o.w; return *this; }
    GvVec4& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    friend GvVec4 operator+(GvVec4 a, const GvVec4& b) { return a += b; }
    friend GvVec4 operator-(GvVec4 a, const GvVec4& b) { return a -= b; }
    friend GvVec4 operator*(GvVec4 a, float s) { return a *= s; }
    friend bool operator==(const GvVec4& a, const GvVec4& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    }

    template <class Archive> void serialize(Archive& archive, unsigned) { archive& x& y& z& w; }
};

// Named vectors: zeros, ones, and the unit axes (the four-component axes are homogeneous points, w = 1).
inline constexpr float gvZeroVec1 = 0.0f;
inline constexpr GvVec2 gvZeroVec2{0, 0};
inline constexpr GvVec3 gvZeroVec3{0, 0, 0};
inline constexpr GvVec4 gvZeroVec4{0, 0, 0, 0};
inline constexpr float gvOneVec1 = 1.0f;
inline constexpr GvVec2 gvOneVec2{1, 1};
inline constexpr GvVec3 gvOneVec3{1, 1, 1};
inline constexpr GvVec4 gvOneVec4{1, 1, 1, 1};
inline constexpr float gvXAxis1 = 1.0f;
inline constexpr GvVec2 gvXAxis2{1, 0};
inline constexpr GvVec2 gvYAxis2{0, 1};
inline constexpr GvVec3 gvXAxis3{1, 0, 0};
inline constexpr GvVec3 gvYAxis3{0, 1, 0};
inline constexpr GvVec3 gvZAxis3{0, 0, 1};
inline constexpr GvVec4 gvXAxis4{1, 0, 0, 1};
inline constexpr GvVec4 gvYAxis4{0, 1, 0, 1};
inline constexpr GvVec4 gvZAxis4{0, 0, 1, 1};
// With zero coordinates and weight 1, this is also the homogeneous origin.
inline constexpr GvVec4 gvWAxis4{0, 0, 0, 1};

// A segment: two end points.
struct GvLine2 {
    GvVec2 start;
    GvVec2 end;
    // Direction counts: the same segment with its ends swapped compares unequal.
    friend bool operator==(const GvLine2& a, const GvLine2& b) { return a.start == b.start && a.end == b.end; }
};

// Text forms: components separated by single blanks (numbers as the stream writes doubles).
std::ostream& operator<<(std::ostream& stream, const GvVec2& v);
std::istream& operator>>(std::istream& stream, GvVec2& v);
std::ostream& operator<<(std::ostream& stream, const GvVec3& v);
std::istream& operator>>(std::istream& stream, GvVec3& v);
std::ostream& operator<<(std::ostream& stream, const GvVec4& v);
