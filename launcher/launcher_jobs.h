// Launcher background jobs: the one job record, its thread, the progress
// callback, the starters, the toolchain step, the BIOS-prepare sequence and
// the per-frame poll that applies a finished job to the model.
//
// Design notes:
// - One job at a time: every starter refuses while the model is busy; the
//   poll clears busy only after it has taken the result under the lock.
// - The record carries copies of the callbacks and paths, so the job thread
//   never reads the model.
// - Each start gets a new generation, kept in the record and in the model;
//   the poll takes a result only when both match, so a run's result never
//   lands in a model initialised after it (even at the same address).
// - The thread is joined, never left running: by the next starter, by
//   launcher_model_join_job_thread (window close, relaunch, exit) and at
//   process end.
#pragma once
#include <cstdint>

#include "vanto_launcher.h"

struct LauncherModel;

enum LauncherJobKind : int32_t {
    kJobGenerate = 0,   // generate, else prepare_disc
    kJobRebuild = 1,    // rebuild
    kJobToolchain = 2,  // ensure_toolchain
    kJobPgo = 3,        // pgo_optimize
    kJobFmvTiming = 4,  // fmv_timing_optimize
    kJobBiosPrepare = 5,
};

// The callbacks a job may call, copied from the model when it starts.
struct LauncherJobCallbacks {
    VantoLauncherActionFn prepare_disc;
    VantoLauncherJobFn generate;
    VantoLauncherJobFn rebuild;
    VantoLauncherEnsureToolchainFn toolchain_ensure;
    VantoLauncherJobFn pgo;
    VantoLauncherJobFn fmv_timing;
    VantoLauncherBiosPrepareFn bios_prepare;
};

// The job record: one instance (g_prep_job).
struct LauncherPrepJob {
    LauncherModel* model;     // owner; null when the record is free
    uint32_t generation;      // the owner's job_generation when it started
    char input_path[512];     // disc, media or BIOS image the job works on
    char output_path[512];    // prepared disc, built program, or "ok"
    char error_text[256];     // one sentence on failure
    char phase_text[256];     // latest phase text from the progress callback
    char toolchain_arg[512];  // toolchain archive for kind 2; empty = download
    float progress;           // latest fraction; -1 = indeterminate
    int32_t kind;             // LauncherJobKind; outside 0..5 runs as 0
    int32_t toolchain_mode;   // 0 archive, 1 download, 2 download the update
    int32_t ok;               // 1 when the callback succeeded
    int32_t done;             // 1 once the result fields are final
    int32_t updated;          // 1 when progress or phase changed since the poll looked
    LauncherJobCallbacks fns;
};

extern LauncherPrepJob g_prep_job;

// Starters: 1 when a job thread started. Each refuses while a job runs.
int launcher_model_start_prepare_disc(LauncherModel* m, const char* path);
int launcher_model_start_rebuild(LauncherModel* m);
int launcher_model_begin_rebuild_locked(LauncherModel* m);
int launcher_model_begin_bios_prepare(LauncherModel* m);
int launcher_model_start_ensure_toolchain(LauncherModel* m);
void launcher_model_request_pgo_optimize(LauncherModel* m);
void launcher_model_pgo_confirm_cancel(LauncherModel* m);
int launcher_model_pgo_confirm_accept(LauncherModel* m);
void launcher_model_request_fmv_timing_optimize(LauncherModel* m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m);
int launcher_model_fmv_timing_confirm_accept(LauncherModel* m);

// Toolchain step of the setup wizard.
int launcher_model_can_advance_toolchain(const LauncherModel* m);
void launcher_model_skip_toolchain_update(LauncherModel* m);

// The BIOS-prepare sequence, entered from the switch prompt, the setup
// wizard and the Play prompt.
void launcher_model_bios_confirm_accept(LauncherModel* m);
void launcher_model_setup_start_bios_regen(LauncherModel* m);
void launcher_model_bios_play_generate(LauncherModel* m);

// The per-frame poll.
void launcher_model_poll_prepare_disc(LauncherModel* m);
// Waits for the job thread when one was started.
void launcher_model_join_job_thread();

// Job thread pieces (exposed for tests).
void prep_job_bind(LauncherPrepJob* job, const LauncherModel* m);
int prep_thread_main(LauncherPrepJob* job);
void prep_progress_cb(void* job, float fraction, const char* text);
// Makes the next thread starts fail (tests); 0 restores.
void launcher_jobs_fail_thread_start(int fail);
