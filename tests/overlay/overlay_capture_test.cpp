// Overlay capture: byte-exact capture files, the commit rules of the store,
// its history and addendum, the DMA hooks and their bitmap clearing, and
// autocapture's pacing, futility backoff, refusals and shutdown on a stepped
// clock with a fake code provider.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_capture_internal.h"
#include "support/interp_harness.h"
#include "support/test_paths.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

using karvo_test::slurp;

using karvo_test::spit;

// A final line feed adds no empty last element, so "a\n" gives one line; text after the last line
// feed still counts as a line. The addendum tests rely on this when they take the size as the
// number of records.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

// One bit stands for one 4-byte word, so a uint32_t covers 128 bytes. Address 0x100008 lands in
// element 0x2000 (0x100008 >> 7), bit 2. The index is a physical address; segment bits such as
// 0x80000000 must be stripped before the call.
void set_bit(uint32_t* bm, uint32_t phys) {
    bm[phys >> 7] |= 1u << ((phys >> 2) & 31u);
}
bool get_bit(const uint32_t* bm, uint32_t phys) {
    return (bm[phys >> 7] >> ((phys >> 2) & 31u)) & 1u;
}
// The pc bitmap and the page bitmap have to agree, so a test marks code through here and not with
// set_bit alone. The page bitmap has one bit per 4 KB page and 128 KB per element: 0x150000 is
// element 10, bit 16.
void mark_executed(uint32_t phys) {
    set_bit(g_dirty_ram_exec_pc_bitmap, phys);
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31u);
}
// An entry is recorded twice: in the bitmap that ignores the segment and in the one for its
// segment. Index 0 is listed as kuseg, 1 as kseg0 and 2 as kseg1, as the golden window test shows.
// No executed bit is set, so an entry can exist on a page that never ran.
void mark_entry(uint32_t phys, int seg) {
    set_bit(g_dirty_ram_dispatch_pc_bitmap, phys);
    set_bit(g_dirty_ram_dispatch_seg_bitmap[seg], phys);
}
// sizeof gives the full size here because these are real arrays; the last memset clears the
// bitmaps of the three segments in one go. If one of them became a pointer, just its first few
// bytes would be cleared.
void clear_bitmaps() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
}

// The page selection of every executed page in RAM, from the live bitmaps.
std::vector<uint32_t> live_pages() {
    std::vector<uint32_t> pages(dirty_ram_get_bitmap_word_count());
    ovlcap::capture_executed_pages(pages.data(), (uint32_t)pages.size(), g_dirty_ram_exec_pc_bitmap, 0,
                                   g_psx_ram_size, 0);
    return pages;
}

// base64 of n zero bytes.
std::string zeros_b64(size_t n) {
    // The integer division comes first, so only full groups of three bytes count here. For n =
    // 4100 that is 1366 groups or 5464 letters, and the remainder of 2 adds "AAA=", 5468
    // characters in total.
    std::string s(n / 3 * 4, 'A');
    if (n % 3 == 1) s += "AA==";
    if (n % 3 == 2) s += "AAA=";
    return s;
}

