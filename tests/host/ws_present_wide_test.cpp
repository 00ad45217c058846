// The software presenter's wide picture: in native-wide presentation the
// whole wide surface (display width plus the reveal) fills the window, and a
// wide surface that cannot be read out falls back to the canonical picture
// within the same frame, marked in the present ring.
#include <gtest/gtest.h>

#include <cstdint>

#include <SDL2/SDL.h>

#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/present_diag.h"
#include "host/present_sw.h"
#include "host/window_modes.h"
#include "runtime/core/bus_deps.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "support/gp0_stream.h"
#include "sw_present_target.h"

namespace {

class WidePresent : public ::testing::Test {
protected:
    void SetUp() override {
        host_osd_reset_for_tests();
        present_sw_reset_for_tests();
        present_diag_reset_for_tests();
        screen_.save();
        g_video_scale = 1;
        g_video_aa = 0;
        ASSERT_TRUE(screen_.open(852, 480));
        gr_set_backend(0);
        gpu_init();
        gpu_write_gp1(0x03000000u);  // 320 x 240 at the origin, enabled
        gpu_write_gp1(0x06000000u | 0x200u | 0xC00u << 12);
        gpu_write_gp1(0x07000000u | 16u | 256u << 10);
        gpu_write_gp1(0x08000000u | 1u);
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 2);
        saved_engaged_ = g_ws_engaged;
        g_ws_engaged = true;
        s_frame_count += 1000;
    }
    void TearDown() override {
        g_ws_engaged = saved_engaged_;
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gr_wide_configure(0, 0);
        screen_.restore();
        present_sw_reset_for_tests();
    }
    uint32_t screen(int x, int y) const {
        return screen_.pixel(x, y);
    }
    PresentRingEntry last() const {
        PresentRingEntry e{};
        present_ring_get(present_ring_total() - 1, &e);
        return e;
    }
    host_test::SwPresentTarget screen_;
    bool saved_engaged_ = false;
};

TEST_F(WidePresent, a_native_wide_frame_fills_the_window_with_all_426_columns) {
    // A full-screen quad covers the revealed columns too (-53 .. 373).
    gp0::Stream()
        .draw_area_top_left(0, 0)
        .draw_area_bottom_right(319, 239)
        .flat_quad(0x0000FF, {0, 0}, {320, 0}, {0, 240}, {320, 240})
        .send();
    ASSERT_EQ(ws_nw_extra(), 106);
    host_present_frame();
    const PresentRingEntry e = last();
    EXPECT_EQ(e.kind, PRESENT_KIND_WIDE);
    EXPECT_EQ(e.display_width, 320);
    EXPECT_EQ(e.source_width, 426);
    EXPECT_EQ(e.fallback, 0);
    EXPECT_EQ(e.nw_extra, 106);   // the widescreen values of the frame ride along
    EXPECT_EQ(e.world_scene, 1);  // the full-2D switch passes the gate
    EXPECT_EQ(e.native_43, 0);
    EXPECT_EQ(e.backdrop_veto, 0);
    EXPECT_EQ(e.tag_age, (int32_t)((uint32_t)s_frame_count + 1000u));  // the reset stamps tags 1000 frames back
    EXPECT_EQ(screen(2, 240), 0xFFF80000u);    // a revealed column at the window's left edge
    EXPECT_EQ(screen(849, 240), 0xFFF80000u);  // and at its right edge
}

TEST_F(WidePresent, a_wide_surface_that_cannot_be_read_falls_back_to_the_canonical_picture) {
    gp0::Stream()
        .draw_area_top_left(0, 0)
        .draw_area_bottom_right(319, 239)
        .flat_quad(0x0000FF, {0, 0}, {320, 0}, {0, 240}, {320, 240})
        .send();
    gr_wide_configure(0, 0);  // the surfaces are gone
    host_present_frame();
    const PresentRingEntry e = last();
    EXPECT_EQ(e.kind, PRESENT_KIND_CANONICAL);
    EXPECT_EQ(e.fallback, 1);
    EXPECT_EQ(e.source_width, 320);
    EXPECT_EQ(screen(2, 240) & 0xFFF8F8F8u, 0xFFF80000u);  // the display area, stretched over the window
}

TEST_F(WidePresent, frame_blending_covers_the_whole_wide_picture) {
    setenv("PSX_FRAME_BLEND", "1", 1);  // read at the first present after the reset
    for (uint32_t colour : {0x0000FFu, 0x00FF00u}) {
        gp0::Stream()
            .draw_area_top_left(0, 0)
            .draw_area_bottom_right(319, 239)
            .flat_quad(colour, {0, 0}, {320, 0}, {0, 240}, {320, 240})
            .send();
        host_present_frame();
    }
    unsetenv("PSX_FRAME_BLEND");
    ASSERT_EQ(last().kind, PRESENT_KIND_WIDE);
    // Red, then green: every pixel is their average, the bottom rows of the
    // 426-wide picture as well as the top ones.
    for (int y : {2, 240, 477})
        for (int x : {2, 426, 849}) EXPECT_EQ(screen(x, y), 0xFF7C7C00u) << x << "," << y;
}

TEST_F(WidePresent, a_vetoed_frame_is_pillarboxed) {
    gpu_ws_set_full_2d(0);  // no gate passes: the decision presents 4:3
    host_present_frame();
    EXPECT_EQ(last().kind, PRESENT_KIND_NATIVE43);
}

}  // namespace
