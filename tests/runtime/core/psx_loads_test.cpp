// Timed loads: access times by region and width, the issue cycle, the
// retire of the load in flight, the switches and LWC2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bus_fixture.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_loads.h"

namespace {

// Measures what a load costs in guest cycles and what load-delay state it leaves in the CPU
// context. A load charges one issue cycle plus the access time of its region, and two more cycles
// when no earlier load is in flight, except on the scratchpad. Each load therefore changes the
// price of the next one through pending_load and stalled_reg, and the order of calls within a test
// matters. The environment switches are kept after they are first read, so a test must reset them
// after setenv for the change to be seen.
class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        // Comes after the unsetenv calls, since the values read next are the ones that stay in
        // force.
        psx_loads_reset_switches_for_tests();
        coreb_reset_clock();
        coreb_use_quiet_devices();
        coreb_reset_bus(false);
        coreb_init_cpu(&cpu);
        psx_devices_service_to_now();
    }
    void TearDown() override {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        psx_loads_reset_switches_for_tests();
        coreb_reset_clock();
    }
    uint64_t now() { return psx_get_cycle_count(); }
    // Cycles charged by f.
    template <typename F>
    uint64_t cost(F f) {
        // The difference also covers cycles still held in an open batch, so the same helper idea
        // works with batching on or off.
        uint64_t t0 = now();
        f();
        return now() - t0;
    }
    CPUState cpu;
};

// The lwc2 column is one cycle below the word column, except for the scratchpad, where both are 0.
// SPU and CD-ROM times also depend on the width; the other regions cost the same for a word, half
// or byte.
TEST_F(LoadTest, access_time_table_by_region_and_width) {
    struct Case {
        uint32_t addr;
        uint32_t word, half, byte, lwc2;
    } cases[] = {
        {0x80001000u, 5, 5, 5, 4},    {0x1F800000u, 0, 0, 0, 0}, {0x1F801C00u, 38, 18, 18, 37},
        {0x1F801800u, 26, 14, 8, 25}, {0x1F801810u, 3, 3, 3, 2}, {0x1F801824u, 3, 3, 3, 2},
        {0x1F801000u, 3, 3, 3, 2},    {0x1F801040u, 3, 3, 3, 2}, {0x1F801070u, 3, 3, 3, 2},
        {0x1F801120u, 3, 3, 3, 2},    {0x1F801140u, 2, 2, 2, 1}, {0x1F802000u, 2, 2, 2, 1},
        {0xBFC00000u, 2, 2, 2, 1},    {0x1F803000u, 2, 2, 2, 1}, {0x1F000000u, 2, 2, 2, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_load_access_time(c.addr, 4), c.word) << std::hex << c.addr;
        EXPECT_EQ(psx_load_access_time(c.addr, 2), c.half) << std::hex << c.addr;
        EXPECT_EQ(psx_load_access_time(c.addr, 1), c.byte) << std::hex << c.addr;
        // Width 0 asks for the LWC2 time.
        EXPECT_EQ(psx_load_access_time(c.addr, 0), c.lwc2) << std::hex << c.addr;
    }
}

TEST_F(LoadTest, spu_word_load_costs_40_alone_and_38_after_a_load) {
    // One issue cycle, 38 for the access and 2 because no load is in flight. Only the 38 is kept
    // as last_load_time.
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801C00u, 2, 1u << 4); }), 1u + 40);
    EXPECT_EQ(cpu.pending_load, 2);
    EXPECT_EQ(cpu.last_load_time, 38u);
    // The load of r2 above is still in flight, so the extra 2 cycles fall away.
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801C00u, 3, 1u << 4); }), 1u + 38);
}

TEST_F(LoadTest, load_delay_off_charges_nothing_and_keeps_the_bytes) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    psx_loads_reset_switches_for_tests();
    // Plants a stall that a timed load could use up. With the switch off it must still be 3
    // afterwards, and no load may become pending.
    cpu.load_stall[5] = 3;
    cpu.stall_slot = 5;
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801C00u, 2, 1u << 5); }), 0u);
    EXPECT_EQ(cpu.load_stall[5], 3);
    EXPECT_EQ(cpu.pending_load, PSX_NO_REG);
    // The inline path has to obey the same switch as the slow one.
    EXPECT_EQ(cost([&] { psx_cyc_load_word(&cpu, 0x80000000u, 2, 0); }), 0u);
}

