/*
 * Places outlines and their composites in the world, cuts an image row into spans and gives the
 * coverage at a point. setXfm runs from parent to child and has to come first, because it writes
 * the matrices and the softening band used later; softness then widens that band. Circle,
 * rectangle and triangle carry the row into local space, cut it with the outline and a smaller
 * inner one, and hand both chords to appendChordSpans, while the polygon works on world-space
 * sides. Composites rewrite their children's spans. Solid spans need no sampling; function spans
 * are settled pixel by pixel through mixValue.
 */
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

// Columns [from, to) in order, never left of column 0; empty when nothing is left.
void placeSpan(Span& span, int kind, int from, int to)
{
    // Either order of from and to is accepted, so 8 and 5 give [5, 8), while a run from -5 to -2
    // collapses to [0, 0) and is marked kEmpty.
    span.x0 = std::max(0, std::min(from, to));
    span.x1 = std::max(0, std::max(from, to));
    span.kind = span.x0 == span.x1 ? Span::kEmpty : kind;
}

void appendSpan(Bunch<Span>& out, int kind, int from, int to, const Shape* shape)
{
    Span span;
    placeSpan(span, kind, from, to);
    span.shapes.push_back(shape);
    out.push_back(std::move(span));
}

constexpr float kPolyBand = 1.414f;

// The x of the line a x + b y + c = level at y, kept within [lo, hi].
float lineX(const PolyShape::Edge& e, float y, float level, float lo, float hi)
{
    // e.a must not be 0. The clamp matters for nearly level sides, whose line leaves the side's
    // own x range within a fraction of a row.
    return std::clamp(-(e.b * y + e.c - level) / e.a, lo, hi);
}

// Places a child in its composite's frame and sets it up.
void placeChild(const Shape& parent, Shape& child)
{
    // The parent's world matrices are copied, so a parent that moves has to place its children
    // again.
    child.parentXfm = parent.worldXfm();
    child.parentInvXfm = parent.worldInvXfm();
    child.setXfm();
}

// Clips the interval [tIn, tOut] of origin + t direction to |component| <= half; false when empty.
bool clipSlab(float origin, float direction, float half, float& tIn, float& tOut)
{
    // A line parallel to the slab lies wholly in or out, so the interval stays as it is and no
    // division by zero happens.
    if (direction == 0.0f)
        return std::fabs(origin) <= half;
    float a = (-half - origin) / direction, b = (half - origin) / direction;
    // A negative direction meets the upper border first: origin 0.5, direction -2 and half 1 give
    // a = 0.75 and b = -0.25, which are swapped.
    if (a > b)
        std::swap(a, b);
    tIn = std::max(tIn, a);
    tOut = std::min(tOut, b);
    return tOut >= tIn;
}

bool intersectWithSquare(float& t0, float& t1, const GvVec2& origin, const GvVec2& direction, float hx, float hy)
{
    // Starts from the whole line, so the results may lie below 0 or above 1: t is a position on
    // the row and not limited to a segment.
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
    // Fewer than two roots means a miss, and so does a tangent row, since ZkQuadraticRoots reports
    // no root for a vanishing discriminant.
    if (ZkQuadraticRoots(r1, r2, a, b, c) < 2)
        return false;
    t0 = float(std::min(r1, r2));
    t1 = float(std::max(r1, r2));
    return true;
}

} // namespace

// Folds one more coverage v into acc with the smooth form of a boolean operator: kOr of 0.5 and
// 0.5 gives 0.75, kXor gives 0.5. kAdd and kSubtract can leave the range 0 to 1, so the renderer
// clamps the folded value at the end.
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

// A virtual call here would stop at this class anyway, so the sides of a polygon and the placing
// of children are not set up by this call.
Shape::Shape() { Shape::setXfm(); }

