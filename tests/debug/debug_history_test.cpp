// Frame history, snapshot windows, the access recorder and the fingerprint
// ring, driven through direct recorder calls; the frame commands are run as
// handlers and their replies read back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug/debug_history.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_io.h"

namespace {

// Runs a handler directly, with no socket, and copies its reply out of the shared reply buffer
// before the next command can replace it. The id in the reply comes from the argument, not from
// the line, which is why expected texts carry 7 even when the line names no id. One trailing
// newline is dropped so that replies compare as plain JSON.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    std::string s(debug_reply_data(), debug_reply_len());
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Counts matches that do not overlap, since each search resumes past the whole previous match. The
// needle must not be empty: the position would then never move on and the loop would not end.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// Builds the whole failure line that run() returns. The text goes in unescaped, so it must hold no
// quotes or backslashes.
std::string error_reply(int id, const char* text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}";
}

// The recorder works on globals, so the fixture keeps their old values. The member initializers
// take them when the object is built, before SetUp overwrites anything; moving a save below those
// writes would lose the value to restore. Each test gets a fresh fixture, and with it a zeroed CPU
// state.
struct FrameHistory : ::testing::Test {
    CPUState cpu{};
    CPUState* saved_cpu = debug_cpu_ptr;
    uint64_t saved_frames = s_frame_count;
    uint32_t saved_istat = i_stat, saved_imask = i_mask;

    // The rings are not set up here: tests that need kept frames call debug_history_init_rings()
    // themselves, and others check the replies given without them. Zeroing the frame counter makes
    // the first recorded frame number 0, which the expected replies rely on.
    void SetUp() override {
        debug_history_reset_for_tests(0);  // no display ring: these tests keep no pictures
        s_frame_count = 0;
        debug_cpu_ptr = &cpu;
        i_stat = 0;
        i_mask = 0;
    }
    void TearDown() override {
        debug_history_reset_for_tests(-1);
        debug_cpu_ptr = saved_cpu;
        s_frame_count = saved_frames;
        i_stat = saved_istat;
        i_mask = saved_imask;
    }
    void record(unsigned frames) {
        for (unsigned i = 0; i < frames; ++i) debug_server_record_frame();
    }
    // Gives write access to a ring slot so that a test can plant a state that plain recording does
    // not produce here, such as a failed verify. Frames 36000 apart share a slot: 0 and 36000 both
    // land in slot 0. Call it only after the rings are set up.
    DebugFrameRecord& slot_of(uint64_t frame) {
        return const_cast<DebugFrameRecord*>(debug_history_ring())[frame % DEBUG_HISTORY_FRAMES];
    }
};

TEST_F(FrameHistory, nothing_recorded_answers_empty_history_with_or_without_rings) {
    // The pass without rings has to come first, because the second pass sets them up and nothing
    // in the loop takes them away again.
    for (bool rings : {false, true}) {
        SCOPED_TRACE(rings ? "after init" : "before init");
        if (rings) debug_history_init_rings();
        EXPECT_EQ(run(handle_history, "{}"), "{\"id\":7,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}");
        EXPECT_EQ(run(handle_get_frame, "{\"frame\":0}"), error_reply(7, "frame not in buffer"));
        // The end of a range is inclusive, so 0 to 2 lists three frames, and frames never recorded
        // are still listed, marked unavailable.
        EXPECT_EQ(
            run(handle_frame_range, "{\"start\":0,\"end\":2}"),
            "{\"id\":7,\"ok\":true,\"frames\":[{\"frame\":0,\"available\":false},{\"frame\":1,\"available\":"
            "false},{\"frame\":2,\"available\":false}]}");
        // Finding no failure is a successful reply with frame -1, not an error.
        EXPECT_EQ(run(handle_first_failure, "{}"),
                  "{\"id\":7,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}");
    }
}

