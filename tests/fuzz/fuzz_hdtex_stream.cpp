// libFuzzer target for the CRC-keyed pack's tracking stream: check, a load
// into a null pack and a load into a real pack must agree; a refused input
// leaves the tracking as it was, and an accepted one saves back to exactly
// the same bytes. Tracking and matching then run over what was loaded.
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
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    ScratchPack() {
        char tmpl[] = "/tmp/fuzz_hdtex_stream_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        dir = made;
        std::ofstream(dir / "1-0.png") << "x";  // creation reads names only
        if (!hd_texture_pack_create(dir.c_str(), &pack, nullptr, 0)) std::abort();
    }
    ~ScratchPack() {
        hd_texture_pack_destroy(pack);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::vector<uint8_t> saved(const HdTexturePack* pack) {
    void* data = nullptr;
    size_t size = 0;
    if (!hd_texture_pack_tracking_state_save(pack, &data, &size)) std::abort();
    std::vector<uint8_t> out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchPack scratch;
    HdTexturePack* pack = scratch.pack;
    hd_texture_pack_reset_tracking(pack);
    pack->next_upload_id = 1;
    uint16_t seed[4] = {1, 2, 3, 4};
    hd_texture_pack_track_upload(pack, 10, 10, 2, 2, seed, 4, nullptr);
    std::vector<uint8_t> before = saved(pack);

    int ok = hd_texture_pack_tracking_state_check(data, size);
    if (hd_texture_pack_tracking_state_load(nullptr, data, size) != ok) std::abort();
    if (hd_texture_pack_tracking_state_load(pack, data, size) != ok) std::abort();
    if (!ok) {
        if (saved(pack) != before) std::abort();
        return 0;
    }
    std::vector<uint8_t> after = saved(pack);
    if (after.size() != size || std::memcmp(after.data(), data, size) != 0) std::abort();

    // Every loaded upload is indexed under its bounds.
    for (size_t i = 0; i < pack->uploads.size(); ++i) {
        const hdcrc::Upload& u = pack->uploads[i];
        if (pack->index_ids.at(u.id) != i || u.cells.empty() || u.w == 0 || u.h == 0) std::abort();
    }
    HdTextureMatch m;
    for (uint16_t texpage : {0x100, 0x80 | 0x15, 0x0F})
        hd_texture_pack_match_draw(pack, texpage, 1000, 511, 3, 250, 200, 10, scratch.vram.data(),
                                   scratch.vram.size(), &m);
    hd_texture_pack_invalidate(pack, uint16_t(size * 7), uint16_t(size * 3), 64, 64);
    hd_texture_pack_track_upload(pack, 1020, 500, 8, 16, scratch.vram.data(), 128, nullptr);
    void* again = nullptr;
    size_t again_size = 0;
    hd_texture_pack_tracking_state_save(pack, &again, &again_size);  // may now break a limit: no check
    std::free(again);
    return 0;
}
