// The linked-list prepass (UI items, ranks, backing panels, density, the
// stale checks during the transfer), the census ring and its dump, and the
// diagnostic record and its two JSON emitters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ws_fixture.h"

namespace {

constexpr uint32_t kList = 0x80060000u;

// Puts each test in x-squash at 3/4 with full 2D on, so that the frame isn't presented as 4:3 and
// the squash applies.
class WsPrepass : public WsTest {
protected:
    void SetUp() override {
        // Must run first: it resets the widescreen switches and would wipe the settings below.
        WsTest::SetUp();
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_auto_ui_squash(1);
    }
};

// A node without words stands for an empty ordering-table entry, and ranks are counted by these.
// In ui_list the panel follows one and has rank 0; the last node follows two and has rank 1.
gp0::Stream empty() {
    return gp0::Stream();
}

// UI in the frontmost entry (rank 1), a panel behind one item (rank 0), a
// stray triangle at rank 1 that encloses nothing.
std::vector<gp0::Stream> ui_list() {
    // List order is drawing order, so the panel, x 20..79 and y 20..59, lies under the item at
    // 30,30. The one at 250,200 has no panel.
    return {empty(), gp0::Stream().flat_rect(0x202020, {20, 20}, 60, 40), empty(),
            gp0::Stream()
                .flat_rect(0xFFFFFF, {30, 30}, 10, 10)
                .flat_rect(0x00FFFF, {250, 200}, 16, 16)
                .flat_triangle(0xFF0000, {150, 100}, {170, 100}, {160, 120})};
}

TEST_F(WsPrepass, ui_in_the_frontmost_entry_is_kept_with_the_panel_behind_it) {
    const std::vector<uint32_t> at = gp0::place_linked_list(ui_list(), kList);
    gpu_ws_prepass_linked_list(at[0]);
    int32_t n = 0;
    const WsUiItem* items = ws_ui_prepass_items(&n);
    // Four primitives leave three items: the two small rectangles and the panel. Slot 7 counts the
    // panel even though it is kept; slot 5 counts a real drop.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(ws_ui_prepass_rank, 1);
    EXPECT_EQ(ws_ui_reject[7], 1u);  // backing panel
    EXPECT_EQ(ws_ui_reject[5], 1u);  // the triangle, dropped by rank
    EXPECT_EQ(ws_auto_ui_dense, 0);
    // The panel groups with the item it encloses: anchored left; the other
    // item anchors right.
    for (int i = 0; i < n; ++i) {
        // Items are told apart by x, so the test doesn't depend on their order in the array.
        if (items[i].x == 250) {
            EXPECT_EQ(items[i].anchor_x, 320);
        } else {
            EXPECT_EQ(items[i].anchor_x, 0) << items[i].x;
        }
    }
}

// Without an empty node there is no rank to give, and 0xFFFF marks that state. n starts at -1 so
// that a count left unwritten can't pass for zero.
TEST_F(WsPrepass, a_list_without_an_empty_node_makes_no_items) {
    const std::vector<uint32_t> at =
        gp0::place_linked_list({gp0::Stream().flat_rect(0xFFFFFF, {30, 30}, 10, 10)}, kList);
    gpu_ws_prepass_linked_list(at[0]);
    int32_t n = -1;
    ws_ui_prepass_items(&n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF);
}

TEST_F(WsPrepass, the_prepass_runs_only_while_squash_applies) {
    const std::vector<uint32_t> at = gp0::place_linked_list(ui_list(), kList);
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_prepass_linked_list(at[0]);
    int32_t n = -1;
    ws_ui_prepass_items(&n);
    EXPECT_EQ(n, 0);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_configure(4, 3, 0, 0, 1);  // no scale at 4:3
    gpu_ws_prepass_linked_list(at[0]);
    ws_ui_prepass_items(&n);
    EXPECT_EQ(n, 0);
}

// Each case breaks one thing the prepass recorded, so that just one reason fires. One bad node
// drops all items, since groups and anchors were worked out from the whole list.
TEST_F(WsPrepass, a_changed_node_drops_the_prepass_with_its_reason) {
    struct Case {
        const char* what;
        int reason;
    } cases[] = {{"words", 5}, {"count", 4}, {"header", 3}, {"unknown", 2}};
    for (const Case& c : cases) {
        // Placed afresh for each case, because the "words" case changes guest memory.
        const std::vector<uint32_t> at = gp0::place_linked_list(ui_list(), kList);
        gpu_ws_prepass_linked_list(at[0]);
        int32_t n = 0;
        ws_ui_prepass_items(&n);
        ASSERT_GT(n, 0);
        // The counters run on across cases, so only the difference is checked.
        const uint32_t before = ws_ui_stale_why[c.reason];
        const uint32_t node = at[3], header = psx_read_word(node);
        if (std::string(c.what) == "words") {
            // The header stays intact, so the word count still agrees and only the comparison of
            // contents can notice.
            psx_write_word(node + 4, psx_read_word(node + 4) ^ 0x10);  // one colour bit
            gpu_ws_validate_linked_list_node(node, header >> 24);
        } else if (std::string(c.what) == "count") {
            gpu_ws_validate_linked_list_node(node, (header >> 24) - 1);
        } else if (std::string(c.what) == "header") {
            // Flips a bit of the link while the count in the top byte stays the same.
            gpu_ws_validate_linked_list_header(node, header ^ 1);
        } else {
            // An address 0x10000 above the list, so no recorded node can match it.
            gpu_ws_validate_linked_list_node(0x80070000u, 0);
        }
        EXPECT_EQ(ws_ui_stale_why[c.reason], before + 1) << c.what;
        ws_ui_prepass_items(&n);
        EXPECT_EQ(n, 0) << c.what;
        EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF);
    }
}

