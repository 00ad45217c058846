// PSX_IDLE_SKIP=1 on the demo, interpreted and native: the same frames,
// samples, card, TTY and guest cycles as the run without it. Both runs jump
// the kernel's wait loop (that check works with the switch off too).
#include <gtest/gtest.h>

#if defined(KARVO_E2E_DEMO)

#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "e2e/demo_script.h"
#include "e2e_native/native_compare.h"
#include "state/snapshot_diff.h"
#include "support/demo_modes.h"
#include "support/test_files.h"

using namespace karvo_e2e;

namespace {

RunResult demo_run(const std::filesystem::path& work, bool native, bool idle_skip) {
    RunConfig c = demo_config(work, native);
    for (uint32_t f = 20; f < kDemoFrames; f += 20) c.capture.push_back(f);
    c.final_snapshot = work / "final.snap";
    // The child reads the switch at its start-up.
    if (idle_skip)
        setenv("PSX_IDLE_SKIP", "1", 1);
    else
        unsetenv("PSX_IDLE_SKIP");
    RunResult r = run_disc(c);
    unsetenv("PSX_IDLE_SKIP");
    return r;
}

class IdleSkipDemo : public ::testing::TestWithParam<bool> {};

TEST_P(IdleSkipDemo, switch_on_gives_the_same_run) {
    const bool native = GetParam();
    karvo_test::TempDir off_dir, on_dir;
    const RunResult off = demo_run(off_dir.path(), native, false);
    const RunResult on = demo_run(on_dir.path(), native, true);
    ASSERT_TRUE(off.ok) << off.error;
    ASSERT_TRUE(on.ok) << on.error;
    EXPECT_EQ(on.frames_run, off.frames_run);
    ASSERT_GE(off.frames.size(), 8u);
    expect_same_run(on, off);
    // The whole machine at the last frame, down to the cycle counters.
    const std::vector<uint8_t> sa = karvo_test::slurp_bytes(off_dir.path() / "final.snap"),
                               sb = karvo_test::slurp_bytes(on_dir.path() / "final.snap");
    ASSERT_FALSE(sa.empty());
    const auto d = snapshot_diff::compare(sa.data(), sa.size(), sb.data(), sb.size());
    EXPECT_TRUE(d.empty()) << "the machines at the end differ:\n" << snapshot_diff::describe(d);
    EXPECT_GT(off.stats.idle_skips, 0u) << "the kernel's wait loop is jumped without the switch";
    EXPECT_GT(on.stats.idle_skips, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, IdleSkipDemo, karvo_test::demo_modes(), karvo_test::demo_mode_name);

}  // namespace

#endif
