// Savestate benchmark on the demo: a harness run (interpreted, and native
// when the title unit is linked) saves slot 0 at frame 60; this process then
// brings up the same machine, loads that file and times the whole-machine
// save and load, in memory (raw, as rewind keeps them, and compressed) and
// as a slot file, beside a plain copy of the raw snapshot's bytes.
// Goal: save and load under 5 ms each.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_devices.h"
#include "include/psx_cpu_state.h"
#include "runtime/core/memory.h"
#include "state/boot_state.h"
#include "support/e2e_harness.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

struct Machine {
    bool ok = false;
    std::string error;
    fs::path pst;
    uint32_t entry = 0;
};
CPUState g_cpu;

// One harness run per mode writes the slot file the benchmarks load.
const Machine& demo_state(bool native) {
    static std::map<bool, Machine> cache;
    auto it = cache.find(native);
    if (it != cache.end()) return it->second;
    Machine& m = cache[native];
    char tmpl[] = "/tmp/karvo-state-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        m.error = "cannot make a work folder";
        return m;
    }
    RunConfig c;
    c.disc = data_dir() / "demo" / "demo.cue";
    c.bios_rom = data_dir() / "bios" / "openbios.bin";
    c.work_dir = tmpl;
    c.anchor_text = "demo: first frame shown";
    c.frames = 90;  // the save waits a few frames for a safe resume point
    c.native = native;
    c.pad1.sticks(128, 128, 255, 128, 0, 91);
    c.states = {{60, false, 0, -1}};
    const RunResult r = run_disc(c);
    if (!r.ok || r.state_events.empty() || !r.state_events[0].ok) {
        m.error = r.ok ? "the demo run did not save" : r.error;
        return m;
    }
    uint32_t load = 0, size = 0;
    disc_boot_program(c.disc, &load, &size, nullptr);
    m.entry = load;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(tmpl) / "states"))
        if (e.path().extension() == ".pst") m.pst = e.path();
    m.ok = !m.pst.empty();
    if (!m.ok) m.error = "no slot file written";
    return m;
}

// The devices as start-up brings them up, then the demo's machine loaded.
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

template <typename Body>
void run(benchmark::State& state, bool native, Body body) {
    const Machine& m = demo_state(native);
    std::string error = m.error;
    if (!m.ok || !bring_up(m, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    body(state, m);
}

void BM_save_raw(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const Machine& m) {
        size_t bytes = 0;
        for (auto _ : st) {
            uint8_t* p = nullptr;
            boot_state_save_buffer_raw(&g_cpu, memory_get_bios_checksum(), m.entry, &p, &bytes);
            benchmark::DoNotOptimize(p);
            free(p);
        }
        st.counters["bytes"] = double(bytes);
    });
}

void BM_load_raw(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const Machine& m) {
        uint8_t* p = nullptr;
        size_t n = 0;
        boot_state_save_buffer_raw(&g_cpu, memory_get_bios_checksum(), m.entry, &p, &n);
        for (auto _ : st)
            if (!boot_state_load_buffer(p, n, memory_get_bios_checksum(), m.entry, &g_cpu)) st.SkipWithError("load failed");
        free(p);
        st.counters["bytes"] = double(n);
    });
}

void BM_save_compressed(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const Machine& m) {
        size_t bytes = 0;
        for (auto _ : st) {
            uint8_t* p = nullptr;
            boot_state_save_buffer(&g_cpu, memory_get_bios_checksum(), m.entry, &p, &bytes);
            benchmark::DoNotOptimize(p);
            free(p);
        }
        st.counters["bytes"] = double(bytes);
    });
}

void BM_load_compressed(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const Machine& m) {
        uint8_t* p = nullptr;
        size_t n = 0;
        boot_state_save_buffer(&g_cpu, memory_get_bios_checksum(), m.entry, &p, &n);
        for (auto _ : st)
            if (!boot_state_load_buffer(p, n, memory_get_bios_checksum(), m.entry, &g_cpu)) st.SkipWithError("load failed");
        free(p);
        st.counters["bytes"] = double(n);
    });
}

void BM_save_slot_file(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const Machine& m) {
        const std::string path = (m.pst.parent_path() / "bench.pst").string();
        for (auto _ : st)
            if (!boot_state_save(&g_cpu, memory_get_bios_checksum(), m.entry, path.c_str())) st.SkipWithError("save failed");
        st.counters["bytes"] = double(fs::file_size(path));
    });
}

void BM_load_slot_file(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const Machine& m) {
        for (auto _ : st)
            if (!boot_state_load(m.pst.c_str(), memory_get_bios_checksum(), m.entry, &g_cpu)) st.SkipWithError("load failed");
        st.counters["bytes"] = double(fs::file_size(m.pst));
    });
}

// The floor: copying the raw snapshot's bytes once.
void BM_plain_copy(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const Machine& m) {
        uint8_t* p = nullptr;
        size_t n = 0;
        boot_state_save_buffer_raw(&g_cpu, memory_get_bios_checksum(), m.entry, &p, &n);
        std::vector<uint8_t> dst(n);
        for (auto _ : st) {
            std::memcpy(dst.data(), p, n);
            benchmark::ClobberMemory();
        }
        free(p);
        st.counters["bytes"] = double(n);
    });
}

#define KARVO_STATE_BENCH(fn)                                                             \
    BENCHMARK_CAPTURE(fn, interpreted, false)->Unit(benchmark::kMillisecond)->MinTime(0.5); \
    KARVO_STATE_BENCH_NATIVE(fn)
#if defined(KARVO_BENCH_DEMO)
#define KARVO_STATE_BENCH_NATIVE(fn) BENCHMARK_CAPTURE(fn, native, true)->Unit(benchmark::kMillisecond)->MinTime(0.5);
#else
#define KARVO_STATE_BENCH_NATIVE(fn)
#endif

KARVO_STATE_BENCH(BM_save_raw)
KARVO_STATE_BENCH(BM_load_raw)
KARVO_STATE_BENCH(BM_save_compressed)
KARVO_STATE_BENCH(BM_load_compressed)
KARVO_STATE_BENCH(BM_save_slot_file)
KARVO_STATE_BENCH(BM_load_slot_file)
KARVO_STATE_BENCH(BM_plain_copy)

}  // namespace

BENCHMARK_MAIN();
