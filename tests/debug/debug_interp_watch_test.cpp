// Interpreter watches, boundary probe, stack profile and capture freeze: the
// call/return ring is filled by JALRs the RAM interpreter really runs (and
// one record by hand where the cycle stamp must be exact), the probe and the
// stack profile by their own setters, and every reply is compared byte for
// byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_hooks.h"
#include "debug/debug_interp_watch.h"
#include "debug/debug_request.h"
#include "host/host_telemetry.h"
#include "reply_json_check.h"
#include "runtime/exec/cross_probe.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

// Runs one handler and copies its reply out by length, so the string stays valid when the next
// request reuses the reply buffer. The default id is why the expected texts start with "id":7.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// Collects the decimal value after each occurrence of the key, in text order. The needle includes
// both quotes and the colon, so "pc" does not match "pc_a". A quoted value reads as 0, because
// strtoull stops at the quote.
std::vector<unsigned long long> numbers(const std::string& text, const std::string& key) {
    std::vector<unsigned long long> out;
    const std::string needle = "\"" + key + "\":";
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        out.push_back(std::strtoull(text.c_str() + at + needle.size(), nullptr, 10));
    return out;
}

// The quoted hex values after each "key":.
std::vector<uint32_t> hexes(const std::string& text, const std::string& key) {
    std::vector<uint32_t> out;
    // The needle ends in the opening quote of the value, so bare numbers are skipped. Base 16 lets
    // strtoul accept the 0x prefix.
    const std::string needle = "\"" + key + "\":\"";
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        out.push_back(uint32_t(std::strtoul(text.c_str() + at + needle.size(), nullptr, 16)));
    return out;
}

// On MIPS the zero word is a shift of register zero into itself; it fills the delay slot after
// each jump.
constexpr uint32_t kNop = 0;
constexpr uint32_t kCaller = 0x80100000u;  // game RAM above the overlay floor
// Lies 0x4000 bytes above kCaller, outside the windows the tests arm around kCaller.
constexpr uint32_t kCallee = 0x80104000u;

// Encodes a jump to the address in rs that links into rd. jalr(9, 31) gives 0x0120F809. Neither
// argument is masked, so both must stay below 32 or they spill into neighbouring fields.
uint32_t jalr(uint32_t rs, uint32_t rd) {
    return (rs << 21) | (rd << 11) | 0x09u;
}
// Encodes a jump with no link. jr(31), the usual return, gives 0x03E00008.
uint32_t jr(uint32_t rs) {
    return (rs << 21) | 0x08u;
}

// The watch windows, ring, snapshots and probe counters are globals, so the fixture resets them on
// both sides of a test; otherwise one test's armed window would show up in the next one's replies.
class InterpWatchCommands : public ::testing::Test {
protected:
    void SetUp() override {
        interp_boot(&cpu_);
        cross_probe_reset_for_tests();
        debug_interp_watch_reset_for_tests();
        host_telemetry_reset_for_tests();
        // Kept because the capture freeze test overwrites this global counter; TearDown puts it
        // back.
        saved_frames_ = s_frame_count;
    }
    void TearDown() override {
        cross_probe_reset_for_tests();
        debug_interp_watch_reset_for_tests();
        host_telemetry_reset_for_tests();
        s_frame_count = saved_frames_;
        test_machine_release();
    }
    // One JALR at `at` through the interpreter, to the callee.
    int call_from(uint32_t at, uint32_t link = 31) {
        // Two words are placed, since the word after a MIPS jump is its delay slot. A nop there
        // leaves the registers as the call set them.
        interp_place(at, {jalr(9, link), kNop});
        // Register 9 must hold the target before the step, because it is the rs encoded in the
        // JALR.
        cpu_.gpr[9] = kCallee;
        uint32_t next = 0;
        return exec_one_fetched(&cpu_, at, jalr(9, link), &next);
    }
    CPUState cpu_{};
    uint64_t saved_frames_ = 0;
};

