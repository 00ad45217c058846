// The on-screen display: notice timing and the erase frame, text layout,
// glyphs against the 8x8 font, the volume bar and the software drawing path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_osd.h"

namespace {

// Milliseconds seen by the on-screen display through fake_ticks. Tests move time by writing to
// this variable, so expiry can be checked to the exact millisecond without sleeping.
uint32_t g_now = 1000;
uint32_t fake_ticks() { return g_now; }

// Pixels are compared as whole 32-bit values with alpha on top. kBack is both the ground of the
// text block and the unfilled part of the volume bar; kInk is both glyph pixels and the filled
// part.
constexpr uint32_t kBack = 0xFF202020u, kInk = 0xFFFFFFFFu, kFrame = 0xFFE0E0E0u;

// A borrowed view of the display's pixels: nothing here frees px. Test ok before calling at(),
// which checks no bounds and takes w as the row stride, so rows have no padding.
struct Image {
    const uint32_t* px = nullptr;
    int w = 0, h = 0, ok = 0;
    uint32_t at(int x, int y) const { return px[y * w + x]; }
};
Image text_image() {
    Image i;
    i.ok = host_osd_image(&i.px, &i.w, &i.h);
    return i;
}
Image volume_image() {
    Image i;
    i.ok = host_osd_volume_image(&i.px, &i.w, &i.h);
    return i;
}

class Osd : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        host_osd_set_tick_source_for_tests(fake_ticks);
        host_osd_reset_for_tests();
    }
    void TearDown() override {
        // Reset runs while the fake clock is still installed; the tick source is put back last.
        host_osd_reset_for_tests();
        host_osd_set_tick_source_for_tests(nullptr);
    }
    // Presents (as a renderer would) while asked; returns how many happened.
    static int run_presents(int frames, uint32_t ms_per_frame) {
        int presents = 0;
        // The clock step sits in the loop header, so time also advances on frames that the
        // continue skips.
        for (int f = 0; f < frames; f++, g_now += ms_per_frame) {
            if (!host_osd_needs_present()) continue;
            text_image();
            volume_image();
            host_osd_present_done();
            presents++;
        }
        return presents;
    }
};

