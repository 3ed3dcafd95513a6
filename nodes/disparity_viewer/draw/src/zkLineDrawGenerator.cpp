/*
 * Draws soft lines by walking one pixel at a time along the longer axis and adding a small dot at
 * each step. Single lines and the list drawn by preSample are both clipped to the window, then
 * passed to drawClippedLine, which places its dots through fillDot. All of them draw into the
 * texture set by bind or process, and without one fillDot does nothing.
 */
#include "draw/zkLineDrawGenerator.h"

#include "draw/zkMath.h"

#include <imaging/zkFunctors.h>

#include <cmath>

void LineDrawGenerator::fillDot(const GvVec2& p, float value, float wx0, float wx1, float wy0, float wy1)
{
    // The magnitude limit keeps the conversion of the floored position to int in range.
    if (!_target || !std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 1.0e9f || std::fabs(p.y) > 1.0e9f)
        return;
    const float fx0 = std::floor(p.x), fy0 = std::floor(p.y);
    const int ix = int(fx0), iy = int(fy0);
    const float fx = p.x - fx0, fy = p.y - fy0;
    // At x = 2.25 on a whole row, columns 2 and 3 weigh 0.75 and 0.25 and gain 0.87 and 0.5 after
    // the square root.
    const float h[2] = {(1.0f - fx) * wx0, fx * wx1};
    const float v[2] = {(1.0f - fy) * wy0, fy * wy1};
    ZkTexture<Zelkor::ZkPixF>& t = *_target;
    const int ox = t.xIndexer.origin, oy = t.yIndexer.origin;
    for (int j = 0; j < 2; ++j) {
        const int row = iy + j - oy;
        if (row < 0 || row >= t.height())
            continue;
        for (int i = 0; i < 2; ++i) {
            const int column = ix + i - ox;
            if (column < 0 || column >= t.width())
                continue;
            (*t.texel(column, row))[0] += value * intensity * std::sqrt(h[i] * v[j]);
        }
    }
}

void LineDrawGenerator::drawClippedLine(const GvLine2& line)
{
    const GvVec2 a = line.start, b = line.end;
    const float dx = b.x - a.x, dy = b.y - a.y;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    const bool xMajor = std::fabs(dx) > std::fabs(dy);
    const float major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    const int n = int(std::ceil(std::fabs(major)));
    const float majorStep = major >= 0.0f ? 1.0f : -1.0f;
    // A zero-length line has no regular dots, so the division is skipped and the end dot alone is
    // drawn.
    const float minorStep = n > 0 ? minor / float(n) : 0.0f;
    const GvVec2 step = xMajor ? GvVec2(majorStep, minorStep) : GvVec2(minorStep, majorStep);
    for (int i = 0; i < n; ++i) {
        const float value = fadeAlong ? std::exp(-0.5f * (3.0f * float(i) / float(n)) * (3.0f * float(i) / float(n))) : 1.0f;
        fillDot(a + step * float(i), value, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    // The end dot, weighted on the side facing back along the line by how far it lies beyond the last
    // regular dot.
    const float aMajor = xMajor ? a.x : a.y, bMajor = xMajor ? b.x : b.y;
    // From x = 0 to 2.5 the regular dots are at 0, 1 and 2, so u is 0.5 and the end dot's near
    // column gets half weight; a whole-number length gives 1.
    const float u = std::fabs(bMajor - (aMajor + float(n - 1) * majorStep));
    float w[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // wx0, wx1, wy0, wy1
    if (xMajor) {
        if (b.x > a.x)
            w[0] = u;
        else if (b.x < a.x)
            w[1] = u;
    } else {
        if (b.y > a.y)
            w[2] = u;
        else if (b.y < a.y)
            w[3] = u;
    }
    // The faded weight is the loop's formula at i = n, exp(-4.5).
    fillDot(b, fadeAlong ? 0.011108996f : 1.0f, w[0], w[1], w[2], w[3]);
}

bool LineDrawGenerator::clip(GvLine2& line) const
{
    int x0, y0, x1, y1;
    getWindow(x0, y0, x1, y1);
    float t0 = 0.0f, t1 = 1.0f;
    return Zelkor::Math::ClipLine(&t0, &t1, &line.start.x, &line.start.y, &line.end.x, &line.end.y, float(x0),
                                  float(y0), float(x1), float(y1)) != Zelkor::Math::kClipOutside;
}

void LineDrawGenerator::drawLine(const GvLine2& line)
{
    GvLine2 clipped = line;
    if (clip(clipped))
        drawClippedLine(clipped);
}

void LineDrawGenerator::process(ZkTexture<Zelkor::ZkPixF>* texture)
{
    // Set before the base class runs, because preSample draws into it.
    _target = texture;
    ZkImgProc1<ZkTexture<Zelkor::ZkPixF>>::process(texture);
}

void LineDrawGenerator::preSample()
{
    // Clearing has to precede the lines, as dots add to existing values.
    if (clearFirst) {
        Zelkor::PixelFunctor::Blank blank;
        Zelkor::Processor::Functor1<Zelkor::ZkPixF, Zelkor::PixelFunctor::Blank> clear(&blank);
        clear.interruptor = interruptor;
        clear.process(_target);
    }
    if (!lines)
        return;
    for (GvLine2& line : *lines)
        if (clip(line))
            drawClippedLine(line);
}
