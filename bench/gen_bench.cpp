// Generated-code throughput: the CPU-bound guest loop of the interpreter
// benchmark (tests/guest/interp_loop), translated by tools/generator at build
// time (karvo_gen_loop) and run natively with the full timing model (inline
// charging, device deadline, block-end interrupt checks) through the RAM
// dispatcher. Reported as guest instructions per host second and as a
// multiple of the console's 33.8688 MHz, beside the interpreter on the same
// program. The instruction count of a run is the interpreter's count for the
// same program (both execute the same guest instructions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/guest_loop_bench.h"
#include "include/psx_cycles_inline.h"
#include "include/psx_game_dispatch.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

constexpr uint32_t kDone = 0x454E4F44u;

struct Machine : GuestLoopMachine {
    std::vector<uint8_t> ref;
    uint8_t elsewhere[16] = {};
    uint64_t insns_per_run = 0;
    uint32_t result = 0;

    Machine() : GuestLoopMachine("/tmp/karvo_gen_bench_bios.bin") {
        if (!ok) return;
        // The instruction count per run, and the result to check native runs by.
        insns_per_run = run(false);
        result = peek(8 + 4);
    }

    uint32_t peek(uint32_t off) const {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + ((load + off) & g_psx_ram_mask), 4);
        return v;
    }

    // One whole program run, natively (text image registered) or interpreted;
    // returns the instructions the interpreter ran.
    uint64_t run(bool native) {
        load_and_start();
        if (native) {
            ref = text;
            dirty_ram_register_text_image(load & 0x1FFFFFFFu, ref.data(), (uint32_t)ref.size());
        } else {
            // A reference image elsewhere in RAM: the program's text is outside
            // it, so the guard refuses every generated function.
            dirty_ram_register_text_image(0x1F0000u, elsewhere, sizeof elsewhere);
        }
        const uint64_t i0 = g_dirty_ram_insns_run;
        while (peek(8) != kDone && cpu.pc && dirty_ram_dispatch(&cpu, cpu.pc, 0)) {
        }
        psx_cyc_batch_flush();
        return g_dirty_ram_insns_run - i0;
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

// The unit's table pulls its dispatch functions into the link in place of
// the runtime's weak defaults.
#ifdef KARVO_HAVE_KARVO_GEN_LOOP
constexpr bool kHaveUnit = true;
const PsxGameDispatchRow* volatile g_unit_table = k_psx_game_dispatch;
#else
constexpr bool kHaveUnit = false;
#endif

void run_bench(benchmark::State& state, bool native) {
    Machine& m = machine();
    if (native && !kHaveUnit) {
        state.SkipWithError("built without the generated unit karvo_gen_loop");
        return;
    }
    if (!m.ok) {
        state.SkipWithError(("guest program not found: " + guest_path()).c_str());
        return;
    }
    psx_icache_reset();
    g_psx_icache_active = state.range(0) ? 1 : 0;
    uint64_t insns = 0;
    for (auto _ : state) {
        const uint64_t interpreted = m.run(native);
        if (native && interpreted * 100 > m.insns_per_run) {
            std::fprintf(stderr, "gen_bench: %llu of %llu instructions interpreted\n",
                         (unsigned long long)interpreted, (unsigned long long)m.insns_per_run);
            state.SkipWithError("the generated unit did not run the program");
            return;
        }
        insns += m.insns_per_run;
    }
    if (m.peek(12) != m.result) state.SkipWithError("native result differs from the interpreter's");
    state.counters["guest_insn_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter((double)insns / kConsoleHz, benchmark::Counter::kIsRate);
    // Per run, for dividing a callgrind count of the native run by.
    state.counters["guest_insn_per_run"] = (double)m.insns_per_run;
}

void BM_gen_native_guest_loop(benchmark::State& state) { run_bench(state, true); }
void BM_gen_interp_guest_loop(benchmark::State& state) { run_bench(state, false); }
BENCHMARK(BM_gen_native_guest_loop)->ArgName("icache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gen_interp_guest_loop)->ArgName("icache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
