#include "launcher/ips_patch.h"

#include <cstdlib>
#include <cstring>

#include "launcher/crc32.h"
#include "runtime/core/crc32.h"

#ifdef __linux__
#include <sys/mman.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool starts_with(const uint8_t* p, size_t size, const char* magic) {
    const size_t n = std::strlen(magic);
    return size >= n && std::memcmp(p, magic, n) == 0;
}

uint64_t load_be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A malloc'd image; freed unless handed over.
struct Image {
    uint8_t* data = nullptr;
    uint64_t size = 0;

    ~Image() { std::free(data); }

    bool allocate(uint64_t cap) {
#ifdef __linux__
        // A large image is written once from end to end: in whole huge pages
        // it takes one fault per 2 MiB instead of one per 4 KiB, the first
        // and last pieces included.
        const uint64_t huge = uint64_t(2) << 20;
        if (cap >= (uint64_t(32) << 20)) {
            const uint64_t whole = (cap + huge - 1) & ~(huge - 1);
            data = static_cast<uint8_t*>(std::aligned_alloc(size_t(huge), size_t(whole)));
            if (data) {
                madvise(data, size_t(whole), MADV_HUGEPAGE);
                return true;
            }
        }
#endif
        data = static_cast<uint8_t*>(std::malloc(size_t(cap)));
        if (!data) return false;
#ifdef __linux__
        if (cap >= (uint64_t(4) << 20)) {
            const uintptr_t from = (uintptr_t(data) + huge - 1) & ~uintptr_t(huge - 1);
            const uintptr_t to = (uintptr_t(data) + uintptr_t(cap)) & ~uintptr_t(huge - 1);
            if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
        }
#endif
        return true;
    }

    void hand_over(uint8_t** out, size_t* out_size) {
        *out = data;
        *out_size = size_t(size);
        data = nullptr;
    }
};

// The checks both patchers make first: somewhere to hand the image to, a
// source that is there when it has bytes, and a patch longer than `shortest`.
bool usable(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
            size_t shortest, uint8_t** out, size_t* out_size) {
    return out && out_size && (source || !source_size) && patch && patch_size > shortest;
}

}  // namespace

int ips_detect_format(const uint8_t* patch, size_t patch_size) {
    if (!patch || patch_size < 4) return kRomPatchNone;
    if (patch_size > 4 && starts_with(patch, patch_size, "PATCH")) return kRomPatchIps;
    if (patch_size > 4 && starts_with(patch, patch_size, "IPS32")) return kRomPatchIps32;
    if (starts_with(patch, patch_size, "BPS1")) return kRomPatchBps;
    return kRomPatchNone;
}

namespace {

// Walks the IPS records from offset 5 to the end marker (or the patch's end),
// calling record(offset, data or null, count, fill) for each; false when a
// record is cut short.
template <typename Record>
bool walk_ips(const uint8_t* patch, uint64_t n, int offset_len, Record record) {
    // The end marker read as an offset: "EOF" or "EEOF".
    const uint64_t marker = offset_len == 3 ? 0x454F46u : 0x45454F46u;
    uint64_t pos = 5;
    while (n - pos >= uint64_t(offset_len)) {
        const uint64_t at = load_be(patch + pos, offset_len);
        if (at == marker) break;
        pos += uint64_t(offset_len);
        if (n - pos < 2) return false;
        const uint64_t len = load_be(patch + pos, 2);
        pos += 2;
        if (len) {
            if (n - pos < len) return false;
            if (!record(at, patch + pos, len, uint8_t(0))) return false;
            pos += len;
        } else {
            if (n - pos < 3) return false;
            if (!record(at, nullptr, load_be(patch + pos, 2), patch[pos + 2])) return false;
            pos += 3;
        }
    }
    return true;
}

}  // namespace

