#pragma once

#include <imaging/zkImgProc.h>
#include <imaging/zkVector.h>

#include <vector>

// Draws anti-aliased straight lines into a single-channel float texture by splatting one soft dot per
// pixel step along the line's longer axis; each dot adds to the four pixels around it (coverage
// accumulates and may exceed 1; nothing here clamps).
//
// Two uses: bind a texture, set the window (inclusive) and call drawLine per line on the calling thread;
// or set `lines` and process(texture), which optionally clears the texture first and then draws them all
// (clipping them in place) before the sampling passes, which do nothing.
class LineDrawGenerator : public ZkImgProc1<ZkTexture<Zelkor::ZkPixF>> {
public:
    void bind(ZkTexture<Zelkor::ZkPixF>* texture) { _target = texture; }

    // One splat at p: each of the four pixels around p inside the texture gains
    // value * intensity * sqrt(h v), h and v its bilinear column and row weights times wx0 / wx1 (columns
    // floor(p.x) and floor(p.x) + 1) and wy0 / wy1 (rows). A non-finite p draws nothing.
    void fillDot(const GvVec2& p, float value, float wx0, float wx1, float wy0, float wy1);
    // Draws the segment without clipping: ceil(length along the major axis) regular dots and an end dot.
    void drawClippedLine(const GvLine2& line);
    // Clips a copy of the line to the window and draws it.
    void drawLine(const GvLine2& line);

    void process(ZkTexture<Zelkor::ZkPixF>* texture) override;
    void preSample() override;

    // Non-zero fades each line along its length (exp(-0.5 (3 i / n)^2) for dot i of n).
    int fadeAlong = 0;
    bool clearFirst = false;
    // Drawn (and clipped in place) by process; not owned, may be null.
    std::vector<GvLine2>* lines = nullptr;
    float intensity = 1.0f;

private:
    // False when the segment lies outside the window.
    bool clip(GvLine2& line) const;

    ZkTexture<Zelkor::ZkPixF>* _target = nullptr;
};
