/*
 * Turns PCM into ADPCM by a greedy search, one block at a time. adpcm_encode has try_block encode
 * the samples with one filter and shift and sum the squared error of what decode_one returns; the
 * trial with the smallest error is written out. The last two decoded samples, h1 (newest) and h2,
 * pass from the winning trial into the next block, so blocks must be encoded in order. Flag bytes
 * are set last.
 */
#include "support/spu_adpcm.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace karvo_spu {

namespace {

std::int32_t clamp16(std::int32_t v) {
    return std::clamp<std::int32_t>(v, -32768, 32767);
}

// Decoder step for one 4-bit residual n (-8..7).
std::int32_t decode_one(std::int32_t n, int shift, int filter, std::int32_t h1, std::int32_t h2) {
    // n * 4096 is a multiple of 1 << shift for shifts 0 to 12, so the residual loses nothing here;
    // only the prediction is rounded.
    return clamp16(((n * 4096) >> shift) + ((h1 * kAdpcmK0[filter] + h2 * kAdpcmK1[filter] + 32) >> 6));
}

struct Trial {
    std::uint8_t nibbles[kAdpcmBlockSamples];
    std::int32_t h1, h2;
    std::int64_t error;
};

// Encodes 28 samples with one filter and shift, choosing each residual
// against the decoded history, so rounding errors never accumulate.
Trial try_block(const std::int16_t* x, int shift, int filter, std::int32_t h1, std::int32_t h2,
                std::int64_t give_up) {
    Trial t{};
    for (std::size_t i = 0; i < kAdpcmBlockSamples; ++i) {
        const std::int32_t pred = (h1 * kAdpcmK0[filter] + h2 * kAdpcmK1[filter] + 32) >> 6;
        const std::int32_t want = std::int32_t(x[i]) - pred;
        // Nearest residual; the decoder scales by 4096 >> shift (an exact power of two).
        const std::int32_t step = 1 << (12 - shift);
        // Rounds the magnitude, since integer division truncates toward zero: with shift 2 the
        // step is 1024, and want -3000 gives -(3512 / 1024) = -3, a residual worth -3072.
        std::int32_t n = want >= 0 ? (want + step / 2) / step : -((-want + step / 2) / step);
        n = std::clamp(n, -8, 7);
        // The clamp in the decoder can make a neighbour better; check both.
        std::int32_t best_n = n, best_s = decode_one(n, shift, filter, h1, h2);
        for (std::int32_t m : {n - 1, n + 1}) {
            if (m < -8 || m > 7) continue;
            const std::int32_t s = decode_one(m, shift, filter, h1, h2);
            if (std::abs(s - x[i]) < std::abs(best_s - x[i])) best_n = m, best_s = s;
        }
        const std::int64_t e = std::int64_t(best_s) - x[i];
        t.error += e * e;
        // A trial stopped here is incomplete, but its error is above the best so far, so
        // adpcm_encode does not pick it.
        if (t.error > give_up) return t;
        t.nibbles[i] = std::uint8_t(best_n & 0xF);
        h2 = h1;
        h1 = best_s;
    }
    t.h1 = h1;
    t.h2 = h2;
    return t;
}

}  // namespace

std::vector<std::uint8_t> adpcm_encode(const std::vector<std::int16_t>& pcm, const AdpcmOptions& options) {
    const std::size_t blocks = std::max<std::size_t>(1, (pcm.size() + kAdpcmBlockSamples - 1) / kAdpcmBlockSamples);
    std::vector<std::uint8_t> out(blocks * kAdpcmBlockBytes, 0);
    std::int32_t h1 = 0, h2 = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::int16_t x[kAdpcmBlockSamples] = {};
        for (std::size_t i = 0; i < kAdpcmBlockSamples; ++i) {
            const std::size_t k = b * kAdpcmBlockSamples + i;
            x[i] = k < pcm.size() ? pcm[k] : 0;
        }
        Trial best{};
        best.error = std::numeric_limits<std::int64_t>::max();
        int best_shift = 0, best_filter = 0;
        for (int filter = 0; filter < 5; ++filter)
            for (int shift = 0; shift <= 12; ++shift) {
                const Trial t = try_block(x, shift, filter, h1, h2, best.error);
                // Ties keep the earlier pair; silence after a zero history thus gets filter 0 and
                // shift 0.
                if (t.error < best.error) best = t, best_shift = shift, best_filter = filter;
            }
        std::uint8_t* o = out.data() + b * kAdpcmBlockBytes;
        o[0] = std::uint8_t(best_filter << 4 | best_shift);
        // The earlier sample of each pair goes into the low nibble.
        for (std::size_t i = 0; i < kAdpcmBlockSamples; i += 2)
            o[2 + i / 2] = std::uint8_t(best.nibbles[i] | best.nibbles[i + 1] << 4);
        h1 = best.h1;
        h2 = best.h2;
    }
    if (options.loop) {
        // A loop_block past the end falls on the last block, whose flag byte then holds all three
        // flags, 0x07; the OR keeps the start flag when the end flags are added.
        out[std::min(options.loop_block, blocks - 1) * kAdpcmBlockBytes + 1] |= kFlagLoopStart;
        out[(blocks - 1) * kAdpcmBlockBytes + 1] |= kFlagLoopEnd | kFlagLoopRepeat;
    } else {
        out[(blocks - 1) * kAdpcmBlockBytes + 1] |= kFlagLoopEnd;
    }
    return out;
}

}  // namespace karvo_spu
