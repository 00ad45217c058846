// settings.toml: the lenient reader into UserSettings, the writer that stores
// only the members the user set, relative_to_folder, and the in-place update
// of one [controller] boolean in game.toml. The host reads at start-up and
// writes when the launcher closes or starts a game.
//
// Design notes: the reader never throws (a section bound to a non-table is
// skipped); both writers build the whole text first and replace the file
// atomically, so a failed write leaves the previous file intact.
#include <algorithm>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

#include "config/config_loader.h"
#include "config/config_loader_internal.h"
#include "config/toml_file.h"
#include "platform/fs.h"
#include "platform/log.h"

namespace KarvoV4 {

const char* const kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
// Read but not written: render_settings stores the mode as text under kModeKeys, so a file with
// p1_analog = true comes back from a save with a p1_mode line instead.
const char* const kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
const char* const kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

namespace {

// ---- lenient look-ups: a wrong type or a missing key gives false ----------

const toml::value* key_of(const toml::value& t, const char* key) {
    // as_table throws toml::type_error on anything but a table, so load_user_settings tests the
    // root first and read_sections passes on only sections that are tables. The returned pointer
    // aims into t and lives no longer than that tree.
    const toml::table& tab = t.as_table();
    auto it = tab.find(key);
    return it == tab.end() ? nullptr : &it->second;
}

// *out is written only when the result is true. read_bool relies on this: it passes the setting's
// own value, whose default must survive a missing key or a wrong type.
bool get_bool(const toml::value& t, const char* key, bool* out) {
    const toml::value* v = key_of(t, key);
    if (!v || !v->is_boolean()) return false;
    *out = v->as_boolean();
    return true;
}

bool get_int(const toml::value& t, const char* key, int64_t* out) {
    const toml::value* v = key_of(t, key);
    if (!v || !v->is_integer()) return false;
    *out = v->as_integer();
    return true;
}

bool get_str(const toml::value& t, const char* key, std::string* out) {
    const toml::value* v = key_of(t, key);
    if (!v || !v->is_string()) return false;
    *out = v->as_string().str;
    return true;
}

// The integer branch matters for the round trip as well as for hand-edited files: stream_double
// writes 1.0 as "1", which TOML reads back as an integer.
bool get_number(const toml::value& t, const char* key, double* out) {
    const toml::value* v = key_of(t, key);
    if (!v) return false;
    if (v->is_integer()) {
        *out = static_cast<double>(v->as_integer());
        return true;
    }
    if (v->is_floating()) {
        *out = v->as_floating();
        return true;
    }
    return false;
}

void read_bool(const toml::value& t, const char* key, Setting<bool>& s) {
    if (get_bool(t, key, &s.value)) s.set = true;
}

// Both ends are inclusive, and a value outside them is ignored, not clamped: supersampling = 33
// leaves the setting unset. The test runs on 64 bits before the cast, so 4294967297 is refused and
// cannot wrap round to 1.
void read_range(const toml::value& t, const char* key, int64_t lo, int64_t hi, Setting<int32_t>& s) {
    int64_t v;
    if (get_int(t, key, &v) && v >= lo && v <= hi) {
        s.value = static_cast<int32_t>(v);
        s.set = true;
    }
}

void read_nonempty(const toml::value& t, const char* key, Setting<std::string>& s) {
    std::string v;
    if (get_str(t, key, &v) && !v.empty()) {
        s.value = std::move(v);
        s.set = true;
    }
}

void read_path(const toml::value& t, const char* key, Setting<Path>& s) {
    std::string v;
    if (get_str(t, key, &v) && !v.empty()) {
        s.value = Path(v);
        s.set = true;
    }
}

// The match is exact, case included: "Vulkan" leaves the renderer unset. Several names may share
// one number, as "off" and "immediate" do for vsync.
void read_choice(const toml::value& t, const char* key,
                 std::initializer_list<std::pair<const char*, int32_t>> names, Setting<int32_t>& s) {
    std::string v;
    if (!get_str(t, key, &v)) return;
    for (const auto& [name, value] : names)
        if (v == name) {
            s.value = value;
            s.set = true;
            return;
        }
}

// Accepts text, which psx_ir_parse turns into a line count or rejects, or a bare integer from 2 to
// 8640. Nothing is stored until one of them has passed.
void read_lines(const toml::value& t, const char* key, Setting<int32_t>& s) {
    const toml::value* v = key_of(t, key);
    if (!v) return;
    int32_t lines = 0;
    if (v->is_string()) {
        if (!psx_ir_parse(v->as_string().str.c_str(), &lines)) return;
    } else if (v->is_integer()) {
        if (v->as_integer() < 2 || v->as_integer() > 8640) return;
        lines = static_cast<int32_t>(v->as_integer());
    } else {
        return;
    }
    s.value = lines;
    s.set = true;
}

// Nearest allowed value; a tie goes to the smaller one.
int32_t snap(int64_t v, std::initializer_list<int32_t> allowed) {
    // Far outside every allowed value the distances would overflow; the
    // nearest is the same as at the int32 edge.
    v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
    // `allowed` must not be empty, as its first entry seeds the search. The lists passed in
    // ascend, and the strict < below keeps the earlier entry on a tie: 125 against {50, 100, 150,
    // 200, 240} is 25 from both 100 and 150, and 100 stays.
    int32_t best = *allowed.begin();
    for (int32_t a : allowed) {
        const int64_t d = v > a ? v - a : a - v;
        const int64_t bd = v > best ? v - best : best - v;
        if (d < bd) best = a;
    }
    return best;
}

// Each key is judged alone, so a bad value costs only itself. The numbers paired with names here
// are turned back into names by render_settings; a new choice has to be added in both places, or a
// save writes that key's fallback name.
void read_video(const toml::value& v, UserSettings& s) {
    read_choice(v, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}}, s.renderer);
    read_range(v, "supersampling", 1, 32, s.supersampling);
    read_lines(v, "internal_resolution", s.internal_resolution);
    read_bool(v, "dynamic_resolution", s.dynamic_resolution);
    read_lines(v, "dynamic_resolution_min", s.dynamic_resolution_min);
    read_range(v, "window_width", 640, 7680, s.window_width);
    read_bool(v, "antialiasing", s.antialiasing);
    read_choice(v, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}}, s.texture_filtering);
    read_choice(v, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}},
                s.fmv_filter);
    read_bool(v, "geometry_correction", s.geometry_correction);
    read_bool(v, "perspective_texturing", s.perspective_texturing);
    read_choice(v, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}}, s.crt_filter);
    read_bool(v, "scanlines", s.scanlines);
    double d;
    if (get_number(v, "scanline_strength", &d)) {
        // Clamped where read_range would refuse: 1.5 is stored as 1.0 and -0.2 as 0.0, and both
        // count as set.
        s.scanline_strength.value = d < 0.0 ? 0.0 : d > 1.0 ? 1.0 : d;
        s.scanline_strength.set = true;
    }
    if (get_number(v, "fov_scale", &d)) {
        s.fov_scale.value = d;
        s.fov_scale.set = true;
    }
    read_bool(v, "auto_skip_fmv", s.auto_skip_fmv);
    read_bool(v, "turbo_loads", s.turbo_loads);
    read_bool(v, "fast_boot", s.fast_boot);
    read_bool(v, "bios_hle", s.bios_hle);
    int64_t i;
    bool b;
    // Takes an integer from 0 to 2, or a boolean with true as 1 and false as 0. An integer outside
    // the range becomes 0 and is still marked set, so fullscreen = 7 is saved back as 0.
    if (get_int(v, "fullscreen", &i)) {
        s.fullscreen.value = (i >= 0 && i <= 2) ? static_cast<int32_t>(i) : 0;
        s.fullscreen.set = true;
    } else if (get_bool(v, "fullscreen", &b)) {
        s.fullscreen.value = b ? 1 : 0;
        s.fullscreen.set = true;
    }
    read_bool(v, "low_latency_input", s.low_latency_input);
    read_bool(v, "render_thread", s.render_thread);
    read_bool(v, "present_thread", s.present_thread);
    read_bool(v, "frame_generation", s.frame_generation);
    // Aliases do not survive a save: "off" and "immediate" both become 0, which is written as
    // "immediate", and "vsync" becomes 1, written as "on".
    read_choice(v, "vsync",
                {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"adaptive", -1}, {"vrr", 2}},
                s.vsync);
    read_bool(v, "frame_interpolation", s.frame_interpolation);
    // The member is 32 bits wide; larger rates are refused rather than wrapped.
    if (get_int(v, "frame_interpolation_fps", &i) && (i == 0 || (i >= 90 && i <= INT32_MAX))) {
        s.frame_interpolation_fps.value = static_cast<int32_t>(i);
        s.frame_interpolation_fps.set = true;
    }
    std::string text;
    if (get_str(v, "aspect_ratio", &text) &&
        parse_aspect_ratio(text, &s.aspect_ratio.value.width, &s.aspect_ratio.value.height))
        s.aspect_ratio.set = true;
    read_bool(v, "adaptive_view", s.adaptive_view);
    read_bool(v, "rewind", s.rewind);
    if (get_int(v, "rewind_depth", &i)) {
        // Any integer counts and is moved to the nearest step: 170 is 20 from 150 and 30 from 200,
        // so 150 is stored; 1000 becomes 240.
        s.rewind_depth.value = snap(i, {50, 100, 150, 200, 240});
        s.rewind_depth.set = true;
    }
    if (get_int(v, "rewind_interval", &i)) {
        s.rewind_interval.value = snap(i, {1, 4, 8, 12, 15});
        s.rewind_interval.set = true;
    }
}

