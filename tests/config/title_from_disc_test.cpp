// The title configuration of a disc without a game.toml: the boot file
// from SYSTEM.CNF (or PSX.EXE), the layout from its header, the serial and
// region from the disc, the name from the disc's file; a disc without a
// usable executable keeps its identity and says why it has no entry. The
// derived record equals the one a hand-written game.toml for the same disc
// gives, down to the save-state file names.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/title_from_disc.h"
#include "platform/process.h"
#include "runtime/exec/ps1_exe_parser.h"
#include "state/savestate.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Small discs are built with mkdisc around the demo program, and derive_title_config_from_disc
// turns each one into a title record. That record is checked against the program's header read
// straight from the file, and then against what load_game_config makes of a game.toml written for
// the same disc. The last part merges the two, with the file's keys ahead of the disc's. The
// SYSTEM.CNF boot line is tested on plain text, with no disc involved.
fs::path make_disc(const fs::path& dir, const std::string& name, const std::vector<std::string>& args) {
    return karvo_test::make_mkdisc_disc(dir / name, args);
}

fs::path demo_exe() { return karvo_test::guest_dir() / "demo.exe"; }

// Read without going through a disc, so it can serve as the expected value. A failed parse is
// recorded as a test failure and an empty header is returned, which avoids reading an empty
// optional.
Karvo::PS1ExeHeader demo_header() {
    std::string error;
    auto exe = Karvo::PS1ExeParser::parse_file(demo_exe(), error);
    EXPECT_TRUE(exe.has_value()) << error;
    return exe ? exe->header : Karvo::PS1ExeHeader{};
}

// Each test gets a fresh fixture object and so its own folder, which lets tests reuse file names
// such as game.toml.
class TitleFromDisc : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip happens in SetUp, so the test bodies never run without the demo program and the
        // mkdisc tool.
        if (!fs::exists(demo_exe()) || !fs::exists(karvo_test::binary_dir() / "tools" / "mkdisc"))
            GTEST_SKIP() << "the demo program or mkdisc is not built";
        // The stream is a temporary that closes at the end of the statement, so the bytes are on
        // disk before mkdisc reads them.
        std::ofstream(dir_ / "broken.exe") << "this is not an executable";
        std::ofstream(dir_ / "cnf_missing.txt") << "BOOT = cdrom:\\NOWHERE.EXE;1\r\nTCB = 4\r\n";
    }
    karvo_test::TempDir dir_;
};

// has_executable picks the set of checks: with it the header values must match, without it the
// record must have no entry and must explain itself.
struct DiscCase {
    const char* label;
    const char* name;                // the disc's file stem, also the title
    std::vector<std::string> args;   // mkdisc arguments; "@" stands for the test folder
    bool has_executable;
    const char* boot_file;
    // Expected in the form with a dash and no dot: the boot file SLES_123.45 gives SLES-12345. It
    // is empty when the boot file's name holds no serial.
    const char* serial;
    const char* region;
    const char* problem;  // part of the sentence, "" for none
};

// The table is written before the test folder is known, so "@" is filled in here. With a folder
// /tmp/t, "BAD.EXE=@/broken.exe" becomes "BAD.EXE=/tmp/t/broken.exe".
std::vector<std::string> expand(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> out;
    for (std::string a : args) {
        for (size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, dir.string());
        out.push_back(a);
    }
    return out;
}

