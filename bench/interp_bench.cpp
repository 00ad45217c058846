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
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_aspect_cone.h"
#include "runtime/gpu/ws_backdrop.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_interp_sites.h"
#include "runtime/gpu/ws_split.h"

namespace {

struct Machine : GuestLoopMachine {
    Machine() : GuestLoopMachine("/tmp/karvo_interp_bench_bios.bin") {}

    uint64_t run() { return run_interpreted(); }
};

// Every widescreen site list at 256 sites and every table full, in 16:9
// x-squash (m = 53), at addresses the loop never runs, so every lookup is
// paid and every answer is the plain one; on = false clears them again.
// one_site: a single branch-keep site instead: what any configured site costs.
// full_imms: the screen-size immediate tables hold all 8 values too.
void widescreen_sites(bool on, bool one_site = false, bool full_imms = false) {
    static uint32_t a[256], w[256], ones[256];
    static int32_t he[256], cq[256];
    static int regs[256];
    for (uint32_t i = 0; i < 256; ++i) {
        a[i] = 0x801F0000u + 4 * i;
        w[i] = 0x04400001u;  // bltz v0: a branch word the NCLIP sites accept
        ones[i] = 1;
        he[i] = 160;
        cq[i] = 724;
        regs[i] = 4;
    }
    const int n = on ? 256 : 0;
    gpu_ws_set_explicit_cull_sites(a, n, a, n, a, n);
    gpu_ws_set_bias_lower_cull_sites(a, n);
    gpu_ws_set_slti_lower_cull_sites(a, n);
    gpu_ws_set_negsub_cull_sites(a, n);
    gpu_ws_set_vxrange_cull_sites(a, n);
    gpu_ws_set_depth_cull_sites(a, n);
    gpu_ws_set_plane_nx_sites(a, n);
    gpu_ws_set_xclip_load_sites(a, n);
    gpu_ws_set_branch_cull_sites(a, n, a, n, a, n);
    gpu_ws_set_clip_edge_x_load_sites(a, n, 320);
    gpu_ws_set_cull_keep_sites(a, w, ones, n);
    gpu_ws_set_cull_scale_sites(a, w, ones, he, n);
    gpu_ws_set_masked_reject_sites(a, w, ones, n);
    gpu_ws_set_signed_x_bound_sites(a, w, on ? 64 : 0);
    // The NCLIP table is full; the precise-NCLIP switch stays off, since it
    // turns precision geometry on, whose cost pgxp 1 measures.
    psx_mod_set_native_wide_nclip_sites(a, w, n);
    gpu_ws_set_aspect_cone(a, w, cq, regs, regs, regs, regs, nullptr, n, 0x80100000u, 0, 0, 0, nullptr,
                           nullptr, nullptr);
    gpu_ws_set_angle_sites(a, w, n);
    psx_ws_set_backdrop_sites(a, on ? 16 : 0);
    gpu_ws_set_local_viewport_width_sites(a, on ? 16 : 0);
    // Values the loop never compares with, so no answer changes.
    static const uint32_t wi[8] = {320, 321, 1320, 1321, 1322, 1323, 1324, 1325};
    static const uint32_t hi[8] = {224, 241, 1224, 1225, 1226, 1227, 1228, 1229};
    gpu_ws_set_cull_imms(wi, on && full_imms ? 8 : 2, hi, on && full_imms ? 8 : 2);
    gpu_ws_set_full_2d(on);
    gpu_ws_configure(on ? 16 : 4, on ? 9 : 3, 0, 0, on ? 1 : 0);
    if (on && one_site) {
        widescreen_sites(false);
        gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, a, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 1);
    }
}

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
    const bool ws = state.range(2) != 0;
    widescreen_sites(ws, state.range(2) == 2, state.range(2) == 3);
    if (ws && psx_ws_x_margin() != 53) {
        state.SkipWithError("the widescreen margin is not 53");
        widescreen_sites(false);
        return;
    }
    uint64_t insns = 0;
    for (auto _ : state) insns += m.run();
    widescreen_sites(false);
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    state.counters["guest_insn_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter((double)insns / kConsoleHz, benchmark::Counter::kIsRate);
    // exact, for host instructions per guest instruction under callgrind
    state.counters["guest_insns"] = (double)insns;
}
// pgxp 1 against pgxp 0 is the cost of the precision hooks (at least 0.7x);
// ws 1 against ws 0 the cost of full widescreen site lists (at least 0.8x);
// ws 2 (one site) the cost of having any site configured; ws 3 every list
// and every table full, the immediate tables included (at least 0.8x).
BENCHMARK(BM_interp_guest_loop)
    ->ArgNames({"icache", "pgxp", "ws"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1})
    ->Args({0, 0, 2})
    ->Args({0, 0, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