// Within a port the boolean is read before the mode text. The shared dead zone is read after the
// loop, because it fills only the ports that the loop left without a value.
void read_controller(const toml::value& c, UserSettings& s) {
    for (int p = 0; p < 5; ++p) {
        std::string dev;
        if (get_str(c, kDevKeys[p], &dev) && !dev.empty()) {
            s.device.value[p] = dev;
            s.device.set[p] = true;
        }
        bool analog;
        if (get_bool(c, kAnalogKeys[p], &analog)) {
            s.pad_mode.value[p] = analog ? 1 : 2;
            s.pad_mode.set[p] = true;
        }
        std::string mode;
        // Runs after the boolean, so with both keys present the text decides. Any string marks the
        // port as set, since the converter's result is stored without a further check.
        if (get_str(c, kModeKeys[p], &mode)) {
            s.pad_mode.value[p] = pad_mode_from_settings_string(mode, 1);
            s.pad_mode.set[p] = true;
        }
        int64_t dz;
        if (get_int(c, kDzKeys[p], &dz) && dz >= 0 && dz <= 32767) {
            s.port_deadzone.value[p] = static_cast<int32_t>(dz);
            s.port_deadzone.set[p] = true;
        }
    }
    read_bool(c, "multitap", s.multitap);
    read_bool(c, "multitap_analog", s.multitap_analog);
    int64_t dz;
    // With p2_deadzone = 4000 and deadzone = 8000, port 2 keeps 4000 and the other four get 8000.
    if (get_int(c, "deadzone", &dz) && dz >= 0 && dz <= 32767) {
        s.deadzone.value = static_cast<int32_t>(dz);
        s.deadzone.set = true;
        for (int p = 0; p < 5; ++p)
            if (!s.port_deadzone.set[p]) {
                s.port_deadzone.value[p] = s.deadzone.value;
                // Marked as set, the filled port gets a key of its own at the next save. From then
                // on that key decides for the port, and editing the shared one by hand no longer
                // reaches it.
                s.port_deadzone.set[p] = true;
            }
    }
}