TEST_F(TitleFromDisc, each_kind_of_disc_gets_its_identity_and_layout) {
    const std::string exe = demo_exe().string();
    // The failing rows still expect a boot file name, either the one SYSTEM.CNF gives or PSX.EXE
    // when there is no SYSTEM.CNF.
    const DiscCase cases[] = {
        {"serial boot file", "Some Game (Europe)", {"--boot", "SLES_123.45", "SLES_123.45=" + exe}, true,
         "SLES_123.45", "SLES-12345", "PAL", ""},
        {"only PSX.EXE", "plain", {"PSX.EXE=" + exe}, true, "PSX.EXE", "", "", ""},
        {"broken executable", "broken", {"--boot", "BAD.EXE", "BAD.EXE=@/broken.exe"}, false, "BAD.EXE", "", "",
         "BAD.EXE is not a valid PS-X EXE"},
        {"SYSTEM.CNF names a file that is not there", "lost",
         {"--system-cnf", "@/cnf_missing.txt", "DATA.BIN=@/broken.exe"}, false, "NOWHERE.EXE", "", "",
         "NOWHERE.EXE, named by SYSTEM.CNF, is not on the disc"},
        {"neither SYSTEM.CNF nor PSX.EXE", "empty", {"DATA.BIN=@/broken.exe"}, false, "PSX.EXE", "", "",
         "PSX.EXE is not on the disc"},
    };
    const Karvo::PS1ExeHeader h = demo_header();
    for (const DiscCase& c : cases) {
        SCOPED_TRACE(c.label);
        // All discs go into one folder, so each row needs a name of its own.
        const fs::path cue = make_disc(dir_.path(), c.name, expand(c.args, dir_.path()));
        const KarvoV4::DiscTitle t = KarvoV4::derive_title_config_from_disc(cue);
        EXPECT_EQ(t.has_executable, c.has_executable) << t.problem;
        EXPECT_EQ(t.boot_file, c.boot_file);
        EXPECT_EQ(t.config.name, c.name);
        EXPECT_EQ(t.config.id, c.serial);
        EXPECT_EQ(t.config.region, c.region);
        ASSERT_EQ(t.config.discs.size(), 1u);
        EXPECT_EQ(t.config.discs[0], cue);
        EXPECT_EQ(t.config.project_root, cue.parent_path());
        if (c.has_executable) {
            EXPECT_TRUE(t.problem.empty()) << t.problem;
            EXPECT_EQ(t.config.load_address, h.load_address());
            EXPECT_EQ(t.config.entry_pc, h.entry_pc());
            // The size is rounded up to a multiple of 4096: 5000 becomes 8192, and 4096 stays as
            // it is.
            EXPECT_EQ(t.config.text_size, (h.text_size() + 4095u) & ~4095u);
            // A zero in the header's stack word means none was given, and the fixed address takes
            // its place.
            EXPECT_EQ(t.config.stack_base, h.word(0x38) ? h.word(0x38) : 0x801FFFF0u);
            // The record carries the whole file, header included, not just the program text.
            EXPECT_EQ(t.executable.size(), fs::file_size(demo_exe()));
        } else {
            EXPECT_EQ(t.config.entry_pc, 0u);
            EXPECT_TRUE(t.executable.empty());
            // rfind with position 0 is a starts-with test. The fixed opening is checked here and
            // the row's own reason anywhere in the sentence on the next line.
            EXPECT_EQ(t.problem.rfind("the disc has no boot executable", 0), 0u) << t.problem;
            EXPECT_NE(t.problem.find(c.problem), std::string::npos) << t.problem;
        }
    }
}

TEST_F(TitleFromDisc, an_unreadable_image_keeps_a_name_and_says_why) {
    // The cue sheet is well formed, but the track file it names does not exist, so opening the
    // image is what fails.
    std::ofstream(dir_ / "junk.cue") << "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const KarvoV4::DiscTitle t = KarvoV4::derive_title_config_from_disc(dir_ / "junk.cue");
    EXPECT_FALSE(t.has_executable);
    EXPECT_EQ(t.config.name, "junk");
    EXPECT_EQ(t.config.entry_pc, 0u);
    EXPECT_EQ(t.problem.rfind("the disc has no boot executable (the image could not be opened", 0), 0u)
        << t.problem;
}

// savestate_configure has to run first, since the path call takes only the slot number and a
// buffer. The other settings are the same on each call, so for one root two names can differ only
// through entry_pc.
std::string slot_name(uint32_t entry_pc, const fs::path& root) {
    savestate_configure(root.c_str(), 0x1234u, entry_pc, "openbios", 0);
    char buf[1024];
    savestate_slot_path(3, buf, sizeof buf);
    return buf;
}

