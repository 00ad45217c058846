// Package archives: the DEFLATE decoder against zlib, canonical Huffman
// tables, installation of archives made by zip and Python's zipfile (the tree
// must equal what unzip extracts), and hostile archives, each refused with
// its sentence and nothing left behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <set>
#include <string>

#include "mods/mod_packages.h"
#include "runtime/core/crc32.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"
#include "support/zip_writer.h"

using namespace KarvoV4;
using karvo_test::make_zip;
using karvo_test::raw_deflate;
using karvo_test::TempDir;
using karvo_test::ZipEntrySpec;
using karvo_test::ZipSpec;
namespace fs = std::filesystem;

namespace {

// The defaults matter beyond this function: expect_nothing_left and several tests spell out
// "demo.pkg" and "1.0.0" in the paths they check. With channel "developer" the only feature is a
// developer one, which the installer refuses.
std::string manifest_text(const std::string& id = "demo.pkg", const std::string& channel = "stable") {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
           "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\nchannel = \"" +
           channel + "\"\n";
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Each byte is the low 8 bits of one generator output. The fixed seed gives the same bytes in
// every run, so a failure can be repeated.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(rng());
    return v;
}

// Text-like data with long repeats, so the encoder uses matches and dynamic blocks.
std::vector<uint8_t> wordy_bytes(size_t n, uint32_t seed) {
    static const char* words[] = {"karvo ", "package ", "manifest ", "feature ", "\n", "0123456789", "zz"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        // The modulus must equal the number of strings in `words`; a larger one would read past
        // the array.
        const std::string w = words[rng() % 7];
        v.insert(v.end(), w.begin(), w.end());
    }
    // The last word may run past n, so the result is cut back to exactly n bytes.
    v.resize(n);
    return v;
}

// A file that cannot be opened reads as an empty vector, the same as an empty file. Checks of one
// file therefore compare with non-empty contents.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Relative path -> contents ("/" suffix for folders) of every entry below `dir`.
std::map<std::string, std::vector<uint8_t>> tree_of(const fs::path& dir) {
    // The map sorts by path, so two trees compare equal whatever order the file system lists them
    // in. The suffixes keep kinds apart: an empty file "a", a folder "a/" and a link "a@link" are
    // three different keys.
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = e.path().lexically_relative(dir).generic_string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as a real folder.
        if (e.is_symlink())
            out[rel + "@link"] = {};
        else if (e.is_directory())
            out[rel + "/"] = {};
        else
            out[rel] = read_all(e.path());
    }
    return out;
}

// The script is written into script_dir itself, so a body can find files next to it through
// sys.argv[0]. The import line is put in front of the body, which may use zipfile and sys at once.
bool python_zip(const fs::path& script_dir, const std::string& body) {
    const fs::path script = script_dir / "make_zip.py";
    karvo_test::write_text(script, "import zipfile, sys\n" + body);
    return karvo_test::run_program({"python3", script.string()});
}

struct Installed {
    bool ok = false;
    std::string id, version, error;
};

// The outcome is returned as one value so that a test can check the id, version and error
// together. A refused archive is expected to leave id and version empty.
Installed install(ModPackageManager& m, const fs::path& archive) {
    Installed r;
    r.ok = m.install_archive(archive, &r.id, &r.version, &r.error);
    return r;
}

// Nothing of a failed installation may remain: no package, no staging folder.
void expect_nothing_left(const ModPackageManager& m, const std::string& label) {
    EXPECT_TRUE(m.catalog.empty()) << label;
    // With an error code, exists reports a missing path as false instead of throwing, which would
    // end the test before its other checks.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(m.root / "installed" / "demo.pkg", ec)) << label;
    // An archive may be refused before any staging begins, so a missing .staging folder is as good
    // as an empty one. is_empty is asked only once the folder is known to exist.
    if (fs::exists(m.root / ".staging", ec)) {
        EXPECT_TRUE(fs::is_empty(m.root / ".staging", ec)) << label << ": a staging folder was left behind";
    }
}

}  // namespace

