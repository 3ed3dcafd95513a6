#include "draw/zkShape.h"

#include "draw/zkMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace Zelkor::ShapeRender {

namespace {

constexpr float kBandPerPixel = 1.414f;

// Truncation toward zero of a world x, kept finite and inside int for any outline position.
int truncColumn(float x)
{
    if (!(x == x))
        return 0;
    return int(std::clamp(x, -1.0e9f, 1.0e9f));
}

void appendSpan(Bunch<Span>& out, int kind, int from, int to, const Shape* shape)
{
    Span span;
    span.x0 = std::max(0, std::min(from, to));
    span.x1 = std::max(from, to);
    span.kind = span.x0 == span.x1 ? Span::kEmpty : kind;
    span.shapes.push_back(shape);
    out.push_back(std::move(span));
}

// Clips the interval [tIn, tOut] of origin + t direction to |component| <= half; false when empty.
bool clipSlab(float origin, float direction, float half, float& tIn, float& tOut)
{
    if (direction == 0.0f)
        return std::fabs(origin) <= half;
    float a = (-half - origin) / direction, b = (half - origin) / direction;
    if (a > b)
        std::swap(a, b);
    tIn = std::max(tIn, a);
    tOut = std::min(tOut, b);
    return tOut >= tIn;
}

bool intersectWithSquare(float& t0, float& t1, const GvVec2& origin, const GvVec2& direction, float hx, float hy)
{
    t0 = -FLT_MAX;
    t1 = FLT_MAX;
    return clipSlab(origin.x, direction.x, hx, t0, t1) && clipSlab(origin.y, direction.y, hy, t0, t1);
}

// The chord of origin + t direction with the circle |q|^2 = radius2, as ordered parameters.
bool intersectWithCircle(float& t0, float& t1, const GvVec2& origin, const GvVec2& direction, float radius2)
{
    double r1 = 0.0, r2 = 0.0;
    const double a = double(direction.x) * direction.x + double(direction.y) * direction.y;
    const double b = 2.0 * (double(origin.x) * direction.x + double(origin.y) * direction.y);
    const double c = double(origin.x) * origin.x + double(origin.y) * origin.y - radius2;
    if (ZkQuadraticRoots(r1, r2, a, b, c) < 2)
        return false;
    t0 = float(std::min(r1, r2));
    t1 = float(std::max(r1, r2));
    return true;
}

} // namespace

float CombineCoverage(int op, float acc, float v)
{
    switch (op) {
    case kOr: return acc + v - acc * v;
    case kXor: return acc + v - 2.0f * acc * v;
    case kAndNot: return acc * (1.0f - v);
    case kNotAnd: return (1.0f - acc) * v;
    case kNand: return 1.0f - acc * v;
    case kNor: return 1.0f - (acc + v - acc * v);
    case kXnor: return 1.0f - (acc + v - 2.0f * acc * v);
    case kNotOr: return 1.0f - acc * (1.0f - v);
    case kOrNot: return 1.0f - (1.0f - acc) * v;
    case kAdd: return acc + v;
    case kSubtract: return acc - v;
    case kDifference: return std::fabs(acc - v);
    default: return acc * v; // kAnd, and every unknown operator
    }
}

Shape::Shape() { Shape::setXfm(); }

void Shape::setXfm()
{
    xfm = GvMatrix33::identity();
    xfm.Scale(scale.x, scale.y);
    xfm.Rotate(rotation);
    xfm.Translate(translation.x, translation.y);
    invXfm = xfm;
    invXfm.Invert();
    _world = xfm * parentXfm;
    _worldInv = parentInvXfm * invXfm;
    const GvMatrix33& q = _worldInv;
    band.y = kBandPerPixel * GvVec2(q(0, 1) + q(0, 2), q(1, 1) + q(1, 2)).Length();
    band.x = kBandPerPixel * GvVec2(q(0, 0) + q(0, 2), q(1, 0) + q(1, 2)).Length();
}

