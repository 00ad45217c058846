/*
 * Draws the save panel in one of two forms: memory-card slots when the profile's save_devices is
 * 2, otherwise a password line, a battery-save line or both. Fill mode is requested through
 * g_save_fill_h before the draw; panel_save_draw may lower the request, the slots read it, and it
 * is cleared at the end. Sizes, names and labels come from functions that make no ImGui calls
 * themselves. Buttons act on the model directly or through a picker callback, and the state of a
 * password edit lives in file-level variables between frames.
 */
#include "launcher/screens/panel_save.h"
#include "platform/fs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <imgui.h>

#include "launcher/launcher_cards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/screens/panel_game.h"
#include "launcher/screens/panel_registry.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"

LauncherTexture g_memcard{0, 0, 0};

namespace {

// One password being edited serves the whole launcher.
char s_pw_buf[128];
// Set by Edit and cleared by Save or Cancel. ImGui writes typed text into the buffer above, so
// that buffer has to outlive the frame.
bool s_pw_editing = false;

const char* const kEllipsis = "\xE2\x80\xA6";

}  // namespace

// ---------------------------------------------------------------- layout ----

int32_t memcard_count(int32_t profile_count) {
    return profile_count == 1 || profile_count == 2 ? profile_count : 2;
}

// n cards take n * 300 plus n - 1 gaps; adding one gap to both sides turns this into a plain
// division. With a gap of 8, a width of 608 gives 616 / 308 = 2 columns and 607 gives 1. The lower
// clamp keeps one column when not even a single card fits.
int32_t memcard_columns(float avail_w, float gap, int32_t count) {
    const int32_t c = int32_t(std::floor((gap + avail_w) / (gap + 300.0f)));
    return std::clamp(c, int32_t(1), std::max(count, int32_t(1)));
}

float memcard_card_width(float avail_w, int32_t columns) {
    return columns >= 2 ? 300.0f : std::min(avail_w, 300.0f);
}

bool memcard_fill(bool requested, float avail_h) {
    return requested && avail_h > 180.0f;
}

// The picture keeps a width to height ratio of about 0.902. In fill mode the height is limited by
// half the slot width, by the available height less 110, and by 200: a slot 300 wide and 400 high
// gives min(166.2, 290) = 166.2, so about 150 wide. Under 92 the small fixed size is used instead.
CardPicture memcard_picture(bool fill, float avail_w, float avail_h) {
    if (!fill) return {97.46341f, 108.0f};
    const float v = std::min(avail_w * 0.5f * 1.1081082f, avail_h - 110.0f);
    if (v < 92.0f) return {83.02439f, 92.0f};
    const float h = std::min(v, 200.0f);
    return {h * 0.902439f, h};
}

// Bit 15 is left out: 0x8003 counts as 2.
int32_t memcard_used(uint16_t mask) {
    int32_t n = 0;
    for (int i = 0; i < 15; ++i) n += (mask >> i) & 1;
    return n;
}

