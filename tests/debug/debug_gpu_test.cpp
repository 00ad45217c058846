// GPU state and command-stream commands: the GPU is driven through GP0/GP1
// on the software renderer, the timeline, NCLIP and flush-site stores through
// their owners' entry points, then each command runs as a handler and its
// reply is compared byte for byte. Empty stores and the server's GP1 trace are
// checked in fresh child processes, where nothing has written them yet.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "debug/debug_gpu.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "gl/gl_fixture.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gpu_gl_renderer.h"
#include "reply_json_check.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/gte.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "state/gpu_timeline.h"
#include "support/gp0_stream.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"
#include "support/ws_hooks_fixture.h"
#include "transport_fixture.h"

namespace {

// Runs one handler in-process and returns its reply text. The default id of 7 is what the expected
// replies begin with as "id":7. The string is built from pointer and length, and one trailing
// newline is dropped if there is one, so expected strings are written without it and an empty
// reply stays empty.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Declared apart from its definition because GCC takes the format attribute on a declaration, not
// after the declarator of a definition. It lets the compiler check the arguments against the
// format, hence the unsigned long long casts at the callers.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    // Output beyond 4095 characters is cut and still terminated by vsnprintf. Build longer
    // expectations by joining strings, as the GP1 rows do with their records.
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

bool is_json(const std::string& s) {
    return reply_json::is_one_value(s);
}

// Every object key in order of appearance (nested groups included).
std::vector<std::string> keys_of(const std::string& s) {
    std::vector<std::string> keys;
    for (size_t at = 0; (at = s.find('"', at)) != std::string::npos;) {
        // Quotes are taken in pairs, opening then closing, so the scan relies on strings without
        // escaped quotes. An unpaired quote at the end stops it.
        const size_t end = s.find('"', at + 1);
        if (end == std::string::npos) break;
        // A string is a key when a colon follows its closing quote directly. Values such as
        // "0x80010000" are followed by a comma, bracket or brace and are passed over.
        if (end + 1 < s.size() && s[end + 1] == ':') keys.push_back(s.substr(at + 1, end - at - 1));
        // Resuming after the closing quote keeps the pairing in step; resuming at it would take it
        // for the next opening quote.
        at = end + 1;
    }
    return keys;
}

// Spells pixels the way the peek replies do: four lower-case digits each, high digit first, with
// no separator. {0x7fe0, 0x03ff} gives "7fe003ff".
std::string quad_hex(std::initializer_list<uint16_t> px) {
    std::string s;
    for (uint16_t v : px) s += fmt("%04x", v);
    return s;
}

// Gives the tests a freshly initialised GPU on backend 0. The frame and cycle counters are globals
// that several tests overwrite with made-up values, so they are saved by the member initialisers,
// before SetUp runs, and put back in TearDown, which also runs after a failed ASSERT.
class GpuCommands : public ::testing::Test {
protected:
    uint64_t saved_frames = s_frame_count;
    uint64_t saved_cycles = psx_cycle_count;
    void SetUp() override {
        gr_set_backend(0);
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
        gpu_init();
        // Opens the drawing area fully so that primitives sent by a test are not clipped by
        // whatever area initialisation leaves.
        gp0::Stream().full_draw_area().send();
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        s_frame_count = saved_frames;
        psx_cycle_count = saved_cycles;
    }
};

// ---- gpu_state -------------------------------------------------------------

TEST_F(GpuCommands, gpu_state_lists_every_group_in_order) {
    // Picks values that differ from the full area set in SetUp, so the reply's [0,256,319,495] and
    // [0,256] can come only from these commands.
    gp0::Stream().draw_area_top_left(0, 256).draw_area_bottom_right(319, 495).draw_offset(0, 256).send();
    gpu_write_gp1(0x05000000u | (256u << 10) | 16u);  // display start (16, 256)
    const std::string reply = run(handle_gpu_state, "{}");
    ASSERT_TRUE(is_json(reply)) << reply;
    // Nested groups are flattened into one list, so names such as "configured", "active", "calls"
    // and "identity_43" occur more than once. The comparison is on the exact sequence: a key added
    // to, removed from or moved within the reply must be changed here at the same place.
    const std::vector<std::string> want = {"id",
                                           "ok",
                                           "display_x",
                                           "display_y",
                                           "width",
                                           "height",
                                           "screen_offset_y",
                                           "depth",
                                           "depth24",
                                           "disabled",
                                           "h_display",
                                           "v_display",
                                           "hres1",
                                           "hres2",
                                           "gpustat",
                                           "gp0_writes",
                                           "gp0_nop",
                                           "gp0_fill",
                                           "gp0_draw",
                                           "gp0_env",
                                           "gp0_copy",
                                           "draw_area",
                                           "draw_offset",
                                           "vertical_split",
                                           "active",
                                           "left_age",
                                           "right_age",
                                           "ws",
                                           "configured",
                                           "active",
                                           "game_mode",
                                           "present_native_43",
                                           "x_margin",
                                           "activation_margin",
                                           "squash",
                                           "mode",
                                           "nw_extra",
                                           "view_anchor",
                                           "view_left",
                                           "view_right",
                                           "view_shift",
                                           "view_padding",
                                           "bg2d_generations",
                                           "cur_frame",
                                           "last_tag_frame",
                                           "last_3d_frame",
                                           "gte_verts",
                                           "last_world3d_frame",
                                           "ovh_prims",
                                           "last_ovh_frame",
                                           "auto_ui",
                                           "configured",
                                           "in_place",
                                           "dense",
                                           "ot_rank",
                                           "candidates",
                                           "transforms",
                                           "aspect_cone",
                                           "calls",
                                           "identity_43",
                                           "vanilla_keep",
                                           "visible_keep",
                                           "guard_keep",
                                           "hysteresis_keep",
                                           "outside_reject",
                                           "queue_reject",
                                           "queue_highwater",
                                           "terrain_angle",
                                           "calls",
                                           "identity_43",
                                           "max_vanilla",
                                           "max_widened",
                                           "backdrop",
                                           "veto",
                                           "eval_frame",
                                           "rects",
                                           "full",
                                           "short",
                                           "x",
                                           "reveal",
                                           "canon_pct",
                                           "left_pct",
                                           "right_pct",
                                           "last_short",
                                           "evaluations",
                                           "short_frames"};
    EXPECT_EQ(keys_of(reply), want);
    // rfind with position 0 can match only at the start, so this is a prefix test. The two display
    // values are the halves of the GP1(05h) word above: 16 from the low bits, 256 from bit 10 up.
    EXPECT_EQ(reply.rfind("{\"id\":7,\"ok\":true,\"display_x\":16,\"display_y\":256,", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"draw_area\":[0,256,319,495],\"draw_offset\":[0,256],"), std::string::npos)
        << reply;
    // The counter is read after the reply was made. The two agree as long as the query itself
    // sends nothing to GP0.
    EXPECT_NE(reply.find(fmt("\"gp0_writes\":%llu,", (unsigned long long)gpu_get_gp0_count())),
              std::string::npos);
    EXPECT_NE(reply.find(fmt("\"cur_frame\":%llu,", (unsigned long long)s_frame_count)), std::string::npos);
    // The group values come from the widescreen record as it stands.
    WsDebugInfo w{};
    gpu_ws_get_debug(&w);
    EXPECT_NE(reply.find(fmt("\"squash\":[%d,%d],\"mode\":%d,", w.squash_num, w.squash_den, w.mode)),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find(fmt("\"ot_rank\":%u,", unsigned(w.auto_ui_ot_rank))), std::string::npos) << reply;
    // The status word is printed as the GPU's status read gives it.
    const size_t at = reply.find("\"gpustat\":\"0x");
    ASSERT_NE(at, std::string::npos);
    // The searched text is 13 characters long, and 13 + 8 = 21, so the closing quote and comma
    // must stand right after eight hex digits. The value itself is not pinned.
    EXPECT_EQ(reply.substr(at + 21, 2), "\",") << reply;
}

TEST_F(GpuCommands, gpu_state_reports_depth_and_disable) {
    struct Row {
        uint32_t mode;     // GP1(08h)
        uint32_t display;  // GP1(03h)
        const char* text;
    };
    // Bit 4 of GP1(08h) selects 24-bit colour and bit 0 of GP1(03h) turns the display off. GPU
    // state carries over from row to row, so each row writes both registers; the third row thereby
    // also shows the depth going back to 15.
    const Row rows[] = {
        {0x08000000u, 0x03000000u, "\"depth\":15,\"depth24\":0,\"disabled\":0,"},
        {0x08000010u, 0x03000000u, "\"depth\":24,\"depth24\":1,\"disabled\":0,"},
        {0x08000000u, 0x03000001u, "\"depth\":15,\"depth24\":0,\"disabled\":1,"},
    };
    for (const Row& r : rows) {
        gpu_write_gp1(r.mode);
        gpu_write_gp1(r.display);
        const std::string reply = run(handle_gpu_state, "{}");
        EXPECT_NE(reply.find(r.text), std::string::npos) << r.text << "\n" << reply;
        EXPECT_TRUE(is_json(reply));
    }
}

// The aspect-cone group gives each of the eight counters apart, as the
// cone decisions of a widened 16:9 run left them.
TEST(GpuCommandsWs, gpu_state_ws_group_follows_the_widescreen_decisions) {
    // This test does not use the fixture above, so it sets up the interpreter, GPU and widescreen
    // hooks itself and undoes that at the end. Its checks are all EXPECTs, which do not return
    // early, so the cleanup is still reached when one fails.
    CPUState cpu{};
    interp_boot(&cpu);
    gr_set_backend(0);
    gpu_init();
    ws_test::display_width(320);
    ws_test::clear_hooks();
    const uint64_t saved_frames = s_frame_count;
    s_frame_count = 5000;
    constexpr uint32_t kSite = 0x80120100u, kForward = 0x80140000u, kObject = 0x80150000u,
                       kCount = 0x80140010u;
    // The vector is stored as halfwords, x in the low half of the first word and y in the high
    // half, so 4096 << 16 puts 4096 in y. The next word holds z.
    interp_poke(kForward, 4096u << 16);  // forward (0, 4096, 0)
    interp_poke(kForward + 4, 0);
    interp_poke(kObject + 0x10, 3);  // object type 3
    // Encodes the MIPS instruction slti $2, $8, 724: opcode 0x0A, source register 8, target
    // register 2 and the immediate 724. The same 724 is handed over in cq, so the two must be
    // changed together.
    const uint32_t slti = (0x0Au << 26) | (8u << 21) | (2u << 16) | 724u;
    const int32_t cq[] = {724};
    const int obj[] = {4}, c1[] = {5}, c2[] = {6}, c3[] = {7}, guard[] = {0};
    // Bit 3 of the first mask corresponds to the object type 3 poked at kObject + 0x10, and 0x10
    // is also passed to the call below. Changing the type means changing the mask with it.
    const uint32_t counts[] = {kCount, 0, 0}, caps[] = {32, 0, 0}, masks[] = {1u << 3, 0, 0};
    gpu_ws_set_aspect_cone(&kSite, &slti, cq, obj, c1, c2, c3, guard, 1, kForward, 0x10, 40, 4, counts, caps,
                           masks);
    ws_test::widen(1);
    // Kept visible, kept by hysteresis, then rejected twice; the game culls each time.
    for (int lateral : {1300, 1400, 1600, 1400}) {
        // The frame advances before each decision, so the four calls run in frames 5001 to 5004
        // and the reply's cur_frame must read 5004.
        ++s_frame_count;
        psx_ws_aspect_cone_result(kSite, 1, kObject, lateral, 1000, 0);
    }
    const std::string reply = run(handle_gpu_state, "{}");
    EXPECT_TRUE(is_json(reply)) << reply;
    EXPECT_NE(reply.find("\"ws\":{\"configured\":1,"), std::string::npos) << reply;
    // The margin agrees with the squash: 320 pixels at 3/4 correspond to about 426, and half of
    // the 106 extra is 53 on each side.
    EXPECT_NE(
        reply.find(",\"x_margin\":53,\"activation_margin\":53,\"squash\":[3,4],\"mode\":1,\"nw_extra\":0,"),
        std::string::npos)
        << reply;
    // The four calls are fully accounted for: one visible keep, one hysteresis keep and two
    // outside rejects. The other counters must stay at 0, which shows that no decision is counted
    // under a second heading.
    EXPECT_NE(
        reply.find("\"aspect_cone\":{\"calls\":4,\"identity_43\":0,\"vanilla_keep\":0,\"visible_keep\":1,"
                   "\"guard_keep\":0,\"hysteresis_keep\":1,\"outside_reject\":2,\"queue_reject\":0,"
                   "\"queue_highwater\":["),
        std::string::npos)
        << reply;
    EXPECT_NE(reply.find(",\"cur_frame\":5004,"), std::string::npos) << reply;
    ws_test::clear_hooks();
    test_machine_release();
    s_frame_count = saved_frames;
}

// ---- gpu_opcodes -------------------------------------------------------------

std::map<std::string, unsigned long long> opcode_map(const std::string& reply) {
    // Turns the "opcodes" object of a reply into a map from key to count. The reply must contain
    // that object, since the search result is used unchecked. The 11 skipped characters are the
    // text "opcodes":{ with its quotes.
    std::map<std::string, unsigned long long> m;
    const std::string body = reply.substr(reply.find("\"opcodes\":{") + 11);
    for (size_t at = 0; (at = body.find("\"0x", at)) != std::string::npos;) {
        const std::string key = body.substr(at + 1, 4);
        // An entry looks like "0x28":5. The key is the four characters after the quote, and the
        // number starts 7 characters in, past both quotes, the key and the colon. stoull stops at
        // the comma or brace that follows.
        m[key] = std::stoull(body.substr(at + 7));
        at += 7;
    }
    return m;
}

TEST_F(GpuCommands, gpu_opcodes_counts_each_dispatched_command) {
    // The test compares differences between two replies, so commands already counted, such as
    // those sent in SetUp, do not disturb it.
    const std::string before = run(handle_gpu_opcodes, "{}");
    gp0::Stream()
        .fill(0x102040, 0, 0, 32, 16)
        .flat_quad(0x0000F8, {0, 0}, {8, 0}, {0, 8}, {8, 8})
        .shaded_quad({{0x112233, {0, 0}}, {0x445566, {8, 0}}, {0x778899, {0, 8}}, {0xAABBCC, {8, 8}}})
        .draw_area_top_left(0, 0)
        .draw_area_bottom_right(319, 239)
        .draw_offset(0, 0)
        .send();
    const std::string after = run(handle_gpu_opcodes, "{}");
    ASSERT_TRUE(is_json(after)) << after;
    EXPECT_EQ(after.rfind("{\"id\":7,\"ok\":true,\"opcodes\":{", 0), 0u);
    auto a = opcode_map(before), b = opcode_map(after);
    // A command counts once however many words it takes: the flat quad has five words and the
    // shaded one eight, yet 0x28 and 0x38 each rise by 1. An opcode absent from the first reply
    // reads as 0 from the map, so its first use passes as well.
    for (const char* op : {"0x02", "0x28", "0x38", "0xE3", "0xE4", "0xE5"}) EXPECT_EQ(b[op], a[op] + 1) << op;
    // Keys upper-case, in opcode order, each the GPU's own counter.
    unsigned last = 0;
    bool first = true;
    for (const auto& [key, n] : b) {
        const unsigned op = unsigned(std::stoul(key.substr(2), nullptr, 16));
        // Printing the parsed number again in upper case with two digits and comparing it with the
        // key catches lower-case or unpadded keys.
        EXPECT_EQ(fmt("0x%02X", op), key);
        EXPECT_TRUE(first || op > last);
        EXPECT_EQ(n, gpu_get_opcode_count(op)) << key;
        // The reply lists just the opcodes that have been used; an entry with a zero count fails
        // here.
        EXPECT_NE(n, 0u);
        last = op;
        first = false;
    }
}

// ---- GP0 ring ------------------------------------------------------------------

TEST_F(GpuCommands, gp0_ring_queries_answer_the_empty_ring) {
    struct Row {
        DebugCommandHandler h;
        const char* line;
        const char* want;
    };
    // Frame 0 is a valid frame and is answered with an empty list. A negative frame or one given
    // as a string gets the same error as an absent one. Counts that are far too large or negative
    // are not errors, and the largest int is still accepted as a frame.
    const Row rows[] = {
        {handle_gpu_ring_stats, "{}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_"
         "frame\":0}"},
        {handle_gpu_frame_dump, "{\"frame\":3}",
         "{\"id\":7,\"ok\":true,\"frame\":3,\"count\":0,\"max_words\":12,\"entries\":[]}"},
        {handle_gpu_frame_dump, "{\"frame\":0,\"count\":999999}",
         "{\"id\":7,\"ok\":true,\"frame\":0,\"count\":0,\"max_words\":12,\"entries\":[]}"},
        {handle_gpu_frame_dump, "{\"frame\":2147483647,\"count\":-5}",
         "{\"id\":7,\"ok\":true,\"frame\":2147483647,\"count\":0,\"max_words\":12,\"entries\":[]}"},
        {handle_gpu_frame_dump, "{}", "{\"id\":7,\"ok\":false,\"error\":\"missing frame\"}"},
        {handle_gpu_frame_dump, "{\"frame\":-1}", "{\"id\":7,\"ok\":false,\"error\":\"missing frame\"}"},
        {handle_gpu_frame_dump, "{\"frame\":\"x\"}", "{\"id\":7,\"ok\":false,\"error\":\"missing frame\"}"},
    };
    for (const Row& r : rows) {
        const std::string reply = run(r.h, r.line);
        EXPECT_EQ(reply, r.want) << r.line;
        EXPECT_TRUE(is_json(reply)) << r.line;
    }
}

// ---- shaded-quad capture ---------------------------------------------------------

TEST_F(GpuCommands, quads_are_captured_while_armed_and_kept_after_reading) {
    // Arms the capture. Quads sent before this call would not be in the list.
    EXPECT_EQ(run(handle_capture_quads, "{}"), "{\"id\":7,\"ok\":true}");
    gp0::Stream()
        .draw_offset(10, 20)
        .flat_quad(0x0000F8, {0, 0}, {8, 0}, {0, 8}, {8, 8})  // not Gouraud: not kept
        .shaded_quad({{0x112233, {0, 0}}, {0x445566, {30, 0}}, {0x778899, {0, 40}}, {0xAABBCC, {30, 40}}})
        .send();
    // Vertices are stored after the drawing offset is added: with offset (10,20) the corner
    // {30,40} becomes 40,60. They keep the order in which they were sent, and so do the four
    // colours. Count 1 also proves that the flat quad was skipped.
    const char* one =
        "{\"id\":7,\"ok\":true,\"count\":1,\"quads\":[{\"v\":[10,20,40,20,10,60,40,60],"
        "\"c\":[\"0x112233\",\"0x445566\",\"0x778899\",\"0xAABBCC\"]}]}";
    EXPECT_EQ(run(handle_get_quads, "{}"), one);
    // Reading disarmed: a later quad is not kept, and the records stay.
    gp0::Stream()
        .shaded_quad({{0x010101, {0, 0}}, {0x010101, {4, 0}}, {0x010101, {0, 4}}, {0x010101, {4, 4}}})
        .send();
    EXPECT_EQ(run(handle_get_quads, "{}"), one);

    // Arming again empties the store, so reading straight afterwards gives no quads, although a
    // record was there a moment ago.
    run(handle_capture_quads, "{}");
    EXPECT_EQ(run(handle_get_quads, "{}"), "{\"id\":7,\"ok\":true,\"count\":0,\"quads\":[]}");

    run(handle_capture_quads, "{}");
    gp0::Stream s;
    // The offset is GPU state and would still be (10,20) from the first batch. It is zeroed so
    // that the expected coordinates equal the ones sent.
    s.draw_offset(0, 0);
    for (int i = 0; i < 40; ++i)
        s.shaded_quad(
            {{0x000001u + i, {i, 0}}, {0x000002, {i + 4, 0}}, {0x000003, {i, 4}}, {0x000004, {i + 4, 4}}});
    s.send();
    const std::string full = run(handle_get_quads, "{}");
    ASSERT_TRUE(is_json(full)) << full;
    // Forty quads are sent and the store holds 32. The first record is quad 0, so a full store
    // refuses new quads and does not overwrite old ones.
    EXPECT_EQ(full.rfind("{\"id\":7,\"ok\":true,\"count\":32,\"quads\":[{\"v\":[0,0,4,0,0,4,4,4]", 0), 0u)
        << full;
    size_t records = 0;
    for (size_t at = full.find("\"v\":"); at != std::string::npos; at = full.find("\"v\":", at + 1))
        ++records;
    EXPECT_EQ(records, 32u);
    // Quad 31 is the last one to fit. Its x starts at 31 and its first colour is 0x000001 + 31 =
    // 0x000020, so both its position and its colour identify it. Quads 32 to 39 are dropped.
    EXPECT_NE(full.find("{\"v\":[31,0,35,0,31,4,35,4],\"c\":[\"0x000020\""), std::string::npos);
}

// ---- vram_peek --------------------------------------------------------------------

TEST_F(GpuCommands, vram_peek_reads_pixels_and_zero_outside) {
    // The 8 by 2 block at (1016,510) fills the bottom right corner of the 1024 by 512 VRAM, so a
    // peek can run off the right and lower edges. The origin block does the same for the left and
    // upper edges.
    std::vector<uint16_t> corner(8 * 2), origin = {0x7fe0, 0x03ff, 0x8001, 0x1234};
    // Makes the value tell the place: the pixel at (1016 + c, 510 + r) is 0x1000 + 8r + c. For
    // example (1022,511) has r = 1 and c = 6, which gives 0x100e.
    for (int i = 0; i < 16; ++i) corner[i] = uint16_t(0x1000 + i);
    gp0::Stream().upload(1016, 510, 8, 2, corner).upload(0, 0, 4, 1, origin).send();
    const std::string z4 = "0000000000000000";
    struct Row {
        const char* line;
        std::string want;
    };
    // Pixels outside VRAM read as zero and do not wrap round. From x 1020 with width 8, columns
    // 1020 to 1023 give 0x1004 to 0x1007 and the other four are zeros, not the origin pixels
    // 0x7fe0 onwards. The echoed x and y are the ones asked for, even when negative. The rows at
    // the int limits check that adding the width to x neither wraps into VRAM nor fails.
    const Row rows[] = {
        {"{}", "{\"id\":7,\"ok\":true,\"x\":0,\"y\":0,\"w\":8,\"h\":1,\"hex\":\"" +
                   quad_hex({0x7fe0, 0x03ff, 0x8001, 0x1234}) + z4 + "\"}"},
        {"{\"x\":1020,\"y\":510,\"w\":8}",
         "{\"id\":7,\"ok\":true,\"x\":1020,\"y\":510,\"w\":8,\"h\":1,\"hex\":\"" +
             quad_hex({0x1004, 0x1005, 0x1006, 0x1007}) + z4 + "\"}"},
        {"{\"x\":1022,\"y\":511,\"w\":2,\"h\":2}",
         "{\"id\":7,\"ok\":true,\"x\":1022,\"y\":511,\"w\":2,\"h\":2,\"hex\":\"" +
             quad_hex({0x100e, 0x100f}) + "00000000\"}"},
        {"{\"x\":-2,\"y\":0,\"w\":4}",
         "{\"id\":7,\"ok\":true,\"x\":-2,\"y\":0,\"w\":4,\"h\":1,\"hex\":\"00000000" +
             quad_hex({0x7fe0, 0x03ff}) + "\"}"},
        {"{\"x\":0,\"y\":-1,\"w\":2,\"h\":2}",
         "{\"id\":7,\"ok\":true,\"x\":0,\"y\":-1,\"w\":2,\"h\":2,\"hex\":\"00000000" +
             quad_hex({0x7fe0, 0x03ff}) + "\"}"},
        {"{\"x\":2147483647,\"y\":2147483647,\"w\":2}",
         "{\"id\":7,\"ok\":true,\"x\":2147483647,\"y\":2147483647,\"w\":2,\"h\":1,\"hex\":\"00000000\"}"},
        {"{\"x\":-2147483648,\"w\":1,\"h\":-3}",
         "{\"id\":7,\"ok\":true,\"x\":-2147483648,\"y\":0,\"w\":1,\"h\":1,\"hex\":\"0000\"}"},
    };
    for (const Row& r : rows) {
        const std::string reply = run(handle_vram_peek, r.line);
        EXPECT_EQ(reply, r.want) << r.line;
        EXPECT_TRUE(is_json(reply)) << r.line;
    }
    // w and h clamp to 1..128.
    const struct {
        const char* line;
        int w, h;
    } clamps[] = {{"{\"w\":1000,\"h\":0}", 128, 1},
                  {"{\"w\":0,\"h\":500}", 1, 128},
                  {"{\"w\":128,\"h\":128}", 128, 128}};
    for (const auto& c : clamps) {
        const std::string reply = run(handle_vram_peek, c.line);
        ASSERT_TRUE(is_json(reply)) << c.line;
        EXPECT_NE(reply.find(fmt("\"w\":%d,\"h\":%d,\"hex\":\"", c.w, c.h)), std::string::npos) << c.line;
        // The 7 skipped characters are the text "hex":" itself, and the 2 subtracted below are the
        // closing quote and brace. What remains must be four digits per pixel, so the largest
        // peek, 128 by 128, yields 65536 digits with nothing cut off.
        const size_t from = reply.find("\"hex\":\"") + 7;
        EXPECT_EQ(reply.size() - from - 2, size_t(4 * c.w * c.h)) << c.line;
    }
}

// ---- gpu_timeline --------------------------------------------------------------------

std::string event(uint64_t seq, uint64_t cycle, uint32_t frame, const char* kind, uint32_t v, uint32_t aux) {
    // The value and the extra field are printed unsigned, so a note made with -1 is expected as
    // 4294967295.
    return fmt("[%llu,%llu,%u,\"%s\",%u,%u]", (unsigned long long)seq, (unsigned long long)cycle, frame, kind,
               v, aux);
}

// Builds the start of a timeline reply from the store itself, because earlier tests in the same
// process may have left events there. The "frames" pair holds the frames of the oldest and newest
// stored events, not of the requested window. At least one event must have been noted, since total
// - 1 is looked up.
std::string timeline_head(uint64_t total) {
    const uint64_t oldest = total > GPU_TIMELINE_SIZE ? total - GPU_TIMELINE_SIZE : 0;
    GpuTimelineRecord a{}, b{};
    gpu_timeline_get(oldest, &a);
    gpu_timeline_get(total - 1, &b);
    return fmt("{\"id\":7,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[",
               (unsigned long long)total, a.frame, b.frame);
}

TEST_F(GpuCommands, gpu_timeline_lists_the_events_of_the_frame_window) {
    gpu_timeline_set_frozen(0);
    // Sequence numbers run on across tests. The total before the first note is the number that
    // note will get, so the expected events are counted from base.
    const uint64_t base = gpu_timeline_total();
    s_frame_count = 700000;
    psx_cycle_count = 5000;
    gpu_timeline_note(1, 3, 4);
    s_frame_count = 700001;
    psx_cycle_count = 6000;
    gpu_timeline_note(9, -1, 7);
    s_frame_count = 700009;
    psx_cycle_count = 7000;
    // Kind 42 has no name and is listed as "?", where kinds 1 and 9 print as "vblank" and "fill".
    // The event is still reported with its fields; 0x10 comes out in decimal as 16.
    gpu_timeline_note(42, 0, 0x10);
    const uint64_t total = base + 3;
    const std::string head = timeline_head(total);
    const std::string e0 = event(base, 5000, 700000, "vblank", 3, 4);
    const std::string e1 = event(base + 1, 6000, 700001, "fill", 4294967295u, 7);
    const std::string e2 = event(base + 2, 7000, 700009, "?", 0, 16);
    struct Row {
        const char* line;
        std::string want;
    };
    // The window includes both ends. With no arguments it runs from 700002 to 700009, so the event
    // in 700001 just misses it; with "to" at 700008 it starts at 700001 and takes that event in. A
    // window without events is a valid empty answer, whereas a negative "to" is refused even when
    // "from" is lower still.
    const Row rows[] = {
        // to: the newest event's frame; from: seven frames before it.
        {"{}", head + e2 + "],\"truncated\":false}"},
        {"{\"to\":700008}", head + e1 + "],\"truncated\":false}"},
        {"{\"from\":700000,\"to\":700001}", head + e0 + "," + e1 + "],\"truncated\":false}"},
        {"{\"from\":700000,\"to\":700009}", head + e0 + "," + e1 + "," + e2 + "],\"truncated\":false}"},
        {"{\"from\":700002,\"to\":700008}", head + "],\"truncated\":false}"},
        {"{\"from\":10,\"to\":5}", "{\"id\":7,\"ok\":false,\"error\":\"to < from\"}"},
        {"{\"to\":-5}", "{\"id\":7,\"ok\":false,\"error\":\"to < from\"}"},
        {"{\"from\":-100,\"to\":-1}", "{\"id\":7,\"ok\":false,\"error\":\"to < from\"}"},
    };
    for (const Row& r : rows) {
        const std::string reply = run(handle_gpu_timeline, r.line);
        EXPECT_EQ(reply, r.want) << r.line;
        EXPECT_TRUE(is_json(reply)) << r.line;
    }
}

TEST_F(GpuCommands, gpu_timeline_stops_at_4096_events_and_skips_overwritten_ones) {
    gpu_timeline_set_frozen(0);
    s_frame_count = 710000;
    gpu_timeline_note(2, 1, 1);  // overwritten below
    s_frame_count = 710001;
    // Taken after the note for frame 710000, so base is the number of the first of the 5000 events
    // that follow.
    const uint64_t base = gpu_timeline_total();
    for (int i = 0; i < 5000; ++i) gpu_timeline_note(3, i, 0);
    std::string reply = run(handle_gpu_timeline, "{\"from\":710001,\"to\":710001}");
    ASSERT_TRUE(is_json(reply));
    size_t n = 0;
    for (size_t at = reply.find(",710001,\"draw_area\","); at != std::string::npos;
         at = reply.find(",710001,\"draw_area\",", at + 1))
        ++n;
    // Of the 5000 events in this frame 4096 are listed. As the list begins with base, it is the
    // newest 904 that are left out, and the truncated flag reports it.
    EXPECT_EQ(n, 4096u);
    EXPECT_NE(reply.find("\"events\":[[" + std::to_string(base) + ","), std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - 17), "\"truncated\":true}");

