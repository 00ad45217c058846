// Overlay, autocompile, event-ring and data-shard commands: the loader,
// capture store, event ring and data shards are put into known states
// through their own interfaces, and each reply is compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debug_image.h"
#include "debug/debug_overlay.h"
#include "debug/debug_request.h"
#include "reply_json_check.h"
#include "platform/env.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"
#include "state/event_ring.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Calls the handler directly and copies the reply out of the shared reply buffer by its length, so
// trailing newlines count in every comparison and a later call can't change a string already
// returned. The expected texts below spell out id 7, so a change to the default here breaks them
// all.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// Refusals end in one newline, while most successful replies here end in two. The text is pasted
// in as it stands, so it must need no JSON escaping.
std::string error_reply(const char* text) {
    return std::string("{\"id\":7,\"ok\":false,\"error\":\"") + text + "\"}\n";
}

// Bitwise CRC-32, independent of the runtime's table.
uint32_t crc32_bits(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // When the low bit is set, 0u - 1u is all ones and the polynomial is folded in; when it is
        // clear, the mask is 0 and only the shift remains.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    // The final inversion matches the all-ones start, so an empty input gives 0.
    return ~c;
}

// Always eight digits, zero-padded and upper case with no prefix: 0x1A becomes "0000001A". Replies
// and dump file names both use this form, so changing the case or width would break both
// comparisons.
std::string hex8(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "%08X", v);
    return t;
}

// Binary mode keeps the bytes exact for comparison with RAM. A file that can't be opened gives an
// empty string, which shows up as a mismatch against any non-empty expectation.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Counts matches that don't overlap, since the search resumes after the whole needle. The needle
// must not be empty: the position would then never advance and the loop would not end.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// Gives each test its own temporary card folder and a clean dirty-page map, and puts back the
// process-wide RAM and loader switches afterwards. State the fixture doesn't cover, such as the
// event ring or the capture store, has to be reset by the test that uses it.
class OverlayCommands : public ::testing::Test {
protected:
    void SetUp() override {
        debug_image_set_card_dir(dir_.path().c_str());
        // Saves the whole backing buffer rather than only g_psx_ram_size bytes, because one test
        // raises that size to 8 MiB and writes across it.
        saved_ram_.assign(g_psx_ram, g_psx_ram + PSX_RAM_BUFFER_BYTES);
        saved_ram_size_ = g_psx_ram_size;
        set_pages({});
    }
    void TearDown() override {
        g_psx_ram_size = saved_ram_size_;
        set_pages({});
        std::memcpy(g_psx_ram, saved_ram_.data(), saved_ram_.size());
        // Runs before dir_ is destroyed, so the debug code no longer points at the temporary
        // folder by the time it is gone.
        debug_image_set_card_dir(nullptr);
        // Several tests count on an empty block list at their start, with exact counts in the
        // expected replies.
        overlay_loader_native_block_clear();
        overlay_loader_set_irq_suppress(0, 0);
        overlay_loader_set_native_exec(1);
        overlay_loader_set_diff_mode(0);
        g_event_step_conservative = 0;
    }
    // Replaces the whole map instead of adding to it, so an empty list marks every page clean. The
    // 64 words of 32 bits cover 2048 pages of 4 KiB, or 8 MiB, so a page number must stay below
    // 2048. Page 0x98 is 152, which lands in word 4, bit 24.
    static void set_pages(const std::vector<uint32_t>& pages) {
        uint32_t words[64] = {};
        for (uint32_t p : pages) words[p / 32] |= 1u << (p % 32);
        dirty_ram_set_bitmap_words(words, 64);
    }
    // The byte pattern depends on the seed, so pages with different seeds get different contents
    // and pages with the same seed are identical. The sum wraps at 256.
    static void fill_page(uint32_t page, uint8_t seed) {
        for (uint32_t i = 0; i < 4096; ++i) g_psx_ram[page * 4096 + i] = uint8_t(seed + i * 7);
    }
    // The handlers put their files in "debug" below the card folder set in SetUp, not in the card
    // folder itself.
    fs::path debug_dir() const { return dir_.path() / "debug"; }
    karvo_test::TempDir dir_;
    std::vector<uint8_t> saved_ram_;
    uint32_t saved_ram_size_ = 0;
};

TEST_F(OverlayCommands, dump_without_dirty_pages_answers_no_region_and_makes_the_folder) {
    EXPECT_EQ(run(handle_overlay_dump, "{}"), "{\"id\":7,\"ok\":true,\"regions\":[]}\n\n");
    EXPECT_TRUE(fs::is_directory(debug_dir() / "overlays"));
}

