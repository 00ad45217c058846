// Image commands: the PNG byte layout, pictures decoded by stb_image back to
// the VRAM they came from, the display ring filled by the frame recorder,
// and the file-name rule that keeps every file inside "debug/" of the
// memory-card folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/debug_history.h"
#include "debug/debug_hooks.h"
#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "host/host_osd.h"
#include "host/host_switches.h"
#include "host/png_writer.h"
#include "host/present_diag.h"
#include "host/host_settings.h"
#include "platform/fs.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "stb_image.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// The closing newline is cut off here, so the expected texts in this part carry none.
std::string run(DebugCommandHandler handler, const std::string& line, int id = 3) {
    debug_server_run_handler(handler, id, line.c_str());
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::string error_reply(int id, const char* text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}";
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::vector<uint8_t> out;
    std::string why;
    platform::read_file(p, out, &why);
    return out;
}

struct Decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// The last argument asks for three channels whatever the picture holds; n receives the picture's
// own count and is not used. On a failed decode rgb stays empty, which expect_vram_picture tests
// first.
Decoded decode(const std::vector<uint8_t>& png) {
    Decoded d;
    int n = 0;
    uint8_t* px = stbi_load_from_memory(png.data(), int(png.size()), &d.w, &d.h, &n, 3);
    if (px) d.rgb.assign(px, px + size_t(d.w) * d.h * 3);
    stbi_image_free(px);
    return d;
}

// Sends the writer's output to memory instead of a file. mem and len are valid only once the
// stream is flushed or closed, so fclose must come before the copy, and the buffer from
// open_memstream is then released with free.
std::vector<uint8_t> encode(const std::vector<uint8_t>& rgb, int w, int h) {
    char* mem = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&mem, &len);
    EXPECT_EQ(png_write_channels(f, rgb.data(), w, h), 1);
    std::fclose(f);
    std::vector<uint8_t> out(mem, mem + len);
    std::free(mem);
    return out;
}

// PNG stores its lengths with the high byte first: 00 00 01 02 is 258. The casts keep the shift of
// the first byte out of signed overflow.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Stored-block lengths and final flags of the one IDAT (chunk after IHDR).
std::vector<std::pair<unsigned, int>> stored_blocks(const std::vector<uint8_t>& png) {
    std::vector<std::pair<unsigned, int>> blocks;
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and CRC 4. IDAT
    // must therefore start at byte 33.
    const size_t idat = 8 + 25;
    const uint32_t len = be32(&png[idat]);
    EXPECT_EQ(std::memcmp(&png[idat + 4], "IDAT", 4), 0);
    // Skips the chunk's length and type, 8 bytes, and then the two header bytes.
    size_t o = idat + 8 + 2;  // past the zlib header
    // The last four bytes of the chunk's data are the Adler-32 checksum of the zlib stream, not a
    // block.
    const size_t end = idat + 8 + len - 4;
    while (o < end) {
        // A stored block starts with a flag byte, then its length and the complement of that
        // length, both low byte first. Unlike the chunk length, these are little endian.
        const unsigned n = png[o + 1] | (unsigned(png[o + 2]) << 8);
        const unsigned nn = png[o + 3] | (unsigned(png[o + 4]) << 8);
        // Flipping all 16 bits of the length must give the second field. For a block of 4 bytes
        // the pair is 0x0004 and 0xFFFB.
        EXPECT_EQ(n ^ 0xFFFFu, nn);
        blocks.push_back({n, png[o] & 1});
        // Five header bytes plus the data lead to the next block. Landing exactly on the end,
        // checked below, shows that no bytes are left over.
        o += 5 + n;
    }
    EXPECT_EQ(o, end);
    return blocks;
}

// The shift binds tighter than the or, so x2 lands in bits 12 to 23. The values are not masked:
// each must stay below 4096.
uint32_t h_range(uint32_t x1, uint32_t x2) {
    return 0x06000000u | x1 | x2 << 12;
}
// Same layout with ten bits per field, so both values must stay below 1024.
uint32_t v_range(uint32_t y1, uint32_t y2) {
    return 0x07000000u | y1 | y2 << 10;
}

