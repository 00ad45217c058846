// PC probes and the cycle watch: arming rules and replies byte for byte, the
// cycle-watch recorder fed with dispatched addresses and cycles, and the
// arming from the environment at the server's init.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_probes.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "platform/env.h"
#include "reply_json_check.h"
#include "runtime/core/psx_cycles.h"
#include "tests/debug/transport_fixture.h"

namespace {

// The closing newline stays in the returned text, so each expected reply in this file ends with
// one.
std::string run(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

const char kOk[] = "{\"id\":7,\"ok\":true}\n";

// The first n slots hold the armed addresses. Their order is kept, so comparisons with this list
// also check the order of arming.
std::vector<uint32_t> probe_pcs() {
    const DebugPcProbe* p = debug_pc_probe();
    std::vector<uint32_t> out;
    for (int i = 0; i < p->n; i++) out.push_back(p->slots[i].pc);
    return out;
}

// Clears the top three address bits, which turns 0x80044580 into 0x00044580. Addresses that differ
// in those bits alone name the same physical location, and the probes store the masked form.
std::vector<uint32_t> masked(std::vector<uint32_t> v) {
    for (uint32_t& a : v) a &= 0x1FFFFFFFu;
    return v;
}

// The list tq_intro 1 arms, in slot order. Values outside 1 to 5, such as 9 and -3, fall back to
// it as well.
const std::vector<uint32_t> kPreset1 = masked({0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                                               0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8});
// Ends with 0x80044580, which is also the first entry of the other preset. Requests below pass
// that address again to show that it is not added twice.
const std::vector<uint32_t> kPreset5 =
    masked({0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C, 0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580});

// Expected text of a slot that has not been hit, so each counter and last value is zero. The comma
// leads the line instead of ending the one before, so the first slot is written without it.
std::string slot_line(bool comma, uint32_t pc) {
    char buf[512];
    std::snprintf(
        buf, sizeof buf,
        "%s{\"pc\":\"0x%08X\",\"count\":0,\"t0_zero\":0,\"t0_nonzero\":0,\"last_t0\":\"0x00000000\","
        "\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000000\",\"last_mode\":\"0x00000000\","
        "\"last_depth\":\"0x00000000\",\"last_ot_base\":\"0x00000000\",\"last_ot_index\":\"0x00000000\","
        "\"last_frame\":0}\n",
        comma ? "," : "", pc);
    return buf;
}

// The region flag follows the masked end, not the raw one: 0xA0000000 masks to 0 and gives region
// 0, while 0x80010400 gives region 1.
std::string cyc_head(uint32_t anchor, uint32_t end, int armed, unsigned max_hits, unsigned hits) {
    char buf[320];
    std::snprintf(
        buf, sizeof buf,
        "{\"id\":7,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
        "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[\n",
        anchor, anchor & 0x1FFFFFFFu, end, end & 0x1FFFFFFFu, (end & 0x1FFFFFFFu) ? 1 : 0, armed, max_hits,
        hits);
    return buf;
}

struct Hit {
    unsigned index;
    uint32_t pc;
    unsigned long long cycles;
};

// Takes the hit count from the list itself, so the head and the entries agree. Without hits the
// result is the head line followed directly by the closing line.
std::string cyc_dump(uint32_t anchor, uint32_t end, int armed, unsigned max_hits,
                     const std::vector<Hit>& hits) {
    std::string s = cyc_head(anchor, end, armed, max_hits, unsigned(hits.size()));
    for (size_t i = 0; i < hits.size(); i++) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}\n",
                      i ? "," : "", hits[i].index, hits[i].pc, hits[i].cycles);
        s += buf;
    }
    return s + "]}\n";
}

// Probe and watch state is global to the process, so it is reset on both sides of each test.
class Probes : public ::testing::Test {
protected:
    void SetUp() override { debug_probes_reset_for_tests(); }
    void TearDown() override { debug_probes_reset_for_tests(); }
};

