// BIOS, kernel-call and VRAM-transfer history commands: a test machine with a
// known BIOS image, calls driven through the high-level BIOS hook, TTY bytes
// through the console port and GPU transfers through GP0, each reply
// compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_bios.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "reply_json_check.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/load_accel.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "state/guest_tty.h"
#include "support/gp0_stream.h"
#include "support/test_bios.h"

namespace {

// Copies the reply out of the handler's shared buffer by pointer and length, so the text outlives
// the next request and keeps its trailing newlines. The default id is echoed back, which is why
// the expected replies in these tests open with "id":7.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// Counts matches that do not overlap, because each search resumes after the whole needle. The
// needle must not be empty: the position would then never advance and the loop would not end.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// Physical address in the BIOS ROM area; bios_info prints it back as shell_entry_phys, with
// upper-case hex digits.
constexpr uint32_t kShell = 0x1FC06000u;
// Each value here comes back in the bios_info reply, in another order and partly in another base:
// 0x80000 as the decimal size 524288, 0x500 and 0x4BA0 as the kbless RAM bounds. The word sum is
// 0, so "match" is 1 only when the loaded BIOS sums to 0 as well.
const PsxBiosImage kImage = {0x500, 0x4BA0,   0x1E4D4,    kShell, 0x80005000u, 0x80000, 0xDEADBEEFu,
                             0,     "ab01cd", "BIOSTEST", 0};

// Empty entry points: the backend needs something to call, but these tests look only at what is
// logged, so no guest code runs and v0 stays 0 in the expected records.
void d_run(CPUState*, uint32_t) {}
void d_call(CPUState*, uint32_t, uint32_t) {}
const PsxBiosBackend kBackend = {&kImage, d_run, d_call, nullptr, 0, nullptr, 0};

// Boots a test machine for each test and activates the fake BIOS image. The HLE log and the
// function trace are reached through free functions and so are shared by the whole process; they
// are reset before and after each test so that sequence numbers and totals start from zero.
class DebugBios : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        test_machine_boot(&cpu);
        psx_bios_hle_reset_for_tests();
        fntrace_reset_for_tests();
        psx_bios_activate(&kBackend);
        // Register 29 is the stack pointer; this places it just below the top of the 2 MB main
        // RAM.
        cpu.gpr[29] = 0x801FFF00u;
    }
    void TearDown() override {
        psx_bios_hle_reset_for_tests();
        fntrace_reset_for_tests();
        test_machine_release();
    }
    // Imitates a guest kernel call: the vector (0xA0, 0xB0 or 0xC0) picks the table and register 9
    // carries the function number, as the PlayStation BIOS expects. a1 to a3 are cleared on each
    // call, so two calls with the same vector, function, a0 and ra are identical to the log.
    void call(uint32_t vector, uint32_t fn, uint32_t a0, uint32_t ra = 0x80010000u) {
        cpu.gpr[9] = fn;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = cpu.gpr[6] = cpu.gpr[7] = 0;
        cpu.gpr[31] = ra;
        bios_hle_dispatch(&cpu, vector);
    }
};

// The loaded word sum is read from memory instead of being written into the expected text, and
// "match" is derived from it, so the test holds for whatever sum the test BIOS gives. The image's
// own sum is the 0 set in kImage.
TEST_F(DebugBios, bios_info_reports_the_active_image) {
    const uint32_t loaded = memory_get_bios_checksum();  // zero BIOS file
    char want[512];
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"image_id\":\"BIOSTEST\",\"sha256\":\"ab01cd\",\"crc32\":\"DEADBEEF\","
        "\"size\":524288,\"bundled\":0,\"kbless_ram_lo\":\"0x00000500\",\"kbless_ram_hi\":\"0x00004BA0\","
        "\"kbless_rom_off\":\"0x0001E4D4\",\"shell_entry_phys\":\"0x1FC06000\","
        "\"deliver_event_ret\":\"0x80005000\",\"image_wordsum\":\"00000000\",\"loaded_wordsum\":\"%08X\","
        "\"match\":%d}\n\n",
        loaded, loaded == 0 ? 1 : 0);
    EXPECT_EQ(run(handle_bios_info, "{\"cmd\":\"bios_info\"}"), want);
}

