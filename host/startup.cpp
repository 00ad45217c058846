// The start-up phases in their fixed order, each early exit with its exact
// words, stream and code. main calls karvo_main once; nothing loops back to
// an earlier phase.
#include "host/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "host/bios_choice.h"
#include "host/bringup.h"
#include "host/disc_choice.h"
#include "host/disc_title.h"
#include "host/frame_cadence.h"
#include "host/frontend_control.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/launch_timing.h"
#include "host/launcher_handover.h"
#include "host/native_forward.h"
#include "host/netplay_host.h"
#include "host/runtime_paths.h"
#include "host/soft_exit.h"
#include "host/startup_switches.h"
#include "host/title_user_data.h"
#include "launcher/karvo_codegen_host.h"
#include "include/psx_mod_api.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_window_run.h"
#include "launcher/screens/launcher_imgui.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "platform/crash.h"
#include "platform/sdl/psx_sdl.h"
#include "runtime/exec/overlay_worker.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/render_transaction.h"
#include "runtime/gpu/pgxp_session.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "state/crash_trace.h"
#include "state/run_files.h"

namespace {

// Fixed when the program is built; identifies this start-up implementation.
const char kBuildIdentity[] = "6b61727630686f737473746172747570000000000000000000000000000000a1";

int plugin_audit(int argc, char** argv, int at) {
    const std::vector<std::string> words = audit_roots(argc, argv, at);
    std::vector<std::filesystem::path> roots(words.begin(), words.end());
    const KarvoV4::ModPluginAudit a = KarvoV4::mod_audit_registered_plugins(roots);
    const std::vector<std::string> registered = KarvoV4::mod_registered_plugin_ids();
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", a.manifests,
                a.declared.size(), registered.size());
    for (const std::string& e : a.errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string& u : a.undeclared) std::printf("  UNDECLARED (can never run): %s\n", u.c_str());
    const bool pass = !roots.empty() && a.errors.empty() && a.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

// The launch's mod plan: the offline commit, or for a netplay launch the
// one netplay commit that gives every peer the same mods. Returns the exit
// code of main, or -1 to go on.
int commit_mod_plan(const StartupRecord& r) {
    KarvoV4::HostLaunchTimingScope scope(KarvoV4::HostLaunchStage::runtime_commit);
    std::string mods_error;
    if (!g_netplay_config.enabled) {
        if (!KarvoV4::mod_runtime_commit(r.disc_path, &mods_error, true)) {
            std::fprintf(stderr, "karvo: cannot launch with selected mods: %s\n", mods_error.c_str());
            return 1;
        }
        scope.set_ok(true);
        return -1;
    }
    const DAZOreNetplayProfile* profile = psx_mod_netplay_profile();
    const bool negotiate = KarvoV4::mod_runtime_netplay_content_negotiation();
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    bool ok;
    if (profile) {
        const int64_t w = g_video_aspect_num, h = g_video_aspect_den;
        const uint32_t mode = (w < 1 || h < 1) ? 0 : w * 9 == h * 21 ? 2 : w * 9 == h * 16 ? 1 : 0;
        if (!psx_mod_netplay_set_aspect(mode)) psx_mod_netplay_set_aspect(0);
        ok = KarvoV4::mod_runtime_commit_netplay(r.disc_path, &mods_error);
    } else if (negotiate) {
        ok = caps && caps->present ? KarvoV4::mod_runtime_commit_for_netplay(r.disc_path, &mods_error)
                                   : KarvoV4::mod_runtime_commit_for_direct_netplay(r.disc_path, &mods_error);
    } else {
        ok = KarvoV4::mod_runtime_commit_netplay_view(r.disc_path, &mods_error);
    }
    if (!ok) {
        if (negotiate)
            std::fprintf(stderr, "karvo: cannot apply netplay mods: %s\n", mods_error.c_str());
        else
            std::fprintf(stderr, "karvo: cannot clear mods for netplay: %s\n", mods_error.c_str());
        return 1;
    }
    scope.set_ok(true);
    return -1;
}

// Joins the overlay worker on any way out of karvo_main.
struct JoinOnExit {
    std::thread& thread;
    ~JoinOnExit() {
        if (thread.joinable()) thread.join();
    }
};

void start_overlay_worker(const StartupRecord& r, OverlayWorkerInputs& in, std::exception_ptr& error,
                          std::thread& thread) {
    const KarvoV4::GameConfig& c = *r.title_config;
    const KarvoV4::RuntimeConfig& rt = c.runtime;
    in.argv.assign(r.argv, r.argv + r.argc);
    in.project_root = c.project_root;
    in.game_id = c.id;
    in.history = rt.overlay_capture_history;
    in.persist_dir = rt.overlay_capture_persist_dir;
    in.config_hash = KarvoV4::overlay_codegen_config_hash(c);
    in.native_block = rt.overlay_native_block;
    in.backend = rt.overlay_backend;
    if (!r.title_path.empty()) in.game_file = std::filesystem::path(r.title_path);
    in.has_cmd = rt.has_overlay_autocompile_cmd;
    in.has_cmd_tcc = rt.has_overlay_autocompile_cmd_tcc;
    in.cmd = rt.overlay_autocompile_cmd;
    in.cmd_tcc = rt.overlay_autocompile_cmd_tcc;
    try {
        thread = std::thread(overlay_worker_thread_main, std::cref(in), std::ref(error));
    } catch (const std::system_error&) {
        overlay_worker_thread_main(in, error);  // no thread to be had: the same work, in line
    }
}

}  // namespace

