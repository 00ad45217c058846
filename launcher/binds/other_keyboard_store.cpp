// The cartridge profiles' keyboard files. The two-player file is written
// whole; the NES file is created once and then edited line by line, so the
// runtime's own gamepad sections and the user's comments stay; the Game Boy
// store owns only its sixteen lines of the runtime's preferences file.
#include "launcher/binds/other_keyboard_store.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_io.h"
#include "launcher/launcher_ini.h"

namespace {

// The cast matters: passing tolower a negative char, as bytes above 127 are where char is signed,
// is undefined behaviour.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Moves two indices inward and copies once; a string of nothing but blanks ends with both indices
// equal and gives an empty result.
std::string trim_ws(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Whole lines at line feeds, a carriage return before one dropped; no line
// for the nothing after a final line feed.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // With no line feed left, the end becomes the text size and the next start lies one past
        // it, which stops the loop. So "a\r\nb" gives "a" and "b".
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Each line gets a feed, the last included, so text put through split_lines and back ends in a
// line feed and has no carriage return before one. No lines give empty text.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + '\n';
    return text;
}

// ---- two-player store ----

const char* const kTwoNames[kTwoPlayerButtons] = {
    "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right", "l2", "r2", "l3", "r3"};
// SDL scancodes in the order of kTwoNames, so the two arrays must change together. For example 40
// is Return for start and 229 is right shift for select; l3 and r3 start unbound at 0.
const uint32_t kTwoDefaults[kTwoPlayerButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// Row 0 is player 1. The rows lie end to end, which is what lets vantoui_keybinds_get hand out one
// pointer to all 32 codes.
uint32_t s_binds[2][kTwoPlayerButtons];
bool s_binds_seeded = false;
// Empty until vantoui_keybinds_init or a save sets it; vantoui_keybinds_path reports the bare file
// name in the meantime.
std::string s_ini_path;

// Called at the start of each function that touches the codes, so they work before any file is
// loaded. The flag keeps later calls from undoing edits. It also means a second
// vantoui_keybinds_init parses its file over the current codes, not over fresh defaults.
void seed_two() {
    if (s_binds_seeded) return;
    for (int p = 0; p < 2; ++p) std::memcpy(s_binds[p], kTwoDefaults, sizeof kTwoDefaults);
    s_binds_seeded = true;
}

// The result is 0 or 1 for every input, so callers index s_binds with it without a check of their
// own.
int two_index(int player) {
    return player == 2 ? 1 : 0;
}

// Each text line starts with '#', which two_parse skips, so the header can be written in front of
// the sections on every save.
const char kTwoHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

std::string two_text() {
    std::string text = kTwoHeader;
    char line[128];
    for (int p = 0; p < 2; ++p) {
        // The numbers written here, 1 and 2, must stay the section names that two_parse
        // recognises.
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        text += line;
        for (int b = 0; b < kTwoPlayerButtons; ++b) {
            // The name column is seven wide, one more than the longest button name. An unbound
            // code is written as "None", which other_binds_name_code turns back into 0, so a save
            // followed by a load keeps it unbound.
            std::snprintf(line, sizeof line, "%-7s = %s\n", kTwoNames[b],
                          other_binds_key_name(s_binds[p][b]));
            text += line;
        }
        text += '\n';
    }
    return text;
}

// Overlays the file on the codes already in memory: a button without a line keeps its code, and of
// two lines for one button the later wins. The current section is the only state carried between
// lines.
void two_parse(const std::string& text) {
    int current = -1;
    size_t pos = 0;
    std::string piece;
    while (binds_next_piece(text, &pos, &piece)) {
        const std::string line = trim_ws(piece);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string name = line.substr(1);
            const size_t close = name.find(']');
            if (close != std::string::npos) name.resize(close);
            // Section names are compared exactly, while button names are lower-cased first. An
            // unknown section sets -1, so its lines are dropped until the next known header.
            current = name == "player1" ? 0 : name == "player2" ? 1 : -1;
            continue;
        }
        // Splitting at the first '=' leaves the rest whole, so "a = =" yields "=", SDL's name for
        // the equals key.
        const size_t eq = line.find('=');
        if (current < 0 || eq == std::string::npos) continue;
        const std::string key = lower(trim_ws(line.substr(0, eq)));
        const std::string value = trim_ws(line.substr(eq + 1));
        for (int b = 0; b < kTwoPlayerButtons; ++b)
            if (key == kTwoNames[b])
                s_binds[current][b] = value.empty() ? 0 : other_binds_name_code(value.c_str());
    }
}

// ---- NES store ----

const char* const kNesKbKeyName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Scancodes in kNesKbKeyName order, which puts start before select; kRunnerOrder swaps those two
// only for the text of a new file.
const uint32_t kNesDefaultsP1[8] = {82, 81, 80, 79, 29, 27, 40, 49};
const uint32_t kNesDefaultsP2[8] = {26, 22, 4, 7, 14, 15, 49, 229};
const int kRunnerOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};  // a, b, select, start, up, down, left, right
// Runs parallel to kNesCameraKeyName: 96 belongs to look_up and 98 to toggle.
const uint32_t kNesCameraDefaults[kNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

// Rows are players 0 to 3 and columns follow kNesKbKeyName. The content means nothing until
// vui_nes_binds_init has run, which is why the accessors go through nes_ensure.
uint32_t s_nes_binds[4][8];
uint32_t s_nes_camera_binds[kNesCameraKeys];
// Records that the file has a line for the key, whatever its value, so that vui_nes_binds_init
// adds just the absent ones.
bool s_nes_camera_seen[kNesCameraKeys];
int s_nes_zapper_mouse = 1, s_nes_zapper_crosshair = 1;
bool s_nes_binds_init = false;

// Players 2 and 3 have no default keys; all eight of their buttons come out as 0.
void nes_defaults_of(int player, uint32_t out[8]) {
    for (int b = 0; b < 8; ++b)
        out[b] = player == 0 ? kNesDefaultsP1[b] : player == 1 ? kNesDefaultsP2[b] : 0;
}

// Expects the defaults to be in place already, since it changes only what the file names. The
// later of two lines for one key wins.
void nes_kb_load_ini(const std::string& text) {
    enum { kNone, kPlayer, kZapper, kCamera } sec = kNone;
    int player = 0;
    size_t pos = 0;
    std::string piece;
    while (binds_next_piece(text, &pos, &piece)) {
        const std::string line = trim_ws(piece);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string name = line.substr(1);
            const size_t close = name.find(']');
            if (close != std::string::npos) name.resize(close);
            // Leaving the old section before testing the new name is essential. A [gamepad1]
            // section also has keys such as a, b and up, and without this they would be read as
            // keyboard names for the player before it.
            sec = kNone;
            // The exact length of seven refuses names such as "player12"; "player3" passes and
            // selects row 2.
            if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
                sec = kPlayer;
                player = name[6] - '1';
            } else if (name == "zapper") {
                sec = kZapper;
            } else if (name == "camera") {
                sec = kCamera;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (sec == kNone || eq == std::string::npos) continue;
        const std::string key = lower(trim_ws(line.substr(0, eq)));
        const std::string value = trim_ws(line.substr(eq + 1));
        if (sec == kPlayer) {
            for (int b = 0; b < 8; ++b)
                if (key == kNesKbKeyName[b]) s_nes_binds[player][b] = other_binds_name_code(value.c_str());
        } else if (sec == kCamera) {
            for (int i = 0; i < kNesCameraKeys; ++i)
                if (key == kNesCameraKeyName[i]) {
                    s_nes_camera_binds[i] = other_binds_name_code(value.c_str());
                    // Set even when the value unbinds the key, so a user's "None" is not taken for
                    // a missing line and replaced by the default.
                    s_nes_camera_seen[i] = true;
                }
        } else {
            // Lines outside a known section were skipped above, so this branch is the zapper
            // section. The cut at 15 characters is longer than any accepted word and cannot change
            // the outcome.
            const std::string v = lower(value.substr(0, 15));
            // Any other value, such as "on" or an empty one, switches the option off.
            const int on = (v == "true" || v == "1" || v == "yes") ? 1 : 0;
            if (key == "mouse")
                s_nes_zapper_mouse = on;
            else if (key == "crosshair")
                s_nes_zapper_crosshair = on;
        }
    }
}

// Builds the file from the live values, which are the defaults when vui_nes_binds_init finds no
// file. Only the first two players get a section here, though the loader also accepts player3 and
// player4.
std::string nes_new_text() {
    std::string t =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n";
    char line[128];
    for (int p = 0; p < 2; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        t += line;
        for (int k : kRunnerOrder) {
            std::snprintf(line, sizeof line, "%s = %s\n", kNesKbKeyName[k],
                          other_binds_key_name(s_nes_binds[p][k]));
            t += line;
        }
        t += '\n';
    }
    t += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    t += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
    t += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    t += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
    t += "[camera]\n"
         "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int i = 0; i < kNesCameraKeys; ++i) {
        std::snprintf(line, sizeof line, "%s = %s\n", kNesCameraKeyName[i],
                      other_binds_key_name(s_nes_camera_binds[i]));
        t += line;
    }
    t += '\n';
    // The gamepad sections below are text for the runtime; nes_kb_load_ini skips them, so nothing
    // in this store changes when a user edits them.
    t += "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n";
    for (int p = 1; p <= 2; ++p) {
        std::snprintf(line, sizeof line, "[gamepad%d]\n", p);
        t += line;
        t += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
             "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n";
    }
    return t;
}

