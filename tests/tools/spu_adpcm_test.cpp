// The SPU ADPCM encoder checked by decoding its blocks here with the
// console's filter pairs (0, 60/64, 115/64 -52/64, 98/64 -55/64,
// 122/64 -60/64): small error on tones, noise, steps and full-scale input,
// block count and headers in range, and the loop flags where they belong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/spu_adpcm.h"

namespace {

using karvo_spu::adpcm_encode;
using karvo_spu::AdpcmOptions;

// Independent decoder: one block after another, history carried over.
std::vector<int16_t> decode(const std::vector<uint8_t>& blocks) {
    // Both tables are indexed by the filter number from the block header and hold weights in
    // 64ths, so filter 2 predicts from 115/64 of the last sample minus 52/64 of the one before it.
    static const int k0[5] = {0, 60, 115, 98, 122};
    static const int k1[5] = {0, 0, -52, -55, -60};
    std::vector<int16_t> out;
    int h1 = 0, h2 = 0;
    for (size_t b = 0; b + 16 <= blocks.size(); b += 16) {
        // Byte 0 packs both settings: 0x2C means shift 12 and filter 2. Byte 1 holds the loop
        // flags, which do not affect the samples and are skipped here.
        const int shift = blocks[b] & 0xF, filter = blocks[b] >> 4;
        for (int i = 0; i < 28; ++i) {
            // The low nibble comes first: sample 0 is the low half of byte 2, sample 1 its high
            // half, and sample 27 the high half of byte 15.
            int n = (blocks[b + 2 + i / 2] >> (i % 2 * 4)) & 0xF;
            if (n >= 8) n -= 16;
            // Multiplying by 4096 puts the nibble in the top four bits of a 16-bit sample before
            // the shift scales it down: -8 gives -32768 at shift 0 and -8 at shift 12. Adding 32
            // rounds the prediction before the division by 64.
            int s = (n * 4096 >> shift) + ((h1 * k0[filter] + h2 * k1[filter] + 32) >> 6);
            // The clamp comes before the history update, so later predictions build on the clamped
            // sample.
            s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
            out.push_back(int16_t(s));
            h2 = h1;
            h1 = s;
        }
    }
    return out;
}

// Signal-to-error ratio in dB over the input's length.
double snr_db(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        sig += double(in[i]) * in[i];
        const double e = double(out[i]) - in[i];
        err += e * e;
    }
    // An exact match would divide by zero, so it gets a finite ratio above all the limits used
    // below.
    if (err == 0) return 200;
    return 10 * std::log10(sig / err);
}

std::vector<int16_t> tone(double hz, double amp, size_t n, double rate = 22050) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t(std::lround(amp * std::sin(2 * M_PI * hz * double(i) / rate)));
    return v;
}

std::vector<int16_t> noise(size_t n, int amp) {
    std::vector<int16_t> v(n);
    uint32_t x = 12345;
    for (auto& s : v) {
        // The fixed seed gives the same noise on every run. For amp 8000 the remainder lies in 0
        // to 16000, so samples run from -8000 to 8000.
        x = x * 1664525u + 1013904223u;
        s = int16_t(int32_t(x >> 16) % (2 * amp + 1) - amp);
    }
    return v;
}

std::vector<int16_t> square(size_t n, int period, int amp) {
    std::vector<int16_t> v(n);
    // With period 100, samples 0 to 49 are +amp and 50 to 99 are -amp.
    for (size_t i = 0; i < n; ++i) v[i] = int16_t((i / (period / 2)) % 2 ? -amp : amp);
    return v;
}

struct Case {
    const char* name;
    std::vector<int16_t> pcm;
    double min_snr_db;
};

