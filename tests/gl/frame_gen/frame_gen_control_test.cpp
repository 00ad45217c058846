// Capture lists, display-buffer memory, flip detection, the plan at a real
// present, the real-frame share, planning holds and the statistics text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/gl/frame_gen.h"

namespace {

// Commands lie back to back, each an 8-byte head and a payload padded to whole words. The three
// here take 16, 8 and 12 bytes, giving offsets 0, 16 and 24 and 36 bytes used.
TEST(FrameGenList, commands_round_trip_padded_to_words) {
    FgList l{};
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    const uint32_t word = 0xA5A5A5A5u;
    ASSERT_EQ(fg_list_append(&l, 9, -32768, five, 5), 1);
    ASSERT_EQ(fg_list_append(&l, 37, 3, nullptr, 0), 1);
    ASSERT_EQ(fg_list_append(&l, 11, 0, &word, 4), 1);
    // A byte count without a payload is refused and must leave the list as it was, hence the count
    // of 3 below.
    EXPECT_EQ(fg_list_append(&l, 11, 0, nullptr, 4), 0);  // payload missing
    EXPECT_EQ(l.count, 3u);
    EXPECT_EQ(l.cmd_cap, 1u << 20);
    EXPECT_EQ(l.offsets_cap, 8192u);
    EXPECT_EQ(l.offsets[1], 16u);  // 8-byte head + 5 bytes padded to 8
    EXPECT_EQ(l.offsets[2], 24u);
    EXPECT_EQ(l.cmd_used, 36u);
    uint32_t head;
    memcpy(&head, l.cmd, 4);
    // -32768 is 0x8000 as 16 bits, placed above op 9.
    EXPECT_EQ(head, 0x80000009u);  // flags in the upper half
    uint16_t op;
    int16_t flags;
    const uint8_t* payload;
    uint32_t bytes;
    ASSERT_EQ(fg_list_command(&l, 0, &op, &flags, &payload, &bytes), 1);
    EXPECT_EQ(op, 9);
    EXPECT_EQ(flags, -32768);
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(memcmp(payload, five, 5), 0);
    // Reads a padding byte, which belongs to the command's storage and must be zero although it is
    // not part of the 5 bytes reported.
    EXPECT_EQ(payload[5], 0);
    ASSERT_EQ(fg_list_command(&l, 1, &op, &flags, &payload, &bytes), 1);
    EXPECT_EQ(op, 37);
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(bytes, 0u);
    // Index 3 equals the count and is therefore one past the last command.
    EXPECT_EQ(fg_list_command(&l, 3, &op, &flags, &payload, &bytes), 0);
    // Reopening empties the list for the next capture without giving its buffers back.
    fg_list_open(&l);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.cmd_cap, 1u << 20);  // storage kept
    fg_list_free(&l);
    EXPECT_EQ(l.cmd, nullptr);
}

TEST(FrameGenList, storage_grows_by_doubling) {
    FgList l{};
    // With the 8-byte head this command is exactly 3 MiB. One needs a 4 MiB buffer; two need 6 MiB
    // and push it to 8 MiB.
    std::vector<uint8_t> big((3u << 20) - 8, 0x11);
    ASSERT_EQ(fg_list_append(&l, 1, 0, big.data(), (uint32_t)big.size()), 1);
    EXPECT_EQ(l.cmd_cap, 4u << 20);  // first allocation: the power of two that fits
    ASSERT_EQ(fg_list_append(&l, 1, 0, big.data(), (uint32_t)big.size()), 1);
    EXPECT_EQ(l.cmd_cap, 8u << 20);
    // Two commands exist already, so the loop ends with 8193, one more than the first offsets
    // table of 8192 can hold.
    for (uint32_t i = 2; i < 8193; ++i) ASSERT_EQ(fg_list_append(&l, 2, 0, nullptr, 0), 1);
    EXPECT_EQ(l.offsets_cap, 16384u);
    fg_list_free(&l);
}