TEST_F(OverlayCommands, dump_writes_each_dirty_run_under_its_crc) {
    // Pages 0x98-0x99 and 0x9B form two runs split by the clean page 0x9A;
    // page 0x10 lies below the default start and is left out.
    for (uint32_t p : {0x10u, 0x98u, 0x99u, 0x9Bu}) fill_page(p, uint8_t(p));
    set_pages({0x10, 0x98, 0x99, 0x9B});
    // Pages 0x98 and 0x99 are adjacent, so one CRC runs over both: 0x98 * 4096 is 0x98000, and two
    // pages make 0x2000 bytes, shown as 8192 in the reply.
    const uint32_t crc_a = crc32_bits(g_psx_ram + 0x98000, 0x2000);
    const uint32_t crc_b = crc32_bits(g_psx_ram + 0x9B000, 0x1000);
    EXPECT_EQ(run(handle_overlay_dump, "{\"dir\":\"ovl\"}"),
              "{\"id\":7,\"ok\":true,\"regions\":[{\"addr\":\"0x00098000\",\"size\":8192,\"crc32\":\"0x" +
                  hex8(crc_a) + "\",\"file\":\"" + hex8(crc_a) +
                  ".bin\"},{\"addr\":\"0x0009B000\",\"size\":4096,\"crc32\":\"0x" + hex8(crc_b) +
                  "\",\"file\":\"" + hex8(crc_b) + ".bin\"}]}\n\n");
    // The file must hold the raw RAM bytes of the run with no header, under the same CRC the reply
    // names.
    EXPECT_EQ(read_file(debug_dir() / "ovl" / (hex8(crc_a) + ".bin")),
              std::string(reinterpret_cast<const char*>(g_psx_ram + 0x98000), 0x2000));
    EXPECT_EQ(read_file(debug_dir() / "ovl" / (hex8(crc_b) + ".bin")),
              std::string(reinterpret_cast<const char*>(g_psx_ram + 0x9B000), 0x1000));
}

// Page 0x1FF ends at 0x200000, so no clean page follows it within 2 MiB and its run has to be
// closed by the end of the map. The start address is accepted both as a number and as a hex
// string, and a start of 0 brings in page 0x20, far below the default start.
TEST_F(OverlayCommands, dump_start_page_and_end_of_map) {
    fill_page(0x20, 1);
    fill_page(0x1FF, 1);  // same bytes: the same file name
    set_pages({0x20, 0x1FF});
    // The CRC fills the first eight characters of the name, which is why the cases take substr(0,
    // 8) for the crc32 field.
    const std::string name = hex8(crc32_bits(g_psx_ram + 0x20000, 4096)) + ".bin";
    struct Case {
        const char* line;
        std::string regions;
    } cases[] = {
        {"{\"lo\":\"0x80000000\"}", ""},  // KSEG0 lies beyond RAM
        {"{\"lo\":0}", "{\"addr\":\"0x00020000\",\"size\":4096,\"crc32\":\"0x" + name.substr(0, 8) +
                           "\",\"file\":\"" + name +
                           "\"},{\"addr\":\"0x001FF000\",\"size\":4096,\"crc32\":\"0x" + name.substr(0, 8) +
                           "\",\"file\":\"" + name + "\"}"},
        {"{\"lo\":\"0x1FF000\"}", "{\"addr\":\"0x001FF000\",\"size\":4096,\"crc32\":\"0x" +
                                      name.substr(0, 8) + "\",\"file\":\"" + name + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(handle_overlay_dump, c.line),
                  "{\"id\":7,\"ok\":true,\"regions\":[" + c.regions + "]}\n\n");
    }
    EXPECT_TRUE(fs::exists(debug_dir() / "overlays" / name));
}

TEST_F(OverlayCommands, dump_refuses_a_folder_that_is_not_a_plain_name) {
    // A dirty page gives the dump something to write, so the refusal comes from the name and not
    // from an empty map. An empty name is refused too; it doesn't fall back to the default folder.
    set_pages({0x98});
    for (const char* line : {"{\"dir\":\"a/b\"}", "{\"dir\":\"..\"}", "{\"dir\":\"\"}"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(handle_overlay_dump, line), error_reply("path must be a plain file name"));
    }
    EXPECT_FALSE(fs::exists(debug_dir() / "a"));
}