void read_sections(const toml::value& root, UserSettings& s) {
    auto section = [&](const char* name) -> const toml::value* {
        const toml::value* v = key_of(root, name);
        return (v && v->is_table()) ? v : nullptr;  // non-tables are skipped
    };
    if (const toml::value* v = section("video")) read_video(*v, s);
    if (const toml::value* a = section("audio")) {
        read_bool(*a, "spu_hq", s.spu_hq);
        int64_t f;
        if (get_int(*a, "frequency", &f) && (f == 32000 || f == 32040 || f == 44100 || f == 48000)) {
            s.frequency.value = static_cast<int32_t>(f);
            s.frequency.set = true;
        }
    }
    if (const toml::value* h = section("hotkeys")) {
        read_range(*h, "rewind_pad", 0, 2098151, s.rewind_pad);
        read_range(*h, "save_state_menu_pad", 0, 2098151, s.save_state_menu_pad);
        read_range(*h, "fast_forward_pad", 0, 2098151, s.fast_forward_pad);
        read_range(*h, "fast_forward_toggle_pad", 0, 2098151, s.fast_forward_toggle_pad);
    }
    if (const toml::value* l = section("launcher")) read_bool(*l, "skip_launcher", s.skip_launcher);
    if (const toml::value* n = section("netplay")) {
        read_nonempty(*n, "player_name", s.player_name);
        read_nonempty(*n, "lobby_url", s.lobby_url);
    }
    if (const toml::value* b = section("bios")) read_path(*b, "path", s.bios_path);
    if (const toml::value* d = section("disc")) {
        read_path(*d, "path", s.disc_path);
        int64_t sel;
        if (get_int(*d, "selected", &sel)) {
            // Clamped in 64 bits before the cast: 0 and negatives become 1, and a number past
            // INT32_MAX becomes INT32_MAX. The setting counts as set in each case.
            s.disc_selected.value = sel < 1 ? 1 : sel > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sel);
            s.disc_selected.set = true;
        }
    }
    if (const toml::value* m = section("memcard")) {
        read_path(*m, "dir", s.memcard_dir);
        read_path(*m, "card1", s.card1);
        read_path(*m, "card2", s.card2);
        read_bool(*m, "enable1", s.enable1);
        read_bool(*m, "enable2", s.enable2);
    }
    if (const toml::value* l = section("localization")) read_nonempty(*l, "language", s.language);
    if (const toml::value* t = section("tempa_timing")) {
        std::string mode;
        if (get_str(*t, "mode", &mode)) {
            // Lower-cased first, so "Medium" is accepted and stored as "medium"; the choices in
            // [video] are matched with their case.
            mode = detail::ascii_lower(mode);
            for (const char* ok : {"stock", "off", "medium", "permissive", "easy", "custom"})
                if (mode == ok) {
                    s.tempa_timing_mode.value = mode;
                    s.tempa_timing_mode.set = true;
                }
        }
        read_range(*t, "extra_early", 0, 60, s.tempa_extra_early);
        read_range(*t, "extra_late", 0, 60, s.tempa_extra_late);
    }
    if (const toml::value* c = section("controller")) read_controller(*c, s);
}

