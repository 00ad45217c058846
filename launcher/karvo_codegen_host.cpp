// Code-generation host entry, generate job, rebuild and PGO jobs, setup side
// files and disc roster. Runs the project's generator script as an argv
// child and turns its JSON lines into launcher progress; a rebuild is never
// done in-process: the jobs write the deferred rebuild files and the relaunch
// starts the shell twin detached, which waits for this process to end.
//
// Design notes:
// - Apply runs once on the main thread before the launcher; afterwards the
//   one launcher job thread and the persistence callbacks write the host
//   state, never at the same time (the launcher offers no setup change while a
//   job runs).
// - Every child gets the host's child environment block; nothing here calls
//   setenv.
// - The relaunch joins the launcher job thread before it forks.
#include "launcher/karvo_codegen_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "launcher/codegen_title_root.h"
#include "launcher/launcher_model.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/core/crc32.h"

namespace fs = std::filesystem;

namespace codegen {
namespace {

const char kPythonMissing[] =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set "
    "DRAVIK_PYTHON.";

// Installs or checks the toolchain, then finds Python in it; false with err set.
bool toolchain_and_python(char* err, size_t err_cap, VantoLauncherProgressFn progress, void* user) {
    // The refresh sits between the two calls because the first may have just put a new toolchain
    // in place, and find_python should look there rather than at what was known before.
    if (!host_ensure_toolchain_with_progress(1, nullptr, err, err_cap, progress, user)) return false;
    refresh_active_toolchain();
    if (find_python()) return true;
    codegen_set_error(err, err_cap, "%s", kPythonMissing);
    return false;
}

// Looks at the first character alone: unset, empty, "0" and "01" leave setup unforced, while "1",
// "yes" and even "no" force it.
bool env_forced_setup() {
    const char* v = codegen_getenv(cfg_force_setup_env(g_cfg));
    return v && *v && v[0] != '0';
}

// bios.cfg in the build folder: the build folder + exe base name serves as the
// file path, so the side file lands in the folder itself.
void write_in_build_dir(const char* name, const char* text) {
    if (!g_build_dir[0]) return;
    char p[kCapStampPath];
    if (join_path(p, sizeof p, g_build_dir, g_exe_basename)) write_sidecar_near_exe(p, name, text);
}

// Best effort: with no project root, or a path that does not fit, nothing is written and the
// caller is not told. Callers carry on either way.
void write_in_root(const char* name, const char* text) {
    if (!g_project_root[0]) return;
    char p[kCapStampPath];
    if (join_path(p, sizeof p, g_project_root, name)) write_line_file(p, text);
}

// Disc this start opens with. karvo_codegen_host_apply reads it when no project is discovered, so
// it has to be set before that call to have an effect there.
std::string g_startup_disc;
// True once adopt_title_root has pointed the host at a title folder. Each apply that gets past its
// argument check clears it before discovery, so an earlier adoption does not colour a later one.
bool g_root_program_made = false;

// Points the host at the title folder of a disc: its generator entry and
// configuration. The folder is made only when `make` is set (a start only
// looks; the generate job makes it); false when it cannot be had.
bool adopt_title_root(const char* disc, bool make, std::string* error) {
    // Lets a caller pass a null `error`: the reason then goes into the local string, and the code
    // below can write through the pointer without testing it again.
    std::string root, why;
    if (!error) error = &why;
    if (make) {
        if (!make_title_root(disc, &root, error)) return false;
    } else {
        // The looking-only road: the folder path is worked out from facts read off the disc, and
        // nothing is created. It needs a generator belonging to the program, since the folder
        // itself may not exist yet.
        TitleFacts f;
        if (program_generator_dir().empty() || !read_title_facts(disc, &f, error)) return false;
        root = (fs::path(title_roots_base()) / title_key(f)).string();
        // A folder of that name which already holds a game.toml but is not marked as made by the
        // program is somebody's own project, so it is left alone. A missing folder, or one without
        // game.toml, passes.
        if (file_exists((fs::path(root) / "game.toml").c_str()) && !is_program_title_root(root)) return false;
    }
    // The three paths are filled in one chain that stops at the first failure. The files
    // themselves must exist only with `make`; on a mere look the folder may still be unmade, and
    // demanding them would withdraw the offer of a native build.
    char cli[kCapProjectFile];
    if (!copy_text(g_project_root, sizeof g_project_root, root.c_str()) ||
        !join_path(cli, sizeof cli, g_project_root, "karvo/karvo_cli.py") ||
        !copy_text(g_cli_path, sizeof g_cli_path, cli) ||
        !join_path(g_game_toml, sizeof g_game_toml, g_project_root, cfg_game_toml(g_cfg)) ||
        (make && (!file_exists(g_cli_path) || !file_exists(g_game_toml)))) {
        // All three are emptied together, because other methods take a non-empty g_project_root as
        // a usable project. This also drops any root that was set before the call, so a failed
        // adoption leaves the host with no project.
        g_project_root[0] = g_cli_path[0] = g_game_toml[0] = '\0';
        *error = "The title folder " + root + " could not be used.";
        return false;
    }
    g_root_program_made = true;
    return true;
}

}  // namespace

// Null is stored as an empty string, which karvo_codegen_host_apply takes as "no disc" and then
// does not try a title folder.
void host_set_startup_disc(const char* disc) {
    g_startup_disc = disc ? disc : "";
}

// g_ready is set by karvo_codegen_host_apply once the project root and configuration path are
// settled. For a title folder the program makes, true therefore does not mean that its files exist
// already.
bool host_offers_native_build() {
    return g_ready != 0;
}

// Two tests are needed: the flag covers a folder adopted in this run that may not be on disk yet,
// and the check of the folder itself covers one from an earlier run that was found by ordinary
// discovery.
bool host_root_is_program_made() {
    return g_project_root[0] && (g_root_program_made || is_program_title_root(g_project_root));
}

// ---------------------------------------------------------------- entry ----

void host_clear_generate_stamp() {
    char p[kCapStampPath];
    if (g_project_root[0] && join_path(p, sizeof p, g_project_root, kGenerateStamp)) ::unlink(p);
}

// Detects a setup loop: a generate finished a short while ago, yet something it should have made
// is still not found. Returns null when there is nothing to say, otherwise a pointer to the shared
// g_loop_breaker_note buffer, which the next note overwrites. A negative `now` means the current
// clock; any other value is used as the time.
const char* host_loop_breaker_note_at(long long now) {
    if (now < 0) now = static_cast<long long>(std::time(nullptr));
    char p[kCapStampPath];
    if (!g_project_root[0] || !join_path(p, sizeof p, g_project_root, kGenerateStamp)) return nullptr;
    char line[64];
    if (!read_line_file(p, line, sizeof line)) return nullptr;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so it must be zero
    // beforehand or an old error would make a good stamp look bad.
    errno = 0;
    const long long t = std::strtoll(line, &end, 10);
    // A stamp counts when it is positive, not in the future and at most kLoopBreakerWindow old.
    // For t = 1000, `now` may run from 1000 to 1000 + kLoopBreakerWindow; one more and the
    // generate is no longer recent. A line without leading digits is refused through `end ==
    // line`.
    if (errno || end == line || t <= 0 || t > now || now - t > kLoopBreakerWindow) return nullptr;
    const bool sentinel_missing = !sources_sentinel_present();
    const bool backends_missing = bios_backends_missing();
    // With both the sentinel and the BIOS backends in place the generate did its work, so a recent
    // stamp alone is no sign of a loop.
    if (!sentinel_missing && !backends_missing) return nullptr;

    std::string list;
    char gen[kCapStampPath];
    if (join_path(gen, sizeof gen, g_project_root, "generated")) {
        for (const std::string& n : list_folder(gen)) {
            // The suffix has 11 characters; testing the length first keeps `n.size() - 11` from
            // wrapping round for shorter names.
            if (n.size() < 11 || n.compare(n.size() - 11, 11, "_dispatch.c") != 0) continue;
            const std::string next = list.empty() ? n : list + ", " + n;
            // Names are added whole or not at all: the first one that would take the list past 511
            // characters ends it, so the message never shows half a file name.
            if (next.size() > 511) break;
            list = next;
        }
    }
    // Both missing pieces are named when both apply, but the closing advice follows the sentinel
    // first: with it missing, the name mismatch is reported and the BIOS hint is left out.
    std::snprintf(
        g_loop_breaker_note, sizeof g_loop_breaker_note,
        "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ "
        "contains: %s. Running Generate again will very likely loop — %s.",
        sentinel_missing ? cfg_sources_sentinel(g_cfg) : "",
        sentinel_missing && backends_missing ? " and " : "",
        backends_missing ? "the BIOS backends under karvo/generated/" : "",
        list.empty() ? "no *_dispatch.c at all" : list.c_str(),
        sentinel_missing
            ? "please report this to the port maintainer: the project's boot-EXE names disagree"
            : "Generate produced the game code but no BIOS backend, which normally means it had no "
              "retail BIOS to work from. Select the PlayStation BIOS dump this port requires (named in "
              "the README; it must be exactly 512 KB) in the launcher, then run Generate again");
    std::fprintf(stderr, "karvo-codegen: %s\n", g_loop_breaker_note);
    return g_loop_breaker_note;
}

const char* host_loop_breaker_note() {
    return host_loop_breaker_note_at(-1);
}

// Settles g_build_dir and g_exe_path from the environment, the project folder and the name the
// build published. It can be called again at any time, and must be after the root changes or a
// build ends, since either may change the answer. On false g_exe_path is empty, though g_build_dir
// may still be filled.
bool resolve_build_paths() {
    g_build_dir[0] = g_exe_path[0] = '\0';
    const char* name =
        g_cfg && g_cfg->build_dir_name && *g_cfg->build_dir_name ? g_cfg->build_dir_name : nullptr;
    const char* env = codegen_getenv(cfg_build_dir_env(g_cfg));
    char cand[kCapProjectFile];
    bool found = false;
    // The environment wins over the project folder and is taken as given, without a check that the
    // folder exists. If the value cannot be copied, the search below goes on as if it were unset.
    if (env && *env) found = copy_text(g_build_dir, sizeof g_build_dir, env);
    if (!found && g_project_root[0]) {
        // A configured name is tried first: for "out" the order is out, build-release, build,
        // build-ci. Without one it starts with build. The first folder that exists is taken.
        const char* tries[4] = {name ? name : "build", "build-release", "build", "build-ci"};
        for (const char* t : tries) {
            if (join_path(cand, sizeof cand, g_project_root, t) && dir_exists(cand)) {
                found = copy_text(g_build_dir, sizeof g_build_dir, cand);
                break;
            }
        }
        // Before the first build none of these folders exists. The path is then only named, from
        // the configuration or as build-release, and not created;
        // write_windows_deferred_rebuild_helper makes the folder when it needs it.
        if (!found &&
            !join_path(g_build_dir, sizeof g_build_dir, g_project_root, name ? name : "build-release"))
            return false;
        found = true;
    }
    if (!found) return false;

    // The configured base name is the fallback. If the build left karvo_exe_name-<target>.txt, its
    // first line replaces it: target "game" and a line "Title" give <build folder>/Title.
    std::string base = g_exe_basename;
    if (g_cmake_target[0]) {
        char pub_name[kCapName + 32], pub[kCapStampPath], line[kCapName];
        std::snprintf(pub_name, sizeof pub_name, "karvo_exe_name-%s.txt", g_cmake_target);
        if (join_path(pub, sizeof pub, g_build_dir, pub_name) && file_exists(pub) &&
            read_line_file(pub, line, sizeof line) && !std::strpbrk(line, "/\\") &&
            std::strcmp(line, ".") != 0 && std::strcmp(line, "..") != 0)
            base = line;  // only a plain file name, never a path out of the build folder
    }
    if (!join_path(g_exe_path, sizeof g_exe_path, g_build_dir, base.c_str())) {
        g_exe_path[0] = '\0';
        return false;
    }
    return true;
}

// Fills `info` with what the launcher may offer, going from the project root to the generator, the
// configuration, the build paths and the generated sources. Each missing piece ends the method
// early, so the fields set by then describe what can be done. An incomplete `cfg` returns before
// anything is touched.
void karvo_codegen_host_apply(VantoLauncherCGameInfo* info, const CodegenConfig* cfg) {
    if (!info || !cfg || !cfg->cmake_target || !cfg->exe_basename) return;
    // The staged BIOS choice and the roster outlive a second apply.
    for (char* f : {g_project_root, g_cli_path, g_game_toml, g_python, g_cmake, g_build_dir, g_exe_path,
                    g_helper_path, g_toolchain_bin, g_cli_toolchain_bin})
        f[0] = '\0';
    // The other methods read the configuration through g_cfg after this returns, so `cfg` must
    // stay alive for as long as the host is in use.
    g_cfg = cfg;
    // Readiness and the helper flag are dropped before the search, so an early return below cannot
    // leave the jobs enabled on the strength of an earlier apply.
    g_ready = 0;
    g_relaunch_is_helper = 0;
    copy_text(g_display, sizeof g_display, cfg_display_name(cfg));
    copy_text(g_cmake_target, sizeof g_cmake_target, cfg->cmake_target);
    copy_text(g_exe_basename, sizeof g_exe_basename, cfg->exe_basename);
    const bool forced = env_forced_setup();

    info->codegen_available = 1;
    g_root_program_made = false;
    // No project found: the title folder of the disc this start opens with
    // (made by the generate job), so the native build is offered without any
    // hand work.
    const bool found = discover_project_root();
    // The title folder is tried only when discovery failed, so a project the user set up takes
    // precedence. Passing false for `make` keeps start-up from creating anything on disk.
    if (!found && !(!g_startup_disc.empty() && adopt_title_root(g_startup_disc.c_str(), false, nullptr))) {
        if (forced) info->setup_required = info->generate_required = 1;
        return;
    }
    // A folder the program makes is an offer, never a demand: the disc plays
    // interpreted until the user asks for the native build.
    const bool offer_only = host_root_is_program_made();
    // The branch is empty on purpose: adopt_title_root has filled g_cli_path where it was used,
    // and the generator script may not exist before the generate job makes the folder. Demanding
    // it here would end the offer.
    if (offer_only) {
        // Nothing of it needs to exist yet.
    } else if (!resolve_cli_path(g_project_root, g_cli_path)) {
        g_cli_path[0] = '\0';
        // Without a generator script the launcher can still run what was built before, so setup is
        // demanded only if the sources are missing too, or if the environment forces it.
        if (karvo_codegen_host_sources_missing(cfg) || forced)
            info->setup_required = info->generate_required = 1;
        return;
    }
    if (!join_path(g_game_toml, sizeof g_game_toml, g_project_root, cfg_game_toml(cfg)) ||
        (!offer_only && !file_exists(g_game_toml))) {
        g_game_toml[0] = '\0';
        return;
    }
    // From here on the generate and build jobs may run; host_prepare_generate and
    // build_job_allowed both refuse while this is 0.
    g_ready = 1;
    refresh_active_toolchain();
    // The result is ignored because a missing Python does not end the offer: the jobs look again
    // and install the toolchain if they must.
    find_python();

    info->persist_setup_fn = host_persist_setup;
    info->persist_setup_user = nullptr;
    load_game_toml_disc_roster();
    // load_game_toml_disc_roster leaves the count at 0 for fewer than two discs, so a single-disc
    // game gets neither a roster nor the callback for several discs.
    if (g_num_discs >= 2) {
        // Static because `info` keeps a pointer to the array after this method returns. A second
        // apply rewrites the same array.
        static VantoLauncherCDiscEntry roster[kMaxDiscs];
        for (int i = 0; i < g_num_discs; ++i)
            roster[i] = VantoLauncherCDiscEntry{g_disc_roster[i].disc_number, g_disc_roster[i].label,
                                                g_disc_roster[i].default_path};
        info->disc_roster_count = g_num_discs;
        info->disc_roster = roster;
        info->persist_setup_discs_fn = host_persist_setup_discs;
    }
    info->generate_offered = 1;
    info->prepare_generate_fn = host_prepare_generate;
    info->generate_button = "Generate BIOS + game C & rebuild";
    info->generate_progress = "Generating BIOS + game sources…";
    // Everything about building, including PGO and the toolchain calls, is offered only when a
    // build folder and a program path could be named. Otherwise the launcher gets the generate
    // step alone, with texts that tell the user to rebuild by hand.
    if (resolve_build_paths()) {
        info->generate_done = "Sources ready — building…";
        info->generate_label = "Generate & rebuild…";
        info->generate_note =
            cfg->rebuild_note && *cfg->rebuild_note ? cfg->rebuild_note : kDefaultRebuildNote;
        // A title folder the program made: what this road does here.
        if (offer_only) info->generate_note = kTitleRoadNote;
        info->rebuild_available = 1;
        info->rebuild_fn = host_rebuild_game;
        // Together with the next flag this makes one run out of three steps: generate, rebuild,
        // then relaunch. host_rebuild_game sets up what the relaunch starts.
        info->rebuild_after_generate = 1;
        info->relaunch_after_build = 1;
        info->rebuild_progress = "Scheduling rebuild…";
        info->rebuild_exit_note = "Exiting for Windows rebuild — a console will finish the build…";
        info->pgo_fn = host_pgo_optimize;
        info->pgo_progress = "Scheduling FMV PGO optimize…";
        info->pgo_exit_note = "Exiting for Windows PGO train + rebuild…";
        info->toolchain_ready_fn = host_toolchain_is_ready;
        info->toolchain_offered = 1;
        info->toolchain_ensure_fn = host_ensure_toolchain_with_progress;
        info->toolchain_update_fn = host_toolchain_update_available;
        info->toolchain_note_fn = host_toolchain_repair_note;
    } else {
        info->generate_done = "Sources generated. Rebuild manually, then relaunch.";
        info->generate_label = "Generate sources…";
        info->generate_note = cfg->generate_only_note && *cfg->generate_only_note ? cfg->generate_only_note
                                                                                  : kDefaultGenerateOnlyNote;
    }

    if (karvo_codegen_host_sources_missing(cfg)) {
        // For a folder the program makes, missing sources are the normal state before the first
        // generate, so setup is not demanded and the fields set so far stand as an offer.
        if (offer_only && !forced) return;
        info->setup_required = info->generate_required = 1;
        // A forced setup opens because it was asked for, not because the last generate failed to
        // help, so the loop warning is left out there. Otherwise it takes the place of the usual
        // generate note.
        if (!forced) {
            if (const char* note = host_loop_breaker_note()) info->generate_note = note;
        }
        return;
    }
    // The sources are present. A forced setup still opens the wizard and keeps the stamp; an
    // ordinary start removes the stamp, because the last generate has evidently worked.
    if (forced)
        info->setup_required = info->generate_required = 1;
    else
        host_clear_generate_stamp();
}

// -------------------------------------------------------------- relaunch ----

std::string helper_twin_path(const char* cmd_path) {
    std::string p = cmd_path ? cmd_path : "";
    if (p.size() >= 4 && p.compare(p.size() - 4, 4, ".cmd") == 0) p.replace(p.size() - 4, 4, ".sh");
    return p;
}

// Decides what the relaunch runs and saves the disc and BIOS choice on the way, but starts
// nothing; relaunch_start does that with the finished plan. False means the launcher named no
// program, and `message` then holds the reason instead of the line announcing the start.
bool relaunch_plan(const char* disc_path, RelaunchPlan* plan, std::string* message) {
    char path[512];
    if (!vanto_launcher_relaunch_exe(path, sizeof path) || !path[0]) {
        *message = "karvo-codegen: relaunch requested but no path";
        return false;
    }
    // Side files belong next to the game program once its path is known. The relaunch path is only
    // a substitute, since after a scheduled rebuild it names the helper and not the game.
    const char* base = g_exe_path[0] ? g_exe_path : path;
    if (disc_path && *disc_path) {
        write_sidecar_near_exe(base, "disc.cfg", disc_path);
        char p[kCapStampPath];
        if (g_project_root[0] && join_path(p, sizeof p, g_project_root, "disc.cfg"))
            write_line_file(p, disc_path);
    }
    char bios[kCapProjectFile] = {};
    // The BIOS is settled in three steps: a staged file that still exists, then an explicit choice
    // without a usable file, then whatever bios.cfg says. The first that applies decides.
    if (g_wizard_bios[0] && absolutize_existing_file(bios, g_wizard_bios)) {
        // the staged choice stands
    } else if (g_wizard_bios_explicit) {
        // The user has made a choice in this run and it yields no file, so the saved bios.cfg is
        // not read: falling through to the next branch could bring back the BIOS that was just
        // given up.
        bios[0] = '\0';
        write_sidecar_near_exe(base, "bios.cfg", nullptr);
        write_in_root("bios.cfg", nullptr);
        write_in_build_dir("bios.cfg", nullptr);
    } else {
        char line[kCapProjectFile], near[kCapStampPath], dir[kCapProjectFile];
        bool got = dirname_copy(dir, sizeof dir, base) && join_path(near, sizeof near, dir, "bios.cfg") &&
                   read_line_file(near, line, sizeof line);
        // The project's bios.cfg is read only if none could be read beside the program. A readable
        // file there that names a vanished BIOS still counts as found, so the search does not go
        // on to the project folder.
        if (!got && g_project_root[0]) {
            char p[kCapStampPath];
            got = join_path(p, sizeof p, g_project_root, "bios.cfg") && read_line_file(p, line, sizeof line);
        }
        if (got && !absolutize_existing_file(bios, line)) bios[0] = '\0';
    }
    // The choice is staged again and written back as the absolute path, which stays valid when the
    // started program runs in another working folder.
    if (bios[0]) {
        copy_text(g_wizard_bios, sizeof g_wizard_bios, bios);
        write_sidecar_near_exe(base, "bios.cfg", bios);
        write_in_root("bios.cfg", bios);
    }

    plan->working_dir = g_project_root;
    plan->helper = g_relaunch_is_helper != 0;
    // schedule_deferred_rebuild sets the flag after both helper files are written. In that case
    // the relaunch path names the .cmd file, and its shell twin is what runs here.
    if (plan->helper) {
        const std::string twin = helper_twin_path(path);
        plan->argv = {"/bin/sh", twin};
        // A non-empty log path does more than collect output: relaunch_start detaches the child
        // only when there is one. The fallback to /dev/null therefore keeps the helper detached
        // even if no log path can be formed.
        char dir[kCapProjectFile], log[kCapStampPath];
        if (dirname_copy(dir, sizeof dir, twin.c_str()) && join_path(log, sizeof log, dir, kHelperLogName))
            plan->log_path = log;
        else
            plan->log_path = "/dev/null";
        *message = "karvo-codegen: starting deferred rebuild helper";
    } else {
        // An empty log path keeps the child in this session with the same standard streams, which
        // suits a program started directly.
        plan->argv = {path, "--launcher"};
        plan->log_path.clear();
        *message = std::string("karvo-codegen: relaunching ") + path;
    }
    return true;
}

// Starts the planned program and returns its process id, or -1 if it could not be started. It
// waits until the exec has succeeded or failed, not until the program ends.
long relaunch_start(const RelaunchPlan& plan) {
    if (plan.argv.empty() || !argv_is_acceptable(plan.argv)) return -1;
    // Everything the child needs is prepared before fork: only
    // async-signal-safe calls happen between fork and exec.
    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) env_store.emplace_back(*e);
    // Each entry of the child block first removes the inherited variable of the same name, so no
    // name ends up in the list twice with two values.
    for (const std::string& kv : codegen_child_env()) {
        const size_t eq = kv.find('=');
        const std::string name = kv.substr(0, eq);
        for (auto it = env_store.begin(); it != env_store.end();) {
            // The "=" is part of the comparison, so an entry for PATH does not remove PATH_EXTRA.
            if (it->compare(0, name.size() + 1, name + "=") == 0)
                it = env_store.erase(it);
            else
                ++it;
        }
        // An entry without "=" only removes: "FOO" takes FOO out of the child's environment, while
        // "FOO=1" replaces it.
        if (eq != std::string::npos) env_store.push_back(kv);
    }
    // A launcher script drives one window: the started program gets the
    // script meant for it (VAV_SCRIPT_RELAUNCH), or none.
    std::string next_script;
    for (auto it = env_store.begin(); it != env_store.end();) {
        // The value is cut out before the erase below destroys the string; 20 is the length of
        // "VAV_SCRIPT_RELAUNCH=". Both variables are then removed, and the value comes back under
        // the name VAV_SCRIPT, so it serves one relaunch and is not passed on again.
        if (it->rfind("VAV_SCRIPT_RELAUNCH=", 0) == 0) next_script = it->substr(20);
        if (it->rfind("VAV_SCRIPT=", 0) == 0 || it->rfind("VAV_SCRIPT_RELAUNCH=", 0) == 0)
            it = env_store.erase(it);
        else
            ++it;
    }
    if (!next_script.empty()) env_store.push_back("VAV_SCRIPT=" + next_script);
    // These arrays hold bare pointers into env_store and args. Neither vector may be changed from
    // here until the exec, or the pointers would dangle. The null at the end of each is what
    // execve needs to find the end.
    std::vector<char*> envp, argv;
    for (std::string& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = plan.argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    int log_fd = -1;
    if (!plan.log_path.empty()) {
        // Opened before the fork, so a log that cannot be opened is an ordinary error return.
        // O_APPEND keeps the output of earlier runs, and O_CLOEXEC drops the original descriptor
        // at exec, while the copies on 1 and 2 stay open.
        log_fd = ::open(plan.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) return -1;
    }
    // This pipe tells the parent whether the exec worked. Its write end closes by itself on a
    // successful exec, which the parent sees as end of file; on failure the child writes errno
    // into it first.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (log_fd >= 0) ::close(log_fd);
        return -1;
    }
    // Empties the stdio buffers so that text printed so far is out before the child begins to
    // write.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // With a log the child is to outlive this process: a session of its own cuts it off from
        // the terminal, input comes from /dev/null, and both output streams go to the log.
        if (log_fd >= 0) {
            ::setsid();
            const int in = ::open("/dev/null", O_RDONLY);
            if (in >= 0) ::dup2(in, 0);
            ::dup2(log_fd, 1);
            ::dup2(log_fd, 2);
        }
        // A missing working folder counts as a failed start and is reported over the pipe like a
        // failed exec, since the program would otherwise run in the wrong place.
        if (!plan.working_dir.empty() && ::chdir(plan.working_dir.c_str()) != 0) {
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve returns, which means it failed. _exit is used so that the child
        // does not run the parent's exit handlers or flush its buffers.
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    if (log_fd >= 0) ::close(log_fd);
    if (pid < 0) {
        ::close(report[0]);
        return -1;
    }
    // The parent has to have closed its own write end by now, or the read would never see end of
    // file. The loop repeats a read that a signal interrupted.
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Any bytes mean the child reported an errno, so the start failed. End of file, n = 0, means
    // the exec went through.
    return n > 0 ? -1 : static_cast<long>(pid);
}

// The last step of a session; it does not return. The job thread is joined first because it writes
// the very state relaunch_plan reads, such as g_exe_path and the helper flag. Exiting afterwards
// is part of the job: a deferred helper loops until this process is gone.
void karvo_codegen_host_relaunch_or_exit(const char* disc_path) {
    launcher_model_join_job_thread();
    RelaunchPlan plan;
    std::string message;
    if (!relaunch_plan(disc_path, &plan, &message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    if (relaunch_start(plan) < 0) {
        std::fputs("karvo-codegen: CreateProcess failed\n", stderr);
        std::fflush(stderr);
        std::exit(1);
    }
    std::exit(0);
}

// ------------------------------------------------------------- generate ----

bool json_get_string(const char* line, const char* key, char* out, size_t cap) {
    if (!out || cap == 0) return false;
    out[0] = '\0';
    if (!line || !key) return false;
    const std::string pat = std::string("\"") + key + "\":\"";
    const char* p = std::strstr(line, pat.c_str());
    if (!p) return false;
    p += pat.size();
    size_t n = 0;
    while (*p && *p != '"') {
        if (*p == '\\' && p[1]) ++p;
        // Text beyond the buffer is skipped while the scan goes on, so a long value is shortened
        // and still counts as found. One byte stays free for the terminator.
        if (n + 1 < cap) out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
    return true;
}

namespace {

// Returns the number after "pct":, or -1 when the field is missing or holds no number. The same -1
// goes with plain log lines, so the progress callback gets one value for "no percentage".
double json_get_pct(const char* line) {
    const char* p = std::strstr(line, "\"pct\":");
    if (!p) return -1;
    p += 6;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    return end == p ? -1 : v;
}

// The first letter is left off some words so that one entry matches both spellings: "rror" finds
// Error and error, "ailed" finds Failed and failed.
bool contains_error_word(const char* t) {
    // "ERROR" too: upper-case tool output has no "rror" in it.
    static const char* const kWords[] = {"rror", "ERROR", "ailed", "FAILED", "Traceback", "fatal", "Fatal"};
    for (const char* w : kWords)
        if (std::strstr(t, w)) return true;
    return false;
}

}  // namespace

// Acts on the JSON lines of the generator script and ignores the rest, which cli_tail_note looks
// at separately. A "result" line updates the toolchain paths; "phase", "log" and "error" lines go
// to the progress callback.
void handle_progress_line(const char* line, VantoLauncherProgressFn progress, void* user) {
    if (!line || line[0] != '{') return;
    char event[64];
    if (!json_get_string(line, "event", event, sizeof event)) return;
    // Handled before the test for a callback, because the reported toolchain folder matters to
    // later steps even when nobody is watching the progress.
    if (std::strcmp(event, "result") == 0) {
        char bin[kCapToolPath], mapped[kCapToolPath];
        if (!json_get_string(line, "toolchain_bin", bin, sizeof bin) || !bin[0]) return;
        const char* use = nullptr;
        if (dir_exists(bin))
            use = bin;
        else if (resolve_existing_dir(bin, mapped))
            use = mapped;
        if (!use) return;
        copy_text(g_cli_toolchain_bin, sizeof g_cli_toolchain_bin, use);
        // Later children get the folder above the reported one: /opt/tc/bin gives
        // KARVO_TOOLCHAIN_DIR=/opt/tc.
        char parent[kCapToolPath];
        if (dirname_copy(parent, sizeof parent, use) && parent[0])
            codegen_env_set("KARVO_TOOLCHAIN_DIR", parent);
        return;
    }
    if (!progress) return;
    char message[240];
    json_get_string(line, "message", message, sizeof message);
    if (std::strcmp(event, "phase") == 0) {
        char phase[64];
        json_get_string(line, "phase", phase, sizeof phase);
        const float pct = static_cast<float>(json_get_pct(line));
        // The text falls back from the message to the phase name and then to null, so a phase line
        // with neither still delivers its percentage.
        progress(user, pct, message[0] ? message : (phase[0] ? phase : nullptr));
    } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
        if (message[0]) progress(user, -1.0f, message);
    }
}

// Remembers the last message and the last one that looks like an error, for the failure text shown
// after the child ends. Two slots are needed because a tool often prints harmless lines after the
// real error; callers prefer last_error and use `last` when it is empty.
void cli_tail_note(CliTail* tail, const char* line) {
    if (!tail || !line) return;
    char taken[480];
    if (line[0] == '{') {
        // JSON lines without a message, such as bare progress or results, are skipped so that they
        // do not push out the last readable text.
        if (!json_get_string(line, "message", taken, sizeof taken) || !taken[0]) return;
        copy_text(tail->last, sizeof tail->last, taken);
        if (std::strstr(line, "\"event\":\"error\""))
            copy_text(tail->last_error, sizeof tail->last_error, taken);
    } else {
        if (!line[0]) return;
        std::snprintf(taken, sizeof taken, "%s", line);
        copy_text(tail->last, sizeof tail->last, taken);
    }
    // Applies to plain and JSON lines alike. A Python traceback or compiler error that arrives as
    // ordinary output, or as a "log" event, is thus kept as an error too.
    if (contains_error_word(taken)) copy_text(tail->last_error, sizeof tail->last_error, taken);
}

// Checks, before anything is installed or generated, that the project folder is lasting and
// writable. Returns 1 to go on, or 0 with the text for the user in `err`.
int host_preflight_project_root(char* err, size_t err_cap) {
    // Both paths are compared with a trailing slash, so with /tmp/ as the base, /tmp and /tmp/game
    // match but /tmpgames does not.
    const std::string t = temp_folder_base() + '/';
    std::string root = g_project_root;
    // The length test below needs at least two characters: an empty base would give just "/", and
    // every absolute path starts with that.
    if (!root.empty() && root.back() != '/') root += '/';
    if (t.size() >= 2 && t.size() <= 259 && root.size() >= t.size() &&
        ::strncasecmp(root.c_str(), t.c_str(), t.size()) == 0) {
        // The folder is the system's own, which it may clear; nothing here
        // says how it came there, so the line names no cause.
        char line[1600];
        std::snprintf(
            line, sizeof line,
            "This game is running from a temporary folder (%s), the system's own, which may be cleared "
            "at any time. Move the game folder somewhere lasting (e.g. your home folder) or set "
            "KARVO_TITLES_DIR, then retry.",
            g_project_root);
        std::fprintf(stderr, "karvo-codegen: %s\n", line);
        std::fflush(stderr);
        codegen_set_error(err, err_cap, "%s", line);
        return 0;
    }
    // Creating a file is the real test of whether the folder can be written to. The probe is empty
    // and removed straight afterwards.
    char probe[kCapStampPath];
    FILE* f = nullptr;
    if (join_path(probe, sizeof probe, g_project_root, ".karvo_write_probe")) f = std::fopen(probe, "w");
    if (!f) {
        codegen_set_error(
            err, err_cap,
            "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
            "folder) or fix its permissions, then retry.",
            g_project_root);
        return 0;
    }
    std::fclose(f);
    ::unlink(probe);
    return 1;
}

// The cheap tests come first, so that a file is read and summed only if it is a regular one of
// exactly 524288 bytes (512 * 1024). The size is tested again after the read because the file may
// have changed in between. The checksum then admits a single image.
bool is_retail_bios(const char* path) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 524288) return false;
    std::vector<uint8_t> data;
    return platform::read_file_limited(path, 524288, data, nullptr) && data.size() == 524288 &&
           crc32_compute(data.data(), data.size()) == 0x37157331u;
}

// Looks for the BIOS near the project and near the program, under fixed names in fixed places. The
// first file that passes is_retail_bios is staged, recorded in bios.cfg and copied to `out`, so
// the next run finds it without a search.
bool retail_bios_search(char* out, size_t out_cap) {
    // File names on Linux differ by case, so the usual spellings are listed one by one.
    static const char* const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
    static const char* const kPlaces[] = {"bios", "", "system", "firmware", "karvo/bios", "karvo-v4/bios"};
    std::vector<std::string> bases;
    if (g_project_root[0]) bases.emplace_back(g_project_root);
    char exe_dir[kCapProjectFile];
    if (g_exe_path[0] && dirname_copy(exe_dir, sizeof exe_dir, g_exe_path)) bases.emplace_back(exe_dir);
    for (const std::string& b : bases) {
        char folder[kCapStampPath];
        if (!copy_text(folder, sizeof folder, b.c_str())) continue;
        // Six levels are the starting folder and up to five above it. From /a/b/c the search tries
        // c, then b, then a; it ends early at the top, where a folder is its own parent.
        for (int level = 0; level < 6; ++level) {
            for (const char* place : kPlaces) {
                char dir[kCapStampPath];
                // The empty entry in kPlaces stands for the folder itself, which is copied instead
                // of joined. A path too long for the buffer skips that place only.
                if (*place ? !join_path(dir, sizeof dir, folder, place) : !copy_text(dir, sizeof dir, folder))
                    continue;
                for (const char* n : kNames) {
                    char cand[1300];
                    if (!join_path(cand, sizeof cand, dir, n) || !is_retail_bios(cand)) continue;
                    char abs[kCapProjectFile];
                    // bios.cfg should hold a full path, since it is read later from other working
                    // folders. If none can be formed, the candidate is kept as it was found.
                    if (!full_path(abs, sizeof abs, cand)) copy_text(abs, sizeof abs, cand);
                    copy_text(g_wizard_bios, sizeof g_wizard_bios, abs);
                    write_in_root("bios.cfg", abs);
                    if (g_exe_path[0]) write_sidecar_near_exe(g_exe_path, "bios.cfg", abs);
                    std::fprintf(stderr, "karvo-codegen: setup adopted retail BIOS %s\n", abs);
                    return copy_text(out, out_cap, abs);
                }
            }
            char parent[kCapStampPath];
            if (!dirname_copy(parent, sizeof parent, folder) || std::strcmp(parent, folder) == 0) break;
            copy_text(folder, sizeof folder, parent);
        }
    }
    return false;
}

// Settles the BIOS for a generate: 1 with the path in `out`, 0 to go on without one, -1 with `err`
// set. The order is the staged choice, an explicit "none", the saved bios.cfg files and last a
// search, so a guess never overrides what the user chose.
int resolve_generate_bios(char* out, size_t out_cap, char* err, size_t err_cap) {
    out[0] = '\0';
    if (g_wizard_bios[0]) {
        char abs[kCapProjectFile];
        // A staged file that has vanished stops the job. Falling back to another BIOS would build
        // something other than what the user picked.
        if (!absolutize_existing_file(abs, g_wizard_bios)) {
            codegen_set_error(err, err_cap, "Staged BIOS not found: %s", g_wizard_bios);
            return -1;
        }
        copy_text(g_wizard_bios, sizeof g_wizard_bios, abs);
        return copy_text(out, out_cap, abs) ? 1 : 0;
    }
    if (g_wizard_bios_explicit) return 0;
    // The title's and the program's own bios.cfg; a file in the folder the
    // program was started from is no choice of this program's.
    std::vector<std::string> cfgs;
    char p[kCapStampPath], exe_dir[kCapProjectFile];
    if (g_project_root[0] && join_path(p, sizeof p, g_project_root, "bios.cfg")) cfgs.emplace_back(p);
    if (g_exe_path[0] && dirname_copy(exe_dir, sizeof exe_dir, g_exe_path) &&
        join_path(p, sizeof p, exe_dir, "bios.cfg"))
        cfgs.emplace_back(p);
    // The project's file comes before the one beside the program. An entry that names no existing
    // file is passed over, and the next is tried.
    for (const std::string& c : cfgs) {
        char line[kCapProjectFile], abs[kCapProjectFile];
        if (read_line_file(c.c_str(), line, sizeof line) && absolutize_existing_file(abs, line)) {
            copy_text(g_wizard_bios, sizeof g_wizard_bios, abs);
            return copy_text(out, out_cap, abs) ? 1 : 0;
        }
    }
    // A bios.cfg that exists but names nothing usable still counts as a decision, so it ends here
    // with "no BIOS". The search is for a setup that has no bios.cfg in either place.
    for (const std::string& c : cfgs)
        if (file_exists(c.c_str())) return 0;
    return retail_bios_search(out, out_cap) ? 1 : 0;
}

// Builds the argument list of the generate command. Each value is an argument of its own and no
// shell is involved, so paths with spaces need no quoting. --bios is left out when there is none,
// and --json-progress asks for the lines handle_progress_line reads.
std::vector<std::string> generate_argv(const char* disc, const char* bios) {
    const std::string marker = path_leaf(cfg_sources_sentinel(g_cfg));
    std::vector<std::string> a = {g_python,   g_cli_path,  "generate", "--project-root", g_project_root,
                                  "--config", g_game_toml, "--disc",   disc ? disc : ""};
    if (bios && *bios) {
        a.emplace_back("--bios");
        a.emplace_back(bios);
    }
    a.insert(a.end(), {"--gen-marker", marker, "--json-progress"});
    return a;
}

namespace {

// The interpreter chosen before (at start-up or by an earlier job) while it
// is still there: asking again means starting Python through whatever
// launcher scripts PATH holds, which can cost a quarter of a generate.
bool choose_python() {
    // The slash test admits only a stored path; a bare name such as "python3" would be checked
    // against the current folder here, so it goes to find_python instead.
    if (g_python[0] && std::strchr(g_python, '/') && file_exists(g_python) && ::access(g_python, X_OK) == 0)
        return true;
    return find_python();
}

// Python and the toolchain before a generate; false with err set.
bool generate_prerequisites(char* err, size_t err_cap, VantoLauncherProgressFn progress, void* user) {
    // The toolchain is installed only if no Python turns up, which keeps a repeated generate
    // quick. The installation needs a project root, hence the test in between.
    refresh_active_toolchain();
    if (choose_python()) return true;
    if (!g_project_root[0]) {
        codegen_set_error(err, err_cap, "Project root is not available.");
        return false;
    }
    return toolchain_and_python(err, err_cap, progress, user);
}

// Hands the chosen discs to a project script that records them in game.toml. This is an extra: a
// single disc, a missing script or a failed run does not stop the generate, and a failure shows
// only as a progress line.
void record_disc_set(VantoLauncherProgressFn progress, void* user) {
    if (g_wizard_disc_count < 2 || !g_python[0] || !g_cli_path[0] || !g_game_toml[0]) return;
    char dir[kCapProjectFile], script[kCapStampPath];
    if (!dirname_copy(dir, sizeof dir, g_cli_path) ||
        !join_path(script, sizeof script, dir, "tools/new_project_layout/update_disc_set.py") ||
        !file_exists(script))
        return;
    std::vector<std::string> a = {g_python, script, "--game-toml", g_game_toml};
    for (int i = 0; i < g_wizard_disc_count && i < kMaxDiscs; ++i) {
        // The position in the list is the disc's number, so one empty slot drops the whole record
        // rather than letting later discs move up.
        if (!g_wizard_discs[i][0]) return;
        a.emplace_back(g_wizard_discs[i]);
    }
    if (!argv_is_acceptable(a)) return;
    report_progress(progress, user, 0.03f, "Recording the disc set…");
    int code = 1;
    if (!run_argv_wait(a, &code) || code != 0)
        report_progress(progress, user, 0.03f,
                        "Could not record every disc — continuing with the boot disc.");
}

}  // namespace

// Runs a child to its end and passes each line of its output on as it comes. False means that it
// was refused or could not be started; a child that ran and failed still gives true, with the
// failure in *code.
bool run_cli_with_progress(const std::vector<std::string>& argv, VantoLauncherProgressFn progress, void* user,
                           CliTail* tail, long* code) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.working_dir = g_project_root;
    o.extra_env = codegen_child_env();
    o.stdin_mode = platform::StdioMode::Inherit;
    o.stdout_mode = platform::StdioMode::Pipe;
    // Error output joins the pipe, so tracebacks and tool errors reach cli_tail_note in the order
    // they were printed. `line` would otherwise hold only the JSON side.
    o.stderr_mode = platform::StdioMode::ToStdout;
    platform::Process proc;
    std::string why;
    if (!argv_is_acceptable(argv) || !proc.start(o, &why)) return false;
    std::string line;
    for (;;) {
        const platform::Process::ReadResult r = proc.read_line(line, nullptr, -1);
        if (r == platform::Process::ReadResult::End) break;
        // Anything other than a line or the end is no output yet, so the loop asks again.
        if (r != platform::Process::ReadResult::Line) continue;
        std::string clean;
        clean.reserve(line.size());
        // Carriage returns are dropped so that Windows-style line ends do not spoil the messages,
        // and a line is cut at 16383 characters to bound what the parsers see.
        for (char c : line) {
            if (c == '\r') continue;
            if (clean.size() < 16383) clean += c;
        }
        handle_progress_line(clean.c_str(), progress, user);
        cli_tail_note(tail, clean.c_str());
    }
    // The status is fetched once the output has ended. A child that did not exit by itself, for
    // instance one killed by a signal, counts as exit code 1 and so as a failure.
    const platform::ExitStatus st = proc.wait(-1);
    *code = st.exited ? st.exit_code : 1;
    return true;
}

