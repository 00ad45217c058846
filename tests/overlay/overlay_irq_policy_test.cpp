// Interrupt checks inside native overlay code: which checks the switchable
// policies let through to delivery, and the charge slot's arithmetic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "include/psx_cycles_inline.h"
#include "include/psx_runtime.h"
#include "platform/env.h"
#include "runtime/exec/overlay_loader.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

// The case table fills this by position, so the field order is part of the tests: {0, 6, 0, 3, 0,
// 0} means 6 in supp and 3 in sr.
struct Diag {
    uint64_t unit = 0, supp = 0, none = 0, sr = 0, deliv = 0, enter = 0;
};

Diag diag() {
    Diag d;
    overlay_loader_get_ci_skip_diag(&d.unit, &d.supp, &d.none, &d.sr, &d.deliv, &d.enter);
    return d;
}

// TearDown unsets each name listed here. A test that sets a switch missing from this list would
// leak its policy into the tests that run after it.
const char* const kSwitches[] = {"PSX_OVERLAY_IRQ_SUPPRESS",    "PSX_OVERLAY_IRQ_RATELIMIT",
                                 "PSX_OVERLAY_IRQ_BUDGET",      "PSX_OVERLAY_IRQ_NO_CDROM",
                                 "PSX_OVERLAY_IRQ_DEFER_CDROM", "PSX_OVERLAY_IRQ_POST_PUMP"};

class OverlayIrq : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override { interp_boot(&cpu); }
    void TearDown() override {
        // The variables go first and the cache is reset after them, so the next lookup reads the
        // cleared environment. The interrupt registers and the unit depth are globals that outlive
        // the fixture, hence the explicit zeroes below.
        for (const char* s : kSwitches) unsetenv(s);
        platform::env_reset_cache_for_tests();
        overlay_loader_shutdown();
        g_call_unit_depth = 0;
        i_stat = i_mask = 0;
        test_machine_release();
    }
    // A null name leaves the environment untouched. The cache reset has to sit between setenv and
    // the loader's init, or init could act on a value cached earlier. Init is expected to return 1
    // even though the cache folder does not exist, so these tests need no built shard.
    void start(const char* name, const char* value) {
        if (name) setenv(name, value, 1);
        platform::env_reset_cache_for_tests();
        ASSERT_EQ(overlay_loader_init("/nonexistent-overlay-cache", "GAME", 0), 1);
    }
};

