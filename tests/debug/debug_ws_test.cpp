// Widescreen commands: each handler runs on the widescreen layer driven
// through its own setters and the GP0 port, and its reply is compared byte
// for byte; the setters' effects are read back from the owners.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "debug/debug_hooks.h"
#include "debug/debug_image.h"
#include "debug/debug_renderer.h"
#include "debug/debug_request.h"
#include "debug/debug_ws.h"
#include "host/frontend_control.h"
#include "psx_runtime.h"
#include "render/gl/gpu_gl_renderer.h"
#include "reply_json_check.h"
#include "runtime/core/gte.h"
#include "runtime/gpu/ws_backdrop.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_views.h"
#include "runtime/gpu/ws_fixture.h"

// Sends JSON request lines to the widescreen debug handlers and checks both the reply text and the
// state the request leaves behind. A request passes through debug_server_run_handler, which fills
// a shared reply buffer and may queue a setter; debug_renderer_frame_boundary then applies what
// was queued. The run helper does both steps, so tests that care about the moment between them
// call the handler directly. The settings are process-wide globals, so the fixtures put them in a
// known state before a test and restore them after it. Census tests add a private folder per
// process, because that command also writes files.
extern "C" int g_ws_bd_phase_mode, g_ws_bd_phase_thresh;

namespace {

// The reply of one request; what it set is in force from the frame boundary after it.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    // The reply is formed here, before the boundary applies the setter, so a reply that shows the
    // requested value does not prove that the value is in force. Only a read of the owner after
    // the next line does. One trailing newline is cut so that expected strings can be written
    // without it.
    debug_server_run_handler(handler, id, line);
    debug_renderer_frame_boundary();
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Builds the expected refusal. The text goes in unescaped, so it must hold no quotes or
// backslashes.
std::string err(const char* text, int id = 7) {
    return std::string("{\"id\":") + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}";
}

// Gives an empty string when the file can't be opened, so a missing dump shows up as a failed text
// comparison and not as an exception.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Handlers write to globals that outlive a test, so this fixture saves the five backdrop settings
// and forces the rest to fixed values. A test that changes a setting not covered by TearDown has
// to put it back itself.
class WsCommands : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        debug_ws_reset_for_tests();
        // The order here must match the indexes used in TearDown: margin, stretch on, stretch
        // percent, phase threshold, phase mode.
        const int now[5] = {g_ws_bd_margin, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh,
                            g_ws_bd_phase_mode};
        for (int i = 0; i < 5; ++i) saved_[i] = now[i];
        // 4:3 gives a squash ratio of 1:1, and the dome starts off at 1:1. Later tests count on
        // both as their starting values.
        gte_set_display_aspect(4, 3);
        gte_ws_set_dome_expand(0, 1, 1);
    }
    void TearDown() override {
        g_ws_bd_margin = saved_[0];
        g_ws_bd_stretch_on = saved_[1];
        g_ws_bd_stretch_pct = saved_[2];
        g_ws_bd_phase_thresh = saved_[3];
        g_ws_bd_phase_mode = saved_[4];
        gte_set_display_aspect(4, 3);
        gte_ws_set_dome_expand(0, 1, 1);
        gte_ws_set_far_threshold(900);
        gpu_ws_census_set(0);
        debug_ws_reset_for_tests();
        WsTest::TearDown();
    }
    // Backdrop settings as they were before the test, in the order set by SetUp.
    int saved_[5];
};

struct Row {
    DebugCommandHandler handler;
    const char* line;
    const char* reply;
};