TEST_F(InterpWatchCommands, callret_arm_disarm_and_error_forms) {
    // The reply with nothing armed. It is expected both first and last in the table, so it also
    // proves that disarming returns to the initial state.
    const char* fresh =
        "{\"id\":7,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
        "\"total\":0,\"entries\":[]}\n";
    struct Row {
        const char* request;
        std::string reply;
        // Compared with callret_armed() after each request, so the real state is checked as well
        // as what the reply claims.
        bool armed_after;
    };
    // The order of rows matters: each request acts on the window its predecessor left. The first
    // "lo without hi" row therefore reports 0x80010000..0x80010100 still armed, while the same
    // request after the lo=0 row reports a zero window.
    const Row rows[] = {
        {"{}", fresh, false},
        {"{\"lo\":\"0x80010000\",\"hi\":\"0x80010000\"}",
         "{\"id\":7,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010000\",\"armed\":false,"
         "\"note\":\"empty window (hi <= lo) - NOT recording\"}\n\n",
         false},
        {"{\"lo\":\"80010000\",\"hi\":\"80010100\"}",  // quoted hex without 0x
         "{\"id\":7,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"armed\":true}\n\n", true},
        {"{\"lo\":\"0x80010000\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\","
         "\"hi\":\"0x80010100\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; "
         "window "
         "left unchanged\"}\n\n",
         true},
        {"{\"disarm\":1,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"}",
         "{\"id\":7,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n\n", false},
        // A JSON true is no int: the window is armed instead.
        {"{\"disarm\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"}",
         "{\"id\":7,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"armed\":true}\n\n", true},
        {"{\"lo\":\"0\"}",
         "{\"id\":7,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
         "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n\n",
         false},
        {"{\"lo\":\"0x80010000\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"lo without hi\",\"armed\":false,\"lo\":\"0x00000000\","
         "\"hi\":\"0x00000000\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; "
         "window "
         "left unchanged\"}\n\n",
         false},
        {"{}", fresh, false},
    };
    for (const Row& row : rows) {
        const std::string got = run(handle_callret_watch, row.request);
        EXPECT_EQ(got, row.reply) << row.request;
        EXPECT_TRUE(reply_json::is_one_value(got)) << row.request;
        EXPECT_EQ(callret_armed() != 0, row.armed_after) << row.request;
    }
}

TEST_F(InterpWatchCommands, callret_empty_window_records_nothing) {
    run(handle_callret_watch, "{\"lo\":\"0x80100000\",\"hi\":\"0x80100000\"}");
    interp_place(kCallee, {jr(31), kNop});
    // The call sits exactly at lo, yet with hi equal to lo nothing is recorded. The jump itself
    // must still happen, hence the pc check below.
    EXPECT_EQ(call_from(kCaller), 1);
    EXPECT_EQ(g_callret_seq, 0u);
    EXPECT_EQ(cpu_.pc, kCallee);
}

TEST_F(InterpWatchCommands, callret_dump_after_70_interpreted_calls_lists_the_last_64) {
    interp_place(kCallee, {jr(31), kNop});
    run(handle_callret_watch, "{\"lo\":\"0x80100000\",\"hi\":\"0x80100200\"}");
    std::vector<uint32_t> pcs;
    for (uint32_t i = 0; i < 70; ++i) {
        cpu_.gpr[16] = 0x5000u + i;  // s0 tells the calls apart
        // Each call site takes 8 bytes, a JALR and its delay slot, so 64 sites fill the 0x200-byte
        // window, the last at 0x801001F8. Calls 64 to 69 reuse the first six sites, which is why
        // pc alone cannot identify a call and s0 is numbered.
        const uint32_t at = kCaller + 8 * (i % 64);
        ASSERT_EQ(call_from(at), 1);
        ASSERT_EQ(cpu_.pc, kCallee) << "the interpreter goes on at the callee";
        pcs.push_back(at);
    }
    // A call outside the window is not recorded.
    ASSERT_EQ(call_from(0x80100200u), 1);
    // The extra call sat at 0x80100200, which is hi itself, so a total still at 70 shows that the
    // upper bound is exclusive.
    const std::string got = run(handle_callret_watch, "{}");
    EXPECT_TRUE(reply_json::is_one_value(got));
    // rfind with position 0 is a starts-with test. The prefix stops before the first cycle value,
    // which is not fixed by the test.
    EXPECT_EQ(got.rfind("{\"id\":7,\"ok\":true,\"armed\":true,\"lo\":\"0x80100000\",\"hi\":\"0x80100200\","
                        "\"total\":70,\"entries\":[{\"cyc\":",
                        0),
              0u)
        << got.substr(0, 200);
    EXPECT_EQ(got.substr(got.size() - 3), "]}\n");
    // The ring holds 64 records, so the first 70 - 64 = 6 calls are overwritten. The dump runs
    // oldest first, starting with call 6 at 0x80100030.
    EXPECT_EQ(hexes(got, "pc"), std::vector<uint32_t>(pcs.begin() + 6, pcs.end()));
    std::vector<uint32_t> s0;
    for (uint32_t i = 6; i < 70; ++i) s0.push_back(0x5000u + i);
    EXPECT_EQ(hexes(got, "s0_b"), s0);
    EXPECT_EQ(hexes(got, "tgt"), std::vector<uint32_t>(64, kCallee));
    std::vector<uint32_t> links;
    // The MIPS link value skips the delay slot: the call at 0x80100030 links 0x80100038.
    for (uint32_t at : std::vector<uint32_t>(pcs.begin() + 6, pcs.end())) links.push_back(at + 8);
    EXPECT_EQ(hexes(got, "ra_b"), links) << "ra already holds the return address";
    EXPECT_EQ(numbers(got, "path"), std::vector<unsigned long long>(64, CALLRET_PATH_CALL_LEFT));
    EXPECT_EQ(hexes(got, "pc_a"), std::vector<uint32_t>(64, kCallee));
}

