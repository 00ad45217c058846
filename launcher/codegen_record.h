// The code-generation host's per-game record, its process-wide state and the
// small path, file and process routines that every part of the host shares
// (setup side in codegen_setup.cpp and codegen_*.cpp, jobs and entry in
// karvo_codegen_host.cpp).
//
// Design notes:
// - Paths are composed in fixed-capacity buffers; a path that does not fit
//   makes the step fail (never cut). The capacities below are buffer sizes,
//   so the longest text is one less.
// - The host state has no lock: the start-up thread, then the launcher's one
//   job thread and its persistence callbacks, use it one at a time.
// - Child processes never see setenv: activation writes the child
//   environment block (codegen_env_set), every child gets that block, and the
//   host's own reads go through codegen_getenv so they see it too.
// - External commands are argv vectors (no shell); an argument holding a
//   double quote or a control character is refused so no path can change a
//   command, and the whole command is at most 8,191 characters.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace codegen {

// Per-game configuration record: fourteen read-only texts; null or empty
// takes the default (cmake_target and exe_basename have none: required).
struct CodegenConfig {
    const char* display_name;        // "Game"
    const char* project_root_env;    // "KARVO_PROJECT_ROOT"
    const char* build_dir_env;       // "KARVO_BUILD_DIR"
    const char* force_setup_env;     // "KARVO_FORCE_SETUP"
    const char* cli_relpath;         // "karvo/karvo_cli.py"
    const char* project_marker;      // "game.toml"
    const char* game_toml;           // "game.toml"
    const char* sources_sentinel;    // kDefaultSourcesSentinel
    const char* build_dir_name;      // "build", then "build-release"
    const char* cmake_target;        // required
    const char* exe_basename;        // required
    const char* build_note;          // not read by the host
    const char* rebuild_note;        // kDefaultRebuildNote
    const char* generate_only_note;  // kDefaultGenerateOnlyNote
};
static_assert(sizeof(CodegenConfig) == 14 * sizeof(const char*));

// This title's record.
extern const CodegenConfig kCodegenConfig;

extern const char* const kDefaultSourcesSentinel;  // a file the generator writes under generated/
extern const char* const kDefaultRebuildNote;
extern const char* const kDefaultGenerateOnlyNote;
// The note of the native build of a title folder the program made.
extern const char* const kTitleRoadNote;

// Field accessors with the defaults applied (never null).
const char* cfg_display_name(const CodegenConfig* cfg);
const char* cfg_project_root_env(const CodegenConfig* cfg);
const char* cfg_build_dir_env(const CodegenConfig* cfg);
const char* cfg_force_setup_env(const CodegenConfig* cfg);
const char* cfg_cli_relpath(const CodegenConfig* cfg);
const char* cfg_project_marker(const CodegenConfig* cfg);
const char* cfg_game_toml(const CodegenConfig* cfg);
const char* cfg_sources_sentinel(const CodegenConfig* cfg);
// True when cmake_target and exe_basename are both non-null.
bool cfg_usable(const CodegenConfig* cfg);

// Buffer sizes (longest text + 1).
constexpr size_t kCapRoot = 1024;         // g_project_root
constexpr size_t kCapProjectFile = 1100;  // project files, generator script, built paths
constexpr size_t kCapStampPath = 1200;    // stamps, probes, cache paths
constexpr size_t kCapToolPath = 1400;     // toolchain and pack paths
constexpr size_t kCapPython = 512;        // g_python, g_cmake
constexpr size_t kCapDisplay = 128;
constexpr size_t kCapName = 256;        // g_cmake_target, g_exe_basename
constexpr size_t kCapNote = 1024;       // g_loop_breaker_note
constexpr size_t kCapRepairNote = 320;  // g_tc_repair_note
constexpr size_t kCapCommand = 8192;    // a whole external command, joined by spaces
constexpr int kMaxDiscs = 8;

// One disc of the roster: number (1-based), label (null: shown as "Disc %d"),
// default path.
struct CodegenDiscEntry {
    int disc_number;
    const char* label;
    const char* default_path;
};

