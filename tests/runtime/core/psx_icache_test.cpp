// Instruction cache: miss costs by word in line, hits, uncached fetches,
// aliasing, the switch, isolated-cache stores and the tag shadow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bus_fixture.h"
#include "include/psx_cycles_inline.h"
#include "platform/env.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"

namespace {

class IcacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_ICACHE");
        // Environment values are cached, so unsetting the variable has no effect until that cache
        // is cleared. psx_icache_reset() must come after it to pick up the switch.
        platform::env_reset_cache_for_tests();
        coreb_reset_clock();
        coreb_use_quiet_devices();
        coreb_init_cpu(&cpu);
        psx_devices_service_to_now();
        psx_icache_reset();
    }
    void TearDown() override {
        unsetenv("PSX_ICACHE");
        platform::env_reset_cache_for_tests();
        psx_icache_reset();
        coreb_reset_clock();
    }
    // Cost of one fetch in cycles. The getter includes pending batch cycles, which a difference of
    // psx_cycle_count could miss.
    uint64_t fetch(uint32_t pc) {
        uint64_t t0 = psx_get_cycle_count();
        psx_icache_fetch(&cpu, pc);
        return psx_get_cycle_count() - t0;
    }
    CPUState cpu;
};

TEST_F(IcacheTest, miss_costs_depend_on_the_word_in_the_line) {
    // A miss loads from the requested word to the end of its 4-word line and costs 3 plus the
    // words loaded: word 0 costs 7, word 2 costs 5, word 3 costs 4. The miss at 0x80020008 fills
    // only words 2 and 3, so 0x8002000C hits but 0x80020000 still misses.
    struct Step {
        uint32_t pc;
        uint64_t cost;
    } steps[] = {
        {0x80010000u, 7}, {0x80010004u, 0}, {0x80010008u, 0}, {0x8001000Cu, 0}, {0x80020008u, 5},
        {0x8002000Cu, 0}, {0x80020000u, 7}, {0x80020004u, 0}, {0x8003000Cu, 4}, {0x00030000u, 7},
    };
    for (const Step& s : steps) EXPECT_EQ(fetch(s.pc), s.cost) << std::hex << s.pc;
}

TEST_F(IcacheTest, uncached_fetches_always_cost_4) {
    for (int i = 0; i < 3; i++) EXPECT_EQ(fetch(0xBFC00000u), 4u);
    // Index 0 is where this address would land. It holds 1 and not the address, so the fetches
    // filled nothing.
    EXPECT_EQ(g_psx_icache_tv[0], 1u);
}

// The index comes from address bits 2 to 11, so both addresses use the same entry and push each
// other out. The third fetch misses again.
TEST_F(IcacheTest, addresses_4k_apart_share_a_line) {
    EXPECT_EQ(fetch(0x80010000u), 7u);
    EXPECT_EQ(fetch(0x80011000u), 7u);
    EXPECT_EQ(fetch(0x80010000u), 7u);
}

// The pending stall cycles are dropped on a miss, so later instructions cannot run free on a
// shadow from before it.
TEST_F(IcacheTest, miss_ends_the_load_shadow) {
    cpu.stall_slot = 3;
    cpu.load_stall[3] = 4;
    fetch(0x80010000u);
    EXPECT_EQ(cpu.load_stall[3], 0);
    EXPECT_EQ(cpu.stall_slot, 0);
}

TEST_F(IcacheTest, switch_off_charges_nothing) {
    // The order matters: the variable, then the cached environment, then the cache model, which
    // takes up the switch on reset.
    setenv("PSX_ICACHE", "0", 1);
    platform::env_reset_cache_for_tests();
    psx_icache_reset();
    EXPECT_EQ(psx_icache_enabled(), 0);
    EXPECT_EQ(fetch(0x80010000u), 0u);
    EXPECT_EQ(fetch(0xBFC00000u), 0u);
}

