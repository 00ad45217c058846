// The render-thread ring and its command format, without GL: a mock context
// that fails the test whenever a record, a tick or a release runs on a thread
// that does not hold it. Also built into the ThreadSanitizer program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"
#include "gl/gl_rt_mock.h"

namespace {

using namespace rtmock;

// A clock the tests move by hand.
std::atomic<uint64_t> g_now{1000};
// The ring asks for the time through this function. The value is atomic because a test moves it
// while the render thread may be reading it.
uint64_t fake_now(void*) {
    return g_now.load();
}

// Puts the fake clock in for one scope; passing two nulls at the end takes it out again. Declare
// it before Running: locals are destroyed in reverse, so the ring is stopped before its clock
// changes.
struct ClockScope {
    ClockScope() { rt_set_clock_for_tests(fake_now, nullptr); }
    ~ClockScope() { rt_set_clock_for_tests(nullptr, nullptr); }
};

// Records one whole command: begin hands out the payload space, which must be filled before the
// commit. A refused begin returns false and leaves nothing open, so no commit follows it.
bool put(int op, unsigned n, uint8_t fill = 0) {
    void* p = rt_cmd_begin(op, 0, n);
    if (!p) return false;
    std::memset(p, fill, n);
    rt_cmd_commit();
    return true;
}

// Each case starts and stops the ring itself, since there is one ring for the whole process. The
// Mock it gets is new, so its records and faults belong to that case alone.
struct EdgeCase {
    const char* name;
    std::function<void(Mock&)> run;
};

TEST(RenderThreadRing, edge_cases) {
    const std::vector<EdgeCase> cases = {
        {"ring sizes: 1 MiB accepted, 1 MiB - 1 and 3 MiB refused, bad configs refused",
         [](Mock& m) {
             // Taken before the first start, because a start expects the caller to hold the
             // context. Its destructor stops the ring even when an ASSERT leaves the case early.
             Running run(m);
             RenderThreadConfig c = m.config(kMiB - 1);
             EXPECT_EQ(rt_start(&c), 0);
             // 3 MiB is above the smallest size accepted below, so this refusal is about the size
             // itself and not about a lower limit.
             c = m.config(3 * kMiB);
             EXPECT_EQ(rt_start(&c), 0);
             c = m.config();
             c.exec = nullptr;
             EXPECT_EQ(rt_start(&c), 0);
             c = m.config();
             c.ctx = nullptr;
             EXPECT_EQ(rt_start(&c), 0);
             EXPECT_EQ(rt_start(nullptr), 0);
             EXPECT_TRUE(m.mine());  // refusals never touch the context
             c = m.config(kMiB);
             ASSERT_EQ(rt_start(&c), 1);
             EXPECT_EQ(rt_running(), 1);
             EXPECT_EQ(rt_start(&c), 0);  // a second start
             rt_drain();
             // The successful start gave the context away, so the owner tag is no longer that of
             // this thread.
             EXPECT_FALSE(m.mine());
         }},
        {"max frames 0 and -5 behave as 1",
         [](Mock& m) {
             for (int f : {0, -5}) {
                 // Made anew in each round: its destructor stops the ring, and without that the
                 // second start would be refused because one is already running.
                 Running run(m);
                 RenderThreadConfig c = m.config(kMiB, f);
                 ASSERT_EQ(rt_start(&c), 1);
                 EXPECT_EQ(stats().max_frames_in_flight, 1);
             }
         }},
        {"32 MiB ring: 16,777,200 accepted, 16,777,201 and a wrapping 4 GiB - 1 refused and counted",
         [](Mock& m) {
             Running run(m);
             // Keeps the mock from copying a payload of almost 16 MiB; only the sizes matter here.
             m.keep_payload = false;
             RenderThreadConfig c = m.config(32 * kMiB);
             ASSERT_EQ(rt_start(&c), 1);
             // A record may take at most half the ring, header included: 16,777,216 bytes here.
             // 16,777,200 + 16 is exactly that, while 16,777,201 rounds up to 16,777,232 and is
             // refused.
             EXPECT_EQ(rt_cmd_begin(5, 0, 16777201u), nullptr);
             // In 32 bits (n + 31) & ~15 would be 16: a tiny record for a huge payload.
             EXPECT_EQ(rt_cmd_begin(5, 0, 0xFFFFFFFFu), nullptr);
             // In 32 bits the same sum, 0xFFFFFFF0 + 31, wraps to 15 and rounds down to 0, which
             // would be a record with no size at all.
             EXPECT_EQ(rt_cmd_begin(5, 0, 0xFFFFFFF0u), nullptr);
             EXPECT_EQ(stats().oversize, 3u);
             EXPECT_TRUE(put(5, 16777200u));
             rt_drain();
             ASSERT_EQ(m.recs.size(), 1u);
             EXPECT_EQ(m.recs[0].bytes, 16777200u);
             // The byte count takes in the 16-byte header: 16 + 16,777,200 is 16 MiB. The three
             // refused records add nothing to it.
             EXPECT_EQ(stats().bytes, 16u * kMiB);
         }},
        {"a 0-byte payload is a 16-byte record whose payload follows the header",
         [](Mock& m) {
             Running run(m);
             RenderThreadConfig c = m.config();
             ASSERT_EQ(rt_start(&c), 1);
             uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(7, 0, 0));
             ASSERT_NE(p, nullptr);
             // The header lies directly in front of the payload and is already filled in by the
             // begin, so it can be read before the commit.
             const RtRecordHeader* h = reinterpret_cast<const RtRecordHeader*>(p - 16);
             EXPECT_EQ(h->size, 16u);
             EXPECT_EQ(h->opcode, 7u);
             EXPECT_EQ(h->payload_bytes, 0u);
             // Payloads start on a 16-byte boundary, as records do, so a writer may store 8-byte
             // values at the front of one.
             EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
             rt_cmd_commit();
             rt_drain();
             EXPECT_EQ(stats().bytes, 16u);
         }},
        {"opcode 0 and 0x10000 refused without counting; flags and opcode keep their low 16 bits",
         [](Mock& m) {
             Running run(m);
             RenderThreadConfig c = m.config();
             ASSERT_EQ(rt_start(&c), 1);
             EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr);
             // Only the low 16 bits count as the opcode, so 0x10000 is opcode 0 again. Such
             // refusals are not about size, which is why the oversize counter stays at 0.
             EXPECT_EQ(rt_cmd_begin(0x10000, 0, 4), nullptr);
             EXPECT_EQ(stats().oversize, 0u);
             // Accepted because its low 16 bits are 9. The flags 0x18003 become 0x8003, which
             // reads back as a negative number since the field is a signed 16-bit one.
             ASSERT_NE(rt_cmd_begin(0x10009, 0x18003, 4), nullptr);
             rt_cmd_commit();
             rt_drain();
             ASSERT_EQ(m.recs.size(), 1u);
             EXPECT_EQ(m.recs[0].op, 9u);
             EXPECT_EQ(m.recs[0].flags, int16_t(0x8003));
         }},
        {"a record crossing the ring end leaves padding and starts at offset 0",
         [](Mock& m) {
             Running run(m);
             m.keep_payload = false;
             RenderThreadConfig c = m.config(kMiB);
             ASSERT_EQ(rt_start(&c), 1);
             // The payload is 16 bytes short of a round number so that record and header together
             // take exactly 400,000 bytes, a multiple of 16 that needs no rounding.
             uint8_t* first = static_cast<uint8_t*>(rt_cmd_begin(1, 0, 400000 - 16));
             ASSERT_NE(first, nullptr);
             uint8_t* base = first - 16;
             rt_cmd_commit();
             // Each drain empties the ring before the next record. That makes the high-water mark
             // exact: without it, the first two records could be pending together and reach
             // 800,000.
             rt_drain();
             ASSERT_TRUE(put(1, 400000 - 16));  // 800,000 used, 248,576 left before the end
             rt_drain();
             uint8_t* third = static_cast<uint8_t*>(rt_cmd_begin(1, 0, 300000 - 16));
             // 300,000 bytes do not fit in the 248,576 left before the end, so the record starts
             // at the base of the ring and its payload lies 16 bytes further.
             EXPECT_EQ(third, base + 16);
             rt_cmd_commit();
             rt_drain();
             const RenderThreadStats s = stats();
             EXPECT_EQ(s.bytes, 1100000u);  // padding not counted
             // Padding does take up space in the ring while it is pending, so the mark is the
             // skipped tail plus the record, 548,576 bytes, above the 400,000 of the earlier ones.
             EXPECT_EQ(s.ring_high_water, 248576u + 300000u);
             ASSERT_EQ(m.recs.size(), 3u);  // padding never reaches exec and takes no sequence
             EXPECT_EQ(m.recs[2].seq, 2u);
         }},
        {"a second begin before the commit returns null and leaves the first open",
         [](Mock& m) {
             Running run(m);
             RenderThreadConfig c = m.config();
             ASSERT_EQ(rt_start(&c), 1);
             uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(3, 0, 4));
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(rt_cmd_begin(4, 0, 4), nullptr);
             // The pointer from the first begin is still good after the refused one, so the record
             // can be filled and committed as usual.
             std::memcpy(p, "abcd", 4);
             rt_cmd_commit();
             rt_cmd_commit();  // nothing open: nothing happens
             rt_drain();
             ASSERT_EQ(m.recs.size(), 1u);
             EXPECT_EQ(m.recs[0].op, 3u);
             EXPECT_EQ(std::string(m.recs[0].payload.begin(), m.recs[0].payload.end()), "abcd");
         }},
        {"held: frame end counts both and writes nothing; acquire does not nest; drain returns",
         [](Mock& m) {
             Running run(m);
             RenderThreadConfig c = m.config();
             ASSERT_EQ(rt_start(&c), 1);
             // Nothing was acquired yet, so this must not hand over the context or raise the
             // release counter.
             rt_release();  // not held: nothing
             EXPECT_EQ(stats().releases, 0u);
             rt_acquire("one");
             EXPECT_TRUE(m.mine());
             // The second acquire is ignored while the context is held: the counter stays at 1, a
             // single release gives the context back, and the event list shows only the first
             // reason.
             rt_acquire("two");
             EXPECT_EQ(rt_held(), 1);
             // While the context is held the render thread cannot consume a marker, so the frame
             // is counted as produced and consumed at once and needs no record.
             rt_frame_end();
             RenderThreadStats s = stats();
             EXPECT_EQ(s.acquires, 1u);
             EXPECT_EQ(s.frames_produced, 1u);
             EXPECT_EQ(s.frames_consumed, 1u);
             ASSERT_TRUE(put(2, 8));
             // Waiting here would never end, because the render thread may not run records while
             // this thread holds the context.
             rt_drain();  // held: returns with the record still pending
             EXPECT_TRUE(m.recs.empty());
             rt_release();
             EXPECT_FALSE(m.mine());
             rt_drain();
             ASSERT_EQ(m.recs.size(), 1u);
             EXPECT_EQ(m.recs[0].seq, 0u);  // the held frame end took no sequence number
             s = stats();
             EXPECT_EQ(s.releases, 1u);
             EXPECT_EQ(s.held, 0);
             RtAcquireEvent ev[4];
             ASSERT_EQ(rt_acquire_events(ev, 4), 1);
             EXPECT_STREQ(ev[0].reason, "one");
         }},
        {"held: a full ring is emptied by the holder, oldest first, instead of waiting forever",
         [](Mock& m) {
             Running run(m);
             RenderThreadConfig c = m.config(kMiB);
             ASSERT_EQ(rt_start(&c), 1);
             rt_acquire("full");
             for (int i = 0; i < 10; i++) ASSERT_TRUE(put(1 + i, 200000, uint8_t(i)));
             const size_t by_holder = m.recs.size();
             // Each record takes 200,016 bytes with header and rounding, so at most five fit in 1
             // MiB. With ten committed, at least five must have been run already to make room.
             EXPECT_GE(by_holder, 5u);
             // Reading the records without a drain works here because this thread holds the
             // context and is the one that ran them.
             for (const Rec& r : m.recs) EXPECT_EQ(r.thread, thread_tag());
             rt_release();
             rt_drain();
             ASSERT_EQ(m.recs.size(), 10u);
             for (int i = 0; i < 10; i++) {
                 EXPECT_EQ(m.recs[i].op, 1 + i);
                 // The last payload byte still has the value of its own record, so reusing the
                 // space for later records did not overwrite it before it was run.
                 EXPECT_EQ(m.recs[i].payload[199999], uint8_t(i));
             }
             // The final record was still pending at the release, so it ran on the render thread.
             EXPECT_NE(m.recs[9].thread, thread_tag());
         }},
        {"max frames 1: the second frame end waits until the first marker is consumed",
         [](Mock& m) {
             Running run(m);
             std::atomic<bool> gate{false};
             // Holds the render thread inside the first record, so that the frame marker behind it
             // cannot be consumed before the gate opens.
             m.on_exec = [&](const RtRecordHeader*, const void*) {
                 while (!gate.load()) std::this_thread::yield();
             };
             RenderThreadConfig c = m.config(kMiB, 1);
             ASSERT_EQ(rt_start(&c), 1);
             ASSERT_TRUE(put(1, 8));  // the render thread stops in it until the gate opens
             rt_frame_end();
             // One frame may be in flight, and this is the first, so its frame end returns without
             // waiting.
             EXPECT_EQ(stats().frame_ahead_waits, 0u);
             // Starts at a value the check below would reject, so a pass proves that the opener
             // did store what it saw.
             std::atomic<uint64_t> consumed_when_waiting{99};
             // The gate has to be opened from another thread, since this one blocks in the second
             // frame end. The opener relies on the wait being counted when it begins; if it were
             // counted at its end, neither thread would get on.
             std::thread opener([&] {
                 while (stats().frame_ahead_waits == 0) std::this_thread::yield();
                 consumed_when_waiting = stats().frames_consumed;
                 gate = true;
             });
             rt_frame_end();
             const uint64_t consumed_after = stats().frames_consumed;
             opener.join();
             EXPECT_EQ(consumed_when_waiting.load(), 0u);
             // At least 1 and not exactly 1, because the render thread may have consumed the
             // second marker too by the time the counter is read.
             EXPECT_GE(consumed_after, 1u);
             EXPECT_EQ(rt_backpressure_events(), 1u);
         }},
        {"stop while held: no drain on the render thread; leftovers run here, in order",
         [](Mock& m) {
             // Set by hand and not through Running, because the case has to look at the owner
             // after its own rt_stop.
             m.owner.store(thread_tag());
             RenderThreadConfig c = m.config();
             ASSERT_EQ(rt_start(&c), 1);
             rt_acquire("stop_test");
             ASSERT_TRUE(put(4, 16, 1));
             rt_frame_end();
             ASSERT_TRUE(put(6, 16, 2));
             rt_stop();
             EXPECT_TRUE(m.mine());
             EXPECT_EQ(rt_running(), 0);
             // A frame was ended between the two records, yet exec sees only the two: frame
             // markers are handled inside the ring.
             ASSERT_EQ(m.recs.size(), 2u);
             EXPECT_EQ(m.recs[0].op, 4u);
             EXPECT_EQ(m.recs[1].op, 6u);
             for (const Rec& r : m.recs) EXPECT_EQ(r.thread, thread_tag());
             m.owner.store(0);
         }},
        {"stop while running drains first and ends with the context here",
         [](Mock& m) {
             m.owner.store(thread_tag());
             RenderThreadConfig c = m.config();
             ASSERT_EQ(rt_start(&c), 1);
             for (int i = 0; i < 10; i++) ASSERT_TRUE(put(8, 24));
             // The context is not held here, so the render thread runs all ten records before it
             // gives the context back to this thread.
             rt_stop();
             EXPECT_TRUE(m.mine());
             ASSERT_EQ(m.recs.size(), 10u);
             for (const Rec& r : m.recs) EXPECT_NE(r.thread, thread_tag());
             EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr);  // stopped: refused
             // After a stop these calls must return at once. A drain or an acquire that waited for
             // the render thread would hang the test here.
             rt_frame_end();
             rt_drain();
             rt_acquire("x");
             EXPECT_EQ(stats().running, 0);
             m.owner.store(0);
         }},
        {"tick: 0 leaves no deadline; a later answer keeps the earlier rt_tick_at",
         [](Mock& m) {
             // Comes before Running so that the ring is stopped while the fake clock is still in
             // place.
             ClockScope clock;
             g_now = 1000;
             Running run(m);
             std::vector<uint64_t> ticks;
             m.on_exec = [&](const RtRecordHeader* h, const void*) {
                 // rt_tick_at counts only on the render thread, so the test sets its first
                 // deadline from inside a record that runs there.
                 if (h->opcode == 30) rt_tick_at(2000);
             };
             m.on_tick = [&](uint64_t now) -> uint64_t {
                 ticks.push_back(now);
                 if (ticks.size() == 1) {
                     // Two deadlines from one tick: 3000 set by this call and 5000 returned. The
                     // earlier one has to stand.
                     rt_tick_at(3000);
                     return 5000;
                 }
                 return 0;
             };
             RenderThreadConfig c = m.config(kMiB, 2, true);
             ASSERT_EQ(rt_start(&c), 1);
             // With the clock at 1000, a deadline of 10 would already have passed. The list of
             // ticks being empty after the drain shows that this call had no effect.
             rt_tick_at(10);  // not the render thread: ignored
             ASSERT_TRUE(put(30, 4));
             rt_drain();
             // The record set the deadline to 2000 and the clock still says 1000, so no tick is
             // due.
             EXPECT_TRUE(ticks.empty());
             g_now = 2000;  // the tick runs before the next record
             ASSERT_TRUE(put(1, 4));
             rt_drain();
             ASSERT_EQ(ticks.size(), 1u);
             EXPECT_EQ(ticks[0], 2000u);
             g_now = 4000;  // past 3000, before 5000
             ASSERT_TRUE(put(1, 4));
             rt_drain();
             ASSERT_EQ(ticks.size(), 2u);
             // Had the returned 5000 replaced 3000, no tick would have run at 4000.
             EXPECT_EQ(ticks[1], 4000u);
             g_now = 1000000000;  // the second tick answered 0: no deadline is left
             ASSERT_TRUE(put(1, 4));
             rt_drain();
             EXPECT_EQ(ticks.size(), 2u);
         }},
        {"acquire events: 64 of 70, newest first; 100 asked",
         [](Mock& m) {
             Running run(m);
             RenderThreadConfig c = m.config();
             ASSERT_EQ(rt_start(&c), 1);
             std::vector<std::string> reasons;
             for (int i = 0; i < 70; i++) reasons.push_back("r" + std::to_string(i));
             // The frame end inside each round raises the count after the acquire is noted, so
             // acquire number i is stored with i frames produced: "r0" with 0 and "r69" with 69.
             for (int i = 0; i < 70; i++) {
                 rt_acquire(reasons[i].c_str());
                 rt_frame_end();
                 rt_release();
             }
             // The 71st acquire has no reason, which is stored as "?". It happens after all 70
             // frames.
             rt_acquire(nullptr);
             rt_release();
             std::vector<RtAcquireEvent> ev(100);
             // The list keeps the newest 64 of the 71 acquires. Entry 0 is the "?" one and entry i
             // is reason 70 - i, so the last entry is "r7" and "r0" to "r6" are gone.
             ASSERT_EQ(rt_acquire_events(ev.data(), 100), 64);
             EXPECT_STREQ(ev[0].reason, "?");
             EXPECT_EQ(ev[0].frames_produced, 70u);
             for (int i = 1; i < 64; i++) {
                 EXPECT_EQ(ev[i].reason, reasons[70 - i]);
                 EXPECT_EQ(ev[i].frames_produced, uint64_t(70 - i));
             }
             // The second argument caps the number of entries written, so a short array gets only
             // the newest ones. The acquires counter still covers all 71.
             EXPECT_EQ(rt_acquire_events(ev.data(), 3), 3);
             EXPECT_EQ(rt_acquire_events(ev.data(), 0), 0);
             EXPECT_EQ(stats().acquires, 71u);
         }},
    };
    // A new Mock for each case keeps faults apart. The check that the ring has stopped catches a
    // case that left it running, which would make the next start fail.
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mock m;
        c.run(m);
        EXPECT_EQ(m.faults.load(), 0) << "context used off its thread";
        EXPECT_EQ(rt_running(), 0);
    }
}

