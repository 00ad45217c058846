// Profiling commands: phase shares and hot tables on a fake phase source and
// clock, the guest-cycle profile and the starvation ring on test-filled
// stores; replies compared byte for byte.
#include "debug/debug_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debug_hooks.h"
#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_sampler.h"
#include "reply_json_check.h"
#include "support/fake_clock.h"

namespace {

// Runs a handler directly with a request line and copies the reply out by its length, so a test
// keeps its string whatever command runs next. The closing newline stays in, which is why the
// expected texts of this file end in one. Most expected texts carry the default id 7; passing
// another id checks that the handler echoes it.
std::string reply(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// Used beside the byte comparisons: a wrong expected text copied from a wrong reply would still
// compare equal, while this asks a separate reader whether the whole reply is JSON.
bool one_json(const std::string& r) {
    return reply_json::Reader(r).whole();
}

// ---- phase sampler fixture

struct FakeEmu {
    // The fields are atomic so that the source callbacks may read them from another thread than
    // the one running the test.
    std::atomic<int> phase{0};
    std::atomic<uint32_t> native{0};
    std::atomic<uint32_t> last_fn{0};
    std::atomic<int> in_exc{0};
};
FakeEmu g_emu;

// The lambdas capture nothing, so they convert to plain function pointers; the state reaches them
// through u, which has to be the last member, &g_emu, for the casts to hold.
const DebugPhaseSource kFake = {
    [](void* u) { return static_cast<FakeEmu*>(u)->phase.load(); },
    [](void* u) { return static_cast<FakeEmu*>(u)->native.load(); },
    [](void* u) { return static_cast<FakeEmu*>(u)->last_fn.load(); },
    [](void* u) { return static_cast<FakeEmu*>(u)->in_exc.load(); },
    &g_emu,
};

// `n` passes in second `sec` answering one phase.
void sample(uint64_t sec, int n, int phase, uint32_t native = 0, uint32_t last_fn = 0, int exc = 0) {
    // The state is set before the first pass, because each pass reads it back through kFake. It
    // stays in place afterwards, so each call sets all four fields again and the defaults clear
    // what an earlier call left.
    g_emu.phase = phase;
    g_emu.native = native;
    g_emu.last_fn = last_fn;
    g_emu.in_exc = exc;
    // Pass i is stamped i milliseconds into the second: sample(99, 3, ...) gives 99000, 99001 and
    // 99002. n has to stay at or below 1000, or the later passes would fall into the next second;
    // the largest count used here is 70.
    for (int i = 0; i < n; ++i) debug_sampler_sample(sec * 1000 + uint64_t(i));
}

// Gives each test empty counters, the fake phase source and a clock standing at second 100. The
// newest whole second is therefore 99, and the tests place their samples relative to that.
class PhaseCommands : public ::testing::Test {
protected:
    karvo_test::FakeClock clock{1000, 100000};  // millisecond ticks, second 100
    void SetUp() override {
        // Stopped before the reset, so that the counts of a test come from its own sample() calls.
        debug_sampler_stop();
        debug_sampler_reset();
        debug_sampler_set_source(&kFake);
        clock.install();
    }
    void TearDown() override {
        // The installed clock is a member of the fixture and ends with it, so it has to be taken
        // out here. The second reset keeps this test's counts out of later ones.
        clock.uninstall();
        debug_sampler_set_source(nullptr);
        debug_sampler_reset();
    }
};

// Builds the expected phase_profile reply. The shares come in as finished text instead of being
// worked out from the counts, so the rounding to four places is pinned by the test and not
// repeated by the same formula. The arguments follow the order of the reply's fields, each count
// followed by its share.
std::string profile(int id, int window, unsigned all, unsigned in, const char* ins, unsigned na,
                    const char* nas, unsigned st, const char* sts, unsigned gp, const char* gps, unsigned ot,
                    const char* ots, unsigned ex, const char* exs, unsigned long long total,
                    unsigned long long itotal) {
    char b[1024];
    std::snprintf(b, sizeof b,
                  "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,"
                  "\"interp_share\":%s,\"native_samples\":%u,\"native_share\":%s,\"static_samples\":%u,"
                  "\"static_share\":%s,\"gpu_samples\":%u,\"gpu_share\":%s,\"other_samples\":%u,"
                  "\"other_share\":%s,\"exc_samples\":%u,\"exc_share\":%s,\"samples_total\":%llu,"
                  "\"interp_total\":%llu}\n",
                  id, window, all, in, ins, na, nas, st, sts, gp, gps, ot, ots, ex, exs, total, itotal);
    return b;
}

// Also fixes the default window of 10 seconds. With no samples each share would be 0 divided by 0,
// so the reply has to give 0.0000, since a NaN is not valid JSON.
TEST_F(PhaseCommands, profile_with_nothing_sampled_reports_zero_shares) {
    const char* z = "0.0000";
    EXPECT_EQ(reply(handle_phase_profile, "{\"cmd\":\"phase_profile\"}"),
              profile(7, 10, 0, 0, z, 0, z, 0, z, 0, z, 0, z, 0, z, 0, 0));
}

// Second 99 holds 5 samples and second 98 holds 3, so a window of 10 seconds sees 8, and 3
// interpreter samples give 3 / 8 = 0.3750. The totals ignore the window: 3 + 1 + 1 + 2 + 1 + 5 + 4
// = 17 samples, of which 3 + 5 + 4 = 12 are interpreter ones.
TEST_F(PhaseCommands, profile_sums_whole_seconds_of_the_window) {
    sample(99, 3, DEBUG_PHASE_INTERP);
    sample(99, 1, DEBUG_PHASE_NATIVE, 0x80010000u);
    sample(99, 1, 0);  // none of the phases: other
    sample(98, 2, DEBUG_PHASE_STATIC, 0, 0x80020000u);
    // This sample counts both as a GPU sample and as an exception sample, so the exception share
    // is not a part of the sum of the phases: 3 + 1 + 2 + 1 + 1 already makes 8.
    sample(98, 1, DEBUG_PHASE_GPU, 0, 0, 1);  // exception samples cross phases
    // Left out of the window because second 100 is still running, yet counted in the running
    // totals.
    sample(100, 5, DEBUG_PHASE_INTERP);       // the current second is left out
    // Seconds 30 and 94 are 64 apart and share a bucket. The bucket's own second has to be
    // compared with the wanted one, or these 4 samples would be added to a window that covers
    // second 94.
    sample(30, 4, DEBUG_PHASE_INTERP);        // bucket of second 94 holds 30: skipped
    const char* z = "0.0000";
    // The window is held between 1 and 62 seconds, and the reply shows the value used: 100 becomes
    // 62, while 0 and -3 become 1. A window of 1 covers second 99 alone, so its shares are out of
    // 5: 3 / 5 = 0.6000.
    const struct {
        const char* line;
        std::string want;
    } cases[] = {
        {"{\"window\":10}", profile(7, 10, 8, 3, "0.3750", 1, "0.1250", 2, "0.2500", 1, "0.1250", 1, "0.1250",
                                    1, "0.1250", 17, 12)},
        {"{\"window\":100}", profile(7, 62, 8, 3, "0.3750", 1, "0.1250", 2, "0.2500", 1, "0.1250", 1,
                                     "0.1250", 1, "0.1250", 17, 12)},
        {"{\"window\":0}", profile(7, 1, 5, 3, "0.6000", 1, "0.2000", 0, z, 0, z, 1, "0.2000", 0, z, 17, 12)},
        {"{\"window\":-3}",
         profile(7, 1, 5, 3, "0.6000", 1, "0.2000", 0, z, 0, z, 1, "0.2000", 0, z, 17, 12)},
    };
    for (const auto& c : cases) {
        const std::string r = reply(handle_phase_profile, c.line);
        EXPECT_EQ(r, c.want) << c.line;
        EXPECT_TRUE(one_json(r));
    }
}

// Table indexes of the hot entries, so equal counts can be ordered as the table holds them.
int table_index(int table, uint32_t addr) {
    // A plain scan over the slots. The index matters only against another index of the same table,
    // to tell which of two equal counts the command meets first.
    for (int i = 0; i < DEBUG_PHASE_HOT_SLOTS; ++i)
        if (debug_sampler_hot_entry(table, i, nullptr) == addr) return i;
    return -1;
}

// Shares are taken from all samples of the phase, not from the listed rows. Native has 5 + 2 + 9 =
// 16, so the largest gets 9 / 16 = 0.5625. Static has 4 + 4 + 1 + 1 = 10, where the last sample
// has no function, so the listed static shares add up to 0.9 and not to 1.
TEST_F(PhaseCommands, hot_lists_the_largest_first_from_the_chosen_table) {
    sample(99, 5, DEBUG_PHASE_NATIVE, 0x80100000u);
    sample(99, 2, DEBUG_PHASE_NATIVE, 0x80100040u);
    sample(99, 9, DEBUG_PHASE_NATIVE, 0x80100080u);
    sample(99, 4, DEBUG_PHASE_STATIC, 0, 0x80030000u);
    sample(99, 4, DEBUG_PHASE_STATIC, 0, 0x80030100u);
    sample(99, 1, DEBUG_PHASE_STATIC, 0, 0x80030200u);
    sample(99, 1, DEBUG_PHASE_STATIC);  // no function: counted in the total only

    const std::string native3 =
        "{\"id\":7,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":16,\"hash_drops\":0,\"top\":["
        "{\"addr\":\"0x80100080\",\"samples\":9,\"share\":0.5625},"
        "{\"addr\":\"0x80100000\",\"samples\":5,\"share\":0.3125},"
        "{\"addr\":\"0x80100040\",\"samples\":2,\"share\":0.1250}]}\n";
    const std::string native1 =
        "{\"id\":7,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":16,\"hash_drops\":0,\"top\":["
        "{\"addr\":\"0x80100080\",\"samples\":9,\"share\":0.5625}]}\n";
    // The two functions with 4 samples each keep table order.
    const bool a_first =
        table_index(DEBUG_PHASE_HOT_STATIC, 0x80030000u) < table_index(DEBUG_PHASE_HOT_STATIC, 0x80030100u);
    const std::string e0 = "{\"addr\":\"0x80030000\",\"samples\":4,\"share\":0.4000}";
    const std::string e1 = "{\"addr\":\"0x80030100\",\"samples\":4,\"share\":0.4000}";
    const std::string head =
        "{\"id\":7,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":10,\"hash_drops\":0,\"top\":[";
    // Which address comes first depends on where the hash put it, so the expected text is put
    // together from the order found in the table and not from the order of the calls.
    const std::string static3 = head + (a_first ? e0 + "," + e1 : e1 + "," + e0) +
                                ",{\"addr\":\"0x80030200\",\"samples\":1,\"share\":0.1000}]}\n";
    // With one row asked for, the cut falls between the two equal counts, and the entry earlier in
    // the table is the one that stays.
    const std::string static1 = head + (a_first ? e0 : e1) + "]}\n";
    // A missing set, "n" and the unknown "xyz" all give the native table, while "s" is enough for
    // the static one. A top of 0 is raised to 1, and a top of 500 simply lists the three entries
    // there are. The want members are references, so the strings above have to outlive this array.
    const struct {
        const char* line;
        const std::string& want;
    } cases[] = {
        {"{}", native3},
        {"{\"set\":\"native\"}", native3},
        {"{\"set\":\"n\"}", native3},
        {"{\"set\":\"xyz\"}", native3},
        {"{\"set\":\"native\",\"top\":1}", native1},
        {"{\"set\":\"native\",\"top\":0}", native1},
        {"{\"set\":\"static\"}", static3},
        {"{\"set\":\"s\"}", static3},
        {"{\"set\":\"s\",\"top\":1}", static1},
        {"{\"set\":\"static\",\"top\":500}", static3},
    };
    for (const auto& c : cases) {
        const std::string r = reply(handle_phase_hot, c.line);
        EXPECT_EQ(r, c.want) << c.line;
        EXPECT_TRUE(one_json(r));
    }
}

// An empty table still gets a full reply with an empty list, under the id of the request.
TEST_F(PhaseCommands, hot_on_empty_tables_lists_nothing) {
    EXPECT_EQ(
        reply(handle_phase_hot, "{\"set\":\"s\"}", 3),
        "{\"id\":3,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":0,\"hash_drops\":0,\"top\":[]}\n");
}

TEST_F(PhaseCommands, hot_keeps_the_top_64_in_order) {
    // Function k gets k + 1 samples, so the 70 counts are all different and the expected order has
    // no ties.
    for (int k = 0; k < 70; ++k) sample(99, k + 1, DEBUG_PHASE_NATIVE, 0x80200000u + uint32_t(k) * 4);
    const std::string r = reply(handle_phase_hot, "{\"top\":64}");
    EXPECT_TRUE(one_json(r));
    size_t n = 0, at = 0;
    // Starts at the largest 64-bit value, so the first count passes the strictly-less check below.
    uint64_t prev = ~0ull;
    // The searched text begins with a quote right before the word, so phase_samples_total in the
    // header does not match and only the rows are counted.
    while ((at = r.find("\"samples\":", at)) != std::string::npos) {
        // The searched text is 10 characters long; stepping over it puts the number at the front
        // for strtoull and keeps the next search from finding the same row.
        at += 10;
        const uint64_t v = std::strtoull(r.c_str() + at, nullptr, 10);
        EXPECT_LT(v, prev);
        prev = v;
        ++n;
    }
    EXPECT_EQ(n, 64u);
    // The smallest count that still fits: 70 - 64 + 1 = 7. The six functions with 1 to 6 samples
    // are left out.
    EXPECT_EQ(prev, 7u);  // 70 down to 7
}

// ---- guest-cycle profile on a small fake ring

struct FakeGcp {
    // Records are not removed from this vector. A record leaves the fake ring only in the sense
    // that the read callback refuses it once more than cap - 1 newer ones exist.
    std::vector<GcpSample> recs;  // record n is recs[n]
    uint64_t cap = 4;
};
FakeGcp g_gcp;

// Stands in for the runtime ring, in member order: period, total, capacity, read one record, write
// the CSV file.
const DebugGcpSource kFakeGcp = {
    [] { return 4096u; },
    [] { return uint64_t(g_gcp.recs.size()); },
    [] { return g_gcp.cap; },
    [](uint64_t seq, GcpSample* out) {
        const uint64_t t = g_gcp.recs.size();
        // The first test has to come first, since t - seq is unsigned and would wrap for a seq
        // past the end. With 8 records and a capacity of 6, record 1 is refused (8 - 1 = 7) and
        // record 2 is the oldest that can be read (8 - 2 = 6).
        if (seq >= t || t - seq > g_gcp.cap) return 0;
        *out = g_gcp.recs[seq];
        return 1;
    },
    guest_cycle_profile_write_csv,  // file requests are tested on the runtime ring
};

GcpSample rec(uint64_t cycle, uint32_t frame, uint32_t weight, uint32_t fn, uint32_t ra, uint32_t block = 0,
              uint32_t native = 0, uint32_t disp = 0) {
    // The braces set all fields to zero, so the ones that have no parameter here are zero as well.
    GcpSample s{};
    s.cycle = cycle;
    s.frame = frame;
    s.weight = weight;
    s.fn_entry = fn;
    s.ra = ra;
    s.block = block;
    s.native = native;
    s.disp = disp;
    return s;
}

class GcpCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh ring each time: no records and the capacity back at 4, since some tests raise
        // it.
        g_gcp = FakeGcp{};
        debug_profile_set_gcp_source(&kFakeGcp);
    }
    // A null source hands the commands back to the runtime ring, so no later test reads this fake.
    void TearDown() override { debug_profile_set_gcp_source(nullptr); }
};

