// Diagnostic rings: event ring, parity and device traces, GPU timeline,
// audio trace, range parser, guest-cycle profile, latency ring and the
// present image ring.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "state/audio_trace.h"
#include "state/device_trace.h"
#include "state/event_ring.h"
#include "state/freeze_heartbeat.h"
#include "state/gpu_timeline.h"
#include "state/guest_cycle_profile.h"
#include "state/json_lite.h"
#include "state/latency_ring.h"
#include "state/parity_trace.h"
#include "state/present_image_ring.h"
#include "state/starvation_ring.h"
#include "state/trace_ranges.h"
#include "support/test_paths.h"

using json_lite::Value;

namespace {
// A parse failure is recorded but doesn't stop the caller, which goes on with whatever the value
// holds; the message shows the first 800 characters of the text.
Value parse_ok(const std::string& t) {
    Value v;
    std::string err;
    EXPECT_TRUE(json_lite::parse(t, v, &err)) << err << "\n" << t.substr(0, 800);
    return v;
}
}  // namespace

// The ring is shared by the whole process, so it is cleared at both ends. Clearing also starts the
// sequence numbers at 0 again, which the numbers below rely on.
TEST(EventRing, empty_full_and_wrapped_dumps) {
    event_ring_clear();
    karvo_test::TempDir d;
    const std::string path = (d / "ring.json").string();
    // The result is the count of events written. An empty ring gives 0 but still leaves a file
    // with a valid empty array.
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 0);
    std::string text, err;
    ASSERT_TRUE(platform::read_text_file(path, text, &err));
    EXPECT_EQ(text, "[]\n");
    std::vector<char> buf(4096);
    event_ring_dump_json(buf.data(), buf.size(), 0);
    EXPECT_STREQ(buf.data(), "{\"total\":0,\"events\":[]}");

    event_ring_record(3, 0x1FF);  // detail keeps its low 8 bits, aux is 0
    // Kind 99 has no name of its own; it is stored like the others and shown as "NONE".
    event_ring_record_aux(99, 1, 0xABCD);
    // A count of 0 doesn't mean "no events": both recorded events come out.
    event_ring_dump_json(buf.data(), buf.size(), 0);
    Value v = parse_ok(buf.data());
    ASSERT_EQ(v["events"].items.size(), 2u);
    EXPECT_EQ(v["events"][0]["kind"].str, "ISTAT_RAISE");
    EXPECT_EQ(v["events"][0]["detail"].num, 255);
    EXPECT_EQ(v["events"][0]["aux"].str, "0x00000000");
    EXPECT_EQ(v["events"][0]["mode"].str, "STATIC");
    EXPECT_EQ(v["events"][1]["kind"].str, "NONE");
    EXPECT_EQ(v["events"][1]["aux"].str, "0x0000ABCD");

    // A buffer below 600 bytes holds the header and the close only.
    char small[300];
    // The header still tells the true total of 2, so a reader can see that events were left out.
    event_ring_dump_json(small, sizeof small, 10);
    EXPECT_STREQ(small, "{\"total\":2,\"events\":[]}");

    event_ring_clear();
    // 70000 records go into 65536 places, so the first 4464 are overwritten and the dump starts at
    // sequence 4464. aux repeats the sequence number, which lets the last record be checked by its
    // content.
    for (uint32_t i = 0; i < 70000; ++i) event_ring_record_aux(9, 0, i);
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 65536);
    ASSERT_TRUE(platform::read_text_file(path, text, &err));
    v = parse_ok(text);
    ASSERT_EQ(v.items.size(), 65536u);
    EXPECT_EQ(v[0]["seq"].num, 70000 - 65536);
    EXPECT_EQ(v[65535]["seq"].num, 69999);
    EXPECT_EQ(v[65535]["kind"].str, "ENQ");
    EXPECT_EQ(event_ring_kind_name(7), std::string("MODE"));
    EventRingRecord r;
    // The lookup is by sequence number, not by place in the ring, so an overwritten record is
    // refused instead of answered with the newer one in its place.
    EXPECT_EQ(event_ring_get(0, &r), 0);  // overwritten
    EXPECT_EQ(event_ring_get(69999, &r), 1);
    EXPECT_EQ(r.aux, 69999u);
    event_ring_clear();
}

namespace {
uint32_t g_mem[0x400];  // guest words 0..0xFFF
// Plays the guest bus for the trace. Addresses are byte addresses cut to their word, and those
// from 0x1000 up read as 0, so they can't run past the array.
uint32_t read_mem(void*, uint32_t a) {
    return a < 0x1000 ? g_mem[a / 4] : 0;
}
}  // namespace

