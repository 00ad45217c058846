// Picker requests against a fake zenity on PATH that logs its argv and
// answers as told: each kind's arguments, chosen and cancelled answers, and
// every failure (another exit code, death by a signal, no zenity, a kind
// the desktop cannot show) handing the request to the built-in picker.
#include "launcher/screens/picker_requests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "launcher/launcher_model.h"
#include "launcher/screens/builtin_picker.h"
#include "platform/env.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using Argv = std::vector<std::string>;

// What a callback received: nothing yet, null, or a path.
struct Answer {
    // Tells a callback that never ran from one that ran with null, since path is nullopt in both
    // cases.
    int calls = 0;
    std::optional<std::string> path;
    // The returned callback holds a pointer to this Answer, so the Answer must stay in place for
    // as long as the request can still be answered, including while it waits in g_picker. The path
    // is copied into a string, so nothing relies on p after the call returns.
    PickCallback callback() {
        return [this](const char* p) {
            ++calls;
            path = p ? std::optional<std::string>(p) : std::nullopt;
        };
    }
};

// The fake zenity: argv to a log (values NUL-separated, calls ended by
// "\x01\n"), the answer file to standard output, the code file for how to
// end ("kill" dies by SIGKILL).
class PickRequests : public ::testing::Test {
protected:
    // Order matters here: the directories exist before the script is written, and the old PATH and
    // working directory are saved before they are replaced, because TearDown restores from those
    // copies.
    void SetUp() override {
        bin_ = dir_ / "bin";
        work_ = dir_ / "work";
        fs::create_directories(bin_);
        fs::create_directories(work_);
        const fs::path script = bin_ / "zenity";
        // The arguments are logged before anything can end the script, so a run that fails or
        // kills itself still counts as a call. A --warning run exits 0 without printing the
        // answer. The answer is printed before the code is looked at, so even "5" and "kill" runs
        // leave a path on standard output. The stream is a temporary, closed at the end of this
        // statement, so the script is complete before it is made executable.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "d='"
                              << dir_.path().string()
                              << "'\n"
                                 "printf '%s\\0' \"$@\" >> \"$d/log\"\n"
                                 "printf '\\001\\n' >> \"$d/log\"\n"
                                 "case \"$1\" in --warning) exit 0;; esac\n"
                                 "[ -f \"$d/answer\" ] && cat \"$d/answer\"\n"
                                 "code=$(cat \"$d/code\" 2>/dev/null || echo 0)\n"
                                 "[ \"$code\" = kill ] && kill -9 $$\n"
                                 "exit \"$code\"\n";
        ::chmod(script.c_str(), 0755);
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        use_fake(true);
        old_cwd_ = fs::current_path();
        // A relative path touched by a child process lands in work_, which is where the hostile
        // title test looks for stray files.
        fs::current_path(work_);
        // The flag and the picker state are globals that outlive a test, so they are reset both
        // here and in TearDown.
        g_native_picker_failed = false;
        g_picker = BuiltinPickerState();
        ::unsetenv("VANTO_DISC_HINT");
        // Comes after the variable is removed, so that a value cached earlier is not used in its
        // place.
        platform::env_reset_cache_for_tests();
    }
    void TearDown() override {
        // Leaves work_ before dir_ is destroyed, which happens after TearDown when the fixture's
        // members go.
        fs::current_path(old_cwd_);
        ::setenv("PATH", old_path_.c_str(), 1);
        g_native_picker_failed = false;
        g_picker = BuiltinPickerState();
        ::unsetenv("VANTO_DISC_HINT");
        platform::env_reset_cache_for_tests();
    }
    // On puts bin_ in front of the old PATH, so the fake hides an installed zenity while the
    // script still finds cat. Off replaces PATH altogether with a directory the fixture does not
    // create, so an installed zenity cannot be found either.
    void use_fake(bool on) {
        ::setenv("PATH", on ? (bin_.string() + ":" + old_path_).c_str() : (dir_ / "empty").c_str(), 1);
    }
    // Both files are overwritten and then stay, so one answer serves every dialog run until the
    // next call.
    void answer(const std::string& text, const std::string& code) {
        std::ofstream(dir_ / "answer", std::ios::binary) << text;
        std::ofstream(dir_ / "code") << code;
    }
    // Returns the runs logged since the previous call, oldest first, and deletes the log, so each
    // count starts from zero. With no log the stream reads nothing and the result is empty.
    std::vector<Argv> calls() {
        std::ifstream in(dir_ / "log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string all = ss.str();
        std::vector<Argv> out;
        size_t at = 0;
        while (at < all.size()) {
            const size_t end = all.find("\x01\n", at);
            if (end == std::string::npos) break;
            Argv a;
            // The script ends each value with NUL, so "--file-selection\0--title=T\0" followed by
            // the marker gives two values, and i then stands exactly on end, which stops the loop.
            for (size_t i = at; i < end;) {
                const size_t z = all.find('\0', i);
                a.push_back(all.substr(i, z - i));
                i = z + 1;
            }
            out.push_back(a);
            // Skips the two marker bytes, \x01 and the newline.
            at = end + 2;
        }
        fs::remove(dir_ / "log");
        return out;
    }
    // Title and label must not be null here, as they are assigned to strings; null ones are tested
    // through ui_pick_file. Fields not set here keep their defaults.
    static PickRequest request(int kind, const char* title, std::vector<std::string> patterns,
                               const char* label, PickCallback cb) {
        PickRequest r;
        r.kind = kind;
        r.title = title;
        r.patterns = std::move(patterns);
        r.filter_label = label;
        r.on_pick = std::move(cb);
        return r;
    }

    karvo_test::TempDir dir_;
    fs::path bin_, work_, old_cwd_;
    std::string old_path_;
};

TEST_F(PickRequests, each_kind_reaches_its_dialog_and_the_callback_gets_the_answer) {
    struct Case {
        const char* name;
        // 0 opens a file, 1 saves one and 2 chooses a folder.
        int kind;
        const char* title;
        std::vector<std::string> patterns;
        const char* label;
        std::string answer, code;
        // The arguments after the program name, since the script logs "$@".
        Argv want_argv;
        std::optional<std::string> want;
    } cases[] = {
        {"open with a filter",
         0,
         "Select game file",
         {"*.cue", "*.chd"},
         "Disc image",
         "/discs/GAME.CUE\n",
         "0",
         {"--file-selection", "--title=Select game file", "--file-filter=Disc image | *.cue *.chd"},
         "/discs/GAME.CUE"},
        {"open, defaults",
         0,
         "",
         {},
         "",
         "/discs/any\n",
         "0",
         {"--file-selection", "--title=Select file"},
         "/discs/any"},
        {"patterns without a label",
         0,
         "T",
         {"*.bin"},
         "",
         "",
         "1",
         {"--file-selection", "--title=T", "--file-filter=*.bin"},
         std::nullopt},
        {"save",
         1,
         "",
         {"*.mcd"},
         "Memory card",
         "/cards/new.mcd\n",
         "0",
         {"--file-selection", "--title=Save file", "--save", "--confirm-overwrite",
          "--file-filter=Memory card | *.mcd"},
         "/cards/new.mcd"},
        {"folder ignores patterns",
         2,
         "",
         {"*.x"},
         "X",
         "/games\n",
         "0",
         {"--file-selection", "--title=Select folder", "--directory"},
         "/games"},
        {"cancelled folder",
         2,
         "Pick",
         {},
         "",
         "",
         "1",
         {"--file-selection", "--title=Pick", "--directory"},
         std::nullopt},
        {"wrong type is a cancel",
         0,
         "Select game file",
         {"*.cue"},
         "",
         "/discs/a.bin\n",
         "0",
         {"--file-selection", "--title=Select game file", "--file-filter=*.cue"},
         std::nullopt},
        {"two lines are a cancel",
         0,
         "",
         {},
         "",
         "/a\n/b\n",
         "0",
         {"--file-selection", "--title=Select file"},
         std::nullopt},
        {"a long path is a cancel, never cut",
         2,
         "",
         {},
         "",
         "/" + std::string(600, 'p') + "\n",
         "0",
         {"--file-selection", "--title=Select folder", "--directory"},
         std::nullopt},
    };
    for (Case& c : cases) {
        answer(c.answer, c.code);
        Answer got;
        testing::internal::CaptureStderr();
        ui_pick(nullptr, request(c.kind, c.title, c.patterns, c.label, got.callback()));
        testing::internal::GetCapturedStderr();
        const std::vector<Argv> log = calls();
        // At least one, not exactly one, because the fake logs --warning runs too; the picker
        // dialog has to be the first entry. The assertion also guards log[0].
        ASSERT_GE(log.size(), 1u) << c.name;
        EXPECT_EQ(log[0], c.want_argv) << c.name;
        EXPECT_EQ(got.calls, 1) << c.name;
        EXPECT_EQ(got.path, c.want) << c.name;
        // A refused answer, such as a.bin against *.cue or the 601-character path, counts as a
        // cancel: the callback gets null once, and neither the built-in picker nor the failure
        // flag is touched.
        EXPECT_FALSE(g_picker.open) << c.name;
        EXPECT_FALSE(g_native_picker_failed) << c.name;
    }
}

TEST_F(PickRequests, a_request_without_a_callback_is_answered_quietly) {
    answer("/discs/a.cue\n", "0");
    ui_pick(nullptr, request(0, "", {}, "", nullptr));
    answer("", "1");
    ui_pick(nullptr, request(1, "", {}, "", nullptr));
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_FALSE(g_picker.open);
}

TEST_F(PickRequests, failures_hand_the_request_to_the_built_in_picker_and_the_flag_stays) {
    // Without zenity no dialog ran, so none failed: the game panel keeps
    // saying that no desktop picker was found.
    struct Case {
        const char* name;
        int kind;
        std::string code;  // "" : no zenity on PATH
        // How many zenity runs the log must show. Kind 3 expects none and yet sets the flag, while
        // a missing zenity expects none and leaves it clear.
        size_t dialogs;
        bool failed;
    } cases[] = {
        {"exit 5", 0, "5", 1, true},
        {"killed", 1, "kill", 1, true},
        {"no zenity", 2, "", 0, false},
        {"kind 3", 3, "0", 0, true},
    };
    for (const Case& c : cases) {
        // The flag is sticky, so without this the true left by "killed" would fail the "no zenity"
        // case.
        g_native_picker_failed = false;
        use_fake(!c.code.empty());
        answer("/discs/a.cue\n", c.code.empty() ? "0" : c.code);
        Answer got;
        testing::internal::CaptureStderr();
        ui_pick(nullptr, request(c.kind, "Find it", {"*.cue", "*.bin"}, "Disc", got.callback()));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(calls().size(), c.dialogs) << c.name;
        EXPECT_EQ(g_native_picker_failed, c.failed) << c.name;
        // The request lives on in the built-in picker, callback and all.
        ASSERT_TRUE(g_picker.open) << c.name;
        EXPECT_EQ(g_picker.kind, c.kind) << c.name;
        EXPECT_STREQ(g_picker.title, "Find it") << c.name;
        EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.cue", "*.bin"})) << c.name;
        EXPECT_EQ(g_picker.filter_label, "Disc") << c.name;
        // In the "exit 5" and "killed" cases the dialog had already printed /discs/a.cue, and that
        // path must not reach the callback. The built-in picker then answers with b.cue, so the
        // two cannot be confused.
        EXPECT_EQ(got.calls, 0) << c.name;
        builtin_picker_finish("/discs/b.cue");
        EXPECT_EQ(got.calls, 1) << c.name;
        EXPECT_EQ(got.path, std::optional<std::string>("/discs/b.cue")) << c.name;
        EXPECT_FALSE(g_picker.open) << c.name;

        // A later working dialog answers as usual; the flag is never cleared.
        use_fake(true);
        answer("/discs/c.cue\n", "0");
        Answer next;
        ui_pick(nullptr, request(0, "", {}, "", next.callback()));
        // Drops the log of this extra dialog; otherwise the "killed" case would count two runs
        // where it expects one.
        calls();
        EXPECT_EQ(next.path, std::optional<std::string>("/discs/c.cue")) << c.name;
        EXPECT_EQ(g_native_picker_failed, c.failed) << c.name;
    }
}

TEST_F(PickRequests, hostile_titles_and_patterns_are_single_argv_values) {
    answer("", "1");
    Answer got;
    // The newline in the title and the tab in the label each become a space, while quotes,
    // semicolons, $( ) and the label's own bar arrive unchanged.
    ui_pick_file(nullptr, "\"; $(touch x)\n`touch y`", {"*.cue;touch z", "$(touch w)"}, "a|b\tc",
                 got.callback());
    const std::vector<Argv> log = calls();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (Argv{"--file-selection", "--title=\"; $(touch x) `touch y`",
                            "--file-filter=a|b c | *.cue;touch z $(touch w)"}));
    for (const char* f : {"x", "y", "z", "w"}) EXPECT_FALSE(fs::exists(work_ / f)) << f;
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.path, std::nullopt);
}