// The decoder is told the exact output size and must neither exceed it nor fall short. Every
// stream zlib makes is decoded once with the right size, then again with a size or an input that
// is off by one byte.
TEST(ModArchive, inflate_matches_zlib_across_levels_and_data) {
    // A stored block holds at most 65,535 bytes, so at level 0 the inputs of 70,000, 100,000 and
    // 300,000 bytes must span several blocks. The empty input still produces a stream, which has
    // to decode to nothing.
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x41}, wordy_bytes(1000, 1), wordy_bytes(300000, 2), random_bytes(70000, 3),
        std::vector<uint8_t>(100000, 0x00),  // long runs: overlapping copies at distance 1
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (int level : {0, 1, 6, 9}) {
            const std::vector<uint8_t> packed = raw_deflate(inputs[i], level);
            std::vector<uint8_t> out;
            ASSERT_TRUE(inflate_deflate(packed.data(), packed.size(), inputs[i].size(), out))
                << "input " << i << " level " << level;
            EXPECT_EQ(out, inputs[i]) << "input " << i << " level " << level;
            // Empty input is left out because size() - 1 would wrap round to the largest size_t.
            // The correct output has been compared by now, so these calls may reuse `out`.
            if (!inputs[i].empty()) {
                EXPECT_FALSE(inflate_deflate(packed.data(), packed.size(), inputs[i].size() - 1, out))
                    << "a stream longer than declared must fail";
                EXPECT_FALSE(inflate_deflate(packed.data(), packed.size(), inputs[i].size() + 1, out))
                    << "a stream shorter than declared must fail";
                // The last byte of a raw stream still carries needed bits, either stored data or
                // the end of the final block, so dropping it must be noticed even though the
                // declared size is right.
                EXPECT_FALSE(inflate_deflate(packed.data(), packed.size() - 1, inputs[i].size(), out))
                    << "reading past the input must fail (input " << i << " level " << level << ")";
            }
        }
    }
}

TEST(ModArchive, inflate_refuses_malformed_streams) {
    // BFINAL=1, BTYPE=3.
    const uint8_t reserved[] = {0x07, 0x00};
    std::vector<uint8_t> out;
    // 0x07 is binary 111: the lowest bit marks the final block and the next two give type 3, which
    // DEFLATE reserves. The declared size of 0 leaves no missing output to blame.
    EXPECT_FALSE(inflate_deflate(reserved, sizeof reserved, 0, out));
    // A stored block whose NLEN is not the complement of LEN.
    const uint8_t stored_bad[] = {0x01, 0x01, 0x00, 0x00, 0x00, 0x41};
    // LEN is 0x0001, so NLEN would have to be 0xFFFE, but it is 0x0000.
    EXPECT_FALSE(inflate_deflate(stored_bad, sizeof stored_bad, 1, out));
    // The same block with NLEN 0xFFFE, low byte first. Nothing else differs from the refused one,
    // so the refusal above can only come from the complement check.
    const uint8_t stored_ok[] = {0x01, 0x01, 0x00, 0xFE, 0xFF, 0x41};
    ASSERT_TRUE(inflate_deflate(stored_ok, sizeof stored_ok, 1, out));
    EXPECT_EQ(out, std::vector<uint8_t>{0x41});

    // A dynamic block with 257 literal/length codes of length 9 and one
    // distance length of 0: the all-zero distance code is refused.
    std::vector<uint8_t> bits;
    // Appends the low `count` bits of value, least significant first, one bit per element: put(2,
    // 2) appends 0, 1. Huffman codes are sent from their most significant bit instead, but the
    // codes used below are one bit long, so the order makes no difference.
    auto put = [&](uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bits.push_back(uint8_t((value >> i) & 1));
    };
    put(1, 1);   // BFINAL
    put(2, 2);   // dynamic
    put(0, 5);   // HLIT: 257
    put(0, 5);   // HDIST: 1
    // The field holds the count minus 4, so 3 announces seven lengths, sent in the fixed order
    // DEFLATE prescribes.
    put(3, 4);   // HCLEN: 7 code-length lengths (16, 17, 18, 0, 8, 7, 9)
    // The fourth and seventh lengths are 1, which belong to symbols 0 and 9. Canonical order gives
    // the smaller symbol code "0" and the larger one "1".
    for (int v : {0, 0, 0, 1, 0, 0, 1}) put(uint32_t(v), 3);
    // 257 codes of 9 bits fit in the 512 available, so this table is incomplete but not
    // over-subscribed. Incomplete codes are accepted, as the Huffman test shows, which leaves the
    // distance code as the reason for refusal.
    for (int i = 0; i < 257; ++i) put(1, 1);  // symbol 9 has code "1"
    put(0, 1);                                 // symbol 0 has code "0"
    // The header is 296 bits, or 37 bytes. Four spare zero bytes follow, so the decoder cannot
    // fail merely because the input ran out while it read the header.
    std::vector<uint8_t> stream((bits.size() + 7) / 8 + 4, 0);
    // Bit i goes to position i % 8 of byte i / 8, the lowest position first, which is the order a
    // DEFLATE reader takes them in.
    for (size_t i = 0; i < bits.size(); ++i) stream[i / 8] |= uint8_t(bits[i] << (i % 8));
    EXPECT_FALSE(inflate_deflate(stream.data(), stream.size(), 0, out));
}

