// RTPT with projection capture beside a plain RTPT: one guest frame of 4096
// commands from distinct call sites, plain, captured (begin, commands, end
// with matching against the frame before) and replayed inside a pass.
// Goal: capture costs at most twice a plain RTPT.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "include/psx_render_pass.h"
#include "runtime/core/gte.h"
#include "runtime/core/psx_cycles.h"

namespace {

constexpr uint32_t kCommands = 4096;
// The low six bits, 0x30, select RTPT, which projects the three vertices V0 to V2 in one command.
constexpr uint32_t kRtpt = 0x00280030u;

// Sets up a fixed view and three vertices. RTPT reads these registers without changing them, so
// one setup serves every iteration; control registers not written stay zero from the value
// initialisation.
CPUState camera_state() {
    CPUState cpu{};
    gte_write_ctrl(&cpu, 0, 0x00000FA0);
    gte_write_ctrl(&cpu, 1, 0x00000100);
    gte_write_ctrl(&cpu, 2, 0x00000F00);
    gte_write_ctrl(&cpu, 4, 0x1000);
    gte_write_ctrl(&cpu, 7, 2000);
    // The screen offsets are 16.16 fixed point, so this centres the projection at x = 160, y =
    // 120.
    gte_write_ctrl(&cpu, 24, 160u << 16);
    gte_write_ctrl(&cpu, 25, 120u << 16);
    gte_write_ctrl(&cpu, 26, 300);
    // Each vertex packs Y above X in signed halves: 0x00640032 is x = 50, y = 100, with Z in the
    // next register.
    gte_write_data(&cpu, 0, 0x00640032);
    gte_write_data(&cpu, 1, 0x0010);
    gte_write_data(&cpu, 2, 0xFF9C0050);
    gte_write_data(&cpu, 3, 0xFFF0);
    gte_write_data(&cpu, 4, 0x0030FFB0);
    gte_write_data(&cpu, 5, 0x0020);
    return cpu;
}

void guest_frame(CPUState& cpu, int32_t trz) {
    gte_write_ctrl(&cpu, 7, (uint32_t)trz);
    for (uint32_t i = 0; i < kCommands; i++) {
        // The return address gives each command its own call site, from 0x80010000 to 0x80017FF8
        // in steps of 8, and repeats identically every frame.
        cpu.gpr[31] = 0x80010000u + i * 8;
        psx_hle_gte_execute(&cpu, kRtpt);
    }
    benchmark::DoNotOptimize(cpu.gte_data[14]);
}

void BM_RtptPlain(benchmark::State& state) {
    CPUState cpu = camera_state();
    for (auto _ : state) guest_frame(cpu, 2000);
    state.SetItemsProcessed(state.iterations() * kCommands);
}

void BM_RtptCaptured(benchmark::State& state) {
    CPUState cpu = camera_state();
    ProjectionHistory* h = psx_projection_create(kCommands);
    int32_t trz = 2000;
    for (auto _ : state) {
        psx_projection_capture_begin(h);
        // TRZ grows by one per frame, starting at 2001, so each captured frame differs from the
        // one it is matched against.
        guest_frame(cpu, trz += 1);
        psx_projection_capture_end(h, 1, 100.0);
    }
    state.SetItemsProcessed(state.iterations() * kCommands);
    psx_projection_destroy(h);
}

void BM_RtptReplayed(benchmark::State& state) {
    CPUState cpu = camera_state();
    ProjectionHistory* h = psx_projection_create(kCommands);
    // Two frames are captured before timing starts, so the replay has a matched pair to work from.
    for (int32_t trz : {2000, 2010}) {
        psx_projection_capture_begin(h);
        guest_frame(cpu, trz);
        psx_projection_capture_end(h, 1, 100.0);
    }
    g_psx_render_pass_active = 1;
    for (auto _ : state) {
        psx_projection_replay_begin(h, 32768);
        // Repeats the newest captured frame: the same call sites in the same order, with the same
        // TRZ.
        guest_frame(cpu, 2010);
        psx_projection_replay_end(h);
    }
    // The flag is global, so it is cleared before any later benchmark runs.
    g_psx_render_pass_active = 0;
    state.SetItemsProcessed(state.iterations() * kCommands);
    psx_projection_destroy(h);
}

BENCHMARK(BM_RtptPlain);
BENCHMARK(BM_RtptCaptured);
BENCHMARK(BM_RtptReplayed);

}  // namespace

BENCHMARK_MAIN();
