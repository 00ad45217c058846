// Machine bring-up in its fixed order, and shutdown_runtime. Every device is
// initialised before the window exists; the vblank hook goes in last so the
// first host frame finds window, audio and presentation ready.
#include "host/bringup.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "config/config_loader.h"
#include "config/game_options.h"
#include "debug/debug_server.h"
#include "host/audio_pump.h"
#include "host/bezel_artwork.h"
#include "host/bios_choice.h"
#include "host/command_line.h"
#include "host/disc_choice.h"
#include "host/frame_cadence.h"
#include "host/frontend_control.h"
#include "host/host_frame.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/input_config.h"
#include "host/local_player.h"
#include "host/dynres_tick.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/netplay_host.h"
#include "host/psx_window_icon.h"
#include "host/renderer_setup.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "host/startup_switches.h"
#include "host/title_timing.h"
#include "host/title_user_data.h"
#include "host/window_modes.h"
#include "mods/mod_internal_resolution.h"
#include "mods/mod_runtime_disc.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_shadow.h"
#include "runtime/gpu/pgxp.h"
#include "runtime/gpu/pgxp_session.h"
#include "runtime/disc/disc_identity.h"
#include "runtime/disc/disc_path.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "platform/leak_scope.h"
#include "state/crash_trace.h"
#include "state/freeze_heartbeat.h"
#include "state/latency_ring.h"
#include "state/psx_rewind.h"

namespace fs = std::filesystem;

SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
SDL_Window* s_headless_gl_window = nullptr;
int32_t g_audio_host_rate = 0;
int32_t g_gl_active = 0;
int32_t g_vk_active = 0;

void destroy_host_windows() {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    psdl::DestroyWindow(sdl_window);
    psdl::DestroyWindow(s_headless_gl_window);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = s_headless_gl_window = nullptr;
}