TEST_F(InterpWatchCommands, callret_jalr_linking_another_register_is_a_plain_jump) {
    run(handle_callret_watch, "{\"lo\":\"0x80100000\",\"hi\":\"0x80100010\"}");
    interp_place(kCallee, {jr(31), kNop});
    // Linking into register 12 leaves ra alone, so the record must be classed as a jump although
    // the opcode is JALR.
    ASSERT_EQ(call_from(kCaller, 12), 1);
    ASSERT_EQ(g_callret_seq, 1u);
    // After the reset in SetUp the first record lands in slot 0, so it can be read from the ring
    // directly.
    EXPECT_EQ(g_callret_ring[0].path, CALLRET_PATH_JUMP);
    EXPECT_EQ(g_callret_ring[0].target, kCallee);
}

TEST_F(InterpWatchCommands, callret_record_layout) {
    callret_arm(0x80010000u, 0x80010100u);
    CallretEntry& e = g_callret_ring[0];
    // Needs more than 32 bits, so a cycle count cut to 32 bits would change the reply.
    e.cycle = 123456789012ull;
    e.frame = 42;
    e.jalr = 0x80010010u;
    e.target = 0x80020000u;
    e.sp = 0x801FFF00u;
    e.ra = 0x80010018u;
    e.s0 = 0x11u;
    e.s3 = 0x33u;
    e.path = 2;
    e.end_pc = 0x80010018u;
    e.end_ra = 0x80010018u;
    e.end_sp = 0x801FFF00u;
    e.end_s0 = 0x12u;
    e.end_s3 = 0x34u;
    e.end_v0 = 0xBEEFu;
    // The next fields appear under other keys in the reply: call_bail as "bail", rfe_pending as
    // "rfe", exc_reason as "esc" and d_irq_checks as "dexc".
    e.call_bail = 1;
    e.rfe_pending = 2;
    e.exc_reason = 3;
    e.in_exception = 1;
    e.d_static_hits = 5;
    e.d_blocks_run = 6;
    e.d_irq_checks = -1;  // shown as its low 32 bits
    e.func_addr = 0x80020000u;
    // The dump takes its record count from this sequence number, so a slot filled by hand stays
    // invisible until it is set.
    g_callret_seq = 1;
    EXPECT_EQ(
        run(handle_callret_watch, "{}"),
        "{\"id\":7,\"ok\":true,\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"total\":1,"
        "\"entries\":[{\"cyc\":123456789012,\"f\":42,\"pc\":\"0x80010010\",\"tgt\":\"0x80020000\",\"path\":2,"
        "\"sp_b\":\"0x801FFF00\",\"ra_b\":\"0x80010018\",\"s0_b\":\"0x00000011\",\"s3_b\":\"0x00000033\","
        "\"pc_a\":\"0x80010018\",\"ra_a\":\"0x80010018\",\"sp_a\":\"0x801FFF00\",\"s0_a\":\"0x00000012\","
        "\"s3_a\":\"0x00000034\",\"v0_a\":\"0x0000BEEF\",\"bail\":1,\"rfe\":2,\"esc\":3,\"in_exc\":1,"
        "\"dstatic\":5,\"dblocks\":6,\"dexc\":4294967295,\"last_func\":\"0x80020000\"}]}\n");
}