// Random-size checksummed records wrapping a 1 MiB ring with random frame
// ends, drains and context take-backs, ending in a stop under load.
uint64_t mix(uint64_t x) {
    // Each step can be undone modulo 2^64 (an addition, a shift with xor, a product with an odd
    // number), so different inputs always give different words. fill relies on this when it passes
    // seed + i.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Writes 8 bytes at a time and cuts the last word short, so 13 bytes are written as 8 and then 5.
// With n = 0 nothing is written.
void fill(uint8_t* p, unsigned n, uint64_t seed) {
    for (unsigned i = 0; i < n; i += 8) {
        const uint64_t v = mix(seed + i);
        std::memcpy(p + i, &v, n - i < 8 ? n - i : 8);
    }
}

// A checksum that depends on the order of the words, read in the same 8-byte steps as fill.
uint64_t sum(const uint8_t* p, unsigned n) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned i = 0; i < n; i += 8) {
        // Must be zero before the copy: a short last word fills only part of v, and the rest would
        // otherwise be leftover bits that differ from run to run. The length is not part of the
        // sum, so exec compares it separately.
        uint64_t v = 0;
        std::memcpy(&v, p + i, n - i < 8 ? n - i : 8);
        h = (h ^ v) * 1099511628211ull;
    }
    return h;
}

