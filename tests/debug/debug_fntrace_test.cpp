// Function-trace and dispatch commands: the dispatcher's rings are filled by
// real dispatches through fntrace_record (or written directly where exact
// cycle stamps matter), the server's entry and exit rings through their
// pushes, and each reply is compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_fntrace.h"
#include "debug/debug_freeze.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "platform/env.h"
#include "reply_json_check.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_segment_miss.h"
#include "support/test_bios.h"
#include "tests/debug/transport_fixture.h"

namespace {

std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

std::string error_reply(const char* text) {
    return std::string("{\"id\":7,\"ok\":false,\"error\":\"") + text + "\"}\n";
}

// The numbers after each "key": in the reply, in order.
std::vector<unsigned long long> numbers(const std::string& text, const std::string& key) {
    std::vector<unsigned long long> out;
    const std::string needle = "\"" + key + "\":";
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        out.push_back(std::strtoull(text.c_str() + at + needle.size(), nullptr, 10));
    return out;
}

// The entry seqs of a listing (the header's seq_lo/seq_hi do not match "seq").
std::vector<unsigned long long> seqs(const std::string& text) {
    return numbers(text, "seq");
}

using Seqs = std::vector<unsigned long long>;

class FnCommands : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_boot(&cpu);
        fntrace_reset_for_tests();
        psx_segment_miss_reset();
        debug_unknown_ring_clear();
        debug_dispatch_address_clear();
        saved_static_hits_ = g_dispatch_static_hits;
        saved_frames_ = s_frame_count;
        saved_exit_ = *debug_ring(DEBUG_RING_FN_EXIT);
        DebugRing* r = debug_ring(DEBUG_RING_FN_EXIT);
        *r = DebugRing{};
        r->capacity = DEBUG_FN_EXIT_SLOTS;
        r->set_up = 1;
        ASSERT_EQ(debug_freeze_rings_setup(), 1);
        run(handle_fn_clear, "{}");
        run(handle_fn_disable, "{}");
        run(handle_fn_filter, "{\"lo\":\"0\",\"hi\":\"0xFFFFFFFF\"}");
        run(handle_fn_disable, "{}");
    }
    void TearDown() override {
        run(handle_fn_clear, "{}");
        DebugRing* r = debug_ring(DEBUG_RING_FN_EXIT);
        if (r->slots && r->slots != saved_exit_.slots) std::free(r->slots);
        *r = saved_exit_;
        g_dispatch_static_hits = saved_static_hits_;
        s_frame_count = saved_frames_;
        psx_segment_miss_reset();
        debug_unknown_ring_clear();
        debug_dispatch_address_clear();
        fntrace_reset_for_tests();
        test_machine_release();
    }
    void dispatch(uint32_t target, uint32_t a0 = 0, uint32_t sp = 0x801FFF00u) {
        cpu.gpr[4] = a0;
        cpu.gpr[29] = sp;
        fntrace_record(&cpu, target);
    }
    static int push_entry(uint32_t func, uint32_t base) {
        const FnEntryRecord r = entry(func, base);
        return debug_fn_entry_push(&r);
    }
    static FnEntryRecord entry(uint32_t func, uint32_t base) {
        FnEntryRecord r{};
        r.exit_seq = base + 100;
        r.func = func;
        r.ra = base + 1;
        r.a0 = base + 2;
        r.a1 = base + 3;
        r.a2 = base + 4;
        r.a3 = base + 5;
        r.t1 = base + 6;
        r.s0 = base + 7;
        r.s1 = base + 8;
        r.s2 = base + 9;
        r.s3 = base + 10;
        r.depth = 3;
        r.frame = base + 11;
        return r;
    }

    void init_rows() {
        struct Row {
            const char* filter;
            const char* arm;
            int active;
            uint32_t lo, hi;
            int armed;
            bool record_all;
        };
        const Row rows[] = {
            {"0x80010000 - 0x80020000", "all,0x80010000;0x80010004", 1, 0x80010000u, 0x80020000u, 2, true},
            {"0x80020000:0x80010000", "0x80010000 0", 0, 0, 0xFFFFFFFFu, 0, false},
            {"0x80010000 0x80020000", "0x80010000", 0, 0, 0xFFFFFFFFu, 1, false},
        };
        int port = 0;
        for (const Row& r : rows) {
            fntrace_reset_for_tests();
            run(handle_fn_filter, "{\"lo\":\"0x1234\",\"hi\":\"0x5678\"}");  // init replaces it
            debug_fn_call_counters()->tail_calls = 9;
            setenv("PSX_FN_FILTER", r.filter, 1);
            setenv("PSX_FNTRACE_ARM", r.arm, 1);
            platform::env_reset_cache_for_tests();
            testing::internal::CaptureStdout();
            if (port)
                debug_server_init(port);
            else
                port = karvo_test::start_debug_server();
            testing::internal::GetCapturedStdout();
            unsetenv("PSX_FN_FILTER");
            unsetenv("PSX_FNTRACE_ARM");
            platform::env_reset_cache_for_tests();
            ASSERT_GT(port, 0);
            const DebugFnFilter* f = debug_fn_filter();
            EXPECT_EQ(f->active, r.active) << r.filter;
            EXPECT_EQ(f->lo, r.lo) << r.filter;
            EXPECT_EQ(f->hi, r.hi) << r.filter;
            EXPECT_EQ(debug_fn_call_counters()->tail_calls, 0u) << r.filter;
            const std::string stats = run(handle_fn_stats, "{}");
            char want[96];
            std::snprintf(want, sizeof want,
                          "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,", r.lo, r.hi,
                          r.active);
            EXPECT_NE(stats.find(want), std::string::npos) << stats;
            EXPECT_EQ(numbers(run(handle_fntrace_armed, "{}"), "count"), Seqs{unsigned(r.armed)}) << r.arm;
            dispatch(0x80030000u);  // not armed: traced only with record-all
            EXPECT_EQ(g_fntrace_seq, r.record_all ? 1u : 0u) << r.arm;
        }
        debug_server_shutdown();
    }

    CPUState cpu{};
    uint64_t saved_static_hits_ = 0;
    uint64_t saved_frames_ = 0;
    DebugRing saved_exit_{};
};

