// Configuration hand-off: game.toml and settings.toml are read once, their
// values copied into host globals, the start-up record and the setters of
// the widescreen layer and its guest cull hooks, and the records released.
// Also the writable state folder and per-game option persistence.
// Called by start-up's configuration phase, in the order of the functions.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "SDL2/SDL_gamecontroller.h"
#include "config/game_options.h"
#include "host/bios_choice.h"
#include "host/disc_choice.h"
#include "host/host_settings.h"
#include "host/netplay_host.h"
#include "host/renderer_setup.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "config/title_from_disc.h"
#include "host/startup_switches.h"
#include "host/title_timing.h"
#include "host/title_user_data.h"
#include "host/window_modes.h"
#include "mods/mod_runtime_provider.h"
#include "mods/text_xlate.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/gte.h"
#include "runtime/core/projection_scale_config.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_aspect_cone.h"
#include "runtime/gpu/ws_backdrop.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_split.h"
#include "runtime/gpu/ws_views.h"

namespace fs = std::filesystem;

// Builds the effective host configuration in layers, with later writers winning. The initial
// values below are the built-in defaults. The title's configuration overwrites most of them, the
// user's settings replace just the values marked as set, and environment switches and the command
// line come last. Results land partly in these globals and partly in the StartupRecord passed from
// step to step, so a step may rely on what an earlier one stored there, such as the disc list or
// the Vulkan offer. The int-returning steps give -1 on the normal path and 1 when the title file
// cannot be loaded or the card folder cannot be created.
int32_t g_video_renderer = 1;
int32_t g_video_scale = 1;
int32_t g_video_requested_scale = 1;
int32_t g_video_internal_res = 0;
int32_t g_video_ref_lines = 240;
int32_t g_video_dynres = 0;
int32_t g_video_dynres_min = 720;
int32_t g_video_win_w = 1280;
int32_t g_video_aa = 1;
int32_t g_video_post_aa = 0;
int32_t g_video_ss_milli = 1000;
int32_t g_video_texfilter = 0;
int32_t g_video_fmv_filter = 0;
int32_t g_video_geometry_correction = 0;
int32_t g_video_perspective_texturing = 0;
int32_t g_video_pgxp_cpu_mode = 0;
double g_video_pgxp_tolerance = 0.5;
int32_t g_video_pgxp_tolerance_given = 0;
int32_t g_video_pgxp_position_fallback = 1;
int32_t g_video_pgxp_position_fallback_given = 0;
int32_t g_video_pgxp_preserve_projection = 0;
int32_t g_video_pgxp_mod_only = 0;
int32_t g_video_screen = 0;
int32_t g_video_scanlines = 0;
int32_t g_video_pgxp_depth = 0;
int32_t g_video_fmv_chroma_smoothing = 0;
int32_t g_video_texture_lod = 0;
int32_t g_video_anisotropy = 1;
int32_t g_video_accurate_blending = 1;
int32_t g_video_pgxp_color_perspective = 0;
int32_t g_video_pgxp_seam = 0;
double g_video_pgxp_depth_threshold = 4096.0;
int32_t g_video_texture_window_batching = 0;
double g_video_scanline_strength = 0.5;
// Title and user values both pass through this pair, but handoff_user_settings ends by putting any
// other ratio back to 4:3.
int32_t g_video_aspect_num = 4;
int32_t g_video_aspect_den = 3;
int32_t g_video_vsync = 1;
int32_t g_render_thread = 0;
int32_t g_present_thread = 0;
int32_t g_frame_generation = 0;
int32_t g_frame_generation_method = 0;
int32_t g_frame_interpolation = 0;
int32_t g_frame_interpolation_fps = 0;
int32_t g_low_latency_input = 1;
int32_t g_fullscreen = 0;
int32_t g_audio_freq = 44100;
int32_t g_audio_spu_hq = 0;
int32_t g_rewind_enabled = 0;
int32_t g_rewind_depth = 50;
int32_t g_rewind_interval = 15;
// Codes above 1000 are 1000 plus a mask of SDL gamepad button bits, the form the direct shortcut
// builds. 1272 is 1000 + 16 + 256, bits 4 and 8; 2040 is 1000 + 16 + 1024, bits 4 and 10; 1528 is
// 1000 + 16 + 512, bits 4 and 9.
int32_t g_hotkey_pad_rewind = 1272;
int32_t g_hotkey_pad_save_state_menu = 2040;
int32_t g_hotkey_pad_fast_forward = 1528;
int32_t g_hotkey_pad_fast_forward_toggle = 0;
// Slot index (0 to 3) and SDL button number of the title's direct shortcut. Both stay -1 unless
// the slot name and the button name are both recognised, so 0 is a real value in each.
int32_t g_title_direct_shortcut = -1;
int32_t g_title_direct_button = -1;
int32_t g_auto_skip_fmv = 0;
int32_t g_turbo_loads_enabled = 0;
int32_t g_turbo_audio_sink_config_enabled = 0;
int32_t g_turbo_audio_sink_enabled = 0;
double g_fov_scale = 1.0;
int32_t g_force_digital_pads = 0;
int32_t g_offline_pad_count = 1;
int32_t controller_deadzone = 3277;
int32_t controller_anti_deadzone = 0;
int32_t g_gl_fbo_present = 1;
int32_t g_netplay_local_viewport_aspect = 0;
// Copy of the title's choice, kept because the live value in the widescreen layer can be changed
// later; restore_configured_ui_size puts this one back.
int32_t g_ws_auto_ui_proportional_cfg = 0;
// Borrowed pointer into StartupRecord::title_path, not a string of its own. It stays null when no
// title configuration is handed over.
const char* g_active_config_path = nullptr;
std::string g_lnch_settings_path;
std::string g_lnch_lobby_url;

