// Resident pack files and the read side: publish/load round trips, every
// header and table byte guarded by the table digest (gap bytes not), exact
// file sizes, key and count, 64-bit size arithmetic, pruning, the pack
// queries, the event ring and the JSON texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "include/psx_mod_api.h"
#include "mods/mod_resident.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_sha256.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace KarvoV4::resident;
using karvo_test::TempDir;

namespace {

// Stream-buffer iterators take the raw bytes, whitespace included, and the empty braces are the
// end-of-stream iterator. A file that cannot be opened gives an empty vector, not an error, so a
// missing pack shows up in the callers' size or content checks.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// can be read back at once. An existing file is truncated. The folder has to exist already.
void write_file(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), b.size());
}

void add_blob(PSXResidentPack& pack, const std::vector<uint8_t>& bytes) {
    // Rounds the current end up to a multiple of 16: after the 5-byte blob the data ends at 2048 +
    // 5 = 2053, and (2053 + 15) & ~15 = 2064.
    const uint64_t start = (pack.data.size() + 15) & ~uint64_t(15);
    // The resize fills the gap with zeros and has to come before the insert, so that the blob
    // begins exactly at start.
    pack.data.resize(start, 0);
    pack.data.insert(pack.data.end(), bytes.begin(), bytes.end());
    Blob b;
    b.offset = start;
    b.size = uint32_t(bytes.size());
    // The digest covers the blob's own bytes and not the gap before it, which is why the tests can
    // change gap bytes and still load the pack.
    psx_sha256_compute(bytes.data(), bytes.size(), b.sha256);
    pack.blobs.push_back(b);
}

// Arithmetic wraps at 256. As 7 is odd, any 256 consecutive bytes are all different, so data read
// from a wrong nearby offset does not compare equal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

// Two files at LBAs 100 (one sector) and 50 (two sectors), the second a
// modified one, and a 5-byte derived blob between them: its blob leaves an
// 11-byte zero gap before the next 16-byte boundary.
PSXResidentPack sample_pack() {
    PSXResidentPack p;
    add_blob(p, pattern(2048, 1));
    // The values are LBA, size, sector bytes, stock flag and blob index. Here 2000 bytes of
    // content sit in one 2048-byte sector, which leaves 48 spare bytes.
    p.files.push_back(FileRec{100, 2000, 2048, 1, 0});
    add_blob(p, pattern(5, 9));
    DerivedRec d;
    d.file = 0;
    d.tag = 0xCAFE;
    d.params[0] = 1;
    // The last of the four parameter words is all ones, so that the query test can recognise its
    // final byte, params[15], as 0xFF.
    d.params[3] = 0xFFFFFFFFu;
    d.blob = 1;
    p.derived.push_back(d);
    add_blob(p, pattern(4096, 3));
    p.files.push_back(FileRec{50, 4096, 4096, 0, 2});
    // Comes after the last file is added, because the LBA order and the modified count describe
    // the finished file list: here the order {1, 0}, LBA 50 before LBA 100, and one file whose
    // stock flag is 0.
    index_lba(p);
    return p;
}

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Compares the records field by field, so a failure names the field that differs. The ASSERT lines
// on the counts leave this function before a loop could index past the end of b, but the calling
// test carries on.
void expect_same(const PSXResidentPack& a, const PSXResidentPack& b) {
    EXPECT_EQ(a.data, b.data);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(a.files[i].lba, b.files[i].lba);
        EXPECT_EQ(a.files[i].size, b.files[i].size);
        EXPECT_EQ(a.files[i].sector_bytes, b.files[i].sector_bytes);
        EXPECT_EQ(a.files[i].stock, b.files[i].stock);
        EXPECT_EQ(a.files[i].blob, b.files[i].blob);
    }
    ASSERT_EQ(a.derived.size(), b.derived.size());
    for (size_t i = 0; i < a.derived.size(); ++i) {
        EXPECT_EQ(a.derived[i].file, b.derived[i].file);
        EXPECT_EQ(a.derived[i].tag, b.derived[i].tag);
        EXPECT_EQ(0, std::memcmp(a.derived[i].params, b.derived[i].params, 16));
        EXPECT_EQ(a.derived[i].blob, b.derived[i].blob);
    }
    ASSERT_EQ(a.blobs.size(), b.blobs.size());
    for (size_t i = 0; i < a.blobs.size(); ++i) {
        EXPECT_EQ(a.blobs[i].offset, b.blobs[i].offset);
        EXPECT_EQ(a.blobs[i].size, b.blobs[i].size);
        EXPECT_EQ(0, std::memcmp(a.blobs[i].sha256, b.blobs[i].sha256, 32));
    }
    EXPECT_EQ(a.lba_index, b.lba_index);
    EXPECT_EQ(a.modified_files, b.modified_files);
}

