// Shared helpers of the MDEC tests: port access, command words, the standard
// scale table and stream builders.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/devices/mdec.h"

namespace mdec_test {

constexpr uint32_t kData = 0x1F801820;
constexpr uint32_t kStatus = 0x1F801824;

// The scale table games upload (row-major halfwords).
// clang-format off
inline const uint16_t kStandardScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82,
    0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707, 0xB8E3, 0x9592, 0x8275,
    0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641,
    0x6A6D, 0xE707, 0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592,
    0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D, 0x5A82,
    0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3,
    0x30FB, 0x89BE, 0x7641, 0xCF04, 0xCF04, 0x7641, 0x89BE, 0x30FB,
    0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707};
// clang-format on

inline void send(uint32_t w) {
    mdec_write(kData, w);
}
inline uint32_t status() {
    return mdec_read(kStatus);
}

inline void send_halfwords(const std::vector<uint16_t>& h) {
    for (size_t i = 0; i < h.size(); i += 2) send(h[i] | (uint32_t)(i + 1 < h.size() ? h[i + 1] : 0) << 16);
}

inline void upload_scale(const uint16_t* table) {
    send(0x60000000u);
    send_halfwords(std::vector<uint16_t>(table, table + 64));
}

inline uint32_t decode_command(uint32_t depth, uint32_t words, bool signed_out = false, bool bit15 = false) {
    return 0x20000000u | depth << 27 | (signed_out ? 1u << 26 : 0) | (bit15 ? 1u << 25 : 0) | words;
}

// Sends a decode of `h` (padded with 0xFE00 to whole words).
inline void decode(uint32_t depth, std::vector<uint16_t> h, bool signed_out = false, bool bit15 = false) {
    if (h.size() % 2) h.push_back(0xFE00);
    send(decode_command(depth, (uint32_t)(h.size() / 2), signed_out, bit15));
    send_halfwords(h);
}

// Reads output bytes through the data port while output waits.
inline std::vector<uint8_t> drain() {
    std::vector<uint8_t> out;
    while (!(status() & 0x80000000u)) {
        uint32_t w = mdec_read(kData);
        for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(w >> (8 * i)));
    }
    return out;
}

inline MdecDebugState state() {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    return s;
}

}  // namespace mdec_test