// The generate job, run from the launcher with progress. It settles the project folder, checks it,
// gets Python, saves the setup and runs the generator script. Returns 1 and the disc path in
// `out`, or 0 with `err` set. The cheap checks come before the steps that may download or take
// long.
int host_prepare_generate(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                          VantoLauncherProgressFn progress, void* user) {
    if (err && err_cap) err[0] = '\0';
    if (!g_ready) {
        codegen_set_error(err, err_cap, "Local codegen tools are not available.");
        return 0;
    }
    if (!disc || !*disc) {
        codegen_set_error(err, err_cap, "No disc selected.");
        return 0;
    }
    // A disc other than the one the program's title folder was made for
    // gets its own folder (a project root the user made stays as it is).
    if (!g_project_root[0] || host_root_is_program_made()) {
        std::string why;
        // Here `make` is true: this is the point where the title folder offered at start-up is
        // really created.
        if (!adopt_title_root(disc, true, &why)) {
            codegen_set_error(err, err_cap, "%s", why.c_str());
            return 0;
        }
        // The root has changed, so the build folder and program path have to follow. The result is
        // not tested because generating does not need them; the build job checks for itself.
        resolve_build_paths();
    }
    if (!host_preflight_project_root(err, err_cap)) return 0;
    if (!generate_prerequisites(err, err_cap, progress, user)) return 0;
    report_progress(progress, user, 0.02f, "Starting karvo generate…");
    record_disc_set(progress, user);

    char bios[kCapProjectFile];
    const int b = resolve_generate_bios(bios, sizeof bios, err, err_cap);
    if (b < 0) return 0;
    // Saved before the long run, so the choice survives if it fails. The empty string instead of
    // null matters: it records "no BIOS" as an explicit choice, while null would leave the old
    // setting alone.
    host_persist_setup(nullptr, disc, b > 0 ? bios : "");
    char abs[kCapProjectFile] = {};
    // The staged value is read back rather than `bios`, since host_persist_setup has just resolved
    // it and cleared it if the file is gone.
    const bool with_bios = g_wizard_bios[0] && absolutize_existing_file(abs, g_wizard_bios);
    std::fprintf(stderr, "karvo-codegen: generate disc=%s bios=%s\n", disc, with_bios ? abs : "(OpenBIOS)");

    const std::vector<std::string> argv = generate_argv(disc, with_bios ? abs : nullptr);
    CliTail tail;
    long code = 1;
    if (!run_cli_with_progress(argv, progress, user, &tail, &code)) {
        codegen_set_error(err, err_cap, "Failed to spawn %s.", "karvo generate");
        return 0;
    }
    // An error line is more telling than whatever was printed last, so it is preferred for the
    // text shown to the user.
    const char* last = tail.last_error[0] ? tail.last_error : tail.last;
    if (code == 0) {
        // The stamp is written on success only and holds the time in seconds.
        // host_loop_breaker_note_at compares it with the clock at the next start.
        char stamp[kCapStampPath];
        if (join_path(stamp, sizeof stamp, g_project_root, kGenerateStamp))
            write_line_file(stamp, std::to_string(static_cast<long long>(std::time(nullptr))).c_str());
        if (out && out_cap) std::snprintf(out, out_cap, "%s", disc);
        report_progress(progress, user, 1.0f, "Generate complete");
        return 1;
    }
    // Exit code 3 of the generate command means that the disc did not verify; it gets its own
    // wording because the user must change the disc, not the tools.
    if (code == 3) {
        if (last[0])
            codegen_set_error(err, err_cap, "Disc verification failed: %s", last);
        else
            codegen_set_error(err, err_cap, "Disc verification failed (wrong dump).");
        return 0;
    }
    if (last[0])
        codegen_set_error(err, err_cap, "%s failed (exit %ld): %s", "karvo generate", code, last);
    else
        codegen_set_error(err, err_cap, "%s failed (exit %ld).", "karvo generate", code);
    return 0;
}

