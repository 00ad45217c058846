// The first-run setup wizard: its decisions as tables (family, headline per
// family x BIOS x state, finish-button reasons in order, track-image
// warning, "Find other discs", step numbers, refused long paths), headless
// frames of both steps over a real model with fake host callbacks (a disc
// set, the embedded picker, the automatic finish), and window goldens of
// both steps and a two-disc roster.
#include "launcher/screens/setup_wizard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "launcher/codegen_record.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/layout_probe.h"
#include "launcher/screens/toolkit.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// A release address for the test's length: the download choice exists only
// in a build that has one.
struct WithReleaseAddress {
    // toolchain_release_endpoint() hands out shared state by reference, so the address set here is
    // seen by all code that asks for it until the guard goes out of scope. Create the guard before
    // init_model, as the tests that need it do.
    WithReleaseAddress() {
        codegen::toolchain_release_endpoint().web_base = "https://example.invalid";
        codegen::toolchain_release_endpoint().repo = "o/r";
    }
    // Clearing both strings puts the endpoint back to having no address. Without this a later test
    // in the same process, such as the one that expects no download offer, would depend on the
    // order in which the tests run.
    ~WithReleaseAddress() {
        codegen::toolchain_release_endpoint().web_base.clear();
        codegen::toolchain_release_endpoint().repo.clear();
    }
};

}  // namespace

namespace {

// One model shared by every test that draws or asks about it. It keeps whatever the last test
// left, so a test calls init_model before it relies on a field.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

// Stands in for both the generate and the rebuild callback. It writes an empty output path and
// returns 0 at once, so a test that only needs the callback to be present starts no real work.
int32_t fake_generate(const char*, char* out, size_t out_size, char*, size_t, VantoLauncherProgressFn,
                      void*) {
    std::snprintf(out, out_size, "%s", "");
    return 0;
}

// A constant answer, so the toolchain step never depends on what is installed on the machine
// running the tests. The tests set toolchain_ready and toolchain_step_ok by hand where they
// matter.
int32_t tools_ready() {
    return 0;
}

// The PlayStation title with the code-generation host attached: a BIOS, a
// disc without a host disc check (every readable disc is accepted), and
// generation from the selected disc, still to be done.
VantoLauncherCGameInfo wizard_info() {
    // Value initialisation zeroes every field not named below. Tests change the returned copy
    // before init_model, for example generate_required = 0 for a confirm-only build.
    VantoLauncherCGameInfo gi{};
    gi.title = "Demo Game";
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.player_count = 2;
    gi.aspect_mask = 1;
    gi.bios_used = 1;
    gi.media_noun = "Disc";
    gi.codegen_available = 1;
    gi.setup_required = 1;
    gi.generate_required = 1;
    gi.generate_offered = 1;
    // Only the generate callback is set here, with no rebuild one, which is why the default button
    // text in these tests is "Prepare disc…" and not "Generate & rebuild…".
    gi.prepare_generate_fn = fake_generate;
    return gi;
}

void init_model(LauncherModel& m, const VantoLauncherCGameInfo& gi) {
    // Static, so the folder outlives the single test: the shared model may still be used with this
    // directory by the next one, and it is removed only when the process ends.
    static karvo_test::TempDir side_files;
    // The directory is redirected before launcher_model_init runs, so that files looked up beside
    // the executable come from the empty temporary folder and not from the real build folder.
    lm_set_exe_dir_for_tests(side_files.path().c_str());
    // Assigning a fresh object drops everything an earlier test set by hand, such as job_running,
    // result or the toolchain flags. The three assignments after the init call must stay after it,
    // or init could overwrite them.
    m = LauncherModel{};
    launcher_model_init(&m, nullptr, &gi, nullptr);
    m.host_persists_sidecars = 1;
    m.setup_open = 1;
}

void write_file(const fs::path& p, size_t size) {
    // The content is just the letter x repeated, so nothing in these tests may depend on a real
    // disc layout. Only the name, the existence and the size of the file count.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// Selects a disc the way a pick does and brings the check to its end: set the path, wait for the
// check, then poll so the model takes over the result. Without the last two calls an assertion
// could run against a half-finished check.
void choose(LauncherModel& m, const std::string& path) {
    launcher_model_set_rom(&m, path.c_str());
    launcher_model_wait_disc_check(&m);
    launcher_model_poll_disc_check(&m);
}

// Checks that the parts occur in the log one after another, with any text between them. The search
// resumes behind each hit, so a part listed twice needs two separate occurrences: "Confirm BIOS
// and Disc" in the roster test must appear as heading and again as button.
void expect_in_order(const std::string& log, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        const size_t found = log.find(p, at);
        EXPECT_NE(found, std::string::npos) << "missing in order: " << p << "\n" << log;
        // Stops at the first missing part. EXPECT does not leave the function, and npos plus a
        // length would give a meaningless start for the next search.
        if (found == std::string::npos) return;
        at = found + p.size();
    }
}

// ---------------------------------------------------------------- tables ----

TEST(LauncherWizardRules, family_by_system_name) {
    // The names mix upper and lower case and carry extra words ("Sony psx"), so the match looks
    // for a name inside the text. "GAME BOY" alone must give Other, although "GAME BOY ADVANCE"
    // starts with it, and null is treated like an empty name.
    struct Case {
        const char* name;
        WizardFamily want;
    } cases[] = {
        {"PLAYSTATION", WizardFamily::PlayStation},
        {"Sony psx", WizardFamily::PlayStation},
        {"PS1", WizardFamily::PlayStation},
        {"GAME BOY ADVANCE", WizardFamily::GameBoyAdvance},
        {"gba", WizardFamily::GameBoyAdvance},
        {"Super Nintendo", WizardFamily::SuperNintendo},
        {"SNES", WizardFamily::SuperNintendo},
        {"GAME BOY", WizardFamily::Other},
        {"", WizardFamily::Other},
        {nullptr, WizardFamily::Other},
        // The first family in the order wins.
        {"psx and snes", WizardFamily::PlayStation},
    };
    for (const Case& c : cases) EXPECT_EQ(wizard_family(c.name), c.want) << (c.name ? c.name : "(null)");
}

TEST(LauncherWizardRules, headline_per_family_bios_and_state) {
    using F = WizardFamily;
    // Rows give family, then the four flags, then the expected heading and the start of the body.
    // invited comes last with a default of false, so only the rows for the native build button
    // need to write it.
    struct Case {
        F family;
        bool bios, confirm, regen, prepare;
        const char* heading;
        const char* body_start;
        bool invited = false;
    } cases[] = {
        // Opened by the native build button: the build is still to be made.
        {F::PlayStation, true, true, false, false, "Build the native program",
         "Keep the BIOS and Disc below and choose Generate & rebuild to turn Demo into a native program", true},
        // Invited without a confirm state: the first-run text stands.
        {F::PlayStation, false, false, false, false, "Setup required",
         "Demo needs a playable Disc before you can launch.", true},
        {F::PlayStation, true, true, true, true, "Host prepare title", "Host prepare note", true},
        {F::PlayStation, true, true, false, false, "Confirm BIOS and Disc",
         "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a Redump-style "
         ".cue with "
         "sibling .bin tracks so Demo can launch."},
        {F::GameBoyAdvance, true, true, false, false, "Confirm BIOS and Disc",
         "This build is already ready. Confirm a BIOS image and a playable Disc below"},
        {F::PlayStation, false, true, false, false, "Confirm Disc",
         "This build is already ready. Confirm a playable Disc below — the previous pick was cleared"},
        {F::Other, false, true, false, false, "Confirm Disc",
         "This build is already ready. Confirm a playable Disc"},
        {F::PlayStation, true, false, false, false, "Setup required",
         "Demo needs a Disc to launch. You must legally own the dumps."},
        {F::GameBoyAdvance, true, false, false, false, "Setup required",
         "Demo needs a Game Boy Advance BIOS dump and a playable Disc before you can launch."},
        {F::SuperNintendo, true, false, false, false, "Setup required",
         "Demo needs a playable Super Nintendo Disc before you can launch."},
        {F::SuperNintendo, false, false, false, false, "Setup required",
         "Demo needs a playable Super Nintendo Disc before you can launch."},
        {F::Other, true, false, false, false, "Setup required",
         "Demo needs a BIOS image and a playable Disc before you can launch. Pick both below"},
        {F::Other, false, false, false, false, "Setup required",
         "Demo needs a playable Disc before you can launch. Pick your file below"},
        {F::PlayStation, false, false, false, false, "Setup required",
         "Demo needs a playable Disc before you can launch. Pick your file below"},
        {F::GameBoyAdvance, false, false, false, false, "Setup required",
         "Demo needs a playable Disc before you can launch. Pick your file below"},
        // Regeneration outranks both, whatever the confirm state.
        {F::PlayStation, true, true, true, true, "Host prepare title", "Host prepare note"},
        {F::PlayStation, true, false, true, false, "Rebuild required for this BIOS",
         "Demo was built against a different BIOS."},
        {F::Other, true, true, true, false, "Rebuild required for this BIOS",
         "Demo was built against a different BIOS."},
    };
    // Every row gets the same host title and note, even where they must not show. A row with regen
    // but no prepare action therefore also proves that the fixed rebuild text is used and not the
    // host's.
    for (const Case& c : cases) {
        WizardHeadlineInput in;
        in.family = c.family;
        in.uses_bios = c.bios;
        in.confirm_only = c.confirm;
        in.invited = c.invited;
        in.regen = c.regen;
        in.prepare_available = c.prepare;
        in.title = "Demo";
        in.noun = "Disc";
        in.prepare_title = "Host prepare title";
        in.prepare_note = "Host prepare note";
        const WizardHeadline h = wizard_headline(in);
        EXPECT_EQ(h.heading, c.heading) << c.body_start;
        // rfind with position 0 can only match at the very start, so this is a prefix test. The
        // tail of the body may change without touching the table.
        EXPECT_EQ(h.body.rfind(c.body_start, 0), 0u) << h.body;
    }
}

TEST(LauncherWizardRules, track_image_warning_by_extension) {
    // The result is the extension exactly as typed (".Img" stays ".Img"), because the warning
    // repeats it to the user. Only the end of the last path component counts: "disc.bin.cue" is a
    // cue sheet, "/games.bin/disc" has no extension, and "/games/bin" has no dot.
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"/games/Track 01.BIN", ".BIN"},
        {"/games/disc.Img", ".Img"},
        {"disc.bin", ".bin"},
        {"/games/disc.bin.cue", ""},
        {"/games/disc.bins", ""},
        {"/games/disc.cue", ""},
        {"/games.bin/disc", ""},
        {"/games/bin", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wizard_track_extension(c.path), c.ext) << (c.path ? c.path : "(null)");
}

