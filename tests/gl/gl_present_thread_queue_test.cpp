// The present thread's queue with mock callbacks: start refusals, the round
// robin of slots, a producer blocked by a slow present, stop draining the
// queue, result disposal, a failing init and a random-delay stress run. No
// OpenGL: the ThreadSanitizer build runs these too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "render/gl/gl_present_thread.h"

namespace {

// A mock whose present can be held at a gate; it logs every call.
struct Mock {
    // Guards the fields below, which the callbacks and the test thread share. Tests read log,
    // payloads and disposed without it, but only after pt_stop() has returned and no callback can
    // still run.
    std::mutex mu;
    std::condition_variable cv;
    bool gate_open = true;
    int init_ret = 1;
    std::vector<std::string> log;
    std::vector<uint64_t> payloads;
    std::map<uint64_t, int> disposed;
    // Starts well above zero because the tests read a zero result from pt_submit as "nothing
    // handed back" and skip it.
    uint64_t next_result = 1000;
    // Counts presents that have begun, including one still held at the gate.
    int entered = 0;
    std::mt19937 rng{7};
    bool random_delay = false;

    static int init(void* u, int on) {
        Mock* m = static_cast<Mock*>(u);
        std::lock_guard<std::mutex> lk(m->mu);
        m->log.push_back(on ? "init1" : "init0");
        return on ? m->init_ret : 1;
    }
    // Counts the entry and wakes waiters before blocking on the gate, so wait_entered() can return
    // while the present is still held. The slot and payload are logged only once the gate opens.
    // One condition variable serves both the gate and the entry count, hence notify_all.
    static uint64_t present(void* u, int slot, uint64_t payload) {
        Mock* m = static_cast<Mock*>(u);
        std::unique_lock<std::mutex> lk(m->mu);
        ++m->entered;
        m->cv.notify_all();
        m->cv.wait(lk, [m] { return m->gate_open; });
        m->log.push_back("present" + std::to_string(slot));
        m->payloads.push_back(payload);
        if (m->random_delay) {
            const int us = int(m->rng() % 200);
            // Sleeps without the mutex so the delay does not hold up other users of the mock; it
            // is taken again because next_result is changed below.
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            lk.lock();
        }
        return m->next_result++;
    }
    static void dispose(void* u, uint64_t r) {
        Mock* m = static_cast<Mock*>(u);
        std::lock_guard<std::mutex> lk(m->mu);
        // A count rather than a flag, so a result disposed twice shows up as 2.
        m->disposed[r]++;
    }
    // The config carries a raw pointer to this mock, so the mock must outlive the running present
    // thread.
    PresentThreadConfig config(int slots) {
        return PresentThreadConfig{slots, &Mock::init, &Mock::present, &Mock::dispose, this};
    }
    void set_gate(bool open) {
        std::lock_guard<std::mutex> lk(mu);
        gate_open = open;
        cv.notify_all();
    }
    void wait_entered(int n) {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return entered >= n; });
    }
};

// Stops the thread on every way out of a test, including the early return of a failed ASSERT.
// Declare it after the Mock: locals are destroyed in reverse order, so the stop runs while the
// mock still exists.
struct Stopper {
    ~Stopper() { pt_stop(); }
};

