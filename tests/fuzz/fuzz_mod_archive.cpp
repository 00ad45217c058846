// libFuzzer target for the package archive reader: each input is a whole
// archive, checked and extracted into memory entry by entry. Whatever is
// accepted must keep the promises installation relies on: safe unique
// paths, sizes within the limits, bytes matching their CRC-32.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "runtime/core/crc32.h"

using namespace KarvoV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ArchiveEntry> entries;
    std::string error;
    if (!read_archive_entries(data, size, entries, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (entries.size() > 4096) std::abort();
    std::set<std::string> paths;
    uint64_t total = 0;
    for (const ArchiveEntry& e : entries) {
        const std::string path = archive_entry_path(e.name);
        if (!safe_archive_name(path) || !paths.insert(path).second) std::abort();
        total += e.uncompressed_size;
        if (e.directory) continue;
        std::vector<uint8_t> storage;
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        if (!extract_archive_entry(data, size, e, storage, bytes, length, &error)) {
            if (error.empty()) std::abort();
            continue;
        }
        if (length != e.uncompressed_size || crc32_compute(bytes, length) != e.crc32) std::abort();
        if (e.method == 0 && (bytes < data || bytes + length > data + size)) std::abort();
    }
    if (total > 268435456) std::abort();
    return 0;
}
