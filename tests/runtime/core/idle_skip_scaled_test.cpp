// Idle skip under a guest cycle scale: iterations whose scaled charges do
// not add up to whole cycles are skipped exactly as they would have run, so
// a machine that skips and one that runs every iteration meet the event at
// the same cycle with the same remainder.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_video_timing.h"

namespace {

constexpr uint32_t kLoopPc = 0x80010000u;

struct Landing {
    uint64_t cycle = 0;
    uint32_t frac = 0;
    uint64_t skips = 0;
    uint32_t counter = 0;
};

class IdleSkipScaled : public ::testing::Test {
protected:
    CPUState cpu;
    void TearDown() override {
        g_idle_skip_enabled = -1;
        i_mask = 0;
        psx_guest_cycle_scale_set(1);
        coreb_reset_clock();
    }
    // A wait loop charging `charge` guest cycles per pass at `scale`, the
    // VBlank `away` cycles off; runs until the pass whose check sees it.
    Landing run(bool skipping, uint32_t scale, uint32_t charge, uint32_t away, bool counts) {
        coreb_reset_bus(false);
        coreb_reset_clock();
        coreb_init_cpu(&cpu);
        interrupts_init();
        psx_guest_cycle_scale_set(scale);
        i_mask = 0x1;
        g_idle_skip_enabled = skipping ? 1 : 0;
        g_idle_note_suppress = 0;
        g_idle_skip_count = 0;
        cpu.gpr[7] = 1000000;
        interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - away);
        // An odd remainder to start from, as a running machine has one.
        psx_cyc_charge(5);
        psx_idle_skip_reset_detector(psx_get_cycle_count());
        psx_idle_note_check(&cpu, kLoopPc);
        for (int i = 0; i < 2000000 && !(i_stat & 1u); ++i) {
            if (counts) cpu.gpr[7]--;
            psx_cyc_charge(charge);
            psx_idle_note_check(&cpu, kLoopPc);
        }
        return {psx_get_cycle_count(), g_psx_gcs_frac, g_idle_skip_count, cpu.gpr[7]};
    }
};

TEST_F(IdleSkipScaled, a_skip_lands_where_the_iterations_would_have) {
    struct Case {
        uint32_t scale, charge, away;
        bool counts;
    } cases[] = {
        {3, 48, 100000, false}, {3, 49, 100000, false}, {3, 3, 5000, false},  {5, 7, 90000, false},
        {3, 48, 100000, true},  {64, 100, 300000, false}, {1, 20, 10000, false}, {2, 33, 70001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", " << c.charge << " cycles a pass, VBlank "
                                        << c.away << " away" << (c.counts ? ", counting down" : ""));
        const Landing ran = run(false, c.scale, c.charge, c.away, c.counts);
        const Landing skipped = run(true, c.scale, c.charge, c.away, c.counts);
        EXPECT_EQ(ran.skips, 0u);
        EXPECT_EQ(skipped.cycle, ran.cycle);
        EXPECT_EQ(skipped.frac, ran.frac);
        EXPECT_EQ(skipped.counter, ran.counter);
        EXPECT_GE(skipped.skips, 1u) << "passes of a fraction of a cycle more or less are skipped too";
    }
}

}  // namespace
