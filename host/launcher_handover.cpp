// Launcher hand-over on the main thread. The block and the game description
// live only around the call; the user's settings copy starts from the file
// record so that only the user's own edits are saved back.
#include "host/launcher_handover.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/bios_choice.h"
#include "host/disc_choice.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/launcher_callbacks.h"
#include "host/psx_window_icon.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "launcher/karvo_codegen_host.h"
#include "launcher/launcher_shell.h"
#include "mods/mod_runtime_provider.h"
#include "platform/sdl/psx_sdl.h"

namespace fs = std::filesystem;

namespace {

void put_text(char* dst, size_t size, const std::string& s) {
    std::strncpy(dst, s.c_str(), size - 1);
    dst[size - 1] = '\0';
}

int32_t aspect_mode() {
    if (g_video_aspect_num * 9 == g_video_aspect_den * 16) return 1;
    if (g_video_aspect_num * 9 == g_video_aspect_den * 21) return 2;
    return 0;
}

int32_t vsync_to_block(int32_t v) { return v == 0 ? 2 : v == -1 ? 3 : 1; }

}  // namespace

bool launcher_should_show(bool forced, bool suppressed, bool env_no_launcher, bool skip_setting) {
    if (forced) return true;
    return !(env_no_launcher || suppressed || skip_setting);
}

std::string launcher_region_label(const std::string& region_text, const std::string& serial) {
    if (!region_text.empty()) return region_text;
    if (serial.size() <= 2) return {};
    std::string s;
    for (char c : serial) s += char(std::toupper(static_cast<unsigned char>(c)));
    const std::string p4 = s.substr(0, 4);
    if (p4 == "SCUS" || p4 == "SLUS" || s.rfind("LSP", 0) == 0) return "(USA)";
    if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
    if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
    return {};
}

