// The present ring and the load-transition ring: sequence windows, field
// clamping and when a load transition is written.
#include <gtest/gtest.h>

#include <iterator>

#include "host/host_frame.h"
#include "host/present_diag.h"
#include "runtime/gpu/ws.h"

namespace {

struct PresentRings : ::testing::Test {
    void SetUp() override {
        present_diag_reset_for_tests();
        s_frame_count = 0;
    }
    void TearDown() override {
        present_diag_reset_for_tests();
        s_frame_count = 0;
    }
};

TEST_F(PresentRings, present_ring_answers_only_the_last_4096_sequence_numbers) {
    for (int i = 0; i < 5000; ++i) {
        s_frame_count = 1000 + i;
        present_ring_commit(PRESENT_KIND_NATIVE43, 320, 240, 320);
    }
    EXPECT_EQ(present_ring_total(), 5000u);
    const struct {
        uint64_t seq;
        int answer;
    } cases[] = {{903, 0}, {904, 1}, {4999, 1}, {5000, 0}, {0, 0}};
    for (const auto& c : cases) {
        PresentRingEntry e{};
        EXPECT_EQ(present_ring_get(c.seq, &e), c.answer) << c.seq;
        if (c.answer) {
            EXPECT_EQ(e.frame, 1000u + c.seq);
        }
    }
    PresentRingEntry e{};
    EXPECT_EQ(present_ring_get(904, nullptr), 0);
    (void)e;
}

TEST_F(PresentRings, commit_fills_the_entry_and_presenter_may_rewrite_it) {
    s_frame_count = 0x100000007ull;  // only the low 32 bits are kept
    PresentRingEntry* w = present_ring_commit(PRESENT_KIND_WIDE, 320, 224, 426);
    ASSERT_NE(w, nullptr);
    // The software presenter's fallback rewrite of a failed wide render.
    w->kind = PRESENT_KIND_CANONICAL;
    w->fallback = 1;
    w->source_width = w->display_width;
    PresentRingEntry e{};
    ASSERT_EQ(present_ring_get(0, &e), 1);
    EXPECT_EQ(e.frame, 7u);
    EXPECT_EQ(e.display_width, 320);
    EXPECT_EQ(e.shown_height, 224);
    EXPECT_EQ(e.source_width, 320);
    EXPECT_EQ(e.kind, PRESENT_KIND_CANONICAL);
    EXPECT_EQ(e.fallback, 1);
    EXPECT_EQ(e.tag_age, 1007);  // no sprite tag yet: its stamp lies 1000 frames back
}

// The widescreen layer's evidence of the previous frame rides along,
// clamped to 16 bits: 70002 projected vertices and 70000 overhanging
// primitives are both stored as 65535.
TEST_F(PresentRings, commit_carries_the_previous_frames_evidence_clamped) {
    s_frame_count = 500;
    for (int i = 0; i < 23334; ++i) psx_ws_note_gte_project(3);
    s_frame_count = 501;
    psx_ws_note_gte_project(1);  // the new frame keeps the last one's count
    const int32_t saved_ovh = ws_ovh_prev, saved_tag = ws_last_tag_stamp;
    ws_ovh_prev = 70000;
    ws_last_tag_stamp = 496;
    PresentRingEntry* w = present_ring_commit(PRESENT_KIND_NATIVE43, 320, 240, 320);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->gte_verts, 65535);
    EXPECT_EQ(w->overlay_prims, 65535);
    EXPECT_EQ(w->tag_age, 5);
    ws_ovh_prev = saved_ovh;
    ws_last_tag_stamp = saved_tag;
    ws_reset_scene_state();
}

TEST_F(PresentRings, load_transition_is_written_only_when_a_flag_changes) {
    const struct {
        int read, load, turbo;
        uint32_t run;
        bool written;
    } steps[] = {
        {0, 0, 0, 0, false},     // same as the start state
        {1, 0, 0, 0, true},      // read starts
        {1, 0, 0, 5, false},     // only the run grew
        {1, 1, 0, 6, true},      // loading
        {1, 1, 1, 70000, true},  // accelerated; run clamps to 65535
        {7, 3, 9, 1, false},     // nonzero counts as 1: no change
        {0, 0, 0, 0, true},      // all off
    };
    uint64_t expected_total = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        s_frame_count = 10 + i;
        load_transition_note(s.read, s.load, s.turbo, s.run);
        if (s.written) {
            ++expected_total;
            LoadTransitionEntry e{};
            ASSERT_EQ(load_transition_get(expected_total - 1, &e), 1);
            EXPECT_EQ(e.frame, 10u + i);
            EXPECT_EQ(e.data_read, s.read ? 1 : 0);
            EXPECT_EQ(e.loading, s.load ? 1 : 0);
            EXPECT_EQ(e.accelerated, s.turbo ? 1 : 0);
            EXPECT_EQ(e.loading_run, s.run > 65535 ? 65535 : s.run);
        }
        EXPECT_EQ(load_transition_total(), expected_total) << "step " << i;
    }
}

TEST_F(PresentRings, load_transition_ring_keeps_the_last_512) {
    for (int i = 0; i < 600; ++i)
        load_transition_note((i + 1) & 1, 0, 0, 0);  // every call flips the read flag
    EXPECT_EQ(load_transition_total(), 600u);
    LoadTransitionEntry e{};
    EXPECT_EQ(load_transition_get(87, &e), 0);
    EXPECT_EQ(load_transition_get(88, &e), 1);
    EXPECT_EQ(load_transition_get(599, &e), 1);
    EXPECT_EQ(load_transition_get(600, &e), 0);
}

}  // namespace
