// Present thread: slot states, the queue and the two-thread hand-over. One
// lock and one condition variable guard everything; every change wakes all
// waiters (producer, present thread and the starter waiting for init).
#include "render/gl/gl_present_thread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>

#include "platform/thread.h"

namespace {

// A slot cycles through these states in order. pt_submit moves the current slot from drawing to
// queued and claims a free one as drawing, while present_main moves a queued slot to presenting
// and then back to free. All changes happen under s_mu, so a slot has one owner at a time: the
// producer while drawing, the present thread while presenting.
enum SlotState : int32_t { kFree = 0, kDrawing = 1, kQueued = 2, kPresenting = 3 };

struct State {
    PresentThreadConfig cfg{};
    int32_t state[4] = {};
    uint64_t payload[4] = {};
    uint64_t result[4] = {};
    // Ring of slot numbers, oldest at head; the next write goes to (head + count) % 4, so head 3
    // with count 2 writes index 1. It cannot overflow, because a slot is queued at most once
    // before it is free again and there are at most 4 slots.
    int32_t queue[4] = {};
    int32_t head = 0, count = 0;
    int32_t current = 0;
    bool running = false, stop = false, init_done = false;
    int init_result = 0;
    platform::Thread* thread = nullptr;
    PresentThreadStats stats{};
};

State P;
// Created on the first start and kept: stats may be read from any thread later.
std::mutex* s_mu = nullptr;
std::condition_variable* s_cv = nullptr;
std::mutex s_start_mu;  // pt_start/pt_stop from the one producer; guards running

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void present_main(void*) {
    // init runs without the lock, since pt_start is waiting and nothing else can be submitted yet.
    // If it fails the thread ends here, without a matching init(0).
    const int r = P.cfg.init(P.cfg.user, 1);
    {
        std::lock_guard<std::mutex> lk(*s_mu);
        P.init_result = r;
        P.init_done = true;
    }
    s_cv->notify_all();
    if (!r) return;
    std::unique_lock<std::mutex> lk(*s_mu);
    for (;;) {
        // The queue is tested before the stop flag, so slots already submitted are still presented
        // after pt_stop asks for the end.
        if (P.count > 0) {
            const int slot = P.queue[P.head];
            P.head = (P.head + 1) % 4;
            --P.count;
            P.state[slot] = kPresenting;
            const uint64_t payload = P.payload[slot];
            P.payload[slot] = 0;
            // The lock is dropped for the callback, so the producer can submit and claim slots
            // while a swap blocks. The payload was copied out and cleared first, so it is handed
            // to present just once.
            lk.unlock();
            const uint64_t t0 = now_ns();
            const uint64_t res = P.cfg.present(P.cfg.user, slot, payload);
            const uint64_t dt = now_ns() - t0;
            lk.lock();
            ++P.stats.presents;
            P.stats.present_ns_total += dt;
            if (dt > P.stats.present_ns_max) P.stats.present_ns_max = dt;
            // The result is stored before the slot becomes free, under one lock hold, so whoever
            // claims the slot finds the result of its last present.
            P.result[slot] = res;
            P.state[slot] = kFree;
            s_cv->notify_all();
        } else if (P.stop) {
            // These are results of slots the producer never claimed again. dispose runs with s_mu
            // held, so it must not call back into functions that take this lock.
            for (int i = 0; i < P.cfg.slots; ++i) {
                if (P.result[i] && P.cfg.dispose) P.cfg.dispose(P.cfg.user, P.result[i]);
                P.result[i] = 0;
            }
            lk.unlock();
            P.cfg.init(P.cfg.user, 0);
            return;
        } else {
            s_cv->wait(lk);
        }
    }
}

}  // namespace

