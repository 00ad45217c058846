// The generic gamepad binding store and its three console specs. A store
// is bound to one spec for the life of the process and loaded again only
// on init, on another path or without a path; every change rewrites the
// file at once, keeping the lines of sections the store does not own.
//
// Design notes:
// - Only a missing file counts as missing: it is created from the seed.
//   A file that exists but cannot be read is never rewritten (the store
//   then works in memory), since it may hold the runtime's [controller].
// - Display names lose CR, LF and control bytes before they are stored;
//   ids are cleaned, lower-cased and cut to 39 characters, so no text
//   given to the store can open a section of its own in the file.
#include "launcher/binds/pad_binds.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_io.h"

namespace {

// The position in this list is the button number the public functions take, so reordering it would
// change what callers bind. kPsxDefaults must follow the same order.
const char* const kPsxKeys[24] = {"up",     "down",  "left",  "right", "triangle", "circle",  "cross",   "square",
                                  "l1",     "l2",    "r1",    "r2",    "l3",       "r3",      "start",   "select",
                                  "ls_up",  "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
// SDL game-controller names; a trailing '-' or '+' picks one half of an axis, the same form
// vui_pad_binds_set builds.
const char* const kPsxDefaults[24] = {
    "dpup",   "dpdown", "dpleft", "dpright", "y",       "b",       "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-", "lefty+", "leftx-", "leftx+",  "righty-", "righty+", "rightx-", "rightx+"};
// Line prefixes, ended by null. A readable file with no line starting with either lacks the stick
// keys, and ensure_init then rewrites it, which adds them.
const char* const kPsxProbe[] = {"ls_", "rs_", nullptr};
// Used only when the file offers no lines to keep. From then on [controller] counts as a section
// the store does not own, so write_ini copies it through with the user's edits.
const char kPsxSeed[] =
    "; Karvo input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char* const kSnesKeys[12] = {"up", "down", "left", "right", "select", "start",
                                   "a",  "b",    "x",    "y",     "l",      "r"};
// a goes to SDL's "b" and b to "a": SDL names the face buttons after the Xbox layout, where b is
// on the right, the place of a on a SNES pad. x and y cross in the same way.
const char* const kSnesDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                       "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
// The runtime's short name in the first comment line is "Karvo SNES".
const char kSnesSeed[] =
    "; Karvo SNES input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

const char* const kN64Keys[18] = {"a",        "b",         "z",         "start",      "dpad_up",  "dpad_down",
                                  "dpad_left", "dpad_right", "l",       "r",          "c_up",     "c_down",
                                  "c_left",   "c_right",   "stick_up",  "stick_down", "stick_left", "stick_right"};
// z uses the trigger as a signed axis, "lefttrigger+", and the c buttons take the right stick's
// four halves.
const char* const kN64Defaults[18] = {"a",       "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                      "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                      "rightx-", "rightx+", "lefty-",       "lefty+",  "leftx-",  "leftx+"};
// The runtime's short name in the first comment line is "Karvo N64".
const char kN64Seed[] =
    "; Karvo N64 input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

}  // namespace