TEST_F(PickRequests, file_and_folder_builders) {
    answer("/discs/a.cue\n", "0");
    Answer file, folder;
    // A null title falls back to the default for its kind, and a null label leaves the bare
    // patterns without the " | " separator.
    ui_pick_file(nullptr, nullptr, {"*.cue"}, nullptr, file.callback());
    ui_pick_folder(nullptr, "Where", folder.callback());
    const std::vector<Argv> log = calls();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (Argv{"--file-selection", "--title=Select file", "--file-filter=*.cue"}));
    EXPECT_EQ(log[1], (Argv{"--file-selection", "--title=Where", "--directory"}));
    EXPECT_EQ(file.path, std::optional<std::string>("/discs/a.cue"));
    EXPECT_EQ(folder.path, std::optional<std::string>("/discs/a.cue"));
}

TEST_F(PickRequests, game_media_requests_start_at_the_selected_file_or_the_hint) {
    // Both files must really exist, because a selection missing from disk, like gone.cue, is
    // passed over for the hint.
    std::ofstream(work_ / "chosen.cue") << "FILE";
    std::ofstream(work_ / "hint.cue") << "FILE";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    // The null entry is skipped, so a count of 3 yields two patterns.
    const char* pats[] = {"*.cue", nullptr, "*.chd"};
    struct Case {
        const char* name;
        bool with_model;
        std::string media, hint;
        std::string want;
    } cases[] = {
        {"selected file", true, (work_ / "chosen.cue").string(), (work_ / "hint.cue").string(),
         (work_ / "chosen.cue").string()},
        {"missing selection takes the hint", true, (work_ / "gone.cue").string(),
         (work_ / "hint.cue").string(), (work_ / "hint.cue").string()},
        {"a folder is no selection", true, work_.string(), "", ""},
        {"no model", false, "", (work_ / "hint.cue").string(), (work_ / "hint.cue").string()},
        {"a hint naming a folder", false, "", work_.string(), ""},
    };
    for (const Case& c : cases) {
        std::snprintf(m->media_path, sizeof m->media_path, "%s", c.media.c_str());
        ::setenv("VANTO_DISC_HINT", c.hint.c_str(), 1);
        // The hint changes with each case, so the cache is dropped before the request reads it.
        platform::env_reset_cache_for_tests();
        PickRequest r = rom_pick_request(c.with_model ? m.get() : nullptr, "", pats, 3, "Discs", true);
        EXPECT_EQ(r.initial_path, c.want) << c.name;
        EXPECT_EQ(r.kind, 0) << c.name;
        EXPECT_EQ(r.title, "Select game file") << c.name;
        EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.cue", "*.chd"})) << c.name;
        EXPECT_EQ(r.filter_label, "Discs") << c.name;
        EXPECT_TRUE(r.in_wizard) << c.name;
        EXPECT_FALSE(r.on_pick) << c.name;
    }
    // A null list gives no patterns even though the count says 4, and a null label becomes an
    // empty string.
    PickRequest bare = rom_pick_request(nullptr, "Pick", nullptr, 4, nullptr, false);
    EXPECT_EQ(bare.title, "Pick");
    EXPECT_TRUE(bare.patterns.empty());
    EXPECT_TRUE(bare.filter_label.empty());
}

