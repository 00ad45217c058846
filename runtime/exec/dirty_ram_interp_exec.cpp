/* RAM interpreter core: executes one MIPS R3000A instruction against the
 * CPUState with the same cycle model, timed loads, bus functions, GTE and
 * multiply/divide timing as native code; calls run their callee natively
 * when possible. Driven by the fallback dispatcher and precise slices.
 *
 * Design notes:
 * - The value-level load slot exists only for code in the first 64 KiB and
 *   in the BIOS ROM; everywhere else a load's value is visible at once.
 * - GPR loads charge their own issue cycle (timed loads); every other
 *   instruction is charged through psx_cyc_step.
 * - A call's contract: the callee returns to L = A + 8 with sp unchanged;
 *   a broken contract raises the call bail and resumes at register 31.
 * - Register 0 is zero after every instruction.
 * - The plain path (end of file) repeats the common instructions without
 *   the hook calls, for runs in which no hook can answer (a variant calls
 *   the precision geometry hooks, which only watch); it must leave exactly
 *   what exec_one_fetched leaves, and its tests compare the two. Its
 *   widescreen variant hands every instruction that a site lookup or an
 *   automatic hook can claim to exec_one_fetched, so the plain code never
 *   computes a widened value itself. */
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "include/psx_cycles_inline.h"
#include "include/psx_runtime.h"
#include "runtime/core/gte.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/page_bits.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_loads.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/traps.h"
#include "runtime/exec/cross_probe.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/interp_neighbours.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_precise_slice.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_interp_sites.h"

