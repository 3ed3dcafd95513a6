#pragma once

#include "imaging/zkVector.h"

#include <array>
#include <iosfwd>

// Square single-precision matrices of order 2, 3 and 4, row-major: element (r, c) is m[r * N + c].
//
// Two products: M * v treats v as a row vector multiplied by M (a translation sits in the last row);
// v * M treats v as a column multiplied by M (translation in the last column). Points gain a homogeneous
// 1 where the matrix is larger than the vector; no product divides by a homogeneous component.
// Determinants, adjugates and inverses accumulate in double; a matrix whose |determinant| is below 2^-50
// inverts to the identity.
template <int N> struct GvMatrix {
    std::array<float, N * N> m{};

    GvMatrix() = default;
    template <class... V>
        requires(sizeof...(V) == N * N)
    constexpr GvMatrix(V... values) : m{float(values)...}
    {
    }
    // The upper-left block of a larger matrix, or a smaller one padded with the identity.
    template <int M>
        requires(M != N)
    explicit GvMatrix(const GvMatrix<M>& other)
    {
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c)
                (*this)(r, c) = r < M && c < M ? other(r, c) : float(r == c);
    }

    static GvMatrix identity()
    {
        GvMatrix result;
        for (int i = 0; i < N; ++i)
            result(i, i) = 1.0f;
        return result;
    }

    float& operator()(int r, int c) { return m[std::size_t(r * N + c)]; }
    float operator()(int r, int c) const { return m[std::size_t(r * N + c)]; }

    GvMatrix& operator+=(const GvMatrix& o)
    {
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] += o.m[i];
        return *this;
    }
    GvMatrix& operator-=(const GvMatrix& o)
    {
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] -= o.m[i];
        return *this;
    }
    // this = this * o (row-major product: in the M * v form this applies first, o second).
    GvMatrix& operator*=(const GvMatrix& o)
    {
        GvMatrix product;
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c) {
                float sum = 0.0f;
                for (int k = 0; k < N; ++k)
                    sum += (*this)(r, k) * o(k, c);
                product(r, c) = sum;
            }
        return *this = product;
    }
    // this * inverse(o); a singular o leaves this unchanged.
    GvMatrix& operator/=(const GvMatrix& o)
    {
        GvMatrix inverse = o;
        inverse.Invert();
        return *this *= inverse;
    }
    friend GvMatrix operator+(GvMatrix a, const GvMatrix& b) { return a += b; }
    friend GvMatrix operator-(GvMatrix a, const GvMatrix& b) { return a -= b; }
    friend GvMatrix operator*(GvMatrix a, const GvMatrix& b) { return a *= b; }
    friend GvMatrix operator/(GvMatrix a, const GvMatrix& b) { return a /= b; }
    friend bool operator==(const GvMatrix& a, const GvMatrix& b) { return a.m == b.m; }

    double Determinant() const;
    // The adjugate: M * Adjoint(M) = det(M) I.
    GvMatrix& Adjoint();
    // Inverts in place (the identity when singular); answers the determinant.
    double Invert();
    GvMatrix& Transpose()
    {
        for (int r = 0; r < N; ++r)
            for (int c = r + 1; c < N; ++c)
                std::swap((*this)(r, c), (*this)(c, r));
        return *this;
    }
    // Gram-Schmidt over the rows in order; a row of zero length becomes zeros.
    GvMatrix& Orthogonalise();

    // Builders: each multiplies the matrix on the right by an elementary transform T (M becomes M T).
    // Order 3: the plane, (x, y, 1) rows.
    GvMatrix& Rotate(float a) requires(N == 3);
    GvMatrix& Scale(float sx, float sy) requires(N == 3);
    GvMatrix& Translate(float tx, float ty) requires(N == 3);
    // x += a y, then y += b x (of the original point): T = (1, b, 0), (a, 1, 0), (0, 0, 1).
    GvMatrix& Shear(float a, float b) requires(N == 3);
    // Maps [x0, x1] x [y0, y1] onto [-1, 1]^2.
    GvMatrix& Ortho(float x0, float y0, float x1, float y1) requires(N == 3);
    // Order 4: space.
    GvMatrix& RotateX(float a) requires(N == 4);
    GvMatrix& RotateY(float a) requires(N == 4);
    GvMatrix& RotateZ(float a) requires(N == 4);
    GvMatrix& Scale(float sx, float sy, float sz) requires(N == 4);
    GvMatrix& Translate(float tx, float ty, float tz) requires(N == 4);
    GvMatrix& Perspective(float d) requires(N == 4);

    // The linear part of M * v for a direction.
    GvVec2 Delta(const GvVec2& v) const requires(N == 3)
    {
        return {v.x * (*this)(0, 0) + v.y * (*this)(1, 0), v.x * (*this)(0, 1) + v.y * (*this)(1, 1)};
    }
    GvVec3 Delta(const GvVec3& v) const requires(N == 3);
    GvVec3 Delta(const GvVec3& v) const requires(N == 4);
};

