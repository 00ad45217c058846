// Code-generation host and launcher model: progress lines and output tail,
// loop-breaker window, build paths, disc roster, side files, job kinds on the
// real job thread, the generate job against a fake generator, both deferred
// rebuild files against goldens, and the shell twin run for real.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "launcher/karvo_codegen_host.h"
#include "launcher/launcher_model.h"
#include "platform/process.h"
#include "support/test_paths.h"
#include "tests/launcher/codegen_fixture.h"

namespace fs = std::filesystem;
using namespace codegen;
using codegen_test::read_file;
using codegen_test::write_file;

namespace {

// Configuration the tests below share, filled by position, so the order must follow the
// declaration of CodegenConfig. The variable names are this test's own, so a value set for a real
// title has no effect. Three entries show up in many expectations: generated/GAME_dispatch.c is
// the sentinel that tells whether the sources exist, build-release is the build folder used when
// no other is found, and Testgame_Bin is the program name used when the build has published none.
const CodegenConfig kTestCfg = {
    "Testgame",
    "CGTEST_PROJECT_ROOT",
    "CGTEST_BUILD_DIR",
    "CGTEST_FORCE_SETUP",
    "karvo/karvo_cli.py",
    "game.toml",
    "game.toml",
    "generated/GAME_dispatch.c",
    "build-release",
    "psx-runtime",
    "Testgame_Bin",
    nullptr,
    nullptr,
    nullptr,
};

// Host state pointing at one project root; nothing else set.
void reset_host(const fs::path& root) {
    // The reset comes first, so that each case starts from the values copied in below and nothing
    // is left over from an earlier test.
    codegen_state_reset();
    g_cfg = &kTestCfg;
    // The globals are fixed character arrays, so sizeof gives their capacity. An empty root is a
    // valid argument here: the build path test uses it to get a host without a project.
    copy_text(g_project_root, sizeof g_project_root, root.c_str());
    copy_text(g_display, sizeof g_display, "Testgame");
    copy_text(g_cmake_target, sizeof g_cmake_target, "psx-runtime");
    copy_text(g_exe_basename, sizeof g_exe_basename, "Testgame_Bin");
}

// One recorded progress call. The text is held as a string of its own, so a check after the job
// does not depend on how long the callback's pointer stayed valid.
struct Call {
    float fraction;
    std::string text;  // "<null>" for a null text
};

// Progress callback that appends to the vector behind user, which must be a std::vector<Call>; the
// cast is unchecked. Null is mapped to a marker because building a std::string from null is
// undefined, and because tests must tell a null text from an empty one.
void record_cb(void* user, float f, const char* t) {
    static_cast<std::vector<Call>*>(user)->push_back({f, t ? t : "<null>"});
}

}  // namespace

// ---------------------------------------------------------- progress lines ----

TEST(CodegenProgressLines, json_lines_become_progress_calls) {
    // One output line and the calls it must cause, in order. An empty list means that the line
    // must cause no call.
    struct Case {
        const char* line;
        std::vector<Call> want;
    };
    const Case cases[] = {
        {R"({"event":"phase","phase":"lift","pct": 0.5})", {{0.5f, "lift"}}},
        {R"({"event":"phase","phase":"lift","message":"Lifting code","pct":0.25})",
         {{0.25f, "Lifting code"}}},
        {R"({"event":"phase"})", {{-1.0f, "<null>"}}},
        {R"({"event":"phase","phase":"x","pct":"soon"})", {{-1.0f, "x"}}},
        {R"({"event": "phase","phase":"lift","pct":0.5})", {}},
        {R"({"event":"log","message":""})", {}},
        {R"({"event":"log","message":"say \"hi\" \\ \n"})", {{-1.0f, "say \"hi\" \\ n"}}},
        {R"({"event":"error","message":"boom"})", {{-1.0f, "boom"}}},
        {R"({"event":"other","message":"ignored"})", {}},
        {R"(plain text "event":"log","message":"no brace")", {}},
    };
    for (const Case& c : cases) {
        std::vector<Call> got;
        handle_progress_line(c.line, record_cb, &got);
        // Fatal on purpose: the loop below indexes the expected calls by the number received, so
        // the two sizes must agree first.
        ASSERT_EQ(got.size(), c.want.size()) << c.line;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].fraction, c.want[i].fraction) << c.line;
            EXPECT_EQ(got[i].text, c.want[i].text) << c.line;
        }
    }
}

// A result event works through host state instead of the callback, so null is passed for it. The
// bin folder is stored as given, and its parent is published as KARVO_TOOLCHAIN_DIR in the host's
// view of the environment: for tc/bin the variable holds tc.
TEST(CodegenProgressLines, result_event_adopts_existing_toolchain_bin_without_callback) {
    karvo_test::TempDir tmp;
    reset_host(tmp.path());
    // The folder must be real, since a bin path that does not exist is refused, as the second half
    // shows.
    fs::create_directories(tmp / "tc/bin");
    const std::string line = R"({"event":"result","toolchain_bin":")" + (tmp / "tc/bin").string() + "\"}";
    handle_progress_line(line.c_str(), nullptr, nullptr);
    EXPECT_EQ(std::string(g_cli_toolchain_bin), (tmp / "tc/bin").string());
    ASSERT_NE(codegen_getenv("KARVO_TOOLCHAIN_DIR"), nullptr);
    EXPECT_EQ(std::string(codegen_getenv("KARVO_TOOLCHAIN_DIR")), (tmp / "tc").string());

    // Cleared first, so that an empty value afterwards proves that the missing folder was not
    // adopted, and not just that the old value was replaced.
    g_cli_toolchain_bin[0] = '\0';
    handle_progress_line(R"({"event":"result","toolchain_bin":"/no/such/bin"})", nullptr, nullptr);
    EXPECT_STREQ(g_cli_toolchain_bin, "");
}

// The tail keeps two independent texts for error messages: the last line that said something, and
// the last one that looked like an error. A later harmless line such as "cleanup" moves the first
// and leaves the second alone.
TEST(CodegenProgressLines, output_tail_keeps_last_line_and_last_error_line) {
    struct Case {
        std::vector<const char*> lines;
        const char* last;
        const char* last_error;
    };
    // A line counts as an error by its text (ERROR:, Traceback, FAILED) or by being an error
    // event, and JSON lines are stored as their message only. Empty lines, empty messages and log
    // events without a message change nothing, so "first" survives three of them. The Traceback
    // case needs the R"x( delimiter because its text contains a closing parenthesis followed by a
    // quote.
    const Case cases[] = {
        {{"hello", "world"}, "world", ""},
        {{"ERROR: disc unreadable", "cleanup"}, "cleanup", "ERROR: disc unreadable"},
        {{R"x({"event":"log","message":"Traceback (most recent call last)"})x"},
         "Traceback (most recent call last)",
         "Traceback (most recent call last)"},
        {{R"({"event":"error","message":"wrong dump"})"}, "wrong dump", "wrong dump"},
        {{"first", R"({"event":"log","message":""})", R"({"event":"log"})", ""}, "first", ""},
        {{"build FAILED", "then fine"}, "then fine", "build FAILED"},
    };
    for (const Case& c : cases) {
        // A new tail for each case, so an error kept from one case cannot satisfy the next.
        CliTail tail;
        for (const char* l : c.lines) cli_tail_note(&tail, l);
        EXPECT_STREQ(tail.last, c.last) << c.lines.front();
        EXPECT_STREQ(tail.last_error, c.last_error) << c.lines.front();
    }
}

// ------------------------------------------------------------ loop-breaker ----

