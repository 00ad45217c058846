// Range manifests, cache names, folder segments, the structural rule, the
// delay-slot rule and the inside-the-root test of the overlay cache.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_path_canon.h"
#include "runtime/exec/overlay_posix.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace {

// Holds everything one parser call reports, copied out so that a test owns no raw memory. A null
// return from the parser is the only sign of refusal, and ok records it. Since count and seg are
// out-parameters, they can be checked after a refusal as well.
struct Parsed {
    bool ok = false;
    int count = 0, pair_present = 0, provenance = 0;
    uint64_t pair = 0;
    // Starts at 0 rather than at KSEG0, so a refused file that shows 0x80000000 here proves that
    // the parser wrote the default itself.
    uint32_t seg = 0;
    std::vector<OverlayManFunc> funcs;
};

Parsed parse(const std::string& text) {
    Parsed p;
    // The size is passed along with the pointer, so a NUL byte inside the text reaches the parser
    // instead of ending the input early.
    OverlayManFunc* f = overlay_parse_manifest_text(text.data(), text.size(), &p.count, &p.pair,
                                                    &p.pair_present, &p.provenance, &p.seg);
    p.ok = f != nullptr;
    // Copies the entries before the parser's array is released on the next line. On refusal funcs
    // stays empty, and free(nullptr) does nothing.
    if (f) p.funcs.assign(f, f + p.count);
    free(f);
    return p;
}

// One valid function that other cases extend. Lengths are hex, so its ranges cover 0x80101000 to
// 0x801010FF and 0x80101200 to 0x8010123F, with the entry on the first word. Placed after a bad
// line, it shows that one fault refuses the whole file, valid function included.
const std::string kFunc = "F 80101000 DEADBEEF\nR 80101000 100\nR 80101200 40\n";

std::string ranges(int n) {  // n non-overlapping 16-byte ranges, entry in the first
    std::string s = "F 80101000 0\n";
    char line[64];
    for (int i = 0; i < n; ++i) {
        // A step of 0x20 with a length of 0x10 leaves a 16-byte gap between neighbours. The 17th
        // range starts at 0x80101200 and is well formed, so only the number of ranges can make the
        // parser refuse it.
        snprintf(line, sizeof line, "R %08X 10\n", 0x80101000u + 0x20u * (uint32_t)i);
        s += line;
    }
    return s;
}