TEST_F(DebugBios, bios_info_of_the_compiled_in_image_says_bundled) {
    static const PsxBiosImage built_in = {0, 0, 0, 0, 0, 0x80000, 0x1234ABCDu, 0, "", "OPENBIOS", 1};
    static const PsxBiosBackend backend = {&built_in, d_run, d_call, nullptr, 0, nullptr, 0};
    // A build with a compiled-in BIOS is tested with that image, any other with the stand-alone
    // one above. Only the latter has a known checksum, so the exact CRC is compared in that case
    // alone, while the "bundled" flag is required in both.
    psx_bios_activate(psx_bios_bundled() ? psx_bios_bundled() : &backend);
    const std::string r = run(handle_bios_info, "{}");
    EXPECT_NE(r.find("\"bundled\":1,"), std::string::npos) << r;
    if (!psx_bios_bundled())
        EXPECT_NE(r.find("\"crc32\":\"1234ABCD\",\"size\":524288,"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 3), "}\n\n");
    EXPECT_TRUE(reply_json::is_one_value(r)) << r;
}

// The expected numbers are taken from the live counters just before the request, so only their
// order and names are fixed here. This relies on the request itself not changing any of the eight.
TEST_F(DebugBios, kernel_bless_lists_the_eight_statistics_in_order) {
    uint64_t s[8];
    psx_kernel_bless_stats(s);
    char want[512];
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
        "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}\n",
        (unsigned long long)s[0], (unsigned long long)s[1], (unsigned long long)s[2],
        (unsigned long long)s[3], (unsigned long long)s[4], (unsigned long long)s[5],
        (unsigned long long)s[6], (unsigned long long)s[7]);
    EXPECT_EQ(run(handle_kernel_bless, "{}"), want);
}

// A missing, zero or negative tail selects the summary, and fn, since and route then have no
// effect: fn 63 is 0x3F, the function called here, yet no record is listed.
TEST_F(DebugBios, hle_dump_without_tail_answers_the_summary_whatever_the_filters) {
    psx_bios_hle_configure(1, 1);
    call(0xA0u, 0x3F, 1);
    const std::string want =
        "{\"id\":7,\"ok\":true,\"backend\":\"HLE (LLE fallback)\",\"boot_skip\":1,\"boot_turbo_active\":1,"
        "\"total\":1}\n\n";
    for (const char* line : {"{}", "{\"tail\":0,\"fn\":63}", "{\"since\":0,\"route\":0}", "{\"tail\":-4}"})
        EXPECT_EQ(run(handle_hle_dump, line), want) << line;
    // Switching the mode changes the backend text and both boot flags but does not empty the log,
    // so the total is still 1.
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(
        run(handle_hle_dump, "{}"),
        "{\"id\":7,\"ok\":true,\"backend\":\"LLE (rovedeiled BIOS)\",\"boot_skip\":0,\"boot_turbo_active\":0,"
        "\"total\":1}\n\n");
}

