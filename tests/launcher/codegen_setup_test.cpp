// The code-generation host's setup side: shared path routines, project and
// generated-sources discovery, Python choice, toolchain places, resolve
// order, activation, the minimum version, repair, and the self-check report.
#include "launcher/codegen_setup.h"

#include "tests/launcher/codegen_fixture.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace codegen;
using namespace codegen_test;

namespace {

// The rows fix these rules: one leading "v" or "V" is dropped, components compare as numbers (9 is
// below 14), text after the digits is ignored ("1.0.14-rc1" equals "1.0.14"), and of two equal
// beginnings the shorter is smaller ("1.0" is below "1.0.0"). Null, "v" and "x" have no components
// at all, so the first two are below "0" and "x" equals "y".
TEST(CodegenRecord, version_cmp_follows_numeric_components) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"v1.0.14", "1.0.14", 0},
        {"1.0.9", "1.0.14", -1},
        {"1.0.14", "1.0", 1},
        {"1.0", "1.0.0", -1},
        {"1.0.14-rc1", "1.0.14", 0},
        {nullptr, "0", -1},
        {"V2", "v1.9", 1},
        {"x", "y", 0},
        {"", "", 0},
        {"1.0.15", "v1.0.15", 0},
        {"1.0.14", "v1.0.15", -1},
        {"v", "0", -1},
        {"10", "9", 1},
    };
    // The comparison is exact, so the function has to return -1, 0 or 1 and not just a number of
    // the right sign.
    for (const Case& c : cases)
        EXPECT_EQ(version_cmp(c.a, c.b), c.want) << (c.a ? c.a : "(null)") << " vs " << c.b;
}

// Characters that do not fit a folder name become "_", and a name of 100 characters is cut to 79.
// "latest" turns into "offline" because that name belongs to the link in the cache; the test is
// case-sensitive, so "Latest" stays.
TEST(CodegenRecord, install_folder_names_are_sanitised) {
    const std::string long_version(100, 'a');
    struct Case {
        const char* version;
        std::string want;
    } cases[] = {
        {"1.0.15+win/x64", "1.0.15_win_x64"},
        {"latest", "offline"},
        {"", "offline"},
        {nullptr, "offline"},
        {"v1.0.14_b-2", "v1.0.14_b-2"},
        {"Latest", "Latest"},
        {long_version.c_str(), std::string(79, 'a')},
    };
    for (const Case& c : cases) EXPECT_EQ(toolchain_install_folder_name(c.version), c.want);
}

// Both kinds of slash separate, and repeated or trailing ones count as one. Whenever nothing is
// left before the last component the answer is ".", which holds for "/c" as well: the result is
// not "/".
TEST(CodegenRecord, dirname_copy_drops_the_last_component) {
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {"a/b/", "a"}, {"a", "."},          {"C:\\x", "C:"},    {"/c", "."}, {"c", "."},
        {"a//b", "a"}, {"a\\b\\c", "a\\b"}, {"/x/y/z", "/x/y"}, {"", "."},
    };
    for (const Case& c : cases) {
        char out[64];
        ASSERT_TRUE(dirname_copy(out, sizeof out, c.path)) << c.path;
        EXPECT_STREQ(out, c.want) << c.path;
    }
    // The terminator counts: "abc" fills the four bytes exactly, while "abcd" must be refused and
    // not shortened.
    char small[4];
    EXPECT_FALSE(dirname_copy(small, sizeof small, "abcd/e"));  // "abcd" needs 5
    EXPECT_TRUE(dirname_copy(small, sizeof small, "abc/e"));
}

TEST(CodegenRecord, join_path_adds_one_separator_and_never_cuts) {
    char out[16];
    struct Case {
        const char* left;
        const char* right;
        const char* want;
    } cases[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"", "b", "b"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(join_path(out, sizeof out, c.left, c.right));
        EXPECT_STREQ(out, c.want);
    }
    // Ten characters, the separator and five more make 16, and the terminator needs a 17th byte.
    // The call fails and leaves an empty string, so a caller who ignores the result does not get
    // half a path.
    EXPECT_FALSE(join_path(out, sizeof out, "0123456789", "abcde"));  // 16 characters
    EXPECT_STREQ(out, "");
}