// A step right adds 7 and a step down adds 131, so a picture shifted by one pixel does not match.
// Bit 15 is cleared. At (64, 16) the value is 448 + 2096 = 2544, which has red 16, green 15 and
// blue 2.
uint16_t pattern(unsigned x, unsigned y) {
    return uint16_t((x * 7 + y * 131) & 0x7FFF);
}

// The saved members are filled when the fixture is built, ahead of SetUp, so they hold the values
// from before the test. The temporary folder is a member too and lasts until after TearDown.
struct ImageCommands : ::testing::Test {
    karvo_test::TempDir dir;
    CPUState cpu{};
    CPUState* saved_cpu = debug_cpu_ptr;
    uint64_t saved_frames = s_frame_count;
    bool saved_headless = g_headless;
    int32_t saved_renderer = g_video_renderer;

    void SetUp() override {
        debug_history_reset_for_tests(1);
        debug_image_set_card_dir(dir.path().c_str());
        gr_set_backend(0);
        gpu_init();
        uint16_t* vram = gpu_get_vram();
        // Fills the whole 1024 x 512 VRAM, so windows that wrap round an edge also read known
        // pixels.
        for (unsigned y = 0; y < 512; ++y)
            for (unsigned x = 0; x < 1024; ++x) vram[y * 1024 + x] = pattern(x, y);
        // Recorded frames are numbered from here, and the display ring tests rely on the first one
        // being frame 0.
        s_frame_count = 0;
        debug_cpu_ptr = &cpu;
        present_diag_reset_for_tests();
    }
    void TearDown() override {
        debug_history_reset_for_tests(-1);
        // Done while the folder still exists, so no later command is pointed at a folder that has
        // been removed.
        debug_image_set_card_dir(nullptr);
        debug_cpu_ptr = saved_cpu;
        s_frame_count = saved_frames;
        g_headless = saved_headless;
        g_video_renderer = saved_renderer;
        present_diag_reset_for_tests();
        gpu_init();
    }
    // A 320 x 240 15-bit display at VRAM (64, 16).
    static void show_display() {
        gpu_write_gp1(0x08000001u);
        // The range covers 0xC60 - 0x260 = 2560 GPU clocks; at 8 clocks per pixel that is 320
        // pixels.
        gpu_write_gp1(h_range(0x260, 0xC60));
        // 256 - 16 gives the 240 lines.
        gpu_write_gp1(v_range(16, 256));
        gpu_write_gp1(0x05000000u | 64u | (16u << 10));
        // Turns the display on. Without it the screenshot commands answer "display disabled".
        gpu_write_gp1(0x03000000u);
    }
    fs::path out(const std::string& name) const { return dir.path() / "debug" / name; }
    // A reply's "path": the file written, in full, escaped as a reply escapes it.
    static std::string escaped(const fs::path& p) {
        std::string t(p.string().size() * 6 + 8, '\0');
        json_escape_string(t.data(), t.size(), p.string().c_str());
        return t.c_str();
    }
    std::string written(const std::string& name) const { return escaped(out(name)); }
    // What each pixel looks like converted channel << 3.
    static void expect_vram_picture(const Decoded& d, unsigned x0, unsigned y0) {
        // An ASSERT returns from this function at the first failure, so a wrong picture gives one
        // message and not one per pixel.
        ASSERT_FALSE(d.rgb.empty());
        for (int y = 0; y < d.h; ++y)
            for (int x = 0; x < d.w; ++x) {
                // Coordinates wrap at the VRAM edges: with a start row of 400, picture row 112 is
                // VRAM row 0.
                const uint16_t p = pattern((x0 + x) & 1023u, (y0 + y) & 511u);
                const uint8_t* o = &d.rgb[(size_t(y) * d.w + x) * 3];
                // Five bits moved up by three, so the brightest channel value 31 becomes 248 and
                // not 255.
                ASSERT_EQ(o[0], (p & 0x1F) << 3) << x << "," << y;
                ASSERT_EQ(o[1], ((p >> 5) & 0x1F) << 3) << x << "," << y;
                ASSERT_EQ(o[2], ((p >> 10) & 0x1F) << 3) << x << "," << y;
            }
    }
};

