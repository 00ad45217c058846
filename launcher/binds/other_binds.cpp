// The cartridge profiles behind the bindings facade. Each profile keeps its
// keys in the store of its runtime's file; the SNES gamepad order and its
// named controller profiles live only in the configuration file and are
// read again by every operation, so an edit by hand is seen at once.
#include "launcher/binds/other_binds.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "launcher/binds/binds_io.h"
#include "launcher/binds/genesis_n64_store.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/other_keyboard_store.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

// Turns a request about one player's binding into a write to the store that belongs to the model's
// profile, then reads bindings back into the label text held in the model. The profile id selects
// both the file and the index table, and loading comes first because it initialises that store.
// SNES gamepad data takes another path: the live order under [GamepadMap] is read, changed and
// written back whole, while save and apply copy it to and from a section named after the
// controller. N64 keys are shared by the players and N64 pads are tied to a guid, so a key change
// there refreshes the whole model instead of one player.
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Ten UI buttons instead of twelve: store indices 2 and 3 are skipped, so UI button 5 maps to
// index 1 and UI button 6 to index 4. Loops over this table must take their bound from kb_table.
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
// Gives the position in the comma-separated gamepad list for a UI button. UI button 4 maps to
// position 6, which is "B" by default, and UI buttons 10 and 11 map to positions 5 and 4, "Start"
// and "Back".
const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Listed in the order of the configuration file's list, not in UI order, so an entry must be
// reached through kSnesUiToGamepadConfig when starting from a UI button.
const char* const kSnesGamepadDefaultControls[12] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};

