// Our own ZIP reader and raw DEFLATE decoder: stored and deflated entries
// only, no encryption, no multi-volume or 64-bit extensions. The archive is
// one buffer in memory; every size and offset is summed in 64 bits so that a
// hostile directory cannot wrap around.
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

#include "mods/mod_packages.h"
#include "runtime/core/crc32.h"

namespace KarvoV4 {

namespace fs = std::filesystem;

namespace {

// Compared with the running sum of the sizes the directory claims, so an archive is refused before
// any entry is expanded. The value is 256 MiB.
constexpr uint64_t k_archive_total_limit = 268435456;
constexpr uint64_t k_end_search = 65557;  // 22 + the largest comment
constexpr uint32_t k_max_entries = 4096;

// The length tables are indexed by symbol minus 257, the distance tables by the distance symbol
// itself. The result is the base plus the value of that many extra bits.
const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Code length lengths arrive in this order rather than by symbol, so a block may stop early and
// leave the tail at zero.
const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Assembled byte by byte, so neither alignment nor the host's byte order matters. Callers check
// bounds first.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Always returns false, so a caller can record the message and leave in one statement. A null
// error pointer just drops the message.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Takes `count` bits (at most 32), least significant first.
bool take_bits(DeflateBits& in, unsigned count, uint32_t& out) {
    // Bytes are loaded only while too few bits are held. At most 31 bits are present before a
    // load, so the 64-bit buffer cannot overflow. A count of 0 loads nothing and yields 0, which
    // the symbols without extra bits rely on.
    while (in.bit_count < count) {
        if (in.cursor >= in.end) return false;
        in.bit_buffer |= uint64_t(*in.cursor++) << in.bit_count;
        in.bit_count += 8;
    }
    // The mask is built in 64 bits because a 32-bit shift by 32 would be undefined.
    out = uint32_t(in.bit_buffer & ((uint64_t(1) << count) - 1));
    in.bit_buffer >>= count;
    in.bit_count -= count;
    return true;
}

// Decodes symbols until the end-of-block symbol 256. It appends to what earlier blocks produced,
// so a distance may reach back across block boundaries.
bool decode_block(DeflateBits& in, const DeflateHuffman& lit, const DeflateHuffman& dist, size_t expected,
                  std::vector<uint8_t>& out) {
    for (;;) {
        uint16_t sym = 0;
        if (!decode_symbol(in, lit, sym)) return false;
        if (sym < 256) {
            if (out.size() >= expected) return false;
            out.push_back(uint8_t(sym));
            continue;
        }
        if (sym == 256) return true;
        // The fixed table also has codes for 286 and 287, which would index past the length
        // tables.
        if (sym > 285) return false;
        uint32_t extra = 0;
        if (!take_bits(in, length_extra[sym - 257], extra)) return false;
        // For example, symbol 265 gives index 8: base 11 plus one extra bit, so a length of 11 or
        // 12.
        const size_t length = length_base[sym - 257] + extra;
        uint16_t dsym = 0;
        // Distance symbols 30 and 31 can be decoded but have no table entry.
        if (!decode_symbol(in, dist, dsym) || dsym > 29) return false;
        if (!take_bits(in, distance_extra[dsym], extra)) return false;
        const size_t distance = distance_base[dsym] + extra;
        // The first test keeps the subtraction below from wrapping under zero; the second keeps
        // the output within the expected size.
        if (distance > out.size() || out.size() + length > expected) return false;
        size_t from = out.size() - distance;
        // Copied one byte at a time because source and target may overlap: distance 1 with length
        // 5 repeats the last byte five times, reading bytes this loop has just written.
        for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
    }
}

}  // namespace

// The normalised entry name: "." steps and doubled slashes gone, no trailing slash.
std::string archive_entry_path(const std::string& name) {
    // For example, "a//./b/" becomes "a/b". A ".." step is kept as it is, so this does not replace
    // the check on unsafe names.
    std::string s = name;
    if (!s.empty() && s.back() == '/') s.pop_back();
    std::string out;
    size_t at = 0;
    while (at <= s.size()) {
        size_t next = s.find('/', at);
        if (next == std::string::npos) next = s.size();
        const std::string part = s.substr(at, next - at);
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        at = next + 1;
    }
    return out;
}

// Turns code lengths into a canonical table: how many codes each length has, and the used symbols
// sorted by length, then by symbol number. decode_symbol needs nothing else, as the codes follow
// from the counts.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table) {
    for (uint16_t& c : table.count) c = 0;
    table.symbols.clear();
    for (uint8_t len : lengths) {
        // Also keeps the length within the 16 slots of the offset array below.
        if (len > 15) return false;
        ++table.count[len];
    }
    if (table.count[0] == lengths.size()) return false;
    // Tracks how many codes of the current length are still free. Lengths {1, 1, 1} give 2 - 3 =
    // -1, more codes than exist, and are refused. Leftover free codes are accepted here;
    // decode_symbol fails if the input uses one.
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= table.count[len];
        if (left < 0) return false;
    }
    // Start of each length's run in symbols. Lengths {2, 1, 3, 3} give offsets 0, 1 and 2 for
    // lengths 1 to 3, and symbols {1, 0, 2, 3}.
    uint16_t offset[16] = {};
    for (int len = 1; len < 15; ++len) offset[len + 1] = uint16_t(offset[len] + table.count[len]);
    table.symbols.assign(lengths.size() - table.count[0], 0);
    for (size_t sym = 0; sym < lengths.size(); ++sym)
        if (lengths[sym]) table.symbols[offset[lengths[sym]]++] = uint16_t(sym);
    return true;
}

