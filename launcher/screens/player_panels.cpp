/*
 * Draws the controller, input, hotkey and identity panels, with their layout and text choices
 * split into small functions that the drawing code calls every frame. The controller panel clamps
 * the selected tab, draws that player's card and then, on a pak port, the pak card beside or below
 * it. Settings live in the model; only the selected tab and the rename popup's state are kept
 * here, in statics shared by all callers. Renaming takes two steps: one call arms the popup and
 * fills its buffer, and the popup's draw function must then run each frame until it closes.
 */
#include "launcher/screens/player_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/pak_panels.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/source_list.h"
#include "launcher/screens/toolkit.h"

namespace {

// Counts from 0 and may be out of range until panel_controller_draw clamps it against the current
// player count.
int32_t s_player_tab = 0;

// The PlayStation pad's rename popup.
char s_rename_buf[64];
// Says that the popup is wanted; ImGui opens it on the next draw. Each way of closing must clear
// this flag, or the following frame opens the popup again.
bool s_rename_open = false;
bool s_rename_failed = false;  // the last OK could not write the pad file
int32_t s_rename_player = 0;

// In seconds, the unit of ImGui's hover timer.
constexpr float kTooltipDelay = 0.4f;

// Used when the profile lists no modes. The values are what pad_mode stores, so player_pad_art and
// player_pad_mode_disabled test for the same 1 and 2.
const PadModeButton kDefaultModes[] = {{1, "Analog"}, {2, "D-Pad"}};

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

void text_coloured(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Pushes four colours, so each call must be matched by PopStyleColor(4).
void push_button_colours(const float bg[4], const float hover[4], const float active[4],
                         const float text[4]) {
    ImGui::PushStyleColor(ImGuiCol_Button, v4(bg));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(active));
    ImGui::PushStyleColor(ImGuiCol_Text, v4(text));
}

const LauncherTheme& theme_of(const LauncherTheme* th) {
    return th ? *th : launcher_theme_for_system(nullptr);
}

// A tooltip wrapped at 320 once the item has been hovered for the usual delay.
void wrapped_tooltip(const char* text) {
    // Both tests concern the item submitted last, so this must be called directly after the widget
    // it describes.
    if (!ImGui::IsItemHovered() || GImGui->HoveredIdTimer < kTooltipDelay) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(320.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Keeps an index inside 0..7 before it is used on the model's per-player arrays.
int32_t clamp_player(int32_t p) {
    return std::clamp(p, int32_t(0), int32_t(7));
}

}  // namespace

// ---------------------------------------------------------------- layout ----

int32_t player_panel_count(const LauncherModel* m) {
    // At least one player is reported, so tab 0 exists even when the model counts none.
    return std::clamp(launcher_model_visible_player_count(m), int32_t(1), int32_t(8));
}

// An index that is out of range falls back to the first tab, not the nearest: tab 3 with 2 players
// gives 0.
int32_t player_tab_clamp(int32_t tab, int32_t count) {
    return tab >= 0 && tab < count ? tab : 0;
}

// Tabs share the row with 4 pixel gaps and stop growing at 120. With 500 available, 8 tabs get
// (500 - 28) / 8 = 59 each, while 2 tabs would get 248 and are held at 120.
float player_tab_width(float avail, int32_t count) {
    if (count < 1) count = 1;
    return std::min(120.0f, (avail - float(count - 1) * 4.0f) / float(count));
}

// Two columns need 300 each plus the gap. With a gap of 12, 612 available gives 300 per card, and
// 611 gives one card the full width. panel_controller_draw compares the result with the available
// width to place the pak card.
float player_card_width(float avail, float gap, bool pak_port) {
    if (pak_port && avail >= 600.0f + gap) return (avail - gap) / 2.0f;
    return avail;
}

// Without an analog image in the profile the generic art is used whatever the mode. Source 1
// forces the digital art only when the profile lists no modes of its own; mode 2 selects it in
// either case.
PadArt player_pad_art(const SystemProfile* profile, int32_t source, int32_t pad_mode) {
    if (!profile || !profile->pad_image_analog) return PadArt::generic;
    const bool listed = profile->pad_modes && profile->pad_mode_count > 0;
    if ((source == 1 && !listed) || pad_mode == 2) return PadArt::digital;
    return PadArt::analog;
}

// Returns how many entries of out were filled, from 1 to 8; further profile modes are dropped.
// Labels from a profile are borrowed pointers and may be null, which the button code allows for.
int32_t player_pad_modes(const SystemProfile* profile, PadModeButton out[8]) {
    if (profile && profile->pad_modes && profile->pad_mode_count > 0) {
        const int32_t n = std::min(profile->pad_mode_count, int32_t(8));
        for (int32_t i = 0; i < n; ++i) out[i] = {profile->pad_modes[i].value, profile->pad_modes[i].label};
        return n;
    }
    out[0] = kDefaultModes[0];
    out[1] = kDefaultModes[1];
    return 2;
}

// Mode 1 is barred for source 1 only with the default pair. A profile that lists its own modes has
// all of them enabled.
bool player_pad_mode_disabled(const SystemProfile* profile, int32_t source, int32_t mode) {
    const bool listed = profile && profile->pad_modes && profile->pad_mode_count > 0;
    return !listed && source == 1 && mode == 1;
}

// Splits the card evenly after taking out the 4 pixel gaps: a width of 304 with 2 modes gives 150
// each.
float player_pad_mode_width(float card_w, int32_t n) {
    if (n < 1) n = 1;
    return (card_w - float(n - 1) * 4.0f) / float(n);
}

// Returns the seat counted from 1 and falls back to 1 whenever the host gives no usable answer.
// This is not a plain getter: it calls into the host's netplay callbacks and may request a room
// refresh.
int32_t player_netplay_seat(const LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = m ? m->netplay : nullptr;
    if (!np || !np->user) return 1;
    // When the host provides take_launch, its record is the only source used and the member list
    // is not searched. Slots count from 0, so slot 2 is shown as seat 3.
    if (np->take_launch) {
        VantoLauncherCNetplayHandoff rec{};
        if (np->take_launch(np->user, &rec) != 0 && rec.requested != 0 && rec.slot >= 0) return rec.slot + 1;
    } else {
        // Members are matched by name, so the local name is needed first: the one in the settings
        // or, if that is empty, the host's default. If both are empty the search is skipped.
        char name[64];
        std::snprintf(name, sizeof name, "%s", m->settings.netplay_name);
        if (!name[0] && np->default_player_name) {
            const char* d = np->default_player_name(np->user);
            std::snprintf(name, sizeof name, "%s", d ? d : "");
        }
        if (np->room_member_count && np->room_member_get && name[0]) {
            const int32_t count = np->room_member_count(np->user);
            for (int32_t i = 0; i < count; ++i) {
                VantoLauncherCRoomMember member{};
                if (np->room_member_get(np->user, i, &member) == 0) continue;
                // The record was filled by a callback, so the terminator is forced before strcmp
                // reads the name.
                member.name[sizeof member.name - 1] = 0;
                // A negative seat means none was given, and the position in the list stands in:
                // the member at index 1 with seat -1 is shown as 2.
                if (member.name[0] && std::strcmp(member.name, name) == 0)
                    return member.seat >= 0 ? member.seat + 1 : i + 1;
            }
        }
    }
    // No seat was found, so the host is asked to refresh the room, and a later call may find it.
    // Until then the answer is 1.
    if (np->room_refresh) np->room_refresh(np->user);
    return 1;
}

// Bit i stands for hotkey index i. Without a profile, bits 0 to 10 are shown; the model can add
// bits 11 to 13 and bit 16. The last step removes bits at or above kLauncherHotkeyCount, which
// have no hotkey behind them.
uint32_t hotkey_shown_mask(const LauncherModel* m) {
    uint32_t mask = m && m->profile ? m->profile->hotkey_mask : 0x7FFu;
    if (m && m->solar_offered) mask |= 0x3800u;  // solar level up, down, resume live
    if (m && m->open_launcher_offered) mask |= 1u << 16;
    return mask & ((1u << kLauncherHotkeyCount) - 1);
}

// One column per full 280 pixels, held to 1..3: 279 gives 1, 600 gives 2 and 1200 gives 3. A
// negative width counts as 0, so the table always has a column.
int32_t hotkey_columns(float avail) {
    const int32_t w = avail > 0.0f ? int32_t(avail) : 0;
    return std::max(int32_t(1), std::min(int32_t(3), w / 280));
}

// The capture prompt takes precedence over the stored label, so a bound key shows the prompt while
// it is being changed. The model must not be null.
const char* hotkey_button_text(const LauncherModel* m, int32_t index) {
    if (index < 0 || index >= kLauncherHotkeyCount) return "(unbound)";
    if (m->hk_capture_active && m->hk_capture_index == index) return "[ press... ]";
    return m->hotkey_labels[index][0] ? m->hotkey_labels[index] : "(unbound)";
}

// ---------------------------------------------------------- rename popup ----

bool player_rename_allowed(const LauncherModel* m, int32_t p) {
    // Renaming needs source 2 and a stored pad GUID; with an empty GUID there is no particular pad
    // to attach the name to.
    if (!m) return false;
    p = clamp_player(p);
    return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0] != 0;
}

void player_rename_open(const LauncherModel* m, int32_t p) {
    if (!m) return;
    p = clamp_player(p);
    s_rename_player = p;
    // Editing happens on this copy, cut to 63 bytes, so Cancel has nothing to undo in the model.
    std::snprintf(s_rename_buf, sizeof s_rename_buf, "%s", m->player_pad_name[p]);
    s_rename_open = true;
    // Clears a failure left by an earlier attempt, so its warning does not appear in the new
    // popup.
    s_rename_failed = false;
}

bool player_rename_is_open() {
    return s_rename_open;
}

std::string player_rename_warning() {
    if (!s_rename_failed) return {};
    // The message names the pad file so the user can see what could not be written, with
    // "input.ini" standing in when no path is known.
    const char* path = launcher_binds_psx_pad_path();
    return std::string(launcher_i18n_text("The name could not be saved to")) + " " +
           (path && *path ? path : "input.ini");
}

char* player_rename_buffer() {
    return s_rename_buf;
}

void player_rename_reset_for_tests() {
    s_rename_open = false;
    s_rename_buf[0] = 0;
    s_rename_player = 0;
    s_rename_failed = false;
}

void draw_player_rename_popup(LauncherModel* m, const LauncherTheme* th) {
    // ImGui uses the title as the popup's identity too, so the open test, OpenPopup and
    // BeginPopupModal must all be given the same string.
    const char* title = launcher_i18n_text("Rename Gamepad");
    if (!s_rename_open) return;
    // Opened once, not on every frame. The position applies only when the window appears, so the
    // popup starts centred and can then be moved.
    if (!ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                                ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    }
    bool keep = true;
    if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
        // EndPopup must not be called when BeginPopupModal returns false, so this path leaves at
        // once. Clearing the flag stops the next frame from opening the popup again.
        s_rename_open = false;  // the close box
        return;
    }
    ImGui::TextUnformatted(launcher_i18n_text("Display name for this gamepad:"));
    // Focus goes to the next widget, so this must come before the text field. Doing it only on the
    // first frame leaves the user free to move focus to the buttons.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(320.0f);
    const bool enter = ImGui::InputText("##rename_pad", s_rename_buf, sizeof s_rename_buf,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    bool close = false;
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) close = true;
    ImGui::SameLine();
    // Read once, so BeginDisabled and EndDisabled stay paired. The same value also blocks Enter,
    // which would otherwise get past the disabled OK button with an empty name.
    const bool empty = s_rename_buf[0] == 0;
    if (empty) ImGui::BeginDisabled();
    const bool ok = ImGui::Button(launcher_i18n_text("OK"), ImVec2(120.0f, 0.0f));
    if (empty) ImGui::EndDisabled();
    if ((ok || enter) && !empty) {
        // The bindings drop control bytes from the name before it is stored.
        launcher_binds_rename_psx_gamepad(m, s_rename_player + 1, s_rename_buf);
        // Reports on the most recent write, so it must be read directly after the rename. A failed
        // write keeps the popup open with the typed name and a warning, and OK can be tried again.
        s_rename_failed = !launcher_binds_last_write_ok();
        close = !s_rename_failed;
    }
    const std::string warning = player_rename_warning();
    if (!warning.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(theme_of(th).warn));
        // The window sizes itself to its contents, so without a wrap limit a long file path would
        // stretch it.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440.0f);
        ImGui::TextUnformatted(warning.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    // CloseCurrentPopup acts on the popup being drawn, so it has to run before EndPopup.
    if (close || !keep) {
        s_rename_open = false;
        s_rename_failed = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---------------------------------------------------------------- panels ----

int32_t player_panel_selected_tab() {
    return s_player_tab;
}

void player_panel_select_tab(int32_t tab) {
    // Stored unchecked; the next panel_controller_draw brings it into range.
    s_player_tab = tab;
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* tp) {
    if (!m || m->pak_offered) return;  // the pak panel shows the players
    const LauncherTheme& th = theme_of(tp);
    const int32_t count = player_panel_count(m);
    // Repeated on each draw because the visible player count can shrink while a later tab is
    // selected.
    s_player_tab = player_tab_clamp(s_player_tab, count);
    if (count > 1) {
        const float tw = player_tab_width(ImGui::GetContentRegionAvail().x, count);
        for (int32_t i = 0; i < count; ++i) {
            if (i > 0) ImGui::SameLine(0.0f, 4.0f);
            const bool selected = i == s_player_tab;
            const bool has_source = m->settings.player_source[i] != 0;
            // Both branches push four colours, matching the single pop after the button. Tabs of
            // players without a source are dimmed.
            if (selected)
                push_button_colours(th.accent, th.accent, th.accent, th.highlight);
            else
                push_button_colours(th.control_bg, th.control_hover, th.accent,
                                    has_source ? th.text : th.text_dim);
            char label[48];
            // ImGui takes the widget's identity from the part after "###", so a tab keeps its
            // identity when the translated word changes.
            std::snprintf(label, sizeof label, "%s %d###ptab%d", launcher_i18n_text("PLAYER"), i + 1, i);
            if (ImGui::Button(label, ImVec2(tw, 30.0f))) s_player_tab = i;
            ImGui::PopStyleColor(4);
        }
        ImGui::Dummy(ImVec2(0.0f, th.spacing_s));
    }
    const float gap = th.spacing_m;
    const float w = ImGui::GetContentRegionAvail().x;
    // Read after the tab buttons, so a click shows the new player's card in the same frame.
    const int32_t p = s_player_tab;
    const bool pak_port = p < launcher_model_pak_ports(m);
    const float cw = player_card_width(w, gap, pak_port);
    // This outer child only fixes the column width. It has no background or border because
    // draw_player_panel draws the visible card inside it.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    launcher_ui::begin_auto_child("pc", cw);
    draw_player_panel(m, &th, p, ImGui::GetContentRegionAvail().x);
    launcher_ui::end_auto_child();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (!pak_port) return;
    // The pak card is drawn only for a kind that has a body; otherwise the player card stands
    // alone.
    const PakKind* kind = pak_kind_of(launcher_model_tpak_enabled(m, p));
    if (!kind || !kind->body) return;
    // A card narrower than the row means player_card_width chose two columns, so the pak card goes
    // beside it; otherwise it goes below.
    if (cw < w) {
        ImGui::SameLine(0.0f, gap);
    } else {
        ImGui::Dummy(ImVec2(0.0f, gap));
    }
    draw_pak_card(m, &th, p, cw);
}

void draw_player_panel(LauncherModel* m, const LauncherTheme* tp, int32_t player, float width) {
    if (!m) return;
    const LauncherTheme& th = theme_of(tp);
    const int32_t p = clamp_player(player);
    const int32_t source = m->settings.player_source[p];
    // Separates widgets that have the same label on different players' cards. No return may be
    // added between here and the matching PopID.
    ImGui::PushID(p);
    char id[16];
    std::snprintf(id, sizeof id, "player%d", p);
    launcher_ui::begin_auto_child(id, width);
    const float card_w = ImGui::GetContentRegionAvail().x;

    char title[40];
    // In netplay the first card shows the local player's seat in the room, so it can read "PLAYER
    // 3 / NETPLAY" although its settings are those of index 0.
    if (p == 0 && m->netplay_enabled)
        std::snprintf(title, sizeof title, "%s %d / %s", launcher_i18n_text("PLAYER"), player_netplay_seat(m),
                      launcher_i18n_text("NETPLAY"));
    else
        std::snprintf(title, sizeof title, "%s %d", launcher_i18n_text("PLAYER"), p + 1);
    launcher_ui::eyebrow_tracked(title);

    // Pad art, fitted into 120 x 78 and centred.
    const LauncherTexture* tex = &g_pad;
    switch (player_pad_art(m->profile, source, m->settings.pad_mode[p])) {
        case PadArt::generic:
            tex = &g_pad;
            break;
        case PadArt::analog:
            tex = &g_pad_analog;
            break;
        case PadArt::digital:
            tex = &g_pad_digital;
            break;
    }
    float aw = 120.0f, ah = 78.0f;
    if (tex->id && tex->width > 0 && tex->height > 0) {
        // The smaller scale keeps the proportions inside the box: a 256 x 128 texture gets
        // min(0.469, 0.609) and is drawn at 120 x 60.
        const float s = std::min(120.0f / float(tex->width), 78.0f / float(tex->height));
        aw = float(tex->width) * s;
        ah = float(tex->height) * s;
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (card_w - aw) * 0.5f));
    // With no texture loaded, an empty block of the full size keeps the controls below at their
    // usual height.
    if (tex->id)
        ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(tex->id)), ImVec2(aw, ah));
    else
        ImGui::Dummy(ImVec2(120.0f, 78.0f));
    ImGui::Dummy(ImVec2(0.0f, 6.0f));

