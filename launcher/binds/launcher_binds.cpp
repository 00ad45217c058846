// The facade's PlayStation rows, the labels and the hotkeys. The stores
// load themselves on first use and write their own files; the facade only
// keeps the two paths it was given and the label tables of the model.
// The cartridge profiles' rows are in other_binds.cpp.
#include "launcher/binds/launcher_binds.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/binds_io.h"
#include "launcher/binds/other_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model.h"

// The position is the hotkey number used by the model's hotkey_labels and by
// launcher_binds_set_hotkey. kHotkeyDef runs parallel, so an entry must be added to or moved in
// both.
const char* const kHotkeyKey[kLauncherHotkeyCount] = {
    "Fullscreen",    "Reset",       "Pause",     "PauseDimmed",  "Turbo",  "WindowBigger",
    "WindowSmaller", "VolumeUp",    "VolumeDown", "DisplayPerf", "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",   "SolarLive",   "Rewind",    "SaveStateMenu", "OpenLauncher", "TurboToggle",
    "Scanlines",     "CaptureMark"};
const char* const kHotkeyDef[kLauncherHotkeyCount] = {
    "Alt+Return", "Ctrl+R",   "Shift+P", "P", "Tab", "", "", "Keypad +", "Keypad -",
    "F",          "R",        "",        "",  "",    "F8", "F7", "Ctrl+L", "F9", "F6", "Ctrl+M"};

namespace {

std::string g_launcher_keybinds_path;  // empty = the profile's default file
std::string g_launcher_config_path;    // empty = "config.ini"
// Refilled by each pad_path call; a pointer handed out earlier sees the new content.
char s_psx_pad_path[1024];

// False for a null model, profile or id. The setters build on that: a non-null model that is not
// "psx" goes to the other_binds functions, and a null one is stopped by the second check.
bool is_psx(const LauncherModel* m) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// The pointer belongs to the global string, so it must not be kept across launcher_binds_load,
// which assigns a new path.
const char* kb_path() { return g_launcher_keybinds_path.empty() ? "keybinds.ini" : g_launcher_keybinds_path.c_str(); }
const char* cfg_path() { return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str(); }

// Worked out from the keybinds path on every call, so the pad file follows when a load changes
// that path.
const char* pad_path() {
    vui_pad_binds_sibling_path(kb_path(), "input.ini", s_psx_pad_path, int(sizeof s_psx_pad_path));
    return s_psx_pad_path;
}

// Every dst passed here must have room for 32 bytes; longer text is cut to 31 characters and a
// null text gives an empty label.
void put_label(char* dst, const char* text) { std::snprintf(dst, 32, "%s", text ? text : ""); }

void key_label(char* dst, uint32_t code) {
    static const char* const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code == 0) return put_label(dst, "(unbound)");
    // Mouse buttons have codes of their own above SDL's scancode range: 514 gives "Mouse2".
    if (code >= 513 && code <= 517) return put_label(dst, kMouseNames[code - 513]);
    const char* n = code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
    put_label(dst, (n && *n) ? n : "(unbound)");
}

// Players count from 1 in the facade and from 0 in the stores and label arrays, hence the p - 1.
// Slot 0 fills the main column, slot 1 the alternate one.
void key_labels_of(LauncherModel* m, int p) {
    for (int b = 0; b < 24; ++b) {
        key_label(m->key_labels[p - 1][b], vui_psx_binds_get_slot(kb_path(), p - 1, b, 0));
        key_label(m->alt_key_labels[p - 1][b], vui_psx_binds_get_slot(kb_path(), p - 1, b, 1));
    }
}

// Pad bindings are looked up by the GUID of the player's pad, not by the player number, so this
// label goes stale when pad_guid changes and must be refreshed.
void pad_label_of(LauncherModel* m, int p, int b) {
    vui_psx_pad_binds_label(pad_path(), m->settings.pad_guid[p - 1], b, m->pad_labels[p - 1][b], 32);
}

void labels_of(LauncherModel* m, int p) {
    if (!is_psx(m)) return other_binds_labels(m, p);
    if (p < 1 || p > 8) return;
    key_labels_of(m, p);
    for (int b = 0; b < 24; ++b) pad_label_of(m, p, b);
}

bool ieq(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    // The casts matter: tolower is undefined for a negative char, which a non-ASCII byte in the
    // file can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Each end has its own set of characters, so a caller can trim one side only. strchr also finds
// the terminator, so NUL bytes at either end go as well.
std::string strip(const std::string& s, const char* left, const char* right) {
    size_t b = 0, e = s.size();
    while (b < e && std::strchr(left, s[b])) ++b;
    while (e > b && std::strchr(right, s[e - 1])) --e;
    return s.substr(b, e - b);
}

void load_hotkeys(LauncherModel* m) {
    // The defaults go in first; the file then replaces only the labels of the hotkeys it names.
    for (int h = 0; h < kLauncherHotkeyCount; ++h) put_label(m->hotkey_labels[h], kHotkeyDef[h]);
    std::string text;
    if (binds_read_file(cfg_path(), &text) != BindsRead::kRead) return;
    bool in_keymap = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = strip(text.substr(pos, nl - pos), " \t", " \t\r");
        pos = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            std::string name = line.substr(1);
            const size_t close = name.find(']');
            // A header without a closing bracket takes the rest of the line as its name, so
            // "[KeyMap" still opens the section.
            if (close != std::string::npos) name.resize(close);
            in_keymap = ieq(name, "KeyMap");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_keymap || eq == std::string::npos) continue;
        const std::string key = strip(line.substr(0, eq), "", " \t");
        std::string value = strip(line.substr(eq + 1), " \t", "");
        // Drops a trailing comment, then the blanks before it: "Ctrl+R  # again" leaves "Ctrl+R".
        const size_t hash = value.find('#');
        if (hash != std::string::npos) value.resize(hash);
        value = strip(value, "", " \t");
        for (int h = 0; h < kLauncherHotkeyCount; ++h) {
            if (!ieq(key, kHotkeyKey[h])) continue;
            // "None" is what launcher_binds_set_hotkey writes for a cleared hotkey; it has to be
            // recognised here so the label is the same after a reload.
            const bool unbound = value.empty() || ieq(value, "None") || ieq(value, "(unbound)");
            put_label(m->hotkey_labels[h], unbound ? "(unbound)" : value.c_str());
        }
    }
}

}  // namespace

