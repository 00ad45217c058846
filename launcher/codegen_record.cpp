// The code-generation host's record with this title's values, its state, and
// the shared path, file, environment and process routines
// (launcher/codegen_record.h).
//
// Design notes:
// - Folder operations never follow links: removal unlinks them, copies copy
//   them as links, and the "is a folder" tests that do follow links are only
//   used to decide what to look at, not what to delete.
// - The child environment block is an ordered list of overrides; each child
//   receives the whole list, so no setenv ever runs while threads do.
#include "launcher/codegen_record.h"

#include "platform/fs.h"
#include "platform/process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace codegen {

// Holds this title's record and its defaults, the process-wide state buffers, and the path,
// environment and process helpers the rest of the host builds on. Most path helpers compose in a
// std::string and finish in copy_text, so a result that is too long gives false and an empty
// buffer. Environment changes collect in env_block: codegen_getenv reads through it, and
// start_child passes it to the commands started here, so PATH has to be extended with
// codegen_env_prepend_path before a tool is looked up. The run functions and the first-line
// capture share start_child, which checks the arguments and resolves the program before spawning.
// codegen_state_reset empties the text buffers and the block together.
const char* const kDefaultSourcesSentinel = "generated/karvo_game_dispatch.c";
const char* const kDefaultRebuildNote =
    "Uses your disc with the local karvo SDK to regenerate generated/, then quits and rebuilds via a helper "
    "so the "
    "running .exe is not locked.";
const char* const kDefaultGenerateOnlyNote =
    "Regenerates generated/ with the local karvo SDK. Build dir could not be resolved — rebuild manually, "
    "then "
    "relaunch.";

const char* const kTitleRoadNote =
    "Translates this disc's game code to C and compiles it into a native program in the disc's title "
    "folder (about a minute), then starts it; later starts of this disc run it. Memory cards, savestates "
    "and settings stay in the title folder's user/ folder, which both programs use.";

// The values are positional and must keep the field order of CodegenConfig: the two equal
// "game.toml" entries are project_marker and then game_toml. Neighbouring literals without a comma
// join into one text, so each of the three long notes at the end fills one field, and a lost comma
// would shift the fields after it.
const CodegenConfig kCodegenConfig = {
    "Velmora",
    "VELMORA_VANTO_PROJECT_ROOT",
    "VELMORA_VANTO_BUILD_DIR",
    "VELMORA_VANTO_FORCE_SETUP",
    "karvo/karvo_cli.py",
    "game.toml",
    "game.toml",
    "generated/QXRW_318.07_dispatch.c",
    "build-release",
    "psx-runtime",
    "Velmora__Rovedeiled",
    "Uses your legal disc with the local karvo SDK to generate BIOS + game C, then cmake --build. The "
    "product lives "
    "under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local karvo SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. "
    "Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local karvo SDK to generate BIOS + game C. Rebuild into build-release/, "
    "then "
    "relaunch this setup exe (it forwards to the product build).",
};

namespace {
// Returns one of its two arguments, never a copy, so the text lives as long as the record or the
// default it came from. Null and empty are treated alike.
const char* or_default(const char* v, const char* def) {
    return (v && *v) ? v : def;
}
}  // namespace

// Like the accessors below it, this takes a null record and answers with the default, so it can be
// called before any record is chosen.
const char* cfg_display_name(const CodegenConfig* c) {
    return or_default(c ? c->display_name : nullptr, "Game");
}
const char* cfg_project_root_env(const CodegenConfig* c) {
    return or_default(c ? c->project_root_env : nullptr, "KARVO_PROJECT_ROOT");
}
const char* cfg_build_dir_env(const CodegenConfig* c) {
    return or_default(c ? c->build_dir_env : nullptr, "KARVO_BUILD_DIR");
}
const char* cfg_force_setup_env(const CodegenConfig* c) {
    return or_default(c ? c->force_setup_env : nullptr, "KARVO_FORCE_SETUP");
}
const char* cfg_cli_relpath(const CodegenConfig* c) {
    return or_default(c ? c->cli_relpath : nullptr, "karvo/karvo_cli.py");
}
const char* cfg_project_marker(const CodegenConfig* c) {
    return or_default(c ? c->project_marker : nullptr, "game.toml");
}
const char* cfg_game_toml(const CodegenConfig* c) {
    return or_default(c ? c->game_toml : nullptr, "game.toml");
}
const char* cfg_sources_sentinel(const CodegenConfig* c) {
    return or_default(c ? c->sources_sentinel : nullptr, kDefaultSourcesSentinel);
}
// Tests for null only; an empty but non-null text passes here, unlike in or_default.
bool cfg_usable(const CodegenConfig* c) {
    return c && c->cmake_target && c->exe_basename;
}

