// MDEC decoding: run-length blocks, the inverse DCT (bit-exact cases, the fast
// path against the reference, accuracy against a real-valued transform),
// colour conversion, monochrome and colour decodes, and the start-up self-check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/core/psx_cycles.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/mdec_internal.h"
#include "tests/runtime/devices/mdec_test_util.h"

using namespace mdec_test;
namespace mi = mdec_internal;

namespace {

// Gives the whole-device decode tests a known clock and a freshly initialised device. Their
// expected numbers rely on what mdec_init leaves behind: quantisation entries that act as 1 and a
// scale table that is all zero until a test uploads one.
class MdecDecode : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 5'000'000;
        mdec_init();
    }
};

// Runs one block through the decoder from halfword 0 and hands back the 64 coefficients. The block
// starts as 0x5555 so that a position the decoder failed to clear shows up as non-zero. The end
// position counts halfwords consumed, not blocks or words.
std::vector<int16_t> rle(std::vector<uint16_t> h, const uint8_t* q, uint32_t* end_pos = nullptr,
                         int* ac = nullptr) {
    std::vector<int16_t> blk(64, 0x5555);  // the decoder clears it
    uint32_t pos = 0;
    int a = mi::decode_rle_block(h.data(), (uint32_t)h.size(), &pos, q, blk.data());
    if (end_pos) *end_pos = pos;
    if (ac) *ac = a;
    return blk;
}

std::vector<uint8_t> flat_q(uint8_t v) {
    return std::vector<uint8_t>(64, v);
}

// The real-valued 8x8 inverse DCT of f[v][u] (v vertical frequency) at (x, y).
double real_idct(const double f[8][8], int x, int y) {
    double s = 0;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            // The zero frequency carries a factor of 1/sqrt(2) in each direction, so a block
            // holding only f[0][0] = 80 gives 80 * 0.5 / 4 = 10 at every pixel.
            double cu = u ? 1.0 : M_SQRT1_2, cv = v ? 1.0 : M_SQRT1_2;
            s += cu * cv / 4 * f[v][u] * cos((2 * x + 1) * u * M_PI / 16) * cos((2 * y + 1) * v * M_PI / 16);
        }
    return s;
}

// Builds by hand the table the device holds after a scale upload: transposed, so entry 1 lands at
// index 8, and divided by 8. The cast to signed comes before the shift; without it 0xFFF9 would
// become 8191 instead of -1.
void standard_table(int16_t* t) {
    for (int i = 0; i < 64; ++i) t[(i % 8) * 8 + i / 8] = (int16_t)((int16_t)kStandardScale[i] >> 3);
}

}  // namespace