class ResidentFormat : public ::testing::Test {
protected:
    // The event ring outlives a single test. Clearing it here is what lets the ring test expect a
    // total of 0 at first and sequence numbers that start at 0.
    void SetUp() override { reset_for_tests(); }
    void TearDown() override { reset_for_tests(); }
    // Googletest builds a new fixture object for each test, so each one starts with its own
    // folder.
    TempDir dir;
};

}  // namespace

TEST_F(ResidentFormat, a_published_pack_loads_back_equal_and_leaves_no_temporary_file) {
    const PSXResidentPack p = sample_pack();
    const fs::path path = dir.path() / "sub" / "fmt-00112233445566778899aabbccddeeff.pack";
    publish(path, p, kKey);  // creates the missing folder
    const std::vector<uint8_t> bytes = read_file(path);
    // 96 + 20*2 + 28*1 + 48*3 header and tables, then the data area.
    EXPECT_EQ(bytes.size(), 96u + 40u + 28u + 144u + p.data.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), "PSXRES01", 8));
    // The last argument is the number of files the caller expects, not of blobs or derived
    // records: this pack has 2 files, 1 derived record and 3 blobs.
    auto q = load(path, kKey, 2);
    ASSERT_TRUE(q);
    expect_same(p, *q);
    EXPECT_EQ(q->lba_index, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(q->modified_files, 1u);
    // The temporary file sits next to the pack and ends in .tmp, so a leftover one would show up
    // in this listing.
    for (const auto& e : fs::directory_iterator(path.parent_path()))
        EXPECT_EQ(e.path().extension(), ".pack") << e.path();

    // Without derived records the blob table follows the file table at once.
    PSXResidentPack plain;
    add_blob(plain, pattern(2048, 5));
    plain.files.push_back(FileRec{7, 2048, 2048, 0, 0});
    index_lba(plain);
    publish(path, plain, kKey);  // replaces the old file
    const std::vector<uint8_t> b2 = read_file(path);
    ASSERT_EQ(b2.size(), 96u + 20u + 48u + 2048u);
    uint64_t blob_offset;
    // The 64-byte header and one 20-byte file record put the first blob record at byte 84. That is
    // not a multiple of 8, hence the memcpy. The stored offset counts from the start of the data
    // area, so the first blob has 0.
    std::memcpy(&blob_offset, b2.data() + 64 + 20, 8);
    EXPECT_EQ(blob_offset, 0u);
    auto r = load(path, kKey, 1);
    ASSERT_TRUE(r);
    expect_same(plain, *r);
}