TEST_F(TitleFromDisc, a_hand_written_game_toml_for_the_same_disc_gives_the_same_record) {
    const fs::path cue =
        make_disc(dir_.path(), "same", {"--boot", "SLUS_543.21", "SLUS_543.21=" + demo_exe().string()});
    const KarvoV4::DiscTitle t = KarvoV4::derive_title_config_from_disc(cue);
    ASSERT_TRUE(t.has_executable) << t.problem;
    // The file a user would write: the disc's name, serial and region, and
    // the executable copied beside the disc under its name on the disc.
    {
        // The executable is taken from the derived record, byte for byte, so both sides describe
        // the same program.
        std::ofstream(dir_ / "SLUS_543.21", std::ios::binary)
            .write(reinterpret_cast<const char*>(t.executable.data()), std::streamsize(t.executable.size()));
        std::ofstream(dir_ / ".gitignore") << "generated/\n";
        // No load address, entry, size or stack is given here; load_game_config has to find them
        // through the exe key.
        std::ofstream(dir_ / "game.toml") << "[game]\nname = \"same\"\nid = \"SLUS-54321\"\nregion = \"NTSC-U\"\n"
                                             "exe = \"SLUS_543.21\"\ndisc = \"same.cue\"\n\n[rovedeiler]\n"
                                             "seeds = \"seeds.json\"\n";
    }
    const KarvoV4::GameConfig f = KarvoV4::load_game_config(dir_ / "game.toml");
    const KarvoV4::GameConfig& d = t.config;
    // The record was derived before game.toml and the copied executable existed, so equal paths
    // here and in exe_path mean they are worked out from the disc's place and name.
    EXPECT_EQ(d.config_path, f.config_path);
    EXPECT_EQ(d.project_root, f.project_root);
    EXPECT_EQ(d.name, f.name);
    EXPECT_EQ(d.id, f.id);
    EXPECT_EQ(d.region, f.region);
    EXPECT_EQ(d.players, f.players);
    EXPECT_EQ(d.exe_path, f.exe_path);
    EXPECT_EQ(d.load_address, f.load_address);
    EXPECT_EQ(d.entry_pc, f.entry_pc);
    EXPECT_EQ(d.text_size, f.text_size);
    EXPECT_EQ(d.stack_base, f.stack_base);
    EXPECT_EQ(d.discs, f.discs);
    EXPECT_EQ(d.seeds_path, f.seeds_path);
    EXPECT_EQ(d.out_dir, f.out_dir);
    EXPECT_EQ(d.out_stem, f.out_stem);
    EXPECT_EQ(d.discovery, f.discovery);
    EXPECT_EQ(d.offer, f.offer);
    EXPECT_EQ(d.native_wide, f.native_wide);
    EXPECT_EQ(d.cull_w_imms, f.cull_w_imms);
    EXPECT_EQ(d.runtime.buffer_ms, f.runtime.buffer_ms);
    EXPECT_EQ(d.runtime.renderer, f.runtime.renderer);
    EXPECT_EQ(d.runtime.language, f.runtime.language);
    EXPECT_EQ(d.runtime.bios_hle, f.runtime.bios_hle);
    // Equal slot names mean that save states made without a game.toml are still found after the
    // user writes one.
    EXPECT_EQ(slot_name(d.entry_pc, dir_ / "cards"), slot_name(f.entry_pc, dir_ / "cards"));

    // The file wins key by key; what it leaves empty comes from the disc.
    std::ofstream(dir_ / "game.toml") << "[game]\nname = \"Named By Hand\"\nexe = \"SLUS_543.21\"\n"
                                         "entry_pc = \"0x80010010\"\n\n[rovedeiler]\nseeds = \"seeds.json\"\n";
    KarvoV4::GameConfig g = KarvoV4::load_game_config(dir_ / "game.toml");
    // The fill changes g in place and must come after the load, because it leaves alone what the
    // file has set. This second file has no id, region or disc key, so those come from t.
    KarvoV4::fill_title_config_from_disc(g, t);
    EXPECT_EQ(g.name, "Named By Hand");
    // The address written by hand stays, though the disc's header has an entry of its own.
    EXPECT_EQ(g.entry_pc, 0x80010010u);
    EXPECT_EQ(g.load_address, d.load_address);
    EXPECT_EQ(g.id, "SLUS-54321");
    EXPECT_EQ(g.region, "NTSC-U");
    EXPECT_EQ(g.discs, d.discs);
}

struct CnfCase {
    const char* text;
    const char* boot;
};

// The key and the device name match in any case, blanks around them are skipped, the ";1" version
// is dropped and backslashes inside the path become slashes. The match is on whole words: BOOTX is
// another key and cdrom0: another device, and both give an empty name.
TEST(SystemCnfBoot, boot_line_names_the_file) {
    // The literal with \x9B is split in two because a C++ hex escape takes in every hex digit that
    // follows; unsplit, the "31" would become part of it.
    const CnfCase cases[] = {
        {"BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n", "SLUS_000.01"},
        {"boot=cdrom:\\\\MAIN.EXE;1", "MAIN.EXE"},
        {"  BOOT\t=  CDROM:\\DIR\\GAME.EXE;1\n", "DIR/GAME.EXE"},
        {"TCB = 4\nBOOT = cdrom:PSX.EXE\n", "PSX.EXE"},
        {"BOOTX = cdrom:\\A.EXE;1\n", ""},
        {"BOOT = cdrom0:\\A.EXE;1\n", ""},
        {"TCB = 4\r\nEVENT = 10\r\n", ""},
        {"", ""},
        // a broken file's control and high bytes end the name
        {"BOOT = cdrom:\\GAME\x1B[2J.EXE;1\n", "GAME"},
        {"BOOT = cdrom:\\\x9B" "31mX.EXE;1\n", ""},
        {"BOOT = cdrom:\\A\x7F.EXE\n", "A"},
    };
    for (const CnfCase& c : cases) EXPECT_EQ(KarvoV4::boot_file_from_system_cnf(c.text), c.boot) << c.text;
}

}  // namespace
