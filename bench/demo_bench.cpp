// Whole-system benchmark: the bundled demo disc booted through the built-in
// BIOS and run headless for a fixed number of VBlanks with a scripted pad
// (the end-to-end harness, one child process per run), once interpreted and
// once with the demo's generated title unit running its code natively, and
// both again with the idle skip on (PSX_IDLE_SKIP=1, off by default).
// Counters: emulated frames per host second ("fps"), the multiple of real
// time at 59.94 frames a second ("x_realtime"), and the run's peak resident
// set ("peak_rss_MB"). The time is the run's own, from reset to the last
// frame (the boot's ~55 frames included).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/bench_demo_run.h"
#include "support/e2e_harness.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kFrames = 1200;  // 20 s of the console's time after the first frame

RunConfig demo_run(const fs::path& work, bool native) {
    RunConfig c = demo_run_config(work, kFrames, 600);
    c.native = native;
    demo_moves(c);
    // Every 100 frames besides: a sound effect; every 400, a save.
    for (uint32_t f = 0; f < kFrames; f += 100) {
        c.pad1.press(kCross, f + 75, 1);
        if (f % 400 == 0) c.pad1.press(kCircle, f + 90, 1);
    }
    return c;
}

void BM_demo(benchmark::State& state, bool native, bool idle_skip) {
    // Each run is a fresh child that reads the switch on first use.
    if (idle_skip)
        setenv("PSX_IDLE_SKIP", "1", 1);
    else
        unsetenv("PSX_IDLE_SKIP");
    const fs::path work = bench_work_folder(state, "demo-bench");
    if (work.empty()) return;
    double rss_kb = 0;
    const DemoTotals t =
        run_demo_rows(state, work, demo_run(work, native), [&](const RunResult& r) -> const char* {
            rss_kb = std::max(rss_kb, double(r.stats.peak_rss_kb));
            return nullptr;
        });
    if (t.seconds <= 0) return;
    state.counters["peak_rss_MB"] = rss_kb / 1024.0;
}

#ifdef KARVO_BENCH_DEMO
BENCHMARK_CAPTURE(BM_demo, interpreted, false, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_demo, native, true, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_demo, interpreted_idle_skip, false, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_demo, native_idle_skip, true, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#else
void BM_demo_missing(benchmark::State& state) {
    for (auto _ : state) state.SkipWithError("this build has no demo disc or title unit");
}
BENCHMARK(BM_demo_missing)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