namespace {

enum class Row { kSnes, kN64, kNes, kGenesis, kGb, kGba, kDefault };

// A null model, profile or id is treated as an empty id and lands on kDefault, so callers can ask
// before checking the model. The comparison is exact and case-sensitive; "gb" and "gbc" share one
// row.
Row row_of(const LauncherModel* m) {
    const char* id = m && m->profile && m->profile->id ? m->profile->id : "";
    if (!std::strcmp(id, "snes")) return Row::kSnes;
    if (!std::strcmp(id, "n64")) return Row::kN64;
    if (!std::strcmp(id, "nes")) return Row::kNes;
    if (!std::strcmp(id, "genesis")) return Row::kGenesis;
    if (!std::strcmp(id, "gb") || !std::strcmp(id, "gbc")) return Row::kGb;
    if (!std::strcmp(id, "gba")) return Row::kGba;
    return Row::kDefault;
}

bool has_model_profile(const LauncherModel* m) {
    return m && m->profile && m->profile->id;
}

// A path given at load wins for every row; the names below apply only when none was given.
const char* file_of(Row r) {
    const char* given = launcher_binds_given_keybinds_path();
    if (given && *given) return given;
    switch (r) {
        case Row::kN64:
            return "input.cfg";
        case Row::kGenesis:
            return "settings.ini";
        case Row::kGb:
            return "runtime_prefs.ini";
        default:
            return "keybinds.ini";
    }
}

// One buffer shared by all callers of n64_pad_path. Each call derives the path again, so the
// pointer stays valid while the text follows the current bindings path.
char s_n64_pad_path[1024];

const char* n64_pad_path() {
    vui_n64_pad_binds_path(file_of(Row::kN64), s_n64_pad_path, int(sizeof s_n64_pad_path));
    return s_n64_pad_path;
}

// The destination must hold 32 bytes, the size used for labels throughout; longer text is cut to
// 31 characters and null becomes an empty string.
void put(char* dst, const char* text) {
    std::snprintf(dst, 32, "%s", text ? text : "");
}

const int* kb_table(Row r, int* count) {
    *count = r == Row::kGba ? 10 : 12;
    return r == Row::kGba ? kGbaKbIndex : kKbIndexSnes;
}

// The two sets are separate so that a config line can lose a trailing '\r' without '\r' counting
// as leading blank space. Text made up only of stripped characters gives an empty string.
std::string strip(const std::string& s, const char* left, const char* right) {
    size_t b = 0, e = s.size();
    while (b < e && std::strchr(left, s[b])) ++b;
    while (e > b && std::strchr(right, s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Comparing the lengths first keeps a prefix from matching: "Controls" does not equal
// "ControlsP2".
bool ieq(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && !strncasecmp(a.data(), b, a.size());
}

// The config file's lines, trimmed, without comments; the callback sees
// the current section name and the key and value of each "key = value".
template <typename F>
void each_config_entry(const char* comments, F&& f) {
    std::string text;
    // A file that cannot be read produces no callbacks, so callers keep whatever defaults they set
    // beforehand.
    if (binds_read_file(launcher_binds_config_path(), &text) != BindsRead::kRead) return;
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line without a newline is still handled: it ends at the text's size, and the next
        // position lies past the end and stops the loop.
        if (nl == std::string::npos) nl = text.size();
        const std::string line = strip(text.substr(pos, nl - pos), " \t", " \t\r");
        pos = nl + 1;
        // The string holds the characters that open a comment line. The empty test must come
        // first, since line[0] of an empty line is the terminator, which strchr also finds.
        if (line.empty() || std::strchr(comments, line[0])) continue;
        if (line[0] == '[') {
            // Anything after the closing bracket is ignored, so "[GamepadMap] x" still names
            // GamepadMap.
            section = line.substr(1);
            const size_t close = section.find(']');
            if (close != std::string::npos) section.resize(close);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the key is trimmed on both sides; "Controls = A, B" passes " A, B" as the value, so
        // callers strip it themselves. A callback that returns false ends the scan, which makes
        // the first match win.
        if (!f(section, strip(line.substr(0, eq), " \t", " \t"), line.substr(eq + 1))) return;
    }
}

// ---- SNES order ----

const char* order_key(int i) {
    return i == 0 ? "Controls" : "ControlsP2";
}

// Overlays the list on tokens the caller has already filled. "A, B" replaces positions 0 and 1 and
// leaves 2 to 11 alone, while an empty field between commas becomes an empty token, meaning
// unbound. Text from '#' on is dropped, and so are fields after the twelfth.
void parse_tokens(const std::string& value, char tokens[12][48]) {
    std::string v = value;
    const size_t hash = v.find('#');
    if (hash != std::string::npos) v.resize(hash);
    size_t start = 0;
    for (int t = 0; t < 12; ++t) {
        size_t comma = v.find(',', start);
        const bool last = comma == std::string::npos;
        if (last) comma = v.size();
        std::snprintf(tokens[t], 48, "%s", strip(v.substr(start, comma - start), " \t", " \t\r").c_str());
        if (last) break;
        start = comma + 1;
    }
}

void write_order(int i, char tokens[12][48]) {
    std::string joined;
    for (int t = 0; t < 12; ++t) {
        if (t) joined += ", ";
        joined += tokens[t];
    }
    // Twelve tokens of at most 47 characters plus eleven two-character separators come to 586, so
    // a full list fits in the 767 characters that are read back from a controller profile.
    if (joined.size() > 767) joined.resize(767);
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", order_key(i), joined.c_str());
}

void write_default_order(int i) {
    char tokens[12][48];
    for (int t = 0; t < 12; ++t) std::snprintf(tokens[t], 48, "%s", kSnesGamepadDefaultControls[t]);
    write_order(i, tokens);
}

// Readers and writers both build the section name here, so they agree on the cleaned guid. The
// guid must not be empty, or pads without one would share a single section; callers check this
// first.
std::string profile_section(const LauncherModel* m, int p) {
    return "Controller." + binds_clean_id(m->settings.pad_guid[p]);
}

// A value of the player's controller profile; false when the key is absent.
bool profile_value(const LauncherModel* m, int p, const char* key, std::string* out, size_t cap) {
    const std::string want = profile_section(m, p);
    bool found = false;
    each_config_entry("#;", [&](const std::string& sec, const std::string& k, const std::string& v) {
        if (!ieq(sec, want.c_str()) || !ieq(k, key)) return true;
        *out = strip(v, " \t", " \t");
        // cap counts a terminator as a C buffer would: a cap of 64 keeps 63 characters.
        if (out->size() > cap - 1) out->resize(cap - 1);
        found = true;
        return false;
    });
    // True means only that the key was found; its value may be empty. Deleting a profile leaves
    // such empty values behind, so callers test for an empty string as well.
    return found;
}

void profile_write(const LauncherModel* m, int p, const char* key, const char* value) {
    launcher_ini_kv_write(launcher_binds_config_path(), profile_section(m, p).c_str(), key, value);
}

void set_name(LauncherModel* m, int p, const char* name) {
    std::snprintf(m->player_pad_name[p], sizeof m->player_pad_name[p], "%s", binds_clean_name(name).c_str());
}

// Source 2 stands for a gamepad and 1 for the keyboard, as take_pad and take_keyboard set them.
// The guid alone is not enough, because it may be set while the source is something else.
bool gamepad_with_guid(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0];
}

// Reads the order once and then picks by UI button, so all twelve labels come from the same state
// of the file.
void snes_pad_labels(LauncherModel* m, int p) {
    char tokens[12][48];
    other_binds_snes_order(p, tokens);
    for (int b = 0; b < 12; ++b)
        other_binds_snes_token_label(tokens[kSnesUiToGamepadConfig[b]], m->pad_labels[p][b], 32);
}

// Makes a saved controller profile the live one; p is 0-based. Without a stored order the current
// [GamepadMap] entry stays, and without a stored name the model's name stays.
void apply_snes_profile(LauncherModel* m, int p) {
    if (!m->settings.pad_guid[p][0]) return;
    std::string v;
    if (profile_value(m, p, "Controls", &v, 768) && !v.empty())
        launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", order_key(p), v.c_str());
    // A missing or empty deadzone falls back to 10, replacing the model's earlier value. A stored
    // number is clamped, so "150" gives 100 and "-5" gives 0; text without digits also gives 0.
    int dz = 10;
    if (profile_value(m, p, "Deadzone", &v, 16) && !v.empty()) {
        const long n = std::strtol(v.c_str(), nullptr, 10);
        dz = n < 0 ? 0 : n > 100 ? 100 : int(n);
    }
    m->settings.deadzone[p] = dz;
    if (profile_value(m, p, "Name", &v, 64) && !v.empty()) set_name(m, p, v.c_str());
    // Must follow the [GamepadMap] write, because the pad labels are read from that entry and
    // would otherwise show the previous order. The call takes a 1-based player.
    other_binds_labels(m, p + 1);
}

// The index keeps the pad's id and the number is one higher, so id 0 becomes pad number 1 and 0
// stays free for "no pad". The guid is stored cleaned, which later comparisons with binds_clean_id
// results depend on.
void take_pad(LauncherModel* m, int p, const LauncherGamepadInfo& pad) {
    m->settings.player_source[p] = 2;
    m->player_pad_index[p] = int32_t(pad.id);
    m->settings.player_pad_number[p] = int32_t(pad.id) + 1;
    set_name(m, p, pad.name);
    std::snprintf(m->settings.pad_guid[p], sizeof m->settings.pad_guid[p], "%s",
                  binds_clean_id(pad.guid).c_str());
}

// ---- Genesis and N64 labels ----

void genesis_pad_label(int32_t kind, int32_t index, int32_t sign, char* out) {
    // Stays null for an index outside SDL's range, and each branch then supplies its own fallback
    // text.
    const char* s = nullptr;
    if (kind == 1) {
        if (index >= 0 && index < SDL_CONTROLLER_BUTTON_MAX)
            s = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(index));
        put(out, s && *s ? s : "(unbound)");
    } else if (kind == 2) {
        if (index >= 0 && index < SDL_CONTROLLER_AXIS_MAX)
            s = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(index));
        // The last character tells the two halves of an axis apart: SDL's "leftx" with sign -1
        // reads "leftx-". A sign of 0 counts as positive.
        std::snprintf(out, 32, "%s%c", s && *s ? s : "axis", sign < 0 ? '-' : '+');
    } else {
        put(out, "(unbound)");
    }
}

void n64_labels(LauncherModel* m, int p) {
    // Key labels come from device 0 and are the same for all players; only the pad labels depend
    // on this player's guid. Both show slot 0.
    const char* guid = m->settings.pad_guid[p - 1];
    for (int b = 0; b < kN64Inputs; ++b) {
        uint32_t kind = 0;
        int32_t value = -1;
        vui_n64_binds_get(file_of(Row::kN64), 0, b, 0, &kind, &value);
        vui_n64_binds_label(kind, value, m->key_labels[p - 1][b], 32);
        vui_n64_pad_binds_source(n64_pad_path(), guid, b, m->pad_labels[p - 1][b], 32);
    }
}

// Clears each pad field along with the source, so no stale guid makes later operations treat this
// player as having a pad. The deadzone is kept.
void take_keyboard(LauncherModel* m, int p) {
    m->settings.player_source[p] = 1;
    m->player_pad_index[p] = 0;
    m->settings.player_pad_number[p] = 0;
    m->player_pad_name[p][0] = 0;
    m->settings.pad_guid[p][0] = 0;
}

// The exact word "Gamepad" counts as a placeholder, so a save replaces it with a name generated
// from the guid.
bool no_name(const char* n) {
    return !n || !n[0] || std::strcmp(n, "Gamepad") == 0;
}

}  // namespace