// Walks one trace through its states: disarmed, armed without a filter, filtered to one TCB,
// frozen by the trigger, thawed and disarmed. The steps build on each other, since the events and
// the total carry over from one to the next.
TEST(ParityTrace, filter_watches_and_trigger) {
    parity_trace_reset();
    std::memset(g_mem, 0, sizeof g_mem);
    g_mem[0x108 / 4] = 0x200;  // pointer to the current-TCB slot
    g_mem[0x200 / 4] = 0x300;  // current TCB
    // Sits at 0x300 + 136 = 0x388. The offset 136 is also given to the config below, so this word
    // appears as tcb_word0 once a TCB filter is set.
    g_mem[(0x300 + 136) / 4] = 0xE0E0;
    g_mem[0x400 / 4] = 0x1234;  // watched word
    const uint32_t watch[] = {0x400};
    // The first 0 means no TCB filter, 0x80001000 is the trigger, 136 and 0 are the two TCB word
    // offsets, and one address is watched.
    parity_trace_config(0, 0x80001000u, 136, 0, watch, 1);
    parity_trace_record(0, 1, 2, 3, 4, read_mem, nullptr);
    EXPECT_EQ(parity_trace_total(), 0u) << "disarmed";
    EXPECT_EQ(g_parity_trace_store_watch, 0) << "native stores need not ask a disarmed trace";
    parity_trace_arm(1);
    ASSERT_EQ(parity_trace_is_armed(), 1);
    EXPECT_EQ(g_parity_trace_store_watch, 1) << "armed with a watch: stores go through the bus";

    // No filter: every dispatch, TCB words 0.
    parity_trace_record(0, 0x80010000u, 0, 0, 0x80010000u, read_mem, nullptr);
    // Store overlap: 2 bytes at watch+3 touch it, at watch+4 do not.
    parity_trace_note_write(0x403, 2, 0xAAAA);
    // The watched word covers 0x400 to 0x403, so this store begins right behind it and must not
    // replace the 0xAAAA noted before.
    parity_trace_note_write(0x404, 4, 0xBBBB);
    parity_trace_record(3, 0, 0, 0, 0x300, read_mem, nullptr);
    ParityTraceEvent ev[8];
    // An event keeps the watch values and writers as they were when it was recorded. The first
    // came before the store and shows writer 0; the second shows 0xAAAA.
    ASSERT_EQ(parity_trace_get(ev, 8), 2u) << "n above the total copies the total";
    EXPECT_EQ(ev[0].cur_tcb, 0x300u);
    EXPECT_EQ(ev[0].tcb_word0, 0u);
    EXPECT_EQ(ev[0].watch_value[0], 0x1234u);
    EXPECT_EQ(ev[0].watch_pc[0], 0u);
    EXPECT_EQ(ev[1].watch_pc[0], 0xAAAAu);
    EXPECT_STREQ(parity_kind_str(ev[1].kind), "yield");

    // A filter: only events while that TCB runs, its words read relative to it.
    parity_trace_config(0x300, 0x80001000u, 136, 0, watch, 1);
    // A new config keeps the events already held, so this one becomes the third.
    parity_trace_record(0, 0x80020000u, 0, 0, 0x80020000u, read_mem, nullptr);
    g_mem[0x200 / 4] = 0x500;  // another thread
    // Dropped: the current TCB is now 0x500 and the filter asks for 0x300, so the count stays at
    // 3.
    parity_trace_record(0, 0x80030000u, 0, 0, 0x80030000u, read_mem, nullptr);
    ASSERT_EQ(parity_trace_get(ev, 8), 3u);
    EXPECT_EQ(ev[2].tcb_word0, 0xE0E0u);
    g_mem[0x200 / 4] = 0x300;

    // The trigger freezes everything after it.
    parity_trace_record(0, 0, 0, 0, 0x80001000u, read_mem, nullptr);
    // The trigger is compared with the fifth argument. The matching event is still stored, as the
    // fourth and with the kind "trigger" in place of the kind passed, and the trace freezes after
    // it.
    EXPECT_EQ(parity_trace_is_frozen(), 1);
    EXPECT_EQ(g_parity_trace_store_watch, 0) << "frozen";
    ASSERT_EQ(parity_trace_get(ev, 8), 4u);
    EXPECT_STREQ(parity_kind_str(ev[3].kind), "trigger");
    parity_trace_record(0, 0, 0, 0, 0x80040000u, read_mem, nullptr);
    // A frozen trace takes neither stores nor dispatches, so the total stays at 4.
    parity_trace_note_write(0x400, 4, 0xCCCC);
    EXPECT_EQ(parity_trace_total(), 4u);
    parity_trace_reset();
    EXPECT_EQ(parity_trace_is_frozen(), 0);
    // Reset thaws the trace but leaves it armed and keeps its watches, so the flag for native
    // stores comes back on.
    EXPECT_EQ(g_parity_trace_store_watch, 1) << "thawed";
    parity_trace_config(0, 0, 136, 0, watch, 0);
    // Still armed here, but without a watched address no store has to be reported.
    EXPECT_EQ(g_parity_trace_store_watch, 0) << "no watches";
    parity_trace_arm(0);
    EXPECT_STREQ(parity_kind_str(42), "?");
}

