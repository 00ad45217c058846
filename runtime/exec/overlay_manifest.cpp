/* Range manifests of overlay shard libraries: the text grammar and the
 * structural rule of one function record. Pure functions over bytes, used
 * by the overlay loader (and fuzzed on their own). A manifest is all or
 * nothing: any fault in any line refuses the whole file. */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/exec/overlay_loader.h"

namespace {

// Turns manifest text into an array of function records, then accepts or refuses the array as a
// whole. An F line opens a record and the R lines after it add code ranges to that record, so line
// order carries meaning; S and P lines and a provenance comment hold for the whole file. A fault
// only sets a flag while the scan goes on, and one block at the end frees the array.
// man_structurally_valid judges a single record, and the parser applies it to the last one.
// Addresses are checked against 8 MB of RAM after the three segment bits are masked off.
constexpr uint32_t kRamLimit = 0x800000u;

bool is_blank(int c) {
    return c == 9 || c == 11 || c == 12 || c == 13 || c == 32;
}

// The top three bits choose the segment: 0x00012340 gives 0, 0x80012340 gives 4 and 0xA0012340
// gives 5, three views of the same physical address.
bool ram_segment(uint32_t a) {
    const uint32_t top = a >> 29;
    return top == 0 || top == 4 || top == 5;
}

// One hex field of 1..max digits, blanks before, a blank or the end after.
bool read_hex(const char*& p, int max_digits, uint64_t* out) {
    while (is_blank((unsigned char)*p)) ++p;
    uint64_t v = 0;
    int n = 0;
    for (;; ++p, ++n) {
        const char c = *p;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // Leading zeros count as digits, so 080010000 is refused as an 8-digit field although its
        // value would fit.
        if (n == max_digits) return false;
        v = (v << 4) | (uint64_t)d;
    }
    if (n == 0) return false;
    if (*p && !is_blank((unsigned char)*p)) return false;
    *out = v;
    return true;
}

bool rest_blank(const char* p) {
    while (*p)
        if (!is_blank((unsigned char)*p++)) return false;
    return true;
}

bool range_contains(uint32_t start, uint32_t len, uint32_t addr) {
    return start <= addr && (uint64_t)addr < (uint64_t)start + len;
}

}  // namespace

extern "C" {

int man_structurally_valid(const OverlayManFunc* f) {
    if (!f || !f->valid || f->nranges < 1 || f->nranges > 16) return 0;
    // The mask covers bits 23 to 28 and the lowest two, so an entry must lie in the first 8 MB of
    // its segment and on a word boundary: 0x80012340 passes, 0x80012342 and 0x80812340 do not.
    if (!ram_segment(f->entry) || (f->entry & 0x1F800003u)) return 0;
    for (int i = 0; i < f->nranges; ++i) {
        const uint32_t s = f->start[i], l = f->len[i];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3) || (l & 3) || l < 4) return 0;
        if ((uint64_t)(s & 0x1FFFFFFFu) + l > kRamLimit) return 0;
        for (int j = 0; j < i; ++j) {
            const uint64_t a0 = f->start[j], a1 = a0 + f->len[j];
            // Ends are exclusive, so ranges may touch: after 0x80010000 with length 0x20, a range
            // starting at 0x80010020 passes and one at 0x8001001C is refused.
            if ((uint64_t)s < a1 && a0 < (uint64_t)s + l) return 0;
        }
    }
    const uint32_t e = f->entry & 0x1FFFFFFFu;
    for (int i = 0; i < f->nranges; ++i) {
        const uint32_t s = f->start[i] & 0x1FFFFFFFu;
        // The whole 4-byte instruction at the entry must fit in one range: a range at 0x10000 of
        // length 8 holds entry 0x10004 but not 0x10008. Both sides are physical because the entry
        // may use another segment than the ranges.
        if (s <= e && (uint64_t)e + 4 <= (uint64_t)s + f->len[i]) return 1;
    }
    return 0;
}

