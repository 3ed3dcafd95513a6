#pragma once

#include <imaging/zkBox.h>
#include <imaging/zkMatrix.h>
#include <imaging/zkVector.h>

#include <boost/container/small_vector.hpp>

#include <vector>

// The viewer's analytic 2-D shapes. World coordinates are the pixel coordinates of a single-channel
// coverage texture: pixel (i, j) is the unit square (i, j) .. (i + 1, j + 1), sampled at its centre. A
// shape is a fixed unit outline placed by scale, then rotation (radians), then translation. Coverage is
// 1 inside and falls linearly to 0 across an anti-aliasing band lying inside the outline, so a pixel
// whose centre is outside gets nothing. Points transform as row vectors (p' = p M, written M * p here).
namespace Zelkor::ShapeRender {

class Shape;

// A growable array keeping its first 24 elements in place, so rows with few spans never allocate.
template <class T> using Bunch = boost::container::small_vector<T, 24>;

// Columns x0 <= x < x1 of one pixel row and how to fill them.
struct Span {
    enum Kind : int { kClear = 0, kSolid = 1, kFunction = 2, kEmpty = 3 };
    int kind = kClear;
    int x0 = 0;
    int x1 = 0;
    // The shapes whose coverage decides the pixels of a function span, in evaluation order.
    Bunch<const Shape*> shapes;
};

// How the renderer folds a shape's coverage v into a pixel's running coverage acc.
enum Combine : int {
    kAnd = 0, kOr = 1, kXor = 2, kAndNot = 3, kNotAnd = 4, kNand = 5, kNor = 6, kXnor = 7,
    kNotOr = 8, kOrNot = 9, kAdd = 10, kSubtract = 11, kDifference = 12
};
float CombineCoverage(int op, float acc, float v);

class Shape {
public:
    Shape();
    virtual ~Shape() = default;

    // Rebuilds the transforms and the band from scale, rotation and translation; run it after changing
    // them and before asking for boxes, spans or coverage (and before softness).
    virtual void setXfm();
    // Coverage in [0, 1] at the world point p.
    virtual float mixValue(const GvVec2& p) const = 0;
    // World bounding box of the outline, into boundingBox.
    virtual void calculateBoundingBox() { calculateBoundingBox(-1.0f, 1.0f, -1.0f, 1.0f); }
    // World bounds of the local box x0 .. x1 by y0 .. y1, into boundingBox.
    void calculateBoundingBox(float x0, float x1, float y0, float y1);
    // Appends the spans of the pixel row whose centre line is the world line y.
    virtual void getSpans(float y, Bunch<Span>& out) const = 0;
    // Non-zero renders anti-aliased, zero hard-edged (solid spans only).
    virtual void filtered(int f) { filter = f; }
    // Widens the band by 10 % of s times the size per axis; neither side above 1.
    virtual void softness(float s);

    // The world row line y in local coordinates: origin (0, y) Q and direction (100, y) Q - origin.
    void getLineEquation(float y, GvVec2& origin, GvVec2& direction) const;
    // World transform W = xfm parentXfm and its inverse Q = parentInvXfm invXfm, as of the last setXfm.
    const GvMatrix33& worldXfm() const { return _world; }
    const GvMatrix33& worldInvXfm() const { return _worldInv; }

    GvMatrix33 xfm = GvMatrix33::identity();
    GvMatrix33 invXfm = GvMatrix33::identity();
    GvVec2 scale{1.0f, 1.0f};
    float rotation = 0.0f;
    GvVec2 translation{0.0f, 0.0f};
    // Anti-aliasing band in local units along the local x and y axes.
    GvVec2 band{1.414f, 1.414f};
    int filter = 0;
    GvMatrix33 parentXfm = GvMatrix33::identity();
    GvMatrix33 parentInvXfm = GvMatrix33::identity();
    GvBox2 boundingBox;
    int combine = kOr;

protected:
    // Appends the spans of a chord whose world x runs from u to r (either order), with the optional
    // inner chord c .. e that is fully covered.
    void appendChordSpans(float u, float r, bool hasInner, float c, float e, Bunch<Span>& out) const;
    // The world x of the local point origin + t direction.
    float worldX(const GvVec2& origin, const GvVec2& direction, float t) const;
    float innerX() const { return band.x < 1.0f ? 1.0f - band.x : 0.0f; }
    float innerY() const { return band.y < 1.0f ? 1.0f - band.y : 0.0f; }

private:
    GvMatrix33 _world = GvMatrix33::identity();
    GvMatrix33 _worldInv = GvMatrix33::identity();
};

// The disc of radius 1 about the origin.
class CircleShape : public Shape {
public:
    float mixValue(const GvVec2& p) const override;
    void getSpans(float y, Bunch<Span>& out) const override;
};

// The square from -1 to 1 on both axes (scale is the half width and height).
class RectangleShape : public Shape {
public:
    float mixValue(const GvVec2& p) const override;
    void getSpans(float y, Bunch<Span>& out) const override;
};

// The equilateral triangle of side 2 with its centroid at the origin: base on y = -0.57735026 from
// x = -1 to 1, apex at (0, 1.1546497).
class TriangleShape : public Shape {
public:
    static constexpr float kBaseY = 0.57735026f;
    static constexpr float kApexY = 1.1546497f;

