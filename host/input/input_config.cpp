// input.ini: the 24-row default map, per-device maps keyed by SDL GUID, the
// source-list grammar and the default file text. Called once by start-up
// (load_input_config); the launcher side uses the device-section writer.
#include "host/input/input_config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "host/psx_keybinds.h"
#include "host/runtime_paths.h"
#include "platform/fs.h"
#include "platform/sdl/psx_sdl.h"

// Holds the live gamepad maps and translates between them and the ini text in both directions.
// Loading resets the maps to built-in defaults, then applies the file line by line: [mapping]
// edits the shared map, while a [mapping.<guid>] section edits a copy of it. The source-list
// parser is shared by defaults and file, and input_source_name writes the names it reads back.
// Saving one device rewrites the file text with that section replaced, without touching the maps
// in memory.
PsxButtonMapTable controller_map = {{
    {0x0010, "up", {}, 0},         {0x0040, "down", {}, 0},       {0x0080, "left", {}, 0},
    {0x0020, "right", {}, 0},      {0x4000, "cross", {}, 0},      {0x2000, "circle", {}, 0},
    {0x8000, "square", {}, 0},     {0x1000, "triangle", {}, 0},   {0x0400, "l1", {}, 0},
    {0x0800, "r1", {}, 0},         {0x0100, "l2", {}, 0},         {0x0200, "r2", {}, 0},
    {0x0002, "l3", {}, 0},         {0x0004, "r3", {}, 0},         {0x0008, "start", {}, 0},
    {0x0001, "select", {}, 0},     {0, "ls_up", {}, 0x0010},      {0, "ls_down", {}, 0x0040},
    {0, "ls_left", {}, 0x0080},    {0, "ls_right", {}, 0x0020},   {0, "rs_up", {}, 0},
    {0, "rs_down", {}, 0},         {0, "rs_left", {}, 0},         {0, "rs_right", {}, 0},
}};
std::unordered_map<std::string, PsxButtonMapTable> controller_maps_by_guid;
PlayerInput g_players[1];

extern int32_t controller_deadzone;

