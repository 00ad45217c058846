// Donor media and media preparation: discs (ISO 9660 images, as a CUE/BIN
// and as CHD) and N64 ROMs in their three byte orders, loaded and verified by
// size and SHA-256; and preparers that turn input resources into outputs.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_packages.h"
#include "runtime/core/psx_sha256.h"
#include "support/chd_fixture.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using namespace KarvoV4;
using karvo_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Lower-case hex matters here: load_mod_media refuses upper-case digits, so this is the one form
// of hash the tests can hand it.
std::string sha_hex(const std::vector<uint8_t>& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    return psx_hex_string(d, 32);
}

// Result, message and bytes are kept together so that a test can check that a refused load left
// the pointer null as well as what it reported.
struct Loaded {
    bool ok = false;
    std::string error;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// Each call starts from an empty error and a null pointer, so whatever the test reads afterwards
// was put there by this load.
Loaded load(const fs::path& p, const std::string& format, int64_t size, const std::string& sha) {
    Loaded r;
    r.ok = load_mod_media(p, format, size, sha, r.bytes, &r.error);
    return r;
}

// Builds a volume with a small text file and a 100000-byte file. The large one needs 49 sectors of
// 2048 bytes: 48 full ones hold 98304 bytes and the last holds 1696. The check inside is EXPECT
// because ASSERT cannot be used in a function that returns a value, so callers must test for an
// empty result themselves.
std::vector<uint8_t> make_iso(const fs::path& work) {
    std::vector<uint8_t> iso;
    std::vector<uint8_t> payload(100000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    std::string log;
    EXPECT_TRUE(karvo_test::make_iso9660(work, {{"SYSTEM.CNF", karvo_test::text_bytes("BOOT = cdrom:\\A.EXE;1\n")},
                                                {"DATA/BIG.BIN", payload}},
                                         "DONOR", iso, &log))
        << log;
    return iso;
}

// The ISO's sectors as raw Mode 1 sectors in one BIN, under a cue sheet
// that calls the track `mode`.
fs::path write_raw_cue(const fs::path& dir, const std::vector<uint8_t>& iso, const std::string& mode) {
    // Each 2048-byte sector grows to a raw sector of 2352 bytes, so 10 sectors go from 20480 to
    // 23520 bytes. The division assumes that the image is a whole number of sectors; a shorter
    // tail would be left out.
    std::vector<uint8_t> bin(iso.size() / 2048 * 2352);
    for (size_t s = 0; s < iso.size() / 2048; ++s)
        karvo_test::make_mode1_sector(bin.data() + s * 2352, uint32_t(s), iso.data() + s * 2048);
    karvo_test::write_bytes(dir / "disc.bin", bin);
    // The mode changes the cue text and nothing in the BIN, so two discs written with different
    // modes hold the same data. File names are fixed, which means that every call needs its own
    // folder or it overwrites the earlier disc.
    karvo_test::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n");
    return dir / "disc.cue";
}

}  // namespace

// The path does not exist, so an error about the identity instead of the file shows that size and
// hash are judged first. The cases are an upper-case hash, a size of zero, one byte more than 512
// MiB (536870912 + 1), and a hash one digit short.
TEST(ModMedia, identity_is_checked_before_anything_is_opened) {
    const std::string upper(64, 'A');
    for (const auto& [size, sha] : std::vector<std::pair<int64_t, std::string>>{
             {10, upper}, {0, std::string(64, 'a')}, {536870913, std::string(64, 'a')}, {10, std::string(63, 'a')}}) {
        const Loaded r = load("/no/such/file", "file", size, sha);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "invalid donor size or SHA-256") << size;
        EXPECT_FALSE(r.bytes);
    }
    // Size and hash are well formed this time, which leaves the unknown format name as the reason,
    // again before the missing file is noticed.
    EXPECT_EQ(load("/no/such/file", "tape", 10, std::string(64, 'a')).error, "unsupported donor media format");
}