extern "C" {
int g_unsupported_seen;
uint32_t g_unsupported_pc, g_unsupported_insn;
const char* g_unsupported_reason = "";
uint64_t g_dirty_ram_aborts;

// bit 0 rs, bit 1 rt, bit 2 rd, bit 3 register 31
#define R_S 1
#define R_T 2
#define R_D 4
#define R_31 8
// clang-format off
const uint8_t special_roles[64] = {
    R_T | R_D, 0, R_T | R_D, R_T | R_D, R_S | R_T | R_D, 0, R_S | R_T | R_D, R_S | R_T | R_D,  // 00-07
    R_S | R_D, R_S | R_D, 0, 0, 0, 0, 0, 0,                                                    // 08-0F
    R_D, R_S, R_D, R_S, 0, 0, 0, 0,                                                            // 10-17
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, 0, 0, 0, 0,                                    // 18-1F
    R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D,                        // 20-23
    R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D,                        // 24-27
    0, 0, R_S | R_T | R_D, R_S | R_T | R_D, 0, 0, 0, 0,                                        // 28-2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};                                           // 30-3F
const uint8_t op_roles[64] = {
    0, R_S, 0, R_31, R_S | R_T, R_S | R_T, R_S, R_S,                                  // 00-07
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_T,  // 08-0F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                   // 10-1F
    R_S, R_S, R_S, R_S, R_S, R_S, R_S, 0,                                             // 20-27
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, 0, 0, R_S | R_T, 0,                   // 28-2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};                                  // 30-3F
// clang-format on  // 30-3F
}

namespace {

// Interpreter load slot.
int s_ld_pend_armed;
uint32_t s_ld_pend_rt;
uint32_t s_ld_pend_val;
int s_ld_pend_age;
// Set when the instruction in a delay slot delivered an address error, so the
// outer branch leaves pc at the vector.
int s_delay_exception;
int s_in_delay_slot;
uint32_t s_delay_branch_pc;

inline uint32_t sext16(uint32_t w) {
    return (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
}

inline void ld_apply() {
    s_ld_pend_armed = 0;
}

inline uint32_t reg_mask(uint32_t roles, uint32_t rs, uint32_t rt, uint32_t rd) {
    uint32_t m = 0;
    if (roles & R_S) m |= 1u << rs;
    if (roles & R_T) m |= 1u << rt;
    if (roles & R_D) m |= 1u << rd;
    if (roles & R_31) m |= 1u << 31;
    return m;
}

// MULT, MULTU, DIV, DIVU (function 0x18-0x1B): the unit's busy time, then
// HI/LO; division by zero and the one overflowing quotient give the
// console's results.
inline uint32_t muldiv_latency(uint32_t fn, uint32_t vs) {
    return fn == 0x18 ? psx_mult_latency_s(vs) : fn == 0x19 ? psx_mult_latency_u(vs) : PSX_DIV_LATENCY;
}

inline void muldiv_hilo(CPUState* cpu, uint32_t fn, uint32_t vs, uint32_t vt) {
    if (fn == 0x18) {
        const int64_t p = (int64_t)(int32_t)vs * (int64_t)(int32_t)vt;
        cpu->hi = (uint32_t)((uint64_t)p >> 32);
        cpu->lo = (uint32_t)p;
    } else if (fn == 0x19) {
        const uint64_t p = (uint64_t)vs * vt;
        cpu->hi = (uint32_t)(p >> 32);
        cpu->lo = (uint32_t)p;
    } else if (fn == 0x1A) {
        const int32_t n = (int32_t)vs, d = (int32_t)vt;
        if (d == 0) {
            cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
            cpu->hi = vs;
        } else if (vs == 0x80000000u && d == -1) {
            cpu->lo = 0x80000000u;
            cpu->hi = 0;
        } else {
            cpu->lo = (uint32_t)(n / d);
            cpu->hi = (uint32_t)(n % d);
        }
    } else if (vt == 0) {
        cpu->lo = 0xFFFFFFFFu;
        cpu->hi = vs;
    } else {
        cpu->lo = vs / vt;
        cpu->hi = vs % vt;
    }
}

inline uint32_t ram_size() {
    uint32_t s = g_psx_ram_size;
    return s > 0x800000u ? 0x800000u : s;
}

}  // namespace

/* Instruction word at a guest address; RAM straight from the buffer, other
 * regions through the side-effect-free peek. */
static inline uint32_t interp_fetch(uint32_t a) {
    if ((a & 0x1F800000u) == 0) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + (a & g_psx_ram_mask & ~3u), 4);
        return w;
    }
    uint32_t w = 0;
    psx_peek_word(a & ~3u, &w);
    return w;
}

static void report_unsupported(uint32_t a, uint32_t w, const char* why) {
    g_unsupported_seen = 1;
    g_unsupported_pc = a;
    g_unsupported_insn = w;
    g_unsupported_reason = why;
    g_dirty_ram_aborts++;
}

/* Address error delivered to the guest's exception vector. In a delay slot
 * EPC names the branch and Cause.BD is set, as on the console. */
static int address_error(CPUState* cpu, uint32_t a, uint32_t bad, uint32_t code) {
    cpu->cop0[8] = bad;
    uint32_t cause = (cpu->cop0[PSX_CPU_CAUSE] & 0x7FFFFF83u) | (code << 2);
    if (s_in_delay_slot) {
        cpu->cop0[PSX_CPU_EPC] = s_delay_branch_pc;
        cause |= 0x80000000u;
        s_delay_exception = 1;
    } else {
        cpu->cop0[PSX_CPU_EPC] = a;
    }
    cpu->cop0[PSX_CPU_CAUSE] = cause;
    const uint32_t sr = cpu->cop0[PSX_CPU_SR];
    cpu->cop0[PSX_CPU_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    cpu->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

extern "C" {

void dirty_ram_ld_delay_flush(CPUState* cpu) {
    if (s_ld_pend_armed && s_ld_pend_rt) cpu->gpr[s_ld_pend_rt] = s_ld_pend_val;
    s_ld_pend_armed = 0;
    cpu->gpr[0] = 0;
}
void dirty_ram_ld_delay_discard(void) {
    s_ld_pend_armed = 0;
    s_ld_pend_rt = 0;
    s_ld_pend_val = 0;
    s_ld_pend_age = 0;
}
void dirty_ram_ld_delay_save(DirtyRamLdDelay* out) {
    if (!out) return;
    out->reg = s_ld_pend_rt;
    out->value = s_ld_pend_val;
    out->age = (uint32_t)s_ld_pend_age;
    out->armed = (uint32_t)s_ld_pend_armed;
}
void dirty_ram_ld_delay_restore(const DirtyRamLdDelay* in) {
    if (!in) return;
    s_ld_pend_rt = in->reg & 31u;
    s_ld_pend_val = in->value;
    s_ld_pend_age = (int)in->age;
    s_ld_pend_armed = (int)in->armed;
}
int dirty_ram_ld_delay_pending(void) {
    return s_ld_pend_armed;
}

int dirty_ram_pump_boundary(CPUState* cpu, uint32_t x, uint32_t site) {
    dirty_ram_pump_at(cpu, x, site);
    if (g_psx_call_bail) return 1;
    if (cpu->pc && (cpu->pc & 0x1FFFFFFFu) != (x & 0x1FFFFFFFu)) return 1;
    if (!cpu->pc && x) g_async_rfe_fire_count++;
    cpu->pc = x;
    return 0;
}

int psx_call_contract(CPUState* cpu, uint32_t ret, uint32_t sp_before) {
    const bool holds = cpu->gpr[29] == sp_before && cpu->gpr[31] == ret;
    if (!g_psx_call_bail) {
        if (holds) return 0;
        g_psx_call_bail = 1;
        g_psx_bail_first++;
        psx_bail_record(ret, sp_before, cpu->gpr[31], cpu->gpr[29]);
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    if (cpu->pc == ret && cpu->gpr[29] == sp_before) {
        g_psx_call_bail = 0;
        cpu->pc = 0;
        g_psx_bail_resolved++;
        return 0;
    }
    return 1;
}

int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t* next) {
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    cpu->pc = 0;
    psx_dispatch_call(cpu, target, ret);
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) return 1;
    if (cpu->pc) return 1;
    if (dirty_ram_pump_boundary(cpu, ret, 5)) return 1;
    cpu->pc = 0;
    *next = ret;
    return 0;
}

void exec_delay_slot(CPUState* cpu, uint32_t address) {
    const uint32_t w = interp_fetch(address);
    const uint32_t op = w >> 26;
    if ((op >= 1 && op <= 7) || (op == 0 && ((w & 0x3Fu) == 8 || (w & 0x3Fu) == 9))) {
        // Reported but not flagged: the outer branch still completes.
        g_unsupported_pc = address;
        g_unsupported_insn = w;
        g_unsupported_reason = "control-transfer in delay slot";
        g_dirty_ram_aborts++;
        return;
    }
    const int saved = s_in_delay_slot;
    s_in_delay_slot = 1;
    s_delay_branch_pc = address - 4;
    uint32_t n;
    exec_one_fetched(cpu, address, w, &n);
    s_in_delay_slot = saved;
    g_dirty_ram_insns_run++;
}

}  // extern "C"

namespace {

/* Delay slot, then pc = target; an exception in the slot keeps its vector. */
inline int finish_branch(CPUState* cpu, uint32_t a, uint32_t target) {
    s_delay_exception = 0;
    exec_delay_slot(cpu, a + 4);
    if (s_delay_exception) {
        s_delay_exception = 0;
        return 1;
    }
    cpu->pc = target;
    return 1;
}

inline bool in_span(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    return s_span_hi > s_span_lo && p >= s_span_lo && p < s_span_hi;
}

inline bool precise_mode() {
    return g_precise_mode != 0;
}

/* JAL / JALR rd=31 made as a call: the callee runs natively when it can. */
int do_call(CPUState* cpu, uint32_t a, uint32_t target, bool is_jal, uint32_t* next) {
    s_delay_exception = 0;
    exec_delay_slot(cpu, a + 4);
    if (s_delay_exception) {
        s_delay_exception = 0;
        return 1;
    }
    const uint32_t L = a + 8;
    const uint32_t sp = cpu->gpr[29];
    bool native = false;
    cpu->pc = 0;
    if (interp_enter_compiled(cpu, target)) {
        native = true;
    } else {
        cpu->pc = 0;
        if (overlay_loader_call_native(cpu, target)) native = true;
    }
    if (!native) {
        uint32_t toff = target & 0x1FFFFFFFu;
        if ((target & 0x1F800000u) == 0) toff &= g_psx_ram_mask;
        if (toff > 0xFFFFu && dirty_ram_is_dirty(target)) {
            bool ok = true;
            if (is_jal) {
                const uint32_t w = interp_fetch(target);
                ok = w != 0xFFFFFFFFu && w != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(w);
            }
            if (ok) {
                cpu->pc = target;
                return 1;
            }
        }
        return dispatch_nonlocal_call(cpu, target, L, next);
    }
    // A native callee that went back to L (pc 0 or L) is tested for the contract.
    if (g_psx_call_bail || (cpu->pc && cpu->pc != L)) return 1;
    if (is_jal) {
        if (cpu->gpr[29] != sp || cpu->gpr[31] != L) {
            g_psx_call_bail = 1;
            g_psx_bail_first++;
            psx_bail_record(L, sp, cpu->gpr[31], cpu->gpr[29]);
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    } else {
        cpu->pc = 0;
        if (psx_call_contract(cpu, L, sp)) return 1;
    }
    if (dirty_ram_pump_boundary(cpu, L, 5)) return 1;
    cpu->pc = 0;
    *next = L;
    return 0;
}

inline bool call_site_ok(uint32_t a) {
    return !precise_mode() && !g_ls_replay_active && !in_span(a);
}

/* Branch decision through the widescreen hooks of the conditional branches. */
inline int keep_adjust(uint32_t a, int c) {
    if (c && psx_ws_is_cull_branch_keep_site(a)) c = psx_ws_x_margin() < 1;
    return c;
}

}  // namespace

/* A JALR while the call/return watch is armed: the same call or jump, with
 * the record opened before it and closed once it is handed on. Kept out of
 * line so the unwatched path stays as it was. */
static __attribute__((noinline)) int jalr_watched(CPUState* cpu, uint32_t a, uint32_t target, uint32_t rd,
                                                  uint32_t* next) {
    const int slot = callret_begin(cpu, a, target);
    int r;
    uint32_t path;
    if (rd == 31 && call_site_ok(a)) {
        r = do_call(cpu, a, target, false, next);
        path = r ? CALLRET_PATH_CALL_LEFT : CALLRET_PATH_CALL_RETURNED;
    } else {
        r = finish_branch(cpu, a, target);
        path = CALLRET_PATH_JUMP;
    }
    callret_end(slot, cpu, path);
    return r;
}

extern "C" int exec_one_fetched(CPUState* cpu, uint32_t a, uint32_t w, uint32_t* next) {
    uint32_t* const r = cpu->gpr;
    const uint32_t op = w >> 26;
    const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u;
    const uint32_t shamt = (w >> 6) & 31u, funct = w & 63u;
    *next = a + 4;

    // 1. age the load slot
    if (s_ld_pend_armed) {
        if (s_ld_pend_age == 0) {
            if ((w & 0xEC000000u) == 0x88000000u && rt == s_ld_pend_rt) {
                if (s_ld_pend_rt) r[s_ld_pend_rt] = s_ld_pend_val;
                ld_apply();
            } else {
                s_ld_pend_age = 1;
            }
        } else {
            if (s_ld_pend_rt) r[s_ld_pend_rt] = s_ld_pend_val;
            ld_apply();
        }
        r[0] = 0;
    }
    // 2. mod instruction hooks
    if (g_psx_mod_instruction_hooks) psx_mod_instruction(cpu, a, w);
    // 3. loads that get the value-level delay
    const uint32_t phys = a & 0x1FFFFFFFu;
    bool slot_load = false;
    uint32_t slot_old = 0;
    if (op >= 0x20 && op <= 0x26 && rt != 0 &&
        ((phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu) || (a & 0x1FFF0000u) == 0)) {
        slot_load = true;
        slot_old = r[rt];
    }
    // 4. draw-distance clamp
    if (g_psx_draw_distance_clamp_live) interp_clamp_apply(cpu, a, w);
    // 5. executed-word bitmap
    if (phys < ram_size() && !(a & 3u)) {
        const uint32_t wi = phys >> 2;
        const uint32_t bit = 1u << (wi & 31);
        if (!(g_dirty_ram_exec_pc_bitmap[wi >> 5] & bit)) {
            g_dirty_ram_exec_pc_bitmap[wi >> 5] |= bit;
            const uint32_t page = phys >> 12;
            g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
        }
    }
    // 6. COP0 reads happen before the timing step
    uint32_t cop0_read = 0;
    if (op == 0x10 && (rs == 0 || rs == 2)) cop0_read = cpu->cop0[rd];
    // 7. instruction fetch timing. During a replay the model decides: the
    //    comparison's native run charges its fetches against the recorded
    //    tags as the interpreted run did, any other replay charges none.
    if (g_psx_icache_active < 0)
        psx_icache_fetch(cpu, a);
    else if (g_psx_icache_active && g_psx_icache_tv[(a >> 2) & 0x3FFu] != a)
        psx_icache_fetch_miss(cpu, a);
    // 8. the cycle step (GPR loads charge their issue cycle themselves)
    uint32_t roles;
    if (op == 0) {
        roles = special_roles[funct];
    } else {
        roles = op_roles[op];
        if (op == 1 && (rt & 0x10u)) roles |= R_31;
    }
    const uint32_t mask = reg_mask(roles, rs, rt, rd);
    if (op < 0x20 || op > 0x26) psx_cyc_step(cpu, mask);
    // 9. backdrop hook
    if ((op == 0x08 || op == 0x09 || (op == 0 && (funct & 0x3Bu) == 0x21u)) &&
        interp_ws_backdrop(cpu, a, w)) {
        r[0] = 0;
        return 0;
    }

    // 10. execute
    const uint32_t vs = r[rs], vt = r[rt];
    auto set = [&](uint32_t reg, uint32_t v) {
        r[reg] = v;
        r[0] = 0;
    };
    auto alu = [&](uint32_t reg, uint32_t v, uint32_t x, uint32_t y) {
        set(reg, v);
        psx_pgxp_alu(cpu, w, v, x, y);
    };

    switch (op) {
        case 0x00:
            switch (funct) {
                case 0x00:
                    alu(rd, vt << shamt, vt, shamt);
                    break;
                case 0x02:
                    alu(rd, vt >> shamt, vt, shamt);
                    break;
                case 0x03:
                    alu(rd, (uint32_t)((int32_t)vt >> shamt), vt, shamt);
                    break;
                case 0x04:
                    alu(rd, vt << (vs & 31), vt, vs);
                    break;
                case 0x06:
                    alu(rd, vt >> (vs & 31), vt, vs);
                    break;
                case 0x07:
                    alu(rd, (uint32_t)((int32_t)vt >> (vs & 31)), vt, vs);
                    break;
                case 0x08:  // JR
                    if (vs & 3u) return address_error(cpu, a, vs, 4);
                    return finish_branch(cpu, a, vs);
                case 0x09: {  // JALR
                    if (vs & 3u) return address_error(cpu, a, vs, 4);
                    if (rd) set(rd, a + 8);
                    if (g_callret_lo < g_callret_hi) return jalr_watched(cpu, a, vs, rd, next);
                    if (rd == 31 && call_site_ok(a)) return do_call(cpu, a, vs, false, next);
                    return finish_branch(cpu, a, vs);
                }
                case 0x0C:  // SYSCALL
                    cpu->pc = a;
                    psx_syscall(cpu, w >> 6);
                    return cpu->pc != 0 ? 1 : 0;
                case 0x0D:  // BREAK
                    psx_break(cpu, w >> 6, a);
                case 0x10:
                    psx_muldiv_stall(cpu);
                    alu(rd, cpu->hi, cpu->hi, 0);
                    break;
                case 0x11:
                    cpu->hi = vs;
                    psx_pgxp_alu(cpu, w, vs, vs, 0);
                    break;
                case 0x12:
                    psx_muldiv_stall(cpu);
                    alu(rd, cpu->lo, cpu->lo, 0);
                    break;
                case 0x13:
                    cpu->lo = vs;
                    psx_pgxp_alu(cpu, w, vs, vs, 0);
                    break;
                case 0x18:
                case 0x19:
                case 0x1A:
                case 0x1B:
                    psx_muldiv_set(cpu, muldiv_latency(w & 63u, vs));
                    muldiv_hilo(cpu, w & 63u, vs, vt);
                    psx_pgxp_muldiv(cpu, w, cpu->hi, cpu->lo, vs, vt);
                    break;
                case 0x20:  // ADD does not trap
                case 0x21:
                    alu(rd, vs + vt, vs, vt);
                    break;
                case 0x22:
                case 0x23: {
                    uint32_t v = vs - vt;
                    if (rs == 0 && psx_ws_is_cull_negsub_site(a))
                        v = (uint32_t)(-(psx_ws_x_margin() + (int32_t)vt));
                    alu(rd, v, vs, vt);
                    break;
                }
                case 0x24:
                    alu(rd, vs & vt, vs, vt);
                    break;
                case 0x25:
                    alu(rd, vs | vt, vs, vt);
                    break;
                case 0x26:
                    alu(rd, vs ^ vt, vs, vt);
                    break;
                case 0x27:
                    alu(rd, ~(vs | vt), vs, vt);
                    break;
                case 0x2A: {
                    uint32_t plain = (int32_t)vs < (int32_t)vt ? 1u : 0u, out = plain;
                    if (psx_ws_cull_scale_site(a, w, vs, vt, &out)) {
                    } else if ((out = plain, psx_ws_aspect_cone_site(cpu, a, w, plain, &out))) {
                    } else if ((out = plain, psx_ws_cull_keep_site(a, w, plain, &out))) {
                    } else {
                        out = plain;
                    }
                    alu(rd, out, vs, vt);
                    break;
                }
                case 0x2B: {
                    uint32_t plain = vs < vt ? 1u : 0u, out = plain;
                    if (psx_ws_cull_scale_site(a, w, vs, vt, &out)) {
                    } else if ((out = plain, psx_ws_cull_keep_site(a, w, plain, &out))) {
                    } else {
                        out = plain;
                    }
                    alu(rd, out, vs, vt);
                    break;
                }
                default:
                    break;  // undefined SPECIAL functions do nothing
            }
            break;

        case 0x01: {  // REGIMM
            if (rt != 0 && rt != 1 && rt != 0x10 && rt != 0x11) {
                report_unsupported(a, w, "REGIMM rt");
                return 1;
            }
            const bool ge = (rt & 1u) != 0;
            int c;
            if (!ge && rt == 0) {
                if (psx_ws_is_cull_bltz_site(a) || interp_ws_bltz_auto(a))
                    c = psx_ws_cull_bltz(vs);
                else
                    c = (int32_t)vs < 0;
            } else if (ge && rt == 1 && psx_ws_is_cull_bgez_site(a)) {
                c = psx_ws_cull_bgez(vs);
            } else {
                c = ge ? (int32_t)vs >= 0 : (int32_t)vs < 0;
            }
            c = psx_ws_nclip_branch(a, w, vs, keep_adjust(a, c));
            if (rt & 0x10u) set(31, a + 8);
            return finish_branch(cpu, a, c ? a + 4 + (sext16(w) << 2) : a + 8);
        }
        case 0x02:  // J
            return finish_branch(cpu, a, ((w & 0x3FFFFFFu) << 2) | ((a + 4) & 0xF0000000u));
        case 0x03: {  // JAL
            const uint32_t target = ((w & 0x3FFFFFFu) << 2) | ((a + 4) & 0xF0000000u);
            set(31, a + 8);
            if (call_site_ok(a)) return do_call(cpu, a, target, true, next);
            return finish_branch(cpu, a, target);
        }
        case 0x04: {  // BEQ
            int c = vs == vt;
            if (c && psx_ws_is_cull_branch_keep_site(a) && psx_ws_x_margin() >= 1) c = 0;
            return finish_branch(cpu, a, c ? a + 4 + (sext16(w) << 2) : a + 8);
        }
        case 0x05: {  // BNE
            int c = psx_ws_masked_reject_site(a, w, vs, keep_adjust(a, vs != vt));
            return finish_branch(cpu, a, c ? a + 4 + (sext16(w) << 2) : a + 8);
        }
        case 0x06: {
            int c = psx_ws_nclip_branch(a, w, vs, keep_adjust(a, (int32_t)vs <= 0));
            return finish_branch(cpu, a, c ? a + 4 + (sext16(w) << 2) : a + 8);
        }
        case 0x07: {
            int c = psx_ws_nclip_branch(a, w, vs, keep_adjust(a, (int32_t)vs > 0));
            return finish_branch(cpu, a, c ? a + 4 + (sext16(w) << 2) : a + 8);
        }
        case 0x08:  // ADDI does not trap
        case 0x09: {
            const uint32_t plain = vs + sext16(w);
            uint32_t out = plain;
            if (psx_ws_angle_site(a, w, &out)) {
            } else if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(a, w)) {
                out = (uint32_t)psx_ws_screen_x_bound((int32_t)sext16(w));
            } else if (psx_ws_is_cull_bias_lower_site(a)) {
                out = plain - (uint32_t)psx_ws_activation_margin();
            } else if (psx_ws_is_cull_bias_site(a)) {
                out = plain + (uint32_t)psx_ws_activation_margin();
            } else {
                out = plain;
            }
            alu(rt, out, vs, sext16(w));
            break;
        }
        case 0x0A: {
            const uint32_t imm = w & 0xFFFFu;
            const uint32_t plain = (int32_t)vs < (int32_t)sext16(w) ? 1u : 0u;
            uint32_t out = plain;
            if (psx_ws_aspect_cone_site(cpu, a, w, plain, &out)) {
            } else if ((out = plain, psx_ws_cull_keep_site(a, w, plain, &out))) {
            } else if (psx_ws_is_cull_depth_site(a)) {
                out = (int32_t)vs < psx_ws_depth_bound((int32_t)sext16(w)) ? 1u : 0u;
            } else if (psx_ws_is_cull_slti_lower_site(a)) {
                out = (uint32_t)psx_ws_cull_slti_lower(vs, imm);
            } else if (psx_ws_is_cull_slti_site(a) ||
                       (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(a))) {
                out = (uint32_t)psx_ws_cull_slti(vs, imm);
            } else {
                out = plain;
            }
            alu(rt, out, vs, sext16(w));
            break;
        }
        case 0x0B: {
            const uint32_t imm = w & 0xFFFFu;
            const uint32_t plain = vs < sext16(w) ? 1u : 0u;
            uint32_t out = plain;
            if (psx_ws_cull_keep_site(a, w, plain, &out)) {
            } else if (psx_ws_is_cull_depth_site(a)) {
                out = vs < (uint32_t)psx_ws_depth_bound((int32_t)sext16(w)) ? 1u : 0u;
            } else if (psx_ws_is_cull_vxrange_site(a)) {
                out = (uint32_t)psx_ws_cull_vxrange(vs, imm);
            } else if (psx_ws_is_cull_range_site(a)) {
                out = vs < sext16(w) + 2u * (uint32_t)psx_ws_activation_margin() ? 1u : 0u;
            } else if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(a)) {
                out = (uint32_t)psx_ws_cull_sltiu(vs, imm);
            } else {
                out = plain;
            }
            alu(rt, out, vs, sext16(w));
            break;
        }
        case 0x0C:
            alu(rt, vs & (w & 0xFFFFu), vs, w & 0xFFFFu);
            break;
        case 0x0D: {
            uint32_t v = vs | (w & 0xFFFFu);
            if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(a, w))
                v = (uint32_t)psx_ws_screen_x_bound((int32_t)(w & 0xFFFFu));
            alu(rt, v, vs, w & 0xFFFFu);
            break;
        }
        case 0x0E:
            alu(rt, vs ^ (w & 0xFFFFu), vs, w & 0xFFFFu);
            break;
        case 0x0F: {
            uint32_t v = w << 16;
            if (psx_ws_is_signed_x_bound_site(a, w)) v = (uint32_t)psx_ws_player_x_bound((int32_t)v);
            alu(rt, v, 0, 0);
            break;
        }

        case 0x10: {  // COP0
            if (rs == 0 || rs == 2) {
                set(rt, cop0_read);
                psx_pgxp_alu(cpu, w, cop0_read, 0, 0);
                cpu->pending_load = (uint8_t)rt;
                cpu->last_load_time = 0;
                break;
            }
            if (rs == 4 || rs == 6) {
                if (rd == 13)
                    cpu->cop0[13] = (cpu->cop0[13] & ~0x300u) | (vt & 0x300u);
                else
                    cpu->cop0[rd] = vt;
                if (rd == 12 || rd == 13) {
                    const uint32_t sr = cpu->cop0[12];
                    if ((cpu->cop0[13] & sr & 0x300u) && (sr & 1u)) {
                        const uint32_t saved = g_dirty_safe_resume_pc;
                        cpu->pc = a + 4;
                        g_dirty_safe_resume_pc = a + 4;
                        psx_check_interrupts(cpu);
                        g_dirty_safe_resume_pc = saved;
                        if (cpu->pc != a + 4) return 1;
                        cpu->pc = 0;
                    }
                }
                break;
            }
            if (rs == 16 && funct == 16) {
                const uint32_t sr = cpu->cop0[12];
                cpu->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
                psx_rfe_mark_escape();
                break;
            }
            // Every other COP0 encoding does nothing on the console (no
            // exception either); only its issue cycle was charged above.
            break;
        }
        case 0x12: {  // COP2
            if (rs & 0x10u) {
                psx_gte_stall(cpu);
                gte_execute(cpu, w & 0x1FFFFFFu);
                psx_pgxp_cop2(cpu, w, 0, 0);
                break;
            }
            switch (rs) {
                case 0: {
                    psx_gte_read(cpu, rt);
                    const uint32_t v = gte_read_data(cpu, rd);
                    set(rt, v);
                    psx_pgxp_cop2(cpu, w, v, 0);
                    break;
                }
                case 2: {
                    psx_gte_read(cpu, rt);
                    const uint32_t v = gte_read_ctrl(cpu, rd);
                    set(rt, v);
                    psx_pgxp_cop2(cpu, w, v, 0);
                    break;
                }
                case 4:
                    psx_gte_stall(cpu);
                    gte_write_data(cpu, rd, vt);
                    psx_pgxp_cop2(cpu, w, vt, 0);
                    break;
                case 6:
                    psx_gte_stall(cpu);
                    gte_write_ctrl(cpu, rd, vt);
                    psx_pgxp_cop2(cpu, w, vt, 0);
                    break;
                default:
                    report_unsupported(a, w, "COP2 op");
                    return 1;
            }
            break;
        }

        case 0x20:
        case 0x24: {  // LB, LBU
            const uint32_t addr = vs + sext16(w);
            uint32_t v = psx_cyc_load_byte(cpu, addr, rt, 1u << rs) & 0xFFu;
            if (op == 0x20) v = (uint32_t)(int32_t)(int8_t)v;
            set(rt, v);
            psx_pgxp_load(cpu, w, addr, v);
            break;
        }
        case 0x21:
        case 0x25: {  // LH, LHU
            const uint32_t addr = vs + sext16(w);
            if (addr & 1u) return address_error(cpu, a, addr, 4);
            uint32_t v = psx_cyc_load_half(cpu, addr, rt, 1u << rs) & 0xFFFFu;
            if (op == 0x21) v = (uint32_t)(int32_t)(int16_t)v;
            if (psx_ws_is_cull_clip_edge_x_load_site(a)) v = psx_ws_clip_edge_x(v, psx_ws_clip_edge_width());
            set(rt, v);
            psx_pgxp_load(cpu, w, addr, v);
            break;
        }
        case 0x23: {  // LW
            const uint32_t addr = vs + sext16(w);
            if (addr & 3u) return address_error(cpu, a, addr, 4);
            uint32_t v = psx_cyc_load_word(cpu, addr, rt, 1u << rs);
            if (psx_ws_is_local_viewport_width_site(a))
                v = psx_ws_local_viewport_width(v);
            else if (psx_ws_is_cull_plane_nx_site(a))
                v = psx_ws_plane_nx(v);
            else if (psx_ws_is_cull_xclip_load_site(a))
                v = psx_ws_xclip_bound(v);
            else if (psx_ws_is_cull_clip_edge_x_load_site(a))
                v = psx_ws_clip_edge_x(v, psx_ws_clip_edge_width());
            set(rt, v);
            psx_pgxp_load(cpu, w, addr, v);
            break;
        }
        case 0x22:
        case 0x26: {  // LWL, LWR
            const uint32_t addr = vs + sext16(w);
            const uint32_t v =
                op == 0x22 ? psx_lwl(cpu, addr, vt, rt, 1u << rs) : psx_lwr(cpu, addr, vt, rt, 1u << rs);
            set(rt, v);
            psx_pgxp_load(cpu, w, addr, v);
            break;
        }
        case 0x28: {  // SB
            const uint32_t addr = vs + sext16(w);
            g_debug_last_store_pc = a;
            cpu->write_byte(addr, vt & 0xFFu);
            psx_pgxp_store(cpu, w, addr, vt);
            break;
        }
        case 0x29: {  // SH
            const uint32_t addr = vs + sext16(w);
            if (addr & 1u) return address_error(cpu, a, addr, 5);
            uint32_t v = vt & 0xFFFFu;
            if (psx_ws_is_backdrop_site(a)) v = (uint32_t)psx_ws_backdrop_x((int32_t)(int16_t)v) & 0xFFFFu;
            g_debug_last_store_pc = a;
            cpu->write_half(addr, v);
            psx_pgxp_store(cpu, w, addr, v);
            break;
        }
        case 0x2B: {  // SW
            const uint32_t addr = vs + sext16(w);
            if (addr & 3u) return address_error(cpu, a, addr, 5);
            g_debug_last_store_pc = a;
            cpu->write_word(addr, vt);
            psx_pgxp_store(cpu, w, addr, vt);
            break;
        }
        case 0x2A:
        case 0x2E: {  // SWL, SWR
            const uint32_t addr = vs + sext16(w);
            g_debug_last_store_pc = a;
            if (op == 0x2A)
                psx_swl(cpu, addr, vt);
            else
                psx_swr(cpu, addr, vt);
            psx_pgxp_store(cpu, w, addr, vt);
            break;
        }
        case 0x32: {  // LWC2
            const uint32_t addr = vs + sext16(w);
            psx_gte_stall(cpu);
            const uint32_t v = psx_cyc_lwc2_read(cpu, addr);
            gte_write_data(cpu, rt, v);
            psx_pgxp_cop2(cpu, w, v, addr);
            break;
        }
        case 0x3A: {  // SWC2
            const uint32_t addr = vs + sext16(w);
            psx_gte_stall(cpu);
            g_debug_last_store_pc = a;
            const uint32_t v = gte_read_data(cpu, rt);
            cpu->write_word(addr, v);
            gte_precision_store_word(addr, rt);
            psx_pgxp_cop2(cpu, w, v, addr);
            break;
        }
        default:
            report_unsupported(a, w, "primary opcode");
            return 1;
    }

    // the value-level delay of kernel and ROM loads
    if (slot_load && (r[rt] != slot_old || (s_ld_pend_armed && s_ld_pend_rt == rt))) {
        if (s_ld_pend_armed && s_ld_pend_rt != rt) {
            if (s_ld_pend_rt) r[s_ld_pend_rt] = s_ld_pend_val;
        }
        s_ld_pend_rt = rt;
        s_ld_pend_val = r[rt];
        s_ld_pend_age = 0;
        s_ld_pend_armed = 1;
        r[rt] = slot_old;
    }
    r[0] = 0;
    return 0;
}

/* ---- plain path ----
 * The same instruction as exec_one_fetched for the common classes while no
 * widescreen site, mod hook, clamp, shadow replay or interpreter load slot
 * can change or observe it: those hook calls would all decline, so they are
 * left out (the precision geometry hooks are called where live). Anything
 * else is declined (-1) before any effect, and the caller runs
 * exec_one_fetched instead. With widescreen sites configured (W) the sites
 * and the instructions an automatic hook may take are declined the same
 * way; the automatic backdrop hook, which may claim any addition, is called
 * where exec_one_fetched calls it. */