TEST_F(LoadTest, cdrom_half_and_byte_costs_follow_the_mmio_wait_switch) {
    cpu.pending_load = 9;  // a load in flight: no extra 2
    EXPECT_EQ(cost([&] { psx_cyc_load_half_slow(&cpu, 0x1F801800u, 2, 0); }), 1u + 14);
    EXPECT_EQ(cost([&] { psx_cyc_load_byte(&cpu, 0x1F801800u, 3, 0); }), 1u + 8);
    setenv("PSX_MMIO_WAIT", "0", 1);
    psx_loads_reset_switches_for_tests();
    // With the wait switch off a device access takes 2 cycles whatever the width: the CD-ROM half
    // drops from 14, its byte from 8 and the SPU word from 38. The loads above are still in
    // flight, so no extra 2 is added.
    EXPECT_EQ(cost([&] { psx_cyc_load_half_slow(&cpu, 0x1F801800u, 4, 0); }), 1u + 2);
    EXPECT_EQ(cost([&] { psx_cyc_load_byte(&cpu, 0x1F801800u, 5, 0); }), 1u + 2);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801C00u, 6, 0); }), 1u + 2);
}

// The scratchpad adds neither access time nor the extra 2 cycles for a lone load, but its target
// register still becomes pending.
TEST_F(LoadTest, scratchpad_load_charges_only_the_issue_cycle) {
    psx_write_word(0x1F800010u, 0x1234u);
    uint32_t v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word_slow(&cpu, 0x1F800010u, 2, 0); }), 1u);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(cpu.last_load_time, 0u);
    EXPECT_EQ(cpu.pending_load, 2);
}

// Issuing the second load retires the first. Both target r2, so the first one's remaining stall
// must not be booked against r2, which is being loaded again; it goes to slot 0.
TEST_F(LoadTest, back_to_back_loads_of_one_register_retire_into_slot_0) {
    psx_cyc_load_word_slow(&cpu, 0x1F801070u, 2, 0);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801070u, 2, 0); }), 1u + 3);
    EXPECT_EQ(cpu.stalled_reg, 0);
    EXPECT_EQ(cpu.stall_slot, 0);
    EXPECT_EQ(cpu.pending_load, 2);
}

TEST_F(LoadTest, poll_proof_adds_to_slow_ram_loads_only) {
    setenv("PSX_POLL_PROOF", "3", 1);
    psx_loads_reset_switches_for_tests();
    // Stands in for a load in flight, which keeps the extra 2 cycles out of the sums below.
    cpu.pending_load = 9;
    EXPECT_EQ(cost([&] { psx_cyc_load_byte(&cpu, 0x80000010u, 2, 0); }), 1u + 5 + 3);
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x80000010u); }), 4u + 3);
    // LWC2 leaves no load pending, so the mark has to be set again before the next measurement.
    cpu.pending_load = 9;
    // An I/O load keeps its price of 1 + 3, and so does the inline RAM load after it with 1 + 5;
    // the added 3 applies to the slow RAM paths.
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x1F801070u, 3, 0); }), 1u + 3);
    EXPECT_EQ(cost([&] { psx_cyc_load_word(&cpu, 0x80000010u, 4, 0); }), 1u + 5);
}

TEST_F(LoadTest, lwc2_from_ram_costs_4_or_6_and_leaves_no_pending_load) {
    psx_write_word(0x80000020u, 0xA5A5A5A5u);
    uint32_t v = 0;
    // The RAM time of 4 plus 2 for a load on its own. Unlike the CPU loads, no separate issue
    // cycle shows up in the sum.
    EXPECT_EQ(cost([&] { v = psx_cyc_lwc2_read(&cpu, 0x80000020u); }), 6u);
    EXPECT_EQ(v, 0xA5A5A5A5u);
    EXPECT_EQ(cpu.pending_load, PSX_NO_REG);
    // A non-zero stalled_reg is enough to drop the extra 2 cycles, even though no load is pending.
    cpu.stalled_reg = 7;
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&cpu, 0x80000020u); }), 4u);
    EXPECT_EQ(cpu.last_load_time, 4u);
}

