// config.ini hotkeys and the gamepad shortcut codes. Start-up loads the
// table once; the event pump, host frame and menus match key events, poll
// held keys and test pad shortcuts against the local player's gamepad.
#include "host/host_keymap.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <SDL2/SDL.h>

#include "host/input/input_config.h"
#include "host/runtime_paths.h"
#include "platform/fs.h"
#include "state/psx_rewind.h"

// Parses the [KeyMap] section into one table of bindings per action, then answers queries against
// it. A load empties the table, lets each recognised line replace its action's bindings, and fills
// in defaults last, for actions no line mentioned. Key events match by keycode or scancode, held
// keys by scancode alone, and both compare modifiers exactly. Pad shortcuts bypass the table:
// hotkey_shortcut_down decodes a numeric code and asks the first player's gamepad directly.
extern int32_t g_rewind_enabled;

// Bits 0 to 3 stand for rewind, save-state menu, fast forward and fast-forward toggle. A set bit
// lets a single-button shortcut fire without Back held; pad_claims_update uses the same bits to
// claim that button.
uint32_t g_direct_shortcut_allowed = 0;

namespace {

constexpr uint64_t kKeymapFileLimit = uint64_t(1) << 20;  // bytes; config.ini is a few dozen lines

HostKeyAction s_actions[kHotkeyActionCount];
// The position is the action number, shared with s_actions and the default rows, so all three must
// keep one order. The host frame also polls Turbo by its bare number, 1.
constexpr const char* kNames[kHotkeyActionCount] = {"Fullscreen", "Turbo",   "VolumeUp",      "VolumeDown",
                                                    "DisplayPerf", "Rewind", "SaveStateMenu", "Scanlines",
                                                    "TurboToggle", "CaptureMark"};
// Each mask holds SDL's left and right bit of the modifier, so either side counts.
constexpr int32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;

// Must run after parsing. An action with bindings is left alone, and so is one marked cleared,
// which is how an explicit "None" survives.
void apply_defaults() {
    // Each entry is keycode, scancode, modifiers. Keys without a character use SDL's scancode
    // form: 0x40000057 is 0x40000000 plus scancode 87.
    static const HostKeyBinding kDefaults[kHotkeyActionCount][2] = {
        {{0x0D, 40, kAlt}, {0x66, 9, kCtrl}},
        {{0x09, 43, 0}, {}},
        {{0x40000057, 87, 0}, {}},
        {{0x40000056, 86, 0}, {}},
        {{0x66, 9, 0}, {}},
        {{0x40000041, 65, 0}, {}},
        {{0x40000040, 64, 0}, {}},
        {{0x4000003F, 63, 0}, {}},
        {{0x40000042, 66, 0}, {}},
        {{0x6D, 16, kCtrl}, {}},
    };
    for (uint32_t a = 0; a < kHotkeyActionCount; ++a) {
        HostKeyAction& act = s_actions[a];
        if (act.count != 0 || act.cleared != 0) continue;
        act.bindings[0] = kDefaults[a][0];
        act.count = 1;
        if (a == kHotkeyFullscreen) {
            act.bindings[1] = kDefaults[a][1];
            act.count = 2;
        }
    }
}

// Returns its own copy, so the result may outlive the text the view points to.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && ws(s[b])) ++b;
    while (e > b && ws(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The cast matters: tolower on a negative char, as in UTF-8 text, is undefined.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool istarts(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequal(s.substr(0, prefix.size()), prefix);
}

// Modifier prefixes may come in any order: "Ctrl+Shift+F" gives mask 0x00C3 and key "F". Spaces
// are trimmed only after the last prefix, so "Ctrl+ F" works, but "Ctrl + F" is looked up whole as
// a key name and rejected.
void add_token(HostKeyAction& act, std::string tok) {
    int32_t mask = 0;
    for (;;) {
        if (istarts(tok, "shift+")) mask |= kShift, tok.erase(0, 6);
        else if (istarts(tok, "ctrl+")) mask |= kCtrl, tok.erase(0, 5);
        else if (istarts(tok, "alt+")) mask |= kAlt, tok.erase(0, 4);
        else break;
    }
    tok = trim(tok);
    if (tok.empty()) return;
    const SDL_Keycode key = SDL_GetKeyFromName(tok.c_str());
    if (key == 0) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", tok.c_str());
        return;
    }
    // An action keeps its first four bindings; further ones are dropped without a message.
    if (act.count >= 4) return;
    // The scancode may be 0 when SDL knows the name only as a character, such as "+". Such a
    // binding matches key events by keycode but cannot be polled as held.
    act.bindings[act.count++] = {int32_t(key), int32_t(SDL_GetScancodeFromName(tok.c_str())), mask};
}

// in_section carries over from line to line. '#' and ';' start a comment only as the first
// non-blank character; later in a line they belong to the value.
void read_line(const std::string& raw, bool& in_section) {
    size_t b = 0;
    while (b < raw.size() && (raw[b] == ' ' || raw[b] == '\t')) ++b;
    const std::string line = raw.substr(b);
    const std::string bare = trim(line);
    if (bare.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        // For "[KeyMap]" the bracket is at 7, so six characters from index 1 are compared. Any
        // other header ends the section.
        in_section = iequal(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
        return;
    }
    if (!in_section) return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        std::fprintf(stderr, "host_keymap: skipped line without '=': %s\n", bare.c_str());
        return;
    }
    const std::string name = trim(std::string_view(line).substr(0, eq));
    int action = -1;
    for (int a = 0; a < int(kHotkeyActionCount); ++a)
        if (iequal(name, kNames[a])) action = a;
    if (action < 0) return;
    HostKeyAction& act = s_actions[action];
    // Starting from an empty action makes the last of several lines for the same name win, instead
    // of adding to the earlier ones.
    act = HostKeyAction{};
    const std::string value = trim(line.substr(eq + 1)).substr(0, 255);
    size_t pos = 0;
    // "<=" gives an empty value one pass with an empty token; pos then becomes size + 1 and ends
    // the loop.
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string::npos) comma = value.size();
        const std::string tok = trim(std::string_view(value).substr(pos, comma - pos));
        pos = comma + 1;
        if (tok.empty() || tok == "(unbound)" || iequal(tok, "None")) continue;
        add_token(act, tok);
    }
    // Also reached when every key name was unknown: such a line unbinds the action and does not
    // bring its default back.
    if (act.count == 0) act.cleared = 1;
}