void launcher_binds_key_label(char* dst, uint32_t code) { key_label(dst, code); }
// The path exactly as given, empty when there was none, whereas launcher_binds_keybinds_path puts
// the default name in its place.
const char* launcher_binds_given_keybinds_path() { return g_launcher_keybinds_path.c_str(); }

int launcher_binds_last_write_ok() { return binds_last_write_ok() ? 1 : 0; }

const char* launcher_binds_keybinds_path() { return kb_path(); }
const char* launcher_binds_config_path() { return cfg_path(); }
const char* launcher_binds_psx_pad_path() { return pad_path(); }

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
    // Both paths must be stored before anything loads, because kb_path, pad_path and cfg_path read
    // them. Null counts as not given.
    g_launcher_config_path = config_path ? config_path : "";
    g_launcher_keybinds_path = keybinds_path ? keybinds_path : "";
    if (is_psx(m)) {
        vui_psx_binds_init(kb_path());
        vui_psx_pad_binds_init(pad_path());
        launcher_binds_hydrate_psx_pad_names(m);
    } else {
        other_binds_load(m);
    }
    if (!m) return;
    // The labels are read out of the stores, so this has to come after the loads above.
    launcher_binds_refresh(m);
    launcher_binds_refresh_camera(m);
    load_hotkeys(m);
}

void launcher_binds_refresh(LauncherModel* m) {
    for (int p = 1; p <= 8; ++p) labels_of(m, p);
}

void launcher_binds_set_button(LauncherModel* m, int player, int button, int32_t code) {
    if (m && !is_psx(m)) return other_binds_set_button(m, player, button, code);
    // A null model also gets here and is turned away by the checks in the slot version.
    launcher_binds_set_button_slot(m, player, button, 0, code);
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, int32_t code) {
    if (m && !is_psx(m)) return other_binds_set_button_slot(m, player, button, slot, code);
    if (!is_psx(m) || player < 1 || player > 8 || button < 0 || button >= 24) return;
    vui_psx_binds_set_slot(kb_path(), player - 1, button, slot, uint32_t(code));
    // Reads back all of the player's keys, so the labels show what the store now holds and not
    // just the code passed in.
    key_labels_of(m, player);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int kind, int index, int sign) {
    if (m && !is_psx(m)) return other_binds_set_pad_button(m, player, button, kind, index, sign);
    if (!is_psx(m) || player < 1 || player > 8 || button < 0 || button >= 24) return;
    const char* guid = m->settings.pad_guid[player - 1];
    // Bindings are filed under the pad's GUID; with no pad chosen there is nothing to file them
    // under, and the call does nothing.
    if (!guid[0]) return;
    vui_psx_pad_binds_set(pad_path(), guid, button, kind, index, sign);
    vui_psx_pad_binds_remember(pad_path(), guid, m->player_pad_name[player - 1], -1);
    pad_label_of(m, player, button);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
    if (m && !is_psx(m)) return other_binds_reset_player(m, player);
    if (!is_psx(m) || player < 1 || player > 8) return;
    const char* guid = m->settings.pad_guid[player - 1];
    // With a pad chosen only that pad's bindings are reset and the keyboard ones stay; without one
    // it is the keyboard's turn.
    if (guid[0]) vui_psx_pad_binds_reset(pad_path(), guid);
    else vui_psx_binds_reset(kb_path(), player - 1);
    labels_of(m, player);
}

void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int32_t key, uint32_t mods) {
    if (!m || hotkey < 0 || hotkey >= kLauncherHotkeyCount) return;
    // Stays "None" for key 0 and also for a key SDL has no name for, so either one clears the
    // hotkey.
    char text[96] = "None";
    if (key != 0) {
        const char* name = SDL_GetKeyName(SDL_Keycode(key));
        if (name && *name) {
            // key is an SDL keycode, not the scancode that key_label takes. The modifiers are
            // written in a fixed order whatever order they were pressed in, as in "Ctrl+Shift+F5",
            // and the KMOD masks match the left and right keys alike.
            std::snprintf(text, sizeof text, "%s%s%s%s", (mods & KMOD_CTRL) ? "Ctrl+" : "",
                          (mods & KMOD_ALT) ? "Alt+" : "", (mods & KMOD_SHIFT) ? "Shift+" : "", name);
        }
    }
    // Limits the stored text to 63 characters; the label below is cut further, to 31.
    text[63] = 0;
    launcher_ini_kv_write(cfg_path(), "KeyMap", kHotkeyKey[hotkey], text);
    // The file says "None" while the label says "(unbound)", the same pairing load_hotkeys
    // produces.
    put_label(m->hotkey_labels[hotkey], std::strcmp(text, "None") == 0 ? "(unbound)" : text);
}
