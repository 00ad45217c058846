// Disc choice for launch: disc keys and per-disc expectations, the launch
// check's sentences and notices, the order of disc sources, and arming the
// text image guard from a local or the disc's boot executable.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "host/disc_choice.h"
#include "host/runtime_paths.h"
#include "host_bios_fixture.h"
#include "support/disc_fixture.h"

namespace fs = std::filesystem;

namespace {

// The serial and fingerprint tables and the netplay expectation are globals read by the functions
// under test, so a value left by one test would change the answers of the next. The fixture
// therefore empties the tables on both sides of every test, and lays out discs as real files under
// its temporary root.
class DiscChoice : public host_test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        g_disc_serials.clear();
        g_disc_netplay_fps.clear();
        // Reset to defaults before each test, because TearDown clears just the two tables.
        g_netplay_disc_expect = {};
    }
    void TearDown() override {
        g_disc_serials.clear();
        g_disc_netplay_fps.clear();
        HostFixture::TearDown();
    }
    // A CUE/BIN disc in `rel_dir` with SYSTEM.CNF booting SLUS_123.45 (a 5000-byte EXE).
    karvo_test::CueDiscFixture make_disc(const std::string& rel_dir) {
        const fs::path d = root.path() / rel_dir;
        fs::create_directories(d);
        // The size matters to the text image guard test: less the 2048-byte EXE header, 5000 bytes
        // leave 2952 (0xB88) of text, hence the end address 0x80010B88 expected there.
        std::vector<uint8_t> exe_bytes(5000);
        for (size_t i = 0; i < exe_bytes.size(); ++i) exe_bytes[i] = uint8_t(i);
        std::vector<uint8_t> iso;
        std::string log;
        // An EXPECT, since the ASSERT macros need a function returning void. A failed build is
        // reported with its log, and the function still goes on to write the disc.
        EXPECT_TRUE(karvo_test::make_iso9660(
            d,
            {{"SYSTEM.CNF", karvo_test::text_bytes("BOOT = cdrom:\\SLUS_123.45;1\r\n")},
             {"SLUS_123.45", exe_bytes}},
            "GAME", iso, &log))
            << log;
        karvo_test::CueDiscSpec spec;
        // The first track's length is counted in 2048-byte ISO sectors, so it has to be taken from
        // the finished image.
        spec.tracks = {{false, uint32_t(iso.size() / 2048), 0, 0, 0}, {true, 10, 0, 0, 0}};
        spec.data_iso = iso;
        return karvo_test::write_cue_disc(d, spec);
    }
};

}  // namespace

// A key is the file name without folder and extension, in upper case, so a cue sheet and its BIN
// share one key.
TEST_F(DiscChoice, disc_keys_and_roster) {
    EXPECT_EQ(disc_key("/x/Disc 1.cue"), "DISC 1");
    EXPECT_EQ(disc_key("DISC 1.BIN"), "DISC 1");
    // The empty last slot checks that an empty disc path gives -1 instead of matching index 2.
    const std::vector<fs::path> roster = {"/a/DISC1.CUE", "/b/disc2.bin", ""};
    struct Case {
        const char* disc;
        int want;
    } cases[] = {{"/c/Disc2.chd", 1}, {"DISC2.CUE", 1}, {"disc1.iso", 0}, {"disc3.cue", -1}, {"", -1}};
    // For example, /c/Disc2.chd becomes DISC2, the key of /b/disc2.bin, so it gives index 1
    // although folder, case and extension all differ.
    for (const auto& c : cases) EXPECT_EQ(roster_index_for_disc(roster, c.disc), c.want) << c.disc;
}

