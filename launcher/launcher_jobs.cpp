// Launcher background jobs. See launcher_jobs.h.
#include "launcher/launcher_jobs.h"

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"

// The one job record, shared by the UI thread and the worker, so one job exists at a time. model
// names the owner while a result is due and is null once the result is taken or the start failed.
// The worker fills the output and error texts without the lock; the poll reads them after it has
// seen done.
LauncherPrepJob g_prep_job;

namespace {

// Guards the progress fields and the result hand-over of g_prep_job.
static std::mutex g_prep_lock;

// Joined at process end too: a job still running then finishes first (a
// joinable std::thread would end the process at exit).
struct JobThread {
    std::thread t;
    ~JobThread() {
        if (t.joinable()) t.join();
    }
} s_job;

uint32_t s_last_generation;  // UI thread only
// Nonzero makes start_job take the path of a failed thread start, without creating a thread.
int s_fail_thread_start;

// Bounded copy; longer text is cut to the buffer size less one.
void put(char* dst, size_t cap, const char* src) {
    if (!cap) return;
    // One byte is kept for the terminator: with cap 8, "ABCDEFGHIJ" becomes "ABCDEFG". A null src
    // gives an empty string.
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    // The two buffers may overlap or be the same one, hence memmove and the test for equal
    // pointers.
    if (n && dst != src) std::memmove(dst, src, n);
    dst[n] = '\0';
}

const char* text_or(const char* t, const char* def) {
    return t && *t ? t : def;
}

// Counts the terminator: for cap 512, a text of 511 characters fits and one of 512 does not. Null
// fits, since put stores it as empty.
bool fits(const char* s, size_t cap) {
    return !s || strnlen(s, cap) < cap;
}

// A kind outside the range runs as generate. The worker and the poll both pass the kind through
// here, so they agree on which job ran. The range test relies on kJobGenerate being the first kind
// and kJobBiosPrepare the last.
int32_t known_kind(int32_t kind) {
    return kind < kJobGenerate || kind > kJobBiosPrepare ? kJobGenerate : kind;
}

// An update the user skipped no longer counts, although toolchain_update_available stays set.
bool update_pending(const LauncherModel* m) {
    return m->toolchain_update_available && !m->toolchain_skipped;
}

// Fills the record, marks the model busy and starts the thread; on a
// failed start the model is idle again and says so.
int start_job(LauncherModel* m, int32_t kind, const char* input, const char* title, const char* text,
              int32_t toolchain_mode = 0, const char* toolchain_arg = nullptr) {
    // Tested before anything changes, because put would cut the path silently and the job would
    // then work on a different name.
    if (!fits(input, sizeof g_prep_job.input_path)) {
        put(m->job_message, sizeof m->job_message, "The path is longer than 511 characters.");
        return 0;
    }
    // The previous thread may still be finishing, or running for a model
    // that was closed without taking its result.
    launcher_model_join_job_thread();
    // Must follow the join: a worker still running writes into this record. Assigning to a
    // std::thread that is still joinable would also end the process.
    std::memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.model = m;
    if (++s_last_generation == 0) ++s_last_generation;  // 0 is a model that never started a job
    g_prep_job.generation = s_last_generation;
    g_prep_job.kind = kind;
    // A negative value means that no fraction is known yet; the poll copies values from 0 upwards.
    g_prep_job.progress = -1.0f;
    put(g_prep_job.input_path, sizeof g_prep_job.input_path, input);
    g_prep_job.toolchain_mode = toolchain_mode;
    put(g_prep_job.toolchain_arg, sizeof g_prep_job.toolchain_arg, toolchain_arg);
    // The callbacks are copied into the record, so the worker gets them without reading the model,
    // which the UI thread keeps changing.
    prep_job_bind(&g_prep_job, m);
    m->job_generation = g_prep_job.generation;
    m->job_running = 1;
    m->job_spinner = 0.0f;
    m->job_progress = -1.0f;
    m->job_message[0] = '\0';
    // Null keeps the title on screen, as for a build that follows a generate step; an empty string
    // clears it.
    if (title) put(m->job_title, sizeof m->job_title, title);
    put(m->job_text, sizeof m->job_text, text);
    try {
        if (s_fail_thread_start)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // The record has to be complete before this line, since the worker may read it at once.
        s_job.t = std::thread(prep_thread_main, &g_prep_job);
    } catch (const std::system_error&) {
        // No worker will set done, so the record gives up its owner and the model goes back to
        // idle.
        g_prep_job.model = nullptr;
        m->job_running = 0;
        m->job_text[0] = '\0';
        put(m->job_message, sizeof m->job_message, "Failed to start prepare thread.");
        return 0;
    }
    return 1;
}

// Back to the BIOS in use before the switch.
void revert_bios_switch(LauncherModel* m) {
    // The previous path is copied back before the next line clears it. The status and the saved
    // files are then brought in line with the restored path.
    put(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
    m->bios_pending_path[0] = m->bios_previous_path[0] = '\0';
    m->bios_switch_provisional = 0;
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void revert_if_provisional(LauncherModel* m) {
    if (m->bios_switch_provisional) revert_bios_switch(m);
}

// The new BIOS stays.
void keep_bios_switch(LauncherModel* m) {
    if (!m->bios_switch_provisional) return;
    m->bios_switch_provisional = 0;
    m->bios_previous_path[0] = m->bios_pending_path[0] = '\0';
    lm_persist_setup_sidecars(m);
}

void reopen_setup_after_failure(LauncherModel* m) {
    // The wizard comes back if the job was started from it or if generating is still required;
    // otherwise the failure shows in the job message alone.
    if (m->bios_confirm_from_setup || m->generate_required) {
        m->setup_open = 1;
        m->toolchain_step_ok = 1;
    }
    m->bios_confirm_from_setup = 0;
}

// Common end of a failed job, apart from the toolchain one: the BIOS switch is undone, the
// callback's own error is preferred to the fixed text, and the wizard may reopen.
void fail(LauncherModel* m, const char* error, const char* fixed) {
    revert_if_provisional(m);
    m->job_text[0] = '\0';
    put(m->job_message, sizeof m->job_message, text_or(error, fixed));
    reopen_setup_after_failure(m);
}

// Shared by the switch prompt, the setup wizard and the Play prompt.
void bios_prepare_sequence(LauncherModel* m) {
    // Without code generation nothing can be prepared for the new BIOS, so a provisional switch is
    // undone.
    if (!m->codegen_available) {
        revert_if_provisional(m);
        m->bios_confirm_from_setup = 0;
        return;
    }
    m->setup_open = 0;
    m->bios_confirm_open = 0;
    m->bios_play_prompt_open = 0;
    // A dedicated BIOS callback takes precedence and does not go through the toolchain and disc
    // checks below.
    if (m->bios_prepare_fn && m->settings.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (m->toolchain_offered) {
        // The callback is asked again here because the tools may have appeared since the last
        // check. If it answers 0, an earlier toolchain_ready still counts.
        if (m->toolchain_ready_fn && m->toolchain_ready_fn() != 0) {
            m->toolchain_ready = 1;
        } else if (!m->toolchain_ready) {
            // In the setup flow the wizard opens with its tools step unfinished and the
            // provisional BIOS stays chosen. Outside it the switch is undone, as no job will
            // follow to settle it.
            if (m->bios_confirm_from_setup || m->generate_required) {
                m->setup_open = 1;
                m->toolchain_step_ok = 0;
                m->bios_confirm_from_setup = 0;
            } else {
                revert_if_provisional(m);
            }
            return;
        }
    }
    // Without a dedicated callback the BIOS is handled by running the disc job again for the
    // selected media, which settles the provisional switch when it ends.
    if (m->media_selected && m->media_path[0] && (m->prepare_generate_fn || m->prepare_disc_fn)) {
        lm_persist_setup_sidecars(m);
        char media[sizeof m->media_path];
        put(media, sizeof media, m->media_path);
        launcher_model_start_prepare_disc(m, media);
        return;
    }
    // No disc is selected or no disc callback exists, so the switch is undone and the wizard opens
    // with the tools step marked as done.
    revert_if_provisional(m);
    m->setup_open = 1;
    m->toolchain_step_ok = 1;
    m->bios_confirm_from_setup = 0;
}

}  // namespace

// ------------------------------------------------------------ thread ----

void prep_job_bind(LauncherPrepJob* job, const LauncherModel* m) {
    // Cleared first, so a null model leaves each callback null and the worker ends with one of its
    // "No ... callback." errors.
    job->fns = LauncherJobCallbacks{};
    if (!m) return;
    job->fns.prepare_disc = m->prepare_disc_fn;
    job->fns.generate = m->prepare_generate_fn;
    job->fns.rebuild = m->rebuild_fn;
    job->fns.toolchain_ensure = m->toolchain_ensure_fn;
    job->fns.pgo = m->pgo_fn;
    job->fns.fmv_timing = m->fmv_timing_fn;
    job->fns.bios_prepare = m->bios_prepare_fn;
}

// Passed to the job callbacks with the record as user. The poll takes the values over on the UI
// thread, so the model is not touched here. A null or empty text keeps the previous phase text
// while the fraction still changes.
void prep_progress_cb(void* user, float fraction, const char* text) {
    LauncherPrepJob* job = static_cast<LauncherPrepJob*>(user);
    if (!job) return;
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->progress = fraction;
    if (text && *text) put(job->phase_text, sizeof job->phase_text, text);
    job->updated = 1;
}

// Body of the worker thread: picks the callback for the kind, runs it without the lock, then
// publishes the result. The lock must stay free during the callback, because prep_progress_cb
// takes it and the mutex is not recursive.
int prep_thread_main(LauncherPrepJob* job) {
    job->output_path[0] = job->error_text[0] = '\0';
    job->ok = 0;
    const LauncherJobCallbacks& f = job->fns;
    char* out = job->output_path;
    char* err = job->error_text;
    const size_t out_cap = sizeof job->output_path, err_cap = sizeof job->error_text;
    const int32_t kind = known_kind(job->kind);
    int32_t r = 0;
    const char* none = nullptr;
    switch (kind) {
        case kJobGenerate:
            // The generate callback is preferred because it can report progress; prepare_disc has
            // no such parameter and leaves the starting text in place.
            if (f.generate)
                r = f.generate(job->input_path, out, out_cap, err, err_cap, prep_progress_cb, job);
            else if (f.prepare_disc)
                r = f.prepare_disc(job->input_path, out, out_cap, err, err_cap);
            else
                none = "No prepare callback.";
            break;
        case kJobRebuild:
            if (f.rebuild)
                r = f.rebuild(job->input_path, out, out_cap, err, err_cap, prep_progress_cb, job);
            else
                none = "No rebuild callback.";
            break;
        case kJobToolchain:
            if (f.toolchain_ensure)
                r = f.toolchain_ensure(job->toolchain_mode,
                                       job->toolchain_arg[0] ? job->toolchain_arg : nullptr, err, err_cap,
                                       prep_progress_cb, job);
            else
                none = "No toolchain ensure callback.";
            break;
        case kJobPgo:
            if (f.pgo)
                r = f.pgo(job->input_path, out, out_cap, err, err_cap, prep_progress_cb, job);
            else
                none = "No PGO optimize callback.";
            break;
        case kJobFmvTiming:
            if (f.fmv_timing)
                r = f.fmv_timing(job->input_path, out, out_cap, err, err_cap, prep_progress_cb, job);
            else
                none = "No FMV timing optimize callback.";
            break;
        case kJobBiosPrepare:
            if (f.bios_prepare)
                r = f.bios_prepare(job->input_path, err, err_cap, prep_progress_cb, job);
            else
                none = "No BIOS prepare callback.";
            break;
    }
    // The result fields first, done last, all under the lock the poll takes.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // A missing callback leaves ok at 0 and supplies the error text itself.
    if (none) {
        put(job->error_text, err_cap, none);
    } else {
        job->ok = r != 0;
        // These two callbacks have no output parameter, so a fixed text fills the field that holds
        // a path for the other kinds.
        if (job->ok && (kind == kJobToolchain || kind == kJobBiosPrepare))
            put(job->output_path, out_cap, "ok");
    }
    // From here the poll may take the result, so no field of the record is written after this.
    job->done = 1;
    return 0;
}

// Blocks the caller until the running job ends; returns at once when no thread was started or it
// was joined before.
void launcher_model_join_job_thread() {
    if (s_job.t.joinable()) s_job.t.join();
}

void launcher_jobs_fail_thread_start(int fail) {
    s_fail_thread_start = fail;
}

// ------------------------------------------------------------ starters ----

int launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
    // Returns 0 without a message when a job is running, no callback exists or the path is empty.
    // A path that is too long does leave a message.
    if (!m || m->job_running || !(m->prepare_generate_fn || m->prepare_disc_fn) || !path || !*path) return 0;
    // Tested on the caller's text, since the copy below would already be cut and pass the test in
    // start_job. The model's media stays unchanged on refusal.
    if (!fits(path, sizeof m->media_path)) {
        put(m->job_message, sizeof m->job_message, "The path is longer than 511 characters.");
        return 0;
    }
    char input[sizeof m->media_path];
    put(input, sizeof input, path);  // path may be the model's own buffer
    if (std::strcmp(m->media_path, input) != 0) launcher_model_set_rom(m, input);
    lm_persist_setup_sidecars(m);
    return start_job(m, kJobGenerate, input, "", text_or(m->generate_progress, "Preparing disc image…"));
}

// Does not check for a running job or a rebuild callback; both callers do that first. It builds
// whatever media_path holds and passes no title, so the current one stays.
int launcher_model_begin_rebuild_locked(LauncherModel* m) {
    char input[sizeof m->media_path];
    put(input, sizeof input, m->media_path);
    return start_job(m, kJobRebuild, input, nullptr, text_or(m->rebuild_progress, "Building game…"));
}

int launcher_model_start_rebuild(LauncherModel* m) {
    if (!m || m->job_running || !m->rebuild_fn) return 0;
    if (!m->media_path[0]) {
        put(m->job_message, sizeof m->job_message, "Select a ROM before rebuilding.");
        return 0;
    }
    // The shared starter keeps the old title, so a rebuild started on its own clears it here.
    m->job_title[0] = '\0';
    return launcher_model_begin_rebuild_locked(m);
}

int launcher_model_begin_bios_prepare(LauncherModel* m) {
    if (!m || m->job_running || !m->bios_prepare_fn || !m->settings.bios_path[0]) return 0;
    char input[sizeof m->settings.bios_path];
    put(input, sizeof input, m->settings.bios_path);
    return start_job(m, kJobBiosPrepare, input, text_or(m->bios_prepare_title, "Prepare this BIOS"),
                     text_or(m->bios_prepare_progress, "Compiling your BIOS for this build…"));
}

// Opens the prompt and nothing else; the job starts when the prompt is accepted.
void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->pgo_fn) m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->pgo_confirm_open = 0;
}

