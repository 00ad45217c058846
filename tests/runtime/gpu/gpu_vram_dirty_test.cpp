// VRAM dirty-row mask: answers with tracking off, marking with wrap-around,
// the GP0 image port and the verify switch.
#include <cstdlib>

#include "gpu_core_fixture.h"
#include "platform/env.h"
#include "runtime/gpu/gpu_vram_dirty.h"

namespace {

class GpuVramDirtyTest : public GpuCoreTest {
protected:
    // Tracking is global, so it is switched off for the tests of other fixtures that follow,
    // before the base class tears down.
    void TearDown() override {
        gpu_vram_dirty_set_tracking(0);
        GpuCoreTest::TearDown();
    }
    // One bit per row, 64 rows to a word: row 200 is bit 8 of word 3.
    static bool row(int r) { return (gpu_vram_dirty_mask()[r >> 6] >> (r & 63)) & 1; }
};

TEST_F(GpuVramDirtyTest, tracking_off_reports_every_row_dirty) {
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    // With tracking off a mark is ignored. The count and the any query answer that all rows are
    // dirty without the mask, whose bit 3 stays 0.
    gpu_vram_dirty_mark_rows(3, 1);
    EXPECT_FALSE(row(3));
}

TEST_F(GpuVramDirtyTest, switching_on_starts_all_dirty_until_cleared) {
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_tracking(), 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
}

TEST_F(GpuVramDirtyTest, marking_wraps_at_row_512) {
    struct Case {
        const char* name;
        void (*mark)();
        // Rows expected to be set, padded with -1; count catches rows marked beyond these.
        int rows[4];
        int count;
    };
    // Row numbers are taken modulo 512: 510 + 4 rows gives 510, 511, 0 and 1, and 515 becomes 3. A
    // rectangle without width marks nothing, whatever its height.
    const Case cases[] = {
        {"rows 510 + 4", [] { gpu_vram_dirty_mark_rows(510, 4); }, {510, 511, 0, 1}, 4},
        {"rect y 511 h 2", [] { gpu_vram_dirty_mark_rect(900, 511, 5, 2); }, {511, 0, -1, -1}, 2},
        {"row 515 is 3", [] { gpu_vram_dirty_mark_row_impl(515); }, {3, -1, -1, -1}, 1},
        {"rect of zero width", [] { gpu_vram_dirty_mark_rect(0, 7, 0, 3); }, {-1, -1, -1, -1}, 0},
    };
    gpu_vram_dirty_set_tracking(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_vram_dirty_clear();
        c.mark();
        EXPECT_EQ(gpu_vram_dirty_row_count(), c.count);
        for (int r : c.rows) {
            if (r >= 0) {
                EXPECT_TRUE(row(r)) << r;
            }
        }
    }
}

TEST_F(GpuVramDirtyTest, full_height_marks_make_everything_dirty) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(0, 0, 1, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    // 600 rows pass over some rows twice; the count stays at 512 because it counts rows, not
    // marks.
    gpu_vram_dirty_mark_rows(0, 600);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
}

TEST_F(GpuVramDirtyTest, image_upload_marks_its_rows) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    gp0::Stream().upload(0, 200, 2, 2, {1, 2, 3, 4}).send();
    EXPECT_TRUE(row(200));
    EXPECT_TRUE(row(201));
    EXPECT_FALSE(row(202));
}

TEST_F(GpuVramDirtyTest, vram_clearing_reset_marks_everything) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    // gpu_init wipes VRAM, so each row counts as changed even though nothing was drawn.
    gpu_init();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
}

TEST(GpuVramDirtyVerify, switch_needs_a_value_not_starting_with_zero) {
    struct Case {
        const char* value;
        int expect;
    };
    for (const Case& c : {Case{"1", 1}, Case{"0", 0}, Case{"", 0}, Case{nullptr, 0}, Case{"yes", 1}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
        else
            unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
        // Both the environment cache and the switch remember an earlier answer, so both are
        // dropped before the new value is asked for.
        platform::env_reset_cache_for_tests();
        gpu_vram_dirty_verify_reset_for_tests();
        EXPECT_EQ(gpu_vram_dirty_verify_enabled(), c.expect);
    }
    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
    platform::env_reset_cache_for_tests();
    gpu_vram_dirty_verify_reset_for_tests();
}

}  // namespace