// A null or empty path means keybinds.ini in the working directory.
const char* nes_path(const char* path) {
    return path && *path ? path : "keybinds.ini";
}

// Loads on first use and ignores the path after that. Setters still write to the path they are
// given, so a caller that moves to another file must call vui_nes_binds_init to get that file's
// values into memory.
void nes_ensure(const char* path) {
    if (!s_nes_binds_init) vui_nes_binds_init(path);
}

void nes_write_key(const char* path, const char* section, const char* key, uint32_t code) {
    launcher_ini_kv_write(nes_path(path), section, key, other_binds_key_name(code));
}

// ---- Game Boy store ----

const char* const kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Slot 0 is the first column and slot 1 the second, 0 meaning unbound. No nonzero code occurs
// twice, which is why vui_gb_binds_reset can copy the table without gb_dedupe.
const uint32_t kGbDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                    {29, 13}, {27, 14}, {40, 0}, {42, 229}};

// After a load, a set or a reset, a nonzero code sits in at most one of the sixteen cells.
uint32_t s_gb_binds[8][2];
bool s_gb_binds_init = false;
std::string s_gb_path;  // empty: no path given, nothing is written

// Action 4 with slot 1 gives "keyboard.a.1". The loader and the writer both build their keys here,
// so the two cannot drift apart.
std::string gb_key(int action, int slot) {
    return std::string("keyboard.") + kGbActionName[action] + "." + char('0' + slot);
}