TEST_F(FrameHistory, a_recorded_frame_reads_back_with_every_field) {
    debug_history_init_rings();
    // Each register gets its own value, from 0x00000001 for r0 to 0x0001F001 for r31, so a swapped
    // or skipped register shows in the reply. Even r0 is expected back as stored, not forced to
    // zero.
    for (int r = 0; r < 32; ++r) cpu.gpr[r] = 0x1000u * r + 1;
    cpu.cop0[12] = 0x40000401u;
    cpu.cop0[13] = 0x00000400u;
    cpu.cop0[14] = 0x80012344u;
    i_stat = 0x5;
    i_mask = 0x7FF;
    record(3);
    EXPECT_EQ(s_frame_count, 3u);
    // The counter names the next frame to record, so after three frames it reads 3 while the
    // newest kept frame is 2.
    EXPECT_EQ(run(handle_frame, "frame"), "{\"id\":7,\"ok\":true,\"frame\":3}");
    EXPECT_EQ(run(handle_history, "{}"), "{\"id\":7,\"ok\":true,\"count\":3,\"oldest\":0,\"newest\":2}");

    std::string gpr;
    for (int r = 0; r < 32; ++r) {
        char w[16];
        std::snprintf(w, sizeof w, "\"0x%08X\"", 0x1000u * r + 1);
        gpr += (r ? "," : "") + std::string(w);
    }
    // The reply is checked as a fixed head and a fixed tail; the contents of the display object
    // between them are left open. A verify_pass of -1 is what plain recording leaves, distinct
    // from the 0 that marks a failure.
    const std::string reply = run(handle_get_frame, "{\"id\":12,\"frame\":1}", 12);
    const std::string head =
        "{\"id\":12,\"ok\":true,\"frame\":1,\"verify_pass\":-1,\"diff_count\":0,\"cop0_sr\":\"0x40000401\","
        "\"cop0_cause\":\"0x00000400\",\"cop0_epc\":\"0x80012344\",\"i_stat\":\"0x00000005\",\"i_mask\":"
        "\"0x000007FF\",\"display\":{";
    ASSERT_EQ(reply.compare(0, head.size(), head), 0) << reply;
    const std::string tail =
        "\"dispatch_count\":0,\"total_dispatches\":1,\"last_func\":\"(no tracking)\",\"gpr\":[" + gpr + "]}";
    // This must stop the test on a short reply: the subtraction below is unsigned and would wrap
    // to a huge start position, making substr throw.
    ASSERT_GE(reply.size(), tail.size());
    EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail) << reply;
}

TEST_F(FrameHistory, the_ring_wraps_after_36000_frames) {
    debug_history_init_rings();
    // Records frames 0 to 36000, one more than the ring holds, so frame 36000 takes the slot of
    // frame 0. The count in the reply is the number ever recorded, 36001, not the number still
    // held; the oldest frame is therefore 36001 - 36000 = 1.
    record(DEBUG_HISTORY_FRAMES + 1);
    EXPECT_EQ(run(handle_history, "{}"),
              "{\"id\":7,\"ok\":true,\"count\":36001,\"oldest\":1,\"newest\":36000}");
    EXPECT_EQ(run(handle_get_frame, "{\"frame\":0}"), error_reply(7, "frame not in buffer"));
    EXPECT_NE(run(handle_get_frame, "{\"frame\":1}").find("\"frame\":1,"), std::string::npos);
    EXPECT_NE(run(handle_get_frame, "{\"frame\":36000}").find("\"frame\":36000,"), std::string::npos);
    EXPECT_EQ(run(handle_get_frame, "{\"frame\":36001}"), error_reply(7, "frame not in buffer"));
    // A slot that does not carry its frame is named as such, and is not available.
    slot_of(5).frame = 99;
    EXPECT_EQ(run(handle_get_frame, "{\"frame\":5}"), error_reply(7, "frame record mismatch"));
    EXPECT_NE(run(handle_frame_range, "{\"start\":4,\"end\":6}").find("{\"frame\":5,\"available\":false}"),
              std::string::npos);
}