// A path such as "cards/a.mcd" gives "a.mcd"; "cards/" has an empty last part and falls through to
// the caption. Both kinds of separator count on every platform.
std::string memcard_name(const char* path, const char* caption, int card) {
    if (path && *path) {
        const char* leaf = path;
        for (const char* p = path; *p; ++p)
            if (*p == '/' || *p == '\\') leaf = p + 1;
        if (*leaf) return leaf;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s %d", caption ? caption : "", card + 1);
    return utf8_cut(buf, 39);
}

// The 56 is the 14 gaps of 4 between 15 squares. A slot 300 wide gives 244 / 15, about 16.3; from
// 326 on the squares stay at 18.
float memcard_square(float avail_w) {
    return std::min(18.0f, (avail_w - 56.0f) / 15.0f);
}

// In fill mode the spacer takes what is left above the 32 high buttons, so 100 gives 68, and it
// does not drop below 16.
float memcard_spacer(bool fill, float avail_h) {
    return fill ? std::max(16.0f, avail_h - 32.0f) : 16.0f;
}

const char* save_row_label(const LauncherModel* m) {
    if (m->save_note && *m->save_note) return m->save_note;
    if (m->password_label && *m->password_label) return m->password_label;
    return "Password";
}

std::string save_name_fit(const char* name, float budget, float (*width)(const char* text)) {
    const std::string full = name ? name : "";
    if (budget <= 0.0f || width(full.c_str()) <= budget) return utf8_cut(full, 127);
    // Tries cuts from the longest down. 124 bytes plus the 3 of the ellipsis stay within the same
    // 127 byte limit as an uncut name. Reading full[n] at n == size is allowed, since std::string
    // has a null character there.
    for (size_t n = std::min(full.size(), size_t(124)); n > 0; --n) {
        if ((static_cast<unsigned char>(full[n]) & 0xC0) == 0x80) continue;  // inside a character
        const std::string s = full.substr(0, n) + kEllipsis;
        if (width(s.c_str()) <= budget) return s;
    }
    return kEllipsis;
}

// An empty file gives 0, which still counts as a save; the battery line takes only a negative
// result as none.
long long save_file_size(const char* path) {
    if (!path || !*path) return -1;
    // The size a regular file reports; nothing is opened that could block.
    platform::RegularFile f;
    return f.open(path, nullptr) ? static_cast<long long>(f.size()) : -1;
}

// --------------------------------------------------------------- drawing ----

namespace {

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

void text_coloured(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

float text_width(const char* text) {
    return ImGui::CalcTextSize(text).x;
}

// The path must not be null; the battery line calls this only after save_file_size has succeeded,
// which rules out null and empty.
const char* leaf_of(const char* path) {
    const char* leaf = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') leaf = p + 1;
    return leaf;
}

// A borderless child that takes the height of its content in the last frame.
bool begin_plain_auto_child(const char* id, float width) {
    // The height is kept in the parent window's storage, because ImGui needs a child's size before
    // its content is laid out. On the first frame nothing is stored and the height of one frame
    // row stands in; the end call then stores the measured height.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    float h = storage->GetFloat(ImGui::GetID(id), 0.0f);
    if (h <= 0.0f) h = ImGui::GetFrameHeightWithSpacing();
    return ImGui::BeginChild(id, ImVec2(width, h), false, ImGuiWindowFlags_NoScrollbar);
}

void end_plain_auto_child(const char* id) {
    // Measured while the child is still the current window; the spacing after the last item is
    // taken off. The store must wait until after EndChild, so that storage and id are the parent's
    // again, as in the begin call.
    const float h = ImGui::GetCursorPosY() + ImGui::GetScrollY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    ImGui::GetStateStorage()->SetFloat(ImGui::GetID(id), std::ceil(h));
}

std::vector<std::string> card_patterns() {
    return {"*.mcd", "*.mcr", "*.mc"};
}

void draw_password_line(LauncherModel* m, const LauncherTheme& th) {
    ImGui::AlignTextToFramePadding();
    text_coloured(th.text_dim, save_row_label(m));
    ImGui::SameLine(0.0f, th.spacing_l);
    if (s_pw_editing) {
        // Keeps room for two 84 wide buttons and the gap before each, but the field does not
        // shrink below 80.
        const float w = std::max(80.0f, ImGui::GetContentRegionAvail().x - 168.0f - 2.0f * th.spacing_s);
        ImGui::SetNextItemWidth(w);
        ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
        ImGui::SameLine(0.0f, th.spacing_s);
        if (ImGui::Button(tr("Save"), ImVec2(84.0f, 30.0f))) {
            launcher_model_password_commit(m, s_pw_buf);
            s_pw_editing = false;
        }
        ImGui::SameLine(0.0f, th.spacing_s);
        if (ImGui::Button(tr("Cancel"), ImVec2(84.0f, 30.0f))) s_pw_editing = false;
        return;
    }
    if (m->password_text[0])
        ImGui::TextUnformatted(m->password_text);
    else
        text_coloured(th.text_dim, "(Not set)");
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 84.0f);
    if (ImGui::Button(tr("Edit"), ImVec2(84.0f, 30.0f))) {
        // Editing works on a copy, so Cancel leaves the model's text as it was.
        std::snprintf(s_pw_buf, sizeof s_pw_buf, "%.127s", m->password_text);
        s_pw_editing = true;
    }
}

void draw_battery_line(LauncherModel* m, const LauncherTheme& th) {
    const long long size = save_file_size(m->sram_path);
    const float x0 = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    text_coloured(th.text_dim, "Save");
    ImGui::SameLine();
    ImGui::SetCursorPosX(x0 + 76.0f);
    if (size < 0) {
        text_coloured(th.text_dim, "no save yet");
    } else {
        // The name gets what remains after the two 84 wide buttons, the gap between them and a
        // margin.
        const float budget = ImGui::GetContentRegionAvail().x - (th.spacing_s + 168.0f) - th.spacing_m;
        ImGui::TextUnformatted(save_name_fit(leaf_of(m->sram_path), budget, text_width).c_str());
    }
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 168.0f - th.spacing_s);
    if (ImGui::Button("Import", ImVec2(84.0f, 30.0f))) {
        ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)",
                     [m](const char* path) {
                         if (path) launcher_model_import_sram(m, path);
                     });
    }
    ImGui::SameLine(0.0f, th.spacing_s);
    ImGui::BeginDisabled(size < 0);
    if (ImGui::Button(tr("Clear"), ImVec2(84.0f, 30.0f))) launcher_model_clear_sram(m);
    ImGui::EndDisabled();
}

}  // namespace