// An empty key or path counts as not given, so neither adds rows nor starts a file. With no
// records the oldest and newest fields have nothing to read and stay 0.
TEST_F(GcpCommands, header_only_without_records_or_key) {
    const char* want =
        "{\"id\":7,\"ok\":true,\"period\":4096,\"total\":0,\"capacity\":4,\"oldest_frame\":0,\"newest_"
        "frame\":0,"
        "\"oldest_cycle\":0,\"newest_cycle\":0}\n";
    EXPECT_EQ(reply(handle_gcp_ring, "{}"), want);
    EXPECT_EQ(reply(handle_gcp_ring, "{\"key\":\"\"}"), want);
    EXPECT_EQ(reply(handle_gcp_ring, "{\"path\":\"\"}"), want);
}

TEST_F(GcpCommands, aggregates_readable_records_by_field) {
    // The six readable records weigh 10 + 20 + 30 + 5 + 40 + 15 = 120. The two that have left the
    // ring weigh 1000 each, so reading either of them would show up in every total.
    g_gcp.cap = 6;
    // Record 0 and 1 have left the ring (total 8, capacity 6).
    g_gcp.recs = {rec(100, 1, 1000, 0x80010000, 0x80099000),
                  rec(200, 1, 1000, 0x80010000, 0x80099000),
                  rec(300, 2, 10, 0x80010000, 0x80090000, 0x80005000),
                  rec(400, 3, 20, 0x80011000, 0x80090000),
                  rec(500, 3, 30, 0x80010000, 0x80091000, 0x80005000),
                  rec(600, 4, 5, 0, 0x80091000),
                  rec(700, 5, 40, 0x80012000, 0x80090000),
                  rec(800, 6, 15, 0x80011000, 0)};
    // The header describes the whole readable ring, so it is the same for each case, also for
    // those that limit the frames.
    const std::string head =
        "{\"id\":7,\"ok\":true,\"period\":4096,\"total\":8,\"capacity\":6,\"oldest_frame\":2,\"newest_"
        "frame\":6,"
        "\"oldest_cycle\":300,\"newest_cycle\":800";
    // Rows with equal field values are added up: function 0x80010000 gets 10 + 30 = 40, and 40 /
    // 120 = 0.3333. Address 0 is a value like the others and gets its own row. Both frame bounds
    // are included: 3 to 4 takes the records weighing 20, 30 and 5, so the share is 30 / 55 =
    // 0.5455. Bounds in the wrong order select nothing, a negative lower bound leaves the start
    // open, and a top of 0 gives one row.
    const struct {
        const char* line;
        std::string want;
    } cases[] = {
        {"{}", head + "}\n"},
        {"{\"key\":\"fn\"}", head + ",\"key\":\"fn\",\"rows\":6,\"weight\":120,\"drops\":0,\"top\":["
                                    "{\"addr\":\"0x80010000\",\"weight\":40,\"share\":0.3333},"
                                    "{\"addr\":\"0x80012000\",\"weight\":40,\"share\":0.3333},"
                                    "{\"addr\":\"0x80011000\",\"weight\":35,\"share\":0.2917},"
                                    "{\"addr\":\"0x00000000\",\"weight\":5,\"share\":0.0417}]}\n"},
        {"{\"key\":\"ra\",\"top\":2}", head +
                                           ",\"key\":\"ra\",\"rows\":6,\"weight\":120,\"drops\":0,\"top\":["
                                           "{\"addr\":\"0x80090000\",\"weight\":70,\"share\":0.5833},"
                                           "{\"addr\":\"0x80091000\",\"weight\":35,\"share\":0.2917}]}\n"},
        {"{\"key\":\"block\",\"frame_lo\":3,\"frame_hi\":4,\"top\":0}",
         head + ",\"key\":\"block\",\"rows\":3,\"weight\":55,\"drops\":0,\"top\":["
                "{\"addr\":\"0x80005000\",\"weight\":30,\"share\":0.5455}]}\n"},
        {"{\"key\":\"fn\",\"frame_lo\":5,\"frame_hi\":4}",
         head + ",\"key\":\"fn\",\"rows\":0,\"weight\":0,\"drops\":0,\"top\":[]}\n"},
        {"{\"key\":\"fn\",\"frame_lo\":-9,\"frame_hi\":2}",
         head + ",\"key\":\"fn\",\"rows\":1,\"weight\":10,\"drops\":0,\"top\":["
                "{\"addr\":\"0x80010000\",\"weight\":10,\"share\":1.0000}]}\n"},
    };
    for (const auto& c : cases) {
        const std::string r = reply(handle_gcp_ring, c.line);
        EXPECT_EQ(r, c.want) << c.line;
        EXPECT_TRUE(one_json(r));
    }
}

