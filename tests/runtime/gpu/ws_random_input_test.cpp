// Guest-built input the widescreen layer must survive in every mode: random
// ordering tables (loops and wild pointers included) for the prepass and its
// checks, and primitives with extreme coordinates, tags and configurations.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "ws_fixture.h"

namespace {

using WsRandomInput = WsTest;

// The first 0x4000 bytes hold 256 list nodes of 0x40 bytes each; single packets start at + 0x8000.
constexpr uint32_t kBase = 0x800B0000u;

// Opcodes that neither halt nor start a transfer or a polyline.
uint8_t pick_opcode(std::mt19937& rng) {
    static const uint8_t ops[] = {0x02, 0x20, 0x22, 0x24, 0x26, 0x28, 0x2A, 0x2C, 0x2E, 0x30, 0x32, 0x34,
                                  0x36, 0x38, 0x3A, 0x3C, 0x3E, 0x40, 0x42, 0x50, 0x60, 0x62, 0x64, 0x66,
                                  0x68, 0x6C, 0x70, 0x74, 0x78, 0x7C, 0xE1, 0xE3, 0xE4, 0xE5};
    // The entries are one byte each, so sizeof gives their number.
    return ops[rng() % sizeof ops];
}

void configure(int mode, std::mt19937& rng) {
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_set_auto_ui_proportional((int)(rng() & 1));
    gpu_ws_set_nw_hud_corners(1);
    gpu_ws_set_nw_backdrop(1);
    gpu_ws_set_nw_phase_backdrop((int)(rng() & 1));
    gpu_ws_set_nw_textured_edges((int)(rng() & 1), 150);
    gpu_ws_set_clear_reveal(1);
    // Covers the list nodes and ends where the single packets begin.
    gpu_ws_set_nw_left_hud_packet_range(kBase & 0x1FFFFFFF, (kBase & 0x1FFFFFFF) + 0x8000);
    const int nums[] = {4, 16, 21, 32, 64};
    // Aspects run from 4:9, narrower than 4:3 and so a stretch, to 64:3.
    gpu_ws_configure(nums[rng() % 5], 3 + (int)(rng() % 7), 0x80050000u, (int)(rng() & 1), mode);
}

// The fixed seed makes a failing round repeatable. There is no check for a hang: a walk without an
// end would simply never return.
TEST_F(WsRandomInput, random_ordering_tables_never_hang_or_read_past_the_tables) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        configure(1, rng);
        for (uint32_t a = 0; a < 0x4000; a += 4) psx_write_word(kBase + a, rng());
        // Headers mostly chain inside the area; some loop or point anywhere.
        for (uint32_t a = 0; a < 0x4000; a += 0x40) {
            // One link in four is any word-aligned 24-bit address, which can lie past RAM. The
            // others pick one of the 256 nodes, so loops are common.
            const uint32_t next =
                (rng() % 4 == 0) ? (rng() & 0xFFFFFC) : ((kBase + (rng() % 0x100) * 0x40) & 0xFFFFFF);
            // A count of 16 makes 68 bytes with the header, so such a node runs into the next
            // one's header. About one link in 50 ends the list.
            psx_write_word(kBase + a, (rng() % 17) << 24 | (rng() % 50 == 0 ? 0xFFFFFF : next));
        }
        gpu_ws_prepass_linked_list(kBase);
        int32_t n = 0;
        ws_ui_prepass_items(&n);
        // The upper bounds on kept items and recorded nodes, however long the random list loops.
        EXPECT_LE(n, 2048);
        EXPECT_LE(ws_ui_prepass_node_count, 8192);
        // Visits all 256 nodes, including those the walk didn't reach, so the checks meet unknown
        // nodes as well.
        for (uint32_t a = 0; a < 0x4000; a += 0x40) {
            const uint32_t h = psx_read_word(kBase + a);
            gpu_ws_validate_linked_list_header(kBase + a, h);
            gpu_ws_validate_linked_list_node(kBase + a, h >> 24);
        }
        char json[512];
        const size_t len = psx_ws_ui_groups_json(json, sizeof json);
        EXPECT_LT(len, sizeof json);
    }
}

TEST_F(WsRandomInput, random_primitives_draw_safely_in_every_mode) {
    std::mt19937 rng(99);
    for (int mode : {0, 1, 2}) {
        for (int round = 0; round < 200; ++round) {
            configure(mode, rng);
            const uint8_t op = pick_opcode(rng);
            const int32_t n = gpu_gp0_command_word_count(op);
            std::vector<uint32_t> words((size_t)n);
            for (uint32_t& w : words) w = rng();
            // Puts the chosen opcode in the top byte; the colour or parameter bits stay random, as
            // do the coordinates.
            words[0] = (uint32_t)op << 24 | (words[0] & 0xFFFFFF);
            // 64 slots are shared by 200 rounds, so a packet can meet a tag left by an earlier
            // one. The longest primitive, 12 words plus header, is 52 bytes and fits a slot.
            const uint32_t a = kBase + 0x8000 + (rng() % 64) * 0x40;
            psx_write_word(a, (uint32_t)n << 24 | 0xFFFFFF);
            for (int32_t i = 0; i < n; ++i) psx_write_word(a + 4 + 4u * (uint32_t)i, words[(size_t)i]);
            // Tags go on the header address and must be in place before the words arrive from a +
            // 4 on.
            switch (rng() % 8) {
                case 0:
                    gpu_ws_tag_screen_prim(a, (int32_t)(rng() % 2048) - 1024);
                    break;
                case 1:
                    gpu_ws_tag_stretched_prim(a, -2000, 2000, (int32_t)rng(), (int32_t)rng());
                    break;
                case 2:
                    gpu_ws_tag_hud_prim(a, (int32_t)rng());
                    break;
                case 3:
                    gpu_ws_tag_background_prim(a);
                    break;
                case 4:
                    gpu_ws_tag_repeat_rect(a, 1 + (int32_t)(rng() % 4096));
                    break;
                case 5:
                    gpu_ws_tag_radial_screen_mask_quad(a, 1.0f + (float)(rng() % 63));
                    break;
                case 6:
                    gpu_ws_tag_world_primitive(a, 1);
                    break;
                default:
                    gpu_ws_tag_tiled_strip(a, (int32_t)rng() % 400, 1 + (int32_t)(rng() % 300), 1);
                    break;
            }
            for (int32_t i = 0; i < n; ++i) {
                gpu_set_gp0_source(a + 4 + 4u * (uint32_t)i);
                gpu_write_gp0(words[(size_t)i]);
            }
            // Back to no source, or later words would seem to come from this packet.
            gpu_set_gp0_source(0xFFFFFFFFu);
            // Steps rarely, so tags are met both in their own frame and later.
            if (rng() % 16 == 0) next_frame();
            EXPECT_GE(gpu_ws_present_native_43(), 0);
        }
        // Random 0xE3 and 0xE4 words may have shrunk the draw area, so the next mode starts with
        // the full one.
        gp0::Stream().full_draw_area().send();
    }
}

}  // namespace