// Builds the local matrix from scale, rotation and translation and joins it to the parent's.
// parentXfm and parentInvXfm have to be up to date, and any earlier softness is lost because band
// is written afresh.
void Shape::setXfm()
{
    xfm = GvMatrix33::identity();
    xfm.Scale(scale.x, scale.y);
    xfm.Rotate(rotation);
    xfm.Translate(translation.x, translation.y);
    invXfm = xfm;
    invXfm.Invert();
    _world = xfm * parentXfm;
    // The factors change places because the inverse of a product is the product of the inverses in
    // reverse order.
    _worldInv = parentInvXfm * invXfm;
    const GvMatrix33& q = _worldInv;
    // The band is expressed in local units, so it shrinks as the shape grows: with scale 10 at the
    // origin and no parent transform, the inverse holds 0.1 and band becomes 0.1414.
    band.y = kBandPerPixel * GvVec2(q(0, 1) + q(0, 2), q(1, 1) + q(1, 2)).Length();
    band.x = kBandPerPixel * GvVec2(q(0, 0) + q(0, 2), q(1, 0) + q(1, 2)).Length();
}

// All four corners are needed, since a rotation can put any of them at an extreme of the world
// box.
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

// Scales the band by 1 plus a tenth of s times the scale, so s = 5 and scale 2 double it. Calls
// compound until the next setXfm, and at the cap of 1 a unit outline has no full interior left.
void Shape::softness(float s)
{
    band.x = std::min(1.0f, band.x * (1.0f + 0.1f * s * scale.x));
    band.y = std::min(1.0f, band.y * (1.0f + 0.1f * s * scale.y));
}

// The row is taken as the points (0, y) and (100, y) carried into local space, so t = 1 lies 100
// pixels along it. The mapping is affine, so a t found locally marks the same place in the world,
// and worldX turns it back into a column.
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

// u and r are the columns where the row enters and leaves the outline, c and e those of the inner
// outline; either pair may come reversed. With u = 10.3, c = 14.6, e = 30.2 and r = 35.8 the row
// becomes function [10, 15), solid [15, 30) and function [30, 36).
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
    // Chords of 6 pixels or less are sampled throughout, as is a row that misses the inner
    // outline.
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
    // As 0.707 squared is nearly 0.5, inner2 is about the mean of the two squared extents: bands
    // of 0.2 give an inner radius of about 0.8.
    const float ix = (1.0f - band.x) * 0.707f, iy = (1.0f - band.y) * 0.707f;
    const float inner2 = ix * ix + iy * iy;
    float i0 = 0.0f, i1 = 0.0f;
    // Squaring would hide a negative extent, so both signs are checked first.
    const bool hasInner = ix > 0.0f && iy > 0.0f && inner2 != 0.0f &&
                          intersectWithCircle(i0, i1, origin, direction, inner2);
    appendChordSpans(worldX(origin, direction, t0), worldX(origin, direction, t1), hasInner,
                     hasInner ? worldX(origin, direction, i0) : 0.0f, hasInner ? worldX(origin, direction, i1) : 0.0f,
                     out);
}

// The ramps in x and y multiply: with innerX and innerY at 0.8, (0.9, 0) gets 0.5 and (0.9, 0.9)
// gets 0.25. With the filter off getSpans gives a solid span, which the renderer fills without
// calling this.
float RectangleShape::mixValue(const GvVec2& p) const
{
    if (!filter)
        return 0.0f;
    const GvVec2 q = worldInvXfm() * p;
    const float ax = std::fabs(q.x), ay = std::fabs(q.y);
    if (ax > 1.0f || ay > 1.0f)
        return 0.0f;
    const float kx = innerX(), ky = innerY();
    // ax is at most 1 here, so ax > kx also means that 1 - kx is above zero.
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
    // At a band of 1 or more the inner rectangle has no size left, and the whole chord is sampled.
    const bool hasInner = band.x < 1.0f && band.y < 1.0f &&
                          intersectWithSquare(i0, i1, origin, direction, 1.0f - band.x, 1.0f - band.y);
    appendChordSpans(worldX(origin, direction, t0), worldX(origin, direction, t1), hasInner,
                     hasInner ? worldX(origin, direction, i0) : 0.0f, hasInner ? worldX(origin, direction, i1) : 0.0f,
                     out);
}

