// Savestates that leave nothing behind, on the demo, interpreted and native:
// a save taken after a load is the same file as the uninterrupted run's save
// at that frame; a load that fails once applying began and falls back to the
// pre-load snapshot plays on sample for sample; twenty rewinds from one frame
// give the uninterrupted run's audio sample for sample. Failures name the
// snapshot sections that differ.
#include <gtest/gtest.h>

#if defined(KARVO_E2E_DEMO)

#include <cstring>
#include <fstream>
#include <iterator>

#include "e2e/demo_script.h"
#include "runtime/devices/cdrom.h"
#include "state/boot_state.h"
#include "state/snapshot_diff.h"
#include "support/demo_modes.h"
#include "support/test_files.h"

using namespace karvo_e2e;
namespace fs = std::filesystem;

namespace {

// One line for all events, in order, such as "save ok slot 0 @100;load ok slot 0 @100;", for
// comparisons and failure texts.
std::string events(const RunResult& r) {
    std::string s;
    for (const auto& e : r.state_events)
        s += std::string(e.load ? "load" : "save") + (e.ok ? " ok" : " failed") + " slot " + std::to_string(e.slot) +
             " @" + std::to_string(e.frame) + ";";
    return s;
}

// The first stereo frame where two records part, for the failure text.
std::string first_audio_difference(const RunResult& want, const RunResult& got) {
    // Only the common length is searched. Records that agree that far differ in length alone, and
    // the last line reports this.
    const size_t n = std::min(want.audio.size(), got.audio.size());
    for (size_t i = 0; i < n; ++i)
        if (want.audio[i] != got.audio[i]) {
            // Samples are interleaved left and right, so sample 7 belongs to stereo frame 3 and
            // the text shows samples 6 and 7. At 44100 frames a second, frame 22050 prints as
            // 0.500 s.
            const size_t f = i / 2;
            char b[160];
            std::snprintf(b, sizeof b, "first differs at stereo frame %zu (%.3f s): %d,%d against %d,%d", f,
                          double(f) / 44100.0, got.audio[2 * f], got.audio[2 * f + 1], want.audio[2 * f],
                          want.audio[2 * f + 1]);
            return b;
        }
    return "lengths " + std::to_string(got.audio.size() / 2) + " against " + std::to_string(want.audio.size() / 2);
}

// The recorded run comes first in the arguments, but the messages print the tested run first and
// then what it is held against. The search for the difference runs only when the comparison has
// failed.
void expect_same_audio(const RunResult& want, const RunResult& got) {
    EXPECT_EQ(got.audio.size(), want.audio.size());
    EXPECT_TRUE(got.audio == want.audio) << first_audio_difference(want, got);
    size_t at = 0;
    while (at < want.audio_at_frame.size() && at < got.audio_at_frame.size() &&
           want.audio_at_frame[at] == got.audio_at_frame[at])
        ++at;
    EXPECT_TRUE(got.audio_at_frame == want.audio_at_frame)
        << "audio per VBlank first differs at VBlank " << at + 1 << " (anchor " << want.anchor << "): "
        << (at < got.audio_at_frame.size() ? got.audio_at_frame[at] : 0) << " against "
        << (at < want.audio_at_frame.size() ? want.audio_at_frame[at] : 0);
}

// A snapshot rebuilt from its sections, every one stored.
std::vector<uint8_t> rebuild(const std::vector<uint8_t>& original, const std::vector<snapshot_diff::Section>& secs) {
    // The header is copied whole and only the section count at byte 28 is written anew. Each
    // section follows as 16 bytes of its own header (id at 0, zeros at 4, 64-bit length at 8) and
    // then its content, so 100 bytes of content add 116.
    std::vector<uint8_t> out(original.begin(), original.begin() + BOOT_STATE_HEADER_BYTES);
    const uint32_t n = uint32_t(secs.size());
    std::memcpy(out.data() + 28, &n, 4);
    for (const auto& s : secs) {
        uint8_t h[16] = {};
        std::memcpy(h, &s.id, 4);
        const uint64_t len = s.bytes.size();
        std::memcpy(h + 8, &len, 8);
        out.insert(out.end(), h, h + 16);
        out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    }
    return out;
}

// The parameter chooses native code (true) or the interpreter (false).
class DemoExactState : public ::testing::TestWithParam<bool> {};

TEST_P(DemoExactState, a_save_after_a_load_is_the_uninterrupted_runs_file) {
    const bool native = GetParam();
    karvo_test::TempDir straight_dir, loaded_dir;
    RunConfig straight = demo_config(straight_dir.path(), native);
    // The last save is asked for at 250, which leaves ten frames for it to reach its resume point
    // before the run ends.
    straight.frames = 260;
    straight.capture = {};
    straight.timeout_seconds = 300;
    straight.states = {{100, false, 0, -1}, {250, false, 1, -1}};
    // Copying the finished settings keeps the two runs alike but for the folder and the extra load
    // at 180. That load takes the run back to the first save, so about 80 frames are played a
    // second time before the save at 250.
    RunConfig loaded = straight;
    loaded.work_dir = loaded_dir.path();
    loaded.states = {{100, false, 0, -1}, {180, true, 0, -1}, {250, false, 1, -1}};

    const RunResult a = run_disc(straight);
    const RunResult b = run_disc(loaded);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(a.state_events.size(), 2u) << events(a);
    ASSERT_EQ(b.state_events.size(), 3u) << events(b);
    // The expected frames come from the uninterrupted run: both saves must land on the same frames
    // there and here, and the load must report the frame of the first save.
    EXPECT_EQ(events(b), "save ok slot 0 @" + std::to_string(a.state_events[0].frame) + ";load ok slot 0 @" +
                             std::to_string(a.state_events[0].frame) + ";save ok slot 1 @" +
                             std::to_string(a.state_events[1].frame) + ";");

    const std::vector<uint8_t> fa =
        karvo_test::slurp_bytes(karvo_test::demo_slot_file(straight_dir.path(), 1));
    const std::vector<uint8_t> fb = karvo_test::slurp_bytes(karvo_test::demo_slot_file(loaded_dir.path(), 1));
    ASSERT_FALSE(fa.empty());
    ASSERT_FALSE(fb.empty());
    EXPECT_EQ(fb.size(), fa.size());
    // The files are compared byte for byte, so nothing that varies between two runs, such as the
    // time of day, may get into a snapshot. The section comparison runs only to explain a failure.
    EXPECT_TRUE(fa == fb) << snapshot_diff::describe(snapshot_diff::compare(fa.data(), fa.size(), fb.data(), fb.size()));
    expect_same_audio(a, b);
}

TEST_P(DemoExactState, a_load_that_falls_back_plays_on_sample_for_sample) {
    const bool native = GetParam();
    karvo_test::TempDir saved_dir, failed_dir;
    RunConfig saving = demo_config(saved_dir.path(), native);
    saving.frames = 200;
    saving.capture = {};
    saving.timeout_seconds = 300;
    saving.states = {{100, false, 0, -1}};
    const RunResult a = run_disc(saving);
    ASSERT_TRUE(a.ok) << a.error;
    const std::vector<uint8_t> good =
        karvo_test::slurp_bytes(karvo_test::demo_slot_file(saved_dir.path(), 0));
    ASSERT_FALSE(good.empty());

    // The same file with a CD-ROM record the drive refuses: the sections
    // before it (the SPU's among them) are applied when the load gives up.
    std::vector<snapshot_diff::Section> secs;
    ASSERT_TRUE(snapshot_diff::split(good.data(), good.size(), &secs));
    // The test means something only if sections were already applied when the load fails. The loop
    // therefore requires section 9 (SPU) to have gone by when it meets section 11 (CD-ROM).
    bool spu_first = false, damaged = false;
    for (auto& s : secs) {
        spu_first = spu_first || s.id == 9;
        if (s.id != 11) continue;
        ASSERT_TRUE(spu_first) << "the SPU record comes before the CD-ROM record";
        ASSERT_EQ(s.bytes.size(), size_t(CDROM_SNAPSHOT_BYTES));
        // Only the value is bad: the section keeps its length, so a check of the size alone lets
        // it through.
        s.bytes[0] = 9;  // the index register is 0..3
        damaged = true;
    }
    // Without a CD-ROM section the file would go on undamaged and the load would prove nothing.
    ASSERT_TRUE(damaged);
    const std::vector<uint8_t> bad = rebuild(good, secs);
    const fs::path states = failed_dir.path() / "states" / "openbios";
    fs::create_directories(states);
    std::string name = karvo_test::demo_slot_file(saved_dir.path(), 0).filename().string();
    // The damaged file takes slot 2 because the failing run writes its own save to slot 0.
    name.replace(name.find("_slot00"), 7, "_slot02");
    std::ofstream(states / name, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()),
                                                         std::streamsize(bad.size()));