// The path must end in "latest" or in "latest/bin". A trailing slash is accepted after the first
// form but not after the second, and the letter case has to match.
TEST(CodegenRecord, latest_leaf_matches_exact_names) {
    struct Case {
        const char* path;
        bool want;
    } cases[] = {
        {"/c/latest", true},       {"/c/latest/", true},     {"/c/latest/bin", true}, {"/c/Latest", false},
        {"/c/latest/bin/", false}, {"/c/1.0.14/bin", false}, {"latest", true},        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(path_is_toolchain_latest_leaf(c.path), c.want) << c.path;
}

TEST(CodegenRecord, json_quote_escapes_quotes_backslashes_and_controls) {
    EXPECT_EQ(json_quote("Vel\"mora\\"), "\"Vel\\\"mora\\\\\"");
    EXPECT_EQ(json_quote("a\nb\tc\x01"), "\"a\\nb\\tc\\u0001\"");
    EXPECT_EQ(json_quote(nullptr), "\"\"");
}

TEST(CodegenRecord, argv_refuses_quotes_controls_and_overlong_commands) {
    EXPECT_TRUE(argv_is_acceptable({"cmake", "--version"}));
    EXPECT_FALSE(argv_is_acceptable({"cmake", "a\"b"}));
    EXPECT_FALSE(argv_is_acceptable({"cmake", "a\nb"}));
    EXPECT_FALSE(argv_is_acceptable({}));
    EXPECT_TRUE(argv_is_acceptable({"x", std::string(8189, 'a')}));  // 2 + 8190 = 8,192 with the spaces
    EXPECT_FALSE(argv_is_acceptable({"x", std::string(8190, 'a')}));
    // The code starts at 0 so that the 1 can only come from the call: a refused command line
    // reports failure through its exit code as well as its result.
    int code = 0;
    EXPECT_FALSE(run_argv_wait({"true", std::string(9000, 'a')}, &code));
    EXPECT_EQ(code, 1);
}

class CodegenFiles : public CodegenTest {};

TEST_F(CodegenFiles, line_files_trim_and_delete) {
    const fs::path f = tmp_ / "x.cfg";
    // Only the first line counts, and blanks, tabs and the carriage return at its end are cut off.
    write_file(f, "/disc/path.cue  \t\r\nsecond\n");
    char buf[64];
    ASSERT_TRUE(read_line_file(f.c_str(), buf, sizeof buf));
    EXPECT_STREQ(buf, "/disc/path.cue");
    // A first line of blanks is a failure; the reader does not move on to the second line in
    // search of text.
    write_file(f, "   \nsecond\n");
    EXPECT_FALSE(read_line_file(f.c_str(), buf, sizeof buf));
    write_line_file(f.c_str(), "hello");
    EXPECT_EQ(read_file(f), "hello\n");
    // Saving an empty text deletes the file, so "nothing chosen" normally leaves no file behind.
    write_line_file(f.c_str(), "");
    EXPECT_FALSE(fs::exists(f));
    write_sidecar_near_exe((tmp_ / "bin/prog").c_str(), "bios.cfg", "b.bin");
    EXPECT_FALSE(fs::exists(tmp_ / "bin/bios.cfg"));  // no folder there: skipped silently
    fs::create_directories(tmp_ / "bin");
    write_sidecar_near_exe((tmp_ / "bin/prog").c_str(), "bios.cfg", "b.bin");
    EXPECT_EQ(read_file(tmp_ / "bin/bios.cfg"), "b.bin\n");
}

// Side files are written only when what they name changes: the launcher's
// absolute form and the game's relative one of the same path are one, and a
// file that already says "none" stays when "none" is saved again.
TEST_F(CodegenFiles, a_line_file_that_names_the_same_places_is_not_rewritten) {
    const fs::path f = tmp_ / "disc.cfg";
    const std::string abs = (tmp_ / "demo/demo.cue").string();
    struct Case {
        // `replaced` says whether the file on disk must have changed, and `gone` that it must have
        // been deleted. The roster row holds two other discs, so it does not name the same places
        // and is overwritten with the single path.
        const char* what;
        std::string before;
        const char* text;
        std::string after;  // "" with gone: the file was deleted
        bool replaced, gone;
    } cases[] = {
        {"same text", abs + "\n", abs.c_str(), abs + "\n", false, false},
        {"relative form on disk", "demo/demo.cue\n", abs.c_str(), "demo/demo.cue\n", false, false},
        {"line end and blanks differ", abs + " \r\n", abs.c_str(), abs + " \r\n", false, false},
        {"a roster of other discs", "demo/a.cue\ndemo/b.cue\n", abs.c_str(), abs + "\n", true, false},
        {"an empty line for none", "\n", "", "\n", false, false},
        {"a path for none", abs + "\n", "", "", true, true},
        {"another path", "old.cue\n", abs.c_str(), abs + "\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first gives each row a fresh one, so no row inherits the result of the
        // row before.
        fs::remove(f);
        write_file(f, c.before);
        struct stat was {};
        ASSERT_EQ(::stat(f.c_str(), &was), 0);
        write_line_file(f.c_str(), c.text);
        if (c.gone) {
            EXPECT_FALSE(fs::exists(f));
            continue;
        }
        struct stat now {};
        ASSERT_EQ(::stat(f.c_str(), &now), 0);
        if (!c.after.empty()) EXPECT_EQ(read_file(f), c.after);
        // Content alone cannot tell an untouched file from one rewritten with the same text. A
        // file swapped in by renaming has another inode, and one written in place has a newer
        // time, so both are compared.
        const bool same = now.st_ino == was.st_ino && now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
                          now.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
        EXPECT_EQ(!same, c.replaced);
    }
}

TEST_F(CodegenFiles, absolutize_finds_a_file_beside_the_built_program) {
    write_file(tmp_ / "build/only_here.bin", "x");
    // No program exists at this path; the lookup needs only the folder part of it.
    copy_text(g_exe_path, kCapProjectFile, (tmp_ / "build/prog").c_str());
    char out[kCapProjectFile];
    ASSERT_TRUE(absolutize_existing_file(out, "only_here.bin"));
    EXPECT_EQ(fs::path(out), tmp_ / "build/only_here.bin");
    // An absolute path is taken as it stands: its last component is not looked for beside the
    // program. On failure the output is emptied, so no earlier result stays in the buffer.
    EXPECT_FALSE(absolutize_existing_file(out, "/nowhere/only_here.bin"));
    EXPECT_STREQ(out, "");
    fs::create_directories(tmp_ / "build/folder");
    // A folder of the right name exists, but only a file counts.
    EXPECT_FALSE(absolutize_existing_file(out, "folder"));
}

TEST_F(CodegenFiles, removal_unlinks_links_and_leaves_their_targets) {
    write_file(tmp_ / "keep/precious.txt", "x");
    fs::create_directories(tmp_ / "gone");
    fs::create_directory_symlink(tmp_ / "keep", tmp_ / "gone/link");
    // The link inside the tree must be unlinked and not entered; following it would delete the
    // kept file. The second half checks the same for a link that is itself the argument.
    ASSERT_TRUE(remove_tree((tmp_ / "gone").c_str()));
    EXPECT_TRUE(fs::exists(tmp_ / "keep/precious.txt"));
    fs::create_directory_symlink(tmp_ / "keep", tmp_ / "link2");
    ASSERT_TRUE(remove_tree((tmp_ / "link2").c_str()));
    EXPECT_TRUE(fs::exists(tmp_ / "keep/precious.txt"));
}

TEST_F(CodegenFiles, child_environment_block_reaches_children_without_setenv) {
    // Values set this way live in the host's own environment block. getenv() in this process does
    // not see them, but a child started by the host does.
    codegen_env_set("KARVO_CG_TEST_VALUE", "seen");
    EXPECT_EQ(std::getenv("KARVO_CG_TEST_VALUE"), nullptr);
    std::string line;
    // The line is cut before the carriage return and line feed, so only "seen" arrives.
    ASSERT_TRUE(capture_argv_first_line({"sh", "-c", "printf '%s\\r\\nmore' $KARVO_CG_TEST_VALUE"}, &line));
    EXPECT_EQ(line, "seen");
    codegen_env_set("KARVO_CG_TEST_VALUE", nullptr);
    // With the variable removed the child prints nothing, and an empty first line counts as
    // failure even though the command itself exits with 0.
    EXPECT_FALSE(capture_argv_first_line({"sh", "-c", "printf '%s' $KARVO_CG_TEST_VALUE"}, &line));
}

// ---- project discovery ----

class CodegenDiscovery : public CodegenTest {};

// The marker game.toml and the generator script are needed together; either alone is refused, and
// so is a folder that merely bears the marker's name.
TEST_F(CodegenDiscovery, project_root_needs_marker_and_generator) {
    write_file(tmp_ / "marker_only/game.toml", "");
    write_file(tmp_ / "cli_only/karvo/karvo_cli.py", "");
    make_project(tmp_ / "both");
    EXPECT_FALSE(looks_like_project_root((tmp_ / "marker_only").c_str()));
    EXPECT_FALSE(looks_like_project_root((tmp_ / "cli_only").c_str()));
    EXPECT_TRUE(looks_like_project_root((tmp_ / "both").c_str()));
    fs::create_directories(tmp_ / "dir_marker/game.toml");
    write_file(tmp_ / "dir_marker/karvo/karvo_cli.py", "");
    EXPECT_FALSE(looks_like_project_root((tmp_ / "dir_marker").c_str()));
}

TEST_F(CodegenDiscovery, variable_wins_and_an_empty_one_counts_as_unset) {
    make_project(tmp_ / "proj");
    g_cfg = &kCodegenConfig;
    codegen_env_set("VELMORA_VANTO_PROJECT_ROOT", "");
    EXPECT_FALSE(discover_project_root());
    codegen_env_set("VELMORA_VANTO_PROJECT_ROOT", (tmp_ / "proj").c_str());
    // The second variable points at a folder that does not exist. Discovery still succeeds,
    // because the variable named in the configuration is asked first.
    codegen_env_set("KARVO_PROJECT_ROOT", (tmp_ / "elsewhere").c_str());
    ASSERT_TRUE(discover_project_root());
    EXPECT_STREQ(g_project_root, (tmp_ / "proj").c_str());
}

TEST_F(CodegenDiscovery, upward_walk_tests_exactly_ten_folders) {
    make_project(tmp_ / "p");
    // The starting folder counts as the first. From "9" the walk tests 9, 8 and so on down to 1,
    // then p as the tenth. From "10" the tenth folder is 1, and p would be the eleventh.
    fs::path nine = tmp_ / "p/1/2/3/4/5/6/7/8/9";
    fs::path ten = nine / "10";
    fs::create_directories(ten);
    ASSERT_TRUE(walk_up_for_project_root(nine.c_str()));
    EXPECT_STREQ(g_project_root, (tmp_ / "p").c_str());
    // The root found above stays in the global, so it is cleared before the walk that must find
    // nothing.
    g_project_root[0] = '\0';
    EXPECT_FALSE(walk_up_for_project_root(ten.c_str()));
}

TEST_F(CodegenDiscovery, releases_layout_finds_src_current) {
    // From X/Releases/1.2/bin the search has to climb to X and then go down the sibling branch
    // src/current; the project is not an ancestor of the starting folder.
    make_project(tmp_ / "X/src/current");
    fs::create_directories(tmp_ / "X/Releases/1.2/bin");
    ASSERT_TRUE(try_dravik_src_current((tmp_ / "X/Releases/1.2/bin").c_str()));
    EXPECT_STREQ(g_project_root, (tmp_ / "X/src/current").c_str());
}

TEST_F(CodegenDiscovery, sources_need_sentinel_and_a_backend) {
    make_project(tmp_ / "p");
    set_root(tmp_ / "p");
    EXPECT_EQ(karvo_codegen_host_sources_missing(&kCodegenConfig), 1);
    // Here the title's sentinel is present and the BIOS backend is not, which still counts as
    // missing sources.
    make_sources(tmp_ / "p", true, false);
    EXPECT_EQ(karvo_codegen_host_sources_missing(&kCodegenConfig), 1);
    // A full file whose dispatch lacks the backend name does not count ...
    write_file(tmp_ / "p/karvo/generated/OpenBIOS_full.c", "");
    // The dispatch file is searched for the backend's symbol name. Its mere existence proves
    // nothing, since an unrelated file would pass as well.
    write_file(tmp_ / "p/karvo/generated/OpenBIOS_dispatch.c", "nothing here\n");
    EXPECT_TRUE(bios_backends_missing());
    // ... but the SCPH1001 pair does.
    write_file(tmp_ / "p/karvo/generated/SCPH1001_full.c", "");
    write_file(tmp_ / "p/karvo/generated/SCPH1001_dispatch.c", "x SCPH1001_psx_bios_backend y\n");
    EXPECT_FALSE(bios_backends_missing());
    EXPECT_EQ(karvo_codegen_host_sources_missing(&kCodegenConfig), 0);

    // Without an exe basename in the configuration the title's dispatch file is not asked for: it
    // is deleted here, and the BIOS backend alone makes the sources complete.
    CodegenConfig no_exe = kCodegenConfig;
    no_exe.exe_basename = nullptr;
    fs::remove(tmp_ / "p/generated/QXRW_318.07_dispatch.c");
    EXPECT_EQ(karvo_codegen_host_sources_missing(&no_exe), 0);
}

// ---- Python ----

TEST_F(CodegenDiscovery, python_skips_store_paths_and_folders) {
    write_file(tmp_ / "Microsoft/WindowsApps/python.exe", "", true);
    fs::create_directories(tmp_ / "pyfolder");
    write_file(tmp_ / "real/python3", "", true);
    // Both variables are set to something unusable: a path in the store's folder and a directory.
    // Each must be passed over without ending the search.
    codegen_env_set("DRAVIK_PYTHON", (tmp_ / "Microsoft/WindowsApps/python.exe").c_str());
    codegen_env_set("PYTHON", (tmp_ / "pyfolder").c_str());
    ASSERT_TRUE(find_python());  // falls through to the probe or the PATH
    // Which interpreter is found now depends on the machine, so the test only states what it must
    // not be.
    EXPECT_STRNE(g_python, (tmp_ / "pyfolder").c_str());
    EXPECT_FALSE(python_path_is_store(g_python));
    codegen_env_set("PYTHON", (tmp_ / "real/python3").c_str());
    ASSERT_TRUE(find_python());
    EXPECT_STREQ(g_python, (tmp_ / "real/python3").c_str());
    // Letter case and the kind of slash do not matter when a store path is recognised.
    EXPECT_TRUE(python_path_is_store("C:\\Users\\u\\AppData\\Local\\Microsoft\\WINDOWSAPPS\\python.exe"));
    EXPECT_FALSE(python_path_is_store(""));
}

TEST_F(CodegenDiscovery, pack_python_under_bin_is_found) {
    // The interpreter sits in the pack's python/bin folder and is reached through the pack's
    // variable alone, without any Python variable set.
    make_pack(tmp_ / "pack", {.python = true});
    set_env("DRAVIK_TOOLCHAIN_DIR", tmp_ / "pack");
    ASSERT_TRUE(find_toolchain_python());
    EXPECT_STREQ(g_python, (tmp_ / "pack/python/bin/python3").c_str());
}

TEST_F(CodegenDiscovery, store_mirror_needs_a_separator_after_the_prefix) {
    set_env("LOCALAPPDATA", tmp_ / "Local");
    // The part of the path after LOCALAPPDATA, here dravik/x, is looked up again under
    // LocalCache/Local of the Python package's folder.
    const fs::path mirror =
        tmp_ / "Local/Packages/PythonSoftwareFoundation.Python.3.12_xyz/LocalCache/Local/dravik/x";
    fs::create_directories(mirror);
    char out[kCapToolPath];
    ASSERT_TRUE(store_python_localcache_mirror((tmp_ / "Local/dravik/x").c_str(), out));
    EXPECT_EQ(fs::path(out), mirror);
    ASSERT_TRUE(resolve_existing_dir((tmp_ / "Local//dravik/x").c_str(), out));
    // "LocalLow" begins with the same letters as "Local", so comparing the start of the text is
    // not enough: a separator must follow. The prefix on its own is refused as well, as nothing is
    // left to look up.
    EXPECT_FALSE(store_python_localcache_mirror((tmp_ / "LocalLow/x").c_str(), out));
    EXPECT_FALSE(store_python_localcache_mirror((tmp_ / "Local").c_str(), out));
}

// ---- toolchain places ----

class CodegenToolchain : public CodegenTest {};

TEST_F(CodegenToolchain, cache_bases_in_order_without_repeats) {
    // The cache variable is used as it stands, the data home gets toolchains/cmake-clang-v1 added,
    // and LOCALAPPDATA and the home folder each give a dravik base followed by a karvo one. That
    // makes 1 + 1 + 2 + 2 = 6.
    set_env("DRAVIK_TOOLCHAIN_CACHE", tmp_ / "c");
    set_env("DRAVIK_DATA_HOME", tmp_ / "d");
    set_env("LOCALAPPDATA", tmp_ / "L");
    std::string upper = (tmp_ / "L").string();
    upper.back() = 'l';  // the same folder in another letter case
    // XDG_DATA_HOME names the LOCALAPPDATA folder again with its last letter in lower case, and it
    // must add no entry to the list.
    codegen_env_set("XDG_DATA_HOME", upper.c_str());
    std::vector<std::string> bases;
    ASSERT_EQ(collect_toolchain_cache_bases(&bases), 6);
    const std::string t = tmp_.path().string();
    EXPECT_EQ(bases[0], t + "/c");
    EXPECT_EQ(bases[1], t + "/d/toolchains/cmake-clang-v1");
    EXPECT_EQ(bases[2], t + "/L/dravik/toolchains/cmake-clang-v1");
    EXPECT_EQ(bases[3], t + "/L/karvo/toolchains/cmake-clang-v1");
    EXPECT_EQ(bases[4], t + "/home/.local/share/dravik/toolchains/cmake-clang-v1");
    EXPECT_EQ(bases[5], t + "/home/.local/share/karvo/toolchains/cmake-clang-v1");
    std::string pref;
    ASSERT_TRUE(preferred_cache_base(&pref));
    EXPECT_EQ(pref, t + "/L/dravik/toolchains/cmake-clang-v1");  // the first with "dravik" in it
}

TEST_F(CodegenToolchain, one_wrapping_level_is_found_two_are_not) {
    make_pack(tmp_ / "X/cmake-clang-v1", {.runnable = false});
    // Here the pack lies below "a" and then "cmake-clang-v1". The search looks at the folder
    // itself and its direct children, so it stops short of it.
    make_pack(tmp_ / "Y/a/cmake-clang-v1", {.runnable = false});
    char out[kCapToolPath];
    ASSERT_TRUE(resolve_toolchain_bin_under((tmp_ / "X").c_str(), out, sizeof out));
    EXPECT_EQ(fs::path(out), tmp_ / "X/cmake-clang-v1/bin");
    EXPECT_FALSE(resolve_toolchain_bin_under((tmp_ / "Y").c_str(), out, sizeof out));
    // A child whose name starts with a dot is passed over even when it holds a complete pack.
    make_pack(tmp_ / "Z/.hidden", {.runnable = false});
    EXPECT_FALSE(resolve_toolchain_bin_under((tmp_ / "Z").c_str(), out, sizeof out));
}

TEST_F(CodegenToolchain, resolve_order_takes_the_first_place_with_a_pack) {
    const fs::path proj = tmp_ / "proj";
    make_project(proj);
    set_root(proj);
    set_env("DRAVIK_TOOLCHAIN_CACHE", tmp_ / "cache");
    // A place where a pack may be found: `pack` is its folder, and `point` makes the host look
    // there. The last four are found by their location and need no pointing.
    struct Place {
        const char* name;
        fs::path pack;
        std::function<void()> point;
    };
    std::vector<Place> places = {
        {"cli", tmp_ / "p_cli",
         [&] { copy_text(g_cli_toolchain_bin, kCapToolPath, (tmp_ / "p_cli/bin").c_str()); }},
        {"DRAVIK_TOOLCHAIN_DIR", tmp_ / "p_dravik",
         [&] { set_env("DRAVIK_TOOLCHAIN_DIR", tmp_ / "p_dravik"); }},
        {"KARVO_TOOLCHAIN_DIR", tmp_ / "p_karvo", [&] { set_env("KARVO_TOOLCHAIN_DIR", tmp_ / "p_karvo"); }},
        {"TOOLCHAIN_DIR", tmp_ / "p_plain", [&] { set_env("TOOLCHAIN_DIR", tmp_ / "p_plain"); }},
        {"stamp", tmp_ / "p_stamp",
         [&] { write_file(proj / "toolchain/.karvo-bin", (tmp_ / "p_stamp/bin").string() + "\r\n"); }},
        {"project toolchain", proj / "toolchain/pack", [] {}},
        {"latest", tmp_ / "cache/latest", [] {}},
        {"offline", tmp_ / "cache/offline", [] {}},
        {"base", tmp_ / "cache/1.0.14", [] {}},
    };
    // All nine places are filled before the first lookup, so each round chooses among every place
    // that is left.
    for (Place& p : places) {
        make_pack(p.pack, {.runnable = false});
        p.point();
    }
    // Take each winner away in turn; the next place must win.
    for (size_t i = 0; i < places.size(); ++i) {
        char out[kCapToolPath];
        ASSERT_TRUE(resolve_toolchain_bin(out, sizeof out)) << places[i].name;
        EXPECT_EQ(fs::path(out), places[i].pack / "bin") << places[i].name;
        // Only the pack goes; the variable or stamp that names it stays set. A pointer to a folder
        // without a pack must therefore be skipped and not end the search.
        fs::remove_all(places[i].pack);
    }
    char out[kCapToolPath];
    EXPECT_FALSE(resolve_toolchain_bin(out, sizeof out));
}

TEST_F(CodegenToolchain, stamp_line_ending_in_a_tab_names_no_folder) {
    make_project(tmp_ / "proj");
    set_root(tmp_ / "proj");
    make_pack(tmp_ / "pk", {.runnable = false});
    // The stamp reader cuts blanks and the carriage return but not a tab, unlike read_line_file.
    // The tab stays part of the folder name, and no such folder exists.
    write_file(tmp_ / "proj/toolchain/.karvo-bin", (tmp_ / "pk/bin").string() + "\t\n");
    char out[kCapToolPath];
    EXPECT_FALSE(resolve_toolchain_bin(out, sizeof out));
    write_file(tmp_ / "proj/toolchain/.karvo-bin", (tmp_ / "pk/bin").string() + " \r\n");
    EXPECT_TRUE(resolve_toolchain_bin(out, sizeof out));
}

TEST_F(CodegenToolchain, activation_puts_python_then_bin_first_once) {
    make_pack(tmp_ / "pk", {.python = true, .runnable = false});
    codegen_env_set("PATH", "/usr/bin:/bin");
    copy_text(g_toolchain_bin, kCapToolPath, (tmp_ / "pk/bin").c_str());
    activate_toolchain_path();
    // The second call must not add the folders again; the PATH expected below holds each of them
    // once.
    activate_toolchain_path();
    const std::string pk = (tmp_ / "pk").string();
    EXPECT_STREQ(codegen_getenv("PATH"), (pk + "/python/bin:" + pk + "/bin:/usr/bin:/bin").c_str());
    EXPECT_STREQ(codegen_getenv("DRAVIK_PYTHON"), (pk + "/python/bin/python3").c_str());
    EXPECT_STREQ(codegen_getenv("DRAVIK_TOOLCHAIN_DIR"), pk.c_str());
    EXPECT_STREQ(codegen_getenv("ZLIB_ROOT"), pk.c_str());
    EXPECT_STREQ(codegen_getenv("CMAKE_PREFIX_PATH"), pk.c_str());
    // A value set by the user is kept, with the pack put in front of it. Activating once more
    // leaves the text as it is, since the pack is already listed.
    codegen_env_set("CMAKE_PREFIX_PATH", "/opt/x");
    activate_toolchain_path();
    EXPECT_STREQ(codegen_getenv("CMAKE_PREFIX_PATH"), (pk + ":/opt/x").c_str());
    activate_toolchain_path();
    EXPECT_STREQ(codegen_getenv("CMAKE_PREFIX_PATH"), (pk + ":/opt/x").c_str());
    // find_python now takes the pack's interpreter from DRAVIK_PYTHON.
    ASSERT_TRUE(find_python());
    EXPECT_STREQ(g_python, (pk + "/python/bin/python3").c_str());
}

// "0", "off" and "none" in any letter case switch the minimum off, so even a pack without a
// version passes. "00" is not one of these words but a version of zero: 1.0.13 is above it, while
// a pack with no version still fails. An empty value acts like an unset one, and the default
// applies.
TEST_F(CodegenToolchain, minimum_off_words_and_zero_padding) {
    make_pack(tmp_ / "nover", {.version = nullptr, .runnable = false});
    make_pack(tmp_ / "old", {.version = "1.0.13", .runnable = false});
    make_pack(tmp_ / "ok", {.version = "v1.0.14", .runnable = false});
    struct Case {
        const char* pack;
        const char* min;  // null: unset
        bool want;
    } cases[] = {
        {"nover", nullptr, false}, {"nover", "0", true},    {"nover", "off", true},  {"nover", "OFF", true},
        {"nover", "None", true},   {"nover", "00", false},  {"old", nullptr, false}, {"old", "00", true},
        {"ok", nullptr, true},     {"ok", "1.0.15", false}, {"old", "", false},
    };
    for (const Case& c : cases) {
        codegen_env_set("DRAVIK_TOOLCHAIN_MIN_VERSION", c.min);
        // The check reads the active pack from this global, so the row's pack is put there
        // directly without going through the resolve order.
        copy_text(g_toolchain_bin, kCapToolPath, (tmp_ / c.pack / "bin").c_str());
        EXPECT_EQ(active_toolchain_meets_min(), c.want) << c.pack << " min " << (c.min ? c.min : "(unset)");
    }
}

TEST_F(CodegenToolchain, health_probe_compiles_and_links_with_the_pack) {
    if (system_tool("ld.lld").empty() || system_tool("clang").empty()) GTEST_SKIP() << "no clang or ld.lld";
    make_pack(tmp_ / "good");
    make_pack(tmp_ / "nolinker", {.linker = false});
    // This pack has all its files but they do not work, so a check that only looks for names would
    // wrongly accept it.
    make_pack(tmp_ / "fake", {.runnable = false});
    EXPECT_TRUE(toolchain_bin_is_healthy((tmp_ / "good/bin").c_str()));
    EXPECT_FALSE(toolchain_bin_is_healthy((tmp_ / "nolinker/bin").c_str()));
    EXPECT_FALSE(toolchain_bin_is_healthy((tmp_ / "fake/bin").c_str()));
    // A linker that is present but fails makes the pack unhealthy too.
    make_pack(tmp_ / "badlink");
    // The good linker is overwritten with a script that exits with 1. The file is there and can be
    // started, so only an actual link shows the failure.
    write_file(tmp_ / "badlink/bin/ld.lld", "#!/bin/sh\nexit 1\n", true);
    EXPECT_FALSE(toolchain_bin_is_healthy((tmp_ / "badlink/bin").c_str()));
}

TEST_F(CodegenToolchain, readiness_needs_the_pack_even_with_a_foreign_cmake) {
    if (system_tool("ld.lld").empty()) GTEST_SKIP() << "no ld.lld";
    make_project(tmp_ / "proj");
    set_root(tmp_ / "proj");
    make_pack(tmp_ / "pk", {.linker = false});
    // CMAKE names a working cmake outside the pack, and the host does take it as its cmake. The
    // pack itself lacks a linker, so the portable toolchain is still not ready.
    codegen_env_set("CMAKE", system_tool("cmake").c_str());
    set_env("DRAVIK_TOOLCHAIN_DIR", tmp_ / "pk");
    ASSERT_TRUE(refresh_active_toolchain());
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    EXPECT_STREQ(g_cmake, system_tool("cmake").c_str());
    // Writing the pack again in the same folder adds the linker; the same call then answers 1
    // without a new resolve step in the test.
    make_pack(tmp_ / "pk");
    EXPECT_EQ(host_portable_cmake_ready(), 1);
}

// ---- repair ----

TEST_F(CodegenToolchain, broken_latest_link_is_removed_with_the_first_note) {
    if (system_tool("ld.lld").empty()) GTEST_SKIP() << "no ld.lld";
    make_project(tmp_ / "proj");
    set_root(tmp_ / "proj");
    set_env("DRAVIK_TOOLCHAIN_CACHE", cache());
    // The pack lies outside the cache and is reached only through the "latest" link, and the stamp
    // goes through that link too. Repair has to drop the link and the stamp, both of which would
    // lead back to the bad pack.
    make_pack(tmp_ / "elsewhere/nolinker", {.linker = false});
    fs::create_directories(cache());
    fs::create_directory_symlink(tmp_ / "elsewhere/nolinker", cache() / "latest");
    write_file(tmp_ / "proj/toolchain/.karvo-bin", (cache() / "latest/bin").string() + "\n");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "latest")));
    EXPECT_TRUE(fs::exists(tmp_ / "elsewhere/nolinker/bin/cmake"));  // the link went, not its target
    EXPECT_FALSE(fs::exists(tmp_ / "proj/toolchain/.karvo-bin"));
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_EQ(std::string(host_toolchain_repair_note()).rfind("Removed a broken portable toolchain cache", 0),
              0u);
    // A second query starts with an empty note; nothing is broken any more.
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
}