// ------------------------------------------------------ rebuild and PGO ----

namespace {

// One variable of the helper scripts. The same list feeds the .cmd and the .sh text, so both work
// with the same values.
struct HelperValue {
    const char* name;
    std::string value;
};

// The named values both files set, in their order; false when one is refused.
bool helper_values(int mode, const char* disc, long pid, std::vector<HelperValue>* out) {
    out->clear();
    out->push_back({"PARENT_PID", std::to_string(pid)});
    out->push_back({"PYTHON", g_python});
    out->push_back({"CLI", g_cli_path});
    out->push_back({"ROOT", g_project_root});
    out->push_back({"CONFIG", g_game_toml});
    out->push_back({"BUILD_DIR", g_build_dir});
    out->push_back({"TARGET", g_cmake_target});
    out->push_back({"EXE_BASE", g_exe_basename});
    out->push_back({"EXE", g_exe_path});
    out->push_back({"DISPLAY", g_display});
    char marker[kCapStampPath];
    // Left out when no path can be formed; the scripts then skip the check for generated code
    // instead of failing on an empty name.
    if (g_project_root[0] && join_path(marker, sizeof marker, g_project_root, cfg_sources_sentinel(g_cfg)) &&
        marker[0])
        out->push_back({"GEN_MARKER", marker});
    if ((mode & 1) && disc && *disc) out->push_back({"DISC", disc});
    if (g_toolchain_bin[0]) out->push_back({"TC_BIN", g_toolchain_bin});
    // A double quote would end a set "NAME=value" line early, and a line break would start a new
    // command. Such a value is refused for both scripts, although the shell quoting could carry
    // it, so that the two never differ.
    for (const HelperValue& v : *out)
        for (char c : v.value)
            if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// In a batch file a percent sign starts a variable, and two of them stand for one: "50% off" is
// written as "50%% off".
std::string cmd_escape(const std::string& v) {
    std::string o;
    for (char c : v) {
        o += c;
        if (c == '%') o += '%';
    }
    return o;
}

// Nothing is special inside single quotes in a shell except the quote itself. That one is written
// by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& v) {
    std::string o = "'";
    for (char c : v) {
        if (c == '\'')
            o += "'\\''";
        else
            o += c;
    }
    return o + "'";
}

}  // namespace

