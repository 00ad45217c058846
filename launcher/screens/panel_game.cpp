/*
 * Draws the game panel of the launcher: artwork, disc verdict or cartridge status, browse buttons,
 * and the notices and offers the model's flags call for. Pure helpers come first and turn model
 * values into sizes, texts and rows; the drawing code below them issues ImGui calls from the
 * results. Each frame, draw_game_panel first collects which blocks will appear, since the artwork
 * sits on top and may take only the height they leave. User actions go back through launcher_model
 * calls, picker requests or fields set on the model. The texture globals are shared by the art and
 * verdict drawing, where an id of 0 means nothing is loaded.
 */
#include "launcher/screens/panel_game.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <imgui.h>

#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/launcher_pickers.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/panel_registry.h"
#include "launcher/screens/panel_save.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"

// With id 0 or an empty size, draw_art paints the placeholder instead, so the panel works before
// any texture exists.
LauncherTexture g_boxart{0, 0, 0};
LauncherTexture g_verdict_ok{0, 0, 0};
LauncherTexture g_verdict_warn{0, 0, 0};
LauncherTexture g_verdict_bad{0, 0, 0};
LauncherTexture g_verdict_none{0, 0, 0};

// RGBA in the 0 to 1 range. It is used for a failed verdict in place of a theme colour, so that
// red is the same under every theme.
const float kVerdictBadColour[4] = {0.945f, 0.322f, 0.322f, 1.0f};

// ---------------------------------------------------------------- layout ----

float game_art_reserved(const GameArtReserve& r) {
    // These heights are fixed estimates of the blocks drawn under the artwork, so a block whose
    // layout changes needs its number changed too. A disc game with several discs and no other
    // extras reserves 318 + 62 = 380 pixels.
    float rest = r.disc ? 318.0f : 198.0f;
    if (r.multi_disc) rest += 62.0f;
    if (r.save_row) rest += 96.0f;
    if (r.password) rest += 96.0f;
    if (r.bios_notice) rest += 110.0f;
    if (r.msu1_offer) rest += 198.0f;
    if (r.builtin_picker) rest += 84.0f;
    if (r.native_offer) rest += 42.0f;
    // The job message wraps to a varying number of lines, so its measured height is added rather
    // than a constant, plus the spacing ImGui puts after it.
    if (r.job_text_h > 0.0f) rest += r.job_text_h + r.item_spacing_y;
    return rest;
}

// Needs code generation to be available, offered and backed by both callbacks. The offer is
// withdrawn while a job runs or when generation is required rather than optional. A null model
// gives false.
bool game_native_offer_shown(const LauncherModel* m) {
    return m && m->codegen_available && m->generate_offered && m->prepare_generate_fn && m->rebuild_fn &&
           !m->generate_required && !m->job_running;
}

float game_art_height(float visible_h, float window_pad_y, float reserved) {
    // Both window paddings come off the visible height, and the result is capped at 368. With 800
    // visible, padding 12 and 380 reserved, 396 is left and the art gets 368.
    const float h = std::min(visible_h - 2.0f * window_pad_y - reserved, 368.0f);
    // Below 96 pixels the art is dropped altogether instead of being squeezed. With 480 visible in
    // the same example only 76 is left, so the result is 0 and the caller skips the artwork. This
    // also catches negative heights.
    return h < 96.0f ? 0.0f : h;
}

// Fits the texture to the height first and falls back to the width, keeping its proportions. A
// 600x800 image at height 368 is 276 wide; if only 240 is available it becomes 240x320.
ArtBox game_boxart_box(float h, float avail_w, int32_t tex_w, int32_t tex_h) {
    // Guards the divisions below against an empty texture.
    if (tex_w <= 0 || tex_h <= 0) return ArtBox{0.0f, 0.0f};
    float w = h / float(tex_h) * float(tex_w);
    if (w > avail_w) {
        h = avail_w / float(tex_w) * float(tex_h);
        w = avail_w;
    }
    return ArtBox{w, h};
}

