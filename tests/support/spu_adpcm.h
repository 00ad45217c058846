// SPU ADPCM encoding of 16-bit PCM: 16-byte blocks of 28 samples (shift and
// filter header, flag byte, 14 bytes of 4-bit residuals), each block's filter
// (0-4) and shift (0-12) picked by trying every pair against the decoder's
// own arithmetic. Used by tools/spuadpcm and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace karvo_spu {

inline constexpr std::size_t kAdpcmBlockBytes = 16;
inline constexpr std::size_t kAdpcmBlockSamples = 28;

inline constexpr std::uint8_t kFlagLoopEnd = 0x01;
inline constexpr std::uint8_t kFlagLoopRepeat = 0x02;
inline constexpr std::uint8_t kFlagLoopStart = 0x04;

// Filter pairs as the decoder applies them: s += (h1 * k0 + h2 * k1 + 32) >> 6.
inline constexpr int kAdpcmK0[5] = {0, 60, 115, 98, 122};
inline constexpr int kAdpcmK1[5] = {0, 0, -52, -55, -60};

struct AdpcmOptions {
    bool loop = false;                  // last block jumps back to loop_block and repeats
    std::size_t loop_block = 0;         // block that carries the loop-start flag
};

// One-shot sounds end with the end flag without repeat (the voice is released
// and muted there); loops end with end + repeat. The tail is padded with
// silence to a whole block; empty input gives one silent end block.
std::vector<std::uint8_t> adpcm_encode(const std::vector<std::int16_t>& pcm, const AdpcmOptions& options = {});

}  // namespace karvo_spu