void fill_launcher_block(const StartupRecord& r, VantoLauncherCSettings& b) {
    std::memset(&b, 0, sizeof b);
    b.kind = 2;
    int32_t scale = g_video_win_w / 320;
    b.window_scale = scale < 1 ? 1 : scale > 4 ? 4 : scale;
    b.fullscreen = g_fullscreen;
    b.bilinear = g_video_texfilter != 0;
    b.wide_aspect = b.wide_aspect_again = aspect_mode() == 1;
    b.constant_one = 1;
    b.audio_frequency = g_audio_freq;
    b.volume = host_volume_get();
    b.input_source = r.controller_kind == "none" ? 0 : r.controller_kind == "keyboard" ? 1 : 2;
    const int32_t dz = r.deadzone_cfg < 0 ? 3277 : r.deadzone_cfg;
    b.deadzone_percent = (dz * 100 + 16383) / 32767;
    b.skip_launcher = r.skip_launcher;
    b.pad_mode = r.pad_mode;
    b.aspect_mode = aspect_mode();
    b.window_width = g_video_win_w;
    const int32_t max_renderer = r.offer_vulkan ? 2 : 1;
    int32_t renderer = g_video_renderer;
    if (renderer < 0 || renderer > max_renderer) renderer = 1;
    if (renderer == 0 && !r.renderer_from_settings) renderer = 1;
    b.renderer = renderer;
    b.supersampling = g_video_scale;
    b.antialiasing = g_video_aa != 0;
    b.texture_filter = g_video_texfilter;
    b.screen_model = g_video_screen;
    b.frame_interpolation = g_frame_interpolation;
    b.frame_interpolation_fps = g_frame_interpolation_fps;
    b.spu_quality = g_audio_spu_hq;
    b.auto_skip_fmv = g_auto_skip_fmv;
    b.load_acceleration = g_turbo_loads_enabled;
    for (size_t i = 0; i < r.languages.size(); ++i)
        if (r.languages[i].first == r.language) b.language_index = int32_t(i);
    put_text(b.bios_path, sizeof b.bios_path, r.cli.bios_chosen ? r.cli.bios_path : std::string());
    put_text(b.memcard1_path, sizeof b.memcard1_path,
             r.card1.empty() ? (r.memcard_dir / "card1.mcd").string() : r.card1.string());
    put_text(b.memcard2_path, sizeof b.memcard2_path,
             r.card2.empty() ? (r.memcard_dir / "card2.mcd").string() : r.card2.string());
    b.memcard1_enabled = r.enable1 ? 1 : -1;
    b.memcard2_enabled = r.enable2 ? 1 : -1;
    put_text(b.player_name, sizeof b.player_name, r.user_file.player_name.value);
    if (b.input_source == 2 && r.controller_kind != "auto" && r.controller_kind != "gamepad" &&
        r.controller_kind != "controller")
        put_text(b.preferred_device, sizeof b.preferred_device, r.controller_kind);
    b.geometry_correction = g_video_geometry_correction;
    b.perspective_texturing = g_video_perspective_texturing;
    b.multitap = r.multitap;
    b.multitap_analog = r.multitap_analog;
    const int32_t pads[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                             g_hotkey_pad_fast_forward_toggle};
    for (int i = 0; i < 4; ++i) b.hotkey_pads[i] = normalize_hotkey_pad(pads[i], i);
    b.rewind_depth = g_rewind_depth < 1 ? 50 : g_rewind_depth;
    b.rewind_interval = g_rewind_interval < 1 ? 15 : g_rewind_interval;
    b.movie_filter = (g_video_fmv_filter >= 0 && g_video_fmv_filter <= 3) ? g_video_fmv_filter + 1 : 1;
    b.vsync_mode = vsync_to_block(g_video_vsync);
    b.rewind_enabled = g_rewind_enabled;
    b.disc_number = r.disc_selected;
    b.scanlines = g_video_scanlines;
    b.scanline_strength_pct = int32_t(g_video_scanline_strength * 100.0 + 0.5);
    b.internal_resolution = g_video_internal_res;
    b.dynamic_resolution = g_video_dynres;
    b.dynamic_resolution_floor = g_video_dynres_min;
    b.render_thread = g_render_thread;
    b.present_thread = g_present_thread;
    b.frame_generation = g_frame_generation;
}