const char* other_binds_n64_pad_path() {
    return n64_pad_path();
}

void other_binds_snes_order(int i, char tokens[12][48]) {
    // The defaults go in first, so a missing file, a missing key or a list of fewer than twelve
    // entries still leaves every position filled.
    for (int t = 0; t < 12; ++t) std::snprintf(tokens[t], 48, "%s", kSnesGamepadDefaultControls[t]);
    each_config_entry("#", [&](const std::string& sec, const std::string& k, const std::string& v) {
        if (!ieq(sec, "GamepadMap") || !ieq(k, order_key(i))) return true;
        parse_tokens(v, tokens);
        return false;
    });
}

void other_binds_snes_token_label(const char* token, char* out, int size) {
    if (!out || size <= 0) return;
    // Labels stop at 31 characters even when the caller's buffer is larger.
    const size_t n = size_t(size < 32 ? size : 32);
    if (!token || !*token) {
        std::snprintf(out, n, "%s", "(unbound)");
        return;
    }
    struct Name {
        const char* token;
        const char* label;
    };
    // Two spellings of each shoulder button lead to one label, so "Lb" and "L1" both read "L1".
    // Tokens not listed, such as "A" or "X", are shown unchanged.
    static const Name kNames[] = {{"DpadUp", "D-Pad Up"},
                                  {"DpadDown", "D-Pad Down"},
                                  {"DpadLeft", "D-Pad Left"},
                                  {"DpadRight", "D-Pad Right"},
                                  {"Lb", "L1"},
                                  {"L1", "L1"},
                                  {"Rb", "R1"},
                                  {"R1", "R1"},
                                  {"L2", "L2"},
                                  {"R2", "R2"},
                                  {"L3", "L3"},
                                  {"R3", "R3"},
                                  {"Back", "Back"},
                                  {"Guide", "Guide"},
                                  {"Start", "Start"}};
    for (const Name& e : kNames)
        if (!strcasecmp(token, e.token)) {
            std::snprintf(out, n, "%s", e.label);
            return;
        }
    std::snprintf(out, n, "%s", token);
}

