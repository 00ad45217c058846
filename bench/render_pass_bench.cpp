// Render-pass benchmark on the demo: a harness run saves the demo machine at
// frame 60; this process loads it and times the CPU side of a frame pass
// with an empty callback (checkpoint, freeze, restore, accounting) with the
// GL side answering at once, beside the verification digest, a plain copy
// of guest RAM and the demo's host time per guest frame.
// Goal: the CPU side of a pass under 0.5 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_demo_slot.h"
#include "include/psx_cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/render_transaction.h"

namespace {

CPUState g_cpu;

uint64_t ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// The GL side at status 0 doing nothing: only the CPU side is timed.
const RenderPassGlOps kInstantGl = {
    ticks,
    []() -> uint64_t { return 1000000000ull; },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [](uint32_t, uint32_t, uint32_t, uint32_t, int, int, int) { return 1; },
    [](uint32_t, uint32_t, uint32_t, uint32_t) { return 1; },
    [](uint32_t, uint32_t, uint32_t, uint32_t, int) { return 1; },
    [](void*) {},
    [](uint32_t, int) {},
    [](int) { return 1; },
    [](int, int) { return 1; },
    [](uint64_t) {},
    []() -> uint32_t { return 0; },
    [] { return 1; },
    [] {},
    [] {},
    [](int on) { return on; },
};

template <typename Body>
void run(benchmark::State& state, Body body) {
    const DemoSlot& m = demo_slot(false, "rpass-bench");
    std::string error = m.error;
    if (!m.ok || !demo_slot_bring_up(m, &g_cpu, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    render_pass_set_gl_ops(&kInstantGl);
    render_pass_reset_session();
    body(state);
    render_pass_set_gl_ops(nullptr);
    state.counters["guest_frame_ms"] = m.frame_ms;
}

void BM_frame_pass_cpu_side(benchmark::State& state) {
    run(state, [](benchmark::State& st) {
        DAZOreRenderPass d{16, 32768, 0, 0, 320, 240};
        auto empty = [](CPUState*, void*, uint32_t) { return 1; };
        for (auto _ : st)
            if (!render_transaction(&g_cpu, &d, empty, nullptr, -1)) st.SkipWithError("the pass was refused");
    });
}

void BM_state_hash(benchmark::State& state) {
    run(state, [](benchmark::State& st) {
        for (auto _ : st) benchmark::DoNotOptimize(state_hash(&g_cpu));
    });
}

// The floor: one copy of guest RAM each way.
void BM_ram_copy_both_ways(benchmark::State& state) {
    run(state, [](benchmark::State& st) {
        const uint32_t n = memory_get_ram_bytes();
        std::vector<uint8_t> copy(n);
        for (auto _ : st) {
            std::memcpy(copy.data(), g_psx_ram, n);
            std::memcpy(g_psx_ram, copy.data(), n);
            benchmark::ClobberMemory();
        }
    });
}

BENCHMARK(BM_frame_pass_cpu_side)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_state_hash)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ram_copy_both_ways)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