TEST_F(InterpWatchCommands, callret_dump_of_64_widest_records_is_whole) {
    callret_arm(0x80010000u, 0x80010100u);
    // All-ones bytes give the unsigned fields their longest printed form; a 64-bit cycle count
    // then takes 20 digits. A reply buffer sized too small would cut the JSON and fail the checks
    // below.
    std::memset(g_callret_ring, 0xFF, sizeof g_callret_ring);
    g_callret_seq = ~0ull;
    // The smallest int, 11 characters long, makes the id as wide as it gets. It is written as a
    // subtraction because 2147483648 does not fit an int literal.
    const std::string got = run(handle_callret_watch, "{}", -2147483647 - 1);
    EXPECT_TRUE(reply_json::is_one_value(got));
    EXPECT_EQ(numbers(got, "cyc").size(), 64u);
    EXPECT_EQ(numbers(got, "total"), std::vector<unsigned long long>{~0ull});
}

TEST_F(InterpWatchCommands, ra_load_watch_reports_the_snapshot_and_rearms) {
    std::string regs;
    // Listed by MIPS register number, since the index is used to match names to snapshot slots.
    const char* names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                             "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                             "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    for (int i = 0; i < 32; ++i) regs += std::string(i ? "," : "") + "\"" + names[i] + "\":\"0x00000000\"";
    EXPECT_EQ(run(handle_ra_load_watch, "{}"),
              "{\"id\":7,\"ok\":true,\"watch\":\"0x00000000\",\"valid\":0,\"load_pc\":\"0x00000000\","
              "\"insn\":\"0x00000000\",\"before_ra\":\"0x00000000\",\"src_addr\":\"0x00000000\",\"regs\":{" +
                  regs + "}}\n\n");

    // A snapshot as a recorder would leave it: registers in order, by name.
    g_ra_load_snap_valid = 1;
    g_ra_load_snap_pc = 0x80012340u;
    // A different value per register exposes any shift or swap: sp is register 29, so it must
    // print 0x0000011D.
    for (uint32_t i = 0; i < 32; ++i) g_ra_load_snap_gpr[i] = 0x100u + i;
    std::string got = run(handle_ra_load_watch, "{}");
    EXPECT_TRUE(reply_json::is_one_value(got));
    EXPECT_NE(got.find("\"valid\":1,\"load_pc\":\"0x80012340\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"regs\":{\"zero\":\"0x00000100\",\"at\":\"0x00000101\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"sp\":\"0x0000011D\",\"fp\":\"0x0000011E\",\"ra\":\"0x0000011F\"}}\n\n"),
              std::string::npos)
        << got;

    // A new value re-arms: the snapshot is invalid again.
    got = run(handle_ra_load_watch, "{\"value\":\"0x8001A954\"}");
    EXPECT_EQ(got.rfind("{\"id\":7,\"ok\":true,\"watch\":\"0x8001A954\",\"valid\":0,", 0), 0u) << got;
    EXPECT_EQ(g_ra_load_watch, 0x8001A954u);
    EXPECT_EQ(g_ra_load_snap_valid, 0);
    // A bare number is decimal.
    run(handle_ra_load_watch, "{\"value\":4096}");
    // Decimal 4096 is 0x1000; read as hex it would have been stored as 0x4096.
    EXPECT_EQ(g_ra_load_watch, 0x1000u);
}