// ---- writer ---------------------------------------------------------------

std::string toml_quoted(const std::string& v) {
    // Builds a TOML basic string. Iterating as unsigned char matters: where plain char is signed,
    // the UTF-8 byte 0xC3 would be -61, pass the test for values below 0x20 and be written as an
    // escape.
    std::string out = "\"";
    for (unsigned char ch : v) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (ch < 0x20 || ch == 0x7F)
                    out += fmt::format("\\u{:04X}", ch);
                else
                    out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

// The classic locale keeps the decimal point a dot; under a locale with a decimal comma 0.5 would
// come out as 0,5 and the file would not parse. The stream's default of six significant digits
// applies, so 0.1234567 is stored as 0.123457.
std::string stream_double(double d) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << d;
    return os.str();
}

const char* bool_text(bool b) {
    return b ? "true" : "false";
}

// Gives a text in any case and says through *write whether it may be stored: 1 to 8640 and -1
// pass, 0 and 9000 do not. A count that equals a preset is written as the preset's quoted key, any
// other as a bare number.
std::string lines_text(int32_t v, bool* write) {
    *write = (v >= 1 && v <= 8640) || v == -1;
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.lines == v) return toml_quoted(p.key);
    return std::to_string(v);
}

std::string path_value(const Path& p, const Path& folder) {
    std::string text = relative_to_folder(p, folder).string();
    for (char& c : text)
        if (c == '\\') c = '/';
    return toml_quoted(text);
}

