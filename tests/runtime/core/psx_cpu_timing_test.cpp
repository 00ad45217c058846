// Multiply/divide and GTE timing: MULT latencies, MFHI/MFLO stalls with the
// forgiven last cycle, GTE command chaining and MFC2/CFC2 shadows.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"

namespace {

// Each test starts at a reset clock with quiet devices and a fresh CPU state, so clock movement
// comes from the timing calls alone.
class TimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        coreb_reset_clock();
        coreb_use_quiet_devices();
        coreb_init_cpu(&cpu);
        psx_devices_service_to_now();
    }
    void TearDown() override { coreb_reset_clock(); }
    CPUState cpu;
};

TEST_F(TimingTest, mult_latency_by_operand_magnitude) {
    // The signed steps lie at -2048..2047 (7 cycles), then up to 0x000FFFFF (10), then 14.
    // 0xFFFFFFFF shows why the two functions differ: read as signed it is -1 and costs 7, read as
    // unsigned it is huge and costs 14.
    struct Case {
        uint32_t rs;
        bool is_signed;
        uint32_t latency;
    } cases[] = {
        {0, true, 7},
        {2047, true, 7},
        {0xFFFFFFFFu, true, 7},
        {(uint32_t)-2048, true, 7},
        {2048, true, 10},
        {(uint32_t)-2049, true, 10},
        {0x000FFFFFu, true, 10},
        {0x00100000u, true, 14},
        {0x80000000u, true, 14},
        {0xFFFFFFFFu, false, 14},
        {1000, false, 7},
        {2048, false, 10},
        {0x00100000u, false, 14},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.is_signed ? psx_mult_latency_s(c.rs) : psx_mult_latency_u(c.rs), c.latency)
            << std::hex << c.rs << " signed=" << c.is_signed;
}

TEST_F(TimingTest, mflo_waits_for_the_divide_except_its_last_cycle) {
    // The divide starts at 1000 and is ready at 1037. A read at 1010 pays 27 cycles. A read at
    // 1036 is one cycle short, pays nothing and pulls the ready time back to 1036. Later reads
    // leave the ready time alone.
    struct Case {
        uint64_t read_at;
        uint64_t charged;
        uint64_t ready_after;
    } cases[] = {{1010, 27, 1037}, {1036, 0, 1036}, {1037, 0, 1037}, {1100, 0, 1037}};
    for (const Case& c : cases) {
        psx_cycle_count = 1000;
        // Cases after the first move the clock backwards, so the devices are synced again before
        // cycles are added.
        psx_devices_service_to_now();
        psx_muldiv_set(&cpu, PSX_DIV_LATENCY);
        EXPECT_EQ(cpu.muldiv_ready, 1037u);
        psx_advance_cycles((uint32_t)(c.read_at - 1000));
        psx_muldiv_stall(&cpu);
        EXPECT_EQ(psx_cycle_count, c.read_at + c.charged) << c.read_at;
        EXPECT_EQ(cpu.muldiv_ready, c.ready_after) << c.read_at;
    }
}

// Waiting 10 cycles for the result also uses up 10 of the 12 shadow cycles, leaving 2. The second
// wait of 10 is longer than what is left, and the shadow stops at 0 instead of going negative.
TEST_F(TimingTest, muldiv_stall_overlaps_the_load_shadow) {
    psx_muldiv_set(&cpu, 10);
    cpu.stall_slot = 4;
    cpu.load_stall[4] = 12;
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(cpu.load_stall[4], 2);
    psx_muldiv_set(&cpu, 10);
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(cpu.load_stall[4], 0);
}

TEST_F(TimingTest, second_gte_command_waits_for_the_first) {
    uint64_t t0 = psx_cycle_count;
    psx_gte_set(&cpu, psx_gte_cmd_latency(0x30));  // RTPT 22
    EXPECT_EQ(cpu.gte_ready, t0 + 22);
    // The second command arrives at t0 + 5 and waits the remaining 17 cycles, so its own 7 count
    // from t0 + 22.
    psx_advance_cycles(5);
    psx_gte_set(&cpu, psx_gte_cmd_latency(0x06));  // NCLIP 7, after RTPT
    EXPECT_EQ(psx_cycle_count, t0 + 22);
    EXPECT_EQ(cpu.gte_ready, t0 + 29);
    psx_gte_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, t0 + 29);
    psx_gte_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, t0 + 29);
}

TEST_F(TimingTest, mfc2_turns_the_gte_wait_into_a_load_shadow) {
    psx_gte_read(&cpu, 7);
    EXPECT_EQ(cpu.last_load_time, 0u);
    EXPECT_EQ(cpu.pending_load, 7);
    uint64_t t0 = psx_cycle_count;
    psx_gte_set(&cpu, 14);
    psx_gte_read(&cpu, 9);
    // The wait shows up twice: the clock moves on by 14, and the same 14 is recorded as the load
    // time of register 9.
    EXPECT_EQ(cpu.last_load_time, 14u);
    EXPECT_EQ(cpu.pending_load, 9);
    EXPECT_EQ(psx_cycle_count, t0 + 14);
}

TEST_F(TimingTest, command_latency_uses_the_low_six_bits) {
    EXPECT_EQ(psx_gte_cmd_latency(0x41), 14u);
    EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38u);
    EXPECT_EQ(psx_gte_cmd_latency(0x16), 43u);
    EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
}

// 37 cycles at scale 4 are 9.25: 9 whole cycles go into the ready time and 0.25 stays behind as
// 0x4000 of 0x10000.
TEST_F(TimingTest, scaled_divide_latency_carries_the_fraction) {
    psx_guest_cycle_scale_set(4);
    uint64_t t0 = psx_cycle_count;
    psx_muldiv_set(&cpu, PSX_DIV_LATENCY);
    EXPECT_EQ(cpu.muldiv_ready, t0 + 9);
    EXPECT_EQ(g_psx_gcs_frac, 0x4000u);
    psx_guest_cycle_scale_set(1);
}

TEST_F(TimingTest, timing_operations_commit_the_open_batch_first) {
    psx_cyc_charge(3);
    ASSERT_EQ(g_psx_cyc_batch, 3u);
    uint64_t t0 = psx_cycle_count;
    psx_muldiv_set(&cpu, 7);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    // If the 3 pending cycles were committed after the ready time was computed, the result would
    // be ready 3 cycles too early.
    EXPECT_EQ(cpu.muldiv_ready, t0 + 3 + 7);
}

}  // namespace