TEST_F(CodegenToolchain, unhealthy_versioned_pack_is_set_aside_as_broken) {
    if (system_tool("ld.lld").empty()) GTEST_SKIP() << "no ld.lld";
    make_project(tmp_ / "proj");
    set_root(tmp_ / "proj");
    set_env("DRAVIK_TOOLCHAIN_CACHE", cache());
    make_pack(cache() / "1.0.14", {.linker = false});
    // A set-aside copy from an earlier repair already holds the name. It must be replaced as a
    // whole, so old.txt is gone afterwards and the bad pack's files are there.
    write_file(cache() / "1.0.14.broken/old.txt", "older");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(cache() / "1.0.14"));
    EXPECT_TRUE(fs::exists(cache() / "1.0.14.broken/bin/cmake"));
    EXPECT_FALSE(fs::exists(cache() / "1.0.14.broken/old.txt"));
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_EQ(
        std::string(host_toolchain_repair_note()).rfind("Portable toolchain is installed but cannot", 0), 0u);
}

TEST_F(CodegenToolchain, unhealthy_pack_outside_the_cache_is_only_forgotten) {
    if (system_tool("ld.lld").empty()) GTEST_SKIP() << "no ld.lld";
    make_project(tmp_ / "proj");
    set_root(tmp_ / "proj");
    // This pack belongs to the user and not to the cache. Discarding it clears the active path in
    // memory but neither renames nor deletes the folder.
    make_pack(tmp_ / "mine", {.linker = false});
    set_env("DRAVIK_TOOLCHAIN_DIR", tmp_ / "mine");
    ASSERT_TRUE(refresh_active_toolchain());
    discard_unhealthy_active_toolchain();
    EXPECT_TRUE(fs::exists(tmp_ / "mine/bin/cmake"));
    EXPECT_STREQ(g_toolchain_bin, "");
}