// The rows share state and run in order, so they can't be shuffled freely. For example, the
// backdrop margin is set to -5, and the next two rows expect -5 again because their requests
// change nothing. Out-of-range switches are folded too: tag_rects 2 is answered as 1, and so is a
// dome "on" of 5.
TEST_F(WsCommands, fixed_replies_errors_and_echoes) {
    const Row rows[] = {
        {handle_ws_margin, "{}",
         "{\"id\":7,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}"},
        {handle_ws_margin, "{\"value\":-5}",
         "{\"id\":7,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}"},
        {handle_ws_hud_mode, "{}", "{\"id\":7,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}"},
        {handle_ws_hud_mode, "{\"tag_rects\":-1}",
         "{\"id\":7,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}"},
        {handle_ws_hud_mode, "{\"tag_rects\":2}", "{\"id\":7,\"ok\":true,\"tag_rects\":1}"},
        {handle_ws_hud_mode, "{\"tag_rects\":0}", "{\"id\":7,\"ok\":true,\"tag_rects\":0}"},
        {handle_ws_aspect, "{\"num\":16,\"den\":9}", "{\"id\":7,\"ok\":true,\"num\":16,\"den\":9}"},
        {handle_ws_aspect, "{\"num\":0,\"den\":3}",
         "{\"id\":7,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}"},
        {handle_ws_aspect, "{\"den\":3}",
         "{\"id\":7,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}"},
        {handle_ws_dome, "{\"num\":4,\"den\":3}", "{\"id\":7,\"ok\":true,\"on\":1,\"num\":4,\"den\":3}"},
        {handle_ws_dome, "{\"on\":5,\"den\":2000000000}",
         "{\"id\":7,\"ok\":true,\"on\":1,\"num\":16,\"den\":2000000000}"},
        {handle_ws_dome, "{}", "{\"id\":7,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}"},
        {handle_ws_backdrop_margin, "{\"m\":-5}",
         "{\"id\":7,\"ok\":true,\"margin\":-5,\"mode\":\"whole-row\"}"},
        {handle_ws_backdrop_margin, "{}", "{\"id\":7,\"ok\":true,\"margin\":-5,\"mode\":\"whole-row\"}"},
        {handle_ws_backdrop_margin, "{\"m\":-123456789}",
         "{\"id\":7,\"ok\":true,\"margin\":-5,\"mode\":\"whole-row\"}"},
        {handle_ws_backdrop_margin, "{\"m\":-2}",
         "{\"id\":7,\"ok\":true,\"margin\":-2,\"mode\":\"adaptive\"}"},
        {handle_ws_backdrop_margin, "{\"m\":0}", "{\"id\":7,\"ok\":true,\"margin\":0,\"mode\":\"off\"}"},
        {handle_ws_backdrop_margin, "{\"m\":12}",
         "{\"id\":7,\"ok\":true,\"margin\":12,\"mode\":\"widen-cols\"}"},
        {handle_ws_aspect_cone_site, "{}", "{\"id\":7,\"ok\":false,\"error\":\"missing address\"}"},
        {handle_ws_aspect_cone_site, "{\"address\":\"80012345\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"aspect-cone site not configured\"}"},
        {handle_ws_census, "{\"start\":3}",
         "{\"id\":7,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}"},
        {handle_ws_census, "{\"action\":\"dump\",\"start\":-1,\"end\":4}",
         "{\"id\":7,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}"},
        {handle_ws_dome_probe, "{\"on\":0}", "{\"id\":7,\"ok\":true,\"n\":0,\"funcs\":[]}"},
    };
    for (const Row& r : rows) {
        const std::string got = run(r.handler, r.line);
        EXPECT_EQ(got, r.reply) << r.line;
        // Comparing text would also accept a malformed reply if the expected string had the same
        // mistake, so the JSON form is checked separately.
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    }
}

// The GTE holds the squash as 4 den : 3 num in lowest terms. For 16:9 that is 36:48, so 3:4; for
// 21:9 it is 36:63, so 4:7. The dome ratio goes the other way, 3 num : 4 den.
TEST_F(WsCommands, squash_and_dome_ratios_reach_the_gte_without_overflow) {
    struct Case {
        const char* line;
        int xnum, xden;
    } aspect[] = {
        {"{\"num\":16,\"den\":9}", 3, 4},
        {"{\"num\":4,\"den\":3}", 1, 1},
        {"{\"num\":21,\"den\":9}", 4, 7},
    };
    for (const Case& c : aspect) {
        run(handle_ws_aspect, c.line);
        int n = 0, d = 0;
        gte_get_display_aspect(&n, &d);
        EXPECT_EQ(n, c.xnum) << c.line;
        EXPECT_EQ(d, c.xden) << c.line;
    }
    // An error changes nothing.
    run(handle_ws_aspect, "{\"num\":0,\"den\":3}");
    int n = 0, d = 0;
    gte_get_display_aspect(&n, &d);
    // Cross-multiplied form of n/d == 4/7, the ratio left by the 21:9 case, so the refused request
    // must not have touched it.
    EXPECT_EQ(n * 7, d * 4);
    // Terms whose 4 den and 3 num pass 32 bits still give a positive ratio near 4 den : 3 num.
    EXPECT_EQ(run(handle_ws_aspect, "{\"num\":2147483647,\"den\":2147483646}"),
              "{\"id\":7,\"ok\":true,\"num\":2147483647,\"den\":2147483646}");
    gte_get_display_aspect(&n, &d);
    ASSERT_GT(n, 0);
    ASSERT_GT(d, 0);
    // Reduction to 32-bit terms may round, so the quotient is compared and not the terms. The
    // exact value is 4 * 2147483646 / (3 * 2147483647), which differs from 4/3 by far less than
    // the tolerance.
    EXPECT_NEAR(double(n) / d, 4.0 / 3.0, 1e-6);

    // The default 16:9 arrives unreduced as 48:36, unlike the squash. The other rows end at 1:1:
    // 4:3 has nothing to expand, den 1000000000 would give a ratio far below one and a 4 den
    // beyond 32 bits, and a negative den gives no usable ratio.
    struct Dome {
        const char* line;
        int on, num, den;
    } dome[] = {
        {"{}", 1, 48, 36},
        {"{\"num\":4,\"den\":3}", 1, 1, 1},
        {"{\"on\":0,\"num\":2000000000,\"den\":9}", 0, 1, 1},
        {"{\"num\":16,\"den\":1000000000}", 1, 1, 1},
        {"{\"num\":16,\"den\":-9}", 1, 1, 1},
    };
    for (const Dome& c : dome) {
        run(handle_ws_dome, c.line);
        // The start values differ from the expected ones, so a getter that wrote nothing would
        // fail the row.
        int on = -1, dn = 0, dd = 0;
        gte_ws_get_dome_expand(&on, &dn, &dd);
        EXPECT_EQ(on, c.on) << c.line;
        EXPECT_EQ(dn, c.num) << c.line;
        EXPECT_EQ(dd, c.den) << c.line;
    }
}