TEST_F(DiscChoice, per_disc_serials_and_netplay_expectation) {
    // With the table empty, the caller's fallback serial applies. Once the table has an entry, a
    // disc it does not list gets an empty serial and not the fallback.
    EXPECT_EQ(expected_serial_for_disc("/x/game.cue", "SLUS-00001"), "SLUS-00001");
    // Entries must be stored under the finished key, upper case and without extension, for the
    // lookup to find them.
    g_disc_serials["DISC 1"] = "SLUS-11111";
    EXPECT_EQ(expected_serial_for_disc("/x/disc 1.bin", "SLUS-00001"), "SLUS-11111");
    EXPECT_EQ(expected_serial_for_disc("/x/unlisted.cue", "SLUS-00001"), "");  // no serial check for it

    g_netplay_disc_expect.require_full_cue = true;
    g_netplay_disc_expect.track_count = 2;
    g_netplay_disc_expect.toc_fingerprint = "aa";
    // A per-disc entry replaces the fingerprint alone; the cue requirement and the track count
    // still come from the common expectation. An unlisted disc keeps the common fingerprint too,
    // unlike the serial lookup.
    g_disc_netplay_fps["DISC 1"] = "bb";
    auto e = netplay_expect_for_disc("Disc 1.CUE");
    EXPECT_EQ(e.toc_fingerprint, "bb");
    EXPECT_TRUE(e.require_full_cue);
    EXPECT_EQ(e.track_count, 2);
    EXPECT_EQ(netplay_expect_for_disc("other.cue").toc_fingerprint, "aa");
}

TEST_F(DiscChoice, launch_check_sentences) {
    auto fx = make_disc("discs");
    struct Case {
        const char* what;
        fs::path disc;
        // Serials match across spellings: SLUS-12345 is accepted for a disc that boots
        // SLUS_123.45. A lower-case one is shown in upper case in the message.
        std::string fallback;
        // The launch check's return value is compared with readable, so a wrong serial warns but
        // does not stop the launch. serial_ok stays true when no serial is expected or the image
        // cannot be read.
        bool readable, header, serial_ok;
        std::string message;
        std::string notice;  // start of the stderr notice, "" = none
    } cases[] = {
        {"right game", fx.bins[0], "SLUS-12345", true, true, true, "", ""},
        {"no expected serial", fx.cue, "", true, true, true, "", ""},
        {"wrong game", fx.cue, "scps_100.01", true, true, false,
         "The disc header is readable, but it does not contain the expected game ID SCPS_100.01 in the early "
         "disc "
         "metadata.",
         "Disc Image Warning: The disc header is readable"},
        {"missing image", root.path() / "gone.iso", "", false, false, true,
         "Could not open the disc image or its CUE-referenced BIN file.",
         "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file.\n\nSelected "
         "path:\n" +
             (root.path() / "gone.iso").string() + "\n"},
        // Neither is waited on nor read without end: each is named for what it is.
        {"FIFO as the image", root.path() / "fifo.iso", "", false, false, true,
         "Could not open the disc image or its CUE-referenced BIN file (cannot read " +
             (root.path() / "fifo.iso").string() + ": it is a FIFO, not a regular file).",
         "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file (cannot read "},
        {"FIFO as the cue sheet's FILE", root.path() / "fifo.cue", "", false, false, true,
         "Could not open the disc image or its CUE-referenced BIN file (cannot read " +
             (root.path() / "fifo.bin").string() + ": it is a FIFO, not a regular file).",
         "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file (cannot read "},
        {"/dev/zero as the cue sheet's FILE", root.path() / "zero.cue", "", false, false, true,
         "Could not open the disc image or its CUE-referenced BIN file (cannot read " +
             (root.path() / "zero.bin").string() + ": it is a character device, not a regular file).",
         "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file (cannot read "},
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // check that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((root.path() / "fifo.iso").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root.path() / "fifo.bin").c_str(), 0600), 0);
    // The link gives the endless device a name beside the cue sheet; the expected message names
    // the device type, so the check has to look through the link.
    fs::create_symlink("/dev/zero", root.path() / "zero.bin");
    // Each stream is a temporary, closed at the end of its statement, so the sheet is fully on
    // disk before a case reads it.
    for (const char* name : {"fifo", "zero"})
        std::ofstream(root.path() / (std::string(name) + ".cue"))
            << "FILE \"" << name << ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DiscImageCheck check = validate_disc_image(c.disc, c.fallback);
        EXPECT_EQ(check.readable, c.readable);
        EXPECT_EQ(check.iso_header, c.header);
        EXPECT_EQ(check.serial_ok, c.serial_ok);
        EXPECT_EQ(check.message, c.message);
        testing::internal::CaptureStderr();
        EXPECT_EQ(validate_disc_for_launch(c.disc, c.fallback), c.readable);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.notice.empty()) {
            EXPECT_EQ(err, "");
        } else {
            // A match at position 0 is a prefix test, which leaves the rest of the notice free.
            EXPECT_EQ(err.rfind(c.notice, 0), 0u) << err;
        }
    }
}

