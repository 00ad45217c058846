// Launcher background jobs: starters, the job thread, the per-frame poll,
// the toolchain step and the BIOS-prepare sequence, with fake callbacks on
// real threads. Waits use latches and joins, never sleeps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"

namespace {

// One-shot gate.
class Latch {
public:
    // The flag stays set until reset, so a wait that starts after the open returns at once and
    // nothing depends on which thread arrives first.
    void open() {
        std::lock_guard<std::mutex> g(mu_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> g(mu_);
        // The predicate covers both an early open and a spurious wakeup.
        cv_.wait(g, [&] { return open_; });
    }
    // Meant for the time between jobs: a reset while a callback runs could swallow an open that
    // the other thread still waits for.
    void reset() {
        std::lock_guard<std::mutex> g(mu_);
        open_ = false;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// What the fake callbacks answer and what they saw; written by the test
// before a start and read after the join.
struct Fake {
    // 1 is success and 0 is failure; for some jobs a success also needs a nonempty `out`.
    int32_t ret = 1;
    std::string out;
    std::string err;
    bool block = false;  // wait for `release` after announcing `entered`
    // The unset value is -2 because -1 is itself a progress value in the model, where it stands
    // for an unknown fraction.
    float fraction = -2; // > -2: report progress once before finishing
    std::string phase;
    std::string seen_input;
    // No mode has this value (the tests see 0, 1 and 2), so a callback that was not reached shows
    // up as -1.
    int32_t seen_mode = -1;
    std::string seen_arg;
    // Kept apart from seen_arg, which turns a null argument into an empty string and so could not
    // tell the two.
    bool seen_null_arg = false;
    int calls = 0;
};
// Shared with the job thread without a lock. The tests order the accesses by thread start, latches
// and join, so a field must not be changed while a callback may be using it.
Fake g_fake;
// g_entered tells the test that the callback is running, g_release lets a blocked callback finish,
// and g_reported opens once the progress call has returned.
Latch g_entered, g_release, g_reported;

// Call this only when no job thread is left from an earlier case, since it replaces the strings
// and closes the latches such a thread would use.
void reset_fake() {
    g_fake = Fake{};
    g_entered.reset();
    g_release.reset();
    g_reported.reset();
}

// Common part of the fakes that record their calls. It notes the input, reports progress if asked,
// announces itself, waits if told to, and writes the output and error last. Callers without an
// output buffer or a progress function pass null for them, and those steps are skipped.
void body(const char* in, char* out, size_t out_cap, char* err, size_t err_cap, VantoLauncherProgressFn p,
          void* u) {
    ++g_fake.calls;
    g_fake.seen_input = in ? in : "";
    // Progress comes before the entry announcement, so a test that has waited for g_entered knows
    // the report was already made.
    if (p && g_fake.fraction > -2) {
        p(u, g_fake.fraction, g_fake.phase.c_str());
        g_reported.open();
    }
    // Opened before the wait below. The other way round, a test waiting for entry and a callback
    // waiting for release would block each other for good.
    g_entered.open();
    if (g_fake.block) g_release.wait();
    if (out) std::snprintf(out, out_cap, "%s", g_fake.out.c_str());
    if (err) std::snprintf(err, err_cap, "%s", g_fake.err.c_str());
}

// Serves generate, rebuild, FMV optimize and FMV timing alike, as they share one signature; a test
// tells them apart through g_prep_job.kind or the texts.
int32_t fake_job(const char* in, char* out, size_t oc, char* err, size_t ec, VantoLauncherProgressFn p, void* u) {
    body(in, out, oc, err, ec, p, u);
    return g_fake.ret;
}
// Leaves g_fake alone, so it neither blocks nor raises `calls`. Its fixed path shows which of two
// jobs delivered a result.
int32_t fake_job_new(const char*, char* out, size_t oc, char*, size_t, VantoLauncherProgressFn, void*) {
    std::snprintf(out, oc, "/build/new");
    return 1;
}
int32_t fake_prepare(const char* in, char* out, size_t oc, char* err, size_t ec) {
    // This signature has no progress callback, so nothing is reported even if g_fake.fraction is
    // set.
    body(in, out, oc, err, ec, nullptr, nullptr);
    return g_fake.ret;
}
// Has no output buffer: a BIOS job succeeds on its return value alone.
int32_t fake_bios(const char* in, char* err, size_t ec, VantoLauncherProgressFn p, void* u) {
    body(in, nullptr, 0, err, ec, p, u);
    return g_fake.ret;
}
// Mode and argument say where the tools come from: 0 with a zip path, 1 for a first download and 2
// for an update, the latter two with a null argument.
int32_t fake_toolchain(int32_t mode, const char* arg, char* err, size_t ec, VantoLauncherProgressFn p, void* u) {
    g_fake.seen_mode = mode;
    g_fake.seen_null_arg = arg == nullptr;
    g_fake.seen_arg = arg ? arg : "";
    body("", nullptr, 0, err, ec, p, u);
    return g_fake.ret;
}
// fresh_model() sets this back to 0, so a test that wants another answer assigns it after building
// the model.
int g_ready_answer;
int32_t fake_ready() {
    return g_ready_answer;
}

int g_persists;
std::string g_persisted_bios;
// Keeps the BIOS path of the latest call, which shows whether an undone switch was also written
// back. The media path is not recorded.
int32_t fake_persist(void*, const char*, const char* bios) {
    ++g_persists;
    g_persisted_bios = bios ? bios : "";
    return 1;
}

// A model with every job callback, a selected disc and a BIOS; side files
// go to the counting callback.
LauncherModel& fresh_model() {
    // One static object, so each call returns the same address and wipes the model handed out
    // before. References from earlier calls in a test refer to this same model.
    static LauncherModel m;
    // Leaves callbacks null, strings empty and flags 0. With toolchain_offered at 0 the tools do
    // not stand in the way of a job unless a test asks for that.
    std::memset(&m, 0, sizeof m);
    m.host_persists_sidecars = 1;
    m.persist_setup_fn = fake_persist;
    m.prepare_generate_fn = m.rebuild_fn = m.pgo_fn = m.fmv_timing_fn = fake_job;
    m.toolchain_ensure_fn = fake_toolchain;
    m.bios_prepare_fn = fake_bios;
    m.codegen_available = 1;
    m.bios_used = 1;
    m.media_selected = 1;
    std::snprintf(m.media_path, sizeof m.media_path, "/games/disc.cue");
    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "/bios/new.bin");
    // -1 means that no fraction is known; the 0 left by memset would read as real progress.
    m.job_progress = -1;
    g_persists = 0;
    g_persisted_bios.clear();
    g_ready_answer = 0;
    return m;
}

// Waits for the thread, then one frame hands the result over.
void finish(LauncherModel& m) {
    // The join comes first, so the result is complete when the single poll looks for it. A blocked
    // callback must be released before or during this call, otherwise the join does not return.
    // The model need not be idle afterwards, because the poll may start a chained job.
    launcher_model_join_job_thread();
    launcher_model_poll_prepare_disc(&m);
}

// Maps the tables' own kind numbers to the starters: 0 generate, 1 rebuild, 2 toolchain, 3 FMV
// optimize, 4 FMV timing and 5 BIOS prepare. These are not the kJob constants. The result is 1 if
// a job started and 0 if it was refused.
int start_kind(LauncherModel& m, int kind) {
    switch (kind) {
        case 0: return launcher_model_start_prepare_disc(&m, m.media_path);
        case 1: return launcher_model_start_rebuild(&m);
        case 2: return launcher_model_start_ensure_toolchain(&m);
        case 3: return launcher_model_pgo_confirm_accept(&m);
        case 4: return launcher_model_fmv_timing_confirm_accept(&m);
        default: return launcher_model_begin_bios_prepare(&m);
    }
}

}  // namespace

TEST(LauncherJobStart, titles_and_progress_lines_per_kind) {
    struct Case {
        int kind;
        bool host_texts;
        bool update_pending;
        bool download;
        const char* title;
        const char* text;
    };
    // Kinds other than 2 come in pairs, first with the built-in texts and then with the host's.
    // Kind 2 has no host texts here; its three rows are an update, a first download and a local
    // zip.
    const Case cases[] = {
        {0, false, false, false, "", "Preparing disc image…"},
        {0, true, false, false, "", "Generating…"},
        {1, false, false, false, "", "Building game…"},
        {1, true, false, false, "", "Compiling…"},
        {2, false, true, true, "Updating build tools…", "Downloading toolchain update…"},
        {2, false, false, true, "Installing build tools…", "Downloading portable cmake/clang…"},
        {2, false, false, false, "Installing build tools…", "Installing toolchain from zip…"},
        {3, false, false, false, "Optimize FMV Playback", "Optimizing FMV (instrument → train → rebuild)…"},
        {3, true, false, false, "Optimize FMV Playback", "Training…"},
        {4, false, false, false, "Apply FMV Timing Opt", "Regenerating sources and rebuilding…"},
        {4, true, false, false, "Apply FMV Timing Opt", "Timing…"},
        {5, false, false, false, "Prepare this BIOS", "Compiling your BIOS for this build…"},
        {5, true, false, false, "Host title", "Host BIOS line"},
    };
    for (const Case& c : cases) {
        reset_fake();
        // Holds the callback back, so the checks below see a job that is surely still running.
        g_fake.block = true;
        LauncherModel& m = fresh_model();
        // Old texts are planted to show that a start does not leave them standing.
        std::snprintf(m.job_title, sizeof m.job_title, "old title");
        std::snprintf(m.job_message, sizeof m.job_message, "old message");
        m.toolchain_offered = 1;
        m.toolchain_update_available = c.update_pending;
        // An update presumes installed tools, so both flags go together. The start must go ahead
        // although the tools are ready.
        m.toolchain_ready = c.update_pending;
        m.toolchain_download = c.download;
        // Set for each row, yet the download rows expect a null argument: a download wins over a
        // zip that was also chosen.
        std::snprintf(m.toolchain_zip_path, sizeof m.toolchain_zip_path, "/dl/tools.zip");
        if (c.host_texts) {
            m.generate_progress = "Generating…";
            m.rebuild_progress = "Compiling…";
            m.pgo_progress = "Training…";
            m.fmv_timing_progress = "Timing…";
            m.bios_prepare_title = "Host title";
            m.bios_prepare_progress = "Host BIOS line";
        } else {
            m.generate_progress = "";  // empty counts as unset
        }
        ASSERT_EQ(start_kind(m, c.kind), 1) << c.kind << " " << c.text;
        EXPECT_EQ(m.job_running, 1);
        EXPECT_FLOAT_EQ(m.job_progress, -1.0f);
        EXPECT_STREQ(m.job_message, "");
        // The kind-1 starter empties the title itself; the others set or keep it.
        EXPECT_STREQ(m.job_title, c.title) << c.kind << " " << c.text;
        EXPECT_STREQ(m.job_text, c.text) << c.kind;
        g_entered.wait();
        g_release.open();
        finish(m);
        EXPECT_EQ(m.job_running, 0) << c.kind;
        if (c.kind == 2) {
            // With download on, a pending update gives mode 2 and a first install mode 1; without
            // it the zip row gives mode 0.
            EXPECT_EQ(g_fake.seen_mode, c.download ? (c.update_pending ? 2 : 1) : 0);
            EXPECT_EQ(g_fake.seen_null_arg, c.download);
            EXPECT_EQ(g_fake.seen_arg, c.download ? "" : "/dl/tools.zip");
        } else {
            // BIOS preparation works on the BIOS path, the other kinds here on the disc.
            EXPECT_EQ(g_fake.seen_input, c.kind == 5 ? "/bios/new.bin" : "/games/disc.cue") << c.kind;
        }
    }
}

TEST(LauncherJobStart, preconditions_and_refusals) {
    reset_fake();
    LauncherModel& m = fresh_model();

    // No path, no callback: nothing at all.
    EXPECT_EQ(launcher_model_start_prepare_disc(&m, nullptr), 0);
    EXPECT_EQ(launcher_model_start_prepare_disc(&m, ""), 0);
    // With this null and prepare_disc_fn null from the memset, there is nothing that could prepare
    // a disc.
    m.prepare_generate_fn = nullptr;
    EXPECT_EQ(launcher_model_start_prepare_disc(&m, "/games/disc.cue"), 0);
    EXPECT_EQ(m.job_running, 0);
    m.prepare_generate_fn = fake_job;

    // A path that does not fit is refused, not cut.
    const std::string long_path = "/" + std::string(600, 'a') + ".cue";
    EXPECT_EQ(launcher_model_start_prepare_disc(&m, long_path.c_str()), 0);
    EXPECT_STREQ(m.job_message, "The path is longer than 511 characters.");
    // The refusal comes before the path is stored, so the earlier media stays selected.
    EXPECT_STREQ(m.media_path, "/games/disc.cue");

    // Without media: the starters that need it say so.
    m.media_path[0] = '\0';
    EXPECT_EQ(launcher_model_start_rebuild(&m), 0);
    EXPECT_STREQ(m.job_message, "Select a ROM before rebuilding.");
    launcher_model_request_pgo_optimize(&m);
    EXPECT_EQ(m.pgo_confirm_open, 1);
    EXPECT_EQ(launcher_model_pgo_confirm_accept(&m), 0);
    // Accepting closes the confirmation even when the job is then refused, so the message is not
    // hidden behind the dialog.
    EXPECT_EQ(m.pgo_confirm_open, 0);
    EXPECT_STREQ(m.job_message, "Select a disc image before optimizing FMV.");
    launcher_model_request_fmv_timing_optimize(&m);
    EXPECT_EQ(m.fmv_timing_confirm_open, 1);
    EXPECT_EQ(launcher_model_fmv_timing_confirm_accept(&m), 0);
    EXPECT_EQ(m.fmv_timing_confirm_open, 0);
    EXPECT_STREQ(m.job_message, "Select a disc image before applying FMV timing.");
    EXPECT_EQ(m.job_running, 0);
    EXPECT_EQ(g_fake.calls, 0);

    // The confirmations open only with their callback; cancel closes them.
    m.pgo_fn = m.fmv_timing_fn = nullptr;
    launcher_model_request_pgo_optimize(&m);
    launcher_model_request_fmv_timing_optimize(&m);
    EXPECT_EQ(m.pgo_confirm_open, 0);
    EXPECT_EQ(m.fmv_timing_confirm_open, 0);
    // Opened by hand, because the requests above refuse to open them without callbacks.
    m.pgo_confirm_open = m.fmv_timing_confirm_open = 1;
    launcher_model_pgo_confirm_cancel(&m);
    launcher_model_fmv_timing_confirm_cancel(&m);
    EXPECT_EQ(m.pgo_confirm_open, 0);
    EXPECT_EQ(m.fmv_timing_confirm_open, 0);

    // BIOS preparation needs a BIOS path.
    m.settings.bios_path[0] = '\0';
    EXPECT_EQ(launcher_model_begin_bios_prepare(&m), 0);
}

TEST(LauncherJobStart, a_new_path_becomes_the_media_and_is_persisted) {
    reset_fake();
    LauncherModel& m = fresh_model();
    g_fake.out = "/cache/prepared.cue";
    ASSERT_EQ(launcher_model_start_prepare_disc(&m, "/games/other.cue"), 1);
    EXPECT_STREQ(m.media_path, "/games/other.cue");
    // Checked before the poll, so this write belongs to the start and not to the job's result.
    EXPECT_EQ(g_persists, 1);
    finish(m);
    EXPECT_EQ(g_fake.seen_input, "/games/other.cue");
    // The job's output replaces the media path it was started with.
    EXPECT_STREQ(m.media_path, "/cache/prepared.cue");
    EXPECT_STREQ(m.job_text, "Disc ready.");
    EXPECT_EQ(m.setup_generated, 1);
}

TEST(LauncherJobStart, two_starters_in_one_frame_run_one_job) {
    reset_fake();
    // Keeps the first job running for certain while the other starters are tried.
    g_fake.block = true;
    LauncherModel& m = fresh_model();
    ASSERT_EQ(launcher_model_start_prepare_disc(&m, m.media_path), 1);
    EXPECT_EQ(launcher_model_start_rebuild(&m), 0);
    EXPECT_EQ(launcher_model_begin_bios_prepare(&m), 0);
    EXPECT_EQ(launcher_model_start_ensure_toolchain(&m), 0);
    m.pgo_fn = fake_job;
    EXPECT_EQ(launcher_model_pgo_confirm_accept(&m), 0);
    // There is one job slot, and it still describes the first job: a refused starter must not
    // overwrite what the thread is working from.
    EXPECT_EQ(g_prep_job.kind, kJobGenerate);
    g_entered.wait();
    g_release.open();
    finish(m);
    EXPECT_EQ(g_fake.calls, 1);
}

TEST(LauncherJobStart, a_thread_that_cannot_start_leaves_the_model_idle) {
    reset_fake();
    LauncherModel& m = fresh_model();
    std::snprintf(m.job_text, sizeof m.job_text, "old");
    // Makes thread creation fail until it is switched back two lines down. Left on, it would make
    // later starts fail as well.
    launcher_jobs_fail_thread_start(1);
    EXPECT_EQ(launcher_model_start_rebuild(&m), 0);
    launcher_jobs_fail_thread_start(0);
    EXPECT_EQ(m.job_running, 0);
    EXPECT_STREQ(m.job_text, "");
    EXPECT_STREQ(m.job_message, "Failed to start prepare thread.");
    // The job slot is given back too, so the failed start does not block the next one.
    EXPECT_EQ(g_prep_job.model, nullptr);
    EXPECT_EQ(g_fake.calls, 0);
    // The next start works.
    g_fake.out = "/build/game";
    ASSERT_EQ(launcher_model_start_rebuild(&m), 1);
    finish(m);
    EXPECT_STREQ(m.job_text, "Build complete.");
}

TEST(LauncherJobPoll, progress_reaches_the_model_while_the_job_runs) {
    reset_fake();
    g_fake.block = true;
    g_fake.fraction = 0.5f;
    g_fake.phase = "Halfway";
    LauncherModel& m = fresh_model();
    ASSERT_EQ(launcher_model_start_rebuild(&m), 1);
    // g_reported opens after the progress function has returned, so the next poll is sure to find
    // the report.
    g_reported.wait();
    launcher_model_poll_prepare_disc(&m);
    EXPECT_FLOAT_EQ(m.job_progress, 0.5f);
    EXPECT_STREQ(m.job_text, "Halfway");
    EXPECT_EQ(m.job_running, 1);
    g_release.open();
    finish(m);
    EXPECT_EQ(m.job_running, 0);
    // Once the job ends, the fraction goes back to unknown and does not stay at 0.5.
    EXPECT_FLOAT_EQ(m.job_progress, -1.0f);
}

TEST(LauncherJobPoll, no_progress_keeps_the_spinner_until_the_end) {
    reset_fake();
    g_fake.block = true;
    g_fake.out = "/cache/p.cue";
    LauncherModel& m = fresh_model();
    // With the generate callback gone, the starter falls back to prepare_disc_fn.
    m.prepare_generate_fn = nullptr;
    m.prepare_disc_fn = fake_prepare;  // takes no progress callback
    ASSERT_EQ(launcher_model_start_prepare_disc(&m, m.media_path), 1);
    g_entered.wait();
    float last = 0;
    int wraps = 0;
    // Each poll is one frame and moves the spinner within 0 to 1. A drop counts as a wrap and must
    // land exactly on 0. One wrap in 60 frames bounds the speed: with an even step, a wrap at
    // frame 30 would bring a second one at frame 60.
    for (int frame = 1; frame <= 60; ++frame) {
        launcher_model_poll_prepare_disc(&m);
        EXPECT_FLOAT_EQ(m.job_progress, -1.0f);
        EXPECT_EQ(m.job_running, 1);
        EXPECT_GE(m.job_spinner, 0.0f);
        EXPECT_LE(m.job_spinner, 1.0f);
        if (m.job_spinner < last) {
            ++wraps;
            EXPECT_FLOAT_EQ(m.job_spinner, 0.0f);
        }
        last = m.job_spinner;
    }
    EXPECT_EQ(wraps, 1);
    g_release.open();
    finish(m);
    EXPECT_EQ(m.job_running, 0);
    EXPECT_STREQ(m.media_path, "/cache/p.cue");
}

TEST(LauncherJobPoll, results_per_kind) {
    struct Case {
        int kind;
        int32_t ret;
        const char* out;
        const char* err;
        bool relaunch_after_build;
        const char* job_text;
        const char* job_message;
        int32_t result;
    };
    // Generate and rebuild need both a return of 1 and a nonempty output; toolchain and BIOS jobs
    // need only the return. On failure the callback's own error text is shown, and the built-in
    // message only if that text is empty. A result of 3 appears only where a build succeeded and
    // relaunch_after_build is set.
    const Case cases[] = {
        {0, 1, "/cache/p.cue", "", false, "Disc ready.", "", 0},
        {0, 1, "", "", false, "", "Disc prepare failed.", 0},  // success without output
        {0, 1, "", "no space", false, "", "no space", 0},
        {0, 0, "/cache/p.cue", "", false, "", "Disc prepare failed.", 0},
        {1, 1, "/build/game", "", false, "Build complete.", "", 0},
        {1, 1, "/build/game", "", true, "Build complete — restarting…", "", 3},
        {1, 0, "", "", false, "", "Rebuild failed.", 0},
        {1, 1, "", "", true, "", "Rebuild failed.", 0},
        {3, 1, "/build/game", "", false, "FMV optimize complete.", "", 0},
        {3, 1, "/build/game", "", true, "FMV optimize complete — restarting…", "", 3},
        {3, 0, "", "trace empty", false, "", "trace empty", 0},
        {3, 0, "", "", false, "", "FMV optimize failed.", 0},
        {4, 1, "/build/game", "", false, "FMV timing applied.", "", 0},
        {4, 1, "/build/game", "", true, "FMV timing applied — restarting…", "", 3},
        {4, 0, "", "", false, "", "FMV timing apply failed.", 0},
        {2, 1, "", "", false, "Build tools ready — continue with BIOS and disc.", "", 0},
        {2, 0, "", "", false, "", "Toolchain install failed.", 0},
        {2, 0, "", "no network", false, "", "no network", 0},
        {5, 1, "", "", false, "BIOS ready.", "", 0},  // no output needed
        {5, 0, "", "", false, "", "BIOS prepare failed.", 0},
        {5, 0, "", "bad dump", false, "", "bad dump", 0},
    };
    for (const Case& c : cases) {
        reset_fake();
        g_fake.ret = c.ret;
        g_fake.out = c.out;
        g_fake.err = c.err;
        LauncherModel& m = fresh_model();
        m.relaunch_after_build = c.relaunch_after_build;
        m.toolchain_offered = 1;
        m.toolchain_update_available = 1;
        m.toolchain_download = 1;
        // A successful row expects an empty message, so this text must be gone by the end.
        std::snprintf(m.job_message, sizeof m.job_message, "stale");
        // The relaunch path lives outside the model, so fresh_model() does not clear it and a
        // value from the row before would spoil the check below.
        vanto_launcher_set_relaunch_exe(nullptr);
        const std::string what = std::to_string(c.kind) + " " + c.job_text + c.job_message;
        ASSERT_EQ(start_kind(m, c.kind), 1) << what;
        finish(m);
        EXPECT_EQ(m.job_running, 0) << what;
        EXPECT_STREQ(m.job_text, c.job_text) << what;
        EXPECT_STREQ(m.job_message, c.job_message) << what;
        EXPECT_EQ(m.result, c.result) << what;
        char relaunch[512];
        // A path is published only together with result 3. A build without relaunch_after_build
        // gives 0 here, although the model keeps its path.
        EXPECT_EQ(vanto_launcher_relaunch_exe(relaunch, sizeof relaunch), c.result == 3 ? 1 : 0) << what;
        if (c.kind == 2 || c.kind == 5) {
            EXPECT_STREQ(m.job_title, "") << what;
        }
        // A successful install also settles the pending update and marks the wizard's tools step
        // as done.
        if (c.kind == 2 && c.ret) {
            EXPECT_EQ(m.toolchain_ready, 1);
            EXPECT_EQ(m.toolchain_update_available, 0);
            EXPECT_EQ(m.toolchain_step_ok, 1);
        }
        // An empty expected message marks the rows that succeed. The built path is kept for a
        // later launch whether or not a restart was asked for.
        if ((c.kind == 1 || c.kind == 3 || c.kind == 4) && c.job_message[0] == '\0') {
            EXPECT_STREQ(m.relaunch_path, "/build/game");
            EXPECT_EQ(m.setup_generated, 1);
        }
    }
    // Clears the shared path after the last row as well, so later tests do not inherit it.
    vanto_launcher_set_relaunch_exe(nullptr);
}

TEST(LauncherJobPoll, host_exit_notes_and_done_texts) {
    struct Case {
        int kind;
        const char* text;
    };
    // Kind 2 is left out, since no host text is set for it here.
    const Case cases[] = {{0, "Generated."}, {1, "Rebuilt."}, {3, "Trained."}, {4, "Timed."}, {5, "Host BIOS ready."}};
    for (const Case& c : cases) {
        reset_fake();
        // Generate and rebuild would count as failed without an output, and then the host's text
        // would not appear.
        g_fake.out = "/out";
        LauncherModel& m = fresh_model();
        m.generate_done = "Generated.";
        m.rebuild_exit_note = "Rebuilt.";
        m.pgo_exit_note = "Trained.";
        m.fmv_timing_exit_note = "Timed.";
        m.bios_prepare_done = "Host BIOS ready.";
        ASSERT_EQ(start_kind(m, c.kind), 1);
        finish(m);
        EXPECT_STREQ(m.job_text, c.text) << c.kind;
    }
}

TEST(LauncherJobPoll, a_generate_chains_the_rebuild) {
    reset_fake();
    g_fake.out = "/cache/gen.cue";
    LauncherModel& m = fresh_model();
    m.rebuild_after_generate = 1;
    // A different callback for the second job: its path identifies the result, and it leaves
    // g_fake.calls at 1 for the generate.
    m.rebuild_fn = fake_job_new;
    ASSERT_EQ(launcher_model_start_prepare_disc(&m, m.media_path), 1);
    // The one poll in here does two things: it hands over the generate's result and starts the
    // rebuild.
    finish(m);
    // The rebuild started in the same frame, on the generated media.
    EXPECT_EQ(m.job_running, 1);
    EXPECT_STREQ(m.media_path, "/cache/gen.cue");
    EXPECT_EQ(g_prep_job.kind, kJobRebuild);
    // The rebuild must read the generated file and not the disc path the first job was given.
    EXPECT_STREQ(g_prep_job.input_path, "/cache/gen.cue");
    EXPECT_STREQ(m.job_text, "Building game…");
    // Joins and collects the second job, which the first finish() left running.
    finish(m);
    EXPECT_EQ(m.job_running, 0);
    EXPECT_STREQ(m.job_text, "Build complete.");
    EXPECT_STREQ(m.relaunch_path, "/build/new");
    EXPECT_EQ(g_fake.calls, 1);
}

TEST(LauncherJobPoll, a_failure_reopens_the_setup_wizard_when_it_came_from_there) {
    struct Case {
        bool from_setup;
        bool generate_required;
        bool reopens;
    };
    // Either flag is enough to bring the wizard back; with neither, the failure stays on the main
    // screen.
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const Case& c : cases) {
        reset_fake();
        g_fake.ret = 0;
        LauncherModel& m = fresh_model();
        m.bios_confirm_from_setup = c.from_setup;
        m.generate_required = c.generate_required;
        ASSERT_EQ(launcher_model_start_rebuild(&m), 1);
        finish(m);
        EXPECT_EQ(m.setup_open, c.reopens);
        // The reopened wizard counts the tools step as passed, so it does not start over there.
        EXPECT_EQ(m.toolchain_step_ok, c.reopens ? 1 : 0);
        // Cleared in each case, so a later failure is not taken for one that came from the wizard.
        EXPECT_EQ(m.bios_confirm_from_setup, 0);
    }
}

TEST(LauncherJobLife, close_mid_job_joins_and_the_result_never_lands) {
    reset_fake();
    g_fake.block = true;
    g_fake.out = "/build/old";
    LauncherModel& m = fresh_model();
    ASSERT_EQ(launcher_model_start_rebuild(&m), 1);
    g_entered.wait();
    // The window closes while the callback still runs: the close waits for it.
    m.result = 2;
    // The join below blocks this thread, so another one has to open the latch. It makes no
    // difference whether that happens before or after the join begins.
    std::thread releaser([] { g_release.open(); });
    launcher_model_join_job_thread();
    releaser.join();
    EXPECT_EQ(g_fake.calls, 1);
    // A new run's model at the same address, even one that believes a job
    // runs, never takes the finished run's result.
    launcher_model_init(&m, nullptr, nullptr, nullptr);
    // Forged, so that an idle flag cannot be what stops the poll; the result must be turned away
    // because it belongs to another run.
    m.job_running = 1;
    launcher_model_poll_prepare_disc(&m);
    EXPECT_EQ(m.job_running, 1);
    // The finished run had "/build/old" to deliver, and none of it may show up here.
    EXPECT_STREQ(m.relaunch_path, "");
    EXPECT_NE(g_prep_job.model, nullptr);  // still the old run's
    m.job_running = 0;
}

TEST(LauncherJobLife, a_new_models_job_waits_for_the_old_thread_and_gets_its_own_result) {
    reset_fake();
    g_fake.block = true;
    g_fake.out = "/build/old";
    LauncherModel& m = fresh_model();
    ASSERT_EQ(launcher_model_start_rebuild(&m), 1);
    g_entered.wait();
    // The old model goes away without a join; a new one starts at once.
    LauncherModel& fresh = fresh_model();
    fresh.rebuild_fn = fake_job_new;
    // The start below waits for the old thread, so the release must come from elsewhere or both
    // would wait for good.
    std::thread releaser([] { g_release.open(); });
    ASSERT_EQ(launcher_model_start_rebuild(&fresh), 1);  // joins the old thread first
    releaser.join();
    EXPECT_EQ(g_fake.calls, 1);  // the old callback has returned
    finish(fresh);
    // The old job's "/build/old" must not reach the new model, even though both have the same
    // address.
    EXPECT_STREQ(fresh.relaunch_path, "/build/new");
    EXPECT_EQ(fresh.job_running, 0);
}

// ------------------------------------------------------------ toolchain ----

TEST(LauncherToolchainStep, can_advance) {
    struct Case {
        bool offered, running, ready, update, skipped, download;
        const char* zip;
        int advance;
    };
    // An unoffered step lets the user pass even while a job runs. If it is offered, a running job
    // blocks first. Ready tools pass unless an update is pending that was not skipped. Tools that
    // are not ready need a source, either the download option or a zip path.
    const Case cases[] = {
        {false, true, false, false, false, false, "", 1},
        {true, true, true, false, false, true, "", 0},
        {true, false, true, false, false, false, "", 1},
        {true, false, true, true, false, false, "", 0},
        {true, false, true, true, true, false, "", 1},
        {true, false, false, false, false, true, "", 1},
        {true, false, false, false, false, false, "/t.zip", 1},
        {true, false, false, false, false, false, "", 0},
    };
    for (const Case& c : cases) {
        LauncherModel& m = fresh_model();
        m.toolchain_offered = c.offered;
        m.job_running = c.running;
        m.toolchain_ready = c.ready;
        m.toolchain_update_available = c.update;
        m.toolchain_skipped = c.skipped;
        m.toolchain_download = c.download;
        std::snprintf(m.toolchain_zip_path, sizeof m.toolchain_zip_path, "%s", c.zip);
        // The pointer difference is the row's index, printed because the rows have no name.
        EXPECT_EQ(launcher_model_can_advance_toolchain(&m), c.advance) << &c - cases;
        m.job_running = 0;
    }
}

TEST(LauncherToolchainStep, ensure_without_a_job) {
    struct Case {
        bool offered, ready, update, skipped, ready_fn_says, has_ensure, download;
        const char* zip;
        const char* job_text;
        const char* job_message;
    };
    // In the third row the ready flag is 0 but the ready callback says yes: the model asks again
    // before it installs anything. The last two rows are real refusals, one without an installer
    // and one without a source.
    const Case cases[] = {
        {false, false, false, false, false, true, true, "", "", ""},
        {true, true, false, false, false, true, true, "", "Using existing portable toolchain.", ""},
        {true, false, false, false, true, true, true, "", "Using existing portable toolchain.", ""},
        // A skipped update is not offered again.
        {true, true, true, true, false, true, true, "", "Using existing portable toolchain.", ""},
        {true, false, false, false, false, false, true, "", "", "Toolchain install is not available in this build."},
        {true, false, false, false, false, true, false, "", "",
         "Select a cmake-clang-v1 toolchain zip, or enable automatic download."},
    };
    for (const Case& c : cases) {
        reset_fake();
        LauncherModel& m = fresh_model();
        m.toolchain_offered = c.offered;
        m.toolchain_ready = c.ready;
        m.toolchain_update_available = c.update;
        m.toolchain_skipped = c.skipped;
        m.toolchain_ready_fn = fake_ready;
        // Has to follow fresh_model(), which sets the answer to 0.
        g_ready_answer = c.ready_fn_says;
        if (!c.has_ensure) m.toolchain_ensure_fn = nullptr;
        m.toolchain_download = c.download;
        std::snprintf(m.toolchain_zip_path, sizeof m.toolchain_zip_path, "%s", c.zip);
        // 0 only says that no job was started. The rows that find the tools usable return it too,
        // so a caller has to look at toolchain_step_ok to tell them from a refusal.
        EXPECT_EQ(launcher_model_start_ensure_toolchain(&m), 0) << c.job_message;
        EXPECT_EQ(m.job_running, 0);
        EXPECT_EQ(g_fake.calls, 0);
        EXPECT_STREQ(m.job_text, c.job_text);
        EXPECT_STREQ(m.job_message, c.job_message);
        // An empty message marks the settled rows. They include the one where the step is not
        // offered, which also ends up ready and done.
        if (c.job_message[0] == '\0') {
            EXPECT_EQ(m.toolchain_ready, 1);
            EXPECT_EQ(m.toolchain_step_ok, 1);
        }
    }
}

TEST(LauncherToolchainStep, skipping_an_update_keeps_the_installed_tools) {
    LauncherModel& m = fresh_model();
    m.toolchain_offered = 1;
    m.toolchain_update_available = 1;
    launcher_model_skip_toolchain_update(&m);  // not ready: nothing
    EXPECT_EQ(m.toolchain_skipped, 0);
    m.toolchain_ready = 1;
    std::snprintf(m.job_message, sizeof m.job_message, "stale");
    launcher_model_skip_toolchain_update(&m);
    EXPECT_EQ(m.toolchain_skipped, 1);
    EXPECT_EQ(m.toolchain_step_ok, 1);
    EXPECT_STREQ(m.job_message, "");
    EXPECT_STREQ(m.job_text, "Keeping current toolchain — continue with BIOS and disc.");
    // The update is still pending, but the skip flag lets ready tools pass.
    EXPECT_EQ(launcher_model_can_advance_toolchain(&m), 1);
}

// ------------------------------------------------------- BIOS sequence ----

namespace {

// A model asked "Switch BIOS?" from old.bin to new.bin.
LauncherModel& switching_model() {
    LauncherModel& m = fresh_model();
    // fresh_model() starts with new.bin as the BIOS. Putting old.bin here makes a kept switch and
    // an undone one end on different paths.
    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "/bios/old.bin");
    std::snprintf(m.bios_pending_path, sizeof m.bios_pending_path, "/bios/new.bin");
    m.bios_confirm_open = 1;
    return m;
}

}  // namespace

