// Guest clock and device scheduler: deadlines, event splitting in the fixed
// device order, batching, freezes, uncharged calls, replay, conservative
// stepping and the resync after a state load. Devices are scripted fakes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_fixture.h"
#include "coreb_fakes.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"

namespace {

// Marks a device without a pending event. until() turns it into the largest 32-bit distance, and
// advance() never fires it.
constexpr uint64_t kNone = ~0ull;

// One logged device callback: the device name, the cycles it was told to advance, and the clock it
// saw during the call.
struct Call {
    std::string who;
    uint32_t n;
    uint64_t clock;
};

std::vector<Call> g_calls;
std::vector<std::pair<std::string, uint64_t>> g_fired;
// Absolute cycles, indexed by the enum below. An event fires once, since advance() sets its entry
// back to kNone.
uint64_t g_event_at[7];  // vblank, timers, cdrom, dma, sio, spu, test device
int g_reentry_probe = 0;
bool g_log_steps = true;

// These values index both g_event_at and k_names, so the three must keep the same order.
enum { kVblank, kTimers, kCdrom, kDma, kSio, kSpu, kTest };
const char* const k_names[7] = {"vblank", "timers", "cdrom", "dma", "sio", "spu", "test"};

// Devices report a distance, not an absolute cycle. An event that is due or past gives 0, which
// also keeps the unsigned subtraction from wrapping.
uint32_t until(int d) {
    if (g_event_at[d] == kNone) return 0xFFFFFFFFu;
    return g_event_at[d] <= psx_cycle_count ? 0 : (uint32_t)(g_event_at[d] - psx_cycle_count);
}

// Shared body of the fake advance callbacks. The clock already stands at the end of the step here,
// so an event fires in the step that reaches its cycle, and g_fired records the clock at that
// moment.
void advance(int d, uint32_t n) {
    if (g_log_steps) g_calls.push_back({k_names[d], n, psx_cycle_count});
    if (g_event_at[d] != kNone && psx_cycle_count >= g_event_at[d]) {
        g_fired.push_back({k_names[d], psx_cycle_count});
        g_event_at[d] = kNone;
    }
    if (g_reentry_probe) {
        // Disarmed before the nested calls, so the probe runs once even if one of them led back
        // here.
        g_reentry_probe = 0;
        uint64_t before = psx_cycle_count;
        psx_devices_service_to_now();  // must return at once
        psx_cyc_charge(3);             // only adds while in service
        EXPECT_EQ(psx_cycle_count, before + 3);
        // The charge went straight into the clock, so it is taken back to let the surrounding
        // service finish at its own target.
        psx_cycle_count = before;
    }
}

// The entries are matched by position. The SPU advance receives no cycle count and is logged with
// 0, and the last callback logs itself as "sched".
const PsxClockDevices k_fakes = {
    [] { return until(kVblank); },
    [](uint32_t n) { advance(kVblank, n); },
    [](uint32_t) { return until(kTimers); },
    [](uint32_t n) { advance(kTimers, n); },
    [](uint32_t) { return until(kCdrom); },
    [](uint32_t n) { advance(kCdrom, n); },
    [] { return until(kDma); },
    [](uint32_t n) { advance(kDma, n); },
    [](uint32_t) { return until(kSio); },
    [](uint32_t n) { advance(kSio, n); },
    [] { return until(kSpu); },
    [] { advance(kSpu, 0); },
    [] {
        g_calls.push_back({"sched", 0, psx_cycle_count});
    },
};

const PsxTestDevice k_test_device = {
    [](uint32_t) { return until(kTest); },
    [](uint32_t n) { advance(kTest, n); },
};

// Every test begins with no events, empty logs and the sample hook off. A typical test settles the
// devices at some cycle, plants events, moves the clock and then reads g_calls and g_fired.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        coreb_reset_clock();
        coreb_fakes_reset();
        for (uint64_t& e : g_event_at) e = kNone;
        g_calls.clear();
        g_fired.clear();
        g_log_steps = true;
        psx_cycles_set_devices(&k_fakes);
        psx_scheduler_set_test_device(&k_test_device);
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
    }
    void TearDown() override { coreb_reset_clock(); }

    // Devices synced at `at` with a fresh deadline.
    void settle_at(uint64_t at) {
        psx_cycle_count = at;
        psx_devices_service_to_now();
        // Settling may itself step the devices, so its log entries are dropped and the test sees
        // only its own.
        g_calls.clear();
        g_fired.clear();
    }
    // Cycle counts one device was advanced by, in call order, so a test can check how a catch-up
    // was split.
    std::vector<uint32_t> step_sizes(const char* who) {
        std::vector<uint32_t> out;
        for (const Call& c : g_calls)
            if (c.who == who) out.push_back(c.n);
        return out;
    }
};