    RunConfig failing = saving;
    failing.work_dir = failed_dir.path();
    // This run repeats the save at 100 so that the failed load at 150 is all that sets it apart.
    // About 50 frames remain afterwards in which audio left wrong by the fallback could show.
    failing.states = {{100, false, 0, -1}, {150, true, 2, -1}};
    const RunResult b = run_disc(failing);
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.state_events.size(), 2u) << events(b);
    EXPECT_TRUE(b.state_events[1].load);
    EXPECT_FALSE(b.state_events[1].ok);
    expect_same_audio(a, b);
}

TEST_P(DemoExactState, twenty_rewinds_from_frame_900_give_the_uninterrupted_audio) {
    const bool native = GetParam();
    karvo_test::TempDir plain_dir, rewind_dir;
    RunConfig plain = demo_config(plain_dir.path(), native);
    plain.frames = 960;
    plain.capture = {};
    plain.capture_ram = true;
    plain.timeout_seconds = 600;
    RunConfig rewound = plain;
    rewound.work_dir = rewind_dir.path();
    // The first field is the snapshot interval in frames, the second the frame the rewinds start
    // from and the last their number.
    rewound.rewind = {15, 900, 1, 50, 20};

    // Set after the copy above, so each run writes its last snapshot to a file in its own folder.
    plain.final_snapshot = plain_dir / "final.snap";
    rewound.final_snapshot = rewind_dir / "final.snap";

    const RunResult a = run_disc(plain);
    const RunResult b = run_disc(rewound);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    {
        const std::vector<uint8_t> sa = karvo_test::slurp_bytes(plain.final_snapshot),
                                   sb = karvo_test::slurp_bytes(rewound.final_snapshot);
        // The machines are compared before the audio, so a failure names the sections that differ
        // and not just a sample.
        const auto d = snapshot_diff::compare(sa.data(), sa.size(), sb.data(), sb.size());
        EXPECT_TRUE(d.empty()) << "the machines at the end differ:\n" << snapshot_diff::describe(d);
    }
    ASSERT_EQ(b.rewind_loads.size(), 20u);
    // Snapshots fall on multiples of 15: 885 is the 59th and 870 the 58th. The same frame must
    // come up in each rewind, so going back must not use up or shift the older snapshots.
    for (uint32_t f : b.rewind_loads) EXPECT_EQ(f, 870u) << "one interval back from the newest at 885";
    // Each rewind plays the frames from 870 on once more, yet they must not add to the count: it
    // goes back along with the machine.
    EXPECT_EQ(b.frames_run, a.frames_run);
    expect_same_audio(a, b);
    EXPECT_TRUE(b.ram == a.ram);
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoExactState, karvo_test::demo_modes(), karvo_test::demo_mode_name);

}  // namespace

#endif