float game_placeholder_width(float avail_w, float h) {
    // Uses a portrait shape 0.72 times as wide as it is high, about 265 pixels at height 368, and
    // narrower if the panel is.
    return std::min(avail_w, 0.72f * h);
}

VerdictLook verdict_look(bool media_selected, int32_t verdict) {
    // Tested before the verdict, so a value left in the model is not shown while no disc is
    // selected.
    if (!media_selected) return {"No disc selected", VerdictIcon::None, VerdictColour::TextDim};
    switch (verdict) {
        case 1:
            return {"Disc verified", VerdictIcon::Ok, VerdictColour::Ok};
        case 2:
            return {"Disc verified (warnings)", VerdictIcon::Warn, VerdictColour::Warn};
        case 3:
            return {"Disc verification failed", VerdictIcon::Bad, VerdictColour::Bad};
        // Zero and any unknown value land here: a warning colour, but no warning icon.
        default:
            return {"Disc not recognized", VerdictIcon::None, VerdictColour::Warn};
    }
}

const char* game_media_noun(const char* noun) {
    return noun && *noun ? noun : "ROM";
}

std::string utf8_cut(const std::string& text, size_t max_bytes) {
    // Past this return the text is longer than the limit, so text[n] below is a valid index.
    if (text.size() <= max_bytes) return text;
    // text[n] is the first byte to be dropped. If a two-byte character occupies bytes 46 and 47
    // and the limit is 47, byte 47 is a continuation byte, so n steps back to 46 and the whole
    // character goes.
    size_t n = max_bytes;
    // Back off continuation bytes so the cut lands on a character start.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

namespace {

// Null counts as empty text, but the space between the parts is added regardless.
std::string joined(const char* a, const char* b) {
    std::string s = a ? a : "";
    s += ' ';
    s += b ? b : "";
    return s;
}

}  // namespace

std::string game_browse_label(const char* browse_for, const char* noun, int32_t disc_count,
                              int32_t disc_number) {
    std::string s = joined(browse_for, game_media_noun(noun));
    // The number appears only when there is more than one disc to tell apart: with "Browse For",
    // "Disc", count 3 and number 2 this gives "Browse For Disc 2", with count 1 just "Browse For
    // Disc".
    if (disc_count >= 2 && disc_number > 0) s += " " + std::to_string(disc_number);
    // The limit is in bytes, not characters. The caller appends its ImGui id suffix after this
    // cut, so a long label can't lose it.
    return utf8_cut(s, 47);
}

std::string game_browse_title(const char* noun, int32_t disc_number) {
    std::string s = joined("Select", game_media_noun(noun));
    // No disc count is known here, so a caller that wants no number has to pass 0.
    if (disc_number > 0) s += " " + std::to_string(disc_number);
    return utf8_cut(s, 63);
}

std::string game_builtin_browse_label(const char* browse_for, const char* noun) {
    return utf8_cut(joined(browse_for, game_media_noun(noun)) + " (built-in)", 63);
}

// The model's own patterns win over those of the profile. List, count and label are taken from one
// source together, so the filter label matches its patterns. A list with a count of zero is
// treated as absent. The model must not be null.
MediaPatterns game_media_patterns(const LauncherModel* m) {
    MediaPatterns p;
    if (m->game_media_patterns && m->game_media_pattern_count > 0) {
        p.list = m->game_media_patterns;
        p.count = m->game_media_pattern_count;
        p.label = m->game_media_filter_label;
    } else if (m->profile && m->profile->media_patterns && m->profile->media_pattern_count > 0) {
        p.list = m->profile->media_patterns;
        p.count = m->profile->media_pattern_count;
        p.label = m->profile->media_filter_label;
    }
    return p;
}

std::vector<ChecklistRow> verdict_checklist(const VantoLauncherCDiscVerify& v, bool media_selected,
                                            bool netplay_enabled) {
    static const char* const kDash = "\xE2\x80\x94";
    std::vector<ChecklistRow> rows;
    // strnlen stops at the array size, so a field that fills its array without a terminator is not
    // read past its end.
    const std::string serial(v.serial, strnlen(v.serial, sizeof v.serial));
    const std::string region(v.region, strnlen(v.region, sizeof v.region));
    if (!media_selected) {
        // Without media the rows keep their place but show a dash and no mark, and the Tracks row
        // is left out.
        for (const char* key : {"Serial", "Region", "ISO header"}) rows.push_back({key, kDash, false, false});
        return rows;
    }
    // An empty serial still gets a mark, a failing one, unlike the unmarked rows above.
    rows.push_back({"Serial", serial.empty() ? kDash : serial, true, !serial.empty()});
    rows.push_back({"Region", region.empty() ? kDash : region, true, !region.empty()});
    rows.push_back({"ISO header", v.identified ? "OK" : "Mismatch", true, v.identified != 0});
    if (netplay_enabled) {
        const bool note = v.note[0] != '\0';
        // The mark on this row reports netplay_ok, not the count itself: 12 tracks with netplay_ok
        // at 0 shows "12" with a failing mark. With no tracks, a note alone still brings up the
        // row with a dash; with neither there is no row.
        if (v.track_count > 0)
            rows.push_back({"Tracks", std::to_string(v.track_count), true, v.netplay_ok != 0});
        else if (note)
            rows.push_back({"Tracks", kDash, true, v.netplay_ok != 0});
    }
    return rows;
}

bool verdict_note_shown(const VantoLauncherCDiscVerify& v, bool media_selected, bool netplay_enabled) {
    // The note explains why netplay is refused, so it stays hidden once netplay_ok is set, even if
    // its text is filled in.
    return netplay_enabled && media_selected && v.note[0] != '\0' && v.netplay_ok == 0;
}

bool game_rom_verified(const LauncherModel* m) {
    if (!m || !m->media_selected) return false;
    const bool crc = m->rom_crc32_given != 0;
    const bool sha256 = m->rom_expected_sha256 && m->rom_expected_sha256_count;
    const bool sha1 = m->rom_expected_sha1 && m->rom_expected_sha1_count;
    // With no expected hash at all there is nothing to verify against, and the ROM counts as not
    // verified.
    if (!crc && !sha256 && !sha1) return false;
    // Every hash that is expected must match, and the others are ignored. The indexes are 0 for
    // CRC32, 1 for SHA-256 and 2 for SHA-1. With CRC32 and SHA-1 expected, matches of 1, 0, 1 pass
    // because the SHA-256 result is not consulted.
    return !(crc && !m->rom_hash_match[0]) && !(sha256 && !m->rom_hash_match[1]) &&
           !(sha1 && !m->rom_hash_match[2]);
}

// --------------------------------------------------------------- drawing ----

namespace {

using launcher_ui::state_mark;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

ImU32 u32(const float c[4]) {
    // GetColorU32 also applies the current style alpha, so shapes put on the draw list fade along
    // with the widgets.
    return ImGui::GetColorU32(v4(c));
}

void gap(float px) {
    // The dummy is an ordinary item, so ImGui adds its item spacing on top of px.
    ImGui::Dummy(ImVec2(0.0f, px));
}

void text_coloured(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    // Unformatted output keeps a percent sign in the text literal.
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void text_wrapped_coloured(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    // A wrap position of 0 means the right edge of the content region, which matches the width
    // draw_game_panel uses to measure the job message.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

bool is_disc_profile(const LauncherModel* m) {
    return m->profile && m->profile->disc_media == 1;
}

bool builtin_picker_offered() {
    // A native picker that exists but has failed counts as unusable, so the fallback appears in
    // that case too.
    return g_native_picker_failed || !launcher_native_file_picker_available();
}

const LauncherTexture& icon_texture(VerdictIcon icon) {
    switch (icon) {
        case VerdictIcon::Ok:
            return g_verdict_ok;
        case VerdictIcon::Warn:
            return g_verdict_warn;
        case VerdictIcon::Bad:
            return g_verdict_bad;
        default:
            return g_verdict_none;
    }
}

const float* verdict_colour(VerdictColour c, const LauncherTheme& th) {
    switch (c) {
        case VerdictColour::Ok:
            return th.ok;
        case VerdictColour::Warn:
            return th.warn;
        case VerdictColour::Bad:
            return kVerdictBadColour;
        default:
            return th.text_dim;
    }
}

ImTextureID tex_id(const LauncherTexture& t) {
    // Going through intptr_t brings the integer id to pointer size before the cast to ImTextureID.
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.id));
}

void draw_placeholder_art(float avail_w, float h) {
    const LauncherTheme& th = launcher_ui::g_th ? *launcher_ui::g_th : launcher_theme_for_system(nullptr);
    const float w = game_placeholder_width(avail_w, h);
    // The cursor is moved before the screen position is read, since all shapes below are placed
    // relative to that position.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail_w - w) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), u32(th.surface_raised), 6.0f);
    dl->AddRect(p, ImVec2(p.x + w, p.y + h), u32(th.border), 6.0f, 0, 1.0f);
    // All parts scale with the placeholder width, so the drawing keeps its proportions at any
    // size. Later shapes cover earlier ones, so their order matters.
    const float e = 0.52f * w, f = 1.04f * e;
    const float left = p.x + (w - e) * 0.5f, top = p.y + (h - f) * 0.5f;
    const float right = left + e, bottom = top + f;
    dl->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), u32(th.accent_alt), 0.1f * e);
    for (int i = 0; i < 3; ++i) {
        // The bars start at 0.2, 0.44 and 0.68 of the body width and are 0.12 wide. The last ends
        // at 0.8, which leaves equal margins left and right.
        const float x = left + (0.2f + 0.24f * float(i)) * e;
        dl->AddRectFilled(ImVec2(x, top - 0.05f * f), ImVec2(x + 0.12f * e, top + 0.1f * f), u32(th.accent),
                          0.03f * e);
    }
    dl->AddRectFilled(ImVec2(left + 0.16f * e, top + 0.3f * f), ImVec2(right - 0.16f * e, bottom - 0.16f * f),
                      u32(th.panel_bg), 0.04f * e);
    // Draw list calls don't move the layout cursor; this item claims the space so the next widget
    // lands below the picture.
    ImGui::Dummy(ImVec2(w, h));
}