TEST_F(ClockTest, deadline_is_the_nearest_event_clamped_to_1_and_16384) {
    // An event due right now still gives a deadline one cycle ahead, and one 20000 cycles away is
    // cut to 16384. The same cap applies when no device has an event.
    struct Case {
        int device;
        uint64_t in;
        uint64_t expect;
    } cases[] = {
        {kVblank, kNone, 16384}, {kTimers, 0, 1}, {kCdrom, 5, 5}, {kDma, 20000, 16384},
        {kSio, 300, 300},        {kSpu, 2, 2},    {kTest, 9, 9},
    };
    for (const Case& c : cases) {
        for (uint64_t& e : g_event_at) e = kNone;
        psx_cycle_count = 1000;
        // Adding kNone to 1000 would wrap round to 999, an event in the past, so the entry is left
        // unset.
        if (c.in != kNone) g_event_at[c.device] = 1000 + c.in;
        EXPECT_EQ(psx_devices_rovedeute_deadline(), 1000 + c.expect) << k_names[c.device];
        EXPECT_EQ(psx_next_service_cycle, 1000 + c.expect);
    }
}

uint64_t g_hook_now, g_hook_sched;
uint32_t g_hook_k;
int g_hook_calls;
// Keeps the arguments of the latest call for the test to check: the current clock, the number of
// periods due and the first point that was due.
void sample_hook(uint64_t now, uint32_t k, uint64_t scheduled) {
    g_hook_now = now;
    g_hook_k = k;
    g_hook_sched = scheduled;
    g_hook_calls++;
}

TEST_F(ClockTest, sample_hook_pulls_the_deadline_in_and_catches_up_in_one_call) {
    g_hook_calls = 0;
    psx_cycle_sample_hook = sample_hook;
    psx_cycle_sample_period = 100;
    settle_at(50);  // first service schedules the hook at the next multiple, 100
    EXPECT_EQ(g_hook_calls, 0);
    psx_cycle_count = 90;
    // No device has an event, so without the sample point at 100 the deadline would be 90 + 16384.
    EXPECT_EQ(psx_devices_rovedeute_deadline(), 100u);
    // At 330 the points 100, 200 and 300 have passed. They are reported by one call with a count
    // of 3, not by three calls.
    psx_cycle_count = 100 + 2 * 100 + 30;  // three periods due
    psx_devices_service_to_now();
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_hook_k, 3u);
    EXPECT_EQ(g_hook_sched, 100u);
    EXPECT_EQ(g_hook_now, 330u);
    EXPECT_EQ(psx_next_service_cycle, 400u);  // next sample at 400
}

// A load moves the clock back or forward; the sample points (and so the
// services they pull in) stay the multiples of the period, as in a run that
// never loaded.
TEST_F(ClockTest, sample_points_stay_on_the_period_multiples_across_a_load) {
    struct Case {
        uint64_t before, restored, want_next;
    } cases[] = {
        {5050, 1230, 1300},  // back: the point kept from before is far ahead
        {1230, 5050, 5100},  // forward: several periods due at once
        {1230, 1299, 1300},  // just before the kept point
        {1230, 1300, 1400},  // on a multiple: that point is due
    };
    psx_cycle_sample_hook = sample_hook;
    psx_cycle_sample_period = 100;
    for (const Case& c : cases) {
        settle_at(c.before);
        psx_cycle_count = c.restored;
        // A null CPU is accepted here: only the clock side is resynced.
        psx_cycles_resync_after_restore(nullptr);
        psx_devices_service_to_now();
        EXPECT_EQ(psx_next_service_cycle, c.want_next) << c.before << " -> " << c.restored;
    }
}