// Three calls give two records. The second call equals the first and comes 100 cycles later, so it
// only raises repeat to 2 and moves cycle_last to c0 + 100; the third differs in vector, function,
// a0 and ra and gets seq 1. The expected cycles also require that a dispatched call adds none of
// its own.
TEST_F(DebugBios, hle_dump_folds_a_repeated_call_and_filters_by_function_and_route) {
    psx_bios_hle_configure(1, 0);
    const uint64_t c0 = psx_get_cycle_count();
    call(0xA0u, 0x3F, 0x11);
    psx_advance_cycles_slow(100);
    call(0xA0u, 0x3F, 0x11);  // identical: folded into the first record
    call(0xC0u, 0x05, 0x22, 0x80020000u);
    const uint64_t c1 = c0 + 100;
    char rec0[512], rec1[512];
    std::snprintf(rec0, sizeof rec0,
                  "{\"seq\":0,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0xA0\",\"fn\":\"0x3F\","
                  "\"a0\":\"0x00000011\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\","
                  "\"ra\":\"0x80010000\",\"v0\":\"0x00000000\",\"repeat\":2,\"tcb\":\"0x00000000\",\"exc\":0,"
                  "\"route\":0}",
                  (unsigned long long)c0, (unsigned long long)c1);
    std::snprintf(rec1, sizeof rec1,
                  "{\"seq\":1,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0xC0\",\"fn\":\"0x05\","
                  "\"a0\":\"0x00000022\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\","
                  "\"ra\":\"0x80020000\",\"v0\":\"0x00000000\",\"repeat\":1,\"tcb\":\"0x00000000\",\"exc\":0,"
                  "\"route\":0}",
                  (unsigned long long)c1, (unsigned long long)c1);
    // The total counts records after folding, hence 2 and not 3.
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":2,";
    const std::string end = "],\"truncated\":0}\n\n";
    // The window is chosen first and the filters work inside it: tail 10 with fn 5 still reports
    // start 0 although only record 1 is listed. When since is given it replaces tail, so tail 1
    // with since 0 lists both records. A since at or past the end is echoed as the start with an
    // empty list, as with 2 and 9.
    struct Case {
        const char* line;
        std::string want;
    } cases[] = {
        {"{\"tail\":10}", head + "\"start\":0,\"entries\":[" + rec0 + "," + rec1 + end},
        {"{\"tail\":1}", head + "\"start\":1,\"entries\":[" + rec1 + end},
        {"{\"tail\":10,\"fn\":5}", head + "\"start\":0,\"entries\":[" + rec1 + end},
        {"{\"tail\":10,\"fn\":63,\"route\":0}", head + "\"start\":0,\"entries\":[" + rec0 + end},
        {"{\"tail\":10,\"route\":1}", head + "\"start\":0,\"entries\":[" + end},
        {"{\"tail\":1,\"since\":0}", head + "\"start\":0,\"entries\":[" + rec0 + "," + rec1 + end},
        {"{\"tail\":1,\"since\":2}", head + "\"start\":2,\"entries\":[" + end},
        {"{\"tail\":1,\"since\":9}", head + "\"start\":9,\"entries\":[" + end},
    };
    for (const Case& c : cases) {
        const std::string r = run(handle_hle_dump, c.line);
        EXPECT_EQ(r, c.want) << c.line;
        EXPECT_TRUE(reply_json::is_one_value(r)) << r;
    }
}

TEST_F(DebugBios, hle_dump_since_older_than_the_ring_starts_at_its_oldest_record) {
    psx_bios_hle_configure(1, 0);
    // The function number changes with every call, so nothing is folded and each call takes a
    // slot. The expected total of 16394 is the ring size, 16384, plus 10, so records 0 to 9 are
    // overwritten and seq 10 is the oldest left.
    for (uint32_t i = 0; i < PSX_HLE_RING + 10; ++i) call(0xC0u, i, 0);
    // since 3 is raised to 10, the oldest record. The only call with function 5 was seq 5, already
    // overwritten; the empty list also shows that larger numbers such as 0x105 are not cut to
    // their low byte before the comparison.
    EXPECT_EQ(run(handle_hle_dump, "{\"tail\":1,\"since\":3,\"fn\":5}"),
              "{\"id\":7,\"ok\":true,\"total\":16394,\"start\":10,\"entries\":[],\"truncated\":0}\n\n");
    const std::string all = run(handle_hle_dump, "{\"tail\":1,\"since\":3}");
    EXPECT_EQ(count_of(all, "\"seq\":"), size_t(PSX_HLE_RING));
    EXPECT_NE(all.find("[{\"seq\":10,"), std::string::npos);
    EXPECT_TRUE(reply_json::is_one_value(all));
    // A tail larger than the ring is limited to what the ring holds.
    EXPECT_EQ(count_of(run(handle_hle_dump, "{\"tail\":100000}"), "\"seq\":"), size_t(PSX_HLE_RING));
}

// The presence of a tail picks the shape of the reply: per-function counts without it, single
// records with it. Filters, even a table that is not a number, must not change that shape when the
// log is empty.
TEST_F(DebugBios, bioscall_dump_answers_an_empty_log_in_both_modes) {
    debug_bioscall_ring_clear();
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"{}", "{\"id\":7,\"ok\":true,\"total\":0,\"unique\":0,\"counts\":[]}\n\n"},
        {"{\"index\":3,\"table\":\"0xA0\"}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"unique\":0,\"counts\":[]}\n\n"},
        {"{\"tail\":50}", "{\"id\":7,\"ok\":true,\"total\":0,\"tail\":0,\"entries\":[]}\n\n"},
        {"{\"tail\":50,\"table\":\"junk\"}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"tail\":0,\"entries\":[]}\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(handle_bioscall_dump, c.line), c.want) << c.line;
}