// Stepped clock for autocapture and the preserve writer's pauses.
struct StepClock {
    // Both counters start well above zero, and SetUp puts them back to these values. They move
    // only when a test steps them, which makes the frame and millisecond distances in the pacing
    // tests exact.
    uint64_t frame = 1000;
    uint64_t ms = 100000;
};
StepClock g_clock;
uint64_t clock_frame(void*) {
    return g_clock.frame;
}
uint64_t clock_ms(void*) {
    return g_clock.ms;
}
// Sleeps a real millisecond whatever length is asked for, so a waiting writer gives up the
// processor but long retry pauses pass quickly. g_clock does not advance here.
void clock_sleep(void*, uint32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
const OverlayCaptureClock kStepClock = {clock_frame, clock_ms, clock_sleep, nullptr};

class Capture : public ::testing::Test {
protected:
    CPUState cpu{};
    // tmp must stay declared before dir: members are initialised in declaration order, and dir
    // takes its path from tmp.
    karvo_test::TempDir tmp;
    fs::path dir = tmp.path();
    fs::path store;

    void SetUp() override {
        interp_boot(&cpu);
        fntrace_restore_game_started(0);
        // The reset comes before the clock, the path and the enable flag are set. Tests that reset
        // again in the middle repeat those settings afterwards in the same order.
        overlay_capture_reset_for_tests();
        overlay_capture_set_clock_for_tests(&kStepClock);
        g_clock = StepClock{};
        clear_bitmaps();
        store = dir / "overlay_captures.json";
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
        overlay_capture_set_enabled(1);
    }
    // The bitmaps and the game-started flag are process globals, so they are put back here for
    // whatever test runs next. This happens before tmp is destroyed, since members outlive
    // TearDown.
    void TearDown() override {
        overlay_capture_reset_for_tests();
        fntrace_restore_game_started(0);
        clear_bitmaps();
    }
    // The first region after the game started activates capture.
    void activate() {
        // The flag has to be set before the DMA: a region that arrives earlier is dropped and
        // activates nothing. The four bytes leave one recorded region behind but mark no executed
        // page, so they add no window to a snapshot.
        fntrace_restore_game_started(1);
        static const uint8_t kBytes[4] = {1, 2, 3, 4};
        overlay_capture_on_dma(0x1F0000u, 4, kBytes);
        ASSERT_EQ(overlay_capture_is_active(), 1);
    }
    // With the error code overload a missing history folder gives an empty list instead of an
    // exception. The sort is needed because directory iteration has no defined order.
    std::vector<fs::path> history_files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(store.string() + ".d", ec)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string addendum() const { return slurp(dir / "overlay_captures.addendum.jsonl"); }
};

TEST_F(Capture, snapshot_without_pages_is_the_five_byte_file) {
    activate();
    overlay_capture_write_json();
    EXPECT_EQ(slurp(store), std::string("[\n\n]\n"));
}

// SetUp has already set the path and enabled capture, so the missing activation is the one thing
// that holds the write back.
TEST_F(Capture, manual_write_before_activation_writes_nothing) {
    overlay_capture_write_json();
    EXPECT_FALSE(fs::exists(store));
}

TEST_F(Capture, window_golden_with_guard_word_and_segment_lists) {
    activate();
    // One page plus the 4-byte guard word, 0x1004 or 4100 bytes, is zeroed so that the expected
    // base64 can be computed by zeros_b64.
    std::memset(memory_get_ram_ptr() + 0x100000u, 0, 0x1004u);
    mark_executed(0x100000u);
    mark_executed(0x100008u);
    // Segment 1 is marked before segment 0 on purpose: the file lists segments in a fixed order,
    // not in the order of marking. Both marks share one physical address, so dispatch_entry_pcs
    // names it once, as 0x80100000.
    mark_entry(0x100000u, 1);
    mark_entry(0x100000u, 0);
    // The guard word is part of the window for entries too: 0x80101000 shows up in
    // dispatch_entry_pcs, in the kseg1 list as 0xA0101000 and in the seeds. The seeds follow the
    // entries, so the executed 0x80100008 is not among them.
    mark_entry(0x101000u, 2);  // the guard word: an entry on a page that never ran
    overlay_capture_write_json();
    const std::string want =
        std::string("[\n") +
        "  {\n"
        "    \"schema\": \"karvo overlay capture v3\",\n"
        "    \"load_addr\": \"0x80100000\",\n"
        "    \"size\": 4100,\n"
        "    \"guard_bytes\": 4,\n"
        "    \"bytes_b64\": \"" +
        zeros_b64(4100) +
        "\",\n"
        "    \"executed_pcs\": [\"0x80100000\", \"0x80100008\"],\n"
        "    \"dispatch_entry_pcs\": [\"0x80100000\", \"0x80101000\"],\n"
        "    \"dispatch_entry_segments\": {\"kuseg\": [\"0x00100000\"], \"kseg0\": [\"0x80100000\"], "
        "\"kseg1\": [\"0xA0101000\"]},\n"
        "    \"function_entry_pcs\": [],\n"
        "    \"seeds\": [\"0x80100000\", \"0x80101000\"]\n"
        "  }\n]\n";
    EXPECT_EQ(slurp(store), want);
}

TEST_F(Capture, window_at_ram_end_has_no_guard_word) {
    activate();
    // The last page ends at the end of RAM, so there is no following word to read as a guard. The
    // window is then 4096 bytes long instead of 4100.
    const uint32_t last = g_psx_ram_size - 4096u;
    mark_executed(last + 4);
    overlay_capture_write_json();
    const std::string got = slurp(store);
    EXPECT_NE(got.find("\"load_addr\": \"0x801FF000\""), std::string::npos) << got.substr(0, 200);
    EXPECT_NE(got.find("\"size\": 4096,\n    \"guard_bytes\": 0,"), std::string::npos);
    // 4096 bytes: 1365 full groups and one with two pad signs.
    const size_t b = got.find("\"bytes_b64\": \"") + 14;
    // 1365 groups of three cover 4095 bytes, and the one byte left needs a padded group: 1366 × 4
    // = 5464 characters. The offset 14 added above is the length of the key with its colon, space
    // and opening quote.
    EXPECT_EQ(got.find('"', b) - b, 5464u);
    EXPECT_EQ(got.substr(got.find('"', b) - 2, 2), "==");
}

TEST_F(Capture, runs_split_at_64k_and_at_the_overlay_floor) {
    activate();
    const uint32_t floor_page = g_overlay_region_floor / 4096u;
    // A null address means that the case does not pin it. The floor case leaves both out because
    // its pages follow from g_overlay_region_floor.
    struct Case {
        uint32_t a, b;               // two adjacent executed pages
        const char *first, *second;  // load addresses of the two windows
    } cases[] = {
        {15, 16, "\"0x8000F000\"", "\"0x80010000\""},
        {floor_page - 1, floor_page, nullptr, nullptr},
        {0x50, 0x51, "\"0x80050000\"", nullptr},  // no boundary: one window
    };
    for (const Case& c : cases) {
        clear_bitmaps();
        std::error_code ec;
        // The store of the previous case must go, or a write that produced nothing would be judged
        // by the old file.
        fs::remove(store, ec);
        // The last word of page a and the first word of page b are executed, so the two addresses
        // are direct neighbours. Only the page boundary between them can be the cause of a split.
        mark_executed(c.a * 4096u + 0xFFCu);
        mark_executed(c.b * 4096u);
        overlay_capture_write_json();
        const std::string got = slurp(store);
        size_t windows = 0;
        for (size_t at = got.find("\"schema\""); at != std::string::npos; at = got.find("\"schema\"", at + 1))
            windows++;
        // Covers just the boundaries in the table: page 16 starts at physical 0x10000, and
        // floor_page is the first page at the overlay floor.
        const bool split = c.a + 1 == 16 || c.b == floor_page;
        EXPECT_EQ(windows, split ? 2u : 1u) << c.a;
        char a_addr[16], b_addr[16];
        std::snprintf(a_addr, sizeof a_addr, "\"0x%08X\"", 0x80000000u | c.a * 4096u);
        std::snprintf(b_addr, sizeof b_addr, "\"0x%08X\"", 0x80000000u | c.b * 4096u);
        if (c.first) {
            EXPECT_STREQ(a_addr, c.first);
        }
        if (c.second) {
            EXPECT_STREQ(b_addr, c.second);
        }
        EXPECT_NE(got.find(std::string("\"load_addr\": ") + a_addr), std::string::npos);
        // The second page's address may appear as a load address only when the run was split; in a
        // joined run it lies inside the first window.
        EXPECT_EQ(got.find(std::string("\"load_addr\": ") + b_addr) != std::string::npos, split);
        if (split) {
            // The first window's guard word is the second page's first word,
            // executed: it is listed in both windows.
            EXPECT_NE(got.find("\"size\": 4100,\n    \"guard_bytes\": 4,"), std::string::npos);
            const size_t second = got.find(std::string("\"load_addr\": ") + b_addr);
            char last_word[16];
            std::snprintf(last_word, sizeof last_word, "\"0x%08X\"", 0x80000000u | (c.a * 4096u + 0xFFCu));
            // The closing bracket in the pattern makes the list complete: these two addresses and
            // no third. If the pattern is missing, find returns npos, the largest size_t, so the
            // comparison with the second window's position fails as well.
            const size_t listed =
                got.find(std::string("\"executed_pcs\": [") + last_word + ", " + b_addr + "]");
            EXPECT_LT(listed, second);
            EXPECT_NE(got.find("},\n  {\n"), std::string::npos);
        } else {
            // Two pages and one guard word: 2 × 4096 + 4 = 8196.
            EXPECT_NE(got.find("\"size\": 8196,"), std::string::npos);
        }
    }
}

TEST_F(Capture, same_bytes_twice_keep_one_history_file_and_one_line) {
    // The name holds a dot and a space on purpose: both come out as underscores in the addendum.
    // No persist folder is given, which selects the version 1 record.
    overlay_capture_configure_history(1, nullptr, "SLUS.000 99");
    activate();
    mark_executed(0x120000u);
    overlay_capture_write_json();
    const std::string first = slurp(store);
    // The second write has the signature of the newest record, so it adds neither a history file
    // nor an addendum line, and it uses up no sequence number: the last of the four writes in this
    // test is recorded as sequence 3.
    overlay_capture_write_json();
    EXPECT_EQ(slurp(store), first);
    EXPECT_EQ(history_files().size(), 1u);
    auto lines = lines_of(addendum());
    ASSERT_EQ(lines.size(), 1u);
    // The signature is taken over the exact bytes of the store file. The history file is named by
    // it in 16 upper-case hex digits, and the record repeats it as fnv64.
    const uint64_t sig = overlay_capture_sig_bytes(first.data(), first.size());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", (unsigned long long)sig);
    EXPECT_EQ(history_files()[0].filename().string(), std::string(hex) + ".json");
    EXPECT_EQ(
        lines[0].rfind(
            "{\"schema\":\"karvo overlay capture addendum v1\",\"game\":\"SLUS_000_99\",\"session\":\"", 0),
        0u)
        << lines[0];
    EXPECT_NE(lines[0].find(
                  std::string(",\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"") + hex +
                  "\",\"captures\":[{\"schema\":\"karvo overlay capture v3\",\"load_addr\":\"0x80120000\""),
              std::string::npos)
        << lines[0];
    // The addendum holds the same capture data without the spaces and line breaks of the store
    // file. It must stay on one line, because a record ends at its line feed.
    EXPECT_EQ(lines[0].find(", "), std::string::npos);
    EXPECT_EQ(lines[0].find(": "), std::string::npos);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 5), "[]}]}");

    // Other bytes, then the first bytes again: a line each, still one file
    // for the first signature.
    mark_executed(0x130000u);
    overlay_capture_write_json();
    clear_bitmaps();
    mark_executed(0x120000u);
    // The repeat check looks at the latest record and not at the whole history: these bytes were
    // recorded before, but other bytes came in between, so a new line is due. The history file is
    // found by its signature and used again.
    overlay_capture_write_json();
    EXPECT_EQ(slurp(store), first);
    EXPECT_EQ(history_files().size(), 2u);
    lines = lines_of(addendum());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find(std::string("\"sequence\":3,")), std::string::npos);
    EXPECT_NE(lines[2].find(hex), std::string::npos);
}