// claim tells specs apart by address, so these three objects are the identity of their stores; a
// copy of one would get a store of its own. Each count equals the length of the spec's key and
// default lists.
const PadBindSpec kPsxPadSpec = {kPsxKeys, kPsxDefaults, 24, 4, 10, 9, kPsxSeed, kPsxProbe, 0};
const PadBindSpec kSnesPadSpec = {kSnesKeys, kSnesDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
// The four directions begin at index 4 in this pad's list, with dpad_up, and not at 0 as in the
// other two.
const PadBindSpec kN64PadSpec = {kN64Keys, kN64Defaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

namespace {

// Plain data on purpose of use with memset: all bytes zero is a free slot with empty strings. The
// arrays are filled through copy_cut, which keeps them terminated.
struct PadProfile {
    char id[40];          // pad id, the suffix of the pad's section
    char name[64];        // display name; empty = none
    int name_custom;      // 0/1: the user gave the name
    int deadzone;         // percent 0..100
    char binds[24][48];   // source of each button; empty = unbound
    int in_use;           // 0/1
};

struct PadBindStore {
    const PadBindSpec* spec;  // null = free store
    // A template for pads: alloc_map copies it into each new profile, and vui_pad_binds_label
    // falls back on it.
    char global[24][48];      // the [mapping] section
    PadProfile profiles[kVuiPadMaxProfiles];
    // Cleared by vui_pad_binds_init to force the next ensure_init to load the file again.
    int initialised;
    char path[1024];
};

// Static storage starts zeroed, so every store begins free, with a null spec.
PadBindStore s_stores[kVuiPadMaxStores];

// Capped at the 24 rows of the bind arrays, so a longer spec cannot lead a loop past their end.
int nbuttons(const PadBindSpec* spec) { return std::min(spec->count, 24); }

// Always terminates the target, cuts what does not fit and treats null as empty. Source and target
// must not overlap.
void copy_cut(char* dst, size_t cap, const char* src) {
    if (!src) src = "";
    std::snprintf(dst, cap, "%s", src);
}

// The size is tested before the cast, because a negative value would turn into a huge size_t.
void put_out(char* out, int size, const char* text) {
    if (!out || size <= 0) return;
    std::snprintf(out, size_t(size), "%s", text ? text : "");
}

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string rtrim(std::string s) {
    while (!s.empty() && is_blank(s.back())) s.pop_back();
    return s;
}

std::string ltrim(const std::string& s) {
    size_t b = 0;
    while (b < s.size() && is_blank(s[b])) ++b;
    return s.substr(b);
}

// Fills all 24 rows: those past the spec's count become empty, so no text from an earlier use
// stays behind.
void set_defaults(const PadBindSpec* spec, char binds[24][48]) {
    for (int i = 0; i < 24; ++i) copy_cut(binds[i], 48, i < nbuttons(spec) ? spec->defaults[i] : nullptr);
}

// Compares ids exactly, so callers pass theirs through binds_clean_id first. An empty id finds
// nothing.
PadProfile* find_profile(PadBindStore* st, const std::string& id) {
    if (id.empty()) return nullptr;
    for (auto& p : st->profiles)
        if (p.in_use && id == p.id) return &p;
    return nullptr;
}

// Returns the profile that has this id or sets up the first free slot; null means the table is
// full, which callers must test for.
PadProfile* alloc_map(PadBindStore* st, const std::string& id) {
    if (PadProfile* p = find_profile(st, id)) return p;
    for (auto& p : st->profiles) {
        if (p.in_use) continue;
        std::memset(&p, 0, sizeof p);
        p.in_use = 1;
        p.deadzone = st->spec->default_deadzone;
        copy_cut(p.id, sizeof p.id, id.c_str());
        set_defaults(st->spec, p.binds);
        // The shared mapping overrides the spec's defaults only where it has a source. A button
        // left empty there keeps the default set just above.
        for (int i = 0; i < nbuttons(st->spec); ++i)
            if (st->global[i][0]) copy_cut(p.binds[i], 48, st->global[i]);
        return &p;
    }
    return nullptr;
}

long leading_int(const std::string& v) {
    return std::strtol(v.c_str(), nullptr, 10);  // skips blanks, takes a sign; 0 when none
}

// Changes one button's row and ignores keys the spec does not list. Of a comma-separated list the
// first source is kept: "DPUP, lefty-" is stored as "dpup".
void parse_mapping_line(const PadBindSpec* spec, const std::string& key_in, const std::string& value_in,
                        char binds[24][48]) {
    const std::string key = lower(key_in.substr(0, 31));
    for (int i = 0; i < nbuttons(spec); ++i) {
        if (key != spec->key_names[i]) continue;
        std::string v = value_in.substr(0, 47);
        const size_t comma = v.find(',');
        if (comma != std::string::npos) v.resize(comma);
        v = lower(rtrim(ltrim(v)));
        // Empty is the stored form of unbound; write_ini turns it back into "none".
        if (v == "none" || v == "disabled") v.clear();
        copy_cut(binds[i], 48, v.c_str());
        return;
    }
}

// Expects a line that starts with '['. "[Mapping.03AB] note" gives "mapping.03ab"; without a
// closing bracket the rest of the line is the name.
std::string section_name(const std::string& line_from_bracket) {
    std::string name = line_from_bracket.substr(1);
    const size_t close = name.find(']');
    if (close != std::string::npos) name.resize(close);
    return lower(name.substr(0, 95));
}

// The length test asks for at least one character after the dot, so there is an id to clean.
bool is_pad_section(const std::string& name) { return name.size() > 8 && name.compare(0, 8, "mapping.") == 0; }

// Reads the file into the store; the answer says whether it was missing.
BindsRead load_ini(PadBindStore* st) {
    const PadBindSpec* spec = st->spec;
    // The reset comes before the read, so a missing or unreadable file leaves the store with
    // default mappings and no profiles.
    set_defaults(spec, st->global);
    std::memset(st->profiles, 0, sizeof st->profiles);
    std::string text;
    const BindsRead r = binds_read_file(st->path, &text);
    if (r != BindsRead::kRead) return r;
    std::string section;
    size_t pos = 0;
    std::string piece;
    while (binds_next_piece(text, &pos, &piece)) {
        std::string line = ltrim(rtrim(piece));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            section = section_name(line);
            // The header alone creates the profile, even if no line follows it.
            if (is_pad_section(section)) alloc_map(st, binds_clean_id(section.c_str() + 8));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = rtrim(line.substr(0, eq));
        const std::string value = ltrim(line.substr(eq + 1));
        if (section == "mapping") {
            parse_mapping_line(spec, key, value, st->global);
        } else if (is_pad_section(section)) {
            PadProfile* p = find_profile(st, binds_clean_id(section.c_str() + 8));
            // No profile is found when the table was already full at the header; the section's
            // lines are then skipped.
            if (!p) continue;
            const std::string k = lower(key.substr(0, 31));
            if (k == "deadzone") {
                // Text without a number reads as 0, and 250 is brought down to 100.
                p->deadzone = int(std::clamp<long>(leading_int(value), 0, 100));
            } else if (k == "name_custom") {
                p->name_custom = leading_int(value) != 0 ? 1 : 0;
            } else if (k == "name") {
                // Fills only an empty name, whereas a [gamepads] line replaces the name. So
                // [gamepads] wins whichever comes first in the file.
                if (!p->name[0]) copy_cut(p->name, sizeof p->name, binds_clean_name(value.c_str()).c_str());
            } else {
                parse_mapping_line(spec, key, value, p->binds);
            }
        } else if (section == "gamepads") {
            // write_ini puts [gamepads] ahead of the pad sections, so a named pad is usually
            // created here and its own section then fills in the bindings.
            PadProfile* p = alloc_map(st, binds_clean_id(key.substr(0, 39).c_str()));
            if (p) copy_cut(p->name, sizeof p->name, binds_clean_name(value.c_str()).c_str());
        }
    }
    return r;
}

// Repairs a direction that holds another direction's default while that other one still holds it
// too. With up and down both on "dpdown", up returns to "dpup". A plain swap, up on "dpdown" and
// down on "dpup", is left alone because down does not hold its own default. The answer tells
// ensure_init whether the file needs rewriting.
bool heal_cardinals(const PadBindSpec* spec, char binds[24][48]) {
    const int first = std::max(spec->cardinal_first, 0);
    // Clips the range to the spec's buttons, so a direction count that runs too far cannot index
    // beyond them.
    const int end = std::min(first + spec->cardinal_count, nbuttons(spec));
    bool changed = false;
    for (int i = first; i < end; ++i) {
        const char* def_i = spec->defaults[i] ? spec->defaults[i] : "";
        if (!binds[i][0] || std::strcmp(binds[i], def_i) == 0) continue;
        for (int j = first; j < end; ++j) {
            if (j == i) continue;
            const char* def_j = spec->defaults[j] ? spec->defaults[j] : "";
            if (std::strcmp(binds[i], def_j) == 0 && std::strcmp(binds[j], def_j) == 0) {
                copy_cut(binds[i], 48, def_i);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// Rebuilds the file from two sources: lines of foreign sections come from the disk as it is now,
// and the owned sections come from memory. The foreign lines go first, so an owned section that
// stood between them moves to the end.
void write_ini(PadBindStore* st) {
    const PadBindSpec* spec = st->spec;
    int width = spec->key_width;
    if (width <= 0) {
        // Eleven is the length of "name_custom", the longest key that is not a button; a longer
        // button name widens the column.
        width = 11;
        for (int i = 0; i < nbuttons(spec); ++i) width = std::max(width, int(std::strlen(spec->key_names[i])));
    }
    std::string old;
    if (binds_read_file(st->path, &old) == BindsRead::kUnreadable) {
        binds_refuse_write(st->path);
        return;
    }
    std::vector<std::string> kept;
    bool skipping = false;
    size_t pos = 0;
    while (pos < old.size()) {
        size_t nl = old.find('\n', pos);
        if (nl == std::string::npos) nl = old.size();
        std::string line = old.substr(pos, nl - pos);
        pos = nl + 1;
        // Kept lines lose their carriage return here and get a plain line feed on output.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t b = 0;
        while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
        if (b < line.size() && line[b] == '[') {
            const std::string name = section_name(line.substr(b));
            // Skipping lasts until the next header of a foreign section, so comments and blank
            // lines inside owned sections go too. That is also why the blank lines written after
            // each owned section do not pile up over repeated writes. Lines before the first
            // header are kept, which preserves the seed's comments.
            skipping = name == "mapping" || name.compare(0, 8, "mapping.") == 0 || name == "gamepads";
            if (skipping) continue;
        } else if (skipping) {
            continue;
        }
        kept.push_back(line);
    }
    std::string out;
    for (const auto& l : kept) out += l + "\n";
    // Applies to a new file and to one that held nothing but owned sections.
    if (kept.empty() && spec->seed_text) out += spec->seed_text;
    char line[256];
    bool any_name = false;
    // Found out beforehand so that no empty [gamepads] heading is written when no pad has a name.
    for (const auto& p : st->profiles) any_name |= p.in_use && p.name[0];
    if (any_name) {
        out += "[gamepads]\n";
        for (const auto& p : st->profiles)
            if (p.in_use && p.name[0]) out += std::string(p.id) + " = " + p.name + "\n";
        out += "\n";
    }
    out += "[mapping]\n";
    for (int i = 0; i < nbuttons(spec); ++i) {
        std::snprintf(line, sizeof line, "%-*s = %s\n", width, spec->key_names[i],
                      st->global[i][0] ? st->global[i] : "none");
        out += line;
    }
    out += "\n";
    for (const auto& p : st->profiles) {
        if (!p.in_use) continue;
        // The section carries no name line, as the name goes under [gamepads]. Every button is
        // listed, so a later load does not depend on what the new profile started with.
        out += std::string("[mapping.") + p.id + "]\n";
        std::snprintf(line, sizeof line, "%-*s = %d\n", width, "deadzone", std::clamp(p.deadzone, 0, 100));
        out += line;
        std::snprintf(line, sizeof line, "%-*s = %d\n", width, "name_custom", p.name_custom ? 1 : 0);
        out += line;
        for (int i = 0; i < nbuttons(spec); ++i) {
            std::snprintf(line, sizeof line, "%-*s = %s\n", width, spec->key_names[i],
                          p.binds[i][0] ? p.binds[i] : "none");
            out += line;
        }
        out += "\n";
    }
    binds_write_file(st->path, out);
}

// Needs a spec whose probe list is not null; ensure_init checks that first. A file that cannot be
// read answers true, which means no rewrite is asked for.
bool file_has_probe(const PadBindStore* st) {
    std::string text;
    if (binds_read_file(st->path, &text) != BindsRead::kRead) return true;
    size_t pos = 0;
    std::string piece;
    while (binds_next_piece(text, &pos, &piece)) {
        const std::string line = ltrim(piece);
        for (const char* const* p = st->spec->legacy_probe; *p; ++p)
            if (line.compare(0, std::strlen(*p), *p) == 0) return true;
    }
    return false;
}

PadBindStore* claim(const PadBindSpec* spec) {
    // Must come before the search: a free store has a null spec, so a null argument would match
    // it.
    if (!spec) return nullptr;
    for (auto& st : s_stores)
        if (st.spec == spec) return &st;
    for (auto& st : s_stores) {
        if (st.spec) continue;
        // Clears the slot before it gets its spec, which also leaves it marked as not initialised,
        // so ensure_init goes on to load it.
        std::memset(&st, 0, sizeof st);
        st.spec = spec;
        return &st;
    }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise VUI_PAD_MAX_STORES\n",
                 static_cast<const void*>(spec));
    return nullptr;
}

// Every public operation on a store comes through here. It finds the spec's store, loads the file
// if needed, repairs the directions and writes the result back when the file was missing or out of
// date. A reload clears the profile table, so profile pointers from before the call must not be
// used after it.
PadBindStore* ensure_init(const PadBindSpec* spec, const char* path) {
    PadBindStore* st = claim(spec);
    if (!st) return nullptr;
    // Paths are compared as text, so another spelling of the same file causes a reload. Without a
    // path this test fails and input.ini is read on each call.
    if (st->initialised && path && st->path[0] && std::strcmp(path, st->path) == 0) return st;
    copy_cut(st->path, sizeof st->path, path ? path : "input.ini");
    const BindsRead r = load_ini(st);
    if (r == BindsRead::kUnreadable)
        std::fprintf(stderr, "[launcher] %s; pad bindings stay in memory\n", binds_last_read_error());
    // The results are joined with |= and not ||, because || would stop repairing profiles after
    // the first one that changed.
    bool healed = heal_cardinals(spec, st->global);
    for (auto& p : st->profiles)
        if (p.in_use) healed |= heal_cardinals(spec, p.binds);
    // An unreadable file meets none of these conditions, so loading it does not lead to a write.
    bool write = r == BindsRead::kMissing || (r == BindsRead::kRead && healed);
    if (!write && r == BindsRead::kRead && spec->legacy_probe && spec->legacy_probe[0])
        write = !file_has_probe(st);
    if (write) write_ini(st);
    // Set after a failed read as well: with the same path, later calls work on what is in memory
    // and do not load again.
    st->initialised = 1;
    return st;
}

// "Gamepad" counts as no name, so it cannot replace a real one and known_at shows a generated
// label for it.
bool is_no_name(const char* n) { return !n || !n[0] || std::strcmp(n, "Gamepad") == 0; }

}  // namespace

void vui_pad_binds_init(const PadBindSpec* spec, const char* path) {
    if (PadBindStore* st = claim(spec)) {
        st->initialised = 0;
        ensure_init(spec, path);
    }
}

// Creates the profile on first sight of a pad. On later calls it refreshes the name unless the
// user gave one, and a negative deadzone keeps the stored value.
void vui_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* id_in, const char* name_in,
                            int deadzone) {
    PadBindStore* st = ensure_init(spec, path);
    const std::string id = binds_clean_id(id_in);
    if (!st || id.empty()) return;
    PadProfile* p = alloc_map(st, id);
    if (!p) return;
    const std::string name = binds_clean_name(name_in);
    if (!is_no_name(name.c_str()) && (!p->name_custom || !p->name[0])) copy_cut(p->name, sizeof p->name, name.c_str());
    if (deadzone >= 0) p->deadzone = std::min(deadzone, 100);
    write_ini(st);
}

// Differs from remember in that it replaces a custom name, takes the custom flag as given, and
// turns a negative deadzone into the spec's default. An empty name still leaves the old one.
void vui_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* id_in, const char* name_in,
                                int custom, int deadzone) {
    PadBindStore* st = ensure_init(spec, path);
    const std::string id = binds_clean_id(id_in);
    if (!st || id.empty()) return;
    PadProfile* p = alloc_map(st, id);
    if (!p) return;
    const std::string name = binds_clean_name(name_in);
    if (!name.empty()) copy_cut(p->name, sizeof p->name, name.c_str());
    p->name_custom = custom ? 1 : 0;
    p->deadzone = std::clamp(deadzone < 0 ? spec->default_deadzone : deadzone, 0, 100);
    write_ini(st);
}

// Creates the profile if the pad is not known yet. Setting the custom flag is what stops
// vui_pad_binds_remember from replacing the name later.
void vui_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* id_in, const char* name_in) {
    PadBindStore* st = ensure_init(spec, path);
    const std::string id = binds_clean_id(id_in);
    const std::string name = binds_clean_name(name_in);
    if (!st || id.empty() || name.empty()) return;
    PadProfile* p = alloc_map(st, id);
    if (!p) return;
    copy_cut(p->name, sizeof p->name, name.c_str());
    p->name_custom = 1;
    write_ini(st);
}

// An unknown id causes no write. Otherwise the zeroed slot is free again, and since write_ini
// builds its sections from the slots in use, the pad vanishes from both [gamepads] and its own
// section.
void vui_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* id_in) {
    PadBindStore* st = ensure_init(spec, path);
    PadProfile* p = st ? find_profile(st, binds_clean_id(id_in)) : nullptr;
    if (!p) return;
    std::memset(p, 0, sizeof *p);
    write_ini(st);
}

// Kind 1 binds a button, kind 2 one half of an axis, and any other kind leaves the button unbound.
void vui_pad_binds_set(const PadBindSpec* spec, const char* path, const char* id_in, int button, int kind, int index,
                       int sign) {
    PadBindStore* st = ensure_init(spec, path);
    const std::string id = binds_clean_id(id_in);
    // The store test has to come first: a null spec gives no store, and nbuttons would dereference
    // it.
    if (!st || id.empty() || button < 0 || button >= nbuttons(spec)) return;
    PadProfile* p = alloc_map(st, id);
    if (!p) return;
    // Emptied before the lookup, so a button number SDL has no name for ends up unbound and does
    // not keep its old source.
    p->binds[button][0] = 0;
    if (kind == 1) {
        const char* s = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(index));
        if (s && *s) copy_cut(p->binds[button], 48, s);
    } else if (kind == 2) {
        const char* s = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(index));
        char tok[32];
        // A sign of 0 counts as plus. The left stick pushed up, with sign -1, becomes "lefty-".
        std::snprintf(tok, sizeof tok, "%s%c", (s && *s) ? s : "axis", sign < 0 ? '-' : '+');
        copy_cut(p->binds[button], 48, tok);
    }
    write_ini(st);
}