namespace {
// The TCB that read_address presents as running; a test changes it to act as another thread.
uint32_t g_current_tcb = 0;
// Every word reads as its own address, but for the current-TCB pointer.
uint32_t read_address(void*, uint32_t a) {
    if (a == 0x108) return 0x200;
    if (a == 0x200) return g_current_tcb;
    return a;
}

// Sets one row's environment. The constructor first unsets the five switches, so a setting from
// the shell or an earlier row can't leak in; the destructor unsets the same five. A row that used
// a variable outside this list would leave it set for later tests.
struct EnvScope {
    std::vector<std::string> names;
    explicit EnvScope(const std::vector<std::pair<const char*, const char*>>& vars) {
        for (const char* n :
             {"PSX_PARITY_TRACE", "PSX_PARITY_TCB", "PSX_PARITY_TRIGGER", "PSX_PARITY_WATCH", "PSX_DEVTRACE"})
            unsetenv(n), names.push_back(n);
        for (const auto& v : vars) setenv(v.first, v.second, 1);
    }
    ~EnvScope() {
        for (const std::string& n : names) unsetenv(n.c_str());
    }
};
}  // namespace

// Start-up's switches: the defaults of an unset TCB, trigger and watch list,
// replacements and their formats, the ARMED lines, and the device trace
// armed by either switch.
TEST(ParityTrace, start_up_switches_arm_with_their_defaults) {
    // One environment and what start-up should make of it. Where `parity` is false, tcb, trigger
    // and the watch count merely fill in an ARMED line that must be absent.
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        bool parity, device;
        uint32_t tcb, trigger;
        std::vector<uint32_t> watch;
    };
    const std::vector<uint32_t> defaults = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                            0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    // Numbers take C's prefixes: "0777" is octal, 511, and "0x1000" is hex. In a watch list blanks
    // around a number are skipped and an empty item counts for nothing, so "0x80001000,, 4096
    // ,0x80002000" gives three watches. Unset, empty and "0" leave the parity trace off, while an
    // armed parity trace arms the device trace with it.
    const Row rows[] = {
        {"unset", {}, false, false, 0, 0, {}},
        {"off", {{"PSX_PARITY_TRACE", "0"}}, false, false, 0, 0, {}},
        {"empty", {{"PSX_PARITY_TRACE", ""}}, false, false, 0, 0, {}},
        {"defaults", {{"PSX_PARITY_TRACE", "1"}}, true, true, 0xA000E35Cu, 0x800CD3F8u, defaults},
        {"any text but 0", {{"PSX_PARITY_TRACE", "yes"}}, true, true, 0xA000E35Cu, 0x800CD3F8u, defaults},
        {"own values",
         {{"PSX_PARITY_TRACE", "1"},
          {"PSX_PARITY_TCB", "0x1000"},
          {"PSX_PARITY_TRIGGER", "0777"},
          {"PSX_PARITY_WATCH", "0x80001000,, 4096 ,0x80002000"}},
         true,
         true,
         0x1000u,
         0777u,
         {0x80001000u, 4096u, 0x80002000u}},
        {"empty TCB keeps the default",
         {{"PSX_PARITY_TRACE", "1"}, {"PSX_PARITY_TCB", ""}},
         true,
         true,
         0xA000E35Cu,
         0x800CD3F8u,
         defaults},
        {"seven watches: six count",
         {{"PSX_PARITY_TRACE", "1"}, {"PSX_PARITY_WATCH", "0x10,0x20,0x30,0x40,0x50,0x60,0x70"}},
         true,
         true,
         0xA000E35Cu,
         0x800CD3F8u,
         {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
        {"device trace alone", {{"PSX_DEVTRACE", "1"}}, false, true, 0, 0, {}},
        {"device trace off", {{"PSX_DEVTRACE", "0"}}, false, false, 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before may have left the trace armed and frozen by its trigger, which would
        // spoil the totals checked here.
        parity_trace_arm(0);
        parity_trace_reset();
        device_trace_arm(0);
        // Lives to the end of the loop body, so both configure calls below see the row's variables
        // and the next row starts without them.
        EnvScope env(row.env);
        // Both configure calls must run inside the capture, since each has its own ARMED line.
        testing::internal::CaptureStdout();
        const int parity = parity_trace_configure_from_env();
        const int device = device_trace_configure_from_env();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(parity, row.parity ? 1 : 0);
        EXPECT_EQ(parity_trace_is_armed(), row.parity ? 1 : 0);
        EXPECT_EQ(device, row.device ? 1 : 0);
        EXPECT_EQ(device_trace_is_armed(), row.device ? 1 : 0);
        char line[128];
        std::snprintf(line, sizeof line, "karvo: parity trace ARMED tcb=0x%08X trigger=0x%08X (%zu watch)\n",
                      row.tcb, row.trigger, row.watch.size());
        // Compares presence with expectation, so one check covers both sides: the line must be
        // there when armed and missing when not.
        EXPECT_EQ(out.find(line) != std::string::npos, row.parity) << out;
        EXPECT_EQ(out.find("karvo: device-event trace ARMED\n") != std::string::npos, row.device) << out;
        if (!row.parity) continue;
        // Another thread's dispatch is filtered out; the configured TCB's
        // shows the watched words, then the trigger freezes the trace.
        g_current_tcb = row.tcb + 4;
        parity_trace_record(0, 0x80010000u, 0, 0, 0x80010000u, read_address, nullptr);
        // Total 0 shows that the filter refused the event, as the current TCB was 4 off the
        // configured one.
        EXPECT_EQ(parity_trace_total(), 0u);
        g_current_tcb = row.tcb;
        parity_trace_record(0, 0x80010000u, 0, 0, 0x80010000u, read_address, nullptr);
        ParityTraceEvent ev[2];
        ASSERT_EQ(parity_trace_get(ev, 2), 1u);
        // read_address answers with the address, so this proves a default offset of 136: for TCB
        // 0x1000 the word read is at 0x1088.
        EXPECT_EQ(ev[0].tcb_word0, row.tcb + 136);
        // Watch places beyond the row's list must hold 0. "own values" fills the first three, and
        // the rest may not show a leftover from the row before.
        for (size_t i = 0; i < PARITY_TRACE_WATCHES; ++i)
            EXPECT_EQ(ev[0].watch_value[i], i < row.watch.size() ? row.watch[i] : 0u) << i;
        // Still under the configured TCB, so the trigger isn't held back by the filter.
        parity_trace_record(0, 0, 0, 0, row.trigger, read_address, nullptr);
        EXPECT_EQ(parity_trace_is_frozen(), 1);
    }
    // Leaves both traces off and empty for the tests that follow.
    parity_trace_arm(0);
    parity_trace_reset();
    device_trace_arm(0);
    device_trace_reset();
}

TEST(DeviceTrace, records_only_when_armed) {
    device_trace_reset();
    device_trace_arm(0);
    device_trace_note(2, 7);
    EXPECT_EQ(device_trace_total(), 0u);
    device_trace_arm(1);
    // Five notes get sequences 0 to 4. With room for three the newest come back, oldest first: 2,
    // 3 and 4, the last from source 4 with value 40.
    for (uint32_t i = 0; i < 5; ++i) device_trace_note(i, i * 10);
    DeviceTraceRecord r[3];
    ASSERT_EQ(device_trace_get(r, 3), 3u);
    EXPECT_EQ(r[0].seq, 2u);
    EXPECT_EQ(r[2].value, 40u);
    EXPECT_STREQ(device_source_str(r[2].source), "timer0");
    // 10 is the last source with a name; a number past the table gives "?" instead of reading
    // beyond it.
    EXPECT_STREQ(device_source_str(10), "pio");
    EXPECT_STREQ(device_source_str(11), "?");
    device_trace_arm(0);
    device_trace_reset();
}

TEST(GpuTimeline, holds_the_newest_and_stops_when_frozen) {
    // The timeline isn't cleared first, so positions are counted from whatever total earlier tests
    // left.
    const uint64_t base = gpu_timeline_total();
    gpu_timeline_note(6, 3, 0x10);
    GpuTimelineRecord r;
    ASSERT_EQ(gpu_timeline_get(base, &r), 1);
    EXPECT_EQ(r.kind, 6);
    EXPECT_EQ(r.aux, 0x10u);
    EXPECT_STREQ(gpu_timeline_kind_name(r.kind), "present");
    EXPECT_STREQ(gpu_timeline_kind_name(0x109), "fill");  // low 8 bits
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    // A position not yet written is refused, just as an overwritten one is further down.
    EXPECT_EQ(gpu_timeline_get(base + 1, &r), 0);
    EXPECT_EQ(gpu_timeline_set_frozen(1), 1);
    gpu_timeline_note(1, 0, 0);
    // A note made while frozen is dropped, not counted and not kept for later.
    EXPECT_EQ(gpu_timeline_total(), base + 1);
    gpu_timeline_set_frozen(0);
    // Enough notes to push the one at `base` out. The value counts up, so the newest record must
    // hold 39999.
    for (int i = 0; i < 40000; ++i) gpu_timeline_note(1, i, 0);
    EXPECT_EQ(gpu_timeline_get(base, &r), 0);
    ASSERT_EQ(gpu_timeline_get(gpu_timeline_total() - 1, &r), 1);
    EXPECT_EQ(r.value, 39999);
}

// Blocks of every length up to a few groups of four, with the edge values
// (-32768, -257..257, 32767) on either side, counted against a plain walk
// of the frames.
TEST(AudioTrace, tap_counts_match_a_frame_by_frame_count_for_any_block_length) {
    // 256 and 257 lie on either side of the loudness limit, in both signs. -32768 is there because
    // its positive value doesn't fit in 16 bits.
    const int16_t edge[] = {0, 1, -1, 256, -256, 257, -257, 32767, -32768, 0};
    // A fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int count = 1; count <= 19; ++count) {
        SCOPED_TRACE(count);
        std::vector<int16_t> f(2 * size_t(count));
        // About two samples in three come from the edge list, the rest are random.
        for (auto& x : f) x = rng() % 3 ? edge[rng() % 10] : int16_t(rng());
        uint64_t non_silent = 0, loud = 0;
        uint32_t peak = 0;
        for (int i = 0; i < count; ++i) {
            // Widened to int before abs, so -32768 becomes 32768 and doesn't overflow.
            const uint32_t l = uint32_t(std::abs(int(f[2 * i]))), r = uint32_t(std::abs(int(f[2 * i + 1])));
            // A frame counts by its louder channel: 100 and -200 make 200.
            const uint32_t amp = std::max(l, r);
            non_silent += amp != 0;
            // The limit itself isn't loud: 256 adds 0 and 257 adds 1.
            loud += amp > 256;
            peak = std::max(peak, amp);
        }
        // Clears the counters, so the numbers below belong to this block length alone.
        audio_trace_init();
        audio_trace_pcm(2, f.data(), count);
        AudioTraceStats s;
        audio_trace_get_stats(&s);
        EXPECT_EQ(s.frames_seen[2], uint64_t(count));
        EXPECT_EQ(s.non_silent[2], non_silent);
        EXPECT_EQ(s.loud[2], loud);
        EXPECT_EQ(s.peak[2], peak);
    }
}

TEST(AudioTrace, counts_frames_and_events) {
    audio_trace_init();
    // Four stereo frames with peaks 32768, 0, 200 and 300: three are not silent, and two are above
    // 256.
    const int16_t frames[] = {-32768, 5, 0, 0, 100, -200, 300, 0};
    audio_trace_pcm(1, frames, 4);
    // This call and the two after it, with a null buffer and with no frames, must leave tap 1 at
    // its 4 frames.
    audio_trace_pcm(7, frames, 4);
    audio_trace_pcm(1, nullptr, 4);
    audio_trace_pcm(1, frames, 0);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.frames_seen[1], 4u);
    EXPECT_EQ(s.non_silent[1], 3u);
    EXPECT_EQ(s.loud[1], 2u);
    EXPECT_EQ(s.peak[1], 32768u);
    EXPECT_EQ(s.queue_lowater, 0u) << "no pump seen";
    // The third argument is the queue length. The low mark has to take its first value from a
    // pump, here 500 and then 200; if it started from the 0 shown before, it would stay there.
    audio_trace_event(2, 10, 500);
    audio_trace_event(2, 10, 200);
    audio_trace_event(3, 0, 0);
    audio_trace_event(4, 1, 0);
    audio_trace_event(5, 0, 0);
    audio_trace_event(6, 1764, 0);
    // Type 9 moves none of the counters checked below, but it is stored and counted: it is the
    // seventh event, with sequence 6.
    audio_trace_event(9, 1, 2);
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.queue_hiwater, 500u);
    EXPECT_EQ(s.queue_lowater, 200u);
    EXPECT_EQ(s.pump_skips, 1u);
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_EQ(s.mute_events, 1u);
    EXPECT_EQ(s.unmute_events, 1u);
    EXPECT_EQ(s.events, 7u);
    AudioTraceEvent ev[2];
    // The newest two, oldest first, so type 6 comes before the type 9 event.
    ASSERT_EQ(audio_trace_events_get(ev, 2), 2u);
    EXPECT_EQ(ev[0].type, 6);
    EXPECT_EQ(ev[0].value, 1764);
    EXPECT_EQ(ev[1].seq, 6u);
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 is ignored and 48000 stays.
    audio_trace_set_tap_rate(2, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    // Tap 7, which was given no rate, answers 44100.
    EXPECT_EQ(audio_trace_tap_rate(7), 44100u);
    EXPECT_EQ(audio_trace_dump_wav(0, "x.wav", 0), -1);
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_total(1), 0u);
}

