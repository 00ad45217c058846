// game.toml's [widescreen] presentation keys reach the widescreen layer when
// the title configuration is handed off at start-up.
#include <gtest/gtest.h>

#include <string>

#include "config/config_test_util.h"
#include "host/host_settings.h"
#include "host/startup.h"
#include "host/window_modes.h"
#include "runtime/gpu/ws.h"

namespace {

int handoff(const std::string& widescreen) {
    cfgtest::ConfigDir d;
    const auto toml = d.game_toml(std::string(cfgtest::kBase) + "[widescreen]\n" + widescreen);
    const char* const saved = g_active_config_path;
    StartupRecord r;
    r.cli.game_path = toml.string();
    testing::internal::CaptureStdout();
    const int rc = handoff_title_config(r);
    testing::internal::GetCapturedStdout();
    g_active_config_path = saved;
    return rc;
}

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
    ASSERT_EQ(ws_gameplay_state_value_count, 2);
    EXPECT_EQ(ws_gameplay_state_values[1], 9u);
    EXPECT_EQ(ws_clear_reveal, 1);
    EXPECT_EQ(ws_auto_ui_squash, 1);
    EXPECT_EQ(ws_auto_ui_in_place, 1);
    EXPECT_EQ(ws_auto_ui_proportional, 1);
    EXPECT_EQ(ws_nw_hud_corners, 1);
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
    EXPECT_EQ(ws_full_2d, 0);
    EXPECT_EQ(ws_gameplay_state_value_count, 0);
    EXPECT_EQ(ws_auto_ui_squash, 0);
    EXPECT_EQ(ws_nw_hud_corners, 0);
    EXPECT_EQ(g_ws_tex_edge_pct, 0);
    EXPECT_EQ(g_ws_anchor_addr, 0u);
    EXPECT_EQ(g_ws_hud_sprt, 0);
}

}  // namespace
