// A byte-level ZIP writer for archive tests: honest archives, and hostile
// ones whose directory fields lie (sizes, sums, flags, names, counts).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvo_test {

struct ZipEntrySpec {
    ZipEntrySpec(std::string entry_name, std::vector<uint8_t> bytes, bool deflated = false)
        : name(std::move(entry_name)), data(std::move(bytes)), deflate(deflated) {}
    std::string name;
    std::vector<uint8_t> data;  // uncompressed
    bool deflate = false;       // raw DEFLATE through zlib
    int level = 6;
    // Lies written into the central directory instead of the true values.
    std::optional<uint32_t> crc32;
    std::optional<uint32_t> compressed_size;
    std::optional<uint32_t> uncompressed_size;
    uint16_t flags = 0;
    uint16_t method_override = 0xFFFF;  // 0xFFFF: the real method
    uint32_t external_attributes = 0;   // e.g. a Unix link mode in the high half
};

struct ZipSpec {
    ZipSpec() = default;
    explicit ZipSpec(std::vector<ZipEntrySpec> list) : entries(std::move(list)) {}
    std::vector<ZipEntrySpec> entries;
    std::string comment;
    std::optional<uint16_t> entry_count;  // lie in the end record
    std::vector<uint8_t> trailing;        // bytes after the end record
};

std::vector<uint8_t> make_zip(const ZipSpec& spec);
// Raw DEFLATE of the bytes (zlib, no header).
std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& data, int level = 6);

}  // namespace karvo_test
