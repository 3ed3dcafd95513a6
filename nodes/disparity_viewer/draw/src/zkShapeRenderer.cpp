/*
 * Paints a coverage image from a list of shapes, one row at a time. preSample has to run first: it
 * computes the boxes, drops shapes outside the window and sorts the rest by lowest row, an order
 * sample needs for its active list. For each row sample gathers the spans of the active shapes and
 * passes them to renderRow, which sweeps over the span ends and fills each stretch with 1, 0 or
 * sampled coverage.
 */
#include "draw/zkShapeRenderer.h"

#include <algorithm>
#include <cstdint>

namespace Zelkor::ShapeRender {

namespace {

// The pixel value of a folded coverage: 0 below 0 and for NaN, at most 1.
float clampCoverage(float acc) { return acc > 0.0f ? std::min(1.0f, acc) : 0.0f; }

int lowestRow(const Shape* s) { return int(std::clamp(s->boundingBox.ymin, -1.0e9f, 1.0e9f)); }

} // namespace

void ShapeRenderer::preSample()
{
    // x1 and y1 lie one past the window, so the last column and row are one less.
    const float wx0 = float(window.x0), wy0 = float(window.y0);
    const float wx1 = float(window.x1 - 1), wy1 = float(window.y1 - 1);
    std::vector<Shape*> kept;
    kept.reserve(shapes.size());
    for (Shape* shape : shapes) {
        shape->calculateBoundingBox();
        const GvBox2& box = shape->boundingBox;
        // Not the negation of "overlaps": a box with a NaN corner is dropped.
        const bool overlaps = box.ymax >= wy0 && wy1 >= box.ymin && wx1 >= box.xmin && box.xmax >= wx0;
        if (!overlaps)
            continue;
        // bounds restarts only while hasBounds is unset and otherwise keeps growing.
        if (!hasBounds)
            bounds = GvBox2{};
        bounds.xmin = std::min(bounds.xmin, box.xmin);
        bounds.xmax = std::max(bounds.xmax, box.xmax);
        bounds.ymin = std::min(bounds.ymin, box.ymin);
        bounds.ymax = std::max(bounds.ymax, box.ymax);
        hasBounds = true;
        kept.push_back(shape);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Shape* a, const Shape* b) { return lowestRow(a) < lowestRow(b); });
    shapes = std::move(kept);
}

void ShapeRenderer::sample()
{
    ZkTexture<Zelkor::ZkPixF>& out = *texture<0>();
    const int ox = out.xIndexer.origin, oy = out.yIndexer.origin;
    const int threads = std::max(1, getNProcs()), thread = getProcID();
    // Each thread walks its rows upwards, so shapes enter and leave its active list in order.
    std::size_t next = 0;
    std::vector<const Shape*> active;
    Bunch<Span> spans;
    // Threads take interleaved rows: of 4, thread 1 draws y0 + 1, y0 + 5 and so on.
    for (int y = window.y0 + thread; y < window.y1; y += threads) {
        if (isInterrupted())
            return;
        const float yc = float(double(y) + 0.5);
        spans.clear();
        if (hasBounds && double(yc) + 0.5 >= bounds.ymin && bounds.ymax >= double(yc) - 0.5) {
            std::erase_if(active, [yc](const Shape* s) { return s->boundingBox.ymax < yc - 0.5f; });
            for (; next < shapes.size() && shapes[next]->boundingBox.ymin <= yc + 0.5f; ++next)
                if (shapes[next]->boundingBox.ymax >= yc - 0.5f)
                    active.push_back(shapes[next]);
            for (const Shape* shape : active)
                shape->getSpans(yc, spans);
        }
        // Shifted back by the texture's origin so that renderRow can index it by window column.
        // Rows without shapes are passed on too, as they have to be set to 0.
        float* row = reinterpret_cast<float*>(out.texel(0, y - oy)) - ox;
        renderRow(y, row, window.x0, window.x1, spans);
    }
}

void ShapeRenderer::renderRow(int y, float* row, int x0, int x1, Bunch<Span>& spans) const
{
    // Sweep over the span ends: at each column the covering spans are those opened and not yet closed.
    struct Edge {
        int x;
        bool open;
        const Span* span;
    };
    Bunch<Edge> edges;
    // Empty spans must stay out: with both ends at one x the close would sort before the open, and
    // functions would be asked to erase a span it does not hold.
    for (const Span& span : spans)
        if ((span.kind == Span::kSolid || span.kind == Span::kFunction) && span.x1 > span.x0) {
            edges.push_back({span.x0, true, &span});
            edges.push_back({span.x1, false, &span});
        }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.x < b.x || (a.x == b.x && !a.open && b.open); });
    int solid = 0;
    Bunch<const Span*> functions;
    int cursor = x0;
    const float py = float(double(y) + 0.5);
    auto fill = [&](int to) {
        // Ends left of the window paint nothing but still update the open spans, so a span that
        // starts outside is already open at x0.
        to = std::min(to, x1);
        if (to <= cursor)
            return;
        if (solid > 0) {
            std::fill(row + cursor, row + to, 1.0f);
        } else if (functions.empty()) {
            std::fill(row + cursor, row + to, 0.0f);
        } else {
            for (int x = cursor; x < to; ++x) {
                const GvVec2 p(float(double(x) + 0.5), py);
                float acc = 0.0f;
                for (const Span* span : functions)
                    for (const Shape* shape : span->shapes)
                        acc = CombineCoverage(shape->combine, acc, shape->mixValue(p));
                row[x] = clampCoverage(acc);
            }
        }
        cursor = to;
    };
    for (const Edge& edge : edges) {
        fill(edge.x);
        if (edge.span->kind == Span::kSolid)
            solid += edge.open ? 1 : -1;
        else if (edge.open)
            functions.push_back(edge.span);
        else
            functions.erase(std::find(functions.begin(), functions.end(), edge.span));
    }
    // Paints the stretch right of the last end, or the whole row when there are no spans.
    fill(x1);
}

} // namespace Zelkor::ShapeRender