// Treats the triangle as three half-planes: a side whose value rises along t bounds the entry, one
// whose value falls bounds the exit. When it returns false, tIn is not below tOut, and a row that
// only touches a corner is a miss.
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
    // A bound still unset means that no entering or no leaving side was found, as with a direction
    // of zero.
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
    // Unit length makes t a local distance; worldX still agrees because it is given the same
    // direction.
    direction.Normalise();
    float t0 = 0.0f, t1 = 0.0f;
    if (!intersectWithTriangle(t0, t1, origin, direction, 1.0f, 1.0f))
        return;
    float i0 = 0.0f, i1 = 0.0f;
    // Twice the band is taken off the inner triangle, so a band of 0.1 scales it to 0.8 and one of
    // 0.5 would leave nothing.
    const bool hasInner = band.x < 0.5f && band.y < 0.5f &&
                          intersectWithTriangle(i0, i1, origin, direction, 1.0f - 2.0f * band.x, 1.0f - 2.0f * band.y);
    appendChordSpans(worldX(origin, direction, t0), worldX(origin, direction, t1), hasInner,
                     hasInner ? worldX(origin, direction, i0) : 0.0f, hasInner ? worldX(origin, direction, i1) : 0.0f,
                     out);
}

// ---- Regular polygon -------------------------------------------------------------------------------

void PolyShape::setXfm()
{
    // The base class has to write the world matrices before the corners go through them. A
    // negative count is treated as 0 and leaves no sides, so getSpans then yields nothing.
    Shape::setXfm();
    const int n = std::max(0, count);
    edges.assign(std::size_t(n), Edge{});
    vertices.assign(std::size_t(n), GvVec2());
    const GvMatrix33& w = worldXfm();
    const GvVec2 centre = w * GvVec2(0.0f, 0.0f);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
        // Side i is centred on the angle 2 pi i / n, so its second corner is the first of the next
        // side. That lets vertices keep p1 alone, and getSpans pairs vertex j with j + 1. For n =
        // 4, side 0 runs from (-0.707, -0.707) to (0.707, -0.707) before the transform.
        const double t1 = (2 * i - 1) * pi / n, t2 = (2 * i + 1) * pi / n;
        const GvVec2 p1 = w * GvVec2(float(std::sin(t1)), float(-std::cos(t1)));
        const GvVec2 p2 = w * GvVec2(float(std::sin(t2)), float(-std::cos(t2)));
        GvVec2 normal(p1.y - p2.y, p2.x - p1.x);
        normal.Normalise();
        const auto dot = [&normal](const GvVec2& p) { return normal.x * p.x + normal.y * p.y; };
        float offset = -(dot(p1) + dot(p2)) / 2.0f;
        // Turns the normal towards the centre, so that a x + b y + c is positive inside even when
        // a transform mirrors the polygon.
        if (dot(centre) + offset < 0.0f) {
            normal = normal * -1.0f;
            offset = -offset;
        }
        edges[std::size_t(i)] = Edge{normal.x, normal.y, offset};
        vertices[std::size_t(i)] = p1;
    }
}

// The sides are in world space, so d is a distance in pixels and the ramp has a fixed width that
// softness does not alter: 0.707 pixels inside gives 0.5. Being behind a single side is enough to
// be outside, because the polygon is convex.
float PolyShape::mixValue(const GvVec2& p) const
{
    if (!filter || count <= 0)
        return 1.0f;
    float nearest = FLT_MAX;
    for (const Edge& e : edges) {
        const float d = e.a * p.x + e.b * p.y + e.c;
        if (d < 0.0f)
            return 0.0f;
        nearest = std::min(nearest, d);
    }
    return nearest > kPolyBand ? 1.0f : nearest / kPolyBand;
}