TEST_F(Probes, arm_builds_the_list_from_presets_and_pcs) {
    std::string twenty;
    std::vector<uint32_t> first16;
    // Writes twenty addresses in decimal, from 2148532228 (0x80100004) upwards. These do not fit a
    // signed 32-bit number, so the parser has to read them as unsigned. Sixteen are expected to
    // survive, already masked.
    for (uint32_t i = 1; i <= 20; i++) {
        twenty += (i > 1 ? ", " : "") + std::to_string(0x80100000u + i * 4);
        if (i <= 16) first16.push_back(0x00100000u + i * 4);
    }
    const std::string twenty_line = "{\"pcs\":\"" + twenty + "\"}";
    // The octal token 011064 is 4660, or 0x1234. It is the one token of its request that adds an
    // entry, as word and 0 both read as zero and are skipped: 8 preset entries + 1 = 9.
    std::vector<uint32_t> preset5_plus = kPreset5;
    preset5_plus.insert(preset5_plus.end(), {0x1234u});
    // n is held between 1 and 64, so 0 becomes 1 and 100 becomes 64; without n the limit goes back
    // to 32, even after a row that set 7. The reply echoes tq_intro as it was sent, also when a
    // fallback preset is used.
    const struct {
        std::string line;
        const char* reply;
        std::vector<uint32_t> pcs;
        uint32_t sample_max;
    } rows[] = {
        // The second address is the first one after masking.
        {"{\"pcs\":\"0x80010000,0x00010000\"}",
         "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"tq_intro\":0}\n",
         {0x10000u},
         32},
        {twenty_line, "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":16,\"sample_max\":32,\"tq_intro\":0}\n",
         first16, 32},
        {"{\"tq_intro\":1}",
         "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":32,\"tq_intro\":1}\n", kPreset1, 32},
        {"{\"tq_intro\":9}",
         "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":32,\"tq_intro\":9}\n", kPreset1, 32},
        {"{\"tq_intro\":-3,\"n\":0}",
         "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":1,\"tq_intro\":-3}\n", kPreset1, 1},
        {"{\"tq_intro\":5,\"pcs\":\"0x80044580\",\"n\":100}",
         "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":8,\"sample_max\":64,\"tq_intro\":5}\n", kPreset5, 64},
        // Tabs, spaces and commas separate; octal and decimal tokens read base-prefixed; words read as 0.
        {"{\"tq_intro\":5,\"pcs\":\"word,\t011064 0,,\",\"n\":7}",
         "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":7,\"tq_intro\":5}\n", preset5_plus, 7},
        // A bare number is rewritten as hex text of its decimal value.
        {"{\"pcs\":4660}",
         "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"tq_intro\":0}\n",
         {0x1234u},
         32},
    };
    for (const auto& r : rows) {
        const std::string got = run(handle_pc_probe_arm, r.line.c_str());
        EXPECT_EQ(got, r.reply) << r.line;
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
        // Each row finds the list of the row before still armed, so an arming that added to the
        // old list instead of replacing it would fail here.
        EXPECT_EQ(probe_pcs(), r.pcs) << r.line;
        EXPECT_EQ(debug_pc_probe()->sample_max, r.sample_max) << r.line;
        EXPECT_EQ(debug_pc_probe()->armed, 1) << r.line;
    }
}

TEST_F(Probes, arm_without_addresses_answers_the_error_and_leaves_the_probe_cleared) {
    const char* const lines[] = {"{}", "{\"pcs\":\"\"}", "{\"pcs\":\"0 abc, 0x0\",\"tq_intro\":0}",
                                 "{\"pcs\":\"0xA0000000\",\"n\":9}"};
    for (const char* line : lines) {
        // Arms a valid address before each bad request. The empty list afterwards then proves that
        // the failed request cleared the probe. 0xA0000000 counts as no address because it masks
        // to 0.
        ASSERT_EQ(run(handle_pc_probe_arm, "{\"pcs\":\"0x80010000\"}"),
                  "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"tq_intro\":0}\n");
        const std::string got = run(handle_pc_probe_arm, line);
        EXPECT_EQ(got,
                  "{\"id\":7,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or tq_intro=1..5\"}\n")
            << line;
        EXPECT_EQ(debug_pc_probe()->armed, 0) << line;
        EXPECT_TRUE(probe_pcs().empty()) << line;
    }
    // The sample limit of the failed request stays (the list is what failed).
    EXPECT_EQ(debug_pc_probe()->sample_max, 9u);
}

