// Rollback self-check costs on the demo machine: a harness run (interpreted,
// and native when the title unit is linked) saves slot 0 at frame 60; this
// process brings up the same machine, loads it and times one per-frame
// digest record (every part the check compares; goal: under 1 ms) and one
// rollback of 8 frames: the raw snapshot load and 8 digest records timed
// here, plus 8 frames of guest time as the same harness run measured them
// ("frame_ms"). "speedup" is 8 frames of real time (133.5 ms) over that
// rollback (goal natively: 10 or more).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_data.h"
#include "bench/bench_devices.h"
#include "include/psx_cpu_state.h"
#include "netplay/netplay_state_digest.h"
#include "runtime/core/memory.h"
#include "state/boot_state.h"
#include "support/e2e_harness.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kFrames = 90;
constexpr double kRealMsFor8Frames = 133.5;

struct Machine {
    bool ok = false;
    std::string error;
    fs::path pst;
    uint32_t entry = 0;
    double frame_ms = 0;  // host time per guest frame of the harness run
};
CPUState g_cpu;

const Machine& demo_state(bool native) {
    static std::map<bool, Machine> cache;
    auto it = cache.find(native);
    if (it != cache.end()) return it->second;
    Machine& m = cache[native];
    char tmpl[] = "/tmp/karvo-selfcheck-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        m.error = "cannot make a work folder";
        return m;
    }
    RunConfig c;
    c.disc = data_dir() / "demo" / "demo.cue";
    c.bios_rom = data_dir() / "bios" / "openbios.bin";
    c.work_dir = tmpl;
    c.anchor_text = "demo: first frame shown";
    c.frames = kFrames;
    c.native = native;
    c.pad1.sticks(128, 128, 255, 128, 0, kFrames + 1);
    c.states = {{60, false, 0, -1}};
    const RunResult r = run_disc(c);
    if (!r.ok || r.state_events.empty() || !r.state_events[0].ok) {
        m.error = r.ok ? "the demo run did not save" : r.error;
        return m;
    }
    m.frame_ms = r.stats.run_seconds * 1000.0 / (r.frames_run ? r.frames_run : kFrames);
    uint32_t load = 0, size = 0;
    disc_boot_program(c.disc, &load, &size, nullptr);
    m.entry = load;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(tmpl) / "states"))
        if (e.path().extension() == ".pst") m.pst = e.path();
    m.ok = !m.pst.empty();
    if (!m.ok) m.error = "no slot file written";
    return m;
}

bool bring_up(const Machine& m, std::string* error) {
    static bool up = false;
    if (!up) {
        up = true;
        bring_up_devices(data_dir() / "demo" / "demo.cue", &g_cpu);
    }
    if (!boot_state_load(m.pst.c_str(), memory_get_bios_checksum(), m.entry, &g_cpu)) {
        *error = "the demo's slot file does not load here";
        return false;
    }
    return true;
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
    const Machine& m = demo_state(native);
    std::string error = m.error;
    if (!m.ok || !bring_up(m, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(digest_record());
}

void BM_rollback_8_frames(benchmark::State& state, bool native) {
    const Machine& m = demo_state(native);
    std::string error = m.error;
    if (!m.ok || !bring_up(m, &error)) {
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
    const double rollback = load_and_digests + 8 * m.frame_ms;
    state.counters["frame_ms"] = m.frame_ms;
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
