// The window run through a scripted seam table: the window size file on
// disk, the results the host gets, the theme the screens get, the settings
// copied back, and the cartridge settings file and INI writer.
#include "launcher/launcher_window_run.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "launcher/launcher_cart_settings.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_shell.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF and other bytes as they are, so comparisons are exact. A missing file
// gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the content of an existing file. The stream is closed on return, so code called next
// sees all the bytes. The folder has to exist already.
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// ---- scripted seams ----

struct Script {
    // Answer of the self-test seam; a value other than 0 ends the run before a window is opened.
    int32_t selftest = 0;
    bool open_ok = true;
    // opened also counts attempts that fail, while closed counts calls to the close seam, so the
    // two differ when open_ok is false.
    int32_t opened = 0, closed = 0;
    int32_t open_w = 0, open_h = 0;
    std::string open_title;
    // Size the fake window reports at close. The default 0 lies below the accepted range, so a
    // test that does not set it leaves no window file behind.
    int32_t close_w = 0, close_h = 0;
    std::string icon;
    bool icon_set = false;
    // -1 means the seam has not been called; the forwarded values are 0 and 1.
    int32_t quit_sdl = -1;
    bool binds_loaded = false;
    std::string binds_config, binds_keys;
    // True only when both binding paths came in as null, which the two strings alone could not
    // tell from empty paths.
    bool binds_null = false;
    const LauncherTheme* theme = nullptr;
    // What the screen loop returns. With the default 2 the run reports 1 to the host.
    int32_t result = 2;
    std::function<void(LauncherModel*)> during;  // runs inside the screen loop
    std::string effective;                       // the model's media when the loop ended
};

// The seams are lambdas without captures, so they reach the running test's Script through this
// pointer. It is null outside a WindowRun test, and a scripted seam called then would dereference
// null.
Script* s_script = nullptr;
struct FakePlatform {
} s_platform;

// The address serves only as a recognisable handle. The object is not a LauncherPlatform, so no
// seam may read through the pointer; the close seam just compares it.
LauncherPlatform* as_platform() {
    return reinterpret_cast<LauncherPlatform*>(&s_platform);
}

// The entries are matched to the members of LauncherRunSeams by position, so their order here has
// to follow the declaration.
const LauncherRunSeams kScripted = {
    [] { return s_script->selftest; },
    [](const char* title, int32_t w, int32_t h) -> LauncherPlatform* {
        ++s_script->opened;
        s_script->open_title = title;
        s_script->open_w = w;
        s_script->open_h = h;
        return s_script->open_ok ? as_platform() : nullptr;
    },
    [](LauncherPlatform* p) {
        EXPECT_EQ(p, as_platform());
        ++s_script->closed;
    },
    [](LauncherPlatform*, int32_t* w, int32_t* h) {
        *w = s_script->close_w;
        *h = s_script->close_h;
    },
    [](LauncherPlatform*, const char* path) {
        s_script->icon_set = true;
        // A null path is recorded as "(null)", which keeps it apart from an empty one; icon_set
        // tells whether the seam was called at all.
        s_script->icon = path ? path : "(null)";
    },
    [](int32_t quit) { s_script->quit_sdl = quit; },
    [](LauncherModel*, const char* config, const char* keys) {
        s_script->binds_loaded = true;
        s_script->binds_null = !config && !keys;
        s_script->binds_config = config ? config : "";
        s_script->binds_keys = keys ? keys : "";
    },
    [](LauncherPlatform*, LauncherModel* m, const LauncherTheme* theme) {
        // The order matters: the test's hook edits the model first, and the media path is read
        // afterwards, so effective holds the path as the loop left it.
        s_script->theme = theme;
        if (s_script->during) s_script->during(m);
        s_script->effective = launcher_model_effective_rom_path(m);
        return s_script->result;
    },
};

// Runs vanto_launcher_run_window against the scripted seams in a folder emptied for each test. The
// host-side data (settings, info, out) are members, so several runs within one test share them, as
// does the window file on disk.
class WindowRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::current_path() / "run";
        // A window file or config.ini left by an earlier test would change the opening size or the
        // loaded settings.
        fs::remove_all(dir);
        fs::create_directories(dir);
        lm_set_exe_dir_for_tests(dir.c_str());
        ::unsetenv("VANTO_NETPLAY_LAUNCH");
        // Has to come before the seams are installed: installing a table can call its quit seam at
        // once to pass on the host's preserve setting, and that seam writes through s_script.
        s_script = &script;
        launcher_run_set_seams(&kScripted);
        config = (dir / "config.ini").string();
        keybinds = (dir / "keybinds.ini").string();
        info.system_name = "PLAYSTATION";
        info.system_id = "psx";
        // info keeps bare pointers into the two strings. Both are members that outlive the run,
        // but assigning to them later would leave these pointers stale.
        info.config_path = config.c_str();
        info.keybinds_path = keybinds.c_str();
    }
    void TearDown() override {
        // The seams go first, while s_script still points at the script they write to.
        launcher_run_set_seams(nullptr);
        lm_set_exe_dir_for_tests(nullptr);
        s_script = nullptr;
    }
    int32_t run(const char* initial = nullptr, const VantoLauncherCGameInfo* gi = nullptr,
                bool no_info = false) {
        // A marker byte, so that an expected empty path passes only if the run itself wrote the
        // terminator.
        out[0] = '\x7f';
        return vanto_launcher_run_window("Karvo", &settings, no_info ? nullptr : (gi ? gi : &info), nullptr,
                                         initial, out, sizeof out);
    }
    fs::path window_file() const { return dir / "launcher-window.ini"; }

    fs::path dir;
    std::string config, keybinds;
    Script script;
    VantoLauncherCGameInfo info{};
    // Starts zeroed and belongs to the host side: the run copies edits back into it, so a second
    // run() in a test begins with the values the first one left.
    VantoLauncherCSettings settings{};
    char out[1024] = {};
};