namespace {

void at_exit_flush() {
    memcard_flush_all();
    game_options_save_now();
}

// The internal resolution asked for (0 none, -1 "display"): the window
// measures "display" again once it exists.
int32_t s_requested_lines = 0;

const char* renderer_name(int32_t r) { return r == 2 ? "vulkan" : r == 1 ? "opengl" : "software"; }

// Headless OpenGL: a hidden window whose context must really draw. There is
// no software fallback here: a run that asked for OpenGL and silently got
// software would validate nothing. Returns 1 on failure, -1 to go on.
int hidden_gl_headless() {
    if (!psdl::Init(psdl::kInitVideo)) {
        std::fprintf(stderr, "karvo: hidden OpenGL SDL init failed: %s\n", psdl::GetError());
        gr_set_backend(0);
        return 1;
    }
    configure_core_gl_context_attributes();
    s_headless_gl_window = psdl::CreateWindow("karvo hidden OpenGL validation", 640, 480,
                                              psdl::kWindowOpenGL | psdl::kWindowHidden);
    if (!s_headless_gl_window) {
        std::fprintf(stderr, "karvo: hidden OpenGL window failed: %s\n", psdl::GetError());
        gr_set_backend(0);
        return 1;
    }
    gl_renderer_set_swap_interval(0);
    const bool live = gl_renderer_init_context(s_headless_gl_window) != 0;
    const bool hidden = (SDL_GetWindowFlags(s_headless_gl_window) & SDL_WINDOW_HIDDEN) != 0;
    if (!live || gr_backend() != 1 || !hidden) {
        std::fprintf(stderr, "karvo: hidden OpenGL validation unavailable; refusing fallback\n");
        gl_renderer_shutdown();
        gr_set_backend(0);
        psdl::DestroyWindow(s_headless_gl_window);
        s_headless_gl_window = nullptr;
        return 1;
    }
    g_gl_active = 1;
    g_video_scale = gr_scale();
    std::printf("karvo: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
    return -1;
}

// The title's warm CD routes, each with its line.
void arm_warm_cd_routes(const std::vector<KarvoV4::RuntimeConfig::WarmCdRoute>& routes) {
    for (const KarvoV4::RuntimeConfig::WarmCdRoute& w : routes) {
        const std::vector<int> lbas(w.lbas.begin(), w.lbas.end());
        const int arm = int(w.arm_lba), rate = int(w.instant_max_per_frame);
        if (cdrom_register_warm_route(arm, lbas.data(), unsigned(lbas.size()), rate))
            std::printf("karvo: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", arm,
                        lbas.size(), rate);
        else
            std::fprintf(stderr,
                         "karvo: warm CD route at LBA %d not armed (the drive keeps 16 routes of 1..64 "
                         "entries)\n",
                         arm);
    }
}

// Step 4's precision-geometry decision and step 5's summary line.
void arm_precision_geometry() {
    PGXPArmSettings s{};
    s.geometry_correction = g_video_geometry_correction != 0;
    s.perspective_texturing = g_video_perspective_texturing != 0;
    s.cpu_mode = g_video_pgxp_cpu_mode != 0;
    s.tolerance = float(g_video_pgxp_tolerance);
    s.position_fallback = g_video_pgxp_position_fallback != 0;
    s.tolerance_given = g_video_pgxp_tolerance_given != 0;
    s.position_fallback_given = g_video_pgxp_position_fallback_given != 0;
    s.preserve_projection = g_video_pgxp_preserve_projection != 0;
    s.mod_only = g_video_pgxp_mod_only != 0;
    PGXPArmResult res{};
    PGXPArmReport rep{};
    psx_pgxp_session_arm(&res, &s, &rep);
    g_video_geometry_correction = res.geometry_correction;
    g_video_perspective_texturing = res.perspective_texturing;
    g_video_pgxp_cpu_mode = res.cpu_mode;
    if (!res.geometry_correction && !res.perspective_texturing) return;
    std::printf("karvo: geometry correction %s, perspective texturing %s%s%s%s\n",
                res.geometry_correction ? "on" : "off", res.perspective_texturing ? "on" : "off",
                res.culling ? ", precise culling" : "", rep.mod_request ? " (PGXP mod)" : "",
                res.geometry_correction && gr_scale() <= 1 ? " (needs [video] supersampling >= 2 to be visible)" : "");
}

// Overlay code runs the precision hooks when the shadow does: the loader
// reads (and the compiler builds) that flavour of shards from now on.
void apply_overlay_flavour() {
    const int flavour = pgxp_enabled() ? 1 : 0;
    overlay_loader_set_flavour(flavour);
    int active = 0;
    overlay_loader_get_status(&active, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                              nullptr);
    if (active && flavour)
        std::printf("karvo: overlay code is built and loaded with the precision-geometry hooks\n");
}

// The controllers start once the context knows its ceiling: the floor comes
// from the configured floor lines ("display" means the requested scale).
void start_dynamic_resolution(SDL_Window* window) {
    const int32_t ceiling = gl_renderer_dynamic_resolution_ceiling();
    if (ceiling > 1) {
        const int32_t ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
        int32_t floor = g_video_dynres_min == -1
                            ? g_video_requested_scale
                            : psx_resolve_internal_scale_ss(g_video_dynres_min, ref,
                                                            psx_sdl_display_pixel_height(window), ceiling, 1000);
        floor = std::clamp(floor, 1, ceiling);
        int32_t force = 0;
        if (const char* v = std::getenv("PSX_DYNRES_FORCE")) force = std::max(0, std::atoi(v));
        dynres_startup(floor, ceiling, force, std::getenv("PSX_DYNRES_TRACE"));
        std::printf("karvo: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                    floor < ceiling ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * ref, ceiling * ref);
    } else if (g_video_dynres) {
        std::printf("karvo: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                    "window, or dual raster)\n");
    }
}

// The guest's rate and the panel's, then the cadence line they give.
void settle_present_cadence() {
    sync_guest_cadence_to_video_standard();
    refresh_host_display_cadence(1, 1);
    print_present_cadence();
}

int windowed_front_end(StartupRecord& r) {
    psdl::SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    psdl::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    psdl::SetHint("SDL_JOYSTICK_HIDAPI", "1");
    psdl::SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    psdl::SetHintOverride("SDL_JOYSTICK_ENHANCED_REPORTS", "1");
    psdl::SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
    if (!psdl::WasInit(psdl::kInitVideo | psdl::kInitGamepad) &&
        !psdl::Init(psdl::kInitVideo | psdl::kInitGamepad)) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", psdl::GetError());
        return 1;
    }
    load_input_config_in(title_user_data::bindings_folder(r));
    controller_deadzone = g_players[0].deadzone;
    // A gamepad player gets its device now that SDL's gamepads are up.
    refresh_player_devices();
    host_audio_startup(false, double(r.audio_buffer_ms));

    // OpenGL and Vulkan present in their own window; a request without a
    // window or context presents through software.
    bool want_gl = gr_backend() == 1;
    bool want_vk = gr_backend() == 2;
    uint64_t flags = psdl::kWindowResizable;
    if (g_hidden_window) flags |= psdl::kWindowHidden;
    if (want_gl) configure_core_gl_context_attributes();
    SDL_Rect b{};
    const bool has_bounds = psdl::GetPrimaryDisplayUsableBounds(&b);
    const int32_t N = g_video_aspect_num, D = g_video_aspect_den;
    const int32_t width = window_width_for(g_video_win_w, N, D, has_bounds, b.w, b.h);
    sdl_window = psdl::CreateWindow(r.window_title.c_str(), width, D * width / N,
                                    want_gl   ? flags | psdl::kWindowOpenGL
                                    : want_vk ? flags | psdl::kWindowVulkan
                                              : flags);
    if (!sdl_window && want_vk) {
        // SDL opens the loader for a Vulkan window, so no loader or no driver
        // ends here: the one Vulkan line, as the context's would be.
        std::printf("karvo: vulkan: window failed (%s); presenting through software\n", psdl::GetError());
        std::fflush(stdout);
        want_vk = false;
        sdl_window = psdl::CreateWindow(r.window_title.c_str(), width, D * width / N, flags);
    }
    if (!sdl_window && want_gl) {
        // No OpenGL window (no GLX, say): software still runs in a plain one.
        std::printf("karvo: OpenGL window failed (%s); presenting through software\n", psdl::GetError());
        std::fflush(stdout);
        want_gl = false;
        sdl_window = psdl::CreateWindow(r.window_title.c_str(), width, D * width / N, flags);
    }
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", psdl::GetError());
        return 1;
    }
    psx_apply_window_icon(sdl_window, r.argv0);
    window_fullscreen_init(&s_window_fullscreen);
    if (!g_hidden_window && g_fullscreen > 0 &&
        psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, std::clamp(g_fullscreen, 0, 2)) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", psdl::GetError());

    if (want_gl) {
        gl_renderer_set_swap_interval(present_effective_swap_interval());
        if (g_video_dynres) gl_renderer_set_dynamic_resolution(1);
        gl_renderer_set_post_aa(unsigned(g_video_post_aa));
        gl_renderer_set_display_aspect(N, D);
        match_display_scale(sdl_window, s_requested_lines);
        if (gl_renderer_init_context(sdl_window)) {
            g_gl_active = 1;
            g_video_scale = gr_scale();
            start_dynamic_resolution(sdl_window);
            load_bezel_artwork(g_bezel_path, exe_dir_from_argv(r.argv0), true);
            settle_present_cadence();
            return -1;
        }
        // The renderer printed why; software presents in the same window.
    }
    if (want_vk) {
        vk_renderer_set_present_mode(present_effective_swap_interval());
        vk_renderer_set_display_aspect(N, D);
        if (vk_renderer_init_context(sdl_window)) {
            g_vk_active = 1;
            g_video_scale = gr_scale();
            load_bezel_artwork(g_bezel_path, exe_dir_from_argv(r.argv0), false);
            settle_present_cadence();
            return -1;
        }
        // The context printed why; software presents in the same window.
    }
    if (gr_backend() != 0) {
        // The backend chosen in step 2 never drew: software takes VRAM over,
        // keeping the requested scale within its own limit.
        gr_set_backend(0);
        gr_init(gpu_get_vram());
        gr_set_scale(std::min(g_video_requested_scale, 4));
    }
    g_video_scale = gr_scale();
    psdl::SetHint("SDL_RENDER_DRIVER", "opengl");
    const Uint32 rflags = g_video_vsync != 0 ? Uint32(SDL_RENDERER_PRESENTVSYNC) : 0u;
    {
        [[maybe_unused]] platform::ForeignSetupScope gl_setup;
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, rflags);
        if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, rflags);
    }
    if (!sdl_renderer) {
        std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", psdl::GetError());
        return 1;
    }
    const int c = std::min(g_video_scale, 4);
    SDL_RenderSetLogicalSize(sdl_renderer, N * c * 480 / D, c * 480);
    sdl_texture =
        SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, c * 640, c * 576);
    if (!sdl_texture) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", psdl::GetError());
        return 1;
    }
    load_bezel_artwork(g_bezel_path, exe_dir_from_argv(r.argv0), false);
    settle_present_cadence();
    return -1;
}

}  // namespace

