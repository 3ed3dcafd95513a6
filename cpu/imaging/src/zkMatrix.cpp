/*
 * Implements float matrices of sizes 2, 3 and 4, their products with vectors, a view rotation and
 * a four-corner projective map. Determinants, adjugates and the larger inverses widen the entries
 * to double, expand by cofactors and round back to float on storing. The transform builders
 * multiply a small matrix onto the right of the current one and return it, so calls chain and, for
 * row vectors, the first call acts on the point first. In m * v the vector is a row; in v * m it
 * is a column.
 */
#include "imaging/zkMatrix.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace {

// The bound is absolute, not relative to the entries: a 3x3 diagonal of 1e-6 has determinant 1e-18
// and counts as singular.
constexpr double kSingular = 8.881784197001252e-16; // 2^-50

template <int K> using Square = std::array<double, std::size_t(K * K)>;

// The matrix without row r and column c.
template <int K> Square<K - 1> minor(const Square<K>& a, int r, int c)
{
    // Kept entries are packed in row-major order, so i is both the write position and the count;
    // it ends at (K - 1) squared.
    Square<K - 1> out{};
    int i = 0;
    for (int row = 0; row < K; ++row)
        for (int col = 0; col < K; ++col)
            if (row != r && col != c)
                out[std::size_t(i++)] = a[std::size_t(row * K + col)];
    return out;
}

// Laplace expansion along row 0. The work grows factorially with K, which is acceptable because K
// is at most 4 here.
template <int K> double determinant(const Square<K>& a)
{
    // The compile-time test ends the recursion: with a plain if, K == 1 would still instantiate
    // the step below it.
    if constexpr (K == 1) {
        return a[0];
    } else {
        double sum = 0.0;
        for (int c = 0; c < K; ++c) {
            const double term = a[std::size_t(c)] * determinant<K - 1>(minor<K>(a, 0, c));
            sum += c % 2 == 0 ? term : -term;
        }
        return sum;
    }
}

template <int N> Square<N> widen(const GvMatrix<N>& m)
{
    Square<N> a{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = m.m[i];
    return a;
}

// The adjugate in double: the transpose of the cofactors.
template <int N> Square<N> adjugate(const Square<N>& a)
{
    Square<N> adj{};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const double cofactor = determinant<N - 1>(minor<N>(a, r, c));
            // The write index swaps r and c, which does the transposing. For the 2x2 entries a, b,
            // c, d the result is d, -b, -c, a: the cofactor of b is -c and lands in row 1, column
            // 0.
            adj[std::size_t(c * N + r)] = (r + c) % 2 == 0 ? cofactor : -cofactor;
        }
    return adj;
}

// (m row-vector product) out[c] = sum_r v[r] m(r, c); (column product) out[r] = sum_c m(r, c) v[c].
template <int N> std::array<float, N> rowTimes(const std::array<float, N>& v, const GvMatrix<N>& m)
{
    std::array<float, N> out{};
    for (int c = 0; c < N; ++c)
        for (int r = 0; r < N; ++r)
            out[std::size_t(c)] += v[std::size_t(r)] * m(r, c);
    return out;
}

template <int N> std::array<float, N> columnTimes(const GvMatrix<N>& m, const std::array<float, N>& v)
{
    std::array<float, N> out{};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            out[std::size_t(r)] += m(r, c) * v[std::size_t(c)];
    return out;
}

template <int N> GvMatrix<N>& multiplyRight(GvMatrix<N>& m, const GvMatrix<N>& t) { return m *= t; }

} // namespace

template <int N> double GvMatrix<N>::Determinant() const { return determinant<N>(widen(*this)); }

// Needs no division, so it is defined for singular matrices too. Dividing the result by the
// determinant gives the inverse, which is what Invert does for sizes 3 and 4.
template <int N> GvMatrix<N>& GvMatrix<N>::Adjoint()
{
    const Square<N> adj = adjugate<N>(widen(*this));
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = float(adj[i]);
    return *this;
}

// Returns the determinant the matrix had before inversion. A singular matrix becomes the identity,
// so the returned value is the only sign of failure and callers have to look at it.
template <int N> double GvMatrix<N>::Invert()
{
    if constexpr (N == 2) {
        // Size 2 stays in float throughout. For the diagonal 2, 4 the determinant is 8 and the
        // inverse diagonal is 4/8 = 0.5 and 2/8 = 0.25.
        const float det = m[0] * m[3] - m[1] * m[2];
        // Written as a negated >= so that a NaN determinant, for which every comparison is false,
        // also takes the singular path.
        if (!(std::fabs(double(det)) >= kSingular)) {
            *this = identity();
            return det;
        }
        *this = GvMatrix(m[3] / det, -m[1] / det, -m[2] / det, m[0] / det);
        return det;
    } else {
        const Square<N> a = widen(*this);
        const double det = determinant<N>(a);
        if (!(std::fabs(det) >= kSingular)) {
            *this = identity();
            return det;
        }
        // Computed from the widened copy, so overwriting m below cannot disturb entries that are
        // still needed.
        const Square<N> adj = adjugate<N>(a);
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] = float(adj[i] / det);
        return det;
    }
}

