// libFuzzer target for the resident pack reader: each input is written to a
// scratch file and read back with `load`, asking for the key and file count
// that the input's own header names (so inputs get past those checks and
// reach the tables and blobs). The file reader and the in-memory reader must
// agree, and an accepted pack must keep every invariant the queries rely on.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mods/mod_resident.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;
using namespace KarvoV4::resident;

namespace {

struct ScratchFile {
    fs::path path;
    ScratchFile() {
        char tmpl[] = "/tmp/fuzz_resident_load_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        path = fs::path(made) / "in.pack";
    }
    ~ScratchFile() {
        std::error_code ec;
        fs::remove_all(path.parent_path(), ec);
    }
};

void check(const PSXResidentPack& p) {
    for (const Blob& b : p.blobs)
        if (b.offset > p.data.size() || b.size > p.data.size() - b.offset) std::abort();
    for (const FileRec& f : p.files) {
        if (f.blob >= p.blobs.size() || p.blobs[f.blob].size != f.sector_bytes) std::abort();
        if (f.sector_bytes % 2048 || f.size > f.sector_bytes || f.sector_bytes - f.size > 2047) std::abort();
    }
    for (const DerivedRec& d : p.derived)
        if (d.blob >= p.blobs.size() || d.file >= p.files.size()) std::abort();
    if (p.lba_index.size() != p.files.size()) std::abort();
    for (size_t i = 1; i < p.lba_index.size(); ++i)
        if (p.files[p.lba_index[i - 1]].lba > p.files[p.lba_index[i]].lba) std::abort();
    for (const Blob& b : p.blobs) {
        uint8_t d[32];
        psx_sha256_compute(p.data.data() + b.offset, b.size, d);
        if (std::memcmp(d, b.sha256, 32) != 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFile scratch;
    uint8_t key[32] = {};
    uint32_t count = 0;
    if (size >= 56) std::memcpy(key, data + 24, 32);
    if (size >= 16) std::memcpy(&count, data + 12, 4);
    {
        std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto from_file = load(scratch.path, key, count);
    auto from_memory = load_bytes(data, size, key, count);
    if (bool(from_file) != bool(from_memory)) std::abort();
    if (from_file) {
        check(*from_file);
        if (from_file->data != from_memory->data) std::abort();
    }
    return 0;
}