TEST(MdecZigzag, IsTheTransposedJpegOrder) {
    // JPEG zig-zag: position z -> row * 8 + column.
    const uint8_t jpeg[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // Swapping row and column turns the JPEG position into the decoder's linear index: z = 1 is
    // JPEG position 1 (row 0, column 1) and becomes 8.
    for (int z = 0; z < 64; ++z) EXPECT_EQ((jpeg[z] % 8) * 8 + jpeg[z] / 8, mi::zigzag_to_linear[z]) << z;
    // The literal head and tail check the table without going through the swap formula above, so
    // an error in that formula could not hide one in the table.
    const uint8_t head[12] = {0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11};
    const uint8_t tail[6] = {47, 54, 61, 62, 55, 63};
    EXPECT_EQ(0, memcmp(head, mi::zigzag_to_linear, 12));
    EXPECT_EQ(0, memcmp(tail, mi::zigzag_to_linear + 58, 6));
}

// The DC term is the signed low ten bits times Q[0] times 16, then moved 8 towards zero, then
// clamped to -16384..16383. For example 0x03F6 is 1014 - 1024 = -10, which gives -160 + 8 = -152.
TEST(MdecRle, DcTermScalesRoundsAndClamps) {
    struct Case {
        uint16_t dc;
        uint8_t q0;
        int16_t want;
    } cases[] = {
        {0x0000, 1, 0},         // zero stays zero, no rounding step
        {0x000A, 1, 152},       // 10 * 1 * 16 - 8
        {0x03F6, 1, -152},      // -10 * 16 + 8
        {0x000A, 3, 472},       // 10 * 3 * 16 - 8
        {0xFC0A, 3, 472},       // the scale field does not affect the DC term
        {0x000A, 0, 320},       // Q[0] = 0: v * 32
        {0x01FF, 255, 16383},   // clamped high
        {0x0200, 255, -16384},  // -512, clamped low
    };
    for (const Case& c : cases) {
        auto q = flat_q(c.q0);
        // An end marker straight after the DC halfword makes a block without AC terms, so
        // positions 1 to 63 must all have been cleared.
        auto b = rle({c.dc, 0xFE00}, q.data());
        EXPECT_EQ(c.want, b[0]) << std::hex << c.dc;
        for (int i = 1; i < 64; ++i) EXPECT_EQ(0, b[i]);
    }
}

TEST(MdecRle, AcRunsLandAtTransposedZigzagPositions) {
    // Block scale 2 (DC bits 15-10), Q[k] = k + 1.
    uint8_t q[64];
    // A different factor at each position means that a coefficient scaled with the wrong k gives a
    // wrong value, even if it is stored in the right place.
    for (int k = 0; k < 64; ++k) q[k] = (uint8_t)(k + 1);
    uint32_t end = 0;
    int ac = 0;
    // DC 4; run 0 value 3 -> k 1; run 2 value -5 -> k 4; run 0 value 1 -> k 5; end.
    auto b = rle({0x0800 | 4, 0x0003, 0x0800 | 0x3FB, 0x0001, 0xFE00, 0x1234}, q, &end, &ac);
    EXPECT_EQ(5u, end);  // the end marker is consumed, the next word is not
    EXPECT_EQ(1, ac);
    EXPECT_EQ(4 * 1 * 16 - 8, b[0]);
    EXPECT_EQ(((3 * 2 * 2) >> 3) * 16 - 8, b[8]);   // k 1 -> linear 8
    // The product is -50, and the arithmetic shift rounds down to -7, giving -7 * 16 + 8 = -104. A
    // division that truncates would give -6 and store -88.
    EXPECT_EQ(((-5 * 5 * 2) >> 3) * 16 + 8, b[9]);  // k 4 -> linear 9, arithmetic shift
    EXPECT_EQ(((1 * 6 * 2) >> 3) * 16 - 8, b[16]);  // k 5 -> linear 16
    int nonzero = 0;
    for (int i = 0; i < 64; ++i) nonzero += b[i] != 0;
    // The DC term and the three AC terms are the only non-zero entries, so nothing was stored at a
    // second position.
    EXPECT_EQ(4, nonzero);
}

// When the quantiser times the block scale is 0, the value is stored as value * 32, with neither
// the shift by 3 nor the step of 8 towards zero. Here 7 becomes 224 at linear index 8.
TEST(MdecRle, ZeroQuantProductStoresValueTimes32) {
    auto q = flat_q(0);
    auto b = rle({0x0000, 0x0007, 0xFE00}, q.data());  // block scale 0 -> m = 0
    EXPECT_EQ(7 * 32, b[8]);
}

TEST(MdecRle, RunPastPosition63EndsWithoutStoring) {
    auto q = flat_q(1);
    uint32_t end = 0;
    int ac = 1;
    // k 62 (run 61), then run 1 would reach 64.
    auto b = rle({0x0400, (uint16_t)(61 << 10 | 1), (uint16_t)(1 << 10 | 1), 0x0001}, q.data(), &end, &ac);
    // The halfword whose run overshoots is consumed although it stores nothing, since 62 + 1 + 1 =
    // 64 lies past the block. The fourth halfword is left unread.
    EXPECT_EQ(3u, end);
    EXPECT_EQ(0, b[63]);
    // The step of 8 follows the sign of the value, not of the shifted product: (1 * 1 * 1) >> 3 is
    // 0, yet -8 is stored, so the entry is not zero.
    EXPECT_NE(0, b[mi::zigzag_to_linear[62]]);
    EXPECT_EQ(1, ac);
}

// Filling position 63 ends a block at once, without looking for an end marker. A marker that does
// follow stays in the stream, so the next call has to skip leading markers before it takes its DC
// halfword.
TEST(MdecRle, BlockReachingPosition63LeavesItsEndMarkerToTheNextBlock) {
    auto q = flat_q(1);
    std::vector<uint16_t> h = {0x0400, (uint16_t)(62 << 10 | 2), 0xFE00, 0xFE00, 0x0003, 0xFE00};
    int16_t blk[64];
    uint32_t pos = 0;
    mi::decode_rle_block(h.data(), (uint32_t)h.size(), &pos, q.data(), blk);
    EXPECT_EQ(2u, pos);
    EXPECT_EQ(((2 * 1 * 1) >> 3) * 16 - 8, blk[63]);
    mi::decode_rle_block(h.data(), (uint32_t)h.size(), &pos, q.data(), blk);
    EXPECT_EQ(6u, pos);  // both markers skipped, DC 3, marker consumed
    EXPECT_EQ(3 * 16 - 8, blk[0]);
}

// Skipping leading markers must not run off the end of the data: the last halfword is taken as the
// DC term even though it looks like a marker. Its low ten bits, 0x200, read as -512 and give
// -8184.
TEST(MdecRle, TrailingEndMarkerServesAsDcTerm) {
    auto q = flat_q(1);
    uint32_t end = 0;
    auto b = rle({0xFE00, 0xFE00}, q.data(), &end);
    EXPECT_EQ(2u, end);
    EXPECT_EQ(-512 * 16 + 8, b[0]);
}

// The returned flag tells whether a non-zero AC coefficient was stored, not whether AC halfwords
// were present. Two halfwords of value 0 therefore leave it at 0.
TEST(MdecRle, AcFlagIgnoresCoefficientsThatStoreZero) {
    auto q = flat_q(1);
    int ac = 1;
    rle({0x0405, 0x0000, 0x0000, 0xFE00}, q.data(), nullptr, &ac);
    EXPECT_EQ(0, ac);
}

TEST(MdecIdct, HalvingDiagonalTableTransposesAndRounds) {
    // T = 0x4000 on the diagonal: each pass halves with rounding, and the two
    // passes transpose: O[m][j] = round(round(B[j][m] / 2) / 2).
    int16_t t[64] = {};
    // A single diagonal entry per row sends each input to exactly one output, which lets the cases
    // below follow rounding, transposition and wrapping separately. Index 19 (row 2, column 3)
    // comes out at 26 (row 3, column 2).
    for (int i = 0; i < 8; ++i) t[i * 8 + i] = 0x4000;
    struct Case {
        int index;  // in B
        int16_t value;
        int out_index;  // in O
        int16_t want;
    } cases[] = {
        {1, 40, 8, 10},        // row 0 col 1 -> row 1 col 0
        {0, -5, 0, -1},        // (-5 + 1) >> 1 = -2, (-2 + 1) >> 1 = -1
        {19, 1200, 26, -128},  // 300 wraps to -212 in 9 bits, clamps to -128
        {63, 700, 63, 127},    // 175 clamps to 127
        {7, 1028, 56, -128},   // 257 is -255 in 9 bits, clamps to -128
        {63, -1100, 63, 127},  // -275 is 237 in 9 bits, clamps to 127
    };
    for (const Case& c : cases) {
        int16_t b[64] = {}, o[64], f[64];
        b[c.index] = c.value;
        mi::idct_block_reference(b, t, o);
        mi::idct_block_fast(b, t, f);
        EXPECT_EQ(c.want, o[c.out_index]) << c.index;
        EXPECT_EQ(0, memcmp(o, f, sizeof o)) << c.index;
        for (int i = 0; i < 64; ++i) {
            if (i != c.out_index) {
                EXPECT_EQ(0, o[i]) << c.index << " " << i;
            }
        }
    }
}

// The inputs are what the DC formula yields with Q[0] = 1: DC 80 gives 80 * 16 - 8 = 1272, and
// 1272 / 128 = 9.94 rounds to 10. The DC-only shortcut and the full reference must agree on all 64
// samples.
TEST(MdecIdct, StandardTableDcOnlyValues) {
    int16_t t[64];
    standard_table(t);
    struct Case {
        int16_t dc;
        int16_t want;
    } cases[] = {{152, 1}, {1272, 10}, {-1272, -10}, {3192, 25}, {-4792, -37}, {8168, 64}, {-8184, -64}};
    for (const Case& c : cases) {
        int16_t b[64] = {}, o[64];
        b[0] = c.dc;
        mi::idct_block_dc_only(b, t, o);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(c.want, o[i]) << c.dc;
        mi::idct_block_reference(b, t, o);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(c.want, o[i]) << c.dc;
    }
}

TEST(MdecIdct, FastPathMatchesReferenceOnRandomTablesAndBlocks) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> full(-32768, 32767);
    for (int round = 0; round < 200; ++round) {
        int16_t t[64], b[64], want[64], got[64];
        for (auto& v : t) v = (int16_t)full(rng);
        for (auto& v : b) v = (int16_t)full(rng);
        // Every fourth round uses the extreme value throughout. Each product is then 2^30 and
        // eight of them add up to 2^33, so the fast path has to wrap exactly as the reference
        // does.
        if (round % 4 == 0)
            for (int i = 0; i < 64; ++i) b[i] = t[i] = -32768;  // 32-bit sums wrap
        mi::idct_block_reference(b, t, want);
        // The SSE2 routine takes a prepared form of the table, so it must be rebuilt after each
        // change of t and before the block is transformed.
        mi::IdctPrepared p;
        mi::idct_prepare(t, &p);
        mi::idct_block_sse2(b, &p, got);
        ASSERT_EQ(0, memcmp(want, got, sizeof want)) << round;
    }
}

