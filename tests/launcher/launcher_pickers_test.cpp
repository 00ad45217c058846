// Desktop file dialogs: the zenity argument vectors, the filter check, and
// whole dialogs against a fake zenity on PATH that logs its argv and answers
// as told (a path, cancel, another exit code, or death by a signal).
#include "launcher/launcher_pickers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/env.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using Argv = std::vector<std::string>;

// An empty or null title falls back to a text chosen by kind, and a null label drops the "label |
// " part but keeps the patterns. Without patterns there is no filter option at all, even when a
// label is given, and Folder drops both.
TEST(LauncherPickerArgv, each_kind_builds_its_zenity_arguments) {
    // The gaps sit between two real patterns, so a builder that stopped at the first null or empty
    // entry would lose "*.bin".
    const char* cue[] = {"*.cue", "", nullptr, "*.bin"};
    struct Case {
        LauncherPickKind kind;
        const char* title;
        const char* const* patterns;
        // Bounds how many entries of patterns are read: with 1, the four-entry cue array yields
        // only "*.cue".
        int count;
        const char* desc;
        // Compared as a whole, so the order of the options counts too. It starts with the program
        // name, which the log of the fake zenity below does not hold.
        Argv want;
    } cases[] = {
        {LauncherPickKind::Open,
         "Select game file",
         cue,
         4,
         "Disc image",
         {"zenity", "--file-selection", "--title=Select game file",
          "--file-filter=Disc image | *.cue *.bin"}},
        {LauncherPickKind::Open,
         nullptr,
         cue,
         1,
         nullptr,
         {"zenity", "--file-selection", "--title=Select file", "--file-filter=*.cue"}},
        {LauncherPickKind::Open,
         "",
         nullptr,
         0,
         "ignored",
         {"zenity", "--file-selection", "--title=Select file"}},
        {LauncherPickKind::Save,
         nullptr,
         cue,
         1,
         "Card",
         {"zenity", "--file-selection", "--title=Save file", "--save", "--confirm-overwrite",
          "--file-filter=Card | *.cue"}},
        {LauncherPickKind::Folder,
         nullptr,
         cue,
         1,
         "x",
         {"zenity", "--file-selection", "--title=Select folder", "--directory"}},
        // Control characters of a title or label become spaces; the rest stays one value.
        {LauncherPickKind::Open,
         "a\tb\nc\"; $(touch x)",
         nullptr,
         0,
         nullptr,
         {"zenity", "--file-selection", "--title=a b c\"; $(touch x)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_picker_argv(c.kind, c.title, c.patterns, c.count, c.desc), c.want)
            << (c.title ? c.title : "(null)");
}

// Only the last extension of the file name counts, and it must match in full: ".cu" is too short,
// ".cuex" too long, and "game.cue.bak" ends in ".bak".
TEST(LauncherPickerFilter, extensions_match_case_insensitively_over_their_whole_length) {
    const char* cue[] = {"*.cue"};
    const char* any[] = {"*"};
    // Both "*" and "*.*" accept README, so "*.*" does not demand a dot in the name.
    const char* anydot[] = {"*.*"};
    // A pattern with nothing after its dot matches neither "game." nor "game".
    const char* bare[] = {"*."};
    // Null and empty entries are passed over rather than read as "allow everything": a.b is
    // refused with all four entries, while a.cue still gets as far as the last one.
    const char* holes[] = {nullptr, "", "*.bin", "*.CUE"};
    struct Case {
        const char* path;
        const char* const* patterns;
        int count;
        bool want;
    } cases[] = {
        {"/discs/GAME.CUE", cue, 1, true},     {"/discs/game.cue.bak", cue, 1, false},
        {"/discs/game.cu", cue, 1, false},     {"/discs/game.cuex", cue, 1, false},
        {"/discs.cue/README", cue, 1, false},  // the folder's dot is not the file's
        {"C:\\discs\\game.cue", cue, 1, true}, {"/discs/game.", bare, 1, false},
        {"/discs/game", bare, 1, false},       {"/discs/README", any, 1, true},
        {"/discs/README", anydot, 1, true},    {"/discs/a.b", holes, 4, false},
        {"/discs/a.cue", holes, 4, true},      {"/discs/a.bin", holes, 4, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_picker_filter_allows(c.path, c.patterns, c.count), c.want) << c.path;
}

// A fake zenity: argv goes to a log (values NUL-separated, calls ended by
// "\x01\n"); the answer file goes to standard output; the code file says how
// to end ("kill" dies by SIGKILL).
class FakeZenity : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object. PATH and the working directory are saved
    // before they are changed, so TearDown can put both back.
    void SetUp() override {
        bin_ = dir_ / "bin";
        work_ = dir_ / "work";
        fs::create_directories(bin_);
        fs::create_directories(work_);
        const fs::path script = bin_ / "zenity";
        // The arguments are logged first, so a run that ends by a signal still leaves its record.
        // A --warning call exits 0 before the answer and the code are read, so the message box
        // after a refused choice ends normally whatever the case has set. The stream is a
        // temporary, closed at the end of the statement, so the script is complete before it is
        // made executable.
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
        // getenv may return null, from which no std::string can be built. The old PATH stays
        // behind the fake's folder because the script itself needs cat from it.
        old_path_ = p ? p : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
        // Dialogs run with the empty work_ as the current directory, so a file that a title
        // managed to create by a relative name would show up there.
        old_cwd_ = fs::current_path();
        fs::current_path(work_);
    }
    // Leaves work_ before the members, dir_ among them, are destroyed.
    void TearDown() override {
        fs::current_path(old_cwd_);
        ::setenv("PATH", old_path_.c_str(), 1);
    }
    // Both files are replaced and closed before this returns, so the next dialog reads them
    // complete. They stay in force until the next call, so one answer can serve several dialogs.
    void answer(const std::string& text, const std::string& code) {
        std::ofstream(dir_ / "answer", std::ios::binary) << text;
        std::ofstream(dir_ / "code") << code;
    }
    // Returns the calls logged since the last time and deletes the log, so that each case counts
    // only its own. If zenity never ran there is no log: the stream yields nothing, the loop is
    // skipped, and removing a missing file is not an error.
    std::vector<Argv> calls() {
        std::ifstream in(dir_ / "log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string all = ss.str();
        std::vector<Argv> out;
        size_t at = 0;
        while (at < all.size()) {
            // The marker needs the \x01 byte before the newline, so a plain newline inside a
            // value, as in the warning text, does not end the call.
            const size_t end = all.find("\x01\n", at);
            if (end == std::string::npos) break;
            Argv a;
            size_t i = at;
            while (i < end) {
                const size_t z = all.find('\0', i);
                // The script writes a NUL after each value, the last one included, so z stays
                // below end. For "--a", NUL, "b", NUL the marker is at 6: the values are cut at 3
                // and 5, then i is 6 and the loop stops.
                a.push_back(all.substr(i, z - i));
                i = z + 1;
            }
            out.push_back(a);
            // Steps over the two bytes of the marker.
            at = end + 2;
        }
        fs::remove(dir_ / "log");
        return out;
    }

    karvo_test::TempDir dir_;
    fs::path bin_, work_, old_cwd_;
    std::string old_path_;
};

// Exit code 1 counts as a cancel and gives 0, while another nonzero code or a signal gives
// kLauncherPickFailed. In the "exit 5" case a good path was printed, yet the code decides and the
// path is dropped. Of the refused answers only the wrong type raises a warning.
TEST_F(FakeZenity, answers_become_chosen_cancelled_refused_or_failed) {
    const char* cue[] = {"*.cue"};
    struct Case {
        const char* name;
        std::string answer, code;
        int want;
        const char* want_path;
        bool warned;
    } cases[] = {
        {"chosen", "/discs/GAME.CUE\n", "0", 1, "/discs/GAME.CUE", false},
        {"wrong type", "/discs/game.bin\n", "0", 0, "", true},
        {"cancel", "", "1", 0, "", false},
        {"empty answer", "\n", "0", 0, "", false},
        {"two lines", "/discs/a.cue\n/discs/b.cue\n", "0", 0, "", false},
        {"too long", "/" + std::string(600, 'a') + ".cue\n", "0", 0, "", false},
        {"exit 5", "/discs/a.cue\n", "5", kLauncherPickFailed, "", false},
        {"killed", "", "kill", kLauncherPickFailed, "", false},
    };
    for (const Case& c : cases) {
        answer(c.answer, c.code);
        // The old text shows that each outcome other than a choice empties the buffer instead of
        // leaving it alone.
        char buf[512] = "stale";
        EXPECT_EQ(launcher_try_pick_file("Select game file", cue, 1, "Disc", buf, sizeof buf), c.want)
            << c.name;
        EXPECT_STREQ(buf, c.want_path) << c.name;
        // Read in each round, since records left behind would be counted in the next case.
        const std::vector<Argv> log = calls();
        ASSERT_EQ(log.size(), c.warned ? 2u : 1u) << c.name;
        // The second call is the message box, which takes over the title of the picker.
        if (c.warned) {
            EXPECT_EQ(log[1],
                      (Argv{"--warning", "--no-markup", "--title=Select game file",
                            "--text=That file type is not allowed for this picker.\nPlease choose a file "
                            "matching the filter (for PlayStation discs, select the .cue sheet)."}))
                << c.name;
        }
    }
}

TEST_F(FakeZenity, a_long_path_is_refused_whole_with_a_message) {
    const std::string path = "/" + std::string(520, 'p');
    answer(path + "\n", "0");
    // Larger than the 521-character path, so the refusal comes from the picker's own limit and not
    // from the size of this buffer.
    char buf[1024];
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "");
    EXPECT_NE(err.find("[launcher] path too long: " + path + "\n"), std::string::npos) << err;
    // 511 characters still fit.
    answer(std::string(511, 'q') + "\n", "0");
    // 511 characters and the terminator make 512 bytes. The answer is not a real folder, so the
    // picker does not check that it exists.
    EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), std::string(511, 'q'));
}

// The title holds what a shell would act on: a closing quote, a command substitution, a newline
// and backticks. Only the newline changes, to a space; the rest must arrive literally.
TEST_F(FakeZenity, a_hostile_title_is_one_argv_value_and_runs_nothing) {
    answer("", "1");
    char buf[64];
    EXPECT_EQ(launcher_try_pick_save_file("\"; $(touch x)\n`touch y`", nullptr, 0, nullptr, buf, sizeof buf),
              0);
    const std::vector<Argv> log = calls();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (Argv{"--file-selection", "--title=\"; $(touch x) `touch y`", "--save",
                            "--confirm-overwrite"}));
    // Both touch commands use relative names, so they would have written into the current
    // directory, which is work_.
    EXPECT_FALSE(fs::exists(work_ / "x"));
    EXPECT_FALSE(fs::exists(work_ / "y"));
}