TEST(LauncherWizardRules, find_other_discs_by_located_count) {
    // The button works while at least one disc is located and at least one is missing, so 1 of 3
    // and 2 of 3 enable it. At 0 there is no picked disc whose folder could be searched, and the
    // hover says so. With all located it is disabled without a hover.
    struct Case {
        int located, count;
        bool enabled, hover;
    } cases[] = {{0, 2, false, true}, {1, 2, true, false},  {1, 3, true, false},
                 {2, 3, true, false}, {2, 2, false, false}, {3, 3, false, false}};
    for (const Case& c : cases) {
        const WizardFindDiscs f = wizard_find_discs(c.located, c.count);
        EXPECT_EQ(f.enabled, c.enabled) << c.located << "/" << c.count;
        EXPECT_EQ(f.hover != nullptr, c.hover) << c.located << "/" << c.count;
        if (c.hover) {
            EXPECT_STREQ(f.hover, "Pick one disc first, then this looks for the rest.");
        }
    }
}

// The flag says whether the BIOS step comes first. With it the numbers run BIOS 1, media 2,
// generate 3; without it media moves up to 1 and generate to 2, so no number is skipped.
TEST(LauncherWizardRules, step_numbers_and_defaults) {
    EXPECT_EQ(wizard_media_step(true), 2);
    EXPECT_EQ(wizard_generate_step(true), 3);
    EXPECT_EQ(wizard_media_step(false), 1);
    EXPECT_EQ(wizard_generate_step(false), 2);
    LauncherModel& m = model();
    init_model(m, wizard_info());
    // Null and empty are tried for each field in two rounds, swapped between title and noun. Both
    // must fall back to "this game" and "ROM", so the texts built from them never print a hole or
    // pass on a null pointer.
    m.title = nullptr;
    m.media_noun = "";
    EXPECT_STREQ(wizard_title(&m), "this game");
    EXPECT_STREQ(wizard_noun(&m), "ROM");
    m.title = "";
    m.media_noun = nullptr;
    EXPECT_STREQ(wizard_title(&m), "this game");
    EXPECT_STREQ(wizard_noun(&m), "ROM");
}