int32_t window_width_for(int32_t W, int32_t N, int32_t D, bool has_bounds, int32_t w, int32_t h) {
    int32_t width = 0;
    if (has_bounds) {
        width = W > 0 ? std::max(640, W) : std::max(640, N * (h < 720 ? 2 : h / 360) * 240 / D);
        width = std::min(width, w);
        if (h < D * width / N) width = N * h / D;
    } else {
        width = W > 0 ? std::max(640, W) : std::max(640, N * 480 / D);
    }
    return width;
}

void shutdown_runtime() {
    // The compiler child and capture writers stop before anything they use.
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    // Before the renderer goes and while the pack workers' locks still exist.
    gpu_hd_textures_shutdown();
    if (g_gl_active) {
        gl_renderer_shutdown();
        g_gl_active = 0;
        gr_set_backend(0);
    }
    if (g_vk_active) {
        vk_renderer_sync_cpu();
        vk_renderer_shutdown();
        g_vk_active = 0;
        gr_set_backend(0);
    }
    if (s_headless_gl_window) {
        psdl::DestroyWindow(s_headless_gl_window);
        s_headless_gl_window = nullptr;
    }
    psx_rewind_shutdown();
    memcard_flush_all();
    host_audio_teardown();  // closes the device: joins SDL's audio thread
    debug_server_shutdown();
    freeze_heartbeat_stop();
}

