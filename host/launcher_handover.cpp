// Launcher hand-over on the main thread. The block and the game description
// live only around the call; the user's settings copy starts from the file
// record so that only the user's own edits are saved back.
#include "host/launcher_handover.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "config/config_loader.h"
#include "config/title_from_disc.h"
#include "host/bios_choice.h"
#include "host/disc_choice.h"
#include "host/disc_title.h"
#include "host/frame_cadence.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/launcher_callbacks.h"
#include "host/local_player.h"
#include "host/psx_window_icon.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "host/title_user_data.h"
#include "host/window_modes.h"
#include "launcher/karvo_codegen_host.h"
#include "launcher/launcher_shell.h"
#include "mods/mod_runtime_provider.h"
#include "platform/sdl/psx_sdl.h"
#include "runtime/exec/psx_bios_module.h"

namespace fs = std::filesystem;

namespace {

// Runs the launcher window between start-up and the game, carrying the settings across it in a
// flat C block. run_launcher_phase fills the block from the globals and the start-up record,
// settles BIOS and disc, opens the window on a copy, and compares that copy with the block as
// shown. Changed fields go to the settings file, while the run takes the edited values.
// Conversions out of the block must mirror those into it, or an untouched field comes back
// altered. Strings and arrays are handed over as bare pointers, so their owners must outlive the
// window call.
void put_text(char* dst, size_t size, const std::string& s) {
    std::strncpy(dst, s.c_str(), size - 1);
    dst[size - 1] = '\0';
}

// Cross-multiplying avoids division, so unreduced ratios match too: 32:18 gives 32 * 9 = 288 = 18
// * 16, which is mode 1. A ratio that is neither 16:9 nor 21:9 reads as mode 0.
int32_t aspect_mode() {
    if (g_video_aspect_num * 9 == g_video_aspect_den * 16) return 1;
    if (g_video_aspect_num * 9 == g_video_aspect_den * 21) return 2;
    return 0;
}

// The block has three values for the host's settings: 0 becomes 2, -1 becomes 3, and the rest
// become 1. Host values 1 and 2 therefore look alike in the block, which the way back has to allow
// for.
int32_t vsync_to_block(int32_t v) {
    return v == 0 ? 2 : v == -1 ? 3 : 1;
}

// The inverse of aspect_mode for its three results. A custom ratio such as 3:2 was shown as 0 and
// would come back as 4:3, so callers use this only after the user changed the field.
KarvoV4::AspectRatio aspect_of_block(int32_t v) {
    if (v == 1) return {16, 9};
    if (v == 2) return {21, 9};
    return {4, 3};
}

constexpr int32_t kFastForwardMin = 2, kFastForwardMax = 16;
// Labels and ids run parallel and are indexed by the renderer number. Vulkan stands last so that a
// count of 2 hides it without moving the others.
constexpr const char* kRendererLabels[3] = {"Software", "OpenGL (Recommended)", "Vulkan"};
constexpr const char* kRendererIds[3] = {"software", "opengl", "vulkan"};

}  // namespace

// The registry must be seeded before it is asked. A choice makes sense if a backend is selectable,
// if the registry is still empty, or if modules can be built beside the executable.
bool launcher_bios_choice_possible(const char* argv0) {
    psx_bios_bundled();  // seeds the registry
    if (psx_bios_has_selectable() || psx_bios_registry_count == 0) return true;
    const std::string exe = exe_dir_from_argv(argv0).string();
    return psx_bios_module_supported(exe.c_str()) != 0;
}

void install_launcher_bios_prepare(const char* argv0, VantoLauncherCGameInfo& info) {
    // Leaves alone a record that already has a generate or prepare function, so this must run
    // after the code-generation part has had its chance to fill one in.
    if (info.prepare_generate_fn || info.bios_prepare_fn) return;
    const std::string exe = exe_dir_from_argv(argv0).string();
    if (!psx_bios_module_supported(exe.c_str())) return;
    info.bios_prepare_fn = ae_bios_prepare;
    info.bios_prepare_title = "Prepare this BIOS";
    info.bios_prepare_note =
        "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
        "this machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
    info.bios_prepare_button = "Prepare BIOS";
    info.bios_prepare_progress = "Compiling your BIOS for this build\xE2\x80\xA6";
    info.bios_prepare_done = "BIOS ready \xE2\x80\x94 continue to the launcher.";
}

bool launcher_should_show(bool forced, bool suppressed, bool env_no_launcher, bool skip_setting) {
    // Forcing wins over all three reasons to skip: a forced launcher opens even with the
    // environment variable set and the skip setting on.
    if (forced) return true;
    return !(env_no_launcher || suppressed || skip_setting);
}

// Text from the title's configuration wins; the serial prefix is only the fallback. For example
// "slus-00001" is raised to upper case, its first four letters are SLUS, and the label is "(USA)".
// An unknown prefix or a serial of two characters or fewer gives an empty label.
std::string launcher_region_label(const std::string& region_text, const std::string& serial) {
    if (!region_text.empty()) return region_text;
    if (serial.size() <= 2) return {};
    std::string s;
    // The cast matters because toupper is undefined for a negative char, which a byte above 127
    // can be.
    for (char c : serial) s += char(std::toupper(static_cast<unsigned char>(c)));
    const std::string p4 = s.substr(0, 4);
    if (p4 == "SCUS" || p4 == "SLUS" || s.rfind("LSP", 0) == 0) return "(USA)";
    if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
    if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
    return {};
}

