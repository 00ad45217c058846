// The run-time block of game.toml: defaults, every validated key with its
// exact message, warm CD routes, gate predicates and pad-mode ordering.
#include <gtest/gtest.h>

#include "config_test_util.h"

using namespace KarvoV4;

namespace {

// Each test hands TOML text to parse_runtime_block through parse() and checks either fields of the
// returned RuntimeConfig or, through error_of(), the whole exception text. Most rows sit one step
// outside a limit, and the accepted-values test covers the other side. The message wording is
// therefore part of the contract: rewording an error in the parser means changing the row here
// too. State that outlives a single parse matters only for the deprecated warm-route warning,
// which is why its test uses project roots of its own.
RuntimeConfig parse(const std::string& text, const Path& root = "/proj") {
    return parse_runtime_block(cfgtest::parse_str(text), root);
}

// Returns "" when the text is accepted, so a row that expects a message fails if its check
// disappears. Library exceptions come back here as well, with their own wording.
std::string error_of(const std::string& text) {
    try {
        parse(text);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

// An empty document has none of the tables, so these values show that a missing table is no error
// and leaves the defaults standing.
TEST(RuntimeConfig, empty_document_gives_the_defaults) {
    const RuntimeConfig r = parse("");
    EXPECT_EQ(r.renderer, 1);
    EXPECT_EQ(r.aspect_ratio_width, 4);
    EXPECT_EQ(r.aspect_ratio_height, 3);
    EXPECT_EQ(r.buffer_ms, 180);
    // 1 is analog and 2 is digital, as pad_mode_keys_apply_in_order shows.
    EXPECT_EQ(r.pad_mode_p1, 1);
    EXPECT_EQ(r.pad_mode_p2, 1);
    EXPECT_TRUE(r.openbios);
    EXPECT_TRUE(r.bios_hle);
    EXPECT_TRUE(r.hle_scheduler);
    EXPECT_EQ(r.vsync, 1);
    EXPECT_EQ(r.language, "en");
    EXPECT_EQ(r.mode, "stock");
    EXPECT_EQ(r.pgxp_depth_threshold, 4096.0);
    // The factor is held in thousandths: 1000 is 1.0, and the key's upper limit of 4.0 becomes
    // 4000.
    EXPECT_EQ(r.supersample, 1000);
    // The value and its has_ flag are separate. The flag stays false until the key is written, so
    // a default of true can be told from a user's true.
    EXPECT_TRUE(r.multitap);
    EXPECT_FALSE(r.has_multitap);
    // The default equals the smallest value the key accepts, 4 in a range of 4 to 3600.
    EXPECT_EQ(r.fmv_skip_no_xa_hold, 4u);
}

// Letter case is part of what is pinned. The controller value is lowered before the check, so
// "Pad" is reported as 'pad', while renderer, vsync and antialiasing_mode are matched as written
// and "Vulkan" is refused in its own spelling. Two similar keys also have different ranges:
// supersampling takes 1..32 and supersample 1.0..4.0.
TEST(RuntimeConfig, validation_messages) {
    struct Case {
        const char* text;
        // Compared in full, including how the bad value is printed. For overlay_region_floor,
        // 65535 is one below 0x10000 and appears as 0x0000FFFF, while a negative value appears in
        // decimal.
        const char* message;
    } cases[] = {
        {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller = \"Pad\"",
         "[runtime] controller must be 'digital' or 'dualshock', got 'pad'"},
        {"[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:/x\"",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"\\\\x\"",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"/x\"",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\noverlay_region_floor = 65535",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
         "allowed): "
         "0x0000FFFF"},
        {"[runtime]\noverlay_region_floor = -5",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
         "allowed): -5"},
        {"[runtime]\noverlay_native_block = [\"g\"]",
         "config field 'runtime.overlay_native_block': expected hex string, got 'g' (stoul)"},
        {"[tempa_timing]\nextra_late = 61", "[tempa_timing] extra_late out of range (0..60): 61"},
        {"[tempa_timing]\nextra_early = -1", "[tempa_timing] extra_early out of range (0..60): -1"},
        {"[timing]\nguest_cycle_scale = 65", "[timing] guest_cycle_scale must be 1..64"},
        {"[video]\nsupersampling = 33", "[video] supersampling out of range (1..32): 33"},
        {"[video]\ndepth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
        {"[video]\ninternal_resolution = 1",
         "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number "
         "of lines"},
        {"[video]\ninternal_resolution = \"8641\"",
         "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number "
         "of lines"},
        {"[video]\ninternal_resolution = true",
         "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number "
         "of lines"},
        {"[video]\ndynamic_resolution_min = \"1\"",
         "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
         "number of lines"},
        {"[video]\nresolution_reference_lines = 119",
         "[video] resolution_reference_lines out of range (120..1024): 119"},
        {"[video]\nwindow_width = 639", "[video] window_width out of range (640..7680): 639"},
        {"[video]\nantialiasing_mode = \"FXAA\"",
         "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
        {"[video]\nsupersample = 4.0001", "[video] supersample out of range (1.0..4.0): 4.0001"},
        {"[video]\nsupersample = 0.99", "[video] supersample out of range (1.0..4.0): 0.99"},
        {"[video]\ntexture_filtering = \"sharp\"",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": sharp"},
        {"[video]\nfmv_filter = \"xbr\"",
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": xbr"},
        {"[video]\nrenderer = \"Vulkan\"",
         "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": Vulkan"},
        {"[video]\ntexture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"[video]\nanisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
        {"[video]\npgxp_seam = \"narrow\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"[video]\ncrt_filter = \"lcd\"",
         "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": lcd"},
        {"[video]\nfmv_skip_no_xa_hold = 3601",
         "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nframe_generation_method = \"blend\"",
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": blend"},
        {"[video]\nvsync = \"Adaptive\"",
         "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": Adaptive"},
        {"[video]\nframe_interpolation_fps = 60",
         "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = -1",
         "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = \"5:4\"",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
         "\"16:9\"): 5:4"},
        {"[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"},
        {"[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nmultitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\nanti_deadzone = -2", "[controller] anti_deadzone out of range (0..32767): -2"},
        {"[controller]\ndirect_shortcut = \"Rewind\"\ndirect_shortcut_button = \"a\"",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
         "got 'Rewind'"},
        {"[controller]\ndirect_shortcut = \"rewind\"",
         "[controller] direct_shortcut needs direct_shortcut_button"},
        {"[controller]\np1_mode = \"Hybrid\"",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
         "game.toml value. "
         "Use \"analog\" or \"digital\" here."},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// One document sets many keys at once. Keys that need a second value, or that would change the
// result of another line, get short documents of their own at the end.
TEST(RuntimeConfig, accepted_values) {
    // "caps/..x" is accepted because only a whole ".." path part leaves the project; a name that
    // merely starts with two dots does not.
    const RuntimeConfig r = parse(
        "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\nlanguages = [{code = \"ja\"}, {code = \"\"}, "
        "{code = \"en\", label = \"English\"}, {label = \"none\"}]\n"
        "[runtime]\ncontroller = \"DualShock\"\nmemcard_dir = \"cards\"\noverlay_region_floor = "
        "\"0x80010000\"\n"
        "overlay_capture_persist_dir = \"caps/..x\"\noverlay_autocompile_cmd = "
        "\"\"\noverlay_autocompile_cmd_tcc = \"t\"\n"
        "turbo_loads = false\nopenbios = false\n"
        "[tempa_timing]\nmode = \"EASY\"\nextra_early = 60\n"
        "[video]\ninternal_resolution = \"NATIVE\"\ndynamic_resolution_min = \"720\"\nsupersample = 2\n"
        "texture_filtering = \"xbr\"\nvsync = \"adaptive\"\npgxp_tolerance = 1\nscanline_strength = 2\n"
        "fmv_skip_total_table = 4294967297\naspect_ratio = \"16:9\"\nframe_interpolation_fps = 0\n"
        "[audio]\nbuffer_ms = 30\n");
    // Within [localization], default outranks language: "de" wins over "fr".
    EXPECT_EQ(r.language, "de");
    // Four entries go in and two come out. The one with an empty code and the one with no code are
    // dropped without an error.
    ASSERT_EQ(r.languages.size(), 2u);
    // An entry without a label shows its code instead.
    EXPECT_EQ(r.languages[0].label, "ja");
    EXPECT_EQ(r.languages[1].label, "English");
    EXPECT_EQ(r.controller, "dualshock");
    // memcard_dir is joined to the project root passed to parse(), whereas
    // overlay_capture_persist_dir below stays relative, just as written.
    EXPECT_EQ(r.memcard_dir, Path("/proj/cards"));
    // A hex string works as well as an integer. The segment prefix is kept in the stored value,
    // although the range applies to the physical part, here 0x10000, the lowest one allowed.
    EXPECT_EQ(r.overlay_region_floor, 0x80010000u);
    EXPECT_TRUE(r.has_overlay_region_floor);
    EXPECT_EQ(r.overlay_capture_persist_dir, "caps/..x");
    // An empty command counts as not set; the _tcc command next to it has text and sets its flag.
    EXPECT_FALSE(r.has_overlay_autocompile_cmd);
    EXPECT_TRUE(r.has_overlay_autocompile_cmd_tcc);
    // The flag records that the key was written, even though its value here is false.
    EXPECT_TRUE(r.has_turbo_loads);
    EXPECT_FALSE(r.openbios);
    EXPECT_TRUE(r.has_tempa_timing);
    // The timing mode is lowered before it is stored, so "EASY" and "easy" are the same.
    EXPECT_EQ(r.mode, "easy");
    // The top of the range 0..60 is itself allowed; the refused neighbour is 61.
    EXPECT_EQ(r.extra_early, 60);
    // "NATIVE" in any case is stored as 1. Writing the number 1 is refused, so this stored value
    // can't be mistaken for a count of lines.
    EXPECT_EQ(r.internal_resolution, 1);
    // Digits inside a string are read as a number of lines.
    EXPECT_EQ(r.dynamic_resolution_min, 720);
    // A whole number is accepted where a fraction is allowed: 2 becomes 2 * 1000.
    EXPECT_EQ(r.supersample, 2000);
    EXPECT_EQ(r.texture_filtering, 3);
    // Adaptive is the negative setting; the default is 1.
    EXPECT_EQ(r.vsync, -1);
    EXPECT_TRUE(r.has_pgxp_tolerance);
    // The integer 1 in the text is read as a floating-point value, so users need not write 1.0.
    EXPECT_EQ(r.pgxp_tolerance, 1.0);
    // The text asks for 2. This key is limited to 1.0 without an error, unlike the range-checked
    // keys in the table above.
    EXPECT_EQ(r.scanline_strength, 1.0);
    EXPECT_EQ(r.fmv_skip_total_table, 1u);
    EXPECT_EQ(r.aspect_ratio_width, 16);
    // 30 is the lowest buffer length accepted, so the lower bound is inclusive.
    EXPECT_EQ(r.buffer_ms, 30);
    // The upper bound is inclusive: 4.0 passes and 4.0001 is refused.
    EXPECT_EQ(parse("[video]\nsupersample = 4.0").supersample, 4000);
    // Named sizes ignore case and turn into their line count, 2160 for 4K.
    EXPECT_EQ(parse("[video]\ninternal_resolution = \"4K\"").internal_resolution, 2160);
    // A language in [runtime] outranks the one in [localization].
    EXPECT_EQ(parse("[localization]\nlanguage = \"fr\"\n[runtime]\nlanguage = \"it\"").language, "it");
    // A languages value that is no array is ignored, but an array holding something other than
    // tables throws, as the next test shows.
    EXPECT_TRUE(parse("[localization]\nlanguages = 3").languages.empty());
}

// A wrong type in these keys surfaces as the TOML library's own exception and not as a range
// message. Callers that want to report such files have to catch both kinds.
TEST(RuntimeConfig, library_errors_for_wrong_types) {
    EXPECT_THROW(parse("[runtime]\nfast_boot = \"yes\""), toml::type_error);
    EXPECT_THROW(parse("video = 3"), toml::type_error);
    // Strings are not converted to numbers here, in contrast to dynamic_resolution_min, which does
    // take "720".
    EXPECT_THROW(parse("[video]\nsupersample = \"2\""), toml::type_error);
    EXPECT_THROW(parse("[localization]\nlanguages = [1]"), toml::type_error);
    // This key accepts an integer or a hex string, so a boolean is needed to reach the type error.
    EXPECT_THROW(parse("[runtime]\noverlay_region_floor = true"), toml::type_error);
}

// Two routes are duplicates when both arm_lba and the first LBA match; later LBAs don't count, so
// [5, 6] and [5, 7] clash for arm 1. The deprecated single table takes part in that check, yet
// entry numbers count from 0 within the array alone, which is why a clash with it is reported as
// entry 0.
TEST(RuntimeConfig, warm_cd_routes) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = 5", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [1]", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 2147483648\nlbas = [1]",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [-1]",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -1"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5, 6]\n[[runtime.warm_cd_routes]]\narm_lba = "
         "1\nlbas = [5, 7]",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 1 / first LBA 5"},
        {"[runtime.warm_cd_route]\narm_lba = 1\nlbas = [5]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = "
         "[5]",
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 1 / first LBA 5"},
        {"[runtime.warm_cd_route]\nlbas = [5]", "[runtime.warm_cd_route] arm_lba and lbas are required"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;

    // Seventeen routes are one more than allowed. Each has a different arm_lba, so the duplicate
    // check can't be what refuses them.
    std::string many = "[runtime]\nwarm_cd_routes = [";
    for (int i = 0; i < 17; ++i) many += fmt::format("{}{{arm_lba = {}, lbas = [1]}}", i ? "," : "", i);
    EXPECT_EQ(error_of(many + "]"), "[[runtime.warm_cd_routes]] must contain 1..16 routes");
    // The same idea for one route's list: 65 values, 0 to 64, against a limit of 64.
    std::string lbas = "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [";
    for (int i = 0; i < 65; ++i) lbas += fmt::format("{}{}", i ? "," : "", i);
    EXPECT_EQ(error_of(lbas + "]"), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries");

    // Both forms may be used together. The routes share first LBA 5 but have arms 9 and 1, so they
    // are no duplicates.
    const RuntimeConfig r = parse(
        "[runtime.warm_cd_route]\narm_lba = 9\nlbas = [5]\n"
        "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5, 6]\ninstant_max_per_frame = 4\n");
    // ASSERT stops the test here on a wrong size, before the indexing below could run past the
    // end.
    ASSERT_EQ(r.warm_cd_routes.size(), 2u);
    // The route from the deprecated table comes first, ahead of those from the array.
    EXPECT_EQ(r.warm_cd_routes[0].arm_lba, 9u);
    // 32 is the default for a route that leaves instant_max_per_frame out.
    EXPECT_EQ(r.warm_cd_routes[0].instant_max_per_frame, 32u);
    EXPECT_EQ(r.warm_cd_routes[1].lbas, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(r.warm_cd_routes[1].instant_max_per_frame, 4u);
}

// A run reads its game.toml more than once (start-up, the title's user
// data, the launcher): the deprecated table warns on the first read of each
// project only, and the route is read every time.
TEST(RuntimeConfig, the_deprecated_warm_route_warns_once_per_project) {
    const std::string text = "[runtime.warm_cd_route]\narm_lba = 9\nlbas = [5]\n";
    const std::string warning =
        "karvo: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n";
    // The order of reads matters. Going back to project a after b shows that every project already
    // warned is remembered, not just the last one. These roots must not be used by other tests in
    // the process, or the first read would already be silent.
    struct Read {
        const char* root;
        bool warns;
    } reads[] = {
        {"/proj-warn-once-a", true},
        {"/proj-warn-once-a", false},
        {"/proj-warn-once-b", true},
        {"/proj-warn-once-a", false},
        {"/proj-warn-once-b", false},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.root);
        // Capture starts just before the parse and ends in the first check after it, ahead of the
        // ASSERT, so an early return can't leave stderr captured.
        testing::internal::CaptureStderr();
        const RuntimeConfig c = parse(text, r.root);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.warns ? warning : "");
        // A silent read must still deliver the route; only the warning is held back.
        ASSERT_EQ(c.warm_cd_routes.size(), 1u);
        EXPECT_EQ(c.warm_cd_routes[0].arm_lba, 9u);
    }
}

// Three different mistakes share the align message. With no size given a predicate covers 4 bytes,
// so 0x80010002 is misaligned even though it would suit size 2. 0x80800000 is physical 0x800000,
// one past the last main-RAM address allowed, and the third row has a size of 3.
TEST(RuntimeConfig, guest_cycle_scale_gate) {
    const std::string align =
        "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"[timing.guest_cycle_scale_gate]\naddr = 0x80010002\nvalue = 1", align},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x80800000\nvalue = 1", align},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x80010000\nvalue = 1\nsize = 3", align},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x80010000\nvalue = -1",
         "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x80010000\nvalue = 1\nmask = 4294967296",
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
    // Nine predicates are one over the limit. They are otherwise valid, so the count alone is what
    // gets refused.
    std::string nine = "[timing]\nguest_cycle_scale_gate = [";
    for (int i = 0; i < 9; ++i) nine += fmt::format("{}{{addr = 0, value = 0}}", i ? "," : "");
    EXPECT_EQ(error_of(nine + "]"), "[timing] guest_cycle_scale_gate: at most 8 predicates");
    // A predicate without value has no message of its own: the library's missing-key exception
    // passes through, unlike a warm route, which reports its required keys.
    EXPECT_THROW(parse("[timing.guest_cycle_scale_gate]\naddr = 0"), std::out_of_range);

    // A single table is accepted in place of an array and gives one predicate. The 0xA0010000
    // address shows that the KSEG1 prefix is allowed too.
    const RuntimeConfig r = parse(
        "[timing]\nguest_cycle_scale = 2\n[timing.guest_cycle_scale_gate]\naddr = 0xA0010000\nvalue = 7");
    ASSERT_EQ(r.guest_cycle_scale_gate.size(), 1u);
    // Left out, size becomes 4 and mask all ones, so the whole word takes part in the comparison.
    EXPECT_EQ(r.guest_cycle_scale_gate[0].size, 4u);
    EXPECT_EQ(r.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
    EXPECT_EQ(r.guest_cycle_scale_gate[0].value, 7u);
    EXPECT_EQ(r.guest_cycle_scale, 2);
}

// The default for both ports gives way to a key for one port, wherever each stands in the text. In
// the first document default_analog = false would make both ports 2, and p2_mode then brings port
// 2 back to 1.
TEST(RuntimeConfig, pad_mode_keys_apply_in_order) {
    RuntimeConfig r = parse("[controller]\ndefault_analog = false\np2_mode = \"analog\"");
    EXPECT_EQ(r.pad_mode_p1, 2);
    EXPECT_EQ(r.pad_mode_p2, 1);
    EXPECT_TRUE(r.has_pad_mode);
    // Here default_mode stands after p1_analog in the text, yet port 1 ends up analog and only
    // port 2 takes the digital default. The unknown p1_mode is not refused; "hybrid" is the name
    // that gets an error.
    r = parse(
        "[controller]\np1_analog = true\ndefault_mode = \"DIGITAL\"\np1_mode = \"whatever\"\n"
        "p1_device = \"\"\np2_device = \"pad\"\nmultitap = false\ndirect_shortcut = \"fast_forward\"\n"
        "direct_shortcut_button = \"L3\"\n");
    EXPECT_EQ(r.pad_mode_p1, 1);
    EXPECT_EQ(r.pad_mode_p2, 2);
    // An empty device name counts as not set.
    EXPECT_FALSE(r.has_p1_device);
    EXPECT_TRUE(r.has_p2_device);
    EXPECT_TRUE(r.has_multitap);
    EXPECT_FALSE(r.multitap);
    // The button name keeps its case, unlike the pad mode.
    EXPECT_EQ(r.direct_shortcut_button, "L3");
    // A button without a shortcut is dropped quietly, whereas a shortcut without a button is an
    // error.
    EXPECT_EQ(parse("[controller]\ndirect_shortcut_button = \"x\"").direct_shortcut_button, "");
}

// Parsing stops at the first bad value in the parser's own order, not the order of the text.
// [timing] is written last in the first row and still wins; without it [video] comes ahead of
// [audio] and [controller]. Inside [video], window_width is checked before vsync. Moving a check
// in the parser can therefore change which error a user sees.
TEST(RuntimeConfig, first_invalid_value_in_table_order_wins) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[controller]\ndeadzone = -1\n[audio]\nbuffer_ms = 1\n[video]\nwindow_width = "
         "1\n[timing]\nguest_cycle_scale = 0\n",
         "[timing] guest_cycle_scale must be 1..64"},
        {"[controller]\ndeadzone = -1\n[audio]\nbuffer_ms = 1\n[video]\nwindow_width = 1\n",
         "[video] window_width out of range (640..7680): 1"},
        {"[video]\nvsync = \"x\"\nwindow_width = 1\n", "[video] window_width out of range (640..7680): 1"},
        {"[tempa_timing]\nextra_early = 99\n[runtime]\ndebug_port = -1\n",
         "[runtime] debug_port out of range (0..65535): -1"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}
