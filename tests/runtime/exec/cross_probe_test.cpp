// Cross probe (watch list, per-frame summaries, trips, JSON) and the
// call/return watch window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "runtime/exec/cross_probe.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "state/freeze_heartbeat.h"
#include "support/test_bios.h"

namespace {

// Boots a test machine and empties the probe before each test, then pins the global frame counter
// to 1 so that expected frame numbers are fixed. The tests feed crossings in through cross() and
// read the results from the detail ring g_xdet, the per-frame ring g_xsum or the JSON text.
// TearDown puts the counter back, because it is shared by the whole test program.
class CrossProbe : public ::testing::Test {
protected:
    CPUState cpu{};
    uint64_t saved_frame = 0;
    void SetUp() override {
        test_machine_boot(&cpu);
        cross_probe_reset_for_tests();
        saved_frame = s_frame_count;
        s_frame_count = 1;
    }
    void TearDown() override {
        s_frame_count = saved_frame;
        unsetenv("PSX_XPROBE_WATCH");
        unsetenv("PSX_XPROBE_FRAME_TRIP");
        // Environment values are cached, so unsetenv alone would let the old watch list reach the
        // next test.
        platform::env_reset_cache_for_tests();
        cross_probe_reset_for_tests();
        test_machine_release();
    }
    // The fixed return address comes back as the src field of the detail entry. Phase 0 records a0
    // as the data and phase 1 records v0.
    void cross(uint32_t target, uint32_t phase = 0) {
        dirty_ram_xprobe_call_note(&cpu, target, 0x80010010u, phase);
    }
    std::string json(size_t cap = 1 << 20) {
        std::string b(cap, '\0');
        // The writer returns the length of the text, which trims the zero-filled buffer to it.
        b.resize(dirty_ram_xprobe_json(b.data(), cap));
        return b;
    }
};

TEST_F(CrossProbe, empty_watch_list_counts_nothing_whatever_the_thresholds) {
    dirty_ram_xprobe_arm(1, 1, 0);
    for (int i = 0; i < 5; ++i) cross(0x8001A954u);
    EXPECT_EQ(g_xdet_seq, 0u);
    EXPECT_EQ(g_xsum_seq, 0u);
}

TEST_F(CrossProbe, environment_watch_list_is_parsed_once_and_set_lists_win) {
    // Commas, semicolons, blanks and tabs all separate entries, and addresses are kept without
    // their segment bits (0x80046264 becomes 0x00046264). 0x10 and 16 are the same address yet
    // both count, so duplicates stay in the list. A bad word ends the list: 0x20 after "bad" is
    // lost.
    const struct {
        const char* text;
        int count;
        uint32_t last;
    } cases[] = {
        {"0x8001A954,0x80046264", 2, 0x00046264u},
        {" 0x10 ; 020\t16", 3, 16u},
        {"0x10,bad,0x20", 1, 0x10u},
        {"", 0, 0},
    };
    for (auto& c : cases) {
        cross_probe_reset_for_tests();
        setenv("PSX_XPROBE_WATCH", c.text, 1);
        platform::env_reset_cache_for_tests();
        // The list is read on a crossing, so one has to happen before the count means anything.
        cross(0x80000000u);
        EXPECT_EQ(dirty_ram_xprobe_watch_count(), c.count) << c.text;
        uint32_t a = 0;
        if (c.count) {
            ASSERT_EQ(dirty_ram_xprobe_watch_get(c.count - 1, &a), 1);
            EXPECT_EQ(a, c.last) << c.text;
        }
        EXPECT_EQ(dirty_ram_xprobe_watch_get(c.count, &a), 0);
    }
    std::string many;
    // Builds 33 addresses, 4 to 132; the list holds 32 and drops the last.
    for (int i = 1; i <= 33; ++i) many += std::to_string(i * 4) + ",";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
    cross_probe_reset_for_tests();
    dirty_ram_xprobe_watch_set("0x80020000");
    setenv("PSX_XPROBE_WATCH", "0x80030000", 1);
    platform::env_reset_cache_for_tests();
    cross(0x80030000u);
    EXPECT_EQ(g_xdet_seq, 0u);  // the set list was not overridden
    cross(0x80020000u);
    EXPECT_EQ(g_xdet_seq, 1u);
}

TEST_F(CrossProbe, crossings_are_summarised_per_frame_and_detailed_per_call) {
    dirty_ram_xprobe_watch_set("0x8001A954 0x80046264");
    // Register 4 (a0) and register 2 (v0) get different values so that the data field shows which
    // one each phase recorded.
    cpu.gpr[4] = 0x44;
    cpu.gpr[2] = 0x22;
    cross(0x8001A954u, 0);
    cross(0x0001A954u, 1);  // physical match, not counted towards 0x8001A954
    g_mixed_depth = 3;
    cross(0x80046264u);
    s_frame_count = 2;
    // The first crossing of frame 2 closes the summary of frame 1, which is why one summary exists
    // with three crossings while the detail ring already has four entries.
    cross(0x8001A954u);
    ASSERT_EQ(g_xsum_seq, 1u);
    EXPECT_EQ(g_xsum[0].frame, 1u);
    EXPECT_EQ(g_xsum[0].crossings, 3u);
    EXPECT_EQ(g_xsum[0].a954, 1u);
    EXPECT_EQ(g_xsum[0].depth_max, 3);
    EXPECT_EQ(g_mixed_depth, 0);  // reset when frame 2 opened
    ASSERT_EQ(g_xdet_seq, 4u);
    EXPECT_EQ(g_xdet[0].data, 0x44u);
    EXPECT_EQ(g_xdet[1].data, 0x22u);
    EXPECT_EQ(g_xdet[1].site, 21u);
    EXPECT_EQ(g_xdet[0].src, 0x80010010u);
    EXPECT_EQ(g_xdet[0].op, 6u);
}

TEST_F(CrossProbe, json_pushes_the_open_frame_each_time_and_never_overruns) {
    dirty_ram_xprobe_watch_set("0x8001A954");
    for (int i = 0; i < 30; ++i) cross(0x8001A954u);
    const std::string j = json();
    EXPECT_EQ(j.rfind("{\n    \"tripped\": 0, \"trip_frame\": 1, ", 0), 0u) << j;
    EXPECT_NE(j.find("    \"watched\": [{\"f\":1,"), std::string::npos);
    EXPECT_NE(j.find("\"op\":\"RES\""), std::string::npos);
    EXPECT_NE(j.find("\"op\":\"?\""), std::string::npos);
    // Frame 1 is still open, but writing the JSON pushes its summary first. The second call pushes
    // it again, so the sequence reaches 2.
    EXPECT_NE(j.find("],\n    \"summary\": [{\"f\":1,\"cr\":30,"), std::string::npos) << j;
    EXPECT_EQ(j.substr(j.size() - 5), "]\n  }");
    json();
    EXPECT_EQ(g_xsum_seq, 2u);
    std::string small(300, 'x');
    const size_t n = dirty_ram_xprobe_json(small.data(), small.size());
    EXPECT_LT(n, small.size());
    EXPECT_EQ(small[n], '\0');
}

TEST_F(CrossProbe, detail_starts_24_entries_before_the_open_frame) {
    dirty_ram_xprobe_watch_set("0x8001A954");
    for (int i = 0; i < 40; ++i) cross(0x8001A954u);
    // Entry 40 opens frame 5. Detail starts at 40 - 24 = 16 and runs to 40, which makes 25
    // objects.
    s_frame_count = 5;
    cross(0x8001A954u);
    const std::string j = json();
    const std::string detail = j.substr(j.find("\"detail\""));
    size_t objects = 0;
    for (size_t p = 0; (p = detail.find("{\"f\":", p)) != std::string::npos; ++p) objects++;
    EXPECT_EQ(objects, 25u);
}

TEST_F(CrossProbe, frame_trip_waits_for_the_warmup_then_halts_on_the_11th_crossing) {
    dirty_ram_xprobe_watch_set("0x8001A954");
    // The limit is 10 crossings per frame and the warm-up ends at frame 100.
    dirty_ram_xprobe_arm(10, 0, 100);
    s_frame_count = 99;
    for (int i = 0; i < 30; ++i) cross(0x8001A954u);  // before the warm-up: no trip
    s_frame_count = 100;
    for (int i = 0; i < 10; ++i) cross(0x8001A954u);
    // The exit happens in a child process, so the test program itself lives on.
    EXPECT_EXIT(cross(0x8001A954u), ::testing::ExitedWithCode(1), "");
}

TEST_F(CrossProbe, call_return_window_records_lo_but_not_hi) {
    EXPECT_EQ(callret_begin(&cpu, 0x80010000u, 0x80020000u), -1);
    // The window is half-open, so equal bounds hold no address and leave it disarmed.
    callret_arm(0x80010000u, 0x80010000u);
    EXPECT_EQ(callret_armed(), 0);
    callret_arm(0x80010000u, 0x80010100u);
    EXPECT_EQ(callret_begin(&cpu, 0x80010100u, 0x80020000u), -1);
    cpu.gpr[16] = 0x16;
    const int slot = callret_begin(&cpu, 0x80010000u, 0x80020000u);
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(g_callret_ring[0].s0, 0x16u);
    EXPECT_EQ(g_callret_ring[0].path, 0u);
    cpu.gpr[2] = 7;
    cpu.pc = 0x80010008u;
    callret_end(slot, &cpu, 5);
    EXPECT_EQ(g_callret_ring[0].path, 5u);
    EXPECT_EQ(g_callret_ring[0].end_v0, 7u);
    EXPECT_EQ(g_callret_ring[0].d_blocks_run, 0);
    EXPECT_EQ(g_callret_seq, 1u);
    // Arming again starts a new recording and sets the sequence back to 0.
    callret_arm(0x80010000u, 0x80010100u);
    EXPECT_EQ(g_callret_seq, 0u);
}

}  // namespace
