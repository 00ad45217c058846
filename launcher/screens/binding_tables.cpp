/*
 * Draws the binding tables of the shown player and turns clicks on their buttons into captures.
 * draw_binding_tables picks a PS1 pad table, a PS1 key table or the generic one; a click only
 * begins a capture in the model, and the capture routing later writes the binding. The tables read
 * the labels and the capture state again on each frame, so they keep no copy of a binding. What
 * lives here between frames is the auto map position, the result of the last profile save and the
 * screen rectangles of the drawn buttons. The width and grid functions are pure arithmetic, apart
 * from drawing.
 */
#include "launcher/screens/binding_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <SDL2/SDL.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/other_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/controller_view.h"
#include "launcher/screens/launcher_imgui.h"

namespace {

// Times on the ImGui::GetTime clock up to which a save result shows. 0.0 shows nothing.
double s_profile_saved_until = 0.0, s_kb_profile_saved_until = 0.0;
bool s_profile_save_ok = true, s_kb_profile_save_ok = true;
// Player and position of a running auto map, both -1 when none runs. The position is the next cell
// to capture, so it is one ahead of the capture under way.
int s_automap_player = -1, s_automap_i = -1;

// Where a button was last drawn, stamped with the frame number so that an old rectangle can be
// told from a current one. Frame -1 means it was never drawn.
struct CellRect {
    ImVec2 min, max;
    int frame = -1;
};
// First index is the button, second the slot: 0 for the pad binding or the primary key, 1 for the
// alternate key.
CellRect s_cells[24][2];

const char* tr(const char* s) {
    return launcher_i18n_text(s);
}

ImVec4 col(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// The index is clamped to 0..7 because it goes straight into the per-player arrays. It counts from
// 0, while the launcher_binds calls take p + 1.
int shown_player(const LauncherModel* m) {
    const int p = m ? m->config_player : 0;
    return p < 0 ? 0 : (p > 7 ? 7 : p);
}

// The profile's own name wins; a button beyond the profile's list falls back to the common name.
const char* button_name(const LauncherModel* m, int b) {
    if (b < 0 || b > 23) return "?";
    if (m && m->profile && m->profile->pad_buttons && b < m->profile->pad_button_count)
        return m->profile->pad_buttons[b].name;
    return launcher_button_name(b);
}

// Measures the translated names, since those are what gets drawn.
float widest_name(const LauncherModel* m, int count) {
    float w = 0.0f;
    for (int b = 0; b < count; ++b) w = std::max(w, ImGui::CalcTextSize(tr(button_name(m, b))).x);
    return w;
}

// Reads the rectangle of the last submitted item, so it has to be called after the button and
// before another item is drawn.
void note_cell(int button, int slot) {
    if (button < 0 || button > 23 || slot < 0 || slot > 1) return;
    s_cells[button][slot] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetFrameCount()};
}

// Leaves the cursor on the same line at the label width, so the buttons of a column line up
// whatever the length of their names.
void cell_label(const LauncherTheme* th, const char* name, float label_width) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th->text_dim), "%s", name);
    ImGui::SameLine(0.0f, bind_label_gap(label_width, ImGui::CalcTextSize(name).x));
}

// An accent-filled button for a slot being captured.
bool accent_button(const LauncherTheme* th, const char* label, const ImVec2& size) {
    ImGui::PushStyleColor(ImGuiCol_Button, col(th->accent));
    ImGui::PushStyleColor(ImGuiCol_Text, col(th->highlight));
    const bool pressed = ImGui::Button(label, size);
    ImGui::PopStyleColor(2);
    return pressed;
}

// The max keeps the item from starting left of the line's own start when the window is narrower
// than the item.
void right_aligned_cursor(float width) {
    const float x = ImGui::GetWindowContentRegionMax().x - width;
    ImGui::SameLine(std::max(x, ImGui::GetCursorPosX()));
}

