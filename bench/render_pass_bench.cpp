// Render-pass benchmark on the demo: a harness run saves the demo machine at
// frame 60; this process loads it and times the CPU side of a frame pass
// with an empty callback (checkpoint, freeze, restore, accounting) with the
// GL side answering at once, beside the verification digest, a plain copy
// of guest RAM and the demo's host time per guest frame.
// With an X server (a private Xvfb), also the whole pass on OpenGL at 1x
// and 2x: the demo runs in a harness child on the renderer, interpolation
// between flips on, and a hook on its flip routine runs one empty-callback
// frame pass over the buffer about to be shown every guest frame; the rows
// give the mean and worst pass (checkpoint to restore) and the call with
// the presents it services, the GL side's begin, end and restore, beside
// the 16.7 ms guest frame.
// Goals: the CPU side of a pass under 0.5 ms; a whole pass at 1x under 2 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_demo_run.h"
#include "bench/bench_demo_slot.h"
#include "include/psx_cpu_state.h"
#include "include/psx_mod_api.h"
#include "include/psx_render_pass.h"
#include "mods/mod_runtime_hooks.h"
#include "render/gl/gl_present_internal.h"
#include "runtime/core/memory.h"
#include "runtime/core/render_transaction.h"
#include "support/guest_elf.h"
#include "support/xvfb_display.h"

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

// ---- the whole pass on OpenGL -------------------------------------------------

constexpr uint32_t kGlFrames = 150;  // VBlanks after the demo's first frame
constexpr int kWarmFrames = 10;      // guest frames before the passes are timed

karvo_test::XvfbDisplay* display() {
    static std::unique_ptr<karvo_test::XvfbDisplay> x;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string why;
        x = std::make_unique<karvo_test::XvfbDisplay>();
        if (!karvo_test::XvfbDisplay::installed() || !x->start(&why, "640x480x24", 600)) x.reset();
    }
    return x.get();
}

// What the hook in the harness child adds up; written after every pass.
char g_result_file[512];
struct GlTotals {
    int frames = 0, passes = 0, refused = 0;
    double sum_ms = 0, worst_ms = 0;            // the call, with the presents it services
    double core_sum_ms = 0, core_worst_ms = 0;  // checkpoint to restore, as the transaction times it
} g_gl;

// The presenter's clock: the host's nanoseconds, but its waits return at
// once (the skipped time is added on), so the run stays unpaced and pass
// times stay real whichever of the two clocks a reading comes from.
uint64_t g_skipped_ns = 0;
uint64_t fake_now() {
    return ticks() + g_skipped_ns;
}
uint64_t fake_freq() {
    return 1000000000ull;
}
void fake_sleep(uint32_t us) {
    g_skipped_ns += uint64_t(us) * 1000;
}

void on_show(CPUState* cpu, uint32_t) {
    if (g_gl.frames++ == 0) {
        // The presenter paces on its own clock: the run stays unpaced.
        glp::interp_set_clock(fake_now, fake_freq, fake_sleep);
        glp::interp_set_switches(glp::InterpSwitches{1, 1, 0, 0, 0, 0, 120.0, 60.0});
    }
    if (g_gl.frames <= kWarmFrames) return;
    const DAZOreRenderPass d{16, 32768, 0, uint16_t(cpu->gpr[4] & 1 ? 240 : 0), 320, 240};
    const uint64_t t0 = ticks();
    render_pass_note_plan(2);
    const int kept = psx_mod_render_pass(
        cpu, &d, [](CPUState*, void*, uint32_t) { return 1; }, nullptr);
    const double ms = double(ticks() - t0) / 1e6;
    RenderPassStats st{};
    render_pass_get_stats(&st);
    if (!kept) {
        ++g_gl.refused;
    } else {
        ++g_gl.passes;
        g_gl.sum_ms += ms;
        g_gl.worst_ms = std::max(g_gl.worst_ms, ms);
        g_gl.core_sum_ms += st.last_pass_ms;
        g_gl.core_worst_ms = std::max(g_gl.core_worst_ms, st.last_pass_ms);
    }
    if (FILE* f = std::fopen(g_result_file, "w")) {
        const RenderPassAttempt* a = render_pass_last_attempt();
        std::fprintf(f, "%d %d %.6f %.6f %.6f %.6f %.6f %.6f %.6f %s\n", g_gl.passes, g_gl.refused,
                     g_gl.sum_ms, g_gl.worst_ms, g_gl.core_sum_ms, g_gl.core_worst_ms, st.avg_begin_ms,
                     st.avg_end_ms, st.avg_restore_ms, a && a->reason ? a->reason : "-");
        std::fclose(f);
    }
}