namespace {

/* The load countdowns as a plain run knows them. Calm: no load is in flight
 * or retiring and no countdown is left (pending and stalled register none,
 * countdowns 0-31 zero, register 32's holding the last load time, the slot
 * below 32), and the run's step groups may be taken (no instruction cache,
 * no trimmed block); a step then only charges its cycle and a group its k.
 * A group's head that finds it so starts it. A load from calm leaves its
 * register in flight with every countdown zero and the slot 0; the step
 * that retires it leaves only the slot's countdown (the shadow), and the
 * first step that finds that one zero after it is calm again. */
enum : uint8_t { kCalmNone, kCalm, kCalmLoad, kCalmShadow };

/* What a plain run reads once instead of on every instruction. Nothing but
 * out-of-line code changes these globals, so the run reads them again after
 * anything left the inline path (`callout`); within an instruction the steps
 * after a callout read the globals themselves. */
struct PlainEnv {
    bool callout;  // something out of line ran since the read
    bool simple;   // the cheap charge's fixed conditions hold
    int icache;    // g_psx_icache_active
    uint32_t ram_size;
    // While nonzero the environment is current, the fixed conditions hold
    // and a charge of n < room only grows the batch by n: room is the
    // distance to the batch limit, or to the top of the range while a
    // native function defers the commit. 0 sends a charge the long way.
    uint32_t room;
    int ws = 0;  // psx_ws_interp_site_kinds for the run (W only)
    uint32_t target = 0;  // a run's branch: where it goes after its delay slot
    // memory_plain_store_gate for the run's CPU, asked at the first store
    // after a read: -1 not yet
    int8_t stores = -1;
    // A run's taken branch may go on into the next block at once: nothing
    // that the interrupt check's quiet answer or the dispatcher's hand-off
    // tests read (other than the tick and the debug request) is set. Only
    // out-of-line code changes them.
    bool chain = false;
    // What the run knows of the load countdowns (kCalm...): anything out of
    // line forgets it.
    uint8_t calm = 0;
    // A page whose dispatch and segment planes a forget of its executed
    // words cleared (~0: none): only the dispatcher sets their bits, out of
    // line, so its next forget need not look at them.
    uint32_t planes_clear = ~0u;
    // The guest page (address >> 12) of a store that found the RAM page
    // plain for every store the tables below could refuse: the RAM range,
    // the overlay watch, the text note range and the watched ring word. Only
    // out-of-line code changes those tables. ~0: none.
    uint32_t st_page = ~0u;
    // The batch plus room when room was last set (room != 0): a charge that
    // only takes room leaves it, so a run may leave the batch itself behind
    // and write it back (sync) before anything out of line reads it.
    uint32_t top = 0;
    uint64_t csync = 0;  // a block run's count at the last write-back
    // No byte load's switch (replay, recording, watch, transfer, delay or
    // poll proof) sends it out of line: only out-of-line code sets them.
    bool lb_plain = false;
    void set_room(uint32_t n) {
        room = n;
        top = g_psx_cyc_batch + n;
    }
    void sync() const {
        if (room) g_psx_cyc_batch = top - room;
    }
    void out() {
        callout = true;
        chain = false;
        calm = kCalmNone;
        room = 0;
        planes_clear = ~0u;
        st_page = ~0u;
    }
};

/* The room the current batch leaves under the fixed conditions. */
inline uint32_t plain_room() {
    const uint32_t b = g_psx_cyc_batch;
    if (g_psx_cyc_bb_defer > 0) return ~0u - b;
    const uint32_t lim = g_psx_cyc_batch_limit;
    return b && b < lim ? lim - b : 0u;
}

/* Decoded blocks trusted without comparing their words again: a block
 * compared in the current epoch still holds its words while no store landed
 * on a word that a block was decoded from and nothing ran out of line (every
 * such run reads the environment again, which starts a new epoch). Code
 * often shares its page with data it writes: only a store to a block's own
 * words starts a new epoch. */
uint32_t s_block_epoch = 1;
uint32_t s_block_pages[64];  // 4 KiB pages of RAM that hold decoded blocks
// RAM words some block was decoded from (never cleared: a stale bit only
// costs a comparison)
uint32_t s_block_words[65536];
/* Executed-word marks found all set hold while no store forgot a page's
 * marks and nothing ran out of line; a new mark epoch starts at either. */
uint32_t s_mark_epoch = 1;

/* Reads the environment; false when plain_one would decline at once. */
inline bool plain_env_read(PlainEnv& e) {
    ++s_block_epoch;
    ++s_mark_epoch;
    e.callout = false;
    e.calm = kCalmNone;
    e.stores = -1;
    e.st_page = ~0u;
    e.simple = g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc &&
               !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service);
    e.icache = g_psx_icache_active;
    e.ram_size = ram_size();
    e.lb_plain = !(g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active) &&
                 g_dma_exec_depth <= 0 && g_psx_load_delay >= 0 && g_psx_poll_proof == 0;
    e.set_room(e.simple ? plain_room() : 0u);
    e.chain = e.simple &&
              !(g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending | g_psx_guest_time_frozen |
                g_psx_mod_function_entry_hooks | g_psx_irq_quick.gate | (i_stat & i_mask));
    return !(s_ld_pend_armed | g_psx_mod_instruction_hooks | g_psx_draw_distance_clamp_live | g_ls_replay_active);
}

/* The general charge, kept out of the plain code. */
__attribute__((noinline, cold)) void plain_charge_slow(uint32_t n) {
    psx_cyc_charge(n);
}

/* Whether the steps keep the batch and the instruction count in their
 * globals (Eager) or a block run keeps them in its own state (Lazy): a cheap
 * charge only takes room (the batch is e.top - e.room) and the count is
 * g_dirty_ram_insns_run + (cnt - e.csync), cnt the run's count. */
struct Eager {
    static constexpr bool lazy = false;
};
struct Lazy {
    static constexpr bool lazy = true;
};

/* The lazy state's write-back, before anything out of line can read it
 * (out of line itself: it stays off the run's registers). */
__attribute__((noinline, cold)) void lazy_wb_out(PlainEnv& e, uint64_t cnt) {
    e.sync();
    g_dirty_ram_insns_run += cnt - e.csync;
    e.csync = cnt;
}

template <class F>
__attribute__((always_inline)) inline void lazy_wb(PlainEnv& e, uint64_t cnt) {
    if constexpr (F::lazy) lazy_wb_out(e, cnt);
}

/* The batch as the globals would hold it. */
inline uint32_t plain_batch(const PlainEnv& e) {
    return e.room ? e.top - e.room : g_psx_cyc_batch;
}

/* psx_cyc_charge(n) at 1:1 with no accumulator, replay, conservative step or
 * device service, while the batch takes it (opening it as the general charge
 * does); the rest goes there. K: the environment in e is current. */
template <bool K, class F>
__attribute__((noinline)) void plain_charge_long(uint32_t n, PlainEnv& e, uint64_t cnt) {
    const bool cur = K && !e.callout;
    if ((cur && e.simple) || (g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc &&
                              !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service))) {
        const uint32_t b = F::lazy ? plain_batch(e) : g_psx_cyc_batch, s = b + n;
        if (s >= b) {
            if (g_psx_cyc_bb_defer > 0 || (b && s < g_psx_cyc_batch_limit)) {
                g_psx_cyc_batch = s;
                if (cur)
                    e.set_room(plain_room());
                else
                    e.top = s + e.room;  // a room left over stays the batch's
                return;
            }
            if (!b && psx_cycle_count < psx_next_service_cycle) {
                const uint64_t d = psx_next_service_cycle - psx_cycle_count;
                const uint32_t lim = d >= 64 ? 64u : (uint32_t)d;
                if (s < lim) {
                    g_psx_cyc_batch_limit = lim;
                    g_psx_cyc_batch = s;
                    if (cur)
                        e.set_room(lim - s);
                    else
                        e.top = s + e.room;
                    return;
                }
            }
        }
    }
    lazy_wb<F>(e, cnt);
    e.out();
    plain_charge_slow(n);
}

template <bool K, class F = Eager>
__attribute__((always_inline)) inline void plain_charge(uint32_t n, PlainEnv& e, uint64_t cnt = 0) {
    if (K && __builtin_expect(n < e.room, 1)) {
        e.room -= n;
        if constexpr (!F::lazy) g_psx_cyc_batch += n;
        return;
    }
    plain_charge_long<K, F>(n, e, cnt);
}

/* psx_cyc_batch_flush under the fixed conditions (e current and simple),
 * when it commits no device deadline: the batch goes into the clock. False
 * with nothing done when the commit would service devices. */
template <class F>
__attribute__((always_inline)) inline bool plain_commit(PlainEnv& e) {
    const uint32_t b = F::lazy ? plain_batch(e) : g_psx_cyc_batch;
    if (!b) return true;
    const uint64_t now = psx_cycle_count + b;
    if (now >= psx_next_service_cycle) return false;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count = now;
    e.room = 0;
    return true;
}

/* psx_muldiv_set and psx_muldiv_stall (psx_cpu_timing.cpp) at 1:1 while
 * neither reaches a device deadline; the rest goes to them. K: e current. */
template <bool K, class F = Eager>
__attribute__((always_inline)) inline void plain_muldiv_set(CPUState* cpu, uint32_t latency, PlainEnv& e,
                                                            uint64_t cnt = 0) {
    if (K && !e.callout && e.simple && plain_commit<F>(e)) {
        cpu->muldiv_ready = psx_cycle_count + latency;
        return;
    }
    lazy_wb<F>(e, cnt);
    e.out();
    psx_muldiv_set(cpu, latency);
}

template <bool K, class F = Eager>
__attribute__((always_inline)) inline void plain_muldiv_stall(CPUState* cpu, PlainEnv& e, uint64_t cnt = 0) {
    if (K && !e.callout && e.simple && plain_commit<F>(e)) {
        const uint64_t now = psx_cycle_count;
        if (now >= cpu->muldiv_ready) return;
        if (cpu->muldiv_ready == now + 1) {
            cpu->muldiv_ready = now;  // the reading instruction covers the last cycle
            return;
        }
        const uint32_t w = (uint32_t)(cpu->muldiv_ready - now);
        uint8_t& slot = cpu->load_stall[cpu->stall_slot];
        slot = w >= slot ? 0 : (uint8_t)(slot - w);
        if (w && now + w < psx_next_service_cycle) {
            psx_cycle_count = now + w;
            // a window opened ahead from the old clock would let the batch
            // run past the deadline: the next charge opens one from here
            e.room = 0;
            return;
        }
        lazy_wb<F>(e, cnt);
        e.out();
        psx_advance_cycles(w);
        return;
    }
    lazy_wb<F>(e, cnt);
    e.out();
    psx_muldiv_stall(cpu);
}

/* The timed RAM loads of psx_cycles_inline.h / psx_runtime.h with the charge
 * above; every other case goes to them unchanged. */
template <bool K, class F = Eager>
__attribute__((always_inline)) inline void plain_ram_load_timing(CPUState* cpu, uint32_t rt, uint32_t mask,
                                                                 PlainEnv& e, uint64_t cnt = 0) {
    if (e.calm) e.calm = e.calm == kCalm ? kCalmLoad : kCalmNone;
    const uint8_t s = cpu->stall_slot;
    if (cpu->load_stall[s])
        cpu->load_stall[s]--;
    else
        plain_charge<K, F>(1, e, cnt);
    if (mask)
        psx_cyc_clear_regs_(cpu, mask);
    else
        cpu->load_stall[PSX_NO_REG] = 0;
    const uint8_t p = cpu->pending_load;
    uint32_t cost;
    uint8_t slot;
    if (p == rt) {
        cpu->load_stall[0] = (uint8_t)cpu->last_load_time;
        cpu->stalled_reg = 0;
        cost = 5;
        slot = cpu->stall_slot;
    } else {
        cpu->load_stall[p] = (uint8_t)cpu->last_load_time;
        cpu->stalled_reg = p;
        cost = p == PSX_NO_REG ? 7 : 5;
        slot = (uint8_t)(cpu->stall_slot | (p & 31));
    }
    cpu->load_stall[slot] = 0;
    cpu->stall_slot = 0;
    cpu->pending_load = PSX_NO_REG;
    cpu->last_load_time = 5;
    plain_charge<K, F>(cost, e, cnt);
    cpu->pending_load = (uint8_t)rt;
}

template <bool K, class F = Eager>
__attribute__((always_inline)) inline uint32_t plain_load_word(CPUState* cpu, uint32_t addr, uint32_t rt,
                                                               uint32_t mask, PlainEnv& e, uint64_t cnt = 0) {
    if (g_ls_mode || (addr & 0x1F800000u) || g_ds_recording || g_psx_load_delay < 0) {
        lazy_wb<F>(e, cnt);
        e.out();
        return psx_cyc_load_word(cpu, addr, rt, mask);
    }
    const uint32_t off = addr & g_psx_ram_mask & 0x1FFFFFFCu;
    if (g_psx_load_delay) plain_ram_load_timing<K, F>(cpu, rt, mask, e, cnt);
    uint32_t v;
    std::memcpy(&v, g_psx_ram + off, 4);
    return v;
}

template <bool K, class F = Eager>
__attribute__((always_inline)) inline uint32_t plain_load_half(CPUState* cpu, uint32_t addr, uint32_t rt,
                                                               uint32_t mask, PlainEnv& e, uint64_t cnt = 0) {
    if (g_ls_mode || (addr & 0x1F800000u) || g_ds_recording || g_psx_load_delay < 0) {
        lazy_wb<F>(e, cnt);
        e.out();
        return psx_cyc_load_half(cpu, addr, rt, mask);
    }
    const uint32_t off = addr & g_psx_ram_mask & 0x1FFFFFFEu;
    if (g_psx_load_delay) plain_ram_load_timing<K, F>(cpu, rt, mask, e, cnt);
    uint16_t v;
    std::memcpy(&v, g_psx_ram + off, 2);
    return v;
}

template <bool K, class F = Eager>
__attribute__((always_inline)) inline uint32_t plain_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt,
                                                               uint32_t mask, PlainEnv& e, uint64_t cnt = 0) {
    const bool plain = K && !e.callout ? e.lb_plain
                                        : !(g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active) &&
                                              g_dma_exec_depth <= 0 && g_psx_load_delay >= 0 && g_psx_poll_proof == 0;
    if (!plain || (addr & 0x1F800000u) || addr > 0xBFFFFFFFu) {
        lazy_wb<F>(e, cnt);
        e.out();
        return (psx_cyc_load_byte)(cpu, addr, rt, mask);
    }
    if (g_psx_load_delay) {
        if (e.calm) e.calm = e.calm == kCalm ? kCalmLoad : kCalmNone;
        const uint8_t s = cpu->stall_slot;
        if (cpu->load_stall[s])
            cpu->load_stall[s]--;
        else
            plain_charge<K, F>(1, e, cnt);
        psx_cyc_clear_regs_(cpu, mask & ~1u);
        const uint8_t prev = cpu->pending_load;
        const uint8_t g = prev == rt ? 0 : prev;
        cpu->load_stall[g] = (uint8_t)cpu->last_load_time;
        cpu->stalled_reg = g;
        cpu->pending_load = PSX_NO_REG;
        cpu->load_stall[prev == rt ? cpu->stall_slot : (uint8_t)(cpu->stall_slot | (prev & 31))] = 0;
        cpu->stall_slot = 0;
        cpu->last_load_time = 5;
        plain_charge<K, F>(g == PSX_NO_REG ? 7u : 5u, e, cnt);
        cpu->pending_load = (uint8_t)rt;
    }
    return g_psx_ram[addr & g_psx_ram_mask & 0x1FFFFFFFu];
}

/* psx_cyc_step with the cheap charge; the named registers' countdowns are
 * cleared (register 0's slot keeps its value). C: the run may be calm (not
 * with the instruction cache on or widescreen sites set). */
template <uint32_t roles, bool K, bool C = K, class F = Eager>
__attribute__((always_inline)) inline void plain_step(CPUState* cpu, uint32_t rs, uint32_t rt, uint32_t rd,
                                                      PlainEnv& e, uint64_t cnt = 0) {
    const uint8_t s = cpu->stall_slot;
    const uint8_t c = K && C ? e.calm : (uint8_t)kCalmNone;
    if (c == kCalm) {
        plain_charge<K, F>(1, e, cnt);
        // the rest would leave everything as it is, unless the charge went
        // out of line
        if (__builtin_expect(e.calm == kCalm, 1)) return;
    } else if (cpu->load_stall[s]) {
        cpu->load_stall[s]--;
    } else {
        plain_charge<K, F>(1, e, cnt);
    }
    uint8_t* const ls = cpu->load_stall;
    // cleared without a test per register: register 0's slot is put back
    if constexpr ((roles & (R_S | R_T | R_D)) != 0) {
        const uint8_t keep = ls[0];
        if (roles & R_S) ls[rs] = 0;
        if (roles & R_T) ls[rt] = 0;
        if (roles & R_D) ls[rd] = 0;
        ls[0] = keep;
    }
    if (roles & R_31) ls[31] = 0;
    const uint8_t p = cpu->pending_load;
    cpu->load_stall[p] = (uint8_t)cpu->last_load_time;
    cpu->stalled_reg = p;
    // with none in flight and nothing out of line since s was read, the
    // slot and the pending register hold these values already
    if (p != PSX_NO_REG || !K || e.callout) {
        cpu->stall_slot = (uint8_t)(s | (p & 31));
        cpu->pending_load = PSX_NO_REG;
    }
    // (unless the charge went out of line)
    if (K && C && c >= kCalmLoad && e.calm == c) e.calm = c == kCalmLoad || ls[s] ? kCalmShadow : kCalm;
}

inline bool plain_stores(PlainEnv& e, const CPUState* cpu) {
    if (__builtin_expect(e.stores > 0, 1)) return true;
    if (e.stores < 0) e.stores = memory_plain_store_gate(cpu) != 0;
    return e.stores != 0;
}

/* The executed-word bit of the word at a, with its page's bit, as
 * exec_one_fetched sets them (main RAM, aligned addresses). */
inline void mark_executed(uint32_t a, uint32_t size) {
    const uint32_t phys = a & 0x1FFFFFFFu;
    if (phys < size && !(a & 3u)) {
        const uint32_t wi = phys >> 2;
        uint32_t* const word = &g_dirty_ram_exec_pc_bitmap[wi >> 5];
        if (__builtin_expect(!((*word >> (wi & 31)) & 1u), 0)) {
            *word |= 1u << (wi & 31);
            const uint32_t page = phys >> 12;
            g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
        }
    }
}

/* A page's worth of bitmap words with every bit set: what a run tests for
 * addresses that have no executed-word bit. */
constexpr std::array<uint32_t, 33> kNoExecBits = [] {
    std::array<uint32_t, 33> b{};
    b.fill(~0u);
    return b;
}();

/* memory_forget_executed_page for a page whose dispatch and segment planes
 * hold no bit: its executed-word marks and its page bit. */
inline void forget_executed_marks(uint32_t page) {
    page_bits_zero(&g_dirty_ram_exec_pc_bitmap[page * 32u]);
    g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
}

/* A store the bus would only count, note against executed code and write
 * (e.stores holds, e current): done here; false leaves it to the bus
 * functions. */
