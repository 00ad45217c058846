// The rollback self-check's state machine on a quiet machine: windows,
// records and replays, aborts, fault injection, the loader refusing a
// damaged blob, the input masher and the configuration clamps. The
// snapshot loads and the resumption are the test's own; the digests are
// the real ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netplay/netplay_state_digest.h"
#include "netplay/psx_selfcheck.h"
#include "quiet_machine.h"
#include "runtime/core/memory.h"
#include "runtime/devices/sio.h"
#include "state/boot_state.h"
#include "state/child_run.h"
#include "support/test_paths.h"

namespace {

// The entry must not be 0, because the check stays off without a game entry.
constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;

// SetUp replaces this with a fresh copy. Tests that loop over several cases do the same
// themselves, so that a pending request or a count does not leak into the next case.
struct Fake {
    int pending_savestate = 0;
    int loads = 0, resumes = 0;
    bool real_blobs = false;  // save and load through the real snapshot code
} g_fake;

// Stands in for the snapshot code with a 64-byte block. The fake keeps no pointer to it, so the
// block belongs to the caller.
int fake_save(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, size_t* size) {
    if (g_fake.real_blobs) return boot_state_save_buffer_raw(cpu, bios, entry, out, size);
    *out = static_cast<uint8_t*>(std::malloc(64));
    std::memset(*out, 0xAB, 64);
    *size = 64;
    return 1;
}
// The fake restores nothing and only checks the size. Replays still match because no guest code
// runs: the machine stands still between loads, so its digests do too.
int fake_load(const uint8_t* data, size_t size, uint32_t bios, uint32_t entry, CPUState* cpu) {
    // Counted before the outcome is known, so refused loads are included.
    ++g_fake.loads;
    if (g_fake.real_blobs) return boot_state_load_buffer(data, size, bios, entry, cpu);
    return size == 64 ? 1 : 0;
}
int fake_began() {
    return g_fake.real_blobs ? boot_state_last_load_began_apply() : 0;
}
int yes(uint32_t) {
    return 1;
}
int one() {
    return 1;
}
int zero() {
    return 0;
}
int pending() {
    return g_fake.pending_savestate;
}
// Only counts, and returns to its caller instead of entering guest code. This is why the tests can
// drive the frames themselves after a load.
void resume(uint32_t) {
    ++g_fake.resumes;
}

// The entries are positional and several share one signature, so a changed order would still
// compile. The fifth is an optional hook that runs at a load; the pad test fills it.
const PsxSelfcheckMachine kFake = {fake_save, fake_load, fake_began, yes,  nullptr,
                                   resume,    one,       one,        zero, pending};

// Runs `body` with stderr in a file and returns what it wrote.
std::string captured(const std::function<void()>& body) {
    // Text already buffered must go out first, or it would end up in the capture file.
    std::fflush(stderr);
    char path[] = "/tmp/selfcheck_test_XXXXXX";
    const int fd = ::mkstemp(path);
    // Descriptor 2 itself is redirected, which also catches output that bypasses the stdio buffer.
    // The copy is what brings the real stderr back.
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    // A fatal assertion inside the lambda returns from the lambda only, so stderr is still
    // restored afterwards.
    body();
    // Flushed while descriptor 2 still points at the file; later the rest would go to the real
    // stderr and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Descriptor 2 shared this file's offset, which now stands behind the last write, so reading
    // has to start with a rewind.
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fd);
    ::unlink(path);
    return out;
}

class Selfcheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() { quiet_machine_boot(); }
    // The variables must stand before psx_selfcheck_init reads them. SetUp therefore does not call
    // it: a test first changes what it needs and then calls init itself.
    void SetUp() override {
        g_fake = Fake{};
        psx_selfcheck_reset_for_tests();
        psx_selfcheck_set_machine_for_tests(&kFake);
        ::setenv("PSX_RB_SELFCHECK", "1", 1);
        ::setenv("PSX_RB_SELFCHECK_SPAN", "4", 1);
        ::setenv("PSX_RB_SELFCHECK_INTERVAL", "120", 1);
        ::unsetenv("PSX_RB_SELFCHECK_FAULT");
        ::unsetenv("PSX_RB_SELFCHECK_MASH");
        ::unsetenv("PSX_RB_SELFCHECK_PRIME");
    }
    void TearDown() override {
        psx_selfcheck_reset_for_tests();
        psx_selfcheck_set_machine_for_tests(nullptr);
        for (const char* v : {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_SPAN", "PSX_RB_SELFCHECK_INTERVAL",
                              "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME"})
            ::unsetenv(v);
    }
    CPUState& cpu = quiet_machine_cpu();

    // The phases seen here are 1 idle, 2 waiting for a place to save, 3 recording, 4 load
    // requested, 5 replaying. The limit keeps a stuck state machine from hanging the test; it
    // leaves room for the first window, which opens at boundary 900. Callers that depend on the
    // phase check it again.
    void frames_until(int phase, int limit = 2000) {
        for (int i = 0; i < limit && psx_selfcheck_phase_for_tests() != phase; ++i)
            psx_selfcheck_finish_frame(0);
    }
    // One host frame: the frame's end, then the presentation end.
    void frame() {
        // finish_frame only requests a load, by going to phase 4. flush_load carries it out and
        // goes to phase 5, so without the second call a window would stay stuck after its
        // recording.
        psx_selfcheck_finish_frame(0);
        psx_selfcheck_flush_load();
    }
    // From idle through one whole window.
    void run_window() {
        frames_until(2);
        ASSERT_EQ(psx_selfcheck_phase_for_tests(), 2);
        // Waiting alone saves nothing: the snapshot is taken when a poll arrives with an
        // acceptable PC, and recording starts from there.
        psx_selfcheck_poll(&cpu, 0xBFC00100u);
        ASSERT_EQ(psx_selfcheck_phase_for_tests(), 3);
        // Covers the recording of four frames and the replays after it. The bound ends the loop if
        // the window never gets back to idle.
        for (int i = 0; i < 40 && psx_selfcheck_phase_for_tests() != 1; ++i) frame();
    }
};

