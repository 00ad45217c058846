// Launcher model, the parts the rebuild host needs: the one job record and
// its thread, the progress callback, the job starters and the per-frame poll
// that hands a finished job's result over, the setup side files, the disc
// roster and media accessors, and the relaunch path the window leaves behind.
//
// Design notes:
// - One job at a time: every starter refuses while the model is busy; the
//   poll clears busy only after it has copied the result under the lock.
// - The job thread reads the model only when it starts (to pick the
//   callback); afterwards it touches the job record alone.
// - The thread is joined, never left running: by the next starter, and by
//   launcher_model_join_job_thread before a relaunch or exit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vanto_launcher.h"

// Job kinds.
enum LauncherJobKind : int32_t {
    kJobGenerate = 0,   // generate, else prepare_disc
    kJobRebuild = 1,    // rebuild
    kJobToolchain = 2,  // ensure_toolchain
    kJobPgo = 3,        // pgo_optimize
    kJobFmvTiming = 4,  // fmv_timing_optimize
    kJobBiosPrepare = 5,
};

struct LauncherModel;

// The job record: one instance (g_prep_job).
struct LauncherPrepJob {
    LauncherModel* model;    // null when no result is pending
    char input_path[512];    // disc or BIOS image the job works on
    char output[512];        // prepared disc, command file path, or "ok"
    char error[256];         // one sentence on failure
    char phase[256];         // latest phase text from the progress callback
    char argument[512];      // toolchain archive for kind 2; empty = none
    float progress;          // latest fraction; -1 = indeterminate
    int32_t kind;            // LauncherJobKind; outside 0..5 runs as 0
    int32_t toolchain_mode;  // 0, 1 or 2
    int32_t ok;              // 1 when the callback succeeded
    int32_t done;            // 1 once the thread has finished the callback
    int32_t updated;         // 1 when progress or phase changed since the poll looked
};

struct LauncherModel {
    // job state shown by the window
    int32_t job_busy;
    float job_anim;      // 0..1, advanced by the poll
    float job_progress;  // -1 = indeterminate
    char job_phase[256];
    char job_status[256];
    char pending_relaunch[512];  // output of the job that asked for the relaunch
    int32_t end_result;          // 3 once the poll ends the launcher for a relaunch, else 0

    // media and BIOS
    char rom_path[512];       // selected media
    char prepared_path[512];  // prepared copy (cartridge consoles); empty = none
    char bios_path[512];
    int32_t uses_bios;
    int32_t is_disc_system;

    // roster
    const VantoLauncherCDiscEntry* roster;
    int32_t roster_count;
    int32_t selected_slot;
    char slot_paths[8][512];
    char slot_labels[8][32];

    // copies of the game info
    int32_t codegen_present;
    VantoLauncherActionFn prepare_disc;
    VantoLauncherJobFn generate;
    VantoLauncherJobFn rebuild;
    VantoLauncherJobFn pgo_optimize;
    VantoLauncherJobFn fmv_timing_optimize;
    VantoLauncherBiosPrepareFn bios_prepare;
    VantoLauncherEnsureToolchainFn ensure_toolchain;
    VantoLauncherToolchainReadyFn toolchain_is_ready;
    VantoLauncherToolchainUpdateFn toolchain_update_available;
    VantoLauncherRepairNoteFn toolchain_repair_note;
    VantoLauncherPersistSetupFn persist_setup;
    void* persist_setup_user;
    VantoLauncherPersistDiscsFn persist_setup_discs;
    int32_t rebuild_after_generate;
    int32_t relaunch_after_build;
    int32_t rebuild_available;
    int32_t generate_available;
    const char* generate_label;
    const char* generate_progress_text;
    const char* generate_done_text;
    const char* rebuild_progress_text;
    const char* rebuild_exit_text;
    const char* pgo_progress_text;
    const char* pgo_exit_text;
    const char* setup_action_label;
    const char* setup_note;
    int32_t setup_required;
    int32_t host_persists_sidecars;  // the host writes the side files itself
    const char* rom_sidefile_name;   // null: "rom.cfg"

    // settings
    VantoLauncherCSettings live;
    VantoLauncherCSettings defaults;
    int32_t defaults_available;
};

extern LauncherPrepJob g_prep_job;

// Copies the game info and the settings into the model; without an initial
// media path the remembered one (side files) is selected.
void launcher_model_init(LauncherModel* m, const VantoLauncherCSettings* settings,
                         const VantoLauncherCGameInfo* info, const char* initial_media);
void launcher_model_set_rom(LauncherModel* m, const char* path);

// Starters: false while a job runs or when the thread cannot start.
int launcher_model_start_prepare_disc(LauncherModel* m);
int launcher_model_start_rebuild(LauncherModel* m);
int launcher_model_start_ensure_toolchain(LauncherModel* m, int32_t mode, const char* archive);
int launcher_model_pgo_confirm_accept(LauncherModel* m);
int launcher_model_fmv_timing_confirm_accept(LauncherModel* m);
int launcher_model_begin_bios_prepare(LauncherModel* m, const char* bios_image);
int launcher_model_begin_rebuild_locked(LauncherModel* m);
// The per-frame poll while a job runs.
void launcher_model_poll_prepare_disc(LauncherModel* m);
// Waits for the job thread when one was started.
void launcher_model_join_job_thread();

// Job thread pieces (exposed for tests).
int prep_thread_main(LauncherPrepJob* job);
void prep_progress_cb(void* job, float fraction, const char* text);

// ---- side files ----
int32_t lm_persist_setup_sidecars(LauncherModel* m);
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text);
int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t cap);
int lm_try_cached_rom_name(const char* name, char* out /* 1024 */);
int lm_same_cache_name(const char* a, const char* b);
int lps_streq_ci(const char* a, const char* b);
void lm_persist_cart_rom(LauncherModel* m);
void launcher_model_commit(LauncherModel* m, VantoLauncherCSettings* settings);
size_t lm_path_stem(const char* path, char out[128]);
// The running program's folder (empty when unknown).
bool lm_exe_dir(char* out, size_t cap);

// ---- roster and media ----
int launcher_model_disc_count(const LauncherModel* m);
int launcher_model_disc_selected(const LauncherModel* m);
int launcher_model_disc_number(const LauncherModel* m, int slot);
const char* launcher_model_disc_label(LauncherModel* m, int slot);
const char* launcher_model_disc_path(const LauncherModel* m, int slot);
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int slot);
int launcher_model_disc_ready(const LauncherModel* m, int slot);
int launcher_model_discs_ready_count(const LauncherModel* m);
const char* launcher_model_rom_path(const LauncherModel* m);
const char* launcher_model_effective_rom_path(const LauncherModel* m);

extern "C" {
// The path to start after a relaunch result; 0 without one.
int32_t vanto_launcher_relaunch_exe(char* buffer, size_t capacity);
// Stores that path (at most 511 characters); null or empty clears it.
void vanto_launcher_set_relaunch_exe(const char* path);
}
