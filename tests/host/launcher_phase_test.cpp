// The host's launcher phase with a scripted window: the user picks the demo
// disc, a BIOS, makes a new memory card, changes one setting and presses
// Play. Checked: what start-up gets back (media, BIOS, cards, the edited
// value) and the files the host writes beside the program (bios.cfg,
// disc.cfg, settings.toml), byte for byte where they are plain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/bios_choice.h"
#include "host/host_settings.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_handover.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "host_bios_fixture.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_window_run.h"
#include "support/test_paths.h"
#include "support/test_files.h"

using host_test::forged_bios;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRetailCrc = 0x37157331u;  // the retail image this host expects

// The "key = value" lines of a settings file, blanks around "=" dropped;
// comments and section headers skipped.
std::vector<std::string> setting_lines(const std::string& toml) {
    std::vector<std::string> out;
    std::istringstream in(toml);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        out.push_back(key + "=" + value);
    }
    return out;
}

using karvo_test::slurp;

// What the scripted user did and saw.
struct User {
    std::string disc;
    std::optional<std::string> bios;  // "" = the built-in one
    std::string new_card;
    int32_t runs = 0;
    int32_t can_launch = -1;
    std::string bios_status;
    int32_t card_made = -1;
    uint16_t card_blocks = 0xffff;
    int32_t vsync_before = 0, vsync_after = 0;
    std::function<void(LauncherModel*)> also;  // further edits before Play
};

User* s_user = nullptr;
struct FakePlatform {
} s_platform;

LauncherPlatform* platform() {
    return reinterpret_cast<LauncherPlatform*>(&s_platform);
}

const LauncherRunSeams kUserSeams = {
    [] { return int32_t(0); },
    [](const char*, int32_t, int32_t) { return platform(); },
    [](LauncherPlatform*) {},
    [](LauncherPlatform*, int32_t* w, int32_t* h) { *w = *h = 0; },  // nothing to keep
    [](LauncherPlatform*, const char*) {},
    [](int32_t) {},
    [](LauncherModel*, const char*, const char*) {},
    [](LauncherPlatform*, LauncherModel* m, const LauncherTheme*) -> int32_t {
        User& u = *s_user;
        ++u.runs;
        launcher_model_set_rom(m, u.disc.c_str());
        launcher_model_wait_disc_check(m);
        launcher_model_poll_disc_check(m);
        if (u.bios) launcher_model_request_bios_path(m, u.bios->c_str());
        u.bios_status = m->bios_status;
        u.card_made = launcher_model_new_memcard(m, 0, u.new_card.c_str());
        u.card_blocks = launcher_model_memcard_blocks_used(m, 0);
        u.vsync_before = m->settings.vsync;
        launcher_model_toggle_vsync(m);
        u.vsync_after = m->settings.vsync;
        if (u.also) u.also(m);
        if (m->setup_open && launcher_model_can_finish_setup(m)) launcher_model_finish_setup(m);
        u.can_launch = launcher_model_can_launch(m);
        return u.can_launch ? 1 : 2;  // Play, or close when Play is not offered
    },
};

class LauncherPhase : public host_test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        user = User{};
        r = StartupRecord{};
        // The model also keeps its side files in the current folder.
        old_cwd = fs::current_path();
        fs::current_path(root.path());
        lm_set_exe_dir_for_tests(exe().c_str());
        const char* drv = std::getenv("SDL_VIDEODRIVER");
        if (drv) old_driver = drv;
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::unsetenv("PSX_NO_LAUNCHER");
        ::unsetenv("VANTO_NETPLAY_LAUNCH");
        old_vsync = g_video_vsync;
        g_video_vsync = 1;
        // The built-in image and the retail one this build can run.
        add_backend(forged_bios(1), true, "OPENBIOS");
        add_backend(forged_bios(kRetailCrc), false, "SCPH1001");
        bios_choice_set_openbios_allowed(true);
        g_lnch_can_regen = false;
        s_user = &user;
        launcher_run_set_seams(&kUserSeams);

        argv0 = (exe() / "karvo").string();
        r.argv0 = argv0.c_str();
        r.cli.launcher_forced = true;
        r.memcard_dir = exe() / "memcards";
        fs::create_directories(r.memcard_dir);
        r.settings_path = exe() / "settings.toml";
        user.disc = demo_cue().string();
        user.new_card = (r.memcard_dir / "fresh.mcd").string();
    }
    void TearDown() override {
        launcher_run_set_seams(nullptr);
        s_user = nullptr;
        g_video_vsync = old_vsync;
        if (old_driver)
            ::setenv("SDL_VIDEODRIVER", old_driver->c_str(), 1);
        else
            ::unsetenv("SDL_VIDEODRIVER");
        lm_set_exe_dir_for_tests(nullptr);
        fs::current_path(old_cwd);
        HostFixture::TearDown();
    }
    static fs::path demo_cue() { return karvo_test::binary_dir() / "demo" / "demo.cue"; }

    User user;
    StartupRecord r;
    std::string argv0;
    fs::path old_cwd;
    std::optional<std::string> old_driver;
    int32_t old_vsync = 0;
};

}  // namespace

