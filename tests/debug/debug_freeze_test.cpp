// Freeze-report writers: each prints one JSON array to a file, "[]" for a
// ring that was never allocated or holds nothing, and picks its records by
// its ring's rule (head-relative, sequence-matched or tail).
#include "debug/debug_freeze.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/debug_history.h"
#include "debug/debug_hooks.h"
#include "platform/fs.h"
#include "state/child_run.h"
#include "state/freeze_heartbeat.h"
#include "state/json_lite.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using Writer = void (*)(FILE*, unsigned);

// Runs a writer into a temporary file and reads back what it wrote.
std::string write_to_file(Writer w, unsigned max) {
    // The stream is open for both writing and reading, so the same handle serves the writer and
    // then the read back. A failure to create it returns text that no expected value matches, so
    // the test fails instead of crashing.
    FILE* f = std::tmpfile();
    if (!f) return "(no file)";
    w(f, max);
    std::fflush(f);
    std::string out;
    // The position after the last write is the length of the output. It must be taken before the
    // rewind, which sets it back to 0.
    out.resize(size_t(std::ftell(f)));
    std::rewind(f);
    // Output of zero bytes skips the read and comes back as an empty string, which differs from
    // the "[]" the tests expect for an empty ring.
    if (!out.empty() && std::fread(&out[0], 1, out.size(), f) != out.size()) out = "(short read)";
    std::fclose(f);
    return out;
}

// Uses EXPECT because the fatal ASSERT macros only work in functions that return void. After a
// parse error the caller still gets a value, so callers check the item count before they index
// into it.
json_lite::Value parse_array(const std::string& text) {
    json_lite::Value v;
    std::string err;
    EXPECT_TRUE(json_lite::parse(text, v, &err)) << err << ": " << text.substr(0, 300);
    EXPECT_EQ(v.kind, json_lite::Value::Array);
    return v;
}

// Every ring variable, emptied for the test and put back afterwards.
class FreezeWriters : public ::testing::Test {
protected:
    // Saves the pointers and counters first, then clears them, so each test starts without
    // allocated rings. For the thread and restore traces only the counters are saved and zeroed:
    // their slots keep old contents, and a test must clear the slots it uses.
    void SetUp() override {
        wtrace_ = s_wtrace;
        wtrace_seq_ = s_wtrace_seq;
        wtrace_head_ = s_wtrace_head;
        all_ = s_wtrace_all;
        all_seq_ = s_wtrace_all_seq;
        all_head_ = s_wtrace_all_head;
        fn_ = s_fn_entry;
        fn_seq_ = s_fn_entry_seq;
        thread_seq_ = s_thread_trace_seq;
        restore_seq_ = s_restore_trace_seq;
        dirty_ = g_dirty_ram_block_log;
        dirty_seq_ = g_dirty_ram_block_log_seq;
        frame_ = s_frame_count;
        cpu_ = debug_cpu_ptr;
        s_wtrace = nullptr;
        s_wtrace_all = nullptr;
        s_fn_entry = nullptr;
        s_wtrace_seq = s_wtrace_all_seq = s_fn_entry_seq = 0;
        s_wtrace_head = s_wtrace_all_head = 0;
        s_thread_trace_seq = s_restore_trace_seq = 0;
        g_dirty_ram_block_log = DirtyBlockLogRecord{};
        g_dirty_ram_block_log_seq = 0;
        debug_history_reset_for_tests(0);
    }
    // Puts the saved pointers back without freeing what a test installed. A test that allocates
    // rings must free them itself, and one that lends a local vector must not need it after its
    // body ends.
    void TearDown() override {
        s_wtrace = wtrace_;
        s_wtrace_seq = wtrace_seq_;
        s_wtrace_head = wtrace_head_;
        s_wtrace_all = all_;
        s_wtrace_all_seq = all_seq_;
        s_wtrace_all_head = all_head_;
        s_fn_entry = fn_;
        s_fn_entry_seq = fn_seq_;
        s_thread_trace_seq = thread_seq_;
        s_restore_trace_seq = restore_seq_;
        g_dirty_ram_block_log = dirty_;
        g_dirty_ram_block_log_seq = dirty_seq_;
        s_frame_count = frame_;
        debug_cpu_ptr = cpu_;
        debug_history_reset_for_tests(-1);
    }

private:
    // Left without initial values because SetUp fills each of these before TearDown reads it.
    WtraceRecord* wtrace_;
    uint64_t wtrace_seq_;
    uint32_t wtrace_head_;
    WtraceAllRecord* all_;
    uint64_t all_seq_;
    uint32_t all_head_;
    FnEntryRecord* fn_;
    uint64_t fn_seq_, thread_seq_, restore_seq_, dirty_seq_, frame_;
    DirtyBlockLogRecord dirty_;
    CPUState* cpu_;
};