// Overlays the preferences file on the defaults that vui_gb_binds_init has copied in. Lines with
// other keys belong to the runtime and are passed over.
void gb_load_prefs(const std::string& text) {
    size_t pos = 0;
    std::string piece;
    while (binds_next_piece(text, &pos, &piece)) {
        size_t b = 0;
        while (b < piece.size() && (piece[b] == ' ' || piece[b] == '\t')) ++b;
        const std::string line = piece.substr(b);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
        const std::string value = trim_ws(line.substr(eq + 1));
        for (int a = 0; a < 8; ++a)
            for (int s = 0; s < 2; ++s) {
                // The comparison is exact, case included.
                if (key != gb_key(a, s)) continue;
                if (value.compare(0, 4, "key:") == 0) {
                    const long v = std::strtol(value.c_str() + 4, nullptr, 10);
                    // A code outside 0 to 511 leaves the slot as it was, as does a value that is
                    // neither "key:" nor "none". "key:" without digits parses as 0 and unbinds the
                    // slot.
                    if (v >= 0 && v < 512) s_gb_binds[a][s] = uint32_t(v);
                } else if (value == "none") {
                    s_gb_binds[a][s] = 0;
                }
            }
    }
}

// A code held by two slots stays with one: a user's choice over a default,
// then slot 0, then the lower action.
void gb_dedupe() {
    // For each bound cell, finds the best holder of its code and clears the others. If the file
    // gives b slot 0 the code 29, the default for a slot 0, both cells hold 29; b's is the user's
    // choice, so it stays and a's is cleared. Cells cleared early are skipped when the outer loop
    // reaches them.
    for (int a = 0; a < 8; ++a)
        for (int s = 0; s < 2; ++s) {
            const uint32_t code = s_gb_binds[a][s];
            if (!code) continue;
            int best_a = -1, best_s = -1;
            bool dup = false;
            for (int a2 = 0; a2 < 8; ++a2)
                for (int s2 = 0; s2 < 2; ++s2) {
                    if (s_gb_binds[a2][s2] != code) continue;
                    if (a2 != a || s2 != s) dup = true;
                    if (best_a < 0) {
                        best_a = a2, best_s = s2;
                        continue;
                    }
                    const bool def_new = kGbDefaults[a2][s2] == code,
                               def_best = kGbDefaults[best_a][best_s] == code;
                    // Compares in three steps: a non-default holder beats a default one, then the
                    // lower slot wins, then the lower action.
                    const bool better = def_new != def_best ? !def_new
                                        : s2 != best_s      ? s2 < best_s
                                                            : a2 < best_a;
                    if (better) best_a = a2, best_s = s2;
                }
            if (!dup) continue;
            for (int a2 = 0; a2 < 8; ++a2)
                for (int s2 = 0; s2 < 2; ++s2)
                    if (s_gb_binds[a2][s2] == code && (a2 != best_a || s2 != best_s)) s_gb_binds[a2][s2] = 0;
        }
}