void fill_launcher_block(const StartupRecord& r, VantoLauncherCSettings& b) {
    // Fields not assigned below stay 0, and the text fields start out empty.
    std::memset(&b, 0, sizeof b);
    b.output_method = 2;
    // Whole multiples of 320, held within 1 to 4: a width of 1000 gives 3, and 1920 gives 6 and so
    // 4.
    int32_t scale = g_video_win_w / 320;
    b.window_scale = scale < 1 ? 1 : scale > 4 ? 4 : scale;
    b.fullscreen = g_fullscreen;
    b.linear_filtering = g_video_texfilter != 0;
    b.ignore_aspect_ratio = b.widescreen = aspect_mode() == 1;
    b.enable_audio = 1;
    b.audio_freq = g_audio_freq;
    b.volume = host_volume_get();
    // A kind that is neither "none" nor "keyboard" counts as a gamepad, including a particular
    // device's name. That name is put into preferred_device further down so that it survives the
    // trip.
    b.player_source[0] = r.controller_kind == "none" ? 0 : r.controller_kind == "keyboard" ? 1 : 2;
    // One dead zone serves every pad: the one the player gets.
    const int32_t dz = local_player_deadzone(r.deadzone_cfg, r.player_deadzone);
    // Converts the raw 0 to 32767 range to a rounded percentage: 8000 gives (800000 + 16383) /
    // 32767 = 24. Going back, 24 gives 7864, which again shows as 24.
    for (int32_t& d : b.deadzone) d = (dz * 100 + 16383) / 32767;
    b.skip_launcher = r.skip_launcher;
    // The host's one pad type; unset (0) lets the launcher give a keyboard
    // player the digital pad and a gamepad player the analog one.
    for (int32_t& p : b.pad_mode) p = r.pad_mode_set || r.pad_mode_locked ? r.pad_mode : 0;
    b.display_aspect = aspect_mode();
    b.window_width = g_video_win_w;
    const int32_t max_renderer = r.offer_vulkan ? 2 : 1;
    // A renderer this build does not offer falls back to OpenGL. Software is shown only when the
    // user's settings asked for it, so a 0 from elsewhere also becomes OpenGL.
    int32_t renderer = g_video_renderer;
    if (renderer < 0 || renderer > max_renderer) renderer = 1;
    if (renderer == 0 && !r.renderer_from_settings) renderer = 1;
    b.renderer = renderer;
    b.supersampling = g_video_scale;
    b.antialiasing = g_video_aa != 0;
    b.texture_filter = g_video_texfilter;
    b.screen_kind = g_video_screen;
    b.frame_interp = g_frame_interpolation;
    b.interp_fps = g_frame_interpolation_fps;
    b.spu_hq = g_audio_spu_hq;
    b.skip_fmv = g_auto_skip_fmv;
    b.turbo_loads = g_turbo_loads_enabled;
    // The block carries a position in r.languages, not the language code. A code that is not in
    // the list leaves the index at 0, the first entry.
    for (size_t i = 0; i < r.languages.size(); ++i)
        if (r.languages[i].first == r.language) b.language = int32_t(i);
    // Only a provisional value: run_launcher_phase replaces it with the resolved path, or with an
    // empty one, before the window opens.
    put_text(b.bios_path, sizeof b.bios_path, r.cli.bios_chosen ? r.cli.bios_path : std::string());
    put_text(b.memcard1_path, sizeof b.memcard1_path,
             r.card1.empty() ? (r.memcard_dir / "card1.mcd").string() : r.card1.string());
    put_text(b.memcard2_path, sizeof b.memcard2_path,
             r.card2.empty() ? (r.memcard_dir / "card2.mcd").string() : r.card2.string());
    // A disabled card is -1 rather than 0. The way back tests for greater than 0, so both would
    // read as off.
    b.memcard1_enabled = r.enable1 ? 1 : -1;
    b.memcard2_enabled = r.enable2 ? 1 : -1;
    b.adaptive_view = g_ws_adaptive_view ? 1 : 0;
    put_text(b.netplay_name, sizeof b.netplay_name, r.user_file.player_name.value);
    if (b.player_source[0] == 2 && r.controller_kind != "auto" && r.controller_kind != "gamepad" &&
        r.controller_kind != "controller")
        put_text(b.preferred_device, sizeof b.preferred_device, r.controller_kind);
    b.geometry_correction = g_video_geometry_correction;
    b.perspective_texturing = g_video_perspective_texturing;
    b.multitap = r.multitap;
    b.multitap_analog = r.multitap_analog;
    // The order rewind, save-state menu, fast-forward, fast-forward toggle is shared with the
    // pointer arrays in read_back_launcher_block, the shortcut labels and the defaults. Changing
    // one alone would swap the shortcuts.
    const int32_t pads[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                             g_hotkey_pad_fast_forward_toggle};
    for (int i = 0; i < 4; ++i) b.assist_pads[i] = normalize_hotkey_pad(pads[i], i);
    // The speed comes from the environment only; the launcher just shows it.
    const int32_t ff = manual_fast_forward_multiplier();
    b.fast_forward_speed = ff < kFastForwardMin   ? kFastForwardMin
                           : ff > kFastForwardMax ? kFastForwardMax
                                                  : ff;
    b.assist_enabled = g_assist_shortcuts_on ? 1 : 0;
    // A depth or interval below 1 is replaced by 50 or 15, and the same numbers are used when the
    // block is read back.
    b.rewind_depth = g_rewind_depth < 1 ? 50 : g_rewind_depth;
    b.rewind_interval = g_rewind_interval < 1 ? 15 : g_rewind_interval;
    // The block counts from 1, one above the setting: 0 to 3 travel as 1 to 4, and an out-of-range
    // setting is shown as 1.
    b.fmv_filter = (g_video_fmv_filter >= 0 && g_video_fmv_filter <= 3) ? g_video_fmv_filter + 1 : 1;
    b.vsync = vsync_to_block(g_video_vsync);
    b.rewind_enabled = g_rewind_enabled;
    b.disc_index = r.disc_selected;
    if (renderer >= 0 && renderer <= max_renderer)
        put_text(b.renderer_id, sizeof b.renderer_id, kRendererIds[renderer]);
    b.scanlines = g_video_scanlines;
    // Adding 0.5 rounds before the cut to an integer, so a strength stored slightly below 0.29
    // still shows as 29.
    b.scanline_strength = int32_t(g_video_scanline_strength * 100.0 + 0.5);
    // Unset, the launcher shows what the current scale gives.
    b.internal_resolution =
        g_video_internal_res != 0 ? g_video_internal_res : internal_resolution_for_launcher();
    b.dynamic_resolution = g_video_dynres;
    b.dynamic_resolution_floor = g_video_dynres_min;
    b.render_thread = g_render_thread;
    b.present_thread = g_present_thread;
    b.frame_generation = g_frame_generation;
}