TEST(ModMedia, n64_roms_in_three_byte_orders_load_alike) {
    TempDir dir;
    std::vector<uint8_t> big(4096);
    // These four bytes tell the loader which order a ROM is in. As written they read 80 37 12 40;
    // the pair swap below makes them 37 80 40 12, and the four-byte reversal makes them 40 12 37
    // 80.
    big[0] = 0x80, big[1] = 0x37, big[2] = 0x12, big[3] = 0x40;
    for (size_t i = 4; i < big.size(); ++i) big[i] = uint8_t(i * 13 + 1);
    std::vector<uint8_t> swapped = big, little = big;
    for (size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    // Swapping the outer and the inner pair reverses each group of four bytes. The length is a
    // multiple of four, so i + 3 stays inside the buffer.
    for (size_t i = 0; i < big.size(); i += 4) {
        std::swap(little[i], little[i + 3]);
        std::swap(little[i + 1], little[i + 2]);
    }
    const std::string sha = sha_hex(big);
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
             {"big.z64", big}, {"swapped.v64", swapped}, {"little.n64", little}}) {
        karvo_test::write_bytes(dir / name, bytes);
        // All three files are checked against the hash of the big-endian bytes. The two reordered
        // ones can match only if the loader restores the order before it hashes.
        const Loaded r = load(dir / name, "n64-rom", int64_t(bytes.size()), sha);
        ASSERT_TRUE(r.ok) << name << ": " << r.error;
        EXPECT_EQ(*r.bytes, big) << name;
    }
    // The same file as plain "file" media keeps its bytes, so its hash differs.
    EXPECT_EQ(load(dir / "swapped.v64", "file", 4096, sha).error, "donor SHA-256 does not match");
    EXPECT_TRUE(load(dir / "swapped.v64", "file", 4096, sha_hex(swapped)).ok);

    // With 12 as its first byte the header fits none of the three orders, while the length stays
    // at 4096 so that the size checks pass.
    std::vector<uint8_t> odd = big;
    odd[0] = 0x12;
    karvo_test::write_bytes(dir / "odd.z64", odd);
    // 60 bytes is a multiple of four and is still refused, so its shortness is the cause. 66 bytes
    // is 16 groups of four with two bytes left over.
    karvo_test::write_bytes(dir / "small.z64", std::vector<uint8_t>(big.begin(), big.begin() + 60));
    karvo_test::write_bytes(dir / "ragged.z64", std::vector<uint8_t>(big.begin(), big.begin() + 66));
    struct Case {
        const char* file;
        int64_t size;
        const char* error;
    };
    // The first three sizes equal the real file lengths, which lets the load get past the
    // comparison of sizes. A missing file gives the same message as a wrong size. No row gets as
    // far as the hash.
    const Case cases[] = {
        {"odd.z64", 4096, "unrecognized N64 ROM byte order"},
        {"small.z64", 60, "invalid N64 ROM size"},
        {"ragged.z64", 66, "invalid N64 ROM size"},
        {"big.z64", 4095, "donor file size does not match"},
        {"missing.z64", 4096, "donor file size does not match"},
    };
    for (const Case& c : cases) EXPECT_EQ(load(dir / c.file, "n64-rom", c.size, sha).error, c.error) << c.file;
}