TEST_F(FrameHistory, range_commands_check_their_bounds) {
    debug_history_init_rings();
    record(10);
    // The limit counts both ends: 0 to 199 is 200 frames and passes, 0 to 200 is 201 and is
    // refused. A negative bound gets the same answer as a missing one, while a reversed range is
    // accepted and lists nothing.
    const struct {
        const char* line;
        const char* error;  // null: accepted
        size_t entries;     // entries listed when accepted
    } cases[] = {
        {"{\"start\":0,\"end\":199}", nullptr, 200},
        {"{\"start\":0,\"end\":200}", "max 200 frames per request", 0},
        {"{\"start\":-1,\"end\":5}", "missing start/end", 0},
        {"{\"start\":5,\"end\":-1}", "missing start/end", 0},
        {"{\"end\":5}", "missing start/end", 0},
        {"{\"start\":5,\"end\":3}", nullptr, 0},
        {"{\"start\":8,\"end\":8}", nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string range = run(handle_frame_range, c.line);
        const std::string ts = run(handle_frame_timeseries, c.line);
        if (c.error) {
            EXPECT_EQ(range, error_reply(7, c.error));
            EXPECT_EQ(ts, error_reply(7, c.error));
            continue;
        }
        EXPECT_EQ(count_of(range, "{\"frame\":"), c.entries) << range;
        // The compact reply writes an unrecorded frame as a bare null, so both forms are added up.
        // For 0 to 199 with ten frames recorded that is 10 objects and 190 nulls.
        EXPECT_EQ(count_of(ts, "{\"f\":") + count_of(ts, "null"), c.entries) << ts;
        EXPECT_EQ(range.substr(range.size() - 2), "]}");
        EXPECT_EQ(ts.substr(ts.size() - 2), "]}");
    }
    // Frames 10 and later are not recorded yet: null in the compact walk.
    char pad[8];
    // The test does not set the pad state, so the expected value is taken from the recorded slot
    // instead of being written as a constant.
    std::snprintf(pad, sizeof pad, "%04X", unsigned(debug_history_ring()[9].pad_buttons));
    EXPECT_EQ(run(handle_frame_timeseries, "{\"start\":9,\"end\":10}"),
              std::string("{\"id\":7,\"ok\":true,\"ts\":[{\"f\":9,\"v\":-1,\"sr\":\"0x00000000\",\"ist\":"
                          "\"0x00000000\",\"imk\":\"0x00000000\",\"pad\":\"0x") +
                  pad + "\",\"dc\":0},null]}");
}

TEST_F(FrameHistory, first_failure_finds_the_oldest_frame_with_verify_zero) {
    debug_history_init_rings();
    record(6);
    // Frame 4 is marked before frame 2 and has the larger diff_count, so the expected answer of 2
    // shows that neither the order of marking nor the size of the difference decides. The other
    // frames keep verify at -1, which does not count as a failure.
    slot_of(4).verify = 0;
    slot_of(4).diff_count = 3;
    slot_of(2).verify = 0;
    EXPECT_EQ(run(handle_first_failure, "{}"), "{\"id\":7,\"ok\":true,\"frame\":2,\"diff_count\":0}");
}

TEST_F(FrameHistory, set_snapshot_reads_slot_and_hex_address) {
    // Quoted addresses are read as hex with or without a 0x or 0X prefix, while a bare number is
    // decimal: 2147549184 is 0x80010000. The order of the rows matters, because the slots keep
    // their settings for the listing below: address 0 switches slot 1 off again, and the failed
    // request without an address leaves slot 2 as it was.
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"{\"slot\":0,\"addr\":\"0x80010000\"}", "{\"id\":7,\"ok\":true,\"slot\":0,\"addr\":\"0x80010000\"}"},
        {"{\"slot\":1,\"addr\":\"80010000\"}", "{\"id\":7,\"ok\":true,\"slot\":1,\"addr\":\"0x80010000\"}"},
        {"{\"slot\":2,\"addr\":2147549184}", "{\"id\":7,\"ok\":true,\"slot\":2,\"addr\":\"0x80010000\"}"},
        {"{\"slot\":3,\"addr\":\"0X1F800010\"}", "{\"id\":7,\"ok\":true,\"slot\":3,\"addr\":\"0x1F800010\"}"},
        {"{\"slot\":1,\"addr\":\"0\"}", "{\"id\":7,\"ok\":true,\"slot\":1,\"addr\":\"0x00000000\"}"},
        {"{\"slot\":4,\"addr\":\"0x1\"}", "{\"id\":7,\"ok\":false,\"error\":\"invalid slot (0-3)\"}"},
        {"{\"slot\":-1,\"addr\":\"0x1\"}", "{\"id\":7,\"ok\":false,\"error\":\"invalid slot (0-3)\"}"},
        {"{\"addr\":\"0x1\"}", "{\"id\":7,\"ok\":false,\"error\":\"invalid slot (0-3)\"}"},
        {"{\"slot\":2}", "{\"id\":7,\"ok\":false,\"error\":\"missing addr\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(handle_set_snapshot, c.line), c.reply) << c.line;
    EXPECT_EQ(
        run(handle_get_snapshots, "{}"),
        "{\"id\":7,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x80010000\",\"active\":1},{\"slot\":1,"
        "\"addr\":\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x80010000\",\"active\":1},{\"slot\":3,"
        "\"addr\":\"0x1F800010\",\"active\":1}]}");
}

TEST_F(FrameHistory, read_frame_ram_answers_from_the_frames_saved_window) {
    // This has to run before the rings are set up, since it checks the reply given without them.
    EXPECT_EQ(run(handle_read_frame_ram, "{\"frame\":0,\"addr\":\"0x80010000\"}"),
              error_reply(7, "ring buffer not allocated"));
    debug_history_init_rings();
    uint8_t* ram = memory_get_ram_ptr();
    // Guest RAM is shared and TearDown does not restore it, so the test saves the bytes it
    // changes. The 8 extra bytes cover the pattern written past the window's end, which gives the
    // requests that cross the edge known data beyond it.
    uint8_t saved[DEBUG_SNAPSHOT_BYTES + 8];
    std::memcpy(saved, ram + 0x10000, sizeof saved);
    for (unsigned i = 0; i < sizeof saved; ++i) ram[0x10000 + i] = uint8_t(i * 3 + 1);
    run(handle_set_snapshot, "{\"slot\":1,\"addr\":\"0x80010000\"}");
    record(1);
    ram[0x10078] = 0xEE;  // later changes do not reach the saved window
    // The window is 128 bytes. Offset 0x78 is 120, so 8 bytes end exactly at the edge and 9 are
    // refused; a start one byte below the window is refused too. Byte 120 was filled with 120 * 3
    // + 1 = 361, kept as 0x69, and must still read so despite the later 0xEE. A length of 0 or
    // none at all reads one byte.
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"{\"frame\":0,\"addr\":\"0x80010078\",\"len\":8}",
         "{\"id\":7,\"ok\":true,\"frame\":0,\"addr\":\"0x80010078\",\"len\":8,\"hex\":\"696c6f7275787b7e\"}"},
        {"{\"frame\":0,\"addr\":\"0x80010078\",\"len\":9}",
         "{\"id\":7,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}"},
        {"{\"frame\":0,\"addr\":\"0x80010002\",\"len\":0}",
         "{\"id\":7,\"ok\":true,\"frame\":0,\"addr\":\"0x80010002\",\"len\":1,\"hex\":\"07\"}"},
        {"{\"frame\":0,\"addr\":\"0x80010002\"}",
         "{\"id\":7,\"ok\":true,\"frame\":0,\"addr\":\"0x80010002\",\"len\":1,\"hex\":\"07\"}"},
        {"{\"frame\":0,\"addr\":\"0x8000FFFF\",\"len\":2}",
         "{\"id\":7,\"ok\":false,\"error\":\"address not in any snapshot region for this frame\"}"},
        {"{\"addr\":\"0x80010000\"}", "{\"id\":7,\"ok\":false,\"error\":\"missing frame\"}"},
        {"{\"frame\":0}", "{\"id\":7,\"ok\":false,\"error\":\"missing addr\"}"},
        {"{\"frame\":1,\"addr\":\"0x80010000\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"frame not in buffer\"}"},
    };
    // These checks do not end the test when they fail, so the RAM below is put back either way. An
    // ASSERT here could leave the pattern behind for later tests.
    for (const auto& c : cases) EXPECT_EQ(run(handle_read_frame_ram, c.line), c.reply) << c.line;
    std::memcpy(ram + 0x10000, saved, sizeof saved);
}

