// Launcher callbacks: the BIOS verify sentences and flags, BIOS prepare,
// disc verify verdicts, and the dump conversion script's outcomes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "host/bios_choice.h"
#include "host/launcher_callbacks.h"
#include "host/runtime_paths.h"
#include "host_bios_fixture.h"
#include "support/disc_fixture.h"

using host_test::forged_bios;
namespace fs = std::filesystem;

namespace {

// The callbacks take their settings from process-wide g_lnch_ variables, so each test starts by
// putting them back to "nothing expected, nothing possible". A new setting read by these callbacks
// belongs in this reset too, or one test's value reaches the next.
class Launcher : public host_test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        g_lnch_can_regen = false;
        g_lnch_netplay_available = false;
        g_lnch_has_crc = false;
        g_lnch_expected_crc = 0;
        g_lnch_expected_serial.clear();
        g_lnch_expected_region.clear();
    }
    // The record is filled with 0x55 first, so a field the callback forgets to write shows up as
    // garbage and not as a believable 0. A return of 1 means only that the record was answered;
    // whether the BIOS is usable is in `ok`.
    VantoLauncherCBiosVerify bios(const std::string& path) {
        VantoLauncherCBiosVerify v;
        std::memset(&v, 0x55, sizeof v);
        EXPECT_EQ(ae_bios_verify(path.c_str(), &v), 1);
        return v;
    }
};

}  // namespace