TEST_F(InterpWatchCommands, s3_smear_watch_stores_the_window) {
    struct Row {
        const char* request;
        const char* armed;
        const char* lo;
        const char* hi;
        const char* excl;
    };
    // Rows build on each other here too. Unlike the call/return watch, lo alone is not refused: hi
    // and excl fall to zero, and the window is unarmed because hi is not above lo.
    const Row rows[] = {
        {"{}", "false", "0x00000000", "0x00000000", "0x00000000"},
        {"{\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"excl\":\"0x80015000\"}", "true", "0x80010000",
         "0x80020000", "0x80015000"},
        {"{}", "true", "0x80010000", "0x80020000", "0x80015000"},  // without lo nothing changes
        {"{\"lo\":\"0x80010000\"}", "false", "0x80010000", "0x00000000", "0x00000000"},
    };
    for (const Row& row : rows) {
        const std::string want = std::string("{\"id\":7,\"ok\":true,\"armed\":") + row.armed + ",\"lo\":\"" +
                                 row.lo + "\",\"hi\":\"" + row.hi + "\",\"excl\":\"" + row.excl +
                                 "\",\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":"
                                 "\"0x00000000\",\"s3_new\":\"0x00000000\",\"call_target\":\"0x00000000\","
                                 "\"frame\":0}\n\n";
        EXPECT_EQ(run(handle_s3_smear_watch, row.request), want) << row.request;
    }
    // Set by hand to stand for a captured hit. Requests without lo must leave it in place, and the
    // new window further down must clear it.
    g_s3_smear_valid = 1;
    g_s3_smear_frame = 77;
    EXPECT_NE(run(handle_s3_smear_watch, "{}").find("\"valid\":1,"), std::string::npos);
    EXPECT_NE(run(handle_s3_smear_watch, "{}").find("\"frame\":77}"), std::string::npos);
    run(handle_s3_smear_watch, "{\"lo\":\"0x80010000\",\"hi\":\"0x80010004\"}");
    EXPECT_EQ(g_s3_smear_valid, 0);
}

TEST_F(InterpWatchCommands, xprobe_watch_lists_at_most_32_targets) {
    EXPECT_EQ(
        run(handle_xprobe_watch, "{}"),
        "{\"id\":7,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe "
        "watched dump will be empty regardless of what the game calls; pass targets=0x... to watch\"}\n");
    // Comma and space both separate targets. The reply drops the segment bits, so 0x8001A954 comes
    // back as 0x0001A954.
    EXPECT_EQ(
        run(handle_xprobe_watch, "{\"targets\":\"0x8001A954,0x80012340 0x80012344\"}"),
        "{\"id\":7,\"ok\":true,\"count\":3,\"watching\":[\"0x0001A954\",\"0x00012340\",\"0x00012344\"]}\n");
    // Without targets the list stays.
    EXPECT_EQ(numbers(run(handle_xprobe_watch, "{}"), "count"), std::vector<unsigned long long>{3});

    // Thirty-two targets fill the list and the reply.
    std::string many = "{\"targets\":\"";
    // Forty targets are offered and the first 32 kept. The last one kept is index 31, 0x80010000 +
    // 4 * 31, listed as 0x0001007C. Had the three earlier targets remained, the list would end at
    // index 28 instead.
    for (int i = 0; i < 40; ++i) {
        char t[16];
        std::snprintf(t, sizeof t, "%s0x%08X", i ? "," : "", 0x80010000u + 4u * i);
        many += t;
    }
    many += "\"}";
    const std::string got = run(handle_xprobe_watch, many.c_str());
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    EXPECT_EQ(numbers(got, "count"), std::vector<unsigned long long>{32});
    EXPECT_NE(got.find("\"0x0001007C\"]}"), std::string::npos) << got;
}

TEST_F(InterpWatchCommands, xprobe_arm_sets_the_trip_and_the_dump_inserts_the_probe) {
    EXPECT_EQ(run(handle_xprobe_arm, "{\"frame_trip\":3,\"stk_kb\":64,\"warmup\":10}"),
              "{\"id\":7,\"ok\":true,\"frame_trip\":3,\"stk_kb\":64,\"warmup\":10}\n");
    EXPECT_EQ(g_xprobe_frame_trip, 3);
    EXPECT_EQ(g_xprobe_stk_kb, 64);
    EXPECT_EQ(g_xprobe_warmup, 10u);
    // An empty request is not a query here: omitted fields are set to zero, which clears the
    // earlier trip.
    EXPECT_EQ(run(handle_xprobe_arm, "{}"),
              "{\"id\":7,\"ok\":true,\"frame_trip\":0,\"stk_kb\":0,\"warmup\":0}\n");

    run(handle_xprobe_arm, "{\"frame_trip\":5}");
    static char expect[56000];
    // The expected body comes from the probe's own writer, so this test checks that the handler
    // embeds it unchanged, not the body's layout.
    dirty_ram_xprobe_json(expect, sizeof expect);
    const std::string got = run(handle_xprobe, "{}");
    EXPECT_EQ(got, std::string("{\"id\":7,\"ok\":true,\"xprobe\":") + expect + "}\n");
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    EXPECT_NE(got.find("\"frame_trip\": 5"), std::string::npos) << got;
}

