// SPU samples rendered per second with all 24 guest voices looping ADPCM with
// reverb writes on, and with the SPU idle (no voice: the fast path). The busy
// case also runs through the general mix (the same bits) for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "runtime/core/psx_cycles.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_internal.h"

namespace {

void w(uint32_t a, uint32_t v) {
    spu_write(a, v);
}

// Everything but the key-on is the same for both cases, so the idle run still has reverb set up
// and the voice registers filled.
void setup(bool voices) {
    psx_cycle_count = 0;
    spu_init();
    spu_catch_up();
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t b = 0; b < 64; b++) {
        uint8_t* blk = ram + 0x10000 + 16 * b;
        // Shift 8 in the low nibble, filter 0 to 4 in the high one: block 7 gets 0x28.
        blk[0] = uint8_t(0x08 | (b % 5) << 4);
        // Block 0 marks the loop start and block 63 ends and repeats, so keyed voices never run
        // out of data.
        blk[1] = b == 0 ? 0x04 : b == 63 ? 0x03 : 0x00;
        for (int i = 2; i < 16; i++) blk[i] = uint8_t(b * 31 + i * 17);
    }
    w(0x1F801DAA, 0x8000 | 0x80 | 0x01);
    w(0x1F801D80, 0x3FFF);
    w(0x1F801D82, 0x3FFF);
    w(0x1F801D84, 0x2000);
    w(0x1F801D86, 0x2000);
    w(0x1F801DA2, 0xC000);
    w(0x1F801DC4, 0x7000);
    w(0x1F801DC6, 0x5000);
    w(0x1F801DD0, 0x6000);
    w(0x1F801DD4, 0x0200);
    w(0x1F801DD8, 0x0400);
    w(0x1F801DF4, 0x0100);
    w(0x1F801DFC, 0x7FFF);
    w(0x1F801DFE, 0x7FFF);
    // Reverb for voices 0-15, then 16-23 in the low 8 bits of the second register; key-on below
    // splits the same way.
    w(0x1F801D98, 0xFFFF);
    w(0x1F801D9A, 0x00FF);
    for (uint32_t v = 0; v < 24; v++) {
        uint32_t base = 0x1F801C00 + 16 * v;
        w(base + 0x0, v & 1 ? 0x9040 : 0x1000);
        w(base + 0x2, 0x1000);
        w(base + 0x4, 0x0800 + v * 0x97);
        // Start addresses count 8-byte units: 0x2000 here is byte 0x10000, where the blocks were
        // written.
        w(base + 0x6, 0x10000 / 8);
        w(base + 0x8, 0x00FF);
        w(base + 0xA, 0x0000);
    }
    if (voices) {
        w(0x1F801D88, 0xFFFF);
        w(0x1F801D8A, 0x00FF);
    }
}

void render(benchmark::State& state, bool voices) {
    setup(voices);
    int16_t sink[2 * 2048];
    const uint64_t n = 2048;
    for (auto _ : state) {
        // 768 CPU cycles make one 44.1 kHz sample, so each iteration owes 2048 stereo samples,
        // exactly what sink holds.
        psx_cycle_count += n * 768;
        spu_catch_up();
        spu_output_pop(sink, 2048);
        benchmark::DoNotOptimize(sink[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.counters["samples_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(n), benchmark::Counter::kIsRate);
}

void BM_spu_24_voices(benchmark::State& state) {
    render(state, true);
}
void BM_spu_24_voices_general(benchmark::State& state) {
    spu_internal::force_general_mix = true;
    render(state, true);
    // The flag is global: left set, it would put the later idle benchmark on the general mix too.
    spu_internal::force_general_mix = false;
}
void BM_spu_idle(benchmark::State& state) {
    render(state, false);
}

BENCHMARK(BM_spu_24_voices);
BENCHMARK(BM_spu_24_voices_general);
BENCHMARK(BM_spu_idle);

}  // namespace

BENCHMARK_MAIN();
