// The title's user-data folder: which files of an old place it takes, that
// a copy never replaces what the folder has and keeps the file's time, that
// each old place is copied from once, how an old settings.toml is carried
// over (its relative paths, the cards of its own folder, a broken file), the
// native program's place, and the savestate disc token of a title.
#include "host/title_user_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "support/test_files.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace title_user_data;

namespace {

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    karvo_test::spit(p, text);
}

TitlePlace place_in(const fs::path& root) {
    TitlePlace p;
    p.root = root;
    p.folder = root / kFolderName;
    p.key = "SLUS-00001-0a1b2c3d";
    p.entry_pc = 0x80010000u;
    p.name = "Demo";
    return p;
}

std::vector<std::string> copied_names(const Adoption& a) {
    std::vector<std::string> out;
    for (const Adoption::Source& s : a.sources) out.insert(out.end(), s.copied.begin(), s.copied.end());
    return out;
}

TEST(TitleUserData, an_old_place_gives_the_titles_own_files_only) {
    karvo_test::TempDir old;
    struct File {
        const char* name;
        bool taken;
    };
    const File files[] = {
        {"settings.toml", true},
        {"card1.mcd", true},
        {"card2.mcd", true},
        {"Demo.options", true},
        {"Other.options", false},  // another title's options
        {"mods/state.toml", true},
        {"mods/bundled/x/manifest.toml", false},  // the packages stay with their program
        {"state_80010000_slot01.pst", true},      // not yet sorted by BIOS
        {"openbios/state_80010000_slot00.pst", true},
        {"openbios/state_80010000_slot00.thumb", true},
        {"openbios/state_80010000_slot00.pst.tmp", false},  // a write that never finished
        {"openbios/state_80020000_slot00.pst", false},      // another entry, another title
        {"scph1001/state_80010000_disc2_slot03.pst", true},
        {"input.ini", false},  // a binding: the other list
    };
    for (const File& f : files) put(old / f.name, f.name);
    std::vector<std::string> want;
    for (const char* n : {"settings.toml", "card1.mcd", "card2.mcd", "mods/state.toml", "Demo.options",
                          "state_80010000_slot01.pst", "openbios/state_80010000_slot00.pst",
                          "openbios/state_80010000_slot00.thumb", "scph1001/state_80010000_disc2_slot03.pst"})
        want.emplace_back(n);
    EXPECT_EQ(adoptable_files(old.path(), 0x80010000u, "Demo"), want);
    // Without an entry the title has no savestates to take.
    EXPECT_EQ(adoptable_files(old.path(), 0, "Demo").size(), 5u);
    // A name that is a path names no options file.
    EXPECT_EQ(adoptable_files(old.path(), 0, "../Demo").size(), 4u);
}

TEST(TitleUserData, copies_what_the_folder_lacks_once_per_place_and_never_replaces) {
    karvo_test::TempDir old, other, titles;
    const TitlePlace p = place_in(titles / "T");
    put(old / "card1.mcd", "interpreted card");
    put(old / "card2.mcd", "second card");
    put(old / "openbios/state_80010000_slot00.pst", "slot 1");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(old / "openbios/state_80010000_slot00.pst", past);
    put(p.folder / "card2.mcd", "the title's own card");

    Adoption a = adopt(p, {old.path()});
    EXPECT_TRUE(a.error.empty()) << a.error;
    EXPECT_EQ(copied_names(a), (std::vector<std::string>{"card1.mcd", "openbios/state_80010000_slot00.pst"}));
    EXPECT_EQ(karvo_test::slurp(p.folder / "card1.mcd"), "interpreted card");
    EXPECT_EQ(karvo_test::slurp(p.folder / "card2.mcd"), "the title's own card");
    EXPECT_EQ(fs::last_write_time(p.folder / "openbios/state_80010000_slot00.pst"), past);
    EXPECT_EQ(karvo_test::slurp(old / "card1.mcd"), "interpreted card") << "the old place keeps its files";
    const std::vector<std::string> lines = adoption_lines(p, a);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "karvo: the user data of SLUS-00001-0a1b2c3d is kept in " + p.folder.string() +
                            "; copied there from " + fs::weakly_canonical(old.path()).string() +
                            ": card1.mcd, 1 savestate file(s)");

    // A file the user removed is not brought back from a place copied from before;
    // a new place fills only what is still missing.
    fs::remove(p.folder / "card1.mcd");
    put(other / "card1.mcd", "native card");
    put(other / "card2.mcd", "native second card");
    put(other / "settings.toml", "[video]\nrewind = true\n");
    a = adopt(p, {old.path(), other.path()});
    EXPECT_EQ(copied_names(a), (std::vector<std::string>{"settings.toml", "card1.mcd"}));
    EXPECT_EQ(karvo_test::slurp(p.folder / "card1.mcd"), "native card");
    EXPECT_EQ(karvo_test::slurp(p.folder / "card2.mcd"), "the title's own card");
    EXPECT_TRUE(adopt(p, {old.path(), other.path()}).sources.empty());
    EXPECT_TRUE(adoption_lines(p, Adoption{}).empty());
    // The folder itself is no old place of its own.
    EXPECT_TRUE(adopt(p, {p.folder}).sources.empty());
}

