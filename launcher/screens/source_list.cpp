/*
 * Builds and draws the choices for a player's input source: none, the keyboard, or a controller.
 * Known, chosen and connected controllers are merged into one array without repeated guids, and
 * each becomes a row that is disabled while another visible player holds it. A click hands the
 * number, name and guid to the model, after which some profiles also apply a pad profile or
 * refresh their binds. The "nes" profile leaves out the merging and lists the connected pads
 * directly.
 */
#include "launcher/screens/source_list.h"

#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/other_binds.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/screens/launcher_imgui.h"

namespace {

const char* tr(const char* s) {
    return launcher_i18n_text(s);
}

bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Keeps the index within the eight player slots: -1 becomes 0 and 9 becomes 7.
int clamp_player(int p) {
    return p < 0 ? 0 : (p > 7 ? 7 : p);
}

// Cuts text that is too long and still terminates it; a null source gives an empty string.
void copy_text(char* dst, size_t size, const char* src) {
    if (!size) return;
    std::snprintf(dst, size, "%s", src ? src : "");
}

// "Gamepad" counts as no name at all, so callers can put a better one in its place.
bool useful_name(const char* name) {
    return name && name[0] && std::strcmp(name, "Gamepad") != 0;
}

// An empty guid matches nothing; otherwise it would pair with the first pad that has none.
const LauncherGamepadInfo* pad_with_guid(const LauncherGamepadInfo* pads, int count, const char* guid) {
    if (!guid || !guid[0]) return nullptr;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

// A caption drawn as data: the row's id is its position, the text follows
// unformatted over it (pad names may hold '#' or '%').
bool caption_row(int index, const char* caption, bool selected, bool disabled) {
    ImGui::PushID(index);
    if (disabled) ImGui::BeginDisabled();
    // The text is drawn over the selectable from the saved position, then the cursor goes back
    // below the row so that the next one does not overlap it.
    const ImVec2 at = ImGui::GetCursorPos();
    const bool clicked = ImGui::Selectable("##src", selected, 0, ImVec2(0, ImGui::GetTextLineHeight()));
    const ImVec2 after = ImGui::GetCursorPos();
    ImGui::SetCursorPos(at);
    ImGui::TextUnformatted(caption);
    ImGui::SetCursorPos(after);
    if (disabled) ImGui::EndDisabled();
    ImGui::PopID();
    return clicked && !disabled;
}

}  // namespace

// Only visible players count, so a choice left in a hidden slot blocks nobody. A guid stored for a
// player whose source is not 2 (a controller) is ignored too.
bool source_taken_by_other(const LauncherModel* m, int player, const char* guid) {
    if (!m || !guid || !guid[0]) return false;
    const int n = launcher_model_visible_player_count(m);
    for (int q = 0; q < n && q < 8; ++q) {
        if (q == player) continue;
        if (m->settings.player_source[q] == 2 && std::strcmp(m->settings.pad_guid[q], guid) == 0) return true;
    }
    return false;
}

// The order of the three passes sets both the row order and which entry wins: a guid already
// listed is skipped, so its first name and number stay. Returns how many entries were filled,
// never more than max or kSourceCandidateMax.
int source_candidates(const LauncherModel* m, int player, const LauncherGamepadInfo* pads, int pad_count,
                      SourceCandidate* out, int max) {
    if (!m || !out || max <= 0) return 0;
    if (max > kSourceCandidateMax) max = kSourceCandidateMax;
    if (!pads) pad_count = 0;
    const int p = clamp_player(player);
    int n = 0;
    auto listed = [&](const char* guid) {
        for (int i = 0; i < n; ++i)
            if (std::strcmp(out[i].guid, guid) == 0) return true;
        return false;
    };
    // A full list, an empty guid or a repeated one is dropped silently, so callers need not check
    // first. An unusable name becomes "Controller".
    auto add = [&](const char* guid, const char* name, int32_t number, bool connected) {
        if (n >= max || !guid || !guid[0] || listed(guid)) return;
        SourceCandidate& c = out[n++];
        copy_text(c.guid, sizeof c.guid, guid);
        copy_text(c.name, sizeof c.name, useful_name(name) ? name : "Controller");
        c.number = number;
        c.connected = connected;
    };
    if (profile_is(m, "psx")) {
        const int known = launcher_binds_psx_known_count();
        for (int k = 0; k < known && n < max; ++k) {
            char id[40] = {}, name[64] = {};
            if (!launcher_binds_psx_known_at(k, id, sizeof id, name, sizeof name)) continue;
            const LauncherGamepadInfo* pad = pad_with_guid(pads, pad_count, id);
            if (pad) {
                // A custom name beats the one the pad reports, and the known name also steps in
                // when the pad has no useful one: a pad reporting "Gamepad" but known as "Arcade
                // Stick" is listed as "Arcade Stick".
                const bool keep = launcher_binds_psx_name_is_custom(id) || !useful_name(pad->name);
                add(id, keep ? name : pad->name, int32_t(pad->id), true);
            } else {
                add(id, name, 0, false);
            }
        }
    }
    // Keeps the player's current controller in the list while it is unplugged, with the index the
    // model last held, so the selection does not vanish.
    const char* own = m->settings.pad_guid[p];
    if (m->settings.player_source[p] == 2 && own[0]) {
        const LauncherGamepadInfo* pad = pad_with_guid(pads, pad_count, own);
        add(own, m->player_pad_name[p], pad ? int32_t(pad->id) : m->player_pad_index[p], pad != nullptr);
    }
    for (int i = 0; i < pad_count; ++i) add(pads[i].guid, pads[i].name, int32_t(pads[i].id), true);
    return n;
}

void source_caption(const SourceCandidate& c, char* out, size_t size) {
    if (!out || !size) return;
    // The marker follows the name, so when the text does not fit, the marker is cut first.
    char text[96];
    if (c.connected)
        std::snprintf(text, sizeof text, "%s", c.name);
    else
        std::snprintf(text, sizeof text, "%s %s", c.name, tr("(disconnected)"));
    copy_text(out, size, text);
}

void draw_source_selectables(LauncherModel* m, int player) {
    draw_source_selectables_with(m, player, g_pads, g_pad_count);
}

void draw_source_selectables_with(LauncherModel* m, int player, const LauncherGamepadInfo* pads,
                                  int pad_count) {
    if (!m) return;
    if (!pads) pad_count = 0;
    const int p = clamp_player(player);
    // A reference, so rows drawn after a click compare against the settings as the click left
    // them.
    const VantoLauncherCSettings& s = m->settings;
    const bool psx = profile_is(m, "psx");

    if (ImGui::Selectable(tr("None"), s.player_source[p] == 0)) {
        launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    // Only the first player can get the mouse. Both rows stand for source 1 and are told apart by
    // mouse_player.
    if (p == 0 && m->mouse_source_offered) {
        if (ImGui::Selectable(tr("Keyboard + Mouse"), s.player_source[p] == 1 && s.mouse_player))
            launcher_model_set_mouse_source(m, 1);
        if (ImGui::Selectable(tr("Keyboard"), s.player_source[p] == 1 && !s.mouse_player))
            launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable(tr("Keyboard"), s.player_source[p] == 1)) {
        launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }

    // These rows show connected pads only, and none is disabled for being in use by another
    // player.
    if (profile_is(m, "nes")) {
        if (pad_count <= 0) {
            ImGui::BeginDisabled();
            ImGui::Selectable(tr("(no gamepad connected)"), false);
            ImGui::EndDisabled();
            return;
        }
        for (int i = 0; i < pad_count; ++i) {
            const LauncherGamepadInfo& pad = pads[i];
            // The stored number is the pad id plus one, so id 3 is kept as 4 and 0 means no
            // number. A stored number decides alone, which tells apart two pads with the same
            // guid.
            const bool by_number =
                s.player_pad_number[p] != 0 && s.player_pad_number[p] == int32_t(pad.id) + 1;
            // The guid is consulted only when no number is stored, and empty guids never match.
            const bool by_guid = s.player_pad_number[p] == 0 && s.pad_guid[p][0] && pad.guid[0] &&
                                 std::strcmp(s.pad_guid[p], pad.guid) == 0;
            if (caption_row(i, pad.name, s.player_source[p] == 2 && (by_number || by_guid), false))
                launcher_model_set_source(m, p, 2, int(pad.id), pad.name, pad.guid);
        }
        return;
    }

    SourceCandidate list[kSourceCandidateMax];
    const int n = source_candidates(m, p, pads, pad_count, list, kSourceCandidateMax);
    // Pads without a guid are not candidates, so this line can appear even with one connected.
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(tr("(no gamepad connected)"), false);
        ImGui::EndDisabled();
        return;
    }
    // The list was copied out before drawing, so a click that changes the model does not disturb
    // the rows still to come.
    for (int i = 0; i < n; ++i) {
        const SourceCandidate& c = list[i];
        char caption[96];
        source_caption(c, caption, sizeof caption);
        const bool selected = s.player_source[p] == 2 && std::strcmp(s.pad_guid[p], c.guid) == 0;
        if (!caption_row(i, caption, selected, source_taken_by_other(m, p, c.guid))) continue;
        // The source is set before the profile calls, which get just the model and a player and so
        // depend on what the model already holds.
        launcher_model_set_source(m, p, 2, c.number, c.name, c.guid);
        if (psx) {
            launcher_binds_apply_psx_pad_profile(m, p);
            launcher_binds_refresh(m);
        } else if (profile_is(m, "n64")) {
            launcher_binds_refresh(m);
        } else if (profile_is(m, "snes")) {
            // This call counts players from 1, unlike the "psx" one above: the first player is 0
            // there and 1 here.
            launcher_binds_apply_snes_pad_profile(m, p + 1);
            launcher_binds_refresh(m);
        }
    }
}