TEST_F(CodegenToolchain, legacy_pack_is_linked_into_the_shared_cache) {
    set_env("LOCALAPPDATA", tmp_ / "L");
    // The pack stays in the older karvo folder; the dravik base only gets a link to it, so both
    // names lead to the same files.
    make_pack(tmp_ / "L/karvo/toolchains/cmake-clang-v1/latest", {.runnable = false});
    migrate_legacy_karvo_toolchain();
    const fs::path dest = tmp_ / "L/dravik/toolchains/cmake-clang-v1/latest";
    ASSERT_TRUE(fs::is_symlink(dest));
    EXPECT_TRUE(fs::exists(dest / "bin/cmake"));
}

TEST_F(CodegenToolchain, link_place_is_replaced_only_when_empty_or_stamp_only) {
    make_pack(tmp_ / "pk", {.runnable = false});
    // A folder that holds nothing but the stamp may be replaced by the link. One with any other
    // file is left alone and the call fails, since replacing it would lose the user's data.
    write_file(tmp_ / "stamp_only/.karvo-bin", "x\n");
    write_file(tmp_ / "busy/user.txt", "mine");
    EXPECT_TRUE(junction_dir((tmp_ / "stamp_only").c_str(), (tmp_ / "pk").c_str()));
    EXPECT_TRUE(fs::is_symlink(tmp_ / "stamp_only"));
    EXPECT_FALSE(junction_dir((tmp_ / "busy").c_str(), (tmp_ / "pk").c_str()));
    EXPECT_TRUE(fs::exists(tmp_ / "busy/user.txt"));
    // The parent folder "new" does not exist yet and is created on the way. The next line shows
    // that a missing target is refused, so no dangling link is made.
    EXPECT_TRUE(junction_dir((tmp_ / "new/link").c_str(), (tmp_ / "pk").c_str()));
    EXPECT_FALSE(junction_dir((tmp_ / "x").c_str(), (tmp_ / "missing").c_str()));
}

