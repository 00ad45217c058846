/*
 * Commits the selected mods through the provider before the game starts, at once on the UI thread
 * or on a worker. A worker run goes from launch_commit_play, which arms the job, through
 * launch_commit_start_pending, which starts the thread after the render, to
 * launch_commit_take_result, which joins it and sets the model's result or shows the failure on
 * view 4. launch_commit_background uses the same job for content that changed while the user
 * browses, but does not start the game. From arming to taking the result `running` stays set, and
 * both entry points return early on it. Exceptions from provider callbacks become message text.
 */
#include "launcher/screens/launch_commit.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "include/vanto_launcher_mods.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/toolkit.h"

// Points at a job on launcher_backend_run's stack and owns nothing, so readers must expect null.
LauncherModCommitJob* s_launch_commit = nullptr;

namespace {

constexpr const char* kFailed = "The mod operation failed.";
constexpr const char* kRaised = "The mod operation raised an exception.";
constexpr const char* kPrepareRaised = "The mod preparation callback raised an exception.";

int s_fail_thread_start = 0;

// Cut to the buffer, never inside a UTF-8 character; always terminated.
void copy_text(char* out, size_t size, const char* text) {
    // A size of 0 has no room for the terminator, and size - 1 below would wrap around.
    if (!out || size == 0) return;
    size_t n = text ? std::strlen(text) : 0;
    if (n >= size) {
        // With size 4 and the bytes 61 62 C3 A9, n starts at 3. Byte 3 is a continuation byte, so
        // n drops to 2, and "ab" is kept without half of the last character.
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    if (n) std::memmove(out, text, n);
    out[n] = '\0';
}

// Null and empty both become kFailed, so a recorded failure has a first character that report()
// can test.
const char* or_failed(const char* text) {
    return text && text[0] ? text : kFailed;
}

// The provider's text for the last failure, guarded like the commit itself.
const char* provider_error(const char* (*error_fn)(void*), void* user) {
    if (!error_fn) return kFailed;
    // Callers such as prepare_error have no try of their own, so an error callback that throws has
    // to be stopped here.
    try {
        return or_failed(error_fn(user));
    } catch (...) {
        return kFailed;
    }
}

void set_status(LauncherModel* m, const char* text) {
    copy_text(m->mod_status_text, sizeof m->mod_status_text, text);
}

// The Mods view shows why the game did not start.
void report(LauncherModCommitJob* job, LauncherModel* m) {
    // A preparation failure goes before a commit failure. launch_commit_play_with clears
    // prepare_message first, so an old text does not hide a new one.
    set_status(m, job->prepare_message[0] ? job->prepare_message : job->error_message);
    launcher_model_set_view(m, 4);
}

void play(LauncherModel* m) {
    m->mod_status_text[0] = '\0';
    m->result = 1;
}

// Fills what the worker reads before a thread exists. The path is copied because the worker may
// outlive the caller's pointer. The caller sets launch_after and must follow with start() or
// start_pending, or `running` would never clear.
void arm(LauncherModCommitJob* job, const LaunchCommitOps& ops, const char* path) {
    job->media_path = path ? path : "";
    job->user = ops.user;
    job->commit_fn = ops.commit;
    job->error_fn = ops.error;
    job->error_message[0] = '\0';
    job->succeeded = false;
    // Without this reset a second run would look finished at once, from the flag of the run
    // before.
    job->done.store(false, std::memory_order_release);
    job->running = true;
}

const char* media_path_of(const LauncherModel* m) {
    const char* path = launcher_model_effective_rom_path(m);
    return path ? path : "";
}

// Records the check about to be made and asks the provider; false with the
// failure reported when the fingerprint or the preparation throws.
// `known` is a fingerprint already taken this frame (null: take it here).
bool check(LauncherModCommitJob* job, LauncherModel* m, const LaunchCommitOps& ops, const void* key,
           const char* path, const uint64_t* known, int32_t* answer) {
    // Provider and path are stored before the calls that may throw, so a failure is remembered too
    // and the background check does not repeat it each frame.
    job->prepared_provider = key;
    job->prepared_path = path;
    try {
        // Taken before prepare: content that changes during that call then gives another value at
        // the next background check and is asked about again.
        job->prepared_fingerprint = known ? *known : ops.content_fingerprint(ops.user);
        job->prepare_failed = false;
        job->prepare_message[0] = '\0';
        job->prepared_valid = true;
        *answer = ops.prepare(ops.user, path);
        return true;
    } catch (const std::exception& e) {
        copy_text(job->prepare_message, sizeof job->prepare_message, or_failed(e.what()));
    } catch (...) {
        copy_text(job->prepare_message, sizeof job->prepare_message, kPrepareRaised);
    }
    job->prepare_failed = true;
    job->prepared_fingerprint = 0;
    report(job, m);
    return false;
}

// Same records as a failure inside check(), for a fingerprint call that threw before check() was
// reached.
void fail_check(LauncherModCommitJob* job, LauncherModel* m, const void* key, const char* path,
                const char* text) {
    job->prepared_provider = key;
    job->prepared_path = path;
    copy_text(job->prepare_message, sizeof job->prepare_message, text);
    job->prepare_failed = true;
    job->prepared_fingerprint = 0;
    report(job, m);
}

// For an answer other than 0 or 1. check() has already stored the provider and path this failure
// belongs to.
void prepare_error(LauncherModCommitJob* job, LauncherModel* m, const LaunchCommitOps& ops) {
    copy_text(job->prepare_message, sizeof job->prepare_message, provider_error(ops.error, ops.user));
    job->prepare_failed = true;
    job->prepared_fingerprint = 0;
    report(job, m);
}

void worker_body(LauncherModCommitJob* job) {
    // launch_commit_run catches what the provider throws; an exception leaving a thread function
    // would end the process.
    job->succeeded = launch_commit_run(job->commit_fn, job->error_fn, job->user, job->media_path.c_str(),
                                       job->error_message, sizeof job->error_message);
    // Must stay last: the release store publishes `succeeded` and the message to the UI thread,
    // which may take the result right after it.
    job->done.store(true, std::memory_order_release);
}

}  // namespace

LaunchCommitOps launch_commit_ops(const VantoLauncherCModProvider* p) {
    LaunchCommitOps ops;
    if (!p) return ops;
    ops.user = p->ctx;
    ops.commit = p->commit;
    ops.error = p->error;
    ops.async_prepare = p->prepare_required;
    ops.prepare = p->prepare;
    return ops;
}

bool launch_commit_run(int32_t (*commit_fn)(void*, const char*), const char* (*error_fn)(void*), void* user,
                       const char* media_path, char* out, size_t out_size) {
    try {
        // A nonzero return means success and leaves `out` untouched. A missing commit function
        // counts as a failure and gets the provider's error text.
        if (commit_fn && commit_fn(user, media_path ? media_path : "") != 0) return true;
        copy_text(out, out_size, provider_error(error_fn, user));
    } catch (const std::exception& e) {
        copy_text(out, out_size, or_failed(e.what()));
    } catch (...) {
        copy_text(out, out_size, kRaised);
    }
    return false;
}

void LauncherModCommitJob::start() {
    try {
        if (s_fail_thread_start)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // Assigning to a std::thread that is still joinable terminates the process, so the
        // previous run must have been joined.
        worker = std::thread(worker_body, this);
    } catch (const std::exception& e) {
        copy_text(error_message, sizeof error_message, or_failed(e.what()));
        succeeded = false;
        // No thread exists here, so this thread sets `done` itself, and the loop then takes the
        // failure like that of a finished commit.
        done.store(true, std::memory_order_release);
    }
}

void LauncherModCommitJob::join() {
    // The joinable test makes repeated calls harmless: the result taker, the end of the loop and
    // the destructor all come through here.
    if (worker.joinable()) worker.join();
}

void launch_commit_play(LauncherModCommitJob* job, LauncherModel* m) {
    const auto* provider = static_cast<const VantoLauncherCModProvider*>(m->mod_provider);
    // The operations are a local copy that ends with this call; arm() copies the callbacks the
    // worker needs into the job.
    const LaunchCommitOps ops = launch_commit_ops(provider);
    launch_commit_play_with(job, m, provider ? &ops : nullptr, provider);
}

void launch_commit_play_with(LauncherModCommitJob* job, LauncherModel* m, const LaunchCommitOps* ops,
                             const void* key) {
    if (job->running) return;
    job->prepare_failed = false;
    job->prepare_message[0] = '\0';
    if (!ops || !ops->commit) {
        play(m);
        return;
    }
    const char* path = media_path_of(m);
    // Blocks the UI thread until the commit returns. The failure text goes into prepare_message,
    // which report() shows first.
    if (m->resume_mode || ops->async_prepare == 0) {
        if (launch_commit_run(ops->commit, ops->error, ops->user, path, job->prepare_message,
                              sizeof job->prepare_message)) {
            play(m);
        } else {
            report(job, m);
        }
        return;
    }
    // With both slots the provider is asked first, so ready content (1) plays without a worker and
    // only an answer of 0 arms one.
    if (ops->prepare && ops->content_fingerprint) {
        int32_t answer = 0;
        if (!check(job, m, *ops, key, path, nullptr, &answer)) return;
        if (answer == 1) {
            play(m);
        } else if (answer == 0) {
            job->launch_after = true;
            arm(job, *ops, path);
            // The thread starts after this frame's render, so provider code does not run beside
            // the rest of the frame's drawing.
            job->start_pending = true;
        } else {
            prepare_error(job, m, *ops);
        }
        return;
    }
    // Without a way to ask, the commit goes straight to the worker.
    job->launch_after = true;
    arm(job, *ops, path);
    job->start_pending = true;
}

bool launch_commit_background_allowed(const LauncherModel* m, bool item_active, bool popup_open) {
    const int32_t v = m->view;
    // The views draw_ui gives to netplay, the lobby, the netplay mode page and sign-in.
    if (v == 3 || v == 7 || v == 8 || v == 9) return false;
    return m->media_selected && !m->job_running && !item_active && !popup_open;
}

void launch_commit_background(LauncherModCommitJob* job, LauncherModel* m, const LaunchCommitOps* ops,
                              const void* key) {
    if (job->running || m->resume_mode || !ops) return;
    if (ops->async_prepare == 0 || !ops->commit || !ops->prepare || !ops->content_fingerprint) return;
    const char* path = media_path_of(m);
    if (!path[0]) return;
    // A failed check waits for another provider or disc.
    if (job->prepare_failed && job->prepared_provider == key && job->prepared_path == path) return;
    uint64_t fingerprint = 0;
    try {
        // Read on each call that gets this far, since a changed value is how new content is
        // noticed.
        fingerprint = ops->content_fingerprint(ops->user);
    } catch (const std::exception& e) {
        fail_check(job, m, key, path, or_failed(e.what()));
        return;
    } catch (...) {
        fail_check(job, m, key, path, kPrepareRaised);
        return;
    }
    // If provider, disc and fingerprint 7 were checked before, another 7 stops here, while an 8
    // goes on to prepare.
    if (job->prepared_valid && job->prepared_provider == key && job->prepared_path == path &&
        job->prepared_fingerprint == fingerprint)
        return;
    int32_t answer = 0;
    if (!check(job, m, *ops, key, path, &fingerprint, &answer)) return;
    if (answer == 1) {
        m->mod_status_text[0] = '\0';
    } else if (answer == 0) {
        // The result is taken without starting the game, as the user did not press Play.
        job->launch_after = false;
        arm(job, *ops, path);
        // Started directly, because this check already runs after the frame's render.
        job->start();
    } else {
        prepare_error(job, m, *ops);
    }
}

void launch_commit_start_pending(LauncherModCommitJob* job, bool window_closing) {
    if (!job->start_pending) return;
    job->start_pending = false;
    // Play and a close can fall in the same frame. The armed commit still runs, but its end closes
    // the window instead of playing.
    if (window_closing) job->close_requested = true;
    job->start();
}

bool launch_commit_take_result(LauncherModCommitJob* job, LauncherModel* m, bool window_closing) {
    // The acquire load pairs with the worker's release store; before it succeeds, the worker's
    // fields must not be read.
    if (!job->running || !job->done.load(std::memory_order_acquire)) return false;
    job->join();
    job->running = false;
    // A close wins over the outcome: neither a failure text nor a start of the game follows.
    if (job->close_requested || window_closing) return true;
    if (!job->succeeded) {
        set_status(m, job->error_message);
        launcher_model_set_view(m, 4);
    } else {
        m->mod_status_text[0] = '\0';
        if (job->launch_after) m->result = 1;
    }
    return false;
}

int32_t launch_commit_resume_close(LauncherModel* m) {
    const auto* provider = static_cast<const VantoLauncherCModProvider*>(m->mod_provider);
    if (provider && provider->commit) {
        // Left uninitialised because launch_commit_run writes it whenever it returns false, the
        // one case that reads it.
        char why[1024];
        if (!launch_commit_run(provider->commit, provider->error, provider->ctx, media_path_of(m), why,
                               sizeof why)) {
            set_status(m, why);
            std::fprintf(stderr, "[launcher] mod commit failed: %s\n", why);
        }
    }
    m->result = 1;
    return 1;
}

void draw_launch_commit_modal(const LauncherModCommitJob& job, const LauncherTheme* th) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    launcher_ui::draw_crt_background(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg,
                          ImVec4(th->window_bg[0], th->window_bg[1], th->window_bg[2], th->window_bg[3]));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(launcher_i18n_text("Preparing game##launch_commit"), nullptr, flags)) {
        ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
        // Dear ImGui 1.86 has no indeterminate bar: a segment sweeps the frame.
        const ImVec2 p0 = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        // An empty bar serves as the track. Its position and width were taken before this call
        // moves the cursor.
        ImGui::ProgressBar(0.0f, ImVec2(-1.0f, 12.0f), "");
        const float t = float(std::fmod(ImGui::GetTime(), 1.5) / 1.5);
        const float seg = w * 0.3f;
        // With w 400 the segment is 120 wide: its left edge runs from -120 at t 0 through 140 at t
        // 0.5 towards 400, so it enters and leaves fully hidden.
        const float x0 = p0.x - seg + (w + seg) * t;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Cuts off the parts of the segment that lie outside the track at both ends of the sweep.
        dl->PushClipRect(p0, ImVec2(p0.x + w, p0.y + 12.0f), true);
        dl->AddRectFilled(ImVec2(x0, p0.y), ImVec2(x0 + seg, p0.y + 12.0f),
                          ImGui::GetColorU32(ImGuiCol_PlotHistogram), ImGui::GetStyle().FrameRounding);
        dl->PopClipRect();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(launcher_i18n_text(
            job.close_requested ? "Closing when preparation finishes."
                                : "Checking and preparing your selected content. Please wait."));
        ImGui::PopTextWrapPos();
    }
    // ImGui requires End even when Begin returned false.
    ImGui::End();
    ImGui::PopStyleColor();
}

void launch_commit_fail_thread_start(int fail) {
    s_fail_thread_start = fail;
}
