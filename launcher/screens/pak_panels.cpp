/*
 * Draws the Transfer Pak cards and the solar sensor panel, and holds the small layout and text
 * rules they use. panel_tpak_draw collects the ports that need a card, works out columns and
 * width, and draw_pak_card then calls the body function that kPakKinds names for the port's kind.
 * The drawing code reads the model's settings directly but changes them through launcher_model
 * functions, some of them from file picker callbacks. Only the solar text edits keep state here,
 * in file-level buffers that outlive a frame.
 */
#include "launcher/screens/pak_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"

// A null body means the kind gets no card. The kind numbers are compared with what
// launcher_model_tpak_enabled returns, so they have to match its values.
const PakKind kPakKinds[kPakKindCount] = {
    {0, "None", nullptr},
    {1, "Transfer Pak", pak_body_transfer},
};

namespace {

// Solar edits in progress survive between frames until saved or cancelled.
char s_zip_buf[16];
// One flag and buffer serve the whole program, so the panel can be drawn only once per frame.
// Switching to the fixed source and back finds an open edit as it was left.
bool s_zip_editing = false;
char s_cc_buf[8];
bool s_cc_editing = false;

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

void text_coloured(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A borderless child that takes the height its content had last frame.
void begin_plain_auto_child(const char* id, float width) {
    // The first frame has no stored height and uses one frame row; the measured height takes
    // effect a frame later.
    const float h = ImGui::GetStateStorage()->GetFloat(ImGui::GetID(id), 0.0f);
    ImGui::BeginChild(id, ImVec2(width, h > 0.0f ? h : ImGui::GetFrameHeightWithSpacing()), false,
                      ImGuiWindowFlags_NoScrollbar);
}

void end_plain_auto_child(const char* id) {
    // Must be measured before EndChild, while the cursor still belongs to the child. The cursor
    // stands one item spacing below the last item, so that spacing is taken off.
    const float h = ImGui::GetCursorPosY() + ImGui::GetScrollY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    // Runs after EndChild so that the ID and the storage are the parent window's, the same ones
    // begin_plain_auto_child reads. The ID stack must therefore be the same at both calls.
    ImGui::GetStateStorage()->SetFloat(ImGui::GetID(id), std::ceil(h));
}

// buf_size limits the shown text in bytes and is capped at the local 160; width limits it in
// pixels.
void elided(const float c[4], const std::string& text, float width, size_t buf_size) {
    char buf[160];
    launcher_ui::elide_left(text.c_str(), width, buf, std::min(buf_size, sizeof buf));
    text_coloured(c, buf);
}

// A settings text that may fill its field without a terminator.
std::string field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// The result is relative to the window, as SetCursorPosX expects.
float right_edge_x(float control_w) {
    return ImGui::GetWindowContentRegionMax().x - control_w;
}

// One editable solar text row: the field with Save and Cancel while
// editing, else the stored text (or its default) with Edit at the right.
struct EditRow {
    // Both rows fill this struct by position, and many neighbouring members share a type, so a
    // changed order would still compile and mix up labels and ids.
    const char* label;
    const char* input_id;
    // ImGui derives a button's ID from its whole label. "Save##cc" shows as "Save" yet stays
    // distinct from the postal code row's "Save" in the same window.
    const char* save_id;
    const char* cancel_id;
    const char* edit_id;
    const char* empty_text;
    float min_w;
    // Must outlive the frame, since ImGui edits it over many frames; the same goes for the editing
    // flag.
    char* buf;
    size_t buf_size;
    bool* editing;
    // A copy taken for this frame, so it does not follow a change made by store.
    std::string stored;
    void (*store)(LauncherModel*, const char*);
};

void draw_edit_row(LauncherModel* m, const LauncherTheme& th, const EditRow& r) {
    ImGui::AlignTextToFramePadding();
    text_coloured(th.text_dim, r.label);
    ImGui::SameLine(0.0f, th.spacing_m);
    if (*r.editing) {
        ImGui::SetNextItemWidth(solar_edit_width(ImGui::GetContentRegionAvail().x, th.spacing_s, r.min_w));
        // With this flag the call returns true only on Enter, but typed text still reaches buf, so
        // the Save button has it too.
        const bool enter =
            ImGui::InputText(r.input_id, r.buf, r.buf_size, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine(0.0f, th.spacing_s);
        const bool save = ImGui::Button(r.save_id, ImVec2(78.0f, 28.0f));
        if (enter || save) {
            r.store(m, r.buf);
            *r.editing = false;
        }
        ImGui::SameLine(0.0f, th.spacing_s);
        // Cancel leaves the typed text in buf; it does no harm there, because Edit overwrites the
        // buffer before the field opens again.
        if (ImGui::Button(r.cancel_id, ImVec2(78.0f, 28.0f))) *r.editing = false;
        return;
    }
    if (!r.stored.empty())
        text_coloured(th.text, r.stored.c_str());
    else
        text_coloured(th.text_dim, r.empty_text);
    ImGui::SameLine();
    ImGui::SetCursorPosX(right_edge_x(78.0f));
    if (ImGui::Button(r.edit_id, ImVec2(78.0f, 28.0f))) {
        // Loads the stored text, not the default shown in its place, so an unset value opens an
        // empty field.
        std::snprintf(r.buf, r.buf_size, "%s", r.stored.c_str());
        *r.editing = true;
    }
}

}  // namespace

// ---------------------------------------------------------------- layout ----

const PakKind* pak_kind_of(int32_t kind) {
    for (const PakKind& k : kPakKinds)
        if (k.kind == kind) return &k;
    // Unknown kinds give null, which callers have to check before using the label or body.
    return nullptr;
}

std::vector<int> pak_card_ports(const LauncherModel* m) {
    std::vector<int> ports;
    const int count = launcher_model_pak_ports(m);
    // The limit of 4 counts cards, not ports: ports without a card do not use it up.
    for (int p = 0; p < count && ports.size() < 4; ++p) {
        const PakKind* k = pak_kind_of(launcher_model_tpak_enabled(m, p));
        if (k && k->body) ports.push_back(p);
    }
    return ports;
}

int pak_columns(float avail_w, float gap, int cards) {
    // n columns need only n - 1 gaps, hence the added gap: with a gap of 12, 612 pixels give 624 /
    // 312 = 2 columns and 611 give one.
    const int c = std::max(1, int(std::floor((avail_w + gap) / (300.0f + gap))));
    // Never more columns than cards, so a single card takes the full width; never fewer than 1, as
    // pak_card_width divides by the result.
    return std::max(1, std::min(c, cards));
}

float pak_card_width(float avail_w, float gap, int columns) {
    // Two columns in 612 pixels with a gap of 12 get (612 - 12) / 2 = 300 each.
    const float w = (avail_w - float(columns - 1) * gap) / float(columns);
    return w < 1.0f ? avail_w : w;
}

std::string pak_eyebrow(int port, const char* label) {
    char buf[64];
    // Ports count from 0 and players from 1: port 0 with "Transfer Pak" becomes "PLAYER 1 -
    // TRANSFER PAK". Only ASCII letters are raised below, which leaves UTF-8 bytes intact.
    std::snprintf(buf, sizeof buf, "%s %d - %s", "PLAYER", port + 1, label ? label : "");
    for (char* c = buf; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
    return buf;
}

PakBodySize pak_body_size(float avail_w) {
    PakBodySize s;
    // w is the whole body, v the column right of the 100-pixel picture area and t the text beside
    // the 32-pixel cartridge icon. 500 available pixels give 420, 320 and 288; the floor of 80
    // keeps t at 48 or more.
    s.w = std::min(420.0f, avail_w);
    s.v = std::max(80.0f, s.w - 100.0f);
    s.t = s.v - 32.0f;
    return s;
}

int pak_cart_icon(bool has_rom, bool inspected, int32_t color_kind) {
    // The result indexes g_cart, so a colour kind outside 1..4 falls back to 0 instead of being
    // passed on.
    return has_rom && inspected && color_kind >= 1 && color_kind <= 4 ? int(color_kind) : 0;
}

// Returns a pointer into path, not a copy, so it is valid only as long as the caller's string.
// Both separators count; a path ending in one gives an empty name.
const char* pak_leaf(const char* path) {
    const char* leaf = path ? path : "";
    for (const char* p = leaf; *p; ++p)
        if (*p == '/' || *p == '\\') leaf = p + 1;
    return leaf;
}

std::string pak_title_line(const char* rom_path, bool inspected, const VantoLauncherCPakInfo& info) {
    // The title may fill its field without a terminator, so its length is bounded. Without an
    // inspected title the ROM's file name stands in.
    if (inspected && info.title[0]) return std::string(info.title, strnlen(info.title, sizeof info.title));
    return pak_leaf(rom_path);
}

std::string pak_detail_line(bool inspected, const VantoLauncherCPakInfo& info) {
    const std::string save =
        inspected ? std::string(info.save_name, strnlen(info.save_name, sizeof info.save_name)) : "";
    const std::string id =
        inspected ? std::string(info.cart_id, strnlen(info.cart_id, sizeof info.cart_id)) : "";
    // The ID appears only next to a save name; a cartridge with an ID but no save name still reads
    // "No save data".
    if (!save.empty() && !id.empty()) return save + "  \xC2\xB7  ID " + id;
    if (!save.empty()) return save;
    return "No save data";
}

std::string pak_save_line(const char* save_path) {
    // An empty path is the stored form of the default, the same value the "Use default" button
    // sets.
    if (!save_path || !save_path[0]) return "Default (runtime chooses)";
    return pak_leaf(save_path);
}

int solar_full_sun_shown(int32_t stored) {
    return stored <= 0 ? 900 : int(stored);
}

float solar_edit_width(float avail_w, float spacing_s, float min_w) {
    // 156 is the Save and Cancel buttons at 78 each, plus a gap before each. With 400 pixels and a
    // spacing of 8 the field gets 228; in a narrow row min_w wins.
    return std::max(min_w, avail_w - 156.0f - 2.0f * spacing_s);
}

// --------------------------------------------------------------- drawing ----

void pak_kind_picker(LauncherModel* m, int port, float width) {
    if (!m) return;
    const int32_t current = launcher_model_tpak_enabled(m, port);
    // This ID does not include the port, so a caller that draws several pickers in one window has
    // to push an ID of its own for each.
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    if (launcher_ui::begin_combo("##pakkind", current == 1 ? "Transfer Pak" : "None")) {
        for (const PakKind& k : kPakKinds) {
            // The model call is a toggle and is not told which kind was picked, so choosing the
            // current kind again must not reach it.
            if (ImGui::Selectable(k.label, k.kind == current) && k.kind != current)
                launcher_model_toggle_tpak(m, port);
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme* th_ptr, int port) {
    // The per-port model arrays below are indexed with port, which limits it to 0..3.
    if (!m || !th_ptr || port < 0 || port >= 4) return;
    const LauncherTheme& th = *th_ptr;
    const ImVec2 at = ImGui::GetCursorPos();
    const float x = at.x, y = at.y;
    const float h = ImGui::GetTextLineHeight();
    const PakBodySize s = pak_body_size(ImGui::GetContentRegionAvail().x);
    const float c = x + 100.0f;
    // Both paths are copied before any button runs, so a click on Remove changes the model while
    // the rest of this frame still draws the old cartridge.
    const std::string rom = field(m->settings.tpak_rom_path[port], sizeof m->settings.tpak_rom_path[port]);
    const std::string save = field(m->settings.tpak_save_path[port], sizeof m->settings.tpak_save_path[port]);
    const bool has_rom = !rom.empty();
    const bool inspected = m->tpak_inspected[port] != 0;
    const VantoLauncherCPakInfo& info = m->tpak_info[port];

    launcher_ui::image_fit(g_tpak, 88.0f, 112.0f);
    // Everything beside the picture is placed by absolute positions from the starting cursor,
    // because each drawn item moves the cursor to a new line.
    ImGui::SetCursorPos(ImVec2(c, y));
    launcher_ui::image_fit(g_cart[pak_cart_icon(has_rom, inspected, info.color_kind)], 28.0f, 28.0f);

    ImGui::SetCursorPos(ImVec2(c + 32.0f, y + 2.0f));
    if (has_rom) {
        elided(th.text, pak_title_line(rom.c_str(), inspected, info), s.t, 128);
        ImGui::SetCursorPos(ImVec2(c + 32.0f, y + 2.0f + h + 4.0f));
        elided(th.text_dim, pak_detail_line(inspected, info), s.t, 128);
    } else {
        elided(th.text_dim, "Empty", s.t, 128);
        ImGui::SetCursorPos(ImVec2(c + 32.0f, y + 2.0f + h + 4.0f));
        elided(th.text_dim, "No cartridge", s.t, 128);
    }

    ImGui::SetCursorPos(ImVec2(c, y + 48.0f));
    if (ImGui::Button(has_rom ? "Change cartridge..." : "Insert cartridge...", ImVec2(s.v, 28.0f))) {
        // A null path leaves the cartridge unchanged. The callback holds the raw model pointer, so
        // the model must still exist when it runs.
        ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                     [m, port](const char* path) {
                         if (path) launcher_model_set_tpak_rom(m, port, path);
                     });
    }
    if (!has_rom) {
        // Puts the cursor 10 pixels below the 112-pixel picture, back at the left edge, where the
        // battery save part starts for a filled pak.
        ImGui::SetCursorPos(ImVec2(x, y + 122.0f));
        return;
    }
    ImGui::SetCursorPos(ImVec2(c, y + 80.0f));
    if (ImGui::Button("Remove", ImVec2(s.v, 26.0f))) {
        // The enabled state is read only after this call, and the toggle runs only if the pak is
        // off; toggling one that is still on would unplug it.
        launcher_model_clear_tpak(m, port);
        // Taking the cartridge out leaves the pak itself plugged in.
        if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
    }

    ImGui::SetCursorPos(ImVec2(x, y + 122.0f));
    text_coloured(th.text_dim, "Battery save");
    elided(th.text, pak_save_line(save.c_str()), s.w, 160);
    // Two buttons and one gap fill the body: at 420 pixels with a spacing of 8 each is 206 wide.
    const float bw = (s.w - th.spacing_s) / 2.0f;
    if (ImGui::Button("Browse save...", ImVec2(bw, 26.0f))) {
        ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                     [m, port](const char* path) {
                         if (path) launcher_model_set_tpak_save(m, port, path);
                     });
    }
    ImGui::SameLine(0.0f, th.spacing_s);
    if (ImGui::Button("Use default", ImVec2(bw, 26.0f))) launcher_model_set_tpak_save(m, port, "");
}

void draw_pak_card(LauncherModel* m, const LauncherTheme* th, int port, float width) {
    if (!m || !th) return;
    const PakKind* kind = pak_kind_of(launcher_model_tpak_enabled(m, port));
    char outer[16], inner[16];
    // The port is part of both child names, so each card keeps its own remembered height.
    std::snprintf(outer, sizeof outer, "pk%d", port);
    std::snprintf(inner, sizeof inner, "pak%d", port);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    begin_plain_auto_child(outer, width);
    // ImGui paints a child's background when the child begins, so the transparent colour can go
    // now; left in place, it would also apply to the inner card.
    ImGui::PopStyleColor();
    launcher_ui::begin_auto_child(inner, width);
    ImGui::PushID(port);
    launcher_ui::eyebrow_tracked(pak_eyebrow(port, kind ? kind->label : "").c_str());
    if (kind && kind->body) kind->body(m, th, port);
    ImGui::PopID();
    launcher_ui::end_auto_child();
    end_plain_auto_child(outer);
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th) return;
    // The list is fixed before drawing, so a button pressed in one card cannot change the layout
    // until the next frame.
    const std::vector<int> ports = pak_card_ports(m);
    if (ports.empty()) return;
    const float gap = th->spacing_m;
    const float avail = ImGui::GetContentRegionAvail().x;
    const int columns = pak_columns(avail, gap, int(ports.size()));
    const float w = pak_card_width(avail, gap, columns);
    for (size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) {
            // With three cards in two columns, card 1 follows card 0 on the same line and card 2
            // starts a new row after a vertical gap.
            if (i % size_t(columns) == 0)
                ImGui::Dummy(ImVec2(0.0f, gap));
            else
                ImGui::SameLine(0.0f, gap);
        }
        draw_pak_card(m, th, ports[i], w);
    }
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme* th_ptr) {
    if (!m || !th_ptr) return;
    const LauncherTheme& th = *th_ptr;
    // A reference, not a copy: the source is read again after the buttons, so a click may already
    // decide which controls this frame draws.
    VantoLauncherCSettings& s = m->settings;
    launcher_ui::begin_auto_child("solar", 0.0f);
    launcher_ui::eyebrow_tracked("SOLAR SENSOR");

    const float pair_w = 96.0f * 2.0f + th.spacing_s;
    ImGui::AlignTextToFramePadding();
    text_coloured(th.text_dim, "Light source");
    ImGui::SameLine(0.0f, th.spacing_m);
    // Aligns the pair to the right, but in a narrow panel the current cursor wins, so the buttons
    // do not cover the label.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right_edge_x(pair_w)));
    if (ImGui::Button(s.solar_source == 0 ? "Live \xE2\x9C\x93" : "Live", ImVec2(96.0f, 28.0f)))
        launcher_model_set_solar_source(m, 0);
    launcher_ui::tooltip_delayed("Read the current sunlight where you are.");
    ImGui::SameLine(0.0f, th.spacing_s);
    if (ImGui::Button(s.solar_source == 1 ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96.0f, 28.0f)))
        launcher_model_set_solar_source(m, 1);
    launcher_ui::tooltip_delayed("Hold a chosen level. Makes no network request.");
    ImGui::Dummy(ImVec2(0.0f, 4.0f));

