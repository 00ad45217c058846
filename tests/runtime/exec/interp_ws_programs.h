// Guest code of the widescreen hook tests: instruction encoders and the
// small programs whose compares, branches, loads and stores sit at
// configured sites.
#pragma once
#include <cstdint>
#include <vector>

namespace ws_programs {

inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
inline uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | funct;
}
constexpr uint32_t kNop = 0;

// slti t0, a0, 320 / sltiu t1, a1, 320 / bltz a2 over one instruction /
// addiu t2 (delay slot) / addiu t3 = 7 (skipped when taken) / lh t4 / lw t5.
inline std::vector<uint32_t> cull_program() {
    return {
        I(0x0A, 4, 8, 320),  // +0  slti  t0, a0, 320
        I(0x0B, 5, 9, 320),  // +4  sltiu t1, a1, 320
        I(0x01, 6, 0, 2),    // +8  bltz  a2, +12
        I(0x09, 0, 10, 1),   // +12 addiu t2, zero, 1
        I(0x09, 0, 11, 7),   // +16 addiu t3, zero, 7
        I(0x21, 7, 12, 0),   // +20 lh    t4, 0(a3)
        I(0x23, 7, 13, 4),   // +24 lw    t5, 4(a3)
        kNop,                // +28
    };
}

// The inline hooks: addiu t0, a0, 10 (bias) / subu t1, zero, a1 (negsub) /
// blez a2 (branch keep).
inline std::vector<uint32_t> inline_hooks_program() {
    return {I(0x09, 4, 8, 10), R(0x23, 0, 5, 9), I(0x06, 6, 0, 4), kNop};
}

// addiu t0, zero, 512: a half-angle constant of 45 degrees (angle site).
inline std::vector<uint32_t> angle_program() {
    return {I(0x09, 0, 8, 512), kNop};
}

// slti v0, t0, 724: the view-cone cull of an aspect-cone site.
inline std::vector<uint32_t> aspect_cone_program() {
    return {I(0x0A, 8, 2, 724), kNop};
}

// sh a0, 0(a1): a backdrop x store.
inline std::vector<uint32_t> backdrop_store_program() {
    return {I(0x29, 5, 4, 0), kNop};
}

}  // namespace ws_programs