// Builds the text from s alone, so comments and unknown keys of the previous settings file are
// gone after a save. TOML assigns a key to the header above it, so each key must be appended while
// its own section is the last one opened.
std::string render_settings(const UserSettings& s, const Path& folder) {
    std::string o;
    auto line = [&](const char* prefix, const std::string& value) { o += prefix + value + "\n"; };
    auto b = [&](const char* prefix, const Setting<bool>& v) {
        if (v.set) line(prefix, bool_text(v.value));
    };
    auto i = [&](const char* prefix, const Setting<int32_t>& v) {
        if (v.set) line(prefix, std::to_string(v.value));
    };
    auto d = [&](const char* prefix, const Setting<double>& v) {
        if (v.set) line(prefix, stream_double(v.value));
    };
    auto lines = [&](const char* prefix, const Setting<int32_t>& v) {
        bool write = false;
        const std::string t = lines_text(v.value, &write);
        if (v.set && write) line(prefix, t);
    };

    o += "# karvo user settings - written by the launcher. Safe to hand-edit.\n";
    o += "# Overrides the bundled game.toml; the command line overrides this file.\n";
    o += "\n[video]\n";
    if (s.renderer.set)
        line("renderer          = ", toml_quoted(s.renderer.value == 2   ? "vulkan"
                                                 : s.renderer.value == 1 ? "opengl"
                                                                         : "software"));
    i("supersampling     = ", s.supersampling);
    lines("internal_resolution = ", s.internal_resolution);
    b("dynamic_resolution = ", s.dynamic_resolution);
    lines("dynamic_resolution_min = ", s.dynamic_resolution_min);
    i("window_width      = ", s.window_width);
    b("antialiasing      = ", s.antialiasing);
    if (s.texture_filtering.set) {
        const int32_t v = s.texture_filtering.value;
        // The last name in the chain doubles as the fallback: a code other than 3 or 0 is written
        // as "bilinear". The other choice keys work the same way, each with its own fallback.
        line("texture_filtering = ", toml_quoted(v == 3 ? "xbr" : v == 0 ? "nearest" : "bilinear"));
    }
    if (s.fmv_filter.set) {
        const int32_t v = s.fmv_filter.value;
        line("fmv_filter        = ", toml_quoted(v == 1   ? "bilinear"
                                                 : v == 2 ? "sharp"
                                                 : v == 0 ? "nearest"
                                                          : "bicubic"));
    }
    b("geometry_correction   = ", s.geometry_correction);
    b("perspective_texturing = ", s.perspective_texturing);
    if (s.crt_filter.set) {
        const int32_t v = s.crt_filter.value;
        line("crt_filter        = ", toml_quoted(v == 2   ? "composite"
                                                 : v == 3 ? "trinitron"
                                                 : v == 1 ? "crt"
                                                          : "raw"));
    }
    b("scanlines         = ", s.scanlines);
    d("scanline_strength = ", s.scanline_strength);
    d("fov_scale         = ", s.fov_scale);
    b("auto_skip_fmv     = ", s.auto_skip_fmv);
    b("fast_boot         = ", s.fast_boot);
    b("bios_hle          = ", s.bios_hle);
    i("fullscreen        = ", s.fullscreen);
    b("low_latency_input = ", s.low_latency_input);
    b("render_thread = ", s.render_thread);
    b("present_thread = ", s.present_thread);
    b("frame_generation = ", s.frame_generation);
    if (s.vsync.set) {
        const int32_t v = s.vsync.value;
        line("vsync             = ", toml_quoted(v == 0   ? "immediate"
                                                 : v < 0  ? "adaptive"
                                                 : v == 2 ? "vrr"
                                                          : "on"));
    }
    b("frame_interpolation = ", s.frame_interpolation);
    i("frame_interpolation_fps = ", s.frame_interpolation_fps);
    if (s.aspect_ratio.set)
        line("aspect_ratio      = ",
             toml_quoted(fmt::format("{}:{}", s.aspect_ratio.value.width, s.aspect_ratio.value.height)));
    b("adaptive_view     = ", s.adaptive_view);
    b("rewind            = ", s.rewind);
    i("rewind_depth      = ", s.rewind_depth);
    i("rewind_interval   = ", s.rewind_interval);

    o += "\n[audio]\n";
    i("frequency = ", s.frequency);
    b("spu_hq = ", s.spu_hq);

    if (s.rewind_pad.set || s.save_state_menu_pad.set || s.fast_forward_pad.set ||
        s.fast_forward_toggle_pad.set) {
        o += "\n[hotkeys]\n";
        i("rewind_pad = ", s.rewind_pad);
        i("save_state_menu_pad = ", s.save_state_menu_pad);
        i("fast_forward_pad = ", s.fast_forward_pad);
        i("fast_forward_toggle_pad = ", s.fast_forward_toggle_pad);
    }
    if (s.skip_launcher.set) {
        o += "\n[launcher]\n";
        b("skip_launcher = ", s.skip_launcher);
    }
    // The flag alone is not enough: read_nonempty would ignore an empty string at the next load,
    // so neither such a key nor an otherwise empty [netplay] header is written.
    const bool pn = s.player_name.set && !s.player_name.value.empty();
    const bool lu = s.lobby_url.set && !s.lobby_url.value.empty();
    if (pn || lu) {
        o += "\n[netplay]\n";
        if (pn) line("player_name = ", toml_quoted(s.player_name.value));
        if (lu) line("lobby_url = ", toml_quoted(s.lobby_url.value));
    }
    if (s.bios_path.set) {
        o += "\n[bios]\n";
        line("path = ", path_value(s.bios_path.value, folder));
    }
    if (s.disc_path.set || s.disc_selected.set) {
        o += "\n[disc]\n";
        if (s.disc_path.set) line("path = ", path_value(s.disc_path.value, folder));
        i("selected = ", s.disc_selected);
    }
    if (s.memcard_dir.set || s.card1.set || s.card2.set || s.enable1.set || s.enable2.set) {
        o += "\n[memcard]\n";
        if (s.memcard_dir.set) line("dir     = ", path_value(s.memcard_dir.value, folder));
        if (s.card1.set) line("card1   = ", path_value(s.card1.value, folder));
        if (s.card2.set) line("card2   = ", path_value(s.card2.value, folder));
        b("enable1 = ", s.enable1);
        b("enable2 = ", s.enable2);
    }
    bool any_port = s.deadzone.set || s.multitap.set || s.multitap_analog.set;
    for (int p = 0; p < 5; ++p)
        any_port = any_port || s.device.set[p] || s.pad_mode.set[p] || s.port_deadzone.set[p];
    if (any_port) {
        o += "\n[controller]\n";
        for (int p = 0; p < 5; ++p) {
            if (s.device.set[p])
                o += std::string(kDevKeys[p]) + " = " + toml_quoted(s.device.value[p]) + "\n";
            if (s.pad_mode.set[p])
                o += std::string(kModeKeys[p]) + "   = " +
                     toml_quoted(pad_mode_to_string(s.pad_mode.value[p])) + "\n";
            if (s.port_deadzone.set[p])
                o += std::string(kDzKeys[p]) + " = " + std::to_string(s.port_deadzone.value[p]) + "\n";
        }
        b("multitap  = ", s.multitap);
        b("multitap_analog = ", s.multitap_analog);
        // The shared key mirrors port 1 but is written only when it was set:
        // read back, it fills every port without a value of its own.
        if (s.deadzone.set)
            line("deadzone  = ",
                 std::to_string(s.port_deadzone.set[0] ? s.port_deadzone.value[0] : s.deadzone.value));
    }
    if (s.language.set) {
        o += "\n[localization]\n";
        line("language = ", toml_quoted(s.language.value));
    }
    if (s.tempa_timing_mode.set || s.tempa_extra_early.set || s.tempa_extra_late.set) {
        o += "\n[tempa_timing]\n";
        if (s.tempa_timing_mode.set) line("mode = ", toml_quoted(s.tempa_timing_mode.value));
        i("extra_early = ", s.tempa_extra_early);
        i("extra_late = ", s.tempa_extra_late);
    }
    return o;
}

