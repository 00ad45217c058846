// Renderer switch commands: each switch is asked for, its reply compared
// byte for byte, and the owner is checked to keep the old value until the
// frame boundary and the new one after it. No GL context: the OpenGL
// renderer's setters only store, which is what the replies read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug/debug_renderer.h"
#include "debug/debug_request.h"
#include "gl/gl_fixture.h"
#include "host/frontend_control.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gpu_gl_renderer.h"
#include "reply_json_check.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "support/gp0_stream.h"

namespace {

// Unlike the replies themselves, the returned text has no closing newline, so the expected raw
// strings can stand on one line. The empty check has to come first, since back() on an empty
// string is undefined.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Puts each switch on a known value before a test. These values are the before column of the
// switch table, so the two have to be changed together.
struct RendererCommands : ::testing::Test {
    void SetUp() override {
        // Waiting requests are dropped first, so a later frame boundary cannot put them over the
        // values set below.
        debug_renderer_reset_for_tests();
        gr_set_backend(0);
        gpu_init();
        gl_renderer_set_post_aa(0);
        gl_renderer_set_fmv_chroma_smoothing(0);
        gl_renderer_set_texture_lod(0, 1);
        gl_renderer_set_accurate_blending(0);
        gl_renderer_set_ws_ablate(0);
        gl_renderer_set_wide_fast(0);
        gl_renderer_set_texture_window_batching(0);
        psx_video_set_scanlines(0, 0.25f);
        gr_set_texture_filter(0);
    }
    void TearDown() override {
        // Lets a request that is still waiting take effect now, and then SetUp writes the defaults
        // over it, so neither requests nor values reach the next test.
        debug_renderer_frame_boundary();
        SetUp();
    }
};

// One request with its expected reply. stored is a function and not a value, because it is called
// twice, once on each side of the frame boundary.
struct SwitchRow {
    DebugCommandHandler handler;
    const char* request;
    const char* reply;  // both before and after the boundary
    int (*stored)();    // the owner's value after the boundary
    int before, after;
};

// These small readers give the owners' getters one common type, so the table can hold them as
// plain function pointers. They ask the owner directly and not the debug command, which could
// answer with a value that is only waiting.
int post_aa() {
    return int(gl_renderer_post_aa());
}
int fmv() {
    return gl_renderer_fmv_chroma_smoothing();
}
int lod() {
    return gl_renderer_texture_lod();
}
// One command sets both the LOD mode and the anisotropy, and a row checks one stored value, so
// each has its own reader.
int aniso() {
    return gl_renderer_anisotropy();
}
int blend() {
    return gl_renderer_accurate_blending();
}
int ablate() {
    return gl_renderer_get_ws_ablate();
}
int wide_fast() {
    return gl_renderer_get_wide_fast();
}
int twin() {
    return gl_renderer_get_texture_window_batching();
}
int filter() {
    return gr_texture_filter();
}
int scan_on() {
    return psx_video_get_scanlines(nullptr);
}
int scan_pct() {
    float s = 0;
    psx_video_get_scanlines(&s);
    // Adding 0.5 rounds to the nearest percent. The cast alone cuts off the fraction, so a
    // strength whose product lands just below a whole number would come out one too low.
    return int(s * 100.0f + 0.5f);
}

TEST_F(RendererCommands, SwitchesApplyAtTheFrameBoundaryAndReadBack) {
    // Values out of range are treated per switch. Post AA mode 7 and ablate mode 4 fall back to 0,
    // on/off values such as 5 or 9 become 1, and anisotropy is held between 1 and 16, so 32 gives
    // 16. A scanline strength of 150 is ignored and the old 25 stays, while the on of the same
    // request still applies. Keys left out keep their value.
    const SwitchRow rows[] = {
        {handle_post_aa, R"({"cmd":"post_aa","mode":2})",
         R"({"id":7,"ok":true,"mode":2,"passes":0,"gpu_us":0.0})", post_aa, 0, 2},
        {handle_post_aa, R"({"cmd":"post_aa","mode":1})",
         R"({"id":7,"ok":true,"mode":1,"passes":0,"gpu_us":0.0})", post_aa, 0, 1},
        {handle_post_aa, R"({"cmd":"post_aa","mode":7})",
         R"({"id":7,"ok":true,"mode":0,"passes":0,"gpu_us":0.0})", post_aa, 0, 0},
        {handle_fmv_chroma, R"({"cmd":"fmv_chroma","on":5})", R"({"id":7,"ok":true,"on":1,"frames":0})", fmv,
         0, 1},
        {handle_texture_lod, R"({"cmd":"texture_lod","mode":3,"aniso":8})",
         R"({"id":7,"ok":true,"mode":1,"aniso":8})", aniso, 1, 8},
        {handle_texture_lod, R"({"cmd":"texture_lod","aniso":32})",
         R"({"id":7,"ok":true,"mode":0,"aniso":16})", aniso, 1, 16},
        {handle_texture_lod, R"({"cmd":"texture_lod","aniso":0})", R"({"id":7,"ok":true,"mode":0,"aniso":1})",
         aniso, 1, 1},
        {handle_texture_lod, R"({"cmd":"texture_lod","mode":1})", R"({"id":7,"ok":true,"mode":1,"aniso":1})",
         lod, 0, 1},
        {handle_accurate_blending, R"({"cmd":"accurate_blending","on":1})", R"({"id":7,"ok":true,"on":1})",
         blend, 0, 1},
        {handle_gl_ws_ablate, R"({"cmd":"gl_ws_ablate","mode":3})", R"({"id":7,"ok":true,"mode":3})", ablate,
         0, 3},
        {handle_gl_ws_ablate, R"({"cmd":"gl_ws_ablate","mode":4})", R"({"id":7,"ok":true,"mode":0})", ablate,
         0, 0},
        {handle_gl_wide_fast, R"({"cmd":"gl_wide_fast","on":9})", R"({"id":7,"ok":true,"on":1})", wide_fast,
         0, 1},
        {handle_gl_texwin_batch, R"({"cmd":"gl_texwin_batch","on":1})", R"({"id":7,"ok":true,"on":1})", twin,
         0, 1},
        {handle_texture_filter, R"({"cmd":"texture_filter","mode":2})", R"({"id":7,"ok":true,"mode":1})",
         filter, 0, 1},
        {handle_scanline, R"({"cmd":"scanline","on":1,"pct":50})",
         R"({"id":7,"ok":true,"scanlines":1,"strength_pct":50})", scan_pct, 25, 50},
        {handle_scanline, R"({"cmd":"scanline","on":1,"pct":150})",
         R"({"id":7,"ok":true,"scanlines":1,"strength_pct":25})", scan_on, 0, 1},
        {handle_scanline, R"({"cmd":"scanline","pct":100})",
         R"({"id":7,"ok":true,"scanlines":0,"strength_pct":100})", scan_pct, 25, 100},
    };
    for (const SwitchRow& r : rows) {
        SCOPED_TRACE(r.request);
        // Each row starts from the defaults, because the row before it has already changed its
        // owner.
        SetUp();
        const std::string got = run(r.handler, r.request);
        // The reply gives the value that was asked for, although the owner still holds the old
        // one, as the next checks show.
        EXPECT_EQ(got, r.reply);
        EXPECT_TRUE(reply_json::is_one_value(got));
        // Asked mid-frame: the owner still draws with the old value.
        EXPECT_EQ(r.stored(), r.before);
        // Holds also for rows whose value does not change, such as post AA mode 7, which asks for
        // 0 while 0 is set: a request waits for the boundary whether or not it makes a difference.
        EXPECT_EQ(debug_renderer_pending(), 1);
        debug_renderer_frame_boundary();
        EXPECT_EQ(debug_renderer_pending(), 0);
        EXPECT_EQ(r.stored(), r.after);
        // The reply is the same once it is in force.
        char again[64];
        // The handler is called directly, so the command name plays no part. With no value keys
        // the request only reads, and the answer now comes from the owner.
        std::snprintf(again, sizeof again, R"({"cmd":"x"})");
        const std::string read = run(r.handler, again);
        EXPECT_EQ(read, r.reply);
    }
}

TEST_F(RendererCommands, ReadsWithoutKeysChangeNothing) {
    // Values other than the defaults, so a read that answered with defaults, or wrote them, would
    // be noticed.
    gl_renderer_set_texture_lod(1, 4);
    psx_video_set_scanlines(1, 0.4f);
    // For the LOD command -1 counts as not given. A strength of 101 is past the accepted range,
    // whose upper end, 100, is used in the switch table, so it leaves nothing waiting. The
    // strength 0.4 reads back as 40.
    const struct {
        DebugCommandHandler handler;
        const char* request;
        const char* reply;
    } rows[] = {
        {handle_texture_lod, R"({"cmd":"texture_lod"})", R"({"id":7,"ok":true,"mode":1,"aniso":4})"},
        {handle_texture_lod, R"({"cmd":"texture_lod","mode":-1,"aniso":-1})",
         R"({"id":7,"ok":true,"mode":1,"aniso":4})"},
        {handle_post_aa, R"({"cmd":"post_aa"})", R"({"id":7,"ok":true,"mode":0,"passes":0,"gpu_us":0.0})"},
        {handle_accurate_blending, R"({"cmd":"accurate_blending"})", R"({"id":7,"ok":true,"on":0})"},
        {handle_texture_filter, R"({"cmd":"texture_filter"})", R"({"id":7,"ok":true,"mode":0})"},
        {handle_scanline, R"({"cmd":"scanline"})", R"({"id":7,"ok":true,"scanlines":1,"strength_pct":40})"},
        {handle_scanline, R"({"cmd":"scanline","pct":101})",
         R"({"id":7,"ok":true,"scanlines":1,"strength_pct":40})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.request);
        EXPECT_EQ(run(r.handler, r.request), r.reply);
        EXPECT_EQ(debug_renderer_pending(), 0);
    }
}

TEST_F(RendererCommands, SoftwareFilterBlockedByFaithfulMode) {
    // While this mode is on, the software filter reports 0 whatever was asked for.
    sw_set_faithful_authority(1);
    EXPECT_EQ(run(handle_texture_filter, R"({"cmd":"texture_filter","mode":1})"),
              R"({"id":7,"ok":true,"mode":0})");
    debug_renderer_frame_boundary();
    // Still 0 after the boundary, so the block holds for the applied value and not just for the
    // reply.
    EXPECT_EQ(gr_texture_filter(), 0);
    // Also needed for the tests that follow, since SetUp does not call this setter.
    sw_set_faithful_authority(0);
    // The request is kept: once unblocked the filter is on.
    EXPECT_EQ(run(handle_texture_filter, R"({"cmd":"texture_filter"})"), R"({"id":7,"ok":true,"mode":1})");
}

// A request with on alone must not carry a strength of its own, or switching scanlines off and on
// again would lose the chosen one.
TEST_F(RendererCommands, ScanlinesOffKeepsTheStrength) {
    psx_video_set_scanlines(1, 0.6f);
    EXPECT_EQ(run(handle_scanline, R"({"cmd":"scanline","on":0})"),
              R"({"id":7,"ok":true,"scanlines":0,"strength_pct":60})");
    debug_renderer_frame_boundary();
    float s = 0;
    EXPECT_EQ(psx_video_get_scanlines(&s), 0);
    // Compared as a float and not as a percentage, so a strength that was rounded on the way
    // through the command would show.
    EXPECT_FLOAT_EQ(s, 0.6f);
}

// Requests for different switches wait side by side, and for the same switch the later one
// replaces the earlier. Blending goes on and then off, so it ends at 0, and post AA ends at 2.
TEST_F(RendererCommands, LastRequestBeforeTheBoundaryWins) {
    run(handle_accurate_blending, R"({"cmd":"accurate_blending","on":1})");
    run(handle_accurate_blending, R"({"cmd":"accurate_blending","on":0})");
    EXPECT_EQ(run(handle_post_aa, R"({"cmd":"post_aa","mode":1})"),
              R"({"id":7,"ok":true,"mode":1,"passes":0,"gpu_us":0.0})");
    EXPECT_EQ(run(handle_post_aa, R"({"cmd":"post_aa","mode":2})"),
              R"({"id":7,"ok":true,"mode":2,"passes":0,"gpu_us":0.0})");
    debug_renderer_frame_boundary();
    EXPECT_EQ(gl_renderer_accurate_blending(), 0);
    EXPECT_EQ(gl_renderer_post_aa(), 2u);
    // A second boundary in the same frame has nothing left to apply.
    gl_renderer_set_post_aa(0);
    // Post AA was just set to 0 behind the command's back. If the boundary kept its requests after
    // applying them, it would write the 2 again here.
    debug_renderer_frame_boundary();
    EXPECT_EQ(gl_renderer_post_aa(), 0u);
}

// ok is false in each row; what differs is the state. Keys 0, 5 and 112 name the missing tools,
// while 50, 113 and a request without a key give an empty state.
TEST_F(RendererCommands, DebugKeyHook) {
    // The longer texts use the raw string delimiter j because they contain a closing bracket
    // followed by a quote, which would end a plain raw string too early.
    const struct {
        const char* request;
        const char* reply;
    } rows[] = {
        {R"({"cmd":"debug_key","key":5})",
         R"j({"id":7,"ok":false,"state":"unavailable (debug tools not built)"})j"},
        {R"({"cmd":"debug_key","key":0})",
         R"j({"id":7,"ok":false,"state":"unavailable (debug tools not built)"})j"},
        {R"({"cmd":"debug_key","key":112})",
         R"j({"id":7,"ok":false,"state":"unavailable (debug tools not built)"})j"},
        {R"({"cmd":"debug_key","key":50})", R"({"id":7,"ok":false,"state":""})"},
        {R"({"cmd":"debug_key","key":113})", R"({"id":7,"ok":false,"state":""})"},
        {R"({"cmd":"debug_key"})", R"({"id":7,"ok":false,"state":""})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.request);
        const std::string got = run(handle_debug_key, r.request);
        EXPECT_EQ(got, r.reply);
        EXPECT_TRUE(reply_json::is_one_value(got));
    }
}

TEST_F(RendererCommands, StatusTextsWithoutTheirFeatures) {
    // No render thread, no frame generation, no Vulkan context.
    const std::string fg = run(handle_frame_gen, R"({"cmd":"frame_gen"})");
    EXPECT_EQ(fg.rfind(R"({"id":7,"ok":true,"enabled":0,)", 0), 0u) << fg;
    EXPECT_TRUE(reply_json::is_one_value(fg)) << fg;
    const std::string rt = run(handle_render_thread, R"({"cmd":"render_thread"})");
    EXPECT_EQ(rt.rfind(R"({"id":7,"ok":true,"active":0,"held":0,)", 0), 0u) << rt;
    EXPECT_NE(rt.find(R"("present_thread":{"active":0,)"), std::string::npos) << rt;
    EXPECT_TRUE(reply_json::is_one_value(rt)) << rt;
    EXPECT_EQ(run(handle_vk_perf, R"({"cmd":"vk_perf"})"), R"({"id":7,"ok":true,"vk_perf":[]})");
    // A negative count gives the same empty list as no count at all.
    EXPECT_EQ(run(handle_vk_perf, R"({"cmd":"vk_perf","count":-5})"), R"({"id":7,"ok":true,"vk_perf":[]})");
    const std::string ip = run(handle_gl_interp, R"({"cmd":"gl_interp"})");
    EXPECT_EQ(ip.rfind(R"({"id":7,"ok":true,"enabled":0,"suspended":)", 0), 0u) << ip;
    EXPECT_NE(ip.find(R"("source":")"), std::string::npos) << ip;
    EXPECT_TRUE(reply_json::is_one_value(ip)) << ip;
}

// On OpenGL (a scene child under Xvfb): the blending and LOD setters flush
// the pending batches under their own sites, and only at the boundary.
void put_text(std::vector<uint8_t>& out, const std::string& s) {
    // The probe can hand back only bytes, so each text is closed with a zero byte, and texts()
    // splits them again. A text must not contain a zero byte itself.
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// The reverse of put_text: the zero byte is what completes a text, so bytes after the last zero
// are not returned, and an empty text comes back as an empty string.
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

// Adds up how often batches were flushed under one site, over both tables. The counts keep
// running, so callers compare two readings. At most 64 sites per table are read, which is the size
// of the arrays here.
uint64_t site_count(int site) {
    int32_t codes[64];
    uint64_t counts[64];
    uint64_t total = 0;
    for (int table = 0; table < 2; ++table) {
        const int n = gl_renderer_batch_sites(table, codes, counts, 64);
        for (int i = 0; i < n; ++i)
            if (codes[i] == site) total += counts[i];
    }
    return total;
}

// Sends a flat and a textured triangle and does not flush them, so there is drawing waiting when a
// setter runs. Without it a setter would have no batch to flush and the site counts would prove
// nothing.
void pending_draws() {
    gp0::Stream s;
    s.full_draw_area();
    s.flat_triangle(0x2040FF, {10, 10}, {90, 12}, {40, 70}, true);
    s.textured_triangle(0x808080, {100, 10}, {180, 12}, {140, 70}, {{0, 0}, {63, 0}, {0, 63}},
                        gp0::clut(0, 480), 0x0008);
    s.send();
}

class RendererCommandsGl : public karvo_gl::GlFixture {};

TEST_F(RendererCommandsGl, BlendingAndLodFlushAtTheBoundaryUnderTheirSites) {
    karvo_gl::SceneRun r;
    // The probe only records texts; the checks are made afterwards on what came back, with the
    // position in the list telling which step failed.
    r.probe = [](std::vector<uint8_t>& out) {
        // This fixture does not run the SetUp of RendererCommands, so the starting values that
        // matter here are set by hand.
        debug_renderer_reset_for_tests();
        gl_renderer_set_accurate_blending(0);
        gl_renderer_set_texture_lod(0, 1);
        const struct {
            DebugCommandHandler handler;
            const char* request;
            int site;
            int (*value)();
        } rows[] = {
            {handle_accurate_blending, R"({"cmd":"accurate_blending","on":1})", 5050, blend},
            {handle_texture_lod, R"({"cmd":"texture_lod","mode":1,"aniso":4})", 5033, lod},
        };
        for (const auto& row : rows) {
            pending_draws();
            // Three readings split the flushes into two spans: from before to asked is the
            // request, from asked to after is the frame boundary. The wanted text 5050:0,1 means
            // no flush when asked and exactly one at the boundary.
            const uint64_t before = site_count(row.site);
            put_text(out, run(row.handler, row.request));
            const uint64_t asked = site_count(row.site);
            // Both switches start at 0, so any other value here means the setter ran before the
            // boundary.
            put_text(out, row.value() ? "changed early" : "unchanged");
            debug_renderer_frame_boundary();
            const uint64_t after = site_count(row.site);
            char b[96];
            std::snprintf(b, sizeof b, "%d:%llu,%llu", row.site, (unsigned long long)(asked - before),
                          (unsigned long long)(after - asked));
            put_text(out, b);
        }
        // Read after both rows are done: the blending set by the first row has to survive the LOD
        // change of the second.
        put_text(out, run(handle_accurate_blending, R"({"cmd":"accurate_blending"})"));
        put_text(out, run(handle_texture_lod, R"({"cmd":"texture_lod"})"));
        put_text(out, run(handle_post_aa, R"({"cmd":"post_aa","mode":2})"));
        debug_renderer_frame_boundary();
        put_text(out, run(handle_post_aa, R"({"cmd":"post_aa"})"));
        // Mode 3 is taken as it is on this renderer, while the table above, run on backend 0,
        // turns mode 2 into 1. Mode 9 falls back to 0 and so replaces the 3 already in force.
        put_text(out, run(handle_texture_filter, R"({"cmd":"texture_filter","mode":3})"));
        debug_renderer_frame_boundary();
        put_text(out, run(handle_texture_filter, R"({"cmd":"texture_filter","mode":9})"));
        debug_renderer_frame_boundary();
        put_text(out, run(handle_texture_filter, R"({"cmd":"texture_filter"})"));
    };
    const karvo_gl::SceneResult got = gl(nullptr, 1, r);
    // Stops here if the scene did not run; comparing its texts would then only add a misleading
    // second failure.
    ASSERT_TRUE(got.ok);
    const std::vector<std::string> t = texts(got.probe);
    const std::vector<std::string> want = {
        R"({"id":7,"ok":true,"on":1})",
        "unchanged",
        "5050:0,1",
        R"({"id":7,"ok":true,"mode":1,"aniso":4})",
        "unchanged",
        "5033:0,1",
        R"({"id":7,"ok":true,"on":1})",
        R"({"id":7,"ok":true,"mode":1,"aniso":4})",
        R"({"id":7,"ok":true,"mode":2,"passes":0,"gpu_us":0.0})",
        R"({"id":7,"ok":true,"mode":2,"passes":0,"gpu_us":0.0})",
        R"({"id":7,"ok":true,"mode":3})",
        R"({"id":7,"ok":true,"mode":0})",
        R"({"id":7,"ok":true,"mode":0})",
    };
    EXPECT_EQ(t, want);
}

TEST_F(RendererCommandsGl, RenderThreadFinishesItsFramesBeforeTheSwitch) {
    karvo_gl::SceneRun r;
    r.probe = [](std::vector<uint8_t>& out) {
        debug_renderer_reset_for_tests();
        gl_renderer_set_accurate_blending(0);
        // The result is recorded as text, so a thread that did not start shows up as the first
        // difference in the list and explains the ones after it.
        put_text(out, gl_renderer_render_thread_start(8) ? "started" : "not started");
        // Frames recorded ahead of the render thread, then a request mid-frame.
        for (int f = 0; f < 3; ++f) {
            // Each round draws and closes a frame, so three whole frames are handed over before
            // the request arrives in the fourth.
            pending_draws();
            gl_renderer_render_thread_frame_boundary();
        }
        pending_draws();
        put_text(out, run(handle_accurate_blending, R"({"cmd":"accurate_blending","on":1})"));
        // With frames still in the render thread's hands the setter must not run yet, so the old
        // value is expected here.
        put_text(out, gl_renderer_accurate_blending() ? "on mid-frame" : "off mid-frame");
        // The open frame is closed first and the request applied after it, so the fourth frame is
        // still drawn with the old blending.
        gl_renderer_render_thread_frame_boundary();
        debug_renderer_frame_boundary();
        put_text(out, gl_renderer_accurate_blending() ? "on after" : "off after");
        const std::string rt = run(handle_render_thread, R"({"cmd":"render_thread"})");
        // On success a short word is recorded, otherwise the reply itself, so a failed comparison
        // shows what the command answered.
        put_text(out, reply_json::is_one_value(rt) ? "json" : rt);
        // The switch has to leave its name as a reason in the render thread's status, which shows
        // that the setter dealt with the thread and did not just store the value.
        put_text(out, rt.find(R"("reason":"accurate_blending")") != std::string::npos ? "tagged" : rt);
        // Stopped inside the probe, so the thread does not outlive the work that started it.
        gl_renderer_render_thread_stop();
    };
    const karvo_gl::SceneResult got = gl(nullptr, 1, r);
    ASSERT_TRUE(got.ok);
    const std::vector<std::string> want = {
        "started", R"({"id":7,"ok":true,"on":1})", "off mid-frame", "on after", "json", "tagged",
    };
    EXPECT_EQ(texts(got.probe), want);
}

}  // namespace
