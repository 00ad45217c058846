// PlayStation gamepad players and their pads: the per-frame matching of
// players to connected pads by GUID, the assignment and profile saving
// before the game starts, and the pad-profile operations of the controller
// screens. All of it acts only on the "psx" profile and writes input.ini
// through the pad store; the per-frame sync writes only when a connected,
// not user-named pad reports a new name.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/binds_io.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"

namespace {

// Gate for the functions below that take a model. A null model, a missing profile or a profile
// without an id counts as not "psx", so callers need no null check of their own.
bool is_psx(const LauncherModel* m) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// "Gamepad" counts as no name because take_pad stores that word for a pad that reports none.
// Treating it as missing lets a stored or generated name replace it later.
bool no_name(const char* n) { return !n || !n[0] || std::strcmp(n, "Gamepad") == 0; }

// Source 2 is the gamepad source. The player index is not checked here, so callers must keep it
// within 0..7.
bool gamepad_with_guid(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0];
}

// Looks at all eight players, not just the visible ones, so a pad held by a hidden player still
// counts as claimed.
bool claimed_by_other(const LauncherModel* m, int p, const char* guid) {
    for (int q = 0; q < 8; ++q)
        if (q != p && gamepad_with_guid(m, q) && std::strcmp(m->settings.pad_guid[q], guid) == 0) return true;
    return false;
}

// Names and ids are cleaned the way the pad file stores them before the
// model takes them, so the player shows what input.ini will hold.
void take_pad(LauncherModel* m, int p, uint32_t sdl_id, const char* name, const char* guid) {
    const std::string clean = binds_clean_name(name ? name : "Gamepad");
    launcher_model_set_source(m, p, 2, int(sdl_id), clean.c_str(), binds_clean_id(guid).c_str());
}

// Names reach the model without line breaks or control bytes, like the file.
void set_name(LauncherModel* m, int p, const char* name) {
    std::snprintf(m->player_pad_name[p], sizeof m->player_pad_name[p], "%s", binds_clean_name(name).c_str());
}

}  // namespace

// Ids under 8 characters are shown whole, longer ones by their last 8 after a UTF-8 ellipsis:
// "0300abcd1234" has length 12, so the text starts at offset 4 and gives "Controller …abcd1234".
// An id of exactly 8 gets the ellipsis too. A null or empty id gives plain "Controller".
void launcher_binds_generated_pad_name(const char* id, char* out, int size) {
    if (!out || size <= 0) return;
    const size_t len = id ? std::strlen(id) : 0;
    if (len == 0) std::snprintf(out, size_t(size), "Controller");
    else if (len < 8) std::snprintf(out, size_t(size), "Controller %s", id);
    else std::snprintf(out, size_t(size), "Controller \xE2\x80\xA6%s", id + len - 8);
}