bool is_blank(const std::string& l) {
    return l.find_first_not_of(" \t") == std::string::npos;
}

std::string strip_lead(const std::string& l) {
    const size_t pos = l.find_first_not_of(" \t");
    return pos == std::string::npos ? std::string() : l.substr(pos);
}

// A line scan, not a TOML parser: "[controller] # pads" gives "controller", and "[[ports]]" gives
// "[ports". A header without a closing bracket still returns true, with an empty name, so that it
// ends the section before it.
bool header_name(const std::string& l, std::string* name) {
    const std::string s = strip_lead(l);
    if (s.empty() || s[0] != '[') return false;
    const size_t close = s.find(']', 1);
    *name = close == std::string::npos ? std::string() : s.substr(1, close - 1);
    return true;
}

}  // namespace

// No file gives plain defaults, an unreadable file fills read_error, and a file that is refused or
// does not parse sets parse_failed. In all three cases the settings are defaults, since
// read_sections has not run.
UserSettings load_user_settings(const Path& path) {
    UserSettings s;
    if (path.empty()) return s;
    platform::remove_stale_temporaries(path);
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) return s;
    toml::value root;
    try {
        root = read_toml_file(path, "settings file");
    } catch (const TomlUnreadable& e) {
        // This handler has to stand before the catch-all, which would otherwise report an
        // unreadable file as broken text.
        s.read_error = e.what();
        return s;
    } catch (...) {
        // TomlRefused (too large, not UTF-8, nested too deeply) and the library's syntax errors
        // end here.
        s.parse_failed = true;
        return s;
    }
    try {
        if (root.is_table()) read_sections(root, s);
    } catch (...) {
        // The look-ups above check every type; nothing is expected to land here.
    }
    return s;
}