void Shape::calculateBoundingBox(float x0, float x1, float y0, float y1)
{
    const GvMatrix33 w = worldXfm();
    boundingBox = GvBox2{};
    for (const GvVec2& corner : {GvVec2(x0, y0), GvVec2(x1, y0), GvVec2(x0, y1), GvVec2(x1, y1)}) {
        const GvVec2 p = w * corner;
        boundingBox.xmin = std::min(boundingBox.xmin, p.x);
        boundingBox.xmax = std::max(boundingBox.xmax, p.x);
        boundingBox.ymin = std::min(boundingBox.ymin, p.y);
        boundingBox.ymax = std::max(boundingBox.ymax, p.y);
    }
}

void Shape::softness(float s)
{
    band.x = std::min(1.0f, band.x * (1.0f + 0.1f * s * scale.x));
    band.y = std::min(1.0f, band.y * (1.0f + 0.1f * s * scale.y));
}

void Shape::getLineEquation(float y, GvVec2& origin, GvVec2& direction) const
{
    const GvMatrix33 q = worldInvXfm();
    origin = q * GvVec2(0.0f, y);
    direction = q * GvVec2(100.0f, y) - origin;
}

float Shape::worldX(const GvVec2& origin, const GvVec2& direction, float t) const
{
    return (worldXfm() * (origin + direction * t)).x;
}

void Shape::appendChordSpans(float u, float r, bool hasInner, float c, float e, Bunch<Span>& out) const
{
    if (u > r)
        std::swap(u, r);
    if (!filter) {
        appendSpan(out, Span::kSolid, truncColumn(u), truncColumn(r + 1.0f), this);
        return;
    }
    if (c > e)
        std::swap(c, e);
    if (hasInner && r - u > 6.0f && u < c && r > e) {
        appendSpan(out, Span::kFunction, truncColumn(u), truncColumn(c + 1.0f), this);
        appendSpan(out, Span::kSolid, truncColumn(c + 1.0f), truncColumn(e), this);
        appendSpan(out, Span::kFunction, truncColumn(e), truncColumn(r + 1.0f), this);
        return;
    }
    appendSpan(out, Span::kFunction, truncColumn(u), truncColumn(r + 1.0f), this);
}

float CircleShape::mixValue(const GvVec2& p) const
{
    if (!filter)
        return 1.0f;
    const GvVec2 q = worldInvXfm() * p;
    const float r2 = q.x * q.x + q.y * q.y;
    if (r2 == 0.0f)
        return 1.0f;
    if (r2 >= 1.0f)
        return 0.0f;
    const float r = std::sqrt(r2);
    const float ex = band.x < 1.0f ? (innerX() * q.x / r) * (innerX() * q.x / r) : 0.0f;
    const float ey = band.y < 1.0f ? (innerY() * q.y / r) * (innerY() * q.y / r) : 0.0f;
    const float ri = std::sqrt(ex + ey);
    if (r < ri)
        return 1.0f;
    return 1.0f - (r - ri) / (1.0f - ri);
}

void CircleShape::getSpans(float y, Bunch<Span>& out) const
{
    GvVec2 origin, direction;
    getLineEquation(y, origin, direction);
    float t0 = 0.0f, t1 = 0.0f;
    if (!intersectWithCircle(t0, t1, origin, direction, 1.0f))
        return;
    const float ix = (1.0f - band.x) * 0.707f, iy = (1.0f - band.y) * 0.707f;
    const float inner2 = ix * ix + iy * iy;
    float i0 = 0.0f, i1 = 0.0f;
    const bool hasInner = ix > 0.0f && iy > 0.0f && inner2 != 0.0f &&
                          intersectWithCircle(i0, i1, origin, direction, inner2);
    appendChordSpans(worldX(origin, direction, t0), worldX(origin, direction, t1), hasInner,
                     hasInner ? worldX(origin, direction, i0) : 0.0f, hasInner ? worldX(origin, direction, i1) : 0.0f,
                     out);
}

float RectangleShape::mixValue(const GvVec2& p) const
{
    if (!filter)
        return 0.0f;
    const GvVec2 q = worldInvXfm() * p;
    const float ax = std::fabs(q.x), ay = std::fabs(q.y);
    if (ax > 1.0f || ay > 1.0f)
        return 0.0f;
    const float kx = innerX(), ky = innerY();
    const float mx = ax > kx ? 1.0f - (ax - kx) / (1.0f - kx) : 1.0f;
    return ay > ky ? mx * (1.0f - (ay - ky) / (1.0f - ky)) : mx;
}