template <uint32_t width, class F = Eager>
__attribute__((always_inline)) inline bool plain_store(uint32_t addr, uint32_t v, uint32_t pc, PlainEnv& e,
                                                       uint64_t cnt = 0) {
    const uint32_t off = addr & 0x1FFFFFFFu & g_psx_ram_mask;
    const uint32_t page = off >> 12, bit = 1u << (page & 31);
    if ((addr >> 12) != e.st_page) {
        if (addr > 0xBFFFFFFFu || (addr & 0x1F800000u)) return false;
        if (off <= 0xFFFFu || off >= g_psx_ram_size || (overlay_watch_bitmap[page >> 5] & bit) ||
            (off < g_dirty_ram_text_note_hi && off + width > g_dirty_ram_text_note_lo))
            return false;
        // the watched ring word
        if (width == 4 && off == 0x79D44u) return false;
        // (the RAM size is a whole number of pages; a store reaches 3 bytes
        // past its page at most)
        const uint32_t ps = off & ~0xFFFu;
        if (page != (0x79D44u >> 12) && (ps >= g_dirty_ram_text_note_hi || ps + 0x1003u <= g_dirty_ram_text_note_lo))
            e.st_page = addr >> 12;
    }
    // the card event block's guarded word
    if (width == 4 && pc == 0x1CE4u) return false;
    g_guest_store_count++;
    if (g_dirty_ram_exec_page_bitmap[page >> 5] & bit) {
        if (page == e.planes_clear) {
            forget_executed_marks(page);
        } else {
            lazy_wb<F>(e, cnt);
            memory_forget_executed_page(page);
            e.planes_clear = page;
        }
        ++s_mark_epoch;
    }
    if ((s_block_pages[page >> 5] & bit) && ((s_block_words[off >> 7] >> ((off >> 2) & 31u)) & 1u)) ++s_block_epoch;
    if constexpr (width == 4) {
        std::memcpy(g_psx_ram + off, &v, 4);
    } else if constexpr (width == 2) {
        const uint16_t h = (uint16_t)v;
        std::memcpy(g_psx_ram + off, &h, 2);
    } else {
        g_psx_ram[off] = (uint8_t)v;
    }
    return true;
}

inline bool is_control_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    return (op >= 1 && op <= 7) || (op == 0 && ((w & 0x3Fu) == 8 || (w & 0x3Fu) == 9));
}

/* An instruction that a widescreen site lookup or an automatic hook may
 * claim: any address of the cull lists and tables (the filter first), the
 * other layers' sites of the instruction's kind, and the compares and BLTZ
 * that the automatic screen-x hooks test. The lookups have no effects; the
 * automatic BLTZ test fills its cache as exec_one_fetched would. */
__attribute__((always_inline)) inline bool ws_declines(uint32_t a, uint32_t w, int kinds) {
    if (__builtin_expect(psx_ws_site_filter_passes(a), 0) && psx_ws_is_listed_site(a)) return true;
    if (!(kinds & ~WS_INTERP_LISTED)) return false;
    switch (w >> 26) {
        case 0x00:  // SLT
            return (w & 63u) == 0x2Au && (kinds & WS_INTERP_CONE) &&
                   psx_ws_aspect_cone_site(nullptr, a, w, 0, nullptr);
        case 0x01:  // BLTZ
            return ((w >> 16) & 31u) == 0 && (kinds & WS_INTERP_AUTO_CULL) && interp_ws_bltz_auto(a);
        case 0x08:
        case 0x09:
            return (kinds & WS_INTERP_CONE) && psx_ws_angle_site(a, w, nullptr);
        case 0x0A:
            if ((kinds & WS_INTERP_CONE) && psx_ws_aspect_cone_site(nullptr, a, w, 0, nullptr)) return true;
            return (kinds & WS_INTERP_AUTO_CULL) && psx_ws_is_cull_w_imm(w & 0xFFFFu);
        case 0x0B:
            return (kinds & WS_INTERP_AUTO_CULL) && psx_ws_is_cull_w_imm(w & 0xFFFFu);
        case 0x23:
            return (kinds & WS_INTERP_WIDTH) && psx_ws_is_local_viewport_width_site(a);
        case 0x29:
            return (kinds & WS_INTERP_BACKDROP) && psx_ws_is_backdrop_site(a);
        default:
            return false;
    }
}

template <bool K, bool P, bool W>
inline int plain_one(CPUState* cpu, uint32_t a, uint32_t w, uint32_t* next, PlainEnv& e)
    __attribute__((always_inline));

/* finish_branch with the delay slot on the plain path when it can be. K: the
 * branch ran with the environment in e; P: the precision hooks run; W: the
 * widescreen sites are configured. */
template <bool K, bool P, bool W>
__attribute__((noinline)) int plain_finish_branch(CPUState* cpu, uint32_t a, uint32_t target, PlainEnv& e) {
    s_delay_exception = 0;
    const uint32_t sa = a + 4;
    const uint32_t sw = interp_fetch(sa);
    if (is_control_transfer(sw)) {
        exec_delay_slot(cpu, sa);
        e.out();
    } else {
        const int saved = s_in_delay_slot;
        s_in_delay_slot = 1;
        s_delay_branch_pc = a;
        uint32_t n;
        int r;
        mark_executed(sa, ram_size());
        if constexpr (K)  // a false read: plain_one would decline at once
            r = !e.callout || plain_env_read(e) ? plain_one<true, P, W>(cpu, sa, sw, &n, e) : -1;
        else
            r = plain_one<false, P, W>(cpu, sa, sw, &n, e);
        if (r < 0) {
            exec_one_fetched(cpu, sa, sw, &n);
            e.out();
        }
        s_in_delay_slot = saved;
        g_dirty_ram_insns_run++;
    }
    if (s_delay_exception) {
        s_delay_exception = 0;
        return 1;
    }
    cpu->pc = target;
    return 1;
}

/* A branch whose delay slot is still to run. A run (K) takes the slot on
 * its own inline path and answers 3 with the target in e; alone it is
 * finished here. */
template <bool K, bool P, bool W>
__attribute__((always_inline)) inline int plain_branch(CPUState* cpu, uint32_t a, uint32_t target, PlainEnv& e) {
    if constexpr (K) {
        e.target = target;
        return 3;
    } else {
        return plain_finish_branch<K, P, W>(cpu, a, target, e);
    }
}

/* K: the caller read the environment into e (and plain_one would not
 * decline at once); without it every step reads the globals. P: precision
 * geometry is live, so the instructions that move values call its hooks
 * with the operands exec_one_fetched hands them (they only touch the
 * shadow, never the machine). W: widescreen sites are configured (e.ws). */
template <bool K, bool P, bool W>
inline int plain_one(CPUState* cpu, uint32_t a, uint32_t w, uint32_t* next, PlainEnv& e) {
    if (!K && __builtin_expect(s_ld_pend_armed | g_psx_mod_instruction_hooks | g_psx_draw_distance_clamp_live |
                                   g_ls_replay_active,
                               0))
        return -1;
    if constexpr (W)
        if (ws_declines(a, w, e.ws)) return -1;
    uint32_t* const r = cpu->gpr;
    // the fields are taken where a case uses them
#define rs ((w >> 21) & 31u)
#define rt ((w >> 16) & 31u)
#define rd ((w >> 11) & 31u)
    const uint32_t simm = sext16(w);
    // Each case declines before anything happened, then runs the common
    // steps (executed-word bitmap, fetch timing, cycle step with the
    // instruction's register roles) and the instruction itself.
    auto pre = [&]() __attribute__((always_inline)) {
        *next = a + 4;
        // a run (K) marks the word before it calls in: a declined word is
        // marked by exec_one_fetched all the same
        if constexpr (!K) mark_executed(a, ram_size());
        const int icache = K ? e.icache : g_psx_icache_active;
        if (__builtin_expect(icache != 0, 0)) {
            if (icache < 0) {
                psx_icache_fetch(cpu, a);
                e.out();
            } else if (g_psx_icache_tv[(a >> 2) & 0x3FFu] != a) {
                psx_icache_fetch_miss(cpu, a);
                e.out();
            }
        }
    };
    // The automatic backdrop hook after the cycle step, as exec_one_fetched
    // calls it; true when it wrote the result. The scene decision behind it
    // may run a mod's predicate, so the environment is read again.
    auto backdrop = [&]() __attribute__((always_inline)) {
        if (!(e.ws & WS_INTERP_BACKDROP_AUTO)) return false;
        const int done = interp_ws_backdrop(cpu, a, w);
        e.out();
        return done != 0;
    };
#define PLAIN_STEP(roles)                          \
    do {                                           \
        pre();                                     \
        plain_step<roles, K, K && !W>(cpu, rs, rt, rd, e); \
    } while (0)
#define PLAIN_SET(reg, v)  \
    do {                   \
        r[reg] = (v);      \
        r[0] = 0;          \
    } while (0)
    // the operands are taken before the result can overwrite one of them
    // (the hook is told the case's kind and destination: no second decode)
#define PLAIN_ALU(kind, reg, v, x, y)                                  \
    do {                                                               \
        const uint32_t v_ = (v), x_ = (x), y_ = (y);                   \
        PLAIN_SET(reg, v_);                                            \
        if constexpr (P) psx_pgxp_alu_kind<kind>(w, reg, v_, x_, y_); \
    } while (0)
    // Operands are read after the timing steps, as exec_one_fetched does.
#define VS r[rs]
#define VT r[rt]
    // SPECIAL functions as keys 64-127: one dispatch for every instruction
    switch ((w >> 26) ? (w >> 26) : 64u + (w & 63u)) {
        case 64 + 0x00:
            PLAIN_STEP(R_T | R_D);
            PLAIN_ALU(PGXP_ALU_SHIFT, rd, VT << ((w >> 6) & 31u), VT, (w >> 6) & 31u);
            break;
        case 64 + 0x02:
            PLAIN_STEP(R_T | R_D);
            PLAIN_ALU(PGXP_ALU_SHIFT, rd, VT >> ((w >> 6) & 31u), VT, (w >> 6) & 31u);
            break;
        case 64 + 0x03:
            PLAIN_STEP(R_T | R_D);
            PLAIN_ALU(PGXP_ALU_SHIFT, rd, (uint32_t)((int32_t)VT >> ((w >> 6) & 31u)), VT, (w >> 6) & 31u);
            break;
        case 64 + 0x04:
            PLAIN_STEP(R_S | R_T | R_D);
            PLAIN_ALU(PGXP_ALU_SHIFT, rd, VT << (VS & 31), VT, VS);
            break;
        case 64 + 0x06:
            PLAIN_STEP(R_S | R_T | R_D);
            PLAIN_ALU(PGXP_ALU_SHIFT, rd, VT >> (VS & 31), VT, VS);
            break;
        case 64 + 0x07:
            PLAIN_STEP(R_S | R_T | R_D);
            PLAIN_ALU(PGXP_ALU_SHIFT, rd, (uint32_t)((int32_t)VT >> (VS & 31)), VT, VS);
            break;
        case 64 + 0x08: {  // JR
            if (r[rs] & 3u) return -1;
            PLAIN_STEP(R_S | R_D);
            return plain_branch<K, P, W>(cpu, a, VS, e);
        }
        case 64 + 0x09:  // JALR, SYSCALL, BREAK
        case 64 + 0x0C:
        case 64 + 0x0D:
            return -1;
        case 64 + 0x10:
            PLAIN_STEP(R_D);
            e.out();
            psx_muldiv_stall(cpu);
            PLAIN_ALU(PGXP_ALU_RULES, rd, cpu->hi, cpu->hi, 0);
            break;
        case 64 + 0x11:
            PLAIN_STEP(R_S);
            cpu->hi = VS;
            if constexpr (P) psx_pgxp_alu_kind<PGXP_ALU_RULES>(w, 32u, cpu->hi, cpu->hi, 0);
            break;
        case 64 + 0x12:
            PLAIN_STEP(R_D);
            e.out();
            psx_muldiv_stall(cpu);
            PLAIN_ALU(PGXP_ALU_RULES, rd, cpu->lo, cpu->lo, 0);
            break;
        case 64 + 0x13:
            PLAIN_STEP(R_S);
            cpu->lo = VS;
            if constexpr (P) psx_pgxp_alu_kind<PGXP_ALU_RULES>(w, 33u, cpu->lo, cpu->lo, 0);
            break;
        case 64 + 0x18:
        case 64 + 0x19:
        case 64 + 0x1A:
        case 64 + 0x1B: {
            PLAIN_STEP(R_S | R_T);
            const uint32_t vs = VS, vt = VT;
            e.out();
            psx_muldiv_set(cpu, muldiv_latency(w & 63u, vs));
            muldiv_hilo(cpu, w & 63u, vs, vt);
            if constexpr (P) psx_pgxp_muldiv(cpu, w, cpu->hi, cpu->lo, vs, vt);
            break;
        }
        case 64 + 0x20:
        case 64 + 0x21:
            PLAIN_STEP(R_S | R_T | R_D);
            if constexpr (W)
                if ((w & 63u) == 0x21 && backdrop()) break;
            PLAIN_ALU(PGXP_ALU_SUM, rd, VS + VT, VS, VT);
            break;
        case 64 + 0x22:
        case 64 + 0x23:
            PLAIN_STEP(R_S | R_T | R_D);
            PLAIN_ALU(PGXP_ALU_SUM, rd, VS - VT, VS, VT);
            break;
        case 64 + 0x24:
            PLAIN_STEP(R_S | R_T | R_D);
            PLAIN_ALU(PGXP_ALU_BIT_REG, rd, VS & VT, VS, VT);
            break;
        case 64 + 0x25:
            PLAIN_STEP(R_S | R_T | R_D);
            if constexpr (W)
                if (backdrop()) break;
            PLAIN_ALU(PGXP_ALU_OR, rd, VS | VT, VS, VT);
            break;
        case 64 + 0x26:
            PLAIN_STEP(R_S | R_T | R_D);
            PLAIN_ALU(PGXP_ALU_BIT_REG, rd, VS ^ VT, VS, VT);
            break;
        case 64 + 0x27:
            PLAIN_STEP(R_S | R_T | R_D);
            PLAIN_ALU(PGXP_ALU_BIT_REG, rd, ~(VS | VT), VS, VT);
            break;
        case 64 + 0x2A:
            PLAIN_STEP(R_S | R_T | R_D);
            PLAIN_ALU(PGXP_ALU_CLEAR, rd, (int32_t)VS < (int32_t)VT ? 1u : 0u, VS, VT);
            break;
        case 64 + 0x2B:
            PLAIN_STEP(R_S | R_T | R_D);
            PLAIN_ALU(PGXP_ALU_CLEAR, rd, VS < VT ? 1u : 0u, VS, VT);
            break;
        // undefined SPECIAL functions name no register and do nothing
        case 64 + 0x01:
        case 64 + 0x05:
        case 64 + 0x0A ... 64 + 0x0B:
        case 64 + 0x0E ... 64 + 0x0F:
        case 64 + 0x14 ... 64 + 0x17:
        case 64 + 0x1C ... 64 + 0x1F:
        case 64 + 0x28 ... 64 + 0x29:
        case 64 + 0x2C ... 64 + 0x3F:
            PLAIN_STEP(0);
            break;
        case 0x01: {  // BLTZ, BGEZ, BLTZAL, BGEZAL
            if (rt != 0 && rt != 1 && rt != 0x10 && rt != 0x11) return -1;
            if (rt & 0x10u)
                PLAIN_STEP(R_S | R_31);
            else
                PLAIN_STEP(R_S);
            const uint32_t vs = VS;
            const int c = (rt & 1u) ? (int32_t)vs >= 0 : (int32_t)vs < 0;
            if (rt & 0x10u) PLAIN_SET(31, a + 8);
            return plain_branch<K, P, W>(cpu, a, c ? a + 4 + (simm << 2) : a + 8, e);
        }
        case 0x02:
            PLAIN_STEP(0);
            return plain_branch<K, P, W>(cpu, a, ((w & 0x3FFFFFFu) << 2) | ((a + 4) & 0xF0000000u), e);
        case 0x04:
            PLAIN_STEP(R_S | R_T);
            return plain_branch<K, P, W>(cpu, a, VS == VT ? a + 4 + (simm << 2) : a + 8, e);
        case 0x05:
            PLAIN_STEP(R_S | R_T);
            return plain_branch<K, P, W>(cpu, a, VS != VT ? a + 4 + (simm << 2) : a + 8, e);
        case 0x06:
            PLAIN_STEP(R_S);
            return plain_branch<K, P, W>(cpu, a, (int32_t)VS <= 0 ? a + 4 + (simm << 2) : a + 8, e);
        case 0x07:
            PLAIN_STEP(R_S);
            return plain_branch<K, P, W>(cpu, a, (int32_t)VS > 0 ? a + 4 + (simm << 2) : a + 8, e);
        case 0x08:
        case 0x09:
            PLAIN_STEP(R_S | R_T);
            if constexpr (W)
                if (backdrop()) break;
            PLAIN_ALU(PGXP_ALU_ADD_IMM, rt, VS + simm, VS, simm);
            break;
        case 0x0A:
            PLAIN_STEP(R_S | R_T);
            PLAIN_ALU(PGXP_ALU_CLEAR, rt, (int32_t)VS < (int32_t)simm ? 1u : 0u, VS, simm);
            break;
        case 0x0B:
            PLAIN_STEP(R_S | R_T);
            PLAIN_ALU(PGXP_ALU_CLEAR, rt, VS < simm ? 1u : 0u, VS, simm);
            break;
        case 0x0C:
            PLAIN_STEP(R_S | R_T);
            PLAIN_ALU(PGXP_ALU_BIT_IMM, rt, VS & (w & 0xFFFFu), VS, w & 0xFFFFu);
            break;
        case 0x0D:
            PLAIN_STEP(R_S | R_T);
            PLAIN_ALU(PGXP_ALU_BIT_IMM, rt, VS | (w & 0xFFFFu), VS, w & 0xFFFFu);
            break;
        case 0x0E:
            PLAIN_STEP(R_S | R_T);
            PLAIN_ALU(PGXP_ALU_BIT_IMM, rt, VS ^ (w & 0xFFFFu), VS, w & 0xFFFFu);
            break;
        case 0x0F:
            PLAIN_STEP(R_T);
            PLAIN_ALU(PGXP_ALU_LUI, rt, w << 16, 0u, 0u);
            break;
        // Loads charge their own issue cycle; in the first 64 KiB they get the
        // value-level slot, which only exec_one_fetched keeps.
        case 0x20:
        case 0x24: {
            if ((a & 0x1FFF0000u) == 0) return -1;
            pre();
            const uint32_t addr = VS + simm;
            uint32_t v = plain_load_byte<K>(cpu, addr, rt, 1u << rs, e) & 0xFFu;
            if (!(w & 0x10000000u)) v = (uint32_t)(int32_t)(int8_t)v;
            PLAIN_SET(rt, v);
            if constexpr (P) psx_pgxp_load_byte(w, v);
            break;
        }
        case 0x21:
        case 0x25: {
            if ((a & 0x1FFF0000u) == 0 || ((r[rs] + simm) & 1u)) return -1;
            pre();
            const uint32_t addr = VS + simm;
            uint32_t v = plain_load_half<K>(cpu, addr, rt, 1u << rs, e) & 0xFFFFu;
            if (!(w & 0x10000000u)) v = (uint32_t)(int32_t)(int16_t)v;
            PLAIN_SET(rt, v);
            if constexpr (P) psx_pgxp_load(cpu, w, addr, v);
            break;
        }
        case 0x23: {
            if ((a & 0x1FFF0000u) == 0 || ((r[rs] + simm) & 3u)) return -1;
            pre();
            const uint32_t addr = VS + simm;
            const uint32_t v = plain_load_word<K>(cpu, addr, rt, 1u << rs, e);
            PLAIN_SET(rt, v);
            if constexpr (P) psx_pgxp_load(cpu, w, addr, v);
            break;
        }
        case 0x28:
            PLAIN_STEP(R_S | R_T);
            g_debug_last_store_pc = a;
            {
                const uint32_t addr = VS + simm, v = VT;
                if (!(K && !e.callout && plain_stores(e, cpu) && plain_store<1>(addr, v, a, e))) {
                    e.out();
                    cpu->write_byte(addr, v & 0xFFu);
                }
                if constexpr (P) psx_pgxp_store_byte(w, addr, v);
            }
            break;
        case 0x29:
            if ((r[rs] + simm) & 1u) return -1;
            PLAIN_STEP(R_S | R_T);
            g_debug_last_store_pc = a;
            {
                const uint32_t addr = VS + simm, v = VT & 0xFFFFu;
                if (!(K && !e.callout && plain_stores(e, cpu) && plain_store<2>(addr, v, a, e))) {
                    e.out();
                    cpu->write_half(addr, v);
                }
                if constexpr (P) psx_pgxp_store(cpu, w, addr, v);
            }
            break;
        case 0x2B:
            if ((r[rs] + simm) & 3u) return -1;
            PLAIN_STEP(R_S | R_T);
            g_debug_last_store_pc = a;
            {
                const uint32_t addr = VS + simm, v = VT;
                if (!(K && !e.callout && plain_stores(e, cpu) && plain_store<4>(addr, v, a, e))) {
                    e.out();
                    cpu->write_word(addr, v);
                }
                if constexpr (P) psx_pgxp_store(cpu, w, addr, v);
            }
            break;
        default:
            return -1;
    }
#undef PLAIN_STEP
#undef PLAIN_SET
#undef PLAIN_ALU
#undef VS
#undef VT
#undef rs
#undef rt
#undef rd
    r[0] = 0;
    return 0;
}

}  // namespace

