// Thread, exception and interrupt-context commands: the server's own traces
// are filled through their push functions, the kernel's context ring by real
// saves and restores, the watched-word ring by guest stores, and the
// interrupt-context ring and statistics by setting the core's stores. Each
// reply is compared byte for byte.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_freeze.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_threads.h"
#include "debug/reply_json_check.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_kernel.h"
#include "support/device_bringup.h"
#include "support/test_bios.h"

namespace {

// Calls the handler directly with the request line and copies the reply out by its length, so the
// result does not depend on the reply buffer after the next call. Each reply is also checked to be
// a single JSON value, which covers tests that only search for a fragment. The default id is why
// the expected texts start with "id":7.
std::string run(DebugCommandHandler handler, const std::string& line, int id = 7) {
    debug_server_run_handler(handler, id, line.c_str());
    std::string reply(debug_reply_data(), debug_reply_len());
    EXPECT_TRUE(reply_json::is_one_value(reply)) << line << " -> " << reply;
    return reply;
}

// Declared apart from the definition because GCC does not accept the attribute after the
// declarator of a definition. It makes the compiler check the arguments from the second on against
// the format.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // vsnprintf cuts longer output at 2047 characters without an error here, so each single piece
    // has to stay below that. Long replies are joined from several pieces as strings.
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// The quotes are part of the result, since the replies carry words as JSON strings: 0x108 becomes
// "0x00000108", quotes included.
std::string hex(uint32_t v) {
    return fmt("\"0x%08X\"", v);
}

// The expected text of a thread record, built key by key.
std::string thread_text(const ThreadTraceRecord& r, const char* name) {
    // The name comes from the caller instead of being looked up from r.kind, so the expected text
    // does not lean on the handler's own naming. The cast makes the argument match %llu whatever
    // type uint64_t is on the platform.
    std::string s = fmt("{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\"", (unsigned long long)r.seq, r.kind, name);
    // The order of this table is the key order the reply must have, because the texts are compared
    // whole. A key added to the reply has to be added here at the same place.
    const std::pair<const char*, uint32_t> words[] = {{"current_tcb", r.current_tcb},
                                                      {"target_tcb", r.target_tcb},
                                                      {"current_state", r.current_state},
                                                      {"target_state", r.target_state},
                                                      {"current_ptr", r.current_ptr},
                                                      {"target_pc", r.target_pc},
                                                      {"func", r.func},
                                                      {"store_pc", r.store_pc},
                                                      {"ra", r.ra},
                                                      {"sp", r.sp},
                                                      {"a0", r.a0},
                                                      {"a1", r.a1},
                                                      {"a2", r.a2},
                                                      {"a3", r.a3},
                                                      {"s0", r.s0},
                                                      {"s1", r.s1},
                                                      {"s2", r.s2},
                                                      {"s3", r.s3},
                                                      {"sr", r.sr},
                                                      {"epc", r.epc},
                                                      {"saved_a0", r.saved_a0},
                                                      {"saved_a1", r.saved_a1},
                                                      {"saved_a2", r.saved_a2},
                                                      {"saved_a3", r.saved_a3},
                                                      {"saved_s0", r.saved_s0},
                                                      {"saved_s1", r.saved_s1},
                                                      {"saved_s2", r.saved_s2},
                                                      {"saved_s3", r.saved_s3},
                                                      {"saved_sp", r.saved_sp},
                                                      {"saved_ra", r.saved_ra},
                                                      {"saved_pc", r.saved_pc},
                                                      {"saved_sr", r.saved_sr},
                                                      {"task_ptr", r.task_ptr},
                                                      {"task_state", r.task_state},
                                                      {"task_mode", r.task_mode},
                                                      {"task_submode", r.task_submode},
                                                      {"istat", r.istat},
                                                      {"imask", r.imask}};
    for (const auto& w : words) s += std::string(",\"") + w.first + "\":" + hex(w.second);
    return s + fmt(",\"frame\":%u,\"in_exc\":%u}", r.frame, unsigned(r.in_exc));
}

std::string restore_text(const RestoreTraceRecord& r, const char* name) {
    // Here byte_seq and jmp are decimal numbers while the addresses around them are quoted hex, so
    // those fields are written by hand and only the uniform register words go through the table.
    std::string s = fmt("{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u", (unsigned long long)r.seq,
                        r.kind, name, r.jmp);
    s += ",\"target\":" + hex(r.target) + ",\"cpu_pc\":" + hex(r.cpu_pc) + ",\"func\":" + hex(r.func) +
         ",\"store_pc\":" + hex(r.store_pc) + fmt(",\"byte_seq\":%u", r.byte_seq);
    const std::pair<const char*, uint32_t> words[] = {
        {"ra", r.ra}, {"sp", r.sp},   {"v0", r.v0},       {"v1", r.v1},      {"a0", r.a0},
        {"a1", r.a1}, {"a2", r.a2},   {"a3", r.a3},       {"s0", r.s0},      {"s1", r.s1},
        {"sr", r.sr}, {"epc", r.epc}, {"istat", r.istat}, {"imask", r.imask}};
    for (const auto& w : words) s += std::string(",\"") + w.first + "\":" + hex(w.second);
    return s + fmt(",\"frame\":%u,\"in_exc\":%u}", r.frame, unsigned(r.in_exc));
}

// Record i of the thread fixtures: every field distinct, kinds cycling 1..13.
ThreadTraceRecord thread_record(uint32_t i) {
    // Starts from zero, so fields that are not set below, such as s1, s2 and saved_s0, are
    // expected as zero words. seq is left alone too: the push numbers the stored record, and
    // callers set it on their expected copy.
    ThreadTraceRecord r{};
    r.kind = 1 + i % 13;
    // The blocks lie 0xC0 apart and the target is one step ahead of the current one. Record 0 goes
    // from 0x80100000 to 0x801000C0, record 1 from 0x801000C0 to 0x80100180, so a search for one
    // block finds different records by current and by target.
    r.current_tcb = 0x80100000u + (i % 3) * 0xC0;
    r.target_tcb = 0x80100000u + ((i + 1) % 3) * 0xC0;
    r.current_state = 0x4000;
    r.target_state = 0x1000 + i;
    r.current_ptr = 0x108;
    r.target_pc = 0x80010000u + i * 4;
    r.func = 0x80020000u + i;
    r.store_pc = 0x80030000u + i;
    r.ra = 0x80040000u + i;
    r.sp = 0x801FFF00u - i * 8;
    r.a0 = i;
    r.a1 = i * 2;
    r.a2 = i * 3;
    r.a3 = i * 4;
    r.s0 = 0xAAAA0000u | i;
    r.s3 = 0xDDDD0000u | i;
    r.sr = 0x40000401u;
    r.epc = 0x80050000u + i;
    r.saved_a0 = 0x11u + i;
    r.saved_sp = 0x801FF000u;
    r.saved_ra = 0x80060000u + i;
    r.saved_pc = 0x80070000u + i;
    r.saved_sr = 0x40000404u;
    r.task_ptr = 0x80080000u;
    r.task_state = 2;
    r.task_mode = 3;
    r.task_submode = 4;
    r.istat = 1;
    r.imask = 0x7FF;
    // The frame equals the index, so on a freshly cleared trace a frame range in a request reads
    // directly as a range of sequence numbers.
    r.frame = i;
    r.in_exc = uint8_t(i & 1);
    return r;
}

// Indexed by kind. Entry 0 is only a placeholder, because thread_record yields kinds 1 to 13.
const char* const kThreadNames[] = {"?",
                                    "save",
                                    "restore",
                                    "change_enter",
                                    "invalid",
                                    "same",
                                    "inactive_current",
                                    "target_missing",
                                    "switch_to",
                                    "switch_back",
                                    "fiber_entry",
                                    "fiber_done",
                                    "fiber_return_restore",
                                    "fiber_dispatch_exit"};

// byte_seq is a parameter because the window command selects by it, and tests need values that
// repeat or leave gaps. The expected record must be built with the same value that was pushed.
RestoreTraceRecord restore_record(uint32_t i, uint32_t byte_seq) {
    RestoreTraceRecord r{};
    r.kind = 1 + i % 4;
    r.jmp = i % 2;
    r.target = 0x80010000u + i * 4;
    r.cpu_pc = 0x80011000u + i;
    r.func = 0x80012000u + i;
    r.store_pc = 0x80013000u + i;
    r.byte_seq = byte_seq;
    r.ra = 0x80014000u + i;
    r.sp = 0x801FFE00u;
    r.v0 = i;
    r.a3 = 0xFFFFFFFFu;
    r.sr = 0x40000402u;
    r.epc = 0x80015000u + i;
    r.istat = 4;
    r.imask = 0xD;
    r.frame = 100 + i;
    r.in_exc = 1;
    return r;
}

// Indexed by kind; restore_record yields 1 to 4. Entry 0 is the text also expected for a kind
// outside the table.
const char* const kRestoreNames[] = {"unknown", "restore_escape", "rfe_escape", "restore_resume",
                                     "rfe_resume"};

// Shared by all tests of the fixtures below: SetUp hands it to device_bringup, and the context
// tests save from it and restore into it.
CPUState s_cpu;

struct ThreadCommands : ::testing::Test {
    // The initializer runs when the fixture object is built for a test, before SetUp sets the
    // counter to zero, so TearDown can put the earlier value back.
    uint64_t saved_frames = s_frame_count;
    void SetUp() override {
        // Bring-up comes before the two clears, so records pushed while the machine starts cannot
        // shift the numbering. Tests count on the first record they push having sequence number 0.
        device_bringup(test_blank_bios_file().c_str(), nullptr, &s_cpu);
        run(handle_thread_trace_clear, "{}");
        run(handle_restore_trace_clear, "{}");
        s_frame_count = 0;
    }
    // These globals outlive the fixture object, so the traces are emptied and the counter restored
    // for whichever test runs next. The interrupt registers are simply set to zero, which undoes
    // the values a test may have stored.
    void TearDown() override {
        run(handle_thread_trace_clear, "{}");
        run(handle_restore_trace_clear, "{}");
        test_machine_release();
        s_frame_count = saved_frames;
        i_stat = 0;
        i_mask = 0;
    }
    // From a cleared trace, record i gets sequence number i. thread_reply relies on this when it
    // rebuilds a record from its number alone.
    static void push_threads(uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            const ThreadTraceRecord r = thread_record(i);
            debug_thread_trace_push(&r);
        }
    }
    // Builds the expected reply from the sequence numbers in the order they should be listed.
    // total counts the records pushed since the last clear, available those still held in the
    // ring, and oldest is the lowest number that can still be read.
    static std::string thread_reply(const std::vector<uint32_t>& seqs, uint64_t total, uint64_t available,
                                    uint64_t oldest) {
        std::string s = fmt("{\"id\":7,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[",
                            (unsigned long long)total, (unsigned long long)available);
        for (size_t k = 0; k < seqs.size(); k++) {
            // The fixture is computed again from the number, so no copy of the pushed records is
            // needed, even after the ring has wrapped.
            ThreadTraceRecord r = thread_record(seqs[k]);
            r.seq = seqs[k];
            s += (k ? "," : "") + thread_text(r, kThreadNames[r.kind]);
        }
        return s + fmt("],\"emitted\":%zu,\"oldest_seq\":%llu}\n", seqs.size(), (unsigned long long)oldest);
    }
};