    if (m->gamepads_offered && m->pad_modes_offered) {
        PadModeButton modes[8];
        const int32_t n = player_pad_modes(m->profile, modes);
        const float bw = player_pad_mode_width(card_w, n);
        for (int32_t i = 0; i < n; ++i) {
            if (i > 0) ImGui::SameLine(0.0f, 4.0f);
            const bool disabled = player_pad_mode_disabled(m->profile, source, modes[i].value);
            // A disabled mode is never marked as current, even if it is still the stored value.
            const bool current = !disabled && modes[i].value == m->settings.pad_mode[p];
            if (disabled)
                push_button_colours(th.control_bg, th.control_bg, th.control_bg, th.text_dim);
            else if (current)
                push_button_colours(th.accent, th.accent, th.accent, th.highlight);
            else
                push_button_colours(th.control_bg, th.control_hover, th.accent, th.text);
            if (disabled) ImGui::BeginDisabled();
            char label[80];
            // The index after "##" keeps the buttons distinct when labels are missing or equal.
            std::snprintf(label, sizeof label, "%s##mode%d", modes[i].label ? modes[i].label : "", i);
            if (ImGui::Button(label, ImVec2(bw, 28.0f))) launcher_model_set_pad_mode(m, p, modes[i].value);
            if (disabled) ImGui::EndDisabled();
            ImGui::PopStyleColor(4);
        }
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
    }