TEST_F(GcpCommands, a_value_with_no_slot_in_its_probe_run_is_dropped) {
    // 65 distinct values that all start at slot 0: (v / 4) * k is 0 mod 16,384
    // when v / 4 is a multiple of 16,384. The 65th finds no slot.
    g_gcp.cap = 100;
    // Value k weighs k + 1, so the total is 65 * 66 / 2 = 2145. The first 64 values fill the probe
    // run and the last one, k = 64, is dropped.
    for (uint32_t k = 0; k < 65; ++k) g_gcp.recs.push_back(rec(k, 0, k + 1, 0, 0, 0, k * 65536u));
    const std::string r = reply(handle_gcp_ring, "{\"key\":\"native\",\"top\":1}");
    // The drops field carries the lost weight, 65, and not the one lost record. That record still
    // counts in rows and weight. The largest kept value is then k = 63, which is 0x003F0000 with
    // weight 64, although the lost one was heavier.
    EXPECT_NE(
        r.find("\"rows\":65,\"weight\":2145,\"drops\":65,\"top\":[{\"addr\":\"0x003F0000\",\"weight\":64,"),
        std::string::npos)
        << r;
    EXPECT_TRUE(one_json(r));
}

TEST_F(GcpCommands, key_text_is_escaped) {
    // The request holds an escaped backslash, so the key read from it contains a single one.
    // Echoed back without escaping, it would break the JSON of the reply.
    const std::string r = reply(handle_gcp_ring, "{\"key\":\"d\\\\x\"}");
    EXPECT_TRUE(one_json(r)) << r;
    EXPECT_NE(r.find("\"rows\":0,\"weight\":0,\"drops\":0,\"top\":[]}"), std::string::npos);
}

