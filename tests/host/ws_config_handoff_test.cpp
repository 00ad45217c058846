// game.toml's [widescreen] presentation keys, its [widescreen.cull] sites
// and its [netplay] local viewport reach the widescreen layer and the guest
// cull hooks when the title configuration is handed off at start-up.
#include <gtest/gtest.h>

#include <string>

#include "config/config_test_util.h"
#include "host/frontend_control.h"
#include "host/host_settings.h"
#include "host/startup.h"
#include "host/window_modes.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_aspect_cone.h"
#include "runtime/gpu/ws_backdrop.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_interp_sites.h"
#include "runtime/gpu/ws_split.h"

namespace {

// Writes a temporary game.toml, runs the title handoff on it and compares the process-wide
// widescreen, cull, netplay and start-of-game state with what the text asked for. The netplay text
// goes before the [widescreen] header because a TOML key belongs to the last header above it, and
// the widescreen text goes last so it can open tables of its own. Stdout is captured around the
// call, and the active config path is put back because the record and the directory end with this
// function. The tests take a negative return as success and check state that outlives each
// handoff, so later tests undo what they changed.
int handoff(const std::string& widescreen, const std::string& netplay = "") {
    cfgtest::ConfigDir d;
    const auto toml =
        d.game_toml(std::string(cfgtest::kBase) + "[netplay]\n" + netplay + "[widescreen]\n" + widescreen);
    const char* const saved = g_active_config_path;
    StartupRecord r;
    r.cli.game_path = toml.string();
    testing::internal::CaptureStdout();
    const int rc = handoff_title_config(r);
    testing::internal::GetCapturedStdout();
    g_active_config_path = saved;
    return rc;
}

// Two handoffs run in one process: the first gives the checked settings values other than their
// defaults, the second has an empty [widescreen] table. Both halves are needed, since a setter
// that is never called would pass the second half alone.
TEST(WsConfigHandoff, widescreen_keys_land_in_the_presentation_setters) {
    ASSERT_LT(handoff("full_2d = true\n"
                      "gte_game_mode = true\n"
                      "gameplay_state_addr = \"0x80010000\"\n"
                      "gameplay_state_values = [\"0x7\", \"0x9\"]\n"
                      "clear_reveal = true\n"
                      "auto_ui_squash = true\n"
                      "auto_ui_anchor = \"in_place\"\n"
                      "auto_ui_size = \"proportional\"\n"
                      "nw_hud_corners = true\n"
                      "nw_left_hud_packet_lo = \"0x80020000\"\n"
                      "nw_left_hud_packet_hi = \"0x80021000\"\n"
                      "nw_backdrop = true\n"
                      "nw_flat_backdrop = true\n"
                      "nw_phase_backdrop = true\n"
                      "nw_textured_edges = true\n"
                      "nw_textured_edge_scale = 150\n"
                      "sprite_anchor_addr = \"0x80050000\"\n"
                      "hud_sprt_squash = true\n"),
              0);
    EXPECT_EQ(ws_full_2d, 1);
    EXPECT_EQ(ws_gte_game_mode_cfg, 1);
    EXPECT_EQ(ws_gameplay_state_addr, 0x80010000u);
    // The count is asserted before the array is indexed, so a short list stops the test instead of
    // comparing a leftover entry.
    ASSERT_EQ(ws_gameplay_state_value_count, 2);
    EXPECT_EQ(ws_gameplay_state_values[1], 9u);
    EXPECT_EQ(ws_clear_reveal, 1);
    EXPECT_EQ(ws_auto_ui_squash, 1);
    EXPECT_EQ(ws_auto_ui_in_place, 1);
    EXPECT_EQ(ws_auto_ui_proportional, 1);
    EXPECT_EQ(ws_nw_hud_corners, 1);
    // The packet bounds are kept as physical addresses: 0x80020000 loses its KSEG0 bit and becomes
    // 0x00020000. The gameplay-state and sprite-anchor addresses keep the form they were written
    // in, so the two kinds can't be compared without masking.
    EXPECT_EQ(ws_nw_left_hud_packet_lo, 0x00020000u);
    EXPECT_EQ(ws_nw_left_hud_packet_hi, 0x00021000u);
    EXPECT_EQ(ws_nw_backdrop, 1);
    EXPECT_EQ(gpu_ws_nw_flat_backdrop_enabled(), 1);
    EXPECT_EQ(ws_nw_phase_backdrop, 1);
    EXPECT_EQ(ws_nw_textured_edges, 1);
    EXPECT_EQ(g_ws_tex_edge_pct, 150);
    EXPECT_EQ(g_ws_anchor_addr, 0x80050000u);
    EXPECT_EQ(g_ws_hud_sprt, 1);

    // A title without the keys hands the defaults back.
    ASSERT_LT(handoff(""), 0);
    // The first handoff left each of these nonzero, so a zero here shows that an absent key is
    // written as its default and not skipped. Without that, one title's settings would carry over
    // to the next handoff.
    EXPECT_EQ(ws_full_2d, 0);
    EXPECT_EQ(ws_gameplay_state_value_count, 0);
    EXPECT_EQ(ws_auto_ui_squash, 0);
    EXPECT_EQ(ws_nw_hud_corners, 0);
    EXPECT_EQ(g_ws_tex_edge_pct, 0);
    EXPECT_EQ(g_ws_anchor_addr, 0u);
    EXPECT_EQ(g_ws_hud_sprt, 0);
}

// A mod's UI size lasts for its plan only: the reset after each commit puts
// back what game.toml chose, whichever way the mod turned it.
TEST(WsConfigHandoff, mod_plan_reset_restores_the_configured_ui_size) {
    // In each row mod_size is the opposite of configured, so the restore has to change the live
    // value to pass. The last row has no key and expects the same 0 as "original".
    struct Case {
        const char* widescreen;
        int configured, mod_size;
    } cases[] = {
        {"auto_ui_size = \"proportional\"\n", 1, 0},
        {"auto_ui_size = \"original\"\n", 0, 1},
        {"", 0, 1},
    };
    for (const Case& c : cases) {
        ASSERT_LT(handoff(c.widescreen), 0) << c.widescreen;
        // Two variables are in play: the _cfg record holds what the handoff chose, and
        // ws_auto_ui_proportional is the live value a mod may turn. The mod call must leave the
        // record alone, or the restore would have nothing to go back to.
        EXPECT_EQ(g_ws_auto_ui_proportional_cfg, c.configured) << c.widescreen;
        ASSERT_EQ(psx_mod_set_widescreen_hud_size(c.mod_size), 1) << c.widescreen;
        EXPECT_EQ(ws_auto_ui_proportional, c.mod_size) << c.widescreen;
        restore_configured_ui_size();
        EXPECT_EQ(ws_auto_ui_proportional, c.configured) << c.widescreen;
        EXPECT_EQ(g_ws_auto_ui_proportional_cfg, c.configured) << c.widescreen;  // the record stays
    }
    // The live size and the native-wide switch are process-wide. These handoffs name no
    // native_wide key, which turns native-wide on, so it is switched off again for the tests that
    // follow.
    gpu_ws_set_auto_ui_proportional(0);
    g_ws_native_wide = false;
}

// Every cull key reaches the hook that reads it: each table row below is a
// site of game.toml and what its hook answers at a margin of 53 pixels.
TEST(WsConfigHandoff, cull_sites_reach_their_hooks) {
    // The sites in the plain lists are separate instruction words, four bytes apart, so a key
    // wired to the wrong hook makes that hook answer 0 for its own address. Entries with an
    // "expected" word name the instruction at the address as well. One slti entry is written in
    // KSEG1 form to show that the segment does not matter.
    ASSERT_LT(handoff("native_wide = false\n"
                      "nw_full_mirror = true\n"
                      "precise_nclip = true\n"
                      "[[widescreen.signed_x_bound]]\n"
                      "address = \"0x80013000\"\n"
                      "expected = \"0x24020140\"\n"
                      "[widescreen.cull]\n"
                      "guard_pixels = 4\n"
                      "activation_guard_pixels = 2\n"
                      "bias_sites = [\"0x80011000\"]\n"
                      "slti_sites = [\"0x80011004\", \"0xA0011008\"]\n"
                      "range_sites = [\"0x8001100C\"]\n"
                      "bias_lower_sites = [\"0x80011010\"]\n"
                      "slti_lower_sites = [\"0x80011014\"]\n"
                      "negsub_sites = [\"0x80011018\"]\n"
                      "vxrange_sites = [\"0x8001101C\"]\n"
                      "depth_sites = [\"0x80011020\"]\n"
                      "plane_nx_sites = [\"0x80011024\"]\n"
                      "xclip_load_sites = [\"0x80011028\"]\n"
                      "bltz_sites = [\"0x8001102C\"]\n"
                      "bgez_sites = [\"0x80011030\"]\n"
                      "branch_keep_sites = [\"0x80011034\"]\n"
                      "clip_edge_x_load_sites = [\"0x80011038\"]\n"
                      "screen_w_imms = [\"0x100\", \"0x101\"]\n"
                      "auto_screen_x = true\n"
                      "[[widescreen.cull.keep]]\n"
                      "address = \"0x80012000\"\n"
                      "expected = \"0x28820010\"\n"
                      "result = 1\n"
                      "[[widescreen.cull.scale]]\n"
                      "address = \"0x80012004\"\n"
                      "expected = \"0x0085102A\"\n"
                      "operand = \"rt\"\n"
                      "half_extent = 160\n"
                      "[[widescreen.cull.masked_reject]]\n"
                      "address = \"0x80012008\"\n"
                      "expected = \"0x14800004\"\n"
                      "reject_mask = \"0x2\"\n"
                      "[[widescreen.cull.angle]]\n"
                      "address = \"0x8001200C\"\n"
                      "expected = \"0x24020200\"\n"
                      "[widescreen.cull.aspect_cone]\n"
                      "forward_addr = \"0x80012340\"\n"
                      "object_type_offset = 4\n"
                      "object_reg = 1\n"
                      "x_reg = 2\n"
                      "z_reg = 3\n"
                      "y_reg = 4\n"
                      "queue_capacities = [8, 8, 8]\n"
                      "[[widescreen.cull.aspect_cone.sites]]\n"
                      "address = \"0x80012010\"\n"
                      "expected = \"0x28820100\"\n"
                      "[widescreen.backdrop]\n"
                      "x_sites = [\"0x80012014\"]\n"
                      "[[draw_distance.clamp]]\n"
                      "address = \"0x80012018\"\n"
                      "expected = \"0x24840010\"\n"
                      "reg = 4\n"
                      "max = 100\n"),
              0);
    // With 53 pixels revealed on each side, a 320-pixel display becomes 320 + 2 * 53 = 426 wide.
    // The override fixes the margin for the numbers below, so they don't depend on a window or
    // display mode.
    gpu_ws_set_margin_override(53);  // every hook widens
    // The key only labels a failure. The address is what the hook is asked, and it may differ in
    // segment from the configured one: bias_sites lists 0x80011000 and is looked up as 0x00011000,
    // and 0xA0011008 is looked up as 0x80011008.
    struct Case {
        const char* key;
        int (*lookup)(uint32_t);
        uint32_t address;
    } lists[] = {
        {"bias_sites", psx_ws_is_cull_bias_site, 0x00011000u},
        {"slti_sites", psx_ws_is_cull_slti_site, 0x80011004u},
        {"slti_sites (KSEG1 form)", psx_ws_is_cull_slti_site, 0x80011008u},
        {"range_sites", psx_ws_is_cull_range_site, 0x8001100Cu},
        {"bias_lower_sites", psx_ws_is_cull_bias_lower_site, 0x80011010u},
        {"slti_lower_sites", psx_ws_is_cull_slti_lower_site, 0x80011014u},
        {"negsub_sites", psx_ws_is_cull_negsub_site, 0x80011018u},
        {"vxrange_sites", psx_ws_is_cull_vxrange_site, 0x8001101Cu},
        {"depth_sites", psx_ws_is_cull_depth_site, 0x80011020u},
        {"plane_nx_sites", psx_ws_is_cull_plane_nx_site, 0x80011024u},
        {"xclip_load_sites", psx_ws_is_cull_xclip_load_site, 0x80011028u},
        {"bltz_sites", psx_ws_is_cull_bltz_site, 0x8001102Cu},
        {"bgez_sites", psx_ws_is_cull_bgez_site, 0x80011030u},
        {"branch_keep_sites", psx_ws_is_cull_branch_keep_site, 0x80011034u},
        {"clip_edge_x_load_sites", psx_ws_is_cull_clip_edge_x_load_site, 0x80011038u},
        {"x_sites", psx_ws_is_backdrop_site, 0x80012014u},
    };
    for (const Case& c : lists) {
        EXPECT_EQ(c.lookup(c.address), 1) << c.key;
        // The cull lists end at 0x80011038, so adding 0x40 to even the first address gives
        // 0x80011040, past them all. The backdrop site moves to 0x80012054, which is not listed
        // either. A hook that answers 1 for everything fails here.
        EXPECT_EQ(c.lookup(c.address + 0x40u), 0) << c.key;
    }
    EXPECT_EQ(ws_cull_guard_pixels_value(), 4);
    // The activation margin is the 53-pixel margin plus activation_guard_pixels: 53 + 2 = 55. The
    // separate guard_pixels value of 4 takes no part in it.
    EXPECT_EQ(psx_ws_activation_margin(), 55);
    // No clip_edge_width: the first screen-width immediate is the right edge.
    EXPECT_EQ(psx_ws_clip_edge_width(), 256);
    // 257 is 0x101, the second entry of screen_w_imms, so the whole list has to arrive and not
    // just the entry that sets the clip edge.
    EXPECT_EQ(psx_ws_is_cull_w_imm(257), 1);
    EXPECT_EQ(psx_ws_auto_cull_on(), 1);
    // The site is matched by address and by instruction word together, both as given in the
    // signed_x_bound table.
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80013000u, 0x24020140u), 1);
    // The right bound moves out by the margin alone: 320 + 53 = 373, with neither guard added.
    EXPECT_EQ(psx_ws_screen_x_bound(320), 373);

    // 9 is neither of the answers a comparison can give, so a keep hook that reports a match
    // without writing its result is caught.
    uint32_t out = 9;
    ASSERT_EQ(psx_ws_cull_keep_site(0x80012000u, 0x28820010u, 0, &out), 1);
    EXPECT_EQ(out, 1u);  // the configured result, not the vanilla 0
    // rt scaled by (160 + 53) / 160: 160 becomes 213, so 200 < 213.
    ASSERT_EQ(psx_ws_cull_scale_site(0x80012004u, 0x0085102Au, 200, 160, &out), 1);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(psx_ws_masked_reject_site(0x80012008u, 0x14800004u, 0x1u, 1), 0);  // flag 1 is not in the mask
    // In this call and the one before it, the last argument is the opposite of the expected
    // answer, so a hook that merely handed it back would fail both. Flag value 0x2 is in
    // reject_mask and 0x1 is not.
    EXPECT_EQ(psx_ws_masked_reject_site(0x80012008u, 0x14800004u, 0x2u, 0), 1);
    ASSERT_EQ(psx_ws_angle_site(0x8001200Cu, 0x24020200u, &out), 1);
    // The configured word is an addiu that loads 0x200, and the hook has to answer with a wider
    // angle. The cast makes the comparison signed, so a negative result can't pass as a huge
    // unsigned one.
    EXPECT_GT(int32_t(out), 0x200);
    uint8_t cone[4 + 64] = {};
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80012010u, cone), 1);
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);  // nw_full_mirror keeps the wide target drawn
    EXPECT_FALSE(g_ws_native_wide);
    EXPECT_NE(psx_ws_interp_sites_live(), 0);

    // A title without the keys leaves nothing listed; native-wide is the default.
    ASSERT_LT(handoff(""), 0);
    for (const Case& c : lists) {
        if (c.lookup == psx_ws_is_backdrop_site) continue;  // an empty x_sites keeps the last list
        EXPECT_EQ(c.lookup(c.address), 0) << c.key;
    }
    // The same address and instruction word matched before the second handoff. A 0 now means the
    // hook no longer claims the site, not that the comparison came out false.
    EXPECT_EQ(psx_ws_cull_keep_site(0x80012000u, 0x28820010u, 0, &out), 0);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80012010u, cone), 0);
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 0);
    EXPECT_EQ(psx_ws_auto_cull_on(), 0);
    EXPECT_EQ(psx_ws_clip_edge_width(), 320);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
    EXPECT_TRUE(g_ws_native_wide);
    // The override, the backdrop list and the screen immediates outlive the test. The backdrop
    // list has to be cleared explicitly because the empty handoff above left 0x80012014 in it.
    gpu_ws_set_margin_override(-1);
    psx_ws_set_backdrop_sites(nullptr, 0);
    const uint32_t w[2] = {320, 321}, h[2] = {224, 241};  // the built-in immediates
    gpu_ws_set_cull_imms(w, 2, h, 2);
    g_ws_native_wide = false;
}