// Requires blanks or '=' right after the key, so "keyboard.a.0" does not match a line for
// "keyboard.a.01". A commented-out line does not match either, as its first character differs.
bool line_sets_key(const std::string& line, const std::string& key) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (line.compare(i, key.size(), key) != 0) return false;
    i += key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == '=';
}

// Reads the file afresh on each write, so the runtime's other lines are taken as they are on disk
// now, not as they were at load time.
void gb_write_prefs() {
    if (s_gb_path.empty()) return;
    std::string text;
    if (binds_read_file(s_gb_path.c_str(), &text) == BindsRead::kUnreadable) {
        binds_refuse_write(s_gb_path.c_str());
        return;
    }
    std::vector<std::string> lines = split_lines(text);
    for (int a = 0; a < 8; ++a)
        for (int s = 0; s < 2; ++s) {
            const std::string key = gb_key(a, s);
            std::string line = key + "=";
            // A bound slot becomes a line like "keyboard.a.0=key:29" and an empty one ends in
            // "none", the two forms gb_load_prefs understands.
            line += s_gb_binds[a][s] ? "key:" + std::to_string(s_gb_binds[a][s]) : std::string("none");
            bool done = false;
            for (std::string& l : lines)
                if (line_sets_key(l, key)) {
                    l = line;
                    done = true;
                    break;
                }
            // A key the file does not have yet goes to the end, leaving the order of the existing
            // lines alone.
            if (!done) lines.push_back(line);
        }
    binds_write_file(s_gb_path.c_str(), join_lines(lines));
}

