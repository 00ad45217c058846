// Disc identity: boot serial scan, region, serial and CRC checks, the TOC
// fingerprint and the netplay expectation, on genisoimage discs as CUE/BIN,
// cooked ISO and CHD.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "runtime/core/crc32.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/disc/disc_identity.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using namespace KarvoV4;
using namespace KarvoV4::disc_identity_detail;
using karvo_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Turns a spelled-out fingerprint text into the hex digest that identify_disc should report. The
// text is hashed by its length, with no terminator, so a missing final newline would already give
// another digest.
std::string sha_hex(const std::string& text) {
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    return psx_hex_string(d, 32);
}

// Binary mode keeps CR LF pairs and other bytes as stored, which the CRC comparison needs. A file
// that cannot be opened yields an empty vector instead of an error.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps the bare ISO bytes beside the CUE/BIN files made from them, so one test can also write the
// same file system as a cooked image.
struct Disc {
    karvo_test::CueDiscFixture fx;
    std::vector<uint8_t> iso;
};

// Builds the ISO with genisoimage first, then wraps it as track 1 of a CUE/BIN disc in the same
// folder. The check is EXPECT and not ASSERT because ASSERT returns without a value, which a
// function returning Disc cannot do; after a failure the log is printed and the helper carries on.
Disc make_disc(const TempDir& dir, const std::string& cnf, bool audio = true) {
    Disc d;
    std::string log;
    EXPECT_TRUE(karvo_test::make_iso9660(
        dir.path(),
        {{"SYSTEM.CNF", karvo_test::text_bytes(cnf)}, {"SLES_999.99", std::vector<uint8_t>(3000, 7)}},
        "SERIAL TEST", d.iso, &log))
        << log;
    karvo_test::CueDiscSpec spec;
    // The ISO consists of 2048-byte sectors, so the division gives the length of the data track in
    // sectors. The audio track must be pushed after it to become track 2.
    spec.tracks = {{false, uint32_t(d.iso.size() / 2048), 0, 0, 0}};
    if (audio) spec.tracks.push_back({true, 30, 6, 0, 0});
    spec.data_iso = d.iso;
    d.fx = karvo_test::write_cue_disc(dir.path(), spec);
    return d;
}

// The doubled backslash is a single one in the file. From this line the tests expect boot serial
// SLES-99999 and therefore region PAL.
const char* kCnf = "BOOT = cdrom:\\SLES_999.99;1\r\nTCB = 4\r\n";

}  // namespace

// Results are normalised to four upper-case letters, a dash and five digits, whatever punctuation
// the boot path uses. The length rows count from just after "cdrom:\": 23 X, one backslash and the
// nine characters of SLUS12345 make 33 and still fit, while 24 X push the last digit to byte 34
// and leave only four digits, so nothing is found. An incomplete serial, or a digit among the four
// letters, gives an empty string.
TEST(DiscIdentity, scan_boot_serial_table) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {"BOOT = cdrom:\\SLES_999.99;1", "SLES-99999"},
        {"boot = CDROM:\\slps_999.99;1", "SLPS-99999"},
        {"BOOT = cdrom:\\\\SLES_999.99;1", "SLES-99999"},
        {"BOOT=cdrom:/SCUS_941.63;1", "SCUS-94163"},
        {"BOOT = cdrom:\\PSX.EXE;1 BOOT = cdrom:\\SLUS_123.45;1",
         "SLUS-12345"},  // a non-serial name, scan goes on
        {"BOOT = cdrom:\\DIR\\SLUS_123.45;1", "SLUS-12345"},
        {"cdrom:\\" + std::string(30, 'X') + "\\SLUS_123.45;1", ""},        // cut after 33 bytes
        {"cdrom:\\" + std::string(23, 'X') + "\\SLUS12345", "SLUS-12345"},  // exactly 33 bytes
        {"cdrom:\\" + std::string(24, 'X') + "\\SLUS12345", ""},            // the 34th byte is cut
        {"cdrom:\\SLUS_12", ""},
        {"cdrom:", ""},
        {"short", ""},
        {"cdrom:\\ABC1_234.56", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_boot_serial(c.text), c.want) << c.text;
}