// Composes the batch version of the deferred rebuild: wait for the program to end, check the
// toolchain, build, then start the result. deferred_rebuild_sh_text has the same steps in the same
// order, so a change to one usually belongs in the other.
bool deferred_rebuild_cmd_text(int mode, const char* disc, long pid, std::string* out) {
    std::vector<HelperValue> values;
    if (!helper_values(mode, disc, pid, &values)) return false;
    std::vector<std::string> l;
    l.push_back("@echo off");
    l.push_back("setlocal EnableExtensions");
    l.push_back(std::string("title ") + g_display + " - " + ((mode & 1) ? "PGO optimize" : "rebuilding"));
    for (const HelperValue& v : values)
        l.push_back(std::string("set \"") + v.name + "=" + cmd_escape(v.value) + "\"");
    // findstr succeeds while the process id is still listed, so the loop goes round until it is
    // gone; the program file can only be replaced after that. The ping to the local machine serves
    // as a pause of about a second.
    const char* const wait_block[] = {
        "echo Waiting for %DISPLAY% to exit...",
        ":waitloop",
        "tasklist /FI \"PID eq %PARENT_PID%\" 2>NUL | findstr /I \"%PARENT_PID%\" >NUL",
        "if not errorlevel 1 (",
        "  ping -n 2 127.0.0.1 >NUL",
        "  goto waitloop",
        ")",
        "echo Ensuring toolchain...",
        "cd /d \"%ROOT%\"",
        "if defined TC_BIN set \"PATH=%TC_BIN%;%PATH%\"",
        "\"%PYTHON%\" \"%CLI%\" ensure-toolchain --project-root \"%ROOT%\"",
        "if errorlevel 1 (",
        "  echo.",
        "  echo Toolchain missing. Download cmake-clang-v1 or set",
        "  echo DRAVIK_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.",
        "  pause",
        "  exit /b 1",
        ")",
    };
    l.insert(l.end(), std::begin(wait_block), std::end(wait_block));
    // The PGO build needs the disc to train on and therefore passes --disc. The plain one turns
    // PGO off and prunes build intermediates when done.
    if (mode & 1) {
        l.push_back("echo PGO optimize (instrument + train + rebuild)...");
        l.push_back(
            "\"%PYTHON%\" \"%CLI%\" rebuild --project-root \"%ROOT%\" --config \"%CONFIG%\" --build-dir "
            "\"%BUILD_DIR%\" --target \"%TARGET%\" --exe-basename \"%EXE_BASE%\" --disc \"%DISC%\" "
            "--force-pgo "
            "--pgo-video");
    } else {
        l.push_back("echo Building...");
        l.push_back(
            "\"%PYTHON%\" \"%CLI%\" rebuild --project-root \"%ROOT%\" --config \"%CONFIG%\" --build-dir "
            "\"%BUILD_DIR%\" --target \"%TARGET%\" --exe-basename \"%EXE_BASE%\" --no-pgo --prune-after "
            "build-intermediates");
    }
    // A successful build is not trusted blindly: the published name replaces the expected one only
    // if that file exists, and the game starts only if both the generated code and the program are
    // there. Missing code stops here, since starting would just reopen setup.
    const char* const finish[] = {
        "if errorlevel 1 (",
        "  echo.",
        "  echo Build failed. Fix the errors above, then rebuild manually.",
        "  pause",
        "  exit /b 1",
        ")",
        "set \"EXE_FINAL=%EXE%\"",
        "set \"PUBLISHED=\"",
        "if exist \"%BUILD_DIR%\\karvo_exe_name-%TARGET%.txt\" set /p "
        "PUBLISHED=<\"%BUILD_DIR%\\karvo_exe_name-%TARGET%.txt\"",
        "if defined PUBLISHED if exist \"%BUILD_DIR%\\%PUBLISHED%.exe\" set "
        "\"EXE_FINAL=%BUILD_DIR%\\%PUBLISHED%.exe\"",
        "if defined GEN_MARKER if not exist \"%GEN_MARKER%\" goto no_gen",
        "if not exist \"%EXE_FINAL%\" goto no_exe",
        "echo Starting %DISPLAY%...",
        "start \"\" /D \"%ROOT%\" \"%EXE_FINAL%\" --launcher",
        "endlocal",
        "exit /b 0",
        ":no_gen",
        "echo.",
        "echo Build finished but the generated game code is missing:",
        "echo   %GEN_MARKER%",
        "echo Launching now would reopen setup in a loop. Please report",
        "echo this to the port maintainer: the boot-EXE name in",
        "echo game.toml disagrees with GEN_MARKER in CMakeLists.txt.",
        "pause",
        "exit /b 1",
        ":no_exe",
        "echo.",
        "echo Build finished but the game executable is missing:",
        "echo   %EXE_FINAL%",
        "pause",
        "exit /b 1",
    };
    l.insert(l.end(), std::begin(finish), std::end(finish));
    out->clear();
    // Batch files use CR LF line ends, unlike the shell version.
    for (const std::string& s : l) *out += s + "\r\n";
    return true;
}