TEST(LauncherBiosSequence, switch_accepted) {
    // The first two outcomes start a job. kReverted undoes the switch and shows the wizard,
    // kToolchainStep keeps the switch while the tools are fetched, and kRevertedQuietly undoes it
    // without sending the user to the wizard.
    enum Outcome { kPrepare, kGenerate, kReverted, kToolchainStep, kRevertedQuietly };
    struct Case {
        const char* what;
        bool codegen, bios_prepare, generate, toolchain_offered, toolchain_ready, ready_fn_says, from_setup;
        Outcome outcome;
    };
    // With both callbacks present the BIOS prepare wins; generate is the fallback. The two "tools
    // missing" rows differ only in from_setup, which decides between waiting at the tools step and
    // undoing the switch. "Tools found now" has a stale ready flag that the ready callback
    // corrects.
    const Case cases[] = {
        {"prepare callback", true, true, true, false, false, false, false, kPrepare},
        {"generate only", true, false, true, false, false, false, false, kGenerate},
        {"no callbacks", true, false, false, false, false, false, false, kReverted},
        {"tools missing, from setup", true, false, true, true, false, false, true, kToolchainStep},
        {"tools missing", true, false, true, true, false, false, false, kRevertedQuietly},
        {"tools found now", true, false, true, true, false, true, false, kGenerate},
        {"tools ready before", true, false, true, true, true, false, false, kGenerate},
        {"no code generation", false, true, true, false, false, false, true, kRevertedQuietly},
    };
    for (const Case& c : cases) {
        reset_fake();
        LauncherModel& m = switching_model();
        m.codegen_available = c.codegen;
        if (!c.bios_prepare) m.bios_prepare_fn = nullptr;
        if (!c.generate) m.prepare_generate_fn = nullptr;
        m.toolchain_offered = c.toolchain_offered;
        m.toolchain_ready = c.toolchain_ready;
        m.toolchain_ready_fn = fake_ready;
        g_ready_answer = c.ready_fn_says;
        m.bios_confirm_from_setup = c.from_setup;
        // Both wizard flags start at 1, so closing the wizard and sending it back to the tools
        // step each show up as a change.
        m.setup_open = 1;
        m.toolchain_step_ok = 1;
        launcher_model_bios_confirm_accept(&m);
        EXPECT_EQ(m.bios_confirm_open, 0) << c.what;
        const bool started = c.outcome == kPrepare || c.outcome == kGenerate;
        EXPECT_EQ(m.job_running, started ? 1 : 0) << c.what;
        if (started) {
            EXPECT_STREQ(m.settings.bios_path, "/bios/new.bin") << c.what;
            // Provisional means that the old path is still remembered: the job's end decides
            // whether the switch stays.
            EXPECT_EQ(m.bios_switch_provisional, 1) << c.what;
            EXPECT_EQ(g_prep_job.kind, c.outcome == kPrepare ? kJobBiosPrepare : kJobGenerate) << c.what;
            EXPECT_EQ(m.setup_open, 0) << c.what;
            // The job must be joined before the next row, because reset_fake() rewrites what its
            // callback reads.
            finish(m);
            continue;
        }
        EXPECT_EQ(m.bios_confirm_from_setup, 0) << c.what;
        if (c.outcome == kToolchainStep) {
            // The switch waits for the tools: the wizard opens at their step.
            EXPECT_STREQ(m.settings.bios_path, "/bios/new.bin") << c.what;
            EXPECT_EQ(m.bios_switch_provisional, 1) << c.what;
            EXPECT_EQ(m.setup_open, 1) << c.what;
            EXPECT_EQ(m.toolchain_step_ok, 0) << c.what;
            continue;
        }
        EXPECT_STREQ(m.settings.bios_path, "/bios/old.bin") << c.what;
        // Undoing the switch in memory is not enough; the old path must also be the last one
        // persisted, or the next run would load the new BIOS.
        EXPECT_EQ(g_persisted_bios, "/bios/old.bin") << c.what;
        EXPECT_EQ(m.bios_switch_provisional, 0) << c.what;
        EXPECT_STREQ(m.bios_previous_path, "") << c.what;
        EXPECT_STREQ(m.bios_pending_path, "") << c.what;
        EXPECT_EQ(m.bios_confirm_from_setup, 0) << c.what;
        switch (c.outcome) {
            case kReverted:  // the wizard at its BIOS and disc step
                EXPECT_EQ(m.setup_open, 1) << c.what;
                EXPECT_EQ(m.toolchain_step_ok, 1) << c.what;
                break;
            default:
                // With code generation available the wizard is closed; without it, it stays open
                // as it was set above.
                EXPECT_EQ(m.setup_open, c.codegen ? 0 : 1) << c.what;
                break;
        }
    }
}

