// Genesis: one player's section is rewritten per change and every other
// line of settings.ini is kept. N64: input.cfg is owned whole and written
// anew per change; an unbound slot 0 whose default is bound is written as
// "none", since a missing line would bring the default back on reload.
#include "launcher/binds/genesis_n64_store.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_io.h"

namespace {

// Cuts at '\n' and drops trailing '\r', so gen_write_player, which joins with '\n', turns a CRLF
// file into an LF one. "a\n\nb\n" gives "a", "" and "b": inner empty lines are kept, the final
// newline adds no extra element, and an empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        lines.push_back(std::move(line));
        // When no newline was left, end is the text size, so start moves past it and the loop
        // stops.
        start = end + 1;
    }
    return lines;
}

// Gives s.size() when only blanks are left; callers compare against the size before they index the
// result.
size_t skip_blanks(const std::string& s, size_t i = 0) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

std::string strip_blanks(const std::string& s) {
    size_t b = skip_blanks(s), e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// ---- Genesis ----

const char* const kGenKeyName[12] = {"Up", "Down",  "Left", "Right", "A", "B",
                                     "C",  "Start", "X",    "Y",     "Z", "Mode"};
// The three default tables run parallel to kGenKeyName: entry b in each belongs to the button of
// that name, so a reordering must touch all four arrays.
const int32_t kGenDefaultKeyP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int32_t kGenDefaultKeyP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
const int32_t kGenDefaultPad[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// sign is -1 or +1 for kind 2 and 0 for the other kinds; both the loader and
// vui_genesis_binds_set_pad keep to that.
struct GenPad {
    int32_t kind, index, sign;
};

// The live bindings, indexed by zero-based player and button. They hold nothing useful until
// vui_genesis_binds_init has run, which is why the public calls go through gen_ensure first.
int32_t s_key[4][12];
GenPad s_pad[4][12];
// Once set, the path given to later calls no longer causes a load; it only chooses the file that a
// change is written to.
bool s_gen_init = false;

const char* gen_path(const char* path) {
    return path && *path ? path : "settings.ini";
}

// Only players 0 and 1 have keyboard defaults, the other two get code 0. The pad defaults are the
// same for all four, as kind 1 entries.
void gen_defaults(int p) {
    for (int b = 0; b < 12; ++b) {
        s_key[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
        s_pad[p][b] = {1, kGenDefaultPad[b], 0};
    }
}

// The leading decimal integer after optional blanks and sign; 0 when there is none.
int32_t lead_int(const char* s) {
    const long v = std::strtol(s, nullptr, 10);
    // strtol saturates at the range of long, which may be 64 bits wide, so the result is clamped
    // again: "3000000000" becomes 2147483647 instead of wrapping to a negative code.
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

int gen_button(const std::string& name) {
    for (int b = 0; b < 12; ++b)
        if (name == kGenKeyName[b]) return b;
    return -1;
}

// Lays the file over tables that already hold the defaults: a missing or unreadable file, or a
// button without a line, leaves the default in place. The caller must therefore run gen_defaults
// first.
void gen_load_ini(const char* path) {
    std::string text;
    if (binds_read_file(gen_path(path), &text) != BindsRead::kRead) return;
    // -1 means outside a player section; key lines found there belong to other settings and are
    // skipped.
    int player = -1;
    for (const std::string& raw : split_lines(text)) {
        const std::string line = strip_blanks(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without its closing bracket is ignored, and the section before it stays in
            // force.
            if (close == std::string::npos) continue;
            const std::string name = line.substr(1, close - 1);
            player = -1;
            // "[input.p3]" gives the eight-character name "input.p3" and player 2. "[input.p5]" or
            // "[Input.p1]" leaves player at -1, so the lines below it are passed over.
            if (name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4')
                player = name[7] - '1';
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string::npos) continue;
        const std::string key = strip_blanks(line.substr(0, eq));
        const std::string value = strip_blanks(line.substr(eq + 1));
        if (key.compare(0, 4, "key.") == 0) {
            const int b = gen_button(key.substr(4));
            if (b >= 0) s_key[player][b] = lead_int(value.c_str());
        } else if (key.compare(0, 4, "pad.") == 0) {
            const int b = gen_button(key.substr(4));
            if (b < 0) continue;
            GenPad& e = s_pad[player][b];
            // Cleared before the value is read, so "none" or an unknown form unbinds the button,
            // while a button with no line at all keeps its default.
            e = {0, 0, 0};
            if (value.compare(0, 7, "button:") == 0) {
                e = {1, lead_int(value.c_str() + 7), 0};
            } else if (value.compare(0, 5, "axis:") == 0) {
                // For "axis:4:-" the last colon is followed by '-', and lead_int stops at that
                // colon, giving {2, 4, -1}. Without a sign part, as in "axis:4", the last colon is
                // the first one and the sign comes out as +1.
                const size_t last = value.rfind(':');
                const bool neg = last + 1 < value.size() && value[last + 1] == '-';
                e = {2, lead_int(value.c_str() + 5), neg ? -1 : 1};
            }
        }
    }
}

void gen_ensure(const char* path) {
    if (!s_gen_init) vui_genesis_binds_init(path);
}

// Demands '=' after the key and optional blanks, so a longer name that merely begins with the key
// does not match. For "key.A", the line " key.A = 4" matches, but "key.Ab = 4" and "#key.A = 4" do
// not.
bool starts_key(const std::string& line, const std::string& key) {
    size_t i = skip_blanks(line);
    if (line.compare(i, key.size(), key) != 0) return false;
    i = skip_blanks(line, i + key.size());
    return i < line.size() && line[i] == '=';
}

// Reads the file again on each write, so edits made to other lines since the load survive. A
// missing file counts as empty and is created with just this section; an unreadable one is
// refused. The tables keep the new binding even when the write fails, and binds_last_write_ok
// tells the two cases apart.
void gen_write_player(const char* path, int p) {
    const char* file = gen_path(path);
    std::string text;
    if (binds_read_file(file, &text) == BindsRead::kUnreadable) {
        binds_refuse_write(file);
        return;
    }
    std::vector<std::string> lines = split_lines(text);
    char header[32];
    std::snprintf(header, sizeof header, "[input.p%d]", p + 1);

    // Parallel lists of 24 entries, the key lines first and then the pad lines: keys[k] is the
    // name to look for, made[k] the whole line to put there.
    std::vector<std::string> keys, made;
    char buf[64];
    for (int b = 0; b < 12; ++b) {
        keys.push_back(std::string("key.") + kGenKeyName[b]);
        std::snprintf(buf, sizeof buf, "key.%s = %d", kGenKeyName[b], int(s_key[p][b]));
        made.push_back(buf);
    }
    for (int b = 0; b < 12; ++b) {
        const GenPad& e = s_pad[p][b];
        keys.push_back(std::string("pad.") + kGenKeyName[b]);
        if (e.kind == 1)
            std::snprintf(buf, sizeof buf, "pad.%s = button:%d", kGenKeyName[b], int(e.index));
        else if (e.kind == 2)
            std::snprintf(buf, sizeof buf, "pad.%s = axis:%d:%c", kGenKeyName[b], int(e.index),
                          e.sign < 0 ? '-' : '+');
        else
            std::snprintf(buf, sizeof buf, "pad.%s = none", kGenKeyName[b]);
        made.push_back(buf);
    }

    // Stays at lines.size() when the player has no section yet. The header is compared as a prefix
    // that includes its bracket, so an indented header or one with a trailing note is still found.
    size_t sec = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(skip_blanks(lines[i]), std::strlen(header), header) == 0) {
            sec = i;
            break;
        }
    if (sec == lines.size()) {
        // Sets the new section off with one blank line, unless the file is empty or already ends
        // in one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        lines.insert(lines.end(), made.begin(), made.end());
    } else {
        // end is the next line that opens with '[', or the end of the file; the search and the
        // inserts below must not go past it into another section.
        size_t end = sec + 1;
        while (end < lines.size()) {
            const size_t at = skip_blanks(lines[end]);
            if (at < lines[end].size() && lines[end][at] == '[') break;
            ++end;
        }
        for (size_t k = 0; k < made.size(); ++k) {
            size_t hit = end;
            for (size_t i = sec + 1; i < end && hit == end; ++i)
                if (starts_key(lines[i], keys[k])) hit = i;
            if (hit != end) {
                // The whole line is replaced, so its indentation and anything after the old value
                // go with it.
                lines[hit] = made[k];
                continue;
            }
            // A missing entry goes after the section's last non-blank line, or directly under the
            // header if there is none, so blank lines before the next section stay where they are.
            size_t after = sec;
            for (size_t i = sec + 1; i < end; ++i)
                if (skip_blanks(lines[i]) < lines[i].size()) after = i;
            lines.insert(lines.begin() + std::ptrdiff_t(after + 1), made[k]);
            // The insert pushed the next header down by one; end must follow, or the section's
            // last line would fall outside the search for the next key.
            ++end;
        }
    }
    std::string out;
    for (const std::string& l : lines) out += l + '\n';
    binds_write_file(file, out);
}

// ---- N64 ----

struct N64Slot {
    // The kind numbers are also indexes into kN64Field. An unbound slot is written {0, -1}.
    uint32_t kind;
    int32_t value;
};

// One row per input in the order of kN64InputKey, one column per slot. Slot 0 is bound in every
// row here and in the pad table, and save_file counts on that when it leaves out an unbound slot
// 1.
const N64Slot kN64DefaultsKb[kN64Inputs][2] = {
    {{1, 27}, {0, -1}}, {{1, 29}, {0, -1}}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, {0, -1}},
    {{1, 81}, {0, -1}}, {{1, 80}, {0, -1}}, {{1, 79}, {0, -1}},  {{1, 20}, {0, -1}}, {{1, 8}, {0, -1}},
    {{1, 12}, {0, -1}}, {{1, 14}, {0, -1}}, {{1, 13}, {0, -1}},  {{1, 15}, {0, -1}}, {{1, 26}, {0, -1}},
    {{1, 22}, {0, -1}}, {{1, 4}, {0, -1}},  {{1, 7}, {0, -1}}};
// Row 10, C_UP, is {4, 3}: the minus half of axis 3, which vui_n64_binds_label shows as "R-Stick
// Up".
const N64Slot kN64DefaultsPad[kN64Inputs][2] = {
    {{2, 0}, {0, -1}},  {{2, 1}, {0, -1}},  {{3, 4}, {3, 5}},   {{2, 6}, {0, -1}}, {{2, 11}, {0, -1}},
    {{2, 12}, {0, -1}}, {{2, 13}, {0, -1}}, {{2, 14}, {0, -1}}, {{2, 9}, {0, -1}}, {{2, 10}, {0, -1}},
    {{4, 3}, {0, -1}},  {{3, 3}, {0, -1}},  {{4, 2}, {0, -1}},  {{3, 2}, {0, -1}}, {{4, 1}, {0, -1}},
    {{3, 1}, {0, -1}},  {{4, 0}, {0, -1}},  {{3, 0}, {0, -1}}};

const char* const kN64Dev[2] = {"kb", "pad"};
// The position is the kind number, so new field names can only go at the end. The loader searches
// from 1, because kind 0 is spelled "none" in the file.
const char* const kN64Field[8] = {"", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

N64Slot s_binds[2][kN64Inputs][2];
bool s_n64_init = false;

const char* n64_path(const char* path) {
    return path && *path ? path : "input.cfg";
}

// Does no range check; callers pass a device and slot of 0 or 1 and an input below kN64Inputs.
const N64Slot& n64_default(int d, int i, int s) {
    return d == 0 ? kN64DefaultsKb[i][s] : kN64DefaultsPad[i][s];
}

// Unlike lead_int it reports a text without a number, and then leaves *out alone. Text after the
// digits is ignored: "12abc" gives 12.
bool read_int(const std::string& s, int32_t* out) {
    const char* b = s.c_str();
    char* end = nullptr;
    const long v = std::strtol(b, &end, 10);
    if (end == b) return false;
    *out = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
    return true;
}

void load_file(const char* path) {
    // Every slot starts from its default, so a missing file, or an input the file does not name,
    // still has a binding.
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) s_binds[d][i][s] = n64_default(d, i, s);
    std::string text;
    if (binds_read_file(n64_path(path), &text) != BindsRead::kRead) return;
    size_t pos = 0;
    std::string line;
    while (binds_next_piece(text, &pos, &line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string left = line.substr(0, eq), value = line.substr(eq + 1);
        // The first and last dots split the name: "pad.C_UP.0" gives device "pad", input "C_UP"
        // and slot 0. A single dot makes d1 equal d2, and the line is skipped. Blanks are not
        // trimmed here, so device, input and field must match exactly.
        const size_t d1 = left.find('.'), d2 = left.rfind('.');
        if (d1 == std::string::npos || d1 == d2) continue;
        const std::string dev = left.substr(0, d1), input = left.substr(d1 + 1, d2 - d1 - 1);
        int32_t slot = -1;
        if (!read_int(left.substr(d2 + 1), &slot) || slot < 0 || slot > 1) continue;
        const int d = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
        int in = -1;
        for (int i = 0; i < kN64Inputs; ++i)
            if (input == kN64InputKey[i]) in = i;
        if (d < 0 || in < 0) continue;
        N64Slot got{0, -1};
        if (value != "none") {
            const size_t colon = value.find(':');
            if (colon == std::string::npos) continue;
            const std::string field = value.substr(0, colon);
            int k = -1;
            for (int f = 1; f < 8; ++f)
                if (field == kN64Field[f]) k = f;
            int32_t v = 0;
            // A malformed value skips the line, so the binding held so far stays; only an exact
            // "none" unbinds.
            if (k < 0 || !read_int(value.substr(colon + 1), &v)) continue;
            got = {uint32_t(k), v};
        }
        s_binds[d][in][slot] = got;
        // A slot 0 line also drops the default of slot 1. Z defaults to keys 225 and 44; a file
        // with only "kb.Z.0=key:30" must give key 30 alone. A slot 1 line therefore has to come
        // after its slot 0 line, the order save_file writes.
        if (slot == 0) s_binds[d][in][1] = {0, -1};
    }
}

void save_file(const char* path) {
    std::string text =
        "# N64 runtime input bindings - managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    char line[96];
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) {
                const N64Slot& b = s_binds[d][i][s];
                if (b.kind >= 1 && b.kind <= 7) {
                    // Pad input 10 with {4, 3} in slot 0 becomes "pad.C_UP.0=axis-:3", which
                    // load_file reads back to the same pair.
                    std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kN64Dev[d], kN64InputKey[i], s,
                                  kN64Field[b.kind], int(b.value));
                } else if (b.kind > 7 || (s == 0 && n64_default(d, i, 0).kind != 0)) {
                    // Without this line the reload would bring the default back.
                    std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kN64Dev[d], kN64InputKey[i], s);
                } else {
                    // An unbound slot 1 needs no line, because the slot 0 line before it clears
                    // slot 1 on reload.
                    continue;
                }
                text += line;
            }
    binds_write_file(n64_path(path), text);
}

void n64_ensure(const char* path) {
    if (!s_n64_init) vui_n64_binds_init(path);
}

}  // namespace

