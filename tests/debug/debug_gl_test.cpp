// OpenGL VRAM coherence and render-pass commands. Without an OpenGL pipeline
// (this process) the readers answer their errors and the switches their
// statuses; on OpenGL (a scene child under Xvfb) the handlers run inside the
// child's probe and their replies come back for byte-for-byte comparison.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "debug/debug_gl.h"
#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_xr.h"
#include "gl/gl_fixture.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/gl/render_pass_internal.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/render_transaction.h"
#include "reply_json_check.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "support/gp0_stream.h"
#include "support/interp_harness.h"

namespace {

using karvo_gl::GlFixture;
using karvo_gl::SceneResult;
using karvo_gl::SceneRun;

// Copies the reply straight after the handler, with no frame boundary in between. A test that
// needs the boundary, such as the one with the render thread, makes that call itself.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

bool is_json(const std::string& s) {
    return reply_json::Reader(s).whole();
}

// The id is fixed at 7, the default of run, so this text fits only requests run under that id.
std::string error_reply(const char* text) {
    return std::string("{\"id\":7,\"ok\":false,\"error\":\"") + text + "\"}";
}

struct Row {
    DebugCommandHandler handler;
    const char* line;
    std::string want;
};

// Compares the complete reply, then parses it as well, so an expected text that is itself
// malformed cannot pass unnoticed. The EXPECTs let the remaining rows run after a failure.
void check_rows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        const std::string got = run(r.handler, r.line);
        EXPECT_EQ(got, r.want) << r.line;
        EXPECT_TRUE(is_json(got)) << got;
    }
}

TEST(DebugGl, readers_without_a_pipeline_answer_their_errors) {
    // VRAM is 1024 by 512, so x 1020 with w 8 ends at 1028, and 2147483600 + 128 does not even fit
    // an int. Without a pipeline these rows share one answer with a good rectangle; the peek test
    // on OpenGL repeats the 1020 case where the rectangle alone is at fault.
    const std::string peek_err = error_reply("GL pipeline inactive or rect out of range");
    check_rows({
        {handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7}", peek_err},
        {handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":1020,\"w\":8}", peek_err},
        {handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":2147483647}", peek_err},
        {handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":2147483600,\"w\":128}", peek_err},
        {handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":-1}", peek_err},
        {handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"y\":2147483647,\"h\":2}", peek_err},
        {handle_gl_vram_diff, "{\"cmd\":\"gl_vram_diff\",\"id\":7}", error_reply("GL pipeline inactive")},
        {handle_gl_coh_ring, "{\"cmd\":\"gl_coh_ring\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"events\":[]}"},
        {handle_gl_coh_ring, "{\"cmd\":\"gl_coh_ring\",\"id\":7,\"n\":0,\"frame_min\":5}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"events\":[]}"},
    });
}

// A request without "on" switches the refusal on, and 5 reads back as 1. The last row switches it
// off, so the refusal does not stay on for tests that follow in this process.
TEST(DebugGl, refusal_switch_reads_back_and_reports_the_pass_status) {
    // No pipeline: the renderer's answer is 1 whichever way the switch stands.
    check_rows({
        {handle_render_pass_refuse, "{\"cmd\":\"render_pass_refuse\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"on\":1,\"status\":1}"},
        {handle_render_pass_refuse, "{\"cmd\":\"render_pass_refuse\",\"id\":7,\"on\":5}",
         "{\"id\":7,\"ok\":true,\"on\":1,\"status\":1}"},
        {handle_render_pass_refuse, "{\"cmd\":\"render_pass_refuse\",\"id\":7,\"on\":0}",
         "{\"id\":7,\"ok\":true,\"on\":0,\"status\":1}"},
    });
}

TEST(DebugGl, pass_dump_needs_a_path_and_arms_only_a_plain_folder) {
    const std::filesystem::path card = std::filesystem::temp_directory_path() / "karvo_debug_gl_dump";
    // Leftovers of an earlier run go first, because the test ends by listing what was made.
    std::filesystem::remove_all(card);
    std::filesystem::create_directories(card);
    debug_image_set_card_dir(card.c_str());
    // The output folder depends on the card folder, so it is asked for after that has been set.
    const std::filesystem::path out = debug_image_output_dir();
    // A missing path is an error even with a good count. Counts of 0 and -4 are echoed as a
    // success without making their folder, and a path that climbs out or is absolute is refused.
    // That leaves the last row as the only one allowed to create anything.
    check_rows({
        {handle_render_pass_dump, "{\"cmd\":\"render_pass_dump\",\"id\":7,\"count\":2}",
         error_reply("missing path")},
        {handle_render_pass_dump, "{\"cmd\":\"render_pass_dump\",\"id\":7,\"count\":0,\"path\":\"passes\"}",
         "{\"id\":7,\"ok\":true,\"count\":0}"},
        {handle_render_pass_dump, "{\"cmd\":\"render_pass_dump\",\"id\":7,\"count\":-4,\"path\":\"x\"}",
         "{\"id\":7,\"ok\":true,\"count\":-4}"},
        {handle_render_pass_dump, "{\"cmd\":\"render_pass_dump\",\"id\":7,\"path\":\"../passes\"}",
         error_reply("path must be a plain file name")},
        {handle_render_pass_dump, "{\"cmd\":\"render_pass_dump\",\"id\":7,\"path\":\"/tmp\"}",
         error_reply("path must be a plain file name")},
        {handle_render_pass_dump, "{\"cmd\":\"render_pass_dump\",\"id\":7,\"count\":3,\"path\":\"passes\"}",
         "{\"id\":7,\"ok\":true,\"count\":3}"},
    });
    std::vector<std::string> made;
    // directory_iterator throws on a folder that does not exist, so the check turns that case into
    // an empty list and an ordinary failure.
    if (std::filesystem::exists(out))
        for (const auto& e : std::filesystem::directory_iterator(out))
            made.push_back(e.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"passes"}) << "a disarming request or a refusal made a folder";
    // The last row left a dump of three passes armed. Count 0 disarms it before its folder is
    // deleted, so later passes in this process have nowhere stale to write.
    run(handle_render_pass_dump, "{\"cmd\":\"render_pass_dump\",\"id\":7,\"count\":0,\"path\":\"\"}");
    debug_image_set_card_dir(nullptr);
    std::filesystem::remove_all(card);
}

