// The frame blend and the flash guard against plain per-channel reference
// computations on random frames with padded strides, their refusals, the
// size-change rules, and the guard's easing of cuts and flicker.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vanto_runtime_ui.h"

namespace {

// A frame of `w` x `h` pixels in rows of `stride_px` words; the padding words
// hold a marker that no filter may touch.
struct Frame {
    int w, h, stride_px;
    std::vector<uint32_t> px;
    static constexpr uint32_t kPad = 0xDEADBEEF;
    // The members initialise in declaration order, so `px` can use `stride_px`. The whole buffer
    // starts as the marker; a test has to write the pixels itself, and the padding then keeps
    // `kPad` by default.
    Frame(int w_, int h_, int pad = 3) : w(w_), h(h_), stride_px(w_ + pad), px(size_t(stride_px) * h_, kPad) {}
    uint32_t& at(int x, int y) { return px[size_t(y) * stride_px + x]; }
    uint32_t at(int x, int y) const { return px[size_t(y) * stride_px + x]; }
    // The filters take the stride in bytes, while `at` indexes in 4-byte words.
    int stride() const { return stride_px * 4; }
    uint32_t* data() { return px.data(); }
    void fill(uint32_t v) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = v;
    }
    void randomise(std::mt19937& rng) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = rng();
    }
    // Looks only at columns `w` to `stride_px - 1`, so a frame built with `pad` 0 passes
    // trivially.
    bool padding_intact() const {
        for (int y = 0; y < h; ++y)
            for (int x = w; x < stride_px; ++x)
                if (px[size_t(y) * stride_px + x] != kPad) return false;
        return true;
    }
};

// Byte 0 is the lowest eight bits of the word, whatever the byte order in memory.
uint8_t byte(uint32_t v, int i) { return uint8_t(v >> (8 * i)); }

TEST(FrameBlend, frames_average_with_the_previous_unblended_frame) {
    std::mt19937 rng(7);
    VantoFrameBlend* b = vanto_frame_blend_create();
    Frame f0(37, 11), f1(37, 11), f2(37, 11);
    f0.randomise(rng);
    f1.randomise(rng);
    f2.randomise(rng);
    // Apply writes its result into the caller's pixels, so the inputs are copied first to compute
    // the expected values from.
    const Frame in0 = f0, in1 = f1, in2 = f2;
    EXPECT_EQ(vanto_frame_blend_apply(b, f0.data(), f0.w, f0.h, f0.stride()), 0);
    EXPECT_EQ(f0.px, in0.px);
    EXPECT_EQ(vanto_frame_blend_apply(b, f1.data(), f1.w, f1.h, f1.stride()), 1);
    EXPECT_EQ(vanto_frame_blend_apply(b, f2.data(), f2.w, f2.h, f2.stride()), 1);
    Frame w1 = in1, w2 = in2;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x)
            for (int i = 0; i < 4; ++i) {
                // The bytes promote to int before the sum, so it cannot wrap, and the halving
                // truncates: 255 and 0 give 127.
                ASSERT_EQ(byte(f1.at(x, y), i), (byte(w1.at(x, y), i) + byte(in0.at(x, y), i)) / 2);
                // The partner is the second input, not the blended `f1`. With bytes 0, 100, 200 in
                // a row the outputs are 0, 50, 150; blending with the previous output would give
                // 125 last.
                ASSERT_EQ(byte(f2.at(x, y), i), (byte(w2.at(x, y), i) + byte(w1.at(x, y), i)) / 2);
            }
    EXPECT_TRUE(f1.padding_intact());
    EXPECT_TRUE(f2.padding_intact());
    vanto_frame_blend_destroy(b);
}