TEST_F(ResidentFormat, every_header_and_table_byte_is_guarded_but_gap_bytes_are_not) {
    const PSXResidentPack p = sample_pack();
    const fs::path path = dir.path() / "p.pack";
    publish(path, p, kKey);
    const std::vector<uint8_t> good = read_file(path);
    // 64 header bytes, 212 bytes of tables and the 32-byte digest come to 308, the place where the
    // data area begins.
    const size_t table_end = 96 + 40 + 28 + 144;  // table digest included
    for (size_t i = 0; i < table_end; ++i) {
        std::vector<uint8_t> bad = good;
        // Flipping one bit gives a changed byte whatever its value was. For the last 32 positions
        // it is the stored digest itself that no longer matches.
        bad[i] ^= 0x01;
        EXPECT_FALSE(load_bytes(bad.data(), bad.size(), kKey, 2)) << "byte " << i;
    }
    // The reserved word of a blob record is ignored when read but still covered.
    {
        std::vector<uint8_t> bad = good;
        // A blob record is 8 bytes of offset, 4 of size, 4 reserved and 32 of digest, so the first
        // record's reserved word starts at 132 + 12 = 144.
        bad[64 + 40 + 28 + 12] = 0x55;
        EXPECT_FALSE(load_bytes(bad.data(), bad.size(), kKey, 2));
    }
    // Positions in the data area follow the sample pack: first file 0 to 2047, derived blob 2048
    // to 2052, gap 2053 to 2063, second file from 2064. The cases sit on both sides of these
    // borders.
    struct Case {
        const char* what;
        size_t at;
        bool accepted;
    } cases[] = {
        {"first file's first byte", table_end + 0, false},
        {"derived blob's last byte", table_end + 2048 + 4, false},
        {"gap after the derived blob", table_end + 2048 + 5, true},
        {"last gap byte", table_end + 2048 + 15, true},
        {"second file's last byte", good.size() - 1, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.at] ^= 0x80;
        EXPECT_EQ(bool(load_bytes(bad.data(), bad.size(), kKey, 2)), c.accepted) << c.what;
    }
}

