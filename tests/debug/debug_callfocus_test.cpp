// Call-focus, probe and store-register traces: nothing in the runtime feeds
// these rings yet, so each test fills them through the pushes (or writes a
// slot directly to make it stale) and compares the replies byte for byte.
// Expected records are built from the field lists of the wire format, in
// their order, independently of the handlers' format strings.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_callfocus.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "reply_json_check.h"

namespace {

std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// The numbers after each "key": in the reply, in order.
std::vector<unsigned long long> numbers(const std::string& text, const std::string& key) {
    std::vector<unsigned long long> out;
    const std::string needle = "\"" + key + "\":";
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        out.push_back(std::strtoull(text.c_str() + at + needle.size(), nullptr, 10));
    return out;
}

using Seqs = std::vector<unsigned long long>;

Seqs range(unsigned long long from, unsigned long long to) {  // [from, to)
    Seqs s;
    for (auto n = from; n < to; ++n) s.push_back(n);
    return s;
}

Seqs down(unsigned long long from, unsigned long long to) {  // from down to `to`, inclusive
    Seqs s;
    for (auto n = from;; --n) {
        s.push_back(n);
        if (n == to) break;
    }
    return s;
}

// One wire field: its name and whether it shows as a "0x%08X" text.
struct Field {
    const char* name;
    bool hex;
};

// {"seq":N,...} from the fields and their values.
std::string record(unsigned long long seq, const std::vector<Field>& fields,
                   const std::vector<uint32_t>& values) {
    std::string s = "{\"seq\":" + std::to_string(seq);
    char piece[64];
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].hex)
            std::snprintf(piece, sizeof piece, ",\"%s\":\"0x%08X\"", fields[i].name, values[i]);
        else
            std::snprintf(piece, sizeof piece, ",\"%s\":%u", fields[i].name, values[i]);
        s += piece;
    }
    return s + "}";
}

// The u32 fields after seq, read in declaration order.
template <typename Rec>
std::vector<uint32_t> words_of(const Rec& r, size_t n) {
    std::vector<uint32_t> w(n);
    std::memcpy(w.data(), reinterpret_cast<const char*>(&r) + 8, n * 4);
    return w;
}

template <typename Rec>
void fill_words(Rec& r, size_t n, uint32_t base) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = base + uint32_t(i);
        std::memcpy(reinterpret_cast<char*>(&r) + 8 + i * 4, &v, 4);
    }
}

// ---------------------------------------------------------------- call focus

const std::vector<Field> kFocusFields = {
    {"func", true},   {"ra", true},     {"pc", true},       {"frame", false},   {"sp", true},
    {"v0", true},     {"v1", true},     {"a0", true},       {"a1", true},       {"a2", true},
    {"a3", true},     {"t0", true},     {"t1", true},       {"s0", true},       {"s1", true},
    {"s2", true},     {"s3", true},     {"stk10", true},    {"stk14", true},    {"stk18", true},
    {"stk20", true},  {"stk40", true},  {"obj", true},      {"obj10", true},    {"obj14", true},
    {"obj18", true},  {"obj30", true},  {"obj30_0", false}, {"obj30_1", false}, {"obj34", false},
    {"obj35", false}, {"obj36", false}, {"obj37", false},   {"obj38", false},   {"obj3c", true},
    {"obj40", true},  {"obj44", false}, {"obj45", false},   {"obj46", false},   {"obj49", false},
    {"obj4a", false}, {"obj50", false}, {"obje0", false},   {"obje3", false},   {"obje4", false},
    {"obje5", false}, {"obje6", false}, {"obje8", false},   {"obje9", false},   {"objea", false}};

constexpr uint32_t kFuncA = 0x80012340u;
constexpr uint32_t kFuncB = 0x80012344u;

CallFocusRecord focus(unsigned n) {
    CallFocusRecord r{};
    fill_words(r, kFocusFields.size(), 0x1000u * (n + 1));
    r.func = n % 2 ? kFuncB : kFuncA;
    r.frame = 10 + n;
    return r;
}

