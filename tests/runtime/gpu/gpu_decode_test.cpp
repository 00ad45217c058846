// GP0 decoding: size rejection, culling, polygons, rectangles, lines, fills
// and the environment commands as GPUSTAT and GP1(10h) report them. Drawing
// is checked on VRAM pixels through the software renderer.
#include "gpu_core_fixture.h"

namespace {

// Command colours hold red in the low byte, and drawing keeps the top five bits of a channel: 0xF8
// >> 3 = 31.
constexpr uint32_t kRed = 0x0000F8;  // 15-bit 0x001F
constexpr uint16_t kRed15 = 0x001F;

TEST_F(GpuCoreTest, triangle_wider_than_1023_is_rejected) {
    struct Case {
        int right_x;
        uint16_t expect;
    };
    // With the left vertex at -512, the widths are 512 + 512 = 1024, rejected, and 511 + 512 =
    // 1023, the widest that is still drawn.
    for (const Case& c : {Case{512, 0}, Case{511, kRed15}}) {
        SCOPED_TRACE(c.right_x);
        // A fresh GPU for each case keeps one case's pixels out of the next. The draw area has to
        // be set again after it, as in the fixture's SetUp.
        gpu_init();
        gp0::Stream().full_draw_area().flat_triangle(kRed, {-512, 0}, {c.right_x, 0}, {0, 10}).send();
        // At y = 2 the right edge of the accepted triangle has come in from 511 to about 409, so
        // (100, 2) lies well inside it.
        EXPECT_EQ(px(100, 2), c.expect);
    }
}

TEST_F(GpuCoreTest, quad_draws_only_the_half_within_the_size_limit) {
    // First half 600 lines tall, second half 400.
    gp0::Stream().flat_quad(kRed, {0, -200}, {100, 0}, {0, 400}, {100, 400}).send();
    // The quad splits along the line from (100, 0) to (0, 400). At x = 10 that line is at y = 360,
    // so (10, 100) belongs to the first, rejected half; at x = 80 it is at y = 80, so (80, 300)
    // belongs to the second. Each half is therefore tested for size by itself.
    EXPECT_EQ(px(10, 100), 0);
    EXPECT_EQ(px(80, 300), kRed15);
}

TEST_F(GpuCoreTest, draw_offset_moves_primitives_and_culling_uses_the_offset_position) {
    gp0::Stream().draw_offset(200, 100).flat_triangle(kRed, {0, 0}, {20, 0}, {0, 20}).send();
    // Vertex space (3, 3) plus the offset (200, 100) gives (203, 103); the unshifted position must
    // stay empty.
    EXPECT_EQ(px(203, 103), kRed15);
    EXPECT_EQ(px(3, 3), 0);
    // The raw vertices span x = 0 to 20, inside the area that now ends at 150, while the offset
    // ones span 200 to 220, beyond it. Nothing may be drawn, so the test against the area has to
    // use the offset position.
    gp0::Stream()
        .draw_area_bottom_right(150, 511)
        .draw_offset(200, 0)
        .flat_triangle(kRed, {0, 0}, {20, 0}, {0, 20})
        .send();
    EXPECT_EQ(px(203, 3), 0);
}

TEST_F(GpuCoreTest, triangle_touching_the_right_edge_of_the_draw_area_is_drawn) {
    // The right edge of the area is inclusive. A triangle whose leftmost x equals 100 still owns
    // one visible column, so culling must drop only what starts beyond the edge.
    gp0::Stream().draw_area_bottom_right(100, 511).flat_triangle(kRed, {100, 0}, {120, 0}, {100, 20}).send();
    EXPECT_EQ(px(100, 5), kRed15);
    EXPECT_EQ(px(101, 5), 0);
}

TEST_F(GpuCoreTest, vertex_x_bits_0x7ff_decode_as_minus_one) {
    // A one-pixel sprite at x = -1 + offset 10.
    gp0::Stream().draw_offset(10, 10).word(0x680000F8u).word(0x000507FFu).send();
    // Vertex coordinates are 11-bit signed: 0x7FF is -1, and -1 + 10 = 9. The high half holds y =
    // 5, and 5 + 10 = 15. Read as unsigned, x would be 2047 and the sprite would miss this pixel.
    EXPECT_EQ(px(9, 15), kRed15);
}

TEST_F(GpuCoreTest, textured_triangle_sets_gpustat_page_bits_and_keeps_dither_and_disable) {
    gp0::Stream()
        .texpage(0x0A00)
        .textured_triangle(0x808080, {0, 0}, {4, 0}, {0, 4}, {{0, 0}, {4, 0}, {0, 4}}, 0, 0x1FF)
        .send();
    // 0x0A00 sets bit 9, dither, and bit 11, texture disable, which GPUSTAT shows as bit 15. The
    // page word inside the polygon replaces only bits 0 to 8, so both flags must outlive it.
    const uint32_t s = gpu_read_gpustat();
    EXPECT_EQ(s & 0x1FF, 0x1FFu);
    EXPECT_TRUE(s & (1u << 9));
    EXPECT_TRUE(s & (1u << 15));
}

TEST_F(GpuCoreTest, rejected_textured_triangle_still_changes_the_texture_page) {
    gp0::Stream()
        .textured_triangle(0x808080, {-600, 0}, {600, 0}, {0, 4}, {{0, 0}, {4, 0}, {0, 4}}, 0, 0x0085)
        .send();
    // The triangle is 1200 pixels wide and is not drawn, yet its page word has taken effect. The
    // page must therefore be stored whether or not the size test passes.
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x085u);
}

