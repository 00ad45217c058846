// Rewind memory benchmark: the bundled demo run by the end-to-end harness
// with a rewind snapshot every frame (depth 200), interpreted and with the
// demo's title unit linked whole. Counters: the mean size a snapshot takes in
// the ring ("mean_kb": the newest is whole, the older ones are the pages in
// which each differs from the next), the ring's memory for 60 s of snapshots
// at one per frame (mean x 3,600, "ring_60s_mb"; goal: under 64 MB) beside
// 3,600 whole snapshots ("raw_60s_mb"), and the host time the captures add
// per frame against the same run without rewind ("capture_ms_per_frame").
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/bench_data.h"
#include "support/e2e_harness.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kFrames = 600;

RunConfig demo_run(const fs::path& work, bool native) {
    RunConfig c;
    c.disc = data_dir() / "demo" / "demo.cue";
    c.bios_rom = data_dir() / "bios" / "openbios.bin";
    c.work_dir = work;
    c.anchor_text = "demo: first frame shown";
    c.frames = kFrames;
    c.native = native;
    c.timeout_seconds = 600;
    // The cube keeps turning and moving so most frames differ.
    c.pad1.sticks(128, 128, 255, 128, 0, kFrames + 1).press(kRight, 10, 200).press(kUp, 300, 100);
    return c;
}

void BM_rewind_memory(benchmark::State& state, bool native) {
    char tmpl[] = "/tmp/karvo-rewind-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("cannot make a work folder in /tmp");
        return;
    }
    const fs::path work = tmpl;
    std::error_code ec;
    fs::create_directories(work / "plain", ec);
    fs::create_directories(work / "rewind", ec);
    double mean = 0, whole = 0, per_frame_ms = 0;
    uint32_t held = 0;
    for (auto _ : state) {
        RunConfig plain = demo_run(work / "plain", native);
        RunConfig rw = demo_run(work / "rewind", native);
        rw.rewind.interval = 1;
        rw.rewind.depth = 200;
        rw.rewind.accept_frame = kFrames + 1;  // never
        const RunResult a = run_disc(plain);
        const RunResult b = run_disc(rw);
        if (!a.ok || !b.ok) {
            state.SkipWithError((a.ok ? b.error : a.error).c_str());
            break;
        }
        if (!b.rewind_held) {
            state.SkipWithError("the run kept no rewind snapshots");
            break;
        }
        held = b.rewind_held;
        mean = double(b.rewind_held_bytes) / b.rewind_held;
        whole = double(b.rewind_whole_bytes);
        per_frame_ms = (b.stats.run_seconds - a.stats.run_seconds) * 1000.0 / b.rewind_captures;
        state.SetIterationTime(b.stats.run_seconds);
    }
    fs::remove_all(work, ec);
    state.counters["held"] = held;
    state.counters["mean_kb"] = mean / 1024.0;
    state.counters["whole_kb"] = whole / 1024.0;
    state.counters["ring_60s_mb"] = mean * 3600.0 / (1024.0 * 1024.0);
    state.counters["raw_60s_mb"] = whole * 3600.0 / (1024.0 * 1024.0);
    state.counters["capture_ms_per_frame"] = per_frame_ms;
}

}  // namespace

#ifdef KARVO_BENCH_DEMO
BENCHMARK_CAPTURE(BM_rewind_memory, interpreted, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_rewind_memory, native, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