TEST_F(Capture, lower_sequence_finishing_later_keeps_the_store) {
    overlay_capture_configure_history(1, "", "");
    activate();
    // Calls the commit directly, so the test can choose the sequence number and play a slow writer
    // that finishes after a newer one. The page number changes the load address, which gives each
    // commit different bytes and so a different signature.
    auto commit = [&](uint32_t page, uint64_t seq) {
        clear_bitmaps();
        mark_executed(page * 4096u);
        const std::vector<uint32_t> pages = live_pages();
        return ovlcap::write_and_commit_snapshot(
            (uint32_t)pages.size(), pages.data(), g_dirty_ram_dispatch_pc_bitmap, &g_dirty_ram_dispatch_seg_bitmap[0][0],
            g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), g_psx_ram_size, "autocap", seq);
    };
    const uint64_t high = commit(0x140, 10);
    const std::string newest = slurp(store);
    // Sequence 5 arrives after sequence 10. The commit still succeeds and returns its signature,
    // and the snapshot goes into the history and the addendum, but the store keeps the bytes of
    // sequence 10.
    const uint64_t low = commit(0x150, 5);
    ASSERT_NE(high, 0u);
    ASSERT_NE(low, 0u);
    EXPECT_NE(high, low);
    EXPECT_EQ(slurp(store), newest);
    EXPECT_EQ(history_files().size(), 2u);
    const auto lines = lines_of(addendum());
    ASSERT_EQ(lines.size(), 2u);
    // An empty game name is written as UNKNOWN.
    EXPECT_NE(lines[0].find("\"game\":\"UNKNOWN\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"load_addr\":\"0x80150000\""), std::string::npos);
    // No temporary is left behind.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(Capture, other_bytes_under_the_signature_name_get_a_numbered_name) {
    activate();
    mark_executed(0x160000u);
    const std::vector<uint32_t> pages = live_pages();
    const fs::path temp = dir / "pending.tmp";
    ASSERT_EQ(ovlcap::write_json_snapshot(temp.c_str(), (uint32_t)pages.size(), pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                          &g_dirty_ram_dispatch_seg_bitmap[0][0], g_dirty_ram_exec_pc_bitmap,
                                          memory_get_ram_ptr(), g_psx_ram_size),
              1);
    const std::string bytes = slurp(temp);
    const uint64_t sig = overlay_capture_file_sig(temp.c_str());
    ASSERT_EQ(sig, overlay_capture_sig_bytes(bytes.data(), bytes.size()));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", (unsigned long long)sig);
    fs::create_directory(store.string() + ".d");
    const fs::path squatter = fs::path(store.string() + ".d") / (std::string(hex) + ".json");
    // Puts a file with other content under the name that the signature calls for. The commit has
    // to compare bytes before it reuses a history file, and it must not overwrite this one; the
    // suffix -1 is the first alternative name.
    spit(squatter, "other bytes");
    EXPECT_EQ(ovlcap::capture_commit_temp(temp.c_str(), "autocap", 1), sig);
    EXPECT_EQ(slurp(squatter), "other bytes");
    EXPECT_EQ(slurp(fs::path(store.string() + ".d") / (std::string(hex) + "-1.json")), bytes);
    EXPECT_EQ(slurp(store), bytes);
    // The commit takes over the temporary: after success it is gone, so a caller must not use the
    // path again.
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(Capture, addendum_without_final_line_feed_gets_one_first) {
    overlay_capture_configure_history(1, nullptr, "G");
    // An addendum can end in the middle of a line. Without the extra line feed the next record
    // would be glued to the old text and neither could be read as a line of its own.
    spit(dir / "overlay_captures.addendum.jsonl", "{\"old\":1}");
    activate();
    mark_executed(0x170000u);
    overlay_capture_write_json();
    const std::string a = addendum();
    ASSERT_EQ(a.rfind("{\"old\":1}\n{\"schema\":", 0), 0u) << a.substr(0, 80);
    EXPECT_EQ(a.back(), '\n');
    EXPECT_EQ(lines_of(a).size(), 2u);
}

