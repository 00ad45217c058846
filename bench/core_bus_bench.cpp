// Cost of the guest core's hottest paths in ns per operation: the inline
// charging helpers, the inline timed RAM load, and RAM loads and stores
// through the context's bus functions. None of them allocates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "include/psx_cycles_inline.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Each benchmark prepares a zeroed CPU context and a reset clock, then repeats one operation on
// them. This device table keeps device work out of the figures: its callbacks do nothing or answer
// 0xFFFFFFFF. The clock and its pending charges are globals shared by the benchmarks, so setup
// resets the clock every time, and the loops that charge cycles directly flush the batch once
// timing is over.
const PsxClockDevices k_quiet = {
    [] { return 0xFFFFFFFFu; },
    [](uint32_t) {},
    [](uint32_t) { return 0xFFFFFFFFu; },
    [](uint32_t) {},
    [](uint32_t) { return 0xFFFFFFFFu; },
    [](uint32_t) {},
    [] { return 0xFFFFFFFFu; },
    [](uint32_t) {},
    [](uint32_t) { return 0xFFFFFFFFu; },
    [](uint32_t) {},
    [] { return 0xFFFFFFFFu; },
    [] {},
    [] {},
};

void setup(CPUState* cpu) {
    psx_cycles_set_devices(&k_quiet);
    psx_cycles_reset_for_boot();
    // Clears the whole context, so the register markers and bus functions must be set after it.
    std::memset(cpu, 0, sizeof *cpu);
    cpu->pending_load = PSX_NO_REG;
    cpu->stalled_reg = PSX_NO_REG;
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
}

void BM_cyc_charge(benchmark::State& state) {
    CPUState cpu;
    setup(&cpu);
    for (auto _ : state) psx_cyc_charge(1);
    psx_cyc_batch_flush();
    benchmark::DoNotOptimize(psx_cycle_count);
}
BENCHMARK(BM_cyc_charge);

void BM_cyc_step(benchmark::State& state) {
    CPUState cpu;
    setup(&cpu);
    uint32_t mask = 0x30;
    for (auto _ : state) {
        psx_cyc_step(&cpu, mask);
        // Makes the compiler assume memory is read here, so the step's stores cannot be merged
        // across iterations.
        benchmark::ClobberMemory();
    }
    psx_cyc_batch_flush();
}
BENCHMARK(BM_cyc_step);

void BM_cyc_step_in_function(benchmark::State& state) {
    CPUState cpu;
    setup(&cpu);
    for (auto _ : state) {
        // Raises the defer count around the 16 steps; the call after them ends the deferral, so
        // the two must stay paired.
        g_psx_cyc_bb_defer++;
        for (int i = 0; i < 16; i++) psx_cyc_step(&cpu, 0x30);
        psx_cyc_bb_defer_end();
    }
    // An iteration is 16 steps, so 32 ns per iteration would mean 2 ns per step.
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_cyc_step_in_function);

void BM_cyc_load_word_inline(benchmark::State& state) {
    CPUState cpu;
    setup(&cpu);
    uint32_t addr = 0x80010000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_cyc_load_word(&cpu, addr, 2, 1u << 4));
        // Walks 64 KiB word by word: after 0x8001FFFC the masked offset is 0 and the address
        // returns to 0x80010000.
        addr = 0x80010000u + ((addr + 4) & 0xFFFC);
    }
    psx_cyc_batch_flush();
}
BENCHMARK(BM_cyc_load_word_inline);

void BM_bus_read_word_ram(benchmark::State& state) {
    CPUState cpu;
    setup(&cpu);
    uint32_t addr = 0x80010000u;
    for (auto _ : state) {
        // Called through the pointer setup installed, unlike the inline load above.
        benchmark::DoNotOptimize(cpu.read_word(addr));
        addr = 0x80010000u + ((addr + 4) & 0xFFFC);
    }
}
BENCHMARK(BM_bus_read_word_ram);

void BM_bus_write_word_ram(benchmark::State& state) {
    CPUState cpu;
    setup(&cpu);
    uint32_t addr = 0x80100000u;  // above the kernel area
    uint32_t v = 0;
    for (auto _ : state) {
        // The value changes with each store, so no two neighbouring stores write the same word.
        cpu.write_word(addr, v++);
        addr = 0x80100000u + ((addr + 4) & 0xFFFC);
    }
}
BENCHMARK(BM_bus_write_word_ram);

void BM_bus_read_byte_ram(benchmark::State& state) {
    CPUState cpu;
    setup(&cpu);
    uint32_t addr = 0x80010000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cpu.read_byte(addr));
        // Steps by one byte, so the mask keeps all 16 offset bits and the walk covers every
        // alignment.
        addr = 0x80010000u + ((addr + 1) & 0xFFFF);
    }
}
BENCHMARK(BM_bus_read_byte_ram);

}  // namespace

BENCHMARK_MAIN();