TEST(MdecIdct, StandardTableFollowsTheRealTransform) {
    int16_t t[64];
    standard_table(t);
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> dist(-24, 24);
    int worst = 0;
    for (int round = 0; round < 300; ++round) {
        double f[8][8];  // JPEG order: f[v][u], v vertical frequency
        int16_t b[64], o[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                // Only the lower frequencies are filled, and coefficients carry a factor of 16
                // that is divided out for the real-valued transform.
                int c = (v + u < 6) ? dist(rng) * 16 : 0;
                if (v == 0 && u == 0) c = dist(rng) * 64;
                f[v][u] = c / 16.0;
                // Swapping the indices here keeps the output comparison in ordinary row and column
                // order; without it the two results would be transposes of each other.
                b[u * 8 + v] = (int16_t)c;  // the decoder's transposed order
            }
        mi::idct_block_fast(b, t, o);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double s = real_idct(f, x, y);
                int want = (int)std::lround(std::max(-128.0, std::min(127.0, s)));
                worst = std::max(worst, std::abs(want - o[y * 8 + x]));
            }
    }
    // The integer transform rounds in both passes, so it is held to within 2 of the real result
    // rather than to equality.
    EXPECT_LE(worst, 2);
}

// Each colour sum wraps to nine signed bits, is clamped to -128..127 and then has 128 added. The
// 15-bit form rounds to the nearest step instead of cutting off: 164 becomes (164 + 4) >> 3 = 21,
// while 255 stays at the limit of 31.
TEST(MdecColor, PixelsFollowTheIntegerFormulas) {
    struct Case {
        int y, cr, cb;
        uint8_t rgb[3];
        uint16_t p15;  // no flags
    } cases[] = {
        {0, 0, 0, {128, 128, 128}, 0x4210},
        {127, 127, 0, {0, 164, 255}, 0x7EA0},   // R: 305 wraps to -207, clamps to 0
        {-128, 0, -128, {0, 44, 255}, 0x7CC0},  // B: -355 wraps to 157, clamps to 255
        {0, -25, -127, {93, 189, 0}, 0x030C},   // G needs the cleared low bits (190 without)
        {100, -20, 30, {200, 232, 255}, 0x7FB9},
        {-50, 60, -70, {162, 59, 0}, 0x00F4},
        {5, -3, 2, {129, 134, 137}, 0x4630},
    };
    for (const Case& c : cases) {
        uint8_t out[3];
        mi::emit_rgb_pixel(out, c.y, c.cr, c.cb, {2, 0, 0});
        EXPECT_EQ(c.rgb[0], out[0]) << c.y << "," << c.cr << "," << c.cb;
        EXPECT_EQ(c.rgb[1], out[1]) << c.y << "," << c.cr << "," << c.cb;
        EXPECT_EQ(c.rgb[2], out[2]) << c.y << "," << c.cr << "," << c.cb;
        mi::emit_rgb_pixel(out, c.y, c.cr, c.cb, {2, 1, 0});
        // Signed output differs from unsigned only in the top bit of each byte, so 128 becomes 0.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.rgb[i] ^ 0x80, out[i]);
        uint8_t p[2];
        mi::emit_rgb_pixel(p, c.y, c.cr, c.cb, {3, 0, 0});
        EXPECT_EQ(c.p15, p[0] | p[1] << 8);
    }
}

