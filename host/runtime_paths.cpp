// Runtime paths: every relative name the host looks up is relative to the
// executable's folder, never the working folder. Sidecar files hold one path
// on their first line, relative to that folder when inside it.
#include "host/runtime_paths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "host/host_switches.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Finds the executable's folder, resolves names against it, and stores chosen paths in small
// sidecar files beside the program. exe_dir_from_argv is the root of it: anchoring, the upward
// search and the sidecar functions all start from its answer, so the test override here redirects
// all of them. write_cached_path and read_cached_path are a pair, the one shortening a path
// against that folder and the other restoring it. Failures come back as an empty path or false,
// not as exceptions from the error_code calls.
fs::path s_exe_dir_override;

// Accepts whatever kind of entry has the name, folders included. Links are followed, so one whose
// target is gone counts as absent.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// The path is made absolute before its parent is taken, since a bare name such as "karvo" has no
// parent of its own. Null is accepted, so a getenv result can be passed straight in.
fs::path parent_of_absolute(const char* text) {
    if (!text || !*text) return {};
    std::error_code ec;
    fs::path a = KarvoV4::host_absolute(fs::path(text), ec);
    if (ec || a.empty()) return {};
    return a.parent_path();
}

}  // namespace

namespace KarvoV4 {

bool host_path_is_absolute(const fs::path& p) {
    const std::string s = p.string();
    return !s.empty() && s[0] == '/';
}

// A relative path is completed from the working folder, so a caller that wants another base joins
// it beforehand, as anchor_on does. On failure the result is empty and ec holds the reason.
fs::path host_absolute(const fs::path& p, std::error_code& ec) {
    ec.clear();
    if (host_path_is_absolute(p)) return p;
    fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a;
}

fs::path host_resolve(const fs::path& base, const fs::path& path) {
    const std::string s = path.string();
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    // Two separators of either kind followed by something else mark a network name, as in
    // \\server\share. It has no leading '/', so the absolute test alone would let it be joined
    // onto base.
    const bool network = s.size() >= 3 && sep(s[0]) && sep(s[1]) && !sep(s[2]);
    if (network || host_path_is_absolute(path)) return path;
    const fs::path joined = base / path;
    std::error_code ec;
    const fs::path abs = host_absolute(joined, ec);
    return ec ? joined : abs;
}

}  // namespace KarvoV4

void host_set_exe_dir_for_tests(const fs::path& dir) {
    s_exe_dir_override = dir;
}

// The first source with an answer wins, and the closing "." means callers never get an empty
// folder.
fs::path exe_dir_from_argv(const char* argv0) {
    if (!s_exe_dir_override.empty()) return s_exe_dir_override;
    fs::path d = platform::executable_dir();
    if (!d.empty()) return d;
    d = parent_of_absolute(std::getenv("APPIMAGE"));
    if (!d.empty()) return d;
    d = parent_of_absolute(argv0);
    if (!d.empty()) return d;
    return ".";
}

