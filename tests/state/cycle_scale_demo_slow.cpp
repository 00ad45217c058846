// A title's [timing] guest_cycle_scale on the bundled demo, interpreted and
// native, handed off through main's own title step: only what instructions
// charge changes. The VBlank keeps its length in guest cycles and the demo
// draws the same pictures from its first frame on, but the CPU work before
// that frame takes fewer VBlanks. At scale 3 savestates carry the scale's
// record, a save after a load is the uninterrupted run's file, and rewinds
// end in the uninterrupted run's machine.
#include <gtest/gtest.h>

#if defined(KARVO_E2E_DEMO)

#include <fstream>
#include <iterator>

#include "e2e/demo_script.h"
#include "state/snapshot_diff.h"
#include "support/demo_modes.h"
#include "support/test_files.h"

using namespace karvo_e2e;
namespace fs = std::filesystem;

namespace {

// The demo as a title, with `timing` as its [timing] table's body.
fs::path title_toml(const fs::path& dir, const std::string& timing) {
    const fs::path toml = dir / "game.toml";
    std::ofstream(toml) << "[game]\nname = \"demo\"\nexe = \"" << (karvo_test::guest_dir() / "demo.exe").string()
                        << "\"\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n\n[timing]\n"
                        << timing;
    return toml;
}

double cycles_per_vblank(const RunResult& r) {
    return r.frames_run ? double(r.stats.guest_cycles) / double(r.frames_run) : 0.0;
}

class CycleScaleDemo : public ::testing::TestWithParam<bool> {};

std::string boot_text(const std::string& tty) {
    const std::string last = "demo: first frame shown\r\n";
    const size_t at = tty.find(last);
    return at == std::string::npos ? tty : tty.substr(0, at + last.size());
}

// Scale 2 and 3 against 1. At 3 the built-in BIOS's pad driver no longer
// sees the pad: its waits count CPU rounds, which now pass faster than the
// serial port shifts a byte, so the pictures (whose panel shows the pad) are
// compared at 2 only.
TEST_P(CycleScaleDemo, only_the_instructions_charge_less) {
    const bool native = GetParam();
    karvo_test::TempDir one_dir;
    RunConfig one = demo_config(one_dir.path(), native);
    one.game_toml = title_toml(one_dir.path(), "guest_cycle_scale = 1\n");
    const RunResult a = run_disc(one);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.frames.size(), kDemoGoldens.size());
    for (const uint32_t scale : {2u, 3u}) {
        SCOPED_TRACE(scale);
        karvo_test::TempDir dir;
        RunConfig c = demo_config(dir.path(), native);
        c.game_toml = title_toml(dir.path(), "guest_cycle_scale = " + std::to_string(scale) + "\n");
        const RunResult b = run_disc(c);
        ASSERT_TRUE(b.ok) << b.error;
        EXPECT_EQ(boot_text(b.tty), boot_text(a.tty));
        // The devices keep real time: a VBlank is as many guest cycles long.
        EXPECT_NEAR(cycles_per_vblank(b), cycles_per_vblank(a), cycles_per_vblank(a) * 0.002);
        // The boot's CPU work reaches the first frame in fewer VBlanks.
        EXPECT_LT(b.anchor, a.anchor) << "scale 1 shows its first frame at VBlank " << a.anchor;
        if (scale != 2) continue;
        EXPECT_EQ(b.tty, a.tty);
        ASSERT_EQ(b.frames.size(), a.frames.size());
        for (size_t i = 0; i < a.frames.size(); ++i) {
            SCOPED_TRACE(kDemoGoldens[i].second);
            EXPECT_EQ(b.frames[i].width, a.frames[i].width);
            EXPECT_EQ(b.frames[i].height, a.frames[i].height);
            EXPECT_TRUE(b.frames[i].rgb == a.frames[i].rgb) << "the same frame draws the same picture";
        }
    }
}

TEST_P(CycleScaleDemo, a_save_after_a_load_is_the_uninterrupted_runs_file) {
    const bool native = GetParam();
    karvo_test::TempDir straight_dir, loaded_dir;
    RunConfig straight = demo_config(straight_dir.path(), native);
    straight.game_toml = title_toml(straight_dir.path(), "guest_cycle_scale = 3\n");
    straight.frames = 260;
    straight.capture = {};
    straight.timeout_seconds = 300;
    straight.states = {{100, false, 0, -1}, {250, false, 1, -1}};
    RunConfig loaded = straight;
    loaded.work_dir = loaded_dir.path();
    loaded.states = {{100, false, 0, -1}, {180, true, 0, -1}, {250, false, 1, -1}};

    const RunResult a = run_disc(straight);
    const RunResult b = run_disc(loaded);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(a.state_events.size(), 2u);
    ASSERT_EQ(b.state_events.size(), 3u);
    EXPECT_TRUE(b.state_events[1].load && b.state_events[1].ok);

    const std::vector<uint8_t> fa =
        karvo_test::slurp_bytes(karvo_test::demo_slot_file(straight_dir.path(), 1));
    const std::vector<uint8_t> fb = karvo_test::slurp_bytes(karvo_test::demo_slot_file(loaded_dir.path(), 1));
    ASSERT_FALSE(fa.empty());
    ASSERT_FALSE(fb.empty());
    std::vector<snapshot_diff::Section> secs;
    ASSERT_TRUE(snapshot_diff::split(fa.data(), fa.size(), &secs));
    bool has_scale = false;
    for (const auto& s : secs) has_scale = has_scale || s.id == 19;
    EXPECT_TRUE(has_scale) << "a state at scale 3 carries the scale's record";
    EXPECT_TRUE(fa == fb) << snapshot_diff::describe(snapshot_diff::compare(fa.data(), fa.size(), fb.data(), fb.size()));
    EXPECT_TRUE(b.audio == a.audio);
}

TEST_P(CycleScaleDemo, rewinds_give_the_uninterrupted_machine) {
    const bool native = GetParam();
    karvo_test::TempDir plain_dir, rewind_dir;
    RunConfig plain = demo_config(plain_dir.path(), native);
    plain.game_toml = title_toml(plain_dir.path(), "guest_cycle_scale = 3\n");
    plain.frames = 420;
    plain.capture = {};
    plain.timeout_seconds = 300;
    plain.final_snapshot = plain_dir / "final.snap";
    RunConfig rewound = plain;
    rewound.work_dir = rewind_dir.path();
    rewound.final_snapshot = rewind_dir / "final.snap";
    rewound.rewind = {15, 400, 1, 50, 5};

    const RunResult a = run_disc(plain);
    const RunResult b = run_disc(rewound);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.rewind_loads.size(), 5u);
    const std::vector<uint8_t> sa = karvo_test::slurp_bytes(plain.final_snapshot),
                               sb = karvo_test::slurp_bytes(rewound.final_snapshot);
    const auto d = snapshot_diff::compare(sa.data(), sa.size(), sb.data(), sb.size());
    EXPECT_TRUE(d.empty()) << "the machines at the end differ:\n" << snapshot_diff::describe(d);
    EXPECT_TRUE(b.audio == a.audio);
}

INSTANTIATE_TEST_SUITE_P(Modes, CycleScaleDemo, karvo_test::demo_modes(), karvo_test::demo_mode_name);

}  // namespace

#endif