TEST_F(IcacheTest, isolated_stores_set_line_validity) {
    // Address 0x10 selects words 4 to 7, and the mask 0x5 marks the first and third valid. The
    // other two keep their address with bit 1 set as the invalid mark: 0x14 becomes 0x16 and 0x1C
    // becomes 0x1E.
    psx_icache_isc_store(0x804, 0x00000010u, 0x5);
    EXPECT_EQ(g_psx_icache_tv[4], 0x10u);
    EXPECT_EQ(g_psx_icache_tv[5], 0x16u);
    EXPECT_EQ(g_psx_icache_tv[6], 0x18u);
    EXPECT_EQ(g_psx_icache_tv[7], 0x1Eu);
    // The address lies inside the line, yet all four words are invalidated, and the full mask does
    // not keep any of them valid.
    psx_icache_isc_store(0x801, 0x00000014u, 0xF);  // invalidate mode
    for (int k = 4; k < 8; k++) EXPECT_EQ(g_psx_icache_tv[k] & 2, 2u) << k;
    uint32_t before[PSX_ICACHE_WORDS];
    std::memcpy(before, g_psx_icache_tv, sizeof before);
    psx_icache_isc_store(0x004, 0x40u, 0xF);  // code cache disabled: nothing
    psx_icache_isc_store(0x800, 0x40u, 0xF);  // no mode bit: nothing
    EXPECT_EQ(std::memcmp(before, g_psx_icache_tv, sizeof before), 0);
}

TEST_F(IcacheTest, shadow_replay_leaves_the_live_tags_unchanged) {
    // Replay needs a recording first, and only one recording may be open at a time.
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
    fetch(0x80010000u);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    fetch(0x80020000u);  // the live cache moves on
    uint32_t live[PSX_ICACHE_WORDS];
    std::memcpy(live, g_psx_icache_tv, sizeof live);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(g_psx_icache_tv[0], 0x80010000u);  // the recorded entry tags
    // This fill goes to the replay's own tags. Ending the replay brings back the live ones, which
    // still hold the fetch of 0x80020000.
    fetch(0x80030000u);
    psx_icache_shadow_replay_end();
    EXPECT_EQ(std::memcmp(live, g_psx_icache_tv, sizeof live), 0);
    // A finished replay and an abort both free the shadow, so a new recording can start after
    // either.
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort();
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort();
}

// Code run during a load/store replay asks the model for every fetch: only
// the comparison's replay (tag shadow replaying, clock replayed) is charged
// and fills tags; any other replay leaves the clock and the live tags alone.
TEST_F(IcacheTest, during_a_replay_only_the_shadow_replay_charges_fetches) {
    const struct Case {
        const char* what;
        bool shadow;
        uint64_t cost;
    } cases[] = {
        {"another replay", false, 0},
        {"the comparison's replay", true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_icache_reset();
        uint32_t live[PSX_ICACHE_WORDS];
        std::memcpy(live, g_psx_icache_tv, sizeof live);
        if (c.shadow) {
            ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
            ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
        }
        // Set before the cycle replay begins, because psx_cycle_replay_begin() refuses without an
        // active load/store replay.
        g_ls_replay_active = 1;
        const uint64_t t0 = psx_get_cycle_count();
        if (c.shadow) {
            // The replay clock starts at the live clock, so its end value minus t0 is the cost of
            // the fetch.
            ASSERT_EQ(psx_cycle_replay_begin(t0), 1);
        }
        psx_icache_fetch_miss(&cpu, 0x80010000u);
        // Read before the shadow replay ends, since ending it puts the live tags back and hides
        // the fill.
        const bool filled = g_psx_icache_tv[(0x80010000u >> 2) & 0x3FFu] == 0x80010000u;
        // In the shadow case this also ends the clock replay and returns its clock. In the other
        // case the live clock is read, which must not have moved.
        const uint64_t cost = (c.shadow ? psx_cycle_replay_end() : psx_get_cycle_count()) - t0;
        g_ls_replay_active = 0;
        EXPECT_EQ(cost, c.cost);
        EXPECT_EQ(filled, c.shadow) << "the replay's own tags take the line";
        if (c.shadow) psx_icache_shadow_replay_end();
        EXPECT_EQ(std::memcmp(live, g_psx_icache_tv, sizeof live), 0) << "the live tags are as before";
        EXPECT_EQ(psx_get_cycle_count(), t0) << "the live clock is as before";
    }
}

}  // namespace