// The top-level keys of a flat-enough object, in order.
std::vector<std::string> top_keys(const std::string& s) {
    // Walks the text once, tracking nesting depth and whether it is inside a string. A string that
    // opens at depth 1 right after a brace or comma is a key; one after a colon is a value.
    // {"a":"b","c":{"d":1}} gives a and c. This relies on replies without spaces after commas and
    // on keys without escaped quotes.
    std::vector<std::string> keys;
    int depth = 0;
    bool in_str = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Brackets inside a string must not change the depth, and the character after a backslash
        // is skipped so that an escaped quote does not end the string.
        if (in_str) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_str = false;
            continue;
        }
        if (c == '"') {
            // Depth 1 means the outer brace has already been passed, so i is at least 1 and s[i -
            // 1] exists.
            if (depth == 1 && (s[i - 1] == '{' || s[i - 1] == ',')) {
                const size_t end = s.find('"', i + 1);
                keys.push_back(s.substr(i + 1, end - i - 1));
                // i lands on the closing quote of the key and the loop's own step moves past it,
                // so that quote is not taken for the start of a new string.
                i = end;
                continue;
            }
            in_str = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return keys;
}

TEST(DebugGl, pass_stats_list_every_key_in_order_with_null_for_no_failure) {
    const std::string got = run(handle_render_pass_stats, "{\"cmd\":\"render_pass_stats\",\"id\":7}");
    ASSERT_TRUE(is_json(got)) << got;
    // The comparison is exact, so a key that is added, dropped or moved at the top level fails it.
    // Keys of nested objects such as admission and span_fail are left out by top_keys and are
    // covered by the text searches below.
    const std::vector<std::string> want = {"id",
                                           "ok",
                                           "plans",
                                           "planned",
                                           "wanted",
                                           "refused",
                                           "passes",
                                           "aborted",
                                           "discarded",
                                           "watchdog",
                                           "vram_leaks",
                                           "nesting_repairs",
                                           "device_reads",
                                           "last_device_read",
                                           "last_device_read_width",
                                           "verify_checks",
                                           "verify_mismatch",
                                           "dropped",
                                           "last_pass_ms",
                                           "avg_pass_ms",
                                           "avg_begin_ms",
                                           "avg_guest_ms",
                                           "avg_end_ms",
                                           "avg_restore_ms",
                                           "guest_cycles_last",
                                           "disabled",
                                           "promotions",
                                           "pass_presents",
                                           "blended_presents",
                                           "expired",
                                           "late_presents",
                                           "unmatched_flips",
                                           "early_presents",
                                           "cost_us",
                                           "cost_rewarms",
                                           "frame_images",
                                           "journaled",
                                           "image_textures",
                                           "image_bytes",
                                           "status",
                                           "backups_reused",
                                           "pass_attempts",
                                           "argument_refused",
                                           "status_refused",
                                           "begin_refused",
                                           "checkpoint_refused",
                                           "spans",
                                           "span_failures",
                                           "local_views",
                                           "local_attempts",
                                           "local_status",
                                           "admission",
                                           "last_failure",
                                           "last_abort_detail",
                                           "span_fail"};
    EXPECT_EQ(top_keys(got), want);
    EXPECT_NE(got.find("\"last_device_read\":\"0x00000000\",\"last_device_read_width\":0,"),
              std::string::npos);
    EXPECT_NE(got.find("\"dropped\":{\"spu\":0,\"cd\":0,\"timer\":0,\"dma\":0,\"gpu\":0,\"other\":0},"),
              std::string::npos);
    EXPECT_NE(got.find("\"status\":1,"), std::string::npos) << "no pipeline: status 1";
    // last_failure is null just until the first refused pass. The next test leaves such a record
    // behind, so when both run in one process this one has to come first.
    EXPECT_NE(
        got.find("\"admission\":{\"plans\":0,\"frame\":0,\"zero_credit_refusals\":0,\"idle_ms\":0.000,"
                 "\"present_ms\":0.000,\"prior_pass_ms\":0.000,\"present_reserve_ms\":0.000,"
                 "\"spare_ms\":0.000,\"frame_ms\":0.000,\"cost_ms\":0.000,\"budget_ms\":0.000,"
                 "\"wanted\":0,\"planned\":0},\"last_failure\":null,\"last_abort_detail\":\"\","
                 "\"span_fail\":{\"reason\":0,\"pc\":\"0x00000000\",\"start\":\"0x00000000\","
                 "\"stop\":\"0x00000000\",\"ra\":\"0x00000000\",\"after\":\"0x00000000\",\"insns\":0}}"),
        std::string::npos)
        << got;
}

