// IPS, IPS32 and BPS patching: patches from an independent writer
// (tests/tools/make_rom_patch.py) over real file pairs give the target byte
// for byte, hand-made patches pin each refusal, and the format detection.
#include "launcher/ips_patch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;
using karvo_test::TempDir;

Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes noise(size_t n, uint64_t seed) {
    Bytes v(n);
    uint64_t x = seed | 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        v[i] = uint8_t(x >> 32);
    }
    return v;
}

void write_file(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The patched image, or nothing when the patch is refused.
std::optional<Bytes> patched(int (*fn)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t**, size_t*),
                             const Bytes& src, const Bytes& patch) {
    uint8_t* out = reinterpret_cast<uint8_t*>(0x1);
    size_t size = 12345;
    if (!fn(src.empty() ? nullptr : src.data(), src.size(), patch.empty() ? nullptr : patch.data(),
            patch.size(), &out, &size)) {
        EXPECT_EQ(out, reinterpret_cast<uint8_t*>(0x1)) << "a refusal handed a buffer over";
        EXPECT_EQ(size, 12345u);
        return std::nullopt;
    }
    EXPECT_NE(out, nullptr);
    Bytes r(out, out + size);
    std::free(out);
    return r;
}

std::optional<Bytes> patched(const Bytes& src, const Bytes& patch) {
    return patched(rom_patch_apply, src, patch);
}

// ---- the independent writer over real file pairs ----

struct Writer {
    TempDir dir;
    std::string stats;

    // Runs the writer on SOURCE/TARGET files; empty when it failed.
    Bytes make(const char* kind, const Bytes& src, const Bytes& tgt) {
        const std::string s = (dir / "source.rom").string(), t = (dir / "target.rom").string(),
                          p = (dir / "out.patch").string();
        write_file(s, src);
        write_file(t, tgt);
        std::remove(p.c_str());
        const std::string cmd = "python3 " +
                                (karvo_test::source_dir() / "tests/tools/make_rom_patch.py").string() + " " +
                                kind + " " + s + " " + t + " " + p + " 2>&1";
        stats.clear();
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, f)) stats += buf;
            if (pclose(f) != 0) return {};
        }
        return read_file(p);
    }
};

bool have_python() {
    return std::system("command -v python3 >/dev/null 2>&1") == 0;
}

// A ROM grown at the end: an untouched stretch, then zeros the patch never
// writes, then new data; edits and long runs inside the old image.
void grown_pair(size_t size, Bytes& src, Bytes& tgt) {
    src = noise(size, 11);
    tgt = src;
    for (size_t i = 100; i < size; i += 7919) tgt[i] ^= 0x5A;
    std::memset(tgt.data() + size / 3, 0xFF, 5000);   // one run longer than a record...
    std::memset(tgt.data() + size / 2, 0x00, 70000);  // ...and one longer than a run
    tgt.resize(size + 40000 + 30000);                 // the first 40000 new bytes stay zero
    const Bytes tail = noise(30000, 12);
    std::memcpy(tgt.data() + size + 40000, tail.data(), tail.size());
    tgt.back() = 0x77;
}

TEST(LauncherRomPatch, WriterPatchesGiveTheTargetByteForByte) {
    if (!have_python()) GTEST_SKIP() << "no python3";
    Writer w;
    Bytes src, tgt;
    grown_pair(300 * 1024, src, tgt);
    for (const char* kind : {"ips", "ips32", "bps"}) {
        SCOPED_TRACE(kind);
        const Bytes patch = w.make(kind, src, tgt);
        ASSERT_FALSE(patch.empty()) << w.stats;
        EXPECT_EQ(ips_detect_format(patch.data(), patch.size()), std::string(kind) == "ips" ? kRomPatchIps
                                                                 : std::string(kind) == "ips32"
                                                                     ? kRomPatchIps32
                                                                     : kRomPatchBps);
        const auto out = patched(src, patch);
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(*out == tgt);
        // The IPS writers used runs (the BPS writer's stats name no runs).
        EXPECT_EQ(w.stats.find("runs=0\n"), std::string::npos) << w.stats;
    }
}