void draw_art(const LauncherTheme& th, float avail_w, float h) {
    if (g_boxart.id != 0 && g_boxart.width > 0 && g_boxart.height > 0) {
        // The box may come out lower than h when the width is the limit, so the space claimed
        // below uses the box, not h.
        const ArtBox box = game_boxart_box(h, avail_w, g_boxart.width, g_boxart.height);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail_w - box.w) * 0.5f);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const ImVec2 q(p.x + box.w, p.y + box.h);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddImageRounded(tex_id(g_boxart), p, q, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
        dl->AddRect(p, q, u32(th.border), 4.0f, 0, 1.0f);
        ImGui::Dummy(ImVec2(box.w, box.h));
    } else {
        draw_placeholder_art(avail_w, h);
    }
    gap(10.0f);
}

// Must run inside an open two-column table. The key is translated, the value is shown as it is.
void meta_row(const LauncherTheme& th, const char* key, const char* value) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    text_coloured(th.text_dim, tr(key));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value ? value : "");
}

void draw_meta(const LauncherModel* m, const LauncherTheme& th, bool region_row) {
    // EndTable may only be called when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    // Disc games pass false for region_row, as their checklist already has a Region row.
    if (region_row && m->subtitle && *m->subtitle) meta_row(th, "Region", m->subtitle);
    meta_row(th, "File", m->media_label);
    ImGui::EndTable();
}