// A refused pass leaves its record: the failure object then replaces null.
TEST(DebugGl, pass_stats_print_the_last_refused_attempt) {
    static CPUState cpu{};
    // The values are, in order, the struct size, the alpha and the rectangle x, y, w, h; the
    // record printed for the first case gives the same numbers back. An alpha of 30000 in
    // sixteenth-bit fractions is 30000 / 65536, about 0.46.
    const DAZOreRenderPass desc{16, 30000, 8, 16, 32, 24};
    const auto cb = [](CPUState*, void*, uint32_t) { return 1; };
    // The first descriptor is well formed and falls at the status check, so its record keeps alpha
    // and rectangle. The second declares a size of 8, too short for the structure; its record
    // keeps that size and shows zeros for the rest.
    struct Case {
        DAZOreRenderPass d;
        std::string reason, rect;
        uint32_t alpha, size;
    } cases[] = {
        {desc, "status", "{\"x\":8,\"y\":16,\"w\":32,\"h\":24}", 30000, 16},
        {{8, 30000, 8, 16, 32, 24}, "arguments", "{\"x\":0,\"y\":0,\"w\":0,\"h\":0}", 0, 8},
    };
    for (const Case& c : cases) {
        // A return of 0 means the pass was refused, which is what fills the failure record.
        EXPECT_EQ(psx_mod_render_pass(&cpu, &c.d, cb, nullptr), 0);
        // Plan number and guest cycle depend on what ran before, so they are read from the
        // renderer right after the attempt. The record's attempt number must equal the total of
        // attempts, which shows that it belongs to the call just made.
        RenderPassStats st{};
        render_pass_get_stats(&st);
        const std::string got = run(handle_render_pass_stats, "{\"cmd\":\"render_pass_stats\",\"id\":7}");
        ASSERT_TRUE(is_json(got)) << got;
        // The gl part is all zeros and empty strings in both cases, since neither attempt got as
        // far as the pipeline. The text runs on into last_abort_detail, so an extra field at the
        // end of the failure object is noticed too.
        const std::string want =
            "\"last_failure\":{\"reason\":\"" + c.reason +
            "\",\"attempt\":" + std::to_string(st.pass_attempts) +
            ",\"plan\":" + std::to_string(st.last_failure.plan) +
            ",\"guest_cycle\":" + std::to_string(st.last_failure.guest_cycle) +
            ",\"status\":1,\"alpha_q16\":" + std::to_string(c.alpha) +
            ",\"struct_size\":" + std::to_string(c.size) + ",\"rect\":" + c.rect +
            ",\"gl\":{\"reason\":\"\",\"resource\":\"\",\"status\":0,\"active\":0,\"open_gen\":0,"
            "\"generation\":0,\"valid\":0,\"promoted\":0,\"hr_scale\":0,\"out_scale\":0,\"source_path\":0,"
            "\"wide\":0,\"requested_w\":0,\"requested_h\":0,\"capture_w\":0,\"capture_h\":0,"
            "\"generation_rect\":{\"x\":0,\"y\":0,\"w\":0,\"h\":0},\"fbo_status\":0,\"gl_error_before\":0,"
            "\"gl_error\":0}},\"last_abort_detail\":";
        EXPECT_NE(got.find(want), std::string::npos) << c.reason << "\n" << got;
        EXPECT_NE(got.find(",\"pass_attempts\":" + std::to_string(st.pass_attempts) + ","),
                  std::string::npos);
    }
}

// ---- on OpenGL ----------------------------------------------------------

class DebugGlPipeline : public GlFixture {};