// Works by putting several obstacles in place at once and removing them one by one. Each removal
// must reveal the next reason, which pins the order: disc, running job, BIOS that needs a build,
// BIOS check, disc layout, and at last an empty text.
TEST(LauncherWizardRules, finish_button_reasons_in_order) {
    karvo_test::TempDir dir;
    const fs::path disc = dir / "Game.cue";
    write_file(disc, 4096);
    VantoLauncherCGameInfo gi = wizard_info();
    gi.generate_required = 0;  // a confirm-only build
    LauncherModel& m = model();
    init_model(m, gi);
    m.netplay_enabled = 1;
    m.job_running = 1;
    m.bios_needs_prepare = 1;
    m.bios_accepted = 0;
    EXPECT_EQ(wizard_finish_hover(&m), "Select a Disc first");
    choose(m, disc.string());
    // The obstacles are set again after the selection, so the steps below do not depend on what
    // choosing a disc and polling its check do to these fields.
    m.job_running = 1;
    m.bios_needs_prepare = 1;
    m.bios_accepted = 0;
    m.disc_verify.netplay_ok = 0;
    EXPECT_EQ(wizard_finish_hover(&m), "Wait for the current job to finish");
    m.job_running = 0;
    EXPECT_EQ(wizard_finish_hover(&m), "Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    // The lambda has no captures and so converts to a plain function pointer. It is never called
    // here; its presence alone changes the advice from "Generate & rebuild" to "Prepare this
    // BIOS".
    m.bios_prepare_fn = [](const char*, char*, size_t, VantoLauncherProgressFn, void*) -> int32_t {
        return 0;
    };
    EXPECT_EQ(wizard_finish_hover(&m), "Prepare this BIOS first, or switch to OpenBIOS");
    m.bios_needs_prepare = 0;
    EXPECT_EQ(wizard_finish_hover(&m), "BIOS check required");
    m.bios_accepted = 1;
    EXPECT_EQ(wizard_finish_hover(&m), "Disc mount / track layout not accepted");
    m.disc_verify.netplay_ok = 1;
    EXPECT_EQ(wizard_finish_hover(&m), "");
    // An empty hover and the model's own permission must agree, or the button would look enabled
    // and refuse, or be disabled without a reason.
    EXPECT_TRUE(launcher_model_can_finish_setup(&m));
    EXPECT_EQ(wizard_finish_label(&m), "Confirm BIOS and Disc");
    EXPECT_EQ(wizard_bottom(&m), WizardBottom::Finish);
    // Without a BIOS the same reasons skip the BIOS ones.
    m.bios_used = 0;
    // The BIOS flags are put back into their refusing state on purpose. With bios_used at 0 they
    // must not count, so the first reason reported is the disc layout.
    m.bios_accepted = 0;
    m.bios_needs_prepare = 1;
    m.disc_verify.netplay_ok = 0;
    EXPECT_EQ(wizard_finish_hover(&m), "Disc mount / track layout not accepted");
    EXPECT_EQ(wizard_finish_label(&m), "Confirm Disc");
}

// The finish button's hover while it is enabled: only the native build page,
// where it leaves without building, explains it.
TEST(LauncherWizardRules, finish_note_only_where_it_leaves_unbuilt) {
    // Columns are generate_required, generate_invited, codegen_offer_late and whether the host has
    // a generate callback. Only the first row, invited and in time with a callback and nothing
    // required, expects a note; each other row changes one or two of these and loses it.
    struct Case {
        bool required, invited, late, host;
        bool note;
    } cases[] = {
        {false, true, false, true, true},    // the native build page
        {false, false, false, true, false},  // confirm-only: confirming is the way forward
        {true, false, false, true, false},   // first-run setup, no finish button at all
        {false, true, true, true, false},    // the offer came late: no generate block
        {false, true, false, false, false},  // no generate action
    };
    for (const Case& c : cases) {
        LauncherModel& m = model();
        VantoLauncherCGameInfo gi = wizard_info();
        gi.generate_required = c.required;
        if (!c.host) gi.prepare_generate_fn = nullptr;
        // The invitation and the late offer are model fields and not part of the game info, so
        // they are set after the init, which starts from a cleared model.
        init_model(m, gi);
        m.generate_invited = c.invited;
        m.codegen_offer_late = c.late;
        const char* note = wizard_finish_note(&m);
        EXPECT_EQ(note != nullptr, c.note) << c.required << c.invited << c.late << c.host;
        // Only the phrase that carries the meaning is checked, so the rest of the sentence can be
        // reworded freely.
        if (note) EXPECT_NE(std::string(note).find("without building"), std::string::npos) << note;
    }
}

// Follows one model through the text choices. Defaults apply first, host texts replace them when
// given, and the step number is put in front of either. The second half checks which control the
// bottom row offers when a BIOS needs a new build.
TEST(LauncherWizardRules, bottom_row_and_generate_texts) {
    LauncherModel& m = model();
    init_model(m, wizard_info());
    m.generate_required = 1;
    EXPECT_EQ(wizard_bottom(&m), WizardBottom::AutoFinish);
    EXPECT_TRUE(wizard_generate_block_shown(&m));
    EXPECT_EQ(wizard_generate_title(&m), "3. Generate from disc");
    EXPECT_STREQ(wizard_generate_button(&m), "Prepare disc…");
    m.rebuild_after_generate = 1;
    EXPECT_STREQ(wizard_generate_button(&m), "Prepare disc…");  // no rebuild action
    // Both parts are needed for the rebuild wording: the flag rebuild_after_generate and a
    // callback to do it. The flag alone, just above, leaves the button at "Prepare disc…".
    m.rebuild_fn = fake_generate;
    EXPECT_STREQ(wizard_generate_button(&m), "Generate & rebuild…");
    m.generate_button = "Host button";
    m.generate_label = "Host title";
    m.generate_note = "Host note";
    EXPECT_STREQ(wizard_generate_button(&m), "Host button");
    EXPECT_EQ(wizard_generate_title(&m), "3. Host title");
    EXPECT_STREQ(wizard_generate_note(&m), "Host note");
    // Dropping the BIOS step turns the 3 into a 2. With the host label gone and a system that is
    // not a PlayStation, the default title becomes the raw dump one.
    m.bios_used = 0;
    m.system_name = "Other console";
    m.generate_label = nullptr;
    EXPECT_EQ(wizard_generate_title(&m), "2. Convert raw dump (optional)");
    // A BIOS that needs a rebuild: the generate block is the way while it is shown.
    init_model(m, wizard_info());
    m.generate_required = 1;
    // A BIOS path together with bios_needs_prepare makes the model report that setup needs a
    // regeneration. The assertion below confirms this first, as both WizardBottom checks after it
    // would mean little otherwise.
    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "/bios/scph1001.bin");
    m.bios_needs_prepare = 1;
    ASSERT_TRUE(launcher_model_setup_needs_bios_regen(&m));
    EXPECT_EQ(wizard_bottom(&m), WizardBottom::AutoFinish);
    m.generate_required = 0;  // confirm-only: no generate block, so the row regenerates
    EXPECT_FALSE(wizard_generate_block_shown(&m));
    EXPECT_EQ(wizard_bottom(&m), WizardBottom::Regenerate);
}

// A path that does not fit must leave the old one in place and set a message. A cut path would
// name a different file, or none, and the user would not be told.
TEST(LauncherWizardRules, long_toolchain_zip_is_refused_not_cut) {
    LauncherModel& m = model();
    init_model(m, wizard_info());
    wizard_set_toolchain_zip(&m, "/tmp/cmake-clang-v1-linux-x64.zip");
    EXPECT_STREQ(m.toolchain_zip_path, "/tmp/cmake-clang-v1-linux-x64.zip");
    EXPECT_STREQ(m.job_message, "");
    // 1 + 600 + 4 = 605 characters, well above the limit of 511 that the message names.
    const std::string long_path = "/" + std::string(600, 'z') + ".zip";
    wizard_set_toolchain_zip(&m, long_path.c_str());
    EXPECT_STREQ(m.toolchain_zip_path, "/tmp/cmake-clang-v1-linux-x64.zip");
    EXPECT_STREQ(m.job_message, "The toolchain zip path is too long (at most 511 characters).");
    // Null is what a cancelled pick delivers. It must neither clear the stored path nor be read as
    // a string.
    wizard_set_toolchain_zip(&m, nullptr);
    EXPECT_STREQ(m.toolchain_zip_path, "/tmp/cmake-clang-v1-linux-x64.zip");
}