// Whatever the container, the loader must return the same 2048-byte sectors, so one size and one
// hash serve for the plain image, the raw BIN and the CHD.
TEST(ModMedia, a_genisoimage_disc_loads_as_iso_and_as_chd_and_audio_track_one_fails) {
    TempDir dir;
    const std::vector<uint8_t> iso = make_iso(dir / "iso-work");
    ASSERT_FALSE(iso.empty());
    karvo_test::write_bytes(dir / "donor.iso", iso);
    const std::string sha = sha_hex(iso);
    const Loaded plain = load(dir / "donor.iso", "psx-disc", int64_t(iso.size()), sha);
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(*plain.bytes, iso);
    // One sector less than the image holds: the size must match exactly, and it is reported before
    // the hash.
    EXPECT_EQ(load(dir / "donor.iso", "psx-disc", int64_t(iso.size()) - 2048, sha).error,
              "donor data-track size does not match");
    EXPECT_EQ(load(dir / "nothing.iso", "psx-disc", int64_t(iso.size()), sha).error, "cannot open donor disc");

    fs::create_directories(dir / "raw");
    const fs::path cue = write_raw_cue(dir / "raw", iso, "MODE1/2352");
    const Loaded raw = load(cue, "psx-disc", int64_t(iso.size()), sha);
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(*raw.bytes, iso);

    std::string log;
    // chdman reads the cue sheet written above, so the CHD holds the same track. If the tool
    // cannot run, the test is marked as failed but goes on to the audio and damaged-volume checks.
    if (karvo_test::run_chdman({"createcd", "-i", cue.string(), "-o", (dir / "donor.chd").string()}, &log)) {
        const Loaded chd = load(dir / "donor.chd", "psx-disc", int64_t(iso.size()), sha);
        ASSERT_TRUE(chd.ok) << chd.error;
        EXPECT_EQ(*chd.bytes, iso);
    } else {
        ADD_FAILURE() << "chdman failed: " << log;
    }

    fs::create_directories(dir / "audio");
    const fs::path audio = write_raw_cue(dir / "audio", iso, "AUDIO");
    // The sectors are the same as in the raw case and only the track label differs. The refusal
    // comes as a size mismatch, not as a message about audio.
    const Loaded a = load(audio, "psx-disc", int64_t(iso.size()), sha);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "donor data-track size does not match");

    std::vector<uint8_t> not_iso = iso;
    // Sector 16 holds the first volume descriptor; its byte 0 is the type and the identifier
    // starts at byte 1, here offset 32769. The hash below is taken after the change, so size and
    // hash both match and the volume check alone can refuse the image.
    not_iso[16 * 2048 + 1] = 'X';  // "CD001" broken
    karvo_test::write_bytes(dir / "bad.iso", not_iso);
    EXPECT_EQ(load(dir / "bad.iso", "psx-disc", int64_t(iso.size()), sha_hex(not_iso)).error,
              "donor disc is not a 2048-byte ISO9660 volume");
}

namespace {

// No test here creates the output file, so this has to look like a digest without being the digest
// of anything.
const std::string k_out_sha(64, 'b');

// The feature is on by default, so tests need not enable it. The input resource carries no size or
// hash, while the output declares both. The names and labels come back in the expected error
// messages, so changing them here means changing the tests too.
std::string prepared_manifest(const std::string& game = "*") {
    return "format_version = 9\nid = \"prep.pkg\"\nversion = \"1.0.0\"\nname = \"Prepared\"\nprepare = \"t.prep\"\n"
           "[[target]]\ngame_id = \"" + game + "\"\n"
           "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
           "[[resource]]\nfeature = \"main\"\nid = \"src\"\nlabel = \"Source disc\"\ninput_only = true\nrequired = true\n"
           "[[resource]]\nfeature = \"main\"\nid = \"out\"\nlabel = \"Converted\"\nrequired = true\nsize = 10\nsha256 = \"" +
           k_out_sha + "\"\n";
}

// The folder is declared before the manager because the manager is built from it; destruction runs
// the other way round, so the files outlive their user.
struct Prepared {
    TempDir dir;
    ModPackageManager m;
    // The manifest has to be on disk before the scan, under installed, then the package id, then
    // the version.
    Prepared(const std::string& game = "*") : m(dir / "mods") {
        const fs::path folder = m.root / "installed" / "prep.pkg" / "1.0.0";
        fs::create_directories(folder);
        karvo_test::write_text(folder / "manifest.toml", prepared_manifest(game));
        std::string error;
        EXPECT_TRUE(m.scan(&error)) << error;
        // The first list entry is read only when the check fails, which is when the list has one.
        EXPECT_TRUE(m.manifest_errors.empty()) << m.manifest_errors[0];
        karvo_test::write_text(dir / "input.bin", "input");
    }
};

}  // namespace

