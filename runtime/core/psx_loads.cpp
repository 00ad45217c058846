// Timed loads: the issue cycle and the region's access time of LW/LH/LB and
// LWC2, the per-register load-delay bookkeeping in CPUState, then the read
// through the bus. The slow paths of generated code's inline RAM loads, and
// the loads of the interpreter, overlays, load acceleration and LWL/LWR.
//
// Design notes:
// - A load charges its access time up front (plus 2 when no load was in
//   flight); the following instructions run in its shadow for
//   last_load_time cycles until one names the loaded register.
// - The three switches are read once; tests may ask for a re-read.
#include "runtime/core/psx_loads.h"

#include <cstdlib>
#include <cstring>

#include "include/psx_cycles_inline.h"
#include "platform/env.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_io.h"

extern "C" {

int g_psx_load_delay = -1;
int64_t g_psx_poll_proof = -1;  // PSX_POLL_PROOF extra cycles, -1 until read

}  // extern "C"

namespace {

int s_mmio_wait = -1;       // PSX_MMIO_WAIT, -1 until read

enum Col { kWord = 0, kHalf = 1, kByte = 2, kLwc2 = 3 };

inline bool mmio_wait_on() {
    if (s_mmio_wait < 0)
        s_mmio_wait = platform::env_switch("PSX_MMIO_WAIT", platform::EnvRule::OnUnlessZero, true) ? 1 : 0;
    return s_mmio_wait != 0;
}

inline uint32_t poll_proof() {
    if (g_psx_poll_proof < 0) {
        const char* v = platform::env_get("PSX_POLL_PROOF");
        g_psx_poll_proof = (v && *v) ? (int64_t)std::strtoul(v, nullptr, 10) : 0;
        if (g_psx_poll_proof > 0xFFFFFFFFll) g_psx_poll_proof = 0xFFFFFFFFll;
    }
    return (uint32_t)g_psx_poll_proof;
}

inline bool in_ram_window(uint32_t addr) {
    return (addr & 0x1F800000u) == 0;
}

// A load of the I/O window no observer layer sees (no shadow verifier, no
// data-shard capture): the bus would hand it to the I/O dispatch as is.
inline bool io_direct(uint32_t addr) {
    return !(g_ls_mode | g_ds_recording) && addr <= 0xBFFFFFFFu && (addr & 0x1FFFFFFFu) - 0x1F801000u < 0x3000u;
}

inline bool is_scratchpad(uint32_t addr) {
    uint32_t phys = addr & 0x1FFFFFFFu;
    return phys >= 0x1F800000u && phys < 0x1F800400u;
}

// Access times by region and column (word, half, byte, LWC2).
constexpr uint8_t k_ram[4] = {5, 5, 5, 4};
constexpr uint8_t k_spu[4] = {38, 18, 18, 37};
constexpr uint8_t k_cd[4] = {26, 14, 8, 25};
constexpr uint8_t k_reg[4] = {3, 3, 3, 2};
constexpr uint8_t k_other[4] = {2, 2, 2, 1};

enum IoClass : uint8_t { kIoOther, kIoSpu, kIoCd, kIoReg };

// The class of each word of 0x1F801000-0x1F801FFF (above it, up to
// 0x1F802FFF, all are "other"): the register loads poll, so the lookup
// stands in for the range tests.
struct IoClasses {
    uint8_t c[1024];
};
constexpr IoClasses make_io_classes() {
    IoClasses t{};
    for (uint32_t i = 0; i < 1024; i++) {
        const uint32_t phys = 0x1F801000u + 4 * i;
        uint8_t k = kIoOther;
        if (phys >= 0x1F801C00u)
            k = kIoSpu;
        else if (phys >= 0x1F801800u && phys <= 0x1F80180Fu)
            k = kIoCd;
        else if ((phys >= 0x1F801810u && phys <= 0x1F801817u) || (phys >= 0x1F801820u && phys <= 0x1F801827u) ||
                 phys <= 0x1F801023u || (phys >= 0x1F801040u && phys <= 0x1F80105Fu) ||
                 (phys >= 0x1F801070u && phys <= 0x1F801077u) || (phys >= 0x1F801080u && phys <= 0x1F80113Fu))
            k = kIoReg;
        t.c[i] = k;
    }
    return t;
}
constexpr IoClasses k_io_classes = make_io_classes();

// Access times by class, then column.
constexpr uint8_t k_io_time[4][4] = {
    {k_other[0], k_other[1], k_other[2], k_other[3]},
    {k_spu[0], k_spu[1], k_spu[2], k_spu[3]},
    {k_cd[0], k_cd[1], k_cd[2], k_cd[3]},
    {k_reg[0], k_reg[1], k_reg[2], k_reg[3]},
};

// Outside RAM and the scratchpad.
inline uint32_t device_access_time(uint32_t phys, Col col) {
    const uint32_t io = phys - 0x1F801000u;
    if (io >= 0x1000u || !mmio_wait_on()) return k_other[col];
    return k_io_time[k_io_classes.c[io >> 2]][col];
}

uint32_t access_time(uint32_t addr, Col col) {
    if (in_ram_window(addr)) return k_ram[col];
    uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys < 0x1F800400u) return 0;
    return device_access_time(phys, col);
}

inline void charge_access(CPUState* cpu, uint32_t t) {
    psx_cyc_charge(cpu->stalled_reg == PSX_NO_REG ? t + 2 : t);
}

