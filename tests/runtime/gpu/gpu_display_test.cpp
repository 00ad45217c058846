// GP1 commands, GPUSTAT, the display model, the VBlank step and deferred
// presents, the poll hack and the 24-bit read-out.
#include <cstdlib>
#include <cstring>

#include "gpu_core_fixture.h"
#include "platform/env.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_video_timing.h"

namespace {

TEST_F(GpuCoreTest, gpustat_after_reset_reads_display_off_and_ready) {
    // 0x14800000 is bit 28, bit 26 and bit 23: ready for DMA, ready for a command word, and
    // display off.
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
    gp0::Stream().texpage(0x3FF).send();
    // Sets as many page and mode bits as possible first, so that GP1(00h) has something to clear.
    // A value left over from either command would show in the comparison.
    gpu_write_gp1(0x08000000u | 0x7F);
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

TEST_F(GpuCoreTest, gp1_fields_show_in_gpustat) {
    struct Case {
        uint32_t gp1;
        uint32_t mask, expect;
    };
    // The mask 0x7F4000 covers all eight mode bits, 14 and 16 to 22, so each 08h case also proves
    // that its input bit moves no other. Bits 0 to 5 go to 17 to 22, bit 6 to 16 and bit 7 to 14.
    // The DMA direction lands in bits 29 and 30: 1 << 29 = 0x20000000, with bit 25 set beside it
    // in both cases.
    const Case cases[] = {
        {0x03000000u, 1u << 23, 0},
        {0x03000001u, 1u << 23, 1u << 23},
        {0x04000001u, 0x62000000u, 0x22000000u},
        {0x04000003u, 0x62000000u, 0x62000000u},
        {0x08000001u, 0x7F4000u, 1u << 17},  // hres1
        {0x08000004u, 0x7F4000u, 1u << 19},  // vres
        {0x08000008u, 0x7F4000u, 1u << 20},  // PAL
        {0x08000010u, 0x7F4000u, 1u << 21},  // 24-bit
        {0x08000020u, 0x7F4000u, 1u << 22},  // interlace
        {0x08000040u, 0x7F4000u, 1u << 16},  // hres2
        {0x08000080u, 0x7F4000u, 1u << 14},  // reverse flag
        {0xC8000008u, 0x7F4000u, 1u << 20},  // bits 30-31 ignored
    };
    for (const Case& c : cases) {
        gpu_init();
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpustat() & c.mask, c.expect) << std::hex << c.gp1;
    }
}

TEST_F(GpuCoreTest, gp1_08_selects_the_video_standard_and_gp1_00_returns_to_ntsc) {
    // The video standard is kept in the timing module as well as in GPUSTAT, so both GP1 commands
    // have to pass it on.
    gpu_write_gp1(0x08000008u);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
}

TEST_F(GpuCoreTest, power_on_video_mode_survives_init) {
    gpu_set_power_on_video_mode(1);
    gpu_init();
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 20));
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    // The power-on mode is applied by gpu_init and kept across it. It has to be put back and
    // applied once more, or later tests would start in PAL.
    gpu_set_power_on_video_mode(0);
    gpu_init();
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
}

// One row gives the mode and the two display ranges, then the model they must produce. The origin
// fields of expect are not compared in the loop; the test after it checks them.
struct DisplayCase {
    const char* name;
    uint32_t gp1_08, gp1_06, gp1_07;
    GpuDisplayInfo expect;
};

// Two 12-bit positions in video clocks. Width is the distance divided by the clocks per pixel:
// 0xC00 - 0x200 = 2560, which is 256 pixels at 10 clocks each and 320 at 8. 0xFFF at 4 clocks
// gives 1023 and is capped at 640.
uint32_t h_range(uint32_t x1, uint32_t x2) {
    return 0x06000000u | x1 | x2 << 12;
}
// Two 10-bit scanline numbers, first and end, so the height is y2 - y1 before any clipping.
uint32_t v_range(uint32_t y1, uint32_t y2) {
    return 0x07000000u | y1 | y2 << 10;
}

