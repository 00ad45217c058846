// The screen toolkit. Sizes are logical pixels; the display scale only makes
// glyphs sharper: fonts are rasterised at size x scale and drawn under a
// global font scale of 1/scale (ImGui 1.86 has no rasterizer density).
#include "launcher/screens/toolkit.h"
#include "platform/fs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui_internal.h>

#include "platform/sdl/psx_sdl.h"

#if defined(KARVO_HAVE_IMGUI)
#include <imgui_impl_opengl3.h>
#endif

namespace launcher_ui {

// Turns a theme, a display scale and font paths into ImGui's font atlas and style through
// apply_scale, which the widgets then draw with. Emoji sprites are rendered to pixels, reserved as
// atlas rectangles and copied in after the build, in that order. The button, eyebrow and backdrop
// read g_th and use launcher_theme_for_system(nullptr) while it is null. The button, eyebrow and
// state mark paint through the window draw list and also submit an ImGui item, so layout knows
// their size. begin_auto_child and end_auto_child work as a pair that carries a measured height
// into the next frame.
const LauncherTheme* g_th = nullptr;

// Inclusive first/last pairs closed by a 0. ImGui keeps the pointer until the atlas is built, so
// the table needs static storage. The second pair covers U+2026, the ellipsis that elide_left
// writes.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
const uint32_t kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};

std::vector<EmojiSprite> g_emoji_sprites;
// Pixel size the sprites were last rendered at; apply_scale renders them again only when its
// rounded raster size differs.
int32_t g_emoji_px = 0;
uint64_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;
ImVec4 g_link_color = ImVec4(0.4f, 0.7f, 1.0f, 1.0f);

namespace {

EmojiRenderHooks s_emoji{};
bool s_logged = false;
float s_applied_scale = 1.0f;

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}
ImVec4 with_alpha(const float c[4], float a) {
    return ImVec4(c[0], c[1], c[2], a);
}
// GetColorU32 multiplies in the style alpha, so anything painted through this dims inside
// BeginDisabled.
ImU32 col(const ImVec4& c) {
    return ImGui::GetColorU32(c);
}

// A font file that is there and looks like TrueType/OpenType; ImGui asserts
// on anything else, so it is checked before ImGui sees it.
bool font_file_usable(const char* path) {
    if (!path || !*path) return false;
    platform::RegularFile f;
    unsigned char sig[4] = {0, 0, 0, 0};
    // Four signature bytes decide: 00 01 00 00, "true", "OTTO" or "ttcf" (a collection). A missing
    // file or one shorter than four bytes is refused, and the caller then goes on without that
    // font.
    const bool got = f.open(path, nullptr) && f.read_at(0, sig, 4) == 4;
    if (!got) return false;
    return (sig[0] == 0 && sig[1] == 1 && sig[2] == 0 && sig[3] == 0) || std::memcmp(sig, "true", 4) == 0 ||
           std::memcmp(sig, "OTTO", 4) == 0 || std::memcmp(sig, "ttcf", 4) == 0;
}

// Rebuilds the pixels of every sprite at `px`. A sprite that is skipped or fails keeps `rendered`
// false and no pixels, and apply_scale then gives it no glyph.
void render_sprites(int px) {
    g_emoji_px = px;
    g_emoji_sprite_bytes = 0;
    for (EmojiSprite& s : g_emoji_sprites) {
        s.rendered = false;
        s.rgba.clear();
        s.rgba.shrink_to_fit();
        // The budget is tested before each sprite: once the total reaches 0x800000 bytes the
        // remaining ones stay unrendered, while the sprite that crossed the mark is kept.
        if (g_emoji_sprite_bytes > 0x7FFFFF || !s_emoji.render) continue;
        int32_t w = 0, h = 0;
        std::vector<uint8_t> px_data;
        if (!s_emoji.render(s.sequence.c_str(), px, &w, &h, &px_data)) continue;
        // A renderer result counts only if it holds at least w * h * 4 bytes, because the atlas
        // copy reads that many. Surplus bytes are cut off below.
        if (w <= 0 || h <= 0 || px_data.size() < size_t(w) * size_t(h) * 4) continue;
        s.width = w;
        s.height = h;
        s.rgba = std::move(px_data);
        s.rgba.resize(size_t(w) * size_t(h) * 4);
        s.rendered = true;
        g_emoji_sprite_bytes += s.rgba.size();
    }
}

}  // namespace