TEST(TraceRanges, parses_lists_of_ranges) {
    struct Case {
        const char* text;
        int capacity;
        // The count of ranges when the text is good, -1 when it is malformed, -2 when it holds
        // more ranges than the capacity.
        int answer;
    };
    // A range needs its end above its start, so "5,5" fails. A closing separator, a missing half,
    // a sign, text after a number and a value above 32 bits fail too. Blank text is a good list of
    // no ranges, so it gives 0 and not -1.
    const Case cases[] = {
        {"16,32; 0x40, 0x80", 4, 2},
        {"5,5", 4, -1},
        {"16,32;", 4, -1},
        {"1,2;3,4", 1, -2},
        {"   ", 4, 0},
        {"", 4, 0},
        {"-1,5", 4, -1},
        {"1,", 4, -1},
        {"1 2", 4, -1},
        {"0x1,0x100000000", 4, -1},
        {"010,0x20", 4, 1},
        {"1,2 x", 4, -1},
    };
    for (const Case& c : cases) {
        // Four places, the largest capacity in the table.
        PsxAddrRange r[4];
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, r, c.capacity), c.answer) << c.text;
    }
    PsxAddrRange r[4];
    ASSERT_EQ(psx_debug_parse_trace_ranges("16,32; 0x40, 0x80", r, 4), 2);
    EXPECT_EQ(r[1].lo, 0x40u);
    EXPECT_EQ(r[1].hi, 0x80u);
    ASSERT_EQ(psx_debug_parse_trace_ranges("0x80000010,0x80000020", r, 4), 1);
    EXPECT_EQ(r[0].lo, 0x10u) << "masked to physical";
    ASSERT_EQ(psx_debug_parse_trace_ranges("010,0x20", r, 4), 1);
    EXPECT_EQ(r[0].lo, 8u) << "octal";
    // Null text is an error, unlike the empty text above, which gives 0.
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, r, 4), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 4), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", r, -1), -1);
}

