// Savestates on the demo, interpreted and native: a save changes nothing, a
// save then a load runs on exactly as the uninterrupted run (frames, audio,
// RAM, memory card), a fresh run loading the file shows the same frames, and
// a refused file leaves the run as it was.
#include <gtest/gtest.h>

#if defined(KARVO_E2E_DEMO)

#include <fstream>
#include <iterator>

#include "e2e/demo_script.h"
#include "support/demo_modes.h"

using namespace karvo_e2e;

namespace {

// The save may wait some frames for its resume point, so the 15 frames up to kLoadAt are its room:
// a save that lands at 75 or later fails the test, because the round trip's load would then be
// asked for too early.
constexpr uint32_t kSaveAt = 60;
constexpr uint32_t kLoadAt = 75;
// With the save at 60, frames 61 and 70 lie between the save and the load, so the round trip runs
// through them twice. That makes them the frames where a double capture would show.
const std::vector<uint32_t> kCaptures = {kDemoTitle, 61, 70, kDemoMoved, 110, 140, kDemoFrames - 1};

// The runs of one test share these settings and differ in their folder and their state requests,
// so a difference in the results comes from the savestate. The RAM comparisons need capture_ram.
RunConfig config(const std::filesystem::path& dir, bool native) {
    RunConfig c = demo_config(dir, native);
    c.capture = kCaptures;
    c.capture_ram = true;
    c.timeout_seconds = 240;
    return c;
}

// Frames before `from` are left out, for a run that enters the game at a later point. The ASSERTs
// leave this helper and not the test that called it, so later checks of the test still run.
void expect_same_frames(const RunResult& want, const RunResult& got, uint32_t from) {
    for (uint32_t k : kCaptures) {
        if (k < from) continue;
        SCOPED_TRACE("frame " + std::to_string(k));
        const Frame* a = want.frame(k);
        const Frame* b = got.frame(k);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->width, b->width);
        EXPECT_EQ(a->height, b->height);
        EXPECT_TRUE(a->rgb == b->rgb) << "pixels differ";
    }
    // The lookup by frame number above would not notice a frame that was captured twice, so the
    // entries are counted as well. With `from` 0 the run must hold exactly seven captures, one for
    // each entry of kCaptures.
    size_t n = 0;
    for (const Frame& f : got.frames) n += f.frame >= from;
    EXPECT_EQ(n, size_t(std::count_if(kCaptures.begin(), kCaptures.end(), [&](uint32_t k) { return k >= from; })))
        << "each captured frame once";
}

void expect_same_run(const RunResult& want, const RunResult& got) {
    expect_same_frames(want, got, 0);
    EXPECT_EQ(want.audio.size(), got.audio.size());
    // The audio size counts 16-bit samples and the hash takes bytes, hence the factor of two.
    EXPECT_EQ(fnv1a(want.audio.data(), want.audio.size() * 2), fnv1a(got.audio.data(), got.audio.size() * 2))
        << "audio differs";
    const auto& wa = want.audio_at_frame;
    const auto& ga = got.audio_at_frame;
    // Finds the first entry where the two records part, for the message only. Index 0 is VBlank 1.
    // When one record is merely shorter, the loop stops at its end and the missing entry prints as
    // 0.
    size_t at = 0;
    while (at < wa.size() && at < ga.size() && wa[at] == ga[at]) ++at;
    EXPECT_TRUE(wa == ga) << "audio per VBlank first differs at VBlank " << at + 1 << ": "
                          << (at < wa.size() ? wa[at] : 0) << " against " << (at < ga.size() ? ga[at] : 0)
                          << " (anchor " << want.anchor << ")";
    ASSERT_EQ(want.ram.size(), got.ram.size());
    EXPECT_TRUE(want.ram == got.ram) << "RAM differs";
    EXPECT_TRUE(want.card1 == got.card1) << "memory card differs";
}

// Puts the events in one line so that a single comparison covers operation, outcome, slot, frame
// and order, such as "save ok slot 1 @60;load ok slot 1 @60;".
std::string events(const RunResult& r) {
    std::string s;
    for (const auto& e : r.state_events)
        s += std::string(e.load ? "load" : "save") + (e.ok ? " ok" : " failed") + " slot " + std::to_string(e.slot) +
             " @" + std::to_string(e.frame) + ";";
    return s;
}

class DemoSavestate : public ::testing::TestWithParam<bool> {};

