// BIOS choice: model tokens, loose path matching, backend matching by size
// and CRC-32, the launch check's notices and the run's BIOS decision.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include "host/bios_choice.h"
#include "host/runtime_paths.h"
#include "host_bios_fixture.h"
#include "runtime/core/crc32.h"
#include "support/hostile_files.h"

using host_test::forged_bios;
namespace fs = std::filesystem;

namespace {

// Checks how a BIOS file is named, found, matched and finally chosen for a run. Tests write files
// under the fixture's root, whose app folder stands for the executable's, and register images with
// add_backend; the second argument tells a built-in image (true) from a retail one (false). They
// then call the lookup or launch functions and compare the returned path, the active backend and
// the exact text on standard error. Backends and the bundled name are shared state, so they must
// be set before the call that reads them, and a test that needs a fresh start runs SetUp again.
class BiosChoice : public host_test::HostFixture {
protected:
    // A bundled-image name unique to this test's folder: the lookup walks up
    // from the executable's folder, and a folder above the temporary one may
    // hold a real bios/openbios.bin (a build tree does).
    std::string own_bundled_rel() {
        // The same string is handed to the lookup and returned, so a test that writes "app/" plus
        // the result puts the file just where the lookup expects it. A root folder called abc
        // gives bios/openbios-abc.bin.
        const std::string rel = "bios/openbios-" + root.path().filename().string() + ".bin";
        bios_choice_set_bundled_rel(rel);
        return rel;
    }
};

// Filler content. Name lookups ignore it; the match tests use it for files whose size or CRC must
// differ from a registered image.
std::vector<uint8_t> bytes(size_t n, uint8_t v = 9) {
    return std::vector<uint8_t>(n, v);
}

}  // namespace

// The token is the part of the file stem after its last hyphen, in upper case, or the whole stem
// when there is no hyphen. Folders and the extension are dropped, so a-b-c.bin gives C. SCPH-1001
// gives 1001 but scph1001 gives SCPH1001, so these two spellings do not match each other.
TEST(BiosModelToken, table) {
    struct Case {
        const char* path;
        const char* token;
    } cases[] = {{"scph1001.bin", "SCPH1001"}, {"bios-scph5501.rom", "SCPH5501"},
                 {"SCPH-1001.BIN", "1001"},    {"/a/b/x-1001.rom", "1001"},
                 {"plain", "PLAIN"},           {"a-b-c.bin", "C"}};
    for (const auto& c : cases) EXPECT_EQ(KarvoV4::bios_model_token(c.path), c.token) << c.path;
}

TEST(BiosLabel, expected_label_and_forged_images) {
    EXPECT_STREQ(psx_expected_bios_label(), "SCPH1001.BIN");
    // forged_bios builds an image with the CRC it is given. The tests below depend on that to make
    // files that match or miss a backend, so it is proved here first.
    const auto img = forged_bios(0x37157331u);
    EXPECT_EQ(crc32_compute(img.data(), img.size()), 0x37157331u);
}

TEST_F(BiosChoice, resolve_bios_rom_matches_by_token) {
    // A decoy: its token is SCPH1001, while the requested SCPH-1001.BIN has the token 1001. Only
    // the two x-1001 files share that token, and the .rom must win over the .txt.
    write("cfg/bios/scph1001.bin", bytes(10));
    const auto want = write("cfg/bios/x-1001.rom", bytes(10));
    write("cfg/bios/x-1001.txt", bytes(10));
    EXPECT_EQ(KarvoV4::resolve_bios_rom(root / "cfg/bios/SCPH-1001.BIN"), want);
    EXPECT_EQ(KarvoV4::resolve_bios_rom(root / "cfg/SCPH-1001.BIN"), want);  // via the bios subfolder
    const auto other = write("cfg/other.any", bytes(3));
    EXPECT_EQ(KarvoV4::resolve_bios_rom(other), other);  // exists: unchanged
    // With no match the path comes back as it was given, not empty, so a caller can still name the
    // file that was asked for. Only empty input gives an empty path.
    EXPECT_EQ(KarvoV4::resolve_bios_rom(root / "cfg/NOPE-9.BIN"), root / "cfg/NOPE-9.BIN");
    EXPECT_EQ(KarvoV4::resolve_bios_rom(""), fs::path());
}