TEST(GuestCycleProfile, period_ring_and_csv) {
    // Each install call reads the variable afresh. Unset and empty both give 4096, and "0x2000" is
    // read as hex.
    unsetenv("PSX_GCP_PERIOD");
    EXPECT_EQ(guest_cycle_profile_install(), 4096u);
    setenv("PSX_GCP_PERIOD", "0x2000", 1);
    EXPECT_EQ(guest_cycle_profile_install(), 8192u);
    setenv("PSX_GCP_PERIOD", "", 1);
    EXPECT_EQ(guest_cycle_profile_install(), 4096u);
    unsetenv("PSX_GCP_PERIOD");
    EXPECT_EQ(guest_cycle_profile_capacity(), 524288u);

    // The ring isn't cleared, so the two samples are found from the total before them.
    const uint64_t base = guest_cycle_profile_total();
    // gcp_record is not given a frame; it takes the number from this global, and the CSV export
    // selects by it.
    s_frame_count = 10;
    gcp_record(1000, 1);
    s_frame_count = 11;
    gcp_record(2000, 3);
    GcpSample s;
    ASSERT_EQ(guest_cycle_profile_get(base + 1, &s), 1);
    EXPECT_EQ(s.cycle, 2000u);
    EXPECT_EQ(s.weight, 3u);
    EXPECT_EQ(guest_cycle_profile_get(base + 2, &s), 0);

    karvo_test::TempDir d;
    const std::string path = (d / "gcp.csv").string();
    // Start at 99, so a count that was not written shows up as a failure.
    uint64_t lines = 99, weight = 99;
    // Both ends of the frame range are included: 11 to 11 finds the sample with weight 3 and
    // leaves out the one of frame 10.
    ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), 11, 11, &lines, &weight), 1);
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(weight, 3u);
    std::string text, err;
    ASSERT_TRUE(platform::read_text_file(path, text, &err));
    EXPECT_EQ(text.substr(0, text.find('\n')), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
    // Cycle, frame and weight are neighbours in the header. The commas around them keep 2000 from
    // matching inside a longer number.
    EXPECT_NE(text.find("," + std::to_string(2000) + ",11,3,"), std::string::npos) << text;
    // A range whose end lies before its start still writes a file and succeeds, with no lines; a
    // path that can't be opened gives 0.
    ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), 10, 9, &lines, &weight), 1);
    EXPECT_EQ(lines, 0u);
    EXPECT_EQ(guest_cycle_profile_write_csv((d / "no/such/dir.csv").c_str(), 0, 100, &lines, &weight), 0);

    while (guest_cycle_profile_total() < 524288u + 5) gcp_record(0, 1);
    // The loop above has filled the ring past its capacity, so the oldest sample still held is
    // exactly one capacity behind the total.
    EXPECT_EQ(guest_cycle_profile_oldest(), guest_cycle_profile_total() - 524288u);
    EXPECT_EQ(guest_cycle_profile_get(guest_cycle_profile_oldest() - 1, &s), 0);
    // Puts the shared frame count back to 0 for later tests.
    s_frame_count = 0;
}

