// GP0 port: command word counts, polylines, CPU<->VRAM transfers, GPUREAD
// and the fatal halts on undefined commands.
#include "gpu_core_fixture.h"

namespace {

// Tells the tests below whether the port is between commands. A zero word is counted as a NOP only
// there; inside a command it is swallowed as a parameter or as image data and the count stays put.
// Counters that are not wanted may be passed as null.
uint64_t nops() {
    uint64_t n = 0;
    gpu_get_gp0_stats(&n, nullptr, nullptr, nullptr, nullptr);
    return n;
}

TEST(GpuWordCount, table_matches_every_opcode_range) {
    struct Range {
        int first, last, words;
    };
    // Counts include the command word. A shaded textured triangle has a colour, a vertex and a
    // texture coordinate for each of 3 corners, 9 words in all, since the first colour shares the
    // command word. -1 marks polylines, which run to a terminator, and 0 the undefined opcodes,
    // which halt.
    const Range table[] = {
        {0x00, 0x01, 1},  {0x02, 0x02, 3}, {0x03, 0x1F, 1},  {0x20, 0x23, 4}, {0x24, 0x27, 7},
        {0x28, 0x2B, 5},  {0x2C, 0x2F, 9}, {0x30, 0x33, 6},  {0x34, 0x37, 9}, {0x38, 0x3B, 8},
        {0x3C, 0x3F, 12}, {0x40, 0x47, 3}, {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1},
        {0x60, 0x63, 3},  {0x64, 0x67, 4}, {0x68, 0x6B, 2},  {0x6C, 0x6F, 3}, {0x70, 0x73, 2},
        {0x74, 0x77, 3},  {0x78, 0x7B, 2}, {0x7C, 0x7F, 3},  {0x80, 0x9F, 4}, {0xA0, 0xBF, 3},
        {0xC0, 0xDF, 3},  {0xE0, 0xEF, 1}, {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1},
    };
    for (const Range& r : table)
        for (int op = r.first; op <= r.last; ++op)
            EXPECT_EQ(gpu_gp0_command_word_count((uint8_t)op), r.words) << "opcode " << std::hex << op;
}

// After exactly the table's words the port takes a new command: a NOP that
// follows is counted as one.
TEST_F(GpuCoreTest, port_collects_exactly_the_table_word_count) {
    for (int op = 0x02; op <= 0xFF; ++op) {
        const int n = gpu_gp0_command_word_count((uint8_t)op);
        // 1Fh needs its own test because its count is 1 and yet it halts. An upload header made of
        // zeros would ask for 1024 x 512 pixels, and the probing NOP would vanish into that data.
        if (n <= 0 || op == 0x1F || (op >= 0xA0 && op <= 0xDF)) continue;  // polylines, halts, transfers
        const uint32_t before_op = gpu_get_opcode_count((uint32_t)op), before_nop = nops();
        gpu_write_gp0((uint32_t)op << 24);
        for (int k = 1; k < n; ++k) gpu_write_gp0(0);
        EXPECT_EQ(gpu_get_opcode_count((uint32_t)op), before_op + 1) << std::hex << op;
        // The parameters are zero words. If the port finished a command too early, the rest would
        // be counted as NOPs here; if it waited for too many, the real NOP below would go
        // uncounted.
        EXPECT_EQ(nops(), before_nop) << std::hex << op;
        gpu_write_gp0(0);
        EXPECT_EQ(nops(), before_nop + 1) << "opcode " << std::hex << op << " took too many words";
    }
}

TEST_F(GpuCoreTest, every_port_word_is_counted_image_data_included) {
    const uint64_t before = gpu_get_gp0_count();
    gp0::Stream().upload(0, 0, 2, 2, {1, 2, 3, 4}).nop().send();
    // Three header words, two data words for four pixels, and the NOP.
    EXPECT_EQ(gpu_get_gp0_count(), before + 3 + 2 + 1);
}

TEST_F(GpuCoreTest, mono_polyline_draws_segments_until_the_terminator) {
    gp0::Stream().mono_polyline(0x0000F8, {{10, 10}, {20, 10}, {20, 20}}).send();
    EXPECT_EQ(px(15, 10), 0x001F);
    EXPECT_EQ(px(20, 15), 0x001F);
    // (15, 15) lies on the straight line from the last vertex back to the first, so it also shows
    // that the polyline is not closed.
    EXPECT_EQ(px(15, 15), 0);
    // The port is idle again: a fill runs.
    gp0::Stream().fill(0x00F800, 64, 64, 16, 1).send();
    // Green 31 in 15 bits is 31 << 5 = 0x03E0.
    EXPECT_EQ(px(64, 64), 0x03E0);
}

TEST_F(GpuCoreTest, polyline_terminator_before_the_second_vertex_is_a_vertex) {
    struct Case {
        const char* name;
        bool shaded;
    };
    for (const Case& c : {Case{"mono", false}, Case{"shaded", true}}) {
        SCOPED_TRACE(c.name);
        const uint64_t before = nops();
        gp0::Stream s;
        if (c.shaded) {
            // command+v1, then the terminator where colour 2 is expected, then
            // vertex 2 and the real terminator.
            s.word(0x58000000u | 0xF8).word(gp0::vertex(5, 5)).word(0x55555555u).word(gp0::vertex(5, 8));
        } else {
            s.word(0x48000000u | 0xF8).word(gp0::vertex(5, 5)).word(0x55555555u);
        }
        // This is the word that ends the line. Had the earlier 0x55555555 ended it, this one would
        // start command 55h, a shaded line of four words, and the NOP would be swallowed as a
        // parameter.
        s.word(0x55555555u).nop().send();
        EXPECT_EQ(nops(), before + 1);
    }
}

TEST_F(GpuCoreTest, shaded_polyline_terminator_in_a_vertex_slot_is_parsed_as_a_vertex) {
    const uint64_t before = nops();
    // colour0+v0, colour1, then the terminator where vertex 1 is due.
    gp0::Stream().word(0x58000000u | 0xF8).word(gp0::vertex(1, 1)).word(0xF8).word(0x55555555u).send();
    gp0::Stream().word(0x55555555u).nop().send();  // now a colour slot: terminator ends it
    EXPECT_EQ(nops(), before + 1);
}

TEST_F(GpuCoreTest, shaded_polyline_draws_with_15bit_colours) {
    gp0::Stream().shaded_polyline({{0x0000F8, {30, 30}}, {0x0000F8, {40, 30}}}).send();
    // The line has the same red at both ends, so the interpolated middle is exactly 0xF8 >> 3 =
    // 31.
    EXPECT_EQ(px(35, 30), 0x001F);
}

TEST_F(GpuCoreTest, oversized_polyline_segment_is_skipped_and_the_line_continues) {
    gp0::Stream().mono_polyline(0xF8, {{-600, 100}, {600, 100}, {600, 110}}).send();
    EXPECT_EQ(px(0, 100), 0);
    // The first segment is 1200 pixels wide and is dropped, but its end point (600, 100) must
    // still be remembered as the start of the second.
    EXPECT_EQ(px(600, 105), 0x001F);
}

TEST_F(GpuCoreTest, upload_writes_pixels_and_commits_mid_word_for_odd_counts) {
    // Three pixels take two words, and the fourth value only fills up the last one. The transfer
    // has to end halfway through that word.
    gp0::Stream().upload(100, 50, 3, 1, {0x1111, 0x2222, 0x3333, 0x4444}).send();
    EXPECT_EQ(px(100, 50), 0x1111);
    EXPECT_EQ(px(101, 50), 0x2222);
    EXPECT_EQ(px(102, 50), 0x3333);
    EXPECT_EQ(px(103, 50), 0);  // high half of the last word dropped
    const uint64_t before = nops();
    gp0::Stream().nop().send();
    EXPECT_EQ(nops(), before + 1);
}

TEST_F(GpuCoreTest, upload_wraps_at_the_right_and_bottom_edges) {
    std::vector<uint16_t> pix(16);
    for (int i = 0; i < 16; ++i) pix[i] = (uint16_t)(0x100 + i);
    gp0::Stream().upload(1020, 511, 8, 2, pix).send();
    EXPECT_EQ(px(1020, 511), 0x100);
    EXPECT_EQ(px(1023, 511), 0x103);
    // Four pixels fit before the right edge; the fifth continues at column 0 of the same row, not
    // of the next one.
    EXPECT_EQ(px(0, 511), 0x104);
    EXPECT_EQ(px(3, 511), 0x107);
    // Pixel 8 begins the second row, which wraps from 511 to 0. The last one, 15, ends up at (3,
    // 0).
    EXPECT_EQ(px(1020, 0), 0x108);
    EXPECT_EQ(px(3, 0), 0x10F);
}

TEST_F(GpuCoreTest, upload_with_size_zero_expects_1024_by_512_pixels) {
    const uint64_t before = nops();
    gp0::Stream().upload_header(0, 0, 0, 0).send();
    // 1024 x 512 pixels at two per word are 262144 words, and this sends all but one. If size 0
    // meant an empty transfer, these words would be run as copy commands, 80h.
    for (int i = 0; i < 262143; ++i) gpu_write_gp0(0x80018001u);
    EXPECT_EQ(nops(), before);
    gpu_write_gp0(0x80028002u);  // the last data word
    EXPECT_EQ(px(1023, 511), 0x8002);
    gp0::Stream().nop().send();
    EXPECT_EQ(nops(), before + 1);
}

TEST_F(GpuCoreTest, upload_honours_check_mask_and_set_mask) {
    gp0::Stream()
        .upload(0, 0, 2, 1, {0x8001, 0x0002})
        .mask_bits(false, true)
        .upload(0, 0, 2, 1, {0x0555, 0x0666})
        .send();
    // With checking on, a pixel that has bit 15 set in VRAM refuses the write, while its neighbour
    // 0x0002 accepts it.
    EXPECT_EQ(px(0, 0), 0x8001);  // protected by bit 15
    EXPECT_EQ(px(1, 0), 0x0666);
    // Checking is off and setting is on, so every uploaded pixel gets bit 15: 0x0001 is stored as
    // 0x8001.
    gp0::Stream().mask_bits(true, false).upload(4, 0, 2, 1, {0x0001, 0x0002}).send();
    EXPECT_EQ(px(4, 0), 0x8001);
    EXPECT_EQ(px(5, 0), 0x8002);
}

TEST_F(GpuCoreTest, vram_read_returns_pixels_two_per_word_and_drops_bit_27_at_the_end) {
    gp0::Stream().upload(10, 10, 3, 1, {0x1234, 0x5678, 0x0ABC}).read_header(10, 10, 3, 1).send();
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    // The first pixel goes into the low half. Three pixels make two words, and the unused high
    // half of the second reads as 0. Bit 27 stays up until that last word has been taken.
    EXPECT_EQ(gpu_read_gpuread(), 0x56781234u);
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x00000ABCu);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x00000ABCu);  // no read: the latch
}