int bringup_and_run(StartupRecord& r, const fs::path& bios) {
    // 1. BIOS activation.
    const std::string bios_text = bios.string();
    std::printf("karvo runtime: loading BIOS from %s%s\n", bios_text.c_str(), "");
    psx_cycles_reset_for_boot();
    gpu_vblank_clear_deferred_present();
    psx_mod_internal_resolution_reset();  // a request lives for one run
    if (!validate_bios_for_launch(bios)) {
        std::fprintf(stderr, "karvo: BIOS activate failed for %s%s\n", bios_text.c_str(), "");
        return 1;
    }
    memory_init(bios_text.c_str());

    // 2. Renderer backend.
    if (g_headless_opengl) g_video_renderer = 1;
    if (int rc = netplay_check_renderer_allowed(g_netplay_config.enabled != 0, g_video_renderer); rc >= 0)
        return rc;
    const int32_t backend = (g_headless && !g_headless_opengl) ? 0 : g_video_renderer;
    const char* suffix = g_headless_opengl                        ? " (hidden context)"
                         : (g_headless && g_video_renderer != 0) ? " (headless)"
                                                                  : "";
    std::printf("karvo: renderer backend requested: %s%s\n", renderer_name(backend), suffix);
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(backend);  // a backend that cannot start says so and leaves software
    gpu_init();

    // 3. Internal resolution and scale: software at most 4x.
    const SwitchReading ir = read_resolution_switch("PSX_INTERNAL_RESOLUTION", std::getenv("PSX_INTERNAL_RESOLUTION"));
    report_switch(ir);
    const SwitchReading ss = read_supersample_switch(std::getenv("PSX_SUPERSAMPLE"));
    report_switch(ss);
    if (ss.accepted) g_video_ss_milli = ss.value;
    const SwitchReading aa = read_aa_mode_switch(std::getenv("PSX_AA_MODE"));
    report_switch(aa);
    if (aa.accepted) g_video_post_aa = aa.value;
    if (g_video_ss_milli != 1000)
        std::printf("karvo: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);
    int32_t lines = ir.accepted ? ir.value : 0;
    if (!lines) lines = psx_mod_internal_resolution_request();
    if (!lines) lines = g_video_internal_res;
    // The cap is the backend's that actually runs (after any fallback above).
    const int32_t live = gr_backend();
    latency_ring_set_backend(renderer_name(live));
    const int32_t max_scale = live == 1 ? 32 : 4;
    int32_t scale = std::max(1, g_video_scale);
    if (lines != 0)
        scale = psx_resolve_internal_scale_ss(lines, g_video_ref_lines, psx_sdl_display_pixel_height(nullptr),
                                              max_scale, g_video_ss_milli);
    if (const char* v = std::getenv("PSX_DYNRES")) g_video_dynres = env_flag_text(v);
    const SwitchReading dmin = read_resolution_switch("PSX_DYNRES_MIN", std::getenv("PSX_DYNRES_MIN"));
    report_switch(dmin);
    if (dmin.accepted) g_video_dynres_min = dmin.value;
    if (scale > max_scale) {
        std::printf("karvo: supersampling %dx clamped to %dx (%s maximum)\n", scale, max_scale,
                    renderer_name(live));
        scale = max_scale;
    }
    g_video_requested_scale = scale;
    gr_set_scale(scale);
    g_video_scale = gr_scale();
    if (const char* v = std::getenv("PSX_TEXTURE_FILTER")) g_video_texfilter = std::atoi(v);
    // A mod's filter was set on the backend before this one existed.
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
    arm_precision_geometry();
    apply_overlay_flavour();
    const SwitchReading fg = read_frame_gen_method_switch(std::getenv("PSX_FRAME_GEN_METHOD"));
    report_switch(fg);
    if (fg.accepted) g_frame_generation_method = fg.value;
    // 4. OpenGL options; 5. the summary lines.
    read_renderer_switches(process_env);
    apply_gl_options();
    s_requested_lines = lines;
    print_renderer_summary(lines);

    // 6. Devices, in order.
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    // The local player: the pad pipeline reads this record every VBlank.
    PlayerInput& player = g_players[0];
    local_player_configure(player, r.controller_kind, r.pad_mode, r.pad_mode_set, r.deadzone_cfg,
                           r.player_deadzone);
    if (g_force_digital_pads) player.mode = 2;
    controller_deadzone = player.deadzone;
    r.pad_mode = int32_t(player.mode);
    sio_set_pad_connected(0, player.source != 0 || dev_any_input_enabled());
    sio_set_pad_analog(0, player.mode == 1, 128, 128, 128, 128);
    sio_set_pad_config_capable(0, player.mode != 2);
    sio_set_legacy_cfg(r.legacy_pad_config ? 1 : 0);  // after sio_init, which powers it off
    precise_slice_arm_if_unread(r);                    // a run without a game.toml reads it here
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq) std::printf("karvo: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
    cdrom_init(r.disc_path.empty() ? nullptr : r.disc_path.c_str());

    // 7. Mount check.
    if (!r.disc_path.empty() && !cdrom_has_disc()) {
        const KarvoV4::DiscPathResolution res = KarvoV4::resolve_disc_path(r.disc_path);
        std::string text =
            "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would "
            "boot with an empty drive.\n\nSelected:\n" +
            r.disc_path;
        if (!res.mount_path.empty() && res.mount_path != fs::path(r.disc_path))
            text += "\nMounted as:\n" + res.mount_path.string();
        if (!res.message.empty()) text += "\n\n" + res.message;
        text +=
            "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
        launcher_warning("Disc Could Not Be Mounted", text.c_str());
        return 1;
    }

    // 8. Roster and identity.
    if (r.discs.size() > 1) {
        std::vector<std::string> paths;
        for (const fs::path& d : r.discs) paths.push_back(normalize_disc_path_for_launch(d).string());
        std::vector<const char*> ptrs;
        for (const std::string& p : paths) ptrs.push_back(p.c_str());
        std::vector<fs::path> roster(paths.begin(), paths.end());
        const int idx = roster_index_for_disc(roster, r.disc_path);
        cdrom_disc_roster_set(ptrs.data(), int(ptrs.size()), idx > 0 ? idx : r.disc_selected);
    }
    arm_warm_cd_routes(r.warm_routes);
    bool pal = false;
    if (!r.disc_path.empty()) {
        const KarvoV4::DiscIdentity id =
            KarvoV4::identify_disc(r.disc_path, r.serial, r.disc_crc, r.has_disc_crc, r.has_disc_crc, nullptr);
        pal = id.region == "PAL";
        if (!id.region.empty())
            std::printf("karvo: disc region %s (serial %s)\n", id.region.c_str(), id.boot_serial.c_str());
    }
    gpu_set_power_on_video_mode(pal ? 1 : 0);
    // With a title, the guard gets the executable's text so the title unit's
    // functions may run while the game's code in RAM is unchanged.
    if (r.has_title) arm_text_image_guard(r.exe_path, r.load_address, r.disc_path);
    mod_runtime_enable_disc_patches();

    // 9. Disc speed.
    int divisor = r.disc_speed == "instant" ? 0 : r.disc_speed == "4x" ? 4 : r.disc_speed == "2x" ? 2 : 1;
    if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;  // a mod's speed wins
    cdrom_set_game_speed(divisor);
    const int budget = g_mod_disc_instant_rate > 0 ? g_mod_disc_instant_rate : int(r.instant_budget);
    if (budget > 0) cdrom_set_instant_rate(budget);
    if (divisor != 1)
        std::printf("karvo: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    budget);

    // 10. Memory cards; process-exit flushes and the heartbeat, once.
    const std::string dir = r.memcard_dir.string(), c1 = r.card1.string(), c2 = r.card2.string();
    const MemcardSlotConfig slots[2] = {{c1.empty() ? nullptr : c1.c_str(), r.enable1 ? 1 : 0},
                                        {c2.empty() ? nullptr : c2.c_str(), r.enable2 ? 1 : 0}};
    memcard_init_slots(dir.c_str(), slots);
    static bool s_once = false;
    if (!s_once) {
        s_once = true;
        std::atexit(at_exit_flush);
        freeze_heartbeat_start("psx-runtime");
        std::atexit(shutdown_runtime);  // runs first: threads stop before static destruction
    }

    // 11-16. Front end. Making a GL context can take seconds on a loaded
    // machine before any frame exists: that is no wedge.
    freeze_heartbeat_set_paused(1);
    struct ResumeWedges {
        ~ResumeWedges() { freeze_heartbeat_set_paused(0); }
    } resume_wedges;
    if (g_headless) {
        host_audio_startup(true, double(r.audio_buffer_ms));  // hooks only, no device
        if (g_headless_opengl) {
            const int rc = hidden_gl_headless();
            if (rc >= 0) return rc;
        } else {
            std::printf("karvo: headless frontend enabled\n");
        }
    } else {
        const int rc = windowed_front_end(r);
        if (rc >= 0) return rc;
    }

    // 17. Frame hook, then the run.
    freeze_heartbeat_set_paused(0);
    host_frame_reset_for_boot();
    if (int rc = netplay_check_texture_banks(g_netplay_config.enabled != 0, g_gl_active != 0); rc >= 0)
        return rc;
    gpu_set_vblank_callback(sdl_vblank_present);
    if (g_netplay_config.enabled) {
        const int rc = netplay_start_step(&g_netplay_config, r.disc_path, r.serial, r.disc_crc, r.has_disc_crc);
        if (rc >= 0) return rc;
    }
    return run_guest(r);
}
