// MDEC decode throughput: macroblocks per second for a movie-like stream (a
// few AC terms per block) at 24-bit and 15-bit depth, and for flat blocks
// (DC-only shortcut), fed and drained through the DMA entry points.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "runtime/devices/mdec.h"

namespace {

// clang-format off
const uint16_t kScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82,
    0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707, 0xB8E3, 0x9592, 0x8275,
    0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641,
    0x6A6D, 0xE707, 0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592,
    0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D, 0x5A82,
    0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3,
    0x30FB, 0x89BE, 0x7641, 0xCF04, 0xCF04, 0x7641, 0x89BE, 0x30FB,
    0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707};
// clang-format on

constexpr uint32_t kMacroblocks = 300;  // a 320 x 240 frame

// Each upload is one command word followed by 32 data words. The scale table packs two 16-bit
// entries per word, the lower index in the low half. In the second upload i adds at most 0x1F to
// each byte, so the largest, 0x10, ends at 0x2F and no byte carries into its neighbour.
void setup_tables() {
    mdec_init();
    mdec_write(0x1F801820, 0x60000000u);
    for (int i = 0; i < 64; i += 2) mdec_write(0x1F801820, kScale[i] | (uint32_t)kScale[i + 1] << 16);
    mdec_write(0x1F801820, 0x40000001u);
    for (int i = 0; i < 32; ++i) mdec_write(0x1F801820, 0x10080402u + (uint32_t)i * 0x01010101u);
}

// Builds one command word and its run/level data. The fixed seed gives the same stream on every
// run, so results can be compared.
std::vector<uint32_t> make_stream(uint32_t depth, int ac_terms) {
    std::mt19937 rng(42);
    std::vector<uint16_t> h;
    for (uint32_t mb = 0; mb < kMacroblocks; ++mb)
        for (int b = 0; b < 6; ++b) {
            h.push_back((uint16_t)(2 << 10 | (rng() & 0xFF)));
            for (int k = 0; k < ac_terms; ++k) {
                // The value lies between -15 and 15 and the mask keeps it as 10-bit two's
                // complement, so -15 becomes 0x3F1. A run of at most 2 moves on by at most 3
                // positions, so eight terms end by position 24 of the block's 64.
                const uint32_t run = rng() % 3, value = ((rng() % 31) - 15) & 0x3FF;
                h.push_back((uint16_t)(run << 10 | value));
            }
            h.push_back(0xFE00);
        }
    // Data goes out as 32-bit words, so an odd count needs one more end mark. The movie stream has
    // 300 * 6 * 10 = 18,000 halfwords, which gives a count of 9,000 words in the command.
    if (h.size() % 2) h.push_back(0xFE00);
    std::vector<uint32_t> w = {0x20000000u | depth << 27 | (uint32_t)(h.size() / 2)};
    for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | (uint32_t)h[i + 1] << 16);
    return w;
}

void run(benchmark::State& st, uint32_t depth, int ac_terms) {
    setup_tables();
    const std::vector<uint32_t> w = make_stream(depth, ac_terms);
    // 192 words are 768 bytes, one 16 x 16 macroblock at 3 bytes a pixel. At 15-bit depth a
    // macroblock needs only 128 words, so the buffer is large enough for both.
    std::vector<uint32_t> out(kMacroblocks * 192);
    for (auto _ : st) {
        mdec_dma_write_words(w.data(), (uint32_t)w.size());
        benchmark::DoNotOptimize(mdec_dma_read_words(out.data(), (uint32_t)out.size()));
    }
    // The total over all iterations; kIsRate makes the library divide it by the elapsed time.
    st.counters["macroblocks/s"] =
        benchmark::Counter((double)kMacroblocks * (double)st.iterations(), benchmark::Counter::kIsRate);
}

void BM_Mdec24BitMovie(benchmark::State& st) {
    run(st, 2, 8);
}
void BM_Mdec15BitMovie(benchmark::State& st) {
    run(st, 3, 8);
}
void BM_Mdec24BitFlat(benchmark::State& st) {
    run(st, 2, 0);
}

}  // namespace

BENCHMARK(BM_Mdec24BitMovie);
BENCHMARK(BM_Mdec15BitMovie);
BENCHMARK(BM_Mdec24BitFlat);
BENCHMARK_MAIN();