TEST_F(WsPrepass, an_unchanged_list_validates_node_by_node) {
    const std::vector<uint32_t> at = gp0::place_linked_list(ui_list(), kList);
    gpu_ws_prepass_linked_list(at[0]);
    // Header before node, in list order, with empty nodes included: they validate with a count of
    // 0.
    for (uint32_t a : at) {
        const uint32_t h = psx_read_word(a);
        gpu_ws_validate_linked_list_header(a, h);
        gpu_ws_validate_linked_list_node(a, h >> 24);
    }
    int32_t n = 0;
    ws_ui_prepass_items(&n);
    EXPECT_EQ(n, 3);
}

TEST_F(WsPrepass, a_looping_list_ends_at_the_node_cap) {
    // Links hold 24 address bits, hence the mask. Only the cap can end this walk, and then nothing
    // is kept: the node count is back at 0 and slot 4 counts the rejection.
    psx_write_word(kList, 0x01000000u | (kList & 0xFFFFFF));  // one no-op, then itself
    psx_write_word(kList + 4, 0);
    gpu_ws_prepass_linked_list(kList);
    int32_t n = -1;
    ws_ui_prepass_items(&n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ws_ui_prepass_node_count, 0);
    EXPECT_EQ(ws_ui_reject[4], 1u);
}

TEST_F(WsPrepass, thirty_three_kept_items_make_a_dense_frame_anchored_at_the_centre) {
    gp0::Stream ui;
    // Three rows of eleven: i = 32 lands at x 280, y 70. Nothing overlaps, so all 33 count as
    // separate items. The anchor 160 is half of 320 and holds even for the columns at x 0 and 280.
    for (int i = 0; i < 33; ++i) ui.flat_rect(0xFFFFFF, {(i % 11) * 28, 10 + (i / 11) * 30}, 8, 8);
    const std::vector<uint32_t> at = gp0::place_linked_list({empty(), ui}, kList);
    gpu_ws_prepass_linked_list(at[0]);
    int32_t n = 0;
    const WsUiItem* items = ws_ui_prepass_items(&n);
    ASSERT_EQ(n, 33);
    EXPECT_EQ(ws_auto_ui_dense, 1);
    for (int i = 0; i < n; ++i) EXPECT_EQ(items[i].anchor_x, 160);
}

