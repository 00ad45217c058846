/*
 * Decides which panels the current game offers and keeps the layout flags that pages share with
 * them. find_composed takes a profile's list of ids and one id, looks up the row in the fixed
 * table and runs that row's availability rule on the model, so a caller gets either an offered row
 * or null. The globals carry layout facts from a page to its panels, so they have to be written
 * before the panels draw.
 */
#include "launcher/screens/panel_registry.h"

#include <cstring>

#include "launcher/launcher_cards.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/screens/panels.h"

float g_game_visible_h = 0.0f;
bool g_game_fill_h = false;
bool g_save_fill_h = false;
bool g_settings_two_col = false;

int avail_identity(const LauncherModel* m) {
    return m->identity_offered ? 1 : 0;
}

// A save_devices of 2 is offered without further conditions; 1 also needs sram to be offered; any
// other value hides the panel.
int avail_save(const LauncherModel* m) {
    if (!m->profile) return 0;
    if (m->profile->save_devices == 2) return 1;
    return m->profile->save_devices == 1 && m->sram_offered ? 1 : 0;
}

int avail_tpak(const LauncherModel* m) {
    if (!m->pak_offered) return 0;
    // Of the two pak kinds only the transfer pak (kind 1) has a body to show.
    const int ports = launcher_model_pak_ports(m);
    for (int p = 0; p < ports; ++p)
        if (launcher_model_tpak_enabled(m, p) == 1) return 1;
    return 0;
}

int avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
                   launcher_model_virtual_stylus_available(m)
               ? 1
               : 0;
}

int avail_system(const LauncherModel* m) {
    return launcher_model_bios_applies(m) ? 1 : 0;
}

int avail_solar(const LauncherModel* m) {
    return m->solar_offered ? 1 : 0;
}

// Lookups walk this table until a null id, so that row must stay last, and the first row with a
// matching id wins.
const LauncherPanelDesc kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

extern "C" {

const char* launcher_backend_name() {
    return "Dear ImGui";
}

const LauncherPanelDesc* launcher_panels_all() {
    return kPanelRegistry;
}

const LauncherPanelDesc* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanelDesc* r = kPanelRegistry; r->id; ++r)
        if (std::strcmp(r->id, id) == 0) return r;
    return nullptr;
}

int launcher_panel_available(const LauncherPanelDesc* row, const LauncherModel* m) {
    if (!row) return 0;
    if (!row->available) return 1;
    return row->available(m) ? 1 : 0;
}

}  // extern "C"

// The first list entry equal to the id settles the result: if its row is unknown or not offered,
// null is returned without looking further. The list must end with a null pointer.
const LauncherPanelDesc* find_composed(const char* const* list, const char* id, const LauncherModel* m) {
    if (!list || !id) return nullptr;
    for (const char* const* e = list; *e; ++e) {
        if (std::strcmp(*e, id) != 0) continue;
        const LauncherPanelDesc* row = launcher_panel_find(id);
        return row && launcher_panel_available(row, m) ? row : nullptr;
    }
    return nullptr;
}

// With 640 available and a gap of 12, each column gets 314; a label 120 wide needs 120 + 150 + 36
// = 306, so two columns fit.
bool settings_two_columns(float available, float gap, float need) {
    return (available - gap) / 2.0f >= need;
}

float settings_column_need(float label_width, float gap) {
    return label_width + 150.0f + 3.0f * gap;
}