// The same rule for disc paths and the BIOS path: too long means refused with a message, and the
// stored value stays as it was.
TEST(LauncherWizardRules, long_media_paths_are_refused_not_cut) {
    karvo_test::TempDir dir;
    const std::string d1 = (dir / "Demo (Disc 1).cue").string(), d2 = (dir / "Demo (Disc 2).cue").string();
    write_file(d1, 4096);
    write_file(d2, 4096);
    // The entries point into d1 and d2, so the strings must stay alive and unchanged for as long
    // as the model may read the roster. As locals declared before it they last to the end of the
    // test.
    const VantoLauncherCDiscEntry roster[2] = {{1, "Disc 1", d1.c_str()}, {2, "Disc 2", d2.c_str()}};
    VantoLauncherCGameInfo gi = wizard_info();
    gi.disc_roster = roster;
    gi.disc_roster_count = 2;
    LauncherModel& m = model();
    init_model(m, gi);
    const std::string long_path = (dir / (std::string(600, 'd') + ".cue")).string();
    EXPECT_FALSE(wizard_take_media_path(&m, 1, long_path.c_str()));
    EXPECT_STREQ(m.job_message, "The disc path is too long (at most 511 characters).");
    // Index -1 means the single media path and not a roster slot. Its message starts "The Disc
    // path", while slot 1 gave "The disc path".
    EXPECT_FALSE(wizard_take_media_path(&m, -1, long_path.c_str()));
    EXPECT_STREQ(m.job_message, "The Disc path is too long (at most 511 characters).");
    EXPECT_STREQ(m.media_path, "");
    // A cancelled pick returns false as a refusal does. Only a path that was really taken returns
    // true, as slot 1 shows next.
    EXPECT_FALSE(wizard_take_media_path(&m, 0, nullptr));
    EXPECT_TRUE(wizard_take_media_path(&m, 1, d2.c_str()));
    EXPECT_STREQ(launcher_model_disc_path(&m, 1), d2.c_str());
    // A BIOS path goes through the model's request, which refuses it the same way.
    launcher_model_request_bios_path(&m, long_path.c_str());
    EXPECT_STREQ(m.settings.bios_path, "");
    EXPECT_STREQ(m.bios_status, "The BIOS path is too long (at most 511 characters).");
}

TEST(LauncherWizardRules, only_web_addresses_open) {
    EXPECT_TRUE(wizard_url_openable("https://example.org/x"));
    EXPECT_TRUE(wizard_url_openable("http://example.org"));
    EXPECT_FALSE(wizard_url_openable("file:///etc/passwd"));
    EXPECT_FALSE(wizard_url_openable("https://"));
    EXPECT_FALSE(wizard_url_openable("; rm -rf /"));
    EXPECT_FALSE(wizard_url_openable(""));
    // The wizard's own link has to pass the same filter, or its button would do nothing.
    EXPECT_TRUE(wizard_url_openable(wizard_redumper_url()));
}

// ------------------------------------------------------ headless frames ----

class WizardHeadless : public ::testing::Test {
protected:
    // Builds an ImGui context without a window or renderer. Frames are laid out and turned into
    // draw lists, which is enough to read texts, rectangles and model changes.
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window positions, so one run cannot
        // influence the next.
        io.IniFilename = nullptr;
        // Tall enough that the longest step needs no scrolling.
        io.DisplaySize = ImVec2(1100, 1400);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        // The toolkit reads the theme through this global pointer. It points at a member of the
        // fixture, so TearDown has to reset it before the fixture is destroyed.
        launcher_ui::g_th = &theme_;
        // Scaling is called without any fonts given, and whatever it prints on stderr is swallowed
        // to keep the test output readable.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        // The picker state is global and its callback may refer to locals of the finished test, as
        // the embedded picker test does with its flag. Replacing it drops that callback.
        g_picker = BuiltinPickerState{};
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }
    // Three frames (the modal appears after its first); the last one's text.
    std::string frames(LauncherModel& m, int n = 3) {
        std::string log;
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1100, 1400));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            // The end of a top-level window (the modal) stops the capture and
            // empties a buffer, so the text goes to a file.
            fs::remove(log_path_);
            // ImGui appends to an existing log file, which is why it is deleted before each frame.
            // The text left after the loop is then that of the last frame alone.
            ImGui::LogToFile(-1, log_path_.c_str());
            draw_setup_wizard_modal(&m, &theme_);
            ImGui::LogFinish();
            // The file can be read only after LogFinish has closed it. Trailing newlines are
            // trimmed below, so a frame in which the wizard draws nothing compares equal to an
            // empty string.
            std::ifstream in(log_path_);
            log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            while (!log.empty() && log.back() == '\n') log.pop_back();
            ImGui::End();
            // Checked after the page window is closed, when every push made by the wizard must
            // have its pop. A branch that returns early without its pop shows up here, in
            // whichever test reaches it.
            EXPECT_EQ(GImGui->ColorStack.Size, 0);
            EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
            EXPECT_EQ(GImGui->BeginPopupStack.Size, 0);
            ImGui::Render();
        }
        return log;
    }
    // One frame in which the wizard's item `label` is activated, as a
    // keyboard or pad press would activate it.
    // The media step's page scrolls in a child window above the button row.
    static ImGuiWindow* body_of(ImGuiWindow* modal) {
        // A child window's full name contains its parent's name and an id besides the label, so
        // the label is searched for inside it. The parent is compared as well. Null means the
        // current step has no scrolling part.
        for (ImGuiWindow* c : GImGui->Windows)
            if (c->ParentWindow == modal && std::strstr(c->Name, "##setup_body")) return c;
        return nullptr;
    }
    // Needs an earlier frames() call, since the window must already exist to compute the id. The
    // assertions in here only leave this helper; the calling test goes on and reports the failure.
    void click(LauncherModel& m, const char* label, bool in_body = false) {
        // ImGui builds the id from the part starting at ###, so this finds the modal whether its
        // visible title is "First-run setup" or "Build Native Program".
        ImGuiWindow* w = ImGui::FindWindowByName("###karvo_setup");
        ASSERT_NE(w, nullptr);
        if (in_body) w = body_of(w);
        ASSERT_NE(w, nullptr);
        // The id is hashed from the window and the whole label, including a ## suffix. Callers
        // must pass "Use OpenBIOS##setup" and the right window, or no item will match and nothing
        // happens.
        const ImGuiID id = w->GetID(label);
        ImGui::NewFrame();
        // Must come after NewFrame, which clears these fields when it updates navigation, and
        // before the wizard is drawn, because the item compares its id with them while it is
        // submitted.
        GImGui->NavActivateId = GImGui->NavActivateDownId = GImGui->NavActivatePressedId = id;
        draw_setup_wizard_modal(&m, &theme_);
        ImGui::Render();
        // Released again, as after a key press.
        ImGui::ClearActiveID();
        // One more ordinary frame lets the wizard draw itself from the changed model before the
        // test looks at it.
        frames(m, 1);
    }
    karvo_test::TempDir log_dir_;
    // Uses log_dir_, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    std::string log_path_ = (log_dir_ / "frame.txt").string();
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(WizardHeadless, nothing_without_the_codegen_host_or_a_request) {
    LauncherModel& m = model();
    VantoLauncherCGameInfo gi = wizard_info();
    gi.codegen_available = 0;
    init_model(m, gi);
    m.setup_open = 1;
    EXPECT_EQ(frames(m), "");
    // An empty popup stack shows that the modal was never opened, which the empty log alone would
    // not prove.
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    init_model(m, wizard_info());
    m.setup_open = 0;
    EXPECT_EQ(frames(m), "");
    m.setup_open = 1;
    EXPECT_NE(frames(m).find("Setup required"), std::string::npos);
}