TEST_F(Launcher, bios_verify_without_a_path) {
    EXPECT_EQ(ae_bios_verify("", nullptr), 0);
    struct Case {
        const char* what;
        bool builtin, openbios_allowed;
        int ok;
        const char* message;
    } cases[] = {
        {"game program", true, true, 1, "Using bundled OpenBIOS."},
        {"OpenBIOS not allowed", true, false, 0, "PlayStation BIOS required (SCPH1001.BIN)."},
        {"setup host", false, true, 1,
         "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001.BIN). Play uses "
         "build-release/ after "
         "rebuild."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Run again by hand for each case, because the backends added by the previous pass must be
        // gone: "setup host" depends on an empty registry after two cases that registered
        // OpenBIOS.
        SetUp();
        if (c.builtin) add_backend(forged_bios(1), true, "OPENBIOS");
        // Set on every pass, since the second case turns it off and the third needs it on again.
        bios_choice_set_openbios_allowed(c.openbios_allowed);
        auto v = bios("");
        EXPECT_EQ(v.ok, c.ok);
        EXPECT_STREQ(v.message, c.message);
        EXPECT_EQ(v.needs_prepare, 0);
        EXPECT_EQ(v.mismatch, 0);
        EXPECT_EQ(v.reserved, 0);
    }
}

TEST_F(Launcher, bios_verify_of_files) {
    const auto expected = forged_bios(0x37157331u);
    const auto other = forged_bios(0x12345678u);
    // `ok` says whether the build can run the file and `mismatch` whether it differs from the
    // expected image, so a registered module backend gives 1 for both. `needs_prepare` is set only
    // where an unknown image could still be built in, which takes can_regen.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;  // empty = no file
        bool retail_backend_for_file, can_regen, selectable;
        int ok, mismatch, needs_prepare;
        const char* message;
    } cases[] = {
        {"missing", {}, false, true, false, 0, 0, 0, "BIOS file not found."},
        {"one byte short", std::vector<uint8_t>(524287, 1), false, true, false, 0, 0, 0,
         "BIOS must be exactly 524288 bytes (got 524287). Use SCPH1001.BIN."},
        {"expected image with its backend", expected, true, true, false, 1, 0, 0, "SCPH1001.BIN (CRC OK)."},
        {"unknown image, rebuild possible", other, false, true, false, 0, 1, 1,
         "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS)."},
        {"unknown image, no rebuild", other, false, false, true, 0, 1, 0,
         "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, "
         "or clear "
         "the field for OpenBIOS."},
        {"registered module backend", other, true, false, true, 1, 1, 0,
         "CRC32 12345678 (this build expects SCPH-1001, CRC32 37157331)."},
        {"built-in only build", other, false, false, false, 0, 0, 0,
         "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field "
         "to play."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        add_backend(forged_bios(1), true, "OPENBIOS");
        if (c.retail_backend_for_file) add_backend(c.file, false, "RETAIL");
        // Registers a retail backend that does not match the file. It makes retail images
        // selectable in principle, so the case reaches the "cannot be added" sentence; with
        // OpenBIOS alone it would get the built-in only refusal.
        if (c.selectable && !c.retail_backend_for_file) add_backend(forged_bios(2), false, "OTHER");
        g_lnch_can_regen = c.can_regen;
        // An empty `file` has to mean a path that does not exist, whatever an earlier pass wrote
        // there.
        fs::remove(root / "b.bin");
        if (!c.file.empty()) write("b.bin", c.file);
        auto v = bios((root / "b.bin").string());
        EXPECT_EQ(v.ok, c.ok);
        EXPECT_EQ(v.mismatch, c.mismatch);
        EXPECT_EQ(v.needs_prepare, c.needs_prepare);
        EXPECT_STREQ(v.message, c.message);
    }
}

TEST_F(Launcher, bios_prepare_reports_the_module_service) {
    char err[64];
    EXPECT_EQ(ae_bios_prepare("", err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err, "No BIOS selected.");
    // With no buffer and size 0 there is nowhere to put a reason, and the call must still just
    // return 0.
    EXPECT_EQ(ae_bios_prepare(nullptr, nullptr, 0, nullptr, nullptr), 0);
    const auto f = write("r.bin", forged_bios(0x8D8CB7E4u));
    EXPECT_EQ(ae_bios_prepare(f.c_str(), err, sizeof err, nullptr, nullptr), 0);
    EXPECT_GT(std::strlen(err), 0u);
    int calls = 0;
    // A lambda without captures converts to a plain function pointer, so the counter has to travel
    // through the relay's user pointer. The call with a null relay must do nothing, which leaves
    // the count at 1.
    AeBiosPrepareRelay relay{[](void* u, float, const char*) { ++*static_cast<int*>(u); }, &calls};
    ae_bios_prepare_progress(&relay, 0.5f, "x");
    ae_bios_prepare_progress(nullptr, 0.5f, "x");
    EXPECT_EQ(calls, 1);
}

TEST_F(Launcher, disc_verify_verdicts) {
    VantoLauncherCDiscVerify v;
    EXPECT_EQ(ae_disc_verify("", &v), 0);
    EXPECT_EQ(ae_disc_verify("x.cue", nullptr), 0);

    std::vector<uint8_t> iso;
    std::string log;
    ASSERT_TRUE(karvo_test::make_iso9660(
        root.path(), {{"SYSTEM.CNF", karvo_test::text_bytes("BOOT=cdrom:\\SCES_012.34;1\n")}}, "G", iso,
        &log))
        << log;
    // `iso` is filled again with the second disc below, so this image has to be written out first.
    // The folder copies further down rely on it holding the second disc by then.
    karvo_test::write_bytes(root / "g.iso", iso);
    // Plain text with no disc structure in it. Verify then falls back on the expected serial and
    // that serial's region, but reports identified 0 and verdict 3.
    karvo_test::write_text(root / "noise.iso", std::string(40000, 'n'));
    // A disc of our own: its serial's prefix names no region.
    ASSERT_TRUE(karvo_test::make_iso9660(
        root.path(), {{"SYSTEM.CNF", karvo_test::text_bytes("BOOT=cdrom:\\CRVO_000.01;1\n")}}, "D", iso,
        &log))
        << log;
    karvo_test::write_bytes(root / "own.iso", iso);
    // The same disc with a game.toml beside it: its title's (naming its
    // serial and region), or another title's.
    const char* const kToml =
        "[game]\nname = \"Own\"\nid = \"%s\"\nexe = \"CRVO_000.01\"\nregion = \"%s\"\n"
        "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
        "[rovedeiler]\nseeds = \"seeds.json\"\n";
    for (const auto& [folder, serial, region] :
         {std::tuple<const char*, const char*, const char*>{"titled", "CRVO-00001", "NTSC-J"},
          {"other", "CRVO-00002", "PAL"}}) {
        // The filled template is about 180 characters. snprintf cuts at 255, so a longer template
        // needs a larger buffer or the file ends in the middle of a key.
        char toml[256];
        std::snprintf(toml, sizeof toml, kToml, serial, region);
        fs::create_directories(root / folder);
        karvo_test::write_bytes(root / folder / "own.iso", iso);
        karvo_test::write_text(root / folder / "game.toml", toml);
    }
    // In these cases verdict 1 is a match or nothing to compare with, 2 a wrong CRC and 3 a wrong
    // serial. The serial comes from the boot file's name: SCES_012.34 becomes SCES-01234, whose
    // prefix gives PAL. CRVO gives no region, so the title's is used, but only when the title's
    // serial is the disc's: expecting CRVO-00002 leaves the region empty.
    struct Case {
        const char* what;
        std::string disc, expected_serial, title_region;
        bool has_crc;
        const char* serial;
        const char* region;
        int identified, verdict;
    } cases[] = {
        {"right disc", "g.iso", "SCES-01234", "", false, "SCES-01234", "PAL", 1, 1},
        {"wrong serial", "g.iso", "SLUS-00001", "", false, "SCES-01234", "PAL", 1, 3},
        {"wrong CRC", "g.iso", "", "", true, "SCES-01234", "PAL", 1, 2},
        {"not a disc", "noise.iso", "SLUS-00001", "", false, "SLUS-00001", "NTSC-U", 0, 3},
        {"own disc: the title's region", "own.iso", "CRVO-00001", "NTSC-U", false, "CRVO-00001", "NTSC-U", 1,
         1},
        {"own disc, another title", "own.iso", "CRVO-00002", "NTSC-U", false, "CRVO-00001", "", 1, 3},
        {"the disc's serial before the title", "g.iso", "SCES-01234", "NTSC-U", false, "SCES-01234", "PAL", 1,
         1},
        {"own disc, its game.toml beside it", "titled/own.iso", "", "", false, "CRVO-00001", "NTSC-J", 1, 1},
        {"a game.toml beside it of another title", "other/own.iso", "", "", false, "CRVO-00001", "", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_lnch_expected_serial = c.expected_serial;
        g_lnch_expected_region = c.title_region;
        g_lnch_has_crc = c.has_crc;
        // 1 is not the CRC of the image, so it yields verdict 2 once has_crc is set. The other
        // cases carry the same value and show that it is ignored without the flag.
        g_lnch_expected_crc = 1;
        std::memset(&v, 0x55, sizeof v);
        ASSERT_EQ(ae_disc_verify((root / c.disc).c_str(), &v), 1);
        EXPECT_STREQ(v.serial, c.serial);
        EXPECT_STREQ(v.region, c.region);
        EXPECT_EQ(v.identified, c.identified);
        EXPECT_EQ(v.verdict, c.verdict);
        EXPECT_EQ(v.netplay_ok, 1);  // netplay checks off
        EXPECT_EQ(v.track_count, 0);
        EXPECT_STREQ(v.fingerprint, "");
        EXPECT_STREQ(v.note, "");
        // The 1 in netplay_ok only means that no check was made, so it must not turn on the
        // session's own flag.
        EXPECT_FALSE(g_session_netplay_disc_ok);
    }
}

TEST_F(Launcher, prepare_disc_script_outcomes) {
    char out[512], err[160];
    EXPECT_EQ(ae_prepare_disc("", out, sizeof out, err, sizeof err), 0);
    EXPECT_EQ(ae_prepare_disc("x", nullptr, 0, err, sizeof err), 0);
    // Four sectors of 2448 bytes, the size the failure message names.
    const auto dump = write("dump.img", std::vector<uint8_t>(2448 * 4, 0));
    // No script exists at this point either, so the message shows that the dump is checked before
    // the script is looked for.
    EXPECT_EQ(ae_prepare_disc((root / "nope.img").c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "Source dump not found.");
    // A script in a folder above the executable is never run.
    karvo_test::write_text(root / "tools/prepare_disc.py", "import sys\nsys.exit(0)\n");
    EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 0);
    EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");

    fs::create_directories(exe() / "tools");
    // Exit code 0 is not enough for success: the callback also looks for the output file, which is
    // what separates the second case from the third.
    struct Case {
        const char* what;
        const char* script;
        int result;
        const char* error;
    } cases[] = {
        {"failing script", "import sys\nsys.exit(3)\n", 0,
         "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector."},
        {"writes nothing", "import sys\nsys.exit(0)\n", 0,
         "prepare_disc finished but no .cue/.bin was written."},
        {"writes the track file",
         "import sys, os\nd = sys.argv[sys.argv.index('--out-dir') + 1]\nopen(os.path.join(d, 'disc.bin'), "
         "'wb').write(bytes(2352))\n",
         1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A disc.bin left by another pass would let "writes nothing" pass for a success if the
        // cases were reordered.
        fs::remove_all(exe() / "prepared_disc");
        karvo_test::write_text(exe() / "tools/prepare_disc.py", c.script);
        // Filled without a terminator, so the empty string expected after a failure must have been
        // written by the callback.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), c.result);
        // `err` still holds the previous case's message when the last one runs, so the empty
        // string shows that success clears it.
        EXPECT_STREQ(err, c.error);
        if (c.result) {
            // The script writes no .cue, so the path returned is that of the track file itself.
            EXPECT_EQ(fs::path(out), exe() / "prepared_disc/disc.bin");
        } else {
            EXPECT_STREQ(out, "");
        }
    }
}