// Returns to the spec's defaults, not to the [mapping] section that a new profile starts from. The
// name, its custom flag and the deadzone stay.
void vui_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* id_in) {
    PadBindStore* st = ensure_init(spec, path);
    const std::string id = binds_clean_id(id_in);
    if (!st || id.empty()) return;
    PadProfile* p = alloc_map(st, id);
    if (!p) return;
    set_defaults(spec, p->binds);
    write_ini(st);
}

// Shows the first source found in the pad's profile, then the shared mapping, then the spec's
// defaults. An unknown pad is not added to the store by asking.
void vui_pad_binds_label(const PadBindSpec* spec, const char* path, const char* id_in, int button, char* out,
                         int size) {
    put_out(out, size, "");
    PadBindStore* st = ensure_init(spec, path);
    if (!st || button < 0 || button >= nbuttons(spec)) {
        put_out(out, size, "(unbound)");
        return;
    }
    const PadProfile* p = find_profile(st, binds_clean_id(id_in));
    const char* shown = "(unbound)";
    if (p && p->binds[button][0]) shown = p->binds[button];
    else if (st->global[button][0]) shown = st->global[button];
    else if (spec->defaults[button] && spec->defaults[button][0]) shown = spec->defaults[button];
    put_out(out, size, shown);
}