// ---- facade rows ----

void other_binds_load(LauncherModel* m) {
    if (!has_model_profile(m)) {
        vantoui_keybinds_init(nullptr);
        return;
    }
    const Row r = row_of(m);
    switch (r) {
        case Row::kN64:
            vui_n64_binds_init(file_of(r));
            vui_n64_pad_binds_init(n64_pad_path());
            break;
        case Row::kNes:
            // With the assist offered, the zapper switches come from the settings and the NES
            // store is not opened. Only a negative setting means off: -1 gives 0, while 0 and 1
            // both give 1.
            if (m->assist_offered) {
                m->zapper_mouse = m->settings.zapper_mouse >= 0 ? 1 : 0;
                m->zapper_crosshair = m->settings.zapper_crosshair >= 0 ? 1 : 0;
            } else {
                vui_nes_binds_init(file_of(r));
                int mouse = 1, crosshair = 1;
                vui_nes_zapper_get(file_of(r), &mouse, &crosshair);
                m->zapper_mouse = mouse ? 1 : 0;
                m->zapper_crosshair = crosshair ? 1 : 0;
            }
            break;
        case Row::kGenesis:
            vui_genesis_binds_init(file_of(r));
            break;
        case Row::kGb:
            vui_gb_binds_init(file_of(r));
            break;
        default:
            vantoui_keybinds_init(nullptr);
            break;
    }
}