// The shell version, which relaunch_plan runs through /bin/sh. Values are set as quoted
// assignments at the top and used as "$NAME" below, so their content is never read as shell code.
bool deferred_rebuild_sh_text(int mode, const char* disc, long pid, std::string* out) {
    std::vector<HelperValue> values;
    if (!helper_values(mode, disc, pid, &values)) return false;
    std::string s;
    s += "#!/bin/sh\n";
    s += "# " + std::string(g_display) + " - " + ((mode & 1) ? "PGO optimize" : "rebuilding") + "\n";
    // DISPLAY names the X server for the started program: the title goes into
    // GAME_DISPLAY instead.
    for (const HelperValue& v : values) {
        const std::string name = std::strcmp(v.name, "DISPLAY") == 0 ? "GAME_DISPLAY" : v.name;
        s += name + "=" + sh_quote(v.value) + "\n";
    }
    // kill -0 sends no signal and only tells whether the process still exists. The loop ends once
    // the program that started the script has exited, which is why the relaunch exits right after
    // starting it.
    s += "echo \"Waiting for $GAME_DISPLAY to exit...\"\n"
         "while kill -0 \"$PARENT_PID\" 2>/dev/null; do\n"
         "  sleep 1\n"
         "done\n"
         "echo \"Ensuring toolchain...\"\n"
         "cd \"$ROOT\" || exit 1\n"
         "if [ -n \"${TC_BIN:-}\" ]; then PATH=\"$TC_BIN:$PATH\"; export PATH; fi\n"
         "if ! \"$PYTHON\" \"$CLI\" ensure-toolchain --project-root \"$ROOT\"; then\n"
         "  echo\n"
         "  echo \"Toolchain missing. Download cmake-clang-v1 or set\"\n"
         "  echo \"DRAVIK_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.\"\n"
         "  exit 1\n"
         "fi\n";
    if (mode & 1) {
        s += "echo \"PGO optimize (instrument + train + rebuild)...\"\n"
             "if ! \"$PYTHON\" \"$CLI\" rebuild --project-root \"$ROOT\" --config \"$CONFIG\" --build-dir "
             "\"$BUILD_DIR\" --target \"$TARGET\" --exe-basename \"$EXE_BASE\" --disc \"$DISC\" --force-pgo "
             "--pgo-video; then\n";
    } else {
        s += "echo \"Building...\"\n"
             "if ! \"$PYTHON\" \"$CLI\" rebuild --project-root \"$ROOT\" --config \"$CONFIG\" --build-dir "
             "\"$BUILD_DIR\" --target \"$TARGET\" --exe-basename \"$EXE_BASE\" --no-pgo --prune-after "
             "build-intermediates; then\n";
    }
    // The published name is stripped of a carriage return and refused if it contains a slash or is
    // "." or "..". It is used only if that file exists, otherwise EXE stands. The final exec
    // replaces the shell with the game, so no script process stays behind.
    s += "  echo\n"
         "  echo \"Build failed. Fix the errors above, then rebuild manually.\"\n"
         "  exit 1\n"
         "fi\n"
         "EXE_FINAL=\"$EXE\"\n"
         "PUBLISHED=\n"
         "if [ -f \"$BUILD_DIR/karvo_exe_name-$TARGET.txt\" ]; then\n"
         "  IFS= read -r PUBLISHED < \"$BUILD_DIR/karvo_exe_name-$TARGET.txt\" || true\n"
         "  PUBLISHED=$(printf '%s' \"$PUBLISHED\" | tr -d '\\r')\n"
         "fi\n"
         "# Only a plain file name may come from the build folder.\n"
         "case \"$PUBLISHED\" in\n"
         "  */*|.|..) PUBLISHED= ;;\n"
         "esac\n"
         "if [ -n \"$PUBLISHED\" ] && [ -f \"$BUILD_DIR/$PUBLISHED\" ]; then "
         "EXE_FINAL=\"$BUILD_DIR/$PUBLISHED\"; fi\n"
         "if [ -n \"${GEN_MARKER:-}\" ] && [ ! -e \"$GEN_MARKER\" ]; then\n"
         "  echo\n"
         "  echo \"Build finished but the generated game code is missing:\"\n"
         "  echo \"  $GEN_MARKER\"\n"
         "  echo \"Launching now would reopen setup in a loop. Please report\"\n"
         "  echo \"this to the port maintainer: the boot-EXE name in\"\n"
         "  echo \"game.toml disagrees with GEN_MARKER in CMakeLists.txt.\"\n"
         "  exit 1\n"
         "fi\n"
         "if [ ! -f \"$EXE_FINAL\" ]; then\n"
         "  echo\n"
         "  echo \"Build finished but the game executable is missing:\"\n"
         "  echo \"  $EXE_FINAL\"\n"
         "  exit 1\n"
         "fi\n"
         "echo \"Starting $GAME_DISPLAY...\"\n"
         "cd \"$ROOT\" || exit 1\n"
         "exec \"$EXE_FINAL\" --launcher\n";
    *out = s;
    return true;
}