int launcher_warning(const char* title, const char* text) {
    std::fprintf(stderr, "%s: %s\n", title, text);
    std::fflush(stderr);
    if (g_hidden_window || g_headless) return 0;
    return psdl::ShowSimpleMessageBox(psdl::MessageBoxKind::Warning, title, text, nullptr) ? 0 : -1;
}

int karvo_main(int argc, char** argv) {
    // 1. Streams and identity.
    static char out_buf[512], err_buf[512];
    std::setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    std::setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
    // The setup self-check's caller reads its JSON alone: nothing on stderr.
    if (!find_setup_selfcheck_option(argc, argv)) {
        std::fputs("karvo: main() entered\n", stderr);
        std::fprintf(stderr, "karvo: execution=%s identity=%s\n", "ENHANCED", kBuildIdentity);
        std::fflush(stderr);
    }
    launcher_boot_timing_mark("host:main_enter");

    // 2. Plug-in audit wins over everything else.
    if (const int at = find_audit_option(argc, argv)) return plugin_audit(argc, argv, at);

    // 3. Setup self-check answers and ends the process itself.
    psx_game_codegen_forward_if_built(argc, argv);
    native_forward_if_built(argc, argv);

    // 4. Crash handlers.
    // Every ending from here on leaves a run report, beside the program
    // (never in the folder it was started from), and a signal ends the run
    // at any point.
    psx_run_files_set_dir(exe_dir_from_argv(argc > 0 ? argv[0] : "").string().c_str());
    psx_crash_trace_install_handlers();
    soft_exit_watch_start();
    launcher_boot_timing_mark("host:crash_handlers");

    // 5-6. Netplay defaults, then the command line over them.
    StartupRecord r;
    r.argc = argc;
    r.argv = argv;
    r.argv0 = argc > 0 ? argv[0] : "";
    parse_command_line(argc, argv, r.cli);
    netplay_config_fill(&g_netplay_config, argc, argv);
    for (const std::string& m : r.cli.messages) std::fputs(m.c_str(), stderr);
    g_headless = r.cli.headless;
    g_headless_opengl = r.cli.headless_opengl;
    g_hidden_window = r.cli.hidden_window;
    if (env_flag("PSX_HEADLESS")) {
        g_headless = true;
        r.cli.launcher_suppressed = true;
    }
    if (r.cli.disc_path) r.disc_path = *r.cli.disc_path;

    // 7. Configuration. Without a game.toml a disc named on the command line
    // brings its own (beside it, or derived from the disc).
    if (int rc = handoff_title_config(r); rc >= 0) return rc;
    // (A disc that is not there brings nothing: its check ends the run.)
    if (!r.has_title && r.cli.disc_path) {
        const std::filesystem::path d = normalize_disc_path_for_launch(*r.cli.disc_path);
        std::error_code ec;
        if (std::filesystem::exists(d, ec))
            if (int rc = adopt_disc_title(r, d.string(), true); rc >= 0) return rc;
    }
    if (r.cli.disc_path) r.disc_path = *r.cli.disc_path;  // the command line wins over the title's disc
    launcher_boot_timing_mark("host:game_config_done");
    title_user_data::choose_for_start(r);
    if (int rc = handoff_user_settings(r); rc >= 0) return rc;
    if (int rc = handoff_memcard_dir(r); rc >= 0) return rc;
    handoff_game_options(r);
    start_mod_runtime(r);
    launcher_boot_timing_mark("host:pre_overlay_worker");

    // 8. The overlay worker prepares native overlays while the launcher runs;
    // it is joined before the disc is resolved and on every way out of here.
    OverlayWorkerInputs overlay_inputs;
    std::exception_ptr overlay_error;
    std::thread overlay_thread;
    const JoinOnExit overlay_guard{overlay_thread};
    if (r.overlay_cache && r.title_config)
        start_overlay_worker(r, overlay_inputs, overlay_error, overlay_thread);

    // 9. Launcher: shown unless a switch, PSX_NO_LAUNCHER or the settings
    // skip it (--launcher wins over them all). It needs a display; without
    // one the game starts at once.
    const bool env_no_launcher = std::getenv("PSX_NO_LAUNCHER") != nullptr;
    if (launcher_should_show(r.cli.launcher_forced, r.cli.launcher_suppressed, env_no_launcher, r.skip_launcher)) {
        if (launcher_display_available()) {
            launcher_run_set_seams(&launcher_run_real_seams());
        } else {
            if (r.cli.launcher_forced)
                std::fputs("karvo: the launcher needs a display; starting without it.\n", stderr);
            r.cli.launcher_forced = false;
            r.cli.launcher_suppressed = true;
        }
    }
    std::string relaunch_media;
    switch (run_launcher_phase(r, &relaunch_media)) {
        case LauncherOutcome::Closed:
            std::printf("karvo: launcher closed; exiting.\n");
            if (overlay_thread.joinable()) overlay_thread.join();
            psdl::Quit();
            return 0;
        case LauncherOutcome::Relaunch:
            std::printf("karvo: relaunch after generate/rebuild\n");
            if (overlay_thread.joinable()) overlay_thread.join();
            psx_game_codegen_relaunch_or_exit(relaunch_media.c_str());
        case LauncherOutcome::Play:
            // The disc the user played is the one to mount, not a --disc
            // the launcher was opened on.
            if (!r.disc_path.empty()) r.cli.disc_path.reset();
            break;
        case LauncherOutcome::NotShown:
            break;
    }

    if (overlay_thread.joinable()) {
        {
            KarvoV4::HostLaunchTimingScope join_scope(KarvoV4::HostLaunchStage::overlay_join);
            overlay_thread.join();
            join_scope.set_ok(true);
        }
        if (overlay_error) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(overlay_error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "karvo: overlay cache init failed: %s\n", what.c_str());
            return 1;
        }
    }

    // 11. Disc. A start that names none plays the disc the launcher would
    // have offered; a start that ends up with none, or whose disc cannot be
    // read, ends here rather than in the BIOS shell.
    if (!r.cli.disc_path && r.disc_path.empty()) r.disc_path = launcher_fallback_disc(r.argv0).string();
    {
        const std::filesystem::path d = resolve_disc_for_runtime(
            r.disc_path, r.cli.disc_path ? r.cli.disc_path->c_str() : nullptr, r.serial, r.argv0);
        r.disc_path = d.string();
        if (d.empty()) {
            std::fputs("karvo: no disc image selected; exiting.\n", stderr);
            return 1;
        }
    }
    // The disc finally chosen (the launcher's, the settings') brings its
    // title when no game.toml did; the mods then see its identity.
    if (!r.has_title && !r.disc_path.empty() && r.derived_disc != r.disc_path) {
        adopt_disc_title(r, r.disc_path, false);
        title_user_data::follow_disc(r);
        start_mod_runtime(r);
    }

    // 12. Mod plan, then the command line wins.
    if (int rc = commit_mod_plan(r); rc >= 0) return rc;
    if (const std::filesystem::path& derived = KarvoV4::mod_runtime_effective_disc_path(); !derived.empty()) {
        std::printf("karvo: stock disc remains %s; mounting private mod cache %s\n", r.disc_path.c_str(),
                    derived.string().c_str());
        r.disc_path = derived.string();
    }
    restore_configured_ui_size();
    // Only a precision-geometry request made by this start's plugins counts:
    // clear any older one before they are activated.
    psx_pgxp_session_reset();
    // Texture-bank batching and the bank resolver are a plugin's to switch
    // on for this run; none carries over from an earlier one.
    psx_mod_set_texture_bank_batching(0);
    psx_mod_set_texture_bank_resolver(nullptr);
    // An own-view netplay plan draws its mods only in this player's view.
    gpu_ws_set_local_view_only(KarvoV4::mod_runtime_netplay_view_active() ? 1 : 0);
    // Render-pass faults, statistics and permissions belong to one session.
    render_pass_reset_session();
    mod_owned_speed_reset();
    psx_mod_set_guest_cycle_scale_gate(0);  // a plugin of this plan may open it
    mod_runtime_activate_plugins();
    mod_load_acceleration_apply();
    if (psx_mod_netplay_is_active()) {
        static const uint32_t k_aspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};
        const uint32_t mode = psx_mod_netplay_aspect() <= 2 ? psx_mod_netplay_aspect() : 0;
        psx_mod_set_fixed_display_aspect(k_aspects[mode][0], k_aspects[mode][1]);
    }
    apply_netplay_local_viewport_aspect(g_netplay_config.enabled != 0);
    text_xlate_set_language(r.language.c_str());
    if (int rc = apply_cli_overrides(r); rc >= 0) return rc;

    // 13. BIOS, then bring-up and the run.
    const std::filesystem::path bios =
        resolve_bios_for_runtime(r.cli.bios_path.c_str(), r.argv0, r.cli.bios_chosen);
    if (bios.empty()) {
        std::fputs("karvo: no BIOS selected; exiting.\n", stderr);
        return 1;
    }
    return bringup_and_run(r, bios);
}
