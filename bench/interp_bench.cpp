// RAM interpreter throughput: the CPU-bound guest loop (tests/guest/interp_loop)
// run from its entry through the fallback dispatcher, reported as guest
// instructions per host second and as a multiple of the console's 33.8688 MHz
// (the "x_console" counter; one instruction per cycle at best on the console).
// With the second argument set, precision geometry runs every hook.
// The guest program is looked up next to this program's build folder
// (../guest/interp_loop.exe) or in KARVO_GUEST_DIR.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/guest_loop_bench.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/pgxp.h"

namespace {

struct Machine : GuestLoopMachine {
    Machine() : GuestLoopMachine("/tmp/karvo_interp_bench_bios.bin") {}

    // One whole program run; returns the instructions interpreted.
    uint64_t run() {
        std::memcpy(g_psx_ram + (load & g_psx_ram_mask), text.data(), text.size());
        std::memset(g_psx_ram + (load & g_psx_ram_mask) + 8, 0, 8);  // the exit mailbox
        dirty_ram_mark_executable_range(load & g_psx_ram_mask, (uint32_t)text.size());
        cpu.pc = entry;
        cpu.gpr[28] = gp;
        cpu.gpr[29] = 0x801FFFF0u;
        const uint64_t i0 = g_dirty_ram_insns_run;
        uint32_t done = 0;
        while (done != 0x454E4F44u && cpu.pc && dirty_ram_dispatch(&cpu, cpu.pc, 0))
            std::memcpy(&done, g_psx_ram + (load & g_psx_ram_mask) + 8, 4);
        return g_dirty_ram_insns_run - i0;
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

void BM_interp_guest_loop(benchmark::State& state) {
    Machine& m = machine();
    if (!m.ok) {
        state.SkipWithError(("guest program not found: " + guest_path()).c_str());
        return;
    }
    psx_icache_reset();
    g_psx_icache_active = state.range(0) ? 1 : 0;
    // Precision geometry active with CPU mode: every hook runs after every
    // load, store, ALU and transfer instruction.
    const bool pgxp = state.range(1) != 0;
    pgxp_set_enabled(pgxp);
    pgxp_set_cpu_mode(pgxp);
    if (pgxp && !pgxp_active()) {
        state.SkipWithError("precision geometry could not be enabled");
        return;
    }
    uint64_t insns = 0;
    for (auto _ : state) insns += m.run();
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    state.counters["guest_insn_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter((double)insns / kConsoleHz, benchmark::Counter::kIsRate);
}
// pgxp 1 against pgxp 0 is the cost of the precision hooks (at least 0.7x).
BENCHMARK(BM_interp_guest_loop)
    ->ArgNames({"icache", "pgxp"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