extern "C" int exec_one_plain(CPUState* cpu, uint32_t a, uint32_t w, uint32_t* next) {
    PlainEnv e{};
    return plain_one<false, false, false>(cpu, a, w, next, e);
}

extern "C" int exec_one_plain_pgxp(CPUState* cpu, uint32_t a, uint32_t w, uint32_t* next) {
    PlainEnv e{};
    return plain_one<false, true, false>(cpu, a, w, next, e);
}

extern "C" int exec_one_plain_ws(CPUState* cpu, uint32_t a, uint32_t w, uint32_t* next, int pgxp, int kinds) {
    PlainEnv e{};
    e.ws = kinds;
    return pgxp ? plain_one<false, true, true>(cpu, a, w, next, e) : plain_one<false, false, true>(cpu, a, w, next, e);
}

namespace {

/* ---- decoded blocks ----
 * A stretch of plain instructions decoded once: the handler, the register
 * fields and the immediate of every word, up to and including a branch
 * with its delay slot. A block is kept by its start address with a copy of
 * its words; it runs only while RAM still holds those words (checked on
 * entry and again after every store or out-of-line call, which may write
 * code), so no store path has to know about it. Each instruction still
 * takes its own timing step, executed-word mark and count, in the order
 * plain_one takes them; whatever plain_one would decline ends the block
 * before that instruction. */

enum BlockKind : uint8_t {
    BK_SLL, BK_SRL, BK_SRA, BK_SLLV, BK_SRLV, BK_SRAV, BK_JR, BK_MFHI, BK_MTHI, BK_MFLO, BK_MTLO,
    BK_MULDIV, BK_ADD, BK_SUB, BK_AND, BK_OR, BK_XOR, BK_NOR, BK_SLT, BK_SLTU, BK_SNOP,
    BK_BLTZ, BK_BGEZ, BK_BLTZAL, BK_BGEZAL, BK_J, BK_BEQ, BK_BNE, BK_BLEZ, BK_BGTZ,
    BK_ADDI, BK_SLTI, BK_SLTIU, BK_ANDI, BK_ORI, BK_XORI, BK_LUI,
    BK_NOWR,  // a computation into register 0: only its step
    BK_LB, BK_LH, BK_LW, BK_SB, BK_SH, BK_SW, BK_COUNT,
    BK_FOLD = BK_COUNT,  // an entry: try to take a step group, then the kind
    BK_END,              // the op after the block's last word
    BK_DS_END            // the op after a delay slot that ends its block
};

struct BlockOp {
    // The plain run's ways in (its label addresses): go[1] the entry, go[0]
    // the same after setting the word's mark, so the run picks one by
    // whether the block's words are marked without a test.
    const void* go[2];
    uint8_t kind, rs, rt, rd;
    uint8_t entry;  // where the run goes in: the kind, or BK_FOLD
    uint8_t idx;    // its word in the block
    uint32_t imm;  // sign- or zero-extended immediate, shift amount, jump target
    uint8_t sign;  // loads: sign-extend the value
    // Timing steps that can be taken together from here: the following
    // fold_n instructions only step the clock (no load, call out or
    // decline) or are stores, whose step is a plain one; fold_mask: the
    // registers they name before the first store (register 0 left out).
    uint8_t fold_n;
    uint8_t xpw;  // its executed-word bitmap word within its page
    uint32_t fold_mask;
    uint32_t fold_post;  // a store's: those named after it, before the next store
    uint32_t xbit;       // and bit
};
static_assert(sizeof(BlockOp) == 48, "an op's size is part of the run's speed");

constexpr uint32_t kBlockMax = 32;     // words before the branch
constexpr uint32_t kBlockSlots = 4096;  // direct-mapped by start word

struct Block {
    uint32_t start;   // guest address of the first word; 0 = empty
    uint32_t off;     // its RAM offset
    uint32_t n;       // words, delay slot included
    uint32_t branch;  // 1 when the block ends with a branch and its delay slot
    uint32_t last;    // the word the run hands back: the branch or the last one
    uint32_t seen;    // s_block_epoch when the words were last compared
    uint32_t ovl_seen;  // s_block_epoch when ovl was asked
    uint32_t marked_at;  // s_mark_epoch when every word's mark was found set
    uint8_t ovl;        // the start is an overlay loader candidate
    uint8_t mark_n;     // executed-word bitmap words the block covers
    uint16_t mark_w;    // the first of them
    uint32_t mark_m[3];  // the block's bits in each
    // The delay slot is a word that only computes and steps the clock (no
    // load, store, call out or decline), so no exception can arise in it.
    uint8_t ds_light;
    // The blocks last gone on to, by their start (checked before use; never
    // null where succ_pc is a target).
    uint32_t succ_pc[2];
    Block* succ[2];
    // s_block_epoch when the words were compared and ovl found clear: a
    // chain may go on to the block at once in that epoch
    uint32_t chain_ep;
    uint32_t words[kBlockMax + 2];
    BlockOp ops[kBlockMax + 2];
};

Block* s_blocks;
int s_blocks_off;  // tests: the per-word plain path only
const void* const* s_block_labels;  // block_labels()
const void* const* s_block_mark_labels;  // by entry: its way in after setting the word's mark
// the entries an op goes in by, in their order
#define BR_ENTRIES(X)                                                                                  \
    X(SLL) X(SRL) X(SRA) X(SLLV) X(SRLV) X(SRAV) X(JR) X(MFHI) X(MTHI) X(MFLO) X(MTLO) X(MULDIV) X(ADD) \
    X(SUB) X(AND) X(OR) X(XOR) X(NOR) X(SLT) X(SLTU) X(SNOP) X(BLTZ) X(BGEZ) X(BLTZAL) X(BGEZAL) X(J)   \
    X(BEQ) X(BNE) X(BLEZ) X(BGTZ) X(ADDI) X(SLTI) X(SLTIU) X(ANDI) X(ORI) X(XORI) X(LUI) X(NOWR) X(LB)  \
    X(LH) X(LW) X(SB) X(SH) X(SW) X(FOLD)

/* The kind of a word the block path runs, or -1; a branch (2) or a
 * straight instruction (1) in *cls. */
int block_kind(uint32_t w, int* cls) {
    *cls = 1;
    const uint32_t op = w >> 26;
    if (op == 0) {
        switch (w & 63u) {
            case 0x00: return BK_SLL;
            case 0x02: return BK_SRL;
            case 0x03: return BK_SRA;
            case 0x04: return BK_SLLV;
            case 0x06: return BK_SRLV;
            case 0x07: return BK_SRAV;
            case 0x08: *cls = 2; return BK_JR;
            case 0x09: case 0x0C: case 0x0D: return -1;
            case 0x10: return BK_MFHI;
            case 0x11: return BK_MTHI;
            case 0x12: return BK_MFLO;
            case 0x13: return BK_MTLO;
            case 0x18: case 0x19: case 0x1A: case 0x1B: return BK_MULDIV;
            case 0x20: case 0x21: return BK_ADD;
            case 0x22: case 0x23: return BK_SUB;
            case 0x24: return BK_AND;
            case 0x25: return BK_OR;
            case 0x26: return BK_XOR;
            case 0x27: return BK_NOR;
            case 0x2A: return BK_SLT;
            case 0x2B: return BK_SLTU;
            default: return BK_SNOP;
        }
    }
    switch (op) {
        case 0x01: {
            *cls = 2;
            const uint32_t rt = (w >> 16) & 31u;
            return rt == 0 ? BK_BLTZ : rt == 1 ? BK_BGEZ : rt == 0x10 ? BK_BLTZAL : rt == 0x11 ? BK_BGEZAL : -1;
        }
        case 0x02: *cls = 2; return BK_J;
        case 0x04: *cls = 2; return BK_BEQ;
        case 0x05: *cls = 2; return BK_BNE;
        case 0x06: *cls = 2; return BK_BLEZ;
        case 0x07: *cls = 2; return BK_BGTZ;
        case 0x08: case 0x09: return BK_ADDI;
        case 0x0A: return BK_SLTI;
        case 0x0B: return BK_SLTIU;
        case 0x0C: return BK_ANDI;
        case 0x0D: return BK_ORI;
        case 0x0E: return BK_XORI;
        case 0x0F: return BK_LUI;
        case 0x20: case 0x24: return BK_LB;
        case 0x21: case 0x25: return BK_LH;
        case 0x23: return BK_LW;
        case 0x28: return BK_SB;
        case 0x29: return BK_SH;
        case 0x2B: return BK_SW;
        default: return -1;
    }
}

BlockOp block_decode(uint32_t a, uint32_t w, int kind) {
    BlockOp o{};
    o.kind = (uint8_t)kind;
    o.rs = (uint8_t)((w >> 21) & 31u);
    o.rt = (uint8_t)((w >> 16) & 31u);
    o.rd = (uint8_t)((w >> 11) & 31u);
    switch (kind) {
        case BK_SLL: case BK_SRL: case BK_SRA: o.imm = (w >> 6) & 31u; break;
        case BK_ANDI: case BK_ORI: case BK_XORI: o.imm = w & 0xFFFFu; break;
        case BK_LUI: o.imm = w << 16; break;
        case BK_J: o.imm = ((w & 0x3FFFFFFu) << 2) | ((a + 4) & 0xF0000000u); break;
        case BK_BLTZ: case BK_BGEZ: case BK_BLTZAL: case BK_BGEZAL:
        case BK_BEQ: case BK_BNE: case BK_BLEZ: case BK_BGTZ: o.imm = a + 4 + (sext16(w) << 2); break;
        case BK_MULDIV: o.imm = w & 63u; break;
        default: o.imm = sext16(w); break;
    }
    const uint32_t op = w >> 26;
    uint32_t roles = op == 0 ? special_roles[w & 63u] : op_roles[op];
    if (op == 1 && (o.rt & 0x10u)) roles |= R_31;
    o.fold_mask = reg_mask(roles, o.rs, o.rt, o.rd) & ~1u;
    o.sign = !(w & 0x10000000u);
    // A computation into register 0 leaves nothing but its step, whose
    // countdown clearing names the same registers with the others put at
    // register 0 (which the step leaves as it was), so no op that writes a
    // register has to clear register 0 after it.
    const bool dest_rd = kind <= BK_SRAV || (kind >= BK_ADD && kind <= BK_SLTU);
    const bool dest_rt = kind >= BK_ADDI && kind <= BK_LUI;
    if ((dest_rd && o.rd == 0) || (dest_rt && o.rt == 0)) {
        if (!(roles & R_S)) o.rs = 0;
        if (!(roles & R_T)) o.rt = 0;
        if (!(roles & R_D)) o.rd = 0;
        o.kind = BK_NOWR;
    }
    const uint32_t wi = (a & 0x1FFFFFFFu) >> 2;
    o.xpw = (uint8_t)((wi >> 5) & 31u);
    o.xbit = 1u << (wi & 31u);
    return o;
}

/* Kinds whose timing step is all they do to the clock and that never
 * decline. */
inline bool block_foldable(uint8_t k) {
    return k != BK_JR && k != BK_MFHI && k != BK_MFLO && k != BK_MULDIV && k < BK_LB;
}

inline bool block_store(uint8_t k) {
    return k == BK_SB || k == BK_SH || k == BK_SW;
}

/* A word a step group may take: a foldable one, or a store outside a delay
 * slot (whose rewrite or exception the slot's own road handles). */
inline bool block_groupable(const Block* b, uint32_t i) {
    const uint8_t k = b->ops[i].kind;
    return block_foldable(k) || (block_store(k) && !(b->branch && i == b->n - 1));
}

/* The plain run's labels by kind (its first call hands them over). */
const void* const* block_labels();

inline void block_set_go(BlockOp& o) {
    const void* const* const l = block_labels();
    o.go[0] = s_block_mark_labels[o.entry];
    o.go[1] = l[o.entry];
}

/* The op after word `last` ends the block's run there (BK_END). The run
 * reaches it only from that word; its mark is that word's, set before that
 * word ran. */
inline void block_set_end(Block* b, uint32_t last) {
    BlockOp& end = b->ops[last + 1];
    end = b->ops[last];
    end.kind = end.entry = BK_END;
    end.idx = (uint8_t)(last + 1);
    // it has no word of its own to mark; after the block's delay slot it is
    // reached only from there
    end.go[0] = end.go[1] = block_labels()[b->branch && last == b->n - 1 ? BK_DS_END : BK_END];
}

void block_fold(Block* b) {
    uint8_t run = 0;
    uint32_t mask = 0;
    for (uint32_t i = b->n; i-- > 0;) {
        BlockOp& o = b->ops[i];
        o.fold_post = 0;
        if (!block_groupable(b, i)) {
            run = 0;
            mask = 0;
        } else if (block_store(o.kind)) {
            // a store clears its own countdowns at its turn, and those after
            // it once it has gone in line
            run++;
            o.fold_post = mask;
            mask = 0;
        } else {
            run++;
            mask |= o.fold_mask;
        }
        o.fold_n = run;
        o.fold_mask = mask;
    }
    // A group is tried only where a run of foldable words starts: a head
    // that cannot take it (a load still in flight) rarely leaves the next
    // word able to.
    for (uint32_t i = 0; i < b->n; i++) {
        BlockOp& o = b->ops[i];
        o.idx = (uint8_t)i;
        o.entry = o.kind;
        if (o.fold_n >= 2 && !(i >= 1 && block_groupable(b, i - 1))) o.entry = BK_FOLD;
        block_set_go(o);
    }
    block_set_end(b, b->n - 1);
}

/* The executed-word bits of the block's words, for the test that finds them
 * all set on entry. */
void block_marks(Block* b) {
    // as the executed-word marks index them: by physical address
    const uint32_t w0 = (b->start & 0x1FFFFFFFu) >> 2, w1 = w0 + b->n;  // word indices [w0, w1)
    b->mark_w = (uint16_t)(w0 >> 5);
    b->mark_n = 0;
    for (uint32_t k = w0 >> 5; k <= (w1 - 1) >> 5; k++) {
        const uint32_t lo = k * 32 > w0 ? k * 32 : w0, hi = k * 32 + 32 < w1 ? k * 32 + 32 : w1;
        const uint32_t m = hi - lo == 32 ? ~0u : ((1u << (hi - lo)) - 1u) << (lo & 31);
        b->mark_m[b->mark_n++] = m;
    }
}

/* The block's words in s_block_words. */
void block_cover(const Block* b) {
    const uint32_t w0 = b->off >> 2;
    for (uint32_t k = w0; k < w0 + b->n; k++) s_block_words[(k >> 5) & 65535u] |= 1u << (k & 31);
}

/* Every word of the block has its executed-word bit. */
inline bool block_marked(const Block* b) {
    const uint32_t* const bm = &g_dirty_ram_exec_pc_bitmap[b->mark_w];
    bool all = (bm[0] & b->mark_m[0]) == b->mark_m[0];
    if (b->mark_n > 1) all &= (bm[1] & b->mark_m[1]) == b->mark_m[1];
    if (b->mark_n > 2) all &= (bm[2] & b->mark_m[2]) == b->mark_m[2];
    return all;
}

/* Where a run's words are marked: every block of a run is in one page, so
 * its bitmap words and its page bit are found once. A page of a mirror
 * above the RAM size has no marks: its words go to a sink. */
uint32_t s_mark_sink[33];

struct RunMarks {
    uint32_t* words;  // the page's executed-word bitmap words
    uint32_t* page;   // the page bitmap's word
    uint32_t bit;     // and bit
};

inline RunMarks run_marks(uint32_t start, uint32_t size) {
    const uint32_t phys = start & 0x1FFFFFFFu, page = phys >> 12;
    if (phys >= size) return {s_mark_sink, s_mark_sink + 32, 1u};
    return {&g_dirty_ram_exec_pc_bitmap[page * 32u], &g_dirty_ram_exec_page_bitmap[page >> 5], 1u << (page & 31)};
}

/* mark_executed for a block's word. Setting both bits without a test leaves
 * the same bitmaps: a page with a word's bit set has its page bit set. */
inline void block_mark(const BlockOp* o, const RunMarks& m) {
    m.words[o->xpw] |= o->xbit;
    *m.page |= m.bit;
}

/* A block the run goes on to, its marks not known set in mark epoch mep:
 * whether every word's mark is set (noted on the block), or else its first
 * word's mark set, as the run sets it before the word runs. */
inline bool block_enter_marks(Block* nb, uint32_t mep, const RunMarks& m) {
    if (block_marked(nb)) {
        nb->marked_at = mep;
        return true;
    }
    block_mark(nb->ops, m);
    return false;
}

/* Decodes the block at a (offset off) into b. */
__attribute__((noinline)) Block* block_build(Block* b, uint32_t a, uint32_t off, const uint32_t* src) {
    b->start = a;
    b->off = off;
    b->n = 0;
    b->branch = 0;
    b->seen = s_block_epoch;
    b->ovl_seen = 0;
    b->marked_at = 0;
    b->ds_light = 0;
    b->succ[0] = b->succ[1] = nullptr;
    b->succ_pc[0] = b->succ_pc[1] = 1;  // no target: a target is word-aligned
    b->chain_ep = 0;
    const uint32_t page = off >> 12;
    s_block_pages[(page >> 5) & 63u] |= 1u << (page & 31);
    const uint32_t left = (0x1000u - (off & 0xFFFu)) >> 2;  // words to the page end
    for (uint32_t i = 0; i < left && i < kBlockMax; i++) {
        const uint32_t w = src[i];
        int cls;
        const int k = block_kind(w, &cls);
        if (k < 0) break;
        if (cls == 2) {
            // the delay slot: a plain straight instruction in the same page
            if (i + 1 >= left) break;
            const uint32_t sw = src[i + 1];
            int scls;
            const int sk = block_kind(sw, &scls);
            if (sk < 0 || scls != 1) break;
            b->words[i] = w;
            b->ops[i] = block_decode(a + 4 * i, w, k);
            b->words[i + 1] = sw;
            b->ops[i + 1] = block_decode(a + 4 * i + 4, sw, sk);
            b->n = i + 2;
            b->branch = 1;
            b->ds_light = block_foldable((uint8_t)sk);
            b->last = i;
            block_fold(b);
            block_marks(b);
            block_cover(b);
            return b;
        }
        b->words[i] = w;
        b->ops[i] = block_decode(a + 4 * i, w, k);
        b->n = i + 1;
    }
    if (!b->n) return nullptr;
    b->last = b->n - 1;
    block_fold(b);
    block_marks(b);
    block_cover(b);
    return b;
}

/* The block starting at a (a RAM word of the run's page, offset off, below
 * the RAM size), decoded afresh unless the cached one still matches RAM;
 * null when its first word is not one the block path runs. trust: one
 * compared in the current epoch is taken as it is. */
inline Block* block_at(uint32_t a, uint32_t off, const uint8_t* ram, bool trust) {
    if (__builtin_expect(!s_blocks, 0)) {
        s_blocks = (Block*)std::calloc(kBlockSlots, sizeof(Block));
        if (!s_blocks) {
            s_blocks_off = 1;
            return nullptr;
        }
    }
    Block* b = &s_blocks[(a >> 2) & (kBlockSlots - 1)];
    const uint32_t* src = reinterpret_cast<const uint32_t*>(ram + off);
    if (__builtin_expect(b->start == a && b->off == off, 1)) {
        const uint32_t n = b->n;
        if (trust && b->seen == s_block_epoch) return n ? b : nullptr;
        uint64_t diff = 0;
        uint32_t i = 0;
        for (; i + 2 <= n; i += 2) {
            uint64_t x, y;
            std::memcpy(&x, src + i, 8);
            std::memcpy(&y, b->words + i, 8);
            diff |= x ^ y;
        }
        if (i < n) diff |= src[i] ^ b->words[i];
        if (__builtin_expect(!diff, 1)) {
            b->seen = s_block_epoch;
            return n ? b : nullptr;
        }
    }
    return block_build(b, a, off, src);
}

struct BlockExit {
    uint32_t a, w, n;  // the last instruction for the caller to finish
};

/* What a run lets its blocks follow a branch with: the run's bounds, and
 * the state its loop keeps across a transfer. */
struct BlockRun {
    uint32_t stop;       // the dispatch's stop address, 0 = none
    uint64_t guard;      // the instruction guard
    int chaining;        // the dispatch follows control transfers
    const uint8_t* ram;  // guest RAM, its mask
    uint32_t mask;
    uint32_t lim;           // the run loop's stretch limit, moved on with a
    uint32_t opened_lim;    // a batch opened ahead of its first charge
    uint64_t opened_at;
};

/* Registers 0-31 whose load countdown is not zero, one bit each. */
inline uint32_t stall_nonzero(const CPUState* cpu) {
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    const __m128i* q = reinterpret_cast<const __m128i*>(cpu->load_stall);
    const uint32_t lo = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q), z));
    const uint32_t hi = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(q + 1), z));
    return ~(lo | (hi << 16));