namespace {

// Indexed by hotkey slot: rewind, save state menu, fast forward, fast forward toggle. The numbers
// repeat the initial values of the four globals above, so a change to one has to be made in both
// places.
const int32_t kHotkeyDefaults[4] = {1272, 2040, 1528, 0};

// Maps a slot number to its global so the shortcut and settings code can loop over slots. There is
// no range check: the argument must be 0 to 3. The order here, in kHotkeyDefaults, in kNames and
// in the settings' pads array must stay the same, or a binding lands on another action.
int32_t* hotkey_slot(int slot) {
    static int32_t* const slots[4] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu,
                                      &g_hotkey_pad_fast_forward, &g_hotkey_pad_fast_forward_toggle};
    return slots[slot];
}

}  // namespace

// The mask keeps any slot number inside the table: 4 wraps to 0 and 5 to 1.
int32_t hotkey_pad_default(int slot) { return kHotkeyDefaults[slot & 3]; }

// Lets through 0, 1 to 26, 100 to 111 and everything above 1000, and swaps any other code for the
// slot's built-in default. For slot 2, 50 becomes 1528 while 1002 is kept. Exactly 1000 carries no
// button bit and is replaced too. Slot 3 defaults to 0, so a bad code there ends as 0.
int32_t normalize_hotkey_pad(int32_t code, int slot) {
    const int32_t d = hotkey_pad_default(slot);
    if (code == 0) return 0;
    if (code >= 1 && code <= 26) return code;
    if (code >= 100 && code <= 111) return code;
    if (code > 1000) return code;
    return d;
}

// [netplay]'s local viewport: the split-screen view of a netplay player.
static void handoff_netplay_view(const KarvoV4::GameConfig& c) {
    // Only the exact text "vertical_split" turns the split on; any other value, including an empty
    // one, means a single view.
    const bool split = c.local_viewport == "vertical_split";
    g_netplay_local_viewport = split ? 1 : 0;
    const std::string& a = c.local_viewport_aspect;
    // Text that matches none of the four names, including an empty one, gives 0.
    g_netplay_local_viewport_aspect = a == "16:9"       ? 1
                                      : a == "21:9"     ? 2
                                      : a == "adaptive" ? 3
                                      : a == "fixed"    ? 4
                                                        : 0;
    gpu_ws_set_local_viewport_width_sites(c.local_viewport_width.data(), int(c.local_viewport_width.size()));
    g_netplay_local_viewport_projection = c.local_viewport_renderer == "projection";
    // Native wide applies only to a split view that is not drawn by projection, so the projection
    // flag has to be assigned before this line reads it.
    gpu_ws_set_local_viewport_native_wide(split && !g_netplay_local_viewport_projection ? 1 : 0);
    gpu_ws_set_local_viewport_state_gate(c.local_viewport_state_addr, c.local_viewport_state_values.data(),
                                         int(c.local_viewport_state_values.size()));
}

template <class T>
static int count_of(const std::vector<T>& v) {
    return int(v.size());
}

