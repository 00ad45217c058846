/* Overlay autocapture: once per host frame, decides whether the interpreter
 * is busy enough for a periodic snapshot of every executed page, writes it
 * on a short-lived thread and hands each newly committed capture to the
 * active code provider; a hand-over that brings no new native overlays
 * stretches the pacing. Also owns the shutdown of the capture writers.
 *
 * Design notes:
 * - s_write_state: 0 no writer, 1 writer running (it owns the job), 2 the
 *   writer stored the signature and finished; the tick touches the job
 *   again only after it saw 2 and joined the thread.
 * - A pending capture blocks new snapshots until it is handed over or
 *   judged futile; the backoff multiplier is 1..64.
 * - Frames and milliseconds come from the capture clock (tests step it). */
#include <cstdio>

#include "platform/thread.h"
#include "runtime/devices/cdrom.h"
#include "runtime/exec/code_provider.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_capture_internal.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/memory.h"

#include <cstring>

using namespace ovlcap;

namespace {

enum Gate {
    kGateNone = 0,         // a sample was taken
    kGateWriteJoin,        // a finished writer was joined
    kGateWriteRetry,       // a write job exists
    kGateProviderPending,  // a committed capture waits for hand-over
    kGateDisabled,         // autocapture disabled or capture not active
    kGateWriteBusy,        // a writer runs without a job
    kGateInterval,         // the sampling interval has not elapsed
};

int s_autocap_enabled;
std::atomic<int> s_write_state{0};
CaptureSnapshot* s_write_job;
platform::Thread* s_write_thread;
int s_gate_hit;

uint64_t s_last_check;      // frame of the last sample
uint64_t s_last_check_ms;   // time of the last sample
uint64_t s_last_sample_ms;  // 0 before the first sample
uint64_t s_last_disp, s_last_insns;
// Work counted between the last two samples, not since the last snapshot.
uint64_t s_last_delta, s_last_insns_delta;
// Earliest frame and time for the next snapshot; reaching either one is enough.
uint64_t s_next_ok, s_next_ok_ms;

uint64_t s_pending_sig;  // committed, not handed over; 0 = none
uint64_t s_provider_retry_frame;
uint32_t s_provider_attempts;
// Signature and registered overlay count at the last accepted request. The count starts at -1,
// which no real count equals, so the first request is not taken for futile.
uint64_t s_sig_at_req;
int s_reg_at_req = -1;
uint32_t s_backoff = 1;  // 1..64
uint32_t s_futile;
uint32_t s_triggers;

OverlayCaptureProvider s_test_ops;
const OverlayCaptureProvider* s_test_provider; /* &s_test_ops or null */

int provider_busy() {
    if (s_test_provider) return s_test_provider->busy ? s_test_provider->busy() : 0;
    const CodeProvider* p = code_provider_active();
    return p && p->busy ? p->busy() : 0;
}

int provider_request() {
    if (s_test_provider) return s_test_provider->request ? s_test_provider->request() : 0;
    const CodeProvider* p = code_provider_active();
    return p && p->request ? p->request() : 0;
}

// Delay in frames after n failures: 6 for the first, 12 for the second, and 60 from the tenth on.
uint64_t retry_delay(uint32_t n) {
    if (n == 0) return 6;
    return 6ull * n < 60 ? 6ull * n : 60;
}

void write_thread_main(void*) {
    CaptureSnapshot* job = s_write_job;
    job->sig = write_snapshot(job, "autocap");
    // This store comes last: it tells the tick that sig is final and that the job is no longer in
    // use here.
    s_write_state.store(2);
}

// The caller must have set s_write_job, and s_write_state to 1, before this call, because the
// thread uses the job at once and may store 2 before this returns.
bool start_writer() {
    if (s_fail_threads) return false;
    s_write_thread = platform::thread_start("overlay-capture-write", platform::ThreadPriority::Low,
                                            write_thread_main, nullptr, nullptr);
    return s_write_thread != nullptr;
}

// Offers the pending capture to the provider, with one of three results: judged futile, accepted,
// or refused and tried again later. A busy provider is not a refusal, so it adds neither an
// attempt nor a delay.
void provider_request_try(uint64_t frame) {
    if (!s_pending_sig || frame < s_provider_retry_frame) return;
    if (provider_busy()) return;
    const int count = overlay_loader_registered_count();
    // The same content was already accepted once and no overlay has been registered or lost in
    // number since, so asking again would bring nothing new.
    if (s_pending_sig == s_sig_at_req && count == s_reg_at_req) {
        s_futile++;
        if (s_backoff <= 63) s_backoff *= 2;
        // The third futile result in a row makes the multiplier 8, so the next snapshot waits 2400
        // frames or 40 seconds, whichever passes first.
        s_next_ok = frame + (uint64_t)s_backoff * 300u;
        s_next_ok_ms = clock_ms() + (uint64_t)s_backoff * 5000u;
        s_pending_sig = 0;
        s_provider_retry_frame = 0;
        s_provider_attempts = 0;
        return;
    }
    if (provider_request()) {
        s_triggers++;
        // An accepted request ends the slow pacing and records what the futility test compares
        // with next time.
        s_backoff = 1;
        s_sig_at_req = s_pending_sig;
        s_reg_at_req = count;
        s_pending_sig = 0;
        s_provider_retry_frame = 0;
        s_provider_attempts = 0;
        return;
    }
    s_provider_attempts++;
    s_provider_retry_frame = frame + retry_delay(s_provider_attempts);
}

void clear_live_bitmaps() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

}  // namespace