// The probe can hand back one byte vector, so each text is closed with a zero byte and texts
// splits them again. A text must not contain a zero byte itself.
void put_text(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// A text counts once its zero byte is seen; unfinished bytes at the end are dropped, so the size
// checks in the tests catch a result that was cut short.
std::vector<std::string> texts(const std::vector<uint8_t>& b) {
    std::vector<std::string> v;
    std::string cur;
    for (uint8_t c : b) {
        if (c) {
            cur += char(c);
        } else {
            v.push_back(cur);
            cur.clear();
        }
    }
    return v;
}

// The last poke, k = 1999, is at 1999 * 37 = 73963, which is row 72, column 235, well inside the
// 512 rows. More than 1024 pokes are needed for the stride to reach each column.
constexpr int kPoked = 2000;
constexpr int kStride = 37;  // coprime with 1024: the pokes cover every column

TEST_F(DebugGlPipeline, vram_diff_counts_pokes_in_the_cpu_copy_and_samples_every_977th) {
    SceneRun r;
    r.probe = [](std::vector<uint8_t>& out) {
        // The CPU copy is brought level with the renderer first; otherwise the first comparison
        // could count old differences instead of the expected 0.
        gl_renderer_sync_cpu();
        put_text(out, run(handle_gl_vram_diff, "{\"cmd\":\"gl_vram_diff\",\"id\":7}"));
        uint16_t* v = gpu_get_vram();
        std::string originals;
        for (int k = 0; k < kPoked; ++k) {
            uint16_t& p = v[size_t(k) * kStride];
            // These are the pokes the handler is expected to sample. Their values are noted as a
            // pair, the untouched one as the renderer still holds it and the changed one as the
            // CPU copy will, because the scene's content is not known in advance.
            if (k == 0 || k == 977 || k == 1954) {
                char b[32];
                std::snprintf(b, sizeof b, "%04X,%04X;", p, p ^ 0x5555);
                originals += b;
            }
            // XOR with a nonzero constant changes any pixel, so all 2000 pokes count as
            // mismatches, and a second XOR restores the pixel exactly.
            p ^= 0x5555;
        }
        put_text(out, run(handle_gl_vram_diff, "{\"cmd\":\"gl_vram_diff\",\"id\":7}"));
        put_text(out, originals);
        // The ring is read straight after the comparison, so the comparison's own event is the
        // last in the list.
        put_text(out, run(handle_gl_coh_ring, "{\"cmd\":\"gl_coh_ring\",\"id\":7,\"n\":4}"));
        // Put the copy back so the run's own final comparison holds.
        for (int k = 0; k < kPoked; ++k) v[size_t(k) * kStride] ^= 0x5555;
    };
    const SceneResult got = gl(nullptr, 1, r);
    ASSERT_TRUE(got.ok);
    const std::vector<std::string> t = texts(got.probe);
    // The texts are indexed by number below, so a missing one has to stop the test here.
    ASSERT_EQ(t.size(), 4u);
    // With no mismatch the box stays inside out: its minimum at the VRAM size, 1024 and 512, and
    // its maximum at -1.
    EXPECT_EQ(t[0],
              "{\"id\":7,\"ok\":true,\"mismatches\":0,\"bbox\":[1024,512,-1,-1],\"gpu_dirty\":0,"
              "\"samples_xy_fbo_cpu\":[]}");
    // Pokes k = 0, 977, 1954 sit at 37k in row order: (0,0), (309,35), (618,70).
    std::string s[3];
    {
        // Each noted pair has the form of four digits, a comma, four digits and a semicolon, so
        // the renderer's value starts at 0 and the CPU copy's at 5. They are rewritten the way the
        // handler quotes them.
        const std::string& o = t[2];
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t end = o.find(';', at);
            const std::string pair = o.substr(at, end - at);
            s[i] = "\"0x" + pair.substr(0, 4) + "\",\"0x" + pair.substr(5, 4) + "\"";
            at = end + 1;
        }
    }
    // The box spans columns 0 to 1023 and rows 0 to 72, from the first poke at (0, 0) down to the
    // row of the last one.
    EXPECT_EQ(t[1],
              "{\"id\":7,\"ok\":true,\"mismatches\":2000,\"bbox\":[0,0,1023,72],\"gpu_dirty\":0,"
              "\"samples_xy_fbo_cpu\":[[0,0," +
                  s[0] + "],[309,35," + s[1] + "],[618,70," + s[2] + "]]}");
    EXPECT_TRUE(is_json(t[0]) && is_json(t[1]));
    // The comparison leaves its own coherence event over the whole of VRAM.
    EXPECT_NE(t[3].find(",\"diff\",0,0,1023,511]]}"), std::string::npos) << t[3];
    EXPECT_TRUE(is_json(t[3])) << t[3];
}

