// XA-ADPCM decode throughput of the CD-ROM controller: real-time audio sectors
// decoded, resampled to 44.1 kHz and sent to a null sink, against the 150
// sectors per second of an XA stream at double speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/devices/cdrom.h"
#include "runtime/devices/cdrom_internal.h"

namespace {

constexpr double kConsoleSectorsPerSecond = 150.0;  // double speed
constexpr int kSectors = 16;

uint64_t g_sink_frames = 0;

uint8_t bcd(uint32_t v) {
    return uint8_t((v / 10) << 4 | (v % 10));
}

void null_sink(const int16_t*, int count) {
    g_sink_frames += uint64_t(count);
}

// A real-time audio sector (file 1, channel 1) with varied sound units.
std::vector<uint8_t> xa_sector(uint32_t lba, uint8_t coding, uint32_t seed) {
    std::vector<uint8_t> raw(2352, 0);
    std::memset(raw.data() + 1, 0xFF, 10);
    uint32_t a = lba + 150;
    raw[12] = bcd(a / 4500);
    raw[13] = bcd(a / 75 % 60);
    raw[14] = bcd(a % 75);
    raw[15] = 2;
    raw[16] = raw[20] = 1;
    raw[17] = raw[21] = 1;
    raw[18] = raw[22] = 0x64;
    raw[19] = raw[23] = coding;
    uint32_t x = seed * 2654435761u + 1;
    for (int g = 0; g < 18; ++g) {
        uint8_t* group = raw.data() + 24 + g * 128;
        for (int u = 0; u < 8; ++u) {
            x = x * 1664525u + 1013904223u;
            group[4 + u] = uint8_t(((x >> 24) & 3) << 4 | ((x >> 16) % 13));  // filter, range
        }
        for (int j = 16; j < 128; ++j) {
            x = x * 1664525u + 1013904223u;
            group[j] = uint8_t(x >> 24);
        }
    }
    return raw;
}

void setup_controller() {
    using cdrom_internal::cd;
    cdrom_init("/nonexistent/karvo-no-disc.cue");
    cdrom_set_audio_sink(null_sink);
    cd.mode_reg = 0x40;  // real-time audio on, no filter
    cd.cd_muted = 0;
    cd.cd_decode_vol[0] = cd.cd_decode_vol[3] = 0x80;
    cd.cd_decode_vol[1] = cd.cd_decode_vol[2] = 0;
}

// coding: bit 0 stereo, bits 2-3 rate (0 = 37.8 kHz, 1 = 18.9 kHz).
void run(benchmark::State& state, uint8_t coding, double source_frames_per_sector) {
    setup_controller();
    std::vector<std::vector<uint8_t>> sectors;
    for (int i = 0; i < kSectors; ++i) sectors.push_back(xa_sector(1000 + i, coding, uint32_t(i)));
    g_sink_frames = 0;
    int64_t decoded = 0;
    int i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& s = sectors[size_t(i)];
        int r = cdrom_internal::maybe_deliver_xa_audio(s.data(), 1000 + i, s.data() + 15);
        benchmark::DoNotOptimize(r);
        decoded += r;
        i = (i + 1) % kSectors;
    }
    if (decoded != state.iterations()) state.SkipWithError("sector not decoded");
    state.counters["sectors_per_s"] = benchmark::Counter(double(decoded), benchmark::Counter::kIsRate);
    state.counters["frames_per_s"] =
        benchmark::Counter(double(decoded) * source_frames_per_sector, benchmark::Counter::kIsRate);
    state.counters["out_44k_frames_per_s"] =
        benchmark::Counter(double(g_sink_frames), benchmark::Counter::kIsRate);
    // sectors_per_s / 150
    state.counters["x_console"] =
        benchmark::Counter(double(decoded) / kConsoleSectorsPerSecond, benchmark::Counter::kIsRate);
    cdrom_set_audio_sink(nullptr);
}

// 18 groups x 4 unit pairs x 28 samples = 2016 stereo frames per sector.
void BM_Xa37800Stereo4Bit(benchmark::State& state) {
    run(state, 0x01, 2016.0);
}
// 18 groups x 8 units x 28 samples = 4032 mono frames per sector.
void BM_Xa18900Mono4Bit(benchmark::State& state) {
    run(state, 0x04, 4032.0);
}

}  // namespace

BENCHMARK(BM_Xa37800Stereo4Bit);
BENCHMARK(BM_Xa18900Mono4Bit);

BENCHMARK_MAIN();