TEST(DebugPng, byte_sizes_and_stored_blocks_follow_the_layout) {
    // Each row of the picture is one filter byte plus three bytes per pixel, so 28 x 771 is 85 *
    // 771 = 65,535 raw bytes, the most one stored block can hold. One byte more needs a second
    // block and five more header bytes. The 1 x 1 file is 8 + 25 + 12 + 2 + 5 + 4 + 4 + 12 = 72
    // bytes.
    const struct {
        int w, h;
        size_t file_bytes;
        std::vector<std::pair<unsigned, int>> blocks;
    } cases[] = {
        {1, 1, 72, {{4, 1}}},
        {28, 771, 8 + 25 + 12 + 2 + 5 + 65535 + 4 + 12, {{65535, 1}}},           // 65,535 raw bytes
        {85, 256, 8 + 25 + 12 + 2 + 10 + 65536 + 4 + 12, {{65535, 0}, {1, 1}}},  // 65,536 raw bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint8_t> rgb(size_t(c.w) * c.h * 3);
        // The factor is odd, so the byte values repeat only after 256 steps and a lost or doubled
        // byte shifts the data visibly.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37 + 11);
        const std::vector<uint8_t> png = encode(rgb, c.w, c.h);
        EXPECT_EQ(png.size(), c.file_bytes);
        EXPECT_EQ(stored_blocks(png), c.blocks);
        const Decoded d = decode(png);
        EXPECT_EQ(d.w, c.w);
        EXPECT_EQ(d.h, c.h);
        EXPECT_EQ(d.rgb, rgb);
    }
}

TEST_F(ImageCommands, dump_buffer_writes_the_512_by_240_window_at_y) {
    EXPECT_EQ(run(handle_dump_buffer, "{\"y\":400,\"path\":\"buf.png\"}"),
              "{\"id\":3,\"ok\":true,\"path\":\"" + written("buf.png") + "\",\"y\":400}");
    const std::vector<uint8_t> png = read_bytes(out("buf.png"));
    // The raw data is 240 * (1 + 512 * 3) = 368,880 bytes in six stored blocks. With 30 bytes of
    // block headers and 63 bytes of other framing that makes 368,973.
    EXPECT_EQ(png.size(), 368973u);
    const Decoded d = decode(png);
    EXPECT_EQ(d.w, 512);
    EXPECT_EQ(d.h, 240);
    expect_vram_picture(d, 0, 400);  // rows past 511 wrap to the top
    // The default name, and nothing but the file in the folder.
    EXPECT_EQ(run(handle_dump_buffer, "{}"),
              "{\"id\":3,\"ok\":true,\"path\":\"" + written("psx_buffer.png") + "\",\"y\":0}");
    // The listing shows that no temporary file is left beside the pictures. It is sorted because a
    // directory iterator gives no fixed order.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "debug"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"buf.png", "psx_buffer.png"}));
}

TEST_F(ImageCommands, screenshot_file_writes_the_displayed_area) {
    // The display has not been switched on yet, so the command must refuse. The same request
    // succeeds after show_display.
    EXPECT_EQ(run(handle_screenshot_file, "{\"path\":\"a.png\"}"), error_reply(3, "display disabled"));
    show_display();
    EXPECT_EQ(run(handle_screenshot_file, "{\"path\":\"a.png\"}"),
              "{\"id\":3,\"ok\":true,\"path\":\"" + written("a.png") + "\",\"width\":320,\"height\":240}");
    const Decoded d = decode(read_bytes(out("a.png")));
    EXPECT_EQ(d.w, 320);
    EXPECT_EQ(d.h, 240);
    // The origin given to show_display, so the picture starts at the displayed area and not at the
    // corner of VRAM.
    expect_vram_picture(d, 64, 16);
    // "screenshot" without a wide picture is the same command.
    EXPECT_EQ(run(handle_present_screenshot, "{\"path\":\"b.png\"}"),
              "{\"id\":3,\"ok\":true,\"path\":\"" + written("b.png") + "\",\"width\":320,\"height\":240}");
    // The writer is deterministic, so the same area gives the same bytes whichever command asked.
    EXPECT_EQ(read_bytes(out("b.png")), read_bytes(out("a.png")));
}

