// Load acceleration: the VSync-query routine performed natively (gates,
// registers, stack traffic) and the event-horizon clock jump during loads.
#include <gtest/gtest.h>

#include <string>

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_io.h"
#include "runtime/exec/load_accel.h"
#include "runtime/exec/psx_precise_slice.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

constexpr uint32_t kFunc = 0x80020000u, kCounter = 0x80030000u, kGpuPtr = 0x80030004u;
constexpr uint32_t kT1Ptr = 0x80030008u, kT1Cache = 0x8003000Cu;
constexpr uint32_t kSite = 0x80010040u, kExtra = 0x80010080u, kOther = 0x800100C0u;
int s_loading;
uint32_t s_cd_cycles;
int fake_loading() {
    return s_loading;
}
uint32_t fake_cd(uint32_t) {
    return s_cd_cycles;
}

class LoadAccel : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        interp_boot(&cpu);
        psx_vsync_query_hle_reset_for_tests();
        psx_vsync_query_hle_set_cdrom_for_tests(fake_loading, fake_cd);
        s_loading = 1;
        s_cd_cycles = 0xFFFFFFFFu;
        psx_vsync_query_hle_configure(kFunc, kCounter, kGpuPtr, kT1Ptr, kT1Cache);
        psx_vsync_query_hle_add_event_horizon_site(kSite);
        psx_vsync_query_hle_add_extra_event_horizon_site(kExtra);
        cpu.write_word(kCounter, 77);
        cpu.write_word(kGpuPtr, 0x1F801814u);
        cpu.write_word(kT1Ptr, 0x1F801110u);
        cpu.write_word(kT1Cache, 0x1234);
        cpu.cop0[PSX_CPU_SR] = 0;  // nothing is delivered at the routine's checks
        cpu.write_word(0x1F801074u, 1);
        query(kSite);
    }
    void TearDown() override {
        psx_vsync_query_hle_reset_for_tests();
        test_machine_release();
    }
    void query(uint32_t ra) {
        cpu.gpr[4] = 0xFFFFFFFFu;
        cpu.gpr[16] = 0x16;
        cpu.gpr[17] = 0x17;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = ra;
        cpu.pc = 0;
    }
    // Next device event n cycles away (only VBlank unmasked).
    void next_event_in(uint32_t n) {
        const uint32_t frame = interrupts_cycles_to_vblank() + interrupts_get_cycles_since_vblank();
        interrupts_set_cycles_since_vblank(frame - n);
        ASSERT_EQ(cycles_to_next_event(), n);
    }
    uint64_t horizon_cycles() {
        uint64_t c = 0;
        psx_vsync_query_hle_horizon_totals(nullptr, &c);
        return c;
    }
    std::string stats() {
        char buf[1024];
        return std::string(buf, (size_t)psx_vsync_query_hle_stats_json(buf, sizeof buf));
    }
};

TEST_F(LoadAccel, performed_call_returns_the_counter_and_restores_the_saved_registers) {
    s_loading = 0;
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    EXPECT_EQ(cpu.pc, kSite);
    EXPECT_EQ(cpu.gpr[2], 77u);
    EXPECT_EQ(cpu.gpr[3], 0x1234u);
    EXPECT_EQ(cpu.gpr[16], 0x16u);
    EXPECT_EQ(cpu.gpr[17], 0x17u);
    EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
    EXPECT_EQ(cpu.gpr[31], kSite);
    EXPECT_EQ(cpu.read_word(0x801FFF00u - 8), kSite);
    EXPECT_EQ(cpu.read_word(0x801FFF00u - 12), 0x17u);
    EXPECT_EQ(cpu.read_word(0x801FFF00u - 16), 0x16u);
    EXPECT_NE(stats().find("\"calls\":1,\"handled\":1,"), std::string::npos) << stats();
}