int launcher_model_pgo_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->pgo_fn) return 0;
    // Closed before the disc test, so with no disc selected the prompt goes away and the message
    // tells why.
    m->pgo_confirm_open = 0;
    if (!m->media_path[0]) {
        put(m->job_message, sizeof m->job_message, "Select a disc image before optimizing FMV.");
        return 0;
    }
    char input[sizeof m->media_path];
    put(input, sizeof input, m->media_path);
    return start_job(m, kJobPgo, input, "Optimize FMV Playback",
                     text_or(m->pgo_progress, "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->fmv_timing_fn) m->fmv_timing_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m) m->fmv_timing_confirm_open = 0;
}

// Checks the model again, since a job may have started while the prompt was open.
int launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->fmv_timing_fn) return 0;
    m->fmv_timing_confirm_open = 0;
    if (!m->media_path[0]) {
        put(m->job_message, sizeof m->job_message, "Select a disc image before applying FMV timing.");
        return 0;
    }
    char input[sizeof m->media_path];
    put(input, sizeof input, m->media_path);
    return start_job(m, kJobFmvTiming, input, "Apply FMV Timing Opt",
                     text_or(m->fmv_timing_progress, "Regenerating sources and rebuilding…"));
}

// ------------------------------------------------------------ toolchain ----

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
    // Where no toolchain is offered there is nothing to wait for.
    if (!m || !m->toolchain_offered) return 1;
    if (m->job_running) return 0;
    if (m->toolchain_ready && !update_pending(m)) return 1;
    // Tools that are missing or have an update waiting need a source to install from. With ready
    // 1, an update waiting, no download and no zip the answer is 0; skipping the update makes it 1
    // through the line above.
    return m->toolchain_download || m->toolchain_zip_path[0] ? 1 : 0;
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
    // Skipping needs installed tools and a known update, so it cannot be used to get past a
    // missing toolchain.
    if (!m || !m->toolchain_offered || !m->toolchain_ready || !m->toolchain_update_available) return;
    m->toolchain_skipped = 1;
    m->toolchain_step_ok = 1;
    m->job_message[0] = '\0';
    put(m->job_text, sizeof m->job_text, "Keeping current toolchain — continue with BIOS and disc.");
}

