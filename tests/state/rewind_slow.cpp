// Rewind on the bundled demo, interpreted and native: a run that captures
// every 15 frames and, at frame 130, accepts the snapshot two older than the
// newest (held as page deltas, rebuilt for the load) runs on exactly as the
// uninterrupted run does from that snapshot's moment: the same frames,
// audio, per-frame audio counts, RAM and memory card. So does one capturing
// every frame that goes twelve back, through a chain of deltas of frames
// with the CD's audio queued and captured.
#include <gtest/gtest.h>

#if defined(KARVO_E2E_DEMO)

#include <algorithm>

#include "e2e/demo_script.h"

using namespace karvo_e2e;

namespace {

constexpr uint32_t kAccept = 130;

void expect_same_run(bool native, uint32_t interval = 15, uint32_t back = 2) {
    karvo_test::TempDir plain_dir, rewind_dir;
    RunConfig plain = demo_config(plain_dir.path(), native);
    plain.capture = {60, 95, 110, 125, 140, 159};
    plain.capture_ram = true;
    RunConfig rewound = plain;
    rewound.work_dir = rewind_dir.path();
    rewound.rewind = {interval, kAccept, back};

    const RunResult a = run_disc(plain);
    const RunResult b = run_disc(rewound);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(a.rewind_captures, 0u);
    EXPECT_TRUE(a.rewind_loads.empty());
    // Captures wait for a safe point, so their frames drift a little from
    // the grid; `back` snapshots back from frame 130 is still that many
    // intervals or more before it, and the newer ones are dropped.
    ASSERT_EQ(b.rewind_loads.size(), 1u);
    EXPECT_LE(b.rewind_loads[0], kAccept - back * interval);
    EXPECT_GE(b.rewind_loads[0], kAccept - (back + 2) * std::max(interval, 4u));
    EXPECT_GE(b.rewind_captures, 8u);

    ASSERT_EQ(b.frames.size(), a.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(a.frames[i].frame));
        EXPECT_EQ(b.frames[i].frame, a.frames[i].frame);
        EXPECT_EQ(b.frames[i].width, a.frames[i].width);
        EXPECT_TRUE(b.frames[i].rgb == a.frames[i].rgb);
    }
    EXPECT_EQ(b.frames_run, a.frames_run);
    EXPECT_EQ(b.audio_at_frame, a.audio_at_frame);
    for (size_t i = 0; i < std::min(a.audio_at_frame.size(), b.audio_at_frame.size()); ++i)
        if (a.audio_at_frame[i] != b.audio_at_frame[i]) {
            ADD_FAILURE() << "audio counts part at VBlank " << i + 1 << " (resumed at frame "
                          << b.rewind_loads[0] << " + anchor " << b.anchor << "): " << b.audio_at_frame[i]
                          << " against " << a.audio_at_frame[i] << ", before it " << b.audio_at_frame[i - 1]
                          << " against " << a.audio_at_frame[i - 1];
            break;
        }
    EXPECT_EQ(b.audio.size(), a.audio.size());
    EXPECT_TRUE(b.audio == a.audio);
    ASSERT_EQ(b.ram.size(), a.ram.size());
    EXPECT_TRUE(b.ram == a.ram);
    EXPECT_EQ(b.card1, a.card1);  // the counter saved after the jump back
}

}  // namespace

TEST(RewindDemo, accepted_snapshot_runs_on_as_the_uninterrupted_run_interpreted) {
    expect_same_run(false);
}

TEST(RewindDemo, a_snapshot_twelve_frames_back_runs_on_as_the_uninterrupted_run) {
    expect_same_run(false, 1, 12);
}

#if defined(KARVO_E2E_NATIVE_UNIT)
TEST(RewindDemo, accepted_snapshot_runs_on_as_the_uninterrupted_run_native) {
    expect_same_run(true);
}
#endif

#endif
