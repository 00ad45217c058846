// DMA block transfer throughput: an ordering-table clear (channel 6) and a
// RAM-to-GPU block transfer of GP0 no-ops (channel 2), each started through
// the registers and run on the guest clock until the channel is idle. Host
// words per second beside the console's one word per CPU clock (33.87 M/s).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "include/psx_cycles_inline.h"
#include "runtime/core/dma.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"

namespace {

constexpr double kConsoleWordsPerSecond = 33868800.0;
constexpr uint32_t kDpcr = 0x1F8010F0u;

uint32_t madr(int ch) {
    return 0x1F801080u + 16u * ch;
}
uint32_t bcr(int ch) {
    return 0x1F801084u + 16u * ch;
}
uint32_t chcr(int ch) {
    return 0x1F801088u + 16u * ch;
}

PsxClockDevices s_devices;

void setup() {
    s_devices = *psx_cycles_real_devices();
    // Only the DMA controller and the GPU it feeds take part.
    s_devices.vblank_cycles = [] { return 0xFFFFFFFFu; };
    s_devices.vblank_advance = [](uint32_t) {};
    s_devices.timers_cycles = [](uint32_t) { return 0xFFFFFFFFu; };
    s_devices.timers_advance = [](uint32_t) {};
    s_devices.cdrom_cycles = [](uint32_t) { return 0xFFFFFFFFu; };
    s_devices.cdrom_advance = [](uint32_t) {};
    s_devices.sio_cycles = [](uint32_t) { return 0xFFFFFFFFu; };
    s_devices.sio_advance = [](uint32_t) {};
    s_devices.spu_event_cycles = [] { return 0xFFFFFFFFu; };
    s_devices.spu_event_service = [] {};
    psx_cycles_set_devices(&s_devices);
    psx_cycles_reset_for_boot();
    gpu_init();
    dma_init();
    i_stat = 0;
    i_mask = 0;
}

// Starts a channel and runs the clock until its start bit clears.
void run_channel(int ch, uint32_t address, uint32_t block, uint32_t control) {
    dma_write(kDpcr, 1u << (4 * ch + 3));
    dma_write(madr(ch), address);
    dma_write(bcr(ch), block);
    dma_write(chcr(ch), control);
    while (dma_read(chcr(ch)) & 0x01000000u) {
        psx_advance_cycles(256);
        psx_devices_mmio_sync();
    }
}

void report(benchmark::State& state, uint32_t words) {
    const double total = static_cast<double>(state.iterations()) * words;
    state.counters["words_per_s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter(total / kConsoleWordsPerSecond, benchmark::Counter::kIsRate);
}

void BM_dma_ot_clear(benchmark::State& state) {
    setup();
    const uint32_t words = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) run_channel(6, 0x000FFFFCu, words, 0x11000002u);
    report(state, words);
}
BENCHMARK(BM_dma_ot_clear)->Arg(1024)->Arg(16384);

void BM_dma_gpu_block(benchmark::State& state) {
    setup();
    const uint32_t words = static_cast<uint32_t>(state.range(0));
    for (uint32_t i = 0; i < words; ++i) psx_write_word(0x00100000u + 4 * i, 0);  // GP0 no-op
    const uint32_t blocks = words / 16;
    for (auto _ : state) run_channel(2, 0x00100000u, (blocks << 16) | 16u, 0x01000201u);
    report(state, words);
}
BENCHMARK(BM_dma_gpu_block)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