// The order matters: the last test walks this table and expects the keys in the dump file in the
// same sequence. A new ring must be inserted at the place where the dump prints it.
const struct {
    const char* key;
    Writer writer;
    unsigned max;
} kDumpOrder[] = {
    {"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
    {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
    {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
    {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
    {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
    {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
    {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
    {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144},
};

}  // namespace

TEST_F(FreezeWriters, every_ring_prints_an_empty_array_without_init) {
    for (const auto& r : kDumpOrder) {
        EXPECT_EQ(write_to_file(r.writer, r.max), "[]") << r.key;
        r.writer(nullptr, r.max);  // a null file is ignored
    }
    // Counts without a ring still print nothing.
    s_wtrace_seq = s_wtrace_all_seq = s_fn_entry_seq = 5;
    // The pointers are still null here while three counters say 5, so a writer that trusted its
    // counter alone would read through a null pointer.
    for (const auto& r : kDumpOrder) EXPECT_EQ(write_to_file(r.writer, r.max), "[]") << r.key;
}

// With 40,000 frames recorded and room for 36,000, frames 0 to 3,999 are gone. The first frame
// printed is 40,000 minus the smaller of max and 36,000: a max of 3,600 starts at 36,400, and a
// max of 50,000 starts at 4,000.
TEST_F(FreezeWriters, frame_history_prints_the_frames_still_held) {
    static CPUState cpu;
    // Register 12 of coprocessor 0 is the status register; this value must come back as the "sr"
    // text checked below.
    cpu.cop0[12] = 0x40000401u;
    debug_cpu_ptr = &cpu;
    debug_history_init_rings();
    s_frame_count = 0;
    for (int i = 0; i < 40000; ++i) debug_server_record_frame();
    ASSERT_EQ(debug_history_count(), 40000u);

    const struct {
        unsigned max;
        uint32_t first, last;
        size_t count;
    } cases[] = {
        {3600, 36400, 39999, 3600},
        {50000, 4000, 39999, 36000},  // the ring holds the last 36,000
        {36000, 4000, 39999, 36000},
        {1, 39999, 39999, 1},
    };
    for (const auto& c : cases) {
        const json_lite::Value v =
            parse_array(write_to_file(debug_server_freeze_dump_frame_history_json, c.max));
        ASSERT_EQ(v.items.size(), c.count) << c.max;
        EXPECT_EQ(v.items.front()["frame"].num, c.first) << c.max;
        EXPECT_EQ(v.items.back()["frame"].num, c.last) << c.max;
        // Checks the inner records too, since the right count and ends could hide a repeated or
        // swapped frame. It stops at the first gap so that one shift does not report thousands of
        // failures.
        for (size_t i = 1; i < v.items.size(); ++i)
            if (v.items[i]["frame"].num != v.items[i - 1]["frame"].num + 1) {
                ADD_FAILURE() << "frames not consecutive at " << i;
                break;
            }
    }
    EXPECT_EQ(write_to_file(debug_server_freeze_dump_frame_history_json, 0), "[]");

    const json_lite::Value one = parse_array(write_to_file(debug_server_freeze_dump_frame_history_json, 1));
    // The cast selects lookup by position. A bare 0 is also a null pointer constant and could
    // match lookup by key.
    const json_lite::Value& r = one[size_t(0)];
    EXPECT_EQ(r["verify"].num, -1);
    EXPECT_EQ(r["sr"].str, "0x40000401");
    EXPECT_EQ(r["total_dispatches"].num, 39999);
    EXPECT_EQ(r["last_func"].str, "(no tracking)");
    EXPECT_TRUE(r["disp"].has("off"));
}

// Places the head in mid-ring, so the newest 65,536 records have to be found by walking back from
// it rather than from slot 0. Entry i must hold seq 234,464 + i, which ends at 299,999.
TEST_F(FreezeWriters, wrapped_write_trace_prints_the_slots_before_the_head) {
    std::vector<WtraceRecord> ring(DEBUG_WTRACE_SLOTS);
    // Must not be smaller than the ring's capacity: the loop start is an unsigned subtraction,
    // which would wrap to a huge number and leave the ring unfilled.
    const uint64_t total = 300000;
    // Record n sits in slot n mod capacity; the newest wrote over the oldest.
    for (uint64_t n = total - DEBUG_WTRACE_SLOTS; n < total; ++n) {
        WtraceRecord& r = ring[n % DEBUG_WTRACE_SLOTS];
        r.seq = n;
        r.addr = uint32_t(n);
    }
    s_wtrace = ring.data();
    s_wtrace_seq = total;
    // The head is the slot the next record would take, so the newest record sits just before it.
    s_wtrace_head = uint32_t(total % DEBUG_WTRACE_SLOTS);

    const json_lite::Value v = parse_array(write_to_file(debug_server_freeze_dump_wtrace_json, 65536));
    ASSERT_EQ(v.items.size(), 65536u);
    for (size_t i = 0; i < v.items.size(); ++i)
        if (v.items[i]["seq"].num != double(total - 65536 + i)) {
            ADD_FAILURE() << "entry " << i << " holds seq " << v.items[i]["seq"].num;
            break;
        }
    EXPECT_EQ(v.items.back()["seq"].num, 299999);

    // Before the ring wraps the window ends at the total.
    s_wtrace_seq = 10;
    s_wtrace_head = 10;
    // Only the first ten slots are renumbered; later ones keep records from the first half. With
    // the head at 10 and a max of 3, the window is slots 7, 8 and 9.
    for (uint64_t n = 0; n < 10; ++n) ring[n].seq = n;
    const json_lite::Value few = parse_array(write_to_file(debug_server_freeze_dump_wtrace_json, 3));
    ASSERT_EQ(few.items.size(), 3u);
    EXPECT_EQ(few.items.front()["seq"].num, 7);
    EXPECT_EQ(few.items.back()["seq"].num, 9);
    // The vector is destroyed when the body ends, before TearDown runs, so the global is cleared
    // first to avoid leaving it pointing at freed memory.
    s_wtrace = nullptr;
}

TEST_F(FreezeWriters, records_print_in_their_exact_formats) {
    // Four slots are enough because the count of 1 limits the dump to slot 0, although max is far
    // larger. A writer that went by max would read past the vector.
    std::vector<WtraceAllRecord> all(4);
    // Values follow the order of the record's fields, so reordering the struct would change which
    // key each one prints under.
    all[0] = {0, 0x00012340u, 0xDEADBEEFu, 0x80010000u, 0x80020000u, 77, 4};
    s_wtrace_all = all.data();
    s_wtrace_all_seq = 1;
    s_wtrace_all_head = 1;
    EXPECT_EQ(write_to_file(debug_server_freeze_dump_wtrace_all_json, 262144),
              "[{\"seq\":0,\"addr\":\"0x00012340\",\"new\":\"0xDEADBEEF\",\"pc\":\"0x80010000\","
              "\"ra\":\"0x80020000\",\"frame\":77,\"w\":4}]");
    s_wtrace_all = nullptr;

    RestoreTraceRecord& rr = s_restore_trace[0];
    // Clears whatever an earlier run left in the slot; the fields not set below are expected to
    // print as zeros.
    rr = RestoreTraceRecord{};
    rr.seq = 0;
    rr.kind = 2;
    rr.jmp = 1;
    rr.target = 0x80030000u;
    rr.byte_seq = 9;
    rr.frame = 5;
    rr.in_exc = 1;
    s_restore_trace_seq = 1;
    EXPECT_EQ(write_to_file(debug_server_freeze_dump_restore_trace_json, 65536),
              "[{\"seq\":0,\"kind\":2,\"name\":\"rfe_escape\",\"jmp\":1,\"target\":\"0x80030000\","
              "\"cpu_pc\":\"0x00000000\",\"func\":\"0x00000000\",\"store_pc\":\"0x00000000\",\"byte_seq\":9,"
              "\"ra\":\"0x00000000\",\"sp\":\"0x00000000\",\"sr\":\"0x00000000\",\"epc\":\"0x00000000\","
              "\"istat\":\"0x00000000\",\"imask\":\"0x00000000\",\"frame\":5,\"in_exc\":1}]");

    g_dirty_ram_block_log = DirtyBlockLogRecord{6, 0x80040000u, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00u, 9};
    // The counter is one past the newest record, so record 6 needs a count of 7 to be printed.
    g_dirty_ram_block_log_seq = 7;
    EXPECT_EQ(write_to_file(debug_server_freeze_dump_dirty_block_json, 262144),
              "[{\"seq\":6,\"target\":\"0x80040000\",\"ra\":\"0x00000001\",\"a0\":\"0x00000002\","
              "\"a1\":\"0x00000003\",\"a2\":\"0x00000004\",\"a3\":\"0x00000005\",\"t0\":\"0x00000006\","
              "\"t1\":\"0x00000007\",\"sp\":\"0x801FFF00\",\"frame\":9}]");
}

TEST_F(FreezeWriters, dirty_block_log_prints_only_the_newest_record) {
    // The log keeps a single record, printed when its seq equals the counter minus one: 6 matches
    // 7, while 5 does not. A max of 0 or a counter of 0 gives an empty array.
    const struct {
        uint64_t stored, count;
        unsigned max;
        bool printed;
    } cases[] = {
        {6, 7, 262144, true},
        {5, 7, 262144, false},  // older than the counter minus one
        {6, 7, 0, false},
        {0, 0, 262144, false},
    };
    for (const auto& c : cases) {
        g_dirty_ram_block_log = DirtyBlockLogRecord{};
        g_dirty_ram_block_log.seq = c.stored;
        g_dirty_ram_block_log_seq = c.count;
        const std::string out = write_to_file(debug_server_freeze_dump_dirty_block_json, c.max);
        EXPECT_EQ(out != "[]", c.printed) << c.stored << "/" << c.count << ": " << out;
    }
}

// Four records with a max of 3 drop the oldest, so the output starts at seq 1 and its kinds are
// 14, 33 and 26.
TEST_F(FreezeWriters, thread_trace_names_kinds_and_keeps_the_tail) {
    const uint32_t kinds[] = {1, 14, 33, 26};
    for (uint64_t n = 0; n < 4; ++n) {
        s_thread_trace[n] = ThreadTraceRecord{};
        s_thread_trace[n].seq = n;
        s_thread_trace[n].kind = kinds[n];
    }
    s_thread_trace_seq = 4;
    const json_lite::Value v = parse_array(write_to_file(debug_server_freeze_dump_thread_trace_json, 3));
    ASSERT_EQ(v.items.size(), 3u);
    EXPECT_EQ(v[size_t(0)]["seq"].num, 1);
    EXPECT_EQ(v[size_t(0)]["name"].str, "unknown") << "kind 14 has no name";
    EXPECT_EQ(v[size_t(1)]["name"].str, "deferred_switch_stale");
    EXPECT_EQ(v[size_t(2)]["name"].str, "fiber_dispatch_exit_in_exc");
    EXPECT_TRUE(v[size_t(2)].has("imask"));

    // Covers both ends of the kind numbers: 0 and 34 lie outside the named ones, while 33 above
    // still has a name. Together with the gap at 14, this shows that a number within the range may
    // also be unnamed.
    const struct {
        uint32_t kind;
        const char* name;
    } names[] = {
        {1, "save"}, {13, "fiber_dispatch_exit"}, {20, "syscall3_enter"}, {0, "unknown"}, {34, "unknown"}};
    for (const auto& n : names) EXPECT_STREQ(debug_thread_kind_name(n.kind), n.name) << n.kind;
    EXPECT_STREQ(debug_restore_kind_name(4), "rfe_resume");
    EXPECT_STREQ(debug_restore_kind_name(5), "unknown");
}

TEST_F(FreezeWriters, function_entries_skip_slots_that_hold_another_record) {
    std::vector<FnEntryRecord> ring(DEBUG_FN_ENTRY_SLOTS);
    for (uint64_t n = 0; n < 8; ++n) {
        ring[n].seq = n;
        ring[n].func = 0x80010000u + uint32_t(n);
    }
    // The count of 8 and max of 4 select records 4 to 7, and slot 5 fails the sequence match. The
    // skipped record is not made up for with record 3, so three are printed rather than four.
    ring[5].seq = 99;  // overwritten while the dump read it
    s_fn_entry = ring.data();
    s_fn_entry_seq = 8;
    const json_lite::Value v = parse_array(write_to_file(debug_server_freeze_dump_fn_entry_json, 4));
    ASSERT_EQ(v.items.size(), 3u) << "records 4, 6 and 7: slot 5 no longer holds record 5";
    EXPECT_EQ(v[size_t(0)]["seq"].num, 4);
    EXPECT_EQ(v[size_t(1)]["seq"].num, 6);
    EXPECT_EQ(v[size_t(2)]["func"].str, "0x80010007");
    EXPECT_EQ(write_to_file(debug_server_freeze_dump_fn_entry_json, 0), "[]");
    s_fn_entry = nullptr;
}

TEST_F(FreezeWriters, ring_setup_allocates_once_and_resets_counts) {
    ASSERT_EQ(debug_freeze_rings_setup(), 1);
    WtraceRecord* first = s_wtrace;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(s_wtrace_all, nullptr);
    ASSERT_NE(s_fn_entry, nullptr);
    // Pretends the rings were used, so the second setup has counts to reset. The pointers are kept
    // aside for the comparison and for freeing at the end.
    s_wtrace_seq = 12;
    s_wtrace_head = 12;
    s_fn_entry_seq = 3;
    WtraceAllRecord* all = s_wtrace_all;
    FnEntryRecord* fn = s_fn_entry;
    ASSERT_EQ(debug_freeze_rings_setup(), 1);
    EXPECT_EQ(s_wtrace, first) << "a second setup keeps the allocation";
    EXPECT_EQ(s_wtrace_seq, 0u);
    EXPECT_EQ(s_wtrace_head, 0u);
    EXPECT_EQ(s_fn_entry_seq, 0u);
    EXPECT_EQ(write_to_file(debug_server_freeze_dump_wtrace_json, 65536), "[]");
    // Setup hands over memory that nothing else here releases. The globals still hold these
    // addresses until TearDown overwrites them, so no writer may run after this point.
    std::free(first);
    std::free(all);
    std::free(fn);
}

// The freeze dump streams the rings into its file between its other members.
TEST_F(FreezeWriters, freeze_dump_file_carries_the_rings_after_their_keys) {
    karvo_test::TempDir d;
    // The dump is written in a child process, so the ring and counters set there do not reach the
    // test process. The call takes no path; the result is looked for in the directory given to
    // run_child.
    const ChildResult r = run_child(d.path(), [] {
        // Static storage keeps a ring of full capacity off the stack and starts it zeroed.
        static WtraceRecord ring[DEBUG_WTRACE_SLOTS];
        for (uint64_t n = 0; n < 3; ++n) {
            ring[n].seq = n;
            ring[n].addr = 0x1000u + uint32_t(n) * 4;
        }
        s_wtrace = ring;
        s_wtrace_seq = 3;
        s_wtrace_head = 3;
        const int ok = freeze_dump_write(1700000000, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        // Leaves at once, without running the exit handlers of the test program. The code turns
        // the dump's return value into something the parent can check: 0 for success, 5 otherwise.
        _exit(ok == 1 ? 0 : 5);
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.code, 0);
    fs::path dump;
    for (const auto& e : fs::directory_iterator(d.path()))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) dump = e.path();
    ASSERT_FALSE(dump.empty());
    std::string text, err;
    ASSERT_TRUE(platform::read_text_file(dump, text, &err)) << err;
    json_lite::Value v;
    ASSERT_TRUE(json_lite::parse(text, v, &err)) << err << "\n" << text.substr(0, 2000);
    ASSERT_EQ(v["wtrace"].items.size(), 3u);
    EXPECT_EQ(v["wtrace"][size_t(2)]["addr"].str, "0x00001008");
    size_t at = 0;
    for (const auto& k : kDumpOrder) {
        // Each search starts at the previous key, so a key that comes too early is not found. The
        // closing quote keeps "wtrace" from matching inside "wtrace_all".
        const size_t p = text.find(std::string("\"") + k.key + "\": [", at);
        ASSERT_NE(p, std::string::npos) << k.key << " missing or out of order";
        at = p;
        // Only this ring was filled in the child; the others must still appear, as empty arrays.
        if (std::string(k.key) != "wtrace") {
            EXPECT_TRUE(v[k.key].items.empty()) << k.key;
        }
    }
    // A missing heartbeat key also fails here, because find then returns the largest size_t.
    EXPECT_LT(text.find("\"heartbeat_ring\""), text.find("\"wtrace_all\": ["));
    EXPECT_GT(text.find("\"main_stack\""), at);
}
