/* The interpreter's ALU and byte-load hooks, inline, with the register
 * shadows they read and write. The interpreter calls them after nearly
 * every instruction, and most calls find operands that carry nothing
 * precise, or nothing beyond their integers: those results are written
 * here, without a call. Everything else goes to the rules in pgxp.cpp,
 * which owns this state. Included by pgxp.h (C++ only). */
#ifndef KARVO_RUNTIME_GPU_PGXP_HOT_H
#define KARVO_RUNTIME_GPU_PGXP_HOT_H

#include <stdint.h>

#include "runtime/gpu/pgxp.h"

namespace pgxp_hot {

extern PGXPValue gpr[34];  // general registers, then HI (32) and LO (33)
extern PGXPScalar gpr_s[34];
extern uint32_t gen;  // a shadow is current while its gen equals this
extern int cpu_mode;
extern PGXPValue* ram;     // the memory table, absent until first enabled
extern uint32_t ck_depth;  // open checkpoints

inline bool current(const PGXPValue& v) {
    return v.gen == gen;
}
inline bool scalar_current(const PGXPScalar& s) {
    return s.gen == gen;
}

// Current with nothing valid; the projection data stays.
inline void cleared(PGXPValue& v, uint32_t word) {
    v.x = v.y = 0;
    v.z = 0;
    v.flags = 0;
    v.word = word;
    v.gen = gen;
}

// An operand no ALU rule can take anything precise from: no valid half and
// no scalar for its value.
inline bool plain_operand(uint32_t reg, uint32_t v) {
    if (reg == 0) return true;
    const PGXPValue& p = gpr[reg];
    const PGXPScalar& sc = gpr_s[reg];
    return !(current(p) && (p.flags & (PGXP_X_VALID | PGXP_Y_VALID))) &&
           !(scalar_current(sc) && static_cast<uint32_t>(sc.word) == v);
}

// A register whose shadow says no more than its integer: current for its
// value, each valid half equal to the value's own, nothing else valid, and
// no scalar readable from it (none stored, and not both halves valid on a
// value small enough for the rules to read one from). The rules give such
// operands integral results, written here without them.
inline bool integral(uint32_t reg, uint32_t v) {
    const PGXPValue& p = gpr[reg];
    const uint16_t f = p.flags;
    constexpr uint16_t XY = PGXP_X_VALID | PGXP_Y_VALID;
    if (!current(p) || p.word != v || (f & ~XY) != 0 || (f & XY) == 0) return false;
    if ((f & PGXP_X_VALID) && static_cast<uint32_t>(p.x) != (v << 16)) return false;
    if ((f & PGXP_Y_VALID) && static_cast<uint32_t>(p.y) != (v & 0xFFFF0000u)) return false;
    const bool small =
        v == static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))) || v <= 0xFFFFu;
    if (f == XY && small) return false;
    const PGXPScalar& sc = gpr_s[reg];
    return !(scalar_current(sc) && static_cast<uint32_t>(sc.word) == v);
}
// The halves of flags valid, each holding the word's own half.
[[gnu::always_inline]] inline void integral_result(PGXPValue& d, uint32_t word, uint16_t flags) {
    d.x = (flags & PGXP_X_VALID) ? static_cast<int32_t>(word << 16) : 0;
    d.y = (flags & PGXP_Y_VALID) ? static_cast<int32_t>(word & 0xFFFF0000u) : 0;
    d.z = 0;
    d.flags = flags;
    d.word = word;
    d.gen = gen;
}
// The bitwise rule's valid halves of result r from operands that are each
// plain or integral (flags 0 for a plain one): a half is valid when it is 0,
// or when an operand's valid half agrees with r in its low 11 bits.
inline uint16_t bitwise_halves(uint32_t r, uint32_t va, uint16_t fa, uint32_t vb, uint16_t fb) {
    uint16_t f = 0;
    if ((r & 0xFFFFu) == 0 || ((fa & PGXP_X_VALID) && ((r ^ va) & 0x7FFu) == 0) ||
        ((fb & PGXP_X_VALID) && ((r ^ vb) & 0x7FFu) == 0))
        f |= PGXP_X_VALID;
    if ((r >> 16) == 0 || ((fa & PGXP_Y_VALID) && ((r ^ va) & 0x07FF0000u) == 0) ||
        ((fb & PGXP_Y_VALID) && ((r ^ vb) & 0x07FF0000u) == 0))
        f |= PGXP_Y_VALID;
    return f;
}