TEST(FrameBlend, black_and_white_give_0x7f_and_the_holding_frame_stays) {
    VantoFrameBlend* b = vanto_frame_blend_create();
    Frame black(8, 4), white(8, 4);
    black.fill(0x00000000);
    white.fill(0xFFFFFFFF);
    vanto_frame_blend_apply(b, black.data(), 8, 4, black.stride());
    for (int i = 0; i < 3; ++i) {
        // Each pass needs a fresh white copy because the blend overwrites it. Had holding stored
        // its input, the second pass would average white with white and give 0xFF.
        Frame w = white;
        EXPECT_EQ(vanto_frame_blend_apply_holding(b, w.data(), 8, 4, w.stride()), 1);
        EXPECT_EQ(w.at(5, 2), 0x7F7F7F7Fu);  // always against the black frame
    }
    // With the history dropped, holding has nothing to blend with: it returns 0 and leaves the
    // pixels as they came.
    vanto_frame_blend_reset(b);
    Frame w = white;
    EXPECT_EQ(vanto_frame_blend_apply_holding(b, w.data(), 8, 4, w.stride()), 0);
    EXPECT_EQ(w.px, white.px);
    vanto_frame_blend_destroy(b);
}

TEST(FrameBlend, holding_after_a_resize_waits_for_a_captured_frame) {
    VantoFrameBlend* b = vanto_frame_blend_create();
    Frame small(4, 4), big(9, 5);
    small.fill(0x10101010);
    big.fill(0x30303030);
    vanto_frame_blend_apply(b, small.data(), 4, 4, small.stride());
    // Repeated because holding must not adopt the new size by itself; if the first pass stored the
    // frame, the second would return 1.
    for (int i = 0; i < 3; ++i) {
        Frame f = big;
        EXPECT_EQ(vanto_frame_blend_apply_holding(b, f.data(), 9, 5, f.stride()), 0) << i;
        EXPECT_EQ(f.px, big.px);
    }
    Frame f = big;
    EXPECT_EQ(vanto_frame_blend_apply(b, f.data(), 9, 5, f.stride()), 0);  // captures
    big.fill(0x50505050);
    EXPECT_EQ(vanto_frame_blend_apply_holding(b, big.data(), 9, 5, big.stride()), 1);
    // The mean of 0x50 and the captured 0x30, read at the last pixel of the 9 x 5 frame.
    EXPECT_EQ(big.at(8, 4), 0x40404040u);
    vanto_frame_blend_destroy(b);
}

// Argument sets that every apply refuses.
struct Refusal {
    bool null_pixels;
    int w, h, stride;
};
// Each row breaks one condition of a valid 4 x 4 frame with a 16-byte stride. Stride 15 is one
// byte short of a row. The last width times 4 is 2^32, which becomes 0 in 32 bits and would then
// seem to fit the stride.
const Refusal kRefusals[] = {
    {true, 4, 4, 16},           {false, 0, 4, 16}, {false, 4, 0, 16}, {false, -1, 4, 16},
    {false, 4, 4, 15},          {false, 4, -2, 16},
    {false, 0x40000000, 1, 16},  // 4 x width wraps in 32 bits
};

TEST(FrameFilters, refused_frames_change_nothing) {
    VantoFrameBlend* b = vanto_frame_blend_create();
    VantoFlashGuard* g = vanto_flash_guard_create();
    // No padding, so the rows are exactly the 16 bytes that the refusal table uses.
    Frame f(4, 4, 0);
    f.fill(0x12345678);
    const Frame before = f;
    for (const Refusal& r : kRefusals) {
        uint32_t* p = r.null_pixels ? nullptr : f.data();
        // The second pass catches a refused frame that was stored all the same: the blend would
        // then find a history and return 1.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(vanto_frame_blend_apply(b, p, r.w, r.h, r.stride), 0) << r.w << "x" << r.h;
            EXPECT_EQ(vanto_frame_blend_apply_holding(b, p, r.w, r.h, r.stride), 0);
            EXPECT_EQ(vanto_flash_guard_apply(g, p, r.w, r.h, r.stride), 0);
        }
    }
    EXPECT_EQ(f.px, before.px);
    // The filters' own fields show that a refusal neither allocates a history nor counts a frame.
    EXPECT_EQ(b->valid, 0);
    EXPECT_EQ(b->history, nullptr);
    EXPECT_EQ(g->frames, 0u);
    EXPECT_EQ(vanto_frame_blend_apply(nullptr, f.data(), 4, 4, 16), 0);
    EXPECT_EQ(vanto_flash_guard_apply(nullptr, f.data(), 4, 4, 16), 0);
    vanto_frame_blend_reset(nullptr);
    vanto_frame_blend_destroy(nullptr);
    vanto_flash_guard_reset(nullptr);
    vanto_flash_guard_destroy(nullptr);
    vanto_flash_guard_set_limit(nullptr, 5);
    vanto_frame_blend_destroy(b);
    vanto_flash_guard_destroy(g);
}