// Works on the program's own ring and on real files, so it uses no fixture and has to put back the
// frame counter, the source and the card folder itself.
TEST(GcpRingFile, writes_the_runtime_profile_as_csv_in_the_debug_folder) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "karvo_profile_test";
    // Removes what an earlier run that ended halfway may have left; an old p.csv could hide a
    // missing write.
    std::filesystem::remove_all(dir);
    debug_image_set_card_dir(dir.string().c_str());
    // Other code of this program may have recorded before, so the expected total and sequence
    // numbers are counted from here.
    const uint64_t before = guest_cycle_profile_total();
    // Frames no other record of this program carries, new on each repeat.
    static uint32_t run = 0;
    // Each repeat moves on by 10 frames. The records of earlier repeats stay in the ring, and with
    // the same frame number they would be selected again.
    const uint32_t frame = 777777u + 10u * run++;
    const uint64_t saved_frame = s_frame_count;
    s_frame_count = frame;
    // gcp_record takes the cycle and the weight; the frame comes from s_frame_count, which is why
    // that is set before each call.
    gcp_record(123456789, 7);
    s_frame_count = frame + 1;
    // One frame past the requested range: it has to show in the header but not in the rows or in
    // the file.
    gcp_record(123460000, 9);
    s_frame_count = saved_frame;
    debug_profile_set_gcp_source(nullptr);

    const std::string req = "{\"path\":\"p.csv\",\"frame_lo\":" + std::to_string(frame) +
                            ",\"frame_hi\":" + std::to_string(frame) + "}";
    const std::string r = reply(handle_gcp_ring, req.c_str());
    EXPECT_TRUE(one_json(r)) << r;
    EXPECT_NE(r.find("\"total\":" + std::to_string(before + 2) + ","), std::string::npos) << r;
    EXPECT_NE(r.find("\"newest_frame\":" + std::to_string(frame + 1) + ","), std::string::npos) << r;
    // Only the first of the two records is selected, so the weight is 7 and not 16.
    EXPECT_NE(r.find(",\"rows\":1,\"weight\":7}\n"), std::string::npos) << r;
    std::ifstream in(dir / "debug" / "p.csv");
    std::stringstream text;
    text << in.rdbuf();
    const std::string csv = text.str();
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
              "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
    // Sequence numbers start at 0, so the first record added here has the number that was the
    // total before it.
    EXPECT_NE(csv.find(std::to_string(before) + ",123456789," + std::to_string(frame) + ",7,"),
              std::string::npos)
        << csv;
    EXPECT_EQ(csv.find("," + std::to_string(frame + 1) + ","), std::string::npos);
    // One newline for the column names and one for the single selected row.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);

    // Names that leave the folder are refused and write nothing.
    for (const char* line : {"{\"path\":\"../x.csv\"}", "{\"path\":\"a/b\"}", "{\"path\":\"..\"}"})
        EXPECT_EQ(reply(handle_gcp_ring, line, 4),
                  "{\"id\":4,\"ok\":false,\"error\":\"path must be a plain file name\"}\n")
            << line;
    // From the debug folder, ../x.csv would have ended up here, one level above it.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));

    // A file that cannot be created: a folder already stands under that name.
    std::filesystem::create_directories(dir / "debug" / "taken");
    EXPECT_EQ(reply(handle_gcp_ring, "{\"path\":\"taken\"}", 4),
              "{\"id\":4,\"ok\":false,\"error\":\"cannot open path\"}\n");
    // The setting goes back first, so nothing points at the folder when it is deleted.
    debug_image_set_card_dir(nullptr);
    std::filesystem::remove_all(dir);
}