// Huffman codes are packed from their top bit down, unlike the plain numbers take_bits returns, so
// the code grows one bit at a time. Here first is the lowest code of the current length and index
// is where that length's symbols begin. With the lengths {2, 1, 3, 3}, bits 1, 1, 0 reach code 6
// at length 3, where first is 6 and index is 2, giving symbol 2.
bool decode_symbol(DeflateBits& in, const DeflateHuffman& table, uint16_t& symbol) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        uint32_t bit = 0;
        if (!take_bits(in, 1, bit)) return false;
        code |= int(bit);
        const int count = table.count[len];
        if (code - first < count) {
            const size_t at = size_t(index + code - first);
            if (at >= table.symbols.size()) return false;
            symbol = table.symbols[at];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return false;
}

// Succeeds only if the output is exactly expected bytes long. On failure, out may hold a partial
// result.
bool inflate_deflate(const uint8_t* input, size_t input_size, size_t expected, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(expected);
    DeflateBits in;
    in.cursor = input;
    in.end = input + input_size;
    DeflateHuffman lit, dist;
    for (;;) {
        uint32_t final_block = 0, type = 0;
        if (!take_bits(in, 1, final_block) || !take_bits(in, 2, type)) return false;
        if (type == 0) {
            // A stored block's length fields start on a byte boundary, so the rest of the current
            // byte is dropped. If the 3 header bits opened a byte, 5 bits go.
            in.bit_buffer >>= in.bit_count % 8;
            in.bit_count -= in.bit_count % 8;
            uint32_t len = 0, nlen = 0;
            if (!take_bits(in, 16, len) || !take_bits(in, 16, nlen)) return false;
            // The second field is the complement of the first, so the two add up to 0xFFFF: 5
            // pairs with 65530.
            if (len + nlen != 0xFFFF || out.size() + len > expected) return false;
            // Whole bytes still held in the bit buffer come first.
            while (len && in.bit_count >= 8) {
                out.push_back(uint8_t(in.bit_buffer));
                in.bit_buffer >>= 8;
                in.bit_count -= 8;
                --len;
            }
            if (size_t(in.end - in.cursor) < len) return false;
            out.insert(out.end(), in.cursor, in.cursor + len);
            in.cursor += len;
        } else if (type == 1) {
            std::vector<uint8_t> lengths(288);
            for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            std::vector<uint8_t> dlengths(32, 5);
            if (!build_huffman(lengths, lit) || !build_huffman(dlengths, dist)) return false;
            if (!decode_block(in, lit, dist, expected, out)) return false;
        } else if (type == 2) {
            uint32_t hlit = 0, hdist = 0, hclen = 0;
            if (!take_bits(in, 5, hlit) || !take_bits(in, 5, hdist) || !take_bits(in, 4, hclen)) return false;
            std::vector<uint8_t> cl(19, 0);
            for (uint32_t i = 0; i < hclen + 4; ++i) {
                uint32_t v = 0;
                if (!take_bits(in, 3, v)) return false;
                cl[order[i]] = uint8_t(v);
            }
            DeflateHuffman cl_table;
            if (!build_huffman(cl, cl_table)) return false;
            // This is hlit + 257 literal and length codes plus hdist + 1 distance codes. They are
            // read as one run because a repeat may cross from the first group into the second.
            const size_t total = hlit + hdist + 258;
            std::vector<uint8_t> lengths;
            lengths.reserve(total);
            while (lengths.size() < total) {
                uint16_t sym = 0;
                if (!decode_symbol(in, cl_table, sym)) return false;
                uint32_t repeat = 0;
                uint8_t value = 0;
                if (sym < 16) {
                    lengths.push_back(uint8_t(sym));
                    continue;
                } else if (sym == 16) {
                    // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
                    // Symbols 17 and 18 repeat zero instead, 3 to 10 and 11 to 138 times.
                    if (lengths.empty() || !take_bits(in, 2, repeat)) return false;
                    value = lengths.back();
                    repeat += 3;
                } else if (sym == 17) {
                    if (!take_bits(in, 3, repeat)) return false;
                    repeat += 3;
                } else if (sym == 18) {
                    if (!take_bits(in, 7, repeat)) return false;
                    repeat += 11;
                } else {
                    return false;
                }
                // Guarantees the loop ends with exactly total lengths, which the split below
                // depends on.
                if (lengths.size() + repeat > total) return false;
                lengths.insert(lengths.end(), repeat, value);
            }
            const std::vector<uint8_t> litlen(lengths.begin(), lengths.begin() + (hlit + 257));
            const std::vector<uint8_t> distlen(lengths.begin() + (hlit + 257), lengths.end());
            if (!build_huffman(litlen, lit) || !build_huffman(distlen, dist)) return false;
            if (!decode_block(in, lit, dist, expected, out)) return false;
        } else {
            return false;
        }
        if (final_block) return out.size() == expected;
    }
}

