// Code-generation host: the entry start-up calls (self-check forward, apply
// into the launcher's game info, relaunch after a job), the generate job that
// runs the project's generator and reads its JSON progress lines, the rebuild
// and PGO jobs that write the deferred rebuild files, the setup side files and
// the disc roster. Shares its record, state and routines with codegen_setup
// (codegen_record.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/codegen_record.h"
#include "vanto_launcher.h"

extern "C" {
// Answers --setup-selfcheck and ends the process; otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Installs the code-generation callbacks and texts into the game info.
void psx_game_codegen_setup_apply(VantoLauncherCGameInfo* info);
// Starts the deferred rebuild or the built program, then ends this process.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc_path);
}

namespace codegen {

void karvo_codegen_host_apply(VantoLauncherCGameInfo* info, const CodegenConfig* cfg);
[[noreturn]] void karvo_codegen_host_relaunch_or_exit(const char* disc_path);

// ---- entry pieces ----

constexpr long long kLoopBreakerWindow = 21600;  // seconds a generate stamp counts as recent
constexpr const char* kGenerateStamp = ".karvo_last_generate";
constexpr const char* kHelperCmdName = "vanto_deferred_rebuild.cmd";
constexpr const char* kHelperShName = "vanto_deferred_rebuild.sh";
constexpr const char* kHelperLogName = "vanto_deferred_rebuild.log";

// The loop-breaker note (g_loop_breaker_note) or null; `now` in seconds
// since 1970 (the clock when negative).
const char* host_loop_breaker_note_at(long long now);
const char* host_loop_breaker_note();
// Sets g_build_dir and g_exe_path; false when a path does not fit.
bool resolve_build_paths();
void host_clear_generate_stamp();

// What the relaunch starts: the deferred rebuild twin detached with its log,
// or the built program with --launcher. Filled by relaunch_plan.
struct RelaunchPlan {
    std::vector<std::string> argv;
    std::string working_dir;
    std::string log_path;  // non-empty: new session, streams into this file
    bool helper = false;
};
// Steps before the start: side files beside the base, BIOS choice, the
// command. False with the message when there is nothing to start.
bool relaunch_plan(const char* disc_path, RelaunchPlan* plan, std::string* message);
// Starts the plan's child without waiting for it; its pid, or -1.
long relaunch_start(const RelaunchPlan& plan);

// ---- title folders the program makes ----

// The disc start-up opens the launcher with; apply makes its title folder
// when no project root is found.
void host_set_startup_disc(const char* disc);
// True when the project root is a title folder the program made.
bool host_root_is_program_made();
// True when the last apply offered the native build (a project root found).
bool host_offers_native_build();
// The rebuild command of the generator for the current root.
std::vector<std::string> rebuild_argv();
// Builds the native program of the current root as a job, with progress;
// 1 with the program's path in out.
int host_build_in_process(char* out, size_t out_cap, char* err, size_t err_cap, VantoLauncherProgressFn progress,
                          void* user);
// The start-up rule: when the disc this start runs has a finished native
// build, that program replaces this process (same arguments); a stale or
// failed build says so in one line and returns.
void host_forward_to_native_build(int argc, char** argv);

// ---- generate job ----

int host_prepare_generate(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                          VantoLauncherProgressFn progress, void* user);
int host_preflight_project_root(char* err, size_t err_cap);

// The last line and last error line seen from the generator.
struct CliTail {
    char last[480] = {};
    char last_error[480] = {};
};
void handle_progress_line(const char* line, VantoLauncherProgressFn progress, void* user);
// Runs a generator command in the project root, its JSON lines as progress;
// false when it could not start, else its exit code in *code.
bool run_cli_with_progress(const std::vector<std::string>& argv, VantoLauncherProgressFn progress, void* user,
                           CliTail* tail, long* code);
void cli_tail_note(CliTail* tail, const char* line);
// Value of "key":"..." in a line (no blank after the colon); false when the
// key is missing. Backslash makes the next character literal.
bool json_get_string(const char* line, const char* key, char* out, size_t cap);
// The generator argv for a disc and an optional BIOS (empty = none).
std::vector<std::string> generate_argv(const char* disc, const char* bios);
// BIOS for the generator: 1 with the path in out, 0 for none, -1 with err.
int resolve_generate_bios(char* out, size_t out_cap, char* err, size_t err_cap);
// Finds a retail BIOS near the project or the built program and adopts it.
bool retail_bios_search(char* out, size_t out_cap);
// True when the file is the retail dump this port wants (size and CRC-32).
bool is_retail_bios(const char* path);

// ---- rebuild and PGO jobs ----

int host_rebuild_game(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                      VantoLauncherProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                      VantoLauncherProgressFn progress, void* user);
// Writes the deferred rebuild command file and its shell twin into the build
// folder (g_helper_path names the command file). Mode bit 0: PGO.
int write_windows_deferred_rebuild_helper(int mode, const char* disc, char* err, size_t err_cap);
// The two texts, as written; false when a value is refused.
bool deferred_rebuild_cmd_text(int mode, const char* disc, long pid, std::string* out);
bool deferred_rebuild_sh_text(int mode, const char* disc, long pid, std::string* out);
// The twin beside a command file path.
std::string helper_twin_path(const char* cmd_path);

// ---- setup files and roster ----

void load_game_toml_disc_roster();
int32_t host_persist_setup(void* user, const char* disc, const char* bios);
int32_t host_persist_setup_discs(void* user, const char* const* paths, int32_t count, const char* bios);

}  // namespace codegen
