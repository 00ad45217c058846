// Resident packs: chosen files of the effective disc held in memory with
// the blobs a plugin derives from them, cached on disk as one checked file.
//
// Cache file (little-endian): "PSXRES01", version 1, F, D, B, the 32-byte
// key, the data length (u64); F file records of 20 bytes, D derived records
// of 28, B blob records of 48; the SHA-256 of everything before it; then
// the data area. `load` trusts nothing in it: every size is computed in 64
// bits and checked against the file before anything is read or indexed.
//
// The format half (publish, load, index_lba) lives in mod_resident_format.cpp
// and needs only SHA-256, so the fuzz target can build it alone; preparation,
// queries, the event ring and the JSON texts live in mod_resident.cpp.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "include/psx_mod_api.h"

namespace KarvoV4::resident {

constexpr char kMagic[9] = "PSXRES01";
constexpr uint64_t kMaxPackFile = 2147483648ull;  // 2 GiB, also the data-area limit of a build
constexpr uint32_t kHeaderBytes = 64;

struct FileRec {
    uint32_t lba = 0;           // first sector on the effective disc
    uint32_t size = 0;          // bytes of the file
    uint32_t sector_bytes = 0;  // size rounded up to whole 2048-byte sectors
    uint32_t stock = 0;         // 1: the bytes match the stock digest the request gave
    uint32_t blob = 0;
};

struct DerivedRec {
    uint32_t file = 0;
    uint32_t tag = 0;
    uint32_t params[4] = {};
    uint32_t blob = 0;
};

// Grows without zero-filling: the reader fills the data area straight from
// the file, so clearing it first would only cost a pass over cold memory.
// Writers that leave gaps must give the fill value (resize(n, 0)).
template <class T>
struct UninitAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using PackBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

struct Blob {
    uint64_t offset = 0;  // in the data area, a multiple of 16 when built
    uint32_t size = 0;
    uint8_t sha256[32] = {};
};

}  // namespace KarvoV4::resident

// Opaque to C callers (include/psx_mod_api.h).
struct PSXResidentPack {
    KarvoV4::resident::PackBytes data;
    std::vector<KarvoV4::resident::FileRec> files;
    std::vector<KarvoV4::resident::DerivedRec> derived;
    std::vector<KarvoV4::resident::Blob> blobs;
    std::vector<uint32_t> lba_index;  // file indices sorted by lba
    uint32_t modified_files = 0;      // files with stock 0
};

namespace KarvoV4::resident {

// Writes the pack through <path>.<pid>.tmp (fsync) and one rename; the
// final name holds the old file or the complete new one. Throws
// std::runtime_error: "cannot write <tmp>", "cannot publish <path>", or the
// filesystem's own text when the folder cannot be made.
void publish(const std::filesystem::path& path, const PSXResidentPack& pack, const uint8_t key[32]);

// The pack in `path` when it is whole and was built for `key` with
// `file_count` files; null for any damage. Never throws, prints nothing.
std::unique_ptr<PSXResidentPack> load(const std::filesystem::path& path, const uint8_t key[32],
                                      uint32_t file_count);
// The same checks over bytes already in memory (the fuzz target's entry).
std::unique_ptr<PSXResidentPack> load_bytes(const uint8_t* bytes, uint64_t size, const uint8_t key[32],
                                            uint32_t file_count);

// Rebuilds lba_index and modified_files from files.
void index_lba(PSXResidentPack& pack);

// The cache folder for `title`: PSX_RESIDENT_CACHE/title when set, else the
// per-user cache folder/title/seamless. False with "no cache directory".
// Creates nothing; publish makes the folder when it writes.
bool cache_folder(const std::string& title, std::filesystem::path& out, std::string* error);

// Deletes older packs of `format` beside `pack_path`, keeping the `keep`
// most recently written. Only regular files named exactly
// <format>-<32 lowercase hex>.pack are candidates.
void prune(const std::filesystem::path& pack_path, const std::string& format, uint32_t keep);

// Tests only: forgets every status record (and its pack) and every event.
void reset_for_tests();
// Tests only: whether an unset HOME falls back to the account's home folder
// from the password database (on until a test turns it off).
void set_account_home_lookup_for_tests(bool on);

}  // namespace KarvoV4::resident