// Folds modifiers to Ctrl 1, Alt 2, Shift 4 and drops the rest, such as Caps Lock. Left Ctrl alone
// (0x40) and the binding mask 0xC0 both give 1, so they compare equal.
int reduce(uint32_t mods) {
    return ((mods & uint32_t(kCtrl)) ? 1 : 0) | ((mods & uint32_t(kAlt)) ? 2 : 0) | ((mods & uint32_t(kShift)) ? 4 : 0);
}

}  // namespace

void host_keymap_reset_for_tests() {
    for (auto& a : s_actions) a = HostKeyAction{};
}

void host_keymap_load_text(const char* text) {
    host_keymap_reset_for_tests();
    bool in_section = false;
    if (text) {
        std::string_view t(text);
        size_t pos = 0;
        while (pos < t.size()) {
            size_t nl = t.find('\n', pos);
            if (nl == std::string_view::npos) nl = t.size();
            read_line(std::string(t.substr(pos, std::min<size_t>(nl - pos, 511))), in_section);
            pos = nl + 1;
        }
    }
    apply_defaults();
}

void host_keymap_load(const char* path) {
    host_keymap_reset_for_tests();
    std::string text, err;
    platform::ReadFailure why = platform::ReadFailure::kNone;
    if (path && *path) {
        // Bounded and only from a regular file: an endless stream or a FIFO
        // under this name cannot hold the start-up.
        if (!platform::read_text_file_limited(path, kKeymapFileLimit, text, &err, &why)) {
            // A missing file is normal and stays silent; other failures are reported.
            if (why != platform::ReadFailure::kMissing)
                std::fprintf(stderr, "karvo: config.ini ignored, the default hotkeys apply: %s\n",
                             err.c_str());
            // Whatever was read before the failure must not be parsed as settings.
            text.clear();
        }
    }
    bool in_section = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        // As a 512-byte line buffer reads it: 511 characters, up to a NUL;
        // the tail of an over-long line is dropped.
        std::string_view line(text.data() + pos, std::min<size_t>(nl - pos, 511));
        line = line.substr(0, line.find('\0'));
        read_line(std::string(line), in_section);
        pos = nl + 1;
    }
    apply_defaults();
}

int host_keymap_match_event(uint32_t action, int32_t key, int32_t scancode, uint32_t mods) {
    if (action >= kHotkeyActionCount) return 0;
    const HostKeyAction& act = s_actions[action];
    for (int i = 0; i < act.count; ++i) {
        const HostKeyBinding& b = act.bindings[i];
        // Scancode 0 means unknown, so two unknown ones must not count as a match.
        const bool key_hit = key == b.key || (scancode >= 1 && scancode == b.scancode);
        // Equality, not inclusion: Ctrl+F does not trigger a binding on plain F, which lets both
        // exist side by side.
        if (key_hit && reduce(mods) == reduce(uint32_t(b.mods))) return 1;
    }
    return 0;
}

int host_keymap_match(uint32_t action, int32_t key, uint32_t mods) { return host_keymap_match_event(action, key, 0, mods); }

int host_keymap_down(uint32_t action, const uint8_t* state, uint32_t mods) {
    if (action >= kHotkeyActionCount || !state) return 0;
    const HostKeyAction& act = s_actions[action];
    for (int i = 0; i < act.count; ++i) {
        const HostKeyBinding& b = act.bindings[i];
        // 511 is the last index of SDL's 512-entry key state. An extra modifier releases the
        // hotkey: Turbo bound without modifiers stops while Shift is held.
        if (b.scancode >= 1 && b.scancode <= 511 && state[b.scancode] && reduce(mods) == reduce(uint32_t(b.mods)))
            return 1;
    }
    return 0;
}