// Shortens an absolute path that lies inside folder; in every other case, errors included, the
// path comes back unchanged.
Path relative_to_folder(const Path& path, const Path& folder) {
    if (path.empty() || folder.empty() || !path.is_absolute()) return path;
    std::error_code ec;
    // weakly_canonical resolves links and dots in the part that exists and does not require the
    // file to be there. Both sides go through it, or a folder reached through a link would not
    // compare equal to its real location.
    const Path cp = std::filesystem::weakly_canonical(path, ec);
    if (ec) return path;
    const Path cf = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return path;
    const Path r = cp.lexically_relative(cf);
    if (r.empty() || r.is_absolute()) return path;
    // A leading ".." means the path lies outside: /cfg2/a against /cfg gives ../cfg2/a. Comparing
    // whole components keeps a folder named "..cards" inside.
    if (*r.begin() == "..") return path;
    return r;
}

bool save_user_settings(const Path& path, const UserSettings& settings, std::string* error) {
    const Path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);  // a failure shows in the write below
    }
    const std::string text = render_settings(settings, folder);
    // A link stays: the atomic write replaces the file it names.
    std::string err;
    if (!platform::write_file_if_changed(path, std::string_view(text), &err)) {
        // A reason already in *error is kept, so callers pass an empty string to learn this one.
        if (error && error->empty()) *error = err.empty() ? "could not write " + path.string() : err;
        return false;
    }
    return true;
}