TEST_F(PickRequests, a_chosen_game_file_becomes_the_media_and_a_cancel_changes_nothing) {
    const std::string disc = (work_ / "GAME.CUE").string();
    std::ofstream(disc) << "FILE \"GAME.BIN\" BINARY\n";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    const std::string before = m->media_path;
    const char* pats[] = {"*.cue"};
    answer("", "1");
    request_rom_picker(m.get(), "Select Disc", pats, 1, "Disc image", false);
    // Checked right after the call because a zenity answer is delivered before request_rom_picker
    // returns.
    EXPECT_EQ(std::string(m->media_path), before);
    answer(disc + "\n", "0");
    request_rom_picker(m.get(), "Select Disc", pats, 1, "Disc image", false);
    EXPECT_EQ(std::string(m->media_path), disc);
    const std::vector<Argv> log = calls();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], (Argv{"--file-selection", "--title=Select Disc", "--file-filter=Disc image | *.cue"}));

    // Through the built-in picker the answer arrives later, the same way.
    use_fake(false);
    request_rom_picker(m.get(), "Select Disc", pats, 1, "Disc image", false);
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.name, disc.c_str());  // starts at the selected file
    // Null is the built-in picker's cancel, so the disc chosen earlier stays.
    builtin_picker_finish(nullptr);
    EXPECT_EQ(std::string(m->media_path), disc);
}

