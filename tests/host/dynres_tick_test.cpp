// The dynamic-resolution tick over an injected clock and the renderer's
// stand-ins: when it runs at all, the hold reasons it picks, the state-load
// disturbance, forcing, the status read-out and the trace file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/bringup.h"
#include "host/dynres_tick.h"
#include "host/frame_cadence.h"
#include "host/host_frame.h"
#include "host/savestate_notify.h"
#include "platform/clock.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gpu/gpu.h"

namespace {

struct ManualClock {
    uint64_t ticks = 5000000000ull;  // ns
    platform::HostClock table() {
        return {[](void* u) { return static_cast<ManualClock*>(u)->ticks; },
                [](void*) { return uint64_t(1000000000ull); },
                [](void* u, uint64_t ns) { static_cast<ManualClock*>(u)->ticks += ns; }, this};
    }
};

class DynresTick : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = clock_.table();
        platform::set_host_clock_for_tests(&table_);
        gpu_init();
        gpu_write_gp1(0x03000000u);  // display on: a measured 15-bit picture
        saved_gl_ = g_gl_active;
        g_gl_active = 1;
        fntrace_restore_game_started(1);
        savestate_notify_reset_for_tests();
    }
    void TearDown() override {
        dynres_shutdown();
        g_dynres = PsxDynres{};
        g_gl_active = saved_gl_;
        fntrace_restore_game_started(0);
        savestate_notify_reset_for_tests();
        platform::set_host_clock_for_tests(nullptr);
        s_presentation_fast_forward = 0;
    }
    void frame(uint64_t ms = 16) {
        clock_.ticks += ms * 1000000ull;
        dynres_tick();
    }
    ManualClock clock_;
    platform::HostClock table_{};
    int32_t saved_gl_ = 0;
};

TEST_F(DynresTick, does_nothing_without_opengl_or_when_off) {
    dynres_startup(1, 4, 0, nullptr);
    g_gl_active = 0;
    frame();
    frame();
    EXPECT_EQ(g_dynres.last_stamp, 0u);  // no baselines either
    g_gl_active = 1;
    g_dynres.enabled = false;
    frame();
    EXPECT_EQ(g_dynres.last_stamp, 0u);
    // Floor equal to ceiling and no forced level: inert.
    dynres_startup(2, 2, 0, nullptr);
    EXPECT_FALSE(g_dynres.enabled);
    EXPECT_EQ(psx_dynres_force(2), -1);
}

TEST_F(DynresTick, first_tick_only_takes_baselines_then_game_entry_holds_five_seconds) {
    dynres_startup(1, 4, 0, nullptr);
    frame();
    EXPECT_NE(g_dynres.last_stamp, 0u);
    EXPECT_EQ(g_dynres.reason, nullptr);
    EXPECT_FALSE(g_dynres.game_started);  // the first tick decided nothing
    frame();
    ASSERT_NE(g_dynres.reason, nullptr);
    EXPECT_STREQ(g_dynres.reason, "game entry");
    const double t = double(clock_.ticks) / 1e9;
    EXPECT_NEAR(g_dynres.ft.hold_until, t + 5.0, 1e-6);
    frame();
    EXPECT_STREQ(g_dynres.reason, "game entry");  // kept while the hold runs
    clock_.ticks += 5000000000ull;
    frame();
    EXPECT_STREQ(g_dynres.reason, "");  // cleared once past the deadline
}

TEST_F(DynresTick, reasons_in_their_order_of_precedence) {
    dynres_startup(1, 4, 0, nullptr);
    frame();
    frame();  // game entry
    // Not started: boot, with the sample not measured.
    fntrace_restore_game_started(0);
    frame();
    EXPECT_STREQ(g_dynres.reason, "boot");
    fntrace_restore_game_started(1);
    frame();
    EXPECT_STREQ(g_dynres.reason, "game entry");  // started again
    s_presentation_fast_forward = 1;
    frame();
    EXPECT_STREQ(g_dynres.reason, "fast-forward");
    s_presentation_fast_forward = 0;
    gpu_write_gp1(0x03000001u);  // display off outranks fast forward
    s_presentation_fast_forward = 1;
    frame();
    EXPECT_STREQ(g_dynres.reason, "FMV or no display");
    gpu_write_gp1(0x03000000u);
    s_presentation_fast_forward = 0;
    // A state load's hold wins over everything before it and lasts its 2 seconds.
    dynres_note_load_disturbance(2.0);
    s_presentation_fast_forward = 1;
    frame();
    EXPECT_STREQ(g_dynres.reason, "savestate load");
    EXPECT_GE(g_dynres.ft.hold_until, double(clock_.ticks) / 1e9 + 2.0 - 1e-6);
    EXPECT_EQ(g_dynres.pending_load_hold, 0.0);  // consumed
    s_presentation_fast_forward = 0;
}

TEST_F(DynresTick, state_load_notification_reaches_the_tick_through_its_hook) {
    dynres_startup(1, 4, 0, nullptr);
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(g_dynres.pending_load_hold, 2.0);
}

TEST_F(DynresTick, force_and_release_return_the_controller_scale) {
    dynres_startup(1, 4, 3, nullptr);
    EXPECT_TRUE(g_dynres.enabled);
    EXPECT_EQ(g_dynres.ft.forced, 3);
    EXPECT_EQ(psx_dynres_force(9), 4);  // clamped to the ceiling
    EXPECT_EQ(psx_dynres_force(0), 4);  // released: the controller keeps its scale
    EXPECT_EQ(g_dynres.ft.forced, 0);
    EXPECT_STREQ(g_dynres.ft.last_reason, "force released");
    int enabled = -1, level = -1, floor = -1, ceiling = -1;
    psx_dynres_summary(&enabled, &level, &floor, &ceiling);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(floor, 1);
    EXPECT_EQ(level, 0);  // the renderer's own scale: none without a ready pipeline
    psx_dynres_summary(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(DynresTick, status_json_names_the_frame_timing_controller) {
    dynres_startup(1, 4, 0, nullptr);
    frame();
    frame();
    char buf[2048];
    psx_dynres_status_json(buf, sizeof buf);
    const std::string s = buf;
    EXPECT_EQ(s.rfind("\"enabled\":1,\"requested\":", 0), 0u) << s;
    EXPECT_NE(s.find("\"floor\":1,"), std::string::npos);
    EXPECT_NE(s.find("\"hold\":\"game entry\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"hold_s\":5.00"), std::string::npos) << s;
    EXPECT_NE(s.find("\"step_cost_ms\":4.000"), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 15), "\"up_blocked\":{}");
    EXPECT_EQ(s.find("render_thread"), std::string::npos);
    char tiny[8];
    psx_dynres_status_json(tiny, sizeof tiny);  // truncated, still terminated
    EXPECT_EQ(std::string(tiny).size(), 7u);
}

TEST_F(DynresTick, trace_writes_its_header_and_a_line_per_window) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("karvo_dynres_trace_" + std::to_string(::getpid()) + ".csv"))
                                 .string();
    dynres_startup(1, 4, 0, path.c_str());
    for (int i = 0; i < 400; ++i) frame(17);  // game entry holds the first 5 s; windows are 0.5 s
    dynres_shutdown();
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_EQ(text.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << text;
    // One line per completed half-second window after the 5 s hold, at the controller's scale.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_NE(text.find(",4,0.000,0,58.82,\n"), std::string::npos) << text;
    std::filesystem::remove(path);
}

}  // namespace