// Finds the leftmost and rightmost sides near row y and works between them. For upright sides at x
// = 10 and 50, away from corners, the inner lines lie at 11.414 and 48.586, and the row becomes
// function [10, 12), solid [12, 48) and function [48, 51).
void PolyShape::getSpans(float y, Bunch<Span>& out) const
{
    const int n = int(edges.size());
    struct Side {
        int index = -1;
        float x = 0.0f, lo = 0.0f, hi = 0.0f; // x at y and the side's x range
    };
    Side left, right;
    int counted = 0;
    bool nearVertex = false, horizontal = false;
    for (int j = 0; j < n; ++j) {
        const GvVec2& p = vertices[std::size_t(j)];
        const GvVec2& q = vertices[std::size_t((j + 1) % n)];
        const float lo = std::min(p.y, q.y), hi = std::max(p.y, q.y);
        if (y < lo - kPolyBand || y > hi + kPolyBand)
            continue;
        // Near a corner a further side may be the closest one, so the row is sampled throughout.
        nearVertex = nearVertex || std::fabs(y - lo) < kPolyBand || std::fabs(y - hi) < kPolyBand;
        const Edge& e = edges[std::size_t(j)];
        // A level side has no single x at y, and lineX would divide by zero. It also bars the
        // solid middle, since it may be the side nearest to the row.
        if (e.a == 0.0f) {
            horizontal = true;
            continue;
        }
        const Side side{j, lineX(e, y, 0.0f, std::min(p.x, q.x), std::max(p.x, q.x)), std::min(p.x, q.x),
                        std::max(p.x, q.x)};
        if (counted == 0 || side.x < left.x)
            left = side;
        if (counted == 0 || side.x > right.x)
            right = side;
        ++counted;
    }
    if (counted < 2)
        return;
    const Edge& l = edges[std::size_t(left.index)];
    const Edge& r = edges[std::size_t(right.index)];
    // A slanted side moves in x within the row, so it is taken at both borders of the pixel row.
    const float below = y - 0.5f, above = y + 0.5f;
    const float outerLeft = std::min(lineX(l, below, 0.0f, left.lo, left.hi), lineX(l, above, 0.0f, left.lo, left.hi));
    const float outerRight =
        std::max(lineX(r, below, 0.0f, right.lo, right.hi), lineX(r, above, 0.0f, right.lo, right.hi));
    if (!filter) {
        appendSpan(out, Span::kSolid, truncColumn(outerLeft), truncColumn(outerRight + 1.0f), this);
        return;
    }
    // Unlike lineX this is not clamped: it gives the x at which the point is kPolyBand inside the
    // side.
    const auto inner = [](const Edge& e, float at) { return -(e.b * at + e.c - kPolyBand) / e.a; };
    const float innerLeft = std::max(inner(l, below), inner(l, above));
    const float innerRight = std::min(inner(r, below), inner(r, above));
    if (!nearVertex && !horizontal && innerRight > innerLeft && innerLeft <= outerRight && outerLeft <= innerRight) {
        appendSpan(out, Span::kFunction, truncColumn(outerLeft), truncColumn(innerLeft + 1.0f), this);
        appendSpan(out, Span::kSolid, truncColumn(innerLeft + 1.0f), truncColumn(innerRight), this);
        appendSpan(out, Span::kFunction, truncColumn(innerRight), truncColumn(outerRight + 1.0f), this);
        return;
    }
    appendSpan(out, Span::kFunction, truncColumn(outerLeft), truncColumn(outerRight + 1.0f), this);
}

// ---- Composites -------------------------------------------------------------------------------------

void UnaryShape::setXfm()
{
    // The shape's own matrices come first, since placeChild copies them into the child.
    Shape::setXfm();
    placeChild(*this, *child);
}

void UnaryShape::filtered(int f)
{
    Shape::filtered(f);
    child->filtered(f);
}