TEST(PresentThread, slot_counts_outside_two_to_four_and_missing_callbacks_are_refused) {
    Mock m;
    for (int slots : {1, 5, 0, -3}) {
        PresentThreadConfig c = m.config(slots);
        EXPECT_EQ(pt_start(&c), 0) << slots << " slots";
        EXPECT_EQ(pt_running(), 0);
    }
    EXPECT_EQ(pt_start(nullptr), 0);
    PresentThreadConfig no_present{2, &Mock::init, nullptr, nullptr, &m};
    EXPECT_EQ(pt_start(&no_present), 0);
    PresentThreadConfig no_init{2, nullptr, &Mock::present, nullptr, &m};
    EXPECT_EQ(pt_start(&no_init), 0);
    EXPECT_EQ(pt_current(), -1);
    // Nonzero starting values prove that a refused submit writes zero to both outputs.
    uint64_t r = 9, w = 9;
    EXPECT_EQ(pt_submit(5, &r, &w), -1);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(w, 0u);
    // Each pass starts again after a stop, so this also checks that a restart begins at slot 0.
    for (int slots : {2, 3, 4}) {
        PresentThreadConfig c = m.config(slots);
        ASSERT_EQ(pt_start(&c), 1) << slots << " slots";
        EXPECT_EQ(pt_start(&c), 0) << "a second start while running";
        EXPECT_EQ(pt_current(), 0);
        pt_stop();
        EXPECT_EQ(pt_running(), 0);
    }
}

TEST(PresentThread, three_slots_are_used_round_robin_and_stats_survive_the_stop) {
    Mock m;
    PresentThreadConfig c = m.config(3);
    ASSERT_EQ(pt_start(&c), 1);
    // pt_submit returns the slot to draw into next, not the one submitted. From slot 0, four
    // submits with three slots return 1, 2, 0, 1.
    std::vector<int> seen{pt_current()};
    for (int i = 0; i < 4; ++i) {
        pt_drain();  // each present done before the next submit
        uint64_t r = 0;
        seen.push_back(pt_submit(uint64_t(i + 1), &r, nullptr));
    }
    pt_stop();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ(m.payloads, (std::vector<uint64_t>{1, 2, 3, 4}));
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 4u);
    EXPECT_EQ(st.presents, 4u);
    EXPECT_EQ(st.waits, 0u);
    EXPECT_EQ(st.slots, 3);
    EXPECT_GE(st.queue_high, 1);
    EXPECT_GE(st.present_ns_total, st.present_ns_max);
    pt_get_stats(nullptr);  // ignored
}

TEST(PresentThread, a_blocking_present_makes_the_second_submit_wait_once) {
    Mock m;
    m.set_gate(false);
    PresentThreadConfig c = m.config(2);
    ASSERT_EQ(pt_start(&c), 1);
    Stopper stop;
    ASSERT_EQ(pt_submit(1, nullptr, nullptr), 1);
    m.wait_entered(1);  // slot 0 is now presenting and held
    // Written by the producer thread and read only after join(), so they need no lock.
    uint64_t waited = 0;
    int second = -1;
    std::thread producer([&] { second = pt_submit(2, nullptr, &waited); });
    // Once the second submit is counted, slot 0 is presenting and slot 1 queued:
    // no slot is free, so it must wait for the gate.
    for (;;) {
        // The loop ends only if a submit is counted before it blocks: the gate stays shut until
        // the count reaches 2.
        PresentThreadStats st{};
        pt_get_stats(&st);
        if (st.submits == 2) break;
        std::this_thread::yield();
    }
    m.set_gate(true);
    producer.join();
    EXPECT_EQ(second, 0);
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.waits, 1u);
    EXPECT_GT(waited, 0u);
    // With a single wait, the total in the stats must equal the time reported to that caller.
    EXPECT_EQ(st.wait_ns, waited);
}

TEST(PresentThread, stop_presents_the_whole_queue_before_init_zero) {
    Mock m;
    m.set_gate(false);
    PresentThreadConfig c = m.config(3);
    ASSERT_EQ(pt_start(&c), 1);
    ASSERT_EQ(pt_submit(10, nullptr, nullptr), 1);
    m.wait_entered(1);
    ASSERT_EQ(pt_submit(11, nullptr, nullptr), 2);  // slot 1 stays queued behind the held present
    std::thread stopper([] { pt_stop(); });
    // pt_stop() cannot finish while slot 0 is held, so it runs on its own thread and the gate
    // opens here. The expected log is the same whichever of the two happens first.
    m.set_gate(true);
    stopper.join();
    EXPECT_EQ(m.log, (std::vector<std::string>{"init1", "present0", "present1", "init0"}));
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(pt_current(), -1);
}