void draw_cart_status(const LauncherModel* m, const LauncherTheme& th, const char* noun, float avail_w) {
    const bool verified = game_rom_verified(m);
    // snprintf cuts an overlong noun to fit and still terminates the line.
    char line[160];
    if (m->media_selected)
        std::snprintf(line, sizeof line, verified ? "%s verified" : "%s not recognized", noun);
    else
        std::snprintf(line, sizeof line, "No %s loaded", noun);
    const float mark = ImGui::GetTextLineHeight();
    // Width of the mark, the 6 pixel gap and the text, used to centre them as one unit. The 6 must
    // stay equal to the SameLine spacing below, and the mark is taken to be one text line wide.
    const float unit = mark + 6.0f + ImGui::CalcTextSize(line).x;
    // Clamping at 0 keeps a line wider than the panel at the left edge instead of pushing it out
    // of view.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail_w - unit) * 0.5f));
    state_mark(verified, th);
    ImGui::SameLine(0.0f, 6.0f);
    text_coloured(verified ? th.ok : th.warn, line);
}

// The chosen path, when there is one, becomes the selected media.
void open_builtin_rom_picker(LauncherModel* m, const char* noun) {
    // Passing 0 leaves the disc number out of the title.
    const std::string title = game_browse_title(noun, 0);
    const MediaPatterns p = game_media_patterns(m);
    PickRequest req = rom_pick_request(m, title.c_str(), p.list, p.count, p.label, false);
    // The callback holds the bare model pointer and runs later, so the model has to outlive the
    // open picker.
    req.on_pick = [m](const char* path) {
        if (path) launcher_model_set_rom(m, path);
    };
    open_builtin_picker(m, std::move(req));
}