TEST_F(Probes, dump_lists_slots_and_samples_line_by_line) {
    const std::string cleared = run(handle_pc_probe_dump, "{}");
    EXPECT_EQ(cleared,
              "{\"id\":7,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n"
              "],\"samples\":[\n"
              "]}\n");
    EXPECT_TRUE(reply_json::is_one_value(cleared)) << cleared;

    // The three addresses are separated by spaces alone, and n is set to 12 to tell it from the
    // default of 32.
    run(handle_pc_probe_arm, "{\"pcs\":\"0x80010000 0x80020000 0x80030000\",\"n\":12}");
    const std::string armed = run(handle_pc_probe_dump, "{}");
    EXPECT_EQ(
        armed,
        "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":3,\"sample_max\":12,\"samples_n\":0,\"slots\":[\n" +
            slot_line(false, 0x10000u) + slot_line(true, 0x20000u) + slot_line(true, 0x30000u) +
            "],\"samples\":[\n]}\n");
    EXPECT_TRUE(reply_json::is_one_value(armed)) << armed;

    // Clearing drops the slots and disarms, but the next dump still shows the sample limit of 12.
    EXPECT_EQ(run(handle_pc_probe_clear, "{}"), kOk);
    EXPECT_EQ(run(handle_pc_probe_dump, "{}"),
              "{\"id\":7,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":12,\"samples_n\":0,\"slots\":[\n"
              "],\"samples\":[\n"
              "]}\n");
}

TEST_F(Probes, cyc_watch_arms_with_masked_addresses_and_clamped_limit) {
    // The reply gives each address as sent and masked. Text is read as hex with or without the 0x
    // prefix, while the bare number 65536 is decimal and becomes 0x00010000. The limit defaults to
    // 16 and is held between 1 and 1024.
    const struct {
        const char* line;
        const char* reply;
    } rows[] = {
        {"{\"pc\":\"0x80012345\"}",
         "{\"id\":7,\"ok\":true,\"anchor\":\"0x80012345\",\"anchor_phys\":\"0x00012345\",\"end\":"
         "\"0x00000000\","
         "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":16}\n"},
        // An end that masks to 0 leaves the watch in point mode.
        {"{\"pc\":\"80012345\",\"end\":\"0xA0000000\",\"n\":0}",
         "{\"id\":7,\"ok\":true,\"anchor\":\"0x80012345\",\"anchor_phys\":\"0x00012345\",\"end\":"
         "\"0xA0000000\","
         "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":1}\n"},
        {"{\"pc\":65536,\"end\":\"0x80010400\",\"n\":5000}",
         "{\"id\":7,\"ok\":true,\"anchor\":\"0x00010000\",\"anchor_phys\":\"0x00010000\",\"end\":"
         "\"0x80010400\","
         "\"end_phys\":\"0x00010400\",\"region\":1,\"max_hits\":1024}\n"},
        {"{\"end\":\"0x80010400\"}", "{\"id\":7,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n"},
    };
    for (const auto& r : rows) {
        const std::string got = run(handle_cyc_watch, r.line);
        EXPECT_EQ(got, r.reply) << r.line;
        EXPECT_TRUE(reply_json::is_one_value(got)) << got;
    }
    // The refused request left the last arming in place.
    EXPECT_EQ(s_cyc_watch_armed, 1);
    // These are the values of the third row; the fourth lacks pc and must not touch them.
    EXPECT_EQ(debug_cyc_watch()->anchor_phys, 0x10000u);
    EXPECT_EQ(debug_cyc_watch()->max_hits, 1024u);
}