TEST(ModArchive, huffman_tables_follow_the_canonical_rules) {
    struct Case {
        std::vector<uint8_t> lengths;
        bool ok;
        std::vector<uint16_t> symbols;
    };
    // For lengths {2, 1, 3, 3} symbol 1 gets "0", symbol 0 "10", symbol 2 "110" and symbol 3
    // "111", using up the code space exactly. Three codes of length 1 cannot exist, as one bit has
    // two values. In the last row, symbols 0 and 2 have length 0 and so do not appear in the list.
    const Case cases[] = {
        {{2, 1, 3, 3}, true, {1, 0, 2, 3}},  // ordered by length, then symbol
        {{1}, true, {0}},                    // incomplete codes are accepted
        {{1, 1, 1}, false, {}},              // over-subscribed
        {{0, 0, 0}, false, {}},              // no codes at all
        {{16, 1}, false, {}},                // longer than 15 bits
        {{0, 4, 0, 4, 4, 4}, true, {1, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        DeflateHuffman t;
        EXPECT_EQ(build_huffman(c.lengths, t), c.ok) << "case of " << c.lengths.size() << " lengths";
        // The symbol list is compared only for accepted lengths; what a refused build leaves in
        // the table is not fixed by this test.
        if (c.ok) {
            EXPECT_EQ(t.symbols, c.symbols);
        }
    }
    // Decoding walks the canonical codes bit by bit: "0" -> 1, "10" -> 0, "110" -> 2, "111" -> 3.
    DeflateHuffman t;
    ASSERT_TRUE(build_huffman({2, 1, 3, 3}, t));
    const uint8_t input[] = {0b11011010, 0b00000001};  // bits, least significant first: 0,1,0,1,1,0,1,1,1
    DeflateBits in;
    in.cursor = input;
    in.end = input + 1;  // only the first byte: the fourth symbol runs out of input
    uint16_t s = 0;
    std::vector<uint16_t> got;
    while (decode_symbol(in, t, s)) got.push_back(s);
    // The first byte gives "0", "10" and "110", leaving the two bits "11". That is only the start
    // of "111", so decode_symbol must return false rather than deliver symbol 3.
    EXPECT_EQ(got, (std::vector<uint16_t>{1, 0, 2}));
}

TEST(ModArchive, archives_from_zip_and_zipfile_install_the_tree_unzip_extracts) {
    TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub" / "deep");
    // An empty folder exists in an archive only as an entry of its own. An installer that made
    // folders just for the files inside them would lose it, and the tree comparison would show
    // that.
    fs::create_directories(src / "empty");
    karvo_test::write_text(src / "manifest.toml", manifest_text());
    karvo_test::write_bytes(src / "sub" / "random.bin", random_bytes(50000, 7));
    karvo_test::write_bytes(src / "sub" / "deep" / "text.txt", wordy_bytes(120000, 8));
    karvo_test::write_bytes(src / "zero.bin", {});
    const fs::path by_zip = dir / "by_zip.zip";
    // zip runs inside src so that manifest.toml lies at the archive root, where the installer
    // requires it. The archive is written outside src and so cannot end up containing itself.
    ASSERT_TRUE(karvo_test::run_program({"sh", "-c", "cd '" + src.string() + "' && zip -q -r '" + by_zip.string() + "' ."}));
    const fs::path by_py = dir / "by_py.zip";
    // The script derives src from its own location, as python_zip puts it in the same folder.
    // Folders are added explicitly with a trailing slash, so the empty one is included here too.
    ASSERT_TRUE(python_zip(dir.path(),
                           "import os\nsrc = sys.argv[0].rsplit('/', 1)[0] + '/src'\n"
                           "with zipfile.ZipFile('" + by_py.string() + "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    for base, dirs, files in os.walk(src):\n"
                           "        for d in dirs: z.write(os.path.join(base, d), os.path.relpath(os.path.join(base, d), src) + '/')\n"
                           "        for f in files: z.write(os.path.join(base, f), os.path.relpath(os.path.join(base, f), src))\n"));
    // Each archive gets its own mods folder, as both carry the same id and version and the second
    // would otherwise be refused as already installed.
    for (const fs::path& archive : {by_zip, by_py}) {
        const fs::path out = dir / ("unzipped-" + archive.stem().string());
        ASSERT_TRUE(karvo_test::run_program({"unzip", "-q", archive.string(), "-d", out.string()}));
        ModPackageManager m(dir / ("mods-" + archive.stem().string()));
        const Installed r = install(m, archive);
        ASSERT_TRUE(r.ok) << archive << ": " << r.error;
        EXPECT_EQ(r.id, "demo.pkg");
        EXPECT_EQ(r.version, "1.0.0");
        const fs::path dest = m.root / "installed" / "demo.pkg" / "1.0.0";
        // Whole trees are compared, so a file the installer added, dropped or changed fails here,
        // not just the files named above.
        EXPECT_EQ(tree_of(dest), tree_of(out)) << archive;
        ASSERT_EQ(m.catalog.count("demo.pkg"), 1u);
        const ModPackage& p = m.catalog["demo.pkg"]["1.0.0"];
        EXPECT_EQ(p.folder, dest);
        EXPECT_EQ(p.origin, ModPackageOrigin::installed);
        // This form of is_empty throws when the path is missing, so .staging itself must remain
        // after a successful installation, with nothing in it.
        EXPECT_TRUE(fs::is_empty(m.root / ".staging"));

        // The same archive again: refused, and its own staging folder is gone.
        const Installed again = install(m, archive);
        EXPECT_FALSE(again.ok);
        EXPECT_EQ(again.error, "package version is already installed");
        EXPECT_TRUE(fs::is_empty(m.root / ".staging"));
    }
}

TEST(ModArchive, hostile_archives_are_refused_and_leave_nothing_behind) {
    const std::vector<uint8_t> manifest = bytes_of(manifest_text());
    // Puts a valid manifest in front of the entries under test, so that the refusal is caused by
    // them and not by a missing manifest.
    auto with_manifest = [&](std::vector<ZipEntrySpec> extra) {
        ZipSpec s;
        s.entries.push_back({"manifest.toml", manifest});
        for (ZipEntrySpec& e : extra) s.entries.push_back(std::move(e));
        return s;
    };
    ZipEntrySpec crc_flip{"data.bin", wordy_bytes(5000, 1), true};
    // The data and its declared size stay correct and one bit of the checksum is wrong, so the
    // entry inflates properly and only the checksum comparison can refuse it.
    crc_flip.crc32 = crc32_compute(crc_flip.data.data(), crc_flip.data.size()) ^ 1u;
    ZipEntrySpec declared_huge{"huge.bin", {1, 2, 3}};
    // The entry holds three bytes, so its sizes disagree as well. The expected sentence is about
    // the size limit, which means that check has to come before the comparison of stored sizes.
    declared_huge.uncompressed_size = 0xFFFFFFFFu;
    ZipEntrySpec too_long{"long.bin", wordy_bytes(4000, 2), true};
    // One byte less than the 4,000 the stream yields; too_short declares one byte more, 4,001.
    // Both must fail as inflation errors.
    too_long.uncompressed_size = 3999;
    ZipEntrySpec too_short{"short.bin", wordy_bytes(4000, 3), true};
    too_short.uncompressed_size = 4001;
    ZipEntrySpec stored_sizes{"stored.bin", {1, 2, 3, 4}};
    // An uncompressed entry must have equal packed and unpacked sizes; here four bytes are
    // declared as three.
    stored_sizes.uncompressed_size = 3;
    ZipEntrySpec encrypted{"secret.bin", {1}};
    // Bit 0 of a ZIP entry's flags marks it as encrypted. The data is not really encrypted; the
    // flag alone must be enough.
    encrypted.flags = 1;
    ZipEntrySpec bzip{"b.bin", {1}};
    bzip.method_override = 12;
    ZipSpec many = with_manifest({});
    // Only the declared count changes: the archive still holds a single entry.
    many.entry_count = 4097;
    ZipSpec far_end = with_manifest({});
    // A ZIP comment has at most 65,535 bytes, so the end record starts at most 65,557 bytes before
    // the end of the file. With 65,536 bytes after it, the record lies one byte further back than
    // a reader has to search.
    far_end.trailing.assign(65536, 0);
    ZipSpec in_subfolder;
    in_subfolder.entries.push_back({"pkg/manifest.toml", manifest});

    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        // The whole sentence is compared, so a case refused for some other reason fails the test.
        std::string error;
    };
    // An end record takes at least 22 bytes, so 21 cannot be an archive at all, while 200 bytes
    // are long enough but lack the signature. Names are judged after normalising: "..\x" is
    // reported as "../x", and "a/./b" collides with "a/b". Strings containing a NUL are given an
    // explicit length, as they would otherwise stop after "a".
    const std::vector<Case> cases = {
        {"21 bytes", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
        {"no end record", std::vector<uint8_t>(200, 0x50), "ZIP end record is missing"},
        {"end record too far back", make_zip(far_end), "ZIP end record is missing"},
        {"4,097 entries", make_zip(many), "ZIP central directory is invalid"},
        {"parent step", make_zip(with_manifest({{"../x", {1}}})), "unsafe ZIP path: ../x"},
        {"drive letter", make_zip(with_manifest({{"C:x", {1}}})), "unsafe ZIP path: C:x"},
        {"absolute", make_zip(with_manifest({{"/x", {1}}})), "unsafe ZIP path: /x"},
        {"escape through a folder", make_zip(with_manifest({{"a/../../x", {1}}})), "unsafe ZIP path: a/../../x"},
        {"backslash escape", make_zip(with_manifest({{"..\\x", {1}}})), "unsafe ZIP path: ../x"},
        {"NUL in a name", make_zip(with_manifest({{std::string("a\0b", 3), {1}}})),
         "unsafe ZIP path: " + std::string("a\0b", 3)},
        {"duplicate manifest", make_zip(with_manifest({{"manifest.toml", bytes_of("x = 1\n")}})),
         "ZIP archive has duplicate entry: manifest.toml"},
        {"duplicate after normalising", make_zip(with_manifest({{"a/b", {1}}, {"a/./b", {2}}})),
         "ZIP archive has duplicate entry: a/b"},
        {"duplicate by backslash", make_zip(with_manifest({{"a/b", {1}}, {"a\\b", {2}}})),
         "ZIP archive has duplicate entry: a/b"},
        {"declared 4 GiB - 1", make_zip(with_manifest({declared_huge})), "expanded archive exceeds the size limit"},
        {"over-long stream", make_zip(with_manifest({too_long})), "cannot inflate ZIP entry: long.bin"},
        {"short stream", make_zip(with_manifest({too_short})), "cannot inflate ZIP entry: short.bin"},
        {"crc flip", make_zip(with_manifest({crc_flip})), "ZIP entry checksum failed: data.bin"},
        {"stored sizes differ", make_zip(with_manifest({stored_sizes})), "stored ZIP entry has inconsistent size"},
        {"encrypted", make_zip(with_manifest({encrypted})), "encrypted ZIP entries are not supported"},
        {"method 12", make_zip(with_manifest({bzip})), "ZIP compression method is not supported"},
        {"manifest in a subfolder", make_zip(in_subfolder), "archive root does not contain manifest.toml"},
        {"no entries", make_zip(ZipSpec{}), "archive root does not contain manifest.toml"},
        {"developer only", make_zip(ZipSpec{{{"manifest.toml", bytes_of(manifest_text("demo.pkg", "developer"))}}}),
         "this package contains only developer-channel features, which are not available in this build"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        karvo_test::write_bytes(dir / "a.zip", c.bytes);
        ModPackageManager m(dir / "mods");
        const Installed r = install(m, dir / "a.zip");
        EXPECT_FALSE(r.ok) << c.label;
        EXPECT_EQ(r.error, c.error) << c.label;
        EXPECT_TRUE(r.id.empty() && r.version.empty()) << c.label;
        // Archives are staged one level below .staging, so a "../x" that got through would land in
        // .staging itself and be found by the check that this folder is empty.
        expect_nothing_left(m, c.label);
        std::error_code ec;
        EXPECT_FALSE(fs::exists(dir / "x", ec)) << c.label << ": a file escaped the staging folder";
    }
}

TEST(ModArchive, names_links_comments_and_dot_steps_extract_as_plain_files) {
    TempDir dir;
    ZipSpec s;
    s.entries.push_back({"manifest.toml", bytes_of(manifest_text())});
    s.entries.push_back({"a\\b", bytes_of("back")});
    s.entries.push_back({"c/./d", bytes_of("dot")});
    ZipEntrySpec link{"link", bytes_of("/etc/passwd")};
    // The upper 16 bits hold the Unix mode: 0xA000 is the link type and 0x1FF gives permissions
    // 0777. For such an entry the data is the link's target.
    link.external_attributes = 0xA1FFu << 16;  // a Unix symbolic link
    s.entries.push_back(link);
    // The longest comment the 16-bit length field can express, which puts the end record as far
    // back as the format allows. It must still be found, unlike the record with 65,536 bytes after
    // it in the refused archives.
    s.comment.assign(65535, 'c');
    karvo_test::write_bytes(dir / "a.zip", make_zip(s));
    ModPackageManager m(dir / "mods");
    const Installed r = install(m, dir / "a.zip");
    ASSERT_TRUE(r.ok) << r.error;
    const fs::path dest = m.root / "installed" / "demo.pkg" / "1.0.0";
    EXPECT_EQ(read_all(dest / "a" / "b"), bytes_of("back"));
    EXPECT_EQ(read_all(dest / "c" / "d"), bytes_of("dot"));
    // symlink_status looks at the entry itself. Plain status would follow a link and so never
    // report one.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dest / "link")));
    EXPECT_EQ(read_all(dest / "link"), bytes_of("/etc/passwd"));
}

TEST(ModArchive, staging_and_package_folders_are_never_links) {
    const std::vector<uint8_t> zip = make_zip(ZipSpec{{{"manifest.toml", bytes_of(manifest_text())}}});
    {
        // A staging folder left by a crash blocks the same archive and is kept.
        TempDir dir;
        karvo_test::write_bytes(dir / "a.zip", zip);
        // The folder name is built from the CRC-32 of the whole archive in decimal, so the same
        // archive leads to the same staging path. This expression must stay in step with the name
        // the manager builds.
        const fs::path left = dir / "mods" / ".staging" / ("install-" + std::to_string(crc32_compute(zip.data(), zip.size())));
        fs::create_directories(left);
        ModPackageManager m(dir / "mods");
        const Installed r = install(m, dir / "a.zip");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "install staging path already exists; remove " + left.string());
        EXPECT_TRUE(fs::exists(left));
    }
    {
        TempDir dir;
        karvo_test::write_bytes(dir / "a.zip", zip);
        fs::create_directories(dir / "elsewhere");
        fs::create_directories(dir / "mods");
        fs::create_symlink(dir / "elsewhere", dir / "mods" / ".staging");
        ModPackageManager m(dir / "mods");
        const Installed r = install(m, dir / "a.zip");
        EXPECT_FALSE(r.ok);
        // Only the word "link" is required here, not the full sentence. The empty folder checked
        // next shows that nothing was written through the link.
        EXPECT_NE(r.error.find("link"), std::string::npos) << r.error;
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }
    {
        TempDir dir;
        karvo_test::write_bytes(dir / "a.zip", zip);
        fs::create_directories(dir / "elsewhere");
        fs::create_directories(dir / "mods" / "installed");
        fs::create_symlink(dir / "elsewhere", dir / "mods" / "installed" / "demo.pkg");
        ModPackageManager m(dir / "mods");
        const Installed r = install(m, dir / "a.zip");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("link"), std::string::npos) << r.error;
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_TRUE(m.catalog.empty());
        // Here the link sits at the package's destination and .staging is an ordinary folder.
        // is_empty would throw if it did not exist, so the refusal must come with .staging created
        // and cleared again.
        EXPECT_TRUE(fs::is_empty(dir / "mods" / ".staging"));
    }
}

TEST(ModArchive, an_installed_edited_and_saved_package_resolves_alike_in_a_fresh_manager) {
    TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    karvo_test::write_text(src / "manifest.toml",
                           "format_version = 9\nid = \"round.trip\"\nversion = \"1.2.0\"\nname = \"Round trip\"\n"
                           "[[target]]\ngame_id = \"*\"\n"
                           "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                           "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                           "min = 0\nmax = 200\ndefault = 1\n"
                           "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                           "expected = \"0000\"\nreplace = \"0102\"\n");
    const fs::path archive = dir / "round.zip";
    ASSERT_TRUE(karvo_test::run_program({"sh", "-c", "cd '" + src.string() + "' && zip -q -r '" + archive.string() + "' ."}));
    std::string error;
    std::string fingerprint;
    {
        // This manager is destroyed before the fresh one is made, so the second can know the
        // package and its settings only from what was written to the mods folder.
        ModPackageManager m(dir / "mods");
        ASSERT_TRUE(m.install_archive(archive, nullptr, nullptr, &error)) << error;
        ASSERT_TRUE(m.scan(&error)) << error;
        ASSERT_TRUE(m.set_feature_enabled("round.trip", "main", true, &error)) << error;
        ASSERT_TRUE(m.set_feature_option("round.trip", "main", "level", "120", &error)) << error;
        ASSERT_TRUE(m.save_state(&error)) << error;
        const ModResolution plan = m.resolve("SLUS-00001", "", "", false);
        ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
        // The manifest has a single patch and its feature is enabled, so the plan must contain
        // exactly one write.
        ASSERT_EQ(plan.writes.size(), 1u);
        fingerprint = plan.fingerprint;
    }
    ModPackageManager fresh(dir / "mods");
    ASSERT_TRUE(fresh.scan(&error)) << error;
    ASSERT_TRUE(fresh.load_state(&error)) << error;
    const ModResolution again = fresh.resolve("SLUS-00001", "", "", false);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.fingerprint, fingerprint);
    // The default is 1, so "120" can only have come from the saved state.
    EXPECT_EQ(fresh.feature_option_value("round.trip", "main", "level"), "120");
}
