// Geometry, PGXP and GTE commands: the precision-geometry engine is switched
// on with known settings, fed vertex shadows through its hooks and
// triangles through the GP0 port, and each handler's reply is compared byte
// for byte. The store ring's never-armed answer needs a process where PGXP
// was never on, so it runs in a child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "debug/debug_geometry.h"
#include "debug/debug_hooks.h"
#include "debug/debug_renderer.h"
#include "debug/debug_request.h"
#include "pgxp/pgxp_test_util.h"
#include "render/gl/gpu_gl_renderer.h"
#include "reply_json_check.h"
#include "runtime/core/gte_precision.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/pgxp.h"
#include "support/gp0_stream.h"

using namespace pgxpt;

namespace {

// The command word sits at this address, so the three vertices of a flat triangle follow at P + 4,
// P + 8 and P + 12. The vertex shadow planted at P + 4 therefore belongs to the first vertex.
constexpr uint32_t P = 0x80030000u;  // the packet's guest address

// The reply of one request; what it set is in force from the frame boundary after it.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    // The handler leaves its reply in the server's reply buffer, and the text is copied out after
    // the boundary has put the switches in force. A test that has to look between those two steps
    // calls debug_server_run_handler itself.
    debug_server_run_handler(handler, id, line);
    debug_renderer_frame_boundary();
    std::string s(debug_reply_data(), debug_reply_len());
    // The trailing newline is dropped so that replies compare equal to plain literals.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// In a fresh child: before PGXP is ever on, the store ring is not there.
TEST(GeometryCommandsFresh, store_ring_before_pgxp_was_ever_on_answers_not_allocated) {
    // fork copies the whole process, so a PGXP engine that an earlier test switched on is on in
    // the child too. The child checks for that before it trusts its own result.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        uint32_t cap = 1;
        // cap starts at 1 so that reading 0 afterwards proves the call wrote it. Leaving with
        // _exit keeps the child from running the exit handlers and flushing the output buffers it
        // inherited from the parent.
        if (pgxp_store_ring(nullptr, &cap) != 0 || cap != 0) _exit(2);  // armed before the test ran
        const std::string got = run(handle_pgxp_store_ring, "{}", 4);
        // A gtest failure recorded in the child would not reach the parent, so the verdict travels
        // as an exit code: 0 for the expected reply, 1 for another one, 2 for a ring that was
        // already there.
        _exit(
            got == "{\"id\":4,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}"
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code means something only after a normal exit; a child killed by a signal has to
    // fail here, before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "PGXP was on before the test";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Brings the GPU up with an open drawing area and geometry correction on, then lets PgxpTest do
// its own setup. The correction switches and the GP0 source address outlive a test, so TearDown
// puts them back before the base class cleans up, in the reverse order of SetUp.
class GeometryCommands : public PgxpTest {
protected:
    void SetUp() override {
        gr_set_backend(0);
        gpu_set_vblank_callback(nullptr);
        gpu_init();
        // The triangle tests draw as far out as (310, 210), so the drawing area has to be opened
        // before they send anything.
        gp0::Stream().full_draw_area().send();
        gte_geometry_correction_set(1);
        PgxpTest::SetUp();
    }
    void TearDown() override {
        gpu_texture_correction_set(0);
        gte_geometry_correction_set(0);
        gpu_set_gp0_source(0xFFFFFFFFu);
        PgxpTest::TearDown();
    }
    // Sends a packet as if it had been read from guest memory at address. The source stays set for
    // all its words, which is how the triangle ring comes to show the packet's address, and then
    // returns to the 0xFFFFFFFF that TearDown also sets, so later words are not credited to this
    // packet.
    static void send_at(uint32_t address, const std::vector<uint32_t>& words) {
        gpu_set_gp0_source(address);
        for (uint32_t w : words) gpu_write_gp0(w);
        gpu_set_gp0_source(0xFFFFFFFFu);
    }
};

// The cases share one tolerance and depend on their order. The first three set 0.25, 1.5 and 0.75;
// those after them carry no usable number and must leave 0.750 standing; the last shows that a
// negative value is accepted as it is.
TEST_F(GeometryCommands, tolerance_is_read_by_its_own_scan) {
    struct Case {
        const char* line;
        const char* shown;
    } cases[] = {
        {"{\"tolerance\":\"0.25\"}", "0.250"},  {"{\"tolerance\": 1.5}", "1.500"},
        {"{\"tolerance\":.75}", "0.750"},       {"{\"tolerance\":true}", "0.750"},
        {"{\"tolerance\":\"nan\"}", "0.750"},   {"{\"tolerance\":-inf}", "0.750"},
        {"{\"tolerance\":1e999}", "0.750"},     {"{\"tolerance\":-1e60}", "0.750"},  // beyond a float
        {"{\"tolerance\":;2}", "0.750"},        {"{\"tolerance\":\"\t2\"}", "0.750"},
        {"{\"tolerance\"}", "0.750"},           {"{\"cpu_mode\":1}", "0.750"},
        {"{\"tolerance\":\"-0.5\"}", "-0.500"},
    };
    for (const Case& c : cases) {
        const std::string got = run(handle_pgxp, c.line);
        // The comma after the value is part of the search, so the match covers the complete
        // printed number and not just the start of a longer one.
        EXPECT_NE(got.find(std::string("\"tolerance\":") + c.shown + ","), std::string::npos)
            << c.line << " " << got;
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    }
    // The one case that names cpu_mode had to leave the tolerance alone and still do its own work;
    // no later case names it, so the 1 is still there.
    EXPECT_EQ(pgxp_cpu_mode(), 1);
}

TEST_F(GeometryCommands, pgxp_switches_apply_in_order_and_read_back) {
    pgxp_set_tolerance(0.5f);
    uint64_t tris = 0, clears = 0, seams = 0;
    // The counters are read before the request because the expected reply prints them. The request
    // draws nothing, so they must come back unchanged.
    gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
    GlDepthClearReasons why{};
    gl_renderer_pgxp_depth_clear_reasons(&why);
    const std::string got =
        run(handle_pgxp, "{\"position_fallback\":1,\"preserve_projection\":3,\"culling\":0,\"cpu_mode\":0}");
    char want[512];
    // counts[0] to counts[4] are printed as config, area, fill, threshold and present, in that
    // order, so a reordering of the reasons shows up here. preserve_projection was sent as 3 and
    // reads back as 1: the reply gives the state of the switch, not the number in the request.
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"enabled\":1,\"cpu_mode\":0,\"tolerance\":0.500,\"position_fallback\":1,"
        "\"preserve_projection\":1,\"culling\":0,\"suppress\":0,\"active\":%d,\"depth_buffer\":%d,"
        "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%"
        "llu,"
        "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
        pgxp_test_active(), gl_renderer_get_pgxp_depth(), (unsigned long long)tris,
        (unsigned long long)clears, (unsigned long long)seams, (unsigned long long)why.counts[0],
        (unsigned long long)why.counts[1], (unsigned long long)why.counts[2],
        (unsigned long long)why.counts[3], (unsigned long long)why.counts[4]);
    EXPECT_EQ(got, want);

    // geometry without texture keeps texture correction as it was.
    gpu_texture_correction_set(1);
    // A key that the request leaves out keeps its setting, so PGXP now rests on texture correction
    // alone and must stay on.
    run(handle_pgxp, "{\"geometry\":0}");
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    EXPECT_EQ(pgxp_enabled(), 1) << "texture correction keeps PGXP on";
    run(handle_pgxp, "{\"texture\":0}");
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
    // Both corrections are off at this point; one request brings both back, and PGXP with them.
    run(handle_pgxp, "{\"geometry\":1,\"texture\":1}");
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
}

TEST_F(GeometryCommands, switches_asked_mid_frame_land_at_the_frame_boundary) {
    // The starting values all differ from what the request asks for, so the checks below can tell
    // the reply's values from those in force.
    pgxp_set_tolerance(0.5f);
    pgxp_set_culling(0);
    gpu_texture_correction_set(0);
    gte_geometry_correction_set(0);
    // The handler is called without run's frame boundary. Its reply already shows the values as
    // they will be, such as tolerance 0.250, while the getters still return the old 0.5.
    debug_server_run_handler(handle_pgxp, 7, "{\"geometry\":1,\"culling\":1,\"tolerance\":0.25}");
    const std::string got(debug_reply_data(), debug_reply_len());
    EXPECT_NE(got.find("\"enabled\":1,\"cpu_mode\":"), std::string::npos) << got;
    EXPECT_NE(got.find("\"tolerance\":0.250,"), std::string::npos) << got;
    EXPECT_NE(got.find("\"culling\":1,"), std::string::npos) << got;
    // Nothing changes inside the frame.
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    EXPECT_EQ(pgxp_culling(), 0);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
    // One request with three keys leaves the pending mark at 1, and the boundary brings it back to
    // 0.
    EXPECT_EQ(debug_renderer_pending(), 1);
    // A later request in the same frame wins for its key only.
    debug_server_run_handler(handle_pgxp, 7, "{\"culling\":0}");
    // Culling was asked as 1 and then as 0, so 0 lands. Geometry 1 and tolerance 0.25 came from
    // the first request alone and must survive the second.
    debug_renderer_frame_boundary();
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(pgxp_culling(), 0);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.25f);
    EXPECT_EQ(debug_renderer_pending(), 0);
    run(handle_pgxp, "{\"geometry\":0}");
}

TEST_F(GeometryCommands, geom_correction_prints_every_counter_in_order) {
    const std::string got = run(handle_geom_correction, "{}");
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    // The loop below looks for these keys in this order. Other keys may stand between them without
    // failing it; swc2_stores is one such key and is checked apart.
    const char* keys[] = {"geometry_correction",
                          "texture_correction",
                          "geometry_vertex_hits",
                          "perspective_triangles",
                          "texcorr",
                          "attempts",
                          "no_depth",
                          "lookups",
                          "miss_unrecorded",
                          "miss_ambiguous",
                          "pgxp",
                          "enabled",
                          "tolerance",
                          "culling",
                          "dataflow_hit",
                          "tri_native",
                          "nclip_corrected",
                          "word",
                          "hit",
                          "no_z"};
    size_t at = 0;
    for (const char* k : keys) {
        // Each search starts where the previous key was found, so a key printed too early is
        // missed. The opening quote keeps "hit" from matching inside "dataflow_hit".
        const size_t next = got.find(std::string("\"") + k + "\":", at);
        ASSERT_NE(next, std::string::npos) << k;
        at = next;
    }
    EXPECT_NE(got.find("\"geometry_correction\":1,"), std::string::npos);
    EXPECT_NE(got.find("\"swc2_stores\":" + std::to_string(stat(PGXP_STAT_SWC2_STORES)) + ","),
              std::string::npos);
}

TEST_F(GeometryCommands, triangle_ring_lists_kept_records_oldest_first) {
    // Only the first vertex gets a precise position: 10.5 and 20.25 behind the integer point (10,
    // 20). The other five vertices of this test have no shadow and show what the ring prints in
    // that case.
    vertex_at(P + 4, xy(10, 20), fx(10.5), fx(20.25), 0);
    // Earlier tests may have left triangles in the ring, so sequence numbers and totals are taken
    // relative to this count.
    const uint64_t before = pgxp_tri_ring(nullptr, nullptr);
    // A frame number of their own lets the frame filter pick out exactly the two triangles sent
    // next.
    s_frame_count += 1;
    send_at(P, {0x20FFFFFFu, xy(10, 20), xy(60, 20), xy(10, 70)});
    send_at(P + 0x40, {0x20FFFFFFu, xy(300, 200), xy(310, 200), xy(300, 210)});
    const uint64_t total = pgxp_tri_ring(nullptr, nullptr);
    ASSERT_EQ(total, before + 2);
    const std::string f = std::to_string(uint32_t(s_frame_count));
    // A vertex word holds y in its upper half and x in its lower: 0x0014003C is y 20, x 60.
    // Without a shadow the position is the integer in 16.16 fixed point, so 60 prints as 60 *
    // 65536 = 3932160, and the two numbers after it are 0,0 instead of 1,0.
    const std::string t1 =
        "{\"seq\":" + std::to_string(before) + ",\"f\":" + f +
        ",\"a\":\"0x80030000\",\"op\":\"0x20\",\"pass\":0,\"v\":[[1,\"0x0014000A\",10,20," +
        std::to_string(fx(10.5)) + "," + std::to_string(fx(20.25)) +
        ",1,0],[2,\"0x0014003C\",60,20,3932160,1310720,0,0],[3,\"0x0046000A\",10,70,655360,4587520,0,0]]}";
    const std::string t2 =
        "{\"seq\":" + std::to_string(before + 1) + ",\"f\":" + f +
        ",\"a\":\"0x80030040\",\"op\":\"0x20\",\"pass\":0,\"v\":[[1,\"0x00C8012C\",300,200,19660800,"
        "13107200,0,0],[2,\"0x00C80136\",310,200,20316160,13107200,0,0],[3,\"0x00D2012C\",300,210,"
        "19660800,13762560,0,0]]}";
    // total counts the triangles recorded so far, not those that matched, so it is the same in the
    // replies that list nothing.
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":" + std::to_string(total);
    struct Case {
        std::string line, reply;
    } cases[] = {
        {"{\"count\":2}", head + ",\"count\":2,\"tris\":[" + t1 + "," + t2 + "]}"},
        {"{\"count\":0}", head + ",\"count\":1,\"tris\":[" + t2 + "]}"},  // clamped to 1: the newest
        {"{\"frame\":" + f + ",\"x0\":0,\"y0\":0,\"x1\":100,\"y1\":100}",
         head + ",\"count\":1,\"tris\":[" + t1 + "]}"},
        // x1 and y1 without x0: no box.
        {"{\"frame\":" + f + ",\"x1\":5,\"y1\":5}", head + ",\"count\":2,\"tris\":[" + t1 + "," + t2 + "]}"},
        {"{\"frame\":" + f + ",\"x0\":0,\"y0\":0,\"x1\":5,\"y1\":5}", head + ",\"count\":0,\"tris\":[]}"},
        {"{\"frame\":" + f + ",\"pass\":1}", head + ",\"count\":0,\"tris\":[]}"},
        {"{\"frame\":" + f + ",\"pass\":256}", head + ",\"count\":2,\"tris\":[" + t1 + "," + t2 + "]}"},
    };
    // The box from (0, 0) to (100, 100) keeps the first triangle and drops the one near (300,
    // 200); the box ending at (5, 5) misses both. Pass 1 matches nothing, yet 256 lists both pass
    // 0 records, so a pass number of that size must not empty the list.
    for (const Case& c : cases) {
        const std::string got = run(handle_pgxp_tri_ring, c.line.c_str());
        EXPECT_EQ(got, c.reply) << c.line;
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    }
}

TEST_F(GeometryCommands, store_ring_filters_by_range_pc_and_frame) {
    vertex_at(0x80040000u, xy(3, 4), fx(3.5), fx(4.0), 0);
    vertex_at(0x80040010u, xy(5, 6), fx(5.0), fx(6.5), 0);
    void* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_store_ring(&ring, &cap);
    // The capacity is a divisor below, so zero has to stop the test here.
    ASSERT_GT(cap, 0u);
    ASSERT_GE(total, 2u);
    const auto* r = static_cast<const PGXPStoreTrace*>(ring);
    // total counts stores without end while the ring wraps, so the newest record is at (total - 1)
    // % cap. With cap 4 and total 10, the last two stores would be in slots 0 and 1.
    const PGXPStoreTrace& a = r[(total - 2) % cap];
    const PGXPStoreTrace& b = r[(total - 1) % cap];
    // Builds the expected text from the ring's own record, because pc, frame and register depend
    // on how vertex_at performs the store and are not fixed by this test.
    auto rec = [](const PGXPStoreTrace& s) {
        char t[300];
        std::snprintf(
            t, sizeof t,
            "{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
            "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
            (unsigned long long)s.sequence, s.frame, s.pc, s.address, s.value, s.opcode, s.source_reg,
            s.source_current, s.source_flags, s.slot_flags, s.x, s.y);
        return std::string(t);
    };
    // These two checks tie the records to the stores made above, since the expected replies are
    // built from the records themselves and would otherwise agree with any pair.
    EXPECT_EQ(a.value, xy(3, 4));
    EXPECT_EQ(b.address & 0xFFFFu, 0x0010u);
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":" + std::to_string(total);
    char lohi[128];
    // The range is half open: b is listed because its address lies below b.address + 4. With both
    // bounds at a.address the range is empty, and with b.address as the upper bound only a is
    // left.
    std::snprintf(lohi, sizeof lohi, "{\"addr_lo\":\"%08X\",\"addr_hi\":\"%08X\"}", a.address, b.address + 4);
    char same[128];
    std::snprintf(same, sizeof same, "{\"addr_lo\":\"%08X\",\"addr_hi\":\"%08X\"}", a.address, a.address);
    char upto[128];
    std::snprintf(upto, sizeof upto, "{\"addr_lo\":\"%08X\",\"addr_hi\":\"%08X\"}", a.address, b.address);
    char bypc[128];
    // Both stores come from the same helper and may share a pc, so count 1 makes the reply take
    // the newer one, b.
    std::snprintf(bypc, sizeof bypc, "{\"pc\":\"%08X\",\"count\":1,\"frame\":%u}", b.pc, b.frame);
    struct Case {
        std::string line, reply;
    } cases[] = {
        {lohi, head + ",\"count\":2,\"stores\":[" + rec(a) + "," + rec(b) + "]}"},
        {same, head + ",\"count\":0,\"stores\":[]}"},
        {upto, head + ",\"count\":1,\"stores\":[" + rec(a) + "]}"},  // the upper bound is excluded
        {bypc, head + ",\"count\":1,\"stores\":[" + rec(b) + "]}"},
        {"{\"frame\":" + std::to_string(b.frame + 1) + "}", head + ",\"count\":0,\"stores\":[]}"},
    };
    for (const Case& c : cases) {
        const std::string got = run(handle_pgxp_store_ring, c.line.c_str());
        EXPECT_EQ(got, c.reply) << c.line;
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    }
}

TEST_F(GeometryCommands, shadows_stop_at_the_end_of_their_space) {
    // The space ends at slot 33, so a request for ten slots from 30 gives 30, 31, 32 and 33: four
    // entries, with keys 0x1E to 0x21.
    std::string got = run(handle_pgxp_shadow, "{\"space\":\"gpr\",\"index\":30,\"count\":10}");
    EXPECT_EQ(got.rfind("{\"id\":7,\"ok\":true,\"slots\":[{\"key\":\"0x0000001E\",", 0), 0u) << got;
    size_t slots = 0;
    for (size_t at = got.find("\"key\""); at != std::string::npos; at = got.find("\"key\"", at + 1)) ++slots;
    EXPECT_EQ(slots, 4u);
    EXPECT_NE(got.find("{\"key\":\"0x00000021\","), std::string::npos);
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;

    // This space is shorter: slot 31 (0x1F) is its last, so four of the five slots asked for are
    // left out.
    got = run(handle_pgxp_shadow, "{\"space\":\"gte\",\"index\":31,\"count\":5}");
    EXPECT_EQ(got.find("\"key\":\"0x00000020\""), std::string::npos);
    EXPECT_NE(got.find("\"key\":\"0x0000001F\""), std::string::npos);
    // A negative index gives an empty list; it is not pulled up to slot 0.
    EXPECT_EQ(run(handle_pgxp_shadow, "{\"space\":\"gpr\",\"index\":-3}"),
              "{\"id\":7,\"ok\":true,\"slots\":[]}");
    // The index plus 256 does not fit a 32-bit int, so an end computed carelessly would wrap to a
    // negative number and let the request through.
    EXPECT_EQ(run(handle_pgxp_shadow, "{\"space\":\"gpr\",\"index\":2147483647,\"count\":256}"),
              "{\"id\":7,\"ok\":true,\"slots\":[]}");

    // A memory word stored with SWC2 shows its precise position.
    vertex_at(0x80050000u, xy(7, 9), fx(7.25), fx(9.5), 300);
    const Shadow s = mem(0x80050000u);
    ASSERT_TRUE(s.exists);
    got = run(handle_pgxp_shadow, "{\"addr\":\"80050000\"}");
    char want[256];
    // z is printed as an unsigned 16-bit number, so the expected value goes through uint16_t
    // first; a negative z would otherwise come out as a large 32-bit one.
    std::snprintf(want, sizeof want,
                  "{\"id\":7,\"ok\":true,\"slots\":[{\"key\":\"0x80050000\",\"live\":%d,\"value\":\"0x%08X\","
                  "\"flags\":%u,"
                  "\"x16\":%d,\"y16\":%d,\"z\":%u}]}",
                  s.current, s.word, unsigned(s.flags), s.x, s.y, unsigned(uint16_t(s.z)));
    EXPECT_EQ(got, want);
    EXPECT_EQ(s.x, fx(7.25));
}

// Here a count of 0 really means none, unlike the triangle ring, which raises it to 1.
TEST_F(GeometryCommands, miss_ring_with_count_zero_is_an_empty_list) {
    const uint64_t total = pgxp_word_miss_ring(nullptr, nullptr);
    EXPECT_EQ(run(handle_pgxp_miss_ring, "{\"count\":0}"),
              "{\"id\":7,\"ok\":true,\"total\":" + std::to_string(total) + ",\"entries\":[]}");
    // The entries depend on the misses that earlier tests caused, so just the shape of the reply
    // is checked.
    const std::string got = run(handle_pgxp_miss_ring, "{\"count\":3}");
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;
}

// Odd requests still get one JSON value from every handler.
TEST_F(GeometryCommands, odd_requests_get_whole_replies) {
    // The lines mix broken JSON, values of the wrong type and the limits of int. FFFFFFFC with
    // count 256 starts at the last word of the 32-bit address space, so the second word already
    // lies past its end.
    const char* lines[] = {"",
                           "{",
                           "}",
                           "{\"count\":\"zz\",\"space\":\"\"}",
                           "{\"count\":-2147483648,\"frame\":2147483647,\"pass\":-2147483648}",
                           "{\"x0\":2147483647,\"y0\":-2147483648,\"x1\":-2147483648,\"y1\":2147483647}",
                           "{\"addr\":\"FFFFFFFC\",\"count\":256}",
                           "{\"space\":\"gte\",\"index\":2147483647,\"count\":2147483647}",
                           "{\"addr_lo\":\"zz\",\"addr_hi\":\"\",\"pc\":,\"frames\":0}",
                           "{\"offset\":2147483647,\"newest\":-1,\"tolerance\":\"\"}"};
    const DebugCommandHandler handlers[] = {
        handle_geom_correction, handle_pgxp,           handle_pgxp_tri_ring, handle_pgxp_store_ring,
        handle_pgxp_shadow,     handle_pgxp_miss_ring, handle_gte_ring_dump, handle_gte_intpl_dump,
        handle_gte_frame_stats, handle_gte_latch_dump};
    for (DebugCommandHandler h : handlers)
        for (const char* line : lines) {
            const std::string got = run(h, line);
            EXPECT_TRUE(reply_json::is_one_value(got)) << line << " -> " << got;
        }
    EXPECT_NEAR(pgxp_tolerance(), 0.5f, 1e-6) << "no odd line names a tolerance";
}

TEST(GeometryGte, gte_registers_and_empty_rings) {
    CPUState* const saved = debug_server_cpu();
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(run(handle_gte_state, "{}"), "{\"id\":7,\"ok\":false,\"error\":\"no cpu\"}");
    CPUState cpu{};
    for (int i = 0; i < 32; ++i) {
        // Each register gets a value of its own, such as 0x1F000001 for control register 31 and
        // 0xF000001F for data register 31, so swapped banks or a shifted index change the reply.
        cpu.gte_ctrl[i] = 0x01000000u * uint32_t(i) + 1;
        cpu.gte_data[i] = 0xF0000000u + uint32_t(i);
    }
    cpu.gte_ctrl[24] = 0x00A00000u;
    debug_server_set_cpu(&cpu);
    std::string want = "{\"id\":7,\"ok\":true,\"gte_exec\":0,\"gte_ctrl\":[";
    char w[16];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(w, sizeof w, "%s\"0x%08X\"", i ? "," : "", cpu.gte_ctrl[i]);
        want += w;
    }
    want += "],\"gte_data\":[";
    for (int i = 0; i < 32; ++i) {
        std::snprintf(w, sizeof w, "%s\"0x%08X\"", i ? "," : "", cpu.gte_data[i]);
        want += w;
    }
    want += "]}";
    EXPECT_EQ(run(handle_gte_state, "{}"), want);
    EXPECT_NE(want.find(",\"0x00A00000\","), std::string::npos);
    // The server was pointing at a local variable, so the old pointer must be back before the
    // function ends. The checks in between are EXPECTs, which do not return early.
    debug_server_set_cpu(saved);

    // The rows need rings into which nothing has been recorded in this process. An offset of -4 is
    // raised to 0, while 12 is echoed although it lies past the end of an empty ring.
    struct Row {
        DebugCommandHandler h;
        const char* line;
        const char* reply;
    } rows[] = {
        {handle_gte_ring_dump, "{}", "{\"id\":7,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}"},
        {handle_gte_ring_dump, "{\"count\":99999,\"newest\":0,\"frame\":3}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}"},
        {handle_gte_intpl_dump, "{\"offset\":-4}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}"},
        {handle_gte_intpl_dump, "{\"offset\":12,\"count\":0}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":12,\"entries\":[]}"},
        {handle_gte_frame_stats, "{\"frames\":100000}", "{\"id\":7,\"ok\":true,\"emitted\":0,\"frames\":[]}"},
        {handle_gte_latch_dump, "{\"count\":-1}",
         "{\"id\":7,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}"},
    };
    for (const Row& r : rows) {
        const std::string got = run(r.h, r.line);
        EXPECT_EQ(got, r.reply) << r.line;
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    }
}

}  // namespace