bool save_user_settings_logged(const Path& path, const UserSettings& settings) {
    std::string err;
    if (save_user_settings(path, settings, &err)) return true;
    karvo_log("could not save settings to %s: %s", path.c_str(), err.c_str());
    return false;
}

bool upsert_game_toml_controller_bool(const Path& path, const char* key, bool value, std::string* error) {
    auto set_error = [&](const std::string& e) {
        if (error && error->empty()) *error = e;
        return false;
    };
    if (key == nullptr || key[0] == '\0') return set_error("the [controller] key to update is empty");
    std::string text;
    std::error_code ec;
    // symlink_status looks at the link itself: a dangling link counts as present and goes to the
    // read, so it cannot pass for a new file. A file that is truly missing leaves text empty and
    // is created below.
    const auto st = std::filesystem::symlink_status(path, ec);
    if (!ec && std::filesystem::exists(st)) {
        std::string err;
        // Never write over a file whose contents we could not see.
        if (!platform::read_text_file_limited(path, k_toml_size_limit, text, &err))
            return set_error(err.empty() ? "could not read " + path.string() : err);
    }
    const std::string k = key;
    const std::string L = k + " = " + (value ? "true" : "false");

    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline does not produce an empty last line: "a\nb\n" gives two lines. The newline
    // itself is put back at the end.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(start, end - start);
        // Dropping the carriage return lets the comparisons below see plain text; when the lines
        // are joined again they end in \n alone.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(std::move(l));
        start = end + 1;
    }
    size_t header = lines.size();
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string name;
        if (header_name(lines[n], &name) && name == "controller") {
            header = n;
            break;
        }
    }
    std::string out;
    if (header == lines.size()) {
        out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + L + "\n";
    } else {
        // The section runs to the next header of any name or to the end of the text. A key of the
        // same name further down belongs to another table and must not be touched.
        size_t end = lines.size();
        for (size_t n = header + 1; n < lines.size(); ++n) {
            std::string name;
            if (header_name(lines[n], &name)) {
                end = n;
                break;
            }
        }
        bool replaced = false;
        // Starts at the header so that an empty section takes the key directly below it. Comment
        // lines count as non-blank, so a new key goes after them but before the gap that separates
        // the next section.
        size_t last_nonblank = header;
        for (size_t n = header + 1; n < end; ++n) {
            if (is_blank(lines[n])) continue;
            last_nonblank = n;
            const std::string s = strip_lead(lines[n]);
            if (s[0] == '#') continue;
            if (s.compare(0, k.size(), k) != 0) continue;
            // The prefix alone is not enough: in a search for "multitap", the line
            // "multitap_analog = true" passes it. The next character that is not a blank must be
            // '=', and here it is '_', so the line is left alone.
            const size_t eq = s.find_first_not_of(" \t", k.size());
            if (eq != std::string::npos && s[eq] == '=') {
                // The whole line is replaced, so its indentation and a trailing comment go with
                // it.
                lines[n] = L;
                replaced = true;
                break;
            }
        }
        // With the header at index 4, keys at 5 and 6 and a blank line at 7, last_nonblank is 6
        // and the new line goes in at 7.
        if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_nonblank + 1), L);
        for (size_t n = 0; n < lines.size(); ++n) {
            if (n) out += '\n';
            out += lines[n];
        }
        if (!text.empty() && text.back() == '\n') out += '\n';
    }
    std::string err;
    if (!platform::write_file_atomic(path, std::string_view(out), &err))
        return set_error(err.empty() ? "could not write " + path.string() : err);
    return true;
}

}  // namespace KarvoV4