int vui_pad_binds_known_count(const PadBindSpec* spec, const char* path) {
    PadBindStore* st = ensure_init(spec, path);
    if (!st) return 0;
    int n = 0;
    // in_use is 0 or 1, so the sum is the number of profiles.
    for (const auto& p : st->profiles) n += p.in_use;
    return n;
}

int vui_pad_binds_known_at(const PadBindSpec* spec, const char* path, int n, char* id, int id_size, char* name,
                           int name_size) {
    PadBindStore* st = ensure_init(spec, path);
    if (!st || n < 0) return 0;
    for (const auto& p : st->profiles) {
        // n drops only at slots in use, since the first test skips free ones before reaching it.
        // With slots used, free, used and n = 1, the first slot lowers n to 0, the second is
        // passed over and the third is reported. Deleting a pad therefore shifts the numbers of
        // those after it.
        if (!p.in_use || n-- > 0) continue;
        put_out(id, id_size, p.id);
        if (!is_no_name(p.name)) {
            put_out(name, name_size, p.name);
        } else {
            const size_t len = std::strlen(p.id);
            char gen[64];
            // The label shows the last eight characters of the id, so "abcdef123456" ends in
            // "ef123456". It goes to the caller alone and is not stored as the pad's name.
            if (len >= 8) std::snprintf(gen, sizeof gen, "Controller \xE2\x80\xA6%s", p.id + len - 8);
            else std::snprintf(gen, sizeof gen, "Controller");
            put_out(name, name_size, gen);
        }
        return 1;
    }
    return 0;
}

