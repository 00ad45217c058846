// Telemetry switches: interval and bench-window parsing, the bench line, the
// frame report and the FPS readout texts, driven by an injected clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_switches.h"
#include "host/host_telemetry.h"
#include "host/netplay_host.h"
#include "platform/env.h"
#include "support/fake_clock.h"

namespace {

// Checks telemetry at two levels. Parsers and text builders are called directly with tables of
// input and expected result, while the TelemetryRun fixture drives the per-frame hooks on a fake
// clock and searches the captured output. Switches come from environment variables read through a
// cache, so a test sets them, drops the cache and only then runs frames. Telemetry state is
// global, so it has to be cleared between runs.
TEST(TelemetrySwitches, perf_interval_must_be_a_whole_number_and_is_clamped) {
    const struct {
        const char* text;
        bool ok;
        uint32_t ms;
    } cases[] = {
        {"100", true, 250}, {"5000", true, 5000}, {"999999999", true, 600000}, {"5s", false, 5000},
        {"", false, 5000},  {"-3", true, 250},    {" 7", true, 250},           {"12x", false, 5000},
    };
    // The preset of 5000 shows that rejected text leaves the caller's value alone. Text that
    // parses is clamped to 250..600000, so "-3" succeeds and becomes 250, while "12x" fails on its
    // trailing letter.
    for (const auto& c : cases) {
        uint32_t ms = 5000;
        EXPECT_EQ(runtime_perf_parse_interval(c.text, &ms), c.ok) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
}

TEST(TelemetrySwitches, bench_window_needs_start_at_least_1_and_end_after_start) {
    const struct {
        const char* text;
        bool ok;
        uint64_t start, end;
    } cases[] = {
        {"100:200", true, 100, 200}, {"1:2", true, 1, 2},   {"10:10", false, 0, 0},
        {"0:5", false, 0, 0},        {"5:", false, 0, 0},   {"5", false, 0, 0},
        {":5", false, 0, 0},         {"5:9x", false, 0, 0}, {"9:5", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Both start at 0, so a rejected window must leave them unwritten: even "5:9x", whose
        // start is valid, may not store the 5.
        uint64_t s = 0, e = 0;
        EXPECT_EQ(runtime_perf_parse_bench(c.text, &s, &e), c.ok) << c.text;
        EXPECT_EQ(s, c.start) << c.text;
        EXPECT_EQ(e, c.end) << c.text;
    }
}

// One space between the title and the readout.
TEST(TelemetrySwitches, fps_texts_show_the_display_rate_only_when_known) {
    EXPECT_EQ(fps_title_text("Game", 59.9, 1.0, 0), "Game [Game 60 fps 1.00x]");
    EXPECT_EQ(fps_title_text("Game", 30, 0.5, 120), "Game [Game 30 fps 0.50x | Display 120 fps]");
    EXPECT_EQ(fps_status_text(50, 1.0, 0), "Game 50 FPS  1.00x");
    EXPECT_EQ(fps_status_text(50, 1.0, 144), "Game 50 FPS  1.00x | Display 144 FPS");
    // A 400-character title must be cut so that the whole text stays within 255 characters.
    EXPECT_LE(fps_title_text(std::string(400, 'x'), 1, 1, 1).size(), 255u);
}

// Fixture for tests that run whole frames. It installs the fake clock before clearing telemetry,
// and uninstalls it last, so both resets happen under fake time.
struct TelemetryRun : ::testing::Test {
    karvo_test::FakeClock clock{1000000000ull, 1000000000ull};
    void SetUp() override {
        clock.install();
        host_telemetry_reset_for_tests();
        s_frame_count = 0;
        s_fps_telemetry_enabled = 0;  // keep the readout out of these runs
    }
    void TearDown() override {
        for (const char* n :
             {"PSX_RUNTIME_PERF_DIAG", "PSX_RUNTIME_PERF_DIAG_MS", "PSX_BENCH_WINDOW", "PSX_FRAME_REPORT_MS"})
            unsetenv(n);
        // Dropped after the variables are unset, so the next test does not get this one's cached
        // values.
        platform::env_reset_cache_for_tests();
        host_telemetry_reset_for_tests();
        s_frame_count = 0;
        s_fps_telemetry_enabled = -1;
        clock.uninstall();
    }
    // Runs frames first..last, 16 ms apart, and answers what went to stdout.
    std::string run(uint64_t first, uint64_t last) {
        int local = 0;
        testing::internal::CaptureStdout();
        for (uint64_t f = first; f <= last; ++f) {
            // The counter is set before the hook, which takes no frame number as an argument.
            s_frame_count = f;
            host_telemetry_frame(&local);
            // Time moves between the two hooks, so the 16 ms fall inside the frame and none pass
            // between one frame's end and the next one's start.
            clock.advance_ns(16000000);
            runtime_perf_frame_end();
        }
        return testing::internal::GetCapturedStdout();
    }
};

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

TEST_F(TelemetryRun, bench_window_prints_one_line_at_its_end_frame) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "100", 1);
    setenv("PSX_BENCH_WINDOW", "100:200", 1);
    platform::env_reset_cache_for_tests();
    // The window closes at frame 200; the 60 frames after it would expose a second bench line.
    const std::string out = run(1, 260);
    EXPECT_NE(out.find("karvo: runtime perf diagnostics enabled: interval=250 ms, bench=100:200\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, "[BENCH] window=100:200 frames=100 "), 1u) << out;
    // The requested 100 ms was raised to the 250 ms minimum.
    EXPECT_EQ(g_runtime_perf.interval_ms, 250u);
    // 260 frames of 16 ms is 4.16 s: a periodic line every 250 ms after the first snapshot.
    EXPECT_GE(count_of(out, "karvo: runtime cadence: "), 15u);
    EXPECT_TRUE(g_runtime_perf.bench_done);
}

TEST_F(TelemetryRun, invalid_settings_are_reported_and_defaults_stay) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "5s", 1);
    setenv("PSX_BENCH_WINDOW", "10:10", 1);
    platform::env_reset_cache_for_tests();
    // Standard error is captured here because run() captures only standard output.
    testing::internal::CaptureStderr();
    const std::string out = run(1, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("karvo: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'\n"), std::string::npos);
    EXPECT_NE(err.find("karvo: ignoring invalid PSX_BENCH_WINDOW='10:10' (expected start:end, start >= 1, "
                       "end > start)\n"),
              std::string::npos);
    // The rejected interval falls back to 5000 ms, and the line ends right after it because no
    // bench window was accepted.
    EXPECT_NE(out.find("karvo: runtime perf diagnostics enabled: interval=5000 ms\n"), std::string::npos)
        << out;
    EXPECT_FALSE(g_runtime_perf.bench_on);
}

TEST_F(TelemetryRun, guest_work_is_the_time_between_host_frames) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    platform::env_reset_cache_for_tests();
    run(1, 11);
    // run() stamps the frame end after advancing the clock: no gap yet.
    EXPECT_EQ(g_runtime_perf.guest_ticks, 0u);
    int local = 0;
    // These 5 ms pass after frame 11 has ended and before frame 12 starts, which is the gap
    // counted as guest work.
    clock.advance_ns(5000000);
    s_frame_count = 12;
    // The hook is called without run(), so its output is captured here and dropped.
    testing::internal::CaptureStdout();
    host_telemetry_frame(&local);
    testing::internal::GetCapturedStdout();
    // The fake clock's ticks are nanoseconds here: 5 ms is 5000000 ticks.
    EXPECT_EQ(g_runtime_perf.guest_ticks, 5000000u);
}

