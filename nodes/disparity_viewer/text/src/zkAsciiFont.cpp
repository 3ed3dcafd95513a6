/*
 * Finds glyphs by subtracting 32 from the character code: 65 gives entry 33, and 127 entry 95,
 * which has no bitmap.
 */
#include "text/zkFont.h"

namespace {
#include "zkAsciiFontData.inc"
} // namespace

const ZkAsciiFont gZK_DEFAULT_FONT;

ZkAsciiFont::ZkAsciiFont()
{
    for (int i = 0; i < 95; ++i)
        _glyphs[i].bitmap = kAsciiGlyphData[i];
}

bool ZkAsciiFont::getGlyph(int code, const ZkGlyphI*& glyph) const
{
    if (code < 32 || code > 127)
        return false;
    glyph = &_glyphs[code - 32];
    return true;
}
