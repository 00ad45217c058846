// The dynamic-resolution tick over an injected clock and the renderer's
// stand-ins: when it runs at all, the hold reasons it picks, the state-load
// disturbance, forcing, the status read-out and the trace file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gl/gl_rt_mock.h"
#include "host/bringup.h"
#include "host/dynres_tick.h"
#include "host/frame_cadence.h"
#include "host/host_frame.h"
#include "host/savestate_notify.h"
#include "platform/clock.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_ring.h"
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
    // Game entry holds the first 5 s; windows are 0.5 s; 8 of each 17 ms wait in the pacer.
    for (int i = 0; i < 400; ++i) {
        dynres_add_pacer_wait(8000000);
        frame(17);
    }
    dynres_shutdown();
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_EQ(text.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << text;
    // One line per completed half-second window after the 5 s hold, at the controller's scale.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_NE(text.find(",4,0.539,0,58.82,\n"), std::string::npos) << text;  // 9 ms of work per 16.68 ms
    std::filesystem::remove(path);
}

TEST_F(DynresTick, the_frame_timing_controller_steps_down_under_load_and_up_after_headroom) {
    dynres_startup(1, 4, 0, nullptr);
    frame();
    frame();  // game entry holds 5 s
    clock_.ticks += 5000000000ull;
    // Every 16 ms interval is work: 0.96 of the NTSC period, two windows running.
    for (int i = 0; i < 200 && g_dynres.ft.downs == 0; ++i) frame(16);
    EXPECT_EQ(g_dynres.ft.level, 3);
    EXPECT_STREQ(g_dynres.ft.last_reason, "busy for two windows");
    EXPECT_STREQ(g_dynres.reason, "");
    const uint64_t down_at = clock_.ticks;
    // Then 12 of each 16 ms wait in the pacer: headroom, and after 5 s one scale up.
    for (int i = 0; i < 2000 && g_dynres.ft.ups == 0; ++i) {
        dynres_add_pacer_wait(12000000);
        frame(16);
    }
    EXPECT_EQ(g_dynres.ft.level, 4);
    EXPECT_STREQ(g_dynres.ft.last_reason, "headroom");
    EXPECT_GE(clock_.ticks - down_at, 5000000000ull);
    EXPECT_LT(clock_.ticks - down_at, 7000000000ull);
    EXPECT_EQ(g_dynres.ft.downs, 1u);
}

TEST_F(DynresTick, a_hold_reason_keeps_a_busy_controller_still) {
    dynres_startup(1, 4, 0, nullptr);
    frame();
    frame();
    clock_.ticks += 5000000000ull;
    s_presentation_fast_forward = 1;
    for (int i = 0; i < 200; ++i) frame(16);
    EXPECT_EQ(g_dynres.ft.level, 4);
    EXPECT_EQ(g_dynres.ft.windows, 0u);
    EXPECT_STREQ(g_dynres.reason, "fast-forward");
    s_presentation_fast_forward = 0;
}

// While the render thread records, the render-cost controller takes over at
// the renderer's scale and holds; when it stops, the frame-timing one does.
TEST_F(DynresTick, the_active_controller_follows_the_render_thread_and_holds_after_each_switch) {
    dynres_startup(1, 4, 0, nullptr);
    frame();
    frame();
    clock_.ticks += 5000000000ull;
    frame();
    ASSERT_FALSE(g_dynres.rt_on);
    {
        rtmock::Mock m;
        rtmock::Running run{m};
        RenderThreadConfig c = m.config(rtmock::kMiB);
        ASSERT_EQ(rt_start(&c), 1);
        RtBackendEnv e{};
        e.direct = gl_backend_get();
        const RtMirror mirror = {{-1, -1, -1, -1}, 0, 0, 0, 1, {0, 0, 1023, 511}};
        rth_begin_recording(&e, &mirror);
        dynres_note_load_disturbance(2.0);
        frame();
        EXPECT_TRUE(g_dynres.rt_on);
        EXPECT_STREQ(g_dynres.reason, "savestate load");
        const double t = double(clock_.ticks) / 1e9;
        EXPECT_NEAR(g_dynres.rt.hold_until, t + 0.5, 1e-6) << "a short hold for a state load";
        EXPECT_EQ(g_dynres.rt.level, 1) << "the renderer's scale (none without a pipeline, so the floor)";
        EXPECT_EQ(g_dynres.rt.descent_armed, 1u);
        EXPECT_EQ(gl_renderer_render_thread_measure(1), 1) << "measuring was switched on";
        // No render-thread frame is measured here: every window is thin.
        for (int i = 0; i < 120; ++i) frame(16);
        EXPECT_GT(g_dynres.rt.thin_windows, 0u);
        EXPECT_EQ(g_dynres.rt.thin_windows, g_dynres.rt.windows);
        EXPECT_EQ(g_dynres.rt.downs + g_dynres.rt.ups, 0u);
        char buf[2048];
        psx_dynres_status_json(buf, sizeof buf);
        EXPECT_EQ(std::string(buf).rfind("\"mode\":\"render_thread\",", 0), 0u) << buf;
        rth_end_recording();
    }
    frame();
    EXPECT_FALSE(g_dynres.rt_on);
    EXPECT_STREQ(g_dynres.reason, "render thread stopped");
    EXPECT_NEAR(g_dynres.ft.hold_until, double(clock_.ticks) / 1e9 + 1.0, 1e-6);
    EXPECT_EQ(gl_renderer_render_thread_measure(0), 0) << "measuring was switched off";
}