#else
    uint32_t m = 0;
    for (uint32_t k = 0; k < 32; k++)
        if (cpu->load_stall[k]) m |= 1u << k;
    return m;
#endif
}

/* The run loop's stretch limit for a straight stretch from x in the run's
 * page with `counted` instructions run. */
inline uint32_t block_stretch_limit(const BlockRun& c, uint32_t x, uint64_t counted) {
    if (counted >= c.guard) return 0;
    uint32_t end = (x | 0xFFFu) + 1u;
    if (c.stop && c.stop > x && c.stop < end) end = c.stop;
    const uint64_t left = c.guard - counted;
    if (left < 1024u && x + 4u * (uint32_t)left < end) end = x + 4u * (uint32_t)left;
    return end;
}

/* A block change's commit: the open batch (bt cycles) goes into the clock,
 * which reads `now` before and after. */
inline void chain_commit(uint64_t now, uint32_t bt, PlainEnv& e) {
    if (bt) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cycle_count = now;
        e.room = 0;
    }
}

/* The window a charge into the empty batch at `now` would open. */
inline uint32_t chain_window(uint64_t now) {
    const uint64_t d = psx_next_service_cycle - now;
    return d >= 64 ? 64u : (uint32_t)d;
}

/* Opens that window ahead of its first charge (undone on return if unused). */
inline void chain_open(uint32_t lim, uint64_t now, PlainEnv& e, BlockRun& c) {
    g_psx_cyc_batch_limit = lim;
    e.set_room(lim);
    c.opened_lim = lim;
    c.opened_at = now;
}

/* Runs block b from its start with the environment current (env.callout
 * clear). Every instruction but the last is finished and counted here; the
 * last one is left for the caller as plain_one leaves it: 0 straight (at
 * x.a, next x.n), 1 a branch whose delay slot ran (pc holds the target),
 * -1 declined at x.a before any effect. */
template <bool P>
int block_run(CPUState* cpu, const Block* b0, PlainEnv& e_in, uint64_t& counted_out, uint32_t size, BlockExit& x,
              BlockRun& c) {
    static void* const kLabels[BK_DS_END + 1] = {
        &&L_SLL, &&L_SRL, &&L_SRA, &&L_SLLV, &&L_SRLV, &&L_SRAV, &&L_JR, &&L_MFHI, &&L_MTHI, &&L_MFLO,
        &&L_MTLO, &&L_MULDIV, &&L_ADD, &&L_SUB, &&L_AND, &&L_OR, &&L_XOR, &&L_NOR, &&L_SLT, &&L_SLTU,
        &&L_SNOP, &&L_BLTZ, &&L_BGEZ, &&L_BLTZAL, &&L_BGEZAL, &&L_J, &&L_BEQ, &&L_BNE, &&L_BLEZ,
        &&L_BGTZ, &&L_ADDI, &&L_SLTI, &&L_SLTIU, &&L_ANDI, &&L_ORI, &&L_XORI, &&L_LUI, &&L_NOWR, &&L_LB,
        &&L_LH, &&L_LW, &&L_SB, &&L_SH, &&L_SW, &&L_FOLD, &&L_END, &&L_DS_END};
    // each entry's way in after its word's mark: a jump of its own
    static void* const kMarkLabels[] = {
#define BR_MARK_LABEL(k) &&M_##k,
        BR_ENTRIES(BR_MARK_LABEL)
#undef BR_MARK_LABEL
    };
    static_assert(sizeof kMarkLabels / sizeof kMarkLabels[0] == BK_FOLD + 1, "one way per entry");
    if constexpr (!P) {
        // asked for the labels the ops go in by
        if (__builtin_expect(!cpu, 0)) {
            s_block_labels = kLabels;
            s_block_mark_labels = kMarkLabels;
            return 0;
        }
    }
    const Block* b = b0;
    uint64_t counted = counted_out;  // kept in a register, handed back on return
    PlainEnv e = e_in;               // in the frame, handed back on return
    // The run keeps the batch and the instruction count lazily (Lazy) and
    // writes both back (wb) before anything out of line or its caller can
    // read them.
    e.csync = counted;
#define wb() lazy_wb<Lazy>(e, counted)
    uint32_t* const r = cpu->gpr;
    const uint32_t* ram_words = reinterpret_cast<const uint32_t*>(g_psx_ram + b->off);
    uint32_t n = b->n;
    // The run passes the block's last word only into the op after it
    // (BK_END). A stretch limit inside the block ends it at the last word
    // below the limit: a copy here with its end after that word (it cannot
    // reach its branch, so nothing that stays with the block is set on it).
    // The block's step groups reach past that word, so none is taken.
    Block trimmed;
    const uint32_t trim_last = (c.lim - 1u - b->start) >> 2;
    const bool can_fold = b->last <= trim_last;
    if (__builtin_expect(!can_fold, 0)) {
        e.calm = kCalmNone;  // (no group may be taken in it)
        std::memcpy(static_cast<void*>(&trimmed), b, sizeof trimmed);
        trimmed.last = trim_last;
        block_set_end(&trimmed, trim_last);
        b = &trimmed;
    }
    const BlockOp* o = b->ops;
    uint32_t a;
    bool in_ds = false;
    uint32_t target = 0;
    int saved_ds = 0;
    uint32_t w = 0;
    uint32_t fold_left = 0;

#define BR_RS o->rs
#define BR_A (b->start + 4u * o->idx)
#define BR_W b->words[o->idx]
#define BR_RT o->rt
#define BR_RD o->rd
#define BR_PRE()                                                \
    do {                                                        \
        const int ic_ = e.icache;                               \
        if (__builtin_expect(ic_ != 0, 0)) {                    \
            if (ic_ < 0) {                                      \
                wb();                                           \
                psx_icache_fetch(cpu, BR_A);                    \
                e.out();                                        \
            } else if (g_psx_icache_tv[(BR_A >> 2) & 0x3FFu] != BR_A) { \
                wb();                                           \
                psx_icache_fetch_miss(cpu, BR_A);               \
                e.out();                                        \
            }                                                   \
        }                                                       \
    } while (0)
    // (never calm while the instruction cache is on)
#define BR_STEP(roles)                                                  \
    do {                                                                \
        if (__builtin_expect(e.icache != 0, 0)) {                       \
            BR_PRE();                                                   \
            plain_step<roles, true, false, Lazy>(cpu, BR_RS, BR_RT, BR_RD, e, counted); \
        } else {                                                        \
            plain_step<roles, true, true, Lazy>(cpu, BR_RS, BR_RT, BR_RD, e, counted); \
        }                                                               \
    } while (0)
    // a foldable instruction whose step the group's head took already
#define BR_FSTEP(roles)      \
    do {                     \
        if (fold_left)       \
            --fold_left;     \
        else                 \
            BR_STEP(roles);  \
    } while (0)
    /* The same with the rest of the instruction after it: taken in a group,
     * nothing on its way can run out of line, so it goes on past the
     * callout test (done_nc). */
#define BR_FOP(roles, ...)     \
    do {                       \
        if (fold_left) {       \
            --fold_left;       \
            __VA_ARGS__;       \
            goto done_nc;      \
        }                      \
        BR_STEP(roles);        \
        __VA_ARGS__;           \
        BR_DONE;               \
    } while (0)
    /* A store's step: in a taken group its cycle was charged with the head,
     * so only its registers' countdowns are cleared here. */
#define BR_SSTEP()                                \
    do {                                          \
        if (fold_left) {                          \
            --fold_left;                          \
            if (e.calm != kCalm) {                \
                uint8_t* const ls_ = cpu->load_stall; \
                const uint8_t keep_ = ls_[0];     \
                ls_[BR_RS] = 0;                   \
                ls_[BR_RT] = 0;                   \
                ls_[0] = keep_;                   \
            }                                     \
        } else {                                  \
            BR_STEP(R_S | R_T);                   \
        }                                         \
    } while (0)
    /* Leaves the group: the steps still to come go back to the batch, so
     * what runs next (out of line, or the words one by one) sees the clock
     * and the countdowns as the single steps would have left them. */
#define BR_GIVE_BACK()                  \
    do {                                \
        if (fold_left) {                \
            e.room += fold_left;        \
            fold_left = 0;              \
        }                               \
    } while (0)
    /* After a store gone in line: the rest of the group clears its
     * countdowns, unless the store may have rewritten a block's words, when
     * the words go on one by one. */
#define BR_STORED()                                                             \
    do {                                                                        \
        if (fold_left) {                                                        \
            if (__builtin_expect(s_block_epoch != ep, 0)) {                     \
                BR_GIVE_BACK();                                                 \
            } else if (e.calm != kCalm) {                                       \
                for (uint32_t m_ = o->fold_post & stall_nonzero(cpu); m_; m_ &= m_ - 1) \
                    cpu->load_stall[__builtin_ctz(m_)] = 0;                     \
            }                                                                   \
        }                                                                       \
    } while (0)
#define BR_SET(reg, v) \
    do {               \
        r[reg] = (v);  \
        r[0] = 0;      \
    } while (0)
    // (a computation never writes register 0: that one decodes as BK_NOWR)
#define BR_ALU(kind, reg, v, x_, y_)                                  \
    do {                                                              \
        const uint32_t v1 = (v), x1 = (x_), y1 = (y_);                \
        r[reg] = v1;                                                  \
        if constexpr (P) psx_pgxp_alu_kind<kind>(BR_W, reg, v1, x1, y1); \
    } while (0)
#define VS r[BR_RS]
#define VT r[BR_RT]
#define BR_DONE goto done
#define BR_BRANCH(t)  \
    do {              \
        target = (t); \
        goto branch;  \
    } while (0)
#define BR_DECLINE goto decline
    /* A run of steady steps taken at once: with no load in flight and no
     * countdown to consume, each of the k steps charges one cycle and
     * clears its registers' countdowns; while the batch has room for all
     * of them nothing between them can tell the difference. Only a run's
     * head enters here (k >= 2), and no group is open there: the one
     * before ended at the word that is not part of a run. */
#define BR_FOLD()                                                                                 \
    do {                                                                                          \
        const uint32_t k_ = o->fold_n;                                                            \
        if (e.calm == kCalm) {                                                                    \
            if (__builtin_expect(k_ < e.room, 1)) {                                               \
                e.room -= k_;                                                                     \
                fold_left = k_;                                                                   \
            }                                                                                     \
        } else if (can_fold && !e.icache && cpu->pending_load == PSX_NO_REG &&                    \
                   !cpu->load_stall[cpu->stall_slot] && k_ < e.room) {                            \
            e.room -= k_;                                                                         \
            const uint32_t nz_ = stall_nonzero(cpu);                                              \
            for (uint32_t m_ = o->fold_mask & nz_; m_; m_ &= m_ - 1)                              \
                cpu->load_stall[__builtin_ctz(m_)] = 0;                                           \
            cpu->load_stall[PSX_NO_REG] = (uint8_t)cpu->last_load_time;                           \
            cpu->stalled_reg = PSX_NO_REG;                                                        \
            e.calm = !(nz_ & ~o->fold_mask) && cpu->stall_slot < PSX_NO_REG ? kCalm : kCalmNone;  \
            fold_left = k_;                                                                       \
        }                                                                                         \
    } while (0)

    // Every word already marked: no word of the block needs its mark until
    // something that may forget marks ran (a store that forgot a page's
    // marks or a call out, either of which starts a new mark epoch).
    uint32_t ep = s_block_epoch;
    uint32_t mep = s_mark_epoch;  // the mark epoch the words still to run were marked in
    uint32_t mep0 = mep;          // and the one the block's run started in
    // (0 or 1, as a word wide as a pointer: it picks the op's way in as it is)
    uint64_t marked = b->marked_at == mep || block_marked(b);
    uint32_t br_a = 0;  // the branch that ends the block (its last word), for the slot's globals
    bool ds_heavy = false;        // its delay slot keeps the slot globals
    // A branch goes on to the next block only below the guard and off the
    // debug poll's cadence; with no stop in the page and the guard 1024 or
    // more away a stretch ends at the page end, which a block never passes.
    const uint64_t guard = c.chaining ? c.guard : 0;
    const uint32_t stop = c.stop;
    const uint32_t page_base = b->start & ~0xFFFu;  // every block of the run is in this page
    const RunMarks rm = run_marks(page_base, size);
    const uint64_t far_below = (stop & ~0xFFFu) != page_base && guard > 1024u ? guard - 1024u : 0;
    // Below this count a branch to the run's page passes all of those tests
    // and is far from the guard: the next poll's count or the far bound,
    // whichever comes first (0: none such).
    uint64_t chain_until = far_below ? std::min(far_below + 1u, (counted | 4095u) + 1u) : 0;
    // A chain's full interrupt test passed, opening the batch's window, and
    // nothing out of line ran since (e.chain is clear after anything out of
    // line until the environment is read again): the status and cause
    // registers still hold no request.
    bool quiet = false;
    // The room below which a change commits the batch and opens the window
    // again: enough for the next block's cycles mostly, so that its charges
    // stay on the cheap path.
    constexpr uint32_t kChainRoom = 16;
    goto *kLabels[o->entry];

L_FOLD:
    BR_FOLD();
    goto *kLabels[o->kind];
L_SLL:
    BR_FOP(R_T | R_D, BR_ALU(PGXP_ALU_SHIFT, BR_RD, VT << o->imm, VT, o->imm));
L_SRL:
    BR_FOP(R_T | R_D, BR_ALU(PGXP_ALU_SHIFT, BR_RD, VT >> o->imm, VT, o->imm));
L_SRA:
    BR_FOP(R_T | R_D, BR_ALU(PGXP_ALU_SHIFT, BR_RD, (uint32_t)((int32_t)VT >> o->imm), VT, o->imm));
L_SLLV:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_SHIFT, BR_RD, VT << (VS & 31), VT, VS));
L_SRLV:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_SHIFT, BR_RD, VT >> (VS & 31), VT, VS));
L_SRAV:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_SHIFT, BR_RD, (uint32_t)((int32_t)VT >> (VS & 31)), VT, VS));
L_JR:
    if (r[BR_RS] & 3u) BR_DECLINE;
    BR_STEP(R_S | R_D);
    BR_BRANCH(VS);
