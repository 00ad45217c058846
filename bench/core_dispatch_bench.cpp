// Dispatch through a backend table: the binary search alone, and a whole
// dispatch-call round trip through the shared dispatcher (hooks, table hit,
// native call, awaited return, block-end check). No allocation on the path.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/dispatch_table.h"
#include "include/psx_cpu_state.h"
#include "runtime/exec/psx_bios_backend.h"

namespace {

void BM_table_lookup(benchmark::State& state) {
    const PsxBiosDispatcher* d = &table().d;
    uint32_t i = 0;
    for (auto _ : state) {
        uint32_t key = 0x00001000u + 0x40u * (i++ % kRows);
        benchmark::DoNotOptimize(psx_bios_dispatch_lookup(d, key));
    }
}
BENCHMARK(BM_table_lookup);

void BM_dispatch_call_round_trip(benchmark::State& state) {
    const PsxBiosDispatcher* d = &table().d;
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    uint32_t i = 0;
    for (auto _ : state) {
        uint32_t pc = 0x80001000u + 0x40u * (i++ % kRows);
        cpu.gpr[31] = 0x80FF0000u;
        psx_bios_dispatch_run(d, &cpu, pc, 0x80FF0000u);
        benchmark::DoNotOptimize(cpu.pc);
    }
}
BENCHMARK(BM_dispatch_call_round_trip);

}  // namespace

BENCHMARK_MAIN();