namespace {
uint64_t g_ticks = 0;
// Time moves only when the test sets g_ticks, so the durations below come out exact.
uint64_t fake_counter() {
    return g_ticks;
}
}  // namespace

// Drives the ring with a hand-set clock and compares the summary and the per-frame dump with times
// worked out by hand. The second part checks a ring that has wrapped.
TEST(LatencyRing, stamps_statistics_and_frames) {
    latency_ring_reset();
    latency_ring_set_clock(fake_counter, 1000000);  // one tick a microsecond
    latency_ring_mark(1);                           // nothing begun: ignored
    std::vector<char> buf(1 << 16);
    latency_ring_dump_json(buf.data(), buf.size(), 0);
    EXPECT_STREQ(buf.data(), "[]");

    // Three frames 16 ms apart; only the second swaps, the third has no pacing.
    for (int f = 0; f < 3; ++f) {
        // The frames begin at 1000, 17000 and 33000 ticks, and the begin itself stamps the input
        // time.
        g_ticks = 1000 + uint64_t(f) * 16000;
        latency_ring_frame_begin();
        if (f < 2) {
            g_ticks += 2000;
            latency_ring_mark(1);
        }
        if (f == 1) {
            // For the second frame, counted from its input, pacing falls at 2000, the swap begins
            // at 5000 and ends at 5500.
            g_ticks += 3000;
            latency_ring_mark(2);
            g_ticks += 500;
            latency_ring_mark(3);
        }
        latency_ring_mark(4);  // not a point
    }
    latency_ring_set_backend("opengl-with-a-long-name");
    latency_ring_set_present_mode(0);
    latency_ring_summary_json(buf.data(), buf.size(), 0);
    Value v = parse_ok(buf.data());
    // The name is cut to 15 characters.
    EXPECT_EQ(v["backend"].str, "opengl-with-a-l");
    EXPECT_EQ(v["present_mode"].num, 0);
    EXPECT_EQ(v["frames"].num, 3);
    // Three frames have two distances between them.
    EXPECT_EQ(v["frame_period"]["n"].num, 2);
    EXPECT_EQ(v["frame_period"]["mean_us"].num, 16000.0);
    EXPECT_EQ(v["input_to_swap"]["n"].num, 1);
    // Measured to the start of the swap, 2000 + 3000; the 500 of the swap itself is counted under
    // swap_block. With one sample the 95th percentile is that sample.
    EXPECT_EQ(v["input_to_swap"]["p95_us"].num, 5000.0);
    EXPECT_EQ(v["swap_block"]["max_us"].num, 500.0);
    EXPECT_EQ(v["input_to_paced"]["n"].num, 2);

    latency_ring_dump_json(buf.data(), buf.size(), 0);
    v = parse_ok(buf.data());
    ASSERT_EQ(v.items.size(), 3u);
    // Times in the dump count from the first frame's input, so the second frame's 17000 becomes
    // 16000. -1 marks a point that was not stamped.
    EXPECT_EQ(v[0]["input"].num, 0.0);
    EXPECT_EQ(v[0]["swap_begin"].num, -1.0);
    EXPECT_EQ(v[1]["input"].num, 16000.0);
    EXPECT_EQ(v[1]["swap_end"].num, 16000.0 + 5500.0);
    EXPECT_EQ(v[2]["paced"].num, -1.0);

    // More frames than held: only the intact ones, no leading separator.
    latency_ring_reset();
    for (int f = 0; f < 5000; ++f) {
        g_ticks = uint64_t(f) * 10;
        latency_ring_frame_begin();
    }
    latency_ring_dump_json(buf.data(), buf.size(), 100000);
    // Follows the opening bracket directly: a frame skipped because it was overwritten must not
    // leave its comma behind.
    EXPECT_EQ(buf[1], '{');
    latency_ring_summary_json(buf.data(), buf.size(), 0);
    v = parse_ok(buf.data());
    EXPECT_EQ(v["input_to_swap"]["n"].num, 0);
    // Without samples the mean is 0, so an empty set must not lead to a division by zero.
    EXPECT_EQ(v["input_to_swap"]["mean_us"].num, 0.0);
    EXPECT_EQ(v["swap_block"]["n"].num, 0);
    latency_ring_set_clock(nullptr, 0);
    latency_ring_reset();
}