void BM_frame_pass_gl(benchmark::State& state) {
    const int scale = int(state.range(0));
    karvo_test::XvfbDisplay* x = display();
    if (!x) {
        state.SkipWithError("no Xvfb");
        return;
    }
    uint32_t show = 0;
    std::string why;
    const std::filesystem::path elf =
        std::filesystem::path(KARVO_BINARY_DIR) / "demo" / "guest_obj" / "demo" / "demo.elf";
    if (!karvo_test::guest_elf_symbol(elf, "gfx_show", &show, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    double pass_ms = 0, worst = 0, core = 0, core_worst = 0, begin = 0, end = 0, restore = 0,
           run_frame_ms = 0;
    int passes = 0;
    for (auto _ : state) {
        const std::filesystem::path work = bench_work_folder(state, "rpass-gl");
        if (work.empty()) return;
        std::snprintf(g_result_file, sizeof g_result_file, "%s/passes.txt", work.c_str());
        karvo_e2e::RunConfig c = demo_run_config(work, kGlFrames, 300);
        demo_moves(c);
        c.renderer = 1;
        c.scale = scale;
        c.x_display = x->display();
        c.present_width = 320;
        // Offline the game's hooks run only with the probe switch; both go
        // in before the fork.
        setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
        psx_game_register_netplay_function_entry(show, on_show);
        const karvo_e2e::RunResult r = karvo_e2e::run_disc(c);
        KarvoV4::mod_runtime_hooks_reset_for_tests();
        unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        std::ifstream in(g_result_file);
        int refused = 0;
        double sum = 0, core_sum = 0;
        std::string reason;
        in >> passes >> refused >> sum >> worst >> core_sum >> core_worst >> begin >> end >> restore >>
            reason;
        std::error_code ec;
        std::filesystem::remove_all(work, ec);
        if (passes == 0) {
            state.SkipWithError(("no pass was kept: " + reason).c_str());
            return;
        }
        pass_ms = sum / passes;
        core = core_sum / passes;
        run_frame_ms = r.stats.run_seconds * 1000.0 / (r.frames_run ? r.frames_run : kGlFrames);
        state.SetIterationTime(core / 1000.0);
    }
    // The row's time: the whole pass, checkpoint to restore; "call_ms" adds
    // the presents the call services afterwards.
    state.counters["pass_ms"] = core;
    state.counters["worst_pass_ms"] = core_worst;
    state.counters["call_ms"] = pass_ms;
    state.counters["worst_call_ms"] = worst;
    state.counters["gl_begin_ms"] = begin;  // running averages of the transaction's steps
    state.counters["gl_end_ms"] = end;
    state.counters["restore_ms"] = restore;
    state.counters["passes"] = passes;
    state.counters["guest_frame_ms"] = 1000.0 / kDemoRealFps;
    state.counters["run_host_frame_ms"] = run_frame_ms;
    state.counters["pass_share_of_frame"] = core * kDemoRealFps / 1000.0;
}

BENCHMARK(BM_frame_pass_cpu_side)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_state_hash)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ram_copy_both_ways)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_frame_pass_gl)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