// Signed output flips the top bit of each five-bit component, which is a change of 0x4210: 0x7FB9
// becomes 0x3DA9. The bit 15 flag adds 0x8000 independently of that.
TEST(MdecColor, FifteenBitFlagsFlipBit15AndTheHalfBits) {
    struct Case {
        uint8_t signed_out, bit15;
        uint16_t want;
    } cases[] = {{0, 0, 0x7FB9}, {0, 1, 0xFFB9}, {1, 0, 0x3DA9}, {1, 1, 0xBDA9}};
    for (const Case& c : cases) {
        uint8_t p[2];
        mi::emit_rgb_pixel(p, 100, -20, 30, {3, c.signed_out, c.bit15});
        EXPECT_EQ(c.want, p[0] | p[1] << 8) << int(c.signed_out) << int(c.bit15);
    }
}

TEST(MdecColor, FastRowMatchesPixelsOverAllChroma) {
    int16_t y[8], cr[4], cb[4];
    uint8_t want[24], got[24];
    const int ys[8] = {-128, -127, -64, -1, 0, 1, 100, 127};
    for (int sgn = 0; sgn < 2; ++sgn)
        for (int a = -128; a < 128; ++a)
            for (int b = -128; b < 128; b += 1) {
                // Rotating the luminance list with a + b puts each value in each pixel slot over
                // the loops. Masking with 7 keeps the index in 0..7 for negative sums too.
                for (int i = 0; i < 8; ++i) y[i] = (int16_t)ys[(i + a + b) & 7];
                for (int i = 0; i < 4; ++i) {
                    // Neighbouring chroma entries get swapped values, so a fast path that mixed up
                    // its lanes or took Cr for Cb would differ from the pixel-by-pixel result.
                    cr[i] = (int16_t)(i & 1 ? b : a);
                    cb[i] = (int16_t)(i & 1 ? a : b);
                }
                uint8_t* o = want;
                for (int i = 0; i < 8; ++i)
                    o = mi::emit_rgb_pixel(o, y[i], cr[i / 2], cb[i / 2], {2, (uint8_t)sgn, 0});
                mi::mdec_encode_row24_sse2(y, cr, cb, sgn, got);
                ASSERT_EQ(0, memcmp(want, got, 24)) << a << "," << b << "," << sgn;
            }
}