// Gives the stored name as it is, empty for an unknown or unnamed pad; the generated label comes
// only from vui_pad_binds_known_at.
void vui_pad_binds_name(const PadBindSpec* spec, const char* path, const char* id_in, char* out, int size) {
    put_out(out, size, "");
    PadBindStore* st = ensure_init(spec, path);
    const PadProfile* p = st ? find_profile(st, binds_clean_id(id_in)) : nullptr;
    if (p) put_out(out, size, p->name);
}

int vui_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* id_in) {
    PadBindStore* st = ensure_init(spec, path);
    const PadProfile* p = st ? find_profile(st, binds_clean_id(id_in)) : nullptr;
    return p && p->name_custom ? 1 : 0;
}

// A pad without a profile gets the spec's default, the value a new profile would start with.
int vui_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* id_in) {
    PadBindStore* st = ensure_init(spec, path);
    const PadProfile* p = st ? find_profile(st, binds_clean_id(id_in)) : nullptr;
    if (p) return std::clamp(p->deadzone, 0, 100);
    return spec ? spec->default_deadzone : 0;
}

// Swaps the file name at the end of base: "saves/rom.cfg" with "input.ini" gives
// "saves/input.ini". A null base, or one with no separator, yields the file name alone.
void vui_pad_binds_sibling_path(const char* base, const char* file, char* out, int size) {
    put_out(out, size, "");
    if (!file || !*file) return;
    std::string folder;
    if (base) {
        const char* s = std::strrchr(base, '/');
        const char* b = std::strrchr(base, '\\');
        // The two pointers are compared only when both were found; otherwise the one that is not
        // null, if any, is taken.
        const char* last = (s && b) ? std::max(s, b) : (s ? s : b);
        if (last) folder.assign(base, size_t(last - base + 1));
    }
    put_out(out, size, (folder + file).c_str());
}

