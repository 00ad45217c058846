// Render-thread command ring: the producer's record and frame calls, the
// context hand-back and the render thread's loop.
//
// Design notes:
// - write and read are byte counts that only grow; a cursor's buffer offset is
//   cursor & mask, and write - read never exceeds the ring size.
// - The producer publishes write (exchange) only after the record's bytes are
//   in place; the render thread publishes read only after the record ran.
// - Sleepers set their flag (consumer_sleeping, producer_waiting) under the
//   lock and re-check their condition there; wakers publish their cursor
//   first and then read the flag, so no wake-up is lost.
// - Record sizes are computed in 64 bits and refused before rounding, so a
//   payload size near 4 GiB cannot wrap into a small record.
// - The context is current on exactly one thread: the render thread, the
//   producer while held, or the producer before start and after stop. A stop
//   while held therefore runs the leftover records on the stopping thread.
#include "render/gl/gl_rt_ring.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// Offsets are taken with bytes - 1 as a mask, so ring sizes are powers of two from 1 MiB up.
constexpr uint64_t kMinRing = 1ull << 20;
constexpr uint64_t kMaxRecord = 1ull << 31;  // the header's size field is 32 bits
// Commits do not wake a sleeping consumer one by one. Records are multiples of 16 bytes, so the >
// test on kWakeBytes first holds at 131072 bytes, or 256 records come first. Frame ends, drains
// and waits for space kick it at once.
constexpr uint64_t kWakeRecords = 256;
constexpr uint64_t kWakeBytes = 0x1FFFF;
constexpr int kSpins = 4096;
// Must stay a power of two: event slots are picked with & (kEvents - 1).
constexpr int kEvents = 64;

using Counter = std::atomic<uint64_t>;

struct Ring {
    uint8_t* ring = nullptr;
    uint64_t bytes = 0, mask = 0;
    int32_t max_frames = 1;
    RenderThreadConfig cfg{};

    uint64_t deadline = 0;  // render thread only; 0 = none

    std::atomic<uint64_t> write{0}, read{0};
    Counter frames_produced{0}, frames_consumed{0};

    std::atomic<int> consumer_sleeping{0}, producer_waiting{0};
    // held is 1 between rt_acquire and rt_release. The render thread is then parked, so calls that
    // would wait for it must take another path.
    std::atomic<int> running{0}, held{0};
    // acquire_req is the producer's wish for the context, released the render thread's answer that
    // it has let go.
    bool acquire_req = false, stop_req = false, released = false;  // under mu
    bool record_open = false;                                       // producer only
    bool render_has_ctx = false;                                    // render thread only

    // Span of the record opened by rt_cmd_begin, kept until rt_cmd_commit publishes its end.
    uint64_t open_start = 0, open_size = 0;
    uint64_t wake_bytes = 0, wake_records = 0;
    uint32_t seq = 0;

    std::mutex mu;
    std::condition_variable cv_consumer, cv_producer;

    // Statistics: read from any thread without the lock.
    Counter records{0}, committed_bytes{0}, acquires{0}, releases{0}, oversize{0};
    Counter frame_ahead_waits{0}, ring_full_waits{0}, frame_ahead_wait_ns{0}, ring_full_wait_ns{0};
    Counter acquire_ns{0}, busy_ns{0}, idle_ns{0}, high_water{0}, backpressure{0};
    // Copy of max_frames that other threads can read while the plain field is being set up.
    std::atomic<int32_t> stats_max_frames{0};

    RtAcquireEvent events[kEvents] = {};  // under mu
    uint64_t event_count = 0;             // under mu

    platform::Thread* thread = nullptr;
};

Ring R;
thread_local bool t_render = false;

std::atomic<uint64_t (*)(void*)> s_clock_fn{nullptr};
std::atomic<void*> s_clock_user{nullptr};

