// Write-trace commands: the range list, the main ring filled by real guest
// stores through the bus recorder (and by hand where exact fields matter),
// and the all-writes, boot and transition rings, which nothing records into,
// filled by their pushes. Each reply is compared byte for byte and checked
// to be one JSON value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_freeze.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_wtrace.h"
#include "platform/env.h"
#include "reply_json_check.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/test_bios.h"
#include "tests/debug/transport_fixture.h"

namespace {

// Runs one handler as the server would and copies the finished reply out by pointer and length,
// before another command can replace it. The JSON check sits here, so it also covers calls whose
// result the caller drops. The id defaults to 7 because ok_reply, error_reply and most expected
// texts spell that id out.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    std::string reply(debug_reply_data(), debug_reply_len());
    EXPECT_TRUE(reply_json::is_one_value(reply)) << reply;
    return reply;
}

std::string ok_reply() {
    return "{\"id\":7,\"ok\":true}\n";
}

std::string error_reply(const char* text) {
    return std::string("{\"id\":7,\"ok\":false,\"error\":\"") + text + "\"}\n";
}

// The numbers after each "key": in the reply, in order.
std::vector<unsigned long long> numbers(const std::string& text, const std::string& key) {
    std::vector<unsigned long long> out;
    // The needle holds the opening quote and the colon, so a search for pc does not stop at
    // cpu_pc, and seq does not match first_seq or newest_seq.
    const std::string needle = "\"" + key + "\":";
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        const char* p = text.c_str() + at + needle.size();
        // Addresses and values are quoted in replies while counters are bare; skipping one quote
        // lets the same code read both.
        if (*p == '"') p++;
        // Base 0 lets the 0x prefix decide: "0x00000011" reads as 17 and a bare 42 as 42.
        out.push_back(std::strtoull(p, nullptr, 0));
    }
    return out;
}

using Nums = std::vector<unsigned long long>;

// The ranges debug_wtrace_init installs, as lo and hi pairs of physical addresses. Row order is
// slot order, so the row index must match the slot in the reply; the tests below rely on the count
// of 22, on row 0 and on the last two rows.
const uint32_t k_defaults[22][2] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

// Builds the whole reply of the range listing for a given list. The slot printed is just the
// position in the list, which is why deleting a range renumbers those behind it.
std::string ranges_reply(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    std::string s = "{\"id\":7,\"ok\":true,\"count\":" + std::to_string(ranges.size()) + ",\"ranges\":[";
    char item[96];
    for (size_t i = 0; i < ranges.size(); i++) {
        // The comma goes before each item but the first, so an empty list gives "ranges":[] with
        // no stray comma.
        std::snprintf(item, sizeof item, "%s{\"slot\":%zu,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "",
                      i, ranges[i].first, ranges[i].second);
        s += item;
    }
    return s + "]}\n";
}

std::vector<std::pair<uint32_t, uint32_t>> default_list() {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (const auto& r : k_defaults) v.push_back({r[0], r[1]});
    return v;
}

// Makes a plain four-byte CPU store with the other fields zero. dma_ch is -1, the value the
// recorder also reports for a CPU store, since 0 would read as a channel number. seq stays 0 here
// because the push numbers the record itself.
WtraceRecord store(uint32_t addr, uint32_t value, uint32_t pc, uint32_t frame) {
    WtraceRecord r{};
    r.addr = addr;
    r.new_value = value;
    r.pc = pc;
    r.frame = frame;
    r.w = 4;
    r.dma_ch = -1;
    return r;
}

// Gives each test a booted machine, the default range list and empty rings. The boot and
// transition rings are swapped for fresh ones and put back afterwards, so a test may edit their
// counters freely without disturbing what the process had there before.
class Wtrace : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_boot(&cpu);
        // An assertion, because the tests read the ring memory directly; when it fails, gtest
        // skips the test body.
        ASSERT_EQ(debug_freeze_rings_setup(), 1);
        for (DebugRingId id : {DEBUG_RING_WTRACE_BOOT, DEBUG_RING_WTRACE_TRANS}) {
            // The whole struct is saved, slot pointer included, so TearDown can both restore it
            // and tell the old memory from memory obtained during the test.
            saved_[id] = *debug_ring(id);
            DebugRing* r = debug_ring(id);
            *r = DebugRing{};
            // Only the capacity and the set_up flag are filled in. slots stays null until a push,
            // after which trans_dump_rows expects to find memory there.
            r->capacity = id == DEBUG_RING_WTRACE_BOOT ? DEBUG_WTRACE_BOOT_SLOTS : DEBUG_WTRACE_TRANS_SLOTS;
            // Without this flag the boot and transition commands answer that their trace is not
            // initialized.
            r->set_up = 1;
        }
        debug_wtrace_init();
        // The guest store test sets the frame counter to a fixed number, so the old value is kept
        // for TearDown.
        saved_frames_ = s_frame_count;
    }
    // Undoes SetUp. The main and all-writes rings are shared by all tests in the process and are
    // only emptied; the two swapped rings lose their memory and get their old state back.
    void TearDown() override {
        run(handle_wtrace_reset, "{}");
        run(handle_wtrace_all_reset, "{}");
        for (DebugRingId id : {DEBUG_RING_WTRACE_BOOT, DEBUG_RING_WTRACE_TRANS}) {
            DebugRing* r = debug_ring(id);
            // Frees only memory gained during the test. The comparison guards the saved pointer,
            // and the free has to come before the struct is overwritten, since after that the
            // pointer is gone.
            if (r->slots && r->slots != saved_[id].slots) std::free(r->slots);
            *r = saved_[id];
        }
        // Leaves no page armed, so stores made by later tests are not picked up by the recorder.
        run(handle_wtrace_disarm_all, "{}");
        s_frame_count = saved_frames_;
        test_machine_release();
    }

    CPUState cpu{};
    // Indexed by ring id and therefore sized for all ids, though only the boot and transition
    // entries are used.
    DebugRing saved_[DEBUG_RING_COUNT]{};
    uint64_t saved_frames_ = 0;
};

// ---- range list -----------------------------------------------------------------