TEST_F(WsCommands, margin_hud_and_native_wide_read_back_from_the_layer) {
    std::string got = run(handle_ws_margin, "{\"value\":24}");
    WsDebugInfo d;
    // Read after run has crossed the boundary. Equality with the reply therefore means that the
    // margins in the reply, formed earlier, already match those that hold once the override is
    // applied.
    gpu_ws_get_debug(&d);
    char want[256];
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"override\":24,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
        d.x_margin, d.activation_margin, d.active);
    EXPECT_EQ(got, want);
    EXPECT_EQ(ws_margin_override, 24);
    got = run(handle_ws_margin, "{\"value\":-1}");
    // rfind with position 0 is a starts-with test. Only the prefix is fixed here, since the
    // margins after clearing the override are computed by the layer.
    EXPECT_EQ(got.rfind("{\"id\":7,\"ok\":true,\"override\":-1,\"x_margin\":", 0), 0u) << got;
    EXPECT_EQ(ws_margin_override, -1);

    run(handle_ws_hud_mode, "{\"tag_rects\":1}");
    EXPECT_EQ(ws_nw_hud_tag_rects, 1);

    got = run(handle_ws_nw, "{}");
    gpu_ws_get_debug(&d);
    uint64_t v = 0;
    // Returns the correction flag and stores the vertex count through the pointer. Nothing is
    // drawn between the request and these reads, so the counters can be compared exactly.
    const int corr = gpu_ws_native_wide_projection_correction(&v);
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
        "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
        psx_ws_get_native_wide(), d.mode, d.nw_extra, corr, (unsigned long long)v,
        (unsigned long long)gpu_ws_native_wide_nclip_rescues(),
        (unsigned long long)gl_renderer_wide_triangle_recovery_count());
    EXPECT_EQ(got, want);

    WsTagStats hud{}, bg{};
    // The statistics are fetched before the command, and the background call count is then looked
    // up in the reply. This works only while no primitive is sent between the two.
    gpu_ws_get_tag_stats(&hud, &bg);
    got = run(handle_ws_tag_stats, "{}");
    EXPECT_EQ(got.rfind("{\"id\":7,\"ok\":true,\"frame\":" + std::to_string(s_frame_count) +
                            ",\"hud\":{\"tag_calls\":",
                        0),
              0u)
        << got;
    EXPECT_NE(got.find("},\"background\":{\"tag_calls\":" + std::to_string(bg.calls) + ",\"tag_rejected\":"),
              std::string::npos);
    EXPECT_TRUE(reply_json::is_one_value(got));
}