extern "C" {

int pt_start(const PresentThreadConfig* config) {
    std::lock_guard<std::mutex> guard(s_start_mu);
    // Two slots are the minimum because one can be drawn while the other is shown; four is the
    // size of the arrays.
    if (P.running || !config || !config->init || !config->present || config->slots < 2 || config->slots > 4)
        return 0;
    if (!s_mu) {
        s_mu = new std::mutex;
        s_cv = new std::condition_variable;
    }
    {
        std::lock_guard<std::mutex> lk(*s_mu);
        P.cfg = *config;
        for (int i = 0; i < 4; ++i) {
            P.state[i] = kFree;
            P.payload[i] = P.result[i] = 0;
            P.queue[i] = 0;
        }
        P.head = P.count = 0;
        P.stats = PresentThreadStats{};
        P.stop = false;
        P.init_done = false;
        P.init_result = 0;
        // Slot 0 starts out as drawing, so pt_current returns a usable slot as soon as the start
        // succeeds.
        P.state[0] = kDrawing;
        P.current = 0;
        P.stats.slots = config->slots;
    }
    std::string why;
    // Above normal is best effort: without the privilege the hint is dropped.
    P.thread = platform::thread_start("karvo-present", platform::ThreadPriority::AboveNormal, present_main,
                                      nullptr, &why);
    if (!P.thread) return 0;
    int ok = 0;
    {
        std::unique_lock<std::mutex> lk(*s_mu);
        // The predicate covers a thread that finished init before this wait began: init_done is
        // already set and no wake-up is needed.
        s_cv->wait(lk, [] { return P.init_done; });
        ok = P.init_result;
    }
    if (!ok) {
        platform::thread_join(P.thread);
        P.thread = nullptr;
        return 0;
    }
    std::lock_guard<std::mutex> lk(*s_mu);
    // Set last, so pt_submit and pt_current keep returning -1 until init has succeeded.
    P.running = true;
    return 1;
}

void pt_stop(void) {
    std::lock_guard<std::mutex> guard(s_start_mu);
    if (!s_mu) return;
    {
        // The lock must be released before the join, because the present thread needs it to empty
        // the queue and leave.
        std::lock_guard<std::mutex> lk(*s_mu);
        if (!P.running) return;
        P.stop = true;
    }
    s_cv->notify_all();
    platform::thread_join(P.thread);
    P.thread = nullptr;
    std::lock_guard<std::mutex> lk(*s_mu);
    P.running = false;
}

int pt_running(void) {
    if (!s_mu) return 0;
    std::lock_guard<std::mutex> lk(*s_mu);
    return P.running ? 1 : 0;
}

int pt_current(void) {
    if (!s_mu) return -1;
    std::lock_guard<std::mutex> lk(*s_mu);
    return P.running ? P.current : -1;
}

int pt_submit(uint64_t payload, uint64_t* result, uint64_t* wait_ns) {
    if (result) *result = 0;
    if (wait_ns) *wait_ns = 0;
    if (!s_mu) return -1;
    std::unique_lock<std::mutex> lk(*s_mu);
    if (!P.running) return -1;
    const int c = P.current;
    ++P.stats.submits;
    P.payload[c] = payload;
    P.state[c] = kQueued;
    P.queue[(P.head + P.count) % 4] = c;
    ++P.count;
    if (P.count > P.stats.queue_high) P.stats.queue_high = P.count;
    s_cv->notify_all();
    const int n = P.cfg.slots;
    // The search starts after the submitted slot and ends with that slot itself: with 3 slots and
    // c = 1 it tries 2, 0, 1. Slot 1 can win only after a wait, when it has been presented in the
    // meantime.
    auto scan = [&]() {
        for (int i = 1; i <= n; ++i) {
            const int s = (c + i) % n;
            if (P.state[s] == kFree) return s;
        }
        return -1;
    };
    int s = scan();
    if (s < 0) {
        ++P.stats.waits;
        const uint64_t t0 = now_ns();
        while ((s = scan()) < 0) s_cv->wait(lk);
        const uint64_t dt = now_ns() - t0;
        P.stats.wait_ns += dt;
        if (wait_ns) *wait_ns = dt;
    }
    P.current = s;
    P.state[s] = kDrawing;
    // Clearing the stored result passes ownership to the caller, or to dispose when the caller
    // gave no place for it, so it is not disposed again at stop.
    const uint64_t r = P.result[s];
    P.result[s] = 0;
    if (result)
        *result = r;
    else if (r && P.cfg.dispose)
        P.cfg.dispose(P.cfg.user, r);
    return s;
}

void pt_drain(void) {
    if (!s_mu) return;
    std::unique_lock<std::mutex> lk(*s_mu);
    if (!P.running) return;
    // An empty queue is not enough: count drops before the present callback runs, so a slot still
    // in presenting must be waited for too.
    s_cv->wait(lk, [] {
        if (P.count > 0) return false;
        for (int i = 0; i < P.cfg.slots; ++i)
            if (P.state[i] == kPresenting) return false;
        return true;
    });
}

void pt_get_stats(PresentThreadStats* out) {
    if (!out) return;
    if (!s_mu) {
        *out = PresentThreadStats{};
        return;
    }
    // The numbers outlive pt_stop and are cleared only by the next start that passes its checks.
    std::lock_guard<std::mutex> lk(*s_mu);
    *out = P.stats;
}

}  // extern "C"