TEST_F(WizardHeadless, toolchain_step_without_a_release_address_offers_no_download) {
    LauncherModel& m = model();
    VantoLauncherCGameInfo gi = wizard_info();
    gi.toolchain_offered = 1;
    gi.toolchain_ready_fn = tools_ready;
    init_model(m, gi);
    EXPECT_EQ(m.toolchain_download, 0);  // not ticked
    m.toolchain_step_ok = 0;
    // No WithReleaseAddress is created in this test. The tick is forced on to show that drawing
    // the step resets it, so a later Next cannot start a download that has no source.
    m.toolchain_download = 1;  // even when set by hand, the step turns it off
    const std::string log = frames(m);
    EXPECT_EQ(log.find("Download latest portable toolchain"), std::string::npos) << log;
    expect_in_order(log, {"Build tools", "1. Portable toolchain", "This build has no release address", "Toolchain zip",
                          "Browse zip…", "Next", "Quit"});
    EXPECT_EQ(m.toolchain_download, 0);
}

TEST_F(WizardHeadless, toolchain_step_with_and_without_the_zip_block) {
    const WithReleaseAddress address;
    LauncherModel& m = model();
    VantoLauncherCGameInfo gi = wizard_info();
    gi.toolchain_offered = 1;
    gi.toolchain_ready_fn = tools_ready;
    init_model(m, gi);
    m.toolchain_step_ok = 0;
    m.toolchain_download = 1;
    std::string log = frames(m);
    expect_in_order(log,
                    {"Build tools", "Demo Game builds game sources on your machine.", "1. Portable toolchain",
                     "Source / manual download:", "Download latest portable toolchain", "Next", "Quit"});
    // With the download ticked the zip block is not needed and must be hidden. "Skip for now"
    // belongs to an update of tools that already work, and there is none yet.
    EXPECT_EQ(log.find("Toolchain zip"), std::string::npos);
    EXPECT_EQ(log.find("Skip for now"), std::string::npos);
    // Offline: the zip block with its placeholder; an update offers Skip.
    m.toolchain_download = 0;
    m.toolchain_ready = 1;
    m.toolchain_update_available = 1;
    // Only the installed version is filled in. The latest one is left unknown and must be shown as
    // a dash, not as an empty gap.
    std::snprintf(m.toolchain_installed_version, sizeof m.toolchain_installed_version, "1.0.14");
    std::snprintf(m.job_message, sizeof m.job_message, "Toolchain install failed.");
    log = frames(m);
    expect_in_order(log, {"Toolchain update", "Demo Game found a newer portable cmake/clang pack.",
                          "Installed: 1.0.14   Latest: —", "Download toolchain update", "Toolchain zip",
                          "Needed", "(none selected)", "Browse zip…", "Toolchain install failed.", "Update",
                          "Skip for now", "Quit"});
}

TEST_F(WizardHeadless, media_step_of_a_single_disc_with_the_track_warning) {
    karvo_test::TempDir dir;
    const fs::path track = dir / "Demo (Track 1).BIN";
    write_file(track, 8192);
    LauncherModel& m = model();
    init_model(m, wizard_info());
    m.generate_required = 1;
    std::string log = frames(m);
    expect_in_order(log,
                    {"Setup required", "Demo Game needs a Disc to launch.", "1. PlayStation BIOS (optional)",
                     "OpenBIOS", "Browse BIOS", "Use OpenBIOS", "2. Disc image", "Open redumper", "Needed",
                     "(none selected)", "Browse Disc", "3. Generate from disc", "Prepare disc…", "Quit"});
    EXPECT_EQ(log.find("track image"), std::string::npos);
    EXPECT_EQ(log.find("Continue to launcher"),
              std::string::npos);  // no finish button while setup is required
    // After the choice the state word changes from "Needed" to "OK" although the warning shows
    // too: a track image is questionable but accepted. The warning repeats ".BIN" in the case of
    // the file name.
    choose(m, track.string());
    log = frames(m);
    expect_in_order(log, {"OK", "Demo (Track 1).BIN", "You picked a track image (.BIN).", "Quit"});
    EXPECT_TRUE(m.setup_open);  // generation is still needed
}

TEST_F(WizardHeadless, automatic_finish_waits_while_a_relaunch_is_pending) {
    karvo_test::TempDir dir;
    const fs::path disc = dir / "Demo.cue";
    write_file(disc, 4096);
    LauncherModel& m = model();
    init_model(m, wizard_info());
    m.generate_required = 1;
    choose(m, disc.string());
    // Marks the required generation as done, which together with the accepted disc lets setup
    // finish. The assertion below makes sure that from here on only result can hold it back.
    m.setup_generated = 1;
    ASSERT_TRUE(launcher_model_can_finish_setup(&m));
    m.result = 3;
    frames(m);
    EXPECT_TRUE(m.setup_open);
    // With no result pending a single frame is enough for the wizard to close itself, without any
    // button pressed. The frames after it must draw nothing.
    m.result = 0;
    frames(m, 1);
    EXPECT_FALSE(m.setup_open);
    EXPECT_EQ(frames(m), "");
}

TEST_F(WizardHeadless, two_disc_roster) {
    karvo_test::TempDir dir;
    const std::string d1 = (dir / "Demo (Disc 1).cue").string(), d2 = (dir / "Demo (Disc 2).cue").string();
    // Only the first disc gets a file. The roster names the second one all the same, so the page
    // has one located row and one missing row.
    write_file(d1, 4096);
    const VantoLauncherCDiscEntry roster[2] = {{1, "Disc 1", d1.c_str()}, {2, "Disc 2", d2.c_str()}};
    VantoLauncherCGameInfo gi = wizard_info();
    gi.disc_roster = roster;
    gi.disc_roster_count = 2;
    gi.generate_required = 0;
    LauncherModel& m = model();
    init_model(m, gi);
    std::string log = frames(m);
    expect_in_order(log, {"Confirm BIOS and Disc", "2. Disc images (2)", "of 2 located",
                          "- all discs are required.", "(?)", "Disc 1", "Browse", "Disc 2", "Browse",
                          "Find other discs", "Confirm BIOS and Disc", "Quit"});
    // The line break pins the singular title, which belongs to games with one disc. The roster
    // title reads "2. Disc images (2)" instead.
    EXPECT_EQ(log.find("2. Disc image\n"), std::string::npos);
    EXPECT_EQ(log.find("Open redumper"), std::string::npos);
    EXPECT_EQ(log.find("Generate from disc"), std::string::npos);  // confirm-only
}