bool read_archive_entries(const uint8_t* data, size_t size, std::vector<ArchiveEntry>& entries, std::string* error) {
    entries.clear();
    // The end record takes 22 bytes without its comment; this also keeps the next subtraction from
    // wrapping.
    if (size < 22) return fail(error, "not a ZIP archive");
    uint64_t end_at = size - 22;
    if (le32(data + end_at) != 0x06054B50) {
        // A trailing comment pushes the record away from the end, so the scan walks backwards,
        // starting one byte before the position already tried.
        const uint64_t lowest = size > k_end_search ? size - k_end_search : 0;
        bool found = false;
        for (uint64_t at = size - 22; at-- > lowest;) {
            if (le32(data + at) == 0x06054B50) {
                end_at = at;
                found = true;
                break;
            }
        }
        if (!found) return fail(error, "ZIP end record is missing");
    }
    const uint32_t count = le16(data + end_at + 10);
    const uint64_t dir_size = le32(data + end_at + 12);
    const uint64_t dir_offset = le32(data + end_at + 16);
    // Also establishes that at never exceeds size, so the unsigned size - at in the loop cannot
    // wrap. The check on next keeps that true for later rounds.
    if (count > k_max_entries || dir_offset + dir_size > size) return fail(error, "ZIP central directory is invalid");
    uint64_t at = dir_offset, total = 0;
    std::set<std::string> seen;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 46 || le32(data + at) != 0x02014B50) return fail(error, "ZIP entry record is invalid");
        const uint8_t* h = data + at;
        if (le16(h + 8) & 1) return fail(error, "encrypted ZIP entries are not supported");
        const uint16_t method = le16(h + 10);
        if (method != 0 && method != 8) return fail(error, "ZIP compression method is not supported");
        const uint64_t name_len = le16(h + 28);
        const uint64_t next = at + 46 + name_len + le16(h + 30) + le16(h + 32);
        if (next > size) return fail(error, "ZIP entry name is truncated");
        ArchiveEntry e;
        e.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
        // Done before the directory test, the safety check and the duplicate key, so all three see
        // a single separator.
        for (char& c : e.name)
            if (c == '\\') c = '/';
        e.directory = !e.name.empty() && e.name.back() == '/';
        const std::string_view judged =
            e.directory ? std::string_view(e.name).substr(0, e.name.size() - 1) : std::string_view(e.name);
        // A NUL would cut the name short on disk, folding two entries into one file.
        if (!safe_archive_name(judged) || e.name.find('\0') != std::string::npos)
            return fail(error, "unsafe ZIP path: " + e.name);
        // Two spellings of one path would let the file a reviewer reads differ
        // from the one that ends up on disk.
        const std::string key = archive_entry_path(e.name);
        // The key serves only this comparison; the entry keeps its own spelling. A directory
        // "a/b/" and a file "a/b" share a key and therefore clash.
        if (!seen.insert(key).second) return fail(error, "ZIP archive has duplicate entry: " + key);
        e.method = method;
        e.crc32 = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.uncompressed_size = le32(h + 24);
        e.local_offset = le32(h + 42);
        total += e.uncompressed_size;
        if (total > k_archive_total_limit) return fail(error, "expanded archive exceeds the size limit");
        // Entries accepted before a later failure stay in the list, so callers must check the
        // result before using it.
        entries.push_back(std::move(e));
        at = next;
    }
    return true;
}