int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              uint8_t** out, size_t* out_size) {
    if (!usable(source, source_size, patch, patch_size, 4, out, out_size)) return 0;
    int offset_len;
    if (starts_with(patch, patch_size, "PATCH"))
        offset_len = 3;
    else if (starts_with(patch, patch_size, "IPS32"))
        offset_len = 4;
    else
        return 0;
    if (patch_size < size_t(5 + offset_len)) return 0;  // header and end marker
    if (source_size > kRomPatchMaxOutput) return 0;

    // A first walk checks every record and finds the final size, so the image
    // is allocated once: growing it record by record would copy it again on
    // every doubling. The output never shrinks, and what lies between the
    // source's end and a later record is zero.
    uint64_t size = source_size;
    const bool ok =
        walk_ips(patch, patch_size, offset_len, [&](uint64_t at, const uint8_t*, uint64_t count, uint8_t) {
            const uint64_t end = at + count;
            if (end > kRomPatchMaxOutput) return false;
            if (end > size) size = end;
            return true;
        });
    if (!ok) return 0;
    Image img;
    if (!img.allocate(size ? size : 4096)) return 0;
    // The base image (the source, then zeros) is laid down just ahead of the
    // records, so each record lands on bytes still in cache. Base bytes only
    // ever go past what was laid already, never over a record's bytes.
    uint64_t laid = 0;
    auto lay = [&](uint64_t upto) {
        if (upto <= laid) return;
        const uint64_t copy_end = upto < source_size ? upto : source_size;
        if (copy_end > laid) std::memcpy(img.data + laid, source + laid, size_t(copy_end - laid));
        const uint64_t zero_from = laid > source_size ? laid : source_size;
        if (upto > zero_from) std::memset(img.data + zero_from, 0, size_t(upto - zero_from));
        laid = upto;
    };
    const uint64_t window = 256 * 1024;
    walk_ips(patch, patch_size, offset_len,
             [&](uint64_t at, const uint8_t* data, uint64_t count, uint8_t fill) {
                 const uint64_t ahead = size - laid < window ? size : laid + window;
                 if (at + count > laid) lay(at + count > ahead ? at + count : ahead);
                 if (data)
                     std::memcpy(img.data + at, data, size_t(count));
                 else if (count)
                     std::memset(img.data + at, fill, size_t(count));
                 return true;
             });
    lay(size);
    img.size = size;
    img.hand_over(out, out_size);
    return 1;
}

namespace {

// Reads a BPS number that must end before the footer.
bool read_number(const uint8_t* patch, uint64_t footer, uint64_t& pos, uint64_t& value) {
    uint64_t v = 0, shift = 1;
    for (int i = 0; i < 10; ++i) {
        if (pos >= footer) return false;
        const uint8_t x = patch[pos++];
        uint64_t part;
        if (__builtin_mul_overflow(uint64_t(x & 0x7F), shift, &part) || __builtin_add_overflow(v, part, &v))
            return false;
        if (x & 0x80) {
            value = v;
            return true;
        }
        if (__builtin_mul_overflow(shift, uint64_t(128), &shift) || __builtin_add_overflow(v, shift, &v))
            return false;
    }
    return false;
}

// Moves a copy cursor by a signed delta (low bit: backwards).
bool move_cursor(uint64_t& cursor, uint64_t d) {
    const uint64_t delta = d >> 1;
    if (d & 1) {
        if (delta > cursor) return false;
        cursor -= delta;
        return true;
    }
    return !__builtin_add_overflow(cursor, delta, &cursor);
}

// CRC-32 registers as polynomials (bit 31 is x^0): the product of two is what
// moving a register past zero bytes needs, so a register can be carried over
// a stretch without reading it.
constexpr uint32_t kPoly = 0xEDB88320u;

struct ZeroByteTables {
    uint32_t t[4][256];  // t[k][n]: a register holding only byte n at byte k, moved past four zero bytes
    constexpr ZeroByteTables() : t{} {
        uint32_t one[256] = {};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int b = 0; b < 8; ++b) c = c & 1 ? (c >> 1) ^ kPoly : c >> 1;
            one[n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n) {
            for (int k = 0; k < 4; ++k) {
                uint32_t v = n << (8 * k);
                for (int z = 0; z < 4; ++z) v = (v >> 8) ^ one[v & 0xFF];
                t[k][n] = v;
            }
        }
    }
};
constexpr ZeroByteTables kZero4{};

