// Host, mod and pack status commands over the real stores (launch timing
// ring, mod counters, resident packs and events, game options, latency ring,
// host sampler); replies are compared byte for byte with the reply shape
// around the owners' own texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/game_options.h"
#include "debug/debug_host_status.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/reply_json_check.h"
#include "host/launch_timing.h"
#include "include/psx_mod_api.h"
#include "mods/mod_resident.h"
#include "mods/mod_runtime.h"
#include "state/latency_ring.h"

namespace {

// Checks each reply for being one JSON value, so a malformed text is reported even where a test
// looks at just part of it. The reply is copied out of the shared buffer and stays valid when the
// next command runs.
std::string run(DebugCommandHandler handler, const char* line, int id = 5) {
    debug_server_run_handler(handler, id, line);
    std::string reply(debug_reply_data(), debug_reply_len());
    EXPECT_TRUE(reply_json::is_one_value(reply)) << line << " -> " << reply;
    return reply;
}

// Closes with the newline that ends each reply, since run() here leaves it in place. The text is
// inserted unescaped, so it must not contain quotes or backslashes.
std::string error_reply(const char* text, int id = 5) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

struct HostStatusCommands : ::testing::Test {
    // Taken when the fixture is built, before SetUp sets the counter to 0.
    uint64_t saved_frames = s_frame_count;
    void SetUp() override { s_frame_count = 0; }
    void TearDown() override { s_frame_count = saved_frames; }
};

TEST_F(HostStatusCommands, launch_timings_list_the_newest_stages_oldest_first) {
    uint64_t total0 = 0;
    // A null array of size 0 asks for the total alone.
    host_launch_timing_snapshot(nullptr, 0, &total0, nullptr);
    // The ring belongs to the process and other tests may have written to it. The empty reply can
    // be checked only if nothing has been recorded yet.
    if (total0 == 0) {
        EXPECT_EQ(run(handle_host_launch_timings, "{}"),
                  "{\"id\":5,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                  "\"capacity\":256,"
                  "\"total\":0,\"overwritten\":0,\"entries\":[]}\n");
    }
    // Two scopes per round give 600 records, more than the 256 the ring holds, so it wraps
    // whatever was in it before. The quote and the backslash in the labels make the reply escape
    // them.
    for (int i = 0; i < 300; ++i) {
        KarvoV4::HostLaunchTimingScope outer(KarvoV4::HostLaunchStage::commit, "pkg\"a", "feat\\b");
        outer.set_ok(true);
        // Destroyed before outer, as C++ destroys locals in reverse order, so its record comes
        // first. It never calls set_ok, hence the "ok":0 expected for it.
        KarvoV4::HostLaunchTimingScope inner(KarvoV4::HostLaunchStage::provider_netplay_commit);
    }
    KarvoV4::HostLaunchTimingRecord recs[2];
    uint64_t total = 0, overwritten = 0;
    // Asks for the last round alone: recs[0] is the inner scope and recs[1] the outer one.
    ASSERT_EQ(host_launch_timing_snapshot(recs, 2, &total, &overwritten), 2u);
    EXPECT_EQ(total, total0 + 600);
    EXPECT_EQ(overwritten, total - 256);
    // Ids and times differ from run to run, so they are taken from the snapshot, while names,
    // labels and flags are spelled out here.
    std::string want =
        "{\"id\":5,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
        "\"capacity\":256,\"total\":" +
        std::to_string(total) + ",\"overwritten\":" + std::to_string(overwritten) + ",\"entries\":[";
    for (int i = 0; i < 2; ++i) {
        const auto& r = recs[i];
        const bool inner = i == 0;  // the inner scope ends first
        want += std::string(i ? "," : "") + "{\"seq\":" + std::to_string(r.seq) +
                ",\"scope_id\":" + std::to_string(r.scope_id) +
                ",\"parent_id\":" + std::to_string(r.parent_id) + ",\"stage\":\"" +
                (inner ? "provider_netplay_commit" : "commit") +
                "\",\"start_us\":" + std::to_string(r.start_us) +
                ",\"duration_us\":" + std::to_string(r.duration_us) + ",\"ok\":" + (inner ? "0" : "1") +
                ",\"package\":\"" + (inner ? "" : "pkg\\\"a") + "\",\"feature\":\"" +
                (inner ? "" : "feat\\\\b") + "\",\"labels_truncated\":0}";
    }
    want += "]}\n";
    // The inner scope was opened while the outer one was alive, so it must name it as its parent.
    EXPECT_EQ(recs[0].parent_id, recs[1].scope_id);
    // The count may come as a number or as a quoted number.
    for (const char* request : {"{\"count\":2}", "{\"count\":\"2\"}"})
        EXPECT_EQ(run(handle_host_launch_timings, request), want) << request;
    // Counts beyond the ring are clamped to it; below 1 to one record.
    const std::string full = run(handle_host_launch_timings, "{\"count\":1000}");
    // Each entry opens with this text, so the number of matches is the number of entries.
    size_t n = 0;
    for (size_t at = full.find("{\"seq\":"); at != std::string::npos; at = full.find("{\"seq\":", at + 1))
        ++n;
    EXPECT_EQ(n, 256u);
    const std::string one = run(handle_host_launch_timings, "{\"count\":-3}");
    // The first and the last match are at the same place, so there is exactly one entry. It is the
    // outer scope, the newest record.
    EXPECT_EQ(one.find("{\"seq\":"), one.rfind("{\"seq\":"));
    EXPECT_NE(one.find("\"stage\":\"commit\""), std::string::npos);
}

TEST_F(HostStatusCommands, mod_counters_list_names_cleaned_and_the_overflow) {
    // Counters belong to the process; the order and the overflow checked below need an empty
    // table.
    KarvoV4::mod_runtime_counters_reset_for_tests();
    s_frame_count = 42;
    EXPECT_EQ(run(handle_mod_counters, "{}"),
              "{\"id\":5,\"ok\":true,\"frame\":42,\"counters\":[],\"overflow\":0}\n");
    psx_mod_counter_add("hits", 3);
    psx_mod_counter_add("hits", 2);
    // The characters are we"ird\na, a tab, then me. Quote, backslash and tab are dropped and the
    // letter n after the backslash stays, which gives weirdname.
    psx_mod_counter_add("we\"ird\\na\tme", 1);
    // Longer than a stored name may be: the reply shows 94 of the 120 characters.
    const std::string long_name(120, 'x');
    psx_mod_counter_add(long_name.c_str(), 9);
    // Three names are in the table already, so counting from 3 fills it exactly and the last name
    // is c127.
    for (int i = 3; i < PSX_MOD_COUNTER_CAPACITY; ++i)
        psx_mod_counter_add(("c" + std::to_string(i)).c_str(), 1);
    // No entry is left for a new name. Overflow grows by the amount added, 4, and not by 1 for the
    // lost name.
    psx_mod_counter_add("one too many", 4);
    const std::string reply = run(handle_mod_counters, "{}");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(
        reply.rfind("{\"id\":5,\"ok\":true,\"frame\":42,\"counters\":[{\"name\":\"hits\",\"count\":5,"
                    "\"last_frame\":0},{\"name\":\"weirdname\",\"count\":1,\"last_frame\":0},{\"name\":\"" +
                        std::string(94, 'x') + "\",\"count\":9,\"last_frame\":0},",
                    0),
        0u);
    EXPECT_NE(reply.find("{\"name\":\"c127\",\"count\":1,\"last_frame\":0}],\"overflow\":4}\n"),
              std::string::npos);
    KarvoV4::mod_runtime_counters_reset_for_tests();
}

TEST_F(HostStatusCommands, resident_status_embeds_the_pack_array) {
    KarvoV4::resident::reset_for_tests();
    EXPECT_EQ(run(handle_resident_status, "{}", 3), "{\"id\":3,\"ok\":true,\"packs\":[]}\n");
}

TEST_F(HostStatusCommands, resident_events_take_the_event_object_members) {
    KarvoV4::resident::reset_for_tests();
    EXPECT_EQ(run(handle_resident_events, "{}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n");
    // Three events in frames 1, 5 and 9 leave gaps, so a range such as 4 to 6 picks out the middle
    // one.
    for (uint64_t f : {1u, 5u, 9u}) {
        s_frame_count = f;
        psx_resident_record("read", int32_t(f), uint32_t(100 + f), 2048, f != 5);
    }
    // Builds the expected reply from the owner's own JSON. Skipping its first character drops the
    // opening brace, so its members continue the reply object and its closing brace ends it.
    auto direct = [](uint64_t lo, uint64_t hi, uint32_t count) {
        std::vector<char> buf(65536);
        EXPECT_NE(psx_resident_events_json(buf.data(), uint32_t(buf.size()), lo, hi, count), 0);
        return std::string("{\"id\":5,\"ok\":true,") + (buf.data() + 1) + "\n";
    };
    // lo, hi and count are what the command should pass on: an absent or negative lower bound
    // becomes 0, an absent upper bound the largest value, an absent count 4096. A reversed range
    // is valid and gives no entries.
    struct Case {
        const char* request;
        uint64_t lo, hi;
        uint32_t count;
        size_t entries;
    } cases[] = {
        {"{}", 0, UINT64_MAX, 4096, 3},
        {"{\"frame_lo\":-7}", 0, UINT64_MAX, 4096, 3},
        {"{\"frame_lo\":4,\"frame_hi\":6}", 4, 6, 4096, 1},
        {"{\"frame_lo\":2}", 2, UINT64_MAX, 4096, 2},
        {"{\"count\":2}", 0, UINT64_MAX, 2, 2},
        {"{\"frame_lo\":10,\"frame_hi\":5}", 10, 5, 4096, 0},
    };
    for (const Case& c : cases) {
        const std::string reply = run(handle_resident_events, c.request);
        EXPECT_EQ(reply, direct(c.lo, c.hi, c.count)) << c.request;
        size_t n = 0;
        for (size_t at = reply.find("{\"seq\":"); at != std::string::npos;
             at = reply.find("{\"seq\":", at + 1))
            ++n;
        EXPECT_EQ(n, c.entries) << c.request;
    }
    // The filter keeps the original numbering: frame 5 was the second event, so its seq is 1 even
    // as the first entry of the reply.
    EXPECT_NE(run(handle_resident_events, "{\"frame_lo\":4,\"frame_hi\":6}")
                  .find("\"entries\":[{\"seq\":1,\"frame\":5,"),
              std::string::npos);
    // Refused, unlike the launch timings command, which raises such a count to one record.
    for (const char* request : {"{\"count\":0}", "{\"count\":-1}"})
        EXPECT_EQ(run(handle_resident_events, request), error_reply("count must be positive")) << request;
    KarvoV4::resident::reset_for_tests();
}

TEST_F(HostStatusCommands, game_options_wrap_the_option_table_object) {
    std::vector<char> buf(3072);
    const int n = game_options_debug_json(buf.data(), int(buf.size()));
    // A result of 0 or less would make the size conversion below meaningless, so the test stops
    // here.
    ASSERT_GT(n, 0);
    const std::string text(buf.data(), size_t(n));
    EXPECT_EQ(text.rfind("{\"count\":", 0), 0u);
    // The table's own text has to appear unchanged as the "go" member.
    EXPECT_EQ(run(handle_game_options, "{}"), "{\"id\":5,\"ok\":true,\"go\":" + text + "}\n");
}

TEST_F(HostStatusCommands, latency_answers_the_summary_and_frames_only_when_raw) {
    latency_ring_reset();
    // Static, so the clock lambda can read it without a capture.
    static uint64_t ticks = 0;
    latency_ring_set_clock([] { return ticks; }, 1000000);
    // Each frame moves the clock by hand: the marks fall 1000, 1500 and 1700 ticks after the frame
    // begins, and frames start 17,700 ticks apart. Time then stands still, so two calls for the
    // same summary give the same text.
    for (int f = 0; f < 5; ++f) {
        ticks += 16000;
        latency_ring_frame_begin();
        ticks += 1000;
        latency_ring_mark(1);
        ticks += 500;
        latency_ring_mark(2);
        ticks += 200;
        latency_ring_mark(3);
    }
    // Asks the ring directly, with the window the command is expected to pick, for a text to
    // compare the reply with.
    auto summary = [](int window) {
        char s[2048];
        const size_t n = latency_ring_summary_json(s, sizeof s, window);
        return std::string(s, n);
    };
    auto frames = [](int count) {
        char s[16384];
        const size_t n = latency_ring_dump_json(s, sizeof s, count);
        return std::string(s, n);
    };
    EXPECT_EQ(summary(240).rfind("{\"backend\":", 0), 0u);
    // Without a true "raw" the count is ignored and no frames are sent. With it the count defaults
    // to 120, and the window defaults to 240 either way.
    struct Case {
        const char* request;
        int window, count;
        bool raw;
    } cases[] = {
        {"{}", 240, 0, false},
        {"{\"raw\":0,\"count\":3}", 240, 0, false},
        {"{\"window\":2}", 2, 0, false},
        {"{\"raw\":1}", 240, 120, true},
        {"{\"raw\":1,\"count\":2,\"window\":3}", 3, 2, true},
    };
    for (const Case& c : cases) {
        std::string want = "{\"id\":5,\"ok\":true,\"summary\":" + summary(c.window);
        if (c.raw) want += ",\"frames\":" + frames(c.count);
        EXPECT_EQ(run(handle_latency, c.request), want + "}\n") << c.request;
    }
    // Takes the test clock out again before the ring is emptied, so later users do not read the
    // frozen ticks.
    latency_ring_set_clock(nullptr, 0);
    latency_ring_reset();
}

TEST_F(HostStatusCommands, host_profile_answers_an_empty_histogram_here) {
    // The sampler reports itself as unsupported here, so range, pass and top values must not
    // change the answer.
    for (const char* request : {"{}", "{\"since\":0,\"frames\":10,\"pass\":1,\"top\":9999}", "{\"top\":0}"})
        EXPECT_EQ(run(handle_host_profile, request),
                  "{\"id\":5,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,"
                  "\"unbinned\":0,\"top\":[]}\n")
            << request;
}

}  // namespace