L_MFHI:
    BR_STEP(R_D);
    plain_muldiv_stall<true, Lazy>(cpu, e, counted);
    BR_ALU(PGXP_ALU_RULES, BR_RD, cpu->hi, cpu->hi, 0);
    r[0] = 0;
    BR_DONE;
L_MTHI:
    BR_FSTEP(R_S);
    cpu->hi = VS;
    if constexpr (P) psx_pgxp_alu_kind<PGXP_ALU_RULES>(BR_W, 32u, cpu->hi, cpu->hi, 0);
    BR_DONE;
L_MFLO:
    BR_STEP(R_D);
    plain_muldiv_stall<true, Lazy>(cpu, e, counted);
    BR_ALU(PGXP_ALU_RULES, BR_RD, cpu->lo, cpu->lo, 0);
    r[0] = 0;
    BR_DONE;
L_MTLO:
    BR_FSTEP(R_S);
    cpu->lo = VS;
    if constexpr (P) psx_pgxp_alu_kind<PGXP_ALU_RULES>(BR_W, 33u, cpu->lo, cpu->lo, 0);
    BR_DONE;
L_MULDIV: {
    BR_STEP(R_S | R_T);
    const uint32_t vs = VS, vt = VT;
    plain_muldiv_set<true, Lazy>(cpu, muldiv_latency(o->imm, vs), e, counted);
    muldiv_hilo(cpu, o->imm, vs, vt);
    if constexpr (P) psx_pgxp_muldiv(cpu, BR_W, cpu->hi, cpu->lo, vs, vt);
    BR_DONE;
}
L_ADD:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_SUM, BR_RD, VS + VT, VS, VT));
L_SUB:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_SUM, BR_RD, VS - VT, VS, VT));
L_AND:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_BIT_REG, BR_RD, VS & VT, VS, VT));
L_OR:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_OR, BR_RD, VS | VT, VS, VT));
L_XOR:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_BIT_REG, BR_RD, VS ^ VT, VS, VT));
L_NOR:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_BIT_REG, BR_RD, ~(VS | VT), VS, VT));
L_SLT:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_CLEAR, BR_RD, (int32_t)VS < (int32_t)VT ? 1u : 0u, VS, VT));
L_SLTU:
    BR_FOP(R_S | R_T | R_D, BR_ALU(PGXP_ALU_CLEAR, BR_RD, VS < VT ? 1u : 0u, VS, VT));
L_SNOP:
    BR_FOP(0, (void)0);
L_BLTZ:
    BR_FSTEP(R_S);
    BR_BRANCH((int32_t)VS < 0 ? o->imm : BR_A + 8);
L_BGEZ:
    BR_FSTEP(R_S);
    BR_BRANCH((int32_t)VS >= 0 ? o->imm : BR_A + 8);
L_BLTZAL: {
    BR_FSTEP(R_S | R_31);
    const bool c = (int32_t)VS < 0;
    BR_SET(31, BR_A + 8);
    BR_BRANCH(c ? o->imm : BR_A + 8);
}
L_BGEZAL: {
    BR_FSTEP(R_S | R_31);
    const bool c = (int32_t)VS >= 0;
    BR_SET(31, BR_A + 8);
    BR_BRANCH(c ? o->imm : BR_A + 8);
}
L_J:
    BR_FSTEP(0);
    BR_BRANCH(o->imm);
L_BEQ:
    BR_FSTEP(R_S | R_T);
    BR_BRANCH(VS == VT ? o->imm : BR_A + 8);
L_BNE:
    BR_FSTEP(R_S | R_T);
    BR_BRANCH(VS != VT ? o->imm : BR_A + 8);
L_BLEZ:
    BR_FSTEP(R_S);
    BR_BRANCH((int32_t)VS <= 0 ? o->imm : BR_A + 8);
L_BGTZ:
    BR_FSTEP(R_S);
    BR_BRANCH((int32_t)VS > 0 ? o->imm : BR_A + 8);
L_ADDI:
    BR_FOP(R_S | R_T, BR_ALU(PGXP_ALU_ADD_IMM, BR_RT, VS + o->imm, VS, o->imm));
L_SLTI:
    BR_FOP(R_S | R_T, BR_ALU(PGXP_ALU_CLEAR, BR_RT, (int32_t)VS < (int32_t)o->imm ? 1u : 0u, VS, o->imm));
L_SLTIU:
    BR_FOP(R_S | R_T, BR_ALU(PGXP_ALU_CLEAR, BR_RT, VS < o->imm ? 1u : 0u, VS, o->imm));
L_ANDI:
    BR_FOP(R_S | R_T, BR_ALU(PGXP_ALU_BIT_IMM, BR_RT, VS & o->imm, VS, o->imm));
L_ORI:
    BR_FOP(R_S | R_T, BR_ALU(PGXP_ALU_BIT_IMM, BR_RT, VS | o->imm, VS, o->imm));
L_XORI:
    BR_FOP(R_S | R_T, BR_ALU(PGXP_ALU_BIT_IMM, BR_RT, VS ^ o->imm, VS, o->imm));
L_LUI:
    BR_FOP(R_T, BR_ALU(PGXP_ALU_LUI, BR_RT, o->imm, 0u, 0u));
L_NOWR:
    BR_FOP(R_S | R_T | R_D, (void)0);
L_LB: {
    BR_PRE();
    const uint32_t addr = VS + o->imm;
    uint32_t v = plain_load_byte<true, Lazy>(cpu, addr, BR_RT, 1u << BR_RS, e, counted) & 0xFFu;
    if (o->sign) v = (uint32_t)(int32_t)(int8_t)v;
    BR_SET(BR_RT, v);
    if constexpr (P) psx_pgxp_load_byte(BR_W, v);
    BR_DONE;
}
L_LH: {
    if ((r[BR_RS] + o->imm) & 1u) BR_DECLINE;
    BR_PRE();
    const uint32_t addr = VS + o->imm;
    uint32_t v = plain_load_half<true, Lazy>(cpu, addr, BR_RT, 1u << BR_RS, e, counted) & 0xFFFFu;
    if (o->sign) v = (uint32_t)(int32_t)(int16_t)v;
    BR_SET(BR_RT, v);
    if constexpr (P) psx_pgxp_load(cpu, BR_W, addr, v);
    BR_DONE;
}
L_LW: {
    if ((r[BR_RS] + o->imm) & 3u) BR_DECLINE;
    BR_PRE();
    const uint32_t addr = VS + o->imm;
    const uint32_t v = plain_load_word<true, Lazy>(cpu, addr, BR_RT, 1u << BR_RS, e, counted);
    BR_SET(BR_RT, v);
    if constexpr (P) psx_pgxp_load(cpu, BR_W, addr, v);
    BR_DONE;
}
L_SB: {
    BR_SSTEP();
    g_debug_last_store_pc = BR_A;
    const uint32_t addr = VS + o->imm, v = VT;
    if (!(!e.callout && plain_stores(e, cpu) && plain_store<1, Lazy>(addr, v, BR_A, e, counted))) {
        BR_GIVE_BACK();
        wb();
        e.out();
        cpu->write_byte(addr, v & 0xFFu);
    } else {
        BR_STORED();
    }
    if constexpr (P) psx_pgxp_store_byte(BR_W, addr, v);
    goto done_st;
}
L_SH: {
    if ((r[BR_RS] + o->imm) & 1u) {
        BR_GIVE_BACK();
        BR_DECLINE;
    }
    BR_SSTEP();
    g_debug_last_store_pc = BR_A;
    const uint32_t addr = VS + o->imm, v = VT & 0xFFFFu;
    if (!(!e.callout && plain_stores(e, cpu) && plain_store<2, Lazy>(addr, v, BR_A, e, counted))) {
        BR_GIVE_BACK();
        wb();
        e.out();
        cpu->write_half(addr, v);
    } else {
        BR_STORED();
    }
    if constexpr (P) psx_pgxp_store(cpu, BR_W, addr, v);
    goto done_st;
}
L_SW: {
    if ((r[BR_RS] + o->imm) & 3u) {
        BR_GIVE_BACK();
        BR_DECLINE;
    }
    BR_SSTEP();
    g_debug_last_store_pc = BR_A;
    const uint32_t addr = VS + o->imm, v = VT;
    if (!(!e.callout && plain_stores(e, cpu) && plain_store<4, Lazy>(addr, v, BR_A, e, counted))) {
        BR_GIVE_BACK();
        wb();
        e.out();
        cpu->write_word(addr, v);
    } else {
        BR_STORED();
    }
    if constexpr (P) psx_pgxp_store(cpu, BR_W, addr, v);
    goto done_st;
}

done:
    if (__builtin_expect(e.callout, 0)) goto done_st;
done_nc:
    counted++;
    o++;
next_mark:
    if constexpr (P) {
        if (!marked) {
            block_mark(o, rm);
        }
        goto *kLabels[o->entry];
    } else {
        goto *o->go[marked];
    }
    // (the plain run's ways in that set the word's mark first)
#define BR_MARK_WAY(k) \
    M_##k:             \
    block_mark(o, rm); \
    goto L_##k;
    BR_ENTRIES(BR_MARK_WAY)
#undef BR_MARK_WAY

L_DS_END:
    // (the plain run's way in after a delay slot: in_ds holds; the slot
    // stays in the instruction count)
    --counted;
    g_dirty_ram_insns_run++;
    if (ds_heavy) s_in_delay_slot = saved_ds;
    goto ds_end;
L_END:
    // the block's last word finished; the tail above counted it as the
    // delay slot's finish does, and in the run's count too
    --counted;
    if (__builtin_expect(in_ds, 1)) {
        g_dirty_ram_insns_run++;
        if (ds_heavy) s_in_delay_slot = saved_ds;
        goto ds_end;
    }
    --o;
at_last:
    r[0] = 0;
    if (in_ds) goto ds_done;
    a = BR_A;
    x = {a, b->words[o->idx], a + 4};
    wb();
    return e_in = e, counted_out = counted, 0;

done_st:
    // (the delay slot is the block's last word)
    if (__builtin_expect(in_ds || o->idx == b->last, 0)) goto at_last;
{
    // A store or anything out of line may have rewritten the words still to
    // run, or forgotten their marks: not while the epoch holds. (No write
    // reaches here with register 0 set: a load clears it after its write.)
    if (e.callout || s_mark_epoch != mep) marked = false;
    if (e.callout || s_block_epoch != ep) {
        uint32_t diff = 0;
        for (uint32_t k = o->idx + 1u; k < n; k++) diff |= ram_words[k] ^ b->words[k];
        if (diff) {
            a = BR_A;
            x = {a, b->words[o->idx], a + 4};
            wb();
            return e_in = e, counted_out = counted, 0;
        }
    }
    counted++;
    o++;
    // as the run loop does before each instruction
    if (e.callout) {
        quiet = false;
        // (a change since the call may have opened a window and charged it)
        e.sync();
        if (g_unsupported_seen) g_unsupported_seen = 0;
        if (!plain_env_read(e)) {
            a = BR_A;
            x = {a, b->words[o->idx], a + 4};
            wb();
            return e_in = e, counted_out = counted, -1;
        }
    }
    ep = s_block_epoch;  // the words still to run were compared
    mep = s_mark_epoch;
    goto next_mark;
}

decline:
    a = BR_A;
    if (in_ds) {
        uint32_t sn;
        wb();
        exec_one_fetched(cpu, a, w, &sn);
        e.out();
        goto ds_done;
    }
    w = b->words[o->idx];
    x = {a, w, a + 4};
    wb();
    return e_in = e, counted_out = counted, -1;

branch:
    if (__builtin_expect(!e.callout && b->ds_light, 1)) {
        // the slot's word was compared with the block and nothing ran
        // since; it cannot raise an exception, so the slot globals stay
        o++;
        ds_heavy = false;
        in_ds = true;
        // (the delay slot's entry is its kind: no group starts at a last word)
        if constexpr (!P) goto *o->go[marked];
        if (!marked) {
            block_mark(o, rm);
        }
        goto *kLabels[o->kind];
    }
    // the delay slot, as plain_run's branch path runs it
    br_a = BR_A;
    ds_heavy = true;
    s_delay_exception = 0;
    a = br_a + 4;
    w = ram_words[o->idx + 1u];
    if (__builtin_expect(w != b->words[o->idx + 1u], 0)) {
        // rewritten under the branch: the word as the run path would take it
        if (is_control_transfer(w)) {
            wb();
            exec_delay_slot(cpu, a);
            e.out();
            quiet = false;
            goto ds_end;
        }
        saved_ds = s_in_delay_slot;
        s_in_delay_slot = 1;
        s_delay_branch_pc = br_a;
        mark_executed(a, size);
        uint32_t sn;
        quiet = false;
        // (the word by word road keeps the batch and the count in their globals)
        wb();
        const int sr = !e.callout || plain_env_read(e) ? plain_one<true, P, false>(cpu, a, w, &sn, e) : -1;
        if (sr < 0) {
            exec_one_fetched(cpu, a, w, &sn);
            e.out();
        }
        goto ds_done;
    }
    saved_ds = s_in_delay_slot;
    s_in_delay_slot = 1;
    s_delay_branch_pc = br_a;
    o++;
    if (!marked) {
        block_mark(o, rm);
    }
    if (e.callout) {
        quiet = false;
        e.sync();
    }
    if (e.callout && !plain_env_read(e)) {
        uint32_t sn;
        wb();
        exec_one_fetched(cpu, a, w, &sn);
        e.out();
        goto ds_done;
    }
    in_ds = true;
    goto *kLabels[o->kind];

ds_done:
    // something out of line in the slot (a charge's device service among
    // them) may have raised a request: the next change tests in full
    if (e.callout) quiet = false;
    if (ds_heavy) s_in_delay_slot = saved_ds;
    g_dirty_ram_insns_run++;