TEST_F(WizardHeadless, embedded_picker_replaces_the_body) {
    karvo_test::TempDir dir;
    write_file(dir / "Demo.cue", 100);
    LauncherModel& m = model();
    init_model(m, wizard_info());
    PickRequest req;
    req.title = "Select Disc (.cue/.bin/.car/.chd)";
    req.patterns = {"*.cue"};
    req.initial_path = (dir / "Demo.cue").string();
    req.in_wizard = true;
    bool cancelled = false;
    // The picker reports a cancel by calling on_pick with null. The flag is captured by reference,
    // so it must outlive the open picker; finishing it below ends that use.
    req.on_pick = [&cancelled](const char* path) { cancelled = path == nullptr; };
    open_builtin_picker(&m, std::move(req));
    ASSERT_TRUE(g_picker.open);
    std::string log = frames(m);
    EXPECT_NE(log.find("Demo.cue"), std::string::npos) << log;
    EXPECT_EQ(log.find("Setup required"), std::string::npos) << log;
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);  // only the wizard's own popup
    // Closed again, the wizard's body returns.
    builtin_picker_finish(nullptr);
    EXPECT_TRUE(cancelled);
    log = frames(m);
    EXPECT_NE(log.find("Setup required"), std::string::npos);
}

TEST_F(WizardHeadless, quit_and_job_hand_over) {
    LauncherModel& m = model();
    init_model(m, wizard_info());
    // Brings the wizard's modal up first, so the job's modal has to take over from one that is
    // already open, which is the harder case.
    frames(m);
    // A running job draws the progress modal instead, even without the request.
    m.setup_open = 0;
    m.job_running = 1;
    std::snprintf(m.job_title, sizeof m.job_title, "Preparing disc");
    const std::string log = frames(m);
    EXPECT_NE(log.find("Preparing disc"), std::string::npos) << log;
    EXPECT_EQ(log.find("Setup required"), std::string::npos);
    m.job_running = 0;
    EXPECT_EQ(frames(m), "");
}

// The rectangles of one recorded frame of the wizard.
void record_frame(LauncherModel& m, const LauncherTheme& th) {
    ImGui::NewFrame();
    layout_probe_frame_begin(true);
    draw_setup_wizard_modal(&m, &th);
    layout_probe_frame_end();
    ImGui::Render();
}

// A job's refusal under a page taller than the wizard: it shows at once
// under the generate button, in the fixed part above the button row, and
// the page the user was reading does not move.
TEST_F(WizardHeadless, a_failure_shows_under_the_generate_button_without_scrolling) {
    // 600 pixels of height instead of the fixture's 1400, so the page overflows its scrolling
    // part. The assertion on ScrollMax guards this: on a page that fits, the test would prove
    // nothing.
    ImGui::GetIO().DisplaySize = ImVec2(1100, 600);
    LauncherModel& m = model();
    init_model(m, wizard_info());
    frames(m);
    ImGuiWindow* w = ImGui::FindWindowByName("###karvo_setup");
    ASSERT_NE(w, nullptr);
    ImGuiWindow* body = body_of(w);
    ASSERT_NE(body, nullptr);
    ASSERT_GT(body->ScrollMax.y, 0.0f) << "the page fits; the case needs a taller one";
    const char* failure =
        "This game is running from a temporary folder (/tmp/x), the system's own, which may be cleared "
        "at any time.";
    std::snprintf(m.job_message, sizeof m.job_message, "%s", failure);
    frames(m);
    EXPECT_EQ(body->Scroll.y, 0.0f);
    record_frame(m, theme_);
    const LayoutProbeNote* line = layout_probe_find(failure);
    const LayoutProbeNote* generate = layout_probe_find("Prepare disc…");
    ASSERT_NE(line, nullptr);
    ASSERT_NE(generate, nullptr);
    for (const LayoutProbeNote* n : {generate, line}) {
        // The window recorded for an item tells where it was drawn. Without ##setup_body in the
        // name it belongs to the fixed part, so both the button and the message stay visible
        // wherever the page is scrolled.
        EXPECT_EQ(n->window.find("##setup_body"), std::string::npos) << n->label << " scrolls with the page";
        // Together the two bounds say that the item lies below the scrolling part and still inside
        // the modal.
        EXPECT_GE(n->y0, body->Pos.y + body->Size.y) << n->label;
        EXPECT_LE(n->y1, w->InnerRect.Max.y) << n->label;
    }
    EXPECT_GE(line->y0, generate->y1);
    // Each entry in this list counts as a layout problem of the recorded frame, so the list has to
    // be empty.
    for (const LayoutProbeNote& n : layout_probe_notes()) ADD_FAILURE() << n.kind << " " << n.label;
    m.job_message[0] = '\0';
    frames(m);
}

// Opened by "Build Native Program…", with a page taller than the window, in
// the default launcher window and the smallest: the modal says what it
// does; its generate button, the way forward, is in view under the page
// that scrolls, and the button row under it stays inside the window.
TEST_F(WizardHeadless, native_build_page_shows_its_generate_button_and_keeps_its_row_in_the_window) {
    karvo_test::TempDir dir;
    const std::string d1 = (dir / "Demo (Disc 1).cue").string(), d2 = (dir / "Demo (Disc 2).cue").string();
    write_file(d1, 4096);
    write_file(d2, 4096);
    const VantoLauncherCDiscEntry roster[2] = {{1, "Disc 1", d1.c_str()}, {2, "Disc 2", d2.c_str()}};
    VantoLauncherCGameInfo gi = wizard_info();
    // Neither setup nor generation is required, so only the invitation set after the init brings
    // up the generate block on this page.
    gi.setup_required = gi.generate_required = 0;
    gi.toolchain_offered = 1;
    gi.toolchain_ready_fn = tools_ready;
    gi.disc_roster = roster;
    gi.disc_roster_count = 2;
    gi.generate_note = codegen::kTitleRoadNote;
    gi.generate_button = "Generate BIOS + game C & rebuild";
    for (const ImVec2 size : {ImVec2(1100, 880), ImVec2(820, 600)}) {
        SCOPED_TRACE(testing::Message() << size.x << "x" << size.y);
        ImGui::GetIO().DisplaySize = size;
        LauncherModel& m = model();
        // Initialised again for each size, because the end of the loop body withdraws the
        // invitation.
        init_model(m, gi);
        m.generate_invited = 1;
        m.toolchain_step_ok = 1;
        const std::string log = frames(m);
        EXPECT_EQ(log.find("setup exe"), std::string::npos) << log;
        EXPECT_NE(log.find("Build the native program"), std::string::npos) << log;
        ImGuiWindow* w = ImGui::FindWindowByName("###karvo_setup");
        ASSERT_NE(w, nullptr);
        // The visible title is what stands before ###. Checking it as a prefix leaves the id part
        // alone, and the id must stay fixed or ImGui would treat a new title as a new window.
        EXPECT_EQ(std::string(w->Name).rfind("Build Native Program###", 0), 0u) << w->Name;
        ImGuiWindow* body = body_of(w);
        ASSERT_NE(body, nullptr);
        ASSERT_GT(body->ScrollMax.y, 0.0f) << "the page fits; the case needs a taller one";
        // The lower edge of the modal must lie within the display height, or the button row could
        // be cut off in the 820x600 window.
        EXPECT_LE(w->Pos.y + w->Size.y, size.y);
        record_frame(m, theme_);
        const LayoutProbeNote* generate = layout_probe_find("Generate BIOS + game C & rebuild");
        ASSERT_NE(generate, nullptr);
        EXPECT_EQ(generate->window.find("##setup_body"), std::string::npos) << "it scrolls with the page";
        EXPECT_GE(generate->y0, body->Pos.y + body->Size.y);
        for (const char* label : {"Back", "Confirm BIOS and Disc", "Quit"}) {
            const LayoutProbeNote* b = layout_probe_find(label);
            ASSERT_NE(b, nullptr) << label;
            // Compares the top of each row button with the bottom of the generate button, so the
            // order holds at both sizes without fixed pixel values.
            EXPECT_GE(b->y0, generate->y1) << label << " is not under the generate button";
            EXPECT_LE(b->y1, w->InnerRect.Max.y) << label;
            EXPECT_LE(b->y1, size.y) << label;
        }
        for (const LayoutProbeNote& n : layout_probe_notes()) ADD_FAILURE() << n.kind << " " << n.label;
        // The first start's page keeps its own title.
        m.generate_invited = 0;
        EXPECT_EQ(wizard_window_title(&m), "First-run setup");
    }
}

