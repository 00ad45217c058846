// The run-time block of game.toml: [localization], [runtime] with its warm CD
// routes, [tempa_timing], [timing], [video], [audio] and [controller] into
// RuntimeConfig. Only load_game_config calls parse_runtime_block; the first
// invalid value throws and ends the read.
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "config/config_loader_internal.h"
#include "host/runtime_paths.h"

namespace KarvoV4 {

namespace {

using detail::fail;

// Range tests compare the 64-bit TOML integer as unsigned, so negatives fail.
bool in_u(toml::integer v, uint64_t lo, uint64_t hi) {
    // A negative TOML integer wraps to a huge unsigned value: -1 becomes 18446744073709551615,
    // above the largest hi passed in this code, 0xFFFFFFFF. Callers must test before narrowing,
    // because a cast to 32 bits first could bring an oversized value back into range.
    const uint64_t u = static_cast<uint64_t>(v);
    return u >= lo && u <= hi;
}

// A title's game.toml is read more than once in a run (start-up, the title's
// user data, the launcher), so a notice about it is given on the first read
// only; true the first time for this text and project.
bool first_notice(const char* what, const Path& project_root) {
    // Static set and mutex last for the whole process, so the memory of what was announced
    // outlives any single read and is shared by threads that load at the same time.
    static std::mutex m;
    static std::set<std::string> given;
    const std::lock_guard<std::mutex> lock(m);
    // The newline keeps the two parts apart in one key, and insert().second is true only when the
    // key was not there yet. The same notice for another project directory therefore still prints.
    return given.insert(std::string(what) + '\n' + detail::path_text(project_root)).second;
}

// Keeps the low 32 bits of the 64-bit integer, so -1 stays -1. It does no range test itself;
// callers check the narrowed result.
int32_t low_i32(toml::integer v) {
    return static_cast<int32_t>(static_cast<uint64_t>(v));
}

// Thin view of one TOML table. It holds a reference, not a copy, so the parsed document must
// outlive it. The typed getters throw toml11's own error when the key is missing or has another
// type, which is why optional keys are tested with has() first.
struct Table {
    const toml::value& t;
    bool has(const char* k) const { return t.contains(k); }
    bool boolean(const char* k) const { return toml::find<bool>(t, k); }
    toml::integer integer(const char* k) const { return toml::find<toml::integer>(t, k); }
    std::string str(const char* k) const { return toml::find<std::string>(t, k); }
    // An absent key leaves out untouched, so the default set by RuntimeConfig survives. A key that
    // is present but not a boolean throws; this is stricter than detail::lenient_bool.
    void opt(const char* k, bool& out) const {
        if (has(k)) out = boolean(k);
    }
};

// Builds one route from its table and checks it against the routes accepted so far. It does not
// append: the caller pushes the result, so existing does not yet hold the route being read. The
// prefix names the table or the entry index in error texts.
RuntimeConfig::WarmCdRoute read_route(const toml::value& t, const std::string& prefix,
                                      const std::vector<RuntimeConfig::WarmCdRoute>& existing) {
    Table r{t};
    if (!r.has("arm_lba") || !r.has("lbas")) fail("{} arm_lba and lbas are required", prefix);
    RuntimeConfig::WarmCdRoute route;
    const toml::integer arm = r.integer("arm_lba");
    // The limit is the largest signed 32-bit value, although the field is unsigned; 0x80000000 is
    // refused here.
    if (!in_u(arm, 0, 0x7FFFFFFF)) fail("{} arm_lba out of range: {}", prefix, arm);
    route.arm_lba = static_cast<uint32_t>(arm);
    const toml::array& lbas = toml::find(t, "lbas").as_array();
    // The lower bound matters beyond this function: the duplicate test below calls front() on this
    // route and on earlier ones, which needs at least one entry in each.
    if (lbas.empty() || lbas.size() > 64) fail("{} lbas must contain 1..64 entries", prefix);
    for (const toml::value& e : lbas) {
        const toml::integer l = toml::get<toml::integer>(e);
        if (!in_u(l, 0, 0x7FFFFFFF)) fail("{} LBA out of range: {}", prefix, l);
        route.lbas.push_back(static_cast<uint32_t>(l));
    }
    if (r.has("instant_max_per_frame")) {
        const toml::integer m = r.integer("instant_max_per_frame");
        if (!in_u(m, 1, 4096)) fail("{} instant_max_per_frame out of range (1..4096): {}", prefix, m);
        route.instant_max_per_frame = static_cast<uint32_t>(m);
    }
    // Two routes clash when both the arm LBA and the first list entry match; the rest of the list
    // is not compared. Arm 100 with {200, 201} clashes with arm 100 with {200, 300}, while arm 100
    // with {201, 200} is accepted.
    for (const auto& other : existing)
        if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front())
            fail("{} duplicates route arm {} / first LBA {}", prefix, route.arm_lba, route.lbas.front());
    return route;
}

// Checks the text of the path only and touches no file. An empty string passes, as does a plain
// relative path such as "cache/overlays".
void check_persist_dir(const std::string& s) {
    const char* key = "runtime.overlay_capture_persist_dir";
    // A TOML string can carry a NUL through an escape, and a C path function would stop reading
    // there, so the path opened could differ from the path checked.
    if (s.find('\0') != std::string::npos) fail("{} must not contain a NUL byte", key);
    // Catches a leading drive letter even without a slash after it: "C:caps" is relative to the
    // current directory of drive C, not to the project.
    const bool drive =
        s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
    if ((!s.empty() && (s[0] == '/' || s[0] == '\\')) || drive) fail("{} must be project-relative", key);
    size_t start = 0;
    // Walks the path one segment at a time, with both slash kinds as separators on every platform.
    // The bound is <= so that the empty segment after a trailing slash is visited too; start equal
    // to size() is still a valid position for compare().
    while (start <= s.size()) {
        size_t end = s.find_first_of("/\\", start);
        if (end == std::string::npos) end = s.size();
        // Only a segment that is exactly ".." is refused: "caps/../x" throws, "..caps/x" passes. A
        // ".." is refused even where the path as a whole would not leave the project.
        if (s.compare(start, end - start, "..") == 0 && end - start == 2)
            fail("{} must stay inside the project", key);
        start = end + 1;
    }
}

// Sets the language and the list of choices. Strings of a wrong type throw, but a "languages"
// value that is not an array is ignored, and so is an entry without a usable code.
void read_localization(const toml::value& root, RuntimeConfig& rc) {
    if (!root.contains("localization")) return;
    Table l{toml::find(root, "localization")};
    if (l.has("language")) rc.language = l.str("language");
    // Read after "language", so "default" wins when both are given. A language in [runtime]
    // overrides both, since that table is read later.
    if (l.has("default")) rc.language = l.str("default");
    if (!l.has("languages")) return;
    const toml::value& langs = toml::find(l.t, "languages");
    if (!langs.is_array()) return;
    for (const toml::value& e : langs.as_array()) {
        if (!e.contains("code")) continue;
        RuntimeConfig::LanguageOption opt;
        opt.code = toml::find<std::string>(e, "code");
        if (opt.code.empty()) continue;
        // Without a label the code itself is shown as the label, so a pushed option has a
        // non-empty code but may have an empty label if the file gives one. Entries keep file
        // order and repeated codes are kept.
        opt.label = e.contains("label") ? toml::find<std::string>(e, "label") : opt.code;
        rc.languages.push_back(std::move(opt));
    }
}

// Reads [runtime] key by key. Where a has_ flag sits beside a field, it records that the file gave
// the key, which tells an explicit value equal to the default from no value at all. Set both
// together when adding such a key.
void read_runtime(const toml::value& root, const Path& project_root, RuntimeConfig& rc) {
    if (!root.contains("runtime")) return;
    Table r{toml::find(root, "runtime")};
    if (r.has("language")) rc.language = r.str("language");
    if (r.has("debug_port")) {
        const toml::integer v = r.integer("debug_port");
        if (!in_u(v, 0, 65535)) fail("[runtime] debug_port out of range (0..65535): {}", v);
        rc.debug_port = static_cast<uint16_t>(v);
        rc.has_debug_port = true;
    }
    if (r.has("window_title")) {
        rc.window_title = r.str("window_title");
        rc.has_window_title = true;
    }
    if (r.has("controller")) {
        // Lower-cased before the comparison, so "DualShock" is accepted and stored as "dualshock";
        // later code sees only the two lower-case spellings.
        const std::string v = detail::ascii_lower(r.str("controller"));
        if (v != "digital" && v != "dualshock")
            fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", v);
        rc.controller = v;
        rc.has_controller = true;
    }
    if (r.has("memcard_dir")) {
        // The directory from the file is resolved with project_root here, so the field holds the
        // resolved path and not the text as written.
        rc.memcard_dir = host_resolve(project_root, r.str("memcard_dir"));
        rc.has_memcard_dir = true;
    }
    if (r.has("disc_speed")) {
        // Stored as written, with no check of the name here.
        rc.disc_speed = r.str("disc_speed");
        rc.has_disc_speed = true;
    }
    if (r.has("instant_max_per_frame")) {
        const toml::integer v = r.integer("instant_max_per_frame");
        if (!in_u(v, 1, 4096)) fail("[runtime] instant_max_per_frame out of range (1..4096): {}", v);
        rc.instant_max_per_frame = static_cast<uint32_t>(v);
        rc.has_instant_max_per_frame = true;
    }
    // The single-table form is read before the array, so its route is already in the list when the
    // array entries are tested for duplicates. Giving the same route in both forms therefore
    // throws. It does not count towards the limit of 16, which applies to the array alone.
    if (r.has("warm_cd_route")) {
        if (first_notice("warm_cd_route", project_root))
            std::fprintf(
                stderr,
                "karvo: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
        rc.warm_cd_routes.push_back(
            read_route(toml::find(r.t, "warm_cd_route"), "[runtime.warm_cd_route]", rc.warm_cd_routes));
    }
    if (r.has("warm_cd_routes")) {
        const toml::value& v = toml::find(r.t, "warm_cd_routes");
        if (!v.is_array() || v.as_array().empty() || v.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        // Counts entries from 0 for the error prefix, so the second table in the file is reported
        // as entry 1.
        size_t i = 0;
        for (const toml::value& e : v.as_array()) {
            if (!e.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            rc.warm_cd_routes.push_back(
                read_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc.warm_cd_routes));
            ++i;
        }
    }
    r.opt("fast_boot", rc.fast_boot);
    r.opt("openbios", rc.openbios);
    r.opt("bios_hle", rc.bios_hle);
    r.opt("bios_hle_keep_intro", rc.bios_hle_keep_intro);
    r.opt("hide_hidden_mod_features", rc.hide_hidden_mod_features);
    if (r.has("hle_scheduler")) {
        rc.hle_scheduler = r.boolean("hle_scheduler");
        rc.has_hle_scheduler = true;
    }
    r.opt("overlay_cache", rc.overlay_cache);
    r.opt("overlay_capture_history", rc.overlay_capture_history);
    if (r.has("overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = r.str("overlay_capture_persist_dir");
        // A failed check throws out of the whole read, so the value just stored does not reach the
        // caller.
        check_persist_dir(rc.overlay_capture_persist_dir);
    }
    if (r.has("turbo_loads")) {
        rc.turbo_loads = r.boolean("turbo_loads");
        rc.has_turbo_loads = true;
    }
    if (r.has("offer_turbo_loads")) {
        rc.offer_turbo_loads = r.boolean("offer_turbo_loads");
        rc.has_offer_turbo_loads = true;
    }
    r.opt("turbo_audio_sink", rc.turbo_audio_sink);
    r.opt("idle_skip", rc.idle_skip);
    if (r.has("overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = r.str("overlay_autocompile_cmd");
        // An empty command counts as not given: the key may be present while the flag stays false.
        // The tcc variant below follows the same rule.
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    }
    if (r.has("overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = r.str("overlay_autocompile_cmd_tcc");
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    if (r.has("overlay_backend")) rc.overlay_backend = r.str("overlay_backend");
    // Accepts a TOML integer or a hex string. Both forms end in the same physical range test, but
    // the value is stored as given, with its segment prefix still on it.
    if (r.has("overlay_region_floor")) {
        const toml::value& v = toml::find(r.t, "overlay_region_floor");
        uint32_t floor;
        if (v.is_integer()) {
            const toml::integer i = v.as_integer();
            // Must come before the cast: 0x100010000 would otherwise shrink to 0x10000 and pass
            // the physical test.
            if (!in_u(i, 0, 0xFFFFFFFFull))
                fail(
                    "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                    "prefix "
                    "allowed): {}",
                    i);
            floor = static_cast<uint32_t>(i);
        } else {
            floor = parse_hex(toml::get<std::string>(v), "runtime.overlay_region_floor");
        }
        // Drops the top three address bits to get the physical address. 0x80010000 gives 0x10000,
        // the lowest accepted floor; 0x8000F000 gives 0xF000 and throws. The upper end is the last
        // byte below 8 MB.
        const uint32_t ph = floor & 0x1FFFFFFFu;
        if (ph < 0x10000u || ph > 0x7FFFFFu)
            fail(
                "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
                "allowed): 0x{:08X}",
                floor);
        rc.overlay_region_floor = floor;
        rc.has_overlay_region_floor = true;
    }
    // Each string goes through parse_hex and is appended in file order; duplicates stay and no
    // address range is applied here.
    if (r.has("overlay_native_block"))
        detail::hex_list(r.t, "overlay_native_block", "runtime.overlay_native_block",
                         rc.overlay_native_block);
}

// Reads the optional [tempa_timing] table. The flag is set as soon as the table exists, even when
// it is empty, so it says nothing about which keys were given. The mode is lower-cased but not
// checked against a list.
void read_tempa(const toml::value& root, RuntimeConfig& rc) {
    if (!root.contains("tempa_timing")) return;
    Table t{toml::find(root, "tempa_timing")};
    rc.has_tempa_timing = true;
    if (t.has("mode")) rc.mode = detail::ascii_lower(t.str("mode"));
    // Pairs each key with the field it fills, so both share one range test and one message. A new
    // 0..60 key needs only another pair.
    const std::pair<const char*, int32_t*> keys[] = {{"extra_early", &rc.extra_early},
                                                     {"extra_late", &rc.extra_late}};
    for (const auto& [key, out] : keys) {
        if (!t.has(key)) continue;
        const toml::integer v = t.integer(key);
        if (!in_u(v, 0, 60)) fail("[tempa_timing] {} out of range (0..60): {}", key, v);
        *out = static_cast<int32_t>(v);
    }
}

// Reads one memory predicate. A missing addr or value makes toml::find throw; a missing size or
// mask keeps the default of RamGate.
RuntimeConfig::RamGate read_gate(const toml::value& e) {
    RuntimeConfig::RamGate g;
    const char* keys[4] = {"addr", "value", "size", "mask"};
    uint32_t* outs[4] = {&g.addr, &g.value, &g.size, &g.mask};
    for (int i = 0; i < 4; ++i) {
        // Relies on the order of keys: the first two are required and the rest optional. keys and
        // outs must stay in step, as the same index picks the name and the target.
        if (i >= 2 && !e.contains(keys[i])) continue;  // size and mask are optional
        const toml::integer v = toml::find<toml::integer>(e, keys[i]);
        if (!in_u(v, 0, 0xFFFFFFFFull))
            fail("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", keys[i]);
        *outs[i] = static_cast<uint32_t>(v);
    }
    // Tested first on purpose: when size_ok is false the || below stops at once, so a size of 0
    // does not reach the modulo and divide by zero.
    const bool size_ok = g.size == 1 || g.size == 2 || g.size == 4;
    // Alignment and region are judged on the address without its top three bits. 0x80012344 with
    // size 4 passes: 0x12344 divides by 4 and no bit of 0x1F800000 is set. 0x80012346 with size 4
    // fails the alignment, and 0x1F801000 fails the last test, which demands a physical address
    // below 8 MB.
    if (!size_ok || ((g.addr & 0x1FFFFFFFu) % g.size) != 0 || (g.addr & 0x1F800000u) != 0)
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    return g;
}

// Reads the cycle scale and its gates. The function returns early once the gate key is absent or
// is a single table, so a new [timing] key has to be read above that point.
void read_timing(const toml::value& root, RuntimeConfig& rc) {
    if (!root.contains("timing")) return;
    Table t{toml::find(root, "timing")};
    if (t.has("guest_cycle_scale")) {
        const toml::integer v = t.integer("guest_cycle_scale");
        if (!in_u(v, 1, 64)) fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = static_cast<int32_t>(v);
    }
    t.opt("guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    if (!t.has("guest_cycle_scale_gate")) return;
    const toml::value& g = toml::find(t.t, "guest_cycle_scale_gate");
    // One gate may be written as a plain table instead of an array of one. Any other non-array
    // value throws from as_array(); an empty array is accepted and adds no gate.
    if (g.is_table()) {
        rc.guest_cycle_scale_gate.push_back(read_gate(g));
        return;
    }
    const toml::array& arr = g.as_array();
    if (arr.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value& e : arr) rc.guest_cycle_scale_gate.push_back(read_gate(e));
}

// A string choice of [video]: the index of the matching name, else -1.
int choice(const std::string& v, std::initializer_list<const char*> names) {
    int i = 0;
    for (const char* n : names) {
        // Exact, case-sensitive match. The position in the list becomes the stored number in most
        // callers, so reordering names or inserting one in the middle changes what existing
        // settings mean.
        if (v == n) return i;
        ++i;
    }
    return -1;
}

// Reads a line count given as a name or as an integer from 2 to 8640. It returns false for a bad
// value or another type, and leaves the error to the caller, which knows the key.
bool read_lines(const toml::value& v, int32_t* out) {
    if (v.is_string()) return psx_ir_parse(v.as_string().str.c_str(), out);
    if (v.is_integer()) {
        const toml::integer i = v.as_integer();
        if (i < 2 || i > 8640) return false;
        *out = static_cast<int32_t>(i);
        return true;
    }
    return false;
}

// Reads [video] in a fixed order. An absent key keeps its default; a bad value mostly throws,
// though a few keys are clamped or stored without a range test, as noted where that happens.
void read_video(const toml::value& root, RuntimeConfig& rc) {
    if (!root.contains("video")) return;
    Table v{toml::find(root, "video")};
    // Shared reader for the plain integer keys. The message arrives as a parameter, so it cannot
    // be checked as a format string at compile time and goes through fmt::runtime; each msg must
    // hold one placeholder, for the rejected value.
    auto ranged = [&](const char* key, uint64_t lo, uint64_t hi, const char* msg, int32_t& out) {
        if (!v.has(key)) return;
        const toml::integer i = v.integer(key);
        if (!in_u(i, lo, hi)) fail(fmt::runtime(msg), i);
        out = static_cast<int32_t>(i);
    };
    ranged("supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", rc.supersampling);
    ranged("depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
           rc.depth24_trailing_margin);
    if (v.has("internal_resolution") &&
        !read_lines(toml::find(v.t, "internal_resolution"), &rc.internal_resolution))
        fail(
            "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
            "number of lines");
    v.opt("dynamic_resolution", rc.dynamic_resolution);
    if (v.has("dynamic_resolution_min") &&
        !read_lines(toml::find(v.t, "dynamic_resolution_min"), &rc.dynamic_resolution_min))
        fail(
            "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
            "number of "
            "lines");
    ranged("resolution_reference_lines", 120, 1024,
           "[video] resolution_reference_lines out of range (120..1024): {}", rc.resolution_reference_lines);
    ranged("window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", rc.window_width);
    v.opt("antialiasing", rc.antialiasing);
    if (v.has("antialiasing_mode")) {
        const std::string s = v.str("antialiasing_mode");
        const int c = choice(s, {"off", "fxaa", "fxaa_hq"});
        if (c < 0) fail("[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", s);
        rc.antialiasing_mode = c;
    }
    if (v.has("supersample")) {
        const double d = toml_number(v.t, "supersample");
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(d >= 1.0 && d <= 4.0)) fail("[video] supersample out of range (1.0..4.0): {}", d);
        // Stored in thousandths, with 0.5 added to round to the nearest: 1.5 becomes 1500. The
        // accepted range is thus 1000..4000.
        rc.supersample = static_cast<int32_t>(d * 1000.0 + 0.5);
    }
    if (v.has("texture_filtering")) {
        const std::string s = v.str("texture_filtering");
        const int c = choice(s, {"nearest", "bilinear", "xbr"});
        if (c < 0) fail("[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", s);
        // The stored numbers skip 2: nearest is 0, bilinear 1 and xbr 3. Another name added to the
        // list needs its own mapping here.
        rc.texture_filtering = c == 2 ? 3 : c;
    }
    if (v.has("fmv_filter")) {
        const std::string s = v.str("fmv_filter");
        const int c = choice(s, {"nearest", "bilinear", "sharp", "bicubic"});
        if (c < 0)
            fail("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", s);
        rc.fmv_filter = c;
    }
    if (v.has("renderer")) {
        const std::string s = v.str("renderer");
        // The index is stored directly: software 0, opengl 1, vulkan 2.
        const int c = choice(s, {"software", "opengl", "vulkan"});
        if (c < 0) fail("[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", s);
        rc.renderer = c;
    }
    v.opt("offer_vulkan", rc.offer_vulkan);
    v.opt("geometry_correction", rc.geometry_correction);
    v.opt("perspective_texturing", rc.perspective_texturing);
    v.opt("pgxp_cpu_mode", rc.pgxp_cpu_mode);
    if (v.has("pgxp_tolerance")) {
        rc.pgxp_tolerance = toml_number(v.t, "pgxp_tolerance");
        rc.has_pgxp_tolerance = true;
    }
    if (v.has("pgxp_position_fallback")) {
        rc.pgxp_position_fallback = v.boolean("pgxp_position_fallback");
        rc.has_pgxp_position_fallback = true;
    }
    v.opt("pgxp_preserve_projection", rc.pgxp_preserve_projection);
    v.opt("fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    if (v.has("texture_lod")) {
        const std::string s = v.str("texture_lod");
        const int c = choice(s, {"off", "mipmap"});
        if (c < 0) fail("[video] texture_lod must be \"off\" or \"mipmap\": {}", s);
        rc.texture_lod = c;
    }
    if (v.has("anisotropic_filtering")) {
        const int32_t a = low_i32(v.integer("anisotropic_filtering"));
        if (a < 1 || a > 16) fail("[video] anisotropic_filtering must be 1..16: {}", a);
        rc.anisotropic_filtering = a;
    }
    v.opt("accurate_blending", rc.accurate_blending);
    v.opt("pgxp_depth_buffer", rc.pgxp_depth_buffer);
    v.opt("pgxp_color_correction", rc.pgxp_color_correction);
    if (v.has("pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(v.t, "pgxp_depth_threshold");
    if (v.has("pgxp_seam")) {
        const int c = choice(v.str("pgxp_seam"), {"off", "fine", "wide"});
        if (c < 0) fail("[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
        rc.pgxp_seam = c;
    }
    v.opt("pgxp_mod_only", rc.pgxp_mod_only);
    if (v.has("crt_filter")) {
        const std::string s = v.str("crt_filter");
        const int c = choice(s, {"raw", "crt", "composite", "trinitron"});
        if (c < 0) fail("[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", s);
        rc.crt_filter = c;
    }
    v.opt("scanlines", rc.scanlines);
    if (v.has("scanline_strength")) {
        const double d = toml_number(v.t, "scanline_strength");
        // Clamped instead of refused, unlike most numbers in this table: 1.7 is stored as 1.0 and
        // -0.2 as 0.0.
        rc.scanline_strength = d < 0.0 ? 0.0 : d > 1.0 ? 1.0 : d;
    }
    v.opt("auto_skip_fmv", rc.auto_skip_fmv);
    v.opt("offer_skip_fmv", rc.offer_skip_fmv);
    // This and the next two integers are stored as their low 32 bits, which lets a full 32-bit
    // unsigned value such as 0x80012344 fit the field.
    if (v.has("fmv_skip_total_table"))
        rc.fmv_skip_total_table = static_cast<uint32_t>(v.integer("fmv_skip_total_table"));
    if (v.has("fmv_skip_movie_id"))
        rc.fmv_skip_movie_id = static_cast<uint32_t>(v.integer("fmv_skip_movie_id"));
    if (v.has("fmv_skip_end_total"))
        rc.fmv_skip_end_total = static_cast<uint32_t>(v.integer("fmv_skip_end_total"));
    v.opt("fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (v.has("fmv_skip_no_xa_hold")) {
        const uint32_t h = static_cast<uint32_t>(v.integer("fmv_skip_no_xa_hold"));
        if (h < 4 || h > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = h;
    }
    v.opt("low_latency_input", rc.low_latency_input);
    v.opt("texture_window_batching", rc.texture_window_batching);
    v.opt("render_thread", rc.render_thread);
    v.opt("present_thread", rc.present_thread);
    v.opt("frame_generation", rc.frame_generation);
    if (v.has("frame_generation_method")) {
        const std::string s = v.str("frame_generation_method");
        const int c = choice(s, {"redraw", "reprojection"});
        if (c < 0) fail("[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", s);
        rc.frame_generation_method = c;
    }
    if (v.has("vsync")) {
        const std::string s = v.str("vsync");
        // Maps the first five names to stored values: "on" and "vsync" share 1, "off" and
        // "immediate" share 0, "adaptive" is -1. "vrr" has index 5, past the end of this table, so
        // it is turned into 2 before the look-up. Keep the table and the name list in the same
        // order.
        static const int kValues[5] = {1, 1, 0, 0, -1};
        int c = choice(s, {"on", "vsync", "off", "immediate", "adaptive", "vrr"});
        if (c < 0) fail("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}", s);
        rc.vsync = c == 5 ? 2 : kValues[c];
    }
    v.opt("frame_interpolation", rc.frame_interpolation);
    if (v.has("frame_interpolation_fps")) {
        const int32_t f = low_i32(v.integer("frame_interpolation_fps"));
        // Zero has its own meaning and is let through first; 1..89 and negative values fail, and
        // there is no upper limit.
        if (f != 0 && f < 90) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = f;
    }
    v.opt("offer_frame_interpolation", rc.offer_frame_interpolation);
    if (v.has("aspect_ratio")) {
        const std::string s = v.str("aspect_ratio");
        // On success the parser fills both fields, width and height; on failure the whole read
        // ends with the text as written in the message.
        if (!parse_aspect_ratio(s, &rc.aspect_ratio_width, &rc.aspect_ratio_height))
            fail(
                "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                "\"4:3\", "
                "\"16:9\"): {}",
                s);
    }
}

// Reads [audio]; the buffer length is in milliseconds and both ends of 30..500 are accepted.
void read_audio(const toml::value& root, RuntimeConfig& rc) {
    if (!root.contains("audio")) return;
    Table a{toml::find(root, "audio")};
    if (a.has("buffer_ms")) {
        const toml::integer v = a.integer("buffer_ms");
        if (!in_u(v, 30, 500)) fail("[audio] buffer_ms out of range (30..500): {}", v);
        rc.buffer_ms = static_cast<int32_t>(v);
    }
    a.opt("spu_hq", rc.spu_hq);
}

// Reads [controller]. Settings for both ports come before those for one port, so the specific key
// wins. The order of the calls below carries this rule.
void read_controller(const toml::value& root, RuntimeConfig& rc) {
    if (!root.contains("controller")) return;
    Table c{toml::find(root, "controller")};
    // Boolean form of the pad mode: true stores 1 and false stores 2, so an explicit false is a
    // choice of its own and not the same as leaving the key out.
    auto analog = [&](const char* key, bool p1, bool p2) {
        if (!c.has(key)) return;
        const int mode = c.boolean(key) ? 1 : 2;
        if (p1) rc.pad_mode_p1 = mode;
        if (p2) rc.pad_mode_p2 = mode;
        rc.has_pad_mode = true;
    };
    auto mode = [&](const char* key, bool p1, bool p2) {
        if (!c.has(key)) return;
        const int m = pad_mode_from_string(c.str(key), 1);
        if (p1) rc.pad_mode_p1 = m;
        if (p2) rc.pad_mode_p2 = m;
        rc.has_pad_mode = true;
    };
    // Later calls overwrite earlier ones. With default_analog = true and p2_analog = false, port 1
    // ends at 1 and port 2 at 2. The mode keys follow the analog keys, so even default_mode
    // replaces a p1_analog given in the same table.
    analog("default_analog", true, true);
    analog("p1_analog", true, false);
    analog("p2_analog", false, true);
    mode("default_mode", true, true);
    mode("p1_mode", true, false);
    mode("p2_mode", false, true);
    if (c.has("p1_device")) {
        rc.p1_device = c.str("p1_device");
        // An empty device name counts as no choice, so the flag stays false although the key is
        // present.
        rc.has_p1_device = !rc.p1_device.empty();
    }
    if (c.has("p2_device")) {
        rc.p2_device = c.str("p2_device");
        rc.has_p2_device = !rc.p2_device.empty();
    }
    c.opt("lock_mode", rc.lock_mode);
    c.opt("lock_device", rc.lock_device);
    if (c.has("deadzone")) {
        const toml::integer v = c.integer("deadzone");
        if (!in_u(v, 0, 32767)) fail("[controller] deadzone out of range (0..32767): {}", v);
        rc.deadzone = static_cast<int32_t>(v);
        rc.has_deadzone = true;
    }
    if (c.has("multitap_port")) {
        const toml::integer v = c.integer("multitap_port");
        // Only two values are legal, so a plain signed comparison is enough; 0 and negatives fail
        // as well.
        if (v != 1 && v != 2) fail("[controller] multitap_port must be 1 or 2, got {}", v);
        rc.multitap_port = static_cast<int32_t>(v);
        rc.has_multitap_port = true;
    }
    if (c.has("multitap")) {
        rc.multitap = c.boolean("multitap");
        rc.has_multitap = true;
    }
    if (c.has("multitap_analog")) {
        rc.multitap_analog = c.boolean("multitap_analog");
        rc.has_multitap_analog = true;
    }
    c.opt("legacy_pad_config", rc.legacy_pad_config);
    // The action and its button go together: an action without a button throws, while a button
    // without an action is not read at all. The action name is checked against the list, the
    // button name is stored as written.
    if (c.has("direct_shortcut")) {
        const std::string s = c.str("direct_shortcut");
        if (choice(s, {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"}) < 0)
            fail(
                "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                "fast_forward_toggle, "
                "got '{}'",
                s);
        if (!c.has("direct_shortcut_button"))
            fail("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut = s;
        rc.direct_shortcut_button = c.str("direct_shortcut_button");
    }
    if (c.has("anti_deadzone")) {
        const toml::integer v = c.integer("anti_deadzone");
        if (!in_u(v, 0, 32767)) fail("[controller] anti_deadzone out of range (0..32767): {}", v);
        rc.anti_deadzone = static_cast<int32_t>(v);
        rc.has_anti_deadzone = true;
    }
}

}  // namespace

// Starts from the defaults and lets each reader fill its own table; a missing table changes
// nothing. [localization] must be read before [runtime], whose language takes precedence. The
// order also decides which error is reported when several tables are invalid. If a reader throws,
// the half-filled rc is dropped and the caller gets no result.
RuntimeConfig parse_runtime_block(const toml::value& root, const Path& project_root) {
    RuntimeConfig rc;
    read_localization(root, rc);
    read_runtime(root, project_root, rc);
    read_tempa(root, rc);
    read_timing(root, rc);
    read_video(root, rc);
    read_audio(root, rc);
    read_controller(root, rc);
    return rc;
}

}  // namespace KarvoV4