namespace {

// Far beyond any hand-written map (a device section is about 1 KiB).
constexpr uint64_t k_input_ini_limit = uint64_t(1) << 20;  // bytes

// Paired with controller_map by position, so both tables must keep the same order: entry 4 gives
// "a" to cross, and entry 16 gives "lefty-" to ls_up.
constexpr const char* kDefaultSources[24] = {
    "dpup",     "dpdown",   "dpleft",  "dpright", "a",      "b",       "x",       "y",
    "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-",   "lefty+",   "leftx-",  "leftx+",  "righty-", "righty+", "rightx-", "rightx+",
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// One accepted source name. The kind decides what a trailing + or - means, and index is an SDL
// button number for kind 0 and an SDL axis number otherwise.
struct NameRow {
    const char* name;
    int kind;  // 0 button, 1 axis half by direction, 2 axis needing a direction, 3 fixed positive, 4 fixed negative
    uint32_t index;
};
// Several spellings share one index: "lb", "l1" and "leftshoulder" are all button 9. The parser
// compares lower-cased text, so names here must be lower case.
constexpr NameRow kNames[] = {
    {"a", 0, 0}, {"b", 0, 1}, {"x", 0, 2}, {"y", 0, 3}, {"back", 0, 4}, {"view", 0, 4}, {"select", 0, 4},
    {"start", 0, 6}, {"menu", 0, 6}, {"guide", 0, 5}, {"leftstick", 0, 7}, {"rightstick", 0, 8},
    {"leftshoulder", 0, 9}, {"lb", 0, 9}, {"l1", 0, 9}, {"rightshoulder", 0, 10}, {"rb", 0, 10}, {"r1", 0, 10},
    {"dpup", 0, 11}, {"dpadup", 0, 11}, {"dpdown", 0, 12}, {"dpaddown", 0, 12}, {"dpleft", 0, 13},
    {"dpadleft", 0, 13}, {"dpright", 0, 14}, {"dpadright", 0, 14},
    {"lefttrigger", 1, 4}, {"lt", 1, 4}, {"l2", 1, 4}, {"righttrigger", 1, 5}, {"rt", 1, 5}, {"r2", 1, 5},
    {"leftx", 2, 0}, {"lefty", 2, 1}, {"rightx", 2, 2}, {"righty", 2, 3},
    {"lsright", 3, 0}, {"lsleft", 4, 0}, {"lsdown", 3, 1}, {"lsup", 4, 1},
    {"rsright", 3, 2}, {"rsleft", 4, 2}, {"rsdown", 3, 3}, {"rsup", 4, 3},
};

PsxButtonMap* row_named(PsxButtonMapTable& map, std::string_view name) {
    for (auto& r : map)
        if (name == r.name) return &r;
    return nullptr;
}

// Built from the same tables as the reset, so reading this text back yields the default map. The
// table order is also the order of the lines in the file.
std::string build_default_text() {
    std::string t =
        "; Karvo input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
        "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n"
        "[controller]\n"
        "enabled = true\n"
        "device = 0\n"
        "deadzone = 3277\n"
        "\n"
        "[mapping]\n";
    for (size_t i = 0; i < 24; ++i) t += std::string(controller_map[i].name) + " = " + kDefaultSources[i] + "\n";
    return t;
}

}  // namespace

// Splits at commas and appends one source per recognised item, in the order written. Unknown items
// are dropped silently, so an empty result means the row can never be pressed.
std::vector<PsxButtonSource> parse_source_list(std::string_view text) {
    std::vector<PsxButtonSource> out;
    size_t pos = 0;
    // The <= lets an empty text or a trailing comma pass through as one empty item. The loop still
    // ends, because pos becomes the text size plus one after the last item.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string item = lower(trim(text.substr(pos, comma - pos)));
        pos = comma + 1;
        if (item.empty() || item == "none" || item == "disabled") continue;
        int dir = 0;
        if (item.size() >= 2 && (item.back() == '+' || item.back() == '-')) {
            const unsigned char before = static_cast<unsigned char>(item[item.size() - 2]);
            // A sign is taken off only when it follows a letter, digit or underscore: "leftx-"
            // becomes "leftx" with dir -1, while a lone "+" stays as it is.
            if (std::isalnum(before) || before == '_') {
                dir = item.back() == '+' ? 1 : -1;
                item.pop_back();
            }
        }
        // No sign means the positive half, which is what a trigger needs: "lefttrigger" and
        // "lefttrigger+" both give axis 4, positive.
        const uint32_t half = dir < 0 ? kSourceAxisNeg : kSourceAxisPos;
        const NameRow* hit = nullptr;
        for (const auto& n : kNames)
            if (item == n.name) {
                hit = &n;
                break;
            }
        if (hit) {
            switch (hit->kind) {
            case 0: out.push_back({kSourceButton, hit->index}); break;
            case 1: out.push_back({half, hit->index}); break;
            case 2:
                // A bare "leftx" names no direction, so it adds nothing. It does not reach the SDL
                // lookup below either, because the name was found in the table.
                if (dir != 0) out.push_back({half, hit->index});
                break;
            // These names already carry their direction, so a sign is ignored: "lsleft+" is still
            // the negative half of axis 0.
            case 3: out.push_back({kSourceAxisPos, hit->index}); break;
            default: out.push_back({kSourceAxisNeg, hit->index}); break;
            }
            continue;
        }
        // Names outside the table go to SDL, buttons before axes, so buttons that SDL knows beyond
        // the first 15 can be mapped too.
        const int b = psdl::GetGamepadButtonFromString(item.c_str());
        if (b >= 0) {
            out.push_back({kSourceButton, uint32_t(b)});
            continue;
        }
        const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(item.c_str());
        if (a != SDL_CONTROLLER_AXIS_INVALID) out.push_back({half, uint32_t(a)});
    }
    return out;
}

// Replaces the row's sources instead of adding to them. A null or unknown row name changes
// nothing.
void apply_sources_to_map(const char* row_name, std::string_view source_text) {
    if (PsxButtonMap* r = row_named(controller_map, row_name ? row_name : "")) r->sources = parse_source_list(source_text);
}

// Restores the sources of the shared map and drops the device maps, which invalidates references
// handed out to them. The row names and button bits stay; controller_deadzone is not touched.
void input_config_reset_defaults() {
    for (auto& r : controller_map) r.sources.clear();
    for (size_t i = 0; i < 24; ++i) apply_sources_to_map(controller_map[i].name, kDefaultSources[i]);
    controller_maps_by_guid.clear();
}