// Drives the wizard through both steps by activating its items and checks the model after each.
// The steps build on each other, so their order matters.
TEST_F(WizardHeadless, buttons_act_on_the_model) {
    const WithReleaseAddress address;
    karvo_test::TempDir dir;
    // The second entry names a file that never exists. The search below must therefore find "Demo
    // (Disc 2).cue" by looking beside the first disc and not by using the roster's path.
    const std::string d1 = (dir / "Demo (Disc 1).cue").string(), d2 = (dir / "missing.cue").string();
    write_file(d1, 4096);
    const VantoLauncherCDiscEntry roster[2] = {{1, "Disc 1", d1.c_str()}, {2, "Disc 2", d2.c_str()}};
    VantoLauncherCGameInfo gi = wizard_info();
    gi.toolchain_offered = 1;
    gi.toolchain_ready_fn = tools_ready;
    gi.disc_roster = roster;
    gi.disc_roster_count = 2;
    LauncherModel& m = model();
    init_model(m, gi);
    m.toolchain_step_ok = 0;
    m.toolchain_download = 0;
    std::snprintf(m.job_message, sizeof m.job_message, "Toolchain install failed.");
    frames(m);
    // Ticking automatic download clears the old error; unticking keeps the line empty.
    click(m, "Download latest portable toolchain##tc");
    EXPECT_EQ(m.toolchain_download, 1);
    EXPECT_STREQ(m.job_message, "");
    std::snprintf(m.job_message, sizeof m.job_message, "Another failure.");
    // Unticking leaves the message alone, so "Another failure." is still there afterwards, and the
    // zip block comes back in the next frames.
    click(m, "Download latest portable toolchain##tc");
    EXPECT_EQ(m.toolchain_download, 0);
    EXPECT_STREQ(m.job_message, "Another failure.");
    EXPECT_NE(frames(m).find("Toolchain zip"), std::string::npos);
    // Media step: the disabled OpenBIOS button does nothing, "Find other discs"
    // reports, "Back" returns to the toolchain, "Quit" closes.
    m.toolchain_step_ok = 1;
    frames(m);
    // The media rows live in the scrolling child, so their ids are based on that window; "Back"
    // and "Quit" further down belong to the modal itself.
    click(m, "Use OpenBIOS##setup", true);
    EXPECT_STREQ(m.settings.bios_path, "");
    click(m, "Find other discs", true);
    EXPECT_STREQ(m.job_text, "No sibling disc images found next to the one you picked -- browse for them.");
    // The same button is pressed twice with only this file created in between, so the change from
    // nothing found to one more disc can come from the file alone.
    write_file(dir / "Demo (Disc 2).cue", 4096);
    click(m, "Find other discs", true);
    EXPECT_STREQ(m.job_text, "Located 1 more disc image(s).");
    EXPECT_EQ(launcher_model_discs_ready_count(&m), 2);
    // Set by hand to show that going back also withdraws an earlier skip. Otherwise the toolchain
    // step could be passed over again at once.
    m.toolchain_skipped = 1;
    click(m, "Back");
    EXPECT_EQ(m.toolchain_step_ok, 0);
    EXPECT_EQ(m.toolchain_skipped, 0);
    EXPECT_STREQ(m.job_text, "");
    EXPECT_STREQ(m.job_message, "");
    frames(m);
    click(m, "Quit");
    EXPECT_EQ(m.result, 2);
}

// ------------------------------------------------------- window goldens ----