// Blobs larger than the reader's pieces, listed out of offset order, one
// overlapping two others, a gap wider than a piece and an unhashed tail.
TEST_F(ResidentFormat, large_overlapping_blobs_in_any_order_are_checked_across_pieces) {
    constexpr uint64_t kMiB = 1u << 20;
    PSXResidentPack p;
    std::vector<uint8_t> area = pattern(3 * kMiB + kMiB / 2, 11);
    p.data.assign(area.begin(), area.end());
    // Describes a range of data that is already in place, where add_blob would append new bytes.
    // This is what makes overlaps possible, and p.data must be filled before the first call
    // because the digest is taken from it.
    auto blob = [&](uint64_t offset, uint32_t size) {
        Blob b;
        b.offset = offset;
        b.size = size;
        psx_sha256_compute(p.data.data() + offset, size, b.sha256);
        p.blobs.push_back(b);
    };
    blob(kMiB + kMiB / 2, uint32_t(kMiB));  // 0: the file, 1.5 to 2.5 MiB
    blob(0, uint32_t(kMiB - kMiB / 4 + 1));  // 1: crosses a piece boundary
    blob(kMiB - kMiB / 4, uint32_t(kMiB));   // 2: overlaps 1 and 0
    blob(3 * kMiB + kMiB / 4, 4096);         // 3: after a 0.75 MiB gap
    // The size is 10 bytes below the sector bytes, which is less than a whole sector, while the
    // sector bytes equal the size of blob 0 exactly.
    p.files.push_back(FileRec{20, uint32_t(kMiB) - 10, uint32_t(kMiB), 0, 0});
    // Blob 0 belongs to the file; blobs 1 to 3 each get a derived record that refers to them.
    for (uint32_t b = 1; b <= 3; ++b) {
        DerivedRec d;
        d.blob = b;
        p.derived.push_back(d);
    }
    index_lba(p);
    const fs::path path = dir.path() / "big.pack";
    publish(path, p, kKey);
    auto back = load(path, kKey, 1);
    ASSERT_TRUE(back);
    expect_same(p, *back);

    const std::vector<uint8_t> good = read_file(path);
    // One file, three derived records and four blobs: 96 + 20 + 84 + 192 = 392 bytes come before
    // the data.
    const size_t area_at = 96 + 20 + 3 * 28 + 4 * 48;
    ASSERT_EQ(good.size(), area_at + area.size());
    // Blob 1 covers bytes 0 to 786,432 and blob 2 starts at 786,432, so they share exactly one
    // byte. Blob 0 starts at 1.5 MiB, inside blob 2, which ends at 1.75 MiB. Nothing covers 2.5 to
    // 3.25 MiB or the bytes after blob 3, so changes there are accepted.
    struct Case {
        const char* what;
        uint64_t at;  // in the data area
        bool accepted;
    } cases[] = {
        {"blob 1, last byte of the first piece", kMiB / 2 - 1, false},
        {"blob 1's last byte, blob 2's first", kMiB - kMiB / 4, false},
        {"blob 2 alone", kMiB, false},
        {"blob 0 under blob 2", kMiB + kMiB / 2, false},
        {"blob 0, its last byte", 2 * kMiB + kMiB / 2 - 1, false},
        {"the gap", 3 * kMiB, true},
        {"blob 3, its last byte", 3 * kMiB + kMiB / 4 + 4095, false},
        {"the tail", area.size() - 1, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[area_at + c.at] ^= 0x40;
        write_file(path, bad);
        // The same damaged bytes go through the file reader and the memory reader, which have to
        // agree on each case.
        EXPECT_EQ(bool(load(path, kKey, 1)), c.accepted) << c.what;
        EXPECT_EQ(bool(load_bytes(bad.data(), bad.size(), kKey, 1)), c.accepted) << c.what;
    }
}

TEST_F(ResidentFormat, sizes_keys_and_counts_must_match_exactly) {
    const PSXResidentPack p = sample_pack();
    const fs::path path = dir.path() / "p.pack";
    publish(path, p, kKey);
    const std::vector<uint8_t> good = read_file(path);
    std::vector<uint8_t> longer = good, shorter = good;
    // A single extra zero after the last blob is enough for refusal: the length must equal header,
    // tables, digest and data exactly, not just reach that sum.
    longer.push_back(0);
    shorter.pop_back();
    EXPECT_TRUE(load_bytes(good.data(), good.size(), kKey, 2));
    EXPECT_FALSE(load_bytes(longer.data(), longer.size(), kKey, 2));
    EXPECT_FALSE(load_bytes(shorter.data(), shorter.size(), kKey, 2));
    write_file(dir.path() / "long.pack", longer);
    write_file(dir.path() / "short.pack", shorter);
    EXPECT_FALSE(load(dir.path() / "long.pack", kKey, 2));
    EXPECT_FALSE(load(dir.path() / "short.pack", kKey, 2));
    uint8_t other[32];
    std::memcpy(other, kKey, 32);
    // Changes the last key byte, so a comparison that stopped before byte 31 would be caught.
    other[31] ^= 1;
    EXPECT_FALSE(load(path, other, 2));
    // The pack holds two files, so one fewer and one more are both refused, although key and
    // digests are right.
    EXPECT_FALSE(load(path, kKey, 1));
    EXPECT_FALSE(load(path, kKey, 3));
    EXPECT_FALSE(load(dir.path() / "missing.pack", kKey, 2));
    EXPECT_FALSE(load(dir.path(), kKey, 2));  // a folder
    // One byte less than the 64-byte header, so the counts and the key cannot all be taken from
    // it.
    EXPECT_FALSE(load_bytes(good.data(), 63, kKey, 2));
}

// 48 x 89,478,486 is 2^32 + 32: a 32-bit table size would take this file,
// with a correct digest over "its" 32 table bytes, as a pack of 32-byte tables.
TEST_F(ResidentFormat, table_sizes_are_computed_in_64_bits) {
    // 128 bytes in all: a 64-byte header, 32 bytes posing as tables and a 32-byte digest. The
    // header bytes not set below stay zero, which agrees with the file count of 0 passed to the
    // loaders.
    std::vector<uint8_t> f(96 + 32, 0);
    std::memcpy(f.data(), "PSXRES01", 8);
    f[8] = 1;
    const uint32_t blobs = 89478486u;
    std::memcpy(f.data() + 20, &blobs, 4);
    std::memcpy(f.data() + 24, kKey, 32);
    // The digest stands right after the bytes it covers, here bytes 0 to 95 with the result at 96.
    // It is computed last because it includes the count and the key written above.
    psx_sha256_compute(f.data(), 64 + 32, f.data() + 64 + 32);
    EXPECT_FALSE(load_bytes(f.data(), f.size(), kKey, 0));
    write_file(dir.path() / "wrap.pack", f);
    EXPECT_FALSE(load(dir.path() / "wrap.pack", kKey, 0));
}

// Records that point outside the tables or the data, with a valid table digest.
TEST_F(ResidentFormat, records_pointing_outside_are_refused) {
    // Each case breaks one rule of the sample pack, which has 6160 data bytes, 3 blobs and 2
    // files. For example, moving blob 2 to 6160 - 100 = 6060 makes it end at 10,156, and an index
    // of 3 for a blob or 2 for a file is one past the last.
    struct Case {
        const char* what;
        void (*damage)(PSXResidentPack&);
    } cases[] = {
        {"blob past the data", [](PSXResidentPack& p) { p.blobs[2].offset = p.data.size() - 100; }},
        {"blob offset past the end", [](PSXResidentPack& p) { p.blobs[1].offset = p.data.size() + 1; }},
        {"file blob index", [](PSXResidentPack& p) { p.files[0].blob = 3; }},
        {"sector bytes off the blob", [](PSXResidentPack& p) { p.files[0].sector_bytes = 4096; }},
        {"size above sector bytes", [](PSXResidentPack& p) { p.files[0].size = 2049; }},
        {"a whole spare sector", [](PSXResidentPack& p) { p.files[1].size = 2048; }},
        {"derived blob index", [](PSXResidentPack& p) { p.derived[0].blob = 7; }},
        {"derived file index", [](PSXResidentPack& p) { p.derived[0].file = 2; }},
        {"blob digest", [](PSXResidentPack& p) { p.blobs[0].sha256[5] ^= 1; }},
    };
    for (const Case& c : cases) {
        PSXResidentPack p = sample_pack();
        // The damage comes before publish, so the table digest is computed over the damaged
        // records and matches. The refusal must therefore come from checking the records, or the
        // blob's own digest, and not from the table digest.
        c.damage(p);
        const fs::path path = dir.path() / "d.pack";
        publish(path, p, kKey);
        EXPECT_FALSE(load(path, kKey, 2)) << c.what;
    }
    // 2,047 spare bytes are still whole.
    PSXResidentPack p = sample_pack();
    // The other side of the spare sector case: 2048 - 1 = 2047 unused bytes are accepted, 4096 -
    // 2048 = 2048 are not.
    p.files[0].size = 1;
    publish(dir.path() / "e.pack", p, kKey);
    EXPECT_TRUE(load(dir.path() / "e.pack", kKey, 2));
}

TEST_F(ResidentFormat, a_failed_write_names_the_temporary_file_and_keeps_the_old_pack) {
    const PSXResidentPack p = sample_pack();
    const fs::path path = dir.path() / "keep.pack";
    publish(path, p, kKey);
    const std::vector<uint8_t> before = read_file(path);
    // The temporary name is taken by a folder: it cannot be opened.
    const fs::path temp = dir.path() / ("keep.pack." + std::to_string(::getpid()) + ".tmp");
    fs::create_directory(temp);
    // An empty pack differs from the published one, so the byte comparison below would notice if
    // it had replaced the old file.
    PSXResidentPack other;
    // The exception is caught by hand because its text matters: it names the temporary path when
    // the write fails and the final path when the rename fails.
    try {
        publish(path, other, kKey);
        ADD_FAILURE() << "publish did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + temp.string());
    }
    EXPECT_EQ(read_file(path), before);
    fs::remove(temp);
    // The final name is a non-empty folder: the rename fails, the temporary goes.
    const fs::path blocked = dir.path() / "blocked.pack";
    fs::create_directories(blocked / "x");
    try {
        publish(blocked, p, kKey);
        ADD_FAILURE() << "publish did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot publish " + blocked.string());
    }
    // Here the temporary file was written in full before the rename failed, so publish itself has
    // to remove it.
    EXPECT_FALSE(fs::exists(dir.path() / ("blocked.pack." + std::to_string(::getpid()) + ".tmp")));
}