// The guard's 1-in-8 sample means of bytes 0..2.
void reference_means(Frame& f, int out[3]) {
    // Samples every fourth column of every second row, starting at 0. A 23 x 9 frame gives 6
    // columns by 5 rows, 30 samples.
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (int y = 0; y < f.h; y += 2)
        for (int x = 0; x < f.w; x += 4, ++n)
            for (int i = 0; i < 3; ++i) sum[i] += byte(f.at(x, y), i);
    // The means truncate, and an empty frame divides by 1 instead of 0.
    for (int i = 0; i < 3; ++i) out[i] = int(sum[i] / (n ? n : 1));
}

TEST(FlashGuard, a_limited_frame_matches_the_per_channel_reference) {
    std::mt19937 rng(11);
    VantoFlashGuard* g = vanto_flash_guard_create();
    Frame dark(23, 9), bright(23, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 23; ++x) {
            // Bytes 0 to 2 stay at or below 31 here and at or above 192 in `bright`, so the means
            // differ by at least 161, far over the default limit of 12. Byte 3 is random in both.
            dark.at(x, y) = rng() & 0xFF1F1F1F;
            bright.at(x, y) = rng() | 0x00C0C0C0;
        }
    Frame held = dark, in = bright;
    EXPECT_EQ(vanto_flash_guard_apply(g, dark.data(), 23, 9, dark.stride()), 0);
    EXPECT_EQ(dark.px, held.px);
    EXPECT_EQ(vanto_flash_guard_apply(g, bright.data(), 23, 9, bright.stride()), 1);

    int mh[3], mi[3];
    reference_means(held, mh);
    reference_means(in, mi);
    int v = 0;
    for (int i = 0; i < 3; ++i) v = std::max(v, std::abs(mi[i] - mh[i]));
    // The channel whose mean moves most sets one factor, in 256ths, for all three. A difference of
    // 200 gives 3072 / 200 = 15.
    const int f = std::clamp(12 * 256 / v, 1, 255);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 23; ++x) {
            for (int i = 0; i < 3; ++i) {
                const int hb = byte(held.at(x, y), i), cb = byte(in.at(x, y), i);
                // With held 10, new 210 and factor 15 the result is 10 + (3000 >> 8) = 21.
                ASSERT_EQ(byte(bright.at(x, y), i), hb + (((cb - hb) * f) >> 8)) << x << "," << y;
            }
            // Byte 3 is not eased; it comes straight from the new frame.
            ASSERT_EQ(byte(bright.at(x, y), 3), byte(in.at(x, y), 3));
        }
    EXPECT_TRUE(bright.padding_intact());
    int mo[3];
    reference_means(bright, mo);
    // The guard must remember the means of what it put out, not of its input, since the next frame
    // is measured against the picture shown.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g->held_mean[i], mo[i]);
    vanto_flash_guard_destroy(g);
}

TEST(FlashGuard, a_cut_to_white_is_eased_over_two_frames) {
    VantoFlashGuard* g = vanto_flash_guard_create();
    Frame f(16, 8);
    f.fill(0xFF000000);
    EXPECT_EQ(vanto_flash_guard_apply(g, f.data(), 16, 8, f.stride()), 0);
    // From black, 255 * 12 >> 8 adds 11 (0x0B). The next difference is 244, its factor is again
    // 12, and another 11 makes 22 (0x16). The third white frame passes whole and clears the run.
    const struct {
        int ret;
        uint32_t pixel;
        int run;
    } steps[] = {{1, 0xFF0B0B0B, 1}, {1, 0xFF161616, 2}, {0, 0xFFFFFFFF, 0}};
    for (const auto& s : steps) {
        f.fill(0xFFFFFFFF);
        EXPECT_EQ(vanto_flash_guard_apply(g, f.data(), 16, 8, f.stride()), s.ret);
        EXPECT_EQ(f.at(15, 7), s.pixel);
        EXPECT_EQ(g->limited_run, s.run);
    }
    EXPECT_TRUE(f.padding_intact());
    VantoFlashGuardStats st;
    vanto_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames, 4u);
    EXPECT_EQ(st.limited_frames, 2u);
    EXPECT_EQ(st.flicker_events, 0u);
    // The first white frame against black sets the maximum; the later differences, 244 and 233,
    // are smaller.
    EXPECT_EQ(st.max_delta, 255);
    EXPECT_EQ(st.flicker_active, 0);
    vanto_flash_guard_destroy(g);
}