// The title's [widescreen] and [widescreen.cull] keys to the widescreen
// layer and the guest cull hooks, in the start-up order. Lists of records go
// over as parallel arrays. The sprite anchor and HUD sprite switch wait for
// the per-frame refresh.
static void handoff_widescreen(const KarvoV4::GameConfig& c) {
    g_ws_anchor_addr = c.sprite_anchor_addr;
    // These two globals are only stored here and, unlike most of the lines below, are not passed
    // to a setter.
    g_ws_hud_sprt = c.hud_sprt_squash ? 1 : 0;
    gpu_ws_set_auto_ui_squash(c.auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(c.auto_ui_in_place);
    gpu_ws_set_auto_ui_proportional(c.auto_ui_proportional);
    g_ws_auto_ui_proportional_cfg = c.auto_ui_proportional ? 1 : 0;
    gpu_ws_set_full_2d(c.full_2d);
    gpu_ws_bg2d_configure(c.bg2d_layer_base, c.bg2d_ring_base, c.bg2d_map_size_addr, c.bg2d_layer_stride_addr,
                          int(c.bg2d_ring_cols), int(c.bg2d_layer_count), int(c.bg2d_layer_struct_stride),
                          int(c.bg2d_packet_cap));
    gpu_ws_set_gte_game_mode(c.gte_game_mode);
    gpu_ws_set_precise_nclip(c.precise_nclip);
    gpu_ws_set_gameplay_state_gate(c.gameplay_state_addr, c.gameplay_state_values.data(),
                                   count_of(c.gameplay_state_values));
    g_ws_native_wide = c.native_wide;
    gpu_ws_set_nw_hud_corners(c.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(c.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(c.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(c.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(c.nw_textured_edges, c.nw_textured_edge_scale);
    // The sense is inverted: asking for the full mirror switches the fast wide path off.
    gl_renderer_set_wide_fast(c.nw_full_mirror ? 0 : 1);

    // Scratch columns shared by the record lists below. Each list overwrites the one before, so a
    // pointer handed to a setter describes its list only during that call. Columns sent together
    // must have equal length, because only the size of `a` is passed.
    std::vector<uint32_t> a, b, d;
    std::vector<int32_t> e;
    // Turns a list of records into the two columns `a` and `b`, clearing them first. It leaves `d`
    // and `e` alone, so lists that need a third or fourth column clear and fill those themselves.
    auto split = [&](const auto& list, auto field_a, auto field_b) {
        a.clear();
        b.clear();
        for (const auto& s : list) {
            a.push_back(field_a(s));
            b.push_back(field_b(s));
        }
    };
    split(
        c.signed_x_bounds, [](const auto& s) { return s.address; }, [](const auto& s) { return s.expected; });
    gpu_ws_set_signed_x_bound_sites(a.data(), b.data(), count_of(a));
    gpu_ws_set_clear_reveal(c.clear_reveal);
    gpu_ws_set_cull_guard_pixels(int(c.cull_guard_pixels));
    gpu_ws_set_activation_guard_pixels(int(c.cull_activation_guard_pixels));
    gpu_ws_set_explicit_cull_sites(c.cull_bias.data(), count_of(c.cull_bias), c.cull_slti.data(),
                                   count_of(c.cull_slti), c.cull_range.data(), count_of(c.cull_range));
    gpu_ws_set_slti_lower_cull_sites(c.cull_slti_lower.data(), count_of(c.cull_slti_lower));
    gpu_ws_set_bias_lower_cull_sites(c.cull_bias_lower.data(), count_of(c.cull_bias_lower));
    gpu_ws_set_negsub_cull_sites(c.cull_negsub.data(), count_of(c.cull_negsub));
    gpu_ws_set_vxrange_cull_sites(c.cull_vxrange.data(), count_of(c.cull_vxrange));
    gpu_ws_set_depth_cull_sites(c.cull_depth.data(), count_of(c.cull_depth));
    gpu_ws_set_plane_nx_sites(c.cull_plane_nx.data(), count_of(c.cull_plane_nx));
    gpu_ws_set_xclip_load_sites(c.cull_xclip_load.data(), count_of(c.cull_xclip_load));
    gpu_ws_set_branch_cull_sites(c.cull_bltz.data(), count_of(c.cull_bltz), c.cull_bgez.data(),
                                 count_of(c.cull_bgez), c.cull_branch_keep.data(),
                                 count_of(c.cull_branch_keep));
    // The clip width comes from the first source that has one: the explicit key when it is not 0,
    // then the first width immediate, then 320. With the key at 0 and width immediates 368 and
    // 320, the result is 368.
    const int clip_width = c.cull_clip_edge_width != 0 ? c.cull_clip_edge_width
                           : !c.cull_w_imms.empty()    ? int(c.cull_w_imms.front())
                                                       : 320;
    gpu_ws_set_clip_edge_x_load_sites(c.cull_clip_edge_x_load.data(), count_of(c.cull_clip_edge_x_load),
                                      clip_width);

    // `e` is cleared only here. That is enough, since the scale sites further down are the only
    // list that fills it.
    a.clear(), b.clear(), d.clear(), e.clear();
    for (const auto& s : c.cull_keep) a.push_back(s.address), b.push_back(s.expected), d.push_back(s.result);
    gpu_ws_set_cull_keep_sites(a.data(), b.data(), d.data(), count_of(a));
    a.clear(), b.clear(), d.clear();
    for (const auto& s : c.cull_masked_reject)
        a.push_back(s.address), b.push_back(s.expected), d.push_back(s.reject_mask);
    gpu_ws_set_masked_reject_sites(a.data(), b.data(), d.data(), count_of(a));
    // All four columns grow by one entry per scale site, which keeps the count taken from `a`
    // valid for `b`, `d` and `e`.
    a.clear(), b.clear(), d.clear();
    for (const auto& s : c.cull_scale)
        a.push_back(s.address), b.push_back(s.expected), d.push_back(s.operand),
            e.push_back(int32_t(s.half_extent));
    gpu_ws_set_cull_scale_sites(a.data(), b.data(), d.data(), e.data(), count_of(a));
    split(
        c.cull_angle, [](const auto& s) { return s.address; }, [](const auto& s) { return s.expected; });
    gpu_ws_set_angle_sites(a.data(), b.data(), count_of(a));

    // This hook takes an array of structures instead of parallel columns, so the records are
    // rebuilt field by field in the order address, expected, register, maximum.
    std::vector<PsxDrawDistanceClampSite> clamps;
    for (const auto& s : c.draw_distance_clamps) clamps.push_back({s.address, s.expected, s.reg, s.max});
    psx_draw_distance_set_clamp_sites(clamps.data(), count_of(clamps));

    std::vector<int32_t> cosines;
    std::vector<int> obj, c1, c2, c3, guard;
    // The angle sites are still in `a` and `b` at this point. Without the clear they would come
    // first in the cone list and push its addresses out of step with the register columns.
    a.clear(), b.clear();
    for (const auto& s : c.aspect_cone_sites) {
        a.push_back(s.address);
        b.push_back(s.expected);
        cosines.push_back(s.cosine_threshold);
        obj.push_back(int(s.object_reg));
        c1.push_back(int(s.x_reg));
        c2.push_back(int(s.z_reg));
        c3.push_back(int(s.y_reg));
        guard.push_back(s.queue_guard ? 1 : 0);
    }
    gpu_ws_set_aspect_cone(a.data(), b.data(), cosines.data(), obj.data(), c1.data(), c2.data(), c3.data(),
                           guard.data(), count_of(a), c.aspect_cone_forward_addr,
                           c.aspect_cone_object_type_offset, int(c.aspect_cone_hysteresis_pixels),
                           int(c.aspect_cone_queue_reserve), c.aspect_cone_queue_count_addrs,
                           c.aspect_cone_queue_capacities, c.aspect_cone_queue_type_masks);
    gte_ws_configure_dome_sites(c.dome_call_sites.data(), count_of(c.dome_call_sites));
    gpu_ws_set_auto_hooks(c.auto_screen_x, c.auto_backdrop);
    gpu_ws_set_cull_imms(c.cull_w_imms.data(), count_of(c.cull_w_imms), c.cull_h_imms.data(),
                         count_of(c.cull_h_imms));
    // An empty list makes no call at all here, whereas the lists above are handed over even with a
    // count of 0.
    if (!c.backdrop_x.empty()) psx_ws_set_backdrop_sites(c.backdrop_x.data(), count_of(c.backdrop_x));
}

// The overlay region floor: the end of the game's text, unless configured.
// Without native code for that text (no title unit) the interpreter runs
// it: once the game has started, RAM below the floor that nothing wrote
// since is refused, so the floor then stays at the load address.
static void handoff_overlay_region(const KarvoV4::GameConfig& c) {
    const KarvoV4::RuntimeConfig& rt = c.runtime;
    uint32_t floor = g_overlay_region_floor;
    // The mask drops the top three address bits, which select the MIPS segment, and leaves the
    // physical address. A load address of 0x80010000 with a text size of 0x80000 gives 0x80090000,
    // which becomes 0x00090000.
    const uint32_t text_end = (c.load_address + c.text_size) & 0x1FFFFFFFu;
    // An end at or below 0x10000, as when address and size are both 0, says nothing useful, so the
    // floor that was already in the global is kept.
    if (text_end > 0x10000u) floor = text_end;
    const uint32_t lo = c.load_address & 0x1FFFFFFFu;
    // Has to run before the next step: once the floor has been lowered to `lo`, the test lo <
    // floor could no longer hold. A load address of 0x80018000 gives 0x18000 and is stored;
    // 0x80010000 gives exactly 0x10000 and leaves the global as it was.
    if (lo > 0x10000u && lo < floor) g_text_image_lo = lo;
    // The mask test is true from 0x10000 upward, so unlike the line above it also accepts a load
    // address of exactly 0x10000.
    if (text_end > 0x10000u && (lo & 0x1FFF0000u) && !psx_game_address_in_text(c.load_address)) floor = lo;
    // A configured floor beats both computed ones, but only if it is at least 0x10000 once the
    // segment bits are gone; a smaller value is passed over.
    if (rt.has_overlay_region_floor && (rt.overlay_region_floor & 0x1FFF0000u))
        floor = rt.overlay_region_floor & 0x1FFFFFFFu;
    // The environment is read last and so has the final say. Base 0 lets strtoul take decimal, 0x
    // hexadecimal or octal with a leading 0. Text that is no number yields 0, fails the range test
    // and changes nothing.
    if (const char* v = std::getenv("PSX_OVERLAY_REGION_FLOOR"); v && *v) {
        const uint32_t e = uint32_t(std::strtoul(v, nullptr, 0));
        if (e & 0x1FFF0000u) floor = e & 0x1FFFFFFFu;
    }
    // The global is written once, after every source has been weighed, so the earlier tests work
    // on the local value and the previous floor remains the fallback.
    g_overlay_region_floor = floor;
    std::printf("karvo: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n", floor,
                g_text_image_lo);
}

// Copies name, serial, region and executable layout into the record. The window title set here
// leaves window_title_chosen false, marking it as a fallback that a real choice may replace. When
// both the title's window title and its name are absent, the record's current title stays.
void handoff_title_identity(StartupRecord& r, const KarvoV4::GameConfig& c) {
    r.display_name = c.name;
    // The window carries the title's name, as the launcher does.
    if (!r.window_title_chosen && c.runtime.has_window_title)
        r.window_title = c.runtime.window_title;
    else if (!r.window_title_chosen && !c.name.empty())
        r.window_title = c.name;
    r.serial = c.id;
    r.region_text = c.region;
    r.players = c.players;
    r.entry_pc = c.entry_pc;
    // The game proper starts at its entry; widescreen and the drive's game
    // speed wait for it.
    if (c.entry_pc) fntrace_set_game_range(c.entry_pc, 0);
    r.load_address = c.load_address;
    r.text_size = c.text_size;
    r.exe_path = c.exe_path.string();
    handoff_overlay_region(c);
    if (!r.display_name.empty()) bios_choice_set_picker_game_name(r.display_name);
}

// With --game, a relative path is looked up through the runtime search. If that finds nothing, the
// path is returned as typed, so a later error message can name what the user asked for. Without
// --game, game.toml is searched for, and an empty result means there is none.
fs::path find_title_config_path(const StartupRecord& r) {
    if (r.cli.game_path) {
        fs::path path = *r.cli.game_path;
        if (!KarvoV4::host_path_is_absolute(path)) {
            const fs::path found = resolve_existing_runtime_path(r.cli.game_path->c_str(), r.argv0);
            if (!found.empty()) path = found;
        }
        return path;
    }
    return resolve_existing_runtime_path("game.toml", r.argv0);
}

// Passes a null disc to the loader, which marks the file as coming from --game or the normal
// search and not from beside a disc.
int handoff_title_config(StartupRecord& r) {
    const fs::path path = find_title_config_path(r);
    if (path.empty()) return -1;  // no title configuration: built-in defaults
    return handoff_title_config_file(r, path, nullptr);
}

// Loads one title file and spreads it over the globals and the record. `disc` is null unless the
// file was found beside a disc; then its data is merged into the configuration before any value is
// read. On a load error the function returns 1 with title_path already naming the failed file and
// has_title untouched.
int handoff_title_config_file(StartupRecord& r, const fs::path& path, const KarvoV4::DiscTitle* disc) {
    r.title_path = path.string();
    // Points into the string assigned on the line above, so the order matters. The record must
    // outlive every user of the pointer, and any later change to title_path has to renew it.
    g_active_config_path = r.title_path.c_str();

    KarvoV4::GameConfig c;
    try {
        c = KarvoV4::load_game_config(path);
    } catch (const std::exception& e) {
        // Named as it came: --game, the game.toml beside the disc, or the
        // one found on its own.
        const char* how = disc ? ", the game.toml beside the disc" : "";
        std::fprintf(stderr, "karvo: failed to load %s%s%s: %s\n", r.cli.game_path && !disc ? "--game " : "",
                     r.title_path.c_str(), how, e.what());
        return 1;
    }
    if (disc) KarvoV4::fill_title_config_from_disc(c, *disc);
    const KarvoV4::RuntimeConfig& rt = c.runtime;
    KarvoV4::mod_runtime_set_hide_hidden_features(rt.hide_hidden_mod_features);
    r.has_title = true;
    g_offline_pad_count = 1;
    r.has_disc_crc = c.has_disc_crc;
    r.disc_crc = c.disc_crc;
    handoff_netplay_view(c);
    g_netplay_content_negotiation = c.content_negotiation;
    r.audio_buffer_ms = rt.buffer_ms;
    // Either table can offer Vulkan. handoff_user_settings reads this flag to decide whether a
    // saved Vulkan choice is honoured, which is one reason the title has to be handed over first.
    r.offer_vulkan = rt.offer_vulkan || c.offer_vulkan;

    // Discs, language and the per-disc maps.
    r.discs = c.discs;
    // Cleared first, so that serials from an earlier title file do not survive a second hand-off.
    // The loop stops at the shorter list and skips empty serials: with three discs and two
    // serials, the third disc gets no entry.
    g_disc_serials.clear();
    for (size_t i = 0; i < c.discs.size() && i < c.disc_serials.size(); ++i)
        if (!c.disc_serials[i].empty()) g_disc_serials[disc_key(c.discs[i])] = c.disc_serials[i];
    // The first listed disc is the starting choice; a disc path in the user's settings can still
    // replace it.
    if (!c.discs.empty()) r.disc_path = c.discs.front().string();
    if (rt.has_memcard_dir) r.memcard_dir = rt.memcard_dir;
    // Marks the title as chosen before handoff_title_identity runs further down; otherwise that
    // function would treat the title as unset and pick one itself.
    if (rt.has_window_title) {
        r.window_title = rt.window_title;
        r.window_title_chosen = true;
    }
    text_xlate_init(c.project_root.string().c_str(), rt.language.c_str());
    r.language = rt.language;
    r.languages.clear();
    for (const auto& l : rt.languages) r.languages.emplace_back(l.code, l.label);
    if (rt.has_disc_speed) r.disc_speed = rt.disc_speed;
    if (rt.has_instant_max_per_frame) r.instant_budget = rt.instant_max_per_frame;
    r.warm_routes = rt.warm_cd_routes;

    // Legacy load acceleration keys.
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads)
        std::printf(
            "karvo: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
            "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
            rt.has_turbo_loads ? "turbo_loads" : "", rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
            rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    if (rt.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 1;
        std::printf("karvo: turbo_audio_sink enabled (opt-in)\n");
    }

    // Idle skip: the environment decides when set.
    const char* idle_env = std::getenv("PSX_IDLE_SKIP");
    const bool idle = idle_env ? idle_env[0] == '1' : rt.idle_skip;
    g_idle_skip_enabled = idle ? 1 : 0;
    std::printf("karvo: idle_skip %s%s\n", idle ? "enabled" : "disabled", idle_env ? " (environment override)" : "");
    handoff_load_accel_sites(r, c);

    // [video] replaces the built-in defaults.
    g_video_ss_milli = rt.supersample;
    g_video_scale = rt.supersampling;
    g_video_internal_res = rt.internal_resolution;
    g_video_ref_lines = rt.resolution_reference_lines;
    g_video_dynres = rt.dynamic_resolution;
    g_video_dynres_min = rt.dynamic_resolution_min;
    if (rt.window_width > 0) g_video_win_w = rt.window_width;
    g_video_aa = rt.antialiasing;
    g_video_post_aa = rt.antialiasing_mode;
    g_video_texfilter = rt.texture_filtering;
    g_video_fmv_filter = rt.fmv_filter;
    g_video_renderer = rt.renderer;
    g_video_geometry_correction = rt.geometry_correction;
    g_video_perspective_texturing = rt.perspective_texturing;
    g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode;
    g_video_pgxp_tolerance = rt.pgxp_tolerance;
    g_video_pgxp_tolerance_given = rt.has_pgxp_tolerance;
    g_video_pgxp_position_fallback = rt.pgxp_position_fallback;
    g_video_pgxp_position_fallback_given = rt.has_pgxp_position_fallback;
    g_video_pgxp_preserve_projection = rt.pgxp_preserve_projection;
    g_video_pgxp_mod_only = rt.pgxp_mod_only;
    g_video_screen = rt.crt_filter;
    g_video_scanlines = rt.scanlines;
    g_video_scanline_strength = rt.scanline_strength;
    g_video_pgxp_depth = rt.pgxp_depth_buffer;
    g_video_fmv_chroma_smoothing = rt.fmv_chroma_smoothing;
    g_video_texture_lod = rt.texture_lod;
    g_video_anisotropy = rt.anisotropic_filtering;
    g_video_accurate_blending = rt.accurate_blending;
    g_video_pgxp_color_perspective = rt.pgxp_color_correction;
    g_video_pgxp_seam = rt.pgxp_seam;
    g_video_pgxp_depth_threshold = rt.pgxp_depth_threshold;
    g_video_texture_window_batching = rt.texture_window_batching;
    g_video_aspect_num = rt.aspect_ratio_width;
    g_video_aspect_den = rt.aspect_ratio_height;
    // The field-of-view scale does not come from the loaded record but is read from the title file
    // itself by its own loader.
    g_fov_scale = psx_projection_scale_load_config(path);
    g_low_latency_input = rt.low_latency_input;
    g_render_thread = rt.render_thread;
    g_frame_generation = rt.frame_generation;
    g_frame_generation_method = rt.frame_generation_method;
    g_present_thread = rt.present_thread;
    g_video_vsync = rt.vsync;
    g_frame_interpolation = rt.frame_interpolation;
    g_frame_interpolation_fps = rt.frame_interpolation_fps;
    handoff_guest_cycle_scale(rt, std::getenv("PSX_GUEST_CYCLE_SCALE"));
    handoff_widescreen(c);
    g_audio_spu_hq = rt.spu_hq;
    g_auto_skip_fmv = rt.auto_skip_fmv;

    // Direct shortcut: a name and an SDL gamepad button name.
    if (!rt.direct_shortcut.empty()) {
        // Same order as hotkey_slot, because the index found here is used directly as the slot
        // number.
        static const char* const kNames[4] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
        int slot = -1;
        for (int i = 0; i < 4; ++i)
            if (rt.direct_shortcut == kNames[i]) slot = i;
        // SDL returns -1 for a name it does not know. The check below refuses that, an unknown
        // shortcut name, and any button number above 25, so the shift that builds the code stays
        // well inside 32 bits.
        const int button = int(SDL_GameControllerGetButtonFromString(rt.direct_shortcut_button.c_str()));
        if (slot < 0 || button < 0 || button > 25) {
            std::fprintf(stderr, "karvo: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                         rt.direct_shortcut.c_str(), rt.direct_shortcut_button.c_str());
        } else {
            // The code stored in the slot is 1000 plus the button's bit. fast_forward on button 1
            // gives 1000 + 2 = 1002, which normalize_hotkey_pad accepts as a value above 1000. A
            // hotkey in the user's settings can still overwrite it later.
            g_title_direct_shortcut = slot;
            g_title_direct_button = button;
            *hotkey_slot(slot) = 1000 + (1 << button);
        }
    }

    // Controller.
    if (rt.has_pad_mode) r.pad_mode = rt.pad_mode_p1, r.pad_mode_set = true;
    if (rt.has_p1_device) r.controller_kind = rt.p1_device;
    // The lock only takes effect in handoff_user_settings, once the final pad mode is known.
    r.pad_mode_locked = rt.lock_mode;
    r.device_locked = rt.lock_device;
    if (rt.has_deadzone) r.deadzone_cfg = rt.deadzone;
    if (rt.has_anti_deadzone) controller_anti_deadzone = rt.anti_deadzone;
    if (rt.has_multitap) r.multitap = rt.multitap;
    if (rt.has_multitap_analog) r.multitap_analog = rt.multitap_analog;
    r.legacy_pad_config = rt.legacy_pad_config;  // the serial port takes it once it is powered on

    if (env_flag("PSX_GL_FORCE_CPU_PRESENT")) g_gl_fbo_present = 0;

    // Runtime switches; the identity and the executable's layout.
    handoff_title_identity(r, c);
    r.fast_boot = rt.fast_boot;
    r.bios_hle = rt.bios_hle;
    r.keep_intro = rt.bios_hle_keep_intro;
    bios_choice_set_openbios_allowed(rt.openbios);
    handoff_thread_scheduler(r, rt);

    // `rt` refers to a member of `c`, so once `c` is moved from, neither may be read. That is why
    // the closing message takes its names from the record and why the move has to remain the last
    // use of the configuration.
    r.overlay_cache = rt.overlay_cache;
    // Only the overlay worker reads the whole configuration again; nothing
    // below reads `c`.
    if (r.overlay_cache) r.title_config = std::make_shared<const KarvoV4::GameConfig>(std::move(c));
    std::printf("karvo: loaded game config %s (%s, %s)\n", r.title_path.c_str(), r.display_name.c_str(),
                r.serial.c_str());
    return -1;
}

// Renames a settings file that did not parse, so a fresh one can be written in its place. Returns
// the new path, or an empty path when there was nothing to move or the rename failed; the caller
// words its warning by that difference. symlink_status looks at a link itself, so a link whose
// target is gone still counts as present.
fs::path set_aside_broken_settings(const fs::path& file) {
    // One copy only: the newest broken file replaces the previous one.
    fs::path bad = file;
    // Appends to the whole name, giving settings.toml.bad and not settings.bad.
    bad += ".bad";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return {};
    fs::remove(bad, ec);  // a folder of that name stays, and the rename below fails
    // A failed removal is not the answer the caller needs. Only the rename decides the result, so
    // the earlier error is dropped.
    ec.clear();
    fs::rename(file, bad, ec);
    return ec ? fs::path() : bad;
}

// Runs after the title hand-off, because it overrides those values and consults the Vulkan offer,
// the disc list and the pad lock found there. A value not marked as set leaves the title's value
// or the default alone. The closing steps have their own order: controller lock, mod-owned values,
// then environment switches.
int handoff_user_settings(StartupRecord& r) {
    // The title's own settings when it has a user-data folder; the paths in
    // them are relative to the file's folder, as they are written.
    const fs::path folder = title_user_data::user_folder(r);
    r.settings_path = folder / "settings.toml";
    g_lnch_settings_path = r.settings_path.string();
    KarvoV4::UserSettings s = KarvoV4::load_user_settings(r.settings_path);
    // What cannot be read is no broken text: it stays where it is, unmoved.
    if (!s.read_error.empty())
        std::fprintf(stderr, "karvo: settings.toml ignored, the defaults apply: %s\n", s.read_error.c_str());
    if (s.parse_failed) {
        const fs::path bad = set_aside_broken_settings(r.settings_path);
        std::string text =
            "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
            "BIOS/disc paths, everything).\n\n";
        text += bad.empty() ? "The broken file was left at:\n" + r.settings_path.string()
                            : "The broken file was preserved as:\n" + bad.string();
        text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                "fresh settings.toml will be written).";
        launcher_warning("Settings file ignored", text.c_str());
        // Back to a blank record, so nothing read before the syntax error can take effect and no
        // value counts as set below.
        s = KarvoV4::UserSettings{};
    }
    // Has to be copied before the code below adjusts anything. After a syntax error the copy is
    // blank as well.
    r.user_file = s;  // the user's own values, before anything overrides them

    if (s.renderer.set) {
        // Set even when the Vulkan request falls back to OpenGL just below: the user did express a
        // choice, and the flag records that and not the outcome.
        r.renderer_from_settings = true;
        if (s.renderer.value == 2 && !r.offer_vulkan) {
            g_video_renderer = 1;
            std::printf(
                "karvo: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                "OpenGL.\n");
        } else {
            g_video_renderer = s.renderer.value;
        }
    }
    if (s.skip_launcher.set) r.skip_launcher = s.skip_launcher.value;
    if (s.lobby_url.set) g_lnch_lobby_url = s.lobby_url.value;
    // A scale chosen by the user cancels an internal resolution that came from the title. The
    // user's own internal_resolution is applied after this, so it survives when both keys are
    // present. With supersampling 2 alone, the scale becomes 2 and the internal resolution 0.
    if (s.supersampling.set) {
        g_video_scale = s.supersampling.value;
        g_video_internal_res = 0;
    }
    if (s.internal_resolution.set) g_video_internal_res = s.internal_resolution.value;
    if (s.dynamic_resolution.set) g_video_dynres = s.dynamic_resolution.value;
    if (s.dynamic_resolution_min.set) g_video_dynres_min = s.dynamic_resolution_min.value;
    if (s.window_width.set) g_video_win_w = s.window_width.value;
    if (s.antialiasing.set) g_video_aa = s.antialiasing.value;
    if (s.texture_filtering.set) g_video_texfilter = s.texture_filtering.value;
    if (s.fmv_filter.set) g_video_fmv_filter = s.fmv_filter.value;
    if (s.geometry_correction.set) g_video_geometry_correction = s.geometry_correction.value;
    if (s.perspective_texturing.set) g_video_perspective_texturing = s.perspective_texturing.value;
    if (s.crt_filter.set) g_video_screen = s.crt_filter.value;
    if (s.scanlines.set) g_video_scanlines = s.scanlines.value;
    if (s.scanline_strength.set) g_video_scanline_strength = s.scanline_strength.value;
    if (s.fov_scale.set) {
        const double v = s.fov_scale.value;
        // The finite test turns away NaN and infinity. A refused value leaves the scale from the
        // title or the default in force; 8.0 itself is still allowed.
        if (std::isfinite(v) && v > 0.0 && v <= 8.0)
            g_fov_scale = v;
        else
            std::fprintf(stderr, "karvo: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n", v);
    }
    // Read after the settings, so an accepted environment value replaces both the title's scale
    // and the user's.
    const SwitchReading fov = read_fov_scale_switch(std::getenv("PSX_GTE_FOV_SCALE"));
    report_switch(fov);
    if (fov.accepted) g_fov_scale = fov.real;
    if (s.auto_skip_fmv.set) g_auto_skip_fmv = s.auto_skip_fmv.value;
    if (s.turbo_loads.set && s.turbo_loads.value)
        std::printf(
            "karvo: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
            "(host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (s.fast_boot.set) r.fast_boot = s.fast_boot.value;
    if (s.bios_hle.set) r.bios_hle = s.bios_hle.value;
    if (s.fullscreen.set) g_fullscreen = s.fullscreen.value;
    if (s.aspect_ratio.set) {
        g_video_aspect_num = s.aspect_ratio.value.width;
        g_video_aspect_den = s.aspect_ratio.value.height;
    }
    if (s.frequency.set) g_audio_freq = s.frequency.value;
    if (s.spu_hq.set) g_audio_spu_hq = s.spu_hq.value;
    if (s.rewind.set) g_rewind_enabled = s.rewind.value;
    if (s.rewind_depth.set) g_rewind_depth = s.rewind_depth.value;
    if (s.rewind_interval.set) g_rewind_interval = s.rewind_interval.value;
    // Listed in slot order, so the loop index serves both this array and hotkey_slot. A bad code
    // falls back to the built-in default and not to the title's shortcut: 27 in slot 0 stores
    // 1272, whatever the slot held before.
    const KarvoV4::Setting<int32_t>* pads[4] = {&s.rewind_pad, &s.save_state_menu_pad, &s.fast_forward_pad,
                                                &s.fast_forward_toggle_pad};
    for (int i = 0; i < 4; ++i)
        if (pads[i]->set) *hotkey_slot(i) = normalize_hotkey_pad(pads[i]->value, i);

    // A BIOS named on the command line wins. Otherwise the saved path is anchored on the settings
    // folder and then marked as chosen, just as if it had been given as an option.
    if (!r.cli.bios_chosen && s.bios_path.set) {
        r.cli.bios_path = anchor_on(folder, s.bios_path.value).string();
        r.cli.bios_chosen = true;
    }
    // A saved path that no longer resolves is dropped, and the title's first disc stays selected.
    if (!r.cli.disc_path && s.disc_path.set) {
        const fs::path d = resolve_persisted_disc_path(s.disc_path.value, folder);
        if (!d.empty()) r.disc_path = d.string();
    }
    if (r.discs.size() > 1) {
        // Disc numbers count from 1, and a missing choice means 1. The value is clamped to the
        // list: with three discs, 0 becomes 1 and 7 becomes 3. Titles with one disc or none leave
        // disc_selected untouched.
        int32_t sel = s.disc_selected.set ? s.disc_selected.value : 1;
        if (sel < 1) sel = 1;
        if (sel > int32_t(r.discs.size())) sel = int32_t(r.discs.size());
        r.disc_selected = sel;
    }
    if (s.memcard_dir.set) r.memcard_dir = anchor_on(folder, s.memcard_dir.value);
    if (s.card1.set) r.card1 = anchor_on(folder, s.card1.value);
    if (s.card2.set) r.card2 = anchor_on(folder, s.card2.value);
    if (s.enable1.set) r.enable1 = s.enable1.value;
    if (s.enable2.set) r.enable2 = s.enable2.value;
    if (s.multitap.set) r.multitap = s.multitap.value;
    if (s.multitap_analog.set) r.multitap_analog = s.multitap_analog.value;
    if (s.language.set) r.language = s.language.value;
    // Only the first entry of each per-port list is applied here; the full lists remain available
    // in r.user_file.
    if (s.device.set[0]) r.controller_kind = s.device.value[0];
    if (s.pad_mode.set[0]) r.pad_mode = s.pad_mode.value[0], r.pad_mode_set = true;
    if (s.deadzone.set) r.deadzone_cfg = s.deadzone.value;
    if (s.port_deadzone.set[0]) r.player_deadzone = s.port_deadzone.value[0];
    if (s.low_latency_input.set) g_low_latency_input = s.low_latency_input.value;
    if (s.render_thread.set) g_render_thread = s.render_thread.value;
    if (s.present_thread.set) g_present_thread = s.present_thread.value;
    if (s.frame_generation.set) g_frame_generation = s.frame_generation.value;
    if (s.vsync.set) g_video_vsync = s.vsync.value;
    if (s.frame_interpolation.set) g_frame_interpolation = s.frame_interpolation.value;
    if (s.frame_interpolation_fps.set) g_frame_interpolation_fps = s.frame_interpolation_fps.value;

    // Must follow the user's pad mode and multitap values, since it tests the final mode and
    // withdraws a multitap_analog that either file may have turned on.
    if (r.pad_mode_locked && r.pad_mode == 2) {
        g_force_digital_pads = 1;
        r.multitap_analog = false;
    }

    // Values that mods own now.
    if (s.auto_skip_fmv.set) {
        g_auto_skip_fmv = 0;
        std::printf("karvo: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    }
    if (s.turbo_loads.set) {
        g_turbo_loads_enabled = 0;
        std::printf("karvo: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
    }
    // Either key alone resets both the switch and the rate. The environment variables are read
    // further down, after this reset, and so can still turn interpolation on.
    if (s.frame_interpolation.set || s.frame_interpolation_fps.set) {
        g_frame_interpolation = 0;
        g_frame_interpolation_fps = 0;
        std::printf("karvo: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    }
    // Compares the exact pair, so it catches a ratio from the title as well as one from the user;
    // 16:9 from either source ends as 4:3.
    if (!(g_video_aspect_num == 4 && g_video_aspect_den == 3)) {
        std::printf("karvo: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }

    // Environment switches of this stage.
    if (const char* v = std::getenv("PSX_LOW_LATENCY_INPUT")) g_low_latency_input = std::atoi(v) != 0;
    if (const char* v = std::getenv("PSX_VSYNC")) g_video_vsync = std::atoi(v);
    read_smooth_60fps_switch(process_env);
    if (const char* v = std::getenv("PSX_FRAME_INTERPOLATION")) g_frame_interpolation = std::atoi(v) != 0;
    const SwitchReading fps = read_frame_interpolation_fps_switch(std::getenv("PSX_FRAME_INTERPOLATION_FPS"));
    if (fps.accepted) g_frame_interpolation_fps = fps.value;
    return -1;
}

// Settles the folder for writable state: the command line first, then a folder already set by the
// user or the title, then the title's user folder. It needs the earlier hand-offs to have run.
// Only a command-line folder is created and checked here, and failing to create it returns 1.
int handoff_memcard_dir(StartupRecord& r) {
    if (r.cli.memcard_dir) {
        fs::path d = anchor_on_exe_dir(r.argv0, *r.cli.memcard_dir).lexically_normal();
        std::error_code ec;
        fs::create_directories(d, ec);
        // The second test covers a path that exists without being a folder while creation reported
        // no error. The code is then filled in, so the message gives a reason instead of
        // "success".
        if (ec || !fs::is_directory(d)) {
            if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
            std::fprintf(stderr, "karvo: cannot create --memcard-dir %s: %s\n", d.string().c_str(),
                         ec.message().c_str());
            return 1;
        }
        std::printf("karvo: CLI writable-state directory = %s\n", d.string().c_str());
        r.memcard_dir = d;
    } else if (r.memcard_dir.empty()) {
        r.memcard_dir = title_user_data::user_folder(r);
    }
    return -1;
}

// Reads game_options.toml beside the title file, which is why it needs a title, and passes the
// fields on as parallel arrays. The save file lives in memcard_dir, so handoff_memcard_dir has to
// run first. An empty list ends quietly, and an exception is reported and start-up continues
// without the options.
void handoff_game_options(StartupRecord& r) {
    if (!r.has_title) return;
    try {
        const auto opts = KarvoV4::load_game_options(fs::path(r.title_path).parent_path() / "game_options.toml");
        if (opts.empty()) return;
        std::vector<uint32_t> addr, size;
        // These pointers borrow the name strings inside `opts`, so `opts` must stay alive and
        // unchanged until the configure call has been made.
        std::vector<const char*> names;
        std::vector<int32_t> mins, maxs;
        for (const auto& o : opts) {
            addr.push_back(o.addr);
            size.push_back(o.size);
            names.push_back(o.name.c_str());
            // A field without a range gets the full 32-bit span, so a range check against these
            // limits accepts any value.
            mins.push_back(o.has_range ? int32_t(o.min) : INT32_MIN);
            maxs.push_back(o.has_range ? int32_t(o.max) : INT32_MAX);
        }
        // The file is named after the title: a display name of "Demo" gives Demo.options, and an
        // empty one gives game.options.
        const std::string file =
            (r.memcard_dir / ((r.display_name.empty() ? std::string("game") : r.display_name) + ".options"))
                .string();
        game_options_configure(file.c_str(), addr.data(), size.data(), names.data(), mins.data(), maxs.data(),
                               int(opts.size()));
        std::printf("karvo: game options persistence armed (%d field(s)) -> %s\n", int(opts.size()), file.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "karvo: game_options.toml ignored: %s\n", e.what());
    }
}

// Puts the widescreen layer back to the value handoff_widescreen recorded, or to 0 when no title
// configuration was loaded.
void restore_configured_ui_size() {
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
}

// Applies the command line once more, after the settings have had their turn, so an explicit
// option beats a saved value. Renderer 0 is a valid choice, which is why the test is for -1 and
// not for zero. The card folder is anchored and normalised exactly as in handoff_memcard_dir, so
// it names the same folder that was created there.
int apply_cli_overrides(StartupRecord& r) {
    if (r.cli.renderer >= 0) g_video_renderer = r.cli.renderer;
    if (r.cli.window_title) {
        r.window_title = *r.cli.window_title;
        r.window_title_chosen = true;
    }
    // The folder was created in the configuration phase; a mod may have moved it since.
    if (r.cli.memcard_dir) r.memcard_dir = anchor_on_exe_dir(r.argv0, *r.cli.memcard_dir).lexically_normal();
    return -1;
}