// ---- state ----

const CodegenConfig* g_cfg = nullptr;
// Static storage starts zeroed, so these texts already read as empty before the first
// codegen_state_reset.
char g_project_root[kCapRoot];
char g_cli_path[kCapProjectFile];
char g_game_toml[kCapProjectFile];
char g_python[kCapPython];
char g_cmake[kCapPython];
char g_build_dir[kCapProjectFile];
char g_exe_path[kCapProjectFile];
char g_helper_path[kCapProjectFile];
char g_display[kCapDisplay];
char g_cmake_target[kCapName];
char g_exe_basename[kCapName];
char g_toolchain_bin[kCapToolPath];
char g_cli_toolchain_bin[kCapToolPath];
int g_ready = 0;
int g_relaunch_is_helper = 0;
char g_wizard_bios[kCapProjectFile];
int g_wizard_bios_explicit = 0;
int g_num_discs = 0;
char g_disc_paths[kMaxDiscs][kCapProjectFile];
CodegenDiscEntry g_disc_roster[kMaxDiscs];
int g_wizard_disc_count = 0;
char g_wizard_discs[kMaxDiscs][kCapProjectFile];
char g_loop_breaker_note[kCapNote];
char g_tc_repair_note[kCapRepairNote];

namespace {
// The non-empty folders of a PATH-style list.
std::vector<std::string> path_list_folders(const char* list) {
    std::vector<std::string> folders;
    const std::string rest = list ? list : "";
    size_t start = 0;
    // The last entry sets end to the size, so start becomes size + 1 and the loop stops. A list
    // ending in ':' runs one more round with start equal to the size, which adds nothing.
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) folders.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// Ordered overrides: a value, or nullopt for a removed variable.
// A deque, so a value read through codegen_getenv stays put while other
// names are added.
std::deque<std::pair<std::string, std::optional<std::string>>>& env_block() {
    // Built on the first call, so the block does not depend on the order in which global objects
    // are initialised.
    static std::deque<std::pair<std::string, std::optional<std::string>>> block;
    return block;
}
}  // namespace

void codegen_state_reset() {
    // Only the first character is cleared and the old bytes behind it stay, so these buffers must
    // be read as terminated strings, never as whole arrays. g_cfg is not changed by the reset.
    g_project_root[0] = g_cli_path[0] = g_game_toml[0] = g_python[0] = g_cmake[0] = '\0';
    g_build_dir[0] = g_exe_path[0] = g_helper_path[0] = g_display[0] = '\0';
    g_cmake_target[0] = g_exe_basename[0] = g_toolchain_bin[0] = g_cli_toolchain_bin[0] = '\0';
    g_wizard_bios[0] = g_loop_breaker_note[0] = g_tc_repair_note[0] = '\0';
    g_ready = g_relaunch_is_helper = g_wizard_bios_explicit = 0;
    g_num_discs = g_wizard_disc_count = 0;
    for (int i = 0; i < kMaxDiscs; ++i) {
        g_disc_paths[i][0] = g_wizard_discs[i][0] = '\0';
        g_disc_roster[i] = CodegenDiscEntry{0, nullptr, nullptr};
    }
    // This destroys the stored values, so pointers that codegen_getenv returned from the block
    // must not be used afterwards. Reads fall through to the process environment again.
    env_block().clear();
}

// ---- text and paths ----