// Checks records as they run instead of storing them like Mock. The test thread writes down what
// each record should be, and exec compares the next record with want[done]. The plain fields are
// touched by the thread that holds the context, so handing over the context hands them over too.
struct Stress {
    struct Want {
        uint32_t bytes;
        uint16_t op;
        uint64_t sum;
    };
    std::vector<Want> want;            // sized up front: the render thread reads entries in place
    // Raised after the entry in want is written and before the record is committed. A record that
    // finds done below this count can therefore read its entry safely from another thread.
    std::atomic<uint64_t> committed{0};
    uint64_t done = 0;                 // records run, by whoever holds the context
    uint32_t last_seq = 0;
    // Needed because sequence numbers start at 0: without it, the first record would compare 0
    // with the initial last_seq of 0 and count as a fault.
    bool any = false;
    std::atomic<int> owner{0}, faults{0};

    static void exec(void* u, const RtRecordHeader* h, const void* p) {
        Stress* s = static_cast<Stress*>(u);
        if (s->owner.load() != thread_tag()) s->faults++;
        // A record beyond the committed count was run twice or too early. The return also keeps
        // the index below inside want.
        if (s->done >= s->committed.load() || s->done >= s->want.size()) {
            s->faults++;
            return;
        }
        const Want& w = s->want[s->done];
        if (h->payload_bytes != w.bytes || h->opcode != w.op ||
            sum(static_cast<const uint8_t*>(p), h->payload_bytes) != w.sum)
            s->faults++;
        // The numbers must rise strictly, which catches repeats and swapped records. Gaps are
        // allowed.
        if (s->any && h->seq <= s->last_seq) s->faults++;
        s->last_seq = h->seq;
        s->any = true;
        // Also advances after a mismatch, so one damaged record does not shift the comparison for
        // all that follow.
        s->done++;
    }
    static void ctx(void* u, int on) {
        Stress* s = static_cast<Stress*>(u);
        // One exchange covers both directions: taking expects 0 and stores this thread's tag,
        // giving expects the tag and stores 0. Anything else found there is a fault.
        int expect = on ? 0 : thread_tag();
        if (!s->owner.compare_exchange_strong(expect, on ? thread_tag() : 0)) s->faults++;
    }
    static uint64_t tick(void* u, uint64_t now) {
        Stress* s = static_cast<Stress*>(u);
        if (s->owner.load() != thread_tag()) s->faults++;
        // Mixes both kinds of answer: a time divisible by 4 leaves no deadline, and other times
        // ask for a tick 200,000 clock units later.
        return (now & 3) == 0 ? 0 : now + 200000;
    }
};