TEST_F(TelemetryRun, frame_report_prints_at_its_interval) {
    setenv("PSX_FRAME_REPORT_MS", "1000", 1);
    platform::env_reset_cache_for_tests();
    const std::string out = run(1, 200);  // 3.2 s
    EXPECT_NE(out.find("karvo: frame report every 1000 ms\n"), std::string::npos);
    // At 16 ms a frame, 1000 ms is first passed after 63 frames, or 1008 ms. Three such spans take
    // 3024 ms and a fourth would need 4032, beyond the 3.2 s run. The rate is 63 / 1.008 = 62.5.
    EXPECT_EQ(count_of(out, "karvo: frames="), 3u) << out;
    EXPECT_NE(out.find("fps=62.5 "), std::string::npos) << out;
}

TEST_F(TelemetryRun, frame_report_off_when_unset_or_negative) {
    for (const char* v : {"", "-5", "0"}) {
        // The fixture resets once per test, so each value needs its own reset, or settings from
        // the previous value could remain.
        host_telemetry_reset_for_tests();
        setenv("PSX_FRAME_REPORT_MS", v, 1);
        platform::env_reset_cache_for_tests();
        const std::string out = run(1, 100);
        // This prefix matches both the "frame report every" announcement and the "frames=" lines,
        // so neither may appear.
        EXPECT_EQ(out.find("karvo: frame"), std::string::npos) << v;
    }
}

}  // namespace

namespace {

TEST_F(TelemetryRun, fps_readout_prints_once_a_second_on_stderr) {
    const bool saved = g_headless;
    g_headless = true;  // no window, no status line: only the stderr line
    s_fps_telemetry_enabled = 1;
    // Zero makes the next frame start a new measurement.
    s_fps_last_time = 0;
    testing::internal::CaptureStderr();
    // Frame 64 comes 63 * 16 = 1008 ms after frame 1. The next line would be due at frame 127, so
    // stopping at 126 leaves exactly one.
    run(1, 126);  // frame 1 starts the measurement; frame 64 is the first a second later
    const std::string err = testing::internal::GetCapturedStderr();
    g_headless = saved;
    EXPECT_EQ(count_of(err, "[FPS] game: "), 1u) << err;
    EXPECT_NE(err.find("[FPS] game: 62.5 fps (1.04x) | frames: 64\n"), std::string::npos) << err;
}

}  // namespace