// A 32 x 32 direct-colour texture at VRAM (0, 0): texel (u, v) = u | v << 5 | 0x4000.
void upload_texture() {
    // Bit 14 keeps every texel non-zero, including (0, 0). A zero texel counts as transparent, and
    // it could not be told from cleared VRAM either.
    std::vector<uint16_t> tex(32 * 32);
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u) tex[v * 32 + u] = (uint16_t)(u | v << 5 | 0x4000);
    gp0::Stream().upload(0, 0, 32, 32, tex).send();
}

uint32_t v(int x, int y) {
    return gp0::vertex(x, y);
}
// The high half carries the CLUT in the first texture coordinate of a polygon and the texture page
// in the second, which is why 0x100 appears with the second vertex in the cases below. 0x100
// selects 15-bit direct colour with the page at the VRAM origin.
uint32_t t(int u, int vv, uint16_t high = 0) {
    return gp0::texcoord(u, vv, high);
}

// Every polygon family reaches VRAM at its decoded position: the pixel at
// (x, y) inside the primitive and a pixel just outside it.
TEST_F(GpuCoreTest, each_polygon_family_draws_at_its_vertices) {
    // The words form one complete command, and the probe points are given before the draw offset
    // is added.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int in_x, in_y, out_x, out_y;
    };
    const uint32_t g = 0x808080;  // neutral modulation
    // Right and bottom edges are exclusive: a quad from 10 to 30 covers 10 to 29, so (28, 28) is
    // inside and (30, 30) is not. The quad that is no rectangle is a diamond; its outside point
    // (5, 5) is a corner of its bounding box, which would be filled if the shape were drawn as a
    // rectangle.
    const Case cases[] = {
        {"shaded triangle",
         {0x30000000u | kRed, v(10, 10), kRed, v(30, 10), kRed, v(10, 30)},
         12,
         12,
         31,
         31},
        {"shaded quad",
         {0x38000000u | kRed, v(10, 10), kRed, v(30, 10), kRed, v(10, 30), kRed, v(30, 30)},
         28,
         28,
         30,
         30},
        {"textured triangle",
         {0x24000000u | g, v(10, 10), t(1, 1), v(30, 10), t(21, 1, 0x100), v(10, 30), t(1, 21)},
         12,
         12,
         31,
         31},
        {"textured quad, not a rectangle",
         {0x2C000000u | g, v(20, 5), t(1, 1), v(35, 20), t(21, 1, 0x100), v(5, 20), t(1, 21), v(20, 35),
          t(21, 21)},
         20,
         20,
         5,
         5},
        {"shaded textured triangle",
         {0x34000000u | g, v(10, 10), t(1, 1), g, v(30, 10), t(21, 1, 0x100), g, v(10, 30), t(1, 21)},
         12,
         12,
         31,
         31},
        {"shaded textured quad",
         {0x3C000000u | g, v(10, 10), t(1, 1), g, v(30, 10), t(21, 1, 0x100), g, v(10, 30), t(1, 21), g,
          v(30, 30), t(21, 21)},
         28,
         28,
         30,
         30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_init();
        gp0::Stream().full_draw_area().send();
        // The texture has to follow gpu_init, which starts again from empty VRAM. The untextured
        // cases get it too but do not read it.
        upload_texture();
        gp0::Stream().draw_offset(100, 100).send();
        // Goes to the port word by word, so the command runs only once the port has collected the
        // number of words that its opcode calls for.
        for (uint32_t w : c.words) gpu_write_gp0(w);
        EXPECT_NE(px(100 + c.in_x, 100 + c.in_y), 0);
        EXPECT_EQ(px(100 + c.out_x, 100 + c.out_y), 0);
        EXPECT_EQ(px(c.in_x + 40, c.in_y + 40), 0);  // nothing without the offset
    }
}