TEST_F(CodegenToolchain, ensure_mode_zero_without_anything_fails_without_download) {
    make_project(tmp_ / "proj");
    set_root(tmp_ / "proj");
    set_env("DRAVIK_TOOLCHAIN_CACHE", cache());
    toolchain_release_endpoint().web_base = "http://127.0.0.1:9";  // would fail fast if it were tried
    toolchain_release_endpoint().repo = "o/r";
    std::vector<std::string> texts;
    // The lambda captures nothing and reaches its list through the user pointer, as a plain
    // callback has to.
    auto progress = [](void* user, float, const char* text) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
    };
    char err[256];
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, err, sizeof err, progress, &texts), 0);
    EXPECT_STREQ(err,
                 "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                 "DRAVIK_TOOLCHAIN_DIR.");
    for (const std::string& t : texts) EXPECT_EQ(t.find("Downloading"), std::string::npos) << t;
    // The endpoint outlives the test, so the address set above is taken out again before the next
    // part.
    toolchain_release_endpoint() = ToolchainReleaseEndpoint{"", "", "", kToolchainAssetName, ""};
    // Without a project root the call fails at once, even in the mode that allows a download.
    g_project_root[0] = '\0';
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "Project root is not available.");
}

// ---- the system's toolchain ----

// A PATH folder holding the named tools as scripts that succeed.
fs::path fake_tools(const fs::path& dir, std::initializer_list<const char*> names) {
    fs::create_directories(dir);
    // The scripts only exit with 0. That is enough here because the rows depend on which names can
    // be found and started, not on what the tools do.
    for (const char* n : names) write_file(dir / n, "#!/bin/sh\nexit 0\n", true);
    return dir;
}

