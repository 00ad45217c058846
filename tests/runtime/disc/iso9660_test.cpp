// ISO 9660 access through the reader: genisoimage trees on raw and cooked
// images, and hand-made directories for the walk's edge rules and bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/disc/iso_reader.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using karvo_test::IsoFile;
using karvo_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Byte i is i * 11 + seed cut to eight bits: seed 3 gives 3, 14, 25 and wraps to 0 at i = 23.
// Different seeds keep the two files apart if the wrong one is read.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 11 + seed);
    return v;
}

// The contents are kept for later comparison. Neither size is a multiple of 2048, so both files
// end inside a sector and the read tests can tell file bytes from padding.
struct IsoTree {
    std::vector<uint8_t> iso;
    std::vector<uint8_t> boot_exe = pattern(4000, 3);
    std::vector<uint8_t> inner = pattern(5000, 9);
};

IsoTree build_tree(const TempDir& dir) {
    IsoTree t;
    std::vector<IsoFile> files = {
        {"SYSTEM.CNF", karvo_test::text_bytes("BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\n")},
        {"SLUS_123.45", t.boot_exe},
        {"DATA/INNER.BIN", t.inner},
        {"DATA/DEEP/X.TXT", karvo_test::text_bytes("deep")},
    };
    for (int i = 0; i < 80; ++i) {  // enough records to spill the root into a second sector
        // FILL0079.DAT and its terminator take 13 bytes, so 16 are enough for the names built
        // here.
        char name[16];
        std::snprintf(name, sizeof name, "FILL%04d.DAT", i);
        files.push_back({name, {uint8_t(i)}});
    }
    std::string log;
    EXPECT_TRUE(karvo_test::make_iso9660(dir.path(), files, "MY DISC", t.iso, &log)) << log;
    return t;
}

// Raw image: the ISO as a data track plus one audio track; cooked: the ISO itself.
std::vector<std::string> images_of(const TempDir& dir, const IsoTree& t) {
    karvo_test::CueDiscSpec spec;
    // Both images carry the same file system, so the tests loop over them and expect equal answers
    // from 2352-byte and 2048-byte sectors.
    spec.tracks = {{false, uint32_t(t.iso.size() / 2048), 0, 0, 0}, {true, 20, 5, 0, 0}};
    spec.data_iso = t.iso;
    auto fx = karvo_test::write_cue_disc(dir.path(), spec);
    karvo_test::write_bytes(dir / "cooked.iso", t.iso);
    return {fx.cue.string(), (dir / "cooked.iso").string()};
}

}  // namespace

TEST(ISO9660, lookups_on_genisoimage_trees) {
    TempDir dir;
    IsoTree t = build_tree(dir);
    for (const auto& image : images_of(dir, t)) {
        SCOPED_TRACE(image);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(image));
        // The label was written as "MY DISC"; the reader drops the blank.
        EXPECT_EQ(r.GetVolumeID(), "MYDISC");
        EXPECT_NE(r.GetRootDirectory(), 0u);
        // Lookup ignores case, takes either slash and allows one in front. Versions are cut from
        // stored names, so asking for ";1" finds nothing. A path reaches one directory below the
        // root: DATA/DEEP is found, DATA/DEEP/X.TXT is not. FILL0079.DAT lies past the first
        // directory sector, as 80 records of at least 45 bytes exceed 2048.
        struct Case {
            const char* path;
            bool found;
            const char* name;
        } cases[] = {
            {"system.cnf", true, "SYSTEM.CNF"},
            {"SYSTEM.CNF;1", false, ""},
            {"/SYSTEM.CNF", true, "SYSTEM.CNF"},
            {"\\SYSTEM.CNF", true, "SYSTEM.CNF"},
            {"DATA/INNER.BIN", true, "INNER.BIN"},
            {"data\\inner.bin", true, "INNER.BIN"},
            {"DATA/DEEP", true, "DEEP"},
            {"DATA/DEEP/X.TXT", false, ""},
            {"FILL0079.DAT", true, "FILL0079.DAT"},
            {"NOPE.BIN", false, ""},
            {"", false, ""},
        };
        for (const auto& c : cases) {
            PS1::ISOFileEntry e;
            ASSERT_EQ(r.FindFile(c.path, e), c.found) << c.path;
            if (c.found) {
                EXPECT_EQ(e.name, c.name);
            }
        }
        PS1::ISOFileEntry e;
        ASSERT_TRUE(r.FindFile("DATA", e));
        EXPECT_TRUE(e.is_directory);
        EXPECT_EQ(r.GetFileSize("SLUS_123.45"), 4000u);
        EXPECT_EQ(r.GetFileSize("MISSING"), 0u);

        const auto root = r.ListFiles("");
        EXPECT_EQ(root.size(), 83u);  // SYSTEM.CNF, boot EXE, DATA, 80 fillers; no "." or ".."
        EXPECT_EQ(r.ListFiles("data").size(), 2u);
        // Listing a file is answered like listing a missing directory, with an empty result.
        EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty());
        EXPECT_TRUE(r.ListFiles("NOPE").empty());
    }
}

