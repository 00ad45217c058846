// The overlay worker (runtime/exec/overlay_worker.h).
#include "runtime/exec/overlay_worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "host/command_line.h"
#include "host/launch_timing.h"
#include "host/runtime_paths.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/code_provider.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_backend.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

// Overlay set-up runs as one straight sequence: settle the capture store, bring up capture,
// history and loader, probe the bundled toolchain, pick a compile command for the active tier, and
// only then turn autocapture on. The store comes first because capture, the compile command and
// the autocompile cache paths all receive that same string. Unset and empty environment variables
// look alike here, since the lookup turns null into an empty string. A history folder or toolchain
// that is missing costs a printed line, while an exception ends the run and is handed over through
// an exception_ptr.
const char* env_text(const char* name) {
    const char* v = platform::env_get(name);
    return v ? v : "";
}

// Two separators first (at least three characters), or a root name and a
// root directory.
bool capture_path_absolute(const std::string& p) {
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    // Either slash counts, so \\host\share is absolute even where the filesystem library sees no
    // root in it.
    if (p.size() >= 3 && sep(p[0]) && sep(p[1])) return true;
    const fs::path f(p);
    return (f.has_root_name() && f.has_root_directory()) || f.is_absolute();
}

// An environment file another user could have written, or put in place, is
// not trusted: the file and its folder must be owned by this user and
// writable by no one else. A world-writable folder such as /tmp is refused
// even with the sticky bit, since anyone may create the file there.
bool env_file_trusted(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return true;  // the open below fails anyway
    const uid_t me = ::geteuid();
    const char* why = nullptr;
    struct stat dir {};
    // A bare file name has an empty parent, and stat fails on an empty path, so the current folder
    // is checked instead.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    // Mode 0644 passes, 0664 does not. The owner must be the effective user exactly, so a
    // root-owned file is refused for an ordinary user. The folder is examined only once the file
    // has passed.
    if (st.st_uid != me || (st.st_mode & (S_IWGRP | S_IWOTH)))
        why = "it must be owned by this user and writable by no one else";
    else if (::stat(folder.c_str(), &dir) != 0 || dir.st_uid != me || (dir.st_mode & (S_IWGRP | S_IWOTH)))
        why = "its folder must be owned by this user and writable by no one else";
    if (!why) return true;
    std::fprintf(stderr, "karvo: ignoring environment file %s: %s\n", file.string().c_str(), why);
    return false;
}

// Reads PSX_OVERLAY_CAPTURES / PSX_OVERLAY_CAPTURE_ROOT from one file; the
// base folder becomes the file's folder when either is set.
void read_env_file(const fs::path& file, std::string& c, std::string& o, fs::path& base) {
    std::ifstream in(file);
    // A file that is missing or refused leaves c, o and base untouched, so the caller can go on to
    // its next candidate.
    if (!in || !env_file_trusted(file)) return;
    std::string line;
    while (std::getline(in, line)) {
        line = trim_copy(line);
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' splits the line, so a value may contain more of them. The whole left
        // side is the key: "export NAME=x" gives "export NAME", which matches nothing below.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim_copy(line.substr(0, eq));
        std::string value = trim_copy(line.substr(eq + 1));
        // Trimming came first, so blanks inside quotes survive. The length test keeps a lone quote
        // character from being taken for a pair.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // A repeated key overwrites the earlier value. Moving the base makes a relative value
        // start at the folder of the file that named it.
        if (key == "PSX_OVERLAY_CAPTURES") {
            c = value;
            base = file.parent_path();
        } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            o = value;
            base = file.parent_path();
        }
    }
}

}  // namespace

// Inside single quotes the shell takes every character literally except the quote itself, so that
// is the one case to handle. Empty text becomes '' and still counts as an argument.
std::string overlay_shell_quote(const std::string& text) {
    std::string q = "'";
    for (char ch : text) {
        if (ch == '\'')
            q += "'\\''";
        else
            q += ch;
    }
    q += "'";
    return q;
}

