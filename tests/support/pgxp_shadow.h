// The precision shadow of the CPU and GTE registers as a test compares it
// between two runs of the same code.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/gpu/pgxp.h"

namespace pgxp_shadow {

struct Shadow {
    int cur = 0, flags = 0, x = 0, y = 0;
    uint32_t word = 0;
    int16_t z = 0;
    bool operator==(const Shadow& o) const {
        // a stale record's contents mean nothing
        return cur == o.cur &&
               (!cur || (flags == o.flags && x == o.x && y == o.y && word == o.word && z == o.z));
    }
};

inline Shadow shadow(int kind, uint32_t index) {
    Shadow s;
    pgxp_debug_shadow(kind, index, &s.cur, &s.word, &s.flags, &s.x, &s.y, &s.z);
    return s;
}

// Registers 0-33 (hi and lo last) with their CPU-mode scalars, then the
// 32 GTE data registers; a register with no scalar reads as -12345.
inline void collect_registers(std::vector<Shadow>& regs, std::vector<double>& scalars,
                              std::vector<Shadow>& gte) {
    for (uint32_t i = 0; i <= 33; ++i) {
        regs.push_back(shadow(1, i));
        double v = 0;
        int32_t w = 0;
        scalars.push_back(pgxp_test_scalar(1, i, &v, &w) ? v + w * 1e-12 : -12345.0);
    }
    for (uint32_t i = 0; i < 32; ++i) gte.push_back(shadow(2, i));
}

}  // namespace pgxp_shadow