TEST_F(OverlayCommands, dump_of_a_full_8mb_map_stays_one_parsable_line) {
    g_psx_ram_size = 0x800000;
    std::vector<uint32_t> pages;
    // Marking every second page leaves a clean page between neighbours, so the 2048 pages give
    // 1024 runs of one page each, the largest number of separate runs this map can hold.
    for (uint32_t p = 0; p < 2048; p += 2) {
        pages.push_back(p);
        // The page number goes into the first four bytes. Runs with equal contents would share a
        // file name, and the file count below would then fall short of the number listed.
        std::memcpy(g_psx_ram + p * 4096, &p, 4);  // every run has its own bytes
    }
    set_pages(pages);
    const std::string reply = run(handle_overlay_dump, "{\"lo\":0}");
    EXPECT_TRUE(reply_json::is_one_value(reply));
    ASSERT_GE(reply.size(), 4u);
    // The list must still be closed properly when entries are left out, so the end of the reply is
    // checked apart from the JSON check.
    EXPECT_EQ(reply.substr(reply.size() - 4), "]}\n\n");
    const size_t listed = count_of(reply, "\"file\"");
    EXPECT_GT(listed, 100u);
    EXPECT_LT(listed, 1024u) << "the 64 KiB line cannot hold every run";
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(debug_dir() / "overlays")) files += e.is_regular_file();
    EXPECT_EQ(files, listed) << "a run left out of the reply is not written either";
}

// The cases run in order on one shared list. An address is reduced to its physical form, so
// 0x80012340 and a bare "12340", read as hex, are the same entry and the count stays at 1. An
// empty request only lists. With both keys given, the clear comes first and the address is then
// added, leaving a count of 1.
TEST_F(OverlayCommands, native_block_list) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"{\"addr\":\"0x80012340\"}",
         "{\"id\":7,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00012340\"]}\n\n"},
        {"{\"addr\":\"12340\"}",
         "{\"id\":7,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00012340\"]}\n\n"},
        {"{\"addr\":\"0xA0020000\"}",
         "{\"id\":7,\"ok\":true,\"count\":2,\"hits\":0,\"blocked\":[\"0x00012340\",\"0x00020000\"]}\n\n"},
        {"{}",
         "{\"id\":7,\"ok\":true,\"count\":2,\"hits\":0,\"blocked\":[\"0x00012340\",\"0x00020000\"]}\n\n"},
        {"{\"clear\":1,\"addr\":\"0x100\"}",
         "{\"id\":7,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00000100\"]}\n\n"},
        {"{\"clear\":1}", "{\"id\":7,\"ok\":true,\"count\":0,\"hits\":0,\"blocked\":[]}\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(handle_overlay_native_block, c.line), c.reply);
    }
}

TEST_F(OverlayCommands, native_block_list_stops_at_64) {
    for (uint32_t i = 0; i < 65; ++i) {
        char line[64];
        // Addresses are four bytes apart from 0x1000, so the 64th is 0x10FC and the 65th is
        // 0x1100, the one that must be missing below.
        std::snprintf(line, sizeof line, "{\"addr\":\"0x%X\"}", 0x1000 + i * 4);
        run(handle_overlay_native_block, line);
    }
    const std::string reply = run(handle_overlay_native_block, "{}");
    // A result of 0 from rfind with a start of 0 means the reply begins with this text.
    EXPECT_EQ(reply.rfind("{\"id\":7,\"ok\":true,\"count\":64,\"hits\":0,\"blocked\":[\"0x00001000\",", 0),
              0u);
    // The opening quote in the needle ties each match to a list entry, so the count in the header
    // is checked against what is really listed.
    EXPECT_EQ(count_of(reply, "\"0x0000"), 64u);
    EXPECT_EQ(reply.find("0x00001100"), std::string::npos) << "the 65th address is not listed";
    EXPECT_TRUE(reply_json::is_one_value(reply));
}

// "conservative" is sent again before most of the other words, so each of those has to bring the
// flag back from 1 to 0 to pass. A longer word, different case or an empty value all count as
// normal; only a missing key is an error.
TEST_F(OverlayCommands, event_granularity_matches_the_whole_word) {
    struct Case {
        const char* line;
        const char* mode;
        uint32_t flag;
    } cases[] = {
        {"{\"mode\":\"conservative\"}", "conservative", 1},
        {"{\"mode\":\"normal\"}", "normal", 0},
        {"{\"mode\":\"conservative\"}", "conservative", 1},
        {"{\"mode\":\"conservativeX\"}", "normal", 0},
        {"{\"mode\":\"conservative\"}", "conservative", 1},
        {"{\"mode\":\"Conservative\"}", "normal", 0},
        {"{\"mode\":\"\"}", "normal", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(handle_overlay_native_event_granularity, c.line),
                  std::string("{\"id\":7,\"ok\":true,\"event_granularity\":\"") + c.mode + "\"}\n\n");
        EXPECT_EQ(g_event_step_conservative, c.flag);
    }
    // Starts from 1, so a refused request that fell through to the normal setting would be
    // noticed.
    g_event_step_conservative = 1;
    EXPECT_EQ(run(handle_overlay_native_event_granularity, "{}"),
              error_reply("missing mode (conservative|normal)"));
    EXPECT_EQ(g_event_step_conservative, 1u) << "a refused request changes nothing";
}