// The try forms answer -1 for a null buffer or a size of 0, where the plain form answers 0. Exit
// code 7 shows the same split: through a plain form a caller cannot tell a failed dialog from a
// cancelled one.
TEST_F(FakeZenity, plain_forms_and_missing_buffers) {
    answer("/discs/a.cue\n", "0");
    char buf[64];
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 64), -1);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, 0), -1);
    EXPECT_EQ(launcher_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 64), 0);
    // The caller passes no filter here, and a .cue path is accepted.
    EXPECT_EQ(launcher_pick_rom(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/discs/a.cue");
    answer("", "7");
    EXPECT_EQ(launcher_pick_save_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf),
              kLauncherPickFailed);
    calls();
}

// The folder named "empty" is never created, so no program can be found through PATH. Once PATH is
// put back the answer must turn to 1 within the same process, so availability may not be
// remembered from the first query.
TEST_F(FakeZenity, without_zenity_on_path_the_dialogs_fail_over) {
    ::setenv("PATH", (dir_ / "empty").c_str(), 1);
    EXPECT_EQ(launcher_native_file_picker_available(), 0);
    char buf[64];
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), kLauncherPickFailed);
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    EXPECT_EQ(launcher_native_file_picker_available(), 1);
}

// Unset, empty, "0" and "false" keep the self-test off; "no" is not among the off words and starts
// it. The result is 0 both for a cancel (exit 1) and for a failure (exit 3), and only the
// builtin_fallback line tells them apart.
TEST_F(FakeZenity, self_test_runs_unless_switched_off_and_reports_the_dialog) {
    struct Case {
        const char* value;  // null: unset
        std::string answer, code;
        const char* want;  // null: does not run
    } cases[] = {
        {nullptr, "", "0", nullptr},
        {"", "", "0", nullptr},
        {"0", "", "0", nullptr},
        {"false", "", "0", nullptr},
        {"no", "/discs/a.cue\n", "0",
         "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/discs/a.cue]\n"
         "[picker-selftest] builtin_fallback=no\n"},
        {"1", "", "1",
         "[picker-selftest] native_available=1\n[picker-selftest] result=0 path=[]\n"
         "[picker-selftest] builtin_fallback=no\n"},
        {"1", "", "3",
         "[picker-selftest] native_available=1\n[picker-selftest] result=0 path=[]\n"
         "[picker-selftest] builtin_fallback=yes\n"},
    };
    for (const Case& c : cases) {
        if (c.value)
            ::setenv("VANTO_UI_PICKER_SELFTEST", c.value, 1);
        else
            ::unsetenv("VANTO_UI_PICKER_SELFTEST");
        // Must come after the variable is changed and before the self-test reads it, or a value
        // kept from the previous case could be used.
        platform::env_reset_cache_for_tests();
        answer(c.answer, c.code);
        testing::internal::CaptureStdout();
        const int ran = launcher_file_picker_selftest();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ran, c.want ? 1 : 0) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(out, c.want ? c.want : "") << (c.value ? c.value : "(unset)");
        // A self-test that is off must not open a dialog either. Reading the calls also clears the
        // log for the next case.
        EXPECT_EQ(calls().size(), c.want ? 1u : 0u);
    }
    ::unsetenv("VANTO_UI_PICKER_SELFTEST");
    platform::env_reset_cache_for_tests();
}

// A folder exists but is not a regular file, so it gives 0 like a missing path and an empty value.
TEST(LauncherDiscHint, only_an_existing_regular_file_is_proposed) {
    karvo_test::TempDir dir;
    std::ofstream(dir / "game.cue") << "FILE";
    struct Case {
        std::string value;
        int want;
    } cases[] = {
        {(dir / "game.cue").string(), 1},
        {dir.path().string(), 0},
        {(dir / "missing.cue").string(), 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        ::setenv("VANTO_DISC_HINT", c.value.c_str(), 1);
        platform::env_reset_cache_for_tests();
        // Left unset on purpose of the last check: for a refused hint the buffer must hold an
        // empty string, so the function has to write the terminator even when it returns 0.
        char buf[512];
        EXPECT_EQ(launcher_disc_hint(buf, sizeof buf), c.want) << c.value;
        EXPECT_EQ(std::string(buf), c.want ? c.value : "") << c.value;
    }
    ::unsetenv("VANTO_DISC_HINT");
    platform::env_reset_cache_for_tests();
}

}  // namespace