    // Writes one full store of new events, so that none of the earlier ones survives. The frame
    // counter still stands at 710001, hence no new event falls in frame 710000. The empty reply
    // must say truncated false: overwritten events do not count as a cut list.
    for (uint32_t i = 0; i < GPU_TIMELINE_SIZE; ++i) gpu_timeline_note(3, 0, 0);
    reply = run(handle_gpu_timeline, "{\"from\":710000,\"to\":710000}");
    EXPECT_EQ(reply, timeline_head(gpu_timeline_total()) + "],\"truncated\":false}");
}

// ---- nclip_stats ---------------------------------------------------------------------

TEST_F(GpuCommands, nclip_stats_reports_before_reset_and_switch) {
    // The exact switch outlives this test, so its value is kept and restored in the last line.
    const int saved_exact = gte_nclip_exact_enabled();
    gte_nclip_stats_reset();
    gte_nclip_exact_set_enabled(1);
    // The current frame is recorded with a site; this 33 returns as the last number of the
    // expected site row.
    s_frame_count = 33;
    gte_nclip_exact_sign(100, 0x80012340u);
    gte_nclip_exact_sign(-4, 0x80012340u);
    // Formats an expected reply. The enabled flag and the three precise counters are taken from
    // their owners at the time of the call, so a test line states just the exact switch and the
    // two lists.
    auto want = [](int exact, const char* funcs, const char* sites) {
        uint64_t h = 0, f = 0, d = 0;
        gte_nclip_precise_stats(&h, &f, &d);
        return fmt(
            "{\"id\":7,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
            "\"disagreements\":%llu,\"funcs\":[%s],\"sites\":[%s]}",
            gpu_ws_precise_nclip_enabled() ? 1 : 0, exact, (unsigned long long)h, (unsigned long long)f,
            (unsigned long long)d, funcs, sites);
    };
    // Both calls above used the address 0x80012340, so they share one row and do not make two.
    const char* site = "[\"0x80012340\",2,0,2,33]";
    EXPECT_EQ(run(handle_nclip_stats, "{}"), want(1, "", site));
    // The reply is the state before the reset and the switch.
    EXPECT_EQ(run(handle_nclip_stats, "{\"reset\":1,\"exact\":0}"), want(1, "", site));
    EXPECT_EQ(gte_nclip_exact_enabled(), 0);
    // The reply shows the switch at 0 and an empty site list, the effects of the previous command.
    // The 5 sent here then turns the switch on, and it reads back as 1, not 5.
    EXPECT_EQ(run(handle_nclip_stats, "{\"exact\":5}"), want(0, "", ""));
    EXPECT_EQ(gte_nclip_exact_enabled(), 1);
    EXPECT_EQ(run(handle_nclip_stats, "{\"exact\":-1}"), want(1, "", ""));
    EXPECT_EQ(gte_nclip_exact_enabled(), 1);

    // A full site table still makes one object.
    for (uint32_t k = 1; k <= 300; ++k) gte_nclip_exact_sign(1, 0x80000000u + k * 4);
    // 300 different addresses were noted but the table has room for 256, so 44 of them get no row.
    const std::string full = run(handle_nclip_stats, "{\"reset\":1}");
    EXPECT_TRUE(is_json(full)) << full;
    size_t n = 0;
    for (size_t at = full.find("[\"0x8"); at != std::string::npos; at = full.find("[\"0x8", at + 1)) ++n;
    EXPECT_EQ(n, 256u);
    gte_nclip_exact_set_enabled(saved_exact);
}