const std::string& input_ini_default_text() {
    static const std::string text = build_default_text();
    return text;
}

// Applies lines over the current maps, so rows the text does not mention keep their sources. The
// origin appears only in messages and may be null.
void input_config_apply_text(std::string_view text, const char* origin) {
    bool enabled = true;
    std::string section;
    PsxButtonMapTable* device = nullptr;
    int line_no = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        // A comment may start anywhere in a line, even inside a value: "cross = a ; jump" is read
        // as "cross = a".
        const size_t cut = line.find_first_of(";#");
        if (cut != std::string_view::npos) line = line.substr(0, cut);
        line = trim(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = lower(trim(line.substr(1, line.size() - 2)));
            device = nullptr;
            // rfind with position 0 tests for a prefix. The 8 characters of "mapping." are then
            // cut off, leaving the GUID.
            if (section.rfind("mapping.", 0) == 0) {
                const std::string guid = section.substr(8);
                if (!guid.empty()) {
                    auto it = controller_maps_by_guid.find(guid);
                    // A new device map starts as a copy of the shared map as it stands at this
                    // header. [mapping] lines above it are inherited, while those below it are
                    // not. A second section for the same GUID continues the existing map.
                    if (it == controller_maps_by_guid.end())
                        it = controller_maps_by_guid.emplace(guid, controller_map).first;
                    device = &it->second;
                }
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            std::fprintf(stderr, "karvo: %s:%d: skipped line without '='\n", origin ? origin : "input.ini", line_no);
            continue;
        }
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string_view value = trim(line.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") {
                const std::string v = lower(value);
                // An unrecognised word leaves the flag as it was, and it starts as true.
                if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
                else if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
            } else if (key == "deadzone") {
                const std::string v(value);
                const long long n = std::strtoll(v.c_str(), nullptr, 10);
                // Text that is not a number parses as 0, and values are held to SDL's positive
                // axis range: -5 becomes 0 and 40000 becomes 32767.
                controller_deadzone = int32_t(std::clamp<long long>(n, 0, 32767));
            }
            continue;
        }
        // The device pointer is null outside a section with a GUID, so lines before the first
        // header or in an unknown section are ignored.
        PsxButtonMapTable* target = section == "mapping" ? &controller_map : device;
        if (!target) continue;
        // Keys that match no row are skipped without a message, which lets a device section carry
        // extra entries such as name_custom.
        for (auto& r : *target)
            if (key == r.name) {
                r.sources = parse_source_list(value);
                break;
            }
    }
    // Done after the whole text, so enabled = false wins wherever it stands. Clearing the device
    // maps too matters because a pad with its own map does not consult the shared one.
    if (!enabled) {
        for (auto& r : controller_map) r.sources.clear();
        for (auto& [guid, map] : controller_maps_by_guid)
            for (auto& r : map) r.sources.clear();
    }
}

void load_input_config(const char* argv0) {
    load_input_config_in(exe_dir_from_argv(argv0));
}

// The defaults go in before the file is opened, so every failure path still leaves a complete map.
void load_input_config_in(const std::filesystem::path& folder) {
    input_config_reset_defaults();
    const std::filesystem::path path = folder / "input.ini";
    std::string text, err;
    platform::ReadFailure why = platform::ReadFailure::kNone;
    if (platform::read_text_file_limited(path, k_input_ini_limit, text, &err, &why)) {
        input_config_apply_text(text, "input.ini");
    } else if (why == platform::ReadFailure::kMissing) {
        if (!platform::write_file_atomic(path, input_ini_default_text(), &err))
            std::fprintf(stderr, "karvo: could not create %s: %s\n", path.string().c_str(), err.c_str());
    } else {
        // Something is there that cannot be read: it is the player's, so it
        // stays, and the built-in map plays this run.
        std::fprintf(stderr, "karvo: input.ini ignored, the default gamepad map applies: %s\n", err.c_str());
    }
    // Runs whatever happened above, and after the default text has been written, so on a first run
    // the file is normally already there.
    psx_keybinds_init(path.string().c_str());
}

namespace KarvoV4 {
// Yields the numbers PlayerInput uses as its source: 0 for none, 1 for the keyboard, 2 for a
// gamepad. Any other text, such as a GUID, counts as a gamepad.
uint32_t launcher_source_from_device(std::string_view text) {
    const std::string t = lower(trim(text));
    if (t.empty() || t == "none") return 0;
    if (t == "keyboard") return 1;
    return 2;
}
}  // namespace KarvoV4

