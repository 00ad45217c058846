// The snapshot diff helper: sections are compared after inflating, a
// difference is placed at its first byte and, in the SPU record, named by
// field; sections present on one side only and damaged buffers are reported.
#include "state/snapshot_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/devices/spu.h"
#include "state/boot_state.h"

namespace {

// Builds small snapshots in memory with the runtime's own section writer and feeds pairs of them
// to snapshot_diff::compare. The snapshot function puts a file header in front of the written
// sections, and pattern supplies repeatable contents, so a test knows exactly which bytes differ.
// The tests then check the reported sections, offsets, field names and lengths, the text from
// describe, and the refusal of damaged input.
struct Piece {
    uint32_t id;
    std::vector<uint8_t> bytes;
};

// A snapshot of the given sections, compressed where the writer compresses.
std::vector<uint8_t> snapshot(const std::vector<Piece>& pieces, bool raw) {
    BootStateSink sink{};
    sink.raw = raw ? 1 : 0;
    // Only the magic, the version at byte 4 and the section count at byte 28 are filled in; the
    // other header bytes stay zero.
    uint8_t hdr[BOOT_STATE_HEADER_BYTES] = {};
    const uint32_t magic = BOOT_STATE_MAGIC, version = BOOT_STATE_VERSION, n = uint32_t(pieces.size());
    std::memcpy(hdr, &magic, 4);
    std::memcpy(hdr + 4, &version, 4);
    std::memcpy(hdr + 28, &n, 4);
    std::vector<uint8_t> out(hdr, hdr + sizeof hdr);
    for (const Piece& p : pieces) EXPECT_EQ(boot_state_write_section(&sink, p.id, p.bytes.data(), p.bytes.size()), 1);
    // The sink's buffer is released with free below, so its bytes are copied out first.
    out.insert(out.end(), sink.data, sink.data + sink.size);
    std::free(sink.data);
    return out;
}

// The same arguments give the same bytes, and a shorter result is a prefix of a longer one with
// the same seed. With seed 1, index 0 gives 1, index 1 gives 8 and index 32 gives 1 + 224 + 1 =
// 226.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 5));
    return v;
}

TEST(SnapshotDiff, compressed_and_stored_forms_of_one_machine_are_equal) {
    const std::vector<Piece> pieces = {{2, pattern(4096, 1)}, {3, pattern(1024, 2)}, {9, pattern(SPU_SNAPSHOT_BYTES, 3)}};
    const auto a = snapshot(pieces, false), b = snapshot(pieces, true);
    // If both forms had the same size, the test might be comparing two stored copies and prove
    // nothing about inflating.
    ASSERT_NE(a.size(), b.size()) << "one of them is compressed";
    bool ok = false;
    const auto d = snapshot_diff::compare(a.data(), a.size(), b.data(), b.size(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(d.empty()) << snapshot_diff::describe(d);
    EXPECT_EQ(snapshot_diff::describe(d), "equal");
}

TEST(SnapshotDiff, a_difference_is_placed_and_named) {
    // Each offset is spelled out as the start of a record plus a position in it. 512 + 3 * 114 +
    // 95 is byte 95 of voice 3, after 512 register bytes and three voices of 114; 2048 * 7 + 20
    // lies 20 bytes into row 7, which is x 10 at two bytes each.
    struct Case {
        uint32_t id;
        size_t size;
        size_t offset;
        const char* field;
    } cases[] = {
        {9, SPU_SNAPSHOT_BYTES, 0x1AA, "regs[0x1AA]"},
        {9, SPU_SNAPSHOT_BYTES, 512 + 3 * 114 + 95, "voice 3 env_level"},
        {9, SPU_SNAPSHOT_BYTES, 512 + 5 * 114 + 104, "voice 5 counter"},
        {9, SPU_SNAPSHOT_BYTES, SPU_SNAPSHOT_BYTES - 1, "phase"},
        {9, SPU_SNAPSHOT_BYTES_PRIVATE, SPU_SNAPSHOT_BYTES - 4 + 131 + 16, "private voice 1 private_modes[v]"},
        {1, 524, 32 * 4 + 2, "pc"},
        {8, 1024 * 512 * 2, 2048 * 7 + 20, "row 7 x 10"},
        {2, 4096, 0x123, "0x000123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<uint8_t> x = pattern(c.size, 5), y = x;
        // Flipping one bit changes exactly one byte whatever value it held, so one section with
        // one differing byte is expected.
        y[c.offset] ^= 0x40;
        const auto a = snapshot({{c.id, x}}, false), b = snapshot({{c.id, y}}, false);
        const auto d = snapshot_diff::compare(a.data(), a.size(), b.data(), b.size());
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].id, c.id);
        EXPECT_EQ(d[0].first, c.offset);
        EXPECT_EQ(d[0].bytes, 1u);
        EXPECT_EQ(d[0].field, c.field);
    }
}

TEST(SnapshotDiff, sections_of_one_side_and_length_changes_are_reported) {
    const auto a = snapshot({{3, pattern(1024, 1)}, {21, pattern(12, 2)}}, true);
    // Section 3 is the same on both sides and must not be reported. Section 21 has equal contents
    // up to byte 12, so only its length differs.
    const auto b = snapshot({{3, pattern(1024, 1)}, {21, pattern(16, 2)}, {22, pattern(8, 3)}}, true);
    const auto d = snapshot_diff::compare(a.data(), a.size(), b.data(), b.size());
    ASSERT_EQ(d.size(), 2u) << snapshot_diff::describe(d);
    EXPECT_EQ(d[0].id, 21u);
    EXPECT_EQ(d[0].len_a, 12u);
    EXPECT_EQ(d[0].len_b, 16u);
    EXPECT_EQ(d[1].id, 22u);
    EXPECT_TRUE(d[1].missing_a);
    EXPECT_EQ(snapshot_diff::describe(d), "cd_audio(21) length 12 against 16\nspu_output(22) only in b\n");
}

TEST(SnapshotDiff, damaged_buffers_are_refused_with_a_reason) {
    const auto good = snapshot({{2, pattern(4096, 1)}}, false);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"cut inside a section", std::vector<uint8_t>(good.begin(), good.end() - 10)},
        {"bad magic", good},
        {"stream damaged", good},
    };
    // Picks the cases by position, so a reordered table would damage the wrong ones.
    cases[2].bytes[0] ^= 1;
    cases[3].bytes[BOOT_STATE_HEADER_BYTES + 16 + 6] ^= 0xFF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as true so that the check below passes only if compare clears it. A refused
        // buffer also yields an empty list, so an empty list means equal only when ok is true.
        bool ok = true;
        std::string why;
        const auto d = snapshot_diff::compare(good.data(), good.size(), c.bytes.data(), c.bytes.size(), &ok, &why);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(d.empty());
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