// Returns 1 when a job was started. A 0 can also mean that nothing had to be installed;
// toolchain_step_ok is then 1, while the refusals further down leave a job message.
int launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->job_running) return 0;
    if (!m->toolchain_offered) {
        m->toolchain_ready = 1;
        m->toolchain_step_ok = 1;
        return 0;
    }
    const bool pending = update_pending(m);
    // A waiting update bypasses this shortcut, otherwise installed tools would block their own
    // update.
    if (!pending && (m->toolchain_ready || (m->toolchain_ready_fn && m->toolchain_ready_fn() != 0))) {
        m->toolchain_ready = 1;
        m->toolchain_step_ok = 1;
        m->job_message[0] = '\0';
        put(m->job_text, sizeof m->job_text, "Using existing portable toolchain.");
        return 0;
    }
    if (!m->toolchain_ensure_fn) {
        put(m->job_message, sizeof m->job_message, "Toolchain install is not available in this build.");
        return 0;
    }
    const char* title = pending ? "Updating build tools…" : "Installing build tools…";
    int32_t mode;
    const char* text;
    // The automatic download wins over a selected zip when both are set.
    if (m->toolchain_download) {
        // The ensure callback gets 2 for downloading an update, 1 for a first download and 0 for a
        // zip.
        mode = pending ? 2 : 1;
        text = pending ? "Downloading toolchain update…" : "Downloading portable cmake/clang…";
    } else if (m->toolchain_zip_path[0]) {
        mode = 0;
        text = "Installing toolchain from zip…";
    } else {
        put(m->job_message, sizeof m->job_message,
            "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return 0;
    }
    // The input path stays empty as this job does not use it; the zip path is passed with mode 0
    // alone.
    return start_job(m, kJobToolchain, "", title, text, mode, mode == 0 ? m->toolchain_zip_path : nullptr);
}