// The order matters, as each request acts on the state left by the one before. The rate limit
// turns suppression on by itself, and a missing, zero or negative n becomes 1. The last off
// request reports 0 skipped because no check has run meanwhile. The static-entries case expects a
// build with no static dispatcher linked.
TEST_F(OverlayCommands, switches_answer_and_set) {
    struct Case {
        DebugCommandHandler handler;
        const char* line;
        const char* reply;
    } cases[] = {
        {handle_overlay_native_off, "{}", "{\"id\":7,\"ok\":true,\"native_exec\":0}\n\n"},
        {handle_overlay_native_on, "{}", "{\"id\":7,\"ok\":true,\"native_exec\":1}\n\n"},
        {handle_overlay_diff_on, "{}", "{\"id\":7,\"ok\":true,\"diff_mode\":1}\n\n"},
        {handle_overlay_diff_off, "{}", "{\"id\":7,\"ok\":true,\"diff_mode\":0}\n\n"},
        {handle_overlay_irq_suppress_on, "{}", "{\"id\":7,\"ok\":true,\"irq_suppress\":1}\n\n"},
        {handle_overlay_irq_ratelimit, "{\"n\":0}",
         "{\"id\":7,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {handle_overlay_irq_ratelimit, "{\"n\":-4}",
         "{\"id\":7,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {handle_overlay_irq_ratelimit, "{}", "{\"id\":7,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {handle_overlay_irq_ratelimit, "{\"n\":5}",
         "{\"id\":7,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":5}\n\n"},
        {handle_overlay_irq_suppress_off, "{}",
         "{\"id\":7,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n"},
        {handle_overlay_rescan, "{}", "{\"id\":7,\"ok\":true}\n\n"},
        {handle_event_ring_clear, "{}", "{\"id\":7,\"ok\":true,\"cleared\":true}\n\n"},
        {handle_overlay_static_entries, "{}",
         "{\"id\":7,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C "
         "unset)\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(run(c.handler, c.line), c.reply);
    }
    // Both start at non-zero values, so the zeros below prove that the getter wrote them.
    int on = 1;
    uint32_t limit = 9;
    overlay_loader_get_irq_suppress(&on, &limit, nullptr);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(limit, 0u);
    run(handle_overlay_native_off, "{}");
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    run(handle_overlay_diff_on, "{}");
    // The reply's framing up to "shadow": takes 27 characters and the object's brace sits at 27,
    // so offset 28 means diff_mode is the first key inside the object.
    EXPECT_EQ(run(handle_overlay_shadow_dump, "{}").find("\"diff_mode\":1"), 28u);
}

TEST_F(OverlayCommands, suppress_off_reports_the_checks_skipped_under_a_rate_limit) {
    // The fixture doesn't save these two registers, so the test puts them back itself.
    const uint32_t saved_stat = i_stat, saved_mask = i_mask;
    i_stat = i_mask = 0;  // a check that runs finds nothing pending
    CPUState cpu{};
    run(handle_overlay_irq_ratelimit, "{\"n\":3}");
    // With a limit of 3, checks 1, 2, 4 and 5 are skipped, which gives the 4 reported below.
    for (int i = 0; i < 6; ++i) overlay_ci_wrapper(&cpu);  // checks 3 and 6 run
    EXPECT_EQ(run(handle_overlay_irq_suppress_off, "{}"),
              "{\"id\":7,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":4}\n\n");
    // Suppression is off now, so these checks add nothing to the count, and the 4 already reported
    // must not come back.
    for (int i = 0; i < 3; ++i) overlay_ci_wrapper(&cpu);
    EXPECT_EQ(run(handle_overlay_irq_suppress_off, "{}"),
              "{\"id\":7,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n");
    i_stat = saved_stat;
    i_mask = saved_mask;
}

// The address is sent with its KSEG0 bit and no prefix and comes back as 0x00012340. The second,
// empty request has to return the same state, which shows that reading neither moves nor clears
// the probe.
TEST_F(OverlayCommands, probe_is_set_masked_and_read_back) {
    const char* fresh =
        "{\"id\":7,\"ok\":true,\"probe_pc\":\"0x00012340\",\"count\":0,\"chosen_addr\":\"0x00000000\",\"ci\":"
        "-2,"
        "\"chosen_nranges\":-1,\"cands_in_range\":0,\"crc_matched\":-1,\"outcome\":-1}\n\n";
    EXPECT_EQ(run(handle_overlay_cps_probe, "{\"addr\":\"80012340\"}"), fresh);
    EXPECT_EQ(run(handle_overlay_cps_probe, "{}"), fresh);
    // TearDown doesn't touch the probe, so it is moved off 0x12340 here for the tests that follow.
    run(handle_overlay_cps_probe, "{\"addr\":\"0\"}");
}

// The loader's own output serves as the expected text, so whatever earlier tests left in the
// loader doesn't matter; only the framing around it is checked.
TEST_F(OverlayCommands, loader_dumps_are_framed_unchanged) {
    // Static because 256 KiB is a lot to put on the stack. Every dump below reuses it, so each
    // comparison must come before the next dump.
    static char own[1 << 18];
    overlay_loader_dump_candidates(own, sizeof own);
    EXPECT_EQ(run(handle_overlay_candidates, "{}"),
              std::string("{\"id\":7,\"ok\":true,\"candidates\":") + own + "}\n\n");
    // The plain query is matched against a dump for the masked address 0x12340, while the lazy one
    // below is matched against the full 0x80012340.
    overlay_loader_dump_candidates_at(0x12340, own, sizeof own);
    EXPECT_EQ(run(handle_overlay_candidates, "{\"pc\":\"80012340\"}"),
              std::string("{\"id\":7,\"ok\":true,\"candidates\":") + own + "}\n\n");
    overlay_loader_dump_lazy_at(0x80012340, own, sizeof own);
    EXPECT_EQ(run(handle_overlay_candidates, "{\"pc\":\"80012340\",\"lazy\":1}"),
              std::string("{\"id\":7,\"ok\":true,\"candidates\":") + own + "}\n\n");
    overlay_loader_dump_native_ring(own, sizeof own);
    // This reply ends in a single newline, unlike the other loader dumps here.
    EXPECT_EQ(run(handle_overlay_native_ring, "{}"),
              std::string("{\"id\":7,\"ok\":true,\"ring\":") + own + "}\n");
    overlay_loader_dump_shadow(own, sizeof own);
    EXPECT_EQ(run(handle_overlay_shadow_dump, "{}"),
              std::string("{\"id\":7,\"ok\":true,\"shadow\":") + own + "}\n\n");
    overlay_loader_dump_shadow_detail(own, sizeof own);
    EXPECT_EQ(run(handle_overlay_shadow_detail, "{}"),
              std::string("{\"id\":7,\"ok\":true,\"detail\":") + own + "}\n\n");
}

TEST_F(OverlayCommands, fingerprint_file_goes_to_the_debug_folder) {
    EXPECT_EQ(run(handle_overlay_fp_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"file\":\"overlay_fp.json\",\"entries\":0}\n\n");
    // With no entries the file is still written, and it holds an empty JSON array.
    EXPECT_EQ(read_file(debug_dir() / "overlay_fp.json"), "[]\n");
    // The value is sent without quotes around it, so the quote inside it reaches the handler as
    // part of the file name.
    EXPECT_EQ(run(handle_overlay_fp_dump, "{\"path\":q\"x.json}"),
              "{\"id\":7,\"ok\":true,\"file\":\"q\\\"x.json\",\"entries\":0}\n\n")
        << "a quote in the name is escaped in the reply";
    EXPECT_TRUE(fs::exists(debug_dir() / "q\"x.json"));
    EXPECT_EQ(run(handle_overlay_fp_dump, "{\"path\":\"../fp.json\"}"),
              error_reply("path must be a plain file name"));
    EXPECT_FALSE(fs::exists(dir_.path() / "fp.json"));
}

TEST_F(OverlayCommands, loader_status_in_order_with_texts_escaped) {
    // The loader is one per process, so it is shut down first to start from zero counters, and
    // again after the reply is taken. The status has to be read in between, while active is still
    // 1.
    overlay_loader_shutdown();
    const fs::path cache = dir_.path() / "cache";
    fs::create_directories(cache);
    setenv("PSX_NATIVE_BLOCK", "0x1000 \"q\\", 1);  // the loader quotes it in its message
    ASSERT_EQ(overlay_loader_init(cache.c_str(), "SLUS_\"Q\\", 0), 1);
    unsetenv("PSX_NATIVE_BLOCK");
    const std::string reply = run(handle_overlay_loader_status, "{}");
    overlay_loader_shutdown();

    EXPECT_TRUE(reply_json::is_one_value(reply)) << reply;
    const std::string head =
        "{\"id\":7,\"ok\":true,\"active\":1,\"registered\":0,\"regions_checked\":0,"
        "\"last_crc\":\"0x00000000\",\"file_found\":0,\"cache_dir\":\"" +
        cache.string() + "\",\"game_id\":\"SLUS_\\\"Q\\\\\",\"last_msg\":\"";
    EXPECT_EQ(reply.substr(0, head.size()), head);
    EXPECT_NE(reply.find("from '0x1000 \\\"q\\\\'\""), std::string::npos) << "last_msg is escaped";
    EXPECT_EQ(reply.find("\"checked\""), std::string::npos) << "no region tried";
    // The first two pieces pin values that must be 0 after a new start. The later keys are matched
    // by name only, as their values are left open.
    const char* keys[] = {
        "\"regions\":0,\"loads\":0,\"invalidations\":0,\"revalidations\":0,"
        "\"unregistered_funcs\":0,\"dispatch_native\":0,\"dispatch_interp_fallback\":0,"
        "\"stale_blocked\":0,\"last_write_pc\":\"0x",
        "\"r0_valid\":0,\"r0_writes_since_invalid\":0,\"r0_fn_lo\":\"0x00000000\","
        "\"r0_fn_hi\":\"0x00000000\",\"r0_crc_live\":\"0x00000000\",\"reval_attempts\":0,"
        "\"reval_crc_miss\":0,\"last_reval_crc\":\"0x00000000\",\"gen_fastpath\":0,"
        "\"range_links\":0,\"range_index_overflow\":0,\"lazy_manifests\":0,"
        "\"lazy_manifest_overflow\":0,\"candidate_overflow\":0,\"pair_aliases\":0,"
        "\"segment_alias_interp\":0,\"segment_native\":0,\"irq_need_defer\":",
        ",\"irq_need_delivery\":",
        ",\"irq_skip_none\":",
        ",\"irq_skip_sr\":",
        ",\"irq_skip_cooldown\":",
        ",\"irq_skip_nested\":",
        ",\"image_warm_loaded\":",
        ",\"image_warm_pending\":"};
    // Each search starts where the previous match ended, so a key that moved ahead of its
    // neighbour isn't found and the order is checked as well as the presence.
    size_t at = head.size();
    for (const char* k : keys) {
        SCOPED_TRACE(k);
        const size_t found = reply.find(k, at);
        ASSERT_NE(found, std::string::npos);
        at = found + std::strlen(k);
    }
    EXPECT_EQ(reply.substr(reply.size() - 3), "}\n\n");
}

// A message that fills the loader's buffer, each character one that needs
// escaping: the reply carries all of it, and the keys after it still come.
TEST_F(OverlayCommands, loader_status_carries_a_long_escaped_message_whole) {
    const struct Case {
        const char* what;
        std::string unit;
    } cases[] = {
        {"quotes and backslashes", "\"\\"},
        {"control characters", "\x01\x1F"},
        {"mixed with plain text", "a\"\x02\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        overlay_loader_shutdown();
        const fs::path cache = dir_.path() / "cache";
        fs::create_directories(cache);
        // The text starts with a valid address and is then padded to at least 4200 bytes, enough
        // for the message built from it to pass the 4000 checked below.
        std::string block = "0x1000 ";
        while (block.size() < 4200) block += c.unit;
        setenv("PSX_NATIVE_BLOCK", block.c_str(), 1);
        // Environment values are cached, so each change is followed by a reset. Without it the
        // loader could still see the text of an earlier case.
        platform::env_reset_cache_for_tests();
        ASSERT_EQ(overlay_loader_init(cache.c_str(), "G", 0), 1);
        unsetenv("PSX_NATIVE_BLOCK");
        platform::env_reset_cache_for_tests();
        // Copied before the handler runs and before the shutdown, so the expected text is built
        // from the message as it stood for this reply.
        const std::string msg = overlay_loader_last_msg();
        const std::string reply = run(handle_overlay_loader_status, "{}");
        overlay_loader_shutdown();
        ASSERT_GT(msg.size(), 4000u) << "the message fills the loader's buffer";

        std::string esc;
        // Unsigned, because a byte of 0x80 or more in a signed char would be negative and wrongly
        // pass the test for control characters.
        for (unsigned char ch : msg) {
            if (ch == '"' || ch == '\\') {
                esc += '\\';
                esc += char(ch);
            } else if (ch < 0x20) {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04X", unsigned(ch));
                esc += u;
            } else {
                esc += char(ch);
            }
        }
        EXPECT_TRUE(reply_json::is_one_value(reply)) << reply.substr(0, 200);
        // Finding the next key right after the closing quote shows that the message was neither
        // cut short nor allowed to crowd out what follows.
        EXPECT_NE(reply.find(",\"last_msg\":\"" + esc + "\",\"regions\":0,"), std::string::npos)
            << "the whole message, escaped, then the counters";
        EXPECT_EQ(reply.substr(reply.size() - 3), "}\n\n");
    }
}

TEST_F(OverlayCommands, loader_status_lists_the_regions_it_tried) {
    overlay_loader_shutdown();
    const fs::path cache = dir_.path() / "cache";
    fs::create_directories(cache);
    ASSERT_EQ(overlay_loader_init(cache.c_str(), "G", 0), 1);
    set_pages({0x98, 0x99, 0x9B});
    CPUState cpu{};
    // The address lies in the second page of its run, so the list must show where the run starts,
    // not the address dispatched.
    overlay_loader_dispatch(&cpu, 0x80099010u);  // run 0x98-0x99: region 0x98000
    overlay_loader_dispatch(&cpu, 0x8009B000u);
    const std::string reply = run(handle_overlay_loader_status, "{}");
    overlay_loader_shutdown();
    EXPECT_NE(reply.find("\"regions_checked\":2,"), std::string::npos) << reply;
    // Regions appear in the order they were tried, and the list sits between last_msg and the
    // counters. With no region tried the key is left out altogether.
    EXPECT_NE(reply.find(",\"checked\":[\"0x00098000\",\"0x0009B000\"],\"regions\":0,"), std::string::npos)
        << reply;
    EXPECT_TRUE(reply_json::is_one_value(reply));
}

TEST_F(OverlayCommands, event_ring_tail_dump_and_clear) {
    run(handle_event_ring_clear, "{}");
    // 4100 is above the tail's limit of 4000 entries, so the limit shows, while the file dump
    // further down must still hold all 4100.
    for (int i = 0; i < 4100; ++i) event_ring_record(5, i & 0xFF);
    std::vector<char> own(3 * 256);
    event_ring_dump_json(own.data(), own.size(), 1);
    EXPECT_EQ(run(handle_event_ring_tail, "{\"n\":1}"),
              std::string("{\"id\":7,\"ok\":true,\"ring\":") + own.data() + "}\n");
    // A count of 0 is raised to 1 and gives the same reply as the request before it.
    EXPECT_EQ(run(handle_event_ring_tail, "{\"n\":0}"),
              std::string("{\"id\":7,\"ok\":true,\"ring\":") + own.data() + "}\n");
    const std::string big = run(handle_event_ring_tail, "{\"n\":10000}");
    EXPECT_EQ(count_of(big, "\"seq\":"), 4000u);
    EXPECT_TRUE(reply_json::is_one_value(big));
    // Without n the tail holds 64 events.
    EXPECT_EQ(count_of(run(handle_event_ring_tail, "{}"), "\"seq\":"), 64u);

    EXPECT_EQ(run(handle_event_ring_dump, "{\"path\":\"ev.json\"}"),
              "{\"id\":7,\"ok\":true,\"file\":\"ev.json\",\"entries\":4100}\n\n");
    EXPECT_EQ(count_of(read_file(debug_dir() / "ev.json"), "\"seq\":"), 4100u);
    // A folder already using the name makes opening the file fail, which tells an open error apart
    // from a refused name.
    fs::create_directories(debug_dir() / "taken");
    EXPECT_EQ(run(handle_event_ring_dump, "{\"path\":\"taken\"}"),
              error_reply("event_ring file open failed"));
    EXPECT_EQ(run(handle_event_ring_dump, "{\"path\":\"x/ev.json\"}"),
              error_reply("path must be a plain file name"));

    // An empty ring still answers with a full object, and its dump still succeeds under the
    // default file name.
    run(handle_event_ring_clear, "{}");
    EXPECT_EQ(event_ring_total(), 0u);
    EXPECT_EQ(run(handle_event_ring_tail, "{}"),
              "{\"id\":7,\"ok\":true,\"ring\":{\"total\":0,\"events\":[]}}\n");
    EXPECT_EQ(run(handle_event_ring_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":0}\n\n");
}

// The cases share one switch and run in order from a reset: reading gives 0, 1 turns it on, 2 and
// -1 still answer 1, and 0 turns it off. Nothing is replayed in between, so every counter stays at
// zero.
TEST_F(OverlayCommands, data_shards_enable_only_on_0_and_1) {
    ds_reset_for_tests();
    const std::string zeros =
        "\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,\"captures_poisoned\":0,"
        "\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,\"cyc_credited\":0,\"recording\":0,"
        "\"last_key\":\"0x00000000\",\"last_poison_key\":\"0x00000000\",\"poison_mmio\":0,\"poison_dma\":0,"
        "\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0}\n";
    struct Case {
        const char* line;
        int enabled;
    } cases[] = {{"{}", 0},
                 {"{\"enable\":1}", 1},
                 {"{\"enable\":2}", 1},
                 {"{\"enable\":-1}", 1},
                 {"{\"enable\":0}", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(handle_data_shards, c.line),
                  "{\"id\":7,\"ok\":true,\"enabled\":" + std::to_string(c.enabled) + "," + zeros);
    }
    ds_reset_for_tests();
}

// A clock that moves only when a test writes to it, so time limits can be checked to the
// millisecond without waiting. It is global because the callbacks below read it directly and
// ignore their context argument.
struct StepClock {
    uint64_t frame = 1000;
    uint64_t ms = 100000;
} g_clock;
uint64_t clock_frame(void*) {
    return g_clock.frame;
}
uint64_t clock_ms(void*) {
    return g_clock.ms;
}
// Returns at once and leaves the time alone, so a wait in the capture code costs no real time.
void clock_sleep(void*, uint32_t) {}
// Filled by position, so the callbacks must keep this order, with the unused context pointer last.
const OverlayCaptureClock kStepClock = {clock_frame, clock_ms, clock_sleep, nullptr};

TEST_F(OverlayCommands, autocompile_status_wedged_after_30_seconds_without_a_sample) {
    overlay_capture_reset_for_tests();
    overlay_capture_set_clock_for_tests(&kStepClock);
    // Back to the starting values, so the first sample falls at 100000 ms and the cases below can
    // count from there.
    g_clock = StepClock{};
    ASSERT_EQ(overlay_capture_set_path((dir_.path() / "overlay_captures.json").c_str()), 1);
    overlay_capture_set_enabled(1);
    fntrace_restore_game_started(1);
    static const uint8_t kBytes[4] = {1, 2, 3, 4};
    overlay_capture_on_dma(0x1F0000u, 4, kBytes);
    ASSERT_EQ(overlay_capture_is_active(), 1);
    overlay_autocapture_set_enabled(1);
    // Takes its sample at the starting time, so ms_since_sample later equals the offset of each
    // case. No further tick follows, which leaves this as the last sample.
    overlay_autocapture_tick();  // the first sample
    uint64_t pressure = 0;
    overlay_autocapture_get_status(nullptr, nullptr, &pressure);  // whatever the process dispatched so far
    const uint64_t insns = overlay_autocapture_last_insns_delta();

    struct Case {
        // The limit is strict: 30000 ms after the sample is still fine and 30001 is wedged.
        uint64_t later_ms;
        const char* wedged_and_ms;
    } cases[] = {{0, "\"wedged\":0,\"gate\":\"none\",\"ms_since_sample\":0,"},
                 {30000, "\"wedged\":0,\"gate\":\"none\",\"ms_since_sample\":30000,"},
                 {30001, "\"wedged\":1,\"gate\":\"none\",\"ms_since_sample\":30001,"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later_ms);
        // Set from the fixed start rather than added to, so the offsets of the cases don't pile
        // up.
        g_clock.ms = 100000 + c.later_ms;
        char compile[4096];
        // The compile part is taken from its own function just before the request, as the reply
        // must embed it unchanged.
        autocompile_status_json(compile, sizeof compile);
        const std::string reply = run(handle_autocompile_status, "{}");
        EXPECT_EQ(reply, std::string("{\"id\":7,\"ok\":true,\"autocapture_enabled\":1,\"triggers\":0,"
                                     "\"futile_skips\":0,\"backoff_mult\":1,\"last_pressure\":") +
                             std::to_string(pressure) + ",\"last_insns_pressure\":" + std::to_string(insns) +
                             ",\"autocapture\":{" + c.wedged_and_ms +
                             "\"capture_active\":1,\"write_state\":0,\"write_job_pending\":0,"
                             "\"write_job_attempts\":0,\"provider_pending\":0,\"provider_attempts\":0},"
                             "\"compile\":" +
                             compile + "}\n\n");
        EXPECT_TRUE(reply_json::is_one_value(reply));
    }
    EXPECT_EQ(run(handle_overlay_capture_dump, "{}"), "{\"id\":7,\"ok\":true,\"capture_entries\":" +
                                                          std::to_string(overlay_capture_count()) + "}\n\n");
    EXPECT_TRUE(fs::exists(dir_.path() / "overlay_captures.json"));
    // Reset while the test clock is still in place, then the clock and the game-started flag go
    // back, so later tests don't inherit this setup. The dump after it still answers ok, with no
    // entries.
    overlay_capture_reset_for_tests();
    overlay_capture_set_clock_for_tests(nullptr);
    fntrace_restore_game_started(0);
    EXPECT_EQ(run(handle_overlay_capture_dump, "{}"), "{\"id\":7,\"ok\":true,\"capture_entries\":0}\n\n");
}

TEST_F(OverlayCommands, autocompile_run_without_a_command_starts_nothing) {
    // Starts from a known state with no command set. The request is then answered as ok with
    // started 0, not as an error, and still names a backend.
    autocompile_reset_for_tests();
    EXPECT_EQ(run(handle_autocompile_run, "{}"),
              "{\"id\":7,\"ok\":true,\"started\":0,\"backend\":\"gcc\"}\n\n");
}

}  // namespace