// Letters decide the region and case does not matter; the digits may be short or absent, as "SLES"
// alone shows. A text under four characters or an unknown prefix gives an empty region, not a
// default one.
TEST(DiscIdentity, region_from_serial_table) {
    struct Case {
        const char* serial;
        const char* region;
    } cases[] = {
        {"SCUS-94163", "NTSC-U"},
        {"slus_123", "NTSC-U"},
        {"LSP9", "NTSC-U"},
        {"SCES-00001", "PAL"},
        {"SLES", "PAL"},
        {"SCED", "PAL"},
        {"SLED-1", "PAL"},
        {"SCPS", "NTSC-J"},
        {"SLPS", "NTSC-J"},
        {"SCPM", "NTSC-J"},
        {"slpm", "NTSC-J"},
        {"ESPM", "NTSC-J"},
        {"ABCD-12345", ""},
        {"SLU", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(region_from_serial(c.serial), c.region) << c.serial;
}

// A ten-character serial such as slus-99999 is first rewritten to the spelling used on disc,
// SLUS_999.99, and then searched for in the bytes. If the bytes lack it, an equal boot serial
// still counts as a match; with neither, the result is false.
TEST(DiscIdentity, serial_match_rules) {
    struct Case {
        std::string bytes, expected, boot;
        bool want;
    } cases[] = {
        {"xx SLUS_999.99 yy", "slus-99999", "", true},
        {"nothing here", "slus-99999", "SLUS-99999", true},  // matches the boot serial
        {"nothing here", "slus-99999", "", false},
        {"xx SLUS_999.99 yy", "SLUS_999.99", "", true},  // another length is searched unchanged
        {"xx slus_999.99 yy", "SLUS-99999", "", false},  // the byte search is case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(serial_occurs(c.bytes, c.expected, c.boot), c.want) << c.bytes;
}

TEST(DiscIdentity, cue_bin_disc_identity_and_fingerprint) {
    TempDir dir;
    Disc d = make_disc(dir, kCnf);
    const auto& fx = d.fx;
    // The expected CRC covers the BIN file as it lies on disk, not the ISO bytes inside it. Both
    // temporary vectors live until the end of this statement, so the pointer stays valid during
    // the call.
    const uint32_t crc = crc32_compute(read_all(fx.bins[0]).data(), read_all(fx.bins[0]).size());
    auto id = identify_disc(fx.cue, "sles-99999", crc, true, true, nullptr);
    EXPECT_TRUE(id.readable);
    EXPECT_TRUE(id.iso_header);
    EXPECT_EQ(id.volume_label, "SERIAL TEST");
    EXPECT_EQ(id.boot_serial, "SLES-99999");
    EXPECT_EQ(id.region, "PAL");
    EXPECT_TRUE(id.serial_expected);
    EXPECT_TRUE(id.serial_match);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.image_crc32, crc);
    EXPECT_TRUE(id.crc_match);
    EXPECT_TRUE(id.via_cue);
    EXPECT_TRUE(id.toc_ok);
    EXPECT_EQ(id.track_count, 2);
    EXPECT_EQ(id.leadout_lba, fx.sector_count());
    // Rebuilds the exact text behind the fingerprint from the fixture's own layout: a format tag,
    // the track count, the lead-out and then one line per track in order. Changing a separator,
    // the order or a number's format changes the digest, and recorded netplay fingerprints would
    // stop matching.
    std::string text = "karvo-toc-v1\ntracks=2\nleadout=" + std::to_string(fx.sector_count()) + "\n";
    for (const auto& t : fx.tracks)
        text += "t=" + std::to_string(t.number) + ",a=" + (t.audio ? "1" : "0") +
                ",start=" + std::to_string(t.start_lba) + ",pregap=" + std::to_string(t.pregap_lba) + "\n";
    EXPECT_EQ(id.toc_fingerprint, sha_hex(text));
    EXPECT_TRUE(id.netplay_ok);
    EXPECT_EQ(id.message, "");

    // Choosing the raw .bin redirects to the sheet: same fingerprint.
    auto raw = identify_disc(fx.bins[0], "", 0, false, false, nullptr);
    EXPECT_TRUE(raw.redirected_to_cue);
    EXPECT_EQ(raw.toc_fingerprint, id.toc_fingerprint);
    // An empty expected serial means nothing was asked for, so serial_match stays false; callers
    // must look at serial_expected before reading it as a mismatch.
    EXPECT_FALSE(raw.serial_expected);
    EXPECT_FALSE(raw.serial_match);
    EXPECT_FALSE(raw.crc_computed);

    // Both expectations are wrong at once and each must fail by itself. Adding 1 gives a different
    // CRC even if the unsigned value wraps to 0. SCUS would mean NTSC-U, so PAL can only come from
    // the disc.
    auto wrong = identify_disc(fx.cue, "SCUS-00000", crc + 1, true, true, nullptr);
    EXPECT_FALSE(wrong.serial_match);
    EXPECT_FALSE(wrong.crc_match);
    EXPECT_EQ(wrong.region, "PAL");  // the boot serial wins over the expected one
}

TEST(DiscIdentity, cooked_iso_probe_locations) {
    TempDir dir;
    Disc d = make_disc(dir, kCnf, false);
    karvo_test::write_bytes(dir / "c.iso", d.iso);
    auto id = identify_disc(dir / "c.iso", "", 0, false, false, nullptr);
    EXPECT_TRUE(id.iso_header);
    EXPECT_EQ(id.boot_serial, "SLES-99999");
    EXPECT_EQ(id.track_count, 1);

    struct Case {
        // The volume descriptor fills sector 16, so a cooked image needs 17 * 2048 = 34816 bytes
        // to hold it whole. One byte less must count as no header.
        size_t size;
        bool header;
    } cases[] = {{34816, true}, {34815, false}};
    for (const auto& c : cases) {
        // The minimum keeps the end iterator inside the ISO when that is shorter than the wanted
        // size; the resize then pads with zeros, so the file has exactly c.size bytes.
        std::vector<uint8_t> img(d.iso.begin(), d.iso.begin() + std::min(c.size, d.iso.size()));
        img.resize(c.size, 0);
        karvo_test::write_bytes(dir / "cut.iso", img);
        auto cut = identify_disc(dir / "cut.iso", "SCUS-12345", 0, false, false, nullptr);
        EXPECT_EQ(cut.iso_header, c.header) << c.size;
        // A missing header does not make the image unreadable: readable says only that the data
        // could be opened.
        EXPECT_TRUE(cut.readable);
        if (!c.header) {
            EXPECT_EQ(cut.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
            EXPECT_EQ(cut.region, "NTSC-U");  // from the expected serial
        }
    }
}

// In raw 2352-byte sectors the descriptor starts at 16 * 2352 + 24 = 37656, after the sync, header
// and subheader bytes, and ends at 37656 + 2048 = 39704. The larger size just fits and the smaller
// one lacks the last byte, even though the signature itself is present in both.
TEST(DiscIdentity, raw_probe_location_needs_the_whole_descriptor) {
    TempDir dir;
    struct Case {
        size_t size;
        bool header;
    } cases[] = {{39704, true}, {39703, false}};
    for (const auto& c : cases) {
        std::vector<uint8_t> img(c.size, 0);
        // Only the fields that mark a primary descriptor are set: type 1, the CD001 signature and,
        // six bytes in, version 1. The rest stays zero.
        img[37656] = 1;
        std::memcpy(img.data() + 37657, "CD001", 5);
        img[37662] = 1;
        karvo_test::write_bytes(dir / "raw.img", img);
        EXPECT_EQ(identify_disc(dir / "raw.img", "", 0, false, false, nullptr).iso_header, c.header)
            << c.size;
    }
}

TEST(DiscIdentity, unreadable_and_headerless_discs) {
    TempDir dir;
    auto missing = identify_disc(dir / "none.iso", "", 0, false, false, nullptr);
    EXPECT_FALSE(missing.readable);
    EXPECT_FALSE(missing.toc_ok);
    // Without a readable TOC netplay_ok is false even though no expectation was passed, whereas a
    // readable disc with a null expectation passes.
    EXPECT_FALSE(missing.netplay_ok);
    EXPECT_EQ(missing.message, "Could not open the disc image or its CUE-referenced BIN file.");

    karvo_test::write_text(dir / "gone.cue",
                           "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    // Two requirements are set that this disc could not meet, yet the error below speaks of the
    // TOC: that failure is reported before any single requirement is compared.
    NetplayDiscExpect any;
    any.require_full_cue = true;
    any.track_count = 3;
    auto gone = identify_disc(dir / "gone.cue", "", 0, false, false, &any);
    EXPECT_FALSE(gone.toc_ok);
    EXPECT_FALSE(gone.netplay_ok);
    EXPECT_EQ(gone.netplay_error, "Disc TOC could not be opened for netplay.");
    EXPECT_EQ(gone.message,
              "The cue sheet \"gone.cue\" references files that are not next to it: \"a.bin\".");

    // Twenty whole raw sectors of noise are enough for a TOC, so this separates a readable TOC
    // from a recognised file system.
    karvo_test::write_text(dir / "noise.bin", std::string(2352 * 20, 'z'));
    auto noise = identify_disc(dir / "noise.bin", "", 0, false, true, nullptr);
    EXPECT_TRUE(noise.readable);
    EXPECT_TRUE(noise.toc_ok);
    EXPECT_FALSE(noise.iso_header);
    EXPECT_FALSE(noise.crc_computed);  // no header: no hashing
    EXPECT_EQ(noise.region, "");
}

TEST(DiscIdentity, netplay_expectation_sentences) {
    TempDir dir;
    Disc d = make_disc(dir, kCnf);
    // The expected lead-out and fingerprint come from this first pass, so the cases do not depend
    // on the size genisoimage happens to produce.
    const auto base = identify_disc(d.fx.cue, "", 0, false, false, nullptr);
    struct Case {
        const char* what;
        // In the initialisers a track count of 0, a false flag before the lead-out and an empty
        // fingerprint each switch that requirement off. {false, 0, true, 5, ""} therefore tests
        // the lead-out alone.
        NetplayDiscExpect e;
        fs::path disc;
        std::string error;
    } cases[] = {
        {"no requirement", {}, d.fx.cue, ""},
        {"full cue passes", {true, 2, true, base.leadout_lba, base.toc_fingerprint}, d.fx.cue, ""},
        {"redirected image passes full cue", {true, 0, false, 0, ""}, d.fx.bins[0], ""},
        {"track count",
         {false, 3, false, 0, ""},
         d.fx.cue,
         "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {"lead-out",
         {false, 0, true, 5, ""},
         d.fx.cue,
         "Disc lead-out LBA " + std::to_string(base.leadout_lba) + " != required 5."},
        {"fingerprint case matters",
         {false, 0, false, 0,
          [&] {
              // The fingerprint is compared as exact text, so the same digest in upper-case hex is
              // refused. The cast to unsigned char is needed because toupper is undefined for
              // negative values.
              std::string u = base.toc_fingerprint;
              for (auto& ch : u) ch = char(std::toupper(static_cast<unsigned char>(ch)));
              return u;
          }()},
         d.fx.cue,
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto id = identify_disc(c.disc, "", 0, false, false, &c.e);
        EXPECT_EQ(id.netplay_ok, c.error.empty());
        EXPECT_EQ(id.netplay_error, c.error);
    }

    // A bare image with no sheet, and a sheet whose audio file is missing.
    karvo_test::write_bytes(dir / "bare.iso", d.iso);
    // The sheet may go only after the loop, because the cases above mount it. From here on the
    // folder has no complete sheet.
    fs::remove(d.fx.cue);
    NetplayDiscExpect full{true, 0, false, 0, ""};
    const std::string sentence =
        "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    EXPECT_EQ(identify_disc(dir / "bare.iso", "", 0, false, false, &full).netplay_error, sentence);
    // game.bin exists but lost.bin does not, so the sheet is given up and game.bin is mounted
    // alone. One track remains, and choosing a .cue does not by itself satisfy the full-cue
    // requirement.
    karvo_test::write_text(
        dir / "half.cue",
        "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"lost.bin\" "
        "BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    auto half = identify_disc(dir / "half.cue", "", 0, false, false, &full);
    EXPECT_TRUE(half.cue_fallback);
    EXPECT_EQ(half.track_count, 1);
    EXPECT_EQ(half.netplay_error, sentence);
}

// The fingerprint describes the layout only, so ten sectors of zeros with no file system still get
// one. Without a sheet the image counts as a single data track from LBA 0, and 23520 / 2352 = 10
// gives the lead-out.
TEST(DiscIdentity, headerless_image_still_has_a_fingerprint) {
    TempDir dir;
    karvo_test::write_text(dir / "a.bin", std::string(2352 * 10, '\0'));
    auto id = identify_disc(dir / "a.bin", "", 0, false, false, nullptr);
    EXPECT_TRUE(id.toc_ok);
    EXPECT_EQ(id.toc_fingerprint, sha_hex("karvo-toc-v1\ntracks=1\nleadout=10\nt=1,a=0,start=0,pregap=0\n"));
}

TEST(DiscIdentity, chd_probe) {
    TempDir dir;
    Disc d = make_disc(dir, kCnf);
    const auto chd = dir / "game.chd";
    std::string log;
    // Later checks need the CHD, so a missing or failing chdman ends the test here with its log.
    ASSERT_TRUE(
        karvo_test::run_program({"chdman", "createcd", "-i", d.fx.cue.string(), "-o", chd.string()}, &log))
        << log;
    // The expected CRC is taken over the uncompressed image, so the probe has to hash the unpacked
    // sectors and not the bytes of the .chd file.
    const uint32_t crc = crc32_compute(d.fx.image.data(), d.fx.image.size());
    auto id = identify_disc(chd, "SLES-99999", crc, true, true, nullptr);
    EXPECT_TRUE(id.readable);
    EXPECT_TRUE(id.iso_header);
    EXPECT_EQ(id.volume_label, "SERIAL TEST");
    EXPECT_EQ(id.boot_serial, "SLES-99999");
    EXPECT_EQ(id.region, "PAL");
    EXPECT_TRUE(id.serial_match);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.image_crc32, crc);
    EXPECT_TRUE(id.crc_match);
    EXPECT_EQ(id.track_count, 2);
    // The same disc must have one fingerprint in both containers, otherwise a CHD could not meet
    // an expectation recorded from a CUE sheet.
    EXPECT_EQ(id.toc_fingerprint, identify_disc(d.fx.cue, "", 0, false, false, nullptr).toc_fingerprint);
}