// ---- arm list -----------------------------------------------------------------

TEST_F(FnCommands, arm_requests_in_sequence) {
    struct Row {
        const char* line;
        std::string reply;
        int count_after;
    };
    const Row rows[] = {
        {"{\"target\":\"0x80010000\"}", "{\"id\":7,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n", 1},
        {"{\"target\":\"0x80010000\"}", "{\"id\":7,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n", 1},
        {"{\"target\":\"80010004\"}", "{\"id\":7,\"ok\":true,\"target\":\"0x80010004\",\"armed\":2}\n", 2},
        // A bare number is decimal.
        {"{\"target\":100}", "{\"id\":7,\"ok\":true,\"target\":\"0x00000064\",\"armed\":3}\n", 3},
        // Record-all: the list is unchanged.
        {"{\"target\":\"0xFFFFFFFF\"}", "{\"id\":7,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":3}\n", 3},
        {"{\"cmd\":\"fntrace_arm\"}", error_reply("missing target"), 3},
        {"{\"target\":\"0\"}", "{\"id\":7,\"ok\":true}\n", 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(run(handle_fntrace_arm, r.line), r.reply) << r.line;
        EXPECT_EQ(fntrace_arm_count(), r.count_after) << r.line;
    }
    // Target 0 cleared record-all too: an unarmed dispatch is not traced.
    dispatch(0x80030000u);
    EXPECT_EQ(g_fntrace_seq, 0u);
}

TEST_F(FnCommands, the_33rd_target_is_not_armed_and_armed_lists_them) {
    EXPECT_EQ(run(handle_fntrace_armed, "{}"), "{\"id\":7,\"ok\":true,\"count\":0,\"targets\":[]}\n");
    std::string want = "{\"id\":7,\"ok\":true,\"count\":32,\"targets\":[";
    for (uint32_t i = 0; i < 32; ++i) {
        char line[64], hex[16];
        std::snprintf(line, sizeof line, "{\"target\":\"0x%08X\"}", 0x80020000u + 4 * i);
        run(handle_fntrace_arm, line);
        std::snprintf(hex, sizeof hex, "\"0x%08X\"", 0x80020000u + 4 * i);
        want += (i ? "," : "") + std::string(hex);
    }
    want += "]}\n";
    EXPECT_EQ(run(handle_fntrace_arm, "{\"target\":\"0x80030000\"}"),
              "{\"id\":7,\"ok\":true,\"target\":\"0x80030000\",\"armed\":32}\n");
    EXPECT_EQ(run(handle_fntrace_armed, "{}"), want);
    EXPECT_EQ(run(handle_fntrace_arm_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(fntrace_arm_count(), 0);
}

// ---- function trace dump ------------------------------------------------------

TEST_F(FnCommands, dump_newest_first_holds_the_armed_calls_with_their_a0) {
    run(handle_fntrace_arm, "{\"target\":\"0x000000B0\"}");
    s_frame_count = 0x500000009ull;
    cpu.gpr[31] = 0x80012344u;
    cpu.gpr[5] = 0x51;
    cpu.gpr[6] = 0x52;
    cpu.gpr[7] = 0x53;
    cpu.gpr[19] = 0x1919;
    for (uint32_t i = 0; i < 20; ++i) {
        dispatch(0x000000B0u, i, 0x801FFE00u);
        dispatch(0x80010000u, 0xFF);  // not armed
    }
    const std::string all = run(handle_fntrace_dump, "{\"count\":100}");
    EXPECT_TRUE(reply_json::is_one_value(all)) << all;
    EXPECT_EQ(seqs(all).size(), 20u);
    for (uint32_t i = 0; i < 20; ++i) {
        char a0[32];
        std::snprintf(a0, sizeof a0, "\"a0\":\"0x%08X\"", i);
        EXPECT_NE(all.find(a0), std::string::npos) << a0;
    }
    EXPECT_NE(all.find("\"emitted\":20}\n\n"), std::string::npos);
    EXPECT_EQ(all.find("0x80010000"), std::string::npos);

    const std::string two = run(handle_fntrace_dump, "{\"count\":2}");
    EXPECT_EQ(
        two,
        "{\"id\":7,\"ok\":true,\"total\":20,\"available\":20,\"seq_lo\":0,\"seq_hi\":0,"
        "\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\",\"armed\":1,\"entries\":["
        "{\"seq\":19,\"target\":\"0x000000B0\",\"ra\":\"0x80012344\",\"a0\":\"0x00000013\",\"a1\":"
        "\"0x00000051\","
        "\"a2\":\"0x00000052\",\"a3\":\"0x00000053\",\"s3\":\"0x00001919\",\"sp\":\"0x801FFE00\",\"frame\":9}"
        ","
        "{\"seq\":18,\"target\":\"0x000000B0\",\"ra\":\"0x80012344\",\"a0\":\"0x00000012\",\"a1\":"
        "\"0x00000051\","
        "\"a2\":\"0x00000052\",\"a3\":\"0x00000053\",\"s3\":\"0x00001919\",\"sp\":\"0x801FFE00\",\"frame\":9}"
        "],\"emitted\":2}\n\n");
}

TEST_F(FnCommands, dump_windows_and_target_filters) {
    run(handle_fntrace_arm, "{\"target\":\"0xFFFFFFFF\"}");
    for (uint32_t i = 0; i < 5; ++i) dispatch(0x80010000u + 4 * i);  // seq i has target 0x80010000 + 4i
    struct Row {
        const char* line;
        unsigned long long lo, hi;  // header window
        Seqs want;
    };
    const Row rows[] = {
        {"{}", 0, 0, {4, 3, 2, 1, 0}},
        {"{\"count\":2}", 0, 0, {4, 3}},
        {"{\"count\":0}", 0, 0, {4}},  // clamped to 1
        {"{\"seq_lo\":\"1\",\"seq_hi\":\"3\"}", 1, 3, {1, 2}},
        {"{\"seq_lo\":\"0x2\"}", 2, 5, {2, 3, 4}},
        {"{\"seq_hi\":0}", 0, 5, {0, 1, 2, 3, 4}},      // 0 reads up to the newest
        {"{\"seq_hi\":\"9\"}", 0, 5, {0, 1, 2, 3, 4}},  // beyond total: total
        {"{\"seq_lo\":\"9\"}", 5, 5, {}},
        {"{\"seq_lo\":\"0\",\"count\":2}", 0, 5, {0, 1}},
        {"{\"target_lo\":\"0x80010004\",\"target_hi\":\"0x8001000C\"}", 0, 0, {2, 1}},
        {"{\"target_lo\":\"0x80010004\",\"target_hi\":\"0x80010004\"}", 0, 0, {}},
    };
    for (const Row& r : rows) {
        const std::string reply = run(handle_fntrace_dump, r.line);
        EXPECT_TRUE(reply_json::is_one_value(reply)) << r.line << reply;
        EXPECT_EQ(numbers(reply, "seq_lo"), Seqs{r.lo}) << r.line;
        EXPECT_EQ(numbers(reply, "seq_hi"), Seqs{r.hi}) << r.line;
        EXPECT_EQ(seqs(reply), r.want) << r.line;
        EXPECT_EQ(numbers(reply, "emitted"), Seqs{r.want.size()}) << r.line;
        EXPECT_EQ(numbers(reply, "armed"), Seqs{0}) << r.line;
    }
}

TEST_F(FnCommands, dump_after_the_ring_wrapped_starts_at_the_oldest_record) {
    run(handle_fntrace_arm, "{\"target\":\"0xFFFFFFFF\"}");
    dispatch(0x80010000u);  // allocates the ring
    g_fntrace_seq = uint64_t(FNTRACE_RING_N) + 3;
    const std::string reply = run(handle_fntrace_dump, "{\"seq_lo\":\"0\",\"count\":2}");
    EXPECT_EQ(numbers(reply, "available"), Seqs{FNTRACE_RING_N});
    EXPECT_EQ(numbers(reply, "seq_lo"), Seqs{3});
    EXPECT_EQ(seqs(reply), (Seqs{3, 4}));
    EXPECT_EQ(seqs(run(handle_fntrace_dump, "{\"count\":1}")), Seqs{FNTRACE_RING_N + 2ull});
}

TEST_F(FnCommands, clear_resets_the_count_only) {
    run(handle_fntrace_arm, "{\"target\":\"0x80010000\"}");
    dispatch(0x80010000u, 0x44);
    EXPECT_EQ(run(handle_fntrace_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(g_fntrace_seq, 0u);
    EXPECT_EQ(g_fntrace_ring[0].a[0], 0x44u) << "slots keep their contents";
    EXPECT_EQ(fntrace_arm_count(), 1) << "the arm list stays";
    const std::string reply = run(handle_fntrace_dump, "{}");
    EXPECT_EQ(numbers(reply, "total"), Seqs{0});
    EXPECT_EQ(seqs(reply), Seqs{});
}

TEST_F(FnCommands, a_large_dump_stays_inside_its_budget_and_parses) {
    run(handle_fntrace_arm, "{\"target\":\"0xFFFFFFFF\"}");
    for (uint32_t i = 0; i < 65536; ++i) dispatch(0x80010000u + 4 * (i & 0xFF), 0xFFFFFFFFu, 0xFFFFFFF0u);
    const std::string reply = run(handle_fntrace_dump, "{\"count\":4194304}");
    EXPECT_TRUE(reply_json::is_one_value(reply));
    EXPECT_LE(reply.size(), size_t(4) << 20);
    const Seqs emitted = numbers(reply, "emitted");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_LT(emitted[0], 65536u) << "the 4 MiB text budget cut the listing";
    EXPECT_EQ(seqs(reply).size(), emitted[0]);
    EXPECT_EQ(seqs(reply).front(), 65535u);
}

// ---- filter, counters and the entry and exit rings ---------------------------

TEST_F(FnCommands, filter_disable_and_stats) {
    struct Row {
        DebugCommandHandler handler;
        const char* line;
        std::string reply;
    };
    const Row rows[] = {
        {handle_fn_filter, "{\"lo\":\"0x80010000\"}",
         "{\"id\":7,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0xFFFFFFFF\",\"active\":1}\n\n"},
        {handle_fn_filter, "{\"hi\":\"80020000\"}",
         "{\"id\":7,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n\n"},
        {handle_fn_filter, "{}",
         "{\"id\":7,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n\n"},
        {handle_fn_disable, "{}", "{\"id\":7,\"ok\":true,\"active\":0}\n\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(run(r.handler, r.line), r.reply) << r.line;

    DebugFnCallCounters* c = debug_fn_call_counters();
    c->stack_top = -2;
    c->unmatched_returns = 3;
    c->stack_overflows = 4;
    c->tail_calls = 5;
    c->direct_seen = 6;
    c->direct_no_cpu = 7;
    c->direct_filtered = 0x100000000ull;
    push_entry(0x80010000u, 0);
    const FnExitRecord x{0, 0, 0x80010000u, 1, 2, 3, 4};
    debug_fn_exit_push(&x);
    debug_fn_exit_push(&x);
    EXPECT_EQ(
        run(handle_fn_stats, "{}"),
        "{\"id\":7,\"ok\":true,\"entry_total\":1,\"exit_total\":2,\"stack_top\":-2,\"unmatched_returns\":3,"
        "\"stack_overflows\":4,\"tail_calls\":5,\"entry_capacity\":262144,\"exit_capacity\":262144,"
        "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":0,\"direct_seen\":6,"
        "\"direct_no_cpu\":7,\"direct_filtered\":4294967296}\n\n");

    EXPECT_EQ(run(handle_fn_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(
        run(handle_fn_stats, "{}"),
        "{\"id\":7,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
        "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
        "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":0,\"direct_seen\":0,"
        "\"direct_no_cpu\":0,\"direct_filtered\":0}\n\n");
    EXPECT_EQ(s_fn_entry[0].func, 0u) << "fn_clear zeroes the entry ring";
    EXPECT_EQ(static_cast<FnExitRecord*>(debug_ring(DEBUG_RING_FN_EXIT)->slots)[1].func, 0u);
}

TEST_F(FnCommands, entry_and_exit_rings_answer_not_initialized_before_init) {
    FnEntryRecord* saved = s_fn_entry;
    s_fn_entry = nullptr;
    debug_ring(DEBUG_RING_FN_EXIT)->set_up = 0;
    EXPECT_EQ(run(handle_fn_entry_dump, "{}"), error_reply("not initialized"));
    EXPECT_EQ(run(handle_fn_entry_tail, "{}"), error_reply("not initialized"));
    EXPECT_EQ(run(handle_fn_exit_dump, "{}"), error_reply("not initialized"));
    EXPECT_EQ(push_entry(1, 1), 0);
    const FnExitRecord x{};
    EXPECT_EQ(debug_fn_exit_push(&x), 0);
    s_fn_entry = saved;
    debug_ring(DEBUG_RING_FN_EXIT)->set_up = 1;

    // After init with nothing recorded: an empty window.
    EXPECT_EQ(run(handle_fn_entry_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
              "\"emitted\":0}\n");
    EXPECT_EQ(run(handle_fn_exit_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
              "\"emitted\":0}\n");
    EXPECT_EQ(run(handle_fn_entry_tail, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(FnCommands, entry_dump_record_and_windows) {
    for (uint32_t i = 0; i < 6; ++i) push_entry(0x80010000u + 4 * i, i * 16);
    EXPECT_EQ(run(handle_fn_entry_dump, "{\"seq_lo\":\"1\",\"count\":1}"),
              "{\"id\":7,\"ok\":true,\"total\":6,\"oldest\":0,\"seq_lo\":1,\"seq_hi\":6,\"entries\":["
              "{\"seq\":1,\"func\":\"0x80010004\",\"ra\":\"0x00000011\",\"a0\":\"0x00000012\",\"a1\":"
              "\"0x00000013\","
              "\"a2\":\"0x00000014\",\"a3\":\"0x00000015\",\"t1\":\"0x00000016\",\"s0\":\"0x00000017\","
              "\"s1\":\"0x00000018\",\"s2\":\"0x00000019\",\"s3\":\"0x0000001A\",\"depth\":3,\"frame\":27,"
              "\"exit_seq\":116}],\"emitted\":1}\n");
    struct Row {
        const char* line;
        unsigned long long lo, hi;
        Seqs want;
    };
    const Row rows[] = {
        {"{}", 0, 6, {0, 1, 2, 3, 4, 5}},
        {"{\"seq_lo\":\"2\",\"seq_hi\":\"4\"}", 2, 4, {2, 3}},
        {"{\"seq_hi\":\"0x10\"}", 0, 6, {0, 1, 2, 3, 4, 5}},
        {"{\"seq_lo\":\"8\"}", 8, 6, {}},  // the window is shown as asked
        {"{\"addr_lo\":\"0x80010008\",\"addr_hi\":\"0x80010010\"}", 0, 6, {2, 3}},
        {"{\"count\":0}", 0, 6, {0}},
        {"{\"count\":5000}", 0, 6, {0, 1, 2, 3, 4, 5}},
    };
    for (const Row& r : rows) {
        const std::string reply = run(handle_fn_entry_dump, r.line);
        EXPECT_TRUE(reply_json::is_one_value(reply)) << r.line;
        EXPECT_EQ(numbers(reply, "seq_lo"), Seqs{r.lo}) << r.line;
        EXPECT_EQ(numbers(reply, "seq_hi"), Seqs{r.hi}) << r.line;
        EXPECT_EQ(seqs(reply), r.want) << r.line;
    }
}

TEST_F(FnCommands, entry_ring_wrap_moves_the_oldest_record) {
    for (uint32_t i = 0; i < DEBUG_FN_ENTRY_SLOTS + 3; ++i) push_entry(0x80010000u, i);
    const std::string reply = run(handle_fn_entry_dump, "{\"count\":2}");
    EXPECT_EQ(numbers(reply, "oldest"), Seqs{3});
    EXPECT_EQ(numbers(reply, "seq_lo"), Seqs{3});
    EXPECT_EQ(numbers(reply, "seq_hi"), Seqs{DEBUG_FN_ENTRY_SLOTS + 3ull});
    EXPECT_EQ(seqs(reply), (Seqs{3, 4}));
    EXPECT_EQ(seqs(run(handle_fn_entry_tail, "{\"count\":2}")),
              (Seqs{DEBUG_FN_ENTRY_SLOTS + 1ull, DEBUG_FN_ENTRY_SLOTS + 2ull}));
}

TEST_F(FnCommands, entry_dump_of_2048_records_fits_its_buffer) {
    for (uint32_t i = 0; i < 3000; ++i) push_entry(0xFFFFFFF0u, 0xFFFFFF00u);
    s_fn_entry[5].seq = ~0ull;  // the dump prints what the slot holds
    const std::string reply = run(handle_fn_entry_dump, "{\"count\":2048}");
    EXPECT_TRUE(reply_json::is_one_value(reply));
    EXPECT_EQ(numbers(reply, "emitted"), Seqs{2048});
    EXPECT_EQ(seqs(reply)[5], ~0ull);
}

TEST_F(FnCommands, exit_dump_record_and_filter) {
    for (uint32_t i = 0; i < 4; ++i) {
        const FnExitRecord x{0, 10 + i, 0x80010000u + 4 * i, 0xA0 + i, 0xB0 + i, i, 50 + i};
        debug_fn_exit_push(&x);
    }
    EXPECT_EQ(
        run(handle_fn_exit_dump, "{\"addr_lo\":\"0x80010008\",\"addr_hi\":\"0x8001000C\"}"),
        "{\"id\":7,\"ok\":true,\"total\":4,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":4,\"entries\":["
        "{\"seq\":2,\"entry_seq\":12,\"func\":\"0x80010008\",\"v0\":\"0x000000A2\",\"v1\":\"0x000000B2\","
        "\"depth\":2,\"frame\":52}],\"emitted\":1}\n");
    EXPECT_EQ(seqs(run(handle_fn_exit_dump, "{\"seq_lo\":\"1\",\"count\":2}")), (Seqs{1, 2}));
    EXPECT_EQ(debug_ring(DEBUG_RING_FN_EXIT)->head, 4u);
}

TEST_F(FnCommands, entry_tail_skips_slots_of_another_generation) {
    for (uint32_t i = 0; i < 5; ++i) push_entry(0x80010000u + 4 * i, i * 16);
    EXPECT_EQ(
        run(handle_fn_entry_tail, "{\"count\":1}"),
        "{\"id\":7,\"ok\":true,\"total\":5,\"entries\":["
        "{\"seq\":4,\"func\":\"0x80010010\",\"ra\":\"0x00000041\",\"a0\":\"0x00000042\",\"a1\":"
        "\"0x00000043\","
        "\"a2\":\"0x00000044\",\"a3\":\"0x00000045\",\"t1\":\"0x00000046\",\"s0\":\"0x00000047\","
        "\"s1\":\"0x00000048\",\"s2\":\"0x00000049\",\"s3\":\"0x0000004A\",\"frame\":75}],\"emitted\":1}\n");
    s_fn_entry[2].seq = 2 + DEBUG_FN_ENTRY_SLOTS;
    struct Row {
        const char* line;
        Seqs want;
    };
    const Row rows[] = {
        {"{}", {0, 1, 3, 4}},
        {"{\"count\":3}", {3, 4}},
        {"{\"count\":0}", {4}},
        {"{\"count\":999}", {0, 1, 3, 4}},
    };
    for (const Row& r : rows) EXPECT_EQ(seqs(run(handle_fn_entry_tail, r.line)), r.want) << r.line;
}

// The real init runs in a child process: a server started here would change
// what later tests of this program see.
TEST_F(FnCommands, filter_and_counters_follow_the_init_switches) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            init_rows();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- dispatch tail and stack domains ------------------------------------------

TEST_F(FnCommands, disp_ring_lists_the_newest_dispatches_oldest_first) {
    for (uint32_t i = 0; i < 3; ++i) {
        g_disp_tail[i] =
            FntraceDispTail{1000ull * (i + 1), 0x80010000u + 4 * i, 0x80020000u + i, 0x801FFF00u - i};
    }
    g_disp_tail_seq = 3;
    EXPECT_EQ(
        run(handle_disp_ring, "{\"count\":2}"),
        "{\"id\":7,\"ok\":true,\"total\":3,\"entries\":["
        "{\"seq\":1,\"cycle\":2000,\"target\":\"0x80010004\",\"ra\":\"0x80020001\",\"sp\":\"0x801FFEFF\"},"
        "{\"seq\":2,\"cycle\":3000,\"target\":\"0x80010008\",\"ra\":\"0x80020002\",\"sp\":\"0x801FFEFE\"}]}"
        "\n");
    g_disp_tail_seq = 0;
    EXPECT_EQ(run(handle_disp_ring, "{}"), "{\"id\":7,\"ok\":true,\"total\":0,\"entries\":[]}\n");

    // Real dispatches past the ring's 128 slots.
    for (uint32_t i = 0; i < 130; ++i) dispatch(0x80010000u + 4 * i);
    struct Row {
        const char* line;
        size_t n;
        unsigned long long first;
    };
    const Row rows[] = {{"{}", 64, 66}, {"{\"count\":500}", 128, 2}, {"{\"count\":-4}", 1, 129}};
    for (const Row& r : rows) {
        const std::string reply = run(handle_disp_ring, r.line);
        EXPECT_TRUE(reply_json::is_one_value(reply)) << r.line;
        const Seqs s = seqs(reply);
        ASSERT_EQ(s.size(), r.n) << r.line;
        EXPECT_EQ(s.front(), r.first) << r.line;
        EXPECT_EQ(s.back(), 129u) << r.line;
        char target[32];
        std::snprintf(target, sizeof target, "\"target\":\"0x%08X\"", 0x80010000u + 4 * unsigned(r.first));
        EXPECT_NE(reply.find(target), std::string::npos) << r.line;
    }
}

TEST_F(FnCommands, sp_ring_lists_stack_domain_changes) {
    cpu.write_word(0x108u, 0x200u);
    cpu.write_word(0x200u, 0x80000300u);
    s_frame_count = 12;
    cpu.gpr[31] = 0x80012000u;
    dispatch(0x80010000u, 0, 0x801FFF00u);
    dispatch(0x80010004u, 0, 0x800E0000u);
    dispatch(0x80010008u, 0, 0x801FFF00u);
    ASSERT_EQ(g_spdom_seq, 2u);
    const std::string reply = run(handle_sp_ring, "{}");
    char want[512];
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"total\":2,\"entries\":["
        "{\"seq\":0,\"cycle\":%llu,\"frame\":12,\"prev_sp\":\"0x801FFF00\",\"new_sp\":\"0x800E0000\","
        "\"target\":\"0x80010004\",\"ra\":\"0x80012000\",\"tcb\":\"0x%08X\"},"
        "{\"seq\":1,\"cycle\":%llu,\"frame\":12,\"prev_sp\":\"0x800E0000\",\"new_sp\":\"0x801FFF00\","
        "\"target\":\"0x80010008\",\"ra\":\"0x80012000\",\"tcb\":\"0x%08X\"}]}\n",
        (unsigned long long)g_spdom_ring[0].cycle, g_spdom_ring[0].thread,
        (unsigned long long)g_spdom_ring[1].cycle, g_spdom_ring[1].thread);
    EXPECT_EQ(reply, want);
    EXPECT_EQ(g_spdom_ring[0].thread, 0x300u);
    EXPECT_EQ(seqs(run(handle_sp_ring, "{\"count\":1}")), Seqs{1});
}

// ---- dispatch statistics ------------------------------------------------------

TEST_F(FnCommands, dispatch_stats_check_and_tail) {
    g_dispatch_static_hits = 0x100000001ull;
    psx_unknown_dispatch_record(0x80050000u, 0x50000u, 1, 2, 3);
    psx_unknown_dispatch_record(0x80050000u, 0x50000u, 1, 2, 3);
    psx_unknown_dispatch_record(0x80060000u, 0x60000u, 1, 2, 3);
    psx_segment_miss_record_kind(0x00010000u, 0x80010000u, 0, 0, 0, 0);
    EXPECT_EQ(run(handle_dispatch_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"static_hits\":4294967297,\"miss_total\":3,\"miss_unique\":2,"
              "\"segment_miss_total\":1,\"segment_miss_unique\":1}\n");

    ASSERT_EQ(debug_dispatch_address_add(0x80010000u), 1);
    ASSERT_EQ(debug_dispatch_address_add(0x80010000u + 4 * 4096), 1);  // same first slot: probes on
    struct Row {
        const char* line;
        std::string reply;
    };
    const Row rows[] = {
        {"{\"addr\":\"0\"}",
         "{\"id\":7,\"ok\":true,\"addr\":\"0x00000000\",\"found\":false,\"total\":0}\n\n"},
        {"{}", "{\"id\":7,\"ok\":true,\"addr\":\"0x00000000\",\"found\":false,\"total\":0}\n\n"},
        {"{\"addr\":\"0x80010000\"}",
         "{\"id\":7,\"ok\":true,\"addr\":\"0x80010000\",\"found\":true,\"total\":0}\n\n"},
        {"{\"addr\":2147549184}",
         "{\"id\":7,\"ok\":true,\"addr\":\"0x80010000\",\"found\":true,\"total\":0}\n\n"},
        {"{\"addr\":\"0x80014000\"}",
         "{\"id\":7,\"ok\":true,\"addr\":\"0x80014000\",\"found\":true,\"total\":0}\n\n"},
        {"{\"addr\":\"0x80010004\"}",
         "{\"id\":7,\"ok\":true,\"addr\":\"0x80010004\",\"found\":false,\"total\":0}\n\n"},
        {"{\"addr\":\"80010000\"}",
         "{\"id\":7,\"ok\":true,\"addr\":\"0x04C4DB10\",\"found\":false,\"total\":0}\n\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(run(handle_dispatch_check, r.line), r.reply) << r.line;

    EXPECT_EQ(run(handle_dispatch_tail, "{\"count\":\"5\"}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n\n");
}

TEST_F(FnCommands, segment_misses_summary_and_tail) {
    s_frame_count = 5;
    const struct {
        uint32_t pc, home, kind, times;
    } misses[] = {
        {0x00010000u, 0x80010000u, 0, 1},
        {0x00020000u, 0x80020000u, 0, 3},
        {0xA0001000u, 0x80001000u, 1, 3},
    };
    for (const auto& m : misses)
        for (uint32_t i = 0; i < m.times; ++i)
            psx_segment_miss_record_kind(m.pc, m.home, 0x11, 0x22, 5, m.kind);
    EXPECT_EQ(run(handle_segment_misses, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":7,\"unique\":3,\"summary\":["
              "{\"pc\":\"0x00020000\",\"home\":\"0x80020000\",\"count\":3,\"kind\":\"game\"},"
              "{\"pc\":\"0xA0001000\",\"home\":\"0x80001000\",\"count\":3,\"kind\":\"bios\"},"
              "{\"pc\":\"0x00010000\",\"home\":\"0x80010000\",\"count\":1,\"kind\":\"game\"}]}\n\n");
    EXPECT_EQ(run(handle_segment_misses, "{\"tail\":2}"),
              "{\"id\":7,\"ok\":true,\"total\":7,\"unique\":3,\"tail\":2,\"entries\":["
              "{\"seq\":5,\"pc\":\"0xA0001000\",\"home\":\"0x80001000\",\"ra\":\"0x00000011\",\"sp\":"
              "\"0x00000022\","
              "\"frame\":5,\"kind\":\"bios\"},"
              "{\"seq\":6,\"pc\":\"0xA0001000\",\"home\":\"0x80001000\",\"ra\":\"0x00000011\",\"sp\":"
              "\"0x00000022\","
              "\"frame\":5,\"kind\":\"bios\"}]}\n\n");
    EXPECT_EQ(seqs(run(handle_segment_misses, "{\"tail\":100}")), (Seqs{0, 1, 2, 3, 4, 5, 6}));

    psx_segment_miss_reset();
    EXPECT_EQ(run(handle_segment_misses, "{\"tail\":3}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"unique\":0,\"tail\":0,\"entries\":[]}\n\n");
    // More than the ring holds: the newest 4,096, within the text budget.
    for (uint32_t i = 0; i < 5000; ++i)
        psx_segment_miss_record_kind(0x00010000u + 4 * i, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                     0);
    const std::string reply = run(handle_segment_misses, "{\"tail\":9999}");
    EXPECT_TRUE(reply_json::is_one_value(reply));
    EXPECT_EQ(numbers(reply, "tail"), Seqs{4096});
    EXPECT_EQ(seqs(reply).front(), 5000u - 4096u);
    EXPECT_EQ(seqs(reply).size(), 4096u);
}

TEST_F(FnCommands, unknown_dispatch_summary_recounts_the_ring_window) {
    s_frame_count = 3;
    const struct { uint32_t phys, times; } targets[] = {{0x10000u, 2}, {0x20000u, 5}, {0x30000u, 2}};
    for (const auto& t : targets)
        for (uint32_t i = 0; i < t.times; ++i)
            psx_unknown_dispatch_record(0x80000000u | t.phys, t.phys, 0x1, 0x2, 0x3);
    const std::string first = run(handle_unknown_dispatch_log, "{}");
    EXPECT_EQ(first,
              "{\"id\":7,\"ok\":true,\"total\":9,\"unique\":3,\"summary\":["
              "{\"phys\":\"0x00020000\",\"count\":5},{\"phys\":\"0x00010000\",\"count\":2},"
              "{\"phys\":\"0x00030000\",\"count\":2}]}\n\n");
    // Twice in a row: the recount of the same window.
    EXPECT_EQ(run(handle_unknown_dispatch_log, "{}"), first);
    EXPECT_EQ(debug_unknown_unique_count(), 3);

    EXPECT_EQ(run(handle_unknown_dispatch_log, "{\"tail\":2}"),
              "{\"id\":7,\"ok\":true,\"total\":9,\"unique\":3,\"tail\":2,\"entries\":["
              "{\"seq\":7,\"addr\":\"0x80030000\",\"phys\":\"0x00030000\",\"ra\":\"0x00000001\",\"a0\":"
              "\"0x00000002\","
              "\"a1\":\"0x00000003\",\"frame\":3},"
              "{\"seq\":8,\"addr\":\"0x80030000\",\"phys\":\"0x00030000\",\"ra\":\"0x00000001\",\"a0\":"
              "\"0x00000002\","
              "\"a1\":\"0x00000003\",\"frame\":3}]}\n\n");

    debug_unknown_ring_clear();
    EXPECT_EQ(run(handle_unknown_dispatch_log, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"unique\":0,\"summary\":[]}\n\n");
    EXPECT_EQ(debug_unknown_unique_count(), 0);
}

TEST_F(FnCommands, unknown_dispatch_summary_after_the_ring_wrapped) {
    // 65,536 + 10 records: the first 10 (another target) fall out of the window.
    for (uint32_t i = 0; i < 10; ++i) psx_unknown_dispatch_record(0x80070000u, 0x70000u, 0, 0, 0);
    for (uint32_t i = 0; i < DEBUG_UNKNOWN_RING_SLOTS; ++i)
        psx_unknown_dispatch_record(0xFFFFFFFFu, 0x1FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(run(handle_unknown_dispatch_log, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":65546,\"unique\":2,\"summary\":["
              "{\"phys\":\"0x1FFFFFFF\",\"count\":65536},{\"phys\":\"0x00070000\",\"count\":10}]}\n\n");
    EXPECT_EQ(run(handle_unknown_dispatch_log, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":65546,\"unique\":1,\"summary\":["
              "{\"phys\":\"0x1FFFFFFF\",\"count\":65536}]}\n\n");

    // The tail budget (2 MiB) cuts 65,536 long records; the reply still parses.
    const std::string reply = run(handle_unknown_dispatch_log, "{\"tail\":100000}");
    EXPECT_TRUE(reply_json::is_one_value(reply));
    EXPECT_LE(reply.size(), size_t(2) << 20);
    EXPECT_EQ(numbers(reply, "tail"), Seqs{65536});
    const Seqs s = seqs(reply);
    ASSERT_FALSE(s.empty());
    EXPECT_LT(s.size(), 65536u);
    EXPECT_EQ(s.front(), 10u);
}

TEST_F(FnCommands, every_reply_is_one_json_value) {
    run(handle_fntrace_arm, "{\"target\":\"0xFFFFFFFF\"}");
    for (uint32_t i = 0; i < 10; ++i) dispatch(0x80010000u + 4 * i, i, i & 1 ? 0x801FFF00u : 0x800E0000u);
    for (uint32_t i = 0; i < 3; ++i) push_entry(0x80010000u, i);
    const FnExitRecord x{0, 1, 2, 3, 4, 5, 6};
    debug_fn_exit_push(&x);
    psx_unknown_dispatch_record(1, 2, 3, 4, 5);
    psx_segment_miss_record_kind(1, 2, 3, 4, 5, 1);
    const DebugCommandHandler handlers[] = {
        handle_fntrace_arm_clear, handle_fntrace_armed,  handle_fntrace_dump,
        handle_fn_filter,         handle_fn_disable,     handle_fn_stats,
        handle_fn_entry_dump,     handle_fn_exit_dump,   handle_fn_entry_tail,
        handle_disp_ring,         handle_sp_ring,        handle_dispatch_stats,
        handle_dispatch_check,    handle_segment_misses, handle_unknown_dispatch_log,
        handle_fntrace_clear,     handle_fn_clear,
    };
    for (DebugCommandHandler h : handlers) {
        const std::string reply = run(h, "{\"id\":-2147483648,\"tail\":3}", -2147483647 - 1);
        EXPECT_TRUE(reply_json::is_one_value(reply)) << reply;
        EXPECT_EQ(reply.rfind("{\"id\":-2147483648,\"ok\":true", 0), 0u) << reply;
    }
    // dispatch_tail is two lines, together one object.
    EXPECT_TRUE(reply_json::is_one_value(run(handle_dispatch_tail, "{}")));
}

}  // namespace
