// The launcher window through the real program (`karvo --launcher`) on Xvfb,
// driven by UI scripts, with a fake zenity first on PATH: the first-run
// setup over the dashboard without a disc and the dashboard 819 units wide
// (exact goldens); Browse answered with the demo disc verifies it; an answer
// outside the disc filter warns and changes nothing; New on card 2 writes a
// fresh card over a junk file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/e2e_harness.h"
#include "support/launcher_program.h"
#include "support/program_copy.h"

namespace fs = std::filesystem;

namespace {

// Where the scripts click, in the 1100 by 880 window; the game card's
// Browse For Disc is pressed by its label, wherever the card's rows put it.
constexpr const char* kSetupBrowse = "317,495";    // the first-run setup's Browse Disc
constexpr const char* kSetupContinue = "363,680";  // its Continue to launcher
constexpr const char* kCard2New = "962,685";       // memory card 2's New
constexpr const char* kNowhere = "700,750";        // empty body, under the cards
// The disc check runs on a worker; this many frames (each at least the 16 ms
// of the loop's event wait) leave it seconds even on a loaded machine.
constexpr int kCheckFrames = 300;

std::string cmd(const char* name, const std::string& arg) {
    return std::string(name) + ":" + arg + ";";
}

bool same_pixels(const karvo_e2e::Frame& a, const karvo_e2e::Frame& b, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * a.width + size_t(x)) * 3 + size_t(c);
                if (a.rgb[i] != b.rgb[i]) return false;
            }
    return true;
}

class LauncherWindow : public karvo_test::LauncherProgramTest {
protected:
    // Runs the launcher with `args` and `script` to its end; false (with the
    // output) when it did not end cleanly.
    ::testing::AssertionResult run(const std::vector<std::string>& args, const std::string& script,
                                   const std::vector<std::string>& env = {}) {
        std::string why;
        if (!start(args, script, &why, env)) return ::testing::AssertionFailure() << why;
        const platform::ExitStatus st = wait(120000);
        if (!st.exited || st.exit_code != 0 || !said(kClosedLine))
            return ::testing::AssertionFailure() << st.describe() << "\n" << output();
        return ::testing::AssertionSuccess();
    }
    std::vector<std::string> with_disc() const { return {"--disc", cue().string()}; }
};

TEST_F(LauncherWindow, without_a_disc_the_first_run_setup_opens_over_the_dashboard) {
    const fs::path shot = dir() / "no_disc.png";
    ASSERT_TRUE(run({}, "wait:5;" + cmd("shot", shot.string()) + "quit"));
    EXPECT_EQ(check_shot(shot, "launcher_window_no_disc", 1100, 880), "");
}

TEST_F(LauncherWindow, a_stored_width_of_819_opens_819_wide) {
    // The first run stores the size it was left at; the second opens at it.
    // 883 usable leaves 819 of room, too little to widen it to 820.
    ASSERT_TRUE(run(with_disc(), "wait:2;size:819x880;wait:3;quit"));
    // Beside the bindings of the demo's title, as config.ini is.
    std::ifstream in(karvo_test::title_user_folder(dir() / "titles", cue()) / "launcher-window.ini");
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(stored.find("logical_width=819\n"), std::string::npos) << stored;
    const fs::path shot = dir() / "w819.png";
    ASSERT_TRUE(run(with_disc(), "wait:5;" + cmd("shot", shot.string()) + "quit",
                    {"VAV_FORCE_USABLE_BOUNDS=883x1000"}));
    EXPECT_EQ(check_shot(shot, "launcher_window_819", 819, 880), "");
}

TEST_F(LauncherWindow, browse_answered_with_the_demo_disc_verifies_it) {
    zenity_answer(cue().string() + "\n", 0);
    const fs::path shot = dir() / "browsed.png";
    ASSERT_TRUE(run({}, "wait:5;" + cmd("click", kSetupBrowse) + cmd("wait", std::to_string(kCheckFrames)) +
                            cmd("click", kSetupContinue) + "wait:60;" + cmd("shot", shot.string()) + "quit"));
    const auto calls = zenity_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at(0), "--file-selection");
    // The game card of the chosen disc: its title, art, "Disc verified", its
    // checks and the file's name, and its native build offered at once
    // (the pointer left on the button shows what it does).
    EXPECT_EQ(check_shot(shot, "launcher_window_browsed", 1100, 880), "");
}

TEST_F(LauncherWindow, an_answer_outside_the_disc_filter_warns_and_changes_nothing) {
    // .bin is one of the disc patterns; an .iso is not.
    const fs::path iso = dir() / "game.iso";
    std::ofstream(iso) << "not a disc";
    zenity_answer(iso.string() + "\n", 0);
    const fs::path before = dir() / "before.png", after = dir() / "after.png";
    ASSERT_TRUE(run(with_disc(), "wait:5;" + cmd("click", kNowhere) + "wait:30;" +
                                     cmd("shot", before.string()) + cmd("press", "Browse For Disc") + "wait:30;" +
                                     cmd("click", kNowhere) + "wait:30;" + cmd("shot", after.string()) +
                                     "quit"));
    const auto calls = zenity_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].at(0), "--file-selection");
    EXPECT_EQ(calls[1].at(0), "--warning");
    karvo_e2e::Frame a, b;
    ASSERT_TRUE(karvo_e2e::read_png(before, a)) << output();
    ASSERT_TRUE(karvo_e2e::read_png(after, b)) << output();
    EXPECT_EQ(karvo_e2e::mismatched_rgb(a, b, 0), 0);
}

TEST_F(LauncherWindow, new_on_card_2_writes_a_fresh_card_over_a_junk_file) {
    const fs::path card = dir() / "junk.mcd";
    std::ofstream(card, std::ios::binary) << std::string(1000, 'j');
    zenity_answer(card.string() + "\n", 0);
    const fs::path shot = dir() / "new_card.png";
    ASSERT_TRUE(run(with_disc(),
                    "wait:5;" + cmd("click", kCard2New) + "wait:30;" + cmd("shot", shot.string()) + "quit"));
    const auto calls = zenity_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), "--save"), calls[0].end());
    ASSERT_EQ(fs::file_size(card), 131072u);
    std::ifstream in(card, std::ios::binary);
    char head[2] = {};
    in.read(head, 2);
    EXPECT_EQ(std::string(head, 2), "MC");
    // Card 2 named "junk.mcd" with "0 / 15" blocks used.
    EXPECT_EQ(check_shot(shot, "launcher_window_new_card", 1100, 880), "");
}

}  // namespace