// Works in two halves. The first puts only the fields that differ from shown into the settings
// copy; the second sets globals and the record for this run. Saving by difference keeps a
// command-line or environment override, visible in the block but never edited, out of the settings
// file.
void read_back_launcher_block(const VantoLauncherCSettings& shown, const VantoLauncherCSettings& e,
                              StartupRecord& r, KarvoV4::UserSettings& copy) {
#define KARVO_TAKE(field, setting, expr) \
    if (e.field != shown.field) {        \
        copy.setting.set = true;         \
        copy.setting.value = (expr);     \
    }
    // Each of these lines marks the setting as set and stores the converted value, but only when
    // the field was edited. An untouched setting keeps both the value and the set flag it had in
    // the file.
    KARVO_TAKE(fullscreen, fullscreen, e.fullscreen)
    KARVO_TAKE(audio_freq, frequency, e.audio_freq)
    KARVO_TAKE(skip_launcher, skip_launcher, e.skip_launcher != 0)
    KARVO_TAKE(window_width, window_width, e.window_width)
    KARVO_TAKE(renderer, renderer, e.renderer)
    KARVO_TAKE(supersampling, supersampling, e.supersampling)
    KARVO_TAKE(antialiasing, antialiasing, e.antialiasing != 0)
    KARVO_TAKE(texture_filter, texture_filtering, e.texture_filter != 0 ? 1 : 0)
    KARVO_TAKE(screen_kind, crt_filter, e.screen_kind)
    KARVO_TAKE(frame_interp, frame_interpolation, e.frame_interp != 0)
    KARVO_TAKE(interp_fps, frame_interpolation_fps, e.interp_fps)
    KARVO_TAKE(spu_hq, spu_hq, e.spu_hq != 0)
    KARVO_TAKE(adaptive_view, adaptive_view, e.adaptive_view != 0)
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
    if (e.display_aspect != shown.display_aspect) {
        copy.aspect_ratio.set = true;
        copy.aspect_ratio.value = aspect_of_block(e.display_aspect);
    }
    if (e.fmv_filter != shown.fmv_filter) {
        copy.fmv_filter.set = true;
        // Undoes the shift of one made when the block was filled: 3 is stored as 2. A value
        // outside 1 to 4 is stored as 0.
        copy.fmv_filter.value = (e.fmv_filter >= 1 && e.fmv_filter <= 4) ? e.fmv_filter - 1 : 0;
    }
    if (e.vsync != shown.vsync) {
        copy.vsync.set = true;
        copy.vsync.value = e.vsync == 2 ? 0 : e.vsync == 3 ? -1 : (g_video_vsync == 2 ? 2 : 1);
    }
    // A negative strength is not a percentage, so it is neither saved here nor applied to the
    // global below.
    if (e.scanline_strength != shown.scanline_strength && e.scanline_strength >= 0) {
        copy.scanline_strength.set = true;
        copy.scanline_strength.value = e.scanline_strength / 100.0;
    }
    if (e.deadzone[0] != shown.deadzone[0]) {
        // One dead zone serves every pad: the per-port values read from the
        // file would otherwise win over the edit, now and at the next start.
        const int32_t dz = e.deadzone[0] * 32767 / 100;
        copy.deadzone.set = true;
        copy.deadzone.value = dz;
        for (int p = 0; p < 5; ++p) {
            copy.port_deadzone.set[p] = true;
            copy.port_deadzone.value[p] = dz;
        }
        r.deadzone_cfg = dz;
        r.player_deadzone = dz;
    }
    // Pointers into the copy let one loop serve four separate settings, in the order in which
    // assist_pads was filled.
    KarvoV4::Setting<int32_t>* pads[4] = {&copy.rewind_pad, &copy.save_state_menu_pad, &copy.fast_forward_pad,
                                          &copy.fast_forward_toggle_pad};
    for (int i = 0; i < 4; ++i)
        if (e.assist_pads[i] != shown.assist_pads[i]) {
            pads[i]->set = true;
            pads[i]->value = normalize_hotkey_pad(e.assist_pads[i], i);
        }
    if (e.player_source[0] != shown.player_source[0] ||
        std::strcmp(e.preferred_device, shown.preferred_device) != 0) {
        // Only port 0 is the launcher's to change. A gamepad without a named device is saved as
        // the word "gamepad", which fill_launcher_block treats as any pad.
        copy.device.set[0] = true;
        copy.device.value[0] = e.player_source[0] == 2
                                   ? (e.preferred_device[0] ? e.preferred_device : "gamepad")
                               : e.player_source[0] == 1 ? "keyboard"
                                                         : "none";
    }
    // The player name is always the launcher's.
    char name[sizeof e.netplay_name + 1] = {};
    // The local buffer is one byte longer than the field and zeroed, so the name is terminated
    // even if it fills the field completely.
    std::memcpy(name, e.netplay_name, sizeof e.netplay_name);
    // Once a name has been set in the file, the flag stays on even for an empty name; clearing the
    // field is therefore saved as a cleared name.
    copy.player_name.set = name[0] != '\0' || copy.player_name.set;
    copy.player_name.value = name;

    // The host runs with the edited values, overrides included.
    host_volume_set(e.volume);
    g_fullscreen = e.fullscreen;
    g_audio_freq = e.audio_freq;
    r.skip_launcher = e.skip_launcher != 0;
    g_video_win_w = e.window_width;
    g_video_aa = e.antialiasing != 0;
    g_video_texfilter = e.texture_filter != 0 ? 1 : 0;
    g_video_screen = e.screen_kind;
    g_frame_interpolation = e.frame_interp != 0;
    g_frame_interpolation_fps = e.interp_fps;
    g_audio_spu_hq = e.spu_hq != 0;
    // Guarded, unlike its neighbours, because the block knows only three ratios. Without the test
    // a custom ratio of 3:2 would turn into 4:3 just by opening the launcher.
    if (e.display_aspect != shown.display_aspect) {
        const KarvoV4::AspectRatio a = aspect_of_block(e.display_aspect);
        g_video_aspect_num = a.width;
        g_video_aspect_den = a.height;
    }
    // The speed the Assist Tools page shows is the environment's; a change there holds for this run.
    if (e.fast_forward_speed != shown.fast_forward_speed) set_manual_fast_forward_multiplier(e.fast_forward_speed);
    g_assist_shortcuts_on = e.assist_enabled != 0;
    g_ws_adaptive_view = e.adaptive_view != 0;
    g_video_geometry_correction = e.geometry_correction != 0;
    g_video_perspective_texturing = e.perspective_texturing != 0;
    g_rewind_enabled = e.rewind_enabled != 0;
    g_rewind_depth = e.rewind_depth < 1 ? 50 : e.rewind_depth;
    g_rewind_interval = e.rewind_interval < 1 ? 15 : e.rewind_interval;
    g_video_fmv_filter = (e.fmv_filter >= 1 && e.fmv_filter <= 4) ? e.fmv_filter - 1 : 0;
    // The block value 1 stands for both 1 and 2, so the old global is asked: a host running with 2
    // keeps 2 when the user did not touch the field.
    g_video_vsync = e.vsync == 2 ? 0 : e.vsync == 3 ? -1 : (g_video_vsync == 2 ? 2 : 1);
    g_video_scanlines = e.scanlines != 0;
    if (e.scanline_strength >= 0) g_video_scanline_strength = e.scanline_strength / 100.0;
    int32_t* hp[4] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                      &g_hotkey_pad_fast_forward_toggle};
    for (int i = 0; i < 4; ++i) *hp[i] = normalize_hotkey_pad(e.assist_pads[i], i);
    // An empty card path means no new choice and leaves the record's path alone. Whether the card
    // is in use is decided by the enabled flags, not by the path.
    if (e.memcard1_path[0]) r.card1 = anchor_on_exe_dir(r.argv0, e.memcard1_path);
    if (e.memcard2_path[0]) r.card2 = anchor_on_exe_dir(r.argv0, e.memcard2_path);
    r.enable1 = e.memcard1_enabled > 0;
    r.enable2 = e.memcard2_enabled > 0;
    r.multitap = e.multitap != 0;
    // When digital pads are forced, the run ignores the analog multitap choice, but the first half
    // has already saved the user's edit.
    r.multitap_analog = g_force_digital_pads ? false : e.multitap_analog != 0;
    // Only the values 1 and 2 are a pad choice. A 0 means the launcher picked by player kind, and
    // pad_mode_set then stays as it was, so the block shows 0 again next time.
    if (!(r.pad_mode_locked) && (e.pad_mode[0] == 1 || e.pad_mode[0] == 2)) {
        r.pad_mode = e.pad_mode[0];
        r.pad_mode_set = true;
    }
    // The device name is measured with strnlen because a field filled to its last byte may have no
    // terminator.
    if (e.player_source[0] == 2)
        r.controller_kind =
            e.preferred_device[0]
                ? std::string(e.preferred_device, strnlen(e.preferred_device, sizeof e.preferred_device))
                : "gamepad";
    else
        r.controller_kind = e.player_source[0] == 1 ? "keyboard" : "none";
    // The index comes from outside and is checked against the list; a title without languages
    // keeps its current setting.
    if (e.language >= 0 && size_t(e.language) < r.languages.size())
        r.language = r.languages[size_t(e.language)].first;
}

