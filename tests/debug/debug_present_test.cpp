// Presentation, resolution, HD-texture and video-information commands, run
// as handlers on the software backend without a window: the host's present
// ring is filled through its own commit, the presented-image ring through
// its push, and each reply is compared byte for byte (or by its keys where
// the text carries host values).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "debug/debug_image.h"
#include "debug/debug_present.h"
#include "debug/debug_request.h"
#include "gl/gl_fixture.h"
#include "host/present_diag.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "reply_json_check.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "state/present_image_ring.h"
#include "support/gp0_stream.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// The text is copied out of the server's reply buffer by its length. One closing newline is
// dropped, which lets the tables hold plain JSON text. The default id of 7 is the one each
// expected reply carries.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Each test gets the software backend, a fresh GPU state and an empty host present ring. The
// presented-image ring and the HD-texture module are not reset here, so tests that use them check
// or shut them down on their own.
struct PresentCommands : ::testing::Test {
    karvo_test::TempDir dir;
    void SetUp() override {
        gr_set_backend(0);
        gpu_init();
        present_diag_reset_for_tests();
        debug_image_set_card_dir(dir.path().c_str());
    }
    void TearDown() override {
        // dir is a member and outlives this body, so the card directory is taken back while the
        // temporary directory still exists.
        debug_image_set_card_dir(nullptr);
        present_diag_reset_for_tests();
        gpu_init();
    }
    // Adds one entry, then fills the fields that present_ring_commit does not take as arguments.
    // Kind 2 is a wide present of 426 columns, with 426 - 320 = 106 recorded as extra. ASSERT_NE
    // returns from this function alone, so a null entry fails the test but the caller carries on.
    static void commit(uint8_t kind, uint32_t frame, int32_t tag_age) {
        PresentRingEntry* e = present_ring_commit(kind, 320, 240, kind == 2 ? 426 : 320);
        ASSERT_NE(e, nullptr);
        e->frame = frame;
        e->nw_extra = kind == 2 ? 106 : 0;
        e->world_scene = kind == 2;
        e->native_43 = kind == 1;
        e->fallback = 0;
        e->tag_age = tag_age;
        e->gte_verts = 65535;
        e->overlay_prims = 12;
        e->backdrop_veto = 1;
    }
};