TEST(LauncherBiosSequence, the_jobs_end_keeps_or_undoes_the_switch) {
    struct Case {
        int kind;  // the job the switch started
        int32_t ret;
        const char* bios;
    };
    // Each of the two jobs that an accepted switch can start runs once with success and once with
    // failure; only a failure brings old.bin back.
    const Case cases[] = {
        {5, 1, "/bios/new.bin"}, {5, 0, "/bios/old.bin"}, {0, 1, "/bios/new.bin"}, {0, 0, "/bios/old.bin"}};
    for (const Case& c : cases) {
        reset_fake();
        g_fake.ret = c.ret;
        // The successful generate row needs this output. In the failing rows the return value of 0
        // decides, whatever the output holds.
        g_fake.out = "/cache/p.cue";
        LauncherModel& m = switching_model();
        // Without the prepare callback, accepting the switch falls back to a generate job.
        if (c.kind == 0) m.bios_prepare_fn = nullptr;
        launcher_model_bios_confirm_accept(&m);
        ASSERT_EQ(m.job_running, 1);
        finish(m);
        EXPECT_STREQ(m.settings.bios_path, c.bios) << c.kind << c.ret;
        EXPECT_EQ(m.bios_switch_provisional, 0);
        // The remembered path is dropped in both outcomes, so a later failing job has no old
        // switch to undo.
        EXPECT_STREQ(m.bios_previous_path, "");
        EXPECT_EQ(g_persisted_bios, c.bios) << c.kind << c.ret;
    }
}