TEST_F(GpuCoreTest, display_model_follows_standard_depth_and_interlace) {
    // expect: x, y, width, height, frame_height, dest_top, src_skip, offset_y, depth24, disabled
    const DisplayCase cases[] = {
        {"reset NTSC", 0x00, h_range(0x200, 0xC00), v_range(16, 256), {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"320 wide", 0x01, h_range(0x260, 0xC60), v_range(16, 256), {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}},
        {"hres2 default", 0x40, h_range(0, 0), v_range(16, 256), {0, 0, 368, 240, 240, 0, 0, 0, 0, 1}},
        {"width capped", 0x03, h_range(0, 0xFFF), v_range(16, 256), {0, 0, 640, 240, 240, 0, 0, 0, 0, 1}},
        {"width at least 4", 0x00, h_range(0, 1), v_range(16, 256), {0, 0, 4, 240, 240, 0, 0, 0, 0, 1}},
        {"NTSC 15-bit offset",
         0x00,
         h_range(0x200, 0xC00),
         v_range(10, 250),
         {0, 0, 256, 234, 234, 0, 0, (uint32_t)-3, 0, 1}},
        {"NTSC 24-bit skip",
         0x10,
         h_range(0x200, 0xC00),
         v_range(10, 250),
         {0, 0, 256, 234, 240, 0, 6, (uint32_t)-3, 1, 1}},
        {"NTSC 24-bit low",
         0x10,
         h_range(0x200, 0xC00),
         v_range(40, 256),
         {0, 0, 256, 216, 240, 24, 0, 12, 1, 1}},
        {"NTSC interlaced",
         0x04,
         h_range(0x200, 0xC00),
         v_range(16, 256),
         {0, 0, 256, 480, 480, 0, 0, 0, 0, 1}},
        {"PAL interlaced capped",
         0x0C,
         h_range(0x200, 0xC00),
         v_range(20, 308),
         {0, 0, 256, 512, 512, 0, 0, 2, 0, 1}},
        {"PAL 24-bit interlaced",
         0x1C,
         h_range(0x200, 0xC00),
         v_range(20, 308),
         {0, 0, 256, 576, 576, 0, 0, 2, 1, 1}},
        {"PAL 15-bit", 0x08, h_range(0x200, 0xC00), v_range(20, 308), {0, 0, 256, 288, 288, 0, 0, 1, 0, 1}},
        {"empty range", 0x00, h_range(0x200, 0xC00), v_range(100, 100), {0, 0, 256, 240, 240, 0, 0, 0, 0, 1}},
        {"empty range interlaced",
         0x04,
         h_range(0x200, 0xC00),
         v_range(100, 50),
         {0, 0, 256, 480, 480, 0, 0, 0, 0, 1}},
        {"above the top 15-bit",
         0x00,
         h_range(0x200, 0xC00),
         v_range(2, 10),
         {0, 0, 256, 0, 0, 0, 0, 0, 0, 1}},
        {"above the top 24-bit",
         0x10,
         h_range(0x200, 0xC00),
         v_range(2, 10),
         {0, 0, 256, 0, 240, 0, 0, 0, 1, 1}},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from the reset state, in which the display is off. That is why every row
        // expects disabled = 1.
        gpu_init();
        gpu_write_gp1(0x08000000u | c.gp1_08);
        gpu_write_gp1(c.gp1_06);
        gpu_write_gp1(c.gp1_07);
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        EXPECT_EQ(d.width, c.expect.width);
        EXPECT_EQ(d.height, c.expect.height);
        EXPECT_EQ(d.frame_height, c.expect.frame_height);
        EXPECT_EQ(d.dest_top, c.expect.dest_top);
        EXPECT_EQ(d.src_skip, c.expect.src_skip);
        // The field is unsigned but holds a signed distance. The casts make a mismatch print as -3
        // rather than as a number near 2^32.
        EXPECT_EQ((int32_t)d.screen_offset_y, (int32_t)c.expect.screen_offset_y);
        EXPECT_EQ(d.depth24, c.expect.depth24);
        EXPECT_EQ(d.disabled, c.expect.disabled);
    }
}

TEST_F(GpuCoreTest, display_origin_and_enable_reach_the_model) {
    // x takes the low ten bits and y starts at bit 10, so 256u << 10 is the row.
    gpu_write_gp1(0x05000000u | 320 | 256u << 10);
    gpu_write_gp1(0x03000000u);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(d.display_x, 320u);
    EXPECT_EQ(d.display_y, 256u);
    EXPECT_EQ(d.disabled, 0u);
}

uint32_t g_calls;
uint32_t g_stat_in_callback;
uint32_t g_istat_in_callback;
// Records what GPUSTAT and i_stat look like at the moment of the call, because checking them after
// the tick could not show the order of steps. The counters outlive a test, so each test that
// counts calls sets g_calls to 0 first.
void count_frame() {
    g_calls += 1;
    g_stat_in_callback = gpu_read_gpustat();
    g_istat_in_callback = i_stat;
}

TEST_F(GpuCoreTest, vblank_toggles_the_field_raises_the_interrupt_then_presents) {
    g_calls = 0;
    gpu_set_vblank_callback(count_frame);
    const uint32_t before = gpu_read_gpustat() >> 31;
    i_stat = 0;
    gpu_vblank_tick();
    EXPECT_EQ(g_calls, 1u);
    // The callback must already see the new field and the pending interrupt, bit 0 of i_stat.
    // Presenting before either step would fail here.
    EXPECT_NE(g_stat_in_callback >> 31, before);
    EXPECT_TRUE(g_istat_in_callback & 1u);
    // Two toggles bring the field back to where it began.
    gpu_vblank_tick();
    EXPECT_EQ(gpu_read_gpustat() >> 31, before);
}

TEST_F(GpuCoreTest, vblank_without_a_callback_still_raises_the_interrupt) {
    // SetUp has removed the callback, so the interrupt cannot depend on a presenter being there.
    i_stat = 0;
    gpu_vblank_tick();
    EXPECT_TRUE(i_stat & 1u);
}

TEST_F(GpuCoreTest, interlaced_field_bit_is_the_inverse_of_the_field_flag) {
    gpu_write_gp1(0x08000020u);
    // Three ticks pass through both values of the field flag, so the inverse relation is seen in
    // each state.
    for (int i = 0; i < 3; ++i) {
        gpu_vblank_tick();
        const uint32_t s = gpu_read_gpustat();
        EXPECT_NE((s >> 13) & 1, s >> 31);
    }
    gpu_write_gp1(0x08000000u);
    EXPECT_EQ((gpu_read_gpustat() >> 13) & 1, 0u);
}

TEST_F(GpuCoreTest, deferred_present_runs_once_on_flush) {
    g_calls = 0;
    gpu_set_vblank_callback(count_frame);
    // Arming only marks the present as pending; the callback runs in the flush, which also clears
    // the mark. A second flush therefore finds nothing to do.
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    gpu_vblank_flush_present();
    EXPECT_EQ(g_calls, 1u);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_flush_present();
    EXPECT_EQ(g_calls, 1u);
    // A cleared present is lost and not postponed: the flush that follows must leave the count at
    // 1.
    gpu_vblank_arm_deferred_present();
    gpu_vblank_clear_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(g_calls, 1u);
}

TEST_F(GpuCoreTest, draw_offset_statistics_roll_over_at_vblank) {
    // Closes the current frame first, so that offsets set before this point are not counted with
    // the three below.
    gpu_vblank_tick();
    gp0::Stream().draw_offset(0, 5).draw_offset(0, -7).draw_offset(0, 3).send();
    gpu_vblank_tick();
    // Only the y offsets vary here: 5, -7 and 3 give a minimum of -7 and a maximum of 5. The tick
    // moves the running figures to the last-frame ones and starts the running count again at 0.
    EXPECT_EQ(g_doff_min_last, -7);
    EXPECT_EQ(g_doff_max_last, 5);
    EXPECT_EQ(g_doff_cnt_last, 3u);
    EXPECT_EQ(g_doff_cnt_this, 0u);
    gpu_vblank_tick();  // a frame without E5 keeps the last values
    EXPECT_EQ(g_doff_cnt_last, 3u);
}

TEST_F(GpuCoreTest, poll_hack_fires_on_the_1000th_read_only_when_switched_on) {
    struct Case {
        const char* value;
        bool fires;
    };
    for (const Case& c : {Case{"1", true}, Case{nullptr, false}, Case{"0", false}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("PSX_POLLHACK_VBLANK", c.value, 1);
        else
            unsetenv("PSX_POLLHACK_VBLANK");
        // The environment layer caches values, so a changed variable is not seen until the cache
        // is dropped.
        platform::env_reset_cache_for_tests();
        gpu_vblank_tick();  // restarts the poll count
        // Must come after the tick, which raises the VBlank bit itself. Cleared earlier, the bit
        // would be set in every case and the last check would mean nothing.
        i_stat = 0;
        const uint32_t field = gpu_read_gpustat() >> 31;  // read 1
        // Reads 2 to 998. With read 1 above, the next read is number 999 and the one after it
        // number 1000, where the hack toggles the field and raises the interrupt. Any extra
        // GPUSTAT read in this stretch would shift the count.
        for (int i = 2; i < 999; ++i) gpu_read_gpustat();
        EXPECT_EQ(gpu_read_gpustat() >> 31, field);  // read 999 sees the flag unchanged
        const uint32_t at_1000 = gpu_read_gpustat() >> 31;
        EXPECT_EQ(at_1000 != field, c.fires);
        EXPECT_EQ((i_stat & 1u) != 0, c.fires);
    }
    // The variable and the cached value belong to the whole process and would otherwise reach
    // later tests.
    unsetenv("PSX_POLLHACK_VBLANK");
    platform::env_reset_cache_for_tests();
}

TEST_F(GpuCoreTest, depth24_row_reads_three_bytes_per_pixel) {
    // Bytes 0x11 0x22 0x33 0x44 0x55 0x66 at the start of row 3.
    gp0::Stream().upload(0, 3, 3, 1, {0x2211, 0x4433, 0x6655}).send();
    gpu_write_gp1(0x08000010u);
    gpu_write_gp1(0x05000000u | 3u << 10);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    uint32_t out[2];
    // Row 0 of the display is VRAM row 3. Halfwords store the low byte first, so 0x2211, 0x4433
    // reads as 11 22 33 44. Pixel 0 takes the first three bytes as red, green and blue; pixel 1
    // starts at byte 3, in the middle of the second halfword.
    gpu_depth24_present_row(&d, 0, out, 2);
    EXPECT_EQ(out[0], 0xFF112233u);
    EXPECT_EQ(out[1], 0xFF445566u);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 0), 0xFF445566u);
}