TEST_F(ResidentFormat, prune_keeps_the_newest_three_and_touches_only_exact_pack_names) {
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    // 31 copies of the character and a closing 0 make the 32 hex digits of a proper pack name, so
    // with a digit as c the name matches in shape.
    auto name = [&](char c) { return "fmt-" + std::string(31, c) + "0.pack"; };
    const fs::path current = dir.path() / ("fmt-" + hex32 + ".pack");
    write_file(current, {1});
    const auto now = fs::file_time_type::clock::now();
    const char ages[] = {'1', '2', '3', '4', '5'};  // '1' newest
    for (int i = 0; i < 5; ++i) {
        const fs::path p = dir.path() / name(ages[i]);
        write_file(p, {2});
        // Write times are set explicitly, one to five hours back, since files created in quick
        // succession might not differ in age.
        fs::last_write_time(p, now - std::chrono::hours(i + 1));
    }
    // Never candidates: other shapes of name, other formats, a folder, a link.
    const std::vector<std::string> decoys = {
        "fmt-" + hex32 + ".pack.bak", "fmt-" + hex32.substr(1) + ".pack", "fmt-" + hex32 + "0.pack",
        "fmt-0123456789ABCDEF0123456789abcdef.pack", "fmtx-" + hex32 + ".pack", "fm-" + hex32 + ".pack",
        "fmt_" + hex32 + ".pack", "notes.txt"};
    for (const std::string& d : decoys) {
        write_file(dir.path() / d, {3});
        // At 100 hours the decoys are older than the real candidates, so one that was wrongly
        // matched would be among the first to be removed.
        fs::last_write_time(dir.path() / d, now - std::chrono::hours(100));
    }
    // The folder and the link have proper pack names and recent times. If they counted as packs,
    // they would take places among the three kept and push out younger files that must survive.
    fs::create_directory(dir.path() / name('8'));
    const fs::path outside = dir.path() / "elsewhere.bin";
    write_file(outside, {4});
    fs::create_symlink(outside, dir.path() / name('9'));

    prune(current, "fmt", 3);
    EXPECT_TRUE(fs::exists(current));
    // The current pack does not use up one of the three places: it stays, '1', '2' and '3' stay
    // beside it, and '4' and '5' are removed.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fs::exists(dir.path() / name(ages[i])), i < 3) << name(ages[i]);
    for (const std::string& d : decoys) EXPECT_TRUE(fs::exists(dir.path() / d)) << d;
    EXPECT_TRUE(fs::is_directory(dir.path() / name('8')));
    // is_symlink looks at the link itself, while exists on the next line checks that the target
    // was not deleted through it.
    EXPECT_TRUE(fs::is_symlink(dir.path() / name('9')));
    EXPECT_TRUE(fs::exists(outside));
    prune(dir.path() / "nowhere" / "fmt-x.pack", "fmt", 3);  // an unlistable folder prunes nothing
}