TEST_F(Capture, persisted_copy_named_by_game_session_and_record) {
    const fs::path keep = dir / "keep";
    fs::create_directory(keep);
    overlay_capture_configure_history(1, keep.c_str(), "A.B");
    activate();
    mark_executed(0x180000u);
    overlay_capture_write_json();
    const auto lines = lines_of(addendum());
    ASSERT_EQ(lines.size(), 1u);
    // With a usable persist folder the record is version 2 and ends with a snapshot field that
    // holds the path of the copy. The 0001 in the file name is the number of the record.
    EXPECT_NE(lines[0].find("\"schema\":\"karvo overlay capture addendum v2\",\"game\":\"A_B\""),
              std::string::npos);
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(keep)) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    const std::string name = copies[0].filename().string();
    EXPECT_EQ(name.rfind("A_B_", 0), 0u) << name;
    EXPECT_NE(name.find("_0001_"), std::string::npos) << name;
    EXPECT_EQ(slurp(copies[0]), slurp(store));
    EXPECT_NE(lines[0].find("\"snapshot\":\"" + copies[0].string() + "\"}"), std::string::npos);

    // An unwritable folder: version 1 lines, and the same signature again.
    fs::remove_all(keep);
    overlay_capture_configure_history(1, (dir / "gone" / "deeper").c_str(), "A.B");
    // The bytes are still those of the first write. With a working history the second of these
    // calls would be skipped as a repeat; while the copy cannot be made, both add a line, which
    // gives three in total.
    overlay_capture_write_json();
    overlay_capture_write_json();
    const auto again = lines_of(addendum());
    ASSERT_EQ(again.size(), 3u);
    EXPECT_NE(again[1].find("addendum v1"), std::string::npos);
    EXPECT_NE(again[2].find("addendum v1"), std::string::npos);
}

