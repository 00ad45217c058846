// Determinism and netplay commands against the real netplay facade, shadow
// verifiers, idle-skip state and the parity and device traces, which the
// tests fill by recording events as their callers do. Replies are compared
// byte for byte.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "debug/debug_determinism.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/reply_json_check.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/exec/psx_precise_slice.h"
#include "state/device_trace.h"
#include "state/parity_trace.h"

namespace {

using u64 = unsigned long long;

// Takes the reply by data and length, so the comparison covers the trailing newlines as well. The
// default id 7 is the one written into the expected texts, and a failure prints at most 300
// characters because a trace dump can run to megabytes.
std::string run(DebugCommandHandler handler, const std::string& line, int id = 7) {
    debug_server_run_handler(handler, id, line.c_str());
    std::string reply(debug_reply_data(), debug_reply_len());
    EXPECT_TRUE(reply_json::is_one_value(reply)) << line << " -> " << reply.substr(0, 300);
    return reply;
}

// The attribute sits on a separate declaration because GCC rejects it after the declarator of a
// definition; with it the compiler checks the arguments against the format.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // vsnprintf cuts the text at 4095 characters without an error, so long replies are put
    // together by appending pieces rather than by one call.
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// The JSON quotes are part of the result: 0x11 becomes "0x00000011" with its quotes, ready to
// follow a key.
std::string hex(uint32_t v) {
    return fmt("\"0x%08X\"", v);
}

// ---- netplay, verifiers, idle skip ----

TEST(DeterminismCommands, netplay_status_reports_the_inactive_facade) {
    EXPECT_EQ(run(handle_netplay_status, "{\"cmd\":\"netplay_status\"}"),
              "{\"id\":7,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\","
              "\"max_players\":0,\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\","
              "\"remote_lead\":0,\"desync\":0,\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n");
}

// The cases run in order on one state. The window [3,9] set by the second case has to survive the
// next three, which give one bound or a negative one; then 0 and 0 are accepted as real bounds and
// clear it.
TEST(DeterminismCommands, verifiers_set_their_window_only_with_both_bounds) {
    struct Verifier {
        DebugCommandHandler handler;
        const char* key;
        // Writes the verifier's own report into the given buffer; the reply must carry that same
        // text under the verifier's key.
        size_t (*report)(char*, size_t);
        size_t size;
    } verifiers[] = {{handle_lockstep, "lockstep", ls_get_diverge_json, 4096},
                     {handle_lockstep_func, "lockstep_func", ls_get_func_json, 8192}};
    struct Case {
        const char* keys;
        const char* window;  // after the request
    } cases[] = {
        {"", "[0,0]"},
        {",\"lo\":3,\"hi\":9", "[3,9]"},
        {",\"lo\":20", "[3,9]"},  // only lo: unchanged
        {",\"hi\":40", "[3,9]"},
        {",\"lo\":-1,\"hi\":5", "[3,9]"},
        {",\"lo\":0,\"hi\":0,\"record_only\":1", "[0,0]"},
        {",\"record_only\":0", "[0,0]"},
    };
    for (const Verifier& v : verifiers) {
        // Without this the first case, which sends no bounds and expects [0,0], could see a window
        // left by an earlier test.
        psx_precise_slice_reset_for_tests();
        for (const Case& c : cases) {
            const std::string reply =
                run(v.handler, std::string("{\"cmd\":\"") + v.key + "\"" + c.keys + "}");
            // The report is taken after the handler has run, so it shows the state the request
            // left behind.
            std::vector<char> report(v.size);
            v.report(report.data(), report.size());
            EXPECT_EQ(reply, fmt("{\"id\":7,\"ok\":true,\"%s\":%s}\n", v.key, report.data()))
                << v.key << c.keys;
            // The comparison above reads the same state on both sides and would hold even if the
            // bounds were ignored; this check pins the window itself.
            EXPECT_NE(reply.find(std::string("\"window\":") + c.window), std::string::npos)
                << v.key << c.keys << " -> " << reply;
        }
    }
    psx_precise_slice_reset_for_tests();
}

TEST(DeterminismCommands, idle_skip_switches_only_for_zero_and_one) {
    const int32_t saved = g_idle_skip_enabled;
    g_idle_skip_count = 12;
    // Wider than 32 bits: the reply must show 4886718345, while a value cut to 32 bits would print
    // 591751049.
    g_idle_skip_cycles = 0x123456789ull;
    g_idle_skip_last_pc = 0x80012340u;
    g_idle_skip_last_quantum = 44;
    const std::string counters =
        ",\"skips\":12,\"cycles_skipped\":4886718345,\"last_pc\":\"0x80012340\","
        "\"last_quantum\":44}\n";
    // Each case starts from the switch left by the one before: 2 and a missing key keep the 1, -1
    // keeps the 0, and the string "1" turns it on again, so it is read as a number. Reordering the
    // rows changes what they prove.
    struct Case {
        const char* keys;
        int enabled;
    } cases[] = {{",\"enable\":1", 1},   {",\"enable\":2", 1},  {"", 1},
                 {",\"enable\":0", 0},   {",\"enable\":-1", 0}, {",\"enable\":\"1\"", 1},
                 {",\"enable\":true", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(run(handle_idle_skip, std::string("{\"cmd\":\"idle_skip\"") + c.keys + "}"),
                  fmt("{\"id\":7,\"ok\":true,\"enabled\":%d", c.enabled) + counters)
            << c.keys;
    // These are process-wide globals, so the switch gets its saved value back and the counters
    // return to zero for later tests.
    g_idle_skip_enabled = saved;
    g_idle_skip_count = g_idle_skip_cycles = 0;
    g_idle_skip_last_pc = g_idle_skip_last_quantum = 0;
}

// ---- parity trace ----

// Guest words the parity recorder reads: the current thread and its saved
// EPC and state, and the two watched words.
constexpr uint32_t kTcb = 0x80100000u, kWatchA = 0x80010000u, kWatchB = 0x80010004u;
// Guest memory as the recorder sees it, keyed by full address. An address with no entry reads as
// 0, so a test sets just the words it cares about.
std::map<uint32_t, uint32_t> s_words;

uint32_t read_word(void*, uint32_t addr) {
    const auto it = s_words.find(addr);
    return it == s_words.end() ? 0 : it->second;
}

// Each test gets a fresh fixture object, so saved_frames is read before SetUp runs and before
// record() overwrites the global frame count.
struct ParityCommands : ::testing::Test {
    uint64_t saved_frames = s_frame_count;
    void SetUp() override {
        const uint32_t watch[] = {kWatchA, kWatchB};
        parity_trace_config(kTcb, 0, 136, 0, watch, 2);
        parity_trace_arm(1);
        parity_trace_reset();
        // Assigning the whole map also drops words an earlier test set, so both watched words
        // start at 0. The thread is reached in two steps: the word at 0x108 gives 0x80200000, and
        // the word there gives kTcb.
        s_words = {{0x108, 0x80200000u}, {0x80200000u, kTcb}, {kTcb + 136, 0x80031000u}, {kTcb, 0x4000}};
        psx_cycles_reset_for_boot();
    }
    void TearDown() override {
        parity_trace_reset();
        parity_trace_arm(0);
        // The watch array passed in SetUp was a local there; here the watch list is emptied so
        // that later tests do not inherit it.
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
        psx_cycles_reset_for_boot();
        s_frame_count = saved_frames;
    }
    // One event at the given cycle and frame.
    static void record(uint32_t kind, uint32_t pc, uint64_t cycle, uint64_t frame) {
        // The recorder has no cycle or frame argument, so both globals must be set before the
        // call. The other arguments are all different values, so fields swapped in a reply would
        // show.
        psx_cycle_count = cycle;
        s_frame_count = frame;
        parity_trace_record(kind, pc, pc + 8, 0x801FFF00u, pc + 0x100, read_word, nullptr);
    }
};

// The expected object of one event, key by key.
std::string parity_text(const ParityTraceEvent& e, unsigned reps, bool first) {
    // The repeat count comes from the caller because it depends on how the dump groups events, not
    // on the event alone.
    std::string s = fmt("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\"",
                        first ? "" : ",", u64(e.seq), e.frame, u64(e.cycle), reps, parity_kind_str(e.kind));
    const std::pair<const char*, uint32_t> words[] = {
        {"cur_tcb", e.cur_tcb}, {"pc", e.pc},           {"ra", e.ra},         {"sp", e.sp},
        {"epc", e.tcb_word0},   {"state", e.tcb_word1}, {"target", e.address}};
    for (const auto& w : words) s += std::string(",\"") + w.first + "\":" + hex(w.second);
    // Writes all PARITY_TRACE_WATCHES slots, including those beyond the two words the fixture
    // configures.
    auto list = [&](const char* key, auto get) {
        s += std::string(",\"") + key + "\":[";
        for (int i = 0; i < PARITY_TRACE_WATCHES; ++i) s += (i ? "," : "") + get(i);
        s += "]";
    };
    list("w", [&](int i) { return hex(e.watch_value[i]); });
    list("wwpc", [&](int i) { return hex(e.watch_pc[i]); });
    list("wwcy", [&](int i) { return fmt("%llu", u64(e.watch_cycle[i])); });
    list("wwf", [&](int i) { return fmt("%u", e.watch_frame[i]); });
    list("wwt", [&](int i) { return hex(e.watch_tcb[i]); });
    return s + "}";
}

// Returns up to n events, oldest first, so the last element is the newest. The vector is made
// large enough first and then shrunk to the number really delivered.
std::vector<ParityTraceEvent> newest_events(uint64_t n) {
    std::vector<ParityTraceEvent> ev(n);
    ev.resize(parity_trace_get(ev.data(), n));
    return ev;
}

// total counts events since the reset, including those the ring has overwritten; count is how many
// the dump looks at, which can exceed the number of objects it emits.
std::string parity_head(uint64_t total, int armed, int frozen, uint64_t count) {
    return fmt("{\"id\":7,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%llu,\"entries\":[",
               u64(total), armed, frozen, u64(count));
}

// The rows build on each other: arm 5 keeps the 0 set just before it, disarming keeps the total of
// 2, and reset clears the total but leaves the trace armed.
TEST_F(ParityCommands, ctl_resets_and_arms_and_ends_with_an_empty_line) {
    record(0, 0x80040000u, 100, 1);
    record(1, 0x80040010u, 200, 1);
    struct Case {
        const char* keys;
        const char* reply;
    } cases[] = {
        {"", "\"armed\":1,\"frozen\":0,\"total\":2"},
        {",\"arm\":0", "\"armed\":0,\"frozen\":0,\"total\":2"},
        {",\"arm\":5", "\"armed\":0,\"frozen\":0,\"total\":2"},
        {",\"arm\":1", "\"armed\":1,\"frozen\":0,\"total\":2"},
        {",\"reset\":1", "\"armed\":1,\"frozen\":0,\"total\":0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(handle_parity_ctl, std::string("{\"cmd\":\"parity_ctl\"") + c.keys + "}"),
                  std::string("{\"id\":7,\"ok\":true,") + c.reply + "}\n\n")
            << c.keys;
}

TEST_F(ParityCommands, dump_of_an_empty_trace_and_count_zero) {
    EXPECT_EQ(run(handle_parity_dump, "{\"cmd\":\"parity_dump\"}"),
              parity_head(0, 1, 0, 0) + "],\"emitted\":0}\n\n");
    record(0, 0x80040000u, 100, 1);
    record(0, 0x80040004u, 110, 1);
    const std::vector<ParityTraceEvent> ev = newest_events(2);
    ASSERT_EQ(ev.size(), 2u);
    // A count of 0 or -5 is raised to 1, so all three requests give the newest event, ev[1], while
    // total stays 2.
    for (const char* count : {"0", "-5", "1"})
        EXPECT_EQ(run(handle_parity_dump, std::string("{\"cmd\":\"parity_dump\",\"count\":") + count + "}"),
                  parity_head(2, 1, 0, 1) + parity_text(ev[1], 1, true) + "],\"emitted\":1}\n\n")
            << count;
}

TEST_F(ParityCommands, transitions_collapse_runs_of_unchanged_dispatches) {
    // Five dispatches with nothing watched changing, one after a watched
    // store, a thread switch, then two more equal dispatches.
    for (int i = 0; i < 5; ++i) record(0, 0x80040000u + 4 * i, 1000 + i, 3);
    // The value and the storing pc reach the trace by separate ways: the value through read_word,
    // the pc through the note below. Both must be in place before the next record().
    s_words[kWatchA] = 0x11;
    parity_trace_note_write(kWatchA & 0x1FFFFFFFu, 4, 0x80050000u);
    record(0, 0x80040100u, 2000, 4);
    record(1, 0x80040200u, 2100, 4);
    record(0, 0x80040300u, 2200, 4);
    record(0, 0x80040304u, 2201, 4);
    const std::vector<ParityTraceEvent> ev = newest_events(9);
    // The expected texts are built from these events, so their number and the effect of the store
    // are checked first.
    ASSERT_EQ(ev.size(), 9u);
    ASSERT_EQ(ev[5].watch_value[0], 0x11u);
    ASSERT_EQ(ev[5].watch_pc[0], 0x80050000u);

    std::string all = parity_head(9, 1, 0, 9);
    for (size_t i = 0; i < ev.size(); ++i) all += parity_text(ev[i], 1, i == 0);
    EXPECT_EQ(run(handle_parity_dump, "{\"cmd\":\"parity_dump\"}"), all + "],\"emitted\":9}\n\n");

    // A run is shown by its last event with the number of events in it. Events 0 to 4 differ in pc
    // alone and become ev[4] with reps 5; ev[5] and ev[6] stand alone; 7 and 8 become ev[8] with
    // reps 2. That is four objects for nine events, and count stays 9.
    const std::string runs = parity_head(9, 1, 0, 9) + parity_text(ev[4], 5, true) +
                             parity_text(ev[5], 1, false) + parity_text(ev[6], 1, false) +
                             parity_text(ev[8], 2, false) + "],\"emitted\":4}\n\n";
    EXPECT_EQ(run(handle_parity_dump, "{\"cmd\":\"parity_dump\",\"transitions\":1}"), runs);

    // The newest three only: the run starts inside the window.
    EXPECT_EQ(run(handle_parity_dump, "{\"cmd\":\"parity_dump\",\"count\":3,\"transitions\":1}"),
              parity_head(9, 1, 0, 3) + parity_text(ev[6], 1, true) + parity_text(ev[8], 2, false) +
                  "],\"emitted\":2}\n\n");
}

TEST_F(ParityCommands, a_full_ring_is_cut_at_an_object_inside_the_text_budget) {
    // Ten events more than the ring holds, so the ten oldest are overwritten and ev[0] is the one
    // recorded with i = 10.
    for (uint32_t i = 0; i < PARITY_TRACE_SIZE + 10; ++i) {
        s_words[kWatchB] = i;
        // The cycles start above 32 bits, so a truncated cycle would show in the text.
        record(i % 3 == 0 ? 0 : 2, 0x80040000u + 4 * i, 5000000000ull + i, i / 7);
    }
    const std::vector<ParityTraceEvent> ev = newest_events(PARITY_TRACE_SIZE);
    ASSERT_EQ(ev.size(), size_t(PARITY_TRACE_SIZE));
    for (const char* keys : {"", ",\"transitions\":1"}) {
        const std::string reply =
            run(handle_parity_dump, std::string("{\"cmd\":\"parity_dump\"") + keys + "}");
        // Objects go in while the text is below the limit; every watched word differs, so nothing collapses.
        std::string expect = parity_head(PARITY_TRACE_SIZE + 10, 1, 0, PARITY_TRACE_SIZE);
        unsigned emitted = 0;
        // The limit is tested before an object is added, so the last object may cross it but is
        // still written whole.
        while (emitted < ev.size() && expect.size() < 12580865u) {
            expect += parity_text(ev[emitted], 1, emitted == 0);
            ++emitted;
        }
        // Proves that the text limit ended the loop; if the ring ran out first, the cut would not
        // be tested.
        ASSERT_LT(emitted, ev.size());
        expect += fmt("],\"emitted\":%u}\n", emitted);
        EXPECT_LE(expect.size(), size_t(DEBUG_TRACE_DUMP_BYTES));
        // A plain == inside EXPECT_TRUE keeps a failure from printing two texts of about 12 MB;
        // the sizes are reported instead.
        EXPECT_TRUE(reply == expect + "\n")
            << keys << ": " << reply.size() << " bytes, expected " << expect.size() + 1;
    }
}

// ---- device trace ----

struct DeviceCommands : ::testing::Test {
    uint64_t saved_frames = s_frame_count;
    void SetUp() override {
        device_trace_arm(1);
        device_trace_reset();
        psx_cycles_reset_for_boot();
    }
    void TearDown() override {
        device_trace_reset();
        device_trace_arm(0);
        psx_cycles_reset_for_boot();
        s_frame_count = saved_frames;
    }
    // Sets the global cycle and frame first, since device_trace_note is given neither.
    static void note(uint32_t source, uint32_t detail, uint64_t cycle, uint64_t frame) {
        psx_cycle_count = cycle;
        s_frame_count = frame;
        device_trace_note(source, detail);
    }
};

// The source appears twice, as a number and as a name. The name comes from device_source_str, so
// these texts alone do not pin the names.
std::string dev_text(uint64_t seq, uint64_t cycle, uint32_t frame, uint32_t src, uint32_t detail,
                     bool first) {
    return fmt("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
               first ? "" : ",", u64(seq), u64(cycle), frame, src, device_source_str(src), detail);
}

std::string dev_head(uint64_t total, int armed, uint64_t count) {
    return fmt("{\"id\":7,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%llu,\"events\":[", u64(total),
               armed, u64(count));
}

TEST_F(DeviceCommands, ctl_resets_and_arms) {
    note(0, 1, 10, 0);
    struct Case {
        const char* keys;
        const char* reply;
    } cases[] = {
        {"", "\"armed\":1,\"total\":1"},
        {",\"arm\":0", "\"armed\":0,\"total\":1"},
        {",\"arm\":1,\"reset\":1", "\"armed\":1,\"total\":0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(handle_devtrace_ctl, std::string("{\"cmd\":\"devtrace_ctl\"") + c.keys + "}"),
                  std::string("{\"id\":7,\"ok\":true,") + c.reply + "}\n\n")
            << c.keys;
}

// The cycles 0xFF and 0x100 sit on either side of a window edge. The lower bound is inclusive and
// the upper one exclusive: 0x100 to 0x300 selects records 3, 4 and 5 and leaves out record 6 at
// 0x300.
TEST_F(DeviceCommands, dump_filters_by_cycle_window_and_source) {
    struct Rec {
        uint32_t src, detail;
        uint64_t cycle;
        uint32_t frame;
    } recs[] = {{0, 1, 0x10, 0},  {2, 3, 0x80, 0},   {2, 0x20, 0xFF, 1}, {2, 5, 0x100, 1},
                {3, 4, 0x180, 1}, {11, 9, 0x200, 2}, {2, 6, 0x300, 2}};
    for (const Rec& r : recs) note(r.src, r.detail, r.cycle, r.frame);
    // An index into recs doubles as the sequence number, because SetUp resets the trace and the
    // records are noted in table order.
    auto text = [&](std::initializer_list<int> which) {
        std::string s;
        bool first = true;
        for (int i : which) {
            s += dev_text(uint64_t(i), recs[i].cycle, recs[i].frame, recs[i].src, recs[i].detail, first);
            first = false;
        }
        return s + fmt("],\"emitted\":%zu}\n\n", which.size());
    };
    // count is the number of events examined before filtering, so it stays 7 even when source 9
    // matches nothing; only a count key lowers it, and 0 is raised to 1.
    struct Case {
        const char* keys;
        uint64_t count;
        std::string events;
    } cases[] = {
        {"", 7, text({0, 1, 2, 3, 4, 5, 6})},
        {",\"src\":2", 7, text({1, 2, 3, 6})},
        {",\"cyc_hi\":\"0x100\"", 7, text({0, 1, 2})},
        {",\"cyc_hi\":256", 7, text({0, 1, 2})},  // a bare number is decimal
        {",\"cyc_hi\":\"256\"", 7, text({0, 1, 2})},
        {",\"cyc_lo\":\"0x100\",\"cyc_hi\":\"0x300\"", 7, text({3, 4, 5})},
        {",\"cyc_lo\":\"0x100\",\"src\":2", 7, text({3, 6})},
        {",\"src\":11", 7, text({5})},
        {",\"count\":2", 2, std::string()},  // the newest two, filled in below
        {",\"count\":0", 1, std::string()},
        {",\"src\":9", 7, text({})},
    };
    // Filled in by position: a row added above the count rows shifts these two indexes.
    cases[8].events =
        dev_text(5, 0x200, 2, 11, 9, true) + dev_text(6, 0x300, 2, 2, 6, false) + "],\"emitted\":2}\n\n";
    cases[9].events = dev_text(6, 0x300, 2, 2, 6, true) + "],\"emitted\":1}\n\n";
    for (const Case& c : cases)
        EXPECT_EQ(run(handle_devtrace_dump, std::string("{\"cmd\":\"devtrace_dump\"") + c.keys + "}"),
                  dev_head(7, 1, c.count) + c.events)
            << c.keys;
    // Source 11 is accepted and stored but has no name, so it is printed as a question mark.
    EXPECT_NE(run(handle_devtrace_dump, "{\"cmd\":\"devtrace_dump\",\"src\":11}").find("\"src\":\"?\""),
              std::string::npos);
}

TEST_F(DeviceCommands, a_full_ring_is_cut_at_an_object_inside_the_text_budget) {
    // Three events more than the ring holds, so the oldest one left has sequence number 3.
    const uint64_t total = DEVICE_TRACE_SIZE + 3;
    for (uint64_t i = 0; i < total; ++i)
        note(uint32_t(i % 11), uint32_t(i * 7), 1000000000000ull + i, uint32_t(i / 9));
    // The requested count is lowered to the ring size, as the expected head shows.
    const std::string reply = run(handle_devtrace_dump, "{\"cmd\":\"devtrace_dump\",\"count\":2000000}");
    std::string expect = dev_head(total, 1, DEVICE_TRACE_SIZE);
    unsigned emitted = 0;
    // The expected objects are recomputed from the sequence number with the formulas used for
    // recording, not read back from the trace. Unlike the parity dump, text exactly at the limit
    // still admits one more object.
    for (uint64_t seq = total - DEVICE_TRACE_SIZE; seq < total && expect.size() <= 12582656u;
         ++seq, ++emitted)
        expect += dev_text(seq, 1000000000000ull + seq, uint32_t(seq / 9), uint32_t(seq % 11),
                           uint32_t(seq * 7), emitted == 0);
    // As many objects as the ring holds would mean that the text limit was never reached.
    ASSERT_LT(emitted, DEVICE_TRACE_SIZE);
    expect += fmt("],\"emitted\":%u}\n", emitted);
    EXPECT_LE(expect.size(), size_t(DEBUG_TRACE_DUMP_BYTES));
    EXPECT_TRUE(reply == expect + "\n") << reply.size() << " bytes, expected " << expect.size() + 1;
}

}  // namespace
