// What a guest run left in the machine, for comparing a native run with an
// interpreted one from the same start state.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "include/psx_cycles_inline.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "support/interp_harness.h"

namespace machine_capture {

// The load-delay state the next instruction starts from, for results that
// keep it (a field named delay).
struct LoadDelay {
    uint8_t stall[33];
    uint8_t slot, stalled, pending;
    uint32_t time;
};

// Fills gpr, hi, lo, the 2 MiB of RAM, the guest time and the instructions
// the interpreter ran since insns0 into any result that has those fields.
template <class Result>
void capture(const CPUState& cpu, uint64_t insns0, Result& r) {
    std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
    r.hi = cpu.hi;
    r.lo = cpu.lo;
    r.ram.assign(g_psx_ram, g_psx_ram + 0x200000);
    psx_cyc_batch_flush();
    r.cycles = interp_now();
    r.interp_insns = g_dirty_ram_insns_run - insns0;
    if constexpr (requires { r.delay; }) {
        std::memcpy(r.delay.stall, cpu.load_stall, sizeof r.delay.stall);
        r.delay.slot = cpu.stall_slot;
        r.delay.stalled = cpu.stalled_reg;
        r.delay.pending = cpu.pending_load;
        r.delay.time = cpu.last_load_time;
    }
}

// Two captures agree: registers but r0, hi, lo, RAM (the first differing
// byte named), guest time and the load-delay state where kept.
template <class Result>
void expect_same(const Result& n, const Result& i) {
    for (int k = 1; k < 32; ++k) EXPECT_EQ(n.gpr[k], i.gpr[k]) << "r" << k;
    EXPECT_EQ(n.hi, i.hi);
    EXPECT_EQ(n.lo, i.lo);
    size_t diff = 0;
    while (diff < n.ram.size() && n.ram[diff] == i.ram[diff]) ++diff;
    EXPECT_EQ(diff, n.ram.size()) << "RAM differs first at 0x" << std::hex << diff;
    EXPECT_EQ(n.cycles, i.cycles) << "same guest time";
    if constexpr (requires { n.delay; }) {
        for (int k = 0; k < 33; ++k) EXPECT_EQ(n.delay.stall[k], i.delay.stall[k]) << "countdown " << k;
        EXPECT_EQ(n.delay.slot, i.delay.slot) << "stall slot";
        EXPECT_EQ(n.delay.stalled, i.delay.stalled) << "stalled register";
        EXPECT_EQ(n.delay.pending, i.delay.pending) << "load in flight";
        EXPECT_EQ(n.delay.time, i.delay.time) << "last load time";
    }
}

}  // namespace machine_capture
