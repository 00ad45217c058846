// The screen toolkit every launcher screen shares: the font atlas and style
// from a theme and a display scale, asset paths beside the program, and the
// hand-drawn widgets (call-to-action button, eyebrow, state mark, backdrop,
// left-eliding text, aspect-keeping image, setting row). Dear ImGui 1.86
// shims live here too: density through a global font scale, auto-sized
// child windows, delayed tooltips. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

namespace launcher_ui {

// Set by the screen loop before the first frame.
extern const LauncherTheme* g_th;

// Glyph ranges; ImGui here has 16-bit characters, so the emoji ranges above
// U+FFFF are kept for the emoji layer, which draws those as sprites.
extern const ImWchar kRanges[];
extern const ImWchar kSymbolRanges[];
extern const uint32_t kEmojiRanges[];

// Colour emoji met in displayed text, drawn as custom glyphs of the main
// font. Display texts name sprite i as U+F0000 + i; ImGui here has 16-bit
// characters, so its glyph (drawn untinted) is the alias U+E000 + i.
struct EmojiSprite {
    std::string sequence;  // UTF-8
    uint32_t codepoint = 0;  // U+F0000 + index
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows top to bottom
    bool rendered = false;
    int atlas_glyph = -1;
};
constexpr uint32_t kEmojiSpriteBase = 0xE000;
constexpr uint32_t kEmojiDisplayBase = 0xF0000;
constexpr size_t kEmojiSpriteMax = 1024;
extern std::vector<EmojiSprite> g_emoji_sprites;
extern int32_t g_emoji_px;
extern uint64_t g_emoji_sprite_bytes;
extern bool g_emoji_atlas_dirty;
// The emoji renderer (a later layer): null until it is installed.
struct EmojiRenderHooks {
    bool (*render)(const char* sequence, int px, int32_t* w, int32_t* h, std::vector<uint8_t>* rgba);
    const char* (*backend_name)();
    int (*flags_available)();
};
void set_emoji_render_hooks(const EmojiRenderHooks* hooks);

// The link colour (ImGui 1.86 has no link style entry).
extern ImVec4 g_link_color;

void apply_scale(const LauncherTheme& theme, float scale, const char* main_font, const char* jp_font,
                 const char* symbol_font, const char* emoji_font);
// The scale the atlas was last built for (1 before the first build).
float applied_scale();

std::string asset(const char* path);
// `asset` against an explicit program folder (null or empty: none known).
std::string asset_from(const char* path, const char* base);

bool neon_cta(const char* id, const char* label, const ImVec2& size, bool enabled, bool arrow);
// Glow strength of the call-to-action button.
inline float neon_cta_glow(bool hovered) {
    return hovered ? 0.16f : 0.10f;
}
void eyebrow_tracked(const char* caption);
void state_mark(bool ok, const LauncherTheme& theme);
void draw_crt_background(const ImVec2& pos, const ImVec2& size);
int crt_scanline_count(float height);
void elide_left(const char* text, float max_width, char* out, size_t out_size);
void image_fit(const LauncherTexture& texture, float box_width, float box_height);
// ImGui::BeginCombo whose list starts at the popup's top edge: the popup
// takes the frame's vertical padding, not a panel's.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);

// A setting row: the dimmed label, then the cursor moved so a control of
// `control_width` ends at the right edge.
void setting_row(const LauncherTheme& theme, const char* label, float control_width = 150.0f);

// A child window whose height is the content height of its last frame
// (ImGui 1.86 cannot size children to their content itself).
bool begin_auto_child(const char* id, float width, ImGuiWindowFlags flags = 0);
void end_auto_child();

// A tooltip shown once the item has been hovered for `delay` seconds.
void tooltip_delayed(const char* text, float delay = 0.4f);

}  // namespace launcher_ui
