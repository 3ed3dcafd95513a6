#pragma once

#include "text/zkFont.h"

#include <imaging/zkImgProc.h>
#include <imaging/zkMatrix.h>

#include <memory>

// Draws a short text into an RGBA float texture. preSample lays the text out once, with the font, into a
// private RGBA image (white-on-opaque-black glyph cells), builds the matrix from output pixels to that
// image and narrows the window to the text; the threads then sample the image bilinearly at every pixel
// of that window and combine it with the output: on black (replace), negate (|o - s| where the sample
// is not black) or on input (s + o - 2 s o where not black).
//
// The text may carry colour codes "#ZC(x?" (six characters; "#ZC()" of five restores the default colour;
// x is R, G, B, C (magenta), Y, M (cyan), 2 or 4 (black), anything else white), tabs (five columns) and
// newlines. A line that does not fit is cut with three dots, or wrapped at word boundaries with `wrap`.
// Without `topDown`, pen y measures down from the top of the window: the first line's cells lie on rows
// H - penY - lineHeight .. H - penY - 1 at scale 1. The pen is advanced past the text, so a second run
// continues it. The text must stay valid for the run; the font is not owned.
class ZkTextRenderProc : public ZkImgProc1<ZkTexture<Zelkor::ZkPixRGBAF>> {
public:
    ZkTextRenderProc(const ZkFontI* font, const char* text);
    ~ZkTextRenderProc() override;

    void preSample() override;
    void sample() override;
    void postSample() override;

    // Writes one glyph cell into the text image with its bottom-left pixel at (x, y).
    void drawCharacter(int x, int y, const float colour[3], const ZkGlyphI& glyph);

    const char* text = nullptr;
    const ZkFontI* font = nullptr;
    float scale = 1.0f;
    float colour[3] = {1.0f, 1.0f, 1.0f};
    int onBlack = 1;
    int italic = 0;
    int wrap = 0;
    int topDown = 0;
    int negate = 0;
    int advance = 7;
    int lineHeight = 14;
    int penX = 0;
    int penY = 0;
    // Output pixel coordinates to text-image coordinates (row vectors: image = matrix * output).
    GvMatrix33 matrix = GvMatrix33::identity();

private:
    // Lays the text out into _image; answers the final pen x and the count of newlines drawn.
    void layout(int cols, int& finalX, int& newlines);

    std::unique_ptr<ZkTexture<Zelkor::ZkPixRGBAF>> _image;
    ZkIPWindowStack _windows{*this};
    bool _pushed = false;
};
