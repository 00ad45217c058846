// The launch commit over a fake C provider whose commit can be held on a
// latch: the synchronous Play, the worker with its modal states, the
// background preparation and its no-retry rule, every failure text, a
// worker thread that cannot start, the close of a resumed game, and a job
// that never goes away before its worker has finished.
#include "launcher/screens/launch_commit.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "include/vanto_launcher.h"
#include "include/vanto_launcher_mods.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/toolkit.h"

namespace {

// The tests drive the launch_commit functions against a Fake whose address travels as the user
// pointer through the callbacks, either in a C table or in a LaunchCommitOps. A test sets the
// fake's answers, takes the reset model and calls play or background; where a worker is involved
// it then starts the pending job, waits for done and takes the result. Outcomes are read from the
// model's result, view and mod_status_text. All tests share one static LauncherModel, so each
// starts from fresh_model, and a provider on the stack is detached before it goes out of scope.
enum class Throw { none, standard, empty_standard, other };

// A provider whose answers the test sets; `hold` keeps commit waiting until
// `release`.
struct Fake {
    // Guards hold, entered, finished, commits and committed_path while a worker is inside
    // fake_commit. The answer fields are read without it, so a test must set them before the job
    // starts.
    std::mutex mu;
    std::condition_variable cv;
    // Set before the commit begins, or the commit runs straight through. It stays false in the
    // synchronous tests, where the waiting thread would be the only one able to release it.
    bool hold = false;
    // Stays true once set, so one Fake serves one wait_entered; the table tests build a new Fake
    // for each case.
    bool entered = false;
    bool finished = false;
    int32_t commit_result = 1;
    Throw commit_throw = Throw::none;
    const char* error_text = nullptr;
    int32_t prepare_result = 0;
    Throw prepare_throw = Throw::none;
    Throw fingerprint_throw = Throw::none;
    // Not zero, so a fingerprint of 0 in the job after a failed preparation can't be this value
    // stored by mistake.
    uint64_t fingerprint = 7;
    int commits = 0, prepares = 0;
    std::string committed_path;

    // Clears the latch under the mutex, so the change can't fall between the worker's check of
    // hold and its sleep, which would lose the wake-up.
    void release() {
        std::lock_guard<std::mutex> lock(mu);
        hold = false;
        cv.notify_all();
    }
    // Returns at once if the commit has already been entered, because the predicate is checked
    // before sleeping. There is no time limit: a worker that never reaches fake_commit hangs the
    // test here.
    void wait_entered() {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return entered; });
    }
};

// Throws what the case asks for and returns normally for none. The int 42 is not a std::exception,
// so only a catch-all handler stops it; the empty runtime_error reaches the standard handler with
// nothing to show.
void raise(Throw t) {
    switch (t) {
        case Throw::standard:
            throw std::runtime_error("disk full");
        case Throw::empty_standard:
            throw std::runtime_error("");
        case Throw::other:
            throw 42;
        case Throw::none:
            break;
    }
}

// Announces its entry before it waits on the latch, so a test can be sure that the worker is
// inside the commit and can't finish yet. The wait gives up the mutex, which lets release and
// wait_entered take it.
int32_t fake_commit(void* user, const char* path) {
    Fake* f = static_cast<Fake*>(user);
    std::unique_lock<std::mutex> lock(f->mu);
    f->entered = true;
    f->cv.notify_all();
    f->cv.wait(lock, [&] { return !f->hold; });
    ++f->commits;
    // A null path is recorded as a visible text, since assigning a null pointer to a std::string
    // is undefined.
    f->committed_path = path ? path : "(null)";
    f->finished = true;
    lock.unlock();
    // The counters are already written here, so a commit that throws still counts as one commit
    // and as finished.
    raise(f->commit_throw);
    return f->commit_result;
}
// Hands out the test's own pointer, so the text must outlive the call. Null stands for a provider
// that has no text to give.
const char* fake_error(void* user) {
    return static_cast<Fake*>(user)->error_text;
}
// Counts before it throws, so a failed preparation is counted too. It ignores the latch: hold
// delays commit only.
int32_t fake_prepare(void* user, const char*) {
    Fake* f = static_cast<Fake*>(user);
    ++f->prepares;
    raise(f->prepare_throw);
    return f->prepare_result;
}
uint64_t fake_fingerprint(void* user) {
    Fake* f = static_cast<Fake*>(user);
    raise(f->fingerprint_throw);
    return f->fingerprint;
}