void RectangleShape::getSpans(float y, Bunch<Span>& out) const
{
    GvVec2 origin, direction;
    getLineEquation(y, origin, direction);
    float t0 = 0.0f, t1 = 0.0f;
    if (!intersectWithSquare(t0, t1, origin, direction, 1.0f, 1.0f))
        return;
    float i0 = 0.0f, i1 = 0.0f;
    const bool hasInner = band.x < 1.0f && band.y < 1.0f &&
                          intersectWithSquare(i0, i1, origin, direction, 1.0f - band.x, 1.0f - band.y);
    appendChordSpans(worldX(origin, direction, t0), worldX(origin, direction, t1), hasInner,
                     hasInner ? worldX(origin, direction, i0) : 0.0f, hasInner ? worldX(origin, direction, i1) : 0.0f,
                     out);
}

bool TriangleShape::intersectWithTriangle(float& tIn, float& tOut, const GvVec2& origin, const GvVec2& direction,
                                          float sx, float sy)
{
    tIn = FLT_MAX;
    tOut = -FLT_MAX;
    const float baseY = -kBaseY * sy;
    // Each side as f0 + t fd >= 0 inside: the base, the right side, the left side.
    const float f0[3] = {origin.y - baseY, -0.866f * (origin.x - sx) - 0.5f * (origin.y - baseY),
                         0.866f * (origin.x + sx) - 0.5f * (origin.y - baseY)};
    const float fd[3] = {direction.y, -0.866f * direction.x - 0.5f * direction.y,
                         0.866f * direction.x - 0.5f * direction.y};
    float lo = -FLT_MAX, hi = FLT_MAX;
    for (int i = 0; i < 3; ++i) {
        if (fd[i] == 0.0f) {
            if (f0[i] < 0.0f)
                return false;
            continue;
        }
        const float t = -f0[i] / fd[i];
        if (fd[i] > 0.0f)
            lo = std::max(lo, t);
        else
            hi = std::min(hi, t);
    }
    if (lo == -FLT_MAX || hi == FLT_MAX)
        return false;
    tIn = lo;
    tOut = hi;
    return tOut > tIn;
}

float TriangleShape::mixValue(const GvVec2& p) const
{
    if (!filter)
        return 0.0f;
    const GvVec2 q = worldInvXfm() * p;
    if (q.y < -kBaseY)
        return 0.0f;
    const float kx = innerX(), ky = innerY();
    const float b = -kBaseY * ky;
    const float m = q.y < b ? 1.0f - (b - q.y) / (b + kBaseY) : 1.0f;
    // The inner triangle's half width at q.y; a triangle under about 1.4 pixels tall has none.
    const float hw = ky > 0.0f ? kx * (2.0f * 0.57732487f * ky - q.y) / (2.0f * 0.866f * ky) : 0.0f;
    const float left = -hw > q.x + 0.5f * band.x ? 0.0f : std::min(1.0f, (q.x + 0.5f * band.x + hw) / band.x);
    const float right = q.x - 0.5f * band.x > hw ? 0.0f : std::min(1.0f, (hw - (q.x - 0.5f * band.x)) / band.x);
    return m * left * right;
}

void TriangleShape::getSpans(float y, Bunch<Span>& out) const
{
    GvVec2 origin, direction;
    getLineEquation(y, origin, direction);
    direction.Normalise();
    float t0 = 0.0f, t1 = 0.0f;
    if (!intersectWithTriangle(t0, t1, origin, direction, 1.0f, 1.0f))
        return;
    float i0 = 0.0f, i1 = 0.0f;
    const bool hasInner = band.x < 0.5f && band.y < 0.5f &&
                          intersectWithTriangle(i0, i1, origin, direction, 1.0f - 2.0f * band.x, 1.0f - 2.0f * band.y);
    appendChordSpans(worldX(origin, direction, t0), worldX(origin, direction, t1), hasInner,
                     hasInner ? worldX(origin, direction, i0) : 0.0f, hasInner ? worldX(origin, direction, i1) : 0.0f,
                     out);
}

} // namespace Zelkor::ShapeRender