void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Runs from rt_start before the thread exists, so the plain fields need no lock. The ring pointer
// is only cleared, since free_ring has already released any earlier buffer. Counters are zeroed
// here and not in rt_stop, so they stay readable after a stop.
void reset_state() {
    R.ring = nullptr;
    R.bytes = R.mask = 0;
    R.max_frames = 1;
    R.cfg = RenderThreadConfig{};
    R.deadline = 0;
    R.write.store(0);
    R.read.store(0);
    R.frames_produced.store(0);
    R.frames_consumed.store(0);
    R.consumer_sleeping.store(0);
    R.producer_waiting.store(0);
    R.held.store(0);
    R.record_open = false;
    R.render_has_ctx = false;
    R.open_start = R.open_size = 0;
    R.wake_bytes = R.wake_records = 0;
    R.seq = 0;
    for (Counter* c : {&R.records, &R.committed_bytes, &R.acquires, &R.releases, &R.oversize,
                       &R.frame_ahead_waits, &R.ring_full_waits, &R.frame_ahead_wait_ns,
                       &R.ring_full_wait_ns, &R.acquire_ns, &R.busy_ns, &R.idle_ns, &R.high_water,
                       &R.backpressure})
        c->store(0);
    std::lock_guard<std::mutex> lk(R.mu);
    R.acquire_req = R.stop_req = R.released = false;
    std::memset(R.events, 0, sizeof R.events);
    R.event_count = 0;
}

RtRecordHeader* header_at(uint64_t cursor) {
    return reinterpret_cast<RtRecordHeader*>(R.ring + (cursor & R.mask));
}

// The notify happens under mu so that it cannot fall between a sleeper's check of its condition
// and its wait.
void wake_consumer_if_sleeping() {
    if (R.consumer_sleeping.load()) {
        std::lock_guard<std::mutex> lk(R.mu);
        R.cv_consumer.notify_all();
    }
}

void wake_producer_if_waiting() {
    if (R.producer_waiting.load()) {
        std::lock_guard<std::mutex> lk(R.mu);
        R.cv_producer.notify_all();
    }
}

void kick_consumer() {
    R.wake_bytes = R.wake_records = 0;
    wake_consumer_if_sleeping();
}

// The flag goes up before done is first evaluated, so a cursor moved after that check finds it
// set. done runs with mu held and must not lock it.
template <class Pred>
void producer_wait(Pred done) {
    std::unique_lock<std::mutex> lk(R.mu);
    R.producer_waiting.exchange(1);
    R.cv_producer.wait(lk, done);
    R.producer_waiting.exchange(0);
}

// end is the write cursor as it would stand after the record, padding included. A completely full
// ring is allowed: with 1048576 bytes and read at 4096, an end of 1052672 still fits.
bool has_room(uint64_t end) {
    return R.bytes >= end - R.read.load(std::memory_order_acquire);
}

// Runs one record; the read cursor moves past it afterwards.
void run_record(uint64_t cursor);

// Always ends, because a record plus its padding is smaller than the ring, so an emptied ring has
// room.
void wait_for_space(uint64_t end) {
    if (R.held.load()) {
        // The render thread is parked without the context and cannot make
        // room; the producer holds the context, so it runs the oldest records.
        while (!has_room(end)) run_record(R.read.load());
        return;
    }
    kick_consumer();
    producer_wait([end] { return has_room(end); });
}

// With max_frames 1, produced 5 and consumed 4 is allowed; produced 6 and consumed 4 is over.
bool frames_over() {
    return R.frames_produced.load() - R.frames_consumed.load() > uint64_t(R.max_frames);
}

void add_event(const char* reason, uint64_t wait_ns) {
    std::lock_guard<std::mutex> lk(R.mu);
    R.events[R.event_count & (kEvents - 1)] =
        RtAcquireEvent{R.frames_produced.load(), wait_ns, reason ? reason : "?"};
    R.event_count++;
}

// Opcode 0 marks records the ring makes for itself: padding has flags 0 and is just skipped, a
// frame marker has negative flags and counts a finished frame. The payload pointer given to exec
// is good only until exec returns, because moving read lets the producer overwrite those bytes.
void run_record(uint64_t cursor) {
    const RtRecordHeader* h = header_at(cursor);
    if (h->opcode != 0)
        R.cfg.exec(R.cfg.user, h, h + 1);
    else if (h->flags < 0)
        R.frames_consumed.fetch_add(1);
    R.read.exchange(cursor + h->size);
}