TEST_F(DebugBios, bioscall_dump_lists_recorded_calls_and_their_counts) {
    // The fixture does not clear this log, so the test does it at both ends; otherwise totals and
    // sequence numbers would depend on calls recorded earlier.
    debug_bioscall_ring_clear();
    psx_bioscall_record(0xA0, 0x3F, 0x1000, 1, 2, 3, 4, 0x80010000u);
    psx_bioscall_record(0xB0, 0x0B, 0x2000, 5, 6, 7, 8, 0x80020000u);
    psx_bioscall_record(0xA0, 0x3F, 0x1000, 1, 2, 3, 4, 0x80010000u);
    // The table filter limits only the counts list. total (3 calls) and unique (2 different table
    // and index pairs) still describe the whole log, including the 0xB0 call that is not listed.
    const std::string counts = run(handle_bioscall_dump, "{\"table\":\"0xA0\"}");
    EXPECT_EQ(counts,
              "{\"id\":7,\"ok\":true,\"total\":3,\"unique\":2,\"counts\":[{\"table\":\"0x000000A0\","
              "\"index\":63,\"count\":2}]}\n\n");
    BiosCallRecord last{};
    // The current function, exception flag and frame are not arguments of the recording call, so
    // they are read back from record 2 and put into the expected text.
    ASSERT_NE(psx_bioscall_get(&last, 2), nullptr);
    char want[640];
    std::snprintf(
        want, sizeof want,
        "{\"id\":7,\"ok\":true,\"total\":3,\"tail\":1,\"entries\":[{\"seq\":2,\"table\":\"0x000000A0\","
        "\"index\":63,\"func\":\"0x00001000\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\","
        "\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"ra\":\"0x80010000\",\"current_func\":\"0x%08X\","
        "\"in_exc\":%u,\"frame\":%u}]}\n\n",
        last.current_func, unsigned(last.in_exc), last.frame);
    EXPECT_EQ(run(handle_bioscall_dump, "{\"tail\":1}"), want);
    const std::string recs = run(handle_bioscall_dump, "{\"tail\":2}");
    // rfind with position 0 can match only at the start of the string, which makes this a prefix
    // check. With three records, a tail of 2 begins at seq 1.
    EXPECT_EQ(recs.rfind("{\"id\":7,\"ok\":true,\"total\":3,\"tail\":2,\"entries\":[{\"seq\":1,", 0), 0u)
        << recs;
    EXPECT_EQ(count_of(recs, "\"seq\":"), 2u);
    EXPECT_TRUE(reply_json::is_one_value(recs));
    // A tail of 9 covers all three records, so the filters alone decide the result. index is
    // decimal (11 is 0x0B, 63 is 0x3F), while table may be a hex string, a decimal string or a
    // bare number: 176 is 0xB0. A string that is no number matches nothing instead of switching
    // the filter off.
    struct Filter {
        const char* line;
        size_t records;
    } filters[] = {
        {"{\"tail\":9,\"index\":11}", 1},
        {"{\"tail\":9,\"index\":63,\"table\":\"0xA0\"}", 2},
        {"{\"tail\":9,\"index\":63,\"table\":\"0xB0\"}", 0},
        {"{\"tail\":9,\"table\":\"176\"}", 1},
        {"{\"tail\":9,\"table\":176}", 1},
        {"{\"tail\":9,\"table\":\"nope\"}", 0},
    };
    for (const Filter& f : filters)
        EXPECT_EQ(count_of(run(handle_bioscall_dump, f.line), "\"seq\":"), f.records) << f.line;
    debug_bioscall_ring_clear();
}