const char* const kN64InputKey[kN64Inputs] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

// ---- Genesis ----

void vui_genesis_binds_init(const char* path) {
    // Defaults go in for all four players before the file is read, since the file only overrides
    // what it names. A repeated call drops what is in memory and loads again.
    for (int p = 0; p < 4; ++p) gen_defaults(p);
    gen_load_ini(path);
    // Set even when the file could not be read, so later calls work from the defaults and do not
    // retry the file.
    s_gen_init = true;
}

int32_t vui_genesis_binds_get_key(const char* path, int player, int button) {
    gen_ensure(path);
    if (player < 0 || player > 3 || button < 0 || button > 11) return 0;
    return s_key[player][button];
}

// An index out of range reports as unbound, {0, 0, 0}. Each out pointer may be null, and the
// return value repeats the sign.
int32_t vui_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                                  int32_t* sign) {
    gen_ensure(path);
    GenPad e{0, 0, 0};
    if (player >= 0 && player <= 3 && button >= 0 && button <= 11) e = s_pad[player][button];
    if (kind) *kind = e.kind;
    if (index) *index = e.index;
    if (sign) *sign = e.sign;
    return e.sign;
}

void vui_genesis_binds_set_key(const char* path, int player, int button, int32_t code) {
    // The load must come before the change: a later first load would overwrite the new code, and
    // the section would be written from tables never filled.
    gen_ensure(path);
    if (player < 0 || player > 3 || button < 0 || button > 11) return;
    s_key[player][button] = code;
    gen_write_player(path, player);
}