void read_back_launcher_block(const VantoLauncherCSettings& shown, const VantoLauncherCSettings& e,
                              StartupRecord& r, KarvoV4::UserSettings& copy) {
#define KARVO_TAKE(field, setting, expr) \
    if (e.field != shown.field) {        \
        copy.setting.set = true;         \
        copy.setting.value = (expr);     \
    }
    KARVO_TAKE(fullscreen, fullscreen, e.fullscreen)
    KARVO_TAKE(audio_frequency, frequency, e.audio_frequency)
    KARVO_TAKE(skip_launcher, skip_launcher, e.skip_launcher != 0)
    KARVO_TAKE(window_width, window_width, e.window_width)
    KARVO_TAKE(renderer, renderer, e.renderer)
    KARVO_TAKE(supersampling, supersampling, e.supersampling)
    KARVO_TAKE(antialiasing, antialiasing, e.antialiasing != 0)
    KARVO_TAKE(texture_filter, texture_filtering, e.texture_filter != 0 ? 1 : 0)
    KARVO_TAKE(screen_model, crt_filter, e.screen_model)
    KARVO_TAKE(spu_quality, spu_hq, e.spu_quality != 0)
    KARVO_TAKE(geometry_correction, geometry_correction, e.geometry_correction != 0)
    KARVO_TAKE(perspective_texturing, perspective_texturing, e.perspective_texturing != 0)
    KARVO_TAKE(multitap, multitap, e.multitap != 0)
    KARVO_TAKE(multitap_analog, multitap_analog, e.multitap_analog != 0)
    KARVO_TAKE(rewind_enabled, rewind, e.rewind_enabled != 0)
    KARVO_TAKE(rewind_depth, rewind_depth, e.rewind_depth < 1 ? 50 : e.rewind_depth)
    KARVO_TAKE(rewind_interval, rewind_interval, e.rewind_interval < 1 ? 15 : e.rewind_interval)
    KARVO_TAKE(scanlines, scanlines, e.scanlines != 0)
    KARVO_TAKE(internal_resolution, internal_resolution, e.internal_resolution)
    KARVO_TAKE(dynamic_resolution, dynamic_resolution, e.dynamic_resolution != 0)
    KARVO_TAKE(dynamic_resolution_floor, dynamic_resolution_min, e.dynamic_resolution_floor)
    KARVO_TAKE(render_thread, render_thread, e.render_thread != 0)
    KARVO_TAKE(present_thread, present_thread, e.present_thread != 0)
    KARVO_TAKE(frame_generation, frame_generation, e.frame_generation != 0)
#undef KARVO_TAKE
    if (e.movie_filter != shown.movie_filter) {
        copy.fmv_filter.set = true;
        copy.fmv_filter.value = (e.movie_filter >= 1 && e.movie_filter <= 4) ? e.movie_filter - 1 : 0;
    }
    if (e.vsync_mode != shown.vsync_mode) {
        copy.vsync.set = true;
        copy.vsync.value = e.vsync_mode == 2 ? 0 : e.vsync_mode == 3 ? -1 : (g_video_vsync == 2 ? 2 : 1);
    }
    if (e.scanline_strength_pct != shown.scanline_strength_pct && e.scanline_strength_pct >= 0) {
        copy.scanline_strength.set = true;
        copy.scanline_strength.value = e.scanline_strength_pct / 100.0;
    }
    if (e.deadzone_percent != shown.deadzone_percent) {
        copy.deadzone.set = true;
        copy.deadzone.value = e.deadzone_percent * 32767 / 100;
    }
    KarvoV4::Setting<int32_t>* pads[4] = {&copy.rewind_pad, &copy.save_state_menu_pad, &copy.fast_forward_pad,
                                          &copy.fast_forward_toggle_pad};
    for (int i = 0; i < 4; ++i)
        if (e.hotkey_pads[i] != shown.hotkey_pads[i]) {
            pads[i]->set = true;
            pads[i]->value = normalize_hotkey_pad(e.hotkey_pads[i], i);
        }
    if (e.input_source != shown.input_source || std::strcmp(e.preferred_device, shown.preferred_device) != 0) {
        copy.device.set[0] = true;
        copy.device.value[0] = e.input_source == 2   ? (e.preferred_device[0] ? e.preferred_device : "gamepad")
                               : e.input_source == 1 ? "keyboard"
                                                     : "none";
    }
    // The player name is always the launcher's.
    copy.player_name.set = e.player_name[0] != '\0' || copy.player_name.set;
    copy.player_name.value = e.player_name;

    // The host runs with the edited values, overrides included.
    host_volume_set(e.volume);
    g_fullscreen = e.fullscreen;
    g_audio_freq = e.audio_frequency;
    r.skip_launcher = e.skip_launcher != 0;
    g_video_win_w = e.window_width;
    g_video_aa = e.antialiasing != 0;
    g_video_texfilter = e.texture_filter != 0 ? 1 : 0;
    g_video_screen = e.screen_model;
    g_audio_spu_hq = e.spu_quality != 0;
    g_video_geometry_correction = e.geometry_correction != 0;
    g_video_perspective_texturing = e.perspective_texturing != 0;
    g_rewind_enabled = e.rewind_enabled != 0;
    g_rewind_depth = e.rewind_depth < 1 ? 50 : e.rewind_depth;
    g_rewind_interval = e.rewind_interval < 1 ? 15 : e.rewind_interval;
    g_video_fmv_filter = (e.movie_filter >= 1 && e.movie_filter <= 4) ? e.movie_filter - 1 : 0;
    g_video_scanlines = e.scanlines != 0;
    if (e.scanline_strength_pct >= 0) g_video_scanline_strength = e.scanline_strength_pct / 100.0;
    int32_t* hp[4] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                      &g_hotkey_pad_fast_forward_toggle};
    for (int i = 0; i < 4; ++i) *hp[i] = normalize_hotkey_pad(e.hotkey_pads[i], i);
    if (e.memcard1_path[0]) r.card1 = anchor_on_exe_dir(r.argv0, e.memcard1_path);
    if (e.memcard2_path[0]) r.card2 = anchor_on_exe_dir(r.argv0, e.memcard2_path);
    r.enable1 = e.memcard1_enabled > 0;
    r.enable2 = e.memcard2_enabled > 0;
    r.multitap = e.multitap != 0;
    r.multitap_analog = g_force_digital_pads ? false : e.multitap_analog != 0;
    if (!(r.pad_mode_locked)) r.pad_mode = e.pad_mode;
    if (e.input_source == 2)
        r.controller_kind = e.preferred_device[0] ? e.preferred_device : "gamepad";
    else
        r.controller_kind = e.input_source == 1 ? "keyboard" : "none";
    if (e.language_index >= 0 && size_t(e.language_index) < r.languages.size())
        r.language = r.languages[size_t(e.language_index)].first;
}