// Zeroing makes every spec null and so every store free; the next call claims a store and loads
// its file again.
void vui_pad_binds_reset_for_tests() { std::memset(s_stores, 0, sizeof s_stores); }

// Generates one set of plain functions per console, each passing the address of its fixed spec.
// label_name is a parameter because the N64 set calls this function source where the other two
// call it label. A new operation added here appears in all three sets at once.
#define VUI_PAD_FAMILY_DEFS(prefix, label_name, spec)                                                          \
    void prefix##_init(const char* path) { vui_pad_binds_init(&spec, path); }                                  \
    void prefix##_##label_name(const char* path, const char* id, int button, char* out, int size) {            \
        vui_pad_binds_label(&spec, path, id, button, out, size);                                               \
    }                                                                                                          \
    void prefix##_set(const char* path, const char* id, int button, int kind, int index, int sign) {           \
        vui_pad_binds_set(&spec, path, id, button, kind, index, sign);                                         \
    }                                                                                                          \
    void prefix##_reset(const char* path, const char* id) { vui_pad_binds_reset(&spec, path, id); }            \
    void prefix##_remember(const char* path, const char* id, const char* name, int deadzone) {                 \
        vui_pad_binds_remember(&spec, path, id, name, deadzone);                                               \
    }                                                                                                          \
    void prefix##_save_profile(const char* path, const char* id, const char* name, int custom, int deadzone) { \
        vui_pad_binds_save_profile(&spec, path, id, name, custom, deadzone);                                   \
    }                                                                                                          \
    void prefix##_rename(const char* path, const char* id, const char* name) {                                 \
        vui_pad_binds_rename(&spec, path, id, name);                                                           \
    }                                                                                                          \
    void prefix##_delete(const char* path, const char* id) { vui_pad_binds_delete(&spec, path, id); }          \
    int prefix##_known_count(const char* path) { return vui_pad_binds_known_count(&spec, path); }              \
    int prefix##_known_at(const char* path, int n, char* id, int id_size, char* name, int name_size) {         \
        return vui_pad_binds_known_at(&spec, path, n, id, id_size, name, name_size);                           \
    }                                                                                                          \
    void prefix##_name(const char* path, const char* id, char* out, int size) {                                \
        vui_pad_binds_name(&spec, path, id, out, size);                                                        \
    }                                                                                                          \
    int prefix##_name_is_custom(const char* path, const char* id) {                                            \
        return vui_pad_binds_name_is_custom(&spec, path, id);                                                  \
    }                                                                                                          \
    int prefix##_deadzone(const char* path, const char* id) { return vui_pad_binds_deadzone(&spec, path, id); }