TEST_F(Selfcheck, a_quiet_machine_passes_its_window) {
    const std::string err = captured([&] {
        psx_selfcheck_init(&cpu, kBios, kEntry);
        EXPECT_EQ(psx_selfcheck_enabled(), 1);
        run_window();
    });
    // Rate and seed were not set by the fixture, so 75 and 12648430 are the defaults.
    EXPECT_NE(
        err.find("karvo: selfcheck enabled interval=120 span=4 fault=0 prime=1 mash=0 rate=75 seed=12648430"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("karvo: selfcheck win#1 snap boundary=900 pc=0xbfc00100 bytes=64 span=4"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ambient-prime begin"), std::string::npos);
    EXPECT_NE(err.find("replay#2 begin pc="), std::string::npos);
    EXPECT_NE(err.find("post_load MATCH parts=-"), std::string::npos);
    // The verdict rests on the second and third replay agreeing in all four frames of the span.
    // The cold comparison, first against second, is reported but does not decide.
    EXPECT_NE(err.find("karvo: selfcheck win#1 PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=0/4; "
                       "restore-drift 0/4 (pass=1 fail=0)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_fake.loads, 4);  // one warm-up and three counted replays
    // Each successful load is followed by exactly one resumption.
    EXPECT_EQ(g_fake.resumes, 4);
    EXPECT_EQ(psx_selfcheck_phase_for_tests(), 1);
    // A finished window keeps no snapshot behind.
    EXPECT_EQ(psx_selfcheck_blob_for_tests(nullptr), nullptr);
}

TEST_F(Selfcheck, phases_answer_the_host_questions) {
    psx_selfcheck_init(&cpu, kBios, kEntry);
    struct Expect {
        int phase, resim, locked, replay, defer;
    };
    std::vector<Expect> seen;
    // Records all five answers at one moment, so that a row shows which of them change together.
    auto note = [&] {
        seen.push_back({psx_selfcheck_phase_for_tests(), psx_selfcheck_resim_active(),
                        psx_selfcheck_input_locked(), psx_selfcheck_replay_input(),
                        psx_selfcheck_defer_present()});
    };
    captured([&] {
        note();
        frames_until(2);
        note();
        psx_selfcheck_poll(&cpu, 0xBFC00100u);
        note();
        // Four frames are the whole span: the last one ends the recording and requests the load,
        // which only flush_load below performs.
        for (int i = 0; i < 4; ++i) psx_selfcheck_finish_frame(0);
        note();
        psx_selfcheck_flush_load();
        note();
    });
    // Columns are phase, resim, locked, replay, defer. Presentation is already deferred while
    // waiting, live input is locked from the snapshot on, and recorded input is fed from the load
    // request on, before the load itself.
    const Expect want[] = {
        {1, 0, 0, 0, 0}, {2, 0, 0, 0, 1}, {3, 1, 1, 0, 1}, {4, 1, 1, 1, 1}, {5, 1, 1, 1, 1}};
    // Fatal, because the loop below indexes seen by the row number.
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].phase, want[i].phase);
        EXPECT_EQ(seen[i].resim, want[i].resim);
        EXPECT_EQ(seen[i].locked, want[i].locked);
        EXPECT_EQ(seen[i].replay, want[i].replay);
        EXPECT_EQ(seen[i].defer, want[i].defer);
    }
}

// The fault hits index 4 / 2 = 2 of the span. It shows in the cold comparison as one RAM mismatch
// of four, while the warm replays still agree 4/4, so the window passes.
TEST_F(Selfcheck, injected_fault_is_one_cold_mismatch_at_the_middle_and_still_passes) {
    ::setenv("PSX_RB_SELFCHECK_FAULT", "1", 1);
    const std::string err = captured([&] {
        psx_selfcheck_init(&cpu, kBios, kEntry);
        run_window();
    });
    EXPECT_NE(err.find("karvo: selfcheck win#1 fault injected idx=2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("karvo: selfcheck win#1 COLD idx=2 parts=ram raw_pc="), std::string::npos) << err;
    EXPECT_NE(err.find("PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=1/4; restore-drift 0/4"),
              std::string::npos)
        << err;
}

// The pad as the host had set it at the snapshot, seen by every replay from
// its load on: a guest whose VBlank handler was held back past the snapshot
// reads the pad before the next frame boundary applies recorded input.
struct PadSeen {
    uint16_t buttons;
    uint8_t sticks[4], negcon[3];
};
// Global because the machine's hook is a plain function pointer and cannot carry captured state.
std::vector<PadSeen> g_pad_at_load;
void note_pad_at_load(CPUState*, uint32_t, uint64_t) {
    PadSeen p{sio_get_pad_buttons_slot(0), {}, {}};
    sio_get_pad_sticks(0, p.sticks);
    sio_get_pad_negcon(0, p.negcon);
    g_pad_at_load.push_back(p);
}

TEST_F(Selfcheck, every_replay_starts_with_the_pad_input_of_the_snapshot) {
    // The same machine as kFake except for the hook, which notes the pad at the moment of each
    // load.
    const PsxSelfcheckMachine m = {fake_save, fake_load, fake_began, yes,  note_pad_at_load,
                                   resume,    one,       one,        zero, pending};
    psx_selfcheck_set_machine_for_tests(&m);
    // The vector outlives a test run, so a repeated run would otherwise count the old entries too.
    g_pad_at_load.clear();
    captured([&] {
        psx_selfcheck_init(&cpu, kBios, kEntry);
        frames_until(2);
        // Set before the poll, since that is when the snapshot is taken. Every axis has its own
        // value, so swapped or default axes would be noticed. A pressed button is a clear bit:
        // 0xBFEF has bits 4 and 14 pressed.
        sio_set_pad_state_slot(0, 0xBFEF);
        sio_set_pad_sticks(0, 10, 20, 30, 40);
        sio_set_pad_negcon(0, 1, 2, 3);
        psx_selfcheck_poll(&cpu, 0xBFC00100u);
        ASSERT_EQ(psx_selfcheck_phase_for_tests(), 3);
        // What the host applies over the recording is what the pad holds
        // when each load comes.
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_negcon(0, 0, 0, 0);
        for (int i = 0; i < 40 && psx_selfcheck_phase_for_tests() != 1; ++i) frame();
    });
    // The pad state belongs to the process and no fixture code resets it, so the test returns it
    // to neutral itself.
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_negcon(0, 0, 0, 0);
    ASSERT_EQ(g_pad_at_load.size(), 4u);  // one warm-up and three counted replays
    for (const PadSeen& p : g_pad_at_load) {
        EXPECT_EQ(p.buttons, 0xBFEF);
        EXPECT_EQ(std::vector<uint8_t>(p.sticks, p.sticks + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
        EXPECT_EQ(std::vector<uint8_t>(p.negcon, p.negcon + 3), (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST_F(Selfcheck, a_user_savestate_aborts_the_window_with_its_reason) {
    struct Case {
        int frames_before;  // frames recorded or replayed before the request
        bool in_replay;
        const char* reason;
    };
    const Case cases[] = {{1, false, "user savestate during record"},
                          {1, true, "user savestate during replay"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        // SetUp ran only once for both rows, so the second would otherwise start with the first
        // one's frame counter and pending request.
        psx_selfcheck_reset_for_tests();
        g_fake = Fake{};
        const std::string err = captured([&] {
            psx_selfcheck_init(&cpu, kBios, kEntry);
            frames_until(2);
            psx_selfcheck_poll(&cpu, 0xBFC00100u);
            // Finishing the span and performing the load moves the window from recording to its
            // first replay.
            if (k.in_replay) {
                for (int i = 0; i < 4; ++i) psx_selfcheck_finish_frame(0);
                psx_selfcheck_flush_load();
                ASSERT_EQ(psx_selfcheck_phase_for_tests(), 5);
            }
            psx_selfcheck_finish_frame(0);
            // The request is raised between two frames and noticed when the next one ends, which
            // is the call below.
            g_fake.pending_savestate = 1;
            psx_selfcheck_finish_frame(0);
        });
        EXPECT_NE(err.find(std::string("karvo: selfcheck win#1 aborted (") + k.reason + ")\n"),
                  std::string::npos)
            << err;
        // An abort goes straight to idle and drops the snapshot.
        EXPECT_EQ(psx_selfcheck_phase_for_tests(), 1);
        EXPECT_EQ(psx_selfcheck_blob_for_tests(nullptr), nullptr);
        // The next window waits an interval from the abort.
        const uint32_t at = psx_selfcheck_boundary_for_tests();
        g_fake.pending_savestate = 0;
        // The fixture's interval is 120, so a window aborted at boundary b waits for its next
        // snapshot from exactly b + 120.
        frames_until(2);
        EXPECT_EQ(psx_selfcheck_boundary_for_tests(), at + 120);
    }
}

TEST_F(Selfcheck, missing_save_or_load_edges_abort) {
    const std::string err = captured([&] {
        psx_selfcheck_init(&cpu, kBios, kEntry);
        frames_until(2);
        // No poll comes at all, so no place to save is ever offered. Eleven frames are enough for
        // the window to give up instead of waiting forever.
        for (int i = 0; i < 11; ++i) psx_selfcheck_finish_frame(0);
    });
    EXPECT_NE(err.find("karvo: selfcheck win#1 aborted (no BB-edge save opportunity)"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("snap boundary"), std::string::npos);
    // Exception vectors, the vector area, unaligned and out-of-RAM PCs never qualify.
    captured([&] {
        // The window above was aborted, so this waits for the next one to ask for a snapshot.
        frames_until(2);
        for (uint32_t pc : {0x80000080u, 0x80000000u, 0xBFC00180u, 0x80000100u, 0x80010002u, 0x80400000u}) {
            // The copy carries the bad address in both pc and the return address register, so
            // neither offers a usable place to save. The shared CPU state stays as it was.
            CPUState c = cpu;
            c.pc = pc;
            c.gpr[31] = pc;
            psx_selfcheck_poll(&c, pc);
            EXPECT_EQ(psx_selfcheck_phase_for_tests(), 2) << std::hex << pc;
        }
    });
}

TEST_F(Selfcheck, a_damaged_blob_is_refused_before_the_machine_changes) {
    g_fake.real_blobs = true;
    // With the real snapshot code on, this ends with a load requested but not yet done, which is
    // the moment to damage the blob.
    std::string err = captured([&] {
        psx_selfcheck_init(&cpu, kBios, kEntry);
        frames_until(2);
        psx_selfcheck_poll(&cpu, 0xBFC00100u);
        for (int i = 0; i < 4; ++i) psx_selfcheck_finish_frame(0);
    });
    ASSERT_EQ(psx_selfcheck_phase_for_tests(), 4) << err;
    size_t size = 0;
    uint8_t* blob = psx_selfcheck_blob_for_tests(&size);
    ASSERT_NE(blob, nullptr);
    // Shows that the real code made the blob, since the fake's has 64 bytes, and keeps the offsets
    // below inside it.
    ASSERT_GT(size, 100000u);
    blob[size - 5] ^= 0xFF;  // inside the last section
    blob[size / 2] ^= 0x5A;
    // Damage that changes a section's length makes the whole blob unreadable.
    blob[40] ^= 0x01;

    // The digests are taken after the damage and before the load, so any difference afterwards
    // comes from the refused load.
    uint32_t core_before[7];
    netplay_core_digest_parts(&cpu, core_before);
    const uint32_t av = netplay_av_digest(), aux = netplay_aux_digest(), sio = netplay_sio_digest();
    const CPUState before = cpu;
    err = captured([&] { psx_selfcheck_flush_load(); });
    EXPECT_NE(err.find("karvo: selfcheck win#1 aborted (snap load failed)"), std::string::npos) << err;
    // A refused load must not resume the guest.
    EXPECT_EQ(g_fake.resumes, 0);
    EXPECT_EQ(psx_selfcheck_phase_for_tests(), 1);
    uint32_t core_after[7];
    netplay_core_digest_parts(&cpu, core_after);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(core_after[i], core_before[i]) << i;
    EXPECT_EQ(netplay_av_digest(), av);
    EXPECT_EQ(netplay_aux_digest(), aux);
    EXPECT_EQ(netplay_sio_digest(), sio);
    // Only the leading part of the CPU state that a snapshot covers is compared; fields behind it
    // may differ.
    EXPECT_EQ(std::memcmp(&before, &cpu, PSX_CPU_SAVED_BYTES), 0);
}

TEST_F(Selfcheck, an_intact_blob_restores_the_machine_it_saved) {
    g_fake.real_blobs = true;
    captured([&] {
        psx_selfcheck_init(&cpu, kBios, kEntry);
        frames_until(2);
        psx_selfcheck_poll(&cpu, 0xBFC00100u);
        for (int i = 0; i < 4; ++i) psx_selfcheck_finish_frame(0);
    });
    // Taken after the recording, but still the snapshot's value, because no guest code runs during
    // these frames. Part 3 is the one that follows RAM.
    uint32_t saved_ram = 0;
    {
        uint32_t p[7];
        netplay_core_digest_parts(&cpu, p);
        saved_ram = p[3];
    }
    // XOR with a non-zero value always changes the byte, so the digest can match again only if the
    // load really rewrote RAM.
    memory_get_ram_ptr()[0x20000] ^= 0x77;  // the machine moves on after the snapshot
    const std::string err = captured([&] { psx_selfcheck_flush_load(); });
    EXPECT_EQ(psx_selfcheck_phase_for_tests(), 5) << err;
    EXPECT_EQ(g_fake.resumes, 1);
    uint32_t p[7];
    netplay_core_digest_parts(&cpu, p);
    EXPECT_EQ(p[3], saved_ram);
    EXPECT_EQ(cpu.pc, 0xBFC00100u);
}

// Independent model of the generator and the choice rules.
struct MashModel {
    // The first two fields have no default and are filled by position: seed, then rate. hold is
    // the number of further frames that repeat word.
    uint32_t rng, rate, word = 0xFFFF, hold = 0, edges = 0;
    // A xorshift step: from 1 the shifts give 0x2001, 0x2001 and 0x42021. State 0 would stay 0 for
    // good, so it is replaced by a constant.
    uint32_t next() {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        if (!rng) rng = 0xA5A5A5A5u;
        return rng;
    }
    uint16_t frame() {
        // Bits 0 to 2 and bit 3 are not in the table; bit 3 gets its own draw further down.
        static const uint16_t t[12] = {0x10,   0x40,   0x80,  0x20,  0x1000, 0x2000,
                                       0x4000, 0x8000, 0x400, 0x800, 0x100,  0x200};
        // A held frame draws no random number. Drawing here would shift the whole sequence against
        // the real masher.
        if (hold) {
            --hold;
            return uint16_t(word);
        }
        const uint32_t prev = word;
        // rate is a percentage: at 75, remainders 75 to 99 release everything. At 100 no remainder
        // qualifies, so there is always a pattern.
        if (next() % 100 >= rate) {
            word = 0xFFFF;
            // Up to 2 more frames, so a release lasts 1 to 3 frames; a pattern below holds for 1
            // to 3 more and lasts 2 to 4.
            hold = next() % 3;
        } else {
            // The number of extra buttons is drawn before the first button, and this order is part
            // of the sequence. One to three draws may repeat a button, so a pattern can have fewer
            // than were drawn.
            const uint32_t extra = next() % 3;
            uint16_t p = t[next() % 12];
            for (uint32_t i = 0; i < extra; ++i) p |= t[next() % 12];
            // Remainders 0 to 7 are 8 chances in 100 for Start, bit 3.
            if (next() % 100 <= 7) p |= 8;
            // The pad word is active low: buttons 0x10 and 0x1000 together give 0xEFEF.
            word = uint16_t(~p);
            hold = next() % 3 + 1;
        }
        edges += word != prev;
        return uint16_t(word);
    }
};

TEST_F(Selfcheck, masher_follows_its_generator_and_holds_patterns) {
    struct Case {
        const char *rate, *seed;
        uint32_t model_rate, model_seed;
    };
    // The last two columns are what the settings must come to: unset variables take the defaults,
    // and "0" is raised to 1 for both rate and seed.
    const Case cases[] = {{nullptr, nullptr, 75, 12648430}, {"100", "7", 100, 7}, {"0", "0", 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.model_rate);
        psx_selfcheck_reset_for_tests();
        ::setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
        k.rate ? ::setenv("PSX_RB_SELFCHECK_MASH_RATE", k.rate, 1) : ::unsetenv("PSX_RB_SELFCHECK_MASH_RATE");
        k.seed ? ::setenv("PSX_RB_SELFCHECK_MASH_SEED", k.seed, 1) : ::unsetenv("PSX_RB_SELFCHECK_MASH_SEED");
        ::setenv("PSX_RB_SELFCHECK_INTERVAL", "1000000", 1);  // stays idle
        captured([&] { psx_selfcheck_init(&cpu, kBios, kEntry); });
        MashModel m{k.model_seed, k.model_rate};
        int pressed_frames = 0, released_choices = 0;
        for (int f = 0; f < 600; ++f) {
            uint16_t word = 0;
            ASSERT_EQ(psx_selfcheck_mash_override(&word), 1);
            // A second request in the same frame must return the same word. The model advances
            // once per frame, so an extra draw would show as a mismatch in the following frames.
            uint16_t again = 0;
            psx_selfcheck_mash_override(&again);  // the word changes at most once a frame
            const uint16_t want = m.frame();
            ASSERT_EQ(word, want) << "frame " << f;
            ASSERT_EQ(again, word);
            EXPECT_EQ(word & 0x0007, 0x0007) << "Select and the stick buttons stay released";
            pressed_frames += word != 0xFFFF;
            released_choices += word == 0xFFFF;
            // The end of the frame is what lets the masher choose or count down again.
            psx_selfcheck_finish_frame(0);
        }
        if (k.model_rate == 100) {
            EXPECT_EQ(released_choices, 0);
        }
        // At 1 percent nearly every choice is a release, so fewer than 60 of 600 frames with a
        // button leaves wide room for the fixed sequence.
        if (k.model_rate == 1) {
            EXPECT_LT(pressed_frames, 60);
        }
        ::unsetenv("PSX_RB_SELFCHECK_MASH");
        ::unsetenv("PSX_RB_SELFCHECK_MASH_RATE");
        ::unsetenv("PSX_RB_SELFCHECK_MASH_SEED");
    }
    uint16_t w = 0;
    // After a reset without init the masher is off, whatever ran before.
    psx_selfcheck_reset_for_tests();
    EXPECT_EQ(psx_selfcheck_mash_override(&w), 0);  // off
}

TEST_F(Selfcheck, configuration_clamps) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> vars;
        const char* line;
    };
    // Each line is a piece of the start-up message. The space or newline at its end stops a longer
    // number from matching: "span=120 " does not fit span=1200. Interval and span are unset first,
    // so the first row also shows the default interval of 600. Fault and mash are flags: 3 and 2
    // both become 1.
    const Case cases[] = {
        {{{"PSX_RB_SELFCHECK_SPAN", "2"}}, "interval=600 span=4 fault=0 prime=1"},
        {{{"PSX_RB_SELFCHECK_SPAN", "500"}}, "span=120 "},
        {{{"PSX_RB_SELFCHECK_INTERVAL", "10"}}, "interval=120 "},
        {{{"PSX_RB_SELFCHECK_INTERVAL", "5000000"}}, "interval=1000000 "},
        {{{"PSX_RB_SELFCHECK_PRIME", "0"}}, "prime=0 "},
        {{{"PSX_RB_SELFCHECK_PRIME", "9"}}, "prime=4 "},
        {{{"PSX_RB_SELFCHECK_MASH_RATE", "0"}}, "rate=1 "},
        {{{"PSX_RB_SELFCHECK_MASH_RATE", "250"}}, "rate=100 "},
        {{{"PSX_RB_SELFCHECK_MASH_SEED", "0"}}, "seed=1\n"},
        {{{"PSX_RB_SELFCHECK_FAULT", "3"}, {"PSX_RB_SELFCHECK_MASH", "2"}}, "fault=1 prime=1 mash=1 "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        psx_selfcheck_reset_for_tests();
        ::unsetenv("PSX_RB_SELFCHECK_INTERVAL");
        ::unsetenv("PSX_RB_SELFCHECK_SPAN");
        for (auto& [n, v] : k.vars) ::setenv(n, v, 1);
        const std::string err = captured([&] { psx_selfcheck_init(&cpu, kBios, kEntry); });
        // Removed again so that the next row starts from the defaults and tests only its own
        // variables.
        for (auto& [n, v] : k.vars) ::unsetenv(n);
        EXPECT_NE(err.find(k.line), std::string::npos) << err;
    }
}

TEST_F(Selfcheck, stays_off_unless_armed_or_without_the_deterministic_scheduler_or_a_game_entry) {
    struct Case {
        const char* value;
        bool hle;
        uint32_t entry;
        int enabled;
        const char* line;  // null: the check says nothing
    };
    // Only an empty value and "0" mean off; other text such as "yes" arms the check.
    const Case cases[] = {
        {"0", true, kEntry, 0, nullptr},
        {"", true, kEntry, 0, nullptr},
        {"yes", true, kEntry, 1, "selfcheck enabled"},
        {"1", false, kEntry, 0, "karvo: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler"},
        // a disc without a boot executable: start-up's line says why, and
        // the check never claims to be on
        {"1", true, 0, 0, nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.value) + (k.entry ? "" : " no entry"));
        psx_selfcheck_reset_for_tests();
        PsxSelfcheckMachine m = kFake;
        m.hle_scheduler = k.hle ? one : zero;
        psx_selfcheck_set_machine_for_tests(&m);
        ::setenv("PSX_RB_SELFCHECK", k.value, 1);
        const std::string err = captured([&] { psx_selfcheck_init(&cpu, kBios, k.entry); });
        EXPECT_EQ(psx_selfcheck_enabled(), k.enabled);
        if (k.line) {
            EXPECT_NE(err.find(k.line), std::string::npos) << err;
        } else {
            // Staying off must be silent in these rows, so the word may not appear in any message.
            EXPECT_EQ(err.find("selfcheck"), std::string::npos) << err;
        }
        // A disabled check does not even count frames, so the boundary stays at 0.
        if (!k.enabled) {
            psx_selfcheck_finish_frame(0);
            EXPECT_EQ(psx_selfcheck_boundary_for_tests(), 0u);
        }
        // The local m ends with this pass, so a machine that lives as long as the program takes
        // its place.
        psx_selfcheck_set_machine_for_tests(&kFake);
    }
}

TEST_F(Selfcheck, no_window_starts_with_more_pads_than_the_serial_port_holds) {
    captured([&] { psx_selfcheck_init(&cpu, kBios, kEntry); });
    // The same call with 0 opens a window at boundary 900. With 1 the check is still idle after
    // 1000 frames.
    for (int i = 0; i < 1000; ++i) psx_selfcheck_finish_frame(1);
    EXPECT_EQ(psx_selfcheck_phase_for_tests(), 1);
}

}  // namespace