// Gram-Schmidt over the rows: each row loses its parts along the rows above and is then scaled to
// length 1, so row 0 keeps its direction. Rows (3, 4) and (0, 5) become (0.6, 0.8) and, after
// removing 4 times that and dividing by 3, (-0.8, 0.6).
template <int N> GvMatrix<N>& GvMatrix<N>::Orthogonalise()
{
    Square<N> a = widen(*this);
    for (int r = 0; r < N; ++r) {
        double* row = &a[std::size_t(r * N)];
        for (int earlier = 0; earlier < r; ++earlier) {
            const double* e = &a[std::size_t(earlier * N)];
            // The dot product is taken with the row as already reduced by the previous passes, not
            // with its starting values, which loses less accuracy when rows are nearly parallel.
            double dot = 0.0;
            for (int c = 0; c < N; ++c)
                dot += row[c] * e[c];
            for (int c = 0; c < N; ++c)
                row[c] -= dot * e[c];
        }
        double length = 0.0;
        for (int c = 0; c < N; ++c)
            length += row[c] * row[c];
        length = std::sqrt(length);
        // A row that vanished, being zero or dependent on the rows above, stays zero instead of
        // becoming NaN.
        for (int c = 0; c < N; ++c)
            row[c] = length > 0.0 ? row[c] / length : 0.0;
    }
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = float(a[i]);
    return *this;
}

// For a row vector, (1, 0) goes to (cos a, sin a), so the x axis turns towards the y axis; a is in
// radians.
template <int N> GvMatrix<N>& GvMatrix<N>::Rotate(float a) requires(N == 3)
{
    const float c = std::cos(a), s = std::sin(a);
    return multiplyRight(*this, GvMatrix(c, s, 0, -s, c, 0, 0, 0, 1));
}

template <int N> GvMatrix<N>& GvMatrix<N>::Scale(float sx, float sy) requires(N == 3)
{
    return multiplyRight(*this, GvMatrix(sx, 0, 0, 0, sy, 0, 0, 0, 1));
}

// The offsets sit in the last row, where a row vector's third component of 1 picks them up.
template <int N> GvMatrix<N>& GvMatrix<N>::Translate(float tx, float ty) requires(N == 3)
{
    return multiplyRight(*this, GvMatrix(1, 0, 0, 0, 1, 0, tx, ty, 1));
}

// A row vector (x, y, 1) becomes (x + a y, b x + y, 1).
template <int N> GvMatrix<N>& GvMatrix<N>::Shear(float a, float b) requires(N == 3)
{
    return multiplyRight(*this, GvMatrix(1, b, 0, a, 1, 0, 0, 0, 1));
}

// Takes x0..x1 and y0..y1 each onto -1..1. With x0 = 0 and x1 = 200 the scale is 0.01 and the
// offset -1, so 50 goes to -0.5. The two ends of an axis must differ, as their difference is the
// divisor; x1 below x0 mirrors the axis.
template <int N> GvMatrix<N>& GvMatrix<N>::Ortho(float x0, float y0, float x1, float y1) requires(N == 3)
{
    const float sx = 2.0f / (x1 - x0), sy = 2.0f / (y1 - y0);
    const float tx = -(x0 + x1) / (x1 - x0), ty = -(y0 + y1) / (y1 - y0);
    return multiplyRight(*this, GvMatrix(sx, 0, 0, 0, sy, 0, tx, ty, 1));
}

// Turns the y axis towards the z axis: row 1 is (0, cos a, sin a, 0).
template <int N> GvMatrix<N>& GvMatrix<N>::RotateX(float a) requires(N == 4)
{
    const float c = std::cos(a), s = std::sin(a);
    return multiplyRight(*this, GvMatrix(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1));
}

// Turns the z axis towards the x axis, hence the minus sign in row 0 and not in row 2 as in
// RotateX's layout.
template <int N> GvMatrix<N>& GvMatrix<N>::RotateY(float a) requires(N == 4)
{
    const float c = std::cos(a), s = std::sin(a);
    return multiplyRight(*this, GvMatrix(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1));
}