    ImGui::SetNextItemWidth(card_w);
    if (launcher_ui::begin_combo("##src", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0.0f, 4.0f));

    // The Configure button and the connection status share the row, each taking half of what is
    // left after the gap.
    const float half = (card_w - th.spacing_s) / 2.0f;
    if (ImGui::Button(launcher_i18n_text("Configure"), ImVec2(half, 32.0f))) launcher_model_open_config(m, p);
    ImGui::SameLine(0.0f, th.spacing_s);
    {
        const bool connected = source != 0;
        const char* status = launcher_i18n_text(connected ? "connected" : "not assigned");
        const float* colour = connected ? th.ok : th.text_dim;
        // Dot, gap and text are measured together so the group can be centred in its half; the
        // offset stays at 0 when the text is too wide.
        const float need = 10.0f + 8.0f + ImGui::CalcTextSize(status).x;
        const ImVec2 start = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(start.x + std::max(0.0f, (half - need) * 0.5f), start.y));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The dot has radius 5 and sits 16 down, in the middle of the 32 pixel row.
        const ImVec2 centre(at.x + 5.0f, at.y + 16.0f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 c = ImGui::GetColorU32(v4(colour));
        if (connected)
            dl->AddCircleFilled(centre, 5.0f, c, 16);
        else
            dl->AddCircle(centre, 5.0f, c, 16, 1.5f);
        // Shapes added to the draw list take no room in the layout, so this block reserves the
        // dot's space and sets the row height.
        ImGui::Dummy(ImVec2(10.0f, 32.0f));
        ImGui::SameLine(0.0f, 8.0f);
        // Lowers the text to the middle of the row: a line height of 14 gives (32 - 14) / 2 = 9.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32.0f - ImGui::GetTextLineHeight()) * 0.5f);
        text_coloured(colour, status);
    }