// The rows run in order in one process, so each also checks that the handoff replaces what the row
// before it set. The aspect is stored as a number: 0 without a key, then 1 for 16:9, 2 for 21:9, 3
// for adaptive and 4 for fixed.
TEST(WsConfigHandoff, netplay_local_viewport_reaches_the_split_screen_layer) {
    struct Case {
        const char* netplay;
        int viewport, aspect;
        bool projection;
        // native_cfg is 1 when a split viewport is set and the renderer is either left out or
        // "native_wide". It is 0 both without a viewport and with the projection renderer, so
        // projection is needed to tell those two apart.
        int native_cfg, width_site;
    } cases[] = {
        {"", 0, 0, false, 0, 0},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"16:9\"\n", 1, 1, false, 1, 0},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"21:9\"\n"
         "local_viewport_renderer = \"native_wide\"\n",
         1, 2, false, 1, 0},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"adaptive\"\n"
         "local_viewport_renderer = \"projection\"\nlocal_viewport_width_sites = [\"0x80014000\"]\n",
         1, 3, true, 0, 1},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"fixed\"\n", 1, 4, false, 1, 0},
    };
    for (const Case& c : cases) {
        ASSERT_LT(handoff("", c.netplay), 0) << c.netplay;
        EXPECT_EQ(g_netplay_local_viewport, c.viewport) << c.netplay;
        EXPECT_EQ(g_netplay_local_viewport_aspect, c.aspect) << c.netplay;
        EXPECT_EQ(g_netplay_local_viewport_projection, c.projection) << c.netplay;
        EXPECT_EQ(ws_local_viewport_native_cfg(), c.native_cfg) << c.netplay;
        // Only the projection row lists 0x80014000. The "fixed" row after it expects 0 again,
        // which shows that a handoff without the key empties the list.
        EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80014000u), c.width_site) << c.netplay;
    }
    g_ws_native_wide = false;
}

// The entry point is registered, so the game proper starts when it runs
// (and widescreen may engage). This program carries no native code for the
// title's text, so the interpreter may still run it from its load address
// once the start has made the loaded image clean.
TEST(WsConfigHandoff, the_entry_point_marks_the_start_of_the_game) {
    // The started flag is process-wide and stays set once marked, so it is cleared first;
    // otherwise the check that an ordinary address leaves it at 0 could fail because of an earlier
    // run.
    fntrace_reset_for_tests();
    const uint32_t saved_floor = g_overlay_region_floor;
    ASSERT_LT(handoff(""), 0);
    EXPECT_EQ(g_overlay_region_floor, 0x10000u);  // not the text end 0x11000
    g_overlay_region_floor = saved_floor;
    CPUState cpu{};
    // 0x80030000 is not the entry point, so running it must not count as the start of the game.
    fntrace_maybe_mark_game_started(&cpu, 0x80030000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    // 0xA0010000 is physical address 0x10000 seen through KSEG1, and reaching the entry in that
    // form is enough to mark the start.
    fntrace_maybe_mark_game_started(&cpu, 0xA0010000u);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    fntrace_reset_for_tests();
    g_ws_native_wide = false;
}

}  // namespace