TEST_F(ClockTest, synced_service_does_no_stepping_but_runs_due_checks) {
    settle_at(0);
    // Read after settling, so that a check run by the first service is not counted.
    int watchdog = g_coreb_fakes.watchdog;
    psx_devices_service_to_now();
    EXPECT_TRUE(g_calls.empty());
    // With nothing to step, the service still computes a new deadline: 0 + 16384.
    EXPECT_EQ(psx_next_service_cycle, 16384u);
    EXPECT_EQ(g_coreb_fakes.watchdog, watchdog);  // next watchdog at 0x10000
    psx_cycle_count = 0x10000;
    psx_devices_service_to_now();
    EXPECT_EQ(g_coreb_fakes.watchdog, watchdog + 1);
}

// A catch-up normally stops one cycle before the event and then takes a step of 1. Here that first
// part would be 0 cycles long, and no empty step may be made for it.
TEST_F(ClockTest, event_one_cycle_ahead_is_a_single_step) {
    settle_at(1000);
    g_event_at[kCdrom] = 1001;
    psx_cycle_count = 1001;
    psx_devices_service_to_now();
    EXPECT_EQ(step_sizes("cdrom"), std::vector<uint32_t>{1});
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].second, 1001u);
}

TEST_F(ClockTest, event_inside_a_catch_up_is_split_at_its_cycle) {
    settle_at(1000);
    g_event_at[kTimers] = 1007;
    psx_cycle_count = 1100;
    psx_devices_service_to_now();
    // From 1000 the steps end at 1006, 1007 and 1100. The event gets a step of its own, so the
    // device sees exactly 1007 on the clock when it fires.
    EXPECT_EQ(step_sizes("timers"), (std::vector<uint32_t>{6, 1, 93}));
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0], (std::pair<std::string, uint64_t>{"timers", 1007}));
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 1100u);
    EXPECT_EQ(psx_cycle_count, 1100u);
}

// The post-load probe's counters fill only while it is armed: each device
// advance counts once with its cycles and the largest is kept.
TEST_F(ClockTest, post_load_diagnostics_count_device_advances_while_armed) {
    struct Row {
        uint32_t diag;
        uint64_t calls, sum, svc;
        uint32_t max;
    };
    uint64_t base = 1000;
    // Calls are counted per step, not per device callback. The armed row has three steps, 6 + 1 +
    // 93 = 100 cycles, the largest 93, all in one service.
    for (const Row& r : {Row{0, 0, 0, 0, 0}, Row{1, 3, 100, 1, 93}}) {
        SCOPED_TRACE(r.diag);
        // Moves on to a later stretch of the clock, so the second row does not step backwards from
        // where the first ended.
        base += 10000;
        settle_at(base);
        g_plp_adv_calls = g_plp_adv_sum = g_plp_svc_calls = 0;
        g_plp_adv_max_chunk = 0;
        g_plp_cycle_diag = r.diag;
        g_event_at[kTimers] = base + 7;  // splits the catch-up into 6, 1 and 93
        psx_cycle_count = base + 100;
        psx_devices_service_to_now();
        // Disarmed before the checks, so that later services cannot add to the counters.
        g_plp_cycle_diag = 0;
        EXPECT_EQ(g_plp_adv_calls, r.calls);
        EXPECT_EQ(g_plp_adv_sum, r.sum);
        EXPECT_EQ(g_plp_adv_max_chunk, r.max);
        EXPECT_EQ(g_plp_svc_calls, r.svc);
    }
    g_plp_adv_calls = g_plp_adv_sum = g_plp_svc_calls = 0;
    g_plp_adv_max_chunk = 0;
}

// Both events are at 4, so the order within the step decides which fires first: SIO is advanced
// before DMA.
TEST_F(ClockTest, each_step_advances_devices_in_the_fixed_order_at_the_step_end) {
    settle_at(0);
    g_event_at[kSio] = 4;
    g_event_at[kDma] = 4;
    // The test sets the clock to 4, yet the callbacks see 0, 3 and 4. The service takes the clock
    // back to the synced cycle and moves it forward step by step, so a device never sees time it
    // has not reached.
    psx_cycle_count = 4;
    psx_devices_service_to_now();
    std::vector<std::string> order;
    for (const Call& c : g_calls)
        order.push_back(c.who + ":" + std::to_string(c.n) + "@" + std::to_string(c.clock));
    const std::vector<std::string> want =
        {
            "sched:0@0",  //
            "sio:3@3",    "cdrom:3@3", "dma:3@3",  "timers:3@3",
            "vblank:3@3", "spu:0@3",   "test:3@3",  // no scheduled events
            "sio:1@4",    "cdrom:1@4", "dma:1@4",  "timers:1@4",
            "vblank:1@4", "spu:0@4",   "test:1@4", "sched:0@4",
        };
    EXPECT_EQ(order, want);
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[0].first, "sio");
    EXPECT_EQ(g_fired[1].first, "dma");
}