TEST_F(DebugGlPipeline, fbo_peek_reads_the_target_and_coherence_ring_records_the_peek) {
    SceneRun r;
    r.probe = [](std::vector<uint8_t>& out) {
        gp0::Stream().fill(0x0000F8, 96, 48, 16, 8).send();  // red 31: 0x001F
        // The fill covers x 96 to 111 and y 48 to 55. This rectangle lies inside it, and so does
        // (110, 55) in the next request, on the fill's bottom row.
        put_text(out, run(handle_gl_fbo_peek,
                          "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":100,\"y\":50,\"w\":4,\"h\":2}"));
        put_text(out,
                 run(handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":110,\"y\":55,\"w\":0}"));
        put_text(out, run(handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":1020,\"w\":8}"));
        // The size is clamped before the range is checked: 896 + 128 = 1024 and 384 + 128 = 512
        // just fit, while the 500 asked for would have been refused.
        put_text(out, run(handle_gl_fbo_peek,
                          "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":896,\"y\":384,\"w\":500,\"h\":500}"));
        put_text(out, run(handle_gl_coh_ring, "{\"cmd\":\"gl_coh_ring\",\"id\":7,\"n\":8192}"));
        // No frame of this run gets near two thousand million, so the filter has to leave an empty
        // list even though the ring holds events.
        put_text(out, run(handle_gl_coh_ring, "{\"cmd\":\"gl_coh_ring\",\"id\":7,\"frame_min\":2000000000}"));
    };
    const SceneResult got = gl(nullptr, 1, r);
    ASSERT_TRUE(got.ok);
    const std::vector<std::string> t = texts(got.probe);
    ASSERT_EQ(t.size(), 6u);
    const std::string head = "{\"id\":7,\"ok\":true,\"x\":100,\"y\":50,\"w\":4,\"h\":2,\"gpu_dirty\":";
    // The value of gpu_dirty is not what this test is about, so the head stops in front of it and
    // the pixels are searched for separately.
    ASSERT_EQ(t[0].compare(0, head.size(), head), 0) << t[0];
    // Eight pixels of four hex digits each give 32 digits, without separators between pixels or
    // rows.
    EXPECT_NE(t[0].find(",\"hex\":\"001f001f001f001f001f001f001f001f\"}"), std::string::npos) << t[0];
    EXPECT_NE(t[1].find("\"x\":110,\"y\":55,\"w\":1,\"h\":1,"), std::string::npos)
        << "w 0 clamps to 1: " << t[1];
    EXPECT_NE(t[1].find(",\"hex\":\"001f\"}"), std::string::npos) << t[1];
    EXPECT_EQ(t[2], error_reply("GL pipeline inactive or rect out of range"));
    // 500 clamps to 128: the far corner of VRAM, 128 x 128 pixels.
    EXPECT_NE(t[3].find("\"x\":896,\"y\":384,\"w\":128,\"h\":128,"), std::string::npos);
    // The digits start 7 characters after the match and end before the closing quote and brace,
    // hence the 2. 128 * 128 pixels at four digits are 65536.
    const size_t hex = t[3].find("\"hex\":\"");
    ASSERT_NE(hex, std::string::npos);
    EXPECT_EQ(t[3].size() - (hex + 7) - 2, size_t(128 * 128 * 4));
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(is_json(t[i])) << t[i].substr(0, 200);
    // Both good peeks are in the ring, with their inclusive rectangles.
    EXPECT_NE(t[4].find(",\"peek\",100,50,103,51]"), std::string::npos) << t[4].substr(0, 400);
    // The closing brackets in the search make this the last event of the list, the newest one.
    EXPECT_NE(t[4].find(",\"peek\",896,384,1023,511]]}"), std::string::npos);
    EXPECT_TRUE(is_json(t[4]));
    // The total before the list varies with the run, so just the part from "events" on is
    // compared.
    const std::string tail = t[5].substr(t[5].find(",\"events\""));
    EXPECT_EQ(tail, ",\"events\":[]}") << t[5];
}