void draw_msu1_offer(LauncherModel* m, const LauncherTheme& th) {
    gap(10.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(th.surface_raised));
    ImGui::PushStyleColor(ImGuiCol_Border, v4(th.warn));
    launcher_ui::begin_auto_child("msu1_patch_block", 0.0f, ImGuiWindowFlags_NoScrollWithMouse);
    text_coloured(th.warn, "MSU-1 patch available");
    // A prompt set in the model replaces the built-in text; null and empty both fall back to it.
    const char* prompt =
        m->msu1_patch_prompt && *m->msu1_patch_prompt
            ? m->msu1_patch_prompt
            : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original "
              "is never modified)?";
    text_wrapped_coloured(th.text_dim, prompt);
    gap(8.0f);
    // A width of -FLT_MIN stretches the button to the right edge of the content region.
    if (ImGui::Button(tr("Patch ROM"), ImVec2(-FLT_MIN, 32.0f))) launcher_model_apply_msu1_patch(m);
    gap(th.spacing_xs);
    if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(-FLT_MIN, 32.0f)))
        launcher_model_skip_msu1_patch(m);
    launcher_ui::end_auto_child();
    // Matches the two colours pushed before the child was opened; the counts must stay equal.
    ImGui::PopStyleColor(2);
}

}  // namespace