TEST_F(ImageCommands, screenshot_hires_at_scale_1_reads_the_1x_picture) {
    show_display();
    // No path is given, so the reply also shows the command's default name.
    EXPECT_EQ(run(handle_screenshot_hires, "{}"), "{\"id\":3,\"ok\":true,\"path\":\"" +
                                                      written("psx_screenshot_hires.png") +
                                                      "\",\"width\":320,\"height\":240,"
                                                      "\"scale\":1}");
    const Decoded d = decode(read_bytes(out("psx_screenshot_hires.png")));
    EXPECT_EQ(d.w, 320);
    EXPECT_EQ(d.h, 240);
}

TEST_F(ImageCommands, wide_commands_without_a_wide_surface_give_their_errors) {
    // The display is on, so a refusal below cannot be the one for a disabled display.
    show_display();
    const struct {
        DebugCommandHandler handler;
        const char* error;
    } cases[] = {
        {handle_wide_full, "no wide surface (SW backend? native-wide engaged?)"},
        {handle_screenshot_wide_hires, "no wide surface (native-wide not engaged?)"},
        {handle_wide_shot, "native-wide not engaged (extra=0; need a wide game frame)"},
    };
    // Makes sure that the errors come from the missing wide frame and not from a renderer that
    // cannot do wide pictures at all.
    ASSERT_EQ(gr_wide_supported(), 1);  // the software renderer composes wide pictures
    for (const auto& c : cases) EXPECT_EQ(run(c.handler, "{\"path\":\"w.png\"}"), error_reply(3, c.error));
    EXPECT_FALSE(fs::exists(out("w.png")));
}

TEST_F(ImageCommands, the_display_ring_keeps_the_last_64_recorded_frames) {
    EXPECT_EQ(run(handle_display_ring_stats, "{}"),
              "{\"id\":3,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}");
    // Before the rings exist reading a frame is an error, whereas the statistics above answer with
    // zeros.
    EXPECT_EQ(run(handle_display_ring_get, "{\"frame\":0,\"path\":\"r.png\"}"),
              error_reply(3, "display ring not started"));
    debug_history_init_rings();
    show_display();
    // The recorder advances the frame number itself: starting from 0, three calls give frames 0, 1
    // and 2.
    for (int i = 0; i < 3; ++i) debug_server_record_frame();
    EXPECT_EQ(run(handle_display_ring_stats, "{}"),
              "{\"id\":3,\"ok\":true,\"capacity\":64,\"valid\":3,\"oldest_frame\":0,\"newest_frame\":2}");
    EXPECT_EQ(run(handle_display_ring_get, "{\"frame\":1,\"path\":\"r.png\"}"),
              "{\"id\":3,\"ok\":true,\"frame\":1,\"path\":\"" + written("r.png") +
                  "\",\"width\":320,\"height\":240}");
    const Decoded d = decode(read_bytes(out("r.png")));
    EXPECT_EQ(d.w, 320);
    EXPECT_EQ(d.h, 240);
    expect_vram_picture(d, 64, 16);

    EXPECT_EQ(
        run(handle_display_ring_aux, "{\"frame\":2,\"path\":\"v.raw\"}"),
        "{\"id\":3,\"ok\":true,\"frame\":2,\"path\":\"" + written("v.raw") + "\",\"vram_words\":524288}");
    const std::vector<uint8_t> raw = read_bytes(out("v.raw"));
    // 1024 * 512 words of two bytes each, the whole VRAM and not just the displayed area.
    ASSERT_EQ(raw.size(), 1048576u);
    // Checks a sample: a step of 4099 words is four rows and three columns, so the samples spread
    // over rows and columns alike. The low byte of each word comes first.
    for (unsigned i = 0; i < 524288; i += 4099)
        ASSERT_EQ(raw[i * 2] | (raw[i * 2 + 1] << 8), pattern(i % 1024, i / 1024)) << i;

    // Both ring commands must give the same refusals. A negative frame counts as missing, and
    // frame 3 is one past the newest.
    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {"{\"path\":\"r.png\"}", "missing frame"},
        {"{\"frame\":-1,\"path\":\"r.png\"}", "missing frame"},
        {"{\"frame\":1}", "missing path"},
        {"{\"frame\":3,\"path\":\"r.png\"}", "frame not in display ring"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(run(handle_display_ring_get, r.line), error_reply(3, r.error)) << r.line;
        EXPECT_EQ(run(handle_display_ring_aux, r.line), error_reply(3, r.error)) << r.line;
    }
    // Frame 1's slot is taken by frame 65.
    for (int i = 3; i < 66; ++i) debug_server_record_frame();
    EXPECT_EQ(run(handle_display_ring_get, "{\"frame\":1,\"path\":\"r.png\"}"),
              error_reply(3, "frame not in display ring"));
    EXPECT_EQ(run(handle_display_ring_stats, "{}"),
              "{\"id\":3,\"ok\":true,\"capacity\":64,\"valid\":64,\"oldest_frame\":2,\"newest_frame\":65}");
}