// Called only when the user presses on to play, after read_back_launcher_block has taken its
// differences. It writes to the block's supersampling, so running it first would make that look
// like a user edit.
void apply_launcher_video(VantoLauncherCSettings& e, const StartupRecord& r) {
    // The renderer and the picture size the launcher chose are the ones this run brings up.
    const int32_t max_renderer = r.offer_vulkan ? 2 : 1;
    g_video_renderer = e.renderer >= 0 && e.renderer <= max_renderer ? e.renderer : 1;
    const int32_t ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    // Accepts 1 to 8640 lines, or -1 as a special value. Other numbers, 0 among them, fall back to
    // the current global, and if that is 0 too, to the lines that the supersampling factor gives.
    int32_t lines = e.internal_resolution;
    if ((lines < 1 || lines > 8640) && lines != -1)
        lines = g_video_internal_res != 0 ? g_video_internal_res
                                          : psx_ir_from_supersampling(std::max(e.supersampling, 1), ref);
    g_video_internal_res = lines;
    const int32_t cap = g_video_renderer == 1 ? 32 : 4;
    // Rounds up so the picture is never rendered smaller than asked, within the renderer's cap.
    // With 240 reference lines, 1080 gives (1080 + 239) / 240 = 5 on OpenGL but 4 elsewhere; -1 is
    // not above the reference and gives 1.
    g_video_scale = lines > ref ? std::min((lines + ref - 1) / ref, cap) : 1;
    // The block's field stops at 4 even where OpenGL scales further; internal_resolution carries
    // the exact figure.
    e.supersampling = std::min(g_video_scale, 4);
    g_video_dynres = e.dynamic_resolution;
    g_video_dynres_min = e.dynamic_resolution_floor;
    g_render_thread = e.render_thread != 0;
    g_present_thread = e.present_thread != 0;
    g_frame_generation = e.frame_generation != 0;
}

