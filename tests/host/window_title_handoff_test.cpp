// The game window's title: the title's name, as the launcher shows it,
// unless game.toml's [runtime] window_title or --window-title names one;
// and the bundled demo as the full title the launcher shows: its name on the
// window, its region, and Vulkan among the renderers.
#include <gtest/gtest.h>

#include <string>

#include "config/config_test_util.h"
#include "host/disc_title.h"
#include "host/host_settings.h"
#include "host/startup.h"
#include "support/test_paths.h"

namespace {

// Writes a game.toml with the given name and [runtime] text, then runs the two start-up steps in
// order: the config sets the title first, and the command line may then replace it. The base text
// must contain "Test" in quotes, since replace throws when find gives npos, and the name goes in
// unescaped.
std::string title_after_handoff(const std::string& name, const std::string& runtime, const char* cli) {
    cfgtest::ConfigDir d;
    std::string base = cfgtest::kBase;
    base.replace(base.find("\"Test\""), 6, "\"" + name + "\"");
    // TOML allows a table to be defined once, so the base text must have no [runtime] of its own.
    const auto toml = d.game_toml(base + "[runtime]\n" + runtime);
    // Restored before the return, because the config folder and the record end with this function.
    const char* const saved = g_active_config_path;
    StartupRecord r;
    r.cli.game_path = toml.string();
    if (cli) r.cli.window_title = cli;
    testing::internal::CaptureStdout();
    // EXPECT and not ASSERT, since a fatal check cannot be used in a function that returns a
    // value.
    EXPECT_LT(handoff_title_config(r), 0);
    EXPECT_LT(apply_cli_overrides(r), 0);
    testing::internal::GetCapturedStdout();
    g_active_config_path = saved;
    return r.window_title;
}

TEST(WindowTitleHandoff, the_window_is_titled_by_the_name_unless_one_is_chosen) {
    struct Case {
        const char* what;
        std::string name, runtime;
        const char* cli;
        std::string want;
    } cases[] = {
        {"the title's name", "Karvo Demo", "", nullptr, "Karvo Demo"},
        {"[runtime] window_title", "Karvo Demo", "window_title = \"Demo Window\"\n", nullptr, "Demo Window"},
        {"--window-title over both", "Karvo Demo", "window_title = \"Demo Window\"\n", "Mine", "Mine"},
        {"--window-title over the name", "Karvo Demo", "", "Mine", "Mine"},
    };
    for (const Case& c : cases) EXPECT_EQ(title_after_handoff(c.name, c.runtime, c.cli), c.want) << c.what;
}

TEST(WindowTitleHandoff, a_title_taken_from_a_disc_names_the_window_until_one_is_chosen) {
    StartupRecord r;
    // Taken from a fresh record, so the test does not depend on the wording of the built-in title.
    const std::string fallback = r.window_title;
    KarvoV4::GameConfig c;
    testing::internal::CaptureStdout();
    handoff_title_identity(r, c);
    EXPECT_EQ(r.window_title, fallback) << "no name: the built-in title stays";
    c.name = "Disc One";
    handoff_title_identity(r, c);
    EXPECT_EQ(r.window_title, "Disc One");
    c.name = "Disc Two";  // another disc chosen in the launcher
    handoff_title_identity(r, c);
    // A title set from a disc does not count as chosen, so the next disc replaces it.
    EXPECT_EQ(r.window_title, "Disc Two");
    r.window_title = "Chosen";
    r.window_title_chosen = true;
    // The config still says "Disc Two"; only the chosen flag keeps that name off the window.
    handoff_title_identity(r, c);
    EXPECT_EQ(r.window_title, "Chosen");
    testing::internal::GetCapturedStdout();
}

TEST(WindowTitleHandoff, the_demo_disc_brings_its_full_title) {
    const std::filesystem::path cue = karvo_test::binary_dir() / "demo" / "demo.cue";
    // The skip comes before the capture starts, so no capture is left open for the next test.
    if (!std::filesystem::exists(cue)) GTEST_SKIP() << "the demo disc is not built";
    StartupRecord r;
    testing::internal::CaptureStdout();
    EXPECT_LT(adopt_disc_title(r, cue.string(), false), 0);  // as the launcher adopts it
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.display_name, "Karvo Demo");
    EXPECT_EQ(r.window_title, "Karvo Demo");
    EXPECT_EQ(r.serial, "CRVO-00001");
    EXPECT_EQ(r.region_text, "NTSC-U");
    EXPECT_TRUE(r.offer_vulkan);
}

}  // namespace