// Builds a test triangle. cmd is the index of the list command it belongs to, and the area is
// given as two inclusive corners, not as a size. Every triangle gets the same key, so differences
// between resulting keys come from the area alone.
FgRawTri raw(uint32_t cmd, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float px) {
    FgRawTri t{};
    t.cmd = cmd;
    t.key = 0x1234;
    t.area[0] = x1;
    t.area[1] = y1;
    t.area[2] = x2;
    t.area[3] = y2;
    for (int k = 0; k < 3; ++k) {
        t.x[k] = px + k;
        t.y[k] = 10.0f + k;
        t.src_id[k] = 5 + k;
        t.h[k] = 200;
    }
    return t;
}

TEST(FrameGenList, raw_triangles_become_primitives_relative_to_the_display) {
    FgList l{};
    // Empty commands 0 to 3, so that the cmd values of the triangles refer to entries that exist.
    for (int i = 0; i < 4; ++i) fg_list_append(&l, 9, 0, nullptr, 0);
    FgRawTris r{};
    const FgRawTri tris[3] = {
        raw(0, 0, 0, 319, 239, 20),      // the other buffer
        raw(2, 320, 0, 639, 239, 340),   // the displayed buffer
        raw(3, 330, 20, 400, 100, 350),  // a view inside it
    };
    for (const FgRawTri& t : tris) ASSERT_EQ(fg_raw_add(&r, &t), 1);
    EXPECT_EQ(r.capacity, 4096u);
    // Origin and size, unlike the triangle areas: this display covers x from 320 to 639.
    const int32_t rect[4] = {320, 0, 320, 240};
    ASSERT_EQ(fg_raw_to_prims(&r, rect, &l), 1);
    // The triangle of command 0 lies in the other buffer and is dropped. Commands without a
    // primitive get index -1, and the remaining ones are numbered in order.
    ASSERT_EQ(l.prims.count, 2u);
    EXPECT_EQ(l.prim_index[0], -1);
    EXPECT_EQ(l.prim_index[1], -1);
    EXPECT_EQ(l.prim_index[2], 0);
    EXPECT_EQ(l.prim_index[3], 1);
    // The third triangle, moved by the display origin: x 350 becomes 30, and the left area edge
    // 330 becomes 10.
    const FgPrim& p = l.prims.items[1];
    EXPECT_EQ(p.rec, 3u);
    EXPECT_FLOAT_EQ(p.x[0], 30);
    EXPECT_FLOAT_EQ(p.y[2], 12);
    EXPECT_FLOAT_EQ(p.area[0], 10);
    EXPECT_FLOAT_EQ(p.area[3], 100);
    // The right edge is 400 - 320 = 80; the y values do not change because the display starts at y
    // 0.
    const uint32_t area[4] = {10, 20, 80, 100};
    EXPECT_EQ(p.view, fg_hash(0x811C9DC5u, area, 4));
    // The same hash over the area, but started from the triangle's own key, so equal keys drawn in
    // different views stay distinct.
    EXPECT_EQ(p.key, fg_hash(0x1234u, area, 4));
    EXPECT_NE(l.prims.items[0].view, p.view);
    fg_raw_free(&r);
    fg_list_free(&l);
}

// The memory holds four rectangles, identified by origin. Entering a known origin updates its
// slot; a fifth origin drops slot 0 and moves the others down.
TEST(FrameGenDisplay, memory_keeps_replaces_and_drops_the_oldest) {
    FgDisplayMemory m{};
    m.current = -1;
    const int32_t a[4] = {0, 0, 320, 240}, a2[4] = {0, 0, 256, 240}, b[4] = {320, 0, 320, 240},
                  c[4] = {0, 256, 320, 240}, d[4] = {320, 256, 320, 240}, e[4] = {640, 0, 320, 240};
    fg_display_enter(&m, a);
    fg_display_enter(&m, a);
    EXPECT_EQ(m.count, 1);
    fg_display_enter(&m, a2);  // same origin: replaced
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(m.rect[0][2], 256);
    fg_display_enter(&m, b);
    fg_display_enter(&m, c);
    fg_display_enter(&m, d);
    EXPECT_EQ(m.count, 4);
    // Set to a real slot so that the reset to -1 can be seen. After the shift, the old index would
    // name a different buffer.
    m.current = 2;
    fg_display_enter(&m, e);
    EXPECT_EQ(m.count, 4);
    EXPECT_EQ(m.rect[0][0], 320);  // a2 dropped
    EXPECT_EQ(m.rect[3][0], 640);
    EXPECT_EQ(m.current, -1);
    // This point lay in the dropped rectangle, so nothing contains it any more.
    EXPECT_EQ(fg_display_find(&m, 100, 100), -1);
    EXPECT_EQ(fg_display_find(&m, 320, 0), 0);
    // 640 + 319 = 959 is the last column inside; the right edge at 960 is excluded.
    EXPECT_EQ(fg_display_find(&m, 959, 239), 3);
    EXPECT_EQ(fg_display_find(&m, 960, 239), -1);
}