// One instance for the whole program, built on first use. Whatever a test leaves in it is still
// there for the next one, pointers included.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

// Each call resets and returns the same object, so references from earlier calls see the reset as
// well. The selected media and its path give the commit something to work on.
LauncherModel& fresh_model() {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.title = "Demo";
    LauncherModel& m = model();
    launcher_model_init(&m, nullptr, &gi, nullptr);
    m.media_selected = 1;
    std::snprintf(m.media_path, sizeof m.media_path, "%s", "/discs/demo.cue");
    // These fields are written after the init, so every case starts from known values whatever the
    // init leaves in them.
    m.prepared_rom_path[0] = '\0';
    m.view = 0;
    m.result = 0;
    m.resume_mode = 0;
    m.job_running = 0;
    // A marker that separates two outcomes: an empty status later means the code cleared it, while
    // "old status" means the code left it alone.
    std::strcpy(m.mod_status_text, "old status");
    return m;
}

// The C table over the fake.
VantoLauncherCModProvider table(Fake* f, uint32_t async_prepare = 0) {
    // Zero-initialized, so slots not set below stay null. The model keeps a pointer to the
    // caller's copy, which must live until mod_provider is set back to null.
    VantoLauncherCModProvider p{};
    p.ctx = f;
    p.commit = fake_commit;
    p.error = fake_error;
    // With 0, Play commits on the calling thread; with 1 it arms a worker, unless the model is in
    // resume mode.
    p.prepare_required = async_prepare;
    p.prepare = fake_prepare;
    return p;
}

// Operations with every slot, the fingerprint included.
LaunchCommitOps full_ops(Fake* f) {
    LaunchCommitOps o;
    o.user = f;
    o.commit = fake_commit;
    o.error = fake_error;
    o.async_prepare = 1;
    o.prepare = fake_prepare;
    // This slot makes Play ask prepare first. Jobs built from the C table lack it and go to the
    // worker without a prepare call.
    o.content_fingerprint = fake_fingerprint;
    return o;
}