inline void charge_poll_proof(uint32_t addr) {
    uint32_t extra = poll_proof();
    if (extra > 0 && in_ram_window(addr) && !g_ls_replay_active) psx_cyc_charge(extra);
}

// The charge takes the open batch's short road (psx_cyc_charge's first
// test): two charges in a row may then be one.
inline bool batch_grows() {
    return g_psx_cyc_bb_defer > 0 && g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc &&
           !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service);
}

// Issue cycle, source clears, retire and access charge of a GPR load.
inline __attribute__((always_inline)) void gpr_load_timing(CPUState* cpu, uint32_t addr, uint32_t rt,
                                                           uint32_t mask, Col col) {
    if (g_psx_load_delay < 0) psx_load_delay_enabled();
    if (!g_psx_load_delay) return;
    uint8_t s = cpu->stall_slot;
    // On the batch's short road the issue cycle waits for the access charge
    // (nothing runs at a plain batch add); elsewhere it is charged here.
    const bool batched = batch_grows();
    uint32_t issue = 0;
    if (cpu->load_stall[s])
        cpu->load_stall[s]--;
    else if (batched)
        issue = 1;
    else
        psx_cyc_charge(1);
    for (uint32_t m = mask & ~1u; m; m &= m - 1) cpu->load_stall[__builtin_ctz(m)] = 0;
    uint8_t prev = cpu->pending_load;
    uint8_t g = prev == rt ? 0 : prev;
    cpu->load_stall[g] = (uint8_t)cpu->last_load_time;
    cpu->stalled_reg = g;
    cpu->pending_load = PSX_NO_REG;
    if (prev == rt)
        cpu->load_stall[cpu->stall_slot] = 0;
    else
        cpu->load_stall[cpu->stall_slot | (prev & 31)] = 0;
    cpu->stall_slot = 0;
    uint32_t t;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (in_ram_window(addr)) {
        t = k_ram[col];
    } else if (phys >= 0x1F800000u && phys < 0x1F800400u) {
        if (issue) psx_cyc_charge(1);
        cpu->last_load_time = 0;
        cpu->pending_load = (uint8_t)rt;
        return;
    } else {
        t = device_access_time(phys, col);
    }
    cpu->last_load_time = t;
    const uint32_t access = cpu->stalled_reg == PSX_NO_REG ? t + 2 : t;
    const uint32_t sum = g_psx_cyc_batch + issue + access;
    if (batched && sum >= issue + access) {
        g_psx_cyc_batch = sum;
    } else {
        if (issue) psx_cyc_charge(1);
        psx_cyc_charge(access);
    }
    cpu->pending_load = (uint8_t)rt;
    charge_poll_proof(addr);
}

}  // namespace

extern "C" {

int psx_load_delay_enabled(void) {
    if (g_psx_load_delay < 0)
        g_psx_load_delay =
            platform::env_switch("PSX_LOAD_DELAY", platform::EnvRule::OnUnlessZero, true) ? 1 : 0;
    return g_psx_load_delay;
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    gpr_load_timing(cpu, addr, rt, src_mask, kWord);
    if (io_direct(addr)) return mmio_read32(addr & 0x1FFFFFFFu);
    return psx_read_word(addr);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    gpr_load_timing(cpu, addr, rt, src_mask, kHalf);
    if (io_direct(addr)) return mmio_read16(addr & 0x1FFFFFFFu) & 0xFFFFu;
    return psx_read_half(addr) & 0xFFFFu;
}

uint32_t(psx_cyc_load_byte)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    gpr_load_timing(cpu, addr, rt, src_mask, kByte);
    if (!g_ls_mode && !g_ls_replay_active && g_dma_exec_depth <= 0 && addr <= 0xBFFFFFFFu &&
        !g_ds_recording && !g_ram_read_watch_active && in_ram_window(addr))
        return g_psx_ram[addr & g_psx_ram_mask & 0x1FFFFFFFu];
    if (io_direct(addr)) return mmio_read8(addr & 0x1FFFFFFFu) & 0xFFu;
    return psx_read_byte(addr) & 0xFFu;
}

void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    gpr_load_timing(cpu, addr, rt, src_mask, kWord);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr) {
    cpu->load_stall[cpu->stall_slot] = 0;
    cpu->stall_slot = 0;
    if (is_scratchpad(addr)) {
        cpu->pending_load = PSX_NO_REG;
        cpu->last_load_time = 0;
    } else {
        uint32_t t = access_time(addr, kLwc2);
        cpu->last_load_time = t;
        charge_access(cpu, t);
        cpu->pending_load = PSX_NO_REG;
        charge_poll_proof(addr);
    }
    uint32_t off = addr & 0x1FFFFFFFu & g_psx_ram_mask;
    if (g_ls_mode || g_ls_replay_active || g_dma_exec_depth > 0 || addr > 0xBFFFFFFFu || g_ds_recording ||
        g_ram_read_watch_active || !in_ram_window(addr) || off > g_psx_ram_mask - 3)
        return psx_read_word(addr);
    uint32_t v;
    std::memcpy(&v, g_psx_ram + off, 4);
    return v;
}

uint32_t psx_load_access_time(uint32_t addr, uint32_t width) {
    Col col = width == 4 ? kWord : width == 2 ? kHalf : width == 1 ? kByte : kLwc2;
    return access_time(addr, col);
}

void psx_loads_reset_switches_for_tests(void) {
    platform::env_reset_cache_for_tests();
    g_psx_load_delay = -1;
    s_mmio_wait = -1;
    g_psx_poll_proof = -1;
}

}  // extern "C"