uint32_t mul_mod_portable(uint32_t a, uint32_t b) {
    uint32_t p = 0;
    for (uint32_t m = 1u << 31; m; m >>= 1) {
        if (a & m) p ^= b;
        b = b & 1 ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

#if defined(__x86_64__)
__attribute__((target("pclmul,sse4.1"))) uint32_t mul_mod_clmul(uint32_t a, uint32_t b) {
    const __m128i x = _mm_clmulepi64_si128(_mm_cvtsi32_si128(int(a)), _mm_cvtsi32_si128(int(b)), 0);
    const uint64_t v = uint64_t(_mm_cvtsi128_si64(x)) << 1;  // bit 63 is x^0
    const uint32_t lo = uint32_t(v);                         // the part from x^32 up
    return uint32_t(v >> 32) ^ kZero4.t[0][lo & 0xFF] ^ kZero4.t[1][(lo >> 8) & 0xFF] ^
           kZero4.t[2][(lo >> 16) & 0xFF] ^ kZero4.t[3][lo >> 24];
}
#endif

using MulMod = uint32_t (*)(uint32_t, uint32_t);

MulMod pick_mul_mod() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) return mul_mod_clmul;
#endif
    return mul_mod_portable;
}

// x^(2^k) for k = 0..31.
struct PowersOfX {
    uint32_t p[32];
    explicit PowersOfX(MulMod mul) {
        p[0] = 1u << 30;
        for (int k = 1; k < 32; ++k) p[k] = mul(p[k - 1], p[k - 1]);
    }
};

// The source and target CRC registers of a BPS patch. Most of a target is
// often the source's next bytes in the same order; such a piece is summed
// once and the target register is carried past it by a shift, done only when
// the target next takes bytes of its own (the registers differ by `delta_`
// moved past `pending_` bytes).
class TwinCrc {
public:
    TwinCrc() : mul_(pick_mul_mod()), powers_(mul_) {}

    void both(const uint8_t* p, size_t n) {
        if (!pending_) delta_ = target_ ^ source_;
        source_ = crc32_update(source_, p, n);
        pending_ += n;
    }
    void target(const uint8_t* p, size_t n) {
        settle();
        target_ = crc32_update(target_, p, n);
    }
    void source(const uint8_t* p, size_t n) {
        settle();
        source_ = crc32_update(source_, p, n);
    }
    uint32_t source_crc() const { return ~source_; }
    uint32_t target_crc() {
        settle();
        return ~target_;
    }

private:
    void settle() {
        if (!pending_) return;
        target_ = (delta_ ? mul_(x_to_bytes(pending_), delta_) : 0) ^ source_;
        pending_ = 0;
    }
    // x^(8 n): the factor that moves a register past n zero bytes.
    uint32_t x_to_bytes(uint64_t n) {
        if (n == memo_n_) return memo_x_;
        uint32_t x = 1u << 31;
        const uint64_t key = n;
        for (int k = 3; n && k < 32; ++k, n >>= 1)
            if (n & 1) x = mul_(powers_.p[k], x);
        memo_n_ = key;
        memo_x_ = x;
        return x;
    }

    MulMod mul_;
    PowersOfX powers_;
    uint32_t source_ = 0xFFFFFFFFu, target_ = 0xFFFFFFFFu, delta_ = 0;
    uint64_t pending_ = 0;
    uint64_t memo_n_ = 0;
    uint32_t memo_x_ = 1u << 31;
};

}  // namespace