TEST_F(ResidentFormat, queries_answer_by_index_and_by_lba_and_write_nothing_when_out_of_range) {
    const PSXResidentPack p = sample_pack();
    EXPECT_EQ(psx_resident_file_count(&p), 2u);
    EXPECT_EQ(psx_resident_modified_files(&p), 1u);
    // 77 is none of the right answers, so it shows both that a good query fills the outputs and
    // that a failed one leaves them alone.
    uint32_t size = 77, sectors = 77;
    // The result points into the pack's own data at blob offset 2064, so it is valid only as long
    // as that vector is neither destroyed nor reallocated.
    EXPECT_EQ(psx_resident_file(&p, 1, &size, &sectors), p.data.data() + 2064);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(sectors, 4096u);
    EXPECT_EQ(psx_resident_file_lba(&p, 0), 100u);
    EXPECT_EQ(psx_resident_file_stock(&p, 0), 1u);
    size = sectors = 77;
    EXPECT_EQ(psx_resident_file(&p, 2, &size, &sectors), nullptr);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(psx_resident_file(nullptr, 0, &size, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file_count(nullptr), 0u);
    EXPECT_EQ(psx_resident_file_lba(&p, 9), 0u);

    uint32_t file = 77, tag = 0, blob_size = 0;
    uint8_t params[16] = {};
    EXPECT_EQ(psx_resident_derived_count(&p), 1u);
    EXPECT_EQ(psx_resident_derived(&p, 0, &file, &tag, params, &blob_size), p.data.data() + 2048);
    EXPECT_EQ(file, 0u);
    EXPECT_EQ(tag, 0xCAFEu);
    // The size reported is the blob's exact 5 bytes, without the 11 gap bytes behind it.
    EXPECT_EQ(blob_size, 5u);
    EXPECT_EQ(params[0], 1);
    EXPECT_EQ(params[15], 0xFF);
    EXPECT_EQ(psx_resident_derived(&p, 1, &file, nullptr, nullptr, nullptr), nullptr);

    // File 1 holds LBAs 50..51, file 0 holds LBA 100; 52..99 is a gap.
    struct Case {
        uint32_t lba, length;
        const uint8_t* want;
        uint32_t file;
    } cases[] = {
        {50, 4096, p.data.data() + 2064, 1},
        {50, 4097, nullptr, 0},
        {51, 2048, p.data.data() + 2064 + 2048, 1},
        {52, 0, p.data.data() + 2064 + 4096, 1},  // at the end, nothing to read
        {52, 1, nullptr, 0},
        {99, 1, nullptr, 0},
        {49, 1, nullptr, 0},
        {100, 2048, p.data.data(), 0},
        {0xFFFFFFFFu, 1, nullptr, 0},
    };
    for (const Case& c : cases) {
        uint32_t got = 99;
        EXPECT_EQ(psx_resident_find_lba(&p, c.lba, c.length, &got), c.want) << c.lba << "+" << c.length;
        // A miss returns null and leaves the file output at 99, while a zero-length hit at a
        // file's end still reports that file.
        EXPECT_EQ(got, c.want ? c.file : 99u) << c.lba;
    }
    PSXResidentPack empty;
    EXPECT_EQ(psx_resident_find_lba(&empty, 0, 0, nullptr), nullptr);
}

TEST_F(ResidentFormat, guest_ranges_hash_in_order_and_refuse_empty_or_reversed_lists) {
    CPUState cpu{};
    // Boots the test machine before the byte writes below, which go to guest memory.
    test_machine_boot(&cpu);
    for (uint32_t i = 0; i < 1000; ++i) psx_host_write_byte(0x80010000u + i, uint8_t(i * 3));
    std::vector<uint8_t> joined;
    // Builds the expected input by hand: bytes 0 to 599 and 900 to 999 of the guest pattern,
    // joined without the 300 bytes between them.
    for (uint32_t i = 0; i < 600; ++i) joined.push_back(uint8_t(i * 3));
    for (uint32_t i = 900; i < 1000; ++i) joined.push_back(uint8_t(i * 3));
    uint8_t d[32];
    psx_sha256_compute(joined.data(), joined.size(), d);
    const std::string want = psx_hex_string(d, 32);
    std::string upper = want;
    for (char& c : upper) c = char(std::toupper(c));
    // Ends are exclusive: 0x258 is 600, and 0x384 to 0x3E8 is 900 to 1000. The second range uses
    // the uncached 0xA0000000 mirror of the same RAM, and {5, 5} is empty and adds nothing to the
    // hash.
    const PSXResidentRange ranges[] = {{0x80010000u, 0x80010258u}, {0xA0010384u, 0xA00103E8u}, {5, 5}};
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 3, want.c_str()), 1);
    // The digest text must be lower-case hex of full length; the next check drops one digit and
    // leaves 63.
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 3, upper.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 2, want.substr(1).c_str()), 0);
    psx_sha256_compute(nullptr, 0, d);
    // The digest of no bytes would be right for both calls. A list of zero ranges is still
    // refused, while a list holding one empty range matches.
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges + 2, 0, psx_hex_string(d, 32).c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges + 2, 1, psx_hex_string(d, 32).c_str()), 1);
    const PSXResidentRange reversed[] = {{0x80010010u, 0x80010000u}};
    EXPECT_EQ(psx_resident_guest_ranges_match(reversed, 1, want.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 1, want.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 1, nullptr), 0);
}