void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float width) {
    const bool selected = m->media_selected != 0;
    const VerdictLook look = verdict_look(selected, m->disc_verify.verdict);
    // Translated before measuring, because centring depends on the width of the text really shown.
    const char* line = tr(look.line);
    const LauncherTexture& icon = icon_texture(look.icon);
    const bool icon_loaded = icon.id != 0 && icon.height > 0;
    const float h = ImGui::GetTextLineHeight() * 1.35f;
    // Keeps the icon's proportions at the line height: a 64x32 icon at height 20 becomes 40 wide.
    // Without a texture a square of side h is assumed.
    const float iw = icon_loaded ? h * float(icon.width) / float(icon.height) : h;
    const float unit = iw + 6.0f + ImGui::CalcTextSize(line).x;
    const float x0 = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(x0 + std::max(0.0f, (width - unit) * 0.5f));
    if (icon_loaded) {
        ImGui::Image(tex_id(icon), ImVec2(iw, h));
    } else if (selected) {
        state_mark(m->disc_verify.verdict == 1, th);
    } else {
        // Keeps the space of the missing icon, so the SameLine below still has an item to follow.
        ImGui::Dummy(ImVec2(iw, h));
    }
    ImGui::SameLine(0.0f, 6.0f);
    text_coloured(verdict_colour(look.colour, th), line);
    gap(8.0f);

    const int count = launcher_model_disc_count(m);
    if (count > 1) {
        text_coloured(th.text_dim, tr("Disc Selection"));
        gap(4.0f);
        const int sel = launcher_model_disc_selected(m);
        // A negative selection means no disc is chosen and gives an empty preview.
        const char* preview = sel >= 0 ? launcher_model_disc_label(m, sel) : "";
        ImGui::SetNextItemWidth(width);
        if (launcher_ui::begin_combo("##disc_selection", preview ? preview : "")) {
            for (int i = 0; i < count; ++i) {
                const char* label = launcher_model_disc_label(m, i);
                // The index as id keeps two discs with the same label apart.
                ImGui::PushID(i);
                if (ImGui::Selectable(label ? label : "", i == sel)) launcher_model_select_disc(m, i);
                if (i == sel) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        gap(10.0f);
    }

    // The key column grows with the translated label, from a minimum of 96: a label 90 wide gives
    // 108.
    const float key_w = std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18.0f);
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingFixedFit, ImVec2(width, 0.0f))) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
        for (const ChecklistRow& row : verdict_checklist(m->disc_verify, selected, m->netplay_enabled != 0)) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            text_coloured(th.text_dim, tr(row.key));
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(row.value.c_str());
            ImGui::TableSetColumnIndex(2);
            // Rows without a mark leave the third column empty, as happens when no disc is
            // selected.
            if (row.marked) state_mark(row.ok, th);
        }
        ImGui::EndTable();
    }
    if (verdict_note_shown(m->disc_verify, selected, m->netplay_enabled != 0)) {
        gap(4.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.warn));
        // Wrap positions are relative to the window, so the cursor's own offset has to be added to
        // the width.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextUnformatted(m->disc_verify.note);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
}