TEST_F(ClockTest, first_charge_opens_a_batch_limited_to_64) {
    settle_at(0);
    g_event_at[kVblank] = 1000;
    psx_devices_rovedeute_deadline();
    // The charge that opens a batch is not compared with the limit, so 100 may stay pending above
    // a limit of 64. The next charge, even of 1, commits all 101.
    psx_cyc_charge(100);
    EXPECT_EQ(g_psx_cyc_batch, 100u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 64u);
    EXPECT_EQ(psx_cycle_count, 0u);
    // The getter adds the pending batch to the committed clock. Reading psx_cycle_count directly
    // misses the 100 pending cycles.
    EXPECT_EQ(psx_get_cycle_count(), 100u);
    psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 101u);
}

TEST_F(ClockTest, batch_near_the_deadline_commits_and_services) {
    settle_at(0);
    g_event_at[kCdrom] = 10;
    // The event was planted after settling, so the deadline must be computed again. Otherwise it
    // would still be 16384 and the batch limit would be 64 instead of 10.
    psx_devices_rovedeute_deadline();
    psx_cyc_charge(4);
    EXPECT_EQ(g_psx_cyc_batch_limit, 10u);
    psx_cyc_charge(5);
    // 4 + 5 = 9 is below the limit of 10 and stays pending. One more cycle reaches the limit, and
    // the event is served at exactly cycle 10.
    EXPECT_EQ(g_psx_cyc_batch, 9u);
    EXPECT_TRUE(g_fired.empty());
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 10u);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].second, 10u);
}

TEST_F(ClockTest, deferred_batches_wait_for_the_function_end) {
    settle_at(0);
    // A nesting depth of 2, as if two functions were open. The 20000 cycles lie past the deadline
    // at 16384 but stay pending until the outer level ends.
    g_psx_cyc_bb_defer = 2;
    psx_cyc_charge(20000);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_cycle_count, 20000u);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 20000u);
}

TEST_F(ClockTest, batch_overflow_commits_the_older_part_first) {
    settle_at(0);
    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(0xFFFFFFF0u);
    psx_cyc_charge(0x20u);
    // The sum is 0x100000010, which does not fit in the 32-bit batch. A wrapped batch would have
    // kept only 0x10, so the first charge has to be in the 64-bit clock before the second is
    // taken.
    EXPECT_EQ(psx_cycle_count, 0xFFFFFFF0ull + 0x20);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    // The deferral depth is global and would hold back commits in later tests.
    g_psx_cyc_bb_defer = 0;
}

TEST_F(ClockTest, zero_commit_and_nested_service_change_nothing) {
    settle_at(500);
    uint64_t deadline = psx_next_service_cycle;
    psx_advance_cycles_slow(0);
    EXPECT_EQ(psx_cycle_count, 500u);
    EXPECT_EQ(psx_next_service_cycle, deadline);
    // Arms the probe in advance(), which calls the service again from inside the step to 510. The
    // flag reading 0 afterwards proves that the probe ran.
    g_reentry_probe = 1;
    psx_cycle_count = 510;
    psx_devices_service_to_now();
    EXPECT_EQ(g_reentry_probe, 0);
    EXPECT_EQ(psx_cycle_count, 510u);
}

TEST_F(ClockTest, mmio_sync_commits_pending_charges_and_catches_devices_up) {
    settle_at(0);
    psx_cyc_charge(30);
    EXPECT_EQ(psx_cycle_count, 0u);
    // Devices must be current before a register access sees them, so the 30 pending cycles are
    // committed and stepped at once, although neither the batch limit nor the deadline was
    // reached.
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, 30u);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 30u);
    g_calls.clear();
    psx_devices_mmio_sync();  // already synced: only the deadline moves
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(psx_next_service_cycle, 30u + 16384);
}