TEST_F(GpuCoreTest, depth24_row_at_the_last_column_is_black) {
    gpu_write_gp1(0x08000010u);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    // Column 1023 holds only two bytes and a pixel needs three. The row must neither wrap to
    // column 0 nor read past the line, so it comes out black.
    d.display_x = 1023;
    // The non-black start value shows that all three entries are really written.
    uint32_t out[3] = {1, 1, 1};
    gpu_depth24_present_row(&d, 0, out, 3);
    for (uint32_t v : out) EXPECT_EQ(v, 0xFF000000u);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF000000u);
}

TEST_F(GpuCoreTest, depth24_span_limits_the_shown_pixels_to_the_uploaded_columns) {
    gpu_write_gp1(0x08000010u);
    // Nothing has been uploaded yet, so the span is empty and no column may be shown.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 0);
    std::vector<uint16_t> row(300, 0x1234);
    gp0::Stream().upload(0, 0, 300, 1, row).send();
    // 300 halfwords are 600 bytes, and 600 / 3 = 200 pixels. A request for fewer, such as 50, is
    // returned as it is.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 200);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 50), 50);
    gpu_depth24_upload_span_reset();
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 50), 0);
    // In 15-bit mode the span does not apply: the requested 50 comes back although the span has
    // just been emptied.
    gpu_write_gp1(0x08000000u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 50), 50);
}