TEST_F(BiosChoice, resolve_bios_path_search_order) {
    // Empty text and a null pointer both mean that no path was given, and both yield an empty
    // path.
    EXPECT_EQ(resolve_bios_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_bios_path(nullptr, nullptr), fs::path());
    // Found beside the executable, then in a folder above it, then by token above it.
    const auto beside = write("app/bios/mine.bin", bytes(4));
    EXPECT_EQ(resolve_bios_path("bios/mine.bin", nullptr), beside);
    // up.bin lies in the root, one level above the executable's app folder, so it is found only by
    // walking up.
    const auto above = write("up.bin", bytes(4));
    EXPECT_EQ(resolve_bios_path("up.bin", nullptr), root.path() / "up.bin");
    (void)above;
    // fw/SCPH-5501.BIN does not exist. Its token 5501 equals that of any-5501.bin in the bios
    // subfolder of fw, and fw itself is reached from the folder above the executable.
    const auto tok = write("fw/bios/any-5501.bin", bytes(4));
    EXPECT_EQ(resolve_bios_path("fw/SCPH-5501.BIN", nullptr), tok);
    // A bare name is also looked for in a karvo-v4 folder on the way up.
    const auto kv = write("karvo-v4/z.rom", bytes(4));
    EXPECT_EQ(resolve_bios_path("z.rom", nullptr), kv);
    // A relative path that is found nowhere stays relative and unchanged; it is not joined to a
    // folder that was searched.
    EXPECT_EQ(resolve_bios_path("missing/none.bin", nullptr), fs::path("missing/none.bin"));
    const auto abs = write("abs.bin", bytes(4));
    EXPECT_EQ(resolve_bios_path(abs.c_str(), nullptr), abs);
}

TEST_F(BiosChoice, backend_match_needs_exact_size_and_crc) {
    // The image is 524288 bytes (512 * 1024) with a chosen CRC. A match returns the registered
    // backend itself and fills both outputs.
    const auto img = forged_bios(0x11223344u);
    const auto* b = add_backend(img, true, "OPENBIOS");
    const auto good = write("ok.bin", img);
    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(good, &crc, &size), b);
    EXPECT_EQ(crc, 0x11223344u);
    EXPECT_EQ(size, 524288u);

    // Each row breaks one condition: the right size with another CRC, one byte too few, one byte
    // too many, and no bytes at all.
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint64_t size;
    } cases[] = {
        {"other CRC", forged_bios(0x55667788u), 524288},
        {"short", bytes(524287), 524287},
        {"long", bytes(524289), 524289},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = write("t.bin", c.data);
        // A marker that no row is expected to compute. It must survive the empty file, which shows
        // that the CRC output is written only when there were bytes to read.
        crc = 0xDEADu;
        size = 0;
        EXPECT_EQ(bios_backend_for_file(f, &crc, &size), nullptr);
        EXPECT_EQ(size, c.size);
        // Every size is read, so a refusal can name the file's real CRC.
        EXPECT_EQ(crc, c.size ? crc32_compute(c.data.data(), c.data.size()) : 0xDEADu);
    }
    // A file that cannot be opened leaves both outputs alone, so a caller must set them beforehand
    // and must not take them as a reading after a null result.
    crc = 1;
    size = 2;
    EXPECT_EQ(bios_backend_for_file(root / "none.bin", &crc, &size), nullptr);
    EXPECT_EQ(crc, 1u);
    EXPECT_EQ(size, 2u);
}