void render_main(void*) {
    t_render = true;
    R.cfg.ctx(R.cfg.user, 1);
    R.render_has_ctx = true;
    for (;;) {
        // Only this thread moves read, except while it is parked in the
        // hand-back, when the holder may run records itself.
        const uint64_t read = R.read.load(std::memory_order_relaxed);
        // Checked before each record as well as when idle, so a full ring cannot hold back a due
        // tick for longer than one record.
        if (R.cfg.tick && R.deadline != 0) {
            const uint64_t now = rt_now_ns();
            if (now >= R.deadline) {
                // Cleared before the call so that the tick can set the next one, by its return
                // value or through rt_tick_at; the earlier of the two stays.
                R.deadline = 0;
                const uint64_t r = R.cfg.tick(R.cfg.user, now);
                // A deadline of 0 wraps to the largest value when 1 is subtracted, so "none"
                // accepts any r. With 500 set, 400 replaces it and 500 does not.
                if (r != 0 && R.deadline - 1 >= r) R.deadline = r;
                R.busy_ns.fetch_add(rt_now_ns() - now);
            }
        }
        if (R.write.load(std::memory_order_acquire) != read) {
            if (!R.render_has_ctx) break;  // stopped while held: the stopping thread runs these
            const uint64_t t0 = rt_now_ns();
            run_record(read);
            R.busy_ns.fetch_add(rt_now_ns() - t0);
            wake_producer_if_waiting();
            continue;
        }
        bool arrived = false;
        // Polls briefly so that short gaps between records cost no lock or sleep. This time is
        // counted neither as busy nor as idle.
        for (int i = 0; i < kSpins; i++) {
            cpu_pause();
            if (R.write.load(std::memory_order_acquire) != read) {
                arrived = true;
                break;
            }
        }
        if (arrived) continue;

        const uint64_t idle_start = rt_now_ns();
        std::unique_lock<std::mutex> lk(R.mu);
        R.consumer_sleeping.exchange(1);
        auto empty = [] { return R.write.load() == R.read.load(std::memory_order_relaxed); };
        while (empty() && !R.acquire_req && !R.stop_req) {
            const bool timed = R.cfg.tick && R.deadline != 0;
            if (!timed) {
                R.cv_consumer.wait(lk);
                continue;
            }
            const uint64_t now = rt_now_ns();
            // Leaves with the ring still empty; the top of the outer loop then runs the tick.
            if (now >= R.deadline) break;
            // Rounded up to whole milliseconds: 1500000 ns left gives 2 ms. Rounding down would
            // wake before the deadline and turn the last fraction into a busy loop.
            uint64_t ms = (R.deadline - now + 999999) / 1000000;
            if (ms < 1) ms = 1;
            R.cv_consumer.wait_for(lk, std::chrono::milliseconds(ms));
        }
        R.consumer_sleeping.exchange(0);

        // The context is given up only with an empty ring. Otherwise the outer loop runs the
        // remaining records first and comes back here.
        if (R.acquire_req && empty()) {
            lk.unlock();
            // The callback runs without mu. The context must be dropped before released is set,
            // since the producer makes it current as soon as it sees that flag.
            R.cfg.ctx(R.cfg.user, 0);
            R.render_has_ctx = false;
            lk.lock();
            R.released = true;
            R.cv_producer.notify_all();
            // consumer_sleeping is 0 while parked, so ordinary kicks do not notify here.
            // rt_release and rt_stop therefore notify without looking at it.
            R.cv_consumer.wait(lk, [] { return !R.acquire_req || R.stop_req; });
            R.released = false;
            if (!R.stop_req) {
                lk.unlock();
                R.cfg.ctx(R.cfg.user, 1);
                R.render_has_ctx = true;
                lk.lock();
            }
        }
        if (R.stop_req) {
            // With the context still here, leftover records are run before leaving. Without it the
            // thread exits and leaves them to rt_stop.
            const bool remain = !empty();
            lk.unlock();
            R.idle_ns.fetch_add(rt_now_ns() - idle_start);
            if (remain && R.render_has_ctx) continue;
            break;
        }
        lk.unlock();
        // The idle time includes the time parked while the producer held the context.
        R.idle_ns.fetch_add(rt_now_ns() - idle_start);
    }
    if (R.render_has_ctx) R.cfg.ctx(R.cfg.user, 0);
    R.render_has_ctx = false;
    t_render = false;
}

void free_ring() {
    std::free(R.ring);
    R.ring = nullptr;
}

}  // namespace