fs::path anchor_on(const fs::path& folder, const fs::path& p) {
    // An empty path means "none given" and has to stay empty; joined, it would turn into the
    // folder itself.
    if (p.empty()) return p;
    if (KarvoV4::host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path a = KarvoV4::host_absolute(folder / p, ec);
    return ec ? folder / p : a;
}

fs::path anchor_on_exe_dir(const char* argv0, const fs::path& p) {
    return anchor_on(exe_dir_from_argv(argv0), p);
}

// Returns the folder in which rel was found, not the full path, so the caller joins rel again.
// With start /a/b/c and rel x/y present only under /a, the result is /a.
fs::path find_upward(const fs::path& start, const fs::path& rel) {
    std::error_code ec;
    fs::path d = KarvoV4::host_absolute(start, ec);
    if (ec || d.empty()) d = fs::current_path(ec);
    // The start may also name a file, or something that does not exist; the walk then begins at
    // its parent.
    if (!fs::is_directory(d, ec)) d = d.parent_path();
    while (!d.empty()) {
        if (exists_any(d / rel)) return d;
        const fs::path parent = d.parent_path();
        // The root is its own parent, so without this test the loop would not end there.
        if (parent.empty() || parent == d) return {};
        d = parent;
    }
    return {};
}

fs::path resolve_existing_runtime_path(const char* text, const char* argv0) {
    if (!text || !*text) return {};
    const fs::path p(text);
    std::error_code ec;
    // The text is tried first as it stands, which for a relative one means against the working
    // folder. The executable's folder and then the folders above it follow only when that finds
    // nothing.
    if (exists_any(p)) return KarvoV4::host_absolute(p, ec);
    if (KarvoV4::host_path_is_absolute(p)) return {};
    const fs::path exe = exe_dir_from_argv(argv0);
    if (exists_any(exe / p)) return KarvoV4::host_absolute(exe / p, ec);
    const fs::path up = find_upward(exe, p);
    if (up.empty()) return {};
    return KarvoV4::host_absolute(up / p, ec);
}

// Returns true only with a path in out, which is otherwise left untouched. The message on stderr
// belongs to the case where no dialog could be offered; a dialog that was cancelled or failed
// returns false without it.
bool pick_runtime_file(const std::string& title, const std::vector<FileFilter>& filters, fs::path& out,
                       const std::string& option) {
    std::filesystem::path zenity;
    if (!g_headless && !g_hidden_window && platform::find_program("zenity", zenity, nullptr)) {
        platform::SpawnOptions opt;
        opt.argv = {zenity.string(), "--file-selection", "--title=" + title};
        for (const auto& f : filters) {
            // Filters arrive with semicolons between patterns while zenity separates them by
            // spaces, so "*.bin;*.cue" is passed as "*.bin *.cue".
            std::string patterns = f.second;
            for (char& c : patterns)
                if (c == ';') c = ' ';
            opt.argv.push_back("--file-filter=" + f.first + " | " + patterns);
        }
        opt.stderr_mode = platform::StdioMode::Null;
        platform::ExitStatus st;
        std::string text;
        if (platform::run_process(opt, -1, st, &text, nullptr) && st.exited && st.exit_code == 0) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text.empty()) return false;
            out = fs::path(text);
            return true;
        }
        return false;
    }
    // No window (or no dialog program): say how to supply the file instead.
    std::fprintf(
        stderr,
        "karvo: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   "
        "(or set it in game.toml).\n",
        title.c_str(), option.c_str());
    std::fflush(stderr);
    return false;
}

constexpr uint64_t kCachedPathFileLimit = uint64_t(64) << 10;  // bytes; one path and a line end

fs::path sidecar_cfg_path(const char* argv0, const std::string& name) {
    return exe_dir_from_argv(argv0) / name;
}

fs::path read_cached_path(const char* argv0, const std::string& name) {
    // One remembered path; bounded and only from a regular file, so a FIFO
    // or device under the name cannot hold the start-up.
    std::string text;
    if (!platform::read_text_file_limited(sidecar_cfg_path(argv0, name), kCachedPathFileLimit, text, nullptr))
        return {};
    // Without a line end find returns npos, and substr then takes the whole text, so a file
    // lacking the final newline still reads properly.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return {};
    return anchor_on_exe_dir(argv0, fs::path(line));
}

void write_cached_path(const char* argv0, const std::string& name, const fs::path& p) {
    const fs::path folder = exe_dir_from_argv(argv0);
    // The same path in its other form (the launcher writes absolute ones)
    // is left as it is: a choice saved again rewrites nothing.
    if (!p.empty()) {
        const fs::path have = read_cached_path(argv0, name);
        // Both sides are compared as absolute, normalised text, so a stored "discs/a.bin" equals
        // the same file given by its full path. The comparison does not look at the disk.
        if (!have.empty() && have.lexically_normal() == anchor_on_exe_dir(argv0, p).lexically_normal()) return;
    }
    std::string stored = p.string();
    if (KarvoV4::host_path_is_absolute(p)) {
        const fs::path rel = p.lexically_normal().lexically_relative(folder.lexically_normal());
        const std::string r = rel.string();
        // Only a path below the folder is shortened. With folder /opt/k, /opt/k/discs/a.bin is
        // stored as discs/a.bin, while /opt/data/a.bin would become ../data/a.bin and so stays
        // absolute. The folder itself, ".", also keeps its full form.
        if (!rel.empty() && r != "." && r.rfind("..", 0) != 0) stored = r;
    }
    for (char& c : stored)
        if (c == '\\') c = '/';
    // An empty p stores just a line end, which read_cached_path reads back as no path; this is how
    // a remembered choice is cleared.
    platform::write_file_if_changed(folder / name, stored + "\n", nullptr);
}