TEST_F(Osd, notice_with_duration_0_stays_2000_ms_then_one_erase_present) {
    host_osd_push("Saved slot 1", 0);
    // Pushed at tick 1000, the notice covers ticks 1000 to 2999. The last visible millisecond is
    // 1999 after the push, and at 2000 it has already gone.
    g_now = 1000 + 1999;
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(text_image().ok, 1);
    host_osd_present_done();
    g_now = 1000 + 2000;
    EXPECT_EQ(host_osd_needs_present(), 1) << "the erase frame";
    EXPECT_EQ(text_image().ok, 0);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(Osd, exactly_one_present_after_the_last_element_expires) {
    struct Case {
        const char* what;
        int notice_ms, volume_ms;
    } cases[] = {{"notice", 500, 0}, {"volume bar", 0, 500}, {"both", 300, 700}};
    for (const Case& c : cases) {
        host_osd_reset_for_tests();
        // This start is 256 ms before the 32-bit counter wraps. A 500 ms element therefore ends at
        // tick 244, numerically below its start, and a plain "now < deadline" comparison would
        // expire it at once.
        g_now = 0xFFFFFF00u;  // across the tick counter's wrap
        if (c.notice_ms) host_osd_push("x", c.notice_ms);
        if (c.volume_ms) host_osd_show_volume(40, c.volume_ms);
        const int last = std::max(c.notice_ms, c.volume_ms);
        // 200 frames of 10 ms span 2000 ms, well past the longest case, so surplus presents after
        // the erase frame would be counted too.
        const int presents = run_presents(200, 10);
        // For 500 ms, frames at 0, 10 ... 490 make 50 presents and the erase frame at 500 makes
        // 51. In "both", the notice ending at 300 adds none, because the bar keeps presents going
        // until 700: 70 + 1.
        EXPECT_EQ(presents, last / 10 + 1) << c.what;
        EXPECT_EQ(host_osd_needs_present(), 0) << c.what;
    }
}

// Each character cell is 16 x 16 with a 4-pixel border around the block, giving 16 * columns + 8
// by 16 * lines + 8. In the five-line case the width is that of "333": lines that are not drawn do
// not widen the block.
TEST_F(Osd, text_block_size_follows_lines_and_columns) {
    struct Case {
        std::string text;
        int w, h;
    } cases[] = {
        {"Fullscreen", 16 * 10 + 8, 24},
        {std::string(100, 'a'), 16 * 63 + 8, 24},  // cut to 63 characters
        {"one\ntwo", 16 * 3 + 8, 40},
        {"1\n22\n333\n4444\n55555", 16 * 3 + 8, 56},  // three lines drawn
    };
    for (const Case& c : cases) {
        host_osd_push(c.text.c_str(), 1000);
        const Image i = text_image();
        ASSERT_EQ(i.ok, 1);
        EXPECT_EQ(i.w, c.w) << c.text;
        EXPECT_EQ(i.h, c.h) << c.text;
    }
}

TEST_F(Osd, a_notice_hides_the_status_line_until_it_expires) {
    host_osd_set_status("60 FPS");
    EXPECT_EQ(text_image().w, 16 * 6 + 8);
    host_osd_push("Saved slot 12", 1000);
    EXPECT_EQ(text_image().w, 16 * 13 + 8);
    // One line high: the notice takes the place of the status line and is not stacked on it.
    EXPECT_EQ(text_image().h, 24);
    g_now += 1000;
    EXPECT_EQ(text_image().w, 16 * 6 + 8);
    host_osd_set_status(nullptr);
    EXPECT_EQ(text_image().ok, 0);
    EXPECT_EQ(host_osd_needs_present(), 1) << "erase the status line";
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(Osd, diagnostics_lines_follow_the_first_line) {
    host_osd_set_status("S");
    host_osd_set_diagnostics("d1", nullptr);
    Image i = text_image();
    EXPECT_EQ(i.h, 40);
    host_osd_set_diagnostics("d1", "diag2");
    i = text_image();
    EXPECT_EQ(i.h, 56);
    // The longest line sets the width: "diag2" has five characters, so 88 pixels.
    EXPECT_EQ(i.w, 16 * 5 + 8);
    host_osd_set_status(nullptr);
    host_osd_set_diagnostics(nullptr, "");
    EXPECT_EQ(text_image().ok, 0);
}

// Rows of the reference font, bit 0 the leftmost pixel.
void expect_glyph(const Image& i, int line, int col, const uint8_t rows[8], const char* what) {
    for (int r = 0; r < 8; r++)
        for (int b = 0; b < 8; b++) {
            const uint32_t want = (rows[r] >> b & 1) ? kInk : kBack;
            // Each font pixel becomes a 2 x 2 square; d walks its four pixels, the low bit giving
            // the x offset and the high bit the y offset.
            for (int d = 0; d < 4; d++) {
                const int x = 4 + 16 * col + 2 * b + (d & 1), y = 4 + 16 * line + 2 * r + (d >> 1);
                // A failed ASSERT leaves this helper but not the calling test, which goes on to
                // its next check.
                ASSERT_EQ(i.at(x, y), want) << what << " row " << r << " bit " << b;
            }
        }
}

TEST_F(Osd, glyphs_match_the_font_bitmap_at_twice_the_size) {
    const uint8_t A[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
    const uint8_t g[8] = {0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x1F};
    const uint8_t tilde[8] = {0x6E, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const uint8_t question[8] = {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00};
    host_osd_push("Ag~\x01\n\xE9", 1000);
    const Image i = text_image();
    ASSERT_EQ(i.ok, 1);
    ASSERT_EQ(i.w, 16 * 4 + 8);
    ASSERT_EQ(i.h, 40);
    expect_glyph(i, 0, 0, A, "A");
    expect_glyph(i, 0, 1, g, "g");
    expect_glyph(i, 0, 2, tilde, "~");
    expect_glyph(i, 0, 3, question, "control character");
    expect_glyph(i, 1, 0, question, "byte 0xE9");
    for (int x = 0; x < i.w; x++) EXPECT_EQ(i.at(x, 0), kBack);  // the 4-pixel border
    // The block is as wide as its longest line, so the rest of a shorter line must be background.
    // The second line's single glyph ends at x = 19.
    for (int x = 16 + 8; x < i.w; x++) EXPECT_EQ(i.at(x, 4 + 16 + 5), kBack) << "short second line";
}

TEST_F(Osd, volume_bar_fills_from_the_bottom) {
    // The inside of the bar is 240 - 2 * 4 = 232 rows. Percentages are clamped to 0..100 and the
    // row count rounds down: 1% is 2.32, drawn as 2.
    struct Case {
        int percent, rows;
    } cases[] = {{100, 232}, {50, 116}, {0, 0}, {150, 232}, {-5, 0}, {1, 2}};
    for (const Case& c : cases) {
        host_osd_show_volume(c.percent, 500);
        const Image i = volume_image();
        ASSERT_EQ(i.ok, 1);
        ASSERT_EQ(i.w, 32);
        ASSERT_EQ(i.h, 240);
        int filled = 0;
        for (int y = 4; y < 236; y++) {
            const uint32_t v = i.at(4, y);
            EXPECT_TRUE(v == kInk || v == kBack);
            filled += v == kInk;
            if (v == kInk) {
                // Together with the count after the loop this proves a solid fill: at 50%, 116
                // inked rows that all lie in 120..235 must occupy every one of them.
                EXPECT_GE(y, 236 - c.rows);
            }
            // Columns 4 and 27 are the first and last inside the frame, so the fill must reach
            // both sides at the same height.
            EXPECT_EQ(i.at(27, y), v);
        }
        EXPECT_EQ(filled, c.rows) << c.percent;
        for (int y = 0; y < 240; y++)
            for (int x : {0, 3, 28, 31}) ASSERT_EQ(i.at(x, y), kFrame);
        for (int x = 0; x < 32; x++)
            for (int y : {0, 3, 236, 239}) ASSERT_EQ(i.at(x, y), kFrame);
    }
}

TEST_F(Osd, volume_set_and_adjust) {
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_set(140);
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_set(-3);
    EXPECT_EQ(host_volume_get(), 0);
    EXPECT_EQ(volume_image().ok, 0) << "setting the volume shows no bar";
    host_volume_set(95);
    // 95 + 10 is clamped to 100, and the return value is the new volume. Unlike host_volume_set,
    // adjusting also brings up the bar.
    EXPECT_EQ(host_volume_adjust(10), 100);
    Image i = volume_image();
    ASSERT_EQ(i.ok, 1);
    // The topmost inside pixel, inked when the bar is completely full.
    EXPECT_EQ(i.at(4, 4), kInk);
    EXPECT_EQ(host_volume_adjust(-30), 70);
    g_now += 1999;
    EXPECT_EQ(volume_image().ok, 1);
    g_now += 1;
    EXPECT_EQ(volume_image().ok, 0);
}

TEST_F(Osd, software_path_scales_by_whole_factors) {
    struct Case {
        int W, H, scale;
    } cases[] = {{640, 480, 1}, {320, 1080, 2}, {400, 4320, 8}, {200, 200, 1}};
    for (const Case& c : cases) {
        host_osd_reset_for_tests();
        host_osd_push("A", 1000);
        host_osd_show_volume(100, 1000);
        // With this format a pixel read as uint32_t has the same layout as the colour constants.
        SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormat(0, c.W, c.H, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surf, nullptr);
        SDL_Renderer* r = SDL_CreateSoftwareRenderer(surf);
        ASSERT_NE(r, nullptr);
        // Opaque black marks the pixels that the display leaves untouched.
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        host_osd_draw_sdl(r);
        // SDL may queue draw commands, so present before reading the surface's memory.
        SDL_RenderPresent(r);
        const int s = c.scale, m = 8 * s;
        // pitch is in bytes and may include row padding; a quarter of it is the stride in pixels.
        auto px = [&](int x, int y) { return static_cast<const uint32_t*>(surf->pixels)[y * (surf->pitch / 4) + x]; };
        // Text block "A" (24 x 24) at (m, m), size 24s.
        EXPECT_EQ(px(m, m), kBack) << c.H;
        EXPECT_EQ(px(m + 24 * s - 1, m + 24 * s - 1), kBack) << c.H;
        if (m + 24 * s < c.W) {
            EXPECT_EQ(px(m + 24 * s, m), 0xFF000000u) << c.H;
        }
        EXPECT_EQ(px(m - 1, m), 0xFF000000u) << c.H;
        // "A" row 0 = 0x0C: bits 2 and 3 set, so image x 8..11 at y 4..5.
        EXPECT_EQ(px(m + 8 * s, m + 4 * s), kInk) << c.H;
        // Image x = 7 belongs to bit 1 of the row, since (7 - 4) / 2 is 1, and that bit is clear.
        EXPECT_EQ(px(m + 7 * s, m + 4 * s), kBack) << c.H;
        // Volume bar at the right edge, vertically centred (or at the margin).
        const int bx = 32 * s + m >= c.W ? m : c.W - 32 * s - m;
        const int by = 240 * s >= c.H ? m : (c.H - 240 * s) / 2;
        // On the 200 x 200 surface the 240-row bar starts at y = 8 and runs off the bottom, so its
        // corners cannot be read and these checks are skipped.
        if (bx + 32 * s <= c.W && by + 240 * s <= c.H) {
            EXPECT_EQ(px(bx, by), kFrame) << c.H;
            EXPECT_EQ(px(bx + 32 * s - 1, by + 240 * s - 1), kFrame) << c.H;
            EXPECT_EQ(px(bx + 4 * s, by + 4 * s), kInk) << c.H;
        }
        host_osd_draw_sdl(r);  // cached textures are reused
        // The renderer draws into the surface, so it goes first.
        SDL_DestroyRenderer(r);
        SDL_FreeSurface(surf);
    }
    // A null renderer must be tolerated; returning from the call is the whole check.
    host_osd_draw_sdl(nullptr);
}

}  // namespace

// The punctuation the notices use is drawn with its own glyph, one column
// per character however many bytes it takes.
TEST_F(Osd, punctuation_beyond_basic_latin_draws_its_own_glyph) {
    const uint8_t question[8] = {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00};
    struct Case {
        const char* name;
        const char* utf8;
        unsigned code;
    } cases[] = {
        {"em dash", "\xE2\x80\x94", 0x2014},      {"en dash", "\xE2\x80\x93", 0x2013},
        {"ellipsis", "\xE2\x80\xA6", 0x2026},     {"left quote", "\xE2\x80\x98", 0x2018},
        {"right quote", "\xE2\x80\x99", 0x2019},  {"left double", "\xE2\x80\x9C", 0x201C},
        {"right double", "\xE2\x80\x9D", 0x201D}, {"right arrow", "\xE2\x86\x92", 0x2192},
        {"left arrow", "\xE2\x86\x90", 0x2190},   {"up arrow", "\xE2\x86\x91", 0x2191},
        {"down arrow", "\xE2\x86\x93", 0x2193},   {"bullet", "\xE2\x80\xA2", 0x2022},
        {"middle dot", "\xC2\xB7", 0x00B7},       {"times", "\xC3\x97", 0x00D7},
        {"degree", "\xC2\xB0", 0x00B0},           {"minus", "\xE2\x88\x92", 0x2212},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Joined at run time because in a single literal the "b" would be read as another hex
        // digit of the escape before it.
        const std::string text = std::string("a") + c.utf8 + "b";
        EXPECT_EQ(host_osd_text_drawable(text.c_str()), 1);
        host_osd_push(text.c_str(), 1000);
        const Image i = text_image();
        ASSERT_EQ(i.ok, 1);
        ASSERT_EQ(i.w, 16 * 3 + 8) << "three characters";
        const uint8_t* g = host_osd_font8x8_glyph(c.code);
        ASSERT_NE(g, nullptr);
        // Without this, a lookup that fell back to the question mark would still pass the
        // comparison below, as both sides would show the same wrong glyph.
        EXPECT_NE(std::memcmp(g, question, 8), 0);
        expect_glyph(i, 0, 1, g, c.utf8);
        // A correct "b" in column 2 shows that decoding consumed exactly the bytes of the
        // character before it.
        expect_glyph(i, 0, 2, host_osd_font8x8_glyph('b'), "b after it");
    }
}

TEST_F(Osd, a_malformed_sequence_is_one_question_mark_per_byte_and_spares_its_neighbours) {
    const uint8_t question[8] = {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00};
    struct Case {
        const char* name;
        const char* text;
        int columns;
        int question_at;
    } cases[] = {
        {"cut sequence", "a\xE2\x80z", 4, 1},            // two stray bytes, then z
        {"lone continuation", "a\x80z", 3, 1},           //
        {"overlong slash", "a\xC0\xAFz", 4, 1},          // never a character
        {"surrogate", "a\xED\xA0\x80z", 5, 1},           //
        {"no glyph (snowman)", "a\xE2\x98\x83z", 3, 1},  // well formed, drawn as one "?"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not drawable covers both malformed bytes and well-formed characters without a glyph.
        EXPECT_EQ(host_osd_text_drawable(c.text), 0);
        host_osd_push(c.text, 1000);
        const Image i = text_image();
        ASSERT_EQ(i.ok, 1);
        ASSERT_EQ(i.w, 16 * c.columns + 8);
        expect_glyph(i, 0, c.question_at, question, "?");
        // The "z" in the last column shows that decoding picks up again right after the bad bytes.
        expect_glyph(i, 0, c.columns - 1, host_osd_font8x8_glyph('z'), "z");
    }
}

// The limit is 63 bytes, not characters. In the last case 61 letters and one two-byte dot fill it
// exactly, and the second dot is dropped.
TEST_F(Osd, a_long_notice_is_cut_before_a_character_that_does_not_fit) {
    struct Case {
        std::string text, kept;
    } cases[] = {
        {std::string(62, 'a') + "\xE2\x80\x94", std::string(62, 'a')},  // 65 bytes: the dash goes whole
        {std::string(60, 'a') + "\xE2\x80\x94x", std::string(60, 'a') + "\xE2\x80\x94"},  // 63 bytes fit
        {std::string(61, 'a') + "\xC2\xB7\xC2\xB7", std::string(61, 'a') + "\xC2\xB7"},
    };
    for (const Case& c : cases) {
        host_osd_push(c.text.c_str(), 1000);
        EXPECT_EQ(std::string(host_osd_notice()), c.kept);
        // A cut inside a sequence would leave stray bytes at the end and make this 0.
        EXPECT_EQ(host_osd_text_drawable(host_osd_notice()), 1);
    }
}