void vui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int sign) {
    gen_ensure(path);
    if (player < 0 || player > 3 || button < 0 || button > 11) return;
    // The sign is normalised, so the table holds what a reload would give: an axis with sign 0 is
    // stored as +1, a button with 0.
    s_pad[player][button] = {kind, index, kind == 2 ? (sign < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

// Restores the player's keyboard and pad bindings together, as both live in the one section.
void vui_genesis_binds_reset(const char* path, int player) {
    gen_ensure(path);
    if (player < 0 || player > 3) return;
    gen_defaults(player);
    gen_write_player(path, player);
}

// ---- N64 ----

void vui_n64_binds_init(const char* path) {
    load_file(path);
    s_n64_init = true;
}

void vui_n64_binds_get(const char* path, int device, int input, int slot, uint32_t* kind, int32_t* value) {
    // The outputs start as unbound, so a bad index still gives kind 0 and value -1, without
    // causing a load.
    if (kind) *kind = 0;
    if (value) *value = -1;
    if (device < 0 || device > 1 || input < 0 || input >= kN64Inputs || slot < 0 || slot > 1) return;
    n64_ensure(path);
    if (kind) *kind = s_binds[device][input][slot].kind;
    if (value) *value = s_binds[device][input][slot].value;
}

void vui_n64_binds_set(const char* path, int device, int input, int slot, uint32_t kind, int32_t value) {
    if (device < 0 || device > 1 || input < 0 || input >= kN64Inputs || slot < 0 || slot > 1) return;
    n64_ensure(path);
    // Unlike a slot 0 line in the file, this leaves the other slot alone. Both are then saved in
    // slot order, so a reload keeps the pair.
    s_binds[device][input][slot] = {kind, value};
    save_file(path);
}

void vui_n64_binds_reset_device(const char* path, int device) {
    if (device < 0 || device > 1) return;
    n64_ensure(path);
    // Both slots of the one device go back. save_file then writes the other device from memory
    // too, since it replaces the whole file.
    for (int i = 0; i < kN64Inputs; ++i)
        for (int s = 0; s < 2; ++s) s_binds[device][i][s] = n64_default(device, i, s);
    save_file(path);
}

// Writes at most size bytes with the terminator and cuts longer names. Numbers outside the name
// tables get a generic text, so a code from a hand-edited file can still be shown.
void vui_n64_binds_label(uint32_t kind, int32_t value, char* out, int size) {
    if (!out || size <= 0) return;
    // Indexed by SDL's gamepad button number.
    static const char* const kButtons[15] = {"A",     "B",        "X",          "Y",          "Back",
                                             "Guide", "Start",    "L3",         "R3",         "LB",
                                             "RB",    "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char* const kPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right",
                                         "R-Stick Down",  "LT",           "RT"};
    // The minus half of each axis in kPlus. Entries 4 and 5 read the same in both tables, so a
    // trigger has one name whichever half is bound.
    static const char* const kMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left",
                                          "R-Stick Up",   "LT",         "RT"};
    const size_t n = size_t(size);
    switch (kind) {
        case 1: {
            // The range is checked before the cast. SDL gives an empty name for scancodes it has
            // no text for, and those fall through to the "Key %d" form.
            const char* name =
                value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(value)) : "";
            if (name && *name)
                std::snprintf(out, n, "%s", name);
            else
                std::snprintf(out, n, "Key %d", int(value));
            break;
        }
        case 2:
            std::snprintf(out, n, "%s", value >= 0 && value < 15 ? kButtons[value] : "Button");
            break;
        case 3:
            std::snprintf(out, n, "%s", value >= 0 && value < 6 ? kPlus[value] : "Axis+");
            break;
        case 4:
            std::snprintf(out, n, "%s", value >= 0 && value < 6 ? kMinus[value] : "Axis-");
            break;
        case 5:
            std::snprintf(out, n, "Btn %d", int(value));
            break;
        case 6:
            std::snprintf(out, n, "Axis %d+", int(value));
            break;
        case 7:
            std::snprintf(out, n, "Axis %d-", int(value));
            break;
        default:
            std::snprintf(out, n, "%s", "\xE2\x80\x94");
            break;
    }
}

// Clears only the flags; the tables are filled anew by the next call that goes through gen_ensure
// or n64_ensure, from the path that call brings.
void genesis_n64_stores_reset_for_tests() {
    s_gen_init = false;
    s_n64_init = false;
}
