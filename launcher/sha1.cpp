// SHA-1 as FIPS 180-4 defines it. Whole blocks come straight from the
// caller's buffer; the tail and padding go through one or two stack blocks.
// CPUs with the SHA extensions compress with them; the portable step is
// fully unrolled with a 16-word rolling schedule.
#include "launcher/sha1.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Hashes a buffer to 20 bytes and formats such a digest as hex text. vantoui_sha1_compute feeds
// full blocks and then the padded tail to `blocks`, which picks blocks_ni or the portable step.
// Both read and write the same five state words in host order, so they are interchangeable between
// calls. The only state kept across calls is the cached CPU check.
#define KARVO_SHA1_X86 1
#endif

namespace {

const uint32_t k_initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// `n` must be 1 to 31, as a shift by 32 is undefined; the code here uses 1, 5 and 30.
inline uint32_t rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
// memcpy allows any alignment. On a little-endian host the bytes 01 02 03 04 load as 0x04030201
// and the swap gives 0x01020304.
inline uint32_t load_be32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// Takes the bit of c where b is 1 and the bit of d where b is 0, without needing a NOT.
#define SHA1_F0(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F2(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_LOAD(i) (w[i] = load_be32(p + 4 * (i)))
// w[i & 15] still holds the word from 16 rounds back until it is overwritten. Round 16 combines
// w[13], w[8], w[2] and w[0] into w[0], so rounds must run in order.
#define SHA1_SCHED(i) (w[(i)&15] = rol(w[((i)-3) & 15] ^ w[((i)-8) & 15] ^ w[((i)-14) & 15] ^ w[(i)&15], 1))
// One round; the five working variables rotate by renaming.
#define SHA1_ROUND(a, b, c, d, e, F, K, W)         \
    do {                                           \
        (e) += rol(a, 5) + F(b, c, d) + (K) + (W); \
        (b) = rol(b, 30);                          \
    } while (0)
// After five rounds the renamed variables are back in their first places, so groups can follow
// each other without moving values.
#define SHA1_5ROUNDS(i, F, K, W)                 \
    SHA1_ROUND(a, b, c, d, e, F, K, W((i) + 0)); \
    SHA1_ROUND(e, a, b, c, d, F, K, W((i) + 1)); \
    SHA1_ROUND(d, e, a, b, c, F, K, W((i) + 2)); \
    SHA1_ROUND(c, d, e, a, b, F, K, W((i) + 3)); \
    SHA1_ROUND(b, c, d, e, a, F, K, W((i) + 4))
#define SHA1_20ROUNDS(i, F, K)                \
    SHA1_5ROUNDS((i) + 0, F, K, SHA1_SCHED);  \
    SHA1_5ROUNDS((i) + 5, F, K, SHA1_SCHED);  \
    SHA1_5ROUNDS((i) + 10, F, K, SHA1_SCHED); \
    SHA1_5ROUNDS((i) + 15, F, K, SHA1_SCHED)

}  // namespace

void sha1_blocks_portable(uint32_t state[5], const uint8_t* p, size_t nblocks) {
    uint32_t w[16];
    for (; nblocks; --nblocks, p += 64) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        SHA1_5ROUNDS(0, SHA1_F0, 0x5A827999u, SHA1_LOAD);
        SHA1_5ROUNDS(5, SHA1_F0, 0x5A827999u, SHA1_LOAD);
        SHA1_5ROUNDS(10, SHA1_F0, 0x5A827999u, SHA1_LOAD);
        // Round 15 takes the last message word and rounds 16 to 19 the first scheduled ones, so
        // this group is written out by hand.
        SHA1_ROUND(a, b, c, d, e, SHA1_F0, 0x5A827999u, SHA1_LOAD(15));
        SHA1_ROUND(e, a, b, c, d, SHA1_F0, 0x5A827999u, SHA1_SCHED(16));
        SHA1_ROUND(d, e, a, b, c, SHA1_F0, 0x5A827999u, SHA1_SCHED(17));
        SHA1_ROUND(c, d, e, a, b, SHA1_F0, 0x5A827999u, SHA1_SCHED(18));
        SHA1_ROUND(b, c, d, e, a, SHA1_F0, 0x5A827999u, SHA1_SCHED(19));
        SHA1_20ROUNDS(20, SHA1_F1, 0x6ED9EBA1u);
        SHA1_20ROUNDS(40, SHA1_F2, 0x8F1BBCDCu);
        SHA1_20ROUNDS(60, SHA1_F1, 0xCA62C1D6u);
        state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
    }
}

