// Cartridge settings file: the row table, the value kinds, the reader and
// the key-by-key writer.
//
// Design notes:
// - A row applies only while its game-info switch (if any) is non-zero; the
//   writer also skips rows whose value left the row's range, so a bad value
//   in the block never reaches the file.
// - Text values are copied only when they fit whole, never cut.
#include "launcher/launcher_cart_settings.h"
#include "platform/fs.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "launcher/launcher_ini.h"

namespace {

// One row of the file: where its value lives in the settings block, which
// game-info switch must be non-zero for it to apply, and how it converts.
struct CartRow {
    const char* section;
    const char* key;
    // Also decides how the field is accessed: text rows are treated as char arrays, all others as
    // int32_t.
    LauncherCartValueKind kind;
    // Applied when reading and again when saving, and it refers to the stored number, not to the
    // file's text. VSync "0" is stored as 2, so its range is 1 to 3.
    int32_t lo, hi;   // accepted range (not for text)
    size_t field;     // offset in VantoLauncherCSettings
    // Includes the terminator, so a text of capacity - 1 characters is the longest accepted.
    size_t capacity;  // text rows: the field's size
    size_t offered;   // offset of the i32 switch in VantoLauncherCGameInfo; kAlways: none
};

// Zero could not serve as the marker, since it is a valid offset for the first member of a struct.
constexpr size_t kAlways = SIZE_MAX;

#define KARVO_SET(f) offsetof(VantoLauncherCSettings, f)
#define KARVO_GI(f) offsetof(VantoLauncherCGameInfo, f)
// Reader and writer share this table, so one new row covers both directions. The compiler does not
// check kind against field: a text row must name a char array with its true size, any other row an
// int32_t. The reader takes the first row that matches section and key, so a repeated pair would
// not be reached.
const CartRow kRows[] = {
    {"Graphics", "WindowScale", kCartInteger, 1, 8, KARVO_SET(window_scale), 0, kAlways},
    {"Graphics", "Fullscreen", kCartInteger, 0, 2, KARVO_SET(fullscreen), 0, kAlways},
    {"Graphics", "IgnoreAspectRatio", kCartBoolean, 0, 1, KARVO_SET(ignore_aspect_ratio), 0, kAlways},
    {"Graphics", "LinearFiltering", kCartBoolean, 0, 1, KARVO_SET(linear_filtering), 0, kAlways},
    {"Graphics", "OutputMethod", kCartOutputMethod, 0, 2, KARVO_SET(output_method), 0, kAlways},
    {"Graphics", "Shader", kCartText, 0, 0, KARVO_SET(shader_path),
     sizeof(VantoLauncherCSettings::shader_path), KARVO_GI(shader_offered)},
    {"Graphics", "DisplayAspect", kCartAspect, 0, 2, KARVO_SET(display_aspect), 0,
     KARVO_GI(aspect_choice_offered)},
    {"Graphics", "FrameBlend", kCartBoolean, 0, 1, KARVO_SET(frame_blend), 0, KARVO_GI(frame_blend_offered)},
    {"Graphics", "VSync", kCartVsync, 1, 3, KARVO_SET(vsync), 0, KARVO_GI(vsync_offered)},
    {"Graphics", "Renderer", kCartText, 0, 0, KARVO_SET(renderer_id),
     sizeof(VantoLauncherCSettings::renderer_id), KARVO_GI(renderer_offered)},
    {"Sound", "EnableAudio", kCartBoolean, 0, 1, KARVO_SET(enable_audio), 0, kAlways},
    {"Sound", "AudioFreq", kCartInteger, 8000, 96000, KARVO_SET(audio_freq), 0, kAlways},
    {"Sound", "Volume", kCartInteger, 0, 100, KARVO_SET(volume), 0, kAlways},
    {"Sound", "Msu1Enabled", kCartBoolean, 0, 1, KARVO_SET(msu1_enabled), 0, KARVO_GI(msu1_offered)},
    {"Sound", "Msu1Dir", kCartText, 0, 0, KARVO_SET(msu1_dir), sizeof(VantoLauncherCSettings::msu1_dir),
     KARVO_GI(msu1_offered)},
    {"General", "SkipLauncher", kCartBoolean, 0, 1, KARVO_SET(skip_launcher), 0, kAlways},
    {"General", "RunAhead", kCartInteger, 0, 4, KARVO_SET(run_ahead), 0, KARVO_GI(run_ahead_offered)},
    {"Rewind", "Enabled", kCartBoolean, 0, 1, KARVO_SET(rewind_enabled), 0, KARVO_GI(rewind_offered)},
    {"Rewind", "Depth", kCartInteger, 1, 600, KARVO_SET(rewind_depth), 0, KARVO_GI(rewind_offered)},
    {"Rewind", "Interval", kCartInteger, 1, 60, KARVO_SET(rewind_interval), 0, KARVO_GI(rewind_offered)},
    {"Controller", "SourceP1", kCartInteger, 0, 2, KARVO_SET(player_source[0]), 0, kAlways},
    {"Controller", "SourceP2", kCartInteger, 0, 2, KARVO_SET(player_source[1]), 0, kAlways},
    {"GamepadMap", "Deadzone", kCartInteger, 0, 100, KARVO_SET(deadzone[0]), 0, kAlways},
    {"GamepadMap", "DeadzoneP2", kCartInteger, 0, 100, KARVO_SET(deadzone[1]), 0, kAlways},
    {"Controller", "GuidP1", kCartText, 0, 0, KARVO_SET(pad_guid[0]), 40, kAlways},
    {"Controller", "GuidP2", kCartText, 0, 0, KARVO_SET(pad_guid[1]), 40, kAlways},
};
#undef KARVO_SET
#undef KARVO_GI

// Meant for rows that are not text; the offset is trusted as it stands, without a check of the
// row's kind.
int32_t* number_of(VantoLauncherCSettings* s, const CartRow& r) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + r.field);
}
const int32_t* number_of(const VantoLauncherCSettings* s, const CartRow& r) {
    return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + r.field);
}
char* text_of(VantoLauncherCSettings* s, const CartRow& r) {
    return reinterpret_cast<char*>(s) + r.field;
}
const char* text_of(const VantoLauncherCSettings* s, const CartRow& r) {
    return reinterpret_cast<const char*>(s) + r.field;
}

