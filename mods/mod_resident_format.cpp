// Resident pack files: the writer, the checking reader and the LBA index.
// Needs only SHA-256 (the fuzz target builds this file alone).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <system_error>

#include "mods/mod_resident.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;

namespace KarvoV4::resident {

namespace {

// Turns a pack into one checked byte stream and back. `publish` lays header, records and digest
// out in one buffer, then writes that and the data area to a temporary file it renames into place.
// `load` and `load_bytes` wrap a descriptor or a buffer in a source with the same `read` and hand
// it to `parse`, which goes strictly forward: header, tables, then blobs. A check that fails ends
// in a null pack, so a caller never sees a half-filled one. Both ways share the record sizes
// below, and a change to a record must be made in writer and reader together.
constexpr uint32_t kFileRec = 20, kDerivedRec = 28, kBlobRec = 48;
constexpr uintptr_t kHugePage = uintptr_t(1) << 21;

// Little-endian writes at a cursor into a buffer sized up front.
void put32(uint8_t*& p, uint32_t v) {
    // Lowest byte first whatever the host's order: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
}
void put64(uint8_t*& p, uint64_t v) {
    for (int i = 0; i < 8; ++i) *p++ = uint8_t(v >> (8 * i));
}
void put_bytes(uint8_t*& p, const void* b, size_t n) {
    std::memcpy(p, b, n);
    p += n;
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) {
    return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
}

// A short write moves the cursor on and loops, and an interrupted call is repeated. A count of 0
// is a failure, or the loop could spin for ever. With n = 0 it succeeds without a call.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, std::min<size_t>(n, size_t(1) << 30));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += size_t(w);
        n -= size_t(w);
    }
    return true;
}

