#pragma once

namespace Qv::Image {

// Drawing helpers of the viewer, in OpenGL immediate mode, for the context current while a node draws.

// Draws text with the host's bitmap font (glyphs 5 x 7 pixels, 6 pixels apart, bottom-left at the
// raster position): at the current raster position, or at (x, y, z).
void gl_text(const char* text);
void gl_text(const char* text, float x, float y, float z = 0.0f);
// The width of a text in the font, in pixels.
int gl_textWidth(const char* text);

// A circle (or ellipse: its height is radius * aspect) about (x, y, z), outlined or filled. rotation
// turns it (degrees), which only matters for an ellipse.
void gl_circlef(float x, float y, float z, float radius, float rotation = 0.0f, bool filled = false,
                float aspect = 1.0f);

// Sets the current colour, opaque, from a viewer colour word 0xRRGGBB00 (ViewerContext::fg_color()); the
// low byte is not read, so the viewer's colours stay visible when blending is on.
void glColor(unsigned rgba);

} // namespace Qv::Image