TEST(ISO9660, read_file_copies_at_most_the_file) {
    TempDir dir;
    IsoTree t = build_tree(dir);
    for (const auto& image : images_of(dir, t)) {
        SCOPED_TRACE(image);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(image));
        // The filler value shows whether anything was written behind the returned count.
        std::vector<uint8_t> buf(10000, 0xEE);
        ASSERT_EQ(r.ReadFile("DATA/INNER.BIN", buf.data(), buf.size()), 5000u);
        EXPECT_EQ(std::memcmp(buf.data(), t.inner.data(), 5000), 0);
        // The file takes three sectors, 6144 bytes, of which the last 1144 are padding; those must
        // not reach the buffer even though it has room.
        EXPECT_EQ(buf[5000], 0xEE);
        std::fill(buf.begin(), buf.end(), 0xEE);
        // Here the buffer limit is the smaller bound, and it stops the copy 952 bytes into the
        // second sector.
        ASSERT_EQ(r.ReadFile("slus_123.45", buf.data(), 3000), 3000u);
        EXPECT_EQ(std::memcmp(buf.data(), t.boot_exe.data(), 3000), 0);
        EXPECT_EQ(buf[3000], 0xEE);
        EXPECT_EQ(r.ReadFile("SLUS_123.45", nullptr, 3000), 0u);
        EXPECT_EQ(r.ReadFile("MISSING", buf.data(), 3000), 0u);
    }
}

// An audio-only disc is still a valid disc, so opening succeeds. The missing volume shows as an
// empty ID, root directory 0 and lookups that find nothing.
TEST(ISO9660, image_without_a_volume_opens_and_finds_nothing) {
    TempDir dir;
    karvo_test::CueDiscSpec spec;
    spec.tracks = {{true, 40, 0, 0, 0}};
    auto fx = karvo_test::write_cue_disc(dir.path(), spec);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(fx.cue.string()));
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetRootDirectory(), 0u);
    PS1::ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
    EXPECT_TRUE(r.ListFiles("").empty());
}

namespace {

// A cooked image with a PVD at 16 and a root directory at LBA 18 made of the
// given records (each placed at the given byte offset of the directory).
struct Rec {
    size_t offset;
    std::string id;   // raw identifier bytes
    uint8_t len = 0;  // record length; 0 = 33 + id length, even
    // A nonzero value replaces the identifier length byte without changing the bytes stored, which
    // makes a record that contradicts itself.
    uint8_t id_len_override = 0;
    bool dir = false;
};

// Writes a number in ISO 9660's both-endian form: little-endian in bytes 0 to 3 and mirrored in 4
// to 7. For 18, bytes 0 and 7 are 18 and the rest are zero. The target needs eight bytes.
void put733(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)), p[7 - i] = uint8_t(v >> (8 * i));
}

