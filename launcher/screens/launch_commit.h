// The launch commit: before the game starts, the selected mods are committed
// against the chosen disc by the mod provider. A provider that cannot prepare
// in the background is committed at once on the UI thread; one that can runs
// the commit on a worker thread while a small modal keeps the window alive,
// and may be checked (and committed) in the background while the user
// browses. One job per run of the screen loop, UI thread only apart from the
// worker's own fields.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct LauncherModel;
struct LauncherTheme;
struct VantoLauncherCModProvider;

// The provider operations a commit uses; null slots are missing operations.
struct LaunchCommitOps {
    void* user = nullptr;
    int32_t (*commit)(void* user, const char* media_path) = nullptr;
    const char* (*error)(void* user) = nullptr;
    uint32_t async_prepare = 0;
    // 1 ready (nothing to commit), 0 a commit is needed, anything else an error.
    int32_t (*prepare)(void* user, const char* media_path) = nullptr;
    // Changes whenever the selected content changes.
    uint64_t (*content_fingerprint)(void* user) = nullptr;
};

// The operations of the C provider table (null: none). The table has no
// fingerprint slot, so its providers never prepare in the background.
LaunchCommitOps launch_commit_ops(const VantoLauncherCModProvider* provider);

struct LauncherModCommitJob {
    std::thread worker;
    std::atomic<bool> done{false};  // written last by the worker (release), read with acquire
    bool running = false;           // handed to the job, result not yet taken
    bool start_pending = false;     // start the worker after this frame's render
    bool succeeded = false;
    int32_t (*commit_fn)(void*, const char*) = nullptr;
    const char* (*error_fn)(void*) = nullptr;
    void* user = nullptr;
    std::string media_path;
    char error_message[1024] = {};
    const void* prepared_provider = nullptr;
    std::string prepared_path;
    uint64_t prepared_fingerprint = 0;
    bool prepared_valid = false;
    bool launch_after = false;  // the game starts when the worker succeeds
    bool prepare_failed = false;
    char prepare_message[1024] = {};
    bool close_requested = false;  // the window was closed while the worker ran

    LauncherModCommitJob() = default;
    LauncherModCommitJob(const LauncherModCommitJob&) = delete;
    LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
    ~LauncherModCommitJob() { join(); }

    // Starts the worker; only while no joinable worker is held. When the
    // thread cannot be created the failure is recorded as a failed commit
    // and `done` is set.
    void start();
    void join();
};

// The job of the running screen loop; null outside it.
extern LauncherModCommitJob* s_launch_commit;

// Runs one commit the way the worker does, exceptions included; false with
// the failure text in `out` (always terminated).
bool launch_commit_run(int32_t (*commit_fn)(void*, const char*), const char* (*error_fn)(void*), void* user,
                       const char* media_path, char* out, size_t out_size);

// PLAY or RESUME after the BIOS and patch checks: commits the model's mod
// provider and sets the result to 1, or arms the worker, or reports a
// failure on the Mods view. `provider_key` tells checks apart (the
// provider table's address).
void launch_commit_play(LauncherModCommitJob* job, LauncherModel* m);
void launch_commit_play_with(LauncherModCommitJob* job, LauncherModel* m, const LaunchCommitOps* ops,
                             const void* provider_key);

// The background check after the frame's render; the caller has checked
// that no job runs, no result is set and the window is not closing.
void launch_commit_background(LauncherModCommitJob* job, LauncherModel* m, const LaunchCommitOps* ops,
                              const void* provider_key);
// Whether the frame allows a background check (media valid, no setup job,
// not a netplay view, no active item, no popup).
bool launch_commit_background_allowed(const LauncherModel* m, bool item_active, bool popup_open);

// Starts a worker that Play armed during this frame.
void launch_commit_start_pending(LauncherModCommitJob* job, bool window_closing);

// Takes a finished worker's result (top of a frame, `done` seen): joins,
// then a close request closes, a failure shows the Mods view, a success
// clears the status and plays when Play started it. Returns true when the
// window must close.
bool launch_commit_take_result(LauncherModCommitJob* job, LauncherModel* m, bool window_closing);

// Closing a resumed game: commits the mods on this thread; the result is 1
// (play) even when the commit fails, whose text goes to the model's status
// and the log.
int32_t launch_commit_resume_close(LauncherModel* m);

// The "Preparing game" modal drawn instead of the screens while a job runs.
void draw_launch_commit_modal(const LauncherModCommitJob& job, const LauncherTheme* th);

// Tests: nonzero makes starting the worker thread fail.
void launch_commit_fail_thread_start(int fail);
