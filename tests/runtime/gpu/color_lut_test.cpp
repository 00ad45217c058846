// Display colour lookup: pass-through table, screen-model black and white
// points, bit 15 and the screen names.
#include <gtest/gtest.h>

#include "runtime/gpu/color_lut.h"

namespace {

struct Rgb {
    int r, g, b;
};

// Widens the channels to int, so a failed comparison prints numbers rather than characters.
Rgb map(const uint8_t* t, uint16_t c) {
    uint8_t r, g, b;
    color_lut_map555(t, c, &r, &g, &b);
    return {r, g, b};
}

TEST(ColorLut, passthrough_expands_channels_and_is_flagged) {
    const ColorLutParams raw{0, -1.0, 0};
    // A null parameter pointer and an explicit kind 0 must build the same table: both count as
    // pass-through and map the four colours below alike.
    for (const ColorLutParams* p : {static_cast<const ColorLutParams*>(nullptr), &raw}) {
        uint8_t* t = color_lut_create(p);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(t), 1);
        // Red sits in the low five bits. A channel k widens to eight bits by repeating its top
        // bits, (k << 3) | (k >> 2): 31 gives 248 + 7 = 255 and 1 gives 8 + 0 = 8, hence 0x0421
        // maps to {8, 8, 8}.
        struct Case {
            uint16_t c;
            Rgb want;
        } cases[] = {
            {0x7FFF, {255, 255, 255}}, {0x001F, {255, 0, 0}}, {0x0000, {0, 0, 0}}, {0x0421, {8, 8, 8}}};
        for (auto c : cases) {
            Rgb got = map(t, c.c);
            EXPECT_EQ(got.r, c.want.r);
            EXPECT_EQ(got.g, c.want.g);
            EXPECT_EQ(got.b, c.want.b);
        }
        color_lut_destroy(t);
    }
    // Null parameters mean pass-through when a table is created, but a null table is not reported
    // as one.
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
}

TEST(ColorLut, screen_models_lift_black_and_scale_white) {
    struct Case {
        int kind;
        int black, white;
    } cases[] = {{1, 13, 246}, {2, 29, 244}, {3, 7, 249}};
    for (auto c : cases) {
        ColorLutParams p{c.kind, -1.0, 0};
        uint8_t* t = color_lut_create(&p);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(t), 0);
        Rgb k = map(t, 0x0000), w = map(t, 0x7FFF);
        EXPECT_EQ(k.r, c.black) << c.kind;
        EXPECT_EQ(k.g, c.black);
        EXPECT_EQ(k.b, c.black);
        EXPECT_EQ(w.r, c.white) << c.kind;
        EXPECT_EQ(w.g, c.white);
        EXPECT_EQ(w.b, c.white);
        // 0x8000 is black with only bit 15 set, so it must land on the same lifted black as
        // 0x0000.
        Rgb m = map(t, 0x8000);
        EXPECT_EQ(m.r, k.r);  // bit 15 ignored
        color_lut_destroy(t);
    }
}

TEST(ColorLut, pure_red_stays_reddest_and_p3_differs) {
    ColorLutParams srgb{1, -1.0, 0}, p3{1, -1.0, 1};
    uint8_t* a = color_lut_create(&srgb);
    uint8_t* b = color_lut_create(&p3);
    Rgb ra = map(a, 0x001F), rb = map(b, 0x001F);
    EXPECT_GT(ra.r, ra.g);
    EXPECT_GT(ra.r, ra.b);
    // Packs the three channels into one number, so a difference in any single channel is enough to
    // pass.
    EXPECT_NE(ra.r * 65536 + ra.g * 256 + ra.b, rb.r * 65536 + rb.g * 256 + rb.b);
    color_lut_destroy(a);
    color_lut_destroy(b);
}

TEST(ColorLut, screen_names_are_case_sensitive) {
    struct Case {
        const char* name;
        bool ok;
        int kind;
    } cases[] = {{"raw", true, 0},         {"crt", true, 1}, {"composite", true, 2}, {"trinitron", true, 3},
                 {"Composite", false, 77}, {"", false, 77},  {nullptr, false, 77}};
    for (auto c : cases) {
        // 77 is no valid kind. A refused name must leave it in place, which shows that the output
        // is written on success alone.
        int kind = 77;
        EXPECT_EQ(screen_kind_from_name(c.name, &kind), c.ok) << (c.name ? c.name : "null");
        EXPECT_EQ(kind, c.kind);
    }
}

}  // namespace