TEST_F(Capture, path_limit_is_767_characters) {
    // 767 characters and the terminating null fill 768 bytes. The 768 in the message is the length
    // of the refused path without its null.
    const std::string ok(767, 'a'), too_long(768, 'a');
    EXPECT_EQ(overlay_capture_set_path(ok.c_str()), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(too_long.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "karvo: overlay capture path is too long (768 bytes)\n");
    // A refused path leaves the previous one in force.
    EXPECT_EQ(std::string(ovlcap::s_capture_path), ok);
}

TEST_F(Capture, regions_record_after_game_start_and_same_bytes_change_nothing) {
    const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Before the game has started the region is not even counted, and the same call counts after
    // the flag is set.
    overlay_capture_on_dma(0x1000u, 8, a);  // before the game proper
    EXPECT_EQ(overlay_capture_count(), 0u);
    EXPECT_EQ(overlay_capture_is_active(), 0);
    fntrace_restore_game_started(1);
    overlay_capture_on_dma(0x1000u, 8, a);
    EXPECT_EQ(overlay_capture_count(), 1u);
    const uint32_t crc_a = overlay_capture_get_region_crc(0x1000u, 8);
    overlay_capture_on_dma(0x1000u, 8, a);
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_EQ(overlay_capture_get_region_crc(0x1000u, 8), crc_a);
    // A region is identified by its start address: new bytes at 0x1000 replace the record and its
    // checksum, and the count stays at 1. Only the DMA to 0x2000 raises it to 2.
    overlay_capture_on_dma(0x1000u, 8, b);
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_NE(overlay_capture_get_region_crc(0x1000u, 8), crc_a);
    overlay_capture_on_dma(0x1000u, 4, b);  // another length replaces the record too
    EXPECT_EQ(overlay_capture_count(), 1u);
    overlay_capture_on_dma(0x2000u, 8, a);
    EXPECT_EQ(overlay_capture_count(), 2u);
}

// Bits of one page in each of the five bitmaps.
struct PageBits {
    bool exec, dispatch, seg0, seg1, seg2, page;
};
// A page has 1024 instruction words, which is 32 elements of a pc bitmap. Page 0x102 uses elements
// 0x2040 to 0x205F. The flags are ORed over that range, so a false flag proves that no bit of the
// page is left.
PageBits page_bits(uint32_t page) {
    PageBits p{};
    for (uint32_t w = 0; w < 32; w++) {
        const uint32_t i = page * 32u + w;
        p.exec |= g_dirty_ram_exec_pc_bitmap[i] != 0;
        p.dispatch |= g_dirty_ram_dispatch_pc_bitmap[i] != 0;
        p.seg0 |= g_dirty_ram_dispatch_seg_bitmap[0][i] != 0;
        p.seg1 |= g_dirty_ram_dispatch_seg_bitmap[1][i] != 0;
        p.seg2 |= g_dirty_ram_dispatch_seg_bitmap[2][i] != 0;
    }
    p.page = (g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31u)) & 1u;
    return p;
}