TEST_F(ClockTest, render_pass_freeze_leaves_no_trace) {
    settle_at(100);
    psx_cyc_charge(5);
    // Taken with 5 cycles still pending, so the end of the freeze has to bring back an open batch
    // as well as the clock and the deadline.
    uint64_t count = psx_cycle_count, deadline = psx_next_service_cycle;
    uint32_t batch = g_psx_cyc_batch, limit = g_psx_cyc_batch_limit;
    PsxCycleFreezeSave save;
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
    EXPECT_EQ(g_psx_render_pass_active, 1u);
    PsxCycleFreezeSave again;
    // A second freeze is refused while one is active, so the caller must check the result before
    // ending it.
    EXPECT_EQ(psx_cycle_freeze_begin(&again, 0, nullptr), 0);
    // 50000 cycles pass the 16384 deadline several times over, yet no device is advanced while
    // time is frozen.
    for (int i = 0; i < 50000; i++) psx_cyc_charge(1);
    psx_cyc_batch_flush();
    EXPECT_GE(psx_cycle_count, count + 50000);
    EXPECT_TRUE(g_calls.empty());
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(g_psx_render_pass_active, 0u);
    EXPECT_EQ(psx_cycle_count, count);
    EXPECT_EQ(psx_next_service_cycle, deadline);
    EXPECT_EQ(g_psx_cyc_batch, batch);
    EXPECT_EQ(g_psx_cyc_batch_limit, limit);
}

int g_overruns;
TEST_F(ClockTest, freeze_overrun_is_called_once) {
    settle_at(0);
    g_overruns = 0;
    PsxCycleFreezeSave save;
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 1000, [] { g_overruns++; }), 1);
    // Each of the ten advances is past the limit of 1000, but the callback runs only for the
    // first. The overrun does not thaw: the devices stay idle and the end still returns the clock
    // to 0.
    for (int i = 0; i < 10; i++) psx_advance_cycles(20000);
    EXPECT_EQ(g_overruns, 1);
    EXPECT_TRUE(g_calls.empty());
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(psx_cycle_count, 0u);
}

// In contrast to an overrun freeze, passing the budget ends the freeze by itself, and the cycles
// counted so far become real time.
TEST_F(ClockTest, uncharged_call_over_budget_thaws_and_keeps_its_time) {
    settle_at(0);
    PsxCycleFreezeSave save;
    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 1000), 1);
    EXPECT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 0);
    for (int i = 0; i < 5000; i++) psx_cyc_charge(1);
    psx_cyc_batch_flush();
    EXPECT_EQ(g_psx_guest_time_frozen, 0u);  // thawed at the first check past 1,000 cycles
    EXPECT_EQ(psx_cycle_count, 5000u);
    // Only a lower bound is checked, because charges are committed in batches and the exact cycle
    // of the thaw depends on where a batch ends.
    EXPECT_GT(psx_cycles_devices_synced_cycle(), 1000u);  // devices serviced again after the thaw
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 5000u);
    // A result of 0 says that the thaw already ended the freeze. The clock must not be put back
    // here, or the 5000 cycles would be lost.
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);
    EXPECT_EQ(psx_cycle_count, 5000u);
}

TEST_F(ClockTest, uncharged_call_within_budget_charges_nothing) {
    settle_at(0);
    PsxCycleFreezeSave save;
    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 100000), 1);
    psx_advance_cycles(700);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 700u);
    EXPECT_TRUE(g_calls.empty());
    // A result of 1 means the call stayed within its budget: the clock returns to 0 and the count
    // of 700 is cleared.
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
    EXPECT_EQ(psx_cycle_uncharged_end(nullptr), 0);
}

TEST_F(ClockTest, cycle_replay_needs_a_shadow_replay_and_nests_once) {
    settle_at(40);
    // Refused without an active load/store replay, and the live clock stays untouched.
    EXPECT_EQ(psx_cycle_replay_begin(10), 0);
    EXPECT_EQ(psx_cycle_count, 40u);
    g_ls_replay_active = 1;
    ASSERT_EQ(psx_cycle_replay_begin(10), 1);
    EXPECT_EQ(psx_cycle_replay_begin(20), 0);
    psx_advance_cycles(5);
    EXPECT_TRUE(g_calls.empty());
    // The replay clock started at 10 and ran 5 cycles. The refused nested begin did not move it to
    // 20. Ending returns 15 and brings back the live 40.
    EXPECT_EQ(psx_cycle_replay_end(), 15u);
    EXPECT_EQ(psx_cycle_count, 40u);
    psx_advance_cycles(5);  // replay without cycle replay drops cycles
    EXPECT_EQ(psx_cycle_count, 40u);
    g_ls_replay_active = 0;
}