int write_windows_deferred_rebuild_helper(int mode, const char* disc, char* err, size_t err_cap) {
    if (!join_path(g_helper_path, sizeof g_helper_path, g_build_dir, kHelperCmdName)) {
        g_helper_path[0] = '\0';
        codegen_set_error(err, err_cap, "Failed to form helper path.");
        return 0;
    }
    if (!g_build_dir[0] || !mkdir_p(g_build_dir)) {
        codegen_set_error(err, err_cap, "Failed to create build dir: %s", g_build_dir);
        return 0;
    }
    std::string cmd, sh;
    // The scripts wait for this very process, so they are good for this run only and are written
    // afresh for each job.
    const long pid = static_cast<long>(::getpid());
    // Both texts are composed before either file is written, so a refused value does not replace
    // one script and leave the other from an earlier job.
    if (!deferred_rebuild_cmd_text(mode, disc, pid, &cmd) ||
        !deferred_rebuild_sh_text(mode, disc, pid, &sh)) {
        codegen_set_error(err, err_cap, "Failed to write rebuild helper: %s", g_helper_path);
        return 0;
    }
    const std::string twin = helper_twin_path(g_helper_path);
    // The atomic write keeps a half-written script from being started, and the mode is set
    // afterwards; the shell twin is made executable.
    auto write_all = [](const std::string& path, const std::string& text, mode_t perms) {
        return platform::write_file_atomic(path, text, nullptr) && ::chmod(path.c_str(), perms) == 0;
    };
    if (!write_all(g_helper_path, cmd, 0644) || !write_all(twin, sh, 0755)) {
        codegen_set_error(err, err_cap, "Failed to write rebuild helper: %s", g_helper_path);
        return 0;
    }
    return 1;
}