// Plays one random sequence of calls against a 1 MiB ring. All choices come from one generator, so
// a seed repeats the same calls, though not the same timing between the threads.
void stress_run(uint64_t seed, int max_frames, size_t records) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", frames " + std::to_string(max_frames));
    std::mt19937_64 rng(seed);
    Stress s;
    s.want.resize(records);
    s.owner.store(thread_tag());
    RenderThreadConfig c{kMiB, max_frames, Stress::exec, Stress::ctx, &s, Stress::tick};
    ASSERT_EQ(rt_start(&c), 1);
    // Somewhere in the last quarter: with 3000 records the remainder is 0 to 749, so the last
    // record is number 2250 to 2999.
    const size_t stop_at = records - 1 - rng() % (records / 4);
    for (size_t i = 0; i < records; i++) {
        const uint64_t r = rng() % 100;
        // About 70% of the payloads have 0 to 256 bytes, 26% up to 16,383 and 4% up to 399,999.
        // The largest record takes 400,016 bytes, below half the ring, so a begin is never refused
        // for its size.
        unsigned n = r < 70 ? unsigned(rng() % 257) : r < 96 ? unsigned(rng() % 16384) : unsigned(rng() % 400000);
        const uint16_t op = uint16_t(1 + rng() % 40);
        void* p = rt_cmd_begin(op, 0, n);
        ASSERT_NE(p, nullptr);
        fill(static_cast<uint8_t*>(p), n, seed * 1000003 + i);
        // The order matters: first the expected entry, then the count, then the commit. The record
        // can run on the other thread as soon as it is committed, and exec would report a fault if
        // either were late.
        s.want[i] = {n, op, sum(static_cast<const uint8_t*>(p), n)};
        s.committed.fetch_add(1);
        rt_cmd_commit();
        const uint64_t a = rng() % 1000;
        if (a < 120) rt_frame_end();
        if (a >= 120 && a < 125) {
            rt_drain();
            // Only checked when the context is not held, because a drain while holding returns
            // with records still pending.
            if (!rt_held() && s.done != s.committed.load()) s.faults++;
        }
        if (a >= 125 && a < 135) {
            // Switches between held and not held, so records, frame ends, drains and even the
            // final stop happen in both states.
            if (rt_held()) {
                rt_release();
            } else {
                rt_acquire("stress");
                // Synchronous work: the context is here and the ring has run dry.
                if (s.owner.load() != thread_tag() || s.done != s.committed.load()) s.faults++;
            }
        }
        // Leaves right after a commit, without a drain, so the stop below may find records still
        // pending.
        if (i == stop_at) break;
    }
    // Whether the context is held or not, this must run what is left and end with the context on
    // this thread. Only then can done be read and compared here.
    rt_stop();
    EXPECT_EQ(s.owner.load(), thread_tag());
    EXPECT_EQ(s.done, s.committed.load());
    EXPECT_EQ(s.faults.load(), 0);
    const RenderThreadStats st = stats();
    // Counts commands only: the frame ends and the padding of this run are not in it.
    EXPECT_EQ(st.records, s.committed.load());
    EXPECT_EQ(st.frames_produced, st.frames_consumed);
    // Payloads average roughly 10,000 bytes, so even the shortest run of 2,251 records comes to
    // about 23 MB.
    EXPECT_GT(st.bytes, 4 * kMiB);  // wrapped several times
    s.owner.store(0);
}