TEST(SpuAdpcm, DecodedSignalStaysCloseToTheInput) {
    const Case cases[] = {
        {"440 Hz tone", tone(440, 20000, 5000), 45},
        {"quiet 200 Hz tone", tone(200, 300, 3000), 40},
        {"full-scale 1 kHz tone", tone(1000, 32767, 3000), 40},
        {"square wave", square(4000, 100, 16000), 28},
        {"white noise", noise(4000, 8000), 18},
        {"one impulse", [] {
             std::vector<int16_t> v(300, 0);
             v[150] = 30000;
             return v;
         }(), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> enc = adpcm_encode(c.pcm);
        // The last block is padded: 5000 samples need 179 blocks, or 2864 bytes, which decode to
        // 5012 samples.
        ASSERT_EQ(enc.size(), (c.pcm.size() + 27) / 28 * 16);
        const std::vector<int16_t> dec = decode(enc);
        // Fatal on failure, because snr_db reads the decoded signal up to the input's length.
        ASSERT_GE(dec.size(), c.pcm.size());
        EXPECT_GT(snr_db(c.pcm, dec), c.min_snr_db);
        for (size_t b = 0; b < enc.size(); b += 16) {
            EXPECT_LE(enc[b] >> 4, 4) << "filter of block " << b / 16;
            // Shift 12 already brings the nibble's factor of 4096 down to 1, the finest step for
            // 16-bit samples.
            EXPECT_LE(enc[b] & 0xF, 12) << "shift of block " << b / 16;
        }
        // Padding after the input decodes to near silence.
        for (size_t i = c.pcm.size(); i < dec.size(); ++i) EXPECT_LT(std::abs(dec[i]), 2048) << i;
    }
}

TEST(SpuAdpcm, SmoothInputUsesThePredictionFilters) {
    const std::vector<int16_t> pcm = tone(150, 12000, 28 * 40);
    const std::vector<uint8_t> enc = adpcm_encode(pcm);
    int predicted = 0;
    // The comparison adds 1 for a block whose filter is not 0, the filter without prediction.
    for (size_t b = 0; b < enc.size(); b += 16) predicted += (enc[b] >> 4) != 0;
    EXPECT_GT(predicted, 30);
    // Four bits with no prediction give far less on a tone; prediction far more.
    EXPECT_GT(snr_db(pcm, decode(enc)), 50);
}

TEST(SpuAdpcm, LoopFlagsMarkStartAndEnd) {
    struct FlagCase {
        const char* name;
        size_t samples;
        AdpcmOptions opt;
        std::vector<std::pair<size_t, uint8_t>> flags;  // block -> flag byte; all others 0
    };
    // Flag bit 0 marks the end, bit 1 the repeat and bit 2 the loop start. A one-block loop
    // therefore carries 0x07, and a start past the end is expected to fall back to the last block.
    const FlagCase cases[] = {
        {"one-shot", 28 * 5, {}, {{4, 0x01}}},
        {"one-shot, partial last block", 28 * 5 + 3, {}, {{5, 0x01}}},
        {"loop from the start", 28 * 5, {true, 0}, {{0, 0x04}, {4, 0x03}}},
        {"loop from block 2", 28 * 5, {true, 2}, {{2, 0x04}, {4, 0x03}}},
        {"loop of the last block", 28 * 5, {true, 4}, {{4, 0x07}}},
        {"loop start past the end", 28 * 2, {true, 9}, {{1, 0x07}}},
        {"empty input", 0, {}, {{0, 0x01}}},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> enc = adpcm_encode(tone(300, 9000, c.samples), c.opt);
        const size_t blocks = enc.size() / 16;
        // Empty input still yields one block, so there is a place for the end flag.
        ASSERT_EQ(blocks, c.samples ? (c.samples + 27) / 28 : 1u);
        for (size_t b = 0; b < blocks; ++b) {
            uint8_t want = 0;
            for (const auto& f : c.flags)
                if (f.first == b) want = f.second;
            EXPECT_EQ(enc[b * 16 + 1], want) << "block " << b;
        }
    }
}

}  // namespace