int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              uint8_t** out, size_t* out_size) {
    if (!usable(source, source_size, patch, patch_size, 18, out, out_size)) return 0;
    if (!starts_with(patch, patch_size, "BPS1")) return 0;
    const uint64_t footer = patch_size - 12;
    const uint32_t source_crc = load_le32(patch + footer);
    const uint32_t target_crc = load_le32(patch + footer + 4);
    const uint32_t patch_crc = load_le32(patch + footer + 8);
    if (vantoui_crc32_compute(patch, patch_size - 4) != patch_crc) return 0;

    uint64_t pos = 4, src_size, tgt_size, meta_size;
    if (!read_number(patch, footer, pos, src_size) || !read_number(patch, footer, pos, tgt_size) ||
        !read_number(patch, footer, pos, meta_size))
        return 0;
    if (src_size != source_size) return 0;
    if (meta_size > footer - pos) return 0;
    pos += meta_size;
    if (tgt_size > kRomPatchMaxOutput) return 0;

    if (tgt_size == 0) {
        if (vantoui_crc32_compute(source, source_size) != source_crc) return 0;
        if (pos != footer || target_crc != vantoui_crc32_compute(nullptr, 0)) return 0;
        Image img;
        if (!img.allocate(1)) return 0;
        img.hand_over(out, out_size);
        return 1;
    }
    Image img;
    if (!img.allocate(tgt_size)) return 0;
    uint8_t* t = img.data;

    // Both CRCs are taken as the image is written, a cache-sized piece at a
    // time, instead of in passes of their own. The source is summed in order
    // up to `summed`; a read of its next bytes is summed once for both, and
    // the stretches no action reads in order are summed as the reads pass
    // them (and the rest at the end).
    TwinCrc crc;
    uint64_t summed = 0;
    const uint64_t piece = 64 * 1024;
    auto copy_own = [&](uint64_t at, const uint8_t* from, uint64_t len) {
        for (uint64_t off = 0; off < len; off += piece) {
            const size_t n = size_t(len - off < piece ? len - off : piece);
            std::memcpy(t + at + off, from + off, n);
            crc.target(t + at + off, n);
        }
    };
    auto sum_source_to = [&](uint64_t end) {
        while (summed < end) {
            const size_t n = size_t(end - summed < piece ? end - summed : piece);
            crc.source(source + summed, n);
            summed += n;
        }
    };
    // `in_order`: the action reads the source at the output position, so the
    // bytes before it are summed first.
    auto copy_source = [&](uint64_t at, uint64_t from, uint64_t len, bool in_order) {
        if (in_order && from > summed) sum_source_to(from);
        if (from > summed || from + len <= summed) {
            copy_own(at, source + from, len);
            return;
        }
        const uint64_t head = summed - from;
        copy_own(at, source + from, head);
        for (uint64_t off = head; off < len; off += piece) {
            const size_t n = size_t(len - off < piece ? len - off : piece);
            std::memcpy(t + at + off, source + from + off, n);
            crc.both(t + at + off, n);
        }
        summed = from + len;
    };

    uint64_t done = 0, src_cursor = 0, tgt_cursor = 0;
    while (done < tgt_size) {
        uint64_t n;
        if (!read_number(patch, footer, pos, n)) return 0;
        const uint64_t len = (n >> 2) + 1;
        if (len > tgt_size - done) return 0;
        switch (n & 3) {
            case 0:  // source read: the source bytes at the output position
                if (done > source_size || len > source_size - done) return 0;
                copy_source(done, done, len, true);
                break;
            case 1:  // target read: literal bytes from the patch
                if (len > footer - pos) return 0;
                copy_own(done, patch + pos, len);
                pos += len;
                break;
            case 2: {  // source copy
                uint64_t d;
                if (!read_number(patch, footer, pos, d) || !move_cursor(src_cursor, d)) return 0;
                if (src_cursor > source_size || len > source_size - src_cursor) return 0;
                copy_source(done, src_cursor, len, false);
                src_cursor += len;
                break;
            }
            default: {  // target copy: may overlap what it writes, repeating it
                uint64_t d;
                if (!read_number(patch, footer, pos, d) || !move_cursor(tgt_cursor, d)) return 0;
                if (tgt_cursor >= done) return 0;
                const uint64_t gap = done - tgt_cursor;
                if (gap >= len) {
                    copy_own(done, t + tgt_cursor, len);
                } else {
                    // Byte by byte this repeats the last `gap` bytes, so after
                    // the first period each pass doubles what is already there.
                    std::memcpy(t + done, t + tgt_cursor, size_t(gap));
                    uint64_t copied = gap;
                    while (copied < len) {
                        const uint64_t chunk = copied < len - copied ? copied : len - copied;
                        std::memcpy(t + done + copied, t + done, size_t(chunk));
                        copied += chunk;
                    }
                    crc.target(t + done, size_t(len));
                }
                tgt_cursor += len;
                break;
            }
        }
        done += len;
    }
    if (pos != footer) return 0;
    sum_source_to(source_size);
    if (crc.source_crc() != source_crc) return 0;
    if (crc.target_crc() != target_crc) return 0;
    img.size = tgt_size;
    img.hand_over(out, out_size);
    return 1;
}

int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** out, size_t* out_size) {
    if (patch && patch_size >= 4 && ips_detect_format(patch, patch_size) == kRomPatchBps)
        return bps_apply(source, source_size, patch, patch_size, out, out_size);
    return ips_apply(source, source_size, patch, patch_size, out, out_size);
}