TEST_F(CodegenToolchain, system_toolchain_rows) {
    // A row lists the tools on the PATH and what follows from them: either a ready system
    // toolchain or the beginning of the sentence that names what is missing.
    struct Row {
        const char* what;
        std::initializer_list<const char*> tools;
        bool ready;
        const char* missing;  // the sentence's start when not ready
    };
    const Row rows[] = {
        {"the Debian set with ninja", {"cmake", "cc", "c++", "ninja"}, true, ""},
        {"gcc, g++ and make", {"cmake", "gcc", "g++", "make"}, true, ""},
        {"no compilers", {"cmake", "ninja"}, false,
         "Not found on PATH: a C compiler (cc, gcc or clang) and a C++ compiler (c++, g++ or clang++)."},
        {"nothing at all", {}, false, "Not found on PATH: cmake, a C compiler"},
        {"no builder", {"cmake", "cc", "c++"}, false, "Not found on PATH: ninja or make."},
    };
    make_project(tmp_ / "proj");
    set_root(tmp_ / "proj");
    // Null removes the switch, so the system's tools count during the rows; the last part sets it
    // to "0" to turn them off.
    codegen_env_set("KARVO_SYSTEM_TOOLCHAIN", nullptr);
    int n = 0;
    for (const Row& r : rows) {
        // Each row gets a new folder, because tools left from the row before would otherwise
        // complete a set that is meant to have gaps. The PATH holds this folder alone, so the
        // machine's own tools play no part.
        const fs::path dir = fake_tools(tmp_ / ("bin" + std::to_string(n++)), r.tools);
        codegen_env_set("PATH", dir.c_str());
        SystemToolchain t;
        EXPECT_EQ(find_system_toolchain(&t), r.ready) << r.what;
        EXPECT_EQ(host_toolchain_is_ready(), r.ready ? 1 : 0) << r.what;
        const std::string note = system_toolchain_missing_note();
        if (r.ready) {
            EXPECT_EQ(t.cmake, (dir / "cmake").string()) << r.what;
            EXPECT_EQ(note, "") << r.what;
            // The ensure step has nothing to install and downloads nothing.
            char err[256] = "x";
            EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 1)
                << r.what;
            EXPECT_STREQ(err, "") << r.what;
        } else {
            EXPECT_EQ(note.rfind(r.missing, 0), 0u) << r.what << ": " << note;
        }
    }
    // Switched off, the same complete set does not count.
    codegen_env_set("PATH", fake_tools(tmp_ / "full", {"cmake", "cc", "c++", "ninja"}).c_str());
    // The PATH still offers a complete set. Only the switch keeps it from counting, for the search
    // as well as for the readiness answer.
    codegen_env_set("KARVO_SYSTEM_TOOLCHAIN", "0");
    EXPECT_FALSE(find_system_toolchain(nullptr));
    EXPECT_EQ(host_toolchain_is_ready(), 0);
}