// Offsets past 16 MiB need IPS32; an IPS offset spelling "EOF" is avoided by
// the writer, which starts that record a byte early.
TEST(LauncherRomPatch, LargeImagesAndWideOffsets) {
    if (!have_python()) GTEST_SKIP() << "no python3";
    Writer w;
    Bytes src = noise(size_t(17) << 20, 21), tgt = src;
    tgt[0x454F46] ^= 1;
    tgt[(size_t(16) << 20) - 1] ^= 2;
    tgt[size_t(16) << 20] ^= 3;
    tgt[(size_t(16) << 20) + 65536 * 2] ^= 4;
    tgt.resize(tgt.size() + 4096, 0);
    tgt.back() = 9;

    EXPECT_TRUE(w.make("ips", src, tgt).empty()) << "IPS cannot reach 16 MiB";
    const Bytes wide = w.make("ips32", src, tgt);
    ASSERT_FALSE(wide.empty());
    auto out = patched(src, wide);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == tgt);

    const Bytes bps = w.make("bps", src, tgt);
    ASSERT_FALSE(bps.empty());
    out = patched(src, bps);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == tgt);

    // Below 16 MiB plain IPS does it, with the record at "EOF" moved.
    Bytes small_src(src.begin(), src.begin() + (6 << 20)), small_tgt(tgt.begin(), tgt.begin() + (6 << 20));
    const Bytes ips = w.make("ips", small_src, small_tgt);
    ASSERT_FALSE(ips.empty());
    out = patched(small_src, ips);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == small_tgt);
}

// Blocks of the source moved around (backward copies), runs and repeats of
// the target (overlapping copies), new bytes and a shrunk image.
TEST(LauncherRomPatch, BpsCopiesBackwardAndOverlapping) {
    if (!have_python()) GTEST_SKIP() << "no python3";
    Writer w;
    const Bytes src = noise(256 * 1024, 31);
    Bytes tgt;
    const size_t block = 16 * 1024;
    for (size_t b : {9, 3, 12, 0, 7, 15})
        tgt.insert(tgt.end(), src.begin() + b * block, src.begin() + (b + 1) * block);
    tgt.insert(tgt.end(), 3000, 0xAA);
    const Bytes fresh = noise(5000, 32);
    tgt.insert(tgt.end(), fresh.begin(), fresh.end());
    const Bytes earlier(tgt.begin() + 20000, tgt.begin() + 30000);
    tgt.insert(tgt.end(), earlier.begin(), earlier.end());
    for (int i = 0; i < 200; ++i) tgt.insert(tgt.end(), {'a', 'b', 'c'});
    const size_t at = tgt.size();  // and the source's own bytes at their place
    tgt.insert(tgt.end(), src.begin() + at, src.begin() + at + 4000);
    ASSERT_LT(tgt.size(), src.size());

    const Bytes patch = w.make("bps", src, tgt);
    ASSERT_FALSE(patch.empty());
    for (const char* used : {"literal=0", "read=0", "scopy=0", "scopy_back=0", "tcopy=0", "tcopy_overlap=0"})
        EXPECT_EQ(w.stats.find(used), std::string::npos) << used << " in " << w.stats;
    const auto out = patched(src, patch);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(*out == tgt);
    // The same patch against another source of the same size is refused.
    Bytes other = src;
    other[1234] ^= 1;
    EXPECT_FALSE(patched(other, patch).has_value());
}

// ---- hand-made patches ----

Bytes num(uint64_t v) {
    Bytes out;
    for (;;) {
        const uint8_t x = v & 0x7F;
        v >>= 7;
        if (!v) {
            out.push_back(0x80 | x);
            return out;
        }
        out.push_back(x);
        --v;
    }
}