TEST_F(GpuCoreTest, textured_quad_rectangle_draws_texels_one_to_one) {
    upload_texture();
    gp0::Stream()
        .textured_quad(0x808080, {200, 200}, {216, 200}, {200, 216}, {216, 216},
                       {{0, 0}, {16, 0}, {0, 16}, {16, 16}}, 0, 0x100)
        .send();
    EXPECT_EQ(px(200, 200), 0x4000);
    // The rectangle starts at (200, 200) with texel (0, 0), so (205, 203) shows u = 5, v = 3. The
    // modulation colour 0x808080 leaves texels unchanged, which allows an exact comparison.
    EXPECT_EQ(px(205, 203), 5 | 3 << 5 | 0x4000);
    EXPECT_EQ(px(215, 215), 15 | 15 << 5 | 0x4000);
    EXPECT_EQ(px(216, 200), 0);
}

TEST_F(GpuCoreTest, textured_quad_with_backward_u_is_drawn_mirrored) {
    upload_texture();
    gp0::Stream()
        .textured_quad(0x808080, {200, 200}, {216, 200}, {200, 216}, {216, 216},
                       {{16, 0}, {0, 0}, {16, 16}, {0, 16}}, 0, 0x100)
        .send();
    // A backward texel box 16..0 samples texels 16 down to 1.
    EXPECT_EQ(px(200, 204) & 0x1F, 16);
    // The low five bits of a texel hold its u. The last column is 15 pixels in, and 16 - 15 = 1.
    EXPECT_EQ(px(215, 204) & 0x1F, 1);
}

TEST_F(GpuCoreTest, lines_longer_than_the_limit_are_dropped) {
    struct Case {
        int half;
        uint16_t expect;
    };
    // The line runs from -half to +half: 1200 pixels across is dropped and 1000 is drawn. x = 0 is
    // its midpoint, away from both clipped ends.
    for (const Case& c : {Case{600, 0}, Case{500, kRed15}}) {
        SCOPED_TRACE(c.half);
        gpu_init();
        gp0::Stream().full_draw_area().line(kRed, {-c.half, 10}, {c.half, 10}).send();
        EXPECT_EQ(px(0, 10), c.expect);
    }
}

TEST_F(GpuCoreTest, flat_variable_rectangle_clamps_to_1023_while_textured_wraps_to_nothing) {
    // The size word 0x00010400 asks for width 0x400 = 1024 and height 1. The flat rectangle is cut
    // to 1023, so it fills columns 0 to 1022 and leaves 1023 empty.
    gp0::Stream().word(0x600000F8u).word(gp0::vertex(0, 20)).word(0x00010400u).send();
    EXPECT_EQ(px(1022, 20), kRed15);
    EXPECT_EQ(px(1023, 20), 0);
    upload_texture();
    // The same size word in a textured rectangle keeps only ten bits of the width, 1024 & 1023 =
    // 0, so nothing is drawn. Row 40 lies below the 32 texture rows, and texel (0, 0) is non-zero,
    // so a drawn pixel could not go unnoticed.
    gp0::Stream().texpage(0x100).word(0x64808080u).word(gp0::vertex(0, 40)).word(0).word(0x00010400u).send();
    EXPECT_EQ(px(0, 40), 0);
}