// ---- starvation ring

std::vector<DebugStarvRecord> g_starv;

// Sequence number and vector index are the same here, so the first callback gives the total as the
// vector's size. A test takes a record out by changing its stored seq, which makes the read fail
// while the total stays.
const DebugStarvSource kFakeStarv = {
    [] { return uint64_t(g_starv.size()); },
    [](uint64_t seq, void* out) {
        if (seq >= g_starv.size() || g_starv[seq].seq != seq) return 0;  // seq set to ~0: left the ring
        *static_cast<DebugStarvRecord*>(out) = g_starv[seq];
        return 1;
    },
};

class StarvCommands : public ::testing::Test {
protected:
    void SetUp() override {
        g_starv.clear();
        // Set after the vector is emptied, so each test starts with a total of 0.
        debug_profile_set_starv_source(&kFakeStarv);
    }
    void TearDown() override { debug_profile_set_starv_source(nullptr); }
};

// Gives the expected text of record n from the same formulas the tests fill the ring with: cycles
// n * 1000, microseconds n * 3, and the exception flag on odd numbers. The kind is passed in,
// since one test uses n % 3 and another uses 0.
std::string starv_entry(uint64_t n, unsigned kind) {
    char b[200];
    std::snprintf(
        b, sizeof b,
        "{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
        "\"in_exc\":%u}",
        (unsigned long long)n, kind, (unsigned long long)(n * 1000), (unsigned long long)(n * 3),
        0x80010000u + unsigned(n), 0x80020000u + unsigned(n), unsigned(n % 2));
    return b;
}