TEST(RenderThreadRing, stress_records_run_once_in_order_with_the_context) {
    // The integer division gives frame limits of 1, 3, 5 and 8 for the four runs.
    for (int run = 0; run < 4; run++) stress_run(0xC0FFEEull + run, 1 + run * 7 / 3, 3000);
}

// Format: every writer, its opcode, size and payload words.
struct Captured {
    std::vector<Rec> recs;
    std::atomic<int> owner{0}, faults{0};
};

// One writer call and the record it should leave. The write function returns 1 when the command
// was recorded; an empty word list means that the payload is checked elsewhere.
struct FormatCase {
    const char* name;
    int op;
    int flags;
    std::function<int()> write;
    std::vector<uint32_t> words;  // leading payload words
};

// Gives n zero words when the payload is too short, instead of reading past its end.
std::vector<uint32_t> words_of(const Rec& r, size_t n) {
    std::vector<uint32_t> w(n);
    if (r.payload.size() >= n * 4) std::memcpy(w.data(), r.payload.data(), n * 4);
    return w;
}

// Copies the bit pattern, so floats are compared exactly and in the same list as the integers.
uint32_t fbits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

TEST(RenderThreadFormat, every_command_has_its_size_and_layout) {
    // Three vertices of 64 bytes and six words of 4 bytes: 192 + 24.
    EXPECT_EQ(rt_op_payload_bytes(28), 216);
    EXPECT_EQ(rt_op_payload_bytes(38), 84);
    // An upload has no fixed size, as its payload grows with the width and height of the image.
    EXPECT_EQ(rt_op_payload_bytes(19), RT_SIZE_VARIABLE);
    for (int op : {-1, 0, 35, 41, 0x10000}) {
        EXPECT_EQ(rt_op_recordable(op), 0) << op;
        EXPECT_EQ(rt_record_begin(op, 0, 4), nullptr) << op;
    }
    const uint16_t hi = 0x8000;  // bit 15 set: must stay 0x00008000
    const uint32_t H = 0x00008000u;
    const uint32_t n1 = uint32_t(-1), n7 = uint32_t(-7);
    RtProjectedVertex v[3];
    for (int i = 0; i < 3; i++) v[i] = {1.5 + i, -2.0 - i, 0.25, 10.0 + i, 20.0 + i, 0.1, 0.2, 0.3};
    // Distinct values in every slot show where each one lands. The record holds first, then the x
    // and y values in pairs, then second and third: 3 + 6 + 9 + 3 words, or 84 bytes.
    const uint32_t first[3] = {11, 12, 13}, second[9] = {21, 22, 23, 24, 25, 26, 27, 28, 29}, third[3] = {31, 32, 33};
    const int32_t xs[3] = {-5, 6, 7}, ys[3] = {8, -9, 10};
    int dst = 0;
    // The pointer travels in the payload as two words, the low half first. dst lives until the end
    // of the test, so the address stays good while the record runs.
    const uint64_t addr = uint64_t(reinterpret_cast<uintptr_t>(&dst));
    const std::vector<FormatCase> cases = {
        {"semi", 1, 0, [] { return rtr_semi_transparency(1, 7); }, {1, 7}},
        {"mask", 2, 0, [] { return rtr_mask_bits(1, 0); }, {1, 0}},
        {"window", 3, 0, [] { return rtr_texture_window(0xE2012345u); }, {0xE2012345u}},
        {"modulation", 4, 0, [] { return rtr_color_modulation(128, 64, 255, 1); }, {128, 64, 255, 1}},
        {"precise", 5, 0, [] { return rtr_precise_triangle(1, -65536, 2, 3, 4, 5, 6); }, {1, 0xFFFF0000u, 2, 3, 4, 5, 6}},
        {"perspective", 6, 0, [] { return rtr_perspective_triangle(1, 0.5f, 1.0f, 2.0f); },
         {1, fbits(0.5f), fbits(1.0f), fbits(2.0f)}},
        {"fill", 7, 0, [=] { return rtr_fill(1, 2, 3, 4, hi); }, {1, 2, 3, 4, H}},
        {"copy", 8, 0, [] { return rtr_copy(1, 2, 3, 4, 5, 6); }, {1, 2, 3, 4, 5, 6}},
        {"flat triangle", 9, 3, [=] { return rtr_flat_triangle(3, -1, 2, 3, 4, 5, 6, hi); },
         {n1, 2, 3, 4, 5, 6, H}},
        {"gouraud", 10, 1, [=] { return rtr_gouraud_triangle(1, 1, 2, hi, 4, 5, hi, 7, 8, hi); },
         {1, 2, H, 4, 5, H, 7, 8, H}},
        {"textured triangle", 11, 5,
         [=] { return rtr_textured_triangle(5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, hi, 0xFFFF, hi); },
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, H, 0xFFFF, H}},
        {"shaded textured triangle", 12, 9,
         [=] {
             return rtr_shaded_textured_triangle(9, 1, 2, 3, 4, 0xFFFFFF, 5, 6, 7, 8, 0x808080, 9, 10, 11, 12, 1, hi,
                                                 2, hi, 1);
         },
         {1, 2, 3, 4, 0xFFFFFF, 5, 6, 7, 8, 0x808080, 9, 10, 11, 12, 1, H, 2, H, 1}},
        {"flat rect", 13, 1, [=] { return rtr_flat_rect(1, 1, 2, 3, 4, hi); }, {1, 2, 3, 4, H}},
        {"textured rect", 14, 1, [=] { return rtr_textured_rect(1, 1, 2, 3, 4, 5, 6, hi, 8, hi); },
         {1, 2, 3, 4, 5, 6, H, 8, H}},
        {"scaled rect", 15, 1, [=] { return rtr_textured_rect_scaled(1, 1, 2, 3, 4, 5, 6, 7, 8, hi, 10, hi); },
         {1, 2, 3, 4, 5, 6, 7, 8, H, 10, H}},
        {"line", 16, 3, [=] { return rtr_line(3, 1, 2, 3, 4, hi); }, {1, 2, 3, 4, H}},
        {"shaded line", 17, 1, [=] { return rtr_shaded_line(1, 1, 2, hi, 4, 5, hi); }, {1, 2, H, 4, 5, H}},
        {"pixel write", 18, 0, [=] { return rtr_vram_write(1100, -3, hi); }, {1100, uint32_t(-3), H}},
        {"area", 20, 0, [] { return rtr_draw_area(0, 0, 1023, 511); }, {0, 0, 1023, 511}},
        {"offset", 21, 0, [] { return rtr_draw_offset(-7, 8); }, {n7, 8}},
        {"wide configure", 22, 0, [] { return rtr_wide_configure(424, 52); }, {424, 52}},
        {"wide view", 23, 0, [] { return rtr_wide_view(0, -3, 52, 52); }, {0, uint32_t(-3), 52, 52}},
        {"wide target", 24, 0, [] { return rtr_wide_target(0x1234); }, {0x1234}},
        {"wide target off", 25, 0, [] { return rtr_wide_target_off(); }, {0}},
        {"wide clear", 26, 0, [=] { return rtr_wide_clear(5, 6, 7, hi); }, {5, 6, 7, H}},
        {"wide margins", 27, 0, [=] { return rtr_wide_clear_margins(5, 6, 7, hi, 3); }, {5, 6, 7, H, 3}},
        {"projected", 28, 1, [&] { return rtr_projected_triangle(1, v, hi, 0x3F0, hi, 1, -1, 1); }, {}},
        {"recovery", 29, 0, [] { return rtr_wide_triangle_recovery(1); }, {1}},
        {"suspended", 30, 0, [] { return rtr_interp_suspended(1); }, {1}},
        {"environment", 33, 0, [] { return rtr_ws_environment(1, 213, 0); }, {1, 213, 0}},
        {"peek", 34, 0, [&] { return rtr_deferred_peek(1, 2, 3, 4, &dst); },
         {1, 2, 3, 4, uint32_t(addr), uint32_t(addr >> 32)}},
        {"scale step", 36, 0, [] { return rtr_scale_step(3, 0, 0, 16, 320, 240); }, {3, 0, 0, 16, 320, 240}},
        {"frame boundary", 37, 0, [] { return rtr_frame_boundary(); }, {0}},
        {"fg source", 38, 0, [&] { return rtr_fg_source(first, second, third, xs, ys); },
         {11, 12, 13, uint32_t(-5), 8, 6, uint32_t(-9), 7, 10, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33}},
        {"depth", 39, 0, [] { return rtr_depth_triangle(1, 1.0f, 2.0f, 3.0f); },
         {1, fbits(1.0f), fbits(2.0f), fbits(3.0f)}},
        {"hd note", 40, 0, [] { return rtr_hd_texture_note(3, 1, 2, 3, 4, 5, 6); }, {3, 1, 2, 3, 4, 5, 6}},
    };
    Mock m;
    Running run(m);
    RenderThreadConfig c = m.config(4 * kMiB);
    ASSERT_EQ(rt_start(&c), 1);
    // Records all the commands in the order of the table, which is what lets record i be compared
    // with case i below.
    for (const FormatCase& fc : cases) ASSERT_EQ(fc.write(), 1) << fc.name;
    rt_drain();
    ASSERT_EQ(m.recs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const FormatCase& fc = cases[i];
        const Rec& r = m.recs[i];
        SCOPED_TRACE(fc.name);
        EXPECT_EQ(r.op, fc.op);
        EXPECT_EQ(r.flags, fc.flags);
        // The size table and the writer must agree, or a reader that trusts the table would run
        // past the payload or miss its end.
        EXPECT_EQ(int(r.bytes), rt_op_payload_bytes(fc.op));
        if (!fc.words.empty()) {
            EXPECT_EQ(words_of(r, fc.words.size()), fc.words);
        }
    }
    const Rec& proj = *std::find_if(m.recs.begin(), m.recs.end(), [](const Rec& r) { return r.op == 28; });
    ASSERT_EQ(proj.bytes, 216u);
    // The vertices are copied bit for bit, so they are compared as bytes and not as rounded
    // numbers.
    EXPECT_EQ(std::memcmp(proj.payload.data(), v, 192), 0);
    uint32_t tail[6];
    std::memcpy(tail, proj.payload.data() + 192, sizeof tail);
    // The six words after the vertices: the 16-bit values are widened with zeros (0x00008000),
    // while the signed -1 keeps all its bits set.
    EXPECT_EQ(std::vector<uint32_t>(tail, tail + 6), (std::vector<uint32_t>{H, 0x3F0, H, 1, n1, 1}));
    for (const Rec& r : m.recs) EXPECT_NE(r.op, 35u);
    EXPECT_EQ(m.faults.load(), 0);
}