TEST_F(DiscChoice, disc_sources_in_order) {
    // Placed below the executable's folder, so that games/game.cue is a valid path relative to it.
    auto fx = make_disc("app/games");
    // --disc that does not exist ends the choice: no dialog, disc.cfg untouched.
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime("", (root.path() / "none.cue").c_str(), "", nullptr), fs::path());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Disc Image Not Found"), std::string::npos);
    EXPECT_FALSE(fs::exists(exe() / "disc.cfg"));
    // --disc naming the raw image mounts its cue sheet.
    EXPECT_EQ(resolve_disc_for_runtime("", fx.bins[0].c_str(), "", nullptr), fx.cue);
    // A relative configured path is found beside the executable.
    EXPECT_EQ(resolve_disc_for_runtime("games/game.bin", nullptr, "", nullptr), fx.cue);
    // disc.cfg, relative to the executable's folder.
    {
        std::ofstream out(exe() / "disc.cfg");
        // The CRLF ending checks that the carriage return is dropped; kept, it would become part
        // of the file name and the disc would not be found.
        out << "games/game.cue\r\n";
    }
    EXPECT_EQ(resolve_disc_for_runtime("", nullptr, "", nullptr), fx.cue);
    // Nothing usable: the headless line names --disc.
    fs::remove(exe() / "disc.cfg");
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime("", nullptr, "", nullptr), fs::path());
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "karvo: headless \xE2\x80\x94 cannot prompt for 'Select Karvo disc image (.cue / .bin / .img / .iso "
        "/ "
        ".car / .chd)'.\n  Supply it on the command line:  --disc <path>   (or set it in game.toml).\n");
}

TEST_F(DiscChoice, persisted_paths_are_normalised) {
    auto fx = make_disc("app/g");
    // An empty path stays empty and does not turn into the executable's folder.
    EXPECT_EQ(resolve_persisted_disc_path("", exe()), fs::path());
    EXPECT_EQ(resolve_persisted_disc_path("g/game.bin", exe()), fx.cue);
    EXPECT_EQ(normalize_disc_path_for_launch(fx.bins[0]), fx.cue);
}

TEST_F(DiscChoice, text_image_guard_sources) {
    auto fx = make_disc("d");
    struct Case {
        const char* what;
        // The guarded range is the file size less the 2048-byte header: 4096 leaves 0x800 bytes,
        // ending at 0x80010800, while 2048 leaves no text, so the disc's executable is used.
        size_t local_size;  // 0 = no local file
        bool disc;
        std::string line;
    } cases[] = {
        {"local EXE", 4096, true, "karvo: text image guard armed (0x80010000..0x80010800, local EXE)\n"},
        {"small local EXE falls back to the disc", 2048, true,
         "karvo: text image guard armed (0x80010000..0x80010B88, disc SLUS_123.45)\n"},
        {"nothing", 0, false,
         "karvo: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native "
         "text "
         "dispatch will be conservative\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string local;
        if (c.local_size) local = write("local/GAME.EXE", std::vector<uint8_t>(c.local_size, 1)).string();
        testing::internal::CaptureStdout();
        arm_text_image_guard(local, 0x80010000u, c.disc ? fx.cue.string() : "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
}