TEST_F(GpuCoreTest, vram_read_of_one_pixel_has_a_zero_high_half) {
    gp0::Stream().upload(7, 7, 1, 1, {0x7FFF}).read_header(7, 7, 1, 1).send();
    // The only word is also the last, so a single read both delivers the pixel and drops bit 27.
    EXPECT_EQ(gpu_read_gpuread(), 0x7FFFu);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
}

TEST_F(GpuCoreTest, gpuread_latch_holds_gp1_info_until_a_read) {
    gpu_write_gp1(0x10000007);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    // Index 7 loaded the value 2. Index 6 has nothing to report and must leave the latch as it is,
    // so the same 2 is read again.
    gpu_write_gp1(0x10000006);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
}

TEST_F(GpuCoreTest, copy_with_zero_size_copies_1024_by_512) {
    gp0::Stream().upload(1023, 0, 1, 1, {0x4321}).send();
    gpu_write_gp0(0x80000000u);
    gpu_write_gp0(0);            // source (0, 0)
    gpu_write_gp0(0x01000000u);  // destination (0, 256)
    gpu_write_gp0(0);            // size 0: 1024 x 512
    // The marked pixel sits in the last column, so it arrives only if width 0 is taken as 1024. It
    // comes from row 0 and lands 256 rows lower.
    EXPECT_EQ(px(1023, 256), 0x4321);
}