// Event rows run as index, frame, kind name, the last commit argument, 320 and 240, then
// world_scene, native_43, fallback, tag_age, nw_extra, gte_verts, overlay_prims and backdrop_veto.
// The width passed last to the commit thus comes first of the three sizes: 426,320,240 in the wide
// row.
TEST_F(PresentCommands, HostPresentRing) {
    EXPECT_EQ(run(handle_present_ring, R"({"cmd":"present_ring"})"),
              R"({"id":7,"ok":true,"total":0,"events":[]})");
    commit(1, 10, 3);
    commit(2, 11, 2147483647);
    commit(9, 12, 0);
    // n picks the newest entries, listed oldest first. Zero still yields one event, and 50 yields
    // the three that exist; total stays 3 whatever n is. Kind 9 has no name and comes out as a
    // question mark.
    const struct {
        const char* request;
        const char* reply;
    } rows[] = {
        {R"({"cmd":"present_ring","n":0})",
         R"({"id":7,"ok":true,"total":3,"events":[[2,12,"?",320,320,240,0,0,0,0,0,65535,12,1]]})"},
        {R"({"cmd":"present_ring","n":2})",
         R"({"id":7,"ok":true,"total":3,"events":[[1,11,"wide",426,320,240,1,0,0,2147483647,106,65535,12,1],)"
         R"([2,12,"?",320,320,240,0,0,0,0,0,65535,12,1]]})"},
        {R"({"cmd":"present_ring","n":50})",
         R"({"id":7,"ok":true,"total":3,"events":[[0,10,"native43",320,320,240,0,1,0,3,0,65535,12,1],)"
         R"([1,11,"wide",426,320,240,1,0,0,2147483647,106,65535,12,1],)"
         R"([2,12,"?",320,320,240,0,0,0,0,0,65535,12,1]]})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.request);
        const std::string got = run(handle_present_ring, r.request);
        EXPECT_EQ(got, r.reply);
        EXPECT_TRUE(reply_json::is_one_value(got));
    }
}

// 4100 commits overrun the ring by 4, so events 0 to 3 are gone and the list opens with index 4,
// which also carries frame 4. The total goes on counting past the capacity.
TEST_F(PresentCommands, HostPresentRingKeepsTheLast4096) {
    // The ten-digit tag age makes each row long, so a reply cut short would show up in the checks
    // for one whole JSON value and for 4096 rows.
    for (uint32_t i = 0; i < 4100; ++i) commit(0, i, 2147483647);
    const std::string got = run(handle_present_ring, R"({"cmd":"present_ring","n":999999})");
    EXPECT_TRUE(reply_json::is_one_value(got));
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(got.rfind(R"({"id":7,"ok":true,"total":4100,"events":[[4,4,"blank",)", 0), 0u)
        << got.substr(0, 80);
    EXPECT_EQ(count_of(got, "\"blank\""), 4096u);
}

// A negative n on an empty ring must still give a well-formed empty list. The now_ms value is not
// predictable, so the text before it and the last 13 characters are compared instead.
TEST_F(PresentCommands, OpenGlPresentRingWithoutPresents) {
    const std::string got = run(handle_gl_present_ring, R"({"cmd":"gl_present_ring","n":-3})");
    EXPECT_EQ(got.rfind(R"({"id":7,"ok":true,"total":0,"now_ms":)", 0), 0u) << got;
    EXPECT_EQ(got.substr(got.size() - 13), R"(,"events":[]})");
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;
}

// Builds tightly packed rows of 4-byte pixels. present_image_ring_push is given no height, so the
// buffer has to hold PRESENT_IMAGE_ROWS rows. Bytes count up from base and wrap at 256, so two
// bases give different pictures.
std::vector<uint8_t> rgbx_picture(int w, uint8_t base) {
    std::vector<uint8_t> px(size_t(w) * PRESENT_IMAGE_ROWS * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(base + i);
    return px;
}

TEST_F(PresentCommands, PresentedImageRing) {
    // Nothing in this test program presents, so the ring starts empty.
    ASSERT_EQ(present_image_ring_frozen(), 0);
    // The fixture does not empty this ring. If another push came before, the exact counts below
    // could not hold, so the test stops here.
    int32_t lo = 0, hi = 0;
    int count = 0;
    present_image_ring_span(&lo, &hi, &count);
    ASSERT_EQ(count, 0);
    EXPECT_EQ(run(handle_present_image_ring_stats, R"({"cmd":"present_image_ring_stats"})"),
              R"({"id":7,"ok":true,"oldest":0,"newest":0,"count":0,"oldest_sequence":0,"newest_sequence":0,)"
              R"("frozen":0,"capacity":600,"height":120})");

    const std::vector<uint8_t> a = rgbx_picture(160, 1), b = rgbx_picture(96, 7);
    // The fourth argument is the row pitch in bytes: 160 pixels of 4 bytes make 640. The two
    // widths differ so that a reply shows which picture was found.
    present_image_ring_push(4242, a.data(), 160, 160 * 4, 0);
    present_image_ring_push(4243, b.data(), 96, 96 * 4, 0);
    // No starting sequence number is assumed. The two pushes must be numbered one after the other,
    // and the numbers read here go into the expected text.
    uint32_t slo = 0, shi = 0;
    present_image_ring_sequence_span(&slo, &shi);
    ASSERT_EQ(shi, slo + 1);
    char want[256];
    std::snprintf(want, sizeof want,
                  R"({"id":7,"ok":true,"oldest":4242,"newest":4243,"count":2,"oldest_sequence":%u,)"
                  R"("newest_sequence":%u,"frozen":0,"capacity":600,"height":120})",
                  slo, shi);
    EXPECT_EQ(run(handle_present_image_ring_stats, R"({"cmd":"present_image_ring_stats"})"), want);

    const fs::path out = debug_image_output_dir();
    // Names the frame of the first picture and the sequence of the second. The expected reply is
    // frame 4243 with width 96, so the sequence decides when both are given.
    char seq_both[160];
    std::snprintf(seq_both, sizeof seq_both,
                  R"({"cmd":"present_image_ring_get","frame":4242,"sequence":%u,"path":"b.png"})", shi);
    // want can be reused because the statistics are already compared. The table copies it into a
    // std::string, while seq_both is held by pointer and has to stay alive through the loop.
    std::snprintf(want, sizeof want,
                  R"({"id":7,"ok":true,"frame":4243,"sequence":%u,"width":96,"height":120})", shi);
    // A lookup by frame alone reports sequence -1. An empty path counts as a missing one, and a
    // path with a directory part is refused although frame 4242 exists.
    const struct {
        const char* request;
        std::string reply;
        const char* file;  // written, or null
    } rows[] = {
        {R"({"cmd":"present_image_ring_get","frame":4242,"path":"a.png"})",
         R"({"id":7,"ok":true,"frame":4242,"sequence":-1,"width":160,"height":120})", "a.png"},
        {seq_both, want, "b.png"},
        {R"({"cmd":"present_image_ring_get","path":"c.png"})",
         R"({"id":7,"ok":false,"error":"need frame or sequence and path"})", nullptr},
        {R"({"cmd":"present_image_ring_get","frame":4242})",
         R"({"id":7,"ok":false,"error":"need frame or sequence and path"})", nullptr},
        {R"({"cmd":"present_image_ring_get","frame":4242,"path":""})",
         R"({"id":7,"ok":false,"error":"need frame or sequence and path"})", nullptr},
        {R"({"cmd":"present_image_ring_get","frame":4242,"path":"../d.png"})",
         R"({"id":7,"ok":false,"error":"path must be a plain file name"})", nullptr},
        {R"({"cmd":"present_image_ring_get","frame":4242,"path":"sub/d.png"})",
         R"({"id":7,"ok":false,"error":"path must be a plain file name"})", nullptr},
        {R"({"cmd":"present_image_ring_get","frame":99,"path":"e.png"})",
         R"({"id":7,"ok":false,"error":"image not in presented-image ring"})", nullptr},
        {R"({"cmd":"present_image_ring_get","sequence":999999,"path":"e.png"})",
         R"({"id":7,"ok":false,"error":"image not in presented-image ring"})", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.request);
        const std::string got = run(handle_present_image_ring_get, r.request);
        EXPECT_EQ(got, r.reply);
        EXPECT_TRUE(reply_json::is_one_value(got));
        if (r.file) {
            std::ifstream f(out / r.file, std::ios::binary);
            // Zeroed first, so a file that is missing or shorter than 8 bytes fails the comparison
            // with the PNG signature.
            char sig[8] = {};
            f.read(sig, 8);
            EXPECT_EQ(std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8), 0);
        }
    }
    // Only the two images, no temporary or refused file.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png"}));
}

TEST_F(PresentCommands, ErrorsWithoutAWindowOrRenderer) {
    // The limits are tried from just outside: 63 and 16385 miss the 64 to 16384 range, while 640
    // by 480 is in range and fails for lack of a window. 4:5 is narrower than 4:3; 160:90 is wide
    // enough but has terms above 99. A dynres_force scale of 0 passes the argument check and fails
    // on the state instead. The raw strings with the j delimiter contain a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    const struct {
        DebugCommandHandler handler;
        const char* request;
        const char* reply;
    } rows[] = {
        {handle_frame_perf, R"({"cmd":"frame_perf"})",
         R"j({"id":7,"ok":false,"error":"no frame_perf samples (GL timer queries unavailable, or no GL frames yet)"})j"},
        {handle_window_size, R"({"cmd":"window_size","w":63,"h":480})",
         R"({"id":7,"ok":false,"error":"need a window and 64<=w,h<=16384"})"},
        {handle_window_size, R"({"cmd":"window_size","w":640,"h":16385})",
         R"({"id":7,"ok":false,"error":"need a window and 64<=w,h<=16384"})"},
        {handle_window_size, R"({"cmd":"window_size","w":-1,"h":480})",
         R"({"id":7,"ok":false,"error":"need a window and 64<=w,h<=16384"})"},
        {handle_window_size, R"({"cmd":"window_size","w":640,"h":480})",
         R"({"id":7,"ok":false,"error":"need a window and 64<=w,h<=16384"})"},
        {handle_display_aspect, R"({"cmd":"display_aspect","num":4,"den":5})",
         R"j({"id":7,"ok":false,"error":"invalid display aspect (4:3 or wider, terms 1..99)"})j"},
        {handle_display_aspect, R"({"cmd":"display_aspect","num":160,"den":90})",
         R"j({"id":7,"ok":false,"error":"invalid display aspect (4:3 or wider, terms 1..99)"})j"},
        {handle_display_aspect, R"({"cmd":"display_aspect"})",
         R"j({"id":7,"ok":false,"error":"invalid display aspect (4:3 or wider, terms 1..99)"})j"},
        {handle_dynres_force, R"({"cmd":"dynres_force"})",
         R"j({"id":7,"ok":false,"error":"need scale (0 releases)"})j"},
        {handle_dynres_force, R"({"cmd":"dynres_force","scale":-2})",
         R"j({"id":7,"ok":false,"error":"need scale (0 releases)"})j"},
        {handle_dynres_force, R"({"cmd":"dynres_force","scale":0})",
         R"({"id":7,"ok":false,"error":"dynamic resolution is not on"})"},
        {handle_dynres_check, R"({"cmd":"dynres_check"})", R"({"id":7,"ok":false,"error":"need seq"})"},
        {handle_dynres_check, R"({"cmd":"dynres_check","seq":"1,2,4,2"})",
         R"({"id":7,"ok":false,"error":"runtime scale steps are not available"})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.request);
        EXPECT_EQ(run(r.handler, r.request), r.reply);
    }
}

TEST_F(PresentCommands, DisplayAspectAcceptsFourThirdsOrWider) {
    EXPECT_EQ(run(handle_display_aspect, R"({"cmd":"display_aspect","num":16,"den":9})"),
              R"({"id":7,"ok":true,"num":16,"den":9,"adaptive":0})");
    EXPECT_EQ(run(handle_display_aspect, R"({"cmd":"display_aspect","num":4,"den":3})"),
              R"({"id":7,"ok":true,"num":4,"den":3,"adaptive":0})");
}

TEST_F(PresentCommands, VramHashFollowsEveryPixel) {
    uint16_t* vram = gpu_get_vram();
    // The product wraps at 32 bits and its bits 7 to 22 become the pixel: index 0 gives 0x0000,
    // index 1 gives 0x6EF3.
    for (uint32_t i = 0; i < 1024u * 512u; ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
    // The reference: both bytes of every pixel folded in, the last
    // multiplication after the final pixel left out.
    uint64_t h = 0x14650FB0739D0383ull;
    // The low byte is folded in first, then comes a multiplication, then the high byte. For 524288
    // pixels that makes 1048575 multiplications, one fewer than there are bytes.
    for (uint32_t i = 0; i < 1024u * 512u; ++i) {
        h = ((h ^ (vram[i] & 0xFF)) * 0x100000001B3ull) ^ (vram[i] >> 8);
        if (i + 1 < 1024u * 512u) h *= 0x100000001B3ull;
    }
    EXPECT_EQ(debug_present_vram_hash(), h);
    const uint64_t before = h;
    vram[1024 * 511 + 1023] ^= 0x0100;  // the high byte of the last pixel
    // No multiplication follows the last high byte, so this flip changes just the lowest bit of
    // the hash.
    EXPECT_NE(debug_present_vram_hash(), before);
    // Undoes the first flip, so the next check differs from the reference by the first pixel
    // alone. The multiplier is odd, so a change that early is not multiplied away.
    vram[1024 * 511 + 1023] ^= 0x0100;
    vram[0] ^= 1;
    EXPECT_NE(debug_present_vram_hash(), before);
}

TEST_F(PresentCommands, VideoInfoKeysInOrder) {
    const std::string got = run(handle_video_info, R"({"cmd":"video_info"})");
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    static const char* const kKeys[] = {"id",
                                        "ok",
                                        "dynamic",
                                        "level",
                                        "floor",
                                        "alloc_scale",
                                        "backend",
                                        "preset",
                                        "reference_lines",
                                        "requested_scale",
                                        "effective_scale",
                                        "texture_filter",
                                        "internal_lines",
                                        "gl",
                                        "gl_max_dim",
                                        "gl_max_scale",
                                        "gl_swap_interval",
                                        "gl_clamp_reason",
                                        "gl_alloc_retries",
                                        "gl_budget_mib",
                                        "fbo_w",
                                        "fbo_h",
                                        "hidpi_window",
                                        "window_w",
                                        "window_h",
                                        "drawable_w",
                                        "drawable_h",
                                        "display_x",
                                        "display_y",
                                        "display_w",
                                        "display_h",
                                        "hr_scale",
                                        "windowed",
                                        "hires_window_x",
                                        "hires_window_w",
                                        "hires_fbo_w",
                                        "hires_fbo_h",
                                        "hires_window_grows",
                                        "hires_window_tiles",
                                        "hires_window_mib"};
    size_t at = 0;
    for (const char* k : kKeys) {
        // Each search starts behind the previous match, so a key that appears too early is
        // reported as missing. The quotes and the colon keep gl from matching gl_max_dim.
        const size_t p = got.find(std::string("\"") + k + "\":", at);
        ASSERT_NE(p, std::string::npos) << k;
        at = p + 1;
    }
    EXPECT_NE(got.find(R"("dynamic":0,"level":)"), std::string::npos);
    EXPECT_NE(got.find(R"("alloc_scale":0,"backend":"software",)"), std::string::npos);
    EXPECT_NE(got.find(R"("gl":0,)"), std::string::npos);
    EXPECT_NE(got.find(R"("window_w":0,"window_h":0,"drawable_w":0,"drawable_h":0,)"), std::string::npos);
}

TEST_F(PresentCommands, DynresStatusIsOneObject) {
    const std::string got = run(handle_dynres, R"({"cmd":"dynres"})");
    EXPECT_EQ(got.rfind(R"({"id":7,"ok":true,"enabled":0,)", 0), 0u) << got;
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;
}

TEST_F(PresentCommands, HdTexturesWithoutAPack) {
    // The exact report below needs the module in its shut-down state, whatever ran before.
    gpu_hd_textures_shutdown();
    const std::string report =
        R"({"id":7,"ok":true,"root":"","active":false,"replacements":false,"dump":false,"format":0,)"
        R"("backend":"software","replacement_backend_supported":false,"replacement_count":0,"draw_queries":0,)"
        R"("matched_draws":0,"ready_draws":0,"applied_draws":0,"dumped_textures":0,"pending_dump_sources":0,)"
        R"("composition_hits":0,"composition_builds":0,"composition_pixels":0,"gl_uploads":0,"gl_evictions":0,)"
        R"("decoded_images":0,"decode_evictions":0,"decoded_bytes":0,"diagnostic":""})";
    // The range check comes before the pack check: a dump of 2 gets the range error although there
    // is no pack either, while valid requests fail for want of a pack.
    const struct {
        const char* request;
        std::string reply;
    } rows[] = {
        {R"({"cmd":"hd_textures"})", report},
        {R"({"cmd":"hd_textures","dump":2})",
         R"({"id":7,"ok":false,"error":"replacements and dump must be 0 or 1"})"},
        {R"({"cmd":"hd_textures","replacements":-2})",
         R"({"id":7,"ok":false,"error":"replacements and dump must be 0 or 1"})"},
        {R"({"cmd":"hd_textures","replacements":1})",
         R"({"id":7,"ok":false,"error":"no texture pack is configured; enable the mod and click Play"})"},
        {R"({"cmd":"hd_textures","reload":1})",
         R"({"id":7,"ok":false,"error":"no texture pack is configured; enable the mod and click Play"})"},
        {R"({"cmd":"hd_textures","dump":1})",
         R"({"id":7,"ok":false,"error":"no texture pack is configured; enable the mod and click Play"})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.request);
        EXPECT_EQ(run(handle_hd_textures, r.request), r.reply);
    }
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
}

TEST_F(PresentCommands, HdTexturesPackFolderWithAQuote) {
    // Quotes and a backslash are legal in a POSIX file name. The reply has to escape both, or it
    // would no longer be one JSON value.
    const fs::path pack = dir.path() / "pack \"q\" \\ x";
    fs::create_directories(pack);
    char err[512] = "";
    const int configured = gpu_hd_textures_configure(pack.c_str(), 1, 0, err, sizeof err);
    ASSERT_TRUE(configured) << err;
    const std::string got = run(handle_hd_textures, R"({"cmd":"hd_textures"})");
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    EXPECT_NE(got.find(R"(pack \"q\" \\ x","active":true,"replacements":true,"dump":false,)"),
              std::string::npos)
        << got;
    // A change goes through the module and the reply reports it.
    const std::string dumped = run(handle_hd_textures, R"({"cmd":"hd_textures","dump":1})");
    EXPECT_NE(dumped.find(R"("replacements":true,"dump":true,)"), std::string::npos) << dumped;
    // This request names replacements alone, and dump stays true from the one before: an absent
    // key leaves its setting as it was.
    const std::string off = run(handle_hd_textures, R"({"cmd":"hd_textures","replacements":0})");
    EXPECT_NE(off.find(R"("replacements":false,"dump":true,)"), std::string::npos) << off;
    EXPECT_TRUE(reply_json::is_one_value(off)) << off;
    // The fixture does not shut the module down, so the pack is dropped here, before its folder
    // goes away with dir.
    gpu_hd_textures_shutdown();
}

// On OpenGL at 4x with dynamic resolution: stepping down and back up keeps
// the CPU copy of VRAM, and the level in force before comes back.
class PresentCommandsGl : public karvo_gl::GlFixture {};

TEST_F(PresentCommandsGl, DynresCheckKeepsVramAcrossScaleSteps) {
    karvo_gl::SceneRun r;
    // Results travel back as bytes, so four texts are written in a row, each closed by a zero: the
    // ceiling, the two check replies and the VRAM hash.
    r.probe = [](std::vector<uint8_t>& out) {
        gp0::Stream s;
        s.full_draw_area();
        s.fill(0x204080, 0, 0, 320, 240);
        s.flat_triangle(0xFF8000, {10, 10}, {200, 30}, {60, 200});
        s.send();
        const int ceiling = gl_renderer_set_dynamic_resolution(1);
        char b[64];
        std::snprintf(b, sizeof b, "ceiling %d", ceiling);
        std::string text = b;
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
        for (const char* line :
             {R"({"cmd":"dynres_check","seq":"1,2,4,2"})", R"({"cmd":"dynres_check","seq":""})"}) {
            text = run(handle_dynres_check, line);
            out.insert(out.end(), text.begin(), text.end());
            out.push_back(0);
        }
        // Brings the CPU copy up to date before it is hashed. This hash is taken after both checks
        // and later compared with the hash0 of each reply, so a step that altered VRAM would show.
        gl_renderer_sync_cpu();
        std::snprintf(b, sizeof b, "%016llx", (unsigned long long)debug_present_vram_hash());
        text = b;
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    };
    const karvo_gl::SceneResult got = gl(nullptr, 4, r);
    ASSERT_TRUE(got.ok);
    std::vector<std::string> t;
    std::string cur;
    // Splits at the zero bytes; text after the last zero would be lost, which is why the probe
    // closes each piece with one.
    for (uint8_t c : got.probe) {
        if (c)
            cur += char(c);
        else
            t.push_back(cur), cur.clear();
    }
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], "ceiling 4");
    const std::string& check = t[1];
    EXPECT_TRUE(reply_json::is_one_value(check)) << check;
    // The sequence ends at level 2, yet the reply must name 4 as restored, the level in force
    // before the command.
    const std::string head =
        std::string(R"({"id":7,"ok":true,"hash0":")") + t[3] + R"(","mismatches":0,"restored":4,"steps":[)";
    EXPECT_EQ(check.rfind(head, 0), 0u) << check;
    EXPECT_EQ(count_of(check, R"("same":1)"), 4u) << check;
    size_t at = 0;
    for (const char* step :
         {R"({"to":1,"ok":1,"level":1,"same":1,)", R"({"to":2,"ok":1,"level":2,"same":1,)",
          R"({"to":4,"ok":1,"level":4,"same":1,)", R"({"to":2,"ok":1,"level":2,"same":1,)"}) {
        // The position stays on the match, which works because neighbouring steps differ: the
        // second step to 2 is found behind the step to 4.
        at = check.find(step, at);
        ASSERT_NE(at, std::string::npos) << step << " in " << check;
    }
    // An empty sequence is accepted and gives the same head with no steps: the open bracket is cut
    // off and an empty list put in its place.
    EXPECT_EQ(t[2], head.substr(0, head.size() - 1) + "[]}");
}

}  // namespace