bool copy_text(char* dst, size_t cap, const char* src) {
    if (!dst || cap == 0) return false;
    size_t n = src ? std::strlen(src) : 0;
    // The terminator needs a byte of its own: with cap 128 a text of 127 characters fits and one
    // of 128 is refused.
    if (n >= cap) {
        dst[0] = '\0';
        return false;
    }
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
    return true;
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The result is built in a string first, so out may be the same buffer as left or right. Only the
// end of left is looked at: "a/" and "b" give "a/b", while "a" and "/b" give "a//b".
bool join_path(char* out, size_t cap, const char* left, const char* right) {
    if (!out || cap == 0) return false;
    std::string s = left ? left : "";
    if (!s.empty() && !is_separator(s.back())) s += '/';
    s += right ? right : "";
    return copy_text(out, cap, s.c_str());
}

bool dirname_copy(char* dst, size_t cap, const char* path) {
    // Three passes over the end of the text: "/opt/game/bin/" loses its last separator, then
    // "bin", then the separator before it, leaving "/opt/game". A bare name such as "game" ends up
    // empty and becomes ".".
    std::string p = path ? path : "";
    while (!p.empty() && is_separator(p.back())) p.pop_back();
    while (!p.empty() && !is_separator(p.back())) p.pop_back();
    while (!p.empty() && is_separator(p.back())) p.pop_back();
    if (p.empty()) p = ".";
    return copy_text(dst, cap, p.c_str());
}

// "/opt/game/" gives "game"; a path made only of separators gives an empty string.
std::string path_leaf(const char* path) {
    std::string p = path ? path : "";
    while (!p.empty() && is_separator(p.back())) p.pop_back();
    size_t i = p.size();
    while (i > 0 && !is_separator(p[i - 1])) --i;
    return p.substr(i);
}

bool file_exists(const char* path) {
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_exists(const char* path) {
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const char* path) {
    struct stat st {};
    // lstat looks at the entry itself, which lets remove_tree notice a link left behind even when
    // its target is gone.
    return path && *path && ::lstat(path, &st) == 0;
}

bool path_is_symlink(const char* path) {
    struct stat st {};
    return path && *path && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> list_folder(const char* folder) {
    std::vector<std::string> names;
    DIR* d = folder && *folder ? ::opendir(folder) : nullptr;
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // readdir promises no order, so sorting is what makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool mkdir_p(const char* path) {
    if (!path || !*path || std::strlen(path) >= kCapToolPath) return false;
    std::string p = path;
    size_t i = 0;
    // A drive prefix such as "C:" and the separators after it are stepped over, so the loop never
    // tries to create the drive or an empty name. For "/a/b/c" it starts at index 1 and makes "/a"
    // and "/a/b"; the full path is left to the call after the loop.
    if (p.size() >= 2 && p[1] == ':') i = 2;
    while (i < p.size() && is_separator(p[i])) ++i;
    for (; i < p.size(); ++i) {
        if (!is_separator(p[i])) continue;
        std::string part = p.substr(0, i);
        ::mkdir(part.c_str(), 0777);  // an intermediate failure shows in the last test
    }
    // mkdir also fails when the folder is already there, so the dir_exists test decides. A regular
    // file at the place gives false.
    if (::mkdir(p.c_str(), 0777) == 0) return true;
    return dir_exists(p.c_str());
}

bool full_path(char* out, size_t cap, const char* path) {
    // The early returns leave out untouched; only a result that does not fit empties it.
    if (!path || !*path) return false;
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) return false;
    // Folding works on the text alone: "/a/link/../b" becomes "/a/b" wherever the link points.
    // Normalising can leave a trailing slash, which is then cut so that path_is_under_dir compares
    // like with like; the root "/" keeps its own.
    std::string s = abs.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return copy_text(out, cap, s.c_str());
}

bool path_is_under_dir(const char* path, const char* dir) {
    char a[kCapToolPath], b[kCapToolPath];
    if (!full_path(a, sizeof a, path) || !full_path(b, sizeof b, dir)) return false;
    size_t n = std::strlen(b);
    // When a is shorter than b, the comparison already differs at a's terminator, so a[n] below is
    // always inside the text.
    if (::strncasecmp(a, b, n) != 0) return false;
    // The root folder keeps its separator, so the character at n would already belong to a name;
    // the prefix match is enough there.
    if (n > 0 && is_separator(b[n - 1])) return true;
    // The boundary test keeps siblings out. With dir "/opt/game", n is 9: "/opt/game2" has '2'
    // there and fails, "/opt/game/x" has '/' and passes, and the folder itself has the terminator
    // and passes too.
    return a[n] == '\0' || is_separator(a[n]);
}

bool remove_tree(const char* path) {
    if (!path || !*path) return false;
    std::error_code ec;
    // remove_all inspects entries without following links: a link is unlinked.
    fs::remove_all(fs::path(path), ec);
    // Success is judged by looking at the place, not by the error code, so a path that did not
    // exist to begin with also gives true.
    return !path_exists(path);
}

bool copy_tree(const char* from, const char* to) {
    if (!dir_exists(from) || !to || !*to) return false;
    std::error_code ec;
    // An existing destination is merged into: files of the same name are overwritten and others
    // stay. An error can leave a partial copy behind.
    fs::copy(
        fs::path(from), fs::path(to),
        fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
        ec);
    return !ec;
}

bool move_tree(const char* from, const char* to) {
    if (!from || !*from || !to || !*to) return false;
    if (::rename(from, to) == 0) return true;
    // errno must be read before any other call can change it. Only a move across file systems
    // falls back to copying; other rename failures end here with nothing moved.
    if (errno != EXDEV) return false;
    // The source is removed only after a complete copy, so a failed copy leaves it whole. False
    // from the removal means the copy is finished but part of the source remains.
    if (!copy_tree(from, to)) return false;
    return remove_tree(from);
}

bool make_dir_link(const char* link, const char* target) {
    char abs[kCapToolPath];
    // A relative target stored in a link would be read from the link's own folder instead of the
    // current one, so it is made absolute first. The target need not exist, but the link's place
    // must be free, because symlink does not replace an entry.
    if (!full_path(abs, sizeof abs, target)) return false;
    return ::symlink(abs, link) == 0;
}

bool same_real_path(const char* a, const char* b) {
    // With a null buffer realpath allocates its result, so both must be freed here. It gives null
    // for a place that does not exist, which makes the answer false, and free accepts null.
    char* ra = ::realpath(a, nullptr);
    char* rb = ::realpath(b, nullptr);
    bool same = ra && rb && std::strcmp(ra, rb) == 0;
    std::free(ra);
    std::free(rb);
    return same;
}

std::string temp_folder_base() {
    const char* t = std::getenv("TMPDIR");
    std::string d = (t && *t) ? t : "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

bool make_temp_folder(const char* stem, std::string* out) {
    // A stem "job-" in process 412 gives "/tmp/job-412-XXXXXX". mkdtemp replaces the six X in
    // place and creates the folder for this user only, so templ holds the real name afterwards.
    // Removing the folder is left to the caller.
    std::string templ = temp_folder_base() + "/" + stem + std::to_string(::getpid()) + "-XXXXXX";
    if (templ.size() >= 512) return false;
    if (!::mkdtemp(templ.data())) return false;
    *out = templ;
    return true;
}

bool read_line_file(const char* path, char* buf, size_t cap, bool trim_tabs) {
    if (!buf || cap == 0) return false;
    // Emptied first, so a caller that ignores the result still finds a terminated text.
    buf[0] = '\0';
    if (!path || !*path) return false;
    // Only a regular file: the first line of a FIFO or device would never come.
    FILE* f = platform::open_regular_stream(path, uint64_t(1) << 20, nullptr);
    if (!f) return false;
    std::string line;
    // An int keeps EOF apart from a byte of value 0xFF.
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
        if (line.size() + 1 < cap) line += char(c);
    }
    std::fclose(f);
    while (!line.empty() && ((trim_tabs && line.back() == '\t') || line.back() == '\r' ||
                             line.back() == ' ' || line.back() == '\n'))
        line.pop_back();
    if (line.empty()) return false;
    return copy_text(buf, cap, line.c_str());
}

namespace {

// The lines of a side file as the places they name: blanks and line ends
// trimmed, a relative line read against the file's folder, so that the
// absolute and the relative form of one path count as the same.
std::vector<std::string> named_places(const std::string& text, const std::filesystem::path& folder) {
    std::vector<std::string> out;
    size_t at = 0;
    // A final line feed yields one last empty line, which the trimming at the end removes, so "a"
    // and "a\n" give the same list. Empty lines between others are kept, so a line's position
    // still counts in the comparison.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::filesystem::path p(line);
        // With folder "/opt/game" the line "../disc.cue" becomes "/opt/disc.cue". Folding is
        // textual, so the named file need not exist.
        if (!line.empty() && p.is_relative()) p = folder / p;
        out.push_back(line.empty() ? std::string() : p.lexically_normal().string());
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace

void write_line_file(const char* path, const char* text) {
    if (!path || !*path) return;
    // A file that already says this is left alone: nothing is rewritten when
    // the same choice is saved again (by the launcher, then by the game).
    std::string have;
    // If the file cannot be read within this limit, both comparisons below are skipped and it is
    // deleted or replaced without a look at its content.
    const bool read = platform::read_text_file_limited(path, uint64_t(64) << 10, have, nullptr);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!text || !*text) {
        // A file holding only an empty line says "none" already.
        if (read && named_places(have, folder).empty()) return;
        ::unlink(path);
        return;
    }
    // Places are compared, not bytes: a relative line already in the file survives when the new
    // text is the absolute form of the same path.
    if (read && named_places(have, folder) == named_places(text, folder)) return;
    platform::write_file_atomic(path, std::string(text) + "\n", nullptr);
}

void write_sidecar_near_exe(const char* file_path, const char* name, const char* text) {
    if (!file_path || !*file_path || !name || !*name) return;
    // The target buffer is 100 bytes larger than the folder buffer to leave room for the name. If
    // either step does not fit, nothing is written.
    char dir[kCapProjectFile], target[kCapStampPath];
    if (!dirname_copy(dir, sizeof dir, file_path)) return;
    if (!join_path(target, sizeof target, dir, name)) return;
    write_line_file(target, text);
}

namespace {
bool is_relative_name(const char* n) {
    // n[1] is read only when n[0] is not the terminator, so an empty name is fine and counts as
    // relative. "C:x" counts as absolute.
    return !(n[0] == '/' || n[0] == '\\' || (n[0] && n[1] == ':'));
}
}  // namespace

bool absolutize_existing_file(char* out, const char* name) {
    // Cleared before name is read, so out and name must be different buffers.
    out[0] = '\0';
    if (!name) return false;
    char cand[kCapProjectFile];
    bool found = false;
    // The name as given is tried first, which for a relative one means the current folder. The
    // later places are tried only while nothing has been found, so the first match wins.
    if (*name && file_exists(name)) {
        found = copy_text(cand, sizeof cand, name);
    }
    // With project root "/opt/game", "discs/a.cue" is tried as "/opt/game/discs/a.cue". An
    // absolute name is never joined to a folder.
    if (!found && *name && is_relative_name(name) && g_project_root[0]) {
        found = join_path(cand, sizeof cand, g_project_root, name) && file_exists(cand);
    }
    if (!found && is_relative_name(name) && g_exe_path[0]) {
        char dir[kCapProjectFile];
        found = dirname_copy(dir, sizeof dir, g_exe_path) && join_path(cand, sizeof cand, dir, name) &&
                file_exists(cand);
    }
    if (!found) return false;
    if (full_path(out, kCapProjectFile, cand)) return true;
    // If no full path can be formed, the candidate that was found is returned in the form it was
    // found.
    return copy_text(out, kCapProjectFile, cand);
}

std::string json_quote(const char* text) {
    std::string o = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        // Where char is signed, bytes from 0x80 up would be negative and fall into the control
        // branch; as unsigned values, UTF-8 text passes through unchanged.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            switch (c) {
                case '\n':
                    o += "\\n";
                    break;
                case '\r':
                    o += "\\r";
                    break;
                case '\t':
                    o += "\\t";
                    break;
                default:
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    o += esc;
            }
        } else {
            o += char(c);
        }
    }
    o += '"';
    return o;
}

