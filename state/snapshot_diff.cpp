// Section-by-section snapshot comparison for tests and diagnostics (see the
// header). Parses the section records itself, so a snapshot the loader would
// refuse for this machine (another BIOS, another entry point) still compares.
#include "state/snapshot_diff.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "runtime/devices/spu.h"
#include "state/boot_state.h"

namespace snapshot_diff {

namespace {

// Assembles the value byte by byte, low byte first, so p needs no alignment and the host's byte
// order does not matter: 01 02 00 00 gives 513. The caller must have checked that four bytes are
// there.
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void set_error(std::string* error, const std::string& why) {
    if (error) *error = why;
}

// Turns a byte offset inside a section into a readable position. An empty result means the id has
// no naming rule or the SPU lookup found no field; describe then leaves out the parentheses.
std::string field_of(uint32_t id, const std::vector<uint8_t>& bytes, uint64_t offset) {
    char buf[96];
    if (id == 9 && spu_snapshot_field_at(uint32_t(bytes.size()), uint32_t(offset), buf, sizeof buf)) return buf;
    // The CPU record is read as 131 words, 524 bytes: 32 general registers, pc, hi, lo, 32 cop0,
    // 32 GTE data and 32 GTE control. Offset 140 is word 35 and so cop0[0]. Later offsets get no
    // name.
    if (id == 1 && offset < 524) {
        const uint32_t w = uint32_t(offset / 4);
        if (w < 32) std::snprintf(buf, sizeof buf, "r%u", w);
        else if (w == 32) std::snprintf(buf, sizeof buf, "pc");
        else if (w == 33) std::snprintf(buf, sizeof buf, "hi");
        else if (w == 34) std::snprintf(buf, sizeof buf, "lo");
        else if (w < 67) std::snprintf(buf, sizeof buf, "cop0[%u]", w - 35);
        else if (w < 99) std::snprintf(buf, sizeof buf, "gte data[%u]", w - 67);
        else std::snprintf(buf, sizeof buf, "gte ctrl[%u]", w - 99);
        return buf;
    }
    if (id == 8) {
        // A VRAM row is 2048 bytes of 16-bit pixels, so offset 4100 is row 2, x 2.
        std::snprintf(buf, sizeof buf, "row %u x %u", uint32_t(offset / 2048), uint32_t(offset % 2048 / 2));
        return buf;
    }
    if (id == 2 || id == 3 || id == 10) {
        std::snprintf(buf, sizeof buf, "0x%06X", uint32_t(offset));
        return buf;
    }
    return {};
}

}  // namespace

// Walks the records in file order and appends each one, inflated where needed. On failure, out
// still holds the sections read before the bad one, so callers must go by the return value. Both
// out and error may be null.
bool split(const uint8_t* data, size_t size, std::vector<Section>* out, std::string* error) {
    if (out) out->clear();
    if (!data || size < BOOT_STATE_HEADER_BYTES) {
        set_error(error, "shorter than a snapshot header");
        return false;
    }
    if (rd32(data) != BOOT_STATE_MAGIC) {
        set_error(error, "not a snapshot (magic)");
        return false;
    }
    const uint32_t count = rd32(data + 28);
    size_t off = BOOT_STATE_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        // off never exceeds size here, since the header check and the length check below both hold
        // it in range, so the subtraction cannot wrap. It also bounds the loop when count is far
        // too large, because each record uses up at least 16 bytes.
        if (size - off < 16) {
            set_error(error, "section " + std::to_string(i) + " header runs past the end");
            return false;
        }
        const uint8_t* h = data + off;
        const uint32_t id = rd32(h), flag = rd32(h + 4);
        const uint64_t len = uint64_t(rd32(h + 8)) | uint64_t(rd32(h + 12)) << 32;
        off += 16;
        // Comparing len with what is left, instead of adding it to off, avoids overflow for huge
        // 64-bit lengths.
        if (len > size - off || flag > 1) {
            set_error(error, "section " + std::to_string(i) + " (id " + std::to_string(id) + ") is malformed");
            return false;
        }
        Section s;
        s.id = id;
        if (flag == 0) {
            s.bytes.assign(data + off, data + off + len);
        } else {
            // A compressed payload starts with its inflated size in four bytes, followed by the
            // zlib stream. The size is checked against the cap before the resize, so a corrupt
            // value cannot trigger a huge allocation.
            const uint32_t raw = len >= 4 ? rd32(data + off) : 0;
            if (len < 4 || raw > BOOT_STATE_MAX_BYTES) {
                set_error(error, "section id " + std::to_string(id) + " has a bad compressed length");
                return false;
            }
            s.bytes.resize(raw);
            uLongf got = raw;
            // A stream longer than raw makes uncompress fail, while a shorter one succeeds with a
            // smaller got, hence the second test.
            if (uncompress(s.bytes.data(), &got, data + off + 4, uLong(len - 4)) != Z_OK || got != raw) {
                set_error(error, "section id " + std::to_string(id) + " does not inflate");
                return false;
            }
        }
        off += size_t(len);
        if (out) out->push_back(std::move(s));
    }
    return true;
}

