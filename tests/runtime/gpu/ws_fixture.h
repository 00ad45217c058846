// Shared set-up of the widescreen tests: the GPU core fixture with every
// widescreen switch back at its start value, a 320 x 240 display at the VRAM
// origin, and a frame clock far from earlier tests' tags.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu_core_fixture.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/ws.h"

inline void ws_test_defaults() {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_clear_reveal(0);
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_auto_ui_in_place(0);
    gpu_ws_set_auto_ui_proportional(0);
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(0, 0);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_world_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_nw_hud_tag_rects(0);
}

// Display of w x 240 at the VRAM origin (w 256 or 320), enabled, 15-bit.
inline void ws_test_display(int w = 320) {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x200u | 0xC00u << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000000u | (w == 256 ? 0u : 1u));
}

class WsTest : public GpuCoreTest {
public:
    void SetUp() override {
        GpuCoreTest::SetUp();
        ws_test_defaults();
        s_frame_count += 1000;    // every tag of an earlier test is long stale
        gr_wide_configure(0, 0);  // no wide surface left from an earlier test
        gr_wide_disable_target();
        ws_test_display();
    }
    void TearDown() override {
        ws_test_defaults();
        GpuCoreTest::TearDown();
    }
    static void next_frame(uint32_t n = 1) { s_frame_count += n; }
    static uint32_t frame() { return (uint32_t)s_frame_count; }
    // Runs a stream with every word coming from guest address `addr` on, as
    // DMA would, so the packet has a source.
    static void send_from(const gp0::Stream& s, uint32_t addr) {
        const std::vector<uint32_t>& w = s.data();
        for (size_t i = 0; i < w.size(); ++i) {
            psx_write_word(addr + 4u * (uint32_t)i, w[i]);
            gpu_set_gp0_source(addr + 4u * (uint32_t)i);
            gpu_write_gp0(w[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
    }
    // Writes a packet at header address a (its words from a + 4 on).
    static void place_packet(uint32_t a, const gp0::Stream& s) {
        const std::vector<uint32_t>& w = s.data();
        psx_write_word(a, (uint32_t)w.size() << 24 | 0xFFFFFF);
        for (size_t i = 0; i < w.size(); ++i) psx_write_word(a + 4 + 4u * (uint32_t)i, w[i]);
    }
};