TEST(CodegenLoopBreaker, recent_stamp_with_missing_sources_gives_the_note) {
    karvo_test::TempDir tmp;
    reset_host(tmp.path());
    // Neither file is the expected sentinel. The note must list the dispatch file, which hints at
    // a name mismatch, and must leave out notes.txt: the expected text ends with a full stop right
    // after OTHER_dispatch.c.
    write_file(tmp / "generated/OTHER_dispatch.c", "");
    write_file(tmp / "generated/notes.txt", "");
    // A fixed present is passed in, so the ages at the edge of the window are exact and do not
    // depend on how fast the test runs.
    const long long now = 2000000000;
    struct Case {
        long long age;
        bool note;
    };
    // The window is inclusive: a stamp 21600 old still gives the note and 21601 does not. An age
    // of -5 puts the stamp at 2000000005, after the present, and such a stamp is not treated as
    // recent.
    const Case cases[] = {{21600, true}, {21601, false}, {0, true}, {-5, false}};
    for (const Case& c : cases) {
        write_file(tmp / ".karvo_last_generate", std::to_string(now - c.age) + "\n");
        const char* note = host_loop_breaker_note_at(now);
        EXPECT_EQ(note != nullptr, c.note) << c.age;
        // Cases without a note end here, because the string below must not be built from null.
        if (!note) continue;
        const std::string n = note;
        EXPECT_NE(
            n.find("cannot find generated/GAME_dispatch.c and the BIOS backends under karvo/generated/."),
            std::string::npos)
            << n;
        EXPECT_NE(n.find("generated/ contains: OTHER_dispatch.c."), std::string::npos) << n;
        EXPECT_NE(n.find("the project's boot-EXE names disagree."), std::string::npos) << n;
    }
    // A stamp that does not parse as a number counts as no stamp at all, although the sources are
    // still missing.
    write_file(tmp / ".karvo_last_generate", "not a number\n");
    EXPECT_EQ(host_loop_breaker_note_at(now), nullptr);
}

// With the sentinel in place the note names only the BIOS backends and turns to the BIOS dump's
// size, instead of the boot program's name.
TEST(CodegenLoopBreaker, only_backends_missing_asks_for_the_retail_bios) {
    karvo_test::TempDir tmp;
    reset_host(tmp.path());
    write_file(tmp / "generated/GAME_dispatch.c", "");
    const long long now = static_cast<long long>(std::time(nullptr));
    write_file(tmp / ".karvo_last_generate", std::to_string(now - 60) + "\n");
    const char* note = host_loop_breaker_note_at(now);
    ASSERT_NE(note, nullptr);
    const std::string n = note;
    EXPECT_NE(
        n.find("cannot find the BIOS backends under karvo/generated/. generated/ contains: GAME_dispatch.c."),
        std::string::npos)
        << n;
    EXPECT_NE(n.find("it must be exactly 512 KB"), std::string::npos);

    // The stamp is unchanged and still recent, so the note goes away only because the sources are
    // now complete. The backend consists of two files, and the dispatch one names the backend
    // symbol.
    write_file(tmp / "karvo/generated/OpenBIOS_full.c", "");
    write_file(tmp / "karvo/generated/OpenBIOS_dispatch.c", "const void* OpenBIOS_psx_bios_backend;\n");
    EXPECT_EQ(host_loop_breaker_note_at(now), nullptr);
}

// ------------------------------------------------------------- build paths ----