// "Hi!" and a newline are the bytes 48 69 21 0a, so a tail of 2 gives 210a. A negative tail acts
// as 0 and one that is too large is cut to the bytes available.
TEST_F(DebugBios, guest_tty_dump_returns_the_newest_bytes_in_hex) {
    psx_guest_tty_reset();
    for (const char c : std::string("Hi!\n")) psx_guest_tty_putchar(c);
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"{}", "{\"id\":7,\"ok\":true,\"total\":4,\"tail\":4,\"hex\":\"4869210a\"}\n\n"},
        {"{\"tail\":2}", "{\"id\":7,\"ok\":true,\"total\":4,\"tail\":2,\"hex\":\"210a\"}\n\n"},
        {"{\"tail\":0}", "{\"id\":7,\"ok\":true,\"total\":4,\"tail\":0,\"hex\":\"\"}\n\n"},
        {"{\"tail\":-5}", "{\"id\":7,\"ok\":true,\"total\":4,\"tail\":0,\"hex\":\"\"}\n\n"},
        {"{\"tail\":999999}", "{\"id\":7,\"ok\":true,\"total\":4,\"tail\":4,\"hex\":\"4869210a\"}\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(handle_guest_tty_dump, c.line), c.want) << c.line;
    // Goes past the 65536 bytes that are kept: the total counts all 4 + 70000 bytes ever written,
    // while the tail is limited to 65536.
    for (int i = 0; i < 70000; ++i) psx_guest_tty_putchar('a' + i % 3);
    const std::string big = run(handle_guest_tty_dump, "{\"tail\":70000}");
    EXPECT_EQ(big.substr(0, 52), "{\"id\":7,\"ok\":true,\"total\":70004,\"tail\":65536,\"hex\":\"");
    // 52 characters of opening text, two hex digits per byte, then the closing quote, brace and
    // two newlines.
    EXPECT_EQ(big.size(), 52 + 2 * 65536 + 4);
    psx_guest_tty_reset();
}

TEST_F(DebugBios, vsync_query_hle_sets_only_switches_given_as_0_or_1) {
    psx_vsync_query_hle_reset_for_tests();
    char stats[512];
    // Reads the statistics at the moment it is called, so it must run after the request to include
    // the new switch values. The statistics text has no braces of its own; they are added here.
    auto want = [&] {
        psx_vsync_query_hle_stats_json(stats, sizeof stats);
        return std::string("{\"id\":7,\"ok\":true,") + stats + "}\n";
    };
    // Starts with all three switches off, since the first case, with the value 5, must be seen to
    // leave them unchanged.
    psx_vsync_query_hle_set_enabled(0);
    psx_vsync_query_hle_set_horizon_enabled(0);
    psx_vsync_query_hle_set_extra_horizon_enabled(0);
    // The cases build on each other and must stay in this order: each one starts from the switches
    // the previous one left. For example, -3 and 2 are ignored and leave both horizon switches at
    // the 1 set by the case before, and the empty request at the end changes nothing.
    struct Case {
        const char* line;
        const char* expect; /* the three switches afterwards */
    } cases[] = {
        {"{\"enable\":5}", "\"enabled\":0,\"horizon_enabled\":0,\"extra_horizon_enabled\":0,"},
        {"{\"enable\":1}", "\"enabled\":1,\"horizon_enabled\":0,\"extra_horizon_enabled\":0,"},
        {"{\"horizon\":1,\"extra\":1}", "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,"},
        {"{\"extra\":-3,\"horizon\":2}", "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,"},
        {"{\"enable\":0,\"extra\":0}", "\"enabled\":0,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,"},
        {"{}", "\"enabled\":0,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,"},
    };
    for (const Case& c : cases) {
        const std::string r = run(handle_vsync_query_hle, c.line);
        EXPECT_EQ(r, want()) << c.line;
        EXPECT_EQ(r.find(std::string("{\"id\":7,\"ok\":true,") + c.expect), 0u) << r;
        EXPECT_TRUE(reply_json::is_one_value(r)) << r;
    }
    psx_vsync_query_hle_reset_for_tests();
}

// Needs only the GPU, no booted machine. The vblank callback and any deferred present are dropped
// before the GPU is initialised, so nothing set by an earlier test is carried into this one.
class DebugBiosGpu : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend(0);
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
        gpu_init();
        gp0::Stream().full_draw_area().send();
    }
    void TearDown() override { gpu_set_vblank_callback(nullptr); }
};