    float mixValue(const GvVec2& p) const override;
    void calculateBoundingBox() override { Shape::calculateBoundingBox(-1.0f, 1.0f, -kBaseY, kApexY); }
    void getSpans(float y, Bunch<Span>& out) const override;

    // The parameter interval of origin + t direction inside the triangle whose base lies on
    // y = -0.57735026 sy from x = -sx to sx and whose sides leave the base corners along (+-0.5, 0.866).
    // Sets tIn = FLT_MAX and tOut = -FLT_MAX first; answers tOut > tIn.
    static bool intersectWithTriangle(float& tIn, float& tOut, const GvVec2& origin, const GvVec2& direction,
                                      float sx, float sy);
};

// A regular polygon of `count` sides inscribed in the unit circle, side 0 centred on the -y axis. Its edges
// are kept in world coordinates as a x + b y + c, the signed distance to the side (positive inside); its
// anti-aliasing band is a fixed 1.414 pixels inside every side.
class PolyShape : public Shape {
public:
    struct Edge {
        float a = 0.0f, b = 0.0f, c = 0.0f;
    };

    explicit PolyShape(int sides = 0) : count(sides) {}

    void setXfm() override;
    float mixValue(const GvVec2& p) const override;
    void getSpans(float y, Bunch<Span>& out) const override;

    int count;
    std::vector<Edge> edges;      // rebuilt by setXfm
    std::vector<GvVec2> vertices; // world position of each side's first end, rebuilt by setXfm
};

// The shapes made of other shapes. They never own their children: the caller keeps every shape alive
// while a composite uses it. setXfm places each child in the composite's frame; filtered and softness
// reach every child.

// A composite of one child, placed in its frame and filtered and softened with it.
class UnaryShape : public Shape {
public:
    explicit UnaryShape(Shape* c) : child(c) {}
    void setXfm() override;
    void filtered(int f) override;
    void softness(float s) override;

    Shape* child;
};

// Its child, unchanged.
class NullShape : public UnaryShape {
public:
    using UnaryShape::UnaryShape;
    float mixValue(const GvVec2& p) const override { return child->mixValue(p); }
    void calculateBoundingBox() override;
    void getSpans(float y, Bunch<Span>& out) const override { child->getSpans(y, out); }
};

// The complement of its child (1 - its coverage) up to column 10000; its box is the whole plane.
class NotShape : public UnaryShape {
public:
    static constexpr int kFarColumn = 10000;

    using UnaryShape::UnaryShape;
    float mixValue(const GvVec2& p) const override { return 1.0f - child->mixValue(p); }
    void calculateBoundingBox() override;
    void getSpans(float y, Bunch<Span>& out) const override;
};

// The intersection of two shapes (the product of their coverage).
class AndShape : public Shape {
public:
    AndShape(Shape* a, Shape* b) : first(a), second(b) {}
    void setXfm() override;
    float mixValue(const GvVec2& p) const override { return second->mixValue(p) * first->mixValue(p); }
    void calculateBoundingBox() override;
    void getSpans(float y, Bunch<Span>& out) const override;
    void filtered(int f) override;
    void softness(float s) override;

    Shape* first;
    Shape* second;
};

// The union of its children (coverage folded c + v - c v in order); empty covers nothing.
class OrShape : public Shape {
public:
    explicit OrShape(const std::vector<Shape*>& shapes) : children(shapes) {}
    void setXfm() override;
    float mixValue(const GvVec2& p) const override;
    void calculateBoundingBox() override;
    void getSpans(float y, Bunch<Span>& out) const override;
    void filtered(int f) override;
    void softness(float s) override;

    std::vector<Shape*> children;
};

// Merges spans that may overlap into an ordered partition of the columns from the first start to the last
// end: solid where any span is solid, else function where any is (with the shapes of the covering function
// spans, in order), else clear.
void OrSpans(const Bunch<Span>& in, Bunch<Span>& out);

} // namespace Zelkor::ShapeRender