TEST(TitleUserData, the_bindings_of_an_old_place_are_taken_on_their_own) {
    karvo_test::TempDir old;
    for (const char* n : {"input.ini", "keybinds.ini", "config.ini", "launcher-window.ini", "bios.cfg",
                          "disc.cfg", "rom.cfg", "Demo.options"})
        put(old / n, n);
    fs::create_directories(old / "keybinds.ini.d");
    EXPECT_EQ(adoptable_binding_files(old.path()),
              (std::vector<std::string>{"input.ini", "keybinds.ini", "config.ini", "launcher-window.ini"}));
    karvo_test::TempDir none;
    EXPECT_TRUE(adoptable_binding_files(none.path()).empty());
}

// A rebind the interpreted program made in its own folder reaches the
// title's folder once, beside what the native program keeps; a folder that
// took the cards before the bindings moved still takes the bindings, once.
TEST(TitleUserData, bindings_are_copied_once_and_never_replace_the_titles_own) {
    struct Case {
        const char* name;
        const char* earlier_mark;                                    // the mark before, "" for none
        std::vector<std::pair<const char*, const char*>> title_has;  // in the folder already
        std::vector<std::string> copied;
    };
    karvo_test::TempDir old, titles;
    put(old / "keybinds.ini", "[player1]\ncross = K\n");
    put(old / "input.ini", "[mapping]\ncross = b\n");
    put(old / "config.ini", "[KeyMap]\nReset = Ctrl+Shift+F5\n");
    put(old / "card1.mcd", "interpreted card");
    const std::string src = fs::weakly_canonical(old.path()).string();
    const Case cases[] = {
        {"first start", "", {}, {"card1.mcd", "input.ini", "keybinds.ini", "config.ini"}},
        {"cards copied before the bindings moved", "data", {}, {"input.ini", "keybinds.ini", "config.ini"}},
        {"the native program's own input.ini stays",
         "data",
         {{"input.ini", "[mapping]\ncross = a\n"}},
         {"keybinds.ini", "config.ini"}},
        {"both copied before", "both", {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TitlePlace p = place_in(titles / std::to_string(n++));
        const std::string mark = std::string(c.earlier_mark);
        if (mark == "data") put(p.folder / kAdoptedName, src + "\n");
        if (mark == "both") put(p.folder / kAdoptedName, src + "\nbindings:" + src + "\n");
        for (const auto& [f, text] : c.title_has) put(p.folder / f, text);
        const Adoption a = adopt(p, {old.path()});
        EXPECT_TRUE(a.error.empty()) << a.error;
        EXPECT_EQ(copied_names(a), c.copied);
        for (const std::string& f : c.copied)
            EXPECT_EQ(karvo_test::slurp(p.folder / f), karvo_test::slurp(old / f)) << f;
        for (const auto& [f, text] : c.title_has) EXPECT_EQ(karvo_test::slurp(p.folder / f), text) << f;
        // Once copied, never again: a binding the user deleted stays deleted.
        std::error_code ec;
        fs::remove(p.folder / "keybinds.ini", ec);
        EXPECT_TRUE(adopt(p, {old.path()}).sources.empty());
        EXPECT_FALSE(fs::exists(p.folder / "keybinds.ini"));
        EXPECT_EQ(karvo_test::slurp(old / "keybinds.ini"), "[player1]\ncross = K\n")
            << "the old place keeps it";
    }
}

// The bindings of a start sit beside its settings: the title's folder that
// settings.toml came from, the program's folder without a title.
TEST(TitleUserData, the_bindings_folder_is_the_settings_folder) {
    karvo_test::TempDir t;
    StartupRecord r;
    r.argv0 = "/opt/karvo/karvo";
    EXPECT_EQ(bindings_folder(r), exe_dir_from_argv(r.argv0)) << "no title, nothing read yet";
    r.user_dir = t / "titles/T/user";
    EXPECT_EQ(bindings_folder(r), t / "titles/T/user");
    r.settings_path = t / "titles/T/user/settings.toml";
    r.user_dir = t / "titles/Other/user";  // a disc the launcher chose since
    EXPECT_EQ(bindings_folder(r), t / "titles/T/user");
}

TEST(TitleUserData, an_old_settings_file_keeps_its_meaning_in_the_new_folder) {
    karvo_test::TempDir old, titles;
    const TitlePlace p = place_in(titles / "T");
    put(old / "settings.toml",
        "[video]\nrewind = true\n[disc]\npath = \"demo/demo.cue\"\n[bios]\npath = \"/bios/scph1001.bin\"\n"
        "[memcard]\ncard1 = \"card1.mcd\"\ncard2 = \"saves/other.mcd\"\n");
    ASSERT_TRUE(adopt(p, {old.path()}).error.empty());
    const KarvoV4::UserSettings s = KarvoV4::load_user_settings(p.folder / "settings.toml");
    ASSERT_FALSE(s.parse_failed);
    EXPECT_TRUE(s.rewind.set && s.rewind.value);
    const fs::path base = fs::weakly_canonical(old.path());
    EXPECT_EQ(s.disc_path.value, base / "demo/demo.cue");  // relative to where it was written
    EXPECT_EQ(s.bios_path.value, fs::path("/bios/scph1001.bin"));
    // The old folder's own card gives way to the copy beside the settings;
    // a card the user chose elsewhere stays chosen.
    EXPECT_FALSE(s.card1.set);
    EXPECT_EQ(s.card2.value, base / "saves/other.mcd");

    // A broken file is carried over as it is, for start-up to set aside with its warning.
    karvo_test::TempDir broken_old;
    const TitlePlace q = place_in(titles / "U");
    put(broken_old / "settings.toml", "[video\n");
    ASSERT_TRUE(adopt(q, {broken_old.path()}).error.empty());
    EXPECT_EQ(karvo_test::slurp(q.folder / "settings.toml"), "[video\n");
}

TEST(TitleUserData, a_native_program_finds_its_title_folder_from_where_it_sits) {
    karvo_test::TempDir titles;
    const fs::path root = titles / "SLUS-00001-0a1b2c3d";
    fs::create_directories(root / "build-release");
    TitlePlace p;
    EXPECT_FALSE(place_of_native_program(root / "build-release", &p)) << "no mark: a folder the user made";
    put(root / codegen::kTitleMarkName, "/discs/demo.cue\n");
    ASSERT_TRUE(place_of_native_program(root / "build-release", &p));
    EXPECT_EQ(p.root, fs::weakly_canonical(root));
    EXPECT_EQ(p.folder, fs::weakly_canonical(root) / "user");
    EXPECT_EQ(p.key, "SLUS-00001-0a1b2c3d");
    EXPECT_FALSE(place_of_native_program(fs::path(), &p));
}

TEST(TitleUserData, the_disc_token_of_a_title_comes_from_its_key) {
    EXPECT_EQ(disc_identity_token("CRVO-00001-6f3491f5"), "48a65259");
    EXPECT_NE(disc_identity_token("SLUS-00001-0a1b2c3d"), disc_identity_token("SLUS-00002-0a1b2c3d"));
    EXPECT_EQ(disc_identity_token("").size(), 8u);
}

}  // namespace
