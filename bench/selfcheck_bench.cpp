// Rollback self-check costs on the demo machine: a harness run (interpreted,
// and native when the title unit is linked) saves slot 0 at frame 60; this
// process brings up the same machine, loads it and times one per-frame
// digest record (every part the check compares; goal: under 1 ms) and one
// rollback of 8 frames: the raw snapshot load and 8 digest records timed
// here, plus 8 frames of guest time in play ("frame_ms": two more harness
// runs of different lengths, so boot and start-up cancel out of their
// difference). "speedup" is 8 frames of real time (133.5 ms) over that
// rollback (goal natively: 10 or more).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_demo_slot.h"
#include "include/psx_cpu_state.h"
#include "netplay/netplay_state_digest.h"
#include "runtime/core/memory.h"
#include "state/boot_state.h"

namespace {

constexpr double kRealMsFor8Frames = 133.5;

CPUState g_cpu;

// Host ms per guest frame once the demo plays: the difference of a short and
// a long run over the difference of their frames. 0 when a run fails.
double play_frame_ms(bool native) {
    static std::map<bool, double> cache;
    auto it = cache.find(native);
    if (it != cache.end()) return it->second;
    double& ms = cache[native];
    std::string tmpl = "/tmp/karvo-selfcheck-play-XXXXXX";
    if (!mkdtemp(tmpl.data())) return ms;
    karvo_e2e::RunResult runs[2];
    const uint32_t frames[2] = {120, 600};
    for (int i = 0; i < 2; ++i) {
        karvo_e2e::RunConfig c;
        c.disc = data_dir() / "demo" / "demo.cue";
        c.bios_rom = data_dir() / "bios" / "openbios.bin";
        c.work_dir = std::filesystem::path(tmpl) / std::to_string(i);
        std::filesystem::create_directories(c.work_dir);
        c.anchor_text = "demo: first frame shown";
        c.frames = frames[i];
        c.native = native;
        c.pad1.sticks(128, 128, 255, 128, 0, frames[i] + 1);
        runs[i] = karvo_e2e::run_disc(c);
        if (!runs[i].ok) return ms;
    }
    const double df = double(runs[1].frames_run) - double(runs[0].frames_run);
    if (df > 0) ms = (runs[1].stats.run_seconds - runs[0].stats.run_seconds) * 1000.0 / df;
    return ms;
}

// What the check digests each recorded or replayed frame.
uint32_t digest_record() {
    CPUState copy = g_cpu;
    copy.pc = 0;
    uint32_t core[7], sio[5];
    netplay_core_digest_parts(&copy, core);
    uint32_t x = core[6] ^ netplay_av_digest() ^ netplay_aux_digest() ^ netplay_cdrom_digest() ^
                 netplay_spad_digest() ^ netplay_dma_digest();
    netplay_sio_digest_parts(sio);
    return x ^ sio[0] ^ sio[4];
}

void BM_digest_record(benchmark::State& state, bool native) {
    const DemoSlot& m = demo_slot(native, "selfcheck-bench");
    std::string error = m.error;
    if (!m.ok || !demo_slot_bring_up(m, &g_cpu, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(digest_record());
}

void BM_rollback_8_frames(benchmark::State& state, bool native) {
    const DemoSlot& m = demo_slot(native, "selfcheck-bench");
    std::string error = m.error;
    if (!m.ok || !demo_slot_bring_up(m, &g_cpu, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    uint8_t* blob = nullptr;
    size_t n = 0;
    boot_state_save_buffer_raw(&g_cpu, memory_get_bios_checksum(), m.entry, &blob, &n);
    double spent_ms = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!boot_state_load_buffer(blob, n, memory_get_bios_checksum(), m.entry, &g_cpu)) {
            state.SkipWithError("load failed");
            break;
        }
        for (int f = 0; f < 8; ++f) benchmark::DoNotOptimize(digest_record());
        spent_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    free(blob);
    const double load_and_digests = state.iterations() ? spent_ms / double(state.iterations()) : 0;
    const double frame_ms = play_frame_ms(native);
    if (!(frame_ms > 0)) {
        state.SkipWithError("the timing runs of the demo failed");
        return;
    }
    const double rollback = load_and_digests + 8 * frame_ms;
    state.counters["frame_ms"] = frame_ms;
    state.counters["frame_ms_with_boot"] = m.frame_ms;
    state.counters["load_and_digests_ms"] = load_and_digests;
    state.counters["rollback_ms"] = rollback;
    state.counters["real_ms"] = kRealMsFor8Frames;
    state.counters["speedup"] = rollback > 0 ? kRealMsFor8Frames / rollback : 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_digest_record, interpreted, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rollback_8_frames, interpreted, false)->Unit(benchmark::kMillisecond);
#if defined(KARVO_BENCH_DEMO)
BENCHMARK_CAPTURE(BM_digest_record, native, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_rollback_8_frames, native, true)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