TEST(CodegenBuildPaths, build_folder_and_published_name) {
    karvo_test::TempDir tmp;
    struct Case {
        const char* env;                // build folder variable, null = unset
        std::vector<const char*> dirs;  // folders made under the root
        const char* published;          // published name file text, null = none
        const char* want_dir;           // relative to the root unless it starts with '/'
        const char* want_exe;
    };
    // The configured build-release wins when it exists, then build, then build-ci; with none of
    // them the configured name is still the answer. The environment variable is taken as given,
    // even for a folder that does not exist. A published name loses its line ending ("Other\r\n"
    // gives Other), and a blank name or one with folders in it falls back to Testgame_Bin.
    const Case cases[] = {
        {nullptr, {}, nullptr, "build-release", "Testgame_Bin"},
        {nullptr, {"build-ci"}, nullptr, "build-ci", "Testgame_Bin"},
        {nullptr, {"build", "build-ci"}, nullptr, "build", "Testgame_Bin"},
        {nullptr, {"build-release", "build"}, "Other\r\n", "build-release", "Other"},
        {nullptr, {"build-release"}, "  \r\n", "build-release", "Testgame_Bin"},
        {nullptr, {"build-release"}, "../../bin/evil\n", "build-release", "Testgame_Bin"},
        {"/nonexistent/cg-build", {}, nullptr, "/nonexistent/cg-build", "Testgame_Bin"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a root of its own, since a build folder left by an earlier case would
        // change which one is picked.
        const fs::path root = tmp / ("p" + std::to_string(n++));
        fs::create_directories(root);
        reset_host(root);
        for (const char* d : c.dirs) fs::create_directories(root / d);
        if (c.env) codegen_env_set("CGTEST_BUILD_DIR", c.env);
        const fs::path dir = c.want_dir[0] == '/' ? fs::path(c.want_dir) : root / c.want_dir;
        // Written into the folder the case expects to be chosen, so the published name is found
        // only if the folder was resolved correctly.
        if (c.published) write_file(dir / "karvo_exe_name-psx-runtime.txt", c.published);
        ASSERT_TRUE(resolve_build_paths()) << c.want_dir;
        EXPECT_EQ(std::string(g_build_dir), dir.string());
        EXPECT_EQ(std::string(g_exe_path), (dir / c.want_exe).string());
        // Removed again so that the variable cannot decide the folder in later cases, nor in the
        // empty root check after the loop.
        codegen_env_set("CGTEST_BUILD_DIR", nullptr);
    }
    // Without a project root there is nothing to resolve against, and the function reports that
    // instead of giving a relative path.
    reset_host("");
    EXPECT_FALSE(resolve_build_paths());
}

// ------------------------------------------------------------------ roster ----

TEST(CodegenRoster, game_toml_discs_under_game_table) {
    karvo_test::TempDir tmp;
    struct Case {
        const char* toml;
        std::vector<std::string> want;  // relative to the root unless absolute
    };
    // One disc alone makes no roster, and the list counts only inside the [game] table and under
    // the exact key, so discs_extra is not matched. A list may span lines with comments and tabs
    // between its parts. The roster holds eight entries: of nine discs the last is dropped. A
    // string left open at the end of its line is discarded, and reading goes on with the next
    // line.
    const Case cases[] = {
        {"[game]\ndiscs = [\"one.cue\"]\n", {}},
        {"[game]\ndiscs = [\"d1.cue\", \"/abs/d2.cue\"]\n", {"d1.cue", "/abs/d2.cue"}},
        {"discs = [\"a.cue\", \"b.cue\"]\n[game]\n", {}},
        {"[other]\ndiscs = [\"a.cue\", \"b.cue\"]\n", {}},
        {"# title\n[game]\n  discs\t= [\n  \"a.cue\",\n# between\n  \"b.cue\", # two\n \"c.cue\"\n]\n[x]\n",
         {"a.cue", "b.cue", "c.cue"}},
        {"[game]\ndiscs=[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
         {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"[game]\ndiscs = [\"open\n\"a.cue\", \"b.cue\"]\n", {"a.cue", "b.cue"}},
        {"[game]\nname = \"x\"\ndiscs_extra = [\"a\", \"b\"]\n", {}},
    };
    for (const Case& c : cases) {
        reset_host(tmp.path());
        write_file(tmp / "game.toml", c.toml);
        // The loader reads the file named by this global, so it has to be set after the reset and
        // before the load.
        copy_text(g_game_toml, sizeof g_game_toml, (tmp / "game.toml").c_str());
        load_game_toml_disc_roster();
        ASSERT_EQ(g_num_discs, static_cast<int>(c.want.size())) << c.toml;
        for (size_t i = 0; i < c.want.size(); ++i) {
            const std::string want = c.want[i][0] == '/' ? c.want[i] : (tmp.path() / c.want[i]).string();
            // Numbers come from the position in the list and start at 1, and the label stays null,
            // which leaves the naming to the model's accessors.
            EXPECT_EQ(g_disc_roster[i].disc_number, static_cast<int>(i) + 1);
            EXPECT_EQ(g_disc_roster[i].label, nullptr);
            EXPECT_EQ(std::string(g_disc_roster[i].default_path), want) << c.toml;
        }
    }
}

TEST(LauncherModelRoster, accessors) {
    karvo_test::TempDir tmp;
    write_file(tmp / "d2.cue", "x");
    const std::string d1 = (tmp / "d1.cue").string(), d2 = (tmp / "d2.cue").string();
    // The first entry has neither number nor label, to exercise the fallbacks: slot 0 becomes
    // number 1 and "Disc 1". The roster holds plain pointers into d1 and d2, so those strings must
    // live as long as the model is used here.
    const VantoLauncherCDiscEntry roster[2] = {{0, nullptr, d1.c_str()}, {7, "Bonus", d2.c_str()}};
    static LauncherModel m;
    std::memset(&m, 0, sizeof m);
    m.disc_roster = roster;
    m.disc_count = 2;
    // Out of range on purpose. With two discs a selection of 5 is read back as 1, the last slot.
    m.disc_selected = 5;
    EXPECT_EQ(launcher_model_disc_count(&m), 2);
    EXPECT_EQ(launcher_model_disc_selected(&m), 1);
    struct Case {
        int slot;
        int number;
        const char* label;
        std::string path;
        const char* suggested;
        int ready;
    };
    // Ready means that the file exists, which holds only for d2.cue. The suggested name is the
    // last part of the path. A slot beyond either end gives 0 or an empty string, never null, so
    // callers can print the result directly.
    const Case cases[] = {
        {0, 1, "Disc 1", d1, "d1.cue", 0},
        {1, 7, "Bonus", d2, "d2.cue", 1},
        {2, 0, "", "", "", 0},
        {-1, 0, "", "", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_model_disc_number(&m, c.slot), c.number) << c.slot;
        EXPECT_STREQ(launcher_model_disc_label(&m, c.slot), c.label) << c.slot;
        EXPECT_EQ(std::string(launcher_model_disc_path(&m, c.slot)), c.path) << c.slot;
        EXPECT_STREQ(launcher_model_disc_suggested_name(&m, c.slot), c.suggested) << c.slot;
        EXPECT_EQ(launcher_model_disc_ready(&m, c.slot), c.ready) << c.slot;
    }
    EXPECT_EQ(launcher_model_discs_ready_count(&m), 1);
    // A chosen path wins over the roster's default.
    std::snprintf(m.disc_paths[0], sizeof m.disc_paths[0], "%s", d2.c_str());
    // Slot 0 now points at an existing file through its chosen path, which raises the ready count
    // from 1 to 2 although the roster's own d1.cue is still missing.
    EXPECT_EQ(launcher_model_discs_ready_count(&m), 2);
    // The accessors also accept a null model. The selection is then -1, which cannot be confused
    // with the first slot.
    EXPECT_EQ(launcher_model_disc_count(nullptr), 0);
    EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);
    EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
}

// -------------------------------------------------------------- side files ----

TEST(CodegenSideFiles, host_persistence_writes_and_deletes) {
    karvo_test::TempDir tmp;
    const fs::path root = tmp / "root";
    fs::create_directories(root / "build-release");
    reset_host(root);
    copy_text(g_build_dir, sizeof g_build_dir, (root / "build-release").c_str());
    const fs::path cwd = fs::current_path();
    write_file(tmp / "bios.bin", "b");

    // The disc path is recorded without a check that it exists, while the BIOS is a real file.
    // Both are written to the project root and the build folder, so a program started from either
    // finds them.
    host_persist_setup(nullptr, "/discs/game.cue", (tmp / "bios.bin").c_str());
    for (const fs::path& d : {root, root / "build-release"}) {
        EXPECT_EQ(read_file(d / "disc.cfg"), "/discs/game.cue\n") << d;
        EXPECT_EQ(read_file(d / "bios.cfg"), (tmp / "bios.bin").string() + "\n") << d;
    }
    // The folder the program was started from gets none of them.
    EXPECT_FALSE(fs::exists(cwd / "disc.cfg"));
    EXPECT_FALSE(fs::exists(cwd / "bios.cfg"));
    EXPECT_EQ(std::string(g_wizard_bios), (tmp / "bios.bin").string());

    // An empty BIOS means "no retail BIOS": every copy goes, the choice is explicit.
    g_wizard_bios_explicit = 0;
    // Null and empty mean different things here: a null disc leaves the disc.cfg files as they
    // are, which the last check of this block confirms, while an empty BIOS removes the bios.cfg
    // files.
    host_persist_setup(nullptr, nullptr, "");
    for (const fs::path& d : {root, cwd, root / "build-release"})
        EXPECT_FALSE(fs::exists(d / "bios.cfg")) << d;
    EXPECT_EQ(g_wizard_bios_explicit, 1);
    EXPECT_EQ(read_file(root / "disc.cfg"), "/discs/game.cue\n");

    // A gap in the list becomes an empty line, so the third disc stays on the third line. The
    // count of 3 includes the gap.
    const char* discs[3] = {"a", nullptr, "c"};
    host_persist_setup_discs(nullptr, discs, 3, "");
    EXPECT_EQ(read_file(root / "disc.cfg"), "a\n\nc\n");
    EXPECT_FALSE(fs::exists(cwd / "disc.cfg"));
    EXPECT_EQ(g_wizard_disc_count, 3);
    // A list in which no slot is filled must not wipe a good disc.cfg: the file keeps its earlier
    // text while the staged count drops to 0.
    const char* empty[2] = {"", nullptr};
    host_persist_setup_discs(nullptr, empty, 2, "");
    EXPECT_EQ(read_file(root / "disc.cfg"), "a\n\nc\n");
    EXPECT_EQ(g_wizard_disc_count, 0);
}

TEST(LauncherModelSideFiles, path_helpers) {
    struct Cand {
        const char* folder;
        const char* name;
        const char* want;  // null: refused
    };
    // The folder is put in front only of a bare file name. A name that already has a separator or
    // a drive colon is returned unchanged, a null folder gives the name alone, and an empty name
    // is refused.
    const Cand cands[] = {
        {"/x", "disc.cfg", "/x/disc.cfg"},
        {nullptr, "disc.cfg", "disc.cfg"},
        {"/x", "sub/disc.cfg", "sub/disc.cfg"},
        {"/x", "C:disc", "C:disc"},
        {"/x", "", nullptr},
    };
    for (const Cand& c : cands) {
        char out[64];
        const int ok = lm_cache_candidate_path(c.folder, c.name, out, sizeof out);
        EXPECT_EQ(ok != 0, c.want != nullptr) << c.name;
        // The buffer is compared only after success, as a refused call makes no promise about its
        // contents.
        if (ok) {
            EXPECT_STREQ(out, c.want);
        }
    }
    // The joined path needs far more than four bytes, and the call must then fail instead of
    // returning a cut path that names another file.
    char small[4];
    EXPECT_EQ(lm_cache_candidate_path("/folder", "name", small, sizeof small), 0);

    struct Stem {
        const char* path;
        const char* want;
    };
    // The stem is the last path part in lower case without its last extension, so Game.Disc.CUE
    // gives game.disc. Both slash directions separate folders, a leading dot does not start an
    // extension, and a path that ends in a slash has an empty stem. The function returns the
    // stem's length.
    const Stem stems[] = {{"/a/b/Game.Disc.CUE", "game.disc"},
                          {"C:\\x\\SCPH1001.BIN", "scph1001"},
                          {".hidden", ".hidden"},
                          {"noext", "noext"},
                          {"/dir/", ""}};
    for (const Stem& s : stems) {
        char out[128];
        EXPECT_EQ(lm_path_stem(s.path, out), std::strlen(s.want)) << s.path;
        EXPECT_STREQ(out, s.want) << s.path;
    }
    // Only the file names are compared, without regard to case, so the folders may differ. An
    // empty name matches nothing.
    EXPECT_EQ(lm_same_cache_name("/a/ROM.cfg", "b\\rom.CFG"), 1);
    EXPECT_EQ(lm_same_cache_name("rom.cfg", "disc.cfg"), 0);
    EXPECT_EQ(lm_same_cache_name("", "rom.cfg"), 0);
    EXPECT_EQ(lps_streq_ci("Disc", "dISC"), 1);
    EXPECT_EQ(lps_streq_ci("Disc", "Discs"), 0);
}

TEST(LauncherModelSideFiles, model_writes_slot_list_or_media) {
    karvo_test::TempDir tmp;
    const fs::path cwd = fs::current_path();
    write_file(tmp / "media.cue", "m");
    write_file(tmp / "d2.cue", "d");
    const std::string media = (tmp / "media.cue").string(), d1 = (tmp / "d1.cue").string(),
                      d2 = (tmp / "d2.cue").string(), none = (tmp / "none.cue").string();
    // Both slots name missing files at first, which makes the model fall back to the media path.
    // The array is not const because the second slot is pointed at a real file further down.
    VantoLauncherCDiscEntry roster[2] = {{1, nullptr, d1.c_str()}, {2, nullptr, none.c_str()}};
    static LauncherModel m;
    std::memset(&m, 0, sizeof m);
    m.disc_roster = roster;
    m.disc_count = 2;
    std::snprintf(m.media_path, sizeof m.media_path, "%s", media.c_str());
    // With this at 0 the model writes the side files itself, into the working folder, instead of
    // leaving them to the host.
    m.host_persists_sidecars = 0;

    lm_persist_setup_sidecars(&m);  // no slot exists: the media path
    EXPECT_EQ(read_file(cwd / "disc.cfg"), media + "\n");
    EXPECT_EQ(read_file(cwd / "rom.cfg"), media + "\n");
    EXPECT_FALSE(fs::exists(cwd / "bios.cfg"));

    roster[1].path = d2.c_str();
    // One existing slot is enough to switch from the media path to the full list. The missing d1
    // is written as well, which keeps d2 on the second line.
    lm_persist_setup_sidecars(&m);
    EXPECT_EQ(read_file(cwd / "disc.cfg"), d1 + "\n" + d2 + "\n");

    char found[1024];
    EXPECT_EQ(lm_try_cached_rom_name("rom.cfg", found), 1);
    EXPECT_EQ(std::string(found), media);
    // The line ending is stripped before the path is tested, and a file that names a missing
    // target counts as no cached choice.
    write_file(cwd / "gone.cfg", "/no/such/file.cue\r\n");
    EXPECT_EQ(lm_try_cached_rom_name("gone.cfg", found), 0);

    // The same media comes back at the next start.
    static LauncherModel again;
    // Started without settings, game info or a path, the model can only take the media from the
    // files left in the working folder.
    launcher_model_init(&again, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(launcher_model_rom_path(&again)), media);
    // Other tests check that the working folder has no disc.cfg, so nothing may stay behind.
    for (const char* n : {"disc.cfg", "rom.cfg", "gone.cfg"}) fs::remove(cwd / n);
}

// ---------------------------------------------------------------- job kinds ----

namespace {

// Prefixes its input with "done:", so that a chain of jobs can be read off the result: two runs
// over /in.cue give done:done:/in.cue. Its second progress call carries neither a fraction nor a
// text and must leave the shown values alone.
int fake_job(const char* in, char* out, size_t cap, char*, size_t, VantoLauncherProgressFn p, void* u) {
    p(u, 0.5f, "halfway");
    p(u, -1.0f, "");
    std::snprintf(out, cap, "done:%s", in);
    return 1;
}
int failing_job(const char*, char*, size_t, char* err, size_t cap, VantoLauncherProgressFn, void*) {
    std::snprintf(err, cap, "it broke");
    return 0;
}
// The older callback form without progress arguments.
int fake_prepare(const char* in, char* out, size_t cap, char*, size_t) {
    std::snprintf(out, cap, "prepared:%s", in);
    return 1;
}
// Succeeds only for mode 2 with /tc.zip, so a success also proves that the job passed on both the
// mode and the archive path.
int fake_toolchain(int32_t mode, const char* archive, char*, size_t, VantoLauncherProgressFn, void*) {
    return mode == 2 && archive && std::strcmp(archive, "/tc.zip") == 0;
}
int fake_bios(const char* in, char*, size_t, VantoLauncherProgressFn, void*) {
    return in && *in;
}

// Polls like the window does until the job is handed over.
void poll_until_idle(LauncherModel* m) {
    // Gives up after 4000 rounds of at least a millisecond each, so a job that hangs fails the
    // test instead of blocking it. The thread only produces the result; the poll is what hands it
    // over and clears job_running.
    for (int i = 0; i < 4000 && m->job_running; ++i) {
        launcher_model_poll_prepare_disc(m);
        if (m->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(m->job_running, 0);
}

}  // namespace

TEST(LauncherJobs, each_kind_runs_its_callback_and_hands_over) {
    struct Case {
        int32_t kind;
        bool with_callback;
        int ok;
        const char* output;
        const char* status;
    };
    // Kinds 2 and 5 have callbacks without an output buffer, so the job fills in "ok" itself. Kind
    // 7 ends with the same status as kind 0. Without a callback each kind listed fails with a
    // message of its own and leaves the output empty.
    const Case cases[] = {
        {0, true, 1, "done:/disc.cue", "Sources ready."},
        {1, true, 1, "done:/disc.cue", "Build complete — restarting…"},
        {2, true, 1, "ok", "Build tools ready — continue with BIOS and disc."},
        {3, true, 1, "done:/disc.cue", "FMV optimize complete — restarting…"},
        {4, true, 1, "done:/disc.cue", "FMV timing applied — restarting…"},
        {5, true, 1, "ok", "BIOS ready."},
        {7, true, 1, "done:/disc.cue", "Sources ready."},
        {0, false, 0, "", "No prepare callback."},
        {1, false, 0, "", "No rebuild callback."},
        {2, false, 0, "", "No toolchain ensure callback."},
        {3, false, 0, "", "No PGO optimize callback."},
        {4, false, 0, "", "No FMV timing optimize callback."},
        {5, false, 0, "", "No BIOS prepare callback."},
    };
    vanto_launcher_set_relaunch_exe(nullptr);
    for (const Case& c : cases) {
        static LauncherModel m;
        // The model is static and keeps its contents between cases, so it has to be cleared each
        // time.
        std::memset(&m, 0, sizeof m);
        std::snprintf(m.media_path, sizeof m.media_path, "/disc.cue");
        m.host_persists_sidecars = 1;
        m.relaunch_after_build = 1;
        m.generate_done = "Sources ready.";
        if (c.with_callback) {
            m.prepare_generate_fn = m.rebuild_fn = m.pgo_fn = m.fmv_timing_fn = fake_job;
            m.toolchain_ensure_fn = fake_toolchain;
            m.bios_prepare_fn = fake_bios;
        }
        std::memset(&g_prep_job, 0, sizeof g_prep_job);
        g_prep_job.model = &m;
        // The callbacks are set on the model before the job is bound to it, and the job's own
        // fields are filled in after the clearing above.
        prep_job_bind(&g_prep_job, &m);
        g_prep_job.kind = c.kind;
        g_prep_job.progress = -1;
        g_prep_job.toolchain_mode = 2;
        std::snprintf(g_prep_job.input_path, sizeof g_prep_job.input_path, "/disc.cue");
        std::snprintf(g_prep_job.toolchain_arg, sizeof g_prep_job.toolchain_arg, "/tc.zip");
        m.job_running = 1;
        // Called directly, so the whole job runs on the test's thread and is finished on return.
        // That is why a single poll below is enough to hand the result over.
        prep_thread_main(&g_prep_job);
        EXPECT_EQ(g_prep_job.ok, c.ok) << c.kind;
        EXPECT_STREQ(g_prep_job.output_path, c.output) << c.kind;
        launcher_model_poll_prepare_disc(&m);
        EXPECT_EQ(m.job_running, 0) << c.kind;
        // Success shows in the progress line, failure in the message line.
        EXPECT_STREQ(c.ok ? m.job_text : m.job_message, c.status) << c.kind;
        // Only a successful rebuild, FMV optimisation or FMV timing job asks for a restart, shown
        // as result 3. Preparing a disc, the tools or the BIOS leaves the launcher running.
        const bool relaunch = c.ok && (c.kind == 1 || c.kind == 3 || c.kind == 4);
        EXPECT_EQ(m.result, relaunch ? 3 : 0) << c.kind;
        if (relaunch) {
            char path[512];
            ASSERT_EQ(vanto_launcher_relaunch_exe(path, sizeof path), 1);
            EXPECT_STREQ(path, "done:/disc.cue");
            EXPECT_STREQ(m.relaunch_path, "done:/disc.cue");
        }
        // The relaunch path is global. Clearing it keeps one case's path from passing as the next
        // one's, and sets up the checks after the loop that expect none.
        vanto_launcher_set_relaunch_exe(nullptr);
    }
    char path[8];
    EXPECT_EQ(vanto_launcher_relaunch_exe(path, sizeof path), 0);
    EXPECT_EQ(vanto_launcher_relaunch_exe(nullptr, 0), 0);
}

TEST(LauncherJobs, progress_callback_keeps_shown_values_it_should) {
    std::memset(&g_prep_job, 0, sizeof g_prep_job);
    static LauncherModel m;
    std::memset(&m, 0, sizeof m);
    g_prep_job.model = &m;
    m.job_running = 1;
    m.job_progress = -1;
    std::snprintf(m.job_text, sizeof m.job_text, "start");
    struct Step {
        float fraction;
        const char* text;
        float shown;
        const char* phase;
    };
    // A negative fraction keeps the last shown value, so "two" still appears at 0.25. An empty or
    // null text keeps the last phase while the fraction moves on.
    const Step steps[] = {
        {0.25f, "one", 0.25f, "one"},
        {-1.0f, "two", 0.25f, "two"},
        {0.5f, "", 0.5f, "two"},
        {0.75f, nullptr, 0.75f, "two"},
    };
    for (const Step& s : steps) {
        prep_progress_cb(&g_prep_job, s.fraction, s.text);
        // The flag is a handshake between the two sides: the callback raises it when there is
        // something new, and the poll lowers it once the values have been copied to the model.
        EXPECT_EQ(g_prep_job.updated, 1);
        launcher_model_poll_prepare_disc(&m);
        EXPECT_EQ(g_prep_job.updated, 0);
        EXPECT_FLOAT_EQ(m.job_progress, s.shown);
        EXPECT_STREQ(m.job_text, s.phase);
    }
    prep_progress_cb(nullptr, 0.1f, "ignored");
    EXPECT_EQ(m.job_running, 1);  // not done yet
    // The job is a global and outlasts this test, so it is left without a model.
    g_prep_job.model = nullptr;
}

TEST(LauncherJobs, starters_on_the_thread_generate_then_rebuild) {
    static LauncherModel m;
    VantoLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.codegen_available = 1;
    info.prepare_generate_fn = fake_job;
    info.rebuild_fn = fake_job;
    info.rebuild_after_generate = 1;
    // With no relaunch asked for, the finished rebuild reads "Build complete." and the result
    // stays 0.
    info.relaunch_after_build = 0;
    launcher_model_init(&m, nullptr, &info, "/in.cue");
    // This setting is a field of the model and not part of info, so it is set again after each
    // init below.
    m.host_persists_sidecars = 1;
    ASSERT_EQ(launcher_model_start_prepare_disc(&m, m.media_path), 1);
    EXPECT_EQ(launcher_model_start_rebuild(&m), 0);  // one job at a time
    // The generate's success starts the rebuild job at once.
    for (int i = 0; i < 4000 && (m.job_running || g_prep_job.kind == 0); ++i) {
        // Besides job_running the loop also watches the kind: it must not end before the rebuild
        // (kind 1) has taken over from the generate (kind 0), or the checks below would look at
        // the wrong job.
        launcher_model_poll_prepare_disc(&m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The path travels through both jobs. The generate turns /in.cue into done:/in.cue, which
    // becomes the media path and the rebuild's input, and the rebuild adds a second prefix for the
    // relaunch path.
    EXPECT_STREQ(m.media_path, "done:/in.cue");
    EXPECT_EQ(g_prep_job.kind, 1);
    EXPECT_STREQ(g_prep_job.input_path, "done:/in.cue");
    poll_until_idle(&m);
    EXPECT_STREQ(m.job_text, "Build complete.");
    EXPECT_STREQ(m.relaunch_path, "done:done:/in.cue");
    EXPECT_EQ(m.result, 0);

    // Only prepare_disc: no progress ever arrives, the bar stays indeterminate.
    info.prepare_generate_fn = nullptr;
    // With only this callback set, the same starter uses it as the fallback for preparing the
    // disc.
    info.prepare_disc_fn = fake_prepare;
    launcher_model_init(&m, nullptr, &info, "/in.cue");
    m.host_persists_sidecars = 1;
    ASSERT_EQ(launcher_model_start_prepare_disc(&m, m.media_path), 1);
    poll_until_idle(&m);
    EXPECT_STREQ(m.media_path, "prepared:/in.cue");

    // No rebuild progress text: the default phase.
    info.rebuild_fn = failing_job;
    launcher_model_init(&m, nullptr, &info, "/in.cue");
    m.host_persists_sidecars = 1;
    ASSERT_EQ(launcher_model_start_rebuild(&m), 1);
    // Read before any poll, so this is the text the starter set itself and not one that came from
    // the job.
    EXPECT_STREQ(m.job_text, "Building game…");
    poll_until_idle(&m);
    EXPECT_STREQ(m.job_message, "it broke");

    // Without codegen_available the host's callbacks are not taken over.
    info.codegen_available = 0;
    info.rebuild_fn = fake_job;
    launcher_model_init(&m, nullptr, &info, "/in.cue");
    EXPECT_EQ(m.rebuild_fn, nullptr);
    // Makes sure that no job thread is still running when the test ends.
    launcher_model_join_job_thread();
}

// ------------------------------------------------------------ generate job ----

namespace {

// A project root outside the temporary folder (the preflight refuses those),
// with the fake generator as its script.
struct FakeProject {
    fs::path root;
    FakeProject() {
        // The process id keeps test processes that run side by side out of each other's folders,
        // and the removal that follows clears what a former process with the same id may have
        // left.
        root = karvo_test::binary_dir() / "cg_host_test_projects" / std::to_string(::getpid());
        fs::remove_all(root);
        fs::create_directories(root / "karvo");
        fs::copy_file(karvo_test::source_dir() / "tests/launcher/fixtures/fake_generator.py",
                      root / "karvo/karvo_cli.py");
        write_file(root / "game.toml", "[game]\n");
        write_file(root / "disc.cue", "disc");
        // The reset has to come before the paths below, which complete the host state that project
        // discovery would otherwise fill in.
        reset_host(root);
        copy_text(g_cli_path, sizeof g_cli_path, (root / "karvo/karvo_cli.py").c_str());
        copy_text(g_game_toml, sizeof g_game_toml, (root / "game.toml").c_str());
        copy_text(g_exe_path, sizeof g_exe_path, (root / "build-release/Testgame_Bin").c_str());
        // Stands in for discovery: without this flag the generate job is refused as having no
        // local tools.
        g_ready = 1;
        g_wizard_bios_explicit = 1;  // no retail BIOS unless a case stages one
    }
    ~FakeProject() {
        // The overloads with an error code do not throw. An exception that leaves a destructor
        // ends the program, and a leftover folder is no reason for that.
        std::error_code ec;
        fs::remove_all(root, ec);
        for (const char* n : {"disc.cfg", "bios.cfg"}) fs::remove(fs::current_path() / n, ec);
    }
};

}  // namespace

TEST(CodegenGenerateJob, fake_generator_exit_codes) {
    FakeProject p;
    struct Case {
        const char* lines;
        int exit_code;
        int ok;
        const char* error;
        std::vector<std::string> phases;
    };
    // Exit code 3 is the one reported as a disc verification failure, with the generator's error
    // message as the reason when there is one. For any other failing code in the table the text
    // quotes the last error line, so code 2 shows the ERROR line and not the later "bye". Without
    // output only the number is left. The first case ends a line with \r\n to check that the
    // carriage return does no harm.
    const Case cases[] = {
        {"{\"event\":\"phase\",\"phase\":\"disc\",\"message\":\"Reading\",\"pct\":0.1}\r\n"
         "{\"event\":\"result\",\"message\":\"Generated\"}\n",
         0,
         1,
         "",
         {"Starting karvo generate…", "Reading", "Generate complete"}},
        {"working\nERROR: the boot program is cut short\nbye\n",
         2,
         0,
         "karvo generate failed (exit 2): ERROR: the boot program is cut short",
         {"Starting karvo generate…"}},
        {"", 3, 0, "Disc verification failed (wrong dump).", {"Starting karvo generate…"}},
        {"{\"event\":\"error\",\"message\":\"not the expected boot program\"}\n",
         3,
         0,
         "Disc verification failed: not the expected boot program",
         {"Starting karvo generate…", "not the expected boot program"}},
        {"", 5, 0, "karvo generate failed (exit 5).", {"Starting karvo generate…"}},
    };
    for (const Case& c : cases) {
        write_file(p.root / "fake_lines.txt", c.lines);
        write_file(p.root / "fake_exit.txt", std::to_string(c.exit_code));
        // The stamp from an earlier case must go, so that its presence afterwards tells about this
        // run: it is written on success only and feeds the loop-breaker.
        fs::remove(p.root / ".karvo_last_generate");
        std::vector<Call> calls;
        char out[512] = {}, err[256] = {};
        const std::string disc = (p.root / "disc.cue").string();
        EXPECT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, record_cb, &calls),
                  c.ok)
            << c.exit_code;
        EXPECT_STREQ(err, c.error);
        std::vector<std::string> phases;
        for (const Call& k : calls) phases.push_back(k.text);
        EXPECT_EQ(phases, c.phases) << c.exit_code;
        EXPECT_EQ(fs::exists(p.root / ".karvo_last_generate"), c.ok == 1);
        if (c.ok) {
            EXPECT_EQ(std::string(out), disc);
        }
    }
    // No BIOS chosen: no --bios, the marker is the sentinel's file name.
    const std::string args = read_file(p.root / "fake_args.txt");
    // The file holds the arguments of the last run, one on each line. The marker is the bare name
    // GAME_dispatch.c, without the generated/ folder the configuration has in front of it.
    EXPECT_EQ(args, "generate\n--project-root\n" + p.root.string() + "\n--config\n" +
                        (p.root / "game.toml").string() + "\n--disc\n" + (p.root / "disc.cue").string() +
                        "\n--gen-marker\nGAME_dispatch.c\n" + "--json-progress\n");
    EXPECT_FALSE(fs::exists(p.root / "bios.cfg"));
}

TEST(CodegenGenerateJob, refusals_before_anything_runs) {
    FakeProject p;
    // The size of err matters below: the temporary folder's refusal is compared as cut to 255
    // characters plus the terminator.
    char out[64], err[256];
    EXPECT_EQ(host_prepare_generate("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "No disc selected.");
    g_ready = 0;
    EXPECT_EQ(host_prepare_generate("/d.cue", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Local codegen tools are not available.");
    g_ready = 1;
    karvo_test::TempDir tmp;  // under the temporary folder
    copy_text(g_project_root, sizeof g_project_root, tmp.path().c_str());
    // The buffer may hold a cut message, but stderr must carry the whole one, so both are checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_prepare_generate("/d.cue", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    // What is true on this system: the folder is the system's temporary one,
    // which may be cleared; no word of an unextracted archive.
    const std::string refusal =
        "This game is running from a temporary folder (" + tmp.path().string() +
        "), the system's own, which may be cleared at any time. Move the game folder "
        "somewhere lasting (e.g. your home folder) or set KARVO_TITLES_DIR, then retry.";
    // substr gives the full text when it is short enough, so the check holds for any length of the
    // temporary path.
    EXPECT_EQ(std::string(err), refusal.substr(0, sizeof err - 1));
    EXPECT_EQ(said, "karvo-codegen: " + refusal + "\n");
    EXPECT_EQ(std::string(err).find("ZIP"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "fake_args.txt"));
    // A staged BIOS that has gone away stops the job.
    copy_text(g_project_root, sizeof g_project_root, p.root.c_str());
    // The root has just been pointed back at the usable project, so the only thing left to refuse
    // is the missing BIOS. A path that was chosen and then vanished is an error, not a reason to
    // go on without it.
    copy_text(g_wizard_bios, sizeof g_wizard_bios, "/no/such/bios.bin");
    EXPECT_EQ(host_prepare_generate("/d.cue", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Staged BIOS not found: /no/such/bios.bin");
}

TEST(CodegenGenerateJob, retail_bios_search_checks_size_and_crc) {
    FakeProject p;
    // The constructor declares that no retail BIOS is wanted, which would end the search at once;
    // this turns the search back on.
    g_wizard_bios_explicit = 0;
    write_file(p.root / "bios/scph1001.bin", std::string(524288, 'x'));  // right size, wrong CRC-32
    write_file(p.root / "bios/SCPH1001.BIN.txt", "not a candidate");
    char out[kCapProjectFile], err[256];
    EXPECT_EQ(resolve_generate_bios(out, sizeof out, err, sizeof err), 0);
    EXPECT_FALSE(is_retail_bios((p.root / "bios/scph1001.bin").c_str()));
    EXPECT_FALSE(fs::exists(p.root / "bios.cfg"));
    // A remembered choice is taken first.
    write_file(p.root / "mybios.bin", "b");
    // The remembered file is a single byte, so it would fail the size and CRC-32 checks. It is
    // taken all the same, because those checks apply to files found by searching and not to a
    // choice already made.
    write_file(p.root / "bios.cfg", (p.root / "mybios.bin").string() + "\n");
    EXPECT_EQ(resolve_generate_bios(out, sizeof out, err, sizeof err), 1);
    EXPECT_EQ(std::string(out), (p.root / "mybios.bin").string());
    // A bios.cfg that names nothing usable stops the search with none.
    g_wizard_bios[0] = '\0';
    // The staged path is emptied just before, so that this file alone decides the outcome.
    write_file(p.root / "bios.cfg", "/gone.bin\n");
    EXPECT_EQ(resolve_generate_bios(out, sizeof out, err, sizeof err), 0);
}

// ---------------------------------------------------- deferred rebuild files ----

namespace {

// Fixed host state for the golden files.
void golden_state() {
    // The percent sign and the apostrophe in the display name are there for the quoting: the first
    // is special in a .cmd file, the second in a shell string. None of these paths has to exist,
    // since only text is produced from them.
    reset_host("/srv/games/100%/vel");
    copy_text(g_python, sizeof g_python, "/usr/bin/python3");
    copy_text(g_cli_path, sizeof g_cli_path, "/srv/games/100%/vel/karvo/karvo_cli.py");
    copy_text(g_game_toml, sizeof g_game_toml, "/srv/games/100%/vel/game.toml");
    copy_text(g_build_dir, sizeof g_build_dir, "/srv/games/100%/vel/build-release");
    copy_text(g_exe_path, sizeof g_exe_path, "/srv/games/100%/vel/build-release/Testgame_Bin");
    copy_text(g_display, sizeof g_display, "Tester's Game");
}

}  // namespace

TEST(CodegenDeferredRebuild, both_files_match_their_goldens) {
    const fs::path fixtures = karvo_test::source_dir() / "tests/launcher/fixtures";
    struct Case {
        int mode;
        const char* disc;
        const char* tc_bin;
        const char* golden;
    };
    // The first case passes a disc and no toolchain folder; the second adds the toolchain folder
    // and a disc name with both an apostrophe and a percent sign. The process id 4242 is fixed, as
    // it is written into the text.
    const Case cases[] = {
        {0, "/ignored.cue", "", "deferred_rebuild_mode0"},
        {1, "/discs/it's 50%.cue", "/opt/tc/bin", "deferred_rebuild_mode1"},
    };
    for (const Case& c : cases) {
        golden_state();
        copy_text(g_toolchain_bin, sizeof g_toolchain_bin, c.tc_bin);
        std::string cmd, sh;
        ASSERT_TRUE(deferred_rebuild_cmd_text(c.mode, c.disc, 4242, &cmd));
        ASSERT_TRUE(deferred_rebuild_sh_text(c.mode, c.disc, 4242, &sh));
        // With this variable set the goldens are rewritten just before they are read, so the
        // comparisons below then hold by construction, and a changed text has to be judged from
        // the difference in the fixture files.
        if (std::getenv("KARVO_WRITE_GOLDENS")) {
            write_file(fixtures / (std::string(c.golden) + ".cmd"), cmd);
            write_file(fixtures / (std::string(c.golden) + ".sh"), sh);
        }
        EXPECT_EQ(cmd, read_file(fixtures / (std::string(c.golden) + ".cmd"))) << c.golden;
        EXPECT_EQ(sh, read_file(fixtures / (std::string(c.golden) + ".sh"))) << c.golden;
    }
    golden_state();
    // A double quote inside a path is refused by both writers, which return false instead of
    // producing a script.
    copy_text(g_python, sizeof g_python, "/usr/bin/py\"thon");
    std::string text;
    EXPECT_FALSE(deferred_rebuild_cmd_text(0, nullptr, 1, &text));
    EXPECT_FALSE(deferred_rebuild_sh_text(0, nullptr, 1, &text));
}

TEST(CodegenDeferredRebuild, jobs_write_the_files_or_fail_cleanly) {
    karvo_test::TempDir tmp;
    reset_host(tmp.path());
    g_ready = 1;
    char out[512], err[256];
    EXPECT_EQ(host_rebuild_game("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "CMake build environment is not available.");

    // A build folder that cannot be made: no file, helper flag cleared.
    write_file(tmp / "blocker", "file");
    // The parent of this path is a regular file, so creating the folder must fail whatever rights
    // the user has.
    copy_text(g_build_dir, sizeof g_build_dir, (tmp / "blocker/build").c_str());
    EXPECT_EQ(write_windows_deferred_rebuild_helper(0, nullptr, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "Failed to create build dir: " + (tmp / "blocker/build").string());
    EXPECT_EQ(g_relaunch_is_helper, 0);

    copy_text(g_build_dir, sizeof g_build_dir, (tmp / "b").c_str());
    ASSERT_EQ(write_windows_deferred_rebuild_helper(0, nullptr, err, sizeof err), 1);
    // The helper path names the .cmd file on this system too. The shell twin is written next to
    // it, and helper_twin_path derives its name by changing the extension.
    EXPECT_EQ(std::string(g_helper_path), (tmp / "b/vanto_deferred_rebuild.cmd").string());
    EXPECT_TRUE(fs::exists(tmp / "b/vanto_deferred_rebuild.sh"));
    EXPECT_TRUE((fs::status(tmp / "b/vanto_deferred_rebuild.sh").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    EXPECT_EQ(helper_twin_path(g_helper_path), (tmp / "b/vanto_deferred_rebuild.sh").string());

    // PGO checks, before any toolchain work.
    struct Case {
        std::string disc;
        bool sources;
        const char* error;
    };
    fs::create_directories(tmp / "adir");
    // The checks run in order: a folder or an empty path is no playable disc, even with all
    // sources present. The last case passes an existing regular file, which gets past the disc
    // check and reaches the one for the sources.
    const Case cases[] = {
        {(tmp / "adir").string(), true, "Select a playable disc image before optimizing FMV."},
        {"", true, "Select a playable disc image before optimizing FMV."},
        {(tmp / "blocker").string(), false,
         "Generated game C is missing — finish Generate & rebuild in the setup wizard first."},
    };
    for (const Case& c : cases) {
        // Removed for each case, since the sources written for an earlier one would otherwise hide
        // that they are missing.
        fs::remove_all(tmp / "generated");
        fs::remove_all(tmp / "karvo");
        if (c.sources) {
            write_file(tmp / "generated/GAME_dispatch.c", "");
            write_file(tmp / "karvo/generated/OpenBIOS_full.c", "");
            write_file(tmp / "karvo/generated/OpenBIOS_dispatch.c", "OpenBIOS_psx_bios_backend\n");
        }
        EXPECT_EQ(host_pgo_optimize(c.disc.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
        EXPECT_STREQ(err, c.error) << c.disc;
        EXPECT_EQ(g_relaunch_is_helper, 0);
    }
}

// ------------------------------------------------------- the twin, for real ----

namespace {

// A project on which the shell twin can run without any real tool. The interpreter is /bin/sh, the
// generator is a shell script that logs its arguments and succeeds, and the built program is a
// script that records its folder and arguments. The twin's text is generated from this state, so
// the host state must be complete before that happens.
struct TwinRig {
    karvo_test::TempDir tmp;
    fs::path twin, started, cli_log;
    TwinRig(long parent_pid, bool with_sentinel) {
        const fs::path root = tmp / "root";
        reset_host(root);
        fs::create_directories(root / "build");
        write_file(root / "karvo/karvo_cli.py", "echo \"$@\" >> \"$(dirname \"$0\")/../cli.log\"\nexit 0\n");
        cli_log = root / "cli.log";
        started = root / "started.txt";
        // The fake program the build "publishes".
        write_file(root / "build/Published", "#!/bin/sh\necho \"$PWD $*\" > '" + started.string() + "'\n");
        fs::permissions(root / "build/Published", fs::perms::owner_all);
        // The carriage return checks that the twin strips it; otherwise the name would not match
        // the file.
        write_file(root / "build/karvo_exe_name-psx-runtime.txt", "Published\r\n");
        if (with_sentinel) write_file(root / "generated/GAME_dispatch.c", "");
        copy_text(g_python, sizeof g_python, "/bin/sh");
        copy_text(g_cli_path, sizeof g_cli_path, (root / "karvo/karvo_cli.py").c_str());
        copy_text(g_game_toml, sizeof g_game_toml, (root / "game.toml").c_str());
        copy_text(g_build_dir, sizeof g_build_dir, (root / "build").c_str());
        // No file of this name is made, so a started program proves that the twin followed the
        // published name.
        copy_text(g_exe_path, sizeof g_exe_path, (root / "build/Testgame_Bin").c_str());
        std::string sh;
        // Non-fatal because it must be: the ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(deferred_rebuild_sh_text(0, nullptr, parent_pid, &sh));
        twin = root / "build/vanto_deferred_rebuild.sh";
        write_file(twin, sh);
    }
};

bool wait_for_file(const fs::path& p, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        // The size is checked too, because a shell creates the target of a redirection before echo
        // has written to it. Existence alone could lead to reading an empty file.
        if (fs::exists(p) && fs::file_size(p) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(CodegenDeferredRebuild, twin_waits_for_the_parent_then_starts_the_published_program) {
    platform::Process parent;
    std::string why;
    platform::SpawnOptions o;
    // Long enough to outlive the checks that need a running parent; it is killed below and never
    // runs to its end.
    o.argv = {"sleep", "30"};
    o.stdout_mode = platform::StdioMode::Null;
    ASSERT_TRUE(parent.start(o, &why)) << why;
    TwinRig rig(parent.pid(), true);

    RelaunchPlan plan;
    plan.argv = {"/bin/sh", rig.twin.string()};
    plan.working_dir = (rig.tmp / "root").string();
    plan.log_path = (rig.tmp / "root/build/vanto_deferred_rebuild.log").string();
    plan.helper = true;
    ASSERT_GT(relaunch_start(plan), 0);
    // Gives the twin time to start and to reach its wait, so that the missing file means it is
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(fs::exists(rig.started)) << "started while the parent still ran";
    parent.kill_group(SIGKILL);
    // A killed child keeps its process id until it has been waited for, so the twin could go on
    // seeing the parent without this call.
    parent.wait(5000);  // reaped: gone from the process table
    ASSERT_TRUE(wait_for_file(rig.started, 15000)) << read_file(plan.log_path);
    // One line proves two things: the program runs in the project root, and it gets --launcher as
    // its only argument.
    EXPECT_EQ(read_file(rig.started), (rig.tmp / "root").string() + " --launcher\n");
    const std::string cli = read_file(rig.cli_log);
    EXPECT_NE(cli.find("ensure-toolchain --project-root " + (rig.tmp / "root").string()), std::string::npos)
        << cli;
    EXPECT_NE(cli.find("rebuild --project-root"), std::string::npos);
    EXPECT_NE(
        cli.find(
            "--target psx-runtime --exe-basename Testgame_Bin --no-pgo --prune-after build-intermediates"),
        std::string::npos)
        << cli;
    const std::string log = read_file(plan.log_path);
    EXPECT_NE(log.find("Waiting for Testgame to exit..."), std::string::npos) << log;
    EXPECT_NE(log.find("Starting Testgame..."), std::string::npos) << log;
}

TEST(CodegenDeferredRebuild, twin_refuses_a_missing_sentinel_and_a_path_as_published_name) {
    struct Case {
        bool with_sentinel;
        const char* published;  // published name file text, null = the rig's
        const char* message;
    };
    // A published name with a folder in it is not followed; the default
    // program does not exist, so nothing starts.
    const Case cases[] = {
        {false, nullptr, "Build finished but the generated game code is missing:"},
        {true, "../build/Published\n", "Build finished but the game executable is missing:"},
    };
    for (const Case& c : cases) {
        // This process id is above the largest one Linux hands out, so the twin finds no parent to
        // wait for.
        TwinRig rig(999999999, c.with_sentinel);
        // From the build folder this path leads to the rig's runnable script, so a twin that
        // followed it would create started.txt. The refusal is therefore visible in the last
        // check.
        if (c.published) write_file(rig.tmp / "root/build/karvo_exe_name-psx-runtime.txt", c.published);
        std::string output;
        platform::ExitStatus st;
        platform::SpawnOptions o;
        o.argv = {"/bin/sh", rig.twin.string()};
        o.stderr_mode = platform::StdioMode::ToStdout;
        ASSERT_TRUE(platform::run_process(o, 20000, st, &output, nullptr)) << c.message;
        EXPECT_EQ(st.exit_code, 1) << c.message;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(rig.started)) << c.message;
    }
}

// ----------------------------------------------------------------- apply ----

TEST(CodegenApply, fields_follow_what_was_found) {
    VantoLauncherCGameInfo info;
    // A copy, because the shared configuration is const. Without a program name the host offers no
    // code generation at all.
    CodegenConfig no_exe = kTestCfg;
    no_exe.exe_basename = nullptr;
    std::memset(&info, 0, sizeof info);
    karvo_codegen_host_apply(&info, &no_exe);
    EXPECT_EQ(info.codegen_available, 0);

    {
        FakeProject p;
        codegen_env_set("CGTEST_PROJECT_ROOT", p.root.c_str());
        // Two discs, since a list with one entry gives no roster.
        write_file(p.root / "game.toml", "[game]\ndiscs = [\"d1.cue\", \"d2.cue\"]\n");
        std::memset(&info, 0, sizeof info);
        karvo_codegen_host_apply(&info, &kTestCfg);
        EXPECT_EQ(info.codegen_available, 1);
        // The checks after this need a project that was fully discovered, which also depends on
        // what the machine offers, so the rest is skipped otherwise.
        if (!g_ready) GTEST_SKIP() << "project discovery did not take the root";
        EXPECT_EQ(info.prepare_generate_fn, host_prepare_generate);
        EXPECT_STREQ(info.generate_button, "Generate BIOS + game C & rebuild");
        EXPECT_EQ(info.disc_roster_count, 2);
        EXPECT_EQ(info.rebuild_fn, host_rebuild_game);  // the build folder resolves (its default form)
        EXPECT_EQ(info.relaunch_after_build, 1);
        EXPECT_STREQ(info.generate_label, "Generate & rebuild…");
        EXPECT_EQ(info.setup_required, 1);  // no sources yet
        EXPECT_EQ(info.generate_required, 1);
        codegen_env_set("CGTEST_PROJECT_ROOT", nullptr);
    }
}

// --------------------------------------------------------------- relaunch ----

TEST(CodegenRelaunch, plan_after_a_rebuild_job_and_after_a_plain_generate) {
    karvo_test::TempDir tmp;
    const fs::path cwd = fs::current_path();
    reset_host(tmp / "root");
    fs::create_directories(tmp / "root/build-release");
    copy_text(g_exe_path, sizeof g_exe_path, (tmp / "root/build-release/Testgame_Bin").c_str());
    RelaunchPlan plan;
    std::string msg;

    vanto_launcher_set_relaunch_exe(nullptr);
    EXPECT_FALSE(relaunch_plan("/d.cue", &plan, &msg));
    EXPECT_EQ(msg, "karvo-codegen: relaunch requested but no path");

    const std::string helper = (tmp / "root/build-release/vanto_deferred_rebuild.cmd").string();
    // The stored path is the .cmd file, but the plan must run the .sh twin through /bin/sh, with a
    // log of the same base name beside it and the project root as working folder.
    vanto_launcher_set_relaunch_exe(helper.c_str());
    g_relaunch_is_helper = 1;
    ASSERT_TRUE(relaunch_plan("", &plan, &msg));
    EXPECT_EQ(msg, "karvo-codegen: starting deferred rebuild helper");
    EXPECT_EQ(plan.argv, (std::vector<std::string>{
                             "/bin/sh", (tmp / "root/build-release/vanto_deferred_rebuild.sh").string()}));
    EXPECT_EQ(plan.log_path, (tmp / "root/build-release/vanto_deferred_rebuild.log").string());
    EXPECT_EQ(plan.working_dir, (tmp / "root").string());
    EXPECT_FALSE(fs::exists(cwd / "disc.cfg"));  // an empty disc path touches no disc.cfg
    EXPECT_FALSE(fs::exists(tmp / "root/build-release/disc.cfg"));

    const std::string exe = (tmp / "root/build-release/Testgame_Bin").string();
    // Now the plain road: the path is the program itself and the helper flag is cleared. The
    // program is started directly with --launcher and gets no log file.
    vanto_launcher_set_relaunch_exe(exe.c_str());
    g_relaunch_is_helper = 0;
    write_file(tmp / "bios.bin", "b");
    copy_text(g_wizard_bios, sizeof g_wizard_bios, (tmp / "bios.bin").c_str());
    ASSERT_TRUE(relaunch_plan("/discs/game.cue", &plan, &msg));
    EXPECT_EQ(msg, "karvo-codegen: relaunching " + exe);
    EXPECT_EQ(plan.argv, (std::vector<std::string>{exe, "--launcher"}));
    EXPECT_TRUE(plan.log_path.empty());
    for (const fs::path& d : {tmp / "root", tmp / "root/build-release"})
        EXPECT_EQ(read_file(d / "disc.cfg"), "/discs/game.cue\n") << d;
    for (const fs::path& d : {tmp / "root", tmp / "root/build-release"})
        EXPECT_EQ(read_file(d / "bios.cfg"), (tmp / "bios.bin").string() + "\n") << d;
    // The folder the program was started from gets none of them.
    EXPECT_FALSE(fs::exists(cwd / "disc.cfg"));
    EXPECT_FALSE(fs::exists(cwd / "bios.cfg"));

    // "No retail BIOS" chosen: every bios.cfg goes.
    g_wizard_bios[0] = '\0';
    // The flag is what separates "none wanted" from "nothing chosen yet". With an empty path and
    // the flag set, planning the relaunch deletes the files written by the plan before it.
    g_wizard_bios_explicit = 1;
    ASSERT_TRUE(relaunch_plan("/discs/game.cue", &plan, &msg));
    for (const fs::path& d : {cwd, tmp / "root", tmp / "root/build-release"})
        EXPECT_FALSE(fs::exists(d / "bios.cfg"));
    // The relaunch path is global and would otherwise be seen by tests that run later.
    vanto_launcher_set_relaunch_exe(nullptr);
    for (const char* n : {"disc.cfg", "bios.cfg"}) fs::remove(cwd / n);
}

// ------------------------------------------- a real generate on the demo disc ----

TEST(CodegenGenerateJob, real_generator_on_the_demo_disc_completes_the_sources) {
    const fs::path build = karvo_test::binary_dir();
    const fs::path disc = build / "demo/demo.cue", bios = build / "bios/openbios.bin",
                   layout = build / "bios/openbios.json";
    if (!fs::exists(disc) || !fs::exists(bios) || !fs::exists(layout))
        GTEST_SKIP() << "the demo disc or the built-in BIOS is not built";
    // Kept below the build folder because the preflight refuses projects in the system's temporary
    // folder. The prefix keeps it apart from FakeProject, which uses the bare process id.
    const fs::path root = build / "cg_host_test_projects" / ("demo-" + std::to_string(::getpid()));
    fs::remove_all(root);
    write_file(root / "game.toml", "[game]\n[bios]\nopenbios = \"" + bios.string() +
                                       "\"\nopenbios_layout = \"" + layout.string() + "\"\n");
    // A small entry script that imports the real generator from the source tree and passes on its
    // arguments, so the job runs its usual command line against the current generator code.
    write_file(root / "karvo/karvo_cli.py",
               "import sys\nsys.path.insert(0, \"" + (karvo_test::source_dir() / "tools/generator").string() +
                   "\")\nimport karvo_gen\nsys.exit(karvo_gen.main(sys.argv[1:]))\n");
    reset_host(root);
    g_cfg = &kTestCfg;
    copy_text(g_cli_path, sizeof g_cli_path, (root / "karvo/karvo_cli.py").c_str());
    copy_text(g_game_toml, sizeof g_game_toml, (root / "game.toml").c_str());
    g_ready = 1;
    g_wizard_bios_explicit = 1;
    // Checked before and after the run, so that the change from 1 to 0 is the work of the
    // generator.
    EXPECT_EQ(karvo_codegen_host_sources_missing(&kTestCfg), 1);
    std::vector<Call> calls;
    char out[512], err[256] = {};
    ASSERT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, err, sizeof err, record_cb, &calls), 1)
        << err;
    EXPECT_EQ(karvo_codegen_host_sources_missing(&kTestCfg), 0);
    EXPECT_TRUE(fs::exists(root / "generated/GAME_dispatch.c"));
    EXPECT_TRUE(fs::exists(root / "karvo/generated/OpenBIOS_dispatch.c"));
    // The successful run has just left a recent stamp, so silence here means that the sources were
    // found complete under the names the host expects.
    EXPECT_EQ(host_loop_breaker_note(), nullptr);
    std::vector<std::string> phases;
    for (const Call& c : calls) phases.push_back(c.text);
    // Fatal, because front and back of an empty vector are undefined. Three is the least that fits
    // the start text, the end text and one phase in between.
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases.front(), "Starting karvo generate…");
    EXPECT_EQ(phases.back(), "Generate complete");
    EXPECT_NE(std::find(phases.begin(), phases.end(), "Translating the BIOS"), phases.end());
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove(fs::current_path() / "disc.cfg", ec);
}