TEST(RenderThreadFormat, draw_flags_follow_the_widescreen_state) {
    // Bit 0 means that wide drawing applies, and without it the result is 0. In phase mode the
    // class goes to bits 2 and 3: class 2 gives 1 + 8 = 9, and class 7 is cut to 3 and gives 1 +
    // 12 = 13. In tag mode the class is ignored and a tag adds 2.
    struct Case {
        int wide_w, stretch, phase, backdrop, tagged, flags;
    } cases[] = {
        {0, 1, 0, 0, 1, 0},    // native-wide off
        {424, 0, 1, 2, 1, 0},  // stretch off
        {424, 1, 1, 2, 1, 9},  // phase mode: class in bits 2-3, tag ignored
        {424, 1, 1, 7, 0, 13}, // class masked to two bits
        {424, 1, 0, 3, 1, 3},  // tag mode, tagged
        {424, 1, 0, 3, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rt_draw_flags(c.wide_w, c.stretch, c.phase, c.backdrop, c.tagged), c.flags)
            << c.wide_w << " " << c.stretch << " " << c.phase << " " << c.backdrop << " " << c.tagged;
}

TEST(RenderThreadFormat, upload_sizes_are_64_bit_and_bounded) {
    // Two bytes a pixel after four words of position and size, so 1x1 needs 18. A side of zero or
    // less is an empty transfer of 16 bytes; a side above 1024 or 512 gives 0, meaning refused,
    // even if the other is negative. 0x10000 x 0x10000 would wrap to 0 pixels in 32 bits.
    struct Size {
        int w, h;
        uint64_t bytes;
    } sizes[] = {
        {1024, 512, 16 + 1048576}, {1, 1, 18}, {0, 5, 16}, {5, 0, 16}, {-3, -3, 16},
        {1025, 1, 0}, {1, 513, 0}, {0x10000, 0x10000, 0}, {-1, 100000, 0},
    };
    for (const Size& z : sizes) EXPECT_EQ(rt_upload_bytes(z.w, z.h), z.bytes) << z.w << "x" << z.h;

    std::vector<uint16_t> img(1024 * 512);
    // Varied pixel values, so that a shifted or shortened copy does not pass the comparison.
    for (size_t i = 0; i < img.size(); i++) img[i] = uint16_t(i * 2654435761u >> 7);
    // recorded is both the expected return value and the number of records. The oversize count
    // tells the two refusals apart: impossible dimensions never reach the ring, while a valid
    // image that is too large for it is counted there.
    struct Upload {
        uint64_t ring;
        int w, h;
        int recorded;
        uint64_t oversize;
    } uploads[] = {
        {4 * kMiB, 1024, 512, 1, 0},
        {4 * kMiB, 0, 7, 1, 0},
        {4 * kMiB, -2, 7, 1, 0},
        {4 * kMiB, 1025, 2, 0, 0},  // no such transfer: refused before the ring
        {4 * kMiB, 2, 513, 0, 0},
        {kMiB, 1024, 512, 0, 1},    // more than half the ring: the caller executes directly
        {kMiB, 512, 511, 1, 0},     // 16 + 523,264 bytes: fits half of 1 MiB
    };
    for (const Upload& u : uploads) {
        SCOPED_TRACE(std::to_string(u.w) + "x" + std::to_string(u.h) + " in " + std::to_string(u.ring));
        Mock m;
        Running run(m);
        RenderThreadConfig c = m.config(u.ring);
        ASSERT_EQ(rt_start(&c), 1);
        EXPECT_EQ(rtr_vram_upload(3, 4, u.w, u.h, img.data()), u.recorded);
        rt_drain();
        EXPECT_EQ(stats().oversize, u.oversize);
        ASSERT_EQ(m.recs.size(), size_t(u.recorded));
        if (!u.recorded) continue;
        const Rec& r = m.recs[0];
        EXPECT_EQ(r.op, 19u);
        EXPECT_EQ(r.bytes, rt_upload_bytes(u.w, u.h));
        // Width and height are stored as given, so -2 stays in the record although no pixels
        // follow it.
        EXPECT_EQ(words_of(r, 4), (std::vector<uint32_t>{3, 4, uint32_t(u.w), uint32_t(u.h)}));
        if (r.bytes > 16) {
            EXPECT_EQ(std::memcmp(r.payload.data() + 16, img.data(), r.bytes - 16), 0);
        }
    }
}

TEST(RenderThreadFormat, present_records_carry_header_and_images) {
    std::vector<uint32_t> osd(4 * 3, 0x11111111u), vol(32 * 240), menu(2 * 5, 0x44444444u);
    for (size_t i = 0; i < vol.size(); i++) vol[i] = 0xFF000000u | uint32_t(i);
    // The expected payload is an 80-byte header and then the pixels of each image whose bit is set
    // in the mask, 4 bytes each. Images 0 and 3 give mask 1 + 8 = 9; with 4x3 and 2x5 pixels that
    // is 80 + 48 + 40 bytes.
    struct Case {
        const char* name;
        int op;
        RtPresentImages images;
        std::vector<int32_t> args;
        int recorded;
        int mask;
        std::vector<int32_t> widths, heights;
        uint64_t bytes;
    } cases[] = {
        {"volume bar only", 32, {{nullptr, vol.data(), nullptr, nullptr}, {0, 32, 0, 0}, {0, 240, 0, 0}},
         {7, 8, 224, 1}, 1, 2, {0, 32, 0, 0}, {0, 240, 0, 0}, 80 + 30720},
        {"images of zero size or without pixels are left out", 31,
         {{osd.data(), vol.data(), nullptr, menu.data()}, {4, 0, 9, 2}, {0, 240, 9, 0}},
         {0, 16, 320, 240, 1, 0}, 1, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 80},
        {"OSD and menu, in bit order", 31,
         {{osd.data(), nullptr, nullptr, menu.data()}, {4, 0, 0, 2}, {3, 0, 0, 5}},
         {0, 0, 640, 480, 2, 1}, 1, 9, {4, 0, 0, 2}, {3, 0, 0, 5}, 80 + 48 + 40},
        {"an image side above 65536 is refused", 31,
         {{osd.data(), nullptr, nullptr, nullptr}, {70000, 0, 0, 0}, {1, 0, 0, 0}}, {0, 0, 1, 1, 0, 0}, 0, 0, {}, {},
         0},
        {"nine argument words are refused", 31, {{}, {}, {}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0, {}, {}, 0},
        {"not a present opcode", 30, {{}, {}, {}}, {1}, 0, 0, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mock m;
        Running run(m);
        RenderThreadConfig cfg = m.config(4 * kMiB);
        ASSERT_EQ(rt_start(&cfg), 1);
        EXPECT_EQ(rtr_present(c.op, 1, &c.images, 0.25f, c.args.data(), int(c.args.size())), c.recorded);
        rt_drain();
        ASSERT_EQ(m.recs.size(), size_t(c.recorded));
        if (!c.recorded) continue;
        const Rec& r = m.recs[0];
        EXPECT_EQ(r.op, uint32_t(c.op));
        // Has to stop the test on a mismatch, since the copies and comparisons below read as far
        // as this size.
        ASSERT_EQ(r.bytes, c.bytes);
        RtPresentHeader h;
        std::memcpy(&h, r.payload.data(), sizeof h);
        EXPECT_EQ(h.osd_needs_present, 1);
        EXPECT_EQ(h.mask, c.mask);
        // An image that was left out has width and height 0 in the header, whatever the caller
        // passed, so a reader never sees a size without pixels.
        EXPECT_EQ(std::vector<int32_t>(h.widths, h.widths + 4), c.widths);
        EXPECT_EQ(std::vector<int32_t>(h.heights, h.heights + 4), c.heights);
        EXPECT_EQ(h.rewind_slide, 0.25f);
        EXPECT_EQ(h.nargs, int32_t(c.args.size()));
        // The header has room for eight arguments, and those not given must be zero.
        std::vector<int32_t> args(8, 0);
        std::copy(c.args.begin(), c.args.end(), args.begin());
        EXPECT_EQ(std::vector<int32_t>(h.args, h.args + 8), args);
        // Walks the images in bit order. They follow the header without gaps, so the position must
        // end exactly at the payload size.
        size_t at = 80;
        for (int i = 0; i < 4; i++) {
            if (!(c.mask & (1 << i))) continue;
            const size_t n = size_t(c.widths[i]) * size_t(c.heights[i]) * 4;
            EXPECT_EQ(std::memcmp(r.payload.data() + at, c.images.pixels[i], n), 0) << "image " << i;
            at += n;
        }
        EXPECT_EQ(at, r.bytes);
    }
    // Bad arguments never reach the ring; a huge image is an oversize record.
    Mock m;
    Running run(m);
    RenderThreadConfig cfg = m.config();
    ASSERT_EQ(rt_start(&cfg), 1);
    const int32_t args[9] = {};
    // A negative count, a count above eight and a missing array with a count of six are all
    // refused before the ring is asked for space.
    EXPECT_EQ(rtr_present(31, 0, nullptr, 0, args, -1), 0);
    EXPECT_EQ(rtr_present(31, 0, nullptr, 0, args, 9), 0);
    EXPECT_EQ(rtr_present(31, 0, nullptr, 0, nullptr, 6), 0);
    EXPECT_EQ(stats().oversize, 0u);
    const RtPresentImages huge = {{osd.data(), nullptr, nullptr, nullptr}, {65536, 0, 0, 0}, {65536, 0, 0, 0}};
    // A side of 65536 is still allowed, so it is the ring that refuses this one. It must do so
    // before any pixel is copied, because the array behind the pointer holds only 12.
    EXPECT_EQ(rtr_present(31, 0, &huge, 0, args, 6), 0);  // 16 GiB of pixels: no 32-bit wrap
    EXPECT_EQ(stats().oversize, 1u);
    rt_drain();
    EXPECT_TRUE(m.recs.empty());
}

// Follows the snprintf rule that the JSON writer builds on: it returns the length the text would
// need, 29, however small the buffer is.
int present_member(char* buf, uint64_t size) {
    return std::snprintf(buf, size, "\"present_thread\":{\"active\":0}");
}

TEST(RenderThreadFormat, json_text_byte_for_byte_and_would_be_lengths) {
    RenderThreadStats st{};
    st.records = 5;
    st.bytes = 160;
    st.frames_produced = 3;
    st.frames_consumed = 2;
    st.acquires = 1;
    st.releases = 1;
    st.oversize = 2;
    st.frame_ahead_waits = 4;
    st.ring_full_waits = 6;
    st.frame_ahead_wait_ns = 1500000;
    st.ring_full_wait_ns = 2;
    st.acquire_ns = 1234567;
    st.render_busy_ns = 1000000000;
    st.render_idle_ns = 999;
    st.ring_high_water = 4096;
    st.max_frames_in_flight = 2;
    st.held = 1;
    // Waits are in nanoseconds and are printed in microseconds with one decimal, so 1500 becomes
    // 1.5 and 260 becomes 0.3.
    const RtAcquireEvent ev[2] = {{10, 1500, "depth24"}, {9, 260, "init"}};
    // Times in milliseconds are rounded to three decimals: 1,234,567 ns gives 1.235, 999 ns gives
    // 0.001 and 2 ns gives 0.000.
    const std::string head =
        "\"active\":1,\"held\":1,\"max_frames\":2,\"records\":5,\"bytes\":160,\"frames_produced\":3,"
        "\"frames_consumed\":2,\"presents\":7,\"presents_stale\":1,\"acquires\":1,\"releases\":1,\"oversize\":2,"
        "\"backpressure_waits\":4,\"backpressure_ms\":1.500,\"ring_full_waits\":6,\"ring_full_ms\":0.000,"
        "\"acquire_ms\":1.235,\"render_busy_ms\":1000.000,\"render_idle_ms\":0.001,\"ring_high_water\":4096,"
        "\"recent_acquires\":[";
    const std::string ev0 = "{\"frame\":10,\"wait_us\":1.5,\"reason\":\"depth24\"}";
    const std::string full = head + ev0 + ",{\"frame\":9,\"wait_us\":0.3,\"reason\":\"init\"}]," +
                             "\"present_thread\":{\"active\":0}";
    // The filler makes any write beyond the given size visible.
    std::vector<char> buf(4096, '#');
    EXPECT_EQ(rt_render_thread_json(buf.data(), buf.size(), 1, &st, 7, 1, ev, 2, present_member), int(full.size()));
    EXPECT_EQ(std::string(buf.data()), full);

    // Without events the list closes at once: the head, two characters for the bracket and comma,
    // and the 29 of the last member.
    EXPECT_EQ(rt_render_thread_json(buf.data(), buf.size(), 1, &st, 7, 1, ev, 0, present_member),
              int(head.size() + 2 + 29));
    EXPECT_EQ(std::string(buf.data()), head + "]," + "\"present_thread\":{\"active\":0}");

    // Too small for the head: the head's would-be length, no events.
    std::fill(buf.begin(), buf.end(), '#');
    EXPECT_EQ(rt_render_thread_json(buf.data(), 40, 1, &st, 7, 1, ev, 2, present_member), int(head.size()));
    // 40 bytes hold 39 characters and the terminating zero; the byte after them must still be the
    // filler.
    EXPECT_EQ(std::string(buf.data()), head.substr(0, 39));
    EXPECT_EQ(buf[40], '#');
    // With no buffer, the result is the length of the head alone. It is not enough to size a
    // buffer for the whole text.
    EXPECT_EQ(rt_render_thread_json(nullptr, 0, 1, &st, 7, 1, ev, 2, present_member), int(head.size()));
    // Room for the head but not the first event: stops after it.
    EXPECT_EQ(rt_render_thread_json(buf.data(), head.size() + 5, 1, &st, 7, 1, ev, 2, present_member),
              int(head.size() + ev0.size()));
    // The five extra bytes hold four characters of the first event and the terminating zero. The
    // returned length still counts that event in full, but nothing after it.
    EXPECT_EQ(std::string(buf.data()), head + ev0.substr(0, 4));
}

}  // namespace