// ---- batch_sites ---------------------------------------------------------------------

TEST_F(GpuCommands, batch_sites_lists_both_tables_in_slot_order) {
    glr::sites_reset();
    // Three notes for the same number raise one entry to 3; they do not fill three slots.
    for (int i = 0; i < 3; ++i) glr::site_note(0, 5033);
    // 5033 and 5161 both leave remainder 41 when divided by 128. The second therefore moves on to
    // the following slot, and the reply shows it after the first with its own count.
    glr::site_note(0, 5033 + 128);  // same slot: the next one
    glr::site_note(1, 5050);
    EXPECT_EQ(run(handle_batch_sites, "{}"),
              "{\"id\":7,\"ok\":true,\"tex\":[[5033,3],[5161,1]],\"flat\":[[5050,1]]}");
    glr::sites_reset();
    EXPECT_EQ(run(handle_batch_sites, "{}"), "{\"id\":7,\"ok\":true,\"tex\":[],\"flat\":[]}");

    // Both tables full: every occupied slot is listed, in slot order.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 128; ++i)
            for (int k = 0; k <= t; ++k) glr::site_note(t, 1000000 + i);
    // The loops note 128 neighbouring numbers per table, once each in the first and twice each in
    // the second, so the counts 1 and 2 tell the tables apart.
    const std::string full = run(handle_batch_sites, "{}");
    EXPECT_TRUE(is_json(full)) << full;
    // 1000000 leaves remainder 64 when divided by 128, so slot 0 belongs to 1000064 and the last
    // slot to 1000063. Slot order thus differs from the order in which the numbers were noted,
    // which is why the list starts in the middle of the range.
    EXPECT_EQ(full.rfind("{\"id\":7,\"ok\":true,\"tex\":[[1000064,1],[1000065,1],", 0), 0u) << full;
    EXPECT_NE(full.find("[1000063,1]],\"flat\":[[1000064,2],"), std::string::npos) << full;
    EXPECT_EQ(full.substr(full.size() - 13), "[1000063,2]]}") << full;
    glr::sites_reset();
}