class WizardWindow : public ::testing::Test {
protected:
    // The virtual display and the window are opened once for the whole suite, as starting them is
    // slow. Each test then gets its own ImGui context on the same window.
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        std::string why;
        if (!xvfb_->start(&why, "1280x1024x24", 300)) {
            ADD_FAILURE() << why;
            return;
        }
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // The variables above can be set only after the server has started and its display is
        // known. The cached environment has to be dropped before the window opens, or the platform
        // code could still use the old values.
        platform::env_reset_cache_for_tests();
        karvo_test::X11LeakPause pause;
        platform_ = new LauncherPlatform{};
        testing::internal::CaptureStderr();
        const bool opened = launcher_platform_open(platform_, "wizard", kW, kH);
        testing::internal::GetCapturedStderr();
        if (!opened) {
            ADD_FAILURE() << "the test window did not open";
            // A null platform_ is the sign of a failed start: the assertion in SetUp then fails
            // each test instead of drawing into a window that is not there.
            delete platform_;
            platform_ = nullptr;
            return;
        }
        // The window may reach its size some time after it is opened. This pumps events for up to
        // 100 x 5 ms, about half a second, and SetUp then checks the size that was reached.
        for (int i = 0; i < 100 && platform_->pixel_height != kH; ++i) {
            SDL_PumpEvents();
            SDL_Delay(5);
            launcher_platform_refresh_metrics(platform_);
        }
    }
    static void TearDownTestSuite() {
        // The window is closed before the server it lives on is deleted. The pointers are checked
        // because either may be null after a failed or skipped start.
        if (platform_) launcher_platform_close(platform_);
        delete platform_;
        platform_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        // The skip comes before the assertions, because without Xvfb platform_ is null as well and
        // a missing tool would be reported as a failure.
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(platform_, nullptr);
        ASSERT_EQ(platform_->pixel_width, kW);
        ASSERT_EQ(platform_->pixel_height, kH);
        ctx_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        {
            karvo_test::X11LeakPause pause;
            ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(platform_->window, platform_->context));
            ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        }
        // Reached only when both backends started. TearDown also runs after a skip or a failed
        // assertion, and this flag keeps it from shutting down what was never set up.
        backends_ = true;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        // Opening the window leaves events in the queue. They are dropped so that they cannot
        // change the first frames.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        g_picker = BuiltinPickerState{};
        launcher_ui::g_th = nullptr;
        if (backends_) {
            karvo_test::X11LeakPause pause;
            // The backends are shut down in reverse order and before the context is destroyed,
            // since they keep their data in it.
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        if (ctx_) ImGui::DestroyContext(ctx_);
    }

    template <class T>
    static T gl(const char* name) {
        // The function is looked up by name on each call and cast to the type the caller spells
        // out. Nothing checks that type, so it has to match the GL function's real signature.
        return reinterpret_cast<T>(psdl::GL_GetProcAddress(name));
    }

    void frames(LauncherModel& m, int n = 4) {
        for (int i = 0; i < n; ++i) {
            SDL_Event e;
            // Events are taken from the queue and dropped without being passed to ImGui, so no
            // stray input reaches the picture.
            while (SDL_PollEvent(&e)) {
            }
            {
                karvo_test::X11LeakPause pause;
                ImGui_ImplOpenGL3_NewFrame();
            }
            ImGui_ImplSDL2_NewFrame();
            ImGuiIO& io = ImGui::GetIO();
            // These values replace what the SDL backend has just filled in, so they must come
            // after its NewFrame and before ImGui's. The mouse is moved far outside so that no
            // item is drawn as hovered.
            io.DisplaySize = ImVec2(float(kW), float(kH));
            io.DisplayFramebufferScale = ImVec2(1, 1);
            io.MousePos = ImVec2(-1000, -1000);
            // The modal's backdrop fades in with time: a long fixed step makes it full at once.
            io.DeltaTime = 0.5f;
            ImGui::NewFrame();
            draw_setup_wizard_modal(&m, &theme_);
            ImGui::Render();
            karvo_test::X11LeakPause pause;
            gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kW, kH);
            gl<void (*)(float, float, float, float)>("glClearColor")(theme_.window_bg[0], theme_.window_bg[1],
                                                                     theme_.window_bg[2], 1.0f);
            gl<void (*)(unsigned)>("glClear")(0x4000);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
    }
    // Reads the picture back from GL after frames(). The buffers are never swapped there, so the
    // last drawn frame is still in the buffer that is read.
    static karvo_e2e::Frame capture() {
        karvo_e2e::Frame f;
        f.width = uint32_t(kW);
        f.height = uint32_t(kH);
        f.rgb.resize(size_t(kW) * size_t(kH) * 3);
        std::vector<uint8_t> rows(f.rgb.size());
        // With an alignment of 1, rows are packed without padding, so each takes exactly 800 x 3 =
        // 2400 bytes, as the copy below assumes.
        gl<void (*)(unsigned, int)>("glPixelStorei")(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        gl<void (*)(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(
            0, 0, kW, kH, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
        // GL delivers the bottom row first, while the frame is stored from the top. Row 0 is
        // therefore copied from row 959 and row 959 from row 0.
        for (int y = 0; y < kH; ++y)
            std::memcpy(&f.rgb[size_t(y) * kW * 3], &rows[size_t(kH - 1 - y) * kW * 3], size_t(kW) * 3);
        return f;
    }
    // The result is an empty string when the picture matches its golden, which is why the tests
    // compare with "". Output for a mismatch goes to the build folder, so the source tree stays
    // untouched.
    static std::string check(const karvo_e2e::Frame& f, const std::string& name) {
        return karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden", name,
                                       karvo_test::binary_dir() / "golden_failures");
    }

    // The window, the viewport and the goldens all depend on this size. Changing it means that
    // every golden of this suite has to be made again.
    static constexpr int kW = 800, kH = 960;
    static karvo_test::XvfbDisplay* xvfb_;
    static LauncherPlatform* platform_;

    ImGuiContext* ctx_ = nullptr;
    bool backends_ = false;
    LauncherTheme theme_{};
};

karvo_test::XvfbDisplay* WizardWindow::xvfb_ = nullptr;
LauncherPlatform* WizardWindow::platform_ = nullptr;

TEST_F(WizardWindow, toolchain_step_and_media_step) {
    LauncherModel& m = model();
    VantoLauncherCGameInfo gi = wizard_info();
    gi.toolchain_offered = 1;
    gi.toolchain_ready_fn = tools_ready;
    gi.generate_required = 1;
    init_model(m, gi);
    m.toolchain_step_ok = 0;
    m.toolchain_download = 0;
    frames(m);
    EXPECT_EQ(check(capture(), "launcher_setup_wizard_toolchain"), "");
    // The same model moves on to the media step by this one flag, and the four frames that follow
    // replace the earlier step completely before the capture.
    m.toolchain_step_ok = 1;
    frames(m);
    EXPECT_EQ(check(capture(), "launcher_setup_wizard_media"), "");
}

// The native build page with a verified disc: the generate button is the
// accent one, the confirm button in the row below a plain one.
TEST_F(WizardWindow, native_build_page) {
    karvo_test::TempDir dir;
    // The long fixed folder name fills the visible part of the path, so the random name of the
    // temporary folder does not get into the golden.
    const fs::path folder = dir / "wizard-golden-native-folder-with-a-long-fixed-name";
    fs::create_directories(folder);
    const std::string disc = (folder / "Demo.cue").string();
    write_file(disc, 4096);
    VantoLauncherCGameInfo gi = wizard_info();
    gi.setup_required = gi.generate_required = 0;
    gi.toolchain_offered = 1;
    gi.toolchain_ready_fn = tools_ready;
    gi.generate_note = codegen::kTitleRoadNote;
    gi.generate_button = "Generate BIOS + game C & rebuild";
    LauncherModel& m = model();
    init_model(m, gi);
    m.generate_invited = 1;
    m.toolchain_step_ok = 1;
    choose(m, disc);
    // The size label stands at "--" until the disc has been checked. Asserting this first
    // separates a selection that failed from a real change in the picture.
    ASSERT_STRNE(m.media_size_label, "--");
    frames(m);
    EXPECT_EQ(check(capture(), "launcher_setup_wizard_native_build"), "");
}

TEST_F(WizardWindow, two_disc_roster) {
    // The shown path is cut from the left inside this folder's long name, so
    // the temporary folder above it never reaches the picture.
    karvo_test::TempDir dir;
    const fs::path folder = dir / "wizard-golden-roster-folder-with-a-long-fixed-name";
    fs::create_directories(folder);
    const std::string d1 = (folder / "Demo (Disc 1).cue").string();
    const std::string d2 = (folder / "Demo (Disc 2).cue").string();
    // The second file is left out on purpose, so the golden shows a located and a missing disc
    // side by side.
    write_file(d1, 4096);
    const VantoLauncherCDiscEntry roster[2] = {{1, "Disc 1", d1.c_str()}, {2, "Disc 2", d2.c_str()}};
    VantoLauncherCGameInfo gi = wizard_info();
    gi.disc_roster = roster;
    gi.disc_roster_count = 2;
    LauncherModel& m = model();
    init_model(m, gi);
    frames(m);
    EXPECT_EQ(check(capture(), "launcher_setup_wizard_two_discs"), "");
}

}  // namespace