std::string focus_text(const CallFocusRecord& r) {
    return record(r.seq, kFocusFields, words_of(r, kFocusFields.size()));
}

class CallFocusCommands : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = *debug_ring(DEBUG_RING_CALL_FOCUS);
        DebugRing* r = debug_ring(DEBUG_RING_CALL_FOCUS);
        *r = DebugRing{};
        r->capacity = DEBUG_CALL_FOCUS_SLOTS;
        r->set_up = 1;
    }
    void TearDown() override {
        run(handle_call_focus_reset, "{}");
        DebugRing* r = debug_ring(DEBUG_RING_CALL_FOCUS);
        if (r->slots && r->slots != saved_.slots) std::free(r->slots);
        *r = saved_;
    }
    // Pushes records 0..n-1 and answers them as stored.
    std::vector<CallFocusRecord> fill(unsigned n) {
        std::vector<CallFocusRecord> out;
        for (unsigned i = 0; i < n; ++i) {
            const CallFocusRecord r = focus(i);
            EXPECT_EQ(debug_call_focus_push(&r), 1);
            out.push_back(*debug_call_focus_slot(i));
        }
        return out;
    }
    DebugRing saved_{};
};

TEST_F(CallFocusCommands, dump_without_init_refuses_and_counts_are_zero) {
    DebugRing* r = debug_ring(DEBUG_RING_CALL_FOCUS);
    r->set_up = 0;
    const CallFocusRecord rec = focus(0);
    EXPECT_EQ(debug_call_focus_push(&rec), 0);
    EXPECT_EQ(run(handle_call_focus_dump, "{}"),
              "{\"id\":7,\"ok\":false,\"error\":\"call_focus not initialized\"}\n");
    EXPECT_EQ(run(handle_call_focus_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n");
    EXPECT_EQ(run(handle_call_focus_reset, "{}"), "{\"id\":7,\"ok\":true}\n");
}

TEST_F(CallFocusCommands, dump_lists_every_record_with_its_fields_in_order) {
    const auto recs = fill(3);
    const std::string want =
        "{\"id\":7,\"ok\":true,\"total\":3,\"available\":3,\"oldest\":0,\"seq_lo\":0,"
        "\"seq_hi\":3,\"entries\":[" +
        focus_text(recs[0]) + "," + focus_text(recs[1]) + "," + focus_text(recs[2]) + "],\"emitted\":3}\n";
    const std::string got = run(handle_call_focus_dump, "{}");
    EXPECT_EQ(got, want);
    EXPECT_TRUE(reply_json::is_one_value(got));
    // A spot check of the layout against a literal: the frame is a number,
    // obj30_0 the first plain object field.
    EXPECT_NE(got.find("{\"seq\":1,\"func\":\"0x80012344\",\"ra\":\"0x00002001\",\"pc\":\"0x00002002\","
                       "\"frame\":11,\"sp\":\"0x00002004\""),
              std::string::npos);
    EXPECT_NE(got.find("\"obj30\":\"0x0000201A\",\"obj30_0\":8219,"), std::string::npos);
}

TEST_F(CallFocusCommands, dump_filters_clamps_and_orders) {
    fill(6);
    struct Row {
        const char* request;
        Seqs seqs;
    };
    const Row rows[] = {
        {"{}", range(0, 6)},
        {"{\"func\":\"0x80012340\"}", {0, 2, 4}},
        {"{\"func\":\"80012344\"}", {1, 3, 5}},  // quoted hex without 0x
        {"{\"func_lo\":\"0x80012341\",\"func_hi\":\"0x80012345\"}", {1, 3, 5}},
        {"{\"func_hi\":\"0x80012344\"}", {0, 2, 4}},  // upper bound exclusive
        {"{\"frame_lo\":11,\"frame_hi\":13}", {1, 2}},
        {"{\"seq_lo\":\"0x2\",\"seq_hi\":4}", {2, 3}},
        {"{\"newest\":1,\"count\":2}", {5, 4}},
        {"{\"newest\":1,\"seq_lo\":1,\"seq_hi\":3}", {2, 1}},
        {"{\"count\":0}", {0}},  // clamped to 1
        {"{\"seq_lo\":4,\"seq_hi\":2}", {}},
        {"{\"func\":\"0x80012348\"}", {}},
    };
    for (const Row& row : rows) {
        const std::string got = run(handle_call_focus_dump, row.request);
        EXPECT_TRUE(reply_json::is_one_value(got)) << row.request;
        auto seqs = numbers(got, "seq");
        EXPECT_EQ(seqs, row.seqs) << row.request;
        EXPECT_EQ(numbers(got, "emitted"), Seqs{row.seqs.size()}) << row.request;
    }
    // seq_lo above the total is clamped to it and lists nothing.
    EXPECT_EQ(run(handle_call_focus_dump, "{\"seq_lo\":100}"),
              "{\"id\":7,\"ok\":true,\"total\":6,\"available\":6,\"oldest\":0,\"seq_lo\":6,\"seq_hi\":6,"
              "\"entries\":[],\"emitted\":0}\n");
}

TEST_F(CallFocusCommands, slots_whose_seq_differs_are_skipped) {
    fill(4);
    debug_call_focus_slot(2)->seq = 99;
    EXPECT_EQ(numbers(run(handle_call_focus_dump, "{}"), "seq"), (Seqs{0, 1, 3}));
}

TEST_F(CallFocusCommands, wrapped_ring_starts_at_the_oldest_readable) {
    debug_ring(DEBUG_RING_CALL_FOCUS)->seq = DEBUG_CALL_FOCUS_SLOTS - 1;
    for (unsigned i = 0; i < 3; ++i) {
        const CallFocusRecord r = focus(i);
        ASSERT_EQ(debug_call_focus_push(&r), 1);
    }
    const unsigned long long total = DEBUG_CALL_FOCUS_SLOTS + 2;
    const std::string got = run(handle_call_focus_dump, "{\"seq_lo\":1048570}");
    EXPECT_EQ(got.rfind("{\"id\":7,\"ok\":true,\"total\":1048578,\"available\":1048576,\"oldest\":2,"
                        "\"seq_lo\":1048570,\"seq_hi\":1048578,\"entries\":[",
                        0),
              0u)
        << got.substr(0, 200);
    EXPECT_EQ(numbers(got, "seq"), range(total - 3, total));
    EXPECT_EQ(run(handle_call_focus_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":1048578,\"capacity\":1048576,\"oldest_seq\":2,"
              "\"newest_seq\":1048577}\n");
}

TEST_F(CallFocusCommands, count_clamps_to_512_and_reset_empties_the_ring) {
    fill(600);
    const std::string got = run(handle_call_focus_dump, "{\"count\":9999}");
    EXPECT_TRUE(reply_json::is_one_value(got));
    EXPECT_EQ(numbers(got, "emitted"), Seqs{512});
    EXPECT_EQ(
        run(handle_call_focus_stats, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":600,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":599}\n");

    EXPECT_EQ(run(handle_call_focus_reset, "{\"id\":3}", 3), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(run(handle_call_focus_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n");
    const CallFocusRecord* s = debug_call_focus_slot(599);
    EXPECT_EQ(s->seq, 0u);
    EXPECT_EQ(s->func, 0u);
    EXPECT_EQ(run(handle_call_focus_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,"
              "\"entries\":[],\"emitted\":0}\n");
}

// --------------------------------------------------------------------- probe

const std::vector<Field> kProbeFields = {
    {"pc", true}, {"func", true}, {"store_pc", true}, {"byte_seq", false}, {"ra", true},    {"sp", true},
    {"v0", true}, {"v1", true},   {"a0", true},       {"a1", true},        {"a2", true},    {"a3", true},
    {"sr", true}, {"epc", true},  {"istat", true},    {"imask", true},     {"frame", false}};

ProbeTraceRecord probe(unsigned n) {
    ProbeTraceRecord r{};
    fill_words(r, kProbeFields.size(), 0x80000000u + 0x100u * n);
    r.in_exc = n % 2;
    return r;
}

std::string probe_text(const ProbeTraceRecord& r) {
    std::string s = record(r.seq, kProbeFields, words_of(r, kProbeFields.size()));
    s.pop_back();
    return s + ",\"in_exc\":" + std::to_string(unsigned(r.in_exc)) + "}";
}

class ProbeTraceCommands : public ::testing::Test {
protected:
    void SetUp() override { run(handle_probe_clear, "{}"); }
    void TearDown() override { run(handle_probe_clear, "{}"); }
};

TEST_F(ProbeTraceCommands, empty_ring_answers_the_head_and_the_closing_lines) {
    for (const char* req : {"{}", "{\"count\":0}", "{\"count\":-5}", "{\"count\":99999}"}) {
        const std::string got = run(handle_probe_trace, req);
        EXPECT_EQ(got, "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n") << req;
        EXPECT_TRUE(reply_json::is_one_value(got));
    }
}

TEST_F(ProbeTraceCommands, lists_the_newest_records_oldest_first_one_line_each) {
    for (unsigned i = 0; i < 3; ++i) {
        const ProbeTraceRecord r = probe(i);
        debug_probe_trace_push(&r);
    }
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[\n";
    const std::string r1 = probe_text(*debug_probe_trace_slot(1));
    const std::string r2 = probe_text(*debug_probe_trace_slot(2));
    EXPECT_EQ(run(handle_probe_trace, "{\"count\":2}"), head + r1 + "\n," + r2 + "\n]}\n\n");
    EXPECT_NE(r1.find("\"byte_seq\":2147483907,"), std::string::npos) << r1;  // 0x80000103, unquoted
    EXPECT_NE(r1.find("\"frame\":2147483920,\"in_exc\":1}"), std::string::npos) << r1;
    struct Row {
        const char* request;
        Seqs seqs;
    };
    const Row rows[] = {
        {"{}", {0, 1, 2}}, {"{\"count\":1}", {2}}, {"{\"count\":-1}", {}}, {"{\"count\":0}", {}}};
    for (const Row& row : rows) {
        const std::string got = run(handle_probe_trace, row.request);
        EXPECT_TRUE(reply_json::is_one_value(got)) << row.request;
        EXPECT_EQ(numbers(got, "seq"), row.seqs) << row.request;
    }
}

TEST_F(ProbeTraceCommands, wrapped_ring_shows_the_newest_and_clear_empties_it) {
    for (unsigned i = 0; i < DEBUG_PROBE_TRACE_SLOTS + 4; ++i) {
        const ProbeTraceRecord r = probe(i);
        debug_probe_trace_push(&r);
    }
    const std::string got = run(handle_probe_trace, "{\"count\":3}");
    EXPECT_EQ(got.rfind("{\"id\":7,\"ok\":true,\"total\":65540,\"available\":65536,\"entries\":[\n", 0), 0u);
    EXPECT_EQ(numbers(got, "seq"), (Seqs{65537, 65538, 65539}));
    EXPECT_EQ(run(handle_probe_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(debug_probe_trace_seq(), 0u);
    EXPECT_EQ(debug_probe_trace_slot(65539)->pc, 0u);
    EXPECT_EQ(run(handle_probe_trace, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n");
}

// ----------------------------------------------------------- store registers

const std::vector<Field> kSregFields = {
    {"tcb", true},          {"func", true},  {"ra", true},       {"sp", true},         {"s0", true},
    {"s1", true},           {"s2", true},    {"s3", true},       {"s4", true},         {"s5", true},
    {"s6", true},           {"s7", true},    {"prev_s0", true},  {"prev_s1", true},    {"prev_s2", true},
    {"prev_s3", true},      {"a0", true},    {"a1", true},       {"a2", true},         {"a3", true},
    {"stk10", true},        {"stk14", true}, {"stk18", true},    {"stk1c", true},      {"stk20", true},
    {"stk28", true},        {"stk40", true}, {"task_ptr", true}, {"task_state", true}, {"task_mode", true},
    {"task_submode", true}, {"frame", false}};

std::string sreg_text(const SregTraceRecord& r) {
    std::string s = record(r.seq, kSregFields, words_of(r, kSregFields.size()));
    s.pop_back();
    return s + ",\"reason\":" + std::to_string(unsigned(r.reason)) + "}";
}

// The search's shorter layout, named field by field.
std::string sreg_find_text(const SregTraceRecord& r) {
    const std::vector<Field> f = {{"tcb", true},        {"func", true},     {"ra", true},    {"sp", true},
                                  {"s0", true},         {"s1", true},       {"s2", true},    {"s3", true},
                                  {"prev_s0", true},    {"prev_s1", true},  {"stk10", true}, {"stk14", true},
                                  {"stk18", true},      {"stk1c", true},    {"stk20", true}, {"stk40", true},
                                  {"task_state", true}, {"task_mode", true}};
    const std::vector<uint32_t> v = {r.tcb,   r.func,  r.ra,      r.sp,      r.s0,         r.s1,
                                     r.s2,    r.s3,    r.prev_s0, r.prev_s1, r.stk10,      r.stk14,
                                     r.stk18, r.stk1c, r.stk20,   r.stk40,   r.task_state, r.task_mode};
    std::string s = record(r.seq, f, v);
    s.insert(s.find(','), ",\"frame\":" + std::to_string(r.frame));
    s.pop_back();
    return s + ",\"reason\":" + std::to_string(unsigned(r.reason)) + "}";
}

constexpr uint32_t kYield = 0x800171D4u;  // one of the task-switch functions

// Record n: tcb cycles over four tasks, every tenth is a task switch, every
// fiftieth has s0 = s1 = 0, frame n + 1.
SregTraceRecord sreg(unsigned n) {
    SregTraceRecord r{};
    fill_words(r, kSregFields.size(), 0x10000u * (n + 1));
    r.tcb = 0x80100000u + 0x100u * (n % 4);
    r.func = n % 10 == 0 ? kYield : 0x80030000u;
    r.s0 = r.s1 = n % 50 == 0 ? 0 : n;
    r.frame = n + 1;
    r.reason = uint8_t(n % 7);
    return r;
}

class SregTraceCommands : public ::testing::Test {
protected:
    void SetUp() override { run(handle_sreg_trace_clear, "{}"); }
    void TearDown() override { run(handle_sreg_trace_clear, "{}"); }
    void fill(unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            const SregTraceRecord r = sreg(i);
            debug_sreg_trace_push(&r);
        }
    }
};

TEST_F(SregTraceCommands, empty_ring_answers_found_false_without_available) {
    EXPECT_EQ(run(handle_sreg_trace_find, "{}"),
              "{\"id\":7,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n");
    EXPECT_EQ(
        run(handle_sreg_trace_dump, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run(handle_sreg_trace_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n");
}

TEST_F(SregTraceCommands, dump_record_layout) {
    fill(2);
    EXPECT_EQ(run(handle_sreg_trace_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":2,\"available\":2,\"oldest_seq\":0,\"entries\":[" +
                  sreg_text(*debug_sreg_trace_slot(0)) + "," + sreg_text(*debug_sreg_trace_slot(1)) +
                  "],\"emitted\":2}\n");
}

TEST_F(SregTraceCommands, dump_windows_and_filters) {
    fill(1000);
    struct Row {
        const char* request;
        Seqs seqs;
    };
    Seqs tcb1;
    for (unsigned n = 1; n < 1000; n += 4) tcb1.push_back(n);
    const Row rows[] = {
        {"{}", range(744, 1000)},             // the newest 256, ascending
        {"{\"newest\":1}", down(999, 744)},   // the same, newest first
        {"{\"frame_lo\":1}", range(0, 256)},  // filtering starts at the oldest
        {"{\"func_hi\":\"0xFFFFFFFF\",\"frame_hi\":\"0xFFFFFFFF\"}", range(744, 1000)},  // still unfiltered
        {"{\"frame_lo\":5,\"frame_hi\":7}", {4, 5, 6}},                                  // frame_hi inclusive
        {"{\"tcb\":\"0x80100100\"}", tcb1},
        {"{\"func_lo\":\"0x800171D4\",\"func_hi\":\"0x800171D5\",\"count\":3}", {0, 10, 20}},
        {"{\"seq_lo\":10,\"count\":3}", {10, 11, 12}},
        {"{\"seq_lo\":5000}", {}},
        {"{\"count\":0}", {999}},
        {"{\"count\":2,\"newest\":1,\"frame_lo\":1}", {999, 998}},
        {"{\"count\":5000}", range(0, 1000)},  // clamped to 4,096: everything
    };
    for (const Row& row : rows) {
        const std::string got = run(handle_sreg_trace_dump, row.request);
        EXPECT_TRUE(reply_json::is_one_value(got)) << row.request;
        EXPECT_EQ(
            got.rfind(
                "{\"id\":7,\"ok\":true,\"total\":1000,\"available\":1000,\"oldest_seq\":0,\"entries\":[", 0),
            0u)
            << row.request;
        EXPECT_EQ(numbers(got, "seq"), row.seqs) << row.request;
        EXPECT_EQ(numbers(got, "emitted"), Seqs{row.seqs.size()}) << row.request;
    }
    EXPECT_EQ(run(handle_sreg_trace_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":1000,\"available\":1000,\"capacity\":262144}\n");
}

TEST_F(SregTraceCommands, find_matches_and_lists_the_neighbourhood) {
    fill(1000);
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":1000,\"available\":1000,\"oldest_seq\":0,";
    // window 0: only the match, in the search's layout.
    EXPECT_EQ(run(handle_sreg_trace_find, "{\"window\":0}"),
              head + "\"found\":true,\"match_seq\":0,\"match_frame\":1,\"entries\":[" +
                  sreg_find_text(*debug_sreg_trace_slot(0)) + "]}\n");
    struct Row {
        const char* request;
        unsigned long long match;
        Seqs seqs;
    };
    const Row rows[] = {
        {"{\"window\":2}", 0, {0, 1, 2}},                          // cut at the oldest
        {"{\"newest\":1,\"window\":200}", 950, range(870, 1000)},  // window clamped to 80, cut at the newest
        {"{\"tcb\":\"0x80100200\",\"window\":4}", 50, {46, 50, 54}},
        {"{\"zero\":0,\"frame_lo\":12,\"window\":0}", 20, {20}},
        {"{\"zero\":0,\"yield_only\":0,\"frame_lo\":3,\"window\":1}", 2, {1, 2, 3}},
        {"{\"frame_lo\":\"0x65\",\"frame_hi\":200,\"window\":0}", 100, {100}},
        {"{\"window\":-3}", 0, {0}},
    };
    for (const Row& row : rows) {
        const std::string got = run(handle_sreg_trace_find, row.request);
        EXPECT_TRUE(reply_json::is_one_value(got)) << row.request;
        EXPECT_EQ(numbers(got, "match_seq"), Seqs{row.match}) << row.request;
        EXPECT_EQ(numbers(got, "seq"), row.seqs) << row.request;
    }
    for (const char* none : {"{\"frame_lo\":2000}", "{\"tcb\":\"0x80100300\",\"frame_hi\":40}"})
        EXPECT_EQ(run(handle_sreg_trace_find, none), head + "\"found\":false,\"entries\":[]}\n") << none;
}

TEST_F(SregTraceCommands, stale_slots_are_skipped_and_clear_zeroes_ring_and_table) {
    fill(10);
    debug_sreg_trace_slot(8)->seq = 12345;
    EXPECT_EQ(numbers(run(handle_sreg_trace_dump, "{\"count\":3}"), "seq"), (Seqs{7, 9}));
    debug_sreg_last_table()[1279] = 0x5A;
    EXPECT_EQ(run(handle_sreg_trace_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(debug_sreg_trace_seq(), 0u);
    EXPECT_EQ(debug_sreg_last_table()[1279], 0);
    EXPECT_EQ(debug_sreg_trace_slot(9)->tcb, 0u);
    EXPECT_EQ(run(handle_sreg_trace_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n");
}

TEST_F(SregTraceCommands, wrapped_ring_counts_only_the_readable_window) {
    for (unsigned i = 0; i < DEBUG_SREG_TRACE_SLOTS + 5; ++i) {
        SregTraceRecord r{};
        r.frame = i;
        debug_sreg_trace_push(&r);
    }
    EXPECT_EQ(run(handle_sreg_trace_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":262149,\"available\":262144,\"capacity\":262144}\n");
    const std::string got = run(handle_sreg_trace_dump, "{\"seq_lo\":0,\"count\":2}");
    EXPECT_EQ(
        got.rfind(
            "{\"id\":7,\"ok\":true,\"total\":262149,\"available\":262144,\"oldest_seq\":5,\"entries\":[", 0),
        0u);
    EXPECT_EQ(numbers(got, "seq"), (Seqs{5, 6}));
}

// The widest records (every number at its longest) still fit the smallest
// reply each listing can ask for, closing text included.
TEST_F(CallFocusCommands, widest_record_fits_the_smallest_dump) {
    CallFocusRecord r;
    std::memset(&r, 0xFF, sizeof r);
    r.func = r.frame = 0xFFFFFFFEu;                       // the default upper bounds are exclusive
    debug_ring(DEBUG_RING_CALL_FOCUS)->seq = 1ull << 40;  // a long seq, in slot 0
    ASSERT_EQ(debug_call_focus_push(&r), 1);
    const std::string got =
        run(handle_call_focus_dump, "{\"count\":1,\"seq_lo\":\"0x10000000000\"}", -2147483647 - 1);
    EXPECT_TRUE(reply_json::is_one_value(got));
    EXPECT_EQ(numbers(got, "emitted"), Seqs{1});
}

TEST_F(SregTraceCommands, widest_record_fits_the_smallest_dump_and_search) {
    SregTraceRecord r;
    std::memset(&r, 0xFF, sizeof r);
    r.func = kYield;
    r.s0 = r.s1 = 0;
    debug_sreg_trace_push(&r);
    const std::string dump = run(handle_sreg_trace_dump, "{\"count\":1}", -2147483647 - 1);
    EXPECT_TRUE(reply_json::is_one_value(dump));
    EXPECT_EQ(numbers(dump, "emitted"), Seqs{1});
    const std::string find = run(handle_sreg_trace_find, "{\"window\":0}", -2147483647 - 1);
    EXPECT_TRUE(reply_json::is_one_value(find));
    EXPECT_EQ(numbers(find, "seq"), Seqs{0});
}

TEST(TraceRecordLayout, wire_field_lists_cover_every_record_field) {
    EXPECT_EQ(sizeof(CallFocusRecord), 8 + 4 * kFocusFields.size());
    EXPECT_EQ(offsetof(ProbeTraceRecord, in_exc), 8 + 4 * kProbeFields.size());
    EXPECT_EQ(offsetof(SregTraceRecord, reason), 8 + 4 * kSregFields.size());
}

}  // namespace