// Copies the struct, so the caller's may go away afterwards; null removes the renderer. Nothing is
// drawn here: render_sprites uses the hooks when apply_scale next runs it.
void set_emoji_render_hooks(const EmojiRenderHooks* hooks) {
    s_emoji = hooks ? *hooks : EmojiRenderHooks{};
}

float applied_scale() {
    return s_applied_scale;
}

// Rebuilds atlas, font texture and style from scratch, so it can be called again for a new scale
// or theme. It replaces the fonts ImGui draws with, so call it between frames.
void apply_scale(const LauncherTheme& theme, float scale, const char* main_font, const char* jp_font,
                 const char* symbol_font, const char* emoji_font) {
    (void)emoji_font;  // its ranges lie above U+FFFF: the emoji layer draws those
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    // Written as a negated comparison so that NaN also becomes 1, as do zero and negative scales;
    // the division for FontGlobalScale relies on it.
    if (!(scale > 0.0f)) scale = 1.0f;
    s_applied_scale = scale;
    const float size = theme.font_size;
    // With a font size of 16 and a scale of 1.5 glyphs are rasterised at 24 pixels, and the global
    // scale of 1/1.5 brings them back to 16 logical pixels.
    const float raster = size * scale;

    ImFontConfig cfg;
    cfg.OversampleH = 2;
    cfg.OversampleV = 2;
    ImFont* main = nullptr;
    if (font_file_usable(main_font)) main = atlas->AddFontFromFileTTF(main_font, raster, &cfg, kRanges);
    // ImGui's built-in font stands in when the main file is unusable or fails to load. Some font
    // must exist before the merges below, which add to the font created last.
    if (!main) {
        ImFontConfig def = cfg;
        def.SizePixels = raster;
        main = atlas->AddFontDefault(&def);
    }
    // Merged fonts only fill gaps: a character already supplied by an earlier font keeps its
    // glyph. The order main, Japanese, symbols is therefore the order of preference.
    ImFontConfig merge = cfg;
    merge.MergeMode = true;
    if (font_file_usable(jp_font))
        atlas->AddFontFromFileTTF(jp_font, raster, &merge, atlas->GetGlyphRangesJapanese());
    ImFontConfig snap = merge;
    // Symbol glyphs get whole-pixel advances.
    snap.PixelSnapH = true;
    if (font_file_usable(symbol_font)) atlas->AddFontFromFileTTF(symbol_font, raster, &snap, kSymbolRanges);

    // Sprites are drawn under the same global scale as the glyphs.
    const int px = int(raster + 0.5f);
    if (px != g_emoji_px) render_sprites(px);
    // Rectangles must be reserved before Build, which packs them together with the font glyphs. An
    // index from an earlier atlas means nothing after Clear, so each sprite is reset to -1 first.
    bool any_rect = false;
    for (size_t i = 0; i < g_emoji_sprites.size(); ++i) {
        EmojiSprite& s = g_emoji_sprites[i];
        s.atlas_glyph = -1;
        if (!s.rendered || !main) continue;
        // Sprite 3 becomes U+E003, which fits ImGui's 16-bit characters.
        const ImWchar cp = ImWchar(kEmojiSpriteBase + uint32_t(i));
        // The advance is one raster pixel wider than the sprite, and the offset centres it in the
        // line: a 20-pixel sprite at raster 24 starts 2 pixels down.
        s.atlas_glyph = atlas->AddCustomRectFontGlyph(main, cp, s.width, s.height, float(s.width + 1),
                                                      ImVec2(0.0f, (raster - float(s.height)) * 0.5f));
        any_rect = true;
    }
    atlas->Build();
    // The glyph entries exist only once Build has run, so the flag cannot be set while reserving.
    // The lookup without fallback avoids marking the font's replacement glyph instead.
    if (any_rect && main) {
        // Colour glyphs keep their own colours whatever the text colour.
        for (size_t i = 0; i < g_emoji_sprites.size(); ++i) {
            if (g_emoji_sprites[i].atlas_glyph < 0) continue;
            if (const ImFontGlyph* g = main->FindGlyphNoFallback(ImWchar(kEmojiSpriteBase + uint32_t(i))))
                const_cast<ImFontGlyph*>(g)->Colored = 1;
        }
    }
    if (any_rect) {
        unsigned char* pixels = nullptr;
        int aw = 0, ah = 0;
        // This returns the atlas's own RGBA buffer, which the renderer back end later asks for
        // too. Sprites copied into it are therefore part of the uploaded texture.
        atlas->GetTexDataAsRGBA32(&pixels, &aw, &ah);
        for (const EmojiSprite& s : g_emoji_sprites) {
            if (!s.rendered || s.atlas_glyph < 0 || !pixels) continue;
            const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.atlas_glyph);
            // A rectangle that found no room has no valid position, so copying to it would write
            // in the wrong place.
            if (!r->IsPacked()) continue;
            const int rows = std::min<int>(r->Height, s.height);
            const int cols = std::min<int>(r->Width, s.width);
            // Copied row by row, since an atlas row is `aw` pixels wide and a sprite row only
            // `s.width`.
            for (int y = 0; y < rows; ++y)
                std::memcpy(pixels + (size_t(r->Y + y) * size_t(aw) + r->X) * 4,
                            s.rgba.data() + size_t(y) * s.width * 4, size_t(cols) * 4);
        }
    }
    io.FontGlobalScale = 1.0f / scale;
    g_emoji_atlas_dirty = false;
    if (!s_logged) {
        std::fprintf(stderr, "[vui] color emoji backend: %s; flags: %s\n",
                     s_emoji.backend_name ? s_emoji.backend_name() : "none",
                     s_emoji.flags_available && s_emoji.flags_available() ? "bundled sheet" : "provider");
        s_logged = true;
    }
