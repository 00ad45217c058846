// keybinds.ini and the keyboard/mouse pad tables for five players. Loaded
// from input configuration at start-up; read every frame by the pad
// pipeline; the mouse policy marks inputs it consumed as suppressed.
#include "host/psx_keybinds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <SDL2/SDL.h>

#include "platform/fs.h"

namespace {

// One bindable input: its key in keybinds.ini, its display label, the bit it clears in the pad
// word (0 for a stick direction) and the default SDL scancode.
struct Row {
    const char* name;
    const char* label;
    uint16_t bit;
    int32_t def;
};
// The order is fixed by the readers below: rows 0-3 are the d-pad, 0-15 go into the pad word,
// 16-23 are the stick directions named by number in kDirs. The d-pad and the left stick share the
// arrow keys by default, so one key can drive two rows.
constexpr Row kRows[kKeybindRows] = {
    {"up", "Up", 0x0010, 82},        {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},    {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27}, {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29}, {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},        {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},         {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23}, {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},  {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},  {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80}, {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},   {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0}, {"rs_right", "R-Stick Right", 0, 0},
};

// keybinds.ini is five sections of 24 short lines; 1 MiB is far beyond any
// hand edit and bounds an endless stream under that name.
constexpr uint64_t k_keybinds_ini_limit = uint64_t(1) << 20;  // bytes
constexpr size_t kKeybindLineChars = 255;                     // read per line

// Indexed by player - 1, then row. 0 is unbound, 1-511 are SDL scancodes, 513-517 are mouse
// buttons 1-5; 512 stands for no input.
int32_t s_binds[kKeybindPlayers][kKeybindRows];
int32_t s_alt_binds[kKeybindPlayers][kKeybindRows];
// A non-zero mark mutes that code for that player until held_sc sees it released or
// psx_keybinds_release_control clears it.
uint8_t s_suppressed[kKeybindPlayers][kKeybindCodes];
char s_ini_path[1024];
// Negative means ask SDL; 0 or more replaces the real mouse buttons.
int32_t s_mouse_mask_override = -1;

// Fills the primary tables during static initialization, so the bindings work even when no ini is
// ever loaded. The alternates start at zero, that is unbound.
struct Defaults {
    Defaults() {
        for (auto& p : s_binds)
            for (int r = 0; r < kKeybindRows; ++r) p[r] = kRows[r].def;
    }
} s_defaults_once;

bool good_player(int p) { return p >= 1 && p <= kKeybindPlayers; }

uint32_t mouse_mask() {
    if (s_mouse_mask_override >= 0) return uint32_t(s_mouse_mask_override);
    return SDL_GetMouseState(nullptr, nullptr);
}

// Tells whether one code counts as pressed, and also updates its suppression mark. The caller has
// already checked player, which indexes the marks directly; state must cover 512 scancodes.
bool held_sc(const uint8_t* state, int player, int32_t code) {
    bool held = false;
    // SDL puts button n in bit n - 1, so code 515 tests bit 2, the right button.
    if (code >= 513 && code <= 517) held = (mouse_mask() >> (code - 513)) & 1u;
    else if (code >= 1 && code <= 511) held = state[code] != 0;
    else if (code == 512) {
        s_suppressed[player - 1][512] = 0;
        return false;
    } else
        return false;
    uint8_t& mark = s_suppressed[player - 1][code];
    // A marked input reads as up even while physically down. The read that finds it released drops
    // the mark, so the next press counts again.
    if (mark) {
        if (!held) mark = 0;  // suppression ends at release
        return false;
    }
    return held;
}

bool held(const uint8_t* state, int player, int row) {
    // Both tests run so that a released suppressed input always clears its mark.
    const bool a = held_sc(state, player, s_binds[player - 1][row]);
    const bool b = held_sc(state, player, s_alt_binds[player - 1][row]);
    return a || b;
}

// Blank text gives an empty string. A carriage return counts as space, so files with CRLF line
// ends parse the same. The unsigned char cast is needed because isspace is undefined for negative
// values.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Reverse of psx_keybinds_resolve_name for writing the file. A code that SDL has no name for is
// written as "None" and so loads back as unbound.
std::string code_name(int32_t code) {
    if (code == 0) return "None";
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    const char* n = (code > 0 && code < SDL_NUM_SCANCODES) ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
    return (n && *n) ? n : "None";
}

// Rebuilds the whole file from the tables, so notes a player added by hand are not carried over.
// The atomic write keeps a failed save from leaving half a file.
bool write_ini() {
    std::string t =
        "# Karvo Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    char line[512];
    for (int p = 0; p < kKeybindPlayers; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        t += line;
        for (int r = 0; r < kKeybindRows; ++r) {
            const std::string prim = code_name(s_binds[p][r]);
            // An unbound primary with an alternate is written as "None, Mouse1", which keeps the
            // alternate in second place on the next load.
            if (s_alt_binds[p][r])
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kRows[r].name, prim.c_str(),
                              code_name(s_alt_binds[p][r]).c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", kRows[r].name, prim.c_str());
            t += line;
        }
        t += "\n";
    }
    std::string err;
    if (!platform::write_file_atomic(s_ini_path, t, &err)) return false;
    std::printf("[Keybinds] Wrote %s\n", s_ini_path);
    return true;
}

// Accepts a file or a folder and puts keybinds.ini beside or inside it: "cfg/input.ini" and "cfg"
// both give "cfg/keybinds.ini", while "input.ini" gives plain "keybinds.ini".
void derive_path(const char* p) {
    std::string out;
    if (!p || !*p) out = "";
    else {
        const std::string s(p);
        const char last = s.back();
        if (last == '/' || last == '\\') out = s;
        else {
            const size_t sep = s.find_last_of("/\\");
            const std::string comp = sep == std::string::npos ? s : s.substr(sep + 1);
            // A last component without a dot is taken for a folder. Dots in earlier components
            // don't count, so "my.dir/cfg" is a folder too.
            if (comp.find('.') == std::string::npos) out = s + "/";
            else out = sep == std::string::npos ? "" : s.substr(0, sep + 1);
        }
    }
    std::snprintf(s_ini_path, sizeof s_ini_path, "%skeybinds.ini", out.c_str());
}

}  // namespace