// With nothing recorded, oldest_seq is 0 although no record has that number; a reader has to look
// at available to tell the two cases apart.
TEST_F(ThreadCommands, thread_trace_empty_answers_zero_counts) {
    EXPECT_EQ(
        run(handle_thread_trace, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n");
}

TEST_F(ThreadCommands, thread_trace_windows_and_filters) {
    push_threads(10);  // frames 0..9, current/target TCBs cycle through three blocks
    // With count alone the newest records are taken, so 3 gives 7, 8, 9, and newest turns the
    // order round. With seq_lo the window starts there: 3 with count 2 gives 3, 4. A number may
    // also come as a hex string; 0x20 is 32, past the end, and lists nothing. Under a filter,
    // count limits the matches and not the records scanned: tcb 0x801000C0 from 4 gives 4 and 6,
    // because 5 touches only the other two blocks.
    struct Case {
        std::string line;
        std::vector<uint32_t> seqs;
    } cases[] = {
        {"{}", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"{\"count\":0}", {}},
        {"{\"count\":-4}", {}},
        {"{\"count\":3}", {7, 8, 9}},
        {"{\"count\":3,\"newest\":1}", {9, 8, 7}},
        {"{\"count\":2,\"seq_lo\":3}", {3, 4}},
        {"{\"count\":5,\"seq_lo\":8}", {8, 9}},
        {"{\"count\":5,\"seq_lo\":\"0x20\"}", {}},
        // Only frame_hi: the whole available range is scanned from the oldest.
        {"{\"count\":2,\"frame_hi\":5}", {0, 1}},
        {"{\"count\":2,\"frame_hi\":5,\"newest\":1}", {5, 4}},
        {"{\"frame_lo\":4,\"frame_hi\":6}", {4, 5, 6}},
        {"{\"kind\":3}", {2}},
        {"{\"current_tcb\":\"0x801000C0\"}", {1, 4, 7}},
        {"{\"target_tcb\":\"0x801000C0\"}", {0, 3, 6, 9}},
        {"{\"tcb\":\"0x801000C0\"}", {0, 1, 3, 4, 6, 7, 9}},
        {"{\"tcb\":\"0x801000C0\",\"count\":2,\"seq_lo\":4}", {4, 6}},
        {"{\"kind\":99}", {}},
    };
    // total, available and oldest_seq describe the ring and not the selection, so they stay 10, 10
    // and 0 whatever the filter leaves.
    for (const Case& c : cases)
        EXPECT_EQ(run(handle_thread_trace, c.line), thread_reply(c.seqs, 10, 10, 0)) << c.line;
}

TEST_F(ThreadCommands, thread_trace_names_every_kind) {
    // The kinds have gaps, so values between and beyond them are tried as well: 0, 14 and the
    // largest 32-bit value must still be listed, under the name "unknown" and with their number
    // intact.
    const struct {
        uint32_t kind;
        const char* name;
    } kinds[] = {{1, "save"},
                 {13, "fiber_dispatch_exit"},
                 {20, "syscall3_enter"},
                 {24, "syscall3_enter_in_exc"},
                 {26, "fiber_dispatch_exit_in_exc"},
                 {30, "inexc_switch_escape"},
                 {31, "inexc_switch_defer"},
                 {32, "deferred_switch_escape"},
                 {33, "deferred_switch_stale"},
                 {0, "unknown"},
                 {14, "unknown"},
                 {0xFFFFFFFFu, "unknown"}};
    for (const auto& k : kinds) {
        // Clearing in each round makes the pushed record number 0 again, so the same expected
        // totals serve all kinds.
        run(handle_thread_trace_clear, "{}");
        ThreadTraceRecord r = thread_record(0);
        r.kind = k.kind;
        debug_thread_trace_push(&r);
        r.seq = 0;
        EXPECT_EQ(run(handle_thread_trace, "{\"count\":1}"),
                  "{\"id\":7,\"ok\":true,\"total\":1,\"available\":1,\"entries\":[" + thread_text(r, k.name) +
                      "],\"emitted\":1,\"oldest_seq\":0}\n")
            << k.kind;
    }
}

TEST_F(ThreadCommands, thread_trace_wraps_and_clear_empties_it) {
    // Five records more than the ring holds overwrite numbers 0 to 4. The oldest readable record
    // is then 5, available stops at the ring size, and total keeps counting.
    const uint32_t n = DEBUG_THREAD_TRACE_SLOTS + 5;
    push_threads(n);
    std::vector<uint32_t> last{n - 2, n - 1};
    EXPECT_EQ(run(handle_thread_trace, "{\"count\":2}"), thread_reply(last, n, DEBUG_THREAD_TRACE_SLOTS, 5));
    // seq_lo below the oldest readable record is raised to it.
    EXPECT_EQ(run(handle_thread_trace, "{\"count\":2,\"seq_lo\":1}"),
              thread_reply({5, 6}, n, DEBUG_THREAD_TRACE_SLOTS, 5));
    // A filtered scan over the whole ring still writes at most count records.
    const std::string big = run(handle_thread_trace, "{\"count\":5000,\"frame_lo\":1}");
    // Record 0, the only one with frame 0, has been overwritten, so frame_lo 1 lets the whole ring
    // through. The 2048 therefore comes from the upper limit on count, which brings the requested
    // 5000 down.
    EXPECT_NE(big.find("\"emitted\":2048,\"oldest_seq\":5}\n"), std::string::npos);
    EXPECT_EQ(run(handle_thread_trace_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(s_thread_trace_seq, 0u);
    // The clear must wipe the slots as well as the counter: the pushes had filled them with func
    // values from 0x80020000 up.
    EXPECT_EQ(s_thread_trace[7].func, 0u);
    EXPECT_EQ(
        run(handle_thread_trace, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n");
}

// This listing has a plainer shape than the thread trace: it selects by count only, and its reply
// ends after the entries, without emitted or oldest_seq.
TEST_F(ThreadCommands, restore_trace_lists_the_newest_oldest_first) {
    EXPECT_EQ(run(handle_restore_trace, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");
    for (uint32_t i = 0; i < 6; i++) {
        const RestoreTraceRecord r = restore_record(i, i * 10);
        debug_restore_trace_push(&r);
    }
    // The totals are fixed at 6, so this helper is valid only until the seventh record is pushed
    // below. The factor 10 has to match the byte_seq used in the pushes above.
    auto reply = [](std::vector<uint32_t> seqs) {
        std::string s = "{\"id\":7,\"ok\":true,\"total\":6,\"available\":6,\"entries\":[";
        for (size_t k = 0; k < seqs.size(); k++) {
            RestoreTraceRecord r = restore_record(seqs[k], seqs[k] * 10);
            r.seq = seqs[k];
            s += (k ? "," : "") + restore_text(r, kRestoreNames[r.kind]);
        }
        return s + "]}\n";
    };
    // A count of zero or less gives an empty list, and one larger than the ring's content gives
    // what is there. The selection is by newest, yet the order within the reply is oldest first.
    const struct {
        const char* line;
        std::vector<uint32_t> seqs;
    } cases[] = {
        {"{}", {0, 1, 2, 3, 4, 5}},
        {"{\"count\":2}", {4, 5}},
        {"{\"count\":0}", {}},
        {"{\"count\":-1}", {}},
        {"{\"count\":100000}", {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(handle_restore_trace, c.line), reply(c.seqs)) << c.line;

    RestoreTraceRecord odd = restore_record(0, 0);
    // Kind 9 lies outside the names the handler knows. As the seventh record it has number 6, and
    // a count of 1 picks just this one.
    odd.kind = 9;
    debug_restore_trace_push(&odd);
    odd.seq = 6;
    const std::string r = run(handle_restore_trace, "{\"count\":1}");
    EXPECT_EQ(r, "{\"id\":7,\"ok\":true,\"total\":7,\"available\":7,\"entries\":[" +
                     restore_text(odd, "unknown") + "]}\n");
}

TEST_F(ThreadCommands, restore_trace_window_bounds) {
    // The values rise with uneven gaps, and the index of each is its sequence number. A window
    // over byte_seq can thus be checked by listing indexes: 8 to 12 covers the values 8, 10 and
    // 12, which are records 3, 4 and 5.
    const uint32_t byte_seqs[] = {0, 3, 5, 8, 10, 12, 20, 30};
    for (uint32_t i = 0; i < 8; i++) {
        const RestoreTraceRecord r = restore_record(i, byte_seqs[i]);
        debug_restore_trace_push(&r);
    }
    // Unlike the plain listing, this reply repeats the requested byte_seq and ends with the number
    // of entries written.
    auto reply = [&](int byte_seq, std::vector<uint32_t> seqs) {
        std::string s =
            fmt("{\"id\":7,\"ok\":true,\"total\":8,\"available\":8,\"byte_seq\":%d,\"entries\":[", byte_seq);
        for (size_t k = 0; k < seqs.size(); k++) {
            RestoreTraceRecord r = restore_record(seqs[k], byte_seqs[seqs[k]]);
            r.seq = seqs[k];
            s += (k ? "," : "") + restore_text(r, kRestoreNames[r.kind]);
        }
        return s + fmt("],\"emitted\":%zu}\n", seqs.size());
    };
    // Both ends of the window are inclusive. Without before and after it reaches 8 back and 16
    // forward, so 5 with before 50 covers 0 to 21 and takes in the value 20 but not 30. Negative
    // distances count as zero, and a window that falls into a gap, like 24 to 26, is a good reply
    // with no entries.
    const struct {
        const char* line;
        int byte_seq;
        std::vector<uint32_t> seqs;
    } cases[] = {
        {"{\"byte_seq\":10}", 10, {1, 2, 3, 4, 5, 6}},                  // 2..26
        {"{\"byte_seq\":10,\"before\":2,\"after\":2}", 10, {3, 4, 5}},  // 8..12
        {"{\"byte_seq\":5,\"before\":50}", 5, {0, 1, 2, 3, 4, 5, 6}},   // before past byte_seq starts at 0
        {"{\"byte_seq\":10,\"before\":0,\"after\":-5}", 10, {4}},       // after -5 is byte_seq itself
        {"{\"byte_seq\":10,\"before\":-3,\"after\":0}", 10, {4}},
        {"{\"byte_seq\":25,\"before\":1,\"after\":1}", 25, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(handle_restore_trace_window, c.line), reply(c.byte_seq, c.seqs)) << c.line;

    // A negative byte_seq is treated like an absent one, and giving only before is not enough. The
    // request fails with an error instead of falling back to a default position.
    for (const char* bad : {"{}", "{\"byte_seq\":-1}", "{\"before\":3}"})
        EXPECT_EQ(run(handle_restore_trace_window, bad),
                  "{\"id\":7,\"ok\":false,\"error\":\"missing byte_seq\"}\n")
            << bad;

    EXPECT_EQ(run(handle_restore_trace_clear, "{}"), "{\"id\":7,\"ok\":true}\n");
    // An emptied trace is not an error: the window command still answers ok and repeats byte_seq.
    EXPECT_EQ(
        run(handle_restore_trace_window, "{\"byte_seq\":10}"),
        "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":10,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(ThreadCommands, restore_trace_window_stops_at_its_budget) {
    // A full ring inside the window is more than 4 MiB of text: the scan stops
    // after the record that passes the budget, and the reply stays whole.
    for (uint32_t i = 0; i < DEBUG_RESTORE_TRACE_SLOTS; i++) {
        // All records share byte_seq 7, so the window takes in the whole ring and only the size
        // budget can end the scan early.
        const RestoreTraceRecord r = restore_record(i, 7);
        debug_restore_trace_push(&r);
    }
    const std::string r = run(handle_restore_trace_window, "{\"byte_seq\":7}");
    // The key stands after the entries, hence the search from the end. The 10 added below is the
    // length of "emitted": with its quotes and colon, which puts atoi on the first digit.
    const size_t at = r.rfind("\"emitted\":");
    ASSERT_NE(at, std::string::npos);
    const int emitted = std::atoi(r.c_str() + at + 10);
    // Well over a thousand records but fewer than the ring holds means that the scan was cut by
    // size, not by the window.
    EXPECT_GT(emitted, 1000);
    EXPECT_LT(emitted, int(DEBUG_RESTORE_TRACE_SLOTS));
    // 0x3FFE00 is 4 MiB less 512 bytes. The two bounds together say that the budget is used up
    // almost to its end, and that the last record and the closing text still stay below 4 MiB.
    EXPECT_GT(r.size(), size_t(0x3FFE00));
    EXPECT_LT(r.size(), size_t(4) << 20);
    // The full newest-first listing writes every record it was asked for.
    const std::string all = run(handle_restore_trace, "{\"count\":65536}");
    // Counts records by a key that occurs once in each of them. Starting one past the last hit
    // keeps the search from finding the same one again.
    size_t n = 0;
    for (size_t p = all.find("\"jmp\":"); p != std::string::npos; p = all.find("\"jmp\":", p + 1)) n++;
    EXPECT_EQ(n, size_t(DEBUG_RESTORE_TRACE_SLOTS));
}

TEST_F(ThreadCommands, thread_ctx_ring_follows_saves_and_restores) {
    // The fixture does not clear this ring, so it may hold entries from bring-up or earlier tests.
    // The expected sequence numbers are therefore taken relative to this starting value.
    const uint32_t base = g_thread_ctx_ring_seq;
    const uint32_t tcb = 0x80100000u;
    // The frame counter is changed between the save and the restore, so each entry shows that it
    // took the frame at its own time.
    s_frame_count = 42;
    s_cpu.gpr[29] = 0x801FFF00u;
    s_cpu.gpr[31] = 0x80012345u;
    s_cpu.cop0[PSX_CPU_SR] = 0x40000401u;
    s_cpu.cop0[PSX_CPU_EPC] = 0x80054321u;
    psx_save_context_to_tcb(&s_cpu, tcb, 0x80020000u);
    s_frame_count = 43;
    // The restore returns the resume address that was given to the save, so the pair also checks
    // the round trip through the thread's control block in guest memory.
    const uint32_t resumed = psx_restore_context_from_tcb(&s_cpu, tcb);
    EXPECT_EQ(resumed, 0x80020000u);

    const std::string r = run(handle_thread_ctx_ring, "{\"count\":2}");
    const uint32_t total = base + 2;
    // The ring holds 256 entries. Depending on what ran before, it may or may not be full already,
    // and both cases have to give the right number.
    const uint32_t avail = total < 256 ? total : 256;
    // The save entry is compared with the values set above. For the restore entry, SR and EPC are
    // read from the CPU after the call, so it is checked against what the restore left there and
    // not against the saved values. This reply ends with two newlines, unlike the other commands,
    // and the comparison includes both.
    const std::string want =
        fmt("{\"id\":7,\"ok\":true,\"total\":%u,\"available\":%u,\"entries\":[", total, avail) +
        fmt("{\"seq\":%u,\"frame\":42,\"op\":\"save\",\"tcb\":\"0x80100000\",\"resume_pc\":\"0x80020000\","
            "\"sp\":\"0x801FFF00\",\"ra\":\"0x80012345\",\"sr\":\"0x40000401\",\"epc\":\"0x80054321\"},",
            base) +
        fmt("{\"seq\":%u,\"frame\":43,\"op\":\"restore\",\"tcb\":\"0x80100000\",\"resume_pc\":\"0x80020000\","
            "\"sp\":\"0x801FFF00\",\"ra\":\"0x80012345\",\"sr\":\"%s\",\"epc\":\"0x%08X\"}]}\n\n",
            base + 1, fmt("0x%08X", s_cpu.cop0[PSX_CPU_SR]).c_str(), s_cpu.cop0[PSX_CPU_EPC]);
    EXPECT_EQ(r, want);
    // A count of zero still reports the totals, only without entries.
    const std::string none = run(handle_thread_ctx_ring, "{\"count\":0}");
    EXPECT_EQ(none,
              fmt("{\"id\":7,\"ok\":true,\"total\":%u,\"available\":%u,\"entries\":[]}\n\n", total, avail));
}

// 300 saves exceed the 256 slots however full the ring was at the start, so available must be 256
// and the first entry must be number total - 256.
TEST_F(ThreadCommands, thread_ctx_ring_wraps_at_256) {
    for (int i = 0; i < 300; i++)
        psx_save_context_to_tcb(&s_cpu, 0x80100000u + uint32_t(i % 4) * 0xC0, 0x80020000u);
    const uint32_t total = g_thread_ctx_ring_seq;
    const std::string r = run(handle_thread_ctx_ring, "{\"count\":1000}");
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix. The oversized count is cut to what the ring holds.
    EXPECT_EQ(r.rfind(fmt("{\"id\":7,\"ok\":true,\"total\":%u,\"available\":256,\"entries\":[{\"seq\":%u,",
                          total, total - 256),
                      0),
              0u)
        << r.substr(0, 120);
    // The key "op" occurs once in each entry, so its occurrences give the number of entries
    // listed.
    size_t n = 0;
    for (size_t at = r.find("\"op\":"); at != std::string::npos; at = r.find("\"op\":", at + 1)) n++;
    EXPECT_EQ(n, 256u);
}

// The tests of this fixture write the ring and its counter directly, so both are copied when the
// fixture object is built and put back afterwards.
struct IrqCtx : ThreadCommands {
    uint64_t saved_seq = g_irqctx_seq;
    std::vector<PsxIrqCtxRecord> saved{g_irqctx_ring, g_irqctx_ring + PSX_IRQCTX_RING};
    // The ring is restored first and the base class is called last; without that call the machine
    // would not be released and the frame counter would keep the test's value.
    void TearDown() override {
        std::copy(saved.begin(), saved.end(), g_irqctx_ring);
        g_irqctx_seq = saved_seq;
        ThreadCommands::TearDown();
    }
    // Only the cycles, the frame and one watched word vary with the arguments; the rest is
    // constant. text() has those constants written into its format, so a value changed here must
    // be changed there too.
    static PsxIrqCtxRecord record(uint64_t seq, uint32_t frame) {
        PsxIrqCtxRecord r{};
        r.seq = seq;
        r.cycle_entry = 1000000ull * seq;
        r.frame = frame;
        r.i_stat_entry = 1;
        r.i_mask_entry = 0x7FD;
        r.sr_entry = 0x40000404u;
        r.word_80079d44 = 0xCAFE0000u + uint32_t(seq);
        r.cdrom_dma_active = 0;
        r.vblank_pending = 1;
        // Stored as an unsigned word but expected as -1 in the reply, which checks that the
        // handler prints this field as signed.
        r.dma_exec_depth = uint32_t(-1);
        r.resume_candidate = 0x80011000u;
        r.epc_given = 0x80011004u;
        r.pc_exit = 0x80011008u;
        r.reason_exit = 2;
        r.same_thread = 1;
        r.regs_restored = 1;
        r.v0_exit = 5;
        r.v0_entry = 6;
        r.v1_exit = 7;
        r.v1_entry = 8;
        r.ra_exit = 0x80019000u;
        r.ra_entry = 0x80019004u;
        r.abandonments = 3;
        r.sp_entry = 0x801FFE00u;
        r.resume_site = 4;
        r.cycle_exit = 1000000ull * seq + 500;
        return r;
    }
    // Several reply keys differ from the field names: resume_candidate appears as take_pc,
    // epc_given as real_epc, abandonments as redirects and resume_site as pump_site. A reader
    // tracing a reply back to the record has to go through this mapping.
    static std::string text(const PsxIrqCtxRecord& r) {
        return fmt(
            "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":1,\"d44\":\"0x%08X\",\"cdrom_active\":0,"
            "\"dma_depth\":-1,\"sr\":\"0x40000404\",\"istat\":\"0x00000001\",\"imask\":\"0x000007FD\","
            "\"take_pc\":\"0x80011000\",\"real_epc\":\"0x80011004\",\"exit_pc\":\"0x80011008\","
            "\"exit_reason\":2,\"same_thread\":1,\"restored\":1,\"v0_exit\":\"0x00000005\","
            "\"v0_saved\":\"0x00000006\",\"v1_exit\":\"0x00000007\",\"v1_saved\":\"0x00000008\","
            "\"ra_exit\":\"0x80019000\",\"ra_saved\":\"0x80019004\",\"redirects\":3,"
            "\"entry_sp\":\"0x801FFE00\",\"pump_site\":4,\"exit_cycle\":%llu}",
            (unsigned long long)r.seq, (unsigned long long)r.cycle_entry, r.frame, r.word_80079d44,
            (unsigned long long)r.cycle_exit);
    }
};

TEST_F(IrqCtx, irqctx_ring_filters_by_frame) {
    // Setting the counter to zero is enough to make the ring count as empty; the slots keep their
    // old content, which must not show up in the reply.
    g_irqctx_seq = 0;
    EXPECT_EQ(run(handle_irqctx_ring, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
    // 20 deliveries, one per frame 0..19.
    for (uint64_t s = 0; s < 20; s++) g_irqctx_ring[s] = record(s, uint32_t(s));
    // The records become visible through the counter alone. It has to equal the number written,
    // since the handler takes the newest record to be the one before it.
    g_irqctx_seq = 20;
    auto reply = [](std::vector<uint64_t> seqs) {
        std::string s = "{\"id\":7,\"ok\":true,\"total\":20,\"entries\":[";
        for (size_t k = 0; k < seqs.size(); k++)
            s += (k ? "," : "") + text(record(seqs[k], uint32_t(seqs[k])));
        return s + fmt("],\"emitted\":%zu}\n", seqs.size());
    };
    // Here count sets how many of the newest records are looked at, and the frame filter then
    // thins those out. With frame_hi 7 and count 15 the handler looks at 5 to 19 and keeps 5, 6
    // and 7. The thread trace differs: there, count limits the matches.
    const struct {
        const char* line;
        std::vector<uint64_t> seqs;
    } cases[] = {
        {"{\"count\":3}", {17, 18, 19}},
        {"{\"count\":0}", {19}},  // count is at least 1
        {"{\"frame_lo\":10,\"count\":15}", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"{\"frame_lo\":10,\"count\":4}", {16, 17, 18, 19}},
        {"{\"frame_hi\":7,\"count\":15}", {5, 6, 7}},
        {"{\"frame_lo\":6,\"frame_hi\":8}", {6, 7, 8}},
        {"{\"frame_lo\":30}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(handle_irqctx_ring, c.line), reply(c.seqs)) << c.line;
}

TEST_F(IrqCtx, irqctx_ring_wraps_and_compares_frames_signed) {
    // Fills each slot with numbers 10 to PSX_IRQCTX_RING + 9, each stored at its number modulo the
    // ring size, where the handler will look for it.
    const uint64_t total = PSX_IRQCTX_RING + 10;
    for (uint64_t s = total - PSX_IRQCTX_RING; s < total; s++) {
        g_irqctx_ring[s % PSX_IRQCTX_RING] = record(s, 5);
    }
    // The frame is compared as signed but printed as unsigned: this value passes an upper limit of
    // 6 as a large negative number, while the reply shows 2147483648.
    g_irqctx_ring[(total - 1) % PSX_IRQCTX_RING].frame = 0x80000000u;  // negative as signed
    g_irqctx_seq = total;
    const std::string r = run(handle_irqctx_ring, "{\"frame_hi\":6,\"count\":2}");
    // The newest record's frame is negative as a signed value, so it passes frame_hi 6.
    EXPECT_EQ(r, fmt("{\"id\":7,\"ok\":true,\"total\":%llu,\"entries\":[", (unsigned long long)total) +
                     text(record(total - 2, 5)) + "," + text(record(total - 1, 0x80000000u)) +
                     "],\"emitted\":2}\n");
    // With frame_lo 0 it is left out.
    const std::string r2 = run(handle_irqctx_ring, "{\"frame_lo\":0,\"count\":2}");
    // Of the two newest records only the one with frame 5 passes, so a lower limit of 0 is not the
    // same as giving none.
    EXPECT_NE(r2.find("\"emitted\":1}"), std::string::npos) << r2;
    const std::string full = run(handle_irqctx_ring, "{\"count\":99999}");
    // The excessive count is cut to the ring size, so the list starts with number 10, the oldest
    // record still held.
    EXPECT_EQ(full.rfind(fmt("{\"id\":7,\"ok\":true,\"total\":%llu,\"entries\":[{\"seq\":10,",
                             (unsigned long long)total),
                         0),
              0u);
}

TEST_F(IrqCtx, irq_exc_stats_lists_every_source) {
    // The fixture does not cover these counters, so the test saves and restores them itself. The
    // copies rely on both arrays holding twelve 64-bit values. The check in between is an EXPECT,
    // which continues on failure, so the restore at the end is reached either way.
    uint64_t saved_d[12], saved_c[12];
    std::memcpy(saved_d, g_exc_src_deliveries, sizeof saved_d);
    std::memcpy(saved_c, g_exc_src_cycles, sizeof saved_c);
    const uint64_t saved_exits = g_exc_exits_total, saved_cycles = g_exc_cycles_total;
    for (int i = 0; i < 12; i++) {
        // Different values for each source reveal swapped entries; source 3, for example, must
        // show n 9 and cyc 3007. Source 0 has no deliveries and must be listed all the same.
        g_exc_src_deliveries[i] = uint64_t(i) * 3;
        g_exc_src_cycles[i] = uint64_t(i) * 1000 + 7;
    }
    g_exc_exits_total = 55;
    // Larger than 32 bits can hold, so a total that is shortened on its way into the text would be
    // noticed.
    g_exc_cycles_total = 123456789012ull;
    // The reply's deliveries value is taken from the context ring's counter, not summed over the
    // sources, whose counts add up to 198 here.
    g_irqctx_seq = 60;
    s_frame_count = 300;
    // The position of a name is the index into both counter arrays, and the reply lists the
    // sources in this order.
    const char* names[] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    // The cycle count is read before the handler runs, so the comparison depends on the counter
    // standing still in between.
    std::string want =
        fmt("{\"id\":7,\"ok\":true,\"cycle\":%llu,\"frame\":300,\"deliveries\":60,\"exits\":55,"
            "\"exc_cycles\":123456789012,\"src\":{",
            (unsigned long long)psx_get_cycle_count());
    for (int i = 0; i < 12; i++)
        want += fmt("%s\"%s\":{\"n\":%d,\"cyc\":%d}", i ? "," : "", names[i], i * 3, i * 1000 + 7);
    EXPECT_EQ(run(handle_irq_exc_stats, "{}"), want + "}}\n");
    std::memcpy(g_exc_src_deliveries, saved_d, sizeof saved_d);
    std::memcpy(g_exc_src_cycles, saved_c, sizeof saved_c);
    g_exc_exits_total = saved_exits;
    g_exc_cycles_total = saved_cycles;
}

TEST_F(ThreadCommands, d44_ring_keeps_the_last_32_stores) {
    // Only the counter is reset, so the first store below gets number 0 and number i is found in
    // slot i % 32.
    g_d44_seq = 0;
    EXPECT_EQ(run(handle_d44_ring, "{}"), "{\"id\":7,\"ok\":true,\"total\":0,\"entries\":[]}\n");
    for (uint32_t i = 0; i < 40; i++) {
        // The store address and the frame are set before each write, because the watch takes both
        // from these globals at the moment of the store.
        g_debug_last_store_pc = 0x80040000u + i * 4;
        s_frame_count = 1000 + i;
        psx_write_word(0x80079D44u, 0x100u + i);
    }
    // Were this store recorded, total would be 41 and the oldest listed entry would be 9.
    psx_write_word(0x80079D40u, 0xDEADu);  // a neighbour word is not watched
    std::string want = "{\"id\":7,\"ok\":true,\"total\":40,\"entries\":[";
    // Of 40 stores the first 8 are overwritten. Starting at 8 also means that each expected old
    // value is one written by this loop, 0x107 for the first, so the word's content before the
    // test does not matter. The DMA fields are read from the ring, which checks how they are
    // printed and not their values.
    for (uint32_t i = 8; i < 40; i++)
        want +=
            fmt("%s{\"seq\":%u,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                "\"dma_depth\":0,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                i == 8 ? "" : ",", i, 1000 + i, 0x100u + i - 1, 0x100u + i, 0x80040000u + i * 4,
                int(g_d44_ring[i % 32].dma_ch), g_d44_ring[i % 32].dma_madr, g_d44_ring[i % 32].dma_bcr);
    EXPECT_EQ(run(handle_d44_ring, "{}"), want + "]}\n");
}

// Puts a ring of its own in place of the function-entry ring, so the tests control its whole
// content. Pointer and counter are saved when the fixture object is built.
struct FreezeCheck : ThreadCommands {
    FnEntryRecord* saved_ring = s_fn_entry;
    uint64_t saved_seq = s_fn_entry_seq;
    std::vector<FnEntryRecord> ring = std::vector<FnEntryRecord>(DEBUG_FN_ENTRY_SLOTS);
    // The base class runs first, so function entries counted during bring-up fall before the reset
    // and the first one added by enter() gets number 0.
    void SetUp() override {
        ThreadCommands::SetUp();
        s_fn_entry = ring.data();
        s_fn_entry_seq = 0;
    }
    // The global pointer must be set back before the fixture object goes away, because the vector
    // it points into is freed with it.
    void TearDown() override {
        s_fn_entry = saved_ring;
        s_fn_entry_seq = saved_seq;
        ThreadCommands::TearDown();
    }
    // Adds an entry straight to the ring: the slot is wiped, then numbered and given its function,
    // and the shared counter moves on. Writing through the vector and not the global pointer is
    // possible because SetUp made them the same memory.
    void enter(uint32_t func) {
        FnEntryRecord& r = ring[s_fn_entry_seq % DEBUG_FN_ENTRY_SLOTS];
        r = FnEntryRecord{};
        r.seq = s_fn_entry_seq++;
        r.func = func;
    }
    // Returns the part from the window key on, which follows the machine counters. If the key is
    // missing the whole reply is returned, so the failure message shows what came instead.
    static std::string tail(const std::string& reply) {
        const size_t at = reply.find("\"window\":");
        return at == std::string::npos ? reply : reply.substr(at);
    }
};

TEST_F(FreezeCheck, keys_in_order_and_fixed_values) {
    // The order of this list is the order the keys must have in the reply. Another key between two
    // of them would go unnoticed; a missing or moved one would not.
    const char* keys[] = {"id",
                          "ok",
                          "current_func",
                          "last_store_pc",
                          "total_checks",
                          "dispatch_count",
                          "in_exception",
                          "post_exception_cooldown",
                          "exception_entries",
                          "exception_reentry_blocks",
                          "sio_irq_pending",
                          "sio_irq_countdown",
                          "sio_stat",
                          "sio_ctrl",
                          "sio_card_active",
                          "i_stat",
                          "i_mask",
                          "async_rfe_resume_pc",
                          "dirty_safe_resume_pc",
                          "async_rfe_set",
                          "async_rfe_fire",
                          "reach_dirty",
                          "reach_traps",
                          "reach_async",
                          "dirty_ram_blocks",
                          "dirty_ram_insns",
                          "dirty_ram_aborts",
                          "dirty_ram_guard_yields",
                          "slice_fired",
                          "slice_irq_taken",
                          "slice_block",
                          "slice_first_pc",
                          "slice_first_insn",
                          "slice_committed",
                          "slice_istat",
                          "slice_imask",
                          "slice_sr",
                          "slice_entry_deliverable",
                          "fn_entry_total",
                          "sio_irq_total",
                          "sio_byte_seq",
                          "mc_max_state",
                          "mc_aborts",
                          "mc_read_done",
                          "tx_writes",
                          "psx_cycle_count",
                          "frame_count",
                          "paused",
                          "step_count",
                          "run_to",
                          "client_connected",
                          "window",
                          "recent_func_min",
                          "recent_func_max",
                          "recent_total",
                          "pczero_count",
                          "pczero_addr",
                          "pczero_ra",
                          "pczero_in_exc",
                          "pczero_async_rfe",
                          "pczero_dirty_safe",
                          "nestgate_depth",
                          "nestgate_rfepend",
                          "nestgate_escreason",
                          "nestgate_iec",
                          "hist"};
    g_debug_current_func_addr = 0x80031234u;
    g_debug_last_store_pc = 0x80035678u;
    i_stat = 0x5;
    i_mask = 0x7FD;
    s_frame_count = 77;
    const std::string r = run(handle_freeze_check, "{}");
    size_t at = 0;
    for (const char* k : keys) {
        // Each search starts where the last key was found, so a key that stands earlier in the
        // reply counts as missing. The ASSERT ends the test at that point, since the search could
        // not go on from npos.
        const size_t next = r.find(std::string("\"") + k + "\":", at);
        ASSERT_NE(next, std::string::npos) << k << " in " << r;
        at = next;
    }
    // Only values set by this test or fixed in this setup are compared. The counters in between
    // depend on the machine, and for them the key order has to do.
    for (const char* part :
         {"{\"id\":7,\"ok\":true,\"current_func\":\"0x80031234\",\"last_store_pc\":\"0x80035678\",",
          "\"i_stat\":\"0x00000005\",\"i_mask\":\"0x000007FD\",",
          "\"frame_count\":77,\"paused\":0,\"step_count\":0,\"run_to\":0,\"client_connected\":0,"})
        EXPECT_NE(r.find(part), std::string::npos) << part << " in " << r;
    // With no entries the lowest and highest function are both reported as zero, and the window is
    // its default of 256.
    EXPECT_EQ(tail(r).rfind("\"window\":256,\"recent_func_min\":\"0x00000000\",\"recent_func_max\":"
                            "\"0x00000000\",\"recent_total\":0,\"pczero_count\":",
                            0),
              0u)
        << r;
    // The last 11 characters are exactly the empty histogram with the closing brace and newline.
    EXPECT_EQ(r.substr(r.size() - 11), "\"hist\":[]}\n");
}

TEST_F(FreezeCheck, histogram_keeps_sixteen_slots) {
    // Twenty functions, one entry each, compete for sixteen slots. The first sixteen fill them;
    // from then on each newcomer replaces the first slot with count 1, which is the same slot each
    // time. It holds 17, 18, 19 and at last 20, so 0x80010140 comes first, followed by 2 to 16.
    for (uint32_t f = 1; f <= 20; f++) enter(0x80010000u + f * 0x10);
    const std::string r = run(handle_freeze_check, "{}");
    std::string hist = "\"hist\":[{\"func\":\"0x80010140\",\"count\":1}";
    for (uint32_t f = 2; f <= 16; f++)
        hist += fmt(",{\"func\":\"0x%08X\",\"count\":1}", 0x80010000u + f * 0x10);
    EXPECT_NE(r.find(hist + "]}\n"), std::string::npos) << r;
    // Lowest, highest and total cover all entries in the window, not just those left in the
    // histogram: function 1 has lost its slot and is still the minimum.
    EXPECT_NE(r.find("\"window\":256,\"recent_func_min\":\"0x80010010\",\"recent_func_max\":\"0x80010140\","
                     "\"recent_total\":20,"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"fn_entry_total\":20,"), std::string::npos);
}

TEST_F(FreezeCheck, histogram_counts_sort_and_windows) {
    // A 3x, B 1x, C 2x, then D once: sorted by count, equal counts in slot order.
    const uint32_t A = 0x800A0000u, B = 0x800B0000u, C = 0x800C0000u, D = 0x800D0000u;
    // The order matters for the short windows: the last two entries are A and D, so a window of 2
    // counts A only once.
    for (uint32_t f : {A, B, C, A, C, A, D}) enter(f);
    // The window is held between 1 and 65536: 0 is treated as 1 and leaves just D, and 999999 is
    // cut to the maximum. In the full count B comes before D, because both have count 1 and B got
    // its slot first.
    const struct {
        const char* line;
        const char* hist;
        const char* window;
    } cases[] = {
        {"{}",
         "[{\"func\":\"0x800A0000\",\"count\":3},{\"func\":\"0x800C0000\",\"count\":2},"
         "{\"func\":\"0x800B0000\",\"count\":1},{\"func\":\"0x800D0000\",\"count\":1}]}\n",
         "\"window\":256,\"recent_func_min\":\"0x800A0000\",\"recent_func_max\":\"0x800D0000\",\"recent_"
         "total\":7,"},
        {"{\"window\":2}", "[{\"func\":\"0x800A0000\",\"count\":1},{\"func\":\"0x800D0000\",\"count\":1}]}\n",
         "\"window\":2,\"recent_func_min\":\"0x800A0000\",\"recent_func_max\":\"0x800D0000\",\"recent_"
         "total\":2,"},
        {"{\"window\":0}", "[{\"func\":\"0x800D0000\",\"count\":1}]}\n",
         "\"window\":1,\"recent_func_min\":\"0x800D0000\",\"recent_func_max\":\"0x800D0000\",\"recent_"
         "total\":1,"},
        {"{\"window\":999999}",
         "[{\"func\":\"0x800A0000\",\"count\":3},{\"func\":\"0x800C0000\",\"count\":2},"
         "{\"func\":\"0x800B0000\",\"count\":1},{\"func\":\"0x800D0000\",\"count\":1}]}\n",
         "\"window\":65536,"},
    };
    for (const auto& c : cases) {
        const std::string r = run(handle_freeze_check, c.line);
        // The 7 skips "hist": with its quotes and colon, so the rest of the reply, closing brace
        // and newline included, is compared.
        EXPECT_EQ(r.substr(r.find("\"hist\":") + 7), c.hist) << c.line;
        EXPECT_NE(r.find(c.window), std::string::npos) << c.line << " -> " << r;
    }
}

TEST_F(FreezeCheck, a_slot_of_count_above_one_is_not_replaced) {
    // 16 functions twice each fill every slot with count 2; a 17th is not counted.
    for (int rep = 0; rep < 2; rep++)
        for (uint32_t f = 0; f < 16; f++) enter(0x80100000u + f * 4);
    // All slots have count 2 by now, so none can be taken over. The entry still raises the total
    // to 33 and becomes the highest function.
    enter(0x80200000u);
    const std::string r = run(handle_freeze_check, "{}");
    // The address also stands in recent_func_max, so the search includes the count key that
    // follows it only in a histogram entry.
    EXPECT_EQ(r.find("0x80200000\",\"count\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"recent_func_max\":\"0x80200000\",\"recent_total\":33,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"hist\":[{\"func\":\"0x80100000\",\"count\":2},"), std::string::npos);
}

TEST_F(FreezeCheck, works_without_the_entry_ring) {
    for (uint32_t f = 0; f < 4; f++) enter(0x80100000u + f * 4);
    // The counter still says 4 while there is no ring to read. The handler has to go by the
    // pointer and report an empty window; TearDown puts the saved pointer back.
    s_fn_entry = nullptr;
    const std::string r = run(handle_freeze_check, "{}");
    EXPECT_NE(r.find("\"recent_total\":0,"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 11), "\"hist\":[]}\n");
}

}  // namespace
