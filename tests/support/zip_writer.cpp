/*
 * Builds a ZIP archive in memory, field by field, so that tests can also put false values in it.
 * make_zip() walks the entries once, appending a local header and payload to the output while
 * collecting the matching directory records in a second buffer. That buffer goes after the last
 * entry, followed by the end record, the comment and the trailing bytes. The order matters because
 * the directory needs the entries' offsets and the end record needs the directory's offset and
 * size.
 */
#include "support/zip_writer.h"

#include <zlib.h>

namespace karvo_test {

namespace {

// Lowest byte first, as ZIP requires: 0x0403 is stored as 03 04.
void put16(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}

}  // namespace

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& data, int level) {
    z_stream z{};
    // Negative window bits make zlib leave out its header and checksum, which is the form ZIP
    // stores.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    // The buffer holds at least deflateBound() bytes, so a single Z_FINISH call can complete the
    // stream.
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> make_zip(const ZipSpec& spec) {
    std::vector<uint8_t> out, dir;
    for (const ZipEntrySpec& e : spec.entries) {
        const std::vector<uint8_t> payload = e.deflate ? raw_deflate(e.data, e.level) : e.data;
        // The sum covers the uncompressed bytes. An override goes into both the local header and
        // the directory, so the two agree even when false.
        const uint32_t crc = e.crc32.value_or(uint32_t(::crc32(0, e.data.data(), uInt(e.data.size()))));
        const uint16_t method = e.method_override != 0xFFFF ? e.method_override : (e.deflate ? 8 : 0);
        const uint32_t csize = e.compressed_size.value_or(uint32_t(payload.size()));
        const uint32_t usize = e.uncompressed_size.value_or(uint32_t(e.data.size()));
        // Taken before the header is written: after a first entry with a one-byte name and 4
        // stored bytes it is 30 + 1 + 4 = 35.
        const uint32_t local = uint32_t(out.size());
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, method);
        put32(out, 0);
        put32(out, crc);
        put32(out, csize);
        put32(out, usize);
        put16(out, uint32_t(e.name.size()));
        put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), payload.begin(), payload.end());
        put32(dir, 0x02014B50);
        // The high byte 3 names Unix as the host system, which lets readers take the high half of
        // the external attributes as a file mode.
        put16(dir, 0x031E);
        put16(dir, 20);
        put16(dir, e.flags);
        put16(dir, method);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, csize);
        put32(dir, usize);
        put16(dir, uint32_t(e.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, e.external_attributes);
        put32(dir, local);
        dir.insert(dir.end(), e.name.begin(), e.name.end());
    }
    const uint32_t dir_offset = uint32_t(out.size());
    out.insert(out.end(), dir.begin(), dir.end());
    const uint16_t count = spec.entry_count.value_or(uint16_t(spec.entries.size()));
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, uint32_t(dir.size()));
    put32(out, dir_offset);
    put16(out, uint32_t(spec.comment.size()));
    out.insert(out.end(), spec.comment.begin(), spec.comment.end());
    out.insert(out.end(), spec.trailing.begin(), spec.trailing.end());
    return out;
}

}  // namespace karvo_test
