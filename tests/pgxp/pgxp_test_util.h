// Shared helpers of the precision-geometry tests: instruction encoders, a
// fixture that switches the shadow on with start-up values, and readers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/gpu/pgxp.h"

namespace pgxpt {

constexpr uint32_t T0 = 8, T1 = 9, T2 = 10, T3 = 11;

inline uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The immediate is masked so that a negative offset cannot spill into the rt field: 0xFFFFFFFF is
// encoded as 0xFFFF.
inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
inline uint32_t C2(uint32_t rs, uint32_t rt, uint32_t rd) {
    return (0x12u << 26) | (rs << 21) | (rt << 16) | (rd << 11);
}
inline uint32_t MFC2(uint32_t rt, uint32_t rd) {
    return C2(0, rt, rd);
}
inline uint32_t CFC2(uint32_t rt, uint32_t rd) {
    return C2(2, rt, rd);
}
inline uint32_t MTC2(uint32_t rt, uint32_t rd) {
    return C2(4, rt, rd);
}
inline uint32_t CTC2(uint32_t rt, uint32_t rd) {
    return C2(6, rt, rd);
}
// Packs a vertex as the GTE does, y in the high half and x in the low. x is masked so that its
// sign does not overwrite y: xy(-1, 2) is 0x0002FFFF.
inline uint32_t xy(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu);
}
// Converts to 16.16 and cuts toward zero: 1.5 gives 98304. The value must stay within 16 signed
// integer bits to fit.
inline int32_t fx(double v) {
    return static_cast<int32_t>(v * 65536.0);
}

struct Shadow {
    bool exists = false;
    int current = 0;
    uint32_t word = 0;
    int flags = 0;
    int x = 0, y = 0;
    int16_t z = 0;
};
inline Shadow mem(uint32_t address) {
    Shadow s;
    s.exists = pgxp_debug_shadow(0, address, &s.current, &s.word, &s.flags, &s.x, &s.y, &s.z) == 1;
    return s;
}
inline Shadow gpr(uint32_t reg) {
    Shadow s;
    s.exists = pgxp_debug_shadow(1, reg, &s.current, &s.word, &s.flags, &s.x, &s.y, &s.z) == 1;
    return s;
}
inline Shadow gte(uint32_t reg) {
    Shadow s;
    s.exists = pgxp_debug_shadow(2, reg, &s.current, &s.word, &s.flags, &s.x, &s.y, &s.z) == 1;
    return s;
}
inline uint64_t stat(int k) {
    PGXPStats st;
    pgxp_get_stats(&st);
    return st.counter[k];
}

// A precise vertex in GTE SXY2, moved into a general register with MFC2.
inline void vertex_in(uint32_t reg, uint32_t word, int32_t x, int32_t y, uint16_t z) {
    pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
    psx_pgxp_cop2(nullptr, MFC2(reg, 14), word, 0);
}
// The same vertex stored into memory with SWC2.
inline void vertex_at(uint32_t address, uint32_t word, int32_t x, int32_t y, uint16_t z) {
    pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
    psx_pgxp_cop2(nullptr, I(0x3A, 0, 14, 0), word, address);
}

class PgxpTest : public ::testing::Test {
protected:
    void SetUp() override {
        pgxp_set_enabled(1);
        ASSERT_EQ(pgxp_enabled(), 1);
        while (pgxp_test_suppress_depth() > 0) pgxp_suppress_end();
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_projection_tracking(0);
        pgxp_set_tolerance(0.5f);
        pgxp_set_position_fallback(0);
        pgxp_set_culling(0);
        // Comes last, so that slots left by an earlier test in this process start out stale.
        pgxp_invalidate_all();
    }
    void TearDown() override {
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        // Tests run with the fallback off; this returns it to the default that arming applies.
        pgxp_set_position_fallback(1);
    }
};

}  // namespace pgxpt
