// Colour emoji glyphs from the system's colour emoji font: fontconfig finds
// the font (never shipped with the program), HarfBuzz shapes the sequence
// (so a joined family or a flag is one glyph) and FreeType draws the colour
// bitmaps. Without such a font the back end is "none" and renders nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// One sequence scaled to `px` pixels high, as straight RGBA rows top to
// bottom; false when there is no colour font, nothing was drawn, or a side
// falls outside 1..1024.
bool emoji_raster_render(const char* utf8, size_t length, int px, int* width, int* height,
                         std::vector<uint8_t>* rgba);
// "freetype" when a colour emoji font was found, else "none".
const char* emoji_raster_backend();
// Tests: look the font up again on the next call (after changing
// FONTCONFIG_FILE, for instance).
void emoji_raster_reset_for_tests();

}  // namespace platform