LauncherOutcome run_launcher_phase(StartupRecord& r, std::string* chosen_media) {
    const bool show = launcher_should_show(r.cli.launcher_forced, r.cli.launcher_suppressed,
                                           std::getenv("PSX_NO_LAUNCHER") != nullptr, r.skip_launcher);
    if (!show) return LauncherOutcome::NotShown;
    launcher_boot_timing_mark("host:before_sdl_init");
    if (!psdl::Init(psdl::kInitVideo | psdl::kInitGamepad)) return LauncherOutcome::NotShown;
    launcher_boot_timing_mark("host:after_sdl_init");
    vanto_launcher_set_preserve_sdl(1);

    // Published for the verify callbacks, which run while the window is open.
    g_lnch_argv0 = r.argv0;
    g_lnch_expected_serial = r.serial;
    g_lnch_expected_crc = r.disc_crc;
    g_lnch_has_crc = r.has_disc_crc;
    g_lnch_netplay_available = false;

    VantoLauncherCSettings shown;
    fill_launcher_block(r, shown);
    // The launcher's BIOS: the chosen one, else the remembered one; a path
    // that does not exist is dropped before the window opens.
    {
        fs::path bios = r.cli.bios_chosen ? fs::path(r.cli.bios_path) : read_cached_path(r.argv0, "bios.cfg");
        fs::path found = bios.empty() ? fs::path() : resolve_bios_path(bios.string().c_str(), r.argv0);
        std::error_code ec;
        if (!found.empty() && fs::exists(found, ec)) {
            const fs::path canon = fs::weakly_canonical(found, ec);
            found = ec ? KarvoV4::host_absolute(found, ec) : canon;
        } else {
            found.clear();
        }
        put_text(shown.bios_path, sizeof shown.bios_path, found.string());
    }
    VantoLauncherCBiosVerify bv{};
    ae_bios_verify(shown.bios_path, &bv);
    const bool bios_ok = bv.ok == 1;
    if (!bios_ok) {
        shown.bios_path[0] = '\0';
        ae_bios_verify("", &bv);  // the empty path stands for the compiled-in default
    }
    if (r.cli.disc_path) {
        std::error_code ec;
        const fs::path d = normalize_disc_path_for_launch(*r.cli.disc_path);
        if (fs::is_regular_file(d, ec)) r.disc_path = d.string();
    }
    int32_t setup_needed = 1;
    {
        std::error_code ec;
        if (!r.disc_path.empty() && fs::is_regular_file(r.disc_path, ec)) {
            const DiscImageCheck dc = validate_disc_image(r.disc_path, r.serial);
            if (dc.readable && dc.iso_header)
                setup_needed = bios_ok ? 0 : 1;
            else
                r.disc_path.clear();
        } else {
            r.disc_path.clear();
        }
    }
    VantoLauncherCSettings block = shown;

    static const char* const kRenderers[3] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    static const char* const kShortcuts[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    static const int32_t kKeys[4] = {0, 0, 0, 0};
    int32_t pads[4] = {1272, 2040, 1528, 0};
    if (g_title_direct_shortcut >= 0) pads[g_title_direct_shortcut] = 1000 + (1 << g_title_direct_button);
    const std::string region = launcher_region_label(r.region_text, r.serial);
    VantoLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.game_title = r.display_name.empty() ? nullptr : r.display_name.c_str();
    info.region_label = region.c_str();
    info.player_count = r.players;
    info.system_display_name = "PLAYSTATION";
    info.system_id = "psx";
    info.capability_flag0 = 1;
    info.pad_mode_selectable = r.pad_mode_locked ? 0 : 1;
    info.pad_mode = r.pad_mode;
    info.device_locked = r.device_locked;
    const int32_t flags[14] = {0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, psx_bios_has_selectable() ? 1 : 0, 1};
    std::memcpy(info.capability_flags, flags, sizeof flags);
    info.media_noun = "Disc";
    info.disc_verify = ae_disc_verify;
    info.memcard_inspect = ae_memcard_inspect;
    info.renderer_labels = kRenderers;
    info.renderer_count = r.offer_vulkan ? 3 : 2;
    info.bios_verify = ae_bios_verify;
    info.geometry_options_shown = 1;
    info.flags_a[0] = info.flags_a[1] = 1;
    info.host_shortcuts_supported = 1;
    info.host_shortcut_labels = kShortcuts;
    info.host_shortcut_count = 4;
    info.capability_flag1 = 1;
    info.shortcut_key_defaults = kKeys;
    info.shortcut_pad_defaults = pads;
    info.window_icon_path = psx_window_icon_path(r.argv0);
    info.capability_flag2 = 1;
    info.flags_b[0] = info.flags_b[1] = 1;
    info.direct_shortcut = g_title_direct_shortcut + 1;
    info.setup_required = setup_needed;
    info.mod_provider = KarvoV4::mod_runtime_launcher_provider();

    const std::string title = (r.display_name.empty() ? std::string("PSX") : r.display_name) + " - Launcher";
    const std::string folder = exe_dir_from_argv(r.argv0).string();
    char out[1024] = {};
    psx_game_codegen_setup_apply(&info);
    launcher_boot_timing_mark("host:setup_checks_done");
    launcher_boot_timing_mark("host:before_run_window");
    const int32_t result =
        vanto_launcher_run_window(title.c_str(), &block, &info, folder.c_str(), r.disc_path.c_str(), out, sizeof out);
    launcher_boot_timing_mark("host:after_run_window");

    if (result == 0 || result == 1) {
        KarvoV4::UserSettings copy = r.user_file;
        read_back_launcher_block(shown, block, r, copy);
        if (result == 0) {
            if (out[0]) r.disc_path = out;
            if (block.bios_path[0]) {
                r.cli.bios_path = block.bios_path;
                write_cached_path(r.argv0, "bios.cfg", block.bios_path);
                r.cli.bios_chosen = true;
            } else {
                write_cached_path(r.argv0, "bios.cfg", fs::path());
                r.cli.bios_path = "bios/openbios.bin";
            }
            if (!r.disc_path.empty()) write_cached_path(r.argv0, "disc.cfg", r.disc_path);
        }
        KarvoV4::save_user_settings_logged(r.settings_path, copy);
        return result == 0 ? LauncherOutcome::Play : LauncherOutcome::Closed;
    }
    if (result == 3) {
        if (chosen_media) *chosen_media = out[0] ? out : r.disc_path;
        return LauncherOutcome::Relaunch;
    }
    return LauncherOutcome::NotShown;
}