TEST_F(ResidentFormat, the_event_ring_keeps_the_newest_and_prints_them_oldest_first) {
    char buf[4096];
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 0, ~0ull, 100), 1);
    EXPECT_STREQ(buf, "{\"total\":0,\"capacity\":8192,\"entries\":[]}");

    // The frame counter is a global, so its starting value is kept here and put back at the end of
    // the test.
    const uint64_t frame0 = s_frame_count;
    for (uint32_t i = 0; i < 10000; ++i) {
        s_frame_count = frame0 + i;
        // The last three records are special: 9997 is served with value 7, 9998 has an operation
        // name that needs escaping, and 9999 has an empty one. The call hands back its last
        // argument, and the file number starts at -5, so negative values are recorded too.
        EXPECT_EQ(psx_resident_record(i == 9999 ? "" : i == 9998 ? "a\nb\"\\" : "read", int32_t(i) - 5, i, 2 * i,
                                      i == 9997 ? 7u : 0u),
                  i == 9997 ? 7u : 0u);
    }
    // Room for the whole ring: 1 MiB over 8192 entries is 128 bytes for each.
    std::vector<char> big(1u << 20);
    ASSERT_EQ(psx_resident_events_json(big.data(), uint32_t(big.size()), 0, ~0ull, 3), 1);
    const std::string text = big.data();
    const std::regex shape(
        "\\{\"total\":10000,\"capacity\":8192,\"entries\":\\["
        "\\{\"seq\":9997,\"frame\":[0-9]+,\"cycle\":[0-9]+,\"op\":\"read\",\"file\":9992,\"lba\":9997,"
        "\"bytes\":19994,\"served\":1\\},"
        "\\{\"seq\":9998,\"frame\":[0-9]+,\"cycle\":[0-9]+,\"op\":\"a\\\\u000ab\\\\\"\\\\\\\\\",\"file\":9993,"
        "\"lba\":9998,\"bytes\":19996,\"served\":0\\},"
        "\\{\"seq\":9999,\"frame\":[0-9]+,\"cycle\":[0-9]+,\"op\":\"\\?\",\"file\":9994,\"lba\":9999,"
        "\"bytes\":19998,\"served\":0\\}\\]\\}");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    EXPECT_NE(text.find("\"frame\":" + std::to_string(frame0 + 9999)), std::string::npos);

    // All of the ring at most; a frame window; nothing kept.
    ASSERT_EQ(psx_resident_events_json(big.data(), uint32_t(big.size()), 0, ~0ull, 100000), 1);
    std::string all = big.data();
    // The ring holds 8192 of the 10,000 records, so the oldest one left is 10,000 - 8192 = 1808
    // and 1807 has been overwritten.
    EXPECT_NE(all.find("{\"seq\":1808,"), std::string::npos);
    EXPECT_EQ(all.find("{\"seq\":1807,"), std::string::npos);
    // Both ends of the frame window are included. Each record had its own frame, so two frames
    // give two entries, and with the outer object that makes three opening braces.
    ASSERT_EQ(psx_resident_events_json(big.data(), uint32_t(big.size()), frame0 + 5000, frame0 + 5001, 100), 1);
    all = big.data();
    EXPECT_NE(all.find("{\"seq\":5000,"), std::string::npos);
    EXPECT_NE(all.find("{\"seq\":5001,"), std::string::npos);
    EXPECT_EQ(std::count(all.begin(), all.end(), '{'), 3);
    // The window begins after the last recorded frame, frame0 + 9999. The total still counts what
    // was recorded, not what is printed.
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, frame0 + 20000, ~0ull, 100), 1);
    EXPECT_STREQ(buf, "{\"total\":10000,\"capacity\":8192,\"entries\":[]}");
    ASSERT_EQ(psx_resident_events_json(buf, sizeof buf, 0, ~0ull, 0), 1);
    EXPECT_STREQ(buf, "{\"total\":10000,\"capacity\":8192,\"entries\":[]}");

    // Exactly the text's length leaves no room for the zero: untouched.
    const uint32_t len = uint32_t(std::strlen(buf));
    // The fill makes a partly written result visible: with a buffer one byte too small the call
    // returns 0 and the first byte is still x.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(psx_resident_events_json(buf, len, frame0 + 20000, ~0ull, 100), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(psx_resident_events_json(buf, len + 1, frame0 + 20000, ~0ull, 100), 1);
    EXPECT_EQ(psx_resident_events_json(nullptr, 100, 0, 0, 0), 0);
    s_frame_count = frame0;
}