TEST_F(PickRequests, the_lobby_asks_for_the_game_media_by_its_noun_and_patterns) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    const char* game[] = {"*.cue"};
    static const char* const profile[] = {"*.sfc", "*.smc"};
    // Works on a copy, so the profile the model came with is not changed.
    SystemProfile prof = *m->profile;
    prof.media_patterns = profile;
    prof.media_pattern_count = 2;
    prof.media_filter_label = "Cartridge";
    struct Case {
        const char* noun;
        bool game_list, profile_list;
        // The game's own list wins over the profile's, and the label follows the list: "Game" is
        // set in every case but shows only in the first. With neither list there is no filter
        // argument. An empty or null noun becomes "ROM", and the long one is cut so that the title
        // holds 63 characters, 7 for "Select " and 56 of the noun.
        Argv want;
    } cases[] = {
        {"Disc", true, true, {"--file-selection", "--title=Select Disc", "--file-filter=Game | *.cue"}},
        {"",
         false,
         true,
         {"--file-selection", "--title=Select ROM", "--file-filter=Cartridge | *.sfc *.smc"}},
        {nullptr, false, false, {"--file-selection", "--title=Select ROM"}},
        {"A very long noun that goes on and on past what a title holds, really",
         false,
         false,
         {"--file-selection", "--title=Select A very long noun that goes on and on past what a title h"}},
    };
    for (const Case& c : cases) {
        m->media_noun = c.noun;
        m->game_media_patterns = c.game_list ? game : nullptr;
        m->game_media_pattern_count = c.game_list ? 1 : 0;
        m->game_media_filter_label = "Game";
        prof.media_pattern_count = c.profile_list ? 2 : 0;
        m->profile = &prof;
        answer("", "1");
        lobby_pick_game_rom(m.get());
        const std::vector<Argv> log = calls();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], c.want) << (c.noun ? c.noun : "(null)");
    }
    lobby_pick_game_rom(nullptr);  // no model: nothing to ask for
    // The loop has already emptied the log, so an entry here could only come from the null call.
    EXPECT_TRUE(calls().empty());
}

}  // namespace
