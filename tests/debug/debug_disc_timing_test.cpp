// Disc timing, media and load-acceleration commands against the real CD-ROM
// controller on a hand-run clock with CUE/BIN fixtures, the host CD-DMA log
// and the host frame's load-transition ring; replies compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "debug/debug_disc_timing.h"
#include "debug/debug_request.h"
#include "host/audio_pump.h"
#include "host/frame_cadence.h"
#include "host/host_settings.h"
#include "host/present_diag.h"
#include "runtime/core/dma.h"
#include "runtime/devices/cdrom_test_support.h"
#include "runtime/exec/fntrace.h"

// Calls debug command handlers in-process and compares the JSON they leave in the reply buffer
// with text written out here or rebuilt from the controller's own records. The DebugDisc fixture
// adds a mounted disc, controller commands and a manually advanced clock, and read_sectors
// produces the timing records and bursts that the commands then report. Frame counter, disc
// roster, instant rate and the turbo switches are process-wide, so they are put back after use.
// Running totals are read before a test adds to them, or the expected text is built from the total
// itself, since earlier tests in the same process may have raised them.
extern "C" uint64_t s_frame_count;

namespace {

// Copies the text out by explicit length, so a result stays valid after a later command refills
// the reply buffer. The default id comes back as "id":7 in the expected texts.
std::string reply(DebugCommandHandler handler, const char* line, int id = 7) {
    debug_server_run_handler(handler, id, line);
    return std::string(debug_reply_data(), debug_reply_len());
}

// Counts matches that do not overlap, because the search resumes after the whole needle: "aa"
// occurs twice in "aaaa". The needle must not be empty, since an empty one matches without moving
// forward and the loop would not end.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// Adds the process-wide state that the base fixture's disc does not cover, so that tests can run
// in any order.
class DebugDisc : public cdtest::Cd {
protected:
    void SetUp() override {
        cdtest::Cd::SetUp();
        s_frame_count = 0;
    }
    void TearDown() override {
        s_frame_count = 0;
        // Without this a roster set by one test would still be registered when disc_select expects
        // the "no multi-disc roster registered" error.
        cdrom_disc_roster_set(nullptr, 0, 0);
        // The rate test ends with a limit of 1, while the burst test expects 32 in its reply.
        cdrom_set_instant_rate(32);
        cdtest::Cd::TearDown();
    }
    // Reads `n` sectors from `lba` at double speed, acknowledging each.
    void read_sectors(uint32_t lba, int n) {
        // Setmode with bit 7 set selects double speed. The next() call takes the response before
        // another command goes out.
        cmd(0x0E, {0x80});
        next();
        setloc_lba(lba);
        cmd(0x06);
        next();
        // One data-ready response arrives per sector, so n calls consume the sectors lba to lba +
        // n - 1.
        for (int i = 0; i < n; ++i) next();
        // Pause answers twice, once to acknowledge and once when it has completed. Both answers
        // are taken, so a second read_sectors call in the same test starts with nothing left over
        // from the first.
        cmd(0x09);  // pause
        next();
        next();
    }
    // Rebuilds one line of the timing dump from a record. Some keys differ from the field names:
    // actual prints as buffer, int1 as irq_arm and raised as intc. An entry that is not the first
    // in its list carries the separating comma in front.
    std::string record_text(const CdromTimingRecord& r, bool first) {
        char t[512];
        // The last six values are single bits of flags, from bit 0 upwards. Flags of 0x31, for
        // example, print data 1, dma 0, pended 0, lost 0, irq_armed 1 and intc_seen 1.
        std::snprintf(t, sizeof t,
                      "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                      "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
                      "\"intc_seen\":%u}\n",
                      first ? "" : ",", (unsigned long long)r.seq, r.lba, unsigned(r.frame),
                      (unsigned long long)r.due, (unsigned long long)r.actual, (unsigned long long)r.int1,
                      (unsigned long long)r.raised, r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u,
                      (r.flags >> 3) & 1u, (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
        return t;
    }
};

TEST_F(DebugDisc, timing_reset_answers_an_empty_window) {
    mount(20);
    // Gives the reset two sectors to discard; with an empty window the zeros below would prove
    // nothing.
    read_sectors(1, 2);
    // The reply to the reset itself already describes the emptied window, not the figures that
    // were dropped.
    EXPECT_EQ(
        reply(handle_cdrom_timing, "{\"reset\":1}"),
        "{\"id\":7,\"ok\":true,\"stream_starts\":0,\"records\":0,\"dropped\":0,\"data_sectors\":0,"
        "\"schedule_exact\":0,\"schedule_early\":0,\"schedule_late\":0,\"late_cycles_avg\":0,"
        "\"late_cycles_max\":0,\"late_bins\":[0,0,0,0,0],\"irq_armed\":0,\"arm_delay_avg\":0,"
        "\"arm_delay_max\":0,\"intc_exposed\":0,\"exposure_delay_avg\":0,\"exposure_delay_max\":0,"
        "\"exposure_over_1x_sector\":0,\"pended\":0,\"lost\":0,\"dma_refills\":0,\"data_span_cycles\":0,"
        "\"window_cycles\":0,\"read_start_count\":0,\"read_start_cycles\":0,\"pause_count\":0,"
        "\"pause_cycles\":0,\"seek_count\":0,\"seek_cycles\":0,\"motor_count\":0,\"motor_cycles\":0,"
        "\"stop_count\":0,\"stop_cycles\":0,\"latency_upper_cycles\":0}\n\n");
    read_sectors(3, 2);
    char stats[2048];
    // The statistics function supplies the expected body, so this comparison covers the id, the ok
    // flag and the framing around it. The literal check that follows ties the figures to the two
    // sectors just read.
    cdrom_timing_stats_json(stats, sizeof stats);
    const std::string r = reply(handle_cdrom_timing, "{}");
    EXPECT_EQ(r, std::string("{\"id\":7,\"ok\":true,") + stats + "}\n\n");
    EXPECT_NE(r.find("\"stream_starts\":1,\"records\":2,\"dropped\":0,\"data_sectors\":2"), std::string::npos)
        << r;
    // reset 2 is not a reset
    EXPECT_EQ(reply(handle_cdrom_timing, "{\"reset\":2}"), r);
}

TEST_F(DebugDisc, timing_dump_lists_the_tail_oldest_first_within_the_lba_bounds) {
    mount(20);
    // Leaves records for sectors 4, 5 and 6 as the newest three, which the LBA bounds below rely
    // on.
    read_sectors(4, 3);
    const uint64_t total = cdrom_timing_total();
    ASSERT_GE(total, 3u);
    CdromTimingRecord rec[3];
    // Records are addressed by running sequence number. With a total of 3 the loop fetches 0, 1
    // and 2, and with a total of 10 it fetches 7, 8 and 9.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cdrom_timing_record(total - 3 + uint64_t(i), &rec[i]), 1);
    EXPECT_EQ(rec[0].lba, 4);
    // The total counts what has been recorded, not what is listed, so it stays the same even where
    // the bounds leave no entry.
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":" + std::to_string(total) + ",\"entries\":[\n";
    // Both bounds are inclusive, so 5 to 5 still yields one sector, and crossed bounds give an
    // empty list rather than an error. A tail of 0 or below is raised to 1 and shows the newest
    // record.
    struct Case {
        const char* line;
        std::string body;
    } cases[] = {
        {"{\"tail\":3}", record_text(rec[0], true) + record_text(rec[1], false) + record_text(rec[2], false)},
        {"{\"tail\":3,\"lba_lo\":5}", record_text(rec[1], true) + record_text(rec[2], false)},
        {"{\"tail\":3,\"lba_hi\":5}", record_text(rec[0], true) + record_text(rec[1], false)},
        {"{\"tail\":3,\"lba_lo\":5,\"lba_hi\":5}", record_text(rec[1], true)},
        {"{\"tail\":3,\"lba_lo\":100,\"lba_hi\":50}", ""},
        {"{\"tail\":0}", record_text(rec[2], true)},
        {"{\"tail\":-4}", record_text(rec[2], true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(reply(handle_cdrom_timing_dump, c.line), head + c.body + "]}\n\n");
    }
    // A request beyond the limit is cut to 4096 entries. With fewer records than that, each one is
    // listed once.
    const std::string all = reply(handle_cdrom_timing_dump, "{\"tail\":100000}");
    EXPECT_LE(count_of(all, "{\"seq\":"), 4096u);
    EXPECT_EQ(count_of(all, "{\"seq\":"), total < 4096 ? total : 4096);
}

TEST_F(DebugDisc, bursts_list_newest_first_with_frames_and_milliseconds) {
    mount(40);
    // Baseline for the running burst count; the two reads below add exactly two.
    const uint64_t base = cdrom_get_burst_total();
    s_frame_count = 100;
    read_sectors(1, 1);
    s_frame_count = 200;  // more than 30 frames later: a new burst
    read_sectors(10, 2);
    CdromBurst b[2];
    // b[0] is the newest burst, the one at frame 200. Its two sectors arrive at different ticks,
    // so the milliseconds are computed from it, whereas the burst of one sector starts and ends on
    // the same tick and reports 0.
    ASSERT_EQ(cdrom_get_bursts(b, 2), 2);
    char want[1024];
    // Start and end frame are both counted, so a burst from frame 200 to frame 200 lasts 1 frame,
    // not 0.
    std::snprintf(want, sizeof want,
                  "{\"id\":7,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":32,\"bursts\":[\n"
                  "{\"start_frame\":200,\"end_frame\":200,\"frames\":1,\"ms\":%llu,\"sectors\":2,\"rate\":32,"
                  "\"divisor\":1}\n"
                  ",{\"start_frame\":100,\"end_frame\":100,\"frames\":1,\"ms\":0,\"sectors\":1,\"rate\":32,"
                  "\"divisor\":1}\n"
                  "]}\n\n",
                  unsigned(base + 2), (unsigned long long)(b[0].last_tick - b[0].first_tick));
    EXPECT_EQ(reply(handle_cdrom_bursts, "{\"count\":2}"), want);
    // A count of 0 is raised to 1 and returns the newest burst.
    const std::string one = reply(handle_cdrom_bursts, "{\"count\":0}");
    EXPECT_EQ(count_of(one, "\"start_frame\""), 1u);
    EXPECT_NE(one.find("{\"start_frame\":200,"), std::string::npos);
    // However large the count, at most 128 bursts are listed.
    const std::string many = reply(handle_cdrom_bursts, "{\"count\":500}");
    EXPECT_LE(count_of(many, "\"start_frame\""), 128u);
}

TEST_F(DebugDisc, instant_rate_sets_only_positive_values_clamped_to_4096) {
    // The cases run in order and share the setting. After 64 is set, zero, a missing key and -5
    // leave it at 64; 10000 is cut to 4096; a number in quotes is parsed like a plain one; and 1
    // is the smallest value that takes effect.
    struct Case {
        const char* line;
        int want;
    } cases[] = {
        {"{\"n\":64}", 64},      {"{\"n\":0}", 64},      {"{}", 64},       {"{\"n\":-5}", 64},
        {"{\"n\":10000}", 4096}, {"{\"n\":\"10\"}", 10}, {"{\"n\":1}", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(reply(handle_cdrom_instant_rate, c.line),
                  "{\"id\":7,\"ok\":true,\"instant_max_per_frame\":" + std::to_string(c.want) + "}\n\n");
        // Asks the controller as well, so a reply that merely echoed the clamped request would not
        // pass.
        EXPECT_EQ(cdrom_get_instant_rate(), c.want);
    }
}

TEST_F(DebugDisc, overwrite_counters_read_zero) {
    // With nothing recorded, first and last are still present as objects of zeros, so a client can
    // parse one shape in both situations.
    EXPECT_EQ(reply(handle_cd_overwrite, "{}"),
              "{\"id\":7,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
              "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n\n");
}

TEST_F(DebugDisc, read_log_filters_counts_and_limits_entries) {
    const uint32_t total0 = cd_dma_log_get_total();
    uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const int32_t tags[] = {20, 21, -1, 22, 23};  // the untagged write is not logged
    // Each write lands 0x800 bytes after the one before, including the untagged one. That is why
    // tag 22 is expected at 0x101800, with 0x101000 missing from the log.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(dma_host_cdrom_write(0x100000u + 0x800u * uint32_t(i), bytes, 16, tags[i]), 1);
    const uint32_t total = cd_dma_log_get_total();
    // Four more, not five: the write tagged -1 must not raise the total.
    ASSERT_EQ(total, total0 + 4);
    auto entry = [](int lba, uint32_t dest, bool first) {
        char t[96];
        std::snprintf(t, sizeof t, "%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":16}\n", first ? "" : ",", lba,
                      dest);
        return std::string(t);
    };
    // The count is the size of the tail window before the LBA bounds and max_entries apply. A tail
    // of 4 with max_entries 1 therefore says "count":4 above a single entry.
    auto head = [&](int count) {
        return "{\"id\":7,\"ok\":true,\"total\":" + std::to_string(total) +
               ",\"count\":" + std::to_string(count) + ",\"entries\":[\n";
    };
    // A negative tail means the whole log, up to 65536 entries.
    const int all = int(total < 65536 ? total : 65536);
    // Zero is taken literally here: tail 0 and max_entries 0 both give an empty list, unlike the
    // timing dump, which raises a tail of 0 to 1.
    struct Case {
        const char* line;
        std::string want;
    } cases[] = {
        {"{\"tail\":4}", head(4) + entry(20, 0x100000, true) + entry(21, 0x100800, false) +
                             entry(22, 0x101800, false) + entry(23, 0x102000, false)},
        {"{\"tail\":2}", head(2) + entry(22, 0x101800, true) + entry(23, 0x102000, false)},
        {"{\"tail\":4,\"lba_lo\":21,\"lba_hi\":22}",
         head(4) + entry(21, 0x100800, true) + entry(22, 0x101800, false)},
        {"{\"tail\":4,\"max_entries\":1}", head(4) + entry(20, 0x100000, true)},
        {"{\"tail\":4,\"max_entries\":0}", head(4)},
        {"{\"tail\":0}", head(0)},
        {"{\"tail\":-1,\"lba_lo\":20,\"lba_hi\":23}",
         head(all) + entry(20, 0x100000, true) + entry(21, 0x100800, false) + entry(22, 0x101800, false) +
             entry(23, 0x102000, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(reply(handle_cd_read_log, c.line), c.want + "]}\n\n");
    }
}

TEST_F(DebugDisc, reinsert_opens_the_lid_on_the_mounted_disc) {
    mount(20);
    // Shows that a disc was present beforehand, so has_disc false in the reply comes from the
    // opened lid.
    ASSERT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(reply(handle_cd_reinsert, "{}"), "{\"id\":7,\"ok\":true,\"has_disc\":false}\n");
    // The lid closes by itself as emulated time passes. The extra 10,000 cycles carry the clock
    // beyond that point.
    advance(67'737'600 + 10'000);
    EXPECT_EQ(cdrom_has_disc(), 1);
}

TEST_F(DebugDisc, disc_select_lists_swaps_and_refuses_without_losing_the_disc) {
    EXPECT_EQ(reply(handle_disc_select, "{}"),
              "{\"id\":7,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");
    karvo_test::TempDir d2;
    karvo_test::CueDiscSpec spec2;
    // Thirty sectors against the 20 of the first disc, so the sectors field tells which image is
    // mounted.
    spec2.tracks.push_back({false, 30, 0, 0, 0});
    spec2.base = "disc two";
    const karvo_test::CueDiscFixture fx2 = karvo_test::write_cue_disc(d2.path(), spec2);
    mount(20);
    const std::string p1 = fx.cue.string(), p2 = fx2.cue.string();
    // This file is not created; it stands for a roster entry that cannot be opened.
    const std::string missing = (dir.path() / "gone.cue").string();
    // The pointers borrow the storage of the three strings above, which therefore have to stay
    // alive and unchanged while the roster is in use.
    const char* paths[] = {p1.c_str(), p2.c_str(), missing.c_str()};
    auto escaped = [](const std::string& p) {
        char out[4096];
        json_escape_string(out, sizeof out, p.c_str());
        return std::string(out);
    };
    // A refused request carries the same full listing as an accepted one and differs only in the
    // ok flag, so a client learns the current state either way.
    auto listing = [&](bool ok, int count, int selected, bool has_disc, unsigned sectors, int tracks) {
        std::string s = std::string("{\"id\":7,\"ok\":") + (ok ? "true" : "false") +
                        ",\"count\":" + std::to_string(count) + ",\"selected\":" + std::to_string(selected) +
                        ",\"discs\":[\"" + escaped(p1) + "\",\"" + escaped(p2) + "\"";
        if (count == 3) s += ",\"" + escaped(missing) + "\"";
        return s + "],\"has_disc\":" + (has_disc ? "true" : "false") +
               ",\"sectors\":" + std::to_string(sectors) + ",\"tracks\":" + std::to_string(tracks) + "}\n";
    };
    // Registers two of the three paths and marks disc 1 as selected. Disc numbers start at 1, so
    // disc 2 is paths[1].
    cdrom_disc_roster_set(paths, 2, 1);
    // Asking for disc 0 is the way to list the roster without changing anything, and it succeeds.
    EXPECT_EQ(reply(handle_disc_select, "{\"n\":0}"), listing(true, 2, 1, true, 20, 1));
    // Three is one past the end of a two-disc roster. It is refused while disc 1 stays selected
    // and present.
    EXPECT_EQ(reply(handle_disc_select, "{\"n\":3}"), listing(false, 2, 1, true, 20, 1));
    EXPECT_EQ(reply(handle_disc_select, "{\"n\":-1}"), listing(false, 2, 1, true, 20, 1));
    // Right after a swap the new selection and its 30 sectors are already reported, but has_disc
    // is false because the lid is still open.
    EXPECT_EQ(reply(handle_disc_select, "{\"n\":2}"), listing(true, 2, 2, false, 30, 1));
    advance(67'737'600 + 10'000);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    // A roster entry whose image is gone: the mounted disc stays.
    cdrom_disc_roster_set(paths, 3, 2);
    // Number 3 is now within the roster, yet its image cannot be opened. Selection, size and
    // presence all stay those of disc 2.
    EXPECT_EQ(reply(handle_disc_select, "{\"n\":3}"), listing(false, 3, 2, true, 30, 1));
    EXPECT_EQ(cdrom_disc_selected(), 2);
    // A failed swap does not block a later one: disc 1 can still be selected.
    EXPECT_EQ(reply(handle_disc_select, "{\"n\":1}"), listing(true, 3, 1, false, 20, 1));
}

TEST_F(DebugDisc, disc_select_listing_stops_adding_paths_before_32768_bytes) {
    // Control bytes escape to six characters: 1,000 of them make a 6,002-byte entry.
    std::vector<std::string> long_paths(8, std::string(1000, '\x01'));
    const char* paths[8];
    for (int i = 0; i < 8; ++i) paths[i] = long_paths[size_t(i)].c_str();
    // None of the paths is opened, since the request only lists. Disc 0 as the selection means
    // that no roster disc is selected.
    cdrom_disc_roster_set(paths, 8, 0);
    const std::string r = reply(handle_disc_select, "{\"n\":0}");
    EXPECT_LT(r.size(), 32768u);
    EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"count\":8,\"selected\":0,\"discs\":[\"\\u0001", 0), 0u);
    // Five entries and their four commas take 5 x 6,002 + 4 = 30,014 bytes. A sixth would make
    // 36,017 and pass the limit, so it is left out whole, while count still says 8.
    EXPECT_EQ(count_of(r, "\\u0001"), 5000u);  // five whole paths, no cut one
    // The fields after the list must survive the cut, or the reply would no longer be valid JSON.
    const std::string end = "\\u0001\"],\"has_disc\":false,\"sectors\":0,\"tracks\":0}\n";
    EXPECT_EQ(r.substr(r.size() - end.size()), end);
}

TEST_F(DebugDisc, warm_route_switch_takes_only_0_and_1) {
    char stats[512];
    // Starts switched on, so the first case has to change something to pass.
    cdrom_warm_route_set_enabled(1);
    struct Case {
        const char* line;
        int enabled;
    } cases[] = {{"{\"enable\":0}", 0},
                 {"{\"enable\":2}", 0},
                 {"{}", 0},
                 {"{\"enable\":1}", 1},
                 {"{\"enable\":-1}", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string r = reply(handle_warm_cd_route, c.line);
        // Read after the command has run, so the expected text already holds the new switch
        // position.
        cdrom_warm_route_stats_json(stats, sizeof stats);
        EXPECT_EQ(r, std::string("{\"id\":7,\"ok\":true,") + stats + "}\n\n");
        EXPECT_NE(r.find("\"enabled\":" + std::to_string(c.enabled) + ","), std::string::npos) << r;
    }
    cdrom_warm_route_set_enabled(0);
}

TEST_F(DebugDisc, turbo_switches_take_only_0_and_1) {
    // These are settings of the whole process, saved here and restored at the end of the test.
    const int32_t saved_loads = g_turbo_loads_enabled, saved_sink = g_turbo_audio_sink_enabled;
    const uint64_t saved_frames = g_turbo_loads_frames;
    // An arbitrary non-zero count that must come back unchanged, which shows that switching does
    // not clear it.
    g_turbo_loads_frames = 77;
    g_turbo_loads_enabled = 1;
    g_turbo_audio_sink_enabled = 1;
    struct Case {
        const char* line;
        int enabled;
    } cases[] = {{"{\"n\":2}", 1}, {"{\"n\":0}", 0}, {"{}", 0}, {"{\"n\":-1}", 0}, {"{\"n\":1}", 1}};
    // Both commands get the same request and start switched on. A 2 leaves them on, a missing key
    // or -1 after the 0 leaves them off, and the final 1 turns them on again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        char want[256];
        // The load and game flags are read live, because this test does not set them.
        std::snprintf(want, sizeof want,
                      "{\"id\":7,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                      "\"turbo_frames\":77}\n\n",
                      c.enabled, cdrom_load_in_progress(), fntrace_is_game_started());
        EXPECT_EQ(reply(handle_turbo_loads, c.line), want);
        EXPECT_EQ(g_turbo_loads_enabled, c.enabled);
        std::snprintf(want, sizeof want,
                      "{\"id\":7,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n\n",
                      c.enabled, g_turbo_audio_sink_active, (unsigned long long)g_turbo_audio_sink_frames);
        EXPECT_EQ(reply(handle_turbo_audio_sink, c.line), want);
        EXPECT_EQ(g_turbo_audio_sink_enabled, c.enabled);
    }
    g_turbo_loads_enabled = saved_loads;
    g_turbo_audio_sink_enabled = saved_sink;
    g_turbo_loads_frames = saved_frames;
}

TEST_F(DebugDisc, load_transitions_read_the_newest_records_oldest_first) {
    present_diag_reset_for_tests();
    EXPECT_EQ(reply(handle_load_transitions, "{}"), "{\"id\":7,\"ok\":true,\"total\":0,\"edges\":[\n]}\n\n");
    for (int i = 1; i <= 600; ++i) {  // every note flips the read flag
        s_frame_count = uint64_t(i) * 3;
        // Bit 0 of i alternates between notes, so consecutive notes differ and each one is
        // recorded. The load flag follows bit 1 and changes on every second note.
        load_transition_note(i & 1, (i >> 1) & 1, 0, uint32_t(i) * 200);
    }
    const uint64_t total = load_transition_total();
    ASSERT_EQ(total, 600u);
    auto edge = [](uint64_t n, bool first) {
        LoadTransitionEntry e;
        // An EXPECT, because an ASSERT can be used only in a function returning void and this
        // lambda returns a string.
        EXPECT_EQ(load_transition_get(n, &e), 1);
        char t[192];
        std::snprintf(t, sizeof t,
                      "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                      "\"load_run\":%u}\n",
                      first ? "" : ",", (unsigned long long)n, e.frame, e.time_ms, unsigned(e.data_read),
                      unsigned(e.loading), unsigned(e.accelerated), unsigned(e.loading_run));
        return std::string(t);
    };
    const std::string head = "{\"id\":7,\"ok\":true,\"total\":600,\"edges\":[\n";
    // Sequence numbers start at 0, so the newest of 600 records is 599 and a count of 2 begins at
    // 598.
    EXPECT_EQ(reply(handle_load_transitions, "{\"count\":2}"),
              head + edge(598, true) + edge(599, false) + "]}\n\n");
    EXPECT_EQ(reply(handle_load_transitions, "{\"count\":0}"), head + edge(599, true) + "]}\n\n");
    const std::string big = reply(handle_load_transitions, "{\"count\":1000}");
    // The ring keeps 512 records, so the oldest one still listed is 600 - 512 = 88.
    EXPECT_EQ(count_of(big, "{\"seq\":"), 512u);
    EXPECT_EQ(big.rfind(head + edge(88, true), 0), 0u);
    EXPECT_NE(big.find(",{\"seq\":599,\"frame\":1800,"), std::string::npos);
    EXPECT_NE(big.find("\"load_run\":65535}"), std::string::npos);  // 600 x 200 capped
    present_diag_reset_for_tests();
}

}  // namespace