TEST_F(LauncherPhase, play_hands_start_up_the_chosen_disc_bios_card_and_setting) {
    ASSERT_TRUE(fs::exists(demo_cue())) << demo_cue();
    // Inside the program's folder the remembered BIOS is relative to it;
    // elsewhere it stays absolute.
    const fs::path inside = write("app/bios/SCPH1001.BIN", forged_bios(kRetailCrc));
    const fs::path outside = write("elsewhere/retail.bin", forged_bios(kRetailCrc));
    struct Case {
        const char* what;
        std::string bios;  // "" = built-in
        std::string runtime_bios;
        bool chosen;
        std::string bios_cfg;
        const char* status;  // what the BIOS row said
    } cases[] = {
        {"built-in", "", "bios/openbios.bin", false, "\n", "Using bundled OpenBIOS."},
        {"retail file in the program folder", inside.string(), inside.string(), true, "bios/SCPH1001.BIN\n",
         "SCPH1001.BIN (CRC OK)."},
        {"retail file elsewhere", outside.string(), outside.string(), true, outside.string() + "\n",
         "SCPH1001.BIN (CRC OK)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        for (const fs::path& f :
             {exe() / "bios.cfg", exe() / "disc.cfg", r.settings_path, fs::path(user.new_card)})
            fs::remove(f);
        user.bios = c.bios;
        std::string media = "untouched";
        ASSERT_EQ(run_launcher_phase(r, &media), LauncherOutcome::Play);
        EXPECT_EQ(user.runs, 1);
        EXPECT_EQ(user.can_launch, 1) << user.bios_status;
        EXPECT_EQ(user.bios_status, c.status);
        EXPECT_EQ(media, "untouched");  // only a relaunch names media there

        // Start-up's record.
        EXPECT_EQ(r.disc_path, user.disc);
        EXPECT_EQ(r.cli.bios_path, c.runtime_bios);
        EXPECT_EQ(r.cli.bios_chosen, c.chosen);
        EXPECT_EQ(r.card1, fs::path(user.new_card));
        EXPECT_TRUE(r.enable1);
        EXPECT_EQ(r.card2, r.memcard_dir / "card2.mcd");
        EXPECT_TRUE(r.enable2);
        EXPECT_EQ(user.vsync_before, 1);
        EXPECT_EQ(user.vsync_after, 2);

        // The new card: a blank formatted image, no save in it.
        EXPECT_EQ(user.card_made, 1);
        EXPECT_EQ(user.card_blocks, 0);
        EXPECT_EQ(fs::file_size(user.new_card), kLauncherMemcardBytes);
        VantoLauncherCMemcard card{};
        ASSERT_EQ(ae_memcard_inspect(user.new_card.c_str(), &card), 1);
        EXPECT_EQ(card.valid, 1);
        EXPECT_EQ(card.used_blocks, 0);

        // Files beside the program.
        EXPECT_EQ(slurp(exe() / "bios.cfg"), c.bios_cfg);
        EXPECT_EQ(slurp(exe() / "disc.cfg"), user.disc + "\n");
        // Only the edited value is saved as the user's choice.
        const std::string toml = slurp(r.settings_path);
        EXPECT_EQ(setting_lines(toml), std::vector<std::string>{"vsync=\"immediate\""}) << toml;
        EXPECT_NE(toml.find("[video]\nvsync "), std::string::npos) << toml;
        EXPECT_EQ(g_video_vsync, 0);  // and the run uses it
    }
}

