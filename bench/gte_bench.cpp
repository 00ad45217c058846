// Nanoseconds per GTE command (RTPS, RTPT, NCLIP, MVMVA, NCDT, plus a register move) on a
// typical camera state, through the untimed entry so only the GTE is measured.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/core/gte.h"

namespace {

CPUState camera_state() {
    CPUState cpu{};
    gte_write_ctrl(&cpu, 0, 0x00000FA0);  // RT11 0xFA0, RT12 0
    gte_write_ctrl(&cpu, 1, 0x00000100);  // RT13, RT21
    gte_write_ctrl(&cpu, 2, 0x00000F00);  // RT22, RT23
    gte_write_ctrl(&cpu, 3, 0x00000000);
    gte_write_ctrl(&cpu, 4, 0x1000);
    gte_write_ctrl(&cpu, 7, 2000);          // TRZ
    gte_write_ctrl(&cpu, 24, 160u << 16);   // OFX
    gte_write_ctrl(&cpu, 25, 120u << 16);   // OFY
    gte_write_ctrl(&cpu, 26, 300);          // H
    gte_write_ctrl(&cpu, 27, 0xFFFFFF00u);  // DQA
    gte_write_ctrl(&cpu, 28, 0x01400000);   // DQB
    gte_write_data(&cpu, 0, 0x00640032);
    gte_write_data(&cpu, 1, 0x0010);
    gte_write_data(&cpu, 2, 0xFF9C0050);
    gte_write_data(&cpu, 3, 0xFFF0);
    gte_write_data(&cpu, 4, 0x0030FFB0);
    gte_write_data(&cpu, 5, 0x0020);
    return cpu;
}

void run(benchmark::State& state, uint32_t command) {
    CPUState cpu = camera_state();
    for (auto _ : state) {
        psx_hle_gte_execute(&cpu, command);
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
}

void BM_rtps(benchmark::State& s) {
    run(s, 0x00080001);
}
void BM_ncdt(benchmark::State& s) {
    run(s, 0x00080016);
}
void BM_rtpt(benchmark::State& s) {
    run(s, 0x00080030);
}
void BM_nclip(benchmark::State& s) {
    run(s, 0x00000006);
}
void BM_mvmva(benchmark::State& s) {
    run(s, 0x00080012 | (1u << 15));
}  // RT * V1 + TR, sf

void BM_mtc2_sxyp(benchmark::State& state) {
    CPUState cpu = camera_state();
    uint32_t v = 0;
    for (auto _ : state) {
        gte_write_data(&cpu, 15, v++);
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
}

BENCHMARK(BM_rtps);
BENCHMARK(BM_rtpt);
BENCHMARK(BM_ncdt);
BENCHMARK(BM_nclip);
BENCHMARK(BM_mvmva);
BENCHMARK(BM_mtc2_sxyp);

}  // namespace

BENCHMARK_MAIN();