TEST(PresentThread, every_result_nobody_takes_is_disposed_exactly_once) {
    Mock m;
    PresentThreadConfig c = m.config(2);
    ASSERT_EQ(pt_start(&c), 1);
    std::vector<uint64_t> taken;
    for (int i = 0; i < 6; ++i) {
        pt_drain();
        uint64_t r = 0;
        if (i % 2 == 0) {
            pt_submit(uint64_t(i), &r, nullptr);  // the caller takes the result
            // r can stay zero, as on the first pass, when nothing has been presented yet.
            if (r) taken.push_back(r);
        } else {
            pt_submit(uint64_t(i), nullptr, nullptr);  // the module disposes it
        }
    }
    pt_drain();
    // No later submit can collect the last results, so they must have been disposed by the time
    // this returns.
    pt_stop();
    // Six presents made results 1000..1005: each was taken or disposed once.
    for (uint64_t r = 1000; r < 1006; ++r) {
        const bool was_taken = std::count(taken.begin(), taken.end(), r) == 1;
        // Checks count() first because operator[] would insert an entry for a missing result.
        const int d = m.disposed.count(r) ? m.disposed[r] : 0;
        EXPECT_EQ(int(was_taken) + d, 1) << "result " << r;
    }
}

TEST(PresentThread, a_failed_init_returns_zero_and_never_runs_init_zero) {
    Mock m;
    m.init_ret = 0;
    PresentThreadConfig c = m.config(2);
    EXPECT_EQ(pt_start(&c), 0);
    EXPECT_EQ(pt_running(), 0);
    pt_stop();  // nothing to stop
    // The mock logs before returning its failure, so one "init1" is expected and no "init0" after
    // it.
    EXPECT_EQ(m.log, (std::vector<std::string>{"init1"}));
}

TEST(PresentThread, random_delays_keep_order_and_account_for_every_result) {
    Mock m;
    m.random_delay = true;
    PresentThreadConfig c = m.config(3);
    ASSERT_EQ(pt_start(&c), 1);
    // Fixed seeds repeat the sequence of random numbers, but the thread interleaving still varies
    // from run to run.
    std::mt19937 rng(11);
    std::vector<uint64_t> taken;
    const int n = 600;
    int last = pt_current();
    for (int i = 1; i <= n; ++i) {
        if (rng() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150));
        uint64_t r = 0;
        // Every fourth submit declines the result, so 150 of the 600 leave it to the module and
        // both paths mix under load.
        const int s = (i % 4 == 0) ? pt_submit(uint64_t(i), nullptr, nullptr) : pt_submit(uint64_t(i), &r, nullptr);
        ASSERT_GE(s, 0);
        ASSERT_NE(s, last) << "the submitted slot came straight back";
        last = s;
        if (r) taken.push_back(r);
    }
    // No drain comes first: the stop itself must present whatever is still queued for the 600
    // payloads to be complete.
    pt_stop();
    ASSERT_EQ(m.payloads.size(), size_t(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(m.payloads[size_t(i)], uint64_t(i + 1)) << "presented out of order";
    for (uint64_t r = 1000; r < 1000 + uint64_t(n); ++r) {
        // Adds up the times taken and disposed, so a lost result gives 0 and a doubled one gives
        // 2.
        const int t = int(std::count(taken.begin(), taken.end(), r));
        const int d = m.disposed.count(r) ? m.disposed[r] : 0;
        ASSERT_EQ(t + d, 1) << "result " << r;
    }
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, uint64_t(n));
    EXPECT_EQ(st.presents, uint64_t(n));
    // The queue can never hold more entries than there are slots.
    EXPECT_LE(st.queue_high, 3);
}

}  // namespace