void memcard_browse(LauncherModel* m, int card) {
    ui_pick_file(m, "Select memory card image", card_patterns(), "PS1 memory card (.mcd .mcr .mc)",
                 [m, card](const char* path) {
                     if (path) launcher_model_set_memcard_path(m, card, path);
                 });
}

void memcard_new(LauncherModel* m, int card) {
    PickRequest req;
    req.kind = 1;
    req.title = "Create new memory card";
    req.patterns = card_patterns();
    req.filter_label = "PS1 memory card (.mcd)";
    // The callback holds the bare model pointer, so the model must still exist when it runs.
    req.on_pick = [m, card](const char* path) {
        if (path) launcher_model_new_memcard(m, card, path);
    };
    ui_pick(m, std::move(req));
}

// With a password path set, the battery line is added only if sram is offered; without one, it is
// drawn regardless.
void draw_save_row(LauncherModel* m, const LauncherTheme& th) {
    const bool password = m->password_text_path || m->password_record_path;
    if (password) {
        draw_password_line(m, th);
        if (!m->sram_offered) return;
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
    }
    draw_battery_line(m, th);
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme& th, int card) {
    ImGui::PushID(card);
    const ImVec2 origin = ImGui::GetCursorPos();
    const float avail_w = ImGui::GetContentRegionAvail().x;
    const bool fill = g_save_fill_h;
    const bool enabled = (card == 0 ? m->settings.memcard1_enabled : m->settings.memcard2_enabled) != 0;
    const char* path = card == 0 ? m->settings.memcard1_path : m->settings.memcard2_path;

    const CardPicture pic = memcard_picture(fill, avail_w, ImGui::GetContentRegionAvail().y);
    float pw = pic.w;
    if (g_memcard.id != 0 && g_memcard.width >= 1 && g_memcard.height >= 1) {
        // A loaded image sets the width from its own aspect at the chosen height; the text column
        // starts from that width, not from pic.w.
        pw = pic.h / float(g_memcard.height) * float(g_memcard.width);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_memcard.id)), ImVec2(pw, pic.h));
    } else {
        ImGui::Dummy(ImVec2(pic.w, pic.h));
    }

    const float tx = origin.x + pw + 14.0f;
    const float frame_h = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(tx, origin.y));
    bool on = enabled;
    if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, card);
    ImGui::SetCursorPos(ImVec2(tx, origin.y + frame_h + 10.0f));
    text_coloured(enabled ? th.accent : th.text_dim, memcard_name(path, tr("Memory Card"), card).c_str());
    ImGui::SetCursorPos(ImVec2(tx, origin.y + frame_h + 10.0f + ImGui::GetTextLineHeight() + 6.0f));
    char used[24];
    std::snprintf(used, sizeof used, "%d / 15", memcard_used(launcher_model_memcard_blocks_used(m, card)));
    text_coloured(th.text_dim, used);

    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + pic.h + 14.0f));
    // Pushed before the colours are computed, because GetColorU32 multiplies in the style alpha;
    // squares and buttons both fade for a card that is not enabled. The buttons are only dimmed
    // and still react to clicks.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    const uint16_t mask = launcher_model_memcard_blocks_used(m, card);
    const float s = memcard_square(avail_w);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 used_col = ImGui::GetColorU32(v4(th.accent));
    const ImU32 free_col = ImGui::GetColorU32(v4(th.control_bg));
    const ImU32 edge_col = ImGui::GetColorU32(v4(th.border));
    for (int i = 0; i < 15; ++i) {
        const ImVec2 a(p.x + float(i) * (s + 4.0f), p.y), b(a.x + s, a.y + s);
        dl->AddRectFilled(a, b, (mask >> i) & 1 ? used_col : free_col, 3.0f);
        dl->AddRect(a, b, edge_col, 3.0f, 0, 1.0f);
    }
    // Draw-list shapes do not move the layout cursor, so this reserves the strip's space.
    ImGui::Dummy(ImVec2(15.0f * s + 56.0f, std::max(s, 0.0f)));
    ImGui::Dummy(ImVec2(0.0f, memcard_spacer(fill, ImGui::GetContentRegionAvail().y)));

    const float bw = (avail_w - th.spacing_s) / 2.0f;
    if (ImGui::Button(tr("Browse"), ImVec2(bw, 32.0f))) memcard_browse(m, card);
    ImGui::SameLine(0.0f, th.spacing_s);
    if (ImGui::Button(tr("New"), ImVec2(bw, 32.0f))) memcard_new(m, card);
    ImGui::PopStyleVar();
    ImGui::PopID();
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* th_ptr) {
    if (!m || !th_ptr) return;
    const LauncherTheme& th = *th_ptr;
    if (!m->profile || m->profile->save_devices != 2) {
        launcher_ui::begin_auto_child("save", 0.0f);
        launcher_ui::eyebrow_tracked(tr("SAVES"));
        draw_save_row(m, th);
        launcher_ui::end_auto_child();
        g_save_fill_h = false;
        return;
    }
    const int32_t count = memcard_count(m->profile->save_devices_shown);
    const float gap = th.spacing_s;
    const float avail_w = ImGui::GetContentRegionAvail().x;
    const int32_t columns = memcard_columns(avail_w, gap, count);
    const float card_w = memcard_card_width(avail_w, columns);
    // draw_memcard_slot reads the global, not a parameter, so the decision must be written back
    // before the slots are drawn.
    if (g_save_fill_h) g_save_fill_h = memcard_fill(true, ImGui::GetContentRegionAvail().y);
    const bool fill = g_save_fill_h;

    // Only the outer wrapper is transparent. The colour is popped before the inner child opens, so
    // the card gets its normal background, and pushed again afterwards to keep the stack balanced
    // for the next card and the final pop.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    for (int card = 0; card < count; ++card) {
        if (card == 1) {
            if (columns >= 2)
                ImGui::SameLine(0.0f, gap);
            else
                ImGui::Dummy(ImVec2(0.0f, gap));
        }
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", card);
        std::snprintf(inner, sizeof inner, "mcp%d", card);
        const ImGuiWindowFlags still = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
        if (fill) {
            ImGui::BeginChild(outer, ImVec2(card_w, ImGui::GetContentRegionAvail().y), false, still);
            ImGui::PopStyleColor();
            ImGui::BeginChild(inner, ImVec2(card_w, 0.0f), true, still);
            draw_memcard_slot(m, th, card);
            ImGui::EndChild();
            ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
            ImGui::EndChild();
        } else {
            begin_plain_auto_child(outer, card_w);
            ImGui::PopStyleColor();
            launcher_ui::begin_auto_child(inner, card_w, ImGuiWindowFlags_NoScrollWithMouse);
            draw_memcard_slot(m, th, card);
            launcher_ui::end_auto_child();
            ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
            end_plain_auto_child(outer);
        }
    }
    ImGui::PopStyleColor();
    g_save_fill_h = false;
}