// Goes around run on purpose: the old value must still be readable after the handler has answered,
// and the new one only after the boundary. A change that applied a setter at once would alter
// state in the middle of a frame and fail the "before" check.
TEST_F(WsCommands, setters_asked_mid_frame_land_at_the_frame_boundary) {
    // Sets the "before" column of the table directly through the owners. The aspect and dome rows
    // take theirs from SetUp instead.
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_nw_hud_tag_rects(0);
    gpu_ws_qrv6_set_freshfix(0);
    gte_ws_set_far_threshold(900);
    g_ws_bd_margin = 0;
    g_ws_bd_stretch_pct = 100;
    struct Row {
        DebugCommandHandler handler;
        const char* line;
        const char* reply_part;  // the reply already shows the value asked for
        // A lambda without captures converts to this plain function pointer, so a row can carry
        // its own way of reading the owner.
        int (*read)();
        int before, after;
    } rows[] = {
        {handle_ws_margin, "{\"value\":24}", "\"override\":24,", [] { return ws_margin_override; }, -1, 24},
        {handle_ws_hud_mode, "{\"tag_rects\":1}", "\"tag_rects\":1}", [] { return int(ws_nw_hud_tag_rects); }, 0, 1},
        {handle_ws_aspect, "{\"num\":16,\"den\":9}", "\"num\":16,\"den\":9}",
         [] {
             int n = 0, d = 0;
             gte_get_display_aspect(&n, &d);
             // Packs the ratio into one int so that it fits the table: 1:1 becomes 101 and 3:4
             // becomes 304.
             return n * 100 + d;
         },
         101, 304},
        {handle_ws_backdrop_margin, "{\"m\":7}", "\"margin\":7,", [] { return g_ws_bd_margin; }, 0, 7},
        {handle_ws_backdrop_stretch, "{\"pct\":150}", "\"pct\":150,", [] { return g_ws_bd_stretch_pct; }, 100, 150},
        {handle_ws_far_threshold, "{\"t\":1200}", "\"threshold\":1200,", [] { return gte_ws_get_far_threshold(); },
         900, 1200},
        {handle_ws_dome, "{\"num\":4,\"den\":3}", "\"on\":1,\"num\":4,\"den\":3}",
         [] {
             int on = -1, n = 0, d = 0;
             gte_ws_get_dome_expand(&on, &n, &d);
             return on;
         },
         0, 1},
        {handle_qrv6_freshfix, "{\"on\":1}", "\"freshfix\":1,", [] { return gpu_ws_qrv6_freshfix_get(); }, 0, 1},
    };
    for (const Row& r : rows) {
        debug_server_run_handler(r.handler, 7, r.line);
        const std::string got(debug_reply_data(), debug_reply_len());
        EXPECT_NE(got.find(r.reply_part), std::string::npos) << got;
        EXPECT_EQ(r.read(), r.before) << r.line << " applied inside the frame";
        // One request leaves exactly one pending entry, and the boundary must empty the queue, or
        // the next row would start with a count that is too high.
        EXPECT_EQ(debug_renderer_pending(), 1) << r.line;
        debug_renderer_frame_boundary();
        EXPECT_EQ(r.read(), r.after) << r.line << " not applied at the boundary";
        EXPECT_EQ(debug_renderer_pending(), 0) << r.line;
    }
    // Two requests in one frame: the boundary applies the last.
    debug_server_run_handler(handle_ws_far_threshold, 7, "{\"t\":1500}");
    debug_server_run_handler(handle_ws_far_threshold, 7, "{\"t\":1700}");
    // Neither request has landed yet, so this is still the 1200 left by the table row above.
    EXPECT_EQ(gte_ws_get_far_threshold(), 1200);
    debug_renderer_frame_boundary();
    EXPECT_EQ(gte_ws_get_far_threshold(), 1700);
    // TearDown of this fixture does not reset these three, so they are put back here. These are
    // direct calls and need no boundary.
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_nw_hud_tag_rects(0);
    gpu_ws_qrv6_set_freshfix(0);
}

TEST_F(WsCommands, native_wide_mode_two_reports_its_extra_width) {
    // The last argument selects the mode that the reply must show as 2.
    gpu_ws_configure(16, 9, 0, 0, 2);
    const std::string got = run(handle_ws_nw, "{}");
    WsDebugInfo d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.mode, 2);
    EXPECT_NE(got.find(",\"mode\":2,\"nw_extra\":" + std::to_string(d.nw_extra) + ","), std::string::npos)
        << got;
    // Two routes to the same width, the debug snapshot and the layer's own getter, must agree.
    EXPECT_EQ(d.nw_extra, ws_nw_extra());
}

// No vertex is projected in this test, so the depth statistics stay zero and the replies can be
// compared whole. The large negative t acts like an absent key: the threshold remains 1200.
TEST_F(WsCommands, far_threshold_reads_and_resets_depth_statistics) {
    EXPECT_EQ(run(handle_ws_far_threshold, "{\"t\":1200}"),
              "{\"id\":7,\"ok\":true,\"threshold\":1200,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}");
    EXPECT_EQ(run(handle_ws_far_threshold, "{}"),
              "{\"id\":7,\"ok\":true,\"threshold\":1200,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}");
    EXPECT_EQ(run(handle_ws_far_threshold, "{\"t\":-123456789}"),
              "{\"id\":7,\"ok\":true,\"threshold\":1200,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}");
    EXPECT_EQ(gte_ws_get_far_threshold(), 1200);
}