TEST(FlashGuard, alternating_flashes_open_one_flicker_window_and_stay_dark) {
    VantoFlashGuard* g = vanto_flash_guard_create();
    Frame f(12, 6);
    for (int i = 0; i < 40; ++i) {
        const bool white = i % 2 == 1;
        f.fill(white ? 0xFFFFFFFF : 0xFF000000);
        const int r = vanto_flash_guard_apply(g, f.data(), 12, 6, f.stride());
        // A white frame is eased to 11. The black one after it differs by only 11, within the
        // limit of 12, so it passes unchanged and the next flash starts from black again.
        EXPECT_EQ(r, white ? 1 : 0) << i;
        EXPECT_EQ(f.at(3, 3), white ? 0xFF0B0B0Bu : 0xFF000000u) << i;
    }
    VantoFlashGuardStats st;
    vanto_flash_guard_get_stats(g, &st);
    // Twenty limited flashes count as one event because the window stays open between them.
    EXPECT_EQ(st.flicker_events, 1u);
    EXPECT_EQ(st.flicker_active, 1);
    EXPECT_EQ(st.limited_frames, 20u);
    // Reset keeps the statistics and drops the window.
    vanto_flash_guard_reset(g);
    vanto_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames, 40u);
    EXPECT_EQ(st.flicker_active, 0);
    EXPECT_EQ(g->valid, 0);
    vanto_flash_guard_destroy(g);
}

TEST(FlashGuard, the_limit_is_clamped_and_zero_switches_it_off) {
    VantoFlashGuard* g = vanto_flash_guard_create();
    // This default is the 12 in the reference factor above.
    EXPECT_EQ(vanto_flash_guard_get_limit(g), 12);
    vanto_flash_guard_set_limit(g, 300);
    EXPECT_EQ(vanto_flash_guard_get_limit(g), 255);
    vanto_flash_guard_set_limit(g, -4);
    EXPECT_EQ(vanto_flash_guard_get_limit(g), 0);
    Frame f(4, 4);
    f.fill(0xFFFFFFFF);
    const Frame before = f;
    EXPECT_EQ(vanto_flash_guard_apply(g, f.data(), 4, 4, f.stride()), 0);
    EXPECT_EQ(f.px, before.px);
    // At limit 0 apply returns before it counts the frame or allocates the held picture.
    EXPECT_EQ(g->frames, 0u);
    EXPECT_EQ(g->held, nullptr);
    EXPECT_EQ(vanto_flash_guard_get_limit(nullptr), 0);
    vanto_flash_guard_destroy(g);
}

TEST(FlashGuard, stats_of_no_guard_are_zero_and_a_resize_recaptures) {
    VantoFlashGuardStats st;
    // A nonzero fill, so the zeros below can only have been written by the call.
    std::memset(&st, 0xAB, sizeof st);
    vanto_flash_guard_get_stats(nullptr, &st);
    EXPECT_EQ(st.frames, 0u);
    EXPECT_EQ(st.limited_frames, 0u);
    EXPECT_EQ(st.flicker_events, 0u);
    EXPECT_EQ(st.max_delta, 0);
    EXPECT_EQ(st.flicker_active, 0);
    vanto_flash_guard_get_stats(nullptr, nullptr);

    VantoFlashGuard* g = vanto_flash_guard_create();
    Frame a(8, 8), b(5, 3);
    a.fill(0xFF000000);
    b.fill(0xFFFFFFFF);
    vanto_flash_guard_apply(g, a.data(), 8, 8, a.stride());
    // At an unchanged size this jump from black to white would be limited and return 1.
    EXPECT_EQ(vanto_flash_guard_apply(g, b.data(), 5, 3, b.stride()), 0);  // a new size is captured
    EXPECT_EQ(b.at(4, 2), 0xFFFFFFFFu);
    vanto_flash_guard_destroy(g);
}

}  // namespace