// Drops line breaks so the result stays on one ini line, then trims the ends: "Pad\nA" becomes
// "PadA".
std::string input_ini_clean_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '\r' || c == '\n') continue;
        out += c;
    }
    return std::string(trim(out));
}

// The reverse of the parser's lookup, giving text it can read back. "none" is returned for a
// source without a name, and the parser skips that word.
std::string input_source_name(const PsxButtonSource& s) {
    static const char* kButtons[15] = {"a",  "b",          "x",         "y",            "back",
                                        "guide", "start",  "leftstick", "rightstick",   "leftshoulder",
                                        "rightshoulder", "dpup", "dpdown", "dpleft", "dpright"};
    static const char* kAxes[6] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
    if (s.kind == kSourceButton) {
        if (s.index < 15) return kButtons[s.index];
        const char* n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(s.index));
        return n ? n : "none";
    }
    if (s.index >= 6) return "none";
    // The sign is always written because a bare stick axis reads back as nothing: the negative
    // half of axis 1 becomes "lefty-".
    return std::string(kAxes[s.index]) + (s.kind == kSourceAxisNeg ? "-" : "+");
}

// Rewrites the file with a fresh section for this device at the end and returns false if the GUID
// is unusable or the file cannot be read or written. The maps in memory do not change.
bool input_ini_write_device_map(const std::filesystem::path& path, std::string_view guid, std::string_view name,
                                const PsxButtonMapTable& map, std::string* error) {
    // Lower case matches what the reader does with section names, so the comparison below finds an
    // older section however it was typed.
    std::string g = lower(input_ini_clean_name(guid));
    // A GUID with brackets or comment characters would break the header.
    g.erase(std::remove_if(g.begin(), g.end(), [](char c) { return c == ']' || c == '[' || c == ';' || c == '#'; }),
            g.end());
    if (g.empty()) {
        if (error) *error = "empty device GUID";
        return false;
    }
    std::string existing;
    platform::ReadFailure why = platform::ReadFailure::kNone;
    // Only a missing file starts from the default text: one that is there
    // but cannot be read would otherwise be replaced and its maps lost.
    if (!platform::read_text_file_limited(path, k_input_ini_limit, existing, error, &why) &&
        why != platform::ReadFailure::kMissing)
        return false;
    // An existing but empty file is treated like a missing one and gets the default text as its
    // base.
    if (existing.empty()) existing = input_ini_default_text();
    // Copy every line except the old section for this device.
    std::string out;
    // Set at this device's header and recomputed at each later header, so the old section is
    // dropped up to the next one, including comments inside it. Repeated sections for the device
    // are dropped as well.
    bool skipping = false;
    size_t pos = 0;
    while (pos < existing.size()) {
        size_t nl = existing.find('\n', pos);
        if (nl == std::string::npos) nl = existing.size();
        const std::string line = existing.substr(pos, nl - pos);
        pos = nl + 1;
        const std::string_view t = trim(line);
        if (!t.empty() && t.front() == '[' && t.back() == ']')
            skipping = lower(trim(t.substr(1, t.size() - 2))) == "mapping." + g;
        if (!skipping) out += line + "\n";
    }
    // Adds an empty line before the new section unless the text already ends with one, so repeated
    // saves do not pile up blank lines.
    if (!out.empty() && out.size() >= 2 && out.substr(out.size() - 2) != "\n\n") out += "\n";
    out += "[mapping." + g + "]\n";
    // ';' and '#' would start a comment on reading back.
    std::string n = input_ini_clean_name(name);
    std::replace(n.begin(), n.end(), ';', ' ');
    std::replace(n.begin(), n.end(), '#', ' ');
    if (!n.empty()) out += "name_custom = " + n + "\n";
    for (const auto& r : map) {
        std::string v;
        for (const auto& s : r.sources) v += (v.empty() ? "" : ",") + input_source_name(s);
        // An empty row is written as "none" instead of being left out; without the line, the row
        // would inherit the shared map's sources on the next load.
        out += std::string(r.name) + " = " + (v.empty() ? "none" : v) + "\n";
    }
    return platform::write_file_atomic(path, out, error);
}