fs::path resolve_overlay_capture_path(const fs::path& project_root, const fs::path& exe_dir,
                                      const std::string& game_id) {
    std::string c = env_text("PSX_OVERLAY_CAPTURES");
    std::string o = env_text("PSX_OVERLAY_CAPTURE_ROOT");
    fs::path base = project_root;
    // One non-empty variable in the process environment is enough to skip the files; relative
    // values then start at project_root.
    if (c.empty() && o.empty()) {
        std::vector<fs::path> files = {project_root / ".karvo.env", project_root / ".env"};
        fs::path d = exe_dir;
        // Tries at most eight folders, the executable's own and up to seven above it. The root
        // folder is its own parent, so the second exit test stops the climb there.
        for (int i = 0; i < 8; ++i) {
            files.push_back(d / ".karvo.env");
            if (!d.has_parent_path() || d.parent_path() == d) break;
            d = d.parent_path();
        }
        for (const fs::path& f : files) {
            read_env_file(f, c, o, base);
            // The first file giving a non-empty value ends the search, so values from two files
            // are not mixed.
            if (!c.empty() || !o.empty()) break;
        }
    }
    const fs::path fallback = exe_dir / "overlay_captures.json";
    fs::path p;
    // c names the store file itself and wins when both are set; o names a root with one folder per
    // game. With base /p, o "caps" and game id "G" the store is /p/caps/G/overlay_captures.json.
    if (!c.empty())
        p = capture_path_absolute(c) ? fs::path(c) : base / c;
    else if (!o.empty())
        p = (capture_path_absolute(o) ? fs::path(o) : base / o) / game_id / "overlay_captures.json";
    else
        p = fallback;
    std::error_code ec;
    const fs::path folder = p.parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "karvo: cannot create overlay capture store %s: %s\n", folder.string().c_str(),
                     ec.message().c_str());
        // A folder that cannot be created moves the store beside the executable instead of
        // stopping the worker.
        return fallback;
    }
    return p.lexically_normal();
}

OverlayToolchain overlay_toolchain_probe(const fs::path& exe_dir) {
    OverlayToolchain k;
    k.dir = exe_dir / "overlay_toolchain";
    std::error_code ec;
    const fs::path python = k.dir / "python" / "python3";
    // symlink_status does not follow a final link, so a link counts as present even when its
    // target is gone.
    k.interpreter = fs::exists(fs::symlink_status(python, ec));
    // Absence may also arrive as an error code and just means there is no interpreter. Other
    // errors, such as a denied folder, leave the answer unknown and are thrown.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw fs::filesystem_error("cannot look for the overlay interpreter", python, ec);
    std::string list, first;
    if (platform::read_text_file_limited(k.dir / "compiler.txt", uint64_t(64) << 10, list, nullptr) &&
        !list.empty()) {
        // Without a newline, find gives npos and the whole text is taken. A line ending in "\r\n"
        // leaves the '\r' behind, which the loop strips along with trailing spaces.
        first = list.substr(0, list.find('\n'));
        while (!first.empty() && (first.back() == '\n' || first.back() == '\r' || first.back() == ' '))
            first.pop_back();
        std::error_code e2;
        if (!first.empty() && fs::exists(first, e2)) k.compiler = first;
    }
    return k;
}

std::string overlay_build_compile_command(const std::string& compiler, const OverlayToolchain& k,
                                          const fs::path& exe_dir, const std::string& store_path,
                                          const std::optional<fs::path>& game_file, bool cps) {
    const auto Q = [](const fs::path& p) { return overlay_shell_quote(p.string()); };
    std::string c = Q(k.dir / "python" / "python3") + " " + Q(k.dir / "compile_overlays.py");
    c += " --captures " + Q(store_path);
    // The default is a relative name, so it depends on the directory the command is run in.
    c += " --game-toml " + Q(game_file ? *game_file : fs::path("game.toml"));
    c += " --rovedeiler " + Q(k.dir / "karvo-game");
    c += " --runtime-include " + Q(k.dir / "include");
    c += " --project-root " + Q(k.dir);
    c += " --out-dir " + Q(exe_dir / "cache");
    if (cps) c += " --cps";
    // The compiler word goes in unquoted, so callers must pass a plain word such as "gcc" or
    // "tcc".
    c += " --compiler " + compiler;
    // Without a compiler path from compiler.txt, --gcc is left out and the choice falls to the
    // script.
    if (compiler == "gcc" && k.compiler)
        c += " --gcc " + Q(*k.compiler);
    else if (compiler == "tcc")
        c += " --tcc " + Q(k.dir / "tcc" / "tcc");
    return c;
}