TEST_F(MdecDecode, MonochromeZeroBlockIs64BytesOf0x80) {
    decode(0, {0x0000, 0xFE00});
    auto out = drain();
    EXPECT_EQ(std::vector<uint8_t>(64, 0x80), out);
    EXPECT_EQ(1u, state().end_state);
    EXPECT_EQ(1u, state().macroblocks);
}

// No quantisation table is uploaded, so DC 80 is scaled by 1: 1272 after the run-length step and
// sample 10 after the transform. Unsigned output adds 128 to give 138; signed output stores the
// sample itself.
TEST_F(MdecDecode, MonochromeSamplesSignedAndUnsigned) {
    upload_scale(kStandardScale);
    // Two blocks: DC 80 (sample 10) and DC -300 (sample -37).
    decode(1, {80, 0xFE00, (uint16_t)(-300 & 0x3FF), 0xFE00});
    auto out = drain();
    ASSERT_EQ(128u, out.size());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(138, out[i]);
    for (int i = 64; i < 128; ++i) EXPECT_EQ(91, out[i]);
    decode(0, {80, 0xFE00, (uint16_t)(-300 & 0x3FF), 0xFE00}, true);
    out = drain();
    ASSERT_EQ(128u, out.size());
    EXPECT_EQ(10, (int8_t)out[0]);
    EXPECT_EQ(-37, (int8_t)out[127]);
    // The block count belongs to the latest decode; both commands together decoded four.
    EXPECT_EQ(2u, state().blocks);
}