std::string section_name(uint32_t id) {
    static const char* const names[] = {nullptr, "cpu",   "ram",  "scratchpad", "irq",   "timers", "clock",
                                        "gpu",   "vram",  "spu",  "spu_ram",    "cdrom", "dma",    "sio",
                                        "dirty", "mdec",  "icache", "mod_memory", "game_started",
                                        "cycle_scale", "cpu_timing", "cd_audio", "spu_output"};
    // Index 0 is a null placeholder, so id 0 and ids past the table come out as "id0" or "id23".
    if (id < sizeof names / sizeof names[0] && names[id]) return names[id];
    return "id" + std::to_string(id);
}

// Pairs the sections of a and b by id, whatever their order, and reports only those that differ:
// first a's in file order, then those found only in b. A parse failure also returns an empty list,
// which describe would print as "equal", so check ok first.
std::vector<Difference> compare(const uint8_t* a, size_t an, const uint8_t* b, size_t bn, bool* ok,
                                std::string* error) {
    std::vector<Difference> diffs;
    std::vector<Section> sa, sb;
    std::string why;
    // b is not parsed once a has failed, so why holds the first failure.
    const bool parsed = split(a, an, &sa, &why) && split(b, bn, &sb, &why);
    if (ok) *ok = parsed;
    if (!parsed) {
        set_error(error, why);
        return diffs;
    }
    // Marks the sections of b already paired, so that repeated ids match first with first and
    // second with second, and leftovers are reported as missing from a.
    std::vector<bool> matched(sb.size(), false);
    for (const Section& x : sa) {
        const Section* y = nullptr;
        for (size_t j = 0; j < sb.size(); ++j)
            if (!matched[j] && sb[j].id == x.id) {
                matched[j] = true;
                y = &sb[j];
                break;
            }
        Difference d;
        d.id = x.id;
        d.len_a = x.bytes.size();
        if (!y) {
            d.missing_b = true;
            diffs.push_back(d);
            continue;
        }
        d.len_b = y->bytes.size();
        const size_t common = std::min(x.bytes.size(), y->bytes.size());
        bool first = true;
        for (size_t k = 0; k < common; ++k) {
            if (x.bytes[k] == y->bytes[k]) continue;
            if (first) d.first = k;
            first = false;
            ++d.bytes;
        }
        if (d.bytes == 0 && d.len_a == d.len_b) continue;
        // One section is a prefix of the other, so the difference starts where the shorter one
        // ends: lengths 8 and 12 with equal bytes give 8.
        if (d.bytes == 0) d.first = common;
        d.field = field_of(x.id, x.bytes, d.first);
        // Small records: the differing words themselves.
        if (d.len_a == d.len_b && d.len_a <= 64) {
            // Each differing word is added as offset and both values in decimal, for example "@4
            // 7/9 @12 0/1".
            for (size_t k = 0; k + 4 <= common; k += 4) {
                const uint32_t wa = rd32(&x.bytes[k]), wb = rd32(&y->bytes[k]);
                if (wa == wb) continue;
                char w[64];
                std::snprintf(w, sizeof w, "%s@%zu %u/%u", d.detail.empty() ? "" : " ", k, wa, wb);
                d.detail += w;
            }
        }
        diffs.push_back(d);
    }
    for (size_t j = 0; j < sb.size(); ++j)
        if (!matched[j]) {
            Difference d;
            d.id = sb[j].id;
            d.missing_a = true;
            d.len_b = sb[j].bytes.size();
            diffs.push_back(d);
        }
    return diffs;
}

std::string describe(const std::vector<Difference>& diffs) {
    if (diffs.empty()) return "equal";
    std::string s;
    for (const Difference& d : diffs) {
        char line[256];
        const std::string name = section_name(d.id) + "(" + std::to_string(d.id) + ")";
        // Missing sections must be tested first: they have no differing bytes and usually unequal
        // lengths, so the next branch would report them as a mere length change.
        if (d.missing_a || d.missing_b) {
            std::snprintf(line, sizeof line, "%s only in %s\n", name.c_str(), d.missing_a ? "b" : "a");
        } else if (d.len_a != d.len_b && d.bytes == 0) {
            std::snprintf(line, sizeof line, "%s length %llu against %llu\n", name.c_str(),
                          (unsigned long long)d.len_a, (unsigned long long)d.len_b);
        } else {
            std::snprintf(line, sizeof line, "%s len %llu: %llu bytes differ from %llu%s%s%s%s%s\n", name.c_str(),
                          (unsigned long long)d.len_a, (unsigned long long)d.bytes, (unsigned long long)d.first,
                          d.field.empty() ? "" : " (", d.field.c_str(), d.field.empty() ? "" : ")",
                          d.detail.empty() ? "" : "; words ", d.detail.c_str());
        }
        s += line;
    }
    return s;
}

}  // namespace snapshot_diff