template <int N> GvMatrix<N>& GvMatrix<N>::RotateZ(float a) requires(N == 4)
{
    const float c = std::cos(a), s = std::sin(a);
    return multiplyRight(*this, GvMatrix(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
}

template <int N> GvMatrix<N>& GvMatrix<N>::Scale(float sx, float sy, float sz) requires(N == 4)
{
    return multiplyRight(*this, GvMatrix(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1));
}

template <int N> GvMatrix<N>& GvMatrix<N>::Translate(float tx, float ty, float tz) requires(N == 4)
{
    return multiplyRight(*this, GvMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, ty, tz, 1));
}

// Sets w to w + z / d and drops z. With d = 2, a point at z = 2 gets w = 2 and halves in size once
// divided. The products that return two or three components discard w without dividing, so the
// effect shows only through GvVec4. d must not be zero.
template <int N> GvMatrix<N>& GvMatrix<N>::Perspective(float d) requires(N == 4)
{
    return multiplyRight(*this, GvMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1.0f / d, 0, 0, 0, 1));
}

// The plain product: the last row takes part in proportion to v.z, so a direction needs v.z = 0 to
// stay free of the translation.
template <int N> GvVec3 GvMatrix<N>::Delta(const GvVec3& v) const requires(N == 3)
{
    return *this * v;
}

// Here w is set to 0, which leaves out the translation row whatever v holds.
template <int N> GvVec3 GvMatrix<N>::Delta(const GvVec3& v) const requires(N == 4)
{
    const auto o = rowTimes<4>({v.x, v.y, v.z, 0.0f}, *this);
    return {o[0], o[1], o[2]};
}

// The member templates are defined in this source file, so other files can link only to the sizes
// instantiated here. Members whose requires clause rejects a size are left out of that
// instantiation.
template struct GvMatrix<2>;
template struct GvMatrix<3>;
template struct GvMatrix<4>;

GvVec2 operator*(const GvMatrix22& m, const GvVec2& v)
{
    const auto o = rowTimes<2>({v.x, v.y}, m);
    return {o[0], o[1]};
}
GvVec3 operator*(const GvMatrix22& m, const GvVec3& v)
{
    const GvVec2 xy = m * GvVec2(v.x, v.y);
    return {xy.x, xy.y, v.z};
}
// The implied third component of 1 applies the translation. The resulting third component is
// dropped, so a projective matrix needs the GvVec3 form and a division by the caller.
GvVec2 operator*(const GvMatrix33& m, const GvVec2& v)
{
    const auto o = rowTimes<3>({v.x, v.y, 1.0f}, m);
    return {o[0], o[1]};
}
GvVec3 operator*(const GvMatrix33& m, const GvVec3& v)
{
    const auto o = rowTimes<3>({v.x, v.y, v.z}, m);
    return {o[0], o[1], o[2]};
}
GvVec4 operator*(const GvMatrix33& m, const GvVec4& v)
{
    const GvVec3 xyz = m * GvVec3(v.x, v.y, v.z);
    return {xyz.x, xyz.y, xyz.z, v.w};
}
// A two-component vector is a point in the plane z = 0 with w = 1.
GvVec2 operator*(const GvMatrix44& m, const GvVec2& v)
{
    const auto o = rowTimes<4>({v.x, v.y, 0.0f, 1.0f}, m);
    return {o[0], o[1]};
}
GvVec3 operator*(const GvMatrix44& m, const GvVec3& v)
{
    const auto o = rowTimes<4>({v.x, v.y, v.z, 1.0f}, m);
    return {o[0], o[1], o[2]};
}
GvVec4 operator*(const GvMatrix44& m, const GvVec4& v)
{
    const auto o = rowTimes<4>({v.x, v.y, v.z, v.w}, m);
    return {o[0], o[1], o[2], o[3]};
}

// The products from here on equal those above with the matrix transposed, so translation is read
// from the last column instead of the last row.
GvVec2 operator*(const GvVec2& v, const GvMatrix22& m)
{
    const auto o = columnTimes<2>(m, {v.x, v.y});
    return {o[0], o[1]};
}
GvVec3 operator*(const GvVec3& v, const GvMatrix22& m)
{
    const GvVec2 xy = GvVec2(v.x, v.y) * m;
    return {xy.x, xy.y, v.z};
}
GvVec2 operator*(const GvVec2& v, const GvMatrix33& m)
{
    const auto o = columnTimes<3>(m, {v.x, v.y, 1.0f});
    return {o[0], o[1]};
}
GvVec3 operator*(const GvVec3& v, const GvMatrix33& m)
{
    const auto o = columnTimes<3>(m, {v.x, v.y, v.z});
    return {o[0], o[1], o[2]};
}
GvVec4 operator*(const GvVec4& v, const GvMatrix33& m)
{
    const GvVec3 xyz = GvVec3(v.x, v.y, v.z) * m;
    return {xyz.x, xyz.y, xyz.z, v.w};
}
GvVec2 operator*(const GvVec2& v, const GvMatrix44& m)
{
    const auto o = columnTimes<4>(m, {v.x, v.y, 0.0f, 1.0f});
    return {o[0], o[1]};
}
GvVec3 operator*(const GvVec3& v, const GvMatrix44& m)
{
    const auto o = columnTimes<4>(m, {v.x, v.y, v.z, 1.0f});
    return {o[0], o[1], o[2]};
}
GvVec4 operator*(const GvVec4& v, const GvMatrix44& m)
{
    const auto o = columnTimes<4>(m, {v.x, v.y, v.z, v.w});
    return {o[0], o[1], o[2], o[3]};
}