// ---- window file ----

TEST(LauncherWindowFile, dimension_accepts_only_whole_values_in_range) {
    // Whole numbers from 200 to 16384 are accepted, both ends included, with blanks or line ends
    // after them. Anything else gives 0, which lies outside the range and so cannot be taken for a
    // size. "12a80" is not cut to 12, and the 20-digit number is rejected instead of wrapping
    // round.
    struct Case {
        const char* text;
        int32_t want;
    } cases[] = {
        {"199", 0},        {"200", 200},       {"16384", 16384}, {"16385", 0},
        {"1280 \r", 1280}, {"1280\t\n", 1280}, {"12a80", 0},     {"1280x", 0},
        {"", 0},           {"abc", 0},         {"-640", 0},      {"99999999999999999999", 0},
        {"900\n", 900},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_window_dimension(c.text), c.want) << "'" << c.text << "'";
    EXPECT_EQ(launcher_window_dimension(nullptr), 0);
}

// The folder ends at the last separator of either kind, so "a\b/c\config.ini" is cut after the
// second backslash. A bare file name gives a bare window file name, and an empty path gives none.
TEST(LauncherWindowFile, path_is_beside_the_configuration_file_and_must_fit) {
    struct Case {
        std::string config;
        bool used;
        std::string want;
    } cases[] = {
        {"cfg/config.ini", true, "cfg/launcher-window.ini"},
        {"a\\b/c\\config.ini", true, "a\\b/c\\launcher-window.ini"},
        {"a/b\\c/config.ini", true, "a/b\\c/launcher-window.ini"},
        {"config.ini", true, "launcher-window.ini"},
        {"", false, ""},
        // folder + name + NUL: 1004 + 19 + 1 = 1024 fits, one more does not.
        {std::string(1003, 'd') + "/x.ini", true, std::string(1003, 'd') + "/launcher-window.ini"},
        {std::string(1004, 'd') + "/x.ini", false, ""},
    };
    for (const Case& c : cases) {
        // The buffer starts with text, so the refused cases also show that it is emptied and does
        // not keep old content.
        char buf[1024] = "junk";
        EXPECT_EQ(launcher_window_file_path(c.config.c_str(), buf, sizeof buf), c.used) << c.config.size();
        EXPECT_EQ(std::string(buf), c.want);
    }
    // The content is not compared here: the buffer is uninitialised, and only the refusal of a
    // null path is checked.
    char buf[8];
    EXPECT_FALSE(launcher_window_file_path(nullptr, buf, sizeof buf));
}

// The two dimensions count together: if one is missing or invalid, the other is dropped too and
// both fall back to 1100 x 880. A height of 720 beside a width of 199 is therefore not used.
TEST(LauncherWindowFile, reading_falls_back_to_the_default_size) {
    struct Case {
        const char* name;
        const char* text;  // null: no file
        int32_t w, h;
    } cases[] = {
        {"missing file", nullptr, 1100, 880},
        {"both", "# x\nlogical_width=1280\nlogical_height=720\n", 1280, 720},
        {"any order, CR LF", "logical_height=700\r\nlogical_width=1000\r\n", 1000, 700},
        {"blank and CR after", "logical_width=1280 \r\nlogical_height=720\n", 1280, 720},
        {"width 199", "logical_width=199\nlogical_height=720\n", 1100, 880},
        {"letter inside", "logical_width=12a0\nlogical_height=720\n", 1100, 880},
        {"height missing", "logical_width=1280\n", 1100, 880},
        {"leading blank", " logical_width=1280\nlogical_height=720\n", 1100, 880},
        {"no final line feed", "logical_width=1280\nlogical_height=720", 1280, 720},
    };
    for (const Case& c : cases) {
        const fs::path p = fs::current_path() / "read.ini";
        // The cases share one file name, so it is removed first; otherwise the case without a file
        // could read an older one.
        fs::remove(p);
        if (c.text) spit(p, c.text);
        // -1 is never a valid size, so the checks also show that both values are set when there is
        // no file.
        int32_t w = -1, h = -1;
        launcher_window_file_read(p.c_str(), &w, &h);
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
    }
}

TEST(LauncherWindowFile, lines_of_up_to_255_characters_are_read) {
    // "logical_width=1280" has 18 characters, and 237 blanks bring the line to exactly 255.
    const std::string width_255 = "logical_width=1280" + std::string(255 - 18, ' ');
    const fs::path p = fs::current_path() / "edge.ini";
    spit(p, width_255 + "\nlogical_height=720\n");
    int32_t w = 0, h = 0;
    launcher_window_file_read(p.c_str(), &w, &h);
    EXPECT_EQ(w, 1280);
    // One more blank makes 256 characters. The width line is then ignored, and with the width
    // missing the default 1100 is used although the height is valid.
    spit(p, width_255 + " \nlogical_height=720\n");
    launcher_window_file_read(p.c_str(), &w, &h);
    EXPECT_EQ(w, 1100);
}