// The rules, out of line (pgxp.cpp): ADDI/ADDIU, the sums, and the rest.
void rules_add_imm(uint32_t w, uint32_t result, uint32_t a, uint32_t b, uint32_t dest);
void rules_sum(uint32_t w, uint32_t result, uint32_t a, uint32_t b, uint32_t dest);
void alu_rules(uint32_t w, uint32_t result, uint32_t a, uint32_t b, uint32_t dest);

// Where every operand a rule reads is plain, the rules come down to the
// integer result (with the zero halves of the bitwise rule), and where each
// is plain or integral, to an integral result: both are written straight
// into the destination without the rules' copies.
template <int Kind>
[[gnu::always_inline]] inline void alu_kind(uint32_t w, uint32_t dest, uint32_t result, uint32_t a,
                                            uint32_t b) {
    const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    // the flags an operand adds to the bitwise rule: -1 for one that is
    // neither plain nor integral
    auto bit_flags = [](uint32_t reg, uint32_t v) -> int {
        if (plain_operand(reg, v)) return 0;
        return integral(reg, v) ? gpr[reg].flags : -1;
    };
    if constexpr (Kind == PGXP_ALU_LUI) {
        PGXPValue& d = gpr[dest];
        cleared(d, result);
        d.y = static_cast<int32_t>(result & 0xFFFF0000u);
        d.flags = PGXP_X_VALID | PGXP_Y_VALID;
        if (cpu_mode) gpr_s[dest].gen = 0;
        return;
    } else if constexpr (Kind == PGXP_ALU_BIT_IMM) {
        const int fa = bit_flags(rs, a);
        if (fa < 0) return alu_rules(w, result, a, b, dest);
        uint16_t f = bitwise_halves(result, a, static_cast<uint16_t>(fa), 0, 0);
        if ((w >> 26) == 0x0D && !(f & PGXP_X_VALID) && (a & 0xFFFFu) == 0) f |= PGXP_X_VALID;  // ORI
        integral_result(gpr[dest], result, f);
    } else if constexpr (Kind == PGXP_ALU_ADD_IMM) {
        if (b != 0 && !cpu_mode) {
            cleared(gpr[dest], result);
            return;
        }
        if (b != 0 && rs != 0 && integral(rs, a)) {
            const int64_t lo = int64_t{a & 0xFFFFu} + static_cast<int32_t>(b);
            if (lo < 0 || lo > 0xFFFF)
                cleared(gpr[dest], result);
            else
                integral_result(gpr[dest], result, PGXP_X_VALID | PGXP_Y_VALID);
            gpr_s[dest].gen = 0;
            return;
        }
        if (b == 0 || !plain_operand(rs, a)) return rules_add_imm(w, result, a, b, dest);
        cleared(gpr[dest], result);
    } else if constexpr (Kind == PGXP_ALU_OR || Kind == PGXP_ALU_BIT_REG) {
        if (Kind == PGXP_ALU_OR && (rs == 0) != (rt == 0)) return alu_rules(w, result, a, b, dest);
        const int fa = bit_flags(rs, a), fb = bit_flags(rt, b);
        if (fa < 0 || fb < 0) return alu_rules(w, result, a, b, dest);
        integral_result(gpr[dest], result,
                        bitwise_halves(result, a, static_cast<uint16_t>(fa), b, static_cast<uint16_t>(fb)));
    } else if constexpr (Kind == PGXP_ALU_SUM) {
        if (rs != 0 && rt != 0) {
            if (!cpu_mode) {
                cleared(gpr[dest], result);
                return;
            }
            const bool pa = plain_operand(rs, a), pb = plain_operand(rt, b);
            if ((pa || integral(rs, a)) && (pb || integral(rt, b))) {
                const uint32_t la = a & 0xFFFFu, lb = b & 0xFFFFu;
                if ((pa && pb) || ((w & 63u) >= 0x22 ? la < lb : la + lb > 0xFFFFu))
                    cleared(gpr[dest], result);
                else
                    integral_result(gpr[dest], result, PGXP_X_VALID | PGXP_Y_VALID);
                gpr_s[dest].gen = 0;
                return;
            }
        }
        return rules_sum(w, result, a, b, dest);
    } else if constexpr (Kind == PGXP_ALU_SHIFT) {
        const uint32_t funct = w & 63u;
        const uint32_t amount = funct >= 0x04 ? (b & 31u) : ((w >> 6) & 31u);
        if (amount == 16 || !(plain_operand(rt, a) || integral(rt, a)))
            return alu_rules(w, result, a, b, dest);
        cleared(gpr[dest], result);
    } else if constexpr (Kind == PGXP_ALU_RULES) {
        // MFHI and MFLO in CPU mode from a current HI or LO of the same word
        // (as a multiply or divide leaves them): the whole record and its
        // scalar move, field by field, since the hook that wrote them has
        // just stored them narrowly.
        const uint32_t funct = w & 63u;
        if ((funct == 0x10 || funct == 0x12) && cpu_mode) {
            const uint32_t src = funct == 0x10 ? 32u : 33u;
            const PGXPValue& sv = gpr[src];
            if (current(sv) && sv.word == result) {
                PGXPValue& d = gpr[dest];
                const int32_t x = sv.x;
                asm volatile("" ::: "memory");
                const int32_t y = sv.y;
                asm volatile("" ::: "memory");
                const uint16_t z = sv.z;
                asm volatile("" ::: "memory");
                const uint16_t flags = sv.flags;
                float proj[4];
                __builtin_memcpy(proj, sv.proj, sizeof proj);
                d.x = x;
                d.y = y;
                d.z = z;
                d.flags = flags;
                d.word = result;
                d.gen = gen;
                __builtin_memcpy(d.proj, proj, sizeof proj);
                const PGXPScalar& ss = gpr_s[src];
                PGXPScalar& ds = gpr_s[dest];
                if (scalar_current(ss) && static_cast<uint32_t>(ss.word) == result) {
                    ds.value = ss.value;
                    ds.word = static_cast<int32_t>(result);
                    ds.gen = gen;
                } else {
                    ds.gen = 0;
                }
                return;
            }
        }
        return alu_rules(w, result, a, b, dest);
    } else {
        cleared(gpr[dest], result);
    }
    if (cpu_mode) gpr_s[dest].gen = 0;
}

}  // namespace pgxp_hot