namespace {

// Both jobs start the same way: no helper yet, and a build folder to work in.
bool build_job_allowed(char* err, size_t err_cap) {
    // Cleared first, so that a job that fails or builds in-process does not leave the relaunch
    // starting a helper from an earlier job.
    g_relaunch_is_helper = 0;
    if (err && err_cap) err[0] = '\0';
    if (g_ready && g_build_dir[0]) return true;
    codegen_set_error(err, err_cap, "CMake build environment is not available.");
    return false;
}

// The rest both jobs share: the toolchain and Python, then the deferred
// rebuild files the relaunch starts.
int schedule_deferred_rebuild(int mode, const char* disc, char* out, size_t out_cap, char* err,
                              size_t err_cap, VantoLauncherProgressFn progress, void* user,
                              const char* scheduling, const char* exiting) {
    if (!g_project_root[0]) {
        codegen_set_error(err, err_cap, "Project root is not available.");
        return 0;
    }
    // Unlike generate, a build runs the toolchain check even when Python is known, because it
    // needs the compiler as well.
    if (!toolchain_and_python(err, err_cap, progress, user)) return 0;
    report_progress(progress, user, 0.4f, scheduling);
    if (!write_windows_deferred_rebuild_helper(mode, disc, err, err_cap)) return 0;
    // Set only after both scripts were written, since from now on relaunch_plan runs the helper
    // instead of the program.
    g_relaunch_is_helper = 1;
    if (out && out_cap) std::snprintf(out, out_cap, "%s", g_helper_path);
    report_progress(progress, user, 1.0f, exiting);
    return 1;
}

}  // namespace

// The rebuild command for a build done while this program keeps running. It asks for JSON
// progress, which the deferred scripts do not, because here run_cli_with_progress reads the
// output.
std::vector<std::string> rebuild_argv() {
    std::vector<std::string> argv = {
        g_python,      g_cli_path,     "rebuild", "--project-root", g_project_root, "--config",       g_game_toml,
        "--build-dir", g_build_dir,    "--target", g_cmake_target,  "--exe-basename", g_exe_basename, "--no-pgo",
        "--json-progress"};
    // A title folder the program made is built over this program's own
    // runtime libraries: only the title's code is compiled.
    if (host_root_is_program_made()) {
        const std::string runtime = program_runtime_build_dir();
        // Without a runtime folder of the program the option is left out and the build proceeds
        // without it.
        if (!runtime.empty()) argv.insert(argv.end(), {"--runtime-from", runtime});
    }
    return argv;
}