TEST_F(MdecDecode, MonochromeMatchesTheRealTransform) {
    upload_scale(kStandardScale);
    send(0x40000001u);  // both quantisation tables: every entry 16
    for (int i = 0; i < 32; ++i) send(0x10101010u);
    // Block scale 1: DC 20 -> 20 * 16 * 16 - 8; AC 6 at zig-zag 1 (JPEG v 0, u 1) -> ((6 * 16) >> 3) * 16
    // - 8.
    decode(0, {(uint16_t)(1 << 10 | 20), (uint16_t)(0 << 10 | 6), 0x0000, 0xFE00});
    auto out = drain();
    ASSERT_EQ(64u, out.size());
    double f[8][8] = {};
    f[0][0] = (20 * 16 * 16 - 8) / 16.0;
    f[0][1] = (((6 * 16) >> 3) * 16 - 8) / 16.0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_NEAR(real_idct(f, x, y), (int)out[y * 8 + x] - 128, 1.5) << y << "," << x;
    // The AC term must act as a horizontal frequency. A missing transposition would change the
    // image down the columns and leave each row flat.
    EXPECT_NE(out[0], out[7]);   // varies along the row
    EXPECT_EQ(out[0], out[56]);  // not down the column
}

// Without a scale table every transform yields 0, so the non-zero DC 0x0123 must not show. Grey is
// 0x80 per byte, or 0x4210 in 15 bits, which the bit 15 flag turns into 0xC210.
TEST_F(MdecDecode, ZeroScaleColourMacroblocks) {
    std::vector<uint16_t> mb;
    for (int i = 0; i < 6; ++i) mb.insert(mb.end(), {0x0123, 0xFE00});
    decode(2, mb);
    EXPECT_EQ(std::vector<uint8_t>(768, 0x80), drain());
    decode(3, mb, false, true);
    auto out = drain();
    ASSERT_EQ(512u, out.size());
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(0xC210, out[i] | out[i + 1] << 8);
    EXPECT_EQ(1u, state().end_state);
    EXPECT_EQ(6u, state().blocks);
}