TEST_F(BiosChoice, accepted_images_text) {
    // With no backend registered there is nothing a user could supply, and the text says so
    // instead of being empty.
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    // The built-in image is left out of the list because nobody has to provide it. Only the retail
    // one is named, with its size in KB: 524288 / 1024 = 512.
    add_backend(forged_bios(1), true, "OPENBIOS");
    add_backend(forged_bios(2), false, "SCPH-5501");
    EXPECT_EQ(bios_accepted_images(), "SCPH-5501 (512 KB)");
}

TEST_F(BiosChoice, mismatch_notice_names_size_and_crc) {
    // With only a built-in backend registered, the "accepts" part of the notice falls back to the
    // sentence about the build's own BIOS.
    add_backend(forged_bios(1), true, "OPENBIOS");
    const auto f = write("wrong.bin", forged_bios(0xABCDEF01u));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(f));
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole text is compared. In these tests the notice arrives on standard error as title,
    // colon, body and a final newline.
    EXPECT_EQ(
        err,
        "BIOS Mismatch: That BIOS (524288 bytes, CRC32 ABCDEF01) is not an image this build was compiled "
        "from.\n\nThis build accepts: (this build ships its own BIOS)\n\nThe compiled-in code would execute "
        "against mismatched data and crash.\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(root / "missing.bin"));
    // A file that cannot be read is no mismatch: the notice says why.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BIOS Not Readable: The BIOS image cannot be used: cannot open " +
                  (root / "missing.bin").string() + ": No such file or directory.\n");
    for (const auto& h : karvo_test::hostile_files()) {
        SCOPED_TRACE(h.label);
        // The label doubles as the file name, so each kind of hostile file gets a path of its own.
        const fs::path f = root / (std::string(h.label) + ".bin");
        karvo_test::make_hostile(f, h.kind);
        // The call runs first inside returns_within, to show that such a file cannot hold up the
        // launch check. Its result and text are taken from a second call, made with standard error
        // captured.
        EXPECT_TRUE(karvo_test::returns_within(5000, [&] { validate_bios_for_launch(f); }));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(f));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "BIOS Not Readable: The BIOS image cannot be used: cannot read " + f.string() + ": " + h.reason +
                      ".\n");
    }
}

TEST_F(BiosChoice, mismatch_notice_for_wrong_sizes_names_the_real_size_and_crc) {
    add_backend(forged_bios(1), true, "OPENBIOS");
    // The part that every mismatch notice here shares. Only the bracketed size and CRC before it
    // change from row to row.
    const std::string tail =
        " is not an image this build was compiled from.\n\nThis build accepts: (this build ships its own "
        "BIOS)\n\nThe compiled-in code would execute against mismatched data and crash.\n";
    // The size alone rules this file out, yet the notice must still give the CRC of its 1000
    // bytes, computed here independently.
    const auto small = bytes(1000, 7);
    char want[96];
    std::snprintf(want, sizeof want, "(1000 bytes, CRC32 %08X)", crc32_compute(small.data(), small.size()));
    // The largest file that is still read: 64 MiB of zeros, written sparse.
    const fs::path edge = root / "edge.bin", huge = root / "huge.bin";
    // Opening and closing the stream creates an empty file, which resize_file then needs to exist.
    // The added length reads as zeros.
    std::ofstream(edge).close();
    fs::resize_file(edge, uint64_t(64) << 20);
    std::ofstream(huge).close();
    // One byte over the limit: 64 * 1048576 + 1 = 67108865. This file is refused by size alone.
    fs::resize_file(huge, (uint64_t(64) << 20) + 1);
    const std::vector<uint8_t> zeros(1u << 20, 0);
    // crc32_update works on the raw register, so the caller starts it at all ones and inverts it
    // at the end, as ~reg does below. Feeding one zero block of 1 MiB 64 times gives the CRC of
    // the edge file without holding 64 MiB in memory.
    uint32_t reg = 0xFFFFFFFFu;
    for (int i = 0; i < 64; ++i) reg = crc32_update(reg, zeros.data(), zeros.size());
    char edge_want[96];
    std::snprintf(edge_want, sizeof edge_want, "(67108864 bytes, CRC32 %08X)", ~reg);
    const struct {
        fs::path file;
        std::string what;
    } cases[] = {
        {write("small.bin", small), want},
        {edge, edge_want},
        {huge, "(67108865 bytes, too large to be a BIOS image)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(c.file));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "BIOS Mismatch: That BIOS " + c.what + tail);
    }
    // The marker 5 must survive, while the size is still reported, since it can be known without
    // reading the content.
    uint32_t crc = 5;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(huge, &crc, &size), nullptr);
    EXPECT_EQ(size, (uint64_t(64) << 20) + 1);
    EXPECT_EQ(crc, 5u) << "a too-large file is not read";
}

