// libFuzzer target for the CRC-keyed pack's residency chunk. When the first
// byte is odd the input's VRAM CRC and identity fields are set to the right
// values, so the fuzzer reaches the stream behind them. A chunk is accepted
// exactly when its header is right and its stream passes the check, and an
// accepted chunk saves back to the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "render/hdtex/hd_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

struct ScratchPack {
    fs::path dir;
    HdTexturePack* pack = nullptr;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    uint32_t vram_crc = 0;
    ScratchPack() {
        char tmpl[] = "/tmp/fuzz_hdtex_chunk_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        dir = made;
        std::ofstream(dir / "1-0.png") << "x";
        std::ofstream(dir / "ABCDEF-12.png") << "x";
        if (!hd_texture_pack_create(dir.c_str(), &pack, nullptr, 0)) std::abort();
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
        vram_crc = hd_texture_crc32_words_le(vram.data(), vram.size());
    }
    ~ScratchPack() {
        hd_texture_pack_destroy(pack);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchPack scratch;
    HdTexturePack* pack = scratch.pack;
    hd_texture_pack_reset_tracking(pack);
    std::vector<uint8_t> chunk(data, data + size);
    if (size >= 16 && (data[0] & 1)) {
        std::memcpy(chunk.data(), "PHDR", 4);
        put_u32(chunk.data() + 4, 2);
        put_u32(chunk.data() + 8, scratch.vram_crc);
        put_u32(chunk.data() + 12, hd_texture_pack_identity(pack));
    }
    const unsigned char* bytes = chunk.empty() ? nullptr : chunk.data();
    bool header = chunk.size() >= 16 && std::memcmp(bytes, "PHDR", 4) == 0 && bytes[4] == 2 && !bytes[5] &&
                  !bytes[6] && !bytes[7];
    uint32_t crc = 0, identity = 0;
    for (int i = 3; header && i >= 0; --i) {
        crc = crc << 8 | bytes[8 + i];
        identity = identity << 8 | bytes[12 + i];
    }
    header = header && crc == scratch.vram_crc && identity == hd_texture_pack_identity(pack);
    int want = header && hd_texture_pack_tracking_state_check(bytes + 16, chunk.size() - 16);
    int got =
        hd_texture_pack_residency_load(pack, scratch.vram.data(), scratch.vram.size(), bytes, chunk.size());
    if (got != want) std::abort();
    if (!got) {
        if (hd_texture_pack_tracking_upload_count(pack) != 0) std::abort();
        return 0;
    }
    void* out = nullptr;
    size_t out_size = 0;
    if (!hd_texture_pack_residency_save(pack, scratch.vram.data(), scratch.vram.size(), &out, &out_size))
        std::abort();
    if (out_size != chunk.size() || std::memcmp(out, bytes, out_size) != 0) std::abort();
    std::free(out);
    return 0;
}