using GvMatrix22 = GvMatrix<2>;
using GvMatrix33 = GvMatrix<3>;
using GvMatrix44 = GvMatrix<4>;

template <int N> GvMatrix<N> Adjoint(GvMatrix<N> m) { return m.Adjoint(); }
template <int N> GvMatrix<N> Invert(GvMatrix<N> m)
{
    m.Invert();
    return m;
}
template <int N> GvMatrix<N> Transpose(GvMatrix<N> m) { return m.Transpose(); }
template <int N> GvMatrix<N> Orthogonalise(GvMatrix<N> m) { return m.Orthogonalise(); }

// Matrix on the left: row vector times M.
GvVec2 operator*(const GvMatrix22& m, const GvVec2& v);
GvVec3 operator*(const GvMatrix22& m, const GvVec3& v);
GvVec2 operator*(const GvMatrix33& m, const GvVec2& v);
GvVec3 operator*(const GvMatrix33& m, const GvVec3& v);
GvVec4 operator*(const GvMatrix33& m, const GvVec4& v);
GvVec2 operator*(const GvMatrix44& m, const GvVec2& v);
GvVec3 operator*(const GvMatrix44& m, const GvVec3& v);
GvVec4 operator*(const GvMatrix44& m, const GvVec4& v);
// Vector on the left: M times a column vector.
GvVec2 operator*(const GvVec2& v, const GvMatrix22& m);
GvVec3 operator*(const GvVec3& v, const GvMatrix22& m);
GvVec2 operator*(const GvVec2& v, const GvMatrix33& m);
GvVec3 operator*(const GvVec3& v, const GvMatrix33& m);
GvVec4 operator*(const GvVec4& v, const GvMatrix33& m);
GvVec2 operator*(const GvVec2& v, const GvMatrix44& m);
GvVec3 operator*(const GvVec3& v, const GvMatrix44& m);
GvVec4 operator*(const GvVec4& v, const GvMatrix44& m);

// A rotation that looks along v: RotateY(yaw) then RotateX(-pitch) on the identity.
GvMatrix44 GvLookAtMatrix(const GvVec3& v);

// The homography (M * v form, then division by the third component) that maps each source corner onto
// the destination corner of the same index; corners in the order of the unit square's (0, 0), (1, 0),
// (0, 1), (1, 1). A degenerate quadrilateral (three corners on a line, or corners that coincide) gives a
// matrix of NaN, which callers detect with std::isfinite.
GvMatrix33 ZkFourCornerTransform(const GvVec2 destination[4], const GvVec2 source[4]);

// "[ " rows with elements joined by "," and rows by an end of line " ]".
std::ostream& operator<<(std::ostream& stream, const GvMatrix33& m);
// Four lines, elements joined by ", ".
std::ostream& operator<<(std::ostream& stream, const GvMatrix44& m);

extern const GvMatrix22 gvIdMat22;
extern const GvMatrix33 gvIdMat33;
extern const GvMatrix44 gvIdMat44;