// Unlike the NES store, this one remembers the path from its load: later paths are ignored and
// writes go to s_gb_path until vui_gb_binds_init is called again.
void gb_ensure(const char* path) {
    if (!s_gb_binds_init) vui_gb_binds_init(path);
}

}  // namespace

// The names must stay lower case, because nes_kb_load_ini lower-cases the file's key before
// comparing.
const char* const kNesCameraKeyName[kNesCameraKeys] = {
    "look_up", "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
    "zoom_in", "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle"};

// The result is never null or empty. The range test comes before the cast so that SDL is not asked
// about a code beyond its table.
const char* other_binds_key_name(uint32_t code) {
    if (code == 0 || code >= SDL_NUM_SCANCODES) return "None";
    const char* n = SDL_GetScancodeName(SDL_Scancode(code));
    return n && *n ? n : "None";
}

// Returns 0 for null, empty and unknown names alike, which is how "None" comes back as unbound.
uint32_t other_binds_name_code(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return uint32_t(sc);
    struct Alias {
        const char* name;
        uint32_t code;
    };
    // Reached only when SDL does not know the word. SDL calls its keys "Left Shift" or "\", so
    // "lshift" and "backslash" need an entry here.
    static const Alias kAliases[] = {{"enter", 40},     {"return", 40},  {"tab", 43},    {"space", 44},
                                     {"lshift", 225},   {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},
                                     {"backslash", 49}, {"escape", 41},  {"esc", 41},    {"backspace", 42}};
    const std::string l = lower(std::string(name).substr(0, 31));
    for (const Alias& a : kAliases)
        if (l == a.name) return a.code;
    return 0;
}

// ---- two-player store ----

void vantoui_keybinds_init(const char* path) {
    seed_two();
    s_ini_path = "keybinds.ini";
    if (path) {
        const char* slash = std::strrchr(path, '/');
        const char* back = std::strrchr(path, '\\');
        // Takes the later separator, so paths that mix both kinds still split at the last folder.
        const char* sep = slash > back ? slash : back;
        if (sep) {
            // Counts the separator too: "saves/game.ini" gives the folder "saves/" and so the file
            // "saves/keybinds.ini". The file name in the given path is dropped.
            const size_t folder = size_t(sep - path) + 1;
            // With twelve characters for the file name, a folder of up to 499 fits; for a longer
            // one the bare name in the working directory stays in force.
            if (folder + std::strlen("keybinds.ini") <= 511)
                s_ini_path = std::string(path, folder) + "keybinds.ini";
        }
    }
    std::string text;
    switch (binds_read_file(s_ini_path.c_str(), &text)) {
        case BindsRead::kRead:
            two_parse(text);
            std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
            break;
        case BindsRead::kMissing:
            if (binds_write_file(s_ini_path.c_str(), two_text()))
                std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
            break;
        case BindsRead::kUnreadable:
            // Keep the user's file as it is; the defaults serve this run.
            std::fprintf(stderr, "[Keybinds] %s; left as it is\n", binds_last_read_error());
            break;
    }
}

// Points at the live table, so later edits show through it. Button b of player p is at (p - 1) *
// 16 + b.
const uint32_t* vantoui_keybinds_get() {
    seed_two();
    return &s_binds[0][0];
}

int vantoui_keybinds_button_count() {
    return kTwoPlayerButtons;
}

const char* vantoui_keybinds_button_name(int index) {
    return index >= 0 && index < kTwoPlayerButtons ? kTwoNames[index] : "?";
}

uint32_t vantoui_keybinds_get_button(int player, int button) {
    seed_two();
    return button >= 0 && button < kTwoPlayerButtons ? s_binds[two_index(player)][button] : 0;
}

// Changes memory only; nothing reaches the file until vantoui_keybinds_save. The NES and Game Boy
// setters write at once instead.
void vantoui_keybinds_set_button(int player, int button, uint32_t code) {
    seed_two();
    if (button >= 0 && button < kTwoPlayerButtons) s_binds[two_index(player)][button] = code;
}