    // Any source other than 1 gets the live controls, though only 0 puts the tick on "Live".
    if (s.solar_source == 1) {
        launcher_ui::setting_row(th, "Level", 200.0f);
        // The slider works on a local copy and the model is called only when it moves.
        int step = s.solar_manual_step;
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8"))
            launcher_model_set_solar_manual_step(m, step);
    } else {
        draw_edit_row(m, th,
                      {"Postal code", "##solarzip", "Save", "Cancel", "Edit",
                       "(not set \xE2\x80\x94 sensor stays dark)", 80.0f, s_zip_buf, sizeof s_zip_buf,
                       &s_zip_editing, field(s.solar_zip, sizeof s.solar_zip), launcher_model_set_solar_zip});
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        draw_edit_row(m, th,
                      {"Country", "##solarcc", "Save##cc", "Cancel##cc", "Edit##cc", "us", 60.0f, s_cc_buf,
                       sizeof s_cc_buf, &s_cc_editing, field(s.solar_country, sizeof s.solar_country),
                       launcher_model_set_solar_country});
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        launcher_ui::setting_row(th, "Full sun", 200.0f);
        // An unset value shows as 900 without being stored; it stays unset until the user moves
        // the slider.
        int sun = solar_full_sun_shown(s.solar_full_sun);
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::SliderInt("##solarfullsun", &sun, 300, 1200, "%d W/m\xC2\xB2"))
            launcher_model_set_solar_full_sun(m, sun);
        launcher_ui::tooltip_delayed(
            "Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
    }
    launcher_ui::end_auto_child();
}