TEST_P(DemoSavestate, save_and_load_are_invisible_to_the_run) {
    const bool native = GetParam();
    // Each run gets a folder of its own, so a slot file reaches another run only where the test
    // passes it on.
    karvo_test::TempDir du, ds, dl, dfresh, dbad;

    const RunResult plain = run_disc(config(du.path(), native));
    ASSERT_TRUE(plain.ok) << plain.error;

    RunConfig saving = config(ds.path(), native);
    // A request reads frame, load flag and slot. The last field is -1 except for the load in the
    // fresh run further down, which gives the frame of the save there.
    saving.states = {{kSaveAt, false, 0, -1}};
    const RunResult saved = run_disc(saving);
    ASSERT_TRUE(saved.ok) << saved.error;
    // The save waits for a safe resume point, at most a few frames.
    ASSERT_EQ(saved.state_events.size(), 1u) << events(saved);
    // The frame in the expected text is taken from the event itself, so this line checks
    // operation, outcome and slot. The next two lines bound the frame to 60 through 74.
    EXPECT_EQ(events(saved), "save ok slot 0 @" + std::to_string(saved.state_events[0].frame) + ";");
    EXPECT_GE(saved.state_events[0].frame, kSaveAt);
    EXPECT_LT(saved.state_events[0].frame, kLoadAt);
    {
        SCOPED_TRACE("saving at a frame changes nothing");
        expect_same_run(plain, saved);
    }

    RunConfig round = config(dl.path(), native);
    round.states = {{kSaveAt, false, 1, -1}, {kLoadAt, true, 1, -1}};
    const RunResult loaded = run_disc(round);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_EQ(loaded.state_events.size(), 2u) << events(loaded);
    // The load must report the frame of the save and not the one it was asked for at: a save at 60
    // loaded at 75 gives "@60" twice.
    const uint32_t save_frame = loaded.state_events[0].frame;
    EXPECT_EQ(events(loaded), "save ok slot 1 @" + std::to_string(save_frame) + ";load ok slot 1 @" +
                                  std::to_string(save_frame) + ";");
    EXPECT_EQ(loaded.frames_run, plain.frames_run) << "the count goes back to the save point";
    {
        SCOPED_TRACE("save, load and the frames after equal the uninterrupted run");
        expect_same_run(plain, loaded);
    }

    // A new process loads the file the round trip wrote.
    RunConfig fresh = config(dfresh.path(), native);
    fresh.state_dir = dl.path() / "states";
    fresh.states = {{1, true, 1, int(save_frame)}};
    const RunResult reloaded = run_disc(fresh);
    ASSERT_TRUE(reloaded.ok) << reloaded.error;
    EXPECT_EQ(events(reloaded), "load ok slot 1 @" + std::to_string(save_frame) + ";");
    {
        SCOPED_TRACE("a fresh run loading the file shows the same frames");
        // With the save at 60 the comparison starts at 61, the first frame that follows from the
        // loaded state. Only pixels and RAM are compared for this run.
        expect_same_frames(plain, reloaded, save_frame + 1);
        EXPECT_TRUE(plain.ram == reloaded.ram) << "RAM differs";
    }

    // A file of another game in slot 2: refused, and the run goes on untouched.
    RunConfig bad = config(dbad.path(), native);
    const std::filesystem::path states = dbad.path() / "states" / "openbios";
    std::filesystem::create_directories(states);
    std::filesystem::path src;
    for (const auto& e : std::filesystem::directory_iterator(dl.path() / "states" / "openbios"))
        if (e.path().extension() == ".pst") src = e.path();
    ASSERT_FALSE(src.empty());
    {
        std::ifstream in(src, std::ios::binary);
        std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
        // Flipping one bit keeps the length and all other bytes as they were, so the refusal has
        // to come from this field.
        b[12] ^= 0x10;  // the entry PC
        std::string name = src.filename().string();
        // The 7 is the length of "_slot01". A name without that part would make replace throw,
        // which ends the test as a failure.
        name.replace(name.find("_slot01"), 7, "_slot02");
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the run starts.
        std::ofstream(states / name, std::ios::binary).write(b.data(), std::streamsize(b.size()));
    }
    bad.states = {{kSaveAt, true, 2, -1}};
    const RunResult refused = run_disc(bad);
    ASSERT_TRUE(refused.ok) << refused.error;
    ASSERT_EQ(refused.state_events.size(), 1u) << events(refused);
    EXPECT_TRUE(refused.state_events[0].load);
    EXPECT_FALSE(refused.state_events[0].ok);
    {
        SCOPED_TRACE("a refused file leaves the run equal");
        expect_same_run(plain, refused);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoSavestate, karvo_test::demo_modes(), karvo_test::demo_mode_name);

}  // namespace

#endif