fs::path handmade(const TempDir& dir, const std::vector<Rec>& recs, uint32_t root_size, uint32_t sectors = 24,
                  uint32_t root_lba = 18) {
    std::vector<uint8_t> img(size_t(sectors) * 2048, 0);
    uint8_t* pvd = img.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 40, ' ', 32);
    // The explicit length of 5 carries the NUL in the middle across, where a string copy would
    // stop after "A B".
    std::memcpy(pvd + 40, "A B\0C", 5);
    // The root record sits at byte 156 of the descriptor and is 34 bytes long; its LBA and size
    // follow at record offsets 2 and 10, hence 158 and 166.
    pvd[156] = 34;
    put733(pvd + 158, root_lba);
    put733(pvd + 166, root_size);
    for (const auto& r : recs) {
        // Records are written at LBA 18 whatever root_lba says, so a test can point the descriptor
        // elsewhere. Later records overwrite earlier ones where they overlap, so the order of the
        // list matters.
        uint8_t* p = img.data() + 18 * 2048 + r.offset;
        // Rounds 33 plus the identifier length up to even: "A;1" gives 36 and "B" gives 34. The
        // offsets in the tables are sums of these lengths.
        const uint8_t len = r.len ? r.len : uint8_t((33 + r.id.size() + 1) & ~1u);
        p[0] = len;
        put733(p + 2, 20);
        put733(p + 10, 7);
        p[25] = r.dir ? 2 : 0;
        p[32] = r.id_len_override ? r.id_len_override : uint8_t(r.id.size());
        std::memcpy(p + 33, r.id.data(), r.id.size());
    }
    karvo_test::write_bytes(dir / "hand.iso", img);
    return dir / "hand.iso";
}

std::vector<std::string> names(PS1::ISOReader& r) {
    std::vector<std::string> out;
    for (const auto& e : r.ListFiles("")) out.push_back(e.name);
    return out;
}

}  // namespace

// A zero length byte inside a sector skips to the next sector, but one at a sector's start ends
// the walk. In the R0 to R7 case, 8 * 255 + 8 = 2048 fills the first sector exactly, and the next
// begins with a zero byte from the short record's own LBA field, so C stays unseen. The size
// limits where a record may start: with 40, B at 36 is listed though it ends at 72.
TEST(ISO9660, directory_walk_rules) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<Rec> recs;
        uint32_t size;
        V want;
    } cases[] = {
        {"special entries dropped, versions cut",
         {{0, std::string(1, '\0')}, {34, std::string(1, '\1')}, {68, "A.TXT;1"}, {108, "B"}},
         2048,
         V{"A.TXT", "B"}},
        {"padding continues in the next sector", {{0, "A;1"}, {2048, "B;1"}}, 4096, V{"A", "B"}},
        {"zero length at a sector start ends the walk", {{0, "A;1"}, {4096, "C;1"}}, 6144, V{"A"}},
        {"a sector that begins with a zero length byte ends the walk",
         {{0, "R0", 255},
          {255, "R1", 255},
          {510, "R2", 255},
          {765, "R3", 255},
          {1020, "R4", 255},
          {1275, "R5", 255},
          {1530, "R6", 255},
          {1785, "R7", 255},
          {2040, "", 8},
          {4096, "C;1"}},
         6144,
         V{"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7"}},
        {"identifier longer than its record is skipped",
         {{0, "A;1"}, {36, "BAD", 36, 200}, {72, "C;1"}},
         2048,
         V{"A", "C"}},
        {"records shorter than 33 bytes are passed over",
         {{0, "A;1"}, {36, "", 20}, {56, "D"}},
         2048,
         V{"A", "D"}},
        {"size bounds the walk", {{0, "A;1"}, {36, "B;1"}, {72, "C;1"}}, 40, V{"A", "B"}},
        {"directory above 1 MiB refused", {{0, "A;1"}}, (1u << 20) + 1, V{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(handmade(dir, c.recs, c.size).string()));
        EXPECT_EQ(r.GetVolumeID(), "ABC");  // blanks and NULs dropped wherever they stand
        EXPECT_EQ(names(r), c.want);
    }
}

TEST(ISO9660, directory_beyond_the_image_is_refused_before_reading) {
    TempDir dir;
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(handmade(dir, {{0, "A;1"}}, 8 * 2048, 24, 18).string()));  // 18 + 8 > 24 sectors
    EXPECT_TRUE(names(r).empty());
    // Adding one sector to this LBA wraps to 0 in 32 bits, so a bounds check on a 32-bit sum would
    // let it through.
    ASSERT_TRUE(r.Open(handmade(dir, {{0, "A;1"}}, 2048, 24, 0xFFFFFFFFu).string()));
    EXPECT_TRUE(names(r).empty());
    // The same reader is still open; an LBA of 0 or a size of 0 gives an empty list as well.
    EXPECT_TRUE(r.ListFilesByLBA(0, 2048).empty());
    EXPECT_TRUE(r.ListFilesByLBA(18, 0).empty());
}