TEST_F(WsPrepass, the_dma_transfer_draws_prepass_items_squashed_toward_their_anchor) {
    const std::vector<uint32_t> at = gp0::place_linked_list(ui_list(), kList);
    // No prepass call is needed here, since the transfer runs its own before it draws.
    gp0::send_linked_list(at[0]);
    // 250..266 anchored right at 3/4: 320 + (-70*3 - 2)/4 = 267, 12 wide.
    EXPECT_NE(px(267, 200), 0);
    // The width scales separately: (16*3 + 2)/4 = 12, so columns 267..278 are drawn and 279 is the
    // first blank one.
    EXPECT_NE(px(278, 200), 0);
    EXPECT_EQ(px(279, 200), 0);
    EXPECT_EQ(px(266, 200), 0);
    // 30..40 anchored left: (30*3 + 2)/4 = 23, 8 wide.
    EXPECT_NE(px(23, 30), 0);
    // The panel shrinks with its item toward 0, from 20..79 to 15..59, so x 40 still hits it; y 50
    // is below the item.
    EXPECT_NE(px(40, 50), 0);
    EXPECT_EQ(px(31, 30), px(40, 50));  // past the squashed item: the panel colour
    EXPECT_GT(ws_auto_ui_transform_count, 0u);
}

TEST_F(WsPrepass, in_mode_0_the_same_list_draws_unchanged) {
    // Only the mode changes. The squash switch stays on from the set-up, yet the item keeps its
    // columns 250..265.
    gpu_ws_configure(16, 9, 0, 0, 0);
    const std::vector<uint32_t> at = gp0::place_linked_list(ui_list(), kList);
    gp0::send_linked_list(at[0]);
    EXPECT_NE(px(250, 200), 0);
    EXPECT_NE(px(265, 215), 0);
    EXPECT_EQ(px(266, 200), 0);
}

// ---- census -------------------------------------------------------------------

std::string read_all(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST_F(WsPrepass, the_census_dump_takes_only_a_plain_file_name_and_writes_rows_in_range) {
    ASSERT_EQ(gpu_ws_census_set(1), 1);
    const uint64_t seq0 = gpu_ws_census_seq();
    const uint32_t f = frame();
    gp0::Stream().flat_rect(0xFFFFFF, {30, 30}, 10, 10).send();
    next_frame();
    gp0::Stream().flat_triangle(0xFF, {-5, 0}, {40, 0}, {10, 20}).send();
    EXPECT_EQ(gpu_ws_census_seq() - seq0, 2u);
    // The frame range is wide open, so only the name can cause the -1.
    for (const char* bad : {"", "../x.csv", "/tmp/x.csv", "a/b.csv", ".", ".."})
        EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, bad), -1) << bad;
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, nullptr), -1);
    // The process id keeps test processes that share a working directory from overwriting each
    // other's file.
    const std::string name = "ws_census_" + std::to_string(getpid()) + ".csv";
    EXPECT_EQ(gpu_ws_census_dump(f + 1, f + 1, name.c_str()), 1);
    const std::string text = read_all(name);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    // The stream was sent without a source address, which the row shows as 0xFFFFFFFF.
    EXPECT_NE(text.find(",0xFFFFFFFF,"), std::string::npos);
    // First vertex -5,0, then xmin -5 and xmax 40 over all three vertices, base_x 0, opcode 0x20
    // and no tag.
    EXPECT_NE(text.find(",-5,0,-5,40,0,0x20,0\n"), std::string::npos) << text;
    EXPECT_EQ(gpu_ws_census_dump(f + 5, f + 9, name.c_str()), 0);  // an empty range: the header only
    EXPECT_EQ(read_all(name), "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
    std::remove(name.c_str());
    // ws_test_defaults doesn't cover the census, so this also keeps it from running on into later
    // tests.
    gpu_ws_census_set(0);
    const uint64_t seq1 = gpu_ws_census_seq();
    gp0::Stream().flat_rect(0xFFFFFF, {30, 30}, 10, 10).send();
    EXPECT_EQ(gpu_ws_census_seq(), seq1);  // off: nothing recorded
}