TEST_F(Probes, cyc_watch_dump_before_arming_is_two_lines) {
    const std::string got = run(handle_cyc_watch_dump, "{}");
    EXPECT_EQ(got, cyc_dump(0, 0, 0, 16, {}));
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;
}

// With no end address, each pass of the anchor stores the cycle count itself. The count of 100
// arrives twice with the same address and is stored once, so the hits are 100, 150 and 200. All
// three aliases of the anchor match, and the entries hold the physical address.
TEST_F(Probes, point_mode_records_each_anchor_pass_until_the_limit) {
    run(handle_cyc_watch, "{\"pc\":\"0x80012345\",\"n\":3}");
    debug_cycle_watch_observe(0x80012345u, 100);
    debug_cycle_watch_observe(0x80012345u, 100);  // the same pass again
    debug_cycle_watch_observe(0x80012000u, 120);  // another address
    debug_cycle_watch_observe(0x00012345u, 150);  // physical alias
    EXPECT_EQ(s_cyc_watch_armed, 1);
    debug_cycle_watch_observe(0xA0012345u, 200);
    EXPECT_EQ(s_cyc_watch_armed, 0) << "the third hit reaches the limit";
    // Comes after the watch has disarmed itself, so 300 must not appear in the dump.
    debug_cycle_watch_observe(0x80012345u, 300);
    const std::string got = run(handle_cyc_watch_dump, "{}");
    EXPECT_EQ(got,
              cyc_dump(0x80012345u, 0, 0, 3, {{0, 0x12345u, 100}, {1, 0x12345u, 150}, {2, 0x12345u, 200}}));
    EXPECT_TRUE(reply_json::is_one_value(got)) << got;

    // Re-arming discards the hits.
    run(handle_cyc_watch, "{\"pc\":\"0x80012345\",\"n\":3}");
    EXPECT_EQ(run(handle_cyc_watch_dump, "{}"), cyc_dump(0x80012345u, 0, 1, 3, {}));
}

// With an end address, a hit stores the cycles between anchor and end, under the address of the
// end. The first is 175 - 100 = 75; had the second anchor pass moved the start, it would be 55. An
// end seen outside a region stores nothing, and after a hit a new anchor has to open the next
// region.
TEST_F(Probes, region_mode_records_cycles_from_anchor_to_end) {
    run(handle_cyc_watch, "{\"pc\":\"0x80020000\",\"end\":\"0x80020100\",\"n\":2}");
    debug_cycle_watch_observe(0x80020100u, 50);   // end before any anchor
    debug_cycle_watch_observe(0x80020000u, 100);  // region starts
    debug_cycle_watch_observe(0x80020000u, 120);  // anchor again inside: the start stays
    debug_cycle_watch_observe(0x80020050u, 150);
    debug_cycle_watch_observe(0x80020100u, 175);  // 75 cycles
    debug_cycle_watch_observe(0x80020100u, 180);  // outside the region again
    debug_cycle_watch_observe(0x80020000u, 200);
    debug_cycle_watch_observe(0x00020100u, 260);  // 60 cycles, the limit
    EXPECT_EQ(s_cyc_watch_armed, 0);
    EXPECT_EQ(run(handle_cyc_watch_dump, "{}"),
              cyc_dump(0x80020000u, 0x80020100u, 0, 2, {{0, 0x20100u, 75}, {1, 0x20100u, 60}}));

    // Clearing keeps the limit and drops everything else.
    EXPECT_EQ(run(handle_cyc_watch_clear, "{}"), kOk);
    EXPECT_EQ(run(handle_cyc_watch_dump, "{}"), cyc_dump(0, 0, 0, 2, {}));
    EXPECT_EQ(debug_cyc_watch()->last_phys, 0x20100u) << "the last-seen pair stays";
}

