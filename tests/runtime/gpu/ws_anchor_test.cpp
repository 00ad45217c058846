// HUD anchoring in x-squash mode and the native-wide fix-ups of 2D elements:
// the scaling rule, UI groups, the HUD shift, the backdrop stretch and the
// backdrop coverage record.
#include <gtest/gtest.h>

#include "ws_fixture.h"

namespace {

using WsAnchor = WsTest;

TEST_F(WsAnchor, scaling_about_a_point_rounds_halves_away_from_zero) {
    gpu_ws_configure(16, 9, 0, 0, 1);  // 3/4
    struct Case {
        int32_t x, a, want;
    } cases[] = {
        {300, 320, 305},  // -20*3 = -60, (-60 - 2)/4 = -15
        {340, 320, 335},  // (60 + 2)/4 = 15
        {322, 320, 322},  // (6 + 2)/4 = 2
        {318, 320, 318},  // (-6 - 2)/4 = -2
        {0, 160, 40},     // (-480 - 2)/4 = -120
        {160, 160, 160},
    };
    for (const Case& c : cases) EXPECT_EQ(ws_scale_about(c.x, c.a), c.want) << c.x << " about " << c.a;
    EXPECT_EQ(ws_scale_width(16), 12);
    EXPECT_EQ(ws_scale_width(1), 1);  // (3 + 2)/4 = 1
    EXPECT_EQ(ws_scale_width(0), 1);  // never below 1
}

TEST_F(WsAnchor, anchor_points_are_the_edges_and_centre_of_the_displayed_area) {
    EXPECT_EQ(ws_anchor_point(-1), 0);
    EXPECT_EQ(ws_anchor_point(0), 160);
    EXPECT_EQ(ws_anchor_point(1), 320);
}

WsUiItem box(uint32_t family, int32_t x, int32_t w, int32_t y, int32_t h) {
    WsUiItem it{};
    it.family = family;
    it.x = x;
    it.w = w;
    it.y = y;
    it.h = h;
    return it;
}

TEST_F(WsAnchor, hud_boxes_join_within_24_pixels_and_4_lines_or_with_one_family) {
    struct Case {
        int32_t gap_x, gap_y;
        uint32_t fam_b;
        bool joined;
    } cases[] = {
        {24, 4, 2, true},   // close on both axes, families differ
        {25, 4, 2, false},  // one pixel too far
        {25, 4, 1, false},  // a horizontal gap above 24 never joins
        {24, 5, 2, false},  // a line too far and families differ
        {24, 50, 1, true},  // same family: vertical gap does not matter
        {0, 0, 2, true},    // touching
    };
    for (const Case& c : cases) {
        WsUiItem items[2] = {box(1, 10, 20, 10, 10), box(c.fam_b, 30 + c.gap_x, 20, 20 + c.gap_y, 10)};
        ws_ui_group_assign(items, 2, 320, 0, 0);
        EXPECT_EQ(items[1].root == items[0].root, c.joined) << c.gap_x << "," << c.gap_y;
    }
}

TEST_F(WsAnchor, a_group_anchors_by_thirds_and_a_boundary_centre_goes_to_the_centre) {
    // e = 3*min + 3*max against 2W and 4W; W = 300 so that e can equal 600.
    struct Case {
        int32_t x, w, want;
    } cases[] = {
        {89, 20, 0},     // e = 267 + 327 = 594 < 600
        {90, 20, 150},   // e = 600 = 2W: centre
        {190, 20, 150},  // e = 1200 = 4W: still centre
        {191, 20, 300},  // e = 1203 > 4W
    };
    for (const Case& c : cases) {
        WsUiItem it[1] = {box(1, c.x, c.w, 0, 4)};
        ws_ui_group_assign(it, 1, 300, 0, 0);
        EXPECT_EQ(it[0].anchor_x, c.want) << c.x;
    }
    WsUiItem dense[2] = {box(1, 0, 10, 0, 4), box(1, 290, 10, 0, 4)};
    ws_ui_group_assign(dense, 2, 300, 1, 0);
    EXPECT_EQ(dense[0].anchor_x, 150);
    EXPECT_EQ(dense[1].anchor_x, 150);
    EXPECT_EQ(dense[1].root, 1);
    WsUiItem in_place[1] = {box(1, 10, 31, 0, 4)};
    ws_ui_group_assign(in_place, 1, 300, 0, 1);
    EXPECT_EQ(in_place[0].anchor_x, 25);                             // 10 + 31/2
    WsUiItem pair[2] = {box(1, 0, 10, 0, 4), box(1, 20, 10, 0, 4)};  // one group over 0..30
    ws_ui_group_assign(pair, 2, 300, 0, 1);
    EXPECT_EQ(pair[0].anchor_x, 15);
    EXPECT_EQ(pair[1].anchor_x, 15);
    EXPECT_EQ(pair[1].root, 0);
}

TEST_F(WsAnchor, the_single_rectangle_thirds_rule_pins_2w_to_the_centre) {
    // 6x + 3w against 2W and 4W, W = 300: both boundaries are the centre.
    struct Case {
        int32_t x, w, want;
    } cases[] = {{94, 10, 0}, {95, 10, 150}, {195, 10, 150}, {196, 10, 300}};
    for (const Case& c : cases)
        EXPECT_EQ(ws_ui_anchor_for_bounds(c.x, c.w, 300), c.want) << c.x << "+" << c.w;
}

TEST_F(WsAnchor, native_wide_hud_corners_move_edge_sprites_by_the_offset) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_nw_hud_corners(1);
    struct Case {
        int32_t x, w, want;
    } cases[] = {{10, 16, -53}, {152, 16, 0}, {300, 16, 53}};
    for (const Case& c : cases) EXPECT_EQ(ws_nw_hud_shift(c.x, c.w), c.want) << c.x;
    gpu_ws_set_nw_hud_corners(0);
    EXPECT_EQ(ws_nw_hud_shift(10, 16), 0);
}

TEST_F(WsAnchor, a_full_screen_backdrop_quad_stretches_over_the_reveal) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_nw_backdrop(1);
    int32_t x[4] = {0, 320, 0, 320}, y[4] = {0, 0, 240, 240};
    ws_nw_backdrop_stretch_quad(x, y);
    EXPECT_EQ(x[0], -53);
    EXPECT_EQ(x[1], 373);
    EXPECT_EQ(x[2], -53);
    EXPECT_EQ(x[3], 373);
    int32_t sx[4] = {0, 320, 0, 320}, sy[4] = {0, 0, 60, 60};  // 60 lines: not a backdrop
    ws_nw_backdrop_stretch_quad(sx, sy);
    EXPECT_EQ(sx[0], 0);
    EXPECT_EQ(sx[1], 320);
}

}  // namespace