TEST(ModMedia, preparers_fill_declared_outputs_or_change_nothing) {
    // Registered preparers outlive a single test, so the test starts from an empty registry and
    // empties it again at the end.
    mod_clear_media_preparers_for_tests();
    {
        Prepared p;
        std::string error;
        // No source disc has been selected either, so this message also shows that a missing
        // preparer is reported before a missing input.
        EXPECT_FALSE(p.m.prepare_resources("SLUS-00001", "/disc.cue", "/cache", &error, false));
        EXPECT_EQ(error, "Prepared: media preparer is not installed");
    }
    ModPrepareContext seen;
    std::map<std::string, fs::path> answer;
    bool succeed = true;
    // The preparer records the context it was given and answers with whatever the current case put
    // in the captured variables, so one registration serves the whole table.
    auto prep = [&](const ModPrepareContext& c, std::map<std::string, fs::path>& out, std::string& message) {
        seen = c;
        out = answer;
        if (!succeed) message = "the donor is damaged";
        return succeed;
    };
    ASSERT_TRUE(mod_register_media_preparer("t.prep", prep, {}));
    // Three refusals: an id that is already taken, an id with capitals and a space, and a preparer
    // that has a secondary function but no main one.
    EXPECT_FALSE(mod_register_media_preparer("t.prep", prep, {})) << "the first stays";
    EXPECT_FALSE(mod_register_media_preparer("Bad Id", prep, {}));
    EXPECT_FALSE(mod_register_media_preparer("t.none", {}, prep));

    {
        Prepared p;
        std::string error;
        EXPECT_FALSE(p.m.prepare_resources("SLUS-00001", "/disc.cue", "/cache", &error, false));
        EXPECT_EQ(error, "Prepared: select Source disc");
    }
    struct Case {
        const char* label;
        std::map<std::string, fs::path> outputs;
        bool succeed;
        bool secondary;
        std::string error;  // empty: success
    };
    // An empty error marks the single case that succeeds. A preparer may return declared outputs
    // only: naming the input resource is refused just like naming an unknown one, even when the
    // valid output stands beside it.
    const std::vector<Case> cases = {
        {"declared output", {{"out", "/cache/out.bin"}}, true, false, ""},
        {"input-only output", {{"out", "/cache/out.bin"}, {"src", "/x"}}, true, false,
         "preparer returned an undeclared or unverified output"},
        {"unknown output", {{"other", "/x"}}, true, false, "preparer returned an undeclared or unverified output"},
        {"omitted output", {}, true, false, "Prepared: preparer omitted Converted"},
        {"preparer refuses", {}, false, false, "Prepared: the donor is damaged"},
        {"no secondary function", {{"out", "/cache/out.bin"}}, true, true, "Prepared: "},
    };
    for (const Case& c : cases) {
        // A new package folder and manager for each case, so an output stored by the successful
        // one cannot hide a failure in the next.
        Prepared p;
        std::string error;
        ASSERT_TRUE(p.m.set_feature_resource_path("prep.pkg", "main", "src", p.dir / "input.bin", &error)) << error;
        const auto before = p.m.selections;
        answer = c.outputs;
        succeed = c.succeed;
        const bool ok = p.m.prepare_resources("SLUS-00001", "/disc.cue", "/cache", &error, c.secondary);
        EXPECT_EQ(ok, c.error.empty()) << c.label;
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error) << c.label;
            // The size is compared first because the subscripts on the next line would insert
            // missing entries and change it.
            EXPECT_EQ(p.m.selections.size(), before.size()) << c.label;
            EXPECT_EQ(p.m.selections["prep.pkg"].features["main"].resources.count("out"), 0u) << c.label;
            continue;
        }
        EXPECT_EQ(p.m.selections["prep.pkg"].features["main"].resources["out"], "/cache/out.bin");
        EXPECT_EQ(seen.feature_id, "main");
        EXPECT_EQ(seen.source_path, fs::path("/disc.cue"));
        EXPECT_EQ(seen.cache_folder, fs::path("/cache"));
        // The preparer is told the folder that holds the manager's root, not the root itself.
        EXPECT_EQ(seen.base_folder, p.m.root.parent_path());
        ASSERT_EQ(seen.inputs.count("src"), 1u);
        EXPECT_EQ(seen.inputs["src"], p.dir / "input.bin");
        // Inputs list what the preparer may read; the resource it has to produce is not among
        // them.
        EXPECT_EQ(seen.inputs.count("out"), 0u);
    }
    {
        // A package that targets another game is not prepared at all.
        Prepared p("SLES-99999");
        std::string error;
        // No input is selected here, which would be an error for a matching package, so success
        // shows that the package was passed over.
        EXPECT_TRUE(p.m.prepare_resources("SLUS-00001", "/disc.cue", "/cache", &error, false)) << error;
    }
    // The registered function refers to local variables of this test, so it has to leave the
    // registry before they go out of scope.
    mod_clear_media_preparers_for_tests();
}
