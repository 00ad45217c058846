// MMIO access traces: the read trace is filled by real bus reads of I/O
// registers while the server runs (and by the hook directly where a full
// ring is needed), the MMIO trace by hand since nothing records into it;
// every reply is compared byte for byte and parsed as one JSON value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_hooks.h"
#include "debug/debug_mmio.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "reply_json_check.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/psx_io.h"
#include "support/test_bios.h"
#include "tests/debug/transport_fixture.h"

namespace {

// The default id 7 is also written into the expected replies below, so the two must change
// together.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

std::string error_reply(const char* text) {
    return std::string("{\"id\":7,\"ok\":false,\"error\":\"") + text + "\"}\n";
}

const char kOk[] = "{\"id\":7,\"ok\":true}\n";
// Reply of a ring that exists but holds nothing, as opposed to one without storage, which answers
// with an error. The emitted count comes after the entries.
const char kEmptyDump[] = "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n";

// An empty ring reports 0 for both oldest and newest, the same as a ring holding only record 0;
// only the total tells them apart.
std::string stats_reply(unsigned long long total, unsigned long long oldest, unsigned long long newest,
                        int ranges) {
    char buf[192];
    std::snprintf(
        buf, sizeof buf,
        "{\"id\":7,\"ok\":true,\"total\":%llu,\"capacity\":262144,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
        "\"ranges\":%d}\n",
        total, oldest, newest, ranges);
    return buf;
}

// Expected text of one record, with keys in reply order. Addresses and register values are quoted
// hex of eight digits; seq, frame and w are bare decimal numbers.
std::string record_text(const MmioTraceRecord& r) {
    char buf[512];
    std::snprintf(
        buf, sizeof buf,
        "{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
        "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
        "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
        (unsigned long long)r.seq, r.addr, r.val, r.func, r.pc, r.cpu_pc, r.ra, r.sp, r.a0, r.a1, r.a2, r.a3,
        r.sr, r.epc, r.i_stat, r.i_mask, r.frame, unsigned(r.w));
    return buf;
}

// The total and available counts describe the ring, while the emitted count is the number of
// records in recs. Filters therefore change only the last one: one match out of three is total 3,
// available 3, emitted 1.
std::string dump_reply(unsigned long long total, unsigned available,
                       const std::vector<MmioTraceRecord>& recs) {
    std::string s = "{\"id\":7,\"ok\":true,\"total\":" + std::to_string(total) +
                    ",\"available\":" + std::to_string(available) + ",\"entries\":[";
    for (size_t i = 0; i < recs.size(); i++) s += (i ? "," : "") + record_text(recs[i]);
    return s + "],\"emitted\":" + std::to_string(recs.size()) + "}\n";
}

// The comma between two entries stands on a line of its own, which makes five lines for two
// ranges.
const char kDefaultRanges[] =
    "{\"id\":7,\"ok\":true,\"count\":2,\"ranges\":[\n"
    "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n"
    ",\n"
    "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n"
    "]}\n";

// A machine; the tests that need the server's init run it in a child
// process, since a server started here would change what later tests of this
// program see.
class MmioTrace : public ::testing::Test {
protected:
    // Boots the machine with the fixture's own cpu and saves the three globals that set_registers
    // and the tests overwrite.
    void SetUp() override {
        test_machine_boot(&cpu);
        saved_frames_ = s_frame_count;
        saved_func_ = g_debug_current_func_addr;
        saved_store_pc_ = g_debug_last_store_pc;
    }
    // Runs in the parent process only: the child leaves through std::exit inside initialised,
    // before it could get here.
    void TearDown() override {
        s_frame_count = saved_frames_;
        g_debug_current_func_addr = saved_func_;
        g_debug_last_store_pc = saved_store_pc_;
        test_machine_release();
    }
    // Runs body in a child after the server's init on a free port, as
    // --debug-port does; the child's failures fail this test.
    template <class Body>
    void initialised(Body body) {
        // The threadsafe style starts the test program afresh for the child, which repeats this
        // test from SetUp up to the exit check, instead of forking the running process.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Expectations that fail in the child are not counted by the parent, so they are turned
        // into exit status 1; status 2 means that no port was obtained. The parent accepts only 0.
        // An ASSERT in body returns from body alone, so the shutdown still follows. Output from
        // the server's start is captured to keep it out of the test log.
        EXPECT_EXIT(
            {
                testing::internal::CaptureStdout();
                port_ = karvo_test::start_debug_server();
                testing::internal::GetCapturedStdout();
                if (port_ <= 0) std::exit(2);
                debug_mmio_init();
                body();
                debug_server_shutdown();
                std::exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // The snapshot the recorder takes of this machine for a read.
    MmioTraceRecord expected(uint64_t seq, uint32_t addr, uint32_t val, uint8_t w) const {
        // Reads the live machine, so it must be called after the traced read and before the
        // registers or the frame counter change again.
        MmioTraceRecord r{};
        r.seq = seq;
        r.addr = addr;
        r.val = val;
        r.func = g_debug_current_func_addr;
        // The pc field is the last store's address even for a read; the processor's own pc goes
        // into cpu_pc.
        r.pc = g_debug_last_store_pc;
        r.cpu_pc = cpu.pc;
        r.ra = cpu.gpr[31];
        r.sp = cpu.gpr[29];
        r.a0 = cpu.gpr[4];
        r.a1 = cpu.gpr[5];
        r.a2 = cpu.gpr[6];
        r.a3 = cpu.gpr[7];
        // On the MIPS coprocessor 0, register 12 is the status register and 14 the exception
        // address.
        r.sr = cpu.cop0[12];
        r.epc = cpu.cop0[14];
        r.i_stat = i_stat;
        r.i_mask = i_mask;
        // The record keeps the low 32 bits of the 64-bit frame counter.
        r.frame = uint32_t(s_frame_count);
        r.w = w;
        return r;
    }
    // Derives a different value for each field from base, so mixed-up fields show in a dump. With
    // base 0x80012000, a0 is 0x80012004, cpu_pc 0x80012010, ra 0x80012031, func 0x80012100 and pc
    // 0x80012200. The stack pointer and status register do not depend on base.
    void set_registers(uint32_t base) {
        cpu.pc = base + 0x10;
        cpu.gpr[31] = base + 0x31;
        cpu.gpr[29] = 0x801FFF00u;
        for (int i = 4; i <= 7; i++) cpu.gpr[i] = base + uint32_t(i);
        cpu.cop0[12] = 0x40000401u;
        cpu.cop0[14] = base + 0x14;
        g_debug_current_func_addr = base + 0x100;
        g_debug_last_store_pc = base + 0x200;
    }

    // Belongs to the fixture, so it stays alive until after TearDown has released the machine that
    // was booted with it.
    CPUState cpu{};
    // Set in the child once the server has started, and used again by the test that runs the init
    // a second time.
    int port_ = 0;
    uint64_t saved_frames_ = 0;
    uint32_t saved_func_ = 0, saved_store_pc_ = 0;
};

TEST(MmioTraceBeforeInit, dumps_answer_not_initialized_and_counts_are_zero) {
    DebugRing* rt = debug_ring(DEBUG_RING_MMIO_RTRACE);
    DebugRing* mt = debug_ring(DEBUG_RING_MMIO_TRACE);
    // Copies the ring headers, not the records they point to. Both rings are then blanked to look
    // untouched, and the copies are put back at the end so that other tests find their storage
    // again.
    const DebugRing saved_rt = *rt, saved_mt = *mt;
    *rt = DebugRing{};
    *mt = DebugRing{};
    debug_mmio_reset_for_tests();
    // Only the dumps need storage and refuse without it. Statistics, the range list and both
    // clears must answer normally on a ring that has none.
    const struct {
        DebugCommandHandler handler;
        const char* line;
        std::string reply;
    } rows[] = {
        {handle_rtrace_dump, "{}", error_reply("rtrace not initialized")},
        {handle_mmio_dump, "{\"count\":5}", error_reply("mmio trace not initialized")},
        {handle_rtrace_stats, "{}", stats_reply(0, 0, 0, 0)},
        {handle_rtrace_ranges, "{}", "{\"id\":7,\"ok\":true,\"count\":0,\"ranges\":[\n]}\n"},
        {handle_rtrace_clear, "{}", kOk},
        {handle_mmio_clear, "{}", kOk},
    };
    for (const auto& r : rows) {
        const std::string got = run(r.handler, r.line);
        EXPECT_EQ(got, r.reply) << r.line;
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    }
    // No ring, no server: a read in a default range leaves nothing behind.
    debug_server_trace_mmio_read(0x1F801070u, 1, 4);
    // The hook must neither count the read nor allocate storage by itself.
    EXPECT_EQ(rt->seq, 0u);
    EXPECT_EQ(rt->slots, nullptr);
    *rt = saved_rt;
    *mt = saved_mt;
    debug_mmio_reset_for_tests();
}

TEST_F(MmioTrace, init_lists_two_default_ranges_in_five_lines) {
    // Everything in the lambda runs in the child process, so nothing it changes is visible to the
    // parent or to later tests.
    initialised([&] {
        const std::string got = run(handle_rtrace_ranges, "{}");
        EXPECT_EQ(got, kDefaultRanges);
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
        EXPECT_EQ(run(handle_rtrace_stats, "{}"), stats_reply(0, 0, 0, 2));
        EXPECT_EQ(run(handle_rtrace_dump, "{}"), kEmptyDump);
        EXPECT_EQ(run(handle_mmio_dump, "{}"), kEmptyDump);
    });
}

TEST_F(MmioTrace, arm_masks_accepts_six_more_ranges_then_refuses) {
    initialised([&] {
        // The rows run in order and fill the table. The two refused lines take no slot, so the
        // first accepted range gets slot 2. Addresses lose their top three bits: 0xBF801810
        // becomes 0x1F801810, and the 40-bit value ends as 0x1FFFFFFF. The bounds may be equal,
        // and are stored as given even when lo is above hi. With slots 2 to 7 taken, the next
        // range is refused.
        const struct {
            const char* line;
            const char* reply;
        } rows[] = {
            {"{\"hi\":\"0x1F801814\"}", "{\"id\":7,\"ok\":false,\"error\":\"missing lo\"}\n"},
            {"{\"lo\":\"0x1F801810\"}", "{\"id\":7,\"ok\":false,\"error\":\"missing hi\"}\n"},
            {"{\"lo\":\"0xBF801810\",\"hi\":\"0xBF801814\"}",
             "{\"id\":7,\"ok\":true,\"slot\":2,\"lo\":\"0x1F801810\",\"hi\":\"0x1F801814\"}\n"},
            // Quoted text is hex with or without 0x; a bare number is decimal.
            {"{\"lo\":\"1F801100\",\"hi\":65535}",
             "{\"id\":7,\"ok\":true,\"slot\":3,\"lo\":\"0x1F801100\",\"hi\":\"0x0000FFFF\"}\n"},
            {"{\"lo\":\"0x1F801104\",\"hi\":\"0x1F801104\"}",
             "{\"id\":7,\"ok\":true,\"slot\":4,\"lo\":\"0x1F801104\",\"hi\":\"0x1F801104\"}\n"},
            {"{\"lo\":\"0x1F801C00\",\"hi\":\"0x1F802000\"}",
             "{\"id\":7,\"ok\":true,\"slot\":5,\"lo\":\"0x1F801C00\",\"hi\":\"0x1F802000\"}\n"},
            {"{\"lo\":\"0x1F801040\",\"hi\":\"0x1F801050\"}",
             "{\"id\":7,\"ok\":true,\"slot\":6,\"lo\":\"0x1F801040\",\"hi\":\"0x1F801050\"}\n"},
            {"{\"lo\":\"0xFFFFFFFFFF\",\"hi\":\"0x1F801080\"}",
             "{\"id\":7,\"ok\":true,\"slot\":7,\"lo\":\"0x1FFFFFFF\",\"hi\":\"0x1F801080\"}\n"},
            {"{\"lo\":\"0x1F801090\",\"hi\":\"0x1F8010A0\"}",
             "{\"id\":7,\"ok\":false,\"error\":\"max ranges reached\"}\n"},
        };
        for (const auto& r : rows) {
            const std::string got = run(handle_rtrace_arm, r.line);
            EXPECT_EQ(got, r.reply) << r.line;
            EXPECT_TRUE(reply_json::is_one_value(got)) << got;
        }
        const std::string list = run(handle_rtrace_ranges, "{}");
        EXPECT_TRUE(reply_json::is_one_value(list)) << list;
        // Checks the end of the list: slot 7 is the last entry and no comma follows it.
        EXPECT_NE(list.find(",\n{\"slot\":7,\"lo\":\"0x1FFFFFFF\",\"hi\":\"0x1F801080\"}\n]}\n"),
                  std::string::npos)
            << list;
        // Clearing the ring keeps the ranges.
        EXPECT_EQ(run(handle_rtrace_clear, "{}"), kOk);
        EXPECT_EQ(run(handle_rtrace_stats, "{}"), stats_reply(0, 0, 0, 8));
        // A later init starts again from the two defaults.
        testing::internal::CaptureStdout();
        // Repeats the startup on the same port; the six added ranges must be gone afterwards.
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        debug_mmio_init();
        EXPECT_EQ(run(handle_rtrace_ranges, "{}"), kDefaultRanges);
    });
}

TEST_F(MmioTrace, bus_reads_in_armed_ranges_fill_the_read_trace) {
    initialised([&] {
        i_stat = 0x005u;
        i_mask = 0x00Du;
        s_frame_count = 40;
        set_registers(0x80012000u);
        std::vector<MmioTraceRecord> want;
        // The returned value is kept for the expected record, so the test does not depend on what
        // the register holds.
        uint32_t v = mmio_read32(0x1F801070u);  // I_STAT
        // Built right away, because the next lines change the frame and the registers that it
        // copies.
        want.push_back(expected(0, 0x1F801070u, v, 4));
        s_frame_count = 41;
        set_registers(0x80034000u);
        v = mmio_read16(0x1F801074u);  // I_MASK
        want.push_back(expected(1, 0x1F801074u, v, 2));
        // Not recorded and uses no sequence number, so the next traced read is number 2.
        mmio_read32(0x1F801100u);  // timer 0: no range covers it
        s_frame_count = 42;
        v = mmio_read8(0x1F801800u);  // CD-ROM status
        want.push_back(expected(2, 0x1F801800u, v, 1));
        // This address lies in a default range, so only the kind of access keeps it out; the total
        // below stays 3.
        mmio_write32(0x1F801074u, 0x00Du);  // writes are not traced

        // The records have frames 40, 41 and 42. Both frame bounds are inclusive, so 41 to 41
        // gives the middle one. A count of 0 still emits one record. With newest set the order is
        // reversed and count takes from the new end. An address matches only exactly: 0x1F801075
        // finds nothing although it lies inside the register read at 0x1F801074.
        const struct {
            const char* line;
            std::vector<MmioTraceRecord> recs;
        } rows[] = {
            {"{}", want},
            {"{\"newest\":1}", {want[2], want[1], want[0]}},
            {"{\"count\":0}", {want[0]}},
            {"{\"newest\":1,\"count\":2}", {want[2], want[1]}},
            {"{\"addr\":\"0x1F801074\"}", {want[1]}},
            {"{\"addr\":\"0x1F801075\"}", {}},
            {"{\"frame_lo\":41}", {want[1], want[2]}},
            {"{\"frame_hi\":41}", {want[0], want[1]}},
            {"{\"frame_lo\":41,\"frame_hi\":41}", {want[1]}},
        };
        for (const auto& r : rows) {
            const std::string got = run(handle_rtrace_dump, r.line);
            EXPECT_EQ(got, dump_reply(3, 3, r.recs)) << r.line;
            EXPECT_TRUE(reply_json::is_one_value(got)) << got;
        }
        EXPECT_EQ(run(handle_rtrace_stats, "{}"), stats_reply(3, 0, 2, 2));
        // Reads go to their own ring and leave the other one empty.
        EXPECT_EQ(run(handle_mmio_dump, "{}"), kEmptyDump);

        // A range armed later takes effect at once.
        EXPECT_EQ(run(handle_rtrace_arm, "{\"lo\":\"0x1F801100\",\"hi\":\"0x1F801104\"}"),
                  "{\"id\":7,\"ok\":true,\"slot\":2,\"lo\":\"0x1F801100\",\"hi\":\"0x1F801104\"}\n");
        // The address that was skipped above is now covered and becomes record 3.
        v = mmio_read32(0x1F801100u);
        // The registers and the frame have not changed since the earlier reads, so the record can
        // be built here.
        EXPECT_EQ(run(handle_rtrace_dump, "{\"newest\":1,\"count\":1}"),
                  dump_reply(4, 4, {expected(3, 0x1F801100u, v, 4)}));

        EXPECT_EQ(run(handle_rtrace_clear, "{}"), kOk);
        // Numbering starts again at 0, while the three armed ranges stay.
        EXPECT_EQ(run(handle_rtrace_stats, "{}"), stats_reply(0, 0, 0, 3));
        EXPECT_EQ(run(handle_rtrace_dump, "{}"), kEmptyDump);
        // Looks at the storage directly, because a dump of an empty ring would not show records
        // left behind.
        const auto* slots = static_cast<const MmioTraceRecord*>(debug_ring(DEBUG_RING_MMIO_RTRACE)->slots);
        ASSERT_NE(slots, nullptr);
        EXPECT_EQ(slots[0].addr, 0u) << "clear zeroes the records";

        // Once the server stops, reads are no longer recorded.
        debug_server_shutdown();
        // The range is still armed, so it is the stopped server that keeps this read out. The
        // wrapper shuts the server down once more after the body.
        mmio_read32(0x1F801070u);
        EXPECT_EQ(run(handle_rtrace_stats, "{}"), stats_reply(0, 0, 0, 3));
    });
}

TEST_F(MmioTrace, full_ring_keeps_the_newest_records) {
    initialised([&] {
        // Puts all records in frame 0, so the filter from frame 5 at the end matches none.
        s_frame_count = 0;
        // Three more than the ring holds: 262147 records into 262144 slots overwrite numbers 0, 1
        // and 2.
        const uint64_t n = DEBUG_MMIO_TRACE_SLOTS + 3;
        // The loop index goes in as the value and equals the sequence number, so a record can be
        // matched to its number after the wrap.
        for (uint64_t i = 0; i < n; i++) debug_server_trace_mmio_read(0x1F801070u, uint32_t(i), 4);
        // The oldest kept record is total minus capacity, 262147 - 262144 = 3, and the newest is
        // 262146.
        EXPECT_EQ(run(handle_rtrace_stats, "{}"), stats_reply(n, 3, n - 1, 2));
        // Without newest the dump starts at the oldest kept record, number 3, which no longer sits
        // in the first slot.
        const std::string oldest = run(handle_rtrace_dump, "{\"count\":2}");
        EXPECT_NE(oldest.find(
                      "\"total\":262147,\"available\":262144,\"entries\":[{\"seq\":3,\"addr\":\"0x1F801070\","
                      "\"val\":\"0x00000003\""),
                  std::string::npos)
            << oldest.substr(0, 200);
        EXPECT_NE(oldest.find(",{\"seq\":4,"), std::string::npos);
        EXPECT_NE(oldest.find("}],\"emitted\":2}\n"), std::string::npos);
        const std::string newest =
            run(handle_rtrace_dump, "{\"newest\":1,\"count\":2,\"addr\":\"0x1F801070\"}");
        // All records share the filtered address, so the two newest are emitted, in falling order.
        EXPECT_NE(newest.find("\"entries\":[{\"seq\":262146,"), std::string::npos) << newest.substr(0, 200);
        EXPECT_NE(newest.find(",{\"seq\":262145,"), std::string::npos);
        EXPECT_TRUE(reply_json::is_one_value(newest));
        // A filter that matches nothing walks the whole ring and emits nothing.
        EXPECT_EQ(
            run(handle_rtrace_dump, "{\"count\":4,\"frame_lo\":5}"),
            "{\"id\":7,\"ok\":true,\"total\":262147,\"available\":262144,\"entries\":[],\"emitted\":0}\n");
    });
}

TEST_F(MmioTrace, mmio_ring_filled_by_hand_dumps_and_clears) {
    initialised([&] {
        DebugRing* ring = debug_ring(DEBUG_RING_MMIO_TRACE);
        // Obtains the record array for the given record size, so the test can place records in it
        // without a recorder.
        auto* slots =
            static_cast<MmioTraceRecord*>(debug_ring_slots(DEBUG_RING_MMIO_TRACE, sizeof(MmioTraceRecord)));
        ASSERT_NE(slots, nullptr);
        // The fields differ from each other where possible, so a field printed under the wrong key
        // fails the comparison.
        MmioTraceRecord a{};
        a.seq = 0;
        a.addr = 0x1F801074u;
        a.val = 0x0000000Du;
        a.func = 0x80020000u;
        a.pc = 0x80020010u;
        a.cpu_pc = 0x80020014u;
        a.ra = 0x80030000u;
        a.sp = 0x801FFF00u;
        a.a0 = 1;
        a.a1 = 2;
        a.a2 = 3;
        a.a3 = 4;
        a.sr = 0x40000401u;
        a.epc = 0x80020020u;
        a.i_stat = 1;
        a.i_mask = 0x0Du;
        a.frame = 9;
        a.w = 4;
        MmioTraceRecord b = a;
        b.seq = 1;
        // All bits set must print as 0xFFFFFFFF, without a sign or extra digits.
        b.val = 0xFFFFFFFFu;
        b.frame = 10;
        b.w = 2;
        slots[0] = a;
        slots[1] = b;
        // Both counters have to be moved by hand along with the records: seq is what the dump
        // reports as the total, so records stored without it would not be counted.
        ring->seq = 2;
        ring->head = 2;
        const std::string got = run(handle_mmio_dump, "{}");
        EXPECT_EQ(got, dump_reply(2, 2, {a, b}));
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
        // The bound is inclusive: the record of frame 10 stays and that of frame 9 drops out,
        // while total and available remain 2.
        EXPECT_EQ(run(handle_mmio_dump, "{\"frame_lo\":10}"), dump_reply(2, 2, {b}));
        EXPECT_EQ(run(handle_mmio_clear, "{}"), kOk);
        EXPECT_EQ(run(handle_mmio_dump, "{}"), kEmptyDump);
        // Clearing wipes the records as well as the counters, so the storage is read directly.
        EXPECT_EQ(slots[1].val, 0u);
        EXPECT_EQ(ring->head, 0u);
    });
}

}  // namespace