namespace ovlcap {

// Joins before freeing, since a running writer still reads the job. The capture is not handed to
// the provider, even if its write succeeded.
void autocapture_drop_job() {
    if (s_write_thread) platform::thread_join(s_write_thread);
    s_write_thread = nullptr;
    capture_snapshot_free(s_write_job);
    s_write_job = nullptr;
    s_write_state.store(0);
}

// Frees and joins nothing, so autocapture_drop_job has to run first.
void autocapture_reset() {
    s_autocap_enabled = 0;
    s_write_state = 0;
    s_write_job = nullptr;
    s_write_thread = nullptr;
    s_gate_hit = 0;
    s_last_check = s_last_check_ms = s_last_sample_ms = 0;
    s_last_disp = s_last_insns = s_last_delta = s_last_insns_delta = 0;
    s_next_ok = s_next_ok_ms = 0;
    s_pending_sig = 0;
    s_provider_retry_frame = 0;
    s_provider_attempts = 0;
    s_sig_at_req = 0;
    s_reg_at_req = -1;
    s_backoff = 1;
    s_futile = 0;
    s_triggers = 0;
    s_test_provider = nullptr;
}

}  // namespace ovlcap

extern "C" {

// Takes at most one step per frame, in a fixed order: a finished writer, an existing job, a
// pending capture, then a new sample. An earlier stage that applies ends the tick, so at most one
// capture is under way.
void overlay_autocapture_tick(void) {
    const uint64_t f = clock_frame();
    const int state = s_write_state.load();
    if (state == 2) {
        s_gate_hit = kGateWriteJoin;
        platform::thread_join(s_write_thread);
        s_write_thread = nullptr;
        s_write_state.store(0);
        CaptureSnapshot* job = s_write_job;
        if (!job) return;
        // A failed write keeps the job with its frozen RAM, and the next stage starts it again
        // once retry_frame is reached.
        if (!job->sig) {
            job->write_attempts++;
            job->retry_frame = f + retry_delay(job->write_attempts);
            return;
        }
        // The current frame as retry frame lets the first offer to the provider happen in this
        // same tick.
        s_provider_retry_frame = f;
        s_pending_sig = job->sig;
        s_provider_attempts = 0;
        s_write_job = nullptr;
        provider_request_try(f);
        capture_snapshot_free(job);
        return;
    }
    if (s_write_job) {
        s_gate_hit = kGateWriteRetry;
        // State 1 means that the writer owns the job, so the tick leaves it alone.
        if (state != 0 || f < s_write_job->retry_frame) return;
        s_write_job->sig = 0;
        // Set before the thread starts; set afterwards, it could overwrite the writer's 2, and the
        // tick would never join it.
        s_write_state.store(1);
        if (!start_writer()) {
            s_write_state.store(0);
            s_write_job->write_attempts++;
            s_write_job->retry_frame = f + retry_delay(s_write_job->write_attempts);
        }
        return;
    }
    if (s_pending_sig) {
        s_gate_hit = kGateProviderPending;
        provider_request_try(f);
        return;
    }
    // Tested only here, so a job or pending capture that already exists is still finished after
    // autocapture is disabled.
    if (!s_autocap_enabled || !capture_live()) {
        s_gate_hit = kGateDisabled;
        return;
    }
    if (state != 0) {
        s_gate_hit = kGateWriteBusy;
        return;
    }
    const uint64_t t = clock_ms();
    // A sample is due after 120 frames or 2000 ms, whichever comes first, so a slow frame rate
    // does not delay it beyond two seconds.
    if (f - s_last_check < 120 && t - s_last_check_ms < 2000) {
        s_gate_hit = kGateInterval;
        return;
    }
    s_last_check = f;
    s_last_check_ms = t;
    s_last_sample_ms = t;
    s_gate_hit = kGateNone;
    s_last_delta = g_dirty_window_dispatches - s_last_disp;
    s_last_insns_delta = g_dirty_ram_insns_run - s_last_insns;
    // The baselines move with every sample, even one that leads to no snapshot, so slow activity
    // does not add up over time to reach the thresholds.
    s_last_disp = g_dirty_window_dispatches;
    s_last_insns = g_dirty_ram_insns_run;
    // Either 128 dispatches or 100000 interpreted instructions since the last sample are enough to
    // go on.
    if (s_last_delta < 128 && s_last_insns_delta < 100000) return;
    if (cdrom_load_in_progress()) return;
    if (provider_busy()) return;
    // Holds back only while both limits lie ahead.
    if (f < s_next_ok && t < s_next_ok_ms) return;
    // The base pacing is set before the snapshot is tried, so a failed allocation or thread start
    // also waits 300 frames or 5 seconds.
    s_next_ok = f + 300;
    s_next_ok_ms = t + 5000;
    CaptureSnapshot* s = capture_snapshot_create(0, g_psx_ram_size);
    if (!s) return;
    s->sig = 0;
    s_write_job = s;
    s_write_state.store(1);
    if (start_writer()) {
        // The job has its own copies, so the live record can start afresh for the next snapshot.
        // If the thread did not start, the bitmaps are kept and their evidence is not lost.
        clear_live_bitmaps();
        return;
    }
    s_write_state.store(0);
    s_write_job = nullptr;
    capture_snapshot_free(s);
}

void overlay_autocapture_set_enabled(int enabled) {
    s_autocap_enabled = enabled != 0;
}

// Joins a running or finished writer and drops its job. A job that only waits for a retry has
// state 0 and stays for overlay_capture_wait_pending.
void overlay_autocapture_shutdown(void) {
    if (s_write_state.load() != 0) autocapture_drop_job();
}

// Finishes what is left at shutdown: waits for the periodic writer, passes an unwritten job to the
// preserve writer, then lets that one empty its queue and stop.
void overlay_capture_wait_pending(void) {
    if (s_write_job) {
        if (s_write_thread) platform::thread_join(s_write_thread);
        CaptureSnapshot* job = s_write_job;
        s_write_thread = nullptr;
        s_write_job = nullptr;
        s_write_state.store(0);
        // A signature means that the capture is committed, so only the memory is left to release;
        // the provider is not asked here.
        if (job->sig) {
            capture_snapshot_free(job);
        } else if (!preserve_writer_start() || !preserve_enqueue(job)) {
            std::fprintf(stderr,
                         "karvo: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture_snapshot_free(job);
        }
    }
    // Must come after the hand-off above, because the queue takes no snapshot once the writer is
    // gone.
    preserve_writer_stop();
}

void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* triggers, uint64_t* last_delta) {
    if (enabled) *enabled = (uint32_t)s_autocap_enabled;
    if (triggers) *triggers = s_triggers;
    if (last_delta) *last_delta = s_last_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) {
    return s_last_insns_delta;
}

void overlay_autocapture_get_futility(int* backoff, int* futile) {
    if (backoff) *backoff = (int)s_backoff;
    if (futile) *futile = (int)s_futile;
}

// Names the stage where the last tick ended. "none" says only that a sample was taken; low
// activity, a CD-ROM load, a busy provider or the pacing may still have prevented a snapshot.
const char* overlay_autocapture_gate_name(void) {
    switch (s_gate_hit) {
        case kGateWriteJoin:
            return "write-join";
        case kGateWriteRetry:
            return "write-retry";
        case kGateProviderPending:
            return "provider-pending";
        case kGateDisabled:
            return "disabled";
        case kGateWriteBusy:
            return "write-busy";
        case kGateInterval:
            return "interval";
        default:
            return "none";
    }
}

// 0 stands for no sample yet as well as for one taken just now. A clock that reads earlier than
// the sample also gives 0 instead of wrapping.
uint64_t overlay_autocapture_ms_since_sample(void) {
    if (!s_last_sample_ms) return 0;
    const uint64_t now = clock_ms();
    return now < s_last_sample_ms ? 0 : now - s_last_sample_ms;
}

void overlay_autocapture_get_gates(int* active, int* write_state, int* job_present, int* job_attempts,
                                   int* provider_pending, int* provider_attempts) {
    const CaptureSnapshot* job = s_write_job;
    if (active) *active = capture_live();
    if (write_state) *write_state = s_write_state.load();
    if (job_present) *job_present = job != nullptr;
    if (job_attempts) *job_attempts = job ? (int)job->write_attempts : 0;
    if (provider_pending) *provider_pending = s_pending_sig != 0;
    if (provider_attempts) *provider_attempts = (int)s_provider_attempts;
}

void overlay_autocapture_set_provider_for_tests(const OverlayCaptureProvider* provider) {
    // The struct is copied, so the caller's own may go out of scope; the functions it points to
    // must stay valid.
    if (provider) s_test_ops = *provider;
    s_test_provider = provider ? &s_test_ops : nullptr;
}

}  // extern "C"