void draw_game_panel(LauncherModel* m, const LauncherTheme& th, bool fill) {
    // With fill set the child takes all the remaining space; otherwise its height follows its
    // content.
    const bool open = fill ? ImGui::BeginChild("game", ImVec2(0.0f, 0.0f), true)
                           : launcher_ui::begin_auto_child("game", 0.0f);
    if (open) {
        const ImGuiStyle& st = ImGui::GetStyle();
        const float avail_w = ImGui::GetContentRegionAvail().x;
        const bool disc = is_disc_profile(m);
        const bool bios_missing =
            m->bios_required_name && *m->bios_required_name && launcher_model_bios_missing(m);
        const bool builtin = builtin_picker_offered();
        const bool job = m->job_message[0] != '\0';

        // Filled before anything is drawn. A new block under the artwork needs an entry here, or
        // the art will take its space and push the lower controls down.
        GameArtReserve r;
        r.disc = disc;
        r.multi_disc = launcher_model_disc_count(m) > 1;
        r.save_row = m->sram_offered != 0;
        r.password = m->password_text_path || m->password_record_path;
        r.bios_notice = bios_missing;
        r.msu1_offer = m->msu1_patch_offer != 0;
        r.builtin_picker = builtin;
        r.native_offer = disc && game_native_offer_shown(m);
        if (job) {
            // Measured at the wrap width used when drawing, so the reserved height agrees with the
            // lines that appear.
            r.job_text_h = ImGui::CalcTextSize(m->job_message, nullptr, false, avail_w).y;
            r.item_spacing_y = st.ItemSpacing.y;
        }
        const float art_h = game_art_height(g_game_visible_h, st.WindowPadding.y, game_art_reserved(r));
        if (art_h > 0.0f) draw_art(th, avail_w, art_h);

        const char* noun = game_media_noun(m->media_noun);
        if (disc) {
            draw_verdict_block(m, th, avail_w);
            gap(10.0f);
            draw_meta(m, th, false);
        } else {
            draw_cart_status(m, th, noun, avail_w);
            gap(10.0f);
            draw_meta(m, th, true);
        }

        gap(12.0f);
        const int count = launcher_model_disc_count(m);
        const int slot = launcher_model_disc_selected(m);
        // No selected disc gives number 0, which both text helpers treat as no number.
        const int number = slot >= 0 ? launcher_model_disc_number(m, slot) : 0;
        // game_browse_title can't see the count, so the rule for single discs is applied here.
        // With three discs and number 2 the title ends in "2"; with one disc it has no number.
        const int titled = count >= 2 ? number : 0;
        const std::string label = game_browse_label(tr("Browse For"), tr(noun), count, number);
        // ImGui hides everything from "##" on but uses it in the widget's id.
        if (ImGui::Button((label + "##browse").c_str(), ImVec2(-FLT_MIN, 34.0f))) {
            const std::string title = game_browse_title(noun, titled);
            const MediaPatterns p = game_media_patterns(m);
            request_rom_picker(m, title.c_str(), p.list, p.count, p.label, false);
        }

        // This button is an addition: the regular browse button above stays even when the native
        // picker has failed.
        if (builtin) {
            text_coloured(th.text_dim, g_native_picker_failed
                                           ? "The desktop file picker could not run."
                                           : "No desktop file picker (zenity/kdialog) found.");
            const std::string b = game_builtin_browse_label(tr("Browse For"), tr(noun));
            if (ImGui::Button((b + "##browse_builtin").c_str(), ImVec2(-FLT_MIN, 28.0f)))
                open_builtin_rom_picker(m, noun);
        }

        // Reuses the flag from the height calculation, so the button shows exactly when room was
        // reserved for it.
        if (r.native_offer) {
            gap(6.0f);
            if (ImGui::Button(tr("Build Native Program…##native"), ImVec2(-FLT_MIN, 30.0f))) {
                // The click starts no build itself. It records the invitation, clears the late
                // offer, opens the setup and presets the toolchain step from whether the toolchain
                // is ready.
                m->generate_invited = 1;
                m->codegen_offer_late = 0;
                m->setup_open = 1;
                m->toolchain_step_ok = m->toolchain_ready ? 1 : 0;
            }
            // Refers to the last item submitted, so it has to follow the button directly.
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", tr("Translate this disc's game code to C and build a native program for it; "
                                           "later starts of this disc run it."));
        }

        if (bios_missing) {
            gap(10.0f);
            // The name comes first, as in "name required", and the text is cut to 191 bytes at a
            // character boundary.
            const std::string need = utf8_cut(joined(m->bios_required_name, tr("required")), 191);
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + avail_w);
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.warn));
            ImGui::TextUnformatted(need.c_str());
            ImGui::PopStyleColor();
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_dim));
            // The status line is optional; an empty one is skipped so that no blank line appears.
            if (m->bios_status[0]) ImGui::TextUnformatted(m->bios_status);
            ImGui::TextUnformatted(tr("Select it in Settings > System."));
            ImGui::PopStyleColor();
            ImGui::PopTextWrapPos();
        }

        if (job) text_wrapped_coloured(th.warn, m->job_message);

        // The patch offer and the save row below are drawn for cartridge games only.
        if (!disc && m->msu1_patch_offer) draw_msu1_offer(m, th);

        if (!disc && (m->sram_offered || m->password_text_path || m->password_record_path)) {
            gap(8.0f);
            ImGui::PushStyleColor(ImGuiCol_Separator, v4(th.border));
            ImGui::Separator();
            ImGui::PopStyleColor();
            gap(6.0f);
            draw_save_row(m, th);
        }
    }
    // The child has to be ended even when its begin call returned false, and by the function that
    // pairs with the one that opened it.
    if (fill)
        ImGui::EndChild();
    else
        launcher_ui::end_auto_child();
}

void panel_game_draw(LauncherModel* m, const LauncherTheme* th) {
    // With either pointer null the panel draws nothing; the code it calls relies on this check.
    if (!m || !th) return;
    draw_game_panel(m, *th, g_game_fill_h);
}