TEST_F(GpuCoreTest, fixed_sprites_have_their_nominal_sizes) {
    struct Case {
        uint8_t op;
        int size;
    };
    for (const Case& c : {Case{0x68, 1}, Case{0x70, 8}, Case{0x78, 16}}) {
        SCOPED_TRACE(c.size);
        gpu_init();
        gp0::Stream().full_draw_area().flat_sprite(c.op, kRed, {50, 60}).send();
        // Checks the last covered corner and then the first pixel past each side. For size 8 that
        // is (57, 67) inside, with (58, 60) and (50, 68) outside.
        EXPECT_EQ(px(50 + c.size - 1, 60 + c.size - 1), kRed15);
        EXPECT_EQ(px(50 + c.size, 60), 0);
        EXPECT_EQ(px(50, 60 + c.size), 0);
    }
}

TEST_F(GpuCoreTest, textured_rectangle_uses_the_current_texture_page) {
    upload_texture();
    // A rectangle command has no page word, so the depth and base come from the preceding texpage.
    // Texture coordinates start at (2, 3), so three pixels further along both axes the texel is
    // (5, 6).
    gp0::Stream().texpage(0x100).textured_rect(0x808080, {300, 300}, 2, 3, 0, 4, 4).send();
    EXPECT_EQ(px(300, 300), 2 | 3 << 5 | 0x4000);
    EXPECT_EQ(px(303, 303), 5 | 6 << 5 | 0x4000);
}

TEST_F(GpuCoreTest, fill_aligns_x_and_width_to_16_and_ignores_area_and_offset) {
    gp0::Stream()
        .draw_area_top_left(500, 500)
        .draw_area_bottom_right(510, 510)
        .draw_offset(7, 7)
        .fill(kRed, 0x3F5, 5, 1, 2)
        .send();
    // x = 0x3F5 is rounded down to 0x3F0 and width 1 is rounded up to 16, which covers 0x3F0 to
    // 0x3FF. y and height are used as given: rows 5 and 6. The draw area set above excludes all of
    // these pixels, so a fill that obeyed it would leave them empty.
    EXPECT_EQ(px(0x3EF, 5), 0);
    EXPECT_EQ(px(0x3F0, 5), kRed15);
    EXPECT_EQ(px(0x3FF, 6), kRed15);
    EXPECT_EQ(px(0x3F0, 7), 0);
}

TEST_F(GpuCoreTest, fill_width_0x3f1_becomes_1024) {
    gp0::Stream().fill(kRed, 0, 9, 0x3F1, 1).send();
    // 0x3F1 + 15 = 0x400, so rounding up gives the full 1024 columns. Masking to ten bits after
    // the rounding would turn the width into 0.
    EXPECT_EQ(px(1023, 9), kRed15);
}

TEST_F(GpuCoreTest, environment_commands_show_in_gpustat) {
    struct Case {
        uint32_t word, mask, expect;
    };
    // The mask 0x87FF takes in bits 0 to 10 and bit 15, so each E1 case also shows that the other
    // group stays clear. The two E6 flags land in bits 11 and 12.
    const Case cases[] = {
        {0xE1000000u | 0x7FF, 0x87FF, 0x07FF},
        {0xE1000000u | 0x800, 0x87FF, 0x8000},  // texture disable lands in bit 15
        {0xE6000001u, 0x1800, 0x0800},
        {0xE6000002u, 0x1800, 0x1000},
    };
    for (const Case& c : cases) {
        gpu_init();
        gpu_write_gp0(c.word);
        EXPECT_EQ(gpu_read_gpustat() & c.mask, c.expect) << std::hex << c.word;
    }
}