void put(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

uint32_t crc(const Bytes& b) {
    return uint32_t(crc32_z(0, b.data(), b.size()));
}

// "BPS1", the body, and a footer with the CRCs of source and target and a
// patch CRC made right (or changed by the deltas).
Bytes bps(const Bytes& body, const Bytes& src, uint32_t target_crc, uint32_t patch_crc_delta = 0) {
    Bytes p = bytes("BPS1");
    put(p, body);
    put_le32(p, crc(src));
    put_le32(p, target_crc);
    put_le32(p, crc(p) + patch_crc_delta);
    return p;
}

const Bytes kSrc = bytes("0123456789abcdefghijklmnopqrstuv");  // 32 bytes

Bytes header(uint64_t ss, uint64_t ts, const std::string& meta = "") {
    Bytes h = num(ss);
    put(h, num(ts));
    put(h, num(meta.size()));
    put(h, bytes(meta));
    return h;
}

// The hand-made target from kSrc: a source read of 8, the literal "WXYZ", a
// source copy of 8 from 16, a target copy of 6 from 8, then a copy of 14 that
// starts at the byte just written (cursor 14 moved forward by 11 to 25), so
// it repeats that byte.
Bytes good_target() {
    Bytes target = bytes("01234567WXYZghijklmnWXYZgh");
    target.insert(target.end(), 14, 'h');
    return target;
}

// Its actions; without_last leaves the final copy out.
Bytes good_actions(bool without_last = false) {
    Bytes a;
    put(a, num((7 << 2) | 0));
    put(a, num((3 << 2) | 1));
    put(a, bytes("WXYZ"));
    put(a, num((7 << 2) | 2));
    put(a, num(16 << 1));
    put(a, num((5 << 2) | 3));
    put(a, num(8 << 1));
    if (without_last) return a;
    put(a, num((13 << 2) | 3));
    put(a, num(11 << 1));
    return a;
}

TEST(LauncherRomPatch, HandMadeBpsApplies) {
    const Bytes target = good_target();
    Bytes body = header(32, target.size(), "meta");
    put(body, good_actions());
    const auto out = patched(bps_apply, kSrc, bps(body, kSrc, crc(target)));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::string(out->begin(), out->end()), std::string(target.begin(), target.end()));

    // An empty target with no actions.
    const auto empty = patched(bps_apply, kSrc, bps(header(32, 0), kSrc, 0));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// One minimal patch per refusal; each differs from a good patch in one thing.
TEST(LauncherRomPatch, BpsRefusals) {
    const uint32_t tc = crc(good_target());
    auto actions = [](int cut) { return good_actions(cut != 0); };
    auto body = [&](Bytes head, const Bytes& acts) {
        put(head, acts);
        return head;
    };
    const Bytes good = bps(body(header(32, 40), actions(0)), kSrc, tc);
    ASSERT_TRUE(patched(bps_apply, kSrc, good).has_value());

    Bytes with_trailer = body(header(32, 40), actions(0));
    with_trailer.push_back(0x80);
    Bytes long_number = Bytes(10, 0x00);
    long_number.push_back(0x80);
    Bytes overflow = Bytes(9, 0x7F);
    overflow.push_back(0xFF);
    Bytes unterminated = header(32, 40);
    unterminated.push_back(0x00);

    auto lone = [&](Bytes acts) { return bps(body(header(32, 40), acts), kSrc, tc); };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) put(b, p);
        return b;
    };
    Bytes bad_magic = good;
    bad_magic[3] = '2';
    Bytes other_src = kSrc;
    other_src[0] = 'X';
    // The source CRC is taken as the actions read the source: a byte only a
    // copy reads, or one no action reads, must still be caught. Each patch
    // carries the target CRC of the changed source's output and applies to
    // that source with its own CRC, so only the source CRC can refuse.
    auto only_source_crc_differs = [&](size_t at, const Bytes& target) {
        Bytes changed = kSrc;
        changed[at] = '#';
        const Bytes acts = body(header(32, 40), actions(0));
        EXPECT_TRUE(patched(bps_apply, changed, bps(acts, changed, crc(target))).has_value()) << at;
        return std::pair<Bytes, Bytes>(changed, bps(acts, kSrc, crc(target)));
    };
    Bytes from_copied = good_target();  // every 'h' in it comes from source byte 17
    for (uint8_t& c : from_copied)
        if (c == 'h') c = '#';
    const auto [copied_src, copied_patch] = only_source_crc_differs(17, from_copied);
    const auto [unread_src, unread_patch] = only_source_crc_differs(28, good_target());

    struct Case {
        const char* rule;
        Bytes source, patch;
    } cases[] = {
        {"18 bytes or less", kSrc, Bytes(good.begin(), good.begin() + 18)},
        {"magic other than BPS1", kSrc, bad_magic},
        {"patch CRC differs", kSrc, bps(body(header(32, 40), actions(0)), kSrc, tc, 1)},
        {"source CRC differs", other_src, good},
        {"source CRC differs in a byte only a copy reads", copied_src, copied_patch},
        {"source CRC differs in a byte no action reads", unread_src, unread_patch},
        {"source size differs", kSrc, bps(body(header(31, 40), actions(0)), kSrc, tc)},
        {"number longer than 10 bytes", kSrc, bps(long_number, kSrc, tc)},
        {"number overflows 64 bits", kSrc, bps(overflow, kSrc, tc)},
        {"number reaches the footer", kSrc, bps(unterminated, kSrc, tc)},
        {"metadata runs into the footer", kSrc,
         bps(cat({num(32), num(40), num(5), bytes("meta")}), kSrc, tc)},
        {"target above 256 MiB", kSrc, bps(header(32, kRomPatchMaxOutput + 1), kSrc, tc)},
        {"empty target with an action", kSrc, bps(cat({header(32, 0), num(0)}), kSrc, 0)},
        {"empty target with a wrong CRC", kSrc, bps(header(32, 0), kSrc, 1)},
        {"empty target from another source", other_src, bps(header(32, 0), kSrc, 0)},
        {"length past the target", kSrc, lone(num((40 << 2) | 0))},
        {"source read past the source", kSrc, bps(cat({header(32, 40), num((33 << 2) | 0)}), kSrc, tc)},
        {"target read into the footer", kSrc, lone(cat({num((39 << 2) | 1), bytes("WXYZ")}))},
        {"source copy before 0", kSrc, lone(cat({num((0 << 2) | 2), num(1 << 1 | 1)}))},
        {"source copy past the source", kSrc, lone(cat({num((7 << 2) | 2), num(30 << 1)}))},
        {"target copy of unwritten bytes", kSrc, lone(cat({num((0 << 2) | 3), num(0)}))},
        {"target copy before 0", kSrc, lone(cat({num((7 << 2) | 0), num((0 << 2) | 3), num(1 << 1 | 1)}))},
        {"bytes after the last action", kSrc, bps(with_trailer, kSrc, tc)},
        {"actions end before the target is full", kSrc, lone(actions(1))},
        {"target CRC differs", kSrc, bps(body(header(32, 40), actions(0)), kSrc, tc + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_FALSE(patched(bps_apply, c.source, c.patch).has_value());
        EXPECT_FALSE(patched(rom_patch_apply, c.source, c.patch).has_value());
    }

    uint8_t* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(bps_apply(kSrc.data(), kSrc.size(), good.data(), good.size(), nullptr, &size), 0);
    EXPECT_EQ(bps_apply(kSrc.data(), kSrc.size(), good.data(), good.size(), &out, nullptr), 0);
    EXPECT_EQ(bps_apply(nullptr, kSrc.size(), good.data(), good.size(), &out, &size), 0);
    EXPECT_EQ(bps_apply(kSrc.data(), kSrc.size(), nullptr, good.size(), &out, &size), 0);
}

Bytes be(uint64_t v, int n) {
    Bytes b;
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

Bytes ips(std::initializer_list<Bytes> parts, const char* head = "PATCH") {
    Bytes p = bytes(head);
    for (const Bytes& b : parts) put(p, b);
    return p;
}

TEST(LauncherRomPatch, IpsRecords) {
    const Bytes src = bytes("0123456789abcdef");
    const Bytes eof = bytes("EOF");
    struct Case {
        const char* what;
        Bytes source, patch;
        std::string want;
    } cases[] = {
        {"only the end marker copies the source", src, ips({eof}), "0123456789abcdef"},
        {"data record", src, ips({be(2, 3), be(3, 2), bytes("XYZ"), eof}), "01XYZ56789abcdef"},
        {"run record", src, ips({be(4, 3), be(0, 2), be(5, 2), bytes("r"), eof}), "0123rrrrr9abcdef"},
        {"past the end zero-fills the gap", src, ips({be(20, 3), be(2, 2), bytes("Zz"), eof}),
         std::string("0123456789abcdef\0\0\0\0Zz", 22)},
        {"a record inside never shrinks", src, ips({be(15, 3), be(1, 2), bytes("F"), eof}),
         "0123456789abcdeF"},
        {"an empty run past the end grows to its offset", src,
         ips({be(18, 3), be(0, 2), be(0, 2), bytes("q"), eof}), std::string("0123456789abcdef\0\0", 18)},
        {"no end marker keeps what was written", src, ips({be(0, 3), be(1, 2), bytes("A")}),
         "A123456789abcdef"},
        {"bytes after the end marker are ignored", src,
         ips({be(0, 3), be(1, 2), bytes("A"), eof, bytes("junk")}), "A123456789abcdef"},
        {"empty source", {}, ips({be(3, 3), be(2, 2), bytes("hi"), eof}), std::string("\0\0\0hi", 5)},
        {"empty source, no records", {}, ips({eof}), ""},
        {"IPS32 four-byte offsets", src, ips({be(1, 4), be(1, 2), bytes("-"), bytes("EEOF")}, "IPS32"),
         "0-23456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = patched(ips_apply, c.source, c.patch);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(std::string(out->begin(), out->end()), c.want);
    }

    // IPS32 at 16 MiB and above.
    const auto wide =
        patched(ips_apply, src, ips({be(16u << 20, 4), be(1, 2), bytes("W"), bytes("EEOF")}, "IPS32"));
    ASSERT_TRUE(wide.has_value());
    ASSERT_EQ(wide->size(), (size_t(16) << 20) + 1);
    EXPECT_EQ(wide->back(), 'W');
    EXPECT_EQ((*wide)[(16u << 20) - 1], 0);
}

// Records in any order, overlapping and growing the image, over a source
// larger than the patcher's working window: each byte holds what the last
// record wrote there, and the grown part is zero where none did.
TEST(LauncherRomPatch, IpsRecordsInAnyOrder) {
    const Bytes src = noise(3 << 20, 41);
    Bytes want = src, patch = bytes("IPS32");
    uint64_t x = 77;
    for (int r = 0; r < 3000; ++r) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint32_t at = uint32_t(x % ((4u << 20) - 70000));
        const size_t count = r % 5 == 0 ? size_t(x >> 40) % 60000 : 1 + size_t(x >> 40) % 300;
        put(patch, be(at, 4));
        if (at + count > want.size()) want.resize(at + count, 0);
        if (r % 5 == 0) {
            put(patch, {0, 0, uint8_t(count >> 8), uint8_t(count), uint8_t(r)});
            std::memset(want.data() + at, uint8_t(r), count);
        } else {
            put(patch, be(count, 2));
            for (size_t i = 0; i < count; ++i) patch.push_back(want[at + i] = uint8_t(x >> (i % 56)));
        }
    }
    put(patch, bytes("EEOF"));
    const auto out = patched(src, patch);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), want.size());
    EXPECT_TRUE(*out == want);
}