// The saved line: confirmed only after the file was written.
void saved_line(const LauncherTheme* th, double until, bool ok) {
    if (ImGui::GetTime() >= until) return;
    if (ok)
        ImGui::TextColored(col(th->link), "%s", tr("Input Profile Saved!"));
    else
        ImGui::TextColored(col(th->warn), "%s", tr("The input profile could not be written."));
}

// Must directly follow the save call, because it asks for the outcome of the last write. The
// message then stays for 2.5 seconds.
void save_result(double* until, bool* ok) {
    *ok = launcher_binds_last_write_ok() != 0;
    *until = ImGui::GetTime() + 2.5;
}

// Call after the capture has begun, as it does nothing without one. If the pad is still held, for
// instance by the press that activated the button on screen, that input would be bound at once;
// the flag makes the capture routing ignore the pad until it rests. The flag serves single
// captures too, not just map-all.
void wait_rest_if_held(LauncherModel* m, int p) {
    if (!m->capture_active) return;
    const LauncherGamepadInfo* pad = controller_player_pad(m, p, g_pads, g_pad_count);
    if (pad && !launcher_input_gamepad_at_rest(pad->id)) m->map_all_wait_rest = 1;
}

// Assist captures are left out because they keep an action number in capture_button, which could
// equal a button number here and light up the wrong cell.
bool pad_capture_of(const LauncherModel* m, int button) {
    return m->capture_active && m->capture_pad && !m->capture_assist && m->capture_button == button;
}

bool key_capture_of(const LauncherModel* m, int button, int slot) {
    return m->capture_active && !m->capture_pad && !m->capture_assist && m->capture_button == button &&
           m->capture_slot == slot;
}

const char* map_all_suffix(const LauncherModel* m) {
    return m->map_all_active ? " \xE2\x80\x94 Map All" : "";
}

// ---- PS1 gamepad table ----

// The width the tables lay out in, less a scroll bar's whether the page
// shows one or not: a grid that changed with the bar would bring it back.
float bind_table_room() {
    return std::max(0.0f, ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize);
}