    if (p < launcher_model_pak_ports(m)) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        pak_kind_picker(m, p, card_w);
    }

    launcher_ui::end_auto_child();
    ImGui::PopID();
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* tp) {
    if (!m) return;
    const LauncherTheme& th = theme_of(tp);
    launcher_ui::begin_auto_child("input", 0.0f);
    launcher_ui::eyebrow_tracked(launcher_i18n_text("INPUT"));
    struct Option {
        int32_t (*shown)(const LauncherModel*);
        const char* label;
        int32_t (*state)(const LauncherModel*);
        void (*toggle)(LauncherModel*);
        const char* tip;
    };
    // Each row is driven by its functions: whether to show it, its current state and how to flip
    // it. A new option needs only a new entry; a null tip means no tooltip.
    static const Option kOptions[] = {
        {launcher_model_multitap_available, "Multitap", launcher_model_multitap_enabled,
         launcher_model_toggle_multitap,
         "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
         "ports. "
         "Netplay lobbies with 3 or more players always use multitap."},
        {launcher_model_multitap_analog_available, "Multitap analog (hack)",
         launcher_model_multitap_analog_enabled, launcher_model_toggle_multitap_analog,
         "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital "
         "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby."},
        {[](const LauncherModel* mm) -> int32_t { return launcher_model_virtual_stylus_available(mm); },
         "Virtual Stylus",
         [](const LauncherModel* mm) -> int32_t { return launcher_model_virtual_stylus_enabled(mm); },
         launcher_model_toggle_virtual_stylus, nullptr},
    };
    // Spacing goes between the rows actually drawn, so a hidden first option leaves no gap at the
    // top.
    bool first = true;
    for (const Option& o : kOptions) {
        if (!o.shown(m)) continue;
        if (!first) ImGui::Dummy(ImVec2(0.0f, th.spacing_s));
        first = false;
        const bool state = o.state(m) != 0;
        bool shown = state;
        // The checkbox edits a local copy, and the model changes only through toggle. As toggle
        // flips the state and does not set it, the state is read again first, so it is called only
        // while the two still differ.
        if (ImGui::Checkbox(launcher_i18n_text(o.label), &shown) && shown != (o.state(m) != 0)) o.toggle(m);
        if (o.tip) wrapped_tooltip(launcher_i18n_text(o.tip));
    }
    launcher_ui::end_auto_child();
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* tp) {
    if (!m) return;
    const LauncherTheme& th = theme_of(tp);
    launcher_ui::begin_auto_child("hotkeys", 0.0f);
    launcher_ui::eyebrow_tracked(launcher_i18n_text("HOTKEYS"));
    const uint32_t mask = hotkey_shown_mask(m);
    // A first pass finds the widest translated name among the shown hotkeys, so the buttons line
    // up in the second pass.
    float label_w = 0.0f;
    for (int32_t i = 0; i < kLauncherHotkeyCount; ++i)
        if (mask & (1u << i))
            label_w = std::max(label_w, ImGui::CalcTextSize(launcher_i18n_text(launcher_hotkey_name(i))).x);
    const int32_t cols = hotkey_columns(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginTable("hk", cols)) {
        for (int32_t i = 0; i < kLauncherHotkeyCount; ++i) {
            if (!(mask & (1u << i))) continue;
            ImGui::TableNextColumn();
            // Unbound hotkeys all show the same button text, so the index is what tells their
            // buttons apart.
            ImGui::PushID(i);
            const char* name = launcher_i18n_text(launcher_hotkey_name(i));
            ImGui::AlignTextToFramePadding();
            text_coloured(th.text_dim, name);
            // The gap makes up for the name's own width: with a widest name of 100, a name of 60
            // gets a gap of 56 and its button starts at 116, as it does for the widest name with a
            // gap of 16.
            ImGui::SameLine(0.0f, label_w + 16.0f - ImGui::CalcTextSize(name).x);
            // Kept in a constant because the button below can start a capture, and the colour must
            // be popped only if it was pushed.
            const bool capturing = m->hk_capture_active && m->hk_capture_index == i;
            if (capturing) ImGui::PushStyleColor(ImGuiCol_Text, v4(th.accent));
            char label[64];
            std::snprintf(label, sizeof label, "%s##hk", hotkey_button_text(m, i));
            if (ImGui::Button(label, ImVec2(130.0f, 0.0f))) launcher_model_begin_hk_capture(m, i);
            if (capturing) ImGui::PopStyleColor();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    launcher_ui::end_auto_child();
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme* tp) {
    if (!m) return;
    const LauncherTheme& th = theme_of(tp);
    launcher_ui::begin_auto_child("identity", 0.0f);
    launcher_ui::eyebrow_tracked(launcher_i18n_text("ONLINE"));
    ImGui::TextUnformatted(launcher_i18n_text("Player name"));
    ImGui::SetNextItemWidth(-1.0f);
    // Typing changes the model's settings directly; there is no separate confirm step, and the
    // field's own size limits the length.
    ImGui::InputTextWithHint("##identity_name", launcher_i18n_text("console default"),
                             m->settings.console_name, sizeof m->settings.console_name);
    // This tests the text field just above, so no widget may come between them. The text goes
    // through "%s" so that a percent sign in a translation is not read as a format.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s",
                          launcher_i18n_text("The name other players see online (the console nickname). "
                                             "Leave empty for the default."));
    // The host's text is optional: null or empty draws neither the line nor the space above it.
    if (m->identity_text && *m->identity_text) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_dim));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(m->identity_text);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    launcher_ui::end_auto_child();
}