TEST_F(DebugBiosGpu, a0_history_lists_only_the_first_128_uploads) {
    // Only the first 128 uploads of the process are recorded and other tests may have used up some
    // or all of them. The upload with known registers is therefore sent and checked only if a slot
    // is still free, and its index is the count before it.
    const int32_t slot = gpu_get_a0_count();  // the history is kept for the whole run
    if (slot < 128) {
        CPUState cpu{};
        cpu.gpr[29] = 0x1F800100u;  // sp in the scratchpad: no stack words are read
        cpu.gpr[31] = 0x80012345u, cpu.gpr[17] = 17, cpu.gpr[18] = 18, cpu.gpr[4] = 4, cpu.gpr[5] = 5;
        // The history takes its register values through this global pointer. It must be put back
        // before the block ends, because cpu is a local variable and the pointer would otherwise
        // dangle.
        CPUState* const saved = debug_cpu_ptr;
        debug_cpu_ptr = &cpu;
        // Two pixels fit in one 32-bit word with the first in the low half, so the record shows
        // fw0 as 0x22221111, one word, and fw1 as 0.
        gp0::Stream().upload(3, 4, 2, 1, {0x1111, 0x2222}).send();
        debug_cpu_ptr = saved;
    }
    // 129 uploads fill the history whatever its earlier state, so the reply must stop at index
    // 127.
    for (int i = 0; i < 129; ++i) gp0::Stream().upload(0, 0, 1, 1, {1}).send();
    const std::string r = run(handle_a0_history, "{}");
    EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"count\":128,\"uploads\":[{\"i\":0,", 0), 0u);
    EXPECT_EQ(count_of(r, "{\"i\":"), 128u);
    EXPECT_NE(r.find("{\"i\":127,"), std::string::npos);
    EXPECT_EQ(r.find("{\"i\":128,"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 6), "\"]}]}\n");
    EXPECT_TRUE(reply_json::is_one_value(r)) << r.substr(0, 200);
    if (slot < 128) {
        // The frame and function are whatever the run has reached, so they are fetched from the
        // record itself; the other fields are fixed by the upload and registers above.
        uint32_t frame = 0, function = 0;
        gpu_get_a0_src(slot, nullptr, nullptr, nullptr, &frame);
        gpu_get_a0_extra(slot, &function, nullptr, nullptr, nullptr, nullptr);
        char want[512];
        std::snprintf(
            want, sizeof want,
            "{\"i\":%d,\"x\":3,\"y\":4,\"w\":2,\"h\":1,\"fw0\":\"0x22221111\",\"fw1\":\"0x00000000\","
            "\"words\":1,\"func\":\"0x%08X\",\"sp\":\"0x1F800100\",\"ra\":\"0x80012345\","
            "\"s1\":\"0x00000011\",\"s2\":\"0x00000012\",\"a0\":\"0x00000004\",\"a1\":\"0x00000005\","
            "\"frame\":%u,\"stk\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\","
            "\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\"]}",
            int(slot), function, frame);
        EXPECT_NE(r.find(want), std::string::npos) << want;
    }
}

TEST_F(DebugBiosGpu, c0_history_lists_the_newest_256_reads_oldest_first) {
    const uint64_t before = gpu_get_c0_total();
    // The x coordinate doubles as a serial number. Of 300 transfers the newest 256 are kept, so
    // the oldest one listed has x = 300 - 256 = 44 and the last has x = 299.
    for (int i = 0; i < 300; ++i) {
        gp0::Stream().read_header(i, 0, 1, 1).send();
        // Fetches the single word of the 1x1 transfer, which gives the "reads":1 expected in the
        // record.
        gpu_read_gpuread();
    }
    const std::string r = run(handle_c0_history, "{}");
    // The total runs on over the whole process, so the 300 new reads are added to the count taken
    // at the start, while the listed count stays at 256.
    const std::string head =
        "{\"id\":7,\"ok\":true,\"count\":256,\"total\":" + std::to_string(before + 300) + ",\"reads\":[";
    EXPECT_EQ(r.substr(0, head.size()), head);
    EXPECT_EQ(count_of(r, "{\"i\":"), 256u);
    uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
    // Index 0 is the oldest record kept, in step with "i":0 in the reply. The register and code
    // words depend on earlier state and are read back, whereas the position, size and read count
    // are fixed by the loop.
    gpu_get_c0_history(0, nullptr, nullptr, nullptr, nullptr, &func, &sp, &s1, &fw0, &fw1, nullptr);
    char first[512];
    std::snprintf(
        first, sizeof first,
        "{\"i\":0,\"frame\":%u,\"x\":44,\"y\":0,\"w\":1,\"h\":1,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":1}",
        gpu_get_c0_frame(0), func, sp, s1, fw0, fw1);
    EXPECT_EQ(r.substr(head.size(), std::strlen(first)), first);
    EXPECT_NE(r.find("{\"i\":255,\"frame\":"), std::string::npos);
    EXPECT_NE(r.find("\"x\":299,"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 4), "}]}\n");
    EXPECT_TRUE(reply_json::is_one_value(r)) << r.substr(0, 200);
}

}  // namespace
