/*
 * Renders text in two stages: glyph cells are painted upright and unscaled into a private image,
 * then output pixels are mapped back into it by a matrix holding scale, slant and pen position.
 * preSample must run before sample, which reads the image, matrix and window it left; postSample
 * releases the image and restores the window. When preSample gives up early the image stays null
 * and sample draws nothing. The measuring loop in preSample and layout walk the same string
 * separately, so a change to how one counts codes or tabs belongs in the other too.
 */
#include "text/zkTextRenderProc.h"

#include <base/zkException.h>
#include <base/zkMultiThreader.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kItalicShear = 0.3057307f; // tan 17 degrees

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The test stops at the first mismatch, so a text ending in "#Z" is not read past its terminator.
bool startsColourCode(const char* p) { return p[0] == '#' && p[1] == 'Z' && p[2] == 'C' && p[3] == '('; }

// Length of the colour code at p, or 0 when the text ends inside it.
int colourCodeLength(const char* p)
{
    if (p[4] == '\0')
        return 0;
    if (p[4] == ')')
        return 5;
    return p[5] == '\0' ? 0 : 6;
}

void selectColour(char selector, const float fallback[3], float colour[3])
{
    static constexpr float kTable[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 0}, {0, 1, 1}, {0, 0, 0}, {1, 1, 1}};
    const float* c = kTable[7];
    switch (selector) {
    case 'R': c = kTable[0]; break;
    case 'G': c = kTable[1]; break;
    case 'B': c = kTable[2]; break;
    case 'C': c = kTable[3]; break;
    case 'Y': c = kTable[4]; break;
    case 'M': c = kTable[5]; break;
    case '2':
    case '4': c = kTable[6]; break;
    case ')': c = fallback; break;
    default: break;
    }
    std::copy(c, c + 3, colour);
}

} // namespace

ZkTextRenderProc::ZkTextRenderProc(const ZkFontI* font_, const char* text_) : text(text_), font(font_)
{
    // The cell of 'a' sets the pitch for the whole text, which suits fixed-pitch fonts; a font
    // without it keeps 7 x 14.
    const ZkGlyphI* a = nullptr;
    if (font && font->getGlyph('a', a)) {
        advance = a->width();
        lineHeight = a->height();
    }
}

ZkTextRenderProc::~ZkTextRenderProc() = default;

void ZkTextRenderProc::drawCharacter(int x, int y, const float c[3], const ZkGlyphI& glyph)
{
    const std::uint8_t* bits = glyph.data();
    if (!bits || !_image)
        return;
    const int w = glyph.width(), h = glyph.height();
    for (int r = 0; r < h; ++r) {
        const int row = y + r;
        // Clipping is per pixel because callers may start outside the image: with two columns of
        // 7, the first cut-off dot lands at x = 14 - 21 = -7.
        if (row < 0 || row >= _image->height())
            continue;
        for (int k = 0; k < w; ++k) {
            const int column = x + k;
            if (column < 0 || column >= _image->width())
                continue;
            // Coverage scales the ink but not alpha, and empty pixels are written as black, so a
            // dot drawn over a glyph erases it.
            const float v = float(bits[k + w * r]) / 255.0f;
            *_image->texel(column, row) = Zelkor::ZkPixRGBAF{{c[0] * v, c[1] * v, c[2] * v, 1.0f}};
        }
    }
}