TEST_F(MdecDecode, LuminanceBlocksFillTheQuadrantsInOrder) {
    upload_scale(kStandardScale);
    // Cr, Cb zero; Y1..Y4 DC 10, 80, 200, -300 -> samples 1, 10, 25, -37.
    decode(2, {0, 0xFE00, 0, 0xFE00, 10, 0xFE00, 80, 0xFE00, 200, 0xFE00, (uint16_t)(-300 & 0x3FF), 0xFE00});
    auto out = drain();
    ASSERT_EQ(768u, out.size());
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            // The four luminance blocks go top left, top right, bottom left, bottom right. With
            // zero chroma all three colour bytes equal the luminance sample plus 128.
            int want = 128 + (i < 8 ? (j < 8 ? 1 : 10) : (j < 8 ? 25 : -37));
            const uint8_t* p = &out[(i * 16 + j) * 3];
            ASSERT_EQ(want, p[0]) << i << "," << j;
            ASSERT_EQ(want, p[1]) << i << "," << j;
            ASSERT_EQ(want, p[2]) << i << "," << j;
        }
}

TEST_F(MdecDecode, ChromaIsSharedByTwoByTwoPixels) {
    upload_scale(kStandardScale);
    // Cr with a horizontal AC term so columns differ; Y flat.
    std::vector<uint16_t> h = {(uint16_t)(1 << 10 | 20),
                               (uint16_t)(0 << 10 | 60),
                               0xFE00,  // Cr: zig-zag 1
                               (uint16_t)(1 << 10 | 0x3F0),
                               0xFE00,  // Cb: DC -16
                               40,
                               0xFE00,
                               40,
                               0xFE00,
                               40,
                               0xFE00,
                               40,
                               0xFE00};
    decode(3, h);
    auto out = drain();
    ASSERT_EQ(512u, out.size());
    // Expected chroma samples from the reference transform of the decoded blocks.
    int16_t t[64], crb[64] = {}, cbb[64] = {}, cr[64], cb[64], yb[64] = {}, ys[64];
    standard_table(t);
    // The blocks are written out as the run-length step should leave them. The Cr term at zig-zag
    // 1 goes to linear index 8, with (60 >> 3) * 16 - 8 = 104.
    crb[0] = 20 * 16 - 8;
    crb[8] = ((60 * 1 * 1) >> 3) * 16 - 8;
    cbb[0] = -16 * 16 + 8;
    yb[0] = 40 * 16 - 8;
    mi::idct_block_reference(crb, t, cr);
    mi::idct_block_reference(cbb, t, cb);
    mi::idct_block_reference(yb, t, ys);
    // If Cr were flat, the pixel comparison below could not tell shared chroma from misplaced
    // chroma.
    EXPECT_NE(cr[0], cr[7]);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            uint8_t p[2];
            // One chroma sample covers two rows and two columns: the pixel at row 5, column 9 uses
            // entry 2 * 8 + 4 = 20. Luminance is flat, so its first sample serves for all pixels.
            mi::emit_rgb_pixel(p, ys[0], cr[(i / 2) * 8 + j / 2], cb[(i / 2) * 8 + j / 2], {3, 0, 0});
            ASSERT_EQ(p[0] | p[1] << 8, out[(i * 16 + j) * 2] | out[(i * 16 + j) * 2 + 1] << 8)
                << i << "," << j;
        }
}

// End state 1 means that the data ran out on a macroblock boundary. Otherwise it is the number of
// blocks already decoded in the unfinished macroblock plus 2, so one extra block gives 3 and five
// give 7. Those extra blocks still count as consumed input.
TEST_F(MdecDecode, DataEndingInsideAMacroblockDropsItAndRecordsWhere) {
    struct Case {
        int extra_blocks;  // blocks after one complete macroblock
        uint32_t end_state;
        uint32_t bytes;
    } cases[] = {{0, 1, 512}, {1, 3, 512}, {2, 4, 512}, {5, 7, 512}};
    for (const Case& c : cases) {
        std::vector<uint16_t> h;
        for (int i = 0; i < 6 + c.extra_blocks; ++i) h.insert(h.end(), {0x0000, 0xFE00});
        decode(3, h);
        MdecDebugState s = state();
        EXPECT_EQ(c.end_state, s.end_state) << c.extra_blocks;
        EXPECT_EQ(1u, s.macroblocks);
        EXPECT_EQ((uint32_t)h.size(), s.consumed);
        EXPECT_EQ((uint32_t)h.size(), s.given);
        EXPECT_EQ(c.bytes, (uint32_t)drain().size());
    }
}