TEST_F(Wtrace, init_lists_the_default_ranges_and_empty_stats) {
    // Both texts pin the exact order and number of the default ranges; a change to the defaults
    // has to be made in k_defaults too.
    EXPECT_EQ(run(handle_wtrace_ranges, "{}"), ranges_reply(default_list()));
    // An empty ring reports 0 for both the oldest and the newest seq, the same as a ring holding
    // just record 0. Only total tells the two apart.
    EXPECT_EQ(run(handle_wtrace_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,"
              "\"ranges\":22}\n");
    EXPECT_EQ(run(handle_wtrace_all_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}\n");
}

// Walks the list through set, add, delete and clear. Addresses come back without their segment
// bits, so 0x80079EB0 is listed as 0x00079EB0 and 0xA0010000 as 0x00010000.
TEST_F(Wtrace, range_requests_in_sequence) {
    struct Row {
        DebugCommandHandler handler;
        const char* line;
        std::string reply;
    };
    // The rows build on each other. Range replaces the 22 defaults by one entry, two adds take
    // slots 1 and 2, the failed adds change nothing, and slot 3 is then one past the end. Deleting
    // slot 0 moves the others down. Add keeps a range with lo equal to hi, or even above it, while
    // range with equal bounds after masking (0x80001000 and 0x1000) leaves the list empty.
    const Row rows[] = {
        {handle_wtrace_range, "{\"lo\":\"0x80079EB0\",\"hi\":\"0x80079EC0\"}",
         "{\"id\":7,\"ok\":true,\"lo\":\"0x00079EB0\",\"hi\":\"0x00079EC0\"}\n"},
        {handle_wtrace_ranges, "{}", ranges_reply({{0x79EB0, 0x79EC0}})},
        // a bare number is decimal, a quoted one hexadecimal with or without 0x
        {handle_wtrace_add, "{\"lo\":65535,\"hi\":\"FFFF\"}",
         "{\"id\":7,\"ok\":true,\"slot\":1,\"lo\":\"0x0000FFFF\",\"hi\":\"0x0000FFFF\"}\n"},
        {handle_wtrace_arm, "{\"lo\":\"65535\",\"hi\":\"0xA0010000\"}",
         "{\"id\":7,\"ok\":true,\"slot\":2,\"lo\":\"0x00065535\",\"hi\":\"0x00010000\"}\n"},
        {handle_wtrace_add, "{\"hi\":\"10\"}", error_reply("missing lo")},
        {handle_wtrace_add, "{\"lo\":\"10\"}", error_reply("missing hi")},
        {handle_wtrace_ranges, "{}",
         ranges_reply({{0x79EB0, 0x79EC0}, {0xFFFF, 0xFFFF}, {0x65535, 0x10000}})},
        {handle_wtrace_del, "{\"slot\":3}", error_reply("invalid slot")},
        {handle_wtrace_disarm, "{\"slot\":0}", ok_reply()},
        {handle_wtrace_ranges, "{}", ranges_reply({{0xFFFF, 0xFFFF}, {0x65535, 0x10000}})},
        {handle_wtrace_range, "{\"lo\":\"0x80001000\",\"hi\":\"0x1000\"}",
         "{\"id\":7,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00001000\"}\n"},
        {handle_wtrace_ranges, "{}", ranges_reply({})},
        {handle_wtrace_range, "{\"lo\":\"1\"}", error_reply("missing hi")},
        {handle_wtrace_disarm_all, "{}", ok_reply()},
    };
    // Runs strictly in table order, as each expected list is the result of the rows above it. The
    // request line is printed on a mismatch to name the row.
    for (const Row& r : rows) EXPECT_EQ(run(r.handler, r.line), r.reply) << r.line;
}

// The list holds 64 ranges: 22 defaults plus 42 added here, in slots 22 to 63.
TEST_F(Wtrace, the_43rd_add_after_init_finds_the_list_full) {
    for (int i = 0; i < 42; i++) {
        char line[64], want[128];
        // The bounds are sent as quoted hex without 0x. For i = 41 that is "29000" and "29004",
        // which must come back as 0x00029000 and 0x00029004 in slot 63.
        std::snprintf(line, sizeof line, "{\"lo\":\"%X\",\"hi\":\"%X\"}", 0x1000 * i, 0x1000 * i + 4);
        std::snprintf(want, sizeof want,
                      "{\"id\":7,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}\n", 22 + i,
                      0x1000 * i, 0x1000 * i + 4);
        // Stops at the first mismatch, because each later slot number depends on this add having
        // worked.
        ASSERT_EQ(run(handle_wtrace_add, line), want);
    }
    // A full list refuses the add and stays at 64, as the count and the stats confirm next.
    EXPECT_EQ(run(handle_wtrace_add, "{\"lo\":\"0\",\"hi\":\"4\"}"), error_reply("max ranges reached"));
    EXPECT_EQ(debug_wtrace_range_count(), 64);
    EXPECT_EQ(numbers(run(handle_wtrace_stats, "{}"), "ranges"), Nums{64});
    const std::string list = run(handle_wtrace_ranges, "{}");
    // The longest possible listing must still hold every slot, and the closing newline shows that
    // the reply was not cut short.
    EXPECT_EQ(numbers(list, "slot").size(), 64u);
    EXPECT_EQ(list.back(), '\n');
}

TEST_F(Wtrace, del_rows_on_the_default_list) {
    // Slots run from 0 to 21 here, so 22 is the first bad one. A request without a slot is refused
    // like -1 instead of deleting slot 0.
    EXPECT_EQ(run(handle_wtrace_del, "{\"slot\":22}"), error_reply("invalid slot"));
    EXPECT_EQ(run(handle_wtrace_del, "{}"), error_reply("invalid slot"));
    EXPECT_EQ(run(handle_wtrace_del, "{\"slot\":-1}"), error_reply("invalid slot"));
    EXPECT_EQ(run(handle_wtrace_del, "{\"slot\":0}"), ok_reply());
    std::vector<std::pair<uint32_t, uint32_t>> want = default_list();
    // Removing slot 0 shifts the rest down by one: 0x79DF0 moves to slot 0 and 0x7260 from slot 21
    // to slot 20.
    want.erase(want.begin());
    EXPECT_EQ(run(handle_wtrace_ranges, "{}"), ranges_reply(want));
    // The freed last slot keeps its old values.
    EXPECT_EQ(debug_wtrace_ranges()[21].lo, 0x7260u);
    // With 21 ranges left, slot 20 is the last, so this covers a delete with nothing behind it to
    // move.
    EXPECT_EQ(run(handle_wtrace_del, "{\"slot\":20}"), ok_reply());
    want.pop_back();
    EXPECT_EQ(run(handle_wtrace_ranges, "{}"), ranges_reply(want));
}

// ---- main ring ------------------------------------------------------------------

TEST_F(Wtrace, dumps_without_rings_answer_not_initialized) {
    // The main and all-writes rings count as missing when their global pointer is null, the boot
    // and transition rings when set_up is 0. The pointers are kept here to be put back at the end.
    WtraceRecord* const main_ring = s_wtrace;
    WtraceAllRecord* const all_ring = s_wtrace_all;
    s_wtrace = nullptr;
    s_wtrace_all = nullptr;
    DebugRing* boot = debug_ring(DEBUG_RING_WTRACE_BOOT);
    DebugRing* trans = debug_ring(DEBUG_RING_WTRACE_TRANS);
    boot->set_up = 0;
    trans->set_up = 0;
    EXPECT_EQ(run(handle_wtrace_dump, "{}"), error_reply("trace not initialized"));
    EXPECT_EQ(run(handle_wtrace_all_dump, "{}"), error_reply("wtrace_all not initialized"));
    EXPECT_EQ(run(handle_wtrace_boot_dump, "{}"), error_reply("boot trace not initialized"));
    EXPECT_EQ(run(handle_wtrace_boot_summary, "{}"), error_reply("boot trace not initialized"));
    EXPECT_EQ(run(handle_wtrace_trans_dump, "{}"), error_reply("wtrace_trans not initialized"));
    // Resets succeed even with no ring behind them, unlike the dumps, and the stats below still
    // answer with a total of 0.
    for (DebugCommandHandler h : {handle_wtrace_reset, handle_wtrace_clear, handle_wtrace_all_reset,
                                  handle_wtrace_boot_reset, handle_wtrace_trans_reset})
        EXPECT_EQ(run(h, "{}"), ok_reply());
    EXPECT_EQ(numbers(run(handle_wtrace_stats, "{}"), "total"), Nums{0});
    // A push reports 0 when nothing was stored. The null record comes first, then a valid record
    // that fails only because the ring is absent.
    EXPECT_EQ(debug_wtrace_push(nullptr), 0);
    WtraceRecord r = store(0x100, 1, 2, 3);
    EXPECT_EQ(debug_wtrace_push(&r), 0);
    EXPECT_EQ(debug_wtrace_boot_push(&r), 0);
    // Has to be put back before TearDown, whose resets work on these rings. Only non-fatal checks
    // are used above, so this point is reached even after a mismatch.
    s_wtrace = main_ring;
    s_wtrace_all = all_ring;
    boot->set_up = 1;
    trans->set_up = 1;
}

TEST_F(Wtrace, empty_dump_after_init) {
    EXPECT_EQ(
        run(handle_wtrace_dump, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
        "\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run(handle_wtrace_all_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
    // The bound is echoed with its 0x8 segment bits although the comparison ignores them; a bound
    // that was not given shows as 0 or 0xFFFFFFFF.
    EXPECT_EQ(
        run(handle_wtrace_dump, "{\"pc_lo\":\"0x80010000\"}"),
        "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x80010000\",\"pc_hi\":\"0xFFFFFFFF\","
        "\"entries\":[],\"emitted\":0}\n");
}

// Pins the text of a full record. The registers from v0 to s5 hold 1 to 14 and the addresses
// differ, so two fields printed in each other's place would show.
TEST_F(Wtrace, one_record_byte_for_byte) {
    WtraceRecord r{};
    r.addr = 0x79EB4;
    r.old_value = 0x11;
    r.new_value = 0x22;
    r.ra = 0x80010008;
    r.func = 0x80010000;
    r.pc = 0x80010004;
    r.cpu_pc = 0x8001000C;
    r.sp = 0x801FFF00;
    r.v0 = 1;
    r.v1 = 2;
    r.a0 = 3;
    r.a1 = 4;
    r.a2 = 5;
    r.a3 = 6;
    r.t0 = 7;
    r.t1 = 8;
    r.s0 = 9;
    r.s1 = 10;
    r.s2 = 11;
    r.s3 = 12;
    r.s4 = 13;
    r.s5 = 14;
    r.frame = 42;
    r.w = 2;
    r.dma_ch = 2;
    ASSERT_EQ(debug_wtrace_push(&r), 1);
    // The negative id also checks that the request id is echoed as a signed number.
    EXPECT_EQ(run(handle_wtrace_dump, "{}", -3),
              "{\"id\":-3,\"ok\":true,\"total\":1,\"available\":1,\"pc_lo\":\"0x00000000\",\"pc_hi\":"
              "\"0xFFFFFFFF\","
              "\"entries\":[{\"seq\":0,\"addr\":\"0x00079EB4\",\"old\":\"0x00000011\",\"new\":\"0x00000022\","
              "\"ra\":\"0x80010008\",\"func\":\"0x80010000\",\"pc\":\"0x80010004\",\"cpu_pc\":\"0x8001000C\","
              "\"sp\":\"0x801FFF00\",\"v0\":\"0x00000001\",\"v1\":\"0x00000002\",\"a0\":\"0x00000003\","
              "\"a1\":\"0x00000004\",\"a2\":\"0x00000005\",\"a3\":\"0x00000006\",\"t0\":\"0x00000007\","
              "\"t1\":\"0x00000008\",\"s0\":\"0x00000009\",\"s1\":\"0x0000000A\",\"s2\":\"0x0000000B\","
              "\"s3\":\"0x0000000C\",\"s4\":\"0x0000000D\",\"s5\":\"0x0000000E\",\"frame\":42,\"w\":2,"
              "\"dma_ch\":2}],\"emitted\":1}\n");
    // The all-writes record is smaller: no old value, no registers beyond ra and no DMA channel.
    // Its seq is 0 as well, since that ring counts apart from the main one.
    WtraceAllRecord a{};
    a.addr = 0x100;
    a.new_value = 0xAB;
    a.pc = 0x80010000;
    a.ra = 0x80020000;
    a.frame = 9;
    a.w = 1;
    ASSERT_EQ(debug_wtrace_all_push(&a), 1);
    EXPECT_EQ(
        run(handle_wtrace_all_dump, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":1,\"available\":1,\"entries\":[{\"seq\":0,\"addr\":\"0x00000100\","
        "\"new\":\"0x000000AB\",\"pc\":\"0x80010000\",\"ra\":\"0x80020000\",\"frame\":9,\"w\":1}],"
        "\"emitted\":1}\n");
}

TEST_F(Wtrace, dump_filters_order_and_count) {
    // seq n: addr 0x100 + 4n, pc 0x80010000 + 4n (0 for seq 3), frame n.
    for (uint32_t n = 0; n < 10; n++) {
        // The record goes in with seq 0 and the push numbers it, so n equals seq only because the
        // ring starts empty.
        const WtraceRecord r = store(0x100 + 4 * n, n, n == 3 ? 0 : 0x80010000u + 4 * n, n);
        ASSERT_EQ(debug_wtrace_push(&r), 1);
    }
    struct Row {
        const char* line;
        Nums seqs;
    };
    // Address and pc filters include lo and exclude hi: 0x108 to 0x114 gives 0x108, 0x10C and
    // 0x110, that is seq 2 to 4. Both ignore segment bits, so pc_hi 0x10008 still matches pc
    // 0x80010004. Frame bounds include both ends. A count of zero or less is raised to 1, and
    // newest reverses the order before the count is applied.
    const Row rows[] = {
        {"{}", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"{\"newest\":1,\"count\":3}", {9, 8, 7}},
        {"{\"count\":0}", {0}},
        {"{\"count\":-5,\"newest\":1}", {9}},
        {"{\"addr_lo\":\"0x80000108\",\"addr_hi\":\"0x114\"}", {2, 3, 4}},
        {"{\"pc_lo\":\"0\"}", {0, 1, 2, 4, 5, 6, 7, 8, 9}},  // pc 0 never passes the pc filter
        {"{\"pc_lo\":\"0x80010008\",\"pc_hi\":\"0x80010014\"}", {2, 4}},
        {"{\"pc_hi\":\"0x10008\"}", {0, 1}},
        {"{\"frame_lo\":7}", {7, 8, 9}},
        {"{\"frame_lo\":2,\"frame_hi\":4}", {2, 3, 4}},
        {"{\"frame_hi\":1,\"newest\":1}", {1, 0}},
    };
    for (const Row& r : rows) {
        const std::string reply = run(handle_wtrace_dump, r.line);
        Nums seqs = numbers(reply, "seq");
        EXPECT_EQ(seqs, r.seqs) << r.line << "\n" << reply;
        // emitted must equal the number of entries listed.
        EXPECT_EQ(numbers(reply, "emitted"), Nums{r.seqs.size()}) << r.line;
        // total is the number of records written, so no filter or count changes it.
        EXPECT_EQ(numbers(reply, "total"), Nums{10}) << r.line;
    }
    // The reply shows the pc bounds as asked, unmasked.
    EXPECT_NE(run(handle_wtrace_dump, "{\"pc_lo\":\"0x80010008\",\"pc_hi\":\"0x80010014\"}")
                  .find("\"pc_lo\":\"0x80010008\",\"pc_hi\":\"0x80010014\""),
              std::string::npos);
    // The newest seq is total minus 1, as numbering starts at 0.
    EXPECT_EQ(run(handle_wtrace_stats, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":10,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":9,"
              "\"ranges\":22}\n");
    EXPECT_EQ(run(handle_wtrace_clear, "{}"), ok_reply());
    EXPECT_EQ(numbers(run(handle_wtrace_stats, "{}"), "total"), Nums{0});
    // Slot 5 held seq 5 and address 0x114 before the clear, so a zero in both shows the record
    // itself was wiped, not just the counters.
    EXPECT_EQ(s_wtrace[5].seq, 0u);  // contents zeroed too
    EXPECT_EQ(s_wtrace[5].addr, 0u);
}

TEST_F(Wtrace, wrapped_ring_reads_from_the_head) {
    // Pretend 300,000 records were written: slot = seq mod capacity.
    const uint64_t total = 300000;
    // Both counters are set together because they describe one state: 300000 mod 262144 is 37856,
    // which is the next slot to write and so also the slot of the oldest record.
    s_wtrace_seq = total;
    s_wtrace_head = uint32_t(total % DEBUG_WTRACE_SLOTS);
    const uint32_t head = s_wtrace_head;
    // Marks the two oldest records (seq 37856 and 37857) and the two newest (299998 and 299999).
    // The newest land in slots 37854 and 37855, directly before the head, so a listing that
    // started at slot 0 would give the wrong order.
    for (uint64_t seq : {total - DEBUG_WTRACE_SLOTS, total - DEBUG_WTRACE_SLOTS + 1, total - 2, total - 1}) {
        WtraceRecord& r = s_wtrace[seq % DEBUG_WTRACE_SLOTS];
        // Assigning the whole record clears seq, so the number has to be set after it.
        r = store(0x2000, 0, 0x80010000u, 0);
        r.seq = seq;
    }
    // The unmarked slots hold address 0, so the address filter leaves just the four marked
    // records.
    std::string reply = run(handle_wtrace_dump, "{\"addr_lo\":\"0x2000\",\"addr_hi\":\"0x2004\"}");
    EXPECT_EQ(numbers(reply, "seq"),
              (Nums{total - DEBUG_WTRACE_SLOTS, total - DEBUG_WTRACE_SLOTS + 1, total - 2, total - 1}));
    EXPECT_EQ(numbers(reply, "available"), Nums{DEBUG_WTRACE_SLOTS});
    reply =
        run(handle_wtrace_dump, "{\"addr_lo\":\"0x2000\",\"addr_hi\":\"0x2004\",\"newest\":1,\"count\":3}");
    // Going backwards from 299999, the scan passes over all the unmatched records and still finds
    // 37857. The count limits matches, not the slots looked at.
    EXPECT_EQ(numbers(reply, "seq"), (Nums{total - 1, total - 2, total - DEBUG_WTRACE_SLOTS + 1}));
    EXPECT_EQ(numbers(run(handle_wtrace_stats, "{}"), "oldest_seq"), Nums{total - DEBUG_WTRACE_SLOTS});
    // Dump and stats only read; the write position must not move.
    EXPECT_EQ(head, s_wtrace_head);
}

// Fills the records with the widest values, such as a frame number of ten digits, and asks for
// more text than any other dump here.
TEST_F(Wtrace, full_dump_stays_in_its_budget) {
    for (uint32_t n = 0; n < 3000; n++) {
        WtraceRecord r = store(0x1FFF0000u + n, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
        r.old_value = r.ra = r.func = r.cpu_pc = r.sp = r.v0 = r.v1 = r.a0 = r.a1 = r.a2 = r.a3 = r.t0 =
            r.t1 = r.s0 = r.s1 = r.s2 = r.s3 = r.s4 = r.s5 = 0xFFFFFFFFu;
        r.dma_ch = -1;
        ASSERT_EQ(debug_wtrace_push(&r), 1);
    }
    // 3000 records are present, so the count of 2048 is the limit unless the reply space ends
    // first; the bounds below accept either.
    const std::string reply = run(handle_wtrace_dump, "{\"count\":2048}");
    const size_t emitted = numbers(reply, "seq").size();
    EXPECT_EQ(numbers(reply, "emitted"), Nums{emitted});
    EXPECT_GT(emitted, 1500u);
    EXPECT_LE(emitted, 2048u);
    // The allowance is 512 bytes for each entry plus 256 for the head and 1 more, 1,048,833 bytes
    // in all.
    EXPECT_LE(reply.size(), 2048u * 512 + 256 + 1);
    // A very large count on an empty ring must still give a proper, empty reply.
    const std::string all = run(handle_wtrace_all_dump, "{\"count\":100000}");
    EXPECT_EQ(numbers(all, "emitted"), Nums{0});
}

// ---- the store recorder ---------------------------------------------------------

TEST_F(Wtrace, guest_stores_in_an_armed_range_are_recorded_while_the_server_runs) {
    // Recording needs both an armed range and a running server. The test takes these in turn:
    // armed without a server, armed with one, disarmed, and armed after the shutdown.
    run(handle_wtrace_range, "{\"lo\":\"0x80012000\",\"hi\":\"0x80012008\"}");
    // No server: the bit is armed but nothing is recorded (the store lands).
    cpu.write_word(0x80012000u, 0x1234);
    EXPECT_EQ(s_wtrace_seq, 0u);

    // Captures and drops what the start-up prints, to keep it out of the test output.
    testing::internal::CaptureStdout();
    const int port = karvo_test::start_debug_server();
    testing::internal::GetCapturedStdout();
    ASSERT_GT(port, 0);
    debug_wtrace_init();  // the start-up installs the defaults
    // Set a second time because the defaults have just replaced the earlier range.
    run(handle_wtrace_range, "{\"lo\":\"0x80012000\",\"hi\":\"0x80012008\"}");
    ASSERT_EQ(g_debug_wtrace_store_armed, 1);

    // Under the MIPS register convention gpr 29 is sp, 31 is ra, 4 is a0 and 16 is s0. The values
    // reappear under those names in the reply, which shows that the recorder takes them from the
    // CPU at the time of the store.
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80010100u;
    cpu.gpr[4] = 0xA0;
    cpu.gpr[16] = 0x50;
    s_frame_count = 77;
    g_debug_current_func_addr = 0x80010000u;
    struct Row {
        uint32_t addr, value, width;
        bool recorded;
    };
    // The range covers bytes 0x12000 to 0x12007. The rows touch both ends from inside and outside,
    // and the three refused stores differ: two share the armed page and fail on the exact bounds,
    // or on the page below, and the last lies in a page with no range.
    const Row rows[] = {
        {0x80012000u, 0x1234, 4, true},  // first word of the range
        {0xA0012004u, 0xABCD, 2, true},  // uncached mirror, half store
        {0x80012007u, 0xEE, 1, true},    // last byte
        {0x80012008u, 0x99, 4, false},   // just past hi
        {0x80011FFCu, 0x77, 4, false},   // just below lo
        {0x80013000u, 0x55, 4, false},   // another page
    };
    uint64_t want_total = 0;
    for (const Row& r : rows) {
        // Set before the store, because the recorder reports it as pc. The first row gives
        // 0x80010040, while cpu_pc is the CPU's own pc, still 0xBFC00000 after the test boot.
        g_debug_last_store_pc = 0x80010040u + r.addr % 16;
        if (r.width == 4) cpu.write_word(r.addr, r.value);
        if (r.width == 2) cpu.write_half(r.addr, r.value);
        if (r.width == 1) cpu.write_byte(r.addr, r.value);
        if (r.recorded) want_total++;
        // Compared after each row, so a wrong row is named at once by its address in hex.
        EXPECT_EQ(s_wtrace_seq, want_total) << std::hex << r.addr;
    }
    // A host store (mods, write_ram) is not a guest store.
    psx_host_write_word(0x80012000u, 0x5555);
    // The host write adds no record but does change memory, which the later check of the old value
    // depends on.
    EXPECT_EQ(s_wtrace_seq, want_total);

    // A count of 1 without newest gives the oldest record. Its old and new values are equal
    // because the store made before the server ran had already left 0x1234 there.
    const std::string reply = run(handle_wtrace_dump, "{\"count\":1}");
    EXPECT_EQ(
        reply,
        "{\"id\":7,\"ok\":true,\"total\":3,\"available\":3,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
        "\"entries\":[{\"seq\":0,\"addr\":\"0x00012000\",\"old\":\"0x00001234\",\"new\":\"0x00001234\","
        "\"ra\":\"0x80010100\",\"func\":\"0x80010000\",\"pc\":\"0x80010040\",\"cpu_pc\":\"0xBFC00000\","
        "\"sp\":\"0x801FFF00\",\"v0\":\"0x00000000\",\"v1\":\"0x00000000\",\"a0\":\"0x000000A0\","
        "\"a1\":\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\","
        "\"t1\":\"0x00000000\",\"s0\":\"0x00000050\",\"s1\":\"0x00000000\",\"s2\":\"0x00000000\","
        "\"s3\":\"0x00000000\",\"s4\":\"0x00000000\",\"s5\":\"0x00000000\",\"frame\":77,\"w\":4,"
        "\"dma_ch\":-1}],\"emitted\":1}\n");
    const std::string all = run(handle_wtrace_dump, "{}");
    // The store through 0xA0012004 is listed as 0x12004, so a mirror is recorded under its
    // physical address.
    EXPECT_EQ(numbers(all, "addr"), (Nums{0x12000, 0x12004, 0x12007}));
    EXPECT_EQ(numbers(all, "old"), (Nums{0x1234, 0, 0}));  // the first store, unrecorded, left 0x1234
    EXPECT_EQ(numbers(all, "new"), (Nums{0x1234, 0xABCD, 0xEE}));
    EXPECT_EQ(numbers(all, "w"), (Nums{4, 2, 1}));
    // A second store shows the value before it.
    cpu.write_word(0x80012000u, 0x4321);
    // 0x5555 came from the host write and not from a recorded store, so the old value is read from
    // memory rather than taken from the previous record.
    EXPECT_EQ(numbers(run(handle_wtrace_dump, "{\"newest\":1,\"count\":1}"), "old"), Nums{0x5555});

    // Disarmed: the flag drops.
    run(handle_wtrace_disarm_all, "{}");
    EXPECT_EQ(g_debug_wtrace_store_armed, 0);
    cpu.write_word(0x80012000u, 1);
    // One more than want_total for the 0x4321 store, which the variable was not raised for; the
    // store after the disarm adds nothing.
    EXPECT_EQ(s_wtrace_seq, want_total + 1);

    // Stopped server: armed again, still nothing recorded.
    run(handle_wtrace_range, "{\"lo\":\"0x12000\",\"hi\":\"0x12008\"}");
    // The range stays armed across the shutdown, so it is the stopped server alone that keeps the
    // next store out.
    debug_server_shutdown();
    cpu.write_word(0x80012000u, 2);
    EXPECT_EQ(s_wtrace_seq, want_total + 1);
}

TEST_F(Wtrace, page_bits_follow_the_range_list) {
    // One bit stands for a 4 KiB page, 32 to a word. Address 0x79EB0 is page 0x79, or 121, which
    // is word 3, bit 25.
    auto bit = [](uint32_t page) { return (g_debug_wtrace_page_bits[page >> 5] >> (page & 31)) & 1u; };
    EXPECT_EQ(g_debug_wtrace_store_armed, 1);
    EXPECT_EQ(bit(0x79), 1u);  // 0x79EB0
    EXPECT_EQ(bit(0x1B6), 1u);
    EXPECT_EQ(bit(0x7A), 0u);
    // The range reaches one byte into page 1 and one into page 3, since its last byte is 0x3000.
    // All pages it touches must be set, and pages 0 and 4 must stay clear.
    run(handle_wtrace_range, "{\"lo\":\"0x1FFF\",\"hi\":\"0x3001\"}");
    EXPECT_EQ((Nums{bit(0), bit(1), bit(2), bit(3), bit(4)}), (Nums{0, 1, 1, 1, 0}));
    run(handle_wtrace_range, "{\"lo\":\"0x1F800000\",\"hi\":\"0x1F800400\"}");  // outside RAM
    // A new range rebuilds the bits from scratch, so with no RAM page left the flag falls to 0
    // even though the list is not empty.
    EXPECT_EQ(g_debug_wtrace_store_armed, 0);
    run(handle_wtrace_range, "{\"lo\":\"0x5000\",\"hi\":\"0x4000\"}");  // lo >= hi watches nothing
    EXPECT_EQ(g_debug_wtrace_store_armed, 0);
    // The reversed range is still listed although it arms nothing, so the count does not tell
    // whether anything is watched.
    EXPECT_EQ(debug_wtrace_range_count(), 1);
}

// ---- boot buffer ----------------------------------------------------------------

TEST_F(Wtrace, boot_stats_after_init) {
    // The range counts and the error text come from the server's start-up switches, so the
    // expected reply is built from them instead of from fixed numbers.
    const DebugInitSwitches* sw = debug_server_init_switches();
    char want[320];
    std::snprintf(want, sizeof want,
                  "{\"id\":7,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,"
                  "\"ranges\":%d,\"full\":false,\"env_ranges\":%d,\"env_error\":\"%s\"}\n",
                  sw->wtrace_boot_range_count, sw->wtrace_boot_env_ranges, sw->wtrace_env_error);
    EXPECT_EQ(run(handle_wtrace_boot_stats, "{}"), want);
    // Without records the dump and the summary are ordinary replies with empty lists, not errors.
    EXPECT_EQ(run(handle_wtrace_boot_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(
        run(handle_wtrace_boot_summary, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}\n");
}

TEST_F(Wtrace, boot_dump_rows) {
    // Boot entries print fewer fields than main ring entries: the s registers and dma_ch are left
    // out, so the values set for them must not appear.
    WtraceRecord r = store(0x7514, 0xFF, 0x80010000, 5);
    r.old_value = 0x12;
    r.ra = 0x80020000;
    r.s0 = 0x99;  // not part of a boot listing
    r.dma_ch = 3;
    ASSERT_EQ(debug_wtrace_boot_push(&r), 1);
    EXPECT_EQ(
        run(handle_wtrace_boot_dump, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":1,\"stored\":1,\"entries\":[{\"seq\":0,\"addr\":\"0x00007514\","
        "\"old\":\"0x00000012\",\"new\":\"0x000000FF\",\"ra\":\"0x80020000\",\"func\":\"0x00000000\","
        "\"pc\":\"0x80010000\",\"cpu_pc\":\"0x00000000\",\"sp\":\"0x00000000\",\"v0\":\"0x00000000\","
        "\"v1\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
        "\"a3\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":\"0x00000000\",\"frame\":5,\"w\":4}],"
        "\"emitted\":1}\n");
    // Brings the total to 1500, spread over four addresses from 0x100 to 0x10C, with seq equal to
    // n.
    for (uint32_t n = 1; n < 1500; n++) {
        const WtraceRecord s = store(0x100 + (n % 4) * 4, n, 0, n);
        ASSERT_EQ(debug_wtrace_boot_push(&s), 1);
    }
    struct Row {
        const char* line;
        size_t emitted;
        unsigned long long first_seq;
    };
    // A boot dump gives at most 1024 entries, so 5000 is cut to that, and a negative count is
    // raised to 1. The address row matches n mod 4 equal to 1, which is seq 1, 5 and 9.
    const Row rows[] = {
        {"{\"count\":5000}", 1024, 0},
        {"{\"count\":-3}", 1, 0},
        {"{\"newest\":1,\"count\":2}", 2, 1499},
        {"{\"addr_lo\":\"0x104\",\"addr_hi\":\"0x108\",\"count\":3}", 3, 1},
    };
    for (const Row& row : rows) {
        const std::string reply = run(handle_wtrace_boot_dump, row.line);
        const Nums seqs = numbers(reply, "seq");
        // Must stop on a mismatch, because the next line reads the first element.
        ASSERT_EQ(seqs.size(), row.emitted) << row.line;
        EXPECT_EQ(seqs[0], row.first_seq) << row.line;
        EXPECT_EQ(numbers(reply, "emitted"), Nums{row.emitted}) << row.line;
    }
}

TEST_F(Wtrace, boot_buffer_fills_once_and_keeps_counting) {
    DebugRing* ring = debug_ring(DEBUG_RING_WTRACE_BOOT);
    // Moves the counters to the last free slot, which saves pushing 262,143 records first.
    ring->head = DEBUG_WTRACE_BOOT_SLOTS - 1;  // as if nearly full
    ring->seq = DEBUG_WTRACE_BOOT_SLOTS - 1;
    const WtraceRecord r = store(0x200, 1, 0, 0);
    ASSERT_EQ(debug_wtrace_boot_push(&r), 1);
    // This push finds the buffer full. It still returns 1 and counts, but the record is not kept:
    // unlike the main ring, this buffer does not wrap and holds on to its earliest records.
    ASSERT_EQ(debug_wtrace_boot_push(&r), 1);
    const std::string stats = run(handle_wtrace_boot_stats, "{}");
    // total is 262,145 against 262,144 stored, and newest_seq is 262,144, so it counts the record
    // that was not kept.
    EXPECT_EQ(numbers(stats, "total"), Nums{DEBUG_WTRACE_BOOT_SLOTS + 1});
    EXPECT_EQ(numbers(stats, "stored"), Nums{DEBUG_WTRACE_BOOT_SLOTS});
    EXPECT_EQ(numbers(stats, "newest_seq"), Nums{DEBUG_WTRACE_BOOT_SLOTS});
    EXPECT_NE(stats.find("\"full\":true"), std::string::npos);
    // After a reset the buffer starts again from nothing stored.
    EXPECT_EQ(run(handle_wtrace_boot_reset, "{}"), ok_reply());
    EXPECT_EQ(numbers(run(handle_wtrace_boot_stats, "{}"), "stored"), Nums{0});
}

TEST_F(Wtrace, boot_summary_of_0_ff_ff_0) {
    // The repeated 0xFF is a write but not a transition, and the return to 0 is one, so four
    // writes give the transitions 0, 0xFF, 0. The first value counts too, which makes the count 3.
    const uint32_t values[] = {0, 0xFF, 0xFF, 0};
    for (uint32_t n = 0; n < 4; n++) {
        // The pc, ra and frame differ in each write, so the first and last values in the summary
        // cannot be mixed up unnoticed; func and width stay the same throughout.
        WtraceRecord r = store(0x7514, values[n], 0x80010000u + 4 * n, 10 + n);
        r.ra = 0x80020000u + n;
        r.func = 0x80030000u;
        r.w = 1;
        ASSERT_EQ(debug_wtrace_boot_push(&r), 1);
    }
    EXPECT_EQ(
        run(handle_wtrace_boot_summary, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":4,\"stored\":4,\"distinct\":1,\"overflow\":false,\"entries\":["
        "{\"addr\":\"0x00007514\",\"writes\":4,\"first_seq\":0,\"last_seq\":3,\"first_new\":\"0x00000000\","
        "\"last_new\":\"0x00000000\",\"first_pc\":\"0x80010000\",\"last_pc\":\"0x8001000C\","
        "\"first_ra\":\"0x80020000\",\"last_ra\":\"0x80020003\",\"first_func\":\"0x80030000\","
        "\"last_func\":\"0x80030000\",\"first_frame\":10,\"last_frame\":13,\"first_w\":1,\"last_w\":1,"
        "\"nonzero_writes\":2,\"min_new\":\"0x00000000\",\"max_new\":\"0x000000FF\",\"or_new\":"
        "\"0x000000FF\","
        "\"has_ff\":true,\"has_ffff\":false,\"first_nonzero_seq\":1,\"first_nonzero_new\":\"0x000000FF\","
        "\"first_nonzero_pc\":\"0x80010004\",\"first_nonzero_frame\":11,"
        "\"transitions\":[\"0x00000000\",\"0x000000FF\",\"0x00000000\"],\"transition_count\":3}]}\n");
}

TEST_F(Wtrace, boot_summary_of_nine_changes_and_overflow) {
    // 0, 1, ..., 9 at one address: nine changes after the first value.
    for (uint32_t v = 0; v < 10; v++) {
        // Apart from the first 0, the values are 0xFFFF0001 to 0xFFFF0009. The summary lists at
        // most eight transitions but goes on counting, so it shows up to 0xFFFF0007 and a count of
        // 10.
        const WtraceRecord r = store(0x300, v == 0 ? 0 : 0xFFFF0000u | v, 0, v);
        ASSERT_EQ(debug_wtrace_boot_push(&r), 1);
    }
    // This is seq 10, at a second address. Its value 0xFFFF sets has_ffff but not has_ff, so the
    // flags test the whole value and not its low byte.
    const WtraceRecord other = store(0x400, 0xFFFF, 0, 0);
    ASSERT_EQ(debug_wtrace_boot_push(&other), 1);
    std::string reply = run(handle_wtrace_boot_summary, "{}");
    EXPECT_NE(
        reply.find("\"transitions\":[\"0x00000000\",\"0xFFFF0001\",\"0xFFFF0002\",\"0xFFFF0003\","
                   "\"0xFFFF0004\",\"0xFFFF0005\",\"0xFFFF0006\",\"0xFFFF0007\"],\"transition_count\":10}"),
        std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\"distinct\":2,\"overflow\":false"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"addr\":\"0x00000400\",\"writes\":1,"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"has_ff\":false,\"has_ffff\":true,\"first_nonzero_seq\":10"), std::string::npos);

    // With room for one address the first one seen keeps its place; the second is dropped and only
    // sets the overflow flag.
    reply = run(handle_wtrace_boot_summary, "{\"max_addrs\":1}");
    EXPECT_NE(reply.find("\"distinct\":1,\"overflow\":true"), std::string::npos) << reply;
    EXPECT_EQ(numbers(reply, "addr"), Nums{0x300});
    // The address filter skips records before they count.
    reply = run(handle_wtrace_boot_summary, "{\"max_addrs\":1,\"addr_lo\":\"0x400\"}");
    // The ten records at 0x300 are filtered out first, so they neither take the single place nor
    // raise the overflow flag.
    EXPECT_NE(reply.find("\"distinct\":1,\"overflow\":false"), std::string::npos) << reply;
    EXPECT_EQ(numbers(reply, "addr"), Nums{0x400});
    // Only zeros: no first-nonzero keys.
    run(handle_wtrace_boot_reset, "{}");
    const WtraceRecord zero = store(0x500, 0, 0, 0);
    ASSERT_EQ(debug_wtrace_boot_push(&zero), 1);
    reply = run(handle_wtrace_boot_summary, "{}");
    // The four first_nonzero keys are missing altogether, so transitions directly follows
    // has_ffff. A client must not expect them.
    EXPECT_NE(reply.find("\"has_ffff\":false,\"transitions\":[\"0x00000000\"],\"transition_count\":1}]}"),
              std::string::npos)
        << reply;
}

TEST_F(Wtrace, boot_summary_of_many_addresses_stays_in_its_buffer) {
    // Uses 1100 addresses, more than the summary holds. The first 800 are written three times and
    // the others twice, with changing values, so that the transition lists take up space as well.
    for (uint32_t n = 0; n < 3000; n++) {
        WtraceRecord r =
            store(0x1000 + 4 * (n % 1100), n % 3 ? 0xFFFFFFFFu - n : 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
        r.ra = r.func = 0xFFFFFFFFu;
        ASSERT_EQ(debug_wtrace_boot_push(&r), 1);
    }
    const std::string reply = run(handle_wtrace_boot_summary, "{\"max_addrs\":5000}");
    // A request for 5000 addresses is cut to 1024, and the 76 that do not fit set the overflow
    // flag.
    EXPECT_NE(reply.find("\"distinct\":1024,\"overflow\":true"), std::string::npos);
    // Checks that nearly all addresses are really listed, with a margin below 1024 in case the
    // buffer ends the list sooner.
    EXPECT_GT(numbers(reply, "writes").size(), 900u);
}

// ---- transition ring ------------------------------------------------------------

TEST_F(Wtrace, trans_dump_rows) {
    // Each field gets its own value, as in the main ring test, so a misplaced field shows. Only
    // this ring has stk20 and stk40.
    WtraceTransRecord t{};
    t.addr = 0x7514;
    t.old_value = 1;
    t.new_value = 2;
    t.pc = 0x80010000;
    t.func = 0x80011000;
    t.ra = 0x80012000;
    t.sp = 0x801FFF00;
    t.s0 = 3;
    t.s1 = 4;
    t.s2 = 5;
    t.s3 = 6;
    t.stk20 = 7;
    t.stk40 = 8;
    t.frame = 9;
    t.w = 4;
    ASSERT_EQ(debug_wtrace_trans_push(&t), 1);
    EXPECT_EQ(
        run(handle_wtrace_trans_dump, "{}"),
        "{\"id\":7,\"ok\":true,\"total\":1,\"available\":1,\"entries\":[{\"seq\":0,\"addr\":\"0x00007514\","
        "\"old\":\"0x00000001\",\"new\":\"0x00000002\",\"pc\":\"0x80010000\",\"func\":\"0x80011000\","
        "\"ra\":\"0x80012000\",\"sp\":\"0x801FFF00\",\"s0\":\"0x00000003\",\"s1\":\"0x00000004\","
        "\"s2\":\"0x00000005\",\"s3\":\"0x00000006\",\"stk20\":\"0x00000007\",\"stk40\":\"0x00000008\","
        "\"frame\":9,\"w\":4}],\"emitted\":1}\n");
    // The reset empties the ring but keeps its memory, which the next part writes to directly.
    EXPECT_EQ(run(handle_wtrace_trans_reset, "{}"), ok_reply());

    // A wrapped ring: 1,048,580 records, the oldest available is seq 4.
    DebugRing* ring = debug_ring(DEBUG_RING_WTRACE_TRANS);
    WtraceTransRecord* slots = static_cast<WtraceTransRecord*>(ring->slots);
    ASSERT_NE(slots, nullptr);
    const uint64_t total = DEBUG_WTRACE_TRANS_SLOTS + 4;
    // Only seq is moved; head is left alone. The listing is therefore expected to find each record
    // at seq mod capacity.
    ring->seq = total;
    // Seq 4 to 6 go to slots 4 to 6, while 1048578 and 1048579 have wrapped to slots 2 and 3, just
    // before the oldest record.
    for (uint64_t seq : {uint64_t(4), uint64_t(5), uint64_t(6), total - 2, total - 1}) {
        WtraceTransRecord& r = slots[seq % DEBUG_WTRACE_TRANS_SLOTS];
        r = WtraceTransRecord{};
        r.seq = seq;
        r.addr = 0x9000;
    }
    struct Row {
        const char* line;
        Nums seqs;
    };
    // A seq_lo older than the oldest record starts at seq 4, so 1 gives 4 and 5. 0x100003 is
    // 1048579, the newest record, and anything at or past total gives an empty list. With newest
    // the scan runs down from the top, and seq_lo is still the lower limit.
    const Row rows[] = {
        {"{\"addr_lo\":\"0x9000\",\"addr_hi\":\"0x9004\",\"seq_lo\":\"1\",\"count\":2}", {4, 5}},
        {"{\"addr_lo\":\"0x9000\",\"addr_hi\":\"0x9004\",\"seq_lo\":5,\"count\":2}", {5, 6}},
        {"{\"addr_lo\":\"0x9000\",\"addr_hi\":\"0x9004\",\"seq_lo\":\"0x100003\"}", {total - 1}},
        {"{\"addr_lo\":\"0x9000\",\"addr_hi\":\"0x9004\",\"seq_lo\":\"1048580\"}", {}},
        {"{\"addr_lo\":\"0x9000\",\"addr_hi\":\"0x9004\",\"seq_lo\":\"99999999\"}", {}},
        {"{\"addr_lo\":\"0x9000\",\"addr_hi\":\"0x9004\",\"newest\":1,\"seq_lo\":\"5\",\"count\":3}",
         {total - 1, total - 2, 6}},
    };
    for (const Row& r : rows) {
        const std::string reply = run(handle_wtrace_trans_dump, r.line);
        EXPECT_EQ(numbers(reply, "seq"), r.seqs) << r.line;
        EXPECT_EQ(numbers(reply, "emitted"), Nums{r.seqs.size()}) << r.line;
        EXPECT_EQ(numbers(reply, "available"), Nums{DEBUG_WTRACE_TRANS_SLOTS}) << r.line;
    }
    const DebugInitSwitches* sw = debug_server_init_switches();
    char want[320];
    // The oldest seq is total minus capacity, 1048580 - 1048576 = 4. The environment count and
    // error text are the same switches the boot stats print.
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"total\":%llu,\"capacity\":1048576,\"oldest_seq\":4,\"newest_seq\":%llu,"
        "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}\n",
        (unsigned long long)total, (unsigned long long)(total - 1), sw->wtrace_trans_range_count,
        sw->wtrace_boot_env_ranges, sw->wtrace_env_error);
    EXPECT_EQ(run(handle_wtrace_trans_stats, "{}"), want);
    EXPECT_EQ(run(handle_wtrace_trans_reset, "{}"), ok_reply());
    EXPECT_EQ(numbers(run(handle_wtrace_trans_stats, "{}"), "total"), Nums{0});
}

// ---- the boot-range switch through a real start-up -------------------------------

TEST_F(Wtrace, boot_range_switch_shows_in_both_stats) {
    struct Row {
        const char* value;
        int ranges, env_ranges;
        const char* error;
    };
    // One range is always present, so two from the variable make 3. A bad list is refused as a
    // whole: nine entries, or one with hi below lo, leave the count at 1 with none from the
    // environment.
    const Row rows[] = {
        {"80010000-80010100, 0x1000-0x2000", 3, 2, ""},
        {"2000-1000", 1, 0, "range 1: hi must exceed lo (physical)"},
        {"1-2,3-4,5-6,7-8,9-A,B-C,D-E,F-10,11-12", 1, 0, "more than 8 ranges"},
    };
    int port = 0;
    for (const Row& r : rows) {
        setenv("PSX_WTRACE_BOOT_RANGES", r.value, 1);
        // Environment values are cached, so without this the start-up could still see the value of
        // the previous row.
        platform::env_reset_cache_for_tests();
        testing::internal::CaptureStdout();
        // The first row starts the server through the helper, which picks the port; later rows run
        // the start-up again on that same port.
        if (port)
            debug_server_init(port);
        else
            port = karvo_test::start_debug_server();
        testing::internal::GetCapturedStdout();
        // Removed as soon as the start-up has read it, and the cache is cleared again, so no later
        // test sees the variable. The stats below still show the result because the switches keep
        // it.
        unsetenv("PSX_WTRACE_BOOT_RANGES");
        platform::env_reset_cache_for_tests();
        ASSERT_GT(port, 0);
        char want[320];
        std::snprintf(want, sizeof want,
                      "\"ranges\":%d,\"full\":false,\"env_ranges\":%d,\"env_error\":\"%s\"}\n", r.ranges,
                      r.env_ranges, r.error);
        const std::string boot = run(handle_wtrace_boot_stats, "{}");
        EXPECT_NE(boot.find(want), std::string::npos) << boot;
        // The same three values must end the transition stats, since one variable feeds both
        // lists.
        std::snprintf(want, sizeof want, "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}\n", r.ranges,
                      r.env_ranges, r.error);
        const std::string trans = run(handle_wtrace_trans_stats, "{}");
        EXPECT_NE(trans.find(want), std::string::npos) << trans;
        // The first command after a start-up finds the default list.
        EXPECT_EQ(numbers(run(handle_wtrace_stats, "{}"), "ranges"), Nums{22}) << r.value;
        // Empties the list so that the next row finds 22 ranges only if its own start-up has put
        // the defaults back.
        run(handle_wtrace_disarm_all, "{}");
    }
    debug_server_shutdown();
}

}  // namespace
