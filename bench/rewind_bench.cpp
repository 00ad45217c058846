// Rewind memory benchmark: the bundled demo run by the end-to-end harness
// with a rewind capture armed every frame (depth 200), interpreted and with
// the demo's title unit linked whole. Captures land at the run's safe points
// ("frames_per_capture"). Counters: the mean size a snapshot takes in the ring
// ("mean_kb", all held ones; the two newest are whole) and of the older ones
// alone ("delta_kb": each is its pages against the two taken after it), the
// ring's memory for 60 s of snapshots at one per frame ("ring_60s_mb": two
// whole plus 3,598 older ones; goal: 32 MB or less) beside 3,600 whole
// snapshots ("raw_60s_mb"), and the host time the captures add per capture
// against the same run without rewind ("capture_ms_per_frame").
// The default_interval row runs a minute of the demo with the deepest ring at
// the default interval (240 captures, 15 frames apart): "span_s" is the play
// time the full ring covers and "ring_mb" the memory it holds.
// The encoding benchmarks time one stored snapshot on three captures of the
// demo about as far apart as the ring's: the earlier form (changed 128-byte pages XOR the next
// snapshot, zlib) beside the pair form rewind keeps, encoding and rebuilding.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_devices.h"
#include "include/psx_cpu_state.h"
#include "runtime/core/memory.h"
#include "state/boot_state.h"
#include "state/rewind_delta.h"
#include "support/e2e_harness.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kFrames = 600;

RunConfig demo_run(const fs::path& work, bool native, uint32_t frames = kFrames) {
    RunConfig c;
    c.disc = data_dir() / "demo" / "demo.cue";
    c.bios_rom = data_dir() / "bios" / "openbios.bin";
    c.work_dir = work;
    c.anchor_text = "demo: first frame shown";
    c.frames = frames;
    c.native = native;
    c.timeout_seconds = 600;
    // The cube keeps turning and moving so most frames differ.
    c.pad1.sticks(128, 128, 255, 128, 0, frames + 1).press(kRight, 10, 200).press(kUp, 300, 100);
    return c;
}

struct RingShape {
    uint32_t interval, depth, frames;
};

void BM_rewind_memory(benchmark::State& state, bool native, RingShape shape = {1, 200, kFrames}) {
    char tmpl[] = "/tmp/karvo-rewind-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("cannot make a work folder in /tmp");
        return;
    }
    const fs::path work = tmpl;
    std::error_code ec;
    fs::create_directories(work / "plain", ec);
    fs::create_directories(work / "rewind", ec);
    double mean = 0, whole = 0, delta = 0, per_frame_ms = 0;
    uint32_t held = 0, captures = 0;
    double held_bytes = 0;
    for (auto _ : state) {
        RunConfig plain = demo_run(work / "plain", native, shape.frames);
        RunConfig rw = demo_run(work / "rewind", native, shape.frames);
        rw.rewind.interval = shape.interval;
        rw.rewind.depth = shape.depth;
        rw.rewind.accept_frame = shape.frames + 1;  // never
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
        held_bytes = double(b.rewind_held_bytes);
        captures = b.rewind_captures;
        mean = double(b.rewind_held_bytes) / b.rewind_held;
        whole = double(b.rewind_whole_bytes);
        const double wholes = held < 2 ? held : 2;
        delta = held > wholes ? (double(b.rewind_held_bytes) - wholes * whole) / (held - wholes) : 0;
        per_frame_ms = (b.stats.run_seconds - a.stats.run_seconds) * 1000.0 / b.rewind_captures;
        state.SetIterationTime(b.stats.run_seconds);
    }
    fs::remove_all(work, ec);
    state.counters["held"] = held;
    state.counters["frames_per_capture"] = captures ? double(shape.frames) / captures : 0;
    state.counters["mean_kb"] = mean / 1024.0;
    state.counters["delta_kb"] = delta / 1024.0;
    state.counters["whole_kb"] = whole / 1024.0;
    if (shape.interval == 1) {
        state.counters["ring_60s_mb"] = (2 * whole + delta * 3598.0) / (1024.0 * 1024.0);
        state.counters["raw_60s_mb"] = whole * 3600.0 / (1024.0 * 1024.0);
    }
    state.counters["capture_ms_per_frame"] = per_frame_ms;
    if (shape.interval > 1) {
        state.counters["span_s"] = double(held) * shape.interval / 60.0;
        state.counters["ring_mb"] = held_bytes / (1024.0 * 1024.0);
    }
}

// Three consecutive captures: slot files the harness saves at its safe
// points, loaded here one by one and taken as raw snapshots.
struct Captures {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> snap[3];  // oldest first
};