/* The ALU hook for an instruction its caller has already decoded: its kind
   (as the interpreter's switch knows it) and its destination register (32 HI,
   33 LO). The same effect as psx_pgxp_alu, without decoding it again. */
template <int Kind>
[[gnu::always_inline]] inline void psx_pgxp_alu_kind(uint32_t w, uint32_t dest, uint32_t result, uint32_t a,
                                                     uint32_t b) {
    if (!g_pgxp_active || dest == 0) return;
    pgxp_hot::alu_kind<Kind>(w, dest, result, a, b);
}

extern "C" uint32_t g_psx_ram_mask;

/* psx_pgxp_store for SB. Into main RAM with no checkpoint open (nearly
   every byte store) it runs here; everything else takes the call. */
[[gnu::always_inline]] inline void psx_pgxp_store_byte(uint32_t w, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    const uint32_t idx = (address & 0x1FFFFFFFu & g_psx_ram_mask) >> 2;
    if ((address & 0x1F800000u) != 0 || idx >= 0x200000u || pgxp_hot::ck_depth != 0 || !pgxp_hot::ram)
        return psx_pgxp_store(nullptr, w, address, value);
    PGXPValue& s = pgxp_hot::ram[idx];
    if (!pgxp_hot::current(s)) return;
    const uint32_t sh = (address & 3u) * 8;
    s.word = (s.word & ~(0xFFu << sh)) | ((value & 0xFFu) << sh);
    s.flags &= (address & 2u) ? 0xFFD1 : 0xFFE2;
    s.z = 0;
}

/* psx_pgxp_load for LB and LBU: a byte carries nothing precise. */
[[gnu::always_inline]] inline void psx_pgxp_load_byte(uint32_t w, uint32_t value) {
    if (!g_pgxp_active) return;
    const uint32_t rt = (w >> 16) & 31;
    if (rt == 0) return;
    pgxp_hot::gpr_s[rt].gen = 0;
    pgxp_hot::cleared(pgxp_hot::gpr[rt], value);
}

#endif