TEST(LauncherBiosSequence, setup_and_play_prompt_entries) {
    reset_fake();
    // Keeps the first job running while the second and third entries below are tried.
    g_fake.block = true;
    LauncherModel& m = fresh_model();
    m.setup_open = 1;
    m.bios_needs_prepare = 0;
    launcher_model_setup_start_bios_regen(&m);  // the BIOS needs nothing
    EXPECT_EQ(m.job_running, 0);
    m.bios_needs_prepare = 1;
    launcher_model_setup_start_bios_regen(&m);
    EXPECT_EQ(m.bios_confirm_from_setup, 1);
    ASSERT_EQ(m.job_running, 1);
    EXPECT_EQ(g_prep_job.kind, kJobBiosPrepare);
    EXPECT_EQ(m.setup_open, 0);
    // A second entry while the job runs only notes where it came from.
    launcher_model_setup_start_bios_regen(&m);
    m.bios_play_prompt_open = 1;
    launcher_model_bios_play_generate(&m);  // refused: a job runs
    // A refused start leaves the prompt open, so the user can answer it again after the job.
    EXPECT_EQ(m.bios_play_prompt_open, 1);
    g_entered.wait();
    g_release.open();
    finish(m);
    EXPECT_STREQ(m.job_text, "BIOS ready.");

    // Blocked (no prepare callback and no disc to generate with): nothing moves.
    reset_fake();
    // The same object as `m`, wiped again. That is fine here because the first job has been joined
    // and its result collected.
    LauncherModel& b = fresh_model();
    b.bios_prepare_fn = nullptr;
    // Taking the disc away closes the fallback as well: a generate needs media, so no job is
    // possible for this BIOS.
    b.media_selected = 0;
    b.media_path[0] = '\0';
    b.bios_needs_prepare = 1;
    b.setup_open = 1;
    b.toolchain_step_ok = 0;
    launcher_model_setup_start_bios_regen(&b);
    EXPECT_EQ(b.job_running, 0);
    EXPECT_EQ(b.setup_open, 1);
    EXPECT_EQ(b.toolchain_step_ok, 0);
    // The entry must not leave its origin flag behind, or a later unrelated failure would open the
    // wizard.
    EXPECT_EQ(b.bios_confirm_from_setup, 0);

    reset_fake();
    LauncherModel& p = fresh_model();
    // bios_needs_prepare is 0 after the wipe, yet the job starts: unlike the wizard's entry, the
    // play prompt does not depend on that flag.
    p.bios_play_prompt_open = 1;
    launcher_model_bios_play_generate(&p);
    EXPECT_EQ(p.bios_play_prompt_open, 0);
    ASSERT_EQ(p.job_running, 1);
    finish(p);
    EXPECT_EQ(g_fake.seen_input, "/bios/new.bin");
}