// One button per cell, each with a single pad binding. The label width is measured first, since
// the grid derives its column count from it.
void psx_pad_table(LauncherModel* m, const LauncherTheme* th, int p) {
    // The translated text is the format string itself, so a translation has to keep the %d.
    ImGui::TextColored(col(th->link), tr("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
    const float label_w = psx_bind_label_width(widest_name(m, 24));
    const PsxBindGrid grid = psx_bind_grid(bind_table_room(), label_w, false);
    const ImVec2 button(grid.button_width, 0.0f);
    if (ImGui::BeginTable("psx_pad_binds", grid.columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < grid.columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, grid.column_width);
        for (int r = 0; r < grid.rows; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < grid.columns; ++c) {
                ImGui::TableSetColumnIndex(c);
                const int b = psx_bind_grid_button(grid, r, c);
                if (b < 0) continue;
                // Many buttons can carry the same text, such as "(unbound)". The button number in
                // the ID stack keeps Dear ImGui from treating them as one widget.
                ImGui::PushID(b);
                cell_label(th, tr(button_name(m, b)), label_w);
                bool pressed;
                if (pad_capture_of(m, b)) {
                    pressed = accent_button(
                        th, tr(m->map_all_wait_rest ? "[ release button... ]" : "[ press a button... ]"),
                        button);
                } else {
                    const char* label = m->pad_labels[p][b][0] ? m->pad_labels[p][b] : "(unbound)";
                    pressed = ImGui::Button(label, button);
                }
                note_cell(b, 0);
                if (pressed) {
                    // A click asks for this one button only. With the flag left set, the end of
                    // the capture would advance map-all to another button instead of stopping.
                    m->map_all_active = 0;
                    launcher_model_begin_pad_capture(m, b);
                    wait_rest_if_held(m, p);
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(tr("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        wait_rest_if_held(m, p);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    right_aligned_cursor(120);
    if (ImGui::Button(tr("Save Profile"), ImVec2(120, 0))) {
        launcher_binds_save_psx_gamepad(m, p + 1);
        save_result(&s_profile_saved_until, &s_profile_save_ok);
    }
    // Empty unless a pad capture runs, so no line is taken up otherwise.
    const std::string status = psx_pad_capture_status(m);
    if (!status.empty()) ImGui::TextColored(col(th->warn), "%s", status.c_str());
    saved_line(th, s_profile_saved_until, s_profile_save_ok);
}

// ---- PS1 keyboard table ----

void key_slot(LauncherModel* m, const LauncherTheme* th, int p, int b, int slot, float width) {
    // Both slots of a button sit under the same outer ID and may show equal texts; the slot number
    // separates them.
    ImGui::PushID(slot);
    // Narrow padding: key names stay whole in the narrower buttons of a
    // small window (a label that fits is centred either way).
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, ImGui::GetStyle().FramePadding.y));
    const char* label = slot == 0 ? m->key_labels[p][b] : m->alt_key_labels[p][b];
    const bool bound = bind_label_bound(label);
    const bool capturing = key_capture_of(m, b, slot);
    bool pressed;
    if (capturing) {
        pressed = accent_button(th, tr("[ press... ]"), ImVec2(width, 0));
    } else {
        // Only a bound label is checked, or unbound slots would be reported as sharing a key.
        const bool dup = bound && psx_key_label_duplicated(m, p, label);
        const char* shown = bound ? label : (slot == 0 ? "(unbound)" : "-");
        // Counts the colours pushed below, 0 or 1, so that the pop matches. A duplicate is shown
        // in the warning colour and an empty alternate slot is dimmed; an empty primary slot keeps
        // the normal colour.
        const int pushed = dup ? 1 : (!bound && slot == 1 ? 1 : 0);
        if (dup)
            ImGui::PushStyleColor(ImGuiCol_Text, col(th->warn));
        else if (pushed)
            ImGui::PushStyleColor(ImGuiCol_Text, col(th->text_dim));
        pressed = ImGui::Button(shown, ImVec2(width, 0));
        // Popped before the tooltip is built, or its text would take the button's colour.
        ImGui::PopStyleColor(pushed);
        if (ImGui::IsItemHovered()) {
            const char* which = tr(slot == 0 ? "Primary" : "Alternate");
            const char* text = bound ? label : tr("(unbound)");
            if (dup)
                ImGui::SetTooltip(
                    "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to "
                    "clear",
                    which, text, psx_key_also_bound(m, p, b, slot).c_str());
            else
                ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear",
                                  which, text);
        }
    }
    note_cell(b, slot);
    // Right-click clears like Backspace: the stored code is 0.
    if (!capturing && bound && !m->capture_active && ImGui::IsItemHovered() && ImGui::IsMouseReleased(1))
        launcher_binds_set_button_slot(m, p + 1, b, slot, 0);
    // Ends map-all for the same reason as in the pad table: a click means this slot alone.
    if (pressed) {
        m->map_all_active = 0;
        launcher_model_begin_capture_slot(m, b, slot);
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// Same layout as the pad table, but with two buttons per cell, primary and alternate, which is why
// the grid is asked for its keyboard widths.
void psx_key_table(LauncherModel* m, const LauncherTheme* th, int p) {
    ImGui::TextColored(col(th->link), tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    ImGui::SameLine();
    ImGui::TextColored(col(th->text_dim), "%s",
                       tr("  (click to rebind, right-click to clear; yellow = bound more than once)"));
    const float label_w = psx_bind_label_width(widest_name(m, 24));
    const PsxBindGrid grid = psx_bind_grid(bind_table_room(), label_w, true);
    if (ImGui::BeginTable("psx_key_binds", grid.columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < grid.columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, grid.column_width);
        for (int r = 0; r < grid.rows; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < grid.columns; ++c) {
                ImGui::TableSetColumnIndex(c);
                const int b = psx_bind_grid_button(grid, r, c);
                if (b < 0) continue;
                ImGui::PushID(b);
                cell_label(th, tr(button_name(m, b)), label_w);
                key_slot(m, th, p, b, 0, grid.button_width);
                // This 6 pixel gap is also counted in psx_bind_grid; changing one without the
                // other makes the cells wider or narrower than their columns.
                ImGui::SameLine(0.0f, 6.0f);
                key_slot(m, th, p, b, 1, grid.button_width);
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(tr("Map All Bindings"))) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    right_aligned_cursor(120);
    if (ImGui::Button(tr("Save Profile"), ImVec2(120, 0))) {
        launcher_binds_save_psx_keyboard(m, p + 1);
        save_result(&s_kb_profile_saved_until, &s_kb_profile_save_ok);
    }
    const std::string status = psx_key_capture_status(m);
    if (!status.empty()) ImGui::TextColored(col(th->warn), "%s", status.c_str());
    saved_line(th, s_kb_profile_saved_until, s_kb_profile_save_ok);
}

// ---- generic table ----

void automap_step(LauncherModel* m, int p, int count, bool gamepad) {
    // Runs once per frame and begins the next capture when none is active. With a count of 10,
    // calls at positions 0 to 9 each begin a capture; the position is then 10, and the first call
    // after the last capture ends clears the run. While another player is shown, the run stands
    // still but is not forgotten.
    if (s_automap_player != p || s_automap_i < 0) return;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        s_automap_player = s_automap_i = -1;
        return;
    }
    // Has to come before the end test: the position already equals the count while the last
    // capture is still waiting for its input.
    if (m->capture_active) return;
    if (s_automap_i >= count) {
        s_automap_player = s_automap_i = -1;
        return;
    }
    if (gamepad) {
        const LauncherGamepadInfo* pad = controller_player_pad(m, p, g_pads, g_pad_count);
        // The input that just became a binding may still be held, and the next capture would take
        // it as well.
        if (pad && !launcher_input_gamepad_at_rest(pad->id)) return;
    }
    // Follows the order of the table's cells, so the highlighted button moves through the table
    // row by row.
    const int b = generic_bind_cell_button(m->profile, count, s_automap_i);
    if (gamepad)
        launcher_model_begin_pad_capture(m, b);
    else
        launcher_model_begin_capture(m, b);
    ++s_automap_i;
}

// Serves the profiles without a table of their own. The heading, the number of slots and the
// source of the texts depend on the profile and on settings_mode; the cell layout is shared.
void generic_table(LauncherModel* m, const LauncherTheme* th, int p) {
    launcher_binds_refresh(m);
    const SystemProfile* prof = m->profile;
    const VantoLauncherCSettings& s = m->settings;
    const bool gamepad_player = s.player_source[p] == 2;
    // In this mode the texts come from the settings block instead of the model's label arrays,
    // there is one slot per button, and a reset goes through the model.
    const bool settings_mode = m->assist_offered == 1;
    int slots = 1;
    bool pad_buttons = false;
    if (settings_mode) {
        ImGui::TextColored(col(th->link), tr("INPUT BINDINGS - PLAYER %d"), p + 1);
        pad_buttons = gamepad_player;
    } else {
        // A profile with 0 key slots still gets one button per cell.
        slots = std::max(1, prof ? int(prof->key_slots) : 1);
        if (prof && prof->pak_slots != 0) {
            ImGui::TextColored(col(th->link), tr("INPUT BINDINGS - PLAYER %d"), p + 1);
            // Pad bindings are offered only where a cell has a single slot; with two slots both
            // hold keys.
            pad_buttons = slots == 1 && gamepad_player;
        } else {
            ImGui::TextColored(col(th->link), tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
        }
    }
    // 24 is the highest number of buttons the names, labels and cell rectangles are handled for in
    // this code.
    const int count = std::min(24, launcher_model_active_button_count(m, p));
    // Done before the table is drawn, so that a capture begun here is highlighted in the same
    // frame.
    automap_step(m, p, count, gamepad_player);

    const float label_w = generic_bind_label_width(widest_name(m, count));
    const float cell_w = generic_bind_cell_width(label_w, slots);
    const bool grid = generic_bind_grid_used(prof, count);
    // A profile's grid fixes the columns regardless of the window; otherwise as many as fit are
    // used, from 1 to 4.
    const int columns =
        grid ? int(prof->bind_grid_columns) : generic_bind_columns(ImGui::GetContentRegionAvail().x, cell_w);
    if (count > 0 && ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
        for (int k = 0; k < count; ++k) {
            // Cells fill row by row: with 3 columns, k = 4 lands in the second row, second column.
            if (k % columns == 0) ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(k % columns);
            const int b = generic_bind_cell_button(prof, count, k);
            ImGui::PushID(b);
            cell_label(th, tr(button_name(m, b)), label_w);
            if (slots == 1) {
                char text[96];
                bool capturing;
                if (pad_buttons) {
                    capturing = pad_capture_of(m, b);
                    if (settings_mode)
                        settings_pad_label(s.pad_bind[p][b], text, sizeof text);
                    else
                        std::snprintf(text, sizeof text, "%s",
                                      m->pad_labels[p][b][0] ? m->pad_labels[p][b] : "(unbound)");
                } else {
                    capturing = key_capture_of(m, b, 0);
                    if (settings_mode) {
                        // The stored number is checked against SDL's scancode range before the
                        // cast; 0 and anything outside the range read "(unbound)".
                        const char* n = s.key_bind[p][b] > 0 && s.key_bind[p][b] < SDL_NUM_SCANCODES
                                            ? SDL_GetScancodeName(SDL_Scancode(s.key_bind[p][b]))
                                            : "";
                        std::snprintf(text, sizeof text, "%s", n && n[0] ? n : "(unbound)");
                    } else {
                        std::snprintf(text, sizeof text, "%s",
                                      m->key_labels[p][b][0] ? m->key_labels[p][b] : "(unbound)");
                    }
                }
                bool pressed;
                if (capturing)
                    pressed = accent_button(
                        th, tr(pad_buttons ? "[ press a button... ]" : "[ press a key... ]"), ImVec2(160, 0));
                else
                    pressed = ImGui::Button(text, ImVec2(160, 0));
                note_cell(b, 0);
                if (pressed) {
                    if (pad_buttons)
                        launcher_model_begin_pad_capture(m, b);
                    else
                        launcher_model_begin_capture(m, b);
                }
            } else {
                // Slot 0 shows the primary key label, a later slot the alternate one.
                for (int l = 0; l < slots; ++l) {
                    if (l > 0) ImGui::SameLine(0.0f, 6.0f);
                    ImGui::PushID(l);
                    const char* label = l == 0 ? m->key_labels[p][b] : m->alt_key_labels[p][b];
                    bool pressed;
                    if (key_capture_of(m, b, l))
                        pressed = accent_button(th, tr("[ press a key... ]"), ImVec2(118, 0));
                    else
                        pressed = ImGui::Button(label[0] ? label : "(unbound)", ImVec2(118, 0));
                    note_cell(b, l);
                    if (pressed) launcher_model_begin_capture_slot(m, b, l);
                    ImGui::PopID();
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }

    const bool automap = s_automap_player == p && s_automap_i >= 0;
    if (automap) {
        if (ImGui::Button(tr("Cancel Auto Map"))) s_automap_player = s_automap_i = -1;
    } else if (ImGui::Button(tr("Auto Map All"))) {
        // Only sets the start; automap_step begins the first capture on the next frame.
        s_automap_i = 0;
        s_automap_player = p;
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) {
        // The model's reset takes the player counted from 0, the bindings call counted from 1.
        if (settings_mode)
            launcher_model_reset_player_bindings(m, m->config_player);
        else
            launcher_binds_reset_player(m, p + 1);
    }
    // Tested again instead of reusing automap, because the button above may have started or
    // cancelled the run in this frame.
    if (s_automap_player == p && s_automap_i >= 0) {
        const LauncherGamepadInfo* pad =
            gamepad_player ? controller_player_pad(m, p, g_pads, g_pad_count) : nullptr;
        // The same state in which automap_step holds back, so the user learns why nothing
        // advances.
        if (!m->capture_active && pad && !launcher_input_gamepad_at_rest(pad->id)) {
            ImGui::TextColored(col(th->warn), "%s", tr("Auto Map - release the controller to continue"));
        } else {
            // Steps back to the cell being captured, as the position is already one ahead. In the
            // frame the run starts k is -1 and button 0 is named until the first capture begins.
            const int k = s_automap_i - 1;
            const int b = k >= 0 && k < count ? generic_bind_cell_button(prof, count, k) : 0;
            ImGui::TextColored(col(th->accent), tr("Auto Map %d/%d - press %s%s"), s_automap_i, count,
                               tr(button_name(m, b)), gamepad_player ? tr(" on the controller") : "");
        }
    } else if (m->capture_active && !m->capture_assist) {
        ImGui::TextColored(col(th->warn), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
    }
}

}  // namespace

// 20 pixels of space after the widest name, and at least 90 in total: a widest name of 60 gives
// 90, one of 100 gives 120.
float psx_bind_label_width(float widest) {
    return std::max(90.0f, widest + 20.0f);
}

// Column width with full-size buttons. The keyboard's 224 is two buttons of 112, then come the 6
// pixel gap and 16 pixels of spacing; a label width of 90 gives 336 for keys and 246 for the pad.
float psx_bind_column_width(float label_width, bool keyboard) {
    return keyboard ? label_width + 224.0f + 6.0f + 16.0f : label_width + 140.0f + 16.0f;
}

// The space from the end of the text to the button. With a label width of 120 and a text of 50 it
// is 70; a text too long for its column still keeps 20.
float bind_label_gap(float label_width, float text_width) {
    return std::max(20.0f, label_width - text_width);
}

// Prefers more columns and accepts the first count whose buttons reach the least width. For a pad
// table with 700 available and a label width of 120, fixed is 136: three columns leave 89 per
// button, below 120, while two leave 206, capped at 140. The result is 2 columns of 12 rows, each
// 276 wide.
PsxBindGrid psx_bind_grid(float available, float label_width, bool keyboard) {
    const int slots = keyboard ? 2 : 1;
    const float full = keyboard ? 112.0f : 140.0f, least = keyboard ? 90.0f : 120.0f;
    const float fixed = label_width + float(slots - 1) * 6.0f + 16.0f;
    constexpr float kCellPadding = 8.0f;  // the table's own padding around each column
    PsxBindGrid g;
    for (const int columns : {3, 2, 1}) {
        const float room = available / float(columns) - kCellPadding - fixed;
        // Rounded down so that the buttons together never exceed the room that was computed for
        // them.
        float width = std::min(full, std::floor(room / float(slots)));
        // One column is the last resort and is taken even below the least width. The 40 pixel
        // floor then keeps the width usable when the room is tiny or negative, at the price of a
        // table wider than the space.
        if (width < least && columns > 1) continue;
        width = std::max(width, 40.0f);
        g.columns = columns;
        // Division rounded up, so a partly filled last column would still get its rows.
        g.rows = (24 + columns - 1) / columns;
        g.button_width = width;
        g.column_width = fixed + float(slots) * width;
        break;
    }
    return g;
}

// Buttons run down each column first: with 12 rows, row 0 of column 1 is entry 12 of the order.
// Returns -1 for a place outside the grid or past the 24th button.
int psx_bind_grid_button(const PsxBindGrid& grid, int row, int column) {
    if (row < 0 || row >= grid.rows || column < 0 || column >= grid.columns) return -1;
    const int at = column * grid.rows + row;
    return at < 24 ? kPsxGamepadBindOrder[at] : -1;
}

// The same lookup for the fixed layout of 3 columns with 8 rows; row 7 of column 2 is entry 23.
int psx_bind_cell_button(int row, int column) {
    if (row < 0 || row > 7 || column < 0 || column > 2) return -1;
    return kPsxGamepadBindOrder[column * 8 + row];
}

float generic_bind_label_width(float widest) {
    return std::max(70.0f, widest + 20.0f);
}

// One button of 160, or two of 118 with a 6 pixel gap, plus 16 of spacing. These match the sizes
// generic_table draws, so change them together. A label width of 70 gives 246 or 328.
float generic_bind_cell_width(float label_width, int slots) {
    return slots <= 1 ? label_width + 160.0f + 16.0f : label_width + 118.0f + 6.0f + 118.0f + 16.0f;
}

// With cells of 246, a width of 500 gives 2 columns and 1000 gives 4, the maximum. A width below
// one cell still gives 1, and a cell width of zero or less never reaches the division.
int generic_bind_columns(float available, float cell_width) {
    if (cell_width <= 0.0f) return 1;
    return std::max(1, std::min(4, int(available / cell_width)));
}

// The grid has to hold exactly as many cells as there are buttons to show; otherwise the table
// uses plain button order.
bool generic_bind_grid_used(const SystemProfile* prof, int count) {
    return prof && prof->bind_grid && prof->bind_grid_columns > 0 && prof->bind_grid_rows > 0 &&
           prof->bind_grid_columns * prof->bind_grid_rows == count;
}

// k counts cells row by row, but the profile lists its grid column by column. With 3 columns and 4
// rows, k = 4 is row 1, column 1, which is entry 1 + 1 * 4 = 5. Expects k within 0..count-1.
int generic_bind_cell_button(const SystemProfile* prof, int count, int k) {
    if (!generic_bind_grid_used(prof, count)) return k;
    const int columns = prof->bind_grid_columns, rows = prof->bind_grid_rows;
    return prof->bind_grid[k / columns + (k % columns) * rows];
}

// Null, empty and the literal "(unbound)" all count as no binding.
bool bind_label_bound(const char* label) {
    return label && label[0] && std::strcmp(label, "(unbound)") != 0;
}

namespace {

// The default map drives the d-pad and the left stick with the same arrow
// keys: a stick direction holding its d-pad direction's key is that one
// binding, not a second one. -1 for a button without a partner.
int stick_partner(int b) {
    // Buttons 0..3 pair with 16..19 and back: 0 gives 16, 19 gives 3, 5 gives -1.
    return b >= 0 && b <= 3 ? b + 16 : b >= 16 && b <= 19 ? b - 16 : -1;
}

bool holds_key(const LauncherModel* m, int player, int b, const char* label) {
    return std::strcmp(m->key_labels[player][b], label) == 0 ||
           std::strcmp(m->alt_key_labels[player][b], label) == 0;
}

}  // namespace

// Compares label texts over both slots of all 24 buttons. A key on buttons 0 and 16 counts once
// and is no duplicate; add it to button 5 and the count is 2. The same key in both slots of one
// button also counts twice.
bool psx_key_label_duplicated(const LauncherModel* m, int player, const char* label) {
    if (!m || !bind_label_bound(label) || player < 0 || player > 7) return false;
    int seen = 0;
    for (int b = 0; b < 24; ++b) {
        const int partner = stick_partner(b);
        // Skips only the stick half of a pair. Skipping both halves would leave the shared key
        // uncounted, and a third button using it would go unnoticed.
        if (b >= 16 && partner >= 0 && holds_key(m, player, partner, label)) continue;
        seen += std::strcmp(m->key_labels[player][b], label) == 0;
        seen += std::strcmp(m->alt_key_labels[player][b], label) == 0;
    }
    return seen > 1;
}

// Names the other holders of the key in one slot, separated by commas. Returns an empty text for
// an unbound slot or indices out of range.
std::string psx_key_also_bound(const LauncherModel* m, int player, int button, int slot) {
    if (!m || player < 0 || player > 7 || button < 0 || button > 23) return "";
    const char* label = slot == 0 ? m->key_labels[player][button] : m->alt_key_labels[player][button];
    if (!bind_label_bound(label)) return "";
    std::string out;
    for (int b = 0; b < 24; ++b) {
        // Here the partner is skipped from either side, so neither the d-pad nor the stick
        // direction lists the other.
        if (b == stick_partner(button)) continue;
        // Only the asked slot itself is excluded; the same key in the button's other slot is still
        // listed.
        const bool primary = std::strcmp(m->key_labels[player][b], label) == 0 && !(slot == 0 && b == button);
        const bool alternate =
            std::strcmp(m->alt_key_labels[player][b], label) == 0 && !(slot == 1 && b == button);
        if (!primary && !alternate) continue;
        if (!out.empty()) out += ", ";
        out += tr(button_name(m, b));
    }
    // Limits the tooltip text to 160 bytes without splitting a UTF-8 character. If byte 160 is the
    // second byte of a two-byte character, the cut moves back to 159 and the whole character goes.
    if (out.size() > 160) {
        size_t cut = 160;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

// Empty unless a pad capture of a player's button runs. The translated sentences serve as format
// strings and must keep their %s placeholders in number and order; a result beyond 255 bytes is
// cut.
std::string psx_pad_capture_status(const LauncherModel* m) {
    if (!m || !m->capture_active || !m->capture_pad || m->capture_assist) return "";
    char text[256];
    if (m->map_all_wait_rest)
        std::snprintf(text, sizeof text, tr("Release Button (Esc cancels, Backspace unbinds)%s"),
                      map_all_suffix(m));
    else
        std::snprintf(text, sizeof text, tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                      tr(button_name(m, m->capture_button)), map_all_suffix(m));
    return text;
}

// The counterpart for key captures, with the same demand on translations. Slot 1 is described as
// the alternate one.
std::string psx_key_capture_status(const LauncherModel* m) {
    if (!m || !m->capture_active || m->capture_pad || m->capture_assist) return "";
    char text[256];
    std::snprintf(text, sizeof text, tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                  tr(m->capture_slot == 1 ? "an alternate key / mouse button" : "a key"),
                  tr(button_name(m, m->capture_button)), map_all_suffix(m));
    return text;
}

// Does nothing without a model or a theme. A PS1 player set to a gamepad gets the pad table only
// when a pad GUID is stored; without one the keyboard table shows.
void draw_binding_tables(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th) return;
    const int p = shown_player(m);
    if (profile_is(m, "psx")) {
        if (m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0])
            psx_pad_table(m, th, p);
        else
            psx_key_table(m, th, p);
        return;
    }
    generic_table(m, th, p);
}

// Gives the rectangle if the cell was drawn in this frame or the one before: a cell drawn in frame
// 100 is found in 101 but not in 102. Either output pointer may be null.
bool binding_cell_rect(int button, int slot, ImVec2* min, ImVec2* max) {
    if (button < 0 || button > 23 || slot < 0 || slot > 1) return false;
    const CellRect& r = s_cells[button][slot];
    // The test for a negative stamp is needed on its own: at frame count 0 the limit is -1, and a
    // cell never drawn would pass.
    if (r.frame < 0 || r.frame < ImGui::GetFrameCount() - 1) return false;
    if (min) *min = r.min;
    if (max) *max = r.max;
    return true;
}

// Reports -1 for both when no run is active; the index is the next cell, not the one being
// captured.
void binding_tables_automap_state(int* player, int* index) {
    if (player) *player = s_automap_player;
    if (index) *index = s_automap_i;
}

// The cell stamps are cleared too, as a new Dear ImGui context counts its frames from the start
// and old stamps could look current.
void binding_tables_reset_for_tests() {
    s_profile_saved_until = s_kb_profile_saved_until = 0.0;
    s_profile_save_ok = s_kb_profile_save_ok = true;
    s_automap_player = s_automap_i = -1;
    for (auto& row : s_cells)
        for (CellRect& r : row) r = CellRect{};
}
