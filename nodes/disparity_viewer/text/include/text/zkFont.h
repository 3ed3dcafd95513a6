#pragma once

#include <cstdint>

// A glyph: a cell of coverage bytes (0 empty .. 255 covered), row 0 at the bottom, column 0 at the left.
class ZkGlyphI {
public:
    virtual ~ZkGlyphI() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int xOrigin() const = 0;
    virtual int yOrigin() const = 0;
    // Coverage at column x, row y; 0 outside the cell or without a bitmap.
    virtual int value(int x, int y) const = 0;
    // The bitmap, width() bytes per row from the bottom row up; null when the glyph has none.
    virtual const std::uint8_t* data() const = 0;
};

// Hands out glyphs by character code.
class ZkFontI {
public:
    virtual ~ZkFontI() = default;
    // True and glyph set for a code the font has; false and glyph unchanged otherwise.
    virtual bool getGlyph(int code, const ZkGlyphI*& glyph) const = 0;
};

// A 7 x 14 glyph over constant bitmap data it does not own.
class ZkAsciiGlyph : public ZkGlyphI {
public:
    static constexpr int kWidth = 7;
    static constexpr int kHeight = 14;

    int width() const override { return kWidth; }
    int height() const override { return kHeight; }
    int xOrigin() const override { return 0; }
    int yOrigin() const override { return 0; }
    int value(int x, int y) const override
    {
        return bitmap && x >= 0 && x < kWidth && y >= 0 && y < kHeight ? bitmap[x + kWidth * y] : 0;
    }
    const std::uint8_t* data() const override { return bitmap; }

    const std::uint8_t* bitmap = nullptr;
};

// The built-in fixed-pitch font of the printable ASCII characters: baseline on row 4, capitals up to row
// 11, descenders down to row 2. Codes 32 to 127 are handed out; 127 has no bitmap. Immutable, so any
// thread may use it.
class ZkAsciiFont : public ZkFontI {
public:
    ZkAsciiFont();
    bool getGlyph(int code, const ZkGlyphI*& glyph) const override;

private:
    ZkAsciiGlyph _glyphs[128];
};

// The font the viewer draws its labels with.
extern const ZkAsciiFont gZK_DEFAULT_FONT;