TEST_F(CodegenToolchain, download_without_a_release_address_names_that_cause) {
    make_project(tmp_ / "proj");
    set_root(tmp_ / "proj");
    set_env("DRAVIK_TOOLCHAIN_CACHE", cache());
    codegen_env_set("KARVO_SYSTEM_TOOLCHAIN", nullptr);
    // curl is present, so a missing downloader cannot be the reason. The compilers are absent, and
    // the message must name the missing address first and then what the system lacks.
    codegen_env_set("PATH", fake_tools(tmp_ / "bin", {"cmake", "curl"}).c_str());
    toolchain_release_endpoint() = ToolchainReleaseEndpoint{"", "", "", kToolchainAssetName, ""};
    EXPECT_FALSE(toolchain_download_available());
    char err[512];
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err).rfind("Toolchain download is not possible: this build has no release address for "
                                     "the portable toolchain. Not found on PATH: a C compiler",
                                     0),
              0u)
        << err;
    // With no address curl is not run, so no curl code may appear in the message.
    EXPECT_EQ(std::string(err).find("curl exit"), std::string::npos) << err;
}

TEST_F(CodegenToolchain, download_failure_names_the_curl_code_and_its_meaning) {
    struct Row {
        int code;
        const char* text;
    };
    // Three codes with their own explanation and one without: 99 stands for the unlisted codes,
    // which are reported by number with a pointer to the manual.
    const Row rows[] = {{6, "curl exit 6: could not resolve the host"},
                        {22, "curl exit 22: the server answered with an HTTP error"},
                        {28, "curl exit 28: the connection timed out"},
                        {99, "curl exit 99: see curl's manual for this code"}};
    make_project(tmp_ / "proj");
    set_root(tmp_ / "proj");
    set_env("DRAVIK_TOOLCHAIN_CACHE", cache());
    toolchain_release_endpoint() = ToolchainReleaseEndpoint{"", "https://example.invalid", "o/r", kToolchainAssetName, ""};
    EXPECT_TRUE(toolchain_download_available());
    for (const Row& r : rows) {
        const fs::path dir = tmp_ / ("curl" + std::to_string(r.code));
        // A script named curl that exits with the row's code takes the place of the real program,
        // so each failure is produced without a network.
        write_file(dir / "curl", "#!/bin/sh\nexit " + std::to_string(r.code) + "\n", true);
        codegen_env_set("PATH", dir.c_str());
        char err[512];
        EXPECT_EQ(host_download_and_install_toolchain(nullptr, nullptr, err, sizeof err), 0);
        EXPECT_NE(std::string(err).find(r.text), std::string::npos) << err;
    }
    // This folder does not exist, so no curl can be found. That case has its own sentence, without
    // an exit code, as no process ran.
    codegen_env_set("PATH", (tmp_ / "empty").c_str());
    char err[512];
    EXPECT_EQ(host_download_and_install_toolchain(nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "Toolchain download failed: curl is not installed or cannot start.");
    toolchain_release_endpoint() = ToolchainReleaseEndpoint{"", "", "", kToolchainAssetName, ""};
}

// ---- self-check ----

class CodegenSelfcheck : public CodegenTest {
protected:
    std::string golden(const char* name) { return golden_report(name, root_); }
    fs::path root_ = tmp_ / "proj";
};

TEST_F(CodegenSelfcheck, report_matches_golden_and_exit_codes) {
    // The text holds near misses besides the real key: a longer key that begins with the same
    // letters and a commented-out line with the opposite value.
    make_project(
        root_,
        "[game]\noverlay_cache = true\n[other]\n  overlay_cache_dir = \"x\"\n# overlay_cache = false\n");
    make_sources(root_, true, true);
    codegen_env_set("VELMORA_VANTO_PROJECT_ROOT", root_.c_str());
    std::string out;
    EXPECT_EQ(host_selfcheck_report(&kCodegenConfig, &out), 0);
    EXPECT_EQ(out, golden("selfcheck_present.json"));

    // This time the dispatch file of the pair is removed, not the full file; the code is 2 in both
    // cases.
    fs::remove(root_ / "karvo/generated/OpenBIOS_dispatch.c");
    // The key now appears twice, first true and then false in another section without blanks
    // around the sign. The expected report is the one the program test uses for a file with the
    // false line alone.
    write_file(root_ / "game.toml", "overlay_cache = true\n[x]\noverlay_cache=false\n");
    EXPECT_EQ(host_selfcheck_report(&kCodegenConfig, &out), 2);
    EXPECT_EQ(out, golden("selfcheck_no_backend.json"));

    // The shared configuration is constant, so a copy is changed. The quote in the name has to
    // arrive escaped, or the report would not be valid JSON.
    CodegenConfig quoted = kCodegenConfig;
    quoted.display_name = "Vel\"mora";
    EXPECT_EQ(host_selfcheck_report(&quoted, &out), 2);
    EXPECT_NE(out.find("\"display_name\": \"Vel\\\"mora\","), std::string::npos);

    CodegenConfig broken = kCodegenConfig;
    // A configuration without a CMake target is treated like no configuration: the error object is
    // the same as for a null pointer, and the project is not looked at.
    broken.cmake_target = nullptr;
    EXPECT_EQ(host_selfcheck_report(&broken, &out), 1);
    EXPECT_EQ(out, "{\"error\": \"no codegen host config linked\"}\n");
    EXPECT_EQ(host_selfcheck_report(nullptr, &out), 1);

    // Both the root found earlier and the variable that leads to it are cleared; the earlier calls
    // left the global filled.
    g_project_root[0] = '\0';
    codegen_env_set("VELMORA_VANTO_PROJECT_ROOT", nullptr);
    EXPECT_EQ(host_selfcheck_report(&kCodegenConfig, &out), 1);
    EXPECT_EQ(out, "{\"error\": \"project root not found\"}\n");
}

}  // namespace