void other_binds_labels(LauncherModel* m, int p) {
    if (!m || p < 1 || p > 8) return;
    const Row r = row_of(m);
    switch (r) {
        case Row::kNes:
            // Leaves the labels as they are, in step with load, which does not initialise the NES
            // store in this case.
            if (m->assist_offered) return;
            for (int b = 0; b < 8; ++b)
                launcher_binds_key_label(m->key_labels[p - 1][b], vui_nes_binds_get(file_of(r), p - 1, b));
            return;
        case Row::kGenesis:
            for (int b = 0; b < 12; ++b) {
                launcher_binds_key_label(m->key_labels[p - 1][b],
                                         uint32_t(vui_genesis_binds_get_key(file_of(r), p - 1, b)));
                int32_t kind = 0, index = 0, sign = 0;
                vui_genesis_binds_get_pad(file_of(r), p - 1, b, &kind, &index, &sign);
                genesis_pad_label(kind, index, sign, m->pad_labels[p - 1][b]);
            }
            return;
        case Row::kGb:
            // This profile has a single player whose buttons each have two keys; slot 0 fills the
            // main labels and slot 1 the alternative ones.
            if (p != 1) return;
            for (int b = 0; b < 8; ++b) {
                launcher_binds_key_label(m->key_labels[0][b], vui_gb_binds_get_slot(file_of(r), b, 0));
                launcher_binds_key_label(m->alt_key_labels[0][b], vui_gb_binds_get_slot(file_of(r), b, 1));
            }
            return;
        case Row::kN64:
            n64_labels(m, p);
            return;
        default:
            break;
    }
    // The remaining rows use the two-player store, so labels of players 3 to 8 are left untouched.
    if (p > 2) return;
    int count = 0;
    const int* table = kb_table(r, &count);
    for (int b = 0; b < count; ++b)
        launcher_binds_key_label(m->key_labels[p - 1][b], vantoui_keybinds_get_button(p, table[b]));
    if (r == Row::kSnes) snes_pad_labels(m, p - 1);
}

void other_binds_set_button(LauncherModel* m, int p, int b, int32_t code) {
    if (!m) return;
    const Row r = row_of(m);
    switch (r) {
        case Row::kN64:
            if (p < 1 || p > 8 || b < 0 || b >= kN64Inputs) return;
            vui_n64_binds_set(file_of(r), 0, b, 0, 1, code);
            // Device 0 serves all players, so one changed key alters everybody's labels and a
            // refresh of player p alone would leave the others stale.
            launcher_binds_refresh(m);
            return;
        case Row::kNes:
            if (m->assist_offered || p < 1 || p > 8 || b < 0 || b > 7) return;
            vui_nes_binds_set(file_of(r), p - 1, b, uint32_t(code));
            break;
        case Row::kGenesis:
            if (p < 1 || p > 2 || b < 0 || b > 11) return;
            vui_genesis_binds_set_key(file_of(r), p - 1, b, code);
            break;
        case Row::kGb:
            // Slot 0 is the main key. The slot function does its own range checks and label
            // refresh, hence the return.
            other_binds_set_button_slot(m, p, b, 0, code);
            return;
        default: {
            int count = 0;
            const int* table = kb_table(r, &count);
            if (p < 1 || p > 2 || b < 0 || b >= count) return;
            vantoui_keybinds_set_button(p, table[b], uint32_t(code));
            // Unlike the stores that receive a file path with each change, this one is changed
            // first and saved by a separate call.
            vantoui_keybinds_save();
            break;
        }
    }
    other_binds_labels(m, p);
}

// Only the "gb" row has slots to choose from; for any other profile the request is dropped.
void other_binds_set_button_slot(LauncherModel* m, int p, int b, int slot, int32_t code) {
    if (!m || row_of(m) != Row::kGb || p != 1 || b < 0 || b > 7) return;
    vui_gb_binds_set_slot(file_of(Row::kGb), b, slot, uint32_t(code));
    other_binds_labels(m, 1);
}