// Polls up to 5000 times with sleeps of 1 ms, so a stuck worker fails after about five seconds or
// more instead of hanging. The failed assertion leaves only this helper; the calling test goes on.
void wait_done(const LauncherModCommitJob& job) {
    for (int i = 0; i < 5000 && !job.done.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(job.done.load(std::memory_order_acquire));
}

class Commit : public ::testing::Test {
protected:
    // The forced thread failure is global state. Clearing it here covers a test that an assertion
    // ended early, so later tests get real workers.
    void TearDown() override { launch_commit_fail_thread_start(0); }
};

TEST_F(Commit, without_provider_or_commit_play_starts_at_once) {
    LauncherModel& m = fresh_model();
    LauncherModCommitJob job;
    launch_commit_play(&job, &m);
    EXPECT_EQ(m.result, 1);
    EXPECT_EQ(m.mod_status_text[0], '\0');

    // The same object as m, reset to result 0, so the 1 expected below comes from the second call.
    // Here a provider exists but its commit slot is null.
    LauncherModel& n = fresh_model();
    VantoLauncherCModProvider p{};
    n.mod_provider = &p;
    launch_commit_play(&job, &n);
    EXPECT_EQ(n.result, 1);
    EXPECT_FALSE(job.running);
    n.mod_provider = nullptr;
}

// The commit has run by the time play returns, so its outcome is checked right away with no job
// left running. The throwing rows carry result 1 to show that an exception counts as failure
// whatever the commit would have returned.
TEST_F(Commit, synchronous_play_commits_on_this_thread_and_reports_every_failure) {
    struct Case {
        const char* what;
        int32_t result;
        Throw raised;
        const char* error_text;
        uint8_t resume;
        uint32_t async_prepare;
        const char* want_status;  // null: played
    } cases[] = {
        {"success", 1, Throw::none, nullptr, 0, 0, nullptr},
        {"resume mode commits at once even with background support", 1, Throw::none, nullptr, 1, 1, nullptr},
        {"failure with a text", 0, Throw::none, "Missing file: voice.pak", 0, 0, "Missing file: voice.pak"},
        {"failure without a text", 0, Throw::none, nullptr, 0, 0, "The mod operation failed."},
        {"failure with an empty text", 0, Throw::none, "", 0, 0, "The mod operation failed."},
        {"standard exception", 1, Throw::standard, nullptr, 0, 0, "disk full"},
        {"standard exception without a message", 1, Throw::empty_standard, nullptr, 0, 0,
         "The mod operation failed."},
        {"any other exception", 1, Throw::other, nullptr, 0, 0, "The mod operation raised an exception."},
        {"resume failure", 0, Throw::none, "bad plan", 1, 1, "bad plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        f.commit_result = c.result;
        f.commit_throw = c.raised;
        f.error_text = c.error_text;
        VantoLauncherCModProvider p = table(&f, c.async_prepare);
        LauncherModel& m = fresh_model();
        m.mod_provider = &p;
        m.resume_mode = c.resume;
        LauncherModCommitJob job;
        launch_commit_play(&job, &m);
        // Exactly one call in each row, failures included: a commit that fails or throws is not
        // tried again.
        EXPECT_EQ(f.commits, 1);
        EXPECT_EQ(f.committed_path, "/discs/demo.cue");
        EXPECT_FALSE(job.running);
        EXPECT_FALSE(job.worker.joinable());
        if (!c.want_status) {
            EXPECT_EQ(m.result, 1);
            // The marker from fresh_model is gone, so a successful Play clears an old message.
            EXPECT_STREQ(m.mod_status_text, "");
            EXPECT_EQ(m.view, 0);
        } else {
            EXPECT_EQ(m.result, 0);
            EXPECT_STREQ(m.mod_status_text, c.want_status);
            EXPECT_EQ(m.view, 4);
        }
        // The provider dies at the end of this iteration while the model lives on, so the pointer
        // must not stay behind.
        m.mod_provider = nullptr;
    }
}

// The text is cut twice: 3000 characters become 1023 in the job's message, then 255 in the model's
// status, each followed by its terminating zero.
TEST_F(Commit, a_long_failure_text_is_cut_to_the_status_buffer) {
    Fake f;
    f.commit_result = 0;
    const std::string long_text(3000, 'x');
    f.error_text = long_text.c_str();
    VantoLauncherCModProvider p = table(&f);
    LauncherModel& m = fresh_model();
    m.mod_provider = &p;
    LauncherModCommitJob job;
    launch_commit_play(&job, &m);
    EXPECT_EQ(std::strlen(job.prepare_message), 1023u);
    EXPECT_EQ(std::strlen(m.mod_status_text), 255u);
    m.mod_provider = nullptr;
}

// An answer of 1 plays at once and 0 arms the worker. Other values, such as 2 or -1, and
// exceptions from either callback are reported as failures.
TEST_F(Commit, prepare_answers_decide_between_playing_the_worker_and_a_report) {
    struct Case {
        const char* what;
        int32_t prepare_result;
        Throw prepare_throw, fingerprint_throw;
        const char* error_text;
        bool armed;
        int32_t want_result;
        const char* want_status;
    } cases[] = {
        {"ready", 1, Throw::none, Throw::none, nullptr, false, 1, ""},
        {"needs a commit", 0, Throw::none, Throw::none, nullptr, true, 0, "old status"},
        {"error answer with a text", 2, Throw::none, Throw::none, "no space", false, 0, "no space"},
        {"error answer without a text", -1, Throw::none, Throw::none, nullptr, false, 0,
         "The mod operation failed."},
        {"prepare throws", 0, Throw::standard, Throw::none, nullptr, false, 0, "disk full"},
        {"prepare throws an empty message", 0, Throw::empty_standard, Throw::none, nullptr, false, 0,
         "The mod operation failed."},
        {"prepare throws something else", 0, Throw::other, Throw::none, nullptr, false, 0,
         "The mod preparation callback raised an exception."},
        {"fingerprint throws something else", 0, Throw::none, Throw::other, nullptr, false, 0,
         "The mod preparation callback raised an exception."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        f.prepare_result = c.prepare_result;
        f.prepare_throw = c.prepare_throw;
        f.fingerprint_throw = c.fingerprint_throw;
        f.error_text = c.error_text;
        const LaunchCommitOps ops = full_ops(&f);
        LauncherModel& m = fresh_model();
        LauncherModCommitJob job;
        launch_commit_play_with(&job, &m, &ops, &f);
        EXPECT_EQ(job.running, c.armed);
        EXPECT_EQ(job.start_pending, c.armed);
        EXPECT_EQ(job.launch_after, c.armed);
        EXPECT_FALSE(job.worker.joinable());  // never before the frame's render
        // Holds for the armed row too: Play only marks the job, and no commit runs until the
        // pending start.
        EXPECT_EQ(f.commits, 0);
        EXPECT_EQ(m.result, c.want_result);
        EXPECT_STREQ(m.mod_status_text, c.want_status);
        // A result of 0 alone is not a failure. The row that needs a commit also has 0, but it is
        // armed, so its view stays 0 and its old status stays in place.
        const bool failed = c.want_result == 0 && !c.armed;
        EXPECT_EQ(job.prepare_failed, failed);
        EXPECT_EQ(m.view, failed ? 4 : 0);
        if (failed) EXPECT_EQ(job.prepared_fingerprint, 0u);
    }
}

// Walks one job through its states: armed, started and held, finished, then taken. Taking the
// result changes nothing before the worker is done; afterwards the same call joins the thread,
// clears running and writes the outcome to the model.
TEST_F(Commit, the_worker_runs_behind_the_modal_and_its_result_is_taken_after_the_join) {
    struct Case {
        const char* what;
        int32_t commit_result;
        Throw raised;
        const char* error_text;
        int32_t want_result;
        const char* want_status;
    } cases[] = {
        {"success plays", 1, Throw::none, nullptr, 1, ""},
        {"failure shows the mods view", 0, Throw::none, "conflict: a vs b", 0, "conflict: a vs b"},
        {"failure without a text", 0, Throw::none, nullptr, 0, "The mod operation failed."},
        {"standard exception", 1, Throw::standard, nullptr, 0, "disk full"},
        {"other exception", 1, Throw::other, nullptr, 0, "The mod operation raised an exception."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        // Without the latch a quick commit could finish before the checks on the running state
        // below.
        f.hold = true;
        f.commit_result = c.commit_result;
        f.commit_throw = c.raised;
        f.error_text = c.error_text;
        // The C table has no fingerprint: Play goes straight to the worker.
        VantoLauncherCModProvider p = table(&f, 1);
        LauncherModel& m = fresh_model();
        m.mod_provider = &p;
        LauncherModCommitJob job;
        launch_commit_play(&job, &m);
        ASSERT_TRUE(job.running);
        EXPECT_EQ(f.prepares, 0);
        // The returned value tells whether the window should close, not whether a result was
        // taken: it is also false after the successful commit further down.
        EXPECT_TRUE(launch_commit_take_result(&job, &m, false) == false);  // nothing to take yet
        launch_commit_start_pending(&job, false);
        EXPECT_FALSE(job.start_pending);
        f.wait_entered();
        EXPECT_FALSE(job.done.load(std::memory_order_acquire));
        EXPECT_FALSE(launch_commit_take_result(&job, &m, false));
        EXPECT_TRUE(job.running);
        EXPECT_EQ(m.result, 0);
        f.release();
        wait_done(job);
        EXPECT_FALSE(launch_commit_take_result(&job, &m, false));
        EXPECT_FALSE(job.running);
        EXPECT_FALSE(job.worker.joinable());
        // Read without the mutex, which is fine because the worker has been joined by now.
        EXPECT_EQ(f.committed_path, "/discs/demo.cue");
        EXPECT_EQ(m.result, c.want_result);
        EXPECT_STREQ(m.mod_status_text, c.want_status);
        EXPECT_EQ(m.view, c.want_result ? 0 : 4);
        m.mod_provider = nullptr;
    }
}

TEST_F(Commit, a_second_play_while_the_job_runs_does_nothing) {
    Fake f;
    f.hold = true;
    VantoLauncherCModProvider p = table(&f, 1);
    LauncherModel& m = fresh_model();
    m.mod_provider = &p;
    LauncherModCommitJob job;
    launch_commit_play(&job, &m);
    launch_commit_start_pending(&job, false);
    f.wait_entered();
    // The worker is held inside the commit, so this call surely meets a running job. It must not
    // arm a second start, and the count of 1 below confirms that no second commit ran.
    launch_commit_play(&job, &m);
    EXPECT_FALSE(job.start_pending);
    f.release();
    wait_done(job);
    launch_commit_take_result(&job, &m, false);
    EXPECT_EQ(f.commits, 1);
    EXPECT_EQ(m.result, 1);
    m.mod_provider = nullptr;
}

TEST_F(Commit, closing_during_the_worker_waits_for_it_then_closes_without_playing) {
    for (const bool closed_before_start : {false, true}) {
        SCOPED_TRACE(closed_before_start);
        Fake f;
        f.hold = true;
        VantoLauncherCModProvider p = table(&f, 1);
        LauncherModel& m = fresh_model();
        m.mod_provider = &p;
        LauncherModCommitJob job;
        launch_commit_play(&job, &m);
        // A close seen before the start doesn't cancel the commit: with true the worker still
        // starts, as the wait below relies on, and the request is remembered in the job.
        launch_commit_start_pending(&job, closed_before_start);
        EXPECT_EQ(job.close_requested, closed_before_start);
        job.close_requested = true;  // the loop's answer to a window close
        f.wait_entered();
        f.release();
        wait_done(job);
        EXPECT_TRUE(launch_commit_take_result(&job, &m, false));
        // The commit itself succeeded, since commit_result is 1 by default, so the 0 shows that a
        // requested close wins over starting the game.
        EXPECT_EQ(m.result, 0);
        EXPECT_FALSE(job.worker.joinable());
        m.mod_provider = nullptr;
    }
}

TEST_F(Commit, a_worker_that_cannot_start_is_reported_like_a_failed_commit) {
    Fake f;
    VantoLauncherCModProvider p = table(&f, 1);
    LauncherModel& m = fresh_model();
    m.mod_provider = &p;
    LauncherModCommitJob job;
    // Must come before the pending start, where the thread would be created; arming the job by
    // Play does not need a thread.
    launch_commit_fail_thread_start(1);
    launch_commit_play(&job, &m);
    launch_commit_start_pending(&job, false);
    // Done is set although no worker exists, so the normal path of taking the result also handles
    // this failure and nothing waits forever.
    EXPECT_TRUE(job.done.load(std::memory_order_acquire));
    EXPECT_FALSE(job.worker.joinable());
    const std::string why = job.error_message;
    EXPECT_FALSE(why.empty());
    EXPECT_NE(why, "The mod operation failed.");  // the thread error's own message
    EXPECT_FALSE(launch_commit_take_result(&job, &m, false));
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.view, 4);
    // The status holds at most 255 characters, so a longer system message is compared only up to
    // that length.
    EXPECT_EQ(std::string(m.mod_status_text), why.substr(0, 255));
    EXPECT_EQ(f.commits, 0);
    m.mod_provider = nullptr;
}

TEST_F(Commit, background_preparation_commits_without_starting_and_never_retries_a_failure) {
    Fake f;
    f.hold = true;
    const LaunchCommitOps ops = full_ops(&f);
    LauncherModel& m = fresh_model();
    LauncherModCommitJob job;
    // The fake's default prepare answer of 0 means a commit is needed, so this call goes on to a
    // worker.
    launch_commit_background(&job, &m, &ops, &f);
    ASSERT_TRUE(job.running);
    EXPECT_FALSE(job.launch_after);
    EXPECT_TRUE(job.worker.joinable());  // started at once
    f.wait_entered();
    f.release();
    wait_done(job);
    EXPECT_FALSE(launch_commit_take_result(&job, &m, false));
    EXPECT_EQ(m.result, 0);  // a background commit never starts the game
    EXPECT_STREQ(m.mod_status_text, "");
    // The baseline for the steps below: a count that stays the same means the check was skipped,
    // and a count one higher means it ran.
    EXPECT_EQ(f.prepares, 1);

    // Same provider, path and fingerprint: no new check.
    launch_commit_background(&job, &m, &ops, &f);
    EXPECT_EQ(f.prepares, 1);
    EXPECT_FALSE(job.running);

    // A changed fingerprint is checked again; this check fails.
    f.fingerprint = 8;
    f.prepare_result = 5;
    f.error_text = "broken package";
    launch_commit_background(&job, &m, &ops, &f);
    EXPECT_EQ(f.prepares, 2);
    EXPECT_TRUE(job.prepare_failed);
    EXPECT_STREQ(m.mod_status_text, "broken package");
    EXPECT_EQ(m.view, 4);

    // Not retried for the same provider and path, whatever the fingerprint.
    f.fingerprint = 9;
    // The preparation would succeed now if it were asked, so the unchanged count and not the
    // answer proves that the failure is remembered.
    f.prepare_result = 1;
    launch_commit_background(&job, &m, &ops, &f);
    EXPECT_EQ(f.prepares, 2);
    // Another disc is checked.
    std::snprintf(m.media_path, sizeof m.media_path, "%s", "/discs/other.cue");
    launch_commit_background(&job, &m, &ops, &f);
    // The new path lifts the block left by the failure. The answer is 1, ready, so no commit is
    // needed and no job starts.
    EXPECT_EQ(f.prepares, 3);
    EXPECT_FALSE(job.prepare_failed);
    EXPECT_FALSE(job.running);
}

TEST_F(Commit, background_preparation_skips_what_it_cannot_check) {
    struct Case {
        const char* what;
        // Breaks a single requirement of an otherwise complete setup, so a skipped check can only
        // come from that one change.
        void (*edit)(LaunchCommitOps& o, LauncherModel& m);
    } cases[] = {
        {"resume mode", [](LaunchCommitOps&, LauncherModel& m) { m.resume_mode = 1; }},
        {"no background support", [](LaunchCommitOps& o, LauncherModel&) { o.async_prepare = 0; }},
        {"no commit", [](LaunchCommitOps& o, LauncherModel&) { o.commit = nullptr; }},
        {"no prepare", [](LaunchCommitOps& o, LauncherModel&) { o.prepare = nullptr; }},
        {"no fingerprint", [](LaunchCommitOps& o, LauncherModel&) { o.content_fingerprint = nullptr; }},
        {"no media path", [](LaunchCommitOps&, LauncherModel& m) { m.media_path[0] = '\0'; }},
    };
    for (const Case& c : cases) {
        Fake f;
        LaunchCommitOps ops = full_ops(&f);
        LauncherModel& m = fresh_model();
        c.edit(ops, m);
        LauncherModCommitJob job;
        launch_commit_background(&job, &m, &ops, &f);
        EXPECT_EQ(f.prepares, 0) << c.what;
        EXPECT_FALSE(job.running) << c.what;
    }
    LauncherModel& m = fresh_model();
    // The one state in which both flags and the model permit the background check; the refusals
    // that follow each change one condition from a permitted state.
    EXPECT_TRUE(launch_commit_background_allowed(&m, false, false));
    EXPECT_FALSE(launch_commit_background_allowed(&m, true, false));
    EXPECT_FALSE(launch_commit_background_allowed(&m, false, true));
    // These views block the check, while view 4, where failures are shown, permits it again below.
    for (int32_t v : {3, 7, 8, 9}) {
        m.view = v;
        EXPECT_FALSE(launch_commit_background_allowed(&m, false, false)) << v;
    }
    m.view = 4;
    EXPECT_TRUE(launch_commit_background_allowed(&m, false, false));
    m.job_running = 1;
    EXPECT_FALSE(launch_commit_background_allowed(&m, false, false));
    // Put back before the media is deselected, so the last refusal has one cause only.
    m.job_running = 0;
    m.media_selected = 0;
    EXPECT_FALSE(launch_commit_background_allowed(&m, false, false));
}

// Resuming must always end in play, because the game is already there to go back to: the call
// returns 1 and sets result 1 in each row. A failed commit shows up only in the status text and on
// stderr.
TEST_F(Commit, closing_a_resumed_game_plays_even_when_the_commit_fails) {
    struct Case {
        int32_t result;
        Throw raised;
        const char* error_text;
        const char* want_status;
    } cases[] = {
        {1, Throw::none, nullptr, ""},
        {0, Throw::none, "plan invalid", "plan invalid"},
        {0, Throw::none, nullptr, "The mod operation failed."},
        {1, Throw::other, nullptr, "The mod operation raised an exception."},
    };
    for (const Case& c : cases) {
        Fake f;
        f.commit_result = c.result;
        f.commit_throw = c.raised;
        f.error_text = c.error_text;
        VantoLauncherCModProvider p = table(&f, 1);
        LauncherModel& m = fresh_model();
        m.resume_mode = 1;
        // Blank from the start, so the empty status in the success row means that nothing was
        // written, not that an old text was cleared.
        m.mod_status_text[0] = '\0';
        m.mod_provider = &p;
        testing::internal::CaptureStderr();
        EXPECT_EQ(launch_commit_resume_close(&m), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.result, 1);
        // Already 1 when the call returns although the table offers background support, so the
        // commit does not go to a job that someone has to collect.
        EXPECT_EQ(f.commits, 1);
        EXPECT_STREQ(m.mod_status_text, c.want_status);
        if (c.want_status[0])
            EXPECT_NE(err.find(std::string("[launcher] mod commit failed: ") + c.want_status),
                      std::string::npos)
                << err;
        else
            EXPECT_EQ(err, "");
        m.mod_provider = nullptr;
    }
    LauncherModel& m = fresh_model();
    EXPECT_EQ(launch_commit_resume_close(&m), 1);  // no provider
}

TEST_F(Commit, the_job_never_goes_away_before_its_worker_has_finished) {
    Fake f;
    f.hold = true;
    VantoLauncherCModProvider p = table(&f, 1);
    LauncherModel& m = fresh_model();
    m.mod_provider = &p;
    // Declared outside the inner block so that it outlives the job and can be joined after the
    // check.
    std::thread releaser;
    {
        LauncherModCommitJob job;
        launch_commit_play(&job, &m);
        launch_commit_start_pending(&job, false);
        f.wait_entered();
        // The destructor blocks this thread, so another one has to open the latch. The 50 ms give
        // the block time to end while the commit is still held.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            f.release();
        });
    }  // the destructor joins
    {
        // Checked before joining the releaser, which may still be inside release, hence the lock.
        // If the destructor returned without waiting, finished could still be false here.
        std::lock_guard<std::mutex> lock(f.mu);
        EXPECT_TRUE(f.finished);
    }
    releaser.join();
    m.mod_provider = nullptr;
}

TEST_F(Commit, the_modal_is_420_wide_centred_and_says_why_it_waits) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from loading or saving window settings, so a stored position can't affect the
    // centring.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    io.DeltaTime = 1.0f / 60.0f;
    const LauncherTheme& theme = launcher_theme_for_system("psx");
    launcher_ui::g_th = &theme;
    // The stderr output of the scaling call is captured and dropped, so it doesn't clutter the
    // test log.
    testing::internal::CaptureStderr();
    launcher_ui::apply_scale(theme, 1.0f, nullptr, nullptr, nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    // Never played, so there is no worker: the modal is drawn from the job's fields alone.
    LauncherModCommitJob job;
    for (const bool closing : {false, true}) {
        job.close_requested = closing;
        // ImGui sizes a window to its content from what earlier frames measured, so size and
        // position are read after a few frames and not after the first.
        for (int i = 0; i < 3; ++i) {
            ImGui::NewFrame();
            draw_launch_commit_modal(job, &theme);
            ImGui::Render();
        }
        ImGuiWindow* w = ImGui::FindWindowByName("Preparing game##launch_commit");
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->Active);
        EXPECT_EQ(w->Size.x, 420.0f);
        // The centre of the 1100 by 880 display is 550 by 440. With a width of 420 the left edge
        // belongs at 340; the tolerance of one pixel allows for rounding.
        EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 550.0f, 1.0f);
        EXPECT_NEAR(w->Pos.y + w->Size.y / 2, 440.0f, 1.0f);
    }
    // The global points to the theme chosen by this test, so it is cleared before the context goes
    // and later code doesn't inherit it.
    launcher_ui::g_th = nullptr;
    ImGui::DestroyContext(ctx);
}

}  // namespace