TEST_F(InterpWatchCommands, stack_profile_inserts_the_host_profile) {
    EXPECT_EQ(
        run(handle_stack_profile, "{}"),
        "{\"id\":7,\"ok\":true,\"sp\":{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,"
        "\"samples\":[]}}\n");
    // The stack grows down, so depth is base minus the current pointer: base - 3 * 1024 counts as
    // 3 KB.
    const uintptr_t base = 0x100000;
    stack_profile_sample(128, base, base - 3 * 1024);
    // Frame 200 is no multiple of the 128 stride, so it adds no entry to the samples, yet its 5 KB
    // still raises max_kb.
    stack_profile_sample(200, base, base - 5 * 1024);
    stack_profile_sample(256, base, base - 2 * 1024);
    EXPECT_EQ(
        run(handle_stack_profile, "{}"),
        "{\"id\":7,\"ok\":true,\"sp\":{\"now\":{\"f\":256,\"kb\":2},\"max_kb\":5,\"stride\":128,\"count\":2,"
        "\"samples\":[{\"f\":128,\"kb\":3},{\"f\":256,\"kb\":2}]}}\n");
    // A full profile still fits its buffer and the reply is one value.
    for (uint32_t f = 0; f < 600 * 128; f += 128)
        stack_profile_sample(f + 0x7FFF0000u, base, base - 4000 * 1024);
    // The loop offered 600 samples on the stride, with frame numbers raised to ten digits to widen
    // the text; the list stops at 512.
    const std::string got = run(handle_stack_profile, "{}");
    EXPECT_TRUE(reply_json::is_one_value(got));
    EXPECT_EQ(numbers(got, "count"), std::vector<unsigned long long>{512});
}

TEST_F(InterpWatchCommands, capture_freeze_keeps_the_frame) {
    s_frame_count = 10;
    struct Row {
        const char* request;
        const char* reply;
    };
    // State carries over between rows. The capture counts as frozen once the current frame reaches
    // a nonzero freeze frame: 5 and 10 freeze at frame 10, 11 does not yet. Zero means no freeze,
    // and -1 leaves the earlier 5 in place.
    const Row rows[] = {
        {"{}", "{\"id\":7,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":10,\"frozen\":0}\n"},
        {"{\"frame\":0}", "{\"id\":7,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":10,\"frozen\":0}\n"},
        {"{\"frame\":5}", "{\"id\":7,\"ok\":true,\"freeze_frame\":5,\"cur_frame\":10,\"frozen\":1}\n"},
        {"{\"frame\":-1}", "{\"id\":7,\"ok\":true,\"freeze_frame\":5,\"cur_frame\":10,\"frozen\":1}\n"},
        {"{\"frame\":10}", "{\"id\":7,\"ok\":true,\"freeze_frame\":10,\"cur_frame\":10,\"frozen\":1}\n"},
        {"{\"frame\":11}", "{\"id\":7,\"ok\":true,\"freeze_frame\":11,\"cur_frame\":10,\"frozen\":0}\n"},
        {"{\"frame\":\"0x20\"}",
         "{\"id\":7,\"ok\":true,\"freeze_frame\":32,\"cur_frame\":10,\"frozen\":0}\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(run(handle_capture_freeze, row.request), row.reply) << row.request;
    // The current frame is the low 32 bits of the counter.
    s_frame_count = 0x100000021ull;
    // 0x100000021 cut to 32 bits is 0x21, or 33, which has passed the freeze frame 32 left by the
    // last row, so the state turns frozen without a new request.
    EXPECT_EQ(run(handle_capture_freeze, "{}"),
              "{\"id\":7,\"ok\":true,\"freeze_frame\":32,\"cur_frame\":33,\"frozen\":1}\n");
}

}  // namespace