// ---- fresh processes -------------------------------------------------------------------

void fresh_rows() {
    struct Row {
        DebugCommandHandler h;
        const char* want;
    };
    // The timeline and the quad store answer with empty lists before first use, but the GP1 trace
    // answers with an error, as its ring exists only once the server has been initialised. The
    // timeline's frames pair is [0,0] when there is no event to take frames from.
    const Row rows[] = {
        {handle_gpu_timeline,
         "{\"id\":7,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}"},
        {handle_get_quads, "{\"id\":7,\"ok\":true,\"count\":0,\"quads\":[]}"},
        {handle_gp1_dump, "{\"id\":7,\"ok\":false,\"error\":\"gp1 trace not initialized\"}"},
    };
    for (const Row& r : rows) EXPECT_EQ(run(r.h, "{}"), r.want);
}

// Nothing has written these stores in a process that just started.
TEST(GpuCommandsFresh, stores_never_written_answer_their_empty_forms) {
    // In this style the child starts the test program anew and runs only this test. The default
    // style would fork the present process and hand the child every store that earlier tests have
    // filled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Checks that fail in the child are not counted in the parent, so the child turns them into
    // exit code 1 and the parent tests for 0.
    EXPECT_EXIT(
        {
            fresh_rows();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The expected text of a record written by put_gp1 with the same seq and frame. The constants in
// the two functions must stay in step, field by field.
std::string gp1_record(uint64_t seq, uint32_t frame) {
    return fmt(
        "{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x80010000\",\"pc\":\"0x80010004\",\"cpu_pc\":"
        "\"0x80010008\","
        "\"ra\":\"0x8001000C\",\"sp\":\"0x801FFF00\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\","
        "\"sr\":\"0x40000401\",\"epc\":\"0x80010010\",\"frame\":%u}",
        (unsigned long long)seq, 0x05000000u + unsigned(seq & 0xFFFF), frame);
}

// Slot and sequence number are separate arguments because they part after one lap: sequence 524289
// belongs in slot 1. The initialiser is positional, so it depends on the order of the members in
// DebugGp1TraceRecord. The value carries the low 16 bits of seq, which makes most neighbouring
// records distinguishable.
void put_gp1(DebugGp1TraceRecord* slots, uint32_t slot, uint64_t seq, uint32_t frame) {
    slots[slot] = DebugGp1TraceRecord{seq,         0x05000000u + unsigned(seq & 0xFFFF),
                                      0x80010000u, 0x80010004u,
                                      0x80010008u, 0x8001000Cu,
                                      0x801FFF00u, 1u,
                                      2u,          0x40000401u,
                                      0x80010010u, frame};
}

void gp1_rows() {
    ASSERT_GT(karvo_test::start_debug_server(), 0);
    // Once the server runs, an empty trace is a successful answer with total 0, unlike the error
    // given before initialisation.
    EXPECT_EQ(run(handle_gp1_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}");
    DebugRing* ring = debug_ring(DEBUG_RING_GP1_TRACE);
    auto* slots = static_cast<DebugGp1TraceRecord*>(
        debug_ring_slots(DEBUG_RING_GP1_TRACE, uint32_t(sizeof(DebugGp1TraceRecord))));
    ASSERT_NE(slots, nullptr);
    for (uint32_t i = 0; i < 5; ++i) put_gp1(slots, i, i, 10 + i);
    // The records are put into the slots directly, so the ring's own bookkeeping must be set by
    // hand: head is the slot to be written next and seq is the number of records written so far.
    // Without this the dump would still report an empty ring.
    ring->head = 5;
    ring->seq = 5;
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":5,\"available\":5,\"entries\":[";
    struct Row {
        const char* line;
        std::string want;
    };
    // Entries run oldest first unless "newest" is set, which starts at record 4 and goes
    // backwards. Both frame limits are inclusive: 11 to 12 gives two records. A count of 0 is
    // raised to 1, and a range that matches nothing still reports total and available for the
    // whole ring.
    const Row rows[] = {
        {"{}", head + gp1_record(0, 10) + "," + gp1_record(1, 11) + "," + gp1_record(2, 12) + "," +
                   gp1_record(3, 13) + "," + gp1_record(4, 14) + "],\"emitted\":5}"},
        {"{\"newest\":1,\"count\":2}",
         head + gp1_record(4, 14) + "," + gp1_record(3, 13) + "],\"emitted\":2}"},
        {"{\"frame_lo\":11,\"frame_hi\":12}",
         head + gp1_record(1, 11) + "," + gp1_record(2, 12) + "],\"emitted\":2}"},
        {"{\"count\":0}", head + gp1_record(0, 10) + "],\"emitted\":1}"},
        {"{\"frame_lo\":20}", head + "],\"emitted\":0}"},
    };
    for (const Row& r : rows) {
        const std::string reply = run(handle_gp1_dump, r.line);
        EXPECT_EQ(reply, r.want) << r.line;
        EXPECT_TRUE(is_json(reply)) << r.line;
    }
    // Past one lap: oldest first starts at the head.
    const uint64_t lap = 524288;
    // Overwrites slots 0 to 2 with sequences 524288 to 524290, leaving the old records 3 and 4 as
    // the oldest that this test wrote.
    for (uint32_t i = 0; i < 3; ++i) put_gp1(slots, i, lap + i, 20 + i);
    ring->head = 3;
    ring->seq = lap + 3;
    const std::string lap_head = "{\"id\":7,\"ok\":true,\"total\":524291,\"available\":524288,\"entries\":[";
    // The walk goes from slot 3 to the end of the ring and then through slots 0 to 2. Slots from 5
    // up have not been filled yet, and the lower limit of frame 10 keeps them out of the list.
    const Row lap_rows[] = {
        {"{\"frame_lo\":10}", lap_head + gp1_record(3, 13) + "," + gp1_record(4, 14) + "," +
                                  gp1_record(lap, 20) + "," + gp1_record(lap + 1, 21) + "," +
                                  gp1_record(lap + 2, 22) + "],\"emitted\":5}"},
        {"{\"newest\":1,\"count\":2}",
         lap_head + gp1_record(lap + 2, 22) + "," + gp1_record(lap + 1, 21) + "],\"emitted\":2}"},
    };
    for (const Row& r : lap_rows) EXPECT_EQ(run(handle_gp1_dump, r.line), r.want) << r.line;
    // Many records asked of a full ring: sized by the records, cut whole.
    for (uint32_t i = 5; i < lap; ++i) put_gp1(slots, i, i, 10);
    const std::string big = run(handle_gp1_dump, "{\"count\":20000}");
    EXPECT_TRUE(is_json(big));
    // A record takes a little over 200 characters, so this reply runs to more than four million.
    // Records contain no square bracket, so the last one closes the list, and the exact tail shows
    // that the reply was neither cut short nor ended inside a record.
    EXPECT_EQ(big.substr(big.rfind(']')), "],\"emitted\":20000}");
    debug_server_shutdown();
}

// The real init runs in a child: a server started here would change what
// later tests of this program see.
TEST(GpuCommandsFresh, gp1_dump_walks_the_trace_of_an_initialised_server) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The server's console output is captured and thrown away so that it does not mix with the
    // test log. Failure messages printed inside gp1_rows go the same way, so a failed check
    // appears here just as exit code 1; to see the message, take the capture out for a while.
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            gp1_rows();
            testing::internal::GetCapturedStdout();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- on OpenGL ----------------------------------------------------------------------

class GpuCommandsGl : public karvo_gl::GlFixture {};

// Appends one string and a zero byte. The probe delivers a single byte buffer, and the zero keeps
// the replies apart; JSON text contains no raw zero byte.
void put_text(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// Reverses put_text. Each zero byte opens a new string, so after the last terminator an empty one
// is left over, which pop_back removes: the bytes "ab", 0, "cd", 0 give "ab" and "cd". An empty
// buffer gives an empty list.
std::vector<std::string> texts(const std::vector<uint8_t>& b) {
    std::vector<std::string> v(1);
    for (uint8_t c : b) {
        if (c)
            v.back() += char(c);
        else
            v.emplace_back();
    }
    v.pop_back();
    return v;
}

// What the GPU drew reaches vram_peek: the CPU copy is brought up to date
// first (the render thread, when it records ahead, hands the context back),
// and that flush shows in the batch-flush tables.
TEST_F(GpuCommandsGl, vram_peek_reads_what_the_gpu_drew) {
    // Runs the same scene without the render thread and with it recording up to 8 ahead. Both must
    // give identical pixels.
    for (int ahead : {0, 8}) {
        SCOPED_TRACE(ahead);
        karvo_gl::SceneRun r;
        // The order of the calls matters: the peeks come first because reading VRAM forces the
        // pending quad to be drawn, and batch_sites is asked afterwards so that it can show that
        // flush.
        r.probe = [](std::vector<uint8_t>& out) {
            put_text(out, run(handle_vram_peek,
                              "{\"cmd\":\"vram_peek\",\"id\":7,\"x\":100,\"y\":50,\"w\":4,\"h\":2}"));
            put_text(out,
                     run(handle_vram_peek, "{\"cmd\":\"vram_peek\",\"id\":7,\"x\":214,\"y\":104,\"w\":4}"));
            put_text(out, run(handle_batch_sites, "{\"cmd\":\"batch_sites\",\"id\":7}"));
            put_text(out, run(handle_gpu_state, "{\"cmd\":\"gpu_state\",\"id\":7}"));
        };
        const karvo_gl::SceneResult got = gl(
            [ahead] {
                // Clears the tables first, so that a flat entry found later comes from this scene
                // and not from an earlier run.
                glr::sites_reset();
                if (ahead) {
                    ASSERT_TRUE(gl_renderer_render_thread_start(ahead));
                }
                // The fill covers x 96 to 111 and y 48 to 55, multiples of 16 in x as the hardware
                // fill works in steps of 16. The first peek, 4 by 2 at (100,50), lies wholly
                // inside it.
                gp0::Stream()
                    .fill(0x0000F8, 96, 48, 16, 8)                                        // red 31: 0x001F
                    .flat_quad(0xF80000, {200, 100}, {216, 100}, {200, 108}, {216, 108})  // blue 31: 0x7C00
                    .send();
                // Needed just when the render thread was started: it closes the recorded frame
                // before the probe runs.
                if (ahead) gl_renderer_render_thread_frame_boundary();
            },
            1, r);
        ASSERT_TRUE(got.ok);
        const std::vector<std::string> t = texts(got.probe);
        // Must stop the test on a mismatch, since the lines below index the four replies directly.
        ASSERT_EQ(t.size(), 4u);
        EXPECT_EQ(t[0], "{\"id\":7,\"ok\":true,\"x\":100,\"y\":50,\"w\":4,\"h\":2,\"hex\":\"" +
                            quad_hex({0x001f, 0x001f, 0x001f, 0x001f}) +
                            quad_hex({0x001f, 0x001f, 0x001f, 0x001f}) + "\"}");
        // The quad's right edge at 216 is exclusive, so of the columns 214 to 217 the first two
        // are blue and the last two untouched. A picture shifted by one pixel would fail here.
        EXPECT_EQ(t[1], "{\"id\":7,\"ok\":true,\"x\":214,\"y\":104,\"w\":4,\"h\":1,\"hex\":\"" +
                            quad_hex({0x7c00, 0x7c00, 0x0000, 0x0000}) + "\"}");
        EXPECT_EQ(t[2].rfind("{\"id\":7,\"ok\":true,\"tex\":[", 0), 0u) << t[2];
        // Two opening brackets mean that the flat table has at least one entry. The site number
        // itself is left open, so moving code in the renderer does not break the test.
        EXPECT_NE(t[2].find("\"flat\":[["), std::string::npos) << "the quad's batch was flushed: " << t[2];
        for (const std::string& s : t) EXPECT_TRUE(is_json(s)) << s.substr(0, 200);
        // The pixels equal the run's own final read-out.
        EXPECT_EQ(got.vram[50 * 1024 + 100], 0x001f);
        // The read-out is indexed as y * 1024 + x. Column 215 is the last one the quad covers.
        EXPECT_EQ(got.vram[104 * 1024 + 215], 0x7c00);
        EXPECT_EQ(got.vram_diff, 0);
    }
}

}  // namespace