// ------------------------------------------------------- BIOS sequence ----

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_confirm_open = 0;
    // The old path has to be saved before the next line overwrites it, because revert_bios_switch
    // restores from this copy.
    put(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    put(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
    // From here the switch is on trial: keep_bios_switch makes it final and revert_bios_switch
    // undoes it. It is set before the sequence runs, as that may already undo the switch.
    m->bios_switch_provisional = 1;
    launcher_model_refresh_bios_status(m);
    bios_prepare_sequence(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
    if (!m || !m->codegen_available || !m->bios_used || !m->settings.bios_path[0] || !m->bios_needs_prepare)
        return;
    if (launcher_model_setup_bios_regen_blocker(m)) return;
    // Noted before the sequence runs, because the sequence closes the wizard and a failure needs
    // to know whether to reopen it.
    if (m->setup_open) m->bios_confirm_from_setup = 1;
    if (m->job_running) return;
    bios_prepare_sequence(m);
}

void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_play_prompt_open = 0;
    bios_prepare_sequence(m);
}

// ----------------------------------------------------------------- poll ----

void launcher_model_poll_prepare_disc(LauncherModel* m) {
    // Does nothing while the model is idle; otherwise each call advances the spinner, takes over
    // progress and, once the worker is done, applies the result.
    if (!m || !m->job_running) return;
    // The spinner starts over after about 50 calls, whether or not the job has reported anything.
    m->job_spinner += 0.02f;
    if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
    int32_t kind, ok;
    char output[512], error[256];
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        // The address alone is not enough: a new model may lie where a closed one was, and the
        // generation tells their jobs apart.
        if (g_prep_job.model != m || g_prep_job.generation != m->job_generation) return;
        if (g_prep_job.updated) {
            // A negative fraction keeps the last known progress instead of resetting the bar.
            if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
            if (g_prep_job.phase_text[0]) put(m->job_text, sizeof m->job_text, g_prep_job.phase_text);
            g_prep_job.updated = 0;
        }
        if (!g_prep_job.done) return;
        kind = known_kind(g_prep_job.kind);
        ok = g_prep_job.ok;
        // Copied out so that the result can be handled after the lock is released; the generate
        // case may start a new job, which clears the record.
        put(output, sizeof output, g_prep_job.output_path);
        put(error, sizeof error, g_prep_job.error_text);
        // The result is handed over once, since a record without an owner matches no model.
        g_prep_job.model = nullptr;
    }
    m->job_running = 0;
    m->job_progress = -1.0f;
    // These jobs must also name what they produced: ok 1 with an empty output counts as a failure.
    const bool built = ok && output[0];
    switch (kind) {
        case kJobRebuild:
        case kJobPgo:
        case kJobFmvTiming: {
            static const char* const kDone[] = {"Build complete.", "FMV optimize complete.",
                                                "FMV timing applied."};
            static const char* const kRestart[] = {"Build complete — restarting…",
                                                   "FMV optimize complete — restarting…",
                                                   "FMV timing applied — restarting…"};
            static const char* const kFail[] = {"Rebuild failed.", "FMV optimize failed.",
                                                "FMV timing apply failed."};
            // One index selects the matching row in all three text tables: 0 for a rebuild, 1 for
            // PGO, 2 for FMV timing.
            const int i = kind == kJobRebuild ? 0 : kind == kJobPgo ? 1 : 2;
            if (!built) return fail(m, error, kFail[i]);
            put(m->relaunch_path, sizeof m->relaunch_path, output);
            // The finished build settles a BIOS switch that was still on trial, including one
            // carried through a generate step.
            keep_bios_switch(m);
            m->bios_confirm_from_setup = 0;
            lm_persist_setup_sidecars(m);
            m->setup_generated = 1;
            const char* note = i == 0   ? m->rebuild_exit_note
                               : i == 1 ? m->pgo_exit_note
                                        : m->fmv_timing_exit_note;
            put(m->job_text, sizeof m->job_text, text_or(note, kDone[i]));
            m->job_message[0] = '\0';
            if (m->relaunch_after_build) {
                // Replaces the note set above, because the launcher is about to hand over to the
                // new executable.
                put(m->job_text, sizeof m->job_text, kRestart[i]);
                vanto_launcher_set_relaunch_exe(m->relaunch_path);
                m->result = 3;
            }
            return;
        }
        // A failure here does not go through fail, so a provisional BIOS stays and the wizard is
        // not reopened. toolchain_ready keeps its value, so a failed update leaves installed tools
        // usable.
        case kJobToolchain:
            m->job_title[0] = '\0';
            if (ok) {
                m->toolchain_ready = 1;
                // Both update flags are cleared, so update_pending is false and a skip from before
                // does not hide a later update.
                m->toolchain_update_available = 0;
                m->toolchain_skipped = 0;
                m->toolchain_step_ok = 1;
                m->job_message[0] = '\0';
                put(m->job_text, sizeof m->job_text, "Build tools ready — continue with BIOS and disc.");
            } else {
                m->job_text[0] = '\0';
                put(m->job_message, sizeof m->job_message, text_or(error, "Toolchain install failed."));
            }
            return;
        case kJobBiosPrepare:
            m->job_title[0] = '\0';
            // Tests ok alone, as this job produces no path.
            if (!ok) return fail(m, error, "BIOS prepare failed.");
            keep_bios_switch(m);
            launcher_model_refresh_bios_status(m);
            m->job_message[0] = '\0';
            put(m->job_text, sizeof m->job_text, text_or(m->bios_prepare_done, "BIOS ready."));
            return;
        default:
            if (!built) return fail(m, error, "Disc prepare failed.");
            // The prepared image becomes the model's media, and the rebuild below reads its input
            // from there.
            launcher_model_set_rom(m, output);
            m->job_message[0] = '\0';
            if (m->rebuild_after_generate && m->rebuild_fn) {
                put(m->job_text, sizeof m->job_text,
                    text_or(m->generate_done, "Sources ready — starting build…"));
                // Returns with a provisional BIOS still on trial; the end of the rebuild keeps it
                // or undoes it.
                launcher_model_begin_rebuild_locked(m);
                return;
            }
            // With no rebuild to follow, the generate step is the last one, so the BIOS switch
            // becomes final here.
            keep_bios_switch(m);
            m->bios_confirm_from_setup = 0;
            m->setup_generated = 1;
            put(m->job_text, sizeof m->job_text, text_or(m->generate_done, "Disc ready."));
            return;
    }
}