TEST_F(GpuCoreTest, gp1_reset_command_buffer_abandons_an_upload) {
    // A 4 x 4 upload needs eight data words and gets one. Without the reset the NOP would be
    // stored as two pixels.
    gp0::Stream().upload_header(0, 0, 4, 4).word(0x00010001u).send();
    gpu_write_gp1(0x01000000u);
    const uint64_t before = nops();
    gp0::Stream().nop().send();
    EXPECT_EQ(nops(), before + 1);
}

TEST_F(GpuCoreTest, gp1_reset_command_buffer_leaves_a_vram_read_running) {
    gp0::Stream().upload(0, 0, 2, 1, {0x0102, 0x0304}).read_header(0, 0, 2, 1).send();
    // GP1(01h) drops what the port is collecting, but a read that has begun is left alone: bit 27
    // stays set and the pixels still come out, the first in the low half.
    gpu_write_gp1(0x01000000u);
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x03040102u);
}

using GpuHaltTest = GpuCoreTest;

TEST_F(GpuHaltTest, undefined_gp0_command_halts_the_run) {
    // The halt ends the process, so EXPECT_EXIT runs the write in a child process and checks for
    // exit code 1. F5h is one of the opcodes with word count 0 in the table above.
    EXPECT_EXIT(gpu_write_gp0(0xF5123456u), ::testing::ExitedWithCode(1), "");
}

TEST_F(GpuHaltTest, gp0_1f_halts_in_the_decoder) {
    // The table gives 1Fh one word, so the port accepts it as complete and the halt comes from the
    // step that decodes it.
    EXPECT_EXIT(gpu_write_gp0(0x1F000000u), ::testing::ExitedWithCode(1), "");
}

TEST_F(GpuHaltTest, undefined_gp1_command_halts_the_run) {
    EXPECT_EXIT(gpu_write_gp1(0x09000001u), ::testing::ExitedWithCode(1), "");
}

}  // namespace