// Each step writes the peeked pixels another way after a peek that left them
// clean: the next peek must see the write all the same.
TEST_F(DebugGlPipeline, fbo_peek_sees_every_kind_of_write_since_the_peek_before) {
    SceneRun r;
    r.probe = [](std::vector<uint8_t>& out) {
        const char* peek = "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":100,\"y\":50,\"w\":2,\"h\":1}";
        // The rectangle and the triangle below obey the drawing area and offset, so both are put
        // in a known state first; without that they could miss the two peeked pixels.
        gp0::Stream().full_draw_area().draw_offset(0, 0).fill(0x0000F8, 96, 48, 16, 8).send();
        put_text(out, run(handle_gl_fbo_peek, peek));
        // A second peek with no write in between must give the same pixels, whether or not it
        // reads them from the renderer again.
        put_text(out, run(handle_gl_fbo_peek, peek));
        gp0::Stream().flat_rect(0x00F800, {100, 50}, 2, 1).send();
        put_text(out, run(handle_gl_fbo_peek, peek));
        gp0::Stream().upload(100, 50, 2, 1, {0x1234, 0x0421}).send();
        put_text(out, run(handle_gl_fbo_peek, peek));
        // The blue fill is placed well away from the peeked pixels, so they can turn blue only
        // through the copy from (192, 50).
        gp0::Stream().fill(0xF80000, 192, 48, 16, 8).copy(192, 50, 100, 50, 2, 1).send();
        put_text(out, run(handle_gl_fbo_peek, peek));
        // The corners are (96, 48), (112, 48) and (96, 64), so a point is inside while its
        // distances from the left and top edges add up to less than 16. For (100, 50) and (101,
        // 50) the sums are 6 and 7.
        gp0::Stream().flat_triangle(0x0000F8, {96, 48}, {112, 48}, {96, 64}).send();
        put_text(out, run(handle_gl_fbo_peek, peek));
    };
    const SceneResult got = gl(nullptr, 1, r);
    ASSERT_TRUE(got.ok);
    const std::vector<std::string> t = texts(got.probe);
    ASSERT_EQ(t.size(), 6u);
    // Command colours hold red in the low byte, and the top five bits of each channel reach the
    // 15-bit pixel: red is 0x001F, green 0x1F << 5 = 0x03E0, blue 0x1F << 10 = 0x7C00. The
    // uploaded words arrive unchanged.
    const char* const want[] = {"001f001f", "001f001f", "03e003e0", "12340421", "7c007c00", "001f001f"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NE(t[i].find(std::string(",\"hex\":\"") + want[i] + "\"}"), std::string::npos)
            << i << ": " << t[i];
}

// The frame's display capture reads all of VRAM from the renderer; until
// anything writes VRAM again it stands for a peek (the I/O thread answers
// peeks from it while the emulation thread presents). Reads keep it; every
// kind of write ends it. The CPU copy is exact only between a read-back and
// the next draw.
TEST_F(DebugGlPipeline, the_display_capture_stands_for_a_peek_until_vram_is_written) {
    SceneRun r;
    r.probe = [](std::vector<uint8_t>& out) {
        debug_image_reset_for_tests(1);
        gpu_write_gp1(0x08000001u);                      // 320 wide, 15-bit
        // The horizontal range is given in video clocks: 0xC60 - 0x260 = 2560, which at 8 clocks
        // per pixel is the 320 of the mode set above. The vertical range on the next line, 16 to
        // 256, gives 240 lines.
        gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);
        gpu_write_gp1(0x07000000u | 16u | 256u << 10);
        gpu_write_gp1(0x05000000u);                      // at (0, 0)
        gpu_write_gp1(0x03000000u);                      // on
        gp0::Stream().fill(0x0000F8, 96, 48, 16, 8).send();
        std::string log;
        // Logs two digits per step: first whether the display capture still holds, then whether
        // the CPU copy is exact. "capture=10" thus means a valid capture beside a copy that is out
        // of date.
        const auto note = [&](const char* step) {
            log += std::string(step) + "=" + std::to_string(debug_image_vram_snapshot_holds()) +
                   std::to_string(gl_renderer_cpu_copy_exact()) + " ";
        };
        note("start");
        uint64_t frame = 0;
        debug_image_capture_display(++frame);
        note("capture");
        std::vector<uint16_t> snap(128 * 128), peek(128 * 128);
        const int read = debug_image_vram_snapshot_read(40, 30, 128, 128, snap.data());
        const int peeked = gl_renderer_fbo_peek(40, 30, 128, 128, peek.data());
        // The buffers start at (40, 30), so the pixel at (100, 50) is at 20 * 128 + 60 = 2620. The
        // last read runs from x 1000 to 1030, past the 1024 columns, and must be refused with 0.
        log += "same=" + std::to_string(read && peeked && snap == peek) + " red=" +
               std::to_string(snap[size_t(50 - 30) * 128 + (100 - 40)] == 0x001F) + " outside=" +
               std::to_string(debug_image_vram_snapshot_read(1000, 0, 30, 1, snap.data())) + " ";
        // The copy is synchronised and then read through two more paths. None of this writes VRAM,
        // so the capture must still hold, and the log shows "reads=11".
        gl_renderer_sync_cpu();
        (void)GL_BACKEND.vram_read(100, 50);
        run(handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":100,\"y\":50,\"w\":4,\"h\":2}");
        note("reads");
        // While the copy is exact, reading it directly (as a parked vram_peek
        // does) gives what the renderer's read gives.
        std::vector<uint16_t> direct(128 * 128), through(128 * 128);
        // This reads the CPU copy directly, and the next call goes through the active renderer.
        // Both must also match the peek taken before the synchronisation.
        sw_vram_transfer_out(40, 30, 128, 128, direct.data());
        gr_vram_transfer_out(40, 30, 128, 128, through.data());
        log += "copy_same=" + std::to_string(direct == through && direct == peek) + " ";
        // Several of these touch pixels far from the peeked area, such as the fill at (0, 0): the
        // capture covers all of VRAM, so a write anywhere ends it. Switching the dual mode on and
        // off counts as a write as well, though it draws nothing here.
        const struct {
            const char* name;
            std::function<void()> write;
        } writes[] = {
            {"fill", [] { gp0::Stream().fill(0x00F800, 0, 0, 16, 16).send(); }},
            {"rect", [] { gp0::Stream().flat_rect(0x00F800, {100, 50}, 2, 1).send(); }},
            {"triangle", [] { gp0::Stream().flat_triangle(0x0000F8, {96, 48}, {112, 48}, {96, 64}).send(); }},
            {"line", [] { gp0::Stream().line(0xF80000, {0, 100}, {50, 120}).send(); }},
            {"upload", [] { gp0::Stream().upload(100, 50, 2, 1, {0x1234, 0x0421}).send(); }},
            {"copy", [] { gp0::Stream().copy(96, 48, 300, 300, 8, 8).send(); }},
            {"pixel", [] { GL_BACKEND.vram_write(5, 5, 0x7FFF); }},
            {"dual", [] {
                 gl_renderer_set_cpu_auth_dual(1);
                 gl_renderer_set_cpu_auth_dual(0);
             }},
        };
        for (const auto& w : writes) {
            // Both digits are brought back to 1 before each write, so what is logged after it is
            // the effect of that write alone and not of an earlier one.
            gl_renderer_sync_cpu();
            debug_image_capture_display(++frame);
            w.write();
            note(w.name);
        }
        // Synchronising makes the copy exact but does not bring the ended capture back, so the
        // result is 01 and not 11.
        gl_renderer_sync_cpu();
        note("synced");
        put_text(out, log);
    };
    const SceneResult got = gl(nullptr, 1, r);
    ASSERT_TRUE(got.ok);
    const std::vector<std::string> t = texts(got.probe);
    ASSERT_EQ(t.size(), 1u);
    // Each step: the capture holds, then the CPU copy is exact.
    EXPECT_EQ(t[0],
              "start=00 capture=10 same=1 red=1 outside=0 reads=11 copy_same=1 fill=00 rect=00 triangle=00 line=00 "
              "upload=01 copy=00 pixel=01 dual=01 synced=01 ");
}