TEST_F(ImageCommands, a_disabled_display_leaves_its_ring_slot_invalid) {
    debug_history_init_rings();
    // show_display was not called, so the frame is recorded without a picture. The slot then
    // counts neither as valid nor as readable.
    debug_server_record_frame();
    EXPECT_EQ(run(handle_display_ring_stats, "{}"),
              "{\"id\":3,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}");
    EXPECT_EQ(run(handle_display_ring_get, "{\"frame\":0,\"path\":\"r.png\"}"),
              error_reply(3, "frame not in display ring"));
}

TEST_F(ImageCommands, paths_must_be_plain_file_names) {
    show_display();
    debug_history_init_rings();
    debug_server_record_frame();
    // One character over the limit; the 255-character name further down is accepted.
    const std::string long_name(256, 'n');
    const char* const bad[] = {"../up.png", "sub/x.png", "/tmp/abs.png", "back\\slash.png", ".", "..", ""};
    // Here no wide frame is engaged and no "path" below may pass, so the wide commands show that
    // the name is checked before the surface is. The ring commands need a frame besides, and frame
    // 0 was recorded above.
    const struct {
        DebugCommandHandler handler;
        const char* extra;  // keys the command needs besides "path"
    } commands[] = {
        {handle_present_screenshot, ""},
        {handle_screenshot_file, ""},
        {handle_screenshot_hires, ""},
        {handle_screenshot_wide_hires, ""},
        {handle_wide_shot, ""},
        {handle_wide_full, ""},
        {handle_dump_buffer, ""},
        {handle_host_osd_shot, ""},
        {handle_present_shot, ""},
        {handle_display_ring_get, ",\"frame\":0"},
        {handle_display_ring_aux, ",\"frame\":0"},
    };
    std::vector<std::string> names(std::begin(bad), std::end(bad));
    names.push_back(long_name);
    // Each command is tried with each name, so a command that builds its file path without the
    // check would fail here.
    for (const auto& c : commands)
        for (const std::string& n : names) {
            SCOPED_TRACE(n);
            EXPECT_EQ(run(c.handler, "{\"path\":\"" + n + "\"" + c.extra + "}"),
                      error_reply(3, "path must be a plain file name"));
        }
    // Where "../up.png" would have ended up if it had been joined to the debug folder.
    EXPECT_FALSE(fs::exists(dir.path() / "up.png"));
    EXPECT_FALSE(fs::exists(out("sub")));

    // Names that only look odd are plain; a control byte is echoed escaped.
    const std::string longest(255, 'k');
    // A leading dot, two dots inside a name and the full 255 characters are all allowed, since
    // none of them leads out of the folder.
    for (const std::string& n : {std::string(".hidden.png"), std::string("x..png"), longest}) {
        EXPECT_EQ(run(handle_dump_buffer, "{\"path\":\"" + n + "\"}"),
                  "{\"id\":3,\"ok\":true,\"path\":\"" + written(n) + "\",\"y\":0}");
        EXPECT_TRUE(fs::exists(out(n))) << n;
    }
    EXPECT_EQ(run(handle_dump_buffer, "{\"path\":\"a\\q.png\"}"),
              error_reply(3, "path must be a plain file name"));
    EXPECT_EQ(
        run(handle_dump_buffer, "{\"path\":\"t\x01.png\"}"),
        "{\"id\":3,\"ok\":true,\"path\":\"" + escaped(dir.path() / "debug") + "/t\\u0001.png\",\"y\":0}");
    EXPECT_TRUE(fs::exists(out("t\x01.png")));
}