// Nothing is recorded in the runtime ring here, so neither a filter nor a very large count changes
// the reply.
TEST(StarvRing, the_runtime_ring_is_empty) {
    debug_profile_set_starv_source(nullptr);
    for (const char* line : {"{}", "{\"count\":5,\"kind\":2}", "{\"count\":99999}"})
        EXPECT_EQ(reply(handle_starv_ring, line),
                  "{\"id\":7,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
}

TEST_F(StarvCommands, newest_records_oldest_first_with_kind_filter) {
    for (uint64_t n = 0; n < 10; ++n)
        g_starv.push_back({n, n * 1000, n * 3, 0x80010000u + uint32_t(n), 0x80020000u + uint32_t(n),
                           uint8_t(n % 3), uint8_t(n % 2)});
    // The total stays 10 in each case because it counts the ring, while returned counts only the
    // listed records.
    auto want = [](std::initializer_list<uint64_t> seqs) {
        std::string body;
        for (uint64_t n : seqs) body += (body.empty() ? "" : ",") + starv_entry(n, unsigned(n % 3));
        return "{\"id\":7,\"ok\":true,\"total\":10,\"returned\":" + std::to_string(seqs.size()) +
               ",\"entries\":[" + body + "]}\n";
    };
    // The count limits the matches, not the records looked at: kind 1 matches 1, 4 and 7, and a
    // count of 2 keeps the newest two, 4 and 7, printed oldest first. A count of 0 is raised to 1.
    // Kind 257 is cut to its low byte, 257 - 256 = 1, and a kind that no record has gives an empty
    // list.
    const struct {
        const char* line;
        std::string want;
    } cases[] = {
        {"{\"count\":3}", want({7, 8, 9})},
        {"{\"count\":0}", want({9})},
        {"{}", want({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"{\"kind\":1}", want({1, 4, 7})},
        {"{\"kind\":1,\"count\":2}", want({4, 7})},
        {"{\"kind\":257}", want({1, 4, 7})},  // the kind byte only
        {"{\"kind\":5}", want({})},
    };
    for (const auto& c : cases) {
        const std::string r = reply(handle_starv_ring, c.line);
        EXPECT_EQ(r, c.want) << c.line;
        EXPECT_TRUE(one_json(r));
    }
}

TEST_F(StarvCommands, collection_stops_at_the_first_record_the_ring_no_longer_holds) {
    for (uint64_t n = 0; n < 6; ++n)
        g_starv.push_back(
            {n, n * 1000, n * 3, 0x80010000u + uint32_t(n), 0x80020000u + uint32_t(n), 0, uint8_t(n % 2)});
    g_starv[2].seq = ~0ull;  // overwritten
    // The walk runs from the newest record backwards and ends at the failed read of 2. Records 0
    // and 1 could still be read from the fake but are not listed, as everything older than a lost
    // record counts as lost too.
    EXPECT_EQ(reply(handle_starv_ring, "{\"kind\":0}"),
              "{\"id\":7,\"ok\":true,\"total\":6,\"returned\":3,\"entries\":[" + starv_entry(3, 0) + "," +
                  starv_entry(4, 0) + "," + starv_entry(5, 0) + "]}\n");
}

// cur_frame is the largest unsigned 32-bit number here and the other numbers are zero, so the
// whole reply can be compared as one constant.
TEST(CeProfile, answers_the_fixed_text) {
    const std::string r = reply(handle_ce_profile, "{}");
    EXPECT_EQ(r,
              "{\"id\":7,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
              "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},"
              "\"frames\":[]}}\n");
}

}  // namespace