void other_binds_set_pad_button(LauncherModel* m, int p, int b, int kind, int index, int sign) {
    if (!m) return;
    const Row r = row_of(m);
    if (r == Row::kSnes) {
        if (p < 1 || p > 2 || b < 0 || b > 11) return;
        // Indexed by SDL's game controller button number, so the order must match SDL's
        // enumeration: index 11 is "DpadUp" and index 9 is "Lb".
        static const char* const kButtonTokens[15] = {"A",     "B",      "X",        "Y",        "Back",
                                                      "Guide", "Start",  "L3",       "R3",       "Lb",
                                                      "Rb",    "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
        const char* token = nullptr;
        // An empty token unbinds the button, whereas a null one means the input cannot be
        // expressed here and the file stays unchanged. Of the axes only 4 and 5, SDL's triggers,
        // are accepted, and only in the positive direction.
        if (kind == 0)
            token = "";
        else if (kind == 1 && index >= 0 && index < 15)
            token = kButtonTokens[index];
        else if (kind == 2 && sign >= 0 && index == 4)
            token = "L2";
        else if (kind == 2 && sign >= 0 && index == 5)
            token = "R2";
        if (!token) return;
        char tokens[12][48];
        // The file holds the order as one value, so the whole list is read again and a single
        // position replaced; the other positions keep what the file says now.
        other_binds_snes_order(p - 1, tokens);
        std::snprintf(tokens[kSnesUiToGamepadConfig[b]], 48, "%s", token);
        write_order(p - 1, tokens);
        other_binds_snes_token_label(token, m->pad_labels[p - 1][b], 32);
    } else if (r == Row::kN64) {
        if (p < 1 || p > 8 || b < 0 || b >= kN64Inputs || kind < 0 || kind > 2) return;
        const char* guid = m->settings.pad_guid[p - 1];
        // The pad file is keyed by guid, so without one there is no entry to change.
        if (!guid[0]) return;
        vui_n64_pad_binds_set(n64_pad_path(), guid, b, kind, index, sign);
        vui_n64_pad_binds_remember(n64_pad_path(), guid, m->player_pad_name[p - 1], -1);
        // Translates the facade's kinds into the N64 store's: a button becomes 2, the positive
        // half of an axis 3 and the negative half 4. Axis 1 with sign -1 is thus stored as kind 4,
        // value 1; unbinding stores kind 0 with value -1. This goes to device 1, in addition to
        // the entry in the pad file.
        const uint32_t k = kind == 1 ? 2 : kind == 2 ? (sign >= 0 ? 3 : 4) : 0;
        vui_n64_binds_set(file_of(r), 1, b, 0, k, k ? index : -1);
        vui_n64_pad_binds_source(n64_pad_path(), guid, b, m->pad_labels[p - 1][b], 32);
    } else if (r == Row::kGenesis) {
        if (p < 1 || p > 2 || b < 0 || b > 11) return;
        vui_genesis_binds_set_pad(file_of(r), p - 1, b, kind, index, sign);
        int32_t k = 0, i = 0, s = 0;
        // Reads the binding back so that the label shows what the store holds, not what was asked
        // for.
        vui_genesis_binds_get_pad(file_of(r), p - 1, b, &k, &i, &s);
        genesis_pad_label(k, i, s, m->pad_labels[p - 1][b]);
    }
}

void other_binds_reset_player(LauncherModel* m, int p) {
    if (!m) return;
    const Row r = row_of(m);
    switch (r) {
        case Row::kN64:
            if (p < 1 || p > 8) return;
            // The guid decides what is reset: with one, that pad's entries and the shared device
            // 1; without one, the keyboard on device 0. Either way the full refresh follows, as
            // the device bindings are shared.
            if (m->settings.pad_guid[p - 1][0]) {
                vui_n64_pad_binds_reset(n64_pad_path(), m->settings.pad_guid[p - 1]);
                vui_n64_binds_reset_device(file_of(r), 1);
            } else {
                vui_n64_binds_reset_device(file_of(r), 0);
            }
            launcher_binds_refresh(m);
            return;
        case Row::kNes:
            if (m->assist_offered || p < 1 || p > 8) return;
            vui_nes_binds_reset(file_of(r), p - 1);
            break;
        case Row::kGenesis:
            if (p < 1 || p > 2) return;
            vui_genesis_binds_reset(file_of(r), p - 1);
            break;
        case Row::kGb:
            if (p != 1) return;
            vui_gb_binds_reset(file_of(r));
            break;
        default:
            if (p < 1 || p > 2) return;
            vantoui_keybinds_reset_player(p);
            vantoui_keybinds_save();
            // The two-player store holds only keys, so the SNES gamepad order in the configuration
            // file needs its own reset. Saved controller profiles are not changed.
            if (r == Row::kSnes) write_default_order(p - 1);
            break;
    }
    other_binds_labels(m, p);
}

// ---- operations of these profiles only ----

void launcher_binds_set_field(LauncherModel* m, int p, int b, int slot, int kind, int32_t value) {
    if (!m || row_of(m) != Row::kN64 || p < 1 || p > 8 || b < 0 || b >= kN64Inputs) return;
    // A key goes to device 0 even when the player uses a gamepad. Any other kind, including 0 for
    // unbinding, follows the source: device 1 for source 2, otherwise device 0.
    const int device = kind == 1 ? 0 : m->settings.player_source[p - 1] == 2 ? 1 : 0;
    vui_n64_binds_set(file_of(Row::kN64), device, b, slot, uint32_t(kind), value);
    launcher_binds_refresh(m);
}

void launcher_binds_save_snes_gamepad(LauncherModel* m, int p) {
    if (!m || row_of(m) != Row::kSnes || p < 1 || p > 2 || !m->settings.pad_guid[p - 1][0]) return;
    char tokens[12][48];
    other_binds_snes_order(p - 1, tokens);
    std::string joined;
    // Uses the same separator as write_order, because applying the profile copies this text into
    // [GamepadMap] unchanged.
    for (int t = 0; t < 12; ++t) joined += (t ? ", " : "") + std::string(tokens[t]);
    if (joined.size() > 767) joined.resize(767);
    profile_write(m, p - 1, "Controls", joined.c_str());
    int dz = m->settings.deadzone[p - 1];
    dz = dz < 0 ? 0 : dz > 100 ? 100 : dz;
    profile_write(m, p - 1, "Deadzone", std::to_string(dz).c_str());
    const std::string name = binds_clean_name(m->player_pad_name[p - 1]);
    // An empty name is not written, so a name saved earlier survives.
    if (!name.empty()) profile_write(m, p - 1, "Name", name.c_str());
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int p, const char* name) {
    if (!m || row_of(m) != Row::kSnes || p < 1 || p > 2 || !m->settings.pad_guid[p - 1][0]) return;
    std::string clean = binds_clean_name(name);
    // Matches the 63 characters kept when the name is read back, so the model and the file agree.
    if (clean.size() > 63) clean.resize(63);
    if (clean.empty()) return;
    profile_write(m, p - 1, "Name", clean.c_str());
    profile_write(m, p - 1, "NameCustom", "1");
    set_name(m, p - 1, clean.c_str());
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int p) {
    if (!m || row_of(m) != Row::kSnes || p < 1 || p > 2 || !m->settings.pad_guid[p - 1][0]) return;
    // The keys are emptied, not removed, and readers treat an empty value as absent. The live
    // order and the player's assignment in the model stay as they are.
    profile_write(m, p - 1, "Controls", "");
    profile_write(m, p - 1, "Name", "");
    profile_write(m, p - 1, "Deadzone", "");
    profile_write(m, p - 1, "NameCustom", "0");
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int p) {
    if (!m || row_of(m) != Row::kSnes || p < 1 || p > 2) return;
    // Needs no guid check here: the helper returns at once when the player has none.
    apply_snes_profile(m, p - 1);
}

int launcher_binds_snes_profile_exists(LauncherModel* m, int p) {
    if (!m || row_of(m) != Row::kSnes || p < 1 || p > 2 || !m->settings.pad_guid[p - 1][0]) return 0;
    std::string v;
    // Either an order or a name makes a profile; a deadzone alone does not count.
    if (profile_value(m, p - 1, "Controls", &v, 768) && !v.empty()) return 1;
    return profile_value(m, p - 1, "Name", &v, 64) && !v.empty() ? 1 : 0;
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!m || row_of(m) != Row::kSnes) return;
    const bool present = pads && count > 0;
    // First pass: a gamepad player without a guid gets the first pad that has an id and is not
    // held by the other player. With pads A and B and both players open, player 0 takes A, and
    // player 1 then skips A and takes B.
    for (int p = 0; p < 2 && present; ++p) {
        if (m->settings.player_source[p] != 2 || m->settings.pad_guid[p][0]) continue;
        const int other = 1 - p;
        for (int i = 0; i < count; ++i) {
            const std::string id = binds_clean_id(pads[i].guid);
            if (id.empty()) continue;
            if (gamepad_with_guid(m, other) && id == m->settings.pad_guid[other]) continue;
            take_pad(m, p, pads[i]);
            // Comes after take_pad, which supplies the guid that selects the profile; a saved name
            // then replaces the pad's own.
            apply_snes_profile(m, p);
            break;
        }
    }
    // Second pass: a saved name wins even when no pad is connected. Only a player whose profile
    // has no name takes the name and index of the connected pad with the same guid.
    for (int p = 0; p < 2; ++p) {
        if (!gamepad_with_guid(m, p)) continue;
        std::string name;
        if (profile_value(m, p, "Name", &name, 64) && !name.empty()) {
            set_name(m, p, name.c_str());
            continue;
        }
        for (int i = 0; present && i < count; ++i)
            if (binds_clean_id(pads[i].guid) == m->settings.pad_guid[p]) {
                set_name(m, p, pads[i].name);
                m->player_pad_index[p] = int32_t(pads[i].id);
                break;
            }
    }
}

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
    if (!m || row_of(m) != Row::kN64 || player < 1 || player > 8) return;
    const int p = player - 1;
    if (!gamepad_with_guid(m, p)) return;
    const char* file = n64_pad_path();
    const char* guid = m->settings.pad_guid[p];
    char name[64];
    if (!no_name(m->player_pad_name[p]))
        std::snprintf(name, sizeof name, "%s", m->player_pad_name[p]);
    else
        launcher_binds_generated_pad_name(guid, name, sizeof name);
    int dz = m->settings.deadzone[p];
    dz = dz < 0 ? 0 : dz > 100 ? 100 : dz;
    // The custom-name mark is read from the file and handed back, so saving does not turn a
    // generated name into a custom one or the reverse.
    vui_n64_pad_binds_save_profile(file, guid, name, vui_n64_pad_binds_name_is_custom(file, guid), dz);
    set_name(m, p, name);
    launcher_binds_refresh(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
    if (!m || row_of(m) != Row::kN64 || player < 1 || player > 8 || !name || !name[0]) return;
    const int p = player - 1;
    if (!m->settings.pad_guid[p][0]) return;
    vui_n64_pad_binds_rename(n64_pad_path(), m->settings.pad_guid[p], name);
    char stored[64];
    // Reads the name back so the model shows the form the store kept; the given text is used only
    // if nothing comes back.
    vui_n64_pad_binds_name(n64_pad_path(), m->settings.pad_guid[p], stored, sizeof stored);
    set_name(m, p, stored[0] ? stored : name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
    if (!m || row_of(m) != Row::kN64 || player < 1 || player > 8) return;
    char guid[40];
    // A copy is needed because take_keyboard clears the player's guid. Comparing against the
    // model's own field would then match an empty string for the players that follow.
    std::snprintf(guid, sizeof guid, "%s", m->settings.pad_guid[player - 1]);
    if (!guid[0]) return;
    vui_n64_pad_binds_delete(n64_pad_path(), guid);
    // Several players may use the same guid, so each gamepad player holding it returns to the
    // keyboard, not just the one asked about.
    for (int i = 0; i < 8; ++i)
        if (m->settings.player_source[i] == 2 && std::strcmp(m->settings.pad_guid[i], guid) == 0)
            take_keyboard(m, i);
    launcher_binds_refresh(m);
}

// Writes the file only; the model's two zapper flags keep the values they had.
void launcher_binds_set_zapper(int mouse, int crosshair) {
    vui_nes_zapper_set(launcher_binds_keybinds_path(), mouse, crosshair);
}

void launcher_binds_set_camera(LauncherModel* m, int action, int32_t code) {
    if (!m || row_of(m) != Row::kNes || m->assist_offered || action < 0 || action >= kNesCameraKeys) return;
    vui_nes_camera_bind_set(file_of(Row::kNes), action, uint32_t(code));
    launcher_binds_key_label(m->camera_labels[action], vui_nes_camera_bind_get(file_of(Row::kNes), action));
}

void launcher_binds_reset_camera(LauncherModel* m) {
    if (!m || row_of(m) != Row::kNes || m->assist_offered) return;
    vui_nes_camera_bind_reset(file_of(Row::kNes));
    // A reset can change every camera key, so all labels are read again, where setting one key
    // updates just its own.
    launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
    if (!m || row_of(m) != Row::kNes || m->assist_offered) return;
    for (int i = 0; i < kNesCameraKeys; ++i)
        launcher_binds_key_label(m->camera_labels[i], vui_nes_camera_bind_get(file_of(Row::kNes), i));
}
