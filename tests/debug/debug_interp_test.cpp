// Interpreter and dirty-RAM commands: the per-address table and the guard's
// bitmaps are filled by running code in the RAM interpreter and by driving
// the code-image guard, the one-record logs and the freeze controls are set
// as the execution layer keeps them, and every reply is compared byte for
// byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug/debug_freeze.h"
#include "debug/debug_image.h"
#include "debug/debug_interp.h"
#include "debug/debug_request.h"
#include "reply_json_check.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"
#include "support/test_paths.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// The reply is copied out by its stated length before another handler runs, so a test can hold two
// replies at once, as the loop test does with `first` and `second`. The default id 7 is the one
// written into head() and the literal replies below.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// The quotes belong to the result because replies carry addresses and words as JSON strings. 0x1F
// becomes "0x0000001F" in quotes: 12 characters and a terminator, which fit the 16 bytes.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", v);
    return b;
}

// Joined with bare commas, as the replies are compared byte for byte. An empty vector gives "[]".
std::string words(const std::vector<uint32_t>& w) {
    std::string s = "[";
    for (size_t i = 0; i < w.size(); ++i) s += (i ? "," : "") + hex(w[i]);
    return s + "]";
}

using karvo_test::slurp;

// Matches do not overlap: the next search starts past the whole needle. The needle must not be
// empty, since the search position would then never move.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The text between "\"key\":[" and the matching "]".
std::string array_of(const std::string& reply, const std::string& key) {
    // The opening bracket is part of the search, so a key whose value is not a list is not found.
    // The returned text keeps both outer brackets and can be compared directly with words().
    const std::string open = "\"" + key + "\":[";
    const size_t at = reply.find(open);
    // Neither marker can equal a list made by words(), and count_of() finds no word in them, so a
    // missing or unclosed list fails the comparison and shows why.
    if (at == std::string::npos) return "<none>";
    // Starts on the opening bracket itself, so the first step takes depth to 1 and the matching
    // bracket brings it back to 0. Brackets are counted without regard to quotes, which suits
    // these lists because they hold nothing but hex words.
    const size_t from = at + open.size() - 1;
    int depth = 0;
    for (size_t i = from; i < reply.size(); ++i) {
        if (reply[i] == '[') ++depth;
        if (reply[i] == ']' && --depth == 0) return reply.substr(from, i - from + 1);
    }
    return "<open>";
}

// The all-zero word shifts register zero by nothing, so it serves both as a delay slot and as a
// harmless word to stop on.
constexpr uint32_t kNop = 0;
// A KSEG0 address. The per-address table keeps it as physical 0x00120000, which is the form the
// stats tests look for.
constexpr uint32_t kLoop = 0x80120000u;  // interpreted RAM above the overlay floor