void ZkTextRenderProc::layout(int cols, int& finalX, int& newlines)
{
    const ZkGlyphI* dot = nullptr;
    const bool haveDot = font->getGlyph('.', dot);
    float ink[3];
    std::copy(colour, colour + 3, ink);
    // Row 0 is the bottom, so the first line starts one line height below the image's top edge and
    // later lines move down.
    int x = 0, y = _image->height() - lineHeight;
    newlines = 0;
    const int limit = cols * advance;
    const char* c = text;
    while (true) {
        int wordLen = 0;
        if (*c)
            for (const char* p = c + 1; *p && !isBlank(*p); ++p)
                ++wordLen;
        while (*c == '\t') {
            x += 5 * advance;
            ++c;
        }
        if (*c == '\n') {
            y -= lineHeight;
            x = 0;
            ++newlines;
            ++c;
            continue;
        }
        const bool trailing = *c == ' ' || *c == '\t' || *c == '\0';
        // At a space the whole following word must fit as well. With 8 columns of 7 (limit 56),
        // "hello world" reaches the space at x = 35, and 35 + 7 + 35 = 77 exceeds 56, so the line
        // ends there.
        const bool room = !(x + advance > limit) && !(x + advance + wordLen * advance > limit && trailing);
        if (room) {
            if (*c == '\0')
                break;
            if (startsColourCode(c)) {
                const int length = colourCodeLength(c);
                if (length == 0)
                    break;
                selectColour(c[4], colour, ink);
                c += length;
                // Tabs and newlines are handled at the top of the loop, so they go back there
                // instead of being looked up as glyphs.
                if (*c == '\t' || *c == '\n')
                    continue;
                if (*c == '\0')
                    break;
            }
            const ZkGlyphI* glyph = nullptr;
            // Bytes from 128 up become negative here on every platform; ZkAsciiFont refuses those,
            // and a refused character takes no space.
            if (font->getGlyph(int(static_cast<signed char>(*c)), glyph)) {
                drawCharacter(x, y, ink, *glyph);
                x += advance;
            }
            ++c;
            continue;
        }
        if (!wrap) {
            // The dots replace the last three cells, so "hello" cut at x = 35 becomes "he..." and
            // the pen ends at 35 again.
            x -= 3 * advance;
            for (int i = 0; i < 3; ++i) {
                if (haveDot)
                    drawCharacter(x, y, ink, *dot);
                x += advance;
            }
            while (*c && *c != '\n')
                ++c;
            if (*c == '\0')
                break;
            continue;
        }
        y -= lineHeight;
        // Blanks at the break are swallowed so that the next line starts with a word. A word
        // longer than a line is split at the current character instead.
        if (trailing) {
            while (isBlank(*c))
                ++c;
            if (*c == '\0')
                break;
        }
        x = 0;
    }
    finalX = x;
}

void ZkTextRenderProc::preSample()
{
    _image.reset();
    _pushed = false;
    ZkTexture<Zelkor::ZkPixRGBAF>* target = texture<0>();
    if (!text || !font || !target || advance < 1 || lineHeight < 1 || !(scale > 0.0f))
        return;
    if (std::strlen(text) < 1)
        return;
    // Whole columns right of the pen: width 100, penX 10 and advance 7 give floor(90 / 7) = 12.
    const double fit = std::floor(double(target->width() - penX) / double(advance));
    if (fit < 1.0)
        return;
    const int cols = int(std::min(fit, 1.0e6));

    // Measure: columns of the widest line and the number of lines.
    int col = 0, widest = 1, lines = 1;
    bool afterCode = false;
    for (const char* c = text;; ++c) {
        if (!afterCode && startsColourCode(c)) {
            const int length = colourCodeLength(c);
            if (length == 0)
                break;
            // One less than the code's length, since the loop's own increment adds the last step.
            c += length - 1;
            afterCode = true;
            continue;
        }
        // layout draws the character after a code without testing it for another code, so
        // measuring skips that test too.
        afterCode = false;
        if (*c == '\t')
            col += 4;
        if (*c == '\n') {
            ++lines;
            col = 0;
        } else if (col > cols && wrap) {
            ++lines;
            col = 0;
        } else {
            ++col;
        }
        if (*c == '\0')
            break;
        widest = std::max(widest, col);
    }
    const long long measuredH = (long long)(lines + 1) * lineHeight;
    const long long measuredW = (long long)widest * advance;
    if (measuredH < 1 || measuredW < 1 || measuredH > (1 << 20) || measuredW > (1 << 20))
        return;

    // Replacing on black needs the full target width to be painted; the blending modes leave black
    // alone, so the text's own width is enough.
    const int imageW = onBlack || target->width() < measuredW ? target->width() : int(measuredW);
    try {
        _image = std::make_unique<ZkTexture<Zelkor::ZkPixRGBAF>>(imageW, int(measuredH));
    } catch (const Zelkor::Exceptions::OutOfMemory&) {
        _image.reset();
        if (interruptor) {
            // The reason is stored before the stop flag is raised, so it is in place when the stop
            // is noticed.
            interruptor->value = Zelkor::Thread::MultiThreader::kOutOfMemory;
            interruptor->stopped.store(1);
        }
        return;
    }
    _image->SetEdgeMethod(kZkEdgeNone, kZkEdgeNone);
    _image->SetDefaultPixel(Zelkor::ZkPixRGBAF{});
    const Zelkor::ZkPixRGBAF black{{0.0f, 0.0f, 0.0f, 1.0f}};
    for (int j = 0; j < _image->height(); ++j)
        std::fill(_image->row(j), _image->row(j) + _image->width(), black);

    int finalX = 0, newlines = 0;
    layout(cols, finalX, newlines);

    // Place the image: output (u, v) -> ((u - penX - shear (v - ty)) / scale, (v - ty) / scale).
    const int h = window.y1 - window.y0;
    // For height 100, penY 10 and one line of 14, the image is 28 high and ty = 62; the first
    // line, on image rows 14 to 27, lands on rows 76 to 89.
    const float ty = topDown ? float(penY) : float(h - _image->height() - penY);
    const float shear = italic ? kItalicShear : 0.0f;
    const float s = 1.0f / scale;
    matrix = GvMatrix33::identity();
    matrix(0, 0) = s;
    matrix(1, 0) = -shear * s;
    matrix(1, 1) = s;
    matrix(2, 0) = (-float(penX) + shear * ty) * s;
    matrix(2, 1) = -ty * s;

    GvMatrix33 inverse = matrix;
    inverse.Invert();
    // Shear is never negative, so the bottom-left corner is the leftmost point and the top-right
    // the rightmost; these two bound slanted text as well.
    const GvVec2 c0 = inverse * GvVec2(0.0f, 0.0f);
    const GvVec2 c1 = inverse * GvVec2(float(_image->width()), float(_image->height()));
    const auto clampX = [this](float v) { return std::clamp(v, float(window.x0), float(window.x1)); };
    const auto clampY = [this](float v) { return std::clamp(v, float(window.y0), float(window.y1)); };
    ZkImgProc::Window text = window;
    // Clamping comes before the conversion to int, which keeps far-off corners within int range
    // and the result inside the old window.
    text.x0 = int(std::floor(clampX(c0.x)));
    text.x1 = int(std::ceil(clampX(c1.x + 1.0f)));
    if (!topDown) {
        text.y0 = int(std::floor(clampY(c0.y)));
        text.y1 = int(std::ceil(clampY(c1.y + 1.0f)));
    } else {
        const GvVec2 top = matrix * GvVec2(float(_image->width()), float(_image->height()));
        text.y1 = int(std::ceil(clampY(top.y + 1.0f)));
    }

    // The pen moves only now because the matrix above needs its starting position; slanted text
    // gets one extra column for its overhang.
    if (italic)
        penX += advance;
    penY += newlines * lineHeight;
    penX += finalX;

    // The full window is saved before it is narrowed, and _pushed records that postSample has one
    // to restore.
    _pushed = _windows.pushWindow();
    window = text;
}