TEST_F(BiosChoice, validate_activates_the_matching_backend) {
    const auto img = forged_bios(0x0BADF00Du);
    // Validation does more than answer yes or no: on success it makes the matching backend the
    // active one, which psx_bios_active shows below.
    const auto* b = add_backend(img, false, "RETAIL");
    EXPECT_TRUE(validate_bios_for_launch(write("r.bin", img)));
    EXPECT_EQ(psx_bios_active, b);
}

TEST_F(BiosChoice, runtime_choice_paths) {
    const auto open_img = forged_bios(0x0B105u);
    const auto retail_img = forged_bios(0x5E7A11u, 3);
    // One row is one start-up situation. In "failed retail falls back", junk.bin has 1000 bytes
    // and matches no backend, so the mismatch notice is printed and, as OpenBIOS is allowed, the
    // bundled path is returned. With openbios_allowed false the same file gives the same notice
    // but an empty result.
    struct Case {
        const char* what;
        bool builtin, retail_backend, openbios_allowed, bundled_file, chosen;
        const char* configured;  // relative to the root, or null
        const char* want;        // relative to the root, "" = empty result
        const char* stderr_has;  // "" = nothing on stderr
    } cases[] = {
        {"setup host", false, false, true, false, false, nullptr, "",
         "Setup host \xE2\x80\x94 finish Generate"},
        {"built-in only ignores a configured retail path", true, false, true, true, true, "retail.bin",
         "<bundled>", ""},
        {"retail backend chosen", true, true, true, true, true, "retail.bin", "retail.bin", ""},
        {"failed retail falls back to OpenBIOS", true, true, true, true, true, "junk.bin", "<bundled>",
         "BIOS Mismatch"},
        {"failed retail without fallback ends empty, no dialog", true, true, false, true, true, "junk.bin",
         "", "BIOS Mismatch"},
        {"no candidate without fallback asks (headless line)", true, true, false, true, true, nullptr, "",
         "karvo: headless \xE2\x80\x94 cannot prompt for 'Karvo \xE2\x80\x94 Step 1 of 2"},
        {"bundled image missing", true, false, true, false, false, nullptr, "", "Bundled BIOS Missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the row afresh, so that backends registered for the row before do not count. The
        // bundled name is built from the root folder, so it is set after this call.
        SetUp();
        const std::string bundled = own_bundled_rel();
        if (c.builtin) add_backend(open_img, true, "OPENBIOS");
        if (c.retail_backend) add_backend(retail_img, false, "RETAIL");
        bios_choice_set_openbios_allowed(c.openbios_allowed);
        // Makes sure that a row without a bundled file really has none. Removing a file that does
        // not exist is not an error.
        fs::remove(exe() / bundled);
        if (c.bundled_file) write("app/" + bundled, open_img);
        write("retail.bin", retail_img);
        write("junk.bin", bytes(1000));
        // conf must outlive the call below, which gets a pointer into it. A row without a
        // configured path passes null, not empty text.
        const std::string conf = c.configured ? (root.path() / c.configured).string() : "";
        testing::internal::CaptureStderr();
        const fs::path got =
            resolve_bios_for_runtime(c.configured ? conf.c_str() : nullptr, nullptr, c.chosen);
        const std::string err = testing::internal::GetCapturedStderr();
        // The bundled name is known only at run time, so the table holds a placeholder that is
        // replaced here.
        const std::string want = std::string(c.want) == "<bundled>" ? "app/" + bundled : c.want;
        // An empty expectation needs its own branch: joining the root with an empty string gives
        // the root folder with a trailing slash, not an empty path.
        EXPECT_EQ(got, !want.empty() ? root.path() / want : fs::path());
        if (*c.stderr_has) {
            EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        // Choosing a BIOS for the run does not by itself store the choice, whatever the row's
        // outcome.
        EXPECT_FALSE(fs::exists(exe() / "bios.cfg"));
    }
}

TEST_F(BiosChoice, bundled_image_name_is_matched_without_case) {
    EXPECT_STREQ(kDefaultBundledBiosRel, "bios/openbios.bin");
    const auto open_img = forged_bios(0x0B105u);
    add_backend(open_img, true, "OPENBIOS");
    // Same name as the configured one, other letter case (the stem and extension upper-cased).
    const std::string rel = own_bundled_rel();
    std::string on_disk = rel;
    // Index 5 is the first character after "bios/", so the folder keeps its case and only the file
    // name changes.
    for (size_t i = 5; i < on_disk.size(); ++i)
        on_disk[i] = char(std::toupper(static_cast<unsigned char>(on_disk[i])));
    // If both spellings were equal the rest would pass without testing the case rule, so the test
    // stops here.
    ASSERT_NE(on_disk, rel);
    const auto f = write("app/" + on_disk, open_img);
    testing::internal::CaptureStderr();
    // The result carries the spelling found on disk, not the configured one, and finding it prints
    // nothing.
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, nullptr, false), f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BiosChoice, chosen_flag_with_empty_text_uses_bios_cfg) {
    const auto retail_img = forged_bios(0x5E7A11u, 3);
    add_backend(forged_bios(1), true, "OPENBIOS");
    const auto* r = add_backend(retail_img, false, "RETAIL");
    const auto f = write("app/roms/r.bin", retail_img);
    // Must come before the resolve call, which has no path of its own and takes it from this file.
    // The file lies in the executable's folder app, so app/roms/r.bin is stored as roms/r.bin.
    write_cached_path(nullptr, "bios.cfg", f);
    std::ifstream in(exe() / "bios.cfg");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "roms/r.bin");  // stored relative to the executable's folder
    // The relative entry is joined to the executable's folder again. The stored retail image wins
    // although a built-in backend is registered.
    EXPECT_EQ(resolve_bios_for_runtime("", nullptr, true), f);
    EXPECT_EQ(psx_bios_active, r);
}

TEST_F(BiosChoice, discover_retail_bios_near_the_executable) {
    // The CRC is the one checked beside the expected label above. With no backend registered, this
    // image is what the search accepts.
    const auto expected = forged_bios(0x37157331u);
    // Setup host: accepts exactly the expected image, in a subfolder above the executable.
    write("firmware/scph-1001.bin", expected);
    EXPECT_EQ(discover_retail_bios_near(nullptr), root.path() / "firmware/scph-1001.bin");
    // Game program: the built-in backend's own image is not a retail find.
    add_backend(expected, true, "OPENBIOS");
    EXPECT_EQ(discover_retail_bios_near(nullptr), fs::path());
    // Drops the backend registered above. The same image now belongs to a retail backend, so it
    // counts as a find even with a built-in one present.
    SetUp();
    add_backend(forged_bios(1), true, "OPENBIOS");
    add_backend(expected, false, "SCPH-1001");
    write("app/bios/SCPH1001.BIN", expected);
    EXPECT_EQ(discover_retail_bios_near(nullptr), exe() / "bios/SCPH1001.BIN");
}