TEST_F(DebugGlPipeline, refusal_reads_status_2_on_a_pipeline_otherwise_usable) {
    SceneRun r;
    r.probe = [](std::vector<uint8_t>& out) {
        // Interpolation following guest flips: passes could run but for the switch.
        glp::interp_set_switches(glp::InterpSwitches{1, 1, 0, 0, 0, 0, 120.0, 60.0});
        // The status in each reply is worked out after the switch has changed, so the first
        // request already answers for the refusal it turned on.
        put_text(out, run(handle_render_pass_refuse, "{\"cmd\":\"render_pass_refuse\",\"id\":7}"));
        put_text(out, run(handle_render_pass_refuse, "{\"cmd\":\"render_pass_refuse\",\"id\":7,\"on\":0}"));
        put_text(out, run(handle_render_pass_stats, "{\"cmd\":\"render_pass_stats\",\"id\":7}"));
    };
    const SceneResult got = gl(nullptr, 1, r);
    ASSERT_TRUE(got.ok);
    const std::vector<std::string> t = texts(got.probe);
    ASSERT_EQ(t.size(), 3u);
    // The same request answers 1 in a process without a pipeline, so a missing pipeline takes
    // precedence over the switch.
    EXPECT_EQ(t[0], "{\"id\":7,\"ok\":true,\"on\":1,\"status\":2}");
    // Off again: nothing captured yet, so no pass capacity.
    EXPECT_EQ(t[1], "{\"id\":7,\"ok\":true,\"on\":0,\"status\":6}");
    // The stats must give the same status as the switch's own reply, so both handlers have to draw
    // on one answer.
    EXPECT_NE(t[2].find(",\"status\":6,"), std::string::npos) << t[2];
    EXPECT_TRUE(is_json(t[2])) << t[2];
}

// With the render thread recording, each command takes the context back
// under its own name (handed back at the next frame boundary), and reads
// what was recorded before it.
TEST_F(DebugGlPipeline, commands_take_the_render_thread_under_their_names) {
    SceneRun r;
    r.probe = [](std::vector<uint8_t>& out) {
        // If the thread does not start, one text explains it; the size check in the parent then
        // fails and prints that text.
        if (!gl_renderer_render_thread_start(1)) {
            put_text(out, "the render thread did not start");
            return;
        }
        // This fill is still a recorded command when the peek arrives. The peek shows red only if
        // taking the context back carries out the recorded work first.
        gp0::Stream().fill(0x0000F8, 96, 48, 16, 8).send();
        const struct {
            DebugCommandHandler handler;
            const char* line;
        } steps[] = {
            {handle_gl_fbo_peek, "{\"cmd\":\"gl_fbo_peek\",\"id\":7,\"x\":100,\"y\":50,\"w\":2}"},
            {handle_render_pass_refuse, "{\"cmd\":\"render_pass_refuse\",\"id\":7,\"on\":0}"},
            {handle_gl_vram_diff, "{\"cmd\":\"gl_vram_diff\",\"id\":7}"},
            {handle_gl_coh_ring, "{\"cmd\":\"gl_coh_ring\",\"id\":7,\"n\":2}"},
            {handle_render_pass_stats, "{\"cmd\":\"render_pass_stats\",\"id\":7}"},
            {handle_stereo_stats, "{\"cmd\":\"stereo_stats\",\"id\":7}"},
        };
        for (const auto& st : steps) {
            put_text(out, run(st.handler, st.line));
            // Without this boundary the context would still be with the caller when the next
            // command runs, and that command would have nothing to take back and no entry under
            // its own name.
            gl_renderer_render_thread_frame_boundary();
        }
        RtAcquireEvent ev[16] = {};
        const int n = rt_acquire_events(ev, 16);
        std::string reasons;
        // The events arrive newest first, so they are walked backwards to get the order in which
        // the commands ran. A missing reason becomes "?", because building a string from a null
        // pointer is undefined.
        for (int i = n - 1; i >= 0; --i) reasons += std::string(ev[i].reason ? ev[i].reason : "?") + ";";
        put_text(out, reasons);
        gl_renderer_render_thread_stop();
    };
    const SceneResult got = gl(nullptr, 1, r);
    ASSERT_TRUE(got.ok);
    const std::vector<std::string> t = texts(got.probe);
    ASSERT_EQ(t.size(), 7u) << (t.empty() ? "" : t[0]);
    EXPECT_NE(t[0].find(",\"hex\":\"001f001f\"}"), std::string::npos) << t[0];
    // Interpolation is not set up here as it is in the refusal test, and with the switch off the
    // status is 1 instead of 6.
    EXPECT_EQ(t[1], "{\"id\":7,\"ok\":true,\"on\":0,\"status\":1}");
    EXPECT_NE(t[2].find("\"mismatches\":0,"), std::string::npos) << t[2];
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(is_json(t[i])) << t[i].substr(0, 200);
    // The six names must follow one another without a gap, though takes for other reasons may come
    // before or after them.
    EXPECT_NE(
        t[6].find("gl_fbo_peek;render_pass_refuse;gl_vram_diff;gl_coh_ring;render_pass_stats;stereo_stats;"),
        std::string::npos)
        << t[6];
}