TEST_F(Capture, preserve_clears_bitmaps_whatever_the_write_does) {
    struct Case {
        const char* name;
        bool store_ok;  // the store's folder exists
        bool threads;   // the preserve writer can run
        const char* reason;
    } cases[] = {
        {"queued", true, true, "preserve-outgoing"},
        {"sync", true, false, "preserve-sync-fallback"},
        {"queued, failing", false, true, nullptr},
        {"sync, failing", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_capture_reset_for_tests();
        overlay_capture_set_clock_for_tests(&kStepClock);
        clear_bitmaps();
        std::error_code ec;
        // Removes the store, the history and the addendum of the previous case, so a reason found
        // below was written by this one.
        fs::remove_all(dir, ec);
        fs::create_directory(dir);
        const fs::path path = c.store_ok ? store : dir / "missing" / "overlay_captures.json";
        ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
        overlay_capture_set_enabled(1);
        overlay_capture_configure_history(1, nullptr, "G");
        activate();
        // Comes after the reset at the top of the loop and is set to 0 or 1 in every case, so no
        // case depends on the setting of the one before.
        overlay_capture_fail_threads_for_tests(c.threads ? 0 : 1);
        // Executed code on pages 0x101, 0x102 and 0x105; the DMA covers
        // 0x102..0x103, so 0x101 and 0x104 are its neighbours.
        for (uint32_t page : {0x101u, 0x102u, 0x105u}) {
            mark_executed(page * 4096u + 8);
            mark_entry(page * 4096u + 8, 0);
            mark_entry(page * 4096u + 8, 1);
            mark_entry(page * 4096u + 8, 2);
        }
        testing::internal::CaptureStderr();
        // The address is given in kseg0 form, while the bitmaps are indexed by physical address:
        // 0x80102000 with length 0x2000 means pages 0x102 and 0x103.
        overlay_capture_before_dma(0x80102000u, 0x2000u);
        // Checked before the wait: the bits must be gone when before_dma returns, even if the
        // writer has not finished or will fail. Stale bits would describe code that the DMA is
        // about to overwrite. The snapshot therefore has to keep the marks from before the
        // clearing.
        for (uint32_t page : {0x102u, 0x103u}) {
            const PageBits p = page_bits(page);
            EXPECT_FALSE(p.exec || p.dispatch || p.seg0 || p.seg1 || p.seg2 || p.page) << page;
        }
        for (uint32_t page : {0x101u, 0x105u}) {
            const PageBits p = page_bits(page);
            EXPECT_TRUE(p.exec && p.dispatch && p.seg0 && p.seg1 && p.seg2 && p.page) << page;
        }
        // The queued writer reports its failure only after its retries, so the wait has to come
        // before stderr and the files are read.
        overlay_capture_wait_pending();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.reason) {
            const std::string a = addendum();
            EXPECT_NE(a.find(std::string("\"reason\":\"") + c.reason + "\""), std::string::npos)
                << a.substr(0, 300);
            // The snapshot holds the executed neighbour before and the DMA's
            // executed page; the empty neighbour after and page 0x105 are left out.
            const std::string s = slurp(store);
            // Pages 0x101 and 0x102 form one run: 2 × 4096 bytes plus the guard word make 8196.
            EXPECT_NE(s.find("\"load_addr\": \"0x80101000\",\n    \"size\": 8196,"), std::string::npos);
            EXPECT_EQ(s.find("0x80105008\""), std::string::npos);
            EXPECT_EQ(err, "");
        } else if (c.threads) {
            // Without a store folder the queued path and the synchronous one end in different
            // messages. In both cases the bitmaps were cleared all the same, as checked above.
            EXPECT_NE(
                err.find(
                    "karvo: ERROR: outgoing overlay snapshot could not be retained after shutdown retries"),
                std::string::npos)
                << err;
        } else {
            EXPECT_NE(
                err.find(
                    "karvo: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
                std::string::npos)
                << err;
        }
    }
}

TEST_F(Capture, dma_over_pages_without_executed_code_touches_nothing) {
    activate();
    mark_entry(0x110000u, 0);
    mark_executed(0x112000u);
    // An entry without executed code is no reason to preserve anything: the mark stays, and no
    // file is written. The executed page 0x112 begins right where the range ends and must not
    // count as part of it.
    overlay_capture_before_dma(0x110000u, 0x2000u);  // pages 0x110, 0x111
    EXPECT_TRUE(get_bit(g_dirty_ram_dispatch_pc_bitmap, 0x110000u));
    EXPECT_TRUE(get_bit(g_dirty_ram_exec_pc_bitmap, 0x112000u));
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(store));
    // A length that passes the end of RAM stops there.
    mark_executed(g_psx_ram_size - 4);
    // Start plus length does not fit in 32 bits: 0x1FFFF8 + 0xFFFFFFF0 wraps to 0x1FFFE8, which is
    // below the start. The range has to be cut at the end of RAM before such a sum is used. The
    // last page is cleared, and page 0x112 shows that nothing lower was touched.
    overlay_capture_before_dma(g_psx_ram_size - 8, 0xFFFFFFF0u);
    EXPECT_FALSE(get_bit(g_dirty_ram_exec_pc_bitmap, g_psx_ram_size - 4));
    EXPECT_TRUE(get_bit(g_dirty_ram_exec_pc_bitmap, 0x112000u));
}