#if defined(KARVO_HAVE_IMGUI)
    // A texture is replaced only when a renderer back end is already set up. It has to follow the
    // sprite copy, or the upload would lack the emoji.
    if (io.BackendRendererUserData) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
#endif

    // Starts from a fresh style, so values from an earlier theme cannot linger. Sizes stay in
    // logical pixels and are not multiplied by the scale.
    ImGuiStyle st;
    ImGui::StyleColorsDark(&st);
    st.WindowPadding = ImVec2(theme.spacing_l, theme.spacing_l);
    st.WindowRounding = theme.rounding_l;
    st.ChildRounding = theme.rounding_l;
    st.ChildBorderSize = 1.0f;
    st.FramePadding = ImVec2(theme.spacing_m, theme.spacing_s);
    st.ItemSpacing = ImVec2(theme.spacing_m, theme.spacing_s);
    st.FrameRounding = theme.rounding_s;
    st.GrabRounding = theme.rounding_s;
    st.FrameBorderSize = 1.0f;
    ImVec4* c = st.Colors;
    c[ImGuiCol_Text] = v4(theme.text);
    c[ImGuiCol_TextDisabled] = v4(theme.text_dim);
    c[ImGuiCol_WindowBg] = v4(theme.window_bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = v4(theme.panel_bg);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = v4(theme.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = v4(theme.control_bg);
    for (int k : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ScrollbarGrabHovered,
                  ImGuiCol_ButtonHovered, ImGuiCol_Header, ImGuiCol_HeaderHovered})
        c[k] = v4(theme.control_hover);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = v4(theme.accent);
    c[ImGuiCol_NavHighlight] = v4(theme.info);
    g_link_color = v4(theme.link);
    ImGui::GetStyle() = st;
}

// ---- asset paths -----------------------------------------------------------

std::string asset_from(const char* path, const char* base) {
    std::string rel = path ? path : "";
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const bool drive =
        rel.size() >= 3 && std::isalpha(static_cast<unsigned char>(rel[0])) && rel[1] == ':' && rel[2] == '/';
    if (!rel.empty() && (rel[0] == '/' || drive)) return rel;
    std::string b = base ? base : "";
    std::replace(b.begin(), b.end(), '\\', '/');
    if (!b.empty() && b.back() != '/') b += '/';
    return b + rel;
}