void vantoui_keybinds_reset_player(int player) {
    seed_two();
    std::memcpy(s_binds[two_index(player)], kTwoDefaults, sizeof kTwoDefaults);
}

void vantoui_keybinds_save() {
    seed_two();
    if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
    if (binds_write_file(s_ini_path.c_str(), two_text()))
        std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
}

// The state array is indexed by scancode, as SDL_GetKeyboardState provides it, and must hold
// SDL_NUM_SCANCODES entries. With the default keys, holding those for a and up gives 0x008 | 0x080
// = 0x088.
uint32_t vantoui_keybinds_read_player(const uint8_t* state, int player) {
    if (!state) return 0;
    seed_two();
    // Bit of each button in the SNES pad's held mask; l2, r2, l3, r3 report nothing.
    static const uint32_t kBit[kTwoPlayerButtons] = {0x008, 0x800, 0x004, 0x400, 0x002, 0x001, 0x100, 0x200,
                                                     0x080, 0x040, 0x020, 0x010, 0,     0,     0,     0};
    uint32_t mask = 0;
    const uint32_t* codes = s_binds[two_index(player)];
    // The setter takes any code, so the range is tested here before indexing. Code 0 is skipped
    // because it means unbound.
    for (int b = 0; b < kTwoPlayerButtons; ++b)
        if (codes[b] && codes[b] < SDL_NUM_SCANCODES && state[codes[b]]) mask |= kBit[b];
    return mask;
}

// The pointer may go stale when the path is set again, so a caller that keeps the text should copy
// it.
const char* vantoui_keybinds_path() {
    return s_ini_path.empty() ? "keybinds.ini" : s_ini_path.c_str();
}

// ---- NES store ----

void vui_nes_binds_init(const char* path) {
    // Everything returns to its defaults before the file is read, so a key the file lacks gets its
    // default and not a value left from an earlier load.
    for (int p = 0; p < 4; ++p) nes_defaults_of(p, s_nes_binds[p]);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof kNesCameraDefaults);
    std::memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
    s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
    const char* file = nes_path(path);
    std::string text;
    switch (binds_read_file(file, &text)) {
        case BindsRead::kRead:
            nes_kb_load_ini(text);
            // An older file gains the camera keys it lacks.
            for (int i = 0; i < kNesCameraKeys; ++i)
                if (!s_nes_camera_seen[i])
                    nes_write_key(file, "camera", kNesCameraKeyName[i], s_nes_camera_binds[i]);
            break;
        case BindsRead::kMissing:
            binds_write_file(file, nes_new_text());
            break;
        case BindsRead::kUnreadable:
            std::fprintf(stderr, "[launcher] %s; left as it is\n", binds_last_read_error());
            break;
    }
    // Set after an unreadable file too, so the getters work from the defaults and do not retry the
    // read on each call.
    s_nes_binds_init = true;
}

uint32_t vui_nes_binds_get(const char* path, int player, int button) {
    nes_ensure(path);
    if (player < 0 || player > 3 || button < 0 || button > 7) return 0;
    return s_nes_binds[player][button];
}

// Updates memory and then that one line of the file, with the player number raised by one: player
// 0 goes to section player1.
void vui_nes_binds_set(const char* path, int player, int button, uint32_t code) {
    nes_ensure(path);
    if (player < 0 || player > 3 || button < 0 || button > 7) return;
    s_nes_binds[player][button] = code;
    char section[16];
    std::snprintf(section, sizeof section, "player%d", player + 1);
    nes_write_key(path, section, kNesKbKeyName[button], code);
}

// Rewrites all eight lines of the player's section. For players 2 and 3 this means "None"
// throughout.
void vui_nes_binds_reset(const char* path, int player) {
    nes_ensure(path);
    if (player < 0 || player > 3) return;
    nes_defaults_of(player, s_nes_binds[player]);
    char section[16];
    std::snprintf(section, sizeof section, "player%d", player + 1);
    for (int b = 0; b < 8; ++b) nes_write_key(path, section, kNesKbKeyName[b], s_nes_binds[player][b]);
}