TEST_F(WsCommands, stretch_switches_and_the_debug_selection) {
    // Only the start of the reply is compared, up to the first debug counter, since the numbers
    // after it depend on what was drawn.
    EXPECT_EQ(run(handle_ws_backdrop_stretch, "{\"on\":0,\"pct\":150,\"thresh\":8,\"mode\":0}")
                  .rfind("{\"id\":7,\"ok\":true,\"on\":0,\"pct\":150,\"thresh\":8,\"mode\":0,\"dbg\":{"
                         "\"applied\":0,\"prims\":",
                         0),
              0u);
    EXPECT_EQ(g_ws_bd_stretch_on, 0);
    EXPECT_EQ(g_ws_bd_stretch_pct, 150);
    EXPECT_EQ(g_ws_bd_phase_thresh, 8);
    std::string got = run(handle_ws_backdrop_stretch, "{}");
    EXPECT_NE(got.find("\"on\":0,\"pct\":150,\"thresh\":8,\"mode\":0,"), std::string::npos) << got;
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;

    // Shows how the fields are normalised. Addresses lose their segment bits, so 0x80010000
    // becomes 00010000 and A0020000 becomes 00020000, with or without the 0x prefix. The clut
    // keeps its low 16 bits, so 12345 becomes 2345.
    got = run(handle_ws_dbg_stretch,
              "{\"mode\":2,\"lo\":\"0x80010000\",\"hi\":\"A0020000\",\"clut\":\"12345\"}");
    EXPECT_EQ(got,
              "{\"id\":7,\"ok\":true,\"mode\":2,\"on\":1,\"pct\":150,\"lo\":\"00010000\",\"hi\":\"00020000\","
              "\"clut\":\"2345\",\"matched\":0,\"matched_tagged\":0,\"applied\":0}");
    // Choosing a selection also changes the stretch settings: the switch and the phase mode were
    // both set to 0 above, and both are now 1.
    EXPECT_EQ(g_ws_bd_phase_mode, 1);
    const DebugWsSelection s = debug_ws_selection();
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.lo, 0x00010000u);
    // A bare number is decimal; absent keys keep their settings.
    got = run(handle_ws_dbg_stretch, "{\"pct\":0,\"clut\":4660}");
    EXPECT_EQ(got,
              "{\"id\":7,\"ok\":true,\"mode\":2,\"on\":1,\"pct\":0,\"lo\":\"00010000\",\"hi\":\"00020000\","
              "\"clut\":\"1234\",\"matched\":0,\"matched_tagged\":0,\"applied\":0}");
}