// Sequential source of a pack file's bytes, its whole size known up front.
struct FileSource {
    int fd = -1;
    uint64_t size = 0;
    // All n bytes or false. End of file before that is false too, which covers a file that shrank
    // after its size was taken.
    bool read(uint8_t* dst, uint64_t n) {
        while (n) {
            const ssize_t r = ::read(fd, dst, size_t(std::min<uint64_t>(n, uint64_t(1) << 30)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            dst += r;
            n -= uint64_t(r);
        }
        return true;
    }
};
struct MemorySource {
    const uint8_t* p = nullptr;
    uint64_t size = 0;
    uint64_t at = 0;
    bool read(uint8_t* dst, uint64_t n) {
        // `at` never passes `size`, so the subtraction cannot wrap, while `at + n` could for a
        // huge n.
        if (n > size - at) return false;
        // memcpy must not be given a null pointer even for 0 bytes, and an empty source may have
        // one.
        if (n) std::memcpy(dst, p + at, size_t(n));
        at += n;
        return true;
    }
};

// Reads the data area in pieces and hashes each blob's part of a piece while
// the piece is still in cache, in offset order; blobs may overlap or leave
// gaps, which are read like any other byte.
template <class Source>
bool read_and_check_blobs(Source& src, PSXResidentPack& pack, uint64_t data_len) {
    // 512 KiB a piece. A blob of 600000 bytes at offset 0, in a data area of 1 MiB or more, is
    // hashed as 524288 bytes and then 75712 after a second read.
    constexpr uint64_t kPiece = uint64_t(1) << 19;
    pack.data.resize(size_t(data_len));
    uint8_t* const data = pack.data.data();
    // Untouched yet: ask for huge pages so the first touch faults once per 2 MiB.
    const uintptr_t first = (uintptr_t(data) + kHugePage - 1) & ~(kHugePage - 1);
    // The start is rounded up and the end down, so the advice stays inside the buffer. A start of
    // 0x201000 becomes 0x400000; a buffer without one whole aligned 2 MiB page gives last <= first
    // and is left alone.
    const uintptr_t last = (uintptr_t(data) + data_len) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
    // Sorted through indices, because file and derived records name blobs by their position in
    // `pack.blobs`.
    std::vector<uint32_t> order(pack.blobs.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return pack.blobs[a].offset < pack.blobs[b].offset; });
    uint64_t have = 0;  // bytes of the data area read so far
    auto read_piece = [&] {
        const uint64_t n = std::min(kPiece, data_len - have);
        if (!src.read(data + have, n)) return false;
        have += n;
        return true;
    };
    for (const uint32_t i : order) {
        const Blob& b = pack.blobs[i];
        // `parse` has already held offset and size against data_len, so `end` stays within the
        // buffer, and a piece read below is never empty.
        const uint64_t end = b.offset + b.size;
        PsxSha256Ctx c;
        psx_sha256_init(&c);
        for (uint64_t at = b.offset; at < end;) {
            // Nothing at `at` has been read yet. A gap before the blob may take several pieces, so
            // the loop comes back here until `have` passes `at`. An overlapping blob starts below
            // `have` and hashes bytes already held.
            if (at >= have) {
                if (!read_piece()) return false;
                continue;
            }
            const uint64_t stop = std::min(end, have);
            psx_sha256_update(&c, data + at, size_t(stop - at));
            at = stop;
        }
        uint8_t digest[32];
        psx_sha256_final(&c, digest);
        if (std::memcmp(digest, b.sha256, 32) != 0) return false;
    }
    // What follows the last blob, or the whole area when there are no blobs.
    return src.read(data + have, data_len - have);
}

template <class Source>
std::unique_ptr<PSXResidentPack> parse(Source& src, const uint8_t key[32], uint32_t file_count) {
    // The size is checked before the first read; the upper limit also bounds the allocations
    // further down.
    if (src.size < kHeaderBytes || src.size > kMaxPackFile) return nullptr;
    uint8_t h[kHeaderBytes];
    if (!src.read(h, sizeof h)) return nullptr;
    // The file count is compared here, so F below equals what the caller expects.
    if (std::memcmp(h, kMagic, 8) != 0 || get32(h + 8) != 1 || get32(h + 12) != file_count ||
        std::memcmp(h + 24, key, 32) != 0)
        return nullptr;
    const uint32_t F = get32(h + 12), D = get32(h + 16), B = get32(h + 20);
    const uint64_t data_len = get64(h + 56);
    // 64-bit sizes: 20F + 28D + 48B alone can pass 2^32.
    const uint64_t T = uint64_t(kFileRec) * F + uint64_t(kDerivedRec) * D + uint64_t(kBlobRec) * B;
    // The first test must come first: it keeps the subtraction from wrapping. 96 is the 64-byte
    // header plus the 32-byte digest. The data area must fill the rest exactly, so trailing bytes
    // are refused.
    if (src.size < 96 + T || src.size - (96 + T) != data_len) return nullptr;

    // The header goes back in front of the tables because the digest covers both in one run.
    std::vector<uint8_t> head(size_t(kHeaderBytes + T + 32));
    std::memcpy(head.data(), h, kHeaderBytes);
    if (!src.read(head.data() + kHeaderBytes, T + 32)) return nullptr;
    uint8_t digest[32];
    psx_sha256_compute(head.data(), size_t(kHeaderBytes + T), digest);
    if (std::memcmp(digest, head.data() + kHeaderBytes + T, 32) != 0) return nullptr;

    auto pack = std::make_unique<PSXResidentPack>();
    const uint8_t* p = head.data() + kHeaderBytes;
    pack->files.resize(F);
    for (FileRec& f : pack->files) {
        f = FileRec{get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += kFileRec;
    }
    pack->derived.resize(D);
    for (DerivedRec& d : pack->derived) {
        d.file = get32(p);
        d.tag = get32(p + 4);
        for (int i = 0; i < 4; ++i) d.params[i] = get32(p + 8 + 4 * i);
        d.blob = get32(p + 24);
        p += kDerivedRec;
    }
    pack->blobs.resize(B);
    for (Blob& b : pack->blobs) {
        b.offset = get64(p);
        b.size = get32(p + 8);
        std::memcpy(b.sha256, p + 16, 32);
        // Written as a subtraction after the offset test: offset + size could wrap for an offset
        // near 2^64.
        if (b.offset > data_len || b.size > data_len - b.offset) return nullptr;
        p += kBlobRec;
    }
    for (const FileRec& f : pack->files) {
        // A size of 5000 needs 6144 sector bytes and leaves 1144 over. More than 2047 over would
        // mean a needless sector. The size comparison stands before the subtraction, which would
        // wrap otherwise.
        if (f.blob >= B || f.sector_bytes != pack->blobs[f.blob].size || f.sector_bytes % 2048 != 0 ||
            f.size > f.sector_bytes || f.sector_bytes - f.size > 2047)
            return nullptr;
    }
    for (const DerivedRec& d : pack->derived)
        if (d.blob >= B || d.file >= F) return nullptr;

    if (!read_and_check_blobs(src, *pack, data_len)) return nullptr;
    index_lba(*pack);
    return pack;
}

}  // namespace

// With lbas 300, 100, 200 the index becomes 1, 2, 0. Files sharing an lba may come in either
// order. Call it again after any change to `files`.
void index_lba(PSXResidentPack& pack) {
    pack.lba_index.resize(pack.files.size());
    std::iota(pack.lba_index.begin(), pack.lba_index.end(), 0u);
    std::sort(pack.lba_index.begin(), pack.lba_index.end(),
              [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified_files = uint32_t(std::count_if(pack.files.begin(), pack.files.end(),
                                                 [](const FileRec& f) { return f.stock == 0; }));
}

void publish(const fs::path& path, const PSXResidentPack& pack, const uint8_t key[32]) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());  // throws with its own text
    fs::path temp = path;
    // Beside the final file, so the rename stays within one folder; the process id keeps two
    // processes off the same temporary.
    temp += "." + std::to_string(::getpid()) + ".tmp";

    const size_t table_end = kHeaderBytes + size_t(kFileRec) * pack.files.size() +
                             size_t(kDerivedRec) * pack.derived.size() + size_t(kBlobRec) * pack.blobs.size();
    std::vector<uint8_t> head(table_end + 32);
    uint8_t* p = head.data();
    put_bytes(p, kMagic, 8);
    put32(p, 1);
    put32(p, uint32_t(pack.files.size()));
    put32(p, uint32_t(pack.derived.size()));
    put32(p, uint32_t(pack.blobs.size()));
    put_bytes(p, key, 32);
    put64(p, pack.data.size());
    for (const FileRec& f : pack.files) {
        put32(p, f.lba);
        put32(p, f.size);
        put32(p, f.sector_bytes);
        put32(p, f.stock);
        put32(p, f.blob);
    }
    for (const DerivedRec& d : pack.derived) {
        put32(p, d.file);
        put32(p, d.tag);
        for (uint32_t w : d.params) put32(p, w);
        put32(p, d.blob);
    }
    for (const Blob& b : pack.blobs) {
        put64(p, b.offset);
        put32(p, b.size);
        // A filler word: 8 + 4 + 4 + 32 makes the 48 bytes of the record. `parse` skips it.
        put32(p, 0);
        put_bytes(p, b.sha256, 32);
    }
    // The cursor now stands at table_end, so the digest lands in the last 32 bytes of `head`.
    psx_sha256_compute(head.data(), table_end, p);

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    ok = ok && write_all(fd, head.data(), head.size());
    ok = ok && write_all(fd, pack.data.data(), pack.data.size());
    ok = ok && ::fsync(fd) == 0;  // the rename below must not publish unwritten bytes
    // A descriptor that was opened is closed even after a failed write, and an error reported only
    // at close still counts.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    std::error_code ec;
    if (!ok) {
        fs::remove(temp, ec);
        throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw std::runtime_error("cannot publish " + path.string());
    }
    // Make the rename itself durable; a failure here loses nothing written.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::unique_ptr<PSXResidentPack> load(const fs::path& path, const uint8_t key[32], uint32_t file_count) {
    try {
        FileSource src;
        // Non-blocking, so a FIFO under the name answers at once and is refused below.
        src.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (src.fd < 0) return nullptr;
        struct stat st {};
        std::unique_ptr<PSXResidentPack> pack;
        // Type and size come from the open descriptor, so they describe the file that is read even
        // if the name is replaced meanwhile.
        if (::fstat(src.fd, &st) == 0 && S_ISREG(st.st_mode)) {
            src.size = uint64_t(st.st_size);
            pack = parse(src, key, file_count);
        }
        ::close(src.fd);
        return pack;
    } catch (...) {
        return nullptr;  // allocation failure: no pack, like any other damage
    }
}

std::unique_ptr<PSXResidentPack> load_bytes(const uint8_t* bytes, uint64_t size, const uint8_t key[32],
                                            uint32_t file_count) {
    // No bytes with a size of 0 is let through, and `parse` then refuses it as too short.
    if (!bytes && size) return nullptr;
    try {
        MemorySource src{bytes, size, 0};
        return parse(src, key, file_count);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace KarvoV4::resident