// Host state (one instance; text fields always terminated).
extern const CodegenConfig* g_cfg;
extern char g_project_root[kCapRoot];
extern char g_cli_path[kCapProjectFile];
extern char g_game_toml[kCapProjectFile];
extern char g_python[kCapPython];
extern char g_cmake[kCapPython];
extern char g_build_dir[kCapProjectFile];
extern char g_exe_path[kCapProjectFile];
extern char g_helper_path[kCapProjectFile];
extern char g_display[kCapDisplay];
extern char g_cmake_target[kCapName];
extern char g_exe_basename[kCapName];
extern char g_toolchain_bin[kCapToolPath];
extern char g_cli_toolchain_bin[kCapToolPath];
extern int g_ready;
extern int g_relaunch_is_helper;
extern char g_wizard_bios[kCapProjectFile];
extern int g_wizard_bios_explicit;
extern int g_num_discs;
extern char g_disc_paths[kMaxDiscs][kCapProjectFile];
extern CodegenDiscEntry g_disc_roster[kMaxDiscs];
extern int g_wizard_disc_count;
extern char g_wizard_discs[kMaxDiscs][kCapProjectFile];
extern char g_loop_breaker_note[kCapNote];
extern char g_tc_repair_note[kCapRepairNote];

// Empties every path field of the host state (the entry does this once per
// start) and the child environment block.
void codegen_state_reset();

// ---- text and path routines ----

// Copies src into dst; false (dst emptied) when it does not fit.
bool copy_text(char* dst, size_t cap, const char* src);
// left + "/" + right ("/" left out when left is empty or ends in a
// separator); false when the result does not fit.
bool join_path(char* out, size_t cap, const char* left, const char* right);
// Parent folder: trailing separators ignored, last component and the
// separators before it dropped, "." when nothing is left.
bool dirname_copy(char* dst, size_t cap, const char* path);
bool is_separator(char c);
// Last path component, trailing separators ignored.
std::string path_leaf(const char* path);

bool file_exists(const char* path);  // a regular file (links followed)
bool dir_exists(const char* path);   // a folder (links followed)
bool path_exists(const char* path);  // anything, a dangling link included
bool path_is_symlink(const char* path);
// Names of a folder's entries ("." and ".." left out), sorted; empty when
// it cannot be listed.
std::vector<std::string> list_folder(const char* folder);
// Creates the folder and its parents; true when it is a folder afterwards.
bool mkdir_p(const char* path);
// True when the full path of `path` starts with the full path of `dir` at a
// component boundary (letter case ignored).
bool path_is_under_dir(const char* path, const char* dir);
// Absolute path with "." and ".." folded (no links resolved).
bool full_path(char* out, size_t cap, const char* path);
// Removes a file, a link (never followed) or a folder tree whose links are
// unlinked, not entered. True when nothing is left at the place.
bool remove_tree(const char* path);
// Copies a folder tree; links are copied as links (never followed).
bool copy_tree(const char* from, const char* to);
// Moves a folder (rename, or copy and remove across file systems).
bool move_tree(const char* from, const char* to);
// Points `link` at the folder `target` with a symbolic link.
bool make_dir_link(const char* link, const char* target);
// True when both places exist and resolve to the same real path.
bool same_real_path(const char* a, const char* b);
// TMPDIR (or /tmp) without trailing separators.
std::string temp_folder_base();
// A new private folder temp_folder_base() + "/" + stem + pid + "-XXXXXX";
// false when the name is 512 characters or longer or mkdtemp fails.
bool make_temp_folder(const char* stem, std::string* out);

// First line without trailing tabs (unless trim_tabs is false), line feeds,
// carriage returns and blanks; false when unreadable, empty or blank.
bool read_line_file(const char* path, char* buf, size_t cap, bool trim_tabs = true);
// Replaces the file with text + "\n"; null or empty text deletes it.
void write_line_file(const char* path, const char* text);
// write_line_file on the file `name` beside `file_path`.
void write_sidecar_near_exe(const char* file_path, const char* name, const char* text);
// Full path of an existing regular file: the name, the project root + name,
// the built executable's folder + name. out (kCapProjectFile) empty on failure.
bool absolutize_existing_file(char* out, const char* name);