std::string asset(const char* path) {
    return asset_from(path, psdl::GetBasePath());
}

// ---- widgets ---------------------------------------------------------------

bool neon_cta(const char* id, const char* label, const ImVec2& size, bool enabled, bool arrow) {
    // The reference is bound anew on every call, so a theme change through g_th shows in the next
    // frame.
    const LauncherTheme& th = g_th ? *g_th : launcher_theme_for_system(nullptr);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + size.x, p0.y + size.y);
    const float r = th.rounding_s;
    // Opened before the button and closed after the last drawing call: it blocks the click and
    // also dims every colour taken through `col`.
    if (!enabled) ImGui::BeginDisabled(true);
    const bool clicked = ImGui::InvisibleButton(id, size);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();

    const float glow = neon_cta_glow(hovered);
    // Six nested rectangles, largest first, reach 12 down to 2 pixels outside the button. Their
    // alpha factor climbs from 1/6 to 6/6, and as they overlap the glow thickens towards the edge.
    for (int n = 6; n >= 1; --n) {
        const float g = 2.0f * float(n);
        dl->AddRectFilled(ImVec2(p0.x - g, p0.y - g), ImVec2(p1.x + g, p1.y + g),
                          col(with_alpha(th.accent, th.accent[3] * glow * float(7 - n) / 6.0f)), g + r);
    }
    dl->AddRectFilled(p0, p1, col(v4(th.accent_alt)), r);
    dl->PushClipRect(p0, p1, true);
    dl->AddRectFilledMultiColor(p0, p1, col(v4(th.accent)), col(v4(th.accent)), col(v4(th.accent_alt)),
                                col(v4(th.accent_alt)));
    dl->PopClipRect();
    dl->AddRect(p0, p1, col(with_alpha(th.accent, th.accent[3] * (hovered ? 0.9f : 0.5f))), r, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), col(v4(th.info)), r + 2.0f, 0,
                    th.glow_width);

    const ImU32 hi = col(v4(th.highlight));
    // Measures only the part before "##", matching FindRenderedTextEnd below, so a hidden ID
    // suffix does not shift the centring.
    const float w = ImGui::CalcTextSize(label, nullptr, true).x;
    // The arrow takes 11 pixels plus a gap of 10. In a 200-pixel button a 79-pixel label with
    // arrow starts 50 pixels in and its text 71 pixels in.
    const float e = arrow ? 21.0f : 0.0f;
    const float x = p0.x + (size.x - (w + e)) / 2.0f;
    const float ymid = p0.y + size.y / 2.0f;
    float tx = x;
    if (arrow) {
        dl->AddTriangleFilled(ImVec2(x, ymid - 6.05f), ImVec2(x, ymid + 6.05f), ImVec2(x + 11.0f, ymid), hi);
        tx = x + 21.0f;
    }
    const char* end = ImGui::FindRenderedTextEnd(label);
    dl->AddText(ImVec2(tx, ymid - ImGui::GetTextLineHeight() / 2.0f), hi, label, end);
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

void eyebrow_tracked(const char* caption) {
    const LauncherTheme& th = g_th ? *g_th : launcher_theme_for_system(nullptr);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 link = col(g_link_color);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), link, 1.5f);
    float x = p.x + 10.0f;
    // ImGui has no letter spacing, so each character is drawn on its own, followed by a gap of 2.2
    // pixels.
    for (const char* c = caption ? caption : ""; *c; ++c) {
        dl->AddText(ImVec2(x, p.y), link, c, c + 1);
        x += ImGui::CalcTextSize(c, c + 1).x + 2.2f;
    }
    (void)th;
    // Draw-list calls do not move the layout cursor; this item reserves the painted width and one
    // line of height.
    ImGui::Dummy(ImVec2(x - p.x, h));
    ImGui::Spacing();
}