TEST_F(Capture, persist_folder_stays_inside_the_project) {
    const fs::path root = dir / "project";
    fs::create_directories(root / "real");
    // A link inside the project that leads out of it: out/escape looks relative and harmless as
    // text, so the check has to resolve links and not just look for ".." or a leading slash.
    fs::create_directory_symlink("/tmp", root / "out");
    char out[4096], err[256];
    struct Case {
        const char* rel;
        int ok;
    } cases[] = {{"caps/history", 1}, {"real", 1}, {"out/escape", 0}, {"../x", 0}, {"/abs", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(overlay_capture_resolve_persist_dir(root.c_str(), c.rel, out, sizeof out, err, sizeof err),
                  c.ok)
            << err;
        if (c.ok) {
            // canonical needs an existing path, so this also shows that the call created
            // caps/history itself. The result is absolute with links resolved.
            EXPECT_EQ(std::string(out), fs::canonical(root / c.rel).string());
            EXPECT_TRUE(fs::is_directory(out));
        } else {
            // On refusal the output is an empty string, not a partly built path, and the message
            // is filled in.
            EXPECT_STREQ(out, "");
            EXPECT_NE(std::string(err), "");
        }
    }
    // The refusal has to come before any folder is created, or the link would already have led the
    // call outside.
    EXPECT_FALSE(fs::exists("/tmp/escape"));
}

// ---- autocapture ----

struct FakeProvider {
    std::atomic<int> accept{1};
    std::atomic<int> busy{0};
    std::vector<uint64_t> asked;  // frames of request calls
};
// The provider callbacks take no context argument, so they reach the current test's fake through
// this global. SetUp must set it before the first tick.
FakeProvider* g_fake;
int fake_request() {
    // The frame is noted before the answer is known, so asked holds refused requests as well.
    g_fake->asked.push_back(g_clock.frame);
    return g_fake->accept.load();
}
int fake_busy() {
    return g_fake->busy.load();
}

class Autocapture : public Capture {
protected:
    FakeProvider fake;
    void SetUp() override {
        // The base SetUp resets capture, so it has to run before the provider is installed and
        // autocapture is enabled.
        Capture::SetUp();
        g_fake = &fake;
        static const OverlayCaptureProvider kFake = {fake_request, fake_busy};
        overlay_autocapture_set_provider_for_tests(&kFake);
        overlay_autocapture_set_enabled(1);
    }
    // One host frame under heavy interpretation; waits for a writer the
    // tick started, so the next tick sees it finished.
    void frame(uint64_t ms_step) {
        // 200 dispatches a frame keep the load high enough for sampling to count as heavy, and the
        // fixed address means that the captured bytes stay the same unless a test marks more
        // pages.
        g_dirty_window_dispatches += 200;
        mark_executed(0x150000u);
        overlay_autocapture_tick();
        int state = 0;
        for (int i = 0; i < 5000; i++) {
            // State 1 means that a writer is running. The loop polls for up to 5000 steps of a
            // real millisecond, so a stuck writer fails the assertion below instead of hanging the
            // test.
            overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
            if (state != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(state, 1);
        // The clock moves after the tick. Tests that want the frame of an event therefore read
        // g_clock before they call frame.
        g_clock.frame++;
        g_clock.ms += ms_step;
    }
    uint64_t seq() const { return ovlcap::s_snapshot_seq.load(); }
};

TEST_F(Autocapture, disabled_until_capture_is_active) {
    // activate is not called, so each tick stops at the first gate: no sample is taken and no
    // snapshot number is used.
    for (int i = 0; i < 3; i++) frame(16);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u);
    EXPECT_EQ(seq(), 0u);
}

TEST_F(Autocapture, pacing_300_frames_or_5000_ms_whichever_first) {
    struct Case {
        uint64_t ms_per_frame;
        // At 1 ms a frame, 300 frames take 300 ms and the frame limit is reached first. At 100 ms
        // a frame, 5000 ms pass in 50 frames and the time limit wins.
        uint64_t min_frames;  // closest allowed gap
    } cases[] = {{1, 300}, {100, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms_per_frame);
        overlay_capture_reset_for_tests();
        overlay_capture_set_clock_for_tests(&kStepClock);
        static const OverlayCaptureProvider kFake = {fake_request, fake_busy};
        overlay_autocapture_set_provider_for_tests(&kFake);
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
        overlay_capture_set_enabled(1);
        overlay_autocapture_set_enabled(1);
        activate();
        fake.asked.clear();
        std::vector<std::pair<uint64_t, uint64_t>> snaps;  // frame, ms
        for (int i = 0; i < 2000; i++) {
            const uint64_t before = seq();
            // Taken before the tick, because frame moves the clock on before the change of seq can
            // be seen.
            const uint64_t f = g_clock.frame, t = g_clock.ms;
            // A page of its own for every snapshot: no hand-over is futile.
            mark_executed(0x160000u + (uint32_t)(seq() % 64) * 4096u);
            frame(c.ms_per_frame);
            if (seq() != before) snaps.push_back({f, t});
        }
        ASSERT_GE(snaps.size(), 3u);
        for (size_t i = 1; i < snaps.size(); i++) {
            const uint64_t df = snaps[i].first - snaps[i - 1].first,
                           dt = snaps[i].second - snaps[i - 1].second;
            EXPECT_TRUE(df >= 300 || dt >= 5000) << df << " frames, " << dt << " ms";
            EXPECT_GE(df, c.min_frames);
            // The 130 frames of slack leave room for the sampling interval of 120 frames that the
            // busy test counts: a limit may run out just after a sample.
            EXPECT_LE(df, c.min_frames + 130) << "paced far beyond the limit";
        }
        // The last snapshot may not have been handed over yet when the loop ends, hence the one
        // missing request that is allowed.
        EXPECT_GE(fake.asked.size() + 1, snaps.size());
    }
}

TEST_F(Autocapture, no_snapshot_while_the_provider_is_busy) {
    activate();
    fake.busy = 1;
    int sampled = 0;
    for (int i = 0; i < 400; i++) {
        frame(16);
        // The gate name is "none" on a tick that sampled and found nothing else in the way, so the
        // comparison adds 1 for such a tick. Four samples 120 frames apart span 360 of the 400
        // frames.
        sampled += std::string(overlay_autocapture_gate_name()) == "none";
    }
    EXPECT_EQ(seq(), 0u);
    EXPECT_EQ(sampled, 4);  // every 120 frames (16 ms each): a sample, no snapshot
    uint64_t delta = 0;
    overlay_autocapture_get_status(nullptr, nullptr, &delta);
    EXPECT_GE(delta, 128u);
    fake.busy = 0;
    // The snapshot must follow within about one sampling interval after the provider is free
    // again.
    for (int i = 0; i < 130 && seq() == 0; i++) frame(16);
    EXPECT_EQ(seq(), 1u);
}

TEST_F(Autocapture, identical_captures_double_the_backoff_up_to_64) {
    activate();
    std::vector<int> backoffs;
    std::vector<uint64_t> snap_frames;
    int last_futile = 0;
    // Seven futile results need eight snapshots. The gaps add up to (1 + 2 + 4 + 8 + 16 + 32 + 64)
    // × 300 = 38100 frames, so 60000 leaves room and still ends the loop if the backoff never
    // grows.
    for (int i = 0; i < 60000 && backoffs.size() < 7; i++) {
        const uint64_t before = seq(), f = g_clock.frame;
        frame(1);
        if (seq() != before) snap_frames.push_back(f);
        int backoff = 0, futile = 0;
        overlay_autocapture_get_futility(&backoff, &futile);
        // The futile count changes once for each capture that matches the one handed over, so the
        // backoff is noted once per result and not once per frame. This is why the second 64 is
        // visible at the cap.
        if (futile != last_futile) {
            backoffs.push_back(backoff);
            last_futile = futile;
        }
    }
    EXPECT_EQ(backoffs, (std::vector<int>{2, 4, 8, 16, 32, 64, 64}));
    EXPECT_EQ(fake.asked.size(), 1u);  // only the first capture was handed over
    uint32_t accepted = 0;
    overlay_autocapture_get_status(nullptr, &accepted, nullptr);
    EXPECT_EQ(accepted, 1u);
    // Each futile hand-over pushes the next snapshot out by multiplier × 300 frames.
    ASSERT_GE(snap_frames.size(), 8u);
    // Entry i is the multiplier in force between snapshots i - 1 and i; entry 0 is not read. The
    // first capture was accepted, so the second waits 1 × 300 frames; that one is futile, and the
    // third waits 2 × 300.
    const int mult[] = {1, 1, 2, 4, 8, 16, 32, 64};
    for (size_t i = 1; i < 8; i++)
        EXPECT_GE(snap_frames[i] - snap_frames[i - 1], (uint64_t)mult[i] * 300u) << i;
}

TEST_F(Autocapture, refused_hand_over_is_asked_again_after_6_to_60_frames) {
    activate();
    fake.accept = 0;
    // The twelve gaps add up to 450 frames, which leaves 350 of the 800 for the first snapshot to
    // be taken and written.
    for (int i = 0; i < 800 && fake.asked.size() < 13; i++) frame(1);
    ASSERT_GE(fake.asked.size(), 13u);
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < 13; i++) gaps.push_back(fake.asked[i] - fake.asked[i - 1]);
    // The wait grows by 6 frames with each refusal and stops growing at 60, which the tenth
    // refusal reaches.
    EXPECT_EQ(gaps, (std::vector<uint64_t>{6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60}));
    EXPECT_EQ(seq(), 1u);  // a pending capture blocks new snapshots
    EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
    int pending = 0, refused = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &refused);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(refused, 13);
}