VUI_PAD_FAMILY_DEFS(vui_psx_pad_binds, label, kPsxPadSpec)
VUI_PAD_FAMILY_DEFS(vui_snes_pad_binds, label, kSnesPadSpec)
VUI_PAD_FAMILY_DEFS(vui_n64_pad_binds, source, kN64PadSpec)

int vui_snes_pad_binds_index_from_ui(int ui_index) {
    // The first four directions agree, then the orders part: UI rows 4 to 9 are store entries 6 to
    // 11 (a, b, x, y, l, r), while rows 10 and 11 are start at 5 and select at 4.
    static const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    // The -1 for a row out of range is refused by vui_pad_binds_set, so it can be passed on
    // without binding anything.
    return ui_index >= 0 && ui_index <= 11 ? kUiToStore[ui_index] : -1;
}

// Translates without regard to case, so "LB" gives "leftshoulder". Unknown words and those over 23
// characters give null. The result points into a static table and must not be freed.
const char* vui_snes_pad_binds_legacy_token(const char* token) {
    if (!token || std::strlen(token) > 23) return nullptr;
    static const char* const kLegacyToken[][2] = {
        {"dpadup", "dpup"},         {"dpaddown", "dpdown"},      {"dpadleft", "dpleft"},
        {"dpadright", "dpright"},   {"a", "a"},                  {"b", "b"},
        {"x", "x"},                 {"y", "y"},                  {"back", "back"},
        {"start", "start"},         {"guide", "guide"},          {"l1", "leftshoulder"},
        {"lb", "leftshoulder"},     {"r1", "rightshoulder"},     {"rb", "rightshoulder"},
        {"l2", "lefttrigger"},      {"r2", "righttrigger"},      {"l3", "leftstick"},
        {"r3", "rightstick"},
    };
    const std::string t = lower(token);
    for (const auto& row : kLegacyToken)
        if (t == row[0]) return row[1];
    return nullptr;
}

// Puts input.ini in the folder of base, or gives the bare name when base has no folder.
void vui_n64_pad_binds_path(const char* base, char* out, int size) {
    vui_pad_binds_sibling_path(base, "input.ini", out, size);
}