namespace {

TEST(TelemetrySwitches, fps_line_carries_netplay_timing_per_timed_frame) {
    // The last value is the tick rate: 40000000 ticks at 1000000000 a second are 40 ms, or 10.00
    // ms for each of 4 frames. Replay is 2 / 4 = 50%.
    const FpsNetplayTiming t{40000000, 10000000, 2, 4, 1000000000};  // 40 ms, 10 ms, 2 replayed, 4 frames
    const struct {
        const FpsNetplayTiming* timing;
        std::vector<uint32_t> gaps;
        const char* line;
    } cases[] = {
        {nullptr, {16, 40}, "[FPS] game: 59.9 fps (1.00x) | frames: 600\n"},
        {&t,
         {},
         "[FPS] game: 59.9 fps (1.00x) | frames: 600 | guest=10.00 ms/f admit=2.50 ms/f replay=50% "
         "present_gap_p95=0 ms max=0 ms (n=4)\n"},
        // sorted 5 16 17 40: p95 is index (3 * 95) / 100 = 2
        {&t,
         {40, 16, 5, 17},
         "[FPS] game: 59.9 fps (1.00x) | frames: 600 | guest=10.00 ms/f admit=2.50 ms/f "
         "replay=50% present_gap_p95=17 ms max=40 ms (n=4)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(fps_line_text(59.94, 1.0, 600, c.timing, c.gaps), c.line);
    // With 100 gaps the index is (99 * 95) / 100 = 94, still a 16; the 90 sits at index 99 and
    // shows only as the maximum.
    std::vector<uint32_t> many(100, 16);
    many[99] = 90;  // one slow present stays out of the 95th percentile
    EXPECT_NE(fps_line_text(60, 1, 1, &t, many).find("present_gap_p95=16 ms max=90 ms"), std::string::npos);
}

TEST_F(TelemetryRun, fps_readout_reports_and_resets_netplay_timing_only_when_on) {
    // The netplay tail needs both the switch on and at least one timed frame. Without either, the
    // line ends at the frame count and the counters keep their values.
    const struct {
        int32_t timing_on;
        uint64_t timed_frames;
        const char* tail;  // what follows the frame count on the first line
        bool reset;
    } cases[] = {
        {0, 10, "\n", false},
        {1, 0, "\n", false},
        {1, 10, " | guest=12.00 ms/f admit=3.00 ms/f replay=0% present_gap_p95=17 ms max=128 ms (n=10)\n",
         true},
    };
    const bool saved = g_headless;
    g_headless = true;
    for (const auto& c : cases) {
        host_telemetry_reset_for_tests();
        s_fps_telemetry_enabled = 1;
        s_fps_last_time = 0;
        s_np_timing_enabled = c.timing_on;
        // Over 10 timed frames, 120000000 ticks give 12.00 ms each and the 30000000 below give
        // 3.00 ms.
        s_np_guest_ticks = 120000000;
        s_np_admit_ticks = 30000000;
        s_np_timing_frames = c.timed_frames;
        // The log keeps the first 128 gaps, not the latest: 125 of 17 ms, then 126, 127 and 128.
        // Index (127 * 95) / 100 = 120 is a 17, and the maximum is 128 although gaps up to 200
        // were offered.
        for (uint32_t ms = 1; ms <= 200; ++ms) fps_note_present_gap(ms <= 125 ? 17 : ms);  // only 128 kept
        testing::internal::CaptureStderr();
        run(1, 126);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("[FPS] game: 62.5 fps (1.04x) | frames: 64") + c.tail),
                  std::string::npos)
            << c.timing_on << c.timed_frames << err;
        EXPECT_EQ(s_np_timing_frames, c.reset ? 0u : c.timed_frames);
        EXPECT_EQ(s_np_guest_ticks, c.reset ? 0u : 120000000u);
        EXPECT_EQ(s_np_admit_ticks, c.reset ? 0u : 30000000u);
        if (!c.reset) continue;
        // The gap log went with the line: the next timed second reports none.
        s_np_timing_frames = 1;
        testing::internal::CaptureStderr();
        // Frame 127 is 1008 ms after the line at frame 64, so it prints at once.
        run(127, 190);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("present_gap_p95=0 ms max=0 ms (n=1)\n"),
                  std::string::npos);
    }
    g_headless = saved;
    // TearDown names only the FPS switch, so the netplay switch is put back here.
    s_np_timing_enabled = -1;
    netplay_timing_reset();
}

}  // namespace
