// Multiply/divide and GTE timing: the units run beside the CPU, so starting
// one stores its ready cycle in CPUState and reading a result waits for it.
// Generated code, the interpreter, overlays and the GTE call these.
//
// Design notes:
// - Every operation first commits the pending charges, so "now" is the
//   committed clock; latencies are scaled by the guest cycle scale.
#include "runtime/core/psx_cpu_timing.h"

#include "include/psx_cycles_inline.h"

namespace {

const uint8_t k_mult_tab24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                  10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

const uint8_t k_gte_lat_m1[64] = {
    14, 14, 0, 0,  0,  0, 7,  0, 0, 0, 0,  0,  5,  0, 0,  0,   // 0x00-0x0F
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7,  16, 10, 0, 13, 0,   // 0x10-0x1F
    29, 0,  0, 0,  0,  0, 0,  0, 4, 7, 16, 0,  0,  4, 4,  0,   // 0x20-0x2F
    22, 0,  0, 0,  0,  0, 0,  0, 0, 0, 0,  0,  0,  4, 4,  38,  // 0x30-0x3F
};

inline uint32_t mult_latency(uint32_t x) {
    x |= 0x400;
    return k_mult_tab24[__builtin_clz(x)];
}

inline uint32_t scaled(uint32_t latency) {
    if (g_psx_gcs_recip_q16 == 0x10000u) return latency;
    uint64_t t = (uint64_t)latency * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
    return (uint32_t)(t >> 16);
}

// Commits the difference up to `ready` (at most 32 bits of it at a time).
inline void wait_until(uint64_t ready) {
    while (psx_cycle_count < ready) {
        uint64_t d = ready - psx_cycle_count;
        uint64_t before = psx_cycle_count;
        psx_advance_cycles(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)d);
        if (psx_cycle_count == before) break;  // replay drops commits
    }
}

}  // namespace

extern "C" {

uint32_t psx_mult_latency_s(uint32_t rs) {
    uint32_t x = rs ^ (uint32_t)((int32_t)rs >> 31);
    return mult_latency(x);
}

uint32_t psx_mult_latency_u(uint32_t rs) {
    return mult_latency(rs);
}

void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
    psx_cyc_batch_flush();
    cpu->muldiv_ready = psx_cycle_count + scaled(latency);
}

void psx_muldiv_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    uint64_t now = psx_cycle_count;
    if (now >= cpu->muldiv_ready) return;
    if (cpu->muldiv_ready == now + 1) {
        cpu->muldiv_ready = now;  // the reading instruction covers the last cycle
        return;
    }
    uint32_t e = (uint32_t)(cpu->muldiv_ready - now);
    uint8_t& slot = cpu->load_stall[cpu->stall_slot];
    slot = e >= slot ? 0 : (uint8_t)(slot - e);
    psx_advance_cycles(e);
}

uint32_t psx_gte_cmd_latency(uint32_t command) {
    return k_gte_lat_m1[command & 63];
}

void psx_gte_set(CPUState* cpu, uint32_t latency) {
    psx_cyc_batch_flush();
    wait_until(cpu->gte_ready);
    cpu->gte_ready = psx_cycle_count + scaled(latency);
}

void psx_gte_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    wait_until(cpu->gte_ready);
}

void psx_gte_read(CPUState* cpu, uint32_t rt) {
    psx_cyc_batch_flush();
    uint64_t now = psx_cycle_count;
    if (now < cpu->gte_ready) {
        uint64_t d = cpu->gte_ready - now;
        cpu->last_load_time = d > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)d;
        wait_until(cpu->gte_ready);
    } else {
        cpu->last_load_time = 0;
    }
    cpu->pending_load = (uint8_t)rt;
}

}  // extern "C"