// Opcode 9 in the top six bits, then rs, rt and a 16-bit immediate. addiu(8, 8, 1) is 0x24000000 |
// 0x01000000 | 0x00080000 | 1 = 0x25080001, the word expected as last_insn in the instruction
// guard test.
uint32_t addiu(uint32_t rs, uint32_t rt, uint32_t imm) {
    return (0x09u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
// beq zero, zero to words_back instructions before the delay slot.
uint32_t beq_back(uint32_t words_back) {
    // A MIPS branch offset counts words from the delay slot, in two's complement. beq_back(2)
    // gives 0x1000FFFE: with the branch at +4 and its delay slot at +8, two words back is +0, the
    // start of the program. Comparing zero with zero makes it taken each time.
    return (0x04u << 26) | ((0x10000u - words_back) & 0xFFFFu);
}

// Every global these commands read or set, kept and put back around a test.
struct Saved {
    // The initialisers read the globals when the object is built. As a member of the fixture that
    // happens before SetUp changes anything, so the values kept are those from before the test.
    uint64_t blocks = g_dirty_ram_blocks_run, insns = g_dirty_ram_insns_run, aborts = g_dirty_ram_aborts;
    uint64_t yields = g_dirty_ram_guard_yields, handoffs = g_dirty_ram_native_handoffs;
    uint64_t midblock = g_dirty_ram_unsupported_midblock;
    // The pointer is kept, not the text, so putting it back is right as long as the string it
    // named still exists.
    const char* reason = g_dirty_ram_last_unsupported_reason;
    uint32_t entry = g_dirty_ram_last_unsupported_entry, entry_ra = g_dirty_ram_last_unsupported_entry_ra;
    uint32_t entry_sp = g_dirty_ram_last_unsupported_entry_sp;
    uint64_t entry_insns = g_dirty_ram_last_unsupported_insns;
    uint32_t last_pc = g_dirty_ram_last_unsupported_pc, last_insn = g_dirty_ram_last_unsupported_insn;
    DirtyBlockLogRecord block = g_dirty_ram_block_log;
    uint64_t block_seq = g_dirty_ram_block_log_seq;
    DirtyRamFlowLogRecord flow = g_dirty_ram_flow_log;
    uint64_t flow_seq = g_dirty_ram_flow_log_seq;
    DirtyRamInsnLogRecord insn = g_dirty_ram_insn_log;
    uint64_t insn_seq = g_dirty_ram_insn_log_seq;
    uint32_t ram_size = g_psx_ram_size;
    // Just the pointer is kept; the slots behind it are not copied. SetUp drops the global to null
    // without freeing it, so this member is what brings an earlier table back.
    DirtyRamPcSlot* table = g_dirty_ram_pc_table;

    // Called by hand from TearDown, not by a destructor, because its place among the other steps
    // matters: the test's own table has to be freed before the pointer is overwritten here.
    void restore() const {
        g_dirty_ram_blocks_run = blocks;
        g_dirty_ram_insns_run = insns;
        g_dirty_ram_aborts = aborts;
        g_dirty_ram_guard_yields = yields;
        g_dirty_ram_native_handoffs = handoffs;
        g_dirty_ram_unsupported_midblock = midblock;
        g_dirty_ram_last_unsupported_reason = reason;
        g_dirty_ram_last_unsupported_entry = entry;
        g_dirty_ram_last_unsupported_entry_ra = entry_ra;
        g_dirty_ram_last_unsupported_entry_sp = entry_sp;
        g_dirty_ram_last_unsupported_insns = entry_insns;
        g_dirty_ram_last_unsupported_pc = last_pc;
        g_dirty_ram_last_unsupported_insn = last_insn;
        g_dirty_ram_block_log = block;
        g_dirty_ram_block_log_seq = block_seq;
        g_dirty_ram_flow_log = flow;
        g_dirty_ram_flow_log_seq = flow_seq;
        g_dirty_ram_insn_log = insn;
        g_dirty_ram_insn_log_seq = insn_seq;
        g_psx_ram_size = ram_size;
        g_dirty_ram_pc_table = table;
    }
};

// The freeze globals are not part of Saved. SetUp and TearDown both call this instead, so a test
// starts from zero and leaves zero behind, whatever was there before.
void clear_freeze_controls() {
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    g_insn_freeze_on_target = g_insn_gate_lo = g_insn_gate_hi = 0;
    g_freeze_snap_valid = 0;
    g_freeze_snap_pc = g_freeze_snap_insn = g_freeze_snap_tcb = 0;
    std::memset(g_freeze_snap_gpr, 0, sizeof g_freeze_snap_gpr);
}

// googletest builds a new fixture object for each test, so the saved globals, the CPU state, the
// temporary folder and the image buffer are all fresh.
class InterpCommands : public ::testing::Test {
protected:
    void SetUp() override {
        interp_boot(&cpu_);
        dirty_ram_reset_for_boot();
        g_dirty_ram_pc_table = nullptr;  // the interpreter allocates its own on first use
        // Five different values, repeated literally in head(), so that two counters swapped in a
        // reply would show.
        g_dirty_ram_blocks_run = 11;
        g_dirty_ram_insns_run = 22;
        g_dirty_ram_aborts = 33;
        g_dirty_ram_guard_yields = 44;
        g_dirty_ram_native_handoffs = 55;
        g_dirty_ram_block_log = DirtyBlockLogRecord{};
        g_dirty_ram_block_log_seq = 0;
        g_dirty_ram_flow_log = DirtyRamFlowLogRecord{};
        g_dirty_ram_flow_log_seq = 0;
        g_dirty_ram_insn_log = DirtyRamInsnLogRecord{};
        g_dirty_ram_insn_log_seq = 0;
        clear_freeze_controls();
        // Dump files land in a "debug" folder below this directory, so what a test writes stays
        // inside its own temporary folder.
        debug_image_set_card_dir(dir_.path().c_str());
    }
    void TearDown() override {
        // Has to come before restore(), which puts the earlier pointer back: after it the test's
        // table would be lost and the earlier one freed. It releases a table from own_table() as
        // well as one the interpreter made, and does nothing for a test that ended without one.
        std::free(g_dirty_ram_pc_table);
        saved_.restore();
        clear_freeze_controls();
        debug_image_set_card_dir(nullptr);
        // Makes the guard let go of image_ before the fixture, and the vector with it, is
        // destroyed. The guard compares against that buffer itself, as the first stats test shows
        // by changing it after registration.
        dirty_ram_register_text_image(0, nullptr, 0);
        dirty_ram_reset_for_tests();
        dirty_ram_reset_for_boot();
        test_machine_release();  // nothing may keep pointers into cpu_
    }
    // A table of our own with slots placed by index (slot order is not address order).
    DirtyRamPcSlot* own_table() {
        // Zeroed memory means slots with no hits, which stats does not list. A table that already
        // exists is reused, and TearDown frees it.
        if (!g_dirty_ram_pc_table)
            g_dirty_ram_pc_table =
                static_cast<DirtyRamPcSlot*>(std::calloc(DIRTY_RAM_PC_SLOTS, sizeof(DirtyRamPcSlot)));
        return g_dirty_ram_pc_table;
    }
    // The three lists of dirty_ram_stats, as the guard holds them now.
    static std::string tail(uint32_t n) {
        // Reads the same guard accessors for whatever state the test left, so it checks layout and
        // order rather than the guard's own results; the first stats test spells those out as
        // literals. n is the number of bitmap words: 16 for 2 MiB of RAM, 64 for 8 MiB.
        std::vector<uint32_t> d, m, v;
        for (uint32_t i = 0; i < n; ++i) {
            d.push_back(dirty_ram_get_bitmap_word(i));
            m.push_back(dirty_ram_text_modified_bitmap_word(i));
            v.push_back(dirty_ram_text_diverged_bitmap_word(i));
        }
        uint64_t mism = 0;
        DirtyRamMismatch last{};
        dirty_ram_text_exact_mismatch_stats(&mism, &last);
        char stats[512];
        // Starts and ends with a comma because it sits between two word lists in the finished
        // object.
        std::snprintf(
            stats, sizeof stats,
            ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
            "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,"
            "\"text_exact_last_mismatch\":\"0x%08X\",\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,",
            (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
            (unsigned long long)mism, last.range_lo, last.range_len, last.mismatch, last.live, last.ref);
        return "\"dirty_bitmap_words\":" + words(d) + stats + "\"text_modified_bitmap_words\":" + words(m) +
               ",\"text_diverged_bitmap_words\":" + words(v) + "}\n\n";
    }
    static std::string head(uint32_t bitmap0) {
        // The first bitmap word is shown here on its own and again at the start of the full list.
        // The per_pc list is left open, so a caller adds the slots, the closing bracket with the
        // counts, and then tail(), which closes the object.
        return "{\"id\":7,\"ok\":true,\"blocks_run\":11,\"insns_run\":22,\"aborts\":33,\"guard_yields\":44,"
               "\"native_handoffs\":55,\"dirty_bitmap\":" +
               hex(bitmap0) + ",\"per_pc\":[";
    }

    Saved saved_;
    CPUState cpu_{};
    karvo_test::TempDir dir_;
    // The guard is handed a pointer into this vector, so it must not be resized while registered.
    std::vector<uint8_t> image_;
};

// ------------------------------------------------------------ dirty_ram_stats

TEST_F(InterpCommands, stats_report_counters_bitmaps_and_the_guard_as_driven) {
    // Dirty pages 0x120 and 0x1FF; the guard's image covers pages 0x10-0x13.
    std::vector<uint32_t> dirty(16, 0);
    // One bit per 4 KiB page, 32 pages to a word. 0x120 is 288, so word 9, bit 0; 0x1FF is 511, so
    // word 15, bit 31. Word 0 stays zero, which is what the separate dirty_bitmap field shows.
    dirty[0x120 / 32] = 1u << (0x120 % 32);
    dirty[0x1FF / 32] = 1u << (0x1FF % 32);
    dirty_ram_set_bitmap_words(dirty.data(), 16);
    // The image starts as a copy of live RAM, so the changes made below are the sole differences
    // between the two.
    image_.assign(g_psx_ram + 0x10000, g_psx_ram + 0x14000);
    dirty_ram_register_text_image(0x10000, image_.data(), 0x4000);
    // A store changes page 0x11, which then fails the native check...
    g_psx_ram[0x11008] = uint8_t(image_[0x1008] ^ 0x5A);
    // The byte was poked straight into g_psx_ram, past the emulated store path, so the guard has
    // to be told about the store by hand. The XOR with a nonzero value ensures the byte really
    // differs from the image.
    dirty_ram_text_note_store(0x11008, 1, g_psx_ram[0x11008]);
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 0);
    // ...and one on page 0x12 fails an exact range compare at 0x12010.
    g_psx_ram[0x12010] = 0xA7;
    // Both sides are set, so the mismatch has known values whatever RAM held: live 0xA7 is 167 and
    // reference 0x3C is 60. This write comes after registration and still reaches the guard, which
    // therefore reads this very buffer.
    image_[0x2010] = 0x3C;
    dirty_ram_text_note_store(0x12010, 1, 0xA7);
    // A pair is a start address and a length, and the 1 passed below is the number of pairs. The
    // reply repeats the start as given, 0x80012000, but names the differing byte by its physical
    // address, 0x00012010.
    const uint32_t pairs[2] = {0x80012000u, 0x100};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(pairs, 1), 0);

    // Written out by hand instead of through tail(), so the numbers do not depend on the
    // accessors. Modified is 0x00060000, bits 17 and 18, for pages 0x11 and 0x12. Diverged is
    // 0x00020000, page 0x11 alone: the failed range compare adds to the blocked count, making it
    // 2, but marks no page as diverged.
    const std::string want_tail =
        "\"dirty_bitmap_words\":" + words(dirty) +
        ",\"text_native_blocked\":2,\"text_diverged_pages\":1,\"text_exact_mismatches\":1,"
        "\"text_exact_last_range\":\"0x80012000\",\"text_exact_last_len\":256,"
        "\"text_exact_last_mismatch\":\"0x00012010\",\"text_exact_last_live\":167,\"text_exact_last_ref\":60,"
        "\"text_modified_bitmap_words\":" +
        words({0x00060000u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
        ",\"text_diverged_bitmap_words\":" +
        words({0x00020000u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + "}\n\n";
    const std::string empty_table = "],\"per_pc_matching\":0,\"per_pc_skipped\":0,\"per_pc_emitted\":0,";
    EXPECT_EQ(run(handle_dirty_ram_stats, "{\"cmd\":\"dirty_ram_stats\"}"),
              head(dirty[0]) + empty_table + want_tail);
    EXPECT_EQ(g_dirty_ram_pc_table, nullptr) << "reading never allocates the table";
}

TEST_F(InterpCommands, stats_lists_have_one_word_per_32_pages_of_the_memory_map) {
    // 2 MiB is 512 pages of 4 KiB, and 512 / 32 = 16 words; 8 MiB is 2,048 pages and 64 words.
    const struct {
        uint32_t ram;
        uint32_t words;
    } cases[] = {{0x200000u, 16}, {0x800000u, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        g_psx_ram_size = c.ram;
        std::vector<uint32_t> dirty(c.words);
        // Each word gets its own value, from 0x01010101 up to 0x40404040 for 64 words, so a
        // repeated, dropped or reordered word would show.
        for (uint32_t i = 0; i < c.words; ++i) dirty[i] = 0x01010101u * (i + 1);
        dirty_ram_set_bitmap_words(dirty.data(), c.words);
        const std::string r = run(handle_dirty_ram_stats, "{}");
        EXPECT_EQ(array_of(r, "dirty_bitmap_words"), words(dirty));
        EXPECT_EQ(count_of(array_of(r, "text_modified_bitmap_words"), "\"0x"), c.words);
        EXPECT_EQ(count_of(array_of(r, "text_diverged_bitmap_words"), "\"0x"), c.words);
        EXPECT_EQ(r, head(dirty[0]) + "],\"per_pc_matching\":0,\"per_pc_skipped\":0,\"per_pc_emitted\":0," +
                         tail(c.words));
    }
}

TEST_F(InterpCommands, stats_slice_the_table_in_slot_order_by_range_and_skip) {
    DirtyRamPcSlot* t = own_table();
    // Slot order 3, 70, 900, 5000, 200000; addresses deliberately out of order.
    t[3] = DirtyRamPcSlot{0x00130000u, 5, 50, 4, 0xDEADBEEFu, 1, 0x80012344u};
    t[70] = DirtyRamPcSlot{0x00120000u, 1, 7, 1, 0, 0, 0x80010000u};
    t[900] = DirtyRamPcSlot{0x00125000u, 0, 9, 0, 0, 0, 0};  // never hit: not listed
    t[5000] = DirtyRamPcSlot{0x00010000u, 2, 2, 2, 0x12345678u, 0, 0x801FFFF0u};
    t[200000] = DirtyRamPcSlot{0x001FFFFCu, 9, 90, 3, 0, 1, 0};
    const std::string s3 =
        "{\"pc\":\"0x00130000\",\"hits\":5,\"insns\":50,\"entries\":4,\"occ_crc\":\"0xDEADBEEF\",\"occ_ok\":"
        "1,"
        "\"ext_ra\":\"0x80012344\"}";
    const std::string s70 =
        "{\"pc\":\"0x00120000\",\"hits\":1,\"insns\":7,\"entries\":1,\"occ_crc\":\"0x00000000\",\"occ_ok\":0,"
        "\"ext_ra\":\"0x80010000\"}";
    const std::string s5000 =
        "{\"pc\":\"0x00010000\",\"hits\":2,\"insns\":2,\"entries\":2,\"occ_crc\":\"0x12345678\",\"occ_ok\":0,"
        "\"ext_ra\":\"0x801FFFF0\"}";
    const std::string s200000 =
        "{\"pc\":\"0x001FFFFC\",\"hits\":9,\"insns\":90,\"entries\":3,\"occ_crc\":\"0x00000000\",\"occ_ok\":"
        "1,"
        "\"ext_ra\":\"0x00000000\"}";
    // Matching counts the hit slots inside the range before any skipping, and skipped cannot
    // exceed it: skip 9 over 4 matches reports 4 skipped and 0 emitted. A negative skip counts as
    // 0. Slot 3 sits exactly at 0x130000, so an upper bound of 0x130000 leaves it out and 0x130004
    // lets it in.
    const struct {
        const char* line;
        std::string per_pc;
        int matching, skipped, emitted;
    } cases[] = {
        {"{}", s3 + "," + s70 + "," + s5000 + "," + s200000, 4, 0, 4},
        {"{\"skip\":1}", s70 + "," + s5000 + "," + s200000, 4, 1, 3},
        {"{\"skip\":3}", s200000, 4, 3, 1},
        {"{\"skip\":9}", "", 4, 4, 0},
        {"{\"skip\":-2}", s3 + "," + s70 + "," + s5000 + "," + s200000, 4, 0, 4},
        // KSEG0 and KSEG1 bounds are masked to physical; hi is exclusive.
        {"{\"lo\":\"80120000\",\"hi\":\"0xA0130000\"}", s70, 1, 0, 1},
        {"{\"lo\":\"0x120000\",\"hi\":\"130004\"}", s3 + "," + s70, 2, 0, 2},
        {"{\"lo\":\"0x120000\",\"hi\":\"130004\",\"skip\":1}", s70, 2, 1, 1},
        // hi above the physical space loses its top bits: the range is empty.
        {"{\"lo\":\"80010000\",\"hi\":\"A0000000\"}", "", 0, 0, 0},
        // A bare number is decimal: 1,245,184 is 0x130000.
        {"{\"lo\":\"120000\",\"hi\":1245184}", s70, 1, 0, 1},
        // Text that is not hexadecimal reads as 0 and widens the range.
        {"{\"lo\":\"zz\",\"hi\":\"20000\"}", s5000, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        char counts[128];
        std::snprintf(counts, sizeof counts,
                      "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,", c.matching,
                      c.skipped, c.emitted);
        // No page is marked dirty in this test, so the first bitmap word is 0, and the guard's
        // part is the same for all requests; just the slots and the counts vary.
        EXPECT_EQ(run(handle_dirty_ram_stats, c.line), head(0) + c.per_pc + counts + tail(16));
    }
}

TEST_F(InterpCommands, stats_hits_of_an_interpreted_loop_grow_between_two_reads) {
    // t0 += 1, stop at the nop: each dispatch is one entry of the same address.
    interp_place(kLoop, {addiu(8, 8, 1), kNop, kNop});
    // Cuts one slot's object out of the reply. The first closing brace ends it because a slot
    // holds no nested object.
    const auto slot_of = [](const std::string& r) {
        const size_t at = r.find("{\"pc\":\"0x00120000\"");
        return at == std::string::npos ? std::string("<none>") : r.substr(at, r.find('}', at) - at + 1);
    };
    // The third argument is the address to stop at, here the word after the addiu, so a dispatch
    // runs exactly one instruction. Three dispatches give 3 hits, and the four that follow bring
    // the total to 7.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dirty_ram_dispatch(&cpu_, kLoop, kLoop + 4), 1);
    const std::string first = run(handle_dirty_ram_stats, "{\"lo\":\"0x120000\",\"hi\":\"0x121000\"}");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(dirty_ram_dispatch(&cpu_, kLoop, kLoop + 4), 1);
    const std::string second = run(handle_dirty_ram_stats, "{\"lo\":\"0x120000\",\"hi\":\"0x121000\"}");
    // SetUp left the pointer null and this test does not call own_table(), so a table here is one
    // the interpreter allocated.
    ASSERT_NE(g_dirty_ram_pc_table, nullptr);
    EXPECT_NE(slot_of(first).find("\"hits\":3,"), std::string::npos) << first;
    const DirtyRamPcSlot* s = nullptr;
    // The interpreter picks the slot index, so the entry is found by its physical address.
    for (uint32_t i = 0; i < DIRTY_RAM_PC_SLOTS && !s; ++i)
        if (g_dirty_ram_pc_table[i].addr == 0x00120000u) s = &g_dirty_ram_pc_table[i];
    ASSERT_NE(s, nullptr);
    char want[256];
    // The 7 hits are written as a literal, so the count is really tested. Insns, entries,
    // checksum, flag and return address come from the slot itself, which checks that the reply
    // shows what the table holds.
    std::snprintf(want, sizeof want,
                  "{\"pc\":\"0x00120000\",\"hits\":7,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                  "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                  (unsigned long long)s->insns, (unsigned long long)s->entries, s->overlay_crc,
                  unsigned(s->overlay_flag), s->last_ra);
    EXPECT_EQ(slot_of(second), want);
    EXPECT_EQ(s->insns, 7u) << "one instruction before the stop, every time";
    EXPECT_NE(second.find("\"per_pc_matching\":1,\"per_pc_skipped\":0,\"per_pc_emitted\":1,"),
              std::string::npos);
}

TEST_F(InterpCommands, stats_keep_their_budget_and_stay_one_object_with_a_full_table) {
    DirtyRamPcSlot* t = own_table();
    for (uint32_t i = 0; i < 3000; ++i)
        t[i * 80] = DirtyRamPcSlot{
            0x00100000u + 4 * i, 0xFFFFFFFFFFull, 0xFFFFFFFFFFull, 1000 + i, 0xFFFFFFFFu, 1, 0x80000000u + i};
    for (const uint32_t ram : {0x200000u, 0x800000u}) {
        SCOPED_TRACE(ram);
        g_psx_ram_size = ram;
        std::vector<uint32_t> full(64, 0xFFFFFFFFu);
        dirty_ram_set_bitmap_words(full.data(), 64);
        const std::string r = run(handle_dirty_ram_stats, "{}");
        EXPECT_TRUE(reply_json::is_one_value(r)) << r.substr(r.size() > 400 ? r.size() - 400 : 0);
        ASSERT_GE(r.size(), 2u);
        // The last word list and the object are still closed properly after earlier lists were cut
        // short.
        EXPECT_EQ(r.substr(r.size() - 4), "]}\n\n");
        EXPECT_LE(r.size(), 65536u) << "the line fits the 64 KiB text";
        // This marker opens a slot object and appears nowhere else in the reply, so the count is
        // the number of slots really written, to be compared with per_pc_emitted.
        const size_t emitted = count_of(r, "{\"pc\":");
        EXPECT_GT(emitted, 100u);
        EXPECT_LT(emitted, 3000u);
        EXPECT_NE(r.find("\"per_pc_matching\":3000,\"per_pc_skipped\":0,\"per_pc_emitted\":" +
                         std::to_string(emitted) + ","),
                  std::string::npos);
        // Slots stop once the text passes 63,487 bytes.
        const size_t list_end = r.find("],\"per_pc_matching\"");
        // The comma before the last slot stands at last_start - 1, which is also the text length
        // when that slot was admitted: not yet past 63,487. The end of the list is past it, so no
        // further slot could follow. The two checks together pin the cut to one exact slot.
        const size_t last_start = r.rfind("{\"pc\":", list_end);
        EXPECT_LE(last_start - 1, 63487u);
        EXPECT_GT(list_end, 63487u);
        // Past 63,487 bytes at most 2,049 of the 65,536 remain. A word takes 13 bytes with its
        // comma, so three lists of 16 need about 624 and fit, while three lists of 64 need about
        // 2,500 and cannot.
        if (ram == 0x200000u) {
            EXPECT_EQ(count_of(array_of(r, "dirty_bitmap_words"), "\"0x"), 16u);
            EXPECT_EQ(count_of(array_of(r, "text_diverged_bitmap_words"), "\"0x"), 16u);
        } else {
            // The word lists stop at their budget, but a list with words always holds one.
            EXPECT_EQ(count_of(array_of(r, "dirty_bitmap_words"), "\"0x"), 64u);
            EXPECT_LT(count_of(array_of(r, "text_modified_bitmap_words"), "\"0x"), 64u);
            EXPECT_EQ(count_of(array_of(r, "text_diverged_bitmap_words"), "\"0x"), 1u);
        }
    }
}

// ------------------------------------------------------ dirty_ram_unsupported

TEST_F(InterpCommands, unsupported_record_of_the_instruction_guard) {
    // The entry fields and the midblock count are set by hand and expected back unchanged. The
    // guard yield fills in last_pc, last_insn and the reason, and does not count as an abort, so
    // aborts stays at the 33 from SetUp.
    g_dirty_ram_last_unsupported_entry = 0x80120000u;
    g_dirty_ram_last_unsupported_entry_ra = 0x80010008u;
    g_dirty_ram_last_unsupported_entry_sp = 0x801FFF00u;
    g_dirty_ram_last_unsupported_insns = 0x100000005ull;  // shown as its low 32 bits
    g_dirty_ram_unsupported_midblock = 3;
    // loop: t0 += 1; beq zero, zero, loop: a million instructions, then a yield.
    interp_place(kLoop, {addiu(8, 8, 1), beq_back(2), kNop});
    // Stop address 0 is never reached by this loop, so the instruction limit is what ends the run.
    // The reply then names the addiu at the loop's start, 0x25080001.
    ASSERT_EQ(dirty_ram_dispatch(&cpu_, kLoop, 0), 1);
    EXPECT_EQ(
        run(handle_dirty_ram_unsupported, "{}"),
        "{\"id\":7,\"ok\":true,\"aborts\":33,\"midblock\":3,\"entry\":\"0x80120000\","
        "\"entry_ra\":\"0x80010008\",\"entry_sp\":\"0x801FFF00\",\"entry_insns\":5,"
        "\"last_pc\":\"0x80120000\",\"last_insn\":\"0x25080001\",\"reason\":\"instruction guard\"}\n\n");
}

TEST_F(InterpCommands, unsupported_reason_is_escaped_and_absent_reads_empty) {
    const struct {
        const char* reason;
        const char* shown;
    } cases[] = {{nullptr, ""}, {"", ""}, {"say \"no\"\t\\", "say \\\"no\\\"\\u0009\\\\"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        g_dirty_ram_last_unsupported_reason = c.reason;
        const std::string r = run(handle_dirty_ram_unsupported, "{}");
        EXPECT_EQ(r.substr(r.find("\"reason\":")), std::string("\"reason\":\"") + c.shown + "\"}\n\n");
        EXPECT_TRUE(reply_json::is_one_value(r)) << r;
    }
}

// ------------------------------------------------------------- one-record logs

TEST_F(InterpCommands, empty_logs_answer_the_filters_and_no_entries) {
    // With nothing logged the filters are still echoed as they were understood: the lower bound
    // defaults to 0 and the upper to 0xFFFFFFFF, 0xA0000000 keeps its top bits, the bare number
    // 4096 is decimal 0x1000, and any nonzero changed_only, 5 or -1 here, shows as 1.
    const struct {
        DebugCommandHandler handler;
        const char* line;
        std::string want;
    } cases[] = {
        {handle_dirty_block_log, "{}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\","
         "\"target_hi\":\"0xFFFFFFFF\",\"entries\":[],\"emitted\":0}\n\n"},
        {handle_dirty_block_log, "{\"target_lo\":\"80010000\",\"target_hi\":\"0x80020000\",\"count\":5}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x80010000\","
         "\"target_hi\":\"0x80020000\",\"entries\":[],\"emitted\":0}\n\n"},
        {handle_dirty_flow_log, "{\"target_hi\":4096}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\","
         "\"target_hi\":\"0x00001000\",\"entries\":[],\"emitted\":0}\n\n"},
        {handle_dirty_insn_log, "{}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":"
         "\"0xFFFFFFFF\","
         "\"changed_only\":0,\"entries\":[],\"emitted\":0}\n\n"},
        {handle_dirty_insn_log, "{\"pc_lo\":\"A0000000\",\"changed_only\":5}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0xA0000000\",\"pc_hi\":"
         "\"0xFFFFFFFF\","
         "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n\n"},
        {handle_dirty_insn_log, "{\"changed_only\":-1}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":"
         "\"0xFFFFFFFF\","
         "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.handler, c.line), c.want);
    }
}

TEST_F(InterpCommands, block_and_flow_logs_show_their_one_record_inside_the_target_range) {
    // The initialiser puts t0 and t1 before sp, whereas the reply prints sp first. It gives no t2,
    // which shows as zero.
    g_dirty_ram_block_log =
        DirtyBlockLogRecord{41, 0x80045000u, 0x80010010u, 1, 2, 3, 4, 5, 6, 0x801FFE00u, 77};
    // The sequence global is the running count and the record carries its own number, one lower:
    // total 42 goes with seq 41.
    g_dirty_ram_block_log_seq = 42;
    g_dirty_ram_flow_log =
        DirtyRamFlowLogRecord{8, 0x80044FF8u, 0x80046000u, 0x80010020u, 9, 10, 11, 12, 0x801FFD00u, 78};
    g_dirty_ram_flow_log_seq = 9;
    const std::string block =
        "{\"seq\":41,\"target\":\"0x80045000\",\"ra\":\"0x80010010\",\"a0\":\"0x00000001\",\"a1\":"
        "\"0x00000002\","
        "\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"sp\":\"0x801FFE00\",\"t0\":\"0x00000005\","
        "\"t1\":\"0x00000006\",\"t2\":\"0x00000000\",\"frame\":77}";
    const std::string flow =
        "{\"seq\":8,\"pc\":\"0x80044FF8\",\"target\":\"0x80046000\",\"ra\":\"0x80010020\",\"a0\":"
        "\"0x00000009\","
        "\"a1\":\"0x0000000A\",\"a2\":\"0x0000000B\",\"a3\":\"0x0000000C\",\"sp\":\"0x801FFD00\",\"frame\":"
        "78}";
    // Available stays 1 even when the filter hides the record; only entries and emitted follow the
    // filter.
    const auto reply = [](const char* total, const char* lo, const char* hi, const std::string& entry) {
        return std::string("{\"id\":7,\"ok\":true,\"total\":") + total + ",\"available\":1,\"target_lo\":\"" +
               lo + "\",\"target_hi\":\"" + hi + "\",\"entries\":[" + entry +
               "],\"emitted\":" + (entry.empty() ? "0" : "1") + "}\n\n";
    };
    // The lower bound is inclusive and the upper exclusive. For target 0x80045000, the range
    // 80045000 to 80045004 shows the record, while an upper bound of 80045000 or a lower bound of
    // 80045001 hides it.
    const struct {
        DebugCommandHandler handler;
        const char* line;
        std::string want;
    } cases[] = {
        {handle_dirty_block_log, "{}", reply("42", "0x00000000", "0xFFFFFFFF", block)},
        {handle_dirty_block_log, "{\"target_lo\":\"80045000\",\"target_hi\":\"80045004\"}",
         reply("42", "0x80045000", "0x80045004", block)},
        {handle_dirty_block_log, "{\"target_hi\":\"80045000\"}", reply("42", "0x00000000", "0x80045000", "")},
        {handle_dirty_block_log, "{\"target_lo\":\"80045001\"}", reply("42", "0x80045001", "0xFFFFFFFF", "")},
        {handle_dirty_flow_log, "{}", reply("9", "0x00000000", "0xFFFFFFFF", flow)},
        // The flow filter is on the target, not the pc.
        {handle_dirty_flow_log, "{\"target_lo\":\"80046000\"}", reply("9", "0x80046000", "0xFFFFFFFF", flow)},
        {handle_dirty_flow_log, "{\"target_hi\":\"80046000\"}", reply("9", "0x00000000", "0x80046000", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.handler, c.line), c.want);
    }
}

// The instruction word is plain data that nothing runs, so s0 before and after can be chosen
// freely to drive the changed_only filter.
DirtyRamInsnLogRecord sample_insn(uint32_t before_s0, uint32_t after_s0) {
    DirtyRamInsnLogRecord r{};
    r.seq = 4;
    r.pc = 0x80050010u;
    r.insn = 0x02008021u;
    r.next_pc = 0x80050014u;
    r.target = 0x80050000u;
    r.before_s0 = before_s0;
    r.after_s0 = after_s0;
    r.sp = 0x801FFF00u;
    r.ra = 0x80010000u;
    // Listed in the order the log reply prints them and filled with 0x100 to 0x10F, so v0 is
    // 0x100, t2 is 0x108 and task_submode is 0x10F. Two swapped fields would show. The loop bound
    // of 16 must match the number of pointers.
    uint32_t* regs[] = {&r.v0,          &r.v1,       &r.a0,        &r.a1,          &r.a2, &r.a3,
                        &r.t0,          &r.t1,       &r.t2,        &r.at,          &r.k0, &r.k1,
                        &r.current_tcb, &r.task_ptr, &r.task_mode, &r.task_submode};
    for (uint32_t i = 0; i < 16; ++i) *regs[i] = 0x100u + i;
    r.frame = 300;
    r.transferred = 2;
    return r;
}

TEST_F(InterpCommands, insn_log_filters_by_pc_and_by_a_changed_s0) {
    const std::string regs =
        "\"sp\":\"0x801FFF00\",\"ra\":\"0x80010000\",\"v0\":\"0x00000100\",\"v1\":\"0x00000101\","
        "\"a0\":\"0x00000102\",\"a1\":\"0x00000103\",\"a2\":\"0x00000104\",\"a3\":\"0x00000105\","
        "\"t0\":\"0x00000106\",\"t1\":\"0x00000107\",\"t2\":\"0x00000108\",\"at\":\"0x00000109\","
        "\"k0\":\"0x0000010A\",\"k1\":\"0x0000010B\",\"current_tcb\":\"0x0000010C\",\"task_ptr\":"
        "\"0x0000010D\","
        "\"task_mode\":\"0x0000010E\",\"task_submode\":\"0x0000010F\",\"frame\":300,\"transferred\":2}";
    const auto entry = [&](const char* before, const char* after) {
        return std::string(
                   "{\"seq\":4,\"pc\":\"0x80050010\",\"insn\":\"0x02008021\",\"next_pc\":\"0x80050014\","
                   "\"target\":\"0x80050000\",\"before_s0\":\"") +
               before + "\",\"after_s0\":\"" + after + "\"," + regs;
    };
    const auto reply = [](const char* lo, const char* hi, int changed, const std::string& e) {
        return std::string("{\"id\":7,\"ok\":true,\"total\":5,\"available\":1,\"pc_lo\":\"") + lo +
               "\",\"pc_hi\":\"" + hi + "\",\"changed_only\":" + std::to_string(changed) + ",\"entries\":[" +
               e + "],\"emitted\":" + (e.empty() ? "0" : "1") + "}\n\n";
    };
    // An s0 that goes from 7 to 7 is hidden by changed_only and one that goes from 7 to 8 is
    // shown. The pc range works like the target range of the other logs: 80050010 is inside as the
    // lower bound and outside as the upper.
    const struct {
        uint32_t before, after;
        const char* line;
        std::string want;
    } cases[] = {
        {7, 7, "{}", reply("0x00000000", "0xFFFFFFFF", 0, entry("0x00000007", "0x00000007"))},
        {7, 7, "{\"changed_only\":1}", reply("0x00000000", "0xFFFFFFFF", 1, "")},
        {7, 8, "{\"changed_only\":1}",
         reply("0x00000000", "0xFFFFFFFF", 1, entry("0x00000007", "0x00000008"))},
        {7, 7, "{\"pc_lo\":\"80050010\",\"pc_hi\":\"80050014\"}",
         reply("0x80050010", "0x80050014", 0, entry("0x00000007", "0x00000007"))},
        {7, 7, "{\"pc_hi\":\"80050010\"}", reply("0x00000000", "0x80050010", 0, "")},
    };
    g_dirty_ram_insn_log_seq = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        g_dirty_ram_insn_log = sample_insn(c.before, c.after);
        EXPECT_EQ(run(handle_dirty_insn_log, c.line), c.want);
    }
}

// ---------------------------------------------------------------- dump files

TEST_F(InterpCommands, dumps_write_the_newest_record_into_the_output_folder) {
    // The test does not create this folder, so the dump has to do it before it can open its file.
    const fs::path out = dir_.path() / "debug";
    // Without a path the file gets a default name for its log. The instruction dump is shorter
    // than the log reply: after t2 it goes straight to frame and transferred, without at, k0, k1
    // and the tcb and task fields.
    const struct {
        DebugCommandHandler handler;
        const char* line;
        bool filled;
        const char* file;
        std::string content;
    } cases[] = {
        {handle_dirty_block_dump_file, "{}", false, "dirty_block_log.json", "[]\n"},
        {handle_dirty_insn_dump_file, "{}", false, "dirty_insn_log.json", "[]\n"},
        {handle_dirty_block_dump_file, "{\"path\":\"b.json\"}", true, "b.json",
         "[{\"seq\":41,\"target\":\"0x80045000\",\"ra\":\"0x80010010\",\"a0\":\"0x00000001\",\"a1\":"
         "\"0x00000002\","
         "\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"sp\":\"0x801FFE00\",\"t0\":\"0x00000005\","
         "\"t1\":\"0x00000006\",\"t2\":\"0x00000000\",\"frame\":77}]\n"},
        {handle_dirty_insn_dump_file, "{\"path\":\"i.json\"}", true, "i.json",
         "[{\"seq\":4,\"pc\":\"0x80050010\",\"insn\":\"0x02008021\",\"next_pc\":\"0x80050014\","
         "\"target\":\"0x80050000\",\"before_s0\":\"0x00000001\",\"after_s0\":\"0x00000002\",\"sp\":"
         "\"0x801FFF00\","
         "\"ra\":\"0x80010000\",\"v0\":\"0x00000100\",\"v1\":\"0x00000101\",\"a0\":\"0x00000102\","
         "\"a1\":\"0x00000103\",\"a2\":\"0x00000104\",\"a3\":\"0x00000105\",\"t0\":\"0x00000106\","
         "\"t1\":\"0x00000107\",\"t2\":\"0x00000108\",\"frame\":300,\"transferred\":2}]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        g_dirty_ram_block_log =
            DirtyBlockLogRecord{41, 0x80045000u, 0x80010010u, 1, 2, 3, 4, 5, 6, 0x801FFE00u, 77};
        // The record is filled in every case and just the sequence count changes. A count of 0
        // alone must give "[]", even with data lying in the record.
        g_dirty_ram_block_log_seq = c.filled ? 42 : 0;
        g_dirty_ram_insn_log = sample_insn(1, 2);
        g_dirty_ram_insn_log_seq = c.filled ? 5 : 0;
        EXPECT_EQ(run(c.handler, c.line), std::string("{\"id\":7,\"ok\":true,\"file\":\"") + c.file +
                                              "\",\"entries\":" + (c.filled ? "1" : "0") + "}\n\n");
        EXPECT_EQ(slurp(out / c.file), c.content);
    }
}

TEST_F(InterpCommands, dump_paths_must_be_plain_names_and_nothing_is_written_otherwise) {
    // An empty path is refused, unlike a missing one, which takes the default name. The backslash
    // name reaches the handler as a JSON escape and is refused like one with a slash.
    const char* bad[] = {"{\"path\":\"../escape.json\"}",
                         "{\"path\":\"sub/x.json\"}",
                         "{\"path\":\"..\"}",
                         "{\"path\":\"\"}",
                         "{\"path\":\"/tmp/abs.json\"}",
                         "{\"path\":\"dir\\\\x.json\"}"};
    // Error replies end in a single newline, while the successful replies in these tests end in
    // two.
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        for (DebugCommandHandler h : {handle_dirty_block_dump_file, handle_dirty_insn_dump_file})
            EXPECT_EQ(run(h, line), "{\"id\":7,\"ok\":false,\"error\":\"path must be a plain file name\"}\n");
    }
    // From the debug folder, "../escape.json" would land here, directly in the temporary folder.
    // The next check makes sure that the refused "sub/x.json" did not leave a folder behind
    // either.
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.json"));
    EXPECT_FALSE(fs::exists(dir_.path() / "debug" / "sub"));
    // A quote in a plain name (a bare token keeps it) is escaped in the reply.
    EXPECT_EQ(run(handle_dirty_block_dump_file, "{\"path\":a\"b.json}"),
              "{\"id\":7,\"ok\":true,\"file\":\"a\\\"b.json\",\"entries\":0}\n\n");
    EXPECT_EQ(slurp(dir_.path() / "debug" / "a\"b.json"), "[]\n");
}

TEST_F(InterpCommands, dump_that_cannot_create_its_file_answers_open_failed) {
    // A regular file with the folder's name means the folder cannot be made and nothing can be
    // opened below it. The temporary stream closes at the end of this statement, so the file is in
    // place before the commands run.
    std::ofstream(dir_.path() / "debug") << "a file where the folder should be";
    EXPECT_EQ(run(handle_dirty_block_dump_file, "{}"), "{\"id\":7,\"ok\":false,\"error\":\"open failed\"}\n");
    EXPECT_EQ(run(handle_dirty_insn_dump_file, "{}"), "{\"id\":7,\"ok\":false,\"error\":\"open failed\"}\n");
}

// ----------------------------------------------------------- gate and freeze

TEST_F(InterpCommands, gate_sets_each_bound_only_when_given_and_unmasked) {
    // The steps build on each other: a bound that is not given keeps the value from an earlier
    // step. "zz" counts as given and sets 0, and the bare 16 is decimal, 0x10. The last empty
    // request shows that both values were really stored.
    const struct {
        const char* line;
        const char* want;
    } steps[] = {
        {"{}", "\"gate_lo\":\"0x00000000\",\"gate_hi\":\"0x00000000\""},
        {"{\"lo\":\"80010000\"}", "\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0x00000000\""},
        {"{\"hi\":\"0xA0020000\"}", "\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0xA0020000\""},
        {"{\"lo\":16,\"hi\":\"zz\"}", "\"gate_lo\":\"0x00000010\",\"gate_hi\":\"0x00000000\""},
        {"{}", "\"gate_lo\":\"0x00000010\",\"gate_hi\":\"0x00000000\""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.line);
        EXPECT_EQ(run(handle_dirty_insn_gate, s.line),
                  std::string("{\"id\":7,\"ok\":true,") + s.want + "}\n\n");
    }
}

TEST_F(InterpCommands, freeze_controls_step_by_step) {
    const auto status = [] { return run(handle_insn_freeze_status, "{}"); };
    EXPECT_EQ(status(),
              "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x00000000\",\"nth\":0,\"count\":0,\"frozen\":0,"
              "\"insn_log_seq\":0}\n\n");
    // A KSEG0 address is kept physical; nth defaults to 1.
    EXPECT_EQ(run(handle_insn_freeze, "{\"addr\":\"80123450\",\"nth\":3}"),
              "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":3}\n\n");
    // Stands in for two matches already counted and six logged instructions, to see which of these
    // values a new freeze request clears.
    g_insn_freeze_count = 2;
    g_dirty_ram_insn_log_seq = 6;
    // A dispatch into the first 64 bytes freezes the log (the function trace's rule).
    fntrace_record(&cpu_, 0x80000020u);
    EXPECT_EQ(status(),
              "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":3,\"count\":2,\"frozen\":1,"
              "\"insn_log_seq\":6}\n\n");
    // Without addr the address stays; nth goes back to 1, count and flag clear.
    EXPECT_EQ(run(handle_insn_freeze, "{}"),
              "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":1}\n\n");
    // The log's own sequence number stays at 6: setting the freeze again resets the match count
    // and the flag but does not touch the log.
    EXPECT_EQ(status(),
              "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x00123450\",\"nth\":1,\"count\":0,\"frozen\":0,"
              "\"insn_log_seq\":6}\n\n");
    EXPECT_EQ(*fntrace_insn_log_frozen_flag(), 0) << "the function trace sees the same flag";
    // A KSEG1 address loses its top bits too.
    EXPECT_EQ(run(handle_insn_freeze, "{\"addr\":\"0xBFC00180\",\"nth\":0}"),
              "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x1FC00180\",\"nth\":0}\n\n");
}

TEST_F(InterpCommands, freeze_target_is_unmasked_and_clears_the_flag_and_the_snapshot) {
    g_insn_log_frozen = 1;
    g_freeze_snap_valid = 1;
    // Unlike the address of the freeze command, this target keeps its KSEG1 top bits.
    EXPECT_EQ(run(handle_insn_freeze_target, "{\"target\":\"0xA0012340\"}"),
              "{\"id\":7,\"ok\":true,\"freeze_on_target\":\"0xA0012340\"}\n\n");
    EXPECT_EQ(g_insn_log_frozen, 0);
    EXPECT_EQ(g_freeze_snap_valid, 0);
    // Set again because the first request already cleared it; otherwise the second check could not
    // fail.
    g_insn_log_frozen = 1;
    EXPECT_EQ(run(handle_insn_freeze_target, "{}"),
              "{\"id\":7,\"ok\":true,\"freeze_on_target\":\"0xA0012340\"}\n\n");
    EXPECT_EQ(g_insn_log_frozen, 0) << "cleared even when the target stays";
}

TEST_F(InterpCommands, snapshot_lists_32_named_registers) {
    std::string zero_regs;
    // The position in this list is the register number, so entry 29 is sp and entry 31 is ra, and
    // g_freeze_snap_gpr is read in the same order.
    const char* names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                             "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                             "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    std::string filled_regs;
    for (int i = 0; i < 32; ++i) {
        zero_regs += std::string(i ? "," : "") + "\"" + names[i] + "\":\"0x00000000\"";
        filled_regs += std::string(i ? "," : "") + "\"" + names[i] + "\":" + hex(0xC0DE0000u + uint32_t(i));
    }
    // Without a snapshot the reply has the same shape, with valid 0 and the zeros left by
    // clear_freeze_controls().
    EXPECT_EQ(run(handle_insn_freeze_snapshot, "{}"),
              "{\"id\":7,\"ok\":true,\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"tcb\":"
              "\"0x00000000\","
              "\"target\":\"0x00000000\",\"regs\":{" +
                  zero_regs + "}}\n\n");
    g_freeze_snap_valid = 1;
    g_freeze_snap_pc = 0x80050010u;
    g_freeze_snap_insn = 0x8FBF0010u;
    g_freeze_snap_tcb = 0x000E0000u;
    // The target in the reply comes from this control, not from a snapshot field, so it shows the
    // current setting.
    g_insn_freeze_on_target = 0x80050000u;
    for (int i = 0; i < 32; ++i) g_freeze_snap_gpr[i] = 0xC0DE0000u + uint32_t(i);
    // The id -3 checks that a negative id comes back unchanged.
    EXPECT_EQ(run(handle_insn_freeze_snapshot, "{}", -3),
              "{\"id\":-3,\"ok\":true,\"valid\":1,\"pc\":\"0x80050010\",\"insn\":\"0x8FBF0010\",\"tcb\":"
              "\"0x000E0000\","
              "\"target\":\"0x80050000\",\"regs\":{" +
                  filled_regs + "}}\n\n");
}

TEST_F(InterpCommands, every_reply_is_one_json_value) {
    DirtyRamPcSlot* t = own_table();
    t[1] = DirtyRamPcSlot{0x00120000u, 1, 1, 1, 0, 0, 0};
    // A count of 1 makes the three logs and the two dumps print their record, here still all zero
    // from SetUp, so the check covers filled lists too.
    g_dirty_ram_block_log_seq = g_dirty_ram_flow_log_seq = g_dirty_ram_insn_log_seq = 1;
    // Kept by hand, so a new command is covered once it is added here. State left by one handler
    // carries over to the next, which does no harm because just the form of a reply is checked.
    const DebugCommandHandler all[] = {
        handle_dirty_ram_stats,      handle_dirty_ram_unsupported, handle_dirty_block_log,
        handle_dirty_flow_log,       handle_dirty_insn_log,        handle_dirty_block_dump_file,
        handle_dirty_insn_dump_file, handle_dirty_insn_gate,       handle_insn_freeze,
        handle_insn_freeze_status,   handle_insn_freeze_target,    handle_insn_freeze_snapshot};
    // The second line gives text where numbers are expected, and a negative bound. Its path is a
    // plain name, so the dumps still write a file instead of stopping at the name check.
    for (const char* line :
         {"{}", "{\"lo\":\"x\",\"hi\":-1,\"skip\":\"y\",\"nth\":\"q\",\"path\":\"p.json\"}"})
        for (DebugCommandHandler h : all) {
            const std::string r = run(h, line);
            EXPECT_TRUE(reply_json::is_one_value(r)) << r;
        }
}

}  // namespace