void overlay_worker_run(const OverlayWorkerInputs& in) {
    KarvoV4::HostLaunchTimingScope scope(KarvoV4::HostLaunchStage::overlay_worker);

    const fs::path exe = exe_dir_from_argv(in.argv.empty() ? "" : in.argv[0].c_str());
    const std::string cache_root = (exe / "cache").string();

    std::string store = resolve_overlay_capture_path(in.project_root, exe, in.game_id).string();
    // A refused path is replaced by the one beside the executable. Since store is reassigned, the
    // later steps see the path that was accepted.
    if (!overlay_capture_set_path(store.c_str())) {
        store = (exe / "overlay_captures.json").string();
        if (!overlay_capture_set_path(store.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    platform::remove_stale_temporaries(fs::path(store));  // left by capture writes cut short
    overlay_capture_set_enabled(1);
    std::printf("karvo: additive overlay capture store = %s (+ .d history)\n", store.c_str());

    std::string history_dir;
    if (in.history && !in.persist_dir.empty()) {
        const fs::path h = in.project_root / in.persist_dir;
        char out[1024], error[512];
        if (overlay_capture_resolve_persist_dir(in.project_root.string().c_str(), in.persist_dir.c_str(), out,
                                                sizeof out, error, sizeof error))
            history_dir = out;
        else
            std::fprintf(stderr, "karvo: cannot create overlay capture history %s: %s\n", h.string().c_str(),
                         error);
    }
    // An unresolved or unconfigured history folder is passed as null, while the on/off flag still
    // follows the configuration.
    overlay_capture_configure_history(in.history ? 1 : 0, history_dir.empty() ? nullptr : history_dir.c_str(),
                                      in.game_id.c_str());

    overlay_loader_init(cache_root.c_str(), in.game_id.c_str(), in.config_hash);
    for (uint32_t a : in.native_block) overlay_loader_native_block_add(a);
    if (!in.native_block.empty())
        std::printf("karvo: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");

    // Autocapture stays off until a compile command is configured below, and remains off if none
    // is found or the environment disables it.
    overlay_autocapture_set_enabled(0);
    const char* backend = in.backend.empty() ? nullptr : in.backend.c_str();

    const OverlayToolchain k = overlay_toolchain_probe(exe);
    int toolchain = 0;
    // A compiler alone does not count: there must also be a configured command or the bundled
    // interpreter to drive it.
    if (in.has_cmd || k.interpreter) toolchain = autocompile_toolchain_available() || k.compiler ? 1 : 0;
    code_provider_init(backend, toolchain);
    const int tier = overlay_backend_active();

    std::string cmd;
    bool have_cmd = false;
    const std::string kdir = k.dir.string();
    // A configured command wins over the bundled toolchain. With neither, have_cmd stays false and
    // autocompile is not configured.
    if (tier == OVERLAY_BACKEND_TCC) {
        if (in.has_cmd_tcc) {
            cmd = in.cmd_tcc;
            have_cmd = true;
        } else if (!k.interpreter) {
            std::printf(
                "karvo: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                kdir.c_str());
        } else {
            cmd = overlay_build_compile_command("tcc", k, exe, store, in.game_file, g_psx_cps_mode != 0);
            have_cmd = true;
            std::printf("karvo: tcc tier using bundled toolchain (%s)\n", kdir.c_str());
        }
    } else {
        // Every tier other than tcc lands here, so the gcc command is prepared for those as well.
        if (in.has_cmd) {
            cmd = in.cmd;
            have_cmd = true;
        } else if (k.interpreter) {
            cmd = overlay_build_compile_command("gcc", k, exe, store, in.game_file, g_psx_cps_mode != 0);
            have_cmd = true;
            std::printf("karvo: gcc tier using bundled toolchain (%s) with %s\n", kdir.c_str(),
                        k.compiler ? k.compiler->c_str() : "gcc from PATH");
        }
    }
    // Applied after the tier choice, so it replaces either command and also supplies one where
    // none was found.
    if (const char* v = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD"); *v) {
        cmd = v;
        have_cmd = true;
        std::printf("karvo: overlay autocompile command overridden by environment\n");
    }
    const char* off = env_text("PSX_OVERLAY_AUTOCOMPILE_OFF");
    // Only the first character is tested: "0" leaves autocompile on, while "1" or even "false"
    // turns it off.
    if (*off && off[0] != '0') {
        std::printf("karvo: overlay autocompile disabled by environment\n");
    } else if (have_cmd) {
        autocompile_set_cache_paths(cache_root.c_str(), store.c_str());
        std::string cwd = in.project_root.string();
        if (const char* v = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD"); *v) cwd = v;
        autocompile_configure(cmd.c_str(), cwd.c_str());
        // Switched on last, once the paths and the command are in place.
        overlay_autocapture_set_enabled(1);
        std::printf("karvo: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(tier), cache_root.c_str(), store.c_str());
    }
    std::fflush(stdout);
    // Reached only on a normal finish; an exception leaves the timing scope without this mark.
    scope.set_ok(true);
}

void overlay_worker_thread_main(const OverlayWorkerInputs& in, std::exception_ptr& error) {
    try {
        overlay_worker_run(in);
    } catch (...) {
        // An exception leaving a thread's function would end the process through std::terminate.
        // On success error is not written, so the caller must start it as null.
        error = std::current_exception();
    }
}