// A stored entry is returned as a pointer into data, with storage untouched; a deflated one points
// into storage. The bytes therefore last only as long as that buffer is kept unchanged. Use them
// only when the result is true, since a checksum failure leaves the pointer set.
bool extract_archive_entry(const uint8_t* data, size_t size, const ArchiveEntry& entry, std::vector<uint8_t>& storage,
                           const uint8_t*& bytes, size_t& length, std::string* error) {
    bytes = nullptr;
    length = 0;
    const uint64_t at = entry.local_offset;
    if (at > size || size - at < 30 || le32(data + at) != 0x04034B50) return fail(error, "ZIP local entry is invalid");
    // The local header has its own name and extra field lengths, which may differ from the
    // directory's, so they are read again. Offset 0 with a 9-byte name and no extra field puts the
    // payload at 39.
    const uint64_t start = at + 30 + le16(data + at + 26) + le16(data + at + 28);
    if (start > size || size - start < entry.compressed_size) return fail(error, "ZIP entry payload is invalid");
    if (entry.method == 0) {
        if (entry.compressed_size != entry.uncompressed_size)
            return fail(error, "stored ZIP entry has inconsistent size");
        bytes = data + start;
        length = entry.uncompressed_size;
    } else {
        if (!inflate_deflate(data + start, entry.compressed_size, entry.uncompressed_size, storage))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
        bytes = storage.data();
        length = storage.size();
    }
    // The checksum covers the expanded bytes, so it runs after both branches.
    if (crc32_compute(bytes, length) != entry.crc32) return fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

}  // namespace KarvoV4