TEST_F(ClockTest, conservative_stepping_steps_every_cycle) {
    settle_at(0);
    g_event_step_conservative = 1;
    psx_advance_cycles(5);
    g_event_step_conservative = 0;
    // The parentheses matter: this is five elements of value 1, one for each cycle.
    EXPECT_EQ(step_sizes("sio"), (std::vector<uint32_t>(5, 1)));
    EXPECT_EQ(psx_cycle_count, 5u);
    // A deadline of 0 has always passed, so the next advance goes into the service again, however
    // small it is.
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 5u);
}

TEST_F(ClockTest, scaled_charges_keep_the_remainder) {
    settle_at(0);
    psx_guest_cycle_scale_set(4);
    EXPECT_EQ(g_psx_gcs_recip_q16, 16384u);
    // Each charge is worth 16384 of 65536, a quarter cycle. Three charges only fill the remainder
    // and the fourth carries into one whole cycle.
    for (int i = 0; i < 4; i++) psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 1u);
    // Scaled cycles go to the clock directly and do not wait in the batch.
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    psx_guest_cycle_scale_set(1);
}

TEST_F(ClockTest, resync_without_timing_fields_resets_the_load_shadow) {
    CPUState cpu;
    coreb_init_cpu(&cpu);
    cpu.load_stall[0] = 9;
    cpu.pending_load = 4;
    cpu.last_load_time = 5;
    psx_cycle_count = 123456;
    // Pending cycles belong to the time before the load. They are dropped, not added: the devices
    // end up synced at 123456, not 123463.
    g_psx_cyc_batch = 7;
    // Says that the loaded state carried no CPU timing fields, so the values set above are stale.
    // The ready times become the current clock, which means nothing is left to wait for.
    g_boot_state_cpu_timing_restored = 0;
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(cpu.muldiv_ready, 123456u);
    EXPECT_EQ(cpu.gte_ready, 123456u);
    EXPECT_EQ(cpu.load_stall[0], 0);
    EXPECT_EQ(cpu.pending_load, PSX_NO_REG);
    EXPECT_EQ(cpu.stalled_reg, PSX_NO_REG);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 123456u);
    g_psx_cyc_bb_defer = 1;  // count the step's own cycle in the batch
    psx_cyc_step(&cpu, 0);
    EXPECT_EQ(g_psx_cyc_batch, 1u);  // full cost: no stall shadow
    g_psx_cyc_bb_defer = 0;
}

TEST_F(ClockTest, instruction_step_runs_in_the_load_shadow) {
    settle_at(0);
    CPUState cpu;
    coreb_init_cpu(&cpu);
    // Deferral keeps the charges in the batch, so g_psx_cyc_batch counts the charged steps
    // exactly.
    g_psx_cyc_bb_defer = 1;
    cpu.pending_load = 8;
    cpu.last_load_time = 2;
    psx_cyc_step(&cpu, 0);  // charges 1, retires the load into slot 8
    // The step that retires the load is charged in full and leaves the shadow at 2. Only the
    // following two steps are paid from it, so four steps cost 2 cycles.
    EXPECT_EQ(g_psx_cyc_batch, 1u);
    EXPECT_EQ(cpu.stall_slot, 8);
    EXPECT_EQ(cpu.load_stall[8], 2);
    psx_cyc_step(&cpu, 0);  // free
    psx_cyc_step(&cpu, 0);  // free
    psx_cyc_step(&cpu, 0);  // charged again
    EXPECT_EQ(g_psx_cyc_batch, 2u);
    cpu.pending_load = 8;
    cpu.last_load_time = 4;
    // The second argument is a register mask, bit n for register n. It clears the shadow of a
    // register that is read, but not one retired in the same step.
    psx_cyc_step(&cpu, 1u << 8);  // names r8 later: the shadow survives this step
    psx_cyc_step(&cpu, 1u << 8);  // reads r8: shadow cleared, but consumed first
    psx_cyc_step(&cpu, 0);
    // Without the clear, the two steps after the load retired would have left 2 of its 4 cycles.
    EXPECT_EQ(cpu.load_stall[8], 0);
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

}  // namespace