TEST_F(LauncherPhase, a_closed_window_saves_settings_but_no_media_or_bios) {
    // A file that is not a disc: Play is not offered, the user closes the window.
    user.disc = (root / "not-a-disc.bin").string();
    std::ofstream(user.disc, std::ios::binary) << std::string(4096, 'x');
    user.bios = "";
    std::string media = "untouched";
    ASSERT_EQ(run_launcher_phase(r, &media), LauncherOutcome::Closed);
    EXPECT_EQ(user.can_launch, 0);
    EXPECT_EQ(r.disc_path, "");
    EXPECT_FALSE(r.cli.bios_chosen);
    EXPECT_FALSE(fs::exists(exe() / "bios.cfg"));  // the host remembers a BIOS only for Play
    EXPECT_EQ(r.card1, fs::path(user.new_card));   // the card is kept: it exists now
    EXPECT_EQ(setting_lines(slurp(r.settings_path)), std::vector<std::string>{"vsync=\"immediate\""});
}

// The renderer and picture size chosen in the launcher are the ones the run
// brings up, not only the next run's.
TEST_F(LauncherPhase, play_brings_up_the_chosen_renderer_and_internal_resolution) {
    const int32_t saved[8] = {g_video_renderer, g_video_internal_res, g_video_scale,      g_video_dynres,
                              g_render_thread,  g_present_thread,     g_frame_generation, g_video_ref_lines};
    struct Case {
        const char* what;
        int32_t renderer, lines, supersampling, previous_lines;
        int32_t want_renderer, want_lines, want_scale;
    } cases[] = {
        {"software at 960 lines", 0, 960, 1, 0, 0, 960, 4},
        {"OpenGL at 1440 lines", 1, 1440, 1, 0, 1, 1440, 6},
        {"software caps the scale at 4", 0, 2160, 1, 0, 0, 2160, 4},
        {"no resolution: the supersampling factor", 1, 0, 3, 0, 1, 720, 3},
        {"a resolution out of range keeps the previous one", 1, 9000, 2, 480, 1, 480, 2},
        {"the display's resolution", 1, -1, 2, 0, 1, -1, 1},
        {"Vulkan on a title without it", 2, 480, 1, 0, 1, 480, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.renderer == 2) {
            // The demo offers Vulkan: its disc alone (no game.toml beside it) does not.
            const fs::path bare = root.path() / "bare";
            fs::create_directories(bare);
            for (const char* f : {"demo.cue", "demo.bin"})
                fs::copy_file(demo_cue().parent_path() / f, bare / f, fs::copy_options::overwrite_existing);
            r.disc_path = user.disc = (bare / "demo.cue").string();
        }
        g_video_ref_lines = 240;
        g_video_internal_res = c.previous_lines;
        r.offer_vulkan = false;
        user.bios = "";
        user.also = [&](LauncherModel* m) {
            m->settings.renderer = c.renderer;
            m->settings.internal_resolution = c.lines;
            m->settings.supersampling = c.supersampling;
            m->settings.render_thread = 1;
            m->settings.frame_generation = 1;
        };
        ASSERT_EQ(run_launcher_phase(r, nullptr), LauncherOutcome::Play);
        EXPECT_EQ(g_video_renderer, c.want_renderer);
        EXPECT_EQ(g_video_internal_res, c.want_lines);
        EXPECT_EQ(g_video_scale, c.want_scale);
        EXPECT_EQ(g_render_thread, 1);
        EXPECT_EQ(g_frame_generation, 1);
    }
    g_video_renderer = saved[0], g_video_internal_res = saved[1], g_video_scale = saved[2];
    g_video_dynres = saved[3], g_render_thread = saved[4], g_present_thread = saved[5];
    g_frame_generation = saved[6], g_video_ref_lines = saved[7];
}