TEST_F(GpuCoreTest, depth24_height_change_holds_the_previous_picture_three_frames) {
    gpu_write_gp1(0x08000010u);
    gpu_write_gp1(v_range(16, 256));
    // The first tick takes the present height, 256 - 16 = 240, as the reference and holds nothing.
    // Without it the change to 224 lines would have nothing to be compared with.
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    gpu_write_gp1(v_range(16, 240));
    int held = 0;
    while (gpu_depth24_present_hold_tick()) ++held;
    EXPECT_EQ(held, 3);
}

TEST_F(GpuCoreTest, pixel_readout_expands_15bit_colours) {
    gp0::Stream().upload(5, 0, 1, 1, {0x7C1F}).send();
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    // Red and blue are 31 and green is 0. This read-out widens by a plain shift, 31 << 3 = 0xF8,
    // unlike the colour table, which reaches 255.
    EXPECT_EQ(gpu_display_pixel_argb(&d, 5, 0), 0xFFF800F8u);
}

// The presenter reads whole rows; they must equal the pixel read-out, across
// the right edge of VRAM and with a screen-kind table.
TEST_F(GpuCoreTest, row_readout_equals_the_pixel_readout) {
    std::vector<uint16_t> row(64);
    // Multiplying by 0x0421 puts i in all three channels while i is below 32; after that the sums
    // carry into neighbouring channels and give mixed colours. Odd entries have bit 15 flipped,
    // which the read-out must ignore.
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint16_t(i * 0x0421u + 0x8000u * (i & 1));
    gp0::Stream().upload(992, 7, 32, 1, std::vector<uint16_t>(row.begin(), row.begin() + 32)).send();
    gp0::Stream().upload(0, 7, 32, 1, std::vector<uint16_t>(row.begin() + 32, row.end())).send();
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    d.display_x = 992;
    // Display y 2 plus row 5 is VRAM row 7, where the pixels were uploaded. Starting at column
    // 992, 32 pixels are read before the edge and 32 from column 0.
    d.display_y = 2;
    uint32_t out[2][64];
    // The kind also serves as the index into out, which has two rows.
    for (const int kind : {0, 1}) {
        gpu_set_screen_kind(kind);
        gpu_display_row_argb(&d, 5, out[kind], 64);
        for (int x = 0; x < 64; ++x)
            EXPECT_EQ(out[kind][x], gpu_display_pixel_argb(&d, x, 5)) << "kind " << kind << " x " << x;
    }
    // The screen kind is global to the GPU module, so it goes back to pass-through for the tests
    // that follow.
    gpu_set_screen_kind(0);
    // Entry 1 is 0x0421 with bit 15 set: each channel is 1, and 1 << 3 = 8.
    EXPECT_EQ(out[0][1], 0xFF080808u);
    EXPECT_NE(std::memcmp(out[0], out[1], sizeof out[0]), 0);  // the table is in use
}

TEST_F(GpuCoreTest, vram_peek_refuses_coordinates_outside_vram) {
    gp0::Stream().upload(1023, 511, 1, 1, {0x1357}).send();
    EXPECT_EQ(gpu_vram_peek(1023, 511), 0x1357);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
}

}  // namespace