TEST_F(OverlayIrq, policies_decide_which_checks_go_on) {
    struct Step {
        uint32_t stat, mask;
        uint64_t cycles_before;  // guest cycles that pass before the check
        int unit_depth;
    };
    // A null env runs the case without a switch; want holds the totals after all of its steps.
    struct Case {
        const char* what;
        const char* env;
        const char* value;
        std::vector<Step> steps;
        Diag want;
        const char* message;
    };
    // Bit 0 is set in both status and mask, so stat & mask is nonzero and the check has something
    // pending.
    const Step vblank{1, 1, 0, 0};
    const std::vector<Step> nine(9, vblank);
    // Four gaps of 300 give 1200, the first sum to reach the budget of 1000, so one check in four
    // goes on: 3 of 12, with 9 suppressed.
    const std::vector<Step> twelve_300(12, Step{1, 1, 300, 0});
    // What counts as pending is stat & mask: in the CD-ROM case the steps give 4, 4 and 5, and
    // only the last includes the VBlank bit.
    const Case cases[] = {
        {"no policy", nullptr, nullptr, nine, {0, 0, 0, 9, 0, 0}, ""},
        {"rate limit 3 lets every third through",
         "PSX_OVERLAY_IRQ_RATELIMIT",
         "3",
         nine,
         {0, 6, 0, 3, 0, 0},
         "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 3 call(s)"},
        {"rate limit 0 is taken as 1",
         "PSX_OVERLAY_IRQ_RATELIMIT",
         "0",
         nine,
         {0, 0, 0, 9, 0, 0},
         "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)"},
        {"suppression lets nothing through",
         "PSX_OVERLAY_IRQ_SUPPRESS",
         "1",
         nine,
         {0, 9, 0, 0, 0, 0},
         "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot"},
        {"budget of 1000 at checks 300 apart",
         "PSX_OVERLAY_IRQ_BUDGET",
         "1000",
         twelve_300,
         {0, 9, 0, 3, 0, 0},
         "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 1000 guest cycle(s)"},
        {"CD-ROM only is held back until VBlank is pending too",
         "PSX_OVERLAY_IRQ_NO_CDROM",
         "1",
         {{4, 4, 0, 0}, {4, 5, 0, 0}, {5, 5, 0, 0}},
         {0, 2, 0, 1, 0, 0},
         "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed"},
        {"nothing pending", nullptr, nullptr, {{1, 0, 0, 0}, {0, 1, 0, 0}}, {0, 0, 2, 0, 0, 0}, ""},
        {"a unit takes no check", nullptr, nullptr, {{1, 1, 0, 1}, {1, 1, 0, 0}}, {1, 0, 0, 1, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.env, c.value);
        EXPECT_STREQ(overlay_loader_last_msg(), c.message);
        cpu.cop0[PSX_CPU_SR] = 0;  // interrupts off: a check that goes on stops at the status register
        for (const Step& s : c.steps) {
            psx_cycle_count += s.cycles_before;
            i_stat = s.stat;
            i_mask = s.mask;
            g_call_unit_depth = s.unit_depth;
            overlay_ci_wrapper(&cpu);
            g_call_unit_depth = 0;
        }
        const Diag d = diag();
        EXPECT_EQ(d.unit, c.want.unit);
        EXPECT_EQ(d.supp, c.want.supp);
        EXPECT_EQ(d.none, c.want.none);
        EXPECT_EQ(d.sr, c.want.sr);
        EXPECT_EQ(d.enter, 0u);
        // Running the fixture's own pair by hand gives each case a fresh machine and an unset
        // switch. It ends on SetUp because the framework calls TearDown once more after the test
        // body.
        TearDown();
        SetUp();
    }
}

TEST_F(OverlayIrq, the_debug_server_sets_suppression) {
    start(nullptr, nullptr);
    // A rate of 2 lets every second check through, so the four checks below leave 2 suppressed.
    overlay_loader_set_irq_suppress(1, 2);
    i_stat = i_mask = 1;
    for (int i = 0; i < 4; ++i) overlay_ci_at_wrapper(&cpu, 0x80100000u);
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(rate, 2u);
    EXPECT_EQ(suppressed, 2u);
    overlay_loader_set_irq_suppress(0, 0);
    overlay_loader_get_irq_suppress(&on, nullptr, &suppressed);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(suppressed, 0u) << "setting it resets the count";
}

TEST_F(OverlayIrq, the_charge_slot_scales_and_commits) {
    start(nullptr, nullptr);
    const uint32_t saved_recip = g_psx_gcs_recip_q16;
    const uint64_t c0 = psx_cycle_count;
    overlay_cpu_charge(10);
    EXPECT_EQ(psx_cycle_count, c0 + 10) << "1:1 charges as given";
    // The factor is a 16-bit fraction: 3 * 0x8000 = 0x18000, which is 1 whole cycle with 0x8000
    // left over. The next charge of 1 adds 0x8000 to that remainder and makes exactly one more
    // cycle.
    g_psx_gcs_recip_q16 = 0x8000;  // half speed
    g_psx_gcs_frac = 0;
    overlay_cpu_charge(3);
    EXPECT_EQ(psx_cycle_count, c0 + 11);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u) << "the remainder is kept";
    overlay_cpu_charge(1);
    EXPECT_EQ(psx_cycle_count, c0 + 12);
    // Back at 1:1 with no remainder, the last step adds just 5 + 2 = 7 cycles, from c0 + 12 to c0
    // + 19.
    g_psx_gcs_recip_q16 = saved_recip;
    g_psx_gcs_frac = 0;
    g_psx_cyc_batch = 5;
    overlay_cpu_charge(2);
    EXPECT_EQ(psx_cycle_count, c0 + 19) << "the open batch is committed with it";
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    // Ties the functions these tests call directly to the entries of the callback table.
    const OverlayCallbacks* t = overlay_loader_callbacks();
    EXPECT_EQ((void*)t->cpu_charge, (void*)&overlay_cpu_charge);
    EXPECT_EQ((void*)t->ci_wrapper, (void*)&overlay_ci_wrapper);
    EXPECT_EQ((void*)t->ci_at_wrapper, (void*)&overlay_ci_at_wrapper);
}

}  // namespace