// A JSON string literal (quotes included); backslash, double quote and every
// control character escaped.
std::string json_quote(const char* text);

// "karvo-codegen: " + message on the error stream.
void codegen_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats an error text into err (cut to cap); nothing when err is null.
void codegen_set_error(char* err, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// ---- child environment block ----

// The host's view of a variable: the block's value when the block sets or
// removes it, else the process environment. Null when unset. The text
// stays valid until that same name is set again.
const char* codegen_getenv(const char* name);
// Sets (value non-null) or removes (null) a variable for every later child
// and for codegen_getenv; never touches the process environment.
void codegen_env_set(const char* name, const char* value);
// The block as "NAME=value" / "NAME" entries for platform::SpawnOptions.
std::vector<std::string> codegen_child_env();
// Prepends folders to PATH in the block, dropping later repeats of them.
void codegen_env_prepend_path(const std::vector<std::string>& folders);

// ---- processes ----

// The absolute path of a program on the block's PATH (or the name itself
// when it holds a '/' and is executable).
bool find_on_path(const char* name, std::string* out);
// True when every argument is safe (no double quote, no control character)
// and the joined command is at most 8,191 characters.
bool argv_is_acceptable(const std::vector<std::string>& argv);
// Runs the command with the host's standard streams and the block's
// environment, waiting without limit; exit_code preset to 1. False when it
// could not be started (or the command was refused).
bool run_argv_wait(const std::vector<std::string>& argv, int* exit_code);
// Like run_argv_wait with standard output and error sent to /dev/null.
bool run_argv_quiet(const std::vector<std::string>& argv, int* exit_code);
// run_argv_quiet with extra "NAME=value" entries over the block for this
// child alone.
bool run_argv_quiet_with(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                         int* exit_code);
// Runs the command to its end collecting standard output (standard error
// goes to /dev/null); false when it could not be started.
bool run_argv_capture(const std::vector<std::string>& argv, std::string* output, int* exit_code);
// Runs the command with a piped standard output; true when its first line
// (carriage returns dropped, at most 1,099 characters) is non-empty. The
// child gets 8 s to end after that line, then its group is killed.
bool capture_argv_first_line(const std::vector<std::string>& argv, std::string* line);

// Progress callback of long steps: user data, fraction 0..1 (negative keeps
// the shown progress), phase text (empty keeps the shown phase).
typedef void (*CodegenProgressFn)(void* user, float fraction, const char* text);
// Calls progress when there is one.
void report_progress(CodegenProgressFn progress, void* user, float fraction, const char* text);

// ---- discovery (project, generator, sources) ----

bool discover_project_root();
bool looks_like_project_root(const char* folder);
bool resolve_cli_path(const char* folder, char* out /* kCapProjectFile */);
bool walk_up_for_project_root(const char* start);
bool try_dravik_src_current(const char* start);
// True when the sources sentinel exists under the project root.
bool sources_sentinel_present();
int karvo_codegen_host_sources_missing(const CodegenConfig* cfg);
bool bios_backends_missing();

// ---- Python ----

bool find_python();
bool find_toolchain_python();
bool python_exe_under_py_root(const char* folder, char* out, size_t cap);
bool python_path_is_store(const char* path);
bool store_python_localcache_mirror(const char* path, char* out /* kCapToolPath */);
bool resolve_existing_dir(const char* path, char* out /* kCapToolPath */);

// ---- portable toolchain ----

extern const char* const kToolchainVersionFile;  // "dravik-toolchain.json"
extern const char* const kToolchainMinVersion;   // "1.0.14"
extern const char* const kToolchainAssetName;    // "cmake-clang-v1-linux-x64.zip"
constexpr int kMaxCacheBases = 12;

int version_cmp(const char* a, const char* b);
bool read_pack_version(const char* pack_root, char* out, size_t cap);
bool pack_root_has_cmake_direct(const char* folder);
bool resolve_toolchain_bin_under(const char* folder, char* out, size_t cap);
bool unwrap_toolchain_pack_root(const char* folder, char* out /* kCapToolPath */);
int collect_toolchain_cache_bases(std::vector<std::string>* bases);
bool preferred_cache_base(std::string* out);
bool resolve_toolchain_bin(char* out, size_t cap);
void activate_toolchain_path();
// Empties g_toolchain_bin, resolves it and activates it; true when resolved.
bool refresh_active_toolchain();
bool find_cmake();
bool cmake_path_runs(const char* exe);
// The minimum in force; false when the check is off.
bool toolchain_min_version(std::string* out);
bool active_toolchain_meets_min();
bool toolchain_bin_is_healthy(const char* bin);
int host_portable_cmake_ready();
void write_project_toolchain_stamp(const char* bin);
void clear_project_toolchain_stamp();

// ---- the system's own toolchain ----

// The Debian tools ./run.sh installs, found on the block's PATH: cmake, a C
// and a C++ compiler, and ninja or make. Tried before any portable pack;
// KARVO_SYSTEM_TOOLCHAIN=0 turns the search off (only packs count then).
struct SystemToolchain {
    std::string cmake, cc, cxx, builder;  // absolute paths; builder is ninja or make
    std::string missing;                  // what was not found, "" when complete
};
// Looks the tools up and checks that cmake answers --version; the answer is
// kept for the process (a later call with refresh = true looks again).
bool find_system_toolchain(SystemToolchain* out, bool refresh = false);
// One sentence naming what is missing from the system toolchain; empty when
// it is complete.
std::string system_toolchain_missing_note();

// ---- download, install, update ----

// Where packs come from. The digest is the program's own pin (hex SHA-256 of
// the asset); a download whose digest differs, or with no pin, is refused.
struct ToolchainReleaseEndpoint {
    std::string api_base;  // latest-release query: api_base + "/repos/<repo>/releases/latest"
    std::string web_base;  // web_base + "/<repo>/releases/latest[/download/<asset>]"
    std::string repo;      // "owner/name"
    std::string asset;     // kToolchainAssetName
    std::string sha256;    // pinned digest, lower-case hex; empty = none
};
ToolchainReleaseEndpoint& toolchain_release_endpoint();
// True when this build carries a release address, so a download can be tried.
bool toolchain_download_available();
// What a curl exit code means, in a few words ("could not resolve the host").
const char* curl_exit_meaning(int code);

int host_ensure_toolchain_with_progress(int mode, const char* archive, char* err, size_t err_cap,
                                        CodegenProgressFn progress, void* user);
int host_install_toolchain_from_zip(const char* archive, CodegenProgressFn progress, void* user, char* err,
                                    size_t err_cap);
int host_download_and_install_toolchain(CodegenProgressFn progress, void* user, char* err, size_t err_cap);
int host_toolchain_update_available(char* local, size_t local_cap, char* remote, size_t remote_cap);
int host_remote_toolchain_version(char* out, size_t cap);
void host_local_toolchain_version(char* out, size_t cap);
// Sanitised install folder name for a pack version ("offline" for none).
std::string toolchain_install_folder_name(const char* version);

// ---- repair, migration, readiness ----

int host_toolchain_is_ready();
const char* host_toolchain_repair_note();
bool heal_broken_toolchain_pointers();
void discard_unhealthy_active_toolchain();
void migrate_legacy_karvo_toolchain();
bool harvest_store_python_toolchain(int publish);
bool activate_installed_pack_root(const char* folder);
bool junction_dir(const char* link, const char* target);
bool path_is_toolchain_latest_leaf(const char* path);
// True when the place is a pack root or unwraps to one.
bool location_holds_pack(const char* path);

// ---- self-check ----

// Answers "--setup-selfcheck" (prints the report, ends the process with 0,
// 2 or 1); returns when the option is absent.
void host_selfcheck_or_return(const CodegenConfig* cfg, int argc, char** argv);
// The report and its exit code without ending the process.
int host_selfcheck_report(const CodegenConfig* cfg, std::string* out);

}  // namespace codegen