void vui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    nes_ensure(path);
    if (mouse) *mouse = s_nes_zapper_mouse;
    if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

// Any nonzero argument counts as on, and both keys are written even if just one of them changed.
void vui_nes_zapper_set(const char* path, int mouse, int crosshair) {
    s_nes_zapper_mouse = mouse ? 1 : 0;
    s_nes_zapper_crosshair = crosshair ? 1 : 0;
    launcher_ini_kv_write(nes_path(path), "zapper", "mouse", mouse ? "true" : "false");
    launcher_ini_kv_write(nes_path(path), "zapper", "crosshair", crosshair ? "true" : "false");
}

uint32_t vui_nes_camera_bind_get(const char* path, int index) {
    nes_ensure(path);
    return index >= 0 && index < kNesCameraKeys ? s_nes_camera_binds[index] : 0;
}

void vui_nes_camera_bind_set(const char* path, int index, uint32_t code) {
    nes_ensure(path);
    if (index < 0 || index >= kNesCameraKeys) return;
    s_nes_camera_binds[index] = code;
    nes_write_key(path, "camera", kNesCameraKeyName[index], code);
}

void vui_nes_camera_bind_reset(const char* path) {
    nes_ensure(path);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof kNesCameraDefaults);
    for (int i = 0; i < kNesCameraKeys; ++i)
        nes_write_key(path, "camera", kNesCameraKeyName[i], s_nes_camera_binds[i]);
}

// ---- Game Boy store ----

void vui_gb_binds_init(const char* path) {
    std::memcpy(s_gb_binds, kGbDefaults, sizeof kGbDefaults);
    s_gb_path = path ? path : "";
    if (!s_gb_path.empty()) {
        std::string text;
        // Any answer other than a successful read leaves the defaults. No file is created here;
        // the first set or reset writes one.
        if (binds_read_file(s_gb_path.c_str(), &text) == BindsRead::kRead) gb_load_prefs(text);
    }
    // Has to follow the load, since a code from the file can equal the default of another slot.
    // The cleanup stays in memory until the next write.
    gb_dedupe();
    s_gb_binds_init = true;
}

uint32_t vui_gb_binds_get_slot(const char* path, int action, int slot) {
    gb_ensure(path);
    if (action < 0 || action > 7 || slot < 0 || slot > 1) return 0;
    return s_gb_binds[action][slot];
}

uint32_t vui_gb_binds_get(const char* path, int action) {
    return vui_gb_binds_get_slot(path, action, 0);
}

void vui_gb_binds_set_slot(const char* path, int action, int slot, uint32_t code) {
    gb_ensure(path);
    if (action < 0 || action > 7 || slot < 0 || slot > 1 || code >= 512) return;
    // A key moves to its new place: every cell holding it is cleared first, then the target is
    // set. The other order would wipe the new binding. Code 0 skips the search, as many slots may
    // be unbound at once.
    if (code)
        for (auto& a : s_gb_binds)
            for (uint32_t& c : a)
                if (c == code) c = 0;
    s_gb_binds[action][slot] = code;
    gb_write_prefs();
}

void vui_gb_binds_set(const char* path, int action, uint32_t code) {
    vui_gb_binds_set_slot(path, action, 0, code);
}

void vui_gb_binds_reset(const char* path) {
    gb_ensure(path);
    std::memcpy(s_gb_binds, kGbDefaults, sizeof kGbDefaults);
    gb_write_prefs();
}

// The NES and Game Boy tables need no clearing, because the dropped flags make the next access
// load them again from their defaults.
void other_keyboard_stores_reset_for_tests() {
    s_binds_seeded = false;
    s_ini_path.clear();
    s_nes_binds_init = false;
    s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
    s_gb_binds_init = false;
    s_gb_path.clear();
}