TEST(LauncherWindowFile, a_line_longer_than_255_characters_is_ignored_whole) {
    const fs::path p = fs::current_path() / "long.ini";
    // The tail of the long line looks like a key when read in pieces.
    spit(p, "#" + std::string(300, ' ') + "logical_width=640\nlogical_width=1280\nlogical_height=720\n" +
                std::string(255, '#') + "logical_height=800\n");
    // The last line puts "logical_height=800" right after 255 filler characters. A reader that
    // took the line in pieces of 255 would find a clean key at the start of the second piece and
    // report 800 instead of 720.
    int32_t w = 0, h = 0;
    launcher_window_file_read(p.c_str(), &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

TEST(LauncherWindowFile, writing_replaces_the_file_with_exact_bytes) {
    const fs::path p = fs::current_path() / "launcher-window.ini";
    spit(p, "old");
    ASSERT_TRUE(launcher_window_file_write(p.c_str(), 1280, 720));
    EXPECT_EQ(slurp(p),
              "# Launcher dimensions in logical UI units.\nlogical_width=1280\nlogical_height=720\n");
    // A size out of range is refused before the file is touched: 150 is below 200 and 16385 is one
    // above the limit, and the old bytes remain.
    EXPECT_FALSE(launcher_window_file_write(p.c_str(), 150, 720));
    EXPECT_FALSE(launcher_window_file_write(p.c_str(), 1280, 16385));
    EXPECT_EQ(slurp(p),
              "# Launcher dimensions in logical UI units.\nlogical_width=1280\nlogical_height=720\n");
    // No temporary file may stay in the folder, neither from the successful write nor from the
    // refused ones.
    for (const auto& e : fs::directory_iterator(fs::current_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The same size as last time is not written again, so a read-only program
// folder has nothing to refuse at the launcher's close.
TEST(LauncherWindowFile, the_same_size_leaves_the_file_alone) {
    const fs::path p = fs::current_path() / "launcher-window.ini";
    ASSERT_TRUE(launcher_window_file_write(p.c_str(), 1100, 768));
    // The time stamp is moved back a year, so a rewrite shows whatever the resolution of the file
    // system's clock. With a fresh stamp, a rewrite within the same tick would go unnoticed.
    const fs::file_time_type past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(p, past);
    ASSERT_TRUE(launcher_window_file_write(p.c_str(), 1100, 768));
    EXPECT_EQ(fs::last_write_time(p), past);
    ASSERT_TRUE(launcher_window_file_write(p.c_str(), 1200, 768));
    EXPECT_NE(fs::last_write_time(p), past);
    EXPECT_EQ(slurp(p), "# Launcher dimensions in logical UI units.\nlogical_width=1200\nlogical_height=768\n");
}

TEST(LauncherWindowFile, a_failed_write_names_the_path) {
    const std::string p = (fs::current_path() / "no-such-folder" / "launcher-window.ini").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(launcher_window_file_write(p.c_str(), 1280, 720));
    // rfind from position 0 tests for a prefix. The text after the colon is left open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[launcher] cannot write " + p + ": ", 0), 0u);
    EXPECT_FALSE(fs::exists(p));
}

// ---- the run ----

TEST_F(WindowRun, stand_ins_keep_the_window_closed_so_the_game_starts) {
    launcher_run_set_seams(nullptr);
    EXPECT_EQ(run("game.cue"), 2);
    EXPECT_EQ(script.opened, 0);
    EXPECT_FALSE(fs::exists(window_file()));
}

TEST_F(WindowRun, picker_self_test_ends_the_run_before_the_window) {
    script.selftest = 1;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(script.opened, 0);
}

TEST_F(WindowRun, platform_that_does_not_open_gives_2_and_nothing_else) {
    // The failed open ends the run before the bindings are loaded. Nothing is closed, because
    // nothing was opened, and the host's settings stay as they were.
    script.open_ok = false;
    settings.volume = 42;
    EXPECT_EQ(run("game.cue"), 2);
    EXPECT_EQ(script.opened, 1);
    EXPECT_FALSE(script.binds_loaded);
    EXPECT_EQ(script.closed, 0);
    EXPECT_EQ(settings.volume, 42);
}

TEST_F(WindowRun, window_file_sets_the_opening_size) {
    struct Case {
        const char* text;  // null: no file
        int32_t w, h;
    } cases[] = {
        {nullptr, 1100, 880},
        {"logical_width=199\nlogical_height=700\n", 1100, 880},
        {"logical_width=1280 \r\nlogical_height=700\n", 1280, 700},
        {"logical_width=12x0\nlogical_height=700\n", 1100, 880},
    };
    for (const Case& c : cases) {
        fs::remove(window_file());
        if (c.text) spit(window_file(), c.text);
        // The script object lives through all four cases, so the counter is set back before each
        // run.
        script.opened = 0;
        run();
        EXPECT_EQ(script.opened, 1);
        EXPECT_EQ(script.open_w, c.w) << (c.text ? c.text : "(none)");
        EXPECT_EQ(script.open_h, c.h) << (c.text ? c.text : "(none)");
        EXPECT_EQ(script.open_title, "Karvo");
    }
}

TEST_F(WindowRun, window_size_is_kept_on_close_only_within_range) {
    // This text lacks the comment line that the writer puts first, so any rewrite would be
    // visible, whatever size it held.
    const std::string before = "logical_width=1000\nlogical_height=800\n";
    spit(window_file(), before);
    // One dimension out of range is enough to drop the pair: 900 would be valid, but 150 is below
    // 200.
    script.close_w = 150;
    script.close_h = 900;
    run();
    EXPECT_EQ(slurp(window_file()), before);

    script.close_w = 1300;
    script.close_h = 900;
    run();
    EXPECT_EQ(slurp(window_file()),
              "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=900\n");
    // The size saved by the run before has to come back as the opening size of this one.
    script.opened = 0;
    run();
    EXPECT_EQ(script.open_w, 1300);
    EXPECT_EQ(script.open_h, 900);
}

TEST_F(WindowRun, without_game_info_no_window_file_icon_or_binding_paths) {
    // Both values are within range, so the missing window file at the end is due to the missing
    // game info: without a configuration path there is no folder to put it in.
    script.close_w = 1300;
    script.close_h = 900;
    EXPECT_EQ(run(nullptr, nullptr, true), 1);
    EXPECT_EQ(script.open_w, 1100);
    EXPECT_EQ(script.open_h, 880);
    EXPECT_FALSE(script.icon_set);
    EXPECT_TRUE(script.binds_loaded);
    EXPECT_TRUE(script.binds_null);
    EXPECT_EQ(script.theme, launcher_palette_named("Default"));
    EXPECT_FALSE(fs::exists(window_file()));
}

TEST_F(WindowRun, game_info_gives_icon_binding_paths_and_theme) {
    // The icon path reaches the platform unchanged, as a relative path.
    info.icon_path = "assets/img/icon.png";
    run();
    EXPECT_EQ(script.icon, "assets/img/icon.png");
    EXPECT_EQ(script.binds_config, config);
    EXPECT_EQ(script.binds_keys, keybinds);
    // Themes are compared by address, so the lookup must return the same palette object for the
    // same name each time.
    EXPECT_EQ(script.theme, launcher_palette_named("PlayStation"));
    EXPECT_EQ(script.closed, 1);

    // Only the id changes; the name is still PLAYSTATION. The NES palette therefore shows that the
    // theme is chosen by system_id.
    info.system_id = "nes";
    run();
    EXPECT_EQ(script.theme, launcher_palette_named("NES"));
}

TEST_F(WindowRun, results_and_the_media_to_play) {
    const std::string disc = (dir / "game.cue").string();
    spit(disc, "FILE \"game.bin\" BINARY\n");
    // The screen loop's result is translated for the host: 1 (play) becomes 0, 3 (relaunch) stays
    // 3, and 2 as well as the unknown 7 become 1. Playing without media is allowed and gives an
    // empty path.
    struct Case {
        const char* name;
        int32_t backend;
        const char* initial;
        int32_t want;
    } cases[] = {
        {"play", 1, disc.c_str(), 0},
        {"play, no media", 1, nullptr, 0},
        {"relaunch", 3, disc.c_str(), 3},
        {"closed", 2, disc.c_str(), 1},
        {"ended otherwise", 7, disc.c_str(), 1},
    };
    for (const Case& c : cases) {
        script.result = c.backend;
        // Set before each run so that the clearing can be seen: when the user neither plays nor
        // relaunches, the host must not find a netplay request left over.
        settings.netplay_session.requested = 1;
        settings.netplay_session.session_id = 9;
        EXPECT_EQ(run(c.initial), c.want) << c.name;
        if (c.want == 0 || c.want == 3) {
            // The path the model settled on comes first, then the path the host passed in, and an
            // empty string if there is neither.
            const std::string expect =
                !script.effective.empty() ? script.effective : (c.initial ? c.initial : "");
            EXPECT_EQ(std::string(out), expect) << c.name;
        } else {
            EXPECT_EQ(settings.netplay_session.requested, 0) << c.name;
            EXPECT_EQ(settings.netplay_session.session_id, 0u) << c.name;
        }
    }
}

TEST_F(WindowRun, relaunch_keeps_the_built_program_only_when_named) {
    char exe[512] = "x";
    // A leftover from before the run. The run has to clear it, or the host could start an older
    // program.
    vanto_launcher_set_relaunch_exe("/old/program");
    script.result = 3;
    script.during = [](LauncherModel* m) {
        // Stands in for a screen that has built a program and stored its path in the model.
        std::snprintf(m->relaunch_path, sizeof m->relaunch_path, "/new/karvo");
    };
    EXPECT_EQ(run(), 3);
    ASSERT_EQ(vanto_launcher_relaunch_exe(exe, sizeof exe), 1);
    EXPECT_STREQ(exe, "/new/karvo");
    // With a null buffer or a capacity of 0 there is nowhere to copy the path, so the call answers
    // 0 even though a path is stored.
    EXPECT_EQ(vanto_launcher_relaunch_exe(nullptr, sizeof exe), 0);
    EXPECT_EQ(vanto_launcher_relaunch_exe(exe, 0), 0);

    // Every run starts with an empty buffer; an empty relaunch path leaves it so.
    script.during = nullptr;
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(vanto_launcher_relaunch_exe(exe, sizeof exe), 0);
}

TEST_F(WindowRun, edited_settings_are_copied_back_to_the_host) {
    settings.volume = 40;
    script.result = 2;
    // The hook changes the model's copy. The host sees 65 in place of 40 even though the window
    // was closed and not played from.
    script.during = [](LauncherModel* m) { m->settings.volume = 65; };
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(settings.volume, 65);
}

TEST_F(WindowRun, preserve_sdl_forwards_the_negation) {
    vanto_launcher_set_preserve_sdl(1);
    EXPECT_EQ(script.quit_sdl, 0);
    vanto_launcher_set_preserve_sdl(0);
    EXPECT_EQ(script.quit_sdl, 1);
    // A platform installed after the host's call is told too.
    vanto_launcher_set_preserve_sdl(1);
    // Back to -1, so that the 0 below can only come from installing the table and not from the
    // call before it.
    script.quit_sdl = -1;
    launcher_run_set_seams(&kScripted);
    EXPECT_EQ(script.quit_sdl, 0);
}

TEST_F(WindowRun, media_path_that_does_not_fit_the_host_buffer_is_refused) {
    // The file name alone has 204 characters against a buffer of 16. The file does not exist on
    // disk; only the length of its path matters.
    const std::string disc = (dir / std::string(200, 'g')).string() + ".cue";
    script.result = 1;
    char small[16] = "x";
    testing::internal::CaptureStderr();
    // Called directly because run() always passes the large member buffer.
    const int32_t r =
        vanto_launcher_run_window("Karvo", &settings, &info, nullptr, disc.c_str(), small, sizeof small);
    const std::string err = testing::internal::GetCapturedStderr();
    // The test accepts either choice the model makes about the missing file. If it keeps no path,
    // the host's own path is the one that does not fit: the run returns 1, empties the buffer and
    // names its size. Otherwise the model's path decides, and it must be shorter than 16 to leave
    // room for the NUL.
    if (script.effective.empty()) {
        EXPECT_EQ(r, 1);
        EXPECT_STREQ(small, "");
        EXPECT_NE(err.find("does not fit the host's buffer of 16"), std::string::npos) << err;
    } else {
        EXPECT_EQ(r, script.effective.size() < sizeof small ? 0 : 1);
    }
}

// ---- cartridge settings file ----

class CartSettings : public WindowRun {
protected:
    void SetUp() override {
        // The base goes first because it fills in the PLAYSTATION profile, which would otherwise
        // overwrite the two lines below.
        WindowRun::SetUp();
        info.system_name = "Super Nintendo";
        info.system_id = "snes";
    }
};

TEST(LauncherCartValues, kinds_convert_and_format) {
    // Words match in any letter case. Vsync is stored as 1 on, 2 off and 3 adaptive, so the text
    // "0" becomes 2, and formatting 2 gives "0" again. Numbers are accepted for the aspect but not
    // for the output method, where "2" is refused.
    struct Case {
        LauncherCartValueKind kind;
        const char* text;
        int32_t lo, hi;
        bool ok;
        int32_t value;
    } cases[] = {
        {kCartInteger, "42", 0, 100, true, 42},
        {kCartInteger, "101", 0, 100, false, 0},
        {kCartInteger, "4x", 0, 100, false, 0},
        {kCartInteger, "", 0, 100, false, 0},
        {kCartBoolean, "TRUE", 0, 1, true, 1},
        {kCartBoolean, "false", 0, 1, true, 0},
        {kCartBoolean, "1", 0, 1, true, 1},
        {kCartBoolean, "2", 0, 1, false, 0},
        {kCartBoolean, "yes", 0, 1, false, 0},
        {kCartOutputMethod, "sdl", 0, 2, true, 0},
        {kCartOutputMethod, "SDL-Software", 0, 2, true, 1},
        {kCartOutputMethod, "opengl", 0, 2, true, 2},
        {kCartOutputMethod, "2", 0, 2, false, 0},
        {kCartVsync, "1", 1, 3, true, 1},
        {kCartVsync, "True", 1, 3, true, 1},
        {kCartVsync, "0", 1, 3, true, 2},
        {kCartVsync, "false", 1, 3, true, 2},
        {kCartVsync, "ADAPTIVE", 1, 3, true, 3},
        {kCartVsync, "off", 1, 3, false, 0},
        {kCartAspect, "4:3", 0, 2, true, 0},
        {kCartAspect, "crt", 0, 2, true, 0},
        {kCartAspect, "8:7", 0, 2, true, 1},
        {kCartAspect, "squarepixels", 0, 2, true, 1},
        {kCartAspect, "SquareFrame", 0, 2, true, 2},
        {kCartAspect, "2", 0, 2, true, 2},
        {kCartAspect, "16:9", 0, 2, false, 0},
    };
    for (const Case& c : cases) {
        // -99 is outside the ranges in the table, so it shows that a refused text leaves the
        // output variable alone.
        int32_t v = -99;
        EXPECT_EQ(launcher_cart_parse(c.kind, c.text, c.lo, c.hi, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }
    struct Out {
        LauncherCartValueKind kind;
        int32_t value;
        const char* text;
    } outs[] = {
        {kCartInteger, -3, "-3"},    {kCartBoolean, 1, "1"},
        {kCartBoolean, 0, "0"},      {kCartOutputMethod, 1, "SDL-Software"},
        {kCartVsync, 1, "1"},        {kCartVsync, 2, "0"},
        {kCartVsync, 3, "adaptive"}, {kCartAspect, 0, "4:3"},
        {kCartAspect, 1, "8:7"},     {kCartAspect, 2, "1:1"},
    };
    // Formatting gives one fixed spelling per value: "crt" and "4:3" both parse to 0, which is
    // written as "4:3".
    for (const Out& o : outs) EXPECT_EQ(launcher_cart_format(o.kind, o.value), o.text) << o.value;
    EXPECT_EQ(launcher_cart_equal("Super Nintendo", "SUPER NINTENDO"), 1);
    EXPECT_EQ(launcher_cart_equal("SUPER NINTEND", "SUPER NINTENDO"), 0);
}

TEST_F(CartSettings, load_fills_rows_that_apply) {
    // switches turns on the offers a case needs, and read picks the one field it checks. A row
    // that is not offered is skipped even when its key is valid, as in "vsync not offered".
    struct Case {
        const char* name;
        std::string file;
        std::function<void(VantoLauncherCGameInfo&)> switches;
        std::function<int64_t(const VantoLauncherCSettings&)> read;
        int64_t want;
    };
    auto vsync = [](const VantoLauncherCSettings& s) { return int64_t{s.vsync}; };
    auto depth = [](const VantoLauncherCSettings& s) { return int64_t{s.rewind_depth}; };
    auto scale = [](const VantoLauncherCSettings& s) { return int64_t{s.window_scale}; };
    auto vsync_on = [](VantoLauncherCGameInfo& g) { g.vsync_offered = 1; };
    auto rewind_on = [](VantoLauncherCGameInfo& g) { g.rewind_offered = 1; };
    auto none = [](VantoLauncherCGameInfo&) {};
    // "WindowScale=3" has 13 characters, so the padding makes lines of exactly 2047 and 2048. The
    // longer one is skipped whole and its 3 is not used. Keys count only inside their own section,
    // and section and key names match in any letter case.
    const Case cases[] = {
        {"vsync adaptive", "[Graphics]\nVSync = adaptive\n", vsync_on, vsync, 3},
        {"vsync 0 is off", "[Graphics]\nVSync=0\n", vsync_on, vsync, 2},
        {"vsync 'off' ignored", "[Graphics]\nVSync = off\n", vsync_on, vsync, 7},
        {"vsync not offered", "[Graphics]\nVSync = 1\n", none, vsync, 7},
        {"depth 600", "[Rewind]\nDepth = 600\n", rewind_on, depth, 600},
        {"depth 601 ignored", "[Rewind]\nDepth = 601\n", rewind_on, depth, 7},
        {"comment after value", "[graphics]\n  windowscale = 3 ; big\n", none, scale, 3},
        {"hash comment", "[Graphics]\nWindowScale=4#x\n", none, scale, 4},
        {"before any section", "WindowScale=3\n[Graphics]\n", none, scale, 7},
        {"other section", "[Sound]\nWindowScale=3\n", none, scale, 7},
        {"commented line", "[Graphics]\n# WindowScale=3\n;WindowScale=2\n", none, scale, 7},
        {"line of 2047 read", "[Graphics]\nWindowScale=3" + std::string(2047 - 13, ' ') + "\n", none, scale,
         3},
        {"line of 2048 skipped", "[Graphics]\nWindowScale=3" + std::string(2048 - 13, ' ') + "\n", none,
         scale, 7},
        {"output method", "[Graphics]\nOutputMethod = OpenGL\n", none,
         [](const VantoLauncherCSettings& s) { return int64_t{s.output_method}; }, 2},
        {"aspect", "[Graphics]\nDisplayAspect = SquarePixels\n",
         [](VantoLauncherCGameInfo& g) { g.aspect_choice_offered = 1; },
         [](const VantoLauncherCSettings& s) { return int64_t{s.display_aspect}; }, 1},
        {"player 2 dead zone", "[GamepadMap]\nDeadzoneP2 = 35\n", none,
         [](const VantoLauncherCSettings& s) { return int64_t{s.deadzone[1]}; }, 35},
        {"shader text", "[Graphics]\nShader = shaders/crt.glslp ; kept\n",
         [](VantoLauncherCGameInfo& g) { g.shader_offered = 1; },
         [](const VantoLauncherCSettings& s) {
             // Free text keeps what follows a semicolon, whereas the numeric "3 ; big" above is
             // cut before it. The text cases return 1 when the comparison holds.
             return int64_t{std::string(s.shader_path) == "shaders/crt.glslp ; kept"};
         },
         1},
        {"renderer text too long", "[Graphics]\nRenderer = " + std::string(64, 'r') + "\n",
         [](VantoLauncherCGameInfo& g) { g.renderer_offered = 1; },
         [](const VantoLauncherCSettings& s) { return int64_t{s.renderer_id[0] == 0}; }, 1},
    };
    for (const Case& c : cases) {
        spit(config, c.file);
        // A copy per case, so an offer switched on for one does not carry over to the next.
        VantoLauncherCGameInfo gi = info;
        c.switches(gi);
        VantoLauncherCSettings s{};
        // 7 marks a field as untouched. No case loads a 7, so reading it back means that the
        // file's value was ignored.
        s.vsync = s.rewind_depth = s.window_scale = s.output_method = s.display_aspect = s.deadzone[1] = 7;
        launcher_settings_load(&s, &gi);
        EXPECT_EQ(c.read(s), c.want) << c.name;
    }
}

TEST_F(CartSettings, only_the_cartridge_profile_keeps_the_file) {
    spit(config, "[Graphics]\nWindowScale=5\n");
    VantoLauncherCSettings s{};
    // Only the name changes, while the id stays "snes"; that alone makes the settings file
    // unsupported.
    info.system_name = "PLAYSTATION";
    launcher_settings_load(&s, &info);
    EXPECT_EQ(s.window_scale, 0);
    EXPECT_EQ(launcher_settings_supported(&info), 0);
    EXPECT_EQ(launcher_settings_supported(nullptr), 0);
    VantoLauncherCSettings changed = s;
    changed.window_scale = 3;
    // The window scale differs between the two copies, so a supported profile would write it. The
    // unchanged file shows that the save was skipped altogether.
    launcher_settings_save(&changed, &s, &info);
    EXPECT_EQ(slurp(config), "[Graphics]\nWindowScale=5\n");
}

TEST_F(CartSettings, save_writes_changed_values_in_range_key_by_key) {
    // The existing comment line and the unchanged [Sound] section must survive, because the file
    // is edited key by key and not written anew.
    spit(config, "[Graphics]\nWindowScale = 2\n; note\n\n[Sound]\nVolume = 50\n");
    info.vsync_offered = 1;
    VantoLauncherCSettings before{};
    before.window_scale = 2;
    before.volume = 50;
    before.vsync = 1;
    before.audio_freq = 44100;
    VantoLauncherCSettings now = before;
    now.window_scale = 4;                                                 // changed
    now.volume = 50;                                                      // unchanged: not written
    now.vsync = 3;                                                        // adaptive
    now.audio_freq = 200000;                                              // out of range: not written
    // One changed source leads to two keys: SourceP2 in [Controller] and EnableGamepad2 in
    // [GamepadMap].
    now.player_source[1] = 2;                                             // gamepad
    std::snprintf(now.pad_guid[0], sizeof now.pad_guid[0], "bad\nguid");  // line feed: not written
    std::snprintf(now.pad_guid[1], sizeof now.pad_guid[1], "030000005e040000");
    // New values come first, old ones second; only differences are written. WindowScale is
    // replaced in its place, VSync goes after the last non-empty line of [Graphics], and the
    // sections the file lacks are added at its end.
    launcher_settings_save(&now, &before, &info);
    EXPECT_EQ(
        slurp(config),
        "[Graphics]\nWindowScale = 4\n; note\nVSync = adaptive\n\n[Sound]\nVolume = 50\n\n"
        "[Controller]\nSourceP2 = 2\nGuidP2 = 030000005e040000\n\n[GamepadMap]\nEnableGamepad2 = true\n");
}

TEST_F(CartSettings, run_loads_the_file_unless_resuming_and_saves_edits) {
    spit(config, "[Sound]\nVolume = 30\n");
    script.result = 2;
    // The check runs inside the loop, where the model must already know that its settings are kept
    // in the file.
    script.during = [](LauncherModel* m) {
        EXPECT_TRUE(m->cartridge_settings_file);
        m->settings.volume = 80;
    };
    run();
    EXPECT_EQ(settings.volume, 80);
    EXPECT_EQ(slurp(config), "[Sound]\nVolume = 80\n");

    // When resuming, the host's values win: the file now says 80, but the 10 set here must still
    // be there after the run.
    info.resume_mode = 1;
    settings.volume = 10;
    script.during = nullptr;
    run();
    EXPECT_EQ(settings.volume, 10);
}

// ---- INI key writer ----

TEST(LauncherIniWrite, rewrites_one_key_and_keeps_the_rest) {
    // An active key is replaced before a commented one, and a commented one before a new line is
    // added. A new line goes after the section's last non-empty line, so blank lines before the
    // next section stay in place. Section names match in any letter case, but blanks inside the
    // brackets count, so "[ KeyMap ]" is a different section.
    struct Case {
        const char* name;
        const char* before;  // null: no file
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"missing file", nullptr, "KeyMap", "Reset", "Ctrl+R", "[KeyMap]\nReset = Ctrl+R\n"},
        {"empty file", "", "KeyMap", "Reset", "Ctrl+R", "[KeyMap]\nReset = Ctrl+R\n"},
        {"CR LF replaced", "[KeyMap]\r\nReset = Ctrl+T\r\n", "KeyMap", "Reset", "Ctrl+R",
         "[KeyMap]\nReset = Ctrl+R\n"},
        {"commented key", "[KeyMap]\n#reset=X\n", "KeyMap", "Reset", "Ctrl+R", "[KeyMap]\nReset = Ctrl+R\n"},
        {"commented with blanks", "[KeyMap]\n  #  RESET  = X\nPause = P\n", "KeyMap", "Reset", "F1",
         "[KeyMap]\nReset = F1\nPause = P\n"},
        {"active beats commented", "[KeyMap]\n# Reset = A\nReset = B\n", "KeyMap", "Reset", "C",
         "[KeyMap]\n# Reset = A\nReset = C\n"},
        {"prefix key differs", "[GamepadMap]\nControlsP2 = a\n", "GamepadMap", "Controls", "b",
         "[GamepadMap]\nControlsP2 = a\nControls = b\n"},
        {"section appended", "[Video]\nScale = 2\n", "KeyMap", "Reset", "R",
         "[Video]\nScale = 2\n\n[KeyMap]\nReset = R\n"},
        {"no second empty line", "[Video]\nScale = 2\n\n", "KeyMap", "Reset", "R",
         "[Video]\nScale = 2\n\n[KeyMap]\nReset = R\n"},
        {"new key after content", "[KeyMap]\nPause = P\n\n\n[Video]\nScale = 2\n", "KeyMap", "Reset", "R",
         "[KeyMap]\nPause = P\nReset = R\n\n\n[Video]\nScale = 2\n"},
        {"blanks in brackets", "[ KeyMap ]\nPause = P\n", "KeyMap", "Reset", "R",
         "[ KeyMap ]\nPause = P\n\n[KeyMap]\nReset = R\n"},
        {"lower-case header", "[keymap]\nPause = P\n", "KeyMap", "Reset", "R",
         "[keymap]\nPause = P\nReset = R\n"},
        {"only first match", "[KeyMap]\nReset = A\nReset = B\n", "KeyMap", "reset", "C",
         "[KeyMap]\nreset = C\nReset = B\n"},
        {"keys before any header untouched", "Reset = A\n[KeyMap]\n", "KeyMap", "Reset", "C",
         "Reset = A\n[KeyMap]\nReset = C\n"},
        {"null value", "[KeyMap]\nReset = A", "KeyMap", "Reset", nullptr, "[KeyMap]\nReset = \n"},
        {"bytes kept", "[Video]\nName = caf\xc3\xa9\t \n", "Video", "Scale", "3",
         "[Video]\nName = caf\xc3\xa9\t \nScale = 3\n"},
    };
    const fs::path p = fs::current_path() / "kv.ini";
    for (const Case& c : cases) {
        // All cases use one file, so it is removed first; the case without a file would otherwise
        // edit the result of the one before.
        fs::remove(p);
        if (c.before) spit(p, c.before);
        launcher_ini_kv_write(p.c_str(), c.section, c.key, c.value);
        // The whole file is compared byte by byte. This also fixes that line ends become a single
        // LF, that the key takes the caller's spelling ("reset"), and that a null value is written
        // as an empty one.
        EXPECT_EQ(slurp(p), c.after) << c.name;
    }
}

// The file is read back line by line, so a value of "R\n[Evil]\nx = 1" would turn into a section
// of its own. A key must read back as the same key: "#Reset" would be a comment, " [Evil]" a
// header, and "a=b" the key a.
TEST(LauncherIniWrite, text_that_would_not_stay_one_line_is_refused_and_the_file_kept) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* reason;
    } cases[] = {
        {"KeyMap", "Reset", "R\n[Evil]\nx = 1", "a line break in the section, key or value"},
        {"KeyMap", "Reset", "R\r", "a line break in the section, key or value"},
        {"KeyMap", "Re\nset", "R", "a line break in the section, key or value"},
        {"Key\nMap", "Reset", "R", "a line break in the section, key or value"},
        {"KeyMap]x", "Reset", "R", "a ']' in the section name"},
        {"KeyMap", " [Evil]", "R", "a key that does not read back as a key"},
        {"KeyMap", "#Reset", "R", "a key that does not read back as a key"},
        {"KeyMap", "a=b", "R", "a key that does not read back as a key"},
        {"KeyMap", " \t", "R", "an empty key"},
    };
    const fs::path p = fs::current_path() / "refuse.ini";
    const fs::path missing = fs::current_path() / "refuse_missing.ini";
    const std::string before = "[KeyMap]\nReset = A\n";
    for (const Case& c : cases) {
        spit(p, before.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_ini_kv_write(p.c_str(), c.section, c.key, c.value), 0) << c.reason;
        // The same refusal for a path without a file: no file may be created, and the message has
        // to name this path as well.
        EXPECT_EQ(launcher_ini_kv_write(missing.c_str(), c.section, c.key, c.value), 0) << c.reason;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[launcher] cannot write " + p.string() + ": " + c.reason + "\n[launcher] cannot write " +
                           missing.string() + ": " + c.reason + "\n");
        EXPECT_EQ(slurp(p), before) << c.reason;
        EXPECT_FALSE(fs::exists(missing)) << c.reason;
    }
    // Tabs, '=' and brackets inside a value are plain text.
    EXPECT_EQ(launcher_ini_kv_write(p.c_str(), "KeyMap", "Reset", "a = [b]\t#c"), 1);
    EXPECT_EQ(slurp(p), "[KeyMap]\nReset = a = [b]\t#c\n");
}

TEST(LauncherIniWrite, file_that_cannot_be_read_is_left_alone) {
    const fs::path p = fs::current_path() / "folder.ini";
    // A folder under the file's name cannot be read as text. The writer must give up and not
    // replace it with a new file, as it does for a path where nothing exists.
    fs::create_directories(p);
    launcher_ini_kv_write(p.c_str(), "KeyMap", "Reset", "R");
    EXPECT_TRUE(fs::is_directory(p));
    // The parent folder is missing here, and the writer must not create it.
    launcher_ini_kv_write((fs::current_path() / "none" / "x.ini").c_str(), "KeyMap", "Reset", "R");
    EXPECT_FALSE(fs::exists(fs::current_path() / "none"));
}

}  // namespace