// Turns a name into a binding code, 0 for null, empty or unknown names. SDL's own key names are
// tried first, then the aliases, then "mouse1" to "mouse5".
int32_t psx_keybinds_resolve_name(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
    std::string l(name, strnlen(name, 31));
    for (auto& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
    struct Alias {
        const char* n;
        int32_t code;
    };
    // Compared with the lowercased name, so entries here must be lowercase.
    static constexpr Alias kAliases[] = {
        {"enter", 40},        {"return", 40},     {"tab", 43},        {"space", 44},       {"lshift", 225},
        {"rshift", 229},      {"lctrl", 224},     {"rctrl", 228},     {"lalt", 226},       {"ralt", 230},
        {"backslash", 49},    {"escape", 41},     {"esc", 41},        {"backspace", 42},   {"none", 0},
        {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514}, {"rmb", 515},
        {"mouse right", 515}, {"mouse x1", 516},  {"mouse x2", 517},
    };
    for (const auto& a : kAliases)
        if (l == a.n) return a.code;
    // "mouse3" gives 512 + 3 = 515. The exact length check keeps "mouse10" from being read as
    // button 1.
    if (l.size() == 6 && l.rfind("mouse", 0) == 0 && l[5] >= '1' && l[5] <= '5') return 512 + (l[5] - '0');
    return 0;
}

const char* psx_keybinds_path() { return s_ini_path; }

// Parses the file over the current tables: an input that the file doesn't mention keeps its
// binding.
void psx_keybinds_init(const char* input_ini_path) {
    derive_path(input_ini_path);
    std::string text, err;
    platform::ReadFailure why = platform::ReadFailure::kNone;
    if (!platform::read_text_file_limited(s_ini_path, k_keybinds_ini_limit, text, &err, &why)) {
        // Only a missing file gets the default one: anything else under that
        // name (a FIFO, a folder, a file too large or unreadable) is the
        // player's and stays; the tables keep what they hold.
        if (why == platform::ReadFailure::kMissing)
            write_ini();
        else
            std::fprintf(stderr, "karvo: keybinds.ini ignored, the key bindings stay as they are: %s\n",
                         err.c_str());
        return;
    }
    int player = 0;  // 0 = no valid section
    int line_no = 0;
    // A last line without a newline ends at text.size(), which puts pos past the end and stops the
    // loop.
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        // A line is read as up to 255 characters, and a NUL ends it; the rest
        // of an over-long line is dropped, never read as a new line.
        std::string_view raw(text.data() + pos, std::min<size_t>(nl - pos, kKeybindLineChars));
        raw = raw.substr(0, raw.find('\0'));
        pos = nl + 1;
        ++line_no;
        const std::string line = trim(std::string(raw));
        // Comment marks count at the start of a line; further on they belong to the value, since
        // ';' can be a key name.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A missing ']' is tolerated: "[player2" still selects player 2.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Cleared first, so the keys under an unknown or out-of-range section are skipped
            // instead of landing in the previous player's tables.
            player = 0;
            if (name.rfind("player", 0) == 0) {
                const int p = std::atoi(name.c_str() + 6);
                if (good_player(p)) player = p;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "karvo: %s:%d: skipped line without '='\n", s_ini_path, line_no);
            continue;
        }
        if (!player) continue;
        std::string key = trim(line.substr(0, eq));
        for (auto& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::string value = trim(line.substr(eq + 1));
        int row = -1;
        for (int r = 0; r < kKeybindRows; ++r)
            if (key == kRows[r].name) row = r;
        if (row < 0) continue;
        const size_t comma = value.find(',');
        // "X, Mouse1" splits into primary 27 and alternate 513; without a comma the whole value is
        // the primary.
        const std::string prim = trim(value.substr(0, comma));
        const std::string alt = comma == std::string::npos ? "" : trim(value.substr(comma + 1));
        s_binds[player - 1][row] = psx_keybinds_resolve_name(prim.c_str());
        // A line with no second binding clears the old alternate. Unlike the setters, loading lets
        // one code sit on several rows.
        s_alt_binds[player - 1][row] = comma == std::string::npos ? 0 : psx_keybinds_resolve_name(alt.c_str());
    }
    for (int p = 0; p < kKeybindPlayers; ++p) {
        // A player with all primaries unbound gets the default map back. Alternates are neither
        // tested nor changed here.
        if (std::all_of(s_binds[p], s_binds[p] + kKeybindRows, [](int32_t c) { return c == 0; }))
            for (int r = 0; r < kKeybindRows; ++r) s_binds[p][r] = kRows[r].def;
    }
    std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

void psx_keybinds_save() {
    // Without a prior init the path is still empty, so the file goes to the working directory.
    if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    write_ini();
}

// The word is active low: -1 means nothing pressed, and each held button clears its bit. Up
// (0x0010) with cross (0x4000) leaves 0xBFEF in the low 16 bits. Bad arguments also answer
// "nothing pressed".
int32_t psx_keybinds_pad_word(const uint8_t* state, int player) {
    if (!state || !good_player(player)) return -1;
    int32_t w = -1;
    for (int r = 0; r < 16; ++r)
        if (held(state, player, r)) w &= ~int32_t(kRows[r].bit);
    return w;
}

// Writes just the axes with a held direction, so the caller fills the four bytes of out with
// resting values first.
void psx_keybinds_sticks(const uint8_t* state, int player, uint8_t* out) {
    if (!state || !out || !good_player(player)) return;
    struct Dir {
        int row, axis;
        uint8_t v;
    };
    // Axes 0 and 1 are left X and Y, 2 and 3 right X and Y; 0 is left or up, 255 right or down.
    // When opposite directions are held, the later entry wins.
    static constexpr Dir kDirs[] = {{18, 0, 0}, {19, 0, 255}, {16, 1, 0}, {17, 1, 255},
                                    {22, 2, 0}, {23, 2, 255}, {20, 3, 0}, {21, 3, 255}};
    for (const auto& d : kDirs)
        if (held(state, player, d.row)) out[d.axis] = d.v;
}

int psx_keybinds_dpad_active(const uint8_t* state, int player) {
    if (!state || !good_player(player)) return 0;
    for (int r = 0; r < 4; ++r)
        if (held(state, player, r)) return 1;
    return 0;
}

// Gives the keyboard state with player 1's suppressed keys shown as up. Marks are read but never
// cleared here; that is left to held_sc. out needs 512 bytes; when it is null the state comes back
// unfiltered.
const uint8_t* psx_keybinds_host_keys(const uint8_t* state, uint8_t* out) {
    if (!out) return state;
    if (!state) {
        std::memset(out, 0, 512);
        return out;
    }
    std::memcpy(out, state, 512);
    for (int c = 1; c < 512; ++c)
        if (s_suppressed[0][c]) out[c] = 0;
    return out;
}

void psx_keybinds_suppress_control(int player, int code) {
    if (good_player(player) && code >= 1 && code <= 517) s_suppressed[player - 1][code] = 1;
}
// Lifts the mark at once, without waiting for release, so an input still down counts from the next
// read.
void psx_keybinds_release_control(int player, int code) {
    if (good_player(player) && code >= 0 && code < kKeybindCodes) s_suppressed[player - 1][code] = 0;
}
int psx_keybinds_control_suppressed(int player, int code) {
    return good_player(player) && code >= 0 && code < kKeybindCodes && s_suppressed[player - 1][code] ? 1 : 0;
}

// Points at the live table, so later rebinds show through it.
const int32_t (*psx_keybinds_get())[kKeybindRows] { return s_binds; }
int psx_keybinds_button_count() { return kKeybindRows; }
const char* psx_keybinds_button_name(int row) { return row >= 0 && row < kKeybindRows ? kRows[row].name : "?"; }
const char* psx_keybinds_button_label(int row) { return row >= 0 && row < kKeybindRows ? kRows[row].label : "?"; }

int32_t psx_keybinds_get_button(int player, int row) {
    return good_player(player) && row >= 0 && row < kKeybindRows ? s_binds[player - 1][row] : 0;
}

// Changes memory only; psx_keybinds_save writes it out. A non-zero code is first taken off the
// player's other rows and all alternates, so binding 82 to "up" on the default map unbinds
// "ls_up".
void psx_keybinds_set_button(int player, int row, int32_t code) {
    if (!good_player(player) || row < 0 || row >= kKeybindRows) return;
    if (code) {
        for (int r = 0; r < kKeybindRows; ++r) {
            if (r != row && s_binds[player - 1][r] == code) s_binds[player - 1][r] = 0;
            if (s_alt_binds[player - 1][r] == code) s_alt_binds[player - 1][r] = 0;
        }
    }
    s_binds[player - 1][row] = code;
}

// An invalid player reads player 1's alternates, unlike the primary getter, which answers 0.
int32_t psx_keybinds_get_button_alt(int player, int row) {
    if (row < 0 || row >= kKeybindRows) return 0;
    return s_alt_binds[good_player(player) ? player - 1 : 0][row];
}

void psx_keybinds_set_button_alt(int player, int row, int32_t code) {
    if (row < 0 || row >= kKeybindRows) return;
    // An invalid player writes to player 1's table, matching the getter, and skips the duplicate
    // sweep.
    if (!good_player(player)) {
        s_alt_binds[0][row] = code;
        return;
    }
    if (code) {
        for (int r = 0; r < kKeybindRows; ++r) {
            // This includes the row's own primary: giving a row its primary code as alternate
            // moves the code over and leaves the primary unbound.
            if (s_binds[player - 1][r] == code) s_binds[player - 1][r] = 0;
            if (r != row && s_alt_binds[player - 1][r] == code) s_alt_binds[player - 1][r] = 0;
        }
    }
    s_alt_binds[player - 1][row] = code;
}

void psx_keybinds_reset_player(int player) {
    if (!good_player(player)) return;
    for (int r = 0; r < kKeybindRows; ++r) {
        s_binds[player - 1][r] = kRows[r].def;
        s_alt_binds[player - 1][r] = 0;
    }
}

// Copies SDL's keys into a fixed 512-byte buffer, zero-filled past SDL's count, so scancodes up to
// 511 can be indexed. The buffer is shared: the next call overwrites it.
const uint8_t* psx_keybinds_sdl_state() {
    static uint8_t buf[512];
    int n = 0;
    const Uint8* st = SDL_GetKeyboardState(&n);
    std::memset(buf, 0, sizeof buf);
    if (st) std::memcpy(buf, st, size_t(std::min(n, 512)));
    return buf;
}

void psx_keybinds_set_mouse_mask_for_tests(int32_t mask) { s_mouse_mask_override = mask; }
