#pragma once

#include "draw/zkShape.h"

#include <imaging/zkImgProc.h>

#include <vector>

namespace Zelkor::ShapeRender {

// Renders shapes into a single-channel float texture as anti-aliased coverage in [0, 1], one pixel row
// at a time: the shapes that reach a row report solid, function and clear spans; solid columns get 1
// without evaluating anything, function columns fold the coverage of the shapes covering them with each
// shape's combine operator (clamped to [0, 1]), everything else gets 0. Every pixel of the window (the
// whole texture when none is set) is written. Thread t of n renders rows y0 + t, y0 + t + n, ...
//
// Use: append shapes (each already set up with setXfm) to `shapes`, process(texture). The renderer never
// owns or changes a shape; shapes entirely outside the window are dropped and the rest sorted by their
// lowest row in preSample.
class ShapeRenderer : public ZkImgProc1<ZkTexture<Zelkor::ZkPixF>> {
public:
    void preSample() override;
    void sample() override;

    std::vector<Shape*> shapes;
    // The union of the boxes of the kept shapes; hasBounds stays false while none is kept.
    bool hasBounds = false;
    GvBox2 bounds;

private:
    // Fills columns [from, to) of row y: 1 where a solid span covers, the folded coverage of the covering
    // function spans' shapes, else 0.
    void renderRow(int y, float* row, int x0, int x1, Bunch<Span>& spans) const;
};

} // namespace Zelkor::ShapeRender