// The launcher offers the resolution presets, the current resolution as its
// own entry when it is none of them, and shows an unset one as the scale's.
TEST_F(LauncherPhase, the_resolution_row_lists_the_presets_and_the_current_resolution) {
    const int32_t saved[3] = {g_video_internal_res, g_video_scale, g_video_ref_lines};
    struct Case {
        int32_t lines, scale;
        int32_t want_count;
        const char* want_label;
    } cases[] = {
        {1080, 1, 8, "1080p"},       {960, 1, 9, "4x (960 lines)"},
        {-1, 1, 8, "Match display"}, {0, 1, 8, "Native"},
        {0, 3, 8, "720p"},           {0, 2, 9, "2x (480 lines)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines at scale " << c.scale);
        TearDown();
        SetUp();
        g_video_ref_lines = 240;
        g_video_internal_res = c.lines;
        g_video_scale = c.scale;
        user.bios = "";
        int32_t count = 0;
        std::string label, first;
        user.also = [&](LauncherModel* m) {
            count = launcher_model_internal_resolution_count(m);
            label = launcher_model_internal_resolution_label(m);
            first = launcher_model_internal_resolution_label_at(m, 0);
        };
        ASSERT_EQ(run_launcher_phase(r, nullptr), LauncherOutcome::Play);
        EXPECT_EQ(count, c.want_count);
        EXPECT_EQ(label, c.want_label);
        EXPECT_EQ(first, "Native");
    }
    g_video_internal_res = saved[0], g_video_scale = saved[1], g_video_ref_lines = saved[2];
}

// With nothing chosen and nothing remembered, a retail image lying beside
// the program is adopted and remembered; an empty bios.cfg is a choice of
// the built-in BIOS and is kept.
TEST_F(LauncherPhase, a_retail_bios_nearby_is_adopted_only_without_a_remembered_choice) {
    ASSERT_TRUE(fs::exists(demo_cue())) << demo_cue();
    const fs::path retail = write("app/bios/SCPH1001.BIN", forged_bios(kRetailCrc));
    struct Case {
        const char* what;
        bool empty_cfg;
        std::string runtime_bios, bios_cfg;
        const char* status;
    } cases[] = {
        {"nothing remembered", false, retail.string(), "bios/SCPH1001.BIN\n", "SCPH1001.BIN (CRC OK)."},
        {"built-in remembered", true, "bios/openbios.bin", "\n", "Using bundled OpenBIOS."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        for (const fs::path& f : {exe() / "bios.cfg", exe() / "disc.cfg", r.settings_path}) fs::remove(f);
        if (c.empty_cfg) std::ofstream(exe() / "bios.cfg") << "\n";
        ASSERT_EQ(run_launcher_phase(r, nullptr), LauncherOutcome::Play);
        EXPECT_EQ(user.bios_status, c.status);
        EXPECT_EQ(r.cli.bios_path, c.empty_cfg ? c.runtime_bios : fs::weakly_canonical(retail).string());
        EXPECT_EQ(slurp(exe() / "bios.cfg"), c.bios_cfg);
    }
}

namespace {

// The disc a launcher gets when start-up has none: disc.cfg's disc while it
// exists, else the demo beside the program, else none.
TEST(LauncherFallbackDisc, disc_cfg_first_then_the_demo_beside_the_program) {
    karvo_test::TempDir dir;
    host_set_exe_dir_for_tests(dir.path());
    const std::string argv0 = (dir / "karvo").string();
    EXPECT_EQ(launcher_fallback_disc(argv0.c_str()), fs::path());
    fs::create_directories(dir / "demo");
    karvo_test::spit(dir / "demo" / "demo.cue", "FILE \"demo.bin\" BINARY\n");
    EXPECT_EQ(launcher_fallback_disc(argv0.c_str()), dir / "demo" / "demo.cue");
    karvo_test::spit(dir / "mine.cue", "FILE \"mine.bin\" BINARY\n");
    karvo_test::spit(dir / "disc.cfg", "mine.cue\n");
    EXPECT_EQ(fs::weakly_canonical(launcher_fallback_disc(argv0.c_str())),
              fs::weakly_canonical(dir / "mine.cue"));
    fs::remove(dir / "mine.cue");  // a remembered disc that is gone falls back to the demo
    EXPECT_EQ(launcher_fallback_disc(argv0.c_str()), dir / "demo" / "demo.cue");
    host_set_exe_dir_for_tests(fs::path());
}

TEST(LauncherDisplay, offscreen_and_dummy_video_show_no_window) {
    EXPECT_TRUE(launcher_video_driver_shows("x11"));
    EXPECT_TRUE(launcher_video_driver_shows("wayland"));
    for (const char* none : {"offscreen", "dummy", "", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(launcher_video_driver_shows(none)) << (none ? none : "(null)");
}

}  // namespace