TEST_F(LoadTest, inline_ram_loads_cost_7_alone_and_5_after_a_load) {
    psx_write_word(0x80000040u, 0x87654321u);
    uint32_t v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&cpu, 0x80000040u, 2, 1u << 29); }), 1u + 7);
    EXPECT_EQ(v, 0x87654321u);
    // Reads the upper half through the uncached mirror at 0xA0000000, which must reach the same
    // RAM and cost the same 5 cycles.
    EXPECT_EQ(cost([&] { v = psx_cyc_load_half(&cpu, 0xA0000042u, 3, 1u << 29); }), 1u + 5);
    EXPECT_EQ(v, 0x8765u);
    EXPECT_EQ(cpu.pending_load, 3);
    EXPECT_EQ(cpu.last_load_time, 5u);
}

TEST_F(LoadTest, slow_byte_load_reads_ram_and_io_alike) {
    psx_write_word(0x80000050u, 0x44332211u);
    // Guest memory is little-endian, so byte 2 of 0x44332211 is 0x33.
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80000052u, 2, 0), 0x33u);
    psx_write_word(0x1F801074u, 0x3FFu);
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x1F801075u, 2, 0), 0x03u);
    // Updates cycles and load-delay state like a real word load; its target register still becomes
    // pending.
    psx_cyc_load_word_timing_only(&cpu, 0x80000050u, 6, 0);
    EXPECT_EQ(cpu.pending_load, 6);
}

// Inside a native function the open batch takes the charges; the loads must
// cost what they cost outside it, cycle for cycle, and leave the same
// load-delay state (the issue cycle is charged with the access there).
TEST_F(LoadTest, loads_cost_the_same_with_the_batch_open) {
    struct Step {
        uint32_t addr;
        uint32_t width;  // 4, 2, 1
        uint32_t rt, mask;
        uint8_t stall;  // load shadow left in the current slot
    } steps[] = {
        {0x1F801C00u, 4, 2, 1u << 4, 0}, {0x1F801800u, 2, 3, 0, 0},       {0x1F801800u, 1, 3, 1u << 3, 2},
        {0x1F800010u, 4, 5, 0, 0},       {0x1F800010u, 4, 6, 1u << 5, 1}, {0x1F801070u, 4, 6, 0, 0},
        {0x80000010u, 1, 7, 0, 0},       {0x1F801044u, 2, 8, 1u << 7, 0}, {0x1F801814u, 4, 8, 0, 3},
    };
    // Plays the steps from a newly reset clock and CPU and records the cost and state after each
    // one, so a difference is tied to its step and errors that cancel out in the total still show.
    auto run = [&](bool batched, std::vector<uint64_t>* costs, std::vector<uint32_t>* state) {
        coreb_reset_clock();
        coreb_init_cpu(&cpu);
        psx_devices_service_to_now();
        if (batched) g_psx_cyc_bb_defer = 1;
        for (const Step& st : steps) {
            // Leaves a remaining stall in the slot the previous step made current, so the next
            // load has to deal with it.
            cpu.load_stall[cpu.stall_slot] = st.stall;
            const uint64_t t0 = psx_get_cycle_count();
            if (st.width == 4)
                psx_cyc_load_word_timing_only(&cpu, st.addr, st.rt, st.mask);
            else if (st.width == 2)
                psx_cyc_load_half_slow(&cpu, st.addr, st.rt, st.mask);
            else
                psx_cyc_load_byte(&cpu, st.addr, st.rt, st.mask);
            costs->push_back(psx_get_cycle_count() - t0);
            // Packs four small values into one word, eight bits each. They fit because register
            // numbers stay at 32 or below and the longest access time here is 38.
            state->push_back(cpu.pending_load | cpu.stalled_reg << 8 | cpu.stall_slot << 16 | cpu.last_load_time << 24);
        }
        // Closes the batch opened above, so the flag is back at 0 for the check at the end of the
        // test.
        if (batched) psx_cyc_bb_defer_end();
    };
    std::vector<uint64_t> plain_costs, batch_costs;
    std::vector<uint32_t> plain_state, batch_state;
    run(false, &plain_costs, &plain_state);
    run(true, &batch_costs, &batch_state);
    EXPECT_EQ(plain_costs, batch_costs);
    EXPECT_EQ(plain_state, batch_state);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

}  // namespace