TEST_F(GpuCoreTest, gp1_info_reads_back_the_drawing_environment) {
    struct Case {
        uint32_t gp0_word, gp1_word, expect;
    };
    // GP1(10h) loads GPUREAD with the register picked by its low bits: 2 the texture window, 3 and
    // 4 the draw area corners, 5 the offset. The last case picks 8 and must give 0 although the
    // case before it left 0xABCDE in the latch, so the cases depend on their order.
    const Case cases[] = {
        {0xE30C1234u, 0x10000003u, 0x0C1234u}, {0xE4012345u, 0x10000004u, 0x012345u},
        {0xE53FF800u, 0x10000005u, 0x3FF800u}, {0xE20ABCDEu, 0x10000002u, 0xABCDEu},
        {0x00000000u, 0x10000008u, 0u},
    };
    for (const Case& c : cases) {
        gpu_write_gp0(c.gp0_word);
        gpu_write_gp1(c.gp1_word);
        EXPECT_EQ(gpu_read_gpuread(), c.expect) << std::hex << c.gp0_word;
    }
}

TEST_F(GpuCoreTest, e5_sign_extends_both_offsets) {
    gpu_write_gp0(0xE53FF800u);
    int32_t area[6];
    // Fills six values, the last two being the draw offset. The command holds x in its low 11
    // bits, here 0, and y in the next 11, here 0x7FF, which sign-extends to -1.
    gpu_get_draw_area(area);
    EXPECT_EQ(area[4], 0);
    EXPECT_EQ(area[5], -1);
}

TEST_F(GpuCoreTest, command_classes_are_counted) {
    uint64_t before[5], after[5];
    // SetUp has already sent environment commands, so only the differences between the two
    // readings say anything about this stream.
    gpu_get_gp0_stats(&before[0], &before[1], &before[2], &before[3], &before[4]);
    gp0::Stream()
        .nop()
        .fill(0, 0, 0, 16, 1)
        .flat_triangle(0, {0, 0}, {1, 0}, {0, 1})
        .texpage(0)
        .copy(0, 0, 8, 8, 1, 1)
        .word(0xE0000000u)
        .send();
    gpu_get_gp0_stats(&after[0], &after[1], &after[2], &after[3], &after[4]);
    // nop, fill, draw, env, copy; E0 is counted in none.
    const uint64_t expect[5] = {1, 1, 1, 1, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i] - before[i], expect[i]) << i;
}

TEST_F(GpuCoreTest, shaded_quad_capture_records_offset_vertices_until_read) {
    // The first quad is captured and then discarded by the second arming. The count must come out
    // as 1 and not 2.
    gpu_arm_shaded_quad_capture();
    gp0::Stream()
        .draw_offset(10, 20)
        .shaded_quad({{0x112233, {0, 0}}, {0x445566, {8, 0}}, {0x778899, {0, 8}}, {0xAABBCC, {8, 8}}})
        .send();
    gpu_arm_shaded_quad_capture();  // re-arming restarts the count
    gp0::Stream()
        .shaded_quad({{0x112233, {0, 0}}, {0x445566, {8, 0}}, {0x778899, {0, 8}}, {0xAABBCC, {8, 8}}})
        .send();
    const GpuShadedQuad* q = nullptr;
    ASSERT_EQ(gpu_get_shaded_quad_capture(&q), 1);
    // The draw offset (10, 20) set in the first stream is still in force for the second: 8 + 10 =
    // 18 and 8 + 20 = 28. Colours are kept as the 24-bit command values.
    EXPECT_EQ(q[0].x[1], 18);
    EXPECT_EQ(q[0].y[2], 28);
    EXPECT_EQ(q[0].color[3], 0xAABBCCu);
    gp0::Stream().shaded_quad({{0, {0, 0}}, {0, {8, 0}}, {0, {0, 8}}, {0, {8, 8}}}).send();
    EXPECT_EQ(gpu_get_shaded_quad_capture(&q), 1);  // disarmed by the read
}

}  // namespace