// Placing the tree resets the bands, so softness has to be applied after setXfm.
void UnaryShape::softness(float s)
{
    Shape::softness(s);
    child->softness(s);
}

void NullShape::calculateBoundingBox()
{
    child->calculateBoundingBox();
    boundingBox = child->boundingBox;
}

// The complement has no limits, so the box overlaps any window, and the child's box is not
// computed.
void NotShape::calculateBoundingBox() { boundingBox = GvBox2{-FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX}; }

// Inverts the child's row: solid and clear change places, functions stay but name this shape, and
// solid runs are added at both ends. Function [10, 15), solid [15, 30), function [30, 36) becomes
// solid [0, 10), function, clear [15, 30), function, and solid from 36 to kFarColumn. Gaps inside
// the child's row have to arrive as clear spans to be filled.
void NotShape::getSpans(float y, Bunch<Span>& out) const
{
    // out may already hold other shapes' spans, which must not be inverted.
    const std::size_t first = out.size();
    out.emplace_back();
    child->getSpans(y, out);
    // Taken only after the child has appended, because growth of out may move its elements.
    Span& lead = out[first];
    lead.shapes.assign(1, this);
    if (out.size() == first + 1) {
        placeSpan(lead, Span::kSolid, 0, kFarColumn);
        return;
    }
    placeSpan(lead, Span::kSolid, 0, std::max(out[first + 1].x0, -kFarColumn));
    for (std::size_t i = first + 1; i < out.size(); ++i) {
        Span& span = out[i];
        span.kind = span.kind == Span::kClear ? Span::kSolid : span.kind == Span::kSolid ? Span::kClear : span.kind;
        span.shapes.assign(1, this);
    }
    const int last = out.back().x1;
    appendSpan(out, Span::kSolid, last < 0 ? 0 : last, kFarColumn, this);
}

void AndShape::setXfm()
{
    Shape::setXfm();
    placeChild(*this, *first);
    placeChild(*this, *second);
}

// Disjoint children give an inverted box: x ranges 0 to 10 and 20 to 30 lead to xmin 20 and xmax
// 10.
void AndShape::calculateBoundingBox()
{
    first->calculateBoundingBox();
    second->calculateBoundingBox();
    const GvBox2 &a = first->boundingBox, &b = second->boundingBox;
    boundingBox = GvBox2{std::max(a.xmin, b.xmin), std::min(a.xmax, b.xmax), std::max(a.ymin, b.ymin),
                         std::min(a.ymax, b.ymax)};
}

// Walks both lists from one span end to the next. Solid [0, 20) and solid [10, 30) give clear [0,
// 10), solid [10, 20) and clear [20, 30); the clear parts are written out so that a NotShape above
// can turn them solid.
void AndShape::getSpans(float y, Bunch<Span>& out) const
{
    Bunch<Span> spans[2];
    first->getSpans(y, spans[0]);
    second->getSpans(y, spans[1]);
    if (spans[0].empty() || spans[1].empty())
        return;
    std::size_t at[2] = {0, 0};
    int cursor = std::min(spans[0].front().x0, spans[1].front().x0);
    // A side's coverage at the cursor: 0 outside its spans and in clear ones, 0.5 where it is a function.
    const auto value = [&](int side) {
        if (at[side] >= spans[side].size() || spans[side][at[side]].x0 > cursor)
            return 0.0f;
        const int kind = spans[side][at[side]].kind;
        return kind == Span::kClear ? 0.0f : kind == Span::kFunction ? 0.5f : 1.0f;
    };
    while ((at[0] < spans[0].size() || at[1] < spans[1].size()) && cursor < NotShape::kFarColumn) {
        int end = NotShape::kFarColumn;
        for (int side = 0; side < 2; ++side)
            if (at[side] < spans[side].size()) {
                const Span& span = spans[side][at[side]];
                end = std::min(end, span.x0 > cursor ? span.x0 : span.x1);
            }
        // An empty span can end at or before the cursor; nothing is written then, and the loop
        // below steps past it.
        if (end > cursor) {
            // Solid with solid gives 1 and a clear side gives 0; what remains, 0.5 or 0.25, has to
            // be sampled.
            const float product = value(0) * value(1);
            appendSpan(out, product == 1.0f ? Span::kSolid : product == 0.0f ? Span::kClear : Span::kFunction, cursor,
                       end, this);
        }
        for (int side = 0; side < 2; ++side)
            while (at[side] < spans[side].size() && spans[side][at[side]].x1 <= std::max(end, cursor))
                ++at[side];
        cursor = std::max(end, cursor);
    }
}