void codegen_log(const char* fmt, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    // A message longer than 2,047 characters is cut but still terminated.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    size_t n = std::strlen(line);
    // A line feed is added only when the message lacks one, so callers may write it or leave it
    // out; an empty message still ends its line.
    std::fprintf(stderr, "karvo-codegen: %s%s", line, (n && line[n - 1] == '\n') ? "" : "\n");
}

void report_progress(CodegenProgressFn progress, void* user, float fraction, const char* text) {
    if (progress) progress(user, fraction, text);
}

void codegen_set_error(char* err, size_t cap, const char* fmt, ...) {
    if (!err || cap == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, cap, fmt, ap);
    va_end(ap);
}

// ---- environment block ----

const char* codegen_getenv(const char* name) {
    if (!name || !*name) return nullptr;
    // The loop must bind by reference: the returned c_str points into the block itself, and a
    // copied pair would be gone on return.
    for (const auto& [k, v] : env_block()) {
        // A removed name returns null here instead of falling through, which is what hides a
        // variable the process itself inherited.
        if (k == name) return v ? v->c_str() : nullptr;
    }
    return std::getenv(name);
}

void codegen_env_set(const char* name, const char* value) {
    if (!name || !*name) return;
    for (auto& [k, v] : env_block()) {
        if (k == name) {
            // The new string is built before the old one is replaced, so value may point at the
            // text codegen_getenv returned for this same name. Replacing in place keeps each name
            // in the block at most once.
            v = value ? std::optional<std::string>(value) : std::nullopt;
            return;
        }
    }
    env_block().emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

std::vector<std::string> codegen_child_env() {
    std::vector<std::string> out;
    // With CC set to "clang" and FOO removed, the list holds "CC=clang" and a bare "FOO". The bare
    // name has to be passed on, or the child would still inherit the variable.
    for (const auto& [k, v] : env_block()) out.push_back(v ? k + "=" + *v : k);
    return out;
}

void codegen_env_prepend_path(const std::vector<std::string>& folders) {
    std::vector<std::string> parts;
    // The first occurrence wins. With PATH "/usr/bin:/tc/bin:/bin", prepending "/tc/bin" gives
    // "/tc/bin:/usr/bin:/bin", and doing it again changes nothing, so repeated activation does not
    // make PATH grow.
    auto add = [&](const std::string& p) {
        if (p.empty()) return;
        for (const std::string& q : parts)
            if (q == p) return;
        parts.push_back(p);
    };
    for (const std::string& f : folders) add(f);
    for (const std::string& f : path_list_folders(codegen_getenv("PATH"))) add(f);
    std::string joined;
    for (const std::string& p : parts) {
        if (!joined.empty()) joined += ':';
        joined += p;
    }
    if (joined.size() >= kCapCommand) return;  // too long: keep the old value
    codegen_env_set("PATH", joined.c_str());
}

// ---- processes ----

bool find_on_path(const char* name, std::string* out) {
    if (!name || !*name) return false;
    auto runnable = [](const std::string& p) {
        struct stat st {};
        // The regular-file test is needed because folders usually carry the execute bit as well
        // and would pass access.
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    // A name with a slash is taken as a path and never searched for, so a failure here does not
    // fall back to PATH.
    if (std::strchr(name, '/')) {
        if (!runnable(name)) return false;
        if (out) *out = name;
        return true;
    }
    // The block's PATH is used, so folders added by codegen_env_prepend_path are searched before
    // the inherited ones.
    for (const std::string& dir : path_list_folders(codegen_getenv("PATH"))) {
        std::string cand = dir + "/" + name;
        if (runnable(cand)) {
            if (out) *out = cand;
            return true;
        }
    }
    return false;
}

bool argv_is_acceptable(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    size_t total = 0;
    for (const std::string& a : argv) {
        // The unsigned type matters: as signed values, UTF-8 bytes would be below 0x20 and the
        // argument would be refused.
        for (unsigned char c : a)
            if (c == '"' || c < 0x20) return false;
        // The extra 1 stands for the space after each argument, or the terminator after the last.
        // "cmake" and "--build" count 6 + 8 = 14 for a text of 13 characters, so a total of 8,192
        // is a command of 8,191.
        total += a.size() + 1;
    }
    return total <= kCapCommand;
}

namespace {

bool start_child(platform::Process& proc, const std::vector<std::string>& argv, platform::StdioMode out,
                 platform::StdioMode err, const std::vector<std::string>& extra = {}) {
    if (!argv_is_acceptable(argv)) return false;
    platform::SpawnOptions opt;
    opt.argv = argv;
    std::string resolved;
    // The program is looked up on the PATH that the child itself will get. A missing tool ends
    // here, before anything is spawned.
    if (!find_on_path(argv[0].c_str(), &resolved)) return false;
    opt.argv[0] = resolved;
    opt.extra_env = codegen_child_env();
    // The per-child entries go behind the block's, and only into this copy, so the next child does
    // not see them.
    opt.extra_env.insert(opt.extra_env.end(), extra.begin(), extra.end());
    opt.stdin_mode = platform::StdioMode::Inherit;
    opt.stdout_mode = out;
    opt.stderr_mode = err;
    std::string error;
    return proc.start(opt, &error);
}

bool run_with(const std::vector<std::string>& argv, int* exit_code, platform::StdioMode out,
              platform::StdioMode err, const std::vector<std::string>& extra = {},
              const platform::Process::LineCallback& on_line = {}) {
    // Preset to a failure, so a caller that reads only the code does not take a command that never
    // started for a success.
    if (exit_code) *exit_code = 1;
    platform::Process proc;
    if (!start_child(proc, argv, out, err, extra)) return false;
    platform::ExitStatus st = proc.wait(-1, on_line);
    // A child that did not exit by itself, for instance one ended by a signal, is reported as 1.
    // The function still returns true, which says only that the command ran; success has to be
    // read from the code.
    if (exit_code) *exit_code = st.exited ? st.exit_code : 1;
    return true;
}

}  // namespace

bool run_argv_wait(const std::vector<std::string>& argv, int* exit_code) {
    return run_with(argv, exit_code, platform::StdioMode::Inherit, platform::StdioMode::Inherit);
}

bool run_argv_quiet(const std::vector<std::string>& argv, int* exit_code) {
    return run_with(argv, exit_code, platform::StdioMode::Null, platform::StdioMode::Null);
}

bool run_argv_quiet_with(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                         int* exit_code) {
    return run_with(argv, exit_code, platform::StdioMode::Null, platform::StdioMode::Null, extra_env);
}

bool run_argv_capture(const std::vector<std::string>& argv, std::string* output, int* exit_code) {
    if (output) output->clear();
    return run_with(argv, exit_code, platform::StdioMode::Pipe, platform::StdioMode::Null, {},
                    [&](platform::OutputStream, std::string_view line) {
                        if (!output) return;
                        output->append(line);
                        output->push_back('\n');
                    });
}

bool capture_argv_first_line(const std::vector<std::string>& argv, std::string* line) {
    if (line) line->clear();
    platform::Process proc;
    if (!start_child(proc, argv, platform::StdioMode::Pipe, platform::StdioMode::Inherit)) return false;
    std::string first;
    platform::OutputStream stream;
    platform::Process::ReadResult r = proc.read_line(first, &stream, -1);
    // Only a complete Line result counts; whatever another result left in first is discarded.
    if (r != platform::Process::ReadResult::Line) first.clear();
    std::erase(first, '\r');
    // Cut to 1,099 characters, so the line with its terminator fits a buffer of kCapProjectFile.
    if (first.size() > kCapProjectFile - 1) first.resize(kCapProjectFile - 1);
    // The exit status is not looked at: a command that prints a line and then fails still gives
    // true.
    proc.wait(8000);
    if (line) *line = first;
    return !first.empty();
}

}  // namespace codegen