TEST(OverlayManifest, grammar_accepts_and_refuses_whole_files) {
    // The '#' counts towards the limit and the newline does not: 1 + 127 = 128 characters pass, 1
    // + 128 = 129 fail.
    const std::string c128 = "#" + std::string(127, 'x') + "\n";
    const std::string c129 = "#" + std::string(128, 'x') + "\n";
    // Entries are written in the segment named by S, while ranges stay in KSEG0 form whatever S
    // says: with S 0, entry 00101000 goes with R 80101000, and R 00101000 is refused. Without S,
    // the segment is KSEG0, so a KUSEG entry fails. The 8 MiB case adds up as 0x7FFF00 + 0x200 =
    // 0x800100, past 0x800000. The NUL case gives its length of 6 explicitly, because a plain
    // literal would stop at the NUL.
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"two ranges with S and P", "S 80000000\nP 1122334455667788\n" + kFunc, true},
        {"no S line defaults to KSEG0", kFunc, true},
        {"line of 128 characters", c128 + kFunc, true},
        {"line of 129 characters", c129 + kFunc, false},
        {"long tail after a carriage return", "#\r" + std::string(170, 'x') + "\n" + kFunc, false},
        {"carriage return ends a record as a blank", "F 80101000 DEADBEEF\r\nR 80101000 100\r\n", true},
        {"high byte", "# caf\xC3\xA9\n" + kFunc, false},
        {"NUL byte", std::string("# a\0b\n", 6) + kFunc, false},
        {"R before F is ignored", "R 80100000 10\n" + kFunc, true},
        {"16 ranges", ranges(16), true},
        {"17th R", ranges(17), false},
        {"range length 0", "F 80101000 0\nR 80101000 0\n", false},
        {"second P", "P 1\nP 2\n" + kFunc, false},
        {"second S", "S 80000000\nS 80000000\n" + kFunc, false},
        {"S after F", kFunc + "S 80000000\n", false},
        {"S 20000000", "S 20000000\nF 20101000 0\nR 80101000 10\n", false},
        {"S 0 with a KUSEG entry", "S 0\nF 00101000 0\nR 80101000 10\n", true},
        {"S A0000000 with a KSEG1 entry", "S A0000000\nF A0101000 0\nR 80101000 10\n", true},
        {"entry of another segment", "F 00101000 0\nR 80101000 10\n", false},
        {"KUSEG range start", "S 0\nF 00101000 0\nR 00101000 10\n", false},
        {"entry outside its ranges", "F 80101000 0\nR 80102000 100\n", false},
        {"duplicate physical entry", kFunc + "F 80101000 0\nR 80101000 10\n", false},
        {"duplicate entry through another segment",
         "S 0\nF 00101000 0\nR 80101000 10\nF 00101000 1\nR 80101000 8\n", false},
        {"range end passes 8 MiB", "F 807FFF00 0\nR 807FFF00 200\n", false},
        {"nine hex digits", "F 080101000 0\nR 80101000 10\n", false},
        {"P of 16 digits", "P FFFFFFFFFFFFFFFF\n" + kFunc, true},
        {"P of 17 digits", "P 1FFFFFFFFFFFFFFFF\n" + kFunc, false},
        {"text after the last field", "F 80101000 DEADBEEF x\nR 80101000 100\n", false},
        {"missing field", "F 80101000\nR 80101000 100\n", false},
        {"not a record line", "Fx 1 2\nFoo\n" + kFunc, true},
        {"only comments", "# nothing\n\n", false},
        {"empty file", "", false},
        {"function without a range", "F 80102000 0\n" + kFunc, false},
        {"unaligned entry in the last function", "F 80101002 0\nR 80101000 10\n", false},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.ok, c.ok) << c.what;
        if (!p.ok) {
            // A refusal also resets what earlier lines had set. In "KUSEG range start" the S 0
            // line is fine by itself, yet seg must read 0x80000000 after the bad R line.
            EXPECT_EQ(p.count, 0) << c.what;
            EXPECT_EQ(p.seg, 0x80000000u) << c.what;
        }
    }
}

TEST(OverlayManifest, records_keep_fields_as_written) {
    const Parsed p = parse("S 80000000\nP 1122334455667788\nR 80100000 10\n" + kFunc);
    ASSERT_TRUE(p.ok);
    // Fatal on mismatch, because funcs[0] is indexed below.
    ASSERT_EQ(p.count, 1);
    EXPECT_EQ(p.pair_present, 1);
    EXPECT_EQ(p.pair, 0x1122334455667788ull);
    EXPECT_EQ(p.seg, 0x80000000u);
    const OverlayManFunc& f = p.funcs[0];
    EXPECT_EQ(f.entry, 0x80101000u);
    EXPECT_EQ(f.crc, 0xDEADBEEFu);
    ASSERT_EQ(f.nranges, 2) << "the R line before F added nothing";
    // The second range is checked because it shows that ranges keep file order and that a later R
    // line does not overwrite the first.
    EXPECT_EQ(f.start[1], 0x80101200u);
    EXPECT_EQ(f.len[1], 0x40u);

    const Parsed k = parse("S 0\nF 00101000 0\nR 80101000 10\n");
    ASSERT_TRUE(k.ok);
    EXPECT_EQ(k.seg, 0u);
    EXPECT_EQ(k.pair_present, 0);
}

// Provenance lines start with '#', so they are comments to the record grammar and never refuse the
// file. Trouble shows up only as -1: for an unknown value, and also for a repeated line, even when
// both copies agree. The orphan case ends in a carriage return, which must not become part of the
// value.
TEST(OverlayManifest, provenance_lines) {
    struct Case {
        std::string lines;
        int provenance;
    } cases[] = {
        {"", 0},
        {"# karvo overlay provenance hosted-v1\n", 1},
        {"# karvo overlay provenance orphan-v1\r\n", 2},
        {"# karvo overlay provenance hosted-v2\n", -1},
        {"# karvo overlay provenance hosted-v1\n# karvo overlay provenance hosted-v1\n", -1},
        {"# karvo overlay provenance \n", 0},  // not longer than 30 characters
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.lines + kFunc);
        ASSERT_TRUE(p.ok) << c.lines;
        EXPECT_EQ(p.provenance, c.provenance) << c.lines;
    }
}