TEST_F(Autocapture, failed_write_is_retried_and_preserved_at_exit) {
    overlay_capture_configure_history(1, nullptr, "G");
    // The parent folder does not exist, so each write fails, while taking the snapshot itself
    // succeeds.
    const fs::path away = dir / "missing" / "overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(away.c_str()), 1);
    activate();
    std::vector<uint64_t> join_frames;
    for (int i = 0; i < 400; i++) {
        const uint64_t f = g_clock.frame;
        frame(1);
        // write-join is the gate of the tick that collects a finished writer. Its frames mark the
        // ends of the attempts.
        if (std::string(overlay_autocapture_gate_name()) == "write-join") join_frames.push_back(f);
    }
    ASSERT_GE(join_frames.size(), 3u);
    // The same snapshot again after 6, 12, ... frames (plus the tick that starts it).
    EXPECT_EQ(join_frames[1] - join_frames[0], 7u);
    EXPECT_EQ(join_frames[2] - join_frames[1], 13u);
    // The retries write the snapshot already taken and do not start a new one: seq stays at 1, the
    // job stays pending, and the provider hears nothing of it.
    EXPECT_EQ(seq(), 1u);
    int job = 0, attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &job, &attempts, nullptr, nullptr);
    EXPECT_EQ(job, 1);
    EXPECT_GE(attempts, 3);
    EXPECT_TRUE(fake.asked.empty());

    // At exit the store is writable again: the preserve writer takes the job.
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    overlay_capture_configure_history(1, nullptr, "G");
    // Shutdown passes the pending job to the preserve writer instead of finishing it itself, so
    // the wait below must come before the files are read. The reason in the record shows which
    // writer did the work.
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    const std::string a = addendum();
    EXPECT_NE(a.find("\"reason\":\"preserve-outgoing\""), std::string::npos) << a.substr(0, 200);
    EXPECT_NE(slurp(store).find("\"load_addr\": \"0x80150000\""), std::string::npos);
}

TEST_F(Autocapture, shutdown_drops_a_finished_write_not_handed_over) {
    activate();
    fake.busy = 0;
    // Stops right after the tick that started the writer. frame has already waited for the writer
    // to finish, so one more call here would join it and lose the state under test.
    for (int i = 0; i < 200 && seq() == 0; i++) frame(1);
    ASSERT_EQ(seq(), 1u);
    // The writer finished (state 2) but no tick joined it yet.
    int state = 0;
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, 2);
    overlay_autocapture_shutdown();
    // Starts at 1 so that the 0 checked below must come from the call.
    int job = 1;
    overlay_autocapture_get_gates(nullptr, &state, &job, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(job, 0);
    overlay_capture_wait_pending();
    // A finished write is not offered to the provider at shutdown, unlike the failed one in the
    // test above, which is kept for the preserve writer.
    EXPECT_TRUE(fake.asked.empty());
}

}  // namespace