// Each visible gamepad player goes through up to three steps: get a GUID if it has none, match
// that GUID to a connected pad, and failing that take a name for the absent pad. The GUID ties
// player and pad together; the pad index is only refreshed from the match.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!is_psx(m)) return;
    const char* file = launcher_binds_psx_pad_path();
    const int n = launcher_model_visible_player_count(m);
    if (n < 1) return;
    const bool present = pads && count > 0;
    for (int p = 0; p < n && p < 8; ++p) {
        if (m->settings.player_source[p] != 2) continue;
        char* guid = m->settings.pad_guid[p];
        if (!guid[0]) {
            if (present) {
                // The first pad is the fallback when no unclaimed pad with a GUID exists, so
                // players can share one. With pads A and B, two unassigned players get A and B,
                // since the second sees A as claimed; with A alone both get A.
                const LauncherGamepadInfo* pick = &pads[0];
                for (int i = 0; i < count; ++i)
                    if (pads[i].guid[0] && !claimed_by_other(m, p, pads[i].guid)) {
                        pick = &pads[i];
                        break;
                    }
                take_pad(m, p, pick->id, pick->name, pick->guid);
            } else {
                // With nothing connected, the first remembered pad that no other player holds is
                // taken, in the store's order, with 0 as its device id.
                const int known = vui_psx_pad_binds_known_count(file);
                for (int k = 0; k < known; ++k) {
                    char id[40], name[64];
                    if (!vui_psx_pad_binds_known_at(file, k, id, sizeof id, name, sizeof name)) continue;
                    // An entry without an id can lend only its name. The GUID stays empty, so the
                    // check after this block ends the player's turn.
                    if (!id[0]) {
                        take_pad(m, p, 0, name[0] ? name : "Controller", id);
                        break;
                    }
                    if (claimed_by_other(m, p, id)) continue;
                    char gen[64];
                    launcher_binds_generated_pad_name(id, gen, sizeof gen);
                    take_pad(m, p, 0, name[0] ? name : gen, id);
                    break;
                }
            }
            // guid points into the model, so it already shows what take_pad stored. If it is still
            // empty there is nothing to match, and the next call tries again.
            if (!guid[0]) continue;
        }
        const LauncherGamepadInfo* hit = nullptr;
        for (int i = 0; present && i < count && !hit; ++i)
            if (pads[i].guid[0] && std::strcmp(pads[i].guid, guid) == 0) hit = &pads[i];
        if (hit) {
            m->player_pad_index[p] = int32_t(hit->id);
            if (!vui_psx_pad_binds_name_is_custom(file, guid)) {
                char shown[64];
                // Cleaned and cut to 63 bytes before the comparison, so that an overlong or
                // unclean name matches the form kept in the model. Comparing the raw name would
                // find a difference, and write the file, on every frame.
                std::snprintf(shown, sizeof shown, "%s", binds_clean_name(hit->name).c_str());
                if (!no_name(shown)) {
                    if (std::strcmp(shown, m->player_pad_name[p]) != 0)
                        vui_psx_pad_binds_remember(file, guid, shown, -1);
                    set_name(m, p, shown);
                }
            } else {
                // A name chosen by the user wins over the one the pad reports, and nothing is
                // written.
                char stored[64];
                vui_psx_pad_binds_name(file, guid, stored, sizeof stored);
                if (stored[0]) set_name(m, p, stored);
            }
            continue;
        }
        // The pad is absent: the stored name comes first, then whatever real name the model holds,
        // and a generated one only when both are missing.
        char stored[64];
        vui_psx_pad_binds_name(file, guid, stored, sizeof stored);
        if (!no_name(stored)) {
            set_name(m, p, stored);
        } else if (no_name(m->player_pad_name[p])) {
            char gen[64];
            launcher_binds_generated_pad_name(guid, gen, sizeof gen);
            set_name(m, p, gen);
        }
        m->player_pad_index[p] = 0;
    }
}

// Works in two passes over all eight players: first give pads to gamepad players without a GUID,
// then save a profile for each gamepad player that has one. The order matters, since pads assigned
// in the first pass are saved in the second. The second pass runs even with no pad connected.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!is_psx(m)) return;
    const char* file = launcher_binds_psx_pad_path();
    const bool present = pads && count > 0;
    for (int p = 0; p < 8; ++p) {
        if (m->settings.player_source[p] != 2 || m->settings.pad_guid[p][0] || !present) continue;
        const LauncherGamepadInfo* pick = &pads[0];
        // Player 0 takes the first pad; later players take the first one no lower-numbered player
        // holds. With pads A and B and three unassigned players the result is A, B, A, as the last
        // finds both taken and keeps the fallback. A pad without a GUID is never skipped.
        if (p > 0) {
            for (int i = 0; i < count; ++i) {
                bool skip = false;
                if (pads[i].guid[0])
                    for (int q = 0; q < p && !skip; ++q)
                        skip = gamepad_with_guid(m, q) && std::strcmp(m->settings.pad_guid[q], pads[i].guid) == 0;
                if (!skip) {
                    pick = &pads[i];
                    break;
                }
            }
        }
        take_pad(m, p, pick->id, pick->name, pick->guid);
    }
    for (int p = 0; p < 8; ++p) {
        if (m->settings.player_source[p] != 2 || !m->settings.pad_guid[p][0]) continue;
        const char* guid = m->settings.pad_guid[p];
        const int custom = vui_psx_pad_binds_name_is_custom(file, guid);
        char name[64];
        // The custom flag is read before saving and handed back with the stored name, so a launch
        // does not replace a user's name with the pad's own.
        if (custom) {
            vui_psx_pad_binds_name(file, guid, name, sizeof name);
            if (!name[0]) launcher_binds_generated_pad_name(guid, name, sizeof name);
        } else {
            if (!no_name(m->player_pad_name[p])) std::snprintf(name, sizeof name, "%s", m->player_pad_name[p]);
            else launcher_binds_generated_pad_name(guid, name, sizeof name);
            // A connected pad's reported name overrides the model's name chosen just above, and
            // its current id is taken along.
            for (int i = 0; present && i < count; ++i)
                if (std::strcmp(pads[i].guid, guid) == 0 && pads[i].name[0]) {
                    std::snprintf(name, sizeof name, "%s", pads[i].name);
                    set_name(m, p, pads[i].name);
                    m->player_pad_index[p] = int32_t(pads[i].id);
                    break;
                }
        }
        int dz = m->settings.deadzone[p];
        // Limits the percentage to 0..100 before it reaches the file: -5 becomes 0 and 130 becomes
        // 100.
        dz = dz < 0 ? 0 : dz > 100 ? 100 : dz;
        vui_psx_pad_binds_save_profile(file, guid, name, custom, dz);
    }
}