TEST(OverlayManifest, structural_rule) {
    // Builds a record directly, which lets the rule see shapes that the parser would refuse first.
    // The value-initialised record starts with nranges at 0, and that field then serves as the
    // write index.
    auto fn = [](uint32_t entry, std::vector<std::pair<uint32_t, uint32_t>> rs) {
        OverlayManFunc f{};
        f.entry = entry;
        f.valid = 1;
        for (auto& r : rs) {
            f.start[f.nranges] = r.first;
            f.len[f.nranges] = r.second;
            ++f.nranges;
        }
        return f;
    };
    // The entry is matched by physical address, so 0xA0101000 lies inside a range at 0x80101000,
    // but a KSEG2 address never matches. The whole entry word must fit: 0x8010100C + 4 is exactly
    // the end, 0x80101010. Ranges may touch but not share a word. In the wrap case, 0x807FFFF0 +
    // 0xFFFFFFF0 gives 0x807FFFE0 in 32 bits, which would look like an end below the limit.
    struct Case {
        const char* what;
        OverlayManFunc f;
        int ok;
    } cases[] = {
        {"entry at the first word", fn(0x80101000u, {{0x80101000u, 0x10}}), 1},
        {"entry at the last whole word", fn(0x8010100Cu, {{0x80101000u, 0x10}}), 1},
        {"entry just past the range", fn(0x80101010u, {{0x80101000u, 0x10}}), 0},
        {"KSEG1 entry", fn(0xA0101000u, {{0x80101000u, 0x10}}), 1},
        {"KSEG2 entry", fn(0xC0101000u, {{0x80101000u, 0x10}}), 0},
        {"unaligned entry", fn(0x80101002u, {{0x80101000u, 0x10}}), 0},
        {"entry at 8 MiB", fn(0x80800000u, {{0x807FFFF0u, 0x10}}), 0},
        {"KUSEG range start", fn(0x00101000u, {{0x00101000u, 0x10}}), 0},
        {"unaligned length", fn(0x80101000u, {{0x80101000u, 0x12}}), 0},
        {"range ends exactly at 8 MiB", fn(0x807FFFF0u, {{0x807FFFF0u, 0x10}}), 1},
        {"range that would wrap in 32 bits",
         fn(0x80101000u, {{0x80101000u, 0x10}, {0x807FFFF0u, 0xFFFFFFF0u}}), 0},
        {"overlapping ranges", fn(0x80101000u, {{0x80101000u, 0x10}, {0x8010100Cu, 0x10}}), 0},
        {"touching ranges", fn(0x80101000u, {{0x80101000u, 0x10}, {0x80101010u, 0x10}}), 1},
        {"no range", fn(0x80101000u, {}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(man_structurally_valid(&c.f), c.ok) << c.what;
    // Starts from the accepted first case, so the cleared valid flag is the only possible reason
    // for refusal.
    OverlayManFunc invalid = cases[0].f;
    invalid.valid = 0;
    EXPECT_EQ(man_structurally_valid(&invalid), 0);
    EXPECT_EQ(man_structurally_valid(nullptr), 0);
}

TEST(OverlayNames, library_names_and_folder_segments) {
    // Each number must have exactly eight hex digits, in either letter case, while the extension
    // must be lower case. A third group is optional and checked for form, but only the first two
    // numbers are returned.
    struct Name {
        const char* name;
        int ok;
        uint32_t region, key;
    } names[] = {
        {"00101000_DEADBEEF.so", 1, 0x101000u, 0xDEADBEEFu},
        {"00101000_deadbeef.so", 1, 0x101000u, 0xDEADBEEFu},
        {"00101000_DEADBEEF_0000abcd.so", 1, 0x101000u, 0xDEADBEEFu},
        {"00101000_DEADBEEF.SO", 0, 0, 0},
        {"00101000_DEADBEEF.dll", 0, 0, 0},
        {"0010100G_DEADBEEF.so", 0, 0, 0},
        {"00101000-DEADBEEF.so", 0, 0, 0},
        {"00101000_DEADBEEF_0000000Z.so", 0, 0, 0},
        {"00101000_DEADBEEF-00000001.so", 0, 0, 0},
        {"00101000_DEADBEEF_000000011.so", 0, 0, 0},
        {"0101000_DEADBEEF.so", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& n : names) {
        // Neither 7 is an expected result, so an accepted name whose outputs were left unwritten
        // fails the test.
        uint32_t r = 7, k = 7;
        EXPECT_EQ(psx_overlay_cache_name_parse(n.name, &r, &k), n.ok) << n.name;
        if (n.ok) {
            EXPECT_EQ(r, n.region) << n.name;
            EXPECT_EQ(k, n.key) << n.name;
        }
    }
    EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0);
    // Both outputs are optional, so a caller may ask only whether the name is well formed.
    EXPECT_EQ(psx_overlay_cache_name_parse("00101000_DEADBEEF.so", nullptr, nullptr), 1);

    // The folder must match as a whole path component, ignoring case, so seg-kuseg2 does not
    // count. A path with no segment folder falls back to KSEG0.
    struct Seg {
        const char* path;
        uint32_t seg;
    } segs[] = {
        {"/c/g/gcc/linux-x64/cg/seg-kuseg/00101000_DEADBEEF.so", 0x00000000u},
        {"/c/g/gcc/linux-x64/cg/seg-kseg1/00101000_DEADBEEF.so", 0xA0000000u},
        {"/c/g/gcc/linux-x64/cg/SEG-KSEG1/00101000_DEADBEEF.so", 0xA0000000u},
        {"/c/g/gcc/linux-x64/cg/00101000_DEADBEEF.so", 0x80000000u},
        {"/c/seg-kuseg2/00101000_DEADBEEF.so", 0x80000000u},
        {"seg-kuseg/x.so", 0x00000000u},
        {"x.so", 0x80000000u},
    };
    for (const auto& s : segs) EXPECT_EQ(cache_seg_from_path(s.path), s.seg) << s.path;
    EXPECT_EQ(path_component_eq("/c/g/GCC/linux-x64/x.so", "gcc"), 1);
    EXPECT_EQ(path_component_eq("/c/g/gccx/linux-x64/x.so", "gcc"), 0);
}

TEST(OverlayPaths, inside_the_root_is_a_byte_compare_at_a_component_boundary) {
    // Letter case matters here, unlike in the segment folder lookup. "/x/cache-other" begins with
    // the root's bytes, but the next byte is '-' and not '/', so it is outside. The root is not
    // inside itself, and an empty root contains nothing.
    struct Case {
        const char* root;
        const char* path;
        int inside;
    } cases[] = {
        {"/x/cache", "/x/cache/a.so", 1},
        {"/x/cache/", "/x/cache/g/a.so", 1},
        {"/x/cache", "/x/CACHE/a.so", 0},
        {"/x/cache", "/x/cache-other/a.so", 0},
        {"/x/cache", "/x/cache", 0},
        {"/x/cache", "/x/cach", 0},
        {"/", "/a.so", 1},
        {"", "/a.so", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay_path_inside(c.root, c.path), c.inside) << c.root << " " << c.path;
}

TEST(OverlayPaths, a_handle_resolves_through_links) {
    const std::string dir = karvo_test::make_temp_folder("ovl-canon");
    ASSERT_FALSE(dir.empty());
    const std::string real = dir + "/real.so", link = dir + "/link.so";
    FILE* f = fopen(real.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    char canon_dir[1024], by_path[1024], by_handle[1024];
    // The temporary folder may itself lie behind a link, so the expected path is built from its
    // canonical form and not from dir.
    ASSERT_EQ(overlay_path_canonicalize(dir.c_str(), canon_dir, sizeof canon_dir), 1);
    ASSERT_EQ(overlay_path_canonicalize(link.c_str(), by_path, sizeof by_path), 1);
    EXPECT_EQ(std::string(by_path), std::string(canon_dir) + "/real.so");
    // open follows the link, so the descriptor refers to real.so and must resolve to the same path
    // as the link's name did.
    const int fd = open(link.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(overlay_path_canonicalize_handle(fd, by_handle, sizeof by_handle), 1);
    EXPECT_STREQ(by_handle, by_path);
    // A buffer that is too small gives 0 rather than a shortened path, which could name a
    // different file.
    EXPECT_EQ(overlay_path_canonicalize_handle(fd, by_handle, 4), 0) << "does not fit";
    close(fd);
    EXPECT_EQ(overlay_path_canonicalize_handle(-1, by_handle, sizeof by_handle), 0);
    EXPECT_EQ(overlay_path_canonicalize("", by_handle, sizeof by_handle), 0);
    EXPECT_EQ(overlay_path_canonicalize((dir + "/missing").c_str(), by_handle, sizeof by_handle), 0);
    // Removes the link and then its target, since rmdir succeeds only on an empty folder.
    unlink(link.c_str());
    unlink(real.c_str());
    rmdir(dir.c_str());
}

// The delay-slot rule reads guest RAM.
class OverlayDelaySlots : public ::testing::Test {
protected:
    CPUState cpu{};
    // Must run before rule(), which writes its words into the booted machine's RAM.
    void SetUp() override { interp_boot(&cpu); }
    void TearDown() override { test_machine_release(); }
    // Pokes the words from 0x80101000 upwards, then splits the pairs into the parallel start and
    // length arrays that the checked function takes. RAM is not cleared between calls, so words
    // from an earlier case remain beyond the ones written now.
    int rule(const std::vector<uint32_t>& words, std::vector<std::pair<uint32_t, uint32_t>> rs) {
        for (size_t i = 0; i < words.size(); ++i) interp_poke(0x80101000u + 4u * (uint32_t)i, words[i]);
        // Sixteen slots equal the largest range count the manifest grammar accepts. With no ranges
        // both arrays stay unset and n is 0.
        uint32_t s[16], l[16];
        int n = 0;
        for (auto& r : rs) {
            s[n] = r.first;
            l[n++] = r.second;
        }
        return ranges_delay_slots_hashed(s, l, n);
    }
};

constexpr uint32_t kNop = 0, kJrRa = 0x03E00008u, kAddiu = 0x24020001u, kBeq = 0x10000003u;

TEST_F(OverlayDelaySlots, every_delay_slot_is_covered_and_plain) {
    // A slot may lie in another range: JR at 0x80101004 ends the first range, and its slot at
    // 0x80101008 is covered by the second. A trailing BEQ fails because its slot at 0x8010100C is
    // in no range. Branch-likely forms such as BEQL and BLTZL are refused even with a covered NOP
    // behind them, as is the coprocessor branch. The last case ends at 0x80200004, past 2 MiB of
    // RAM.
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        int ok;
    } cases[] = {
        {"jr ra with its slot", {kAddiu, kJrRa, kNop}, {{0x80101000u, 12}}, 1},
        {"trailing BEQ", {kAddiu, kNop, kBeq}, {{0x80101000u, 12}}, 0},
        {"slot in the next range", {kAddiu, kJrRa, kNop}, {{0x80101000u, 8}, {0x80101008u, 4}}, 1},
        {"branch in a delay slot", {kBeq, kJrRa, kNop}, {{0x80101000u, 12}}, 0},
        {"BLTZL-class regimm anywhere", {0x04020001u, kNop}, {{0x80101000u, 8}}, 0},
        {"BGEZAL with a plain slot", {0x04110001u, kNop, kNop}, {{0x80101000u, 12}}, 1},
        {"regimm in a delay slot", {kJrRa, 0x04010001u, kNop}, {{0x80101000u, 12}}, 0},
        {"coprocessor branch", {0x41000001u, kNop}, {{0x80101000u, 8}}, 0},
        {"BEQL", {0x50000001u, kNop}, {{0x80101000u, 8}}, 0},
        {"coprocessor move is plain", {0x40026000u, kNop}, {{0x80101000u, 8}}, 1},
        {"no range", {kNop}, {}, 0},
        {"range of two bytes", {kNop}, {{0x80101000u, 2}}, 0},
        {"range across the end of RAM", {kNop}, {{0x801FFFFCu, 8}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rule(c.words, c.ranges), c.ok) << c.what;
}

}  // namespace