// Player p's controller source (0 none, 1 keyboard, 2 gamepad).
int32_t player_source(const VantoLauncherCSettings* s, int p) {
    return s->player_source[p];
}

const char* system_name(const VantoLauncherCGameInfo* gi) {
    return gi->system_name;
}

constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

std::string trim(const std::string& s) {
    // For a string of blanks a runs up to b, and the result is empty.
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

// Takes no null pointers; launcher_cart_equal is the variant that checks for them.
bool ieq(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

bool parse_int(const char* text, int32_t lo, int32_t hi, int32_t* out) {
    if (!*text) return false;
    // strtol reports overflow through errno but does not reset it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The whole text must be a number: "12" passes, "12x" stops at the x and fails. The range is
    // tested while the value is still a long, before it is narrowed. On failure *out keeps its
    // value.
    if (errno != 0 || *end != '\0' || end == text || v < lo || v > hi) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Holds named values to the row's range just as parse_int does for digits.
bool pick(int32_t v, int32_t lo, int32_t hi, int32_t* out) {
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A missing or empty path falls back to config.ini, a relative name that depends on the working
// directory. Load and save both come through here, so they use the same file.
const char* config_file(const VantoLauncherCGameInfo* info) {
    return info->config_path && *info->config_path ? info->config_path : "config.ini";
}

bool row_applies(const CartRow& r, const VantoLauncherCGameInfo* info) {
    if (r.offered == kAlways) return true;
    int32_t on = 0;
    // The switch is known just by its byte offset, so it is copied out as an int32_t.
    std::memcpy(&on, reinterpret_cast<const char*>(info) + r.offered, sizeof on);
    return on != 0;
}

}  // namespace

// Turns file text into the stored number, ignoring the case of words. *out is written on success
// alone, so a caller can keep its present value when this returns false.
bool launcher_cart_parse(LauncherCartValueKind kind, const char* text, int32_t lo, int32_t hi, int32_t* out) {
    if (!text || !out) return false;
    switch (kind) {
        case kCartInteger:
            return parse_int(text, lo, hi, out);
        case kCartBoolean:
            if (ieq(text, "true")) return pick(1, lo, hi, out);
            if (ieq(text, "false")) return pick(0, lo, hi, out);
            // Digits work as well, within the row's range: "1" and "0" are what the writer
            // produces.
            return parse_int(text, lo, hi, out);
        case kCartOutputMethod:
            if (ieq(text, "SDL")) return pick(0, lo, hi, out);
            if (ieq(text, "SDL-Software")) return pick(1, lo, hi, out);
            if (ieq(text, "OpenGL")) return pick(2, lo, hi, out);
            return false;
        // Text and stored number differ here: "1" is stored as 1, "0" as 2 and "adaptive" as 3.
        // launcher_cart_format maps them back, so both must change together.
        case kCartVsync:
            if (ieq(text, "1") || ieq(text, "true")) return pick(1, lo, hi, out);
            if (ieq(text, "0") || ieq(text, "false")) return pick(2, lo, hi, out);
            if (ieq(text, "adaptive")) return pick(3, lo, hi, out);
            return false;
        // Each aspect has a ratio, a name and a digit; the ratio is what gets written back.
        case kCartAspect:
            if (ieq(text, "4:3") || ieq(text, "CRT") || ieq(text, "0")) return pick(0, lo, hi, out);
            if (ieq(text, "8:7") || ieq(text, "SquarePixels") || ieq(text, "1")) return pick(1, lo, hi, out);
            if (ieq(text, "1:1") || ieq(text, "SquareFrame") || ieq(text, "2")) return pick(2, lo, hi, out);
            return false;
        // Text has no number form; the reader copies it straight into its field before it would
        // get here.
        case kCartText:
            return false;
    }
    return false;
}

// The reverse of launcher_cart_parse for numbers within a row's range. Enumerated kinds give an
// empty string for a number they do not know, and a boolean turns any non-zero value into "1".
std::string launcher_cart_format(LauncherCartValueKind kind, int32_t value) {
    switch (kind) {
        case kCartBoolean:
            return value ? "1" : "0";
        case kCartOutputMethod:
            return value == 0 ? "SDL" : value == 1 ? "SDL-Software" : value == 2 ? "OpenGL" : "";
        case kCartVsync:
            return value == 1 ? "1" : value == 2 ? "0" : value == 3 ? "adaptive" : "";
        case kCartAspect:
            return value == 0 ? "4:3" : value == 1 ? "8:7" : value == 2 ? "1:1" : "";
        case kCartInteger:
        case kCartText:
            break;
    }
    return std::to_string(value);
}

int32_t launcher_cart_equal(const char* a, const char* b) {
    if (!a || !b) return 0;
    return strcasecmp(a, b) == 0 ? 1 : 0;
}

// Gate for both load and save: for any other system name, or none, neither touches the file or the
// settings.
int32_t launcher_settings_supported(const VantoLauncherCGameInfo* info) {
    return info && launcher_cart_equal(system_name(info), "SUPER NINTENDO") ? 1 : 0;
}

// Lays the file's values over the settings already in the block. A key that is missing, unknown,
// switched off or malformed leaves its field alone, so defaults must be in place before the call.
// If a key appears twice, the later acceptable value wins.
void launcher_settings_load(VantoLauncherCSettings* settings, const VantoLauncherCGameInfo* info) {
    if (!settings || !launcher_settings_supported(info)) return;
    FILE* f = platform::open_regular_stream(config_file(info), uint64_t(1) << 20, nullptr);
    if (!f) return;
    std::string section;
    bool in_section = false;
    std::string raw;
    while (launcher_ini_read_line(f, &raw)) {
        if (raw.size() > 2047) continue;  // longer lines are skipped whole
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // Without a closing bracket the rest of the line is the name. For "[Sound]" the
            // bracket is at 6, so five characters are taken from position 1.
            const size_t close = line.find(']');
            section = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (section.size() > 63) section.resize(63);
            in_section = true;
            continue;
        }
        const size_t eq = line.find('=');
        // Keys ahead of the first section header belong to no row and are dropped.
        if (eq == std::string::npos || !in_section) continue;
        const std::string key = trim(line.substr(0, eq));
        // Split at the first '=', so a value may itself contain that character.
        std::string value = trim(line.substr(eq + 1));
        const CartRow* row = nullptr;
        for (const CartRow& r : kRows) {
            if (ieq(r.section, section.c_str()) && ieq(r.key, key.c_str())) {
                row = &r;
                break;
            }
        }
        if (!row || !row_applies(*row, info)) continue;
        if (row->kind == kCartText) {
            // Strictly less leaves room for the terminator that the copy includes. An empty value
            // is accepted and clears the field.
            if (value.size() < row->capacity)
                std::memcpy(text_of(settings, *row), value.c_str(), value.size() + 1);
            continue;
        }
        // Trailing remarks are cut from numbers and named values: "48000 ; rate" becomes "48000".
        // Text rows left the loop above, because a path may contain these characters.
        const size_t cut = value.find_first_of("#;");
        if (cut != std::string::npos) value = trim(value.substr(0, cut));
        int32_t v = 0;
        if (launcher_cart_parse(row->kind, value.c_str(), row->lo, row->hi, &v))
            *number_of(settings, *row) = v;
    }
    std::fclose(f);
}

// Writes what differs between the two blocks and leaves the other keys to the file. `before` must
// therefore hold the values as they stood before the edits; passing the same block twice writes
// nothing.
void launcher_settings_save(const VantoLauncherCSettings* now, const VantoLauncherCSettings* before,
                            const VantoLauncherCGameInfo* info) {
    if (!now || !before || !launcher_settings_supported(info)) return;
    const char* file = config_file(info);
    for (const CartRow& r : kRows) {
        if (!row_applies(r, info)) continue;
        if (r.kind == kCartText) {
            const char* t = text_of(now, r);
            const size_t n = strnlen(t, r.capacity);
            // A length equal to the capacity means no terminator was found. Such a field is
            // skipped here, before strpbrk and the writer, which need a terminated string. The
            // comparison respects case, so a path that changes just in case is saved.
            if (n == r.capacity || std::strncmp(t, text_of(before, r), r.capacity) == 0) continue;
            // A line break inside the value would end the entry early and turn the remainder into
            // a line of its own.
            if (std::strpbrk(t, "\r\n")) continue;
            launcher_ini_kv_write(file, r.section, r.key, t);
            continue;
        }
        const int32_t v = *number_of(now, r);
        // The range test also keeps the empty string that launcher_cart_format gives for unknown
        // numbers out of the file.
        if (v == *number_of(before, r) || v < r.lo || v > r.hi) continue;
        launcher_ini_kv_write(file, r.section, r.key, launcher_cart_format(r.kind, v).c_str());
    }
    // Besides SourceP1 and SourceP2, a changed source also sets an on/off key for each player.
    // These keys have no row, so load ignores them. Going from none (0) to keyboard (1) writes
    // "false" again, since just 2 means gamepad.
    for (int p = 0; p < 2; ++p) {
        const int32_t src = player_source(now, p);
        if (src == player_source(before, p)) continue;
        launcher_ini_kv_write(file, "GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                              src == 2 ? "true" : "false");
    }
}
