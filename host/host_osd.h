// On-screen display: the timed notice, the status line, two diagnostics
// lines and the volume bar, rendered with the built-in 8x8 font into
// 0xAARRGGBB images the presenters composite; also the host output volume.
// Called by the host frame, menus and notifications (main thread only).
#pragma once
#include <cstdint>

#include <SDL2/SDL.h>

extern "C" {

void host_osd_push(const char* text, int duration_ms);
// The built-in 8x8 glyph of a character (8 rows from the top, bit 0
// leftmost): 32..126 and the punctuation the notices use (dashes, quotes,
// ellipsis, arrows ...); null for any other. The save-state and rewind
// images share it.
const uint8_t* host_osd_font8x8_glyph(unsigned ch);
// 1 when every character of the UTF-8 text has a glyph (line breaks aside),
// so the display draws no "?" in its place.
int host_osd_text_drawable(const char* text);
// The timed notice on screen now ("" when none or expired).
const char* host_osd_notice(void);
void host_osd_set_status(const char* text);
void host_osd_set_diagnostics(const char* line1, const char* line2);
void host_osd_show_volume(int percent, int duration_ms);
int host_volume_get(void);
void host_volume_set(int volume);
int host_volume_adjust(int delta);
int host_osd_needs_present(void);
int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
int host_osd_present_done(void);
void host_osd_draw_sdl(SDL_Renderer* renderer);

// Millisecond tick source (SDL ticks by default); tests install their own.
void host_osd_set_tick_source_for_tests(uint32_t (*ticks)(void));
// Back to the start state (volume 100, nothing shown, no cached textures). Tests only.
void host_osd_reset_for_tests(void);

}  // extern "C"