// Fills in only names that are missing or still the placeholder, from the store first and then
// generated from the GUID. It changes the model alone and saves nothing.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!is_psx(m)) return;
    const char* file = launcher_binds_psx_pad_path();
    for (int p = 0; p < 8; ++p) {
        if (!gamepad_with_guid(m, p) || !no_name(m->player_pad_name[p])) continue;
        vui_psx_pad_binds_name(file, m->settings.pad_guid[p], m->player_pad_name[p], 64);
        if (no_name(m->player_pad_name[p]))
            launcher_binds_generated_pad_name(m->settings.pad_guid[p], m->player_pad_name[p], 64);
    }
}

// player0 counts from 0 and is clamped to 0..7, while the save, rename and delete functions below
// count from 1 and ignore a number out of range.
void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player0) {
    if (!is_psx(m)) return;
    const int p = player0 < 0 ? 0 : player0 > 7 ? 7 : player0;
    if (!gamepad_with_guid(m, p)) return;
    const char* file = launcher_binds_psx_pad_path();
    char stored[64];
    vui_psx_pad_binds_name(file, m->settings.pad_guid[p], stored, sizeof stored);
    if (!no_name(stored)) set_name(m, p, stored);
    m->settings.deadzone[p] = vui_psx_pad_binds_deadzone(file, m->settings.pad_guid[p]);
    launcher_binds_refresh(m);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!is_psx(m) || player < 1 || player > 8) return;
    const int p = player - 1;
    if (!gamepad_with_guid(m, p)) return;
    const char* file = launcher_binds_psx_pad_path();
    const char* guid = m->settings.pad_guid[p];
    char name[64];
    if (!no_name(m->player_pad_name[p])) std::snprintf(name, sizeof name, "%s", m->player_pad_name[p]);
    else launcher_binds_generated_pad_name(guid, name, sizeof name);
    int dz = m->settings.deadzone[p];
    dz = dz < 0 ? 0 : dz > 100 ? 100 : dz;
    // The existing custom flag is passed through, so saving neither marks a name as the user's nor
    // clears that mark.
    vui_psx_pad_binds_save_profile(file, guid, name, vui_psx_pad_binds_name_is_custom(file, guid), dz);
    set_name(m, p, name);
    launcher_binds_refresh(m);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
    if (!is_psx(m) || player < 1 || player > 8 || !name || !name[0]) return;
    const int p = player - 1;
    if (!m->settings.pad_guid[p][0]) return;
    vui_psx_pad_binds_rename(launcher_binds_psx_pad_path(), m->settings.pad_guid[p], name);
    // The stored form lost its control bytes; show that, not the raw text.
    char stored[64];
    vui_psx_pad_binds_name(launcher_binds_psx_pad_path(), m->settings.pad_guid[p], stored, sizeof stored);
    set_name(m, p, stored[0] ? stored : name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!is_psx(m) || player < 1 || player > 8) return;
    char guid[40];
    // A copy is needed because the loop below resets player slots, including the one this GUID
    // comes from; comparing against the model's own buffer could miss later players with the same
    // pad.
    std::snprintf(guid, sizeof guid, "%s", m->settings.pad_guid[player - 1]);
    if (!guid[0]) return;
    vui_psx_pad_binds_delete(launcher_binds_psx_pad_path(), guid);
    // Every player on the deleted pad is moved to source 1. One left on it would have the profile
    // written again by the launch preparation.
    for (int i = 0; i < 8; ++i)
        if (m->settings.player_source[i] == 2 && std::strcmp(m->settings.pad_guid[i], guid) == 0)
            launcher_model_set_source(m, i, 1, 0, nullptr, nullptr);
    launcher_binds_refresh(m);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
    if (!is_psx(m)) return;
    // The save takes no player and happens for any number; the range check decides only whether
    // the model is refreshed.
    vui_psx_binds_save(launcher_binds_keybinds_path());
    if (player >= 1 && player <= 8) launcher_binds_refresh(m);
}

int launcher_binds_psx_known_count() { return vui_psx_pad_binds_known_count(launcher_binds_psx_pad_path()); }

int launcher_binds_psx_known_at(int index, char* id, int id_size, char* name, int name_size) {
    return vui_psx_pad_binds_known_at(launcher_binds_psx_pad_path(), index, id, id_size, name, name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
    // Without a GUID there is no profile to ask about, so the answer is 0 and the store is not
    // consulted.
    if (!guid || !guid[0]) return 0;
    return vui_psx_pad_binds_name_is_custom(launcher_binds_psx_pad_path(), guid);
}