// count and segment must not be null; they are set first, so a refused file leaves 0 and
// 0x80000000 there. The other outs may be null and are zero unless the file is accepted.
OverlayManFunc* overlay_parse_manifest_text(const char* text, size_t size, int* count, uint64_t* pair_id,
                                            int* pair_present, int* provenance, uint32_t* segment) {
    *count = 0;
    *segment = 0x80000000u;
    if (pair_id) *pair_id = 0;
    if (pair_present) *pair_present = 0;
    if (provenance) *provenance = 0;
    int cap = 1024, n = 0;
    OverlayManFunc* out = (OverlayManFunc*)malloc(sizeof(OverlayManFunc) * (size_t)cap);
    if (!out) return nullptr;
    bool bad = false, seen_f = false, seen_s = false, seen_p = false;
    int prov = 0, prov_lines = 0;
    uint32_t seg = 0x80000000u;
    uint64_t pid = 0;
    OverlayManFunc* cur = nullptr;
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && text[end] != '\n') ++end;
        const size_t raw_len = end - pos;
        const char* raw = text + pos;
        pos = end < size ? end + 1 : end;
        if (raw_len == 0) continue;
        bool line_bad = false;
        size_t before_cr = raw_len;
        for (size_t i = 0; i < raw_len; ++i) {
            const unsigned char c = (unsigned char)raw[i];
            // A zero byte would end the copied string early and hide the rest of the line from the
            // field checks. This test also covers lines that are otherwise ignored, such as
            // comments.
            if (c == 0 || c >= 128) line_bad = true;
            if (c == '\r' && before_cr == raw_len) before_cr = i;
        }
        if (line_bad || before_cr > 128) {
            bad = true;
            continue;
        }
        // The limit of 128 counts only up to the first carriage return, so a line with an early
        // one can still be too long for the buffer; 159 bytes and the terminator just fill
        // line[160].
        if (raw_len > 159) {
            bad = true;
            continue;
        }
        char line[160];
        memcpy(line, raw, raw_len);
        line[raw_len] = '\0';
        // A carriage return anywhere makes the line blank.
        for (size_t i = 0; i < raw_len; ++i)
            if (line[i] == '\r') line[i] = ' ';
        static const char kProv[] = "# karvo overlay provenance ";
        size_t plen = raw_len;
        if (plen && raw[plen - 1] == '\r') --plen;
        if (plen > 30 && strncmp(raw, kProv, sizeof kProv - 1) == 0) {
            const char* v = raw + sizeof kProv - 1;
            const size_t vl = plen - (sizeof kProv - 1);
            int p = -1;
            if (vl == 9 && strncmp(v, "hosted-v1", 9) == 0)
                p = 1;
            else if (vl == 9 && strncmp(v, "orphan-v1", 9) == 0)
                p = 2;
            // 0 means no provenance line, 1 or 2 a known value, -1 an unknown one. A second line
            // gives -1 even when it repeats the first.
            prov = ++prov_lines > 1 ? -1 : p;
        }
        const char* p = line;
        while (is_blank((unsigned char)*p)) ++p;
        const char kind = *p;
        // A letter counts only when it stands alone, so a line starting with "Foo" is skipped like
        // a comment and does not refuse the file.
        if (!(kind == 'F' || kind == 'P' || kind == 'R' || kind == 'S') ||
            !(p[1] == '\0' || is_blank((unsigned char)p[1])))
            continue;
        ++p;
        uint64_t a = 0, b = 0;
        switch (kind) {
            case 'S':
                // The segment must be settled before the first F line, because each entry is
                // compared with it as it is read.
                if (seen_s || seen_f || !read_hex(p, 8, &a) || !rest_blank(p) ||
                    !(a == 0 || a == 0x80000000u || a == 0xA0000000u)) {
                    bad = true;
                    break;
                }
                seen_s = true;
                seg = (uint32_t)a;
                break;
            case 'P':
                if (seen_p || !read_hex(p, 16, &a) || !rest_blank(p)) {
                    bad = true;
                    break;
                }
                seen_p = true;
                pid = a;
                break;
            case 'F':
                if (!read_hex(p, 8, &a) || !read_hex(p, 8, &b) || !rest_blank(p) ||
                    ((uint32_t)a & 0xE0000000u) != seg) {
                    bad = true;
                    cur = nullptr;
                    break;
                }
                if (n == cap) {
                    OverlayManFunc* grown =
                        (OverlayManFunc*)realloc(out, sizeof(OverlayManFunc) * (size_t)cap * 2);
                    if (!grown) {
                        pos = size;  // allocation failure: keep what was read
                        break;
                    }
                    // realloc may have moved the records, which leaves cur pointing into the old
                    // block until it is set again just below.
                    out = grown;
                    cap *= 2;
                }
                seen_f = true;
                cur = &out[n++];
                memset(cur, 0, sizeof *cur);
                cur->entry = (uint32_t)a;
                cur->crc = (uint32_t)b;
                cur->valid = 1;
                break;
            case 'R':
                if (!read_hex(p, 8, &a) || !read_hex(p, 8, &b) || !rest_blank(p)) {
                    bad = true;
                    break;
                }
                if (!seen_f) break;  // before the first function: ignored
                // A seventeenth range would run past start[16] and len[16], so it refuses the
                // file.
                if (!cur || b == 0 || cur->nranges >= 16) {
                    bad = true;
                    break;
                }
                cur->start[cur->nranges] = (uint32_t)a;
                cur->len[cur->nranges] = (uint32_t)b;
                ++cur->nranges;
                break;
        }
    }
    // n == 0 has to be tested before out[n - 1] is formed. The loop below then asks every record
    // for a range, for ranges inside RAM and for an entry inside one of them.
    bool reject = bad || n == 0 || !man_structurally_valid(&out[n - 1]);
    for (int i = 0; i < n && !reject; ++i) {
        const OverlayManFunc& f = out[i];
        if (f.nranges < 1) reject = true;
        const uint32_t e = f.entry & 0x1FFFFFFFu;
        bool inside = false;
        for (int k = 0; k < f.nranges; ++k) {
            const uint32_t s = f.start[k] & 0x1FFFFFFFu;
            if (s >= kRamLimit || (uint64_t)s + f.len[k] > kRamLimit) reject = true;
            if (range_contains(s, f.len[k], e)) inside = true;
        }
        if (!inside) reject = true;
    }
    if (!reject) {  // no two records share a physical entry
        std::vector<uint32_t> entries((size_t)n);
        for (int i = 0; i < n; ++i) entries[(size_t)i] = out[i].entry & 0x1FFFFFFFu;
        std::sort(entries.begin(), entries.end());
        reject = std::adjacent_find(entries.begin(), entries.end()) != entries.end();
    }
    if (reject) {
        free(out);
        return nullptr;
    }
    *count = n;
    *segment = seg;
    if (pair_id) *pair_id = pid;
    // Presence is reported apart from the id because "P 0" is a legal line and gives id 0.
    if (pair_present) *pair_present = seen_p ? 1 : 0;
    if (provenance) *provenance = prov;
    return out;
}

}  // extern "C"