// The render-thread readings: the six counters are nanoseconds (cost, CPU,
// GPU) and counts; frame generation's cost is spread over generated frames.
TEST(DynresRtSample, counters_become_seconds_and_milliseconds_per_window) {
    PsxDynres d{};
    const uint64_t base[6] = {10, 50000000, 40000000, 30000000, 8, 1};
    std::memcpy(d.rt_costs_at_last, base, sizeof base);
    d.rt_wait_ns_at_last = 1000;
    struct Step {
        const char* name;
        uint64_t costs[6];
        uint64_t wait_ns, generated, measured, cost_ns;
        bool h;
        int32_t frames;
        double cost, wait, fg;
        double cpu_sum, gpu_sum;  // ms so far
    } steps[] = {
        {"two frames, ten generated at 1 ms each",
         {12, 70000000, 56000000, 40000000, 10, 1},
         2001000,
         10,
         5,
         5000000,
         false,
         2,
         0.030,
         0.002,
         0.010,
         16.0,
         10.0},
        {"no frame: the generated cost waits",
         {12, 70000000, 56000000, 40000000, 10, 1},
         2001000,
         14,
         5,
         5000000,
         false,
         0,
         0.0,
         0.0,
         0.0,
         16.0,
         10.0},
        {"then it is used",
         {13, 75000000, 60000000, 40000000, 10, 1},
         2001000,
         14,
         5,
         5000000,
         false,
         1,
         0.009,
         0.0,
         0.004,
         20.0,
         10.0},
        {"unmeasured: dropped",
         {14, 80000000, 64000000, 40000000, 10, 1},
         2001000,
         20,
         8,
         8000000,
         true,
         1,
         0.005,
         0.0,
         0.0,
         24.0,
         10.0},
        {"counters that went back start a new baseline",
         {1, 1000, 1000, 1000, 1, 0},
         5,
         20,
         8,
         8000000,
         false,
         0,
         0.0,
         0.0,
         0.0,
         24.0,
         10.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const DynrtSample smp =
            dynres_rt_sample(d, 1 / 60.0, 0.02, s.costs, s.wait_ns, s.generated, s.measured, s.cost_ns, s.h);
        EXPECT_EQ(smp.frames, s.frames);
        EXPECT_NEAR(smp.cost, s.cost, 1e-12);
        EXPECT_NEAR(smp.wait, s.wait, 1e-12);
        EXPECT_NEAR(smp.frame_generation_cost, s.fg, 1e-12);
        EXPECT_EQ(smp.skip, s.h ? 1u : 0u);
        EXPECT_DOUBLE_EQ(smp.period, 1 / 60.0);
        EXPECT_DOUBLE_EQ(smp.interval, 0.02);
        EXPECT_NEAR(d.cpu_sum, s.cpu_sum, 1e-9);
        EXPECT_NEAR(d.gpu_sum, s.gpu_sum, 1e-9);
    }
    EXPECT_EQ(d.cpu_n, 4u);
    EXPECT_EQ(d.gpu_n, 2u);
}

}  // namespace