// A stereo pair whose eyes leave view offsets: the stats list its capture
// record and the armed dump writes both eyes and the side-by-side picture
// into the named folder of the state folder.
TEST_F(DebugGlPipeline, stereo_pairs_show_in_the_stats_and_land_in_the_dump_folder) {
    const std::filesystem::path card = std::filesystem::absolute("debug_gl_stereo_card");
    // The cleanup at the end is skipped when an ASSERT fails. Pictures left over from such a run
    // would satisfy the file checks below, so the folder is emptied first.
    std::filesystem::remove_all(card);
    std::filesystem::create_directories(card);
    SceneRun r;
    // The path is captured by value because the probe runs in the child, after the scene has been
    // handed over.
    r.probe = [card](std::vector<uint8_t>& out) {
        static CPUState cpu{};
        interp_boot(&cpu);
        if (!g_psx_vblank_cycles) g_psx_vblank_cycles = 564480;
        gp0::Stream().fill(0x30A010, 0, 0, 320, 240).send();
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x05000000u);
        // From 0x200 to 0xC00 is again 2560 video clocks, or 320 pixels at 8 clocks each, to match
        // the mode set two lines further on and the width of the frame presented after it.
        gpu_write_gp1(0x06000000u | 0x200u | 0xC00u << 12);
        gpu_write_gp1(0x07000000u | 16u | 256u << 10);
        gpu_write_gp1(0x08000000u | 1u);
        // A frame is presented before any pair is asked for. In the refusal test, where nothing
        // had been captured, the status was 6 and no pass could have run.
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        debug_image_set_card_dir(card.c_str());
        // The dump is armed before the pairs are rendered, with a count that covers both, since
        // pictures are written as pairs are made.
        put_text(out, run(handle_stereo_dump,
                          "{\"cmd\":\"stereo_dump\",\"id\":7,\"count\":2,\"path\":\"pairs\"}"));
        const DAZOreRenderPass desc{16, 8, 16, 16, 64, 48};
        int kept = 0;
        for (int i = 0; i < 2; ++i) {
            // A pair that took long on a loaded machine would shed the next one.
            render_pass_stereo_stats()->avg_pair_ms = 0;
            // Each pair that was captured adds 1, so the sum of 2 means that neither attempt was
            // refused.
            kept += psx_mod_render_stereo(
                &cpu, &desc,
                [](CPUState*, void*, int eye) {
                    // Eye 0 is shifted by -3 and eye 1 by 3, while the last value is 7 for both.
                    // The different signs reveal eyes that were swapped or share one offset.
                    psx_mod_render_view_offset(eye ? 3 : -3, 0, 7);
                    return 1;
                },
                nullptr);
        }
        put_text(out, std::to_string(kept));
        put_text(out, run(handle_stereo_stats, "{\"cmd\":\"stereo_stats\",\"id\":7}"));
        // The parent never sets a card folder, so the child sends the resulting path back, and has
        // to ask for it before the setting is cleared on the next line.
        put_text(out, debug_image_output_dir());
        debug_image_set_card_dir(nullptr);
    };
    const SceneResult got = gl(nullptr, 1, r);
    ASSERT_TRUE(got.ok);
    const std::vector<std::string> t = texts(got.probe);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], "{\"id\":7,\"ok\":true,\"count\":2}");
    // Checked ahead of the details, because a refused pair would make all the later checks fail;
    // the stats and the child's log are printed to show the reason.
    ASSERT_EQ(t[1], "2") << "the pairs were not captured: " << t[2] << got.log;
    EXPECT_TRUE(is_json(t[2])) << t[2];
    EXPECT_NE(t[2].find("\"attempts\":2,\"pairs\":2,"), std::string::npos) << t[2];
    EXPECT_NE(t[2].find("\"eye_view\":[[-3,0,7],[3,0,7]]"), std::string::npos) << t[2];
    const size_t caps = t[2].find(",\"captures\":[");
    ASSERT_NE(caps, std::string::npos);
    // Pair ids are the attempt numbers; each record carries both eyes' offsets.
    const std::string rec =
        ",\"width\":64,\"height\":48,\"left_eye\":0,\"right_eye\":1,\"view_offset\":[[-3,0,7],[3,0,7]]}";
    // The search starts at the captures list, so a pair_id elsewhere in the stats cannot stand in
    // for the record.
    EXPECT_NE(t[2].find("{\"pair_id\":1,\"guest_cycle\":", caps), std::string::npos) << t[2].substr(caps);
    EXPECT_NE(t[2].find("{\"pair_id\":2,\"guest_cycle\":", caps), std::string::npos) << t[2].substr(caps);
    // The closing brackets tie this match to the last record and to the end of the reply. Its 64
    // by 48 size comes from the descriptor passed to both calls.
    EXPECT_NE(t[2].find(rec + "]}"), std::string::npos) << t[2].substr(caps);
    const std::filesystem::path pairs = std::filesystem::path(t[3]) / "pairs";
    // The file name carries the pair id in six digits. Pair 1 is checked for all three pictures,
    // and pair 2 by its side-by-side picture, which shows that the dump went on to the second
    // pair.
    for (const char* f : {"p000001_left.png", "p000001_right.png", "p000001_sbs.png", "p000002_sbs.png"})
        EXPECT_TRUE(std::filesystem::exists(pairs / f)) << (pairs / f);
    std::filesystem::remove_all(card);
}

}  // namespace