TEST_F(Probes, dispatch_feed_stamps_the_guest_cycle_count) {
    // The cycle counter is shared with the rest of the program, so its value is saved and put back
    // before the final comparison.
    const uint64_t saved = psx_cycle_count;
    debug_cycle_watch_on_dispatch(0x80012345u);  // not armed: nothing
    EXPECT_EQ(debug_cyc_watch()->hits, 0u);
    run(handle_cyc_watch, "{\"pc\":\"0x80012345\"}");
    // Larger than 32 bits can hold, so a stamp cut down to 32 bits would not match.
    psx_cycle_count = 123456789012ull;
    // The expected stamp is read through the getter while the counter holds the test value, so it
    // does not assume that both are equal.
    const unsigned long long now = psx_get_cycle_count();
    debug_cycle_watch_on_dispatch(0x80012345u);
    psx_cycle_count = saved;
    EXPECT_EQ(run(handle_cyc_watch_dump, "{}"), cyc_dump(0x80012345u, 0, 1, 16, {{0, 0x12345u, now}}));
}

// The real init runs in a child process: a server started here would change
// what later tests of this program see.
TEST_F(Probes, init_arms_both_from_the_environment) {
    // In this style the child starts the test program afresh and runs just this test, instead of
    // going on from a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failures in the child do not reach the parent by themselves, so its exit code carries them:
    // 0 for success, 1 for a failed expectation, 2 when the server did not start. The environment
    // cache is reset after the variables are set, or values read earlier could hide them. Preset 5
    // gives 8 addresses, 0x80044580 repeats one and 0x80010000 is new, which makes 9. The later
    // debug_probes_init runs with the variables gone and must leave the arming as it is. The
    // watched region then stores 42 - 10 = 32 cycles.
    EXPECT_EXIT(
        {
            setenv("PSX_TQ_INTRO_PROBE", "5", 1);
            setenv("PSX_PC_PROBE", "0x80044580,0x80010000", 1);
            setenv("PSX_CYC_WATCH", "0x80012345-0x80012400", 1);
            setenv("PSX_CYC_WATCH_N", "4", 1);
            platform::env_reset_cache_for_tests();
            run(handle_pc_probe_arm, "{\"pcs\":\"0x80099990\",\"n\":3}");  // init replaces it
            testing::internal::CaptureStdout();
            const int port = karvo_test::start_debug_server();
            const std::string out = testing::internal::GetCapturedStdout();
            unsetenv("PSX_TQ_INTRO_PROBE");
            unsetenv("PSX_PC_PROBE");
            unsetenv("PSX_CYC_WATCH");
            unsetenv("PSX_CYC_WATCH_N");
            platform::env_reset_cache_for_tests();
            if (port <= 0) std::exit(2);
            debug_probes_init();
            EXPECT_NE(out.find("karvo: pc_probe armed (9 pcs)\n"), std::string::npos) << out;
            std::vector<uint32_t> want = kPreset5;
            want.push_back(0x10000u);
            EXPECT_EQ(probe_pcs(), want);
            const std::string dump = run(handle_pc_probe_dump, "{}");
            EXPECT_EQ(dump.substr(0, dump.find('\n') + 1),
                      "{\"id\":7,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":48,\"samples_n\":0,"
                      "\"slots\":[\n");
            EXPECT_TRUE(reply_json::is_one_value(dump)) << dump;
            EXPECT_EQ(run(handle_cyc_watch_dump, "{}"), cyc_dump(0x80012345u, 0x80012400u, 1, 4, {}));
            debug_cycle_watch_observe(0x80012345u, 10);
            debug_cycle_watch_observe(0x80012400u, 42);
            EXPECT_EQ(debug_cyc_watch()->hits, 1u);
            EXPECT_EQ(debug_cyc_watch()->ring[0].cycles, 32u);
            debug_server_shutdown();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