const HostKeyAction* host_keymap_action(uint32_t action) {
    return action < kHotkeyActionCount ? &s_actions[action] : nullptr;
}

// Describes the first binding only. The text is cut to fit and stays terminated; a null or
// zero-sized buffer yields a static empty string instead of buf.
const char* host_keymap_label(uint32_t action, char* buf, size_t size) {
    if (!buf || size == 0) return "";
    buf[0] = 0;
    if (action >= kHotkeyActionCount) return buf;
    const HostKeyAction& act = s_actions[action];
    std::string out;
    if (act.count > 0) {
        const HostKeyBinding& b = act.bindings[0];
        if (b.mods & kCtrl) out += "Ctrl+";
        if (b.mods & kAlt) out += "Alt+";
        if (b.mods & kShift) out += "Shift+";
        const char* n = SDL_GetKeyName(SDL_Keycode(b.key));
        std::string name = (n && *n) ? n : "?";
        if (name.size() == 1) {
            static const struct {
                const char* chars;
                const char* word;
            } kWords[] = {{"\"'", "APOS"}, {"+", "PLUS"},  {",<", "COMMA"}, {"-_", "MINUS"},
                          {".>", "DOT"},   {"/?", "SLASH"}, {":;", "SEMI"}, {"=", "EQUAL"},
                          {"[{", "LBRK"},  {"\\|", "BSLH"}, {"]}", "RBRK"}, {"`~", "GRAVE"}};
            for (const auto& w : kWords)
                if (std::strchr(w.chars, name[0])) {
                    name = w.word;
                    break;
                }
        }
        for (char c : name) {
            if (c >= 'a' && c <= 'z') out += char(c - 'a' + 'A');
            else if (c >= 32 && c <= 90) out += c;
            else out += '?';
        }
    } else if (!act.cleared) {
        // Reached only before a load has filled the table, and names the same keys as the
        // defaults. A cleared action keeps an empty label.
        if (action == kHotkeyRewind) out = "F8";
        else if (action == kHotkeySaveStateMenu) out = "F7";
    }
    std::snprintf(buf, size, "%s", out.c_str());
    return buf;
}

// Codes 1 to 99 mean Back plus button code - 1, codes 100 to 999 Back plus a stick or trigger
// direction, and codes above 1000 a mask of buttons. For example, 1512 is button 9 alone and 2536
// is buttons 9 and 10 together.
bool hotkey_shortcut_down(int shortcut, int32_t code) {
    bool direct = shortcut >= 0 && shortcut <= 3 && ((g_direct_shortcut_allowed >> shortcut) & 1u);
    // Rewind loses its direct use while disabled or blocked for the title; with Back held its code
    // still reports as down.
    if (shortcut == 0) direct = direct && g_rewind_enabled != 0 && psx_rewind_title_blocked() == 0;
    // 1000 is an empty mask; without this test the final loop would find no button missing and
    // report it as held.
    if (code <= 0 || code == 1000) return false;
    SDL_GameController* pad = g_players[0].gamepad;
    auto button = [&](int b) { return pad && b >= 0 && b < SDL_CONTROLLER_BUTTON_MAX &&
                                      SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b)) != 0; };
    if (code < 1000) {
        if (!pad || !button(SDL_CONTROLLER_BUTTON_BACK)) return false;
        if (code <= 99) return code - 1 <= 25 && button(code - 1);
        // Even codes are the negative direction, odd ones the positive: 100 is axis 0 below
        // -16000, 101 axis 0 above 16000. From 112 on the axis is out of range and reads as 0, so
        // it is not held.
        const int a = (code >> 1) - 50;
        const int v = a <= 5 ? SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(a)) : 0;
        return (code & 1) ? v > 16000 : v < -16000;
    }
    const uint32_t mask = uint32_t(code - 1000);
    if (mask >> 26) return false;
    // One button alone needs Back unless allowed directly; a chord of two or more needs no Back.
    if ((mask & (mask - 1)) == 0 && !direct && !button(SDL_CONTROLLER_BUTTON_BACK)) return false;
    if (!pad) return false;
    for (int i = 0; i < 26; ++i)
        if (((mask >> i) & 1u) && !button(i)) return false;  // SDL2 lacks buttons 21..25: never held
    return true;
}

void host_keymap_load_for_exe(const char* argv0) {
    host_keymap_load_in(exe_dir_from_argv(argv0));
}

// The first regular file found is the one used, with no merging: if the file beside the program
// cannot be read, the working directory's copy is not tried. The error_code overloads turn a
// failed lookup into "not found" instead of an exception.
void host_keymap_load_in(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path beside = folder / "config.ini";
    if (fs::is_regular_file(beside, ec)) return host_keymap_load(beside.string().c_str());
    if (fs::is_regular_file("config.ini", ec)) return host_keymap_load("config.ini");
    host_keymap_load(nullptr);
}