TEST_F(LoadAccel, gates_decline_with_the_reason_counted) {
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc + 4), 0);  // not the routine: nothing counted
    cpu.gpr[4] = 0;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0);
    query(kSite);
    g_precise_mode = 1;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0);
    g_precise_mode = 0;
    cpu.write_word(kGpuPtr, 0x1F801810u);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0);
    cpu.write_word(kGpuPtr, 0x1F801814u);
    EXPECT_EQ(psx_vsync_query_hle_set_enabled(5), 1);
    psx_vsync_query_hle_set_enabled(0);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_NE(stats().find("\"enabled\":0,"), std::string::npos);
    EXPECT_NE(stats().find("\"calls\":4,\"handled\":0,\"fallback_mode\":2,\"fallback_diagnostic\":1,"
                           "\"fallback_layout\":1,"),
              std::string::npos)
        << stats();
    psx_vsync_query_hle_configure(0, kCounter, kGpuPtr, kT1Ptr, kT1Cache);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, 0), 0);  // unconfigured: declines first
}

TEST_F(LoadAccel, main_site_during_a_load_jumps_to_the_next_event) {
    const struct {
        uint32_t next;      // cycles to the next device event
        uint32_t cd;        // CD-ROM's own next event
        uint64_t expected;  // jump
    } cases[] = {
        {10000, 0xFFFFFFFFu, 10000}, {65, 0xFFFFFFFFu, 65}, {64, 0xFFFFFFFFu, 0},   {40, 5000, 5000},
        {40, 0xFFFFFFFFu, 0},        {40, 64, 0},           {40, 1200000, 1200000}, {40, 1200001, 0}};
    for (auto& c : cases) {
        next_event_in(c.next);
        s_cd_cycles = c.cd;
        query(kSite);
        const uint64_t before = horizon_cycles(), t0 = interp_now();
        ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
        EXPECT_EQ(horizon_cycles() - before, c.expected) << c.next;
        EXPECT_GE(interp_now() - t0, c.expected) << c.next;
        EXPECT_LT(interp_now() - t0, c.expected + 200) << c.next;
        cpu.write_word(0x1F801070u, 0);
    }
}

TEST_F(LoadAccel, sites_and_switches_decide_which_calls_jump) {
    const struct {
        uint32_t site;
        int loading, horizon, extra, any;
        uint64_t main_hits, extra_hits;
    } cases[] = {
        {kSite, 1, 1, 1, 0, 1, 0},  {kExtra, 1, 1, 1, 0, 0, 1}, {kExtra, 1, 1, 0, 0, 0, 0},
        {kOther, 1, 1, 1, 0, 0, 0}, {kOther, 1, 1, 1, 1, 1, 0}, {kSite, 0, 1, 1, 0, 0, 0},
        {kSite, 1, 0, 1, 1, 0, 0},
    };
    for (auto& c : cases) {
        psx_vsync_query_hle_reset_for_tests();
        psx_vsync_query_hle_set_cdrom_for_tests(fake_loading, fake_cd);
        psx_vsync_query_hle_configure(kFunc, kCounter, kGpuPtr, kT1Ptr, kT1Cache);
        psx_vsync_query_hle_add_event_horizon_site(kSite);
        psx_vsync_query_hle_add_extra_event_horizon_site(kExtra);
        s_loading = c.loading;
        psx_vsync_query_hle_set_horizon_enabled(c.horizon);
        psx_vsync_query_hle_set_extra_horizon_enabled(c.extra);
        psx_vsync_query_hle_set_horizon_any(c.any);
        cpu.write_word(0x1F801074u, 1);
        next_event_in(3000);
        query(c.site);
        ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);  // performed either way
        const std::string s = stats();
        EXPECT_NE(s.find("\"horizon_hits\":" + std::to_string(c.main_hits) + ","), std::string::npos) << s;
        EXPECT_NE(s.find("\"extra_horizon_hits\":" + std::to_string(c.extra_hits) + ","), std::string::npos)
            << s;
        cpu.write_word(0x1F801070u, 0);
    }
}

TEST_F(LoadAccel, site_lists_ignore_zero_duplicates_and_a_49th_address) {
    psx_vsync_query_hle_add_event_horizon_site(0);
    psx_vsync_query_hle_add_event_horizon_site(kSite);
    for (uint32_t i = 0; i < 60; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80040000u + 4 * i);
    EXPECT_NE(stats().find("\"horizon_sites\":48,"), std::string::npos) << stats();
    EXPECT_NE(stats().find("\"extra_horizon_sites\":1,"), std::string::npos) << stats();
}

}  // namespace
