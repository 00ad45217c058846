// What the demo's harness benchmarks share: the run of the bundled demo disc
// on the built-in BIOS, counted from its first shown frame, the pad moves
// they play over it, a scratch work folder per benchmark, and the timed runs
// with their rate counters.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/bench_data.h"
#include "support/e2e_harness.h"

// `frames` emulated frames after the first one shown, in `work`.
inline karvo_e2e::RunConfig demo_run_config(const std::filesystem::path& work, uint32_t frames,
                                            uint32_t timeout_seconds) {
    karvo_e2e::RunConfig c;
    c.disc = data_dir() / "demo" / "demo.cue";
    c.bios_rom = data_dir() / "bios" / "openbios.bin";
    c.work_dir = work;
    c.anchor_text = "demo: first frame shown";
    c.frames = frames;
    c.timeout_seconds = timeout_seconds;
    return c;
}

// Sticks centred throughout; every 100 frames a move right and back and a spin.
inline void demo_moves(karvo_e2e::RunConfig& c) {
    using namespace karvo_e2e;
    c.pad1.sticks(128, 128, 128, 128, 0, c.frames + 1);
    for (uint32_t f = 0; f < c.frames; f += 100)
        c.pad1.press(kRight, f + 10, 20).press(kLeft, f + 30, 20).sticks(128, 128, 255, 128, f + 50, 20);
}

// A fresh folder /tmp/karvo-TAG-XXXXXX; empty, with the benchmark skipped,
// when none can be made.
inline std::filesystem::path bench_work_folder(benchmark::State& state, const char* tag) {
    std::string tmpl = std::string("/tmp/karvo-") + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("cannot make a work folder in /tmp");
        return {};
    }
    return tmpl;
}

// The console's frame rate, the measure of "x_realtime".
inline constexpr double kDemoRealFps = 59.94;

// What one benchmark row's runs add up to.
struct DemoTotals {
    double seconds = 0;
    double frames = 0;
};

// Runs `c` once an iteration, each run's own time the iteration's; `check`
// sees every run that went through and returns the error to stop on (null
// when the run counts). Then removes `work` and, when any time was run, sets
// "fps" and "x_realtime".
template <class Check>
inline DemoTotals run_demo_rows(benchmark::State& state, const std::filesystem::path& work,
                                const karvo_e2e::RunConfig& c, Check&& check) {
    DemoTotals t;
    for (auto _ : state) {
        const karvo_e2e::RunResult r = karvo_e2e::run_disc(c);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        if (const char* why = check(r)) {
            state.SkipWithError(why);
            break;
        }
        state.SetIterationTime(r.stats.run_seconds);
        t.seconds += r.stats.run_seconds;
        t.frames += r.frames_run;
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    if (t.seconds > 0) {
        const double fps = t.frames / t.seconds;
        state.counters["fps"] = fps;
        state.counters["x_realtime"] = fps / kDemoRealFps;
    }
    return t;
}
