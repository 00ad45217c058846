// CHD reader: images made by chdman with every codec it offers read back
// byte for byte against the source BIN tracks; track metadata; broken files
// refused with an error code and a sentence.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <zlib.h>
#include <zstd.h>

#include "runtime/disc/cd_ecc.h"
#include "runtime/disc/chd.h"
#include "support/chd_fixture.h"
#include "support/test_paths.h"

namespace {

using karvo_test::FixtureDisc;
using karvo_test::TempDir;

// Owns one open CHD and closes it at the end of the scope, including when an ASSERT returns early.
// After a refused open f is still null, so chd_close() is then called with null. Must not be
// copied, or the same file would be closed twice.
struct Handle {
    chd_file* f = nullptr;
    ~Handle() { chd_close(f); }
};

// A file that can't be opened gives an empty vector, not an error, so callers check the size
// before they index into the bytes.
std::vector<uint8_t> load(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line opens it. An existing file is replaced.
void store(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Writes the low n bytes of v, highest first, and drops what is above them: 0x123456 with n = 2 is
// stored as 34 56. Filling from the end lets v be shifted down one byte at a time.
void put_be(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

struct TrackMeta {
    int track = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
};

// Asks for entry 0, 1, 2 and so on until the reader reports that there is no such entry, which is
// the regular way out of the loop.
std::vector<TrackMeta> read_tracks(chd_file* f) {
    std::vector<TrackMeta> out;
    for (uint32_t i = 0;; ++i) {
        char text[256] = {};
        uint32_t len = 0;
        // 255 of the 256 zeroed bytes are offered, so the text stays terminated for sscanf even
        // when an entry fills the whole length.
        chd_error e = chd_get_metadata(f, CDROM_TRACK_METADATA2_TAG, i, text, 255, &len, nullptr, nullptr);
        if (e == CHDERR_METADATA_NOT_FOUND) break;
        EXPECT_EQ(e, CHDERR_NONE);
        TrackMeta m;
        EXPECT_EQ(
            std::sscanf(
                text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                &m.track, m.type, m.subtype, &m.frames, &m.pregap, m.pgtype, m.pgsub, &m.postgap),
            8)
            << text;
        EXPECT_EQ(len, std::strlen(text) + 1) << "payload counts its terminating NUL";
        out.push_back(m);
    }
    return out;
}

// Returns the path of the new image or, on failure, a text that starts with "chdman failed".
// Callers either look for that prefix or go on and fail when opening a file of that name.
std::string chd_create(const FixtureDisc& disc, const std::string& name,
                       const std::vector<std::string>& extra) {
    std::filesystem::path out = disc.cue.parent_path() / name;
    std::vector<std::string> args = {"createcd", "-i", disc.cue.string(), "-o", out.string(), "-f"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string log;
    if (!karvo_test::run_chdman(args, &log)) return "chdman failed: " + log;
    return out.string();
}

// Every hunk of the file, read in order, plus a histogram of hunk kinds.
std::vector<uint8_t> read_all(chd_file* f, int kinds[8]) {
    const chd_header* h = chd_get_header(f);
    // Widened to size_t before multiplying, since both factors are 32-bit and a large image would
    // overflow their product.
    std::vector<uint8_t> all(size_t{h->totalhunks} * h->hunkbytes);
    for (uint32_t i = 0; i < h->totalhunks; ++i) {
        chd_error e = chd_read(f, i, &all[size_t{i} * h->hunkbytes]);
        EXPECT_EQ(e, CHDERR_NONE) << "hunk " << i << ": " << chd_last_message(f);
        chd_hunk_kind k;
        EXPECT_EQ(chd_get_hunk_kind(f, i, &k), CHDERR_NONE);
        // Adds to the caller's counts, so the array has to start at zero.
        ++kinds[k];
    }
    return all;
}

// Compares every track's frames with its BIN bytes (audio is stored with
// big-endian samples), and checks that padding frames and subcode are zero.
void expect_disc_matches(chd_file* f, const FixtureDisc& disc, bool expect_self_refs = true) {
    // ASSERT_* needs a void function and returns only from this one, so the caller carries on
    // after a failure here. The frame counter runs through the whole image and is not reset per
    // track: each track is expected right behind the padded end of the one before.
    const chd_header* h = chd_get_header(f);
    ASSERT_EQ(h->hunkbytes % CD_FRAME_SIZE, 0u);
    int kinds[8] = {};
    std::vector<uint8_t> all = read_all(f, kinds);
    std::vector<TrackMeta> meta = read_tracks(f);
    ASSERT_EQ(meta.size(), disc.tracks.size());
    uint64_t frame = 0;
    for (size_t t = 0; t < meta.size(); ++t) {
        const auto& want = disc.tracks[t];
        const TrackMeta& m = meta[t];
        SCOPED_TRACE("track " + std::to_string(want.number));
        EXPECT_EQ(m.track, want.number);
        EXPECT_STREQ(m.type, want.chd_type.c_str());
        EXPECT_STREQ(m.subtype, "NONE");
        EXPECT_EQ(m.frames, want.frames);
        EXPECT_EQ(m.pregap, want.pregap);
        EXPECT_EQ(m.pgtype[0] == 'V', want.pregap_stored) << m.pgtype;
        EXPECT_EQ(m.postgap, 0);
        const bool audio = want.chd_type == "AUDIO";
        int bad = 0;
        // Also stops at the end of the BIN, so frames that the metadata counts but the BIN does
        // not hold are left out of the comparison.
        for (int k = 0; k < m.frames && size_t(k) * 2352 < want.bin.size(); ++k, ++frame) {
            // Adding 1 to the size makes this "less than or equal": the last frame may end exactly
            // where the image ends.
            ASSERT_LT((frame + 1) * CD_FRAME_SIZE, all.size() + 1);
            const uint8_t* got = &all[frame * CD_FRAME_SIZE];
            uint8_t expect[2352];
            std::memcpy(expect, &want.bin[size_t(k) * 2352], 2352);
            if (audio)
                for (int b = 0; b < 2352; b += 2) std::swap(expect[b], expect[b + 1]);
            static const uint8_t zero[96] = {};
            if (std::memcmp(got, expect, 2352) != 0 || std::memcmp(got + 2352, zero, 96) != 0) ++bad;
        }
        EXPECT_EQ(bad, 0) << "frames differing from the BIN";
        // Rounds the frame counter up to a multiple of the padding. With a padding of 4, a track
        // ending at frame 301 is followed by three zero frames and the next one starts at 304.
        for (; frame % CD_TRACK_PADDING; ++frame)
            for (int b = 0; b < CD_FRAME_SIZE; ++b)
                ASSERT_EQ(all[frame * CD_FRAME_SIZE + b], 0) << "padding frame";
    }
    // The logical size includes the padding after each track but not the zeros that fill up the
    // last hunk, which is why the hunk count below is rounded up.
    EXPECT_EQ(h->logicalbytes, frame * CD_FRAME_SIZE);
    EXPECT_EQ(h->unitbytes, uint32_t(CD_FRAME_SIZE));
    EXPECT_EQ(h->totalhunks, (h->logicalbytes + h->hunkbytes - 1) / h->hunkbytes);
    for (size_t b = frame * CD_FRAME_SIZE; b < all.size(); ++b)
        ASSERT_EQ(all[b], 0) << "tail of the last hunk";
    // A self reference needs a whole hunk that repeats an earlier one. That is expected of the
    // fixture at 8 frames per hunk but not at 40, and a file without a codec is left out as well.
    if (expect_self_refs && h->compression[0] && h->hunkbytes == 8 * CD_FRAME_SIZE) {
        EXPECT_GT(kinds[CHD_HUNK_SELF], 0) << "the repeated hunks are self references";
    }
    // Kinds 0 to 3 are the four codec slots of the header. Without this check an image stored
    // entirely raw would pass and leave the decoders untested.
    if (h->compression[0]) {
        EXPECT_GT(kinds[0] + kinds[1] + kinds[2] + kinds[3], 0) << "no hunk went through a codec";
    }
}

// One set of chdman arguments and the codecs that the header must then name, in slot order, with 0
// for an unused slot.
struct CodecCase {
    const char* name;
    std::vector<std::string> args;
    uint32_t slots[4];  // expected header compressors
};

// GoogleTest finds this by its name and prints the case name in messages instead of the raw bytes
// of the struct.
void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

class ChdRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ChdRoundTrip, reads_every_frame_as_the_source_bin) {
    if (karvo_test::chdman_path().empty()) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    const CodecCase& c = GetParam();
    TempDir dir;
    FixtureDisc disc = karvo_test::write_fixture_disc(dir.path());
    std::string made = chd_create(disc, "x.chd", c.args);
    // rfind with position 0 tests for a prefix. Only cdzs may be skipped when chdman fails, as
    // some chdman builds lack that codec; for the other codecs a failure to write is a test
    // failure.
    if (made.rfind("chdman failed", 0) == 0) {
        if (std::string(c.name) == "cdzs") GTEST_SKIP() << "this chdman cannot write cdzs: " << made;
        FAIL() << made;
    }
    // Declared after the directory and so destroyed before it: the file is closed while the
    // TempDir still exists.
    Handle h;
    char msg[256];
    ASSERT_EQ(chd_open_with_message(made.c_str(), CHD_OPEN_READ, nullptr, &h.f, msg, sizeof msg), CHDERR_NONE)
        << msg;
    const chd_header* hdr = chd_get_header(h.f);
    EXPECT_EQ(hdr->version, 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hdr->compression[i], c.slots[i]) << "slot " << i;
    expect_disc_matches(h.f, disc);
}

// 97920 bytes are 40 frames of 2448. Their sector data comes to 94080 bytes, more than a 2-byte
// length can express, which is why that case uses three bytes.
const CodecCase kCodecCases[] = {
    {"default", {}, {CHD_CODEC_CD_LZMA, CHD_CODEC_CD_ZLIB, CHD_CODEC_CD_FLAC, 0}},
    {"cdlz", {"-c", "cdlz"}, {CHD_CODEC_CD_LZMA, 0, 0, 0}},
    {"cdzl", {"-c", "cdzl"}, {CHD_CODEC_CD_ZLIB, 0, 0, 0}},
    {"cdfl", {"-c", "cdfl"}, {CHD_CODEC_CD_FLAC, 0, 0, 0}},
    {"cdzs", {"-c", "cdzs"}, {CHD_CODEC_CD_ZSTD, 0, 0, 0}},
    {"zlib", {"-c", "zlib"}, {CHD_CODEC_ZLIB, 0, 0, 0}},
    {"lzma", {"-c", "lzma"}, {CHD_CODEC_LZMA, 0, 0, 0}},
    {"huff", {"-c", "huff"}, {CHD_CODEC_HUFFMAN, 0, 0, 0}},
    {"flac", {"-c", "flac"}, {CHD_CODEC_FLAC, 0, 0, 0}},
    {"none", {"-c", "none"}, {0, 0, 0, 0}},
    // 40 frames per hunk: 5-byte ECC bitmap, 3-byte base length.
    {"hunk40", {"-hs", "97920"}, {CHD_CODEC_CD_LZMA, CHD_CODEC_CD_ZLIB, CHD_CODEC_CD_FLAC, 0}},
};

// The case name becomes part of the test name, so it may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, ChdRoundTrip, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// chdman strips sync and parity only from sectors whose parity it verifies,
// so a disc with valid parity compresses smaller by roughly 288 bytes per
// Form 1 sector exactly when cd_ecc computes what chdman computes.
TEST(ChdEcc, chdman_strips_the_parity_that_cd_ecc_generates) {
    if (karvo_test::chdman_path().empty()) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    for (bool mode1 : {false, true}) {
        SCOPED_TRACE(mode1 ? "Mode 1" : "Mode 2 Form 1");
        TempDir good_dir, bad_dir;
        karvo_test::FixtureOptions bad_opt;
        bad_opt.audio = false;
        bad_opt.mode1 = mode1;
        bad_opt.break_ecc = true;
        // A copy that differs in the parity alone, so the difference in file size can't come from
        // anything else. Audio is off in both because audio sectors carry no parity.
        karvo_test::FixtureOptions good_opt = bad_opt;
        good_opt.break_ecc = false;
        FixtureDisc good = karvo_test::write_fixture_disc(good_dir.path(), good_opt);
        FixtureDisc bad = karvo_test::write_fixture_disc(bad_dir.path(), bad_opt);
        std::string g = chd_create(good, "g.chd", {"-c", "cdzl"});
        std::string b = chd_create(bad, "b.chd", {"-c", "cdzl"});
        auto gs = std::filesystem::file_size(g), bs = std::filesystem::file_size(b);
        // Asks for 200 bytes on each of 200 sectors, 40,000 in all. That stays below the 288 bytes
        // stripped per sector and leaves room for what deflate saves on them anyway.
        EXPECT_GT(bs, gs + 200 * 200) << "valid sectors were not recognised by chdman";
        // Both images must read back exactly. In the bad one this shows that wrong parity is
        // returned as stored and not replaced by computed parity.
        for (const auto& [disc, path] : {std::pair{&good, g}, std::pair{&bad, b}}) {
            Handle h;
            ASSERT_EQ(chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &h.f), CHDERR_NONE);
            expect_disc_matches(h.f, *disc);
        }
    }
}

TEST(ChdEcc, generated_parity_verifies_and_one_flipped_byte_does_not) {
    uint8_t user[2048];
    for (int i = 0; i < 2048; ++i) user[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t s[2352];
    karvo_test::make_mode2_form1_sector(s, 1234, user);
    EXPECT_TRUE(cd_ecc_verify(s));
    // The positions sit on the borders of the sector: 12 and 14 in the address, 15 the mode, 16
    // the subheader, 24 and 2071 the first and last user byte, 2072 right behind them, then the
    // first P byte and the last of the 104 Q bytes.
    for (int pos : {12, 14, 15, 16, 24, 2071, 2072, int{CD_ECC_P_OFFSET}, int{CD_ECC_Q_OFFSET} + 103}) {
        uint8_t t[2352];
        std::memcpy(t, s, sizeof t);
        t[pos] ^= 1;
        // Mode 2 parity counts the address bytes as zero, but the mode byte decides that.
        EXPECT_EQ(cd_ecc_verify(t), pos < 15) << "byte " << pos;
    }
}

TEST(ChdMetadata, copies_at_most_the_buffer_and_reports_the_full_length) {
    if (karvo_test::chdman_path().empty()) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    TempDir dir;
    FixtureDisc disc = karvo_test::write_fixture_disc(dir.path());
    std::string made = chd_create(disc, "x.chd", {"-c", "cdzl"});
    Handle h;
    ASSERT_EQ(chd_open(made.c_str(), CHD_OPEN_READ, nullptr, &h.f), CHDERR_NONE);
    // One byte more than the length passed in; the '#' in it must survive. Eight bytes hold
    // "TRACK:2 " without a terminator, so the string below is built with an explicit length.
    char small[9];
    std::memset(small, '#', sizeof small);
    uint32_t len = 0, tag = 0;
    uint8_t flags = 0;
    // The wildcard tag counts entries of all kinds, and index 1 is the second one. The call
    // succeeds although the text is cut, and len tells how much room it would have needed.
    ASSERT_EQ(chd_get_metadata(h.f, CHDMETATAG_WILDCARD, 1, small, 8, &len, &tag, &flags), CHDERR_NONE);
    EXPECT_EQ(std::string(small, 8), "TRACK:2 ");
    EXPECT_EQ(small[8], '#') << "wrote past outputlen";
    EXPECT_GT(len, 60u);
    EXPECT_EQ(tag, CDROM_TRACK_METADATA2_TAG);
    EXPECT_EQ(flags & 1, 1);
    // The fixture has three tracks, so index 3 is the first one missing. The older track tag finds
    // nothing even at index 0, as entries are matched by their exact tag.
    EXPECT_EQ(chd_get_metadata(h.f, CDROM_TRACK_METADATA2_TAG, 3, small, 8, &len, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
    EXPECT_EQ(chd_get_metadata(h.f, CDROM_TRACK_METADATA_TAG, 0, small, 8, &len, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
    // The first index past the end. It has to be refused before anything is written, since small
    // could not hold a hunk.
    EXPECT_EQ(chd_read(h.f, chd_get_header(h.f)->totalhunks, small), CHDERR_HUNK_OUT_OF_RANGE);
    EXPECT_EQ(chd_read(h.f, 0, nullptr), CHDERR_INVALID_PARAMETER);
}

// ---- hand-built files ------------------------------------------------------
// chdman 0.251 cannot write cdzs or zstd, so a minimal writer re-packs a
// decoded image: one codec in slot 0, raw hunks where it does not help, the
// map's sixteen symbols coded in 4 bits each, sync and parity stripped from
// sectors whose parity verifies. chdman itself reads the writer's cdzl output.

uint16_t crc16(const uint8_t* p, size_t n) {
    // CRC-16 with polynomial 0x1021, start value 0xFFFF, highest bit first and no final inversion;
    // the text "123456789" gives 0x29B1. repack() uses it for the decoded hunks and for the map.
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= static_cast<uint16_t>(p[i] << 8);
        for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
    }
    return c;
}

// Appends bits to a byte vector, highest bit first: write(5, 3) on an empty writer gives the byte
// 0xA0. The unused bits of the last byte stay zero, and bits keeps the exact count, which repack()
// needs to join two streams.
struct BitWriter {
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    void write(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i, ++bits) {
            if (bits % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
        }
    }
};

std::vector<uint8_t> deflate_raw(const uint8_t* p, size_t n) {
    z_stream z{};
    // The negative window size asks for raw deflate data, without the zlib header and checksum.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives room for the worst case, so a single call with Z_FINISH must reach the
    // end of the stream.
    std::vector<uint8_t> out(deflateBound(&z, n));
    z.next_in = const_cast<uint8_t*>(p), z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data(), z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> zstd_pack(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out(ZSTD_compressBound(n));
    size_t r = ZSTD_compress(out.data(), out.size(), p, n, 19);
    EXPECT_FALSE(ZSTD_isError(r));
    out.resize(r);
    return out;
}

// Builds one compressed block. Plain zstd takes the hunk as it is; for the CD codecs sectors and
// subcode are separated and compressed on their own. The block is then the bitmap of stripped
// sectors, the length of the sector part, the sector part and the subcode part.
std::vector<uint8_t> pack_hunk(uint32_t codec, const uint8_t* hunk, uint32_t hunkbytes) {
    if (codec == CHD_CODEC_ZSTD) return zstd_pack(hunk, hunkbytes);
    const uint32_t frames = hunkbytes / CD_FRAME_SIZE;
    // One bitmap bit per frame, rounded up to whole bytes: 8 frames take one byte, 9 take two.
    std::vector<uint8_t> sectors(size_t{frames} * 2352), sub(size_t{frames} * 96), block((frames + 7) / 8);
    for (uint32_t k = 0; k < frames; ++k) {
        uint8_t* s = &sectors[size_t{k} * 2352];
        std::memcpy(s, hunk + size_t{k} * CD_FRAME_SIZE, 2352);
        std::memcpy(&sub[size_t{k} * 96], hunk + size_t{k} * CD_FRAME_SIZE + 2352, 96);
        // Sync and parity may be dropped only where a reader can rebuild them exactly, so both are
        // compared first. Bits count from the lowest: frame 9 sets bit 1 of byte 1. Zeroing the
        // dropped bytes is what lets them compress to almost nothing.
        if (std::memcmp(s, cd_sync_pattern, 12) == 0 && cd_ecc_verify(s)) {
            block[k / 8] |= static_cast<uint8_t>(1 << (k % 8));
            std::memset(s, 0, 12);
            std::memset(s + CD_ECC_P_OFFSET, 0, 2352 - CD_ECC_P_OFFSET);
        }
    }
    auto base = codec == CHD_CODEC_CD_ZSTD ? zstd_pack(sectors.data(), sectors.size())
                                           : deflate_raw(sectors.data(), sectors.size());
    auto tail =
        codec == CHD_CODEC_CD_ZSTD ? zstd_pack(sub.data(), sub.size()) : deflate_raw(sub.data(), sub.size());
    // The two length bytes limit the sector part to 65535 bytes. With 8 frames there are 18816
    // bytes to compress, well within that.
    block.push_back(static_cast<uint8_t>(base.size() >> 8)),
        block.push_back(static_cast<uint8_t>(base.size()));
    block.insert(block.end(), base.begin(), base.end());
    block.insert(block.end(), tail.begin(), tail.end());
    return block;
}

// Re-packs every hunk and metadata entry of `src` into a new file.
std::vector<uint8_t> repack(chd_file* src, uint32_t codec) {
    const chd_header hd = *chd_get_header(src);
    // All 124 header bytes start as zero, and fields not set below, such as the hashes and the
    // three other codec slots, stay that way.
    std::vector<uint8_t> f(124);
    std::memcpy(&f[0], "MComprHD", 8);
    put_be(&f[8], 124, 4), put_be(&f[12], 5, 4), put_be(&f[16], codec, 4);
    put_be(&f[32], hd.logicalbytes, 8), put_be(&f[56], hd.hunkbytes, 4), put_be(&f[60], hd.unitbytes, 4);
    // The header's metadata offset at byte 48 is treated like the link of an entry before the
    // first. Each entry then patches the previous link: the first lands at 124, so the second
    // writes its offset at 124 + 8 = 132. The last link stays zero and ends the chain.
    uint64_t prev_next = 48;  // where the link to the next entry goes
    for (uint32_t i = 0;; ++i) {
        uint8_t payload[1024];
        uint32_t len = 0, tag = 0;
        uint8_t flags = 0;
        if (chd_get_metadata(src, CHDMETATAG_WILDCARD, i, payload, sizeof payload, &len, &tag, &flags) !=
            CHDERR_NONE)
            break;
        put_be(&f[prev_next], f.size(), 8);
        size_t at = f.size();
        f.resize(at + 16);
        // An entry header has 16 bytes: 4 of tag, 1 of flags, 3 of length and 8 for the link to
        // the next entry.
        put_be(&f[at], tag, 4), f[at + 4] = flags, put_be(&f[at + 5], len, 3);
        prev_next = at + 8;
        f.insert(f.end(), payload, payload + len);
    }
    const uint64_t first = f.size();
    std::vector<uint8_t> hunk(hd.hunkbytes), records;
    BitWriter types, fields;
    // Gives each of the 16 symbols a code length of 4 bits. With equal lengths the Huffman code of
    // a symbol is its own value, so the hunk types can be written below as plain 4-bit numbers.
    for (int i = 0; i < 16; ++i) types.write(4, 4);
    for (uint32_t h = 0; h < hd.totalhunks; ++h) {
        EXPECT_EQ(chd_read(src, h, hunk.data()), CHDERR_NONE);
        std::vector<uint8_t> block = pack_hunk(codec, hunk.data(), hd.hunkbytes);
        // A block as large as the hunk or larger gains nothing, so the hunk is stored raw as type
        // 4; type 0 means the codec in slot 0.
        const bool raw = block.size() >= hd.hunkbytes;
        if (raw) block = hunk;
        // Taken over the decoded hunk, not the packed block, so it checks the result of
        // decompression too.
        const uint16_t crc = crc16(hunk.data(), hunk.size());
        uint8_t rec[12];
        rec[0] = raw ? 4 : 0;
        // The 12-byte record of a hunk: type, length, offset and CRC. The records are not stored;
        // they go into the map's checksum, which covers the map as the reader rebuilds it.
        put_be(rec + 1, block.size(), 3), put_be(rec + 4, f.size(), 6), put_be(rec + 10, crc, 2);
        records.insert(records.end(), rec, rec + 12);
        types.write(rec[0], 4);
        // A raw hunk has no length field because its length is the hunk size. Offsets are not
        // written either: the reader adds up the lengths from the first block on, so blocks must
        // follow one another in hunk order without gaps.
        if (!raw) fields.write(block.size(), 24);
        fields.write(crc, 16);
        f.insert(f.end(), block.begin(), block.end());
    }
    // The map holds the types of all hunks first and the lengths and CRCs after them, with no
    // alignment to a byte in between. The second stream is therefore copied bit by bit.
    for (uint64_t b = 0; b < fields.bits; ++b) types.write((fields.out[b / 8] >> (7 - b % 8)) & 1, 1);
    put_be(&f[40], f.size(), 8);
    uint8_t mh[16] = {};
    // The map header has 16 bytes: 4 for the size of the coded map, 6 for the offset of the first
    // block and 2 for the checksum.
    put_be(mh, types.out.size(), 4), put_be(mh + 4, first, 6),
        put_be(mh + 10, crc16(records.data(), records.size()), 2);
    // The number of bits in a length field; it has to equal the 24 used when the block sizes were
    // written.
    mh[12] = 24;
    f.insert(f.end(), mh, mh + 16);
    f.insert(f.end(), types.out.begin(), types.out.end());
    return f;
}

TEST(ChdHandBuilt, reads_cdzs_zstd_and_a_cdzl_file_that_chdman_extracts_identically) {
    if (karvo_test::chdman_path().empty()) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    TempDir dir;
    FixtureDisc disc = karvo_test::write_fixture_disc(dir.path());
    std::string made = chd_create(disc, "src.chd", {});
    Handle src;
    ASSERT_EQ(chd_open(made.c_str(), CHD_OPEN_READ, nullptr, &src.f), CHDERR_NONE);
    for (uint32_t codec : {CHD_CODEC_CD_ZLIB, CHD_CODEC_CD_ZSTD, CHD_CODEC_ZSTD}) {
        SCOPED_TRACE(codec);
        auto path = dir / "hand.chd";
        store(path, repack(src.f, codec));
        Handle h;
        char msg[256];
        ASSERT_EQ(chd_open_with_message(path.c_str(), CHD_OPEN_READ, nullptr, &h.f, msg, sizeof msg),
                  CHDERR_NONE)
            << msg;
        EXPECT_EQ(chd_get_header(h.f)->compression[0], codec);
        // No self references are expected: repack() writes repeated hunks out in full and uses
        // just types 0 and 4.
        expect_disc_matches(h.f, disc, false);
        // The cross-check with chdman is done for cdzl alone, as an installed chdman may not know
        // the zstd codecs.
        if (codec != CHD_CODEC_CD_ZLIB) continue;
        std::string log;
        ASSERT_TRUE(
            karvo_test::run_chdman({"extractcd", "-i", path.string(), "-o", (dir / "out.cue").string(), "-ob",
                                    (dir / "out.bin").string(), "-f"},
                                   &log))
            << log;
        // With a single output BIN, extraction puts the tracks one after another, so the sources
        // are joined in the same order.
        std::vector<uint8_t> want;
        for (const auto& t : disc.tracks) want.insert(want.end(), t.bin.begin(), t.bin.end());
        EXPECT_TRUE(load(dir / "out.bin") == want) << "chdman reads the hand-built file differently";
    }
}

// ---- broken files ---------------------------------------------------------

struct Broken {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*mutate)(std::vector<uint8_t>&);
    chd_error expect;  // CHDERR_NONE here: any error
};

void PrintTo(const Broken& b, std::ostream* os) {
    *os << b.name;
}

// Read from the bytes at the time of the call, so a mutation finds the map wherever chdman has put
// it.
uint64_t map_offset(const std::vector<uint8_t>& f) {
    return be(&f[40], 8);
}
uint64_t meta_offset(const std::vector<uint8_t>& f) {
    return be(&f[48], 8);
}

// Most entries damage one field. version_4 also sets the length 108 that belongs to such a header,
// so the version is what gets refused. 2449 * 8 = 19592 is no multiple of the 2448-byte frame. A
// metadata offset 4 bytes before the end leaves no room for the 16-byte entry header, and the
// chain cycle links the first entry to itself.
const Broken kBroken[] = {
    {"empty", [](auto& f) { f.clear(); }, CHDERR_INVALID_FILE},
    {"cut_at_8", [](auto& f) { f.resize(8); }, CHDERR_INVALID_FILE},
    {"cut_at_100", [](auto& f) { f.resize(100); }, CHDERR_INVALID_FILE},
    {"cut_after_header", [](auto& f) { f.resize(124); }, CHDERR_INVALID_FILE},
    {"cut_in_half", [](auto& f) { f.resize(f.size() / 2); }, CHDERR_INVALID_FILE},
    {"cut_last_byte", [](auto& f) { f.pop_back(); }, CHDERR_INVALID_FILE},
    {"bad_magic", [](auto& f) { f[1] = 'X'; }, CHDERR_INVALID_FILE},
    {"version_4", [](auto& f) { put_be(&f[8], 108, 4), put_be(&f[12], 4, 4); }, CHDERR_UNSUPPORTED_VERSION},
    {"version_6", [](auto& f) { put_be(&f[12], 6, 4); }, CHDERR_UNSUPPORTED_VERSION},
    {"header_length_120", [](auto& f) { put_be(&f[8], 120, 4); }, CHDERR_INVALID_FILE},
    {"hunk_size_zero", [](auto& f) { put_be(&f[56], 0, 4); }, CHDERR_INVALID_FILE},
    {"hunk_size_4_gib", [](auto& f) { put_be(&f[56], 0xFFFFFFFF, 4); }, CHDERR_INVALID_FILE},
    {"hunk_size_not_frames", [](auto& f) { put_be(&f[56], 2449 * 8, 4); }, CHDERR_INVALID_FILE},
    {"unit_size_zero", [](auto& f) { put_be(&f[60], 0, 4); }, CHDERR_INVALID_FILE},
    {"hunk_count_2_to_40", [](auto& f) { put_be(&f[32], uint64_t{19584} << 40, 8); }, CHDERR_INVALID_FILE},
    {"hunk_count_4_million", [](auto& f) { put_be(&f[32], uint64_t{19584} * 4000000, 8); },
     CHDERR_INVALID_FILE},
    {"hunk_count_doubled", [](auto& f) { put_be(&f[32], be(&f[32], 8) * 2, 8); }, CHDERR_NONE},
    {"map_offset_huge", [](auto& f) { put_be(&f[40], uint64_t{1} << 63, 8); }, CHDERR_INVALID_FILE},
    {"map_length_huge", [](auto& f) { put_be(&f[map_offset(f)], 0xFFFFFFF0, 4); }, CHDERR_INVALID_FILE},
    {"map_crc_wrong", [](auto& f) { f[map_offset(f) + 10] ^= 0x01; }, CHDERR_DECOMPRESSION_ERROR},
    {"map_bits_flipped", [](auto& f) { f[map_offset(f) + 16 + 9] ^= 0x10; }, CHDERR_DECOMPRESSION_ERROR},
    {"map_length_bits_40", [](auto& f) { f[map_offset(f) + 12] = 40; }, CHDERR_INVALID_FILE},
    {"meta_offset_beyond_end", [](auto& f) { put_be(&f[48], f.size() - 4, 8); }, CHDERR_INVALID_FILE},
    {"meta_length_huge", [](auto& f) { put_be(&f[meta_offset(f) + 5], 0xFFFFFF, 3); }, CHDERR_INVALID_FILE},
    {"meta_chain_cycle", [](auto& f) { put_be(&f[meta_offset(f) + 8], meta_offset(f), 8); },
     CHDERR_INVALID_FILE},
    {"needs_parent", [](auto& f) { f[104] = 1; }, CHDERR_REQUIRES_PARENT},
    {"unknown_codec",
     [](auto& f) {
         // Replaces just the slots in use; the empty ones stay zero, so no known codec is left in
         // the header.
         for (int slot = 0; slot < 4; ++slot)
             if (be(&f[16 + 4 * slot], 4)) std::memcpy(&f[16 + 4 * slot], "abcd", 4);
     },
     CHDERR_UNSUPPORTED_FORMAT},
};

// chdman runs once for the suite and the good image is shared. A test changes its own copy and
// stores it under the name of the case, so the cases don't influence each other. Without chdman
// good_ stays null and the tests skip.
class ChdBroken : public ::testing::TestWithParam<Broken> {
protected:
    static void SetUpTestSuite() {
        if (karvo_test::chdman_path().empty()) return;
        dir_ = new TempDir;
        karvo_test::FixtureOptions o;
        o.audio = false;
        FixtureDisc disc = karvo_test::write_fixture_disc(dir_->path(), o);
        good_ = new std::vector<uint8_t>(load(chd_create(disc, "good.chd", {})));
    }
    static void TearDownTestSuite() {
        delete good_;
        delete dir_;
        good_ = nullptr, dir_ = nullptr;
    }
    static TempDir* dir_;
    static std::vector<uint8_t>* good_;
};
TempDir* ChdBroken::dir_ = nullptr;
std::vector<uint8_t>* ChdBroken::good_ = nullptr;

TEST_P(ChdBroken, is_refused_with_an_error_and_a_sentence) {
    if (!good_) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    // Also catches a failed chdman run: loading its error text as a path gives an empty vector.
    ASSERT_GT(good_->size(), 1000u);
    std::vector<uint8_t> bytes = *good_;
    GetParam().mutate(bytes);
    auto path = dir_->path() / (std::string(GetParam().name) + ".chd");
    store(path, bytes);
    Handle h;
    // "unset" has five characters, so a refusal that leaves the message alone fails the length
    // check below.
    char msg[256] = "unset";
    chd_error e = chd_open_with_message(path.c_str(), CHD_OPEN_READ, nullptr, &h.f, msg, sizeof msg);
    if (GetParam().expect != CHDERR_NONE) {
        EXPECT_EQ(e, GetParam().expect) << chd_error_string(e) << ": " << msg;
    }
    if (e != CHDERR_NONE) {
        EXPECT_EQ(h.f, nullptr);
        EXPECT_GT(std::strlen(msg), 10u);
        EXPECT_EQ(msg[std::strlen(msg) - 1], '.') << msg;
        return;
    }
    // Opened anyway (allowed only for "any error" cases): every read must
    // end in a result, and at least one must fail.
    EXPECT_EQ(GetParam().expect, CHDERR_NONE) << "opened a file that must be refused";
    std::vector<uint8_t> buf(chd_get_header(h.f)->hunkbytes);
    int failures = 0;
    for (uint32_t i = 0; i < chd_get_header(h.f)->totalhunks; ++i)
        failures += chd_read(h.f, i, buf.data()) != CHDERR_NONE;
    // A file may pass the checks made on opening, but then its damage has to show up when the
    // hunks are read.
    EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ChdBroken, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChdBrokenHunk, a_corrupted_block_fails_its_crc_and_only_that_hunk) {
    if (karvo_test::chdman_path().empty()) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    TempDir dir;
    karvo_test::FixtureOptions o;
    o.audio = false;
    FixtureDisc disc = karvo_test::write_fixture_disc(dir.path(), o);
    for (const char* codec : {"cdlz", "cdzl", "cdfl", "zlib"}) {
        SCOPED_TRACE(codec);
        std::vector<uint8_t> f = load(chd_create(disc, "x.chd", {"-c", codec}));
        ASSERT_GT(f.size(), 1000u);
        // The map header holds the offset of the first block in its bytes 4 to 9.
        uint64_t first_block = be(&f[map_offset(f) + 4], 6);
        // Hunk 0's block is the first one; corrupt a byte well inside it.
        f[first_block + 40] ^= 0x55;
        store(dir / "bad.chd", f);
        Handle h;
        ASSERT_EQ(chd_open((dir / "bad.chd").c_str(), CHD_OPEN_READ, nullptr, &h.f), CHDERR_NONE);
        std::vector<uint8_t> buf(chd_get_header(h.f)->hunkbytes);
        EXPECT_EQ(chd_read(h.f, 0, buf.data()), CHDERR_DECOMPRESSION_ERROR);
        EXPECT_NE(std::string(chd_last_message(h.f)).find("hunk 0"), std::string::npos)
            << chd_last_message(h.f);
        EXPECT_EQ(chd_read(h.f, 1, buf.data()), CHDERR_NONE) << chd_last_message(h.f);
        // The good hunk read in between also shows that the failure stays with hunk 0 and does not
        // disturb later reads.
        EXPECT_EQ(chd_read(h.f, 0, buf.data()), CHDERR_DECOMPRESSION_ERROR) << "a failed hunk is not cached";
    }
}

TEST(ChdBrokenHunk, an_uncompressed_file_cut_short_is_refused) {
    if (karvo_test::chdman_path().empty()) GTEST_SKIP() << "chdman, the CHD tool, is not installed";
    TempDir dir;
    karvo_test::FixtureOptions o;
    o.audio = false;
    FixtureDisc disc = karvo_test::write_fixture_disc(dir.path(), o);
    std::vector<uint8_t> f = load(chd_create(disc, "x.chd", {"-c", "none"}));
    ASSERT_GT(f.size(), 19584u * 4);
    // Three cuts: one byte short, one whole hunk of 19584 bytes short, and just past the 124-byte
    // header. Raw data has no checksum in the map to reveal the loss later, so the size must be
    // checked on opening.
    for (size_t cut : {f.size() - 1, f.size() - 19584, size_t{130}}) {
        std::vector<uint8_t> g(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(cut));
        store(dir / "cut.chd", g);
        Handle h;
        EXPECT_EQ(chd_open((dir / "cut.chd").c_str(), CHD_OPEN_READ, nullptr, &h.f), CHDERR_INVALID_FILE)
            << cut;
    }
}

TEST(ChdOpen, refuses_missing_files_and_bad_arguments) {
    TempDir dir;
    Handle h;
    char msg[128];
    EXPECT_EQ(
        chd_open_with_message((dir / "nope.chd").c_str(), CHD_OPEN_READ, nullptr, &h.f, msg, sizeof msg),
        CHDERR_FILE_NOT_FOUND);
    EXPECT_NE(std::string(msg).find("does not exist"), std::string::npos) << msg;
    // A directory exists but is not a usable file, so the code differs from that of a missing
    // path.
    EXPECT_EQ(chd_open(dir.path().c_str(), CHD_OPEN_READ, nullptr, &h.f), CHDERR_INVALID_FILE);
    // The file doesn't exist either, yet the error is about the parameter: the mode is checked
    // before the path is looked up.
    EXPECT_EQ(chd_open((dir / "nope.chd").c_str(), CHD_OPEN_READWRITE, nullptr, &h.f),
              CHDERR_INVALID_PARAMETER);
    EXPECT_EQ(chd_open(nullptr, CHD_OPEN_READ, nullptr, &h.f), CHDERR_INVALID_PARAMETER);
    EXPECT_EQ(h.f, nullptr);
    EXPECT_STREQ(chd_error_string(CHDERR_METADATA_NOT_FOUND), "can't find metadata");
}

}  // namespace