void state_mark(bool ok, const LauncherTheme& theme) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    const float c = p.y + h / 2.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Both marks are placed as fractions of the line height around its middle, so they grow with
    // the font and fill the same h by h square.
    if (ok) {
        const ImU32 k = col(v4(theme.ok));
        dl->AddLine(ImVec2(p.x + 0.16f * h, c), ImVec2(p.x + 0.40f * h, c + 0.26f * h), k, 2.0f);
        dl->AddLine(ImVec2(p.x + 0.40f * h, c + 0.26f * h), ImVec2(p.x + 0.84f * h, c - 0.26f * h), k, 2.0f);
    } else {
        const ImU32 k = col(v4(theme.warn));
        dl->AddLine(ImVec2(p.x + 0.22f * h, c - 0.24f * h), ImVec2(p.x + 0.78f * h, c + 0.24f * h), k, 2.0f);
        dl->AddLine(ImVec2(p.x + 0.78f * h, c - 0.24f * h), ImVec2(p.x + 0.22f * h, c + 0.24f * h), k, 2.0f);
    }
    ImGui::Dummy(ImVec2(h, h));
}

// Uses the same 3-pixel step as draw_crt_background: a height of 9 gives 3 lines, 10 gives 4, and
// zero or less gives none.
int crt_scanline_count(float height) {
    int n = 0;
    for (float y = 0.0f; y < height; y += 3.0f) ++n;
    return n;
}

void draw_crt_background(const ImVec2& pos, const ImVec2& size) {
    const LauncherTheme& th = g_th ? *g_th : launcher_theme_for_system(nullptr);
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    // The gradient runs from window_bg to bg_alt at 42% of the height and back again, so the two
    // halves meet in the same colour.
    const float band = 0.42f * size.y;
    const ImU32 top = ImGui::ColorConvertFloat4ToU32(v4(th.window_bg));
    const ImU32 alt = ImGui::ColorConvertFloat4ToU32(v4(th.bg_alt));
    bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + band), top, top, alt, alt);
    bg->AddRectFilledMultiColor(ImVec2(pos.x, pos.y + band), ImVec2(pos.x + size.x, pos.y + size.y), alt, alt,
                                top, top);
    const ImU32 glow = ImGui::ColorConvertFloat4ToU32(with_alpha(th.accent, th.accent[3] * 0.1f));
    // Same colour as `glow` with alpha 0, so the 90-pixel strip fades out without changing hue.
    const ImU32 none = ImGui::ColorConvertFloat4ToU32(with_alpha(th.accent, 0.0f));
    bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90.0f), glow, glow, none, none);
    if (!th.crt_backdrop) return;
    // The foreground list is drawn after all windows, which lays the scanlines over the controls
    // as well as the backdrop.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const ImU32 line = ImGui::ColorConvertFloat4ToU32(v4(th.shadow));
    for (int k = 0;; ++k) {
        // Computed from the line index instead of summed up, so rounding errors do not build up
        // down the screen.
        const float y = pos.y + 3.0f * float(k);
        if (!(y < pos.y + size.y)) break;
        fg->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), line, 1.0f);
    }
}

void elide_left(const char* text, float max_width, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    const char* t = text ? text : "";
    if (ImGui::CalcTextSize(t).x <= max_width) {
        std::snprintf(out, out_size, "%s", t);
        return;
    }
    static const char kEllipsis[] = "\xE2\x80\xA6";
    char scratch[320];
    const size_t len = std::strlen(t);
    // The first tail that fits the scratch whole: a long path keeps its end.
    const size_t room = sizeof scratch - sizeof kEllipsis;  // tail bytes + NUL
    // Text longer than 316 bytes starts at the tail that fits `scratch`: 400 bytes begin at offset
    // 84. Shorter text starts at 1, because the uncut text has already proved too wide.
    size_t k = len > room ? len - room : 1;
    if (k < 1) k = 1;
    // Drops one more character from the left on each try until the width fits: "/games/a.bin" is
    // tried as "…games/a.bin", then "…ames/a.bin". If no tail fits, the ellipsis stands alone,
    // even when it is wider than max_width.
    for (; k + 1 <= len; ++k) {
        if ((static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) continue;  // inside a character
        std::snprintf(scratch, sizeof scratch, "%s%s", kEllipsis, t + k);
        if (ImGui::CalcTextSize(scratch).x <= max_width) {
            std::snprintf(out, out_size, "%s", scratch);
            return;
        }
    }
    std::snprintf(out, out_size, "%s", kEllipsis);
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
    // The popup reads the vertical window padding as it opens.
    const ImGuiStyle& st = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(st.WindowPadding.x, st.FramePadding.y));
    const bool open = ImGui::BeginCombo(label, preview, flags);
    // Popped whether or not the list opened, since the push was unconditional. The caller calls
    // ImGui::EndCombo only when this returns true.
    ImGui::PopStyleVar();
    return open;
}