// ---- diagnostics ----------------------------------------------------------------

// Balanced braces and brackets outside strings, and a terminated text.
bool well_formed(const char* s, size_t n) {
    // The returned length must equal the text up to its terminator. An empty text with n = 0
    // passes, so an emitter may write nothing when the buffer is too small.
    if (strlen(s) != n) return false;
    int depth = 0;
    bool in_str = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '"') in_str = !in_str;
        if (in_str) continue;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        if (depth < 0) return false;
    }
    return depth == 0 && !in_str;
}

TEST_F(WsPrepass, json_emitters_never_pass_the_buffer_and_stay_well_formed) {
    const std::vector<uint32_t> at = gp0::place_linked_list(ui_list(), kList);
    gpu_ws_prepass_linked_list(at[0]);
    WsDebugInfo info;
    gpu_ws_get_debug(&info);
    std::vector<char> big(8192);
    const size_t full_groups = psx_ws_ui_groups_json(big.data(), big.size());
    ASSERT_GT(full_groups, 0u);
    EXPECT_TRUE(well_formed(big.data(), full_groups));
    EXPECT_NE(std::string(big.data()).find("\"items\":[{\"i\":0"), std::string::npos);
    const size_t full_debug = gpu_ws_debug_json(&info, big.data(), big.size());
    ASSERT_GT(full_debug, 0u);
    EXPECT_TRUE(well_formed(big.data(), full_debug));
    // The sweep goes past both full lengths, so it meets cut-off and complete output alike.
    for (size_t size = 0; size <= full_groups + full_debug + 2; size += 7) {
        // 16 guard bytes follow the size the emitter is told; a changed '#' there means it wrote
        // too far.
        std::vector<char> buf(size + 16, '#');
        const size_t g = psx_ws_ui_groups_json(buf.data(), size);
        // The length must leave room for the terminator. At size 0 it must be 0, and no text is
        // checked, as not even a terminator fits.
        EXPECT_LT(g, size ? size : 1) << size;
        for (size_t k = size; k < buf.size(); ++k) ASSERT_EQ(buf[k], '#') << "wrote past " << size;
        if (size) EXPECT_TRUE(well_formed(buf.data(), g)) << size;
        const size_t d = gpu_ws_debug_json(&info, buf.data(), size);
        EXPECT_LT(d, size ? size : 1) << size;
        for (size_t k = size; k < buf.size(); ++k) ASSERT_EQ(buf[k], '#') << "wrote past " << size;
        if (size) EXPECT_TRUE(well_formed(buf.data(), d)) << size;
    }
    gpu_ws_get_debug(nullptr);  // does nothing
}

TEST_F(WsPrepass, the_debug_record_reports_the_squash_and_the_auto_ui_state) {
    const std::vector<uint32_t> at = gp0::place_linked_list(ui_list(), kList);
    gpu_ws_prepass_linked_list(at[0]);
    WsDebugInfo d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.configured, 1);
    EXPECT_EQ(d.active, 1);
    EXPECT_EQ(d.game_mode, 1);
    EXPECT_EQ(d.present_native_43, 0);
    EXPECT_EQ(d.squash_num, 3);
    EXPECT_EQ(d.squash_den, 4);
    EXPECT_EQ(d.mode, 1);
    EXPECT_EQ(d.nw_extra, 0);
    EXPECT_EQ(d.auto_ui_configured, 1);
    EXPECT_EQ(d.auto_ui_ot_rank, 1);
    EXPECT_EQ(d.cur_frame, s_frame_count);
}

}  // namespace