TEST_F(MdecDecode, CrAndCbThenNoDataStopsBeforeY1) {
    send(decode_command(3, 2));
    // The low halfword comes first, so each word is DC 0 followed by an end marker: one complete
    // block per word.
    send(0xFE000000u);
    send(0xFE000000u);
    MdecDebugState s = state();
    EXPECT_EQ(4u, s.end_state);
    EXPECT_EQ(2u, s.blocks);
    EXPECT_EQ(0u, s.output_length);
    EXPECT_TRUE(status() & 0x80000000u);
}

TEST_F(MdecDecode, ColourDecodeStampsTheClockAndCounts) {
    // The count is compared with its earlier value, so the test does not depend on whether
    // mdec_init clears it.
    const uint32_t before = mdec_get_decode_count();
    EXPECT_EQ(0, mdec_recently_active(100));
    psx_cycle_count = 7'000'000;
    decode(0, {0, 0xFE00});
    EXPECT_EQ(0, mdec_recently_active(100));  // monochrome does not count as video
    decode(2, {0, 0xFE00});                   // stopped colour decode still stamps
    EXPECT_EQ(before + 2, mdec_get_decode_count());
    EXPECT_EQ(7'000'000, mdec_last_color_decode_cycle);
}

TEST(MdecSelfCheck, PassesWithTheRealFastPaths) {
    // The self-checks return -1 when everything matches, otherwise the index of the first
    // mismatch.
    EXPECT_EQ(-1, mi::idct_self_check(mi::idct_block_fast));
    EXPECT_EQ(-1, mi::row24_self_check(mi::mdec_encode_row24_sse2));
}

namespace {
// Stays correct while coefficient 1 is zero, so the check only notices the error if it also tries
// blocks with AC content.
void idct_off_by_one_in_full_blocks(const int16_t* b, const int16_t* t, int16_t* o) {
    mi::idct_block_fast(b, t, o);
    if (b[1] != 0) o[5] ^= 1;
}
void idct_wrong_dc(const int16_t* b, const int16_t* t, int16_t* o) {
    mi::idct_block_fast(b, t, o);
    if (b[0] == 300) o[0] ^= 1;
}
// Ignores the signed flag. Signed and unsigned bytes always differ, so the expected index 256
// shows that the 256 rows before it are unsigned and that signed output is tested as well.
void row24_wrong_signed(const int16_t* y, const int16_t* cr, const int16_t* cb, int s, uint8_t* o) {
    mi::mdec_encode_row24_sse2(y, cr, cb, 0, o);
    (void)s;
}
}  // namespace

TEST(MdecSelfCheck, ReportsTheFirstFailingBlockOrRow) {
    EXPECT_EQ(8, mi::idct_self_check(idct_off_by_one_in_full_blocks));
    EXPECT_EQ(3, mi::idct_self_check(idct_wrong_dc));
    EXPECT_EQ(256, mi::row24_self_check(row24_wrong_signed));
}

TEST(MdecSelfCheckDeathTest, MismatchEndsTheRunWithAMessage) {
    // The threadsafe style starts the test program afresh for each expected exit, so the process
    // that ends is not the one running the remaining tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(mi::run_self_checks(idct_off_by_one_in_full_blocks, mi::mdec_encode_row24_sse2),
                ::testing::ExitedWithCode(1), "fast inverse DCT differs from the reference on test block 8");
    // The transform passed here is the working one, so the run gets past the first check and has
    // to stop at the row conversion.
    EXPECT_EXIT(mi::run_self_checks(mi::idct_block_fast, row24_wrong_signed), ::testing::ExitedWithCode(1),
                "fast 24-bit row conversion differs from the reference on test row 256");
}
