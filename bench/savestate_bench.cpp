// Savestate benchmark on the demo: a harness run (interpreted, and native
// when the title unit is linked) saves slot 0 at frame 60; this process then
// brings up the same machine, loads that file and times the whole-machine
// save and load, in memory (raw, as rewind keeps them, and compressed) and
// as a slot file (alone, and with the pre-load snapshot the running program
// takes first, whole or without VRAM as it takes it now), beside a plain copy
// of the raw snapshot's bytes.
// Goal: save and load under 5 ms each.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_demo_slot.h"
#include "include/psx_cpu_state.h"
#include "runtime/core/memory.h"
#include "state/boot_state.h"

namespace fs = std::filesystem;

namespace {

CPUState g_cpu;

template <typename Body>
void run(benchmark::State& state, bool native, Body body) {
    const DemoSlot& m = demo_slot(native, "state-bench");
    std::string error = m.error;
    if (!m.ok || !demo_slot_bring_up(m, &g_cpu, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    body(state, m);
}

void BM_save_raw(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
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
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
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
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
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
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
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
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
        const std::string path = (m.pst.parent_path() / "bench.pst").string();
        for (auto _ : st)
            if (!boot_state_save(&g_cpu, memory_get_bios_checksum(), m.entry, path.c_str())) st.SkipWithError("save failed");
        st.counters["bytes"] = double(fs::file_size(path));
    });
}

void BM_load_slot_file(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
        for (auto _ : st)
            if (!boot_state_load(m.pst.c_str(), memory_get_bios_checksum(), m.entry, &g_cpu)) st.SkipWithError("load failed");
        st.counters["bytes"] = double(fs::file_size(m.pst));
    });
}

// A slot load as the running program makes it: the pre-load snapshot to go
// back to (into the buffer kept from load to load), then the file read,
// checked, inflated and applied. Side by side with the bare file load above;
// the first iteration pays for the kept buffers, the rest reuse them.
void BM_load_slot_file_with_fallback(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
        uint8_t* kept = nullptr;
        size_t cap = 0, n = 0;
        for (auto _ : st) {
            if (!boot_state_save_buffer_raw_reuse(&g_cpu, memory_get_bios_checksum(), m.entry, &kept, &cap, &n))
                st.SkipWithError("pre-load snapshot failed");
            if (!boot_state_load(m.pst.c_str(), memory_get_bios_checksum(), m.entry, &g_cpu)) st.SkipWithError("load failed");
        }
        free(kept);
        st.counters["bytes"] = double(fs::file_size(m.pst));
    });
}

// The same with nothing kept from an earlier load of the file: the first
// load of a slot inflates everything.
void BM_first_load_slot_file_with_fallback(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
        uint8_t* kept = nullptr;
        size_t cap = 0, n = 0;
        for (auto _ : st) {
            boot_state_forget_kept_inflation();
            if (!boot_state_save_buffer_raw_reuse(&g_cpu, memory_get_bios_checksum(), m.entry, &kept, &cap, &n))
                st.SkipWithError("pre-load snapshot failed");
            if (!boot_state_load(m.pst.c_str(), memory_get_bios_checksum(), m.entry, &g_cpu)) st.SkipWithError("load failed");
        }
        free(kept);
        st.counters["bytes"] = double(fs::file_size(m.pst));
    });
}

// A slot load as the running program makes it now: the pre-load snapshot
// leaves VRAM out (a load applies VRAM last, after everything that can
// fail) and goes into the buffer kept here; side by side with the two above.
void BM_load_slot_file_with_kept_fallback(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
        for (auto _ : st) {
            if (!boot_state_fallback_take(&g_cpu, memory_get_bios_checksum(), m.entry))
                st.SkipWithError("pre-load snapshot failed");
            if (!boot_state_load(m.pst.c_str(), memory_get_bios_checksum(), m.entry, &g_cpu)) st.SkipWithError("load failed");
        }
        st.counters["bytes"] = double(fs::file_size(m.pst));
    });
}

void BM_first_load_slot_file_with_kept_fallback(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
        for (auto _ : st) {
            boot_state_forget_kept_inflation();
            if (!boot_state_fallback_take(&g_cpu, memory_get_bios_checksum(), m.entry))
                st.SkipWithError("pre-load snapshot failed");
            if (!boot_state_load(m.pst.c_str(), memory_get_bios_checksum(), m.entry, &g_cpu)) st.SkipWithError("load failed");
        }
        st.counters["bytes"] = double(fs::file_size(m.pst));
    });
}

// The floor: copying the raw snapshot's bytes once.
void BM_plain_copy(benchmark::State& state, bool native) {
    run(state, native, [](benchmark::State& st, const DemoSlot& m) {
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
KARVO_STATE_BENCH(BM_load_slot_file_with_fallback)
KARVO_STATE_BENCH(BM_first_load_slot_file_with_fallback)
KARVO_STATE_BENCH(BM_load_slot_file_with_kept_fallback)
KARVO_STATE_BENCH(BM_first_load_slot_file_with_kept_fallback)
KARVO_STATE_BENCH(BM_plain_copy)

}  // namespace

BENCHMARK_MAIN();