TEST(LauncherRomPatch, IpsRefusals) {
    const Bytes src = bytes("0123456789abcdef");
    struct Case {
        const char* rule;
        Bytes patch;
    } cases[] = {
        {"four bytes", bytes("PATC")},
        {"header only", bytes("PATCH")},
        {"unknown header", ips({bytes("EOF")}, "PATCX")},
        {"shorter than header and end marker", ips({bytes("EO")})},
        {"IPS32 shorter than header and end marker", ips({bytes("EEO")}, "IPS32")},
        {"size cut short", ips({be(1, 3), bytes("\0")})},
        {"data cut short", ips({be(1, 3), be(5, 2), bytes("ab")})},
        {"run length cut short", ips({be(1, 3), be(0, 2), bytes("\0")})},
        {"run fill byte missing", ips({be(1, 3), be(0, 2), be(5, 2)})},
        {"cut record after a good one",
         ips({be(1, 3), be(1, 2), bytes("x"), be(2, 3), be(3, 2), bytes("y")})},
        {"IPS32 record past 256 MiB", ips({be(256u << 20, 4), be(1, 2), bytes("x"), bytes("EEOF")}, "IPS32")},
        {"IPS32 run past 256 MiB",
         ips({be((256u << 20) - 2, 4), be(0, 2), be(3, 2), bytes("x"), bytes("EEOF")}, "IPS32")},
        {"BPS magic alone", bytes("BPS1")},
        {"not a patch", bytes("hello world")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_FALSE(patched(ips_apply, src, c.patch).has_value());
        EXPECT_FALSE(patched(rom_patch_apply, src, c.patch).has_value());
    }
    const Bytes good = ips({bytes("EOF")});
    uint8_t* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(ips_apply(src.data(), src.size(), good.data(), good.size(), nullptr, &size), 0);
    EXPECT_EQ(ips_apply(src.data(), src.size(), good.data(), good.size(), &out, nullptr), 0);
    EXPECT_EQ(ips_apply(nullptr, 4, good.data(), good.size(), &out, &size), 0);
    EXPECT_EQ(ips_apply(src.data(), src.size(), nullptr, 8, &out, &size), 0);
    EXPECT_EQ(rom_patch_apply(src.data(), src.size(), nullptr, 8, &out, &size), 0);
}

TEST(LauncherRomPatch, DetectsTheFormatByHeader) {
    struct Case {
        std::string patch;
        int format;
    } cases[] = {
        {"", 0},      {"PAT", 0},  {"PATC", 0},    {"PATCH", 1}, {"PATCHEOF", 1}, {"IPS3", 0},
        {"IPS32", 2}, {"BPS1", 3}, {"BPS1xyz", 3}, {"BPS2", 0},  {"patch", 0},    {"UPS1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.patch.data()), c.patch.size()),
                  c.format);
    }
    EXPECT_EQ(ips_detect_format(nullptr, 10), 0);
}

}  // namespace