TEST_F(FrameHistory, snapshot_windows_peek_and_leave_io_registers_alone) {
    debug_history_init_rings();
    // The window is placed on the interrupt status register while it holds 5. The saved bytes must
    // be zeros and the register must stay 5, so taking a snapshot neither reads it into the window
    // nor disturbs it.
    i_stat = 0x5;
    run(handle_set_snapshot, "{\"slot\":0,\"addr\":\"0x1F801070\"}");
    record(1);
    EXPECT_EQ(run(handle_read_frame_ram, "{\"frame\":0,\"addr\":\"0x1F801070\",\"len\":4}"),
              "{\"id\":7,\"ok\":true,\"frame\":0,\"addr\":\"0x1F801070\",\"len\":4,\"hex\":\"00000000\"}");
    EXPECT_EQ(i_stat, 0x5u);
}

TEST_F(FrameHistory, without_a_cpu_frames_are_counted_but_not_kept) {
    debug_history_init_rings();
    debug_cpu_ptr = nullptr;
    record(2);
    // The frame number has to move on even when there is no CPU state to record.
    EXPECT_EQ(s_frame_count, 2u);
    EXPECT_EQ(debug_history_count(), 0u);
}

TEST_F(FrameHistory, fmv_quiet_advances_both_counters_and_records_nothing) {
    debug_history_init_rings();
    // Quiet mode outlives the fixture's own reset, so it is cleared before use and again on both
    // ways out, the skip included.
    debug_server_fmv_quiet_reset_for_tests();
    if (!debug_server_set_fmv_quiet(1)) {
        debug_server_fmv_quiet_reset_for_tests();
        GTEST_SKIP() << "PSX_DEBUG_FMV_QUIET switches FMV quiet off";
    }
    record(2);
    debug_server_fmv_quiet_reset_for_tests();
    EXPECT_EQ(s_frame_count, 2u);
    EXPECT_EQ(debug_history_count(), 2u);
    // The history counter covers frame 1, so it passes the range check, but its slot was not
    // written. The reply is therefore a mismatch and not "frame not in buffer".
    EXPECT_EQ(run(handle_get_frame, "{\"frame\":1}"), error_reply(7, "frame record mismatch"));
    EXPECT_EQ(run(handle_frame_fingerprint, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}");
}

TEST_F(FrameHistory, the_read_watch_records_only_in_the_armed_frame) {
    s_frame_count = 5;
    EXPECT_EQ(run(handle_record_frame, "{\"frame\":5}"),
              "{\"id\":7,\"ok\":true,\"armed_frame\":5,\"cur_frame\":5}");
    // No rings are set up in this test: the access recorder works without them.
    debug_history_record_read(0x1000, 0xAABBCCDD);
    debug_history_record_read(0x1004, 0x11223344);
    s_frame_count = 6;
    debug_history_record_read(0x1008, 0x55667788);  // past the armed frame
    ASSERT_NE(debug_history_access_for_tests(1), nullptr);
    EXPECT_EQ(debug_history_access_for_tests(2), nullptr);
    EXPECT_EQ(debug_history_access_for_tests(1)->addr, 0x1004u);
    EXPECT_EQ(debug_history_access_for_tests(1)->kind, DEBUG_ACCESS_RAMR);
    // The dump is asked for in frame 6 and still returns what frame 5 recorded. Only the start of
    // the reply is compared, up to the cycle value, which is not fixed here.
    const std::string dump = run(handle_record_frame_dump, "{}");
    EXPECT_EQ(
        dump.rfind(
            "{\"id\":7,\"ok\":true,\"frame\":5,\"total\":2,\"overflow\":0,\"offset\":0,\"entries\":[{\"i\":0,"
            "\"kind\":\"ramr\",\"addr\":\"0x00001000\",\"val\":\"0xAABBCCDD\",\"pc\":\"0x00000000\",\"ra\":"
            "\"0x00000000\",\"cyc\":",
            0),
        0u)
        << dump;
    EXPECT_EQ(count_of(dump, "{\"i\":"), 2u);
    // No key disarms; the counts start again.
    EXPECT_EQ(run(handle_record_frame, "{}"), "{\"id\":7,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":6}");
    debug_history_record_read(0x1000, 1);
    EXPECT_EQ(debug_history_access_for_tests(0), nullptr);
}

TEST_F(FrameHistory, the_read_recorder_overflows_after_400000_records) {
    debug_history_arm_record_frame(0);
    // The loop bound is inclusive, so there are 400001 reads: the last one finds the recorder full
    // and only raises the overflow count. Record 399999 is then the final one kept, with value
    // 0x00061A7F, and asking for five from there yields one.
    for (uint32_t i = 0; i <= DEBUG_REC_CAPACITY; ++i) debug_history_record_read(i * 4, i);
    const std::string dump = run(handle_record_frame_dump, "{\"offset\":399999,\"count\":5}");
    EXPECT_EQ(
        dump.rfind("{\"id\":7,\"ok\":true,\"frame\":0,\"total\":400000,\"overflow\":1,\"offset\":399999,", 0),
        0u)
        << dump;
    EXPECT_EQ(count_of(dump, "{\"i\":"), 1u);
    EXPECT_NE(dump.find("\"val\":\"0x00061A7F\""), std::string::npos);
}

TEST_F(FrameHistory, access_dumps_clamp_counts_filter_kinds_and_name_them) {
    debug_history_arm_record_frame(0);
    for (uint32_t i = 0; i < 4100; ++i)
        debug_history_put_access_for_tests(uint8_t(i % 6), 0x1F801000u + i, i, 0x80000000u + i, 0);
    // Counts are clamped to 1 through 4000 and default to 1500; a negative offset acts as 0. Kind
    // 3 falls on records 3, 9, up to 4095, which makes 683. In this command the offset counts
    // records of every kind, so from 4090 on only record 4095 matches.
    const struct {
        const char* line;
        size_t entries;
    } cases[] = {
        {"{\"count\":0}", 1},
        {"{\"count\":10000}", 4000},
        {"{}", 1500},
        {"{\"offset\":-5,\"count\":2}", 2},
        {"{\"offset\":4099,\"count\":9}", 1},
        {"{\"kind\":3,\"count\":4000}", 683},
        {"{\"kind\":3,\"offset\":4090,\"count\":10}", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dump = run(handle_record_frame_dump, c.line);
        EXPECT_EQ(count_of(dump, "{\"i\":"), c.entries);
        EXPECT_EQ(dump.substr(dump.size() - 2), "]}");
    }
    // The first six records hold one of each kind from 0 to 5, so each name must appear once,
    // including the "?" given to a kind without a name.
    const std::string names = run(handle_record_frame_dump, "{\"count\":6}");
    for (const char* k : {"\"kind\":\"ramw\"", "\"kind\":\"spw\"", "\"kind\":\"mmiow\"", "\"kind\":\"mmior\"",
                          "\"kind\":\"ramr\"", "\"kind\":\"?\""})
        EXPECT_EQ(count_of(names, k), 1u) << k;
    // MMIO reads only, skipping the first `offset` of them: records 3, 9, 15, ...
    EXPECT_EQ(run(handle_record_reads_dump, "{\"offset\":1,\"count\":2}"),
              "{\"id\":7,\"ok\":true,\"frame\":0,\"total\":4100,\"offset\":1,\"entries\":[{\"i\":9,\"addr\":"
              "\"0x1F801009\",\"val\":\"0x00000009\",\"pc\":\"0x80000009\"},{\"i\":15,\"addr\":"
              "\"0x1F80100F\",\"val\":"
              "\"0x0000000F\",\"pc\":\"0x8000000F\"}]}");
}

TEST_F(FrameHistory, fingerprints_carry_the_start_values_and_reset_on_load_when_armed) {
    debug_history_init_rings();
    record(3);
    // Fingerprints number the frames from 1, unlike the history, which starts at 0, so three
    // recorded frames appear here as 1, 2 and 3. With no activity recorded the counts stay 0 and
    // the four hashes share one start value.
    const std::string all = run(handle_frame_fingerprint, "{}");
    EXPECT_EQ(
        all.rfind(
            "{\"id\":7,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[{\"frame\":1,\"wr\":"
            "\"0x14650fb0739d0383\",\"pc\":\"0x14650fb0739d0383\",\"wc\":0,\"ws\":\"0x0000000000000000\","
            "\"mmio\":\"0x14650fb0739d0383\",\"mc\":0,\"sp\":\"0x14650fb0739d0383\",\"sc\":0,\"qc\":0,"
            "\"cyc\":",
            0),
        0u)
        << all;
    // Both frame bounds are inclusive, and a count of 0 is raised to 1.
    const struct {
        const char* line;
        size_t entries;
    } filters[] = {
        {"{\"frame_lo\":2}", 2}, {"{\"frame_lo\":2,\"frame_hi\":2}", 1},
        {"{\"frame_hi\":1}", 1}, {"{\"count\":2}", 2},
        {"{\"count\":0}", 1},    {"{\"frame_lo\":9}", 0},
    };
    for (const auto& f : filters)
        EXPECT_EQ(count_of(run(handle_frame_fingerprint, f.line), "{\"frame\":"), f.entries) << f.line;

    // Loading a savestate clears the ring only when armed, and arming works once: the second load
    // after it reports 0 again.
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
    EXPECT_EQ(run(handle_frame_fingerprint, "{\"reset_on_load\":1}"), "{\"id\":7,\"ok\":true,\"armed\":1}");
    EXPECT_EQ(debug_server_note_savestate_loaded(), 1);
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
    EXPECT_EQ(run(handle_frame_fingerprint, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}");
}

TEST_F(FrameHistory, the_fingerprint_ring_lists_oldest_first_after_it_wraps) {
    debug_history_init_rings();
    // One frame more than the ring holds pushes out frame 1. The total still says 32769 while
    // 32768 are available, and a count of 1 returns the oldest survivor, frame 2, not the newest.
    record(DEBUG_FP_RING + 1);
    const std::string first = run(handle_frame_fingerprint, "{\"count\":1}");
    EXPECT_EQ(first.rfind(
                  "{\"id\":7,\"ok\":true,\"total\":32769,\"available\":32768,\"entries\":[{\"frame\":2,", 0),
              0u)
        << first;
    EXPECT_EQ(count_of(run(handle_frame_fingerprint, "{\"frame_lo\":32769}"), "{\"frame\":"), 1u);
}

}  // namespace