extern "C" {

uint64_t rt_now_ns(void) {
    // The setter stores user before fn, so whoever sees the new function also sees its argument.
    if (uint64_t (*fn)(void*) = s_clock_fn.load(std::memory_order_acquire))
        return fn(s_clock_user.load(std::memory_order_acquire));
    const platform::HostClock& c = platform::host_clock();
    const uint64_t freq = c.frequency(c.user);
    if (freq == 0) return 0;
    // Computed in double because ticks * 1e9 overflows 64 bits beyond about 1.8e10 ticks. For
    // example, 24000000 ticks at 24 MHz give 1000000000 ns.
    return uint64_t(double(c.counter(c.user)) * 1e9 / double(freq));
}

// A null now_ns returns to the host clock.
void rt_set_clock_for_tests(uint64_t (*now_ns)(void* user), void* user) {
    s_clock_user.store(user, std::memory_order_release);
    s_clock_fn.store(now_ns, std::memory_order_release);
}

// Half the ring, less the 16-byte header. A 1 MiB ring allows 524272 bytes, which make a record of
// exactly 524288. Padding is always shorter than the record that caused it, so both together fit
// in the ring.
uint64_t rt_max_payload(uint64_t ring_bytes) {
    uint64_t half = ring_bytes / 2;
    if (half > kMaxRecord) half = kMaxRecord;
    return half < 16 ? 0 : half - 16;
}

// Call it on the thread where the context is current. Returns 0 when already running, when exec or
// ctx is absent, when the size is unsuitable, or when memory or the thread cannot be had.
int rt_start(const RenderThreadConfig* config) {
    if (!config || R.running.load() || !config->exec || !config->ctx) return 0;
    const uint64_t n = config->ring_bytes;
    if (n < kMinRing || (n & (n - 1)) != 0) return 0;
    void* ring = std::aligned_alloc(64, size_t(n));
    if (!ring) return 0;
    reset_state();
    R.ring = static_cast<uint8_t*>(ring);
    R.bytes = n;
    R.mask = n - 1;
    R.max_frames = config->max_frames_in_flight <= 0 ? 1 : config->max_frames_in_flight;
    R.stats_max_frames.store(R.max_frames);
    R.cfg = *config;
    // Dropped here before the thread starts, because render_main makes it current first thing. If
    // the thread fails to start, the caller gets it back.
    R.cfg.ctx(R.cfg.user, 0);
    R.running.store(1);
    std::string err;
    R.thread = platform::thread_start("karvo-render", platform::ThreadPriority::AboveNormal, render_main,
                                      nullptr, &err);
    if (!R.thread) {
        R.running.store(0);
        R.cfg.ctx(R.cfg.user, 1);
        free_ring();
        return 0;
    }
    return 1;
}

int rt_running(void) {
    return R.running.load();
}

int rt_on_render_thread(void) {
    return t_render ? 1 : 0;
}

int rt_held(void) {
    return R.held.load();
}

// Returns the payload address for the caller to fill; nothing is visible to the render thread
// until rt_cmd_commit. One record can be open at a time. Opcode 0 is refused because the ring uses
// it for padding and frame markers.
void* rt_cmd_begin(int opcode, int flags, unsigned payload_bytes) {
    if (!R.running.load() || R.record_open || (opcode & 0xFFFF) == 0) return nullptr;
    // Refused before rounding: in 32 bits (n + 31) & ~15 wraps for n near 4 GiB.
    if (uint64_t(payload_bytes) > rt_max_payload(R.bytes)) {
        R.oversize.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // Header plus payload, rounded up to 16: 20 payload bytes give 48, none give 16.
    const uint64_t rec = (uint64_t(payload_bytes) + 31) & ~uint64_t(15);
    const uint64_t write = R.write.load(std::memory_order_relaxed);
    const uint64_t off = write & R.mask;
    uint64_t pad = 0;
    // A record is never split across the end of the buffer. With 32 bytes left and a 48-byte
    // record, pad is 32 and the record starts at offset 0.
    if (off + rec > R.bytes) pad = R.bytes - off;
    const uint64_t start = write + pad;
    const uint64_t end = start + rec;
    if (!has_room(end)) {
        R.ring_full_waits.fetch_add(1, std::memory_order_relaxed);
        const uint64_t t0 = rt_now_ns();
        if (!has_room(end)) wait_for_space(end);
        R.ring_full_wait_ns.fetch_add(rt_now_ns() - t0, std::memory_order_relaxed);
        R.backpressure.fetch_add(1);
    }
    if (pad > 0) {
        // Written only once there is room, as these bytes may have held unread records. The commit
        // publishes padding and record together.
        RtRecordHeader* p = header_at(write);
        *p = RtRecordHeader{uint32_t(pad), 0, 0, 0, 0};
    }
    RtRecordHeader* h = header_at(start);
    *h = RtRecordHeader{uint32_t(rec), uint16_t(opcode & 0xFFFF), int16_t(uint16_t(flags & 0xFFFF)), payload_bytes,
                        R.seq++};
    R.open_start = start;
    R.open_size = rec;
    R.record_open = true;
    return h + 1;
}

void rt_cmd_commit(void) {
    if (!R.record_open) return;
    R.record_open = false;
    const uint64_t write = R.open_start + R.open_size;
    // Occupancy is taken before publishing: afterwards the consumer may
    // already have run the record and the peak would depend on its timing.
    const uint64_t in_flight = write - R.read.load();
    R.write.exchange(write);
    R.records.fetch_add(1, std::memory_order_relaxed);
    // Leaves padding out, whereas the high-water mark includes it.
    R.committed_bytes.fetch_add(R.open_size, std::memory_order_relaxed);
    if (in_flight > R.high_water.load(std::memory_order_relaxed))
        R.high_water.store(in_flight, std::memory_order_relaxed);
    R.wake_bytes += R.open_size;
    R.wake_records++;
    if (R.wake_records >= kWakeRecords || R.wake_bytes > kWakeBytes) kick_consumer();
}

// Call it with no record open: the marker goes to the published write cursor, where an open record
// would begin.
void rt_frame_end(void) {
    if (!R.running.load()) return;
    // No marker is recorded while held. Both counts move together, so the frame limit cannot block
    // on the parked render thread.
    if (R.held.load()) {
        R.frames_produced.fetch_add(1);
        R.frames_consumed.fetch_add(1);
        return;
    }
    // Counted before the marker is published, so consumed never overtakes produced.
    R.frames_produced.fetch_add(1);
    const uint64_t write = R.write.load(std::memory_order_relaxed);
    // The marker needs no padding: cursors and ring size are multiples of 16, so 16 bytes always
    // remain before the end.
    const uint64_t end = write + 16;
    if (!has_room(end) && !has_room(end)) wait_for_space(end);
    *header_at(write) = RtRecordHeader{16, 0, int16_t(-0x8000), 0, R.seq++};
    R.write.exchange(end);
    kick_consumer();
    if (frames_over()) {
        R.frame_ahead_waits.fetch_add(1, std::memory_order_relaxed);
        const uint64_t t0 = rt_now_ns();
        if (frames_over()) {
            kick_consumer();
            producer_wait([] { return !frames_over(); });
        }
        R.frame_ahead_wait_ns.fetch_add(rt_now_ns() - t0, std::memory_order_relaxed);
        R.backpressure.fetch_add(1);
    }
}

// Returns once the committed records have finished running. While held it returns at once, since
// the parked render thread would never advance read.
void rt_drain(void) {
    if (!R.running.load() || R.held.load()) return;
    const uint64_t w = R.write.load(std::memory_order_relaxed);
    if (R.read.load() == w) return;
    kick_consumer();
    producer_wait([w] { return R.read.load() == w; });
}

// Does not nest: a second call while held does nothing, and a single rt_release ends the hold.
void rt_acquire(const char* reason) {
    if (!R.running.load() || R.held.load()) return;
    const uint64_t t0 = rt_now_ns();
    rt_drain();
    {
        std::unique_lock<std::mutex> lk(R.mu);
        R.acquire_req = true;
        R.cv_consumer.notify_all();
        // Still true when the render thread has not yet woken from the last release. It is then
        // still parked without the context, which can be taken back without waiting.
        if (!R.released) {
            R.wake_bytes = R.wake_records = 0;
            R.producer_waiting.exchange(1);
            R.cv_producer.wait(lk, [] { return R.released; });
            R.producer_waiting.exchange(0);
        }
    }
    R.cfg.ctx(R.cfg.user, 1);
    R.held.store(1);
    const uint64_t waited = rt_now_ns() - t0;
    R.acquires.fetch_add(1, std::memory_order_relaxed);
    R.acquire_ns.fetch_add(waited, std::memory_order_relaxed);
    add_event(reason, waited);
}

void rt_release(void) {
    if (!R.running.load() || !R.held.load()) return;
    // Dropped before acquire_req is cleared, because the render thread makes it current as soon as
    // it sees the request gone. It then runs whatever was recorded while held.
    R.cfg.ctx(R.cfg.user, 0);
    {
        std::lock_guard<std::mutex> lk(R.mu);
        R.acquire_req = false;
        R.cv_consumer.notify_all();
    }
    R.releases.fetch_add(1, std::memory_order_relaxed);
    R.held.store(0);
}

// The context is current on the calling thread afterwards, held or not. A record still open is
// dropped.
void rt_stop(void) {
    if (!R.running.load()) return;
    const bool held = R.held.load() != 0;
    if (!held) rt_drain();
    {
        std::lock_guard<std::mutex> lk(R.mu);
        R.acquire_req = false;
        R.stop_req = true;
        R.cv_consumer.notify_all();
    }
    platform::thread_join(R.thread);
    R.thread = nullptr;
    if (held) {
        // The render thread gave the context up; what was recorded while held
        // runs here, where the context is current, in ring order.
        const uint64_t w = R.write.load();
        // run_record advances read, so the cursor is reloaded each time round.
        for (uint64_t c = R.read.load(); c != w; c = R.read.load()) run_record(c);
    } else {
        R.cfg.ctx(R.cfg.user, 1);
    }
    R.record_open = false;
    R.held.store(0);
    R.running.store(0);
    free_ring();
}

// Keeps the earlier of the current deadline and ns. Calls from other threads are ignored,
// including those made by records the producer runs itself while holding the context.
void rt_tick_at(uint64_t ns) {
    if (!t_render || ns == 0) return;
    if (R.deadline - 1 >= ns) R.deadline = ns;
}

int64_t rt_frames_ahead(void) {
    // The newest frame is not counted as ahead: produced 5 and consumed 3 give 1, while equal
    // counts give -1 and so 0.
    const int64_t d = int64_t(R.frames_produced.load() - R.frames_consumed.load()) - 1;
    return d < 0 ? 0 : d;
}

// Each counter is loaded on its own, so the values need not belong to one instant while the
// threads run.
void rt_get_stats(RenderThreadStats* out) {
    if (!out) return;
    out->records = R.records.load(std::memory_order_relaxed);
    out->bytes = R.committed_bytes.load(std::memory_order_relaxed);
    out->frames_produced = R.frames_produced.load();
    out->frames_consumed = R.frames_consumed.load();
    out->acquires = R.acquires.load(std::memory_order_relaxed);
    out->releases = R.releases.load(std::memory_order_relaxed);
    out->oversize = R.oversize.load(std::memory_order_relaxed);
    out->frame_ahead_waits = R.frame_ahead_waits.load(std::memory_order_relaxed);
    out->ring_full_waits = R.ring_full_waits.load(std::memory_order_relaxed);
    out->frame_ahead_wait_ns = R.frame_ahead_wait_ns.load(std::memory_order_relaxed);
    out->ring_full_wait_ns = R.ring_full_wait_ns.load(std::memory_order_relaxed);
    out->acquire_ns = R.acquire_ns.load(std::memory_order_relaxed);
    out->render_busy_ns = R.busy_ns.load();
    out->render_idle_ns = R.idle_ns.load();
    out->ring_high_water = R.high_water.load(std::memory_order_relaxed);
    out->max_frames_in_flight = R.stats_max_frames.load(std::memory_order_relaxed);
    out->running = R.running.load();
    out->held = R.held.load();
}

// Newest first, at most kEvents. After 70 acquires a large enough buffer receives the 70th down to
// the 7th, and 64 is returned.
int rt_acquire_events(RtAcquireEvent* out, int n) {
    if (!out || n <= 0) return 0;
    std::lock_guard<std::mutex> lk(R.mu);
    int copied = 0;
    for (uint64_t i = R.event_count; i > 0 && copied < n && copied < kEvents; i--, copied++)
        out[copied] = R.events[(i - 1) & (kEvents - 1)];
    return copied;
}

// Grows only when a sleep ends, so one still in progress is not included.
uint64_t rt_render_idle_ns(void) {
    return R.idle_ns.load();
}

// Ring-full and frame-limit stalls together, each counted once its wait is over.
uint64_t rt_backpressure_events(void) {
    return R.backpressure.load();
}

}  // extern "C"