// Builds a title's native program in a child process while the launcher stays open and shows
// progress. On success `out` holds the new program; the helper flag is still 0 from
// build_job_allowed, so the relaunch starts a program directly.
int host_build_in_process(char* out, size_t out_cap, char* err, size_t err_cap, VantoLauncherProgressFn progress,
                          void* user) {
    if (!g_project_root[0]) {
        codegen_set_error(err, err_cap, "Project root is not available.");
        return 0;
    }
    if (!toolchain_and_python(err, err_cap, progress, user)) return 0;
    report_progress(progress, user, 0.05f, "Building the native program…");
    CliTail tail;
    long code = 1;
    const std::vector<std::string> argv = rebuild_argv();
    if (!run_cli_with_progress(argv, progress, user, &tail, &code)) {
        codegen_set_error(err, err_cap, "Failed to spawn %s.", "karvo rebuild");
        return 0;
    }
    const char* last = tail.last_error[0] ? tail.last_error : tail.last;
    if (code != 0) {
        if (last[0])
            codegen_set_error(err, err_cap, "%s failed (exit %ld): %s", "karvo rebuild", code, last);
        else
            codegen_set_error(err, err_cap, "%s failed (exit %ld).", "karvo rebuild", code);
        return 0;
    }
    resolve_build_paths();  // the build publishes the program's name
    // Exit code 0 is not enough: without this check the relaunch would be sent to a file that is
    // not there.
    if (!g_exe_path[0] || !file_exists(g_exe_path)) {
        codegen_set_error(err, err_cap, "The build finished but the program %s is missing.", g_exe_path);
        return 0;
    }
    if (out && out_cap) std::snprintf(out, out_cap, "%s", g_exe_path);
    report_progress(progress, user, 1.0f, "Native program built — starting it…");
    return 1;
}

// The disc argument is unused because a build without PGO has nothing to train on; both roads need
// just the project. Which road is taken depends on who made the project folder.
int host_rebuild_game(const char*, char* out, size_t out_cap, char* err, size_t err_cap,
                      VantoLauncherProgressFn progress, void* user) {
    if (!build_job_allowed(err, err_cap)) return 0;
    // The native program of a title folder the program made is another file
    // than this one, so it is built here, with progress, and started after.
    if (host_root_is_program_made()) return host_build_in_process(out, out_cap, err, err_cap, progress, user);
    // Here the program to be replaced may be the one running, so the build waits for the exit.
    // Mode 0 is the plain rebuild.
    return schedule_deferred_rebuild(0, nullptr, out, out_cap, err, err_cap, progress, user,
                                     "Scheduling Windows rebuild after exit…",
                                     "Exiting so Windows can rebuild safely…");
}

int host_pgo_optimize(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                      VantoLauncherProgressFn progress, void* user) {
    if (!build_job_allowed(err, err_cap)) return 0;
    // Training runs the built game, so the generated code must exist first. Discovery is tried
    // again if no root is known, since the check needs one.
    if (cfg_usable(g_cfg) && (g_project_root[0] || discover_project_root()) &&
        karvo_codegen_host_sources_missing(g_cfg)) {
        codegen_set_error(
            err, err_cap,
            "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
        return 0;
    }
    // The disc is checked now because the scripts use it only after this program has closed, when
    // a wrong path could no longer be reported in the launcher.
    if (!disc || !*disc || !file_exists(disc)) {
        codegen_set_error(err, err_cap, "Select a playable disc image before optimizing FMV.");
        return 0;
    }
    return schedule_deferred_rebuild(1, disc, out, out_cap, err, err_cap, progress, user,
                                     "Scheduling Windows PGO optimize after exit…",
                                     "Exiting so Windows can run PGO train + rebuild…");
}

// ------------------------------------------------- setup files, roster ----

void load_game_toml_disc_roster() {
    g_num_discs = 0;
    if (!g_game_toml[0]) return;
    FILE* f = platform::open_regular_stream(g_game_toml, uint64_t(16) << 20, nullptr);
    if (!f) return;
    std::vector<std::string> found;
    bool in_game = false, in_value = false, done = false;
    char buf[1600];
    while (!done && std::fgets(buf, sizeof buf, f)) {
        const char* p = buf;
        while (*p == ' ' || *p == '\t') ++p;
        // `in_value` stays true across lines, so an array spread over several lines is read as
        // well; section and key tests apply only outside it.
        if (!in_value) {
            if (*p == '\n' || *p == '\r' || *p == '\0' || *p == '#') continue;
            if (*p == '[') {
                in_game = std::strncmp(p, "[game]", 6) == 0;
                continue;
            }
            // This compares just the beginning of the key. The test for "=" after the spaces is
            // what rejects longer names such as discs_extra.
            if (!in_game || std::strncmp(p, "discs", 5) != 0) continue;
            p += 5;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p != '=') continue;
            ++p;
            in_value = true;
        }
        while (*p && *p != '\n') {
            if (*p == ']') {
                done = true;
                break;
            }
            if (*p == '#') break;
            // A quoted entry is taken in one go and the scan jumps past its closing quote, so a
            // "]" or "#" inside a file name neither ends the list nor starts a comment.
            if (*p == '"') {
                const char* q = std::strchr(p + 1, '"');
                if (!q) break;  // not closed on its line: dropped
                const std::string v(p + 1, q);
                // Entries beyond kMaxDiscs, or of 1024 characters and more, are dropped; the
                // others keep their order.
                if (found.size() < static_cast<size_t>(kMaxDiscs) && v.size() < 1024) found.push_back(v);
                p = q + 1;
                continue;
            }
            ++p;
        }
    }
    std::fclose(f);
    if (found.size() < 2) return;
    for (size_t i = 0; i < found.size(); ++i) {
        const std::string& v = found[i];
        // A leading slash or backslash, or a drive such as "C:", marks a full path that is kept as
        // written. Others are taken relative to the project root, so "discs/a.cue" becomes
        // <root>/discs/a.cue.
        const bool absolute = !v.empty() && (v[0] == '/' || v[0] == '\\' || (v.size() > 1 && v[1] == ':'));
        char joined[kCapRoot];
        if (!absolute && g_project_root[0] && join_path(joined, sizeof joined, g_project_root, v.c_str()) &&
            joined[0])
            copy_text(g_disc_paths[i], sizeof g_disc_paths[i], joined);
        else
            copy_text(g_disc_paths[i], sizeof g_disc_paths[i], v.c_str());
        // The entry points into g_disc_paths, so the path text has to be stored there first and
        // must stay in place while the roster is in use. Numbers start at 1 and the label is left
        // null.
        g_disc_roster[i] = CodegenDiscEntry{static_cast<int>(i) + 1, nullptr, g_disc_paths[i]};
    }
    g_num_discs = static_cast<int>(found.size());
}

namespace {

// Side files go beside the program and into the title's folders, never
// into the folder the program was started from.
void write_setup_file(const char* name, const char* text) {
    // Several copies are written because the readers look in different places:
    // resolve_generate_bios, for one, reads the project folder and the program's folder.
    write_in_root(name, text);
    if (g_exe_path[0]) write_sidecar_near_exe(g_exe_path, name, text);
    write_in_build_dir(name, text);
}

}  // namespace

// Saves the wizard's choice and always reports 0. A null `bios` leaves the setting alone, an empty
// one records "none", and a path is staged only if the file exists; otherwise it counts as none
// too. An empty or null `disc` leaves disc.cfg untouched.
int32_t host_persist_setup(void*, const char* disc, const char* bios) {
    if (bios) {
        g_wizard_bios_explicit = 1;
        char abs[kCapProjectFile];
        if (*bios && absolutize_existing_file(abs, bios))
            copy_text(g_wizard_bios, sizeof g_wizard_bios, abs);
        else
            g_wizard_bios[0] = '\0';
        // Writes the staged value and not the argument, so the files hold the resolved path, or an
        // empty text when there is no BIOS.
        write_setup_file("bios.cfg", g_wizard_bios);
    }
    if (!disc || !*disc) return 0;
    write_setup_file("disc.cfg", disc);
    return 0;
}

int32_t host_persist_setup_discs(void* user, const char* const* paths, int32_t count, const char* bios) {
    // The disc is passed as null so that this call saves the BIOS alone; disc.cfg is written once
    // below, with the whole list.
    host_persist_setup(user, nullptr, bios);
    if (!paths || count <= 0) return 0;
    const int n = count < kMaxDiscs ? count : kMaxDiscs;
    g_wizard_disc_count = 0;
    std::string joined;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const char* p = paths[i] ? paths[i] : "";
        copy_text(g_wizard_discs[i], sizeof g_wizard_discs[i], p);
        if (*p) {
            // The count runs to the last filled slot, not the number of discs: "a", "", "c" gives
            // 3, and "a", "", "" gives 1. record_disc_set relies on that to notice a gap.
            g_wizard_disc_count = i + 1;
            any = true;
        }
        // One line per slot, empty ones included, so a disc's line number in disc.cfg stays its
        // position: "a", "", "c" is stored as a, a blank line and c.
        if (i) joined += '\n';
        joined += p;
    }
    // A list without any disc, or longer than the limit with its terminator, leaves disc.cfg as it
    // was. The slots in g_wizard_discs have been updated by then all the same.
    if (joined.size() + 1 > 8239 || !any) return 0;
    write_setup_file("disc.cfg", joined.c_str());
    return 0;
}

}  // namespace codegen

extern "C" void psx_game_codegen_forward_if_built(int argc, char** argv) {
    codegen::host_selfcheck_or_return(&codegen::kCodegenConfig, argc, argv);
}

extern "C" void psx_game_codegen_setup_apply(VantoLauncherCGameInfo* info) {
    codegen::karvo_codegen_host_apply(info, &codegen::kCodegenConfig);
}

// Null becomes an empty string, which relaunch_plan takes as "no new disc" and so leaves the saved
// disc.cfg alone.
extern "C" void psx_game_codegen_relaunch_or_exit(const char* disc_path) {
    codegen::karvo_codegen_host_relaunch_or_exit(disc_path ? disc_path : "");
}