void AndShape::filtered(int f)
{
    Shape::filtered(f);
    first->filtered(f);
    second->filtered(f);
}

void AndShape::softness(float s)
{
    Shape::softness(s);
    first->softness(s);
    second->softness(s);
}

void OrShape::setXfm()
{
    Shape::setXfm();
    for (Shape* c : children)
        placeChild(*this, *c);
}

// The order of the children does not change the result, and their own combine operators are not
// used here.
float OrShape::mixValue(const GvVec2& p) const
{
    float coverage = 0.0f;
    for (const Shape* c : children) {
        const float v = c->mixValue(p);
        coverage = coverage + v - coverage * v;
    }
    return coverage;
}

void OrShape::calculateBoundingBox()
{
    boundingBox = GvBox2{};
    for (Shape* c : children) {
        c->calculateBoundingBox();
        boundingBox.xmin = std::min(boundingBox.xmin, c->boundingBox.xmin);
        boundingBox.xmax = std::max(boundingBox.xmax, c->boundingBox.xmax);
        boundingBox.ymin = std::min(boundingBox.ymin, c->boundingBox.ymin);
        boundingBox.ymax = std::max(boundingBox.ymax, c->boundingBox.ymax);
    }
}

void OrShape::getSpans(float y, Bunch<Span>& out) const
{
    // A separate list is needed, since OrSpans merges whatever it is given and out may hold spans
    // of other shapes.
    Bunch<Span> spans;
    for (const Shape* c : children)
        c->getSpans(y, spans);
    // Not cut to the union's box: under a NotShape the box is never computed.
    OrSpans(spans, out);
}

void OrShape::filtered(int f)
{
    Shape::filtered(f);
    for (Shape* c : children)
        c->filtered(f);
}

void OrShape::softness(float s)
{
    Shape::softness(s);
    for (Shape* c : children)
        c->softness(s);
}

// Cuts the row at the span ends and decides each piece from the spans over it: solid wins and
// drops the shapes, otherwise functions are gathered, and a gap stays clear so that a NotShape can
// fill it. Solid [0, 10) with function [5, 20) gives solid [0, 5), solid [5, 10) and function [10,
// 20).
void OrSpans(const Bunch<Span>& in, Bunch<Span>& out)
{
    std::vector<int> cuts;
    for (const Span& span : in) {
        cuts.push_back(span.x0);
        cuts.push_back(span.x1);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int a = cuts[i], b = cuts[i + 1];
        Span piece;
        piece.kind = Span::kClear;
        for (const Span& span : in) {
            // Testing a alone is enough: the span's end is itself a cut, so a span that covers a
            // reaches at least to b.
            if (span.x0 > a || span.x1 <= a || span.kind == Span::kClear || span.kind == Span::kEmpty)
                continue;
            if (span.kind == Span::kSolid) {
                piece.kind = Span::kSolid;
                piece.shapes.clear();
                break;
            }
            piece.kind = Span::kFunction;
            piece.shapes.insert(piece.shapes.end(), span.shapes.begin(), span.shapes.end());
        }
        placeSpan(piece, piece.kind, a, b);
        out.push_back(std::move(piece));
    }
}

} // namespace Zelkor::ShapeRender