namespace {

#ifdef KARVO_SHA1_X86
// Four rounds per step g (rounds 4g..4g+3); the message words of step g sit
// in m[g % 4] and are finished by the steps before it.
template <int g>
__attribute__((target("sha,sse4.1"), always_inline)) inline void ni_step(__m128i& abcd, __m128i& e0,
                                                                         __m128i& e1, __m128i m[4]) {
    // The two registers swap roles at each step: `ein` is used up now, and `eout` saves abcd
    // before the rounds, from which the next step derives its E.
    __m128i& ein = g % 2 == 0 ? e0 : e1;
    __m128i& eout = g % 2 == 0 ? e1 : e0;
    // Only the first step gets E as it is; later ones obtain it by rotating the saved A, which
    // sha1nexte does while adding the message words.
    if (g == 0)
        ein = _mm_add_epi32(ein, m[0]);
    else
        ein = _mm_sha1nexte_epu32(ein, m[g % 4]);
    eout = abcd;
    // Words for a later step are built in three stages. Those for step 4 get msg1 at step 1, the
    // xor at step 2 and msg2 here at step 3. The upper bounds stop work for steps beyond 19.
    if (g >= 3 && g <= 18) m[(g + 1) % 4] = _mm_sha1msg2_epu32(m[(g + 1) % 4], m[g % 4]);
    abcd = _mm_sha1rnds4_epu32(abcd, ein, g / 5);
    if (g >= 1 && g <= 16) m[(g + 3) % 4] = _mm_sha1msg1_epu32(m[(g + 3) % 4], m[g % 4]);
    if (g >= 2 && g <= 17) m[(g + 2) % 4] = _mm_xor_si128(m[(g + 2) % 4], m[g % 4]);
}

// The comma fold runs the steps in ascending order, with g as a compile-time constant because
// sha1rnds4 needs an immediate.
template <int... g>
__attribute__((target("sha,sse4.1"), always_inline)) inline void ni_steps(__m128i& abcd, __m128i& e0,
                                                                          __m128i& e1, __m128i m[4],
                                                                          std::integer_sequence<int, g...>) {
    (ni_step<g>(abcd, e0, e1, m), ...);
}

// May run only after have_ni has returned true.
__attribute__((target("sha,sse4.1"))) void blocks_ni(uint32_t state[5], const uint8_t* p, size_t nblocks) {
    // Reverses all 16 bytes, which makes each word big-endian and puts the first word in the top
    // lane, where the SHA instructions expect it.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; nblocks; --nblocks, p += 64) {
        const __m128i abcd_in = abcd, e_in = e0;
        __m128i e1;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
        ni_steps(abcd, e0, e1, m, std::make_integer_sequence<int, 20>{});
        // Step 19 left the A from before the last four rounds in e0; this rotates it into E and
        // adds the block's starting E.
        e0 = _mm_sha1nexte_epu32(e0, e_in);
        abcd = _mm_add_epi32(abcd, abcd_in);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

// CPUID directly: older compilers (the rebuild road's clang among them) know
// no "sha" feature name for __builtin_cpu_supports.
bool have_ni() {
    // Runs CPUID once, on the first call; later calls read the stored answer. SSSE3 is tested
    // because the byte shuffle needs it.
    static const bool yes = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool sse = (c & (1u << 9)) && (c & (1u << 19));  // SSSE3, SSE4.1
        if (!sse || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return (b & (1u << 29)) != 0;  // SHA
    }();
    return yes;
}
#endif

void blocks(uint32_t state[5], const uint8_t* p, size_t nblocks) {
#ifdef KARVO_SHA1_X86
    if (have_ni()) return blocks_ni(state, p, nblocks);
#endif
    sha1_blocks_portable(state, p, nblocks);
}

}  // namespace

void sha1_block(uint32_t state[5], const uint8_t block[64]) {
    if (!state || !block) return;
    blocks(state, block, 1);
}

// A null `data` hashes as an empty message; a null `digest` makes the call do nothing.
void vantoui_sha1_compute(const void* data, size_t size, uint8_t digest[20]) {
    if (!digest) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p) size = 0;
    uint32_t state[5];
    std::memcpy(state, k_initial, sizeof state);
    const size_t whole = size / 64;
    if (whole) blocks(state, p, whole);
    const size_t rest = size % 64;
    uint8_t tail[128] = {};
    if (rest) std::memcpy(tail, p + whole * 64, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8-byte length need 9 bytes: a rest of 55 just fills one block, 56
    // needs a second.
    const size_t tail_len = rest < 56 ? 64 : 128;
    // Widened before multiplying, so a 32-bit size_t does not overflow.
    const uint64_t bits = uint64_t(size) * 8;
    // Stored with the highest byte first: 3 bytes of input are 24 bits, so the last byte is 0x18.
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    blocks(state, tail, tail_len / 64);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i + 0] = uint8_t(state[i] >> 24);
        digest[4 * i + 1] = uint8_t(state[i] >> 16);
        digest[4 * i + 2] = uint8_t(state[i] >> 8);
        digest[4 * i + 3] = uint8_t(state[i]);
    }
}

// `text` needs room for 41 characters. A null digest gives forty zeros; a byte 0xAF becomes "af".
void vantoui_sha1_hex(const uint8_t digest[20], char text[41]) {
    if (!text) return;
    static const char k_digits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        const uint8_t v = digest ? digest[i] : 0;
        text[2 * i] = k_digits[v >> 4];
        text[2 * i + 1] = k_digits[v & 15];
    }
    text[40] = '\0';
}