ds_end : {
    uint32_t t = target;
    if (ds_heavy) {
        if (s_delay_exception) {
            s_delay_exception = 0;
            t = cpu->pc;
        } else {
            cpu->pc = target;
        }
    }
    /* The run loop's continuation after a branch, taken here when it
     * would only count the branch, poll with nothing to deliver and go
     * on in the same page at a block: every test first, then the same
     * effects in the same order. Anything else goes back to the loop,
     * with pc at the branch's continuation. */
#define BR_LEAVE()                                 \
    do {                                           \
        cpu->pc = t;                               \
        const uint32_t ba_ = b->start + 4u * b->last; \
        x = {ba_, b->words[b->last], ba_ + 4u};    \
        wb();                                      \
        return e_in = e, counted_out = counted, 1; \
    } while (0)
    Block* nb;
    bool self;
    uint32_t nlim;
    // The poll's early-out after its other tests, as every change counts
    // it, then the branch counted (macros: they may leave).
#define BR_CHAIN_POLL()                                                    \
    do {                                                                   \
        const uint32_t tk_ = g_psx_irq_quick.ticks + 1u;                  \
        if (!(tk_ & 16383u)) BR_LEAVE();                                   \
        g_psx_irq_quick.ticks = tk_;                                       \
        g_psx_irq_quick.quick++;                                           \
    } while (0)
#define BR_CHAIN_COUNT()                                                   \
    do {                                                                   \
        counted++;                                                         \
        s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run + (counted - e.csync); \
        cpu->pc = 0;                                                       \
    } while (0)
    // the quick changes' one test left
#define BR_CHAIN_TICK()                                                    \
    do {                                                                   \
        if (__atomic_load_n(&g_debug_request_quick, __ATOMIC_RELAXED)) BR_LEAVE(); \
        BR_CHAIN_POLL();                                                   \
        BR_CHAIN_COUNT();                                                  \
    } while (0)
    // The change the full test below prepared: far below the guard and the
    // poll, quiet (which also holds the environment as the full test read
    // it: e.room is clear after anything out of line, and c.lim is the
    // page's end) at a block found here before in this epoch (so in the
    // run's page and no overlay candidate). While the batch's window has
    // room for another block the batch stays open: the window ends short of
    // the next device deadline, the clock reads the same to everything that
    // looks at it, and the poll's early-out has nothing else to test.
    if (__builtin_expect(counted + 1 < chain_until && quiet, 1)) {
        const uint32_t bep = s_block_epoch;
        Block* const bm = const_cast<Block*>(b);
        if (t == bm->start) {
            // (the block a run is on is found in the current epoch only
            // where its words were compared in it for this run of it)
            nb = bm;
            self = true;
            if (nb->chain_ep != bep) goto chain_full;
            if (__builtin_expect(e.room <= kChainRoom, 0)) goto chain_refresh;
            BR_CHAIN_TICK();
            goto chain_self;
        }
        if (t == bm->succ_pc[0]) {
            nb = bm->succ[0];
        } else if (t == bm->succ_pc[1]) {
            nb = bm->succ[1];
        } else {
            // one of more places the block goes on to (a return): the
            // block in t's slot, if it is t's and in the run's page
            if ((t & ~0xFFFu) != page_base) goto chain_full;
            nb = &s_blocks[(t >> 2) & (kBlockSlots - 1)];
        }
        self = false;
        if (nb->start != t || nb->chain_ep != bep) goto chain_full;
        if (__builtin_expect(e.room <= kChainRoom, 0)) goto chain_refresh;
        BR_CHAIN_TICK();
        goto chain_other;
    }
chain_full: {
    // (e.chain is clear after anything out of line)
    // (a target is word-aligned: JR declines any other)
    bool far = true;
    if (__builtin_expect(!(counted + 1 < chain_until && e.chain && (t & ~0xFFFu) == page_base), 0)) {
        if (!e.chain || counted + 1 >= guard || t == stop || (t & ~0xFFFu) != page_base ||
            ((counted + 1) & 4095u) == 0)
            BR_LEAVE();
        far = counted + 1 <= far_below;
        // (counted + 1 is no poll's count)
        if (far_below) chain_until = std::min(far_below + 1u, (counted | 4095u) + 1u);
    }
    nlim = (t | 0xFFFu) + 1u;
    if (!far) nlim = block_stretch_limit(c, t, counted + 1);
    // a loop that goes round its own block, unchanged since its words were
    // compared (a block the run is on is found in the current epoch only
    // where its words were compared in it for this run of it)
    self = t == b->start && b->chain_ep == s_block_epoch;
    if (self) {
        nb = const_cast<Block*>(b);
    } else {
        Block* const bm = const_cast<Block*>(b);
        uint32_t si = t == bm->succ_pc[0] ? 0u : t == bm->succ_pc[1] ? 1u : 2u;
        nb = si < 2 ? bm->succ[si] : nullptr;
        if (!(nb && nb->start == t && nb->seen == s_block_epoch)) {
            nb = block_at(t, t & 0x1FFFFFFFu & c.mask, c.ram, true);
            if (!nb) BR_LEAVE();
            if (si == 2) {
                // a new one: the older of the two goes
                bm->succ[1] = bm->succ[0];
                bm->succ_pc[1] = bm->succ_pc[0];
                si = 0;
            }
            bm->succ[si] = nb;
            bm->succ_pc[si] = t;
        }
    }
    if (!far && nb->start + 4u * (nb->n - 1 - nb->branch) >= nlim) BR_LEAVE();
    if (__builtin_expect(nb->ovl_seen != s_block_epoch, 0)) {
        nb->ovl = (uint8_t)overlay_loader_is_candidate(t & 0x1FFFFFFFu);
        nb->ovl_seen = s_block_epoch;
    }
    if (nb->ovl) BR_LEAVE();
    if (nb->seen == s_block_epoch) nb->chain_ep = s_block_epoch;
    // psx_interrupts_checked_at_current_cycle(t), the commit and the
    // early-out of the poll (which the commit does not change); the
    // early-out's other tests are in e.chain
    e.sync();
    const uint32_t bt = g_psx_cyc_batch;
    const uint64_t now = psx_cycle_count + bt;
    const bool checked = g_psx_irq_last_check.cycle == now && ((g_psx_irq_last_check.pc ^ t) & 0x1FFFFFFFu) == 0;
    if (!checked) {
        if (now >= psx_next_service_cycle || __atomic_load_n(&g_debug_request_quick, __ATOMIC_RELAXED) ||
            (!quiet && (cpu->cop0[PSX_CPU_SR] & cpu->cop0[PSX_CPU_CAUSE] & 0x300u)))
            BR_LEAVE();
        BR_CHAIN_POLL();
    }
    BR_CHAIN_COUNT();
    uint32_t reopen = 0;
    if (!checked) {
        chain_commit(now, bt, e);
        // (with the batch empty, the window the next charge would open)
        reopen = chain_window(now);
    }
    bool opened = false;
    if (reopen > 1 && g_psx_cyc_bb_defer <= 0) {
        chain_open(reopen, now, e, c);
        opened = true;
    }
    // Quiet from here while nothing runs out of line: the test passed, and
    // a window opened that ends short of the deadline (which only code out
    // of line moves) and does not reach the last full check's cycle, so no
    // change inside it is one that check covered.
    const uint64_t lc = g_psx_irq_last_check.cycle;
    quiet = far && opened && (lc < now || lc - now >= reopen);
    c.lim = nlim;
    goto chain_go;
}
chain_refresh: {
    // A quick change near the window's end: the full test's commit and
    // window, after the clock's part of its tests (quiet: the status and
    // cause registers hold no request, no native function defers the commit,
    // and the last full check's cycle can only be reached once the clock
    // left the window).
    e.sync();
    const uint32_t bt = g_psx_cyc_batch;
    const uint64_t now = psx_cycle_count + bt;
    if (now >= psx_next_service_cycle ||
        (g_psx_irq_last_check.cycle == now && ((g_psx_irq_last_check.pc ^ t) & 0x1FFFFFFFu) == 0))
        goto chain_full;
    BR_CHAIN_TICK();
    chain_commit(now, bt, e);
    const uint32_t reopen = chain_window(now);
    quiet = false;
    if (reopen > 1) {
        chain_open(reopen, now, e, c);
        const uint64_t lc = g_psx_irq_last_check.cycle;
        quiet = lc < now || lc - now >= reopen;
    }
}
#undef BR_CHAIN_TICK
#undef BR_CHAIN_COUNT
#undef BR_CHAIN_POLL
#undef BR_LEAVE
chain_go:
    if (!self) goto chain_other;
chain_self:
    // the run loop's next instruction: the new block's first word
    o = nb->ops;
    in_ds = false;
    fold_left = 0;
    // every word ran in this mark epoch, so every mark is set
    if (s_mark_epoch == mep0) {
        marked = true;
        nb->marked_at = mep0;
    } else {
        mep0 = mep = s_mark_epoch;
        marked = block_enter_marks(nb, mep, rm);
    }
    goto *kLabels[o->entry];
chain_other:
    o = nb->ops;
    in_ds = false;
    fold_left = 0;
    b = nb;
    ram_words = reinterpret_cast<const uint32_t*>(c.ram + nb->off);
    n = nb->n;
    ep = s_block_epoch;
    mep0 = mep = s_mark_epoch;
    marked = nb->marked_at == mep || block_enter_marks(nb, mep, rm);
    goto *kLabels[o->entry];
}

#undef BR_RS
#undef BR_A
#undef BR_W
#undef BR_RT
#undef BR_RD
#undef BR_PRE
#undef BR_STEP
#undef BR_SET
#undef BR_ALU
#undef VS
#undef VT
#undef BR_DONE
#undef BR_BRANCH
#undef BR_DECLINE
#undef BR_FSTEP
#undef BR_FOP
#undef BR_FOLD
#undef BR_SSTEP
#undef BR_GIVE_BACK
#undef BR_STORED
#undef wb
}

const void* const* block_labels() {
    if (__builtin_expect(!s_block_labels, 0)) {
        PlainEnv e{};
        uint64_t n = 0;
        BlockExit x{};
        BlockRun c{};
        block_run<false>(nullptr, nullptr, e, n, 0, x, c);
    }
    return s_block_labels;
}

template <bool P, bool W>
int plain_run(CPUState* cpu, DirtyRamPlainRun* run) {
    uint32_t a = run->address, last_w = run->word, last_n = run->next;
    const uint32_t stop = run->stop, page = run->page;
    const uint64_t guard = run->guard;
    uint64_t counted = run->run_insns;
    int r;
    // Fixed while guest code runs.
    const uint8_t* const ram = g_psx_ram;
    const uint32_t mask = g_psx_ram_mask, size = ram_size();
    PlainEnv env{true, false, 0, 0, 0, W ? run->ws : 0};
    bool clean = false;
    // a batch opened ahead of its first charge (see the pump below)
    uint32_t opened_lim = 0;
    uint64_t opened_at = 0;
    // a's 4 KiB page is the run's page and passes every test a next address
    // in it would face
    const auto page_passes = [&](uint32_t x) {
        const uint32_t off = x & 0x1FFFFFFFu & mask;
        return !(x & 0x1F800000u) && (off | 0xFFFu) < size && off >= 0x10000u && (off >> 12) == page;
    };
    bool page_ok = page_passes(a);
    // Straight on, a next address below lim passes all of the tests below
    // (same page, not the stop, the guard not reached); set wherever a
    // stretch starts.
    const auto stretch_limit = [&]() -> uint32_t {
        if (!page_ok || counted >= guard) return 0;
        uint32_t end = (a | 0xFFFu) + 1u;
        if (stop && stop > a && stop < end) end = stop;
        const uint64_t left = guard - counted;
        if (left < 1024u && a + 4u * (uint32_t)left < end) end = a + 4u * (uint32_t)left;
        return end;
    };
    uint32_t lim = stretch_limit();
    // a's word in the host buffer; a straight-on step below lim moves it on
    const uint8_t* hp = ram + (a & mask & ~3u);
    // a's executed-word bit: the bitmap word and the bit in it, moved on
    // with hp (kNoExecBits where a has none); set wherever hp is
    const uint32_t* xw;
    uint32_t xbit;
    const auto exec_bit_at = [&](uint32_t x) {
        const uint32_t phys = x & 0x1FFFFFFFu;
        if (phys < size && !(x & 3u)) {
            xw = &g_dirty_ram_exec_pc_bitmap[phys >> 7];
            xbit = 1u << ((phys >> 2) & 31u);
        } else {
            xw = kNoExecBits.data();
            xbit = 1;
        }
    };
    exec_bit_at(a);
    for (;;) {
        uint32_t w;
        std::memcpy(&w, hp, 4);
        uint32_t n = a + 4;
        // as the dispatcher clears it before every instruction
        // (only out-of-line code sets it)
        if (env.callout) {
            if (g_unsupported_seen) g_unsupported_seen = 0;
            clean = plain_env_read(env);
        }
        if (!clean) {
            r = -1;  // plain_one declines before anything happened
            break;
        }
        if (__builtin_expect(!(*xw & xbit), 0)) mark_executed(a, size);
        const Block* blk = nullptr;
        if constexpr (!W) {
            if (page_ok && !(a & 3u) && !s_blocks_off) {
                blk = block_at(a, a & 0x1FFFFFFFu & mask, ram, false);
                if (blk && blk->start >= lim) blk = nullptr;
            }
        }
        if (blk) {
            BlockExit bx;
            BlockRun br{stop, guard, run->chaining, ram, mask, lim, opened_lim, opened_at};
            r = block_run<P>(cpu, blk, env, counted, size, bx, br);
            lim = br.lim;
            opened_lim = br.opened_lim;
            opened_at = br.opened_at;
            a = bx.a;
            w = bx.w;
            n = bx.n;
            hp = ram + (a & mask & ~3u);
            exec_bit_at(a);
            if (r < 0) break;
        } else {
            r = plain_one<true, P, W>(cpu, a, w, &n, env);
        }
        if (r < 0) break;
        if (r == 3) {
            // the delay slot, as plain_finish_branch runs it
            s_delay_exception = 0;
            const uint32_t sa = a + 4;
            uint32_t sw;
            if (!(sa & 0x1F800000u))
                std::memcpy(&sw, ram + (sa & mask & ~3u), 4);
            else
                sw = interp_fetch(sa);
            if (__builtin_expect(is_control_transfer(sw), 0)) {
                exec_delay_slot(cpu, sa);
                env.out();
            } else {
                const int saved = s_in_delay_slot;
                s_in_delay_slot = 1;
                s_delay_branch_pc = a;
                uint32_t sn;
                // in a's page the slot's bit is the one after a's
                const uint32_t sbit = (xbit << 1) | (xbit >> 31);
                if (!(sa & 0xFFFu) || !(xw[sbit & 1u] & sbit)) mark_executed(sa, size);
                const int sr =
                    !env.callout || plain_env_read(env) ? plain_one<true, P, W>(cpu, sa, sw, &sn, env) : -1;
                if (sr < 0) {
                    exec_one_fetched(cpu, sa, sw, &sn);
                    env.out();
                }
                s_in_delay_slot = saved;
                g_dirty_ram_insns_run++;
            }
            if (s_delay_exception)
                s_delay_exception = 0;
            else
                cpu->pc = env.target;
            r = 1;
        }
        last_w = w;
        last_n = n;
        if (__builtin_expect(r == 0 && n < lim, 1)) {
            g_dirty_ram_insns_run++;
            counted++;
            a = n;
            hp += 4;
            xbit = (xbit << 1) | (xbit >> 31);
            xw += xbit & 1u;
            continue;
        }
        if (counted + 1 >= guard) break;  // the dispatcher applies the guard
        if (r == 0) {
            if (page_ok && (n & 0xFFFu) && !(stop && n == stop)) {
                g_dirty_ram_insns_run++;
                counted++;
                a = n;
                hp = ram + (a & mask & ~3u);
                exec_bit_at(a);
                continue;
            }
            if ((stop && n == stop) || (n & 0x1F800000u)) break;
            const uint32_t noff = n & 0x1FFFFFFFu & mask;
            if (noff >= size || noff < 0x10000u || (noff >> 12) != page) break;
            // The dispatcher would only count it and go on at n.
            g_dirty_ram_insns_run++;
            counted++;
            a = n;
            page_ok = page_passes(a);
            lim = stretch_limit();
            hp = ram + (a & mask & ~3u);
            exec_bit_at(a);
            continue;
        }
        // A control transfer within the page: the dispatcher's continuation,
        // taken here only when none of its other cases can apply before the pump.
        const uint32_t t = cpu->pc;
        if ((g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending) || !run->chaining || t == stop) break;
        // a target in a's 4 KiB page passes the tests on its offset as a does
        // (and is not 0)
        const bool same_page = page_ok && (t ^ a) < 0x1000u;
        if (!same_page) {
            if (t == 0 || (t & 0x1F800000u)) break;
            const uint32_t toff = t & 0x1FFFFFFFu & mask;
            if (toff >= size || toff < 0x10000u || (toff >> 12) != page) break;
        }
        g_dirty_ram_insns_run++;
        counted++;
        r = 2;  // from here on a stop ends the run
        // pump at t, site 1
        uint32_t reopen = 0;
        {
            // The pump's resume address and site are set only for what runs
            // out of line: nothing inline reads them.
            uint32_t saved_pc = 0, saved_site = 0;
            bool marked = false;
            const auto mark = [&]() {
                if (!marked) {
                    saved_pc = g_dirty_safe_resume_pc;
                    saved_site = g_cosim_dirty_pump_site;
                    g_dirty_safe_resume_pc = t;
                    g_cosim_dirty_pump_site = 1;
                    marked = true;
                }
            };
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            cpu->pc = t;
            // psx_interrupts_checked_at_current_cycle(t), inline
            const uint64_t now =
                psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
            const bool checked =
                g_psx_irq_last_check.cycle == now && ((g_psx_irq_last_check.pc ^ t) & 0x1FFFFFFFu) == 0;
            if (checked) {
            } else if (!env.callout && env.simple && !g_psx_guest_time_frozen) {
                // psx_check_interrupts_quiet_ under the fixed conditions: the
                // flush is a plain commit; the environment holds unless
                // something out of line runs
                const uint32_t b = g_psx_cyc_batch;
                if (b) {
                    g_psx_cyc_batch = 0;
                    g_psx_cyc_batch_limit = 0;
                    const uint64_t now_c = psx_cycle_count + b, next_c = psx_next_service_cycle;
                    psx_cycle_count = now_c;
                    env.room = 0;
                    if (now_c >= next_c) {
                        env.out();
                        mark();
                        psx_devices_service_to_now();
                    } else {
                        const uint64_t d = next_c - now_c;
                        reopen = d >= 64 ? 64u : (uint32_t)d;
                    }
                }
                if (!psx_check_interrupts_quiet_tail_(cpu)) {
                    env.out();
                    mark();
                    psx_check_interrupts(cpu);
                }
            } else {
                env.out();
                mark();
                if (!psx_check_interrupts_quiet_(cpu)) psx_check_interrupts(cpu);
            }
            if (marked) {
                g_dirty_safe_resume_pc = saved_pc;
                g_cosim_dirty_pump_site = saved_site;
            }
        }
        if (g_psx_call_bail) break;
        if (cpu->pc == 0) {
            g_async_rfe_fire_count++;
            cpu->pc = t;
        } else if ((cpu->pc & 0x1FFFFFFFu) != (t & 0x1FFFFFFFu)) {
            break;
        }
        if (overlay_loader_is_candidate(t & 0x1FFFFFFFu)) {
            env.out();
            cpu->pc = 0;
            if (overlay_loader_dispatch(cpu, t)) {
                g_dirty_ram_native_handoffs++;
                break;
            }
            cpu->pc = t;
        }
        if (g_psx_mod_function_entry_hooks) {
            env.out();
            if (psx_mod_function_entry(cpu, t)) break;
        }
        cpu->pc = 0;
        if ((counted & 4095u) == 0) {
            env.out();
            debug_server_poll();
        }
        // The pump's commit left the batch empty: open it as the next charge
        // would (the same limit from the same clock), so that charge stays
        // on the cheap path. Undone below if no charge followed.
        if (reopen > 1 && !env.callout && g_psx_cyc_bb_defer <= 0) {
            g_psx_cyc_batch_limit = reopen;
            env.set_room(reopen);
            opened_lim = reopen;
            opened_at = psx_cycle_count;
        }
        a = t;
        if (!same_page) page_ok = page_passes(a);
        lim = stretch_limit();
        hp = ram + (a & mask & ~3u);
        exec_bit_at(a);
    }
    if (opened_lim && !g_psx_cyc_batch && g_psx_cyc_batch_limit == opened_lim && psx_cycle_count == opened_at)
        g_psx_cyc_batch_limit = 0;
    run->address = a;
    run->word = last_w;
    run->next = last_n;
    run->run_insns = counted;
    return r;
}

}  // namespace

extern "C" void dirty_ram_blocks_off_for_tests(int on) {
    s_blocks_off = on != 0;
}

extern "C" int exec_plain_run(CPUState* cpu, DirtyRamPlainRun* run) {
    return plain_run<false, false>(cpu, run);
}

extern "C" int exec_plain_run_pgxp(CPUState* cpu, DirtyRamPlainRun* run) {
    return plain_run<true, false>(cpu, run);
}

extern "C" int exec_plain_run_ws(CPUState* cpu, DirtyRamPlainRun* run, int pgxp) {
    return pgxp ? plain_run<true, true>(cpu, run) : plain_run<false, true>(cpu, run);
}