// A disc picked in the launcher: its title and region as a start with it
// would derive them, and the native build offer of its title folder when
// this start had none. The start's own disc is left as the start knew it.
struct MediaChosenState {
    // Compared with each picked path so that the start's own disc is recognised and left alone.
    std::string start_disc;
    // These strings own the text that launcher_media_chosen puts into the game record as pointers.
    // They must live as long as the launcher may read it, and a later pick replaces them.
    std::string title, region;
};

// Returns 1 when the record was changed and 0 when the launcher should keep what it shows. A bad
// argument, the start's own disc and a disc that is no recognisable title all give 0 with the
// record untouched.
int32_t launcher_media_chosen(void* user, const char* path, VantoLauncherCGameInfo* out) {
    auto* st = static_cast<MediaChosenState*>(user);
    if (!st || !path || !*path || !out) return 0;
    std::error_code ec;
    // Compares the files rather than the text, so the same disc reached through another spelling
    // or a link still matches. On an error the result is false and the disc is handled as a new
    // one.
    if (!st->start_disc.empty() && fs::equivalent(fs::path(path), fs::path(st->start_disc), ec)) return 0;
    const KarvoV4::DiscTitle t = KarvoV4::derive_title_config_from_disc(path);
    // The disc's own data is the base. A readable game.toml beside it takes over, with the disc
    // passed in to complete it, and a broken one throws and brings the base back.
    KarvoV4::GameConfig c = t.config;
    const fs::path beside = fs::absolute(fs::path(path), ec).parent_path() / "game.toml";
    if (fs::is_regular_file(beside, ec)) {
        try {
            c = KarvoV4::load_game_config(beside);
            KarvoV4::fill_title_config_from_disc(c, t);
        } catch (const std::exception&) {
            c = t.config;
        }
    }
    if (c.name.empty() && !t.has_executable) return 0;
    st->title = c.name;
    st->region = launcher_region_label(c.region, c.id);
    out->title = st->title.empty() ? nullptr : st->title.c_str();
    out->subtitle = st->region.c_str();
    out->codegen_available = 1;
    // A native build already on offer at start is kept. Otherwise the picked disc must be
    // registered before the setup call, which works on the record for that disc.
    if (!codegen::host_offers_native_build()) {
        codegen::host_set_startup_disc(path);
        psx_game_codegen_setup_apply(out);
    }
    return 1;
}

