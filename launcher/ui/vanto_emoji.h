// Emoji in the launcher's texts: finding sequences in UTF-8 (joined
// families, keycaps, flags, tag runs, skin tones), rendering one sequence to
// a colour RGBA image, and the country-flag sprite sheet. The screens turn
// each sequence into a private glyph of the font atlas. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// Straight (not premultiplied) RGBA, rows packed top to bottom.
struct VantoEmojiImage {
    int32_t width;
    int32_t height;
    uint8_t* pixels;
};

// 1 and the byte offset and length of the first sequence at or after
// `start`; 0 when there is none or a pointer is null.
int32_t vanto_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length);
// 1 with a new image of one sequence (cleared first; 0 on failure). One
// regional-indicator pair present in the flag sheet comes from the sheet,
// anything else from the colour font when the back end works.
int32_t vanto_emoji_render(const char* sequence, size_t length, int32_t pixel_size, VantoEmojiImage* out);
void vanto_emoji_free(VantoEmojiImage* image);
// "freetype" when the colour emoji font renders, else "none"; probed once.
const char* vanto_emoji_backend_name(void);
int32_t vanto_emoji_backend_available(void);
// The colour-font back end itself (FreeType and HarfBuzz over the system's
// colour emoji font, found through fontconfig).
int32_t vanto_emoji_render_freetype(const char* sequence, size_t length, int32_t pixel_size, VantoEmojiImage* out);
const char* vanto_emoji_freetype_name(void);

// Flag sheet: 26 x 26 cells, row = first letter, column = second.
int32_t vanto_emoji_flags_load(const char* png_path);
int32_t vanto_emoji_flags_available(void);
int32_t vanto_emoji_flags_has(char first, char second);
// 1 when the sequence is exactly two regional indicators (8 bytes); the
// letters in upper case (each pointer optional).
int32_t vanto_emoji_flags_code(const char* sequence, size_t length, char* first, char* second);
int32_t vanto_emoji_flags_render(char first, char second, int32_t pixel_size, VantoEmojiImage* out);
}

// Tests: forget the probe and the sheet so the next call starts afresh.
void vanto_emoji_reset_for_tests();