void ZkTextRenderProc::sample()
{
    if (!_image)
        return;
    ZkTexture<Zelkor::ZkPixRGBAF>& out = *texture<0>();
    const int ox = out.xIndexer.origin, oy = out.yIndexer.origin;
    int y0, y1, x0, x1;
    getYRange(y0, y1);
    getXRange(x0, x1);
    // Subtracting the mapped origin cancels the translation, leaving the image distance per output
    // pixel: (0.5, 0) at scale 2.
    const GvVec2 step = matrix * GvVec2(1.0f, 0.0f) - matrix * GvVec2(0.0f, 0.0f);
    for (int i = y0; i < y1; ++i) {
        const int target = topDown ? window.y1 - 1 - i : i;
        if (target - oy < 0 || target - oy >= out.height())
            continue;
        Zelkor::ZkPixRGBAF* o = out.texel(x0 - ox, target - oy);
        GvVec2 p = matrix * GvVec2(float(x0) + 0.5f, float(i) + 0.5f);
        for (int j = x0; j < x1; ++j, ++o, p += step) {
            const Zelkor::ZkPixRGBAF s = _image->BiLerpPixel(p.x, p.y);
            if (onBlack) {
                *o = s;
                continue;
            }
            const float mean = (s[0] + s[1] + s[2]) / 3.0f;
            // Black ink is skipped along with the background, so it leaves no mark unless onBlack
            // is set.
            if (mean == 0.0f)
                continue;
            // Full white ink inverts a colour in both forms: 0.25 becomes 0.75. At s = 0.5 they
            // differ: negate gives 0.25, the other 0.5.
            for (int k = 0; k < 4; ++k)
                (*o)[k] = negate ? std::fabs((*o)[k] - s[k]) : s[k] + (*o)[k] - 2.0f * s[k] * (*o)[k];
        }
    }
}

void ZkTextRenderProc::postSample()
{
    if (_pushed)
        _windows.popWindow();
    _pushed = false;
    _image.reset();
}
