// GPU snapshot record, co-simulation text, render-pass checkpoint and state
// hash, and the upload/read histories.
#include <cstring>
#include <string>

#include "debug/debug_server.h"
#include "gpu_core_fixture.h"

namespace {

// memcpy because the offsets need not be multiples of four (226 is used below), where a plain
// 32-bit store would be misaligned. The caller keeps off + 4 within the record.
void put_u32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    std::memcpy(&b[off], &v, 4);
}
void put_u16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    std::memcpy(&b[off], &v, 2);
}
uint32_t get_u32(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, &b[off], 4);
    return v;
}

TEST_F(GpuCoreTest, snapshot_size_is_288_and_a_null_write_only_counts) {
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    EXPECT_EQ(gpu_snapshot_write(nullptr), 288u);
    EXPECT_EQ(gpu_cosim_snapshot_bytes(), 288u);
}

TEST_F(GpuCoreTest, snapshot_fields_sit_at_their_offsets) {
    // The low four bits of 0x605 give the 5 at offset 0. The -1 travels as an 11-bit field and is
    // stored sign-extended, hence 0xFFFFFFFF at offset 64.
    gp0::Stream().draw_offset(-1, 2).draw_area_bottom_right(639, 479).texpage(0x605).send();
    // Display start: x in the low ten bits, y from bit 10 up, read back at offsets 112 and 116.
    gpu_write_gp1(0x05000000u | 100 | 200u << 10);
    const auto b = snapshot();
    struct Case {
        size_t offset;
        uint32_t value;
    };
    const Case cases[] = {
        {0, 5},
        {8, 0},
        {12, 0},
        {16, 1},
        {20, 1},
        {56, 639},
        {60, 479},
        {64, 0xFFFFFFFFu},
        {68, 2},
        {96, 1},
        {112, 100},
        {116, 200},
        {120, 0x200},
        {124, 0xC00},
        {128, 16},
        {132, 256},
        {216, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(get_u32(b, c.offset), c.value) << "offset " << c.offset;
}

TEST_F(GpuCoreTest, snapshot_round_trip_keeps_an_unfinished_upload_running) {
    // Four pixels are announced and one word, holding two, is sent: columns 10 and 11 are written,
    // and 12 and 13 are still owed when the snapshot is taken.
    gp0::Stream()
        .texpage(0x1A5)
        .mask_bits(true, false)
        .draw_offset(-3, 4)
        .upload_header(10, 20, 4, 1)
        .word(0x00020001u)
        .send();
    gpu_write_gp1(0x08000000u | 0x2D);
    const auto saved = snapshot();
    gpu_write_gp1(0);  // reset everything but VRAM
    // Shows that the reset changed the record, so the equality after the read proves a restore.
    EXPECT_NE(snapshot(), saved);
    ASSERT_EQ(gpu_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
    EXPECT_EQ(snapshot(), saved);
    // The transfer continues where it stood (set-mask on).
    gpu_write_gp0(0x00040003u);
    EXPECT_EQ(px(12, 20), 0x8003);
    EXPECT_EQ(px(13, 20), 0x8004);
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x1A5u);
}

TEST_F(GpuCoreTest, snapshot_round_trip_resumes_a_half_collected_command) {
    // A flat triangle takes four words, the command and three vertices. Two are sent before the
    // snapshot and two after the restore; 0xF8 in the low byte is red, level 31.
    gpu_write_gp0(0x200000F8u);
    gpu_write_gp0(gp0::vertex(0, 0));
    const auto saved = snapshot();
    gpu_write_gp1(0);
    gp0::Stream().nop().send();  // idle again after the reset
    ASSERT_EQ(gpu_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
    gpu_write_gp0(gp0::vertex(20, 0));
    gpu_write_gp0(gp0::vertex(0, 20));
    EXPECT_EQ(px(3, 3), 0x001F);
}

TEST_F(GpuCoreTest, snapshot_read_reapplies_the_mask_bits_to_the_renderer) {
    // The pixel with bit 15 goes in before checking is turned on. After the restore a one-pixel
    // sprite aimed at it has to be refused, which works only if the read passes the check bit on
    // to the renderer as well as to the registers.
    gp0::Stream().upload(0, 0, 1, 1, {0x8001}).mask_bits(false, true).send();
    const auto saved = snapshot();
    gpu_write_gp1(0);  // the renderer forgets the check bit
    ASSERT_EQ(gpu_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
    gp0::Stream().full_draw_area().flat_sprite(0x68, 0xF8, {0, 0}).send();
    EXPECT_EQ(px(0, 0), 0x8001);
}

TEST_F(GpuCoreTest, snapshot_of_the_wrong_size_is_refused_without_change) {
    gp0::Stream().texpage(0x1F).send();
    const auto saved = snapshot();
    // The current state differs from the saved one, so a refused read that still copied something
    // would show in the final comparison.
    gp0::Stream().texpage(0x3).send();
    const auto now = snapshot();
    std::vector<uint8_t> longer(saved);
    longer.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(saved.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(longer.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(snapshot(), now);
}

TEST_F(GpuCoreTest, snapshot_with_damaged_fields_is_refused) {
    struct Damage {
        const char* name;
        void (*apply)(std::vector<uint8_t>&);
    };
    // The entries break rules such as a known command state, no more words collected than needed,
    // cursors inside their rectangle, sizes within VRAM and registers within their bit widths.
    const Damage cases[] = {
        {"gp0_state 7", [](std::vector<uint8_t>& b) { put_u32(b, 140, 7); }},
        {"collected 16",
         [](std::vector<uint8_t>& b) { put_u32(b, 140, 1), put_u32(b, 208, 16), put_u32(b, 212, 16); }},
        {"collected past needed",
         [](std::vector<uint8_t>& b) { put_u32(b, 140, 1), put_u32(b, 208, 5), put_u32(b, 212, 4); }},
        {"upload column outside the rectangle",
         [](std::vector<uint8_t>& b) {
             // Width 4 and column 4: valid columns are 0 to 3, so a resumed upload would start
             // outside its row.
             put_u32(b, 140, 2), put_u16(b, 248, 4), put_u16(b, 250, 1), put_u16(b, 252, 4),
                 put_u32(b, 256, 1);
         }},
        {"upload wider than vram",
         [](std::vector<uint8_t>& b) {
             put_u32(b, 140, 2), put_u16(b, 248, 2000), put_u16(b, 250, 1), put_u32(b, 256, 1);
         }},
        {"read row outside the rectangle",
         [](std::vector<uint8_t>& b) {
             // Two rows are 0 and 1, so a cursor at row 2 is already past the end.
             put_u32(b, 260, 1), put_u16(b, 268, 2), put_u16(b, 270, 2), put_u16(b, 274, 2);
         }},
        {"draw offset beyond 11 bits", [](std::vector<uint8_t>& b) { put_u32(b, 64, 5000); }},
        {"draw area beyond 10 bits", [](std::vector<uint8_t>& b) { put_u32(b, 56, 0x400); }},
        {"texture page x beyond 4 bits", [](std::vector<uint8_t>& b) { put_u32(b, 0, 16); }},
        {"polyline vertex far outside", [](std::vector<uint8_t>& b) { put_u32(b, 226, 0x80000000u); }},
    };
    const auto good = snapshot();
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bad(good);
        d.apply(bad);
        EXPECT_EQ(gpu_snapshot_read(bad.data(), (uint32_t)bad.size()), 0);
        // Refusal has to come before anything is applied: one bad field leaves the whole current
        // state as it was.
        EXPECT_EQ(snapshot(), good);
    }
}

TEST_F(GpuCoreTest, cosim_dump_lists_fields_in_record_order_as_hex) {
    gp0::Stream().draw_offset(-1, 0).send();
    char line[4096];
    gpu_cosim_dump(line, sizeof line);
    const std::string s(line);
    EXPECT_EQ(s.rfind(" texpage_x 0 texpage_y 0 ", 0), 0u);
    EXPECT_NE(s.find(" draw_offset_x ffffffff draw_offset_y 0 "), std::string::npos);
    // The command word itself: 0xE5 sets the draw offset, and x = -1 in 11 bits is 0x7FF.
    EXPECT_NE(s.find(" gp0_cmd_buf0 e50007ff gp0_cmd_buf1 00000000"), std::string::npos);
    EXPECT_NE(s.find(" display_disabled 1 "), std::string::npos);
    EXPECT_EQ(s.find("s_d24"), std::string::npos);
    EXPECT_EQ(s.back(), '\n');
    // Twelve bytes hold eleven characters and the terminator, so the text is cut right after the
    // first name and its spaces.
    char small[12];
    gpu_cosim_dump(small, sizeof small);
    EXPECT_STREQ(small, " texpage_x ");
}

TEST_F(GpuCoreTest, state_hash_covers_the_record_and_the_poll_count) {
    const uint64_t a = gpu_pass_state_hash();
    EXPECT_EQ(gpu_pass_state_hash(), a);
    // Reading the status counts as a poll, and that alone must change the hash, with no register
    // written.
    gpu_read_gpustat();
    const uint64_t b = gpu_pass_state_hash();
    EXPECT_NE(b, a);
    gp0::Stream().texpage(1).send();
    EXPECT_NE(gpu_pass_state_hash(), b);
}

TEST_F(GpuCoreTest, checkpoint_restore_brings_back_registers_once) {
    gpu_pass_checkpoint_restore();  // nothing saved: no effect
    gp0::Stream().texpage(0x11).draw_offset(5, 6).send();
    gpu_read_gpustat();
    const uint64_t h = gpu_pass_state_hash();
    const auto regs = snapshot();
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gp0::Stream().texpage(0x22).draw_offset(-5, -6).send();
    // This extra poll must be undone too: the hash matches afterwards only if the poll count comes
    // back along with the registers.
    gpu_read_gpustat();
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(snapshot(), regs);
    EXPECT_EQ(gpu_pass_state_hash(), h);
    gp0::Stream().texpage(0x33).send();
    const auto later = snapshot();
    gpu_pass_checkpoint_restore();  // the checkpoint was used up
    EXPECT_EQ(snapshot(), later);
}

TEST_F(GpuCoreTest, checkpoint_restore_reapplies_the_draw_offset_to_the_renderer) {
    gp0::Stream().draw_offset(100, 100).send();
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gp0::Stream().draw_offset(0, 0).send();
    gpu_pass_checkpoint_restore();
    // Drawn at (0, 0) and expected at (100, 100), so the restored offset is really used for
    // drawing and is not merely in the record.
    gp0::Stream().flat_sprite(0x70, 0xF8, {0, 0}).send();
    EXPECT_EQ(px(100, 100), 0x001F);
    EXPECT_EQ(px(0, 0), 0);
}

TEST_F(GpuCoreTest, upload_history_keeps_the_first_128_uploads) {
    // The history fills once and is not emptied here, so a full one has no free slot to examine
    // and the detailed part is skipped.
    if (gpu_get_a0_count() < 128) {
        const int32_t slot = gpu_get_a0_count();
        CPUState cpu{};
        cpu.gpr[29] = 0x1F800100u;  // sp in the scratchpad: no stack words are read
        cpu.gpr[31] = 0x80012345u, cpu.gpr[17] = 17, cpu.gpr[18] = 18, cpu.gpr[4] = 4, cpu.gpr[5] = 5;
        CPUState* const saved_cpu = debug_cpu_ptr;
        debug_cpu_ptr = &cpu;
        gp0::Stream().upload(3, 4, 2, 1, {0x1111, 0x2222}).send();
        // Restored before the first ASSERT, which can leave the function while cpu, a local, goes
        // out of scope.
        debug_cpu_ptr = saved_cpu;
        uint32_t function, sp, ra, s1, stack[10], s2, a0, a1, frame;
        ASSERT_EQ(gpu_get_a0_extra(slot, &function, &sp, &ra, &s1, stack), 1);
        ASSERT_EQ(gpu_get_a0_src(slot, &s2, &a0, &a1, &frame), 1);
        EXPECT_EQ(sp, 0x1F800100u);
        EXPECT_EQ(ra, 0x80012345u);
        EXPECT_EQ(s1, 17u);
        EXPECT_EQ(s2, 18u);
        EXPECT_EQ(a0, 4u);
        EXPECT_EQ(a1, 5u);
        EXPECT_EQ(stack[0], 0u);
        uint16_t x, y, w, h;
        uint32_t w0, w1, count;
        ASSERT_EQ(gpu_get_a0_history(slot, &x, &y, &w, &h, &w0, &w1, &count), 1);
        EXPECT_EQ(x, 3);
        EXPECT_EQ(y, 4);
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(w0, 0x22221111u);
        EXPECT_EQ(w1, 0u);
        EXPECT_EQ(count, 1u);
    }
    // 129 uploads overfill 128 slots however many were taken before.
    for (int i = 0; i < 129; ++i) gp0::Stream().upload(0, 0, 1, 1, {1}).send();
    EXPECT_EQ(gpu_get_a0_count(), 128);
    EXPECT_EQ(gpu_get_a0_history(128, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gpu_get_a0_history(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(GpuCoreTest, read_history_is_a_ring_of_256) {
    for (int i = 0; i < 300; ++i) {
        gp0::Stream().read_header(i, 0, 1, 1).send();
        gpu_read_gpuread();
    }
    // 300 reads into 256 slots drop the oldest 44, so index 0 holds the read with x = 44 and index
    // 255 the one with x = 299.
    EXPECT_EQ(gpu_get_c0_count(), 256);
    uint16_t x;
    uint32_t count, w0;
    ASSERT_EQ(
        gpu_get_c0_history(0, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &w0, nullptr, &count),
        1);
    EXPECT_EQ(x, 44);  // the 45th of these reads
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(gpu_get_c0_history(255, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              1);
    EXPECT_EQ(x, 299);
    EXPECT_EQ(gpu_get_c0_history(256, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              0);
}

TEST(GpuGp0Ring, answers_that_nothing_is_captured) {
    // Start at 1 so that the zeros are known to have been written.
    uint32_t oldest = 1, newest = 1;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_EQ(oldest, 0u);
    EXPECT_EQ(newest, 0u);
    EXPECT_EQ(gpu_gp0_ring_total(), 0u);
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
}

}  // namespace