const Captures& demo_captures() {
    static Captures c;
    static bool made = false;
    if (made) return c;
    made = true;
    char tmpl[] = "/tmp/karvo-rewind-enc-XXXXXX";
    if (!mkdtemp(tmpl)) {
        c.error = "cannot make a work folder in /tmp";
        return c;
    }
    RunConfig r = demo_run(tmpl, false);
    r.frames = 130;
    // A save waits for the next safe point, as a rewind capture does.
    r.states = {{60, false, 0, -1}, {75, false, 1, -1}, {90, false, 2, -1}};
    const RunResult res = run_disc(r);
    if (!res.ok || res.state_events.size() != 3) {
        c.error = res.ok ? "the demo run did not save three slots" : res.error;
        return c;
    }
    uint32_t entry = 0, size = 0;
    disc_boot_program(r.disc, &entry, &size, nullptr);
    static CPUState cpu;
    bring_up_devices(r.disc, &cpu);
    for (int i = 0; i < 3; ++i) {
        fs::path pst;
        for (const auto& e : fs::recursive_directory_iterator(fs::path(tmpl) / "states"))
            if (e.path().filename().string().find("_slot0" + std::to_string(i) + ".pst") != std::string::npos)
                pst = e.path();
        uint8_t* raw = nullptr;
        size_t n = 0;
        if (pst.empty() || !boot_state_load(pst.c_str(), memory_get_bios_checksum(), entry, &cpu) ||
            !boot_state_save_buffer_raw(&cpu, memory_get_bios_checksum(), entry, &raw, &n)) {
            c.error = "a saved slot does not load here";
            return c;
        }
        c.snap[i].assign(raw, raw + n);
        free(raw);
    }
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    c.ok = true;
    return c;
}

// The demo's captures, or null with the benchmark marked skipped.
const Captures* captures_or_skip(benchmark::State& state) {
    const Captures& c = demo_captures();
    if (c.ok) return &c;
    state.SkipWithError(c.error.c_str());
    return nullptr;
}

// The older snapshot stored against the newer one, packed; *d is malloc'd.
void store_old(const Captures& c, uint8_t** d, size_t* n) {
    rewind_delta_encode(c.snap[1].data(), c.snap[1].size(), c.snap[0].data(), c.snap[0].size(), d, n);
    rewind_delta_pack(d, n);
}

// The older snapshot stored against the pair of newer ones; *d is malloc'd.
void store_pair(const Captures& c, uint8_t** d, size_t* n) {
    rewind_pair_encode(c.snap[1].data(), c.snap[1].size(), 1, c.snap[2].data(), c.snap[2].size(), 2,
                       c.snap[0].data(), c.snap[0].size(), d, n);
}

// A malloc'd copy, as the apply functions take ownership of their buffer.
uint8_t* malloc_copy(const std::vector<uint8_t>& v) {
    auto* buf = static_cast<uint8_t*>(malloc(v.size()));
    memcpy(buf, v.data(), v.size());
    return buf;
}

// Storing the older snapshot, with the stored size as a counter.
void bench_store(benchmark::State& state, void (*store)(const Captures&, uint8_t**, size_t*)) {
    const Captures* c = captures_or_skip(state);
    if (!c) return;
    size_t bytes = 0;
    for (auto _ : state) {
        uint8_t* d = nullptr;
        size_t n = 0;
        store(*c, &d, &n);
        bytes = n;
        free(d);
    }
    state.counters["stored_kb"] = double(bytes) / 1024.0;
}

void BM_store_old(benchmark::State& state) {
    bench_store(state, store_old);
}

void BM_store_pair(benchmark::State& state) {
    bench_store(state, store_pair);
}

// Rebuilding the older snapshot from the stored form and its references.
void BM_rebuild_old(benchmark::State& state) {
    const Captures* c = captures_or_skip(state);
    if (!c) return;
    uint8_t* d = nullptr;
    size_t n = 0;
    store_old(*c, &d, &n);
    for (auto _ : state) {
        size_t size = c->snap[1].size();
        uint8_t* buf = malloc_copy(c->snap[1]);
        if (!rewind_delta_apply(&buf, &size, d, n) || size != c->snap[0].size()) state.SkipWithError("rebuild failed");
        free(buf);
    }
    free(d);
}

void BM_rebuild_pair(benchmark::State& state) {
    const Captures* c = captures_or_skip(state);
    if (!c) return;
    uint8_t* d = nullptr;
    size_t n = 0;
    store_pair(*c, &d, &n);
    {
        size_t size = c->snap[2].size();
        uint8_t* buf = malloc_copy(c->snap[2]);
        const bool same = rewind_pair_apply(&buf, &size, c->snap[1].data(), c->snap[1].size(), d, n) &&
                          size == c->snap[0].size() && memcmp(buf, c->snap[0].data(), size) == 0;
        free(buf);
        if (!same) {
            free(d);
            state.SkipWithError("the rebuilt snapshot differs");
            return;
        }
    }
    for (auto _ : state) {
        size_t size = c->snap[2].size();
        uint8_t* buf = malloc_copy(c->snap[2]);
        if (!rewind_pair_apply(&buf, &size, c->snap[1].data(), c->snap[1].size(), d, n) || size != c->snap[0].size())
            state.SkipWithError("rebuild failed");
        free(buf);
    }
    free(d);
}

}  // namespace

BENCHMARK(BM_store_old)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_store_pair)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_rebuild_old)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_rebuild_pair)->Unit(benchmark::kMillisecond)->MinTime(0.5);

#ifdef KARVO_BENCH_DEMO
BENCHMARK_CAPTURE(BM_rewind_memory, interpreted, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_rewind_memory, native, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_rewind_memory, default_interval, true, RingShape{15, 240, 3690})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