TEST(PresentImageRing, thumbnails_push_and_read_back) {
    struct Size {
        int w, h, thumb;
    };
    // Width scaled to a height of 120, kept between 1 and 720: 640 * 120 / 480 is 160, 4000x100
    // would be 4800 and is cut to 720, and 1x1000 would round to 0 and is raised to 1. A size that
    // isn't positive gives 0.
    const Size sizes[] = {{640, 480, 160}, {320, 240, 160}, {4000, 100, 720},
                          {1, 1000, 1},    {0, 10, 0},      {10, -1, 0}};
    for (const Size& s : sizes) EXPECT_EQ(present_image_ring_thumb_w(s.w, s.h), s.thumb) << s.w << "x" << s.h;

    uint8_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(present_image_ring_get_rgb(123456, &px, &w, &h), 0) << "never pushed";
    ASSERT_EQ(present_image_ring_accepting(), 1);

    // Plain push with flip: row 0 comes from source row 119.
    std::vector<uint8_t> rgbx(size_t(4) * 8 * 120);
    // Red is twice the row number, so the first pixel read back tells which source row it came
    // from.
    for (int row = 0; row < 120; ++row)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = &rgbx[size_t(4) * (size_t(row) * 8 + size_t(x))];
            p[0] = uint8_t(row * 2);
            p[1] = 0xFF;
            p[2] = 0x0F;
        }
    // 32 is the length of a row in bytes, 8 pixels of 4. The height isn't passed; the source has
    // to hold 120 rows.
    present_image_ring_push(7, rgbx.data(), 8, 32, 1);
    ASSERT_EQ(present_image_ring_get_rgb(7, &px, &w, &h), 1);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 120);
    // The ring keeps 5, 6 and 5 bits per colour, and the lost low bits come back as 0: red 238
    // (0xEE) becomes 0xE8, green 0xFF becomes 0xFC, blue 0x0F becomes 0x08.
    EXPECT_EQ(px[0], uint8_t((119 * 2) & 0xF8));
    EXPECT_EQ(px[1], 0xFC);
    EXPECT_EQ(px[2], 0x08);
    // A successful read hands over a buffer that the caller has to free.
    std::free(px);

    // ARGB push of 640x480 solid colour: a 160-wide box-filtered thumbnail.
    std::vector<uint32_t> argb(size_t(640) * 480, 0xFF8040C0u);
    present_image_ring_push_argb(8, argb.data(), 640, 480, 640);
    int32_t frame = 0;
    uint32_t lo = 0, hi = 0;
    // The upper end of the span is the newest push, the ARGB picture of frame 8.
    present_image_ring_sequence_span(&lo, &hi);
    ASSERT_EQ(present_image_ring_get_sequence_rgb(hi, &px, &w, &h, &frame), 1);
    EXPECT_EQ(frame, 8);
    EXPECT_EQ(w, 160);
    // Pixel 500 is row 3, column 20 of the 160-wide picture. The colour was chosen with its low
    // bits clear, so it passes through the 16-bit storage unchanged.
    EXPECT_EQ(px[3 * 500 + 0], 0x80);
    EXPECT_EQ(px[3 * 500 + 1], 0x40);
    EXPECT_EQ(px[3 * 500 + 2], 0xC0);
    std::free(px);

    int32_t flo = 0, fhi = 0;
    int count = 0;
    present_image_ring_span(&flo, &fhi, &count);
    // Counts the two pushes above, so this test needs a ring that nothing else has filled before
    // it.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(flo, 7);
    EXPECT_EQ(fhi, 8);

    EXPECT_EQ(present_image_ring_set_frozen(1), 1);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    // Dropped while frozen and not stored later: frame 9 can't be found.
    present_image_ring_push(9, rgbx.data(), 8, 32, 0);
    EXPECT_EQ(present_image_ring_get_rgb(9, &px, &w, &h), 0);
    present_image_ring_set_frozen(0);
    present_image_ring_push(10, rgbx.data(), 0, 32, 0);    // bad width
    // One above 720, the widest thumbnail.
    present_image_ring_push(10, rgbx.data(), 721, 32, 0);  // bad width
    present_image_ring_push(10, nullptr, 8, 32, 0);
    EXPECT_EQ(present_image_ring_get_rgb(10, &px, &w, &h), 0);
}

// These calls have to link and return without keeping anything: a recorded sample leaves the total
// at 0, and the getters report that they have no entry.
TEST(InertSamplers, answer_nothing) {
    starvation_ring_record(1, 2, 3, 4);
    starvation_watchdog_heartbeat();
    starvation_watchdog_check();
    EXPECT_EQ(starvation_ring_total(), 0u);
    char out[16];
    EXPECT_EQ(starvation_ring_get(0, out), 0);
    host_sampler_start();
    EXPECT_EQ(host_sampler_supported(), 0);
    EXPECT_EQ(host_sampler_seq(), 0u);
    EXPECT_EQ(host_sampler_image_base(), 0u);
    EXPECT_EQ(host_sampler_get(0, out), 0);
}