void image_fit(const LauncherTexture& texture, float box_width, float box_height) {
    if (texture.id && texture.width > 0 && texture.height > 0) {
        // The smaller ratio keeps the aspect: 400 x 300 in a 100 x 100 box scales by 0.25 to 100 x
        // 75. The item then takes that size, while a missing texture reserves the whole box.
        const float s = std::min(box_width / float(texture.width), box_height / float(texture.height));
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture.id)),
                     ImVec2(float(texture.width) * s, float(texture.height) * s), ImVec2(0, 0), ImVec2(1, 1));
        return;
    }
    ImGui::Dummy(ImVec2(box_width, box_height));
}

void setting_row(const LauncherTheme& theme, const char* label, float control_width) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", launcher_i18n_text(label));
    ImGui::SameLine(0.0f, 0.0f);
    // Measured after SameLine, so the remaining width starts at the label's end. With 300 left and
    // a 150 control the cursor moves 150; if too little is left, spacing_m still separates the
    // two.
    const float move = std::max(theme.spacing_m, ImGui::GetContentRegionAvail().x - control_width);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + move);
}

// ---- ImGui 1.86 shims --------------------------------------------------------

namespace {

// Where a child's height is stored: the parent window's storage and the ID made there. Both are
// taken before BeginChild, because inside the child the same calls would refer to the child
// window.
struct AutoChild {
    ImGuiStorage* storage;
    ImGuiID key;
};
// A stack, so that auto-sized children can nest; each end_auto_child takes the entry of the
// innermost begin_auto_child.
std::vector<AutoChild> s_auto_children;

}  // namespace

// Call end_auto_child whatever this returns: ImGui wants EndChild in either case, and the pushed
// entry must come off the stack. A change in content height shows one frame late.
bool begin_auto_child(const char* id, float width, ImGuiWindowFlags flags) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    float h = storage->GetFloat(key, 0.0f);
    if (h <= 0.0f) h = ImGui::GetFrameHeightWithSpacing();  // first frame: one row until measured
    s_auto_children.push_back(AutoChild{storage, key});
    return ImGui::BeginChild(id, ImVec2(width, h), true, flags | ImGuiWindowFlags_NoScrollbar);
}

void end_auto_child() {
    const ImGuiStyle& st = ImGui::GetStyle();
    // The cursor rests one item spacing below the last item, so that gap is removed and the bottom
    // padding added. It must be read before EndChild, while the child is still the current window.
    const float h = ImGui::GetCursorPosY() + ImGui::GetScrollY() - st.ItemSpacing.y + st.WindowPadding.y;
    ImGui::EndChild();
    if (s_auto_children.empty()) return;
    const AutoChild c = s_auto_children.back();
    s_auto_children.pop_back();
    c.storage->SetFloat(c.key, std::ceil(h));
}

void tooltip_delayed(const char* text, float delay) {
    static ImGuiID s_id = 0;
    static float s_time = 0.0f;
    if (!ImGui::IsItemHovered()) return;
    const ImVec2 r = ImGui::GetItemRectMin();
    // Items are told apart by position and text, as no ID is passed in. Call this right after the
    // item; one timer serves all tooltips and restarts when another item is hovered.
    const ImGuiID id = ImHashData(&r, sizeof r, ImHashStr(text ? text : ""));
    if (id != s_id) {
        s_id = id;
        s_time = 0.0f;
    }
    // Adds up frame times: with the default 0.4 seconds at 60 frames per second the tooltip
    // appears after about 24 frames.
    s_time += ImGui::GetIO().DeltaTime;
    if (s_time >= delay) ImGui::SetTooltip("%s", text ? text : "");
}

}  // namespace launcher_ui
