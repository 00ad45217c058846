// Emoji in the screens' texts. A display text names each emoji sequence by
// one private code point, U+F0000 + the sprite's index; the sprite is
// rendered once per font size and placed in the font atlas, whose 16-bit
// glyph for it is U+E000 + index. Texts reach ImGui in that glyph form, and
// text fields hold it too: typed, pasted and edited emoji become sprites at
// once. `emoji_restore` gives the plain text back before it is sent or
// stored. UI thread only.
#pragma once
#include <cstddef>
#include <string>

#include <imgui.h>

union SDL_Event;
struct LauncherTheme;

namespace launcher_ui {

// The display form of a UTF-8 text (at most cap - 1 bytes and a terminator;
// cap >= 1), creating sprites for sequences met the first time.
void emoji_display(const char* text, char* out, size_t cap);
// The plain text of a display or glyph-form text (at most 1,023 bytes).
void emoji_restore(const char* display, char out[1024]);
// Display form with each sprite as its ImGui glyph, for drawing and fields.
std::string emoji_glyph_form(const char* text);
// Text of a field (glyph form) with every emoji turned into its glyph and
// the cursor kept after what was typed; pass with
// ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways
// (the second tells `emoji_sdl_event` that an emoji field has the keyboard).
// Always 0.
int emoji_input_callback(ImGuiInputTextCallbackData* data);
// Draws a text through the glyph form, as data.
void emoji_text_unformatted(const char* text);
// The two-letter flag (or "[XY]" dimmed when it cannot be drawn) on the
// current line, staying on it with a gap of 6 pixels.
void np_draw_country_flag(const LauncherTheme* theme, const char* code);

// SDL text input, rewritten before ImGui sees it (its 16-bit characters
// would lose an emoji); other events are left alone.
void emoji_sdl_event(SDL_Event* event);
// Pasted text reaches fields in glyph form.
void emoji_install_clipboard(ImGuiIO& io);
// The toolkit's atlas rebuild renders sprites through the emoji engine.
void emoji_install_render_hooks();

// Tests: the sprite table and its lookup emptied.
void emoji_reset_sprites_for_tests();

}  // namespace launcher_ui