void fill_launcher_game_info(const StartupRecord& r, VantoLauncherCGameInfo& info) {
    // Static because the record keeps a pointer to this array after the function has returned.
    static const char* const kShortcuts[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    std::memset(&info, 0, sizeof info);
    // The pointer reaches into the start-up record, so display_name must not change while the
    // launcher uses info. An empty name is passed as null.
    info.title = r.display_name.empty() ? nullptr : r.display_name.c_str();
    info.player_count = r.players;
    info.system_name = "PLAYSTATION";
    info.system_id = "psx";
    info.media_noun = "Disc";
    info.gamepads_offered = 1;
    info.pad_modes_offered = r.pad_mode_locked ? 0 : 1;
    info.default_pad_mode = r.pad_mode;
    info.aspect_mask = 1u | 2u | 4u;
    info.window_size_offered = 1;
    info.renderer_offered = 1;
    info.internal_res_offered = 1;
    info.supersampling_offered = 1;
    info.texture_filter_offered = 1;
    info.screen_kind_offered = 1;
    info.frame_interp_offered = 1;
    info.spu_hq_offered = 1;
    // Movie skipping and fast loads are legacy switches the host forces off.
    info.skip_fmv_offered = 0;
    info.turbo_loads_offered = 0;
    info.bios_used = launcher_bios_choice_possible(r.argv0) ? 1 : 0;
    info.deadzone_step5 = 1;
    info.disc_verify_fn = ae_disc_verify;
    info.memcard_inspect_fn = ae_memcard_inspect;
    info.bios_verify_fn = ae_bios_verify;
    info.renderer_labels = kRendererLabels;
    info.renderer_ids = kRendererIds;
    // Has to agree with max_renderer in fill_launcher_block and apply_launcher_video, or the list
    // would offer a renderer that is then replaced by OpenGL.
    info.renderer_count = r.offer_vulkan ? 3 : 2;
    info.adaptive_view_offered = 1;
    info.rewind_offered = 1;
    info.vsync_offered = 1;
    info.fmv_filter_offered = 1;
    info.scanlines_offered = 1;
    info.netplay_offered = 0;  // no netplay table in this host
    info.mod_provider = KarvoV4::mod_runtime_launcher_provider();
    info.assist_page_offered = 1;
    info.assist_page_text =
        "Rewind, the save-state menu and fast-forward, with the speed fast-forward runs at. The shortcuts "
        "below open them in the game window, which shows what is running.";
    info.assist_offered = 1;
    info.assist_labels = kShortcuts;
    info.assist_count = 4;
    const int32_t pads[4] = {1272, 2040, 1528, 0};
    for (int i = 0; i < 4; ++i) info.assist_pad_defaults[i] = pads[i];
    // A title may bind one shortcut to a single button, written as 1000 plus that button's bit:
    // button 3 gives 1000 + 8 = 1008. The range check keeps an unset, negative index out of the
    // array.
    if (g_title_direct_shortcut >= 0 && g_title_direct_shortcut < 4)
        info.assist_pad_defaults[g_title_direct_shortcut] = 1000 + (1 << g_title_direct_button);
    // Counts from 1, so a title without a direct shortcut, held as -1, gives 0.
    info.assist_chord_action = g_title_direct_shortcut + 1;
    info.fast_forward_speed_min = kFastForwardMin;
    info.fast_forward_speed_max = kFastForwardMax;
    info.device_locked = r.device_locked;
    info.geometry_options_shown = g_video_pgxp_mod_only ? 0 : 1;
}

// Starts from a copy of the shown block, so paths and names pass through, and overwrites the
// settings from a default-constructed UserSettings. The same conversions as in fill_launcher_block
// apply; a default written in another scale would show a wrong value after a reset.
void fill_launcher_defaults(const StartupRecord& r, const VantoLauncherCSettings& shown,
                            VantoLauncherCSettings& d) {
    // The user's files, cards and names stay; every setting takes its default.
    const KarvoV4::UserSettings u;
    d = shown;
    d.assist_enabled = 1;
    d.fullscreen = u.fullscreen.value;
    d.window_width = u.window_width.value;
    int32_t scale = d.window_width / 320;
    d.window_scale = scale < 1 ? 1 : scale > 4 ? 4 : scale;
    d.linear_filtering = d.texture_filter = u.texture_filtering.value != 0;
    d.ignore_aspect_ratio = d.widescreen = 0;
    d.display_aspect = 0;
    d.adaptive_view = u.adaptive_view.value;
    d.audio_freq = u.frequency.value;
    d.player_source[0] = 1;
    d.preferred_device[0] = '\0';
    for (int32_t& z : d.deadzone) z = (u.deadzone.value * 100 + 16383) / 32767;
    d.skip_launcher = u.skip_launcher.value;
    // A pad type locked by the title is not a user setting, so a reset keeps it.
    for (int32_t& p : d.pad_mode) p = r.pad_mode_locked ? r.pad_mode : u.pad_mode.value[0];
    d.renderer = u.renderer.value;
    put_text(d.renderer_id, sizeof d.renderer_id, kRendererIds[1]);
    d.supersampling = u.supersampling.value;
    d.antialiasing = u.antialiasing.value;
    d.screen_kind = u.crt_filter.value;
    d.frame_interp = u.frame_interpolation.value;
    d.interp_fps = u.frame_interpolation_fps.value;
    d.spu_hq = u.spu_hq.value;
    d.skip_fmv = d.turbo_loads = 0;
    d.geometry_correction = u.geometry_correction.value;
    d.perspective_texturing = u.perspective_texturing.value;
    d.multitap = u.multitap.value;
    d.multitap_analog = g_force_digital_pads ? 0 : u.multitap_analog.value;
    const int32_t pads[4] = {u.rewind_pad.value, u.save_state_menu_pad.value, u.fast_forward_pad.value,
                             u.fast_forward_toggle_pad.value};
    for (int i = 0; i < 4; ++i) d.assist_pads[i] = normalize_hotkey_pad(pads[i], i);
    d.rewind_enabled = u.rewind.value;
    d.rewind_depth = u.rewind_depth.value;
    d.rewind_interval = u.rewind_interval.value;
    // Shifted by one because the block counts the filter from 1.
    d.fmv_filter = u.fmv_filter.value + 1;
    d.vsync = vsync_to_block(u.vsync.value);
    d.scanlines = u.scanlines.value;
    d.scanline_strength = int32_t(u.scanline_strength.value * 100.0 + 0.5);
    d.internal_resolution = u.internal_resolution.value;
    d.dynamic_resolution = u.dynamic_resolution.value;
    d.dynamic_resolution_floor = u.dynamic_resolution_min.value;
    d.render_thread = u.render_thread.value;
    d.present_thread = u.present_thread.value;
    d.frame_generation = u.frame_generation.value;
}

// The offscreen and dummy drivers start without error but put nothing on a screen, so a successful
// video start alone does not mean the user can see a launcher. A null or empty name counts as no
// display.
bool launcher_video_driver_shows(const char* driver) {
    return driver && *driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

// On true the video subsystem stays initialised for the caller; on false it has been shut down
// again or never came up.
bool launcher_display_available() {
    if (!psdl::Init(psdl::kInitVideo)) return false;
    const bool shows = launcher_video_driver_shows(psdl::GetCurrentVideoDriver());
    if (!shows) psdl::QuitSubSystem(psdl::kInitVideo);  // kept up for the window otherwise
    return shows;
}

// Tries the remembered disc first, then the demo beside the executable. A remembered disc that has
// since been moved or deleted is passed over, and an empty path means neither exists.
fs::path launcher_fallback_disc(const char* argv0) {
    std::error_code ec;
    const fs::path stored = read_cached_path(argv0, "disc.cfg");
    if (!stored.empty()) {
        const fs::path d = resolve_persisted_disc_path(stored, exe_dir_from_argv(argv0));
        if (!d.empty() && fs::is_regular_file(d, ec)) return d;
    }
    const fs::path demo = exe_dir_from_argv(argv0) / "demo" / "demo.cue";
    if (fs::is_regular_file(demo, ec)) return demo;
    return {};
}

// Returns Play or Closed after the user's edits are saved, Relaunch with the chosen disc in
// chosen_media, and NotShown when the launcher was skipped or could not run. The record and the
// globals are changed in place, so the caller continues from them.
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
    g_lnch_expected_region = r.region_text;
    g_lnch_expected_crc = r.disc_crc;
    g_lnch_has_crc = r.has_disc_crc;
    g_lnch_netplay_available = false;

    VantoLauncherCSettings shown;
    fill_launcher_block(r, shown);
    // The launcher's BIOS: the chosen one, else the remembered one; a path
    // that does not exist is dropped before the window opens. With no path
    // and nothing remembered, a retail image lying nearby is adopted.
    const bool bios_possible = launcher_bios_choice_possible(r.argv0);
    {
        const bool chosen = bios_possible && r.cli.bios_chosen && !r.cli.bios_path.empty();
        fs::path bios = chosen ? fs::path(r.cli.bios_path) : read_cached_path(r.argv0, "bios.cfg");
        fs::path found = bios.empty() ? fs::path() : resolve_bios_path(bios.string().c_str(), r.argv0);
        std::error_code ec;
        if (!found.empty() && fs::exists(found, ec)) {
            // Brings the path to one full form. If that fails, an absolute path is used instead,
            // since the file is known to exist.
            const fs::path canon = fs::weakly_canonical(found, ec);
            found = ec ? KarvoV4::host_absolute(found, ec) : canon;
        } else {
            found.clear();
        }
        // The test is on the sidecar file, not on its content: once a bios.cfg exists, no image is
        // adopted unasked, even if the path in it led nowhere.
        if (bios_possible && found.empty() && !fs::exists(sidecar_cfg_path(r.argv0, "bios.cfg"), ec)) {
            found = discover_retail_bios_near(r.argv0);
            if (!found.empty()) {
                write_cached_path(r.argv0, "bios.cfg", found);
                std::fprintf(stderr, "karvo: setup adopted retail BIOS %s\n", found.string().c_str());
            }
        }
        put_text(shown.bios_path, sizeof shown.bios_path, found.string());
    }
    VantoLauncherCBiosVerify bv{};
    ae_bios_verify(shown.bios_path, &bv);
    // An empty path can pass too, when OpenBIOS is bundled and allowed, so no chosen image does
    // not by itself mean that setup is needed.
    const bool bios_ok = bv.ok == 1;
    if (!bios_ok) {
        shown.bios_path[0] = '\0';
        ae_bios_verify("", &bv);  // the empty path stands for the compiled-in default
    }
    if (r.cli.disc_path) {
        std::error_code ec;
        const fs::path d = normalize_disc_path_for_launch(*r.cli.disc_path);
        // A command-line disc that is not a regular file is ignored, and the disc already in the
        // record or the fallback is used.
        if (fs::is_regular_file(d, ec)) r.disc_path = d.string();
    }
    if (r.disc_path.empty()) r.disc_path = launcher_fallback_disc(r.argv0).string();
    // Assumes setup until proven otherwise: it drops to 0 only for a readable disc with an ISO
    // header together with a usable BIOS.
    int32_t setup_needed = 1;
    {
        std::error_code ec;
        if (!r.disc_path.empty() && fs::is_regular_file(r.disc_path, ec)) {
            // Only readability and the ISO header count here. A disc that fails is cleared from
            // the record, so the launcher opens without one.
            const DiscImageCheck dc = validate_disc_image(r.disc_path, r.serial);
            if (dc.readable && dc.iso_header)
                setup_needed = bios_ok ? 0 : 1;
            else
                r.disc_path.clear();
        } else {
            r.disc_path.clear();
        }
    }
    // A disc without a game.toml shows its own title, serial and region.
    if (!r.has_title && !r.disc_path.empty() && r.derived_disc != r.disc_path) {
        adopt_disc_title(r, r.disc_path, false);
        start_mod_runtime(r);
        // Published a second time because adopting the disc's title can change serial and region;
        // otherwise the disc check would compare with the values from before.
        g_lnch_expected_serial = r.serial;
        g_lnch_expected_region = r.region_text;
    }
    // From here on shown must stay untouched. The window edits block, and the difference between
    // the two is what counts as the user's changes.
    VantoLauncherCSettings block = shown;

    VantoLauncherCSettings defaults;
    fill_launcher_defaults(r, block, defaults);
    std::vector<const char*> language_labels;
    // The labels point into r.languages, which therefore must not be changed until the window has
    // closed.
    for (const auto& l : r.languages) language_labels.push_back(l.second.c_str());
    const std::string region = launcher_region_label(r.region_text, r.serial);
    const fs::path folder_path = exe_dir_from_argv(r.argv0);
    // The controller page edits the bindings the game of this start reads.
    const fs::path binds_folder = title_user_data::bindings_folder(r);
    const std::string config_path = (binds_folder / "config.ini").string();
    const std::string keybinds_path = (binds_folder / "keybinds.ini").string();
    VantoLauncherCGameInfo info;
    fill_launcher_game_info(r, info);
    info.subtitle = region.c_str();
    info.config_path = config_path.c_str();
    info.keybinds_path = keybinds_path.c_str();
    info.language_labels = language_labels.empty() ? nullptr : language_labels.data();
    // The resolution presets, and the current resolution as its own entry when it is none of them.
    std::vector<const char*> res_labels;
    std::vector<int32_t> res_values;
    bool preset = false;
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        res_labels.push_back(p.label);
        res_values.push_back(p.lines);
        preset |= p.lines == block.internal_resolution;
    }
    char res_extra[48] = {};
    // A resolution that is no preset gets its own entry, so the list can show what is in force.
    // With 240 reference lines, 1000 becomes "5x (1000 lines)". The values -1, 0 and 1 are left
    // out.
    if (block.internal_resolution > 1 && !preset) {
        const int32_t ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
        std::snprintf(res_extra, sizeof res_extra, "%dx (%d lines)",
                      (block.internal_resolution + ref - 1) / ref, block.internal_resolution);
        res_labels.push_back(res_extra);
        res_values.push_back(block.internal_resolution);
    }
    // Taken only after the last push_back, because a growing vector may move its storage and leave
    // the pointer dangling.
    info.internal_res_labels = res_labels.data();
    info.internal_res_values = res_values.data();
    info.internal_res_count = int32_t(res_labels.size());
    info.internal_res_note =
        "Above 4x: OpenGL only. Past 16x on Apple GPUs only the displayed frame is kept at full resolution.";
    info.language_count = int32_t(language_labels.size());
    info.setup_required = setup_needed;
    info.settings_defaults = &defaults;
    info.icon_path = psx_window_icon_path(r.argv0);

    const std::string title = (r.display_name.empty() ? std::string("PSX") : r.display_name) + " - Launcher";
    const std::string folder = folder_path.string();
    char out[1024] = {};
    // The title's discs; the code-generation part may replace the roster.
    std::vector<std::string> disc_texts;
    std::vector<VantoLauncherCDiscEntry> roster;
    // The texts are completed in one loop before the second takes their pointers; adding a string
    // later could move the short ones. Numbers start at 1, so a disc_index of 0 can mean no
    // choice.
    if (r.discs.size() > 1) {
        for (const fs::path& d : r.discs) disc_texts.push_back(normalize_disc_path_for_launch(d).string());
        for (size_t i = 0; i < disc_texts.size(); ++i)
            roster.push_back({int32_t(i + 1), "", disc_texts[i].c_str()});
        info.disc_roster = roster.data();
        info.disc_roster_count = int32_t(roster.size());
    }
    // The code-generation setup works for the disc registered here, so the two calls must stay in
    // this order.
    codegen::host_set_startup_disc(r.disc_path.c_str());
    psx_game_codegen_setup_apply(&info);
    // Static storage keeps the title and region texts valid after this function returns.
    // start_disc is set anew on each run, once the disc is settled.
    static MediaChosenState chosen;
    chosen.start_disc = r.disc_path;
    info.media_chosen_fn = launcher_media_chosen;
    info.media_chosen_user = &chosen;
    // Decided after the setup call, which may supply prepare_generate_fn. Without it, an empty
    // registry still means that a rebuild can add a BIOS.
    g_lnch_can_regen = info.prepare_generate_fn ? true : psx_bios_registry_count == 0;
    install_launcher_bios_prepare(r.argv0, info);
    launcher_boot_timing_mark("host:setup_checks_done");
    launcher_boot_timing_mark("host:before_run_window");
    // The call blocks until the window closes. It edits block in place and writes the picked disc
    // to out, which stays empty when there is none.
    const int32_t result = vanto_launcher_run_window(title.c_str(), &block, &info, folder.c_str(),
                                                     r.disc_path.c_str(), out, sizeof out);
    launcher_boot_timing_mark("host:after_run_window");

    // Result 0 is play and 1 is close; both save the edits. Result 3 asks for a relaunch and skips
    // the read-back, so edits in block are not saved on that path.
    if (result == 0 || result == 1) {
        // Starts from the file's own values, not from the globals, so overrides active in this run
        // do not reach the file.
        KarvoV4::UserSettings copy = r.user_file;
        read_back_launcher_block(shown, block, r, copy);
        if (result == 0) {
            apply_launcher_video(block, r);
            // An empty out keeps the disc that was settled before the window opened.
            if (out[0]) r.disc_path = out;
            if (r.discs.size() > 1 && block.disc_index > 0) r.disc_selected = block.disc_index;
            if (block.bios_path[0]) {
                // The path is both used for this run and remembered in bios.cfg for later starts.
                // An empty field instead clears the remembered path and selects the OpenBIOS
                // image.
                r.cli.bios_path = block.bios_path;
                write_cached_path(r.argv0, "bios.cfg", block.bios_path);
                r.cli.bios_chosen = true;
            } else {
                write_cached_path(r.argv0, "bios.cfg", fs::path());
                r.cli.bios_path = "bios/openbios.bin";
            }
            if (!r.disc_path.empty()) write_cached_path(r.argv0, "disc.cfg", r.disc_path);
        }
        // Written after the Play branch, but copy was completed before it, so the fallbacks
        // applied by apply_launcher_video are not saved.
        KarvoV4::save_user_settings_logged(r.settings_path, copy);
        return result == 0 ? LauncherOutcome::Play : LauncherOutcome::Closed;
    }
    if (result == 3) {
        // A caller that passes null still gets the Relaunch outcome, just without the path. If the
        // launcher named no disc, the current one is reported.
        if (chosen_media) *chosen_media = out[0] ? out : r.disc_path;
        return LauncherOutcome::Relaunch;
    }
    return LauncherOutcome::NotShown;
}