// A rotation that brings the direction v onto the negative z axis when applied as m * v. For v =
// (1, 0, 0) the yaw is -3 pi / 2 and the pitch 0, which sends v to (0, 0, -1).
GvMatrix44 GvLookAtMatrix(const GvVec3& v)
{
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    // A zero vector gives zero components; atan2(0, 0) is 0, so the result is a plain half turn
    // about y and not NaN.
    const double dx = length > 0 ? v.x / length : 0.0;
    const double dy = length > 0 ? v.y / length : 0.0;
    const double dz = length > 0 ? v.z / length : 0.0;
    const double yaw = -std::atan2(dx, dz) - M_PI;
    const double pitch = std::atan2(dy, std::sqrt(dx * dx + dz * dz));
    GvMatrix44 result = GvMatrix44::identity();
    result.RotateY(float(yaw));
    result.RotateX(float(-pitch));
    return result;
}

namespace {

// The unit square onto a quadrilateral, acting on columns (u, v, 1) with division by the third.
GvMatrix33 squareToQuad(const GvVec2 q[4])
{
    // Corner order is (0,0), (1,0), (0,1), (1,1): q[3] lies diagonally opposite q[0], so the
    // corners do not run around the outline.
    const float x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y;
    const float x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;
    const float sx = x0 - x1 - x2 + x3;
    const float sy = y0 - y1 - y2 + y3;
    // Both sums are zero exactly when the corners form a parallelogram. The map is then affine,
    // and x3 - x1 equals x2 - x0.
    if (sx == 0.0f && sy == 0.0f)
        return GvMatrix33(x1 - x0, x3 - x1, x0, y1 - y0, y3 - y1, y0, 0, 0, 1);
    // Becomes zero when corners 1, 2 and 3 lie on one line. The division then yields infinities or
    // NaN, which ZkFourCornerTransform detects.
    const float den = (x1 - x3) * (y2 - y3) - (x2 - x3) * (y1 - y3);
    const float g = ((y2 - y3) * sx - (x2 - x3) * sy) / den;
    const float h = ((x1 - x3) * sy - (y1 - y3) * sx) / den;
    return GvMatrix33(x1 - x0 + g * x1, x2 - x0 + h * x2, x0, y1 - y0 + g * y1, y2 - y0 + h * y2, y0, g, h, 1);
}

} // namespace

// Goes from the source to the unit square and from there to the destination. Use it as m * (x, y,
// 1) and divide by the third component. Degenerate corners give a matrix filled with NaN.
GvMatrix33 ZkFourCornerTransform(const GvVec2 destination[4], const GvVec2 source[4])
{
    GvMatrix33 toDestination = squareToQuad(destination);
    GvMatrix33 fromSource = squareToQuad(source);
    // The determinant has to be kept, since a failed inversion leaves an identity that would look
    // like a usable result.
    const double sourceDet = fromSource.Invert();
    const double destinationDet = toDestination.Determinant();
    GvMatrix33 result = toDestination * fromSource;
    // squareToQuad builds matrices that act on columns; transposing turns the product into the row
    // form that m * v uses.
    result.Transpose();
    const bool degenerate = !(std::fabs(sourceDet) >= kSingular) || !(std::fabs(destinationDet) >= kSingular);
    bool finite = true;
    for (float e : result.m)
        finite = finite && std::isfinite(e);
    if (degenerate || !finite)
        result.m.fill(std::numeric_limits<float>::quiet_NaN());
    return result;
}

// The three rows go on separate lines inside one pair of brackets, with no newline after the last;
// the 4x4 form has no brackets and ends every row with a newline.
std::ostream& operator<<(std::ostream& stream, const GvMatrix33& m)
{
    stream << "[ ";
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            stream << (c ? "," : "") << double(m(r, c));
        if (r < 2)
            stream << std::endl;
    }
    return stream << " ]";
}

std::ostream& operator<<(std::ostream& stream, const GvMatrix44& m)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            stream << (c ? ", " : "") << double(m(r, c));
        stream << std::endl;
    }
    return stream;
}

const GvMatrix22 gvIdMat22 = GvMatrix22::identity();
const GvMatrix33 gvIdMat33 = GvMatrix33::identity();
const GvMatrix44 gvIdMat44 = GvMatrix44::identity();