TEST_F(ImageCommands, a_path_that_cannot_be_replaced_fails_without_a_file) {
    // This also creates the debug folder. A finished picture cannot replace a directory, so the
    // command has to fail and leave the directory as it was.
    fs::create_directories(out("taken.png"));  // a folder where the picture would go
    EXPECT_EQ(run(handle_dump_buffer, "{\"path\":\"taken.png\"}"), error_reply(3, "cannot open file"));
    EXPECT_TRUE(fs::is_directory(out("taken.png")));
    size_t files = 0;
    // The directory taken.png is not a regular file and is not counted, so 0 means that nothing
    // else was left behind.
    for (const auto& e : fs::directory_iterator(dir.path() / "debug")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);  // the temporary file is gone too
}

TEST_F(ImageCommands, host_osd_shot_needs_a_path_and_some_text) {
    // The on-screen text is shared by the process; text left by another test would hide the "no
    // host OSD text image" case.
    host_osd_reset_for_tests();
    EXPECT_EQ(run(handle_host_osd_shot, "{}"), error_reply(3, "need path"));
    EXPECT_EQ(run(handle_host_osd_shot, "{\"path\":\"osd.png\"}"), error_reply(3, "no host OSD text image"));
    host_osd_set_status("status line");
    const std::string reply = run(handle_host_osd_shot, "{\"path\":\"osd.png\"}");
    int w = 0, h = 0;
    // The picture's size depends on the text, so it is read from the reply and then compared with
    // the file. A result of 2 means that both numbers were found.
    ASSERT_EQ(std::sscanf(reply.c_str(), "{\"id\":3,\"ok\":true,\"width\":%d,\"height\":%d}", &w, &h), 2)
        << reply;
    const Decoded d = decode(read_bytes(out("osd.png")));
    EXPECT_EQ(d.w, w);
    EXPECT_EQ(d.h, h);
    host_osd_reset_for_tests();
}

TEST_F(ImageCommands, present_shot_is_staged_with_the_hosts_sequence_or_refused_headless) {
    EXPECT_EQ(run(handle_present_shot_seq, "{}"), "{\"id\":3,\"ok\":true,\"seq\":0,\"wrote\":0}");
    // Headless is tested first. It is then switched off and renderer 1 selected, and the same
    // command is accepted.
    g_headless = true;
    EXPECT_EQ(run(handle_present_shot, "{}"),
              error_reply(3,
                          "present_shot unavailable (headless, or the Vulkan backend which has no present "
                          "readback)"));
    g_headless = false;
    g_video_renderer = 1;
    // Accepting only stages the request. The reply names the file under present_shot_folder(), not
    // the card folder's "debug", and the sequence is still 0 because nothing has been written.
    EXPECT_EQ(run(handle_present_shot, "{\"path\":\"p.png\"}"), "{\"id\":3,\"ok\":true,\"path\":\"" +
                                                                    escaped(present_shot_folder() / "p.png") +
                                                                    "\",\"staged\":true,\"seq\":0}");
    char taken[512];
    // The taker gets the plain file name without the folder, and a result of 1 says that a request
    // was waiting.
    ASSERT_EQ(present_shot_take(taken, sizeof taken), 1);
    EXPECT_STREQ(taken, "p.png");
}

}  // namespace