TEST(FrameGenDisplay, draws_route_to_the_buffer_they_land_in) {
    FgDisplayMemory m{};
    m.current = -1;
    const int32_t a[4] = {0, 0, 320, 240}, b[4] = {0, 256, 320, 240};
    fg_display_enter(&m, a);
    fg_display_enter(&m, b);
    // Each step depends on the ones before it, because routing a draw also updates m.current. The
    // second buffer covers y from 256 to 495, so y 300 falls into it.
    struct Step {
        int32_t x, y;
        int route, current;
    } steps[] = {
        {5, 5, FG_ROUTE_REOPEN, 0},  // nothing current yet
        {6, 6, FG_ROUTE_STAY, 0},     {0, 300, FG_ROUTE_ROTATE, 1},
        {700, 5, FG_ROUTE_STAY, 1},  // outside every remembered buffer
        {10, 10, FG_ROUTE_ROTATE, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(fg_display_route(&m, s.x, s.y), s.route) << s.x << "," << s.y;
        EXPECT_EQ(m.current, s.current);
    }
}

// fg_flips_note is called once per vertical blank and returns 1 when the origin differs from the
// previous one. per_flip is the number of blanks since the last flip and keeps its value while
// duplicates arrive.
TEST(FrameGenDisplay, flips_count_vertical_blanks_up_to_four) {
    FgFlips f;
    fg_flips_reset(&f);
    struct Step {
        int32_t x;
        int flip, per_flip;
    } steps[] = {
        {0, 1, 1},                 // first flip counts 1
        {0, 0, 1},   {320, 1, 2},  // duplicate, then a flip two blanks on
        {320, 0, 2}, {320, 0, 2}, {320, 0, 2}, {320, 0, 2}, {320, 0, 2}, {0, 1, 4},  // six blanks clamp to 4
        {320, 1, 1},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(fg_flips_note(&f, s.x, 0), s.flip);
        EXPECT_EQ(f.per_flip, s.per_flip);
    }
}

// In these rows the answer is the lowest list from 0 to 3 that is outside the newer/older pair. In
// the third row the pair 2, 1 and the pending plan on 0, 3 occupy all four, so list 0 is taken and
// the plan has to end. In the fourth the plan uses the pair itself, so it can go on.
TEST(FrameGenDisplay, next_list_avoids_the_pair_and_ends_a_plan_when_needed) {
    struct Case {
        int newer, older, pending, pa, pb;
        int list, end;
    } cases[] = {
        {1, 0, 0, -1, -1, 2, 0}, {2, 1, 0, -1, -1, 0, 0}, {2, 1, 1, 0, 3, 0, 1},
        {2, 1, 1, 1, 2, 0, 0},   {0, 3, 1, 1, 2, 1, 1},
    };
    for (const Case& c : cases) {
        // Starts at -1 so the check shows that the call writes the flag in both cases.
        int end = -1;
        EXPECT_EQ(fg_next_record_list(c.newer, c.older, c.pending, c.pa, c.pb, &end), c.list);
        EXPECT_EQ(end, c.end);
    }
}

// A list with just the fields the pair check looks at. It owns no storage, so it needs no
// fg_list_free.
FgList list_with(int valid, int x, int y, int w, int h, int wide = 0, int scale = 2) {
    FgList l{};
    l.valid = valid;
    l.rect[0] = x;
    l.rect[1] = y;
    l.rect[2] = w;
    l.rect[3] = h;
    l.wide_width = wide;
    l.out_scale = scale;
    return l;
}

TEST(FrameGenControl, pair_check_reasons_in_order) {
    // Every row but the last fails, and the expected text is the first reason that applies: in the
    // first row both lists are invalid and the older one is reported. The text with both
    // rectangles appears in the row where the two origins are equal.
    struct Case {
        FgList older, newer;
        const char* why;
    } cases[] = {
        {list_with(0, 0, 0, 320, 240), list_with(0, 0, 256, 320, 240), "older list invalid"},
        {list_with(1, 0, 0, 320, 240), list_with(0, 0, 256, 320, 240), "newer list invalid"},
        {list_with(1, 0, 0, 320, 240), list_with(1, 0, 256, 368, 240), "display size changed"},
        {list_with(1, 0, 0, 320, 240), list_with(1, 0, 0, 368, 480),
         "display size changed 320x240@0,0 -> 368x480@0,0"},
        {list_with(1, 0, 0, 320, 240, 400), list_with(1, 0, 256, 320, 240, 420), "wide width changed"},
        {list_with(1, 0, 0, 320, 240, 0, 0), list_with(1, 0, 256, 320, 240), "no scale"},
        {list_with(1, 0, 0, 320, 240), list_with(1, 0, 256, 320, 240), ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the last row proves the reason is cleared on success.
        char why[128] = "junk";
        const int ok = fg_pair_check(&c.older, &c.newer, why, sizeof why);
        EXPECT_STREQ(why, c.why);
        EXPECT_EQ(ok, c.why[0] == 0) << c.why;
    }
    // Room for seven characters and the terminator. Missing lists are reported as an invalid older
    // list rather than read.
    char tiny[8];
    EXPECT_EQ(fg_pair_check(nullptr, nullptr, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "older l");
}

TEST(FrameGenControl, timing_of_a_flip) {
    FgTiming t;
    // Two blanks at 60 Hz last 33.3 ms, in which a 120 Hz screen refreshes four times. The budget
    // is 85 percent of that time less the busy time and one more swap, about 18.3 ms.
    fg_timing(2, 60, 120, 0.004, 0.001, &t);
    EXPECT_DOUBLE_EQ(t.flip_s, 2.0 / 60);
    EXPECT_EQ(t.slots, 4);
    EXPECT_DOUBLE_EQ(t.busy_s, 0.009);
    EXPECT_DOUBLE_EQ(t.budget_s, 0.85 * 2 / 60 - 0.009 - 0.001);
    // A guest rate of 1.0 counts as unknown, the same limit that fg_configure applies.
    fg_timing(1, 1.0, 59.94, 0, 0, &t);  // no guest rate: 59.94
    EXPECT_DOUBLE_EQ(t.flip_s, 1 / 59.94);
    EXPECT_EQ(t.slots, 1);
}

TEST(FrameGenControl, plan_decision_outcomes) {
    FgTiming t;
    // Four refreshes per flip. One belongs to the real frame, which is why 3 is the largest n
    // below.
    fg_timing(2, 60, 120, 0.002, 0.0005, &t);
    // The first row sets every obstacle at once and still runs: a forced plan passes over being
    // behind, the hold and the breaker.
    struct Case {
        const char* name;
        int forced, behind, hold_passed, breaker_held;
        int outcome, n;
    } cases[] = {
        {"forced", 1, 1, 0, 1, FG_PLAN_RUN, 3},
        {"unknown cost: one frame", 0, 0, 1, 0, FG_PLAN_RUN, 1},
        {"breaker holding", 0, 0, 1, 1, FG_PLAN_NP_BREAKER, 0},
        {"behind", 0, 1, 1, 0, FG_PLAN_NP_STALE, 0},
        {"held", 0, 0, 0, 0, FG_PLAN_NP_HELD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FgLimits l{};
        if (c.breaker_held) {
            // Tripped at 100.0 with a hold of 0.5 s, so the decision at 100.1 falls inside the
            // hold.
            fg_breaker_init(&l.brk, 0.5, 8, 2);
            l.brk_init = 1;
            fg_breaker_trip(&l.brk, 100.0, "guest late");
        }
        FgPlanInput in{c.forced, c.behind, c.hold_passed, 100.1, 120, 0.0005, t};
        int n = -1;
        EXPECT_EQ(fg_plan_decide(&l, &in, &n), c.outcome);
        EXPECT_EQ(n, c.n);
        // The limits remember the last count for refused plans too, where it is 0.
        EXPECT_EQ(l.last_n, c.n);
    }
    // A known cheap cost fills the refreshes; a ceiling caps it; no room is reported.
    FgLimits l{};
    FgPlanInput in{0, 0, 1, 5.0, 120, 0.0005, t};
    int n = 0;
    fg_plan_decide(&l, &in, &n);
    fg_cost_add(&l.cost, 0.001, t.budget_s);
    EXPECT_EQ(fg_plan_decide(&l, &in, &n), FG_PLAN_RUN);
    EXPECT_EQ(n, 3);
    // Tripping at 3 lowers the ceiling to 2, which caps the next decision although the budget
    // would allow 3.
    fg_ceiling_trip(&l.ceil, 3, 5.0);
    fg_plan_decide(&l, &in, &n);
    EXPECT_EQ(n, 2);
    FgTiming full = t;
    // The real frame now takes the whole flip and leaves no time for generated ones.
    full.busy_s = full.flip_s;
    in.timing = full;
    EXPECT_EQ(fg_plan_decide(&l, &in, &n), FG_PLAN_NP_NO_ROOM);
    // Switching the mode makes the next decision set up the cost estimator and the breaker again,
    // as the two checks after it show.
    l.reproject = 1;
    fg_plan_decide(&l, &in, &n);
    EXPECT_EQ(l.cost.clip_outliers, 1);
    EXPECT_EQ(l.brk_init, 2);
}

TEST(FrameGenControl, real_share_of_a_guest_frame) {
    struct Case {
        const char* name;
        int vb;
        double guest, refresh, cost, swap, share;
    } cases[] = {
        {"no cost measured", 2, 60, 120, 0, 0.001, 1.0},
        {"one blank per flip", 1, 60, 120, 0.002, 0, 1.0},
        {"no refresh", 2, 60, 0, 0.002, 0, 1.0},
        {"computed", 2, 60, 120, 0.002, 0.001, (0.85 / 30 - 0.003 * 3) * 30},
        {"floored", 2, 60, 240, 0.004, 0.001, 0.35},
        {"guest rate unknown", 2, 0, 119.88, 0.002, 0, (0.85 * 2 / 59.94 - 0.002 * 3) / (2 / 59.94)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(fg_real_share(c.vb, c.guest, c.refresh, c.cost, c.swap), c.share, 1e-12);
    }
}

// The clock stands at 10.0 in each row. The given duration is added to it: 0.3 s gives 10.3, a
// missing duration counts as 0.1 s, and kind 0 under reprojection is capped at 0.05 s. Ignored
// events leave both fields untouched.
TEST(FrameGenControl, holds_after_dynamic_resolution_events) {
    struct Case {
        const char* name;
        int enabled, reproject, kind;
        double seconds;
        double until;
        const char* reason;
    } cases[] = {
        {"off", 0, 0, 0, 1.0, 0, nullptr},
        {"kind 1 under reprojection", 1, 1, 1, 1.0, 0, nullptr},
        {"kind 1 on redraw", 1, 0, 1, 0.3, 10.3, "dynres over budget"},
        {"kind 0 capped under reprojection", 1, 1, 0, 0.25, 10.05, "dynres stepped down"},
        {"no duration", 1, 0, 2, 0, 10.1, "dynres stepped down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FgHold h{0, nullptr};
        fg_hold_note(&h, c.enabled, c.reproject, c.kind, c.seconds, 10.0);
        EXPECT_NEAR(h.until_s, c.until, 1e-12);
        if (c.reason)
            EXPECT_STREQ(h.reason, c.reason);
        else
            EXPECT_EQ(h.reason, nullptr);
    }
    FgHold h{20.0, nullptr};
    fg_hold_note(&h, 1, 0, 0, 0.5, 10.0);  // never shortens
    EXPECT_EQ(h.until_s, 20.0);
}

// The refresh rate is taken from each call, but a guest rate of 1.0 or less keeps the previous
// value.
TEST(FrameGenControl, configure_keeps_the_guest_rate_above_one) {
    double refresh = 0, guest = 59.94;
    fg_configure(144, 1.0, &refresh, &guest);
    EXPECT_EQ(refresh, 144);
    EXPECT_EQ(guest, 59.94);
    fg_configure(60, 50, &refresh, &guest);
    EXPECT_EQ(guest, 50);
}

TEST(FrameGenControl, statistics_text_byte_for_byte) {
    FgLimits l{};
    FgStats s{};
    s.now_s = 0;
    std::vector<char> buf(4096);
    // Without a camera fit the matching figures are written as zeros, so the set of keys stays the
    // same.
    const int n0 = fg_stats_json(&s, nullptr, &l, buf.data(), (int)buf.size());
    // The text has no enclosing braces; the caller has to supply them. Key order and number of
    // decimals are both part of the comparison.
    const std::string empty =
        "\"enabled\":0,\"active\":0,\"forced\":0,\"generated\":0,\"real\":0,\"flips\":0,\"dups\":0,"
        "\"flushed\":0,\"not_planned\":0,\"last_n\":0,\"slots\":0,\"flip_vblanks\":0,\"refresh_hz\":0.0,"
        "\"real_ms\":0.000,\"gen_ms\":0.000,\"gen_cpu_ms\":0.000,\"gen_gpu_ms\":0.000,\"swap_ms\":0.000,"
        "\"match_ms\":0.000,\"prims\":0,\"views\":0,\"pairs\":0,\"inliers\":0,\"src_triangles\":0,"
        "\"breaker_s\":0.00,\"trips\":0,\"last_trip\":\"\",\"held_s\":0.00,\"last_hold\":\"\",\"swaps\":0,"
        "\"gen_samples\":0,\"gen_cold\":0,\"gen_probes\":0,\"ignored_late\":0,\"ignored_bp\":0,"
        "\"real_cpu_ms\":0.000,\"real_gpu_ms\":0.000,\"ceiling\":15,\"trips_late\":0,\"trips_backed_up\":0,"
        "\"trips_behind\":0,\"place_camera\":0,\"place_object\":0,\"place_neighbour\":0,\"place_unchanged\":"
        "0,"
        "\"cam_angle_deg\":0.000,\"cam_shift\":0.0,\"clamped\":0,\"guessed\":0,\"verdict_ok\":0,\"rejected\":"
        "0,"
        "\"reject_why\":\"\",\"noplan_why\":\"\",\"rp_ms\":[0.000,0.000,0.000],\"rp_zn\":0,\"reprojected\":0,"
        "\"reproject_fallback\":0,\"reproject\":0,\"np\":[0,0,0,0],\"end_ahead\":0,\"end_bp\":0,\"end_"
        "phase\":0";
    EXPECT_EQ(std::string(buf.data()), empty);
    EXPECT_EQ(n0, (int)empty.size());
    EXPECT_EQ(l.cost_init, 1);  // reading sets the estimator and ceiling up
    EXPECT_EQ(l.ceil_init, 1);

    // The values follow the declaration order of FgStats, so a field inserted in the middle shifts
    // everything after it. Some times are in seconds and are printed as milliseconds (0.0041234 as
    // 4.123), while 2.5, 0.75 and 1.25 are milliseconds already.
    s = FgStats{1,
                1,
                0,
                120,
                3,
                60,
                2,
                1,
                4,
                2,
                3,
                2,
                144.04,
                10.0,
                0.0041234,
                2.5,
                0.75,
                0.0012,
                1.25,
                77,
                0.3,
                "dynres stepped down",
                999,
                5,
                6,
                0.0025,
                2,
                "few pairs",
                "display size changed",
                {0.5, 1.25},
                321,
                40,
                1,
                1,
                {1, 2, 3, 4},
                7,
                8,
                9};
    FgCamFit fit{};
    fit.ok = 1;
    fit.prim_count = 400;
    fit.view_count = 2;
    fit.views[0].pairs = 300;
    fit.views[0].inliers = 280;
    // A unit quaternion's first component is the cosine of half the rotation angle, so this prints
    // as 1.000 degree.
    fit.views[0].q[0] = 0.9999619230641713;  // cos(0.5 degree)
    // The shift is the length of (3, 0, 4), which is 5.0.
    fit.views[0].t[0] = 3;
    fit.views[0].t[2] = 4;
    fit.n_camera = 1000;
    fit.n_object = 20;
    fit.n_neighbour = 30;
    fit.n_unchanged = 150;
    fit.clamped = 0;
    fit.guessed = 2;
    fg_breaker_init(&l.brk, 0.5, 8, 2);
    l.brk_init = 1;
    fg_breaker_trip(&l.brk, 9.5, "guest late");  // holds until 10.0; now is 10.0
    // A second trip during the hold raises the count and replaces the reason but does not extend
    // the hold: at 9.75 the text still reports 0.25 s left.
    fg_breaker_trip(&l.brk, 9.9, "queue backed up");
    l.trip_late = 1;
    l.trip_bp = 1;
    l.trip_behind = 3;
    l.ceil.current = 7;
    // Seconds again: the averaged cost is printed as gen_ms 2.100.
    l.cost.ema = 0.0021;
    l.cost.samples = 11;
    l.cost.skipped = 2;
    l.cost.probes = 1;
    const int n1 = fg_stats_json(&s, &fit, &l, buf.data(), (int)buf.size());
    const std::string full =
        "\"enabled\":1,\"active\":1,\"forced\":0,\"generated\":120,\"real\":3,\"flips\":60,\"dups\":2,"
        "\"flushed\":1,\"not_planned\":4,\"last_n\":2,\"slots\":3,\"flip_vblanks\":2,\"refresh_hz\":144.0,"
        "\"real_ms\":4.123,\"gen_ms\":2.100,\"gen_cpu_ms\":2.500,\"gen_gpu_ms\":0.750,\"swap_ms\":1.200,"
        "\"match_ms\":1.250,\"prims\":400,\"views\":2,\"pairs\":300,\"inliers\":280,\"src_triangles\":77,"
        "\"breaker_s\":0.00,\"trips\":2,\"last_trip\":\"queue backed up\",\"held_s\":0.30,"
        "\"last_hold\":\"dynres stepped "
        "down\",\"swaps\":999,\"gen_samples\":11,\"gen_cold\":2,\"gen_probes\":1,"
        "\"ignored_late\":5,\"ignored_bp\":6,\"real_cpu_ms\":4.123,\"real_gpu_ms\":2.500,\"ceiling\":7,"
        "\"trips_late\":1,\"trips_backed_up\":1,\"trips_behind\":3,\"place_camera\":1000,\"place_object\":20,"
        "\"place_neighbour\":30,\"place_unchanged\":150,\"cam_angle_deg\":1.000,\"cam_shift\":5.0,"
        "\"clamped\":0,\"guessed\":2,\"verdict_ok\":1,\"rejected\":2,\"reject_why\":\"few pairs\","
        "\"noplan_why\":\"display size "
        "changed\",\"rp_ms\":[0.000,0.500,1.250],\"rp_zn\":321,\"reprojected\":40,"
        "\"reproject_fallback\":1,\"reproject\":1,\"np\":[1,2,3,4],\"end_ahead\":7,\"end_bp\":8,\"end_"
        "phase\":9";
    EXPECT_EQ(std::string(buf.data()), full);
    EXPECT_EQ(n1, (int)full.size());

    // While the breaker holds it reports the seconds left.
    s.now_s = 9.75;
    fg_stats_json(&s, &fit, &l, buf.data(), (int)buf.size());
    EXPECT_NE(std::string(buf.data()).find("\"breaker_s\":0.25,"), std::string::npos);

    // A short buffer is cut and terminated; the result is the full length.
    char small[16];
    // 15 characters and the terminator fit. As with snprintf, the return value tells the caller
    // how large the buffer should have been.
    EXPECT_EQ(fg_stats_json(&s, &fit, &l, small, sizeof small), n1);
    EXPECT_STREQ(small, "\"enabled\":1,\"ac");
    // A null buffer of size 0 just measures the text.
    EXPECT_EQ(fg_stats_json(&s, &fit, &l, nullptr, 0), n1);

    // Texts cannot break the document.
    s.reject_why = "say \"no\"\n";
    fg_stats_json(&s, &fit, &l, buf.data(), (int)buf.size());
    EXPECT_NE(std::string(buf.data()).find("\"reject_why\":\"say \\\"no\\\"\\u000a\""), std::string::npos);
}

}  // namespace