// The selection decides what the backdrop test answers for each packet a
// renderer asks about; the present closes a frame's counts, which the next
// reply shows.
TEST_F(WsCommands, debug_selection_answers_the_backdrop_test_and_counts_each_frame) {
    // Three packets that differ in what a mode can test: address, texture use, CLUT and texpage.
    // The flat quad has neither CLUT nor texpage, so the texture-based modes must reject it.
    const uint32_t kTex = 0x80061000u, kFlat = 0x80062000u, kRect = 0x80063000u;
    const gp0::Stream tex = gp0::Stream().textured_quad(0x808080, {0, 0}, {16, 0}, {0, 16}, {16, 16},
                                                        {{0, 0}, {15, 0}, {0, 15}, {15, 15}}, 0x7A05, 0x0112);
    const gp0::Stream flat = gp0::Stream().flat_quad(0x00FF00, {10, 10}, {20, 10}, {10, 20}, {20, 20});
    const gp0::Stream rect = gp0::Stream().textured_rect(0x808080, {30, 30}, 0, 0, 0x1234, 8, 8);
    struct Row {
        const char* line;
        int tex, flat, rect;  // the test's answers
    };
    // Settings carry over from row to row. The address range of the first row is still set in the
    // third, yet the rectangle at 0x63000 matches by its CLUT, so mode 2 ignores the range. In
    // mode 3 the clut key holds a texpage: 0xFF12 & 0x1FF is 0x112, the texpage of the textured
    // quad.
    const Row rows[] = {
        {"{\"mode\":1,\"lo\":\"00061000\",\"hi\":\"00061FFF\"}", 1, 0, 0},
        {"{\"mode\":2,\"clut\":\"7A05\"}", 1, 0, 0},
        {"{\"mode\":2,\"clut\":\"1234\"}", 0, 0, 1},
        {"{\"mode\":3,\"clut\":\"FF12\"}", 1, 0, 0},  // texpage 0x112, low 9 bits
        {"{\"mode\":4}", 0, 0, 0},                    // nothing is tagged
        {"{\"mode\":5}", 1, 0, 1},
        {"{\"mode\":6}", 1, 0, 1},
        {"{\"mode\":7}", 1, 1, 1},
        {"{\"mode\":8}", 0, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        run(handle_ws_dbg_stretch, r.line);
        int got[3];
        int i = 0;
        for (const auto& [addr, stream] :
             {std::pair{kTex, &tex}, std::pair{kFlat, &flat}, std::pair{kRect, &rect}}) {
            // The address given is that of the first command word, one word past the link header
            // that starts a display-list packet. The quad thus comes from 0x80061004, inside the
            // first row's range once the segment bits are gone. The backdrop question refers to
            // the packet just sent, so it has to be asked before the next send.
            send_from(*stream, addr + 4);
            got[i++] = psx_ws_prim_in_backdrop();
        }
        EXPECT_EQ(got[0], r.tex);
        EXPECT_EQ(got[1], r.flat);
        EXPECT_EQ(got[2], r.rect);
        // Closes the counting frame. Without it the reply would still show the previous frame's
        // totals. Mode 7, for example, answers yes three times, so the next reply must say
        // "matched":3.
        psx_ws_dbg_gate_frame_snapshot();
        const std::string want =
            "\"matched\":" + std::to_string(r.tex + r.flat + r.rect) + ",\"matched_tagged\":0,";
        const std::string reply = run(handle_ws_dbg_stretch, "{}");
        EXPECT_NE(reply.find(want), std::string::npos) << reply;
        // Closing a second, empty frame must bring the count to zero, which shows that totals are
        // replaced and don't accumulate.
        psx_ws_dbg_gate_frame_snapshot();  // a frame with nothing drawn
        EXPECT_NE(run(handle_ws_dbg_stretch, "{}").find("\"matched\":0,"), std::string::npos);
    }
    // Off again: the backdrop test answers as without a selection and counts nothing.
    run(handle_ws_dbg_stretch, "{\"mode\":0}");
    send_from(flat, kFlat + 4);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    psx_ws_dbg_gate_frame_snapshot();
    // Reads the counter directly, because a count of zero in the reply could also be left over
    // from the empty frame closed above.
    EXPECT_EQ(g_dbg_match_n, 0);
}

// With no validation requested the totals are fixed: 0 checks, and -1 for bad ones, which keeps
// "not checked" apart from "checked, none bad".
TEST_F(WsCommands, freshfix_without_validate_reports_no_check) {
    const std::string got = run(handle_qrv6_freshfix, "{\"on\":1}");
    char want[200];
    std::snprintf(want, sizeof want,
                  "{\"id\":7,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":0,"
                  "\"validate_bad\":-1}",
                  gpu_ws_qrv6_freshfix_get(), gpu_ws_qrv6_refill_cols());
    EXPECT_EQ(got, want);
    // Switched off again here because TearDown does not cover this setting.
    run(handle_qrv6_freshfix, "{\"on\":0}");
    EXPECT_EQ(gpu_ws_qrv6_freshfix_get(), 0);
}

TEST_F(WsCommands, backdrop_ring_and_ui_groups_are_whole_objects) {
    // Uses id 3 and not the helper's default 7, so a reply with a fixed id would fail.
    for (DebugCommandHandler h : {handle_ws_backdrop_ring, handle_ws_ui_groups}) {
        const std::string got = run(h, "{}", 3);
        EXPECT_EQ(got.rfind("{\"id\":3,\"ok\":true,\"", 0), 0u) << got;
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    }
    EXPECT_NE(
        run(handle_ws_backdrop_ring, "{}").find("\"seq\":" + std::to_string(ws_backdrop_ring_seq()) + ","),
        std::string::npos);
}

// Far projections from two callers: the probe lists them by count, largest first.
TEST_F(WsCommands, dome_probe_sorts_callers_by_count) {
    CPUState cpu{};
    // 0x1000 is 1.0 in the GTE's 4.12 fixed point. Registers 0, 2 and 4 hold the diagonal in their
    // low halves, and the translation is zero, so a vertex's screen depth equals its z.
    cpu.gte_ctrl[0] = 0x1000;  // identity rotation
    cpu.gte_ctrl[2] = 0x1000;
    cpu.gte_ctrl[4] = 0x1000;
    cpu.gte_ctrl[26] = 200;  // H
    // The probe groups projections by the return address in register 31. The vertex is placed on
    // the axis, so only z varies and max_sz can be predicted.
    auto project = [&](uint32_t ra, uint32_t z) {
        cpu.gpr[31] = ra;
        cpu.gte_data[0] = 0;
        cpu.gte_data[1] = z;
        gte_execute(&cpu, 0x00080001u);  // RTPS
    };
    // run crosses the frame boundary, so the probe is on with threshold 3000 before the first
    // projection.
    EXPECT_EQ(run(handle_ws_dome_probe, "{\"on\":1,\"thr\":3000}"),
              "{\"id\":7,\"ok\":true,\"n\":0,\"funcs\":[]}");
    // The caller seen first has only one hit, so listing it second proves sorting and not arrival
    // order. The one at 0x80012000 has two hits, and its max_sz is the larger of 6000 and 7000.
    project(0x80011000u, 5000);
    project(0x80012000u, 6000);
    project(0x80012000u, 7000);
    project(0x80013000u, 2000);  // nearer than the threshold
    EXPECT_EQ(run(handle_ws_dome_probe, "{}"),
              "{\"id\":7,\"ok\":true,\"n\":2,\"funcs\":[{\"ra\":\"0x80012000\",\"n\":2,\"max_sz\":7000},"
              "{\"ra\":\"0x80011000\",\"n\":1,\"max_sz\":5000}]}");
    // Off keeps the slots; on again clears them.
    EXPECT_EQ(run(handle_ws_dome_probe, "{\"on\":0}").find("\"n\":2,"), 18u);
    EXPECT_EQ(run(handle_ws_dome_probe, "{\"on\":1}"), "{\"id\":7,\"ok\":true,\"n\":0,\"funcs\":[]}");
    // The probe is not part of the fixture's reset, so it is turned off here.
    gte_dome_probe(0, 4000);
}

// Odd requests still get one JSON value, and the census writes nothing.
TEST_F(WsCommands, odd_requests_get_whole_replies) {
    const char* lines[] = {"",
                           "{",
                           "{\"address\":\"\",\"value\":\"zz\",\"tag_rects\":true}",
                           "{\"num\":2147483647,\"den\":-2147483648}",
                           "{\"t\":2147483647,\"m\":-2147483648}",
                           "{\"lo\":\"zzzz\",\"hi\":,\"clut\":\"FFFFFFFFFFFF\"}",
                           "{\"action\":\"maybe\",\"start\":0,\"end\":1,\"out\":\"\"}",
                           "{\"on\":-7,\"thr\":-2147483648,\"validate\":0}"};
    const DebugCommandHandler handlers[] = {handle_ws_aspect_cone_site,
                                            handle_ws_margin,
                                            handle_ws_hud_mode,
                                            handle_ws_tag_stats,
                                            handle_ws_aspect,
                                            handle_ws_nw,
                                            handle_ws_backdrop_ring,
                                            handle_ws_ui_groups,
                                            handle_ws_backdrop_margin,
                                            handle_ws_backdrop_stretch,
                                            handle_ws_dbg_stretch,
                                            handle_ws_far_threshold,
                                            handle_ws_dome,
                                            handle_ws_dome_probe,
                                            handle_ws_census,
                                            handle_qrv6_freshfix};
    for (DebugCommandHandler h : handlers)
        for (const char* line : lines) {
            const std::string got = run(h, line);
            EXPECT_TRUE(reply_json::is_one_value(got)) << line << " -> " << got;
        }
    // An unknown action with a valid start and end is treated as a dump request and gets as far as
    // the file name check, where it stops.
    EXPECT_EQ(run(handle_ws_census, "{\"action\":\"maybe\",\"start\":0,\"end\":1,\"out\":\"\"}"),
              err("out must be a plain file name"));
}

// Points the state folder at a directory that does not exist yet. The tests rely on that absence:
// if the directory appears, the command has written something.
class WsCensus : public WsCommands {
protected:
    void SetUp() override {
        WsCommands::SetUp();
        // The process id keeps parallel test runs apart. Leftovers from an earlier process with
        // the same id are removed next.
        dir_ = std::filesystem::temp_directory_path() / ("karvo_ws_census_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        debug_image_set_card_dir(dir_.c_str());
    }
    void TearDown() override {
        // The folder setting is dropped before the directory is deleted, so nothing later in the
        // process is directed into it.
        debug_image_set_card_dir(nullptr);
        std::filesystem::remove_all(dir_);
        WsCommands::TearDown();
    }
    std::filesystem::path dir_;
};

// Before the census was ever on there is no store: rows 0 and no file (and no
// folder). Run in a child, where the store is as this process left it.
TEST_F(WsCensus, dump_without_a_census_store_writes_nothing) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string got = run(handle_ws_census, "{\"start\":0,\"end\":100,\"out\":\"none.csv\"}");
        // With a store present, the dump creates the file even for an empty range, so the file's
        // existence is the sign that the census had been on. The parent's TearDown removes it,
        // since dir_ was computed before the fork.
        if (std::filesystem::exists(dir_ / "debug" / "none.csv")) _exit(2);  // a store from an earlier test
        const std::string want = "{\"id\":7,\"ok\":true,\"rows\":0,\"path\":\"none.csv\",\"seq\":" +
                                 std::to_string(gpu_ws_census_seq()) + "}";
        // _exit skips exit handlers and stdio flushing, which belong to the parent's copy of the
        // test run.
        _exit(got == want && !std::filesystem::exists(dir_) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the census store was made by an earlier test";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WsCensus, census_switches_and_dumps_plain_names_into_the_state_folder) {
    std::string got = run(handle_ws_census, "{\"action\":\"on\"}");
    EXPECT_EQ(got, "{\"id\":7,\"ok\":true,\"on\":1,\"seq\":" + std::to_string(gpu_ws_census_seq()) + "}");
    const uint32_t f = frame();
    // Sent through the port without a source address, which the dump shows as 0xFFFFFFFF. Each of
    // the two commands gives one row.
    gp0::Stream().flat_triangle(0xFF, {-5, 0}, {40, 0}, {10, 20}).send();
    gp0::Stream().flat_rect(0xFFFFFF, {30, 30}, 10, 10).send();
    // Taken after the drawing. Later replies must repeat it, so neither a dump nor switching off
    // may advance the sequence.
    const std::string seq = std::to_string(gpu_ws_census_seq());
    // Both ends are inclusive: start and end are the same frame, and its two rows are still
    // dumped. The string closes the object, so it has to come last in a request.
    const std::string range = ",\"start\":" + std::to_string(f) + ",\"end\":" + std::to_string(f) + "}";

    // Names that are not plain are refused before anything is written.
    for (const char* bad : {"../x.csv", "/tmp/x.csv", "a/b.csv", "..", "."}) {
        const std::string line = std::string("{\"out\":\"") + bad + "\"" + range;
        EXPECT_EQ(run(handle_ws_census, line.c_str()), err("out must be a plain file name")) << bad;
    }
    // A refused name must not even create the folder, so the name is checked before any directory
    // is made.
    EXPECT_FALSE(std::filesystem::exists(dir_));

    got = run(handle_ws_census, ("{\"out\":\"c1.csv\"" + range).c_str());
    EXPECT_EQ(got, "{\"id\":7,\"ok\":true,\"rows\":2,\"path\":\"c1.csv\",\"seq\":" + seq + "}");
    const std::string text = read_all(dir_ / "debug" / "c1.csv");
    // The camera columns are signed halfwords read from scratchpad memory, so the cast is needed
    // to print negative positions the way the dump does.
    const std::string cam = std::to_string(int16_t(psx_read_half(0x1F800176u))) + "," +
                            std::to_string(int16_t(psx_read_half(0x1F800186u)));
    // x and y are the first vertex, and xmin and xmax span the vertices: -5 to 40 for the
    // triangle. The rectangle has a single vertex, so both are 30 and its width of 10 is not
    // included.
    EXPECT_EQ(text, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n" + std::to_string(f) +
                        ",0xFFFFFFFF," + cam + ",-5,0,-5,40,0,0x20,0\n" + std::to_string(f) + ",0xFFFFFFFF," +
                        cam + ",30,30,30,30,0,0x60,0\n");
    // The default name, and a range with nothing in it: the header alone.
    const std::string later =
        "{\"start\":" + std::to_string(f + 1) + ",\"end\":" + std::to_string(f + 9) + "}";
    got = run(handle_ws_census, later.c_str());
    EXPECT_EQ(got, "{\"id\":7,\"ok\":true,\"rows\":0,\"path\":\"psx_census.csv\",\"seq\":" + seq + "}");
    EXPECT_EQ(read_all(dir_ / "debug" / "psx_census.csv"),
              "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
    // No temporary file stays behind.
    int files = 0;
    // Adds one per regular file. The two expected are c1.csv and the default psx_census.csv; a
    // leftover temporary file would make it three.
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "debug")) files += e.is_regular_file();
    EXPECT_EQ(files, 2);

    EXPECT_EQ(run(handle_ws_census, "{\"action\":\"off\"}"),
              "{\"id\":7,\"ok\":true,\"on\":0,\"seq\":" + seq + "}");
}

}  // namespace
